#pragma once
// Filter and constraint expressions: the lexeme tables of the expression language, its lexer
// TBoolParser, the node tree TExpressionNode, the recursive-descent parser held by the condition
// classes, and the pattern match and functions the evaluator (TData::InternalEval) uses.

#include <memory>
#include <string_view>
#include <vector>

#include "core/NyParser.h"
#include "rtl/System.h"
#include "rtl/Variants.h"

class TData;
class TFieldDesc;

// ---------------------------------------------------------------------------------------------
// Lexeme codes of the expression language

inline constexpr Int32 lxExprEqual = 1;
inline constexpr Int32 lxExprMore = 2;
inline constexpr Int32 lxExprLess = 3;
inline constexpr Int32 lxExprMoreEqual = 4;
inline constexpr Int32 lxExprLessEqual = 5;
inline constexpr Int32 lxExprNoEqual = 6;
inline constexpr Int32 lxExprLeftParen = 7;
inline constexpr Int32 lxExprInList = 8;  // the "(" opening an IN list; given by the parser
inline constexpr Int32 lxExprRightParen = 9;
inline constexpr Int32 lxExprMinus = 10;
inline constexpr Int32 lxExprPlus = 11;
inline constexpr Int32 lxExprMul = 12;
inline constexpr Int32 lxExprDiv = 13;
inline constexpr Int32 lxExprLeftBracket = 14;
inline constexpr Int32 lxExprRightBracket = 15;
inline constexpr Int32 lxExprAND = 16;
inline constexpr Int32 lxExprFALSE = 17;
inline constexpr Int32 lxExprIS = 18;
inline constexpr Int32 lxExprLIKE = 19;
inline constexpr Int32 lxExprNOT = 20;
inline constexpr Int32 lxExprNULL = 21;
inline constexpr Int32 lxExprOR = 22;
inline constexpr Int32 lxExprTRUE = 23;
inline constexpr Int32 lxExprIN = 24;
inline constexpr Int32 lxExprLOWER = 25;
inline constexpr Int32 lxExprUPPER = 26;
inline constexpr Int32 lxExprBETWEEN = 27;
inline constexpr Int32 lxExprYEAR = 28;
inline constexpr Int32 lxExprMONTH = 29;
inline constexpr Int32 lxExprDAY = 30;
inline constexpr Int32 lxExprHOUR = 31;
inline constexpr Int32 lxExprMINUTE = 32;
inline constexpr Int32 lxExprSECOND = 33;
inline constexpr Int32 lxExprGETDATE = 34;
inline constexpr Int32 lxExprDATE = 35;
inline constexpr Int32 lxExprTIME = 36;
inline constexpr Int32 lxExprTRIM = 37;
inline constexpr Int32 lxExprTRIMLEFT = 38;
inline constexpr Int32 lxExprTRIMRIGHT = 39;
inline constexpr Int32 lxExprSUBSTRING = 40;  // also SUBSTR

// The process-wide tables, built on first use, sorted, never changed afterwards.
const TLexemList* BoolSymbolLexems();
const TLexemList* BoolKeywordLexems();

// Messages of the condition classes.
inline constexpr const char* SIllegalFilter = "Illegal filter expression";
inline constexpr const char* SIllegalAggregate = "Illegal aggregate expression";
inline constexpr const char* SIllegalInternalCalc = "Illegal internal calc expression";
inline constexpr const char* SIllegalConstraint = "Illegal constraint expression";

// ---------------------------------------------------------------------------------------------
// Node tree

enum TExpressionType : Byte {
  ntUnknown,
  ntEqual,
  ntMore,
  ntLess,
  ntMoreEqual,
  ntLessEqual,
  ntNoEqual,
  ntAnd,
  ntOr,
  ntNot,
  ntField,
  ntValue,
  ntTrue,
  ntFalse,
  ntLike,
  ntNotLike,
  ntIn,
  ntNotIn,
  ntLower,
  ntUpper,
  ntBetween,
  ntNotBetween,
  ntYear,
  ntMonth,
  ntDay,
  ntHour,
  ntMinute,
  ntSecond,
  ntDate,
  ntTime,
  ntTrim,
  ntTrimLeft,
  ntTrimRight,
  ntSubstring,
  ntPlus,
  ntMinus,
  ntMul,
  ntDiv,
  ntMatch,
  ntGlob,
  ntRegExp,
  ntIsNull,
  ntIsNotNull,
};
static_assert(sizeof(TExpressionType) == 1);
static_assert(ntIsNotNull == 42);

// One node. The condition that parsed it owns it (TCondition's node list); the links between
// nodes borrow, because a node may have two parents (the tested operand of a rewritten BETWEEN).
class TExpressionNode : public TObject {
  NY_CLASS(TExpressionNode, TObject)
 public:
  TExpressionNode() = default;

  TExpressionType NodeType = ntUnknown;
  // Operands; for the first argument of a function call, LeftOperand is the function node and
  // RightOperand the second argument (whose RightOperand is the third).
  TExpressionNode* LeftOperand = nullptr;
  TExpressionNode* RightOperand = nullptr;
  // For an ntValue standing for a nested function call: that call's first-argument node.
  TExpressionNode* NestedCall = nullptr;
  TFieldDesc* FieldDesc = nullptr;  // of an ntField node
  // ntValue: the constant (an IN list: a zero-based Variant array); ntField: the name as written.
  Variant Value;
  bool UsesCalcFields = false;  // root only: a calculated field is read
};

// ---------------------------------------------------------------------------------------------
// Lexer

// The expression lexer: the two tables above, comments skipped, strings in single or double
// quotes in which a doubled single quote never closes the string.
class TBoolParser : public TParser {
  NY_CLASS_META(TBoolParser, TParser, TParserClass)
 public:
  explicit TBoolParser(AnsiString Text);
  TBoolParser(TStream* Stream, Int64 Size, const Encoding* TextEncoding);

  void InitParser() override;
  bool IsStringQuote(AnsiChar Ch) const override;

  bool NoStringQuotes = false;  // quotes are plain symbols (inside a bracketed name)

 protected:
  void SkipToChar(AnsiChar Ch) override;
};

// ---------------------------------------------------------------------------------------------
// Conditions

// A parsed (Root set) or unparsed expression over the fields of Data.
class TCondition : public TObject {
  NY_CLASS(TCondition, TObject)
 public:
  TCondition(TData* Data, AnsiString Text);
  TCondition(const TCondition&) = delete;
  TCondition& operator=(const TCondition&) = delete;
  ~TCondition() override;

  // Raises the class's illegal-expression message (abstract here).
  [[noreturn]] virtual void RaiseError();
  // The field of that name in Data, nil when none.
  virtual TFieldDesc* FindField(std::string_view Name);
  // Builds Root from Text; a blank text leaves no tree. A failure leaves the condition unparsed.
  virtual void Parse();
  // Frees every node and sets Root to nil.
  virtual void Clear();

  TData* Data = nullptr;
  TExpressionNode* Root = nullptr;
  AnsiString Text;

  // How deep the parser may nest (parentheses, NOT, signs, function calls) before the text is
  // refused as illegal, so that neither the parser nor the evaluator can exhaust the stack.
  static constexpr int MaxNesting = 200;
  // How many operators one chain (a OR b OR ...) may join, for the same reason.
  static constexpr int MaxChain = 4000;

 protected:
  // Every node of the tree, in the order made; the tree's links borrow them.
  std::vector<std::unique_ptr<TExpressionNode>> Nodes;
  TBoolParser* Parser = nullptr;  // during Parse only
  Int32 Code = lcEnd;
  AnsiString StrLexem;

 private:
  friend struct TNestingGuard;
  TExpressionNode* NewNode(TExpressionType type, TExpressionNode* left = nullptr,
                           TExpressionNode* right = nullptr);
  void NextLexem();
  TExpressionNode* OrLevel();
  TExpressionNode* AndLevel();
  TExpressionNode* NotLevel();
  TExpressionNode* Comparison();
  TExpressionNode* Sum();
  TExpressionNode* Product();
  TExpressionNode* Factor();
  TExpressionNode* InList();
  TExpressionNode* FunctionCall(int minArgs, int maxArgs);
  TExpressionNode* Between(TExpressionNode* node);
  TExpressionNode* FieldNode(const AnsiString& name);
  void SetOperatorKind(TExpressionNode* node, Int32 op);
  void Enter(int weight);
  int Depth = 0;
};

class TFilter : public TCondition {
  NY_CLASS(TFilter, TCondition)
 public:
  using TCondition::TCondition;
  [[noreturn]] void RaiseError() override;
};

class TAggregateExpression : public TCondition {
  NY_CLASS(TAggregateExpression, TCondition)
 public:
  using TCondition::TCondition;
  [[noreturn]] void RaiseError() override;
};

class TInternalCalcExpression : public TCondition {
  NY_CLASS(TInternalCalcExpression, TCondition)
 public:
  using TCondition::TCondition;
  [[noreturn]] void RaiseError() override;
};

class TConstraint : public TCondition {
  NY_CLASS(TConstraint, TCondition)
 public:
  TConstraint(TData* Data, AnsiString Expression, AnsiString ErrorMessage, bool ParseNow);

  [[noreturn]] void RaiseError() override;
  void Parse() override;
  void Clear() override;
  // Raises an Exception with ErrorMessage.
  [[noreturn]] void RaiseConstraintError() const;

  AnsiString ErrorMessage;
  AnsiString UnboundName;
  bool RefersToOtherFields = false;
};

// A constraint on one field: the first unknown name in the text stands for that field's value.
class TFieldConstraint : public TConstraint {
  NY_CLASS(TFieldConstraint, TConstraint)
 public:
  TFieldConstraint(TData* Data, AnsiString Expression, AnsiString ErrorMessage, TFieldDesc* Field,
                   bool ParseNow);

  TFieldDesc* FindField(std::string_view Name) override;

  TFieldDesc* FieldDesc = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Evaluation helpers (the evaluator itself is TData::InternalEval)

// Case-sensitive pattern match: "%" and "*" any run, "_" one character, "\" escapes one of
// "%*\_". Linear in the text for each pattern element (no exponential backtracking).
bool MatchLike(std::u16string_view Value, std::u16string_view Pattern);

// A function node's kind applied to a value that is not Null; Args is the second-argument node
// (its RightOperand the third) whose Value constants SUBSTRING reads.
Variant ApplyFunction(TExpressionType Kind, const Variant& Value, const TExpressionNode* Args);
