// Date-time numbers, time stamps, calendar rules, formatting and parsing.
// Expected day numbers and weekdays come from Python's datetime module
// ((date - date(1899, 12, 30)).days, date.toordinal(), isoweekday()).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "rtl/DateUtils.h"
#include "support/TimeZone.h"

namespace {

// One expected row for the calendar tests. Days serves twice: it is compared directly with the
// date-time number, and with DateDelta added it is the date part of a time stamp. Day -693593
// therefore becomes stamp date 1.
struct TCalendarCase {
  Word Year, Month, Day;
  int Days;       // days since 1899-12-30
  int DayOfWeek;  // 1 = Sunday
};

// The rows hold the first and last dates accepted, 0001-01-01 and 9999-12-31, and the days on both
// sides of day 0. Since 1900 is no leap year, 28 February (60) and 1 March (61) must be
// neighbours. Dates before 1582 follow the same Gregorian rules, as Python counts them.
const TCalendarCase kCalendar[] = {
    {1, 1, 1, -693593, 2},      {1, 12, 31, -693229, 2},   {100, 3, 1, -657375, 2},
    {1582, 10, 15, -115858, 6}, {1600, 2, 29, -109512, 3}, {1899, 12, 29, -1, 6},
    {1899, 12, 30, 0, 7},       {1899, 12, 31, 1, 1},      {1900, 2, 28, 60, 4},
    {1900, 3, 1, 61, 5},        {1970, 1, 1, 25569, 5},    {2000, 2, 29, 36585, 3},
    {2024, 2, 29, 45351, 5},    {2024, 5, 1, 45413, 4},    {9999, 12, 31, 2958465, 6},
};

TEST(DateUtilsCalendar, EncodeDecodeAndWeekdayAgreeWithPython) {
  for (const auto& c : kCalendar) {
    SCOPED_TRACE(std::to_string(c.Year) + "-" + std::to_string(c.Month) + "-" +
                 std::to_string(c.Day));
    // The preset differs from every Days value in the table, so a call that returned true without
    // writing dt would fail the next comparison.
    TDateTime dt = 12345;
    ASSERT_TRUE(TryEncodeDate(c.Year, c.Month, c.Day, dt));
    EXPECT_EQ(dt, c.Days);
    EXPECT_EQ(EncodeDate(c.Year, c.Month, c.Day), c.Days);
    EXPECT_EQ(DayOfWeek(dt), c.DayOfWeek);
    // toordinal(): 0001-01-01 is 1, as in TTimeStamp.Date.
    EXPECT_EQ(DateTimeToTimeStamp(dt).Date, c.Days + DateDelta);
    // Any time of day, either sign, decodes to the same calendar day.
    for (double time : {0.0, 0.25, 0.999988}) {
      // The whole part of a date-time is the day and the size of its fraction is the time, so on a
      // negative day the time must be subtracted. Day -1 at 06:00 is -1.25; adding would give
      // -0.75, which belongs to day 0.
      const TDateTime withTime = dt >= 0 ? dt + time : dt - time;
      Word y, m, d;
      DecodeDate(withTime, y, m, d);
      EXPECT_EQ(y, c.Year);
      EXPECT_EQ(m, c.Month);
      EXPECT_EQ(d, c.Day);
      EXPECT_EQ(DayOfWeek(withTime), c.DayOfWeek);
    }
  }
}

TEST(DateUtilsCalendar, LeapYearsAndMonthLengths) {
  const struct {
    Word Year;
    bool Leap;
  } years[] = {{1600, true},  {1700, false}, {1900, false}, {2000, true},
               {2023, false}, {2024, true},  {2100, false}, {4, true}};
  // 1700, 1900 and 2100 divide by 100 but not by 400 and stay common years, while 1600 and 2000
  // divide by 400 and are leap. The February length has to agree with the leap flag for each year.
  for (const auto& y : years) {
    EXPECT_EQ(IsLeapYear(y.Year), y.Leap) << y.Year;
    EXPECT_EQ(DaysInAMonth(y.Year, 2), y.Leap ? 29 : 28) << y.Year;
  }
  EXPECT_EQ(DaysInAMonth(2023, 1), 31);
  EXPECT_EQ(DaysInAMonth(2023, 4), 30);
  EXPECT_EQ(DaysInAMonth(2023, 12), 31);
  // A month outside 1 to 12 yields length 0 instead of an exception, so callers can compare a day
  // against the result without checking the month first.
  EXPECT_EQ(DaysInAMonth(2023, 0), 0);
  EXPECT_EQ(DaysInAMonth(2023, 13), 0);
}

TEST(DateUtilsCalendar, InvalidDatesAndTimesAreRefused) {
  const struct {
    Word Y, M, D;
  } badDates[] = {{0, 1, 1},     {10000, 1, 1}, {2024, 0, 1},  {2024, 13, 1}, {2024, 2, 30},
                  {2023, 2, 29}, {1900, 2, 29}, {2024, 4, 31}, {2024, 1, 0},  {2024, 1, 32}};
  for (const auto& b : badDates) {
    // The preset 42 shows that a refused date leaves the output alone. Callers may therefore keep
    // a default value in the variable and ignore a false result.
    TDateTime dt = 42;
    EXPECT_FALSE(TryEncodeDate(b.Y, b.M, b.D, dt)) << b.Y << "-" << b.M << "-" << b.D;
    EXPECT_EQ(dt, 42);  // untouched
    try {
      EncodeDate(b.Y, b.M, b.D);
      // This is reached only when EncodeDate returns normally. ADD_FAILURE records the failure
      // without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, "Invalid argument to date encode");
    }
  }
  const struct {
    Word H, N, S, MS;
  } badTimes[] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}};
  // Each row puts one field exactly one past its limit. 24:00 is refused rather than carried into
  // the next day, and second 60 is refused too.
  for (const auto& b : badTimes) {
    TDateTime t = 42;
    EXPECT_FALSE(TryEncodeTime(b.H, b.N, b.S, b.MS, t));
    EXPECT_EQ(t, 42);
    try {
      EncodeTime(b.H, b.N, b.S, b.MS);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, "Invalid argument to time encode");
    }
  }
  TDateTime t;
  ASSERT_TRUE(TryEncodeTime(23, 59, 59, 999, t));
  // Exact equality holds because the expected value is the same single division of whole
  // milliseconds by the milliseconds of a day. Adding up separate fractions for hours, minutes and
  // seconds could differ in the last bit.
  EXPECT_EQ(t, 86399999.0 / 86400000);
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
}

// ---------------------------------------------------------------------------------------------
// Time stamps and decoding

bool SameStamp(const TTimeStamp& a, const TTimeStamp& b) {
  // Stamps hold whole milliseconds, so comparing them ignores the last-bit differences of
  // floating-point date-times. It also treats -0.25 and 0.25 as equal, since both mean 06:00 on
  // day 0.
  return a.Date == b.Date && a.Time == b.Time;
}

TEST(DateUtilsTimeStamp, SplitsBothSignsAndCarriesRoundedMidnight) {
  // One millisecond as a fraction of a day, used to place values just beside a rounding limit. For
  // example, 1 - 0.4 * ms is 86399999.6 ms into day 0; it rounds to 86400000, which must become
  // time 0 of day 1.
  const double ms = 1.0 / MSecsPerDay;
  const struct {
    TDateTime Value;
    Int32 Date, Time;
  } cases[] = {
      {0, DateDelta, 0},
      {0.5, DateDelta, 43200000},
      {-0.25, DateDelta, 21600000},  // day 0, 06:00
      {-1.25, DateDelta - 1, 21600000},
      {-1.5, DateDelta - 1, 43200000},
      {1 - 0.4 * ms, DateDelta + 1, 0},  // 23:59:59.9996
      {45351 + 0.6 * ms, 45351 + DateDelta, 1},
      {45351 + 0.4 * ms, 45351 + DateDelta, 0},
      // A time rounding to 24:00 is midnight of the next calendar day, on both sides of day 0.
      {0.99999999999, DateDelta + 1, 0},
      {-1.99999999999, DateDelta, 0},
      {-693593.0, 1, 0},
      {2958465.99999999, 3652059, 86399999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    const TTimeStamp ts = DateTimeToTimeStamp(c.Value);
    EXPECT_EQ(ts.Date, c.Date);
    EXPECT_EQ(ts.Time, c.Time);
  }
}

TEST(DateUtilsTimeStamp, TimeStampToDateTimeKnownValuesAndErrors) {
  // The braces fill Time first and Date second. Date 693594 is day 0, so noon is 0.5; date 693593
  // is day -1, where noon is -1 - 0.5 = -1.5.
  EXPECT_EQ(TimeStampToDateTime({43200000, 693594}), 0.5);
  EXPECT_EQ(TimeStampToDateTime({43200000, 693593}), -1.5);
  EXPECT_EQ(TimeStampToDateTime({0, 1}), -693593.0);
  EXPECT_EQ(TimeStampToDateTime({0, 739007}), EncodeDate(2024, 5, 1));
  const struct {
    TTimeStamp Ts;
    const char* Message;
  } bad[] = {{{5, 0}, "'0.5' is not a valid timestamp"},
             {{-1, 693594}, "'693594.-1' is not a valid timestamp"},
             {{0, -3}, "'-3.0' is not a valid timestamp"}};
  // Date 0, a negative date and a negative time are refused. The messages print the date before
  // the time, the reverse of the initializer order, so {5, 0} appears as '0.5'.
  for (const auto& b : bad) {
    try {
      TimeStampToDateTime(b.Ts);
      ADD_FAILURE() << b.Message;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, b.Message);
    }
  }
}

TEST(DateUtilsTimeStamp, RoundTripsEveryKindOfDayAndMillisecond) {
  // The days take in both ends of the range and the change of sign at DateDelta. Near day 2958465
  // neighbouring doubles are about 0.04 ms apart, so the fraction is slightly off but still close
  // enough for rounding to restore the exact millisecond.
  const Int32 days[] = {1,      2,      DateDelta - 2, DateDelta - 1, DateDelta, DateDelta + 1,
                        739007, 3652059};
  const Int32 times[] = {0, 1, 499, 500, 999, 1000, 43199999, 43200000, 86399998, 86399999};
  for (Int32 d : days)
    for (Int32 t : times) {
      const TTimeStamp ts{t, d};
      EXPECT_TRUE(SameStamp(DateTimeToTimeStamp(TimeStampToDateTime(ts)), ts)) << d << "." << t;
    }
}

TEST(DateUtilsTimeStamp, NonFiniteAndHugeValuesRaise) {
  const double kHuge = 1e300;
  for (double v : {std::nan(""), kHuge * 10, -kHuge * 10, kHuge, -1e12}) {
    EXPECT_THROW(DateTimeToTimeStamp(v), EConvertError) << v;
    // Even a format with only an hour raises here, because formatting needs a time stamp and these
    // values do not yield one. A day that is merely outside the calendar, such as -700000.5, can
    // still have its time formatted.
    EXPECT_THROW(FormatDateTime("hh", v), EConvertError) << v;
  }
  Word y, m, d;
  try {
    // Day -700000 lies before -693593, which is 0001-01-01, so there is no year, month and day to
    // return.
    DecodeDate(-700000.0, y, m, d);
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "'-700000' is not a valid date and time");
  }
}

TEST(DateUtilsDecode, ExactToTheMillisecondOverWholeDays) {
  // Every 997th millisecond of the day plus the edges, on days before, at and after day 0.
  for (Word year : {1899, 1900, 2024}) {
    // Day 29 makes the 1899 date day -1, so that year exercises the subtracting branch below. The
    // other two years give positive day numbers.
    const Word day = year == 1899 ? 29 : 30;
    const TDateTime date = EncodeDate(year, 12, day);
    // The step is 997 ms until it would pass the end of the day, then it is cut to the last
    // millisecond. From 86399023 the next step would be 86400020, so ms becomes 86399999 instead.
    // As 997 is 3 short of a second, the millisecond part keeps changing from step to step.
    for (Int32 ms = 0; ms<MSecsPerDay; ms = ms + 997> MSecsPerDay - 1 && ms != MSecsPerDay - 1
                           ? MSecsPerDay - 1
                           : ms + 997) {
      // The expected parts come from integer arithmetic alone, independent of the floating-point
      // code under test. For instance, 49530250 ms splits into 13 hours, 45 minutes, 30 seconds
      // and 250 ms.
      const Word h = static_cast<Word>(ms / 3600000), n = static_cast<Word>(ms / 60000 % 60),
                 s = static_cast<Word>(ms / 1000 % 60), z = static_cast<Word>(ms % 1000);
      const TDateTime time = EncodeTime(h, n, s, z);
      const TDateTime dt = date >= 0 ? date + time : date - time;
      Word Y, M, D, H, N, S, Z;
      DecodeDateTime(dt, Y, M, D, H, N, S, Z);
      // The assertions are fatal because the loop makes over 86000 passes for each year; one wrong
      // rule would otherwise flood the output with failures.
      ASSERT_EQ(Y, year);
      ASSERT_EQ(M, 12);
      ASSERT_EQ(D, day);
      ASSERT_EQ(H, h) << ms;
      ASSERT_EQ(N, n) << ms;
      ASSERT_EQ(S, s) << ms;
      ASSERT_EQ(Z, z) << ms;
      if (ms == MSecsPerDay - 1) break;
    }
  }
}

TEST(DateUtilsDecode, HalfMillisecondsRoundInsteadOfTruncating) {
  const double ms = 1.0 / MSecsPerDay;
  // The base is 10:20:59.999. Adding 0.6 ms gives 59.9996 seconds, which rounds up and must carry
  // through seconds and minutes to 10:21:00.000. Taking off 0.4 ms gives 59.9986, which rounds
  // back to 59.999 where truncation would give 59.998.
  const TDateTime base = EncodeDate(2024, 2, 29) + EncodeTime(10, 20, 59, 999);
  Word h, n, s, z;
  DecodeTime(base + 0.6 * ms, h, n, s, z);
  EXPECT_EQ(h, 10);
  EXPECT_EQ(n, 21);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(z, 0);
  DecodeTime(base - 0.4 * ms, h, n, s, z);
  EXPECT_EQ(s, 59);
  EXPECT_EQ(z, 999);
  // The record store's known value: 2024-02-29 13:45:30.250 decodes to its parts.
  Word Y, M, D;
  DecodeDateTime(EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 30, 250), Y, M, D, h, n, s, z);
  // Packing the parts into one decimal number checks them in a single comparison: 2024 * 10000 + 2
  // * 100 + 29 is 20240229. A wrong part shows up in its own digits.
  EXPECT_EQ(Y * 10000 + M * 100 + D, 20240229);
  EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + z, 134530250);
  // A negative date-time decodes its fraction as the time of day.
  DecodeDateTime(-1.25, Y, M, D, h, n, s, z);
  EXPECT_EQ(Y * 10000 + M * 100 + D, 18991229);
  EXPECT_EQ(h, 6);
}

// ---------------------------------------------------------------------------------------------
// Julian days, the clock and the zone offset

TEST(DateUtilsJulian, KnownDaysBothWaysAndRange) {
  // JD 2451545.0 is 2000-01-01 12:00 (the J2000 epoch).
  EXPECT_EQ(DateTimeToJulianDate(EncodeDate(2000, 1, 1) + 0.5), 2451545.0);
  // Julian days begin at noon, so a midnight such as day 0 ends in .5.
  EXPECT_EQ(DateTimeToJulianDate(0), 2415018.5);
  // Julian dates run on without a break at day 0, so the sign rule has to be undone first. -1.25
  // is day -1 at 06:00, three quarters of a day before day 0, giving 2415018.5 - 0.75 =
  // 2415017.75. Adding -1.25 directly would give 2415017.25.
  EXPECT_EQ(DateTimeToJulianDate(-1.25), 2415017.75);
  EXPECT_EQ(JulianDateToDateTime(2460000.5), EncodeDate(2023, 2, 25));
  EXPECT_EQ(JulianDateToDateTime(2415017.75), -1.25);
  EXPECT_EQ(JulianDateToDateTime(2451545.0), EncodeDate(2000, 1, 1) + 0.5);
  TDateTime dt = 7;
  EXPECT_FALSE(TryJulianDateToDateTime(std::nan(""), dt));
  EXPECT_FALSE(TryJulianDateToDateTime(1721424.0, dt));  // before 0001-01-01
  EXPECT_TRUE(TryJulianDateToDateTime(1721425.5, dt));   // 0001-01-01 00:00
  EXPECT_EQ(dt, -693593.0);
  EXPECT_FALSE(TryJulianDateToDateTime(5373484.5, dt));  // 10000-01-01
  try {
    JulianDateToDateTime(0);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "0.00 Julian cannot be represented as a DateTime");
  }
}

// Both tests call SetZone before reading an offset or the clock, so the expected results do not
// depend on the zone of the machine running them.
class DateUtilsZone : public TimeZoneTest {};

TEST_F(DateUtilsZone, OffsetFollowsZoneRulesAndDaylightSaving) {
  SetZone("UTC0");
  EXPECT_EQ(GetLocalUtcOffsetSeconds(), 0);
  // POSIX zone strings count west positive; the offset is east positive.
  SetZone("XYZ-01:30");
  EXPECT_EQ(GetLocalUtcOffsetSeconds(), 5400);
  SetZone("ABC+05");
  EXPECT_EQ(GetLocalUtcOffsetSeconds(), -18000);
  // Daylight saving runs from the second Sunday in March to the first Sunday in November. The
  // checks use fixed instants in January and July, so they hold whatever the date of the run;
  // daylight time is one hour nearer UTC, -14400 instead of -18000.
  SetZone("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(GetLocalUtcOffsetSecondsAt(1704067200), -18000);  // 2024-01-01 00:00 UTC
  EXPECT_EQ(GetLocalUtcOffsetSecondsAt(1719792000), -14400);  // 2024-07-01 00:00 UTC
}

TEST_F(DateUtilsZone, NowIsTheLocalWallClock) {
  SetZone("XYZ-01:30");
  const time_t before = time(nullptr);
  const TDateTime now = Now();
  // The clock's UTC seconds are shifted by the zone's 5400 seconds, turned into days, and moved
  // from the 1970 epoch to day 0. The clock is read just before Now(), so the comparison below
  // allows a few seconds.
  const double expected = (static_cast<double>(before) + 5400) / SecsPerDay + UnixDateDelta;
  EXPECT_NEAR(now, expected, 3.0 / SecsPerDay);
  const TDateTime today = Date(), time = Time();
  EXPECT_EQ(today, std::trunc(today));
  // Date() is called after Now(), and midnight may pass between the two calls, hence the tolerance
  // of one day.
  EXPECT_NEAR(today, std::trunc(now), 1);
  EXPECT_GE(time, 0);
  EXPECT_LT(time, 1);
}

// ---------------------------------------------------------------------------------------------
// Formatting

TFormatSettings DmySettings() {
  TFormatSettings fs;
  // The separators, the field order and the AM/PM texts all differ from what the default settings
  // produce, so code that used a default instead of the settings passed in would give a visibly
  // different text.
  fs.DateSeparator = '/';
  fs.TimeSeparator = '.';
  fs.DecimalSeparator = ',';
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.LongDateFormat = "dddd d mmmm yyyy";
  fs.ShortTimeFormat = "hh:nn";
  // The colons stand for TimeSeparator and are not written literally, so 13:45:30 comes out as
  // 13.45.30 with these settings.
  fs.LongTimeFormat = "hh:nn:ss";
  fs.TimeAMString = "vorm.";
  fs.TimePMString = "nachm.";
  return fs;
}

TDateTime At(Word y, Word m, Word d, Word h = 0, Word n = 0, Word s = 0, Word z = 0) {
  // EncodeDate and EncodeTime raise on invalid parts, so a mistyped test date fails instead of
  // giving a wrong expectation. The time is subtracted on days before day 0: noon on 1899-12-28,
  // day -2, is -2.5.
  const TDateTime date = EncodeDate(y, m, d), time = EncodeTime(h, n, s, z);
  return date >= 0 ? date + time : date - time;
}

TEST(DateUtilsFormat, FormatLettersWithDefaultSettings) {
  const TDateTime leap = At(2024, 2, 29, 13, 45, 30, 250);  // a Thursday
  // Small parts expose padding: h:n:s gives 0:5:7, while hh:nn:ss gives 00:05:07. With 9 ms, z and
  // zz give 0 and 00, because they write the leading digits of the three-digit fraction 009.
  const TDateTime early = At(2024, 2, 29, 0, 5, 7, 9);
  // An AM/PM marker changes an hour written before it, so the formatter has to look ahead from
  // each hour. The "c" format drops the time only at exact midnight; one millisecond later it
  // writes 00:00:00, although the seconds shown are still zero.
  const struct {
    const char* Format;
    TDateTime Value;
    const char* Text;
  } cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", leap, "2024-02-29 13:45:30.250"},
      {"YYYY-MM-DD hh:nn:ss.zzz", leap, "2024-02-29 13:45:30.250"},
      {"yyyy-mm-dd hh:mm:ss", leap, "2024-02-29 13:45:30"},  // m after h is minutes
      {"d/m/yy", early, "29-2-24"},
      {"h:n:s", early, "0:5:7"},
      {"hh:nn:ss", early, "00:05:07"},
      {"hhh:nnn:sss", early, "00:05:07"},
      {"ddd dddd aaa aaaa", leap, "Thu Thursday Thu Thursday"},
      {"mmm mmmm", leap, "Feb February"},
      {"m mm", early, "2 02"},
      {"y yy yyy yyyy", At(1, 1, 1), "01 01 0001 0001"},
      {"z zz zzz zzzz", leap, "2 25 250 250"},
      {"s.z s.zz s.zzz", early, "7.0 7.00 7.009"},
      {"h:mm AM/PM", early, "12:05 AM"},
      {"hh:mm", early, "00:05"},
      {"h:mm AM/PM", leap, "1:45 PM"},
      {"hh:nn am/pm", leap, "01:45 pm"},
      {"hh:nn Am/pM", leap, "01:45 pM"},
      {"h:nn a/p", leap, "1:45 p"},
      {"h:nn A/P", early, "12:05 A"},
      {"h ampm", leap, "1 PM"},
      {"h:mm AM/PM", At(2024, 1, 1, 12), "12:00 PM"},
      {"h:mm AM/PM", At(2024, 1, 1, 0), "12:00 AM"},
      // The marker search ends at the next hour: only the second hour is on the 12-hour clock.
      {"hh:nn hh AM/PM", leap, "13:45 01 PM"},
      // A quoted A is no marker; an A that starts no marker is itself.
      {"hh \"AM/PM\"", leap, "13 AM/PM"},
      {"hh A", leap, "13 A"},
      {"mm:hh:mm", leap, "02:13:45"},
      {"hh:nn mm", leap, "13:45 02"},  // after n, m is the month again
      {"\"Time: \"hh'h' 'o''k'", leap, "Time: 13h ok"},
      {"\"unterminated", leap, "unterminated"},
      {"x e g #", leap, "x e g #"},
      {"c", leap, "2024-02-29 13:45:30"},
      {"c", At(2024, 2, 29), "2024-02-29"},
      {"c", At(2024, 2, 29, 0, 0, 0, 1), "2024-02-29 00:00:00"},
      {"ddddd", leap, "2024-02-29"},
      {"dddddd", leap, "Thursday, February 29, 2024"},
      {"t", leap, "13:45"},
      {"tt", leap, "13:45:30"},
      {"yyyy-mm-dd hh:nn", -1.25, "1899-12-29 06:00"},
      {"yyyy-mm-dd hh:nn", -0.25, "1899-12-30 06:00"},
      {"yyyy-mm-dd hh:nn:ss.zzz", At(1, 1, 1, 23, 59, 59, 999), "0001-01-01 23:59:59.999"},
      {"yyyy-mm-dd hh:nn:ss.zzz", At(9999, 12, 31, 23, 59, 59, 999), "9999-12-31 23:59:59.999"},
      {"", leap, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDateTime(c.Format, c.Value), c.Text) << c.Format;
  }
}

// After an hour only m and mm are minutes; mmm and mmmm are the month's names wherever they
// stand. Names and dates from Python's datetime: 762790.4211470324 is 3988-06-11 (a Saturday)
// 10:06:27.104, 2024-02-29 a Thursday.
TEST(DateUtilsFormat, MonthNamesAndMinutesAfterAnHour) {
  // The fraction is about 36387103.6 ms, so the expected .104 also checks rounding; truncation
  // would give .103.
  const TDateTime june = 762790.4211470324;
  const TDateTime leap = At(2024, 2, 29, 13, 45, 30, 250);
  const TDateTime midnight = At(2024, 2, 29, 0, 5, 7, 9);
  // The last letter token decides what m and mm mean, while blanks, separators and quoted text
  // leave it unchanged. In "hh mm mm" the first mm follows an hour and gives minute 45; the second
  // follows minutes and gives month 02.
  const struct {
    const char* Format;
    TDateTime Value;
    const char* Text;
  } cases[] = {
      {"hh mmmm", june, "10 June"},
      {"hh:mmm yyyy", june, "10:Jun 3988"},
      {"dddd d mmmm yyyy hh:mm:ss.zzz", june, "Saturday 11 June 3988 10:06:27.104"},
      {"h m", leap, "13 45"},
      {"hh mm", leap, "13 45"},
      {"hh mmm", leap, "13 Feb"},
      {"hh mmmm", leap, "13 February"},
      {"hh mmmmm", leap, "13 February"},
      {"h:m", leap, "13:45"},
      {"h:mmm", leap, "13:Feb"},
      {"HH:MMMM", leap, "13:February"},
      {"hhmm", leap, "1345"},
      {"hhmmm", leap, "13Feb"},
      {"hh'h'mm", leap, "13h45"},  // quoted text is no letter token
      {"hh\" o'clock \"mmmm", leap, "13 o'clock February"},
      {"hh mmm mm", leap, "13 Feb 02"},  // a month name is a letter token too
      {"hh mm mm", leap, "13 45 02"},
      {"hh AM/PM mm", leap, "01 PM 02"},  // so is a marker
      {"hh AM/PM mmm", leap, "01 PM Feb"},
      {"h ampm mmmm", leap, "1 PM February"},
      {"h a/p mm", leap, "1 p 02"},
      {"hh:mmm AM/PM", leap, "01:Feb PM"},
      {"h mmmm AM/PM", midnight, "12 February AM"},
      {"h mmmm ampm", june, "10 June AM"},
      {"mm hh", leap, "02 13"},
      {"mmmm hh:nn", leap, "February 13:45"},
      {"m h n", leap, "2 13 45"},
      {"hh n mmmm", leap, "13 45 February"},
      {"hh:nn mmm", leap, "13:45 Feb"},
      {"hh:nn:ss mmmm", leap, "13:45:30 February"},
      {"nn mm", leap, "45 02"},
      {"dd mmmm yyyy hh:mm", leap, "29 February 2024 13:45"},
      {"h:mm:ss AM/PM, mmmm d", leap, "1:45:30 PM, February 29"},
      // A marker before an hour puts it on the 12-hour clock as well.
      {"AM/PM hh mmmm", leap, "PM 01 February"},
      // aaaa is the longest day-name token; a letter past it is itself.
      {"aaaaa", leap, "Thursdaya"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDateTime(c.Format, c.Value), c.Text) << c.Format;
  }
}

TEST(DateUtilsFormat, SettingsDecideSeparatorsNamesAndExpansions) {
  const TDateTime leap = At(2024, 2, 29, 13, 45, 30, 250);
  TFormatSettings fs = DmySettings();
  EXPECT_EQ(DateToStr(leap, fs), "29/02/2024");
  EXPECT_EQ(TimeToStr(leap, fs), "13.45.30");
  EXPECT_EQ(DateTimeToStr(leap, fs), "29/02/2024 13.45.30");
  EXPECT_EQ(DateTimeToStr(At(2024, 2, 29), fs), "29/02/2024");
  EXPECT_EQ(FormatDateTime("dddddd", leap, fs), "Thursday 29 February 2024");
  EXPECT_EQ(FormatDateTime("h:nn ampm", leap, fs), "1.45 nachm.");
  EXPECT_EQ(FormatDateTime("h:nn ampm", At(2024, 2, 29, 9), fs), "9.00 vorm.");
  // The name arrays start at index 0, so 1 is February. Day names start with Sunday, which makes 4
  // Thursday.
  fs.LongMonthNames[1] = "Februar";
  fs.ShortDayNames[4] = "Do";
  EXPECT_EQ(FormatDateTime("ddd mmmm", leap, fs), "Do Februar");

  // Expansion goes one level deep.
  fs.ShortDateFormat = "c|ddddd|t|yyyy";
  EXPECT_EQ(FormatDateTime("ddddd", leap, fs), "|||2024");
  EXPECT_EQ(FormatDateTime("c", At(2024, 2, 29), fs), "|||2024");

  // A NUL separator writes nothing.
  fs.DateSeparator = '\0';
  fs.TimeSeparator = '\0';
  EXPECT_EQ(FormatDateTime("yyyy/mm/dd hh:nn", leap, fs), "20240229 1345");
  EXPECT_EQ(DateToStr(leap), "2024-02-29");  // the defaults are unchanged
}

TEST(DateUtilsFormat, TimeLettersWorkForAnyDayButDateLettersNeedAValidOne) {
  // The hour and minute come from the fraction .5 alone. The next two calls need a calendar date
  // and raise, since -700000 is before year 1 and 2958466 is the day after 9999-12-31.
  EXPECT_EQ(FormatDateTime("hh:nn", -700000.5), "12:00");
  EXPECT_THROW(FormatDateTime("yyyy", -700000.5), EConvertError);
  EXPECT_THROW(FormatDateTime("c", 2958466.5), EConvertError);
}

// ---------------------------------------------------------------------------------------------
// Parsing

struct TParseCase {
  const char* Text;
  std::optional<TDateTime> Value;  // nullopt: refused
};

// Checks both halves of the parser's contract: an accepted text gives the expected value to the
// millisecond, and a refused one leaves the output unchanged. The accept or refuse check is fatal,
// which ends this helper but not the test that called it.
void CheckParses(const TParseCase* cases, size_t count, const TFormatSettings& fs) {
  for (size_t i = 0; i < count; ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string("\"") + c.Text + "\"");
    TDateTime v = 4242;
    const bool ok = TryStrToDateTime(c.Text, v, fs);
    ASSERT_EQ(ok, c.Value.has_value());
    if (ok) {
      EXPECT_TRUE(SameStamp(DateTimeToTimeStamp(v), DateTimeToTimeStamp(*c.Value)))
          << v << " expected " << *c.Value;
    } else {
      EXPECT_EQ(v, 4242);
    }
  }
}

TEST(DateUtilsParse, DateTimeTextsWithDefaultSettings) {
  // A time alone gives a value on day 0. Digits after the decimal separator are a fraction of a
  // second, so .5 is 500 ms and .05 is 50 ms. A year written with four digits is taken as it
  // stands: 0024 is year 24, while 99 goes through the century window.
  const TParseCase cases[] = {
      {"2024-02-29", At(2024, 2, 29)},
      {"  2024-02-29\t ", At(2024, 2, 29)},
      {"2024-2-9", At(2024, 2, 9)},
      {"0024-02-09", At(24, 2, 9)},
      {"2024-02-29 13:45:30", At(2024, 2, 29, 13, 45, 30)},
      {"2024-02-29 13:45:30.250", At(2024, 2, 29, 13, 45, 30, 250)},
      {"2024-02-29   13:45", At(2024, 2, 29, 13, 45)},
      {"2024-02-29T13:45:30", At(2024, 2, 29, 13, 45, 30)},
      {"2024-02-29 1:05 PM", At(2024, 2, 29, 13, 5)},
      {"2024-02-29 12:30:00 am", At(2024, 2, 29, 0, 30)},
      {"1899-12-29 06:00", -1.25},
      {"1899-12-30 06:00", 0.25},
      {"0001-01-01 12:00", -693593.5},
      {"9999-12-31 23:59:59.999", At(9999, 12, 31, 23, 59, 59, 999)},
      {"13:45", EncodeTime(13, 45, 0, 0)},
      {"13:45:30.5", EncodeTime(13, 45, 30, 500)},
      {"13:45:30.05", EncodeTime(13, 45, 30, 50)},
      {"13:45:30.123456", EncodeTime(13, 45, 30, 123)},
      {"12:00 PM", 0.5},
      {"12:00 AM", 0.0},
      {"PM 1:05", std::nullopt},  // the blank before the time ends a date "PM"
      {"1PM", std::nullopt},      // no time separator: a date
      // Two-digit years fall in the hundred years from 50 years before now (true until 2049).
      {"99-01-05", At(1999, 1, 5)},
      {"00-01-05", At(2000, 1, 5)},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"0000-01-01", std::nullopt},
      {"12345-01-01", std::nullopt},
      {"2024-02-29x", std::nullopt},
      {"2024/02/29", std::nullopt},
      {"2024-02/29", std::nullopt},
      {"2024-02", std::nullopt},
      {"2024-02-29-", std::nullopt},
      {"2024--02-29", std::nullopt},
      {"2024-02-29 25:00", std::nullopt},
      {"2024-02-29 13:60", std::nullopt},
      {"13:45:60", std::nullopt},
      {"13", std::nullopt},
      {"13 PM", std::nullopt},
      {"13:", std::nullopt},
      {"13:45:", std::nullopt},
      {"13:45:30.", std::nullopt},
      {"13:45:30.5x", std::nullopt},
      {"13:45:30,5", std::nullopt},
      {"2024-02-29 13:45:30 junk", std::nullopt},
      {"junk 2024-02-29 13:45:30", std::nullopt},
      {"noon", std::nullopt},
      {"2024-02-2913:45", std::nullopt},
  };
  CheckParses(cases, std::size(cases), DefaultFormatSettings());
}

TEST(DateUtilsParse, DateAndTimeParsersTakeOnlyTheirPart) {
  TDateTime v = 0;
  EXPECT_TRUE(TryStrToDate(" 2024-02-29 ", v));
  EXPECT_EQ(v, At(2024, 2, 29));
  EXPECT_FALSE(TryStrToDate("2024-02-29 10:00", v));
  EXPECT_FALSE(TryStrToDate("10:00", v));
  EXPECT_TRUE(TryStrToTime("10:00:01", v));
  EXPECT_EQ(v, EncodeTime(10, 0, 1, 0));
  // The time-only parser has no date to confuse with the text, so it accepts a marker in front and
  // an hour with just a marker, both of which the date-time parser refuses. A bare "11" still
  // fails, having neither separator nor marker.
  EXPECT_TRUE(TryStrToTime("PM 1:05", v));
  EXPECT_EQ(v, EncodeTime(13, 5, 0, 0));
  EXPECT_TRUE(TryStrToTime("1PM", v));
  EXPECT_EQ(v, EncodeTime(13, 0, 0, 0));
  EXPECT_TRUE(TryStrToTime("11 am", v));
  EXPECT_EQ(v, EncodeTime(11, 0, 0, 0));
  EXPECT_FALSE(TryStrToTime("11", v));
  EXPECT_FALSE(TryStrToTime("2024-02-29", v));
  EXPECT_FALSE(TryStrToTime("2024-02-29 10:00", v));

  EXPECT_EQ(StrToDate("2024-02-29"), At(2024, 2, 29));
  EXPECT_EQ(StrToTime("6:00"), 0.25);
  EXPECT_EQ(StrToDateTime("1899-12-29 06:00"), -1.25);
  const struct {
    // The pointer type picks out the form taking the settings. A function pointer carries no
    // default arguments, so the call below passes the settings itself.
    TDateTime (*Fn)(std::string_view, const TFormatSettings&);
    const char* Message;
  } raisers[] = {{StrToDate, "'abc' is not a valid date"},
                 {StrToTime, "'abc' is not a valid time"},
                 {StrToDateTime, "'abc' is not a valid date and time"}};
  for (const auto& r : raisers) {
    try {
      r.Fn("abc", DefaultFormatSettings());
      ADD_FAILURE() << r.Message;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, r.Message);
    }
  }
}

TEST(DateUtilsParse, OrderAndSeparatorsComeFromTheSettings) {
  // Parts are assigned by position in the short date format and then checked, so 02/29/2024 fails
  // as month 29 instead of being reread in another order. The usual PM is accepted beside the
  // settings' own "nachm.".
  const TParseCase dmy[] = {
      {"29/02/2024 13.45.30,250", At(2024, 2, 29, 13, 45, 30, 250)},
      {"29/02/2024", At(2024, 2, 29)},
      {"28/02/99", At(1999, 2, 28)},
      {"29/02/99", std::nullopt},  // 1999 is no leap year
      {"9/2/2024", At(2024, 2, 9)},
      {"29/02/2024 1.05 nachm.", At(2024, 2, 29, 13, 5)},
      {"29/02/2024 1.05 PM", At(2024, 2, 29, 13, 5)},
      {"29/02/2024 9.05 vorm.", At(2024, 2, 29, 9, 5)},
      {"13.45", EncodeTime(13, 45, 0, 0)},
      {"2024/02/29", std::nullopt},  // day 2024
      {"2024-02-29", std::nullopt},  // neither separator
      {"29-02-2024", std::nullopt},  // "/" in the format stands for the settings' separator
      {"29/02/2024 13:45", std::nullopt},
      {"29/02/2024 13.45.30.250", std::nullopt},
      {"02/29/2024", std::nullopt},
  };
  CheckParses(dmy, std::size(dmy), DmySettings());

  // Month first, with the date separator the converters set for such a format.
  TFormatSettings mdy;
  mdy.ShortDateFormat = "mm/dd/yyyy";
  mdy.DateSeparator = '.';
  const TParseCase mdyCases[] = {
      {"02.29.2024", At(2024, 2, 29)}, {"02/29/2024", std::nullopt}, {"29.02.2024", std::nullopt}};
  CheckParses(mdyCases, std::size(mdyCases), mdy);

  // A literal separator of the short date format is read besides the settings' separator.
  TFormatSettings iso;
  // The default short date format has literal hyphens, so both / and - are accepted here. The two
  // separators in one text must still match, which is why 2024-02/29 is refused.
  iso.DateSeparator = '/';
  const TParseCase isoCases[] = {{"2024/02/29", At(2024, 2, 29)},
                                 {"2024-02-29", At(2024, 2, 29)},
                                 {"2024-02/29", std::nullopt},
                                 {"2024.02.29", std::nullopt}};
  CheckParses(isoCases, std::size(isoCases), iso);

  // Quoted text in the format does not decide the order.
  TFormatSettings quoted;
  // If the quoted y counted, the order would start with the year and 29.02.2024 would be read with
  // 2024 as the day and refused.
  quoted.ShortDateFormat = "'y:'dd.mm.yyyy";
  quoted.DateSeparator = '.';
  const TParseCase quotedCases[] = {{"29.02.2024", At(2024, 2, 29)}};
  CheckParses(quotedCases, std::size(quotedCases), quoted);
}

TEST(DateUtilsParse, CenturyWindowZeroMeansTheCurrentCentury) {
  TFormatSettings fs;
  fs.TwoDigitYearCenturyWindow = 0;
  Word year, m, d;
  DecodeDate(Now(), year, m, d);
  TDateTime v;
  ASSERT_TRUE(TryStrToDate("99-01-05", v, fs));
  // Dividing by 100 and multiplying back drops the last two digits of the current year, so in 2024
  // the text 99 means 2099. With no window the result may lie far in the future.
  EXPECT_EQ(v, At(static_cast<Word>(year / 100 * 100 + 99), 1, 5));
  fs.TwoDigitYearCenturyWindow = 50;
  ASSERT_TRUE(TryStrToDate("9-01-05", v, fs));
  Word y2;
  DecodeDate(v, y2, m, d);
  EXPECT_EQ(y2 % 100, 9);
  // A window of 50 covers the hundred years from year - 50 up to but not including year + 50. In
  // 2024 that is 1974 to 2073, so the single digit 9 becomes 2009.
  EXPECT_GE(y2, year - 50);
  EXPECT_LT(y2, year + 50);
}

class DateUtilsRoundTrip : public ::testing::TestWithParam<int> {
 protected:
  TFormatSettings Settings() const { return GetParam() == 0 ? TFormatSettings() : DmySettings(); }
  // The character before zzz is literal and must equal the DecimalSeparator of the matching
  // settings, or the text could not be read back. Slashes and colons are replaced by the settings'
  // separators.
  const char* FullFormat() const {
    return GetParam() == 0 ? "yyyy-mm-dd hh:nn:ss.zzz" : "dd/mm/yyyy hh:nn:ss,zzz";
  }
};

TEST_P(DateUtilsRoundTrip, FormattedTextsReadBackToTheSameValue) {
  const TFormatSettings fs = Settings();
  // The values cover both ends of the range, both signs, exact midnights and times one millisecond
  // from a day's edge. -0.25 and 0.25 are the same moment, so a text read back may differ in sign;
  // the checks therefore compare stamps.
  const TDateTime values[] = {
      0.0,
      0.5,
      -0.25,
      -1.25,
      -1.0,
      -1.999988425925926,  // 1899-12-29 23:59:59
      1.0 + EncodeTime(0, 0, 0, 1),
      At(1899, 12, 28, 12, 0, 0, 500),
      At(1, 1, 1),
      At(1, 1, 1, 23, 59, 59, 999),
      At(1582, 10, 15, 8, 30),
      At(2024, 2, 29, 13, 45, 30, 250),
      At(9999, 12, 31, 23, 59, 59, 999),
  };
  for (TDateTime v : values) {
    SCOPED_TRACE(v);
    const TTimeStamp want = DateTimeToTimeStamp(v);
    const AnsiString full = FormatDateTime(FullFormat(), v, fs);
    TDateTime back = 4242;
    ASSERT_TRUE(TryStrToDateTime(full, back, fs)) << full;
    EXPECT_TRUE(SameStamp(DateTimeToTimeStamp(back), want)) << full;

    // The default texts ("c", short date, long time) keep the value to the second.
    const AnsiString text = DateTimeToStr(v, fs);
    ASSERT_TRUE(TryStrToDateTime(text, back, fs)) << text;
    const TTimeStamp got = DateTimeToTimeStamp(back);
    EXPECT_EQ(got.Date, want.Date) << text;
    // The long time format leaves out the milliseconds without rounding, so 49530250 is expected
    // back as 49530000. Rounding up would push 23:59:59.999 into the next day, which for
    // 9999-12-31 does not exist.
    EXPECT_EQ(got.Time, want.Time / 1000 * 1000) << text;
    ASSERT_TRUE(TryStrToDate(DateToStr(v, fs), back, fs));
    EXPECT_EQ(DateTimeToTimeStamp(back).Date, want.Date);
    ASSERT_TRUE(TryStrToTime(TimeToStr(v, fs), back, fs));
    // A time text carries no date, so only the time part is compared; the date check above
    // likewise ignores the time.
    EXPECT_EQ(DateTimeToTimeStamp(back).Time, want.Time / 1000 * 1000);
  }
}

INSTANTIATE_TEST_SUITE_P(DefaultAndDayMonthYear, DateUtilsRoundTrip, ::testing::Values(0, 1));

}  // namespace
