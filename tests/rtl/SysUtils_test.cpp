// Number texts, Format, trimming, ASCII case and comparison, substrings, UTF-8 conversion, GUIDs.
// Expected float texts and UTF-8 replacements come from Python (decimal with ROUND_HALF_UP on the
// exact binary value; bytes.decode with errors="replace").

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "TestUtil.h"
#include "rtl/SysUtils.h"

using namespace std::literals;

namespace {

// The default settings group thousands with a blank; these tables read better with commas.
TFormatSettings ThousandsCommaSettings() {
  TFormatSettings fs;
  fs.ThousandSeparator = ',';
  return fs;
}

// Swaps both separators, so a test that passes these settings shows whether a function takes them
// from its argument or from the defaults: 1234.5 must come out as 1.234,50, and the text 1.25 must
// be refused because its period is now the thousands separator.
TFormatSettings CommaSettings() {
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  return fs;
}

// ---------------------------------------------------------------------------------------------
// Integer texts

struct IntCase {
  // Held as a view so that a case can contain a NUL: "42\0junk"sv reaches the parsers with all
  // seven bytes, and the expected 42 shows that reading stops at the NUL instead of refusing the
  // text.
  std::string_view text;
  // Acceptance is listed per type because the limits differ: 2147483648 is too large for Int32 but
  // fits the other two, 9223372036854775808 fits UInt64 alone, and -123 fits all but UInt64. A
  // value that follows false is not compared.
  bool ok32;
  Int32 v32;
  bool ok64;
  Int64 v64;
  bool okU64;
  UInt64 vU64;
};

// Blanks and tabs are skipped in front, while a trailing blank or a newline is refused. The
// prefixes $, x and 0x mean hexadecimal, & octal and % binary. Prefixed digits may fill all bits
// of the type, so $FFFFFFFF is -1 as Int32 but 4294967295 as Int64, whereas the decimal 2147483648
// is out of range for Int32. Leading zeros do not count towards the width. UInt64 refuses a minus
// sign even in -0.
TEST(IntegerTextTest, ParsesByTheTextRules) {
  const IntCase cases[] = {
      {"0", true, 0, true, 0, true, 0},
      {"123", true, 123, true, 123, true, 123},
      {"-123", true, -123, true, -123, false, 0},
      {"+7", true, 7, true, 7, true, 7},
      {"  42", true, 42, true, 42, true, 42},
      {"00012", true, 12, true, 12, true, 12},
      {"42 ", false, 0, false, 0, false, 0},
      {"\t 42", true, 42, true, 42, true, 42},
      {"\n42", false, 0, false, 0, false, 0},
      {"42\0junk"sv, true, 42, true, 42, true, 42},
      {"", false, 0, false, 0, false, 0},
      {" ", false, 0, false, 0, false, 0},
      {"-", false, 0, false, 0, false, 0},
      {"+-1", false, 0, false, 0, false, 0},
      {"1.5", false, 0, false, 0, false, 0},
      {"1e3", false, 0, false, 0, false, 0},
      {"x10", true, 16, true, 16, true, 16},
      {"X1f", true, 31, true, 31, true, 31},
      {"&52", true, 42, true, 42, true, 42},
      {"%101010", true, 42, true, 42, true, 42},
      {"&8", false, 0, false, 0, false, 0},
      {"%2", false, 0, false, 0, false, 0},
      {"&", false, 0, false, 0, false, 0},
      {"%", false, 0, false, 0, false, 0},
      {"0x0x1", false, 0, false, 0, false, 0},
      {"0xG", false, 0, false, 0, false, 0},
      {"&1777777777777777777777", false, 0, true, -1, true, UINT64_MAX},
      {"&2000000000000000000000", false, 0, false, 0, false, 0},
      {"-%1", true, -1, true, -1, false, 0},
      {"$", false, 0, false, 0, false, 0},
      {"0x", false, 0, false, 0, false, 0},
      {"$FF", true, 255, true, 255, true, 255},
      {"0xff", true, 255, true, 255, true, 255},
      {"0XaB", true, 171, true, 171, true, 171},
      {"-$10", true, -16, true, -16, false, 0},
      {"$G", false, 0, false, 0, false, 0},
      {"$000000000000000000FF", true, 255, true, 255, true, 255},
      {"$7FFFFFFF", true, 2147483647, true, 2147483647, true, 2147483647},
      {"$FFFFFFFF", true, -1, true, 4294967295, true, 4294967295},
      {"$80000000", true, INT32_MIN, true, 2147483648, true, 2147483648},
      {"$100000000", false, 0, true, 4294967296, true, 4294967296},
      {"$FFFFFFFFFFFFFFFF", false, 0, true, -1, true, UINT64_MAX},
      {"$10000000000000000", false, 0, false, 0, false, 0},
      {"2147483647", true, INT32_MAX, true, INT32_MAX, true, INT32_MAX},
      {"2147483648", false, 0, true, 2147483648, true, 2147483648},
      {"-2147483648", true, INT32_MIN, true, INT32_MIN, false, 0},
      {"-2147483649", false, 0, true, -2147483649, false, 0},
      {"9223372036854775807", false, 0, true, INT64_MAX, true, INT64_MAX},
      {"9223372036854775808", false, 0, false, 0, true, 9223372036854775808ull},
      {"-9223372036854775808", false, 0, true, INT64_MIN, false, 0},
      {"-9223372036854775809", false, 0, false, 0, false, 0},
      {"18446744073709551615", false, 0, false, 0, true, UINT64_MAX},
      {"18446744073709551616", false, 0, false, 0, false, 0},
      {"99999999999999999999999", false, 0, false, 0, false, 0},
      {"-0", true, 0, true, 0, false, 0},
      {"+0", true, 0, true, 0, true, 0},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    // 99 is not an expected value of any row, so a parser that reports success without storing a
    // result fails the comparison.
    Int32 v32 = 99;
    Int64 v64 = 99;
    UInt64 vU64 = 99;
    // ASSERT ends the test at the first wrong verdict, and the rows after it are then not tried;
    // the trace above names the text that was being read.
    ASSERT_EQ(TryStrToInt(c.text, v32), c.ok32);
    if (c.ok32) {
      EXPECT_EQ(v32, c.v32);
    }
    ASSERT_EQ(TryStrToInt64(c.text, v64), c.ok64);
    if (c.ok64) {
      EXPECT_EQ(v64, c.v64);
    }
    ASSERT_EQ(TryStrToUInt64(c.text, vU64), c.okU64);
    if (c.okU64) {
      EXPECT_EQ(vU64, c.vU64);
    }
  }
}

TEST(IntegerTextTest, StrToRaisesWithTheText) {
  EXPECT_EQ(StrToInt(" -12"), -12);
  // Sixteen hexadecimal digits fill all 64 bits, and the pattern of ones read as a signed number
  // is -1.
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(StrToUInt64("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(MessageOf<EConvertError>([] { StrToInt("12a"); }),
            "'12a' is not a valid integer value");
  EXPECT_EQ(MessageOf<EConvertError>([] { StrToInt64(""); }), "'' is not a valid integer value");
  EXPECT_EQ(MessageOf<EConvertError>([] { StrToUInt64("-1"); }),
            "'-1' is not a valid integer value");
  // The Def variants return the given default where the plain functions raise. The same holds for
  // a number out of range: 9223372036854775808 is one more than INT64_MAX, so StrToInt64Def gives
  // 7.
  EXPECT_EQ(StrToIntDef("x", -5), -5);
  EXPECT_EQ(StrToIntDef("5", -5), 5);
  EXPECT_EQ(StrToInt64Def("9223372036854775808", 7), 7);
}

TEST(IntegerTextTest, Writes) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-42), "-42");
  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(UIntToStr(UINT64_MAX), "18446744073709551615");
  // The second argument is a minimum width: 255 is padded to four digits, 0xABC keeps its three
  // digits although one was asked for, and zero still gets one digit when the width is 0.
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  EXPECT_EQ(IntToHex(0xABC, 1), "ABC");
  EXPECT_EQ(IntToHex(0, 0), "0");
  EXPECT_EQ(IntToHex(UINT64_MAX, 2), "FFFFFFFFFFFFFFFF");
  // The cast fixes the value at 32 bits: -2 becomes 4294967294, which is FFFFFFFE and exactly
  // fills the eight digits.
  EXPECT_EQ(IntToHex(static_cast<UInt32>(-2), 8), "FFFFFFFE");
}

// A text is either one of the two names, in any case and written in full, or a number, where zero
// is false and everything else is true. Unlike the integer parsers, this one allows blanks at both
// ends, as in " 2.5 ".
TEST(BooleanTextTest, ReadsNamesAndNumbers) {
  struct {
    const char* text;
    bool ok;
    bool value;
  } cases[] = {
      {"True", true, true},  {"true", true, true}, {"FALSE", true, false},  {"0", true, false},
      {"1", true, true},     {"-1", true, true},   {"0.0", true, false},    {" 2.5 ", true, true},
      {"yes", false, false}, {"", false, false},   {"Truex", false, false}, {" true\t", true, true},
      {"T", false, false},   {"7", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts as the opposite of the expected value, so a call that returns true without storing
    // anything is noticed.
    bool v = !c.value;
    ASSERT_EQ(TryStrToBool(c.text, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
  EXPECT_EQ(MessageOf<EConvertError>([] { StrToBool("yes"); }),
            "'yes' is not a valid boolean value");
  // Without the second argument true is written as -1 and false as 0; both are among the texts
  // that TryStrToBool reads back in the table above.
  EXPECT_EQ(BoolToStr(true), "-1");
  EXPECT_EQ(BoolToStr(false), "0");
  EXPECT_EQ(BoolToStr(true, true), "True");
  EXPECT_EQ(BoolToStr(false, true), "False");
}

// ---------------------------------------------------------------------------------------------
// Float texts

TEST(FloatToStrTest, GeneralFormatWith15Digits) {
  // The inputs are hexadecimal literals, so each row fixes the exact bits. Rounding to 15 digits
  // comes first and the layout is chosen from the result: 999999999999999.5 rounds up to sixteen
  // digits and becomes 1E15, while 999999999999999.4 keeps the plain form. At the small end
  // 9.999999999999999e-06 rounds to 0.00001, but with one nine less it stays 9.99999999999999E-6.
  // Trailing zeros are dropped.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0x1.5555555555555p-2, "0.333333333333333"},         // 0.3333333333333333
      {0x1.5555555555555p-1, "0.666666666666667"},         // 0.6666666666666666
      {0x1.999999999999ap-4, "0.1"},                       // 0.1
      {0x1.3333333333334p-2, "0.3"},                       // 0.30000000000000004
      {0x1.c6bf526340000p+49, "1E15"},                     // 1000000000000000.0
      {0x1.c6bf52633fff8p+49, "999999999999999"},          // 999999999999999.0
      {0x1.c6bf52633fffcp+49, "1E15"},                     // 999999999999999.5
      {0x1.c6bf52633fffbp+49, "999999999999999"},          // 999999999999999.4
      {0x1.b69b4ba630f35p+56, "1.23456789012346E17"},      // 1.2345678901234568e+17
      {0x1.a36e2eb1c432dp-14, "0.0001"},                   // 0.0001
      {0x1.4f8b588e368f1p-17, "0.00001"},                  // 1e-05
      {0x1.0c6f7a0b5ed8dp-20, "1E-6"},                     // 1e-06
      {0x1.043561a882930p+67, "1.5E20"},                   // 1.5e+20
      {-0x1.1b578c96db19bp-66, "-1.5E-20"},                // -1.5e-20
      {0x1.fffffffffffffp+1023, "1.79769313486232E308"},   // 1.7976931348623157e+308
      {0x0.0000000000001p-1022, "4.94065645841247E-324"},  // 5e-324
      {0x1.9e3abe16fc70dp-17, "0.000012345"},              // 1.2345e-05
      {0x1.4f8b588e368f0p-17, "0.00001"},                  // 9.999999999999999e-06
      {0x1.4f8b588e368ebp-17, "9.99999999999999E-6"},      // 9.99999999999999e-06
      {0x1.0000000000000p+53, "9.00719925474099E15"},      // 9007199254740992
      {0x1.0000000000000p+64, "1.84467440737096E19"},      // 18446744073709551616
      {-0x1.0000000000000p+63, "-9.22337203685478E18"},    // -9223372036854775808
      {0x1.edd2f1a9fbe77p+6, "123.456"},                   // 123.456
      {0x1.9999999999999p-1, "0.8"},                       // 0.7999999999999999
      {0x1.6bcc41e900000p+46, "100000000000000"},          // 100000000000000.0
      {0x1.6bcc41e8fffffp+46, "100000000000000"},          // 99999999999999.98
      {0x1.3a28c59d5433bp+8, "314.159265358979"},          // 314.1592653589793
      {0x1.249ad2594c37dp+332, "1E100"},                   // 1e+100
      {0x1.bff2ee48e0530p-333, "1E-100"},                  // 1e-100
      {0x1.0f0cf064dd592p+73, "1E22"},                     // 1e+22
      {0x1.52d02c7e14af6p+76, "1E23"},                     // 1e+23
      {-0x1.a9f23caccb130p-72, "-3.52334470333675E-22"},   // -3.523344703336752e-22
      {-0x1.0aa77421b2ea1p-92, "-2.10353007153653E-28"},   // -2.10353007153653e-28
      {-0x1.0b3a31b2b683bp+13, "-8551.27426664914"},       // -8551.274266649145
      {-0x1.ef725ca51346fp+22, "-8117399.16120635"},       // -8117399.161206349
      {-0x1.6199d1f907938p+6, "-88.4002150450586"},        // -88.40021504505864
      {-0x1.1a8c9abe0521ep-84, "-5.70603638328677E-26"},   // -5.706036383286765e-26
      {-0x1.a49208a95eb90p-90, "-1.32708632675228E-27"},   // -1.3270863267522826e-27
      {-0x1.9536ccc978598p+15, "-51867.399974595"},        // -51867.399974595
      {-0x1.475888bcd5284p+70, "-1.50961621714972E21"},    // -1.5096162171497208e+21
      {0x1.a6fc0dc022462p+96, "1.30907388386159E29"},      // 1.3090738838615934e+29
      {-0x1.49ecc3e3dc15fp+32, "-5535220707.85971"},       // -5535220707.85971
      {0x1.a4d8243e397f5p-93, "1.65993808920815E-28"},     // 1.6599380892081463e-28
      {0x1.9df17c5542384p-20, "1.54205897234997E-6"},      // 1.5420589723499735e-06
      {-0x1.9f6e376c75d42p-54, "-9.00821373220457E-17"},   // -9.008213732204571e-17
      {-0x1.800f356318effp+79, "-9.06834638764487E23"},    // -9.068346387644875e+23
      {-0x1.33b71bbbf2f60p-14, "-0.000073365036711679"},   // -7.336503671167898e-05
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FloatToStr(c.value), c.text);
  }
}

TEST(FloatToStrTest, SpecialValuesZeroAndSettings) {
  EXPECT_EQ(FloatToStr(0.0), "0");
  // The sign of negative zero is not written.
  EXPECT_EQ(FloatToStr(-0.0), "0");
  EXPECT_EQ(FloatToStr(1.0), "1");
  EXPECT_EQ(FloatToStr(-1.5), "-1.5");
  EXPECT_EQ(FloatToStr(std::numeric_limits<double>::quiet_NaN()), "NAN");
  EXPECT_EQ(FloatToStr(std::numeric_limits<double>::infinity()), "INF");
  EXPECT_EQ(FloatToStr(-std::numeric_limits<double>::infinity()), "-INF");
  EXPECT_EQ(FloatToStr(1.5, CommaSettings()), "1,5");
  EXPECT_EQ(FloatToStr(1.5e-20, CommaSettings()), "1,5E-20");
  // Extended values beyond the double range.
  EXPECT_EQ(FloatToStr(1.0L / 3), "0.333333333333333");
  // These literals need a long double with a wider exponent range than double, such as the 80-bit
  // x87 type. Where both types have the same range, 1.5e4000L would be infinite and the expected
  // texts could not be met.
  EXPECT_EQ(FloatToStr(1.5e4000L), "1.5E4000");
  EXPECT_EQ(FloatToStr(-2.5e-4000L), "-2.5E-4000");
  EXPECT_EQ(FloatToStr(std::numeric_limits<long double>::max()), "1.18973149535723E4932");
}

TEST(FloatToStrFTest, Formats) {
  const TFormatSettings d = ThousandsCommaSettings();
  const struct {
    // The double literals widen to Extended without change, so a row tests the double's exact
    // value: 2.675 is stored slightly below the tie and gives 2.67, while 0.125 is an exact tie
    // and gives 0.13.
    Extended value;
    TFloatFormat format;
    // Precision counts significant digits. The meaning of digits depends on the format: decimals
    // for ffFixed, ffNumber and ffCurrency, but the minimum number of exponent digits for
    // ffExponent and ffGeneral, so 1234.5 with 6 and 2 gives 1.23450E+03. A precision of 99 is cut
    // to 18 and one of 0 raised to 1. When the integer part has more digits than the precision,
    // ffFixed turns to an exponent: 123456 with 5 gives 1.2346E5.
    int precision, digits;
    const char* text;
  } cases[] = {
      // Ties of the exact binary value round away from zero; near-ties by their exact value.
      {0.125, ffFixed, 15, 2, "0.13"},
      {-0.125, ffFixed, 15, 2, "-0.13"},
      {2.5, ffFixed, 15, 0, "3"},
      {0.5, ffFixed, 15, 0, "1"},
      {1.5, ffFixed, 15, 0, "2"},
      {2.675, ffFixed, 15, 2, "2.67"},
      {-1.005, ffFixed, 15, 2, "-1.00"},
      {999.995, ffFixed, 15, 2, "1000.00"},
      {25, ffGeneral, 1, 0, "3E1"},
      {35, ffExponent, 1, 0, "4E+1"},
      // Rounding to nothing, or up into the first decimal.
      {0.006, ffFixed, 15, 2, "0.01"},
      {-0.006, ffFixed, 15, 2, "-0.01"},
      {0.004, ffFixed, 15, 2, "0.00"},
      {-0.004, ffFixed, 15, 2, "0.00"},
      {0.0004, ffFixed, 15, 2, "0.00"},
      {0.0, ffFixed, 15, 3, "0.000"},
      {-0.0, ffFixed, 15, 1, "0.0"},
      {3.5e-5, ffFixed, 15, 5, "0.00003"},
      {3.5000000000000004e-5, ffFixed, 15, 5, "0.00004"},
      {1234567.891, ffFixed, 15, 2, "1234567.89"},
      {1234567.891, ffFixed, 15, 0, "1234568"},
      // Precision limits the significant digits before the decimals are laid out.
      {123.456, ffFixed, 4, 2, "123.50"},
      {1e20, ffFixed, 15, 2, "1E20"},
      {123456, ffFixed, 5, 1, "1.2346E5"},
      {1234567.891, ffNumber, 15, 2, "1,234,567.89"},
      {999999.996, ffNumber, 15, 2, "1,000,000.00"},
      {-123.4, ffNumber, 15, 1, "-123.4"},
      {100, ffNumber, 15, 0, "100"},
      {1000, ffNumber, 15, 0, "1,000"},
      {1234.5, ffExponent, 6, 2, "1.23450E+03"},
      {0, ffExponent, 4, 3, "0.000E+000"},
      {-1.5e-7, ffExponent, 3, 0, "-1.50E-7"},
      {1e100, ffExponent, 2, 4, "1.0E+0100"},
      {1234567, ffGeneral, 4, 2, "1.235E06"},
      {0.0001234, ffGeneral, 15, 0, "0.0001234"},
      {9.9999e-6, ffGeneral, 4, 0, "0.00001"},
      {9.9999e-6, ffGeneral, 5, 0, "9.9999E-6"},
      {1.0 / 3, ffGeneral, 99, 0, "0.333333333333333315"},
      {1.0 / 3, ffGeneral, 0, 0, "0.3"},
      {1234.5, ffCurrency, 15, 2, "$1,234.50"},
      {-1234.5, ffCurrency, 15, 2, "-$1,234.50"},
      {std::numeric_limits<double>::quiet_NaN(), ffFixed, 15, 2, "NAN"},
      {-std::numeric_limits<double>::infinity(), ffNumber, 15, 2, "-INF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text);
    EXPECT_EQ(FloatToStrF(c.value, c.format, c.precision, c.digits, d), c.text);
  }
}

TEST(FloatToStrFTest, CurrencyLayoutsAndSeparators) {
  TFormatSettings fs;
  fs.CurrencyString = "EUR";
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  const char* positive[] = {"EUR1.234,50", "1.234,50EUR", "EUR 1.234,50", "1.234,50 EUR"};
  // The array index is the CurrencyFormat code: 0 and 1 put the currency text directly before or
  // after the number, 2 and 3 do the same with a blank between them. The amount 1234.5 makes both
  // separators appear.
  for (int i = 0; i < 4; ++i) {
    fs.CurrencyFormat = static_cast<Byte>(i);
    EXPECT_EQ(FloatToStrF(1234.5, ffCurrency, 15, 2, fs), positive[i]);
  }
  const char* negative[] = {"(EUR1)", "-EUR1",  "EUR-1",   "EUR1-",  "(1EUR)", "-1EUR",
                            "1-EUR",  "1EUR-",  "-1 EUR",  "-EUR 1", "1 EUR-", "EUR 1-",
                            "EUR -1", "1- EUR", "(EUR 1)", "(1 EUR)"};
  // CurrencyFormat is still 3 from the loop above, a layout with a blank, yet code 0 must give
  // (EUR1). So the layout of a negative amount has to come from NegCurrFormat alone, the index
  // into this array.
  for (int i = 0; i < 16; ++i) {
    fs.NegCurrFormat = static_cast<Byte>(i);
    EXPECT_EQ(FloatToStrF(-1, ffCurrency, 15, 0, fs), negative[i]) << i;
  }
  EXPECT_EQ(FloatToStrF(1234567.5, ffNumber, 15, 1, fs), "1.234.567,5");
}

TEST(FloatToStrFTest, ValueTypeLimitsTheDigits) {
  // The value type caps the precision whatever the caller asks for: fvSingle stops at 7 digits, so
  // 0.1f reads 0.1 and the noise behind it stays hidden. 16777216 has eight digits, one too many
  // for the plain form, and becomes 1.677722E7.
  EXPECT_EQ(FloatToText(0.1f, fvSingle, ffGeneral, 15, 0), "0.1");
  EXPECT_EQ(FloatToText(3.4e38f, fvSingle, ffGeneral, 15, 0), "3.4E38");
  EXPECT_EQ(FloatToText(16777216.0f, fvSingle, ffGeneral, 15, 0), "1.677722E7");
  EXPECT_EQ(FloatToText(1234567.0f, fvSingle, ffGeneral, 15, 0), "1234567");
  // The same float passed as fvDouble keeps all 15 requested digits, which brings out the error of
  // the single value.
  EXPECT_EQ(FloatToText(0.1f, fvDouble, ffGeneral, 15, 0), "0.100000001490116");
  // 18 digits are requested but fvDouble stops at 17. With 18 the text would end in 006, as the
  // "%.20f" row of the Format table shows.
  EXPECT_EQ(FloatToText(0.1, fvDouble, ffGeneral, 18, 0), "0.10000000000000001");
  EXPECT_EQ(FloatToText(0.1L, fvExtended, ffGeneral, 18, 0), "0.1");
}

// White space is allowed at both ends, including line breaks. Digits may be missing on one side of
// the point but not on both, and an exponent mark must be followed by digits. A number too large
// for Extended is refused, as 1e5000 shows, while 1e-400 is read although it lies far below the
// double range.
TEST(TextToFloatTest, Syntax) {
  const struct {
    const char* text;
    bool ok;
    Extended value;
  } cases[] = {
      {"1.5", true, 1.5L},       {"  -1.5e3  ", true, -1500.0L},
      {"\t1.5\r\n", true, 1.5L}, {"+.5", true, 0.5L},
      {"5.", true, 5.0L},        {"1E-2", true, 0.01L},
      {"1e+2", true, 100.0L},    {"007", true, 7.0L},
      {"0.1", true, 0.1L},       {"1e-400", true, 1e-400L},
      {"1e4000", true, 1e4000L}, {"1e5000", false, 0},
      {".", false, 0},           {"", false, 0},
      {"   ", false, 0},         {"-", false, 0},
      {"1e", false, 0},          {"1e+", false, 0},
      {"e5", false, 0},          {"1,5", false, 0},
      {"1 5", false, 0},         {"1.5.", false, 0},
      {"0x10", false, 0},        {"1.5f", false, 0},
      {"--1", false, 0},         {"1e5.0", false, 0},
      {"INFINITY", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Extended v = -99;
    ASSERT_EQ(TextToFloat(c.text, v), c.ok);
    if (c.ok) {
      // The comparison is exact and the expected values are long double literals, so 0.1 has to be
      // read to full Extended precision; the nearest double would not equal 0.1L.
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(TextToFloatTest, SpecialTextsSeparatorAndDouble) {
  Extended v;
  ASSERT_TRUE(TextToFloat("inf", v));
  EXPECT_TRUE(std::isinf(v) && v > 0);
  ASSERT_TRUE(TextToFloat(" -INF", v));
  EXPECT_TRUE(std::isinf(v) && v < 0);
  ASSERT_TRUE(TextToFloat("NaN", v));
  EXPECT_TRUE(std::isnan(v));
  // Only the settings' separator counts.
  ASSERT_TRUE(TextToFloat("1,25", v, CommaSettings()));
  // 1.25 has a finite binary form, so the comparison is exact.
  EXPECT_EQ(v, 1.25L);
  EXPECT_FALSE(TextToFloat("1.25", v, CommaSettings()));
  // A text holding the thousands separator is unreadable, also when it is a blank.
  TFormatSettings blank;
  blank.ThousandSeparator = ' ';
  EXPECT_FALSE(TextToFloat("1 000", v, blank));
  ASSERT_TRUE(TextToFloat(" 1000 ", v, blank));
  EXPECT_EQ(v, 1000.0L);
  // At most 255 characters.
  std::string longText = "1." + std::string(253, '0');
  // "1." and 253 zeros make 255 characters, the longest text accepted; one more zero is refused
  // although the value would not change.
  ASSERT_TRUE(TextToFloat(longText, v));
  EXPECT_FALSE(TextToFloat(longText + "0", v));
  Int64 i64;
  // The integer parsers keep the same limit: 254 zeros and a 7 are 255 characters and give 7, and
  // one more leading zero makes the text unreadable.
  EXPECT_TRUE(TryStrToInt64(std::string(254, '0') + "7", i64));
  EXPECT_FALSE(TryStrToInt64(std::string(255, '0') + "7", i64));
  // The double overload rounds once: this text lies just above the midpoint of two doubles,
  // which a detour through Extended would round to the even neighbour.
  Double d = 0;
  // Doubles are 2 apart here, so 9007199254740993 is the midpoint and the tiny excess decides for
  // 9007199254740994. Extended values are about 0.001 apart at this size, so the excess would be
  // lost on the way and the tie would then go to 9007199254740992.
  ASSERT_TRUE(TryStrToFloat("9007199254740993.0000000001", d));
  EXPECT_EQ(d, 9007199254740994.0);
  // This text lies between the largest subnormal double and the smallest normal one,
  // 2.2250738585072014e-308, where a reader has to change its treatment of the exponent.
  ASSERT_TRUE(TryStrToFloat("2.2250738585072011e-308", d));
  EXPECT_EQ(d, 2.2250738585072011e-308);
  // The type of the second argument selects the range: 1e400 is too large for a Double, but the
  // same text succeeds in the next line, where v is an Extended.
  EXPECT_FALSE(TryStrToFloat("1e400", d));
  ASSERT_TRUE(TryStrToFloat("1e400", v));
  EXPECT_EQ(StrToFloat(" 2.5 "), 2.5L);
  EXPECT_EQ(MessageOf<EConvertError>([] { StrToFloat("2,5"); }),
            "'2,5' is not a valid floating point value");
}

TEST(TextToFloatTest, FloatToStrRoundTripsThroughTheText) {
  // Every text FloatToStr writes reads back to the value rounded to 15 digits.
  const double values[] = {1.5e20, 1e-6, 0.00001, 123.456, -9.00821373220457e-17, 1e308, 5e-324};
  for (double x : values) {
    Double back;
    ASSERT_TRUE(TryStrToFloat(FloatToStr(x), back)) << FloatToStr(x);
    // Texts are compared, not numbers, because 15 digits do not identify every double: the value
    // read back may differ in its last bits and still has to produce the same text.
    EXPECT_EQ(FloatToStr(back), FloatToStr(x));
  }
}

TEST(FloatTextTest, TheCLocaleDoesNotMatter) {
  // A locale with a decimal comma, set process-wide for the duration of the test only.
  const char* names[] = {"de_DE.UTF-8", "sv_SE.UTF-8", "fr_FR.UTF-8"};
  const char* chosen = nullptr;
  for (const char* n : names)
    if (std::setlocale(LC_ALL, n)) {
      chosen = n;
      break;
    }
  // Which locales exist depends on the machine. Without one of these three the test counts as
  // skipped and not as passed.
  if (!chosen) GTEST_SKIP() << "no locale with a decimal comma installed";
  // Confirms that the decimal comma is in force; with a point the calls below would succeed
  // without proving anything.
  ASSERT_EQ(std::localeconv()->decimal_point, std::string(","));
  Extended v = 0;
  // The conversions made under the comma locale just store their results. They are compared after
  // LC_ALL is back to C, the locale in which a C++ program starts, because the setting applies to
  // the whole process and the other tests share it.
  bool ok = TextToFloat("1.5", v);
  Double d = 0;
  bool okDouble = TryStrToFloat("2.25", d);
  AnsiString general = FloatToStr(1234.5);
  AnsiString fixed = Format("%.2f %e", {0.125, 1.5});
  std::setlocale(LC_ALL, "C");
  EXPECT_TRUE(ok);
  EXPECT_EQ(v, 1.5L);
  EXPECT_TRUE(okDouble);
  EXPECT_EQ(d, 2.25);
  EXPECT_EQ(general, "1234.5");
  EXPECT_EQ(fixed, "0.13 1.50000000000000E+000");
}

// ---------------------------------------------------------------------------------------------
// Format

TEST(FormatTest, Specifiers) {
  const void* ptr = reinterpret_cast<const void*>(static_cast<uintptr_t>(0x1234ABCD));
  WideString wide = u"\u00e9t\u00e9";
  const struct {
    // The Format calls run while the table is being built, so an exception from one of them ends
    // the test before any row has been compared.
    AnsiString got;
    // An explicit index also moves the position for the specifiers after it: "%1:s%s %0:s%s" with
    // a, b, c takes b, then c, then a, then b, and gives "bc ab". A star takes its number from the
    // arguments, ahead of the value. For %e the precision counts significant digits, so "%.3e"
    // writes -12345 as -1.23E+004.
    AnsiString expected;
  } cases[] = {
      {Format("%d", {42}), "42"},
      {Format("%d", {-42}), "-42"},
      {Format("%5d|%-5d|", {42, 42}), "   42|42   |"},
      {Format("%.5d", {-42}), "-00042"},
      {Format("%3.5d", {7}), "00007"},
      {Format("%d", {INT64_MIN}), "-9223372036854775808"},
      {Format("%d", {UINT64_MAX}), "18446744073709551615"},
      {Format("%u", {-1}), "4294967295"},
      {Format("%u", {Int64(-1)}), "18446744073709551615"},
      {Format("%x", {255}), "FF"},
      {Format("%X", {-1}), "FFFFFFFF"},
      {Format("%x", {Int64(-1)}), "FFFFFFFFFFFFFFFF"},
      {Format("%.8x", {static_cast<Int32>(0x8002000B)}), "8002000B"},
      {Format("%.4x", {Word(0xAB)}), "00AB"},
      {Format("%.2x", {Byte(5)}), "05"},
      {Format("%s", {"abc"}), "abc"},
      {Format("%.2s|%5s|%-5s|", {"abc", "ab", "ab"}), "ab|   ab|ab   |"},
      {Format("%s", {AnsiString("x\0y", 3)}), "x\0y"s},
      {Format("%s", {"sv"sv}), "sv"},
      {Format("%s", {wide}), "\xc3\xa9t\xc3\xa9"},
      {Format("%s", {u"\u20ac"}), "\xe2\x82\xac"},
      {Format("%s %s", {true, false}), "True False"},
      {Format("%s", {'c'}), "c"},
      {Format("%f", {1.5}), "1.50"},
      {Format("%.*f", {3, 1.5}), "1.500"},
      {Format("%.0f", {2.5}), "3"},
      {Format("%8.2f|", {-1.005}), "   -1.00|"},
      {Format("%.1f", {1.25f}), "1.3"},
      {Format("%.20f", {0.1}), "0.100000000000000006"},
      {Format("%f", {std::numeric_limits<double>::quiet_NaN()}), "NAN"},
      {Format("%e", {1.5}), "1.50000000000000E+000"},
      {Format("%.3e", {-12345.0}), "-1.23E+004"},
      {Format("%g", {1.5}), "1.5"},
      {Format("%g", {1e20}), "1E020"},
      {Format("%.3g", {0.0000012345}), "1.23E-006"},
      {Format("%.3g", {0.000012345}), "0.0000123"},
      {Format("%n", {1234567.5}, ThousandsCommaSettings()), "1,234,567.50"},
      {Format("%.0n", {-1234567.5}, ThousandsCommaSettings()), "-1,234,568"},
      {Format("%m", {1234.5}, ThousandsCommaSettings()), "$1,234.50"},
      {Format("%n", {1234567.5}), "1 234 567.50"},
      {Format("%p", {ptr}), "000000001234ABCD"},
      {Format("%p", {nullptr}), "0000000000000000"},
      {Format("100%% %d%%", {5}), "100% 5%"},
      {Format("%1:s %0:s", {"a", "b"}), "b a"},
      {Format("%1:s%s %0:s%s", {"a", "b", "c"}), "bc ab"},
      {Format("%*d|%-*d|", {5, 42, 4, 7}), "   42|7   |"},
      {Format("%.*s", {1, "abc"}), "a"},
      {Format("%*.*f", {7, 1, 2.25}), "    2.3"},
      {Format("no args", {}), "no args"},
      {Format("%d", {1, 2, 3}), "1"},
      {Format("%.8x-%.4x-%.4x", {0x0123ABCDu, Word(0), Word(0x1F)}), "0123ABCD-0000-001F"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(FormatTest, SettingsApply) {
  EXPECT_EQ(Format("%.1f %n", {1.5, 1234.5}, CommaSettings()), "1,5 1.234,50");
}

TEST(FormatTest, BadFormatsAndArgumentsRaise) {
  const struct {
    // Argument types are not converted: %f refuses an integer, %s refuses a number and %d refuses
    // a character. Indexes count from 0, so "%2:d" points past the end of two arguments. Surplus
    // arguments are no error, as "%d" with three values shows in the table above.
    const char* fmt;
    // The list does not own its arguments. They live as long as the table because it is
    // brace-initialised in place; a list copied out to outlive the table would dangle.
    std::initializer_list<FormatArg> args;
  } cases[] = {
      {"%d", {"abc"}},  {"%d", {1.5}}, {"%x", {true}}, {"%s", {5}}, {"%s", {1.5}},
      {"%f", {5}},      {"%e", {"1"}}, {"%p", {5}},    {"%d", {}},  {"%d %d", {1}},
      {"%", {1}},       {"%5", {1}},   {"%z", {1}},    {"%.", {1}}, {"%*d", {"a", 1}},
      {"%2:d", {1, 2}}, {"%-", {1}},   {"%d", {'c'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fmt);
    // The message is the same for each kind of failure. It quotes the format text and does not say
    // which specifier or argument was at fault.
    EXPECT_EQ(MessageOf<EConvertError>([&] { Format(c.fmt, c.args); }),
              AnsiString("Format '") + c.fmt + "' invalid or incompatible with argument");
  }
}

// ---------------------------------------------------------------------------------------------
// Trimming, ASCII case and comparison

TEST(TrimTest, RemovesBlanksAndControlsAtTheEnds) {
  const struct {
    // The columns hold the results of Trim, TrimLeft and TrimRight. Characters up to and including
    // the blank are removed at the ends, NUL among them, and blanks between other characters stay.
    // Views are needed because two of the rows contain NULs.
    std::string_view in, both, left, right;
  } cases[] = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {" \t a b \r\n", "a b", "a b \r\n", " \t a b"},
      {"\x01x\x1f", "x", "x\x1f", "\x01x"},
      {"\0x\0"sv, "x", "x\0"sv, "\0x"sv},
      // Bytes of UTF-8 sequences are above ' ' though negative as char.
      {"\xc3\xa9 ", "\xc3\xa9", "\xc3\xa9 ", "\xc3\xa9"},
      {" \xa0", "\xa0", "\xa0", " \xa0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Trim(c.in), c.both);
    EXPECT_EQ(TrimLeft(c.in), c.left);
    EXPECT_EQ(TrimRight(c.in), c.right);
  }
  // The limit is the ordinary blank for wide text too: the ideographic space U+3000 at the end
  // stays, and so does the blank before it, which is thereby no longer at the end.
  EXPECT_EQ(Trim(u" \t\u00e9 \u3000"sv), u"\u00e9 \u3000");
  EXPECT_EQ(TrimLeft(u"\n a "sv), u"a ");
  EXPECT_EQ(TrimRight(u" a \x01"sv), u" a");
  EXPECT_EQ(Trim(WideString(u"  ")), u"");
}

TEST(CaseTest, AsciiOnly) {
  // The last two bytes are a lower-case e with acute accent in UTF-8; they must pass through
  // unchanged, since changing single bytes above 127 could damage a sequence.
  EXPECT_EQ(UpperCase("abz AZ09_\xc3\xa9"), "ABZ AZ09_\xc3\xa9");
  // The characters @ and [ stand directly before A and after Z in ASCII, so a range check that is
  // off by one would alter them.
  EXPECT_EQ(LowerCase("ABZ az09@[\xc3\x89"), "abz az09@[\xc3\x89");
}

TEST(CompareTest, BytesAndAsciiCaseFolding) {
  const struct {
    std::string_view a, b;
    // The results are exactly -1, 0 or 1. CompareStr goes by unsigned bytes, so \xff sorts after
    // a, and a NUL does not end the comparison. CompareText folds to upper case, which shows with
    // a_ and aB: the underscore is 0x5F and lies above B at 0x42, but would lie below b at 0x62.
    int str, text;
  } cases[] = {
      {"a", "a", 0, 0},     {"a", "b", -1, -1},
      {"b", "a", 1, 1},     {"a", "ab", -1, -1},
      {"ab", "a", 1, 1},    {"", "", 0, 0},
      {"", "a", -1, -1},    {"abc", "ABC", 1, 0},
      {"B", "a", -1, 1},    {"a_", "aB", 1, 1},
      {"\xff", "a", 1, 1},  {"a\0b"sv, "a\0c"sv, -1, -1},
      {"a\0"sv, "a", 1, 1}, {"\xc3\xa9", "\xc3\x89", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
    EXPECT_EQ(CompareStr(c.a, c.b), c.str);
    EXPECT_EQ(CompareText(c.a, c.b), c.text);
    EXPECT_EQ(SameText(c.a, c.b), c.text == 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Substrings

TEST(SubstringTest, PosAndCopyCountFromOne) {
  EXPECT_EQ(Pos("b", "abcb"), 2);
  // The third argument is the position where the search starts, yet the result still counts from
  // the beginning of the text. Starts below 1 act as 1, and 0 means not found, which is also the
  // answer for an empty search text.
  EXPECT_EQ(Pos("b", "abcb", 3), 4);
  EXPECT_EQ(Pos("b", "abcb", 4), 4);
  EXPECT_EQ(Pos("b", "abcb", 5), 0);
  EXPECT_EQ(Pos("b", "abcb", 100), 0);
  EXPECT_EQ(Pos("b", "abc", 0), 2);
  EXPECT_EQ(Pos("b", "abc", -5), 2);
  EXPECT_EQ(Pos("", "abc"), 0);
  EXPECT_EQ(Pos("abcd", "abc"), 0);
  EXPECT_EQ(Pos("cb", "abcb"), 3);

  const struct {
    // An index below 1 is raised to 1 and the count stays whole, so index -3 with count 2 gives
    // "he" and not an empty text. In the rows with INT32_MAX the sum of index and count exceeds 32
    // bits, so an end position computed that way would overflow.
    int index, count;
    const char* expected;
  } copies[] = {
      {2, 3, "ell"},
      {1, 5, "hello"},
      {0, 2, "he"},
      {-3, 2, "he"},
      {4, 100, "lo"},
      {5, 1, "o"},
      {6, 1, ""},
      {2, 0, ""},
      {2, -1, ""},
      {INT32_MAX, INT32_MAX, ""},
      {1, INT32_MAX, "hello"},
  };
  for (const auto& c : copies)
    EXPECT_EQ(Copy("hello", c.index, c.count), c.expected) << c.index << "," << c.count;
  EXPECT_EQ(Copy("", 1, 1), "");
}

TEST(SubstringTest, StringReplace) {
  // Without rfReplaceAll the work ends after the first match.
  EXPECT_EQ(StringReplace("aXbXc", "X", "--", 0), "a--bXc");
  EXPECT_EQ(StringReplace("aXbXc", "X", "--", rfReplaceAll), "a--b--c");
  EXPECT_EQ(StringReplace("axbXc", "X", "-", rfReplaceAll), "axb-c");
  EXPECT_EQ(StringReplace("axbXc", "X", "-", rfReplaceAll | rfIgnoreCase), "a-b-c");
  EXPECT_EQ(StringReplace("axbXc", "X", "-", rfIgnoreCase), "a-bXc");
  // Matches are taken from left to right and do not overlap: the first two letters become b and
  // the single a that remains no longer matches.
  EXPECT_EQ(StringReplace("aaa", "aa", "b", rfReplaceAll), "ba");
  // Replaced text is not searched again; otherwise each new "aa" would supply further matches and
  // the call would not end.
  EXPECT_EQ(StringReplace("aa", "a", "aa", rfReplaceAll), "aaaa");
  EXPECT_EQ(StringReplace("abc", "", "x", rfReplaceAll), "abc");
  EXPECT_EQ(StringReplace("abc", "abc", "", rfReplaceAll), "");
  EXPECT_EQ(StringReplace("abc", "abcd", "x", rfReplaceAll), "abc");
  // rfIgnoreCase folds ASCII letters only, so the upper-case form of the accented letter,
  // \xc3\x89, is no match and stays.
  EXPECT_EQ(StringReplace("\xc3\xa9X\xc3\x89", "\xc3\xa9", "e", rfReplaceAll | rfIgnoreCase),
            "eX\xc3\x89");
}

// ---------------------------------------------------------------------------------------------
// UTF-8 <-> UTF-16

TEST(Utf8Test, DecodeReplacesEachMaximalSubpart) {
  const struct {
    // Bytes that begin a valid sequence but are cut short count as one error: \xe2\x82 gives one
    // replacement. A byte that cannot continue the sequence starts a new error: \xe0 must be
    // followed by \xa0 to \xbf, so \xe0\x80\xaf gives three. The same rule rejects surrogates,
    // \xed\xa0\x80, and values above U+10FFFF, \xf4\x90\x80\x80.
    std::string_view in;
    // Some literals are written in two pieces because a hexadecimal escape takes in all hex digits
    // that follow: "\x82b" would be read as one oversized escape and not as \x82 and the letter b.
    std::u16string_view out;
  } cases[] = {
      {""sv, u""sv},
      {"abc"sv, u"abc"sv},
      {"\xc3\xa9"sv, u"\x00e9"sv},
      {"\xe2\x82\xac"sv, u"\x20ac"sv},
      {"\xf0\x9f\x98\x80"sv, u"\xd83d\xde00"sv},
      {"\x80"sv, u"\xfffd"sv},
      {"\xff"sv, u"\xfffd"sv},
      {"\xc0\x80"sv, u"\xfffd\xfffd"sv},
      {"\xc1\xbf"sv, u"\xfffd\xfffd"sv},
      {"\xe0\x80\xaf"sv, u"\xfffd\xfffd\xfffd"sv},
      {"\xed\xa0\x80"sv, u"\xfffd\xfffd\xfffd"sv},
      {"\xed\x9f\xbf"sv, u"\xd7ff"sv},
      {"\xee\x80\x80"sv, u"\xe000"sv},
      {"\xf4\x8f\xbf\xbf"sv, u"\xdbff\xdfff"sv},
      {"\xf4\x90\x80\x80"sv, u"\xfffd\xfffd\xfffd\xfffd"sv},
      {"\xf5\x80\x80\x80"sv, u"\xfffd\xfffd\xfffd\xfffd"sv},
      {"\xe2\x82"sv, u"\xfffd"sv},
      {"a\xe2\x82"
       "b"sv,
       u"a\xfffd"
       "b"sv},
      {"\xf0\x9f\x98"sv, u"\xfffd"sv},
      {"\xf0\x9f\x98"
       "a"sv,
       u"\xfffd"
       "a"sv},
      {"\xc2"sv, u"\xfffd"sv},
      {"\xf8\x88\x80\x80\x80"sv, u"\xfffd\xfffd\xfffd\xfffd\xfffd"sv},
      {"\xe2(\xa1"sv, u"\xfffd(\xfffd"sv},
      {"\x80\x80\xc3\xa9\x80"sv, u"\xfffd\xfffd\x00e9\xfffd"sv},
      {"\xf0\x80\x80\x80"sv, u"\xfffd\xfffd\xfffd\xfffd"sv},
      {"\xef\xbf\xbd"sv, u"\xfffd"sv},
      {"\x00\x7f"sv, u"\x0000\x007f"sv},
  };
  for (const auto& c : cases) {
    // The bytes are printed in escaped form, since malformed UTF-8 would make the raw text
    // unreadable in the output.
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(UTF8Decode(c.in), c.out);
  }
}

TEST(Utf8Test, EncodeWritesPairsAndReplacesLoneSurrogates) {
  EXPECT_EQ(UTF8Encode(u""), "");
  EXPECT_EQ(UTF8Encode(u"a\u00e9\u20ac"), "a\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(UTF8Encode(u"\xd83d\xde00"), "\xf0\x9f\x98\x80");
  EXPECT_EQ(UTF8Encode(u"\xdbff\xdfff"), "\xf4\x8f\xbf\xbf");
  // \xef\xbf\xbd is U+FFFD, the replacement character, written here for a surrogate without a
  // partner.
  EXPECT_EQ(UTF8Encode(u"\xd800"), "\xef\xbf\xbd");
  EXPECT_EQ(UTF8Encode(u"\xdc00"
                       "a"),
            "\xef\xbf\xbd"
            "a");
  // A pair in the wrong order is two lone surrogates. In the next line the first high surrogate is
  // replaced on its own and the second one still forms a pair with the unit after it.
  EXPECT_EQ(UTF8Encode(u"\xde00\xd83d"), "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(UTF8Encode(u"\xd83d\xd83d\xde00"), "\xef\xbf\xbd\xf0\x9f\x98\x80");
  EXPECT_EQ(UTF8Encode(u"a\0b"sv), "a\0b"sv);
}

TEST(Utf8Test, EveryScalarValueRoundTrips) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are not characters by themselves. They would be encoded as U+FFFD and could not
    // come back unchanged.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    WideString w;
    if (cp < 0x10000) {
      w += static_cast<char16_t>(cp);
    } else {
      // Builds the pair independently of the code under test. For U+1F600 the offset is 0xF600;
      // its upper bits, 0x3D, give 0xD83D and its lower ten bits, 0x200, give 0xDE00.
      w += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      w += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    AnsiString u = UTF8Encode(w);
    size_t expectedLen = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    // ASSERT stops at the first bad value; a broken conversion could otherwise report more than a
    // million failures.
    ASSERT_EQ(u.size(), expectedLen) << std::hex << static_cast<UInt32>(cp);
    ASSERT_EQ(UTF8Decode(u), w) << std::hex << static_cast<UInt32>(cp);
  }
}

TEST(Utf8Test, BufferConversionsWriteWholeCharactersAndATerminator) {
  const char16_t src[] = u"a\u20ac\xd83d\xde00";  // 1 + 3 + 4 bytes in UTF-8
  char buf[16];
  // With no buffer the call returns the size needed, here 8 bytes and the terminator. The source
  // length of 4 counts UTF-16 units, so the surrogate pair counts as two.
  EXPECT_EQ(UnicodeToUtf8(nullptr, 0, src, 4), 9u);
  // The filler has no zero byte, so a missing terminator would show as extra characters when the
  // buffer is read as a string.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(UnicodeToUtf8(buf, sizeof buf, src, 4), 9u);
  EXPECT_EQ(std::string(buf), "a\xe2\x82\xac\xf0\x9f\x98\x80");
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(UnicodeToUtf8(buf, 4, src, 4), 2u);  // the euro sign needs 3 of the 3 bytes left
  EXPECT_EQ(std::string(buf), "a");
  // Five bytes hold the letter, the three bytes of the euro sign and the terminator. The next
  // character needs four more and is left out whole, not cut.
  EXPECT_EQ(UnicodeToUtf8(buf, 5, src, 4), 5u);
  EXPECT_EQ(std::string(buf), "a\xe2\x82\xac");
  // With a size of 0 nothing is written, not even a terminator, so the first byte is still the a
  // of the previous call.
  EXPECT_EQ(UnicodeToUtf8(buf, 0, src, 4), 0u);
  EXPECT_EQ(buf[0], 'a');
  // An unpaired surrogate is dropped.
  const char16_t lone[] =
      u"a\xd800"
      "b";
  // The result counts a, b and the terminator. UTF8Encode treats the same input differently and
  // writes a replacement character.
  EXPECT_EQ(UnicodeToUtf8(buf, sizeof buf, lone, 3), 3u);
  EXPECT_EQ(std::string(buf), "ab");

  const char utf8[] = "a\xe2\x82\xac\xf0\x9f\x98\x80";
  WideChar w[8];
  EXPECT_EQ(Utf8ToUnicode(nullptr, 0, utf8, 8), 5u);
  EXPECT_EQ(Utf8ToUnicode(w, 8, utf8, 8), 5u);
  EXPECT_EQ(std::u16string(w), u"a\u20ac\xd83d\xde00");
  // The a and the euro sign take two of the four units. One half of the pair would still fit
  // beside the terminator, but the pair is left out as a whole, and the result is 2 units and the
  // terminator.
  EXPECT_EQ(Utf8ToUnicode(w, 4, utf8, 8), 3u);  // no room for both units of the pair
  EXPECT_EQ(std::u16string(w), u"a\u20ac");
  EXPECT_EQ(Utf8ToUnicode(w, 0, utf8, 8), 0u);
  // Malformed input becomes question marks, one per maximal subpart.
  EXPECT_EQ(Utf8ToUnicode(w, 8,
                          "\xe2\x82"
                          "a\xff",
                          4),
            4u);
  EXPECT_EQ(std::u16string(w), u"?a?");
}

// ---------------------------------------------------------------------------------------------
// GUIDs and system messages

TEST(GuidTest, TextForm) {
  TGUID g{0x0123ABCD, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  EXPECT_EQ(GUIDToString(g), "{0123ABCD-0000-0000-0000-000000000000}");
  // The first three fields are written as numbers, while the eight bytes appear in array order,
  // two in the fourth group and six in the last. The bytes all differ, so a swapped or misplaced
  // one changes the text.
  TGUID h{0xDEADBEEF, 0x1234, 0xABCD, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  EXPECT_EQ(GUIDToString(h), "{DEADBEEF-1234-ABCD-0123-456789ABCDEF}");
  TGUID back{};
  ASSERT_TRUE(TryStringToGUID("{deadbeef-1234-abcd-0123-456789abcdef}", back));
  // Comparing raw memory relies on TGUID having no padding between its fields.
  EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0);
  TGUID round = StringToGUID(GUIDToString(g));
  EXPECT_EQ(std::memcmp(&round, &g, sizeof g), 0);
  // Braces, hyphens and length must match exactly, and surrounding blanks are not trimmed. The
  // text with the hyphen missing after deadbeef has an extra digit at the end and so the right
  // length of 38; it can be refused only by checking where the hyphens stand.
  const char* bad[] = {
      "deadbeef-1234-abcd-0123-456789abcdef",
      "{deadbeef-1234-abcd-0123-456789abcdef",
      "{deadbeef-1234-abcd-0123_456789abcdef}",
      "{deadbeeg-1234-abcd-0123-456789abcdef}",
      "{deadbeef-1234-abcd-0123-456789abcdef} ",
      "{deadbeef1234-abcd-0123-456789abcdef0}",
      "",
  };
  for (const char* s : bad) EXPECT_FALSE(TryStringToGUID(s, back)) << s;
  EXPECT_EQ(MessageOf<EConvertError>([] { StringToGUID("{x}"); }),
            "'{x}' is not a valid GUID value");
}

TEST(SysErrorMessageTest, TextOfTheCode) {
  // Looks for a part of the message, so anything the function puts around the system's wording
  // does not matter here.
  EXPECT_NE(SysErrorMessage(ENOENT).find("No such file"), std::string::npos);
}

}  // namespace
