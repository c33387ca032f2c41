// Stored database files read through the page codec: the input is a main database file and,
// beside it, a rollback journal or a write-ahead log. They are opened with a key under the
// algorithm the input names, and again without a key, and each time checked, queried and, when
// the input asks, written to and closed (a log is checkpointed then): the key check, the fences
// of journals and logs, recovery through them, the decryption of pages and frames of every size
// meet arbitrary bytes. Refusals and the engine's errors are ordinary; a fault stops the run, and
// so does a native exception reaching the engine (it cannot cross the VFS).
//
// Input: an options byte (bits 0-2: the algorithm, 7 for none; bits 3-4: what stands beside the
// file: nothing, a journal, a log, both; bit 5: write and close), the length of the main file
// (two bytes, big-endian), the main file, then the journal or log (the rest).

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "sqlite/LiteStatic_Vfs.h"

namespace {

const char* const Algorithms[] = {"TripleDES", "Blowfish", "AES128", "AES192",
                                  "AES256",    "Cast128",  "RC4"};

// A folder of its own for the process, removed when it ends (its name outlives every object the
// handler could otherwise outlive).
char* FolderName() {
  static char name[4096];
  return name;
}

std::string Folder() {
  static const bool made = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "codec-files-XXXXXX").string();
    if (pattern.size() >= sizeof(char[4096]) || !mkdtemp(pattern.data()))
      fuzz::Fail("no temporary folder");
    std::memcpy(FolderName(), pattern.c_str(), pattern.size() + 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(FolderName(), ignored);
    });
    return true;
  }();
  (void)made;
  return FolderName();
}

void Put(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) fuzz::Fail("cannot write", path);
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
    fuzz::Fail("cannot write", path);
  std::fclose(f);
}

// Runs every statement of Sql; errors are the engine's ordinary answers.
void Exec(sqlite3* db, const char* sql) {
  sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// Reads every row of a query, as text and as bytes.
void Read(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return;
  for (int rows = 0; rows < 1000 && sqlite3_step(statement) == SQLITE_ROW; ++rows)
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      sqlite3_column_text(statement, i);
      sqlite3_column_bytes(statement, i);
    }
  sqlite3_finalize(statement);
}

void Pass(const std::string& path, const char* algorithm, bool write) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    if (algorithm) {
      Exec(db, (std::string("PRAGMA encryption=") + algorithm).c_str());
      Exec(db, "PRAGMA key='fuzz key'");
    }
    Read(db, "PRAGMA integrity_check");
    Read(db, "SELECT type, name, tbl_name, rootpage, sql FROM sqlite_master");
    Read(db, "SELECT * FROM t");
    if (write) {
      Exec(db, "PRAGMA cache_size=4");
      Exec(db, "CREATE TABLE IF NOT EXISTS t(x); INSERT INTO t VALUES (zeroblob(700))");
      Read(db, "SELECT count(*), sum(length(x)) FROM t");
    }
  }
  sqlite3_close(db);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const bool registered = [] {
    CodecVfsInit();
    return true;
  }();
  (void)registered;
  fuzz::Input in(data, size);
  const std::uint8_t options = in.Byte();
  const size_t mainSize = size_t(in.Byte()) << 8 | in.Byte();
  const std::string_view rest = in.TakeRest();
  const std::string_view main = rest.substr(0, std::min(mainSize, rest.size()));
  const std::string_view side = rest.substr(main.size());
  const int choice = options & 7;
  const char* algorithm = choice < 7 ? Algorithms[choice] : nullptr;
  const bool journal = fuzz::Input::Bit(options, 3), log = fuzz::Input::Bit(options, 4);
  const bool write = fuzz::Input::Bit(options, 5);

  const std::string path = Folder() + "/f.db";
  // With the key, then (for an algorithm) without one, each from the input's files.
  for (int pass = 0; pass < (algorithm ? 2 : 1); ++pass) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
      std::remove((path + suffix).c_str());
    Put(path, main);
    if (journal) Put(path + "-journal", side);
    if (log) Put(path + "-wal", side);
    Pass(path, pass == 0 ? algorithm : nullptr, write);
  }
  return 0;
}
