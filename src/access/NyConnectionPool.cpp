/*
 * Hands out reusable database connections: a manager looks for a pool whose parameters equal the
 * request, building one if there is none, and the pool gives a free connection or opens a new one,
 * waiting while its limit is reached. A connection comes back through ReturnToPoolHook to its
 * pool, which keeps it in a ring of free connections or closes it. Each manager runs a thread that
 * regularly thins the rings and deletes pools no longer used. The counts, the ring and FreeEvent
 * are shared between threads; where a pool needs both locks, FreeLock is taken before UsedLock.
 * CreatePoolManagerList must have run before a manager class is asked for a connection.
 */
#include "access/NyConnectionPool.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "core/NyFunctions_General.h"
#include "memdata/MemData_Data.h"
#include "rtl/SysUtils.h"
#include "typemap/NyDataTypeMap_Registry.h"

NY_CLASS_IMPL(TNyConnectionParameters, TPersistent)
NY_CLASS_IMPL(TNyConnectionPool, TObject)
NY_CLASS_IMPL(TNyLocalConnectionPool, TNyConnectionPool)
NY_CLASS_IMPL(TNyOverflowConnectionPool, TNyLocalConnectionPool)
NY_CLASS_IMPL(TValidateThread, TThread)
NY_CLASS_IMPL(TNyConnectionPoolManager, TObject)
NY_CLASS_IMPL(TNyOverflowConnectionPoolManager, TNyConnectionPoolManager)

namespace {

constexpr const char* Unit = "NyConnectionPool";

using TGuard = std::lock_guard<TCriticalSection>;

// Destroyed in reverse order: the manager list first, because freeing a manager may still
// detach pools into DetachedPools.
TCriticalSection PoolManagerListLock;  // PoolManagerList and every class's index
TCriticalSection DetachedPoolsLock;    // DetachedPools
// Pools freed by their manager while connections were out; each leaves when its last one is
// back.
TNyObjectList DetachedPools;
std::unique_ptr<TNyObjectList> PoolManagerList;  // of TNyConnectionPoolManager, owned

void AddDetachedPool(TNyConnectionPool* Pool) {
  TGuard guard(DetachedPoolsLock);
  DetachedPools.Add(Pool);
}

// The pool is held in a local declared outside the locked block, so its destructor, which may
// disconnect connections, runs after DetachedPoolsLock is released.
void FreeDetachedPool(TNyConnectionPool* Pool) {
  std::unique_ptr<TObject> doomed;
  {
    TGuard guard(DetachedPoolsLock);
    doomed.reset(DetachedPools.Extract(Pool));
  }
}

// The result says whether the pool kept the connection (true) or closed it (false); either way the
// caller has given it up.
bool ReturnToPoolHook(TNyConnectionPool* Pool, TNyConnection* Connection) {
  return Pool->ReturnConnection(Connection);
}

// Two absent option groups are equal; an absent one never equals a present one, even if that one
// holds only defaults.
template <class T>
bool SameOptions(const std::unique_ptr<T>& A, const std::unique_ptr<T>& B) {
  if (!A || !B) return !A && !B;
  return A->Equals(B.get());
}

template <class T>
void CreateLike(std::unique_ptr<T>& Dest, const std::unique_ptr<T>& Source) {
  if (Source && !Dest) Dest = std::make_unique<T>();
}

// A connection that cannot even answer is not reusable: the pool closes it.
bool StillReusable(TNyConnection* Connection, bool HandingOut) {
  // HandingOut is true when GetConnection is about to give the connection to a user, and false
  // when it comes back or is looked at by a validation pass.
  try {
    return Connection->IsReusable(HandingOut);
  } catch (...) {
    return false;
  }
}

// An exception counts as a failed reset, so PutConnection closes the connection and the user
// returning it sees no error.
bool ResetForReuse(TNyConnection* Connection) {
  try {
    return Connection->ResetForReuse();
  } catch (...) {
    return false;
  }
}

// Options and connection share the property ids, so each value travels as a Variant without this
// code knowing its type.
template <class T>
void PassOptions(TNyConnection* Connection, const T& Options, std::initializer_list<Int32> Ids) {
  for (Int32 id : Ids) {
    Variant value;
    Options.GetProp(id, value);
    Connection->SetProp(id, value);
  }
}

}  // namespace

// Runs in the constructor of each manager; a repeated call installs the same function again.
void NyConnectionPoolInit() {
  SetReturnToPoolHook(&ReturnToPoolHook);
}

// ---------------------------------------------------------------------------------------------
// TNyConnectionParameters

void TNyConnectionParameters::AssignTo(TPersistent* Dest) const {
  if (!Is<TNyConnectionParameters>(Dest)) {
    TPersistent::AssignTo(Dest);
    return;
  }
  auto* dest = static_cast<TNyConnectionParameters*>(Dest);
  dest->PoolId = PoolId;
  dest->ConnectionString = ConnectionString;
  dest->MinPoolSize = MinPoolSize;
  dest->MaxPoolSize = MaxPoolSize;
  dest->Username = Username;
  dest->Server = Server;
  dest->Password = Password;
  dest->ConnectionLifeTime = ConnectionLifeTime;
  dest->Validate = Validate;
  dest->IOHandler = IOHandler;
  // An option group the destination lacks is skipped, not created, which is why the pool
  // constructor calls CreateLike before Assign.
  if (dest->SSLOptions) dest->SSLOptions->Assign(SSLOptions.get());
  if (dest->HttpOptions) dest->HttpOptions->Assign(HttpOptions.get());
  if (dest->ProxyOptions) dest->ProxyOptions->Assign(ProxyOptions.get());
}

AnsiString TNyConnectionParameters::GetUserKey() const {
  return Format("Username=%s\rServer=%s\r", {Username, Server});
}

// With PoolId 1, sizes 0 and 100, no life time and Validate off, the text is
// "PoolId=1\rMinPoolSize=0\rMaxPoolSize=100\rConnectionLifeTime=0\rValidate=False\r", where \r is
// a carriage return that ends each part.
AnsiString TNyConnectionParameters::GetPoolKey() const {
  return Format("PoolId=%d\rMinPoolSize=%d\rMaxPoolSize=%d\rConnectionLifeTime=%d\rValidate=",
                {PoolId, MinPoolSize, MaxPoolSize, ConnectionLifeTime}) +
         BoolToStr(Validate, true) + "\r";
}

// Password, connection string, IOHandler and option groups are not in this text, so two requests
// with the same key can still differ; GetConnectionPool compares with Equals instead.
AnsiString TNyConnectionParameters::GetKey() const {
  return GetUserKey() + GetPoolKey();
}

// Decides whether two requests may share a pool. User name and server ignore case ("APP" matches
// "app"), while password and connection string must match exactly. A new setting that affects the
// connection belongs both here and in AssignTo; left out here, requests that differ in it would
// get each other's connections.
bool TNyConnectionParameters::Equals(const TNyConnectionParameters* Other) const {
  if (!Other) return false;
  return PoolId == Other->PoolId && MinPoolSize == Other->MinPoolSize &&
         MaxPoolSize == Other->MaxPoolSize && ConnectionLifeTime == Other->ConnectionLifeTime &&
         Validate == Other->Validate && ConnectionString == Other->ConnectionString &&
         Password == Other->Password && SameText(Username, Other->Username) &&
         SameText(Server, Other->Server) && IOHandler == Other->IOHandler &&
         SameOptions(SSLOptions, Other->SSLOptions) &&
         SameOptions(HttpOptions, Other->HttpOptions) &&
         SameOptions(ProxyOptions, Other->ProxyOptions);
}

// Routes a property to the option group that owns its id. The group must exist already (see
// CreateOptions), otherwise the assertion fails; an id of no group raises an exception.
bool TNyConnectionParameters::SetProp(Int32 Prop, const Variant& Value) {
  switch (Prop) {
    case prHttpEnabled:
    case prHttpUrl:
    case prHttpUsername:
    case prHttpPassword:
    case prHttpToken:
    case prHttpAuthenticationType:
    case prHttpTrustServerCertificate:
      NY_ASSERT(HttpOptions, Unit);
      return HttpOptions->SetProp(Prop, Value);
    case prProxyHostname:
    case prProxyPort:
    case prProxyUsername:
    case prProxyPassword:
    case prProxySocksVersion:
    case prProxyResolveDNS:
    case prProxyUseSystemSettings:
      NY_ASSERT(ProxyOptions, Unit);
      return ProxyOptions->SetProp(Prop, Value);
    case prSSLCA:
    case prSSLCert:
    case prSSLKey:
    case prSSLCipher:
    case prSSLKeyPassword:
      NY_ASSERT(SSLOptions, Unit);
      return SSLOptions->SetProp(Prop, Value);
    default:
      throw Exception(Format(SInternalErrorInvalidValue,
                             {"TNyConnectionParameters.SetProp", "Prop", IntToStr(Prop)}));
  }
}

// Replaces groups that exist already, so values set in them before this call are lost.
void TNyConnectionParameters::CreateOptions() {
  SSLOptions = std::make_unique<TSSLOptions>();
  HttpOptions = std::make_unique<THttpOptions>();
  ProxyOptions = std::make_unique<TProxyOptions>();
}

// ---------------------------------------------------------------------------------------------
// TNyConnectionPool

TNyConnectionPool::TNyConnectionPool(TNyConnectionPoolManager* Manager,
                                     const TNyConnectionParameters* Parameters)
    : Manager(Manager) {
  NY_ASSERT(Parameters, Unit);
  // Created through the request's own metaclass, so a provider's subclass of the parameters keeps
  // its type and its further settings can be copied by its AssignTo. The unique_ptr frees the
  // object if the type check fails.
  std::unique_ptr<TObject> copy(Parameters->ClassType()->Create());
  NY_ASSERT(Is<TNyConnectionParameters>(copy.get()), Unit);
  ConnectionParameters.reset(static_cast<TNyConnectionParameters*>(copy.release()));
  // The copy carries the same option objects as the request, so that it compares equal to it.
  CreateLike(ConnectionParameters->SSLOptions, Parameters->SSLOptions);
  CreateLike(ConnectionParameters->HttpOptions, Parameters->HttpOptions);
  CreateLike(ConnectionParameters->ProxyOptions, Parameters->ProxyOptions);
  ConnectionParameters->Assign(Parameters);
  // CheckLifeTime reads this clock, so a manager given its own tick source controls how its pools'
  // connections age.
  if (Manager && Manager->TickSource)
    TickSource = Manager->TickSource;
  else
    TickSource = GetTickCount64;
}

TNyConnectionPool::~TNyConnectionPool() = default;

// The base knows only connections that are out; TNyLocalConnectionPool adds the free ones.
Int32 TNyConnectionPool::GetTotalConnectionsCount() {
  TGuard guard(UsedLock);
  return UsedCount;
}

bool TNyConnectionPool::ReturnConnection(TNyConnection* Connection) {
  // The connection coming back is counted as out, so the pool is alive until EndHold.
  {
    TGuard guard(UsedLock);
    ++holders_;
  }
  bool kept = false;
  try {
    TNyConnection* back = Connection;
    {
      // Held during the manager's call, so Detach cannot clear Manager, and the manager cannot go
      // on to its end, while the call still runs.
      TGuard guard(managerLock_);
      if (Manager) back = Manager->InternalReturnConnection(Connection);
    }
    kept = PutConnection(back);
  } catch (...) {
    if (EndHold()) FreeDetachedPool(this);
    throw;
  }
  // Nothing may touch the pool after the last connection of a detached pool is back.
  if (EndHold()) FreeDetachedPool(this);
  // A local variable, readable even if the pool was freed just above.
  return kept;
}

// True tells the caller to free the pool now; false leaves that to the last ReturnConnection. With
// two connections out it returns false, and the second one to come back frees the pool. Detached
// is set before Clear, so a connection returned from then on is closed instead of joining the
// ring, and the hold stops such a return from freeing the pool while Clear still works on it.
bool TNyConnectionPool::Detach() {
  {
    TGuard guard(managerLock_);
    Manager = nullptr;
  }
  {
    TGuard guard(UsedLock);
    detached_ = true;
    ++holders_;
  }
  Clear();
  return EndHold();
}

bool TNyConnectionPool::IsUnused() {
  // Asked before UsedLock is taken: the local pool's count takes FreeLock first, and calling it
  // under UsedLock would reverse the lock order and could deadlock. The second test also covers
  // holders_, since a return may have lowered UsedCount while still running inside the pool.
  if (GetTotalConnectionsCount() != 0) return false;
  TGuard guard(UsedLock);
  return UsedCount == 0 && holders_ == 0;
}

// Decrement and test share one lock, so when two holds end at the same time only the later one
// sees zero and frees the pool.
bool TNyConnectionPool::EndHold() {
  TGuard guard(UsedLock);
  --holders_;
  return detached_ && holders_ == 0 && UsedCount == 0;
}

// ---------------------------------------------------------------------------------------------
// TNyLocalConnectionPool

TNyLocalConnectionPool::TNyLocalConnectionPool(TNyConnectionPoolManager* Manager,
                                               const TNyConnectionParameters* Parameters)
    : TNyConnectionPool(Manager, Parameters) {
  // A negative MaxPoolSize gives an empty ring. Connections and stamps are parallel arrays: slot i
  // of one belongs to slot i of the other.
  const size_t capacity = static_cast<size_t>(std::max(ConnectionParameters->MaxPoolSize, 0));
  FreeConnections.resize(capacity);
  FreeStamps.resize(capacity);
}

TNyLocalConnectionPool::~TNyLocalConnectionPool() {
  Clear();
}

// Age counts from the connect, not from the last use, and 0 means no limit. With a life time of
// 60000 and a connect at tick 1000, the connection passes at tick 61000 and fails at 61001.
bool TNyLocalConnectionPool::CheckLifeTime(const TNyConnection* Connection) const {
  const Int32 lifeTime = ConnectionParameters->ConnectionLifeTime;
  if (lifeTime == 0) return true;
  const UInt64 now = TickSource ? TickSource() : GetTickCount64();
  return GetTickInterval64(Connection->ConnectTick, now) <= static_cast<UInt32>(lifeTime);
}

bool TNyLocalConnectionPool::CheckConnector(TNyConnection* Connection) {
  bool valid;
  try {
    valid = Connection->CheckIsValid();
  } catch (...) {
    // A connection that cannot even answer is not valid; the pool closes it.
    valid = false;
  }
  // Stamped after a failed check too, which does no harm because the callers then close the
  // connection. After a passed check the stamp spares further checks until Generation rises again.
  Connection->PoolGeneration = Generation;
  return valid;
}

// With MaxPoolSize 3 the third count resets the event, so the next GetConnection waits. Count and
// event change under one lock; otherwise a release in between could have its signal wiped out.
// Some callers hold UsedLock already, so the lock must allow the same thread to enter again.
void TNyLocalConnectionPool::IncUsedCount() {
  TGuard guard(UsedLock);
  ++UsedCount;
  if (UsedCount >= ConnectionParameters->MaxPoolSize && !Overflow) FreeEvent.ResetEvent();
}

// For a connection that was closed or never opened; one that goes back to the ring gives up its
// slot in InternalPutConnection.
void TNyLocalConnectionPool::ReleaseUsedSlot() {
  TGuard guard(UsedLock);
  --UsedCount;
  FreeEvent.SetEvent();
}

// Numbers each return in rising order. Validate compares these numbers with its history to tell
// how many passes a connection has been idle. Gaps do no harm, as only the order counts.
UInt32 TNyLocalConnectionPool::NewStamp() {
  TGuard guard(ReturnLock);
  return ++ReturnCounter;
}

// Takes the connection that has waited longest at the head of the ring and passes its ownership to
// the caller. CountAsUsed is for a caller without a slot, such as Validate; GetConnection has
// reserved one before, and Clear needs none. On false both output arguments stay as they were.
bool TNyLocalConnectionPool::TakeFreeConnection(bool CountAsUsed,
                                                std::unique_ptr<TNyConnection>& Connection,
                                                UInt32& Stamp) {
  TGuard free(FreeLock);
  std::unique_lock<TCriticalSection> used(UsedLock, std::defer_lock);
  if (CountAsUsed) {
    used.lock();
    // With every slot taken there is none to count this connection in, so a validation pass ends
    // here instead of going over the limit.
    if (UsedCount >= ConnectionParameters->MaxPoolSize) return false;
  }
  if (FreeCount <= 0) return false;
  Connection = std::move(FreeConnections[HeadIndex]);
  Stamp = FreeStamps[HeadIndex];
  FreeStamps[HeadIndex] = 0;
  // In a ring of 3, index 2 is followed by 0. FreeCount above zero guarantees that Capacity() is
  // not zero here.
  HeadIndex = (HeadIndex + 1) % Capacity();
  --FreeCount;
  if (CountAsUsed) IncUsedCount();
  return true;
}

// On true the ring owns the connection and its slot is free again; on false the caller still owns
// both and has to close them.
bool TNyLocalConnectionPool::InternalPutConnection(std::unique_ptr<TNyConnection>& Connection,
                                                   UInt32 Stamp) {
  TGuard free(FreeLock);
  // Detach sets its flag under this lock and calls Clear afterwards. A returning connection
  // therefore either gets in before the flag and is found by Clear, or sees the flag and is
  // refused; none stays behind in a detached pool.
  TGuard used(UsedLock);
  // Checked with the insertion: two returns racing for the last slot never overfill the ring.
  if (Detached() || FreeCount >= Capacity()) return false;
  FreeConnections[TailIndex] = std::move(Connection);
  FreeStamps[TailIndex] = Stamp;
  TailIndex = (TailIndex + 1) % Capacity();
  ++FreeCount;
  --UsedCount;
  FreeEvent.SetEvent();
  return true;
}

// KeepCount is true when the slot must stay reserved for a replacement (GetConnection) or the
// connection was not counted at all (Clear). Connection is null afterwards, which GetConnection
// relies on to see that it must open a new one.
void TNyLocalConnectionPool::CloseConnector(std::unique_ptr<TNyConnection>& Connection,
                                            bool KeepCount) {
  if (Connection) {
    try {
      Connection->Disconnect();
    } catch (...) {
      // Closing is best effort: the connection goes either way.
    }
    Connection.reset();
  }
  if (!KeepCount) ReleaseUsedSlot();
}

// Reserves a slot first, then looks for a free connection, then opens one, so the limit also
// covers connections still being opened. The caller owns the result until it returns it to the
// pool.
TNyConnection* TNyLocalConnectionPool::GetConnection() {
  // A validation pass may take the slot between the signal and the count: then wait again,
  // within the same time-out.
  const UInt64 start = GetTickCount64();
  for (;;) {
    UInt32 wait = WaitTimeout;
    if (wait != INFINITE) {
      const UInt64 elapsed = GetTickInterval64(start, GetTickCount64());
      // With a time-out of 30000 and 12000 already gone, 18000 remain; once it is used up, 0 only
      // tests the event.
      wait = elapsed >= wait ? 0 : static_cast<UInt32>(wait - elapsed);
    }
    if (FreeEvent.WaitFor(wait) != wrSignaled) throw Exception(SMaxConnectionsReached);
    TGuard guard(UsedLock);
    if (Overflow || UsedCount < ConnectionParameters->MaxPoolSize) {
      IncUsedCount();
      break;
    }
    // A pool without slots never resets its event: nothing to wait for.
    if (ConnectionParameters->MaxPoolSize <= 0) throw Exception(SMaxConnectionsReached);
  }
  // The slot is reserved: take without counting, closing what no longer passes.
  std::unique_ptr<TNyConnection> connection;
  UInt32 stamp;
  while (TakeFreeConnection(false, connection, stamp)) {
    // A stamp below MinValidGeneration closes the connection without a check. One between that and
    // Generation has to pass CheckConnector, and a current one is checked only if Validate is set.
    // With a minimum of 3 and Generation 5, a stamp of 2 is closed, 4 is checked and 5 is normally
    // taken as it is.
    const UInt32 generation = connection->PoolGeneration;
    const bool stale = generation < MinValidGeneration || !StillReusable(connection.get(), true) ||
                       ((ConnectionParameters->Validate || generation < Generation) &&
                        !CheckConnector(connection.get()));
    if (!stale) break;
    CloseConnector(connection, true);
  }
  if (!connection) {
    try {
      connection = CreateNewConnector();
    } catch (...) {
      // Without this each failed creation would cost a slot for good, until the pool reports its
      // maximum with no connection out.
      ReleaseUsedSlot();
      throw;
    }
    if (connection) {
      // Before it connects: the provider notes then what the connection must match when it is
      // handed out again.
      connection->Pool = this;
      ConnectConnector(connection);  // releases the slot itself on failure
    }
  }
  if (!connection) return nullptr;
  connection->Pool = this;
  connection->PoolGeneration = Generation;
  return connection.release();
}

// Takes ownership in both outcomes: true means the connection waits in the ring, false that it was
// closed and its slot released.
bool TNyLocalConnectionPool::PutConnection(TNyConnection* Connection) {
  NY_ASSERT(Connection && Connection->Pool == this, Unit);
  std::unique_ptr<TNyConnection> connection(Connection);
  connection->Pool = nullptr;
  bool detached;
  {
    // Only an early look that saves checking a connection a detached pool would refuse; the
    // binding test is made with the insertion.
    TGuard guard(UsedLock);
    detached = Detached();
  }
  // The tests below stop at the first failure, so the connection is asked whether it is valid only
  // if its stamp is older than Generation, and it is reset only if it passed everything before.
  const UInt32 generation = connection->PoolGeneration;
  // The room left in the ring is checked by InternalPutConnection, with the insertion. The
  // next user gets the connection as a fresh one of its settings, or not at all.
  const bool keep = !detached && CheckLifeTime(connection.get()) && connection->Valid &&
                    generation >= MinValidGeneration &&
                    (generation >= Generation || CheckConnector(connection.get())) &&
                    ResetForReuse(connection.get()) && StillReusable(connection.get(), false);
  if (keep && InternalPutConnection(connection, NewStamp())) return true;
  CloseConnector(connection, false);
  return false;
}

// ReturnHistory[0] holds the return counter of the previous pass and [7] that of eight passes ago.
// With h0 = 20 and h7 = 3, a connection stamped 3 has been idle too long and is closed, one
// stamped 10 must pass CheckConnector, and one stamped 21 of the current generation was in use
// since the last pass and skips that check.
void TNyLocalConnectionPool::Validate() {
  const UInt32 h0 = ReturnHistory[0];
  const UInt32 h7 = ReturnHistory[7];
  // Shifts the history one place to the right; copying from the back keeps the overlapping ranges
  // from overwriting values not yet moved.
  std::copy_backward(ReturnHistory.begin(), ReturnHistory.end() - 1, ReturnHistory.end());
  {
    TGuard guard(ReturnLock);
    ReturnHistory[0] = ReturnCounter;
  }
  // Closes about an eighth of the surplus measured by the previous pass, so a pool shrinks
  // gradually after a peak. With 12 free, a minimum of 2 and nothing to close, Surplus becomes 10
  // and the next pass closes (10 + 6) / 8 = 2; a surplus of 1 closes none.
  const Int32 closeCount = (Surplus + 6) / 8;
  Int32 toVisit;
  {
    TGuard guard(FreeLock);
    Surplus = FreeCount - ConnectionParameters->MinPoolSize - closeCount;
    // Each connection free now is seen once, also when the ring is full; the ones put back go
    // behind them.
    toVisit = FreeCount;
  }
  Int32 closed = 0;
  std::unique_ptr<TNyConnection> connection;
  UInt32 stamp;
  // Each connection is counted as out while it is examined, so the limit holds and a connection
  // put back releases exactly the slot it took.
  while (toVisit-- > 0 && TakeFreeConnection(true, connection, stamp)) {
    const UInt32 generation = connection->PoolGeneration;
    const bool keep =
        stamp > h7 && CheckLifeTime(connection.get()) && generation >= MinValidGeneration &&
        ((stamp > h0 && generation >= Generation) || CheckConnector(connection.get())) &&
        StillReusable(connection.get(), false);
    if (keep) {
      // With a minimum size a new stamp counts as a fresh return, so these connections do not grow
      // older than h7 merely by being idle.
      if (ConnectionParameters->MinPoolSize > 0) stamp = NewStamp();
      if (InternalPutConnection(connection, stamp)) continue;
    }
    CloseConnector(connection, false);
    ++closed;
  }
  // Connections closed above count towards closeCount; only the rest is taken here, from the head
  // of the ring.
  for (; closed < closeCount && TakeFreeConnection(true, connection, stamp); ++closed)
    CloseConnector(connection, false);
}

// Connections that are out are not touched; PutConnection decides about them when they come back.
void TNyLocalConnectionPool::Clear() {
  // Without counting: an overflow pool may have more out than MaxPoolSize, and its free
  // connections must still close.
  std::unique_ptr<TNyConnection> connection;
  UInt32 stamp;
  while (TakeFreeConnection(false, connection, stamp)) CloseConnector(connection, true);
}

// Closes nothing itself: GetConnection, PutConnection and Validate compare the stamps later. With
// both counters at 4, a connection stamped 4 falls below the new minimum of 5 and is closed when
// one of them next handles it.
void TNyLocalConnectionPool::Invalidate() {
  ++Generation;
  ++MinValidGeneration;
}

// Only Generation rises, so older connections are checked before further use but not discarded
// outright.
void TNyLocalConnectionPool::ResetValidation() {
  ++Generation;
}

Int32 TNyLocalConnectionPool::GetTotalConnectionsCount() {
  // Both locks are held so that a connection moving between ring and user is neither missed nor
  // counted twice.
  TGuard free(FreeLock);
  TGuard used(UsedLock);
  return UsedCount + FreeCount;
}

const TNyConnectionClass* TNyLocalConnectionPool::GetConnectorClass() {
  throw Exception(Format(SFunctionMustBeOverriden, {"TNyLocalConnectionPool.GetConnectorClass"}));
}

// The result has its settings but is not connected yet; GetConnection sets its Pool first and
// connects it then.
std::unique_ptr<TNyConnection> TNyLocalConnectionPool::CreateNewConnector() {
  const TNyConnectionClass* cls = GetConnectorClass();
  NY_ASSERT(cls, Unit);
  std::unique_ptr<TObject> made(cls->Create());
  NY_ASSERT(Is<TNyConnection>(made.get()), Unit);
  std::unique_ptr<TNyConnection> connection(static_cast<TNyConnection*>(made.release()));
  InitConnectorParams(connection.get());
  return connection;
}

// On failure the connection is closed and its slot released here, so GetConnection must not
// release it again. StopWait runs on both paths to match StartWait.
void TNyLocalConnectionPool::ConnectConnector(std::unique_ptr<TNyConnection>& Connection) {
  StartWait();
  try {
    Connection->Connect({});
  } catch (...) {
    StopWait();
    CloseConnector(Connection, false);
    throw;
  }
  StopWait();
}

void TNyLocalConnectionPool::InitConnectorParams(TNyConnection* Connection) {
  Connection->SetServer(ConnectionParameters->Server);
  Connection->SetUsername(ConnectionParameters->Username);
  Connection->SetPassword(ConnectionParameters->Password);
  InitConnectorOptions(Connection);
}

void TNyLocalConnectionPool::InitConnectorOptions(TNyConnection* Connection) {
  const TNyConnectionParameters& p = *ConnectionParameters;
  Connection->IOHandler = p.IOHandler;
  // A group missing from the parameters is not passed on, and the connection keeps its own values
  // for those properties.
  if (p.SSLOptions)
    PassOptions(Connection, *p.SSLOptions,
                {prSSLCipher, prSSLCA, prSSLKey, prSSLKeyPassword, prSSLCert});
  if (p.HttpOptions)
    PassOptions(Connection, *p.HttpOptions,
                {prHttpEnabled, prHttpUrl, prHttpUsername, prHttpPassword, prHttpToken,
                 prHttpAuthenticationType, prHttpTrustServerCertificate});
  if (p.ProxyOptions)
    PassOptions(Connection, *p.ProxyOptions,
                {prProxyHostname, prProxyPort, prProxyUsername, prProxyPassword,
                 prProxySocksVersion, prProxyResolveDNS, prProxyUseSystemSettings});
}

// ---------------------------------------------------------------------------------------------
// TNyOverflowConnectionPool

TNyOverflowConnectionPool::TNyOverflowConnectionPool(TNyConnectionPoolManager* Manager,
                                                     const TNyConnectionParameters* Parameters)
    : TNyLocalConnectionPool(Manager, Parameters) {
  // MaxPoolSize no longer limits how many connections are out, only how many are kept. With a
  // maximum of 2, five may be in use; if all five come back with nobody asking, at most two stay
  // in the ring and the others are closed.
  Overflow = true;
}

// ---------------------------------------------------------------------------------------------
// TValidateThread

TValidateThread::TValidateThread(TNyConnectionPoolManager* Manager, UInt32 Period, UInt32 Step)
    : Manager(Manager), period_(Period), step_(std::max<UInt32>(Step, 1)) {}

// Joins the thread before its members go, since Execute still uses wake_ and Manager.
TValidateThread::~TValidateThread() {
  Terminate();
  WaitFor();
}

void TValidateThread::Execute() {
  UInt64 elapsed = 0;
  while (!Terminated()) {
    // Waits in steps so that a termination request is noticed after one step at the latest, not
    // after a whole period. A period of 1000 with steps of 300 takes four waits, 1200 in all. The
    // constructor raises a step of 0 to 1, because elapsed would never grow otherwise.
    while (elapsed < period_) {
      wake_.WaitFor(step_);
      if (Terminated()) return;
      elapsed += step_;
    }
    const UInt64 start = GetTickCount64();
    try {
      Manager->ValidatePools(this);
    } catch (...) {
      // A failed pass (the lock, an allocation) waits for the next one.
    }
    // The duration of the pass counts towards the next period: after a pass of 200 in a period of
    // 1000 only 800 are waited, and after one longer than the period the next starts at once.
    elapsed = GetTickInterval64(start, GetTickCount64());
  }
}

// ---------------------------------------------------------------------------------------------
// TNyConnectionPoolManagerClass

Int32 TNyConnectionPoolManagerClass::GetPoolManagerIndex() const {
  throw Exception(
      Format(SFunctionMustBeOverriden, {"TNyConnectionPoolManager.GetPoolManagerIndex"}));
}

void TNyConnectionPoolManagerClass::SetPoolManagerIndex(Int32 Value) const {
  (void)Value;
  throw Exception(
      Format(SProcedureMustBeOverriden, {"TNyConnectionPoolManager.SetPoolManagerIndex"}));
}

// Only looks up and never creates; the caller must hold PoolManagerListLock. Null means this class
// has no manager at present.
TNyConnectionPoolManager* TNyConnectionPoolManagerClass::Instance() const {
  if (!PoolManagerList) return nullptr;
  const Int32 index = GetPoolManagerIndex();
  // An index left from an earlier list may point anywhere: only this class's own entry counts.
  if (index < 0 || index >= PoolManagerList->Count()) return nullptr;
  TObject* item = PoolManagerList->Items(index);
  if (!item || item->ClassType() != this) return nullptr;
  return static_cast<TNyConnectionPoolManager*>(item);
}

TNyConnection* TNyConnectionPoolManagerClass::GetConnection(
    TNyConnectionParameters* Parameters) const {
  NY_ASSERT(Parameters, Unit);
  TNyConnectionPoolManager* manager;
  {
    TGuard guard(PoolManagerListLock);
    NY_ASSERT(PoolManagerList, Unit);
    manager = Instance();
    if (!manager) {
      // Created under the list's lock, so two first requests at the same time cannot make two
      // managers for one class.
      std::unique_ptr<TObject> made(Create());
      NY_ASSERT(Is<TNyConnectionPoolManager>(made.get()), Unit);
      manager = static_cast<TNyConnectionPoolManager*>(made.get());
      PoolManagerList->Add(made.release());
      SetPoolManagerIndex(PoolManagerList->Count() - 1);
    }
  }
  // The reference taken here keeps ValidatePools and ClearPools from removing the pool while a
  // connection is fetched from it. It is given back on both paths; afterwards the connection that
  // is out keeps the pool alive.
  TNyConnectionPool* pool = manager->GetConnectionPool(Parameters);
  TNyConnection* connection;
  try {
    connection = manager->InternalGetConnection(pool, Parameters);
  } catch (...) {
    manager->ReleaseConnectionPool(pool);
    throw;
  }
  manager->ReleaseConnectionPool(pool);
  return connection;
}

void TNyConnectionPoolManagerClass::Clear() const {
  TNyConnectionPoolManager* manager;
  {
    TGuard guard(PoolManagerListLock);
    manager = Instance();
  }
  if (manager) manager->ClearPools();
}

// Returns without closing anything or waiting, unlike Clear, which runs until every pool has left
// the manager.
void TNyConnectionPoolManagerClass::AsyncClear() const {
  TNyConnectionPoolManager* manager;
  {
    TGuard guard(PoolManagerListLock);
    manager = Instance();
  }
  if (manager) manager->InvalidatePools();
}

void TNyConnectionPoolManagerClass::Shutdown() const {
  TNyConnectionPoolManager* manager;
  {
    TGuard guard(PoolManagerListLock);
    manager = Instance();
  }
  if (manager) manager->Shutdown();
}

// ---------------------------------------------------------------------------------------------
// TNyConnectionPoolManager

TNyConnectionPoolManager::TNyConnectionPoolManager()
    : TNyConnectionPoolManager(TValidateThread::DefaultPeriod, TValidateThread::DefaultStep,
                               nullptr) {}

TNyConnectionPoolManager::TNyConnectionPoolManager(UInt32 Period, UInt32 Step, TNyTickSource Ticks)
    : TickSource(Ticks ? std::move(Ticks) : TNyTickSource(GetTickCount64)) {
  // The connections of this manager's pools come back through the pool's hook.
  NyConnectionPoolInit();
  // Started last, because the thread calls back into this manager and needs its members ready.
  ValidateThread = std::make_unique<TValidateThread>(this, Period, Step);
  ValidateThread->Start();
}

TNyConnectionPoolManager::~TNyConnectionPoolManager() {
  // The thread goes first, as it works on Pools under Lock and must not outlive them.
  Shutdown();
  ClearPools();
}

// Search, creation and reference count share one lock, so equal requests find the same pool and it
// cannot be deleted before it is counted. Each call needs a matching ReleaseConnectionPool.
TNyConnectionPool* TNyConnectionPoolManager::GetConnectionPool(
    TNyConnectionParameters* Parameters) {
  TGuard guard(Lock);
  for (int i = 0; i < Pools.Count(); ++i) {
    auto* pool = static_cast<TNyConnectionPool*>(Pools.Items(i));
    if (pool->ConnectionParameters->Equals(Parameters)) {
      ++pool->RefCount;
      return pool;
    }
  }
  std::unique_ptr<TNyConnectionPool> made = CreateConnectionPool(Parameters);
  NY_ASSERT(made, Unit);
  TNyConnectionPool* pool = made.get();
  Pools.Add(made.release());
  ++pool->RefCount;
  return pool;
}

// A count of zero frees nothing here; a later validation pass or ClearPools removes the pool.
void TNyConnectionPoolManager::ReleaseConnectionPool(TNyConnectionPool* Pool) {
  TGuard guard(Lock);
  --Pool->RefCount;
}

TNyConnection* TNyConnectionPoolManager::InternalGetConnection(
    TNyConnectionPool* Pool, TNyConnectionParameters* Parameters) {
  (void)Parameters;
  // Held through the wait and the connect, so requests to one pool are served one after another.
  // Returning a connection must not need this lock, or a waiting request could never be given a
  // slot.
  TGuard guard(Pool->Lock);
  return Pool->GetConnection();
}

// Repeats until no pool is left: one with a reference, meaning a request is being served from it,
// is passed over and tried again in the next round.
void TNyConnectionPoolManager::ClearPools() {
  for (;;) {
    TGuard guard(Lock);
    for (int i = Pools.Count() - 1; i >= 0; --i) {
      auto* pool = static_cast<TNyConnectionPool*>(Pools.Items(i));
      if (pool->RefCount != 0) continue;
      // Connections still out keep a detached pool alive until they are back.
      Pools.Extract(pool);
      // Listed before Detach: once detached, the last connection may come back on another thread,
      // and FreeDetachedPool must find the pool in the list then.
      AddDetachedPool(pool);
      if (pool->Detach()) FreeDetachedPool(pool);
    }
    if (Pools.Count() == 0) return;
    TThread::Sleep(1);
  }
}

void TNyConnectionPoolManager::InvalidatePools() {
  TGuard guard(Lock);
  for (int i = 0; i < Pools.Count(); ++i)
    static_cast<TNyConnectionPool*>(Pools.Items(i))->Invalidate();
}

void TNyConnectionPoolManager::Shutdown() {
  // A second caller waits here and then finds no thread. The manager's Lock must not be held
  // during the join, since the thread may need it to finish its pass.
  TGuard guard(threadLock_);
  if (!ValidateThread) return;
  ValidateThread->Terminate();
  ValidateThread->WaitFor();
  ValidateThread.reset();
}

void TNyConnectionPoolManager::ValidatePools(const TThread* Thread) {
  // Held for the whole pass, so no request can take a reference between the test for an unused
  // pool and its deletion. Going backwards keeps the remaining indexes right after a Delete.
  TGuard guard(Lock);
  for (int i = Pools.Count() - 1; i >= 0; --i) {
    // Ends the pass early when the thread is to stop; with a null Thread all pools are visited.
    if (Thread && Thread->Terminated()) return;
    auto* pool = static_cast<TNyConnectionPool*>(Pools.Items(i));
    try {
      pool->Validate();
      if (pool->RefCount == 0 && pool->IsUnused()) Pools.Delete(i);
    } catch (...) {
      // One pool's failure leaves the others to be validated.
    }
  }
}

// ---------------------------------------------------------------------------------------------
// TNyOverflowConnectionPoolManager

std::unique_ptr<TNyConnectionPool> TNyOverflowConnectionPoolManager::CreateConnectionPool(
    TNyConnectionParameters* Parameters) {
  return std::make_unique<TNyOverflowConnectionPool>(this, Parameters);
}

TNyConnection* TNyOverflowConnectionPoolManager::InternalGetConnection(
    TNyConnectionPool* Pool, TNyConnectionParameters* Parameters) {
  TNyConnection* connection = TNyConnectionPoolManager::InternalGetConnection(Pool, Parameters);
  // Notes on the request which pool served it and that pool's Generation at the time; if the
  // pool's value is higher later, Invalidate or ResetValidation has run since. A pool that is not
  // local gives 0.
  Parameters->Pool = Pool;
  auto* local = dynamic_cast<TNyLocalConnectionPool*>(Pool);
  Parameters->PoolGeneration = local ? local->Generation.load() : 0;
  return connection;
}

// ---------------------------------------------------------------------------------------------
// Module state

void CreatePoolManagerList() {
  // A repeated call keeps the existing list and its managers.
  TGuard guard(PoolManagerListLock);
  if (!PoolManagerList) PoolManagerList = std::make_unique<TNyObjectList>();
}

void FreePoolManagerList() {
  std::vector<std::unique_ptr<TObject>> managers;
  {
    TGuard guard(PoolManagerListLock);
    if (!PoolManagerList) return;
    while (PoolManagerList->Count() > 0) {
      TObject* item = PoolManagerList->Last();
      // Resets the class's index while the list is still locked, so a list created later does not
      // start with a position from this one.
      if (auto* cls = dynamic_cast<const TNyConnectionPoolManagerClass*>(item->ClassType()))
        cls->SetPoolManagerIndex(-1);
      managers.emplace_back(PoolManagerList->Extract(item));
    }
    PoolManagerList.reset();
  }
  // Freed outside the list's lock: a manager's end takes its own locks and joins its thread.
  managers.clear();
}
