#pragma once
// Helpers of the page-codec tests: a temporary folder, a database handle opened through the
// codec VFS, file bytes, and the independent Python reader of the page format
// (codec_check.py).

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "sqlite/LiteStatic_Vfs.h"

// A folder of its own, removed with everything in it.
class TCodecFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    CodecVfsInit();
    std::string pattern = (std::filesystem::temp_directory_path() / "lite-codec-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

inline std::string FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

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

// The Python reader: exit status and standard output of codec_check.py with the arguments
// (each quoted for the shell); status 2 when the cryptography package is missing, 127 when
// there is no interpreter.
struct TPythonResult {
  int Status = -1;
  std::string Output;
};

inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline TPythonResult RunCodecCheck(const std::vector<std::string>& args) {
  std::string cmd = ShellQuote(NY_PYTHON3) + " " + ShellQuote(NY_CODEC_CHECK);
  for (const std::string& a : args) cmd += " " + ShellQuote(a);
  cmd += " 2>/dev/null";
  TPythonResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.Output.append(buf, n);
  const int status = pclose(p);
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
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
