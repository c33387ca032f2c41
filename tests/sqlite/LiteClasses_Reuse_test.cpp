// SQLite connections reused through a pool, on real files: a reused connection has the state of
// a fresh one of its settings (what the previous user changed, attached or created is gone), and
// a connection is never handed out again once it no longer opens what its settings name (its key
// changed, its file was deleted or replaced, its database is the session's own).

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "LiteTestDb.h"
#include "access/NyConnectionPool.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteConnectionString.h"
#include "sqlite/LiteError.h"

namespace {

using litetest::Rows;
using litetest::Scalar;
using litetest::TRawDb;

// An overflow pool on its own, as the Python layer uses one: a miss makes the caller's own
// connection, which goes back to the pool when it is closed.
class ReuseTest : public ::testing::Test {
 protected:
  void SetUp() override { NyConnectionPoolInit(); }

  std::string File(const std::string& name = "test.db") const { return folder.Path(name); }
  std::string Text(const std::string& extra = "") const {
    std::string text = "Database=" + File() + ";Force Create Database=True";
    return extra.empty() ? text : text + ";" + extra;
  }

  // A pooled connection of the pool for Text, or a new own one; Reused tells which.
  TSQLiteConnection* Take(const std::string& text, bool* Reused = nullptr) {
    std::unique_ptr<TNyConnectionPool>& pool = pools_[text];
    if (!pool) {
      TNyConnectionParameters p;
      p.ConnectionString = text;
      pool = std::make_unique<TNyOverflowConnectionPool>(nullptr, &p);
    }
    TNyConnection* handed = pool->GetConnection();
    if (Reused) *Reused = handed != nullptr;
    if (handed) return static_cast<TSQLiteConnection*>(handed);
    auto own = std::make_unique<TSQLiteConnection>();
    auto builder = CreateConnectionStringBuilder<TLiteConnectionStringBuilder>(
        [&](Int32 id) {
          Variant v;
          own->GetProp(id, v);
          return v;
        },
        [&](Int32 id, const Variant& v) { own->SetProp(id, v); });
    builder->SetConnectionString(text);
    own->Pool = pool.get();
    try {
      own->Connect({});
    } catch (...) {
      own.release()->ReturnToPool();  // releases the slot the miss reserved
      throw;
    }
    return own.release();
  }
  // Back to its pool; true when the pool kept it.
  bool Give(TNyConnection* connection) {
    auto* pool = static_cast<TNyLocalConnectionPool*>(connection->Pool);
    const Int32 before = pool->FreeCount;
    connection->ReturnToPool();
    return pool->FreeCount == before + 1;
  }

  TTempFolder folder;

 private:
  std::map<std::string, std::unique_ptr<TNyConnectionPool>> pools_;
};

// What a user can change in a connection: each setting with a value unlike its default.
const std::vector<std::pair<std::string, std::string>> Changes = {
    {"foreign_keys", "0"},
    {"read_uncommitted", "1"},
    {"busy_timeout", "77"},
    {"synchronous", "0"},
    {"locking_mode", "exclusive"},
    {"journal_mode", "memory"},
    {"cache_size", "123"},
    {"cache_spill", "0"},
    {"mmap_size", "4096"},
    {"secure_delete", "1"},
    {"journal_size_limit", "99"},
    {"max_page_count", "5000"},
    {"temp_store", "2"},
    {"wal_autocheckpoint", "7"},
    {"automatic_index", "0"},
    {"cell_size_check", "1"},
    {"checkpoint_fullfsync", "1"},
    {"count_changes", "1"},
    {"empty_result_callbacks", "1"},
    {"full_column_names", "1"},
    {"fullfsync", "1"},
    {"ignore_check_constraints", "1"},
    {"legacy_alter_table", "1"},
    {"recursive_triggers", "1"},
    {"reverse_unordered_selects", "1"},
    {"short_column_names", "0"},
    {"trusted_schema", "0"},
    {"writable_schema", "1"},
    {"analysis_limit", "5"},
    {"query_only", "1"},  // last: it refuses the writes above
};

// The state a user sees: every setting above, the schemas, the temporary objects, LIKE's case
// rule and the last insert row id.
std::vector<std::string> StateOf(TSQLiteConnection& c) {
  std::vector<std::string> state;
  for (const auto& [name, value] : Changes)
    state.push_back(name + "=" + Scalar(c, "PRAGMA " + name));
  for (const auto& row : Rows(c, "PRAGMA database_list")) state.push_back("schema " + row[1]);
  for (const auto& row : Rows(c, "SELECT type, name FROM temp.sqlite_master"))
    state.push_back("temp " + row[0] + " " + row[1]);
  state.push_back("like " + Scalar(c, "SELECT 'a' LIKE 'A'"));
  state.push_back("rowid " + Scalar(c, "SELECT last_insert_rowid()"));
  state.push_back("autocommit " + std::to_string(sqlite3_get_autocommit(c.Handle())));
  return state;
}

// Everything above changed through the connection's commands, a keyed database attached,
// temporary objects made, a transaction left open.
void ChangeEverything(TSQLiteConnection& c, const std::string& keyedFile) {
  c.ExecuteSQL("ATTACH '" + keyedFile + "' AS other KEY 'k2'");
  ASSERT_EQ(Scalar(c, "SELECT x FROM other.secret"), "in the attachment");
  // A change of temp_store empties the temporary database: the objects come after it. Rows
  // are written before count_changes and query_only change what writing does.
  for (const auto& [name, value] : Changes)
    if (name != "query_only" && name != "count_changes")
      c.ExecuteSQL("PRAGMA " + name + " = " + value);
  c.ExecuteSQL("CREATE TEMP TABLE scratch(x); CREATE TEMP VIEW v AS SELECT 1");
  c.ExecuteSQL("CREATE TEMP TRIGGER tr AFTER INSERT ON main.t BEGIN SELECT 1; END");
  c.ExecuteSQL("PRAGMA case_sensitive_like = ON");
  c.ExecuteSQL("INSERT INTO t VALUES (1)");
  c.ExecuteSQL("BEGIN");
  c.ExecuteSQL("INSERT INTO t VALUES (2)");
  c.ExecuteSQL("PRAGMA count_changes = 1");
  c.ExecuteSQL("PRAGMA query_only = 1");
}

TEST_F(ReuseTest, AReusedConnectionHasTheStateOfAFreshOne) {
  {
    TSQLiteConnection keyed;
    keyed.Database = File("other.db");
    keyed.ForceCreateDatabase = true;
    keyed.SetProp(prEncryptionAlgorithm, Int32(leAES256));
    keyed.EncryptionKey = "k2";
    keyed.Connect({});
    keyed.ExecuteSQL("CREATE TABLE secret(x); INSERT INTO secret VALUES ('in the attachment')");
  }
  // The defaults, then what the connection string gives: each is what a fresh connection has.
  // The main database is keyed: ATTACH ... KEY takes its algorithm.
  const std::string key = "Encryption Algorithm=AES256;Encryption Key=m";
  for (const std::string& options :
       {key, key + ";Synchronous=Full;Journal Mode=Truncate;Locking Mode=Exclusive"}) {
    SCOPED_TRACE(options);
    TSQLiteConnection* c = Take(Text(options));
    c->ExecuteSQL("CREATE TABLE IF NOT EXISTS t(a)");
    const std::vector<std::string> fresh = StateOf(*c);
    ChangeEverything(*c, File("other.db"));
    ASSERT_NE(StateOf(*c), fresh);
    ASSERT_TRUE(Give(c));

    bool reused = false;
    c = Take(Text(options), &reused);
    ASSERT_TRUE(reused);
    EXPECT_EQ(StateOf(*c), fresh);
    EXPECT_EQ(Scalar(*c, "SELECT count(*) FROM t WHERE a = 2"), "0");  // rolled back
    EXPECT_TRUE(Give(c));
  }
}

// WAL mode belongs to the file: a reused connection finds it as a fresh one does.
TEST_F(ReuseTest, TheFilesWalModeStays) {
  TSQLiteConnection* c = Take(Text());
  c->ExecuteSQL("PRAGMA journal_mode = WAL");
  ASSERT_TRUE(Give(c));
  bool reused = false;
  c = Take(Text(), &reused);
  ASSERT_TRUE(reused);
  EXPECT_EQ(Scalar(*c, "PRAGMA journal_mode"), "wal");
  EXPECT_TRUE(Give(c));
}

TEST_F(ReuseTest, OnlyAConnectionThatStillOpensItsSettingsIsHandedOut) {
  const std::string keyed = Text("Encryption Algorithm=AES256;Encryption Key=old");
  enum TNext { Reused, Fresh, Refused };
  struct Case {
    const char* name;
    std::string text;
    std::function<void(TSQLiteConnection&)> beforeReturn;
    bool kept;
    std::function<void()> whileFree;
    TNext next;          // what the next request for the text gets
    const char* tables;  // then in its main database
  };
  const auto as = [](auto&) {};
  const auto nothing = [] {};
  const std::vector<Case> cases = {
      {"a file, unchanged", Text(), as, true, nothing, Reused, "marker"},
      {"a keyed file, unchanged", keyed, as, true, nothing, Reused, "marker"},
      {"a memory database", "Database=:memory:", as, false, nothing, Fresh, "<null>"},
      {"a temporary database", "Database=", as, false, nothing, Fresh, "<null>"},
      {"extensions may be loaded", Text("Synchronous=Full"),
       [](auto& c) { c.SetProp(prEnableLoadExtension, true); }, false, nothing, Fresh, "marker"},
      {"re-keyed", keyed, [](auto& c) { c.ExecuteSQL("PRAGMA rekey = 'new'"); }, false, nothing,
       Refused, ""},
      {"re-keyed to the same key", keyed, [](auto& c) { c.ChangeKey("old"); }, false, nothing,
       Fresh, "marker"},
      {"an algorithm chosen", Text(), [](auto& c) { c.ExecuteSQL("PRAGMA encryption = AES128"); },
       false, nothing, Fresh, "marker"},
      {"its file deleted", Text(), as, true, [&] { std::filesystem::remove(File()); }, Fresh,
       "<null>"},
      {"its file replaced by another database", Text(), as, true,
       [&] {
         {
           TRawDb other(File("replacement.db"));
           other.Exec("CREATE TABLE replacement(x)");
         }
         std::filesystem::rename(File("replacement.db"), File());
       },
       Fresh, "replacement"},
      {"re-keyed by another connection", keyed, as, true,
       [&] {
         TSQLiteConnection other;
         other.Database = File();
         other.SetProp(prEncryptionAlgorithm, Int32(leAES256));
         other.EncryptionKey = "old";
         other.Connect({});
         other.ChangeKey("new");
       },
       Refused, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(File());
    TSQLiteConnection* conn = Take(c.text);
    conn->ExecuteSQL("CREATE TABLE marker(x)");
    c.beforeReturn(*conn);
    EXPECT_EQ(Give(conn), c.kept);
    c.whileFree();
    bool reused = false;
    try {
      conn = Take(c.text, &reused);
    } catch (const ESQLiteError& e) {
      // As without a pool: the file is under another key now.
      EXPECT_EQ(c.next, Refused);
      EXPECT_EQ(e.Message, "file is not a database");
      continue;
    }
    EXPECT_NE(c.next, Refused);
    EXPECT_EQ(reused, c.next == Reused);
    EXPECT_EQ(Scalar(*conn, "SELECT group_concat(name) FROM sqlite_master"), c.tables);
    Give(conn);
  }
}

}  // namespace
