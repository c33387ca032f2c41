// SQLite's date, time and type-name texts. Unix seconds and Julian days are checked against the
// linked engine's own date functions, fixed moments against Python's datetime.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "memdata/MemData_Types.h"
#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteClasses.h"

namespace {

// Prints the milliseconds as well, so a fraction left inside the date-time value would show. The
// expected texts end in ".000" because TextToDateTime hands the fraction back separately.
std::string Text(TDateTime v) {
  return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", v);
}

// TextToDateTime with the provider's default formats.
TDateTime Read(Word type, const std::string& text, bool engineNumbers, Int32& fraction,
               bool& error) {
  // engineNumbers decides what a purely numeric text means: true reads it as SQLite would, as Unix
  // seconds or a Julian day, false as a plain TDateTime number. fraction and error are results,
  // not inputs.
  return TextToDateTime(type, text, '-', ':', "yyyy-mm-dd", "hh:nn:ss", engineNumbers, fraction,
                        error);
}

// Runs one query on a private in-memory database and returns the first column of its first row. A
// failed prepare, no row and NULL all give an empty string, so a broken query shows up as a
// mismatch in the caller's comparison.
std::string EngineText(const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_stmt* stmt = nullptr;
  std::string result;
  // The order of the conditions matters: a column is read only after a row has arrived, and the
  // null test keeps a NULL result from reaching std::string. The text is copied here because
  // SQLite's pointer dies with the statement.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
    result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  // Finalizing comes before closing, since sqlite3_close refuses a connection that still has
  // statements. After a failed prepare stmt is null, which sqlite3_finalize accepts.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return result;
}

}  // namespace

TEST(LiteTexts, ParseTypePrecision) {
  struct TCase {
    const char* In;
    const char* Name;
    Int32 Precision, Scale;
  };
  // -1 stands for a part that is absent or not a number. Only the part concerned is lost:
  // "DECIMAL(10,x)" keeps precision 10, and "DECIMAL(,2)" keeps scale 2. The name is cut right at
  // the opening parenthesis, so "NUMERIC (10, 2)" keeps its trailing space, while a text with just
  // one of the two parentheses stays whole.
  const TCase cases[] = {
      {"DECIMAL(10,2)", "DECIMAL", 10, 2},
      {"VARCHAR( 20 )", "VARCHAR", 20, -1},
      {"VARCHAR(\t20\n)", "VARCHAR", 20, -1},
      {"NUMERIC(x)", "NUMERIC", -1, -1},
      {"TEXT", "TEXT", -1, -1},
      {"NUMERIC (10, 2)", "NUMERIC ", 10, 2},
      {"DOUBLE PRECISION(8)", "DOUBLE PRECISION", 8, -1},
      {"DECIMAL(10,x)", "DECIMAL", 10, -1},
      {"DECIMAL(,2)", "DECIMAL", -1, 2},
      {"DECIMAL(10,2,3)", "DECIMAL", 10, -1},
      {"DECIMAL()", "DECIMAL", -1, -1},
      {"CHAR(", "CHAR(", -1, -1},
      {"CHAR)", "CHAR)", -1, -1},
      {"A)B(C", "A)B", -1, -1},
      {"", "", -1, -1},
  };
  for (const TCase& c : cases) {
    // The parser shortens its argument in place, so each case works on a copy of the declaration.
    AnsiString name = c.In;
    // Both start at 0, a value no case expects, so each -1 has to be written by the parser.
    Int32 precision = 0, scale = 0;
    ParseTypePrecision(name, precision, scale);
    EXPECT_EQ(name, c.Name) << c.In;
    EXPECT_EQ(precision, c.Precision) << c.In;
    EXPECT_EQ(scale, c.Scale) << c.In;
  }
}

TEST(LiteTexts, DateTimeTexts) {
  struct TCase {
    Word Type;
    const char* In;
    const char* Expected;
    Int32 Fraction;
  };
  // The fraction is counted in microseconds: ".5" gives 500000, and digits after the sixth are
  // cut, so ".1234567" gives 123456. dtTime puts the result on day zero, 1899-12-30, and dtDate
  // drops the time. The 1899-12-29 rows lie before day zero, where the value is negative but its
  // time part still counts forward: 06:00 on that day is -1.25, whose time alone is 0.25.
  const TCase cases[] = {
      {dtDateTime, "2024-01-05 10:20:30", "2024-01-05 10:20:30.000", 0},
      {dtDateTime, "2024-01-05 10:20:30.123Z", "2024-01-05 10:20:30.000", 123000},
      {dtDateTime, "2024-01-05 10:20:30,5", "2024-01-05 10:20:30.000", 500000},
      {dtDateTime, "2024-01-05T10:20:30.123456", "2024-01-05 10:20:30.000", 123456},
      {dtDateTime, "2024-01-05 10:20:30.1234567", "2024-01-05 10:20:30.000", 123456},
      {dtDateTime, "2024-01-05 10:20:30.000001", "2024-01-05 10:20:30.000", 1},
      {dtDateTime, "2024-01-05 10:20:30.", "2024-01-05 10:20:30.000", 0},
      {dtDateTime, "2024-01-05", "2024-01-05 00:00:00.000", 0},
      {dtDateTime, "2024-02-29 23:59", "2024-02-29 23:59:00.000", 0},
      {dtDateTime, "1899-12-29 06:00:00", "1899-12-29 06:00:00.000", 0},
      {dtDateTime, "0001-01-01 00:00:00", "0001-01-01 00:00:00.000", 0},
      {dtTime, "10:20:30", "1899-12-30 10:20:30.000", 0},
      {dtTime, "10:20:30.25", "1899-12-30 10:20:30.000", 250000},
      {dtTime, "2024-01-05 10:20:30", "1899-12-30 10:20:30.000", 0},
      {dtTime, "1899-12-29 06:00:00", "1899-12-30 06:00:00.000", 0},
      {dtDate, "2024-01-05 10:20:30", "2024-01-05 00:00:00.000", 0},
      {dtDate, "1899-12-29 06:00:00", "1899-12-29 00:00:00.000", 0},
  };
  for (const TCase& c : cases) {
    // Both results start with values the test rejects, so a reader that leaves them untouched
    // fails.
    Int32 fraction = -1;
    bool error = true;
    const TDateTime v = Read(c.Type, c.In, false, fraction, error);
    EXPECT_FALSE(error) << c.In;
    EXPECT_EQ(Text(v), c.Expected) << c.In;
    EXPECT_EQ(fraction, c.Fraction) << c.In;
  }
}

TEST(LiteTexts, DateTimeTextsInTheConnectionsFormats) {
  struct TCase {
    AnsiChar DateSeparator;
    const char* DateFormat;
    const char* In;
    const char* Expected;
    Int32 Fraction;
  };
  // Every date row means 5 January. Reading day and month in the wrong order would give 1 May,
  // which is also a valid date and would raise no error, so only the expected text can catch it.
  const TCase cases[] = {
      {'/', "dd/mm/yyyy", "05/01/2024 10:20:30", "2024-01-05 10:20:30.000", 0},
      {'/', "mm/dd/yyyy", "01/05/2024", "2024-01-05 00:00:00.000", 0},
      {'.', "dd.mm.yyyy", "05.01.2024", "2024-01-05 00:00:00.000", 0},
      {'.', "dd.mm.yyyy", "05.01.2024 10:20:30.5", "2024-01-05 10:20:30.000", 500000},
  };
  for (const TCase& c : cases) {
    Int32 fraction = -1;
    bool error = true;
    const TDateTime v = TextToDateTime(dtDateTime, c.In, c.DateSeparator, ':', c.DateFormat,
                                       "hh:nn:ss", false, fraction, error);
    EXPECT_FALSE(error) << c.In;
    EXPECT_EQ(Text(v), c.Expected) << c.In;
    EXPECT_EQ(fraction, c.Fraction) << c.In;
  }
}

// A text shaped like a date or time but not readable as one yields 0, fraction 0 and the error
// flag, without an exception. An offset such as "+02:00" belongs here too: TextToTimeStampOffset
// reads it, this function does not.
TEST(LiteTexts, UnreadableDateTimeTextsSetTheErrorFlag) {
  for (const char* text : {"2024-13-45 10:20:30", "2024-01-05 10:20:30.1a3", "ab:cd:ef", "24:00:00",
                           "2024-01-05 10:20:30+02:00", "2024-01-05 10:20:30.5x"}) {
    Int32 fraction = -1;
    bool error = false;
    EXPECT_EQ(Read(dtDateTime, text, true, fraction, error), 0.0) << text;
    EXPECT_TRUE(error) << text;
    EXPECT_EQ(fraction, 0) << text;
  }
  // Too short to be anything: 0 without error.
  for (const char* text : {"", "x", "5"}) {
    Int32 fraction = -1;
    bool error = true;
    EXPECT_EQ(Read(dtDateTime, text, true, fraction, error), 0.0) << text;
    EXPECT_FALSE(error) << text;
  }
}

// With engineNumbers a decimal point selects Julian days and its absence Unix seconds. Julian days
// begin at noon, so 2460000.0 is 12:00 and 2460000.5 the following midnight. For -2209226400,
// dividing by 86400 gives -25569.75 days; 25569 days separate 1899-12-30 from 1970, which leaves
// -0.75. As a TDateTime that moment is written -1.25: day -1, then a quarter of a day forward.
TEST(LiteTexts, NumbersAreEngineDatesOrDateTimeNumbers) {
  struct TCase {
    Word Type;
    const char* In;
    bool EngineNumbers;
    const char* Expected;
  };
  // Python: datetime(1970, 1, 1) + timedelta(seconds=s); the engine: datetime(j) of Julian days.
  const TCase cases[] = {
      {dtDateTime, "1700000000", true, "2023-11-14 22:13:20.000"},
      {dtDateTime, "0000000000", true, "1970-01-01 00:00:00.000"},
      {dtDateTime, "-1", true, "1969-12-31 23:59:59.000"},
      // Beyond 2038: read as 64-bit seconds, not wrapped.
      {dtDateTime, "4102444800", true, "2100-01-01 00:00:00.000"},
      {dtDateTime, "2147483648", true, "2038-01-19 03:14:08.000"},
      {dtDateTime, "-2208988800", true, "1900-01-01 00:00:00.000"},
      {dtDateTime, "-2209226400", true, "1899-12-29 06:00:00.000"},
      {dtDateTime, "253402300799", true, "9999-12-31 23:59:59.000"},
      {dtDate, "1700000000", true, "2023-11-14 00:00:00.000"},
      {dtTime, "1700000000", true, "1899-12-30 22:13:20.000"},
      {dtDateTime, "2460000.5", true, "2023-02-25 00:00:00.000"},
      {dtDateTime, "2460000.0", true, "2023-02-24 12:00:00.000"},
      {dtDateTime, "2440587.5", true, "1970-01-01 00:00:00.000"},
      {dtDateTime, "2415018.25", true, "1899-12-29 18:00:00.000"},
      {dtDateTime, "45000.5", false, "2023-03-15 12:00:00.000"},
      {dtDateTime, "45000", false, "2023-03-15 00:00:00.000"},
      {dtTime, "45000.75", false, "1899-12-30 18:00:00.000"},
      {dtDate, "-1.25", false, "1899-12-29 00:00:00.000"},
  };
  for (const TCase& c : cases) {
    Int32 fraction = -1;
    bool error = true;
    const TDateTime v = Read(c.Type, c.In, c.EngineNumbers, fraction, error);
    EXPECT_FALSE(error) << c.In;
    EXPECT_EQ(fraction, 0) << c.In;
    EXPECT_EQ(Text(v), c.Expected) << c.In;
  }
  Int32 fraction;
  bool error;
  // Exact values are compared here, not formatted text. Without engineNumbers the number comes
  // back as it stands, even one far too large to be a date; with it, the negative case must
  // already have the day-and-forward-time form.
  EXPECT_EQ(Read(dtDateTime, "1700000000", false, fraction, error), 1700000000.0);
  EXPECT_EQ(Read(dtDateTime, "-2209226400", true, fraction, error), -1.25);
  EXPECT_EQ(Read(dtDateTime, "-1.25", false, fraction, error), -1.25);
}

// Compares whole seconds only, because datetime() prints no fraction. The seconds cover both ends
// of the supported years, 0001-01-01 (-62135596800) and the last second of 9999 (253402300799), as
// well as 1582-10-15, where a Julian calendar switch would show.
TEST(LiteTexts, NumbersAgreeWithTheEnginesDateFunctions) {
  // One-character texts are too short to be read (0 without error), so the small ones are padded.
  const char* seconds[] = {"00",          "01",           "86399",        "951830055",
                           "1700000000",  "2147483647",   "4102444800",   "-86401",
                           "-2208988800", "-62135596800", "253402300799", "-12219292800"};
  for (const char* s : seconds) {
    Int32 fraction;
    bool error;
    const TDateTime v = Read(dtDateTime, s, true, fraction, error);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", v),
              EngineText(std::string("SELECT datetime('") + s + "', 'unixepoch')"))
        << s;
  }
  // Some of these lie a hair below a full second: 5373484.4999884255 is 86398.99996 seconds into
  // its day, which must print as 23:59:59. Cutting instead of rounding would print 23:59:58.
  const char* julians[] = {"2460000.5",          "2451604.0515653933", "1721425.5",
                           "5373484.4999884255", "2415017.75",         "2299160.5",
                           "2440587.999988426"};
  for (const char* j : julians) {
    Int32 fraction;
    bool error;
    const TDateTime v = Read(dtDateTime, j, true, fraction, error);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", v),
              EngineText(std::string("SELECT datetime(") + j + ")"))
        << j;
  }
}

// Numeric reading reports failure by exception, unlike the error flag used for date-shaped texts.
// Neither a decimal comma nor an exponent is accepted.
TEST(LiteTexts, UnreadableNumbersRaise) {
  for (const char* text : {"abc", "12,5", "2024-01", "1e5", "99999999999999999999"}) {
    Int32 fraction;
    bool error;
    EXPECT_THROW(Read(dtDateTime, text, false, fraction, error), EConvertError) << text;
  }
  // Julian days the date-time range cannot hold.
  for (const char* text : {"0.5", "1721424.5", "9999999.5"}) {
    // 1721424.5 is one day before 0001-01-01, the first day that can be represented, and 9999999.5
    // lies past the year 9999.
    Int32 fraction;
    bool error;
    EXPECT_NE(MessageOf<EConvertError>([&] {
                Read(dtDateTime, text, true, fraction, error);
              }).find("Julian cannot be represented as a DateTime"),
              std::string::npos)
        << text;
  }
}

TEST(LiteTexts, TimeStampsWithOffset) {
  struct TCase {
    const char* In;
    AnsiChar DateSeparator;
    const char* DateFormat;
    TSQLTimeStampOffset Expected;
  };
  // The sign sits on the hour alone: "-05:30" becomes hour -5 and minute 30. A text without an
  // offset gets 0 and 0. Fractions are 250 for ".250", whereas TextToDateTime reports ".25" as
  // 250000, so the two results cannot be exchanged without scaling.
  const TCase cases[] = {
      {"2024-01-05 10:20:30 -05:30", '-', "yyyy-mm-dd", {2024, 1, 5, 10, 20, 30, 0, -5, 30}},
      {"2024-01-05 10:20:30 +02:00", '-', "yyyy-mm-dd", {2024, 1, 5, 10, 20, 30, 0, 2, 0}},
      {"05.01.2024 10:20:30 +02:00", '.', "dd.mm.yyyy", {2024, 1, 5, 10, 20, 30, 0, 2, 0}},
      {"01/05/2024 10:20:30.250", '/', "mm/dd/yyyy", {2024, 1, 5, 10, 20, 30, 250, 0, 0}},
  };
  for (const TCase& c : cases) {
    const TSQLTimeStampOffset ts =
        TextToTimeStampOffset(c.In, c.DateSeparator, ':', c.DateFormat, "hh:nn:ss");
    EXPECT_EQ(CompareSQLTimeStampOffsets(ts, c.Expected), 0) << c.In;
    EXPECT_EQ(ts.TimeZoneHour, c.Expected.TimeZoneHour) << c.In;
    EXPECT_EQ(ts.TimeZoneMinute, c.Expected.TimeZoneMinute) << c.In;
    EXPECT_EQ(ts.Fractions, c.Expected.Fractions) << c.In;
  }
  EXPECT_EQ(MessageOf<EConvertError>([] {
              TextToTimeStampOffset("not a time stamp", '-', ':', "yyyy-mm-dd", "hh:nn:ss");
            }),
            "Could not parse SQL TimeStamp Offset string");
}

TEST(LiteTexts, ReadingChangesNoSharedSettings) {
  // Connections with different formats read at the same time, each with its own settings.
  const TFormatSettings before = DefaultFormatSettings();
  std::vector<std::thread> threads;
  // Each thread counts into its own element and the vector is not resized while they run, so no
  // lock is needed. The counts are read only after all joins.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &wrong] {
      // Neighbouring threads use different separators and field orders. If the parser put its
      // formats into the shared settings, one thread would sometimes parse with the other's.
      const bool dotted = t % 2 == 0;
      for (int i = 0; i < 300; ++i) {
        const TSQLTimeStampOffset ts =
            dotted ? TextToTimeStampOffset("05.01.2024 10:20:30 +02:00", '.', ':', "dd.mm.yyyy",
                                           "hh:nn:ss")
                   : TextToTimeStampOffset("2024/01/05 10:20:30 +02:00", '/', ':', "yyyy/mm/dd",
                                           "hh:nn:ss");
        if (ts.Year != 2024 || ts.Month != 1 || ts.Day != 5 || ts.TimeZoneHour != 2) ++wrong[t];
        Int32 fraction;
        bool error;
        const TDateTime v = dotted
                                ? TextToDateTime(dtDateTime, "05.01.2024 10:20:30", '.', ':',
                                                 "dd.mm.yyyy", "hh:nn:ss", false, fraction, error)
                                : TextToDateTime(dtDateTime, "2024/01/05 10:20:30", '/', ':',
                                                 "yyyy/mm/dd", "hh:nn:ss", false, fraction, error);
        if (error || Text(v) != "2024-01-05 10:20:30.000") ++wrong[t];
      }
    });
  for (std::thread& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
  // This is a reference to the live settings, while before is a copy taken ahead of the threads,
  // so the comparison sees any change they left behind.
  const TFormatSettings& after = DefaultFormatSettings();
  EXPECT_EQ(after.DateSeparator, before.DateSeparator);
  EXPECT_EQ(after.ShortDateFormat, before.ShortDateFormat);
  EXPECT_EQ(after.TimeSeparator, before.TimeSeparator);
  EXPECT_EQ(after.ShortTimeFormat, before.ShortTimeFormat);
  EXPECT_EQ(after.LongTimeFormat, before.LongTimeFormat);
}

// The value is padded with zeros on the left to the given number of digits, then zeros on the
// right are dropped: 120 with 4 digits is "0120", hence ".012". Zero gives no text at all, not
// even the point, and a value with more digits than asked for is kept whole.
TEST(LiteTexts, FormatFraction) {
  const std::tuple<UInt32, Word, const char*> cases[] = {
      {0, 6, ""},
      {120, 4, ".012"},
      {5, 6, ".000005"},
      {500000, 6, ".5"},
      {123456, 6, ".123456"},
      {100, 3, ".1"},
      {1234567, 6, ".1234567"},
      {7, 1, ".7"},
  };
  for (const auto& [value, digits, expected] : cases)
    EXPECT_EQ(FormatFraction(value, digits), expected) << value << " " << digits;
}

// A negative hour or a negative minute makes the whole offset negative, which is how 0 and -30
// become "-00:30". A zero offset gives an empty text, and a '\0' separator joins hours and minutes
// directly.
TEST(LiteTexts, FormatZoneOffset) {
  const std::tuple<SmallInt, SmallInt, AnsiChar, const char*> cases[] = {
      {2, 0, ':', "+02:00"},   {-5, 30, ':', "-05:30"},  {0, 0, ':', ""},
      {14, 0, ':', "+14:00"},  {-12, 45, ':', "-12:45"}, {0, 45, ':', "+00:45"},
      {0, -30, ':', "-00:30"}, {5, 30, '\0', "+0530"},   {1, 5, '.', "+01.05"},
  };
  for (const auto& [hours, minutes, separator, expected] : cases)
    EXPECT_EQ(FormatZoneOffset(hours, minutes, separator), expected) << hours << " " << minutes;
}
