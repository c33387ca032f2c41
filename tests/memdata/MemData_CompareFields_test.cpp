// Comparison of field values: every data type of InternalCompareFieldValue, the text forms of
// mixed types, the tolerances, and the null order of CompareFields / CompareFieldValueNull.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/CLRClasses_Builders.h"
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Compare.h"
#include "memdata/MemData_Data.h"
#include "memdata/MemData_Fake.h"
#include "memdata/MemData_Shared.h"
#include "memdata/NyTimeStamp.h"
#include "memdata/NyVector.h"
#include "rtl/FmtBcd.h"
#include "rtl/Variants.h"

namespace {

// A value buffer in slot format with its length word.
struct TVal {
  // Data type code handed to the comparison next to the bytes. It alone says how they are read;
  // the builders below don't check that it suits the C++ type that was stored.
  Word Type;
  std::vector<Byte> Bytes;
  // Counted in characters for text (UTF-16 units for wide text) and in bytes for binary values.
  // Values built by Num keep 0, since their size follows from the type.
  Int32 Len = 0;
};

// Copies the object representation of v to the start of a zeroed 48-byte buffer, so T must be
// trivially copyable and no larger than 48 bytes. The size written follows T and not the type
// code: Word(0x01FF) under dtInt8 deliberately leaves a second, non-zero byte behind the value.
template <class T>
TVal Num(Word type, T v) {
  TVal r{type, std::vector<Byte>(48, 0)};
  std::memcpy(r.Bytes.data(), &v, sizeof v);
  return r;
}

TVal Str(std::string_view s, Word type = dtString) {
  TVal r{type, std::vector<Byte>(s.begin(), s.end()), Int32(s.size())};
  // Eight zero bytes follow the text, so a terminator is present, but Len was taken before the
  // resize and doesn't count them.
  r.Bytes.resize(s.size() + 8, 0);
  return r;
}

// Two bytes per UTF-16 unit plus eight zero bytes at the end; Len stays the number of units, so
// u"abc" gives 14 bytes and a Len of 3.
TVal WStr(std::u16string_view s) {
  TVal r{dtWideString, std::vector<Byte>(s.size() * 2 + 8, 0), Int32(s.size())};
  std::memcpy(r.Bytes.data(), s.data(), s.size() * 2);
  return r;
}

// The bytes carry no length prefix here; the length travels in Len. Record fields of the variable
// type are fed differently, with the length in the first two bytes, as HeapValuesOfRecords shows.
TVal Bin(Word type, std::vector<Byte> b) {
  TVal r{type, b, Int32(b.size())};
  r.Bytes.resize(b.size() + 8, 0);
  return r;
}

// Puts only the object's handle in the slot. The test that created the object must keep it alive
// for every comparison that uses the slot and free it afterwards.
TVal Handle(Word type, TSharedObject* obj) {
  return Num(type, obj->GetHandle());
}

TVal Bcd(const char* text) {
  return Num(dtFMTBCD, StrToBcd(text));
}

TSQLTimeStamp Ts(SmallInt y, Word mo, Word d, Word h, Word mi, Word s, UInt32 ms) {
  return TSQLTimeStamp{y, mo, d, h, mi, s, ms};
}

// Date, seconds and milliseconds are fixed, so two values differ only in hour, minute and zone
// offset. The zone arguments are hours, then minutes.
TSQLTimeStampOffset TsOff(Word h, Word mi, SmallInt zh, SmallInt zm) {
  return TSQLTimeStampOffset{2024, 3, 1, h, mi, 0, 0, zh, zm};
}

// Single entry to the comparison for buffers outside a record. The answer is negative when a sorts
// before b; fixed says whether the field counts as fixed-length, which selects the trim setting.
int Cmp(TData& data, const TVal& a, const TVal& b, TCompareOptions options = 0,
        bool fixed = false) {
  return data.InternalCompareFieldValue(a.Bytes.data(), a.Len, a.Type, b.Bytes.data(), b.Len,
                                        b.Type, false, fixed, options);
}

struct TCase {
  const char* Name;
  TVal A;
  TVal B;
  // Checked for the exact value -1, 0 or 1, not just for its sign.
  int Expected;
  TCompareOptions Options = 0;
  bool Symmetric = true;  // swapping the values negates the answer
};

// Runs each case with EXPECT checks, so one failing case doesn't hide the rest; the trace puts the
// case's name in the failure message.
void RunCases(TData& data, const std::vector<TCase>& cases) {
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Cmp(data, c.A, c.B, c.Options), c.Expected);
    if (c.Symmetric) {
      // For an expected 0 this demands 0 again, so equality is checked in both directions. Cases
      // with a partial option or a text against another type switch this off, because there the
      // first value plays a different role from the second.
      EXPECT_EQ(Cmp(data, c.B, c.A, c.Options), -c.Expected);
    }
  }
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
// One millisecond as a fraction of a day, the unit in which date-time values are counted.
constexpr double MSec = 1.0 / 86400000.0;

// The pairs at the limits rule out an answer got by subtraction: INT32_MIN - INT32_MAX doesn't fit
// 32 bits. The unsigned pairs have the top bit set, so reading them as signed would turn 1 into
// -1. In the mixed pair, Int32 -1 and UINT64_MAX share the same bits once widened to 64, yet must
// not compare as equal.
TEST(CompareFieldValueTest, IntegersAtTheirLimits) {
  TFakeData data;
  RunCases(data,
           {
               {"int8", Num(dtInt8, Int8(-128)), Num(dtInt8, Int8(127)), -1},
               {"int8 first byte only", Num(dtInt8, Word(0x01FF)), Num(dtInt8, Int8(-1)), 0},
               {"int16", Num(dtInt16, Int16(-32768)), Num(dtInt16, Int16(32767)), -1},
               {"int32", Num(dtInt32, Int32(INT32_MIN)), Num(dtInt32, Int32(INT32_MAX)), -1},
               {"int64", Num(dtInt64, Int64(INT64_MIN)), Num(dtInt64, Int64(INT64_MAX)), -1},
               {"int64 -1 0", Num(dtInt64, Int64(-1)), Num(dtInt64, Int64(0)), -1},
               {"int64 equal", Num(dtInt64, Int64(INT64_MAX)), Num(dtInt64, INT64_MAX), 0},
               {"uint8", Num(dtUInt8, Byte(255)), Num(dtUInt8, Byte(0)), 1},
               {"uint16", Num(dtUInt16, Word(65535)), Num(dtUInt16, Word(1)), 1},
               {"uint32", Num(dtUInt32, UInt32(0xFFFFFFFF)), Num(dtUInt32, UInt32(0)), 1},
               {"uint64 2^63", Num(dtUInt64, UInt64(1) << 63), Num(dtUInt64, UInt64(1)), 1},
               {"uint64 max", Num(dtUInt64, UINT64_MAX), Num(dtUInt64, UINT64_MAX), 0},
               {"int32 against uint64", Num(dtInt32, Int32(-1)), Num(dtUInt64, UINT64_MAX), -1},
               {"int16 against int64", Num(dtInt16, Int16(5)), Num(dtInt64, Int64(1) << 40), -1},
           });
}

// A boolean is a whole word and any non-zero value is true. 256 has a zero low byte, so reading
// one byte would make it false; 2 and 1 must be equal although the numbers differ.
TEST(CompareFieldValueTest, BooleansCompareTheirWord) {
  TFakeData data;
  RunCases(data, {
                     {"false true", Num(dtBool, Word(0)), Num(dtBool, Word(1)), -1},
                     {"256 is true", Num(dtBool, Word(256)), Num(dtBool, Word(0)), 1},
                     {"256 equals 1", Num(dtBool, Word(256)), Num(dtBool, Word(1)), 0},
                     {"2 equals 1", Num(dtBool, Word(2)), Num(dtBool, Word(1)), 0},
                     {"false false", Num(dtBool, Word(0)), Num(dtBool, Word(0)), 0},
                 });
}

// FloatEpsilon is left at its initial value here, and neighbouring doubles and singles must still
// differ, so the default has to act as no tolerance at all.
TEST(CompareFieldValueTest, FloatsExactWithoutTolerance) {
  TFakeData data;
  RunCases(data,
           {
               {"less", Num(dtFloat, 1.0), Num(dtFloat, 2.0), -1},
               {"one ulp", Num(dtFloat, 1.0), Num(dtFloat, std::nextafter(1.0, 2.0)), -1},
               {"signed zeros", Num(dtFloat, -0.0), Num(dtFloat, 0.0), 0},
               {"currency", Num(dtCurrency, 2.5), Num(dtCurrency, 2.25), 1},
               {"infinities", Num(dtFloat, -Inf), Num(dtFloat, Inf), -1},
               {"infinity equal", Num(dtFloat, Inf), Num(dtFloat, Inf), 0},
               {"single", Num(dtSingle, 1.5f), Num(dtSingle, 1.25f), 1},
               {"single ulp", Num(dtSingle, 1.0f), Num(dtSingle, std::nextafter(1.0f, 2.0f)), -1},
           });
}

// Every ordered comparison with NaN is false in IEEE arithmetic, so plain < and > tests would call
// NaN equal to any number and break sorting. The rule checked here gives it a fixed place: equal
// to itself and after everything else, infinity included.
TEST(CompareFieldValueTest, NaNIsOneConsistentValueAfterEveryNumber) {
  TFakeData data;
  RunCases(data, {
                     {"nan nan", Num(dtFloat, NaN), Num(dtFloat, NaN), 0},
                     {"nan max", Num(dtFloat, NaN), Num(dtFloat, 1e308), 1},
                     {"nan inf", Num(dtFloat, NaN), Num(dtFloat, Inf), 1},
                     {"nan single", Num(dtSingle, std::nanf("")), Num(dtSingle, 0.0f), 1},
                 });
  // A tolerance must not swallow NaN: its difference from 0.0 is NaN as well and can't be tested
  // against 0.5 in a meaningful way, so the answer has to stay 1.
  data.FloatEpsilon = {0.5, 0.5};
  EXPECT_EQ(Cmp(data, Num(dtFloat, NaN), Num(dtFloat, 0.0)), 1);
}

TEST(CompareFieldValueTest, ToleranceRule) {
  TFakeData data;
  // The first number applies to singles, the second to doubles. Single 1.0 against 1.25 differs by
  // exactly 0.25 and counts as equal, so the bound itself is included. Infinity minus infinity is
  // NaN, so two infinities need to be found equal without relying on their difference.
  data.FloatEpsilon = {0.25, 0.01};
  RunCases(data, {
                     {"within", Num(dtFloat, 1.0), Num(dtFloat, 1.005), 0},
                     {"at the bound", Num(dtFloat, 1.0), Num(dtFloat, 1.0078125), 0},
                     {"beyond", Num(dtFloat, 1.0), Num(dtFloat, 1.02), -1},
                     {"single within", Num(dtSingle, 1.0f), Num(dtSingle, 1.25f), 0},
                     {"single beyond", Num(dtSingle, 1.0f), Num(dtSingle, 1.5f), -1},
                     {"inf", Num(dtFloat, Inf), Num(dtFloat, Inf), 0},
                 });
  // The double tolerance does not reach singles.
  data.FloatEpsilon.ForSingle = 0.0;
  EXPECT_EQ(Cmp(data, Num(dtSingle, 1.0f), Num(dtSingle, 1.001f)), -1);
  // Nor does one container's tolerance reach another container.
  TFakeData other;
  EXPECT_EQ(Cmp(other, Num(dtFloat, 1.0), Num(dtFloat, 1.005)), -1);
}

TEST(CompareFieldValueTest, DatesUnderDateEpsilon) {
  TFakeData data;
  // The whole part is the day and the fraction the time of day. The cases build on it to show that
  // date types have a tolerance of their own: half a millisecond is ignored, two milliseconds are
  // not, with FloatEpsilon untouched.
  const double d = EncodeDate(2024, 2, 29) + EncodeTime(13, 14, 15, 16);
  RunCases(data, {
                     {"half ms", Num(dtDateTime, d), Num(dtDateTime, d + 0.5 * MSec), 0},
                     {"two ms", Num(dtDateTime, d), Num(dtDateTime, d + 2 * MSec), -1},
                     {"date", Num(dtDate, 45000.0), Num(dtDate, 44999.0), 1},
                     {"time", Num(dtTime, 0.25), Num(dtTime, 0.25), 0},
                     {"before 1899", Num(dtDateTime, -700.25), Num(dtDateTime, -700.5), 1},
                 });
  // A float value against a date field holding the same date-time.
  EXPECT_EQ(Cmp(data, Num(dtFloat, d), Num(dtDate, d)), 0);
  // The date tolerance applies although only the field is a date type and the value is a plain
  // float.
  EXPECT_EQ(Cmp(data, Num(dtFloat, d + 0.5 * MSec), Num(dtDateTime, d)), 0);
  EXPECT_EQ(Cmp(data, Num(dtFloat, d + 2 * MSec), Num(dtDateTime, d)), 1);
}

// The year case has every lower part pointing the other way, so the most significant part must
// decide first. Offset values are compared as instants: 10:00 at +02:00 is 08:00 UTC and sorts
// before 09:00. For the offset of -5 hours and 30 minutes the minutes take the sign of the hours:
// 05:00 becomes 10:30 UTC, one minute after 10:29.
TEST(CompareFieldValueTest, SQLTimeStamps) {
  TFakeData data;
  RunCases(data, {
                     {"ms", Num(dtSQLTimeStamp, Ts(2024, 1, 1, 0, 0, 0, 0)),
                      Num(dtSQLTimeStamp, Ts(2024, 1, 1, 0, 0, 0, 1)), -1},
                     {"year", Num(dtSQLTimeStamp, Ts(2025, 1, 1, 0, 0, 0, 0)),
                      Num(dtSQLTimeStamp, Ts(2024, 12, 31, 23, 59, 59, 999)), 1},
                     {"equal", Num(dtSQLTimeStamp, Ts(2024, 5, 6, 7, 8, 9, 10)),
                      Num(dtSQLTimeStamp, Ts(2024, 5, 6, 7, 8, 9, 10)), 0},
                     // 10:00 +02:00 and 08:00 +00:00 are the same instant.
                     {"same instant", Num(dtSQLTimeStampOffset, TsOff(10, 0, 2, 0)),
                      Num(dtSQLTimeStampOffset, TsOff(8, 0, 0, 0)), 0},
                     {"offset decides", Num(dtSQLTimeStampOffset, TsOff(10, 0, 2, 0)),
                      Num(dtSQLTimeStampOffset, TsOff(9, 0, 0, 0)), -1},
                     {"negative offset", Num(dtSQLTimeStampOffset, TsOff(5, 0, -5, 30)),
                      Num(dtSQLTimeStampOffset, TsOff(10, 29, 0, 0)), 1},
                     // Five hours apart: still -1, not the field difference.
                     {"normalised", Num(dtSQLTimeStampOffset, TsOff(3, 0, 0, 0)),
                      Num(dtSQLTimeStampOffset, TsOff(8, 0, 0, 0)), -1},
                 });
}

TEST(CompareFieldValueTest, BcdAndFmtBcd) {
  TFakeData data;
  // Above 2^53 a double can't hold every integer: 2^53 + 1 would round to 2^53.
  const Int64 big = Int64(1) << 53;
  RunCases(data, {
                     // A round trip through a double would make these equal.
                     {"beyond 2^53", Num(dtBCD, big + 1), Num(dtBCD, big), 1},
                     {"limits", Num(dtBCD, INT64_MIN), Num(dtBCD, INT64_MAX), -1},
                     {"bcd equal", Num(dtBCD, Int64(12345)), Num(dtBCD, Int64(12345)), 0},
                     {"0.5 0.75", Bcd("0.5"), Bcd("0.75"), -1},
                     {"0.5 -0.25", Bcd("0.5"), Bcd("-0.25"), 1},
                     {"-0.5 -0.25", Bcd("-0.5"), Bcd("-0.25"), -1},
                     {"places", Bcd("1.50"), Bcd("1.5"), 0},
                     {"zero", Bcd("0"), Bcd("-0"), 0},
                     {"64 digits", Bcd("0.5"), Bcd(std::string(64, '9').c_str()), -1},
                     {"63 places", Bcd(("9." + std::string(63, '9')).c_str()), Bcd("0.5"), 1},
                 });
}

TEST(CompareFieldValueTest, EightBitTexts) {
  TFakeData data;
  // Only inequality is asserted, since this default comparison isn't ordinal and the test leaves
  // open which case sorts first.
  EXPECT_NE(Cmp(data, Str("abc"), Str("ABC")), 0);
  // With coPartialKey the first value is a key that may be a prefix of the second: "ab" matches
  // "abc", but "abc" against "ab" gives 1. With coPartialCompare it may occur anywhere, as "b"
  // does in "abc". Ordinal order goes by code, so "B" (0x42) comes before "a" (0x61), and trailing
  // blanks count. GUID texts ignore case without any option.
  RunCases(data,
           {
               {"case insensitive", Str("abc"), Str("ABC"), 0, coCaseInsensitive},
               {"ordinal upper first", Str("B"), Str("a"), -1, coOrdinalCompare},
               {"ordinal shorter first", Str("ab"), Str("abc"), -1, coOrdinalCompare},
               {"partial key", Str("ab"), Str("abc"), 0, coPartialKey, false},
               {"partial key longer", Str("abc"), Str("ab"), 1, coPartialKey, false},
               {"partial compare", Str("b"), Str("abc"), 0, coPartialCompare, false},
               {"partial compare miss", Str("x"), Str("abc"), 1, coPartialCompare, false},
               {"partial ci", Str("B"), Str("abc"), 0, coPartialCompare | coCaseInsensitive, false},
               {"no trim", Str("abc  "), Str("abc"), 1, coOrdinalCompare},
               {"guid case", Str("{ABCDEF00-0000-0000-0000-000000000000}", dtGuid),
                Str("{abcdef00-0000-0000-0000-000000000000}", dtGuid), 0},
               {"guid differs", Str("{00000000-0000-0000-0000-000000000001}", dtGuid),
                Str("{00000000-0000-0000-0000-000000000002}", dtGuid), -1},
           });
  // The trim setting of the field's kind.
  data.TrimVarChar = true;
  EXPECT_EQ(Cmp(data, Str("abc  "), Str("abc")), 0);
  EXPECT_EQ(Cmp(data, Str("abc"), Str("abc \0 ")), 0);
  EXPECT_EQ(Cmp(data, Str("abc  "), Str("abc"), 0, true), 1);  // a fixed field: TrimFixedChar
  data.TrimFixedChar = true;
  EXPECT_EQ(Cmp(data, Str("abc  "), Str("abc"), 0, true), 0);
}

TEST(CompareFieldValueTest, TextAgainstOtherTypes) {
  TFakeData data;
  // The text is the value and the other type belongs to the field, hence no swapped run.
  // UINT64_MAX must match its unsigned digits; taken as signed it would read -1. dtBCD is an Int64
  // with four implied decimals, so 125000 matches "12.5". A timestamp matches without a fraction
  // when its milliseconds are 0 and with three digits otherwise: 7 is ".007".
  RunCases(data,
           {
               {"int", Str("42"), Num(dtInt32, Int32(42)), 0, 0, false},
               {"uint64 as unsigned", Str("18446744073709551615"), Num(dtUInt64, UINT64_MAX), 0, 0,
                false},
               {"int64 min", Str("-9223372036854775808"), Num(dtInt64, INT64_MIN), 0, 0, false},
               {"float", Str("2.5"), Num(dtFloat, 2.5), 0, 0, false},
               {"bcd", Str("12.5"), Num(dtBCD, Int64(125000)), 0, 0, false},
               {"fmtbcd", Str("-1.25"), Bcd("-1.25"), 0, 0, false},
               {"wide", Str("abc"), WStr(u"abc"), 0, 0, false},
               {"wide differs", Str("abc"), WStr(u"abd"), -1, coOrdinalCompare, false},
               {"guid text", Str("{abcdef00-0000-0000-0000-000000000000}"),
                Str("{ABCDEF00-0000-0000-0000-000000000000}", dtGuid), 0, 0, false},
               {"timestamp", Str("2024-03-01 10:20:30"),
                Num(dtSQLTimeStamp, Ts(2024, 3, 1, 10, 20, 30, 0)), 0, 0, false},
               {"timestamp ms", Str("2024-03-01 10:20:30.007"),
                Num(dtSQLTimeStamp, Ts(2024, 3, 1, 10, 20, 30, 7)), 0, 0, false},
           });
  // The inner handler checks the message and rethrows, so the outer macro can still check the
  // class. An exception of another type passes the inner handler and fails the outer check.
  EXPECT_THROW(
      {
        try {
          Cmp(data, Str("x"), Num(dtSQLTimeStampOffset, TsOff(1, 0, 0, 0)));
        } catch (const EConvertError& e) {
          EXPECT_STREQ(e.what(), "Cannot convert type");
          // Without the rethrow EXPECT_THROW would see no exception and fail.
          throw;
        }
      },
      EConvertError);
}

TEST(CompareFieldValueTest, WideTexts) {
  TFakeData data;
  EXPECT_NE(Cmp(data, WStr(u"abc"), WStr(u"ABC")), 0);
  // The same options as for 8-bit text, with case folding that must also cover letters outside
  // ASCII. Against an 8-bit field the wide text is matched with UTF-8: U+00E9 equals the bytes C3
  // A9. An empty key is a prefix of any text and therefore matches.
  RunCases(data, {
                     {"case insensitive", WStr(u"abc"), WStr(u"ABC"), 0, coCaseInsensitive},
                     {"non-ascii ci", WStr(u"\u00e9t\u00e9"), WStr(u"\u00c9T\u00c9"), 0,
                      coCaseInsensitive},
                     {"ordinal", WStr(u"Z"), WStr(u"a"), -1, coOrdinalCompare},
                     {"empty key matches", WStr(u""), WStr(u"abc"), 0, coPartialKey, false},
                     {"partial key", WStr(u"ab"), WStr(u"abc"), 0, coPartialKey, false},
                     {"partial compare", WStr(u"bc"), WStr(u"abc"), 0, coPartialCompare, false},
                     {"8-bit field", WStr(u"\u00e9"), Str("\xc3\xa9"), 0, 0, false},
                     {"int", WStr(u"7"), Num(dtInt8, Int8(7)), 0, 0, false},
                     {"fmtbcd", WStr(u"0.5"), Bcd("0.5"), 0, 0, false},
                 });
  // A GUID field has no wide text.
  EXPECT_THROW(Cmp(data, WStr(u"x"), Str("{x}", dtGuid)), EConvertError);
  data.TrimVarChar = true;
  EXPECT_EQ(Cmp(data, WStr(u"abc  "), WStr(u"abc")), 0);
}

TEST(CompareFieldValueTest, Bytes) {
  TFakeData data;
  // For dtBytes a longer value equals a shorter one if the extra tail is all zeros: {1,2,0,0}
  // matches {1,2}, while {1,2,0,1} is greater. For dtVarBytes the length counts, so {1,2,0} is
  // greater than {1,2}. Bytes are unsigned; as signed values 0x80 would come before 0x7F.
  RunCases(
      data,
      {
          {"zero padding", Bin(dtBytes, {1, 2, 0, 0}), Bin(dtBytes, {1, 2}), 0},
          {"not padding", Bin(dtBytes, {1, 2, 0, 1}), Bin(dtBytes, {1, 2}), 1},
          {"padding stops at the other's length", Bin(dtBytes, {1, 0, 0}), Bin(dtBytes, {1, 0}), 0},
          {"varbytes shorter first", Bin(dtVarBytes, {1, 2}), Bin(dtVarBytes, {1, 2, 3}), -1},
          {"varbytes zero counts", Bin(dtVarBytes, {1, 2, 0}), Bin(dtVarBytes, {1, 2}), 1},
          {"unsigned", Bin(dtVarBytes, {0x80}), Bin(dtVarBytes, {0x7F}), 1},
          {"partial key", Bin(dtVarBytes, {1, 2}), Bin(dtVarBytes, {1, 2, 3}), 0, coPartialKey,
           false},
          {"partial compare", Bin(dtVarBytes, {2, 3}), Bin(dtVarBytes, {1, 2, 3}), 0,
           coPartialCompare, false},
      });
}

// A handle on either side is resolved to the BLOB's text, and 8-bit and wide content can be mixed.
// The last comparison is ordinal, so "a" (0x61) sorts before U+00E9.
TEST(CompareFieldValueTest, BlobsAsText) {
  TFakeData data;
  TBlob* memo = new TBlob(false);
  TBlob* wide = new TBlob(true);
  memo->SetAsString("abc");
  wide->SetAsWideString(u"\u00e9t\u00e9");
  EXPECT_EQ(Cmp(data, Handle(dtMemo, memo), Str("abd"), coOrdinalCompare), -1);
  EXPECT_EQ(Cmp(data, Handle(dtMemo, memo), Str("ABC"), coCaseInsensitive), 0);
  EXPECT_EQ(Cmp(data, Handle(dtWideMemo, wide), WStr(u"\u00e9t\u00e9")), 0);
  EXPECT_EQ(Cmp(data, Handle(dtWideMemo, wide), Str("\xc3\xa9t\xc3\xa9")), 0);
  // A text against a BLOB field, and two BLOBs.
  EXPECT_EQ(Cmp(data, Str("abc"), Handle(dtMemo, memo)), 0);
  EXPECT_EQ(Cmp(data, WStr(u"\u00e9t\u00e9"), Handle(dtWideMemo, wide)), 0);
  EXPECT_EQ(Cmp(data, Handle(dtMemo, memo), Handle(dtWideMemo, wide), coOrdinalCompare), -1);
  // Both objects are freed only after the last comparison, because the slots built above refer to
  // them by handle.
  TSharedObject::Free(memo);
  TSharedObject::Free(wide);
}

// The vectors differ only in their third element, so the comparison has to go past the equal ones.
// For the wide text check the expected literal is used only if the vector prints exactly as
// [1,2,3]; any other format turns it into "?" and makes the check fail.
TEST(CompareFieldValueTest, Vectors) {
  TFakeData data;
  TNyVector* a = new TNyVector(dtFloat32Vector, 3);
  TNyVector* b = new TNyVector(dtFloat32Vector, 3);
  a->SetAsString("[1,2,3]");
  b->SetAsString("[1,2,4]");
  EXPECT_EQ(Cmp(data, Handle(dtFloat32Vector, a), Handle(dtFloat32Vector, b)), -1);
  EXPECT_EQ(Cmp(data, Handle(dtFloat32Vector, b), Handle(dtFloat32Vector, a)), 1);
  EXPECT_EQ(Cmp(data, Handle(dtFloat32Vector, a), Handle(dtFloat32Vector, a)), 0);
  // A wide text against a vector field compares with the vector's text.
  EXPECT_EQ(Cmp(data, WStr(a->GetAsString() == "[1,2,3]" ? u"[1,2,3]" : u"?"),
                Handle(dtFloat32Vector, a)),
            0);
  // The other side must be a vector too.
  TBlob* blob = new TBlob(false);
  EXPECT_THROW(Cmp(data, Handle(dtFloat32Vector, a), Handle(dtMemo, blob)), Exception);
  TSharedObject::Free(blob);
  TSharedObject::Free(a);
  TSharedObject::Free(b);
}

TEST(CompareFieldValueTest, Variants) {
  TFakeData data;
  // A variant slot holds a handle to a TVariantObject, so each value needs its own object, which
  // the loop below frees again.
  auto make = [](const Variant& v) {
    TVariantObject* obj = new TVariantObject;
    obj->Value = v;
    return obj;
  };
  struct TVarCase {
    const char* Name;
    Variant A, B;
    int Expected;
    TCompareOptions Options = 0;
  };
  // Numbers compare by value across types. Types with no common ground compare by type code:
  // boolean (11) sorts after date (7), whatever the date, and null (1) before integer (3). A
  // string against a number goes by text, so "10" comes before "9". Byte arrays compare by length
  // first, which puts {1,2,3} after {9}, and by content only when the lengths are equal.
  const std::vector<TVarCase> cases = {
      {"strings", Variant("b"), Variant("a"), 1},
      {"int and double", Variant(Int32(3)), Variant(3.0), 0},
      {"int64 and byte", Variant(Int64(300)), Variant(Byte(255)), 1},
      {"boolean and date by type code", Variant(true), VarAsType(Variant(45000.0), varDate), 1},
      {"null and int by type code", Variant::Null(), Variant(Int32(0)), -1},
      {"null null", Variant::Null(), Variant::Null(), 0},
      {"string and int as text", Variant("10"), Variant(Int32(9)), -1, coOrdinalCompare},
      {"mixed strings ci", Variant("abc"), Variant(u"ABC"), 0, coCaseInsensitive},
      {"byte arrays", VarArrayFromBytes("\x01\x02", 2), VarArrayFromBytes("\x01\x03", 2), -1},
      {"byte array longer", VarArrayFromBytes("\x01\x02\x03", 3), VarArrayFromBytes("\x09", 1), 1},
      {"byte array and null", VarArrayFromBytes("\x01", 1), Variant::Null(), 1},
      {"byte array and int", VarArrayFromBytes("\x01", 1), Variant(Int32(1)),
       (varArray | varByte) > varInteger ? 1 : -1},
  };
  for (const TVarCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVariantObject* a = make(c.A);
    TVariantObject* b = make(c.B);
    EXPECT_EQ(Cmp(data, Handle(dtVariant, a), Handle(dtVariant, b), c.Options), c.Expected);
    // All variant cases have to negate when swapped, so the table needs no flag for it.
    EXPECT_EQ(Cmp(data, Handle(dtVariant, b), Handle(dtVariant, a), c.Options), -c.Expected);
    TSharedObject::Free(a);
    TSharedObject::Free(b);
  }
}

TEST(CompareFieldValueTest, TypesWithoutComparisonRaise) {
  TFakeData data;
  // The cast gives the list a single element type, which the range loop needs to deduce it.
  for (Word type : {dtUnknown, dtFixedChar, dtExtended, dtExtBytes, Word(dtTimeRecord)}) {
    SCOPED_TRACE(type);
    try {
      Cmp(data, Num(type, Int64(0)), Num(type, Int64(0)));
      // Reached only when the comparison returns normally; the failure is recorded without
      // throwing, so the remaining types are still tried.
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError&) {
      // This handler has to come before the one for Exception, the more general class, which would
      // otherwise take the conversion error and hide that the class is wrong.
      ADD_FAILURE() << "wrong class";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()),
                "Internal error in TData.InternalCompareFieldValuer.\r\nInvalid ValueType: " +
                    std::to_string(type));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Fields of records: null order, the slot read, heap values, mapped values

class CompareFieldsTest : public ::testing::Test {
 protected:
  // Each entry gives name, type and length; F also sets the last flag, which makes it a
  // fixed-length field. S, W, B, M and V keep their values outside the record, so comparing them
  // means following what the slot refers to.
  CompareFieldsTest()
      : data({{"I", dtInt32},
              {"S", dtExtString, 10},
              {"W", dtExtWideString, 10},
              {"B", dtExtVarBytes, 10},
              {"F", dtString, 5, 0, true},
              {"M", dtMemo},
              {"V", dtVariant}}) {
    // The tests build their records from data, so it has to be open before a test body starts.
    data.Open();
  }

  void PutInt(TTestRecord& r, Int32 v) {
    data.PutField(data.FieldByName("I"), r.Buf(), &v, 4, false);
  }

  // Records are locals of the test bodies, so they are destroyed before this container.
  TFakeData data;
};

TEST_F(CompareFieldsTest, NullOrderBothWays) {
  TTestRecord r1(data), r2(data);
  TFieldDesc* f = data.FieldByName("I");
  // Neither record has a value yet: two nulls are equal, with or without the inverted order.
  EXPECT_EQ(data.CompareFields(r1.Buf(), r2.Buf(), f, 0), 0);
  EXPECT_EQ(data.CompareFields(r1.Buf(), r2.Buf(), f, coInvertNullOrder), 0);
  PutInt(r2, 5);
  EXPECT_EQ(data.CompareFields(r1.Buf(), r2.Buf(), f, 0), -1);
  EXPECT_EQ(data.CompareFields(r1.Buf(), r2.Buf(), f, coInvertNullOrder), 1);
  EXPECT_EQ(data.CompareFields(r2.Buf(), r1.Buf(), f, 0), 1);
  EXPECT_EQ(data.CompareFields(r2.Buf(), r1.Buf(), f, coInvertNullOrder), -1);
  // With both sides filled, coInvertNullOrder has no effect: 7 against 5 is 1 either way.
  PutInt(r1, 7);
  EXPECT_EQ(data.CompareFields(r1.Buf(), r2.Buf(), f, 0), 1);
  EXPECT_EQ(data.CompareFields(r1.Buf(), r2.Buf(), f, coInvertNullOrder), 1);

  const Int32 five = 5;
  TTestRecord empty(data);
  // The third argument marks the value as null, and then the 5 behind the pointer must be ignored:
  // it equals the empty field and sorts before the 5 in r2.
  EXPECT_EQ(data.CompareFieldValueNull(&five, 0, true, dtInt32, empty.Buf(), f, 0), 0);
  EXPECT_EQ(data.CompareFieldValueNull(&five, 0, true, dtInt32, r2.Buf(), f, 0), -1);
  EXPECT_EQ(data.CompareFieldValueNull(&five, 0, true, dtInt32, r2.Buf(), f, coInvertNullOrder), 1);
  EXPECT_EQ(data.CompareFieldValueNull(&five, 0, false, dtInt32, empty.Buf(), f, 0), 1);
  EXPECT_EQ(data.CompareFieldValueNull(&five, 0, false, dtInt32, empty.Buf(), f, coInvertNullOrder),
            -1);
  EXPECT_EQ(data.CompareFieldValueNull(&five, 0, false, dtInt32, r2.Buf(), f, 0), 0);
  EXPECT_EQ(data.CompareFieldValueNull(&five, 0, false, dtInt32, r1.Buf(), f, 0), -1);
}

TEST_F(CompareFieldsTest, HeapValuesOfRecords) {
  TTestRecord r1(data), r2(data);
  data.PutField(data.FieldByName("S"), r1.Buf(), "abc", 3, false);
  data.PutField(data.FieldByName("S"), r2.Buf(), "ABD", 3, false);
  // Ignoring case, the last letter decides and "abc" comes before "ABD". In ordinal order the
  // first letter already decides: "a" (0x61) is after "A" (0x41), so the sign flips.
  EXPECT_EQ(data.CompareFields(r1.Buf(), r2.Buf(), data.FieldByName("S"), coCaseInsensitive), -1);
  EXPECT_EQ(data.CompareFields(r1.Buf(), r2.Buf(), data.FieldByName("S"), coOrdinalCompare), 1);
  EXPECT_EQ(
      data.CompareFieldValue("ab", 2, dtString, data.FieldByName("S"), r1.Buf(), coPartialKey), 0);

  const std::u16string w1 = u"x\u00e9", w2 = u"X\u00c9";
  // The length argument counts UTF-16 units, not bytes: two characters, four bytes.
  data.PutField(data.FieldByName("W"), r1.Buf(), w1.data(), 2, false);
  data.PutField(data.FieldByName("W"), r2.Buf(), w2.data(), 2, false);
  EXPECT_EQ(data.CompareFields(r1.Buf(), r2.Buf(), data.FieldByName("W"), coCaseInsensitive), 0);

  // The first two bytes are the length word, low byte first: 3, 0 announces the three bytes 1, 2,
  // 3. The length argument of PutField is therefore 0.
  const Byte b1[] = {3, 0, 1, 2, 3};
  const Byte b2[] = {2, 0, 1, 2};
  data.PutField(data.FieldByName("B"), r1.Buf(), b1, 0, false);
  data.PutField(data.FieldByName("B"), r2.Buf(), b2, 0, false);
  EXPECT_EQ(data.CompareFields(r1.Buf(), r2.Buf(), data.FieldByName("B"), 0), 1);
  EXPECT_EQ(data.CompareFields(r2.Buf(), r1.Buf(), data.FieldByName("B"), coPartialKey), 0);

  data.WriteBlob(data.FieldByName("M"), r1.Buf(), 0, 3, "abc");
  data.WriteBlob(data.FieldByName("M"), r2.Buf(), 0, 3, "abd");
  EXPECT_EQ(data.CompareFields(r1.Buf(), r2.Buf(), data.FieldByName("M"), 0), -1);

  // An integer and a double must be compared as numbers. By type code, integer (3) would come
  // before double (5) and the answer would be -1 instead of 1.
  const Variant v1(Int32(3)), v2(2.5);
  data.PutField(data.FieldByName("V"), r1.Buf(), &v1, 0, false);
  data.PutField(data.FieldByName("V"), r2.Buf(), &v2, 0, false);
  EXPECT_EQ(data.CompareFields(r1.Buf(), r2.Buf(), data.FieldByName("V"), 0), 1);
}

TEST_F(CompareFieldsTest, FixedFieldTrimsUnderTrimFixedChar) {
  TTestRecord r1(data), r2(data);
  TFieldDesc* f = data.FieldByName("F");
  // The blanks are stored as given; trimming belongs to the comparison, which is why changing a
  // setting later changes the answer for the same two records.
  data.PutField(f, r1.Buf(), "ab   ", 5, false);
  data.PutField(f, r2.Buf(), "ab", 2, false);
  EXPECT_EQ(data.CompareFields(r1.Buf(), r2.Buf(), f, coOrdinalCompare), 1);
  data.TrimVarChar = true;  // not the setting of a fixed field
  EXPECT_EQ(data.CompareFields(r1.Buf(), r2.Buf(), f, coOrdinalCompare), 1);
  data.TrimFixedChar = true;
  EXPECT_EQ(data.CompareFields(r1.Buf(), r2.Buf(), f, coOrdinalCompare), 0);
}

// A record set whose mapping delivers Int32 slots as allocated Int64 values times 10.
class TMappedData : public TFakeData {
 public:
  using TFakeData::TFakeData;
  // Replaces an Int32 slot with a new 8-byte buffer and reports its type through dataType. Fields
  // of other types go to the base class unchanged.
  void* GetMappedDataBuf(TFieldDesc* field, void* dataBuf, Word& dataLen, Word& dataType,
                         bool& hasParent, bool& isFixed, bool& noFree) override {
    if (field->DataType() != dtInt32)
      return TFakeData::GetMappedDataBuf(field, dataBuf, dataLen, dataType, hasParent, isFixed,
                                         noFree);
    void* buf = Marshal::AllocHGlobal(8);
    Store<Int64>(buf, Int64(Load<Int32>(dataBuf)) * 10);
    dataType = MapTo;
    // Hands the buffer over: the caller now has to free it once it is done.
    noFree = false;
    ++Allocated;
    return buf;
  }
  // Number of buffers handed out, so a test can tell that the mapping really ran and how often.
  int Allocated = 0;
  // Type reported for the buffer. The content is an Int64 whatever is set here, so another code
  // serves only to provoke an error.
  Word MapTo = dtInt64;
};

TEST(CompareFieldsMappedTest, MappedValuesUseTheConvertedType) {
  TMappedData data({{"I", dtInt32}});
  data.Open();
  TFieldDesc* f = data.FieldByName("I");
  TTestRecord r1(data), r2(data);
  const Int32 a = 4, b = 5;
  data.PutField(f, r1.Buf(), &a, 4, false);
  data.PutField(f, r2.Buf(), &b, 4, false);
  // The last argument turns the mapping on. The slots 4 and 5 are delivered as 40 and 50, and
  // reading them as Int64 keeps the order.
  EXPECT_EQ(data.CompareFields(r1.Buf(), r2.Buf(), f, 0, true), -1);
  // One buffer for each side: a field is mapped once per comparison.
  EXPECT_EQ(data.Allocated, 2);
  // The value is compared with the mapped value of the field: 50.
  const Int64 fifty = 50;
  EXPECT_EQ(data.CompareFieldValue(&fifty, 0, dtInt64, f, r2.Buf(), 0, true), 0);
  // With mapping off the slot is read as it is, so 5 equals the stored 5 and not 50.
  EXPECT_EQ(data.CompareFieldValue(&b, 0, dtInt32, f, r2.Buf(), 0, false), 0);
  // A null field delivers no mapped buffer: it sorts as null.
  TTestRecord empty(data);
  // A value against a null field gives 1, and the inverted order below gives -1, just as for
  // fields that aren't mapped.
  EXPECT_EQ(data.CompareFieldValue(&fifty, 0, dtInt64, f, empty.Buf(), 0, true), 1);
  EXPECT_EQ(data.CompareFieldValue(&fifty, 0, dtInt64, f, empty.Buf(), coInvertNullOrder, true),
            -1);
}

TEST(CompareFieldsMappedTest, MappedBufferIsFreedWhenTheComparisonRaises) {
  TMappedData data({{"I", dtInt32}});
  data.Open();
  TFieldDesc* f = data.FieldByName("I");
  TTestRecord r1(data), r2(data);
  const Int32 a = 4;
  data.PutField(f, r1.Buf(), &a, 4, false);
  data.PutField(f, r2.Buf(), &a, 4, false);
  data.MapTo = dtExtBytes;  // a type without a comparison; the leak check sees a lost buffer
  // The type is rejected only after the mapping has delivered its buffers, so they have to be
  // released on the way out of the exception too.
  EXPECT_THROW(data.CompareFields(r1.Buf(), r2.Buf(), f, 0, true), Exception);
  // Shows that both buffers existed when the comparison raised; with fewer, the cleanup of one
  // side wouldn't have been exercised.
  EXPECT_EQ(data.Allocated, 2);
}

}  // namespace
