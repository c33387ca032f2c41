#include "python/Python_Cursor.h"  // first: Python.h

#include <gtest/gtest.h>

#include "PythonTestEnv.h"
#include "access/NyProps.h"
#include "python/Python_Types.h"
#include "sqlite/LiteSQLGenerator.h"

namespace {

TPythonCursor* NativeOf(const char* expr) {
  TPyRef cursor = Eval(expr);
  return cursor ? reinterpret_cast<TPyCursorRec*>(cursor.Get())->native : nullptr;
}

long LongOf(const char* expr) {
  TPyRef value = Eval(expr);
  return value ? PyLong_AsLong(value.Get()) : -999;
}

std::string ReprOf(const char* expr) {
  TPyRef value = Eval(expr);
  if (!value) return TakeError();
  TPyRef text(PyObject_Repr(value.Get()));
  return ObjectToText(text.Get());
}

// The cursor's generator works on its main record set and reads the command's texts; with the
// result read as it is fetched, rowcount comes from a counting statement of that generator.
TEST(PythonCursor, GeneratorCountsRowsOfAResultReadOnDemand) {
  ASSERT_TRUE(SqliteModule());
  ASSERT_TRUE(Exec(R"py(
gcon = sqlite.connect("Database=:memory:")
gcur = gcon.cursor()
gcur.execute("CREATE TABLE t(a, b)")
gcur.executemany("INSERT INTO t VALUES (?, ?)", [(i, i % 3) for i in range(10)])
)py")) << TakeError();
  TPythonCursor* native = NativeOf("gcur");
  ASSERT_NE(native, nullptr);
  auto* generator = dynamic_cast<TCustomLiteSQLGenerator*>(native->GetSQLGenerator());
  ASSERT_NE(generator, nullptr);
  EXPECT_EQ(generator->GetRecordSet(), native->GetRecordSet());
  auto* service = dynamic_cast<TPythonSQLGeneratorService*>(generator->GetService());
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->Cursor, native);
  EXPECT_EQ(service->GetTextHook(), "");

  native->GetRecordSet()->SetProp(prFetchAll, false);
  ASSERT_TRUE(Exec("gcur.execute('SELECT a FROM t WHERE b = :b ORDER BY a DESC', {'b': 1})"))
      << TakeError();
  EXPECT_EQ(service->GetOldSQL(), "SELECT a FROM t WHERE b = :b ORDER BY a DESC");
  const AnsiString counting = generator->GenerateRecCountSQL(true);
  EXPECT_EQ(counting.rfind("SELECT count(*) FROM (SELECT a FROM t WHERE b = :b", 0), 0u)
      << counting;
  EXPECT_EQ(counting.find("ORDER BY"), AnsiString::npos) << counting;
  EXPECT_EQ(LongOf("gcur.rowcount"), 3);
  // The count is taken once; the rows stay where they were.
  EXPECT_EQ(ReprOf("gcur.fetchone()"), "(7,)");
  EXPECT_EQ(LongOf("gcur.rowcount"), 3);
  EXPECT_EQ(ReprOf("gcur.fetchall()"), "[(4,), (1,)]");

  // A statement the counting text cannot wrap leaves the count unknown.
  ASSERT_TRUE(Exec("gcur.execute('PRAGMA table_info(t)')")) << TakeError();
  EXPECT_EQ(LongOf("gcur.rowcount"), -1);
  EXPECT_EQ(ReprOf("len(gcur.fetchall())"), "2");

  // A statement that changes rows is never run a second time to count them.
  ASSERT_TRUE(Exec("gcur.execute('INSERT INTO t VALUES (99, 1) RETURNING a')")) << TakeError();
  EXPECT_EQ(LongOf("gcur.rowcount"), -1);
  ASSERT_TRUE(Exec("gcur.fetchall(); gcur.execute('SELECT count(*) FROM t WHERE a = 99')"))
      << TakeError();
  EXPECT_EQ(ReprOf("gcur.fetchall()"), "[(1,)]");

  ASSERT_TRUE(Exec("gcur.close(); gcon.close()")) << TakeError();
}

// A fetchall of a large result lets go of the native rows as it makes the Python ones, and the
// cursor still returns every row again; a result read as it is fetched keeps its rows, and
// fetchall still reads it to its end.
TEST(PythonCursor, FetchallOfALargeResultLetsGoOfTheNativeRows) {
  ASSERT_TRUE(SqliteModule());
  ASSERT_TRUE(Exec(R"py(
lcon = sqlite.connect("Database=:memory:")
lcur = lcon.cursor()
lcur.execute("CREATE TABLE t(i INTEGER, s TEXT, b BLOB)")
lcur.executemany("INSERT INTO t VALUES (?, ?, ?)",
                 [(i, "text %d" % i, b"%08d" % i) for i in range(30000)])
lcur.execute("SELECT i, s, b FROM t ORDER BY i")
lrows = lcur.fetchall()
)py")) << TakeError();
  TPythonCursor* native = NativeOf("lcur");
  ASSERT_NE(native, nullptr);
  TNyRecordSet* rs = native->GetRecordSet();
  EXPECT_EQ(LongOf("len(lrows)"), 30000);
  EXPECT_EQ(rs->BlockManager->BlockCount(), 0u);
  EXPECT_LE(rs->StringHeap->BlockCount(), StringHeapSmallBlocks + 1);
  EXPECT_EQ(LongOf("lcur.rowcount"), 30000);
  EXPECT_EQ(ReprOf("lcur.scroll(29999, 'absolute').fetchone()[:2]"), "(29999, 'text 29999')");
  EXPECT_EQ(LongOf("lcur.scroll(0, 'absolute').fetchall() == lrows"), 1);
  ASSERT_TRUE(Exec("lcur.close(); lcur = lcon.cursor()")) << TakeError();
  native = NativeOf("lcur");
  ASSERT_NE(native, nullptr);
  native->GetRecordSet()->SetProp(prFetchAll, false);
  ASSERT_TRUE(Exec(R"py(
lcur.execute("SELECT i, s, b FROM t ORDER BY i")
lcur.fetchmany(20000)
lazy = lcur.scroll(1, "absolute").fetchall()
)py")) << TakeError();
  EXPECT_EQ(LongOf("len(lazy)"), 29999);
  EXPECT_EQ(LongOf("lazy == lrows[1:]"), 1);
  EXPECT_GT(native->GetRecordSet()->BlockManager->BlockCount(), 0u);
  ASSERT_TRUE(Exec("lcur.close(); lcon.close(); del lrows, lazy")) << TakeError();
}

}  // namespace
