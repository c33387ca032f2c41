#pragma once
// A provider lexer as the SQLite one extends the SQL lexer: its clause list ends with LIMIT, a
// clause after ORDER. The core and data-access tests read clauses with it without linking the
// SQLite provider.

#include <memory>
#include <utility>

#include "core/NyParser.h"

inline const TClauseList* LimitClauses() {
  static const std::unique_ptr<TClauseList> list = [] {
    auto l = std::make_unique<TClauseList>();
    const TClauseList* sql = SQLClauseLexems();
    for (int i = 0; i < sql->Count(); ++i) l->Add(sql->GetItem(i));
    l->Add(lxLIMIT);
    return l;
  }();
  return list.get();
}

class TLimitParser : public TSQLParser {
  NY_CLASS_META(TLimitParser, TSQLParser, TSQLParserClass)
 public:
  explicit TLimitParser(AnsiString Text) : TSQLParser(std::move(Text)) { InitParser(); }
  TLimitParser(TStream* Stream, Int64 Size, const Encoding* TextEncoding)
      : TSQLParser(Stream, Size, TextEncoding) {
    InitParser();
  }
  void InitParser() override {
    TSQLParser::InitParser();
    ClauseLexems = LimitClauses();
  }
};
inline NY_PARSER_CLASS_IMPL(TLimitParser, TSQLParser)
