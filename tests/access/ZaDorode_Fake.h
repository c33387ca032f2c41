#pragma once
// A fake provider for the generic connection, command, transaction and record set: a tiny
// "engine" that keeps rows as texts, understands BEGIN, COMMIT, ROLLBACK and the savepoint
// statements, appends the first parameter's values on INSERT, and logs every statement it is
// asked to run. Rows whose value is "bad" fail the way a constraint violation would.
//
// Queries: a result registered under its exact SQL text (TEngine::Results) is what a record
// set of the fake reads. Its columns say how the provider describes them, its rows are Variants
// written into the records block by block; a value FailValue makes reading that row fail.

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
#include "memdata/MemData_Blob.h"
#include "rtl/SysUtils.h"
#include "typemap/NyDataTypeMap_Registry.h"

namespace fake {

// Database type codes of the fake provider, registered with the type registry (a length may be
// given for the text type).
inline constexpr Word dbFakeInt = 901;
inline constexpr Word dbFakeText = 902;
inline constexpr Word dbFakeReal = 903;
inline constexpr Word dbFakeBlob = 904;
inline constexpr Word dbFakeDate = 905;
void RegisterFakeTypes();

// The converter registry of the fake: the default conversions, and fetch conversions of
// dbFakeText into dtInt32 and dtInt64.
TConverterManager* FakeConverterManager();

// How the fake describes one result column.
struct TFakeColumn {
  std::string Name;
  Word DataType = dtInt32;
  Word Length = 0;
  Word Scale = 0;
  Word DBType = dbFakeInt;
  Int32 DBLength = 0;
  Int32 DBScale = 0;
  std::string Table;       // the column's table when the provider knows it
  std::string ActualName;  // the table's column; empty: Name
  bool AutoInc = false;
  bool ReadOnly = false;
};

// A column with the fields that most tests give.
inline TFakeColumn Col(std::string name, Word type, Word length = 0, Word dbType = dbFakeInt,
                       Int32 dbLength = 0) {
  TFakeColumn c;
  c.Name = std::move(name);
  c.DataType = type;
  c.Length = length;
  c.DBType = dbType;
  c.DBLength = dbLength;
  return c;
}

// A value that makes the reading of its row fail.
inline const Variant FailValue = Variant("fail!");

struct TFakeResult {
  std::vector<TFakeColumn> Columns;
  std::vector<std::vector<Variant>> Rows;
  // The end is known only when a fetch finds fewer rows than it has room for; otherwise the
  // command is fetched as soon as the last row was read, as the SQLite provider does.
  bool LazyEnd = false;
  // False: the provider does not know the columns' tables; the dialect reads the FROM clause
  // and the record set analyses the select list.
  bool ColumnOrigins = true;
  bool FailDescribe = false;  // describing the columns fails
};

// The engine: committed rows, the rows of open transactions and savepoints, the statement log.
struct TEngine {
  std::map<std::string, TFakeResult> Results;  // by exact SQL text
  int Fetches = 0;                             // block reads of every record set
  std::vector<std::string> Rows;
  bool InTransaction = false;
  std::vector<std::string> BeginSnapshot;
  std::vector<std::pair<std::string, std::vector<std::string>>> Savepoints;
  std::vector<std::string> Log;
  std::set<std::string> FailStatements;  // statements that fail when run
  // Answers a query that Results does not hold (true: Result filled), from its text and the
  // command's parameters.
  std::function<bool(const std::string& SQL, TParamDescs* Params, TFakeResult& Result)> Query;
  int Queries = 0;  // executions answered by Query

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
class TFakeLoader;
class TFakeMetaData;

// ---------------------------------------------------------------------------------------------

class TFakeMapRulesClass : public TNyMapRulesClass {
 public:
  using TNyMapRulesClass::TNyMapRulesClass;
  TConverterManager* GetConverterManager() const override { return FakeConverterManager(); }
};

class TFakeMapRules : public TNyMapRules {
  NY_CLASS_META(TFakeMapRules, TNyMapRules, TFakeMapRulesClass)
 public:
  TFakeMapRules() : TNyMapRules(StaticClass()->GetMapRuleClass()) { RegisterFakeTypes(); }
};

class TFakeCommandClass : public TNyCommandClass {
 public:
  using TNyCommandClass::Create;
  using TNyCommandClass::TNyCommandClass;
  const TSQLParserClass* GetParserClass() const override { return TSQLParser::StaticClass(); }
  const TNyMapRulesClass* GetMapRulesClass() const override { return TFakeMapRules::StaticClass(); }
};

// A command that runs its final SQL on the connection's engine: INSERT statements once per row
// of the batch window (the value of the first parameter), the rest as they are.
class TFakeCommand : public TNyCommand {
  NY_CLASS_META(TFakeCommand, TNyCommand, TFakeCommandClass)
 public:
  TFakeCommand() { ++LiveCommands; }
  ~TFakeCommand() override { --LiveCommands; }

  bool GetPrepared() override { return prepared; }
  // A registered query becomes a cursor statement.
  void Prepare() override {
    prepared = true;
    Result = FindResult();
    CommandType = Result ? ctCursor : ctStatement;
    TNyCommand::Prepare();
  }
  void Unprepare() override {
    prepared = false;
    Result = nullptr;
    CommandType = ctUnknown;
    TNyCommand::Unprepare();
  }
  const TFakeResult* FindResult();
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
  const TFakeResult* Result = nullptr;  // the query being read; the engine's or Answer
  TFakeResult Answer;                   // the engine's Query answer for AnswerSQL
  std::string AnswerSQL;
  size_t Cursor = 0;  // the next row to read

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

// A record set of a registered query reads its rows; any other opening logs its SQL and holds
// as many records as its connection says.
class TFakeRecordSet : public TNyRecordSet {
  NY_CLASS_META(TFakeRecordSet, TNyRecordSet, TNyRecordSetClass)
 public:
  TFakeRecordSet() {
    ++LiveRecordSets;
    RegisterFakeTypes();
    CreateCommand();
    FetchRows = 25;
  }
  void CreateCommand() override { SetCommand(std::make_unique<TFakeCommand>()); }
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
  void InternalInitFieldDescs() override;
  void InternalFetch(PBlockHeader Block, bool FetchBack, Int32& RowCount) override;
  bool HasColumnOrigins() override {
    const TFakeResult* r = FakeCommand()->FindResult();
    return !r || r->ColumnOrigins;
  }
  // As the SQLite provider: a statement prepared only for the opening goes after its last row.
  bool NeedUnPrepareAfterFetch() override { return !Prepared; }
  bool ProcessFetchError(const Exception& E) override {
    (void)E;
    return SwallowFetchErrors;
  }

  TFakeCommand* FakeCommand() const { return static_cast<TFakeCommand*>(GetCommand()); }

  std::vector<Int32> PropsSet;
  int Opens = 0;
  bool SwallowFetchErrors = false;
};

class TFakeConnectionClass : public TNyConnectionClass {
 public:
  using TNyConnectionClass::Create;
  using TNyConnectionClass::TNyConnectionClass;
  const TNyMapRulesClass* GetMapRulesClass() const override { return TFakeMapRules::StaticClass(); }
};

class TFakeConnection : public TNyConnection {
  NY_CLASS_META(TFakeConnection, TNyConnection, TFakeConnectionClass)
 public:
  TFakeConnection() {
    ++LiveConnections;
    RegisterFakeTypes();
  }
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
  const TNyLoaderClass* GetLoaderClass() override;
  const TNyMetaDataClass* GetMetaDataClass() override;
  bool CanReuseInternalCommand(TNyCommand* Command) override {
    return ReuseCommands && TNyConnection::CanReuseInternalCommand(Command);
  }

  void Connect(std::string_view ConnectString) override {
    ++Connects;
    PooledAtConnect = Pool != nullptr;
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

  bool IsReusable(bool HandingOut) override {
    ++ReuseChecks;
    if (HandingOut) ++HandOutChecks;
    if (ReuseRaises) throw ENyError(13, "the file is gone");
    return ReusableAnswer;
  }
  bool ResetForReuse() override {
    ++Resets;
    ResetBeforeCheck = ReuseChecks == 0 || ResetBeforeCheck;
    return ResetAnswer;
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
  int ReuseChecks = 0;    // IsReusable calls
  int HandOutChecks = 0;  // of them on a hand-out
  bool ReusableAnswer = true;
  bool ReuseRaises = false;
  int Resets = 0;  // ResetForReuse calls
  bool ResetAnswer = true;
  bool ResetBeforeCheck = false;  // the first reset came before any IsReusable
  bool PooledAtConnect = false;   // Pool was set when Connect ran
  std::atomic<int> Users{0};      // threads holding the connection, counted by the pool tests
  bool ConnectionLost = false;
  bool LostDuringDisconnect = false;
  bool ReuseCommands = true;
  Int32 RecordSetRows = 1;  // records of every opened record set
  bool FailRecordSetClose = false;
};

// A loader of the fake: a fake command, and on request the load in the connection's internal
// transaction, committed after every CommitInterval rows, as the SQLite provider's loader does.
class TFakeLoader : public TNySimpleLoader {
  NY_CLASS_META(TFakeLoader, TNySimpleLoader, TNyLoaderClass)
 public:
  TFakeLoader() { CreateCommand(); }
  void CreateCommand() override { SetCommand(std::make_unique<TFakeCommand>()); }
  void Prepare() override {
    TNySimpleLoader::Prepare();
    if (UseTransaction) Restart();
  }
  void ExecuteRow() override {
    TNySimpleLoader::ExecuteRow();
    if (UseTransaction && CommitInterval > 0 && LoadedRows % CommitInterval == 0) Restart();
  }
  void Finish() override {
    if (UseTransaction && Tx()->GetInTransaction()) Tx()->Commit();
    TNySimpleLoader::Finish();
  }
  TFakeCommand* FakeCommand() const { return static_cast<TFakeCommand*>(GetCommand()); }

  bool UseTransaction = false;
  Int32 CommitInterval = 0;

 private:
  TNyTransaction* Tx() { return Transaction ? Transaction : Connection->GetInternalTransaction(); }
  void Restart() {
    if (Tx()->GetInTransaction()) Tx()->Commit();
    Tx()->StartTransaction();
  }
};

// A metadata reader of the fake that answers "tables" the way a provider does: a query built
// with AddWhere for each restriction, run on the reader's record set, its rows copied into the
// result with a computed TABLE_TYPE.
class TFakeMetaData : public TNyMetaData {
  NY_CLASS_META(TFakeMetaData, TNyMetaData, TNyMetaDataClass)
 public:
  TFakeMetaData() = default;
  std::unique_ptr<TNyRecordSet> CreateRecordSet() override {
    return std::make_unique<TFakeRecordSet>();
  }
  TData* GetTables(const TStrings& Restrictions) override {
    AnsiString where;
    AddWhere(where, "schema", Restrictions.Values("TABLE_SCHEMA"));
    AddWhere(where, "name", Restrictions.Values("TABLE_NAME"));
    AnsiString sql = "SELECT name FROM tables";
    if (!where.empty()) sql += " WHERE " + where;
    LastSQL = sql;
    TNyRecordSet* rs = GetRecordSet();
    rs->SetSQL(sql);
    rs->Open();
    CreateTablesFields();
    OpenResult();
    TDataHelper* from = GetRecordSetHelper();
    from->AllocBuffer();
    while (from->NextRecord()) {
      MemDataHelper->InitRecord();
      CopyRecord({1}, 0, {3});
      MemDataHelper->SetFieldValue(4, Variant("TABLE"));
      MemDataHelper->AppendRecord();
    }
    from->FreeBuffer();
    rs->Close();
    MemData->SetToBegin();
    return MemData.get();
  }
  AnsiString LastSQL;
};

// ---------------------------------------------------------------------------------------------
// Helpers of the record-set tests

// n rows: ID 1..n (dtInt32), NAME "row <i>" (dtString of 20), DATA a BLOB of i mod 50 bytes,
// NULL in every seventh row.
inline TFakeResult NumberedRows(int n) {
  TFakeResult r;
  r.Columns = {Col("ID", dtInt32), Col("NAME", dtString, 20, dbFakeText, 20),
               Col("DATA", dtBlob, 0, dbFakeBlob)};
  for (int i = 1; i <= n; ++i) {
    Variant data = Variant::Null();
    if (i % 7 != 0) data = Variant(AnsiString(size_t(i % 50), char('a' + i % 26)));
    r.Rows.push_back({Variant(i), Variant(AnsiString("row ") + IntToStr(i)), data});
  }
  return r;
}

// A record set of the fake connected to conn, with its SQL set.
inline std::unique_ptr<TFakeRecordSet> NewRecordSet(TNyConnection& conn, std::string_view sql) {
  auto rs = std::make_unique<TFakeRecordSet>();
  rs->SetConnection(&conn);
  rs->SetSQL(sql);
  return rs;
}

// The IDs of the records from the first, walking forwards.
inline std::vector<int> WalkIds(TNyRecordSet& rs) {
  std::vector<int> ids;
  TFieldDesc* id = rs.FieldByName("ID");
  rs.SetToBegin();
  for (rs.GetNextRecord(nullptr); !rs.GetEOF(); rs.GetNextRecord(nullptr)) {
    Variant v;
    rs.GetFieldAsVariant(id, ItemRecord(rs.GetCurrentItem()), v);
    ids.push_back(VarToInt32(v));
  }
  return ids;
}

// ---------------------------------------------------------------------------------------------

inline TFakeConnection* FakeOf(TNyConnection* c) {
  return static_cast<TFakeConnection*>(c);
}

inline const TFakeResult* TFakeCommand::FindResult() {
  if (!GetConnection()) return nullptr;
  TEngine& engine = FakeOf(GetConnection())->Engine;
  auto it = engine.Results.find(GetFinalSQL());
  if (it != engine.Results.end()) return &it->second;
  if (!engine.Query) return nullptr;
  // Asked once per text; Execute asks again, because the parameters may have changed.
  if (AnswerSQL != GetFinalSQL()) {
    TFakeResult answer;
    if (!engine.Query(GetFinalSQL(), GetParams(), answer)) return nullptr;
    Answer = std::move(answer);
    AnswerSQL = GetFinalSQL();
  }
  return &Answer;
}

inline void TFakeCommand::Execute() {
  ++Executions;
  TEngine& engine = FakeOf(GetConnection())->Engine;
  const std::string sql = GetFinalSQL();
  // Found again: the statement may have been rewritten since it was prepared.
  AnswerSQL.clear();
  if (const TFakeResult* r = FindResult()) Result = r;
  if (Result == &Answer) ++engine.Queries;
  if (Result) {
    engine.Log.push_back("EXECUTE " + sql);
    CommandType = ctCursor;
    Cursor = 0;
    SetCursorState(csExecuted);
    return;
  }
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
  if (FakeCommand()->FindResult()) {
    TNyRecordSet::InternalOpen();
    return;
  }
  connection->Engine.Log.push_back("OPEN " + sql);
  if (sql.find("fail") != std::string::npos) throw ENyError(1, "no such table");
  RecordCount = connection->RecordSetRows;
}

inline void TFakeRecordSet::InternalClose() {
  TFakeConnection* connection = FakeOf(GetConnection());
  if (connection && connection->FailRecordSetClose) throw ENyError(5, "database is locked");
  if (GetCommand()->GetCursorState() > csPrepared) GetCommand()->SetCursorState(csPrepared);
  TNyRecordSet::InternalClose();
  if (!Prepared) InternalUnPrepare();
}

inline void TFakeRecordSet::InternalInitFieldDescs() {
  const TFakeResult* result = FakeCommand()->FindResult();
  if (!result) throw ENyError(1, "SQL statement doesn't return rows");
  if (result->FailDescribe) throw ENyError(1, "cannot describe the columns");
  TablesInfo->BeginUpdate();
  try {
    if (!result->ColumnOrigins)
      GetSQLInfo()->ParseTablesInfo(GetCommand()->GetFinalSQL(), TablesInfo);
    Word no = 1;
    for (const TFakeColumn& c : result->Columns) {
      std::unique_ptr<TFieldDesc> created = CreateFieldDesc();
      auto* fd = static_cast<TNyFieldDesc*>(created.get());
      fd->Name = c.Name;
      fd->ActualName = c.ActualName.empty() ? c.Name : c.ActualName;
      fd->DBType = c.DBType;
      fd->DBLength = c.DBLength;
      fd->DBScale = c.DBScale;
      Word type = c.DataType;
      if (TFetchConverter* conv = GetFetchConverter(c.Name, c.DBType, c.DBLength, c.DBScale))
        type = conv->MapDataType;
      fd->SetDataType(type);
      fd->Length = c.Length;
      fd->Scale = c.Scale;
      fd->Size = GetFieldDataSize(type, c.Length);
      fd->FieldNo = no++;
      fd->ActualFieldNo = fd->FieldNo - 1;
      fd->IsAutoIncrement = c.AutoInc;
      fd->ReadOnly = c.ReadOnly;
      if (result->ColumnOrigins && !c.Table.empty()) {
        TNyTableInfo* table = TablesInfo->FindByName(c.Table);
        if (!table) {
          table = TablesInfo->Add();
          table->SetTableName(c.Table);
        }
        fd->TableInfo = table;
      }
      FieldDescs->Add(created.release());
    }
  } catch (...) {
    TablesInfo->EndUpdate();
    throw;
  }
  TablesInfo->EndUpdate();
}

inline void TFakeRecordSet::InternalFetch(PBlockHeader Block, bool FetchBack, Int32& RowCount) {
  (void)FetchBack;
  TFakeCommand* command = FakeCommand();
  ++FakeOf(GetConnection())->Engine.Fetches;
  RowCount = 0;
  const TFakeResult& result = *command->Result;
  const Int32 room = BlockItemCount(Block);
  while (RowCount < room && command->Cursor < result.Rows.size()) {
    const std::vector<Variant>& row = result.Rows[command->Cursor];
    void* rec = ItemRecord(BlockManager->BlockItem(Block, RowCount));
    TMemData::InitRecord(rec);
    CreateComplexFields(rec, true);
    for (int f = 0; f < FieldDescs->Count(); ++f) {
      TFieldDesc* fd = FieldDescs->Items(f);
      // A column the result does not carry (smart fetch's key-only rows) stays NULL.
      if (fd->ActualFieldNo < 0 || size_t(fd->ActualFieldNo) >= row.size()) continue;
      const Variant& v = row[size_t(fd->ActualFieldNo)];
      if (v.VarType() == varString && VarToStr(v) == VarToStr(FailValue))
        throw ENyError(11, "database disk image is malformed");
      if (v.IsNull()) continue;
      PutDataAsVariant(PtrOffset(rec, fd->DataOffset),
                       fd->HasValueLen() ? PtrOffset(rec, fd->Offset) : nullptr, fd->DataType(),
                       fd->HasValueLen() ? fd->Length : static_cast<Word>(fd->Size), fd->Scale,
                       false, v);
      if (fd->IsBlob()) GetBlob(fd, rec)->Commit();
      TMemData::SetNull(fd, rec, false);
    }
    ++command->Cursor;
    ++RowCount;
  }
  if (command->Cursor >= result.Rows.size() && (!result.LazyEnd || RowCount < room))
    command->SetCursorState(csFetched);
}

}  // namespace fake
