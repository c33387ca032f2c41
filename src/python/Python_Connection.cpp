/*
 * Implements the Python connection object over a native database connection. The type's __new__
 * makes a record and its native; __init__ joins text and keywords into one connection string,
 * applies it through a builder that reads and writes properties by id, may swap in a pooled
 * connection, then connects. Methods reached from Python first check that the object is
 * initialized, not in use by another thread and still open. Database calls run with the
 * interpreter lock released, so BusyThread marks the thread at work and keeps others out
 * meanwhile. Closing detaches the native from the record, closes its cursors, rolls back, and then
 * disconnects or returns to the pool.
 */
#include "python/Python_Connection.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "access/MqConsts.h"
#include "crypto/NyCryptoUtils.h"
#include "python/Python_ConnectionPool.h"
#include "python/Python_ConnectionString.h"
#include "python/Python_DataTypeMap.h"
#include "python/Python_Errors.h"
#include "python/Python_HelpTexts.h"
#include "python/Python_ModuleState.h"
#include "python/Python_Threads.h"
#include "python/Python_Utils.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteClasses_Command.h"
#include "sqlite/LiteClasses_Connection.h"

namespace {

// The static lives in the template, so each pair of class and meta class has its own object, built
// on the first call. Later calls ignore name and parent. Since the parent is passed as a
// StaticClass() call, it exists before its child whatever the initialization order of the source
// files.
template <class T, class Meta>
const Meta* ConnectionMeta(const char* name, const TClass* parent) {
  static const TClassOf<T, Meta> cls(name, parent);
  return &cls;
}

}  // namespace

const TPythonConnection::MetaClass* TPythonConnection::StaticClass() {
  return ConnectionMeta<TPythonConnection, TPythonConnectionClass>("TPythonConnection",
                                                                   TPythonDbObject::StaticClass());
}

const TPythonSQLiteConnection::MetaClass* TPythonSQLiteConnection::StaticClass() {
  return ConnectionMeta<TPythonSQLiteConnection, TPythonSQLiteConnectionClass>(
      "TPythonSQLiteConnection", TPythonConnection::StaticClass());
}

NY_PYTHON_TYPE_CLASS_IMPL(TPythonConnectionType, TPythonObjectType, TPythonConnection)
NY_PYTHON_TYPE_CLASS_IMPL(TPythonSQLiteConnectionType, TPythonConnectionType,
                          TPythonSQLiteConnection)

// ---------------------------------------------------------------------------------------------
// Class operations

const TNyConnectionClass* TPythonConnectionClass::GetConnectionClass() const {
  return TNyConnection::StaticClass();
}

const TConnectionStringBuilderClass* TPythonConnectionClass::GetConnectionStringBuilderClass()
    const {
  return TPythonConnectionStringBuilder::StaticClass();
}

const TNyConnectionPoolManagerClass* TPythonConnectionClass::GetPoolManagerClass() const {
  return TPythonConnectionPoolManager::StaticClass();
}

// The SQLite class replaces the native connection and the string builder but has no pool manager
// of its own here, so pooled SQLite connections go through the manager the base class names.
const TNyConnectionClass* TPythonSQLiteConnectionClass::GetConnectionClass() const {
  return TSQLiteConnection::StaticClass();
}

const TConnectionStringBuilderClass* TPythonSQLiteConnectionClass::GetConnectionStringBuilderClass()
    const {
  return TPythonSQLiteConnectionStringBuilder::StaticClass();
}

// ---------------------------------------------------------------------------------------------
// TPythonConnection

TPythonConnection::TPythonConnection()
    : DisablePooling(DefaultDisablePooling),
      PoolId(DefaultPoolId),
      PoolParameters(std::make_unique<TNyConnectionParameters>()) {}

// Kept out of the constructor: Meta() must answer for the finished object's class, and while a
// base constructor runs a virtual call does not reach the derived class yet. NewInstance calls
// this right after creation; until then DataConnection and Builder are empty.
void TPythonConnection::Initialize() {
  DataConnection = NyCreateInstance<TNyConnection>(Meta()->GetConnectionClass());
  // The callbacks capture this and look up DataConnection at each call, so the builder keeps
  // working after ApplyPooling has exchanged the connection. They must not outlive this object.
  Builder = Meta()->GetConnectionStringBuilderClass()->Create(
      [this](Int32 Id) { return GetProp(Id); },
      [this](Int32 Id, const Variant& Value) { SetProp(Id, Value); });
}

TPythonConnection::~TPythonConnection() {
  // The builder goes first because its callbacks point back into this object. After an earlier
  // Close() DataConnection is already empty and nothing is closed twice.
  Builder.reset();
  if (DataConnection) {
    try {
      Close();
    } catch (...) {
      // A destructor cannot report; the record's deallocation closes first and reports there.
    }
  }
}

// The new rule goes behind earlier user rules and in front of the built-in ones at the end of the
// list. With 3 user rules, 2 built-in ones and the new one, Count() is 6 and the index is 6 - 2 -
// 1 = 3, just after user rules 0 to 2. Without built-in rules it is the last index. The -1
// arguments leave those conditions of the rule unset.
void TPythonConnection::AddTypeCast(Word DBType, Word DataType, Int32 FieldLength) {
  TNyMapRules* rules = DataConnection->GetMapRules();
  TNyMapRule* rule =
      rules->AddDBTypeRule("", DBType, -1, -1, -1, -1, DataType, FieldLength, -1, true, "");
  // After every rule added before it, ahead of the built-in ones.
  if (rule) rule->SetIndex(rules->Count() - BuiltinTypeCastCount - 1);
}

void TPythonConnection::AddTypeCast(const AnsiString& Name, Word DataType, Int32 FieldLength) {
  TNyMapRules* rules = DataConnection->GetMapRules();
  TNyMapRule* rule =
      rules->AddDBTypeRule(Name, 0, -1, -1, -1, -1, DataType, FieldLength, -1, true, "");
  if (rule) rule->SetIndex(rules->Count() - BuiltinTypeCastCount - 1);
}

// Drops the built-in rules along with the user's, so AfterConnect has to run again to bring the
// list and BuiltinTypeCastCount back to their state just after connecting.
void TPythonConnection::ClearTypeCast() {
  ClearMapRules();
  AfterConnect();
}

// Autocommit and the two pooling settings live in this object, because they must be known before a
// connection is chosen and survive its exchange. Any other id is answered by DataConnection, so
// this must not be called with such an id after Close().
Variant TPythonConnection::GetProp(Int32 Id) {
  switch (Id) {
    case prAutocommit:
      return Variant(Autocommit);
    case prDisablePooling:
      return Variant(DisablePooling);
    case prPoolId:
      return Variant(PoolId);
    default: {
      Variant value;
      DataConnection->GetProp(Id, value);
      return value;
    }
  }
}

void TPythonConnection::SetProp(Int32 Id, const Variant& Value) {
  switch (Id) {
    case prAutocommit: {
      bool flag = true;
      // Text that is no Boolean counts as true instead of raising an error. The value goes through
      // SetAutocommit, not straight into the field, so that switching it on commits an open
      // transaction.
      if (!TryStrToBool(VarToStr(Value), flag)) flag = true;
      SetAutocommit(flag);
      break;
    }
    case prDisablePooling: {
      bool flag = DefaultDisablePooling;
      // TryStrToBool may fail, and then the module-wide default applies, not the value set before.
      if (!TryStrToBool(VarToStr(Value), flag)) flag = DefaultDisablePooling;
      DisablePooling = flag;
      break;
    }
    case prPoolId:
      PoolId = VarToInt32(Value);
      break;
    default:
      DataConnection->SetProp(Id, Value);
      break;
  }
}

AnsiString TPythonConnection::GetConnectionString() {
  return Builder->GetConnectionString();
}

void TPythonConnection::SetConnectionString(const AnsiString& Text) {
  Builder->SetConnectionString(Text);
}

// False also after Close(), when DataConnection is gone, and for a connection that is not open, so
// callers can ask without testing either first.
bool TPythonConnection::InTransaction() {
  return DataConnection && DataConnection->GetConnected() &&
         DataConnection->GetInternalTransaction()->GetInTransaction();
}

// RunUnlocked gives up the interpreter lock for the database work, here and in the other
// transaction calls. Other Python threads run meanwhile, so the caller should hold a
// TPythonConnectionBusy to keep them off this connection.
void TPythonConnection::StartTransaction() {
  RunUnlocked([&] { DataConnection->GetInternalTransaction()->StartTransaction(); });
}

// The string must have been applied before, since ApplyPooling may still replace DataConnection.
// AfterConnect comes second so that the rule list starts out clean on the connection in use.
void TPythonConnection::Connect() {
  OpenDataConnection();
  AfterConnect();
}

void TPythonConnection::Disconnect() {
  RunUnlocked([&] { DataConnection->Disconnect(); });
}

void TPythonConnection::ClearMapRules() {
  if (DataConnection) DataConnection->GetMapRules()->Clear();
}

void TPythonConnection::Commit() {
  RunUnlocked([&] { DataConnection->GetInternalTransaction()->Commit(); });
}

// The base has no way to commit on behalf of autocommit and refuses. EndImplicitTransaction gets
// here only when autocommit is on, a transaction is open and CommitsAfterStatement() agrees.
void TPythonConnection::AutoCommitTransaction() {
  throw Exception(SOperationNotSupported);
}

void TPythonConnection::Rollback() {
  RunUnlocked([&] { DataConnection->GetInternalTransaction()->Rollback(); });
}

// The order matters: applying the text sets PoolId and DisablePooling through SetProp, and
// ApplyPooling then reads both to decide whether and where to ask for a pooled connection.
void TPythonConnection::AssignConnectionString(const AnsiString& Text) {
  SetConnectionString(Text);
  ApplyPooling();
}

void TPythonConnection::ApplyPooling() {
  TPythonConnectionPooling* pooling = CurrentPooling();
  if (pooling && pooling->Enabled && !DisablePooling) {
    // The string is read back from the builder, not taken from the caller's text, so the pool is
    // asked with the values the properties really hold after parsing.
    PoolParameters->ConnectionString = GetConnectionString();
    const TPythonConnectionPool* pool = pooling->GetPool(PoolId);
    PoolParameters->PoolId = PoolId;
    PoolParameters->MinPoolSize = pool->MinSize;
    PoolParameters->MaxPoolSize = pool->MaxSize;
    PoolParameters->ConnectionLifeTime = pool->Lifetime;
    PoolParameters->Validate = pool->Validate;
    // Emptied before the request, because a Pool found set afterwards is the sign that this
    // request reserved a slot. A value left from an earlier request would be mistaken for that.
    PoolParameters->Pool = nullptr;
    PoolParameters->PoolGeneration = 0;
    CreatePoolManagerList();
    // A full pool waits for a connection that another Python thread may be about to return.
    if (TNyConnection* pooled = RunUnlocked(
            [&] { return Meta()->GetPoolManagerClass()->GetConnection(PoolParameters.get()); })) {
      // The connection made by Initialize is destroyed here and the pool's one takes its place,
      // owned by this object until Close() gives it back. Pooled becomes true only on this path,
      // not when our own connection takes a reserved slot.
      DataConnection.reset(pooled);
      Pooled = true;
    } else if (PoolParameters->Pool) {
      // Our own connection takes the slot the request reserved; returning it releases the slot.
      DataConnection->Pool = PoolParameters->Pool;
      // Goes with Pool: both are copied from the same request, so that the connection carries the
      // slot and the generation it was reserved under.
      DataConnection->PoolGeneration = PoolParameters->PoolGeneration;
    }
  }
  // Runs in every case, pooled or not, once DataConnection is the one that will be opened.
  ConnectionStringApplied();
}

void TPythonConnection::OpenDataConnection() {
  RunUnlocked([&] { DataConnection->Connect({}); });
}

// A connection from the pool may still hold the type casts of its previous user, so the list is
// emptied after every connect. With no built-in rules left the count must be 0 as well, or
// AddTypeCast would compute a wrong index.
void TPythonConnection::AfterConnect() {
  if (DataConnection) DataConnection->GetMapRules()->Clear();
  BuiltinTypeCastCount = 0;
}

// Setting the same value again does nothing, in particular it commits nothing. Switching on
// commits the open transaction first, as no later statement would be expected to; if that commit
// throws, Autocommit keeps its old value. Switching off leaves the transaction state alone.
void TPythonConnection::SetAutocommit(bool Flag) {
  if (Flag == Autocommit) return;
  if (Flag && InTransaction()) Commit();
  Autocommit = Flag;
}

// True only when a transaction was started by this call. With autocommit on, or inside a
// transaction already open, the result is false and nothing changes, so a caller can tell its own
// transaction from an earlier one.
bool TPythonConnection::BeginImplicitTransaction() {
  if (Autocommit || InTransaction()) return false;
  StartTransaction();
  return true;
}

void TPythonConnection::EndImplicitTransaction() {
  if (Autocommit && InTransaction() && CommitsAfterStatement()) AutoCommitTransaction();
}

void TPythonConnection::AbortImplicitTransaction() {
  if (InTransaction()) Rollback();
}

// Adding a cursor twice keeps one entry, and removing one that is not listed does nothing. The
// latter lets a cursor sign off after Close() has already emptied the list. The pointers are not
// owned.
void TPythonConnection::UpdateCursorList(IPythonConnectionCursor* Cursor,
                                         TPythonListOperation Operation) {
  std::lock_guard<TCriticalSection> guard(CursorsLock);
  auto it = std::find(Cursors.begin(), Cursors.end(), Cursor);
  if (Operation == olAdd) {
    if (it == Cursors.end()) Cursors.push_back(Cursor);
  } else if (it != Cursors.end()) {
    Cursors.erase(it);
  }
}

void TPythonConnection::CheckNotBusy() const {
  if (BusyElsewhere()) throw Exception(SConnectionInUse);
}

// A default-constructed thread id means that nobody is working. While thread A holds the mark,
// this is false on A and true on B, and BusyHere() is the reverse; without a mark both are false.
bool TPythonConnection::BusyElsewhere() const {
  return BusyThread != std::thread::id() && BusyThread != std::this_thread::get_id();
}

bool TPythonConnection::BusyHere() const {
  return BusyThread == std::this_thread::get_id();
}

// Waits without a limit, giving up the interpreter lock in PauseUnlocked so that the other thread
// can finish. Must not be used where the other thread in turn waits for this one.
void TPythonConnection::WaitUntilIdle() const {
  while (BusyElsewhere()) PauseUnlocked();
}

// The counterpart of CheckNotBusy for Python entry points: it leaves a Python error pending and
// returns true instead of throwing. A missing connection is not refused here, so that the caller
// can report it as closed.
bool RefuseOtherThread(TPythonConnection* Connection, TPythonErrorHandler* Handler) {
  if (!Connection || !Connection->BusyElsewhere()) return false;
  RaiseDbError(Handler, SProgrammingError, SConnectionInUse);
  return true;
}

void TPythonConnection::Close() {
  // Waits instead of refusing, as deallocation and the destructor have no caller to send back.
  // Once idle, the connection is marked as busy so that no other thread starts on it while the
  // lock is released below.
  WaitUntilIdle();
  TPythonConnectionBusy busy(this);
  // From here on the Python object counts as closed, even if a later step fails.
  if (PyObject) reinterpret_cast<TPyConnectionRec*>(PyObject)->native = nullptr;
  std::exception_ptr failure;
  std::vector<IPythonConnectionCursor*> snapshot;
  {
    std::lock_guard<TCriticalSection> guard(CursorsLock);
    // Copied and emptied under the lock, then closed outside it, so that cursor code never runs
    // while CursorsLock is held; a cursor may call UpdateCursorList, which takes the same lock.
    snapshot = Cursors;
    Cursors.clear();
  }
  for (IPythonConnectionCursor* cursor : snapshot) {
    try {
      cursor->Close();
    } catch (...) {
      // Only the first failure is kept. Each step still runs after it, so one failing cursor
      // leaves neither the others nor the connection open, and the error is thrown again at the
      // very end.
      if (!failure) failure = std::current_exception();
    }
  }
  if (DataConnection) {
    try {
      // Closing never commits: work in an open transaction is lost. This comes before
      // DataConnection is moved away, because InTransaction and Rollback use it, and Rollback
      // releases the interpreter lock by itself.
      if (InTransaction()) Rollback();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    std::unique_ptr<TNyConnection> connection = std::move(DataConnection);
    // Ends with this block, so the rethrow at the bottom happens with the interpreter lock held
    // again. No Python object may be touched in between.
    TPythonUnlocked unlocked;
    if (connection->Pool) {
      // A connection that never connected, or lost its transaction state, is not worth keeping.
      if (!connection->GetConnected() || failure) connection->Valid = false;
      try {
        // Ownership passes to the pool, so the pointer is let go before the call, and Valid must
        // have been decided by then.
        connection.release()->ReturnToPool();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    } else {
      try {
        connection->Disconnect();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
      // Freed explicitly while the interpreter lock is still released. Left to the end of the
      // block, it would be destroyed after the lock is taken back, since unlocked was declared
      // later and goes first.
      connection.reset();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------------------------
// The busy guard

TPythonConnectionBusy::TPythonConnectionBusy(TPythonConnection* Connection)
    : connection_(Connection) {
  // Throws when another thread is at work. On the same thread guards may nest: the outer one sets
  // the mark, an inner one finds it set and leaves marked_ alone, so only the outer one clears it.
  // Without that, Close() called inside a guarded call would free the connection for others too
  // early.
  connection_->CheckNotBusy();
  if (connection_->BusyThread == std::thread::id()) {
    connection_->BusyThread = std::this_thread::get_id();
    marked_ = true;
  }
}

TPythonConnectionBusy::~TPythonConnectionBusy() {
  if (marked_) connection_->BusyThread = std::thread::id();
}

// ---------------------------------------------------------------------------------------------
// Python functions

namespace {

TPyConnectionRec* AsConnection(PyObject* self) {
  return reinterpret_cast<TPyConnectionRec*>(self);
}

// A closed object has no native and so no handler of its own; the module's handler reports for it.
TPythonErrorHandler* HandlerOf(PyObject* self) {
  TPythonConnection* native = AsConnection(self)->native;
  return native ? native->ErrorHandler.get() : ModuleErrorHandler();
}

template <class R, class F>
R Guarded(PyObject* self, R failValue, F&& body) {
  return GuardedCall<R>(HandlerOf(self), SOperationalError, failValue, std::forward<F>(body));
}

// Transaction control while a cursor of the connection runs a statement on this thread (a
// parameter source calling back) would split that statement's own transaction: refused.
bool RefuseRecursive(TPythonConnection* native, PyObject* self) {
  if (!native->BusyHere()) return false;
  RaiseDbError(HandlerOf(self), SProgrammingError, SRecursiveCursorUse);
  return true;
}

// The native of an object that connect() (its __init__) ran on; nil for one made by the
// type's __new__ alone, which has a native but no connection string.
TPythonConnection* InitializedNative(PyObject* self) {
  TPyConnectionRec* rec = AsConnection(self);
  return rec->connectstring ? rec->native : nullptr;
}

// InterfaceError for an object that connect() never ran on; false then.
bool CheckInitialized(PyObject* self) {
  TPyConnectionRec* rec = AsConnection(self);
  // An object without native is closed, not uninitialized, and passes here so that CheckConnected
  // can raise the fitting error.
  if (!rec->native || rec->connectstring) return true;
  RaiseDbError(HandlerOf(self), SInterfaceError, SConnectionNotInitialized);
  return false;
}

// The native of an open connection not used by another thread; nil with InterfaceError or
// ProgrammingError raised.
TPythonConnection* OpenNative(PyObject* self) {
  if (!CheckInitialized(self)) return nullptr;
  // The busy test first: another thread's call may be changing what the others read.
  if (RefuseOtherThread(AsConnection(self)->native, HandlerOf(self))) return nullptr;
  if (!CheckConnected(self)) return nullptr;
  return AsConnection(self)->native;
}

PyObject* ConnectionNew(PyTypeObject* type, PyObject*, PyObject*) {
  return GuardedCall<PyObject*>(
      ModuleErrorHandler(), SOperationalError, nullptr, [&]() -> PyObject* {
        const TPythonModuleTypes* moduleType = PythonModuleTypes();
        if (!moduleType || !moduleType->ConnectionType) {
          PyErr_SetString(PyExc_TypeError, "the module is not ready");
          return nullptr;
        }
        // The record owns the native from here on; ConnectionClose or ReleaseNative frees it.
        return moduleType->ConnectionType->NewInstance(type).release()->PyObject;
      });
}

void WipeText(AnsiString& text) {
  // Overwritten before clear(), which sets the size to 0 and would leave the characters in the
  // buffer.
  if (!text.empty()) WipeBuffer(text.data(), text.size());
  text.clear();
}

// The text of one keyword value by the kind of its key: a str for any key, a bool for a Boolean
// key, an int for an integer key, a path for a text key. False with TypeError (naming the key,
// never the value) or ValueError (a NUL inside) set.
bool KeywordValueText(TConnectionStringBuilder* builder, const char* name, PyObject* value,
                      AnsiString& text) {
  const TConnectionStringParam* param = builder->FindParamByName(name);
  TPyRef path;
  if (!PyUnicode_Check(value) && param && param->ValueKind == varString && !PyBytes_Check(value) &&
      PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__fspath__")) {
    path = TPyRef(PyOS_FSPath(value));
    if (!path) return false;
    // __fspath__ may also return bytes; value then stays the original object and ends in the
    // TypeError below. path keeps the resulting str alive until its text has been copied.
    if (PyUnicode_Check(path.Get())) value = path.Get();
  }
  if (PyUnicode_Check(value)) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
    if (!utf8) return false;
    // Python strings may contain NUL, but the connection string is later kept as a C string, which
    // would end there.
    if (std::memchr(utf8, 0, static_cast<size_t>(size))) {
      PyErr_Format(PyExc_ValueError, "embedded null character in the value of %s", name);
      return false;
    }
    text.assign(utf8, static_cast<size_t>(size));
    return true;
  }
  // A key no table knows is refused by its name, whatever its value.
  if (!param) throw EConnectionStringError(Format(SConnectParamNameUnknown, {AnsiString(name)}));
  const char* expected = "str";
  if (param->ValueKind == varBoolean) {
    expected = "bool or str";
    if (PyBool_Check(value)) {
      text = value == Py_True ? "True" : "False";
      return true;
    }
  } else if (param->ValueKind == varInteger) {
    expected = "int or str";
    // bool is a subclass of int, so it must be excluded by hand: otherwise True would reach an
    // integer key as the text "True". The int 5 becomes "5", of any length, as the range is not
    // tested here.
    if (PyLong_Check(value) && !PyBool_Check(value)) {
      TPyRef digits = TPyRef::Check(PyObject_Str(value));
      const char* utf8 = PyUnicode_AsUTF8(digits.Get());
      if (!utf8) return false;
      text = utf8;
      return true;
    }
  }
  PyErr_Format(PyExc_TypeError, "the value of %s must be %s, not %.100s", name, expected,
               Py_TYPE(value)->tp_name);
  return false;
}

// connect(): the text and keyword arguments joined, applied, connected.
int ConnectionInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  return Guarded(self, -1, [&]() -> int {
    TPyConnectionRec* rec = AsConnection(self);
    TPythonConnection* native = rec->native;
    // Refuses a second __init__ on the same object. Since connectstring is stored before
    // connecting, this also covers an object whose connect failed and one that was closed.
    if (!native || rec->connectstring) {
      RaiseDbError(HandlerOf(self), SProgrammingError, "the connection is already initialized");
      return -1;
    }
    const Py_ssize_t positional = args && args != Py_None ? PyTuple_Size(args) : 0;
    const Py_ssize_t keywords = kwargs && kwargs != Py_None ? PyDict_Size(kwargs) : 0;
    if (positional + keywords == 0) {
      RaiseDbError(native->ErrorHandler.get(), SProgrammingError, SNoArgumentsSpecified);
      return -1;
    }
    if (positional >= 2) {
      RaiseDbError(native->ErrorHandler.get(), SProgrammingError, SIncorrectNumberOfArguments);
      return -1;
    }
    AnsiString text;
    if (positional == 1) {
      const char* given = nullptr;
      if (!PyArg_ParseTuple(args, "s", &given)) return -1;
      text = given;
    }
    if (keywords > 0) {
      PyObject* key = nullptr;
      PyObject* value = nullptr;
      Py_ssize_t pos = 0;
      bool first = true;
      // The separator between the given text and the first keyword; first stays true, so the loop
      // adds none before it. connect("a=1", b="2", c="3") gives a=1;b=2;c=3, apart from quoting.
      // When all keywords are None the text just ends in a semicolon.
      if (!text.empty()) text += ";";
      while (PyDict_Next(kwargs, &pos, &key, &value)) {
        const char* name = PyUnicode_AsUTF8(key);
        if (!name) RaisePythonError();
        // None: the key is not given.
        if (value == Py_None) continue;
        AnsiString valueText;
        if (!KeywordValueText(native->Builder.get(), name, value, valueText)) return -1;
        if (!first) text += ";";
        first = false;
        // Quoted by the builder's rule, so that a value cannot add keys of its own.
        text += AnsiString(name) + "=" + native->Builder->QuoteValue(valueText);
        WipeText(valueText);
      }
    }
    // The object shows the text with its secrets masked; the clear text goes no further than
    // the builder.
    rec->connectstring =
        StrDup(native->Builder->MaskSecrets(text)).release();  // the record frees it
    // Held through both applying and connecting, as each may release the interpreter lock while
    // other threads can already reach the object.
    TPythonConnectionBusy busy(native);
    try {
      native->AssignConnectionString(text);
    } catch (...) {
      // The exception skips the wipe after the block, so the text is overwritten here before it
      // travels on.
      WipeText(text);
      throw;
    }
    WipeText(text);
    native->Connect();
    return 0;
  });
}

// Frees the native after closing it; errors go to the unraisable hook, never left pending.
void ReleaseNative(PyObject* self, bool report) {
  TPyConnectionRec* rec = AsConnection(self);
  // Owns the native until this function ends, so its ErrorHandler outlives the guarded call that
  // uses it. The record is emptied first, so that nothing reached during Close() finds the dying
  // native.
  std::unique_ptr<TPythonConnection> native(rec->native);
  rec->native = nullptr;
  if (!native) return;
  const bool failed = !GuardedCall<bool>(native->ErrorHandler.get(), SOperationalError, false, [&] {
    native->Close();
    return true;
  });
  if (failed && report) PyErr_WriteUnraisable(self);
}

void ConnectionDealloc(PyObject* self) {
  PyObject *kind, *value, *traceback;
  // An object can be freed while an exception is on its way through the interpreter. That
  // exception is set aside, errors from closing are dealt with and cleared, and it is put back
  // before the memory is freed.
  PyErr_Fetch(&kind, &value, &traceback);
  ReleaseNative(self, true);
  PyErr_Clear();
  TPyConnectionRec* rec = AsConnection(self);
  std::unique_ptr<char[]> text(rec->connectstring);
  rec->connectstring = nullptr;
  PyErr_Restore(kind, value, traceback);
  Py_TYPE(self)->tp_free(self);
}

PyObject* ConnectionRepr(PyObject* self) {
  return Guarded(self, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    TPyConnectionRec* rec = AsConnection(self);
    AnsiString shown = "<uninitialized>";
    // Both a missing and an empty text are shown as uninitialized.
    if (rec->connectstring && *rec->connectstring) {
      if (rec->native) {
        shown = rec->native->Builder->MaskSecrets(rec->connectstring);
      } else {
        // A closed connection has no builder of its own: a fresh one knows the same keys.
        auto builder = TPythonSQLiteConnectionStringBuilder::StaticClass()->Create(
            [](Int32) { return Variant(); }, [](Int32, const Variant&) {});
        shown = builder->MaskSecrets(rec->connectstring);
      }
    }
    const bool connected = rec->native && rec->native->Connected();
    TPyRef text = TPyRef::Check(Utf8ToStr(shown));
    return PyUnicode_FromFormat("<connection object at %p; connectstring=\"%U\", connected=%s>",
                                self, text.Get(), connected ? "True" : "False");
  });
}

PyObject* ConnectionClose(PyObject* self, PyObject*) {
  return Guarded(self, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    TPyConnectionRec* rec = AsConnection(self);
    if (!rec->native) {
      RaiseDbError(ModuleErrorHandler(), SInterfaceError, SConnectionIsClosed);
      return nullptr;
    }
    if (!CheckInitialized(self)) return nullptr;
    // Refused, never waited for: the running call uses what closing frees.
    if (RefuseOtherThread(rec->native, HandlerOf(self))) return nullptr;
    if (RefuseRecursive(rec->native, self)) return nullptr;
    std::unique_ptr<TPythonConnection> native(rec->native);
    // The record is emptied before closing, so even a failing close leaves the object closed, and
    // a second close() raises InterfaceError.
    rec->native = nullptr;
    native->Close();
    return IncRef(Py_None);
  });
}

PyObject* ConnectionCursor(PyObject* self, PyObject* args, PyObject* kwargs) {
  return Guarded(self, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    if (!OpenNative(self)) return nullptr;
    static char* keywords[] = {const_cast<char*>("name"), nullptr};
    PyObject* name = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O", keywords, &name)) return nullptr;
    // Needs no null test: OpenNative succeeded, and ConnectionOf yields a native only while the
    // module's types exist. The cursor is made by calling its type with this connection and the
    // name, None if not given.
    const TPythonModuleTypes* moduleType = PythonModuleTypes();
    return PyObject_CallFunctionObjArgs(moduleType->CursorType->GetTypeObjectAsObject(), self, name,
                                        nullptr);
  });
}

PyObject* ConnectionCommit(PyObject* self, PyObject*) {
  return Guarded(self, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    TPythonConnection* native = OpenNative(self);
    if (!native || RefuseRecursive(native, self)) return nullptr;
    TPythonConnectionBusy busy(native);
    // Without an open transaction commit() does nothing and still succeeds; rollback() behaves the
    // same.
    if (native->InTransaction()) native->Commit();
    return IncRef(Py_None);
  });
}

PyObject* ConnectionRollback(PyObject* self, PyObject*) {
  return Guarded(self, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    TPythonConnection* native = OpenNative(self);
    if (!native || RefuseRecursive(native, self)) return nullptr;
    TPythonConnectionBusy busy(native);
    if (native->InTransaction()) native->Rollback();
    return IncRef(Py_None);
  });
}

PyObject* ConnectionAddTypeCast(PyObject* self, PyObject* args) {
  return Guarded(self, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    TPythonConnection* native = OpenNative(self);
    if (!native) return nullptr;
    if (!ParseTypeCastArgs(native, HandlerOf(self), args)) return nullptr;
    return IncRef(Py_None);
  });
}

PyObject* ConnectionClearTypeCast(PyObject* self, PyObject*) {
  return Guarded(self, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    TPythonConnection* native = OpenNative(self);
    if (!native) return nullptr;
    native->ClearTypeCast();
    return IncRef(Py_None);
  });
}

PyObject* GetAutocommit(PyObject* self, void*) {
  // Reads without the busy check, so it also works while another thread runs a statement. A closed
  // or uninitialized connection gives None, as for id, pooled and pool_id.
  TPythonConnection* native = InitializedNative(self);
  if (!native) return IncRef(Py_None);
  return PyBool_FromLong(native->Autocommit);
}

int SetAutocommitAttr(PyObject* self, PyObject* value, void*) {
  return Guarded(self, -1, [&]() -> int {
    // Python passes a null value for del connection.autocommit. An int such as 1 is refused too;
    // only a real bool is accepted.
    if (!value) {
      PyErr_SetString(PyExc_AttributeError, SCannotDeleteAttribute);
      return -1;
    }
    if (GetObjectKind(value) != ptBool) {
      RaiseDbError(HandlerOf(self), SProgrammingError, SInvalidParamType);
      return -1;
    }
    TPythonConnection* native = OpenNative(self);
    if (!native) return -1;
    // Whether the database supports autocommit is read from the builder's key table: no such key,
    // no such attribute to set.
    if (!native->Builder->FindParamById(prAutocommit)) {
      RaiseDbError(native->ErrorHandler.get(), SNotSupportedError, "autocommit is not supported");
      return -1;
    }
    if (RefuseRecursive(native, self)) return -1;
    TPythonConnectionBusy busy(native);
    // Comparing with Py_True is enough, since the value is known to be a bool. Turning it on may
    // commit and release the interpreter lock, hence the busy mark above.
    native->SetAutocommit(value == Py_True);
    return 0;
  });
}

PyObject* GetId(PyObject* self, void*) {
  TPythonConnection* native = InitializedNative(self);
  if (!native || !native->DataConnection) return IncRef(Py_None);
  // The address of the native connection as a number. A pooled connection handed out again shows
  // the same id in a later Python object.
  return PyLong_FromVoidPtr(native->DataConnection.get());
}

PyObject* GetPooled(PyObject* self, void*) {
  TPythonConnection* native = InitializedNative(self);
  if (!native) return IncRef(Py_None);
  return PyBool_FromLong(native->Pooled);
}

PyObject* GetPoolId(PyObject* self, void*) {
  TPythonConnection* native = InitializedNative(self);
  if (!native) return IncRef(Py_None);
  return PyLong_FromLong(native->PoolId);
}

// The exception classes as attributes; the closure is the class name.
PyObject* GetExceptionClass(PyObject*, void* closure) {
  const TPythonModuleTypes* moduleType = PythonModuleTypes();
  PyObject* cls = moduleType
                      ? moduleType->ErrorType->FindException(static_cast<const char*>(closure))
                      : nullptr;
  if (!cls) {
    PyErr_SetString(PyExc_AttributeError, static_cast<const char*>(closure));
    return nullptr;
  }
  return IncRef(cls);
}

// Releases the interpreter lock around the busy retry's sleep on a thread that holds it (a
// statement run through TPythonUnlocked has released it already; a thread of our own has no
// Python state at all).
void* BusyEnter() {
  // The order matters: the interpreter must be running before its thread state functions are
  // asked, and a thread without a state cannot hold the lock. A null result tells BusyLeave that
  // nothing was released.
  if (PythonLockReleased() || !Py_IsInitialized() || !PyGILState_GetThisThreadState() ||
      !PyGILState_Check())
    return nullptr;
  return PyEval_SaveThread();
}

void BusyLeave(void* token) {
  if (token) PythonThreads::Restore(static_cast<PyThreadState*>(token));
}

// Handed out by address in InstallPythonBusyWaitHook, so it must stay in static storage.
const TLiteBusyWaitHook PythonBusyWaitHook{BusyEnter, BusyLeave};

}  // namespace

// Accepts subclasses of the connection type. Nil means a foreign object, a closed connection or a
// module that is not ready; the callers do not learn which.
TPythonConnection* ConnectionOf(PyObject* Object) {
  const TPythonModuleTypes* moduleType = PythonModuleTypes();
  if (!Object || !moduleType || !moduleType->ConnectionType ||
      !PyObject_TypeCheck(Object, moduleType->ConnectionType->GetTypeObject()))
    return nullptr;
  return AsConnection(Object)->native;
}

bool CheckConnected(PyObject* Object) {
  TPythonConnection* native = ConnectionOf(Object);
  if (native && native->Connected()) return true;
  RaiseDbError(native ? native->ErrorHandler.get() : ModuleErrorHandler(), SInterfaceError,
               SConnectionIsClosed);
  return false;
}

void InstallPythonBusyWaitHook() {
  SetLiteBusyWaitHook(&PythonBusyWaitHook);
}

bool TPythonConnectionType::InitType() {
  SetTypeName("connection");
  SetTypeDoc(HelpText(HelpConnectionClass));
  TypeObject->tp_basicsize = sizeof(TPyConnectionRec);
  TypeObject->tp_new = ConnectionNew;
  TypeObject->tp_init = ConnectionInit;
  TypeObject->tp_dealloc = ConnectionDealloc;
  TypeObject->tp_repr = ConnectionRepr;
  AddMethod("close", ConnectionClose, METH_NOARGS, HelpText(HelpConnectionClose));
  AddMethod("cursor", AsPyCFunction(ConnectionCursor), METH_VARARGS | METH_KEYWORDS,
            HelpText(HelpConnectionCursor));
  AddMethod("commit", ConnectionCommit, METH_NOARGS, HelpText(HelpConnectionCommit));
  AddMethod("rollback", ConnectionRollback, METH_NOARGS, HelpText(HelpConnectionRollback));
  AddMethod("addtypecast", ConnectionAddTypeCast, METH_VARARGS,
            HelpText(HelpConnectionAddTypeCast));
  AddMethod("cleartypecast", ConnectionClearTypeCast, METH_NOARGS,
            HelpText(HelpConnectionClearTypeCast));
  // Python reads the char pointer in the record directly, and a null one appears as None. The
  // stored text is already masked, so secrets do not show here.
  AddMember("connectstring", T_STRING, offsetof(TPyConnectionRec, connectstring), READONLY,
            HelpText(HelpConnectionConnectString));
  AddGetSet("autocommit", GetAutocommit, SetAutocommitAttr, HelpText(HelpConnectionAutocommit),
            nullptr);
  AddGetSet("id", GetId, nullptr, HelpText(HelpConnectionId), nullptr);
  AddGetSet("pooled", GetPooled, nullptr, HelpText(HelpConnectionPooled), nullptr);
  AddGetSet("pool_id", GetPoolId, nullptr, HelpText(HelpConnectionPoolId), nullptr);
  static const struct {
    const char* Name;
    THelpKey Help;
  } Exceptions[] = {{SWarning, HelpWarning},
                    {SError, HelpError},
                    {SInterfaceError, HelpInterfaceError},
                    {SDatabaseError, HelpDatabaseError},
                    {SDataError, HelpDataError},
                    {SOperationalError, HelpOperationalError},
                    {SIntegrityError, HelpIntegrityError},
                    {SInternalError, HelpInternalError},
                    {SProgrammingError, HelpProgrammingError},
                    {SNotSupportedError, HelpNotSupportedError}};
  // The name pointer itself is the closure that GetExceptionClass receives, so it must stay valid
  // as long as the type does.
  for (const auto& e : Exceptions)
    AddGetSet(e.Name, GetExceptionClass, nullptr, HelpText(e.Help), const_cast<char*>(e.Name));
  return TPythonObjectType::InitType();
}

std::unique_ptr<TPythonObject> TPythonConnectionType::NewInstance(PyTypeObject* Type) {
  std::unique_ptr<TPythonObject> native = TPythonObjectType::NewInstance(Type);
  auto* connection = static_cast<TPythonConnection*>(native.get());
  // Must come before the record gets its native, so that Python code never meets one without
  // DataConnection and Builder.
  connection->Initialize();
  AsConnection(native->PyObject)->native = connection;
  return native;
}
