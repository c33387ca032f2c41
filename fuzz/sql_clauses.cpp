// The clause routines over a statement: reading its FROM, WHERE and ORDER BY clauses and the
// WHERE position, and rewriting it with a marker condition or ordering. A rewritten statement
// must carry the marker where the lexer sees it (not swallowed by a comment), adding a condition
// must keep every character of the statement, and positions must lie within the statement.
//
// Input: an options byte (bit 0: comments omitted; bit 1: the SQLite provider's lexer, with LIMIT
// as a clause),
// then the statement.

#include <memory>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "core/NyParser.h"
#include "sqlite/LiteParser.h"

namespace {

constexpr std::string_view Marker = "NyFzMark";

// How often the lexer reads the marker as an identifier, comments skipped.
int MarkerCount(const TSQLParserClass* cls, std::string_view sql) {
  const std::unique_ptr<TParser> lexer = cls->Create(AnsiString(sql));
  TParser& p = *lexer;
  p.OmitComment = true;
  int n = 0;
  for (Int32 code; (code = p.GetNextCode()) != lcEnd;)
    if (code == lcIdent && p.CurrText == Marker) ++n;
  return n;
}

// The statement ends inside a quoted string, a quoted or bracketed identifier or a block comment:
// whatever is appended belongs to it, which no rewriting can help.
bool EndsOpen(const TSQLParserClass* cls, std::string_view sql) {
  const std::unique_ptr<TParser> lexer = cls->Create(AnsiString(sql));
  TParser& p = *lexer;
  p.QuotedString = true;
  p.OmitComment = false;
  Int32 code = lcEnd, last = lcEnd;
  std::string_view text;
  while ((code = p.GetNextCode()) != lcEnd) {
    last = code;
    text = p.CurrText;
  }
  if (last == lcComment) return text.starts_with("/*") && !text.ends_with("*/");
  if (last == lcString) return text.size() < 2 || text.back() != text.front();
  if (last == lcIdent && !text.empty() &&
      (text.front() == '"' || text.front() == '`' || text.front() == '[')) {
    const char close = text.front() == '[' ? ']' : text.front();
    return text.size() < 2 || text.back() != close;
  }
  return false;
}

bool IsSubsequence(std::string_view part, std::string_view whole) {
  size_t i = 0;
  for (char c : whole)
    if (i < part.size() && part[i] == c) ++i;
  return i == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const Byte options = in.Byte();
  const bool omitComment = fuzz::Input::Bit(options, 0);
  const TSQLParserClass* cls =
      fuzz::Input::Bit(options, 1) ? TLiteParser::StaticClass() : TSQLParser::StaticClass();
  const std::string_view sql = in.TakeRest();
  const std::string condition = std::string(Marker) + " = 1";

  // Reading: the results are pieces of the statement.
  fuzz::Guarded([&] {
    AnsiString clause;
    GetFromClause(clause, sql, cls, omitComment, "&");
    FUZZ_CHECK(sql.find(clause) != std::string_view::npos, "FROM clause not from the statement");
    GetWhereClause(clause, sql, cls, omitComment, "&");
    FUZZ_CHECK(sql.find(clause) != std::string_view::npos, "WHERE clause not from the statement");
    GetOrderBy(clause, sql, cls);
    AnsiString text = condition;
    Int64 start = 0, end = 0;
    GetWherePosition(sql, text, cls, omitComment, "&", start, end);
    const Int64 length = static_cast<Int64>(sql.size());
    if (start != -1 || end != -1) {
      FUZZ_CHECK(start >= 1 && start <= length + 1, "WHERE start outside the statement");
      FUZZ_CHECK(end >= 0 && end <= length, "WHERE end outside the statement");
    }
  });

  // Rewriting: parse errors pass, and statements that end inside a quote prove nothing.
  bool open = false;
  int before = 0;
  if (!fuzz::Guarded([&] {
        open = EndsOpen(cls, sql);
        before = MarkerCount(cls, sql);
      }))
    return 0;
  // An addition raises the marker count; a replacement may drop an old marker but has one.
  const auto check = [&](const char* what, const AnsiString& result, bool adds) {
    if (result == sql || open) return;
    const int after = MarkerCount(cls, result);
    if (adds ? after <= before : after < 1)
      fuzz::Fail(what, "'" + std::string(sql) + "' gave '" + result + "'");
  };
  fuzz::Guarded([&] {
    AnsiString result;
    AddWhere(result, sql, condition, cls, omitComment, "&");
    check("AddWhere lost the condition", result, true);
    if (!IsSubsequence(sql, result)) fuzz::Fail("AddWhere dropped characters", result);
    SetWhere(result, sql, condition, cls, omitComment, "&");
    check("SetWhere lost the condition", result, false);
    SetWhereAt(result, sql, condition, cls, omitComment);
    check("SetWhereAt lost the condition", result, false);
    SetWhereAt(result, sql, "", cls, omitComment);
    SetOrderBy(result, sql, Marker, cls);
    check("SetOrderBy lost the ordering", result, false);
    SetOrderBy(result, sql, "", cls);
  });
  return 0;
}
