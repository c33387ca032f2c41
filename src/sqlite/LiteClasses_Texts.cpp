/*
 * Reads SQLite's column texts into date-time values and declared types into precision and scale,
 * and writes fractions and zone offsets as text. TextToDateTime counts separators from the end of
 * the text to choose between a formatted date, an integer and a real number, and only then applies
 * the field type. It returns the second's fraction apart from the date-time number, so a caller
 * has to take both. The routines share no state and can be called in any order.
 */
#include "sqlite/LiteClasses_Texts.h"

#include <cmath>
#include <cstdlib>

#include "core/NyFunctions_Dates.h"
#include "memdata/MemData_Types.h"
#include "rtl/FormatSettings.h"
#include "rtl/SysUtils.h"

void ParseTypePrecision(AnsiString& TypeName, Int32& Precision, Int32& Scale) {
  Precision = -1;
  Scale = -1;
  const size_t open = TypeName.find('(');
  const size_t close = TypeName.find(')');
  if (open == AnsiString::npos || close == AnsiString::npos) return;
  // With the brackets reversed, as in ")(", the inner text is empty: both numbers stay -1, but the
  // name is still cut at "(".
  const AnsiString inner = close > open
                               ? Trim(std::string_view(TypeName).substr(open + 1, close - open - 1))
                               : AnsiString();
  const size_t comma = inner.find(',');
  if (comma == AnsiString::npos) {
    Precision = StrToIntDef(inner, -1);
  } else {
    Precision = StrToIntDef(Trim(std::string_view(inner).substr(0, comma)), -1);
    Scale = StrToIntDef(Trim(std::string_view(inner).substr(comma + 1)), -1);
  }
  TypeName.resize(open);
}

namespace {

bool IsDateTimeSeparator(AnsiChar c) {
  return c == ',' || c == '-' || c == '.' || c == '/' || c == ':';
}

// Unix seconds as a date-time number, the time of day subtracted before 1899-12-30 as the
// date-time convention has it; exact for every 64-bit value.
TDateTime UnixSecondsToDateTime(Int64 seconds) {
  // Division truncates toward zero, so a negative remainder borrows a day: -1 gives days 0 and
  // rest -1, corrected to days -1 and rest 86399, the last second of 1969-12-31.
  Int64 days = seconds / SecsPerDay;
  Int64 rest = seconds % SecsPerDay;
  if (rest < 0) {
    rest += SecsPerDay;
    --days;
  }
  const double day = static_cast<double>(days + UnixDateDelta);
  const double time = static_cast<double>(rest) / SecsPerDay;
  // Before day zero the time still counts forward within its day: day -1 at 06:00 is -1.25, not
  // -0.75.
  return day >= 0 ? day + time : day - time;
}

}  // namespace

TDateTime TextToDateTime(Word DataType, std::string_view Text, AnsiChar DateSeparator,
                         AnsiChar TimeSeparator, std::string_view DateFormat,
                         std::string_view TimeFormat, bool EngineDateNumbers, Int32& Fraction,
                         bool& Error) {
  Fraction = 0;
  Error = false;
  // Also keeps size() - 1 in the scan below from wrapping on an empty text.
  if (Text.size() < 2) return 0;

  TFormatSettings fs = DefaultFormatSettings();
  fs.DateSeparator = DateSeparator;
  fs.ShortDateFormat = DateFormat;
  fs.TimeSeparator = TimeSeparator;
  fs.LongTimeFormat = TimeFormat;

  // From the last character down to the second: the last two separators, and the last digit
  // (or "Z") behind the last separator, where a fraction ends.
  size_t p1 = 0, p2 = 0, end = 0;
  int separators = 0;
  // Index 0 is left out, so a leading minus is no separator and "-5" still reads as an integer. It
  // also ends the unsigned countdown before it can wrap.
  for (size_t i = Text.size() - 1; i >= 1 && separators < 2; --i) {
    const AnsiChar c = Text[i];
    if (IsDateTimeSeparator(c)) {
      (separators++ == 0 ? p1 : p2) = i;
    } else if (separators == 0 && end == 0 && (IsAsciiDigit(c) || c == 'Z')) {
      end = i;
    }
  }

  TDateTime result = 0;
  if (separators == 2) {
    AnsiString text(Text);
    // A point counts as a fraction only right after a time part: "10:20:30.25" has one, while
    // "05.01.2024" with ":" as time separator goes whole to the parser.
    if ((Text[p1] == '.' || Text[p1] == ',') && Text[p2] == TimeSeparator) {
      if (end == 0) end = p1;
      AnsiString digits(Text.substr(p1 + 1, end - p1));
      // What follows the fraction is kept for the parser: "10:20:30.5 PM" becomes "10:20:30 PM".
      text = AnsiString(Text.substr(0, p1)) + AnsiString(Text.substr(end + 1));
      if (!digits.empty() && digits.back() == 'Z') digits.pop_back();
      if (!digits.empty()) {
        // Pads or cuts to microseconds without rounding: "25" becomes 250000 and "1234567" becomes
        // 123456.
        digits.resize(LiteFractionDigits, '0');
        for (AnsiChar c : digits)
          if (!IsAsciiDigit(c)) {
            Error = true;
            return 0;
          }
        Fraction = static_cast<Int32>(std::strtol(digits.c_str(), nullptr, 10));
      }
    }
    // Fraction may already be set here, so a failed parse clears it again.
    if (!TryStrToDateTime(text, result, fs)) {
      Fraction = 0;
      Error = true;
      return 0;
    }
  } else if (separators == 0) {
    const Int64 value = StrToInt64(Text);
    result = EngineDateNumbers ? UnixSecondsToDateTime(value) : static_cast<TDateTime>(value);
  } else {
    const Extended value = StrToFloat(Text, fs);
    // Julian days start at noon: 2451545.0 is 2000-01-01 12:00.
    result = EngineDateNumbers ? JulianDateToDateTime(static_cast<double>(value))
                               : static_cast<TDateTime>(value);
  }

  // Truncating toward zero fits the negative convention: -1.25 splits into day -1 and time 0.25.
  if (DataType == dtDate) return std::trunc(result);
  if (DataType == dtTime) return std::fabs(result - std::trunc(result));
  return result;
}

TSQLTimeStampOffset TextToTimeStampOffset(std::string_view Text, AnsiChar DateSeparator,
                                          AnsiChar TimeSeparator, std::string_view DateFormat,
                                          std::string_view TimeFormat) {
  TFormatSettings fs = DefaultFormatSettings();
  fs.DateSeparator = DateSeparator;
  fs.ShortDateFormat = DateFormat;
  fs.TimeSeparator = TimeSeparator;
  fs.ShortTimeFormat = TimeFormat;
  return StrToSQLTimeStampOffset(Text, fs, 3);
}

AnsiString FormatFraction(UInt32 Value, Word Digits) {
  if (Value == 0) return AnsiString();
  AnsiString digits = UIntToStr(Value);
  // Padding has to come before the zeros are stripped, or 120 with 4 digits would lose its place
  // value. The early return for 0 guarantees a nonzero digit that stops the stripping loop.
  if (digits.size() < Digits) digits.insert(0, Digits - digits.size(), '0');
  while (digits.back() == '0') digits.pop_back();
  return DefaultFormatSettings().DecimalSeparator + digits;
}

AnsiString FormatZoneOffset(SmallInt Hours, SmallInt Minutes, AnsiChar Separator) {
  if (Hours == 0 && Minutes == 0) return AnsiString();
  // A zero hour carries no sign, so 0 hours and -30 minutes need the minutes' sign to give
  // "-00:30".
  const bool negative = Hours < 0 || (Hours == 0 && Minutes < 0);
  AnsiString result(1, negative ? '-' : '+');
  result += TwoDigitText(std::abs(Hours));
  // A zero Separator leaves it out: 2 hours give "+0200".
  if (Separator != 0) result += Separator;
  result += TwoDigitText(std::abs(Minutes));
  return result;
}
