// SQL timestamps: records, null test, comparison, validation, date-time numbers, texts. Expected
// date-time numbers and weekday names come from Python's datetime module.

#include "memdata/NyTimeStamp.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/NyFunctions_Dates.h"

namespace {

constexpr double kHalfMillisecond = 0.5 / 86400000.0;

TSQLTimeStamp TS(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, UInt32 f = 0) {
  return {SmallInt(y), Word(mo), Word(d), Word(h), Word(mi), Word(s), f};
}

TSQLTimeStampOffset TSO(int y, int mo, int d, int h, int mi, int s, UInt32 f, int zh, int zm) {
  return {SmallInt(y), Word(mo), Word(d),      Word(h),     Word(mi),
          Word(s),     f,        SmallInt(zh), SmallInt(zm)};
}

::testing::AssertionResult Same(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
  if (std::memcmp(&a, &b, sizeof a) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << SQLTimeStampToStr("yyyy-mm-dd hh:nn:ss.zzz", a) << " (" << a.Fractions << ") vs "
         << SQLTimeStampToStr("yyyy-mm-dd hh:nn:ss.zzz", b) << " (" << b.Fractions << ")";
}

::testing::AssertionResult Same(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b) {
  if (std::memcmp(&a, &b, sizeof a) == 0) return ::testing::AssertionSuccess();
  const TSQLTimeStamp pa{a.Year, a.Month, a.Day, a.Hour, a.Minute, a.Second, a.Fractions};
  const TSQLTimeStamp pb{b.Year, b.Month, b.Day, b.Hour, b.Minute, b.Second, b.Fractions};
  return ::testing::AssertionFailure()
         << Same(pa, pb).message() << " offsets " << a.TimeZoneHour << ":" << a.TimeZoneMinute
         << " vs " << b.TimeZoneHour << ":" << b.TimeZoneMinute;
}

TEST(SQLTimeStampLayout, RecordsAreRaw) {
  static_assert(offsetof(TSQLTimeStamp, Year) == 0);
  static_assert(offsetof(TSQLTimeStamp, Month) == 2);
  static_assert(offsetof(TSQLTimeStamp, Day) == 4);
  static_assert(offsetof(TSQLTimeStamp, Hour) == 6);
  static_assert(offsetof(TSQLTimeStamp, Minute) == 8);
  static_assert(offsetof(TSQLTimeStamp, Second) == 10);
  static_assert(offsetof(TSQLTimeStamp, Fractions) == 12);
  static_assert(offsetof(TSQLTimeStampOffset, Fractions) == 12);
  static_assert(offsetof(TSQLTimeStampOffset, TimeZoneHour) == 16);
  static_assert(offsetof(TSQLTimeStampOffset, TimeZoneMinute) == 18);
  EXPECT_TRUE(IsNullSQLTimeStamp(NullSQLTimeStamp));
  EXPECT_TRUE(IsNullSQLTimeStampOffset(NullSQLTimeStampOffset));
}

TEST(SQLTimeStampNull, EveryFieldCounts) {
  EXPECT_FALSE(IsNullSQLTimeStamp(TS(0, 0, 0, 0, 0, 0, 1)));  // only Fractions set
  EXPECT_FALSE(IsNullSQLTimeStamp(TS(0, 0, 0, 0, 0, 1)));
  EXPECT_FALSE(IsNullSQLTimeStamp(TS(1, 0, 0)));
  EXPECT_FALSE(IsNullSQLTimeStampOffset(TSO(0, 0, 0, 0, 0, 0, 0, 0, 30)));
  EXPECT_FALSE(IsNullSQLTimeStampOffset(TSO(0, 0, 0, 0, 0, 0, 0, -1, 0)));
  EXPECT_FALSE(IsNullSQLTimeStampOffset(TSO(0, 0, 0, 0, 0, 0, 5, 0, 0)));
}

TEST(SQLTimeStampCompare, FieldByField) {
  EXPECT_EQ(CompareSQLTimeStamps(TS(2024, 1, 1, 0, 0, 0, 5), TS(2024, 1, 1, 0, 0, 0, 7)), -1);
  EXPECT_EQ(CompareSQLTimeStamps(TS(2024, 1, 1, 0, 0, 0, 7), TS(2024, 1, 1, 0, 0, 0, 5)), 1);
  EXPECT_EQ(CompareSQLTimeStamps(TS(2024, 1, 1, 10), TS(2024, 1, 1, 10)), 0);
  EXPECT_EQ(CompareSQLTimeStamps(TS(2023, 12, 31, 23, 59, 59, 999), TS(2024, 1, 1)), -1);
  EXPECT_EQ(CompareSQLTimeStamps(TS(2024, 2, 1), TS(2024, 1, 31, 23)), 1);
  // Year compares as unsigned: a stored -1 is 65535.
  EXPECT_EQ(CompareSQLTimeStamps(TS(-1, 1, 1), TS(9999, 1, 1)), 1);
  // Fractions compare by value, also far apart.
  EXPECT_EQ(CompareSQLTimeStamps(TS(2024, 1, 1, 0, 0, 0, 0), TS(2024, 1, 1, 0, 0, 0, 0x80000001)),
            -1);
}

TEST(SQLTimeStampCompare, OffsetsCompareInUtcAndReturnTheDifference) {
  const auto ten = TSO(2024, 5, 1, 10, 0, 0, 0, 2, 0);
  const auto eight = TSO(2024, 5, 1, 8, 0, 0, 0, 0, 0);
  EXPECT_EQ(CompareSQLTimeStampOffsets(ten, eight), 0);
  EXPECT_EQ(CompareSQLTimeStampOffsets(TSO(2024, 5, 1, 10, 0, 0, 0, 2, 0),
                                       TSO(2024, 5, 1, 8, 30, 0, 0, 0, 0)),
            -30);
  EXPECT_EQ(CompareSQLTimeStampOffsets(TSO(2024, 5, 1, 8, 0, 0, 0, -5, -0),
                                       TSO(2024, 5, 1, 12, 0, 0, 0, 0, 0)),
            1);  // 13:00 UTC against 12:00: the hour decides by 1
  EXPECT_EQ(CompareSQLTimeStampOffsets(TSO(2024, 5, 1, 0, 0, 0, 9, 0, 0),
                                       TSO(2024, 5, 1, 0, 0, 0, 2, 0, 0)),
            7);
  // Across midnight: 2024-01-01 01:30 +02:00 is 2023-12-31 23:30 UTC.
  EXPECT_EQ(CompareSQLTimeStampOffsets(TSO(2024, 1, 1, 1, 30, 0, 0, 2, 0),
                                       TSO(2023, 12, 31, 23, 30, 0, 0, 0, 0)),
            0);
}

TEST(SQLTimeStampOffsetMoves, ToUtcAndBack) {
  struct Case {
    TSQLTimeStampOffset local;
    TSQLTimeStamp utc;
  } const cases[] = {
      {TSO(2024, 1, 1, 1, 30, 0, 0, 2, 0), TS(2023, 12, 31, 23, 30)},
      {TSO(2024, 1, 1, 23, 30, 0, 0, -1, 0), TS(2024, 1, 2, 0, 30)},
      {TSO(2024, 3, 1, 0, 15, 42, 123, 5, 30), TS(2024, 2, 29, 18, 45, 42, 123)},
      {TSO(2023, 3, 1, 0, 15, 0, 0, 5, 30), TS(2023, 2, 28, 18, 45)},
      {TSO(2024, 12, 31, 20, 0, 0, 0, -9, 30), TS(2025, 1, 1, 5, 30)},
      {TSO(2024, 6, 1, 12, 0, 0, 0, 14, 0), TS(2024, 5, 31, 22, 0)},
      {TSO(2024, 6, 1, 12, 0, 0, 0, -12, 0), TS(2024, 6, 2, 0, 0)},
      {TSO(2024, 6, 1, 12, 0, 0, 0, 0, 0), TS(2024, 6, 1, 12, 0)},
      {TSO(2024, 6, 1, 12, 0, 0, 0, 0, 30), TS(2024, 6, 1, 11, 30)},  // +00:30
      {TSO(1899, 12, 30, 0, 10, 0, 0, 1, 0), TS(1899, 12, 29, 23, 10)},
  };
  for (const auto& c : cases) {
    const TSQLTimeStamp utc = SQLTimeStampOffsetToUTC(c.local);
    EXPECT_TRUE(Same(utc, c.utc));
    // Applying the offset to the UTC fields gives the local ones back.
    TSQLTimeStampOffset back{c.utc.Year,      c.utc.Month,          c.utc.Day,
                             c.utc.Hour,      c.utc.Minute,         c.utc.Second,
                             c.utc.Fractions, c.local.TimeZoneHour, c.local.TimeZoneMinute};
    const TSQLTimeStamp local = ApplySQLTimeStampOffset(back);
    EXPECT_TRUE(Same(local, TS(c.local.Year, c.local.Month, c.local.Day, c.local.Hour,
                               c.local.Minute, c.local.Second, c.local.Fractions)));
  }
  // A zero offset moves nothing and encodes nothing, not even an impossible date.
  EXPECT_TRUE(
      Same(SQLTimeStampOffsetToUTC(TSO(2024, 2, 30, 10, 0, 0, 0, 0, 0)), TS(2024, 2, 30, 10)));
  EXPECT_THROW(SQLTimeStampOffsetToUTC(TSO(2024, 2, 30, 10, 0, 0, 0, 1, 0)), EConvertError);
}

TEST(SQLTimeStampValidity, IsValid) {
  EXPECT_TRUE(IsValidSQLTimeStamp(TS(2024, 2, 29, 23, 59, 59, 999)));
  EXPECT_FALSE(IsValidSQLTimeStamp(TS(2023, 2, 29)));
  EXPECT_TRUE(IsValidSQLTimeStamp(TS(2000, 2, 29)));
  EXPECT_FALSE(IsValidSQLTimeStamp(TS(1900, 2, 29)));
  EXPECT_TRUE(IsValidSQLTimeStamp(TS(2024, 4, 0)));  // day 0 is not tested
  EXPECT_FALSE(IsValidSQLTimeStamp(TS(2024, 4, 31)));
  EXPECT_FALSE(IsValidSQLTimeStamp(TS(2024, 0, 1)));
  EXPECT_FALSE(IsValidSQLTimeStamp(TS(2024, 13, 1)));
  EXPECT_FALSE(IsValidSQLTimeStamp(TS(2024, 1, 1, 24)));
  EXPECT_FALSE(IsValidSQLTimeStamp(TS(2024, 1, 1, 0, 60)));
  EXPECT_FALSE(IsValidSQLTimeStamp(TS(2024, 1, 1, 0, 0, 60)));
  EXPECT_TRUE(IsValidSQLTimeStamp(TS(2024, 1, 1, 0, 0, 0, 123456)));  // Fractions not tested
  EXPECT_FALSE(IsValidSQLTimeStamp(NullSQLTimeStamp));                // month 0

  EXPECT_TRUE(IsValidSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, 0, 0, 14, 0)));
  EXPECT_FALSE(IsValidSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, 0, 0, 14, 30)));
  EXPECT_TRUE(IsValidSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, 0, 0, -12, 0)));
  EXPECT_TRUE(IsValidSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, 0, 0, -12, 45)));
  EXPECT_FALSE(IsValidSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, 0, 0, -13, 0)));
  EXPECT_FALSE(IsValidSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, 0, 0, 15, 0)));
  EXPECT_FALSE(IsValidSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, 0, 0, 5, 60)));
  EXPECT_FALSE(IsValidSQLTimeStampOffset(TSO(2024, 2, 30, 0, 0, 0, 0, 5, 0)));
}

TEST(SQLTimeStampValidity, Check) {
  EXPECT_NO_THROW(CheckSQLTimeStamp(NullSQLTimeStamp));
  EXPECT_NO_THROW(CheckSQLTimeStamp(TS(0, 0, 0, 0, 0, 0, 77)));  // only Fractions: passes
  EXPECT_NO_THROW(CheckSQLTimeStamp(TS(2024, 2, 29, 23, 59, 59)));
  EXPECT_NO_THROW(CheckSQLTimeStamp(TS(0, 0, 0, 10, 20, 30)));  // a time without a date
  EXPECT_NO_THROW(CheckSQLTimeStamp(TS(2024, 1, 1)));
  for (const auto& bad :
       {TS(2024, 0, 1), TS(2024, 1, 0), TS(0, 1, 1), TS(2023, 2, 29), TS(2024, 13, 1)}) {
    try {
      CheckSQLTimeStamp(bad);
      ADD_FAILURE() << "passed " << bad.Year << "-" << bad.Month << "-" << bad.Day;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, "'" + std::to_string(bad.Year) + "-" + std::to_string(bad.Month) + "-" +
                               std::to_string(bad.Day) + "' is not a valid date");
    }
  }
  for (const auto& bad : {TS(2024, 1, 1, 24), TS(2024, 1, 1, 0, 60), TS(0, 0, 0, 0, 0, 60)}) {
    try {
      CheckSQLTimeStamp(bad);
      ADD_FAILURE() << "passed";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, "Invalid SQL date/time values");
    }
  }

  EXPECT_NO_THROW(CheckSQLTimeStampOffset(NullSQLTimeStampOffset));
  EXPECT_NO_THROW(CheckSQLTimeStampOffset(TSO(0, 0, 0, 0, 0, 0, 5, 0, 0)));
  EXPECT_NO_THROW(CheckSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, 0, 0, -14, 0)));
  EXPECT_NO_THROW(CheckSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, 0, 0, 14, 0)));
  EXPECT_NO_THROW(CheckSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, 0, 0, -13, 0)));
  for (const auto& bad : {TSO(2024, 1, 1, 0, 0, 0, 0, -14, 30), TSO(2024, 1, 1, 0, 0, 0, 0, 15, 0),
                          TSO(2024, 1, 1, 0, 0, 0, 0, 14, 1), TSO(2024, 1, 1, 0, 0, 0, 0, 5, 60),
                          TSO(2024, 1, 1, 24, 0, 0, 0, 0, 0), TSO(2024, 2, 30, 0, 0, 0, 0, 0, 0),
                          TSO(0, 0, 0, 0, 0, 0, 0, 15, 0)}) {
    try {
      CheckSQLTimeStampOffset(bad);
      ADD_FAILURE() << "passed " << bad.TimeZoneHour << ":" << bad.TimeZoneMinute;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, "Invalid SQL date/time values");
    }
  }
}

TEST(SQLTimeStampDateTime, ToTheMillisecond) {
  struct Case {
    TSQLTimeStamp ts;
    TDateTime dt;
  } const cases[] = {
      {TS(2024, 2, 29, 13, 45, 30, 250), 45351.573266782405},
      {TS(1800, 6, 15, 8, 30, 15, 125), -36357.35434172454},
      {TS(1899, 12, 29, 23, 59, 59, 999), -1.9999999884259259},
      {TS(9999, 12, 31, 23, 59, 59, 999), 2958465.9999999884},
      {TS(1, 1, 1, 0, 0, 0, 1), -693593.0000000115},
      {TS(1899, 12, 30, 0, 0, 0, 0), 0},
      {TS(1899, 12, 30, 12, 0, 0, 0), 0.5},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(Same(DateTimeToSQLTimeStamp(c.dt), c.ts)) << c.dt;
    EXPECT_NEAR(SQLTimeStampToDateTime(c.ts), c.dt, kHalfMillisecond);
    EXPECT_TRUE(Same(DateTimeToSQLTimeStamp(SQLTimeStampToDateTime(c.ts)), c.ts));
  }
  // The null timestamp is 0, not a date of year 0.
  EXPECT_EQ(SQLTimeStampToDateTime(NullSQLTimeStamp), 0);
  EXPECT_EQ(SQLTimeStampOffsetToDateTime(NullSQLTimeStampOffset), 0);
  // Fractions are milliseconds: 1000 and more is no time, also when the low 16 bits would be.
  EXPECT_THROW(SQLTimeStampToDateTime(TS(2024, 1, 1, 0, 0, 0, 1000)), EConvertError);
  EXPECT_THROW(SQLTimeStampToDateTime(TS(2024, 1, 1, 0, 0, 0, 65536 + 5)), EConvertError);
  EXPECT_THROW(SQLTimeStampToDateTime(TS(2024, 13, 1)), EConvertError);
  EXPECT_THROW(SQLTimeStampToDateTime(TS(2024, 1, 1, 24)), EConvertError);
}

TEST(SQLTimeStampDateTime, OffsetForms) {
  const TDateTime dt = 45351.573266782405;  // 2024-02-29 13:45:30.250
  const TSQLTimeStampOffset given = DateTimeToSQLTimeStampOffset(dt, -5, 30);
  EXPECT_TRUE(Same(given, TSO(2024, 2, 29, 13, 45, 30, 250, -5, 30)));
  EXPECT_NEAR(SQLTimeStampOffsetToDateTime(given), dt, kHalfMillisecond);  // offset not applied

  const int m = GetTimeZoneOffsetMinutes();
  const TSQLTimeStampOffset local = DateTimeToSQLTimeStampOffset(dt);
  EXPECT_EQ(local.TimeZoneHour, m / 60);
  EXPECT_EQ(local.TimeZoneMinute, std::abs(m % 60));
  EXPECT_EQ(local.Fractions, 250u);
}

struct FormatCase {
  const char* format;
  TSQLTimeStamp ts;
  const char* text;
};

TEST(SQLTimeStampText, FormatTokens) {
  const TSQLTimeStamp leap = TS(2024, 2, 29, 13, 45, 30, 250);
  const TSQLTimeStamp early = TS(2024, 2, 29, 0, 5, 7, 7);
  const FormatCase cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", leap, "2024-02-29 13:45:30.250"},
      {"yy/m/d h:n:s", TS(2005, 3, 4, 5, 6, 7), "05-3-4 5:6:7"},
      {"y yyy yyyyy", TS(987, 1, 1), "87 0987 0987"},
      {"ddd dddd aaa aaaa", leap, "Thu Thursday Thu Thursday"},
      {"dddd", TS(1800, 6, 15), "Sunday"},
      {"mmm mmmm mmmmm", leap, "Feb February February"},
      {"ddddd", leap, "2024-02-29"},
      {"dddddd", leap, "Thursday, February 29, 2024"},
      {"t", leap, "13:45"},
      {"tt", leap, "13:45:30"},
      {"c", leap, "2024-02-29 13:45:30"},
      {"", leap, "2024-02-29 13:45:30"},
      {"", TS(2024, 2, 29), "2024-02-29"},
      {"", TS(2024, 2, 29, 0, 0, 0, 1), "2024-02-29 00:00:00"},
      {"z", early, "0"},
      {"zz", TS(2024, 1, 1, 0, 0, 0, 123), "12"},
      {"zzz", early, "007"},
      {"zzzz", leap, "2500"},
      {"zzzzzz", leap, "250000"},
      {"zzzzzzzzz", leap, "2500000"},
      {"h:mm AM/PM", early, "12:05 AM"},
      {"hh:mm", early, "00:05"},
      {"h:mm am/pm", leap, "1:45 pm"},
      {"h:mm a/p", leap, "1:45 p"},
      {"h:mm A/P", early, "12:05 A"},
      {"hh:nn ampm", leap, "01:45 PM"},
      {"hh:nn ampm", early, "12:05 AM"},
      {"hh 'h' hh AM/PM", leap, "13 h 01 PM"},  // an H, even quoted, ends the search
      {"hh h AM/PM", leap, "13 1 PM"},          // only from the last H before the marker
      {"AM/PM hh", leap, "PM 01"},              // a marker sets the 12-hour clock for the rest
      {"\"yyyy\" 'mm' yyyy", leap, "yyyy mm 2024"},
      {"mm/dd", leap, "02-29"},  // month: no H before it
      {"hh mm", leap, "13 45"},  // after an H, M is minutes
      {"hh:mm:ss mm", leap, "13:45:30 02"},
      {"hh x mm", leap, "13 x 02"},  // a letter between: month again
      {"ddd", TS(2024, 2, 30), ""},  // no such day, no name
      {"mmm", TS(2024, 0, 1), ""},
      {"Q#", leap, "Q#"},
      {"'unterminated", leap, "unterminated"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SQLTimeStampToStr(c.format, c.ts), c.text) << "'" << c.format << "'";
}

// After an hour only m and mm are minutes; mmm and mmmm name the month. Each row also goes
// through FormatDateTime of the same moment, which reads the letters the same way (names from
// Python's datetime: 3988-06-11 is a Saturday).
TEST(SQLTimeStampText, MonthNamesAndMinutesAfterAnHour) {
  const TSQLTimeStamp june = TS(3988, 6, 11, 10, 6, 27, 104);
  const TSQLTimeStamp leap = TS(2024, 2, 29, 13, 45, 30, 250);
  const FormatCase cases[] = {
      {"hh mmmm", june, "10 June"},
      {"dddd d mmmm yyyy hh:mm:ss.zzz", june, "Saturday 11 June 3988 10:06:27.104"},
      {"h m", leap, "13 45"},
      {"hh mm", leap, "13 45"},
      {"hh mmm", leap, "13 Feb"},
      {"hh:mmmm", leap, "13:February"},
      {"hhmmm", leap, "13Feb"},
      {"hh'h'mm", leap, "13h45"},
      {"hh 'at' mmmm", leap, "13 at February"},
      {"hh mmm mm", leap, "13 Feb 02"},
      {"hh AM/PM mm", leap, "01 PM 02"},
      {"h ampm mmm", leap, "1 PM Feb"},
      {"hh:mmm a/p", leap, "01:Feb p"},
      {"mmm hh:mm", leap, "Feb 13:45"},
      {"hh n mmmm", leap, "13 45 February"},
      {"hh:nn mm", leap, "13:45 02"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SQLTimeStampToStr(c.format, c.ts), c.text) << "'" << c.format << "'";
    EXPECT_EQ(FormatDateTime(c.format, SQLTimeStampToDateTime(c.ts)), c.text)
        << "'" << c.format << "'";
  }
  // A record without a month still writes its minutes, and no name.
  EXPECT_EQ(SQLTimeStampToStr("hh:mm mmmm.", TS(2024, 0, 1, 13, 45)), "13:45 .");
}

TEST(SQLTimeStampText, SettingsAndOneLevelOfExpansion) {
  TFormatSettings fs;
  fs.DateSeparator = '.';
  fs.TimeSeparator = '\0';
  fs.ShortDateFormat = "dd/mm/yyyy c t";  // c and t inside an expansion give nothing
  fs.LongTimeFormat = "hh:nn:ss ddddd";
  fs.TimeAMString = "vorm";
  fs.TimePMString = "nachm";
  const TSQLTimeStamp ts = TS(2024, 2, 29, 13, 45, 30, 250);
  EXPECT_EQ(SQLTimeStampToStr("c", ts, fs), "29.02.2024   134530 ");
  EXPECT_EQ(SQLTimeStampToStr("h:nn ampm", ts, fs), "145 nachm");
}

TEST(SQLTimeStampText, FractionsFromText) {
  const TFormatSettings& fs = DefaultFormatSettings();
  struct Case {
    const char* text;
    int digits;
    UInt32 fractions;
  } const cases[] = {
      {"2024-01-05 10:20:30", 3, 0},
      {"2024-01-05 10:20:30.5", 3, 500},
      {"2024-01-05 10:20:30.25", 3, 250},
      {"2024-01-05 10:20:30.1234", 3, 123},
      {"2024-01-05 10:20:30.1235", 3, 124},  // rounded half up
      {"2024-01-05 10:20:30.9996", 3, 999},  // never carried into the second
      {"2024-01-05 10:20:30.000", 3, 0},
      {"2024-01-05 10:20:00.5", 3, 500},
      {"2024-01-05 10:20:0.5", 3, 500},
      {"2024-01-05 10:20:05.75", 3, 750},
      {"2024-01-05 00:00:00.001", 3, 1},
      {"2024-01-05 10:05:03.5 PM", 3, 500},
      {"2024-01-05 10:20:30.123456", 6, 123456},
      {"2024-01-05 10:20:30.5", 6, 500000},
      {"2024-01-05 10:20:30.55", 1, 6},
      {"not a date", 3, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetFractionsFromStr(c.text, fs, c.digits), c.fractions) << c.text << " " << c.digits;
}

TEST(SQLTimeStampText, ParseAndRoundTrip) {
  struct Case {
    const char* text;
    TSQLTimeStamp ts;
  } const cases[] = {
      {"2024-02-29 13:45:30.250", TS(2024, 2, 29, 13, 45, 30, 250)},
      {"2024-02-29 13:45:30.25", TS(2024, 2, 29, 13, 45, 30, 250)},
      {"2024-02-29 13:45:30.1235", TS(2024, 2, 29, 13, 45, 30, 124)},
      {"2024-02-29 13:45:30.9999", TS(2024, 2, 29, 13, 45, 30, 999)},
      {"2024-02-29 13:45:30.0004", TS(2024, 2, 29, 13, 45, 30, 0)},
      {"2024-02-29 13:45:30.0005", TS(2024, 2, 29, 13, 45, 30, 1)},
      {"2024-02-29 13:45:30", TS(2024, 2, 29, 13, 45, 30)},
      {"2024-02-29", TS(2024, 2, 29)},
      {"  2024-02-29 01:02  ", TS(2024, 2, 29, 1, 2)},
      {"1800-06-15 08:30:15.125", TS(1800, 6, 15, 8, 30, 15, 125)},
  };
  for (const auto& c : cases) {
    TSQLTimeStamp ts = TS(1, 2, 3);
    ASSERT_TRUE(TryStrToSQLTimeStamp(c.text, ts, 3)) << c.text;
    EXPECT_TRUE(Same(ts, c.ts)) << c.text;
    EXPECT_TRUE(Same(StrToSQLTimeStamp(c.text, 3), c.ts));
    // Written with milliseconds, read back the same.
    EXPECT_TRUE(
        Same(StrToSQLTimeStamp(SQLTimeStampToStr("yyyy-mm-dd hh:nn:ss.zzz", c.ts), 3), c.ts));
  }
}

TEST(SQLTimeStampText, ParseFailures) {
  TSQLTimeStamp ts = TS(1, 2, 3);
  EXPECT_FALSE(TryStrToSQLTimeStamp("", ts, 3));
  EXPECT_TRUE(Same(ts, TS(1, 2, 3)));  // untouched
  EXPECT_FALSE(TryStrToSQLTimeStamp("", ts, DefaultFormatSettings(), 3));
  EXPECT_TRUE(Same(ts, NullSQLTimeStamp));
  for (const char* s : {"2024-02-30", "2024-01-05 25:00", "tomorrow", "2024-01-05 10:20:30 +05"}) {
    ts = TS(1, 2, 3);
    EXPECT_FALSE(TryStrToSQLTimeStamp(s, ts, 3)) << s;
    EXPECT_TRUE(Same(ts, NullSQLTimeStamp));
    try {
      StrToSQLTimeStamp(s, 3);
      ADD_FAILURE() << s;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, "Could not parse SQL TimeStamp string");
    }
  }
}

TEST(SQLTimeStampText, OtherSettings) {
  TFormatSettings fs;
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.DateSeparator = '/';
  fs.TimeSeparator = '.';
  fs.DecimalSeparator = ',';
  TSQLTimeStamp ts;
  ASSERT_TRUE(TryStrToSQLTimeStamp("29/02/2024 13.45.30,5", ts, fs, 3));
  EXPECT_TRUE(Same(ts, TS(2024, 2, 29, 13, 45, 30, 500)));
  // The offset form reads its date, time and offset with the same settings.
  TSQLTimeStampOffset tso{};
  ASSERT_TRUE(TryStrToSQLTimeStampOffset("29/02/2024 13.45.30,5 -05.30", tso, fs, 3));
  EXPECT_TRUE(Same(tso, TSO(2024, 2, 29, 13, 45, 30, 500, -5, 30)));
  EXPECT_TRUE(Same(StrToSQLTimeStampOffset("29/02/2024 13.45.30,5 -05.30", fs, 3), tso));
  EXPECT_FALSE(TryStrToSQLTimeStampOffset("2024-02-29 13:45:30", tso, fs, 3));
  EXPECT_THROW(StrToSQLTimeStampOffset("2024-02-29 13:45:30", fs, 3), EConvertError);
}

TEST(SQLTimeStampText, ParseWithOffsets) {
  struct Case {
    const char* text;
    TSQLTimeStampOffset ts;
  } const cases[] = {
      {"2024-01-05 10:20:30 -05:30", TSO(2024, 1, 5, 10, 20, 30, 0, -5, 30)},
      {"2024-01-05 10:20:30 +05:30", TSO(2024, 1, 5, 10, 20, 30, 0, 5, 30)},
      {"2024-01-05 10:20:30   +14:00", TSO(2024, 1, 5, 10, 20, 30, 0, 14, 0)},
      {"2024-01-05 10:20:30.250 -03:00", TSO(2024, 1, 5, 10, 20, 30, 250, -3, 0)},
      {"2024-01-05 10:20:30.1235 +01:00", TSO(2024, 1, 5, 10, 20, 30, 124, 1, 0)},
      {"2024-01-05 10:20:30", TSO(2024, 1, 5, 10, 20, 30, 0, 0, 0)},  // 0:00, not the local
      {"2024-01-05 10:20:30 ", TSO(2024, 1, 5, 10, 20, 30, 0, 0, 0)},
      {"2024-01-05 10:20:30   ", TSO(2024, 1, 5, 10, 20, 30, 0, 0, 0)},
      {"2024-01-05", TSO(2024, 1, 5, 0, 0, 0, 0, 0, 0)},
      {"2024-01-05 10:20:30 05:30", TSO(2024, 1, 5, 10, 20, 30, 0, 5, 30)},  // "0" as a sign
  };
  for (const auto& c : cases) {
    TSQLTimeStampOffset ts{};
    ASSERT_TRUE(TryStrToSQLTimeStampOffset(c.text, ts, 3)) << c.text;
    EXPECT_TRUE(Same(ts, c.ts)) << c.text;
    EXPECT_TRUE(Same(StrToSQLTimeStampOffset(c.text, 3), c.ts));
  }
  // A bad offset answers false instead of raising.
  for (const char* s :
       {"2024-01-05 10:20:30 +5", "2024-01-05 10:20:30 +xx:yy", "2024-01-05 10:20:30 +25:00",
        "2024-01-05 10:20:30 -13:00", "2024-01-05 10:20:30 +14:30", "2024-01-05 10:20:30 PM",
        "2024-02-30 10:00", "garbage 10:00 +01:00"}) {
    TSQLTimeStampOffset ts = TSO(1, 1, 1, 1, 1, 1, 1, 1, 1);
    EXPECT_FALSE(TryStrToSQLTimeStampOffset(s, ts, 3)) << s;
    EXPECT_TRUE(Same(ts, NullSQLTimeStampOffset)) << s;
    try {
      StrToSQLTimeStampOffset(s, 3);
      ADD_FAILURE() << s;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, "Could not parse SQL TimeStamp Offset string");
    }
  }
  TSQLTimeStampOffset ts = TSO(1, 1, 1, 1, 1, 1, 1, 1, 1);
  EXPECT_FALSE(TryStrToSQLTimeStampOffset("", ts, 3));
  EXPECT_TRUE(Same(ts, TSO(1, 1, 1, 1, 1, 1, 1, 1, 1)));
}

TEST(SQLTimeStampVariant, TypesAreRegisteredCustomTypes) {
  EXPECT_GE(VarSQLTimeStamp(), varFirstCustom);
  EXPECT_LT(VarSQLTimeStamp(), VarSQLTimeStampOffset());
  const auto* type = FindCustomVariantType(VarSQLTimeStamp());
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type->ClassName(), "TSQLTimeStampVariantType");
  const auto* offsetType = FindCustomVariantType(VarSQLTimeStampOffset());
  ASSERT_NE(offsetType, nullptr);
  EXPECT_STREQ(offsetType->ClassName(), "TSQLTimeStampOffsetVariantType");

  const Variant v = VarSQLTimeStampCreate(TS(2024, 2, 29, 13, 45, 30, 250));
  const TObject* payload = static_cast<const TPublishableVariantType*>(type)->GetInstance(v);
  ASSERT_TRUE(Is<TSQLTimeStampData>(payload));
  EXPECT_TRUE(Same(static_cast<const TSQLTimeStampData*>(payload)->DateTime(),
                   TS(2024, 2, 29, 13, 45, 30, 250)));
}

TEST(SQLTimeStampVariant, CreateCopyClear) {
  const Variant empty = VarSQLTimeStampCreate();
  EXPECT_TRUE(VarIsSQLTimeStamp(empty));
  EXPECT_FALSE(VarIsSQLTimeStampOffset(empty));
  EXPECT_TRUE(Same(VarToSQLTimeStamp(empty), NullSQLTimeStamp));

  const TSQLTimeStamp value = TS(2024, 2, 29, 13, 45, 30, 250);
  Variant a = VarSQLTimeStampCreate(value);
  Variant b = a;  // a payload of its own
  EXPECT_NE(a.CustomData(), b.CustomData());
  EXPECT_TRUE(Same(VarToSQLTimeStamp(b), value));
  a = Variant("replaced");  // frees a's payload, b keeps its own
  EXPECT_TRUE(Same(VarToSQLTimeStamp(b), value));
  VarClear(b);
  EXPECT_TRUE(VarIsEmpty(b));

  // Filling clears first; an invalid value raises and leaves no Variant of the type.
  Variant dest("old");
  EXPECT_THROW(VarSQLTimeStampCreate(dest, TS(2024, 2, 30)), EConvertError);
  EXPECT_TRUE(VarIsEmpty(dest));
  EXPECT_THROW(VarSQLTimeStampCreate(TS(2024, 1, 1, 25)), EConvertError);
  VarSQLTimeStampCreate(dest, value);
  EXPECT_TRUE(Same(VarToSQLTimeStamp(dest), value));

  const TSQLTimeStampOffset offsetValue = TSO(2024, 1, 5, 10, 20, 30, 0, -5, 30);
  Variant o = VarSQLTimeStampOffsetCreate(offsetValue);
  Variant p = o;
  EXPECT_TRUE(VarIsSQLTimeStampOffset(p));
  EXPECT_NE(o.CustomData(), p.CustomData());
  EXPECT_TRUE(Same(VarToSQLTimeStampOffset(p), offsetValue));
  EXPECT_TRUE(Same(VarToSQLTimeStampOffset(VarSQLTimeStampOffsetCreate()), NullSQLTimeStampOffset));
  EXPECT_THROW(VarSQLTimeStampOffsetCreate(TSO(2024, 1, 1, 0, 0, 0, 0, 15, 0)), EConvertError);
  Variant dest2(12);
  EXPECT_THROW(VarSQLTimeStampOffsetCreate(dest2, TSO(2024, 1, 1, 0, 0, 0, 0, -14, 30)),
               EConvertError);
  EXPECT_TRUE(VarIsEmpty(dest2));
}

TEST(SQLTimeStampVariant, Compare) {
  const Variant five = VarSQLTimeStampCreate(TS(2024, 1, 1, 0, 0, 0, 5));
  const Variant seven = VarSQLTimeStampCreate(TS(2024, 1, 1, 0, 0, 0, 7));
  EXPECT_EQ(VarCompareValue(five, seven), vrLessThan);
  EXPECT_EQ(VarCompareValue(seven, five), vrGreaterThan);
  EXPECT_TRUE(five < seven);
  EXPECT_TRUE(five == Variant(five));
  EXPECT_FALSE(five == seven);

  const Variant ten = VarSQLTimeStampOffsetCreate(TSO(2024, 5, 1, 10, 0, 0, 0, 2, 0));
  const Variant eight = VarSQLTimeStampOffsetCreate(TSO(2024, 5, 1, 8, 0, 0, 0, 0, 0));
  const Variant nine = VarSQLTimeStampOffsetCreate(TSO(2024, 5, 1, 9, 0, 0, 0, 0, 0));
  EXPECT_EQ(VarCompareValue(ten, eight), vrEqual);
  EXPECT_TRUE(ten == eight);
  EXPECT_TRUE(ten < nine);
  EXPECT_EQ(VarCompareValue(nine, ten), vrGreaterThan);
}

TEST(SQLTimeStampVariant, ToTextAndDate) {
  const Variant v = VarSQLTimeStampCreate(TS(2024, 2, 29, 13, 45, 30, 250));
  EXPECT_EQ(VarToStr(v), "2024-02-29 13:45:30");
  EXPECT_EQ(VarToWideStr(v), u"2024-02-29 13:45:30");
  EXPECT_EQ(VarToStr(VarSQLTimeStampCreate(TS(2024, 2, 29))), "2024-02-29");
  EXPECT_NEAR(VarToDateTime(v), 45351.573266782405, kHalfMillisecond);
  const Variant date = VarAsType(v, varDate);
  EXPECT_EQ(date.VarType(), varDate);
  EXPECT_NEAR(VarToDateTime(date), 45351.573266782405, kHalfMillisecond);
  EXPECT_NEAR(VarToDouble(v), 45351.573266782405, kHalfMillisecond);
  // A date Variant made from it turns back into the same timestamp.
  EXPECT_TRUE(Same(VarToSQLTimeStamp(date), TS(2024, 2, 29, 13, 45, 30, 250)));

  const Variant o = VarSQLTimeStampOffsetCreate(TSO(2024, 1, 5, 10, 20, 30, 0, -5, 30));
  EXPECT_EQ(VarToStr(o), "2024-01-05 10:20:30 -05:30");
  EXPECT_EQ(VarToStr(VarSQLTimeStampOffsetCreate(TSO(2024, 1, 5, 0, 0, 0, 0, 14, 0))),
            "2024-01-05 00:00:00 +14:00");
  EXPECT_TRUE(
      Same(VarToSQLTimeStampOffset(Variant(VarToStr(o))), TSO(2024, 1, 5, 10, 20, 30, 0, -5, 30)));
  // The offset is not applied to the number.
  EXPECT_NEAR(VarToDateTime(o), EncodeDate(2024, 1, 5) + EncodeTime(10, 20, 30, 0),
              kHalfMillisecond);
}

TEST(SQLTimeStampVariant, FromOtherKinds) {
  const TDateTime dt = 45351.573266782405;
  EXPECT_TRUE(Same(VarToSQLTimeStamp(Variant()), NullSQLTimeStamp));
  EXPECT_TRUE(Same(VarToSQLTimeStamp(Variant::Null()), NullSQLTimeStamp));
  EXPECT_TRUE(Same(VarToSQLTimeStamp(Variant(dt)), TS(2024, 2, 29, 13, 45, 30, 250)));
  EXPECT_TRUE(Same(VarToSQLTimeStamp(Variant::FromDateTime(dt)), TS(2024, 2, 29, 13, 45, 30, 250)));
  for (const Variant& bad :
       {Variant("2024-01-05 10:20:30"), Variant(u"2024-01-05"), Variant(45351), Variant(true),
        VarSQLTimeStampOffsetCreate(TSO(2024, 1, 5, 10, 20, 30, 0, 0, 0))}) {
    try {
      VarToSQLTimeStamp(bad);
      ADD_FAILURE() << "type " << bad.VarType();
    } catch (const EVariantError& e) {
      EXPECT_EQ(e.Message, "Invalid variant type cast");
    }
  }

  EXPECT_TRUE(Same(VarToSQLTimeStampOffset(Variant()), NullSQLTimeStampOffset));
  EXPECT_TRUE(Same(VarToSQLTimeStampOffset(Variant::Null()), NullSQLTimeStampOffset));
  EXPECT_TRUE(Same(VarToSQLTimeStampOffset(Variant("2024-01-05 10:20:30.250 -05:30")),
                   TSO(2024, 1, 5, 10, 20, 30, 250, -5, 30)));
  EXPECT_TRUE(Same(VarToSQLTimeStampOffset(Variant(u"2024-01-05 10:20:30 +01:00")),
                   TSO(2024, 1, 5, 10, 20, 30, 0, 1, 0)));
  const int m = GetTimeZoneOffsetMinutes();
  EXPECT_TRUE(Same(VarToSQLTimeStampOffset(Variant::FromDateTime(dt)),
                   TSO(2024, 2, 29, 13, 45, 30, 250, m / 60, std::abs(m % 60))));
  try {
    VarToSQLTimeStampOffset(Variant("not a timestamp"));
    ADD_FAILURE() << "parsed";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "Could not parse SQL TimeStamp Offset string");
  }
  for (const Variant& bad : {Variant(45351), Variant(false), VarSQLTimeStampCreate()}) {
    try {
      VarToSQLTimeStampOffset(bad);
      ADD_FAILURE() << "type " << bad.VarType();
    } catch (const EVariantError& e) {
      EXPECT_EQ(e.Message, "Invalid variant type cast");
    }
  }
}

}  // namespace
