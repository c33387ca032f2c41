#pragma once
// Text and number routines of the platform layer: integer and float texts, Format, trimming,
// ASCII and locale-aware case change and comparison, 1-based substring routines, UTF-8 <-> UTF-16.
//
// None of them reads or changes global mutable state: number texts take a TFormatSettings
// (by default the fixed process defaults), and the locale-aware routines use the process locale
// built once from LANG (see rtl/Locale.h for overloads with an explicit locale).

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "rtl/FormatSettings.h"
#include "rtl/System.h"

// ---------------------------------------------------------------------------------------------
// Format

// One argument of Format. Built implicitly from the value; it only refers to string arguments
// (they must outlive the Format call, which temporaries in the argument list do). Integers keep
// their width, so %x and %u of a negative 32-bit value show its 32-bit pattern.
class FormatArg {
 public:
  enum Kind : Byte { kInt, kUInt, kFloat, kString, kChar, kBool, kPointer };

  FormatArg(signed char v) : FormatArg(static_cast<Int64>(v), 32) {}
  FormatArg(short v) : FormatArg(static_cast<Int64>(v), 32) {}
  FormatArg(int v) : FormatArg(static_cast<Int64>(v), 32) {}
  FormatArg(long v) : FormatArg(static_cast<Int64>(v), 64) {}
  FormatArg(long long v) : FormatArg(static_cast<Int64>(v), 64) {}
  FormatArg(unsigned char v) : FormatArg(static_cast<UInt64>(v), 32) {}
  FormatArg(unsigned short v) : FormatArg(static_cast<UInt64>(v), 32) {}
  FormatArg(unsigned v) : FormatArg(static_cast<UInt64>(v), 32) {}
  FormatArg(unsigned long v) : FormatArg(static_cast<UInt64>(v), 64) {}
  FormatArg(unsigned long long v) : FormatArg(static_cast<UInt64>(v), 64) {}
  FormatArg(float v) : kind_(kFloat), f_(v) {}
  FormatArg(double v) : kind_(kFloat), f_(v) {}
  FormatArg(long double v) : kind_(kFloat), f_(v) {}
  FormatArg(bool v) : kind_(kBool), i_(v ? 1 : 0) {}
  FormatArg(char v) : kind_(kChar), i_(static_cast<unsigned char>(v)) {}
  FormatArg(const char* v) : kind_(kString), s_(v ? std::string_view(v) : std::string_view()) {}
  FormatArg(const AnsiString& v) : kind_(kString), s_(v) {}
  FormatArg(std::string_view v) : kind_(kString), s_(v) {}
  // UTF-16 text is converted to UTF-8 when the argument is made.
  FormatArg(const WideString& v);
  FormatArg(std::u16string_view v);
  FormatArg(const char16_t* v);
  FormatArg(const void* v) : kind_(kPointer), p_(v) {}
  FormatArg(std::nullptr_t) : kind_(kPointer), p_(nullptr) {}

  Kind GetKind() const { return kind_; }
  int Bits() const { return bits_; }  // 32 or 64 for integers
  Int64 AsInt64() const { return i_; }
  UInt64 AsUInt64() const { return u_; }
  Extended AsExtended() const { return f_; }
  std::string_view AsString() const { return owned_.empty() ? s_ : std::string_view(owned_); }
  const void* AsPointer() const { return p_; }

 private:
  FormatArg(Int64 v, int bits) : kind_(kInt), bits_(static_cast<Byte>(bits)), i_(v) {}
  FormatArg(UInt64 v, int bits) : kind_(kUInt), bits_(static_cast<Byte>(bits)), u_(v) {}

  Kind kind_;
  Byte bits_ = 64;
  union {
    Int64 i_ = 0;
    UInt64 u_;
    Extended f_;
    const void* p_;
  };
  std::string_view s_;
  AnsiString owned_;  // the UTF-8 form of a UTF-16 argument
};

// The message of every Format failure (bad specifier, missing or mismatched argument).
inline constexpr const char* SInvalidFormat = "Format '%s' invalid or incompatible with argument";

// Delphi-style formatting: "%" [index ":"] ["-"] [width] ["." precision] type, where index,
// width and precision may be "*" (taken from the next argument). Types (either case):
//   d  signed decimal (unsigned arguments print unsigned); precision = minimum digits (zeros)
//   u  unsigned decimal; a negative argument shows its unsigned pattern of its own width
//   x  hexadecimal, upper-case digits, the bit pattern of the argument's width; precision = digits
//   e  scientific: precision significant digits (default 15), "E", sign, at least 3 digits
//   f  fixed: precision decimals (default 2, at most 18), up to 18 significant digits
//   g  general: precision significant digits (default 15), exponent of at least 3 digits
//   n  as f with thousands separators
//   m  currency, by the settings' currency format (default decimals CurrencyDecimals)
//   p  pointer: 16 upper-case hexadecimal digits
//   s  text (strings, characters; bool gives "True"/"False"); precision = maximum bytes
// Width pads with blanks on the left, or on the right with "-"; widths count bytes; a negative
// "*" width or precision counts as 0. "%%" is "%".
// Float specifiers take only float arguments and d/u/x only integers; anything else raises
// EConvertError(SInvalidFormat). Floats print "NAN", "INF", "-INF" for the special values.
AnsiString Format(std::string_view fmt, std::initializer_list<FormatArg> args,
                  const TFormatSettings& fs = DefaultFormatSettings());

// ---------------------------------------------------------------------------------------------
// Integer texts
//
// Accepted: blanks and tabs before, an optional "+" or "-", an optional radix prefix ("$", "x",
// "X", or "0x"/"0X" when a character follows, for hexadecimal; "&" octal; "%" binary), then at
// least one digit of the radix (hexadecimal letters of either case). A NUL ends the number; any
// other character after it (a trailing blank too) fails, as does a text of more than 255
// characters. Decimal values must lie within the destination's range. Other radices give bit
// patterns of the destination's width, negated modulo 2^N by a "-": "$FFFFFFFF" is -1 as Int32
// and 4294967295 as Int64, "$" and sixteen F is -1 as Int64; more bits than the width fail.
// UInt64 takes no "-" at all.

inline constexpr const char* SInvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* SInvalidFloat = "'%s' is not a valid floating point value";
inline constexpr const char* SInvalidBoolean = "'%s' is not a valid boolean value";
inline constexpr const char* SInvalidGUID = "'%s' is not a valid GUID value";

AnsiString IntToStr(Int64 v);
AnsiString UIntToStr(UInt64 v);
// Upper-case hexadecimal digits, zero-padded to at least `digits` (at least one digit). A
// negative value shows 64 bits: pass static_cast<UInt32>(v) for the 32-bit pattern.
AnsiString IntToHex(UInt64 v, int digits);

bool TryStrToInt(std::string_view s, Int32& v);
bool TryStrToInt64(std::string_view s, Int64& v);
bool TryStrToUInt64(std::string_view s, UInt64& v);
// Raise EConvertError(SInvalidInteger) with the text.
Int32 StrToInt(std::string_view s);
Int64 StrToInt64(std::string_view s);
UInt64 StrToUInt64(std::string_view s);
Int32 StrToIntDef(std::string_view s, Int32 def);
Int64 StrToInt64Def(std::string_view s, Int64 def);

// Booleans: any number text (TextToFloat with the default settings): zero is false, anything
// else true; else the trimmed text equal to "True" or "False" (ASCII case-insensitive).
// StrToBool raises SInvalidBoolean.
bool TryStrToBool(std::string_view s, bool& v);
bool StrToBool(std::string_view s);
// "True"/"False" with useBoolStrs, else "-1"/"0".
AnsiString BoolToStr(bool b, bool useBoolStrs = false);

// ---------------------------------------------------------------------------------------------
// Float texts

enum TFloatFormat : Byte { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };
// The precision the value carries: limits the significant digits (single 7, double 17,
// extended 18; Currency formats as extended).
enum TFloatValue : Byte { fvExtended, fvCurrency, fvSingle, fvDouble };

// General format with 15 significant digits: fixed notation for decimal exponents -5..14 without
// trailing zeros (zero is "0"), else one digit, the rest without trailing zeros, "E", "-" for a
// negative exponent and the exponent without leading zeros (1.5E20, 1E-6). "-" for negatives;
// negative zero prints "0". NaN and infinities print "NAN", "INF", "-INF".
AnsiString FloatToStr(Extended v, const TFormatSettings& fs = DefaultFormatSettings());

// The value rounded correctly to `precision` significant digits (ties away from zero):
//   ffGeneral   as FloatToStr; fixed while the exponent is -5..precision-1; `digits` (0..4) is
//               the minimum number of exponent digits
//   ffExponent  d.ddd (precision digits) "E" sign and at least `digits` (0..4) exponent digits
//   ffFixed     `digits` (0..18) decimals; ffGeneral when the integer part has more than
//               `precision` digits
//   ffNumber    as ffFixed with the settings' thousands separator
//   ffCurrency  as ffNumber with the currency string placed by CurrencyFormat/NegCurrFormat
// Precision is clamped to 1..18. No sign is written when every digit written is zero.
AnsiString FloatToStrF(Extended v, TFloatFormat f, int precision, int digits,
                       const TFormatSettings& fs = DefaultFormatSettings());
// As FloatToStrF, with the precision further limited by the value's own type.
AnsiString FloatToText(Extended v, TFloatValue valueType, TFloatFormat f, int precision, int digits,
                       const TFormatSettings& fs = DefaultFormatSettings());

// Reads: blanks and controls (<= ' ') before and after, an optional sign, decimal digits with at
// most one decimal separator (the settings' one only) and at least one digit, an optional
// exponent "E"/"e" with optional sign and at least one digit; or "INF"/"NAN" (any case, with a
// sign). A text holding the thousands separator (when it differs from the decimal one) or of
// more than 255 characters fails. The result is correctly rounded; a finite text beyond the
// range fails.
bool TextToFloat(std::string_view s, Extended& v,
                 const TFormatSettings& fs = DefaultFormatSettings());
bool TryStrToFloat(std::string_view s, Extended& v,
                   const TFormatSettings& fs = DefaultFormatSettings());
// Rounded once, directly to double; beyond the double range fails.
bool TryStrToFloat(std::string_view s, Double& v,
                   const TFormatSettings& fs = DefaultFormatSettings());
// Raises EConvertError(SInvalidFloat).
Extended StrToFloat(std::string_view s, const TFormatSettings& fs = DefaultFormatSettings());

// ---------------------------------------------------------------------------------------------
// ASCII character tests and case change: the one place for them. Code units beyond ASCII are
// never letters or digits here and keep their value.

template <class C>
requires std::is_integral_v<C>
constexpr bool IsAsciiLetter(C c) {
  return (c >= C('A') && c <= C('Z')) || (c >= C('a') && c <= C('z'));
}
template <class C>
requires std::is_integral_v<C>
constexpr bool IsAsciiDigit(C c) {
  return c >= C('0') && c <= C('9');
}
template <class C>
requires std::is_integral_v<C>
constexpr C AsciiUpper(C c) {
  return (c >= C('a') && c <= C('z')) ? static_cast<C>(c - 32) : c;
}
template <class C>
requires std::is_integral_v<C>
constexpr C AsciiLower(C c) {
  return (c >= C('A') && c <= C('Z')) ? static_cast<C>(c + 32) : c;
}
// The value of a hexadecimal digit (either case), or -1.
template <class C>
requires std::is_integral_v<C>
constexpr int HexDigitValue(C c) {
  if (c >= C('0') && c <= C('9')) return static_cast<int>(c - C('0'));
  if (c >= C('a') && c <= C('f')) return static_cast<int>(c - C('a')) + 10;
  if (c >= C('A') && c <= C('F')) return static_cast<int>(c - C('A')) + 10;
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Trimming and ASCII case

// Remove the characters <= ' ' (blanks and controls) at the ends.
AnsiString Trim(std::string_view s);
AnsiString TrimLeft(std::string_view s);
AnsiString TrimRight(std::string_view s);
WideString Trim(std::u16string_view s);
WideString TrimLeft(std::u16string_view s);
WideString TrimRight(std::u16string_view s);
// Literal overloads, so that Trim("x") is not ambiguous.
inline AnsiString Trim(const char* s) {
  return Trim(std::string_view(s));
}
inline AnsiString TrimLeft(const char* s) {
  return TrimLeft(std::string_view(s));
}
inline AnsiString TrimRight(const char* s) {
  return TrimRight(std::string_view(s));
}
inline AnsiString Trim(const AnsiString& s) {
  return Trim(std::string_view(s));
}
inline AnsiString TrimLeft(const AnsiString& s) {
  return TrimLeft(std::string_view(s));
}
inline AnsiString TrimRight(const AnsiString& s) {
  return TrimRight(std::string_view(s));
}
inline WideString Trim(const WideString& s) {
  return Trim(std::u16string_view(s));
}
inline WideString TrimLeft(const WideString& s) {
  return TrimLeft(std::u16string_view(s));
}
inline WideString TrimRight(const WideString& s) {
  return TrimRight(std::u16string_view(s));
}

// Only 'a'..'z' / 'A'..'Z' change; other bytes are kept.
AnsiString UpperCase(std::string_view s);
AnsiString LowerCase(std::string_view s);

// Results are -1, 0 or 1. CompareStr: unsigned bytes, a prefix first. CompareText: the same
// after changing ASCII letters to upper case (so '_' sorts after letters).
int CompareStr(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------------------------
// Locale-aware (collation and case change of the process locale from LANG; code-point order and
// simple case mapping when LANG is unset, "C", "POSIX" or not available; see rtl/Locale.h).
// 8-bit texts are UTF-8; case change keeps malformed bytes unchanged. Results -1, 0, 1.

AnsiString AnsiUpperCase(std::string_view s);
AnsiString AnsiLowerCase(std::string_view s);
int AnsiCompareStr(std::string_view a, std::string_view b);
// Case-insensitive: both texts lower-cased, then collated.
int AnsiCompareText(std::string_view a, std::string_view b);
bool AnsiSameText(std::string_view a, std::string_view b);
WideString WideUpperCase(std::u16string_view s);
WideString WideLowerCase(std::u16string_view s);
int WideCompareStr(std::u16string_view a, std::u16string_view b);
int WideCompareText(std::u16string_view a, std::u16string_view b);

// ---------------------------------------------------------------------------------------------
// Substrings (1-based byte positions)

// Position of the first sub in s at or after offset; 0 when absent or sub is empty.
// An offset below 1 counts as 1.
int Pos(std::string_view sub, std::string_view s, int offset = 1);
// count bytes from index; index below 1 counts as 1, a count beyond the end stops at the end,
// a count below 1 or an index beyond the end gives "".
AnsiString Copy(std::string_view s, int index, int count);

using TReplaceFlags = Byte;
enum TReplaceFlag : Byte { rfReplaceAll = 1, rfIgnoreCase = 2 };
// Replaces the first (or with rfReplaceAll every) occurrence of old; rfIgnoreCase matches ASCII
// letters case-insensitively. An empty old changes nothing.
AnsiString StringReplace(std::string_view s, std::string_view old, std::string_view neu,
                         TReplaceFlags flags);

// ---------------------------------------------------------------------------------------------
// UTF-8 <-> UTF-16

// UTF-16 surrogates: the one place for their ranges. A high surrogate followed by a low one is
// a pair; any other surrogate is unpaired.
constexpr bool IsHighSurrogate(UInt32 u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
constexpr bool IsLowSurrogate(UInt32 u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}
constexpr bool IsSurrogate(UInt32 u) {
  return u >= 0xD800 && u <= 0xDFFF;
}

// Strict: each malformed UTF-8 sequence (stray continuation byte, truncated sequence, overlong
// form, encoded surrogate, value above U+10FFFF) becomes one U+FFFD, by the maximal-subpart rule;
// characters above U+FFFF become surrogate pairs. A lone surrogate encodes as U+FFFD (EF BF BD).
WideString UTF8Decode(std::string_view s);
AnsiString UTF8Encode(std::u16string_view s);

// Buffer conversions with the platform conversion's replacements: a malformed UTF-8 sequence
// becomes "?", an unpaired surrogate is dropped. Only whole characters are written, followed by
// a terminating zero. The result counts what was written plus the zero (0 when maxDest is 0);
// with a null dest, what the whole conversion needs plus the zero.
size_t UnicodeToUtf8(char* dest, size_t maxDestBytes, const WideChar* src, size_t srcChars);
size_t Utf8ToUnicode(WideChar* dest, size_t maxDestChars, const char* src, size_t srcBytes);

// Their loops without the zero: whole characters into at most room units (bytes), the same
// replacements; a null dest counts. consumed receives the source units used.
size_t RtlUtf8ToUtf16(WideChar* dest, size_t room, const char* src, size_t n,
                      size_t& consumed) noexcept;
size_t RtlUtf16ToUtf8(char* dest, size_t room, const WideChar* src, size_t n,
                      size_t& consumed) noexcept;

// One step of both: the code point of the UTF-8 sequence at s[i] (i < n), advancing i past it;
// for a malformed sequence -1, with i advanced past its maximal subpart (at least one byte).
Int32 RtlDecodeUtf8(const char* s, size_t n, size_t& i);

// ---------------------------------------------------------------------------------------------
// GUIDs and system messages

struct TGUID {
  UInt32 D1;
  UInt16 D2;
  UInt16 D3;
  Byte D4[8];
};
static_assert(sizeof(TGUID) == 16);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case digits.
AnsiString GUIDToString(const TGUID& g);
// Only the 38-character braced form, digits of either case; raises EConvertError(SInvalidGUID).
TGUID StringToGUID(std::string_view s);
bool TryStringToGUID(std::string_view s, TGUID& g);

// The C library's text for an errno value.
AnsiString SysErrorMessage(int errorCode);
