// The command: the parameter scanner and the statement-kind detector, the property table, and
// parameter values (single values, value arrays, BLOB objects, encryption). The linked engine
// judges the final SQL: it must see exactly the markers the scanner recorded.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "access/ZaDorode_Fake.h"
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Shared.h"
#include "rtl/SysUtils.h"

using fake::TFakeCommand;
using fake::TFakeConnection;

namespace {

// A dialect that tells INSERT/UPDATE ... RETURNING apart and takes EXECUTE for a cursor.
class TReturningSQLInfo : public TSQLInfo {
  NY_CLASS_META(TReturningSQLInfo, TSQLInfo, TSQLInfoClass)
 public:
  using TSQLInfo::TSQLInfo;
  // With this answer an INSERT that has a RETURNING clause is classed as qtInsertReturning; the
  // base dialect gives qtInsert for the same text.
  bool DetectReturningSQLType() const override { return true; }
  // The code is that of the statement's first keyword. EXECUTE p becomes qtCursor here and stays
  // qtUnknown in the base dialect.
  bool IsCursorSQLType(Int32 Code) const override { return Code == lxEXECUTE; }
};
NY_SQLINFO_CLASS_IMPL(TReturningSQLInfo, TSQLInfo)

class TReturningCommandClass : public fake::TFakeCommandClass {
 public:
  using fake::TFakeCommandClass::Create;
  using fake::TFakeCommandClass::TFakeCommandClass;
  // The command's class object names the dialect, so a command without a connection already parses
  // by these rules.
  const TSQLInfoClass* GetSQLInfoClass() const override { return TReturningSQLInfo::StaticClass(); }
};

class TReturningCommand : public TFakeCommand {
  // The third argument ties the command to the class object above; without it the command would
  // keep the fake's own dialect.
  NY_CLASS_META(TReturningCommand, TFakeCommand, TReturningCommandClass)
};
NY_CLASS_IMPL(TReturningCommand, TFakeCommand)

// The number of parameters the engine finds in a statement (-1: it does not compile).
int EngineParamCount(const std::string& sql) {
  // Each call works on a fresh database. Preparing a statement resolves its column names, so the
  // table offers the columns that the judged scan cases read.
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t (a, b, x, y)", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  // A separate value for failure is needed, because 0 is a valid count for a statement without
  // parameters.
  int count = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK)
    count = sqlite3_bind_parameter_count(stmt);
  // The statement is finalized before closing, since sqlite3_close refuses while a statement is
  // open. A null statement is accepted here.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return count;
}

// The names come in list order with duplicates kept, so two uses of :a give "a" twice.
std::vector<std::string> ParamNames(const TNyCommand& cmd) {
  std::vector<std::string> names;
  for (int i = 0; i < cmd.GetParams()->Count(); ++i)
    names.push_back(cmd.GetParams()->GetItem(i)->GetName());
  return names;
}

// ---------------------------------------------------------------------------------------------
// The scanner

struct TScanCase {
  const char* SQL;
  const char* Final;
  // One name for each recorded marker. A bare "?" is named "p" plus its zero-based place among the
  // markers, so (:a, ?) gives "a" and "p1".
  std::vector<std::string> Names;
  // The kind as SetSQL leaves it. A text without a marker character stays qtUnparsed, while x::int
  // is enough to have the text examined although it yields no parameter.
  TParsedSQLType Kind;
  // Turned off for casts and operators that SQLite's grammar doesn't accept; their final text is
  // checked by comparison only.
  bool EngineJudges;  // the final SQL is SQLite SQL
};

// A "?" that belongs to an operator is counted but makes no parameter: in "a ?| b, ?" it uses up
// number 0, so the real marker becomes p1. The kinds come from the marker scan, which gives
// qtSelect for "SELECT :a" even without a FROM.
const TScanCase ScanCases[] = {
    {"SELECT 1", "SELECT 1", {}, qtUnparsed, true},
    {"SELECT :a", "SELECT ?", {"a"}, qtSelect, true},
    {"SELECT * FROM t WHERE a = :a AND b = :a",
     "SELECT * FROM t WHERE a = ? AND b = ?",
     {"a", "a"},
     qtSelect,
     true},
    {"UPDATE t SET x = ?, y = ?", "UPDATE t SET x = ?, y = ?", {"p0", "p1"}, qtUpdate, true},
    {"INSERT INTO t (a, b) VALUES (:a, ?)",
     "INSERT INTO t (a, b) VALUES (?, ?)",
     {"a", "p1"},
     qtInsert,
     true},
    {"INSERT INTO t (a,b) VALUES (?,?)",
     "INSERT INTO t (a,b) VALUES (?,?)",
     {"p0", "p1"},
     qtInsert,
     true},
    {"DELETE FROM t WHERE a = ?", "DELETE FROM t WHERE a = ?", {"p0"}, qtDelete, true},
    // casts, strings, quoted identifiers and comments hold no markers
    {"SELECT x::int FROM t", "SELECT x::int FROM t", {}, qtSelect, false},
    {"SELECT a FROM t WHERE a = :a::text",
     "SELECT a FROM t WHERE a = ?::text",
     {"a"},
     qtSelect,
     false},
    {"SELECT ':a' AS \"b:c?\" FROM t WHERE a = :a",
     "SELECT ':a' AS \"b:c?\" FROM t WHERE a = ?",
     {"a"},
     qtSelect,
     true},
    {"SELECT a FROM t -- :x ?\nWHERE b = :b",
     "SELECT a FROM t -- :x ?\nWHERE b = ?",
     {"b"},
     qtSelect,
     true},
    {"SELECT /* :a ? */ :b", "SELECT /* :a ? */ ?", {"b"}, qtSelect, true},
    // name forms
    {"SELECT :@name", "SELECT ?", {"@name"}, qtSelect, true},
    {"SELECT :\"my name\"", "SELECT ?", {"my name"}, qtSelect, true},
    {"SELECT :a1, :1a", "SELECT ?, ?", {"a1", "1a"}, qtSelect, true},
    {"SELECT 'é' || :a", "SELECT 'é' || ?", {"a"}, qtSelect, true},
    // "?" before an operator stays; the marker still counts
    {"SELECT a ?| b, ?", "SELECT a ?| b, ?", {"p1"}, qtSelect, false},
    {"SELECT a ?? b", "SELECT a ?? b", {}, qtSelect, false},
    {"WITH q AS (SELECT :x AS c) SELECT c FROM q",
     "WITH q AS (SELECT ? AS c) SELECT c FROM q",
     {"x"},
     qtSelect,
     true},
};

class ScannerTest : public testing::TestWithParam<TScanCase> {};

TEST_P(ScannerTest, FinalSQLDescriptorsAndMarkers) {
  const TScanCase& c = GetParam();
  TFakeCommand cmd;
  cmd.SetSQL(c.SQL);
  EXPECT_EQ(cmd.GetSQL(), c.SQL);
  EXPECT_EQ(cmd.GetFinalSQL(), c.Final);
  EXPECT_EQ(ParamNames(cmd), c.Names);
  EXPECT_EQ(cmd.ParsedSQLType, c.Kind);

  const AnsiString& final = cmd.GetFinalSQL();
  TMqParamsInfo* infos = cmd.GetParamsInfo();
  // This must stop the test on a mismatch, because the loop uses the same index for the expected
  // names.
  ASSERT_EQ(infos->Count(), static_cast<int>(c.Names.size()));
  for (int i = 0; i < infos->Count(); ++i) {
    const TMqParamInfo* info = infos->GetItem(i);
    // Positions start at 1, and the two bounds protect the index below. In "SELECT ?" the marker
    // has StartPosition 8 and EndPosition 9, the end being one past the marker.
    ASSERT_GE(info->StartPosition, 1);
    ASSERT_LE(info->StartPosition, static_cast<Int32>(final.size()));
    EXPECT_EQ(final[info->StartPosition - 1], '?');
    EXPECT_EQ(info->EndPosition, info->StartPosition + 1);
    EXPECT_EQ(info->ParamName, c.Names[i]);
    // The marker points to the very object in the parameter list, not to a copy.
    EXPECT_EQ(info->Param, cmd.GetParams()->GetItem(i));
    EXPECT_EQ(info->SB, nullptr);
  }
  // The engine compiles the final text on its own and must arrive at the same number, which shows
  // that no marker was missed or invented.
  if (c.EngineJudges) {
    EXPECT_EQ(EngineParamCount(final), infos->Count()) << final;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScannerTest, testing::ValuesIn(ScanCases));

TEST(Scanner, WithoutListWritesTheRenamedMarkers) {
  TFakeCommand cmd;
  AnsiString final;
  // With no list to fill, the markers are rewritten with the given prefix: :a becomes :new_a and
  // the bare "?", second in order, becomes :new_p1. The quoted ':b' is left alone, and the
  // command's own parameters stay untouched.
  cmd.ParseSQL(final, "SELECT :a, ? FROM t WHERE x = ':b'", nullptr, ":new_");
  EXPECT_EQ(final, "SELECT :new_a, :new_p1 FROM t WHERE x = ':b'");
  EXPECT_EQ(cmd.GetParams()->Count(), 0);
}

TEST(Scanner, ParameterCheckOffBindsMarkersToTheListInOrder) {
  TFakeCommand cmd;
  cmd.SetSQL("SELECT :a, :b");
  // The pointers are kept to prove later that these same objects are reused.
  TParamDesc* a = cmd.GetParams()->GetItem(0);
  TParamDesc* b = cmd.GetParams()->GetItem(1);
  cmd.SetProp(prParamCheck, false);
  // With the check off, markers are matched to the list by position and not by name: x gets a, y
  // gets b, and z finds nothing left and gets null.
  cmd.SetSQL("SELECT :x, :y, :z");
  EXPECT_EQ(cmd.GetFinalSQL(), "SELECT ?, ?, ?");
  ASSERT_EQ(cmd.GetParams()->Count(), 2);  // the list is kept
  EXPECT_EQ(ParamNames(cmd), (std::vector<std::string>{"a", "b"}));
  TMqParamsInfo* infos = cmd.GetParamsInfo();
  ASSERT_EQ(infos->Count(), 3);
  EXPECT_EQ(infos->GetItem(0)->Param, a);
  EXPECT_EQ(infos->GetItem(1)->Param, b);
  EXPECT_EQ(infos->GetItem(2)->Param, nullptr);
  EXPECT_EQ(infos->GetItem(2)->ParamName, "z");

  // Switching the check on again scans the current text anew; setting it again does nothing.
  cmd.SetProp(prParamCheck, true);
  EXPECT_EQ(ParamNames(cmd), (std::vector<std::string>{"x", "y", "z"}));
  // The address is remembered because a second scan would build a new list; the same address
  // afterwards shows that none took place.
  TParamDesc* x = cmd.GetParams()->GetItem(0);
  cmd.SetProp(prParamCheck, true);
  EXPECT_EQ(cmd.GetParams()->GetItem(0), x);
}

TEST(Scanner, NoScanKeepsTheMarkersAndMakesNoParameter) {
  TFakeCommand cmd;
  // The property is set before the text because SetSQL is where the scan happens. Skipping the
  // scan also leaves the statement kind undetermined.
  cmd.SetProp(prNoParamScan, true);
  cmd.SetSQL("SELECT :a, ?");
  EXPECT_EQ(cmd.GetFinalSQL(), "SELECT :a, ?");
  EXPECT_EQ(cmd.GetParams()->Count(), 0);
  EXPECT_EQ(cmd.ParsedSQLType, qtUnparsed);
}

TEST(Scanner, SetSQLResetsTheBatchWindow) {
  TFakeCommand cmd;
  cmd.SetProp(prBatchIters, 5);
  cmd.SetProp(prBatchOffset, 2);
  // A new text returns the window to one iteration from offset 0, so a window meant for the old
  // statement can't be applied to the new one.
  cmd.SetSQL("SELECT 1");
  EXPECT_EQ(cmd.BatchIters, 1);
  EXPECT_EQ(cmd.BatchOffset, 0);
}

TEST(Scanner, DialectDecidesReturningAndCursorKinds) {
  // All three texts contain :a on purpose: SetSQL determines the kind only when there is a marker
  // to scan for.
  TReturningCommand cmd;
  cmd.SetSQL("INSERT INTO t VALUES (:a) RETURNING a");
  EXPECT_EQ(cmd.ParsedSQLType, qtInsertReturning);
  cmd.SetSQL("UPDATE t SET a = :a RETURNING a");
  EXPECT_EQ(cmd.ParsedSQLType, qtUpdateReturning);
  cmd.SetSQL("EXECUTE p :a");
  EXPECT_EQ(cmd.ParsedSQLType, qtCursor);
}

TEST(Scanner, NeedsALexerClass) {
  // The base command names no lexer: its scanner refuses with the overriding message.
  TNyCommand cmd;
  try {
    // The marker is what makes the scan, and with it the lexer class, necessary.
    cmd.SetSQL("SELECT :a");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "The TNyCommand.GetParserClass function must be overriden");
  }
}

// ---------------------------------------------------------------------------------------------
// Statement kinds

struct TKindCase {
  const char* SQL;
  TParsedSQLType Base;       // the base dialect
  TParsedSQLType Returning;  // a dialect that detects RETURNING and EXECUTE cursors
};

// A SELECT is qtSelect only with a FROM at its own level, so the FROM inside "(SELECT a FROM t)"
// leaves qtSelectProc. INTO counts even inside brackets. Leading comments are skipped, keywords
// match in either case, and RETURNING inside a string is ignored.
const TKindCase KindCases[] = {
    {"DELETE FROM t", qtDelete, qtDelete},
    {"insert into t values (1)", qtInsert, qtInsert},
    {"INSERT INTO t VALUES (1) RETURNING a", qtInsert, qtInsertReturning},
    {"INSERT INTO t VALUES ('RETURNING')", qtInsert, qtInsert},
    {"UPDATE t SET a = 1 RETURNING a", qtUpdate, qtUpdateReturning},
    {"SELECT 1", qtSelectProc, qtSelectProc},
    {"SELECT a FROM t", qtSelect, qtSelect},
    {"SELECT a INTO x FROM t", qtSelectInto, qtSelectInto},
    {"SELECT a FROM t INTO x", qtSelectInto, qtSelectInto},
    {"SELECT (SELECT a FROM t)", qtSelectProc, qtSelectProc},
    {"SELECT a FROM (SELECT b INTO c FROM d)", qtSelectInto, qtSelectInto},
    {"WITH q AS (SELECT 1) SELECT * FROM q", qtSelect, qtSelect},
    {"/* c */ -- x\n DELETE FROM t", qtDelete, qtDelete},
    {"CREATE TABLE t (a)", qtUnknown, qtUnknown},
    {"EXECUTE p", qtUnknown, qtCursor},
    {"", qtUnknown, qtUnknown},
};

class KindTest : public testing::TestWithParam<TKindCase> {};

TEST_P(KindTest, FirstLexemeDecides) {
  const TKindCase& c = GetParam();
  TFakeCommand base;
  // The detector is called directly, so texts without markers are classified as well, which SetSQL
  // would leave unparsed.
  base.ParseSQLType(c.SQL);
  EXPECT_EQ(base.ParsedSQLType, c.Base);
  TReturningCommand returning;
  returning.ParseSQLType(c.SQL);
  EXPECT_EQ(returning.ParsedSQLType, c.Returning);
}

INSTANTIATE_TEST_SUITE_P(Cases, KindTest, testing::ValuesIn(KindCases));

TEST(Kind, ValidBatchSQLExaminesAnUnparsedText) {
  TFakeCommand cmd;
  cmd.SetSQL("DELETE FROM t");  // no marker: the kind stays unparsed
  EXPECT_EQ(cmd.ParsedSQLType, qtUnparsed);
  // The check has to determine the missing kind itself, and it stores the result in the command.
  EXPECT_TRUE(cmd.IsValidBatchSQL());
  EXPECT_EQ(cmd.ParsedSQLType, qtDelete);
  // The new text must discard the stored qtDelete; a kind left over from the old text would let
  // this SELECT pass as a batch statement.
  cmd.SetSQL("SELECT a FROM t");
  EXPECT_FALSE(cmd.IsValidBatchSQL());
}

// ---------------------------------------------------------------------------------------------
// Properties

TEST(CommandProps, SetAndGetAcceptTheirOwnSets) {
  // The two sets differ in both directions: 5, 27, 28, 96 and 97 can only be set, while 32 and 40
  // can only be read.
  const std::set<Int32> settable = {5, 7, 20, 21, 27, 28, 29, 31, 49, 91, 92, 95, 96, 97};
  const std::set<Int32> gettable = {7, 20, 21, 29, 31, 32, 40, 49, 91, 92, 95};
  for (Int32 id = -1; id <= 110; ++id) {
    // A new command for each identifier keeps one accepted setting from influencing the next
    // check.
    TFakeCommand cmd;
    Variant v;
    if (gettable.count(id)) {
      EXPECT_TRUE(cmd.GetProp(id, v)) << id;
    } else {
      try {
        cmd.GetProp(id, v);
        ADD_FAILURE() << "GetProp " << id;
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message,
                  "Internal error in TNyCommand.GetProp.\r\nInvalid Prop: " + IntToStr(id));
      }
    }
    if (settable.count(id)) {
      // The identifiers that stand for numbers get 3 and the others get true, so the value suits
      // the property.
      EXPECT_TRUE(cmd.SetProp(
          id, id == 96 || id == 97 || id == 49 || id == 91 ? Variant(3) : Variant(true)))
          << id;
    } else {
      try {
        cmd.SetProp(id, true);
        ADD_FAILURE() << "SetProp " << id;
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message,
                  "Internal error in TNyCommand.SetProp.\r\nInvalid Prop: " + IntToStr(id));
      }
    }
  }
}

TEST(CommandProps, FixedAnswersAndStoredValues) {
  TFakeCommand cmd;
  Variant v;
  // Pairs of identifier and the value a new command answers. The Int32 casts make the expected
  // variants integers.
  struct {
    Int32 id;
    Variant expected;
  } fixed[] = {{29, true}, {32, false}, {40, false}, {49, Int32(2)}, {92, false},   {95, false},
               {7, true},  {20, false}, {21, false}, {31, false},    {91, Int32(0)}};
  for (const auto& f : fixed) {
    cmd.GetProp(f.id, v);
    EXPECT_TRUE(VarSameValue(v, f.expected)) << f.id;
  }
  // Accepted and ignored identifiers change nothing they read back.
  cmd.SetProp(29, false);
  cmd.SetProp(49, 7);
  cmd.SetProp(91, 7);
  cmd.GetProp(29, v);
  EXPECT_TRUE(VarToBoolean(v));
  cmd.GetProp(49, v);
  EXPECT_EQ(VarToInt32(v), 2);
  cmd.GetProp(91, v);
  EXPECT_EQ(VarToInt32(v), 0);
  // Stored ones.
  cmd.SetProp(21, true);
  cmd.SetProp(31, true);
  cmd.SetProp(27, true);
  cmd.SetProp(28, true);
  cmd.SetProp(96, 4);
  cmd.SetProp(97, 9);
  cmd.GetProp(21, v);
  EXPECT_TRUE(VarToBoolean(v));
  cmd.GetProp(31, v);
  EXPECT_TRUE(VarToBoolean(v));
  // Identifiers 27, 28, 96 and 97 can't be read through GetProp, so their effect is checked in the
  // fields.
  EXPECT_TRUE(cmd.EnableBCD);
  EXPECT_TRUE(cmd.EnableFMTBCD);
  EXPECT_EQ(cmd.BatchIters, 4);
  EXPECT_EQ(cmd.BatchOffset, 9);
}

TEST(Command, AbstractAndRefusedOperations) {
  // The base class itself is created here, since the fake command supplies operations that are
  // abstract in the base.
  TNyCommand cmd;
  EXPECT_THROW(cmd.Execute(), EAbstractError);
  EXPECT_THROW(cmd.GetPrepared(), EAbstractError);
  EXPECT_THROW(cmd.CreateProcCall("p", Variant(), false, false), EAbstractError);
  try {
    cmd.ReservedOperation(1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Operation is not supported by the database");
  }
  EXPECT_TRUE(cmd.IsAllowedArrayType(dtBlob));
  EXPECT_FALSE(cmd.IsAllowedArrayType(dtVariant));
}

TEST(Command, DialectIsTheConnectionsOnceAttached) {
  TFakeCommand cmd;
  // Before a connection is attached the command has a dialect of its own. Later this pointer is
  // only compared and never followed, so it doesn't matter whether the object still exists.
  const TSQLInfo* own = cmd.GetSQLInfo();
  ASSERT_NE(own, nullptr);
  TFakeConnection conn;
  cmd.SetConnection(&conn);
  EXPECT_EQ(cmd.GetSQLInfo(), conn.GetSQLInfo());
  EXPECT_NE(cmd.GetSQLInfo(), own);
}

// ---------------------------------------------------------------------------------------------
// Parameter values

TEST(Param, IndexChecks) {
  TParamDesc p;
  p.SetArraySize(3);
  EXPECT_EQ(p.GetValue().VarType(), varParamValueArray);
  // Index 3 is the first one past the end of three rows; -1 checks the lower bound.
  for (Int32 bad : {3, -1, 100}) {
    try {
      p.GetItemValue(bad);
      ADD_FAILURE() << bad;
    } catch (const ERangeError& e) {
      EXPECT_EQ(e.Message, "Array index out of range");
    }
  }
  EXPECT_NO_THROW(p.GetItemValue(2));
  // Size 0 means a single value and not an empty array: index 0 then addresses the value itself,
  // and index 1 is out of range.
  p.SetArraySize(0);
  EXPECT_NO_THROW(p.GetItemValue(0));
  EXPECT_THROW(p.GetItemValue(1), ERangeError);
  // An empty value array has no element 0.
  p.SetValueArray({});
  // This is the other zero case: the parameter holds an array with no rows, so even index 0 fails.
  EXPECT_THROW(p.GetItemValue(0), ERangeError);
}

TEST(Param, SingleValueAndNullFlag) {
  TParamDesc p;
  EXPECT_TRUE(p.GetNull());
  p.SetValue("x");
  EXPECT_FALSE(p.GetNull());
  EXPECT_EQ(VarToStr(p.GetItemValue(0)), "x");
  // Clearing the null flag doesn't bring "x" back. The value becomes empty, which is distinct from
  // the Null that SetNull(true) stores.
  p.SetNull(false);
  EXPECT_TRUE(p.GetValue().IsEmpty());
  p.SetNull(true);
  EXPECT_TRUE(p.GetValue().IsNull());
  // On a single value, index 0 writes the value itself and updates the null flag with it.
  p.SetItemValue(0, 7);
  EXPECT_FALSE(p.GetNull());
  p.SetItemValue(0, Variant::Null());
  EXPECT_TRUE(p.GetNull());
  p.SetItemNull(0, false);  // only true acts
  EXPECT_TRUE(p.GetNull());
}

TEST(Param, ValueArrayIsCopiedIntoAnotherParameter) {
  TParamDesc a;
  a.SetArraySize(3);
  a.SetItemValue(1, 5);
  TParamDesc b;
  // GetValue hands out a by-reference form of the array, and SetValue copies the rows. The later
  // change of row 1 to 6 in a therefore leaves the 5 in b.
  b.SetValue(a.GetValue());
  EXPECT_EQ(b.GetArraySize(), 3);
  EXPECT_FALSE(b.GetNull());
  EXPECT_EQ(VarToInt32(b.GetItemValue(1)), 5);
  a.SetItemValue(1, 6);
  EXPECT_EQ(VarToInt32(b.GetItemValue(1)), 5);
  // Into itself as well.
  a.SetValue(a.GetValue());
  EXPECT_EQ(VarToInt32(a.GetItemValue(1)), 6);
  // The array routines refuse the by-reference form.
  EXPECT_THROW(VarArrayGet(a.GetValue(), 0), EVariantError);
  // The value isn't an ordinary variant array: it reports no dimensions, and element access on it
  // raises an error.
  EXPECT_EQ(VarArrayDimCount(a.GetValue()), 0);
}

TEST(Param, ChangingTheTypeKeepsTheRows) {
  TParamDesc p;
  p.SetArraySize(3);
  p.SetItemValue(2, 7);
  // The array keeps its three rows, but their contents are dropped: the 7 stored under the old
  // type reads as empty afterwards.
  p.SetDataType(dtString);
  ASSERT_TRUE(p.HasValueArray());
  EXPECT_TRUE(p.GetItemValue(2).IsEmpty());
  p.SetItemValue(0, "a");
  p.SetItemValue(2, "c");
  EXPECT_EQ(VarToStr(p.GetItemValue(0)), "a");
  EXPECT_EQ(VarToStr(p.GetItemValue(2)), "c");
}

TEST(Param, BlobElements) {
  TParamDesc p;
  p.SetDataType(dtBlob);
  p.SetArraySize(2);
  p.SetNull(true);
  // The type and the array size must be set by now: only BLOB types get objects, and each of the
  // two rows receives its own.
  p.CreateObject();
  auto* b0 = dynamic_cast<TBlob*>(p.GetItemObject(0));
  auto* b1 = dynamic_cast<TBlob*>(p.GetItemObject(1));
  ASSERT_TRUE(b0 && b1);
  EXPECT_NE(b0, b1);
  // A BLOB without data counts as null; writing three bytes changes that without a call to
  // SetItemNull.
  EXPECT_TRUE(p.GetItemNull(0));
  b0->Write(0, 3, "abc");
  EXPECT_FALSE(p.GetItemNull(0));
  p.SetItemNull(0, true);
  EXPECT_TRUE(p.GetItemNull(0));
  EXPECT_EQ(p.GetItemObject(0), b0);  // cleared, not replaced

  // An element holds one reference of its own.
  TBlob* outside = new TBlob();
  p.SetItemObject(1, outside);
  // One reference belongs to the test and one to the element. Replacing the element by null gives
  // back only the element's own.
  EXPECT_EQ(outside->RefCount(), 2);
  p.SetItemObject(1, nullptr);
  EXPECT_EQ(outside->RefCount(), 1);
  EXPECT_TRUE(p.GetItemNull(1));
  // Storing the object through a variant takes a reference just as SetItemObject does.
  p.SetItemValue(1, Variant::ByRef(varUnknown, static_cast<TObject*>(outside)));
  EXPECT_EQ(outside->RefCount(), 2);
  p.FreeObject();
  EXPECT_EQ(outside->RefCount(), 1);
  EXPECT_TRUE(p.GetItemValue(1).IsNull());
  // FreeObject released only the element's reference, so the test gives up the last one itself.
  outside->Release();
}

TEST(Param, OwnBlobOfASingleValue) {
  TParamDesc p;
  p.SetDataType(dtWideMemo);
  p.CreateObject();
  auto* blob = dynamic_cast<TBlob*>(p.GetObject());
  ASSERT_NE(blob, nullptr);
  // The wide memo type decides that the created object holds Unicode text.
  EXPECT_TRUE(blob->IsUnicode());
  EXPECT_EQ(p.GetItemObject(0), blob);
  p.CreateObject();  // one is enough
  EXPECT_EQ(p.GetObject(), blob);
  p.SetNull(true);  // the value keeps its object
  EXPECT_EQ(p.GetObject(), blob);
  p.FreeObject();
  EXPECT_EQ(p.GetObject(), nullptr);
  EXPECT_TRUE(p.GetValue().IsNull());
}

TEST(Param, OnlyBlobTypesGetObjects) {
  TParamDesc p;
  p.SetDataType(dtInt32);
  p.SetArraySize(2);
  // For a type that isn't a BLOB the call does nothing, and the rows stay empty.
  p.CreateObject();
  EXPECT_TRUE(p.GetItemValue(0).IsEmpty());
  EXPECT_EQ(p.GetItemObject(0), nullptr);
  for (Word t : {dtBlob, dtMemo, dtWideMemo, Word(35)}) {
    p.SetDataType(t);
    EXPECT_TRUE(p.IsBlobDataType()) << t;
  }
}

TEST(Param, SetValueArrayHoldsReferences) {
  TBlob* blob = new TBlob();
  {
    TParamDesc p;
    p.SetDataType(dtBlob);
    Variant boxed;
    // The variant is only a carrier here. The count of 2 below consists of the test's reference
    // and the one taken by the array, so the variant itself adds none.
    TSharedObject::SharedObjectToVariant(blob, boxed);
    p.SetValueArray({boxed, Variant(1)});
    EXPECT_EQ(p.GetArraySize(), 2);
    EXPECT_EQ(blob->RefCount(), 2);
  }
  // Destroying the parameter at the end of the block released the array's reference.
  EXPECT_EQ(blob->RefCount(), 1);
  blob->Release();
}

TEST(Param, AssignCopiesTheDescriptionNotTheValue) {
  TParamDesc a;
  a.SetName("n");
  a.SetDataType(dtString);
  a.SetSubDataType(dtWideString);
  a.SetParamType(pdInputOutput);
  a.SetSize(10);
  a.SetValue("v");
  a.SetFlag1(false);
  a.SetFlag2(true);
  a.SetFlag3(true);
  TParamDesc b;
  b.Assign(&a);
  EXPECT_EQ(b.GetName(), "n");
  EXPECT_EQ(b.GetDataType(), dtString);
  EXPECT_EQ(b.GetSubDataType(), dtWideString);
  EXPECT_EQ(b.GetParamType(), pdInputOutput);
  EXPECT_EQ(b.GetSize(), 10);
  // The null flag travels with the description although the value doesn't, so b is not null and
  // yet its value is empty.
  EXPECT_FALSE(b.GetNull());
  EXPECT_FALSE(b.GetFlag1());
  EXPECT_TRUE(b.Flag2);
  EXPECT_TRUE(b.GetFlag3());
  EXPECT_TRUE(b.GetValue().IsEmpty());
}

TEST(Param, EncryptionEvent) {
  std::vector<Word> kinds;
  // The handler receives the plain bytes with their size and puts the encrypted form into the
  // result. Reversing the text makes the effect easy to recognize.
  auto reverse = [&](Variant& result, const void* data, Word kind, Int32& size) {
    kinds.push_back(kind);
    std::string s(static_cast<const char*>(data), static_cast<size_t>(size));
    result = AnsiString(s.rbegin(), s.rend());
  };
  TParamDesc p;
  p.SetDataType(dtString);
  p.SetEncryptEvent(reverse);
  p.SetValue("abc");
  EXPECT_EQ(VarToStr(p.GetValue()), "cba");
  p.SetValue(Variant::Null());  // left as it is
  EXPECT_TRUE(p.GetValue().IsNull());
  p.SetDataType(dtWideString);
  p.SetValue(u"ab");
  // Only two calls are recorded for three assignments, because the Null never reached the handler.
  EXPECT_EQ(kinds, (std::vector<Word>{dtString, dtWideString}));

  // A handler that leaves the size 0 keeps the plain value.
  p.SetEncryptEvent([](Variant&, const void*, Word, Int32& size) { size = 0; });
  p.SetValue("plain");
  EXPECT_EQ(VarToStr(p.GetValue()), "plain");

  p.SetDataType(dtInt32);
  try {
    // With a handler in place, a type that can't be encrypted is refused instead of being stored
    // as plain text.
    p.SetValue(5);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Data type can't be encrypted: 9");
  }
}

TEST(Param, EncryptedBlobStandsForTheValue) {
  TParamDesc p;
  p.SetDataType(dtBlob);
  p.CreateObject();
  auto* plain = dynamic_cast<TBlob*>(p.GetObject());
  ASSERT_NE(plain, nullptr);
  // The content is written before the handler is set, so at this stage it stays plain.
  plain->Write(0, 3, "xyz");
  Word seen = 0;
  std::string given;
  p.SetEncryptEvent([&](Variant& result, const void* data, Word kind, Int32& size) {
    seen = kind;
    given.assign(static_cast<const char*>(data), static_cast<size_t>(size));
    // The handler may return an array of bytes, with the size telling how many of them count.
    result = VarArrayFromBytes("XY", 2);
    size = 2;
  });
  // Assigning the object is what triggers encryption. The result goes into a new BLOB that becomes
  // the value, and the original object keeps "xyz".
  p.SetObject(plain);
  EXPECT_EQ(seen, dtBlob);
  EXPECT_EQ(given, "xyz");
  auto* cipher = dynamic_cast<TBlob*>(p.GetObject());
  ASSERT_NE(cipher, nullptr);
  EXPECT_NE(cipher, plain);
  EXPECT_EQ(cipher->GetAsString(), "XY");
  EXPECT_EQ(plain->GetAsString(), "xyz");
}

TEST(Params, LookupByName) {
  TFakeCommand cmd;
  cmd.SetSQL("SELECT :Alpha, :beta");
  TParamDescs* list = cmd.GetParams();
  // Names are matched without regard to case. For an unknown name the three lookups differ:
  // FindParam returns null, FindParamIndex returns -1, and ParamByName raises an assertion.
  EXPECT_EQ(list->FindParamIndex("ALPHA"), 0);
  EXPECT_EQ(list->FindParam("Beta"), list->GetItem(1));
  EXPECT_EQ(list->FindParam("gamma"), nullptr);
  EXPECT_EQ(list->FindParamIndex("gamma"), -1);
  EXPECT_THROW(list->ParamByName("gamma"), EAssertionFailed);
  EXPECT_EQ(list->GetItem(0)->Owner, &cmd);
  EXPECT_EQ(TParamDesc::StaticClass()->GetConnectionInteger(nullptr), 0);
  TFakeConnection conn;
  // The answer is 0 with and without a connection.
  EXPECT_EQ(TParamDesc::StaticClass()->GetConnectionInteger(&conn), 0);
}

TEST(ParamInfo, AssignCopiesEveryField) {
  TMqParamsInfo infos;
  auto* a = static_cast<TMqParamInfo*>(infos.Add());
  TParamDesc p;
  AnsiStringBuilder sb(4);
  a->Field = reinterpret_cast<TFieldDesc*>(&sb);  // any address: it is only copied
  a->Old = true;
  a->ParamName = "n";
  a->ParamType = pdOutput;
  a->Param = &p;
  a->SB = &sb;
  a->StartPosition = 3;
  a->EndPosition = 4;
  auto* b = static_cast<TMqParamInfo*>(infos.Add());
  // The source fields were given distinctive values beforehand, so a field left out of the copy
  // would show up as a difference in the checks below.
  b->Assign(a);
  EXPECT_EQ(b->Field, a->Field);
  EXPECT_TRUE(b->Old);
  EXPECT_EQ(b->ParamName, "n");
  EXPECT_EQ(b->ParamType, pdOutput);
  EXPECT_EQ(b->Param, &p);
  EXPECT_EQ(b->SB, &sb);
  EXPECT_EQ(b->StartPosition, 3);
  EXPECT_EQ(b->EndPosition, 4);
}

}  // namespace
