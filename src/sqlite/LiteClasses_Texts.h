#pragma once
// SQLite's texts of dates, times and declared types: the reading of a date-time column value
// (text in the connection's date and time formats, Unix seconds or Julian days), of a time stamp
// with offset, of the length and scale in a declared type such as DECIMAL(10,2), and the writing
// of second fractions and zone offsets. Each routine works on its own copy of the format
// settings; none changes process-wide state.

#include <string_view>

#include "memdata/NyTimeStamp.h"
#include "rtl/DateUtils.h"
#include "rtl/System.h"

// Fraction digits of the texts the provider reads and writes: microseconds.
inline constexpr Word LiteFractionDigits = 6;

// Cuts the parenthesised part off a declared type name ("DECIMAL(10,2)" becomes "DECIMAL") and
// reads its precision and scale as decimal integers; -1 for each that is absent or unreadable.
// A name without both "(" and ")" stays as it is. Never fails.
void ParseTypePrecision(AnsiString& TypeName, Int32& Precision, Int32& Scale);

// The date-time number of a column text, for a field of DataType (dtDate keeps the whole days,
// dtTime the time of day). A text with two or more separator characters (, - . / :) is a date
// and time in the given separators and formats, its fraction of the second (up to 6 digits after
// "." or "," behind the seconds, a trailing "Z" allowed) going to Fraction in microseconds; an
// unreadable one gives 0 with Error set. A text with one separator is a real number, with none
// an integer (64-bit): with EngineDateNumbers a Julian day number and Unix seconds (UTC)
// respectively, otherwise the date-time number itself; an unreadable number raises
// EConvertError, as does a Julian day outside 0001-01-01..9999-12-31. A text shorter than two
// characters gives 0 without error.
TDateTime TextToDateTime(Word DataType, std::string_view Text, AnsiChar DateSeparator,
                         AnsiChar TimeSeparator, std::string_view DateFormat,
                         std::string_view TimeFormat, bool EngineDateNumbers, Int32& Fraction,
                         bool& Error);

// A time stamp with offset ("2024-01-05 10:20:30 -05:30") read with the given separators and
// formats; raises EConvertError "Could not parse SQL TimeStamp Offset string".
TSQLTimeStampOffset TextToTimeStampOffset(std::string_view Text, AnsiChar DateSeparator,
                                          AnsiChar TimeSeparator, std::string_view DateFormat,
                                          std::string_view TimeFormat);

// "" for 0; otherwise the decimal separator and the value's digits, zero-padded on the left to
// Digits and without trailing zeros (120 with 4 digits gives ".012").
AnsiString FormatFraction(UInt32 Value, Word Digits);

// "" for 0 hours and 0 minutes; otherwise the sign, two hour digits, the separator and two minute
// digits ("+02:00", "-05:30"). The sign is the hours' one, or the minutes' when the hours are 0.
AnsiString FormatZoneOffset(SmallInt Hours, SmallInt Minutes, AnsiChar Separator);
