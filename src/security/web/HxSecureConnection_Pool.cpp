// The connection pools of the web clients and their validation thread.

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/NyFunctions_General.h"
#include "security/web/HxSecureConnection.h"

NY_CLASS_IMPL(THxConnectionPool, TObject)
NY_CLASS_IMPL(THxValidateThread, TThread)
NY_CLASS_IMPL(THxConnectionPoolManager, TObject)

namespace {

constexpr UInt32 DefaultValidatePeriod = 30000;

// Milliseconds between the starts of two validation passes.
std::atomic<UInt32> validatePeriod{DefaultValidatePeriod};

// Whether the registry still exists: false from the moment the pools are shut down for good.
// Constant-initialised and never destroyed, so that a connection given back during exit, after
// the registry is gone, can still ask.
constinit std::atomic<bool> registryExists{true};

// The registry: the one manager of the process, made on the first pooled request. It ends at
// process end, in reverse order of its first use, and shuts the pools down then: the validation
// thread is stopped and joined and the idle connections are closed.
struct TPoolRegistry {
  TCriticalSection Lock;
  std::unique_ptr<THxConnectionPoolManager> Manager;  // guarded by Lock

  TPoolRegistry() = default;
  TPoolRegistry(const TPoolRegistry&) = delete;
  TPoolRegistry& operator=(const TPoolRegistry&) = delete;
  ~TPoolRegistry() { Shutdown(); }

  void Shutdown() {
    std::unique_ptr<THxConnectionPoolManager> manager;
    {
      registryExists = false;
      std::lock_guard<TCriticalSection> guard(Lock);
      manager = std::move(Manager);
    }
    manager.reset();
  }
};

// Nil once the registry has shut down. The flag is read before the definition is reached: after
// its end the registry must not be touched.
TPoolRegistry* Registry() {
  if (!registryExists.load()) return nullptr;
  static TPoolRegistry registry;
  return &registry;
}

THxConnectionPoolManager* CurrentManager(bool create) {
  TPoolRegistry* r = Registry();
  if (!r) {
    if (create) throw Exception(hxsecureconnection::spoolcleared);
    return nullptr;
  }
  std::lock_guard<TCriticalSection> guard(r->Lock);
  if (!r->Manager && create) r->Manager = std::make_unique<THxConnectionPoolManager>();
  return r->Manager.get();
}

}  // namespace

bool PoolRegistryExists() {
  return registryExists.load();
}

void ShutdownConnectionPools() {
  if (TPoolRegistry* r = Registry()) r->Shutdown();
}

// ---------------------------------------------------------------------------------------------
// THxConnectionPool

THxConnectionPool::THxConnectionPool(THxConnectionPoolManager* AManager,
                                     const THxSecureConnectionParameters& Params)
    : Manager(AManager) {
  Parameters.Assign(&Params);
  const size_t slots = static_cast<size_t>(std::max(0, Parameters.MaxPoolSize));
  Idle.assign(slots, nullptr);
  IdleVersions.assign(slots, 0);
}

THxConnectionPool::~THxConnectionPool() {
  Clear();
}

void THxConnectionPool::IncUsed() {
  ++Used;
  // A shut pool keeps its event set, so that no requester sleeps on it again.
  if (Used >= Parameters.MaxPoolSize && !Shutting) NotFullEvent.ResetEvent();
}

void THxConnectionPool::Shut() {
  std::lock_guard<TCriticalSection> guard(UsedLock);
  Shutting = true;
  NotFullEvent.SetEvent();
}

void THxConnectionPool::DecUsed() {
  std::lock_guard<TCriticalSection> guard(UsedLock);
  --Used;
  NotFullEvent.SetEvent();
}

THxSecureConnection* THxConnectionPool::GetConnection() {
  NotFullEvent.WaitFor(INFINITE);
  {
    std::lock_guard<TCriticalSection> guard(UsedLock);
    if (Shutting) throw Exception(hxsecureconnection::spoolcleared);
    if (Used >= Parameters.MaxPoolSize) throw Exception(hxsecureconnection::smaxconnectionsreached);
    IncUsed();
  }
  THxSecureConnection* connection = nullptr;
  Int32 version = 0;
  if (TakeConnection(connection, version, false)) {
    if (connection->PoolGeneration < Generation.load() && !CheckConnection(connection))
      FreeConnection(connection, true);
  }
  if (!connection) {
    try {
      connection = CreateNewConnection();
    } catch (...) {
      // The slot counted above would otherwise be lost for good.
      DecUsed();
      throw;
    }
  }
  connection->Pool = this;
  connection->PoolGeneration = Generation.load();
  return connection;
}

bool THxConnectionPool::ReturnConnection(THxSecureConnection* Connection) {
  if (!Connection || Connection->Pool != this)
    AssertionFailed("connection returned to a pool that did not hand it out", "HxSecureConnection",
                    __LINE__);
  Connection->Pool = nullptr;
  if (!Detached.load() && IsLifetimeValid(Connection) && Connection->IsValid() &&
      (Connection->PoolGeneration >= Generation.load() || CheckConnection(Connection))) {
    Int32 version;
    {
      std::lock_guard<TCriticalSection> guard(CounterLock);
      version = ++ReturnCounter;
    }
    PutConnection(Connection, version);
    return true;
  }
  FreeConnection(Connection, false);
  return false;
}

void THxConnectionPool::PutConnection(THxSecureConnection* Connection, Int32 Version) {
  std::lock_guard<TCriticalSection> ring(RingLock);
  Idle[PutIndex] = Connection;
  IdleVersions[PutIndex] = Version;
  PutIndex = (PutIndex + 1) % Parameters.MaxPoolSize;
  ++IdleCount;
  std::lock_guard<TCriticalSection> used(UsedLock);
  --Used;
  NotFullEvent.SetEvent();
}

bool THxConnectionPool::TakeConnection(THxSecureConnection*& Connection, Int32& Version,
                                       bool CountAsUsed) {
  Connection = nullptr;
  std::lock_guard<TCriticalSection> ring(RingLock);
  if (IdleCount == 0) return false;
  std::unique_lock<TCriticalSection> used(UsedLock, std::defer_lock);
  if (CountAsUsed) {
    used.lock();
    if (Used >= Parameters.MaxPoolSize) return false;
  }
  Connection = Idle[TakeIndex];
  Version = IdleVersions[TakeIndex];
  Idle[TakeIndex] = nullptr;
  TakeIndex = (TakeIndex + 1) % Parameters.MaxPoolSize;
  --IdleCount;
  if (CountAsUsed) IncUsed();
  return true;
}

void THxConnectionPool::FreeConnection(THxSecureConnection*& Connection, bool KeepUsed) {
  {
    const auto held = TRef<THxSecureConnection>::Adopt(std::exchange(Connection, nullptr));
    held->CloseQuietly();
  }
  if (!KeepUsed) DecUsed();
}

THxSecureConnection* THxConnectionPool::CreateNewConnection() {
  return THxSecureConnection::Create(Parameters).Detach();
}

bool THxConnectionPool::IsLifetimeValid(const THxSecureConnection* Connection) const {
  if (Parameters.ConnectionLifetime == 0) return true;
  return GetTickInterval(Connection->ConnectTickCount, GetTickCount()) <=
         static_cast<UInt32>(Parameters.ConnectionLifetime);
}

bool THxConnectionPool::CheckConnection(THxSecureConnection* Connection) {
  bool ok = false;
  try {
    ok = Connection->CheckIsValid();
  } catch (...) {
    ok = false;
  }
  Connection->PoolGeneration = Generation.load();
  return ok;
}

Int32 THxConnectionPool::GetTotalConnectionsCount() {
  std::lock_guard<TCriticalSection> ring(RingLock);
  std::lock_guard<TCriticalSection> used(UsedLock);
  return Used + IdleCount;
}

Int32 THxConnectionPool::GetIdleCount() {
  std::lock_guard<TCriticalSection> ring(RingLock);
  return IdleCount;
}

void THxConnectionPool::Validate() {
  const Int32 a = History[0];
  const Int32 b = History[7];
  std::move_backward(History, History + 7, History + 8);
  {
    std::lock_guard<TCriticalSection> guard(CounterLock);
    History[0] = ReturnCounter;
  }
  const Int32 c = (Surplus + 6) / 8;
  Int32 visit;
  {
    std::lock_guard<TCriticalSection> ring(RingLock);
    Surplus = IdleCount - Parameters.MinPoolSize - c;
    // Walked by the count at the start: with a full ring the take and put positions are equal.
    visit = IdleCount;
  }
  Int32 closed = 0;
  for (Int32 i = 0; i < visit; ++i) {
    THxSecureConnection* connection;
    Int32 version;
    if (!TakeConnection(connection, version, true)) break;
    const bool keep = version > b && IsLifetimeValid(connection) &&
                      ((version > a && connection->PoolGeneration >= Generation.load()) ||
                       CheckConnection(connection));
    if (keep) {
      PutConnection(connection, version);
    } else {
      FreeConnection(connection, false);
      ++closed;
    }
  }
  for (; closed < c; ++closed) {
    THxSecureConnection* connection;
    Int32 version;
    if (!TakeConnection(connection, version, true)) break;
    FreeConnection(connection, false);
  }
}

void THxConnectionPool::Clear() {
  THxSecureConnection* connection;
  Int32 version;
  // Not counted as used: with every slot handed out the idle ones must still go.
  while (TakeConnection(connection, version, false)) {
    {
      std::lock_guard<TCriticalSection> used(UsedLock);
      ++Used;
    }
    FreeConnection(connection, false);
  }
}

// ---------------------------------------------------------------------------------------------
// THxValidateThread

THxValidateThread::THxValidateThread(THxConnectionPoolManager* AManager) : Manager(AManager) {
  Start();
}

THxValidateThread::~THxValidateThread() {
  Terminate();
  WaitFor();
}

void THxValidateThread::PeriodChanged() {
  WakeEvent.SetEvent();
}

void THxValidateThread::Execute() {
  UInt32 elapsed = 0;
  while (!Terminated()) {
    const UInt32 period = validatePeriod.load();
    if (elapsed < period && WakeEvent.WaitFor(period - elapsed) == wrSignaled) {
      // Terminate sets the flag before the event, so a reset here loses no stop.
      if (Terminated()) return;
      WakeEvent.ResetEvent();
      elapsed = 0;
      continue;
    }
    const UInt32 start = GetTickCount();
    try {
      if (!Manager->ValidatePass(this)) return;
    } catch (...) {
      // A failing pool must not end validation for the others.
    }
    elapsed = GetTickInterval(start, GetTickCount());
  }
}

// ---------------------------------------------------------------------------------------------
// THxConnectionPoolManager

THxConnectionPoolManager::THxConnectionPoolManager() {
  ValidateThread = std::make_unique<THxValidateThread>(this);
}

THxConnectionPoolManager::~THxConnectionPoolManager() {
  ValidateThread.reset();
  ClearPools();
  std::lock_guard<TCriticalSection> guard(Lock);
  Retired.clear();
}

THxSecureConnection* THxConnectionPoolManager::GetConnection(
    const THxSecureConnectionParameters& Params) {
  THxConnectionPoolManager* manager = CurrentManager(true);
  THxConnectionPool* pool = manager->GetConnectionPool(Params);
  try {
    THxSecureConnection* connection;
    {
      std::lock_guard<TCriticalSection> guard(pool->GetLock);
      connection = pool->GetConnection();
    }
    manager->ReleaseConnectionPool(pool);
    return connection;
  } catch (...) {
    manager->ReleaseConnectionPool(pool);
    throw;
  }
}

void THxConnectionPoolManager::Clear() {
  if (THxConnectionPoolManager* manager = CurrentManager(false)) manager->ClearPools();
}

Int32 THxConnectionPoolManager::PoolCount() {
  THxConnectionPoolManager* manager = CurrentManager(false);
  if (!manager) return 0;
  std::lock_guard<TCriticalSection> guard(manager->Lock);
  return static_cast<Int32>(manager->Pools.size());
}

void THxConnectionPoolManager::SetValidatePeriod(UInt32 Milliseconds) {
  validatePeriod = std::max<UInt32>(1, Milliseconds);
  TPoolRegistry* r = Registry();
  if (!r) return;
  std::lock_guard<TCriticalSection> guard(r->Lock);
  if (r->Manager) r->Manager->ValidateThread->PeriodChanged();
}

UInt32 THxConnectionPoolManager::GetValidatePeriod() {
  return validatePeriod.load();
}

THxConnectionPool* THxConnectionPoolManager::GetConnectionPool(
    const THxSecureConnectionParameters& Params) {
  std::lock_guard<TCriticalSection> guard(Lock);
  for (auto& pool : Pools) {
    if (pool->GetParameters().IsEqual(&Params)) {
      ++pool->Users;
      return pool.get();
    }
  }
  Pools.push_back(std::make_unique<THxConnectionPool>(this, Params));
  ++Pools.back()->Users;
  return Pools.back().get();
}

void THxConnectionPoolManager::ReleaseConnectionPool(THxConnectionPool* Pool) {
  std::lock_guard<TCriticalSection> guard(Lock);
  --Pool->Users;
}

bool THxConnectionPoolManager::ValidatePass(const TThread* Thread) {
  std::lock_guard<TCriticalSection> guard(Lock);
  for (size_t i = Pools.size(); i-- > 0;) {
    if (Thread && Thread->Terminated()) return false;
    THxConnectionPool* pool = Pools[i].get();
    try {
      pool->Validate();
    } catch (...) {
      // A pool that fails its check is tried again on the next round.
    }
    if (pool->Users == 0 && pool->GetTotalConnectionsCount() == 0)
      Pools.erase(Pools.begin() + static_cast<std::ptrdiff_t>(i));
  }
  for (size_t i = Retired.size(); i-- > 0;)
    if (Retired[i]->GetTotalConnectionsCount() == 0)
      Retired.erase(Retired.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

void THxConnectionPoolManager::ClearPools() {
  // The pools of this moment are taken out at once and shut: a requester waiting for a slot of
  // one wakes with an error instead of holding the clearing up for good, and requests from now
  // on get new pools.
  std::vector<std::unique_ptr<THxConnectionPool>> clearing;
  {
    std::lock_guard<TCriticalSection> guard(Lock);
    clearing.swap(Pools);
    for (auto& pool : clearing) pool->Shut();
  }
  for (;;) {
    {
      std::lock_guard<TCriticalSection> guard(Lock);
      for (size_t i = clearing.size(); i-- > 0;) {
        if (clearing[i]->Users != 0) continue;
        // A pool with connections still out lives on, detached, until they are back: they
        // point at it.
        clearing[i]->Detach();
        if (clearing[i]->GetTotalConnectionsCount() != 0) Retired.push_back(std::move(clearing[i]));
        clearing.erase(clearing.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if (clearing.empty()) return;
    }
    // Only requesters that are past their wait are left; they end soon.
    TThread::Sleep(1);
  }
}
