#pragma once
// A decimal record written digit by digit, for the tests of the code that reads such records.

#include <string_view>

#include "rtl/FmtBcd.h"

// A record built digit by digit, as record buffers may hold it (leading zeros, any precision).
inline TBcd RawBcd(std::string_view digits, int places, bool negative = false) {
  TBcd b{};
  b.Precision = Byte(digits.size());
  b.SignSpecialPlaces = Byte(places) | (negative ? 0x80 : 0);
  for (size_t i = 0; i < digits.size(); ++i)
    b.Fraction[i / 2] |= Byte((digits[i] - '0') << (i % 2 == 0 ? 4 : 0));
  return b;
}
