#pragma once
// The SQLite lexer: the SQL lexer with SQLite's identifier quotes (double quotes, square
// brackets and backquotes; a bracket runs to the next "]") and SQLite's words (ALTER, CREATE,
// PRAGMA, DROP and others, coded from 1000) added to the shared keyword list, LIMIT added to the
// clause list. Both lists are process-wide, built on first use and only read afterwards.

#include "core/NyParser.h"
#include "rtl/System.h"

// The codes of SQLite's own words. DEFAULT and INDEX share one code; no word has 1006, and
// ORDER keeps the shared code.
inline constexpr Int32 lxALTER = 1000;
inline constexpr Int32 lxCREATE = 1001;
inline constexpr Int32 lxPRAGMA = 1002;
inline constexpr Int32 lxTRIGGER = 1003;
inline constexpr Int32 lxDROP = 1004;
inline constexpr Int32 lxDEFAULT = 1005;
inline constexpr Int32 lxINDEX = 1005;
inline constexpr Int32 lxFOREIGN = 1007;
inline constexpr Int32 lxTABLE = 1008;
inline constexpr Int32 lxFIELD = 1009;
inline constexpr Int32 lxADD = 1010;
inline constexpr Int32 lxUNIQUE = 1011;
inline constexpr Int32 lxDATE = 1012;
inline constexpr Int32 lxTYPE = 1013;
inline constexpr Int32 lxCHECK = 1014;
inline constexpr Int32 lxUSER = 1015;

// The shared SQL keywords followed by SQLite's words, sorted.
const TLexemList* LiteKeywordLexems();
// The shared SQL clauses in their order, then LIMIT.
const TClauseList* LiteClauseLexems();

class TLiteParser : public TSQLParser {
  NY_CLASS_META(TLiteParser, TSQLParser, TSQLParserClass)
 public:
  explicit TLiteParser(AnsiString Text);
  TLiteParser(TStream* Stream, Int64 Size, const Encoding* TextEncoding);
  TLiteParser(TStream* Stream, const Encoding* TextEncoding);

  // The SQL set-up, then SQLite's keyword and clause lists.
  void InitParser() override;
  bool IsIdentQuote(AnsiChar Ch) const override;

 protected:
  // A bracketed name ends at "]"; every other quote at its own next occurrence.
  void SkipToChar(AnsiChar Ch) override;
};
