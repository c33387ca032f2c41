// Decimal128 texts: reading digits into a significand and exponent without rounding, and the
// scientific form back.

#include "security/json/HxJson_Decimal128.h"

#include <algorithm>
#include <vector>

#include "rtl/SysUtils.h"

namespace {

using UInt128 = unsigned __int128;

constexpr size_t kMaxTextChars = 43;
// The largest canonical significand, 10^34 - 1; a larger one encodes zero.
constexpr UInt128 kMaxSignificand = [] {
  UInt128 v = 1;
  for (int i = 0; i < Decimal128MaxDigits; ++i) v *= 10;
  return v - 1;
}();

bool Fail(TDecimal128& value) {
  value = {0, Decimal128NaNHigh};
  return false;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (AsciiLower(s[i]) != prefix[i]) return false;
  return true;
}

// A whole decimal integer with an optional sign; saturates far beyond any exponent that can
// matter, so that the loops below stay short.
bool ReadExponent(std::string_view s, Int64& exponent) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  Int64 v = 0;
  for (; i < s.size(); ++i) {
    if (!IsAsciiDigit(s[i])) return false;
    if (v < 1000000000) v = v * 10 + (s[i] - '0');
  }
  exponent = negative ? -v : v;
  return true;
}

}  // namespace

bool StringToDecimal128(std::string_view Text, TDecimal128& Value) {
  std::string_view s = Text.substr(0, std::min(Text.size(), kMaxTextChars));
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';

  if (i == s.size() || (!IsAsciiDigit(s[i]) && s[i] != '.')) {
    const std::string_view rest = s.substr(i);
    if (StartsWithNoCase(rest, "inf")) {
      Value = {0, Decimal128InfinityHigh | (negative ? Decimal128SignBit : 0)};
      return true;
    }
    if (StartsWithNoCase(rest, "nan")) {
      Value = {0, Decimal128NaNHigh};
      return true;
    }
    return Fail(Value);
  }

  // The significant digits from the first non-zero one; the text is short, so all of them fit.
  std::vector<Byte> digits;
  bool sawPoint = false;
  size_t digitsRead = 0;
  Int64 radixPosition = 0;
  for (; i < s.size() && (IsAsciiDigit(s[i]) || s[i] == '.'); ++i) {
    if (s[i] == '.') {
      if (sawPoint) return Fail(Value);
      sawPoint = true;
      continue;
    }
    ++digitsRead;
    if (sawPoint) ++radixPosition;
    if (s[i] != '0' || !digits.empty()) digits.push_back(static_cast<Byte>(s[i] - '0'));
  }
  if (digitsRead == 0) return Fail(Value);

  Int64 exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    if (!ReadExponent(s.substr(i + 1), exponent)) return Fail(Value);
  }

  const bool isZero = digits.empty();
  if (isZero) digits.push_back(0);
  // Digits beyond the 34 a significand holds; they may only be zeros that the exponent absorbs.
  size_t count = std::min(digits.size(), size_t(Decimal128MaxDigits));
  size_t extra = digits.size() - count;

  if (exponent <= radixPosition && radixPosition - exponent > (1 << 14))
    exponent = Decimal128ExponentMin;
  else
    exponent -= radixPosition;

  while (exponent > Decimal128ExponentMax) {
    if (count + 1 > size_t(Decimal128MaxDigits)) {
      if (isZero) {
        exponent = Decimal128ExponentMax;
        break;
      }
      return Fail(Value);
    }
    // Only reached without surplus digits, so count is the length of digits.
    digits.push_back(0);
    ++count;
    --exponent;
  }

  while (exponent < Decimal128ExponentMin || extra > 0) {
    if (extra == 0 && count == 1) {
      if (isZero) {
        exponent = Decimal128ExponentMin;
        break;
      }
      return Fail(Value);
    }
    if (extra > 0) {
      if (digits[count + extra - 1] != 0) return Fail(Value);
      --extra;
    } else {
      if (digits[count - 1] != 0) return Fail(Value);
      --count;
    }
    if (exponent >= Decimal128ExponentMax) return Fail(Value);
    ++exponent;
  }

  UInt128 significand = 0;
  if (!isZero)
    for (size_t d = 0; d < count; ++d) significand = significand * 10 + digits[d];
  const UInt64 biased = static_cast<UInt64>(exponent + Decimal128ExponentBias);
  const UInt64 sigHigh = static_cast<UInt64>(significand >> 64);
  UInt64 high = 0;
  if ((sigHigh >> 49) & 1)
    high = (UInt64(3) << 61) | ((biased & 0x3FFF) << 47) | (sigHigh & 0x7FFFFFFFFFFFull);
  else
    high = ((biased & 0x3FFF) << 49) | (sigHigh & 0x1FFFFFFFFFFFFull);
  if (negative) high |= Decimal128SignBit;
  Value = {static_cast<UInt64>(significand), high};
  return true;
}

AnsiString Decimal128ToString(const TDecimal128& Value) {
  const UInt64 high = Value.High;
  const bool negative = (high & Decimal128SignBit) != 0;
  const UInt64 combination = (high >> 58) & 0x1F;
  if (combination == 31) return "NaN";
  if (combination == 30) return negative ? "-Infinity" : "Infinity";

  Int64 biased;
  UInt128 significand;
  if (((high >> 61) & 3) == 3) {
    // The implied top bits 100 put the significand beyond 2^113: not canonical, read as zero.
    biased = static_cast<Int64>((high >> 47) & 0x3FFF);
    significand = 0;
  } else {
    biased = static_cast<Int64>((high >> 49) & 0x3FFF);
    significand = (UInt128(high & 0x1FFFFFFFFFFFFull) << 64) | Value.Low;
    // 113 bits hold more than 34 digits: the values beyond them are not canonical either.
    if (significand > kMaxSignificand) significand = 0;
  }
  const Int64 exponent = biased - Decimal128ExponentBias;

  char buf[40];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + static_cast<int>(significand % 10));
    significand /= 10;
  } while (significand != 0);
  std::reverse(buf, buf + n);
  const std::string_view digits(buf, static_cast<size_t>(n));

  AnsiString out;
  if (negative) out += '-';
  const Int64 adjusted = n - 1 + exponent;
  if (adjusted < -6 || exponent > 0) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits.substr(1));
    }
    out += 'E';
    out += IntToStr(adjusted);
  } else if (exponent == 0) {
    out.append(digits);
  } else {
    const Int64 point = n + exponent;
    if (point > 0) {
      out.append(digits.substr(0, static_cast<size_t>(point)));
    } else {
      out += '0';
    }
    out += '.';
    if (point < 0) out.append(static_cast<size_t>(-point), '0');
    out.append(digits.substr(static_cast<size_t>(std::max<Int64>(point, 0))));
  }
  return out;
}
