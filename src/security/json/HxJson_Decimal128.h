#pragma once
// The 128-bit decimal of the binary form (IEEE 754-2008 decimal128, binary integer decimal
// encoding) and its text conversions, exact in both directions: a text that does not fit
// exactly (more than 34 significant digits that are not zeros, an exponent out of range) is
// refused rather than rounded.

#include <string_view>

#include "rtl/System.h"

struct TDecimal128 {
  UInt64 Low = 0;   // bits 0-63
  UInt64 High = 0;  // bits 64-127: sign, combination and exponent, top of the significand
  bool operator==(const TDecimal128&) const = default;
};

inline constexpr UInt64 Decimal128NaNHigh = 0x7C00000000000000ull;
inline constexpr UInt64 Decimal128InfinityHigh = 0x7800000000000000ull;
inline constexpr UInt64 Decimal128SignBit = 0x8000000000000000ull;
inline constexpr Int32 Decimal128ExponentBias = 6176;
inline constexpr Int32 Decimal128ExponentMin = -6176;
inline constexpr Int32 Decimal128ExponentMax = 6111;
inline constexpr int Decimal128MaxDigits = 34;

// Reads the first 43 characters of Text: an optional sign, then "inf..." or "nan..." (letter
// case ignored, three letters compared), or digits with at most one ".", then optionally "e"
// or "E" and a decimal exponent that must fill the rest; another character ends the number and
// what follows it is ignored. False (and NaN in Value) for a text that is no decimal or does
// not fit exactly.
bool StringToDecimal128(std::string_view Text, TDecimal128& Value);

// The scientific text of a decimal: "NaN", "Infinity" and "-Infinity"; otherwise the digits,
// with a point where the exponent puts one, or in exponent form ("1.23E5", "1E-7") when the
// exponent is positive or the adjusted exponent is below -6. Exponents carry no plus sign.
AnsiString Decimal128ToString(const TDecimal128& Value);
