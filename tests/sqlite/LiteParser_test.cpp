// The SQLite lexer: its identifier quotes, its extra keywords and its clause list.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "rtl/Streams.h"
#include "sqlite/LiteParser.h"

namespace {

using TLexemes = std::vector<std::pair<Int32, std::string>>;

// Drains the parser from where it stands. The code and the text are copied after each GetNextCode
// call, because CurrCode and CurrText describe the current lexeme. The end code stops the loop and
// is not stored.
TLexemes Lex(TParser& parser) {
  TLexemes result;
  while (parser.GetNextCode() != lcEnd) result.emplace_back(parser.CurrCode, parser.CurrText);
  return result;
}

TLexemes Lex(const std::string& sql) {
  TLiteParser parser(sql);
  return Lex(parser);
}

}  // namespace

TEST(LiteParser, QuotedIdentifiersAreOneLexeme) {
  struct TCase {
    const char* SQL;
    TLexemes Expected;
  };
  // A name ends at the closer that matches its opener, so a double quote inside brackets, or a
  // bracket inside backquotes, is part of the name. "[a.b].c" gives three lexemes: the point
  // inside the brackets belongs to the name and the one after them stands alone. Identifiers keep
  // their quotes in the text, while a string literal loses them.
  const TCase cases[] = {
      {"[order]", {{lcIdent, "[order]"}}},
      {"[a\"b]", {{lcIdent, "[a\"b]"}}},
      {"[a\"b] x", {{lcIdent, "[a\"b]"}, {lcIdent, "x"}}},
      {"[a.b].c", {{lcIdent, "[a.b]"}, {lxPoint, "."}, {lcIdent, "c"}}},
      {"`my col`", {{lcIdent, "`my col`"}}},
      {"`a]b`", {{lcIdent, "`a]b`"}}},
      {"\"x]y\"", {{lcIdent, "\"x]y\""}}},
      {"[x'y]", {{lcIdent, "[x'y]"}}},
      {"'[not a name]'", {{lcString, "[not a name]"}}},
      // An unclosed bracket runs to the end.
      {"[open", {{lcIdent, "[open"}}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Lex(c.SQL), c.Expected) << c.SQL;
}

TEST(LiteParser, SQLiteWordsAreKeywords) {
  const std::pair<const char*, Int32> words[] = {{"ALTER", 1000},
                                                 {"CREATE", 1001},
                                                 {"PRAGMA", 1002},
                                                 {"TRIGGER", 1003},
                                                 {"DROP", 1004},
                                                 {"DEFAULT", 1005},
                                                 {"INDEX", 1005},
                                                 {"FOREIGN", 1007},
                                                 {"TABLE", 1008},
                                                 {"FIELD", 1009},
                                                 {"ADD", 1010},
                                                 {"UNIQUE", 1011},
                                                 {"ORDER", 136},
                                                 {"DATE", 1012},
                                                 {"TYPE", 1013},
                                                 {"CHECK", 1014},
                                                 {"USER", 1015},
                                                 // The shared words stay as they were.
                                                 {"SELECT", lxSELECT},
                                                 {"LIMIT", lxLIMIT},
                                                 {"FROM", lxFROM},
                                                 {"WHERE", lxWHERE}};
  for (const auto& [word, code] : words) {
    std::string lower(word);
    // This shift holds for the letters A to Z alone: an underscore (95) would become 127. A word
    // with any other character needs a different conversion here.
    for (char& ch : lower) ch = static_cast<char>(ch - 'A' + 'a');
    // The source is lower case but the expected text is the upper-case word: a keyword's CurrText
    // has the spelling of the list, not that of the source.
    EXPECT_EQ(Lex(lower), (TLexemes{{code, word}})) << word;
  }
  // 17 is the number of rows above the shared words, ALTER to USER. A keyword added to the list
  // needs a row there and a new number here.
  EXPECT_EQ(LiteKeywordLexems()->GetCount(), SQLKeywordLexems()->GetCount() + 17);
  // The shared SQL lexer does not know them.
  TSQLParser shared("PRAGMA");
  EXPECT_EQ(shared.GetNextCode(), lcIdent);
  // A quoted keyword is a name.
  EXPECT_EQ(Lex("[table]"), (TLexemes{{lcIdent, "[table]"}}));
}

TEST(LiteParser, AStatement) {
  // Blanks and line breaks give no lexeme, but a comment does, and its text stops before the line
  // break.
  const TLexemes expected = {
      {lxPRAGMA, "PRAGMA"}, {lcIdent, "table_info"}, {lxLeftParen, "("},     {lcIdent, "[my tab]"},
      {lxRightParen, ")"},  {lxSemicolon, ";"},      {lcComment, "-- note"}, {lxCREATE, "CREATE"},
      {lxUNIQUE, "UNIQUE"}, {lxINDEX, "INDEX"},      {lcIdent, "`i`"},       {lxON, "ON"},
      {lcIdent, "t"},       {lxLeftParen, "("},      {lcIdent, "\"a b\""},   {lxRightParen, ")"}};
  EXPECT_EQ(Lex("PRAGMA table_info([my tab]);\n-- note\nCREATE UNIQUE INDEX `i` ON t(\"a b\")"),
            expected);
}

TEST(LiteParser, StreamsReadTheSameLexemes) {
  // The text holds a doubled closing bracket and a line break inside a name, where a reader that
  // works in pieces could differ from one that has the whole string.
  const std::string sql = "SELECT [a]]b] FROM [t\nwo] ORDER BY `x`";
  TMemoryStream stream;
  stream.Write(sql.data(), static_cast<Int64>(sql.size()));
  // Writing leaves the position at the end of the stream, so it goes back to the first byte before
  // the parser reads.
  stream.SetPosition(0);
  TLiteParser parser(&stream, -1, nullptr);
  // Text mode and stream mode agree.
  EXPECT_EQ(Lex(parser), Lex(sql));
}

TEST(LiteParser, LimitIsTheLastClause) {
  const TClauseList* clauses = LiteClauseLexems();
  const TClauseList* shared = SQLClauseLexems();
  // The shared clauses must keep their places and LIMIT must follow them, since clauses are
  // compared by their order.
  ASSERT_EQ(clauses->Count(), shared->Count() + 1);
  for (int i = 0; i < shared->Count(); ++i) EXPECT_EQ(clauses->GetItem(i), shared->GetItem(i));
  EXPECT_EQ(clauses->GetItem(clauses->Count() - 1), lxLIMIT);
  TLiteParser parser("");
  // A result of 1 says that the first clause comes after the second.
  EXPECT_EQ(parser.CompareClauses(lxLIMIT, lxORDER), 1);
  EXPECT_TRUE(parser.IsClauseLexem(lxLIMIT));
  EXPECT_EQ(TLiteParser::StaticClass()->ClassParent(), TSQLParser::StaticClass());
  // An object made through the class reference must lex as SQLite's parser does, with the
  // bracketed name as one identifier.
  auto created = TLiteParser::StaticClass()->Create(AnsiString("[x]"));
  EXPECT_EQ(created->GetNextCode(), lcIdent);
  EXPECT_EQ(created->CurrText, "[x]");
}
