// The SQLite provider's readers of what a database file holds: declared type names with their
// length and scale, and date, time and time-stamp texts of columns (in the provider's formats,
// Julian days and Unix seconds included). A date and time read prints, with the provider's
// formats and fraction, as a text that reads back to it.
//
// Input: an options byte (bit 0: engine date numbers; bit 1: "/" as the date separator with a
// day-first format), then the text.

#include <cmath>
#include <string>

#include "FuzzSupport.h"
#include "memdata/MemData_Types.h"
#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteClasses_Texts.h"
#include "sqlite/LiteDataTypeMap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const Byte options = in.Byte();
  const std::string_view text = in.TakeRest();
  const bool engineNumbers = fuzz::Input::Bit(options, 0);
  const bool dayFirst = fuzz::Input::Bit(options, 1);
  const AnsiChar dateSeparator = dayFirst ? '/' : '-';
  const std::string_view dateFormat = dayFirst ? "dd/mm/yyyy" : "yyyy-mm-dd";
  const std::string_view timeFormat = "hh:nn:ss";

  // Declared types never fail.
  AnsiString name(text);
  Int32 precision = 0, scale = 0;
  ParseTypePrecision(name, precision, scale);
  FUZZ_CHECK(name.size() <= text.size() && text.starts_with(name));
  for (bool large : {false, true}) {
    TLiteConverterManager::GetDBTypeByName(name, large);
    TLiteConverterManager::GetDBTypeByName(UpperCase(Trim(name)), large);
  }

  for (Word type : {dtDate, dtTime, dtDateTime}) {
    Int32 fraction = -1;
    bool error = false;
    TDateTime value = 0;
    if (!fuzz::Guarded([&] {
          value = TextToDateTime(type, text, dateSeparator, ':', dateFormat, timeFormat,
                                 engineNumbers, fraction, error);
        }))
      continue;
    FUZZ_CHECK(fraction >= 0 && fraction <= 999999, std::to_string(fraction));
    if (type != dtDateTime || error || !std::isfinite(value) || value == 0) continue;
    // The text the provider writes for the value reads back to the same text and fraction.
    // (Numbers on either side of day 0 may name one moment, -0.25 and 0.25 both 06:00 of
    // 1899-12-30, so the texts are compared.)
    TFormatSettings fs = DefaultFormatSettings();
    fs.DateSeparator = dateSeparator;
    const std::string format = std::string(dateFormat) + " " + std::string(timeFormat);
    AnsiString printed;
    if (!fuzz::Guarded([&] { printed = FormatDateTime(format, value, fs); })) continue;
    const AnsiString withFraction =
        printed + FormatFraction(static_cast<UInt32>(fraction), LiteFractionDigits);
    Int32 fraction2 = -1;
    bool error2 = false;
    const TDateTime again = TextToDateTime(type, withFraction, dateSeparator, ':', dateFormat,
                                           timeFormat, false, fraction2, error2);
    FUZZ_CHECK(!error2, "its own text is unreadable: " + withFraction);
    FUZZ_CHECK(fraction2 == fraction, withFraction + " from " + std::string(text));
    fuzz::Same("date-time text read back", FormatDateTime(format, again, fs), printed);
  }

  fuzz::Guarded([&] {
    const TSQLTimeStampOffset ts =
        TextToTimeStampOffset(text, dateSeparator, ':', dateFormat, timeFormat);
    FormatZoneOffset(ts.TimeZoneHour, ts.TimeZoneMinute, ':');
  });
  return 0;
}
