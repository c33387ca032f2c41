// The codec VFS: reads and writes of part of a page, memory mapping, temporary files, and the
// engine's operations that move many pages (VACUUM with another page size, sorts, temporary
// tables, values on overflow pages).

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "LiteCodec_TestUtil.h"
#include "sqlite/LiteStatic.h"

namespace {

// A file of the codec VFS opened directly, as the engine would.
class TVfsHandleFile {
 public:
  TVfsHandleFile(const std::string& path, int flags)
      : vfs_(sqlite3_vfs_find(CodecVfsName)), storage_(size_t(vfs_->szOsFile) + 16) {
    int out = 0;
    rc_ = vfs_->xOpen(vfs_, path.c_str(), File(), flags, &out);
  }
  TVfsHandleFile(const TVfsHandleFile&) = delete;
  TVfsHandleFile& operator=(const TVfsHandleFile&) = delete;
  ~TVfsHandleFile() {
    if (File()->pMethods) File()->pMethods->xClose(File());
  }

  sqlite3_file* File() { return reinterpret_cast<sqlite3_file*>(storage_.data()); }
  int OpenResult() const { return rc_; }
  int Write(const TBytes& b, sqlite3_int64 offset) {
    return File()->pMethods->xWrite(File(), b.data(), int(b.size()), offset);
  }
  int Read(TBytes& b, sqlite3_int64 offset) {
    return File()->pMethods->xRead(File(), b.data(), int(b.size()), offset);
  }

 private:
  sqlite3_vfs* vfs_;
  std::vector<char> storage_;
  int rc_;
};

TBytes Slice(const TBytes& b, size_t offset, size_t n) {
  return TBytes(b.begin() + Int64(offset), b.begin() + Int64(offset + n));
}

// Three pages of 1024 bytes: a header that names the page size, then the test pattern.
TBytes ThreePages() {
  TBytes plain = Pattern(3 * 1024);
  std::memcpy(plain.data(), "SQLite format 3\0\x04\x00\x01\x01\x00\x40\x20\x20", 24);
  return plain;
}

class CodecVfs : public TCodecFolder {
 protected:
  // A main database file with Blowfish under "k" holding ThreePages().
  std::unique_ptr<TVfsHandleFile> KeyedFile(const std::string& path) {
    auto f = std::make_unique<TVfsHandleFile>(
        path, SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_EQ(f->OpenResult(), SQLITE_OK);
    TCodecFile* codec = CodecFileOf(f->File());
    codec->ChooseAlgorithm(leBlowfish);
    codec->SetKeys("k");
    EXPECT_EQ(f->Write(ThreePages(), 0), SQLITE_OK);
    return f;
  }
};

// A read of part of a page decrypts the page and gives the slice, wherever it starts and ends.
TEST_F(CodecVfs, PartialReadsGiveTheirSlice) {
  const std::string path = Path("a.db");
  auto f = KeyedFile(path);
  const TBytes plain = ThreePages();
  const std::string stored = ReadFileText(path);
  ASSERT_EQ(stored.size(), plain.size());
  EXPECT_NE(stored.substr(1024), std::string(plain.begin() + 1024, plain.end()));
  // The first read of the file-change counter after the key was given reports it altered, so
  // that the engine drops pages it cached under another key; later reads give it as stored.
  TBytes counter(16);
  EXPECT_EQ(f->Read(counter, 24), SQLITE_OK);
  EXPECT_EQ(counter[0], Byte(plain[24] ^ 0xFF));
  EXPECT_EQ(Slice(counter, 1, 15), Slice(plain, 25, 15));
  struct TCase {
    size_t Offset, Length;
  };
  for (const TCase& c :
       {TCase{24, 16}, TCase{0, 100}, TCase{90, 20}, TCase{1024 + 5, 10}, TCase{1000, 100},
        TCase{1024, 1024}, TCase{0, 3072}, TCase{2048, 4}, TCase{3000, 72}}) {
    SCOPED_TRACE(std::to_string(c.Offset) + "+" + std::to_string(c.Length));
    TBytes b(c.Length);
    EXPECT_EQ(f->Read(b, sqlite3_int64(c.Offset)), SQLITE_OK);
    EXPECT_EQ(b, Slice(plain, c.Offset, c.Length));
  }
  // Past the end: zeros and a short read, as from the unix file.
  TBytes tail(100, 0xAA);
  EXPECT_EQ(f->Read(tail, 3072 - 50), SQLITE_IOERR_SHORT_READ);
  EXPECT_EQ(Slice(tail, 0, 50), Slice(plain, 3072 - 50, 50));
  EXPECT_EQ(Slice(tail, 50, 50), TBytes(50, 0));
}

// A write of part of a page re-encrypts that page only.
TEST_F(CodecVfs, PartialWritesRewriteTheirPage) {
  const std::string path = Path("a.db");
  auto f = KeyedFile(path);
  TBytes plain = ThreePages();
  const std::string before = ReadFileText(path);
  const TBytes patch(40, 0x5C);
  ASSERT_EQ(f->Write(patch, 1024 + 1000), SQLITE_OK);  // runs into page 3
  std::memcpy(plain.data() + 1024 + 1000, patch.data(), patch.size());
  TBytes all(3072);
  EXPECT_EQ(f->Read(all, 0), SQLITE_OK);
  EXPECT_EQ(all, plain);
  const std::string after = ReadFileText(path);
  EXPECT_EQ(after.substr(0, 1024), before.substr(0, 1024));
  EXPECT_NE(after.substr(1024, 1024), before.substr(1024, 1024));
  EXPECT_NE(after.substr(2048), before.substr(2048));
  // A header write within page 1 keeps the page encrypted from byte 100.
  const TBytes counter = {0, 0, 0, 9};
  ASSERT_EQ(f->Write(counter, 24), SQLITE_OK);
  const std::string header = ReadFileText(path);
  EXPECT_EQ(header.substr(24, 4), std::string("\0\0\0\x09", 4));
  EXPECT_EQ(header.substr(100, 924), after.substr(100, 924));
}

// A mapped page would bypass decryption: a file with a key gives none, whatever mmap_size says.
TEST_F(CodecVfs, AFileWithAKeyIsNeverMapped) {
  auto f = KeyedFile(Path("a.db"));
  sqlite3_int64 size = 1 << 20;
  f->File()->pMethods->xFileControl(f->File(), SQLITE_FCNTL_MMAP_SIZE, &size);
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(f->File()->pMethods->xFetch(f->File(), 0, 1024, &p), SQLITE_OK);
  EXPECT_EQ(p, nullptr);

  // Through the engine: every value is read decrypted with mapping asked for.
  const std::string path = Path("b.db");
  {
    TCodecDb db(path);
    ASSERT_EQ(
        db.Exec("PRAGMA encryption=AES256; PRAGMA key='k'; CREATE TABLE t(x);"
                "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 5000)"
                " INSERT INTO t SELECT printf('value %d', i) FROM c"),
        SQLITE_OK);
  }
  TCodecDb db(path, SQLITE_OPEN_READWRITE);
  ASSERT_EQ(db.Exec("PRAGMA encryption=AES256; PRAGMA key='k'; PRAGMA mmap_size=268435456"),
            SQLITE_OK);
  EXPECT_EQ(db.Rows("SELECT count(*), max(x) FROM t"), "5000|value 999");
  EXPECT_EQ(db.Rows("PRAGMA integrity_check"), "ok");
}

// Values on overflow pages are read straight from the file in slices of their pages.
TEST_F(CodecVfs, ValuesOnOverflowPagesReadBack) {
  const std::string path = Path("a.db");
  const TBytes value = Pattern(200000);
  for (int round = 0; round < 2; ++round) {
    TCodecDb db(path);
    ASSERT_EQ(db.Exec("PRAGMA encryption=RC4; PRAGMA key='k'"), SQLITE_OK);
    if (round == 0) {
      ASSERT_EQ(db.Exec("CREATE TABLE t(v)"), SQLITE_OK);
      sqlite3_stmt* st = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db.Handle(), "INSERT INTO t VALUES (?)", -1, &st, nullptr),
                SQLITE_OK);
      sqlite3_bind_blob(st, 1, value.data(), int(value.size()), SQLITE_STATIC);
      EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_finalize(st);
      continue;
    }
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db.Handle(), "SELECT v, substr(v, 150001, 7) FROM t", -1, &st, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    const Byte* got = static_cast<const Byte*>(sqlite3_column_blob(st, 0));
    ASSERT_EQ(sqlite3_column_bytes(st, 0), int(value.size()));
    EXPECT_EQ(TBytes(got, got + value.size()), value);
    const Byte* part = static_cast<const Byte*>(sqlite3_column_blob(st, 1));
    EXPECT_EQ(TBytes(part, part + 7), Slice(value, 150000, 7));
    sqlite3_finalize(st);
  }
}

// --- temporary files ---

class CodecTempFiles : public TCodecFolder {};

TEST_F(CodecTempFiles, AreEncryptedWithAKeyOfTheirOwn) {
  const int kinds[] = {SQLITE_OPEN_TEMP_JOURNAL, SQLITE_OPEN_SUBJOURNAL, SQLITE_OPEN_TEMP_DB,
                       SQLITE_OPEN_TRANSIENT_DB};
  const TBytes plain = Pattern(10000);
  std::string previous;
  int n = 0;
  for (int kind : kinds) {
    SCOPED_TRACE(kind);
    const std::string path = Path("temp" + std::to_string(n++));
    {
      TVfsHandleFile f(path, kind | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      ASSERT_EQ(f.OpenResult(), SQLITE_OK);
      // Pieces at every alignment, in no order.
      const size_t bounds[] = {0, 17, 1003, 4099, 4100, 5000, 9999, 10000};
      for (int i : {3, 0, 5, 1, 6, 2, 4}) {
        const size_t at = bounds[i], end = bounds[i + 1];
        ASSERT_EQ(f.Write(Slice(plain, at, end - at), sqlite3_int64(at)), SQLITE_OK);
      }
      TBytes all(plain.size());
      EXPECT_EQ(f.Read(all, 0), SQLITE_OK);
      EXPECT_EQ(all, plain);
      TBytes piece(33);
      EXPECT_EQ(f.Read(piece, 4107), SQLITE_OK);
      EXPECT_EQ(piece, Slice(plain, 4107, 33));
      TBytes past(20, 0xAA);
      EXPECT_EQ(f.Read(past, 9990), SQLITE_IOERR_SHORT_READ);
      EXPECT_EQ(Slice(past, 0, 10), Slice(plain, 9990, 10));
      EXPECT_EQ(Slice(past, 10, 10), TBytes(10, 0));
      void* p = reinterpret_cast<void*>(1);
      EXPECT_EQ(f.File()->pMethods->xFetch(f.File(), 0, 4096, &p), SQLITE_OK);
      EXPECT_EQ(p, nullptr);
    }
    const std::string stored = ReadFileText(path);
    ASSERT_EQ(stored.size(), plain.size());
    size_t same = 0;
    for (size_t i = 0; i < stored.size(); ++i) same += Byte(stored[i]) == plain[i];
    EXPECT_LT(same, 200u);
    // Every file has its own key.
    EXPECT_NE(stored, previous);
    previous = stored;
  }
}

// Sorts, temporary tables and statement journals of a keyed database, all on disk.
TEST_F(CodecTempFiles, TheEngineUsesThemAsAlways) {
  const std::string path = Path("a.db");
  TCodecDb db(path);
  ASSERT_EQ(
      db.Exec("PRAGMA encryption=Cast128; PRAGMA key='k'; PRAGMA temp_store=FILE;"
              "PRAGMA cache_size=8; CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT UNIQUE);"
              "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 20000)"
              " INSERT INTO t(v) SELECT printf('%08d-%s', (i * 7919) % 20000, hex(randomblob(20)))"
              " FROM c"),
      SQLITE_OK)
      << db.Message();
  EXPECT_EQ(db.Rows("SELECT count(*) FROM (SELECT v FROM t ORDER BY substr(v, 10) DESC)"), "20000");
  EXPECT_EQ(db.Rows("SELECT substr(v, 1, 8) FROM t ORDER BY v LIMIT 1 OFFSET 12345"), "00012345");
  ASSERT_EQ(db.Exec("CREATE TEMP TABLE x AS SELECT * FROM t"), SQLITE_OK);
  EXPECT_EQ(db.Rows("SELECT count(*) FROM x"), "20000");
  // A statement that fails half way rolls back through its statement journal.
  EXPECT_EQ(db.Exec("BEGIN; UPDATE t SET v = 'same' WHERE id > 10000"), SQLITE_CONSTRAINT);
  EXPECT_EQ(db.Exec("COMMIT"), SQLITE_OK);
  EXPECT_EQ(db.Rows("SELECT count(*) FROM t WHERE v = 'same'"), "0");
  EXPECT_EQ(db.Rows("PRAGMA integrity_check"), "ok");
}

// VACUUM rebuilds the file through a temporary database, also with another page size.
TEST_F(CodecTempFiles, VacuumKeepsTheDatabaseEncrypted) {
  const std::string path = Path("a.db");
  {
    TCodecDb db(path);
    ASSERT_EQ(
        db.Exec(
            "PRAGMA encryption=AES256; PRAGMA key='k'; CREATE TABLE t(v);"
            "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 3000)"
            " INSERT INTO t SELECT printf('marker-%d', i) FROM c; DELETE FROM t WHERE rowid % 2"),
        SQLITE_OK);
    // A keyed file keeps its page size (see CodecVacuum).
    for (int size : {4096, 1024, 8192}) {
      ASSERT_EQ(db.Exec("PRAGMA page_size=" + std::to_string(size) + "; VACUUM"), SQLITE_OK)
          << db.Message();
      EXPECT_EQ(db.Rows("PRAGMA page_size"), "4096");
      EXPECT_EQ(db.Rows("SELECT count(*), max(v) FROM t"), "1500|marker-998");
    }
  }
  EXPECT_EQ(ReadFileText(path).find("marker-"), std::string::npos);
  TCodecDb db(path, SQLITE_OPEN_READWRITE);
  ASSERT_EQ(db.Exec("PRAGMA encryption=AES256; PRAGMA key='k'"), SQLITE_OK);
  EXPECT_EQ(db.Rows("SELECT count(*), max(v) FROM t"), "1500|marker-998");
  EXPECT_EQ(db.Rows("PRAGMA integrity_check"), "ok");
  if (!PythonReaderAvailable()) return;
  ASSERT_EQ(RunCodecCheck({"decrypt", "AES256", HexOf("k"), path, path + ".plain"}).Status, 0);
  TCommandResult r =
      RunCodecCheck({"query", path + ".plain", "PRAGMA page_size", "PRAGMA integrity_check"});
  EXPECT_EQ(r.Output, "(4096,)\n('ok',)\n");
}

}  // namespace
