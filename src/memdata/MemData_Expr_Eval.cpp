// Evaluation of expression trees against one record, the pattern match and the functions.

#include <cmath>
#include <limits>
#include <vector>

#include "memdata/MemData_Data.h"
#include "memdata/MemData_Expr.h"
#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"

namespace {

constexpr const char* kUnit = "MemData";

bool IsDateType(Word dataType) {
  return dataType == dtDate || dataType == dtTime || dataType == dtDateTime;
}

bool IsCalcKind(const TFieldDesc* field) {
  return field->FieldDescKind == fdkCalculated || field->FieldDescKind == fdkInternalCalc;
}

bool IsDateVar(const Variant& v) {
  return v.VarType() == varDate;
}

// A Null (or unassigned) result counts as False.
bool Truth(const Variant& v) {
  if (v.IsNull() || v.IsEmpty()) return false;
  return VarToBoolean(v);
}

Variant TextToDate(const Variant& v) {
  TDateTime dt = 0;
  if (TryStrToDateTime(VarToStr(v), dt, DefaultFormatSettings())) return Variant::FromDateTime(dt);
  return Variant::FromDateTime(VarToDateTime(v));
}

Int64 DateMs(const Variant& v) {
  return static_cast<Int64>(std::fabs(VarToDateTime(v)) * 86400000.0 + 0.5);
}

bool IsTextVar(const Variant& v) {
  return v.VarType() == varString || v.VarType() == varOleStr;
}

TDateTime ValueAsDate(const Variant& v) {
  return IsTextVar(v) ? StrToDate(VarToStr(v), DefaultFormatSettings()) : VarToDateTime(v);
}

TDateTime ValueAsTime(const Variant& v) {
  return IsTextVar(v) ? StrToTime(VarToStr(v), DefaultFormatSettings()) : VarToDateTime(v);
}

enum TPatKind : Byte { pkLiteral, pkOne, pkAny };
struct TPatItem {
  TPatKind Kind;
  char16_t Ch;
};

// The pattern as elements; "_" right after a "\" is literal even when that "\" was itself
// escaped, as the character-by-character rule reads it.
std::vector<TPatItem> CompilePattern(std::u16string_view p) {
  std::vector<TPatItem> items;
  items.reserve(p.size());
  for (size_t j = 0; j < p.size(); ++j) {
    const char16_t c = p[j];
    if (c == u'%' || c == u'*') {
      items.push_back({pkAny, 0});
      continue;
    }
    if (c == u'\\' && j + 1 < p.size() &&
        (p[j + 1] == u'%' || p[j + 1] == u'*' || p[j + 1] == u'\\' || p[j + 1] == u'_')) {
      items.push_back({pkLiteral, p[++j]});
      continue;
    }
    if (c == u'_' && !(j > 0 && p[j - 1] == u'\\'))
      items.push_back({pkOne, 0});
    else
      items.push_back({pkLiteral, c});
  }
  return items;
}

}  // namespace

bool MatchLike(std::u16string_view Value, std::u16string_view Pattern) {
  const std::vector<TPatItem> p = CompilePattern(Pattern);
  // Greedy with one backtrack point: the last wildcard seen and the text position it took.
  size_t i = 0, j = 0;
  size_t star = SIZE_MAX, starText = 0;
  while (i < Value.size()) {
    if (j < p.size() && p[j].Kind == pkAny) {
      star = j++;
      starText = i;
    } else if (j < p.size() && (p[j].Kind == pkOne || p[j].Ch == Value[i])) {
      ++i;
      ++j;
    } else if (star != SIZE_MAX) {
      j = star + 1;
      i = ++starText;
    } else {
      return false;
    }
  }
  while (j < p.size() && p[j].Kind == pkAny) ++j;
  return j == p.size();
}

namespace {
bool MatchLikeValues(const Variant& Value, const Variant& Pattern) {
  const WideString v = VarToWideStr(Value), p = VarToWideStr(Pattern);
  return MatchLike(std::u16string_view(v), std::u16string_view(p));
}
}  // namespace

Variant ApplyFunction(TExpressionType Kind, const Variant& Value, const TExpressionNode* Args) {
  switch (Kind) {
    case ntLower:
      if (Value.VarType() == varOleStr) return Variant(WideLowerCase(VarToWideStr(Value)));
      return Variant(AnsiLowerCase(VarToStr(Value)));
    case ntUpper:
      if (Value.VarType() == varOleStr) return Variant(WideUpperCase(VarToWideStr(Value)));
      return Variant(AnsiUpperCase(VarToStr(Value)));
    case ntYear:
    case ntMonth:
    case ntDay: {
      Word y, m, d;
      DecodeDate(ValueAsDate(Value), y, m, d);
      return Variant(Kind == ntYear ? y : Kind == ntMonth ? m : d);
    }
    case ntHour:
    case ntMinute:
    case ntSecond: {
      const Int32 ms = DateTimeToTimeStamp(ValueAsTime(Value)).Time;
      if (Kind == ntHour) return Variant(static_cast<Word>(ms / 3600000));
      if (Kind == ntMinute) return Variant(static_cast<Word>(ms / 60000 % 60));
      return Variant(static_cast<Word>(ms / 1000 % 60));
    }
    case ntDate:
      if (IsTextVar(Value)) return Variant::FromDateTime(StrToDate(VarToStr(Value)));
      return Variant::FromDateTime(std::trunc(VarToDouble(Value)));
    case ntTime: {
      if (IsTextVar(Value)) return Variant::FromDateTime(StrToTime(VarToStr(Value)));
      const double v = VarToDateTime(Value);
      return Variant::FromDateTime(v - std::trunc(v));
    }
    case ntTrim:
      return Variant(Trim(std::u16string_view(VarToWideStr(Value))));
    case ntTrimLeft:
      return Variant(TrimLeft(std::u16string_view(VarToWideStr(Value))));
    case ntTrimRight:
      return Variant(TrimRight(std::u16string_view(VarToWideStr(Value))));
    case ntSubstring: {
      const bool wide = Value.VarType() == varOleStr;
      const WideString s = VarToWideStr(Value);
      if (!Args) return Value.VarType() == varOleStr ? Value : Variant(VarToStr(Value));
      Int64 start = VarToInt32(Args->Value);
      Int64 count =
          Args->RightOperand ? VarToInt32(Args->RightOperand->Value) : static_cast<Int64>(s.size());
      // Copy's rules: positions before the first character count from it.
      if (start < 1) start = 1;
      WideString r;
      if (count > 0 && start <= static_cast<Int64>(s.size()))
        r = s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count));
      return wide ? Variant(r) : Variant(UTF8Encode(r));
    }
    default:
      NY_ASSERT(false, kUnit);
      return Variant();
  }
}

namespace {

// One evaluation of a tree against the container's EvalRecordBuffer. A constraint's check also
// names the field being stored and its new value, which the tree reads instead of the record's,
// nested calls and operands included.
class TEvaluator {
 public:
  TEvaluator(TData& data, TFieldDesc* currentField, const void* currentData, Word currentDataLength,
             bool& usesCalcFields)
      : data_(data),
        currentField_(currentField),
        currentData_(currentData),
        currentDataLength_(currentDataLength),
        usesCalcFields_(usesCalcFields) {}

  // The node's value by its kind. A Null comes out as False unless a calculated field or a
  // function of a Null keeps it.
  Variant Eval(TExpressionNode* node) {
    NY_ASSERT(node != nullptr, kUnit);
    switch (node->NodeType) {
      case ntEqual:
      case ntNoEqual:
      case ntLike:
      case ntNotLike:
      case ntIn:
      case ntNotIn:
        return Match(node);
      case ntMore:
      case ntLess:
      case ntMoreEqual:
      case ntLessEqual:
        return Order(node);
      case ntPlus:
      case ntMinus:
      case ntMul:
      case ntDiv:
        return Arithmetic(node);
      case ntAnd:
        return Variant(Truth(Eval(node->LeftOperand)) && Truth(Eval(node->RightOperand)));
      case ntOr:
        return Variant(Truth(Eval(node->LeftOperand)) || Truth(Eval(node->RightOperand)));
      case ntNot:
        return Variant(!Truth(Eval(node->LeftOperand)));
      case ntField:
        return FieldValue(node);
      case ntValue:
        return Constant(node);
      case ntTrue:
        return Variant(true);
      case ntFalse:
        return Variant(false);
      default:
        NY_ASSERT(false, kUnit);
        return Variant(false);
    }
  }

 private:
  // Both sides of a match, comparison or arithmetic node, and what their fields tell.
  struct TOperands {
    Variant Left;
    Variant Right;
    bool BoolCompare = false;  // the left side is a Boolean field
    bool KeepNull = false;     // a calculated field is Null
  };

  Variant ReadField(TExpressionNode* node) {
    Variant v;
    if (currentField_ && node->FieldDesc == currentField_) {
      // The value being checked; no data means Null is being stored.
      if (currentData_)
        data_.GetFieldDataAsVariant(currentField_, const_cast<void*>(currentData_),
                                    currentDataLength_, v);
      else
        v = Variant::Null();
    } else {
      data_.GetMappedFieldAsVariant(node->FieldDesc, data_.EvalRecordBuffer, v);
    }
    return v;
  }

  // One side of a two-sided node of kind: fields and constants as they stand (a function on
  // them comes later), nested operators evaluated.
  Variant Operand(TExpressionType kind, TExpressionNode* op, bool isLeft, TOperands& ops,
                  bool& isDate) {
    switch (op->NodeType) {
      case ntField: {
        Variant v = ReadField(op);
        const Word dt = op->FieldDesc->DataType();
        if (IsDateType(dt)) isDate = true;
        if (isLeft && dt == dtBool) ops.BoolCompare = true;
        if (IsCalcKind(op->FieldDesc)) {
          usesCalcFields_ = true;
          if (v.IsNull()) ops.KeepNull = true;
        }
        return v;
      }
      case ntValue:
        return op->NestedCall ? Eval(op->NestedCall) : op->Value;
      case ntNot:
        // The negated left side of a LIKE is matched as it stands; Match negates the verdict.
        return isLeft && (kind == ntLike || kind == ntNotLike) ? Eval(op->LeftOperand) : Eval(op);
      case ntPlus:
      case ntMinus:
      case ntMul:
      case ntDiv:
        return Eval(op);
      default:
        return Variant();
    }
  }

  // A text meets a date on the other side as a date; a field or constant with a function gets
  // its value through it.
  TOperands Operands(TExpressionNode* node) {
    NY_ASSERT(node->LeftOperand && node->RightOperand, kUnit);
    TOperands ops;
    bool leftDate = false, rightDate = false;
    ops.Left = Operand(node->NodeType, node->LeftOperand, true, ops, leftDate);
    ops.Right = Operand(node->NodeType, node->RightOperand, false, ops, rightDate);
    if (leftDate && VarIsStr(ops.Right)) ops.Right = TextToDate(ops.Right);
    if (rightDate && VarIsStr(ops.Left)) ops.Left = TextToDate(ops.Left);
    ApplyOperandFunction(node->LeftOperand, ops.Left);
    ApplyOperandFunction(node->RightOperand, ops.Right);
    return ops;
  }

  static void ApplyOperandFunction(TExpressionNode* op, Variant& v) {
    if ((op->NodeType == ntField || op->NodeType == ntValue) && op->LeftOperand && !v.IsNull())
      v = ApplyFunction(op->LeftOperand->NodeType, v, op->RightOperand);
  }

  // =, <>, LIKE, NOT LIKE, IN and NOT IN: a pattern where a text meets a text (or, but for =,
  // any value meets one), else equality.
  Variant Match(TExpressionNode* node) {
    const TExpressionType kind = node->NodeType;
    const TOperands ops = Operands(node);
    const Variant& lv = ops.Left;
    const Variant& rv = ops.Right;
    const bool isIn = kind == ntIn || kind == ntNotIn;
    const bool notLeft =
        (kind == ntLike || kind == ntNotLike) && node->LeftOperand->NodeType == ntNot;
    Int32 lo = 0, hi = 0;
    if (isIn) {
      lo = VarArrayLowBound(rv, 1);
      hi = VarArrayHighBound(rv, 1);
    }
    bool r = false;
    for (Int32 k = lo; k <= hi && !r; ++k) {
      const Variant item = isIn             ? VarArrayGet(rv, k)
                           : VarIsArray(rv) ? VarArrayGet(rv, VarArrayLowBound(rv, 1))
                                            : rv;
      // A Null on either side is no text: it never matches a pattern (an empty text is
      // not Null).
      const bool pattern =
          !lv.IsNull() && !item.IsNull() &&
          ((VarIsStr(lv) && !IsDateVar(item)) || (VarIsStr(item) && kind != ntEqual));
      if (pattern) {
        r = MatchLikeValues(lv, item);
        if (notLeft) r = !r;
      } else if (ops.BoolCompare) {
        if (lv.IsNull() || item.IsNull())
          r = lv == item;
        else
          r = VarToBoolean(lv) == VarToBoolean(item);
      } else if (IsDateVar(lv) && IsDateVar(item)) {
        r = DateMs(lv) == DateMs(item);
      } else {
        r = lv == item;
      }
    }
    if (kind == ntNoEqual || kind == ntNotLike || kind == ntNotIn) r = !r;
    return Variant(r);
  }

  // >, <, >= and <=: False when either side is Null.
  Variant Order(TExpressionNode* node) {
    const TOperands ops = Operands(node);
    if (ops.Left.IsNull() || ops.Right.IsNull()) return Variant(false);
    switch (node->NodeType) {
      case ntMore:
        return Variant(ops.Left > ops.Right);
      case ntLess:
        return Variant(ops.Left < ops.Right);
      case ntMoreEqual:
        return Variant(ops.Left >= ops.Right);
      default:
        return Variant(ops.Left <= ops.Right);
    }
  }

  // +, -, * and /: Null once a Null side meets a tree that reads calculated fields.
  Variant Arithmetic(TExpressionNode* node) {
    const TOperands ops = Operands(node);
    const Variant& lv = ops.Left;
    const Variant& rv = ops.Right;
    if ((lv.IsNull() || rv.IsNull()) && usesCalcFields_) return Variant::Null();
    Variant result;
    switch (node->NodeType) {
      case ntPlus:
        result = lv + rv;
        break;
      case ntMinus:
        result = lv - rv;
        break;
      case ntMul:
        result = lv * rv;
        break;
      default:
        result = Quotient(lv, rv);
        break;
    }
    if (result.IsNull() && !ops.KeepNull) return Variant(false);
    return result;
  }

  // A missing dividend stays missing (Variant division gives Null), not an infinity.
  static Variant Quotient(const Variant& lv, const Variant& rv) {
    if (lv.IsNull() || rv.IsNull() || !(rv == Variant(Int32(0)))) return lv / rv;
    if (lv == Variant(Int32(0))) return Variant(std::numeric_limits<float>::quiet_NaN());
    if (lv > Variant(Int32(0))) return Variant(std::numeric_limits<float>::infinity());
    return Variant(-std::numeric_limits<float>::infinity());
  }

  // A field, through its function when it has one; a Null that a function met or that a
  // calculated field holds stays Null.
  Variant FieldValue(TExpressionNode* node) {
    Variant result = ReadField(node);
    bool keepNull = false;
    if (node->LeftOperand) {
      if (result.IsNull())
        keepNull = true;
      else
        result = ApplyFunction(node->LeftOperand->NodeType, result, node->RightOperand);
    }
    if (IsCalcKind(node->FieldDesc)) {
      usesCalcFields_ = true;
      if (result.IsNull()) keepNull = true;
    }
    if (result.IsNull() && !keepNull) return Variant(false);
    return result;
  }

  // A constant or a nested call, through its function when it has one.
  Variant Constant(TExpressionNode* node) {
    Variant result = node->NestedCall ? Eval(node->NestedCall) : node->Value;
    if (node->LeftOperand && !result.IsNull())
      result = ApplyFunction(node->LeftOperand->NodeType, result, node->RightOperand);
    if (result.IsNull()) return Variant(false);
    return result;
  }

  TData& data_;
  TFieldDesc* const currentField_;
  const void* const currentData_;
  const Word currentDataLength_;
  bool& usesCalcFields_;
};

}  // namespace

Variant TData::Eval(TExpressionNode* node, bool& usesCalcFields) {
  return InternalEval(node, nullptr, nullptr, 0, usesCalcFields);
}

Variant TData::EvalNode(TExpressionNode* node) {
  bool usesCalcFields = false;
  return Eval(node, usesCalcFields);
}

Variant TData::InternalEval(TExpressionNode* node, TFieldDesc* currentField,
                            const void* currentData, Word currentDataLength, bool& usesCalcFields) {
  return TEvaluator(*this, currentField, currentData, currentDataLength, usesCalcFields).Eval(node);
}

void TData::CheckFieldConstraint(TFieldDesc* field, void* recordBuffer, const void* fieldData,
                                 Word fieldDataLength, TFieldConstraint* constraint) {
  EvalRecordBuffer = recordBuffer;
  if (!constraint || !constraint->Root) return;
  bool usesCalcFields = false;
  if (!Truth(InternalEval(constraint->Root, field, fieldData, fieldDataLength, usesCalcFields)))
    constraint->RaiseConstraintError();
}

void TData::CheckRecordConstraints(void* recordBuffer, TNyObjectList* constraints) {
  if (!constraints) return;
  for (int i = 0; i < constraints->Count(); ++i) {
    EvalRecordBuffer = recordBuffer;
    auto* constraint = static_cast<TConstraint*>(constraints->Items(i));
    if (!constraint || !constraint->Root) continue;
    bool usesCalcFields = false;
    if (!Truth(Eval(constraint->Root, usesCalcFields))) constraint->RaiseConstraintError();
  }
}
