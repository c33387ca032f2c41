// The texts of single and currency Variants, with the process default format settings.

#include "rtl/Variants_Internal.h"

#include "rtl/FormatSettings.h"
#include "rtl/SysUtils.h"

namespace VariantDetail {

// Seven significant digits: the precision a single holds, so 0.1f reads "0.1".
AnsiString SingleText(float v) {
  return FloatToStrF(v, ffGeneral, 7, 0);
}

AnsiString CurrText(Int64 amount) {
  UInt64 magnitude = amount < 0 ? 0 - static_cast<UInt64>(amount) : static_cast<UInt64>(amount);
  AnsiString s = amount < 0 ? "-" : "";
  s += UIntToStr(magnitude / 10000);
  UInt64 fraction = magnitude % 10000;
  if (fraction) {
    char digits[5] = {
        static_cast<char>('0' + fraction / 1000), static_cast<char>('0' + fraction / 100 % 10),
        static_cast<char>('0' + fraction / 10 % 10), static_cast<char>('0' + fraction % 10), 0};
    int n = 4;
    while (digits[n - 1] == '0') --n;
    s += DefaultFormatSettings().DecimalSeparator;
    s.append(digits, static_cast<size_t>(n));
  }
  return s;
}

}  // namespace VariantDetail
