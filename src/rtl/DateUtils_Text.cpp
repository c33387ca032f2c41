// Date and time texts: formatting by format letters and parsing, both driven by the settings
// record passed in.

#include <algorithm>
#include <charconv>
#include <cmath>

#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"

namespace {

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// ASCII case-insensitive test that s holds word at pos.
bool HasAt(std::string_view s, size_t pos, std::string_view word) {
  return !word.empty() && pos <= s.size() && SameText(s.substr(pos, word.size()), word);
}

bool IsMarkerAt(std::string_view f, size_t pos) {
  return HasAt(f, pos, "AM/PM") || HasAt(f, pos, "A/P") || HasAt(f, pos, "AMPM");
}

// Whether an hour ending at pos is on the 12-hour clock: the first A outside quotes before the
// next H (quoted or not) begins an AM/PM marker.
bool MarkerFollows(std::string_view f, size_t pos) {
  char quote = '\0';
  for (size_t j = pos; j < f.size(); ++j) {
    const char c = f[j];
    if (AsciiUpper(c) == 'H') return false;
    if (quote != '\0') {
      if (c == quote) quote = '\0';
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (AsciiUpper(c) == 'A') {
      return IsMarkerAt(f, j);
    }
  }
  return false;
}

// Decimal text of value, zero-padded on the left to at least minDigits.
void AppendNumber(AnsiString& out, Int64 value, size_t minDigits) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  for (size_t n = static_cast<size_t>(res.ptr - buf); n < minDigits; ++n) out += '0';
  out.append(buf, res.ptr);
}

// ---------------------------------------------------------------------------------------------
// Formatting

// Reads a format from left to right and appends the text of each token, taking the fields from
// the source.
class TFormatWalker {
 public:
  TFormatWalker(TDateTimeFieldSource& fields, const TFormatSettings& fs)
      : fields_(fields), fs_(fs) {
    out_.reserve(256);  // most texts are built without growing
  }

  // Appends the text of format f; expanded inside a format of the settings.
  void Append(std::string_view f, bool expanded) {
    bool clock12 = false;    // stays set for the rest of f
    bool afterHour = false;  // the last letter token was an hour: m and mm mean minutes
    size_t i = 0;
    const size_t n = f.size();
    while (i < n) {
      const char c = f[i];
      if (c == '"' || c == '\'') {
        size_t close = f.find(c, i + 1);
        if (close == std::string_view::npos) close = n;
        out_.append(f.substr(i + 1, close - i - 1));
        i = close < n ? close + 1 : n;
        continue;
      }
      if (c == '/' || c == ':') {
        const char sep = c == '/' ? fs_.DateSeparator : fs_.TimeSeparator;
        if (sep != '\0') out_ += sep;
        ++i;
        continue;
      }
      if (!IsAsciiLetter(c)) {
        out_ += c;
        ++i;
        continue;
      }
      size_t count = 1;
      while (i + count < n && f[i + count] == c) ++count;
      const bool wasHour = afterHour;
      afterHour = false;
      switch (AsciiUpper(c)) {
        case 'A':
          count = AppendA(f, i, count, clock12);
          break;
        case 'C':
          if (!expanded) {
            Append(fs_.ShortDateFormat, true);
            if (fields_.Hour() != 0 || fields_.Minute() != 0 || fields_.Second() != 0 ||
                fields_.Milliseconds() != 0) {
              out_ += ' ';
              Append(fs_.LongTimeFormat, true);
            }
          }
          break;
        case 'D':
          if (count <= 2)
            AppendNumber(out_, fields_.Day(), count);
          else if (count <= 4)
            AppendDayName(count == 4);
          else if (!expanded)
            Append(count == 5 ? fs_.ShortDateFormat : fs_.LongDateFormat, true);
          break;
        case 'H': {
          if (!clock12) clock12 = MarkerFollows(f, i + count);
          unsigned h = fields_.Hour();
          if (clock12) {
            h %= 12;
            if (h == 0) h = 12;
          }
          AppendNumber(out_, h, count >= 2 ? 2 : 1);
          afterHour = true;
          break;
        }
        case 'M':
          // After an hour only m and mm are minutes; mmm and mmmm always name the month.
          if (count <= 2)
            AppendNumber(out_, wasHour ? fields_.Minute() : fields_.Month(), count);
          else
            AppendMonthName(count >= 4);
          break;
        case 'N':
          AppendNumber(out_, fields_.Minute(), count >= 2 ? 2 : 1);
          break;
        case 'S':
          AppendNumber(out_, fields_.Second(), count >= 2 ? 2 : 1);
          break;
        case 'T':
          if (!expanded) Append(count == 1 ? fs_.ShortTimeFormat : fs_.LongTimeFormat, true);
          break;
        case 'Y':
          if (count <= 2)
            AppendNumber(out_, fields_.Year() % 100, 2);
          else
            AppendNumber(out_, fields_.Year(), 4);
          break;
        case 'Z': {
          // The millisecond digits, then zeros as far as the source lets z letters count.
          const size_t start = out_.size();
          AppendNumber(out_, fields_.Milliseconds(), 3);
          const size_t letters = static_cast<size_t>(std::max(fields_.MaxFractionLetters(), 0));
          out_.resize(start + std::min(count, letters), '0');
          break;
        }
        default:
          out_.append(f.substr(i, count));
          break;
      }
      i += count;
    }
  }

  AnsiString Take() { return std::move(out_); }

 private:
  // A marker, a day name or the letter itself at f[i], which starts a run of count A; gives
  // the characters it took. A marker puts the hours after it on the 12-hour clock.
  size_t AppendA(std::string_view f, size_t i, size_t count, bool& clock12) {
    const bool morning = fields_.Hour() < 12;
    if (HasAt(f, i, "AM/PM")) {
      out_.append(f.substr(morning ? i : i + 3, 2));
      clock12 = true;
      return 5;
    }
    if (HasAt(f, i, "A/P")) {
      out_ += f[morning ? i : i + 2];
      clock12 = true;
      return 3;
    }
    if (HasAt(f, i, "AMPM")) {
      out_ += morning ? fs_.TimeAMString : fs_.TimePMString;
      clock12 = true;
      return 4;
    }
    if (count >= 3) {
      AppendDayName(count >= 4);
      return count >= 4 ? 4 : 3;
    }
    out_ += f[i];
    return 1;
  }

  void AppendDayName(bool longName) {
    const int day = fields_.WeekDay();
    if (day < 1 || day > 7) return;
    out_ += longName ? fs_.LongDayNames[day - 1] : fs_.ShortDayNames[day - 1];
  }

  void AppendMonthName(bool longName) {
    const Word month = fields_.Month();
    if (month < 1 || month > 12) return;
    out_ += longName ? fs_.LongMonthNames[month - 1] : fs_.ShortMonthNames[month - 1];
  }

  TDateTimeFieldSource& fields_;
  const TFormatSettings& fs_;
  AnsiString out_;
};

// The fields of a date-time number. The time is split at once, which also refuses a value that
// is no date-time at all; the date is decoded at the first token that needs it, so that a time
// format works for any day.
class TDateTimeValueFields final : public TDateTimeFieldSource {
 public:
  explicit TDateTimeValueFields(TDateTime value) : value_(value) {
    const Int32 ms = DateTimeToTimeStamp(value).Time;
    hour_ = static_cast<Word>(ms / 3600000);
    min_ = static_cast<Word>(ms / 60000 % 60);
    sec_ = static_cast<Word>(ms / 1000 % 60);
    msec_ = static_cast<UInt32>(ms % 1000);
  }

  Word Year() override {
    NeedDate();
    return year_;
  }
  Word Month() override {
    NeedDate();
    return month_;
  }
  Word Day() override {
    NeedDate();
    return day_;
  }
  int WeekDay() override {
    NeedDate();
    return weekDay_;
  }
  Word Hour() override { return hour_; }
  Word Minute() override { return min_; }
  Word Second() override { return sec_; }
  UInt32 Milliseconds() override { return msec_; }

 private:
  void NeedDate() {
    if (haveDate_) return;
    DecodeDate(value_, year_, month_, day_);
    weekDay_ = DayOfWeek(value_);
    haveDate_ = true;
  }

  TDateTime value_;
  Word hour_ = 0, min_ = 0, sec_ = 0;
  UInt32 msec_ = 0;
  bool haveDate_ = false;
  Word year_ = 0, month_ = 0, day_ = 0;
  int weekDay_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Parsing

enum TDateOrder { doYMD, doDMY, doMDY };

// The order of the first y, m and d letters of the short date format (outside quotes).
TDateOrder GetDateOrder(std::string_view f) {
  char quote = '\0';
  for (char c : f) {
    if (quote != '\0') {
      if (c == quote) quote = '\0';
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    switch (AsciiUpper(c)) {
      case 'Y':
        return doYMD;
      case 'M':
        return doMDY;
      case 'D':
        return doDMY;
      default:
        break;
    }
  }
  return doYMD;
}

// The literal character that the short date format writes after its first field ('-' of
// "yyyy-mm-dd"), or NUL when there is none: '/' stands for the date separator itself.
char FormatDateSeparator(std::string_view f) {
  size_t i = 0;
  char quote = '\0';
  for (; i < f.size(); ++i) {
    const char c = f[i];
    if (quote != '\0') {
      if (c == quote) quote = '\0';
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (AsciiUpper(c) == 'Y' || AsciiUpper(c) == 'M' || AsciiUpper(c) == 'D') {
      break;
    }
  }
  while (i < f.size() && IsAsciiLetter(f[i])) ++i;
  if (i >= f.size()) return '\0';
  const char c = f[i];
  if (c == '/' || c == '"' || c == '\'' || IsAsciiDigit(c) || IsBlank(c)) return '\0';
  return c;
}

// A number of 1 to maxDigits digits at pos; more digits make it no number.
bool ScanNumber(std::string_view s, size_t& pos, size_t maxDigits, int& value, size_t& digits) {
  size_t p = pos;
  int v = 0;
  while (p < s.size() && IsAsciiDigit(s[p])) {
    if (p - pos >= maxDigits) return false;
    v = v * 10 + (s[p] - '0');
    ++p;
  }
  if (p == pos) return false;
  digits = p - pos;
  value = v;
  pos = p;
  return true;
}

int CurrentYear() {
  Word y, m, d;
  DecodeDate(Now(), y, m, d);
  return y;
}

// A year written with one or two digits placed by the century window.
int ExpandYear(int year, Word window) {
  const int current = CurrentYear();
  if (window == 0) return current / 100 * 100 + year;
  const int threshold = current - window;
  year += threshold / 100 * 100;
  if (year < threshold) year += 100;
  return year;
}

bool ParseDate(std::string_view s, const TFormatSettings& fs, TDateTime& value) {
  const char alternative = FormatDateSeparator(fs.ShortDateFormat);
  int n[3];
  size_t len[3];
  size_t pos = 0;
  char sep = '\0';
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (pos >= s.size()) return false;
      const char c = s[pos];
      if (k == 1) {
        if (c == '\0' || (c != fs.DateSeparator && c != alternative)) return false;
        sep = c;
      } else if (c != sep) {
        return false;
      }
      ++pos;
    }
    if (!ScanNumber(s, pos, 4, n[k], len[k])) return false;
  }
  if (pos != s.size()) return false;
  int y, m, d;
  size_t yearDigits;
  switch (GetDateOrder(fs.ShortDateFormat)) {
    case doDMY:
      d = n[0], m = n[1], y = n[2], yearDigits = len[2];
      break;
    case doMDY:
      m = n[0], d = n[1], y = n[2], yearDigits = len[2];
      break;
    default:
      y = n[0], m = n[1], d = n[2], yearDigits = len[0];
      break;
  }
  if (yearDigits <= 2) y = ExpandYear(y, fs.TwoDigitYearCenturyWindow);
  if (y > 9999 || m > 12 || d > 31) return false;
  return TryEncodeDate(static_cast<Word>(y), static_cast<Word>(m), static_cast<Word>(d), value);
}

// An AM or PM marker at pos: the settings' texts or "AM" / "PM", any case; the longest match
// wins. Advances pos past it.
bool ScanMarker(std::string_view s, size_t& pos, const TFormatSettings& fs, bool& pm) {
  const std::string_view candidates[4] = {fs.TimeAMString, fs.TimePMString, "AM", "PM"};
  size_t best = 0;
  for (int k = 0; k < 4; ++k) {
    if (candidates[k].size() > best && HasAt(s, pos, candidates[k])) {
      best = candidates[k].size();
      pm = k % 2 == 1;
    }
  }
  pos += best;
  return best > 0;
}

void SkipBlanks(std::string_view s, size_t& pos) {
  while (pos < s.size() && IsBlank(s[pos])) ++pos;
}

bool ParseTime(std::string_view s, const TFormatSettings& fs, TDateTime& value) {
  size_t pos = 0;
  bool pm = false;
  bool marker = ScanMarker(s, pos, fs, pm);
  if (marker) SkipBlanks(s, pos);
  int hour, min = 0, sec = 0, msec = 0;
  size_t digits;
  if (!ScanNumber(s, pos, 2, hour, digits)) return false;
  bool hasMinutes = false;
  if (fs.TimeSeparator != '\0' && pos < s.size() && s[pos] == fs.TimeSeparator) {
    ++pos;
    if (!ScanNumber(s, pos, 2, min, digits)) return false;
    hasMinutes = true;
    if (pos < s.size() && s[pos] == fs.TimeSeparator) {
      ++pos;
      if (!ScanNumber(s, pos, 2, sec, digits)) return false;
      if (fs.DecimalSeparator != '\0' && pos < s.size() && s[pos] == fs.DecimalSeparator) {
        ++pos;
        // A fraction of the second, kept to the millisecond.
        const size_t start = pos;
        int scale = 100;
        for (; pos < s.size() && IsAsciiDigit(s[pos]); ++pos) {
          msec += (s[pos] - '0') * scale;
          scale /= 10;
        }
        if (pos == start) return false;
      }
    }
  }
  if (!marker) {
    size_t p = pos;
    SkipBlanks(s, p);
    if (ScanMarker(s, p, fs, pm)) {
      marker = true;
      pos = p;
    }
  }
  if (pos != s.size()) return false;
  if (marker) {
    if (hour > 12) return false;
    if (pm && hour < 12) hour += 12;
    if (!pm && hour == 12) hour = 0;
  } else if (!hasMinutes) {
    return false;
  }
  return TryEncodeTime(static_cast<Word>(hour), static_cast<Word>(min), static_cast<Word>(sec),
                       static_cast<Word>(msec), value);
}

TDateTime Combine(TDateTime date, TDateTime time) {
  return date >= 0 ? date + time : date - time;
}

bool ParseDateTime(std::string_view s, const TFormatSettings& fs, TDateTime& value) {
  const size_t timeSep =
      fs.TimeSeparator == '\0' ? std::string_view::npos : s.find(fs.TimeSeparator);
  if (timeSep == std::string_view::npos) return ParseDate(s, fs, value);
  TDateTime date, time;
  size_t split = timeSep;
  while (split > 0 && !IsBlank(s[split - 1])) --split;
  if (split > 0) {
    // The last blank before the first time separator ends the date.
    if (!ParseDate(Trim(s.substr(0, split - 1)), fs, date) || !ParseTime(s.substr(split), fs, time))
      return false;
    value = Combine(date, time);
    return true;
  }
  // Without a blank: the ISO form with a T between date and time, else a time alone.
  const size_t t = s.find_last_of("Tt", timeSep);
  if (t != std::string_view::npos && t > 0 && ParseDate(s.substr(0, t), fs, date) &&
      ParseTime(s.substr(t + 1), fs, time)) {
    value = Combine(date, time);
    return true;
  }
  return ParseTime(s, fs, value);
}

[[noreturn]] void RaiseParse(std::string_view s, const char* what) {
  throw EConvertError("'" + AnsiString(s) + "' is not a valid " + what);
}

}  // namespace

AnsiString FormatDateTimeFields(std::string_view format, TDateTimeFieldSource& fields,
                                const TFormatSettings& fs) {
  TFormatWalker walker(fields, fs);
  walker.Append(format, false);
  return walker.Take();
}

AnsiString FormatDateTime(std::string_view format, TDateTime dateTime, const TFormatSettings& fs) {
  TDateTimeValueFields fields(dateTime);
  return FormatDateTimeFields(format, fields, fs);
}

AnsiString DateToStr(TDateTime date, const TFormatSettings& fs) {
  return FormatDateTime("ddddd", date, fs);
}

AnsiString TimeToStr(TDateTime time, const TFormatSettings& fs) {
  return FormatDateTime("tt", time, fs);
}

AnsiString DateTimeToStr(TDateTime dateTime, const TFormatSettings& fs) {
  return FormatDateTime("c", dateTime, fs);
}

bool TryStrToDate(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  return ParseDate(Trim(s), fs, value);
}

bool TryStrToTime(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  return ParseTime(Trim(s), fs, value);
}

bool TryStrToDateTime(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  return ParseDateTime(Trim(s), fs, value);
}

TDateTime StrToDate(std::string_view s, const TFormatSettings& fs) {
  TDateTime value;
  if (!TryStrToDate(s, value, fs)) RaiseParse(s, "date");
  return value;
}

TDateTime StrToTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime value;
  if (!TryStrToTime(s, value, fs)) RaiseParse(s, "time");
  return value;
}

TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime value;
  if (!TryStrToDateTime(s, value, fs)) RaiseParse(s, "date and time");
  return value;
}
