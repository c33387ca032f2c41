// Decimal numbers: the TBcd record layout, text conversion, comparison, exact addition, floating
// and integer conversion, Currency, and BCD Variants. Expected sums, differences, orders and
// nearest doubles were computed with Python's decimal module.

#include "rtl/FmtBcd.h"

#include <gtest/gtest.h>

#include "rtl/Variants.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/RawBcd.h"

namespace {

TBcd Bcd(std::string_view text) {
  return StrToBcd(text);
}

std::string Repeat(char c, int n) {
  return std::string(size_t(n), c);
}

TEST(FmtBcdLayout, RecordIsRawAndPackedHighNibbleFirst) {
  static_assert(offsetof(TBcd, Precision) == 0);
  static_assert(offsetof(TBcd, SignSpecialPlaces) == 1);
  static_assert(offsetof(TBcd, Fraction) == 2);
  static_assert(sizeof(Currency) == 8);

  // Start from garbage to see that unused bytes are cleared.
  TBcd b;
  std::memset(&b, 0xEE, sizeof b);
  ASSERT_TRUE(TryStrToBcd("-12.345", b));
  EXPECT_EQ(b.Precision, 5);
  EXPECT_EQ(b.SignSpecialPlaces, 0x80 | 3);
  EXPECT_EQ(b.Fraction[0], 0x12);
  EXPECT_EQ(b.Fraction[1], 0x34);
  EXPECT_EQ(b.Fraction[2], 0x50);  // odd precision: low nibble of the last byte is 0
  for (int i = 3; i < 32; ++i) EXPECT_EQ(b.Fraction[i], 0) << i;

  const TBcd small = Bcd("0.05");  // all digits after the point
  EXPECT_EQ(small.Precision, 2);
  EXPECT_EQ(small.SignSpecialPlaces, 2);
  EXPECT_EQ(small.Fraction[0], 0x05);

  const TBcd zero = Bcd("-0");  // no negative zero
  EXPECT_EQ(zero.Precision, 1);
  EXPECT_EQ(zero.SignSpecialPlaces, 0);
  EXPECT_EQ(zero.Fraction[0], 0);
}

TEST(FmtBcdLayout, ReadsRecordsOfAnyPrecisionAndIgnoresTheFlagBit) {
  EXPECT_EQ(BcdToStr(RawBcd("00123", 2)), "1.23");
  EXPECT_EQ(BcdToStr(RawBcd("0000", 4, true)), "0.0000");
  EXPECT_EQ(BcdToStr(RawBcd("", 0)), "0");  // precision 0
  TBcd flagged = RawBcd("15", 1, true);
  flagged.SignSpecialPlaces |= 0x40;
  EXPECT_EQ(BcdToStr(flagged), "-1.5");
  EXPECT_EQ(BcdToStr(RawBcd(Repeat('9', 64), 63)), "9." + Repeat('9', 63));
}

TEST(FmtBcdLayout, UnreadableRecordsRaiseOrFail) {
  TBcd tooLong = RawBcd("1", 0);
  tooLong.Precision = 65;
  TBcd placesBeyond = RawBcd("12", 0);
  placesBeyond.SignSpecialPlaces = 3;
  TBcd badNibble = RawBcd("12", 0);
  badNibble.Fraction[0] = 0x1A;
  for (const TBcd& b : {tooLong, placesBeyond, badNibble}) {
    EXPECT_THROW(BcdToStr(b), EBcdException);
    EXPECT_THROW(BcdCompare(b, Bcd("1")), EBcdException);
    EXPECT_THROW(BcdToDouble(b), EBcdException);
    Currency c{7};
    EXPECT_FALSE(BCDToCurr(b, c));
    EXPECT_EQ(c.Value, 7);
  }
}

struct TextCase {
  std::string text;
  std::string expected;  // BcdToStr of the result
  int precision;
  int places;
};

TEST(FmtBcdText, ParsesAndPrintsExactly) {
  const std::string digits64 = "1234567890123456789012345678901234567890123456789012345678901234";
  const std::vector<TextCase> cases = {
      {"0", "0", 1, 0},
      {"-0", "0", 1, 0},
      {"-0.00", "0.00", 2, 2},  // places are kept, the sign of zero is not
      {"1.50", "1.50", 3, 2},   // trailing fraction zeros as written
      {"1.5000", "1.5000", 5, 4},
      {"+007", "7", 1, 0},
      {"000.0012", "0.0012", 4, 4},
      {"12.30", "12.30", 4, 2},
      {".5", "0.5", 1, 1},
      {"5.", "5", 1, 0},
      {"  -42 \t", "-42", 2, 0},
      {"1500", "1500", 4, 0},
      // Exponent forms as float texts write them.
      {"1E20", "100000000000000000000", 21, 0},
      {"1.5E20", "150000000000000000000", 21, 0},
      {"1E-6", "0.000001", 6, 6},
      {"-1.5e-3", "-0.0015", 4, 4},
      {"1.50e1", "15.0", 3, 1},
      {"1.5e+02", "150", 3, 0},
      {"0E100", "0", 1, 0},
      {"123e-5", "0.00123", 5, 5},
      // The limits: 64 digits, 63 places.
      {digits64, digits64, 64, 0},
      {"1E63", "1" + Repeat('0', 63), 64, 0},
      {"0." + Repeat('0', 62) + "1", "0." + Repeat('0', 62) + "1", 63, 63},
      // Trailing fraction zeros give way when the value needs the room.
      {"1." + Repeat('0', 70), "1." + Repeat('0', 63), 64, 63},
      {digits64 + ".000", digits64, 64, 0},
      {"0." + Repeat('0', 80), "0." + Repeat('0', 63), 63, 63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TBcd b;
    ASSERT_TRUE(TryStrToBcd(c.text, b));
    EXPECT_EQ(b.Precision, c.precision);
    EXPECT_EQ(b.SignSpecialPlaces & 0x3F, c.places);
    EXPECT_EQ(BcdToStr(b), c.expected);
    // The text reads back to the same record.
    const TBcd again = StrToBcd(BcdToStr(b));
    EXPECT_EQ(std::memcmp(&again, &b, sizeof b), 0);
  }
}

TEST(FmtBcdText, RefusesWhatIsNoNumberOrDoesNotFit) {
  const std::string fail65 = "1" + Repeat('2', 63) + "3";            // 65 digits
  const std::string fail65Fraction = "1." + Repeat('0', 62) + "01";  // 65 significant digits
  const std::string places64 = "0." + Repeat('0', 63) + "1";         // 64 places
  const char* bad[] = {"",
                       " ",
                       "-",
                       "+",
                       ".",
                       "1..2",
                       "1.2.3",
                       "1,5",
                       "abc",
                       "12a",
                       "1e",
                       "1e+",
                       "NAN",
                       "INF",
                       "-INF",
                       "1 2",
                       "--1",
                       "+-1",
                       "0x10",
                       "1e5.5",
                       "E5",
                       fail65.c_str(),
                       fail65Fraction.c_str(),
                       places64.c_str(),
                       "1E64",
                       "1E-64",
                       "1E999999999999"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    TBcd b = Bcd("7");
    EXPECT_FALSE(TryStrToBcd(text, b));
    EXPECT_EQ(BcdToStr(b), "7");  // untouched
    EXPECT_THROW(StrToBcd(text), EBcdOverflowException);
  }
  try {
    StrToBcd("x1");
    FAIL();
  } catch (const EBcdException& e) {
    EXPECT_EQ(e.Message, "'x1' is not a valid BCD value");
  }
}

TEST(FmtBcdText, UsesTheSettingsDecimalSeparator) {
  TFormatSettings fs = DefaultFormatSettings();
  fs.DecimalSeparator = ',';
  TBcd b;
  ASSERT_TRUE(TryStrToBcd("-1,25", b, fs));
  EXPECT_EQ(BcdToStr(b, fs), "-1,25");
  EXPECT_EQ(BcdToStr(b), "-1.25");
  EXPECT_FALSE(TryStrToBcd("1.25", b, fs));
  EXPECT_EQ(CurrToStr(Currency{12500}, fs), "1,25");
  Currency c;
  ASSERT_TRUE(TryStrToCurr("2,5", c, fs));
  EXPECT_EQ(c.Value, 25000);
}

struct ArithCase {
  const char* a;
  const char* b;
  const char* sum;
  const char* difference;
  int order;
};

// Random operands of up to 40 integer and 24 fraction digits (Python decimal).
const ArithCase kArith[] = {
    {"0", "-0.46", "-0.46", "0.46", 1},
    {"0.46", "1436577217817580348682355389758183079204.4662574724602731",
     "1436577217817580348682355389758183079204.9262574724602731",
     "-1436577217817580348682355389758183079204.0062574724602731", -1},
    {"-23642644526527149133172065088626", "44", "-23642644526527149133172065088582",
     "-23642644526527149133172065088670", -1},
    {"-5501273041454572216798090464995375859435.2", "0.577187892134252922504760",
     "-5501273041454572216798090464995375859434.622812107865747077495240",
     "-5501273041454572216798090464995375859435.777187892134252922504760", -1},
    {"56697729721963684021", "-83", "56697729721963683938", "56697729721963684104", 1},
    {"0.0", "0.4405286143230454", "0.4405286143230454", "-0.4405286143230454", -1},
    {"0.6500", "9440169140129784934887051320235853330228.3",
     "9440169140129784934887051320235853330228.9500",
     "-9440169140129784934887051320235853330227.6500", -1},
    {"0.9", "-95964063264813024511.800323549027061854916947",
     "-95964063264813024510.900323549027061854916947",
     "95964063264813024512.700323549027061854916947", 1},
    {"0.8", "-7121072783880338440740171598289454901288.83544101",
     "-7121072783880338440740171598289454901288.03544101",
     "7121072783880338440740171598289454901289.63544101", 1},
    {"4106912358.5", "-0", "4106912358.5", "4106912358.5", 1},
    {"1180542678.6", "-7579388109.98957071", "-6398845431.38957071", "8759930788.58957071", 1},
    {"69.027366230291202343166951", "-3081380547.48", "-3081380478.452633769708797656833049",
     "3081380616.507366230291202343166951", 1},
    {"-44543.53491033", "-7831369009.854927848988730910994251",
     "-7831413553.389838178988730910994251", "7831324466.320017518988730910994251", 1},
    {"3829968578.0626741758731312", "-5292461758703263117123754026756709177583.96",
     "-5292461758703263117123754026752879209005.8973258241268688",
     "5292461758703263117123754026760539146162.0226741758731312", 1},
    {"-53.2", "2.32", "-50.88", "-55.52", -1},
    {"35346", "5128597543.698775216578087714962513", "5128632889.698775216578087714962513",
     "-5128562197.698775216578087714962513", -1},
    {"-58302531498251865344505099593104.7533", "6", "-58302531498251865344505099593098.7533",
     "-58302531498251865344505099593110.7533", -1},
    {"-32.6", "-98456845058059285397931938070838", "-98456845058059285397931938070870.6",
     "98456845058059285397931938070805.4", 1},
    {"-0.42", "81847937114054115205.62335253", "81847937114054115205.20335253",
     "-81847937114054115206.04335253", -1},
    {"65562964502512943613011514661527.3348", "-19.1943", "65562964502512943613011514661508.1405",
     "65562964502512943613011514661546.5291", 1},
    {"-0.839327225413266131840050", "24", "23.160672774586733868159950",
     "-24.839327225413266131840050", -1},
    {"-20160218156405352078750542121470.382604867213200884226046",
     "24305733024702075524736297870742.9",
     "4145514868296723445985755749272.517395132786799115773954",
     "-44465951181107427603486839992213.282604867213200884226046", -1},
    {"-0.3", "0.9", "0.6", "-1.2", -1},
    {"-44355177011867744849142192418710.007397556708867352238789", "-47955151151862798025.4853",
     "-44355177011915700000294055216735.492697556708867352238789",
     "-44355177011819789697990329620684.522097556708867352238789", -1},
    {"46741.7959533270970745", "-0", "46741.7959533270970745", "46741.7959533270970745", 1},
    {"-0.35", "-6.4", "-6.75", "6.05", 1},
    {"0.5563", "-9432598355511734641473580509255890273481.142968769231666008602581",
     "-9432598355511734641473580509255890273480.586668769231666008602581",
     "9432598355511734641473580509255890273481.699268769231666008602581", 1},
    {"-728307167", "-1.5306716454943815", "-728307168.5306716454943815",
     "-728307165.4693283545056185", -1},
    {"-10764985595911025596058729671417.12280863", "-6.601971444687460729080184",
     "-10764985595911025596058729671423.724780074687460729080184",
     "-10764985595911025596058729671410.520837185312539270919816", -1},
    {"-4.6913", "0.8", "-3.8913", "-5.4913", -1},
    {"-91100872973899939483.44", "-91", "-91100872973899939574.44", "-91100872973899939392.44", -1},
    {"557622160842087897366165062251263591304", "-15618032773138794247065475385995.7",
     "557622145224055124227370815185788205308.3", "557622176460120670504959309316738977299.7", 1},
    {"-5906772684514389889466404386101675130644", "-0.4799937810423557",
     "-5906772684514389889466404386101675130644.4799937810423557",
     "-5906772684514389889466404386101675130643.5200062189576443", -1},
    {"-5.8", "-3.7833", "-9.5833", "-2.0167", -1},
    {"-79099597397062070230168654211557.16", "30774.00032086",
     "-79099597397062070230168654180783.15967914", "-79099597397062070230168654242331.16032086",
     -1},
    {"83967313745663893672.59", "-8262127616.3646051903685963",
     "83967313737401766056.2253948096314037", "83967313753926021288.9546051903685963", 1},
    {"0.80222203", "-0", "0.80222203", "0.80222203", 1},
    {"1799772169190154642442818096970708264962",
     "-83427210932087899654707720688072.226003440007679244822478",
     "1799772085762943710354918442262987576889.773996559992320755177522",
     "1799772252617365574530717751678428953034.226003440007679244822478", 1},
    {"-86801698224542402015.4112", "-34379428956488642176113514376252",
     "-34379428956575443874338056778267.4112", "34379428956401840477888971974236.5888", 1},
    {"0.4", "14.953977030467563204127822", "15.353977030467563204127822",
     "-14.553977030467563204127822", -1},
    // Hand-picked: zero results keep the places, carries and borrows run through every digit.
    {"0.5", "-0.5", "0.0", "1.0", 1},
    {"-0.50", "0.5", "0.00", "-1.00", -1},
    {"-0", "0.000", "0.000", "0.000", 0},
    {"1.5", "1.50", "3.00", "0.00", 0},
    {"0.75", "0.5", "1.25", "0.25", 1},
    {"0.5", "-0.25", "0.25", "0.75", 1},
    {"0.99999999999999999999", "0.00000000000000000001", "1.00000000000000000000",
     "0.99999999999999999998", 1},
    {"1000000000000000000000", "-0.000001", "999999999999999999999.999999",
     "1000000000000000000000.000001", 1},
};

TEST(FmtBcdArithmetic, AddSubtractAndCompareAgreeWithExactDecimals) {
  for (const auto& c : kArith) {
    SCOPED_TRACE(std::string(c.a) + " op " + c.b);
    const TBcd a = Bcd(c.a), b = Bcd(c.b);
    TBcd r;
    BcdAdd(a, b, r);
    EXPECT_EQ(BcdToStr(r), c.sum);
    BcdSubtract(a, b, r);
    EXPECT_EQ(BcdToStr(r), c.difference);
    EXPECT_EQ(BcdCompare(a, b), c.order);
    EXPECT_EQ(BcdCompare(b, a), -c.order);
  }
}

TEST(FmtBcdArithmetic, ResultMayBeAnOperand) {
  TBcd a = Bcd("0.25");
  BcdAdd(a, a, a);
  EXPECT_EQ(BcdToStr(a), "0.50");
  BcdSubtract(a, Bcd("1"), a);
  EXPECT_EQ(BcdToStr(a), "-0.50");
}

TEST(FmtBcdArithmetic, CompareIgnoresPrecisionPlacesAndLeadingZeros) {
  EXPECT_EQ(BcdCompare(RawBcd("00123", 2), Bcd("1.23")), 0);
  EXPECT_EQ(BcdCompare(RawBcd("000150000", 4), Bcd("15")), 0);
  EXPECT_EQ(BcdCompare(RawBcd("000149999", 4), Bcd("15")), -1);
  EXPECT_EQ(BcdCompare(RawBcd("0000", 2, true), Bcd("0")), 0);
  EXPECT_EQ(BcdCompare(Bcd("-0.001"), RawBcd("", 0)), -1);
  EXPECT_EQ(BcdCompare(Bcd("1E63"), Bcd("9.99")), 1);
  EXPECT_EQ(BcdCompare(Bcd("-1E63"), Bcd("-9.99")), -1);
  EXPECT_EQ(BcdCompare(Bcd("0.5"), Bcd("0.75")), -1);
  EXPECT_EQ(BcdCompare(Bcd("0.5"), Bcd("-0.25")), 1);
}

TEST(FmtBcdArithmetic, CarriesAcross64DigitsAndOverflowRaises) {
  const TBcd nines63 = Bcd(Repeat('9', 63));
  TBcd r;
  BcdAdd(nines63, Bcd("1"), r);
  EXPECT_EQ(BcdToStr(r), "1" + Repeat('0', 63));
  EXPECT_EQ(r.Precision, 64);

  BcdSubtract(Bcd("-" + Repeat('9', 63)), Bcd("1"), r);
  EXPECT_EQ(BcdToStr(r), "-1" + Repeat('0', 63));

  // 0.999... with 63 places plus one unit of the last place: 64 digits with 63 places.
  BcdAdd(Bcd("0." + Repeat('9', 63)), Bcd("0." + Repeat('0', 62) + "1"), r);
  EXPECT_EQ(BcdToStr(r), "1." + Repeat('0', 63));

  // 65 digits of which the last is a fraction zero: the zero goes.
  BcdAdd(Bcd(Repeat('9', 63) + ".0"), Bcd("1"), r);
  EXPECT_EQ(BcdToStr(r), "1" + Repeat('0', 63));

  const TBcd nines64 = Bcd(Repeat('9', 64));
  EXPECT_THROW(BcdAdd(nines64, Bcd("1"), r), EBcdOverflowException);
  EXPECT_THROW(BcdSubtract(Bcd("-" + Repeat('9', 64)), Bcd("1"), r), EBcdOverflowException);
  EXPECT_THROW(BcdAdd(nines64, Bcd("0.5"), r), EBcdOverflowException);  // 65 significant digits
  BcdSubtract(nines64, Bcd("1"), r);                                    // no carry: fits
  EXPECT_EQ(BcdToStr(r), Repeat('9', 63) + "8");
}

struct DoubleCase {
  const char* text;
  double expected;
};

TEST(FmtBcdFloat, BcdToDoubleIsTheNearestDouble) {
  const DoubleCase cases[] = {
      {"0", 0.0},
      {"0.1", 0x1.999999999999ap-4},
      {"9007199254740993", 0x1.0000000000000p+53},  // halfway: to even
      {"9007199254740995", 0x1.0000000000002p+53},
      {"1.00000000000000011102230246251565404236316680908203125", 0x1.0000000000000p+0},
      {"1.000000000000000111022302462515654042363166809082031250000000001", 0x1.0000000000001p+0},
      {"123456789012345678901234567890.123456789", 0x1.8ee90ff6c373ep+96},
      {"0.000000000000000000000000000000000000000000000000000000000000123", 0x1.94cb4b853dee2p-203},
      {"-2.5", -0x1.4000000000000p+1},
      {"9999999999999999999999999999999999999999999999999999999999999999", 0x1.84f03e93ff9f5p+212},
      {"0.30000000000000001665334536937734810635447502136230468749", 0x1.3333333333333p-2},
      {"713437942895648864217611.35143762521124", 0x1.2e2718c566bd4p+79},
      {"7149539.77030467563204127", 0x1.b45f8f14cabfbp+22},
      {"227439638837544482778121213578999856.814", 0x1.5e6d1ea3e3d5ep+117},
      {"69.527030130776497744364", 0x1.161badc95ec44p+6},
      {"6567230.3569853951864307834517", 0x1.90d4f96d8d945p+22},
      {"430777210.9575182527180", 0x1.9ad237af51febp+28},
      {"5249152795961512352.88486", 0x1.2362f2a07c234p+62},
      {"7903545234610285005235415740285.221275482", 0x1.8f06ed8dd462ap+102},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BcdToDouble(Bcd(c.text)), c.expected);
  }
  EXPECT_EQ(BcdToDouble(RawBcd("000250", 4, true)), -0.025);
}

TEST(FmtBcdFloat, BcdToExtendedKeepsTheExtendedPrecision) {
  EXPECT_EQ(BcdToExtended(Bcd("0.1")), 0.1L);
  EXPECT_EQ(BcdToExtended(Bcd("9007199254740993")), 9007199254740993.0L);
  EXPECT_EQ(BcdToExtended(Bcd("-12345678901234567.89")), -12345678901234567.89L);
}

struct ToBcdCase {
  double value;
  const char* expected;
};

TEST(FmtBcdFloat, DoubleToBcdRoundsTo15SignificantDigits) {
  const ToBcdCase cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {0x1.999999999999ap-4, "0.1"},
      {0x1.3333333333334p-2, "0.3"},  // 0.1 + 0.2
      {0x1.5555555555555p-2, "0.333333333333333"},
      {0x1.5555555555555p-1, "0.666666666666667"},
      {0x1.5af1d78b58c40p+66, "100000000000000000000"},
      {0x1.421f5f40d8376p-23, "0.00000015"},
      {-0x1.4000000000000p+1, "-2.5"},
      {0x1.b69b4ba630f35p+56, "123456789012346000"},
      {0x1.9b604aaaca626p-200, "0.000000000000000000000000000000000000000000000000000000000001"},
      {0x1.3726987666191p+209, "1000000000000000000000000000000000000000000000000000000000000000"},
      {0x1.81cd6e63c53d7p+13, "12345.6789012346"},
      {0x1.cac083126e979p-8, "0.007"},
      {0x1.0f7bfe8731f1cp-30, "0.000000000987654321"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(BcdToStr(DoubleToBcd(c.value)), c.expected);
  }
  for (double v : {std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, -HUGE_VAL, 1e64, 1e-64,
                   1e300, 5e-324}) {
    SCOPED_TRACE(v);
    EXPECT_THROW(DoubleToBcd(v), EBcdOverflowException);
  }
}

struct IntCase {
  const char* text;
  Int64 rounded;
  Int64 truncated;
};

TEST(FmtBcdInteger, BcdToInt64RoundsHalfAwayOrTruncates) {
  const IntCase cases[] = {
      {"0", 0, 0},
      {"12.5", 13, 12},
      {"-12.5", -13, -12},
      {"12.4999", 12, 12},
      {"0.5", 1, 0},
      {"-0.5", -1, 0},
      {"0.05", 0, 0},
      {"9223372036854775807", INT64_MAX, INT64_MAX},
      {"9223372036854775806.5", INT64_MAX, INT64_MAX - 1},
      {"-9223372036854775808", INT64_MIN, INT64_MIN},
      {"-9223372036854775808.4", INT64_MIN, INT64_MIN},
      {"000000000000000000000000000000042", 42, 42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BcdToInt64(Bcd(c.text)), c.rounded);
    EXPECT_EQ(BcdToInt64(Bcd(c.text), true), c.truncated);
  }
  EXPECT_EQ(BcdToInt64(RawBcd("0000000000000000000000000000001234", 2)), 12);
  EXPECT_EQ(BcdToInt64(Bcd("9223372036854775807.5"), true), INT64_MAX);
  EXPECT_THROW(BcdToInt64(Bcd("9223372036854775807.5")), EBcdOverflowException);
  EXPECT_THROW(BcdToInt64(Bcd("9223372036854775808")), EBcdOverflowException);
  EXPECT_THROW(BcdToInt64(Bcd("-9223372036854775808.5")), EBcdOverflowException);
  EXPECT_THROW(BcdToInt64(Bcd("-9223372036854775809"), true), EBcdOverflowException);
  EXPECT_THROW(BcdToInt64(Bcd("1E40"), true), EBcdOverflowException);
}

TEST(FmtBcdInteger, IntegerToBcdHoldsEveryDigit) {
  const struct {
    Int64 value;
    const char* text;
    int precision;
  } cases[] = {{0, "0", 1},
               {7, "7", 1},
               {-1, "-1", 1},
               {1000, "1000", 4},
               {INT64_MAX, "9223372036854775807", 19},
               {INT64_MIN, "-9223372036854775808", 19}};
  for (const auto& c : cases) {
    const TBcd b = IntegerToBcd(c.value);
    EXPECT_EQ(BcdToStr(b), c.text);
    EXPECT_EQ(b.Precision, c.precision);
    EXPECT_EQ(b.SignSpecialPlaces & 0x3F, 0);
    EXPECT_EQ(BcdToInt64(b), c.value);
  }
}

TEST(FmtCurrency, TextHasNoTrailingZeros) {
  const struct {
    Int64 scaled;
    const char* text;
  } cases[] = {{12345, "1.2345"},
               {-5, "-0.0005"},
               {15000, "1.5"},
               {-10000, "-1"},
               {0, "0"},
               {12500, "1.25"},
               {-1, "-0.0001"},
               {1230, "0.123"},
               {INT64_MAX, "922337203685477.5807"},
               {INT64_MIN, "-922337203685477.5808"}};
  for (const auto& c : cases) {
    EXPECT_EQ(CurrToStr(Currency{c.scaled}), c.text);
    Currency back{};
    ASSERT_TRUE(TryStrToCurr(c.text, back)) << c.text;
    EXPECT_EQ(back.Value, c.scaled) << c.text;
  }
}

TEST(FmtCurrency, ParsingRoundsHalfAwayFromZeroAtTheFifthDecimal) {
  const struct {
    const char* text;
    Int64 scaled;
  } cases[] = {
      {"0.00005", 1},
      {"-0.00005", -1},
      {"0.000049999", 0},
      {"1.23445", 12345},
      {"1.23456", 12346},
      {"-1.23454999", -12345},
      {"  +3 ", 30000},
      {"1E3", 10000000},
      {"1.5e-4", 2},
      {"0E999999999", 0},
      {"1E-999999999", 0},
      {"0.0000000000000000000000000000000000000000000000000000000000000000000000000009", 0},
      {"3333.33333333333333333333333333333333333333333333333333333333333333333333333", 33333333},
      {"922337203685477.58074999", INT64_MAX},
      {"-922337203685477.5808", INT64_MIN},
  };
  for (const auto& c : cases) {
    Currency v{};
    ASSERT_TRUE(TryStrToCurr(c.text, v)) << c.text;
    EXPECT_EQ(v.Value, c.scaled) << c.text;
  }
  for (const char* text : {"", "abc", "1.2.3", "922337203685477.5808", "922337203685477.58075",
                           "-922337203685477.58085", "1E15", "-1E20", "1E999999999", "NAN"}) {
    Currency v{7};
    EXPECT_FALSE(TryStrToCurr(text, v)) << text;
    EXPECT_EQ(v.Value, 7);
    EXPECT_THROW(StrToCurr(text), EConvertError);
  }
}

TEST(FmtCurrency, CurrToBCDBuildsTheGivenPrecisionAndPlaces) {
  TBcd b;
  ASSERT_TRUE(CurrToBCD(Currency{15000}, b));
  EXPECT_EQ(b.Precision, 32);
  EXPECT_EQ(b.SignSpecialPlaces, 4);
  EXPECT_EQ(BcdToStr(b), "1.5000");
  EXPECT_EQ(b.Fraction[13], 0x01);  // digits 26, 27: "01" of ...000015000
  EXPECT_EQ(b.Fraction[14], 0x50);
  EXPECT_EQ(b.Fraction[15], 0x00);

  const struct {
    Int64 scaled;
    int precision, decimals;
    std::string text;  // empty: refused
  } cases[] = {
      {-12345, 32, 4, "-1.2345"},
      {15000, 32, 2, "1.50"},
      {15000, 32, 0, ""},
      {20000, 1, 0, "2"},
      {12345, 32, 2, ""},
      {15000, 10, 6, "1.500000"},
      {123456789, 9, 4, "12345.6789"},
      {123456789, 8, 4, ""},
      {5, 4, 4, "0.0005"},
      {5, 3, 3, ""},
      {0, 2, 2, "0.00"},
      {INT64_MIN, 19, 4, "-922337203685477.5808"},
      {INT64_MAX, 64, 40, "922337203685477.5807" + Repeat('0', 36)},
      {1, 0, 0, ""},
      {1, 65, 4, ""},
      {1, 64, 64, ""},
      {1, 4, 5, ""},
      {1, 32, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scaled);
    TBcd r = Bcd("7");
    const bool ok = CurrToBCD(Currency{c.scaled}, r, c.precision, c.decimals);
    if (c.text.empty()) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(BcdToStr(r), "7");
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(r.Precision, c.precision);
    EXPECT_EQ(r.SignSpecialPlaces & 0x3F, c.decimals);
    EXPECT_EQ(BcdToStr(r), c.text);
    Currency back{};
    ASSERT_TRUE(BCDToCurr(r, back));
    EXPECT_EQ(back.Value, c.scaled);
  }
}

TEST(FmtCurrency, BCDToCurrRoundsAndRefusesOutOfRange) {
  const struct {
    const char* text;
    Int64 scaled;
  } cases[] = {{"1.5", 15000},
               {"1.23456", 12346},
               {"-1.23455", -12346},
               {"0.00004", 0},
               {"922337203685477.5807", INT64_MAX},
               {"922337203685477.58074", INT64_MAX},
               {"-922337203685477.5808", INT64_MIN}};
  for (const auto& c : cases) {
    Currency v{};
    ASSERT_TRUE(BCDToCurr(Bcd(c.text), v)) << c.text;
    EXPECT_EQ(v.Value, c.scaled) << c.text;
  }
  for (const char* text : {"922337203685477.58075", "-922337203685477.5809", "1E20"}) {
    Currency v{7};
    EXPECT_FALSE(BCDToCurr(Bcd(text), v)) << text;
    EXPECT_EQ(v.Value, 7);
  }
}

TEST(FmtCurrency, DoubleConversionsRoundToNearest) {
  EXPECT_EQ(CurrToDouble(Currency{12345}), 1.2345);
  EXPECT_EQ(CurrToDouble(Currency{-5}), -0.0005);
  EXPECT_EQ(CurrToDouble(Currency{INT64_MAX}), 0x1.a36e2eb1c432dp+49);
  EXPECT_EQ(CurrToDouble(Currency{INT64_MIN}), -0x1.a36e2eb1c432dp+49);

  // Expected: the exact product with 10000 rounded half to even (Python decimal).
  const struct {
    double value;
    Int64 scaled;
  } cases[] = {
      {0x1.3c083126e978dp+0, 12345},  // 1.2345
      {0x1.a36e2eb1c432dp-15, 1},     // 5e-05, slightly above the half
      {0x1.0000000000000p-5, 312},    // 0.03125: exactly 312.5
      {0x1.8000000000000p-4, 938},    // 0.09375: exactly 937.5
      {-0x1.0000000000000p-5, -312},
      {-0x1.8000000000000p-4, -938},
      {0x1.3c0c1fc8f3238p+0, 12346},                 // 1.23456
      {0x1.a36e2eb1c432cp+49, 9223372036854775000},  // 922337203685477.5
      {-0x1.a36e2eb1c432cp+49, -9223372036854775000},
      {0x1.999999999999ap-4, 1000},     // 0.1
      {0x1.f75104d551d6ap-16, 0},       // 3.0000000000000004e-05
      {0x1.edd3be22e5de1p+6, 1234568},  // 123.45678
  };
  for (const auto& c : cases) {
    Currency v{};
    ASSERT_TRUE(TryDoubleToCurr(c.value, v)) << c.value;
    EXPECT_EQ(v.Value, c.scaled) << c.value;
  }
  // The nearest doubles to the range's ends lie outside it.
  for (double v : {0x1.a36e2eb1c432dp+49, -0x1.a36e2eb1c432dp+49, 1e300,
                   std::numeric_limits<double>::quiet_NaN(), -HUGE_VAL}) {
    Currency c{7};
    EXPECT_FALSE(TryDoubleToCurr(v, c)) << v;
    EXPECT_EQ(c.Value, 7);
    EXPECT_THROW(DoubleToCurr(v), EOverflow);
  }
  EXPECT_EQ(DoubleToCurr(-2.5).Value, -25000);
}

}  // namespace

// ---- BCD Variants ------------------------------------------------------------------------------

namespace {

Variant BcdVar(std::string_view text) {
  return VarFMTBcdCreate(StrToBcd(text));
}

std::string BcdText(const Variant& v) {
  return BcdToStr(VarToBcd(v));
}

TEST(FmtBcdVariant, HoldsItsOwnCopyOfTheRecord) {
  EXPECT_GE(VarFMTBcd(), varFirstCustom);
  EXPECT_LE(VarFMTBcd(), varLastCustom);
  EXPECT_EQ(VarFMTBcd(), VarFMTBcd());
  EXPECT_NE(FindCustomVariantType(VarFMTBcd()), nullptr);

  // Leading zeros, trailing zeros and the flag bit are kept as they are.
  TBcd raw = RawBcd("0012340", 3, true);
  raw.SignSpecialPlaces |= 0x40;
  Variant a = VarFMTBcdCreate(raw);
  EXPECT_EQ(VarType(a), VarFMTBcd());
  EXPECT_TRUE(VarIsFMTBcd(a));
  EXPECT_TRUE(VarIsCustom(a));
  EXPECT_FALSE(VarIsClear(a));
  const TBcd back = VarToBcd(a);
  EXPECT_EQ(std::memcmp(&raw, &back, sizeof raw), 0);

  Variant b = a;
  EXPECT_NE(b.CustomData(), a.CustomData());
  b = b + BcdVar("1");
  EXPECT_EQ(BcdText(a), "-12.340");  // the copy changed, the original did not
  EXPECT_EQ(BcdText(b), "-11.340");

  for (const Variant& v : {Variant(), Variant::Null(), Variant(1.5), Variant("1.5")})
    EXPECT_FALSE(VarIsFMTBcd(v));
  TBcd bad = RawBcd("12", 0);
  bad.Fraction[0] = 0x1A;  // a nibble above 9
  EXPECT_THROW(VarFMTBcdCreate(bad), EBcdException);
}

TEST(FmtBcdVariant, ConvertsNumbersAndTextsIntoBcd) {
  const struct {
    Variant value;
    const char* text;
  } cases[] = {
      {Variant(Int16(-32768)), "-32768"},
      {Variant(Int8(-5)), "-5"},
      {Variant(Byte(255)), "255"},
      {Variant(Word(65535)), "65535"},
      {Variant(Int32(0)), "0"},
      {Variant(UInt32(4294967295u)), "4294967295"},
      {Variant(std::numeric_limits<Int64>::min()), "-9223372036854775808"},
      {Variant(std::numeric_limits<UInt64>::max()), "18446744073709551615"},
      {Variant(0.1), "0.1"},  // 15 significant digits, not the binary expansion
      {Variant(1e20), "100000000000000000000"},
      {Variant(-2.5e-10), "-0.00000000025"},
      {Variant(0.5f), "0.5"},
      {Variant(Currency{15000}), "1.5"},
      {Variant(Currency{-1}), "-0.0001"},
      {Variant(Currency{std::numeric_limits<Int64>::min()}), "-922337203685477.5808"},
      {Variant(Currency{0}), "0"},
      {Variant(" 12.50 "), "12.50"},
      {Variant(u"-1e3"), "-1000"},
      {Variant("123456789012345678901234567890.123456789"),
       "123456789012345678901234567890.123456789"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BcdText(c.value), c.text) << c.text;
    // VarAsType makes the same value as a BCD Variant.
    const Variant v = VarAsType(c.value, VarFMTBcd());
    EXPECT_TRUE(VarIsFMTBcd(v)) << c.text;
    EXPECT_EQ(BcdText(v), c.text);
  }
}

TEST(FmtBcdVariant, RefusesOtherKinds) {
  for (const Variant& v : {Variant(), Variant::Null(), Variant(true), Variant::FromDateTime(1.5),
                           VarArrayCreate(0, 1, varByte)})
    EXPECT_THROW(VarToBcd(v), EVariantTypeCastError) << VarType(v);
  EXPECT_THROW(VarAsType(Variant::Null(), VarFMTBcd()), EVariantTypeCastError);
  EXPECT_THROW(VarAsType(Variant(false), VarFMTBcd()), EVariantTypeCastError);
  // Empty converts to zero, as it does into every other kind.
  EXPECT_EQ(BcdText(VarAsType(Variant(), VarFMTBcd())), "0");
  // Errors of the BCD routines pass through.
  EXPECT_THROW(VarToBcd(Variant("12x")), EBcdOverflowException);
  EXPECT_THROW(VarToBcd(Variant("")), EBcdOverflowException);
  EXPECT_THROW(VarToBcd(Variant(std::numeric_limits<double>::quiet_NaN())), EBcdOverflowException);
  EXPECT_THROW(VarToBcd(Variant(HUGE_VAL)), EBcdOverflowException);
}

TEST(FmtBcdVariant, ConvertsToTextsFloatsAndCurrency) {
  EXPECT_EQ(VarToStr(BcdVar("-12.340")), "-12.340");
  EXPECT_EQ(VarToWideStr(BcdVar("0.05")), u"0.05");
  EXPECT_EQ(VarType(VarAsType(BcdVar("1"), varOleStr)), varOleStr);
  EXPECT_EQ(VarToDouble(BcdVar("0.1")), 0.1);
  EXPECT_EQ(VarToDouble(BcdVar("-1e-60")), -1e-60);
  const Variant single = VarAsType(BcdVar("0.1"), varSingle);
  EXPECT_EQ(VarType(single), varSingle);
  EXPECT_EQ(VarToSingle(single), 0.1f);
  EXPECT_THROW(VarAsType(BcdVar("1e39"), varSingle), EVariantOverflowError);

  // Four decimals, the fifth rounded half away from zero.
  const struct {
    const char* text;
    Int64 scaled;
  } amounts[] = {
      {"1.23455", 12346},
      {"-1.23455", -12346},
      {"1.23454999", 12345},
      {"922337203685477.5807", std::numeric_limits<Int64>::max()},
      {"-922337203685477.5808", std::numeric_limits<Int64>::min()},
  };
  for (const auto& a : amounts) {
    const Variant c = VarAsType(BcdVar(a.text), varCurrency);
    EXPECT_EQ(VarType(c), varCurrency);
    EXPECT_EQ(VarToCurrency(c).Value, a.scaled) << a.text;
  }
  EXPECT_THROW(VarToCurrency(BcdVar("922337203685477.58075")), EVariantOverflowError);
  EXPECT_THROW(VarToCurrency(BcdVar("-1e15")), EVariantOverflowError);

  EXPECT_THROW(VarToBoolean(BcdVar("1")), EVariantTypeCastError);
  EXPECT_THROW(VarToDateTime(BcdVar("1")), EVariantTypeCastError);
}

TEST(FmtBcdVariant, IntegersRoundToNearestTiesToEven) {
  const struct {
    const char* text;
    Int64 expected;
  } cases[] = {
      {"2.5", 2},
      {"3.5", 4},
      {"-2.5", -2},
      {"-3.5", -4},
      {"2.51", 3},
      {"2.49", 2},
      {"2.5000000001", 3},
      {"0.5", 0},
      {"0.05", 0},
      {"-0.6", -1},
      {"0.9", 1},
      {"-0.4", 0},
      {"1e10", 10000000000},
      {"-9223372036854775808.5", std::numeric_limits<Int64>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(VarToInt64(BcdVar(c.text)), c.expected) << c.text;

  EXPECT_EQ(VarToInt32(BcdVar("-2147483648.4")), std::numeric_limits<Int32>::min());
  EXPECT_EQ(VarToUInt64(BcdVar("9223372036854775807.5")), 9223372036854775808u);
  EXPECT_EQ(VarToUInt64(BcdVar("18446744073709551614.5")), 18446744073709551614u);
  const Variant b = VarAsType(BcdVar("254.5"), varByte);
  EXPECT_EQ(VarType(b), varByte);
  EXPECT_EQ(VarToInt32(b), 254);

  const struct {
    const char* text;
    TVarType vt;
  } overflows[] = {
      {"9223372036854775807.5", varInt64},    // rounds up to 2^63
      {"-9223372036854775809", varInt64},     //
      {"18446744073709551615.5", varUInt64},  // rounds up to 2^64
      {"-0.6", varUInt64},                    //
      {"255.5", varByte},                     // rounds to 256
      {"32767.5", varSmallint},               //
      {"-2147483648.6", varInteger},          //
      {"1e40", varUInt64},                    //
  };
  for (const auto& o : overflows)
    EXPECT_THROW(VarAsType(BcdVar(o.text), o.vt), EVariantOverflowError) << o.text;
  EXPECT_EQ(VarToInt32(BcdVar("-0.5")), 0);
}

TEST(FmtBcdVariant, ComparesWithBcdNumbersAndTextsByValue) {
  const struct {
    Variant left, right;
    TVariantRelationship expected;
  } cases[] = {
      {BcdVar("1.50"), BcdVar("1.5"), vrEqual},
      {BcdVar("-0.00"), BcdVar("0"), vrEqual},
      {BcdVar("-1"), BcdVar("0.001"), vrLessThan},
      {BcdVar("12345678901234567890.000000000000000000001"),
       BcdVar("12345678901234567890.0000000000000000000009"), vrGreaterThan},
      {BcdVar("2"), Variant(2), vrEqual},
      {Variant(3), BcdVar("2.9"), vrGreaterThan},
      {BcdVar("0.1"), Variant(0.1), vrEqual},  // the double read at 15 digits
      {BcdVar("0.3"), Variant(0.1) + Variant(0.2), vrEqual},
      {BcdVar("9223372036854775808"), Variant(std::numeric_limits<Int64>::max()), vrGreaterThan},
      {BcdVar("1.25"), Variant(Currency{12500}), vrEqual},
      {BcdVar("10"), Variant("9"), vrGreaterThan},  // by value, not as texts
      {Variant(u"1e2"), BcdVar("100"), vrEqual},
      {Variant::Null(), BcdVar("-5"), vrLessThan},
      {BcdVar("-5"), Variant::Null(), vrGreaterThan},
      {Variant(), BcdVar("0"), vrEqual},
      {BcdVar("-0.5"), Variant(), vrLessThan},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(VarCompareValue(c.left, c.right), c.expected) << i;
    EXPECT_EQ(c.left == c.right, c.expected == vrEqual) << i;
    EXPECT_EQ(c.left < c.right, c.expected == vrLessThan) << i;
    EXPECT_EQ(c.left >= c.right, c.expected != vrLessThan) << i;
  }
  EXPECT_THROW(VarCompareValue(BcdVar("1"), Variant(true)), EVariantTypeCastError);
  EXPECT_THROW((void)(Variant::FromDateTime(1) == BcdVar("1")), EVariantTypeCastError);
  EXPECT_THROW((void)(BcdVar("1") < Variant("one")), EBcdOverflowException);
}

TEST(FmtBcdVariant, AddsAndSubtractsExactly) {
  const struct {
    Variant left, right;
    TVarOp op;
    const char* expected;
  } cases[] = {
      {BcdVar("0.1"), BcdVar("0.2"), opAdd, "0.3"},
      {BcdVar("1.50"), BcdVar("0.25"), opSubtract, "1.25"},
      {BcdVar("12345678901234567890.123456789"), Variant(1), opAdd,
       "12345678901234567891.123456789"},
      {Variant(1), BcdVar("0.001"), opSubtract, "0.999"},
      {Variant("2.5"), BcdVar("-2.5"), opAdd, "0.0"},
      {BcdVar("1"), Variant(Currency{1}), opSubtract, "0.9999"},
      {BcdVar("1"), Variant(0.1), opAdd, "1.1"},
      {Variant(), BcdVar("7"), opSubtract, "-7"},
  };
  for (const auto& c : cases) {
    const Variant r = VarBinaryOp(c.left, c.right, c.op);
    EXPECT_TRUE(VarIsFMTBcd(r)) << c.expected;
    EXPECT_EQ(BcdText(r), c.expected);
  }
  EXPECT_TRUE(VarIsNull(BcdVar("1") + Variant::Null()));
  EXPECT_TRUE(VarIsNull(Variant::Null() - BcdVar("1")));

  // No other arithmetic: refused before the other operand is converted.
  for (TVarOp op : {opMultiply, opDivide, opIntDivide, opModulus, opAnd, opOr, opXor}) {
    EXPECT_THROW(VarBinaryOp(BcdVar("2"), Variant(2), op), EVariantInvalidOpError) << int(op);
    EXPECT_THROW(VarBinaryOp(Variant("x"), BcdVar("2"), op), EVariantInvalidOpError) << int(op);
  }
  EXPECT_THROW(-BcdVar("1"), EVariantInvalidOpError);
  EXPECT_THROW(BcdVar("1") + Variant(true), EVariantTypeCastError);
  EXPECT_THROW(BcdVar(Repeat('9', 64)) + Variant(1), EBcdOverflowException);
}

}  // namespace
