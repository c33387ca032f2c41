/*
 * Converts dates, times, time stamps with and without a zone, and GUIDs between text and binary
 * form. Most date paths meet in TTimeStamp, a day number plus the milliseconds of that day, while
 * a date-time travels as one Double counting milliseconds. Parsing turns the caller's format into
 * TFormatSettings and leaves the reading to the runtime library. Time stamps are validated before
 * any calendar arithmetic, because DayNumber raises on a date that cannot be encoded. Failures
 * come back as a status, and where a substitute value is stored it is 1899-12-30, midnight or the
 * zero GUID.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/BufferUtils.h"
#include "core/NyFunctions_Dates.h"
#include "core/NyFunctions_General.h"
#include "rtl/SysUtils.h"
#include "typemap/NyDataTypeMap_Routines.h"

namespace {

constexpr const char* ZeroGuidText = "{00000000-0000-0000-0000-000000000000}";
constexpr TSQLTimeStamp DateTimeZero{1899, 12, 30, 0, 0, 0, 0};
constexpr Int64 MSecsPerDay64 = MSecsPerDay;

// The zone at the end of an offset text: a blank, the sign, one or two hour digits, ":" and two
// minute digits (below 60). The sign is the hour's, so "-" with hour 0 is no zone. rest is the
// text before the blank.
bool SplitZone(std::string_view text, std::string_view& rest, Int16& hour, Int16& minute) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  // Trailing blanks are gone by now, so the last blank is the one in front of the zone and not one
  // at the end of the text.
  const size_t blank = text.find_last_of(' ');
  if (blank == std::string_view::npos) return false;
  const std::string_view zone = text.substr(blank + 1);
  const size_t colon = zone.find(':');
  // The colon must be at index 2 or 3 with exactly two characters behind it, which admits "+5:30"
  // and "+05:30" and refuses "+:30" and "+05:3".
  if (zone.size() < 5 || (zone[0] != '+' && zone[0] != '-') || colon == std::string_view::npos ||
      colon < 2 || colon > 3 || zone.size() != colon + 3)
    return false;
  // Starts behind the sign. A second colon fails here too, as it is no digit.
  for (size_t i = 1; i < zone.size(); ++i)
    if (i != colon && !IsAsciiDigit(zone[i])) return false;
  Int16 h = 0;
  for (size_t i = 1; i < colon; ++i) h = static_cast<Int16>(h * 10 + (zone[i] - '0'));
  const Int16 m = static_cast<Int16>((zone[colon + 1] - '0') * 10 + (zone[colon + 2] - '0'));
  if (m > 59 || (zone[0] == '-' && h == 0)) return false;
  // The hour alone carries the sign: "-05:30" gives hour -5 and minute 30. The outputs are set
  // only once the whole zone has been accepted.
  hour = zone[0] == '-' ? static_cast<Int16>(-h) : h;
  minute = m;
  rest = text.substr(0, blank);
  return true;
}

// The converters' settings with a format put in: date, time, or both split at the first blank.
enum TFormatPart { fpDate, fpTime, fpDateTime };

// The separator a date format writes between its fields: its first character that is no
// format letter, digit, blank, quote or the time separator; "." when there is none.
char FormatSeparator(std::string_view format, char timeSeparator) {
  // "yyyy-mm-dd" gives "-", and "yyyymmdd" falls through to the default.
  for (const char c : format) {
    if (IsAsciiLetter(c) || IsAsciiDigit(c) || c == ' ' || c == '"' || c == '\'' ||
        c == timeSeparator)
      continue;
    return c;
  }
  return '.';
}

TFormatSettings SettingsFor(std::string_view format, TFormatPart part) {
  // Starts from a copy of the converters' settings, so whichever part the format does not cover
  // keeps its usual value.
  TFormatSettings fs = ConvertFormatSettings();
  std::string_view datePart = format;
  switch (part) {
    case fpDate:
      fs.ShortDateFormat = AnsiString(format);
      break;
    case fpTime:
      fs.LongTimeFormat = AnsiString(format);
      break;
    case fpDateTime: {
      const size_t blank = format.find(' ');
      if (blank == std::string_view::npos) {
        fs.ShortDateFormat = AnsiString(format);
        // Without a blank the whole format is taken as a date format, and the time format is
        // emptied rather than left at its default.
        fs.LongTimeFormat.clear();
      } else {
        datePart = format.substr(0, blank);
        fs.ShortDateFormat = AnsiString(datePart);
        fs.LongTimeFormat = AnsiString(format.substr(blank + 1));
      }
      break;
    }
  }
  // For a combined format only the date half is searched. In "yyyymmdd hh:nn:ss,zzz" the comma
  // belongs to the time and must not become the date separator.
  fs.DateSeparator = FormatSeparator(datePart, fs.TimeSeparator);
  // Fixed to a point so that reading fractions does not depend on regional settings;
  // SplitSecondFraction looks for this character.
  fs.DecimalSeparator = '.';
  return fs;
}

bool DateIsZero(SmallInt year, Word month, Word day) {
  return year == 0 && month == 0 && day == 0;
}

// The day number (0001-01-01 is 1) of a date; 1899-12-30 for the zero date. Raises
// EConvertError for a date that cannot be encoded.
Int32 DayNumber(SmallInt year, Word month, Word day) {
  // The zero date cannot be encoded, so it is mapped before EncodeDate is reached. EncodeDate
  // counts from 1899-12-30, hence 1900-01-01 becomes DateDelta + 2.
  if (DateIsZero(year, month, day)) return DateDelta;
  return static_cast<Int32>(EncodeDate(static_cast<Word>(year), month, day)) + DateDelta;
}

// The reverse of DayNumber, with the time fields left at zero for the caller to fill.
TSQLTimeStamp FromDayNumber(Int32 dayNumber) {
  Word y, m, d;
  DecodeDate(static_cast<TDateTime>(dayNumber - DateDelta), y, m, d);
  TSQLTimeStamp ts{};
  ts.Year = static_cast<SmallInt>(y);
  ts.Month = m;
  ts.Day = d;
  return ts;
}

// The seven fields of a time stamp: valid date part and time part (Fractions not examined).
bool FieldsValid(SmallInt year, Word month, Word day, Word hour, Word minute, Word second) {
  if (year == 0 && month == 0 && day == 0 && hour == 0 && minute == 0 && second == 0) return true;
  const Word y = static_cast<Word>(year);
  // A zero date is accepted next to any valid time, which allows values that hold just a time.
  // Otherwise year, month and day must all be set. The month is checked before DaysInAMonth is
  // called, so that function does not see a month above 12.
  const bool dateOk =
      DateIsZero(year, month, day) || (y != 0 && month != 0 && day != 0 && month <= 12 &&
                                       day < 32 && day <= DaysInAMonth(y, month));
  // 23:59:59 is the last valid time; 24:00:00 and a leap second of 60 are refused.
  const bool timeOk =
      (hour == 0 && minute == 0 && second == 0) || (hour <= 23 && minute < 60 && second < 60);
  return dateOk && timeOk;
}

// A template because time stamps with and without a zone share these field names. The zone fields
// of the larger type are not touched.
template <class T>
void ResetToDateTimeZero(T& ts) {
  ts.Year = DateTimeZero.Year;
  ts.Month = DateTimeZero.Month;
  ts.Day = DateTimeZero.Day;
  ts.Hour = ts.Minute = ts.Second = 0;
  ts.Fractions = 0;
}

// Repairs in place: an invalid value is replaced as a whole by 1899-12-30 00:00:00, and the status
// tells the caller that this happened.
template <class T>
TConvertStatus ValidateFields(T& ts) {
  if (FieldsValid(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second)) return csSuccess;
  ResetToDateTimeZero(ts);
  return csInvalidSQLTimeStampValue;
}

// The time stamp of a valid value: its day, and its time with Fractions as milliseconds.
TTimeStamp TimeStampOf(const TSQLTimeStamp& ts) {
  // Validation does not limit Fractions, so the sum may pass midnight and is carried into the day.
  // 23:59:59 with Fractions 1500 is 86400500 ms, which becomes the next day at 500 ms. The sum is
  // 64 bits wide to hold large Fractions.
  Int64 ms = ((Int64(ts.Hour) * 60 + ts.Minute) * 60 + ts.Second) * 1000 + ts.Fractions;
  Int64 day = DayNumber(ts.Year, ts.Month, ts.Day) + ms / MSecsPerDay64;
  ms %= MSecsPerDay64;
  return TTimeStamp{static_cast<Int32>(ms), static_cast<Int32>(day)};
}

TSQLTimeStamp SevenFields(const TSQLTimeStampOffset& v) {
  return TSQLTimeStamp{v.Year, v.Month, v.Day, v.Hour, v.Minute, v.Second, v.Fractions};
}

// "+05:30": the sign of the whole offset (the hour's, or the minute's for an hour of 0), then
// two-digit hour and minute.
AnsiString OffsetText(SmallInt hour, SmallInt minute) {
  const bool negative = hour < 0 || (hour == 0 && minute < 0);
  AnsiString h = IntToStr(std::abs(hour)), m = IntToStr(std::abs(minute));
  if (h.size() == 1) h.insert(0, 1, '0');
  if (m.size() == 1) m.insert(0, 1, '0');
  return AnsiString(negative ? "-" : "+") + h + ":" + m;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Texts of values

void TDataConverters::BoolToText(bool value, AnsiString& text) {
  text = value ? "True" : "False";
}

TConvertStatus TDataConverters::DateToText(Int32 value, std::string_view format, AnsiString& text) {
  // Day 1 is the first day, so 0 and below have no text. Subtracting DateDelta below turns the day
  // number into a TDateTime, whose day 0 is 1899-12-30.
  if (value <= 0) {
    text.clear();
    return csInvalidDateTimeValue;
  }
  const TDateTime dt = static_cast<TDateTime>(value - DateDelta);
  text = format.empty() ? DateToStr(dt) : FormatDateTime(format, dt);
  return csSuccess;
}

TConvertStatus TDataConverters::TimeToText(Int32 value, std::string_view format, AnsiString& text) {
  if (value < 0) {
    text.clear();
    return csInvalidDateTimeValue;
  }
  // The milliseconds are put on day DateDelta, which is day 0 of a TDateTime, so just the fraction
  // of a day remains: 3723000 reads as 01:02:03.
  const TDateTime dt = ::TimeStampToDateTime(TTimeStamp{value, DateDelta});
  text = format.empty() ? TimeToStr(dt) : FormatDateTime(format, dt);
  return csSuccess;
}

TConvertStatus TDataConverters::DateTimeToText(Double value, std::string_view format,
                                               AnsiString& text) {
  TTimeStamp ts;
  // The Double holds day number * MSecsPerDay + milliseconds, not a TDateTime, and has to be split
  // before it can be formatted.
  const TConvertStatus status = DateTimeToTimeStampChecked(value, ts);
  if (status != csSuccess) {
    text.clear();
    return status;
  }
  const TDateTime dt = ::TimeStampToDateTime(ts);
  text = format.empty() ? DateTimeToStr(dt) : FormatDateTime(format, dt);
  return csSuccess;
}

void TDataConverters::SQLTimeStampToText(const TSQLTimeStamp& value, Int32 fractionDigits,
                                         std::string_view format, const TFormatSettings& fs,
                                         AnsiString& text) {
  text = SQLTimeStampToStr(format, value, fs);
  // At midnight the time is written separately behind a blank. This must come before the fraction
  // below, which is appended directly to the end of the text.
  if (value.Hour == 0 && value.Minute == 0 && value.Second == 0 && value.Fractions == 0)
    text += " " + TimeToStr(0.0, fs);
  if (fractionDigits > 0) {
    // Fractions are milliseconds: three digits, then zeros for any further digit asked for.
    AnsiString digits = UIntToStr(value.Fractions);
    // Padding on the left keeps the place value: 45 ms is "045". Two digits then give ".04" and
    // five give ".04500"; digits are cut, not rounded.
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    if (digits.size() < static_cast<size_t>(fractionDigits))
      digits.append(static_cast<size_t>(fractionDigits) - digits.size(), '0');
    text += "." + digits.substr(0, static_cast<size_t>(fractionDigits));
  }
}

void TDataConverters::SQLTimeStampOffsetToText(const TSQLTimeStampOffset& value,
                                               Int32 fractionDigits, std::string_view format,
                                               AnsiString& text) {
  // The fields are written as stored, in the value's own zone, and the zone follows as text; no
  // shift to local time takes place.
  SQLTimeStampToText(SevenFields(value), fractionDigits, format, DefaultFormatSettings(), text);
  text += " " + OffsetText(value.TimeZoneHour, value.TimeZoneMinute);
}

AnsiString TDataConverters::TrimTimeFormat(std::string_view format, Int32 length) {
  const Int32 l = static_cast<Int32>(format.size());
  if (length >= l) return AnsiString(format);
  AnsiString f(format);
  auto endsWith = [&f](std::string_view tail) {
    return f.size() >= tail.size() && f.compare(f.size() - tail.size(), tail.size(), tail) == 0;
  };
  // A format that is too long loses its AM/PM marker as a whole, since part of a marker would be
  // meaningless. The fraction is shortened only when there is no such marker.
  if (l >= 6 && endsWith("AM/PM")) {
    f.resize(f.size() - 5);
  } else if (l >= 5 && endsWith("AMPM")) {
    f.resize(f.size() - 4);
  } else if (l >= 4 && endsWith("A/P")) {
    f.resize(f.size() - 3);
  } else {
    while (static_cast<Int32>(f.size()) > length && !f.empty() && f.back() == 'z') f.pop_back();
    // A point with no digits behind it is removed as well. "hh:nn:ss.zzz" cut to 10 becomes
    // "hh:nn:ss.z", and cut to 9 or 8 it becomes "hh:nn:ss". Hours, minutes and seconds are not
    // cut, so the result may still exceed length.
    if (!f.empty() && f.back() == '.') f.pop_back();
  }
  // Removes the blank that stood before a marker: "hh:nn AM/PM" ends as "hh:nn".
  return Trim(f);
}

// ---------------------------------------------------------------------------------------------
// Parsing

TConvertStatus TDataConverters::TextToBool(std::string_view text, void* dest, bool ignore) {
  bool b;
  if (!TryStrToBool(Trim(text), b)) {
    if (ignore) Store<Int16>(dest, 0);
    return csInvalidBooleanValue;
  }
  // True is stored as a 16-bit -1, that is with all bits set, and not as 1. An unreadable text
  // stores 0 with ignore and leaves dest alone without it.
  Store<Int16>(dest, b ? Int16(-1) : Int16(0));
  return csSuccess;
}

// Reads through the date-time parser, so a text that also contains a time is accepted; TextToDate
// detects that afterwards from the time part.
bool TDataConverters::TryTextToDate(std::string_view format, std::string_view text,
                                    TDateTime& value) {
  if (format.empty()) return TryStrToDateTime(Trim(text), value, DefaultFormatSettings());
  return TryStrToDateTime(Trim(text), value, SettingsFor(format, fpDate));
}

bool TDataConverters::TryTextToTime(std::string_view format, std::string_view text,
                                    TDateTime& value) {
  if (format.empty()) return TryStrToDateTime(Trim(text), value, DefaultFormatSettings());
  return TryStrToDateTime(Trim(text), value, SettingsFor(format, fpTime));
}

bool TDataConverters::TryTextToDateTime(std::string_view format, std::string_view text,
                                        TDateTime& value) {
  if (format.empty()) return TryStrToDateTime(Trim(text), value, DefaultFormatSettings());
  return TryStrToDateTime(Trim(text), value, SettingsFor(format, fpDateTime));
}

TConvertStatus TDataConverters::TextToDate(std::string_view text, std::string_view format,
                                           void* dest, bool ignore) {
  TDateTime dt;
  if (!TryTextToDate(format, text, dt)) {
    if (ignore) Store<Int32>(dest, DateDelta);
    return csInvalidDateTimeValue;
  }
  const TTimeStamp ts = DateTimeToTimeStamp(dt);
  Store<Int32>(dest, ts.Date);
  // The date has already been stored at this point; csDataTruncated tells the caller that the text
  // also held a time, which was dropped.
  return ts.Time != 0 ? csDataTruncated : csSuccess;
}

TConvertStatus TDataConverters::TextToTime(std::string_view text, std::string_view format,
                                           void* dest, bool ignore) {
  TDateTime dt;
  if (!TryTextToTime(format, text, dt)) {
    if (ignore) Store<Int32>(dest, 0);
    return csInvalidDateTimeValue;
  }
  // Just the milliseconds of the day are kept. A date in the text is dropped without changing the
  // status.
  Store<Int32>(dest, DateTimeToTimeStamp(dt).Time);
  return csSuccess;
}

TConvertStatus TDataConverters::TextToDateTime(std::string_view text, std::string_view format,
                                               void* dest, bool ignore) {
  TDateTime dt;
  if (!TryTextToDateTime(format, text, dt)) {
    if (ignore) Store<Double>(dest, static_cast<Double>(DateDelta) * MSecsPerDay);
    return csInvalidDateTimeValue;
  }
  const TTimeStamp ts = DateTimeToTimeStamp(dt);
  // The cast to Double comes before the multiplication because days times MSecsPerDay far exceeds
  // 32 bits. The product still fits a Double exactly.
  Store<Double>(dest, static_cast<Double>(ts.Date) * MSecsPerDay + ts.Time);
  return csSuccess;
}

void TDataConverters::SplitSecondFraction(std::string_view text, const TFormatSettings& fs,
                                          AnsiString& rest, UInt32& fraction) {
  rest = AnsiString(text);
  fraction = 0;
  // Scans backwards, so the first separator met decides. Meeting a blank or the time separator
  // first means the last field has no fraction, and the text stays whole.
  for (size_t i = text.size(); i-- > 0;) {
    const char c = text[i];
    if (c == ' ' || c == fs.TimeSeparator) return;
    if (c != fs.DecimalSeparator) continue;
    // With no blank before it, the point belongs to a date such as "31.12.2020" and is no
    // fraction.
    if (text.substr(0, i).find(' ') == std::string_view::npos) return;
    const std::string_view digits = text.substr(i + 1);
    // Anything but digits behind the point raises EConvertError instead of returning.
    // TryStrToSQLTimeStamp does not catch it, so it reaches that method's callers.
    for (char d : digits)
      if (!IsAsciiDigit(d)) throw EConvertError(Format(SInvalidInteger, {digits}));
    // Milliseconds: the first three digits, rounded half up by the fourth, at most 999.
    UInt32 ms = 0;
    // Missing digits count as zeros, so ".5" is 500 ms.
    for (size_t k = 0; k < 3; ++k) ms = ms * 10 + (k < digits.size() ? UInt32(digits[k] - '0') : 0);
    // ".1235" becomes 124. ".9996" stays at 999, because rounding up would have to carry into the
    // seconds, which are still text here.
    if (digits.size() > 3 && digits[3] >= '5' && ms < 999) ++ms;
    rest = AnsiString(text.substr(0, i));
    fraction = ms;
    return;
  }
}

bool TDataConverters::TryStrToSQLTimeStamp(std::string_view text, std::string_view format,
                                           TSQLTimeStamp& value) {
  value = TSQLTimeStamp{};
  // Without a format the runtime's parser reads the whole text, fraction included, with the
  // default settings.
  if (format.empty()) return ::TryStrToSQLTimeStamp(Trim(text), value, DefaultFormatSettings(), 3);
  const TFormatSettings fs = SettingsFor(format, fpDateTime);
  AnsiString rest;
  UInt32 fraction;
  SplitSecondFraction(text, fs, rest, fraction);
  // rest is shorter than text exactly when a fraction was cut off, so comparing the sizes is
  // enough. A fraction of zero could not serve as the test, since ".000" is a real split.
  const bool split = rest.size() != text.size();
  const bool ok = ::TryStrToSQLTimeStamp(Trim(rest), value, fs, 3);
  // Without a split fraction the parser's own reading of the text's fraction stands.
  if (split) value.Fractions = fraction;
  return ok;
}

TConvertStatus TDataConverters::TextToSQLTimeStamp(std::string_view text, std::string_view format,
                                                   void* dest, bool ignore) {
  TSQLTimeStamp ts{};
  if (TryStrToSQLTimeStamp(text, format, ts)) {
    Store<TSQLTimeStamp>(dest, ts);
    return csSuccess;
  }
  // dest is written on failure in both cases: 1899-12-30 with ignore, otherwise whatever the
  // parser left in ts.
  Store<TSQLTimeStamp>(dest, ignore ? DateTimeZero : ts);
  return csInvalidDateTimeValue;
}

TConvertStatus TDataConverters::TextToSQLTimeStampOffset(std::string_view text,
                                                         std::string_view format, void* dest,
                                                         bool ignore) {
  TSQLTimeStamp ts{};
  Int16 zoneHour = 0, zoneMinute = 0;
  TConvertStatus status = csSuccess;
  // The whole text is tried first, and a text that parses this way gets zone +00:00, not the local
  // one. Otherwise the zone is cut off: "2020-05-06 10:20:30 +05:30" leaves "2020-05-06 10:20:30"
  // with hour 5 and minute 30.
  if (!TryStrToSQLTimeStamp(text, format, ts)) {
    std::string_view rest;
    if (!SplitZone(text, rest, zoneHour, zoneMinute) || !TryStrToSQLTimeStamp(rest, format, ts)) {
      if (!ignore) return csInvalidDateTimeValue;
      ts = DateTimeZero;
      // SplitZone may have succeeded before the rest failed to parse, so the zone is cleared to
      // match the substitute value.
      zoneHour = zoneMinute = 0;
      status = csInvalidDateTimeValue;
    }
  }
  const TSQLTimeStampOffset v{ts.Year,   ts.Month,     ts.Day,   ts.Hour,   ts.Minute,
                              ts.Second, ts.Fractions, zoneHour, zoneMinute};
  Store<TSQLTimeStampOffset>(dest, v);
  return status;
}

// ---------------------------------------------------------------------------------------------
// Time-stamp forms

TConvertStatus TDataConverters::DateTimeToTimeStampChecked(Double value, TTimeStamp& timeStamp) {
  // Beyond about 2.9e15 days no day number fits 32 bits; NaN and infinities are no moment.
  if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) {
    timeStamp = TTimeStamp{0, DateDelta};
    return csInvalidDateTimeValue;
  }
  // The range test above has to come first, because converting a Double outside the Int64 range is
  // undefined; 9.2e18 lies just below 2^63.
  const Int64 w = static_cast<Int64>(std::trunc(value));
  // For 172801500.7 the whole part is 172801500, which is day 2 and 1500 ms.
  Int64 date = w / MSecsPerDay64;
  Int64 time = w % MSecsPerDay64;
  TConvertStatus status = csSuccess;
  // Day numbers count from 1; 0 and below are no day, nor is one beyond 32 bits.
  if (date <= 0 || date > INT32_MAX) {
    date = DateDelta;
    status = csInvalidDateTimeValue;
  }
  // The remainder takes the sign of the value, so a negative input has a negative time. Day and
  // time are replaced independently: 5000 has day 0, which becomes DateDelta, and keeps its 5000
  // ms under an invalid status.
  if (time < 0) {
    time = 0;
    status = csInvalidDateTimeValue;
  }
  timeStamp = TTimeStamp{static_cast<Int32>(time), static_cast<Int32>(date)};
  return status;
}

void TDataConverters::TimeStampToSQLTimeStamp(const TTimeStamp& timeStamp, TSQLTimeStamp& value) {
  value = DateTimeToSQLTimeStamp(::TimeStampToDateTime(timeStamp));
}

void TDataConverters::TimeStampToSQLTimeStampOffset(const TTimeStamp& timeStamp,
                                                    TSQLTimeStampOffset& value) {
  TSQLTimeStamp ts;
  TimeStampToSQLTimeStamp(timeStamp, ts);
  SQLTimeStampToSQLTimeStampOffset(ts, value);
}

void TDataConverters::SQLTimeStampToSQLTimeStampOffset(const TSQLTimeStamp& value,
                                                       TSQLTimeStampOffset& result) {
  // The fields are taken as local time and merely labelled with the local offset. The hour keeps
  // the sign and the minute is positive: -210 gives -3 and 30.
  const int m = GetTimeZoneOffsetMinutes();
  result = TSQLTimeStampOffset{value.Year,
                               value.Month,
                               value.Day,
                               value.Hour,
                               value.Minute,
                               value.Second,
                               value.Fractions,
                               static_cast<SmallInt>(m / 60),
                               static_cast<SmallInt>(std::abs(m % 60))};
}

void TDataConverters::SQLTimeStampOffsetToSQLTimeStamp(const TSQLTimeStampOffset& value,
                                                       TSQLTimeStamp& result) {
  // The minute has no sign of its own and follows the hour's: hour -3 and minute 30 make -210.
  const Int64 offset = value.TimeZoneHour >= 0 ? 60 * value.TimeZoneHour + value.TimeZoneMinute
                                               : 60 * value.TimeZoneHour - value.TimeZoneMinute;
  // The difference between the local offset and the value's. 23:30 at +01:00 with a local offset
  // of 120 minutes moves by 60 and becomes 00:30 on the next day. The value must already be valid,
  // as DayNumber raises otherwise.
  const Int64 delta = GetTimeZoneOffsetMinutes() - offset;
  // In whole minutes, so that seconds and Fractions stay exactly as they were.
  Int64 total = Int64(DayNumber(value.Year, value.Month, value.Day)) * MinsPerDay +
                Int64(value.Hour) * 60 + value.Minute + delta;
  Int64 day = total / MinsPerDay, minutes = total % MinsPerDay;
  // Division rounds towards zero, so a negative total leaves negative minutes: -30 gives day 0 and
  // -30, corrected to day -1 and 1410.
  if (minutes < 0) {
    minutes += MinsPerDay;
    --day;
  }
  result = FromDayNumber(static_cast<Int32>(day));
  result.Hour = static_cast<Word>(minutes / 60);
  result.Minute = static_cast<Word>(minutes % 60);
  result.Second = value.Second;
  result.Fractions = value.Fractions;
}

TConvertStatus TDataConverters::SQLTimeStampToTimeStamp(const TSQLTimeStamp& value,
                                                        TTimeStamp& timeStamp) {
  TSQLTimeStamp ts;
  if (GetValidSQLTimeStamp(value, ts) != csSuccess) {
    timeStamp = TTimeStamp{0, DateDelta};
    return csInvalidSQLTimeStampValue;
  }
  timeStamp = TimeStampOf(ts);
  return csSuccess;
}

TConvertStatus TDataConverters::SQLTimeStampOffsetToTimeStamp(const TSQLTimeStampOffset& value,
                                                              TTimeStamp& timeStamp) {
  TSQLTimeStampOffset v;
  if (GetValidSQLTimeStampOffset(value, v) != csSuccess) {
    timeStamp = TTimeStamp{0, DateDelta};
    return csInvalidSQLTimeStampValue;
  }
  // The result is expressed in local time, so the value's own zone is no longer recoverable from
  // it.
  TSQLTimeStamp local;
  SQLTimeStampOffsetToSQLTimeStamp(v, local);
  timeStamp = TimeStampOf(local);
  return csSuccess;
}

TConvertStatus TDataConverters::SQLTimeStampToDateValue(const TSQLTimeStamp& value, Int32& date) {
  TSQLTimeStamp ts;
  if (GetValidSQLTimeStamp(value, ts) != csSuccess) {
    date = DateDelta;
    return csInvalidSQLTimeStampValue;
  }
  date = DayNumber(ts.Year, ts.Month, ts.Day);
  // Fractions count as time too, so half a second after midnight is enough to report truncation.
  const bool hasTime = ts.Hour != 0 || ts.Minute != 0 || ts.Second != 0 || ts.Fractions != 0;
  return hasTime ? csDataTruncated : csSuccess;
}

TConvertStatus TDataConverters::SQLTimeStampToTimeValue(const TSQLTimeStamp& value, Int32& time) {
  TSQLTimeStamp ts;
  if (GetValidSQLTimeStamp(value, ts) != csSuccess) {
    time = 0;
    return csInvalidSQLTimeStampValue;
  }
  time = static_cast<Int32>(((Int64(ts.Hour) * 60 + ts.Minute) * 60 + ts.Second) * 1000 +
                            ts.Fractions);
  // The zero date and 1899-12-30 both give DateDelta and mean that there is no date. Any other day
  // is lost here and reported, although the time has been stored.
  return DayNumber(ts.Year, ts.Month, ts.Day) != DateDelta ? csDataTruncated : csSuccess;
}

TConvertStatus TDataConverters::ValidateSQLTimeStamp(TSQLTimeStamp& value) {
  return ValidateFields(value);
}

TConvertStatus TDataConverters::ValidateSQLTimeStampOffset(TSQLTimeStampOffset& value) {
  // Returns before the zone is looked at, so after a date or time failure the zone minute has not
  // been checked. GetValidSQLTimeStampOffset repairs both.
  if (ValidateFields(value) != csSuccess) return csInvalidSQLTimeStampValue;
  if (value.TimeZoneMinute < 0 || value.TimeZoneMinute > 59) {
    value.TimeZoneMinute = 0;
    return csInvalidSQLTimeStampValue;
  }
  return csSuccess;
}

TConvertStatus TDataConverters::GetValidSQLTimeStamp(const TSQLTimeStamp& value,
                                                     TSQLTimeStamp& result) {
  // Validation changes its argument, so it works on the copy and leaves the caller's value intact.
  result = value;
  return ValidateSQLTimeStamp(result);
}

TConvertStatus TDataConverters::GetValidSQLTimeStampOffset(const TSQLTimeStampOffset& value,
                                                           TSQLTimeStampOffset& result) {
  result = value;
  TConvertStatus status = ValidateFields(result);
  if (result.TimeZoneMinute < 0 || result.TimeZoneMinute > 59) {
    result.TimeZoneMinute = 0;
    status = csInvalidSQLTimeStampValue;
  }
  return status;
}

// ---------------------------------------------------------------------------------------------
// GUIDs

TConvertStatus TDataConverters::CopyGuidText(std::string_view text, Int32& sourceLen, void* dest,
                                             Int32& destLen, bool ignore) {
  AnsiString t = Trim(text);
  // Missing braces are added, so 36 characters become 38. The size test keeps an empty or
  // one-character text as it is, to fail in the parse below.
  if (t.size() > 1) {
    if (t.front() != '{') t.insert(0, 1, '{');
    if (t.back() != '}') t.push_back('}');
  }
  TConvertStatus status = csSuccess;
  TGUID guid;
  if (!TryStrToGUID(t, guid)) {
    // Without ignore neither the destination nor the lengths are touched.
    if (!ignore) return csInvalidGUIDValue;
    t = ZeroGuidText;
    status = csInvalidGUIDValue;
  }
  // The destination's own capacity bounds the copy: a text field may be shorter than a GUID.
  sourceLen = static_cast<Int32>(t.size());
  const TConvertStatus copied = CopyAnsiChars(t.data(), 0, sourceLen, dest, 0, destLen, ignore);
  // An invalid GUID takes precedence over truncation of the zero GUID copied in its place.
  return status != csSuccess ? status : copied;
}

TConvertStatus TDataConverters::BytesToGuidText(const void* source, Int32& sourceLen, void* dest,
                                                Int32& destLen, bool ignore) {
  if (sourceLen != 16) {
    if (!ignore) return csInvalidGUIDValue;
    return MaxStatus(csInvalidGUIDValue,
                     CopyGuidText(ZeroGuidText, sourceLen, dest, destLen, true));
  }
  // The digits follow the bytes in memory order, with no swapping of the leading fields: bytes 12
  // 34 56 78 start the text as "12345678". GuidTextToBytes reads them in the same order.
  char hex[32];
  BinToHexAnsi(source, hex, 16);
  const std::string_view h(hex, 32);
  AnsiString t;
  // 32 digits, 4 dashes and 2 braces, grouped 8-4-4-4-12.
  t.reserve(38);
  t += '{';
  t += h.substr(0, 8);
  t += '-';
  t += h.substr(8, 4);
  t += '-';
  t += h.substr(12, 4);
  t += '-';
  t += h.substr(16, 4);
  t += '-';
  t += h.substr(20, 12);
  t += '}';
  return CopyGuidText(t, sourceLen, dest, destLen, ignore);
}

TConvertStatus TDataConverters::GuidTextToBytes(const char* text, Int32 sourceLen, void* dest,
                                                Int32 destLen, bool ignore) {
  // Part of a GUID is of no use, so a short destination gets no bytes of it; with ignore it is
  // filled with zeros.
  if (destLen < 16) {
    if (ignore && destLen > 0) std::memset(dest, 0, static_cast<size_t>(destLen));
    return csBinaryTruncated;
  }
  std::string_view s(text, sourceLen < 0 ? std::strlen(text) : static_cast<size_t>(sourceLen));
  // Behind an opening brace at most 36 characters are used, which leaves out the closing brace and
  // anything after it.
  if (!s.empty() && s.front() == '{') s = s.substr(1, 36);
  AnsiString digits;
  // Dashes are dropped wherever they stand, so 32 plain digits are accepted as well.
  for (char c : s)
    if (c != '-') digits.push_back(c);
  Byte bytes[16] = {};
  size_t n = 0;
  // The bound ensures that both digits of a pair exist. The loop stops at the first pair that is
  // not hexadecimal, and the bytes from there on remain zero.
  for (; n < 16 && 2 * n + 1 < digits.size(); ++n) {
    const int hi = HexDigitValue(digits[2 * n]), lo = HexDigitValue(digits[2 * n + 1]);
    if (hi < 0 || lo < 0) break;
    bytes[n] = static_cast<Byte>(hi * 16 + lo);
  }
  // The digit count is checked as well, because 16 good bytes could be followed by surplus
  // characters.
  const bool valid = n == 16 && digits.size() == 32;
  if (!valid && !ignore) return csInvalidGUIDValue;
  // With ignore an invalid text still delivers its readable start: "1234zz" stores 12 34 and
  // fourteen zero bytes.
  std::memcpy(dest, bytes, 16);
  return valid ? csSuccess : csInvalidGUIDValue;
}
