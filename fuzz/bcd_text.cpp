// Decimal texts: a BCD read from a text prints as a text that reads back to the same value; its
// double and extended are those the C library reads from the text; its currency, integer,
// measures, normal forms, sums and Variants agree with each other and with its text; currency
// texts read back to themselves. Raw 34-byte records either raise or print as a text of their
// value.
//
// Input: an options byte (bit 0: "," as the decimal separator; bit 1: the rest is a raw record),
// then two number texts parted by ";" (or the record).

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "FuzzSupport.h"
#include "core/NyFunctions_Bcd.h"
#include "rtl/FmtBcd.h"
#include "rtl/SysUtils.h"
#include "rtl/Variants.h"

namespace {

struct Digits {
  bool negative = false;
  std::string integer;   // without leading zeros
  std::string fraction;  // as held
};

// The parts of a text BcdToStr wrote.
Digits Split(std::string_view t, char separator) {
  Digits d;
  if (!t.empty() && t.front() == '-') d.negative = true, t.remove_prefix(1);
  const size_t dot = t.find(separator);
  d.integer = std::string(t.substr(0, dot));
  if (dot != std::string_view::npos) d.fraction = std::string(t.substr(dot + 1));
  while (!d.integer.empty() && d.integer.front() == '0') d.integer.erase(0, 1);
  return d;
}

bool AllZero(std::string_view s) {
  return s.find_first_not_of('0') == std::string_view::npos;
}

// [+-]digits[sep digits][(e|E)[+-]digits] after blanks are trimmed.
bool IsPlainDecimal(std::string_view s, char separator) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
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

std::string CText(std::string_view s, char separator) {
  std::string c(s);
  for (char& ch : c)
    if (ch == separator) ch = '.';
  return c;
}

// The integer the value rounds or truncates to, from its text; false beyond Int64.
bool IntegerOf(const Digits& d, bool truncate, Int64& out) {
  if (d.integer.size() > 19) return false;
  unsigned __int128 m = 0;
  for (char c : d.integer) m = m * 10 + static_cast<unsigned>(c - '0');
  if (!truncate && !d.fraction.empty() && d.fraction[0] >= '5') ++m;
  const unsigned __int128 max = static_cast<unsigned __int128>(std::numeric_limits<Int64>::max());
  if (d.negative ? m > max + 1 : m > max) return false;
  out = d.negative ? static_cast<Int64>(-static_cast<__int128>(m)) : static_cast<Int64>(m);
  return true;
}

// Checks of one value read from a text (text empty for a raw record).
void CheckValue(const TBcd& b, std::string_view text, const TFormatSettings& fs) {
  const AnsiString printed = BcdToStr(b, fs);
  TBcd again{};
  FUZZ_CHECK(TryStrToBcd(printed, again, fs), printed);
  FUZZ_CHECK(BcdCompare(again, b) == 0, printed);
  fuzz::Same("BcdToStr is not stable", BcdToStr(again, fs), printed);
  const Digits d = Split(printed, fs.DecimalSeparator);

  // The nearest double and extended to the exact value are those of the text.
  if (!text.empty() && IsPlainDecimal(text, fs.DecimalSeparator)) {
    std::string c = CText(text, fs.DecimalSeparator);
    const double wantD = std::strtod(c.c_str(), nullptr);
    const long double wantE = std::strtold(c.c_str(), nullptr);
    if (std::isfinite(wantD)) FUZZ_CHECK(BcdToDouble(b) == wantD, c);
    if (std::isfinite(wantE)) FUZZ_CHECK(BcdToExtended(b) == wantE, c);
  }

  // Measures, from the text.
  const bool zero = AllZero(d.integer) && AllZero(d.fraction);
  if (!text.empty()) FUZZ_CHECK(IsBcdZero(b) == zero, printed);
  FUZZ_CHECK(IsBcdInteger(b) == AllZero(d.fraction), printed);
  std::string all = d.integer + d.fraction;
  const size_t first = all.find_first_not_of('0'), last = all.find_last_not_of('0');
  const int precision = first == std::string::npos ? 0 : static_cast<int>(last - first + 1);
  FUZZ_CHECK(GetBcdPrecision(b) == precision, printed);
  const size_t lastFrac = d.fraction.find_last_not_of('0');
  const int scale = lastFrac == std::string::npos ? 0 : static_cast<int>(lastFrac + 1);
  FUZZ_CHECK(GetBcdScale(b) == scale, printed);

  // Integers: truncated and rounded half away from zero.
  for (bool truncate : {true, false}) {
    Int64 want = 0;
    const bool fits = IntegerOf(d, truncate, want);
    Int64 got = 0;
    const bool ok = fuzz::Guarded([&] { got = BcdToInt64(b, truncate); });
    FUZZ_CHECK(ok == fits && (!ok || got == want), printed);
  }

  // Currency: BCDToCurr agrees with the text's currency and with BcdToCurrency.
  Currency viaRecord{}, viaText{};
  const bool okRecord = BCDToCurr(b, viaRecord);
  const bool okText = TryStrToCurr(printed, viaText, fs);
  FUZZ_CHECK(okRecord == okText && (!okRecord || viaRecord == viaText), printed);
  Currency viaFunction{};
  const bool okFunction = fuzz::Guarded([&] { viaFunction = BcdToCurrency(b); });
  FUZZ_CHECK(okFunction == okRecord && (!okRecord || viaFunction == viaRecord), printed);
  if (okRecord) {
    TBcd c{};
    FUZZ_CHECK(CurrToBCD(viaRecord, c, 32, 4));
    FUZZ_CHECK(BcdCompare(c, CurrencyToBcd(viaRecord)) == 0);
    Currency back{};
    FUZZ_CHECK(TryStrToCurr(CurrToStr(viaRecord, fs), back, fs) && back == viaRecord);
  }

  // Normal forms keep the value whenever they say so.
  for (int p : {0, 1, 4, precision, precision + 2, 32, 64})
    for (int s : {0, 2, scale, 63}) {
      TBcd n{};
      if (TryNormalizeBcd(b, n, p, s)) {
        FUZZ_CHECK(BcdCompare(n, b) == 0, printed);
        FUZZ_CHECK(n.Precision == p && (n.SignSpecialPlaces & 0x3F) == s);
      }
    }

  // A double of the value: 15 significant digits, as its float text; the two may round an exact
  // tie differently (to even, away from zero), so they may differ by one in the last digit.
  fuzz::Guarded([&] {
    const double dbl = BcdToDouble(b);
    if (!std::isfinite(dbl) || dbl == 0) return;
    const TBcd rounded = DoubleToBcd(dbl);
    TBcd fromText{}, diff{}, unit{};
    if (!TryStrToBcd(FloatToStr(dbl), fromText)) return;
    BcdSubtract(rounded, fromText, diff);
    if (BcdCompare(diff, IntegerToBcd(0)) < 0) BcdSubtract(IntegerToBcd(0), diff, diff);
    const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(dbl))));
    if (!TryStrToBcd("1E" + std::to_string(exponent - 13), unit)) return;  // beyond 63 places
    FUZZ_CHECK(BcdCompare(diff, unit) < 0, BcdToStr(rounded) + " vs " + FloatToStr(dbl));
  });

  // Variants.
  fuzz::Guarded([&] {
    const Variant v = VarFMTBcdCreate(b);
    fuzz::Same("BCD Variant text", VarToStr(v), BcdToStr(b));
    FUZZ_CHECK(BcdCompare(VarToBcd(v), b) == 0);
    if (!text.empty() && fs.DecimalSeparator == '.') {
      TBcd fromVariant{};
      VariantToBcd(fromVariant, Variant(AnsiString(text)));
      FUZZ_CHECK(BcdCompare(fromVariant, b) == 0);
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const Byte options = in.Byte();
  TFormatSettings fs = DefaultFormatSettings();
  if (fuzz::Input::Bit(options, 0)) fs.DecimalSeparator = ',';

  if (fuzz::Input::Bit(options, 1)) {
    // A raw record as a slot holds it.
    TBcd raw;
    std::memset(&raw, 0, sizeof raw);
    const std::string_view bytes = in.TakeRest();
    std::memcpy(&raw, bytes.data(), std::min(bytes.size(), sizeof raw));
    AnsiString printed;
    if (!fuzz::Guarded([&] { printed = BcdToStr(raw, fs); })) return 0;
    CheckValue(raw, {}, fs);
    return 0;
  }

  const std::string_view first = in.Until(';');
  const std::string_view second = in.TakeRest();
  TBcd a{}, b{};
  const bool okA = TryStrToBcd(first, a, fs);
  FUZZ_CHECK(fuzz::Guarded([&] { StrToBcd(first, fs); }) == okA);
  Currency c{};
  const bool okC = TryStrToCurr(first, c, fs);
  FUZZ_CHECK(fuzz::Guarded([&] { FUZZ_CHECK(StrToCurr(first, fs) == c); }) == okC);
  if (okC) {
    Currency back{};
    FUZZ_CHECK(TryStrToCurr(CurrToStr(c, fs), back, fs) && back == c, std::string(first));
  }
  if (!okA) return 0;
  // The currency of the text is that of its record.
  Currency viaRecord{};
  if (BCDToCurr(a, viaRecord)) FUZZ_CHECK(okC && viaRecord == c, std::string(first));
  CheckValue(a, first, fs);

  // Sums: (a + b) - b is a, a + b lies above b exactly when a is positive, a - a is zero.
  if (TryStrToBcd(second, b, fs)) {
    fuzz::Guarded([&] {
      TBcd sum{}, back{}, none{};
      BcdAdd(a, b, sum);
      BcdSubtract(sum, b, back);
      FUZZ_CHECK(BcdCompare(back, a) == 0, BcdToStr(back));
      FUZZ_CHECK(BcdCompare(sum, b) == BcdCompare(a, IntegerToBcd(0)), BcdToStr(sum));
      BcdSubtract(a, a, none);
      FUZZ_CHECK(BcdCompare(none, IntegerToBcd(0)) == 0);
    });
  }
  return 0;
}
