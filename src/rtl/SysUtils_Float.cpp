// Float texts: correctly rounded digits from the C library's exact conversion (only its digits
// are read, so the locale's decimal point does not matter), laid out by the TFloatFormat rules;
// parsing through strtold_l in the "C" locale.

#include <locale.h>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "rtl/SysUtils.h"
#include "rtl/SysUtils_Internal.h"

namespace {

// Enough significant digits that only an apparent exact tie needs a second look.
constexpr int kProbeDigits = 40;
constexpr int kMaxPrecision = 18;

locale_t CLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (!loc) throw EOutOfMemory("Out of memory");
  return loc;
}

// The decimal digits of a positive finite value: value = 0.d1d2... x 10^(exponent + 1),
// that is d1.d2d3... x 10^exponent. `count` digits; none for zero.
struct TDigits {
  char d[kProbeDigits + 1];
  int count = 0;
  int exponent = 0;
};

// Reads "d.ddddde[+-]x" as printed by %Le.
void ParseE(const char* p, char* digits, int& count, int& exponent) {
  count = 0;
  for (; *p && *p != 'e'; ++p)
    if (IsAsciiDigit(*p)) digits[count++] = *p;
  exponent = *p == 'e' ? std::atoi(p + 1) : 0;
}

// The digit at significant position `pos` of the exact decimal expansion of a.
char ExactDigit(Extended a, int pos) {
  int bin;
  frexpl(a, &bin);
  // a = M * 2^(bin - 64): an integer of about 0.302 * bin digits, or at most 64 - bin digits
  // after the point and 20 before it.
  int need = bin > 64 ? bin * 31 / 100 + 4 : 64 - bin + 24;
  if (need < pos + 2) need = pos + 2;
  std::string buf(static_cast<size_t>(need) + 16, '\0');
  snprintf(buf.data(), buf.size(), "%.*Le", need, a);
  std::string digits(buf.size(), '\0');
  int count, e;
  ParseE(buf.c_str(), digits.data(), count, e);
  return pos < count ? digits[static_cast<size_t>(pos)] : '0';
}

// Rounds a (positive, finite, non-zero) to `precision` significant digits, or with decimals >= 0
// to that many decimals but at most `precision` significant digits; ties away from zero. A
// fixed rounding may keep no digit: the result is then 0, or one unit of the last decimal.
TDigits RoundDigits(Extended a, int precision, int decimals = -1) {
  TDigits r;
  char probe[64];
  snprintf(probe, sizeof probe, "%.*Le", kProbeDigits - 1, a);
  char all[kProbeDigits + 8];
  int count, e;
  ParseE(probe, all, count, e);
  r.exponent = e;
  int keep = precision;
  if (decimals >= 0 && e + 1 + decimals < keep) keep = e + 1 + decimals;
  if (keep < 0) return r;
  char c = all[keep];
  bool up;
  if (c != '5') {
    up = c > '5';
  } else {
    bool restZero = true;
    for (int i = keep + 1; i < count && restZero; ++i) restZero = all[i] == '0';
    // The short print may have rounded up to the tie: the exact digit decides.
    up = !restZero || ExactDigit(a, keep) >= '5';
  }
  std::memcpy(r.d, all, static_cast<size_t>(keep));
  r.count = keep;
  if (up) {
    int i = keep - 1;
    while (i >= 0 && r.d[i] == '9') r.d[i--] = '0';
    if (i >= 0) {
      ++r.d[i];
    } else {
      // Carry out of the first digit, or rounding up from nothing: 10^(exponent + 1).
      if (keep == 0) r.count = 1;
      r.d[0] = '1';
      for (int k = 1; k < r.count; ++k) r.d[k] = '0';
      ++r.exponent;
    }
  }
  return r;
}

bool AllZero(const TDigits& t) {
  for (int i = 0; i < t.count; ++i)
    if (t.d[i] != '0') return false;
  return true;
}

void AppendExponent(AnsiString& out, int e, int minDigits, bool plusSign) {
  out += 'E';
  if (e < 0)
    out += '-';
  else if (plusSign)
    out += '+';
  char buf[12];
  int n = snprintf(buf, sizeof buf, "%d", e < 0 ? -e : e);
  for (int i = n; i < minDigits; ++i) out += '0';
  out.append(buf, static_cast<size_t>(n));
}

// Integer part digits of t (exponent >= 0), with separators every three digits when sep != 0.
void AppendIntegerPart(AnsiString& out, const TDigits& t, char sep) {
  if (t.count == 0 || t.exponent < 0) {
    out += '0';
    return;
  }
  int n = t.exponent + 1;
  for (int i = 0; i < n; ++i) {
    if (sep && i > 0 && (n - i) % 3 == 0) out += sep;
    out += i < t.count ? t.d[i] : '0';
  }
}

// Fixed layout of t with `decimals` decimals.
void AppendFixed(AnsiString& out, const TDigits& t, int decimals, char decSep, char thouSep) {
  AppendIntegerPart(out, t, thouSep);
  if (decimals <= 0) return;
  out += decSep;
  for (int j = 1; j <= decimals; ++j) {
    int idx = t.count == 0 ? -1 : t.exponent + j;
    out += (idx >= 0 && idx < t.count) ? t.d[idx] : '0';
  }
}

void AppendGeneral(AnsiString& out, bool negative, Extended a, int precision, int digits,
                   const TFormatSettings& fs) {
  if (a == 0) {
    out += '0';
    return;
  }
  TDigits t = RoundDigits(a, precision);
  while (t.count > 1 && t.d[t.count - 1] == '0') --t.count;
  if (negative) out += '-';
  if (t.exponent >= -5 && t.exponent < precision) {
    if (t.exponent < 0) {
      out += '0';
      out += fs.DecimalSeparator;
      out.append(static_cast<size_t>(-t.exponent - 1), '0');
      out.append(t.d, static_cast<size_t>(t.count));
    } else {
      AppendIntegerPart(out, t, 0);
      if (t.count > t.exponent + 1) {
        out += fs.DecimalSeparator;
        out.append(t.d + t.exponent + 1, static_cast<size_t>(t.count - t.exponent - 1));
      }
    }
    return;
  }
  out += t.d[0];
  if (t.count > 1) {
    out += fs.DecimalSeparator;
    out.append(t.d + 1, static_cast<size_t>(t.count - 1));
  }
  AppendExponent(out, t.exponent, digits, false);
}

void AppendExponentFormat(AnsiString& out, bool negative, Extended a, int precision, int digits,
                          const TFormatSettings& fs) {
  TDigits t;
  if (a == 0) {
    t.count = precision;
    std::memset(t.d, '0', static_cast<size_t>(precision));
  } else {
    t = RoundDigits(a, precision);
  }
  if (negative && !AllZero(t)) out += '-';
  out += t.d[0];
  if (precision > 1) {
    out += fs.DecimalSeparator;
    out.append(t.d + 1, static_cast<size_t>(precision - 1));
  }
  AppendExponent(out, t.exponent, digits, true);
}

// The currency layouts: CurrencyFormat 0..3 for positive values, NegCurrFormat 0..15 for negative
// ones; '$' stands for the currency string, '1' for the number.
const char* const kPosCurrency[4] = {"$1", "1$", "$ 1", "1 $"};
const char* const kNegCurrency[16] = {"($1)", "-$1",  "$-1",   "$1-",  "(1$)", "-1$",
                                      "1-$",  "1$-",  "-1 $",  "-$ 1", "1 $-", "$ 1-",
                                      "$ -1", "1- $", "($ 1)", "(1 $)"};

}  // namespace

void RtlAppendFloat(AnsiString& out, Extended v, TFloatFormat f, int precision, int digits,
                    const TFormatSettings& fs) {
  if (std::isnan(v)) {
    out += "NAN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-INF" : "INF";
    return;
  }
  if (precision < 1) precision = 1;
  if (precision > kMaxPrecision) precision = kMaxPrecision;
  bool negative = std::signbit(v);
  Extended a = negative ? -v : v;
  switch (f) {
    case ffGeneral:
    default:
      AppendGeneral(out, negative, a, precision, digits < 0 ? 0 : (digits > 4 ? 4 : digits), fs);
      return;
    case ffExponent:
      AppendExponentFormat(out, negative, a, precision, digits < 0 ? 0 : (digits > 4 ? 4 : digits),
                           fs);
      return;
    case ffFixed:
    case ffNumber:
    case ffCurrency:
      break;
  }
  if (digits < 0) digits = 0;
  if (digits > kMaxPrecision) digits = kMaxPrecision;
  TDigits t;
  if (a != 0) {
    t = RoundDigits(a, precision, digits);
    if (t.count > 0 && t.exponent + 1 > precision) {
      AppendGeneral(out, negative, a, precision, 0, fs);
      return;
    }
  }
  bool showSign = negative && !AllZero(t);
  AnsiString number;
  AppendFixed(number, t, digits, fs.DecimalSeparator, f == ffFixed ? 0 : fs.ThousandSeparator);
  if (f != ffCurrency) {
    if (showSign) out += '-';
    out += number;
    return;
  }
  const char* layout =
      showSign ? kNegCurrency[fs.NegCurrFormat & 15] : kPosCurrency[fs.CurrencyFormat & 3];
  for (const char* p = layout; *p; ++p) {
    if (*p == '$')
      out += fs.CurrencyString;
    else if (*p == '1')
      out += number;
    else
      out += *p;
  }
}

AnsiString FloatToStr(Extended v, const TFormatSettings& fs) {
  AnsiString r;
  RtlAppendFloat(r, v, ffGeneral, 15, 0, fs);
  return r;
}

AnsiString FloatToStrF(Extended v, TFloatFormat f, int precision, int digits,
                       const TFormatSettings& fs) {
  AnsiString r;
  RtlAppendFloat(r, v, f, precision, digits, fs);
  return r;
}

AnsiString FloatToText(Extended v, TFloatValue valueType, TFloatFormat f, int precision, int digits,
                       const TFormatSettings& fs) {
  int limit = valueType == fvSingle ? 7 : valueType == fvDouble ? 17 : kMaxPrecision;
  if (precision > limit) precision = limit;
  AnsiString r;
  RtlAppendFloat(r, v, f, precision, digits, fs);
  return r;
}

// ---------------------------------------------------------------------------------------------
// Parsing

namespace {

// Checks the syntax and writes the C form of the number ("-123.45e6") into c.
// 0 when the text is not a number; 1 for a number; 2 for infinity; 3 for NaN.
int ScanFloat(std::string_view s, const TFormatSettings& fs, std::string& c, bool& negative) {
  if (s.size() > 255) return 0;
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  s = s.substr(b, e - b);
  char decSep = fs.DecimalSeparator;
  if (fs.ThousandSeparator != decSep && s.find(fs.ThousandSeparator) != std::string_view::npos)
    return 0;
  size_t i = 0, n = s.size();
  negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string_view rest = s.substr(i);
  if (SameText(rest, "INF")) return 2;
  if (SameText(rest, "NAN")) return 3;
  c.clear();
  c.reserve(n + 2);
  if (negative) c += '-';
  size_t digits = 0;
  while (i < n && IsAsciiDigit(s[i])) {
    c += s[i++];
    ++digits;
  }
  if (i < n && s[i] == decSep) {
    c += '.';
    ++i;
    while (i < n && IsAsciiDigit(s[i])) {
      c += s[i++];
      ++digits;
    }
  }
  if (digits == 0) return 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    c += 'e';
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) c += s[i++];
    size_t expDigits = 0;
    while (i < n && IsAsciiDigit(s[i])) {
      c += s[i++];
      ++expDigits;
    }
    if (expDigits == 0) return 0;
  }
  return i == n ? 1 : 0;
}

template <class T>
bool ParseFloat(std::string_view s, T& v, const TFormatSettings& fs) {
  std::string c;
  bool negative;
  switch (ScanFloat(s, fs, c, negative)) {
    case 1:
      break;
    case 2:
      v = negative ? -HUGE_VALL : HUGE_VALL;
      return true;
    case 3:
      v = std::numeric_limits<T>::quiet_NaN();
      return true;
    default:
      return false;
  }
  T r;
  if constexpr (std::is_same_v<T, Double>)
    r = strtod_l(c.c_str(), nullptr, CLocale());
  else
    r = strtold_l(c.c_str(), nullptr, CLocale());
  if (std::isinf(r)) return false;
  v = r;
  return true;
}

}  // namespace

bool TextToFloat(std::string_view s, Extended& v, const TFormatSettings& fs) {
  return ParseFloat(s, v, fs);
}

bool TryStrToFloat(std::string_view s, Extended& v, const TFormatSettings& fs) {
  return ParseFloat(s, v, fs);
}

bool TryStrToFloat(std::string_view s, Double& v, const TFormatSettings& fs) {
  return ParseFloat(s, v, fs);
}

Extended StrToFloat(std::string_view s, const TFormatSettings& fs) {
  Extended v;
  if (!ParseFloat(s, v, fs)) throw EConvertError(Format(SInvalidFloat, {s}));
  return v;
}
