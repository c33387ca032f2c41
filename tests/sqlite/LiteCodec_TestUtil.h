#pragma once
// Helpers of the page-codec tests: a temporary folder, a database handle opened through the
// codec VFS, and the independent Python reader of the page format (codec_check.py). Files are
// read and written whole with the shared support.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "sqlite/LiteStatic_Vfs.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempFolder.h"

// A folder of its own for each case, with the codec VFS made the default first.
class TCodecFolder : public TempFolderTest {
 protected:
  void SetUp() override {
    CodecVfsInit();
    TempFolderTest::SetUp();
  }
};

// A database handle on the default VFS (the codec VFS), closed with the object.
class TCodecDb {
 public:
  explicit TCodecDb(const std::string& path,
                    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    rc_ = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  }
  TCodecDb(const TCodecDb&) = delete;
  TCodecDb& operator=(const TCodecDb&) = delete;
  ~TCodecDb() { sqlite3_close(db_); }

  sqlite3* Handle() const { return db_; }
  int OpenResult() const { return rc_; }

  // Runs every statement of Sql; the result code of the first that fails.
  int Exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    sqlite3_free(err);
    return rc;
  }
  // The rows of one statement: columns separated by "|", rows by "\n". Error: "error <code>".
  std::string Rows(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    if (rc != SQLITE_OK) return "error " + std::to_string(rc);
    std::string out;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      if (!out.empty()) out += "\n";
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) out += "|";
        const unsigned char* t = sqlite3_column_text(st, i);
        out += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
    }
    sqlite3_finalize(st);
    return rc == SQLITE_DONE ? out : "error " + std::to_string(rc);
  }
  std::string Message() const { return sqlite3_errmsg(db_); }

 private:
  sqlite3* db_ = nullptr;
  int rc_ = SQLITE_OK;
};

// The Python reader: exit status and standard output of codec_check.py with the arguments;
// status 2 when the cryptography package is missing, 127 when there is no interpreter.
inline TCommandResult RunCodecCheck(const std::vector<std::string>& args) {
  std::string cmd = ShellQuote(NY_PYTHON3) + " " + ShellQuote(NY_CODEC_CHECK);
  for (const std::string& a : args) cmd += " " + ShellQuote(a);
  return RunShell(cmd + " 2>/dev/null");
}

// Whether the Python reader can run here (python3 with the cryptography package).
inline bool PythonReaderAvailable() {
  static const bool available = RunCodecCheck({"query", ":memory:", "SELECT 1"}).Status == 0 &&
                                RunCodecCheck({"probe"}).Status == 0;
  return available;
}

#define SKIP_WITHOUT_PYTHON_READER()                                                    \
  do {                                                                                  \
    if (!PythonReaderAvailable())                                                       \
      GTEST_SKIP() << "python3 with the cryptography package is needed for this check"; \
  } while (0)

inline std::string HexOf(const std::string& s) {
  return ToHex(s.data(), s.size());
}
