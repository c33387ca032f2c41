#pragma once
// Dates and times of the platform layer: the date-time number, the time-stamp record, encoding
// and decoding, the wall clock and the local zone offset, and date-time texts made and read with
// a format-settings record. No routine keeps or changes shared state; every text routine reads
// only the settings record it is given.
//
// TDateTime is a double counting days since 1899-12-30 00:00. Its whole part (truncated toward
// zero) is the day; the absolute value of its fraction is the time of day, also for negative
// values: -1.25 is 1899-12-29 06:00 and -0.25 is 1899-12-30 06:00.

#include <string_view>

#include "rtl/FormatSettings.h"
#include "rtl/System.h"

using TDateTime = double;

// A date-time split into whole days and milliseconds. Date counts days so that 0001-01-01 is
// day 1 (1899-12-30, the day of TDateTime 0, is DateDelta); Time is the milliseconds of the day.
struct TTimeStamp {
  Int32 Time;
  Int32 Date;
};

inline constexpr Int32 DateDelta = 693594;     // TTimeStamp.Date of 1899-12-30
inline constexpr Int32 UnixDateDelta = 25569;  // days from 1899-12-30 to 1970-01-01
inline constexpr Int32 HoursPerDay = 24;
inline constexpr Int32 MinsPerDay = 1440;
inline constexpr Int32 SecsPerDay = 86400;
inline constexpr Int32 MSecsPerDay = 86400000;
inline constexpr TDateTime MinDateTime = -693593.0;         // 0001-01-01 00:00:00.000
inline constexpr TDateTime MaxDateTime = 2958465.99999999;  // 9999-12-31 23:59:59.999

// Gregorian calendar.
bool IsLeapYear(Word year);
// Days of the month (28 to 31); 0 for a month outside 1..12.
Word DaysInAMonth(Word year, Word month);

// Encoding for years 1 to 9999. The Try forms give false for an invalid date or time (month 13,
// 30 February, hour 24, millisecond 1000, ...); the others raise EConvertError
// "Invalid argument to date encode" / "Invalid argument to time encode".
bool TryEncodeDate(Word year, Word month, Word day, TDateTime& date);
TDateTime EncodeDate(Word year, Word month, Word day);
bool TryEncodeTime(Word hour, Word min, Word sec, Word msec, TDateTime& time);
TDateTime EncodeTime(Word hour, Word min, Word sec, Word msec);

// Splits a date-time into days and milliseconds of the day, the time rounded to the nearest
// millisecond (halves away from zero); a time that rounds to 24:00 carries into the next
// calendar day. Raises EConvertError "'%s' is not a valid date and time" for a NaN, an
// infinity or a value whose day count does not fit 32 bits.
TTimeStamp DateTimeToTimeStamp(TDateTime dateTime);
// The date-time of a time stamp: (Date - DateDelta) plus Time / MSecsPerDay, the time
// subtracted for a negative day. Raises EConvertError "'%d.%d' is not a valid timestamp"
// (Date, Time) when Time < 0 or Date <= 0.
TDateTime TimeStampToDateTime(const TTimeStamp& timeStamp);

// Decoding works through DateTimeToTimeStamp, so the parts are exact to the millisecond
// (12:00:59.9996 decodes as 12:01:00.000). DecodeDate and DecodeDateTime raise EConvertError
// "'%s' is not a valid date and time" for a day outside 0001-01-01..9999-12-31.
void DecodeDate(TDateTime date, Word& year, Word& month, Word& day);
void DecodeTime(TDateTime time, Word& hour, Word& min, Word& sec, Word& msec);
void DecodeDateTime(TDateTime dateTime, Word& year, Word& month, Word& day, Word& hour, Word& min,
                    Word& sec, Word& msec);

// Day of the week, 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime dateTime);

// The wall clock in local time, to the millisecond (Now), its day at midnight (Date) and its
// time of day on day 0 (Time).
TDateTime Now();
TDateTime Date();
TDateTime Time();

// The local time zone's offset from UTC in seconds, east positive (UTC+01:00 gives 3600), as
// the C library reports it (tm_gmtoff of localtime_r, which follows TZ): the offset in effect
// now, or at the instant unixSeconds (seconds since 1970-01-01 00:00 UTC), daylight saving
// included. 0 when the C library cannot convert the instant.
int GetLocalUtcOffsetSeconds();
int GetLocalUtcOffsetSecondsAt(Int64 unixSeconds);

// Julian day numbers (JD 2415018.5 is 1899-12-30 00:00). JulianDateToDateTime raises
// EConvertError "%f Julian cannot be represented as a DateTime" for a day outside
// MinDateTime..MaxDateTime (or NaN); the Try form gives false instead.
double DateTimeToJulianDate(TDateTime dateTime);
bool TryJulianDateToDateTime(double julianDate, TDateTime& dateTime);
TDateTime JulianDateToDateTime(double julianDate);

// Formatting. Letters are case-insensitive; a letter's count is its run of the same character.
//   c            short date, then a blank and the long time unless the time is 00:00:00.000
//   d dd         day (at least 1 / 2 digits); ddd dddd short / long day name;
//   ddddd        short date format; dddddd (or more) long date format
//   aaa aaaa     short / long day name (a longer run: aaaa, then the rest read again)
//   m mm         month (1 / 2 digits); mmm short month name; mmmm (or more) long month name;
//                right after an h (only non-letters between, quoted text included) m and mm
//                are minutes, while mmm and mmmm stay the month's names
//   yy (or y)    year modulo 100, 2 digits; yyy or more: year with at least 4 digits
//   h hh         hour (1 / 2 digits, more count as 2), 12-hour clock when the format has an
//                AM/PM marker after it (before the next h) or had one before it
//   n nn, s ss   minute, second (1 / 2 digits, more count as 2)
//   z zz zzz     the first 1 / 2 / 3 digits of the 3-digit millisecond (tenths, hundredths,
//                thousandths of the second; more than three count as three)
//   t / tt       short / long time format
//   am/pm a/p    the marker as written in the format (its case kept); ampm: the settings'
//                TimeAMString / TimePMString; each puts the hours after it on the 12-hour clock
//   /  :         the settings' date / time separator (nothing when it is NUL)
//   "..." '...'  literal text; any other character (an a that starts no marker or day name
//                included) stands for itself
// Expansion of the settings' formats goes one level deep: inside an expanded format c, ddddd,
// dddddd, t and tt give nothing. Raises EConvertError when the format needs the date of a
// value outside 0001-01-01..9999-12-31.
AnsiString FormatDateTime(std::string_view format, TDateTime dateTime,
                          const TFormatSettings& fs = DefaultFormatSettings());
AnsiString DateToStr(TDateTime date,
                     const TFormatSettings& fs = DefaultFormatSettings());  // "ddddd"
AnsiString TimeToStr(TDateTime time, const TFormatSettings& fs = DefaultFormatSettings());  // "tt"
AnsiString DateTimeToStr(TDateTime dateTime,
                         const TFormatSettings& fs = DefaultFormatSettings());  // "c"

// What the format letters read from a value, for FormatDateTimeFields. The date fields are
// asked for only when a token needs them, so a source may work them out on demand (and raise
// for a value that has no date).
class TDateTimeFieldSource {
 public:
  virtual ~TDateTimeFieldSource() = default;
  virtual Word Year() = 0;
  virtual Word Month() = 0;  // outside 1..12 there is no month name
  virtual Word Day() = 0;
  virtual int WeekDay() = 0;  // 1 = Sunday .. 7 = Saturday; anything else: no day name
  virtual Word Hour() = 0;
  virtual Word Minute() = 0;
  virtual Word Second() = 0;
  // The fraction of the second, written as three digits (more for a value above 999).
  virtual UInt32 Milliseconds() = 0;
  // How many z letters count; those past the millisecond digits write zeros.
  virtual int MaxFractionLetters() { return 3; }
};

// The text of fields by a format of the letters above (an empty format gives an empty text).
// FormatDateTime is this over the fields of a date-time number; other records that are written
// with format letters give their own source.
AnsiString FormatDateTimeFields(std::string_view format, TDateTimeFieldSource& fields,
                                const TFormatSettings& fs = DefaultFormatSettings());

// Parsing. Leading and trailing blanks and control characters are ignored; anything else that
// is not part of the value makes the text invalid, as does an impossible date or time.
// Dates: three numbers of 1 to 4 digits joined by one separator character used twice: the
// settings' DateSeparator, or the separator that ShortDateFormat itself writes between its
// first two fields when that is a literal character (so "yyyy-mm-dd" with DateSeparator '/'
// also reads 2024-01-05). The field order is the order of the first y, m and d letters of
// ShortDateFormat (year-month-day when it has none). A year of one or two digits is placed by
// TwoDigitYearCenturyWindow: 0 puts it in the current century; N > 0 in the hundred years
// starting N years before the current year.
// Times: hour ":" minute [":" second [. digits]], with the settings' TimeSeparator for ":" and
// DecimalSeparator for "."; numbers of 1 or 2 digits; the digits after the decimal separator
// are a fraction of the second read to the millisecond (".5" is 500 ms, digits past the third
// are dropped). An AM/PM marker (TimeAMString / TimePMString, or "AM" / "PM", any
// case) may stand before or after the time, blanks between allowed; with it the hour is 0 to 12
// and TryStrToTime reads an hour alone ("11 PM"). Without a marker an hour alone is no time.
// Date and time: a text without the TimeSeparator is a date; otherwise the last blank before
// the first TimeSeparator splits it into a date and a time (a 'T' right after the date serves
// too, as in 2024-01-05T10:20:30), and without such a split the whole text is a time (day 0).
// The time is added to the date, subtracted from a negative date.
bool TryStrToDate(std::string_view s, TDateTime& value,
                  const TFormatSettings& fs = DefaultFormatSettings());
bool TryStrToTime(std::string_view s, TDateTime& value,
                  const TFormatSettings& fs = DefaultFormatSettings());
bool TryStrToDateTime(std::string_view s, TDateTime& value,
                      const TFormatSettings& fs = DefaultFormatSettings());
// As the Try forms; raise EConvertError "'%s' is not a valid date" / "'%s' is not a valid
// time" / "'%s' is not a valid date and time".
TDateTime StrToDate(std::string_view s, const TFormatSettings& fs = DefaultFormatSettings());
TDateTime StrToTime(std::string_view s, const TFormatSettings& fs = DefaultFormatSettings());
TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs = DefaultFormatSettings());
