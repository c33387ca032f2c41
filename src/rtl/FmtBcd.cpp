/*
 * Converts packed decimal records (TBcd) and Currency values, which are integers counting units of
 * 0.0001, to and from text, integers and floating point, and adds, subtracts and compares the
 * records. The BCD routines unpack a record into a Decimal and work on its digit string. A
 * computed result then goes through Fit, which brings it within the record's limits, and Pack,
 * which writes the digits two to a byte; CurrToBCD sizes its digits itself and calls Pack
 * directly. The Variant part at the end keeps a record in a heap payload and maps casts,
 * comparison, addition and subtraction onto the same routines, through the one TFMTBcdVariantType
 * instance that BcdType returns.
 */
#include "rtl/FmtBcd.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "rtl/SysUtils.h"
#include "rtl/Variants.h"

namespace {

constexpr Byte kSignBit = 0x80;
constexpr Byte kPlacesMask = 0x3F;
// 2^63, the magnitude of the lowest Int64. It is one more than INT64_MAX, so range checks choose
// their limit by sign.
constexpr UInt64 kInt64MinMagnitude = UInt64(1) << 63;

// A decimal number held as its digits (most significant first) and the count of them that follow
// the point. Working form of every routine; digits may exceed what a TBcd holds until Fit.
struct Decimal {
  // May be set on a zero, since an unpacked record or a parsed "-0" can carry the sign; code that
  // shows or compares values tests IsZero as well.
  bool Negative = false;
  std::string Digits;  // '0'..'9'
  Int64 Places = 0;    // may exceed Digits.size(): the missing digits are leading zeros

  // An empty digit string counts as zero too, which is what parsing "0" leaves behind.
  bool IsZero() const { return Digits.find_first_not_of('0') == std::string::npos; }
};

[[noreturn]] void RaiseInvalidRecord() {
  throw EBcdException(SInvalidBcdRecord);
}
[[noreturn]] void RaiseOverflow() {
  throw EBcdOverflowException(SBcdOverflow);
}

// Puts text in place of the first %s of pattern. The pattern must contain one, because the tail is
// taken from two characters past the place found.
AnsiString Quoted(const char* pattern, std::string_view text) {
  std::string_view p(pattern);
  const auto at = p.find("%s");
  AnsiString s(p.substr(0, at));
  s.append(text);
  s.append(p.substr(at + 2));
  return s;
}

// Reads a record without throwing. It refuses too high a precision, more places than digits, and
// any nibble above 9, so a Decimal from here has 0 <= Places <= Digits.size(). On failure d may be
// partly filled.
bool TryUnpack(const TBcd& bcd, Decimal& d) {
  const int precision = bcd.Precision;
  const int places = bcd.SignSpecialPlaces & kPlacesMask;
  if (precision > BcdMaxDigits || places > precision) return false;
  d.Negative = (bcd.SignSpecialPlaces & kSignBit) != 0;
  d.Places = places;
  d.Digits.resize(precision);
  for (int i = 0; i < precision; ++i) {
    const Byte b = bcd.Fraction[i / 2];
    // Even positions sit in the high nibble: bytes 12 34 (hex) with precision 4 and 2 places read
    // as "1234", that is 12.34.
    const int digit = (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
    if (digit > 9) return false;
    d.Digits[i] = char('0' + digit);
  }
  return true;
}

Decimal Unpack(const TBcd& bcd) {
  Decimal d;
  if (!TryUnpack(bcd, d)) RaiseInvalidRecord();
  return d;
}

// Digits of the integer part without leading zeros (empty for none).
std::string_view IntegerDigits(const Decimal& d) {
  // The view returned points into d.Digits, so d must outlive it and stay unchanged while the view
  // is used.
  const Int64 n = Int64(d.Digits.size()) - d.Places;
  if (n <= 0) return {};
  std::string_view s(d.Digits.data(), size_t(n));
  const auto first = s.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

// Brings d into the TBcd limits without changing its value: leading integer zeros go, then
// trailing fraction zeros as far as needed. False when it still does not fit.
bool Fit(Decimal& d) {
  // Negative places come from an exponent: "12E3" arrives as digits "12" with Places -3 and
  // becomes "12000" with Places 0. Zero is handled first, so that a zero with a huge exponent is
  // still accepted.
  if (d.Places < 0) {
    if (d.IsZero()) {
      d.Digits.clear();
      d.Places = 0;
    } else if (Int64(d.Digits.size()) - d.Places > BcdMaxDigits) {
      // Checked before the zeros are appended, so a large exponent cannot cause a huge allocation.
      return false;
    } else {
      d.Digits.append(size_t(-d.Places), '0');
      d.Places = 0;
    }
  }
  // Trailing fraction zeros beyond what can be held, then leading zeros, then the missing
  // leading zeros of a fraction.
  while (d.Places > BcdMaxPlaces && !d.Digits.empty() && d.Digits.back() == '0') {
    d.Digits.pop_back();
    --d.Places;
  }
  if (d.Places > BcdMaxPlaces) {
    // Only leading zeros are left: a nonzero value needs too many places, a zero keeps as many
    // as can be held.
    if (!d.IsZero()) return false;
    d.Digits.clear();
    d.Places = BcdMaxPlaces;
  }
  // From here Places lies between 0 and BcdMaxPlaces, which bounds the padding below. 0.005 held
  // as "5" with 3 places has intCount -2 and becomes "005"; "0050" with 2 places loses both
  // integer zeros and becomes "50".
  const Int64 intCount = Int64(d.Digits.size()) - d.Places;
  if (intCount > 0) {
    size_t lead = 0;
    while (Int64(lead) < intCount && d.Digits[lead] == '0') ++lead;
    d.Digits.erase(0, lead);
  } else if (intCount < 0) {
    d.Digits.insert(0, size_t(-intCount), '0');
  }
  // Trailing zeros are given up just as far as the digit limit demands, so a sum such as 3.00
  // normally keeps its places. Digits are never rounded away here: a nonzero last digit ends the
  // loop and the size check then fails.
  while (Int64(d.Digits.size()) > BcdMaxDigits && d.Places > 0 && d.Digits.back() == '0') {
    d.Digits.pop_back();
    --d.Places;
  }
  if (Int64(d.Digits.size()) > BcdMaxDigits) return false;
  // Zero gets no sign, so Pack does not write a negative zero for a fitted value.
  if (d.IsZero()) d.Negative = false;
  return true;
}

// d must satisfy the limits (after Fit).
TBcd Pack(const Decimal& d) {
  // The value initialization matters: the nibbles are merged with |= and need Fraction to start as
  // zeros.
  TBcd bcd{};
  if (d.Digits.empty()) {
    bcd.Precision = 1;  // a single 0
    return bcd;
  }
  bcd.Precision = Byte(d.Digits.size());
  bcd.SignSpecialPlaces = Byte(d.Places) | (d.Negative ? kSignBit : 0);
  for (size_t i = 0; i < d.Digits.size(); ++i) {
    const Byte digit = Byte(d.Digits[i] - '0');
    bcd.Fraction[i / 2] |= (i % 2 == 0) ? Byte(digit << 4) : digit;
  }
  return bcd;
}

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// Reads a number text into d (not yet fitted): digits without leading zeros, places as written
// minus the exponent.
bool TryParse(std::string_view s, char separator, Decimal& d) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  size_t i = 0;
  d = Decimal();
  // The sign test must come before the increment has any effect on s[i]; the postfix form reads
  // the sign and then steps over it.
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) d.Negative = s[i++] == '-';
  bool anyDigit = false, seenSeparator = false;
  Int64 fractionDigits = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (IsAsciiDigit(c)) {
      anyDigit = true;
      if (seenSeparator) ++fractionDigits;
      // Leading zeros are dropped but still counted as fraction digits, so "0.05" gives digits "5"
      // with Places 2.
      if (!(c == '0' && d.Digits.empty())) d.Digits.push_back(c);
    } else if (c == separator && !seenSeparator) {
      seenSeparator = true;
    } else {
      break;
    }
  }
  // One digit on either side of the separator is enough: ".5" and "5." pass, while a lone
  // separator or sign fails.
  if (!anyDigit) return false;
  Int64 exponent = 0;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
    ++i;
    bool negativeExponent = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negativeExponent = s[i++] == '-';
    const size_t start = i;
    for (; i < s.size() && IsAsciiDigit(s[i]); ++i) {
      // Saturate: anything this large fails to fit anyway.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (i == start) return false;
    if (negativeExponent) exponent = -exponent;
  }
  // Anything left over, such as a second separator or inner blank, makes the whole text invalid.
  if (i != s.size()) return false;
  // "1.5E-3" has one fraction digit and exponent -3, so digits "15" get Places 4, that is 0.0015.
  // A positive exponent can make Places negative.
  d.Places = fractionDigits - exponent;
  return true;
}

// d.Digits with d.Places as an exponent, the form from_chars reads.
std::string ScientificText(const Decimal& d) {
  // Places must not be negative here, as the text gets a fixed "e-" in front of it. The callers
  // pass unpacked records or a Places of 4. 12.34 becomes "1234e-2".
  std::string text = d.Negative ? "-" : "";
  const auto first = d.Digits.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  text.append(d.Digits, first);
  text += "e-";
  text += std::to_string(d.Places);
  return text;
}

template <class F>
F DecimalToFloat(const Decimal& d) {
  // Handing over the complete decimal text lets from_chars round once to the nearest value,
  // instead of gathering an error with each digit.
  const std::string text = ScientificText(d);
  F v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

// The magnitude of d rounded to an integer (half away from zero unless truncate); false when it
// exceeds limit.
bool TryMagnitude(const Decimal& d, bool truncate, UInt64 limit, UInt64& result) {
  const Int64 intCount = Int64(d.Digits.size()) - d.Places;
  UInt64 m = 0;
  for (Int64 i = 0; i < intCount; ++i) {
    // With negative Places the integer part is longer than the digits, and the missing ones are
    // zeros: "15" with Places -2 reads as 1500.
    const char c = i < Int64(d.Digits.size()) ? d.Digits[size_t(i)] : '0';
    const UInt64 digit = UInt64(c - '0');
    // Tests m * 10 + digit > limit without computing it, since the product itself could wrap.
    if (m > (limit - digit) / 10) return false;
    m = m * 10 + digit;
  }
  // The first fraction digit alone decides: 123.5 gives 124. If intCount is negative, the fraction
  // starts with an implied zero, so nothing is rounded up.
  if (!truncate && intCount >= 0 && intCount < Int64(d.Digits.size()) &&
      d.Digits[size_t(intCount)] >= '5') {
    if (m == limit) return false;
    ++m;
  }
  result = m;
  return true;
}

bool TryDecimalToCurr(Decimal d, Currency& value) {
  // Moving the point four places turns the value into Currency units: 1.23456 has digits "123456"
  // and Places 5, now 1, so TryMagnitude reads 12345, sees the 6 and returns 12346, that is
  // 1.2346.
  d.Places -= 4;  // scale by 10000
  UInt64 m;
  if (!TryMagnitude(d, false, d.Negative ? kInt64MinMagnitude : UInt64(INT64_MAX), m)) return false;
  // The negation is done unsigned, so a magnitude of 2^63 becomes the lowest Int64 without signed
  // overflow.
  value.Value = d.Negative ? Int64(0 - m) : Int64(m);
  return true;
}

std::string UnsignedDigits(UInt64 m) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, m);
  return std::string(buf, r.ptr);
}

// Digit of d at decimal exponent e (the digit worth 10^e).
int DigitAt(const Decimal& d, Int64 e) {
  // For "1234" with 2 places, exponent 0 gives index 1 (the 2) and exponent -1 gives index 2 (the
  // 3). Positions outside the string read as 0, which lets operands of different lengths line up
  // without padding.
  const Int64 index = Int64(d.Digits.size()) - d.Places - 1 - e;
  return index >= 0 && index < Int64(d.Digits.size()) ? d.Digits[size_t(index)] - '0' : 0;
}

Int64 TopExponent(const Decimal& d) {
  return Int64(d.Digits.size()) - d.Places - 1;
}

int CompareMagnitude(const Decimal& a, const Decimal& b) {
  // Walks from the highest position of either number to the lowest, so 1.5 and 1.50 compare equal
  // whatever their places.
  const Int64 hi = std::max(TopExponent(a), TopExponent(b));
  const Int64 lo = -std::max(a.Places, b.Places);
  for (Int64 e = hi; e >= lo; --e) {
    const int x = DigitAt(a, e), y = DigitAt(b, e);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// a + b, b negated first when subtract.
TBcd AddDecimal(const Decimal& a, Decimal b, bool subtract) {
  if (subtract) b.Negative = !b.Negative;
  const Int64 places = std::max(a.Places, b.Places);
  // One position above the larger operand leaves room for a last carry. 9.5 + 0.75 uses exponents
  // 1 down to -2 and yields "1025" with 2 places, 10.25.
  const Int64 hi = std::max(TopExponent(a), TopExponent(b)) + 1;
  Decimal r;
  r.Places = places;
  r.Digits.assign(size_t(hi + places + 1), '0');
  const auto put = [&](Int64 e, int digit) { r.Digits[size_t(hi - e)] = char('0' + digit); };
  if (a.Negative == b.Negative) {
    r.Negative = a.Negative;
    int carry = 0;
    for (Int64 e = -places; e <= hi; ++e) {
      const int s = DigitAt(a, e) + DigitAt(b, e) + carry;
      put(e, s % 10);
      carry = s / 10;
    }
  } else {
    // Signs differ, so the smaller magnitude is taken from the larger one. This order guarantees
    // that no borrow remains at the top; the result takes the sign of the larger, and Fit clears
    // it if the difference is zero.
    const int order = CompareMagnitude(a, b);
    const Decimal& big = order >= 0 ? a : b;
    const Decimal& small = order >= 0 ? b : a;
    r.Negative = big.Negative;
    int borrow = 0;
    for (Int64 e = -places; e <= hi; ++e) {
      int s = DigitAt(big, e) - DigitAt(small, e) - borrow;
      borrow = s < 0;
      if (s < 0) s += 10;
      put(e, s);
    }
  }
  if (!Fit(r)) RaiseOverflow();
  return Pack(r);
}

}  // namespace

// Fraction digits are written exactly as stored, trailing zeros included, so a record with two
// places prints 3.00. An unreadable record throws.
AnsiString BcdToStr(const TBcd& bcd, const TFormatSettings& fs) {
  const Decimal d = Unpack(bcd);
  AnsiString s;
  if (d.Negative && !d.IsZero()) s += '-';
  const std::string_view integer = IntegerDigits(d);
  if (integer.empty())
    s += '0';
  else
    s.append(integer);
  if (d.Places > 0) {
    s += fs.DecimalSeparator;
    s.append(d.Digits, d.Digits.size() - size_t(d.Places));
  }
  return s;
}

// Does not round: text whose value needs more digits or places than a record holds is refused. bcd
// is written only on success.
bool TryStrToBcd(std::string_view text, TBcd& bcd, const TFormatSettings& fs) {
  Decimal d;
  if (!TryParse(text, fs.DecimalSeparator, d) || !Fit(d)) return false;
  bcd = Pack(d);
  return true;
}

TBcd StrToBcd(std::string_view text, const TFormatSettings& fs) {
  TBcd bcd;
  if (!TryStrToBcd(text, bcd, fs)) throw EBcdOverflowException(Quoted(SInvalidBcdValue, text));
  return bcd;
}

int BcdCompare(const TBcd& a, const TBcd& b) {
  const Decimal x = Unpack(a), y = Unpack(b);
  // A zero with the sign bit set counts as nonnegative, so it equals a plain zero.
  const bool xNeg = x.Negative && !x.IsZero(), yNeg = y.Negative && !y.IsZero();
  if (xNeg != yNeg) return xNeg ? -1 : 1;
  const int m = CompareMagnitude(x, y);
  // Between two negative numbers the larger magnitude is the lesser value, hence the reversed
  // sign.
  return xNeg ? -m : m;
}

// result may be the same object as a or b: both are unpacked into separate Decimals before it is
// assigned. The Variant operators rely on this.
void BcdAdd(const TBcd& a, const TBcd& b, TBcd& result) {
  result = AddDecimal(Unpack(a), Unpack(b), false);
}

void BcdSubtract(const TBcd& a, const TBcd& b, TBcd& result) {
  result = AddDecimal(Unpack(a), Unpack(b), true);
}

double BcdToDouble(const TBcd& bcd) {
  return DecimalToFloat<double>(Unpack(bcd));
}

Extended BcdToExtended(const TBcd& bcd) {
  return DecimalToFloat<Extended>(Unpack(bcd));
}

TBcd DoubleToBcd(double value) {
  if (!std::isfinite(value)) RaiseOverflow();
  if (value == 0) return IntegerToBcd(0);
  char buf[40];
  // One digit before the point and 14 after it make 15 significant digits, which hides binary
  // noise: 0.1 is written as 1.00000000000000e-01 and ends up as digits "1" with one place.
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  Decimal d;
  if (!TryParse(std::string_view(buf, size_t(r.ptr - buf)), '.', d)) RaiseOverflow();
  // Only fraction zeros go; the loop stops at Places 0, so 1500 keeps its own zeros.
  while (d.Places > 0 && !d.Digits.empty() && d.Digits.back() == '0') {
    d.Digits.pop_back();
    --d.Places;
  }
  // A nonzero value too small for the available places also fails here and raises the overflow
  // error instead of turning into zero.
  if (!Fit(d)) RaiseOverflow();
  return Pack(d);
}

Int64 BcdToInt64(const TBcd& bcd, bool truncate) {
  const Decimal d = Unpack(bcd);
  UInt64 m;
  // Unless truncate is set, halves round away from zero. The limit by sign admits the full Int64
  // range, including its lowest value.
  if (!TryMagnitude(d, truncate, d.Negative ? kInt64MinMagnitude : UInt64(INT64_MAX), m))
    RaiseOverflow();
  return d.Negative ? Int64(0 - m) : Int64(m);
}

TBcd IntegerToBcd(Int64 value) {
  Decimal d;
  d.Negative = value < 0;
  // Converting to unsigned before negating gives the right magnitude even for the lowest Int64.
  d.Digits = UnsignedDigits(value < 0 ? 0 - UInt64(value) : UInt64(value));
  // Called for its cleanup: it strips the digit of a plain 0, leaving the empty string that Pack
  // writes as a single zero.
  Fit(d);
  return Pack(d);
}

// Builds a record of exactly precision digits, decimals of them after the point, padded with
// leading zeros. Returns false, leaving bcd alone, when the arguments are out of range or the
// value does not fit without loss.
bool CurrToBCD(Currency value, TBcd& bcd, int precision, int decimals) {
  if (precision < 1 || precision > BcdMaxDigits || decimals < 0 || decimals > precision ||
      decimals > BcdMaxPlaces)
    return false;
  const UInt64 m = value.Value < 0 ? 0 - UInt64(value.Value) : UInt64(value.Value);
  std::string digits = UnsignedDigits(m);
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');  // at least one integer digit
  if (decimals < 4) {
    const size_t cut = size_t(4 - decimals);
    // Looks at just the digits about to be cut. Any nonzero one refuses the conversion, as nothing
    // is rounded here.
    if (digits.find_first_not_of('0', digits.size() - cut) != std::string::npos) return false;
    digits.resize(digits.size() - cut);
  } else {
    digits.append(size_t(decimals - 4), '0');
  }
  // Integer digits without leading zeros must fit beside the places.
  const size_t intCount = digits.size() - size_t(decimals);
  // For zero the search finds nothing and returns npos; min then yields intCount, meaning no
  // significant integer digits.
  const size_t firstNonZero = std::min(digits.find_first_not_of('0'), intCount);
  if (intCount - firstNonZero > size_t(precision - decimals)) return false;
  Decimal d;
  d.Negative = value.Value < 0;
  d.Places = decimals;
  // 1234.56 with precision 8 and 2 decimals: "12345600" was cut to "123456", four integer digits
  // are significant, six are available, so two zeros go in front and give "00123456". Fit is not
  // called, since it would strip them again.
  d.Digits = std::string(size_t(precision - decimals) - (intCount - firstNonZero), '0') +
             digits.substr(firstNonZero);
  bcd = Pack(d);
  return true;
}

// False covers both an unreadable record and a value out of range; CastTo has to tell the two
// apart itself.
bool BCDToCurr(const TBcd& bcd, Currency& value) {
  Decimal d;
  return TryUnpack(bcd, d) && TryDecimalToCurr(std::move(d), value);
}

AnsiString CurrToStr(Currency value, const TFormatSettings& fs) {
  const UInt64 m = value.Value < 0 ? 0 - UInt64(value.Value) : UInt64(value.Value);
  AnsiString s = value.Value < 0 ? "-" : "";
  s += UnsignedDigits(m / 10000);
  if (const UInt64 r = m % 10000; r != 0) {
    // Adding 10000 preserves the leading zeros of the fraction: a remainder of 500 becomes
    // "10500", then "0500", and "05" once trailing zeros are removed.
    std::string fraction = UnsignedDigits(10000 + r).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    s += fs.DecimalSeparator;
    s += fraction;
  }
  return s;
}

bool TryStrToCurr(std::string_view text, Currency& value, const TFormatSettings& fs) {
  Decimal d;
  if (!TryParse(text, fs.DecimalSeparator, d)) return false;
  if (d.Digits.empty()) {
    value.Value = 0;
    return true;
  }
  // Leading zeros of a fraction were not kept by the parser; only the count matters here.
  if (d.Places > Int64(d.Digits.size()) + 4) {
    // Below half of 0.0001 whatever the digits: the first digit kept is a leading zero.
    value.Value = 0;
    return true;
  }
  if (Int64(d.Digits.size()) - d.Places > 20) return false;  // integer part beyond the range
  return TryDecimalToCurr(std::move(d), value);
}

Currency StrToCurr(std::string_view text, const TFormatSettings& fs) {
  Currency value;
  if (!TryStrToCurr(text, value, fs)) throw EConvertError(Quoted(SInvalidCurrencyValue, text));
  return value;
}

double CurrToDouble(Currency value) {
  constexpr Int64 exact = Int64(1) << 53;
  // Up to 2^53 the integer converts to double exactly, so the division is the single rounding.
  // Beyond that the conversion would round as well, hence the route through decimal text.
  if (value.Value >= -exact && value.Value <= exact) return double(value.Value) / 10000.0;
  // One rounding from the exact quotient.
  Decimal d;
  d.Negative = value.Value < 0;
  d.Digits = UnsignedDigits(value.Value < 0 ? 0 - UInt64(value.Value) : UInt64(value.Value));
  d.Places = 4;
  return DecimalToFloat<double>(d);
}

bool TryDoubleToCurr(double value, Currency& result) {
  if (!std::isfinite(value)) return false;
  // Exact: a double's 53 bits times 625 (10 bits) times 16 fit the 64-bit extended mantissa.
  const Extended p = Extended(value) * 10000.0L;
  Extended t = std::trunc(p);
  const Extended f = p - t;
  // Halves go to the even neighbour: 0.03125 scales to 312.5 and stays at 312, while 0.09375
  // scales to 937.5 and becomes 938. Text conversion differs, rounding halves away from zero, so
  // "0.03125" gives 0.0313.
  if (std::fabs(f) > 0.5L || (std::fabs(f) == 0.5L && std::fmod(t, 2.0L) != 0)) t += f > 0 ? 1 : -1;
  // The upper bound is exclusive because 2^63 itself is not an Int64. The test must precede the
  // cast, which is undefined for values out of range.
  if (t < -9223372036854775808.0L || t >= 9223372036854775808.0L) return false;
  result.Value = Int64(t);
  return true;
}

Currency DoubleToCurr(double value) {
  Currency c;
  if (!TryDoubleToCurr(value, c)) throw EOverflow(SCurrencyOverflow);
  return c;
}

// ---- BCD Variants ----------------------------------------------------------------------------

namespace {

// The payload of a BCD Variant.
class TFMTBcdData : public TObject {
  NY_CLASS(TFMTBcdData, TObject)
 public:
  explicit TFMTBcdData(const TBcd& bcd) : Bcd(bcd) {}
  TBcd Bcd;
};

NY_CLASS_IMPL(TFMTBcdData, TObject)

[[noreturn]] void RaiseVarCast() {
  throw EVariantTypeCastError(SInvalidVarCast);
}
[[noreturn]] void RaiseVarOverflow() {
  throw EVariantOverflowError(SVarOverflow);
}

TBcd UnsignedToBcd(UInt64 value) {
  Decimal d;
  d.Digits = UnsignedDigits(value);
  Fit(d);
  return Pack(d);
}

// Exact, with the trailing fraction zeros dropped.
TBcd CurrencyToBcdExact(Currency value) {
  if (value.Value == 0) return IntegerToBcd(0);
  Decimal d;
  d.Negative = value.Value < 0;
  d.Digits = UnsignedDigits(value.Value < 0 ? 0 - UInt64(value.Value) : UInt64(value.Value));
  d.Places = 4;
  // Needs no check for an empty string: zero has already returned, so a nonzero digit stops the
  // loop. 1.5 goes from "15000" to "15" with one place.
  while (d.Places > 0 && d.Digits.back() == '0') {
    d.Digits.pop_back();
    --d.Places;
  }
  Fit(d);
  return Pack(d);
}

// The value rounded to an integer, ties to even; false outside -2^63 .. 2^64 - 1.
bool TryRoundToInteger(const Decimal& d, bool& negative, UInt64& magnitude) {
  const UInt64 limit = d.Negative ? kInt64MinMagnitude : UINT64_MAX;
  UInt64 m;
  // Truncates first, because TryMagnitude's own rounding takes halves away from zero while ties
  // here go to even.
  if (!TryMagnitude(d, true, limit, m)) return false;
  const Int64 intCount = Int64(d.Digits.size()) - d.Places;
  // Fraction digits: the first decides, then whether anything nonzero follows it.
  int first = 0;
  bool rest = false;
  for (Int64 i = std::max<Int64>(intCount, 0); i < Int64(d.Digits.size()); ++i) {
    const int digit = d.Digits[size_t(i)] - '0';
    if (i == intCount)
      first = digit;
    else if (digit != 0)
      rest = true;
  }
  // With fewer digits than places the fraction starts with zeros the digits do not show:
  // first stays 0, the value is below 0.1.
  if (first > 5 || (first == 5 && (rest || (m & 1) != 0))) {
    if (m == limit) return false;
    ++m;
  }
  // A value such as -0.5 rounds to 0 and is reported as not negative, so the caller takes the
  // unsigned path.
  negative = d.Negative && m != 0;
  magnitude = m;
  return true;
}

// Connects BCD payloads to the Variant machinery. Each Variant owns its own TFMTBcdData, so
// changing one in place does not affect its copies.
class TFMTBcdVariantType : public TCustomVariantType {
  NY_CLASS(TFMTBcdVariantType, TCustomVariantType)
 public:
  // The cast is unchecked: v must already hold a payload of this type.
  static const TBcd& Of(const Variant& v) { return static_cast<TFMTBcdData*>(v.CustomData())->Bcd; }

  Variant Make(const TBcd& bcd) const {
    Variant v;
    v.SetCustomData(VarType(), std::make_unique<TFMTBcdData>(bcd));
    return v;
  }

  void Copy(Variant& dest, const Variant& source, bool) const override {
    dest.SetCustomData(VarType(), std::make_unique<TFMTBcdData>(Of(source)));
  }

  void Cast(Variant& dest, const Variant& source) const override {
    // An Empty source becomes 0 when cast, whereas ToBcd, and so VarToBcd, rejects it.
    dest = Make(source.VarType() == varEmpty ? IntegerToBcd(0) : ToBcd(source));
  }

  void CastTo(Variant& dest, const Variant& source, TVarType vt) const override {
    const TBcd& bcd = Of(source);
    switch (vt) {
      case varString:
        dest = Variant(BcdToStr(bcd));
        return;
      case varOleStr:
        dest = Variant(UTF8Decode(BcdToStr(bcd)));
        return;
      case varSingle:
      case varDouble:
        dest = VarAsType(Variant(BcdToDouble(bcd)), vt);
        return;
      case varCurrency: {
        Currency c;
        if (!BCDToCurr(bcd, c)) {
          Unpack(bcd);  // an unreadable record raises its own error
          RaiseVarOverflow();
        }
        dest = Variant(c);
        return;
      }
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord:
      case varLongWord:
      case varInt64:
      case varUInt64: {
        bool negative;
        UInt64 m;
        if (!TryRoundToInteger(Unpack(bcd), negative, m)) RaiseVarOverflow();
        // A nonnegative result travels as UInt64, so values above the Int64 range can still reach
        // varUInt64; VarAsType then converts to the requested type.
        const Variant wide = negative ? Variant(Int64(0 - m)) : Variant(m);
        dest = VarAsType(wide, vt);
        return;
      }
      default:
        RaiseVarCast();
    }
  }

  void Compare(const Variant& left, const Variant& right,
               TVariantRelationship& relationship) const override {
    const int c = BcdCompare(Of(left), Of(right));
    relationship = c < 0 ? vrLessThan : c > 0 ? vrGreaterThan : vrEqual;
  }

  // Works in place on the payload of left, which is both operand and result. Operators other than
  // add and subtract go to the base class.
  void BinaryOp(Variant& left, const Variant& right, TVarOp op) const override {
    TBcd& l = static_cast<TFMTBcdData*>(left.CustomData())->Bcd;
    if (op == opAdd)
      BcdAdd(l, Of(right), l);
    else if (op == opSubtract)
      BcdSubtract(l, Of(right), l);
    else
      TCustomVariantType::BinaryOp(left, right, op);
  }

  // Only the comparisons and "+" / "-" take the other operand; the rest is refused before any
  // conversion is tried.
  bool RightPromotion(const Variant&, TVarOp op, TVarType& requiredType) const override {
    if (!Takes(op)) return false;
    requiredType = VarType();
    return true;
  }
  bool LeftPromotion(const Variant& v, TVarOp op, TVarType& requiredType) const override {
    return RightPromotion(v, op, requiredType);
  }

  // VarToBcd's conversion (Empty refused).
  static TBcd ToBcd(const Variant& v) {
    switch (v.VarType()) {
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord:
      case varLongWord:
      case varInt64:
        return IntegerToBcd(VarToInt64(v));
      case varUInt64:
        return UnsignedToBcd(VarToUInt64(v));
      case varSingle:
      case varDouble:
        return DoubleToBcd(VarToDouble(v));
      case varCurrency:
        return CurrencyToBcdExact(VarToCurrency(v));
      case varString:
        return StrToBcd(v.StrView());
      case varOleStr:
        return StrToBcd(UTF8Encode(v.WStrView()));
      default:
        // A Variant that already holds a record is returned as it is; Empty and other types end in
        // the cast error.
        if (VarIsFMTBcd(v)) return Of(v);
        RaiseVarCast();
    }
  }

 private:
  static bool Takes(TVarOp op) {
    return op == opAdd || op == opSubtract || op == opCompare || (op >= opCmpEQ && op <= opCmpGE);
  }
};

NY_CLASS_IMPL(TFMTBcdVariantType, TCustomVariantType)

const TFMTBcdVariantType& BcdType() {
  // Built on first use and shared from then on. Its VarType() is the code stored in new Variants
  // and the one VarIsFMTBcd compares with, so callers should come through here and not create
  // another instance.
  static const TFMTBcdVariantType type;
  return type;
}

}  // namespace

Variant VarFMTBcdCreate(const TBcd& bcd) {
  Unpack(bcd);  // refuse a record that cannot be read
  return BcdType().Make(bcd);
}

TVarType VarFMTBcd() {
  return BcdType().VarType();
}

bool VarIsFMTBcd(const Variant& v) {
  return v.VarType() == BcdType().VarType();
}

TBcd VarToBcd(const Variant& v) {
  return TFMTBcdVariantType::ToBcd(v);
}
