// Keys handed to files as the engine opens them, through the provider: ATTACH ... KEY (the
// clause read with the SQLite lexer and taken out of the statement the engine prepares, the key
// a literal, a BLOB or a parameter, under the main database's algorithm) and the key parameters
// of file-name URIs; the refusals, the masking, and the files checked against the independent
// Python reader.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "LiteCodec_TestUtil.h"
#include "LiteTestDb.h"
#include "TestUtil.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteClasses_Attach.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteError.h"

namespace {

TEST(LiteAttachStatement, TheClauseAndItsKey) {
  struct TCase {
    const char* Text;
    bool IsAttach;
    TAttachKeyKind Kind;
    const char* Literal;
    const char* WithoutClause;  // the text the engine gets
  };
  const TCase cases[] = {
      {"ATTACH 'b.db' AS b", true, akNone, "", "ATTACH 'b.db' AS b"},
      {"attach database 'b.db' as b key 'k''s'; SELECT 1", true, akLiteral, "k's",
       "attach database 'b.db' as b; SELECT 1"},
      {"ATTACH 'b.db' AS b KEY X'6B31'", true, akLiteral, "k1", "ATTACH 'b.db' AS b"},
      {"ATTACH 'b.db' AS b KEY x''", true, akLiteral, "", "ATTACH 'b.db' AS b"},
      {"ATTACH ? AS b KEY ?", true, akParameter, "", "ATTACH ? AS b"},
      {"ATTACH :f AS b KEY :key", true, akParameter, "", "ATTACH :f AS b"},
      {"ATTACH 'b.db' AS b KEY NULL", true, akNone, "", "ATTACH 'b.db' AS b"},
      // The schema may be named KEY; a KEY inside parentheses is not the clause.
      {"ATTACH 'b.db' AS key KEY 'k'", true, akLiteral, "k", "ATTACH 'b.db' AS key"},
      {"ATTACH 'b.db' AS key", true, akNone, "", "ATTACH 'b.db' AS key"},
      {"ATTACH (SELECT 'key' AS key) AS b KEY 'k'", true, akLiteral, "k",
       "ATTACH (SELECT 'key' AS key) AS b"},
      {"/* c */ ATTACH 'b.db' AS b  KEY  'k' -- end", true, akLiteral, "k",
       "/* c */ ATTACH 'b.db' AS b -- end"},
      {"SELECT 'ATTACH' AS x", false, akNone, "", "SELECT 'ATTACH' AS x"},
      {"DETACH b", false, akNone, "", "DETACH b"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TAttachStatement s;
    EXPECT_EQ(ReadAttachStatement(c.Text, s), c.IsAttach);
    EXPECT_EQ(s.Kind, c.Kind);
    EXPECT_EQ(s.Literal, c.Literal);
    const std::string text = c.Text;
    const std::string rest =
        s.HasClause() ? text.substr(0, s.ClauseStart) + text.substr(s.ClauseEnd) : text;
    EXPECT_EQ(rest, c.WithoutClause);
  }
}

TEST(LiteAttachStatement, KeysOfOtherKindsAreRefused) {
  struct TCase {
    const char* Text;
    const char* Refusal;
  };
  const TCase cases[] = {
      {"ATTACH 'b.db' AS b KEY 5", SInvalidKeyValue},
      {"ATTACH 'b.db' AS b KEY 1.5", SInvalidKeyValue},
      {"ATTACH 'b.db' AS b KEY -3", SInvalidKeyValue},
      {"ATTACH 'b.db' AS b KEY X'ABC'", SInvalidKeyValue},
      {"ATTACH 'b.db' AS b KEY X'zz'", SInvalidKeyValue},
      {"ATTACH 'b.db' AS b KEY 'a' || 'b'", SAttachKeyKind},
      {"ATTACH 'b.db' AS b KEY hex('a')", SAttachKeyKind},
      {"ATTACH 'b.db' AS b KEY \"k\"", SAttachKeyKind},
      {"ATTACH 'b.db' AS b KEY", SAttachKeyKind},
      {"ATTACH 'b.db' AS b KEY 'unterminated", SAttachKeyKind},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TAttachStatement s;
    ASSERT_TRUE(ReadAttachStatement(c.Text, s));
    EXPECT_EQ(s.Kind, akRefused);
    EXPECT_EQ(s.Refusal, c.Refusal);
  }
}

class LiteAttachKey : public TCodecFolder {
 protected:
  // A connection on main.db, under AES256 unless Algorithm is leDefault.
  std::unique_ptr<TSQLiteConnection> Open(TLiteEncryptionAlgorithm algorithm = leAES256) {
    auto c = std::make_unique<TSQLiteConnection>();
    c->Database = Path("main.db");
    c->ForceCreateDatabase = true;
    c->EncryptionAlgorithm = algorithm;
    if (algorithm != leDefault) c->EncryptionKey = "main-key";
    c->Connect({});
    return c;
  }
  // Runs Sql with the values given to its parameters in order (strings, or bytes with "b:").
  void Run(TSQLiteConnection& c, const std::string& sql, const std::vector<Variant>& values = {}) {
    TSQLiteCommand command;
    command.SetConnection(&c);
    command.SetSQL(sql);
    ASSERT_EQ(command.GetParams()->Count(), Int32(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
      TParamDesc* p = command.GetParams()->GetItem(Int32(i));
      const TVarType kind = values[i].VarType();
      p->SetDataType(kind == (varArray | varByte) ? dtBytes
                     : kind == varInteger         ? dtInt32
                     : kind == varDouble          ? dtFloat
                                                  : dtString);
      p->SetValue(values[i]);
    }
    command.Execute();
  }
  // The rows that the Python reader finds in File decrypted under AES256 with Key.
  std::string PythonRows(const std::string& file, const std::string& key, const std::string& sql) {
    const std::string plain = file + ".plain";
    EXPECT_EQ(RunCodecCheck({"decrypt", "AES256", HexOf(key), file, plain}).Status, 0);
    return RunCodecCheck({"query", plain, sql}).Output;
  }
  static Variant Bytes(const std::string& s) {
    Variant v = VarArrayCreate(0, Int32(s.size()) - 1, varByte);
    std::memcpy(const_cast<void*>(VarArrayData(v)), s.data(), s.size());
    return v;
  }
};

// Each form of the key encrypts the attached file with the main database's algorithm; a query
// reads both schemas; the file decrypts independently under that key.
TEST_F(LiteAttachKey, EachFormEncryptsTheFileWithTheMainAlgorithm) {
  SKIP_WITHOUT_PYTHON_READER();
  struct TCase {
    const char* Name;
    std::string Clause;
    std::vector<Variant> Values;
    std::string Key;
  };
  const std::vector<TCase> cases = {
      {"text", "KEY 'k''1'", {}, "k'1"},
      {"blob", "KEY X'6B32'", {}, "k2"},
      {"named", "KEY :k", {Variant("k3")}, "k3"},
      {"unnamed",
       "KEY ?",
       {Variant(u"k\u00e44")},
       "k\xC3\xA4"
       "4"},
      {"bytes", "KEY ?", {Bytes("k5")}, "k5"},
      // The bytes of a BLOB are the key, UTF-8 or not.
      {"binary", "KEY x'00ff10'", {}, std::string("\x00\xff\x10", 3)},
      {"binary bytes", "KEY ?", {Bytes("\xed\xa0\x80\xc3")}, "\xed\xa0\x80\xc3"},
  };
  auto main = Open();
  Run(*main, "CREATE TABLE m(id, x); INSERT INTO m VALUES (1, 'main-row')");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = Path(std::string(c.Name) + ".db");
    Run(*main, "ATTACH '" + file + "' AS aux " + c.Clause, c.Values);
    Run(*main,
        "CREATE TABLE aux.a(id, y); INSERT INTO aux.a VALUES (1, 'marker-attached');"
        "DETACH aux");
    EXPECT_EQ(ReadFileText(file).find("marker-attached"), std::string::npos);
    EXPECT_EQ(PythonRows(file, c.Key, "SELECT y FROM a"), "('marker-attached',)\n");
    // Attached again with the key: one query over both schemas.
    Run(*main, "ATTACH '" + file + "' AS aux " + c.Clause, c.Values);
    EXPECT_EQ(litetest::Scalar(*main, "SELECT x || '+' || y FROM m JOIN aux.a USING (id)"),
              "main-row+marker-attached");
    Run(*main, "DETACH aux");
  }
}

// The clause is taken out wherever the ATTACH stands in a command's text (first, after a
// comment, after another statement) and again when the same command runs once more.
TEST_F(LiteAttachKey, TheClauseIsTakenOutWhereverTheStatementStands) {
  auto main = Open();
  struct TCase {
    const char* Name;
    const char* Before;
  };
  for (const TCase& c : {TCase{"first", ""}, TCase{"comment", "/* lead */ "},
                         TCase{"line", "-- lead\n"}, TCase{"second", "SELECT 1; "}}) {
    SCOPED_TRACE(c.Name);
    const std::string file = Path(std::string("where-") + c.Name + ".db");
    TSQLiteCommand command;
    command.SetConnection(main.get());
    command.SetSQL(std::string(c.Before) + "ATTACH '" + file + "' AS aux KEY :k");
    ASSERT_EQ(command.GetParams()->Count(), 1);
    command.GetParams()->GetItem(0)->SetDataType(dtString);
    command.GetParams()->GetItem(0)->SetValue(Variant(std::string("key-") + c.Name));
    command.Execute();
    Run(*main, "CREATE TABLE aux.a(y); INSERT INTO aux.a VALUES ('marker-where'); DETACH aux");
    EXPECT_EQ(ReadFileText(file).find("marker-where"), std::string::npos);
    command.Execute();
    EXPECT_EQ(litetest::Scalar(*main, "SELECT y FROM aux.a"), "marker-where");
    Run(*main, "DETACH aux");
  }
}

// Without KEY (or with KEY NULL) the attached file is plain, whatever the main database is.
TEST_F(LiteAttachKey, WithoutAKeyTheFileIsPlain) {
  auto main = Open();
  for (const char* clause : {"", "KEY NULL"}) {
    SCOPED_TRACE(clause);
    const std::string file = Path(std::string("plain") + (*clause ? "null" : "") + ".db");
    Run(*main, "ATTACH '" + file + "' AS p " + clause);
    Run(*main, "CREATE TABLE p.t(x); INSERT INTO p.t VALUES ('marker-plain'); DETACH p");
    EXPECT_NE(ReadFileText(file).find("marker-plain"), std::string::npos);
    litetest::TRawDb raw(file);
    EXPECT_EQ(raw.Scalar("SELECT x FROM t"), "marker-plain");
  }
}

// A wrong key fails the ATTACH as a wrong key fails a connect, and changes nothing.
TEST_F(LiteAttachKey, AWrongKeyAttachesNothing) {
  auto main = Open();
  const std::string file = Path("aux.db");
  Run(*main, "ATTACH '" + file + "' AS aux KEY 'right'");
  Run(*main, "CREATE TABLE aux.a(y); INSERT INTO aux.a VALUES (1); DETACH aux");
  const std::string stored = ReadFileText(file);
  try {
    Run(*main, "ATTACH '" + file + "' AS aux KEY 'wrong'");
    ADD_FAILURE() << "attached";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode, SQLITE_NOTADB) << e.Message;
  }
  EXPECT_EQ(litetest::Scalar(*main, "SELECT count(*) FROM pragma_database_list"), "1");
  EXPECT_TRUE(ReadFileText(file) == stored);
}

// Decision of the provider: no key is dropped silently, and no number passes for a key.
TEST_F(LiteAttachKey, RefusalsAttachNothing) {
  struct TCase {
    TLiteEncryptionAlgorithm MainAlgorithm;
    std::string Clause;
    std::vector<Variant> Values;
    const char* Message;
  };
  const std::vector<TCase> cases = {
      {leDefault, "KEY 'k'", {}, SEncryptionAlgorithmNotSpecified},
      {leDefault, "KEY ?", {Variant("k")}, SEncryptionAlgorithmNotSpecified},
      {leAES256, "KEY 7", {}, SInvalidKeyValue},
      {leAES256, "KEY ?", {Variant(Int32(7))}, SInvalidKeyValue},
      {leAES256, "KEY ?", {Variant(2.5)}, SInvalidKeyValue},
      {leAES256, "KEY 'xq' || 'zq'", {}, SAttachKeyKind},
      {leAES256, "KEY X'FFF'", {}, SInvalidKeyValue},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Clause);
    const std::string file = Path("refused" + std::to_string(n++) + ".db");
    auto main = Open(c.MainAlgorithm);
    EXPECT_EQ(MessageOf([&] { Run(*main, "ATTACH '" + file + "' AS aux " + c.Clause, c.Values); }),
              c.Message);
    EXPECT_EQ(litetest::Scalar(*main, "SELECT count(*) FROM pragma_database_list"), "1");
    EXPECT_FALSE(std::filesystem::exists(file) && ReadFileText(file).size() > 0);
  }
}

// The key never reaches the engine's copy of the statement: neither its text nor a trace of it
// holds the key, and an error message quoting the statement masks it.
TEST_F(LiteAttachKey, TheKeyStaysOutOfTheEnginesText) {
  auto main = Open();
  std::string traced;
  sqlite3_trace_v2(
      main->Handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* context, void* statement, void*) {
        auto* out = static_cast<std::string*>(context);
        *out += sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        if (expanded) *out += expanded;
        sqlite3_free(expanded);
        *out += "\n";
        return 0;
      },
      &traced);
  Run(*main, "ATTACH '" + Path("a.db") + "' AS a KEY 'secret-literal'");
  Run(*main, "ATTACH :f AS b KEY :k", {Variant(Path("b.db")), Variant("secret-bound")});
  sqlite3_trace_v2(main->Handle(), 0, nullptr, nullptr);
  EXPECT_NE(traced.find("ATTACH"), std::string::npos);
  EXPECT_EQ(traced.find("secret"), std::string::npos) << traced;
  const std::string message = MessageOf(
      [&] { Run(*main, "ATTACH '" + Path("no/such/dir.db") + "' AS c KEY 'secret-missing'"); });
  EXPECT_NE(message.find("unable to open"), std::string::npos) << message;
  EXPECT_EQ(message.find("secret"), std::string::npos) << message;
}

// --- key parameters of file-name URIs ---

class LiteUriKey : public LiteAttachKey {
 protected:
  std::unique_ptr<TSQLiteConnection> OpenUri(const std::string& uri,
                                             TLiteEncryptionAlgorithm algorithm,
                                             const std::string& key = "") {
    auto c = std::make_unique<TSQLiteConnection>();
    c->Database = uri;
    c->ForceCreateDatabase = true;
    c->EncryptionAlgorithm = algorithm;
    c->EncryptionKey = key;
    c->Connect({});
    return c;
  }
};

// Each parameter gives the key, applied with the connection's algorithm; the EncryptionKey
// property wins over it.
TEST_F(LiteUriKey, TheParametersGiveTheKey) {
  SKIP_WITHOUT_PYTHON_READER();
  struct TCase {
    const char* Query;
    std::string Property;
    std::string Key;
  };
  const TCase cases[] = {
      {"key=uk1", "", "uk1"},
      {"textkey=uk2", "", "uk2"},
      {"hexkey=756B33&key=other", "", "uk3"},
      {"hexkey=&key=uk4", "", "uk4"},
      {"key=u%6B5", "", "uk5"},
      {"mode=rwc&key=uk6", "", "uk6"},
      {"key=uri-key", "property-key", "property-key"},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Query);
    const std::string file = Path("uri" + std::to_string(n++) + ".db");
    const std::string uri = "file:" + file + "?" + c.Query;
    {
      auto db = OpenUri(uri, leAES256, c.Property);
      Run(*db, "CREATE TABLE t(x); INSERT INTO t VALUES ('marker-uri')");
    }
    EXPECT_EQ(ReadFileText(file).find("marker-uri"), std::string::npos);
    EXPECT_EQ(PythonRows(file, c.Key, "SELECT x FROM t"), "('marker-uri',)\n");
    auto again = OpenUri(uri, leAES256, c.Property);
    EXPECT_EQ(litetest::Scalar(*again, "SELECT x FROM t"), "marker-uri");
  }
}

// Without an algorithm a URI key fails the open instead of writing a plain file (a connection's,
// a copy's); a hex key that is not one fails it too; no message shows the key.
TEST_F(LiteUriKey, AKeyThatCannotBeAppliedFailsTheOpen) {
  const std::string file = Path("refused.db");
  struct TCase {
    std::string Uri;
    TLiteEncryptionAlgorithm Algorithm;
    const char* Message;
  };
  const TCase cases[] = {
      {"file:" + file + "?key=secret-uri", leDefault, SEncryptionAlgorithmNotSpecified},
      {"file:" + file + "?hexkey=FFF", leBlowfish, SInvalidKeyValue},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Uri);
    TSQLiteConnection connection;
    connection.Database = c.Uri;
    connection.ForceCreateDatabase = true;
    connection.EncryptionAlgorithm = c.Algorithm;
    EXPECT_EQ(MessageOf([&] { connection.Connect({}); }), c.Message);
    EXPECT_FALSE(connection.GetConnected());
    EXPECT_FALSE(std::filesystem::exists(file) && ReadFileText(file).size() > 0);
  }
  // A copy of a plain database written by VACUUM INTO has no algorithm for its URI key either.
  auto main = Open(leDefault);
  const std::string copy = Path("copy.db");
  EXPECT_EQ(MessageOf([&] { Run(*main, "VACUUM INTO 'file:" + copy + "?key=secret-copy'"); }),
            SEncryptionAlgorithmNotSpecified);
  EXPECT_FALSE(std::filesystem::exists(copy) && ReadFileText(copy).size() > 0);
  TSQLiteConnection missing;
  missing.Database = "file:" + Path("no/such/dir.db") + "?key=secret-uri";
  missing.ForceCreateDatabase = true;
  missing.EncryptionAlgorithm = leAES128;
  EXPECT_EQ(MessageOf([&] { missing.Connect({}); }).find("secret"), std::string::npos);
}

// An attached file's URI key takes the main database's algorithm; without one it is refused;
// a message quoting the URI masks the key.
TEST_F(LiteUriKey, AnAttachedFileTakesTheMainAlgorithm) {
  SKIP_WITHOUT_PYTHON_READER();
  const std::string file = Path("aux.db");
  {
    auto main = Open();
    Run(*main, "ATTACH 'file:" + file + "?key=aux-key' AS aux");
    Run(*main, "CREATE TABLE aux.a(y); INSERT INTO aux.a VALUES ('marker-aux')");
    const std::string message = MessageOf(
        [&] { Run(*main, "ATTACH 'file:" + Path("no/dir.db") + "?key=secret-uri' AS b"); });
    EXPECT_NE(message.find("unable to open"), std::string::npos) << message;
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    const std::string bound = MessageOf([&] {
      Run(*main, "ATTACH ? AS b", {Variant("file:" + Path("no/dir.db") + "?key=secret-bound")});
    });
    EXPECT_EQ(bound.find("secret"), std::string::npos) << bound;
  }
  EXPECT_EQ(ReadFileText(file).find("marker-aux"), std::string::npos);
  EXPECT_EQ(PythonRows(file, "aux-key", "SELECT y FROM a"), "('marker-aux',)\n");
  auto plain = Open(leDefault);
  EXPECT_EQ(MessageOf([&] { Run(*plain, "ATTACH 'file:" + file + "?key=aux-key' AS aux"); }),
            SEncryptionAlgorithmNotSpecified);
  EXPECT_EQ(litetest::Scalar(*plain, "SELECT count(*) FROM pragma_database_list"), "1");
}

// A hex key in a URI that is not an even number of hex digits fails the open: an existing file
// stays byte for byte as it was, a missing one is not created.
TEST_F(LiteUriKey, AMalformedHexKeyChangesNothing) {
  const std::string existing = Path("keyed.db");
  {
    auto db = OpenUri(existing, leAES256, "right-key");
    Run(*db, "CREATE TABLE t(x); INSERT INTO t VALUES ('marker-hex')");
  }
  const std::string before = ReadFileText(existing);
  const char* const bad[] = {
      "zz", "0x00112233445566778899aabbccddeeff", "6162634", "6162zz63", "61%2062", "%206162",
      "6g"};
  for (const char* hex : bad) {
    SCOPED_TRACE(hex);
    for (const std::string& file : {existing, Path("new.db")}) {
      TSQLiteConnection connection;
      connection.Database = "file:" + file + "?hexkey=" + hex;
      connection.ForceCreateDatabase = true;
      connection.EncryptionAlgorithm = leAES256;
      EXPECT_EQ(MessageOf([&] { connection.Connect({}); }), SInvalidKeyValue);
      EXPECT_FALSE(connection.GetConnected());
    }
    EXPECT_EQ(ReadFileText(existing), before);
    EXPECT_FALSE(std::filesystem::exists(Path("new.db")));
  }
  auto again = OpenUri(existing, leAES256, "right-key");
  EXPECT_EQ(litetest::Scalar(*again, "SELECT x FROM t"), "marker-hex");
}

// VACUUM INTO copies an encrypted database under its algorithm and key, or under the key its
// URI names; a plain database gives a plain copy. Each copy is read back independently.
TEST_F(LiteUriKey, VacuumIntoKeepsTheCopyEncrypted) {
  SKIP_WITHOUT_PYTHON_READER();
  auto main = Open();
  Run(*main, "CREATE TABLE t(x); INSERT INTO t VALUES ('marker-vacuum')");
  struct TCase {
    std::string Target;  // the text after INTO, for the file File
    std::string File;
    std::string Key;  // what the copy is under; empty: plain
  };
  const TCase cases[] = {
      {"'" + Path("c1.db") + "'", Path("c1.db"), "main-key"},
      {"'file:" + Path("c2.db") + "?key=copy-key'", Path("c2.db"), "copy-key"},
      {"'file:" + Path("c3.db") + "?hexkey=636b33'", Path("c3.db"), "ck3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Target);
    Run(*main, "VACUUM INTO " + c.Target);
    EXPECT_EQ(ReadFileText(c.File).find("marker-vacuum"), std::string::npos);
    EXPECT_EQ(PythonRows(c.File, c.Key, "SELECT x FROM t"), "('marker-vacuum',)\n");
    auto copy = OpenUri(c.File, leAES256, c.Key);
    EXPECT_EQ(litetest::Scalar(*copy, "SELECT x FROM t"), "marker-vacuum");
  }
  // An attached schema's copy takes that schema's key.
  Run(*main, "ATTACH '" + Path("aux.db") + "' AS aux KEY 'aux-key'");
  Run(*main, "CREATE TABLE aux.a(y); INSERT INTO aux.a VALUES ('marker-aux')");
  Run(*main, "VACUUM aux INTO '" + Path("c4.db") + "'");
  EXPECT_EQ(PythonRows(Path("c4.db"), "aux-key", "SELECT y FROM a"), "('marker-aux',)\n");
  // A bad hex key in the copy's URI copies nothing.
  EXPECT_EQ(MessageOf([&] { Run(*main, "VACUUM INTO 'file:" + Path("c5.db") + "?hexkey=zz'"); }),
            SInvalidKeyValue);
  EXPECT_FALSE(std::filesystem::exists(Path("c5.db")));
  auto plain = OpenUri(Path("plain.db"), leDefault);
  Run(*plain, "CREATE TABLE p(z); INSERT INTO p VALUES ('marker-plain')");
  Run(*plain, "VACUUM INTO '" + Path("c6.db") + "'");
  EXPECT_EQ(RunCodecCheck({"query", Path("c6.db"), "SELECT z FROM p"}).Output,
            "('marker-plain',)\n");
}

// Connecting with an algorithm and an empty key refuses to create a file (it would be plain);
// an existing file opens as it is.
TEST_F(LiteUriKey, AnAlgorithmWithAnEmptyKeyCreatesNothing) {
  const std::string missing = Path("missing.db");
  for (TLiteEncryptionAlgorithm a : {leAES256, leBlowfish, leRC4, leTripleDES}) {
    TSQLiteConnection connection;
    connection.Database = missing;
    connection.ForceCreateDatabase = true;
    // The way the connection string and the Python connection name it.
    connection.SetProp(prEncryptionAlgorithm, Int32(a));
    EXPECT_EQ(MessageOf([&] { connection.Connect({}); }), SEncryptionKeyEmptyForNewDatabase);
    EXPECT_FALSE(connection.GetConnected());
    EXPECT_FALSE(std::filesystem::exists(missing));
  }
  // The constructor's first value (TripleDES) names nothing; a URI key is a key; the default
  // algorithm creates a plain file as before.
  {
    TSQLiteConnection connection;
    connection.Database = Path("unnamed.db");
    connection.ForceCreateDatabase = true;
    connection.Connect({});
  }
  EXPECT_TRUE(std::filesystem::exists(Path("unnamed.db")));
  {
    auto keyed = OpenUri("file:" + Path("uri.db") + "?key=k", leAES256);
    Run(*keyed, "CREATE TABLE t(x)");
  }
  EXPECT_EQ(ReadFileText(Path("uri.db")).find("CREATE TABLE"), std::string::npos);
  {
    auto plain = OpenUri(Path("plain.db"), leDefault);
    Run(*plain, "CREATE TABLE t(x); INSERT INTO t VALUES ('marker-open')");
  }
  auto existing = OpenUri(Path("plain.db"), leAES256);
  EXPECT_EQ(litetest::Scalar(*existing, "SELECT x FROM t"), "marker-open");
  EXPECT_EQ(RunCodecCheck({"query", Path("plain.db"), "SELECT x FROM t"}).Output,
            "('marker-open',)\n");
}

// With a client library that cannot encrypt, ATTACH ... KEY is refused before the library sees
// it; no KEY, KEY NULL and an empty key attach plain.
TEST_F(LiteUriKey, AttachKeyNeedsALibraryThatEncrypts) {
  TSQLiteConnection c;
  c.Direct = false;
  c.ClientLibrary = "libsqlite3.so.0";
  c.Database = Path("client.db");
  c.ForceCreateDatabase = true;
  try {
    c.Connect({});
  } catch (const Exception& e) {
    GTEST_SKIP() << "no client library: " << e.Message;
  }
  ASSERT_FALSE(c.GetAPI()->CanEncrypt());
  for (const std::string& sql : std::vector<std::string>{
           "ATTACH '" + Path("k1.db") + "' AS k KEY 'secret'",
           "ATTACH '" + Path("k1.db") + "' AS k KEY X'6B31'", "ATTACH ? AS k KEY ?",
           "ATTACH '" + Path("k1.db") + "' AS k KEY 'secret1' || 'secret2'"}) {
    SCOPED_TRACE(sql);
    const std::string message = MessageOf([&] {
      Run(c, sql,
          sql.find('?') != std::string::npos
              ? std::vector<Variant>{Variant(Path("k1.db")), Variant("secret")}
              : std::vector<Variant>{});
    });
    EXPECT_EQ(message.find(SAttachKeyNeedsEncryption), 0u) << message;
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(Path("k1.db")));
  }
  int n = 0;
  for (const char* key : {"", " KEY NULL", " KEY ''"}) {
    const std::string file = Path("p" + std::to_string(n++) + ".db");
    Run(c, "ATTACH '" + file + "' AS p" + key);
    Run(c, "CREATE TABLE p.t(x); INSERT INTO p.t VALUES ('marker-client')");
    Run(c, "DETACH p");
    EXPECT_NE(ReadFileText(file).find("marker-client"), std::string::npos);
  }
}

}  // namespace
