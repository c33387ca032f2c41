#pragma once
// The connection object: what `connect` returns. Its native (TPythonConnection) owns one SQLite
// connection of the data-access layer (or borrows one from a pool), a connection-string builder
// over the Python and SQLite keys, the list of its open cursors, the pooling settings and the
// autocommit switch, and runs the implicit transactions that cursors ask for while autocommit is
// off.
//
// The cursor list holds borrowed references: a cursor holds its connection object, and leaves
// the list when it is closed or freed, so no reference cycle keeps either alive. Engine work
// (connecting, transactions, statements, closing) runs without the interpreter lock; while a call
// of the connection or of one of its cursors runs, the connection is busy on that thread and
// every other thread's call is refused, so one engine connection is never used by two threads.

#include "python/Python_Objects.h"  // first: Python.h

#include <memory>
#include <thread>
#include <vector>

#include "access/NyConnectionPool.h"
#include "access/NyConnectionString.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"
#include "rtl/Variants.h"

class TPythonConnectionPoolManagerClass;

enum TPythonListOperation : Byte { olAdd, olRemove };

// A cursor on a connection's list, as the connection sees it (TPythonCursor, which builds on the
// connection, implements it): the connection closes it when it closes.
class IPythonConnectionCursor {
 public:
  virtual void Close() = 0;

 protected:
  ~IPythonConnectionCursor() = default;
};

class TPythonConnectionClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
  virtual const TNyConnectionClass* GetConnectionClass() const;
  virtual const TConnectionStringBuilderClass* GetConnectionStringBuilderClass() const;
  virtual const TNyConnectionPoolManagerClass* GetPoolManagerClass() const;
};

class TPythonConnection : public TPythonDbObject {
  NY_CLASS_META(TPythonConnection, TPythonDbObject, TPythonConnectionClass)
 public:
  TPythonConnection();
  ~TPythonConnection() override;
  // The data-layer connection and the builder of the class's kinds; run once the object is whole
  // (a constructor cannot reach the class's own class operations).
  virtual void Initialize();

  void AddTypeCast(Word DBType, Word DataType, Int32 FieldLength) override;
  void AddTypeCast(const AnsiString& Name, Word DataType, Int32 FieldLength) override;
  void ClearTypeCast() override;

  // Python keys are kept here; every other identifier goes to the data-layer connection.
  virtual Variant GetProp(Int32 Id);
  virtual void SetProp(Int32 Id, const Variant& Value);
  virtual AnsiString GetConnectionString();
  virtual void SetConnectionString(const AnsiString& Text);
  virtual void ConnectionStringApplied() {}
  virtual bool UsesNativeAutoCommit() const { return false; }
  virtual bool SupportsTwoPhase() const { return false; }
  virtual bool InTransaction();
  virtual void StartTransaction();
  virtual void Connect();
  virtual void Disconnect();
  virtual void ClearMapRules();
  virtual bool CommitsAfterStatement() const { return false; }
  virtual void Commit();
  virtual void AutoCommitTransaction();
  virtual void Rollback();

  // SetConnectionString, then ApplyPooling.
  void AssignConnectionString(const AnsiString& Text);
  void ApplyPooling();
  void OpenDataConnection();
  void AfterConnect();
  void SetAutocommit(bool Flag);
  // True when it started a transaction (autocommit off and none active).
  bool BeginImplicitTransaction();
  void EndImplicitTransaction();
  void AbortImplicitTransaction();
  // olAdd / olRemove under the list's lock; the list holds no references.
  void UpdateCursorList(IPythonConnectionCursor* Cursor, TPythonListOperation Operation);
  // Detaches the record, closes every cursor of a snapshot of the list, rolls back an open
  // transaction and returns the connection to its pool or disconnects and frees it. Every step
  // runs; the first failure is raised at the end.
  void Close();
  bool Connected() const { return DataConnection && DataConnection->GetConnected(); }
  // Raises ProgrammingError-worthy Exception when another thread runs a call of this connection.
  void CheckNotBusy() const;
  // A call of this connection or of one of its cursors runs on another thread / on this one.
  bool BusyElsewhere() const;
  bool BusyHere() const;
  // Waits without the interpreter lock until no other thread runs a call of this connection;
  // for the paths that cannot refuse (deallocation).
  void WaitUntilIdle() const;

  std::unique_ptr<TConnectionStringBuilder> Builder;
  bool Pooled = false;
  bool DisablePooling;
  Int32 PoolId;
  std::unique_ptr<TNyConnectionParameters> PoolParameters;
  bool Autocommit = true;
  Int32 BuiltinTypeCastCount = 0;
  TCriticalSection CursorsLock;  // re-entrant
  std::vector<IPythonConnectionCursor*> Cursors;
  // Owned; a pooled one goes back to its pool instead of being freed.
  std::unique_ptr<TNyConnection> DataConnection;
  // The thread whose call is running; empty while none runs. Read and written only with the
  // interpreter lock held.
  std::thread::id BusyThread;
};

class TPythonSQLiteConnectionClass : public TPythonConnectionClass {
 public:
  using TPythonConnectionClass::TPythonConnectionClass;
  const TNyConnectionClass* GetConnectionClass() const override;
  const TConnectionStringBuilderClass* GetConnectionStringBuilderClass() const override;
};

class TPythonSQLiteConnection : public TPythonConnection {
  NY_CLASS_META(TPythonSQLiteConnection, TPythonConnection, TPythonSQLiteConnectionClass)
 public:
  TPythonSQLiteConnection() = default;
};

// Marks a connection busy on this thread for the life of the guard.
class TPythonConnectionBusy {
 public:
  explicit TPythonConnectionBusy(TPythonConnection* Connection);
  ~TPythonConnectionBusy();
  TPythonConnectionBusy(const TPythonConnectionBusy&) = delete;
  TPythonConnectionBusy& operator=(const TPythonConnectionBusy&) = delete;

 private:
  TPythonConnection* connection_;
  bool marked_ = false;
};

class TPythonConnectionType : public TPythonObjectType {
  NY_CLASS_META(TPythonConnectionType, TPythonObjectType, TPythonObjectTypeClass)
 public:
  using TPythonObjectType::TPythonObjectType;
  bool InitType() override;
  std::unique_ptr<TPythonObject> NewInstance(PyTypeObject* Type) override;
};

class TPythonSQLiteConnectionType : public TPythonConnectionType {
  NY_CLASS_META(TPythonSQLiteConnectionType, TPythonConnectionType, TPythonObjectTypeClass)
 public:
  using TPythonConnectionType::TPythonConnectionType;
};

// The native of a connection object of the module, or nil (closed, or not a connection).
TPythonConnection* ConnectionOf(PyObject* Object);
// True when the native exists and is connected; otherwise InterfaceError "connection is closed"
// is raised and false answered.
bool CheckConnected(PyObject* Object);
// The Python busy-wait hook for the SQLite commands: releases the interpreter lock around each
// sleep. Installed when the module is first imported.
void InstallPythonBusyWaitHook();

inline constexpr const char* SConnectionIsClosed = "connection is closed";
inline constexpr const char* SConnectionNotInitialized = "the connection is not initialized";
inline constexpr const char* SConnectionInUse = "the connection is in use by another thread";
inline constexpr const char* SRecursiveCursorUse = "Recursive use of cursors not allowed";

// Raises ProgrammingError "the connection is in use by another thread" and answers true while
// another thread runs a call of Connection (nil answers false).
bool RefuseOtherThread(TPythonConnection* Connection, TPythonErrorHandler* Handler);
