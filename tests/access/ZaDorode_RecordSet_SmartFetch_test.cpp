// Smart fetch against the fake provider whose queries the linked engine answers: the key-only
// and data-by-key statements the generator writes run on a real table holding the same rows,
// and the rows a record set loads key first and by key are checked against a plain fetch.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SqliteTestDb.h"
#include "access/MqConsts.h"
#include "access/MqSQLGenerator.h"
#include "access/NyProps.h"
#include "access/ZaDorode_Fake.h"
#include "memdata/MemData_Blob.h"
#include "rtl/SysUtils.h"

using fake::Col;
using fake::NewRecordSet;
using fake::TFakeColumn;
using fake::TFakeConnection;
using fake::TFakeRecordSet;
using fake::TFakeResult;

namespace {

// SetUp registers a result for this exact text, so a plain open gets its rows from the fake. The
// statements derived from it are not registered and run on the SQLite table.
constexpr const char* UserSQL = "SELECT ID, NAME, DATA FROM t";

// The columns the fake describes, by the engine's column name.
TFakeColumn ColumnFor(const std::string& name) {
  // The types must agree with those of the registered rows: the record set compares the key and
  // data results with its own fields and refuses a mismatch, as FieldChecks shows.
  if (name == "ID") return Col("ID", dtInt32);
  if (name == "NAME") return Col("NAME", dtString, 20, fake::dbFakeText, 20);
  if (name == "DATA") return Col("DATA", dtBlob, 0, fake::dbFakeBlob);
  // An unexpected column fails the test but still gets a description, so the run can go on to its
  // end.
  ADD_FAILURE() << "unknown column " << name;
  return Col(name, dtInt32);
}

// A connection whose unregistered queries run on the engine against table t, which holds the
// rows of fake::NumberedRows; "?" markers take the command's parameters in list order.
class SmartFetchTest : public testing::Test {
 protected:
  void SetUp() override {
    conn.Connect({});
    plain = fake::NumberedRows(RowCount);
    db.Exec("CREATE TABLE t (ID INTEGER PRIMARY KEY, NAME TEXT, DATA BLOB)");
    // Copies the fake's rows into the table, so that both sources hold the same data and their
    // record sets can be compared.
    for (const auto& row : plain.Rows) {
      sqlite3_stmt* st = db.Prepare("INSERT INTO t VALUES (?, ?, ?)");
      sqlite3_bind_int(st, 1, VarToInt32(row[0]));
      const std::string name(VarToStr(row[1]));
      // SQLite counts parameters from 1. SQLITE_TRANSIENT makes it copy the bytes, because the
      // local string is gone before the statement is executed in the blob's case.
      sqlite3_bind_text(st, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
      // A parameter left unbound is NULL in SQLite, so a null DATA needs no call.
      if (!row[2].IsNull()) {
        const std::string data(VarToStr(row[2]));
        sqlite3_bind_blob(st, 3, data.data(), int(data.size()), SQLITE_TRANSIENT);
      }
      EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_finalize(st);
    }
    conn.Engine.Results[UserSQL] = plain;
    // Called for SQL without a registered result. The text is noted before it runs, so a statement
    // the engine refuses is also in the list.
    conn.Engine.Query = [this](const std::string& sql, TParamDescs* params, TFakeResult& out) {
      Statements.push_back(sql);
      return RunOnEngine(sql, params, out);
    };
  }

  bool RunOnEngine(const std::string& sql, TParamDescs* params, TFakeResult& out) {
    sqlite3_stmt* st = db.Prepare(sql);
    // A statement that cannot be prepared is reported to the caller as not answered.
    if (!st) return false;
    // Markers are matched by position alone, the list counting from 0 and SQLite from 1. A
    // generator that put parameters in the wrong order would thus fetch wrong rows, which the
    // tests would notice.
    for (int i = 0; i < sqlite3_bind_parameter_count(st); ++i) {
      TParamDesc* p = params->GetItem(i);
      if (p->GetNull())
        sqlite3_bind_null(st, i + 1);
      else
        sqlite3_bind_int64(st, i + 1, VarToInt64(p->GetValue()));
    }
    for (int c = 0; c < sqlite3_column_count(st); ++c)
      out.Columns.push_back(ColumnFor(sqlite3_column_name(st, c)));
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<Variant> row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        switch (sqlite3_column_type(st, c)) {
          case SQLITE_NULL:
            row.push_back(Variant::Null());
            break;
          case SQLITE_INTEGER:
            // The values here are small enough for 32 bits, and Variant(int) matches the Int32
            // type that ColumnFor gives to ID.
            row.push_back(Variant(sqlite3_column_int(st, c)));
            break;
          default:
            // Text and blobs are both taken by pointer and byte count, so a blob containing zero
            // bytes is not cut short.
            row.push_back(Variant(AnsiString(static_cast<const char*>(sqlite3_column_blob(st, c)),
                                             size_t(sqlite3_column_bytes(st, c)))));
        }
      }
      // A row deleted "by someone else" after the key-only read.
      if (!VanishedId || VarToInt32(row[0]) != VanishedId) out.Rows.push_back(row);
    }
    sqlite3_finalize(st);
    return true;
  }

  std::unique_ptr<TFakeRecordSet> SmartRecordSet(std::string_view sql = UserSQL) {
    auto rs = NewRecordSet(conn, sql);
    rs->SetProp(prKeyFields, "ID");
    rs->SetProp(prFetchRows, 10);
    // The fixture keeps a single generator. Another call destroys the previous one, so an earlier
    // smart record set must no longer be in use by then.
    gen = std::make_unique<TMqSQLGenerator>(nullptr);
    gen->SetRecordSet(rs.get());
    rs->SQLGenerator = gen.get();
    // Opening starts from this state and moves on to sfDataByKey once the keys have been read.
    rs->SmartFetchState = sfMetaInfo;
    return rs;
  }

  // Every record as "id|name|data length or ~", read through a record buffer as a user does.
  static std::vector<std::string> Walk(TNyRecordSet& rs) {
    std::vector<std::string> out;
    // Reading goes through a separate buffer, so the walk also covers values that are loaded after
    // the record was copied out.
    void* buf = nullptr;
    rs.AllocRecBuf(buf);
    rs.SetToBegin();
    for (rs.GetNextRecord(buf); !rs.GetEOF(); rs.GetNextRecord(buf)) {
      std::string line;
      for (const char* name : {"ID", "NAME", "DATA"}) {
        Variant v;
        rs.GetFieldAsVariant(rs.FieldByName(name), buf, v);
        if (!line.empty()) line += "|";
        // The high bound counts from 0, so one more than it is the length of the array; a blob of
        // 5 bytes gives "5".
        if (v.IsNull())
          line += "~";
        else if (VarIsArray(v))
          line += std::to_string(VarArrayHighBound(v, 1) + 1);
        else
          line += std::string(VarToStr(v));
      }
      out.push_back(line);
    }
    // The buffer must go back to the record set that allocated it.
    rs.FreeRecBuf(buf);
    return out;
  }

  int DataByKeyStatements() const {
    // Counts executions, not keys: a statement with ten conditions adds one. The key-only
    // statement has no "(ID=?)" and is passed over.
    int n = 0;
    for (const std::string& s : conn.Engine.Log)
      if (s.starts_with("EXECUTE ") && s.find("(ID=?)") != std::string::npos) ++n;
    return n;
  }

  // Not a multiple of ten on purpose of the arithmetic below: 45 rows take four full loads and one
  // of five rows.
  static constexpr int RowCount = 45;
  TFakeConnection conn;
  TTestDatabase db;
  TFakeResult plain;
  std::unique_ptr<TMqSQLGenerator> gen;
  std::vector<std::string> Statements;
  // Row ids start at 1, so 0 stands for no vanished row. When it is set, RunOnEngine compares the
  // first column, which therefore has to be ID.
  int VanishedId = 0;
};

TEST_F(SmartFetchTest, KeysFirstThenDataByKeyGiveThePlainRows) {
  // The reference is opened without smart fetch and gets the registered rows, so it does not
  // depend on the generator under test.
  auto reference = NewRecordSet(conn, UserSQL);
  reference->SetProp(prFetchAll, true);
  reference->Open();
  const std::vector<std::string> expected = Walk(*reference);
  ASSERT_EQ(expected.size(), size_t(RowCount));

  for (bool liveBlock : {true, false}) {
    SCOPED_TRACE(liveBlock);
    // The log belongs to the connection and runs on through both passes, so the checks compare
    // differences instead of totals.
    const int before = DataByKeyStatements();
    auto rs = SmartRecordSet();
    rs->SetProp(prLiveBlock, liveBlock);
    rs->Open();
    EXPECT_EQ(rs->SmartFetchState, sfDataByKey);
    // After opening, the full number of records exists, but they hold keys alone; no data
    // statement has run yet.
    EXPECT_EQ(rs->GetRecordCount(), RowCount);
    EXPECT_EQ(DataByKeyStatements(), before);
    // The key-only statement is the user's with the key list.
    EXPECT_NE(std::find(Statements.begin(), Statements.end(), "SELECT ID FROM t"),
              Statements.end());

    EXPECT_EQ(Walk(*rs), expected);
    // Ten rows per load.
    const int loads = (RowCount + 9) / 10;
    EXPECT_EQ(DataByKeyStatements() - before, loads);
    // The live block keeps the range loaded last only; otherwise every record stays loaded.
    int holding = 0;
    // The qualified TMemData call looks at the stored record directly. The record set's own field
    // access would load missing data and so change what is being counted.
    for (PItemHeader i = rs->FirstItem; i; i = ItemNext(i))
      holding += !rs->TMemData::GetNull(rs->FieldByName("NAME"), ItemRecord(i));
    // With the live block, four of the five loads have been let go: 45 - 4 * 10 leaves the 5 rows
    // of the last range.
    EXPECT_EQ(holding, liveBlock ? RowCount - (loads - 1) * 10 : RowCount);
    EXPECT_EQ(Walk(*rs), expected);
    // The second walk has to load everything again under the live block, ten statements in total;
    // without it the data is still there and the count stays at five.
    EXPECT_EQ(DataByKeyStatements() - before, liveBlock ? 2 * loads : loads);

    // Closing gives the command its statement back; the mode can open again.
    rs->Close();
    EXPECT_EQ(rs->GetCommand()->GetSQL(), UserSQL);
    // The key parameters were added for the data statements. Were they left behind, the user's
    // statement would run with parameters it has no markers for.
    EXPECT_EQ(rs->GetCommand()->GetParams()->Count(), 0);
    rs->Open();
    EXPECT_EQ(Walk(*rs), expected);
  }
}

TEST_F(SmartFetchTest, RecordBuffersAreCountedInReferenceSlots) {
  auto rs = SmartRecordSet();
  rs->Open();
  rs->SetRecNo(3);
  void* item = ItemRecord(rs->GetCurrentItem());
  Variant v;
  rs->GetFieldAsVariant(rs->FieldByName("DATA"), item, v);  // loads 1..10
  // The blob is asked for after the read above, since before the load the record holds nothing but
  // its key.
  TBlob* blob = rs->GetBlob(rs->FieldByName("DATA"), item);
  // Later checks are relative to this count, as the record itself already holds a reference.
  const Int32 refs = blob->RefCount();
  rs->AddRefRecord(item);
  // The first reference gives 101 and further ones add one each. Releasing the last drops the
  // count to 0, not to 100.
  EXPECT_EQ(rs->RecordRefCount(item), 101);
  EXPECT_EQ(blob->RefCount(), refs + 1);
  // A buffer copied from the record shares its slot.
  void* buf = nullptr;
  rs->AllocRecBuf(buf);
  // The copy takes over the slot and the blob pointer without raising a count. The AddRefRecord
  // calls that follow raise the shared record count, so the item and its copy report the same
  // number.
  std::memcpy(buf, item, size_t(rs->RecordSize));
  rs->AddRefRecord(buf);
  rs->AddRefRecord(buf);
  EXPECT_EQ(rs->RecordRefCount(buf), 103);
  rs->FreeRecord(buf);
  EXPECT_EQ(rs->RecordRefCount(item), 102);
  // The live block lets go of 1..10 while the buffer still shares record 3.
  rs->SetRecNo(30);
  rs->GetFieldAsVariant(rs->FieldByName("NAME"), ItemRecord(rs->GetCurrentItem()), v);
  // Loading the range around 30 would normally clear record 3, but its values must stay as long as
  // a buffer still points at the same blob.
  EXPECT_FALSE(rs->TMemData::GetNull(rs->FieldByName("NAME"), item));
  rs->FreeRecord(buf);
  EXPECT_EQ(rs->RecordRefCount(item), 101);
  // The blob was referenced once for the whole slot, not once per buffer: the record count went
  // from 103 down to 101 while the blob's count did not move.
  EXPECT_EQ(blob->RefCount(), refs + 1);
  // The last reference frees the values and the released record lets go of its own.
  rs->FreeRecord(buf);
  // Now the release that was put off takes place: NAME in the item is null again, and the key is
  // kept so the row can be loaded later.
  EXPECT_EQ(rs->RecordRefCount(item), 0);
  EXPECT_TRUE(rs->TMemData::GetNull(rs->FieldByName("NAME"), item));
  rs->FreeRecBuf(buf);
  // Record 3 loads again when it is read.
  rs->GetFieldAsVariant(rs->FieldByName("NAME"), item, v);
  // A released record is in the same condition as one not yet loaded, and an ordinary read brings
  // it back.
  EXPECT_EQ(VarToStr(v), "row 3");
}

TEST_F(SmartFetchTest, AccessInTheMiddleLoadsTheRangeAroundTheRecord) {
  auto rs = SmartRecordSet();
  rs->Open();
  // Record 40 first: 40..45 forwards, then backwards to ten records (36..45).
  rs->SetRecNo(40);
  void* buf = nullptr;
  rs->AllocRecBuf(buf);
  // Fills the buffer from record 40 before its data is there, so the read of NAME has to load the
  // range and also supply the value to the copy.
  rs->GetRecord(buf);
  Variant v;
  rs->GetFieldAsVariant(rs->FieldByName("NAME"), buf, v);
  EXPECT_EQ(VarToStr(v), "row 40");
  rs->FreeRecBuf(buf);
  ASSERT_EQ(DataByKeyStatements(), 1);
  std::string last;
  // Keeps the last match; the key-only statement from opening is in the same list but has no key
  // condition.
  for (const std::string& s : Statements)
    if (s.find("(ID=?)") != std::string::npos) last = s;
  EXPECT_EQ(last,
            "SELECT ID, NAME, DATA FROM t\nWHERE  ((ID=?) OR (ID=?) OR (ID=?) OR (ID=?) OR "
            "(ID=?) OR (ID=?) OR (ID=?) OR (ID=?) OR (ID=?) OR (ID=?)) ");
  // The item records of 36..45 are loaded, 35 is not.
  TFieldDesc* name = rs->FieldByName("NAME");
  // Ids and nulls are read through TMemData so that checking a record does not load it. The
  // expected range is 36 to 45, ten records.
  int loaded = 0;
  for (PItemHeader i = rs->FirstItem; i; i = ItemNext(i)) {
    const bool has = !rs->TMemData::GetNull(name, ItemRecord(i));
    Variant id;
    rs->TMemData::GetFieldAsVariant(rs->FieldByName("ID"), ItemRecord(i), id);
    EXPECT_EQ(has, VarToInt32(id) >= 36) << VarToInt32(id);
    loaded += has;
  }
  EXPECT_EQ(loaded, 10);
}

TEST_F(SmartFetchTest, ARowGoneSinceTheKeysWereReadIsRemoved) {
  auto rs = SmartRecordSet();
  rs->Open();
  // Set after opening: the keys of 45 rows have been read, and from now on the engine leaves 13
  // out of its answers.
  VanishedId = 13;
  std::vector<std::string> expected;
  // Served from the registered result, the reference still contains row 13, so it is filtered out
  // of the expected list by hand.
  auto reference = NewRecordSet(conn, UserSQL);
  reference->SetProp(prFetchAll, true);
  reference->Open();
  for (const std::string& line : Walk(*reference))
    if (!line.starts_with("13|")) expected.push_back(line);
  // The walk reaches 13's copy before the load finds it gone: the copy keeps its key only.
  std::vector<std::string> got = Walk(*rs);
  // Just the line of 13 is dropped; the other rows must come through unharmed by a removal in the
  // middle of a walk.
  std::vector<std::string> without13;
  for (const std::string& line : got)
    if (!line.starts_with("13|")) without13.push_back(line);
  EXPECT_EQ(without13, expected);
  EXPECT_EQ(rs->GetRecordCount(), RowCount - 1);
  // By the second walk the record itself is gone, so the lists must agree without filtering.
  EXPECT_EQ(Walk(*rs), expected);
}

TEST_F(SmartFetchTest, PrefetchedFieldsComeWithTheKeysAndAGoneRowIsAnError) {
  auto rs = SmartRecordSet();
  // Must be set before opening, because it changes the column list of the key-only statement.
  rs->SetProp(prPrefetchedFields, "NAME");
  rs->Open();
  EXPECT_NE(std::find(Statements.begin(), Statements.end(), "SELECT ID, NAME FROM t"),
            Statements.end());
  // The prefetched field needs no load.
  rs->SetRecNo(5);
  Variant v;
  rs->GetFieldAsVariant(rs->FieldByName("NAME"), ItemRecord(rs->GetCurrentItem()), v);
  EXPECT_EQ(VarToStr(v), "row 5");
  EXPECT_EQ(DataByKeyStatements(), 0);
  // NAME has been read without a load, so the row's disappearance goes unnoticed until DATA is
  // wanted.
  VanishedId = 5;
  try {
    // Here the missing row is the very one being read, so there is no value to return and an
    // exception is raised. The record is removed all the same, which the count below confirms.
    rs->GetFieldAsVariant(rs->FieldByName("DATA"), ItemRecord(rs->GetCurrentItem()), v);
    ADD_FAILURE() << "no error";
  } catch (const ESmartFetchError& e) {
    EXPECT_EQ(e.Message, SRecordNotFound);
  }
  EXPECT_EQ(rs->GetRecordCount(), RowCount - 1);
}

TEST_F(SmartFetchTest, OpeningFailuresPutTheStatementBack) {
  // A null error means that some exception is expected but its text is not checked. The three
  // cases are an empty key list, an unknown key field and a statement that is no SELECT.
  struct Case {
    const char* sql;
    const char* keyFields;
    const char* error;
  };
  const Case cases[] = {
      {UserSQL, "", SKeyFieldsNotFound},
      {UserSQL, "MISSING", "Field MISSING not found"},
      {"DELETE FROM t", "ID", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto rs = SmartRecordSet(c.sql);
    // Replaces the ID that SmartRecordSet has set, before opening makes use of it.
    rs->SetProp(prKeyFields, c.keyFields);
    try {
      rs->Open();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      if (c.error) {
        EXPECT_EQ(e.Message, c.error);
      }
    }
    // Opening swaps the command's SQL, so each way out through an exception must restore it. An
    // empty SavedSQL shows that no saved text is left to be restored a second time.
    EXPECT_EQ(rs->GetCommand()->GetSQL(), c.sql);
    EXPECT_TRUE(rs->SavedSQL.empty());
  }
}

TEST_F(SmartFetchTest, FieldChecks) {
  auto rs = SmartRecordSet();
  rs->Open();
  TFieldDescs* own = rs->FieldDescs;
  // Builds a description as a result would deliver it, with DBLength 20 for strings to agree with
  // NAME in ColumnFor.
  auto column = [&](const char* name, Word type, Word dbType, Int32 no) {
    auto fd = std::make_unique<TNyFieldDesc>(TFakeRecordSet::StaticClass());
    fd->Name = name;
    fd->ActualName = name;
    fd->SetDataType(type);
    fd->DBType = dbType;
    fd->DBLength = type == dtString ? 20 : 0;
    fd->ActualFieldNo = no;
    return fd;
  };
  TFieldDescs keys;
  // An empty list lacks the key field ID and is refused.
  EXPECT_THROW(rs->CheckKeyOnlyFieldDescs(&keys, own), ESmartFetchError);
  // The list takes over the pointer, hence release.
  keys.Add(column("ID", dtInt32, fake::dbFakeInt, 0).release());
  rs->CheckKeyOnlyFieldDescs(&keys, own);
  EXPECT_TRUE(static_cast<TNyFieldDesc*>(rs->FieldByName("ID"))->InKeyResult);
  // A field outside the key result loses its column number, so a key row cannot be read into it by
  // mistake. ID is marked as present in the key result.
  EXPECT_EQ(rs->FieldByName("NAME")->ActualFieldNo, -1);
  keys.Clear();
  // Same name and database type, but a wider data type: that would not fit the record's layout and
  // is a mismatch.
  keys.Add(column("ID", dtInt64, fake::dbFakeInt, 0).release());
  try {
    rs->CheckKeyOnlyFieldDescs(&keys, own);
    ADD_FAILURE();
  } catch (const ESmartFetchError& e) {
    EXPECT_EQ(e.Message, SSmartFetchFieldsMismatch);
  }
  TFieldDescs data;
  data.Add(column("ID", dtInt32, fake::dbFakeInt, 0).release());
  data.Add(column("NAME", dtString, fake::dbFakeText, 1).release());
  // DATA is a data field that the result lacks.
  EXPECT_THROW(rs->CheckDataByKeyFieldDescs(&data, own), ESmartFetchError);
  // Four columns against the record set's three fields.
  TFieldDescs four;
  for (const char* n : {"ID", "NAME", "DATA", "MORE"}) four.Add(column(n, dtInt32, 1, 0).release());
  EXPECT_THROW(rs->CheckDataByKeyFieldDescs(&four, own), ESmartFetchError);
}

// The statement texts, judged by the engine as well.
TEST_F(SmartFetchTest, KeyOnlyStatements) {
  struct Case {
    const char* sql;
    const char* keyOnly;
    size_t rows;
  };
  // The row counts come from running the generated text on the 45 rows: ID > 3 leaves 42, the
  // other SELECTs keep the full number.
  const Case cases[] = {
      {"SELECT ID, NAME, DATA FROM t", "SELECT ID FROM t", RowCount},
      // The modifier goes with the select list.
      {"select distinct ID, NAME from t where ID > 3 order by NAME",
       "select ID from t where ID > 3 order by NAME", RowCount - 3},
      // Subqueries of the select list and the condition; a comment after FROM stays.
      {"SELECT ID, (SELECT MAX(ID) FROM t) AS M, NAME FROM t /* c */ WHERE ID IN (SELECT ID FROM "
       "t)",
       "SELECT ID FROM t /* c */ WHERE ID IN (SELECT ID FROM t)", RowCount},
      {"WITH c AS (SELECT ID, NAME, DATA FROM t) SELECT ID, NAME FROM c",
       "WITH c AS (SELECT ID, NAME, DATA FROM t) SELECT ID FROM c", RowCount},
      {"VALUES (1)", "", 0},
  };
  conn.Engine.Results[UserSQL] = plain;
  // Opened in the plain way, as the generator needs its field descriptions and key fields here but
  // not its rows.
  auto rs = NewRecordSet(conn, UserSQL);
  rs->SetProp(prKeyFields, "ID");
  rs->SetProp(prFetchAll, true);
  rs->Open();
  TMqSQLGenerator g(nullptr);
  g.SetRecordSet(rs.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // The generator takes the user's statement from SavedSQL, so assigning it lets one open record
    // set serve all cases.
    rs->SavedSQL = c.sql;
    const AnsiString keyOnly = g.GenerateSmartFetchKeyOnlySQL({});
    EXPECT_EQ(keyOnly, c.keyOnly);
    // VALUES has no select list to replace and yields an empty text, which is not run on the
    // engine.
    if (!keyOnly.empty()) {
      EXPECT_EQ(db.Rows(keyOnly).size(), c.rows);
    }
  }
  rs->SavedSQL.clear();
  // With the key list emptied and no identity detected, the generator has no columns to select and
  // raises an error.
  rs->SetProp(prKeyFields, "");
  EXPECT_THROW(g.GenerateSmartFetchKeyOnlySQL({}), ESmartFetchError);
}

TEST_F(SmartFetchTest, DataByKeyStatements) {
  struct Case {
    const char* sql;
    const char* text;  // for the items 2 and 3
  };
  // The added condition has to find its place in three shapes of statement: after the last table,
  // joined by AND to a bracketed user condition and ahead of ORDER BY, and ahead of a closing
  // semicolon.
  const Case cases[] = {
      {"SELECT ID, NAME FROM t", "SELECT ID, NAME FROM t\nWHERE  ((ID=?) OR (ID=?)) "},
      {"SELECT ID, NAME FROM t WHERE ID < 10 ORDER BY NAME",
       "SELECT ID, NAME FROM t WHERE (ID < 10) AND  ((ID=?) OR (ID=?))  ORDER BY NAME"},
      {"SELECT ID, NAME FROM t;", "SELECT ID, NAME FROM t\nWHERE  ((ID=?) OR (ID=?)) ;"},
  };
  auto rs = NewRecordSet(conn, UserSQL);
  rs->SetProp(prKeyFields, "ID");
  rs->SetProp(prFetchAll, true);
  rs->Open();
  TNyFieldDescArray keys;
  rs->GetKeyFieldDescs(keys, false);
  // The keys are taken from the items starting here: a count of 2 gives the ids 2 and 3.
  PItemHeader second = ItemNext(rs->FirstItem);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // A generator and info per case, so that nothing prepared for one statement is carried into
    // the next.
    TMqSQLGenerator g(nullptr);
    g.SetRecordSet(rs.get());
    TSmartFetchInfo info(nullptr);
    info.KeyFieldDescs = keys;
    // Preparing analyses the statement once; generating then puts in as many key conditions as
    // there are items.
    g.PrepareSmartFetchDataByKey(c.sql, &info);
    TMqParamsInfo markers;
    const AnsiString text = g.GenerateSmartFetchDataByKeySQL(&info, &markers, second, 2);
    EXPECT_EQ(text, c.text);
    ASSERT_EQ(markers.Count(), 2);
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(text.substr(size_t(markers.GetItem(i)->StartPosition - 1), 1), "?");
    TFakeResult answer;
    // The generator has also added the key values to the command's parameters, and RunOnEngine
    // binds them from there.
    ASSERT_TRUE(RunOnEngine(text, rs->GetCommand()->GetParams(), answer));
    ASSERT_EQ(answer.Rows.size(), 2u);
    EXPECT_EQ(VarToInt32(answer.Rows[0][0]), 2);
    EXPECT_EQ(VarToInt32(answer.Rows[1][0]), 3);
    // Parameters would otherwise pile up, and the next case would bind the keys of this one to its
    // first markers.
    rs->GetCommand()->ClearParams();
  }
  TMqSQLGenerator g(nullptr);
  g.SetRecordSet(rs.get());
  TSmartFetchInfo info(nullptr);
  try {
    g.PrepareSmartFetchDataByKey("DELETE FROM t", &info);
    ADD_FAILURE();
  } catch (const ESmartFetchError& e) {
    EXPECT_EQ(e.Message, SOnlySelectAllowed);
  }
}

// A user parameter behind the condition stays behind the key parameters, in the text and in
// the command's list; one in front stays in front.
TEST_F(SmartFetchTest, UserParametersKeepTheirPlaceAroundTheKeyCondition) {
  auto rs = NewRecordSet(conn, UserSQL);
  rs->SetProp(prKeyFields, "ID");
  rs->SetProp(prFetchAll, true);
  rs->Open();
  TNyFieldDescArray keys;
  rs->GetKeyFieldDescs(keys, false);
  TNyCommand* cmd = rs->GetCommand();
  // The marker in ORDER BY does not affect which rows are found; it is there to have a user
  // parameter behind the condition.
  const std::string sql = "SELECT ID, NAME FROM t WHERE ID > ? ORDER BY NAME || ?";
  TParamDesc* low = cmd->AddParam();
  low->SetValue(Variant(4));
  TParamDesc* limit = cmd->AddParam();
  limit->SetValue(Variant(10));
  TSmartFetchInfo info(nullptr);
  info.KeyFieldDescs = keys;
  // Positions in the parameter info count from 1, those of std::string from 0.
  const Int32 first = Int32(sql.find('?')) + 1;
  const Int32 second = Int32(sql.rfind('?')) + 1;
  for (auto [pos, param] : {std::pair{first, low}, std::pair{second, limit}}) {
    auto* p = static_cast<TMqParamInfo*>(info.ParamsInfo->Add());
    // Ties the marker in the text to the command's parameter. The generator needs this link to
    // place the key parameters between the two.
    p->Param = param;
    p->StartPosition = pos;
    // The end is exclusive, so a single "?" spans one position.
    p->EndPosition = pos + 1;
    ASSERT_EQ(sql[size_t(pos - 1)], '?');
  }
  TMqSQLGenerator g(nullptr);
  g.SetRecordSet(rs.get());
  g.PrepareSmartFetchDataByKey(sql, &info);
  TMqParamsInfo markers;
  // Starts at the third item and takes three, so the keys are 3, 4 and 5.
  const AnsiString text =
      g.GenerateSmartFetchDataByKeySQL(&info, &markers, ItemNext(ItemNext(rs->FirstItem)), 3);
  EXPECT_EQ(text,
            "SELECT ID, NAME FROM t WHERE (ID > ?) AND  ((ID=?) OR (ID=?) OR (ID=?))  ORDER BY "
            "NAME || ?");
  // One user marker in front, three key markers and one user marker behind. Each position must
  // point at a "?" in the new text, although the last one has been shifted by the inserted
  // condition.
  ASSERT_EQ(markers.Count(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(text.substr(size_t(markers.GetItem(i)->StartPosition - 1), 1), "?") << i;
    EXPECT_EQ(cmd->GetParams()->GetItem(i), markers.GetItem(i)->Param) << i;
  }
  // The command's list has become low, three keys, limit; appending the keys at the end would have
  // given limit the value of a key.
  EXPECT_EQ(cmd->GetParams()->GetItem(0), low);
  EXPECT_EQ(cmd->GetParams()->GetItem(4), limit);
  TFakeResult answer;
  // Running the text proves the order once more: with 4 bound to the first marker, the ids 3 and 4
  // are ruled out.
  ASSERT_TRUE(RunOnEngine(text, cmd->GetParams(), answer));
  // Keys 3, 4, 5 with ID > 4: only 5.
  ASSERT_EQ(answer.Rows.size(), 1u);
  EXPECT_EQ(VarToInt32(answer.Rows[0][0]), 5);
}

}  // namespace
