// The key check of a connection that has read the file before, as each read transaction starts:
// whatever changed the file while the connection held no lock on it (a re-key by another
// connection or process, the file overwritten with another database under another key, under
// the same key or without one, another key given to the connection) is found before a page of
// it is used, and a commit of another connection or process is no reason to refuse the file. In
// WAL mode the connection holds the file between its transactions: a re-key elsewhere waits for
// it, and a key given to it is checked at once. The independent reader (codec_check.py) then
// reads the rows that every connection left, under the key the file is in.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "LiteCodec_TestUtil.h"

namespace {

const char* const MakeTable = "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, data BLOB);";
const char* const MakeRows =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200)"
    " INSERT INTO t(name, data) SELECT printf('marker-%05d', x), zeroblob(x * 10) FROM c;";
const std::string Make = std::string(MakeTable) + MakeRows;
const char* const Summary = "SELECT count(*), sum(length(data)), max(name) FROM t";
const char* const Rows200 = "200|201000|marker-00200";
const char* const Rows201 = "201|201007|marker-more";  // after AddMore
const char* const AddMore = "INSERT INTO t(name, data) VALUES ('marker-more', zeroblob(7))";
const char* const AddMine = "INSERT INTO t(name, data) VALUES ('marker-mine', zeroblob(3))";

std::string Keyed(const std::string& key, const std::string& mode) {
  return "PRAGMA encryption=AES256; PRAGMA key='" + key + "'; PRAGMA journal_mode=" + mode + ";";
}

// A process of its own, forked before the test opens the file, that runs Work when told and
// hands its answer back.
class TOtherProcess {
 public:
  explicit TOtherProcess(const std::function<std::string()>& work) {
    if (pipe(go_) != 0 || pipe(back_) != 0) return;
    pid_ = fork();
    if (pid_ != 0) {
      close(go_[0]);
      close(back_[1]);
      go_[0] = back_[1] = -1;
      return;
    }
    close(go_[1]);
    close(back_[0]);
    char c = 0;
    const std::string answer = read(go_[0], &c, 1) == 1 ? work() : "not told";
    if (write(back_[1], answer.data(), answer.size()) < 0) _exit(1);
    _exit(0);
  }
  TOtherProcess(const TOtherProcess&) = delete;
  TOtherProcess& operator=(const TOtherProcess&) = delete;
  ~TOtherProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {go_[0], go_[1], back_[0], back_[1]})
      if (fd >= 0) close(fd);
  }

  // Tells it to run, and waits for its answer and its end.
  std::string Run() {
    if (pid_ <= 0 || write(go_[1], "g", 1) != 1) return "no process";
    std::string answer;
    char buffer[256];
    ssize_t n;
    while ((n = read(back_[0], buffer, sizeof buffer)) > 0) answer.append(buffer, size_t(n));
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return answer;
  }

 private:
  pid_t pid_ = -1;
  int go_[2] = {-1, -1}, back_[2] = {-1, -1};
};

enum TEvent {
  evRekeyHere,       // another connection of this process re-keys to "second"
  evRekeyElsewhere,  // another process does
  evOtherKey,        // the file overwritten with the same database under "second", the header
                     // (file-change counter included) as it was
  evPlain,           // the file overwritten with the same database without a key
  evSameKey,         // the file overwritten with a database of one row more under "first"
  evKeyGiven,        // the connection is given "second"
  evCommitHere,      // another connection of this process commits AddMore
  evCommitElsewhere  // another process does
};

struct TCase {
  const char* Mode;
  TEvent Event;
  const char* EventAnswer;  // what the other connection or the key pragma answered
  const char* Answer;       // what the connection reads then
  bool Refused;             // it writes nothing either
  const char* JudgeKey;     // the key the file is in at the end: "" none, nullptr not looked at
  int JudgeRows;
};

class CodecRecheck : public TCodecFolder {
 protected:
  // The rows the independent reader finds in Path under Key (none: as stored); -1 when it does
  // not read as a database.
  static int JudgedRows(const std::string& path, const std::string& key) {
    std::string plain = path;
    if (!key.empty()) {
      plain = path + ".plain";
      if (RunCodecCheck({"decrypt", "AES256", HexOf(key), path, plain}).Status != 0) return -1;
    }
    const TCommandResult r = RunCodecCheck({"query", plain, "SELECT count(*) FROM t"});
    if (!key.empty()) std::filesystem::remove(plain);
    return r.Status == 0 && r.Output.size() > 1 ? std::atoi(r.Output.c_str() + 1) : -1;
  }
};

TEST_F(CodecRecheck, ChangesWhileTheConnectionHeldNoLock) {
  const TCase cases[] = {
      {"DELETE", evRekeyHere, "ok", "error 26", true, "second", 200},
      {"DELETE", evRekeyElsewhere, "ok", "error 26", true, "second", 200},
      {"DELETE", evOtherKey, "", "error 26", true, nullptr, 0},
      {"DELETE", evPlain, "", "error 26", true, "", 200},
      {"DELETE", evKeyGiven, "0", "error 26", true, "first", 200},
      {"DELETE", evSameKey, "", Rows201, false, "first", 202},
      {"DELETE", evCommitHere, "ok", Rows201, false, "first", 202},
      {"DELETE", evCommitElsewhere, "ok", Rows201, false, "first", 202},
      {"WAL", evRekeyHere, "error 5", Rows200, false, "first", 201},
      {"WAL", evRekeyElsewhere, "error 5", Rows200, false, "first", 201},
      {"WAL", evKeyGiven, "26", Rows200, false, "first", 201},
      {"WAL", evCommitHere, "ok", Rows201, false, "first", 202},
      {"WAL", evCommitElsewhere, "ok", Rows201, false, "first", 202},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Mode) + " event " + std::to_string(int(c.Event)));
    const std::string path = Path("case" + std::to_string(++n) + ".db");
    {
      TCodecDb maker(path);
      ASSERT_EQ(maker.Exec(Keyed("first", c.Mode) + Make), SQLITE_OK) << maker.Message();
    }
    // What overwrites the file: made before the connection opens.
    std::string replacement;
    if (c.Event == evOtherKey || c.Event == evPlain || c.Event == evSameKey) {
      const std::string other = path + ".other";
      TCodecDb maker(other);
      const std::string how = c.Event == evPlain      ? std::string()
                              : c.Event == evOtherKey ? Keyed("second", c.Mode)
                                                      : Keyed("first", c.Mode);
      ASSERT_EQ(maker.Exec(how + Make + (c.Event == evSameKey ? AddMore : "")), SQLITE_OK);
      replacement = ReadFileText(other);
      const std::string original = ReadFileText(path);
      ASSERT_GE(replacement.size(), 100u);
      if (c.Event == evOtherKey) {
        // Nothing in the header tells the engine that the file changed.
        replacement.replace(0, 100, original.substr(0, 100));
      } else {
        // Another change counter, so that the engine reads the file again.
        replacement.replace(24, 4, original.substr(24, 4));
        replacement[27] = char(replacement[27] + 1);
      }
    }
    // The other process is forked before the connection opens the file.
    std::unique_ptr<TOtherProcess> process;
    if (c.Event == evRekeyElsewhere || c.Event == evCommitElsewhere)
      process = std::make_unique<TOtherProcess>([path, c] {
        TCodecDb other(path, SQLITE_OPEN_READWRITE);
        if (other.Exec(Keyed("first", c.Mode)) != SQLITE_OK) return std::string("no key");
        if (c.Event == evRekeyElsewhere) return other.Rows("PRAGMA rekey='second'");
        return other.Exec(AddMore) == SQLITE_OK ? std::string("ok") : other.Message();
      });

    {
      TCodecDb db(path, SQLITE_OPEN_READWRITE);
      ASSERT_EQ(db.Exec(Keyed("first", c.Mode)), SQLITE_OK);
      // The first read transaction checks the key; the second finds page 1 as it passed.
      EXPECT_EQ(db.Rows(Summary), Rows200);
      EXPECT_EQ(db.Rows(Summary), Rows200);

      std::string eventAnswer;
      switch (c.Event) {
        case evRekeyHere: {
          TCodecDb other(path, SQLITE_OPEN_READWRITE);
          ASSERT_EQ(other.Exec(Keyed("first", c.Mode)), SQLITE_OK);
          eventAnswer = other.Rows("PRAGMA rekey='second'");
          break;
        }
        case evCommitHere: {
          TCodecDb other(path, SQLITE_OPEN_READWRITE);
          ASSERT_EQ(other.Exec(Keyed("first", c.Mode)), SQLITE_OK);
          eventAnswer = other.Exec(AddMore) == SQLITE_OK ? "ok" : other.Message();
          break;
        }
        case evRekeyElsewhere:
        case evCommitElsewhere:
          eventAnswer = process->Run();
          break;
        case evOtherKey:
        case evPlain:
        case evSameKey:
          WriteFileBytes(path, replacement);
          break;
        case evKeyGiven:
          eventAnswer = std::to_string(db.Exec("PRAGMA key='second'"));
          break;
      }
      EXPECT_EQ(eventAnswer, c.EventAnswer);
      EXPECT_EQ(db.Rows(Summary), c.Answer);
      EXPECT_EQ(db.Rows(Summary), c.Answer);
      if (c.Refused) {
        const std::string before = ReadFileText(path);
        EXPECT_EQ(db.Exec(AddMine), SQLITE_NOTADB);
        EXPECT_EQ(db.Message(), "file is not a database");
        EXPECT_TRUE(ReadFileText(path) == before) << "the refused write changed the file";
        EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
      } else {
        EXPECT_EQ(db.Exec(AddMine), SQLITE_OK) << db.Message();
      }
    }
    // Closed last, the connection has written a log back into the file.
    if (c.JudgeKey && PythonReaderAvailable()) {
      EXPECT_EQ(JudgedRows(path, c.JudgeKey), c.JudgeRows);
    }
  }
  if (!PythonReaderAvailable()) GTEST_SKIP() << "the Python reader is not available";
}

// A file in the older layout of page 1 (its database header encrypted too) is checked again the
// same way: its header is read as the check decrypted it until another connection writes page 1
// in the current layout, and a re-key is found after either.
TEST_F(CodecRecheck, TheOlderLayoutOfPageOne) {
  SKIP_WITHOUT_PYTHON_READER();
  const std::string plain = Path("plain.db"), path = Path("old.db");
  ASSERT_EQ(RunCodecCheck({"query", plain, MakeTable, MakeRows}).Status, 0);
  ASSERT_EQ(RunCodecCheck({"encrypt", "AES256", HexOf("first"), plain, path, "old"}).Status, 0);
  ASSERT_NE(ReadFileText(path).substr(21, 3), "\x40\x20\x20");
  TCodecDb db(path, SQLITE_OPEN_READWRITE);
  ASSERT_EQ(db.Exec(Keyed("first", "DELETE")), SQLITE_OK);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(db.Rows(Summary), Rows200);
  {
    TCodecDb other(path, SQLITE_OPEN_READWRITE);
    ASSERT_EQ(other.Exec(Keyed("first", "DELETE")), SQLITE_OK);
    ASSERT_EQ(other.Exec(AddMore), SQLITE_OK);
  }
  EXPECT_EQ(ReadFileText(path).substr(21, 3), "\x40\x20\x20");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(db.Rows(Summary), Rows201);
  {
    TCodecDb other(path, SQLITE_OPEN_READWRITE);
    ASSERT_EQ(other.Exec(Keyed("first", "DELETE")), SQLITE_OK);
    ASSERT_EQ(other.Rows("PRAGMA rekey='second'"), "ok");
  }
  EXPECT_EQ(db.Rows(Summary), "error 26");
  EXPECT_EQ(db.Exec(AddMine), SQLITE_NOTADB);
  EXPECT_EQ(JudgedRows(path, "second"), 201);
}

}  // namespace
