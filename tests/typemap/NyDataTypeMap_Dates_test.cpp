#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "TypeMapTestUtil.h"
#include "core/NyFunctions_Dates.h"
#include "typemap/NyDataTypeMap_Routines.h"

using DC = TDataConverters;

namespace {

// Day numbers as Python's date.toordinal() gives them (0001-01-01 is 1).
constexpr Int32 Day18991230 = 693594;
constexpr Int32 Day20240105 = 738890;
constexpr Double MSecsPerDayD = 86400000.0;

using Slot = TSlot<24>;

TSQLTimeStamp TS(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int f = 0) {
  return TSQLTimeStamp{SmallInt(y), Word(mo), Word(d), Word(h), Word(mi), Word(s), UInt32(f)};
}

bool Same(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
  return CompareSQLTimeStamps(a, b) == 0;
}

}  // namespace

TEST(BoolTextTest, TextsAndParsing) {
  AnsiString t;
  DC::BoolToText(Int16(1), t);
  EXPECT_EQ(t, "True");
  DC::BoolToText(Int16(-1), t);
  EXPECT_EQ(t, "True");
  DC::BoolToText(false, t);
  EXPECT_EQ(t, "False");

  Slot s;
  EXPECT_EQ(DC::TextToBool("abc", s.bytes, false), csInvalidBooleanValue);
  EXPECT_TRUE(s.Untouched());
  EXPECT_EQ(DC::TextToBool("abc", s.bytes, true), csInvalidBooleanValue);
  EXPECT_EQ(s.Get<Int16>(), 0);
  EXPECT_EQ(s.bytes[2], 0xA5);
  EXPECT_EQ(DC::TextToBool(" true ", s.bytes, false), csSuccess);
  EXPECT_EQ(s.Get<Int16>(), -1);
  EXPECT_EQ(DC::TextToBool("0", s.bytes, false), csSuccess);
  EXPECT_EQ(s.Get<Int16>(), 0);
}

TEST(DateTextTest, DayNumbersAndTimes) {
  AnsiString t = "x";
  EXPECT_EQ(DC::DateToText(0, "", t), csInvalidDateTimeValue);
  EXPECT_EQ(t, "");
  EXPECT_EQ(DC::DateToText(Day18991230, "yyyy-mm-dd", t), csSuccess);
  EXPECT_EQ(t, "1899-12-30");
  EXPECT_EQ(DC::DateToText(Day20240105, "", t), csSuccess);
  EXPECT_EQ(t, "2024-01-05");
  EXPECT_EQ(DC::DateToText(1, "dd.mm.yyyy", t), csSuccess);
  EXPECT_EQ(t, "01.01.0001");

  EXPECT_EQ(DC::TimeToText(-1, "", t), csInvalidDateTimeValue);
  EXPECT_EQ(t, "");
  EXPECT_EQ(DC::TimeToText(43200000, "hh:nn", t), csSuccess);
  EXPECT_EQ(t, "12:00");
  EXPECT_EQ(DC::TimeToText(45296789, "", t), csSuccess);
  EXPECT_EQ(t, "12:34:56");
  EXPECT_EQ(DC::TimeToText(45296789, "hh:nn:ss.zzz", t), csSuccess);
  EXPECT_EQ(t, "12:34:56.789");

  const Double tenTwenty = Day20240105 * MSecsPerDayD + 37230000;
  EXPECT_EQ(DC::DateTimeToText(tenTwenty, "", t), csSuccess);
  EXPECT_EQ(t, "2024-01-05 10:20:30");
  EXPECT_EQ(DC::DateTimeToText(Day20240105 * MSecsPerDayD, "", t), csSuccess);
  EXPECT_EQ(t, "2024-01-05");
  EXPECT_EQ(DC::DateTimeToText(tenTwenty + 0.9, "yyyy hh:nn:ss.zzz", t), csSuccess);
  EXPECT_EQ(t, "2024 10:20:30.000");
  EXPECT_EQ(DC::DateTimeToText(-5, "", t), csInvalidDateTimeValue);
  EXPECT_EQ(DC::DateTimeToText(NAN, "", t), csInvalidDateTimeValue);
  EXPECT_EQ(DC::DateTimeToText(1000, "", t), csInvalidDateTimeValue);  // day 0 is no day
  EXPECT_EQ(t, "");
}

TEST(DateTimeToTimeStampCheckedTest, ReplacesWhatIsNoDayOrTime) {
  TTimeStamp ts;
  EXPECT_EQ(DC::DateTimeToTimeStampChecked(Day20240105 * MSecsPerDayD + 1.7, ts), csSuccess);
  EXPECT_EQ(ts.Date, Day20240105);
  EXPECT_EQ(ts.Time, 1);
  EXPECT_EQ(DC::DateTimeToTimeStampChecked(-MSecsPerDayD - 1, ts), csInvalidDateTimeValue);
  EXPECT_EQ(ts.Date, Day18991230);
  EXPECT_EQ(ts.Time, 0);
  EXPECT_EQ(DC::DateTimeToTimeStampChecked(INFINITY, ts), csInvalidDateTimeValue);
  EXPECT_EQ(ts.Date, Day18991230);
}

struct TrimCase {
  const char* format;
  Int32 length;
  const char* result;
};

class TrimTimeFormatTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTimeFormatTest, Result) {
  EXPECT_EQ(DC::TrimTimeFormat(GetParam().format, GetParam().length), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrimTimeFormatTest,
                         ::testing::Values(TrimCase{"hh:nn:ss AM/PM", 8, "hh:nn:ss"},
                                           TrimCase{"hh:nn:ss AM/PM", 14, "hh:nn:ss AM/PM"},
                                           TrimCase{"hh:nn:ss.zzz", 10, "hh:nn:ss.z"},
                                           TrimCase{"hh:nn:ss.zzz", 8, "hh:nn:ss"},
                                           TrimCase{"hh:nn ampm", 5, "hh:nn ampm"},
                                           TrimCase{"hh:nn AMPM", 5, "hh:nn"},
                                           TrimCase{"h:nn A/P", 4, "h:nn"},
                                           TrimCase{" hh:nn ", 3, "hh:nn"}));

TEST(SQLTimeStampTextTest, MidnightAndMilliseconds) {
  const TFormatSettings& fs = DefaultFormatSettings();
  AnsiString t;
  DC::SQLTimeStampToText(TS(2024, 1, 5), 0, "", fs, t);
  EXPECT_EQ(t, "2024-01-05 00:00:00");
  DC::SQLTimeStampToText(TS(2024, 1, 5, 10, 20, 30, 250), 3, "", fs, t);
  EXPECT_EQ(t, "2024-01-05 10:20:30.250");
  DC::SQLTimeStampToText(TS(2024, 1, 5, 10, 20, 30, 7), 5, "", fs, t);
  EXPECT_EQ(t, "2024-01-05 10:20:30.00700");
  DC::SQLTimeStampToText(TS(2024, 1, 5, 10, 20, 30, 987), 1, "", fs, t);
  EXPECT_EQ(t, "2024-01-05 10:20:30.9");
  DC::SQLTimeStampToText(TS(2024, 1, 5, 0, 0, 0, 250), 3, "yyyy", fs, t);
  EXPECT_EQ(t, "2024.250");

  TSQLTimeStampOffset o{2024, 1, 5, 10, 20, 30, 0, -3, 0};
  DC::SQLTimeStampOffsetToText(o, 0, "", t);
  EXPECT_EQ(t, "2024-01-05 10:20:30 -03:00");
  o.TimeZoneHour = 5;
  o.TimeZoneMinute = 30;
  DC::SQLTimeStampOffsetToText(o, 0, "", t);
  EXPECT_EQ(t, "2024-01-05 10:20:30 +05:30");
  o.TimeZoneHour = -10;
  o.TimeZoneMinute = 0;
  DC::SQLTimeStampOffsetToText(o, 0, "", t);
  EXPECT_EQ(t, "2024-01-05 10:20:30 -10:00");
  o.TimeZoneHour = 0;
  DC::SQLTimeStampOffsetToText(o, 0, "", t);
  EXPECT_EQ(t, "2024-01-05 10:20:30 +00:00");
  o.TimeZoneMinute = -30;  // an hour of 0 gives the minutes their own sign
  DC::SQLTimeStampOffsetToText(o, 0, "", t);
  EXPECT_EQ(t, "2024-01-05 10:20:30 -00:30");
}

struct ParseDateCase {
  int kind;  // 0 date, 1 time, 2 date and time
  const char* text;
  const char* format;
  bool ignore;
  TConvertStatus status;
  bool stored;
  Double value;  // day number, milliseconds, or the date-and-time number
};

class ParseDateTest : public ::testing::TestWithParam<ParseDateCase> {};

TEST_P(ParseDateTest, StatusAndValue) {
  const ParseDateCase& c = GetParam();
  Slot s;
  TConvertStatus status;
  if (c.kind == 0)
    status = DC::TextToDate(c.text, c.format, s.bytes, c.ignore);
  else if (c.kind == 1)
    status = DC::TextToTime(c.text, c.format, s.bytes, c.ignore);
  else
    status = DC::TextToDateTime(c.text, c.format, s.bytes, c.ignore);
  EXPECT_EQ(status, c.status);
  if (!c.stored) {
    EXPECT_TRUE(s.Untouched());
    return;
  }
  if (c.kind == 2) {
    EXPECT_EQ(s.Get<Double>(), c.value);
  } else {
    EXPECT_EQ(s.Get<Int32>(), static_cast<Int32>(c.value));
    EXPECT_EQ(s.bytes[4], 0xA5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDateTest,
    ::testing::Values(
        ParseDateCase{0, " 2024-01-05 ", "", false, csSuccess, true, Day20240105},
        ParseDateCase{0, "2024-01-05 10:30", "", false, csDataTruncated, true, Day20240105},
        ParseDateCase{0, "05.01.2024", "dd.mm.yyyy", false, csSuccess, true, Day20240105},
        ParseDateCase{0, "01/05/2024", "mm/dd/yyyy", false, csSuccess, true, Day20240105},
        ParseDateCase{0, "2024-02-30", "", false, csInvalidDateTimeValue, false, 0},
        ParseDateCase{0, "nonsense", "", true, csInvalidDateTimeValue, true, Day18991230},
        ParseDateCase{1, "10:30", "", false, csSuccess, true, 37800000},
        ParseDateCase{1, "10:30", "hh:nn", false, csSuccess, true, 37800000},
        ParseDateCase{1, "2024-01-05 10:20:30.5", "", false, csSuccess, true, 37230500},
        ParseDateCase{1, "25:00", "", false, csInvalidDateTimeValue, false, 0},
        ParseDateCase{1, "x", "", true, csInvalidDateTimeValue, true, 0},
        ParseDateCase{2, "2024-01-05 10:20:30", "yyyy-mm-dd hh:nn:ss", false, csSuccess, true,
                      Day20240105* MSecsPerDayD + 37230000},
        ParseDateCase{2, "05.01.2024", "dd.mm.yyyy", false, csSuccess, true,
                      Day20240105* MSecsPerDayD},
        ParseDateCase{2, "x", "", true, csInvalidDateTimeValue, true, Day18991230* MSecsPerDayD},
        ParseDateCase{2, "x", "", false, csInvalidDateTimeValue, false, 0}));

struct SplitCase {
  const char* text;
  const char* rest;
  UInt32 fraction;
};

class SplitSecondFractionTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitSecondFractionTest, RestAndMilliseconds) {
  AnsiString rest;
  UInt32 fraction = 77;
  DC::SplitSecondFraction(GetParam().text, DefaultFormatSettings(), rest, fraction);
  EXPECT_EQ(rest, GetParam().rest);
  EXPECT_EQ(fraction, GetParam().fraction);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitSecondFractionTest,
    ::testing::Values(SplitCase{"2024-01-05 10:20:30.123", "2024-01-05 10:20:30", 123},
                      SplitCase{"2024-01-05 10:20:30.5", "2024-01-05 10:20:30", 500},
                      SplitCase{"2024-01-05 10:20:30.1235", "2024-01-05 10:20:30", 124},
                      SplitCase{"2024-01-05 10:20:30.1234999", "2024-01-05 10:20:30", 123},
                      SplitCase{"2024-01-05 10:20:30.9996", "2024-01-05 10:20:30", 999},
                      SplitCase{"2024-01-05 10:20:30.", "2024-01-05 10:20:30", 0},
                      SplitCase{"10:20:30.123", "10:20:30.123", 0},
                      SplitCase{"2024-01-05 10:20:30.123 ", "2024-01-05 10:20:30.123 ", 0},
                      SplitCase{"2024-01-05", "2024-01-05", 0}));

TEST(SplitSecondFractionTest, ANonDigitInTheFractionRaises) {
  AnsiString rest;
  UInt32 fraction;
  EXPECT_THROW(
      DC::SplitSecondFraction("2024-01-05 10:20:30.12x", DefaultFormatSettings(), rest, fraction),
      EConvertError);
}

// A format parses with the date separator it writes itself.
TEST(TryTextToDateTest, TheFormatsOwnSeparator) {
  TDateTime dt;
  ASSERT_TRUE(DC::TryTextToDate("mm/dd/yyyy", "01/05/2024", dt));
  EXPECT_EQ(dt, EncodeDate(2024, 1, 5));
  EXPECT_FALSE(DC::TryTextToDate("mm/dd/yyyy", "01-05-2024", dt));
  TSQLTimeStamp ts;
  ASSERT_TRUE(DC::TryStrToSQLTimeStamp("01/05/2024 10:20:30.5", "mm/dd/yyyy hh:nn:ss", ts));
  EXPECT_EQ(ts.Year, 2024);
  EXPECT_EQ(ts.Month, 1);
  EXPECT_EQ(ts.Day, 5);
  EXPECT_EQ(ts.Fractions, 500u);
}

TEST(TryStrToSQLTimeStampTest, FractionsAreMilliseconds) {
  TSQLTimeStamp ts;
  ASSERT_TRUE(DC::TryStrToSQLTimeStamp("2024-01-05 10:20:30.1236", "yyyy-mm-dd hh:nn:ss", ts));
  EXPECT_TRUE(Same(ts, TS(2024, 1, 5, 10, 20, 30, 124)));
  ASSERT_TRUE(DC::TryStrToSQLTimeStamp(" 2024-01-05 10:20:30.123 ", "", ts));
  EXPECT_TRUE(Same(ts, TS(2024, 1, 5, 10, 20, 30, 123)));
  ASSERT_TRUE(DC::TryStrToSQLTimeStamp("05.01.2024 10:20:30.5", "dd.mm.yyyy hh:nn:ss", ts));
  EXPECT_TRUE(Same(ts, TS(2024, 1, 5, 10, 20, 30, 500)));
  // A trailing blank hides the fraction from the split; the parser's own reading stands.
  ASSERT_TRUE(DC::TryStrToSQLTimeStamp("2024-01-05 10:20:30.25 ", "yyyy-mm-dd hh:nn:ss", ts));
  EXPECT_TRUE(Same(ts, TS(2024, 1, 5, 10, 20, 30, 250)));
  EXPECT_FALSE(DC::TryStrToSQLTimeStamp("2024-13-05 10:20:30.5", "yyyy-mm-dd hh:nn:ss", ts));
  EXPECT_TRUE(Same(ts, TS(0, 0, 0, 0, 0, 0, 500)));
}

TEST(TextToSQLTimeStampTest, FailureLeavesTheParserResultOrTheSubstitute) {
  Slot s;
  EXPECT_EQ(DC::TextToSQLTimeStamp("2024-01-05 10:20:30", "", s.bytes, false), csSuccess);
  EXPECT_TRUE(Same(s.Get<TSQLTimeStamp>(), TS(2024, 1, 5, 10, 20, 30)));
  EXPECT_EQ(DC::TextToSQLTimeStamp("2024-13-05 10:20:30.5", "yyyy-mm-dd hh:nn:ss", s.bytes, false),
            csInvalidDateTimeValue);
  EXPECT_TRUE(Same(s.Get<TSQLTimeStamp>(), TS(0, 0, 0, 0, 0, 0, 500)));
  EXPECT_EQ(DC::TextToSQLTimeStamp("x", "", s.bytes, true), csInvalidDateTimeValue);
  EXPECT_TRUE(Same(s.Get<TSQLTimeStamp>(), TS(1899, 12, 30)));

  Slot o;
  EXPECT_EQ(DC::TextToSQLTimeStampOffset("x", "", o.bytes, false), csInvalidDateTimeValue);
  EXPECT_TRUE(o.Untouched());
  EXPECT_EQ(DC::TextToSQLTimeStampOffset("2024-01-05 10:20:30.125", "", o.bytes, false), csSuccess);
  const TSQLTimeStampOffset v = o.Get<TSQLTimeStampOffset>();
  EXPECT_EQ(v.Year, 2024);
  EXPECT_EQ(v.Second, 30);
  EXPECT_EQ(v.Fractions, 125u);
  EXPECT_EQ(v.TimeZoneHour, 0);
  EXPECT_EQ(v.TimeZoneMinute, 0);
  EXPECT_EQ(DC::TextToSQLTimeStampOffset("x", "", o.bytes, true), csInvalidDateTimeValue);
  EXPECT_EQ(o.Get<TSQLTimeStampOffset>().Year, 1899);
}

struct ValidateCase {
  TSQLTimeStamp value;
  TConvertStatus status;
};

class ValidateSQLTimeStampTest : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateSQLTimeStampTest, KeepsOrReplaces) {
  TSQLTimeStamp v = GetParam().value;
  EXPECT_EQ(DC::ValidateSQLTimeStamp(v), GetParam().status);
  EXPECT_TRUE(Same(v, GetParam().status == csSuccess ? GetParam().value : TS(1899, 12, 30)));
  TSQLTimeStamp copy;
  EXPECT_EQ(DC::GetValidSQLTimeStamp(GetParam().value, copy), GetParam().status);
  EXPECT_TRUE(Same(copy, v));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateSQLTimeStampTest,
    ::testing::Values(ValidateCase{TS(2023, 2, 29, 10), csInvalidSQLTimeStampValue},
                      ValidateCase{TS(2024, 2, 29, 10), csSuccess},
                      ValidateCase{TS(0, 0, 0, 25), csInvalidSQLTimeStampValue},
                      ValidateCase{TS(0, 0, 0, 10), csSuccess},
                      ValidateCase{TS(0, 0, 0, 0, 0, 0, 5000), csSuccess},
                      ValidateCase{TS(2024, 13, 1), csInvalidSQLTimeStampValue},
                      ValidateCase{TS(2024, 1, 0), csInvalidSQLTimeStampValue},
                      ValidateCase{TS(0, 1, 5), csInvalidSQLTimeStampValue},
                      ValidateCase{TS(2024, 1, 5, 23, 59, 60), csInvalidSQLTimeStampValue},
                      ValidateCase{TS(2024, 1, 5, 23, 59, 59, 999), csSuccess}));

TEST(ValidateSQLTimeStampTest, OffsetMinutes) {
  TSQLTimeStampOffset v{2024, 1, 5, 10, 0, 0, 0, 3, 60};
  EXPECT_EQ(DC::ValidateSQLTimeStampOffset(v), csInvalidSQLTimeStampValue);
  EXPECT_EQ(v.Year, 2024);
  EXPECT_EQ(v.TimeZoneMinute, 0);
  TSQLTimeStampOffset bad{2023, 2, 29, 10, 0, 0, 0, 3, 70};
  EXPECT_EQ(DC::ValidateSQLTimeStampOffset(bad), csInvalidSQLTimeStampValue);
  EXPECT_EQ(bad.Year, 1899);
  EXPECT_EQ(bad.TimeZoneHour, 3);
  EXPECT_EQ(bad.TimeZoneMinute, 70);  // only the fields were replaced
  TSQLTimeStampOffset copy;
  EXPECT_EQ(
      DC::GetValidSQLTimeStampOffset(TSQLTimeStampOffset{2023, 2, 29, 10, 0, 0, 0, 3, 70}, copy),
      csInvalidSQLTimeStampValue);
  EXPECT_EQ(copy.TimeZoneMinute, 0);
  EXPECT_EQ(
      DC::GetValidSQLTimeStampOffset(TSQLTimeStampOffset{2024, 1, 5, 10, 0, 0, 0, -14, 59}, copy),
      csSuccess);
}

TEST(TimeStampFormsTest, TimeStampsAndDayValues) {
  TTimeStamp ts;
  EXPECT_EQ(DC::SQLTimeStampToTimeStamp(TS(2024, 1, 5, 10, 20, 30, 250), ts), csSuccess);
  EXPECT_EQ(ts.Date, Day20240105);
  EXPECT_EQ(ts.Time, 37230250);
  EXPECT_EQ(DC::SQLTimeStampToTimeStamp(TS(0, 0, 0, 10), ts), csSuccess);
  EXPECT_EQ(ts.Date, Day18991230);
  EXPECT_EQ(ts.Time, 36000000);
  EXPECT_EQ(DC::SQLTimeStampToTimeStamp(TS(2023, 2, 29), ts), csInvalidSQLTimeStampValue);
  EXPECT_EQ(ts.Date, Day18991230);
  EXPECT_EQ(ts.Time, 0);

  TSQLTimeStamp back;
  DC::TimeStampToSQLTimeStamp(TTimeStamp{37230250, Day20240105}, back);
  EXPECT_TRUE(Same(back, TS(2024, 1, 5, 10, 20, 30, 250)));
  EXPECT_THROW(DC::TimeStampToSQLTimeStamp(TTimeStamp{0, 0}, back), EConvertError);
  EXPECT_THROW(DC::TimeStampToSQLTimeStamp(TTimeStamp{-1, Day20240105}, back), EConvertError);

  Int32 v;
  EXPECT_EQ(DC::SQLTimeStampToDateValue(TS(2024, 1, 5), v), csSuccess);
  EXPECT_EQ(v, Day20240105);
  EXPECT_EQ(DC::SQLTimeStampToDateValue(TS(2024, 1, 5, 0, 0, 0, 1), v), csDataTruncated);
  EXPECT_EQ(v, Day20240105);
  EXPECT_EQ(DC::SQLTimeStampToDateValue(TS(2024, 1, 32), v), csInvalidSQLTimeStampValue);
  EXPECT_EQ(v, Day18991230);
  EXPECT_EQ(DC::SQLTimeStampToTimeValue(TS(0, 0, 0, 10), v), csSuccess);
  EXPECT_EQ(v, 36000000);
  EXPECT_EQ(DC::SQLTimeStampToTimeValue(TS(1899, 12, 30, 0, 0, 1), v), csSuccess);
  EXPECT_EQ(v, 1000);
  EXPECT_EQ(DC::SQLTimeStampToTimeValue(TS(2024, 1, 5, 10), v), csDataTruncated);
  EXPECT_EQ(v, 36000000);
  EXPECT_EQ(DC::SQLTimeStampToTimeValue(TS(0, 0, 0, 24), v), csInvalidSQLTimeStampValue);
  EXPECT_EQ(v, 0);
}

// The local offset is fixed when the process first asks for it, so the cases are built around
// it: a value whose offset is the local one stays as it is, one an hour east of it moves an hour
// back.
TEST(TimeStampFormsTest, OffsetsMoveToTheLocalZone) {
  const int m = GetTimeZoneOffsetMinutes();
  auto offsetOf = [](int minutes, SmallInt& hour, SmallInt& minute) {
    hour = static_cast<SmallInt>(minutes / 60);
    minute = static_cast<SmallInt>(hour < 0 ? -(minutes % 60) : minutes % 60);
    if (hour == 0) minute = static_cast<SmallInt>(minutes);  // the minutes carry the sign
  };
  TSQLTimeStampOffset v{2024, 1, 5, 10, 20, 30, 250, 0, 0};
  offsetOf(m, v.TimeZoneHour, v.TimeZoneMinute);
  TSQLTimeStamp local;
  DC::SQLTimeStampOffsetToSQLTimeStamp(v, local);
  EXPECT_TRUE(Same(local, TS(2024, 1, 5, 10, 20, 30, 250)));

  offsetOf(m + 60, v.TimeZoneHour, v.TimeZoneMinute);
  DC::SQLTimeStampOffsetToSQLTimeStamp(v, local);
  EXPECT_TRUE(Same(local, TS(2024, 1, 5, 9, 20, 30, 250)));

  // Across a year's end, in both directions.
  TSQLTimeStampOffset late{2024, 12, 31, 23, 30, 0, 0, 0, 0};
  offsetOf(m - 45, late.TimeZoneHour, late.TimeZoneMinute);
  DC::SQLTimeStampOffsetToSQLTimeStamp(late, local);
  EXPECT_TRUE(Same(local, TS(2025, 1, 1, 0, 15)));
  TSQLTimeStampOffset early{2024, 1, 1, 0, 10, 5, 7, 0, 0};
  offsetOf(m + 30, early.TimeZoneHour, early.TimeZoneMinute);
  DC::SQLTimeStampOffsetToSQLTimeStamp(early, local);
  EXPECT_TRUE(Same(local, TS(2023, 12, 31, 23, 40, 5, 7)));

  TSQLTimeStampOffset withZone;
  DC::SQLTimeStampToSQLTimeStampOffset(TS(2024, 1, 5, 10), withZone);
  EXPECT_EQ(withZone.Hour, 10);
  EXPECT_EQ(withZone.TimeZoneHour, m / 60);
  EXPECT_EQ(withZone.TimeZoneMinute, std::abs(m % 60));
  DC::TimeStampToSQLTimeStampOffset(TTimeStamp{37230250, Day20240105}, withZone);
  EXPECT_EQ(withZone.Minute, 20);
  EXPECT_EQ(withZone.Fractions, 250u);

  TTimeStamp ts;
  offsetOf(m + 60, v.TimeZoneHour, v.TimeZoneMinute);
  EXPECT_EQ(DC::SQLTimeStampOffsetToTimeStamp(v, ts), csSuccess);
  EXPECT_EQ(ts.Date, Day20240105);
  EXPECT_EQ(ts.Time, 9 * 3600000 + 20 * 60000 + 30250);
  v.TimeZoneMinute = 75;
  EXPECT_EQ(DC::SQLTimeStampOffsetToTimeStamp(v, ts), csInvalidSQLTimeStampValue);
  EXPECT_EQ(ts.Date, Day18991230);
  EXPECT_EQ(ts.Time, 0);
}

TEST(GuidTextTest, CopyGuidTextBracesAndChecks) {
  char dest[40];
  std::memset(dest, '#', sizeof dest);
  Int32 sourceLen = 0, destLen = 38;
  EXPECT_EQ(
      DC::CopyGuidText(" 00010203-0405-0607-0809-0a0b0c0d0e0f ", sourceLen, dest, destLen, false),
      csSuccess);
  EXPECT_STREQ(dest, "{00010203-0405-0607-0809-0a0b0c0d0e0f}");
  EXPECT_EQ(sourceLen, 38);
  EXPECT_EQ(destLen, 38);

  std::memset(dest, '#', sizeof dest);
  destLen = 38;
  EXPECT_EQ(DC::CopyGuidText("abc", sourceLen, dest, destLen, false), csInvalidGUIDValue);
  EXPECT_EQ(dest[0], '#');
  EXPECT_EQ(DC::CopyGuidText("abc", sourceLen, dest, destLen, true), csInvalidGUIDValue);
  EXPECT_STREQ(dest, "{00000000-0000-0000-0000-000000000000}");

  // A destination shorter than a GUID text keeps its capacity.
  std::memset(dest, '#', sizeof dest);
  destLen = 10;
  EXPECT_EQ(
      DC::CopyGuidText("{00010203-0405-0607-0809-0A0B0C0D0E0F}", sourceLen, dest, destLen, false),
      csStringTruncated);
  EXPECT_EQ(dest[0], '#');
  destLen = 10;
  EXPECT_EQ(
      DC::CopyGuidText("{00010203-0405-0607-0809-0A0B0C0D0E0F}", sourceLen, dest, destLen, true),
      csStringTruncated);
  EXPECT_STREQ(dest, "{00010203-");
  EXPECT_EQ(dest[11], '#');
}

TEST(GuidTextTest, BytesToGuidTextKeepsTheStoredOrder) {
  Byte bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<Byte>(i);
  char dest[40];
  Int32 sourceLen = 16, destLen = 38;
  EXPECT_EQ(DC::BytesToGuidText(bytes, sourceLen, dest, destLen, false), csSuccess);
  EXPECT_STREQ(dest, "{00010203-0405-0607-0809-0A0B0C0D0E0F}");
  std::memset(dest, '#', sizeof dest);
  sourceLen = 15;
  destLen = 38;
  EXPECT_EQ(DC::BytesToGuidText(bytes, sourceLen, dest, destLen, false), csInvalidGUIDValue);
  EXPECT_EQ(dest[0], '#');
  sourceLen = 15;
  EXPECT_EQ(DC::BytesToGuidText(bytes, sourceLen, dest, destLen, true), csInvalidGUIDValue);
  EXPECT_STREQ(dest, "{00000000-0000-0000-0000-000000000000}");
}

struct GuidBytesCase {
  const char* text;
  Int32 destLen;
  bool ignore;
  TConvertStatus status;
  int written;    // bytes the destination receives
  int firstZero;  // index of the first byte that the decoding left 0 (16: none)
};

class GuidTextToBytesTest : public ::testing::TestWithParam<GuidBytesCase> {};

TEST_P(GuidTextToBytesTest, StatusAndBytes) {
  const GuidBytesCase& c = GetParam();
  Byte dest[20];
  std::memset(dest, 0xEE, sizeof dest);
  EXPECT_EQ(DC::GuidTextToBytes(c.text, -1, dest, c.destLen, c.ignore), c.status);
  for (int i = 0; i < 20; ++i) {
    if (i >= c.written)
      EXPECT_EQ(dest[i], 0xEE) << i;
    else if (i >= c.firstZero)
      EXPECT_EQ(dest[i], 0) << i;
    else
      EXPECT_EQ(dest[i], i + 0x10) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuidTextToBytesTest,
    ::testing::Values(
        GuidBytesCase{"{10111213-1415-1617-1819-1A1B1C1D1E1F}", 16, false, csSuccess, 16, 16},
        GuidBytesCase{"10111213-1415-1617-1819-1a1b1c1d1e1f", 20, false, csSuccess, 16, 16},
        GuidBytesCase{"101112131415161718191A1B1C1D1E1F", 16, false, csSuccess, 16, 16},
        GuidBytesCase{"{10111213-1415-1617-1819-1A1B1C1D1E1F}", 10, false, csBinaryTruncated, 0, 0},
        GuidBytesCase{"{10111213-1415-1617-1819-1A1B1C1D1E1F}", 10, true, csBinaryTruncated, 10, 0},
        GuidBytesCase{"{101112G3-1415-1617-1819-1A1B1C1D1E1F}", 16, false, csInvalidGUIDValue, 0,
                      0},
        GuidBytesCase{"{101112G3-1415-1617-1819-1A1B1C1D1E1F}", 16, true, csInvalidGUIDValue, 16,
                      3},
        GuidBytesCase{"1011", 16, true, csInvalidGUIDValue, 16, 2},
        GuidBytesCase{"101112131415161718191A1B1C1D1E1F20", 16, false, csInvalidGUIDValue, 0, 0}));
