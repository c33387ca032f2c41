/*
 * Converts SQL timestamp records to and from date-time numbers, texts and custom Variants, and
 * compares and validates them. Offset records are mostly cut to their date and time part and run
 * through the plain timestamp functions; MoveByMinutes does the shifting between zones. Parsing
 * lets the platform parser read the date and time, then goes back to the text for the fraction
 * digits. In a Variant the record sits in a payload object that is checked or parsed when built,
 * and the two Variant types register themselves on first use, timestamps before offsets.
 */
#include "memdata/NyTimeStamp.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "core/NyFunctions_Dates.h"
#include "rtl/SysUtils.h"

namespace {

int Sign(Int64 v) {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// First nonzero difference of the fields, Year unsigned.
Int64 FieldDifference(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
  // The array order is the order of significance. Widening to Int64 matters for Fractions, where
  // an unsigned 32-bit subtraction would wrap: 0 against 4294967295 has to give a negative number.
  // Casting Year to Word makes a stored -1 count as 65535, so it sorts after 9999.
  const Int64 d[] = {Int64(Word(a.Year)) - Word(b.Year),
                     Int64(a.Month) - b.Month,
                     Int64(a.Day) - b.Day,
                     Int64(a.Hour) - b.Hour,
                     Int64(a.Minute) - b.Minute,
                     Int64(a.Second) - b.Second,
                     Int64(a.Fractions) - Int64(b.Fractions)};
  for (const Int64 x : d)
    if (x != 0) return x;
  return 0;
}

TSQLTimeStamp DateTimePart(const TSQLTimeStampOffset& ts) {
  // Filled by position, so this list has to follow the member order of TSQLTimeStamp.
  return {ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, ts.Fractions};
}

// The offset in minutes, east positive: the hour's sign for the whole offset, the minutes' own
// sign when the hour is 0.
int OffsetMinutes(const TSQLTimeStampOffset& ts) {
  // With a negative hour the minutes go further west: -5 and 30 give -300 - 30 = -330, whereas
  // adding them would give -270.
  if (ts.TimeZoneHour < 0) return ts.TimeZoneHour * 60 - ts.TimeZoneMinute;
  return ts.TimeZoneHour * 60 + ts.TimeZoneMinute;
}

// The date and time fields moved by `minutes`; Second and Fractions stay.
TSQLTimeStamp MoveByMinutes(const TSQLTimeStampOffset& ts, int minutes) {
  TSQLTimeStamp r = DateTimePart(ts);
  // Returning before EncodeDate lets a null timestamp, or a date that cannot be encoded, pass
  // through unchanged when its offset is zero. Comparing such values therefore does not raise.
  if (ts.TimeZoneHour == 0 && ts.TimeZoneMinute == 0) return r;
  double date = EncodeDate(Word(ts.Year), ts.Month, ts.Day);
  // Minutes since midnight after the move, which may be negative or more than a day. For 01:15
  // moved by -330 this is 75 - 330 = -255.
  Int64 m = Int64(ts.Hour) * 60 + ts.Minute + minutes;
  // Floor division: any offset, not only those of one day at most, lands on a valid time.
  Int64 days = m / MinsPerDay;
  m %= MinsPerDay;
  // C++ division truncates toward zero, so a negative remainder has to be turned into a time of
  // the day before: -255 gives days 0 and remainder -255, which becomes 1185 and day -1, that is
  // 19:45 on the previous date.
  if (m < 0) {
    m += MinsPerDay;
    --days;
  }
  // The date number has no time part here, so adding whole days is also right for dates before
  // 1899-12-30, whose numbers are negative.
  date += double(days);
  Word y, mo, d;
  DecodeDate(date, y, mo, d);
  r.Year = SmallInt(y);
  r.Month = mo;
  r.Day = d;
  r.Hour = Word(m / 60);
  r.Minute = Word(m % 60);
  return r;
}

bool ValidTimeOfDay(const TSQLTimeStamp& ts) {
  // Upper bounds are enough because the fields are unsigned. A leap second of 60 is refused.
  return ts.Hour <= 23 && ts.Minute <= 59 && ts.Second <= 59;
}

bool ValidDatePart(const TSQLTimeStamp& ts) {
  // The month is tested before DaysInAMonth is called, so that function never gets a month of 0 or
  // above 12. Keep this order.
  return ts.Year != 0 && ts.Month != 0 && ts.Day != 0 && ts.Month <= 12 &&
         ts.Day <= DaysInAMonth(Word(ts.Year), ts.Month);
}

[[noreturn]] void RaiseInvalid() {
  throw EConvertError(SInvalidSQLTimeStamp);
}

TDateTime Combine(TDateTime date, TDateTime time) {
  // In a negative date-time number the time part counts away from zero: date -1 with time 0.25 is
  // -1.25, which means 06:00 on 1899-12-29. Adding would give -0.75, a time on another day.
  return date < 0 ? date - time : date + time;
}

// --- Formatting ---

AnsiString Padded(unsigned value, int digits) {
  AnsiString s = std::to_string(value);
  // Only pads and never cuts: 5 in two digits is 05, and 123 stays 123.
  if (int(s.size()) < digits) s.insert(0, size_t(digits - int(s.size())), '0');
  return s;
}

// The fields of a record as they stand: no check, and no weekday for a date that does not exist.
class TSQLTimeStampFields final : public TDateTimeFieldSource {
 public:
  explicit TSQLTimeStampFields(const TSQLTimeStamp& ts) : ts_(ts) {}

  Word Year() override { return Word(ts_.Year); }
  Word Month() override { return ts_.Month; }
  Word Day() override { return ts_.Day; }
  // Uses the Try form so that formatting a null or impossible date does not raise; 0 stands for no
  // weekday.
  int WeekDay() override {
    TDateTime date;
    return TryEncodeDate(Word(ts_.Year), ts_.Month, ts_.Day, date) ? DayOfWeek(date) : 0;
  }
  Word Hour() override { return ts_.Hour; }
  Word Minute() override { return ts_.Minute; }
  Word Second() override { return ts_.Second; }
  UInt32 Milliseconds() override { return ts_.Fractions; }
  int MaxFractionLetters() override { return 7; }

 private:
  // Only a reference is kept, so the record must outlive this object. SQLTimeStampToStr meets this
  // by using it within one call.
  const TSQLTimeStamp& ts_;
};

// --- Parsing ---

int ClampDigits(int fractionDigits) {
  // Nine places is the most that fits: 10^9 is still within UInt32, while 10^10 would overflow in
  // MaxFraction.
  return fractionDigits < 0 ? 0 : (fractionDigits > 9 ? 9 : fractionDigits);
}

UInt32 MaxFraction(int digits) {
  // Builds 10^digits and takes one off: 3 gives 999, and 0 gives 0, so with no places the fraction
  // is always 0.
  UInt32 m = 1;
  for (int i = 0; i < digits; ++i) m *= 10;
  return m - 1;
}

// The decimal digits rounded half up to `digits` places, at most 10^digits - 1.
UInt32 RoundDigits(std::string_view text, int digits) {
  UInt64 v = 0;
  // Places the text does not have count as zeros, so "12" to 3 places is 120. Only the first digit
  // beyond the wanted places decides the rounding: "0125" gives 012, then 13 because of the 5.
  for (int i = 0; i < digits; ++i) v = v * 10 + (size_t(i) < text.size() ? text[i] - '0' : 0);
  if (text.size() > size_t(digits) && text[size_t(digits)] >= '5') ++v;
  const UInt32 max = MaxFraction(digits);
  // Rounding can reach 10^digits, as "9995" does with 1000 for 3 places. It is held at 999 because
  // nothing here carries into the second.
  return v > max ? max : UInt32(v);
}

// Milliseconds in units of 10^-digits second.
UInt32 ScaleMilliseconds(UInt32 ms, int digits) {
  // Scaling up is exact: 7 ms in 6 places is 7 * 1000 = 7000. The largest case, 999 * 10^6 for 9
  // places, still fits UInt32.
  if (digits >= 3) return ms * (MaxFraction(digits - 3) + 1);
  // Scaling down rounds half up and is capped. For 1 place the unit is 100: 250 gives (250 + 50) /
  // 100 = 3, and 960 gives 10, held at 9.
  const UInt32 unit = MaxFraction(3 - digits) + 1;
  const UInt32 v = (ms + unit / 2) / unit;
  return v > MaxFraction(digits) ? MaxFraction(digits) : v;
}

// The fraction digits after the seconds of s, located by the parsed hour, minute and second.
bool TryFractionDigits(std::string_view s, const TFormatSettings& fs, std::string_view& digits) {
  // The parser returns a number and no text positions, so the parsed hour, minute and second are
  // searched for in the text, each from where the one before ended. In "2024-01-05 10:20:30.125"
  // the hour is found at 11, its separator at 13, the minute at 14 and ":30" at 16; the digits
  // then start at 16 + 3 + 1 = 20. When the result is false, digits is left as it was.
  TDateTime dt;
  if (!TryStrToDateTime(s, dt, fs)) return false;
  Word h, n, sec, ms;
  DecodeTime(dt, h, n, sec, ms);
  const std::string sep(1, fs.TimeSeparator);

  // The number is searched without a leading zero, which also finds padded text: "5:" matches
  // inside "05:".
  size_t at = s.find(std::to_string(h) + sep);
  size_t len = std::to_string(h).size();
  // A text on the 12-hour clock shows 3 where the parsed hour is 15, so the smaller number is
  // tried next.
  if (at == std::string_view::npos && h > 12) {
    at = s.find(std::to_string(h - 12) + sep);
    len = std::to_string(h - 12).size();
  }
  if (at == std::string_view::npos) return false;
  size_t from = at + len;  // the separator that ends the hour

  const std::string minute = std::to_string(n) + sep;
  at = s.find(minute, from);
  if (at == std::string_view::npos) return false;
  // Steps back onto the separator after the minute, because the patterns for the second begin with
  // that separator.
  from = at + minute.size() - 1;

  // The second may be written with one digit or two. Unlike the hour and minute, its pattern
  // starts with the separator, so ":5" does not match ":05" and the padded form needs its own
  // search.
  const std::string one = sep + std::to_string(sec);
  const std::string two = sep + (sec < 10 ? "0" : "") + std::to_string(sec);
  std::string matched = one;
  at = s.find(one, from);
  if (at == std::string_view::npos && sec < 10) {
    matched = two;
    // For second 0 the short pattern ":0" also matches the start of ":00". The match is widened to
    // both zeros; otherwise the skip of one character would land on the fraction separator of
    // ":00.5" and no digits would be found.
    at = s.find(two, from);
  } else if (at != std::string_view::npos && sec == 0 && s.compare(at, 3, sep + "00") == 0) {
    matched = sep + "00";
  }
  if (at == std::string_view::npos) return false;
  // Past the seconds and one character, whatever separates the fraction.
  size_t p = at + matched.size() + 1;
  // A text that ends with the seconds has no fraction. If it ends one character later, the empty
  // digit run below gives the same answer.
  if (p > s.size()) return false;
  size_t end = p;
  while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
  if (end == p) return false;
  // A view into s, valid only as long as the text behind s.
  digits = s.substr(p, end - p);
  return true;
}

// Fractions of a parsed value: the text's own digits when it has them, else the parser's
// millisecond.
UInt32 ParsedFractions(std::string_view s, const TFormatSettings& fs, int fractionDigits,
                       UInt32 parsedMilliseconds) {
  const int digits = ClampDigits(fractionDigits);
  std::string_view text;
  // The text is preferred because its digits can be rounded to the wanted places, while the parser
  // has already reduced them to a millisecond.
  if (TryFractionDigits(s, fs, text)) return RoundDigits(text, digits);
  return ScaleMilliseconds(parsedMilliseconds, digits);
}

}  // namespace

bool IsNullSQLTimeStamp(const TSQLTimeStamp& ts) {
  return ts.Year == 0 && ts.Month == 0 && ts.Day == 0 && ts.Hour == 0 && ts.Minute == 0 &&
         ts.Second == 0 && ts.Fractions == 0;
}

bool IsNullSQLTimeStampOffset(const TSQLTimeStampOffset& ts) {
  return IsNullSQLTimeStamp(DateTimePart(ts)) && ts.TimeZoneHour == 0 && ts.TimeZoneMinute == 0;
}

int CompareSQLTimeStamps(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
  // Reduced to the sign because the difference is an Int64 that may not fit the int result.
  return Sign(FieldDifference(a, b));
}

int CompareSQLTimeStampOffsets(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b) {
  // Compares instants, not the written fields: 10:00 at +02:00 and 08:00 at +00:00 both become
  // 08:00 and give 0.
  const Int64 d = FieldDifference(SQLTimeStampOffsetToUTC(a), SQLTimeStampOffsetToUTC(b));
  // Only a Fractions difference can exceed int; keep its sign.
  return d > INT32_MAX ? INT32_MAX : (d < INT32_MIN ? INT32_MIN : int(d));
}

bool IsValidSQLTimeStamp(const TSQLTimeStamp& ts) {
  // The month range must be tested before DaysInAMonth is called. The parsing functions use this
  // test, while the Variant payloads built from a record use CheckSQLTimeStamp, which refuses a
  // Day of 0 unless the whole date is 0.
  return ts.Month >= 1 && ts.Month <= 12 && ts.Day <= DaysInAMonth(Word(ts.Year), ts.Month) &&
         ValidTimeOfDay(ts);
}

bool IsValidSQLTimeStampOffset(const TSQLTimeStampOffset& ts) {
  return IsValidSQLTimeStamp(DateTimePart(ts)) && ts.TimeZoneHour >= -12 && ts.TimeZoneHour <= 14 &&
         ts.TimeZoneMinute <= 59 && (ts.TimeZoneHour != 14 || ts.TimeZoneMinute <= 0);
}

void CheckSQLTimeStamp(const TSQLTimeStamp& ts) {
  // Date and time are judged apart, so a time without a date (all date fields 0) passes, and so
  // does a date at midnight.
  const bool dateZero = ts.Year == 0 && ts.Month == 0 && ts.Day == 0;
  const bool timeZero = ts.Hour == 0 && ts.Minute == 0 && ts.Second == 0;
  if (!dateZero && !ValidDatePart(ts))
    throw EConvertError("'" + std::to_string(Word(ts.Year)) + "-" + std::to_string(ts.Month) + "-" +
                        std::to_string(ts.Day) + "' is not a valid date");
  if (!timeZero && !ValidTimeOfDay(ts)) RaiseInvalid();
}

void CheckSQLTimeStampOffset(const TSQLTimeStampOffset& ts) {
  const TSQLTimeStamp part = DateTimePart(ts);
  const bool dateZero = ts.Year == 0 && ts.Month == 0 && ts.Day == 0;
  // The offset belongs to the time half: midnight with an offset of 15 hours is not skipped as
  // zero but tested and refused.
  const bool timeZero = ts.Hour == 0 && ts.Minute == 0 && ts.Second == 0 && ts.TimeZoneHour == 0 &&
                        ts.TimeZoneMinute == 0;
  if (!dateZero && !ValidDatePart(part)) RaiseInvalid();
  if (!timeZero) {
    const int zh = ts.TimeZoneHour, zm = ts.TimeZoneMinute;
    // The hour range is wider than in IsValidSQLTimeStampOffset: -13 passes here, but a text with
    // that offset does not parse.
    if (!ValidTimeOfDay(part) || zh < -14 || zh > 14 || zm > 59 ||
        ((zh == -14 || zh == 14) && zm > 0))
      RaiseInvalid();
  }
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime dateTime) {
  Word y, m, d, h, n, s, ms;
  DecodeDateTime(dateTime, y, m, d, h, n, s, ms);
  return {SmallInt(y), m, d, h, n, s, ms};
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts) {
  // The null value has no date to encode, so it is answered before EncodeDate is reached.
  if (IsNullSQLTimeStamp(ts)) return 0;
  // Fractions are milliseconds: 1000 and more is no time of day, whatever the low bits say.
  const Word ms = ts.Fractions > 999 ? Word(1000) : Word(ts.Fractions);
  const TDateTime date = EncodeDate(Word(ts.Year), ts.Month, ts.Day);
  return Combine(date, EncodeTime(ts.Hour, ts.Minute, ts.Second, ms));
}

TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime dateTime) {
  const int m = GetTimeZoneOffsetMinutes();
  return DateTimeToSQLTimeStampOffset(dateTime, m / 60, std::abs(m % 60));
}

TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime dateTime, int timeZoneHour,
                                                 int timeZoneMinute) {
  // The offset is only attached and nothing is shifted: 10:00 with an offset of 2 hours stays
  // 10:00. The range of the offset is not tested here; the parser and the payload constructor do
  // that afterwards.
  const TSQLTimeStamp t = DateTimeToSQLTimeStamp(dateTime);
  return {t.Year,
          t.Month,
          t.Day,
          t.Hour,
          t.Minute,
          t.Second,
          t.Fractions,
          SmallInt(timeZoneHour),
          SmallInt(timeZoneMinute)};
}

TDateTime SQLTimeStampOffsetToDateTime(const TSQLTimeStampOffset& ts) {
  if (IsNullSQLTimeStampOffset(ts)) return 0;
  return SQLTimeStampToDateTime(DateTimePart(ts));
}

TSQLTimeStamp SQLTimeStampOffsetToUTC(const TSQLTimeStampOffset& ts) {
  // Local time minus the offset: 10:00 at +02:00 moves by -120 minutes to 08:00.
  return MoveByMinutes(ts, -OffsetMinutes(ts));
}

TSQLTimeStamp ApplySQLTimeStampOffset(const TSQLTimeStampOffset& ts) {
  // The opposite direction of SQLTimeStampOffsetToUTC: 10:00 with +02:00 becomes 12:00.
  return MoveByMinutes(ts, OffsetMinutes(ts));
}

AnsiString SQLTimeStampToStr(std::string_view format, const TSQLTimeStamp& ts,
                             const TFormatSettings& fs) {
  TSQLTimeStampFields fields(ts);
  return FormatDateTimeFields(format.empty() ? std::string_view("C") : format, fields, fs);
}

UInt32 GetFractionsFromStr(std::string_view s, const TFormatSettings& fs, int fractionDigits) {
  // An answer of 0 can mean a fraction of zero or no fraction at all. ParsedFractions has to tell
  // these apart, so it calls TryFractionDigits itself.
  std::string_view digits;
  return TryFractionDigits(s, fs, digits) ? RoundDigits(digits, ClampDigits(fractionDigits)) : 0;
}

bool TryStrToSQLTimeStamp(std::string_view s, TSQLTimeStamp& ts, int fractionDigits) {
  // Leaves before the full form is called, because that one overwrites ts with the null value when
  // it fails.
  if (s.empty()) return false;
  return TryStrToSQLTimeStamp(s, ts, DefaultFormatSettings(), fractionDigits);
}

bool TryStrToSQLTimeStamp(std::string_view s, TSQLTimeStamp& ts, const TFormatSettings& fs,
                          int fractionDigits) {
  TDateTime dt;
  if (TryStrToDateTime(s, dt, fs)) {
    // Built in a local, so ts receives either a value that passed validation or the null value,
    // never a half-filled one.
    TSQLTimeStamp r = DateTimeToSQLTimeStamp(dt);
    // The parser's millisecond goes in as the fallback and is replaced by the result, which is in
    // units of 10^-fractionDigits second.
    r.Fractions = ParsedFractions(s, fs, fractionDigits, r.Fractions);
    if (IsValidSQLTimeStamp(r)) {
      ts = r;
      return true;
    }
  }
  ts = NullSQLTimeStamp;
  return false;
}

TSQLTimeStamp StrToSQLTimeStamp(std::string_view s, int fractionDigits) {
  // Stays unset when the text is empty, but then the throw comes before it is read.
  TSQLTimeStamp ts;
  if (!TryStrToSQLTimeStamp(s, ts, fractionDigits)) throw EConvertError(SCouldNotParseSQLTimeStamp);
  return ts;
}

bool TryStrToSQLTimeStampOffset(std::string_view s, TSQLTimeStampOffset& ts, int fractionDigits) {
  return TryStrToSQLTimeStampOffset(s, ts, DefaultFormatSettings(), fractionDigits);
}

bool TryStrToSQLTimeStampOffset(std::string_view s, TSQLTimeStampOffset& ts,
                                const TFormatSettings& fs, int fractionDigits) {
  if (s.empty()) return false;
  std::string_view dateTimeText = s;
  int offsetHour = 0, offsetMinute = 0;
  bool ok = true;
  // Looking for the blank only after the first time separator skips the one between date and time.
  // In "2024-01-05 10:20:30 -05:30" the separator is at 13 and the blank at 19; the sign is then
  // at 20 and the offset text starts at 21.
  const size_t colon = s.find(fs.TimeSeparator);
  const size_t blank = colon == std::string_view::npos ? colon : s.find(' ', colon);
  // Without a time separator or a later blank this is npos, so the loop does not run and the whole
  // text is taken as date and time.
  size_t p = blank;
  while (p < s.size() && s[p] == ' ') ++p;
  // Blanks alone after the time are no offset.
  if (blank != std::string_view::npos && p < s.size()) {
    dateTimeText = s.substr(0, blank);
    TDateTime offset;
    if (!TryStrToTime(s.substr(p + 1), offset, fs)) {
      // No early return, so that a bad offset also ends at the bottom, where ts is set to the null
      // value.
      ok = false;
    } else {
      Word h, n, sec, ms;
      DecodeTime(offset, h, n, sec, ms);
      offsetHour = s[p] == '-' ? -int(h) : int(h);
      offsetMinute = n;
    }
  }
  TDateTime dt;
  if (ok && TryStrToDateTime(dateTimeText, dt, fs)) {
    TSQLTimeStampOffset r = DateTimeToSQLTimeStampOffset(dt, offsetHour, offsetMinute);
    // Searches only the part before the offset, so the digits of the offset cannot be taken for
    // the time.
    r.Fractions = ParsedFractions(dateTimeText, fs, fractionDigits, r.Fractions);
    // The offset was read as a time of day, so its hour can be as high as 23. This test brings it
    // down to -12 to 14: "+15:00" fails here.
    if (IsValidSQLTimeStampOffset(r)) {
      ts = r;
      return true;
    }
  }
  ts = NullSQLTimeStampOffset;
  return false;
}

TSQLTimeStampOffset StrToSQLTimeStampOffset(std::string_view s, int fractionDigits) {
  return StrToSQLTimeStampOffset(s, DefaultFormatSettings(), fractionDigits);
}

TSQLTimeStampOffset StrToSQLTimeStampOffset(std::string_view s, const TFormatSettings& fs,
                                            int fractionDigits) {
  TSQLTimeStampOffset ts;
  if (!TryStrToSQLTimeStampOffset(s, ts, fs, fractionDigits))
    throw EConvertError(SCouldNotParseSQLTimeStampOffset);
  return ts;
}

// --- Variants ---

NY_CLASS_IMPL(TSQLTimeStampData, TPersistent)
NY_CLASS_IMPL(TSQLTimeStampOffsetData, TPersistent)
NY_CLASS_IMPL(TSQLTimeStampVariantType, TPublishableVariantType)
NY_CLASS_IMPL(TSQLTimeStampOffsetVariantType, TPublishableVariantType)

namespace {

// The two registered instances, made in this order by NyTimeStampInit (or at first use, if that
// comes earlier) and destroyed in reverse order at the end of the program.
const TSQLTimeStampVariantType& TimeStampType() {
  // A function-local static is built once, at the first call, even with several threads calling.
  static const TSQLTimeStampVariantType type;
  return type;
}

const TSQLTimeStampOffsetVariantType& TimeStampOffsetType() {
  // Called before the static below is built, so the timestamp type is complete first and, as
  // statics are destroyed in reverse, is still there when the offset type goes.
  TimeStampType();
  static const TSQLTimeStampOffsetVariantType type;
  return type;
}

[[noreturn]] void RaiseVarCast() {
  throw EVariantTypeCastError(SInvalidSQLTimeStampVarCast);
}

template <class Data>
const Data& PayloadOf(const Variant& v) {
  const TObject* data = v.CustomData();
  // The class is checked before the static_cast, which would not notice a foreign payload. The
  // reference returned points into the object that v owns and ends with it.
  if (!Is<Data>(data)) RaiseVarCast();
  return *static_cast<const Data*>(data);
}

TVariantRelationship Relationship(int order) {
  // Tests only the sign, since CompareSQLTimeStampOffsets may return any int.
  return order < 0 ? vrLessThan : (order > 0 ? vrGreaterThan : vrEqual);
}

AnsiString OffsetText(const TSQLTimeStampOffset& ts) {
  // The sign is written once, in front, so both numbers are printed without theirs. Hour -5 and
  // minute 30 give " -05:30"; hour 0 with negative minutes still counts as west.
  const bool west = ts.TimeZoneHour < 0 || (ts.TimeZoneHour == 0 && ts.TimeZoneMinute < 0);
  const TFormatSettings& fs = DefaultFormatSettings();
  AnsiString s = SQLTimeStampToStr("ddddd tt", DateTimePart(ts), fs);
  s += west ? " -" : " +";
  s += Padded(unsigned(std::abs(ts.TimeZoneHour)), 2);
  // A separator of '\0' means none is set, and the minutes then follow the hour directly.
  if (fs.TimeSeparator != '\0') s += fs.TimeSeparator;
  s += Padded(unsigned(std::abs(ts.TimeZoneMinute)), 2);
  return s;
}

// A text kind gets the text; every other kind the date-time number, for the platform to convert
// further.
void CastText(Variant& dest, const AnsiString& text, TDateTime dateTime, TVarType vt) {
  if (vt == varOleStr || vt == varUString)
    dest = Variant(UTF8Decode(text));
  else if (vt == varString)
    dest = Variant(text);
  else
    dest = Variant::FromDateTime(dateTime);
}

}  // namespace

TSQLTimeStampData::TSQLTimeStampData(const TSQLTimeStamp& value) : value_(value) {
  // Raising inside the constructor means that no payload object with a refused value can exist.
  CheckSQLTimeStamp(value);
}

TSQLTimeStampData::TSQLTimeStampData(const TSQLTimeStampData& source)
    : TSQLTimeStampData(source.value_) {}

TSQLTimeStampOffsetData::TSQLTimeStampOffsetData(const TSQLTimeStampOffset& value) : value_(value) {
  CheckSQLTimeStampOffset(value);
}

TSQLTimeStampOffsetData::TSQLTimeStampOffsetData(std::string_view text)
    : value_(StrToSQLTimeStampOffset(text, 3)) {}

TSQLTimeStampOffsetData::TSQLTimeStampOffsetData(const TSQLTimeStampOffsetData& source)
    : TSQLTimeStampOffsetData(source.value_) {}

void TSQLTimeStampVariantType::Clear(Variant& v) const {
  v.ReleaseCustomData();
}

void TSQLTimeStampVariantType::Copy(Variant& dest, const Variant& source, bool indirect) const {
  // An indirect copy of a by-reference Variant copies the reference itself, not the payload behind
  // it.
  if (indirect && VarIsByRef(source)) {
    dest = source;
    return;
  }
  // Each copy gets its own payload, so two Variants never share one. The new payload is built
  // before SetCustomData runs, so a source of the wrong class raises while dest still has its old
  // value.
  dest.SetCustomData(VarType(),
                     std::make_unique<TSQLTimeStampData>(PayloadOf<TSQLTimeStampData>(source)));
}

void TSQLTimeStampVariantType::Compare(const Variant& left, const Variant& right,
                                       TVariantRelationship& relationship) const {
  relationship = Relationship(CompareSQLTimeStamps(PayloadOf<TSQLTimeStampData>(left).DateTime(),
                                                   PayloadOf<TSQLTimeStampData>(right).DateTime()));
}

TObject* TSQLTimeStampVariantType::GetInstance(const Variant& v) const {
  // The object still belongs to v; the caller must not delete it.
  return v.CustomData();
}

void TSQLTimeStampVariantType::CastTo(Variant& dest, const Variant& source, TVarType vt) const {
  const TSQLTimeStamp& ts = PayloadOf<TSQLTimeStampData>(source).DateTime();
  // Only the form that is needed is computed. A time without a date can be held in a Variant but
  // its date cannot be encoded, so computing the number for a text cast would raise. The kinds
  // listed here must match those in CastText, or an empty text would be stored.
  const bool text = vt == varString || vt == varOleStr || vt == varUString;
  CastText(dest, text ? SQLTimeStampToStr("", ts) : AnsiString(),
           text ? 0 : SQLTimeStampToDateTime(ts), vt);
}

void TSQLTimeStampOffsetVariantType::Clear(Variant& v) const {
  v.ReleaseCustomData();
}

void TSQLTimeStampOffsetVariantType::Copy(Variant& dest, const Variant& source,
                                          bool indirect) const {
  if (indirect && VarIsByRef(source)) {
    dest = source;
    return;
  }
  dest.SetCustomData(VarType(), std::make_unique<TSQLTimeStampOffsetData>(
                                    PayloadOf<TSQLTimeStampOffsetData>(source)));
}

void TSQLTimeStampOffsetVariantType::Compare(const Variant& left, const Variant& right,
                                             TVariantRelationship& relationship) const {
  relationship = Relationship(
      CompareSQLTimeStampOffsets(PayloadOf<TSQLTimeStampOffsetData>(left).DateTime(),
                                 PayloadOf<TSQLTimeStampOffsetData>(right).DateTime()));
}

TObject* TSQLTimeStampOffsetVariantType::GetInstance(const Variant& v) const {
  return v.CustomData();
}

void TSQLTimeStampOffsetVariantType::CastTo(Variant& dest, const Variant& source,
                                            TVarType vt) const {
  const TSQLTimeStampOffset& ts = PayloadOf<TSQLTimeStampOffsetData>(source).DateTime();
  // The same split as for plain timestamps: the text shows the offset, while the number is the
  // local date and time without it.
  const bool text = vt == varString || vt == varOleStr || vt == varUString;
  CastText(dest, text ? OffsetText(ts) : AnsiString(), text ? 0 : SQLTimeStampOffsetToDateTime(ts),
           vt);
}

void NyTimeStampInit() {
  // Asking for the offset type is enough, because it brings in the timestamp type first.
  TimeStampOffsetType();
}

TVarType VarSQLTimeStamp() {
  return TimeStampType().VarType();
}

Variant VarSQLTimeStampCreate() {
  return VarSQLTimeStampCreate(NullSQLTimeStamp);
}

Variant VarSQLTimeStampCreate(const TSQLTimeStamp& value) {
  Variant v;
  VarSQLTimeStampCreate(v, value);
  return v;
}

void VarSQLTimeStampCreate(Variant& dest, const TSQLTimeStamp& value) {
  dest.Clear();
  auto data = std::make_unique<TSQLTimeStampData>(value);
  // Asking for the type code registers the type if nothing has done so before; after the move the
  // Variant owns the payload.
  dest.SetCustomData(VarSQLTimeStamp(), std::move(data));
}

bool VarIsSQLTimeStamp(const Variant& v) {
  return v.VarType() == VarSQLTimeStamp();
}

TSQLTimeStamp VarToSQLTimeStamp(const Variant& v) {
  const TVarType vt = v.VarType();
  if (vt == varEmpty || vt == varNull) return NullSQLTimeStamp;
  if (vt == varDouble || vt == varDate) return DateTimeToSQLTimeStamp(VarToDateTime(v));
  // The code is given out at registration, not fixed at compile time, so it is compared by a call.
  // The value is returned as a copy that does not depend on v.
  if (vt == VarSQLTimeStamp()) return PayloadOf<TSQLTimeStampData>(v).DateTime();
  RaiseVarCast();
}

TVarType VarSQLTimeStampOffset() {
  return TimeStampOffsetType().VarType();
}

Variant VarSQLTimeStampOffsetCreate() {
  return VarSQLTimeStampOffsetCreate(NullSQLTimeStampOffset);
}

Variant VarSQLTimeStampOffsetCreate(const TSQLTimeStampOffset& value) {
  Variant v;
  VarSQLTimeStampOffsetCreate(v, value);
  return v;
}

void VarSQLTimeStampOffsetCreate(Variant& dest, const TSQLTimeStampOffset& value) {
  dest.Clear();
  auto data = std::make_unique<TSQLTimeStampOffsetData>(value);
  dest.SetCustomData(VarSQLTimeStampOffset(), std::move(data));
}

bool VarIsSQLTimeStampOffset(const Variant& v) {
  return v.VarType() == VarSQLTimeStampOffset();
}

TSQLTimeStampOffset VarToSQLTimeStampOffset(const Variant& v) {
  const TVarType vt = v.VarType();
  if (vt == varEmpty || vt == varNull) return NullSQLTimeStampOffset;
  // Parses into a temporary payload; the result is copied out before the temporary ends with the
  // statement. A text that does not parse raises EConvertError, not the cast error below.
  if (vt == varString || vt == varOleStr) return TSQLTimeStampOffsetData(VarToStr(v)).DateTime();
  if (vt == varDouble || vt == varDate) return DateTimeToSQLTimeStampOffset(VarToDateTime(v));
  if (vt == VarSQLTimeStampOffset()) return PayloadOf<TSQLTimeStampOffsetData>(v).DateTime();
  RaiseVarCast();
}
