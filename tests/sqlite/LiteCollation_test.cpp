// Collations on real database files: UniNoCase's order, an index built with it under one LANG
// and checked under another, the manager's replacement rules, the option that removes it while
// connected, a removal the engine refuses while a statement runs, the text each descriptor kind
// receives, and routines that raise.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "LiteTestDb.h"
#include "TestUtil.h"
#include "core/NyFunctions_Locale.h"
#include "rtl/Locale.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteCollation.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteError.h"

namespace {

using litetest::MakeCommand;
using litetest::OpenConnection;
using litetest::Rows;
using litetest::Scalar;

bool HasLocale(const char* name) {
  locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
  if (l) freelocale(l);
  return l != nullptr;
}

TEST(UniNoCaseCompare, OrderOfUpperCasedCodeUnits) {
  const struct {
    std::u16string A, B;
    Int32 Expected;
  } cases[] = {
      {u"abc", u"ABC", 0},
      {u"a", u"B", -1},
      {u"B", u"a", 1},
      {u"ab", u"abc", -1},
      {u"", u"", 0},
      {u"", u"a", -1},
      {u"\u00E9t\u00E9", u"\u00C9T\u00C9", 0},  // e acute
      {u"\u03C3\u03C2", u"\u03A3\u03A3", 0},    // both Greek sigmas
      {u"\u0436", u"\u0416", 0},                // Cyrillic zhe
      {u"i", u"\u0131", 0},                     // dotless i: both I, in every locale
      {u"\U00010428", u"\U00010400", 0},        // a letter beyond the BMP
      {u"\U00010428", u"\uFFFF", -1},           // compared by code units: D801 < FFFF
      {u"a\xD800", u"A\xD800", 0},              // an unpaired surrogate stays
      {u"a\xD800", u"a\xDC00", -1},
      {std::u16string(u"a\0b", 3), u"A", 1},  // a NUL is a character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UniNoCaseCompare(c.A, c.B), c.Expected) << WideToUtf8Str(c.A);
    EXPECT_EQ(UniNoCaseCompare(c.B, c.A), -c.Expected) << WideToUtf8Str(c.A);
  }
  // The mapping is C.UTF-8's, code point by code point.
  if (HasLocale("C.UTF-8")) {
    const TLocale fixed("C.UTF-8");
    for (char16_t c = 0x20; c < 0x2000; ++c) {
      const std::u16string one(1, c);
      ASSERT_EQ(UniNoCaseCompare(one, fixed.UpperCase(one)), 0) << Int32(c);
    }
  }
}

class LiteCollationTest : public ::testing::Test {
 protected:
  void SetUp() override { connection = OpenConnection(folder.Path("c.db")); }
  TSQLiteCollationManager* Manager() { return connection->GetCollationManager(); }
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> values;
    for (const auto& row : Rows(*connection, sql)) values.push_back(row[0]);
    return values;
  }

  TTempFolder folder;
  std::unique_ptr<TSQLiteConnection> connection;
};

TEST_F(LiteCollationTest, UniNoCaseInSQL) {
  MakeCommand(*connection,
              "CREATE TABLE t(x); INSERT INTO t VALUES ('b'), ('B'), ('a'), ('abc'), "
              "('ab'), ('\xC3\x89'), ('e')")
      ->Execute();
  EXPECT_EQ(Column("SELECT x FROM t ORDER BY x COLLATE UniNoCase, x"),
            (std::vector<std::string>{"a", "ab", "abc", "B", "b", "e", "\xC3\x89"}));
  EXPECT_EQ(Column("SELECT x FROM t ORDER BY x"),
            (std::vector<std::string>{"B", "a", "ab", "abc", "b", "e", "\xC3\x89"}));
  EXPECT_EQ(Scalar(*connection, "SELECT 'abc' = 'ABC' COLLATE UniNoCase"), "1");
  EXPECT_EQ(Scalar(*connection, "SELECT '\xC3\xA9' = '\xC3\x89' COLLATE UniNoCase"), "1");
  EXPECT_EQ(Scalar(*connection, "SELECT count(DISTINCT x COLLATE UniNoCase) FROM t"), "6");
}

TEST_F(LiteCollationTest, TheOptionRemovesAndRestoresUniNoCase) {
  connection->SetProp(prUseUniNoCase, false);
  EXPECT_EQ(Manager()->FindCollation("UniNoCase"), nullptr);
  EXPECT_EQ(MessageOf<ESQLiteError>(
                [&] { MakeCommand(*connection, "SELECT 'a' = 'A' COLLATE UniNoCase")->Execute(); }),
            "no such collation sequence: UniNoCase");
  connection->SetProp(prUseUniNoCase, true);
  EXPECT_EQ(Scalar(*connection, "SELECT 'a' = 'A' COLLATE UniNoCase"), "1");

  // Off at connect: not registered.
  connection->Disconnect();
  connection->UseUniNoCase = false;
  connection->Connect({});
  EXPECT_THROW(MakeCommand(*connection, "SELECT 'a' = 'A' COLLATE UniNoCase")->Execute(),
               ESQLiteError);
}

Int32 Reversed(std::string_view a, std::string_view b) {
  return b.compare(a);
}
Int32 Forward(std::string_view a, std::string_view b) {
  return a.compare(b);
}

TEST_F(LiteCollationTest, ReplacementByExactName) {
  const Int32 defaults = Manager()->Count();
  Manager()->RegisterCollation("REV", &Forward);
  Manager()->RegisterAnsiCollation("REV", &Reversed);
  EXPECT_EQ(Manager()->Count(), defaults + 1);
  EXPECT_STREQ(Manager()->FindCollation("REV")->ClassName(), "TLiteAnsiCollationDesc");
  EXPECT_EQ(Column("SELECT column1 FROM (VALUES ('a'), ('c'), ('b')) ORDER BY column1 COLLATE REV"),
            (std::vector<std::string>{"c", "b", "a"}));
  // Another case is another entry of the list.
  Manager()->RegisterCollation("rev", &Forward);
  EXPECT_EQ(Manager()->Count(), defaults + 2);
  Manager()->UnRegisterCollation("nosuch");
  EXPECT_EQ(Manager()->Count(), defaults + 2);
  Manager()->UnRegisterAllCollations();
  EXPECT_EQ(Manager()->Count(), 0);
  EXPECT_THROW(MakeCommand(*connection, "SELECT 'a' = 'A' COLLATE rev")->Execute(), ESQLiteError);
}

// While a statement runs, the engine keeps comparing with the descriptor it has.
TEST_F(LiteCollationTest, ARunningStatementKeepsItsCollation) {
  MakeCommand(*connection, "CREATE TABLE t(x); INSERT INTO t VALUES ('b'), ('A'), ('c')")
      ->Execute();
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(connection->Handle(),
                               "SELECT x FROM t WHERE x > 'a' COLLATE UniNoCase ORDER BY rowid", -1,
                               &stmt, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  try {
    connection->SetProp(prUseUniNoCase, false);
    ADD_FAILURE() << "the removal was not refused";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode, SQLITE_BUSY);
  }
  EXPECT_NE(Manager()->FindCollation("UniNoCase"), nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))), "c");
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
  sqlite3_finalize(stmt);
}

TEST_F(LiteCollationTest, EachKindReceivesItsText) {
  std::vector<std::string> narrow;
  std::vector<std::u16string> wide;
  auto record = [&] {
    narrow.clear();
    wide.clear();
    Manager()->RegisterCollation("N",
                                 TLiteCollationMethod([&](std::string_view a, std::string_view b) {
                                   narrow.emplace_back(a);
                                   narrow.emplace_back(b);
                                   return a.compare(b);
                                 }));
    Manager()->RegisterWideCollation(
        "W", TLiteWideCollationMethod([&](std::u16string_view a, std::u16string_view b) {
          wide.emplace_back(a);
          wide.emplace_back(b);
          return a.compare(b);
        }));
    Scalar(*connection, "SELECT '\xC3\xA9' = 'x' COLLATE N, '\xC3\xA9' = 'x' COLLATE W");
  };
  record();  // registered for UTF-16: the engine converts, the descriptors convert back
  EXPECT_EQ(narrow, (std::vector<std::string>{"\xC3\xA9", "x"}));
  EXPECT_EQ(wide, (std::vector<std::u16string>{u"\u00E9", u"x"}));

  connection->SetProp(prRawAnsiText, true);  // disconnects
  connection->Connect({});
  record();  // registered for UTF-8: the bytes as they are, widened for the wide kind
  EXPECT_EQ(narrow, (std::vector<std::string>{"\xC3\xA9", "x"}));
  EXPECT_EQ(wide, (std::vector<std::u16string>{u"\u00E9", u"x"}));
  EXPECT_EQ(Scalar(*connection, "SELECT 'abc' = 'ABC' COLLATE UniNoCase"), "1");
}

TEST_F(LiteCollationTest, ARaisingRoutineFallsBackToTheByteOrder) {
  Manager()->RegisterCollation(
      "BAD", TLiteCollationMethod([](std::string_view, std::string_view) -> Int32 {
        throw std::runtime_error("no order");
      }));
  EXPECT_EQ(Column("SELECT column1 FROM (VALUES ('b'), ('B'), ('a')) ORDER BY column1 COLLATE BAD"),
            (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_EQ(Scalar(*connection, "SELECT 1"), "1");
}

// ----- An index under another locale

// Texts whose upper cases differ between locales that map case differently (Turkish i).
const char* const LocaleTexts[] = {"i",        "I",        "\xC4\xB0",
                                   "\xC4\xB1", "istanbul", "ISTANBUL",
                                   "\xC3\xA9", "\xC3\x89", "stra\xC3\x9F\x65",
                                   "STRASSE",  "\xCE\xA3", "\xCF\x83",
                                   "\xCF\x82", "z",        "Z",
                                   "\xC3\xA4"};

int BuildIndex(const std::string& file) {
  auto connection = OpenConnection(file);
  MakeCommand(*connection, "CREATE TABLE t(x TEXT); CREATE INDEX tx ON t(x COLLATE UniNoCase)")
      ->Execute();
  MakeCommand(*connection, "BEGIN")->Execute();
  for (int round = 0; round < 20; ++round)
    for (const char* text : LocaleTexts)
      MakeCommand(*connection,
                  std::string("INSERT INTO t VALUES ('") + text + std::to_string(round % 3) + "')")
          ->Execute();
  MakeCommand(*connection, "COMMIT")->Execute();
  return 0;
}

// 0 when the index is in order under this process's locale and finds what a scan finds.
int CheckIndex(const std::string& file) {
  auto connection = OpenConnection(file);
  if (Scalar(*connection, "PRAGMA integrity_check") != "ok") return 1;
  if (Scalar(*connection, "SELECT 'i' = 'I' COLLATE UniNoCase") != "1") return 2;
  for (const char* text : LocaleTexts) {
    const std::string value = std::string("'") + text + "1'";
    const std::string byIndex =
        Scalar(*connection,
               "SELECT count(*) FROM t INDEXED BY tx WHERE x = " + value + " COLLATE UniNoCase");
    const std::string byScan =
        Scalar(*connection,
               "SELECT count(*) FROM t NOT INDEXED WHERE x = " + value + " COLLATE UniNoCase");
    if (byIndex != byScan || byIndex == "0") return 3;
  }
  return 0;
}

// Each step runs in a fresh process, so whatever reads LANG on first use reads the new one.
// The children end with _Exit: the leak check at exit would count what the C library keeps of
// the locale it was given.
// Turkish upper-cases i to a dotted capital, unlike the other locales; when it is not
// installed, it is compiled into the test's folder for the child processes.
TEST(UniNoCaseDeathTest, AnIndexStaysValidUnderAnotherLang) {
  testing::GTEST_FLAG(death_test_style) = "threadsafe";
  constexpr const char* FolderVariable = "NY_TEST_UNINOCASE_FOLDER";
  // The child processes run this body again: they find the parent's folder in the environment.
  std::optional<TTempFolder> folder;
  std::string dir;
  if (const char* shared = std::getenv(FolderVariable)) {
    dir = shared;
  } else {
    folder.emplace();
    dir = folder->Path("");
    setenv(FolderVariable, dir.c_str(), 1);
  }
  const std::string path = dir + "/u.db";
  const char* savedLocPath = std::getenv("LOCPATH");
  const std::optional<std::string> locPath =
      savedLocPath ? std::optional<std::string>(savedLocPath) : std::nullopt;
  if (folder && !HasLocale("tr_TR.UTF-8") &&
      std::system(
          ("localedef -i tr_TR -f UTF-8 " + dir + "/tr_TR.UTF-8 >/dev/null 2>&1").c_str()) == 0)
    setenv("LOCPATH", dir.c_str(), 1);
  const bool turkish = HasLocale("tr_TR.UTF-8");
  const char* saved = std::getenv("LANG");
  const std::optional<std::string> savedLang =
      saved ? std::optional<std::string>(saved) : std::nullopt;

  const char* building = turkish ? "tr_TR.UTF-8" : "C.UTF-8";
  setenv("LANG", building, 1);
  EXPECT_EXIT(std::_Exit(BuildIndex(path)), testing::ExitedWithCode(0), "") << building;
  for (const char* checking : {"C", "POSIX", turkish ? "tr_TR.UTF-8" : "de_DE.UTF-8"}) {
    setenv("LANG", checking, 1);
    EXPECT_EXIT(std::_Exit(CheckIndex(path)), testing::ExitedWithCode(0), "") << checking;
  }

  if (savedLang)
    setenv("LANG", savedLang->c_str(), 1);
  else
    unsetenv("LANG");
  if (locPath)
    setenv("LOCPATH", locPath->c_str(), 1);
  else
    unsetenv("LOCPATH");
  if (folder) unsetenv(FolderVariable);
  EXPECT_EQ(CheckIndex(path), 0);
  if (!turkish) GTEST_SKIP() << "no Turkish locale: the mappings of the locales here agree";
}

}  // namespace
