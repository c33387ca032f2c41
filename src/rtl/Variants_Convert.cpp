// Variant conversions: VarAsType and the VarToXxx functions.

#include <cfloat>
#include <cmath>
#include <limits>

#include "rtl/Variants.h"
#include "rtl/Variants_Internal.h"

using namespace VariantDetail;

namespace {

// The bounds are Int128 like the values tested against them, so one comparison works for signed
// and unsigned 64-bit ranges and a negative value never wraps into a large unsigned one.
constexpr Int128 Int64Min = std::numeric_limits<Int64>::min();
constexpr Int128 Int64Max = std::numeric_limits<Int64>::max();
constexpr Int128 UInt64Max = std::numeric_limits<UInt64>::max();

bool IsCustomCode(TVarType vt) {
  return vt >= varFirstCustom && vt <= varLastCustom;
}

// A custom Variant converted by its type to the kind vt (which may hand back another standard
// kind); a standard Variant unchanged.
const Variant& Standard(const Variant& v, TVarType vt, Variant& buffer) {
  // The result refers either to v or to buffer, so the caller must keep both alive while using it.
  if (!IsCustomCode(v.VarType())) return v;
  const TCustomVariantType* type = FindCustomVariantType(v.VarType());
  if (!type) throw EVariantBadVarTypeError(SVarBadType);
  buffer.Clear();
  type->CastTo(buffer, v, vt);
  // CastTo may choose another standard kind, but a custom one is refused, so callers need no
  // second round.
  if (IsCustomCode(buffer.VarType())) RaiseCast();
  return buffer;
}

// The number of a standard Variant for a numeric target: scalars, Empty and texts.
TNum NumberOf(const Variant& v) {
  TNum n;
  if (ScalarNum(v, n)) return n;
  if (v.VarType() == varString || v.VarType() == varOleStr) {
    AnsiString buffer;
    if (TextNum(Utf8Of(v, buffer), n)) return n;
  }
  // Null, arrays and texts that do not parse as a number end here.
  RaiseCast();
}

// The integer a number stands for; floats, dates and currency rounded to nearest, ties to even.
// Anything outside -2^63 .. 2^64 - 1 overflows.
Int128 IntegerOf(const TNum& n) {
  Int128 r;
  switch (n.Kind) {
    case nkInt:
      return n.I;
    case nkCurr:
      return CurrRound(n.I, 10000);
    default:
      // NaN, infinities and huge values must go before the cast to Int128. The limit lies a little
      // above 2^64, so 2^64 itself passes here and is caught by the exact check below.
      if (!std::isfinite(n.D) || std::fabs(n.D) >= 1.9e19) RaiseOverflow();
      r = RoundHalfEven(n.D);
      if (r < Int64Min || r > UInt64Max) RaiseOverflow();
      return r;
  }
}

// The range is tested after rounding: for a Byte target 255.4 gives 255, while 255.5 rounds to 256
// and overflows. vt matters only to custom types, as the kind to ask for.
Int128 CheckedInteger(const Variant& v, TVarType vt, Int128 lo, Int128 hi) {
  Variant buffer;
  Int128 r = IntegerOf(NumberOf(Standard(v, vt, buffer)));
  if (r < lo || r > hi) RaiseOverflow();
  return r;
}

double DoubleOf(const TNum& n) {
  switch (n.Kind) {
    case nkInt:
      return static_cast<double>(n.I);
    case nkCurr:
      return static_cast<double>(static_cast<Int64>(n.I)) / 10000.0;
    default:
      return n.D;
  }
}

Variant TextVariant8(const Variant& v) {
  return Variant(TextOf(v));
}

// Both string kinds skip TextOf, and with it a detour through an intermediate UTF-8 string.
Variant TextVariant16(const Variant& v) {
  if (v.VarType() == varOleStr) return v;
  if (v.VarType() == varString) return Variant(Utf8ToUtf16(v.StrView()));
  return Variant(Utf8ToUtf16(TextOf(v)));
}

}  // namespace

namespace VariantDetail {

bool ScalarNum(const Variant& v, TNum& n) noexcept {
  n = TNum();
  switch (v.VarType()) {
    case varEmpty:
      return true;
    case varBoolean:
      // Any nonzero stored value counts as True and becomes -1, so True converts to the integer
      // -1.
      n.I = VariantAccess::Boolean(v) ? -1 : 0;
      return true;
    case varShortInt:
      n.I = VariantAccess::ShortInt(v);
      return true;
    case varByte:
      n.I = VariantAccess::AsByte(v);
      return true;
    case varSmallint:
      n.I = VariantAccess::Smallint(v);
      return true;
    case varWord:
      n.I = VariantAccess::AsWord(v);
      return true;
    case varInteger:
      n.I = VariantAccess::Integer(v);
      return true;
    case varLongWord:
      n.I = VariantAccess::LongWord(v), n.Wide = true;
      return true;
    case varInt64:
      n.I = VariantAccess::AsInt64(v), n.Wide = true;
      return true;
    case varUInt64:
      n.I = VariantAccess::AsUInt64(v), n.Wide = true, n.Unsigned = true;
      return true;
    case varCurrency:
      n.Kind = nkCurr, n.I = VariantAccess::Curr(v);
      return true;
    case varSingle:
      n.Kind = nkFloat, n.D = VariantAccess::Single(v), n.Single = true;
      return true;
    case varDouble:
      n.Kind = nkFloat, n.D = VariantAccess::AsDouble(v);
      return true;
    case varDate:
      n.Kind = nkDate, n.D = VariantAccess::AsDouble(v);
      return true;
    default:
      return false;
  }
}

bool TextNum(std::string_view s, TNum& n) {
  n = TNum();
  Int64 i;
  UInt64 u;
  double d;
  // Integer forms are tried before the float form so that long integers stay exact:
  // 9007199254740993 would become 9007199254740992 as a double. The unsigned attempt serves values
  // above the Int64 maximum.
  if (ParseInt64(s, i)) {
    n.I = i;
    n.Wide = i < std::numeric_limits<Int32>::min() || i > std::numeric_limits<Int32>::max();
    return true;
  }
  if (ParseUInt64(s, u)) {
    n.I = u, n.Wide = true;
    return true;
  }
  if (ParseDouble(s, d)) {
    n.Kind = nkFloat, n.D = d;
    return true;
  }
  return false;
}

bool TextBool(std::string_view s, bool& b) {
  if (SameTextAscii(s, "True")) return b = true, true;
  if (SameTextAscii(s, "False")) return b = false, true;
  TNum n;
  if (!TextNum(s, n)) return false;
  // TextNum yields only nkInt or nkFloat, so two cases suffice. On a text that is no number b is
  // left unset.
  b = n.Kind == nkInt ? n.I != 0 : n.D != 0;
  return true;
}

// The view points into v or into buffer, so it is valid only while that one lives unchanged. v
// must be varString or varOleStr; other kinds are not checked for here.
std::string_view Utf8Of(const Variant& v, AnsiString& buffer) {
  if (v.VarType() == varString) return v.StrView();
  buffer = Utf16ToUtf8(v.WStrView());
  return buffer;
}

AnsiString TextOf(const Variant& v) {
  switch (v.VarType()) {
    case varEmpty:
      return AnsiString();
    case varBoolean:
      return VariantAccess::Boolean(v) ? "True" : "False";
    case varShortInt:
    case varByte:
    case varSmallint:
    case varWord:
    case varInteger:
    case varInt64: {
      TNum n;
      ScalarNum(v, n);
      return IntText(static_cast<Int64>(n.I));
    }
    case varLongWord:
      return UIntText(VariantAccess::LongWord(v));
    // Unsigned values have their own formatter, because those above 2^63 - 1 would turn negative
    // in the Int64 path above.
    case varUInt64:
      return UIntText(VariantAccess::AsUInt64(v));
    case varSingle:
      return SingleText(VariantAccess::Single(v));
    case varDouble:
      return DoubleText(VariantAccess::AsDouble(v));
    case varCurrency:
      return CurrText(VariantAccess::Curr(v));
    case varDate:
      return DateText(VariantAccess::AsDouble(v));
    case varString:
      return AnsiString(v.StrView());
    case varOleStr:
      return Utf16ToUtf8(v.WStrView());
    default:
      // The recursion is one level deep at most, since Standard never returns a custom kind.
      if (IsCustomCode(v.VarType())) {
        Variant buffer;
        return TextOf(Standard(v, varString, buffer));
      }
      RaiseCast();
  }
}

// Works from the floor, so negatives need no special case: -2.5 has floor -3 and difference 0.5,
// and as -3 is odd it goes up to -2; 2.5 has floor 2, which is even and stays. The floor must fit
// Int128, which callers ensure by limiting x first.
Int128 RoundHalfEven(double x) {
  double f = std::floor(x);
  double diff = x - f;
  Int128 r = static_cast<Int128>(f);
  if (diff > 0.5 || (diff == 0.5 && (r & 1) != 0)) ++r;
  return r;
}

// Division truncates toward zero and the remainder takes the sign of amount, so the remainder's
// magnitude is compared with half the divisor, which must be positive. With divisor 10000, 25000
// is a tie on the even 2 and stays, while 35000 is a tie on 3 and becomes 4.
Int128 CurrRound(Int128 amount, Int128 divisor) {
  Int128 q = amount / divisor;
  Int128 rem = amount % divisor;
  if (rem != 0) {
    Int128 twice = 2 * (rem < 0 ? -rem : rem);
    // The direction comes from amount because q may be 0 and carry no sign: -6000 gives q 0 and
    // must become -1.
    if (twice > divisor || (twice == divisor && (q & 1) != 0)) q += amount < 0 ? -1 : 1;
  }
  return q;
}

}  // namespace VariantDetail

// ---- Public conversions ----------------------------------------------------------------------

AnsiString VarToStr(const Variant& v) {
  // Null has to be handled before TextOf, which raises for it; here it reads as an empty text.
  if (v.VarType() == varNull) return AnsiString();
  return TextOf(v);
}

WideString VarToWideStr(const Variant& v) {
  if (v.VarType() == varNull) return WideString();
  if (v.VarType() == varOleStr) return WideString(v.WStrView());
  if (v.VarType() == varString) return Utf8ToUtf16(v.StrView());
  return Utf8ToUtf16(TextOf(v));
}

Int64 VarToInt64(const Variant& v) {
  return static_cast<Int64>(CheckedInteger(v, varInt64, Int64Min, Int64Max));
}

Int32 VarToInt32(const Variant& v) {
  return static_cast<Int32>(CheckedInteger(v, varInteger, std::numeric_limits<Int32>::min(),
                                           std::numeric_limits<Int32>::max()));
}

// Since rounding precedes the range test, -0.5 is accepted as 0 while -1 overflows.
UInt64 VarToUInt64(const Variant& v) {
  return static_cast<UInt64>(CheckedInteger(v, varUInt64, 0, UInt64Max));
}

Double VarToDouble(const Variant& v) {
  Variant buffer;
  const Variant& s = Standard(v, varDouble, buffer);
  TNum n;
  if (ScalarNum(s, n)) return DoubleOf(n);
  if (s.VarType() == varString || s.VarType() == varOleStr) {
    AnsiString text;
    double d;
    // Text is parsed directly as a double, without TextNum's integer attempts; a failed parse
    // falls through to the cast error.
    if (ParseDouble(Utf8Of(s, text), d)) return d;
  }
  RaiseCast();
}

Single VarToSingle(const Variant& v) {
  double d = VarToDouble(v);
  // Infinities and NaN pass through to the float; only finite values beyond its range, such as
  // 3.5e38, overflow.
  if (std::isfinite(d) && std::fabs(d) > FLT_MAX) RaiseOverflow();
  return static_cast<float>(d);
}

Extended VarToExtended(const Variant& v) {
  Variant buffer;
  const Variant& s = Standard(v, varDouble, buffer);
  TNum n;
  if (ScalarNum(s, n)) {
    // Integers and currency are converted directly to Extended rather than through DoubleOf, so no
    // digits are lost to a double on the way where Extended is wider.
    if (n.Kind == nkInt) return static_cast<Extended>(n.I);
    if (n.Kind == nkCurr) return static_cast<Extended>(n.I) / 10000;
    return n.D;
  }
  if (s.VarType() == varString || s.VarType() == varOleStr) {
    AnsiString text;
    std::string_view t = Utf8Of(s, text);
    Int64 i;
    long double x;
    // An integer text is read exactly first; the float parser takes whatever does not fit Int64.
    if (ParseInt64(t, i)) return static_cast<Extended>(i);
    if (ParseExtended(t, x)) return x;
  }
  RaiseCast();
}

bool VarToBoolean(const Variant& v) {
  Variant buffer;
  const Variant& s = Standard(v, varBoolean, buffer);
  TNum n;
  // Relies on the order of TNumKind: nkInt and nkCurr come first and use I, the later kinds use D.
  // Currency needs no unscaling for a zero test, so 0.0001, held as 1, is True.
  if (ScalarNum(s, n)) return n.Kind <= nkCurr ? n.I != 0 : n.D != 0;
  if (s.VarType() == varString || s.VarType() == varOleStr) {
    AnsiString text;
    bool b;
    if (TextBool(Utf8Of(s, text), b)) return b;
  }
  RaiseCast();
}

double VarToDateTime(const Variant& v) {
  Variant buffer;
  const Variant& s = Standard(v, varDate, buffer);
  TNum n;
  if (ScalarNum(s, n)) return DoubleOf(n);
  if (s.VarType() == varString || s.VarType() == varOleStr) {
    AnsiString text;
    std::string_view t = Utf8Of(s, text);
    double d;
    // A date text is preferred; a plain number is the fallback and is taken directly as the date
    // value, as numeric Variants are above.
    if (ParseDateTime(t, d) || ParseDouble(t, d)) return d;
  }
  RaiseCast();
}

Int64 VarToCurrencyScaled(const Variant& v) {
  Variant buffer;
  TNum n = NumberOf(Standard(v, varCurrency, buffer));
  Int128 amount;
  switch (n.Kind) {
    case nkInt:
      amount = n.I * 10000;
      break;
    case nkCurr:
      return static_cast<Int64>(n.I);
    default:
      // A coarse limit that keeps the scaled value small enough for RoundHalfEven. 9.3e14 passes
      // it but scales to 9.3e18, which the final check rejects. In range, 1.23456 scales to
      // 12345.6 and is stored as 12346.
      if (!std::isfinite(n.D) || std::fabs(n.D) >= 1e15) RaiseOverflow();
      amount = RoundHalfEven(n.D * 10000);
      break;
  }
  if (amount < Int64Min || amount > Int64Max) RaiseOverflow();
  return static_cast<Int64>(amount);
}

Variant VarAsType(const Variant& v, TVarType vt) {
  if (v.VarType() == vt) return v;
  // Custom targets come before the Null test, so their type's Cast also receives Null sources and
  // decides about them.
  if (IsCustomCode(vt)) {
    const TCustomVariantType* type = FindCustomVariantType(vt);
    if (!type) throw EVariantBadVarTypeError(SVarBadType);
    Variant dest;
    type->Cast(dest, v);
    return dest;
  }
  // Empty and Null as targets discard the source value, whatever standard or custom kind it has.
  if (vt == varEmpty) return Variant();
  if (vt == varNull) return Variant::Null();
  TVarCategory c = VarCategory(v.VarType());
  // Null is refused for the remaining targets, so converting it to varString raises here although
  // VarToStr returns an empty text.
  if (c == vcNull || c == vcInvalid) RaiseCast();
  // Each integer case passes the exact bounds of its target to CheckedInteger, so the narrowing
  // casts cannot change the value. A new integer kind needs its own matching bounds.
  switch (vt) {
    case varSmallint:
      return Variant(static_cast<Int16>(CheckedInteger(v, vt, -32768, 32767)));
    case varInteger:
      return Variant(static_cast<Int32>(CheckedInteger(v, vt, std::numeric_limits<Int32>::min(),
                                                       std::numeric_limits<Int32>::max())));
    case varShortInt:
      return Variant(static_cast<Int8>(CheckedInteger(v, vt, -128, 127)));
    case varByte:
      return Variant(static_cast<Byte>(CheckedInteger(v, vt, 0, 255)));
    case varWord:
      return Variant(static_cast<Word>(CheckedInteger(v, vt, 0, 65535)));
    case varLongWord:
      return Variant(static_cast<UInt32>(CheckedInteger(v, vt, 0, 4294967295u)));
    case varInt64:
      return Variant(static_cast<Int64>(CheckedInteger(v, vt, Int64Min, Int64Max)));
    case varUInt64:
      return Variant(static_cast<UInt64>(CheckedInteger(v, vt, 0, UInt64Max)));
    case varSingle:
      return Variant(VarToSingle(v));
    case varDouble:
      return Variant(VarToDouble(v));
    case varCurrency:
      return Variant::FromCurrency(VarToCurrencyScaled(v));
    case varDate:
      return Variant::FromDateTime(VarToDateTime(v));
    case varBoolean:
      return Variant(VarToBoolean(v));
    case varString:
      return TextVariant8(v);
    case varOleStr: {
      Variant buffer;
      // A custom source is resolved here with varOleStr as the wanted kind; left to TextOf, it
      // would be asked for varString instead.
      return TextVariant16(Standard(v, varOleStr, buffer));
    }
    case varDispatch:
    case varError:
    case varVariant:
    case varUnknown:
    case varUString:
      RaiseCast();
    default:
      // Array and by-reference codes give a cast error like the kinds above; other codes not
      // listed are reported as a bad type.
      if (vt & (varArray | varByRef)) RaiseCast();
      throw EVariantBadVarTypeError(SVarBadType);
  }
}
