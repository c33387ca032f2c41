#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>

#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Shared.h"
#include "memdata/MemData_StringHeap.h"
#include "memdata/MemData_Types.h"
#include "rtl/SysUtils.h"
#include "typemap/NyDataTypeMap_Routines.h"

using DC = TDataConverters;
using namespace std::string_literals;

namespace {

enum Kind { kString, kExtString, kWideString, kExtWideString };
constexpr Kind AllKinds[] = {kString, kExtString, kWideString, kExtWideString};

// A text source of one of the four kinds: the characters inline, or a slot pointing at them.
struct Source {
  std::string ansi;
  std::u16string wide;
  void* slot[1] = {nullptr};
  Source(Kind kind, const std::string& text) : ansi(text), wide(UTF8Decode(text)) {
    slot[0] = kind >= kWideString ? static_cast<void*>(wide.data()) : ansi.data();
  }
  void Fill(TConvertInfo& info, Kind kind) {
    info.Source =
        (kind == kExtString || kind == kExtWideString) ? static_cast<void*>(slot) : slot[0];
    info.SourceLen = static_cast<Int32>(kind >= kWideString ? wide.size() : ansi.size());
  }
};

#define NY_ROW(Dst) \
  { &DC::StringTo##Dst, &DC::ExtStringTo##Dst, &DC::WideStringTo##Dst, &DC::ExtWideStringTo##Dst }

struct Row {
  Word type;
  TConvertFunction f[4];
};
const Row Rows[] = {
    {dtBool, NY_ROW(Bool)},
    {dtInt8, NY_ROW(Int8)},
    {dtUInt8, NY_ROW(UInt8)},
    {dtInt16, NY_ROW(Int16)},
    {dtUInt16, NY_ROW(UInt16)},
    {dtInt32, NY_ROW(Int32)},
    {dtUInt32, NY_ROW(UInt32)},
    {dtInt64, NY_ROW(Int64)},
    {dtUInt64, NY_ROW(UInt64)},
    {dtSingle, NY_ROW(Single)},
    {dtFloat, NY_ROW(Float)},
    {dtExtended, NY_ROW(Extended)},
    {dtBCD, NY_ROW(BCD)},
    {dtFMTBCD, NY_ROW(FMTBCD)},
    {dtDate, NY_ROW(Date)},
    {dtTime, NY_ROW(Time)},
    {dtDateTime, NY_ROW(DateTime)},
    {dtSQLTimeStamp, NY_ROW(SQLTimeStamp)},
    {dtSQLTimeStampOffset, NY_ROW(SQLTimeStampOffset)},
    {dtString, NY_ROW(String)},
    {dtExtString, NY_ROW(ExtString)},
    {dtWideString, NY_ROW(WideString)},
    {dtExtWideString, NY_ROW(ExtWideString)},
    {dtMemo, NY_ROW(Memo)},
    {dtWideMemo, NY_ROW(WideMemo)},
    {dtBytes, NY_ROW(Bytes)},
    {dtVarBytes, NY_ROW(VarBytes)},
    {dtExtBytes, NY_ROW(ExtBytes)},
    {dtExtVarBytes, NY_ROW(ExtVarBytes)},
    {dtVariant, NY_ROW(Variant)},
    {dtGuid, NY_ROW(Guid)},
};

TConvertFunction Converter(Kind kind, Word dest) {
  for (const Row& r : Rows)
    if (r.type == dest) return r.f[kind];
  return nullptr;
}

// The value a number destination holds, as a long double.
long double ReadNumber(Word type, const void* p) {
  switch (type) {
    case dtBool:
      return Load<Int16>(p);
    case dtInt8:
      return Load<Int8>(p);
    case dtUInt8:
      return Load<UInt8>(p);
    case dtInt16:
      return Load<Int16>(p);
    case dtUInt16:
      return Load<UInt16>(p);
    case dtInt32:
      return Load<Int32>(p);
    case dtUInt32:
      return Load<UInt32>(p);
    case dtInt64:
      return Load<Int64>(p);
    case dtUInt64:
      return Load<UInt64>(p);
    case dtSingle:
      return Load<Single>(p);
    case dtFloat:
      return Load<Double>(p);
    case dtExtended:
      return LoadExtended(p);
    case dtBCD:
      return Load<Int64>(p);
    default:
      return -999;
  }
}

struct NumCase {
  const char* text;
  Word dest;
  bool ignore;
  TConvertStatus status;
  std::optional<long double> value;  // none: the destination is unchanged
};

void PrintTo(const NumCase& c, std::ostream* os) {
  *os << "'" << c.text << "' -> " << c.dest << (c.ignore ? " ignore" : "");
}

class TextToNumberTest : public ::testing::TestWithParam<NumCase> {};

TEST_P(TextToNumberTest, AllSourceKinds) {
  const NumCase& c = GetParam();
  for (Kind kind : AllKinds) {
    SCOPED_TRACE(kind);
    Source src(kind, c.text);
    alignas(8) Byte dest[16];
    std::memset(dest, 0x5A, sizeof dest);
    TConvertInfo info;
    src.Fill(info, kind);
    info.Dest = dest;
    info.IgnoreErrors = c.ignore;
    const Int32 len = info.SourceLen;
    EXPECT_EQ(Converter(kind, c.dest)(info), c.status);
    EXPECT_EQ(info.SourceLen, len);
    if (c.value) {
      EXPECT_EQ(ReadNumber(c.dest, dest), *c.value);
    } else {
      for (Byte b : dest) ASSERT_EQ(b, 0x5A);
    }
  }
}

constexpr long double U64Max = 18446744073709551615.0L;

INSTANTIATE_TEST_SUITE_P(
    Cases, TextToNumberTest,
    ::testing::Values(
        // Integer texts in every radix, blanks around.
        NumCase{"  42 ", dtInt8, false, csSuccess, 42},
        NumCase{"0x2A", dtInt8, false, csSuccess, 42}, NumCase{"$2A", dtInt8, false, csSuccess, 42},
        NumCase{"&52", dtInt8, false, csSuccess, 42},
        NumCase{"%101010", dtInt8, false, csSuccess, 42},
        NumCase{"$FFFFFFFFFFFFFFFF", dtInt64, false, csSuccess, -1},
        // Fractions and float texts.
        NumCase{"12.7", dtInt32, false, csFractionTruncated, std::nullopt},
        NumCase{"12.7", dtInt32, true, csFractionTruncated, 12},
        NumCase{"-12.7", dtInt32, true, csFractionTruncated, -12},
        NumCase{"1e3", dtInt16, false, csSuccess, 1000},
        // Ranges and their clamps.
        NumCase{"300", dtUInt8, false, csValueOutOfRange, std::nullopt},
        NumCase{"300", dtUInt8, true, csValueOutOfRange, 255},
        NumCase{"-5", dtUInt32, true, csValueOutOfRange, 0},
        NumCase{"-129", dtInt8, true, csValueOutOfRange, -128},
        NumCase{"300.5", dtInt8, true, csValueOutOfRange, 127},
        NumCase{"40000", dtInt16, true, csValueOutOfRange, 32767},
        NumCase{"70000", dtUInt16, true, csValueOutOfRange, 65535},
        NumCase{"2147483648", dtInt32, true, csValueOutOfRange, 2147483647},
        NumCase{"4294967296", dtUInt32, true, csValueOutOfRange, 4294967295.0L},
        NumCase{"abc", dtInt64, true, csInvalidIntegerValue, 0},
        NumCase{"abc", dtInt64, false, csInvalidIntegerValue, std::nullopt},
        NumCase{"1e30", dtInt64, true, csValueOutOfRange, 0},
        NumCase{"nan", dtInt32, true, csInvalidIntegerValue, 0},
        NumCase{"18446744073709551615", dtUInt64, false, csSuccess, U64Max},
        NumCase{"-1", dtUInt64, false, csValueOutOfRange, std::nullopt},
        NumCase{"1.5e19", dtUInt64, false, csSuccess, 15000000000000000000.0L},
        // The thousand separator is a blank: a blank inside is no number.
        NumCase{"1 000", dtInt32, false, csInvalidIntegerValue, std::nullopt},
        NumCase{"1 000", dtFloat, true, csInvalidNumericValue, 0},
        NumCase{"1,5", dtFloat, false, csInvalidNumericValue, std::nullopt},
        NumCase{"1,5", dtInt32, false, csInvalidIntegerValue, std::nullopt},
        // Floats.
        NumCase{"0.1", dtFloat, false, csSuccess, static_cast<long double>(0.1)},
        NumCase{"0.1", dtExtended, false, csSuccess, 0.1L},
        NumCase{"3.5E38", dtSingle, true, csValueOutOfRange, static_cast<long double>(3.4E38f)},
        NumCase{"3.5E38", dtSingle, false, csValueOutOfRange, std::nullopt},
        NumCase{"-inf", dtSingle, true, csValueOutOfRange, static_cast<long double>(-3.4E38f)},
        NumCase{"1e400", dtFloat, true, csValueOutOfRange, static_cast<long double>(DBL_MAX)},
        NumCase{"x", dtExtended, true, csInvalidNumericValue, 0},
        // Booleans: -1 for true.
        NumCase{"true", dtBool, false, csSuccess, -1},
        NumCase{"TRUE", dtBool, false, csSuccess, -1}, NumCase{"1", dtBool, false, csSuccess, -1},
        NumCase{"7", dtBool, false, csSuccess, -1}, NumCase{"2.5", dtBool, false, csSuccess, -1},
        NumCase{"false", dtBool, false, csSuccess, 0}, NumCase{"0.0", dtBool, false, csSuccess, 0},
        NumCase{"yes", dtBool, false, csInvalidBooleanValue, std::nullopt},
        NumCase{"T", dtBool, true, csInvalidBooleanValue, 0},
        NumCase{"", dtBool, false, csInvalidBooleanValue, std::nullopt},
        // dtBCD holds the value times 10000.
        NumCase{"12.34", dtBCD, false, csSuccess, 123400},
        NumCase{"1.23456", dtBCD, false, csFractionTruncated, std::nullopt},
        NumCase{"zz", dtBCD, true, csInvalidNumericValue, 0},
        NumCase{"zz", dtBCD, false, csInvalidNumericValue, std::nullopt}));

TEST(TextToNumberTest, SingleNaNAndCurrencyDouble) {
  Source src(kString, "nan");
  alignas(8) Byte dest[16] = {};
  TConvertInfo info;
  src.Fill(info, kString);
  info.Dest = dest;
  EXPECT_EQ(DC::StringToSingle(info), csSuccess);
  EXPECT_TRUE(std::isnan(Load<Single>(dest)));
  // A currency field takes the float converter's double, not a scaled integer.
  Source money(kString, "2.5");
  money.Fill(info, kString);
  EXPECT_EQ(DC::StringToFloat(info), csSuccess);
  EXPECT_EQ(Load<Double>(dest), 2.5);
}

TEST(TextToNumberTest, NegativeLengthAndForeignDigitsAreUnreadable) {
  for (Kind kind : AllKinds) {
    Source src(kind, "42");
    alignas(8) Byte dest[8] = {};
    TConvertInfo info;
    src.Fill(info, kind);
    info.SourceLen = -1;
    info.Dest = dest;
    EXPECT_EQ(Converter(kind, dtInt32)(info), csInvalidIntegerValue);
    EXPECT_EQ(Converter(kind, dtFloat)(info), csInvalidNumericValue);
    EXPECT_EQ(Converter(kind, dtBool)(info), csInvalidBooleanValue);
  }
  Source arabic(kWideString, "\u0664\u0662");
  alignas(8) Byte dest[8] = {};
  TConvertInfo info;
  arabic.Fill(info, kWideString);
  info.Dest = dest;
  EXPECT_EQ(DC::WideStringToInt32(info), csInvalidIntegerValue);
}

TEST(TextToNumberTest, FMTBCDFitsPrecisionAndScale) {
  alignas(8) Byte dest[sizeof(TBcd)];
  Source src(kString, "123.45");
  TConvertInfo info;
  src.Fill(info, kString);
  info.Dest = dest;
  info.DestLen = 10;
  info.DestScale = 2;
  ASSERT_EQ(DC::StringToFMTBCD(info), csSuccess);
  EXPECT_EQ(BcdToStr(Load<TBcd>(dest)), "123.45");
  info.DestScale = 1;
  std::memset(dest, 0x5A, sizeof dest);
  EXPECT_EQ(DC::StringToFMTBCD(info), csInvalidValueScale);
  EXPECT_EQ(dest[0], 0x5A);

  Source bad(kExtString, "nope");
  bad.Fill(info, kExtString);
  info.DestLen = 0;
  info.DestScale = 0;
  EXPECT_EQ(DC::ExtStringToFMTBCD(info), csInvalidNumericValue);
  EXPECT_EQ(dest[0], 0x5A);
  info.IgnoreErrors = true;
  EXPECT_EQ(DC::ExtStringToFMTBCD(info), csInvalidNumericValue);
  EXPECT_EQ(BcdCompare(Load<TBcd>(dest), ZeroBcd), 0);
}

// ---------------------------------------------------------------------------------------------
// Dates and times

constexpr Int32 Day20240229 = 738945;  // date(2024, 2, 29).toordinal()
constexpr Int32 MSecs134530 = 49530000;

struct DateCase {
  const char* text;
  const char* format;
  Word dest;
  bool ignore;
  TConvertStatus status;
  std::optional<double> value;  // dtDate, dtTime: the Int32; dtDateTime: the double
};

void PrintTo(const DateCase& c, std::ostream* os) {
  *os << "'" << c.text << "' fmt '" << c.format << "' -> " << c.dest;
}

class TextToDateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(TextToDateTest, AllSourceKinds) {
  const DateCase& c = GetParam();
  for (Kind kind : AllKinds) {
    SCOPED_TRACE(kind);
    Source src(kind, c.text);
    alignas(8) Byte dest[8];
    std::memset(dest, 0x5A, sizeof dest);
    TConvertInfo info;
    src.Fill(info, kind);
    info.Dest = dest;
    info.IgnoreErrors = c.ignore;
    info.Format = c.format;
    EXPECT_EQ(Converter(kind, c.dest)(info), c.status);
    if (!c.value) {
      for (Byte b : dest) ASSERT_EQ(b, 0x5A);
    } else if (c.dest == dtDateTime) {
      EXPECT_EQ(Load<Double>(dest), *c.value);
    } else {
      EXPECT_EQ(Load<Int32>(dest), *c.value);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextToDateTest,
    ::testing::Values(
        DateCase{"2024-02-29", "", dtDate, false, csSuccess, Day20240229},
        DateCase{" 2024-02-29 ", "", dtDate, false, csSuccess, Day20240229},
        DateCase{"2024-02-29 13:45:30", "", dtDate, false, csDataTruncated, Day20240229},
        DateCase{"29.02.2024", "dd.mm.yyyy", dtDate, false, csSuccess, Day20240229},
        DateCase{"02/29/2024", "mm/dd/yyyy", dtDate, false, csSuccess, Day20240229},
        DateCase{"2024-02-30", "", dtDate, false, csInvalidDateTimeValue, std::nullopt},
        DateCase{"words", "", dtDate, true, csInvalidDateTimeValue, 693594},
        DateCase{"13:45:30", "", dtTime, false, csSuccess, MSecs134530},
        DateCase{"2024-02-29 13:45:30", "", dtTime, false, csSuccess, MSecs134530},
        DateCase{"words", "", dtTime, true, csInvalidDateTimeValue, 0},
        DateCase{"2024-02-29 13:45:30", "", dtDateTime, false, csSuccess,
                 double(Day20240229) * 86400000 + MSecs134530},
        DateCase{"29.02.2024 13:45:30", "dd.mm.yyyy hh:nn:ss", dtDateTime, false, csSuccess,
                 double(Day20240229) * 86400000 + MSecs134530},
        DateCase{"words", "", dtDateTime, false, csInvalidDateTimeValue, std::nullopt},
        DateCase{"words", "", dtDateTime, true, csInvalidDateTimeValue, 693594.0 * 86400000}));

TEST(TextToDateTest, TimeFormatWithOwnSeparators) {
  // A time format whose fields are parted by "." is read with the time separator of the
  // settings; the text must use it.
  Source src(kString, "13:45:30");
  alignas(8) Byte dest[8] = {};
  TConvertInfo info;
  src.Fill(info, kString);
  info.Dest = dest;
  info.Format = "hh:nn:ss";
  EXPECT_EQ(DC::StringToTime(info), csSuccess);
  EXPECT_EQ(Load<Int32>(dest), MSecs134530);
}

TSQLTimeStamp ReadTimeStamp(Kind kind, const std::string& text, const std::string& format,
                            bool ignore, TConvertStatus expected,
                            const TFormatSettings* fs = nullptr) {
  Source src(kind, text);
  alignas(8) Byte dest[sizeof(TSQLTimeStamp)];
  std::memset(dest, 0x5A, sizeof dest);
  TConvertInfo info;
  src.Fill(info, kind);
  info.Dest = dest;
  info.Format = format;
  info.FormatSettings = fs;
  info.IgnoreErrors = ignore;
  EXPECT_EQ(Converter(kind, dtSQLTimeStamp)(info), expected) << text;
  return Load<TSQLTimeStamp>(dest);
}

bool SameStamp(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
  return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour &&
         a.Minute == b.Minute && a.Second == b.Second && a.Fractions == b.Fractions;
}

TEST(TextToSQLTimeStampTest, FormatsFractionsAndFailures) {
  const TSQLTimeStamp want{2024, 2, 29, 13, 45, 30, 124};
  for (Kind kind : AllKinds) {
    SCOPED_TRACE(kind);
    // Fractions are milliseconds, rounded half up.
    EXPECT_TRUE(
        SameStamp(ReadTimeStamp(kind, "2024-02-29 13:45:30.1235", "", false, csSuccess), want));
    EXPECT_TRUE(SameStamp(ReadTimeStamp(kind, "words", "", true, csInvalidDateTimeValue),
                          TSQLTimeStamp{1899, 12, 30, 0, 0, 0, 0}));
    EXPECT_TRUE(SameStamp(ReadTimeStamp(kind, "words", "", false, csInvalidDateTimeValue),
                          TSQLTimeStamp{}));
  }
  // The format case splits the fraction itself.
  EXPECT_TRUE(SameStamp(ReadTimeStamp(kExtString, "29.02.2024 13:45:30.1235", "dd.mm.yyyy hh:nn:ss",
                                      false, csSuccess),
                        want));
  // The dtString source reads with its FormatSettings, not with Format.
  TFormatSettings fs = DefaultFormatSettings();
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.DateSeparator = '/';
  EXPECT_TRUE(SameStamp(ReadTimeStamp(kString, "29/02/2024 13:45:30.1235", "yyyy-mm-dd hh:nn:ss",
                                      false, csSuccess, &fs),
                        want));
  ReadTimeStamp(kExtString, "29/02/2024 13:45:30.1235", "yyyy-mm-dd hh:nn:ss", false,
                csInvalidDateTimeValue, &fs);
}

TEST(TextToSQLTimeStampTest, TextWithoutZoneReadsWithZoneZero) {
  for (Kind kind : AllKinds) {
    Source src(kind, "2024-02-29 13:45:30");
    alignas(8) Byte dest[sizeof(TSQLTimeStampOffset)];
    std::memset(dest, 0x5A, sizeof dest);
    TConvertInfo info;
    src.Fill(info, kind);
    info.Dest = dest;
    ASSERT_EQ(Converter(kind, dtSQLTimeStampOffset)(info), csSuccess);
    const auto v = Load<TSQLTimeStampOffset>(dest);
    EXPECT_EQ(v.Year, 2024);
    EXPECT_EQ(v.Second, 30);
    EXPECT_EQ(v.TimeZoneHour, 0);
    EXPECT_EQ(v.TimeZoneMinute, 0);

    Source bad(kind, "words");
    bad.Fill(info, kind);
    std::memset(dest, 0x5A, sizeof dest);
    EXPECT_EQ(Converter(kind, dtSQLTimeStampOffset)(info), csInvalidDateTimeValue);
    EXPECT_EQ(dest[0], 0x5A);
    info.IgnoreErrors = true;
    EXPECT_EQ(Converter(kind, dtSQLTimeStampOffset)(info), csInvalidDateTimeValue);
    EXPECT_EQ(Load<TSQLTimeStampOffset>(dest).Year, 1899);
  }
}

// The offset text ends in the zone; that zone reads back. Other endings stay unreadable.
TEST(TextToSQLTimeStampTest, ReadsTheZoneTheOffsetTextWrites) {
  struct Case {
    const char* text;
    TConvertStatus status;
    Int16 hour, minute;
  };
  const Case cases[] = {
      {"2024-02-29 13:45:30 +02:00", csSuccess, 2, 0},
      {"2024-02-29 13:45:30 -05:30", csSuccess, -5, 30},
      {"2024-02-29 13:45:30 +00:00  ", csSuccess, 0, 0},
      {"2024-02-29 13:45:30 +5:45", csSuccess, 5, 45},
      {"2024-02-29 13:45:30 -00:30", csInvalidDateTimeValue, 0, 0},  // the sign is the hour's
      {"2024-02-29 13:45:30 +02:60", csInvalidDateTimeValue, 0, 0},
      {"2024-02-29 13:45:30 +123:00", csInvalidDateTimeValue, 0, 0},
      {"2024-02-29 13:45:30 +02", csInvalidDateTimeValue, 0, 0},
      {"2024-02-29 13:45:30 UTC", csInvalidDateTimeValue, 0, 0},
      {"words +02:00", csInvalidDateTimeValue, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (Kind kind : AllKinds) {
      Source src(kind, c.text);
      alignas(8) Byte dest[sizeof(TSQLTimeStampOffset)];
      std::memset(dest, 0x5A, sizeof dest);
      TConvertInfo info;
      src.Fill(info, kind);
      info.Dest = dest;
      ASSERT_EQ(Converter(kind, dtSQLTimeStampOffset)(info), c.status);
      if (c.status != csSuccess) {
        EXPECT_EQ(dest[0], 0x5A);
        continue;
      }
      const auto v = Load<TSQLTimeStampOffset>(dest);
      EXPECT_EQ(v.Year, 2024);
      EXPECT_EQ(v.Hour, 13);
      EXPECT_EQ(v.Second, 30);
      EXPECT_EQ(v.TimeZoneHour, c.hour);
      EXPECT_EQ(v.TimeZoneMinute, c.minute);
    }
  }
}

// What the offset-to-text converter writes, the reverse reads as the same 20 bytes.
TEST(TextToSQLTimeStampTest, OffsetTextRoundTrip) {
  const TSQLTimeStampOffset values[] = {
      {2024, 1, 2, 12, 34, 56, 0, 0, 0},
      {2024, 1, 2, 12, 34, 56, 0, 2, 0},
      {1999, 12, 31, 23, 59, 59, 0, -5, 30},
      {2024, 5, 1, 0, 0, 0, 0, 14, 0},
  };
  for (const TSQLTimeStampOffset& value : values) {
    alignas(8) Byte source[sizeof value];
    Store<TSQLTimeStampOffset>(source, value);
    char text[64] = {};
    TConvertInfo there;
    there.Source = source;
    there.Dest = text;
    there.DestLen = 63;
    ASSERT_EQ(DC::SQLTimeStampOffsetToString(there), csSuccess);
    SCOPED_TRACE(text);
    alignas(8) Byte back[sizeof value];
    TConvertInfo home;
    home.Source = text;
    home.SourceLen = static_cast<Int32>(std::strlen(text));
    home.Dest = back;
    ASSERT_EQ(DC::StringToSQLTimeStampOffset(home), csSuccess);
    EXPECT_EQ(std::memcmp(back, source, sizeof value), 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Text, memo, binary, Variant and GUID destinations

struct Chars {
  alignas(8) Byte bytes[64];
  Chars() { std::memset(bytes, '#', sizeof bytes); }
  std::string Ansi(size_t n) const { return std::string(reinterpret_cast<const char*>(bytes), n); }
  std::u16string Wide(size_t n) const {
    std::u16string s(n, u'\0');
    std::memcpy(s.data(), bytes, n * 2);
    return s;
  }
};

TEST(TextToTextTest, PiecesAndTruncation) {
  for (Kind kind : {kString, kExtString}) {
    Source src(kind, "abcdefghij");
    Chars d;
    TConvertInfo info;
    src.Fill(info, kind);
    info.SourceOffset = 4;
    info.Dest = d.bytes;
    info.DestLen = 100;
    ASSERT_EQ(Converter(kind, dtString)(info), csSuccess);
    EXPECT_EQ(d.Ansi(7), "efghij\0"s);
    EXPECT_EQ(info.SourceLen, 6);
    EXPECT_EQ(info.DestLen, 6);

    Chars t;
    src.Fill(info, kind);
    info.SourceOffset = 0;
    info.Dest = t.bytes;
    info.DestLen = 5;
    EXPECT_EQ(Converter(kind, dtString)(info), csStringTruncated);
    EXPECT_EQ(t.bytes[0], '#');
    EXPECT_EQ(info.SourceLen, 10);
    EXPECT_EQ(info.DestLen, 5);
    src.Fill(info, kind);
    info.DestLen = 5;
    info.IgnoreErrors = true;
    EXPECT_EQ(Converter(kind, dtString)(info), csStringTruncated);
    EXPECT_EQ(t.Ansi(6), "abcde\0"s);
    EXPECT_EQ(info.DestLen, 5);
  }
}

TEST(TextToTextTest, NegativeLengthReadsToTheNulOnlyUnconverted) {
  std::string text("abc\0def", 7);
  Source src(kString, text);
  Chars a, w;
  TConvertInfo info;
  src.Fill(info, kString);
  info.SourceLen = -1;
  info.Dest = a.bytes;
  info.DestLen = 20;
  ASSERT_EQ(DC::StringToString(info), csSuccess);
  EXPECT_EQ(a.Ansi(4), "abc\0"s);
  EXPECT_EQ(info.DestLen, 3);

  info.SourceLen = -1;
  info.Dest = w.bytes;
  info.DestLen = 20;
  ASSERT_EQ(DC::StringToWideString(info), csSuccess);
  EXPECT_EQ(w.Wide(1), u"\0"s);
  EXPECT_EQ(info.DestLen, 0);
}

TEST(TextToTextTest, ConversionCountsConvertedUnits) {
  Source src(kString, "\xC3\xA9");  // one character, two UTF-8 bytes
  Chars w;
  TConvertInfo info;
  src.Fill(info, kString);
  info.Dest = w.bytes;
  info.DestLen = 10;
  ASSERT_EQ(DC::StringToWideString(info), csSuccess);
  EXPECT_EQ(info.SourceLen, 1);
  EXPECT_EQ(w.Wide(2), u"\u00e9\0"s);

  Source wide(kExtWideString, "\xC3\xA9z");
  Chars a;
  wide.Fill(info, kExtWideString);
  info.Dest = a.bytes;
  info.DestLen = 10;
  ASSERT_EQ(DC::ExtWideStringToString(info), csSuccess);
  EXPECT_EQ(info.SourceLen, 3);
  EXPECT_EQ(a.Ansi(4), "\xC3\xA9z\0"s);
}

TEST(TextToTextTest, HeapPiecesReplaceTheBuffer) {
  TStringHeap heap;
  void* slot[1] = {nullptr};
  for (Kind kind : AllKinds) {
    SCOPED_TRACE(kind);
    slot[0] = nullptr;
    Source first(kind, "abc"), second(kind, "defg");
    TConvertInfo info;
    info.StringHeap = &heap;
    first.Fill(info, kind);
    info.Dest = slot;
    info.DestLen = 100;
    ASSERT_EQ(Converter(kind, dtExtString)(info), csSuccess);
    const Int32 end = info.DestLen;
    EXPECT_EQ(end, 3);
    void* firstBuffer = slot[0];
    second.Fill(info, kind);
    info.DestOffset = end;
    info.DestLen = 100;
    ASSERT_EQ(Converter(kind, dtExtString)(info), csSuccess);
    EXPECT_NE(slot[0], firstBuffer);
    EXPECT_STREQ(static_cast<const char*>(slot[0]), "abcdefg");
    EXPECT_EQ(info.DestLen, 7);

    slot[0] = nullptr;
    first.Fill(info, kind);
    info.DestOffset = 0;
    info.DestLen = 10;
    ASSERT_EQ(Converter(kind, dtExtWideString)(info), csSuccess);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(slot[0])), u"abc");
  }
}

TEST(TextToBinaryTest, BytesOfTheText) {
  Source wide(kWideString, "AB");
  Chars d;
  TConvertInfo info;
  wide.Fill(info, kWideString);
  info.Dest = d.bytes;
  info.DestLen = 10;
  ASSERT_EQ(DC::WideStringToBytes(info), csSuccess);
  EXPECT_EQ(d.Ansi(5), "A\0B\0#"s);
  EXPECT_EQ(info.DestLen, 4);

  Source ansi(kString, "abc");
  Chars v;
  ansi.Fill(info, kString);
  info.Dest = v.bytes;
  info.DestLen = 10;
  ASSERT_EQ(DC::StringToVarBytes(info), csSuccess);
  EXPECT_EQ(v.Ansi(6),
            "\x03\x00"
            "abc#"s);

  Chars t;
  ansi.Fill(info, kString);
  info.Dest = t.bytes;
  info.DestLen = 2;
  EXPECT_EQ(DC::StringToBytes(info), csBinaryTruncated);
  EXPECT_EQ(t.bytes[0], '#');
  ansi.Fill(info, kString);
  info.DestLen = 2;
  info.IgnoreErrors = true;
  EXPECT_EQ(DC::StringToBytes(info), csBinaryTruncated);
  EXPECT_EQ(t.Ansi(3), "ab#");

  TStringHeap heap;
  void* slot[1] = {nullptr};
  Source ext(kExtWideString, "AB");
  ext.Fill(info, kExtWideString);
  info.StringHeap = &heap;
  info.Dest = slot;
  info.DestLen = 10;
  info.IgnoreErrors = false;
  ASSERT_EQ(DC::ExtWideStringToExtVarBytes(info), csSuccess);
  EXPECT_EQ(std::string(static_cast<const char*>(slot[0]), 6),
            "\x04\x00"
            "A\0B\0"s);
  ext.Fill(info, kExtWideString);
  info.DestLen = 10;
  ASSERT_EQ(DC::ExtWideStringToExtBytes(info), csSuccess);
  EXPECT_EQ(std::string(static_cast<const char*>(slot[0]), 4), "A\0B\0"s);
  EXPECT_EQ(info.DestLen, 4);
}

struct BlobRef {
  TBlob* blob;
  void* slot[1];
  explicit BlobRef(bool isUnicode = false, const std::string& content = "")
      : blob(new TBlob(isUnicode)) {
    if (!content.empty()) blob->Write(0, static_cast<UInt32>(content.size()), content.data());
    slot[0] = blob->GetHandle();
  }
  ~BlobRef() { TSharedObject::Free(blob); }
  std::string Bytes() const {
    std::string s(blob->GetSize(), '\0');
    if (!s.empty()) blob->Read(0, static_cast<UInt32>(s.size()), s.data());
    return s;
  }
};

TEST(TextToBlobTest, MemoWideMemoAndBlob) {
  BlobRef memo(false, "old content");
  Source src(kExtString, "abc");
  TConvertInfo info;
  src.Fill(info, kExtString);
  info.Dest = memo.slot;
  ASSERT_EQ(DC::ExtStringToMemo(info), csSuccess);
  EXPECT_EQ(memo.Bytes(), "abc");
  EXPECT_EQ(info.DestLen, 3);
  EXPECT_FALSE(memo.blob->IsUnicode());

  src.Fill(info, kExtString);
  info.DestLen = 2;
  EXPECT_EQ(DC::ExtStringToMemo(info), csStringTruncated);
  EXPECT_EQ(memo.Bytes(), "abc");

  BlobRef wide;
  src.Fill(info, kExtString);
  info.Dest = wide.slot;
  info.DestLen = 0;
  ASSERT_EQ(DC::ExtStringToWideMemo(info), csSuccess);
  EXPECT_TRUE(wide.blob->IsUnicode());
  EXPECT_EQ(wide.Bytes(), "a\0b\0c\0"s);

  BlobRef ansiData(false, "xyz");
  src.Fill(info, kExtString);
  info.Dest = ansiData.slot;
  EXPECT_THROW(DC::ExtStringToWideMemo(info), Exception);
  EXPECT_EQ(ansiData.Bytes(), "xyz");

  // UTF-16 into dtBlob: raw bytes, the Unicode flag untouched.
  BlobRef raw(false, "xyz");
  Source w(kWideString, "AB");
  w.Fill(info, kWideString);
  info.Dest = raw.slot;
  info.DestLen = 0;
  ASSERT_EQ(DC::WideStringToBlob(info), csSuccess);
  EXPECT_EQ(raw.Bytes(), "A\0B\0"s);
  EXPECT_FALSE(raw.blob->IsUnicode());
}

TEST(TextToVariantTest, WholeTextWhateverTheOffsets) {
  TVariantObject* obj = new TVariantObject();
  void* slot[1] = {obj->GetHandle()};
  for (Kind kind : AllKinds) {
    Source src(kind, "h\xC3\xA9llo");
    TConvertInfo info;
    src.Fill(info, kind);
    info.SourceOffset = 2;
    info.DestOffset = 3;
    info.DestLen = 1;
    info.Dest = slot;
    ASSERT_EQ(Converter(kind, dtVariant)(info), csSuccess);
    EXPECT_EQ(obj->Value.VarType(), kind >= kWideString ? varOleStr : varString);
    EXPECT_EQ(VarToStr(obj->Value), "h\xC3\xA9llo");
  }
  TSharedObject::Free(obj);
}

TEST(TextToGuidTest, BracesCaseAndInvalidText) {
  const std::string bare = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  for (Kind kind : AllKinds) {
    SCOPED_TRACE(kind);
    Chars d;
    Source src(kind, bare);
    TConvertInfo info;
    src.Fill(info, kind);
    info.Dest = d.bytes;
    info.DestLen = 38;
    ASSERT_EQ(Converter(kind, dtGuid)(info), csSuccess);
    EXPECT_EQ(d.Ansi(39), "{" + bare + "}\0"s);
    EXPECT_EQ(info.DestLen, 38);

    Source lower(kind, " {6f9619ff-8b86-d011-b42d-00c04fc964ff} ");
    lower.Fill(info, kind);
    info.DestLen = 38;
    ASSERT_EQ(Converter(kind, dtGuid)(info), csSuccess);
    EXPECT_EQ(d.Ansi(38), "{6f9619ff-8b86-d011-b42d-00c04fc964ff}");

    Chars z;
    Source bad(kind, "not a guid");
    bad.Fill(info, kind);
    info.Dest = z.bytes;
    info.DestLen = 38;
    EXPECT_EQ(Converter(kind, dtGuid)(info), csInvalidGUIDValue);
    EXPECT_EQ(z.bytes[0], '#');
    bad.Fill(info, kind);
    info.DestLen = 38;
    info.IgnoreErrors = true;
    EXPECT_EQ(Converter(kind, dtGuid)(info), csInvalidGUIDValue);
    EXPECT_EQ(z.Ansi(38), "{00000000-0000-0000-0000-000000000000}");
  }
}

}  // namespace
