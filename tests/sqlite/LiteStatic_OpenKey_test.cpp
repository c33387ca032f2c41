// Keys given to connections that are already open and reading: a key that does not open the file
// never reaches a page on disk, whatever the journal mode. Where the engine holds the file (WAL
// mode, exclusive locking, an open transaction) and would not look at it again, such a key is
// refused at once and the connection writes on under its key; elsewhere it fails the next
// access, which changes nothing. Each case then looks at the file and its log as they stand:
// one key opens them, with exactly the acknowledged rows, no plaintext, and the independent
// reader agrees.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "LiteCodec_TestUtil.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteStatic.h"

namespace {

const std::string Right = "right key";

std::string Open(const std::string& mode, const std::string& locking) {
  return "PRAGMA encryption=AES256; PRAGMA key='" + Right + "'; PRAGMA journal_mode=" + mode +
         "; PRAGMA locking_mode=" + locking + "; PRAGMA wal_autocheckpoint=0;";
}

std::string Insert(int n) {
  return "INSERT INTO t VALUES ('marker-" + std::to_string(n) + "')";
}

class CodecOpenKeys : public TCodecFolder {
 protected:
  // The rows and the integrity of a copy of Path (and its log) opened with Key; "refused" when
  // the key does not open it, in which case the copy must stay as it was.
  std::string ReadCopy(const std::string& copy, const std::string& key) {
    const std::string before = ReadFileText(copy) + ReadFileText(copy + "-wal");
    TCodecDb db(copy, SQLITE_OPEN_READWRITE);
    db.Exec("PRAGMA encryption=AES256");
    if (db.Exec("PRAGMA key='" + key + "'") != SQLITE_OK) return "key pragma: " + db.Message();
    const std::string rows = db.Rows("SELECT group_concat(x) FROM (SELECT x FROM t ORDER BY x)");
    if (rows == "error 26") {
      if (ReadFileText(copy) + ReadFileText(copy + "-wal") != before)
        return "the refused key changed the files";
      return "refused";
    }
    const std::string check = db.Rows("PRAGMA integrity_check");
    return check == "ok" ? rows : "integrity: " + check;
  }

  // Copies Path and its log as they stand (the writers still open), then checks the copy.
  void CheckFiles(const std::string& path, const std::string& expected) {
    const std::string copy = path + "-copy.db";
    const bool wal = std::filesystem::exists(path + "-wal");
    const std::string stored = ReadFileText(path), log = wal ? ReadFileText(path + "-wal") : "";
    EXPECT_EQ(stored.find("marker-"), std::string::npos);
    EXPECT_EQ(log.find("marker-"), std::string::npos);
    WriteFileBytes(copy, stored);
    if (wal) WriteFileBytes(copy + "-wal", log);
    if (PythonReaderAvailable()) {
      const std::string plain = copy + ".plain";
      const TCommandResult r =
          wal ? RunCodecCheck({"wal", "AES256", HexOf(Right), copy, copy + "-wal", plain})
              : RunCodecCheck({"decrypt", "AES256", HexOf(Right), copy, plain});
      ASSERT_EQ(r.Status, 0);
      EXPECT_EQ(RunCodecCheck({"query", plain,
                               "SELECT group_concat(x) FROM (SELECT x FROM t "
                               "ORDER BY x)"})
                    .Output,
                "('" + expected + "',)\n");
    }
    for (const char* wrong : {"typo", "other", ""}) EXPECT_EQ(ReadCopy(copy, wrong), "refused");
    EXPECT_EQ(ReadCopy(copy, Right), expected);
  }
};

// Every key form with a wrong or an empty key, in every journal mode that keeps a file beside the
// database, both locking modes: refused at once where the engine holds the file (its message says
// why and the connection keeps its key), else at the next access; either way exactly the rows
// whose insert was acknowledged are in the files, under the right key.
TEST_F(CodecOpenKeys, AWrongKeyChangesNothingOnDisk) {
  const std::vector<std::string> keys = {"key='typo'",      "textkey='typo'", "hexkey='7479706f'",
                                         "main.key='typo'", "key=''",         "hexkey=''",
                                         "textkey=''"};
  int n = 0;
  for (const char* mode : {"DELETE", "TRUNCATE", "PERSIST", "WAL"}) {
    for (const char* locking : {"NORMAL", "EXCLUSIVE"}) {
      for (const std::string& key : keys) {
        SCOPED_TRACE(std::string(mode) + " " + locking + " PRAGMA " + key);
        const std::string path = Path("k" + std::to_string(n++) + ".db");
        TCodecDb db(path);
        ASSERT_EQ(db.Exec(Open(mode, locking) + "CREATE TABLE t(x);" + Insert(0)), SQLITE_OK);
        ASSERT_EQ(db.Rows("SELECT count(*) FROM t"), "1");
        // The engine holds the file between transactions in WAL mode and under exclusive
        // locking; in a rollback mode with normal locking it takes the file anew each time.
        const bool held = std::string(mode) == "WAL" || std::string(locking) == "EXCLUSIVE";
        std::string expected = "marker-0";
        const int rc = db.Exec("PRAGMA " + key);
        if (held) {
          EXPECT_EQ(rc, SQLITE_NOTADB);
          EXPECT_EQ(db.Message(), SKeyDoesNotOpenDatabase);
          EXPECT_EQ(db.Rows("SELECT count(*) FROM t"), "1");
        } else {
          EXPECT_EQ(rc, SQLITE_OK);
        }
        const int inserted = db.Exec(Insert(1));
        EXPECT_EQ(inserted, held ? SQLITE_OK : SQLITE_NOTADB) << db.Message();
        if (inserted == SQLITE_OK) expected += ",marker-1";
        CheckFiles(path, expected);
      }
    }
  }
}

// The same key through the entry point: refused with its code and message, nothing changed.
TEST_F(CodecOpenKeys, TheEntryPointRefusesAsThePragmaDoes) {
  const std::string path = Path("e.db");
  TCodecDb db(path);
  ASSERT_EQ(db.Exec(Open("WAL", "NORMAL") + "CREATE TABLE t(x);" + Insert(0)), SQLITE_OK);
  for (const std::string& key : {std::string("typo"), std::string()}) {
    EXPECT_EQ(LiteCodecKey(db.Handle(), key.data(), int(key.size())), SQLITE_NOTADB);
    EXPECT_EQ(sqlite3_errcode(db.Handle()), SQLITE_NOTADB);
    EXPECT_EQ(db.Message(), SKeyDoesNotOpenDatabase);
  }
  // The key in force is taken again without a word.
  EXPECT_EQ(LiteCodecKey(db.Handle(), Right.data(), int(Right.size())), SQLITE_OK);
  ASSERT_EQ(db.Exec(Insert(1)), SQLITE_OK);
  CheckFiles(path, "marker-0,marker-1");
}

// Two connections on one file in WAL mode: the other's wrong key is refused, its rows go into
// the log under the right key, and the first one's checkpoint leaves a file that opens.
TEST_F(CodecOpenKeys, AnotherConnectionsWrongKeyAndACheckpoint) {
  const std::string path = Path("w.db");
  TCodecDb a(path);
  ASSERT_EQ(a.Exec(Open("WAL", "NORMAL") + "CREATE TABLE t(x);" + Insert(0)), SQLITE_OK);
  TCodecDb b(path, SQLITE_OPEN_READWRITE);
  ASSERT_EQ(b.Exec(Open("WAL", "NORMAL")), SQLITE_OK);
  ASSERT_EQ(b.Rows("SELECT count(*) FROM t"), "1");
  EXPECT_EQ(b.Exec("PRAGMA key='other'"), SQLITE_NOTADB);
  ASSERT_EQ(b.Exec(Insert(1)), SQLITE_OK);
  // Every frame of the log reached the file.
  const std::string checkpoint = a.Rows("PRAGMA wal_checkpoint");
  ASSERT_EQ(checkpoint.substr(0, 2), "0|");
  EXPECT_EQ(checkpoint.substr(checkpoint.rfind('|')), checkpoint.substr(checkpoint.find('|', 2)));
  ASSERT_EQ(a.Exec(Insert(2)), SQLITE_OK);
  CheckFiles(path, "marker-0,marker-1,marker-2");
}

// Inside a transaction that writes, a key other than the one in force is refused (pages of the
// transaction may be in the file already), the one in force is taken; the transaction commits
// under it.
TEST_F(CodecOpenKeys, NoOtherKeyInsideAWriteTransaction) {
  for (const char* mode : {"DELETE", "WAL"}) {
    SCOPED_TRACE(mode);
    const std::string path = Path(std::string(mode) + ".db");
    TCodecDb db(path);
    ASSERT_EQ(db.Exec(Open(mode, "NORMAL") + "CREATE TABLE t(x); BEGIN;" + Insert(0)), SQLITE_OK);
    for (const char* key : {"key='typo'", "key=''"}) {
      EXPECT_EQ(db.Exec(std::string("PRAGMA ") + key), SQLITE_MISUSE);
      EXPECT_EQ(db.Message(), SKeyChangeInTransaction);
    }
    EXPECT_EQ(db.Rows("PRAGMA key='" + Right + "'"), "ok");
    ASSERT_EQ(db.Exec(Insert(1) + "; COMMIT"), SQLITE_OK);
    CheckFiles(path, "marker-0,marker-1");
  }
}

// A new, empty file takes a key given to its open connection, in WAL mode too: nothing is under
// any key yet.
TEST_F(CodecOpenKeys, ANewFileTakesTheKey) {
  const std::string path = Path("n.db");
  TCodecDb db(path);
  ASSERT_EQ(db.Exec("PRAGMA encryption=AES256; PRAGMA locking_mode=EXCLUSIVE;"
                    "PRAGMA key='first'"),
            SQLITE_OK);
  EXPECT_EQ(db.Rows("SELECT count(*) FROM sqlite_master"), "0");
  EXPECT_EQ(db.Rows("PRAGMA key='" + Right + "'"), "ok");
  ASSERT_EQ(db.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t(x);" +
                    Insert(0)),
            SQLITE_OK);
  CheckFiles(path, "marker-0");
}

}  // namespace
