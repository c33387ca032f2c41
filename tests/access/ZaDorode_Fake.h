#pragma once
// A fake provider for the generic connection, command, transaction and record set: a tiny
// "engine" that keeps rows as texts, understands BEGIN, COMMIT, ROLLBACK and the savepoint
// statements, appends the first parameter's values on INSERT, and logs every statement it is
// asked to run. Rows whose value is "bad" fail the way a constraint violation would.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "access/NyProps.h"
#include "access/ZaDorode.h"
#include "core/NyTypes.h"
#include "rtl/SysUtils.h"

namespace fake {

// The engine: committed rows, the rows of open transactions and savepoints, the statement log.
struct TEngine {
  std::vector<std::string> Rows;
  bool InTransaction = false;
  std::vector<std::string> BeginSnapshot;
  std::vector<std::pair<std::string, std::vector<std::string>>> Savepoints;
  std::vector<std::string> Log;
  std::set<std::string> FailStatements;  // statements that fail when run

  void Run(const std::string& sql) {
    Log.push_back(sql);
    if (FailStatements.count(sql)) throw ENyError(99, "engine refused: " + sql);
    if (sql == "BEGIN") {
      if (InTransaction) throw ENyError(1, "cannot start a transaction within a transaction");
      InTransaction = true;
      BeginSnapshot = Rows;
    } else if (sql == "COMMIT") {
      InTransaction = false;
      Savepoints.clear();
    } else if (sql == "ROLLBACK") {
      InTransaction = false;
      Rows = BeginSnapshot;
      Savepoints.clear();
    } else if (sql.starts_with("ROLLBACK TO SAVEPOINT ")) {
      const std::string name = sql.substr(22);
      for (size_t i = Savepoints.size(); i-- > 0;) {
        if (Savepoints[i].first == name) {
          Rows = Savepoints[i].second;
          Savepoints.resize(i + 1);
          return;
        }
      }
      throw ENyError(1, "no such savepoint: " + name);
    } else if (sql.starts_with("RELEASE SAVEPOINT ")) {
      const std::string name = sql.substr(18);
      for (size_t i = Savepoints.size(); i-- > 0;) {
        if (Savepoints[i].first == name) {
          Savepoints.resize(i);
          return;
        }
      }
      throw ENyError(1, "no such savepoint: " + name);
    } else if (sql.starts_with("SAVEPOINT ")) {
      Savepoints.emplace_back(sql.substr(10), Rows);
    }
  }

  void Insert(const std::string& sql, const std::string& value) {
    Log.push_back(sql + " <- " + value);
    if (value == "bad") throw ENyError(19, "constraint failed: " + value);
    Rows.push_back(value);
  }
};

inline std::atomic<int> LiveCommands{0};
inline std::atomic<int> LiveRecordSets{0};
inline std::atomic<int> LiveConnections{0};
inline std::atomic<int> ValidityChecks{0};  // CheckIsValid calls of every fake connection

class TFakeConnection;

// ---------------------------------------------------------------------------------------------

class TFakeCommandClass : public TNyCommandClass {
 public:
  using TNyCommandClass::Create;
  using TNyCommandClass::TNyCommandClass;
  const TSQLParserClass* GetParserClass() const override { return TSQLParser::StaticClass(); }
};

// A command that runs its final SQL on the connection's engine: INSERT statements once per row
// of the batch window (the value of the first parameter), the rest as they are.
class TFakeCommand : public TNyCommand {
  NY_CLASS_META(TFakeCommand, TNyCommand, TFakeCommandClass)
 public:
  TFakeCommand() { ++LiveCommands; }
  ~TFakeCommand() override { --LiveCommands; }

  bool GetPrepared() override { return prepared; }
  void Prepare() override {
    prepared = true;
    TNyCommand::Prepare();
  }
  void Unprepare() override {
    prepared = false;
    TNyCommand::Unprepare();
  }
  TCursorState GetCursorState() override { return state; }
  void SetCursorState(TCursorState Value) override { state = Value; }
  void Execute() override;

  // The provider's way: a window on this command itself, in one transaction or savepoint.
  bool NeedBatchTransaction() override { return NeedTransaction; }
  bool NeedBatchSavepoint() override { return NeedSavepoint; }
  Int32 GetBatchIters(Int32 Iters) override {
    return ItersPerExecution > 0 ? ItersPerExecution : Iters;
  }
  void InternalExecuteBatch(Int32 Iters, Int32 Offset) override {
    if (UseBaseBatch) {
      TNyCommand::InternalExecuteBatch(Iters, Offset);
      return;
    }
    BatchIters = Iters;
    BatchOffset = Offset;
    if (DuringBatch) DuringBatch();
    Execute();
  }

  bool NeedTransaction = true;
  bool NeedSavepoint = true;
  bool UseBaseBatch = false;
  Int32 ItersPerExecution = 0;
  std::function<void()> DuringBatch;
  int Executions = 0;

 private:
  bool prepared = false;
  TCursorState state = csInactive;
};

class TFakeTransaction : public TNyTransaction {
  NY_CLASS(TFakeTransaction, TNyTransaction)
 public:
  TFakeTransaction() = default;
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  void Savepoint(std::string_view Name) override;
  void ReleaseSavepoint(std::string_view Name) override;
  void RollbackToSavepoint(std::string_view Name) override;
  bool GetInTransaction() override;

 private:
  TFakeConnection* Connection() const;
  void Run(const std::string& sql);
};

// A record set whose opening logs its SQL and holds as many records as its connection says.
class TFakeRecordSet : public TNyRecordSet {
  NY_CLASS_META(TFakeRecordSet, TNyRecordSet, TNyRecordSetClass)
 public:
  TFakeRecordSet() {
    ++LiveRecordSets;
    SetCommand(std::make_unique<TFakeCommand>());
  }
  ~TFakeRecordSet() override {
    try {
      Close();
    } catch (...) {
    }
    --LiveRecordSets;
  }

  bool SetProp(Int32 Prop, const Variant& Value) override {
    PropsSet.push_back(Prop);
    return TNyRecordSet::SetProp(Prop, Value);
  }
  void InternalOpen() override;
  void InternalClose() override;

  std::vector<Int32> PropsSet;
  int Opens = 0;
};

class TFakeConnection : public TNyConnection {
  NY_CLASS_META(TFakeConnection, TNyConnection, TNyConnectionClass)
 public:
  TFakeConnection() { ++LiveConnections; }
  ~TFakeConnection() override {
    try {
      Disconnect();
    } catch (...) {
    }
    FreeInternalObjects();
    --LiveConnections;
  }

  const TNyCommandClass* GetCommandClass() override { return TFakeCommand::StaticClass(); }
  const TNyRecordSetClass* GetRecordSetClass() override { return TFakeRecordSet::StaticClass(); }
  const TClass* GetTransactionClass() override { return TFakeTransaction::StaticClass(); }
  bool CanReuseInternalCommand(TNyCommand* Command) override {
    return ReuseCommands && TNyConnection::CanReuseInternalCommand(Command);
  }

  void Connect(std::string_view ConnectString) override {
    ++Connects;
    if (ConnectFailures > 0) {
      --ConnectFailures;
      throw ENyError(10, "cannot reach the database");
    }
    Connected = true;
    TNyConnection::Connect(ConnectString);
  }
  void Disconnect() override {
    if (!Connected) return;
    if (DisconnectFailures > 0) {
      --DisconnectFailures;
      throw ENyError(12, "the database did not answer");
    }
    ++Disconnects;
    LostDuringDisconnect = ConnectionLost;
    Connected = false;
  }

  bool CheckIsValid() override {
    ++Checks;
    ++ValidityChecks;
    if (CheckRaises) throw ENyError(11, "connection lost");
    return CheckAnswer;
  }

  // Property 4 is the provider's own here.
  bool SetProp(Int32 Prop, const Variant& Value) override {
    if (Prop == prConnectionLost) {
      ConnectionLost = VarToBoolean(Value);
      return true;
    }
    return TNyConnection::SetProp(Prop, Value);
  }
  bool GetProp(Int32 Prop, Variant& Value) override {
    if (Prop == prConnectionLost) {
      Value = ConnectionLost;
      return true;
    }
    return TNyConnection::GetProp(Prop, Value);
  }

  TEngine Engine;
  int Connects = 0;
  int Disconnects = 0;
  int ConnectFailures = 0;     // so many Connect calls fail
  int DisconnectFailures = 0;  // so many Disconnect calls of a connected connection fail
  int Checks = 0;              // CheckIsValid calls
  bool CheckAnswer = true;
  bool CheckRaises = false;
  std::atomic<int> Users{0};  // threads holding the connection, counted by the pool tests
  bool ConnectionLost = false;
  bool LostDuringDisconnect = false;
  bool ReuseCommands = true;
  Int32 RecordSetRows = 1;  // records of every opened record set
  bool FailRecordSetClose = false;
};

// ---------------------------------------------------------------------------------------------

inline TFakeConnection* FakeOf(TNyConnection* c) {
  return static_cast<TFakeConnection*>(c);
}

inline void TFakeCommand::Execute() {
  ++Executions;
  TEngine& engine = FakeOf(GetConnection())->Engine;
  const std::string sql = GetFinalSQL();
  if (!sql.starts_with("INSERT")) {
    engine.Run(sql);
    return;
  }
  TNyCommand* source = BatchOwner ? BatchOwner : this;
  TParamDesc* p = source->GetParams()->Count() ? source->GetParams()->GetItem(0) : nullptr;
  for (Int32 i = 0; i < BatchIters; ++i) {
    engine.Insert(sql, p ? std::string(VarToStr(p->GetItemValue(BatchOffset + i))) : "");
    ++BatchItersDone;
  }
}

inline TFakeConnection* TFakeTransaction::Connection() const {
  return FakeOf(Connections.GetItem(0));
}
inline void TFakeTransaction::Run(const std::string& sql) {
  Connection()->ExecuteSQL(sql);
}
inline bool TFakeTransaction::GetInTransaction() {
  // The engine's own state wins, as a provider that asks its database.
  Active = Connection()->Engine.InTransaction;
  return Active;
}
inline void TFakeTransaction::StartTransaction() {
  CheckInactive();
  Run("BEGIN");
  Active = true;
  NativeTransaction = true;
}
inline void TFakeTransaction::Commit() {
  CheckActive();
  if (NativeTransaction) Run("COMMIT");
  Active = false;
}
inline void TFakeTransaction::Rollback() {
  CheckActive();
  if (NativeTransaction) Run("ROLLBACK");
  Active = false;
}
inline void TFakeTransaction::Savepoint(std::string_view Name) {
  CheckActive();
  Run("SAVEPOINT " + std::string(Name));
}
inline void TFakeTransaction::ReleaseSavepoint(std::string_view Name) {
  CheckActive();
  Run("RELEASE SAVEPOINT " + std::string(Name));
}
inline void TFakeTransaction::RollbackToSavepoint(std::string_view Name) {
  CheckActive();
  Run("ROLLBACK TO SAVEPOINT " + std::string(Name));
}

inline void TFakeRecordSet::InternalOpen() {
  ++Opens;
  TFakeConnection* connection = FakeOf(GetConnection());
  const std::string sql = GetCommand()->GetFinalSQL();
  connection->Engine.Log.push_back("OPEN " + sql);
  if (sql.find("fail") != std::string::npos) throw ENyError(1, "no such table");
  RecordCount = connection->RecordSetRows;
}

inline void TFakeRecordSet::InternalClose() {
  TFakeConnection* connection = FakeOf(GetConnection());
  if (connection && connection->FailRecordSetClose) throw ENyError(5, "database is locked");
}

}  // namespace fake
