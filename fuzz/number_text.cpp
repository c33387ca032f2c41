// Number texts: integers of every width, floats, booleans and their Variant conversions.
// Plain decimal texts are checked against the C library (strtod, strtold and an exact integer
// reading), and every value read must print as a text that reads back to itself.
//
// Input: an options byte (bit 0: "," as the decimal separator), then the text.

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "FuzzSupport.h"
#include "rtl/FormatSettings.h"
#include "rtl/SysUtils.h"
#include "rtl/Variants.h"

namespace {

// The text without the blanks and controls the float reader skips at both ends.
std::string_view TrimControls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// [+-]digits[.digits][(e|E)[+-]digits] with at least one mantissa digit.
bool IsPlainDecimal(std::string_view s, char separator) {
  size_t i = 0, digits = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == separator) {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

// The exact value of [ \t]*[+-]?digits, or false when the text is not of that form. Values
// beyond 128 bits are reported as out of every range by saturating.
bool ExactDecimal(std::string_view s, bool& negative, unsigned __int128& magnitude) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  magnitude = 0;
  const unsigned __int128 cap = static_cast<unsigned __int128>(1) << 100;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    if (magnitude < cap) magnitude = magnitude * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

template <class T>
bool FitsSigned(bool negative, unsigned __int128 magnitude, T& value) {
  const unsigned __int128 max = static_cast<unsigned __int128>(std::numeric_limits<T>::max());
  if (negative ? magnitude > max + 1 : magnitude > max) return false;
  value = negative ? static_cast<T>(-static_cast<__int128>(magnitude)) : static_cast<T>(magnitude);
  return true;
}

bool SameFloat(long double a, long double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b;
}

void CheckIntegers(std::string_view text) {
  Int32 i32 = 0;
  Int64 i64 = 0;
  UInt64 u64 = 0;
  const bool ok32 = TryStrToInt(text, i32);
  const bool ok64 = TryStrToInt64(text, i64);
  const bool okU = TryStrToUInt64(text, u64);

  // The raising forms agree with the Try forms.
  FUZZ_CHECK(fuzz::Guarded([&] { FUZZ_CHECK(StrToInt(text) == i32); }) == ok32);
  FUZZ_CHECK(fuzz::Guarded([&] { FUZZ_CHECK(StrToInt64(text) == i64); }) == ok64);
  FUZZ_CHECK(fuzz::Guarded([&] { FUZZ_CHECK(StrToUInt64(text) == u64); }) == okU);
  FUZZ_CHECK(StrToIntDef(text, 12345) == (ok32 ? i32 : 12345));
  FUZZ_CHECK(StrToInt64Def(text, -7) == (ok64 ? i64 : -7));

  // A value's decimal text reads back to the value.
  Int32 r32 = 0;
  Int64 r64 = 0;
  UInt64 rU = 0;
  if (ok32) FUZZ_CHECK(TryStrToInt(IntToStr(i32), r32) && r32 == i32);
  if (ok64) FUZZ_CHECK(TryStrToInt64(IntToStr(i64), r64) && r64 == i64);
  if (okU) FUZZ_CHECK(TryStrToUInt64(UIntToStr(u64), rU) && rU == u64);

  // Decimal texts: exactly the values of the range.
  bool negative = false;
  unsigned __int128 magnitude = 0;
  if (text.size() <= 255 && ExactDecimal(text, negative, magnitude)) {
    Int32 want32 = 0;
    Int64 want64 = 0;
    const bool fits32 = FitsSigned(negative, magnitude, want32);
    const bool fits64 = FitsSigned(negative, magnitude, want64);
    const bool fitsU = !negative && magnitude <= std::numeric_limits<UInt64>::max();
    FUZZ_CHECK(ok32 == fits32 && (!ok32 || i32 == want32), std::string(text));
    FUZZ_CHECK(ok64 == fits64 && (!ok64 || i64 == want64), std::string(text));
    const bool minusSign = text.find('-') != std::string_view::npos;
    FUZZ_CHECK(okU == (fitsU && !minusSign), std::string(text));
    if (okU) FUZZ_CHECK(u64 == static_cast<UInt64>(magnitude), std::string(text));
  }
}

void CheckFloats(std::string_view text, const TFormatSettings& fs) {
  Extended ext = 0;
  Double dbl = 0;
  const bool okExt = TryStrToFloat(text, ext, fs);
  const bool okDbl = TryStrToFloat(text, dbl, fs);
  Extended viaText = 0;
  FUZZ_CHECK(TextToFloat(text, viaText, fs) == okExt);
  if (okExt) FUZZ_CHECK(SameFloat(viaText, ext));
  FUZZ_CHECK(fuzz::Guarded([&] { FUZZ_CHECK(SameFloat(StrToFloat(text, fs), ext)); }) == okExt);

  // Plain decimal texts against the C library, which rounds correctly as well.
  const std::string_view core = TrimControls(text);
  if (text.size() <= 255 && IsPlainDecimal(core, fs.DecimalSeparator)) {
    std::string c(core);
    if (fs.DecimalSeparator != '.')
      for (char& ch : c)
        if (ch == fs.DecimalSeparator) ch = '.';
    errno = 0;
    const long double wantExt = std::strtold(c.c_str(), nullptr);
    const bool extRange = std::isfinite(wantExt);
    errno = 0;
    const double wantDbl = std::strtod(c.c_str(), nullptr);
    const bool dblRange = std::isfinite(wantDbl);
    if (okExt) FUZZ_CHECK(extRange && SameFloat(ext, wantExt), c);
    if (!okExt) FUZZ_CHECK(!extRange, c);
    if (okDbl) FUZZ_CHECK(dblRange && SameFloat(dbl, wantDbl), c);
    if (!okDbl) FUZZ_CHECK(!dblRange, c);
  }

  // The 15-digit text reads back to a value that prints the same.
  if (okExt) {
    const AnsiString printed = FloatToStr(ext, fs);
    Extended again = 0;
    FUZZ_CHECK(TryStrToFloat(printed, again, fs), printed);
    fuzz::Same("FloatToStr is not stable", FloatToStr(again, fs), printed);
    for (TFloatFormat f : {ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency}) {
      FloatToStrF(ext, f, 18, 4, fs);
      FloatToText(ext, fvDouble, f, 15, 2, fs);
    }
  }
}

void CheckBoolean(std::string_view text) {
  bool b = false;
  const bool ok = TryStrToBool(text, b);
  Extended f = 0;
  if (TextToFloat(text, f)) FUZZ_CHECK(ok && b == (f != 0));
  if (ok) {
    bool again = false;
    FUZZ_CHECK(TryStrToBool(BoolToStr(b, true), again) && again == b);
    FUZZ_CHECK(TryStrToBool(BoolToStr(b, false), again) && again == b);
  }
  FUZZ_CHECK(fuzz::Guarded([&] { FUZZ_CHECK(StrToBool(text) == b); }) == ok);
}

// A text Variant converts to an extended as a 64-bit integer text, else as a float text. (Texts
// that only the unsigned reader takes, such as a NUL-ended digit run beyond the signed range,
// convert by other rules.)
void CheckVariant(std::string_view text) {
  const Variant v{AnsiString(text)};
  Int64 i64 = 0;
  Extended ext = 0;
  bool known = true;
  long double want = 0;
  if (TryStrToInt64(text, i64))
    want = static_cast<long double>(i64);
  else if (TryStrToFloat(text, ext))
    want = ext;
  else
    known = false;
  Extended got = 0;
  const bool ok = fuzz::Guarded([&] { got = VarToExtended(v); });
  if (known) FUZZ_CHECK(ok && SameFloat(got, want), std::string(text));
  for (TVarType vt :
       {varSmallint, varInteger, varSingle, varDouble, varCurrency, varDate, varBoolean,
        varShortInt, varByte, varWord, varLongWord, varInt64, varUInt64, varOleStr})
    fuzz::Guarded([&] { VarToStr(VarAsType(v, vt)); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const Byte options = in.Byte();
  const std::string_view text = in.TakeRest();
  TFormatSettings fs = DefaultFormatSettings();
  if (fuzz::Input::Bit(options, 0)) {
    fs.DecimalSeparator = ',';
    fs.ThousandSeparator = '.';
  }
  CheckIntegers(text);
  CheckFloats(text, fs);
  CheckBoolean(text);
  CheckVariant(text);
  return 0;
}
