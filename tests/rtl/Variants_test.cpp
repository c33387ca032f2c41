// Variants: kinds and layout, conversions, the mixed-type table of comparison and arithmetic,
// arrays, by-reference values, raw data and custom types.

#include "rtl/Variants.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "rtl/FmtBcd.h"

// Exercises the Variant class and its free functions, largely through tables of operands and
// expected results that a loop runs row by row. The cast, comparison and arithmetic tables go to
// VarAsType, VarCompareValue and VarBinaryOp, and Same judges a result by its kind as well as its
// value, so a right number of the wrong kind fails. PrintTo makes operands readable in failure
// messages and traces. The custom type tests mostly share one registered TPointType from Points
// and count live payloads in TPoint::Live, so each lifetime test compares against a count taken at
// its own start.
void PrintTo(const Variant& v, std::ostream* os) {
  *os << "Variant(0x" << std::hex << v.VarType() << std::dec << ": ";
  // Arrays and by-reference values have no text form and make VarToStr throw. Showing the message
  // in angle brackets keeps the printing of such an operand from ending the test that is only
  // trying to describe it.
  try {
    *os << VarToStr(v);
  } catch (const std::exception& e) {
    *os << "<" << e.what() << ">";
  }
  *os << ")";
}

namespace {

// NaN is unequal even to itself, so results holding it need the isnan branch in Same. Comparing
// variants gives vrNotEqual for it.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Same kind and equal value (strings by their units, NaN equal to NaN).
testing::AssertionResult Same(const Variant& actual, const Variant& expected) {
  // The kind is tested first because VarCompareValue ignores it: Integer 5 and Int64 5 compare
  // equal, yet the tables must tell a widened result from an unwidened one.
  if (actual.VarType() != expected.VarType())
    return testing::AssertionFailure()
           << "kind 0x" << std::hex << actual.VarType() << ", expected 0x" << expected.VarType();
  // VarIsFloat also holds for currency, so currency, single, double and date all meet here as
  // doubles. The comparison is exact, with no tolerance, and therefore expected values must be the
  // precise result of the operation.
  if (VarIsFloat(actual) || actual.VarType() == varDate) {
    double a = VarToDouble(actual), e = VarToDouble(expected);
    if ((std::isnan(a) && std::isnan(e)) || a == e) return testing::AssertionSuccess();
    return testing::AssertionFailure() << a << ", expected " << e;
  }
  // StrView throws for a value that is not a varString, so the kind test must stand on the left of
  // the &&. The same holds for WStrView below. Comparing views includes embedded zeros and the
  // length.
  if (actual.VarType() == varString && actual.StrView() == expected.StrView())
    return testing::AssertionSuccess();
  if (actual.VarType() == varOleStr && actual.WStrView() == expected.WStrView())
    return testing::AssertionSuccess();
  // Texts are shut out here so that unequal ones drop through to the failure below. What remains
  // is ordinal, Null or Empty. Arrays and by-reference values cannot be passed to Same, because
  // comparing them throws EVariantInvalidOpError.
  if (actual.VarType() != varString && actual.VarType() != varOleStr &&
      VarCompareValue(actual, expected) == vrEqual)
    return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << testing::PrintToString(actual) << ", expected " << testing::PrintToString(expected);
}

// The argument counts days, with the time as the fraction: 45292 is 2024-01-01 and 45292.5 is noon
// of that day, as the text conversions below show.
Variant Date(double d) {
  return Variant::FromDateTime(d);
}
// The argument is the amount times 10000, so Curr(15000) is 1.5 and Curr(1) is 0.0001. Working
// with the scaled integer keeps expected values free of floating-point rounding.
Variant Curr(Int64 scaled) {
  return Variant::FromCurrency(scaled);
}
Variant Str(const char* s) {
  return Variant(s);
}
Variant WStr(const char16_t* s) {
  return Variant(s);
}
// Null and Empty are different values with different rules. Null turns arithmetic results into
// Null and refuses conversion to a number, while Empty acts as the zero, False or empty text of
// the other side.
const Variant Null = Variant::Null();
const Variant Empty;

// ---- Kinds and layout -----------------------------------------------------------------------

TEST(VariantKinds, EachConstructorGivesItsTypeCode) {
  // The C++ type of the argument picks the kind, hence the explicit casts. Both Int64(7) and 7LL
  // appear because long long is a type of its own where Int64 is an alias of long. A long double
  // is stored as varDouble. Flags are or-ed onto the base code: an array of bytes is varArray |
  // varByte, and 0x400D is varByRef | varUnknown.
  struct Case {
    Variant v;
    TVarType vt;
  } cases[] = {
      {Variant(), varEmpty},
      {Variant::Null(), varNull},
      {Variant(true), varBoolean},
      {Variant(Int8(-1)), varShortInt},
      {Variant(Byte(200)), varByte},
      {Variant(Int16(-2)), varSmallint},
      {Variant(Word(60000)), varWord},
      {Variant(7), varInteger},
      {Variant(7u), varLongWord},
      {Variant(Int64(7)), varInt64},
      {Variant(7LL), varInt64},
      {Variant(7ULL), varUInt64},
      {Variant(UInt64(7)), varUInt64},
      {Variant(1.5f), varSingle},
      {Variant(1.5), varDouble},
      {Variant(1.5L), varDouble},
      {Variant("abc"), varString},
      {Variant(AnsiString("abc")), varString},
      {Variant(std::string_view("abc")), varString},
      {Variant(u"abc"), varOleStr},
      {Variant(WideString(u"abc")), varOleStr},
      {Variant(Currency{15000}), varCurrency},
      {Variant::FromCurrency(15000), varCurrency},
      {Variant::FromDateTime(1.5), varDate},
      {VarArrayCreate(0, 1, varByte), varArray | varByte},
      {VarArrayOf({1, "a"}), varArray | varVariant},
      {Variant::ByRef(varUnknown, nullptr), 0x400D},
  };
  for (const Case& c : cases) EXPECT_EQ(c.v.VarType(), c.vt) << testing::PrintToString(c.v);
}

TEST(VariantKinds, SmallAndCheapToCopyAndMove) {
  // Checked at compile time, so a new member that enlarges Variant past 16 bytes stops the build
  // instead of failing at run time.
  static_assert(sizeof(Variant) <= 16);
  Variant s(std::string(1000, 'x'));
  Variant copy = s;  // shares the text
  // Equal data pointers prove that the copy took a share of the text and did not duplicate its
  // 1000 characters.
  EXPECT_EQ(copy.StrView().data(), s.StrView().data());
  Variant moved = std::move(s);
  // A moved-from Variant is guaranteed to be Empty, not merely valid, and the move leaves the text
  // at the same address.
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(moved.StrView().data(), copy.StrView().data());
  moved = Variant(3);  // releases its share; copy still holds the text
  EXPECT_EQ(copy.StrView(), std::string(1000, 'x'));
  Variant& alias = copy;
  // Both sides are one object here. An assignment that released its old share before taking the
  // new one could free the text it is about to keep.
  copy = alias;  // self-assignment keeps the value
  EXPECT_EQ(copy.StrView().size(), 1000u);
}

TEST(VariantKinds, TextsKeepTheirBytesAndLength) {
  // The explicit length 3 is needed: built from the bare literal, the text would end at the zero
  // byte and hold just "a".
  Variant s(std::string_view("a\0b", 3));
  EXPECT_EQ(s.StrView(), std::string_view("a\0b", 3));
  // U+1F600 lies beyond 16 bits and takes a surrogate pair, so this text has three code units for
  // two characters.
  EXPECT_EQ(Variant(u"\u00e9\U0001F600").WStrView(), std::u16string_view(u"\u00e9\U0001F600"));
  // A null character pointer is accepted and gives an empty varString, not Null or Empty.
  EXPECT_EQ(Variant(static_cast<const char*>(nullptr)).StrView(), "");
  // The views give direct access and do not convert. A number has no StrView, and a varString has
  // no WStrView although VarToWideStr could convert it.
  EXPECT_THROW(Variant(5).StrView(), EVariantTypeCastError);
  EXPECT_THROW(Variant("x").WStrView(), EVariantTypeCastError);
}

TEST(VariantKinds, TypeTestsFollowTheClassLibrarySets) {
  EXPECT_TRUE(VarIsNumeric(Variant(true)));  // varBoolean is ordinal
  EXPECT_TRUE(VarIsOrdinal(Variant(7ULL)));
  // Currency counts as a float kind although it is stored as a scaled integer, while a date below
  // counts as neither numeric nor text.
  EXPECT_TRUE(VarIsFloat(Curr(1)));
  EXPECT_FALSE(VarIsNumeric(Date(1)));
  EXPECT_FALSE(VarIsNumeric(Str("1")));
  EXPECT_TRUE(VarIsStr(Str("")));
  EXPECT_TRUE(VarIsStr(WStr(u"")));
  // A high bound one below the low bound makes an array without elements, which is still an array
  // and has its own kind.
  EXPECT_TRUE(VarIsArray(VarArrayCreate(0, -1, varByte)));
  EXPECT_TRUE(VarIsClear(Empty));
  EXPECT_FALSE(VarIsClear(Null));
  EXPECT_TRUE(VarIsType(Variant(1.0), {varSingle, varDouble}));
  EXPECT_FALSE(VarIsType(Variant(1), {varSingle, varDouble}));
  EXPECT_TRUE(VarIsByRef(Variant::ByRef(varUnknown, nullptr)));
  Variant v(5);
  VarClear(v);
  EXPECT_TRUE(VarIsEmpty(v));
}

// ---- Conversions --------------------------------------------------------------------------------

struct CastCase {
  Variant from;
  TVarType to;
  // An empty pair of braces in an error row builds an Empty variant here that is not looked at.
  // With error 0, Empty is a real expectation, as in the cast of 5 to varEmpty.
  Variant expected;  // Empty: see error
  int error;         // 0 none, 1 type cast, 2 overflow
};

// Runs each row through VarAsType and expects either the value or the one exception class the row
// names. Telling a cast error from an overflow matters: text that is no number gives the first, a
// number outside the target's range gives the second.
void CheckCasts(const std::vector<CastCase>& cases) {
  for (const CastCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.from) + " to 0x" + std::to_string(c.to));
    if (c.error == 1) {
      EXPECT_THROW(VarAsType(c.from, c.to), EVariantTypeCastError);
    } else if (c.error == 2) {
      EXPECT_THROW(VarAsType(c.from, c.to), EVariantOverflowError);
    } else {
      EXPECT_TRUE(Same(VarAsType(c.from, c.to), c.expected));
    }
  }
}

// Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. For currency the tie
// is judged after scaling: 1.03125 times 10000 is 10312.5 and gives 10312, and this fraction is
// exact in binary, so it is a true tie. Truncation, or rounding halves away from zero, would fail
// several rows.
TEST(VariantConvert, NumbersRoundTiesToEvenAndCheckTheRange) {
  // The range is checked against the target. Currency holds an Int64 scaled by 10000, so
  // 922337203685477 fits as 9223372036854770000 while the next integer overflows. 1e39 exceeds the
  // largest single and is refused, but infinity passes into a single unchanged. NaN and infinity
  // have no integer value and count as overflow. True becomes -1, and any nonzero number becomes
  // True.
  CheckCasts({
      {Variant(70000), varSmallint, {}, 2},
      {Variant(-32768), varSmallint, Variant(Int16(-32768)), 0},
      {Variant(2.5), varInteger, Variant(2), 0},
      {Variant(3.5), varInteger, Variant(4), 0},
      {Variant(-2.5), varInteger, Variant(-2), 0},
      {Variant(-2.6), varInteger, Variant(-3), 0},
      {Curr(25000), varInteger, Variant(2), 0},    // 2.5
      {Curr(35000), varInteger, Variant(4), 0},    // 3.5
      {Curr(-15001), varInteger, Variant(-2), 0},  // -1.5001
      {Date(1.75), varInteger, Variant(2), 0},
      {Variant(true), varInteger, Variant(-1), 0},
      {Variant(false), varByte, Variant(Byte(0)), 0},
      {Variant(256), varByte, {}, 2},
      {Variant(-1), varByte, {}, 2},
      {Variant(-1), varUInt64, {}, 2},
      {Variant(-1), varLongWord, {}, 2},
      {Variant(4294967295u), varLongWord, Variant(4294967295u), 0},
      {Variant(UInt64(std::numeric_limits<UInt64>::max())), varInt64, {}, 2},
      {Variant(std::numeric_limits<Int64>::min()), varInt64,
       Variant(std::numeric_limits<Int64>::min()), 0},
      {Variant(1e19), varUInt64, Variant(UInt64(10000000000000000000ull)), 0},
      {Variant(NaN), varInteger, {}, 2},
      {Variant(Inf), varInt64, {}, 2},
      {Variant(1e300), varCurrency, {}, 2},
      {Variant(1e39), varSingle, {}, 2},
      {Variant(Inf), varSingle, Variant(std::numeric_limits<float>::infinity()), 0},
      {Variant(1.23456), varCurrency, Curr(12346), 0},
      {Variant(1.03125), varCurrency, Curr(10312), 0},  // 10312.5: tie to even
      {Variant(1.09375), varCurrency, Curr(10938), 0},  // 10937.5
      {Variant(922337203685477LL), varCurrency, Curr(9223372036854770000LL), 0},
      {Variant(922337203685478LL), varCurrency, {}, 2},
      {Variant(7), varCurrency, Curr(70000), 0},
      {Curr(15000), varDouble, Variant(1.5), 0},
      {Variant(7), varDate, Date(7), 0},
      {Date(1.5), varDouble, Variant(1.5), 0},
      {Variant(2), varBoolean, Variant(true), 0},
      {Variant(0.0), varBoolean, Variant(false), 0},
      {Curr(1), varBoolean, Variant(true), 0},
  });
}

TEST(VariantConvert, NullEmptyAndKindsWithoutValue) {
  // Null converts to varNull alone among these targets, whereas Empty gives the target's zero.
  // Known codes that cannot be a target, such as varDispatch, raise a type cast error, unlike the
  // unknown codes checked after the table.
  CheckCasts({
      {Null, varInteger, {}, 1},
      {Null, varString, {}, 1},
      {Null, varBoolean, {}, 1},
      {Null, varNull, Null, 0},
      {Variant(5), varNull, Null, 0},
      {Variant(5), varEmpty, Empty, 0},
      {Empty, varInteger, Variant(0), 0},
      {Empty, varDouble, Variant(0.0), 0},
      {Empty, varBoolean, Variant(false), 0},
      {Empty, varDate, Date(0), 0},
      {VarArrayCreate(0, 1, varByte), varInteger, {}, 1},
      {VarArrayCreate(0, 1, varByte), varString, {}, 1},
      {Variant::ByRef(varUnknown, nullptr), varInteger, {}, 1},
      {Variant(5), varUString, {}, 1},
      {Variant(5), varDispatch, {}, 1},
      {Variant(5), varArray | varByte, {}, 1},
  });
  // A code that names no kind raises EVariantBadVarTypeError, so callers can tell an unknown
  // target from an impossible conversion.
  EXPECT_THROW(VarAsType(Variant(5), 0x0050), EVariantBadVarTypeError);
  EXPECT_THROW(VarAsType(Variant(5), 0x0FFE), EVariantBadVarTypeError);  // not registered
  // VarToStr and VarToWideStr are more lenient than VarAsType, which throws for Null to varString
  // in the table above.
  EXPECT_EQ(VarToStr(Null), "");
  EXPECT_EQ(VarToWideStr(Null), u"");
  try {
    VarToInt32(Null);
    // Reached only when nothing was thrown. The try block is used in place of EXPECT_THROW because
    // the message text has to be checked as well.
    ADD_FAILURE();
  } catch (const EVariantTypeCastError& e) {
    EXPECT_STREQ(e.what(), "Invalid variant type conversion");
  }
  try {
    VarAsType(Variant(70000), varSmallint);
    ADD_FAILURE();
  } catch (const EVariantOverflowError& e) {
    EXPECT_STREQ(e.what(), "Arithmetic overflow");
  }
}

TEST(VariantConvert, IntegerFunctionsCheckTheResultRange) {
  // Keeping the low bits would turn 5000000000 into 705032704 without a word.
  EXPECT_THROW(VarToInt32(Variant(5000000000LL)), EVariantOverflowError);
  // The limit also applies to a double source, and the next lines show that both ends of the Int32
  // range are still accepted, including when the number is parsed from text.
  EXPECT_THROW(VarToInt32(Variant(5e9)), EVariantOverflowError);
  EXPECT_EQ(VarToInt32(Variant(-2147483648LL)), std::numeric_limits<Int32>::min());
  EXPECT_EQ(VarToInt32(Variant("2147483647")), std::numeric_limits<Int32>::max());
  EXPECT_THROW(VarToInt64(Variant(UInt64(std::numeric_limits<UInt64>::max()))),
               EVariantOverflowError);
  EXPECT_THROW(VarToUInt64(Variant(-1)), EVariantOverflowError);
  EXPECT_EQ(VarToUInt64(Variant(UInt64(std::numeric_limits<UInt64>::max()))),
            std::numeric_limits<UInt64>::max());
  // -2.5 rounds to -2, the even neighbour, the same as in VarAsType.
  EXPECT_EQ(VarToInt64(Curr(-25000)), -2);
  EXPECT_THROW(VarToInt64(Variant(1e20)), EVariantOverflowError);
  // Both sides pass through Extended, so the expectation holds whether or not that type can
  // represent the largest Int64 exactly.
  EXPECT_EQ(VarToExtended(Variant(std::numeric_limits<Int64>::max())),
            static_cast<Extended>(std::numeric_limits<Int64>::max()));
  EXPECT_EQ(VarToSingle(Variant(0.5)), 0.5f);
  EXPECT_EQ(VarToCurrency(Variant(1.5)).Value, 15000);
  // Returns the raw scaled integer, -3 times 10000, where VarToCurrency wraps the same number in a
  // Currency.
  EXPECT_EQ(VarToCurrencyScaled(Variant(-3)), -30000);
}

// Doubles are written with 15 significant digits and singles with fewer, so 0.1f gives 0.1 and not
// the digits of its binary neighbour. Currency drops trailing zeros: 1230000 gives 123. The lowest
// currency value is included because its scaled integer cannot be negated within Int64. A date at
// midnight is written without a time.
TEST(VariantConvert, TextsToAndFromValues) {
  // Text is parsed as a number first and then rounded or range-checked, so "1.5" becomes 2 and
  // "70000" overflows a smallint, but "x" and the empty text are cast errors. Boolean text ignores
  // case and also accepts numbers, so "-3" is True while "yes" is refused. Date text may be a
  // date, a date with a time, or a plain day count.
  CheckCasts({
      {Variant(-12), varString, Str("-12"), 0},
      {Variant(18446744073709551615ull), varString, Str("18446744073709551615"), 0},
      {Variant(1.5), varString, Str("1.5"), 0},
      {Variant(1.0 / 3), varString, Str("0.333333333333333"), 0},
      {Variant(0.1f), varString, Str("0.1"), 0},
      {Curr(15000), varString, Str("1.5"), 0},
      {Curr(-1), varString, Str("-0.0001"), 0},
      {Curr(std::numeric_limits<Int64>::min()), varString, Str("-922337203685477.5808"), 0},
      {Curr(1230000), varString, Str("123"), 0},
      {Variant(true), varString, Str("True"), 0},
      {Variant(false), varOleStr, WStr(u"False"), 0},
      {Empty, varString, Str(""), 0},
      {Date(45292.5), varString, Str("2024-01-01 12:00:00"), 0},
      {Date(45292), varString, Str("2024-01-01"), 0},
      {Str("\xc3\xa9"), varOleStr, WStr(u"\u00e9"), 0},
      {WStr(u"\u00e9\U0001F600"), varString, Str("\xc3\xa9\xf0\x9f\x98\x80"), 0},
      {Str("12"), varInteger, Variant(12), 0},
      {Str("1.5"), varInteger, Variant(2), 0},
      {Str("70000"), varSmallint, {}, 2},
      {Str("x"), varInteger, {}, 1},
      {Str(""), varInteger, {}, 1},
      {Str("18446744073709551615"), varUInt64, Variant(18446744073709551615ull), 0},
      {Str("2.25"), varDouble, Variant(2.25), 0},
      {WStr(u"2.25"), varSingle, Variant(2.25f), 0},
      {Str("12.34"), varCurrency, Curr(123400), 0},
      {Str("True"), varBoolean, Variant(true), 0},
      {Str("fALSE"), varBoolean, Variant(false), 0},
      {Str("0"), varBoolean, Variant(false), 0},
      {Str("-3"), varBoolean, Variant(true), 0},
      {Str("yes"), varBoolean, {}, 1},
      {Str("2024-01-01"), varDate, Date(45292), 0},
      {Str("2024-01-01 12:00"), varDate, Date(45292.5), 0},
      {Str("45292.25"), varDate, Date(45292.25), 0},
      {Str("soon"), varDate, {}, 1},
  });
  EXPECT_EQ(VarToStr(Variant(7)), "7");
  EXPECT_EQ(VarToWideStr(Variant(7)), u"7");
  EXPECT_EQ(VarToStr(Variant(u"\u00e9")), "\xc3\xa9");
}

// ---- The mixed-type table: comparison ----------------------------------------------------------

struct CompareCase {
  Variant a, b;
  // The relation of a to b. vrNotEqual stands for unordered and is expected only where NaN takes
  // part; unequal but ordered values expect less or greater.
  TVariantRelationship expected;
};

// Several rows catch lossy shortcuts. 9007199254740993 is 2^53 + 1 and would become 2^53 as a
// double, making it equal to its neighbour. The largest UInt64 and -1 share a bit pattern, as do
// Byte 255 and Int8 -1, so comparing raw bits would call them equal. True counts as -1 against
// numbers, which puts it below 1, but above False against another Boolean.
TEST(VariantTable, ComparisonByCategoryPair) {
  // Text order depends on the kinds. As UTF-16 units, U+FFFD is above U+1F600, whose first unit is
  // 0xD83D. With one varString operand both sides are compared as UTF-8, where the bytes EF and F0
  // reverse that order. Text against a Boolean or number is read as that kind first: "-1" is True
  // and so above False, while "maybe" cannot be read and is compared as text with "True".
  const CompareCase cases[] = {
      // crNull
      {Null, Null, vrEqual},
      {Null, Variant(5), vrLessThan},
      {Str(""), Null, vrGreaterThan},
      {Null, Empty, vrLessThan},
      {VarArrayCreate(0, 0, varByte), Null, vrGreaterThan},
      // crEmpty: the zero of the other side
      {Empty, Empty, vrEqual},
      {Empty, Variant(0), vrEqual},
      {Empty, Variant(-1), vrGreaterThan},
      {Empty, Str(""), vrEqual},
      {Str("a"), Empty, vrGreaterThan},
      {Empty, Variant(false), vrEqual},
      {Date(1), Empty, vrGreaterThan},
      // crBool: False < True
      {Variant(false), Variant(true), vrLessThan},
      {Variant(true), Variant(true), vrEqual},
      // crNum: Boolean is -1 / 0; exact for integers and currency
      {Variant(true), Variant(-1), vrEqual},
      {Variant(true), Variant(1), vrLessThan},
      {Variant(3), Variant(3.0), vrEqual},
      {Variant(Byte(255)), Variant(Int8(-1)), vrGreaterThan},
      {Variant(std::numeric_limits<UInt64>::max()), Variant(-1), vrGreaterThan},
      {Variant(9007199254740993LL), Variant(9007199254740992.0), vrGreaterThan},
      {Variant(9223372036854775807LL), Variant(9223372036854775806LL), vrGreaterThan},
      {Curr(15000), Variant(1.5), vrEqual},
      {Curr(10000), Variant(1), vrEqual},
      {Curr(10001), Variant(1), vrGreaterThan},
      {Date(45292), Variant(45292), vrEqual},
      {Date(45292.5), Variant(45292.25), vrGreaterThan},
      {Variant(NaN), Variant(1.0), vrNotEqual},
      {Variant(NaN), Variant(NaN), vrNotEqual},
      // crStrBool
      {Str("True"), Variant(true), vrEqual},
      {Variant(false), Str("-1"), vrLessThan},
      {Str("maybe"), Variant(true), vrGreaterThan},  // as texts: 'm' > 'T'
      // crStrNum: numbers when the text is one, else texts
      {Str("10"), Variant(9), vrGreaterThan},
      {Variant(9), Str("10"), vrLessThan},
      {Str("1.5"), Curr(15000), vrEqual},
      {WStr(u"2"), Variant(2.0), vrEqual},
      {Str("abc"), Variant(5), vrGreaterThan},  // "abc" > "5"
      {Variant(5), Str("abc"), vrLessThan},
      // crStrDate: a date text, else a number text, else texts
      {Str("2024-01-01"), Date(45292), vrEqual},
      {Date(45293), Str("2024-01-01"), vrGreaterThan},
      {Str("45292"), Date(45292), vrEqual},
      {Str("zzz"), Date(45292), vrGreaterThan},  // "zzz" > "2024-01-01"
      // crText: case-sensitive; mixed kinds as UTF-8 bytes
      {Str("abc"), Str("abd"), vrLessThan},
      {Str("abc"), Str("ABC"), vrGreaterThan},
      {Str("ab"), Str("abc"), vrLessThan},
      {Variant(std::string_view("a\0b", 3)), Str("a"), vrGreaterThan},
      {WStr(u"b"), WStr(u"a"), vrGreaterThan},
      {WStr(u"\uFFFD"), WStr(u"\U0001F600"), vrGreaterThan},   // code units
      {Str("\xef\xbf\xbd"), WStr(u"\U0001F600"), vrLessThan},  // code points
      {Str("abc"), WStr(u"abc"), vrEqual},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
    EXPECT_EQ(VarCompareValue(c.a, c.b), c.expected);
    // The six operators must agree with VarCompareValue. For an unordered pair != is the one that
    // holds: <= and >= are spelled out as two relations because negating > or < would wrongly make
    // them true for NaN.
    EXPECT_EQ(c.a == c.b, c.expected == vrEqual);
    EXPECT_EQ(c.a != c.b, c.expected != vrEqual);
    EXPECT_EQ(c.a < c.b, c.expected == vrLessThan);
    EXPECT_EQ(c.a <= c.b, c.expected == vrLessThan || c.expected == vrEqual);
    EXPECT_EQ(c.a > c.b, c.expected == vrGreaterThan);
    EXPECT_EQ(c.a >= c.b, c.expected == vrGreaterThan || c.expected == vrEqual);
  }
}

TEST(VariantTable, ComparisonErrors) {
  Variant bytes = VarArrayCreate(0, 1, varByte);
  EXPECT_THROW(VarCompareValue(bytes, bytes), EVariantInvalidOpError);
  EXPECT_THROW((void)(bytes == Variant(1)), EVariantInvalidOpError);
  // Empty has a zero for scalar kinds but none for an array, so this pair is an error and not a
  // comparison with an empty array.
  EXPECT_THROW(VarCompareValue(Empty, bytes), EVariantInvalidOpError);
  EXPECT_THROW(VarCompareValue(Variant::ByRef(varUnknown, nullptr), Variant(1)),
               EVariantInvalidOpError);
  // Null is below an array instead of clashing with it, so testing a value against Null does not
  // throw when the value is an array.
  EXPECT_FALSE(bytes == Null);  // the Null cell decides before the error cell
}

// Swapping the operands must select the same rule, so an entry changed in one half of a table has
// to be changed in the mirrored half too. The direction of the result is then left to the rule
// itself.
TEST(VariantTable, RulesAreSymmetricAndCoverEveryCategory) {
  for (int i = 0; i < VarCategoryCount; ++i)
    for (int j = 0; j < VarCategoryCount; ++j) {
      EXPECT_EQ(VarCompareRules[i][j], VarCompareRules[j][i]) << i << "," << j;
      EXPECT_EQ(VarArithRules[i][j], VarArithRules[j][i]) << i << "," << j;
    }
  // Kinds of different width or sign share a category, so the tables have no row per kind. Codes
  // without a category of their own, arrays among them, land in vcInvalid.
  EXPECT_EQ(VarCategory(varUInt64), vcInteger);
  EXPECT_EQ(VarCategory(varSingle), vcFloat);
  EXPECT_EQ(VarCategory(varOleStr), vcString);
  EXPECT_EQ(VarCategory(varUString), vcInvalid);
  EXPECT_EQ(VarCategory(varArray | varByte), vcInvalid);
  EXPECT_EQ(VarCategory(0x0FFE), vcInvalid);  // a custom code nobody registered
}

// ---- The mixed-type table: arithmetic ----------------------------------------------------------

struct ArithCase {
  Variant a;
  TVarOp op;
  Variant b;
  // Checked by kind too: Variant(5) and Variant(Int64(5)) are different expectations.
  Variant expected;
};

// Integer results take the narrowest of three steps. Small kinds yield Integer, so Byte 200 + Byte
// 100 is 300 and does not wrap. 2147483647 + 1 moves on to Int64, and the largest Int64 plus 1
// becomes the double 2^63. A LongWord operand gives Int64 at once. UInt64 stays unsigned while the
// result fits: 1 + 2 is UInt64 3, but 1 - 2 is Int64 -1.
TEST(VariantTable, ArithmeticByCategoryPair) {
  // At this limit a sum or product no longer fits Int64, and C++ leaves signed overflow undefined,
  // so the rows expect the result as a double. The lowest Int64 div -1 is the same case: its
  // quotient 2^63 is one too large.
  const Int64 i64max = std::numeric_limits<Int64>::max();
  // A currency product is scaled back once: 3 times 5000 is 15000, over 10000 is 1.5, rounded to
  // 2. Date minus date is a number of days, date plus number a date. "+" joins two texts, so "1" +
  // "2" is "12", yet "1" + 1 is 2. In 7.5 div 2 the operand is first rounded to 8, giving 4.
  // Quotients truncate toward zero and remainders take the dividend's sign: -7 mod 2 is -1.
  const ArithCase cases[] = {
      // arNull
      {Null, opAdd, Variant(1), Null},
      {Str("a"), opAdd, Null, Null},
      {Null, opDivide, Variant(0), Null},
      {Null, opAnd, Variant(false), Null},
      {VarArrayCreate(0, 0, varByte), opAdd, Null, Null},
      // arEmpty
      {Empty, opAdd, Empty, Variant(0)},
      {Empty, opAdd, Variant(2.5), Variant(2.5)},
      {Empty, opSubtract, Variant(Int64(2)), Variant(Int64(-2))},
      {Empty, opAdd, Str("x"), Str("x")},
      {WStr(u"x"), opAdd, Empty, WStr(u"x")},
      {Empty, opMultiply, Str("3"), Variant(0)},
      // arInt: varInteger unless an operand is wide; overflow widens
      {Variant(2), opAdd, Variant(3), Variant(5)},
      {Variant(Byte(200)), opAdd, Variant(Byte(100)), Variant(300)},
      {Variant(Int16(-1)), opMultiply, Variant(Int8(5)), Variant(-5)},
      {Variant(2147483647), opAdd, Variant(1), Variant(Int64(2147483648LL))},
      {Variant(-2147483647 - 1), opSubtract, Variant(1), Variant(Int64(-2147483649LL))},
      {Variant(Int64(2)), opAdd, Variant(3), Variant(Int64(5))},
      {Variant(2u), opAdd, Variant(3), Variant(Int64(5))},
      {Variant(i64max), opAdd, Variant(1), Variant(9223372036854775808.0)},
      {Variant(i64max), opMultiply, Variant(i64max), Variant(8.507059173023462e37)},
      {Variant(UInt64(1)), opAdd, Variant(2), Variant(UInt64(3))},
      {Variant(UInt64(1)), opSubtract, Variant(2), Variant(Int64(-1))},
      {Variant(std::numeric_limits<UInt64>::max()), opAdd, Variant(1),
       Variant(18446744073709551616.0)},
      {Variant(true), opAdd, Variant(true), Variant(-2)},
      {Variant(true), opMultiply, Variant(3), Variant(-3)},
      // arCurr
      {Curr(15000), opAdd, Curr(2500), Curr(17500)},
      {Curr(15000), opAdd, Variant(1), Curr(25000)},
      {Variant(2), opMultiply, Curr(12345), Curr(24690)},
      {Curr(15000), opMultiply, Curr(15000), Curr(22500)},
      {Curr(1), opMultiply, Curr(5000), Curr(0)},    // 0.00005: tie to even
      {Curr(3), opMultiply, Curr(5000), Curr(2)},    // 0.00015
      {Curr(-3), opMultiply, Curr(5000), Curr(-2)},  // -0.00015
      {Variant(true), opSubtract, Curr(10000), Curr(-20000)},
      // arFloat: double, single with single
      {Variant(1.5), opAdd, Variant(1), Variant(2.5)},
      {Variant(0.5f), opAdd, Variant(0.25f), Variant(0.75f)},
      {Variant(0.5f), opAdd, Variant(1), Variant(1.5)},
      {Curr(15000), opMultiply, Variant(2.0), Variant(3.0)},
      // arDate
      {Date(45292), opAdd, Variant(1), Date(45293)},
      {Variant(0.5), opAdd, Date(45292), Date(45292.5)},
      {Date(45292), opSubtract, Date(45290), Variant(2.0)},
      {Date(45292), opSubtract, Variant(2), Date(45290)},
      {Date(2), opMultiply, Variant(3), Variant(6.0)},
      {Date(45292), opAdd, Curr(5000), Date(45292.5)},
      // arStrNum, arStrDate
      {Str("1"), opAdd, Variant(1), Variant(2)},
      {Variant(1), opAdd, Str("1.5"), Variant(2.5)},
      {Str("5000000000"), opSubtract, Variant(1), Variant(Int64(4999999999LL))},
      {WStr(u"2"), opMultiply, Curr(15000), Curr(30000)},
      {Str("2"), opMultiply, Variant(true), Variant(-2)},
      {Date(45292), opSubtract, Str("1"), Date(45291)},
      {Str("2024-01-02"), opSubtract, Date(45292), Variant(1.0)},
      // arStr
      {Str("ab"), opAdd, Str("cd"), Str("abcd")},
      {Str("ab"), opAdd, WStr(u"\u00e9"), WStr(u"ab\u00e9")},
      {Str("1"), opAdd, Str("2"), Str("12")},
      {Str("7"), opSubtract, Str("2"), Variant(5)},
      {Str("1.5"), opMultiply, WStr(u"2"), Variant(3.0)},
      // "/": doubles
      {Variant(7), opDivide, Variant(2), Variant(3.5)},
      {Variant(1), opDivide, Variant(0), Variant(Inf)},
      {Variant(0), opDivide, Variant(0), Variant(NaN)},
      {Curr(10000), opDivide, Variant(4), Variant(0.25)},
      {Str("9"), opDivide, Variant(3), Variant(3.0)},
      {Empty, opDivide, Variant(2), Variant(0.0)},
      // div, mod: integers, rounding ties to even
      {Variant(7), opIntDivide, Variant(2), Variant(3)},
      {Variant(-7), opIntDivide, Variant(2), Variant(-3)},
      {Variant(-7), opModulus, Variant(2), Variant(-1)},
      {Variant(7), opModulus, Variant(-2), Variant(1)},
      {Variant(7.5), opIntDivide, Variant(2), Variant(Int64(4))},  // 8 div 2
      {Str("9"), opModulus, Variant(4), Variant(1)},
      {Variant(Int64(9)), opIntDivide, Variant(2), Variant(Int64(4))},
      {Variant(std::numeric_limits<Int64>::min()), opIntDivide, Variant(-1),
       Variant(9223372036854775808.0)},
      // and, or, xor
      {Variant(true), opAnd, Variant(false), Variant(false)},
      {Variant(true), opOr, Variant(false), Variant(true)},
      {Variant(true), opXor, Variant(true), Variant(false)},
      {Variant(true), opAnd, Str("true"), Variant(true)},
      {Variant(false), opOr, Empty, Variant(false)},
      {Variant(12), opAnd, Variant(10), Variant(8)},
      {Variant(12), opOr, Variant(Int64(3)), Variant(Int64(15))},
      {Variant(true), opAnd, Variant(5), Variant(5)},
      {Variant(UInt64(0xF0)), opXor, Variant(0xFF), Variant(UInt64(0x0F))},
  };
  for (const ArithCase& c : cases) {
    // The operator appears as its numeric value, because TVarOp has no text form here.
    SCOPED_TRACE(testing::PrintToString(c.a) + " op" + std::to_string(c.op) + " " +
                 testing::PrintToString(c.b));
    EXPECT_TRUE(Same(VarBinaryOp(c.a, c.b, c.op), c.expected));
  }
}

// Negation widens as addition does: the lowest Integer becomes Int64 2147483648, and a smallint
// gives an Integer. True is -1, so its negation is the number 1. Not is logical for a Boolean or a
// text that reads as one, and bitwise otherwise, where the result is -n - 1: 5 gives -6 and Empty,
// as 0, gives -1.
TEST(VariantTable, UnaryOperations) {
  struct Case {
    Variant a;
    TVarOp op;
    Variant expected;
  } cases[] = {
      {Variant(5), opNegate, Variant(-5)},
      {Variant(-2147483647 - 1), opNegate, Variant(Int64(2147483648LL))},
      {Variant(Int16(3)), opNegate, Variant(-3)},
      {Variant(Int64(3)), opNegate, Variant(Int64(-3))},
      {Variant(UInt64(3)), opNegate, Variant(Int64(-3))},
      {Variant(1.5f), opNegate, Variant(-1.5f)},
      {Curr(15000), opNegate, Curr(-15000)},
      {Date(2), opNegate, Date(-2)},
      {Variant(true), opNegate, Variant(1)},
      {Str("2.5"), opNegate, Variant(-2.5)},
      {Empty, opNegate, Variant(0)},
      {Null, opNegate, Null},
      {Variant(true), opNot, Variant(false)},
      {Str("False"), opNot, Variant(true)},
      {Variant(5), opNot, Variant(-6)},
      {Variant(UInt64(0)), opNot, Variant(std::numeric_limits<UInt64>::max())},
      {Str("5"), opNot, Variant(-6)},
      {Empty, opNot, Variant(-1)},
      {Null, opNot, Null},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " op" + std::to_string(c.op));
    EXPECT_TRUE(Same(VarUnaryOp(c.a, c.op), c.expected));
  }
  EXPECT_TRUE(Same(-Variant(2), Variant(-2)));
  EXPECT_TRUE(Same(~Variant(false), Variant(true)));
  // Currency has no wider kind to move to, so the lowest value, whose positive counterpart exceeds
  // Int64 by one, is an overflow error and not a double.
  EXPECT_THROW(VarNeg(Curr(std::numeric_limits<Int64>::min())), EVariantOverflowError);
  EXPECT_THROW(VarNeg(Str("x")), EVariantTypeCastError);
  EXPECT_THROW(VarNeg(VarArrayCreate(0, 0, varByte)), EVariantInvalidOpError);
}

TEST(VariantTable, ArithmeticErrors) {
  EXPECT_THROW(Str("x") - Variant(1), EVariantTypeCastError);
  // "+" with a number requires the text to be numeric. It does not fall back to joining the two as
  // text.
  EXPECT_THROW(Variant(1) + Str("one"), EVariantTypeCastError);
  EXPECT_THROW(Date(1) + Str("soon"), EVariantTypeCastError);
  EXPECT_THROW(VarArrayCreate(0, 0, varByte) + Variant(1), EVariantInvalidOpError);
  EXPECT_THROW(Variant::ByRef(varUnknown, nullptr) * Variant(1), EVariantInvalidOpError);
  // Unlike integers, which widen to a double, a currency result out of range throws, both for sums
  // and for products.
  EXPECT_THROW(Curr(std::numeric_limits<Int64>::max()) + Curr(1), EVariantOverflowError);
  EXPECT_THROW(Curr(std::numeric_limits<Int64>::max()) * Variant(2), EVariantOverflowError);
  // An operator without a table rule is refused even for plain integers.
  EXPECT_THROW(VarBinaryOp(Variant(1), Variant(1), opShiftLeft), EVariantInvalidOpError);
  try {
    VarIntDiv(Variant(1), Variant(0));
    ADD_FAILURE();
  } catch (const EZeroDivide& e) {
    EXPECT_STREQ(e.what(), "Division by zero");
  }
  // Both operands are rounded to integers before the zero test, so a nonzero divisor can still
  // divide by zero. With "/" a zero divisor gives infinity or NaN instead, as the arithmetic table
  // shows.
  EXPECT_THROW(VarMod(Variant(1), Variant(0.2)), EZeroDivide);  // 0.2 rounds to 0
  EXPECT_THROW(VarIntDiv(Variant(1e30), Variant(1)), EVariantOverflowError);
  // A plain int or literal on the right converts to a Variant on its own, with the same result
  // kinds as explicit operands.
  EXPECT_TRUE(Same(Variant(3) + 4, Variant(7)));
  EXPECT_TRUE(Same(Variant("a") + "b", Str("ab")));
}

// ---- Arrays -------------------------------------------------------------------------------------

TEST(VariantArray, ByteArrayWithAnyLowBound) {
  // The bounds are inclusive, so this array has three elements, and index 5 is the first byte of
  // the buffer.
  Variant a = VarArrayCreate(5, 7, varByte);
  EXPECT_EQ(VarArrayDimCount(a), 1);
  EXPECT_EQ(VarArrayLowBound(a, 1), 5);
  EXPECT_EQ(VarArrayHighBound(a, 1), 7);
  // The value comes before the index in VarArrayPut. It is converted to the element kind, which is
  // why the text "7" can be stored next.
  VarArrayPut(a, Variant(200), 5);
  VarArrayPut(a, Str("7"), 7);
  EXPECT_TRUE(Same(VarArrayGet(a, 5), Variant(Byte(200))));
  // Index 6 has not been written, so this shows that new byte elements start at zero.
  EXPECT_TRUE(Same(VarArrayGet(a, 6), Variant(Byte(0))));
  // The lock gives the address of the first element whatever the low bound, so bytes[1] is index
  // 6. It must be paired with VarArrayUnlock; unlocking an array that is not locked throws.
  auto* bytes = static_cast<Byte*>(VarArrayLock(a));
  EXPECT_EQ(bytes[0], 200);
  EXPECT_EQ(bytes[2], 7);
  bytes[1] = 9;
  VarArrayUnlock(a);
  EXPECT_TRUE(Same(VarArrayGet(a, 6), Variant(Byte(9))));
  // 256 is converted to a byte before anything is stored, so the failure leaves the old element in
  // place.
  EXPECT_THROW(VarArrayPut(a, Variant(256), 6), EVariantOverflowError);
  EXPECT_TRUE(Same(VarArrayGet(a, 6), Variant(Byte(9))));  // unchanged after the failure
}

TEST(VariantArray, BoundsAndShapeErrors) {
  Variant a = VarArrayCreate(-2, 0, varByte);
  // The extreme indices guard the offset arithmetic: 2147483647 minus a low bound of -2 exceeds 32
  // bits and could wrap round to a value that passes a bounds test.
  for (Int32 bad : {-3, 1, std::numeric_limits<Int32>::min(), std::numeric_limits<Int32>::max()}) {
    EXPECT_THROW(VarArrayGet(a, bad), EVariantBadIndexError) << bad;
    EXPECT_THROW(VarArrayPut(a, Variant(1), bad), EVariantBadIndexError) << bad;
  }
  try {
    // The loop above already asserts that index 1 throws; this repeats the call to check the
    // message.
    VarArrayGet(a, 1);
  } catch (const EVariantBadIndexError& e) {
    EXPECT_STREQ(e.what(), "Variant array bounds error");
  }
  EXPECT_THROW(VarArrayHighBound(a, 2), EVariantBadIndexError);
  EXPECT_THROW(VarArrayLowBound(Variant(1), 1), EVariantNotAnArrayError);
  // Asking for the dimension count of a value that is no array gives 0 and does not throw, so it
  // can serve as a test before the bounds are read.
  EXPECT_EQ(VarArrayDimCount(Variant(1)), 0);
  // The high bound may be one below the low bound, which means empty, but no lower. The next line
  // shows that varInteger is not accepted as an element kind.
  EXPECT_THROW(VarArrayCreate(0, -2, varByte), EVariantArrayCreateError);
  EXPECT_THROW(VarArrayCreate(0, 1, varInteger), EVariantArrayCreateError);
  EXPECT_THROW(VarArrayUnlock(a), EVariantInvalidOpError);
  Variant empty = VarArrayCreate(0, -1, varByte);
  EXPECT_EQ(VarArrayHighBound(empty, 1), -1);
  EXPECT_THROW(VarArrayGet(empty, 0), EVariantBadIndexError);
  // One element at the highest possible index. A 32-bit loop counter running up to and including
  // the high bound would overflow here, and the element count must still come out as 1.
  Variant extreme = VarArrayCreate(std::numeric_limits<Int32>::max(),
                                   std::numeric_limits<Int32>::max(), varVariant);
  VarArrayPut(extreme, Str("last"), std::numeric_limits<Int32>::max());
  EXPECT_TRUE(Same(VarArrayGet(extreme, std::numeric_limits<Int32>::max()), Str("last")));
}

TEST(VariantArray, CopiesAreIndependent) {
  Variant a = VarArrayFromBytes("\x01\x02\x03", 3);
  Variant b = a;
  // Writing to the copy must leave a alone, whether the buffer was duplicated by the assignment or
  // is duplicated by this write.
  VarArrayPut(b, Variant(9), 0);
  EXPECT_TRUE(Same(VarArrayGet(a, 0), Variant(Byte(1))));
  EXPECT_TRUE(Same(VarArrayGet(b, 0), Variant(Byte(9))));
  // While locked, the raw pointer writes into a's own buffer only, also for copies made then.
  auto* p = static_cast<Byte*>(VarArrayLock(a));
  // p still points into a's buffer, so this copy needs bytes of its own at once. If it shared the
  // buffer, the write through p below would change c as well.
  Variant c = a;
  p[1] = 7;
  VarArrayUnlock(a);
  EXPECT_TRUE(Same(VarArrayGet(a, 1), Variant(Byte(7))));
  EXPECT_TRUE(Same(VarArrayGet(c, 1), Variant(Byte(2))));
  EXPECT_EQ(static_cast<const Byte*>(VarArrayData(c))[2], 3);
}

TEST(VariantArray, VariantElements) {
  Variant list = VarArrayOf({Variant(1), Str("two"), Null});
  EXPECT_EQ(VarArrayLowBound(list, 1), 0);
  EXPECT_EQ(VarArrayHighBound(list, 1), 2);
  EXPECT_TRUE(Same(VarArrayGet(list, 1), Str("two")));
  EXPECT_TRUE(VarIsNull(VarArrayGet(list, 2)));
  // Taken before the changes, so the later checks can show that neither VarArrayPut nor writes
  // through the lock reach an earlier copy.
  Variant snapshot = list;
  VarArrayPut(list, list, 0);  // an array inside itself holds a copy
  Variant inner = VarArrayGet(list, 0);
  EXPECT_TRUE(VarIsArray(inner));
  // The inner array holds the list as it was before element 0 was replaced. A live reference would
  // make the array contain itself.
  EXPECT_TRUE(Same(VarArrayGet(inner, 0), Variant(1)));
  EXPECT_TRUE(Same(VarArrayGet(snapshot, 0), Variant(1)));
  // For varVariant elements the locked pointer addresses real Variant objects, so assigning to one
  // releases its old value and may change its kind.
  auto* items = static_cast<Variant*>(VarArrayLock(list));
  items[2] = Variant(3.5);
  VarArrayUnlock(list);
  EXPECT_TRUE(Same(VarArrayGet(list, 2), Variant(3.5)));
  EXPECT_TRUE(VarIsNull(VarArrayGet(snapshot, 2)));
  // An empty list gives bounds 0 and -1, the same form as an empty byte array.
  EXPECT_EQ(VarArrayHighBound(VarArrayOf({}), 1), -1);
}

// ---- By reference and raw data ------------------------------------------------------------------

TEST(VariantByRef, CarriesAPointerItDoesNotOwn) {
  int target = 0;
  Variant r = Variant::ByRef(varUnknown, &target);
  EXPECT_EQ(r.VarType(), varByRef | varUnknown);
  Variant copy = r;
  // Copying duplicates the pointer and not the target, so both variants refer to the same int. The
  // target has to outlive any use made of the pointer.
  EXPECT_EQ(copy.ByRefPointer(), &target);
  // A value that is not by reference reports a null pointer and does not throw.
  EXPECT_EQ(Variant(5).ByRefPointer(), nullptr);
  // varEmpty adds no bits, so the code is the by-reference flag alone.
  EXPECT_EQ(Variant::ByRef(varEmpty, &target).VarType(), varByRef);
  // Conversions do not follow the pointer, even for text, where a Null would have been accepted.
  EXPECT_THROW(VarToStr(r), EVariantTypeCastError);
  EXPECT_THROW(VarToInt32(r), EVariantTypeCastError);
}

TEST(VariantByRef, AnArrayByReferenceIsNoArrayOfTheArrayRoutines) {
  std::vector<Variant> owner(2);
  // The kind has the array flag set, but the pointer leads to a std::vector. A routine that tested
  // that flag alone would read the vector as the library's own array storage, so the by-reference
  // flag must be tested too.
  Variant r = Variant::ByRef(varArray | varVariant, &owner);
  EXPECT_EQ(r.VarType(), varByRef | varArray | varVariant);
  EXPECT_EQ(r.ByRefPointer(), &owner);
  EXPECT_EQ(VarArrayDimCount(r), 0);
  EXPECT_THROW(VarArrayGet(r, 0), EVariantNotAnArrayError);
  EXPECT_THROW(VarArrayPut(r, Variant(1), 0), EVariantNotAnArrayError);
  EXPECT_THROW(VarArrayLowBound(r, 1), EVariantNotAnArrayError);
  EXPECT_THROW(VarArrayLock(r), EVariantNotAnArrayError);
  const void* data = &owner;
  size_t size = 1;
  EXPECT_FALSE(VarRawData(r, data, size));
}

// Sizes are in bytes and include a text's terminating zero: "abc" takes 4, and u"ab" takes three
// units of two bytes, 6. Empty and Null succeed with size 0, which is distinct from failure. An
// array reports its elements, so bounds 1 to 5 give 5.
TEST(VariantRawData, PointsAtTheValueWithTheSizeOfItsKind) {
  struct Case {
    Variant v;
    size_t size;
  } cases[] = {
      {Variant(Int16(-2)), 2},
      {Variant(Word(2)), 2},
      {Variant(7), 4},
      {Variant(1.5f), 4},
      {Variant(7u), 4},
      {Variant(1.5), 8},
      {Curr(5), 8},
      {Date(1), 8},
      {Variant(7LL), 8},
      {Variant(7ULL), 8},
      {Variant(true), 1},
      {Variant(Int8(-1)), 1},
      {Variant(Byte(1)), 1},
      {Str("abc"), 4},
      {WStr(u"ab"), 6},
      {Empty, 0},
      {Null, 0},
      {VarArrayCreate(1, 5, varByte), 5},
  };
  for (const Case& c : cases) {
    const void* data;
    size_t size;
    // An assertion and not an expectation, because data and size start uninitialized and should
    // not be examined after a failed call.
    ASSERT_TRUE(VarRawData(c.v, data, size)) << testing::PrintToString(c.v);
    EXPECT_EQ(size, c.size) << testing::PrintToString(c.v);
  }
  const void* data;
  size_t size;
  // Named objects are needed because the pointer leads into storage held by the variant; one
  // obtained from a temporary would dangle by the next line.
  const Variant i(0x01020304), b(true), t = Str("abc"), d(1.5), c = Curr(15000);
  VarRawData(i, data, size);
  EXPECT_EQ(*static_cast<const Int32*>(data), 0x01020304);
  VarRawData(b, data, size);
  // Checks only for a nonzero byte, so it accepts either 1 or -1 as the stored form of True.
  EXPECT_NE(*static_cast<const Byte*>(data), 0);
  VarRawData(t, data, size);
  EXPECT_STREQ(static_cast<const char*>(data), "abc");
  VarRawData(d, data, size);
  EXPECT_EQ(*static_cast<const double*>(data), 1.5);
  VarRawData(c, data, size);
  EXPECT_EQ(*static_cast<const Int64*>(data), 15000);
  EXPECT_FALSE(VarRawData(Variant::ByRef(varUnknown, nullptr), data, size));
  // A failed call also clears the pointer, so a caller does not keep the address from the previous
  // value.
  EXPECT_EQ(data, nullptr);
}

TEST(VariantThreads, SharedTextsAreReleasedOnce) {
  // One text shared by four threads, each copying, moving and dropping it 20000 times. A lost
  // update of the share count would free the text too early or keep it too long.
  Variant shared(std::string(100, 'q'));
  // Threads only add to this counter, and the result is checked on the main thread once they are
  // joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&shared, &wrong] {
      for (int i = 0; i < 20000; ++i) {
        Variant copy = shared;
        // The move hands the share over without taking another, so each round takes and releases
        // exactly one.
        Variant other = std::move(copy);
        if (other.StrView().size() != 100) ++wrong;
      }
    });
  // The threads refer to shared and wrong on this stack frame, so they must end before it is left.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(shared.StrView(), std::string(100, 'q'));
}

// ---- Custom types -------------------------------------------------------------------------------

class TPoint : public TObject {
 public:
  // Each construction raises Live and destruction lowers it, so a leaked payload leaves the count
  // too high and a double release leaves it too low.
  TPoint(Int32 x, Int32 y) : X(x), Y(y) { ++Live; }
  // Written out so that copies are counted; the implicit copy constructor would not touch Live,
  // but the destructor would still lower it.
  TPoint(const TPoint& p) : TObject(), X(p.X), Y(p.Y) { ++Live; }
  ~TPoint() override { --Live; }
  Int32 X, Y;
  // A plain int suffices because the tests that start threads create no points.
  static inline int Live = 0;
};

// Points: copied and compared by value, cast from numbers (n -> (n, n)), added member-wise,
// shown as "(x;y)".
class TPointType : public TPublishableVariantType {
 public:
  // The cast is unchecked: v must carry a payload that is a TPoint. The reference stays valid only
  // as long as v keeps that payload.
  static const TPoint& Of(const Variant& v) { return *static_cast<TPoint*>(v.CustomData()); }
  // Labels the payload with the code this type object received on registration. Ownership of the
  // new point passes to the variant.
  Variant Make(Int32 x, Int32 y) const {
    Variant v;
    v.SetCustomData(VarType(), std::make_unique<TPoint>(x, y));
    return v;
  }
  // Gives dest a payload of its own, which is what makes copies of a point independent. The
  // Boolean argument is ignored.
  void Copy(Variant& dest, const Variant& source, bool) const override {
    dest.SetCustomData(VarType(), std::make_unique<TPoint>(Of(source)));
  }
  void Cast(Variant& dest, const Variant& source) const override {
    // Errors from the conversion pass through unchanged, so Null or the text "x" fails here with
    // EVariantTypeCastError before dest is touched.
    Int32 n = VarToInt32(source);
    dest.SetCustomData(VarType(), std::make_unique<TPoint>(n, n));
  }
  // The result need not have kind vt: text is produced as varString even when varOleStr is asked
  // for, and (4;4) gives Integer 4 even for varDouble. The callers finish the conversion, as
  // VarToWideStr and VarToDouble show in the tests. A point with unequal coordinates has no
  // number, so the base class decides, which raises the cast error.
  void CastTo(Variant& dest, const Variant& source, TVarType vt) const override {
    const TPoint& p = Of(source);
    if (vt == varString || vt == varOleStr)
      dest = Variant("(" + std::to_string(p.X) + ";" + std::to_string(p.Y) + ")");
    else if (p.X == p.Y)
      dest = Variant(p.X);
    else
      TCustomVariantType::CastTo(dest, source, vt);
  }
  // X decides and Y only breaks ties, so (3;3) is above (2;9).
  void Compare(const Variant& l, const Variant& r, TVariantRelationship& rel) const override {
    const TPoint &a = Of(l), &b = Of(r);
    rel = a.X != b.X   ? (a.X < b.X ? vrLessThan : vrGreaterThan)
          : a.Y != b.Y ? (a.Y < b.Y ? vrLessThan : vrGreaterThan)
                       : vrEqual;
  }
  void BinaryOp(Variant& l, const Variant& r, TVarOp op) const override {
    if (op != opAdd) return TCustomVariantType::BinaryOp(l, r, op);
    // Make builds the sum from both operands before the assignment replaces l, so l's old point is
    // still alive while it is read. Operators other than addition went to the base class, which
    // refuses them.
    l = Make(Of(l).X + Of(r).X, Of(l).Y + Of(r).Y);
  }
  // Makes (0;0) count as clear for VarIsClear, although the variant is not Empty.
  bool IsClear(const Variant& v) const override { return Of(v).X == 0 && Of(v).Y == 0; }
};

const TPointType& Points() {
  // Constructed and registered on the first call and kept until the program ends, so its code
  // stays valid for all tests that use it.
  static const TPointType type;
  return type;
}

TEST(VariantCustom, RegistrationGivesCodesFrom0x010F) {
  const TPointType& points = Points();
  // Codes are handed out from 0x010F upward and must fit in the type mask, or they would collide
  // with the array and by-reference flags.
  EXPECT_GE(points.VarType(), 0x010F);
  EXPECT_LE(points.VarType(), varTypeMask);
  EXPECT_EQ(FindCustomVariantType(points.VarType()), &points);
  // Built-in kinds are not found among the custom types, and an unregistered code gives null and
  // not an exception.
  EXPECT_EQ(FindCustomVariantType(varInteger), nullptr);
  EXPECT_EQ(FindCustomVariantType(0x0FFF), nullptr);
  // TPointType declares no class information of its own, so it reports the name of its base class.
  EXPECT_STREQ(points.ClassName(), "TPublishableVariantType");
  EXPECT_TRUE(points.InheritsFrom(TCustomVariantType::StaticClass()));
}

TEST(VariantCustom, PayloadIsOwnedCopiedAndFreed) {
  const TPointType& points = Points();
  int before = TPoint::Live;
  {
    Variant a = points.Make(1, 2);
    EXPECT_EQ(a.VarType(), points.VarType());
    EXPECT_TRUE(VarIsCustom(a));
    EXPECT_EQ(TPoint::Live, before + 1);
    Variant b = a;  // a payload of its own
    // Unlike text, which is shared, a copied custom value gets its own payload at once through
    // TPointType::Copy.
    EXPECT_EQ(TPoint::Live, before + 2);
    EXPECT_NE(b.CustomData(), a.CustomData());
    EXPECT_EQ(points.GetInstance(b), b.CustomData());
    Variant c = std::move(a);  // moved, not copied
    EXPECT_EQ(TPoint::Live, before + 2);
    // The payload moved to c, so a is Empty and will not free it a second time.
    EXPECT_TRUE(a.IsEmpty());
    c = Variant(5);
    EXPECT_EQ(TPoint::Live, before + 1);
    b.Clear();
    EXPECT_EQ(TPoint::Live, before);
    // The list copies its elements from the initializer list; the temporary points are gone after
    // this statement, leaving two.
    Variant list = VarArrayOf({points.Make(3, 4), points.Make(5, 6)});
    Variant listCopy = list;
    VarArrayPut(listCopy, Variant(0), 0);  // copies the array, and so one point
    // Two points in list plus the one left in listCopy, whose first element was replaced by a
    // number.
    EXPECT_EQ(TPoint::Live, before + 3);
  }
  EXPECT_EQ(TPoint::Live, before);
}

TEST(VariantCustom, ComparisonAndArithmeticAreDelegated) {
  const TPointType& points = Points();
  EXPECT_EQ(VarCompareValue(points.Make(1, 2), points.Make(1, 3)), vrLessThan);
  EXPECT_TRUE(points.Make(2, 2) == points.Make(2, 2));
  EXPECT_TRUE(points.Make(2, 2) == Variant(2));  // the right operand is cast to a point
  // 3 becomes the point (3;3), and its X is above 2, so the larger Y on the other side does not
  // matter.
  EXPECT_TRUE(Variant(3) > points.Make(2, 9));   // and the left one
  EXPECT_EQ(VarCompareValue(Null, points.Make(0, 0)), vrLessThan);
  // The number is cast to (10;10) and added member-wise to (1;2), giving (11;12).
  Variant sum = points.Make(1, 2) + Variant(10);
  EXPECT_EQ(TPointType::Of(sum).X, 11);
  EXPECT_EQ(TPointType::Of(sum).Y, 12);
  // Null is handled before the custom type is consulted; casting it to a point would throw
  // instead.
  EXPECT_TRUE(VarIsNull(points.Make(1, 1) + Null));
  EXPECT_THROW(points.Make(1, 2) * Variant(2), EVariantInvalidOpError);
  EXPECT_THROW(-points.Make(1, 2), EVariantInvalidOpError);
  // "x" is no number.
  EXPECT_THROW(static_cast<void>(points.Make(1, 2) == Str("x")), EVariantTypeCastError);
  EXPECT_THROW(points.Make(1, 2) + VarArrayCreate(0, 0, varByte), EVariantInvalidOpError);
}

TEST(VariantCustom, ConversionsGoThroughTheType) {
  const TPointType& points = Points();
  Variant p = points.Make(1, 2);
  EXPECT_EQ(VarToStr(p), "(1;2)");
  EXPECT_EQ(VarToWideStr(p), u"(1;2)");
  EXPECT_TRUE(Same(VarAsType(p, varString), Str("(1;2)")));
  EXPECT_THROW(VarToInt32(p), EVariantTypeCastError);
  // Works because both coordinates are equal; (1;2) just above has no single number to give.
  EXPECT_EQ(VarToInt32(points.Make(4, 4)), 4);
  EXPECT_EQ(VarToDouble(points.Make(4, 4)), 4.0);
  Variant q = VarAsType(Variant(7), points.VarType());
  EXPECT_EQ(TPointType::Of(q).X, 7);
  EXPECT_THROW(VarAsType(Null, points.VarType()), EVariantTypeCastError);
  EXPECT_TRUE(VarIsClear(points.Make(0, 0)));
  EXPECT_FALSE(VarIsClear(points.Make(0, 1)));
  // A payload can be attached only under a code that is registered at that moment.
  EXPECT_THROW(Variant().SetCustomData(0x0FFF, std::make_unique<TPoint>(1, 1)),
               EVariantBadVarTypeError);
}

TEST(VariantCustom, PayloadOutlivingItsTypeIsStillFreed) {
  int before = TPoint::Live;
  Variant orphan;
  TVarType code;
  {
    auto type = std::make_unique<TPointType>();
    // Kept because the type object is gone when the registry is searched for the code below.
    code = type->VarType();
    orphan = type->Make(1, 1);
  }
  EXPECT_EQ(FindCustomVariantType(code), nullptr);
  // Destroying the type removes its registration but not the payloads made through it; those
  // belong to their variants.
  EXPECT_EQ(TPoint::Live, before + 1);
  // Copying needs the type's Copy method, and with the type gone the payload cannot be duplicated,
  // so this throws.
  EXPECT_THROW((void)Variant(orphan), EVariantBadVarTypeError);
  // Freeing needs only the payload's own destructor, so it works without the type.
  orphan.Clear();
  EXPECT_EQ(TPoint::Live, before);
}

class TFailingClearType : public TPointType {
 public:
  // Replaces the clearing hook with one that always fails. The inherited Make and Copy still
  // create ordinary counted points.
  void Clear(Variant&) const override { throw EVariantError("clear failed"); }
};

TEST(VariantCustom, FailingClearDoesNotLeakOrEscape) {
  // Declared before the variant, so the type is still registered when the variant's destructor
  // calls the throwing Clear. That exception must be swallowed, since one leaving a destructor
  // ends the program, and the point must be freed regardless.
  TFailingClearType type;
  int before = TPoint::Live;
  { Variant v = type.Make(1, 1); }
  EXPECT_EQ(TPoint::Live, before);
}

TEST(VariantCustom, ConcurrentRegistrationGivesDistinctCodes) {
  // Sized in advance so that each thread writes its own slot and the vector does not reallocate
  // under the references the threads hold.
  std::vector<std::unique_ptr<TPointType>> types(8);
  std::vector<std::thread> threads;
  for (auto& t : types) threads.emplace_back([&t] { t = std::make_unique<TPointType>(); });
  // Joining makes the slots written by the threads visible here before they are read.
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(FindCustomVariantType(types[i]->VarType()), types[i].get());
    // Compares each type with those before it, which covers each pair once. Two registrations that
    // drew the same code would show up here, and in the lookup above, which could return only one
    // of them.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(types[i]->VarType(), types[j]->VarType());
  }
}

}  // namespace
