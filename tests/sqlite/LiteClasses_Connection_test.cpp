// The SQLite connection on real database files: open flags, every option read back with the
// engine's own PRAGMA statements, errors with the engine's codes and messages (keys masked),
// property effects while connected, sharing a handle, and transactions with savepoints.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "LiteTestDb.h"
#include "TestUtil.h"
#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteConnectionString.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteError.h"

namespace {

using litetest::OpenConnection;
using litetest::Scalar;
using litetest::TRawDb;

// A connection set up through its connection string, as the Python layer does it.
void ApplyConnectionString(TSQLiteConnection& connection, const std::string& text) {
  // The builder reaches the connection only through these two functions, so each option passes
  // through SetProp with its checks and side effects, just as if it had been set by hand.
  auto builder = CreateConnectionStringBuilder<TLiteConnectionStringBuilder>(
      [&](Int32 id) {
        Variant v;
        connection.GetProp(id, v);
        return v;
      },
      [&](Int32 id, const Variant& v) { connection.SetProp(id, v); });
  builder->SetConnectionString(text);
}

class SQLiteConnectionTest : public ::testing::Test {
 protected:
  // Only builds the path. The file comes into being when a connection creates it, which lets tests
  // check that a refused connect left none.
  std::string File(const std::string& name = "test.db") const { return folder.Path(name); }

  // Connections made inside a test body are destroyed before the fixture's members, so the files
  // are closed before the folder goes.
  TTempFolder folder;
};

// ----- Options reach the database

struct TOptionCase {
  const char* Options;  // added to the connection string
  const char* Pragma;   // read back on the connection's own handle
  const char* Expected;
};

class SQLiteConnectionOptionTest : public SQLiteConnectionTest,
                                   public ::testing::WithParamInterface<TOptionCase> {};

TEST_P(SQLiteConnectionOptionTest, ReadsBackWithPragma) {
  const TOptionCase& c = GetParam();
  TSQLiteConnection connection;
  // The options of the case come last, after the file name and the permission to create it, so an
  // empty string leaves a connection string with nothing but those two.
  ApplyConnectionString(
      connection, "Database=" + File() + ";Force Create Database=True;" + std::string(c.Options));
  connection.Connect({});
  EXPECT_EQ(Scalar(connection, c.Pragma), c.Expected) << c.Options;
}

// The engine answers synchronous with a number: 0 is off, 1 normal, 2 full and 3 extra. The empty
// cases pin values that the connection sets itself, such as foreign keys on, where the engine's
// usual default is off. Option names are taken with or without blanks, and values with or without
// the prefix of their enum, as in "jmTruncate" and "Truncate".
INSTANTIATE_TEST_SUITE_P(
    Options, SQLiteConnectionOptionTest,
    ::testing::Values(
        // What a connection string without options gives.
        TOptionCase{"", "PRAGMA journal_mode", "delete"},
        TOptionCase{"", "PRAGMA locking_mode", "normal"},
        TOptionCase{"", "PRAGMA synchronous", "1"}, TOptionCase{"", "PRAGMA foreign_keys", "1"},
        TOptionCase{"", "PRAGMA read_uncommitted", "0"},
        TOptionCase{"", "PRAGMA busy_timeout", "0"},
        TOptionCase{"Journal Mode=WAL", "PRAGMA journal_mode", "wal"},
        TOptionCase{"JournalMode=jmTruncate", "PRAGMA journal_mode", "truncate"},
        TOptionCase{"Journal Mode=Persist", "PRAGMA journal_mode", "persist"},
        TOptionCase{"Journal Mode=Memory", "PRAGMA journal_mode", "memory"},
        TOptionCase{"Journal Mode=Off", "PRAGMA journal_mode", "off"},
        TOptionCase{"Locking Mode=Exclusive", "PRAGMA locking_mode", "exclusive"},
        TOptionCase{"LockingMode=lmNormal", "PRAGMA locking_mode", "normal"},
        TOptionCase{"Synchronous=Off", "PRAGMA synchronous", "0"},
        TOptionCase{"Synchronous=smFull", "PRAGMA synchronous", "2"},
        TOptionCase{"Synchronous=Extra", "PRAGMA synchronous", "3"}));

// The connections of a shared cache share its pager: one that connects with normal locking
// makes it normal again after another made it exclusive.
TEST_F(SQLiteConnectionTest, ASharedCacheTakesTheLockingModeOfTheLastConnect) {
  { OpenConnection(File())->ExecuteSQL("CREATE TABLE t(a)"); }
  // Both must be open at the same time, since a shared cache goes away with its last connection.
  TSQLiteConnection first, second;
  ApplyConnectionString(first,
                        "Database=" + File() + ";Enable Shared Cache=True;Locking Mode=Exclusive");
  first.Connect({});
  EXPECT_EQ(Scalar(first, "PRAGMA main.locking_mode"), "exclusive");
  ApplyConnectionString(second, "Database=" + File() + ";Enable Shared Cache=True");
  second.Connect({});
  // Nothing was set on the first connection in between; its mode changed because the second one
  // connected.
  EXPECT_EQ(Scalar(first, "PRAGMA main.locking_mode"), "normal");
  EXPECT_EQ(Scalar(second, "PRAGMA main.locking_mode"), "normal");
}

// Here the properties are set before Connect, without a connection string, so they can only be
// stored at first. Connect has to hand them to the new handle.
TEST_F(SQLiteConnectionTest, PropertiesWithoutKeysReachTheHandle) {
  TSQLiteConnection connection;
  connection.Database = File();
  connection.ForceCreateDatabase = true;
  connection.SetProp(prForeignKeys, false);
  connection.SetProp(prReadUncommitted, true);
  connection.SetProp(prBusyTimeout, 250);
  connection.Connect({});
  EXPECT_EQ(Scalar(connection, "PRAGMA foreign_keys"), "0");
  EXPECT_EQ(Scalar(connection, "PRAGMA read_uncommitted"), "1");
  EXPECT_EQ(Scalar(connection, "PRAGMA busy_timeout"), "250");
  // The expression depth limit of Direct mode.
  EXPECT_EQ(sqlite3_limit(connection.Handle(), SQLITE_LIMIT_EXPR_DEPTH, -1), 1000);
  EXPECT_NO_THROW(connection.Ping());
  EXPECT_NO_THROW(connection.ReleaseMemory());
}

// WAL is the journal mode that the database file itself records. The block closes the connection
// first, so the raw handle, which asks for no mode, can have its answer only from the file.
TEST_F(SQLiteConnectionTest, WalModeIsInTheFileForOtherConnections) {
  {
    TSQLiteConnection connection;
    ApplyConnectionString(connection,
                          "Database=" + File() + ";ForceCreateDatabase=true;Journal Mode=WAL");
    connection.Connect({});
    connection.ExecuteSQL("CREATE TABLE t(a)");
  }
  TRawDb raw(File());
  EXPECT_EQ(raw.Scalar("PRAGMA journal_mode"), "wal");
}

TEST_F(SQLiteConnectionTest, ReadOnlyModeOpensReadOnly) {
  { OpenConnection(File())->ExecuteSQL("CREATE TABLE t(a)"); }
  TSQLiteConnection connection;
  ApplyConnectionString(connection, "Database=" + File() + ";Connect Mode=ReadOnly");
  connection.Connect({});
  // An empty name stands for the main database. The answer is 1 for read-only, 0 for writable and
  // -1 when the connection has no database of that name.
  EXPECT_EQ(connection.IsDatabaseReadOnly(""), 1);
  EXPECT_EQ(connection.IsDatabaseReadOnly("nosuch"), -1);
  try {
    connection.ExecuteSQL("INSERT INTO t VALUES (1)");
    FAIL() << "a read-only database took a row";
  } catch (const ESQLiteError& e) {
    // The engine may answer with an extended code, which carries its primary code in the low 8
    // bits; the mask makes the check hold for each variant of SQLITE_READONLY.
    EXPECT_EQ(e.ErrorCode & 0xFF, SQLITE_READONLY);
    EXPECT_EQ(e.Message, "attempt to write a readonly database");
  }
  TRawDb raw(File());
  EXPECT_EQ(raw.Scalar("SELECT count(*) FROM t"), "0");
}

TEST_F(SQLiteConnectionTest, ReadWriteConnectionIsNotReadOnly) {
  auto connection = OpenConnection(File());
  EXPECT_EQ(connection->IsDatabaseReadOnly("main"), 0);
}

// ----- Opening

TEST_F(SQLiteConnectionTest, EmptyDatabaseIsAPrivateTemporaryOne) {
  TSQLiteConnection connection;
  connection.Connect({});
  ASSERT_TRUE(connection.GetConnected());
  // The engine lists a database without a name of its own with an empty file, which tells this one
  // from a file that happens to be new.
  EXPECT_EQ(Scalar(connection, "SELECT file FROM pragma_database_list WHERE name = 'main'"), "");
}

// Opening read-only and creating the file exclude each other. The connection checks this itself so
// that the message can name the conflict, and it must do so before anything is created on disk.
TEST_F(SQLiteConnectionTest, ReadOnlyWithCreateIsRefused) {
  TSQLiteConnection connection;
  connection.Database = File();
  connection.ConnectMode = cmReadOnly;
  connection.ForceCreateDatabase = true;
  try {
    connection.Connect({});
    FAIL() << "connected";
  } catch (const ESQLiteError& e) {
    // Refused before the engine, which would say only "bad parameter or other API misuse".
    EXPECT_EQ(e.ErrorCode, SQLITE_MISUSE);
    EXPECT_EQ(e.Message, SReadOnlyCannotCreate);
  }
  EXPECT_FALSE(connection.GetConnected());
  EXPECT_EQ(connection.Handle(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(File()));
}

TEST_F(SQLiteConnectionTest, MissingFileWithoutCreateFailsAndUnloads) {
  TSQLiteConnection connection;
  connection.Database = File("missing.db");
  try {
    connection.Connect({});
    FAIL() << "connected";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode, SQLITE_CANTOPEN);
    EXPECT_EQ(e.Message, "unable to open database file");
  }
  EXPECT_FALSE(connection.GetConnected());
  EXPECT_EQ(connection.Handle(), nullptr);
  // A connect that fails undoes everything it began, the loading of the engine's functions
  // included. A plain Disconnect after a successful connect keeps them loaded, as
  // DisconnectClosesTheFile shows.
  EXPECT_FALSE(connection.GetAPI()->Loaded);
  EXPECT_FALSE(std::filesystem::exists(File("missing.db")));
}

TEST_F(SQLiteConnectionTest, NameWithNulIsRefused) {
  TSQLiteConnection connection;
  // The engine takes the name as a C string and would stop at the zero character, creating "a.db"
  // instead of the name asked for. The last check looks for exactly that file.
  connection.Database = File("a.db") + std::string(1, '\0') + "b";
  connection.ForceCreateDatabase = true;
  EXPECT_THROW(connection.Connect({}), ESQLiteError);
  EXPECT_FALSE(std::filesystem::exists(File("a.db")));
}

TEST_F(SQLiteConnectionTest, LockedDatabaseFailsAtOnceWithoutBusyTimeout) {
  { OpenConnection(File())->ExecuteSQL("CREATE TABLE t(a)"); }
  TRawDb holder(File());
  // In the default journal mode an exclusive transaction keeps readers out too, so even the
  // reading that Connect does runs into the lock.
  holder.Exec("BEGIN EXCLUSIVE; INSERT INTO t VALUES (1)");
  TSQLiteConnection connection;
  connection.Database = File();
  try {
    connection.Connect({});
    FAIL() << "connected";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode, SQLITE_BUSY);
    EXPECT_EQ(e.Message, "database is locked");
  }
  EXPECT_FALSE(connection.GetConnected());
  EXPECT_EQ(connection.Handle(), nullptr);
}

// The counterpart of the test before: with a busy timeout set, the same lock must not make Connect
// fail.
TEST_F(SQLiteConnectionTest, ProbeToleratesADatabaseLockedByAnother) {
  { OpenConnection(File())->ExecuteSQL("CREATE TABLE t(a)"); }
  // The schema probe gives up after the 1 s of retries and is passed over; the options that
  // follow wait for the lock to go.
  std::atomic<bool> locked{false};
  std::thread holder([&] {
    TRawDb raw(File());
    raw.Exec("BEGIN EXCLUSIVE; INSERT INTO t VALUES (1)");
    locked = true;
    // Half a second longer than the retries of the probe. The probe has thus given up by the time
    // the lock goes, and the rest of the wait falls to the options set after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    raw.Exec("COMMIT");
  });
  while (!locked) std::this_thread::yield();
  TSQLiteConnection connection;
  connection.Database = File();
  // The smallest timeout, 1 ms, is enough to switch the retries on.
  connection.BusyTimeout = 1;
  EXPECT_NO_THROW(connection.Connect({}));
  holder.join();
  EXPECT_TRUE(connection.GetConnected());
  EXPECT_EQ(Scalar(connection, "SELECT count(*) FROM t"), "1");
}

// The connection is never opened: the version comes from the engine's library and not from a
// database, so these calls have to work beforehand.
TEST_F(SQLiteConnectionTest, VersionTexts) {
  TSQLiteConnection connection;
  EXPECT_EQ(connection.GetClientVersion(), sqlite3_libversion());
  EXPECT_EQ(connection.GetServerVersion(), "3.45.2");
  EXPECT_EQ(connection.GetServerVersionFull(), "3.45.2 (direct access)");
  EXPECT_TRUE(connection.CheckIsValid());
}

// ----- Keys without the page codec

TEST_F(SQLiteConnectionTest, KeyWithoutAlgorithmIsRefusedBeforeOpening) {
  TSQLiteConnection connection;
  // PWD is another name for the encryption key. A connection string that names no algorithm sets
  // leDefault, unlike a connection made without one, which starts with leTripleDES. A key without
  // an algorithm is then refused, and the missing file shows that the refusal came first.
  ApplyConnectionString(connection,
                        "Database=" + File() + ";Force Create Database=true;PWD=secret");
  EXPECT_EQ(connection.EncryptionAlgorithm, leDefault);
  EXPECT_EQ(MessageOf([&] { connection.Connect({}); }), SEncryptionKeyMustBeEmpty);
  EXPECT_FALSE(std::filesystem::exists(File()));
}

// The connection's key: "PRAGMA encryption=" with the algorithm's name, the codec's key entry,
// and the probe that turns a wrong key into a failed connect.
TEST_F(SQLiteConnectionTest, EncryptionKeyAndAlgorithmEncryptTheDatabase) {
  const std::string database = "Database=" + File() + ";Force Create Database=true;";
  // The literal is split because "c" is a hexadecimal digit: written together, "\xA4c" would be
  // read as one escape. The key holds a non-ASCII letter, so its bytes must arrive the same way on
  // both connects.
  const std::string key =
      "Encryption Key=s\xC3\xA4"
      "cret";
  const std::string options = database + "Encryption Algorithm=AES256;";
  {
    TSQLiteConnection connection;
    ApplyConnectionString(connection, options + key);
    connection.Connect({});
    connection.ExecuteSQL("CREATE TABLE t(x); INSERT INTO t VALUES ('marker-row')");
  }
  const auto read = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  const std::string stored = read(File());
  // The first 16 bytes stay readable in an encrypted file. The length is given because the literal
  // contains a zero character, at which a plain C string would end.
  EXPECT_EQ(stored.compare(0, 16, std::string("SQLite format 3\0", 16)), 0);
  EXPECT_EQ(stored.find("marker-row"), std::string::npos);
  {
    TSQLiteConnection connection;
    ApplyConnectionString(connection, options + key);
    connection.Connect({});
    EXPECT_EQ(Scalar(connection, "SELECT x FROM t"), "marker-row");
  }
  // Another key, another algorithm: not a database, no handle left, and no key in the message.
  const std::string others[] = {"Encryption Algorithm=AES256;Encryption Key=wrong",
                                "Encryption Algorithm=Blowfish;" + key};
  for (const std::string& other : others) {
    SCOPED_TRACE(other);
    TSQLiteConnection connection;
    ApplyConnectionString(connection, database + other);
    try {
      connection.Connect({});
      ADD_FAILURE() << "connected";
    } catch (const ESQLiteError& e) {
      EXPECT_EQ(e.ErrorCode, SQLITE_NOTADB);
      EXPECT_EQ(e.Message, "file is not a database");
    }
    EXPECT_FALSE(connection.GetConnected());
    EXPECT_EQ(connection.Handle(), nullptr);
  }
  // Failed attempts to open must not write: the file is compared byte for byte with what it was
  // before.
  EXPECT_EQ(read(File()), stored);
}

// An encrypted database runs in WAL mode; its log holds the pages encrypted.
TEST_F(SQLiteConnectionTest, AnEncryptedDatabaseRunsInWalMode) {
  const std::string options = "Database=" + File() +
                              ";Force Create Database=true;Encryption Key=k;"
                              "Encryption Algorithm=RC4;Journal Mode=WAL";
  {
    TSQLiteConnection connection;
    ApplyConnectionString(connection, options);
    connection.Connect({});
    EXPECT_EQ(Scalar(connection, "PRAGMA journal_mode"), "wal");
    connection.ExecuteSQL("CREATE TABLE t(x); INSERT INTO t VALUES ('marker-in-the-log')");
    // Read while the connection is still open, because closing the last one copies the log into
    // the database and removes it.
    std::ifstream f(File() + "-wal", std::ios::binary);
    const std::string log{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    // Shows that the log really holds pages. For an empty or missing log the search below would
    // find nothing and prove nothing.
    EXPECT_GT(log.size(), 1000u);
    EXPECT_EQ(log.find("marker-in-the-log"), std::string::npos);
  }
  // The first connection has closed by now, so the row has to come back through the file with the
  // same key.
  TSQLiteConnection connection;
  ApplyConnectionString(connection, options);
  connection.Connect({});
  EXPECT_EQ(Scalar(connection, "SELECT x FROM t"), "marker-in-the-log");
}

// A re-key inside a transaction says why it is refused, and the transaction goes on.
TEST_F(SQLiteConnectionTest, ChangeKeyInsideATransaction) {
  TSQLiteConnection connection;
  ApplyConnectionString(connection, "Database=" + File() +
                                        ";Force Create Database=True;Encryption Algorithm=RC4;"
                                        "Encryption Key=old");
  connection.Connect({});
  // The transaction is begun by a statement in the text and not through the transaction object,
  // and ChangeKey has to notice it all the same.
  connection.ExecuteSQL("CREATE TABLE t(x); BEGIN; INSERT INTO t VALUES ('kept')");
  EXPECT_EQ(MessageOf([&] { connection.ChangeKey("new"); }), SKeyChangeInTransaction);
  connection.ExecuteSQL("COMMIT");
  EXPECT_EQ(Scalar(connection, "SELECT x FROM t"), "kept");
  // The same call succeeds once the transaction has ended, so the refusal left nothing behind that
  // blocks it.
  connection.ChangeKey("new");
  EXPECT_EQ(Scalar(connection, "SELECT x FROM t"), "kept");
}

TEST_F(SQLiteConnectionTest, ChangeKey) {
  auto connection = OpenConnection(File());
  // Without an algorithm there is nothing to encrypt with, so the call is refused before the file
  // is touched.
  connection->EncryptionAlgorithm = leDefault;
  EXPECT_EQ(MessageOf([&] { connection->ChangeKey("new"); }), SEncryptionAlgorithmNotSpecified);
  // A plain file gets the key; then the key changes again.
  connection->EncryptionAlgorithm = leAES128;
  connection->ExecuteSQL("CREATE TABLE t(x); INSERT INTO t VALUES ('marker-row')");
  connection->ChangeKey("new");
  EXPECT_EQ(Scalar(*connection, "SELECT x FROM t"), "marker-row");
  // Closes the first handle, so that the next connection has to open the file with the new key
  // instead of sharing any state.
  connection->Disconnect();
  const std::string options = "Database=" + File() + ";Encryption Algorithm=AES128;Encryption Key=";
  TSQLiteConnection keyed;
  ApplyConnectionString(keyed, options + "new");
  keyed.Connect({});
  keyed.ChangeKey("newer");
  EXPECT_EQ(Scalar(keyed, "SELECT x FROM t"), "marker-row");
  keyed.Disconnect();
  // The key that was replaced must no longer open the file, and the last one must.
  for (const char* key : {"new", "newer"}) {
    TSQLiteConnection again;
    ApplyConnectionString(again, options + key);
    if (std::string(key) == "new") {
      EXPECT_THROW(again.Connect({}), Exception);
    } else {
      again.Connect({});
      EXPECT_EQ(Scalar(again, "SELECT x FROM t"), "marker-row");
    }
  }
  // The row was written in plain text before the first ChangeKey, so its absence shows that the
  // existing pages were rewritten and not just the later ones encrypted.
  std::ifstream f(File(), std::ios::binary);
  const std::string stored{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  EXPECT_EQ(stored.find("marker-row"), std::string::npos);
}

// ----- Errors

TEST_F(SQLiteConnectionTest, ErrorsCarryTheExtendedCodeAndTheEngineMessage) {
  auto connection = OpenConnection(File());
  connection->ExecuteSQL("CREATE TABLE t(a UNIQUE); INSERT INTO t VALUES (1)");
  try {
    connection->ExecuteSQL("INSERT INTO t VALUES (1)");
    FAIL() << "duplicate accepted";
  } catch (const ESQLiteError& e) {
    // The extended code says which constraint failed, where the primary code would be
    // SQLITE_CONSTRAINT for all of them. IsKeyViolation has to recognise it in that form.
    EXPECT_EQ(e.ErrorCode, SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_EQ(e.Message, "UNIQUE constraint failed: t.a");
    EXPECT_TRUE(e.IsKeyViolation());
  }
  try {
    connection->ExecuteSQL("SELECT * FROM nosuch");
    FAIL();
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode, SQLITE_ERROR);
    EXPECT_EQ(e.Message, "no such table: nosuch");
  }
}

// The handler gets the error before the caller does. Clearing fail turns the ESQLiteError into an
// EAbort with a fixed message, so the statement still ends in an exception, but one that means the
// error was dealt with. The count of 1 guards against reporting the same error twice.
TEST_F(SQLiteConnectionTest, ErrorHandlerThatClearsFailGivesTheSilentAbort) {
  auto connection = OpenConnection(File());
  int calls = 0;
  connection->OnError = [&](Exception& e, bool& fail, bool&, bool&, Int32, TConnLostCause&) {
    ++calls;
    EXPECT_EQ(e.Message, "no such table: nosuch");
    fail = false;
  };
  EXPECT_EQ(MessageOf<EAbort>([&] { connection->ExecuteSQL("SELECT * FROM nosuch"); }),
            SOperationAborted);
  EXPECT_EQ(calls, 1);
}

TEST_F(SQLiteConnectionTest, KeysNeverReachAMessage) {
  auto connection = OpenConnection(File());
  // The engine quotes an unterminated string it could not read.
  try {
    // The quote is never closed, so the engine repeats the rest of the text, key included, in its
    // message. The two checks belong together: the key must be gone, and the engine's own words
    // must still be there.
    connection->ExecuteSQL("PRAGMA key='s3cr3t-value");
    FAIL();
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.Message.find("s3cr3t"), std::string::npos) << e.Message;
    EXPECT_NE(e.Message.find("unrecognized token"), std::string::npos) << e.Message;
  }
  // The connection's own key, quoted as a name.
  connection->SetProp(prEncryptionKey, "hunter22");
  try {
    connection->ExecuteSQL("SELECT * FROM hunter22");
    FAIL();
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.Message, "no such table: ***");
  }
}

// Under one-letter keys the engine's messages read as they are; the key is masked only where it
// stands as a value.
TEST_F(SQLiteConnectionTest, MessagesUnderOneLetterKeysReadAsTheyAre) {
  // Answers a text of its own when nothing is thrown, so a statement that unexpectedly succeeds
  // fails the comparison with a readable result.
  auto message = [](TSQLiteConnection& c, const std::string& sql) {
    try {
      c.ExecuteSQL(sql);
    } catch (const ESQLiteError& e) {
      return e.Message;
    }
    return AnsiString("no error");
  };
  struct TCase {
    const char* Key;
    const char* Sql;
    const char* Message;
  };
  // Replacing each letter that equals the key would spoil ordinary words: under "k" or "o" the
  // messages about tables and files contain it many times. In the last two cases the key stands as
  // a quoted value, once with its closing quote and once without, and there it becomes ***.
  const TCase cases[] = {
      {"e", "SELEC 1", "near \"SELEC\": syntax error"},
      {"k", "SELECT * FROM nosuch", "no such table: nosuch"},
      {"a", "INSERT INTO t VALUES (1, 2)", "table t has 1 columns but 2 values were supplied"},
      {"o", "ATTACH '/nonexistent-dir/x.db' AS o2",
       "unable to open database: /nonexistent-dir/x.db"},
      {"e", "PRAGMA key 'e'", "near \"'***'\": syntax error"},
      {"r", "PRAGMA rekey='r", "unrecognized token: \"'***\""},
  };
  // Gives each case a file of its own, test.db0, test.db1 and so on. They are encrypted with
  // different keys, so a file shared between cases would not open for the next one.
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + ": " + c.Sql);
    TSQLiteConnection connection;
    ApplyConnectionString(connection, "Database=" + File() + std::to_string(n++) +
                                          ";Force Create Database=True;Encryption Algorithm=AES256;"
                                          "Encryption Key=" +
                                          c.Key);
    connection.Connect({});
    connection.ExecuteSQL("CREATE TABLE t(x)");
    EXPECT_EQ(message(connection, c.Sql), c.Message);
  }
  // A file that cannot be opened.
  TSQLiteConnection connection;
  // Here Connect itself fails. The message contains the letter "o" three times without quoting the
  // key, and must come through whole.
  ApplyConnectionString(connection,
                        "Database=/nonexistent-dir/o.db;Force Create Database=True;"
                        "Encryption Algorithm=AES256;Encryption Key=o");
  EXPECT_EQ(MessageOf([&] { connection.Connect({}); }), "unable to open database file");
}

TEST_F(SQLiteConnectionTest, UriKeyParameterNeverReachesAMessage) {
  TSQLiteConnection connection;
  // The same word serves as key and as the name of a file system layer that does not exist. The
  // engine quotes the latter in its error, so the message would show the key unless the one in the
  // URI is masked as well.
  connection.Database = "file:" + File() + "?key=tiger99&vfs=tiger99";
  connection.ForceCreateDatabase = true;
  try {
    connection.Connect({});
    FAIL();
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.Message, "no such vfs: ***");
  }
}

// ----- Properties

TEST_F(SQLiteConnectionTest, PropertyEffectsWhileConnected) {
  auto connection = OpenConnection(File());
  // This group takes effect on the open handle at once, each value being read back from the engine
  // while the connection stays up.
  connection->SetProp(prSynchronous, Int32(smFull));
  EXPECT_TRUE(connection->GetConnected());
  EXPECT_EQ(Scalar(*connection, "PRAGMA synchronous"), "2");
  connection->SetProp(prLockingMode, Int32(lmExclusive));
  EXPECT_EQ(Scalar(*connection, "PRAGMA locking_mode"), "exclusive");
  connection->SetProp(prJournalMode, Int32(jmMemory));
  EXPECT_EQ(Scalar(*connection, "PRAGMA journal_mode"), "memory");
  connection->SetProp(prForeignKeys, false);
  EXPECT_EQ(Scalar(*connection, "PRAGMA foreign_keys"), "0");
  connection->SetProp(prBusyTimeout, 77);
  EXPECT_EQ(Scalar(*connection, "PRAGMA busy_timeout"), "77");
  connection->SetProp(prReadUncommitted, true);
  EXPECT_EQ(Scalar(*connection, "PRAGMA read_uncommitted"), "1");

  // The same value changes nothing; another one disconnects.
  connection->SetProp(prConnectMode, Int32(cmDefault));
  EXPECT_TRUE(connection->GetConnected());
  // How a file is opened cannot be changed on a live handle, so a new value closes the connection
  // and takes effect at the next Connect. The ones below behave alike, and turning Direct off also
  // unloads the engine's functions.
  connection->SetProp(prConnectMode, Int32(cmReadWrite));
  EXPECT_FALSE(connection->GetConnected());
  connection->Connect({});
  connection->SetProp(prRawAnsiText, true);
  EXPECT_FALSE(connection->GetConnected());
  connection->Connect({});
  connection->SetProp(prDirect, false);
  EXPECT_FALSE(connection->GetConnected());
  EXPECT_FALSE(connection->GetAPI()->Loaded);
}

TEST_F(SQLiteConnectionTest, DirectOffResetsTheAlgorithm) {
  TSQLiteConnection connection;
  connection.SetProp(prEncryptionAlgorithm, Int32(leAES256));
  // An algorithm chosen earlier does not survive the switch: turning Direct off puts leDefault in
  // its place.
  connection.SetProp(prDirect, false);
  Variant v;
  connection.GetProp(prEncryptionAlgorithm, v);
  EXPECT_EQ(VarToInt32(v), leDefault);
}

TEST_F(SQLiteConnectionTest, PropertiesReadBackAndUnknownOnesRaise) {
  TSQLiteConnection connection;
  // Defaults of a connection made without a connection string.
  EXPECT_EQ(connection.EncryptionAlgorithm, leTripleDES);
  EXPECT_TRUE(connection.Direct);
  EXPECT_TRUE(connection.UseUniNoCase);
  EXPECT_TRUE(connection.EngineDateNumbers);
  // The connection is not open, so SetProp has nothing to send and the pairs test storing and
  // reading alone. An id passed on to the wrong field would show as a different text when read
  // back.
  const std::pair<Int32, Variant> values[] = {
      {prDatabase, "x.db"},         {prUseUnicode, true},          {prClientLibrary, "lib.so"},
      {prEncryptionKey, "k"},       {prEnableSharedCache, true},   {prBusyTimeout, 5},
      {prUseUniNoCase, false},      {prDateFormat, "dd/mm/yyyy"},  {prTimeFormat, "hh:nn"},
      {prEngineDateNumbers, false}, {prForceCreateDatabase, true}, {prEnableLoadExtension, true},
      {prIntegerAsLargeInt, true},  {prRealAsDouble, false},       {prJournalMode, Int32(jmWAL)},
  };
  for (const auto& [id, value] : values) {
    connection.SetProp(id, value);
    Variant back;
    ASSERT_TRUE(connection.GetProp(id, back)) << id;
    EXPECT_EQ(VarToStr(back), VarToStr(value)) << id;
  }
  // A number that names no journal mode is refused, and so is writing prLastInsertId, which is a
  // result. An id that nobody knows raises on reading instead of leaving the variant empty.
  EXPECT_THROW(connection.SetProp(prJournalMode, 7), Exception);
  EXPECT_THROW(connection.SetProp(prLastInsertId, 1), Exception);
  Variant v;
  EXPECT_THROW(connection.GetProp(9999, v), Exception);
}

// ----- Disconnecting, Assign and shared handles

TEST_F(SQLiteConnectionTest, DisconnectClosesTheFile) {
  auto connection = OpenConnection(File());
  connection->ExecuteSQL("CREATE TABLE t(a)");
  // In exclusive mode the engine keeps the lock taken by the INSERT after the statement has ended,
  // until the handle is closed or the mode changes. The raw write at the end can thus succeed only
  // if Disconnect really closed the handle.
  connection->SetProp(prLockingMode, Int32(lmExclusive));
  connection->ExecuteSQL("INSERT INTO t VALUES (1)");
  connection->Disconnect();
  // A second Disconnect has nothing to close and must pass quietly.
  connection->Disconnect();
  EXPECT_FALSE(connection->GetConnected());
  EXPECT_EQ(connection->Handle(), nullptr);
  EXPECT_TRUE(connection->GetAPI()->Loaded);
  // The exclusive lock went with the handle.
  TRawDb raw(File());
  raw.Exec("INSERT INTO t VALUES (2)");
  EXPECT_EQ(raw.Scalar("SELECT count(*) FROM t"), "2");
}

TEST_F(SQLiteConnectionTest, AssignCopiesTheDatabaseOptions) {
  TSQLiteConnection source;
  source.Database = File();
  source.BusyTimeout = 9;
  source.UseUnicode = true;
  source.JournalMode = jmWAL;
  source.Synchronous = smOff;
  // The connect mode, the permission to create and the date format are given values other than
  // their defaults, so that the checks at the end can tell "not copied" from "copied".
  source.ConnectMode = cmReadOnly;
  source.ForceCreateDatabase = true;
  source.DateFormat = "dd.mm.yyyy";
  source.Username = "user";
  TSQLiteConnection target;
  target.Assign(&source);
  EXPECT_EQ(target.Database, File());
  EXPECT_EQ(target.BusyTimeout, 9);
  EXPECT_TRUE(target.UseUnicode);
  EXPECT_EQ(target.JournalMode, jmWAL);
  EXPECT_EQ(target.Synchronous, smOff);
  EXPECT_EQ(target.Username, "user");
  // Not copied.
  EXPECT_EQ(target.ConnectMode, cmDefault);
  EXPECT_FALSE(target.ForceCreateDatabase);
  EXPECT_TRUE(target.DateFormat.empty());
}

TEST_F(SQLiteConnectionTest, AssignConnectSharesTheHandleWithoutClosingIt) {
  auto source = OpenConnection(File());
  source->ExecuteSQL("CREATE TABLE t(a)");
  source->GetInternalTransaction()->StartTransaction();
  source->ExecuteSQL("INSERT INTO t VALUES (1)");
  {
    TSQLiteConnection shared;
    // From here two connections use one handle. The second does not own it: its Disconnect must
    // only let go of it, since closing would pull the handle away from the source and end the
    // source's transaction.
    shared.AssignConnect(source.get());
    EXPECT_TRUE(shared.GetConnected());
    EXPECT_EQ(shared.Handle(), source->Handle());
    EXPECT_FALSE(shared.OwnsHandle);
    // It took over the active transaction, not its ownership: ending it sends nothing.
    TNyTransaction* transaction = shared.GetInternalTransaction();
    EXPECT_TRUE(transaction->GetInTransaction());
    EXPECT_FALSE(transaction->NativeTransaction);
    // Ends the transaction for the sharing object alone. If a COMMIT were sent, the engine would
    // end the source's transaction too, and the next check would fail.
    transaction->Commit();
    EXPECT_TRUE(source->GetInternalTransaction()->GetInTransaction());
    shared.Disconnect();
    // Having let go of the borrowed handle, the connection is back in its initial state and will
    // own the next one it opens.
    EXPECT_TRUE(shared.OwnsHandle);
  }
  // The shared handle is still open and the source's transaction still running.
  EXPECT_EQ(Scalar(*source, "SELECT count(*) FROM t"), "1");
  source->GetInternalTransaction()->Commit();
  TRawDb raw(File());
  EXPECT_EQ(raw.Scalar("SELECT count(*) FROM t"), "1");
}

TEST_F(SQLiteConnectionTest, NormalizeName) {
  TSQLiteConnection connection;
  // A name is bracketed only where the engine could not read it bare: a keyword, or one with a dot
  // or a blank. Brackets that are not needed are taken off, so "[quoted]" and "quoted" give the
  // same result.
  EXPECT_EQ(connection.NormalizeName("plain"), "plain");
  EXPECT_EQ(connection.NormalizeName("[quoted]"), "quoted");
  EXPECT_EQ(connection.NormalizeName("select"), "[select]");
  EXPECT_EQ(connection.NormalizeName("pragma"), "[pragma]");
  EXPECT_EQ(connection.NormalizeName("a.b"), "[a.b]");
  EXPECT_EQ(connection.NormalizeName("with blank"), "[with blank]");
}

// ----- Transactions and savepoints

class SQLiteTransactionTest : public SQLiteConnectionTest {
 protected:
  void SetUp() override {
    connection = OpenConnection(File());
    connection->ExecuteSQL("CREATE TABLE t(a)");
    // The transaction object belongs to the connection, so the pointer is good for as long as the
    // connection lives and must not be deleted.
    transaction = connection->GetInternalTransaction();
  }
  // Answers the sorted values joined by commas, not a number. For an empty table group_concat
  // gives NULL, which reads as "<null>". The separate handle sees committed rows only.
  std::string Count() {
    TRawDb raw(File());
    return raw.Scalar("SELECT group_concat(a) FROM (SELECT a FROM t ORDER BY a)");
  }

  std::unique_ptr<TSQLiteConnection> connection;
  TNyTransaction* transaction = nullptr;
};

TEST_F(SQLiteTransactionTest, CommitAndRollback) {
  transaction->StartTransaction();
  EXPECT_TRUE(transaction->GetInTransaction());
  connection->ExecuteSQL("INSERT INTO t VALUES (1)");
  EXPECT_EQ(Count(), "<null>");  // another connection does not see it yet
  transaction->Commit();
  EXPECT_FALSE(transaction->GetInTransaction());
  EXPECT_EQ(Count(), "1");

  transaction->StartTransaction();
  connection->ExecuteSQL("INSERT INTO t VALUES (2)");
  transaction->Rollback();
  EXPECT_FALSE(transaction->GetInTransaction());
  EXPECT_EQ(Count(), "1");
}

TEST_F(SQLiteTransactionTest, ImmediateTakesTheWriteLockAtOnce) {
  // The second column is what another connection gets when it asks for the write lock. The first
  // three levels begin without taking it, so the other succeeds; ilIsolated and ilSnapshot take it
  // at the start, before any statement has run, and the other is turned away.
  struct TCase {
    TNyIsolationLevel Level;
    int OtherWriterResult;
  };
  for (const TCase c : {TCase{ilReadCommitted, SQLITE_OK}, TCase{ilReadUnCommitted, SQLITE_OK},
                        TCase{ilRepeatableRead, SQLITE_OK}, TCase{ilIsolated, SQLITE_BUSY},
                        TCase{ilSnapshot, SQLITE_BUSY}}) {
    transaction->IsolationLevel = c.Level;
    transaction->StartTransaction();
    TRawDb other(File());
    EXPECT_EQ(sqlite3_exec(other.Handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr),
              c.OtherWriterResult)
        << int(c.Level);
    // The result is left aside on purpose: where the other connection got SQLITE_BUSY there is no
    // transaction to roll back, and the call just fails.
    sqlite3_exec(other.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    transaction->Rollback();
  }
  // A level with no counterpart in the engine is refused before anything is sent, so no
  // transaction is left half begun.
  transaction->IsolationLevel = ilCustom;
  EXPECT_EQ(MessageOf([&] { transaction->StartTransaction(); }), SUnsupportedIsolationLevel);
  EXPECT_FALSE(transaction->GetInTransaction());
}

// Rolling back to sp2 removes 3 and rolling back to sp1 removes 2. A rollback leaves its savepoint
// set, so each can still be released afterwards. The 4 comes after the rollback to sp1 and stays,
// which gives 1,4. Releasing sp1 does not end the transaction, because it was begun by
// StartTransaction and not by the savepoint.
TEST_F(SQLiteTransactionTest, SavepointsRollBackToWhereTheyWereSet) {
  transaction->StartTransaction();
  connection->ExecuteSQL("INSERT INTO t VALUES (1)");
  transaction->Savepoint("sp1");
  connection->ExecuteSQL("INSERT INTO t VALUES (2)");
  transaction->Savepoint("sp2");
  connection->ExecuteSQL("INSERT INTO t VALUES (3)");
  transaction->RollbackToSavepoint("sp2");
  transaction->ReleaseSavepoint("sp2");
  transaction->RollbackToSavepoint("sp1");
  connection->ExecuteSQL("INSERT INTO t VALUES (4)");
  transaction->ReleaseSavepoint("sp1");
  EXPECT_TRUE(transaction->GetInTransaction());
  transaction->Commit();
  EXPECT_EQ(Count(), "1,4");
}

TEST_F(SQLiteTransactionTest, SavepointStatementsAreKeptAndFailuresStillRaise) {
  transaction->StartTransaction();
  // Empties the cache after the transaction has begun, so that the count below covers the
  // statements of the loop alone.
  connection->ClearStatementCache();
  for (int i = 0; i < 3; ++i) {
    transaction->Savepoint("sp");
    // Inserts the number of rows already there, so three rounds give 0, 1 and 2. A kept statement
    // that was not reset properly before its next run would show as a missing or repeated number.
    connection->ExecuteSQL("INSERT INTO t SELECT count(*) FROM t");
    transaction->ReleaseSavepoint("sp");
  }
  // One kept statement for each of the three texts, however often they ran.
  EXPECT_EQ(connection->CachedStatementCount(), 3u);
  // A statement the engine refuses takes the ordinary way, which reports it.
  try {
    transaction->ReleaseSavepoint("none");
    ADD_FAILURE() << "released a savepoint that was never set";
  } catch (const ESQLiteError& e) {
    EXPECT_NE(e.Message.find("no such savepoint"), AnsiString::npos) << e.Message;
  }
  transaction->Commit();
  EXPECT_EQ(Count(), "0,1,2");
}

TEST_F(SQLiteTransactionTest, SavepointNamesAreQuoted) {
  transaction->StartTransaction();
  connection->ExecuteSQL("INSERT INTO t VALUES (1)");
  // A name that would end the statement early if written as it stands.
  const std::string odd = "x; DROP TABLE t; --";
  transaction->Savepoint(odd);
  connection->ExecuteSQL("INSERT INTO t VALUES (2)");
  // A "]" inside the name would close a name quoted with brackets too early, so it needs treatment
  // beyond putting the name between them.
  transaction->Savepoint("a]b");
  // Going back to the outer savepoint also discards the inner one set after it, and the row 2
  // between them. Table t still being there shows that the name was not run as SQL.
  transaction->RollbackToSavepoint(odd);
  transaction->ReleaseSavepoint(odd);
  transaction->Commit();
  EXPECT_EQ(Count(), "1");
}

TEST_F(SQLiteTransactionTest, StateFollowsTheEngine) {
  // The transaction object is not told directly; it has to learn from the engine that a plain
  // BEGIN or COMMIT changed the state.
  connection->ExecuteSQL("BEGIN");
  EXPECT_TRUE(transaction->GetInTransaction());
  connection->ExecuteSQL("COMMIT");
  EXPECT_FALSE(transaction->GetInTransaction());
  // Nothing runs for an inactive transaction.
  EXPECT_EQ(MessageOf([&] { transaction->Savepoint("sp"); }), SInactiveTransaction);
  // Refused by the object itself, so the caller gets the same message for a savepoint and a commit
  // instead of whatever the engine would say.
  EXPECT_EQ(MessageOf([&] { transaction->Commit(); }), SInactiveTransaction);
}

TEST_F(SQLiteTransactionTest, FailedCommitLeavesTheTransactionActive) {
  // The foreign key is deferred, so the engine accepts the row 5 without a parent and checks it
  // only at COMMIT. It then refuses and keeps the transaction open. The object must do the same,
  // or the Rollback that is still needed would be turned away as inactive.
  connection->ExecuteSQL(
      "CREATE TABLE p(id INTEGER PRIMARY KEY);"
      "CREATE TABLE c(p REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)");
  transaction->StartTransaction();
  connection->ExecuteSQL("INSERT INTO c VALUES (5)");
  EXPECT_THROW(transaction->Commit(), ESQLiteError);
  EXPECT_TRUE(transaction->GetInTransaction());
  transaction->Rollback();
  EXPECT_FALSE(transaction->GetInTransaction());
}

// Two separate checks: a transaction without any connection, and one whose connection exists but
// was never opened. Both raise before any statement is sent.
TEST(SQLiteTransaction, NeedsAConnectedConnection) {
  TSQLiteTransaction transaction;
  EXPECT_EQ(MessageOf([&] { transaction.StartTransaction(); }), SNoConnectionsInTransaction);
  TSQLiteConnection connection;
  transaction.AddConnection(&connection);
  EXPECT_EQ(MessageOf([&] { transaction.StartTransaction(); }), SConnectionInTransactionNotActive);
}

}  // namespace
