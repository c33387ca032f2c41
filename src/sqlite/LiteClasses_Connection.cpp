/*
 * Opens, configures, shares and closes one SQLite database handle, and runs transactions on it as
 * SQL text. Connect loads the entry table, opens the file with its key in place, tests that the
 * schema can be read, and then applies the options and functions; a failure on the way closes the
 * handle. Settings arrive through SetProp, which stores them for the next connect, applies them to
 * the open handle, or disconnects first. Failing result codes go through Check and RaiseError,
 * where keys are masked before the error handler sees the text. The transaction class works
 * through the first connection in its list and sends its repeated savepoint texts through kept
 * statements.
 */
#include "sqlite/LiteClasses_Connection.h"
#include "sqlite/LiteClasses_RecordSet.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "core/NyFunctions_Locale.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteClasses_Command.h"
#include "sqlite/LiteClasses_KeyMask.h"
#include "sqlite/LiteClasses_Loader.h"
#include "sqlite/LiteClasses_MetaData.h"
#include "sqlite/LiteClasses_Types.h"
#include "sqlite/LiteCollation.h"
#include "sqlite/LiteConnectionString.h"
#include "sqlite/LiteError.h"
#include "sqlite/LiteFunction.h"
#include "sqlite/LiteParser.h"
#include "sqlite/LiteStatic.h"

NY_CLASS_IMPL(TSQLiteConnection, TNyConnection)
NY_CLASS_IMPL(TSQLiteTransaction, TNyTransaction)

namespace {

// Connect sets this on a Direct handle. sqlite3_limit cuts a value above the engine's compiled-in
// maximum down to that maximum, so a larger number here may have no effect.
constexpr Int32 ExpressionDepthLimit = 1000;

// The ordinal of an enumeration property value; one outside the type raises.
template <class E>
E EnumOf(const Variant& value, std::size_t count) {
  const Int32 ordinal = VarToInt32(value);
  // The sign is tested before the cast: -1 as a size_t would be a huge number. With a count of 4,
  // the ordinals 0 to 3 pass, and 4 and -1 raise.
  if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= count)
    throw Exception(SCantConvertToEnum);
  return static_cast<E>(ordinal);
}

// Empties a key held for one call when the call ends, however it ends.
class TTransientKey {
 public:
  // The slot is a member of the connection, not a local, so that MaskSecrets can find the key in
  // an error raised during the call. The slot must outlive this object.
  TTransientKey(AnsiString& slot, std::string_view key) : slot_(slot) { slot_ = AnsiString(key); }
  ~TTransientKey() {
    // The characters are overwritten before the length goes to zero, because clear() alone need
    // not touch the bytes in the buffer.
    std::fill(slot_.begin(), slot_.end(), '\0');
    slot_.clear();
  }
  // A copy would empty the same slot a second time, and the first of the two to die would do it
  // while the key is still needed.
  TTransientKey(const TTransientKey&) = delete;
  TTransientKey& operator=(const TTransientKey&) = delete;

 private:
  AnsiString& slot_;
};

}  // namespace

// The answer is taken from the command class, so connection and command cannot name different
// mapping rules.
const TNyMapRulesClass* TSQLiteConnectionClass::GetMapRulesClass() const {
  return TSQLiteCommand::StaticClass()->GetMapRulesClass();
}

// ---------------------------------------------------------------------------------------------
// Construction

TSQLiteConnection::TSQLiteConnection() : API(std::make_unique<TSQLite3API>()) {}

TSQLiteConnection::~TSQLiteConnection() {
  try {
    Disconnect();
  } catch (...) {
    // A destructor cannot report a failed close; the handle is forgotten either way.
  }
  // The parked command and the internal transaction refer to this connection and its table.
  FreeInternalObjects();
  // The managers and the types were made with a pointer to this connection, so they go while it
  // still has its entry table; API is released last.
  collationManager_.reset();
  functionManager_.reset();
  types_.reset();
  API.reset();
}

const TNyCommandClass* TSQLiteConnection::GetCommandClass() {
  return TSQLiteCommand::StaticClass();
}

const TNyRecordSetClass* TSQLiteConnection::GetRecordSetClass() {
  return TSQLiteRecordSet::StaticClass();
}

const TClass* TSQLiteConnection::GetTransactionClass() {
  return TSQLiteTransaction::StaticClass();
}

const TNyLoaderClass* TSQLiteConnection::GetLoaderClass() {
  return TSQLiteLoader::StaticClass();
}

const TNyMetaDataClass* TSQLiteConnection::GetMetaDataClass() {
  return TSQLiteMetaData::StaticClass();
}

const TSQLiteTypesClass* TSQLiteConnection::GetTypesClass() const {
  return TSQLiteTypes::StaticClass();
}

TSQLiteTypes* TSQLiteConnection::GetTypes() {
  // Made on demand rather than in the constructor: GetTypesClass is virtual, and a call from the
  // constructor would not reach a derived class's override.
  if (!types_) types_ = GetTypesClass()->Create(this);
  return types_.get();
}

const TSQLiteFunctionManagerClass* TSQLiteConnection::GetFunctionManagerClass() const {
  return TSQLiteFunctionManager::StaticClass();
}

TSQLiteCollationManager* TSQLiteConnection::GetCollationManager() {
  if (!collationManager_) collationManager_ = std::make_unique<TSQLiteCollationManager>(this);
  return collationManager_.get();
}

TSQLiteFunctionManager* TSQLiteConnection::GetFunctionManager() {
  if (!functionManager_) functionManager_ = GetFunctionManagerClass()->Create(this);
  return functionManager_.get();
}

// ---------------------------------------------------------------------------------------------
// Connecting

void TSQLiteConnection::RunEncryptionPragma() {
  // Tells the engine the algorithm by name. Both callers run it before sqlite3_key, since the key
  // is then taken for that algorithm.
  ExecuteSQL("PRAGMA encryption=" + AlgorithmToName(EncryptionAlgorithm));
}

void TSQLiteConnection::Connect(std::string_view ConnectString) {
  if (Connected) return;
  if (Direct && EncryptionAlgorithm == leDefault && !EncryptionKey.empty())
    throw Exception(SEncryptionKeyMustBeEmpty);
  // A table that is already loaded is used again; Disconnect leaves it loaded. Direct and
  // ClientLibrary are copied in first because Load works from them.
  if (!API->Loaded) {
    API->Direct = Direct;
    API->ClientLibrary = ClientLibrary;
    API->Load();
  }
  // With no handle set, a failure before the open leaves the catch block below nothing to close.
  API->Handle = nullptr;
  try {
    // A NUL would make the engine open another file than the one named.
    if (Database.find('\0') != AnsiString::npos)
      RaiseError(SQLITE_CANTOPEN, TCustomSQLite3API::ResultCodeText(SQLITE_CANTOPEN));
    // The engine would answer only "bad parameter or other API misuse".
    if (ConnectMode == cmReadOnly && ForceCreateDatabase)
      RaiseError(SQLITE_MISUSE, SReadOnlyCannotCreate);
    // CREATE joins only READWRITE, as the check above has refused it with read-only. A read-write
    // connect without creation or shared cache gives READWRITE, PRIVATECACHE and URI: 0x2 +
    // 0x40000 + 0x40 = 0x40042. Without CREATE a missing file is an error, not a new database.
    int flags = ConnectMode == cmReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (ForceCreateDatabase) flags |= SQLITE_OPEN_CREATE;
    flags |= EnableSharedCache ? SQLITE_OPEN_SHAREDCACHE : SQLITE_OPEN_PRIVATECACHE;
    // Lets Database be a "file:" URI with parameters; a plain path is still taken as a path.
    flags |= SQLITE_OPEN_URI;
    sqlite3* handle = nullptr;
    // Holds a copy of the scope's refusal text, because the error is raised only after the scope
    // has ended.
    AnsiString refusal;
    int rc;
    {
      // The engine reads the file's header as it opens it: the key is there before. The
      // EncryptionKey property wins over a key among the URI's parameters, which is applied
      // with the connection's algorithm.
      TCodecOpenScope scope(Direct ? EncryptionAlgorithm : leDefault, EncryptionKey,
                            Direct && !EncryptionKey.empty());
      // An algorithm named with an empty key (a key read from an unset variable, say) must not
      // create a plain file; an existing file opens as it is. The constructor's first value
      // names nothing.
      const bool named = algorithmNamed_ ||
                         (EncryptionAlgorithm != leDefault && EncryptionAlgorithm != leTripleDES);
      // With an empty key, leTripleDES set through SetProp makes algorithmNamed_ true and a new
      // plain file is refused. The same value left from the constructor does not count as named,
      // so a plain database can be created.
      if (Direct && named && EncryptionAlgorithm != leDefault && EncryptionKey.empty())
        scope.RefusePlainCreate();
      rc = API->sqlite3_open_v2(Database.c_str(), &handle, flags, nullptr);
      if (scope.Refusal()) refusal = scope.Refusal();
    }
    // Stored before the result is looked at: sqlite3_open_v2 usually gives a handle even when it
    // fails. Check reads the message from it, and the catch block has to close it.
    API->Handle = handle;
    // The codec's own reason goes ahead of the engine's more general text, but only when the open
    // really failed.
    if (rc != SQLITE_OK && !refusal.empty()) RaiseError(SQLITE_ERROR, refusal);
    Check(rc);

    if (Direct) SetLimit(SQLITE_LIMIT_EXPR_DEPTH, ExpressionDepthLimit);
    if (!EncryptionKey.empty()) {
      // In Direct mode the file took the algorithm and the key as it opened; the key given
      // again is the one in force. One that did not (a file a shared cache opened before, or a
      // database without a file) takes the algorithm first.
      if (!Direct || LiteCodecSchemaAlgorithm(API->Handle, "main") == leDefault)
        RunEncryptionPragma();
      Check(API->sqlite3_key(API->Handle, EncryptionKey.data(),
                             static_cast<int>(EncryptionKey.size())));
    }
    // Error codes carry their detail from here on: a shared-cache lock arrives as 262 (6 + 256),
    // not as plain 6. That is why the test below names SQLITE_LOCKED_SHAREDCACHE beside
    // SQLITE_LOCKED.
    Check(API->sqlite3_extended_result_codes(API->Handle, 1));
    // Reads the schema: a wrong key fails here. A database another connection holds locked
    // does not keep this one from connecting.
    try {
      ExecuteSQL("select * from sqlite_master limit 0");
    } catch (const ESQLiteError& e) {
      if (e.ErrorCode != SQLITE_BUSY && e.ErrorCode != SQLITE_LOCKED &&
          e.ErrorCode != SQLITE_LOCKED_SHAREDCACHE)
        throw;
    }

    // Set before the option steps run; when one of them fails, the catch block clears it again.
    Connected = true;
    CharLength = GetCharLength();
    // A new handle of the linked engine has normal locking and reads committed data only: the
    // two statements would set what it has. A shared cache's pager may have been set otherwise
    // by another connection, and a client library may be built with other defaults.
    const bool engineDefaults = Direct && !EnableSharedCache;
    if (!engineDefaults || LockingMode != lmNormal) ApplyLockingMode();
    // Not skipped for the linked engine, because the settings differ from what SQLite normally
    // starts with: there synchronous is FULL and foreign keys are off, while the fields here start
    // as smNormal and true.
    ApplySynchronous();
    ApplyJournalMode();
    ApplyBusyTimeout();
    if (!engineDefaults || ReadUncommitted) ApplyReadUncommitted();
    ApplyForeignKeys();
    if (UseUniNoCase) ApplyUniNoCase(true);
    if (EnableLoadExtension) ApplyLoadExtension();

    // Needed even though Disconnect resets it: AssignConnect from a source without a handle leaves
    // this false and the connection not connected, and Disconnect then returns before its reset.
    OwnsHandle = true;
    // Must come before RegisterUserFunctions: this puts the built-in functions into the manager,
    // and the next call registers the manager's contents with the engine.
    RegisterBuiltInFunctions();
    RegisterUserFunctions();
    // A connection its pool will take back is a fresh one of its settings now.
    if (Pool) NoteReuseBase();
    // The base's part comes last, so it is not reached when the open or an option step fails.
    TNyConnection::Connect(ConnectString);
  } catch (const EFailOver&) {
    // The error handler reconnected and the operation starts again.
    return;
  } catch (...) {
    // The close goes through the entry table, so the table is unloaded after it. The next Connect
    // then loads it again with the Direct and ClientLibrary of that time. The result of the close
    // is dropped in favour of the error being rethrown.
    if (API->Handle) {
      API->sqlite3_close(API->Handle);
      API->Handle = nullptr;
      API->Unload();
    }
    Connected = false;
    throw;
  }
}

void TSQLiteConnection::Disconnect() {
  if (!Connected) return;
  // Cleared first: a nested call returns at once, and ReturnCachedStatement keeps no statement
  // that comes back while the handle is closing.
  Connected = false;
  // What was noted for a reuse describes the handle that is about to go.
  reuse_ = {};
  // The engine ends an open transaction with the handle; a shared handle is no longer ours.
  GetInternalTransaction()->ResetTransaction();
  Int32 rc = SQLITE_OK;
  Int32 code = 0;
  AnsiString message;
  // A kept statement would keep the handle from closing.
  ClearStatementCache();
  if (OwnsHandle && API->Handle) {
    rc = API->sqlite3_close(API->Handle);
    // Read while the handle is still set, since the message comes from it. A close refused with
    // SQLITE_BUSY leaves the handle valid for this.
    if (rc != SQLITE_OK) GetErrorInfo(rc, code, message);
  }
  API->Handle = nullptr;
  OwnsHandle = true;
  // Raised last, so that a caller who catches the error finds a connection that is fully
  // disconnected and can connect again.
  if (rc != SQLITE_OK) RaiseError(code, message);
}

bool TSQLiteConnection::TakeCachedStatement(std::string_view Text, TCachedStatement& Entry) {
  for (auto it = statementCache_.begin(); it != statementCache_.end(); ++it) {
    // Texts are compared byte for byte: "SELECT 1" and "select 1" are two entries.
    if (std::string_view(it->Text) != Text) continue;
    // The statement is moved out before its entry is erased, so the erase finalizes nothing. The
    // loop is left right after, as the erase makes the iterator invalid.
    Entry = std::move(*it);
    statementCache_.erase(it);
    // Outdated by a change of the temporary schema: its columns may be another shape.
    if (::sqlite3_expired(Entry.Statement.Get())) {
      Entry.Statement.Reset();
      // The search can stop here: ReturnCachedStatement keeps no text twice, so no other entry can
      // match. The caller prepares the text anew.
      return false;
    }
    return true;
  }
  return false;
}

void TSQLiteConnection::ReturnCachedStatement(std::string_view Text, TLiteStatement Statement,
                                              bool ChangesRows, UInt64 Serial) {
  // Statement came by value, so this call owns it: each early return finalizes it, and the caller
  // must not use it afterwards.
  if (!Statement) return;
  // Not kept: the handle finalizes it.
  const bool keep =
      Direct && Connected && API->Handle && ::sqlite3_db_handle(Statement.Get()) == API->Handle &&
      std::none_of(statementCache_.begin(), statementCache_.end(),
                   [&](const TCachedStatement& e) { return std::string_view(e.Text) == Text; });
  if (!keep) return;
  ::sqlite3_reset(Statement.Get());
  ::sqlite3_clear_bindings(Statement.Get());
  TCachedStatement entry;
  entry.Text = AnsiString(Text);
  entry.Statement = std::move(Statement);
  entry.ChangesRows = ChangesRows;
  entry.Serial = Serial;
  statementCache_.insert(statementCache_.begin(), std::move(entry));
  // A statement leaves the cache when taken and comes back at the front, so the last entry is the
  // one unused for longest. With 16 kept, one more makes 17 and the last is finalized.
  if (statementCache_.size() > StatementCacheLimit) statementCache_.pop_back();
}

void TSQLiteConnection::ClearStatementCache() {
  // The entries' handles finalize their statements.
  std::vector<TCachedStatement> entries = std::move(statementCache_);
  // The member is empty before the local vector finalizes the statements at the end of the scope.
  statementCache_.clear();
}

void TSQLiteConnection::Ping() {
  ExecuteSQL("SELECT 1");
}

void TSQLiteConnection::Assign(TNyConnection* Source) {
  // A null Source also gives null here and raises EInvalidCast, unlike in AssignConnect, where
  // null only disconnects.
  auto* source = dynamic_cast<TSQLiteConnection*>(Source);
  if (!source) throw EInvalidCast(SInvalidCast);
  // Must come before Disconnect, or assigning a connection to itself would close its own database.
  if (source == this) return;
  // The entries and the handle are replaced below: an open database would be lost.
  Disconnect();
  TNyConnection::Assign(Source);
  Database = source->Database;
  ClientLibrary = source->ClientLibrary;
  RawAnsiText = source->RawAnsiText;
  BusyTimeout = source->BusyTimeout;
  UseUniNoCase = source->UseUniNoCase;
  EncryptionKey = source->EncryptionKey;
  EnableSharedCache = source->EnableSharedCache;
  EnableLoadExtension = source->EnableLoadExtension;
  ReadUncommitted = source->ReadUncommitted;
  UseUnicode = source->UseUnicode;
  ForeignKeys = source->ForeignKeys;
  LockingMode = source->LockingMode;
  Synchronous = source->Synchronous;
  JournalMode = source->JournalMode;
  API->Unload();
  API->Assign(*source->API);
  // The entry table's Assign brings the source's handle along. Only settings are wanted here, and
  // keeping the handle would have two connections close it.
  API->Handle = nullptr;
}

void TSQLiteConnection::AssignConnect(TNyConnection* Source) {
  if (Source == this) return;
  // Runs before Source is examined: null, or a connection of another class, still ends the current
  // session.
  Disconnect();
  if (!Source) return;
  auto* source = dynamic_cast<TSQLiteConnection*>(Source);
  if (!source) throw EInvalidCast(SInvalidCast);
  Assign(source);
  // Repeats the copy made in Assign, this time to keep the handle that Assign dropped.
  API->Assign(*source->API);
  GetInternalTransaction()->AssignConnect(source->GetInternalTransaction());
  Connected = API->Handle != nullptr;
  CharLength = GetCharLength();
  // Disconnect will now leave the handle open. Source closes it when it disconnects, so it has to
  // stay connected for as long as this connection uses the handle.
  OwnsHandle = false;
}

AnsiString TSQLiteConnection::GetClientVersion() {
  // Needs no open database. The table stays loaded, so a Connect that follows uses it as it is.
  if (!API->Loaded) {
    API->Direct = Direct;
    API->ClientLibrary = ClientLibrary;
    API->Load();
  }
  const char* version = API->sqlite3_libversion();
  return version ? AnsiString(version) : AnsiString();
}

AnsiString TSQLiteConnection::GetServerVersionFull() {
  AnsiString version = GetServerVersion();
  if (Direct) version += SDirectAccessSuffix;
  return version;
}

// ---------------------------------------------------------------------------------------------
// Option steps

AnsiString TSQLiteConnection::LockingModeSQL() const {
  return LockingMode == lmExclusive ? "PRAGMA locking_mode = EXCLUSIVE"
                                    : "PRAGMA locking_mode = NORMAL";
}

AnsiString TSQLiteConnection::SynchronousSQL() const {
  static constexpr const char* texts[] = {"OFF", "NORMAL", "FULL", "EXTRA"};
  // The setting's ordinal is the index, so the texts must stay in the order of TSynchronous.
  return AnsiString("PRAGMA synchronous = ") + texts[Synchronous];
}

AnsiString TSQLiteConnection::JournalModeSQL() const {
  static constexpr const char* texts[] = {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF"};
  // Tested before the lookup, since the table has no text for jmDefault. The other values index it
  // by ordinal and must keep its order.
  if (JournalMode == jmDefault) return {};
  return AnsiString("PRAGMA journal_mode = ") + texts[JournalMode];
}

AnsiString TSQLiteConnection::ReadUncommittedSQL() const {
  return ReadUncommitted ? "PRAGMA read_uncommitted = true" : "PRAGMA read_uncommitted = false";
}

AnsiString TSQLiteConnection::ForeignKeysSQL() const {
  return ForeignKeys ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF";
}

void TSQLiteConnection::ApplyLockingMode() {
  ExecuteSQL(LockingModeSQL());
}

void TSQLiteConnection::ApplySynchronous() {
  ExecuteSQL(SynchronousSQL());
}

void TSQLiteConnection::ApplyJournalMode() {
  const AnsiString sql = JournalModeSQL();
  // Going back to jmDefault while connected therefore runs nothing: the journal mode set before
  // stays in force.
  if (!sql.empty()) ExecuteSQL(sql);
}

void TSQLiteConnection::ApplyBusyTimeout() {
  // With BusyTimeout 5 the engine waits up to 5 ms for a lock, not 5 seconds. Zero or less removes
  // its busy handler.
  Check(API->sqlite3_busy_timeout(API->Handle, BusyTimeout));
}

void TSQLiteConnection::ApplyReadUncommitted() {
  ExecuteSQL(ReadUncommittedSQL());
}

void TSQLiteConnection::ApplyForeignKeys() {
  ExecuteSQL(ForeignKeysSQL());
}

void TSQLiteConnection::ApplyLoadExtension() {
  // The switch covers the C call and the SQL function load_extension() alike.
  Check(API->sqlite3_enable_load_extension(API->Handle, EnableLoadExtension ? 1 : 0));
}

void TSQLiteConnection::ApplyUniNoCase(bool Register) {
  if (Register)
    GetCollationManager()->RegisterDefaultCollations();
  else
    GetCollationManager()->UnRegisterDefaultCollations();
}

void TSQLiteConnection::RegisterUserFunctions() {
  // Functions belong to a handle, so those the manager gathered in earlier sessions have to be
  // registered again on each new one.
  GetFunctionManager()->RegisterAllFunctions();
}

// ---------------------------------------------------------------------------------------------
// Errors

void TSQLiteConnection::GetErrorInfo(Int32 Code, Int32& ErrorCode, AnsiString& ErrorMessage) const {
  if (API->Handle) {
    const Int32 extended = API->GetErrorCode();
    // Zero means the handle recorded no error for the failing call; the code the caller got back
    // is then all there is to report.
    if (extended != 0) {
      ErrorCode = extended;
      ErrorMessage = API->GetErrorMessage();
      return;
    }
  }
  ErrorCode = Code;
  ErrorMessage = TCustomSQLite3API::ResultCodeText(Code);
}

void TSQLiteConnection::Check(Int32 Code, std::string_view SQL) {
  if (Code == SQLITE_OK) return;
  Int32 code = 0;
  AnsiString message;
  // The handle remembers only its latest error, so Check must directly follow the failing call;
  // another engine call in between could replace the code and the message.
  GetErrorInfo(Code, code, message);
  RaiseError(code, message, SQL);
}

AnsiString TSQLiteConnection::MaskSecrets(std::string_view Message, std::string_view SQL) const {
  // The keys come from four places: the property, the new key during ChangeKey, the parameters in
  // Database, and the statement text. A new way to pass a key has to be added here.
  std::vector<AnsiString> secrets{EncryptionKey, transientKey_};
  CollectKeyValues(Database, secrets);
  CollectKeyValues(SQL, secrets);
  return MaskKeyText(Message, secrets);
}

void TSQLiteConnection::RaiseError(Int32 Code, std::string_view Message, std::string_view SQL) {
  ESQLiteError error(Code, MaskSecrets(Message, SQL));
  bool fail = true;
  // The handler may clear fail, which turns the error into an EAbort, or may throw an exception
  // itself, such as the EFailOver that Connect catches. No path returns to the caller.
  HandleError(error, fail);
  if (fail) throw error;
  throw EAbort(SOperationAborted);
}

// ---------------------------------------------------------------------------------------------
// Engine calls

void TSQLiteConnection::Interrupt() {
  if (Connected && API->Handle) API->sqlite3_interrupt(API->Handle);
}

void TSQLiteConnection::SetLimit(Int32 Id, Int32 Value) {
  // A negative Value leaves the limit as it is. The previous limit, which sqlite3_limit returns,
  // is dropped.
  API->sqlite3_limit(API->Handle, Id, Value);
}

Int32 TSQLiteConnection::IsDatabaseReadOnly(std::string_view Schema) {
  // Copied because the engine needs a zero-terminated name, which a string_view does not promise.
  const AnsiString schema = Schema.empty() ? AnsiString("main") : AnsiString(Schema);
  return API->sqlite3_db_readonly(API->Handle, schema.c_str());
}

void TSQLiteConnection::ReleaseMemory() {
  Check(API->sqlite3_db_release_memory(API->Handle));
}

void TSQLiteConnection::ChangeKey(std::string_view NewKey) {
  if (Direct && EncryptionAlgorithm == leDefault) throw Exception(SEncryptionAlgorithmNotSpecified);
  // Lets MaskSecrets hide the new key as well, should a step below fail; it is emptied again on
  // return or exception.
  TTransientKey held(transientKey_, NewKey);
  // The pages are written again under the new key: nothing kept from before is to run on them.
  ClearStatementCache();
  // A schema with a codec keeps its algorithm (the encryption pragma refuses a keyed one); a
  // plain one takes it first.
  if (!Direct || LiteCodecSchemaAlgorithm(API->Handle, "main") == leDefault) RunEncryptionPragma();
  Check(
      API->sqlite3_key(API->Handle, EncryptionKey.data(), static_cast<int>(EncryptionKey.size())));
  // Comes after sqlite3_key, as the engine has to read the pages with the old key to write them
  // with the new one. The caller then has to set EncryptionKey itself, or the next Connect will
  // offer the old key.
  Check(API->sqlite3_rekey(API->Handle, NewKey.data(), static_cast<int>(NewKey.size())));
}

AnsiString TSQLiteConnection::NormalizeName(std::string_view Name) {
  const TSQLInfo* info = GetSQLInfo();
  // Quotes are taken off first so that the result depends on the name alone: a quoted plain name
  // comes back bare if the dialect needs no quotes for it.
  AnsiString name = info->IsQuoted(Name) ? info->UnQuote(Name) : AnsiString(Name);
  if (info->QuotesNeeded(name)) name = info->Quote(name);
  // The IsQuoted test keeps a name from being quoted twice. The lookup uses upper case, so order
  // is found as ORDER and comes back quoted. A name a.b is quoted as a whole and stays one name
  // instead of schema and table.
  if (!info->IsQuoted(name) &&
      (LiteKeywordLexems()->FindLexem(UpperCase(name)) >= 0 || name.find('.') != AnsiString::npos))
    name = info->Quote(name);
  return name;
}

// ---------------------------------------------------------------------------------------------
// Text conversion (the process's 8-bit code page is UTF-8)

AnsiString TSQLiteConnection::EncodeString(std::string_view Text) const {
  // Raw 8-bit text goes to the engine byte for byte. In the ASCII test below, the cast to unsigned
  // char matters: where char is signed, the byte 0xC3 would be -61 and pass as less than 0x80.
  if (!IsUtf8Text()) return AnsiString(Text);
  // ASCII comes back from the round trip as it is.
  if (std::all_of(Text.begin(), Text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return AnsiString(Text);
  return WideToUtf8Str(Utf8ToWideStr(Text));
}

AnsiString TSQLiteConnection::EncodeWideString(std::u16string_view Text) const {
  return WideToUtf8Str(Text);
}

AnsiString TSQLiteConnection::DecodeString(const char* Text) const {
  // The engine gives a null pointer for an SQL NULL, and it becomes an empty string here. A caller
  // that has to tell the two apart must check before the call.
  return Text ? AnsiString(Text) : AnsiString();
}

WideString TSQLiteConnection::DecodeWideString(const char* Text, bool Utf8) const {
  (void)Utf8;  // both forms are UTF-8 here
  return Text ? Utf8ToWideStr(Text) : WideString();
}

// ---------------------------------------------------------------------------------------------
// Properties

bool TSQLiteConnection::SetProp(Int32 Prop, const Variant& Value) {
  // Cases with an Apply step store the value first and then set it on the open handle, so a
  // refused setting raises but stays stored. Cases that only store either act at the next connect
  // or are read when needed.
  switch (Prop) {
    case prDatabase:
      Database = VarToStr(Value);
      return true;
    case prUseUnicode:
      // IsUtf8Text follows the new value at once, but CharLength keeps its old one until the next
      // connect.
      UseUnicode = VarToBoolean(Value);
      return true;
    case prClientLibrary:
      ClientLibrary = VarToStr(Value);
      return true;
    case prEncryptionKey:
      EncryptionKey = VarToStr(Value);
      return true;
    case prRawAnsiText: {
      const bool value = VarToBoolean(Value);
      // Compared first, so that setting the same value again does not cost the caller an open
      // session.
      if (value != RawAnsiText) {
        Disconnect();
        RawAnsiText = value;
      }
      return true;
    }
    case prEnableSharedCache:
      EnableSharedCache = VarToBoolean(Value);
      return true;
    case prBusyTimeout:
      BusyTimeout = VarToInt32(Value);
      if (Connected) ApplyBusyTimeout();
      return true;
    case prReadUncommitted:
      ReadUncommitted = VarToBoolean(Value);
      if (Connected) ApplyReadUncommitted();
      return true;
    case prUseUniNoCase:
      UseUniNoCase = VarToBoolean(Value);
      if (Connected) ApplyUniNoCase(UseUniNoCase);
      return true;
    case prDateFormat:
      DateFormat = VarToStr(Value);
      return true;
    case prTimeFormat:
      TimeFormat = VarToStr(Value);
      return true;
    case prForeignKeys:
      ForeignKeys = VarToBoolean(Value);
      if (Connected) ApplyForeignKeys();
      return true;
    case prDirect: {
      const bool value = VarToBoolean(Value);
      if (value == Direct) return true;
      Disconnect();
      // API->Direct is the mode the table was loaded with. It is unloaded only after Disconnect,
      // which closes the handle through it; the next Connect then loads the table for the new
      // mode.
      if (value != API->Direct && API->Loaded) API->Unload();
      Direct = value;
      // Leaving Direct mode drops the algorithm, so the order of the properties counts: an
      // algorithm set before Direct is turned off is lost, one set afterwards stays.
      if (!value && EncryptionAlgorithm != leDefault)
        SetProp(prEncryptionAlgorithm, Int32(leDefault));
      return true;
    }
    case prForceCreateDatabase:
      ForceCreateDatabase = VarToBoolean(Value);
      return true;
    case prEncryptionAlgorithm:
      // EnumOf raises before the assignment, so a bad ordinal leaves the old value in place. The
      // other enumeration cases work the same way.
      EncryptionAlgorithm =
          EnumOf<TLiteEncryptionAlgorithm>(Value, std::size(TLiteEncryptionAlgorithmNames));
      algorithmNamed_ = EncryptionAlgorithm != leDefault;
      return true;
    case prEngineDateNumbers:
      EngineDateNumbers = VarToBoolean(Value);
      return true;
    case prEnableLoadExtension:
      EnableLoadExtension = VarToBoolean(Value);
      if (Connected) ApplyLoadExtension();
      return true;
    case prConnectMode: {
      const TConnectMode value = EnumOf<TConnectMode>(Value, std::size(TConnectModeNames));
      // The mode is part of the flags given at the open, so a change ends the session; the caller
      // has to connect again.
      if (value != ConnectMode) {
        Disconnect();
        ConnectMode = value;
      }
      return true;
    }
    case prLockingMode:
      LockingMode = EnumOf<TLockingMode>(Value, std::size(TLockingModeNames));
      if (Connected) ApplyLockingMode();
      return true;
    case prSynchronous:
      Synchronous = EnumOf<TSynchronous>(Value, std::size(TSynchronousNames));
      if (Connected) ApplySynchronous();
      return true;
    case prJournalMode:
      JournalMode = EnumOf<TJournalMode>(Value, std::size(TJournalModeNames));
      if (Connected) ApplyJournalMode();
      return true;
    case prIntegerAsLargeInt:
      IntegerAsLargeInt = VarToBoolean(Value);
      return true;
    case prRealAsDouble:
      RealAsDouble = VarToBoolean(Value);
      return true;
    default:
      return TNyConnection::SetProp(Prop, Value);
  }
}

bool TSQLiteConnection::GetProp(Int32 Prop, Variant& Value) {
  // Enumerations are returned as Int32 ordinals, the form EnumOf accepts, so a value read here can
  // be given back to SetProp.
  switch (Prop) {
    case prDatabase:
      Value = Database;
      return true;
    case prLastInsertId:
      Value = LastInsertId;
      return true;
    case prUseUnicode:
      Value = UseUnicode;
      return true;
    case prClientLibrary:
      Value = ClientLibrary;
      return true;
    case prEncryptionKey:
      Value = EncryptionKey;
      return true;
    case prRawAnsiText:
      Value = RawAnsiText;
      return true;
    case prEnableSharedCache:
      Value = EnableSharedCache;
      return true;
    case prBusyTimeout:
      Value = BusyTimeout;
      return true;
    case prReadUncommitted:
      Value = ReadUncommitted;
      return true;
    case prUseUniNoCase:
      Value = UseUniNoCase;
      return true;
    case prDateFormat:
      Value = DateFormat;
      return true;
    case prTimeFormat:
      Value = TimeFormat;
      return true;
    case prForeignKeys:
      Value = ForeignKeys;
      return true;
    case prDirect:
      Value = Direct;
      return true;
    case prForceCreateDatabase:
      Value = ForceCreateDatabase;
      return true;
    case prEncryptionAlgorithm:
      Value = Int32(EncryptionAlgorithm);
      return true;
    case prEngineDateNumbers:
      Value = EngineDateNumbers;
      return true;
    case prEnableLoadExtension:
      Value = EnableLoadExtension;
      return true;
    case prConnectMode:
      Value = Int32(ConnectMode);
      return true;
    case prLockingMode:
      Value = Int32(LockingMode);
      return true;
    case prSynchronous:
      Value = Int32(Synchronous);
      return true;
    case prJournalMode:
      Value = Int32(JournalMode);
      return true;
    case prIntegerAsLargeInt:
      Value = IntegerAsLargeInt;
      return true;
    case prRealAsDouble:
      Value = RealAsDouble;
      return true;
    default:
      return TNyConnection::GetProp(Prop, Value);
  }
}

// ---------------------------------------------------------------------------------------------
// TSQLiteTransaction

TSQLiteConnection* TSQLiteTransaction::GetConnection() const {
  // The cast also gives null when the first connection is of another class.
  return Connections.Count() > 0 ? dynamic_cast<TSQLiteConnection*>(Connections.GetItem(0))
                                 : nullptr;
}

bool TSQLiteTransaction::GetInTransaction() {
  TSQLiteConnection* connection = GetConnection();
  // The engine's autocommit flag is 1 outside a transaction and 0 inside one, hence the comparison
  // with 0. Without an open handle there is nothing to ask.
  if (connection && connection->GetConnected() && connection->Handle())
    return connection->GetAPI()->sqlite3_get_autocommit(connection->Handle()) == 0;
  return Active;
}

void TSQLiteTransaction::RefreshActive() {
  Active = GetInTransaction();
}

void TSQLiteTransaction::StartTransaction() {
  if (Connections.Count() == 0) throw Exception(SNoConnectionsInTransaction);
  TNyConnection* connection = Connections.GetItem(0);
  if (!connection || !connection->GetConnected())
    throw Exception(SConnectionInTransactionNotActive);
  switch (IsolationLevel) {
    case ilReadCommitted:
    case ilReadUnCommitted:
    case ilRepeatableRead:
      // Takes no lock yet: the engine gets one at the first read or write, so a busy database
      // shows up there and not here.
      connection->ExecuteSQL("BEGIN DEFERRED");
      break;
    case ilIsolated:
    case ilSnapshot:
      // Takes the write lock at once, so a competing writer makes this statement fail rather than
      // a later one.
      connection->ExecuteSQL("BEGIN IMMEDIATE");
      break;
    default:
      throw Exception(SUnsupportedIsolationLevel);
  }
  // Reached only when BEGIN succeeded; an exception from ExecuteSQL leaves both flags as they
  // were.
  Active = true;
  NativeTransaction = true;
}

void TSQLiteTransaction::Commit() {
  CheckActive();
  if (NativeTransaction) Connections.GetItem(0)->ExecuteSQL("COMMIT");
  // Cleared after the statement: a COMMIT that fails because the database is busy leaves the
  // transaction open, and the caller can try again.
  Active = false;
}

void TSQLiteTransaction::Rollback() {
  CheckActive();
  if (NativeTransaction) Connections.GetItem(0)->ExecuteSQL("ROLLBACK");
  Active = false;
}

void TSQLiteTransaction::Run(std::string_view Prefix, std::string_view Name) {
  CheckActive();
  TNyConnection* connection = Connections.GetItem(0);
  const AnsiString sql = AnsiString(Prefix) + connection->GetSQLInfo()->Quote(Name);
  // Every batch inside a transaction sets and releases a savepoint: those two texts run
  // prepared. A rollback to one may undo a schema change and goes the ordinary way.
  auto* lite = dynamic_cast<TSQLiteConnection*>(connection);
  // The prefix must match the literal in RollbackToSavepoint, trailing space included. When the
  // kept statement is not used, the text runs through ExecuteSQL below.
  if (lite && Prefix != "ROLLBACK TO SAVEPOINT " && RunKeptStatement(*lite, sql)) return;
  connection->ExecuteSQL(sql);
}

void TSQLiteTransaction::Savepoint(std::string_view Name) {
  Run("SAVEPOINT ", Name);
}

void TSQLiteTransaction::ReleaseSavepoint(std::string_view Name) {
  // Also ends the savepoints set after this one. The changes stay part of the enclosing
  // transaction and reach the file only when it commits.
  Run("RELEASE SAVEPOINT ", Name);
}

void TSQLiteTransaction::RollbackToSavepoint(std::string_view Name) {
  // Undoes what came after the savepoint but leaves the savepoint and the transaction open, so the
  // same name can be rolled back to again or released.
  Run("ROLLBACK TO SAVEPOINT ", Name);
}
