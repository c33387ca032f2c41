#pragma once
// The generic transaction of the data-access library (TNyTransaction) over a list of
// connections (TNyConnections). The base keeps the active, native and read-only flags and the
// isolation level; a provider starts, commits and rolls back by sending its own statements.
// Every connection owns one internal transaction that lists only that connection; batches use
// it and hold its lock while they run inside it.
//
// Ownership: the transaction owns its connection list and its lock, not the connections.

#include <string_view>

#include "rtl/Classes.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"
#include "rtl/Variants.h"

class TNyConnection;

enum TNyIsolationLevel : Byte {
  ilReadCommitted,
  ilReadUnCommitted,
  ilRepeatableRead,
  ilIsolated,
  ilSnapshot,
  ilCustom
};

// The connections a transaction spans; not owned.
class TNyConnections : public TList {
  NY_CLASS(TNyConnections, TList)
 public:
  TNyConnections() = default;
  TNyConnection* GetItem(int Index) const { return static_cast<TNyConnection*>(Items(Index)); }
  TNyConnection* operator[](int Index) const { return GetItem(Index); }
};

class TNyTransaction : public TObject {
  NY_CLASS(TNyTransaction, TObject)
 public:
  // Inactive, native, read-write, ilReadCommitted, no connections.
  TNyTransaction() = default;
  TNyTransaction(const TNyTransaction&) = delete;
  TNyTransaction& operator=(const TNyTransaction&) = delete;

  // ===== Virtual operations, in slot order =====

  // Appends the connection unless the list holds it; true when it was added.
  virtual bool AddConnection(TNyConnection* Connection);
  // True when it was in the list.
  virtual bool RemoveConnection(TNyConnection* Connection);
  // 22 isolation level (an ordinal, kept in one byte), 23 read-only; any other identifier
  // raises "Internal error in TNyTransaction.SetProp..." (GetProp likewise).
  virtual bool SetProp(Int32 Prop, const Variant& Value);
  virtual bool GetProp(Int32 Prop, Variant& Value);
  // The active flag; a provider may refresh it from the database first.
  virtual bool GetInTransaction() { return Active; }
  virtual bool IsActive() { return GetInTransaction(); }
  // Takes over Source's active flag; a taken-over active transaction is no longer native, so
  // that ending it here sends nothing to the database.
  virtual void AssignConnect(TNyTransaction* Source);
  // Raise "The TNyTransaction.<name> procedure must be overriden" here.
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  virtual Int32 ReservedQuery1() { return 0; }
  // These raise "Operation is not supported by the database" here.
  virtual void CommitRetaining();
  virtual void RollbackRetaining();
  virtual void Savepoint(std::string_view Name);
  virtual void ReleaseSavepoint(std::string_view Name);
  virtual void RollbackToSavepoint(std::string_view Name);
  // Inactive without a word to the database.
  virtual void ResetTransaction() { Active = false; }
  virtual bool ReservedQuery2() { return false; }

  // ===== Other operations =====

  // "Can't perform operation on inactive transaction" unless GetInTransaction.
  void CheckActive();
  // "Can't perform operation on active transaction" when GetInTransaction.
  void CheckInactive();
  // The lock batches hold while they run inside an active transaction; re-entrant.
  void Lock() { lock_.Enter(); }
  void Unlock() { lock_.Leave(); }
  TNyConnections* GetConnections() { return &Connections; }

  // ===== Fields =====

  bool Active = false;
  TNyConnections Connections;
  TNyIsolationLevel IsolationLevel = ilReadCommitted;
  bool ReadOnly = false;
  bool NativeTransaction = true;  // this object started the database transaction itself

 private:
  TCriticalSection lock_;
};
