#include "sqlite/LiteClasses_Attach.h"

#include <vector>

#include "crypto/NyCryptoUtils.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteParser.h"

namespace {

struct TToken {
  Int32 Code;
  AnsiString Text;
  size_t Start;  // where the reading of it began (after the lexeme before it)
  size_t End;
};

bool IsWord(const TToken& t, std::string_view word) {
  return t.Code != lcString && SameText(t.Text, word);
}

// A name or number (keywords included), as a marker's name may be.
bool IsNameLike(Int32 code) {
  return code == lcIdent || code == lcNumber || code >= lxBaseAND;
}

// Whether Second follows First with nothing between them.
bool Adjacent(std::string_view text, const TToken& first, const TToken& second) {
  return SameText(text.substr(first.End, second.Text.size()), second.Text);
}

// A quoted text with its quotes; false when it is not terminated.
bool Unquote(std::string_view quoted, AnsiString& into) {
  if (quoted.size() < 2 || quoted.back() != quoted.front()) return false;
  const char quote = quoted.front();
  into.clear();
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    into += quoted[i];
    if (quoted[i] == quote) {
      // A quote inside stands doubled.
      if (quoted[i + 1] != quote || i + 2 >= quoted.size()) return false;
      ++i;
    }
  }
  return true;
}

// The key expression: what kind of key it gives.
void Classify(std::string_view text, std::vector<TToken>& e, TAttachStatement& into) {
  // A quote doubled inside a text ends one string lexeme and begins the next: adjacent strings
  // are one literal.
  for (size_t i = 1; i < e.size();) {
    if (e[i - 1].Code == lcString && e[i].Code == lcString && Adjacent(text, e[i - 1], e[i])) {
      e[i - 1].Text += e[i].Text;
      e[i - 1].End = e[i].End;
      WipeBuffer(e[i].Text.data(), e[i].Text.size());
      e.erase(e.begin() + std::ptrdiff_t(i));
    } else {
      ++i;
    }
  }
  into.Kind = akRefused;
  into.Refusal = SAttachKeyKind;
  if (e.empty()) return;
  into.ExprStart = e.front().Start;
  into.ExprEnd = e.back().End;
  const TToken& first = e.front();
  if (e.size() == 1 && first.Code == lcString) {
    if (!Unquote(first.Text, into.Literal)) return;
    into.Kind = akLiteral;
  } else if (e.size() == 2 && first.Code == lcIdent && SameText(first.Text, "X") &&
             e[1].Code == lcString && Adjacent(text, first, e[1])) {
    // A BLOB literal: an even number of hex digits.
    AnsiString digits;
    if (!Unquote(e[1].Text, digits)) return;
    into.Refusal = SInvalidKeyValue;
    if (digits.size() % 2 != 0) return;
    AnsiString bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
      const int high = HexDigitValue(digits[i]), low = HexDigitValue(digits[i + 1]);
      if (high < 0 || low < 0) {
        WipeBuffer(bytes.data(), bytes.size());
        return;
      }
      bytes += char(high << 4 | low);
    }
    into.Literal = std::move(bytes);
    into.Kind = akLiteral;
  } else if (e.size() == 1 && IsWord(first, "NULL")) {
    // The engine's own meaning of no KEY.
    into.Kind = akNone;
  } else if (first.Code == lcNumber ||
             (e.size() >= 2 && (first.Text == "-" || first.Text == "+") && e[1].Code == lcNumber)) {
    into.Refusal = SInvalidKeyValue;
    return;
  } else if ((e.size() == 1 && first.Code == lxQuestion) ||
             (e.size() == 2 && (first.Code == lxQuestion || first.Code == lxColon) &&
              IsNameLike(e[1].Code) && Adjacent(text, first, e[1]))) {
    into.Kind = akParameter;
  } else {
    return;
  }
  into.Refusal.clear();
}

}  // namespace

void TAttachStatement::Clear() {
  if (!Literal.empty()) WipeBuffer(Literal.data(), Literal.size());
  Literal.clear();
  Refusal.clear();
  IsAttach = false;
  ClauseStart = ClauseEnd = ExprStart = ExprEnd = 0;
  Kind = akNone;
}

bool ReadAttachStatement(std::string_view Text, TAttachStatement& Into) {
  Into.Clear();
  TLiteParser parser{AnsiString(Text)};
  parser.SkipComments = true;
  parser.KeepQuotes = true;
  AnsiString lexeme;
  std::vector<TToken> expr;
  try {
    const Int32 code = parser.GetNext(lexeme);
    if (code != lcIdent || !SameText(lexeme, "ATTACH")) return false;
    Into.IsAttach = true;
    enum { BeforeAs, SchemaName, KeyExpr } state = BeforeAs;
    Int32 depth = 0;
    size_t schemaTokens = 0;
    for (;;) {
      const Int32 c = parser.GetNext(lexeme);
      if (c == lcEnd || (c == lxSemicolon && depth == 0)) break;
      TToken t{c, lexeme, size_t(parser.LexemPos()), size_t(parser.CurrPos())};
      if (c == lxLeftParen) ++depth;
      if (c == lxRightParen) --depth;
      if (state == BeforeAs) {
        if (depth == 0 && c == lxAS) state = SchemaName;
      } else if (state == SchemaName) {
        if (depth == 0 && schemaTokens > 0 && IsWord(t, "KEY")) {
          state = KeyExpr;
          Into.ClauseStart = t.Start;
          Into.ClauseEnd = t.End;
        } else {
          ++schemaTokens;
        }
      } else {
        Into.ClauseEnd = t.End;
        expr.push_back(std::move(t));
      }
    }
    if (state == KeyExpr) Classify(Text, expr, Into);
  } catch (const Exception& e) {
    // A text the lexer cannot read may hide a KEY: it is not handed on without one.
    Into.Kind = akRefused;
    Into.Refusal = e.Message;
  }
  for (TToken& t : expr)
    if (!t.Text.empty()) WipeBuffer(t.Text.data(), t.Text.size());
  if (!lexeme.empty()) WipeBuffer(lexeme.data(), lexeme.size());
  return true;
}
