// The engine entry-point table: its placeholders, the linked engine, a real client library
// (Debian's libsqlite3, which has no codec), loading and unloading, Assign, the result-code texts
// and ESQLiteError.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "rtl/OS.h"
#include "sqlite/LiteCall.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteError.h"
#include "sqlite/LiteStatic.h"

namespace {

// The table as the provider has always laid it out.
constexpr std::array<const char*, 96> ExpectedEntries = {
    "sqlite3_malloc",
    "sqlite3_open",
    "sqlite3_open16",
    "sqlite3_open_v2",
    "sqlite3_close",
    "sqlite3_errcode",
    "sqlite3_extended_errcode",
    "sqlite3_extended_result_codes",
    "sqlite3_errmsg",
    "sqlite3_last_insert_rowid",
    "sqlite3_changes",
    "sqlite3_prepare_v2",
    "sqlite3_step",
    "sqlite3_reset",
    "sqlite3_finalize",
    "sqlite3_column_count",
    "sqlite3_column_type",
    "sqlite3_column_name",
    "sqlite3_column_origin_name",
    "sqlite3_column_table_name",
    "sqlite3_column_database_name",
    "sqlite3_column_decltype",
    "sqlite3_table_column_metadata",
    "sqlite3_column_blob",
    "sqlite3_column_bytes",
    "sqlite3_column_double",
    "sqlite3_column_int",
    "sqlite3_column_int64",
    "sqlite3_column_text",
    "sqlite3_bind_parameter_count",
    "sqlite3_bind_parameter_name",
    "sqlite3_bind_blob",
    "sqlite3_bind_zeroblob",
    "sqlite3_bind_double",
    "sqlite3_bind_int",
    "sqlite3_bind_int64",
    "sqlite3_bind_null",
    "sqlite3_bind_text",
    "sqlite3_result_blob",
    "sqlite3_result_double",
    "sqlite3_result_error",
    "sqlite3_result_error16",
    "sqlite3_result_error_toobig",
    "sqlite3_result_error_nomem",
    "sqlite3_result_error_code",
    "sqlite3_result_int",
    "sqlite3_result_int64",
    "sqlite3_result_null",
    "sqlite3_result_text",
    "sqlite3_result_text16",
    "sqlite3_result_text16le",
    "sqlite3_result_text16be",
    "sqlite3_result_value",
    "sqlite3_result_zeroblob",
    "sqlite3_value_blob",
    "sqlite3_value_bytes",
    "sqlite3_value_bytes16",
    "sqlite3_value_double",
    "sqlite3_value_int",
    "sqlite3_value_int64",
    "sqlite3_value_text",
    "sqlite3_value_text16",
    "sqlite3_value_type",
    "sqlite3_user_data",
    "sqlite3_libversion",
    "sqlite3_libversion_number",
    "sqlite3_create_collation",
    "sqlite3_create_collation16",
    "sqlite3_create_function",
    "sqlite3_create_function16",
    "sqlite3_overload_function",
    "sqlite3_create_module",
    "sqlite3_create_module_v2",
    "sqlite3_declare_vtab",
    "sqlite3_vtab_config",
    "sqlite3_vtab_collation",
    "sqlite3_enable_shared_cache",
    "sqlite3_enable_load_extension",
    "sqlite3_busy_timeout",
    "sqlite3_busy_handler",
    "sqlite3_key",
    "sqlite3_key_v2",
    "sqlite3_rekey",
    "sqlite3_rekey_v2",
    "sqlite3_backup_init",
    "sqlite3_backup_step",
    "sqlite3_backup_finish",
    "sqlite3_backup_remaining",
    "sqlite3_backup_pagecount",
    "sqlite3_db_release_memory",
    "sqlite3_db_readonly",
    "sqlite3_limit",
    "sqlite3_uri_parameter",
    "sqlite3_interrupt",
    "sqlite3_vtab_nochange",
    "sqlite3_get_autocommit",
};

// The four key entries answer with the encryption message, raised as the base exception.
void ExpectKeyEntriesRefuse(TCustomSQLite3API& api) {
  // Six characters: the calls below pass 6 as the length, which leaves out the terminating zero.
  const char key[] = "secret";
  // The unary plus turns each captureless lambda into a plain function pointer. Four lambdas have
  // four distinct types, and a braced list in a range-for needs one common type.
  for (auto call :
       {+[](TCustomSQLite3API&a, const char*k) { a.sqlite3_key(nullptr, k, 6); },
        +[](TCustomSQLite3API&a, const char*k) { a.sqlite3_rekey(nullptr, k, 6); },
        +[](TCustomSQLite3API&a, const char*k) { a.sqlite3_key_v2(nullptr, "main", k, 6); },
        +[](TCustomSQLite3API&a, const char*k) { a.sqlite3_rekey_v2(nullptr, "main", k, 6); }}) {
    // The handler order matters: a provider error is itself an Exception, so the handler for the
    // base type would swallow it if it came first. A failure here is nonfatal, so the remaining
    // entries are still tried.
    try {
      call(api, key);
      ADD_FAILURE() << "a key entry did not raise";
    } catch (const ENyError&) {
      ADD_FAILURE() << "the placeholder raises the base exception, not a provider error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, SNoEncryptionSupport);
    }
  }
}

// Opens an in-memory database through the table and answers the first column of a query.
class TTableDatabase {
 public:
  // The connection goes into the table's own Handle rather than into a member here, because
  // GetErrorCode and GetErrorMessage take no handle and report on that one. The table must be
  // loaded first, or the open raises the placeholder's message.
  explicit TTableDatabase(TSQLite3API& api) : api_(api) {
    EXPECT_EQ(api_.sqlite3_open_v2(":memory:", &api_.Handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
  }
  // Closes through the same table that opened the database, so this object has to go out of scope
  // before the table is unloaded. The tests put it in an inner block for that reason.
  ~TTableDatabase() {
    api_.sqlite3_close(api_.Handle);
    api_.Handle = nullptr;
  }

  // Compiles the first statement of the text and steps it once; with a null tail pointer, further
  // statements would be ignored. A returned row counts as success just as completion does, so a
  // caller can compare with SQLITE_OK for queries and updates alike.
  int Exec(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = api_.sqlite3_prepare_v2(api_.Handle, sql, -1, &stmt, nullptr);
    // A failed prepare leaves the statement null, so there is nothing to finalize on this path.
    if (rc != SQLITE_OK) return rc;
    // The step's code is the one reported, for example 2067 for a duplicate key under extended
    // codes; the result of the finalize is not looked at.
    rc = api_.sqlite3_step(stmt);
    api_.sqlite3_finalize(stmt);
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
  }

  // Gives the first column of the first row as text, or an empty string when the query yields no
  // row.
  std::string Text(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(api_.sqlite3_prepare_v2(api_.Handle, sql, -1, &stmt, nullptr), SQLITE_OK) << sql;
    std::string result;
    if (api_.sqlite3_step(stmt) == SQLITE_ROW)
      result = reinterpret_cast<const char*>(api_.sqlite3_column_text(stmt, 0));
    // The column text belongs to the statement and dies with it, so it has been copied into the
    // result before this point.
    api_.sqlite3_finalize(stmt);
    return result;
  }

 private:
  TSQLite3API& api_;
};

std::string ModuleOf(const void* address) {
  return GetModuleFileName(address);
}

}  // namespace

TEST(SQLite3API, EntriesAreTheTableInItsOrder) {
  const auto& names = TCustomSQLite3API::EntryNames();
  // Fatal on purpose: the loop indexes ExpectedEntries by the same counter, and a longer list of
  // names would run past its 96 elements.
  ASSERT_EQ(names.size(), 96u);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], ExpectedEntries[i]) << i;
  // The entries lie in the object in table order, one pointer each.
  TCustomSQLite3API api;
  // sqlite3_malloc is entry 0, so distances are measured from it. With 8-byte pointers
  // sqlite3_key, entry 80, must lie at byte 640 and the last entry, 95, at byte 760.
  const char* first = reinterpret_cast<const char*>(&api.sqlite3_malloc);
  const auto offset = [first](const void* entry) {
    return static_cast<size_t>(reinterpret_cast<const char*>(entry) - first);
  };
  EXPECT_EQ(offset(&api.sqlite3_key), 80 * sizeof(void*));
  EXPECT_EQ(offset(&api.sqlite3_get_autocommit), 95 * sizeof(void*));
}

TEST(SQLite3API, AFreshTableHoldsPlaceholders) {
  TSQLite3API api;
  EXPECT_FALSE(api.Loaded);
  EXPECT_FALSE(api.Direct);
  EXPECT_EQ(api.Library, nullptr);
  EXPECT_EQ(MessageOf([&] { api.sqlite3_libversion(); }), SFunctionNotLinked);
  // The flags 6 are SQLITE_OPEN_READWRITE (2) plus SQLITE_OPEN_CREATE (4).
  EXPECT_EQ(MessageOf([&] { api.sqlite3_open_v2(":memory:", &api.Handle, 6, nullptr); }),
            SFunctionNotLinked);
  // The variadic entry has a placeholder too.
  EXPECT_EQ(MessageOf([&] { api.sqlite3_vtab_config(nullptr, 1, 2); }), SFunctionNotLinked);
  ExpectKeyEntriesRefuse(api);
  EXPECT_FALSE(api.HasColumnMetadata());
  // The placeholder is never called for the error code, whatever the handle.
  EXPECT_EQ(api.GetExtendedErrorCode(nullptr), 0);
  // The table's own address serves as a non-null handle that is no database. A call through the
  // entry would raise, so a plain 0 shows that the entry was left alone.
  EXPECT_EQ(api.GetExtendedErrorCode(reinterpret_cast<sqlite3*>(&api)), 0);
  EXPECT_EQ(api.GetErrorCode(), 0);
}

TEST(SQLite3API, TheEncryptionMessageReadsAsItAlwaysHas) {
  // Wrapped in std::string to compare characters, not pointers. The lone carriage return in the
  // middle and the space at each sentence's end are part of the expected text.
  EXPECT_EQ(std::string(SNoEncryptionSupport),
            "SQLite DLL that you are using does not support SQLite database encryption. \r"
            "Please download a new DLL or recompile the existing one with encryption support. ");
}

TEST(SQLite3API, DirectModeBindsTheLinkedEngine) {
  TSQLite3API api;
  // The source is chosen when Load runs, so Direct has to be set before it. Library stays null in
  // this mode, as no shared library is opened.
  api.Direct = true;
  api.Load();
  EXPECT_TRUE(api.Loaded);
  EXPECT_EQ(api.Library, nullptr);
  // The same address as the global function: the entry is the linked function itself, with no
  // wrapper between.
  EXPECT_EQ(api.sqlite3_open_v2, &::sqlite3_open_v2);
  EXPECT_STREQ(api.sqlite3_libversion(), "3.45.2");
  EXPECT_TRUE(api.HasColumnMetadata());
  // The key entries are the page codec's.
  EXPECT_EQ(api.sqlite3_key, &LiteCodecKey);
  EXPECT_EQ(api.sqlite3_key_v2, &LiteCodecKeyV2);
  EXPECT_EQ(api.sqlite3_rekey, &LiteCodecRekey);
  EXPECT_EQ(api.sqlite3_rekey_v2, &LiteCodecRekeyV2);
  {
    TTableDatabase db(api);
    EXPECT_EQ(db.Text("SELECT sqlite_version()"), "3.45.2");
    // Without extended codes the duplicate insert below would answer plain 19. With them it
    // answers 2067, which is 19 + 8 * 256, the UNIQUE form of a constraint failure.
    api.sqlite3_extended_result_codes(api.Handle, 1);
    ASSERT_EQ(db.Exec("CREATE TABLE t(a UNIQUE)"), SQLITE_OK);
    ASSERT_EQ(db.Exec("INSERT INTO t VALUES (1)"), SQLITE_OK);
    EXPECT_EQ(db.Exec("INSERT INTO t VALUES (1)"), 2067);
    // Exec has already finalized the failed statement; the code and the message are still there to
    // read from the connection.
    EXPECT_EQ(api.GetErrorCode(), 2067);
    EXPECT_EQ(api.GetErrorMessage(), "UNIQUE constraint failed: t.a");
  }
  api.Unload();
  EXPECT_FALSE(api.Loaded);
}

TEST(SQLite3API, ClientModeCallsTheNamedLibrary) {
  TSQLite3API api;
  api.Load();
  EXPECT_TRUE(api.Loaded);
  EXPECT_EQ(api.ClientLibrary, "libsqlite3.so");
  ASSERT_NE(api.Library, nullptr);
  // The entries are the client library's, not the linked engine's.
  EXPECT_NE(api.sqlite3_open_v2, &::sqlite3_open_v2);
  // Searches within the module's path instead of comparing it whole, so a directory in front or a
  // version suffix such as ".0" still matches.
  EXPECT_NE(ModuleOf(reinterpret_cast<const void*>(api.sqlite3_open_v2)).find("libsqlite3.so"),
            std::string::npos);
  EXPECT_TRUE(api.HasColumnMetadata());
  {
    TTableDatabase db(api);
    // The library answers for itself: its version, not the linked one, and its own calls stay
    // inside it (our hidden engine symbols cannot capture them).
    EXPECT_EQ(db.Text("SELECT sqlite_version()"), api.sqlite3_libversion());
    // The number is major * 1000000 + minor * 1000 + release, so this accepts every 3.x library.
    EXPECT_GE(api.sqlite3_libversion_number(), 3000000);
    ASSERT_EQ(db.Exec("CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT)"), SQLITE_OK);
    ASSERT_EQ(db.Exec("INSERT INTO t(b) VALUES ('x'), ('y'), ('z')"), SQLITE_OK);
    // The three rows get the keys 1, 2 and 3 in a fresh table, so the last one is 3.
    EXPECT_EQ(api.sqlite3_last_insert_rowid(api.Handle), 3);
    EXPECT_EQ(db.Text("SELECT group_concat(b, '') FROM t"), "xyz");
    // An unknown column is found while compiling, so this code comes from Exec's early return,
    // before any step.
    EXPECT_EQ(db.Exec("SELECT nosuchcolumn FROM t"), SQLITE_ERROR);
    EXPECT_EQ(api.GetErrorMessage(), "no such column: nosuchcolumn");
  }
  // That library has no codec: its key entries keep the encryption placeholder.
  ExpectKeyEntriesRefuse(api);

  // A second Load changes nothing.
  void* library = api.Library;
  api.Load();
  EXPECT_EQ(api.Library, library);

  api.Unload();
  EXPECT_FALSE(api.Loaded);
  EXPECT_EQ(api.Library, nullptr);
  api.Unload();  // nothing when not loaded
}

TEST(SQLite3API, ALibraryThatCannotBeOpenedLoadsNothing) {
  // The third name is 13 characters, a zero byte and 5 more: 19 in all, given explicitly so that
  // the string keeps what follows the zero. Cut at the zero it would read "libsqlite3.so" and
  // could load the real library, so the whole name has to be refused and quoted in the message.
  const std::string cases[] = {"/nonexistent/libsqlite3.so", "libnosuchsqlite.so",
                               std::string("libsqlite3.so\0.evil", 19)};
  for (const std::string& name : cases) {
    TSQLite3API api;
    api.ClientLibrary = name;
    EXPECT_EQ(MessageOf([&] { api.Load(); }), "Cannot load client library: " + name);
    EXPECT_FALSE(api.Loaded);
    EXPECT_EQ(api.Library, nullptr);
    // After a failed load the table still answers with its placeholders, as a fresh one does.
    EXPECT_EQ(MessageOf([&] { api.sqlite3_libversion(); }), SFunctionNotLinked);
  }
}

TEST(SQLite3API, MissingFunctionsKeepTheirPlaceholders) {
  // The C library opens fine and has none of the engine's functions.
  TSQLite3API api;
  api.ClientLibrary = "libc.so.6";
  // Functions that the library lacks do not fail the load; each one is reported when it is called.
  api.Load();
  EXPECT_TRUE(api.Loaded);
  EXPECT_EQ(MessageOf([&] { api.sqlite3_open_v2(":memory:", &api.Handle, 6, nullptr); }),
            SFunctionNotLinked);
  EXPECT_FALSE(api.HasColumnMetadata());
  EXPECT_EQ(api.GetExtendedErrorCode(reinterpret_cast<sqlite3*>(&api)), 0);
  ExpectKeyEntriesRefuse(api);
}

TEST(SQLite3API, ReloadingFromAnotherSourceLeavesNoStaleEntry) {
  TSQLite3API api;
  api.Direct = true;
  // Fills the table from the linked engine first, so that an entry surviving the second load would
  // show: sqlite3_libversion would answer "3.45.2" instead of raising.
  api.Load();
  api.Unload();
  // Loaded again from a library that lacks everything: no entry may still point at the engine.
  api.Direct = false;
  api.ClientLibrary = "libc.so.6";
  api.Load();
  EXPECT_EQ(MessageOf([&] { api.sqlite3_libversion(); }), SFunctionNotLinked);
  EXPECT_FALSE(api.HasColumnMetadata());
}

TEST(SQLite3API, AssignCopiesTheEntriesOnly) {
  TSQLite3API source;
  source.Direct = true;
  source.Load();
  // A made-up handle, used for comparison and not passed to the engine.
  source.Handle = reinterpret_cast<sqlite3*>(&source);

  TSQLite3API target;
  target.ClientLibrary = "libc.so.6";
  // Handle and the entries come over; Loaded, Direct, ClientLibrary and Library remain the
  // target's own. The copied entries can be called although the target has not been loaded.
  target.Assign(source);
  EXPECT_FALSE(target.Loaded);
  EXPECT_FALSE(target.Direct);
  EXPECT_EQ(target.ClientLibrary, "libc.so.6");
  EXPECT_EQ(target.Library, nullptr);
  EXPECT_EQ(target.Handle, source.Handle);
  EXPECT_EQ(target.sqlite3_step, &::sqlite3_step);
  EXPECT_STREQ(target.sqlite3_libversion(), "3.45.2");

  // The base table takes the entries but has no handle to take.
  TCustomSQLite3API plain;
  plain.Assign(source);
  EXPECT_TRUE(plain.HasColumnMetadata());

  // At its own Load the target fills itself from its own settings again.
  target.Load();
  EXPECT_EQ(MessageOf([&] { target.sqlite3_libversion(); }), SFunctionNotLinked);
  source.Handle = nullptr;
}

TEST(SQLite3API, LoadingWaitsForTheLoadLock) {
  TSQLite3API api;
  std::atomic<bool> loaded{false};
  std::thread loader;
  {
    // The lock is taken before the thread starts, so the loader is sure to find it held.
    std::lock_guard<TCriticalSection> hold(LoadLock());
    loader = std::thread([&] {
      api.Load();
      loaded = true;
    });
    // Gives the loader time to reach the lock. A slow start cannot fail the check below, since the
    // flag is false in that case too.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(loaded);
  }
  // Joining has to wait until the block above has released the lock; inside it the two threads
  // would wait for each other forever.
  loader.join();
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(api.Loaded);
}

TEST(SQLite3API, TablesLoadAndUnloadOnManyThreads) {
  std::vector<std::thread> threads;
  // One slot per thread, so the threads count without a lock; the main thread reads the slots
  // after the joins.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 20; ++i) {
        TSQLite3API api;
        // Neighbouring threads use opposite sources and each thread switches every round: in round
        // 0 thread 0 takes the linked engine and thread 1 the client library, in round 1 the
        // reverse.
        api.Direct = (i + t) % 2 == 0;
        api.Load();
        if (api.sqlite3_libversion_number() < 3000000) ++failures[t];
        api.Unload();
      }
    });
  for (std::thread& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(SQLite3API, ResultCodeTexts) {
  // An extended code is the primary code plus a multiple of 256: 261 is 5 + 256, and 3594 is 10 +
  // 14 * 256. Codes without a text of their own, even a real one such as 2067, fall back to
  // "Unknown error".
  const std::pair<Int32, const char*> cases[] = {
      {0, "not an error"},
      {1, "SQL error or missing database"},
      {5, "The database file is locked"},
      {9, "Operation terminated by sqlite3_interrupt()"},
      {16, "Database is empty "},
      {19, "Abort due to constraint violation"},
      {25, "2nd parameter to sqlite3_bind out of range"},
      {26, "File opened that is not a database file"},
      {100, "sqlite3_step() has another row ready"},
      {101, "sqlite3_step() has finished executing"},
      {261, "SQLite extended error: SQLITE_BUSY_RECOVERY"},
      {266, "SQLite extended error: SQLITE_IOERR_READ"},
      {3594, "SQLite extended error: SQLITE_IOERR_CHECKRESERVEDLOCK"},
      {5642, "SQLite extended error: SQLITE_IOERR_SEEK"},
      {27, "Unknown error"},
      {-1, "Unknown error"},
      {2067, "Unknown error"},
      {99, "Unknown error"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(TCustomSQLite3API::ResultCodeText(code), text);
}

TEST(SQLiteError, CarriesTheResultCode) {
  const ESQLiteError e(2067, "UNIQUE constraint failed: t.a");
  EXPECT_EQ(e.ResultCode(), 2067);
  EXPECT_EQ(e.ErrorCode, 2067);
  EXPECT_EQ(e.Message, "UNIQUE constraint failed: t.a");
  EXPECT_FALSE(e.IsFatalError());
  EXPECT_TRUE(Is<ENyError>(&e));
  try {
    // Raised through the base type, yet it must arrive as ESQLiteError with its code intact; a
    // copy sliced to Exception would miss the handler.
    static_cast<const Exception&>(e).Raise();
  } catch (const ESQLiteError& raised) {
    EXPECT_EQ(raised.ResultCode(), 2067);
  }
}

TEST(SQLiteError, KeyViolationsAreTheConstraintCodes) {
  // Constraint codes with the engine's extended forms, and codes that merely share their bits.
  const std::pair<Int32, bool> cases[] = {
      {SQLITE_CONSTRAINT, true},
      {SQLITE_CONSTRAINT_CHECK, true},
      {SQLITE_CONSTRAINT_FOREIGNKEY, true},
      {SQLITE_CONSTRAINT_NOTNULL, true},
      {SQLITE_CONSTRAINT_PRIMARYKEY, true},
      {SQLITE_CONSTRAINT_UNIQUE, true},
      {SQLITE_CONSTRAINT_ROWID, true},
      {SQLITE_AUTH, false},
      {SQLITE_AUTH_USER, false},
      {SQLITE_NOTICE, false},
      {SQLITE_NOTICE_RECOVER_WAL, false},
      {SQLITE_ERROR, false},
      {SQLITE_OK, false},
      {SQLITE_TOOBIG, false},
      {SQLITE_MISMATCH, false},
      {SQLITE_BUSY, false},
  };
  // The low byte has to equal 19: 2067 is 8 * 256 + 19 and counts. SQLITE_AUTH (23) and
  // SQLITE_NOTICE (27) contain all the bits of 19 without being equal to it, so a mere bit test
  // would wrongly accept them.
  for (const auto& [code, key] : cases)
    EXPECT_EQ(ESQLiteError(code, "").IsKeyViolation(), key) << code;
}

TEST(SQLite3API, AStatementHandleFinalizesThroughTheTableThatPreparedIt) {
  // A statement of the client library finalized by the linked engine (or never) would keep its
  // database from closing, or worse.
  for (const bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "linked engine" : "client library");
    TSQLite3API api;
    api.Direct = direct;
    api.Load();
    ASSERT_EQ(api.sqlite3_open_v2(":memory:", &api.Handle,
                                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    sqlite3_stmt* raw = nullptr;
    ASSERT_EQ(api.sqlite3_prepare_v2(api.Handle, "SELECT 1", -1, &raw, nullptr), SQLITE_OK);
    // From here the handle owns the statement, and raw must not be finalized separately.
    TLiteStatement first = AdoptLiteStatement(raw, api);
    ASSERT_TRUE(first);
    // The handle carries the finalize function of the table that prepared the statement, so its
    // destruction needs no lookup.
    EXPECT_EQ(first.Get().Finalize, api.sqlite3_finalize);
    {
      // Moving empties the source, so the statement is finalized once, when moved leaves this
      // block; that is what lets the later close succeed.
      TLiteStatement moved = std::move(first);
      EXPECT_FALSE(first);
      EXPECT_EQ(api.sqlite3_step(moved.Get()), SQLITE_ROW);
      // Still stepping: the database cannot close yet.
      EXPECT_EQ(api.sqlite3_close(api.Handle), SQLITE_BUSY);
    }
    EXPECT_FALSE(AdoptLiteStatement(nullptr, api));
    EXPECT_EQ(api.sqlite3_close(api.Handle), SQLITE_OK);
    api.Handle = nullptr;
    // Unloading comes last, after the statement and the connection are gone, because both are
    // released through functions of the loaded library.
    api.Unload();
  }
}
