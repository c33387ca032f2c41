// The expression lexer, the condition classes and the recursive-descent parser.

#include <memory>
#include <vector>

#include "core/NyFunctions.h"
#include "memdata/MemData_Data.h"
#include "memdata/MemData_Expr.h"
#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"

// Turns the text of a filter, aggregate, calculated or constraint expression into a tree of nodes.
// TBoolParser cuts the text into lexemes with two sorted tables, and TCondition::Parse walks them
// by recursive descent from OR down to single factors, with Code and StrLexem holding the one
// lexeme of lookahead that the levels share. Nodes owns the tree, while Root and the operand links
// are plain pointers into it. Derived conditions supply the error text, and a field constraint
// also changes how names are looked up. The TData methods at the end create, parse and clear a
// container's own filter.
NY_CLASS_IMPL(TExpressionNode, TObject)
NY_PARSER_CLASS_IMPL(TBoolParser, TParser)
NY_CLASS_IMPL(TCondition, TObject)
NY_CLASS_IMPL(TFilter, TCondition)
NY_CLASS_IMPL(TAggregateExpression, TCondition)
NY_CLASS_IMPL(TInternalCalcExpression, TCondition)
NY_CLASS_IMPL(TConstraint, TCondition)
NY_CLASS_IMPL(TFieldConstraint, TConstraint)

namespace {

// Sorted after filling, so the tables below may list their entries in any order. Two texts may
// share a code, as SUBSTR and SUBSTRING do.
std::unique_ptr<TLexemList> MakeList(std::initializer_list<std::pair<const char*, Int32>> items) {
  auto list = std::make_unique<TLexemList>();
  for (const auto& [text, code] : items) list->Add(text, code);
  list->Sort();
  return list;
}

// Doubled single quotes become one (the text between the quotes of a string lexeme).
AnsiString ReduceQuotes(std::string_view s) {
  // Example: the seven characters it''s ok come out as it's ok, because the first quote is copied
  // and the second is stepped over. Four quotes in a row give two, and a lone quote is copied as
  // it stands.
  AnsiString r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    r += s[i];
    if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') ++i;
  }
  return r;
}

// The range tests depend on the numeric order of the lxExpr constants. A constant inserted between
// YEAR and SECOND, or between DATE and SUBSTRING, would be taken for a function here.
bool IsFunctionCode(Int32 code) {
  return code == lxExprLOWER || code == lxExprUPPER ||
         (code >= lxExprYEAR && code <= lxExprSECOND) ||
         (code >= lxExprDATE && code <= lxExprSUBSTRING);
}

TExpressionType FunctionKind(Int32 code) {
  switch (code) {
    case lxExprLOWER:
      return ntLower;
    case lxExprUPPER:
      return ntUpper;
    case lxExprYEAR:
      return ntYear;
    case lxExprMONTH:
      return ntMonth;
    case lxExprDAY:
      return ntDay;
    case lxExprHOUR:
      return ntHour;
    case lxExprMINUTE:
      return ntMinute;
    case lxExprSECOND:
      return ntSecond;
    case lxExprDATE:
      return ntDate;
    case lxExprTIME:
      return ntTime;
    case lxExprTRIM:
      return ntTrim;
    case lxExprTRIMLEFT:
      return ntTrimLeft;
    case lxExprTRIMRIGHT:
      return ntTrimRight;
    // SUBSTRING has no case of its own and lands here, and so would a new function code that is
    // missing from the switch.
    default:
      return ntSubstring;
  }
}

}  // namespace

const TLexemList* BoolSymbolLexems() {
  // Built on the first call and kept for the life of the program. The language makes the
  // initialisation of a local static thread-safe, and callers get a borrowed pointer they must not
  // delete.
  static const std::unique_ptr<TLexemList> list = MakeList({
      {"=", lxExprEqual},
      {">", lxExprMore},
      {"<", lxExprLess},
      {">=", lxExprMoreEqual},
      {"<=", lxExprLessEqual},
      {"<>", lxExprNoEqual},
      {"(", lxExprLeftParen},
      {")", lxExprRightParen},
      {"-", lxExprMinus},
      {"+", lxExprPlus},
      {"*", lxExprMul},
      {"/", lxExprDiv},
      {"[", lxExprLeftBracket},
      {"]", lxExprRightBracket},
  });
  return list.get();
}

const TLexemList* BoolKeywordLexems() {
  static const std::unique_ptr<TLexemList> list = MakeList({
      {"AND", lxExprAND},
      {"FALSE", lxExprFALSE},
      {"IS", lxExprIS},
      {"LIKE", lxExprLIKE},
      {"NOT", lxExprNOT},
      {"NULL", lxExprNULL},
      {"OR", lxExprOR},
      {"TRUE", lxExprTRUE},
      {"IN", lxExprIN},
      {"LOWER", lxExprLOWER},
      {"UPPER", lxExprUPPER},
      {"BETWEEN", lxExprBETWEEN},
      {"YEAR", lxExprYEAR},
      {"MONTH", lxExprMONTH},
      {"DAY", lxExprDAY},
      {"HOUR", lxExprHOUR},
      {"MINUTE", lxExprMINUTE},
      {"SECOND", lxExprSECOND},
      {"GETDATE", lxExprGETDATE},
      {"DATE", lxExprDATE},
      {"TIME", lxExprTIME},
      {"TRIM", lxExprTRIM},
      {"TRIMLEFT", lxExprTRIMLEFT},
      {"TRIMRIGHT", lxExprTRIMRIGHT},
      {"SUBSTRING", lxExprSUBSTRING},
      {"SUBSTR", lxExprSUBSTRING},
  });
  return list.get();
}

// ---------------------------------------------------------------------------------------------
// TBoolParser

TBoolParser::TBoolParser(AnsiString Text) : TParser(std::move(Text)) {
  // While the TParser part is being constructed a virtual call cannot reach this class, so the
  // tables and flags are set here, once the base is complete.
  InitParser();
}

TBoolParser::TBoolParser(TStream* Stream, Int64 Size, const Encoding* TextEncoding)
    : TParser(Stream, Size, TextEncoding) {
  InitParser();
}

void TBoolParser::InitParser() {
  // The base set-up goes first, so that the tables and flags assigned below are what remains.
  TParser::InitParser();
  SymbolLexems = BoolSymbolLexems();
  KeywordLexems = BoolKeywordLexems();
  OmitComment = true;
  NoStringQuotes = false;
}

bool TBoolParser::IsStringQuote(AnsiChar Ch) const {
  // With NoStringQuotes set, an apostrophe is an ordinary character. Factor needs this for
  // bracketed field names such as [Driver's Name].
  return !NoStringQuotes && TParser::IsStringQuote(Ch);
}

void TBoolParser::SkipToChar(AnsiChar Ch) {
  // Stops on the first Ch that is not part of a doubled quote, or runs Position past Limit when
  // there is none. Searching a''b' for a quote passes a, the pair and b, and stops on the last
  // character. The pair has to be tested before Ch, or the search would end inside an escaped
  // quote.
  while (Position <= Limit) {
    const AnsiChar c = GetChar(Position);
    if (c == '\'' && Position < Limit && GetChar(Position + 1) == '\'') {
      Position += 2;
      continue;
    }
    if (c == Ch) return;
    if (c == '\r' || c == '\n') {
      // The loop relies on PassLineBreak to move Position past the break, since this branch does
      // not advance it.
      PassLineBreak(c);
      continue;
    }
    ++Position;
  }
}

// ---------------------------------------------------------------------------------------------
// Conditions

TCondition::TCondition(TData* Data, AnsiString Text) : Data(Data), Text(std::move(Text)) {}

TCondition::~TCondition() {
  // Named with its class because derived parts are already gone when a base destructor runs.
  TCondition::Clear();
}

void TCondition::RaiseError() {
  // The parsing code treats RaiseError as a call that does not return. The condition classes below
  // meet this by throwing an exception with their own message.
  AbstractError();
}

TFieldDesc* TCondition::FindField(std::string_view Name) {
  return Data ? Data->FindField(Name) : nullptr;
}

void TCondition::Clear() {
  // Root points into Nodes, so the two must be emptied together. Pointers to nodes held elsewhere
  // become invalid here.
  Root = nullptr;
  Nodes.clear();
}

void TCondition::Parse() {
  Clear();
  // A blank text is legal and leaves Root null, which callers read as no expression at all.
  if (Trim(Text).empty()) return;
  TBoolParser parser(Text);
  // The parser lives on this stack frame, so Parser is valid during this call and is reset on both
  // ways out.
  Parser = &parser;
  // Reset for each parse, because an exception skips the lines that give chain links back and
  // would leave Depth too high for the next text.
  Depth = 0;
  try {
    parser.ToBegin();
    NextLexem();
    Root = OrLevel();
    // The flag goes on the root alone, so that a caller can tell from one node whether calculated
    // values must be ready before evaluation. One calculated field anywhere in the tree is enough
    // to set it.
    for (const auto& n : Nodes) {
      if (n->NodeType == ntField && n->FieldDesc &&
          (n->FieldDesc->FieldDescKind == fdkCalculated ||
           n->FieldDesc->FieldDescKind == fdkInternalCalc)) {
        Root->UsesCalcFields = true;
        break;
      }
    }
    // Text left over after a complete expression is an error. In A = 1 = 2 the comparison level
    // takes one operator, and the second equals sign is caught here.
    if (Code != lcEnd) RaiseError();
  } catch (...) {
    Parser = nullptr;
    // A failed parse leaves no partial tree behind. Root is null again before the exception goes
    // on to the caller.
    Clear();
    throw;
  }
  Parser = nullptr;
}

TExpressionNode* TCondition::NewNode(TExpressionType type, TExpressionNode* left,
                                     TExpressionNode* right) {
  // The vector holds pointers to separately allocated nodes, so the address returned here stays
  // valid while the vector grows. The node lives until Clear, even if it never gets linked into
  // the tree.
  TExpressionNode* node = Nodes.emplace_back(std::make_unique<TExpressionNode>()).get();
  node->NodeType = type;
  node->LeftOperand = left;
  node->RightOperand = right;
  return node;
}

void TCondition::NextLexem() {
  Code = Parser->GetNext(StrLexem);
}

// Counts nesting for the life of one level.
struct TNestingGuard {
  TCondition& c;
  int weight;
  // If Enter throws, it has already taken its weight back, and the destructor does not run for an
  // object whose constructor failed. Depth therefore stays balanced in both cases.
  TNestingGuard(TCondition& c, int weight) : c(c), weight(weight) { c.Enter(weight); }
  ~TNestingGuard() { c.Depth -= weight; }
};

// One budget covers both chains and nesting. A chain link costs 1 and a nested factor or function
// call costs kNestWeight, so the limit holds for any mixture of the two.
void TCondition::Enter(int weight) {
  Depth += weight;
  if (Depth > MaxChain) {
    Depth -= weight;
    RaiseError();
  }
}

namespace {
// Dividing the two limits makes about MaxNesting nested factors use up the same budget as MaxChain
// links.
constexpr int kNestWeight = TCondition::MaxChain / TCondition::MaxNesting;
}

TExpressionNode* TCondition::OrLevel() {
  // A OR B OR C becomes Or(Or(A, B), C). The parser loops here without recursing, but each link
  // puts the left side one level deeper in the tree, which is why it counts towards Depth. The
  // links are given back once the chain is complete.
  TExpressionNode* left = AndLevel();
  int chain = 0;
  while (Code == lxExprOR) {
    Enter(1);
    ++chain;
    NextLexem();
    TExpressionNode* right = AndLevel();
    left = NewNode(ntOr, left, right);
  }
  Depth -= chain;
  return left;
}

TExpressionNode* TCondition::AndLevel() {
  TExpressionNode* left = NotLevel();
  int chain = 0;
  while (Code == lxExprAND) {
    Enter(1);
    ++chain;
    NextLexem();
    TExpressionNode* right = NotLevel();
    left = NewNode(ntAnd, left, right);
  }
  Depth -= chain;
  return left;
}

TExpressionNode* TCondition::NotLevel() {
  if (Code == lxExprNOT) {
    NextLexem();
    // The operand is a whole comparison, so NOT A = 1 means NOT (A = 1).
    TExpressionNode* operand = Comparison();
    return NewNode(ntNot, operand);
  }
  return Comparison();
}

TExpressionNode* TCondition::Comparison() {
  TExpressionNode* left = Sum();
  switch (Code) {
    case lxExprEqual:
    case lxExprMore:
    case lxExprLess:
    case lxExprMoreEqual:
    case lxExprLessEqual:
    case lxExprNoEqual:
    case lxExprIS:
    case lxExprLIKE:
    case lxExprNOT:
    case lxExprIN:
    case lxExprBETWEEN: {
      const Int32 op = Code;
      NextLexem();
      // The node is made before its kind is known, because SetOperatorKind may have to read on for
      // operators of more than one word, such as IS NOT NULL or NOT LIKE.
      TExpressionNode* node = NewNode(ntUnknown, left);
      SetOperatorKind(node, op);
      if (node->NodeType == ntBetween || node->NodeType == ntNotBetween) return Between(node);
      // For IS NULL and IS NOT NULL the current lexeme is still NULL, which is read here as an
      // ordinary right operand.
      node->RightOperand = Sum();
      return node;
    }
    default:
      return left;
  }
}

// On entry op is the operator already passed and Code is the lexeme after it. On return Code is
// the first lexeme of the right operand, whatever number of words the operator had.
void TCondition::SetOperatorKind(TExpressionNode* node, Int32 op) {
  switch (op) {
    case lxExprEqual:
      node->NodeType = ntEqual;
      return;
    case lxExprMore:
      node->NodeType = ntMore;
      return;
    case lxExprLess:
      node->NodeType = ntLess;
      return;
    case lxExprMoreEqual:
      node->NodeType = ntMoreEqual;
      return;
    case lxExprLessEqual:
      node->NodeType = ntLessEqual;
      return;
    case lxExprNoEqual:
      node->NodeType = ntNoEqual;
      return;
    case lxExprLIKE:
      node->NodeType = ntLike;
      return;
    case lxExprPlus:
      node->NodeType = ntPlus;
      return;
    case lxExprMinus:
      node->NodeType = ntMinus;
      return;
    case lxExprMul:
      node->NodeType = ntMul;
      return;
    case lxExprDiv:
      node->NodeType = ntDiv;
      return;
    case lxExprAND:
      node->NodeType = ntAnd;
      return;
    case lxExprOR:
      node->NodeType = ntOr;
      return;
    case lxExprBETWEEN:
      node->NodeType = ntBetween;
      return;
    case lxExprIS:
      // IS NULL becomes a plain equality with a null value. The NULL lexeme is left in place for
      // Comparison to read as the right operand.
      if (Code == lxExprNULL) {
        node->NodeType = ntEqual;
        return;
      }
      if (Code == lxExprNOT) {
        NextLexem();
        if (Code != lxExprNULL) RaiseError();
        node->NodeType = ntNoEqual;
        return;
      }
      RaiseError();
      return;
    case lxExprIN:
      if (Code != lxExprLeftParen) RaiseError();
      // The opening parenthesis is relabelled, not consumed. Factor then goes to InList, where a
      // plain parenthesis would have started a nested expression.
      Code = lxExprInList;
      node->NodeType = ntIn;
      return;
    case lxExprNOT:
      if (Code == lxExprLIKE) {
        NextLexem();
        node->NodeType = ntNotLike;
        return;
      }
      if (Code == lxExprIN) {
        NextLexem();
        if (Code != lxExprLeftParen) RaiseError();
        Code = lxExprInList;
        node->NodeType = ntNotIn;
        return;
      }
      if (Code == lxExprBETWEEN) {
        NextLexem();
        if (Code != lcString && Code != lcNumber && Code != lxExprMinus) RaiseError();
        node->NodeType = ntNotBetween;
        return;
      }
      RaiseError();
      return;
    default:
      RaiseError();
  }
}

// A BETWEEN 1 AND 5 becomes (A >= 1) AND (A <= 5), and A NOT BETWEEN 1 AND 5 becomes (A < 1) OR (A
// > 5). Both comparisons point to the same left node, so the result is not a strict tree. That is
// fine for ownership, since Nodes holds each node once, but code walking the links meets the left
// side twice.
TExpressionNode* TCondition::Between(TExpressionNode* node) {
  node->RightOperand = Sum();
  // Sum stops at AND, so the word between the bounds is consumed here and does not reach AndLevel
  // as a logical operator.
  if (Code != lxExprAND) RaiseError();
  TExpressionNode* high = NewNode(ntUnknown, node->LeftOperand);
  const bool negated = node->NodeType == ntNotBetween;
  node->NodeType = negated ? ntLess : ntMoreEqual;
  high->NodeType = negated ? ntMore : ntLessEqual;
  NextLexem();
  if (Code != lcString && Code != lcNumber && Code != lxExprMinus) RaiseError();
  high->RightOperand = Sum();
  return NewNode(negated ? ntOr : ntAnd, node, high);
}

TExpressionNode* TCondition::Sum() {
  TExpressionNode* left = Product();
  int chain = 0;
  while (Code == lxExprPlus || Code == lxExprMinus) {
    Enter(1);
    ++chain;
    const TExpressionType type = Code == lxExprPlus ? ntPlus : ntMinus;
    NextLexem();
    TExpressionNode* right = Product();
    // Grouping to the left keeps subtraction right: 10 - 3 - 2 is built as (10 - 3) - 2, which is
    // 5.
    left = NewNode(type, left, right);
  }
  Depth -= chain;
  return left;
}

TExpressionNode* TCondition::Product() {
  TExpressionNode* left = Factor();
  int chain = 0;
  while (Code == lxExprMul || Code == lxExprDiv) {
    Enter(1);
    ++chain;
    const TExpressionType type = Code == lxExprMul ? ntMul : ntDiv;
    NextLexem();
    TExpressionNode* right = Factor();
    left = NewNode(type, left, right);
  }
  Depth -= chain;
  return left;
}

TExpressionNode* TCondition::FieldNode(const AnsiString& name) {
  // FindField decides what a name means, and a field constraint answers differently from a filter.
  // An unknown name gets its own message naming the field, not the general RaiseError text.
  TFieldDesc* field = FindField(name);
  if (!field) throw Exception(Format(SFieldNotFound, {name}));
  TExpressionNode* node = NewNode(ntField);
  node->FieldDesc = field;
  node->Value = Variant(name);
  return node;
}

TExpressionNode* TCondition::Factor() {
  // Parentheses, signs and an inner NOT all recurse through this method, so guarding it bounds the
  // depth of the parser's own stack.
  TNestingGuard guard(*this, kNestWeight);
  switch (Code) {
    case lcString: {
      TExpressionNode* node = NewNode(ntValue);
      node->Value = Variant(ReduceQuotes(StrLexem));
      NextLexem();
      return node;
    }
    case lcNumber: {
      TExpressionNode* node = NewNode(ntValue);
      Int64 i = 0;
      // Whole numbers stay integers and the rest become floating point: 12 gives the Int64 12,
      // while 99999999999999999999 exceeds the Int64 range and goes to StrToFloat. A lexeme of 256
      // characters or more skips the integer attempt.
      if (StrLexem.size() < 256 && TryStrToInt64(StrLexem, i))
        node->Value = Variant(i);
      else
        node->Value = Variant(StrToFloat(StrLexem, DefaultFormatSettings()));
      NextLexem();
      return node;
    }
    case lcIdent: {
      // Copied first, because NextLexem overwrites StrLexem. Parts joined by dots are put back
      // together, so A.B is looked up as one name.
      AnsiString name = StrLexem;
      NextLexem();
      while (StrLexem == ".") {
        NextLexem();
        if (Code != lcIdent) break;
        name += '.';
        name += StrLexem;
        NextLexem();
      }
      return FieldNode(name);
    }
    case lxExprLeftBracket: {
      AnsiString name;
      {
        struct Restore {
          TBoolParser* p;
          ~Restore() {
            p->OmitBlank = true;
            p->NoStringQuotes = false;
          }
        } restore{Parser};
        // Blanks and apostrophes belong to a bracketed name, so both modes change before its first
        // lexeme is read: [Unit Price] keeps its space. The guard restores them even if the lexer
        // throws, and does so before the lexeme after the bracket is read.
        Parser->OmitBlank = false;
        Parser->NoStringQuotes = true;
        NextLexem();
        while (Code != lxExprRightBracket && Code != lcEnd) {
          name += StrLexem;
          NextLexem();
        }
      }
      TExpressionNode* node = FieldNode(name);
      NextLexem();
      return node;
    }
    case lxExprLeftParen: {
      NextLexem();
      TExpressionNode* node = OrLevel();
      if (Code != lxExprRightParen) RaiseError();
      NextLexem();
      return node;
    }
    case lxExprInList: {
      TExpressionNode* node = InList();
      NextLexem();
      return node;
    }
    case lxExprMinus: {
      NextLexem();
      if (Code != lcIdent && Code != lcNumber && Code != lxExprLeftParen && Code != lxExprPlus)
        RaiseError();
      // A leading minus is built as a multiplication by -1, so -A becomes Mul(-1, A). It takes
      // just the next factor, which makes -A * B read as (-A) * B.
      TExpressionNode* minusOne = NewNode(ntValue);
      minusOne->Value = Variant(static_cast<Int8>(-1));
      TExpressionNode* node = NewNode(ntMul, minusOne);
      node->RightOperand = Factor();
      return node;
    }
    case lxExprPlus:
      NextLexem();
      if (Code != lcIdent && Code != lcNumber && Code != lxExprLeftParen && Code != lxExprPlus &&
          Code != lxExprMinus)
        RaiseError();
      return Factor();
    case lxExprFALSE:
    case lxExprTRUE:
    case lxExprNULL: {
      TExpressionNode* node = NewNode(ntValue);
      // Code still names the constant at this point, so the value must be taken before NextLexem.
      node->Value = Code == lxExprNULL ? Variant::Null() : Variant(Code == lxExprTRUE);
      NextLexem();
      return node;
    }
    case lxExprNOT: {
      NextLexem();
      TExpressionNode* node = NewNode(ntNot);
      node->LeftOperand = Factor();
      return node;
    }
    case lxExprGETDATE: {
      TExpressionNode* node = NewNode(ntValue);
      // The clock is read once, while parsing. Records tested with this tree are compared with the
      // same moment until the text is parsed again.
      node->Value = Variant::FromDateTime(Now());
      NextLexem();
      return node;
    }
    default:
      if (Code == lxExprSUBSTRING) return FunctionCall(2, 3);
      if (IsFunctionCode(Code)) return FunctionCall(1, 1);
      RaiseError();
      return nullptr;
  }
}

TExpressionNode* TCondition::InList() {
  TExpressionNode* node = NewNode(ntValue);
  struct Restore {
    TBoolParser* p;
    AnsiChar saved;
    ~Restore() { p->DecSeparator = saved; }
  } restore{Parser, Parser->DecSeparator};
  // Inside a list the comma separates items, so the point is made the decimal separator before the
  // first item is read. With a comma as decimal separator, 1,5 could otherwise be read as a single
  // number. The guard puts the old separator back on return or on an exception.
  Parser->DecSeparator = '.';
  NextLexem();
  if (Code == lxExprRightParen || Code == lcEnd) RaiseError();
  // Collected first, because the variant array below is created with its final size.
  std::vector<std::pair<AnsiString, Int32>> items;
  while (Code != lxExprRightParen && Code != lcEnd) {
    // A string literal "," is an item, not a separator.
    if (Code != lcString && StrLexem == ",") {
      NextLexem();
      continue;
    }
    AnsiString sign;
    if (Code == lxExprMinus || Code == lxExprPlus) {
      // The sign arrives as a lexeme of its own and is joined to the text, so -5 is converted as
      // one number.
      sign = StrLexem;
      NextLexem();
    }
    if (Code != lcNumber && Code != lcString) RaiseError();
    items.emplace_back(sign + StrLexem, Code);
    NextLexem();
  }
  if (Code != lxExprRightParen) RaiseError();
  const char decSep = DefaultFormatSettings().DecimalSeparator;
  Variant list = VarArrayCreate(0, static_cast<Int32>(items.size()) - 1, varVariant);
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& [text, code] = items[i];
    Variant v;
    if (code == lcString) {
      v = Variant(ReduceQuotes(text));
    } else {
      Int64 n = 0;
      if (TryStrToInt64(text, n)) {
        v = Variant(n);
      } else {
        // StrToFloat expects the separator of the default format settings, while the list was read
        // with a point. If that separator is a comma, 1.5 is rewritten to 1,5 and converts to one
        // and a half.
        AnsiString t = text;
        for (char& c : t)
          if (c == '.') c = decSep;
        v = Variant(StrToFloat(t, DefaultFormatSettings()));
      }
    }
    VarArrayPut(list, v, static_cast<Int32>(i));
  }
  node->Value = std::move(list);
  return node;
}

// Returns the first argument, not the function: the function node hangs on its LeftOperand and
// further arguments follow along RightOperand. SUBSTRING(Name, 2, 3) gives the node Name, with the
// function on its left, 2 on its right, and 3 on the right of 2. An evaluator has to start from
// that shape.
TExpressionNode* TCondition::FunctionCall(int minArgs, int maxArgs) {
  TNestingGuard guard(*this, kNestWeight);
  TExpressionNode* function = NewNode(FunctionKind(Code));
  const AnsiString keyword = StrLexem;
  NextLexem();
  int parens = 0;
  while (Code == lxExprLeftParen) {
    ++parens;
    NextLexem();
  }
  // A function word without a parenthesis is taken as a field name, so a column called DATE or
  // YEAR can be used without brackets.
  if (parens == 0) {
    TFieldDesc* field = FindField(keyword);
    if (!field) RaiseError();
    function->NodeType = ntField;
    function->FieldDesc = field;
    function->Value = Variant(keyword);
    return function;
  }
  TExpressionNode* first = nullptr;
  if (IsFunctionCode(Code)) {
    first = NewNode(ntValue);
    // The inner call goes into a wrapper node. Its own result already uses LeftOperand for the
    // inner function, and the outer function set below would overwrite that link.
    first->NestedCall = Code == lxExprSUBSTRING ? FunctionCall(2, 3) : FunctionCall(1, 1);
  } else if (Code == lcString || Code == lcIdent) {
    first = Factor();
  } else {
    RaiseError();
    return nullptr;
  }
  first->LeftOperand = function;
  TExpressionNode* previous = first;
  // d is the number of arguments read so far. SUBSTRING(Name, 2) reads the 2 at d = 1 and stops at
  // d = 2 on the parenthesis, while a fourth argument fails at d = 3.
  for (int d = 1;; ++d) {
    if (d >= minArgs && Code == lxExprRightParen) break;
    if (d == maxArgs) RaiseError();
    NextLexem();  // the separator, whatever it is
    if (Code != lcNumber && Code != lcIdent && Code != lcString) RaiseError();
    TExpressionNode* arg = Factor();
    previous->RightOperand = arg;
    previous = arg;
  }
  // Closes as many parentheses as were opened and no more, so a nested call leaves the outer
  // call's parenthesis for its caller.
  while (Code == lxExprRightParen && parens > 0) {
    NextLexem();
    --parens;
  }
  if (parens > 0) RaiseError();
  return first;
}

// ---------------------------------------------------------------------------------------------
// The classes

void TFilter::RaiseError() {
  throw Exception(SIllegalFilter);
}

void TAggregateExpression::RaiseError() {
  throw Exception(SIllegalAggregate);
}

void TInternalCalcExpression::RaiseError() {
  throw Exception(SIllegalInternalCalc);
}

TConstraint::TConstraint(TData* Data, AnsiString Expression, AnsiString ErrorMessage, bool ParseNow)
    : TCondition(Data, std::move(Expression)), ErrorMessage(std::move(ErrorMessage)) {
  // A descendant parses in its own constructor, where its FindField is reachable.
  if (ParseNow) TConstraint::Parse();
}

void TConstraint::RaiseError() {
  throw Exception(SIllegalConstraint);
}

void TConstraint::Parse() {
  // Parsing sets this flag through FindField, so it must be down before the first name is looked
  // up.
  RefersToOtherFields = false;
  TCondition::Parse();
}

void TConstraint::Clear() {
  TCondition::Clear();
  RefersToOtherFields = false;
  UnboundName.clear();
}

void TConstraint::RaiseConstraintError() const {
  throw Exception(ErrorMessage);
}

TFieldConstraint::TFieldConstraint(TData* Data, AnsiString Expression, AnsiString ErrorMessage,
                                   TFieldDesc* Field, bool ParseNow)
    : TConstraint(Data, std::move(Expression), std::move(ErrorMessage), false), FieldDesc(Field) {
  // The base constructor is told not to parse, because there names would be resolved without this
  // class's FindField and before FieldDesc is set.
  if (ParseNow) Parse();
}

TFieldDesc* TFieldConstraint::FindField(std::string_view Name) {
  if (TFieldDesc* field = TCondition::FindField(Name)) {
    // A name the container knows wins. If it is not this constraint's own field, the constraint
    // depends on more than one value, and CheckPutFieldConstraint skips it.
    if (!FieldDesc || !AnsiSameText(Name, FieldDesc->Name)) RefersToOtherFields = true;
    return field;
  }
  // The first unknown name stands for the constrained field itself. In X > 0 AND X < 10 both uses
  // of X resolve to FieldDesc, whereas in X > 0 AND Y < 10 the name Y gives null and FieldNode
  // reports it as not found.
  if (UnboundName.empty()) UnboundName = AnsiString(Name);
  return AnsiSameText(Name, UnboundName) ? FieldDesc : nullptr;
}

// ---------------------------------------------------------------------------------------------
// The container's links to its filter and constraints

void TData::TFilterDelete::operator()(TFilter* filter) const noexcept {
  // Defined here because deleting needs the complete TFilter type.
  delete filter;
}

TFilter* TData::OwnFilter() {
  NY_ASSERT(!IsClone(), "MemData");
  if (!owned_.filter) {
    // owned_ keeps the object alive, and Filter is a plain pointer to it that the other methods
    // use.
    owned_.filter.reset(new TFilter(this, AnsiString()));
    Filter = owned_.filter.get();
  }
  return Filter;
}

void TData::ParseFilter() {
  if (Filter && !Trim(Filter->Text).empty()) Filter->Parse();
}

void TData::ClearFilter() noexcept {
  // Drops the tree but keeps Text, so ParseFilter can build it again later.
  if (Filter) Filter->Clear();
}

TExpressionNode* TData::GetFilterExpression() const {
  return Filter ? Filter->Root : nullptr;
}

void TData::CheckPutFieldConstraint(TFieldDesc* field, void* recBuf, const void* source, Word len) {
  TFieldConstraint* constraint = field->Constraint;
  // A constraint that names other fields cannot be judged from the one value being put, so it is
  // not checked here.
  if (constraint && !constraint->RefersToOtherFields)
    CheckFieldConstraint(field, recBuf, source, len, constraint);
}
