// The page codec through the engine: the stored page format of every algorithm and page size
// against an independent reader and writer in Python (codec_check.py) and against the
// encryptor's known answers, the older layout of page 1, the encryption and key pragmas, the
// key entry points and the entry table, and the key check that keeps a wrong key from damaging
// a database.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "LiteCodec_TestUtil.h"
#include "access/MqConsts.h"
#include "crypto/NyEncryption.h"
#include "crypto/NyHash.h"
#include "sqlite/LiteCall.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteStatic.h"

namespace {

#include "crypto/vectors/encryptor_vectors.inc"

const char* const Names[] = {"TripleDES", "Blowfish", "AES128", "AES192",
                             "AES256",    "Cast128",  "RC4"};

// Rows that reach beyond one page (an index, a value on overflow pages) with texts that must not
// show in the file.
void Fill(TCodecDb& db) {
  ASSERT_EQ(
      db.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, data BLOB);"
              "CREATE INDEX t_name ON t(name);"
              "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300)"
              " INSERT INTO t(name, data) SELECT printf('marker-%05d', x), zeroblob(x) FROM c;"
              "INSERT INTO t(name, data) VALUES ('marker-long', randomblob(30000));"),
      SQLITE_OK)
      << db.Message();
}

const char* const Summary = "SELECT count(*), sum(length(data)), max(name) FROM t";
const char* const ExpectedSummary = "301|75150|marker-long";

// A database of Algorithm under Key, made through the codec with the pragmas.
void MakeEncrypted(const std::string& path, const char* algorithm, const std::string& key,
                   int pageSize = 4096) {
  TCodecDb db(path);
  ASSERT_EQ(db.Exec("PRAGMA page_size=" + std::to_string(pageSize)), SQLITE_OK);
  ASSERT_EQ(db.Rows(std::string("PRAGMA encryption=") + algorithm), "");
  ASSERT_EQ(db.Rows("PRAGMA key='" + key + "'"), "ok");
  Fill(db);
}

// Opens Path with Algorithm and Key and answers the summary, or the error.
std::string SummaryWith(const std::string& path, const char* algorithm, const std::string& key) {
  TCodecDb db(path, SQLITE_OPEN_READWRITE);
  db.Exec(std::string("PRAGMA encryption=") + algorithm);
  db.Exec("PRAGMA key='" + key + "'");
  return db.Rows(Summary);
}

std::string PythonRows(const std::string& path, const std::vector<std::string>& sql) {
  std::vector<std::string> args = {"query", path};
  args.insert(args.end(), sql.begin(), sql.end());
  TCommandResult r = RunCodecCheck(args);
  EXPECT_EQ(r.Status, 0) << r.Output;
  return r.Output;
}

class CodecFormat : public TCodecFolder {};

TEST_F(CodecFormat, EveryAlgorithmAndPageSizeWritesTheStoredFormat) {
  struct TCase {
    int Algorithm;
    int PageSize;
  };
  const TCase cases[] = {{0, 4096}, {1, 4096}, {2, 4096},  {3, 4096}, {4, 4096},
                         {5, 4096}, {6, 4096}, {2, 512},   {6, 512},  {1, 1024},
                         {0, 8192}, {5, 2048}, {4, 65536}, {3, 16384}};
  const std::string key = "K\xC3\xA4y 1";
  for (const TCase& c : cases) {
    const char* name = Names[c.Algorithm];
    SCOPED_TRACE(std::string(name) + " " + std::to_string(c.PageSize));
    const std::string path = Path(std::string(name) + std::to_string(c.PageSize) + ".db");
    MakeEncrypted(path, name, key, c.PageSize);

    const std::string bytes = ReadFileText(path);
    ASSERT_EQ(bytes.size() % size_t(c.PageSize), 0u);
    // The header is plain: magic, page size, no reserved bytes, the fixed payload fractions.
    EXPECT_EQ(bytes.compare(0, 16, std::string("SQLite format 3\0", 16)), 0);
    const int field = (Byte(bytes[16]) << 8) | Byte(bytes[17]);
    EXPECT_EQ(field == 1 ? 65536 : field, c.PageSize);
    EXPECT_EQ(bytes[20], 0);
    EXPECT_EQ(bytes.substr(21, 3), "\x40\x20\x20");
    EXPECT_EQ(bytes.find("marker-"), std::string::npos);
    EXPECT_EQ(bytes.find("CREATE TABLE"), std::string::npos);

    EXPECT_EQ(SummaryWith(path, name, key), ExpectedSummary);
    {
      TCodecDb db(path, SQLITE_OPEN_READWRITE);
      db.Exec(std::string("PRAGMA encryption=") + name);
      db.Exec("PRAGMA key='" + key + "'");
      EXPECT_EQ(db.Rows("PRAGMA integrity_check"), "ok");
    }

    if (!PythonReaderAvailable()) continue;
    const std::string plain = path + ".plain";
    ASSERT_EQ(RunCodecCheck({"decrypt", name, HexOf(key), path, plain}).Status, 0);
    EXPECT_EQ(PythonRows(plain, {"PRAGMA integrity_check", Summary}),
              "('ok',)\n(301, 75150, 'marker-long')\n");
  }
  if (!PythonReaderAvailable()) GTEST_SKIP() << "the Python reader is not available";
}

// Page 2 of a 4096-byte page database is the page form of the encryptor: its image matches the
// known answers computed with the cryptography package.
TEST_F(CodecFormat, PagesMatchTheEncryptorsIndependentAnswers) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(CodecVfsName);
  ASSERT_NE(vfs, nullptr);
  for (const TPageVector& v : kPageVectors) {
    if (v.ValueLength != 4096) continue;
    SCOPED_TRACE(Names[v.Algorithm]);
    const std::string path = Path(std::string(Names[v.Algorithm]) + ".db");
    std::vector<char> storage(size_t(vfs->szOsFile) + 16);
    auto* file = reinterpret_cast<sqlite3_file*>(storage.data());
    int flags = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    ASSERT_EQ(vfs->xOpen(vfs, path.c_str(), file, flags, &flags), SQLITE_OK);
    TCodecFile* codec = CodecFileOf(file);
    ASSERT_NE(codec, nullptr);
    codec->ChooseAlgorithm(TLiteEncryptionAlgorithm(v.Algorithm));
    codec->SetKeys(kVectorPassword);

    TBytes page1(4096, 0);
    std::memcpy(page1.data(), "SQLite format 3\0\x10\x00\x01\x01\x00\x40\x20\x20", 24);
    const TBytes page2 = Pattern(4096);
    EXPECT_EQ(file->pMethods->xWrite(file, page1.data(), 4096, 0), SQLITE_OK);
    EXPECT_EQ(file->pMethods->xWrite(file, page2.data(), 4096, 4096), SQLITE_OK);
    TBytes back(4096);
    EXPECT_EQ(file->pMethods->xRead(file, back.data(), 4096, 4096), SQLITE_OK);
    EXPECT_EQ(back, page2);
    file->pMethods->xClose(file);

    const std::string bytes = ReadFileText(path);
    ASSERT_EQ(bytes.size(), 8192u);
    EXPECT_EQ(bytes.compare(0, 24, reinterpret_cast<const char*>(page1.data()), 24), 0);
    THash_SHA2_256 sha;
    const TBytes stored(bytes.begin() + 4096, bytes.end());
    EXPECT_EQ(ToHex(sha.ComputeHash(stored)), v.Sha256);
    EXPECT_EQ(ToHex(stored.data(), 32), v.Head);
  }
}

TEST_F(CodecFormat, FilesEncryptedIndependentlyOpenWithTheKey) {
  SKIP_WITHOUT_PYTHON_READER();
  const std::string plain = Path("plain.db");
  PythonRows(plain,
             {"CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, data BLOB)",
              "CREATE INDEX t_name ON t(name)",
              "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300)"
              " INSERT INTO t(name, data) SELECT printf('marker-%05d', x), zeroblob(x) FROM c",
              "INSERT INTO t(name, data) VALUES ('marker-long', randomblob(30000))"});
  const std::string key = "python key";
  for (int a = 0; a < 7; ++a) {
    SCOPED_TRACE(Names[a]);
    const std::string path = Path(std::string(Names[a]) + ".db");
    ASSERT_EQ(RunCodecCheck({"encrypt", Names[a], HexOf(key), plain, path}).Status, 0);
    EXPECT_EQ(ReadFileText(path).find("marker-"), std::string::npos);
    EXPECT_EQ(SummaryWith(path, Names[a], key), ExpectedSummary);
  }
}

// Page 1 of an older file is encrypted from byte 16 on: it opens, and the first write of page 1
// stores it in the current layout, which the independent reader then finds.
TEST_F(CodecFormat, TheOlderLayoutOfPageOneIsReadAndRewritten) {
  SKIP_WITHOUT_PYTHON_READER();
  const std::string plain = Path("plain.db");
  PythonRows(plain, {"PRAGMA page_size=1024",
                     "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, data BLOB)",
                     "INSERT INTO t(name, data) VALUES ('marker-a', zeroblob(5000))"});
  const std::string key = "old key";
  for (int a : {1, 4, 6}) {
    SCOPED_TRACE(Names[a]);
    const std::string path = Path(std::string(Names[a]) + ".db");
    ASSERT_EQ(RunCodecCheck({"encrypt", Names[a], HexOf(key), plain, path, "old"}).Status, 0);
    const std::string before = ReadFileText(path);
    // Only the magic is plain, so the engine cannot even read the page size without the key.
    ASSERT_NE(before.substr(21, 3), "\x40\x20\x20");
    {
      TCodecDb db(path, SQLITE_OPEN_READWRITE);
      ASSERT_EQ(
          db.Exec(std::string("PRAGMA encryption=") + Names[a] + "; PRAGMA key='" + key + "'"),
          SQLITE_OK);
      EXPECT_EQ(db.Rows("SELECT name, length(data) FROM t"), "marker-a|5000");
      EXPECT_EQ(db.Rows("PRAGMA page_size"), "1024");
      ASSERT_EQ(db.Exec("INSERT INTO t(name) VALUES ('marker-b')"), SQLITE_OK) << db.Message();
    }
    const std::string after = ReadFileText(path);
    EXPECT_EQ(after.substr(21, 3), "\x40\x20\x20");
    EXPECT_EQ(after.substr(16, 2), std::string("\x04\x00", 2));
    EXPECT_EQ(after.find("marker-"), std::string::npos);
    const std::string decrypted = path + ".plain";
    ASSERT_EQ(RunCodecCheck({"decrypt", Names[a], HexOf(key), path, decrypted}).Status, 0);
    EXPECT_EQ(PythonRows(decrypted, {"PRAGMA integrity_check", "SELECT name FROM t ORDER BY id"}),
              "('ok',)\n('marker-a',)\n('marker-b',)\n");
  }
}

// A database without a codec is the engine's own format, readable by any engine.
TEST_F(CodecFormat, PlainDatabasesStayPlain) {
  SKIP_WITHOUT_PYTHON_READER();
  const std::string path = Path("plain.db");
  {
    TCodecDb db(path);
    Fill(db);
  }
  EXPECT_NE(ReadFileText(path).find("marker-00001"), std::string::npos);
  EXPECT_EQ(PythonRows(path, {"PRAGMA integrity_check", Summary}),
            "('ok',)\n(301, 75150, 'marker-long')\n");
}

// --- pragmas ---

class CodecPragmas : public TCodecFolder {};

TEST_F(CodecPragmas, KeyPragmasAnswerOkAndTheEncryptionPragmaNothing) {
  TCodecDb db(Path("a.db"));
  EXPECT_EQ(db.Rows("PRAGMA key"), "");
  EXPECT_EQ(db.Rows("PRAGMA encryption=AES256"), "");
  EXPECT_EQ(db.Rows("PRAGMA encryption"), "");
  EXPECT_EQ(db.Rows("PRAGMA key='abc'"), "ok");
  EXPECT_EQ(db.Rows("PRAGMA textkey='abc'"), "ok");
  EXPECT_EQ(db.Rows("PRAGMA hexkey='616263'"), "ok");
  EXPECT_EQ(db.Rows("PRAGMA main.key=abc"), "ok");
  // An empty key sets no key and answers nothing.
  EXPECT_EQ(db.Rows("PRAGMA key=''"), "");
  EXPECT_EQ(db.Rows("PRAGMA hexkey=''"), "");
  // The answer's column is named after it.
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.Handle(), "PRAGMA key='abc'", -1, &st, nullptr), SQLITE_OK);
  EXPECT_STREQ(sqlite3_column_name(st, 0), "ok");
  sqlite3_finalize(st);
}

// Each pair writes a database under the first key form and reads it with the second.
TEST_F(CodecPragmas, KeyFormsThatGiveTheSameKey) {
  const std::string digits80 = std::string(80, '4');  // 40 bytes "DDD..."
  struct TCase {
    std::string Write, Read;
  };
  const TCase cases[] = {
      {"key='abc'", "hexkey='616263'"},
      {"hexkey='616263'", "textkey='abc'"},
      {"key=abc", "key='abc'"},
      {"hexkey='" + digits80 + "41'", "key='" + std::string(40, 'D') + "'"},  // 80 digits at most
      {"hexkey='c3a4'", "key='\xC3\xA4'"},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Write + " / " + c.Read);
    const std::string path = Path("k" + std::to_string(n++) + ".db");
    {
      TCodecDb db(path);
      ASSERT_EQ(db.Exec("PRAGMA encryption=Blowfish; PRAGMA " + c.Write), SQLITE_OK);
      Fill(db);
    }
    TCodecDb db(path, SQLITE_OPEN_READWRITE);
    ASSERT_EQ(db.Exec("PRAGMA encryption=Blowfish; PRAGMA " + c.Read), SQLITE_OK);
    EXPECT_EQ(db.Rows(Summary), ExpectedSummary);
  }
}

TEST_F(CodecPragmas, TheAlgorithmNameIsUpperCasedAndDefaultChoosesNone) {
  const std::string path = Path("a.db");
  MakeEncrypted(path, "rc4", "k");
  EXPECT_EQ(SummaryWith(path, "RC4", "k"), ExpectedSummary);
  EXPECT_EQ(SummaryWith(path, "AES256", "k"), "error 26");
  // Default is no algorithm: the key then has nothing to work with.
  TCodecDb db(Path("b.db"));
  EXPECT_EQ(db.Rows("PRAGMA encryption=Default"), "");
  EXPECT_EQ(db.Rows("PRAGMA key='k'"), "error 1");
  EXPECT_EQ(db.Message(), SEncryptionAlgorithmNotSpecified);
}

// A key without an algorithm would leave the file plain while the caller believes it is
// encrypted: it is refused.
TEST_F(CodecPragmas, AKeyWithoutAlgorithmIsRefused) {
  const std::string path = Path("a.db");
  TCodecDb db(path);
  for (const char* sql : {"PRAGMA key='k'", "PRAGMA hexkey='6b'", "PRAGMA textkey='k'"}) {
    EXPECT_EQ(db.Rows(sql), "error 1") << sql;
    EXPECT_EQ(db.Message(), SEncryptionAlgorithmNotSpecified);
  }
}

// Choosing the algorithm again would clear the keys and let plaintext into an encrypted file.
TEST_F(CodecPragmas, TheEncryptionPragmaLeavesAKeyedSchemaAlone) {
  const std::string path = Path("a.db");
  MakeEncrypted(path, "AES128", "k");
  {
    TCodecDb db(path, SQLITE_OPEN_READWRITE);
    ASSERT_EQ(db.Exec("PRAGMA encryption=AES128; PRAGMA key='k'"), SQLITE_OK);
    for (const char* sql : {"PRAGMA encryption=AES128", "PRAGMA encryption=RC4"}) {
      EXPECT_EQ(db.Rows(sql), "error 1") << sql;
      EXPECT_EQ(db.Message(), SEncryptionAlreadyKeyed);
    }
    EXPECT_EQ(db.Rows("PRAGMA encryption=Default"), "");
    ASSERT_EQ(db.Exec("INSERT INTO t(name) VALUES ('marker-new')"), SQLITE_OK);
    EXPECT_EQ(db.Rows("SELECT count(*) FROM t"), "302");
  }
  EXPECT_EQ(ReadFileText(path).find("marker-"), std::string::npos);
  EXPECT_EQ(SummaryWith(path, "AES128", "k"), "302|75150|marker-new");
}

// A key is bytes, UTF-8 or not (a BLOB key): each byte that is no part of a UTF-8 character is a
// character of its own for the key derivation, so no two keys fold into one (the replacement
// character's own bytes among them), and the independent reader derives the same key.
TEST_F(CodecPragmas, KeysThatAreNotUtf8AreKeysOfTheirOwn) {
  const std::vector<std::string> keys = {"ff", "fe", "61c3", "eda080", "00ff10", "e282", "efbfbd"};
  for (const std::string& hex : keys) {
    SCOPED_TRACE(hex);
    const std::string path = Path(hex + ".db");
    {
      TCodecDb db(path);
      ASSERT_EQ(db.Exec("PRAGMA encryption=AES256"), SQLITE_OK);
      EXPECT_EQ(db.Rows("PRAGMA hexkey='" + hex + "'"), "ok");
      Fill(db);
    }
    for (const std::string& other : keys) {
      TCodecDb db(path, SQLITE_OPEN_READWRITE);
      ASSERT_EQ(db.Exec("PRAGMA encryption=AES256; PRAGMA hexkey='" + other + "'"), SQLITE_OK);
      EXPECT_EQ(db.Rows(Summary), other == hex ? ExpectedSummary : "error 26") << other;
    }
    if (PythonReaderAvailable()) {
      ASSERT_EQ(RunCodecCheck({"decrypt", "AES256", hex, path, path + ".plain"}).Status, 0);
      EXPECT_EQ(PythonRows(path + ".plain", {Summary}), "(301, 75150, 'marker-long')\n");
    }
  }
  // The same bytes given through the entry point.
  TCodecDb db(Path("61c3.db"), SQLITE_OPEN_READWRITE);
  ASSERT_EQ(db.Exec("PRAGMA encryption=AES256"), SQLITE_OK);
  ASSERT_EQ(LiteCodecKey(db.Handle(), "a\xC3", 2), SQLITE_OK);
  EXPECT_EQ(db.Rows(Summary), ExpectedSummary);
}

// Each re-key pragma rewrites every page under the new key: the old key no longer opens the
// file, the new one does, and the independent reader decrypts it with the new key.
TEST_F(CodecPragmas, ReKeyPragmasRewriteEveryPage) {
  struct TCase {
    const char* Sql;
    std::string NewKey;
  };
  for (const TCase& c : {TCase{"PRAGMA rekey='n1'", "n1"}, TCase{"PRAGMA hexrekey='6e32'", "n2"},
                         TCase{"PRAGMA textrekey='n3'", "n3"}}) {
    SCOPED_TRACE(c.Sql);
    const std::string path = Path(c.NewKey + ".db");
    MakeEncrypted(path, "AES256", "k");
    {
      TCodecDb db(path, SQLITE_OPEN_READWRITE);
      ASSERT_EQ(db.Exec("PRAGMA encryption=AES256; PRAGMA key='k'"), SQLITE_OK);
      EXPECT_EQ(db.Rows(c.Sql), "ok");
      EXPECT_EQ(db.Rows(Summary), ExpectedSummary);
      ASSERT_EQ(db.Exec("INSERT INTO t(name) VALUES ('after')"), SQLITE_OK);
    }
    EXPECT_EQ(SummaryWith(path, "AES256", "k"), "error 26");
    EXPECT_EQ(SummaryWith(path, "AES256", c.NewKey), "302|75150|marker-long");
    if (!PythonReaderAvailable()) continue;
    ASSERT_EQ(RunCodecCheck({"decrypt", "AES256", HexOf(c.NewKey), path, path + ".plain"}).Status,
              0);
    EXPECT_EQ(PythonRows(path + ".plain", {"PRAGMA integrity_check", Summary}),
              "('ok',)\n(302, 75150, 'marker-long')\n");
  }
}

// A wrong current key is found before anything is written; a re-key to no key leaves a plain
// file; a plain file gets a key once the algorithm is chosen; in WAL mode the log's pages change
// key with the file's.
TEST_F(CodecPragmas, ReKeyChecksTheKeyAndAddsAndRemovesKeys) {
  const std::string path = Path("a.db");
  MakeEncrypted(path, "Blowfish", "k");
  const std::string stored = ReadFileText(path);
  {
    TCodecDb db(path, SQLITE_OPEN_READWRITE);
    ASSERT_EQ(db.Exec("PRAGMA encryption=Blowfish; PRAGMA key='wrong'"), SQLITE_OK);
    EXPECT_EQ(db.Rows("PRAGMA rekey='n'"), "error 26");
    EXPECT_EQ(LiteCodecRekey(db.Handle(), "n", 1), SQLITE_NOTADB);
  }
  EXPECT_TRUE(ReadFileText(path) == stored);
  {
    TCodecDb db(path, SQLITE_OPEN_READWRITE);
    ASSERT_EQ(db.Exec("PRAGMA encryption=Blowfish; PRAGMA key='k'"), SQLITE_OK);
    EXPECT_EQ(LiteCodecRekeyV2(db.Handle(), "main", "", 0), SQLITE_OK);
    EXPECT_EQ(db.Rows(Summary), ExpectedSummary);
  }
  EXPECT_EQ(SummaryWith(path, "Default", ""), ExpectedSummary);
  if (PythonReaderAvailable()) {
    EXPECT_EQ(PythonRows(path, {"PRAGMA integrity_check"}), "('ok',)\n");
  }
  {
    TCodecDb db(path, SQLITE_OPEN_READWRITE);
    ASSERT_EQ(db.Exec("PRAGMA journal_mode=WAL; PRAGMA encryption=RC4"), SQLITE_OK);
    EXPECT_EQ(db.Rows("PRAGMA rekey='r1'"), "ok");
    EXPECT_EQ(db.Rows("PRAGMA rekey='r2'"), "ok");
    ASSERT_EQ(db.Exec("INSERT INTO t(name) VALUES ('after')"), SQLITE_OK);
    EXPECT_EQ(db.Rows(Summary), "302|75150|marker-long");
  }
  EXPECT_EQ(ReadFileText(path).find("marker"), std::string::npos);
  EXPECT_EQ(SummaryWith(path, "RC4", "r1"), "error 26");
  EXPECT_EQ(SummaryWith(path, "RC4", "r2"), "302|75150|marker-long");
}

// A keyed database runs in WAL mode, its log holding the pages encrypted.
TEST_F(CodecPragmas, AKeyedDatabaseRunsInWalMode) {
  const std::string path = Path("a.db");
  MakeEncrypted(path, "AES256", "k");
  {
    TCodecDb db(path, SQLITE_OPEN_READWRITE);
    ASSERT_EQ(db.Exec("PRAGMA encryption=AES256; PRAGMA key='k'"), SQLITE_OK);
    EXPECT_EQ(db.Rows("PRAGMA journal_mode=wal"), "wal");
    ASSERT_EQ(db.Exec("INSERT INTO t(name) VALUES ('x-in-the-log')"), SQLITE_OK);
    const std::string log = ReadFileText(path + "-wal");
    EXPECT_GT(log.size(), 4096u);
    EXPECT_EQ(log.find("x-in-the-log"), std::string::npos);
    EXPECT_EQ(db.Rows(Summary), "302|75150|x-in-the-log");
  }
  EXPECT_EQ(SummaryWith(path, "AES256", "k"), "302|75150|x-in-the-log");
}

// Without a schema name the journal mode reaches every schema: an attached keyed schema goes
// into WAL mode with the main one.
TEST_F(CodecPragmas, AnAttachedKeyedSchemaRunsInWalMode) {
  const std::string aux = Path("aux.db");
  {
    TCodecDb db(Path("main.db"));
    ASSERT_EQ(db.Exec("ATTACH '" + aux +
                      "' AS aux; PRAGMA aux.encryption=AES256;"
                      "PRAGMA aux.key='k'; CREATE TABLE aux.t(x); INSERT INTO aux.t VALUES (1)"),
              SQLITE_OK);
    EXPECT_EQ(db.Exec("PRAGMA journal_mode=WAL"), SQLITE_OK);
    ASSERT_EQ(db.Exec("INSERT INTO aux.t VALUES ('aux-in-the-log')"), SQLITE_OK) << db.Message();
    EXPECT_EQ(db.Rows("PRAGMA aux.journal_mode"), "wal");
    EXPECT_EQ(ReadFileText(aux + "-wal").find("aux-in-the-log"), std::string::npos);
  }
  TCodecDb db(aux, SQLITE_OPEN_READWRITE);
  ASSERT_EQ(db.Exec("PRAGMA encryption=AES256; PRAGMA key='k'"), SQLITE_OK);
  EXPECT_EQ(db.Rows("SELECT count(*) FROM t"), "2");
}

// "PRAGMA schema.name" reaches that schema's file only.
TEST_F(CodecPragmas, ASchemaNameChoosesTheSchema) {
  const std::string main = Path("main.db"), aux = Path("aux.db");
  {
    TCodecDb db(main);
    ASSERT_EQ(db.Exec("ATTACH '" + aux + "' AS aux"), SQLITE_OK);
    EXPECT_EQ(db.Rows("PRAGMA aux.encryption=Cast128"), "");
    EXPECT_EQ(db.Rows("PRAGMA aux.key='a'"), "ok");
    ASSERT_EQ(db.Exec("CREATE TABLE main.m(x); INSERT INTO m VALUES ('marker-main');"
                      "CREATE TABLE aux.a(x); INSERT INTO a VALUES ('marker-aux');"),
              SQLITE_OK)
        << db.Message();
  }
  EXPECT_NE(ReadFileText(main).find("marker-main"), std::string::npos);
  EXPECT_EQ(ReadFileText(aux).find("marker-aux"), std::string::npos);
  TCodecDb db(aux, SQLITE_OPEN_READWRITE);
  ASSERT_EQ(db.Exec("PRAGMA encryption=Cast128; PRAGMA key='a'"), SQLITE_OK);
  EXPECT_EQ(db.Rows("SELECT x FROM a"), "marker-aux");
}

// --- key entry points ---

class CodecKeyEntries : public TCodecFolder {
 protected:
  // A database under "k" with Blowfish; Check reads it back with the key set by Set.
  template <class F>
  std::string ReadWith(F&& set) {
    const std::string path = Path("e" + std::to_string(n_++) + ".db");
    MakeEncrypted(path, "Blowfish", "k");
    TCodecDb db(path, SQLITE_OPEN_READWRITE);
    db.Exec("PRAGMA encryption=Blowfish");
    const int rc = set(db.Handle());
    if (rc != SQLITE_OK) return "result " + std::to_string(rc);
    return db.Rows(Summary);
  }
  int n_ = 0;
};

TEST_F(CodecKeyEntries, SchemaNamesAndLengths) {
  const char key[] = "kz";
  EXPECT_EQ(ReadWith([&](sqlite3* h) { return LiteCodecKey(h, key, 1); }), ExpectedSummary);
  EXPECT_EQ(ReadWith([&](sqlite3* h) { return LiteCodecKey(h, "k", -1); }), ExpectedSummary);
  for (const char* schema : {"main", "MAIN", "", static_cast<const char*>(nullptr)})
    EXPECT_EQ(ReadWith([&](sqlite3* h) { return LiteCodecKeyV2(h, schema, "k", 1); }),
              ExpectedSummary)
        << (schema ? schema : "(none)");
  // A schema that is not open: nothing is set, the database stays unreadable.
  EXPECT_EQ(ReadWith([&](sqlite3* h) { return LiteCodecKeyV2(h, "nosuch", "k", 1); }), "result 1");
  EXPECT_EQ(ReadWith([&](sqlite3* h) { return LiteCodecKeyV2(h, "temp", "k", 1); }), "result 1");
  EXPECT_EQ(LiteCodecKey(nullptr, "k", 1), SQLITE_MISUSE);
}

TEST_F(CodecKeyEntries, AnAttachedSchemaByItsName) {
  const std::string aux = Path("aux.db");
  {
    TCodecDb db(Path("main.db"));
    ASSERT_EQ(db.Exec("ATTACH '" + aux + "' AS Aux; PRAGMA aux.encryption=TripleDES"), SQLITE_OK);
    EXPECT_EQ(LiteCodecKeyV2(db.Handle(), "aux", "x", 1), SQLITE_OK);
    ASSERT_EQ(db.Exec("CREATE TABLE aux.a(x); INSERT INTO a VALUES ('marker-aux')"), SQLITE_OK);
  }
  EXPECT_EQ(ReadFileText(aux).find("marker-aux"), std::string::npos);
  TCodecDb db(aux, SQLITE_OPEN_READWRITE);
  ASSERT_EQ(db.Exec("PRAGMA encryption=TripleDES; PRAGMA key='x'"), SQLITE_OK);
  EXPECT_EQ(db.Rows("SELECT x FROM a"), "marker-aux");
}

TEST_F(CodecKeyEntries, RefusalsRaise) {
  TCodecDb db(Path("a.db"));
  EXPECT_EQ(MessageOf([&] { LiteCodecKey(db.Handle(), "k", 1); }),
            SEncryptionAlgorithmNotSpecified);
  // An empty key without an algorithm asks for nothing.
  EXPECT_EQ(LiteCodecKey(db.Handle(), "", 0), SQLITE_OK);
  // A database without a file, or with one another VFS opened, says so.
  for (const char* name : {":memory:", ""}) {
    TCodecDb memory(name);
    EXPECT_EQ(MessageOf([&] { LiteCodecKey(memory.Handle(), "k", 1); }), SEncryptionWithoutFile)
        << name;
    EXPECT_EQ(MessageOf([&] { LiteCodecRekey(memory.Handle(), "k", 1); }), SEncryptionWithoutFile)
        << name;
  }
  {
    TCodecDb other("file:" + Path("v.db") + "?vfs=unix",
                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI);
    ASSERT_EQ(other.OpenResult(), SQLITE_OK);
    EXPECT_EQ(MessageOf([&] { LiteCodecKey(other.Handle(), "k", 1); }), SEncryptionOtherVfs);
  }
  TCodecDb plain(Path("p.db"));
  EXPECT_EQ(MessageOf([&] { LiteCodecRekey(plain.Handle(), "n", 1); }),
            SEncryptionAlgorithmNotSpecified);
  // Nothing of the refused keys stuck: the schema still has no key.
  ASSERT_EQ(db.Exec("CREATE TABLE t(x); INSERT INTO t VALUES ('marker-plain')"), SQLITE_OK);
  EXPECT_NE(ReadFileText(Path("a.db")).find("marker-plain"), std::string::npos);
}

// The connection's road: the table in Direct mode, "PRAGMA encryption=", the key entry, and the
// probe that turns a wrong key into a failed connect.
TEST_F(CodecKeyEntries, TheConnectionsRoadThroughTheEntryTable) {
  const std::string path = Path("a.db");
  auto connect = [&](const char* key) {
    TSQLite3API api;
    api.Direct = true;
    api.Load();
    // One statement through the table: its result code, and its first value in Text.
    std::string text;
    auto exec = [&](const char* sql) {
      sqlite3_stmt* st = nullptr;
      int rc = api.sqlite3_prepare_v2(api.Handle, sql, -1, &st, nullptr);
      if (rc != SQLITE_OK) return rc;
      rc = api.sqlite3_step(st);
      if (rc == SQLITE_ROW) text = reinterpret_cast<const char*>(api.sqlite3_column_text(st, 0));
      api.sqlite3_finalize(st);
      return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
    };
    EXPECT_EQ(
        api.sqlite3_open_v2(path.c_str(), &api.Handle,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr),
        SQLITE_OK);
    EXPECT_EQ(exec("PRAGMA encryption=AES256"), SQLITE_OK);
    EXPECT_EQ(api.sqlite3_key(api.Handle, key, int(std::strlen(key))), SQLITE_OK);
    api.sqlite3_extended_result_codes(api.Handle, 1);
    int rc = exec("select * from sqlite_master limit 0");
    if (rc == SQLITE_OK) rc = exec("CREATE TABLE IF NOT EXISTS t(x)");
    if (rc == SQLITE_OK) rc = exec("INSERT INTO t VALUES (1)");
    if (rc == SQLITE_OK) rc = exec("SELECT count(*) FROM t");
    std::string result = rc == SQLITE_OK ? text : std::to_string(rc) + " " + api.GetErrorMessage();
    api.sqlite3_close(api.Handle);
    api.Handle = nullptr;
    return result;
  };
  EXPECT_EQ(connect("right"), "1");
  EXPECT_EQ(connect("right"), "2");
  EXPECT_EQ(connect("wrong"), "26 file is not a database");
  EXPECT_EQ(connect("right"), "3");
}

// --- the key check ---

class CodecKeyCheck : public TCodecFolder {};

TEST_F(CodecKeyCheck, AWrongKeyIsNotADatabaseAndChangesNothing) {
  const std::string path = Path("a.db");
  MakeEncrypted(path, "AES256", "right");
  const std::string before = ReadFileText(path);
  TCodecDb db(path, SQLITE_OPEN_READWRITE);
  ASSERT_EQ(db.Exec("PRAGMA encryption=AES256; PRAGMA key='wrong'"), SQLITE_OK);
  for (const char* sql :
       {"select * from sqlite_master limit 0", "INSERT INTO t(name) VALUES ('x')",
        "CREATE TABLE u(x)", "PRAGMA user_version=7", "VACUUM", "PRAGMA integrity_check"}) {
    EXPECT_EQ(db.Rows(sql), "error 26") << sql;
    EXPECT_EQ(db.Message(), "file is not a database");
  }
  EXPECT_EQ(ReadFileText(path), before);
  // The right key on the same connection: the pages cached so far are dropped.
  ASSERT_EQ(db.Exec("PRAGMA key='right'"), SQLITE_OK);
  EXPECT_EQ(db.Rows(Summary), ExpectedSummary);
  EXPECT_EQ(db.Exec("INSERT INTO t(name) VALUES ('marker-x')"), SQLITE_OK);
}

// A codec without its key, and a key on a plain database, are wrong keys too.
TEST_F(CodecKeyCheck, AMissingKeyAndAKeyOnAPlainDatabase) {
  const std::string encrypted = Path("e.db"), plain = Path("p.db");
  MakeEncrypted(encrypted, "RC4", "k");
  {
    TCodecDb db(plain);
    Fill(db);
  }
  const std::string encryptedBefore = ReadFileText(encrypted), plainBefore = ReadFileText(plain);
  {
    TCodecDb db(encrypted, SQLITE_OPEN_READWRITE);
    ASSERT_EQ(db.Exec("PRAGMA encryption=RC4"), SQLITE_OK);
    EXPECT_EQ(db.Rows(Summary), "error 26");
    EXPECT_EQ(db.Exec("INSERT INTO t(name) VALUES ('x')"), SQLITE_NOTADB);
  }
  {
    TCodecDb db(plain, SQLITE_OPEN_READWRITE);
    ASSERT_EQ(db.Exec("PRAGMA encryption=RC4; PRAGMA key='k'"), SQLITE_OK);
    EXPECT_EQ(db.Rows(Summary), "error 26");
    EXPECT_EQ(db.Exec("INSERT INTO t(name) VALUES ('x')"), SQLITE_NOTADB);
  }
  EXPECT_EQ(ReadFileText(encrypted), encryptedBefore);
  EXPECT_EQ(ReadFileText(plain), plainBefore);
}

// Pages read without the key are not kept once the key is given.
TEST_F(CodecKeyCheck, PagesCachedBeforeTheKeyAreDropped) {
  const std::string path = Path("a.db");
  MakeEncrypted(path, "AES128", "k");
  for (bool entry : {false, true}) {
    for (const char* mode : {"NORMAL", "EXCLUSIVE"}) {
      SCOPED_TRACE(std::string(entry ? "entry " : "pragma ") + mode);
      TCodecDb db(path, SQLITE_OPEN_READWRITE);
      ASSERT_EQ(db.Exec(std::string("PRAGMA locking_mode=") + mode), SQLITE_OK);
      EXPECT_NE(db.Rows("SELECT count(*) FROM t"), "301");
      ASSERT_EQ(db.Exec("PRAGMA encryption=AES128"), SQLITE_OK);
      if (entry)
        ASSERT_EQ(LiteCodecKey(db.Handle(), "k", 1), SQLITE_OK);
      else
        ASSERT_EQ(db.Exec("PRAGMA key='k'"), SQLITE_OK);
      EXPECT_EQ(db.Rows(Summary), ExpectedSummary);
    }
  }
}

// A connection with the wrong key does not get in the way of one with the right key.
TEST_F(CodecKeyCheck, AWrongKeyElsewhereDoesNotStopTheRightOne) {
  const std::string path = Path("a.db");
  MakeEncrypted(path, "AES256", "right");
  TCodecDb right(path, SQLITE_OPEN_READWRITE), wrong(path, SQLITE_OPEN_READWRITE);
  ASSERT_EQ(right.Exec("PRAGMA encryption=AES256; PRAGMA key='right'"), SQLITE_OK);
  ASSERT_EQ(wrong.Exec("PRAGMA encryption=AES256; PRAGMA key='wrong'"), SQLITE_OK);
  EXPECT_EQ(wrong.Rows(Summary), "error 26");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(right.Exec("INSERT INTO t(name) VALUES ('n')"), SQLITE_OK) << right.Message();
    EXPECT_EQ(wrong.Exec("INSERT INTO t(name) VALUES ('n')"), SQLITE_NOTADB);
  }
  EXPECT_EQ(right.Rows("SELECT count(*) FROM t"), "304");
}

// The check runs again at every read transaction: a file that another process replaced with one
// under another key is refused, not mixed.
TEST_F(CodecKeyCheck, EachReadTransactionChecksAgain) {
  const std::string path = Path("a.db"), other = Path("b.db");
  MakeEncrypted(path, "AES256", "first");
  MakeEncrypted(other, "AES256", "second");
  TCodecDb db(path, SQLITE_OPEN_READWRITE);
  ASSERT_EQ(db.Exec("PRAGMA encryption=AES256; PRAGMA key='first'"), SQLITE_OK);
  EXPECT_EQ(db.Rows(Summary), ExpectedSummary);
  std::string replaced = ReadFileText(other);
  // Another change counter, so that the engine reads the file again.
  replaced[27] = char(replaced[27] + 1);
  WriteFileBytes(path, replaced);
  EXPECT_EQ(db.Rows(Summary), "error 26");
  EXPECT_EQ(db.Exec("INSERT INTO t(name) VALUES ('x')"), SQLITE_NOTADB);
  EXPECT_EQ(ReadFileText(path), replaced);
}

// A file that ends inside a page (cut short by a crash of the file system, say): that page cannot
// be decrypted, and reading it is the corruption it is, not garbage taken for data.
TEST_F(CodecKeyCheck, APageTheFileEndsInsideIsCorrupt) {
  const std::string path = Path("a.db");
  {
    TCodecDb db(path);
    ASSERT_EQ(db.Exec("PRAGMA encryption=AES256; PRAGMA key='k'; CREATE TABLE t(b);"
                      "INSERT INTO t VALUES (zeroblob(20000))"),
              SQLITE_OK);
  }
  const std::string whole = ReadFileText(path);
  // The blob's last overflow page is the file's last page.
  WriteFileBytes(path, whole.substr(0, whole.size() - 10));
  TCodecDb db(path, SQLITE_OPEN_READWRITE);
  ASSERT_EQ(db.Exec("PRAGMA encryption=AES256; PRAGMA key='k'"), SQLITE_OK);
  EXPECT_EQ(db.Rows("SELECT count(*) FROM t"), "1");
  EXPECT_EQ(db.Rows("SELECT b = zeroblob(20000) FROM t"), "error 11");
  EXPECT_EQ(db.Message(), "database disk image is malformed");
}

// Connections on several threads, each on a file of its own and a few on one shared file, with
// caches small enough that every page goes through the codec: the codec state of one file never
// leaks into another's.
TEST_F(CodecKeyCheck, ConnectionsOnSeveralThreads) {
  const std::string shared = Path("shared.db");
  MakeEncrypted(shared, "AES192", "shared");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      const char* algorithm = Names[t % 7];
      const std::string own = Path("own" + std::to_string(t) + ".db");
      const std::string key = "key " + std::to_string(t);
      for (int round = 0; round < 3; ++round) {
        TCodecDb db(own);
        db.Exec(std::string("PRAGMA encryption=") + algorithm + "; PRAGMA key='" + key +
                "'; PRAGMA cache_size=5; CREATE TABLE IF NOT EXISTS t(v)");
        if (db.Exec("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 400)"
                    " INSERT INTO t SELECT printf('%0200d', i) FROM c") != SQLITE_OK)
          ++failures;
        if (db.Rows("SELECT count(*) FROM t") != std::to_string(400 * (round + 1))) ++failures;
        TCodecDb other(shared, SQLITE_OPEN_READWRITE);
        other.Exec("PRAGMA encryption=AES192; PRAGMA key='shared'; PRAGMA cache_size=5");
        if (other.Rows(Summary) != ExpectedSummary) ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(SummaryWith(shared, "AES192", "shared"), ExpectedSummary);
}

}  // namespace
