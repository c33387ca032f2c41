// Measuring and reshaping TBcd records, powers of ten and currency conversion. Products of the
// repeated multiplication were computed with Python's float arithmetic.

#include "core/NyFunctions_Bcd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "support/RawBcd.h"

namespace {

// The held digits of a record, as text.
std::string DigitsOf(const TBcd& b) {
  std::string s;
  // Digits are packed two to a byte, high nibble first: 0x12 0x30 with Precision 3 reads as "123".
  // Precision is used unchecked, so it must not exceed 64, or the index runs past the 32 bytes of
  // Fraction.
  for (int i = 0; i < b.Precision; ++i)
    s += char('0' + ((i % 2 == 0) ? (b.Fraction[i / 2] >> 4) : (b.Fraction[i / 2] & 0x0F)));
  return s;
}

// n must not be negative: the cast to size_t would turn it into a huge length and std::string
// would throw.
std::string Repeat(char c, int n) {
  return std::string(size_t(n), c);
}

TEST(Power10, ExactTableThenRepeatedProducts) {
  double exact = 1;
  // Exact equality is fair here because a double holds these powers of ten without rounding, so
  // the running product carries no error.
  for (UInt32 n = 0; n <= 18; ++n, exact *= 10) EXPECT_EQ(Power10(n), exact) << n;
  EXPECT_EQ(Power10(18), 1e18);
  EXPECT_EQ(Power10(36), 1e18 * 1e18);
  // 1e18 * 1e18 * 10 rounds differently from the literal 1e37: the order of the products shows.
  EXPECT_EQ(Power10(37), 1.0000000000000001e+37);
  EXPECT_NE(Power10(37), 1e37);
  EXPECT_EQ(Power10(306), 1e306);
  EXPECT_EQ(Power10(308), 1e308);
  // 1e309 is above the largest double, so the product overflows to infinity; the largest argument
  // must end there too.
  EXPECT_TRUE(std::isinf(Power10(309)));
  EXPECT_TRUE(std::isinf(Power10(std::numeric_limits<UInt32>::max())));
}

// One raw record and the three measures expected of it. Precision counts from the first nonzero
// digit to the last, and scale counts the places up to the last nonzero digit, never below 0.
// "1230" with 2 places is 12.30, so precision is 3 and scale 1; "1000" with no places has
// precision 1 and scale 0.
struct MeasureCase {
  const char* digits;
  int places;
  int precision;  // GetBcdPrecision
  int scale;      // GetBcdScale
  bool integer;   // IsBcdInteger
};

TEST(BcdMeasure, PrecisionScaleAndInteger) {
  // Nonzero digits at both ends leave nothing to trim, so all 64 digits count. In f64 only the
  // last digit is nonzero, so 63 leading zeros must be skipped and precision is 1.
  const std::string d64 = "1" + Repeat('0', 62) + "1";
  const std::string f64 = Repeat('0', 63) + "7";
  const MeasureCase cases[] = {
      {"1000", 0, 1, 0, true},         {"1200", 0, 2, 0, true},
      {"00012", 4, 2, 4, false},                                 // 0.0012
      {"12345", 3, 5, 3, false},                                 // 12.345
      {"12", 1, 2, 1, false},                                    // 1.2
      {"1230", 2, 3, 1, false},                                  // 12.30
      {"1234", 1, 4, 1, false},                                  // 123.4
      {"1200", 3, 2, 1, false},                                  // 1.200
      {"0010", 4, 1, 3, false},                                  // 0.0010
      {"12", 0, 2, 0, true},           {"1200", 2, 2, 0, true},  // 12.00
      {"001", 2, 1, 2, false},                                   // 0.01
      {"000", 2, 0, 0, true},          {"", 0, 0, 0, true},
      {d64.c_str(), 0, 64, 0, true},   {d64.c_str(), 63, 64, 63, false},
      {f64.c_str(), 63, 1, 63, false}, {f64.c_str(), 0, 1, 0, true},
  };
  for (const auto& c : cases) {
    const TBcd b = RawBcd(c.digits, c.places);
    SCOPED_TRACE(std::string(c.digits) + " places " + std::to_string(c.places));
    EXPECT_EQ(GetBcdPrecision(b), c.precision);
    EXPECT_EQ(GetBcdScale(b), c.scale);
    EXPECT_EQ(IsBcdInteger(b), c.integer);
  }
}

TEST(BcdMeasure, PlacesComeFromBitsZeroToFive) {
  // Bit 6 is a flag of the record, bit 7 the sign: neither counts as places.
  TBcd b = RawBcd("1230", 2);
  // The byte becomes 0xC2. Only its low six bits give the places, here 2, so the value still
  // measures as 12.30.
  b.SignSpecialPlaces |= 0x40 | 0x80;
  EXPECT_EQ(GetBcdScale(b), 1);
  EXPECT_FALSE(IsBcdInteger(b));
  b = RawBcd("1230", 0);
  b.SignSpecialPlaces |= 0x40;
  EXPECT_EQ(GetBcdScale(b), 0);
  EXPECT_TRUE(IsBcdInteger(b));

  // Places above Precision give scale 0; the digits held are all fraction digits.
  TBcd wide = RawBcd("12", 5);
  EXPECT_EQ(GetBcdScale(wide), 0);
  EXPECT_FALSE(IsBcdInteger(wide));
}

TEST(BcdMeasure, OversizedPrecisionReadsNoMoreThan64Digits) {
  // Nines leave no zeros to trim, so the result shows exactly how many digits were read. Precision
  // 200 would reach byte 99 of a 32-byte array if it were not capped at 64.
  TBcd b = RawBcd(Repeat('9', 64), 0);
  b.Precision = 200;
  EXPECT_EQ(GetBcdPrecision(b), 64);
  EXPECT_TRUE(IsBcdInteger(b));
}

TEST(BcdMeasure, ZeroLooksAtTheDigitBytesOnly) {
  EXPECT_TRUE(IsBcdZero(RawBcd("000", 2, true)));  // -0.00
  TBcd b{};
  b.Precision = 5;
  // Sign bit plus 3 places: neither makes a record with zero digits nonzero.
  b.SignSpecialPlaces = 0x83;
  EXPECT_TRUE(IsBcdZero(b));
  b.Fraction[31] = 0x01;  // beyond Precision, still looked at
  EXPECT_FALSE(IsBcdZero(b));
  EXPECT_FALSE(IsBcdZero(RawBcd("0001", 4)));
}

// A source record, a target shape and the result. The target keeps precision - scale integer
// digits, and digits are cut or padded on each side of the point separately. 123.4 to precision 2,
// scale 0 loses the 1 on the left and the 4 on the right, giving "23". The exact field is false
// only when a lost digit is nonzero.
struct NormalizeCase {
  std::string digits;
  int places;
  bool negative;
  int precision;
  int scale;
  std::string expectedDigits;
  bool exact;
};

TEST(TryNormalizeBcd, AlignsAtThePointAndReportsLostDigits) {
  // A 9 at each end makes a cut on either side visible as a lost digit.
  const std::string d64 = "9" + Repeat('0', 62) + "9";
  const NormalizeCase cases[] = {
      {"12345", 3, false, 4, 2, "1234", false},   // 12.345 -> 12.34
      {"12345", 3, false, 6, 4, "123450", true},  // -> 12.3450
      {"1234", 1, false, 2, 0, "23", false},      // 123.4 -> 23
      {"0234", 1, false, 3, 1, "234", true},      // 023.4 -> 23.4
      {"1234", 1, true, 6, 2, "012340", true},    // -123.4 -> -0123.40
      {"12345", 3, false, 5, 3, "12345", true},   // unchanged
      {"12000", 3, false, 2, 0, "12", true},      // 12.000 -> 12, zeros only cut
      {"12001", 3, false, 2, 0, "12", false},     // 12.001 -> 12, a 1 lost
      {"5", 0, false, 64, 63, "5" + Repeat('0', 63), true},
      {"5", 1, false, 64, 0, Repeat('0', 64), false},  // 0.5 -> 0
      {"5", 1, false, 64, 63, "05" + Repeat('0', 62), true},
      {d64, 0, false, 63, 0, Repeat('0', 62) + "9", false},
      {d64, 63, false, 2, 1, "90", false},  // 9.000...9 -> 9.0
      {"123", 0, false, 0, 0, "", false},
      {"000", 0, false, 0, 0, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digits + "/" + std::to_string(c.places) + " -> " + std::to_string(c.precision) +
                 "/" + std::to_string(c.scale));
    const TBcd src = RawBcd(c.digits, c.places, c.negative);
    TBcd dst;
    // The filler makes any byte that the function fails to write show up in the comparisons below.
    std::memset(&dst, 0xEE, sizeof dst);
    EXPECT_EQ(TryNormalizeBcd(src, dst, c.precision, c.scale), c.exact);
    EXPECT_EQ(dst.Precision, c.precision);
    EXPECT_EQ(dst.SignSpecialPlaces, Byte(c.scale | (c.negative ? 0x80 : 0)));
    EXPECT_EQ(DigitsOf(dst), c.expectedDigits);
    // Unused nibble and bytes are zero: the record equals one built from its digits.
    const TBcd clean = RawBcd(c.expectedDigits, c.scale, c.negative);
    // DigitsOf stops at Precision, so only this comparison covers the rest of the 32 bytes.
    EXPECT_EQ(std::memcmp(dst.Fraction, clean.Fraction, sizeof clean.Fraction), 0);
  }
}

TEST(TryNormalizeBcd, ResultsReadAsDecimalText) {
  TBcd dst;
  // Six digits with two places leave four integer positions, so the record holds 012340. The text
  // drops the leading zero but keeps the trailing one.
  ASSERT_TRUE(TryNormalizeBcd(StrToBcd("-123.4"), dst, 6, 2));
  EXPECT_EQ(BcdToStr(dst), "-123.40");
  // False here means digits were lost, not that the call was refused: the cut value is still
  // written.
  ASSERT_FALSE(TryNormalizeBcd(StrToBcd("12.345"), dst, 4, 2));
  EXPECT_EQ(BcdToStr(dst), "12.34");
  ASSERT_TRUE(TryNormalizeBcd(StrToBcd("0.05"), dst, 64, 63));
  EXPECT_EQ(BcdToStr(dst), "0.05" + Repeat('0', 61));
  EXPECT_EQ(BcdCompare(dst, StrToBcd("0.05")), 0);
}

TEST(TryNormalizeBcd, ClearsFlagBitAndGarbageAfterTheDigits) {
  TBcd src = RawBcd("12345", 3);
  src.SignSpecialPlaces |= 0x40;
  // Five digits end in the high nibble of byte 2, so that byte becomes 0x5F and must come out as
  // 0x50.
  src.Fraction[2] |= 0x0F;  // low nibble of the odd last digit
  src.Fraction[20] = 0x77;  // far beyond the digits
  TBcd dst;
  ASSERT_TRUE(TryNormalizeBcd(src, dst, 5, 3));  // same shape: digits stay
  EXPECT_EQ(dst.SignSpecialPlaces, 3);
  EXPECT_EQ(dst.Fraction[2], 0x50);
  EXPECT_EQ(dst.Fraction[20], 0);
  EXPECT_EQ(DigitsOf(dst), "12345");
}

TEST(TryNormalizeBcd, SourceAndDestinationMayBeOneRecord) {
  TBcd b = RawBcd("0234", 1);
  // Dropping the leading zero moves each digit one position to the left.
  ASSERT_TRUE(TryNormalizeBcd(b, b, 3, 1));
  EXPECT_EQ(BcdToStr(b), "23.4");
  b = RawBcd("1234", 1);
  // Five integer positions for three digits move the digits two positions to the right, giving
  // 00123400. Writing front to back in the same buffer would overwrite digits not yet read, so
  // this direction needs its own check.
  ASSERT_TRUE(TryNormalizeBcd(b, b, 8, 3));
  EXPECT_EQ(BcdToStr(b), "123.400");
}

TEST(TryNormalizeBcd, RefusesShapesNoRecordCanHoldAndLeavesDestination) {
  const TBcd src = RawBcd("12", 1);
  TBcd sentinel;
  std::memset(&sentinel, 0xEE, sizeof sentinel);
  struct Shape {
    int precision, scale;
  };
  // Precision must lie in 0 to 64 and scale in 0 to precision. Scale 64 is refused even with
  // precision 64, since six bits hold at most 63.
  for (const Shape s : {Shape{65, 0}, Shape{65, 2}, Shape{255, 0}, Shape{-1, 0}, Shape{4, 5},
                        Shape{4, -1}, Shape{64, 64}}) {
    TBcd dst = sentinel;
    EXPECT_FALSE(TryNormalizeBcd(src, dst, s.precision, s.scale)) << s.precision << "/" << s.scale;
    EXPECT_EQ(std::memcmp(&dst, &sentinel, sizeof dst), 0);
  }
  // A source that cannot be read: Precision beyond the 32 bytes, or Places beyond Precision.
  TBcd bad = src;
  // 65 digits would need a 33rd byte.
  bad.Precision = 65;
  TBcd dst = sentinel;
  EXPECT_FALSE(TryNormalizeBcd(bad, dst, 4, 1));
  EXPECT_EQ(std::memcmp(&dst, &sentinel, sizeof dst), 0);
  // Three places but two digits. GetBcdScale answers 0 for such a record, while normalizing
  // refuses it.
  bad = RawBcd("12", 3);
  EXPECT_FALSE(TryNormalizeBcd(bad, dst, 4, 1));
  EXPECT_EQ(std::memcmp(&dst, &sentinel, sizeof dst), 0);
}

TEST(BcdCurrency, RoundTripsThrough32DigitsWith4Places) {
  // Currency counts ten-thousandths, so 12345 stands for 1.2345. The smallest Int64 matters
  // because its magnitude has no positive Int64 counterpart.
  for (const Int64 v : {Int64(0), Int64(12345), Int64(-1), std::numeric_limits<Int64>::max(),
                        std::numeric_limits<Int64>::min()}) {
    const TBcd b = CurrencyToBcd(Currency{v});
    EXPECT_EQ(b.Precision, 32);
    // The mask removes the sign bit that negative values carry in the same byte.
    EXPECT_EQ(b.SignSpecialPlaces & 0x3F, 4);
    EXPECT_EQ(BcdToCurrency(b).Value, v);
  }
  EXPECT_EQ(BcdToStr(CurrencyToBcd(Currency{12345})), "1.2345");
  EXPECT_EQ(BcdToStr(CurrencyToBcd(Currency{std::numeric_limits<Int64>::min()})),
            "-922337203685477.5808");
  EXPECT_EQ(BcdToCurrency(StrToBcd("1.23456")).Value, 12346);  // half away from zero
  // This is the true tie: -12345.5 ten-thousandths goes to -12346.
  EXPECT_EQ(BcdToCurrency(StrToBcd("-1.23455")).Value, -12346);
}

TEST(BcdCurrency, OutOfRangeOrUnreadableRaises) {
  // One ten-thousandth above the largest Currency, yet the same magnitude fits when negative, as
  // the next check shows.
  EXPECT_THROW(BcdToCurrency(StrToBcd("922337203685477.5808")), EBcdOverflowException);
  EXPECT_EQ(BcdToCurrency(StrToBcd("-922337203685477.5808")).Value,
            std::numeric_limits<Int64>::min());
  TBcd bad = RawBcd("12", 1);
  bad.Fraction[0] = 0x1A;  // a nibble above 9
  // EXPECT_THROW with EBcdException would also accept an exception derived from it, so the
  // overflow type is caught first and reported as a failure.
  try {
    BcdToCurrency(bad);
    FAIL() << "no exception";
  } catch (const EBcdOverflowException&) {
    FAIL() << "an unreadable record is no overflow";
  } catch (const EBcdException& e) {
    EXPECT_STREQ(e.what(), SInvalidBcdRecord);
  }
}

TEST(VariantToBcd, EachKind) {
  // The casts select the type stored in the Variant, mostly at the limits of its range. A double
  // gives its short text, "0.1", not its full binary expansion; text input loses outer spaces but
  // keeps trailing zeros.
  struct Case {
    Variant v;
    const char* text;
  } const cases[] = {
      {Variant(Int16(-32768)), "-32768"},
      {Variant(Int32(2147483647)), "2147483647"},
      {Variant(Int8(-128)), "-128"},
      {Variant(Byte(255)), "255"},
      {Variant(Word(65535)), "65535"},
      {Variant(UInt32(4294967295u)), "4294967295"},
      {Variant(std::numeric_limits<Int64>::min()), "-9223372036854775808"},
      {Variant(std::numeric_limits<UInt64>::max()), "18446744073709551615"},
      {Variant(0.1), "0.1"},
      {Variant(-2.5e-10), "-0.00000000025"},
      {Variant(1.5f), "1.5"},
      {Variant(Currency{9223372036854775807}), "922337203685477.5807"},
      {Variant(Currency{-15000}), "-1.5"},
      {Variant("12.5"), "12.5"},
      {Variant(u" -0.0100 "), "-0.0100"},
      // A BCD Variant keeps its digits and places.
      {VarFMTBcdCreate(StrToBcd("123456789012345678901234567890.1230")),
       "123456789012345678901234567890.1230"},
  };
  for (const auto& c : cases) {
    TBcd b;
    VariantToBcd(b, c.v);
    EXPECT_EQ(BcdToStr(b), c.text) << "type " << c.v.VarType();
  }
}

TEST(VariantToBcd, OtherKindsAndBadTextsRaise) {
  // A known value to detect writes: it must still read "7" after every failed conversion below.
  TBcd b = IntegerToBcd(7);
  // Boolean, empty, null, date and array are refused, even where the content is numeric, such as
  // the date 1.5.
  for (const Variant& v : {Variant(true), Variant(), Variant::Null(), Variant::FromDateTime(1.5),
                           VarArrayCreate(0, 1, varByte)}) {
    try {
      VariantToBcd(b, v);
      ADD_FAILURE() << "type " << v.VarType();
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Cannot convert type");
    }
  }
  EXPECT_THROW(VariantToBcd(b, Variant("12,5")), EBcdException);  // the text error passes through
  EXPECT_EQ(BcdToStr(b), "7");
}

}  // namespace
