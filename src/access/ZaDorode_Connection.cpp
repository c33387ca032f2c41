/*
 * Implements the provider-independent part of a database connection and the small base of its
 * connector. A provider supplies the classes for commands, record sets and transactions; from them
 * the base makes its dialect, its internal transaction and the helper objects for its own SQL, on
 * first need. One command and one record set are cached under a lock: a getter hands ownership to
 * the caller, and the matching release call gives it back. Settings also travel as numbered
 * properties, spread over the connection and its option objects. Errors pass through a loop that
 * can reconnect, guarded by a flag against re-entry.
 */
#include "access/ZaDorode_Connection.h"

#include <atomic>
#include <mutex>

#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "rtl/SysUtils.h"

NY_CLASS_IMPL(EFailOver, Exception)
NY_CLASS_IMPL(TNyConnection, TObject)
NY_CLASS_IMPL(TNyConnector, TObject)

namespace {

constexpr const char* Unit = "ZaDorode";

// Atomic because they may be set and read on different threads without a lock. ReturnToPool
// asserts that the first is set, while the second is optional and is skipped when null.
std::atomic<TNyReturnToPoolHook> returnToPoolHook{nullptr};
std::atomic<TNyRegisterIOClientHook> registerIOClientHook{nullptr};

}  // namespace

void SetReturnToPoolHook(TNyReturnToPoolHook Hook) {
  returnToPoolHook.store(Hook);
}

void SetRegisterIOClientHook(TNyRegisterIOClientHook Hook) {
  registerIOClientHook.store(Hook);
}

// Asks the base command class, because a class operation has no connection whose GetCommandClass
// it could call. A provider with mapping rules of its own overrides this too.
const TNyMapRulesClass* TNyConnectionClass::GetMapRulesClass() const {
  return TNyCommand::StaticClass()->GetMapRulesClass();
}

// ---------------------------------------------------------------------------------------------
// Construction

TNyConnection::TNyConnection() = default;

TNyConnection::~TNyConnection() {
  FreeInternalObjects();
}

// The cached objects are moved out under the lock but destroyed after it, so their destructors
// never run while it is held. The record set goes first, then the command, then the transaction.
// All three members end up empty, so a second call does nothing.
void TNyConnection::FreeInternalObjects() {
  std::unique_ptr<TNyCommand> command;
  std::unique_ptr<TNyRecordSet> recordSet;
  {
    std::lock_guard<TCriticalSection> guard(cacheLock_);
    command = std::move(cachedCommand_);
    recordSet = std::move(cachedRecordSet_);
  }
  recordSet.reset();
  command.reset();
  internalTransaction_.reset();
}

std::unique_ptr<TSQLInfo> TNyConnection::CreateSQLInfo() {
  const TNyCommandClass* commandClass = GetCommandClass();
  return commandClass->GetSQLInfoClass()->Create(commandClass->GetParserClass());
}

std::unique_ptr<TNyMapRules> TNyConnection::CreateMapRules() {
  return NyCreateInstance<TNyMapRules>(Meta()->GetMapRulesClass());
}

// Made on first use without a lock and kept by the connection; callers must not free the result.
const TSQLInfo* TNyConnection::GetSQLInfo() {
  if (!sqlInfo_) sqlInfo_ = CreateSQLInfo();
  return sqlInfo_.get();
}

TNyMapRules* TNyConnection::GetMapRules() {
  if (!mapRules_) mapRules_ = CreateMapRules();
  return mapRules_.get();
}

TNyTransaction* TNyConnection::GetInternalTransaction() {
  if (!internalTransaction_) {
    std::unique_ptr<TNyTransaction> transaction =
        NyCreateInstance<TNyTransaction>(GetTransactionClass());
    // The transaction is stored only after it has been linked to this connection. If linking
    // throws, the member stays empty and the next call starts afresh.
    transaction->AddConnection(this);
    internalTransaction_ = std::move(transaction);
  }
  return internalTransaction_.get();
}

// ---------------------------------------------------------------------------------------------
// Abstract and refusing operations

const TNyCommandClass* TNyConnection::GetCommandClass() {
  // CreateSQLInfo depends on this class, so GetSQLInfo fails as well until a provider overrides
  // it.
  AbstractError();
}

const TNyRecordSetClass* TNyConnection::GetRecordSetClass() {
  AbstractError();
}

const TClass* TNyConnection::GetTransactionClass() {
  AbstractError();
}

const TNyLoaderClass* TNyConnection::GetLoaderClass() {
  AbstractError();
}

const TNyMetaDataClass* TNyConnection::GetMetaDataClass() {
  AbstractError();
}

void TNyConnection::Disconnect() {
  AbstractError();
}

void TNyConnection::Ping() {
  AbstractError();
}

void TNyConnection::AssignConnect(TNyConnection* Source) {
  (void)Source;
  AbstractError();
}

bool TNyConnection::CheckIsValid() {
  AbstractError();
}

AnsiString TNyConnection::GetServerVersion() {
  AbstractError();
}

AnsiString TNyConnection::GetServerVersionFull() {
  AbstractError();
}

AnsiString TNyConnection::GetClientVersion() {
  AbstractError();
}

void TNyConnection::ProviderRequest(Word Code, Variant& Value) {
  (void)Code, (void)Value;
  throw Exception(SOperationNotSupported);
}

// ---------------------------------------------------------------------------------------------
// Connecting

void TNyConnection::Connect(std::string_view ConnectString) {
  (void)ConnectString;
  // The tick counts milliseconds since system start, so it suits measuring the connection's age
  // but not telling the time of day. Connected is left untouched here.
  ConnectTick = GetTickCount64();
  Valid = true;
}

void TNyConnection::SetConnected(bool Value) {
  if (Value)
    Connect({});
  else
    Disconnect();
}

// Copies settings, not state: the pool, the owner reference, the validity and the cached objects
// stay as they are. The isolation level, default sort type, CursorFlag, Flag5 and Flag19 are not
// carried over either.
void TNyConnection::Assign(TNyConnection* Source) {
  NY_ASSERT(Source, Unit);
  Server = Source->Server;
  Username = Source->Username;
  Password = Source->Password;
  EnableBCD = Source->EnableBCD;
  EnableFMTBCD = Source->EnableFMTBCD;
  Flag47 = Source->Flag47;
  TimeKind = Source->TimeKind;
  OnError = Source->OnError;
  IOHandler = Source->IOHandler;
  HttpOptions.Assign(&Source->HttpOptions);
  ProxyOptions.Assign(&Source->ProxyOptions);
  SSHOptions.Assign(&Source->SSHOptions);
  SSLOptions.Assign(&Source->SSLOptions);
}

void TNyConnection::ReturnToPool() {
  NY_ASSERT(Pool, Unit);
  const TNyReturnToPoolHook hook = returnToPoolHook.load();
  NY_ASSERT(hook, Unit);
  // Cut before the pool gets the connection, so that an idle connection no longer calls or refers
  // to its former user.
  OnError = nullptr;
  OwnerReference = nullptr;
  // Read now, because the connection may already be freed when the hook returns.
  TNyIOHandler* handler = IOHandler;
  // When the pool does not keep the connection it frees it: nothing here may touch it after.
  if (!hook(Pool, this)) return;
  if (handler) {
    if (const TNyRegisterIOClientHook registerClient = registerIOClientHook.load())
      registerClient(handler, this);
  }
}

AnsiString TNyConnection::GetOwnerName() const {
  return OwnerReference ? AnsiString(OwnerReference->ClassName()) : AnsiString();
}

// ---------------------------------------------------------------------------------------------
// Error handling

void TNyConnection::HandleError(Exception& E, bool& Fail) {
  // Without a handler, or when it asks for no reconnect, the loop ends after one pass and nothing
  // is changed. While InErrorHandling is set the body is skipped, so an error raised by the
  // reconnect itself does not start another one.
  Int32 retry = 0;
  while (!InErrorHandling) {
    // False on the first pass, so the handler must ask for a reconnect; true after a failed
    // attempt, so the handler must clear it to stop.
    bool reconnect = retry > 0;
    bool reexecute = false;
    TConnLostCause cause = clUnknown;
    if (OnError) {
      InErrorHandling = true;
      try {
        OnError(E, Fail, reconnect, reexecute, retry, cause);
      } catch (...) {
        // Without this reset every later error on the connection would be ignored.
        InErrorHandling = false;
        throw;
      }
      InErrorHandling = false;
    }

    if (reconnect) {
      Reconnected = false;
      InErrorHandling = true;
      // Only the first attempt closes the old link; later ones go straight to Connect.
      if (retry == 0) {
        // The provider may skip its goodbye to a peer that is gone while property 4 is set.
        Variant saved = false;
        try {
          GetProp(prConnectionLost, saved);
          SetProp(prConnectionLost, true);
          Disconnect();
        } catch (...) {
          // The connection is lost already: a failed goodbye changes nothing.
        }
        try {
          SetProp(prConnectionLost, saved);
        } catch (...) {
          // The flag of a lost connection: the next attempt sets it again.
        }
      }
      try {
        // Reconnected is set last, so an exception from OnReconnected also counts as a failed
        // attempt.
        Connect({});
        if (OnReconnected) OnReconnected();
        Reconnected = true;
      } catch (...) {
        // A failed attempt is counted; the loop tries again or gives up.
      }
      InErrorHandling = false;
      // Leaves by exception, with the handler's cause, when the handler wants the statement run
      // again. InErrorHandling must be cleared before this throw.
      if (reexecute && Reconnected) throw EFailOver(cause);
      ++retry;
    }

    // With MaxReconnectAttempts at 3, the third failure raises retry to 3 and ends the loop. The
    // test follows the attempt, so a limit of 0 still allows one.
    const bool givingUp = reconnect && !Reconnected && retry >= MaxReconnectAttempts;
    // Reports the loss only after at least one failed attempt, whether the limit was reached or
    // the handler stopped asking.
    if ((!reconnect || givingUp) && retry > 0 && !Reconnected && OnConnectionLost) {
      InErrorHandling = true;
      // Connected reads true while the callback runs and false afterwards, even if the callback
      // throws.
      Connected = true;
      try {
        OnConnectionLost();
      } catch (...) {
        // The handler's failure must not hide the lost connection, which is raised next.
      }
      InErrorHandling = false;
      Connected = false;
    }
    if (!reconnect || Reconnected || givingUp) break;
  }
}

// ---------------------------------------------------------------------------------------------
// Internal command and record set

void TNyConnection::InitInternalRecordSet(TNyRecordSet* RecordSet) {
  // Applied only when a record set is created; one taken from the cache keeps the settings its
  // last user left.
  RecordSet->SetProp(prFlatBuffers, false);
  RecordSet->SetProp(prLongStrings, true);
  RecordSet->SetProp(prFetchAll, true);
}

// The cache slot is empty while the command is out, so a nested call gets a second command instead
// of sharing the first.
std::unique_ptr<TNyCommand> TNyConnection::GetInternalCommand() {
  std::unique_ptr<TNyCommand> refused;  // freed after the lock is left
  std::lock_guard<TCriticalSection> guard(cacheLock_);
  if (cachedCommand_) {
    if (CanReuseInternalCommand(cachedCommand_.get())) return std::move(cachedCommand_);
    refused = std::move(cachedCommand_);
  }
  std::unique_ptr<TNyCommand> command = NyCreateInstance<TNyCommand>(GetInternalCommandClass());
  command->SetConnection(this);
  command->OwnerReference = OwnerReference;
  InitInternalCommand(command.get());
  return command;
}

void TNyConnection::ReleaseInternalCommand(std::unique_ptr<TNyCommand>& Command) {
  if (!Command) return;
  // Declared before the guard, so a command that finds the slot taken is destroyed after the lock
  // is left. The caller's pointer is empty either way. The command is cached as it stands;
  // CanReuseInternalCommand judges it at the next request.
  std::unique_ptr<TNyCommand> surplus = std::move(Command);
  std::lock_guard<TCriticalSection> guard(cacheLock_);
  if (!cachedCommand_) cachedCommand_ = std::move(surplus);
}

std::unique_ptr<TNyRecordSet> TNyConnection::GetInternalRecordSet() {
  std::unique_ptr<TNyRecordSet> refused;
  std::lock_guard<TCriticalSection> guard(cacheLock_);
  if (cachedRecordSet_) {
    if (CanReuseInternalRecordSet(cachedRecordSet_.get())) return std::move(cachedRecordSet_);
    refused = std::move(cachedRecordSet_);
  }
  std::unique_ptr<TNyRecordSet> recordSet = NyCreateInstance<TNyRecordSet>(GetRecordSetClass());
  recordSet->SetConnection(this);
  InitInternalRecordSet(recordSet.get());
  return recordSet;
}

void TNyConnection::ReleaseInternalRecordSet(std::unique_ptr<TNyRecordSet>& RecordSet) {
  if (!RecordSet) return;
  std::unique_ptr<TNyRecordSet> surplus = std::move(RecordSet);
  // Closing comes before the lock, so provider work does not hold up other users of the cache, and
  // what is cached is already closed.
  surplus->Close();  // a failure frees the record set on the way out
  std::lock_guard<TCriticalSection> guard(cacheLock_);
  if (!cachedRecordSet_) cachedRecordSet_ = std::move(surplus);
}

void TNyConnection::ExecuteSQL(std::string_view SQL) {
  std::unique_ptr<TNyCommand> command = GetInternalCommand();
  try {
    command->SetSQL(SQL);
    command->Execute();
  } catch (...) {
    // A failed statement does not cost the command: it returns to the cache before the error goes
    // on.
    ReleaseInternalCommand(command);
    throw;
  }
  ReleaseInternalCommand(command);
}

// Returns null for an empty result, after giving the record set back. Otherwise the caller owns an
// open record set and should hand it to ReleaseInternalRecordSet. If SetSQL or Open throws, the
// record set is freed, not cached.
std::unique_ptr<TNyRecordSet> TNyConnection::OpenInternalRecordSet(std::string_view SQL) {
  std::unique_ptr<TNyRecordSet> recordSet = GetInternalRecordSet();
  recordSet->SetSQL(SQL);
  recordSet->Open();
  if (recordSet->GetRecordCount() == 0) {
    ReleaseInternalRecordSet(recordSet);
    return nullptr;
  }
  return recordSet;
}

// ---------------------------------------------------------------------------------------------
// Properties

void TNyConnection::RaiseInvalidProp(const char* Operation, Int32 Prop) {
  throw Exception(Format(SInternalErrorInvalidValue,
                         {AnsiString("TNyConnection.") + Operation, "Prop", IntToStr(Prop)}));
}

// The connection's own properties are matched first, then identifier ranges pass the rest to the
// option objects. This needs each group's identifiers to stay contiguous. An unknown identifier
// raises instead of returning false.
bool TNyConnection::SetProp(Int32 Prop, const Variant& Value) {
  switch (Prop) {
    case prUsername:
      SetUsername(VarToStr(Value));
      return true;
    case prPassword:
      SetPassword(VarToStr(Value));
      return true;
    case prServer:
      SetServer(VarToStr(Value));
      return true;
    // Accepted without effect. HandleError sets prConnectionLost in the same try block as
    // Disconnect, so raising here would skip the disconnect.
    case prConnectionLost:
    case prDatabase:
    case prReserved25:
      return true;
    case prFlag5:
      Flag5 = VarToBoolean(Value);
      return true;
    case prCursorFlag:
      CursorFlag = VarToBoolean(Value);
      return true;
    case prFlag19:
      Flag19 = VarToBoolean(Value);
      return true;
    case prIsolationLevel:
      // Only the low eight bits survive, with no range check: 257 would arrive as 1.
      SetIsolationLevel(static_cast<TNyIsolationLevel>(static_cast<Byte>(VarToInt32(Value))));
      return true;
    case prEnableBCD:
      EnableBCD = VarToBoolean(Value);
      return true;
    case prEnableFMTBCD:
      EnableFMTBCD = VarToBoolean(Value);
      return true;
    case prDefaultSortType:
      DefaultSortType = static_cast<Byte>(VarToInt32(Value));
      return true;
    case prFlag47:
      Flag47 = VarToBoolean(Value);
      return true;
    case prTimeKind:
      TimeKind = static_cast<TTimeKind>(static_cast<Byte>(VarToInt32(Value)));
      return true;
    default:
      break;
  }
  if (Prop >= prHttpEnabled && Prop <= prHttpTrustServerCertificate)
    return HttpOptions.SetProp(Prop, Value);
  if (Prop >= prProxyHostname && Prop <= prProxyUseSystemSettings)
    return ProxyOptions.SetProp(Prop, Value);
  if (Prop >= prSSLEnabled && Prop <= prSSLKeyPassword) return SSLOptions.SetProp(Prop, Value);
  if (Prop >= prSSHEnabled && Prop <= prSSHClientKeyPassword)
    return SSHOptions.SetProp(Prop, Value);
  RaiseInvalidProp("SetProp", Prop);
}

// Not a mirror of SetProp: the BCD switches, the default sort type, CursorFlag and Flag19 can be
// set but have no case here.
bool TNyConnection::GetProp(Int32 Prop, Variant& Value) {
  switch (Prop) {
    case prUsername:
      Value = Username;
      return true;
    case prPassword:
      Value = Password;
      return true;
    case prServer:
      Value = Server;
      return true;
    case prConnectionLost:
    case prReserved26:
    case prLastInsertId:
      // A neutral answer for providers that do not override these; read as an integer it gives 0.
      Value = false;
      return true;
    case prFlag5:
      Value = Flag5;
      return true;
    case prIsolationLevel:
      // Passed as a plain integer, the form SetProp converts back.
      Value = Int32(IsolationLevel);
      return true;
    case prFlag47:
      Value = Flag47;
      return true;
    case prTimeKind:
      Value = Int32(TimeKind);
      return true;
    default:
      break;
  }
  if (Prop >= prHttpEnabled && Prop <= prHttpTrustServerCertificate)
    return HttpOptions.GetProp(Prop, Value);
  if (Prop >= prProxyHostname && Prop <= prProxyUseSystemSettings)
    return ProxyOptions.GetProp(Prop, Value);
  if (Prop >= prSSLEnabled && Prop <= prSSLKeyPassword) return SSLOptions.GetProp(Prop, Value);
  if (Prop >= prSSHEnabled && Prop <= prSSHClientKeyPassword)
    return SSHOptions.GetProp(Prop, Value);
  RaiseInvalidProp("GetProp", Prop);
}

// ---------------------------------------------------------------------------------------------
// TNyConnector

std::unique_ptr<Exception> TNyConnector::CreateException(const Exception& E) {
  // Only the message is carried over, not the class of E or any further data; the caller owns the
  // result.
  return std::make_unique<Exception>(E.Message);
}

void TNyConnector::ReservedOperation1() {
  AbstractError();
}

void TNyConnector::ReservedOperation2() {
  AbstractError();
}

void TNyConnector::ReservedOperation3() {
  AbstractError();
}

void TNyConnector::ReservedOperation4() {
  AbstractError();
}

void TNyConnector::ReservedOperation5() {
  AbstractError();
}

// ---------------------------------------------------------------------------------------------

void ExtractFieldName(AnsiString& Name, std::string_view List, Int32& Pos) {
  // Pos is 1-based and moves past each name. For "ID; Name" the first call gives "ID" and leaves
  // Pos at 4, the second gives "Name" and leaves 9, beyond the length of 8. Callers should stop on
  // Pos, not on an empty name, since "A;;B" has an empty name in the middle. A ";" inside quotes
  // also separates.
  const Int64 length = static_cast<Int64>(List.size());
  if (Pos < 1) Pos = 1;
  if (Pos > length) {
    Name.clear();
    return;
  }
  // Wider than Pos, so stepping past the end of a very long list cannot overflow the counter.
  Int64 i = Pos;
  while (i <= length && List[static_cast<size_t>(i - 1)] != ';') ++i;
  Name = Trim(List.substr(static_cast<size_t>(Pos - 1), static_cast<size_t>(i - Pos)));
  if (i <= length) ++i;  // past the ";"
  Pos = static_cast<Int32>(i);
}
