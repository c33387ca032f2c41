/*
 * Checks the conversion routines of TDataConverters for numbers: number to text, text to integer
 * and float, range-checked integer stores, and conversions into the scaled Int64 and TBcd forms.
 * Most suites are tables of cases, where one parameterized body calls a routine, compares its
 * status and then inspects the destination buffer. Routines with an ignore flag are run with it
 * off and on, since the flag decides whether a refused value leaves the buffer alone or a
 * substitute is stored. Buffers come from Slot, whose unwritten bytes read 0xA5, so a missing
 * store and a store past the expected width both show. Short plain tests cover fixed sequences
 * that do not suit a table.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "TypeMapTestUtil.h"
#include "core/NyFunctions_Bcd.h"
#include "typemap/NyDataTypeMap.h"
#include "typemap/NyDataTypeMap_Routines.h"

using DC = TDataConverters;

namespace {

constexpr Int64 Int64Min = std::numeric_limits<Int64>::min();
constexpr Int64 Int64Max = std::numeric_limits<Int64>::max();
// 9223372036854775808, one more than Int64Max. It marks the first UInt64 value that Int64 cannot
// hold, and it is also the bit pattern of Int64Min, which the float store table relies on.
constexpr UInt64 Bit63 = UInt64(1) << 63;

using Slot = TSlot<40>;

// Lets the case tables hold plain text, with the TBcd built only when a test body runs.
TBcd Bcd(const char* text) {
  return StrToBcd(text);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Number texts

struct LengthCase {
  const char* text;
  Int32 length;
  TConvertStatus status;
};

class CheckNumTextLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(CheckNumTextLengthTest, Status) {
  EXPECT_EQ(DC::CheckNumTextLength(GetParam().text, GetParam().length), GetParam().status);
}

// The integer part must fit whole, while a cut fraction is only a truncation. "123.45" has three
// integer characters, so lengths 3 and 5 truncate and length 2 overflows. A sign counts as a
// character, and the exponent is not weighed: "-1.5E20" at length 2 still has room for "-1" and so
// reports a truncated fraction.
INSTANTIATE_TEST_SUITE_P(Cases, CheckNumTextLengthTest,
                         ::testing::Values(LengthCase{"123.45", 5, csFractionTruncated},
                                           LengthCase{"123.45", 2, csValueOverflow},
                                           LengthCase{"123.45", 3, csFractionTruncated},
                                           LengthCase{"123.45", 6, csSuccess},
                                           LengthCase{"12345", 4, csValueOverflow},
                                           LengthCase{"-1.5E20", 2, csFractionTruncated},
                                           LengthCase{"7", 0, csValueOverflow}));

struct PrecisionCase {
  const char* text;
  Int32 precision, scale;
  TConvertStatus status;
};

class CheckNumTextPrecisionTest : public ::testing::TestWithParam<PrecisionCase> {};

TEST_P(CheckNumTextPrecisionTest, Status) {
  EXPECT_EQ(DC::CheckNumTextPrecision(GetParam().text, GetParam().precision, GetParam().scale),
            GetParam().status);
}

// Precision less scale is the room for integer digits, and the sign and a leading zero take none
// of it. "12.345" at 4,2 has room for two integer digits and loses one decimal. At 4,3 only one
// integer digit fits, so it overflows. "0.5" at 1,1 leaves no integer room and still succeeds.
INSTANTIATE_TEST_SUITE_P(Cases, CheckNumTextPrecisionTest,
                         ::testing::Values(PrecisionCase{"-0.123", 3, 3, csSuccess},
                                           PrecisionCase{"12.345", 4, 2, csFractionTruncated},
                                           PrecisionCase{"12.345", 4, 3, csValueOverflow},
                                           PrecisionCase{"12345", 4, 0, csValueOverflow},
                                           PrecisionCase{"12345", 5, 0, csSuccess},
                                           PrecisionCase{"0.5", 1, 1, csSuccess},
                                           PrecisionCase{"-12.5", 3, 1, csSuccess},
                                           PrecisionCase{"-12.55", 3, 1, csFractionTruncated},
                                           PrecisionCase{"-123.5", 3, 1, csValueOverflow}));

// The second argument is the number of decimals and the third the allowed length. Padding happens
// before the length check and is kept even when the check fails: "1.5" becomes "1.500", five
// characters against a limit of four. A longer fraction is never cut, and a text with an exponent
// stays as it is, because zeros after "1E-6" would change the exponent.
TEST(PadNumTextScaleTest, ExtendsTheFractionThenChecksTheLength) {
  AnsiString t = "12";
  EXPECT_EQ(DC::PadNumTextScale(t, 2, 5), csSuccess);
  EXPECT_EQ(t, "12.00");
  t = "1.5";
  EXPECT_EQ(DC::PadNumTextScale(t, 3, 4), csFractionTruncated);
  EXPECT_EQ(t, "1.500");
  t = "1.2345";
  EXPECT_EQ(DC::PadNumTextScale(t, 2, 10), csSuccess);
  EXPECT_EQ(t, "1.2345");
  t = "1E-6";
  EXPECT_EQ(DC::PadNumTextScale(t, 2, 10), csSuccess);
  EXPECT_EQ(t, "1E-6");
}

struct CurrencyTextCase {
  Int64 value;
  const char* text;
};

class CurrencyToTextTest : public ::testing::TestWithParam<CurrencyTextCase> {};

TEST_P(CurrencyToTextTest, Text) {
  AnsiString t;
  DC::CurrencyToText(GetParam().value, t);
  EXPECT_EQ(t, GetParam().text);
}

// The value counts ten-thousandths, so 12345 is 1.2345, and trailing zeros are dropped: 15000
// gives "1.5". Minus five needs both zeros put in after the point and a sign that the zero integer
// part cannot carry. Int64Min is here because its magnitude does not fit a positive Int64, so
// simply negating it first would overflow.
INSTANTIATE_TEST_SUITE_P(Cases, CurrencyToTextTest,
                         ::testing::Values(CurrencyTextCase{12345, "1.2345"},
                                           CurrencyTextCase{-5, "-0.0005"},
                                           CurrencyTextCase{15000, "1.5"},
                                           CurrencyTextCase{-10000, "-1"}, CurrencyTextCase{0, "0"},
                                           CurrencyTextCase{-125000, "-12.5"},
                                           CurrencyTextCase{Int64Max, "922337203685477.5807"},
                                           CurrencyTextCase{Int64Min, "-922337203685477.5808"}));

// 125000 is "12.5". Length 3 holds the integer part but not the fraction, yet the text comes back
// uncut. Precision 3 with scale 0 truncates, while 2 with 1 leaves a single integer digit for "12"
// and overflows. GoogleTest prefixes the parameterized suite with "Cases/", so a plain test can
// share its name.
TEST(CurrencyToTextTest, LengthAndPrecisionStatuses) {
  AnsiString t;
  EXPECT_EQ(DC::CurrencyToTextLen(125000, t, 3), csFractionTruncated);
  EXPECT_EQ(t, "12.5");
  EXPECT_EQ(DC::CurrencyToTextPrec(125000, t, 3, 0), csFractionTruncated);
  EXPECT_EQ(DC::CurrencyToTextPrec(125000, t, 2, 1), csValueOverflow);
}

// Texts with 15 significant digits, as Python's '%.15g' writes them (with the exponent written
// without its plus sign and leading zeros), except that fixed notation reaches down to 1E-5.
struct FloatTextCase {
  Double value;
  const char* text;
};

class FloatTextTest : public ::testing::TestWithParam<FloatTextCase> {};

// The limit passed is the exact length of the expected text, so success also proves that a text
// just filling the limit is accepted. The Double is widened for the Extended routine, and both
// must give the same digits.
TEST_P(FloatTextTest, GeneralFormatWith15Digits) {
  AnsiString t;
  const Int32 n = static_cast<Int32>(std::strlen(GetParam().text));
  EXPECT_EQ(DC::FloatToTextLen(GetParam().value, t, n), csSuccess);
  EXPECT_EQ(t, GetParam().text);
  EXPECT_EQ(DC::ExtendedToTextLen(GetParam().value, t, n), csSuccess);
  EXPECT_EQ(t, GetParam().text);
}

// The cases sit on both sides of each switch of notation. 123456789012345 uses all 15 digits and
// stays fixed, while 1e15 would need 16 and gets an exponent. At the small end 0.00001 is still
// fixed and 0.000001 becomes "1E-6".
INSTANTIATE_TEST_SUITE_P(
    Cases, FloatTextTest,
    ::testing::Values(FloatTextCase{1234.5678, "1234.5678"}, FloatTextCase{0.1, "0.1"},
                      FloatTextCase{1.0 / 3, "0.333333333333333"}, FloatTextCase{-2.5, "-2.5"},
                      FloatTextCase{0.0, "0"}, FloatTextCase{123456789012345.0, "123456789012345"},
                      FloatTextCase{1e15, "1E15"}, FloatTextCase{1.5e20, "1.5E20"},
                      FloatTextCase{0.0001, "0.0001"}, FloatTextCase{0.00001, "0.00001"},
                      FloatTextCase{0.000001, "1E-6"},
                      FloatTextCase{2.0 / 3 * 1e-7, "6.66666666666667E-8"}));

// A Single has to be formatted with its own digits: widened to Double and written with 15 digits,
// 0.1f would read 0.100000001490116. For 3.4E38 the precision check sees one integer digit and a
// fraction, so it reports truncation and not overflow, despite the size of the number.
TEST(FloatTextTest, SingleKeepsItsOwnDigitsAndChecksApply) {
  AnsiString t;
  EXPECT_EQ(DC::SingleToTextLen(0.1f, t, 10), csSuccess);
  EXPECT_EQ(t, "0.1");
  EXPECT_EQ(DC::SingleToTextPrec(3.4e38f, t, 2, 0), csFractionTruncated);
  EXPECT_EQ(t, "3.4E38");
  EXPECT_EQ(DC::FloatToTextLen(1234.5678, t, 6), csFractionTruncated);
  EXPECT_EQ(DC::FloatToTextLen(1234.5678, t, 3), csValueOverflow);
  EXPECT_EQ(DC::FloatToTextPrec(12.345, t, 4, 2), csFractionTruncated);
  EXPECT_EQ(DC::ExtendedToTextPrec(12.345L, t, 4, 3), csValueOverflow);
}

// Unlike CurrencyToText, which writes 15000 as "1.5", the TBcd text keeps the decimals the record
// holds. Built with four decimals, the value gives "1.5000", six characters against a limit of
// four.
TEST(FMTBCDTextTest, KeepsEveryHeldPlace) {
  AnsiString t;
  TBcd b{};
  ASSERT_TRUE(CurrToBCD(Currency{15000}, b, 5, 4));
  EXPECT_EQ(DC::FMTBCDToTextLen(b, t, 4), csFractionTruncated);
  EXPECT_EQ(t, "1.5000");
  EXPECT_EQ(DC::FMTBCDToTextPrec(Bcd("-0.123"), t, 3, 3), csSuccess);
  EXPECT_EQ(t, "-0.123");
}

// ---------------------------------------------------------------------------------------------
// Parsing

struct ParseCase {
  const char* text;
  TConvertStatus status;
  Int64 value;
};

class ParseInt64TextTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseInt64TextTest, ValueAndStatus) {
  // The starting value 77 appears in no case, so the zero expected after a failure must have been
  // written by the parser.
  Int64 v = 77;
  EXPECT_EQ(DC::ParseInt64Text(GetParam().text, v), GetParam().status);
  EXPECT_EQ(v, GetParam().value);
}

// Blanks around the number, "$" for hexadecimal and exponents are accepted, and fractions are cut
// toward zero. NAN is invalid, but INF counts as out of range. The last case needs more precision
// than a Double has: 9223372036854775800 would round to 9223372036854775808 there, which is above
// Int64Max.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseInt64TextTest,
    ::testing::Values(ParseCase{"123", csSuccess, 123}, ParseCase{" 300 ", csSuccess, 300},
                      ParseCase{"$FF", csSuccess, 255}, ParseCase{"12.7", csFractionTruncated, 12},
                      ParseCase{"-12.7", csFractionTruncated, -12},
                      ParseCase{"1e3", csSuccess, 1000}, ParseCase{"abc", csInvalidIntegerValue, 0},
                      ParseCase{"", csInvalidIntegerValue, 0},
                      ParseCase{"NAN", csInvalidIntegerValue, 0},
                      ParseCase{"INF", csValueOutOfRange, 0},
                      ParseCase{"9223372036854775807", csSuccess, Int64Max},
                      ParseCase{"-9223372036854775808", csSuccess, Int64Min},
                      ParseCase{"9223372036854775808", csValueOutOfRange, 0},
                      ParseCase{"-9223372036854775809", csValueOutOfRange, 0},
                      ParseCase{"9.2233720368547758E18", csSuccess, 9223372036854775800}));

struct ParseUCase {
  const char* text;
  TConvertStatus status;
  UInt64 value;
};

class ParseUInt64TextTest : public ::testing::TestWithParam<ParseUCase> {};

TEST_P(ParseUInt64TextTest, ValueAndStatus) {
  UInt64 v = 77;
  EXPECT_EQ(DC::ParseUInt64Text(GetParam().text, v), GetParam().status);
  EXPECT_EQ(v, GetParam().value);
}

// "-0" is accepted as zero, but "-0.5" is out of range even though cutting its fraction would
// leave zero, so the sign is judged before the fraction. 1.5e19 lies above Int64Max and must not
// pass through a signed value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUInt64TextTest,
    ::testing::Values(ParseUCase{"18446744073709551615", csSuccess, UINT64_MAX},
                      ParseUCase{"18446744073709551616", csValueOutOfRange, 0},
                      ParseUCase{"-1", csValueOutOfRange, 0}, ParseUCase{"-0", csSuccess, 0},
                      ParseUCase{"-0.5", csValueOutOfRange, 0},
                      ParseUCase{"1.5e19", csSuccess, 15000000000000000000ull},
                      ParseUCase{"2.5", csFractionTruncated, 2}));

struct TextToIntCase {
  // The integer routines share this signature, which lets a single table drive them all. The
  // destination is untyped, so width and isSigned below must match the routine named in the same
  // row, or the body reads the wrong bytes.
  TConvertStatus (*routine)(std::string_view, void*, bool);
  const char* text;
  bool ignore;
  TConvertStatus status;
  bool stored;
  Int64 value;  // read back in the destination's width and signedness
  int width;
  bool isSigned;
};

class TextToIntegerTest : public ::testing::TestWithParam<TextToIntCase> {};

TEST_P(TextToIntegerTest, StatusAndStoredValue) {
  const TextToIntCase& c = GetParam();
  Slot s;
  EXPECT_EQ(c.routine(c.text, s.bytes, c.ignore), c.status);
  // A refused value without the ignore flag must leave the whole buffer as it was, so there is
  // nothing to read back.
  if (!c.stored) {
    EXPECT_TRUE(s.Untouched());
    return;
  }
  Int64 v = 0;
  switch (c.width) {
    case 1:
      v = c.isSigned ? s.Get<Int8>() : s.Get<UInt8>();
      break;
    case 2:
      v = c.isSigned ? s.Get<Int16>() : s.Get<UInt16>();
      break;
    case 4:
      // The cast keeps both branches signed. Without it the common type of Int32 and UInt32 would
      // be unsigned, and a stored -1 would read back as 4294967295. The narrower widths promote to
      // int and do not need it.
      v = c.isSigned ? s.Get<Int32>() : Int64(s.Get<UInt32>());
      break;
    default:
      // Both signs of the 8-byte width are read as Int64, so the largest UInt64 is written as -1
      // in the table.
      v = s.Get<Int64>();
  }
  EXPECT_EQ(v, c.value);
  EXPECT_EQ(s.bytes[c.width], 0xA5) << "written past the destination's width";
}

// With the ignore flag, an out-of-range value is replaced by the nearest bound, unreadable text by
// 0 and a fraction by its integer part. Without it, each of these stores nothing. A range error
// outranks a cut fraction: "300.5" into Int8 reports csValueOutOfRange and stores 127. The pairs
// "-128" and "-129" check both sides of the lower bound.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextToIntegerTest,
    ::testing::Values(
        TextToIntCase{&DC::TextToInt8, " 300 ", false, csValueOutOfRange, false, 0, 1, true},
        TextToIntCase{&DC::TextToInt8, " 300 ", true, csValueOutOfRange, true, 127, 1, true},
        TextToIntCase{&DC::TextToInt8, "12.7", false, csFractionTruncated, false, 0, 1, true},
        TextToIntCase{&DC::TextToInt8, "12.7", true, csFractionTruncated, true, 12, 1, true},
        TextToIntCase{&DC::TextToInt8, "1e3", false, csValueOutOfRange, false, 0, 1, true},
        TextToIntCase{&DC::TextToInt8, "abc", false, csInvalidIntegerValue, false, 0, 1, true},
        TextToIntCase{&DC::TextToInt8, "abc", true, csInvalidIntegerValue, true, 0, 1, true},
        TextToIntCase{&DC::TextToInt8, "-129", true, csValueOutOfRange, true, -128, 1, true},
        TextToIntCase{&DC::TextToInt8, "-128", false, csSuccess, true, -128, 1, true},
        TextToIntCase{&DC::TextToInt8, "300.5", true, csValueOutOfRange, true, 127, 1, true},
        TextToIntCase{&DC::TextToUInt8, "255", false, csSuccess, true, 255, 1, false},
        TextToIntCase{&DC::TextToUInt8, "-1", true, csValueOutOfRange, true, 0, 1, false},
        TextToIntCase{&DC::TextToInt16, "-40000", true, csValueOutOfRange, true, -32768, 2, true},
        TextToIntCase{&DC::TextToUInt16, "70000", true, csValueOutOfRange, true, 65535, 2, false},
        TextToIntCase{&DC::TextToInt32, "2147483648", true, csValueOutOfRange, true, 2147483647, 4,
                      true},
        TextToIntCase{&DC::TextToUInt32, "-1", true, csValueOutOfRange, true, 0, 4, false},
        TextToIntCase{&DC::TextToUInt32, "4294967295", false, csSuccess, true, 4294967295, 4,
                      false},
        TextToIntCase{&DC::TextToInt64, "abc", false, csInvalidIntegerValue, false, 0, 8, true},
        TextToIntCase{&DC::TextToInt64, "abc", true, csInvalidIntegerValue, true, 0, 8, true},
        TextToIntCase{&DC::TextToInt64, "12.9", false, csFractionTruncated, false, 0, 8, true},
        TextToIntCase{&DC::TextToInt64, "-12.9", true, csFractionTruncated, true, -12, 8, true},
        TextToIntCase{&DC::TextToInt64, " -9223372036854775808", false, csSuccess, true, Int64Min,
                      8, true},
        TextToIntCase{&DC::TextToUInt64, "18446744073709551615 ", false, csSuccess, true, -1, 8,
                      false}));

struct TextToFloatCase {
  int kind;  // 4 single, 8 double, 10 extended
  const char* text;
  bool ignore;
  TConvertStatus status;
  bool stored;
  Extended value;
};

class TextToFloatingTest : public ::testing::TestWithParam<TextToFloatCase> {};

TEST_P(TextToFloatingTest, StatusAndStoredValue) {
  const TextToFloatCase& c = GetParam();
  Slot s;
  TConvertStatus status;
  if (c.kind == 4)
    status = DC::TextToSingle(c.text, s.bytes, c.ignore);
  else if (c.kind == 8)
    status = DC::TextToFloat(c.text, s.bytes, c.ignore);
  else
    status = DC::TextToExtended(c.text, s.bytes, c.ignore);
  EXPECT_EQ(status, c.status);
  if (!c.stored) {
    EXPECT_TRUE(s.Untouched());
    return;
  }
  // The common type is Extended, which holds Single and Double values exactly, so the comparison
  // below loses nothing. The 10-byte form goes through LoadExtended instead of Get.
  Extended v = c.kind == 4   ? s.Get<Single>()
               : c.kind == 8 ? s.Get<Double>()
                             : LoadExtended(s.bytes);
  // NaN does not compare equal to itself, so it needs its own check.
  if (std::isnan(c.value))
    EXPECT_TRUE(std::isnan(v));
  else
    EXPECT_EQ(v, c.value);
  // The kind number doubles as the width in bytes, so this is the first byte after the value.
  EXPECT_EQ(s.bytes[c.kind], 0xA5);
}

// The Single range ends at the substitute 3.4E38 and not at FLT_MAX: "3.40282e38" is refused
// though a Single could hold it, while 3.39e38 passes. "1e400" is beyond Double, where DBL_MAX
// stands in, but fits Extended. INF and NAN are accepted here, unlike in the integer parsers. A
// comma is not taken as a decimal separator.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextToFloatingTest,
    ::testing::Values(TextToFloatCase{4, "3.5e38", false, csValueOutOfRange, false, 0},
                      TextToFloatCase{4, "3.5e38", true, csValueOutOfRange, true, Single(3.4e38)},
                      TextToFloatCase{4, "-3.5e38", true, csValueOutOfRange, true, Single(-3.4e38)},
                      TextToFloatCase{4, "3.40282e38", false, csValueOutOfRange, false, 0},
                      TextToFloatCase{4, " 3.39e38 ", false, csSuccess, true, Single(3.39e38)},
                      TextToFloatCase{4, "abc", true, csInvalidNumericValue, true, 0},
                      TextToFloatCase{4, "abc", false, csInvalidNumericValue, false, 0},
                      TextToFloatCase{4, "NAN", false, csSuccess, true, NAN},
                      TextToFloatCase{8, "1.5", false, csSuccess, true, 1.5},
                      TextToFloatCase{8, "0.1", false, csSuccess, true, Double(0.1)},
                      TextToFloatCase{8, "1e400", false, csValueOutOfRange, false, 0},
                      TextToFloatCase{8, "1e400", true, csValueOutOfRange, true, DBL_MAX},
                      TextToFloatCase{8, "-1e400", true, csValueOutOfRange, true, -DBL_MAX},
                      TextToFloatCase{8, "INF", false, csSuccess, true, INFINITY},
                      TextToFloatCase{8, "1,5", true, csInvalidNumericValue, true, 0},
                      TextToFloatCase{10, "1e400", false, csSuccess, true, 1e400L},
                      TextToFloatCase{10, "x", true, csInvalidNumericValue, true, 0}));

// ---------------------------------------------------------------------------------------------
// Range stores

TEST(StoreIntegerTest, TheDestinationsBoundOnTheValuesSide) {
  Slot s;
  EXPECT_EQ(DC::StoreUInt64AsInt8(200, s.bytes, false), csValueOutOfRange);
  // This holds only while nothing has been stored. The slot is reused from here on, so new checks
  // for an untouched buffer need a fresh slot or must come before the first store.
  EXPECT_TRUE(s.Untouched());
  EXPECT_EQ(DC::StoreUInt64AsInt8(200, s.bytes, true), csValueOutOfRange);
  EXPECT_EQ(s.Get<Int8>(), 127);
  EXPECT_EQ(s.bytes[1], 0xA5);
  // A source with bit 63 set is replaced by 0 and not by the upper bound: 200 into Int8 gives 127,
  // but Bit63 + 5 gives 0. The Int64 and UInt32 destinations below behave alike.
  EXPECT_EQ(DC::StoreUInt64AsInt8(Bit63 + 5, s.bytes, true), csValueOutOfRange);
  EXPECT_EQ(s.Get<Int8>(), 0);
  EXPECT_EQ(DC::StoreUInt64AsInt64(Bit63, s.bytes, true), csValueOutOfRange);
  EXPECT_EQ(s.Get<Int64>(), 0);
  EXPECT_EQ(DC::StoreUInt64AsInt64(Bit63 - 1, s.bytes, false), csSuccess);
  EXPECT_EQ(s.Get<Int64>(), Int64Max);
  EXPECT_EQ(DC::StoreUInt64AsInt32(5000000000, s.bytes, true), csValueOutOfRange);
  EXPECT_EQ(s.Get<Int32>(), 2147483647);
  EXPECT_EQ(DC::StoreUInt64AsUInt32(Bit63 + 1, s.bytes, true), csValueOutOfRange);
  EXPECT_EQ(s.Get<UInt32>(), 0u);
  // A negative source has 0 as its nearest bound in every unsigned destination, whatever the
  // widths of the two types.
  EXPECT_EQ(DC::StoreInt64AsUInt16(-1, s.bytes, true), csValueOutOfRange);
  EXPECT_EQ(s.Get<UInt16>(), 0);
  EXPECT_EQ(DC::StoreInt64AsUInt64(-1, s.bytes, true), csValueOutOfRange);
  EXPECT_EQ(s.Get<UInt64>(), 0u);
  EXPECT_EQ(DC::StoreInt64AsInt32(Int64(-2147483648LL), s.bytes, false), csSuccess);
  // Written as a difference because 2147483648 does not fit a 32-bit int, so the minimum has no
  // direct int literal.
  EXPECT_EQ(s.Get<Int32>(), -2147483647 - 1);
  EXPECT_EQ(DC::StoreInt64AsInt32(Int64(-2147483649LL), s.bytes, true), csValueOutOfRange);
  EXPECT_EQ(s.Get<Int32>(), -2147483647 - 1);
  EXPECT_EQ(DC::StoreInt32AsInt8(-200, s.bytes, true), csValueOutOfRange);
  EXPECT_EQ(s.Get<Int8>(), -128);
  EXPECT_EQ(DC::StoreInt32AsUInt64(-1, s.bytes, true), csValueOutOfRange);
  EXPECT_EQ(s.Get<UInt64>(), 0u);
  EXPECT_EQ(DC::StoreInt32AsUInt32(-1, s.bytes, true), csValueOutOfRange);
  EXPECT_EQ(s.Get<UInt32>(), 0u);
  EXPECT_EQ(DC::StoreInt32AsUInt16(65535, s.bytes, false), csSuccess);
  EXPECT_EQ(s.Get<UInt16>(), 65535);
}

struct FloatStoreCase {
  Extended value;
  bool unsignedDest;
  TConvertStatus status;
  // Kept as raw bits so that a single field serves both destinations: UInt64(-2) stands for a
  // stored -2, and Bit63 for Int64Min.
  UInt64 stored;  // bit pattern
};

class StoreFloatAs64Test : public ::testing::TestWithParam<FloatStoreCase> {};

// These routines take no ignore flag, so the caller learns of a problem from the status alone and
// the buffer is overwritten in every case. Each value runs once as Double and once as Extended, in
// separate slots, so the second check cannot pass on bytes left by the first. New in-range cases
// must be exact in Double, or the two runs may differ.
TEST_P(StoreFloatAs64Test, AlwaysStores) {
  const FloatStoreCase& c = GetParam();
  Slot s;
  const Double d = static_cast<Double>(c.value);
  EXPECT_EQ(c.unsignedDest ? DC::StoreFloatAsUInt64(d, s.bytes) : DC::StoreFloatAsInt64(d, s.bytes),
            c.status);
  EXPECT_EQ(s.Get<UInt64>(), c.stored);
  Slot e;
  EXPECT_EQ(c.unsignedDest ? DC::StoreExtendedAsUInt64(c.value, e.bytes)
                           : DC::StoreExtendedAsInt64(c.value, e.bytes),
            c.status);
  EXPECT_EQ(e.Get<UInt64>(), c.stored);
}

// The bounds are uneven: -2^63 fits Int64 and 2^63 does not. Out-of-range and NaN inputs store 0,
// not a bound, and differ in status. A negative fraction into UInt64 is out of range, so -0.5 is
// refused where -2.5 into Int64 is merely cut to -2.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreFloatAs64Test,
    ::testing::Values(FloatStoreCase{9223372036854775808.0L, false, csValueOutOfRange, 0},
                      FloatStoreCase{-9223372036854775808.0L, false, csSuccess, Bit63},
                      FloatStoreCase{-2.5L, false, csFractionTruncated, UInt64(-2)},
                      FloatStoreCase{1e30L, false, csValueOutOfRange, 0},
                      FloatStoreCase{NAN, false, csInvalidIntegerValue, 0},
                      FloatStoreCase{-INFINITY, false, csValueOutOfRange, 0},
                      FloatStoreCase{1.5L * 9223372036854775808.0L, true, csSuccess,
                                     13835058055282163712ull},
                      FloatStoreCase{1.5e19L, true, csSuccess, 15000000000000000000ull},
                      FloatStoreCase{18446744073709551616.0L, true, csValueOutOfRange, 0},
                      FloatStoreCase{-0.5L, true, csValueOutOfRange, 0},
                      FloatStoreCase{NAN, true, csInvalidIntegerValue, 0},
                      FloatStoreCase{2.75L, true, csFractionTruncated, 2}));

TEST(StoreFloatAs64Test, SingleSource) {
  Slot s;
  EXPECT_EQ(DC::StoreSingleAsInt64(127.9f, s.bytes), csFractionTruncated);
  EXPECT_EQ(s.Get<Int64>(), 127);
  EXPECT_EQ(DC::StoreSingleAsUInt64(-1.0f, s.bytes), csValueOutOfRange);
  EXPECT_EQ(s.Get<UInt64>(), 0u);
}

// The source counts ten-thousandths, so 12345 is 1.2345 and stores 1, and -125000 is -12.5 and
// stores -12, cut toward zero. For an unsigned destination the sign is judged first: -1 means
// -0.0001 and is out of range, not a truncation to 0.
TEST(StoreCurrencyTest, IntegerPartOfAScaledValue) {
  Slot s;
  EXPECT_EQ(DC::StoreCurrencyAsInt64(12345, s.bytes), csFractionTruncated);
  EXPECT_EQ(s.Get<Int64>(), 1);
  EXPECT_EQ(DC::StoreCurrencyAsInt64(-125000, s.bytes), csFractionTruncated);
  EXPECT_EQ(s.Get<Int64>(), -12);
  EXPECT_EQ(DC::StoreCurrencyAsInt64(Int64Min, s.bytes), csFractionTruncated);
  EXPECT_EQ(s.Get<Int64>(), -922337203685477);
  EXPECT_EQ(DC::StoreCurrencyAsUInt64(20000, s.bytes), csSuccess);
  EXPECT_EQ(s.Get<UInt64>(), 2u);
  EXPECT_EQ(DC::StoreCurrencyAsUInt64(-1, s.bytes), csValueOutOfRange);
  EXPECT_EQ(s.Get<UInt64>(), 0u);
}

// ---------------------------------------------------------------------------------------------
// dtBCD

struct BCDScaleCase {
  Int64 value;
  Int32 precision, scale;
  bool ignore;
  TConvertStatus status;
  bool stored;
  Int64 result;
};

class CheckBCDScaleTest : public ::testing::TestWithParam<BCDScaleCase> {};

TEST_P(CheckBCDScaleTest, CutsTowardZero) {
  const BCDScaleCase& c = GetParam();
  Slot s;
  EXPECT_EQ(DC::CheckBCDScale(c.value, s.bytes, c.precision, c.scale, c.ignore), c.status);
  if (c.stored)
    EXPECT_EQ(s.Get<Int64>(), c.result);
  else
    EXPECT_TRUE(s.Untouched());
  // The unsigned routine must agree with the signed one wherever both can represent the value, so
  // non-negative cases are run through it as well.
  if (c.value >= 0) {
    Slot u;
    EXPECT_EQ(DC::CheckUBCDScale(UInt64(c.value), u.bytes, c.precision, c.scale, c.ignore),
              c.status);
    if (c.stored) {
      EXPECT_EQ(u.Get<Int64>(), c.result);
    }
  }
}

// The value always keeps four decimals, and the scale says how many may be non-zero. At scale 2,
// 12345 is cut to 12300, while 12340 passes at scale 3 because only a zero would be lost.
// Precision and scale both 0 switch the check off, as does scale -1. Scale 0 with a positive
// precision is a real limit and cuts -12345 to -10000.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckBCDScaleTest,
    ::testing::Values(BCDScaleCase{12345, 10, 2, false, csInvalidValueScale, false, 0},
                      BCDScaleCase{12345, 10, 2, true, csInvalidValueScale, true, 12300},
                      BCDScaleCase{-12345, 10, 2, true, csInvalidValueScale, true, -12300},
                      BCDScaleCase{-12345, 10, 0, true, csInvalidValueScale, true, -10000},
                      // 1.25 and -1.25 at scale 1 answer alike.
                      BCDScaleCase{12500, 10, 1, false, csInvalidValueScale, false, 0},
                      BCDScaleCase{-12500, 10, 1, false, csInvalidValueScale, false, 0},
                      BCDScaleCase{-12500, 10, 1, true, csInvalidValueScale, true, -12000},
                      BCDScaleCase{12345, 0, 0, false, csSuccess, true, 12345},
                      BCDScaleCase{12345, 10, 4, false, csSuccess, true, 12345},
                      BCDScaleCase{12345, 0, 2, false, csInvalidValueScale, false, 0},
                      BCDScaleCase{12340, 10, 3, false, csSuccess, true, 12340},
                      BCDScaleCase{12345, 10, -1, false, csSuccess, true, 12345}));

struct FloatToBCDCase {
  Extended value;
  Int32 precision, scale;
  bool ignore, currency;
  TConvertStatus status;
  bool stored;
  Int64 result;
};

class FloatToBCDValueTest : public ::testing::TestWithParam<FloatToBCDCase> {};

TEST_P(FloatToBCDValueTest, ScaledValue) {
  const FloatToBCDCase& c = GetParam();
  Slot s;
  const TConvertStatus status =
      c.currency ? DC::CurrencyToBCDValue(static_cast<Double>(c.value), s.bytes, c.precision,
                                          c.scale, c.ignore)
                 : DC::FloatToBCDValue(c.value, s.bytes, c.precision, c.scale, c.ignore);
  EXPECT_EQ(status, c.status);
  if (c.stored)
    EXPECT_EQ(s.Get<Int64>(), c.result);
  else
    EXPECT_TRUE(s.Untouched());
}

// Scaling by 10000 tolerates tiny binary errors: 0.99999999999 becomes 9999.9999999 and is taken
// as 10000. 1.00000001 becomes 10000.0001, which the currency routine accepts and the float
// routine reports as truncated. Beyond the range the substitute is 922337203685477 times 10000, a
// whole amount slightly below Int64Max. NaN counts as a truncated fraction and gives 0 when
// ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, FloatToBCDValueTest,
    ::testing::Values(
        FloatToBCDCase{1.2345, 0, 0, false, false, csSuccess, true, 12345},
        FloatToBCDCase{1.23456, 0, 0, false, false, csFractionTruncated, false, 0},
        FloatToBCDCase{1.23456, 0, 0, true, false, csFractionTruncated, true, 12345},
        FloatToBCDCase{-1.23456, 0, 0, true, false, csFractionTruncated, true, -12345},
        FloatToBCDCase{1e16, 0, 0, false, false, csValueOutOfRange, false, 0},
        FloatToBCDCase{1e16, 0, 0, true, false, csValueOutOfRange, true, 9223372036854770000},
        FloatToBCDCase{-1e16, 0, 0, true, false, csValueOutOfRange, true, -9223372036854770000},
        FloatToBCDCase{922337203685477.0, 0, 0, false, false, csSuccess, true, 9223372036854770000},
        FloatToBCDCase{1.2345, 10, 2, false, false, csInvalidValueScale, false, 0},
        FloatToBCDCase{1.2345, 10, 2, true, false, csInvalidValueScale, true, 12300},
        FloatToBCDCase{-1.2345, 10, 2, true, false, csInvalidValueScale, true, -12300},
        FloatToBCDCase{1.2345, 10, 4, false, false, csSuccess, true, 12345},
        FloatToBCDCase{0.99999999999, 0, 0, false, false, csSuccess, true, 10000},
        FloatToBCDCase{NAN, 0, 0, false, false, csFractionTruncated, false, 0},
        FloatToBCDCase{NAN, 0, 0, true, false, csFractionTruncated, true, 0},
        FloatToBCDCase{1.2345, 0, 0, false, true, csSuccess, true, 12345},
        FloatToBCDCase{1.23456, 0, 0, false, true, csFractionTruncated, false, 0},
        FloatToBCDCase{0.1, 0, 0, false, true, csSuccess, true, 1000},
        FloatToBCDCase{123456.789, 0, 0, false, true, csSuccess, true, 1234567890},
        FloatToBCDCase{123456.789, 0, 0, false, false, csSuccess, true, 1234567890},
        FloatToBCDCase{1.00000001, 0, 0, false, true, csSuccess, true, 10000},
        FloatToBCDCase{1.00000001, 0, 0, false, false, csFractionTruncated, false, 0}));

// ---------------------------------------------------------------------------------------------
// dtFMTBCD

struct FMTBCDToBCDCase {
  const char* value;
  Int32 precision, scale;
  bool ignore;
  TConvertStatus status;
  bool stored;
  Int64 result;
};

class FMTBCDToBCDValueTest : public ::testing::TestWithParam<FMTBCDToBCDCase> {};

TEST_P(FMTBCDToBCDValueTest, ScaledValue) {
  const FMTBCDToBCDCase& c = GetParam();
  Slot s;
  EXPECT_EQ(DC::FMTBCDToBCDValue(Bcd(c.value), s.bytes, c.precision, c.scale, c.ignore), c.status);
  if (c.stored)
    EXPECT_EQ(s.Get<Int64>(), c.result);
  else
    EXPECT_TRUE(s.Untouched());
}

// Overflow stores Int64Max or Int64Min even with the ignore flag off, unlike the other refusals in
// this table. Zeros past the fourth decimal are no loss, so "1.500000" succeeds. In the last row
// two cuts follow each other: 1.23456 becomes 12345, then scale 2 makes it 12300, and the status
// of the first cut is the one returned.
INSTANTIATE_TEST_SUITE_P(
    Cases, FMTBCDToBCDValueTest,
    ::testing::Values(
        FMTBCDToBCDCase{"1.23456", 0, 0, false, csFractionTruncated, false, 0},
        FMTBCDToBCDCase{"1.23456", 0, 0, true, csFractionTruncated, true, 12345},
        FMTBCDToBCDCase{"1.500000", 0, 0, false, csSuccess, true, 15000},
        FMTBCDToBCDCase{"-0.0001", 0, 0, false, csSuccess, true, -1},
        FMTBCDToBCDCase{"1E20", 0, 0, false, csValueOutOfRange, true, Int64Max},
        FMTBCDToBCDCase{"1E20", 0, 0, true, csValueOutOfRange, true, Int64Max},
        FMTBCDToBCDCase{"-1E20", 0, 0, false, csValueOutOfRange, true, Int64Min},
        FMTBCDToBCDCase{"-922337203685477.5808", 0, 0, false, csSuccess, true, Int64Min},
        FMTBCDToBCDCase{"922337203685477.5808", 0, 0, false, csValueOutOfRange, true, Int64Max},
        FMTBCDToBCDCase{"1.2345", 10, 2, false, csInvalidValueScale, false, 0},
        FMTBCDToBCDCase{"-1.2345", 10, 2, true, csInvalidValueScale, true, -12300},
        FMTBCDToBCDCase{"1.23456", 10, 2, true, csFractionTruncated, true, 12300}));

struct FitCase {
  const char* value;
  Int32 precision, scale;
  bool ignore;
  TConvertStatus status;
  const char* stored;  // nullptr: nothing stored
};

class CheckFMTBCDPrecisionTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(CheckFMTBCDPrecisionTest, FitsOrSubstitutes) {
  const FitCase& c = GetParam();
  Slot s;
  EXPECT_EQ(DC::CheckFMTBCDPrecision(s.bytes, c.precision, c.scale, c.ignore, Bcd(c.value)),
            c.status);
  if (!c.stored) {
    EXPECT_TRUE(s.Untouched());
    return;
  }
  const TBcd b = s.Get<TBcd>();
  // Compares by value, so a record with other trailing zeros or another declared precision still
  // matches.
  EXPECT_EQ(BcdCompare(b, Bcd(c.stored)), 0) << BcdToStr(b);
}

// The scale is checked first, then the digits left are counted against the precision. "123.456" at
// 4,2 becomes 123.45, whose five digits exceed four, so 99.99 is stored; with the flag off the
// scale error already ends it. The count covers the whole number, not its integer places: "123" at
// 4,2 fits, and "1500" at 2,0 passes as two digits. The substitute has as many nines as the
// precision, or as the scale if larger, hence 0.999 for 2,3. Precision 0 with a scale gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckFMTBCDPrecisionTest,
    ::testing::Values(FitCase{"123.456", 5, 2, true, csInvalidValueScale, "123.45"},
                      FitCase{"123.456", 5, 2, false, csInvalidValueScale, nullptr},
                      FitCase{"123.456", 4, 2, false, csInvalidValueScale, nullptr},
                      FitCase{"123.456", 4, 2, true, csValueOutOfRange, "99.99"},
                      FitCase{"123456", 4, 2, true, csValueOutOfRange, "99.99"},
                      FitCase{"-123456", 4, 2, true, csValueOutOfRange, "-99.99"},
                      FitCase{"123456", 4, 2, false, csValueOutOfRange, nullptr},
                      FitCase{"1500", 2, 0, false, csSuccess, "1500"},
                      FitCase{"123", 2, 0, true, csValueOutOfRange, "99"},
                      FitCase{"-123", 2, 0, true, csValueOutOfRange, "-99"},
                      FitCase{"123", 4, 2, false, csSuccess, "123"},
                      FitCase{"123", 2, 3, true, csValueOutOfRange, "0.999"},
                      FitCase{"5", 0, 2, true, csValueOutOfRange, "0"},
                      FitCase{"0.0123", 10, 2, true, csInvalidValueScale, "0.01"},
                      FitCase{"-0.0123", 10, 2, true, csInvalidValueScale, "-0.01"},
                      FitCase{"123456.789", 0, 0, false, csSuccess, "123456.789"},
                      FitCase{"123456.789", -1, -1, false, csSuccess, "123456.789"},
                      FitCase{"123456.789", -1, 1, true, csInvalidValueScale, "123456.7"}));

// The table compares by value and cannot see how a zero is laid out, so the record's own fields
// are checked here.
TEST(CheckFMTBCDPrecisionTest, ZeroPrecisionSubstituteIsTheZeroRecord) {
  Slot s;
  EXPECT_EQ(DC::CheckFMTBCDPrecision(s.bytes, 0, 2, true, Bcd("5")), csValueOutOfRange);
  const TBcd b = s.Get<TBcd>();
  EXPECT_EQ(b.Precision, 8);
  EXPECT_EQ(b.SignSpecialPlaces, 2);
  EXPECT_TRUE(IsBcdZero(b));
}

TEST(FMTBCDToIntegerTest, IntegerPartOrConversionError) {
  Slot s;
  EXPECT_EQ(DC::FMTBCDToInt64Value(Bcd("12.75"), s.bytes), csFractionTruncated);
  EXPECT_EQ(s.Get<Int64>(), 12);
  EXPECT_EQ(DC::FMTBCDToInt64Value(Bcd("-12.75"), s.bytes), csFractionTruncated);
  EXPECT_EQ(s.Get<Int64>(), -12);
  EXPECT_EQ(DC::FMTBCDToInt64Value(Bcd("-9223372036854775808"), s.bytes), csSuccess);
  EXPECT_EQ(s.Get<Int64>(), Int64Min);
  // A value too large for the destination raises EConvertError instead of returning
  // csValueOutOfRange, so callers need a handler as well as a status check.
  EXPECT_THROW(DC::FMTBCDToInt64Value(Bcd("12345678901234567890"), s.bytes), EConvertError);
  EXPECT_EQ(DC::FMTBCDToUInt64Value(Bcd("18446744073709551615"), s.bytes), csSuccess);
  EXPECT_EQ(s.Get<UInt64>(), UINT64_MAX);
  EXPECT_THROW(DC::FMTBCDToUInt64Value(Bcd("-3"), s.bytes), EConvertError);
  // Here the fraction is cut before the sign matters: -0.5 becomes 0 with a truncation status,
  // whereas StoreFloatAsUInt64 calls the same value out of range. -3 still has a negative integer
  // part and throws.
  EXPECT_EQ(DC::FMTBCDToUInt64Value(Bcd("-0.5"), s.bytes), csFractionTruncated);
  EXPECT_EQ(s.Get<UInt64>(), 0u);
}

TEST(TextToBCDTest, ParsesThenConverts) {
  Slot s;
  // Unreadable text stores nothing even with the ignore flag set, unlike TextToInt8 and
  // TextToFMTBCD, which store zero. The flag takes effect only once the text has parsed, as for
  // 2.34567, which is cut to 23456.
  EXPECT_EQ(DC::TextToBCD("abc", s.bytes, 0, 0, true), csInvalidNumericValue);
  EXPECT_TRUE(s.Untouched());
  EXPECT_EQ(DC::TextToBCD(" 1.5 ", s.bytes, 0, 0, false), csSuccess);
  EXPECT_EQ(s.Get<Int64>(), 15000);
  EXPECT_EQ(DC::TextToBCD("2.34567", s.bytes, 0, 0, true), csFractionTruncated);
  EXPECT_EQ(s.Get<Int64>(), 23456);
}

// The order matters: the untouched check has to come before the call with the ignore flag, which
// writes the first record. Text that parses then goes through the same precision and scale limits
// as CheckFMTBCDPrecision, so 123.456 at 5,2 is cut to 123.45.
TEST(TextToFMTBCDTest, IgnoreContinuesWithTheZeroRecord) {
  Slot s;
  EXPECT_EQ(DC::TextToFMTBCD("abc", s.bytes, 5, 2, false), csInvalidNumericValue);
  EXPECT_TRUE(s.Untouched());
  EXPECT_EQ(DC::TextToFMTBCD("abc", s.bytes, 5, 2, true), csInvalidNumericValue);
  EXPECT_TRUE(IsBcdZero(s.Get<TBcd>()));
  EXPECT_EQ(DC::TextToFMTBCD("123.456", s.bytes, 5, 2, true), csInvalidValueScale);
  EXPECT_EQ(BcdToStr(s.Get<TBcd>()), "123.45");
  EXPECT_EQ(DC::TextToFMTBCD("-1.5E3", s.bytes, 0, 0, false), csSuccess);
  EXPECT_EQ(BcdCompare(s.Get<TBcd>(), Bcd("-1500")), 0);
}

TEST(TryStrToFMTBCDTest, ReadsTheFirst255Characters) {
  TBcd b;
  // Three characters, 252 zeros and the "x" make 256, which puts the invalid character just past
  // the 255 that are read. The same "x" in the short text below is within reach and makes the
  // parse fail.
  const AnsiString longText = "1.5" + AnsiString(252, '0') + "x";
  ASSERT_EQ(longText.size(), 256u);
  EXPECT_TRUE(DC::TryStrToFMTBCD(longText, b));
  EXPECT_EQ(BcdCompare(b, Bcd("1.5")), 0);
  EXPECT_FALSE(DC::TryStrToFMTBCD("1.5x", b));
  EXPECT_FALSE(DC::TryStrToFMTBCD("NAN", b));
}

TEST(DecimalSeparatorTest, ReplacesTheFirstCommaOrPoint) {
  AnsiString t = "1,5";
  DC::FixDecimalSeparator(t);
  EXPECT_EQ(t, "1.5");
  // Only the first separator is exchanged, whichever of the two it is. The point in "1.234,5"
  // becomes a comma and the later comma stays, so a text with group separators does not come out
  // as a valid number.
  t = "1.234,5";
  DC::ReplaceDecimalSeparator(t, ',');
  EXPECT_EQ(t, "1,234,5");
  t = "15";
  DC::ReplaceDecimalSeparator(t, ',');
  EXPECT_EQ(t, "15");
}
