// Date and time texts, with the default settings, with other separators and field orders, and
// with a date format taken from the input: the raising forms agree with the Try forms, a value
// read prints as a text that reads back to the same text, and ISO texts under the default
// settings give the values of a calendar computed here. Formatting a value with the input's
// format must not fail other than by an Exception.
//
// Input: an options byte (bits 0-1: the settings; bit 2: "." as the time separator; bit 3: the
// AM/PM strings "vm"/"nm"), then with settings 3 a date format ended by "|", then the text.

#include <cmath>
#include <string>

#include "FuzzSupport.h"
#include "rtl/DateUtils.h"
#include "rtl/FormatSettings.h"
#include "rtl/SysUtils.h"

namespace {

// Days since 1899-12-30 of a proleptic Gregorian date.
Int64 DaysFromCivil(Int64 y, unsigned m, unsigned d) {
  y -= m <= 2;
  const Int64 era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<Int64>(doe) - 719468 - (-25569);
}

bool Leap(Int64 y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned MonthDays(Int64 y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && Leap(y) ? 29 : days[m - 1];
}

bool Digits(std::string_view s, size_t at, size_t n, unsigned& v) {
  if (at + n > s.size()) return false;
  v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

// "yyyy-mm-dd" or "yyyy-mm-dd hh:nn:ss", blanks and controls around: the value, or false when
// the text is not of that form. valid says whether the fields make a date and time.
bool IsoValue(std::string_view s, bool& valid, double& value) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  unsigned y, m, d, hh = 0, nn = 0, ss = 0;
  if (s.size() != 10 && s.size() != 19) return false;
  if (!Digits(s, 0, 4, y) || s[4] != '-' || !Digits(s, 5, 2, m) || s[7] != '-' ||
      !Digits(s, 8, 2, d))
    return false;
  if (s.size() == 19 && (s[10] != ' ' || !Digits(s, 11, 2, hh) || s[13] != ':' ||
                         !Digits(s, 14, 2, nn) || s[16] != ':' || !Digits(s, 17, 2, ss)))
    return false;
  valid = y >= 1 && m >= 1 && m <= 12 && d >= 1 && d <= MonthDays(y, m) && hh < 24 && nn < 60 &&
          ss < 60;
  if (!valid) return true;
  const double day = static_cast<double>(DaysFromCivil(y, m, d));
  const double time = (hh * 3600.0 + nn * 60.0 + ss) / 86400.0;
  value = day < 0 ? day - time : day + time;
  return true;
}

bool TwoDigitYears(const TFormatSettings& fs) {
  return fs.ShortDateFormat.find("yyy") == std::string::npos &&
         fs.ShortDateFormat.find("YYY") == std::string::npos;
}

// A value read by one form prints, with that form's text, as a text that reads back to the same
// value but for the dropped milliseconds (a two-digit year may move to another century). That
// value prints as a text that reads back to itself. (The first text may differ from the second:
// a time of a few milliseconds prints as 00:00:00, which then is no time at all.)
template <class TryRead, class Print>
void CheckRoundTrip(const char* what, double value, const TFormatSettings& fs, TryRead read,
                    Print print) {
  AnsiString printed;
  if (!fuzz::Guarded([&] { printed = print(value, fs); })) return;  // beyond the year range
  double again = 0;
  FUZZ_CHECK(read(printed, again, fs), std::string(what) + ": '" + printed + "'");
  if (!TwoDigitYears(fs))
    FUZZ_CHECK(std::fabs(again - value) < 1.0 / 86400 + 1e-9,
               printed + " from " + FloatToStr(value) + " gives " + FloatToStr(again));
  const AnsiString second = print(again, fs);
  double third = 0;
  FUZZ_CHECK(read(second, third, fs), std::string(what) + ": '" + second + "'");
  fuzz::Same(what, print(third, fs), second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const Byte options = in.Byte();
  TFormatSettings fs = DefaultFormatSettings();
  switch (options & 3) {
    case 0:
      break;
    case 1:
      fs.ShortDateFormat = "dd.mm.yyyy";
      fs.DateSeparator = '.';
      break;
    case 2:
      fs.ShortDateFormat = "m/d/yy";
      fs.DateSeparator = '/';
      fs.TwoDigitYearCenturyWindow = 0;
      break;
    case 3:
      fs.ShortDateFormat = in.Until('|');
      break;
  }
  // (Not where "." parts the date: one separator for both makes every date a time.)
  if (fuzz::Input::Bit(options, 2) && fs.DateSeparator != '.') fs.TimeSeparator = '.';
  if (fuzz::Input::Bit(options, 3)) {
    fs.TimeAMString = "vm";
    fs.TimePMString = "nm";
  }
  const std::string_view text = in.TakeRest();

  TDateTime date = 0, time = 0, both = 0;
  const bool okDate = TryStrToDate(text, date, fs);
  const bool okTime = TryStrToTime(text, time, fs);
  const bool okBoth = TryStrToDateTime(text, both, fs);
  FUZZ_CHECK(fuzz::Guarded([&] { FUZZ_CHECK(StrToDate(text, fs) == date); }) == okDate);
  FUZZ_CHECK(fuzz::Guarded([&] { FUZZ_CHECK(StrToTime(text, fs) == time); }) == okTime);
  FUZZ_CHECK(fuzz::Guarded([&] { FUZZ_CHECK(StrToDateTime(text, fs) == both); }) == okBoth);

  // A format from the input need not print every field, so only the fixed settings read back.
  const bool fixedSettings = (options & 3) != 3;
  if (okDate && fixedSettings) {
    FUZZ_CHECK(date == std::trunc(date), "a date with a time part");
    CheckRoundTrip(
        "DateToStr", date, fs,
        [](std::string_view s, double& v, const TFormatSettings& f) {
          return TryStrToDate(s, v, f);
        },
        [](double v, const TFormatSettings& f) { return DateToStr(v, f); });
  }
  if (okTime && fixedSettings) {
    CheckRoundTrip(
        "TimeToStr", time, fs,
        [](std::string_view s, double& v, const TFormatSettings& f) {
          return TryStrToTime(s, v, f);
        },
        [](double v, const TFormatSettings& f) { return TimeToStr(v, f); });
  }
  if (okBoth && fixedSettings) {
    CheckRoundTrip(
        "DateTimeToStr", both, fs,
        [](std::string_view s, double& v, const TFormatSettings& f) {
          return TryStrToDateTime(s, v, f);
        },
        [](double v, const TFormatSettings& f) { return DateTimeToStr(v, f); });
    // Decoding and encoding give the value back to the millisecond.
    fuzz::Guarded([&] {
      Word y, m, d, hh, nn, ss, ms;
      DecodeDateTime(both, y, m, d, hh, nn, ss, ms);
      TDateTime day = 0, t = 0;
      FUZZ_CHECK(TryEncodeDate(y, m, d, day) && TryEncodeTime(hh, nn, ss, ms, t));
      const double again = day < 0 ? day - t : day + t;
      FUZZ_CHECK(std::fabs(again - both) < 1.0 / 86400000, FloatToStr(both));
    });
  }

  // ISO texts with the default settings, against the calendar.
  bool valid = false;
  double want = 0;
  if ((options & 3) == 0 && !fuzz::Input::Bit(options, 2) && IsoValue(text, valid, want)) {
    FUZZ_CHECK(okBoth == valid, std::string(text));
    if (valid)
      FUZZ_CHECK(std::fabs(both - want) < 1e-9, std::string(text) + " " + FloatToStr(both));
  }

  // The input's format applied to whatever value came out.
  const double value = okBoth ? both : okDate ? date : time;
  fuzz::Guarded([&] { FormatDateTime(fs.ShortDateFormat, value, fs); });
  fuzz::Guarded([&] { FormatDateTime(text, value, fs); });
  return 0;
}
