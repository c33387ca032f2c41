#pragma once
// Module NyConnectionPool: open connections kept for reuse.
//
// A caller describes the connection it wants with a TNyConnectionParameters object and asks the
// class operation GetConnection of a pool-manager class. Each manager class has at most one live
// instance, registered in the process-wide list of managers; a manager owns one pool per distinct
// parameter set and one validation thread over them. A pool hands out a free connection when it
// has one and takes connections back through TNyConnection::ReturnToPool, keeping them for the
// next request or closing them. A connection coming back is reset to the state of a fresh one
// (TNyConnection::ResetForReuse), and one is handed out or kept only while it still is one that
// its settings open (TNyConnection::IsReusable); any other is closed.
//
// A local pool opens connections itself (through the connector class a subclass names) and hands
// out at most MaxPoolSize; a request beyond that waits for a returned one. An overflow pool never
// opens a connection and never limits the number handed out: it keeps up to MaxPoolSize of the
// connections that callers opened themselves and returned. When it has none, the request yields
// no connection and the caller attaches its own (Pool and PoolGeneration from the parameters);
// the slot that request reserved is released when that connection comes back.
//
// Ownership: the manager list owns the managers, a manager its pools and its thread, a pool its
// copy of the parameters and its free connections. A connection handed out belongs to the
// caller until it goes back through ReturnToPool; a pool that is freed while connections are out
// (ClearPools, the manager's end) is detached instead: it closes its free connections, lives on
// until the last connection out has come back, and closes those as they come.
//
// Threads: GetConnection runs on the caller's thread, PutConnection on whichever thread closes a
// connection, Validate on the manager's validation thread. The thread touches only free
// connections, which no other thread holds, and never calls back into the caller's layer.

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "access/ZaDorode_Connection.h"
#include "core/NyTypes.h"
#include "rtl/Classes.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"
#include "rtl/Variants.h"
#include "vio/NyVio_Options.h"

class TNyConnectionPool;
class TNyConnectionPoolManager;
class TNyIOHandler;

// The time-out of the wait for a free connection, in milliseconds: none.
inline constexpr UInt32 ConnectionWaitTimeout = INFINITE;

// The millisecond clock that the pools age connections with; GetTickCount64 unless a test
// injects its own.
using TNyTickSource = std::function<UInt64()>;

// ---------------------------------------------------------------------------------------------
// TNyConnectionParameters

// The parameter set that identifies a pool. Owns its option objects, which exist only after
// CreateOptions (or when a caller makes them).
class TNyConnectionParameters : public TPersistent {
  NY_CLASS(TNyConnectionParameters, TPersistent)
 public:
  TNyConnectionParameters() = default;
  TNyConnectionParameters(const TNyConnectionParameters&) = delete;
  TNyConnectionParameters& operator=(const TNyConnectionParameters&) = delete;

  // Into another parameter set: every field but Pool and PoolGeneration, and each option object
  // that the destination has from the source's counterpart. Anything else: the assignment error.
  void AssignTo(TPersistent* Dest) const override;

  // "Username=%s\rServer=%s\r".
  virtual AnsiString GetUserKey() const;
  // PoolId, MinPoolSize, MaxPoolSize, ConnectionLifeTime and Validate, each ended by "\r".
  virtual AnsiString GetPoolKey() const;
  // Field by field: Username and Server without ASCII case, Password and ConnectionString with
  // case, IOHandler by identity, each option object absent in both or present and equal in both.
  // False for nil.
  virtual bool Equals(const TNyConnectionParameters* Other) const;
  // Stores Value into an option object by the connection's property identifier (the HTTP and
  // proxy blocks, and SSL 65 to 68 and 73). The option objects must exist. Any other identifier
  // raises "Internal error in TNyConnectionParameters.SetProp...".
  virtual bool SetProp(Int32 Prop, const Variant& Value);
  // GetUserKey followed by GetPoolKey. Holds no secret: Password and ConnectionString do not
  // enter it.
  virtual AnsiString GetKey() const;

  // Creates the SSL, HTTP and proxy option objects.
  void CreateOptions();

  std::unique_ptr<TSSLOptions> SSLOptions;
  std::unique_ptr<THttpOptions> HttpOptions;
  std::unique_ptr<TProxyOptions> ProxyOptions;
  Int32 PoolId = 0;
  AnsiString ConnectionString;  // the requesting connection's full text, secrets included
  Int32 MinPoolSize = 0;
  Int32 MaxPoolSize = 100;
  AnsiString Username;
  AnsiString Server;
  AnsiString Password;
  Int32 ConnectionLifeTime = 0;  // milliseconds; 0: no limit
  bool Validate = false;
  TNyIOHandler* IOHandler = nullptr;  // not owned
  // Results of an overflow manager's GetConnection, for a caller that attaches its own
  // connection.
  TNyConnectionPool* Pool = nullptr;
  UInt32 PoolGeneration = 0;
};

// ---------------------------------------------------------------------------------------------
// TNyConnectionPool

// The base of the pools. Its copy of the parameters is made with the given set's virtual
// constructor and carries the same option objects.
class TNyConnectionPool : public TObject {
  NY_CLASS(TNyConnectionPool, TObject)
 public:
  // Manager may be nil for a pool used on its own.
  TNyConnectionPool(TNyConnectionPoolManager* Manager, const TNyConnectionParameters* Parameters);
  TNyConnectionPool(const TNyConnectionPool&) = delete;
  TNyConnectionPool& operator=(const TNyConnectionPool&) = delete;
  ~TNyConnectionPool() override;

  // ===== Virtual operations, in slot order =====

  virtual void Validate() {}
  virtual void Clear() {}
  virtual void Invalidate() {}
  // Connections out (and, for a local pool, free).
  virtual Int32 GetTotalConnectionsCount();
  // Takes Connection back: true when the pool kept it, false when it closed and freed it.
  virtual bool PutConnection(TNyConnection* Connection) = 0;
  // A connection for the caller, or nil.
  virtual TNyConnection* GetConnection() = 0;
  virtual void ResetValidation() {}

  // ===== Other operations =====

  // ReturnToPool's side: the manager's InternalReturnConnection, then PutConnection. On a
  // detached pool the connection is closed, and the last one back frees the pool.
  bool ReturnConnection(TNyConnection* Connection);

  // The manager's end for this pool: forgets the manager, closes the free connections and
  // refuses new ones. True when nothing is out, so the caller frees the pool now; otherwise the
  // pool frees itself from the process-wide list of detached pools once the last connection out
  // is back. The pool must be in that list already.
  bool Detach();
  // Neither connections nor a return in progress: the manager may free the pool.
  bool IsUnused();

  TNyConnectionPoolManager* Manager;  // nil once detached
  std::unique_ptr<TNyConnectionParameters> ConnectionParameters;
  TCriticalSection Lock;  // serialises GetConnection
  Int32 RefCount = 0;     // manager lookups in progress; guarded by the manager's Lock
  bool Overflow = false;
  Int32 UsedCount = 0;        // connections out or taken for validation; guarded by UsedLock
  TCriticalSection UsedLock;  // UsedCount, the free event of a local pool and the detach state
  TNyTickSource TickSource;   // ages connections; GetTickCount64 by default

 protected:
  bool Detached() const { return detached_; }  // read under UsedLock

 private:
  // Ends a return or a detach; true when the pool is now detached and unused, and so must be
  // freed by this caller.
  bool EndHold();

  TCriticalSection managerLock_;  // Manager, against detachment while a return asks it
  bool detached_ = false;         // under UsedLock
  Int32 holders_ = 0;             // returns and detaches in progress; under UsedLock
};

// ---------------------------------------------------------------------------------------------
// TNyLocalConnectionPool

// A pool that opens its connections itself and keeps the free ones in a ring of MaxPoolSize
// slots, each with the stamp of its return.
class TNyLocalConnectionPool : public TNyConnectionPool {
  NY_CLASS(TNyLocalConnectionPool, TNyConnectionPool)
 public:
  TNyLocalConnectionPool(TNyConnectionPoolManager* Manager,
                         const TNyConnectionParameters* Parameters);
  // Closes the free connections; connections out are not touched.
  ~TNyLocalConnectionPool() override;

  // One validation pass: a free connection that nobody took and returned during the last eight
  // passes is closed unless MinPoolSize is above 0, one not returned since the previous pass
  // must pass CheckIsValid, one that is no longer reusable is closed, and the pool sheds about
  // an eighth of its surplus over MinPoolSize.
  void Validate() override;
  // Closes every free connection.
  void Clear() override;
  // Every connection now free or out is closed when it is next taken or returned.
  void Invalidate() override;
  Int32 GetTotalConnectionsCount() override;
  // Keeps Connection when it passes the lifetime, validity and generation tests and then both
  // ResetForReuse and IsReusable; otherwise closes it.
  bool PutConnection(TNyConnection* Connection) override;
  // Waits for a slot (WaitTimeout), then a free connection that still passes (IsReusable among
  // the tests), else a new one.
  // Raises "Maximum connections reached in pool" when no slot frees in time.
  TNyConnection* GetConnection() override;
  // Every connection must pass CheckIsValid before it is next handed out or kept.
  void ResetValidation() override;

  // Abstract: raises "The TNyLocalConnectionPool.GetConnectorClass function must be overriden".
  virtual const TNyConnectionClass* GetConnectorClass();
  // A new connection of the connector class with the pool's credentials and options; nil from
  // an overflow pool.
  virtual std::unique_ptr<TNyConnection> CreateNewConnector();
  // Connects Connection; on failure closes it, releases the request's slot and raises again.
  virtual void ConnectConnector(std::unique_ptr<TNyConnection>& Connection);
  // Server, user name and password, then InitConnectorOptions.
  virtual void InitConnectorParams(TNyConnection* Connection);
  // The I/O handler, then the option values the parameters carry: SSL 68, 65, 67, 73, 66, HTTP
  // 50 to 56, proxy 57 to 63, through the connection's SetProp.
  virtual void InitConnectorOptions(TNyConnection* Connection);
  // Puts Connection at the tail of the ring with Stamp and releases its slot. False, with
  // nothing changed, when the ring is full or the pool is detached.
  virtual bool InternalPutConnection(std::unique_ptr<TNyConnection>& Connection, UInt32 Stamp);

  // ===== Non-virtual operations =====

  // True when ConnectionLifeTime is 0 or the connection is not older than it.
  bool CheckLifeTime(const TNyConnection* Connection) const;
  // CheckIsValid, a failure raised by it counting as invalid; records Generation in the
  // connection whatever the answer.
  bool CheckConnector(TNyConnection* Connection);
  // Under UsedLock: one slot more; the last slot of a pool that limits resets the free event.
  void IncUsedCount();
  // Takes the connection at the head of the ring with its stamp. Counting it as used refuses
  // when UsedCount is already at MaxPoolSize.
  bool TakeFreeConnection(bool CountAsUsed, std::unique_ptr<TNyConnection>& Connection,
                          UInt32& Stamp);
  // Disconnects and frees Connection, ignoring failures of either; then, unless KeepCount,
  // releases its slot.
  void CloseConnector(std::unique_ptr<TNyConnection>& Connection, bool KeepCount);

  // The ring: FreeConnections and FreeStamps, guarded by FreeLock with the three below.
  std::vector<std::unique_ptr<TNyConnection>> FreeConnections;
  Int32 FreeCount = 0;
  Int32 HeadIndex = 0;
  Int32 TailIndex = 0;
  std::vector<UInt32> FreeStamps;
  UInt32 ReturnCounter = 0;  // under ReturnLock
  // The ReturnCounter of each of the last eight passes, newest first; Validate's own state,
  // like Surplus.
  std::array<UInt32, 8> ReturnHistory{};
  Int32 Surplus = 0;
  std::atomic<UInt32> Generation{0};
  std::atomic<UInt32> MinValidGeneration{0};
  TEvent FreeEvent{true, true};  // signalled while a slot is free
  TCriticalSection FreeLock;     // taken before UsedLock
  TCriticalSection ReturnLock;   // never held with FreeLock or UsedLock
  UInt32 WaitTimeout = ConnectionWaitTimeout;

 private:
  Int32 Capacity() const { return static_cast<Int32>(FreeConnections.size()); }
  UInt32 NewStamp();
  void ReleaseUsedSlot();
};

// ---------------------------------------------------------------------------------------------
// TNyOverflowConnectionPool

// A pool of the connections that callers opened and returned: it opens none and limits only
// how many it keeps.
class TNyOverflowConnectionPool : public TNyLocalConnectionPool {
  NY_CLASS(TNyOverflowConnectionPool, TNyLocalConnectionPool)
 public:
  TNyOverflowConnectionPool(TNyConnectionPoolManager* Manager,
                            const TNyConnectionParameters* Parameters);

  std::unique_ptr<TNyConnection> CreateNewConnector() override { return nullptr; }
  void ConnectConnector(std::unique_ptr<TNyConnection>&) override {}
  void InitConnectorParams(TNyConnection*) override {}
};

// ---------------------------------------------------------------------------------------------
// TValidateThread

// Validates its manager's pools every Period milliseconds, looking for termination every Step
// milliseconds (a termination wakes it at once). A pass that fails for one pool goes on with the
// next, and the thread keeps running.
class TValidateThread : public TThread {
  NY_CLASS(TValidateThread, TThread)
 public:
  static constexpr UInt32 DefaultPeriod = 30000;
  static constexpr UInt32 DefaultStep = 200;

  // Started by the caller.
  TValidateThread(TNyConnectionPoolManager* Manager, UInt32 Period, UInt32 Step);
  ~TValidateThread() override;

  TNyConnectionPoolManager* Manager;  // not owned

 protected:
  void Execute() override;
  void TerminatedSet() override { wake_.SetEvent(); }

 private:
  const UInt32 period_;
  const UInt32 step_;
  TEvent wake_{true, false};
};

// ---------------------------------------------------------------------------------------------
// TNyConnectionPoolManager

// The class operations of a manager class, acting on the class's one instance.
class TNyConnectionPoolManagerClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;

  // The index of the class's instance in the manager list, -1 without one. Abstract here:
  // raise "The TNyConnectionPoolManager.GetPoolManagerIndex function must be overriden" (and
  // the procedure text for the setter).
  virtual Int32 GetPoolManagerIndex() const;
  virtual void SetPoolManagerIndex(Int32 Value) const;

  // A connection for Parameters from the pool that matches them, made with the instance (which
  // this call creates when the class has none) and the pool (likewise); nil from an overflow
  // pool without a free connection. The manager list must exist.
  TNyConnection* GetConnection(TNyConnectionParameters* Parameters) const;
  // The instance's ClearPools, when there is one.
  void Clear() const;
  // The instance's InvalidatePools, when there is one.
  void AsyncClear() const;
  // The instance's Shutdown, when there is one.
  void Shutdown() const;

 private:
  TNyConnectionPoolManager* Instance() const;
};

// The owner of the pools of one manager class and of their validation thread.
class TNyConnectionPoolManager : public TObject {
  NY_CLASS_META(TNyConnectionPoolManager, TObject, TNyConnectionPoolManagerClass)
 public:
  // Starts the validation thread with the default period.
  TNyConnectionPoolManager();
  // Stops the thread, then ClearPools.
  ~TNyConnectionPoolManager() override;

  // The first pool whose parameters equal Parameters, or a new one; its RefCount goes up by one
  // until ReleaseConnectionPool.
  TNyConnectionPool* GetConnectionPool(TNyConnectionParameters* Parameters);
  void ReleaseConnectionPool(TNyConnectionPool* Pool);
  // Frees every pool no lookup is using (detaching those with connections out), until none is
  // left.
  void ClearPools();
  // Invalidate on every pool.
  void InvalidatePools();
  // Stops and joins the validation thread; the pools stay usable. Called before the host
  // finalises; idempotent.
  void Shutdown();
  // One validation pass over every pool, last to first, under Lock: a pool no lookup uses and
  // that holds no connection is freed. A pass that fails for a pool goes on with the next. Stops
  // early when Thread (may be nil) is terminated.
  void ValidatePools(const TThread* Thread);

  virtual std::unique_ptr<TNyConnectionPool> CreateConnectionPool(
      TNyConnectionParameters* Parameters) = 0;
  // Under the pool's Lock, the pool's GetConnection.
  virtual TNyConnection* InternalGetConnection(TNyConnectionPool* Pool,
                                               TNyConnectionParameters* Parameters);
  // The connection to put back: Connection itself.
  virtual TNyConnection* InternalReturnConnection(TNyConnection* Connection) { return Connection; }

  TNyObjectList Pools;       // of TNyConnectionPool, owned
  TCriticalSection Lock;     // Pools and the pools' RefCount
  TNyTickSource TickSource;  // handed to every new pool

 protected:
  // A manager whose thread runs every Period ms, stepping by Step ms, with Ticks (nil: the
  // monotonic clock) for its pools.
  TNyConnectionPoolManager(UInt32 Period, UInt32 Step, TNyTickSource Ticks);

 private:
  TCriticalSection threadLock_;  // ValidateThread against concurrent shutdowns
  std::unique_ptr<TValidateThread> ValidateThread;
};

// Makes overflow pools.
class TNyOverflowConnectionPoolManager : public TNyConnectionPoolManager {
  NY_CLASS_META(TNyOverflowConnectionPoolManager, TNyConnectionPoolManager,
                TNyConnectionPoolManagerClass)
 public:
  TNyOverflowConnectionPoolManager() = default;

  std::unique_ptr<TNyConnectionPool> CreateConnectionPool(
      TNyConnectionParameters* Parameters) override;
  // The inherited result; also the pool and its generation into Parameters' Pool and
  // PoolGeneration.
  TNyConnection* InternalGetConnection(TNyConnectionPool* Pool,
                                       TNyConnectionParameters* Parameters) override;

 protected:
  using TNyConnectionPoolManager::TNyConnectionPoolManager;
};

// ---------------------------------------------------------------------------------------------
// Module state

// Creates the process-wide manager list when it does not exist.
void CreatePoolManagerList();
// Frees the list with every manager and its pools, and forgets each class's index.
void FreePoolManagerList();
// Installs the pool's side of TNyConnection::ReturnToPool; runs whenever a manager is made (the
// pools the library makes are a manager's).
void NyConnectionPoolInit();
