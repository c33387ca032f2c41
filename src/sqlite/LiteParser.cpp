/*
 * Fits the shared SQL parser to SQLite's words and quotes. Each constructor hands its input to the
 * base and then runs InitParser, which points the parser at the two word lists; the quote test and
 * SkipToChar settle where a quoted name starts and ends.
 */
#include "sqlite/LiteParser.h"

#include <memory>
#include <utility>

NY_PARSER_CLASS_IMPL(TLiteParser, TSQLParser)

const TLexemList* LiteKeywordLexems() {
  static const std::unique_ptr<TLexemList> list = [] {
    auto l = std::make_unique<TLexemList>();
    // Works on a copy, so the words added below leave the shared SQL list unchanged.
    l->Assign(*SQLKeywordLexems());
    const std::pair<const char*, Int32> words[] = {
        {"ALTER", lxALTER}, {"CREATE", lxCREATE},   {"PRAGMA", lxPRAGMA}, {"TRIGGER", lxTRIGGER},
        {"DROP", lxDROP},   {"DEFAULT", lxDEFAULT}, {"INDEX", lxINDEX},   {"FOREIGN", lxFOREIGN},
        {"TABLE", lxTABLE}, {"FIELD", lxFIELD},     {"ADD", lxADD},       {"UNIQUE", lxUNIQUE},
        {"ORDER", lxORDER}, {"DATE", lxDATE},       {"TYPE", lxTYPE},     {"CHECK", lxCHECK},
        {"USER", lxUSER}};
    for (const auto& [text, code] : words) l->Add(text, code);
    l->Sort();
    return l;
  }();
  return list.get();
}

const TClauseList* LiteClauseLexems() {
  static const std::unique_ptr<TClauseList> list = [] {
    auto l = std::make_unique<TClauseList>();
    const TClauseList& shared = *SQLClauseLexems();
    for (int i = 0; i < shared.Count(); ++i) l->Add(shared.GetItem(i));
    l->Add(lxLIMIT);
    return l;
  }();
  return list.get();
}

// While the base constructor runs, a virtual call can't reach this class's InitParser, so each
// constructor here calls it to install SQLite's lists.
TLiteParser::TLiteParser(AnsiString Text) : TSQLParser(std::move(Text)) {
  InitParser();
}

TLiteParser::TLiteParser(TStream* Stream, Int64 Size, const Encoding* TextEncoding)
    : TSQLParser(Stream, Size, TextEncoding) {
  InitParser();
}

TLiteParser::TLiteParser(TStream* Stream, const Encoding* TextEncoding)
    : TSQLParser(Stream, TextEncoding) {
  InitParser();
}

void TLiteParser::InitParser() {
  // The base set-up goes first so that it can't replace the lists assigned next.
  TSQLParser::InitParser();
  KeywordLexems = LiteKeywordLexems();
  ClauseLexems = LiteClauseLexems();
}

bool TLiteParser::IsIdentQuote(AnsiChar Ch) const {
  return Ch == '"' || Ch == '[' || Ch == '`';
}

void TLiteParser::SkipToChar(AnsiChar Ch) {
  TSQLParser::SkipToChar(Ch == '[' ? ']' : Ch);
}
