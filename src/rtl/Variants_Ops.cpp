// Variant comparison and arithmetic, driven by VarCompareRules and VarArithRules (Variants.h).

#include <cmath>
#include <cstring>
#include <limits>

#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"
#include "rtl/Variants.h"
#include "rtl/Variants_Internal.h"

using namespace VariantDetail;

namespace {

constexpr Int128 Int32Min = std::numeric_limits<Int32>::min();
constexpr Int128 Int32Max = std::numeric_limits<Int32>::max();
constexpr Int128 Int64Min = std::numeric_limits<Int64>::min();
constexpr Int128 Int64Max = std::numeric_limits<Int64>::max();
constexpr Int128 UInt64Max = std::numeric_limits<UInt64>::max();

TVariantRelationship Rel(int c) {
  return c < 0 ? vrLessThan : c > 0 ? vrGreaterThan : vrEqual;
}

TVariantRelationship Invert(TVariantRelationship r) {
  return r == vrLessThan ? vrGreaterThan : r == vrGreaterThan ? vrLessThan : r;
}

bool IsText(const Variant& v) {
  return v.VarType() == varString || v.VarType() == varOleStr;
}

// The category a number belongs to, for a second look-up in the tables.
TVarCategory CategoryOf(const TNum& n) {
  switch (n.Kind) {
    case nkInt:
      return vcInteger;
    case nkCurr:
      return vcCurrency;
    case nkFloat:
      return vcFloat;
    default:
      return vcDate;
  }
}

// The zero of a category, which Empty stands for.
Variant ZeroOf(const Variant& like) {
  switch (VarCategory(like.VarType())) {
    case vcBoolean:
      return Variant(false);
    case vcCurrency:
      return Variant::FromCurrency(0);
    case vcFloat:
      return Variant(0.0);
    case vcDate:
      return Variant::FromDateTime(0);
    case vcString:
      return like.VarType() == varOleStr ? Variant(std::u16string_view())
                                         : Variant(std::string_view());
    default:
      return Variant(0);
  }
}

// ---- Comparison -----------------------------------------------------------------------------

int CompareInt128(Int128 a, Int128 b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

TVariantRelationship CompareNum(const TNum& a, const TNum& b) {
  if (a.Kind <= nkCurr && b.Kind <= nkCurr) {
    Int128 x = a.Kind == nkCurr || b.Kind == nkInt ? a.I : a.I * 10000;
    Int128 y = b.Kind == nkCurr || a.Kind == nkInt ? b.I : b.I * 10000;
    return Rel(CompareInt128(x, y));
  }
  auto value = [](const TNum& n) -> long double {
    if (n.Kind == nkInt) return static_cast<long double>(n.I);
    if (n.Kind == nkCurr) return static_cast<long double>(n.I) / 10000;
    return n.D;
  };
  long double x = value(a), y = value(b);
  if (x < y) return vrLessThan;
  if (x > y) return vrGreaterThan;
  if (x == y) return vrEqual;
  return vrNotEqual;  // NaN
}

TVariantRelationship CompareBytes(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c == 0) c = a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  return Rel(c);
}

TVariantRelationship CompareTexts(const Variant& a, const Variant& b) {
  if (a.VarType() == varOleStr && b.VarType() == varOleStr)
    return Rel(a.WStrView().compare(b.WStrView()));
  AnsiString ba, bb;
  return CompareBytes(Utf8Of(a, ba), Utf8Of(b, bb));
}

// The text a of a crStrXxx pair compared as text with the other value's text.
TVariantRelationship CompareTextWith(const Variant& text, std::string_view other) {
  AnsiString buffer;
  return CompareBytes(Utf8Of(text, buffer), other);
}

// The custom type that decides for a and b, and both operands of that type.
struct TCustomPair {
  const TCustomVariantType* Type = nullptr;
  const Variant* Left = nullptr;
  const Variant* Right = nullptr;
  Variant Promoted;
};

void PromotePair(const Variant& a, const Variant& b, TVarOp op, TCustomPair& p) {
  TVarType required = varEmpty;
  p.Left = &a;
  p.Right = &b;
  if (VarCategory(a.VarType()) == vcCustom) {
    p.Type = FindCustomVariantType(a.VarType());
    if (b.VarType() == a.VarType()) return;
    if (!p.Type->RightPromotion(b, op, required)) RaiseInvalidOp();
    p.Promoted = VarAsType(b, required);
    if (p.Promoted.VarType() != a.VarType()) RaiseInvalidOp();
    p.Right = &p.Promoted;
  } else {
    p.Type = FindCustomVariantType(b.VarType());
    if (!p.Type->LeftPromotion(a, op, required)) RaiseInvalidOp();
    p.Promoted = VarAsType(a, required);
    if (p.Promoted.VarType() != b.VarType()) RaiseInvalidOp();
    p.Left = &p.Promoted;
  }
}

TVariantRelationship CompareStandard(const Variant& a, const Variant& b) {
  TVarCategory ca = VarCategory(a.VarType()), cb = VarCategory(b.VarType());
  TNum x, y;
  switch (VarCompareRules[ca][cb]) {
    case crNull:
      if (ca == vcNull && cb == vcNull) return vrEqual;
      return ca == vcNull ? vrLessThan : vrGreaterThan;
    case crEmpty:
      if (ca == vcEmpty && cb == vcEmpty) return vrEqual;
      return ca == vcEmpty ? CompareStandard(ZeroOf(b), b) : CompareStandard(a, ZeroOf(a));
    case crBool:
      return Rel((VariantAccess::Boolean(a) ? 1 : 0) - (VariantAccess::Boolean(b) ? 1 : 0));
    case crNum:
      ScalarNum(a, x);
      ScalarNum(b, y);
      return CompareNum(x, y);
    case crStrBool: {
      bool textIsLeft = ca == vcString;
      const Variant& text = textIsLeft ? a : b;
      const Variant& flag = textIsLeft ? b : a;
      AnsiString buffer;
      bool value;
      TVariantRelationship r;
      if (TextBool(Utf8Of(text, buffer), value))
        r = CompareStandard(Variant(value), flag);
      else
        r = CompareTextWith(text, TextOf(flag));
      return textIsLeft ? r : Invert(r);
    }
    case crStrNum:
    case crStrDate: {
      bool textIsLeft = ca == vcString;
      const Variant& text = textIsLeft ? a : b;
      const Variant& other = textIsLeft ? b : a;
      AnsiString buffer;
      std::string_view t = Utf8Of(text, buffer);
      bool found = false;
      if (VarCompareRules[ca][cb] == crStrDate) {
        double d;
        if (TryStrToDateTime(t, d)) x.Kind = nkDate, x.D = d, found = true;
      }
      if (!found) found = TextNum(t, x);
      TVariantRelationship r;
      if (found) {
        ScalarNum(other, y);
        r = CompareNum(x, y);
      } else {
        r = CompareTextWith(text, TextOf(other));
      }
      return textIsLeft ? r : Invert(r);
    }
    case crText:
      return CompareTexts(a, b);
    default:
      RaiseInvalidOp();
  }
}

bool CompareOp(const Variant& a, const Variant& b, TVarOp op) {
  if (VarCompareRules[VarCategory(a.VarType())][VarCategory(b.VarType())] == crCustom) {
    TCustomPair p;
    PromotePair(a, b, op, p);
    return p.Type->CompareOp(*p.Left, *p.Right, op);
  }
  return Matches(CompareStandard(a, b), op);
}

// ---- Arithmetic -----------------------------------------------------------------------------

// An integer result by the arInt rule.
Variant IntResult(Int128 r, bool wide, bool isUnsigned) {
  if (isUnsigned && r >= 0 && r <= UInt64Max) return Variant(static_cast<UInt64>(r));
  if (!wide && r >= Int32Min && r <= Int32Max) return Variant(static_cast<Int32>(r));
  if (r >= Int64Min && r <= Int64Max) return Variant(static_cast<Int64>(r));
  return Variant(static_cast<double>(r));
}

Variant CurrResult(Int128 amount) {
  if (amount < Int64Min || amount > Int64Max) RaiseOverflow();
  return Variant::FromCurrency(static_cast<Int64>(amount));
}

double DoubleOf(const TNum& n) {
  if (n.Kind == nkInt) return static_cast<double>(n.I);
  if (n.Kind == nkCurr) return static_cast<double>(static_cast<Int64>(n.I)) / 10000.0;
  return n.D;
}

// The integer of a number for div, mod and the bitwise operations (as VarToInt64's rounding).
Int128 IntOf(const TNum& n, bool& wide) {
  if (n.Kind == nkInt) return n.I;
  wide = true;
  if (n.Kind == nkCurr) return CurrRound(n.I, 10000);
  if (!std::isfinite(n.D) || std::fabs(n.D) >= 1.9e19) RaiseOverflow();
  Int128 r = RoundHalfEven(n.D);
  if (r < Int64Min || r > UInt64Max) RaiseOverflow();
  return r;
}

// The number of one operand of a fixed-domain operation; other is the other operand's category.
TNum OperandNum(const Variant& v, TVarCategory other) {
  TNum n;
  if (ScalarNum(v, n)) return n;
  if (IsText(v)) {
    AnsiString buffer;
    std::string_view t = Utf8Of(v, buffer);
    if (TextNum(t, n)) return n;
    double d;
    if (other == vcDate && TryStrToDateTime(t, d)) {
      n.Kind = nkDate, n.D = d;
      return n;
    }
  }
  RaiseCast();
}

Variant Concat(const Variant& a, const Variant& b) {
  if (a.VarType() == varString && b.VarType() == varString) {
    std::string_view x = a.StrView(), y = b.StrView();
    StrRep* r = NewStr(x.size() + y.size(), 1);
    std::memcpy(Chars8(r), x.data(), x.size());
    std::memcpy(Chars8(r) + x.size(), y.data(), y.size());
    Variant v;
    VariantAccess::SetStr(v, varString, r);
    return v;
  }
  WideString x = VarToWideStr(a);
  x += VarToWideStr(b);
  return Variant(x);
}

// + - * on two numbers; the domain comes from the table cell of their categories.
Variant NumArith(const TNum& x, const TNum& y, TVarOp op) {
  switch (VarArithRules[CategoryOf(x)][CategoryOf(y)]) {
    case arInt: {
      Int128 r;
      bool overflow = false;
      if (op == opAdd)
        r = x.I + y.I;
      else if (op == opSubtract)
        r = x.I - y.I;
      else
        overflow = __builtin_mul_overflow(x.I, y.I, &r);
      if (overflow)
        return Variant(
            static_cast<double>(static_cast<long double>(x.I) * static_cast<long double>(y.I)));
      return IntResult(r, x.Wide || y.Wide, x.Unsigned || y.Unsigned);
    }
    case arCurr: {
      Int128 a = x.Kind == nkCurr ? x.I : x.I * 10000;
      Int128 b = y.Kind == nkCurr ? y.I : y.I * 10000;
      if (op == opAdd) return CurrResult(a + b);
      if (op == opSubtract) return CurrResult(a - b);
      Int128 p;
      if (__builtin_mul_overflow(a, b, &p)) RaiseOverflow();
      return CurrResult(CurrRound(p, 10000));
    }
    case arFloat: {
      if (x.Single && y.Single) {
        float a = static_cast<float>(x.D), b = static_cast<float>(y.D);
        return Variant(op == opAdd ? a + b : op == opSubtract ? a - b : a * b);
      }
      double a = DoubleOf(x), b = DoubleOf(y);
      return Variant(op == opAdd ? a + b : op == opSubtract ? a - b : a * b);
    }
    default: {  // arDate
      double a = DoubleOf(x), b = DoubleOf(y);
      if (op == opAdd) return Variant::FromDateTime(a + b);
      if (op == opSubtract) {
        if (x.Kind == nkDate && y.Kind == nkDate) return Variant(a - b);
        return Variant::FromDateTime(a - b);
      }
      return Variant(a * b);
    }
  }
}

Variant AddSubMul(const Variant& a, const Variant& b, TVarOp op) {
  TVarCategory ca = VarCategory(a.VarType()), cb = VarCategory(b.VarType());
  switch (VarArithRules[ca][cb]) {
    case arEmpty:
      if (ca == vcEmpty && cb == vcEmpty) return Variant(0);
      if (op == opAdd && (ca == vcString || cb == vcString)) return ca == vcString ? a : b;
      return ca == vcEmpty ? AddSubMul(Variant(0), b, op) : AddSubMul(a, Variant(0), op);
    case arStr:
      if (op == opAdd) return Concat(a, b);
      return NumArith(OperandNum(a, cb), OperandNum(b, ca), op);
    case arStrNum:
    case arStrDate:
    case arInt:
    case arCurr:
    case arFloat:
    case arDate:
      return NumArith(OperandNum(a, cb), OperandNum(b, ca), op);
    default:
      RaiseInvalidOp();
  }
}

Variant DivMod(const Variant& a, const Variant& b, TVarOp op) {
  TNum x = OperandNum(a, VarCategory(b.VarType())), y = OperandNum(b, VarCategory(a.VarType()));
  bool wide = x.Wide || y.Wide;
  Int128 i = IntOf(x, wide), j = IntOf(y, wide);
  if (j == 0) throw EZeroDivide(SDivByZero);
  return IntResult(op == opIntDivide ? i / j : i % j, wide, x.Unsigned || y.Unsigned);
}

// The Boolean of an operand of a logical operation, when it has one.
bool LogicalOperand(const Variant& v, bool& value) {
  if (v.VarType() == varBoolean) return value = VariantAccess::Boolean(v) != 0, true;
  if (v.VarType() == varEmpty) return value = false, true;
  if (IsText(v)) {
    AnsiString buffer;
    return TextBool(Utf8Of(v, buffer), value);
  }
  return false;
}

UInt64 Bits(Int128 v) {
  return static_cast<UInt64>(v);
}

Variant BitsResult(UInt64 r, bool wide, bool isUnsigned) {
  if (isUnsigned) return Variant(r);
  if (!wide) return Variant(static_cast<Int32>(static_cast<UInt32>(r)));
  return Variant(static_cast<Int64>(r));
}

Variant Logical(const Variant& a, const Variant& b, TVarOp op) {
  bool x, y;
  if ((a.VarType() == varBoolean || b.VarType() == varBoolean) && LogicalOperand(a, x) &&
      LogicalOperand(b, y))
    return Variant(op == opAnd ? (x && y) : op == opOr ? (x || y) : (x != y));
  TNum n = OperandNum(a, VarCategory(b.VarType())), m = OperandNum(b, VarCategory(a.VarType()));
  bool wide = n.Wide || m.Wide;
  UInt64 i = Bits(IntOf(n, wide)), j = Bits(IntOf(m, wide));
  UInt64 r = op == opAnd ? (i & j) : op == opOr ? (i | j) : (i ^ j);
  return BitsResult(r, wide, n.Unsigned || m.Unsigned);
}

}  // namespace

// ---- Public operations -----------------------------------------------------------------------

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  if (VarCompareRules[VarCategory(a.VarType())][VarCategory(b.VarType())] == crCustom) {
    TCustomPair p;
    PromotePair(a, b, opCompare, p);
    TVariantRelationship rel = vrNotEqual;
    p.Type->Compare(*p.Left, *p.Right, rel);
    return rel;
  }
  return CompareStandard(a, b);
}

bool VarSameValue(const Variant& a, const Variant& b) {
  return CompareOp(a, b, opCmpEQ);
}
bool operator==(const Variant& a, const Variant& b) {
  return CompareOp(a, b, opCmpEQ);
}
bool operator<(const Variant& a, const Variant& b) {
  return CompareOp(a, b, opCmpLT);
}
bool operator<=(const Variant& a, const Variant& b) {
  return CompareOp(a, b, opCmpLE);
}
bool operator>(const Variant& a, const Variant& b) {
  return CompareOp(a, b, opCmpGT);
}
bool operator>=(const Variant& a, const Variant& b) {
  return CompareOp(a, b, opCmpGE);
}

Variant VarBinaryOp(const Variant& a, const Variant& b, TVarOp op) {
  switch (VarArithRules[VarCategory(a.VarType())][VarCategory(b.VarType())]) {
    case arNull:
      return Variant::Null();
    case arError:
      RaiseInvalidOp();
    case arCustom: {
      TCustomPair p;
      PromotePair(a, b, op, p);
      Variant result = *p.Left;
      p.Type->BinaryOp(result, *p.Right, op);
      return result;
    }
    default:
      break;
  }
  switch (op) {
    case opAdd:
    case opSubtract:
    case opMultiply:
      return AddSubMul(a, b, op);
    case opDivide:
      return Variant(DoubleOf(OperandNum(a, VarCategory(b.VarType()))) /
                     DoubleOf(OperandNum(b, VarCategory(a.VarType()))));
    case opIntDivide:
    case opModulus:
      return DivMod(a, b, op);
    case opAnd:
    case opOr:
    case opXor:
      return Logical(a, b, op);
    default:
      RaiseInvalidOp();
  }
}

Variant VarUnaryOp(const Variant& a, TVarOp op) {
  TVarCategory c = VarCategory(a.VarType());
  if (c == vcNull) return Variant::Null();
  if (c == vcInvalid || (op != opNegate && op != opNot)) RaiseInvalidOp();
  if (c == vcCustom) {
    Variant result = a;
    FindCustomVariantType(a.VarType())->UnaryOp(result, op);
    return result;
  }
  if (op == opNot) {
    if (c == vcBoolean) return Variant(VariantAccess::Boolean(a) == 0);
    if (c == vcString) {
      AnsiString buffer;
      std::string_view t = Utf8Of(a, buffer);
      if (SameText(t, "True")) return Variant(false);
      if (SameText(t, "False")) return Variant(true);
    }
    TNum n = OperandNum(a, vcInteger);
    bool wide = n.Wide;
    return BitsResult(~Bits(IntOf(n, wide)), wide, n.Unsigned);
  }
  if (c == vcEmpty) return Variant(0);
  if (c == vcBoolean) return Variant(VariantAccess::Boolean(a) ? 1 : 0);
  TNum n = OperandNum(a, vcInteger);
  switch (n.Kind) {
    case nkInt:
      return IntResult(-n.I, n.Wide, false);
    case nkCurr:
      return CurrResult(-n.I);
    case nkFloat:
      if (n.Single) return Variant(-static_cast<float>(n.D));
      return Variant(-n.D);
    default:
      return Variant::FromDateTime(-n.D);
  }
}

namespace VariantDetail {

bool Matches(TVariantRelationship rel, TVarOp op) {
  switch (op) {
    case opCmpEQ:
      return rel == vrEqual;
    case opCmpNE:
      return rel != vrEqual;
    case opCmpLT:
      return rel == vrLessThan;
    case opCmpLE:
      return rel == vrLessThan || rel == vrEqual;
    case opCmpGT:
      return rel == vrGreaterThan;
    default:
      return rel == vrGreaterThan || rel == vrEqual;
  }
}

}  // namespace VariantDetail
