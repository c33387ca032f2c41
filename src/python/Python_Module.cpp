/*
 * Carries the import of the Python module from its native class to a finished module object.
 * InitializeModule makes one description of the types for the process, readies them with the
 * interpreter and publishes them; each call then makes a module object from it, fills it with
 * exceptions, type objects and constants, and makes it current. Process-wide state keeps the
 * description and every module made, so later calls reuse the types and only add a module. The
 * description must be stored before its types are published, since raw pointers into it are handed
 * out. Hooks installed at load let value classification ask the current module about its own
 * kinds, and they answer unknown or null while there is none.
 */
#include "python/Python_Module.h"

#include "memdata/MemData_Types.h"
#include "python/Python_Array.h"
#include "python/Python_Binary.h"
#include "python/Python_Connection.h"
#include "python/Python_ConnectionPool.h"
#include "python/Python_DateTime.h"
#include "python/Python_DbTypes.h"
#include "python/Python_Description.h"
#include "python/Python_HelpTexts.h"
#include "python/Python_Threads.h"
#include "python/Python_Utils.h"
#include "rtl/SysUtils.h"

NY_PYTHON_MODULE_CLASS_IMPL(TPythonModule, TPythonInformativeObject)
NY_CLASS_IMPL(TPythonModuleType, TPythonCustomType)

namespace {

// The process-wide state of the layer. It is never freed: type objects, exception classes and
// the natives of module objects must stay valid for as long as the interpreter may reach them,
// which is until the process ends.
struct TModuleState {
  // Set once all types are readied, so it is null before that, even while the types are being
  // initialized.
  std::unique_ptr<TPythonModuleType> ModuleType;
  // Growth of the vector moves the owning pointers, not the modules, so Current and other raw
  // pointers to them stay valid.
  std::vector<std::unique_ptr<TPythonModule>> Modules;  // every module object made, oldest first
  // Descriptions whose types could not all be readied. Types readied so far may be referenced
  // by the interpreter (its subclass lists among them), so they are kept, never freed.
  std::vector<std::unique_ptr<TPythonModuleType>> FailedModuleTypes;
  // Borrowed from Modules. Null until a first module is complete, then the one made last, even
  // after the interpreter has released its module object.
  TPythonModule* Current = nullptr;
  bool AtExitRegistered = false;
};

// A function-local static is made at its first use, so code running during static initialization
// can call this too.
TModuleState& State() {
  static TImmortal<TModuleState> state;
  return state.value;
}

// The interpreter releasing a module object: its native stays (another module object or the
// objects it handed out may still reach it) but no longer points at the released object.
void ModuleFree(void* module) {
  // The pointer is cleared because the interpreter may reuse the address. A module object dropped
  // while CreateModule is still filling it is not listed yet, so nothing matches then.
  for (const auto& native : State().Modules)
    if (native->PyObject == module) native->PyObject = nullptr;
}

// A Python callable has to return a new reference, hence the counted None. Without a module type
// there is nothing to shut down, and the call still succeeds.
PyObject* ModuleAtExit(PyObject*, PyObject*) {
  return GuardedCall<PyObject*>(ModuleErrorHandler(), SOperationalError, nullptr, [] {
    if (TPythonModuleType* moduleType = PythonModuleType()) moduleType->Shutdown();
    return IncRef(Py_None);
  });
}

// PyCFunction_New keeps a pointer to this definition instead of copying it, so it needs static
// storage.
PyMethodDef AtExitDef = {"_shutdown", ModuleAtExit, METH_NOARGS, nullptr};

// Stops the module's threads from the interpreter's exit functions, which run while Python is
// still whole; a C-level exit hook would run after the interpreter is gone.
void RegisterAtExit() {
  TModuleState& state = State();
  if (state.AtExitRegistered) return;
  TPyRef atexit = TPyRef::Check(PyImport_ImportModule("atexit"));
  TPyRef hook = TPyRef::Check(PyCFunction_New(&AtExitDef, nullptr));
  TPyRef result = TPyRef::Check(PyObject_CallMethod(atexit.Get(), "register", "O", hook.Get()));
  // Set last, so that an exception from one of the three steps above leaves the hook marked as not
  // registered.
  state.AtExitRegistered = true;
}

// Arguments and keywords go unchanged to a call of the connection type, so that type decides what
// connect accepts and what it returns.
PyObject* ModuleConnect(PyObject*, PyObject* args, PyObject* kwargs) {
  TPythonErrorHandler* handler = ModuleErrorHandler();
  return GuardedCall<PyObject*>(handler, SOperationalError, nullptr, [&]() -> PyObject* {
    const TPythonModuleType* moduleType = PythonModuleType();
    // A module type class that supplies no connection class leaves ConnectionType null; the caller
    // then gets NotSupportedError instead of a call through null.
    if (!moduleType || !moduleType->ConnectionType) {
      RaiseDbError(handler, SNotSupportedError, "connections are not available");
      return nullptr;
    }
    return PyObject_Call(moduleType->ConnectionType->GetTypeObjectAsObject(), args, kwargs);
  });
}

// What the units below read of the module (Python_ModuleState.h).
void PublishModuleTypes(const TPythonModuleType& moduleType) {
  // The pointers are borrowed and stay usable because the description they come from is never
  // freed. A type the layer lacks is published as null.
  TPythonModuleTypes types;
  types.ErrorType = moduleType.ErrorType.get();
  types.ConnectionType = moduleType.ConnectionType.get();
  types.CursorType = moduleType.CursorType.get();
  types.DescriptionType = moduleType.DescriptionType.get();
  types.BinaryType = moduleType.BinaryType.get();
  types.ConnectionPoolType = moduleType.ConnectionPoolType.get();
  types.ConnectionPoolingType = moduleType.ConnectionPoolingType.get();
  SetPythonModuleTypes(types);
}

// Call it with an initialized module only: NegInfinity and ConnectionPool are filled while the
// module is being created. ConnectionPool stays null when there is no pooling type.
void PublishCurrentModule(const TPythonModule& module) {
  TPythonModuleState current;
  current.Class = module.Meta();
  current.ErrorHandler = module.ErrorHandler.get();
  current.NegInfinity = module.NegInfinity;
  current.ConnectionPool = module.ConnectionPool;
  SetCurrentModuleState(current);
}

// Takes the owner instead of asking PythonModuleType(), which is still null while the first
// description is being built and readied.
AnsiString ModuleNameOf(const TPythonModuleType* owner) {
  return owner->Meta()->GetModuleInfoClass()->GetModuleName();
}

// Creates a description of a class (nil for none) as T.
template <class T>
std::unique_ptr<T> CreateType(const TPythonObjectTypeClass* cls, TPythonModuleType* owner) {
  // A null result is a valid answer meaning that the layer lacks this type; users of the field
  // have to test for it.
  if (!cls) return nullptr;
  std::unique_ptr<TPythonObjectType> created = cls->Create(owner);
  auto* typed = dynamic_cast<T*>(created.get());
  if (!typed) throw EInvalidCast(SInvalidCast);
  // Ownership moves only after the cast has succeeded. With a class of the wrong kind the
  // exception leaves while created still owns the object, which is then freed.
  created.release();
  return std::unique_ptr<T>(typed);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TPythonModuleClass

std::unique_ptr<TPythonModule> TPythonModuleClass::Create(TPythonModuleType* ModuleType) const {
  // Construction and initialization are separate steps. If Initialize throws, the local pointer
  // frees the half-made module, and its destructor drops the references collected so far.
  std::unique_ptr<TPythonModule> module = NewModule(ModuleType);
  module->Initialize();
  return module;
}

std::unique_ptr<TPythonModule> TPythonModuleClass::NewModule(TPythonModuleType*) const {
  AbstractError();
}

// ---------------------------------------------------------------------------------------------
// TPythonModule

TPythonModule::TPythonModule(TPythonModuleType* ModuleType) : ModuleType(ModuleType) {}

TPythonModule::~TPythonModule() {
  // Only a module object that failed to be made is ever freed. (The member PyObject hides the
  // type inside the class, so the C API's macros that name the type are out of reach here.)
  XDecRef(NaN);
  // The forms that accept null are needed here: a failure in AddExceptions, for example, comes
  // before any of these four objects is made.
  XDecRef(Infinity);
  XDecRef(NegInfinity);
  XDecRef(ConnectionPool);
}

void TPythonModule::Initialize() {
  // The classification of values reads these caches; both are made once and kept.
  EnsurePythonDateTime();
  EnsurePythonArray();
  CreateModule();
}

void TPythonModule::CreateModule() {
  // The module object keeps a pointer to ModuleDef, and all module objects of this description
  // share it, so the description must outlive them.
  PyObject = PyModule_Create2(&ModuleType->ModuleDef, PYTHON_API_VERSION);
  if (!PyObject) RaisePythonError();
  try {
    AddExceptions();
    AddTypeObjects();
    AddConnectionPool();
    if (PyModule_AddStringConstant(PyObject, "apilevel", "2.0") < 0) RaisePythonError();
    // Level 2 promises that threads may share the module and its connections, but not cursors.
    // Changes to locking must keep that promise.
    if (PyModule_AddIntConstant(PyObject, "threadsafety", 2) < 0) RaisePythonError();
    if (PyModule_AddStringConstant(PyObject, "paramstyle",
                                   PythonParamStyleText(Meta()->GetParamStyle())) < 0)
      RaisePythonError();
    // Kept in a local so that the characters passed to the next call remain valid during it.
    const AnsiString version = ModuleType->Meta()->GetModuleInfoClass()->GetVersion();
    if (PyModule_AddStringConstant(PyObject, "version", version.c_str()) < 0) RaisePythonError();
  } catch (...) {
    // Dropping the module object also drops what was added to it. NaN, Infinity, NegInfinity and
    // ConnectionPool have references of their own, which the destructor releases.
    ClearRef(PyObject);
    throw;
  }
}

// Consumes the reference to Obj on success and on failure alike, so callers that keep the object
// pass IncRef(Obj). A null Obj means that making it failed, and the pending Python error is
// raised.
void TPythonModule::AddObject(const char* Name, ::PyObject* Obj) {
  if (!Obj) RaisePythonError();
  // PyModule_AddObject takes the reference only when it succeeds.
  if (PyModule_AddObject(PyObject, Name, Obj) < 0) {
    DecRef(Obj);
    RaisePythonError();
  }
}

::PyObject* TPythonModule::CallType(const TPythonObjectType* Type) {
  // Calls the type without arguments. The result is a new reference, or null with a Python error
  // set, which the callers check.
  return PyObject_CallObject(Type->GetTypeObjectAsObject(), nullptr);
}

// The registry keeps its references and each module object gets one more. Since every module
// shares the same exception objects, an except clause written against one module also catches
// errors raised through another.
void TPythonModule::AddExceptions() {
  const TPythonErrorType* registry = ModuleType->ErrorType.get();
  for (int i = 0; i < registry->GetExceptionCount(); ++i)
    AddObject(registry->GetExceptionName(i).c_str(), IncRef(registry->GetException(i)));
}

// Makes a type object whose dictionary maps each type code to its lower-case name; an info named
// NUMBER gives the value "number". A repeated code just overwrites its own entry, and an empty
// list still adds the object, with an empty dictionary.
void TPythonModule::AddDbType(const char* Name, const std::vector<Word>& Codes) {
  TPyRef object = TPyRef::Check(CallType(ModuleType->DbTypesType.get()));
  auto* rec = reinterpret_cast<TPyDbTypesRec*>(object.Get());
  rec->values = PyDict_New();
  if (!rec->values) RaisePythonError();
  const TDBTypeInfos& infos = Meta()->GetDBTypeInfos();
  for (Word code : Codes) {
    const TDBTypeInfo* info = infos.FindTypeInfo(code);
    // A code without type info ends the import: the exception passes through CreateModule, which
    // drops the module object, and InitializeModule reports it as ImportError.
    if (!info) throw Exception("cannot find type info for " + IntToStr(code));
    TPyRef key = TPyRef::Check(PyLong_FromLong(code));
    TPyRef name = TPyRef::Check(Utf8ToStr(LowerCase(info->Name)));
    // PyDict_SetItem takes references of its own, so key and name can release theirs at the end of
    // each round.
    if (PyDict_SetItem(rec->values, key.Get(), name.Get()) < 0) RaisePythonError();
  }
  rec->name = StrDup(Name).release();  // the record frees its name
  // Release hands the only reference to AddObject, which consumes it even when it fails.
  AddObject(Name, object.Release());
}

void TPythonModule::AddTypeObjects() {
  static constexpr struct {
    TPythonDbType Group;
    const char* Name;
  } Groups[] = {{pdString, "STRING"},
                {pdBinary, "BINARY"},
                {pdNumber, "NUMBER"},
                {pdDateTime, "DATETIME"},
                {pdRowId, "ROWID"}};
  for (const auto& group : Groups) AddDbType(group.Name, Meta()->GetDbTypeCodes(group.Group));
  // The cast relies on Initialize, which makes SpecificType itself rather than asking the class
  // for it.
  const auto* specific =
      static_cast<const TPythonCustomSpecificType*>(ModuleType->SpecificType.get());
  // The upper-cased name is a temporary that lives until this call ends; AddDbType stores a
  // duplicate of it in the record.
  AddDbType(UpperCase(specific->GetShortName()).c_str(), Meta()->GetDbTypeCodes(pdSpecific));
  AddObject("binary", IncRef(ModuleType->BinaryType->GetTypeObjectAsObject()));

  // The native keeps one reference and the module object gets a second. The kept pointer lets
  // ModuleObjectKind recognize the value by identity even if a script deletes or replaces the
  // module's attribute.
  NaN = CallType(ModuleType->NaNType.get());
  if (!NaN) RaisePythonError();
  AddObject("NaN", IncRef(NaN));
  Infinity = CallType(ModuleType->InfinityType.get());
  if (!Infinity) RaisePythonError();
  AddObject("Infinity", IncRef(Infinity));
  // Unlike the two before it, this value gets no name in the module; other units receive it
  // through PublishCurrentModule.
  NegInfinity = CallType(ModuleType->NegInfinityType.get());
  if (!NegInfinity) RaisePythonError();
}

void TPythonModule::AddConnectionPool() {
  // Without a pooling type the module has no connection_pool attribute and ConnectionPool stays
  // null.
  if (!ModuleType->ConnectionPoolingType) return;
  ConnectionPool = CallType(ModuleType->ConnectionPoolingType.get());
  if (!ConnectionPool) RaisePythonError();
  AddObject("connection_pool", IncRef(ConnectionPool));
}

// ---------------------------------------------------------------------------------------------
// TPythonModuleTypeClass

std::unique_ptr<TPythonModuleType> TPythonModuleTypeClass::CreateModuleType() const {
  std::unique_ptr<TObject> created(Create());
  auto* moduleType = dynamic_cast<TPythonModuleType*>(created.get());
  if (!moduleType) throw EInvalidCast(SInvalidCast);
  // Released only after the cast, so an object of another class is still freed when the exception
  // leaves.
  created.release();
  std::unique_ptr<TPythonModuleType> result(moduleType);
  // Runs after construction because it asks Meta() for the classes of the concrete module type.
  result->Initialize();
  return result;
}

// The getters from here on are defaults that a concrete module type class can replace.
// InitializeModule makes each module object through the class returned here.
const TPythonModuleClass* TPythonModuleTypeClass::GetModuleClass() const {
  return TPythonModule::StaticClass();
}

// Supplies the module's name, documentation and version. AddModuleMethods throws if the name is
// empty.
const TPythonModuleInfoClass* TPythonModuleTypeClass::GetModuleInfoClass() const {
  return TPythonModuleInfo::StaticClass();
}

// The result must derive from TPythonErrorType, since CreateType checks for exactly that; the
// other getters need only a TPythonObjectType.
const TPythonErrorTypeClass* TPythonModuleTypeClass::GetErrorTypeClass() const {
  return TPythonErrorType::StaticClass();
}

// Nil means no connection type: the description holds null, InitTypeObjects skips it and connect
// raises NotSupportedError.
const TPythonObjectTypeClass* TPythonModuleTypeClass::GetConnectionTypeClass() const {
  return nullptr;
}

const TPythonObjectTypeClass* TPythonModuleTypeClass::GetCursorTypeClass() const {
  return nullptr;
}

const TPythonObjectTypeClass* TPythonModuleTypeClass::GetDescriptionTypeClass() const {
  return TPythonDescriptionType::StaticClass();
}

const TPythonObjectTypeClass* TPythonModuleTypeClass::GetBinaryTypeClass() const {
  return TPythonBinaryType::StaticClass();
}

const TPythonObjectTypeClass* TPythonModuleTypeClass::GetDbTypesTypeClass() const {
  return TPythonDbTypesType::StaticClass();
}

const TPythonObjectTypeClass* TPythonModuleTypeClass::GetConnectionPoolTypeClass() const {
  return TPythonConnectionPoolType::StaticClass();
}

const TPythonObjectTypeClass* TPythonModuleTypeClass::GetConnectionPoolingTypeClass() const {
  return TPythonConnectionPoolingType::StaticClass();
}

// ---------------------------------------------------------------------------------------------
// TPythonModuleType

TPythonModuleType::TPythonModuleType() = default;

TPythonModuleType::~TPythonModuleType() = default;

// Makes only the native descriptions; InitTypeObjects readies them with the interpreter later.
// Each receives this as its owner, so the description must stay at its address.
void TPythonModuleType::Initialize() {
  const TPythonModuleTypeClass* cls = Meta();
  ErrorType = CreateType<TPythonErrorType>(cls->GetErrorTypeClass(), this);
  ConnectionType = CreateType<TPythonObjectType>(cls->GetConnectionTypeClass(), this);
  DescriptionType = CreateType<TPythonObjectType>(cls->GetDescriptionTypeClass(), this);
  CursorType = CreateType<TPythonObjectType>(cls->GetCursorTypeClass(), this);
  BinaryType = CreateType<TPythonObjectType>(cls->GetBinaryTypeClass(), this);
  DbTypesType = CreateType<TPythonObjectType>(cls->GetDbTypesTypeClass(), this);
  // This type and the three after it are fixed: no getter of the class can replace them.
  SpecificType = std::make_unique<TPythonSpecificType>(this);
  NaNType = std::make_unique<TPythonNaNType>(this);
  InfinityType = std::make_unique<TPythonInfinityType>(this);
  NegInfinityType = std::make_unique<TPythonNegInfinityType>(this);
  ConnectionPoolType = CreateType<TPythonObjectType>(cls->GetConnectionPoolTypeClass(), this);
  ConnectionPoolingType = CreateType<TPythonObjectType>(cls->GetConnectionPoolingTypeClass(), this);
  AddModuleMethods();
}

void TPythonModuleType::AddModuleMethods() {
  // connect takes keywords, so its C function has a third parameter and needs the conversion to
  // the table's two-parameter type. The flags must match that signature, or the interpreter would
  // call it wrongly.
  AddMethod("connect", AsPyCFunction(ModuleConnect), METH_VARARGS | METH_KEYWORDS,
            HelpText(HelpConnect));
  AddMethod("Date", PythonDate, METH_VARARGS, HelpText(HelpDate));
  AddMethod("Time", PythonTime, METH_VARARGS, HelpText(HelpTime));
  AddMethod("Timestamp", PythonTimestamp, METH_VARARGS, HelpText(HelpTimestamp));
  AddMethod("DateFromTicks", PythonDateFromTicks, METH_VARARGS, HelpText(HelpDateFromTicks));
  AddMethod("TimeFromTicks", PythonTimeFromTicks, METH_VARARGS, HelpText(HelpTimeFromTicks));
  AddMethod("TimestampFromTicks", PythonTimestampFromTicks, METH_VARARGS,
            HelpText(HelpTimestampFromTicks));
  AddMethod("Binary", PythonBinary, METH_VARARGS, HelpText(HelpBinary));

  const TPythonModuleInfoClass* info = Meta()->GetModuleInfoClass();
  const AnsiString name = info->GetModuleName();
  if (name.empty()) throw Exception("the TPythonModuleInfo.GetModuleName method must be overriden");
  // The interpreter keeps these pointers, while name and the documentation text are short-lived
  // values, hence KeepText. The method table is taken after all the AddMethod calls above. A size
  // of -1 says that the module keeps its state in globals and does not support sub-interpreters.
  ModuleDef = PyModuleDef{PyModuleDef_HEAD_INIT,
                          KeepText(name),
                          KeepText(info->GetModuleDoc()),
                          -1,
                          GetMethods(),
                          nullptr,
                          nullptr,
                          nullptr,
                          ModuleFree};
}

// Readies the types in the listed order and stops at the first failure, leaving earlier ones
// readied. The names serve only the error message, which is why both pool types can share one.
void TPythonModuleType::InitTypeObjects() {
  const struct {
    TPythonObjectType* Type;
    const char* Name;
  } types[] = {{ErrorType.get(), "Error"},
               {ConnectionType.get(), "connection"},
               {CursorType.get(), "cursor"},
               {DescriptionType.get(), "description"},
               {BinaryType.get(), "binary"},
               {DbTypesType.get(), "typecast"},
               {SpecificType.get(), "specific"},
               {NaNType.get(), "NaN"},
               {InfinityType.get(), "infinity"},
               {NegInfinityType.get(), "neginfinity"},
               {ConnectionPoolType.get(), "connection_pool"},
               {ConnectionPoolingType.get(), "connection_pool"}};
  for (const auto& [type, name] : types) {
    if (!type) continue;  // not part of the layer yet
    if (!type->InitType()) {
      // The interpreter's reason goes into the message; the import reports ImportError.
      AnsiString reason;
      // InitType can fail without a Python error being set; the message then names only the type.
      if (PyErr_Occurred()) {
        PyObject *kind = nullptr, *value = nullptr, *traceback = nullptr;
        // Fetching clears the error and passes ownership of the three objects to this code, which
        // releases them below.
        PyErr_Fetch(&kind, &value, &traceback);
        TPyRef text(value ? PyObject_Str(value) : nullptr);
        reason = ObjectToText(text.Get());
        Py_XDECREF(kind);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        // The fetch has already cleared the original error; this removes one that PyObject_Str may
        // have set while producing the text.
        PyErr_Clear();
      }
      // With a reason the result reads, for the cursor type, "`cursor` type object initialization
      // failed: " followed by the interpreter's text.
      AnsiString message = Format("`%s` type object initialization failed", {name});
      if (!reason.empty()) message += ": " + reason;
      throw Exception(message);
    }
  }
}

void TPythonModuleType::Shutdown() {
  // Idempotent. The pool manager ends here, while the interpreter and the engine are whole: its
  // thread is joined and the idle connections closed; pools of connections still out are
  // detached and end with their last one. The lock is let go meanwhile, so that a connect in
  // progress on another thread can finish.
  RunUnlocked([] { FreePoolManagerList(); });
}

// ---------------------------------------------------------------------------------------------
// The import

TPythonModuleType* PythonModuleType() {
  // Borrowed, and null until an import has readied all the types, so callers must test it.
  return State().ModuleType.get();
}

TPythonModule* CurrentModule() {
  return State().Current;
}

::PyObject* InitializeModule(const TPythonModuleTypeClass* ModuleTypeClass) noexcept {
  try {
    return MapStdExceptions([&]() -> ::PyObject* {
      TModuleState& state = State();
      // ModuleTypeClass counts only until a description is stored. Later calls reuse that
      // description, even if they pass another class.
      if (!state.ModuleType) {
        // If this throws, the description is simply freed: none of its types has been given to the
        // interpreter yet. Only a failure in InitTypeObjects requires keeping it.
        std::unique_ptr<TPythonModuleType> moduleType = ModuleTypeClass->CreateModuleType();
        try {
          moduleType->InitTypeObjects();
        } catch (...) {
          // The next import starts afresh.
          state.FailedModuleTypes.push_back(std::move(moduleType));
          throw;
        }
        // Stored first, because the published pointers lead into it and the exit hook finds it
        // through PythonModuleType().
        state.ModuleType = std::move(moduleType);
        PublishModuleTypes(*state.ModuleType);
        RegisterAtExit();
        InstallPythonBusyWaitHook();
      }
      // While this runs, CurrentModule() still gives the previous module, or null at the first
      // import. A failure therefore leaves the current one untouched.
      std::unique_ptr<TPythonModule> module =
          state.ModuleType->Meta()->GetModuleClass()->Create(state.ModuleType.get());
      ::PyObject* moduleObject = module->PyObject;
      // Listed before it becomes current: a failed push leaves the previous module current.
      state.Modules.push_back(std::move(module));
      state.Current = state.Modules.back().get();
      // Must follow every change of Current, or other units would go on using the previous
      // module's error handler and pool.
      PublishCurrentModule(*state.Current);
      // The reference from PyModule_Create2 passes to the caller. The native keeps an uncounted
      // pointer, which ModuleFree clears when the interpreter releases the object.
      return moduleObject;
    });
  } catch (const EPythonError&) {
    // A Python error that is already set is kept with its own type, so an import can also end in
    // something other than ImportError.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "the module cannot be imported");
    return nullptr;
  } catch (const Exception& e) {
    // If the message cannot be converted, text is null and the error set by the failed conversion
    // is what the importer sees.
    PyObject* text = Utf8ToStr(e.Message);
    if (text) {
      PyErr_SetObject(PyExc_ImportError, text);
      Py_DECREF(text);
    }
    return nullptr;
  } catch (...) {
    PyErr_SetString(PyExc_ImportError, "the module cannot be imported");
    return nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// The kinds of values that only the module knows

namespace {

// For types taken from the array and datetime tables, held there as plain objects; the type check
// has to come before the cast.
bool IsSubtypeOf(PyTypeObject* type, PyObject* base) {
  return base && PyType_Check(base) &&
         PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(base)) != 0;
}

bool IsSubtypeOf(PyTypeObject* type, const std::unique_ptr<TPythonObjectType>& base) {
  return base && PyType_IsSubtype(type, base->GetTypeObject()) != 0;
}

// Matches the exact type only; a subclass does not count, unlike in the two functions above.
bool IsTypeOf(PyTypeObject* type, PyObject* obj) {
  return obj && Py_TYPE(obj) == type;
}

// The first match decides, so the order of the tests matters. A missing module type, table or
// current module skips its group, and a type that nothing claims is ptUnknown.
TPythonType ModuleTypeKind(PyTypeObject* type) {
  const TPythonModuleType* moduleType = PythonModuleType();
  if (moduleType && IsSubtypeOf(type, moduleType->BinaryType)) return ptBinary;
  if (const TPythonArray_CAPI* array = PythonArray(); array && IsSubtypeOf(type, array->ArrayType))
    return ptArray;
  if (const TPythonDateTime_CAPI* dt = PythonDateTime()) {
    // Has to come before the test for date: Python's datetime derives from date, so in the reverse
    // order every datetime would be reported as ptDate.
    if (IsSubtypeOf(type, dt->DateTimeType)) return ptDateTime;
    if (IsSubtypeOf(type, dt->DateType)) return ptDate;
    if (IsSubtypeOf(type, dt->TimeType)) return ptTime;
  }
  if (moduleType) {
    if (IsSubtypeOf(type, moduleType->DbTypesType)) return ptDbType;
    if (IsSubtypeOf(type, moduleType->DescriptionType)) return ptDescription;
    if (IsSubtypeOf(type, moduleType->SpecificType)) return ptSpecific;
  }
  if (const TPythonModule* module = CurrentModule()) {
    if (IsTypeOf(type, module->NaN)) return ptNaN;
    if (IsTypeOf(type, module->Infinity)) return ptInfinity;
    if (IsTypeOf(type, module->NegInfinity)) return ptNegInfinity;
  }
  return ptUnknown;
}

// Compares by identity, which suffices because the module holds one object of each kind. A null
// obj matches nothing, since a current module has all three.
TPythonType ModuleObjectKind(PyObject* obj) {
  if (const TPythonModule* module = CurrentModule()) {
    if (obj == module->NaN) return ptNaN;
    if (obj == module->Infinity) return ptInfinity;
    if (obj == module->NegInfinity) return ptNegInfinity;
  }
  return ptUnknown;
}

const TDBTypeInfos* ModuleTypeInfos() {
  const TPythonModule* module = CurrentModule();
  return module ? &module->Meta()->GetDBTypeInfos() : nullptr;
}

// The value classification of Python_Utils and the type descriptions ask the module through
// these.
struct TKindHooksInstaller {
  // Runs when the library is loaded, before any import, so the hooks must cope with having no
  // module type and no current module.
  TKindHooksInstaller() {
    TPythonKindHooks hooks;
    hooks.TypeKind = &ModuleTypeKind;
    hooks.ObjectKind = &ModuleObjectKind;
    hooks.TypeInfos = &ModuleTypeInfos;
    SetPythonKindHooks(hooks);
    SetPythonModuleNameHook(&ModuleNameOf);
  }
} theKindHooks;

}  // namespace
