#pragma once
// Shared internals of the Variant unit's sources: access to the value word, the buffers, the
// numeric form that conversions and operations work on, and the text hooks.

#include <string_view>

#include "rtl/Variants.h"

__extension__ using Int128 = __int128;

struct VariantAccess {
  static UInt64& Raw(Variant& v) { return v.raw_; }
  static const Variant& Self(const Variant& v) { return v; }
  static Int8 ShortInt(const Variant& v) { return v.vShortInt_; }
  static Byte AsByte(const Variant& v) { return v.vByte_; }
  static Int16 Smallint(const Variant& v) { return v.vSmallint_; }
  static Word AsWord(const Variant& v) { return v.vWord_; }
  static Int16 Boolean(const Variant& v) { return v.vBoolean_; }
  static Int32 Integer(const Variant& v) { return v.vInteger_; }
  static UInt32 LongWord(const Variant& v) { return v.vLongWord_; }
  static Int64 AsInt64(const Variant& v) { return v.vInt64_; }
  static UInt64 AsUInt64(const Variant& v) { return v.vUInt64_; }
  static float Single(const Variant& v) { return v.vSingle_; }
  static double AsDouble(const Variant& v) { return v.vDouble_; }
  static Int64 Curr(const Variant& v) { return v.vCurrency_; }
  static VariantDetail::StrRep* Str(const Variant& v) { return v.vStr_; }
  static VariantDetail::ArrayRep* Array(const Variant& v) { return v.vArray_; }
  static void SetArray(Variant& v, TVarType vt, VariantDetail::ArrayRep* rep) {
    v.Clear();
    v.vt_ = vt;
    v.vArray_ = rep;
  }
  static void SetStr(Variant& v, TVarType vt, VariantDetail::StrRep* rep) {
    v.Clear();
    v.vt_ = vt;
    v.vStr_ = rep;
  }
  static const void* ValuePtr(const Variant& v) { return &v.raw_; }
};

namespace VariantDetail {

// Buffers.
StrRep* NewStr(size_t length, size_t charSize);  // Refs 1, characters uninitialised but the NUL
inline char* Chars8(StrRep* r) {
  return reinterpret_cast<char*>(r + 1);
}
inline char16_t* Chars16(StrRep* r) {
  return reinterpret_cast<char16_t*>(r + 1);
}
inline Byte* ArrayBytes(ArrayRep* r) {
  return reinterpret_cast<Byte*>(r + 1);
}
inline Variant* ArrayItems(ArrayRep* r) {
  return reinterpret_cast<Variant*>(r + 1);
}
void ReleaseArray(ArrayRep* r) noexcept;
ArrayRep* CloneArray(const ArrayRep* r);

[[noreturn]] void RaiseCast();
[[noreturn]] void RaiseInvalidOp();
[[noreturn]] void RaiseOverflow();

// A number taken out of a Variant for conversions and arithmetic.
enum TNumKind : Byte { nkInt, nkCurr, nkFloat, nkDate };
struct TNum {
  TNumKind Kind = nkInt;
  bool Wide = false;      // an integer of a 64-bit kind (or varLongWord, or a text beyond 32 bits)
  bool Unsigned = false;  // from varUInt64
  bool Single = false;    // a float from varSingle
  Int128 I = 0;           // nkInt: the value; nkCurr: the amount times 10000
  double D = 0;           // nkFloat, nkDate
};
// The number of a Boolean, integer, currency, float or date Variant, or of Empty (0); false for
// other kinds (texts included).
bool ScalarNum(const Variant& v, TNum& n) noexcept;
// The number a text stands for: an integer text, else a float text.
bool TextNum(std::string_view s, TNum& n);
// The text of a Variant of any kind as UTF-8 (the basis of VarToStr); raises for Null, arrays
// and other kinds without text.
AnsiString TextOf(const Variant& v);
// The UTF-8 text of a string Variant (a view into it for varString).
std::string_view Utf8Of(const Variant& v, AnsiString& buffer);
// The Boolean a text stands for ("True" / "False" in any case, or a number).
bool TextBool(std::string_view s, bool& b);
Int128 RoundHalfEven(double x);                             // x finite
Int128 CurrRound(Int128 amountTimes10000, Int128 divisor);  // amount / divisor, ties to even

// The texts of single and currency values (Variants_Text.cpp), with the default format settings.
AnsiString SingleText(float v);
AnsiString CurrText(Int64 amountTimes10000);
// Whether a comparison's outcome satisfies op (opCmpEQ .. opCmpGE; anything else counts as
// opCmpGE).
bool Matches(TVariantRelationship rel, TVarOp op);

}  // namespace VariantDetail
