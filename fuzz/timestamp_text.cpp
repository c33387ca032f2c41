// SQL time-stamp texts, with and without an offset: a stamp read is valid, agrees with the
// platform's date-time reading, and prints as a text that reads back to it; the offset form's
// Variant text reads back to the same fields; fractions stay within their digits. Raw records
// as slots hold them are checked, formatted with the input's format and put into Variants.
//
// Input: an options byte (bit 0: day-first settings; bit 1: a raw record follows instead of a
// text; bits 4-7: fraction digits for GetFractionsFromStr), then a format ended by "|", then
// the text (or the record bytes).

#include <cmath>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "memdata/NyTimeStamp.h"
#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"
#include "rtl/Variants.h"

namespace {

const char* const FullFormat = "yyyy-mm-dd hh:nn:ss.zzz";

bool SameFields(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b, bool fractions) {
  return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour &&
         a.Minute == b.Minute && a.Second == b.Second &&
         (!fractions || a.Fractions == b.Fractions) && a.TimeZoneHour == b.TimeZoneHour &&
         a.TimeZoneMinute == b.TimeZoneMinute;
}

std::string Describe(const TSQLTimeStamp& t) {
  return std::to_string(t.Year) + "-" + std::to_string(t.Month) + "-" + std::to_string(t.Day) +
         " " + std::to_string(t.Hour) + ":" + std::to_string(t.Minute) + ":" +
         std::to_string(t.Second) + "." + std::to_string(t.Fractions);
}

void CheckStamp(std::string_view text, std::string_view format, const TFormatSettings& fs,
                bool defaults) {
  TSQLTimeStamp ts{};
  const bool ok =
      defaults ? TryStrToSQLTimeStamp(text, ts, 3) : TryStrToSQLTimeStamp(text, ts, fs, 3);
  if (defaults && !text.empty())
    FUZZ_CHECK(fuzz::Guarded([&] {
                 const TSQLTimeStamp raised = StrToSQLTimeStamp(text, 3);
                 FUZZ_CHECK(CompareSQLTimeStamps(raised, ts) == 0);
               }) == ok);
  if (!ok) return;
  FUZZ_CHECK(IsValidSQLTimeStamp(ts) && ts.Fractions <= 999, Describe(ts));
  FUZZ_CHECK(fuzz::Guarded([&] { CheckSQLTimeStamp(ts); }), Describe(ts));

  // The platform's reading of the same text agrees to the millisecond.
  TDateTime dt = 0;
  FUZZ_CHECK(TryStrToDateTime(text, dt, defaults ? DefaultFormatSettings() : fs));
  TDateTime fromStamp = 0;
  FUZZ_CHECK(fuzz::Guarded([&] { fromStamp = SQLTimeStampToDateTime(ts); }), Describe(ts));
  FUZZ_CHECK(std::fabs(fromStamp - dt) <= 1.5 / 86400000, Describe(ts));

  // Text and date-time forms give the stamp back.
  const AnsiString printed = SQLTimeStampToStr(FullFormat, ts);
  TSQLTimeStamp again{};
  FUZZ_CHECK(TryStrToSQLTimeStamp(printed, again, 3), printed);
  FUZZ_CHECK(CompareSQLTimeStamps(again, ts) == 0, printed + " gave " + Describe(again));
  fuzz::Guarded([&] {
    const TSQLTimeStamp back = DateTimeToSQLTimeStamp(fromStamp);
    FUZZ_CHECK(CompareSQLTimeStamps(back, ts) == 0, Describe(ts) + " gave " + Describe(back));
  });
  fuzz::Guarded([&] { SQLTimeStampToStr(format, ts, fs); });
  fuzz::Guarded([&] {
    const Variant v = VarSQLTimeStampCreate(ts);
    FUZZ_CHECK(CompareSQLTimeStamps(VarToSQLTimeStamp(v), ts) == 0);
    VarToStr(v);
  });
}

void CheckOffset(std::string_view text) {
  TSQLTimeStampOffset ts{};
  const bool ok = TryStrToSQLTimeStampOffset(text, ts, 3);
  if (!text.empty())
    FUZZ_CHECK(fuzz::Guarded([&] {
                 FUZZ_CHECK(SameFields(StrToSQLTimeStampOffset(text, 3), ts, true));
               }) == ok);
  if (!ok) return;
  FUZZ_CHECK(IsValidSQLTimeStampOffset(ts) && ts.Fractions <= 999);
  // Comparing goes through UTC, which may leave the years a date can have (it raises then).
  fuzz::Guarded([&] { FUZZ_CHECK(CompareSQLTimeStampOffsets(ts, ts) == 0); });
  fuzz::Guarded([&] {
    const Variant v = VarSQLTimeStampOffsetCreate(ts);
    const AnsiString printed = VarToStr(v);
    TSQLTimeStampOffset again{};
    FUZZ_CHECK(TryStrToSQLTimeStampOffset(printed, again, 3), printed);
    // The Variant text has no milliseconds.
    FUZZ_CHECK(SameFields(again, ts, false), printed);
    const TSQLTimeStampOffsetData payload(printed);
    FUZZ_CHECK(SameFields(payload.DateTime(), again, true), printed);
  });
  fuzz::Guarded([&] { SQLTimeStampOffsetToUTC(ts); });
  fuzz::Guarded([&] { ApplySQLTimeStampOffset(ts); });
}

void CheckRaw(std::string_view bytes, std::string_view format, const TFormatSettings& fs) {
  TSQLTimeStampOffset raw;
  std::memset(&raw, 0, sizeof raw);
  std::memcpy(&raw, bytes.data(), std::min(bytes.size(), sizeof raw));
  TSQLTimeStamp plain;
  std::memcpy(&plain, &raw, sizeof plain);
  const bool valid = IsValidSQLTimeStamp(plain);
  fuzz::Guarded([&] { SQLTimeStampToStr(format, plain, fs); });
  fuzz::Guarded([&] { SQLTimeStampToStr("", plain, fs); });
  const bool checked = fuzz::Guarded([&] { CheckSQLTimeStamp(plain); });
  if (valid && plain.Year != 0 && plain.Day != 0) FUZZ_CHECK(checked, Describe(plain));
  fuzz::Guarded([&] { VarToStr(VarSQLTimeStampCreate(plain)); });
  fuzz::Guarded([&] { SQLTimeStampToDateTime(plain); });
  fuzz::Guarded([&] { CheckSQLTimeStampOffset(raw); });
  fuzz::Guarded([&] { VarToStr(VarSQLTimeStampOffsetCreate(raw)); });
  fuzz::Guarded([&] { SQLTimeStampOffsetToUTC(raw); });
  fuzz::Guarded([&] { ApplySQLTimeStampOffset(raw); });
  fuzz::Guarded([&] { SQLTimeStampOffsetToDateTime(raw); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const Byte options = in.Byte();
  TFormatSettings fs = DefaultFormatSettings();
  if (fuzz::Input::Bit(options, 0)) {
    fs.ShortDateFormat = "dd.mm.yyyy";
    fs.DateSeparator = '.';
  }
  const std::string_view format = in.Until('|');
  const std::string_view text = in.TakeRest();
  if (fuzz::Input::Bit(options, 1)) {
    CheckRaw(text, format, fs);
    return 0;
  }

  CheckStamp(text, format, fs, !fuzz::Input::Bit(options, 0));
  CheckOffset(text);
  for (int digits = 0; digits <= 9; ++digits) {
    const UInt32 f = GetFractionsFromStr(text, fs, digits);
    FUZZ_CHECK(f < static_cast<UInt32>(std::pow(10, digits)), std::to_string(f));
  }
  GetFractionsFromStr(text, fs, options >> 4);
  return 0;
}
