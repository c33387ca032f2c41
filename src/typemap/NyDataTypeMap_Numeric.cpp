#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "core/NyFunctions_Bcd.h"
#include "rtl/SysUtils.h"
#include "typemap/NyDataTypeMap_Routines.h"

namespace {

constexpr Int64 BCDLimit = 922337203685477;  // the largest whole number a dtBCD slot holds
constexpr Int32 ScaleDivisors[4] = {10000, 1000, 100, 10};
constexpr Extended SingleLimit = 3.4e38L;
constexpr Extended TwoTo63 = 9223372036854775808.0L;
constexpr Extended TwoTo64 = 18446744073709551616.0L;

// ---------------------------------------------------------------------------------------------
// TBcd digits

struct BcdParts {
  bool Negative = false;
  std::string Integer;   // integer digits as held, leading zeros included
  std::string Fraction;  // fraction digits as held
};

BcdParts SplitBcd(const TBcd& b) {
  const int precision = b.Precision;
  const int places = b.SignSpecialPlaces & 0x3F;
  if (precision > BcdMaxDigits || places > precision) throw EBcdException(SInvalidBcdRecord);
  BcdParts parts;
  parts.Negative = (b.SignSpecialPlaces & 0x80) != 0;
  for (int i = 0; i < precision; ++i) {
    const Byte byte = b.Fraction[i / 2];
    const int digit = (i % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
    if (digit > 9) throw EBcdException(SInvalidBcdRecord);
    (i < precision - places ? parts.Integer : parts.Fraction).push_back(char('0' + digit));
  }
  return parts;
}

// The integer part's digits without leading zeros; "0" when there are none.
AnsiString IntegerText(const BcdParts& parts) {
  const size_t first = parts.Integer.find_first_not_of('0');
  return first == std::string::npos ? AnsiString("0") : parts.Integer.substr(first);
}

// |value| x 10000 with the places beyond the fourth cut; false when it passes 2^63.
bool ScaledMagnitude(const BcdParts& parts, UInt64& magnitude) {
  std::string digits = parts.Integer + parts.Fraction.substr(0, 4);
  digits.append(4 - std::min<size_t>(parts.Fraction.size(), 4), '0');
  UInt64 m = 0;
  for (char c : digits) {
    const UInt64 d = static_cast<UInt64>(c - '0');
    if (m > (UInt64(1) << 63) / 10 || m * 10 + d > (UInt64(1) << 63)) return false;
    m = m * 10 + d;
  }
  magnitude = m;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Texts

Int32 SeparatorPosition(std::string_view text, char separator) {
  const size_t p = text.find(separator);
  return p == std::string_view::npos ? 0 : static_cast<Int32>(p) + 1;
}

AnsiString GeneralText(Extended value, TFloatValue kind, const TFormatSettings& fs) {
  return FloatToText(value, kind, ffGeneral, 15, 0, fs);
}

// Integer text parsing of the routines: the integer parser on each of the texts in turn, then
// the float parser on the trimmed text.
template <class T>
TConvertStatus ParseIntegerText(std::string_view text, bool trimmedFirst, T& value,
                                const TFormatSettings& fs) {
  const AnsiString trimmed = Trim(text);
  auto tryInteger = [&value](std::string_view s) {
    if constexpr (std::is_signed_v<T>) {
      Int64 v;
      if (!TryStrToInt64(s, v)) return false;
      value = v;
    } else {
      UInt64 v;
      if (!TryStrToUInt64(s, v)) return false;
      value = v;
    }
    return true;
  };
  if ((trimmedFirst && tryInteger(trimmed)) || tryInteger(text)) return csSuccess;

  value = 0;
  Extended x;
  if (!TextToFloat(trimmed, x, fs) || std::isnan(x)) return csInvalidIntegerValue;
  if constexpr (std::is_signed_v<T>) {
    if (x >= TwoTo63 || x < -TwoTo63) return csValueOutOfRange;
  } else {
    if (x >= TwoTo64 || x < 0) return csValueOutOfRange;
  }
  const Extended whole = std::trunc(x);
  value = static_cast<T>(whole);
  return whole != x ? csFractionTruncated : csSuccess;
}

template <class TDest>
TConvertStatus TextToNarrowInteger(std::string_view text, void* dest, bool ignore) {
  Int64 v;
  const TConvertStatus parsed = ParseIntegerText(text, true, v, DefaultFormatSettings());
  if (parsed != csSuccess && !ignore) return parsed;
  return TDataConverters::MaxStatus(parsed,
                                    TDataConverters::StoreIntegerAs<TDest>(v, dest, ignore));
}

template <class T>
TConvertStatus TextToWideInteger(std::string_view text, void* dest, bool ignore) {
  T v;
  const TConvertStatus status = ParseIntegerText(text, true, v, DefaultFormatSettings());
  if (status == csSuccess || ignore) Store<T>(dest, v);
  return status;
}

template <class T, class TFloat>
TConvertStatus StoreFloatAs64(TFloat value, void* dest) {
  const Extended x = value;
  if (std::isnan(x)) {
    Store<T>(dest, T(0));
    return csInvalidIntegerValue;
  }
  const bool inRange =
      std::is_signed_v<T> ? (x >= -TwoTo63 && x < TwoTo63) : (x >= 0 && x < TwoTo64);
  if (!inRange) {
    Store<T>(dest, T(0));
    return csValueOutOfRange;
  }
  const Extended whole = std::trunc(x);
  Store<T>(dest, static_cast<T>(whole));
  return whole != x ? csFractionTruncated : csSuccess;
}

// The scale check of dtBCD destinations on the magnitude-and-sign form; false when the value
// must not be stored.
template <class T>
TConvertStatus ScaleCheck(T& v, Int32 precision, Int32 scale, bool ignore, bool& store) {
  store = true;
  if ((precision > 0 || scale > 0) && scale >= 0 && scale <= 3) {
    const T d = static_cast<T>(ScaleDivisors[scale]);
    if (v % d != 0) {
      store = ignore;
      if (ignore) v = d * (v / d);
      return csInvalidValueScale;
    }
  }
  return csSuccess;
}

TConvertStatus FloatToBCD(Extended x, void* dest, Int32 precision, Int32 scale, bool ignore,
                          Extended tolerance) {
  TConvertStatus status = csSuccess;
  if (std::isnan(x)) {
    // No amount is near a NaN: the fraction check fails, and the substitute is 0.
    if (!ignore) return csFractionTruncated;
    status = csFractionTruncated;
    x = 0;
  }
  if (x < -BCDLimit || x > BCDLimit) {
    if (!ignore) return csValueOutOfRange;
    status = csValueOutOfRange;
    x = x < 0 ? -BCDLimit : BCDLimit;
  }
  const Extended whole = std::trunc(x);
  const Extended e = std::nearbyint((x - whole) * 100000000.0L) / 10000.0L;
  const Extended ewhole = std::trunc(e);
  if (std::fabs(e - ewhole) > tolerance) {
    if (!ignore) return csFractionTruncated;
    if (status == csSuccess) status = csFractionTruncated;
  }
  const Int64 v = static_cast<Int64>(whole) * 10000 + static_cast<Int64>(ewhole);
  const TConvertStatus scaleStatus =
      TDataConverters::CheckBCDScale(v, dest, precision, scale, ignore);
  return status != csSuccess ? status : scaleStatus;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Checks of number texts

TConvertStatus TDataConverters::CheckNumTextLength(std::string_view text, Int32 length,
                                                   const TFormatSettings& fs) {
  const Int32 l = static_cast<Int32>(text.size());
  if (l <= length) return csSuccess;
  const Int32 p = SeparatorPosition(text, fs.DecimalSeparator);
  if (p == 0 || p - 1 > length) return csValueOverflow;
  return csFractionTruncated;
}

TConvertStatus TDataConverters::CheckNumTextPrecision(std::string_view text, Int32 precision,
                                                      Int32 scale, const TFormatSettings& fs) {
  const Int32 l = static_cast<Int32>(text.size());
  if (precision >= l) return csSuccess;
  Int32 c = 0;
  if (c < l && text[c] == '-') ++c;
  if (c < l && text[c] == '0') ++c;
  if (precision >= l - c) return csSuccess;
  const Int32 p = SeparatorPosition(text, fs.DecimalSeparator);
  if (p == 0) return csValueOverflow;
  if (precision - scale < p - c - 1) return csValueOverflow;
  if ((l - c) - (p - c) > scale) return csFractionTruncated;
  return csSuccess;
}

TConvertStatus TDataConverters::PadNumTextScale(AnsiString& text, Int32 scale, Int32 length,
                                                const TFormatSettings& fs) {
  // Zeros behind an exponent would change the number.
  const bool exponent = text.find_first_of("Ee") != AnsiString::npos;
  if (scale > 0 && !exponent) {
    const Int32 p = SeparatorPosition(text, fs.DecimalSeparator);
    if (p == 0) {
      text.push_back(fs.DecimalSeparator);
      text.append(static_cast<size_t>(scale), '0');
    } else {
      const Int32 digits = static_cast<Int32>(text.size()) - p;
      if (digits < scale) text.append(static_cast<size_t>(scale - digits), '0');
    }
  }
  return CheckNumTextLength(text, length, fs);
}

// ---------------------------------------------------------------------------------------------
// Texts of numbers

void TDataConverters::Int8ToText(Int8 value, AnsiString& text) {
  text = IntToStr(value);
}
void TDataConverters::UInt8ToText(UInt8 value, AnsiString& text) {
  text = IntToStr(value);
}
void TDataConverters::Int16ToText(Int16 value, AnsiString& text) {
  text = IntToStr(value);
}
void TDataConverters::UInt16ToText(UInt16 value, AnsiString& text) {
  text = IntToStr(value);
}
void TDataConverters::Int32ToText(Int32 value, AnsiString& text) {
  text = IntToStr(value);
}
void TDataConverters::UInt32ToText(UInt32 value, AnsiString& text) {
  text = UIntToStr(value);
}
void TDataConverters::Int64ToText(Int64 value, AnsiString& text) {
  text = IntToStr(value);
}
void TDataConverters::UInt64ToText(UInt64 value, AnsiString& text) {
  text = UIntToStr(value);
}

TConvertStatus TDataConverters::SingleToTextLen(Single value, AnsiString& text, Int32 length,
                                                const TFormatSettings& fs) {
  text = GeneralText(value, fvSingle, fs);
  return CheckNumTextLength(text, length, fs);
}

TConvertStatus TDataConverters::FloatToTextLen(Double value, AnsiString& text, Int32 length,
                                               const TFormatSettings& fs) {
  text = GeneralText(value, fvDouble, fs);
  return CheckNumTextLength(text, length, fs);
}

TConvertStatus TDataConverters::ExtendedToTextLen(Extended value, AnsiString& text, Int32 length,
                                                  const TFormatSettings& fs) {
  text = GeneralText(value, fvExtended, fs);
  return CheckNumTextLength(text, length, fs);
}

TConvertStatus TDataConverters::SingleToTextPrec(Single value, AnsiString& text, Int32 precision,
                                                 Int32 scale, const TFormatSettings& fs) {
  text = GeneralText(value, fvSingle, fs);
  return CheckNumTextPrecision(text, precision, scale, fs);
}

TConvertStatus TDataConverters::FloatToTextPrec(Double value, AnsiString& text, Int32 precision,
                                                Int32 scale, const TFormatSettings& fs) {
  text = GeneralText(value, fvDouble, fs);
  return CheckNumTextPrecision(text, precision, scale, fs);
}

TConvertStatus TDataConverters::ExtendedToTextPrec(Extended value, AnsiString& text,
                                                   Int32 precision, Int32 scale,
                                                   const TFormatSettings& fs) {
  text = GeneralText(value, fvExtended, fs);
  return CheckNumTextPrecision(text, precision, scale, fs);
}

void TDataConverters::CurrencyToText(Int64 value, AnsiString& text, const TFormatSettings& fs) {
  const Int64 r = value % 10000;
  if (r == 0) {
    text = IntToStr(value / 10000);
    return;
  }
  AnsiString fraction = IntToStr(10000 + (r < 0 ? -r : r));  // "1" and four digits
  while (fraction.back() == '0') fraction.pop_back();
  const UInt64 magnitude = value < 0 ? UInt64(0) - static_cast<UInt64>(value) : UInt64(value);
  text = value < 0 ? "-" : "";
  text += UIntToStr(magnitude / 10000);
  text += fs.DecimalSeparator;
  text.append(fraction, 1, AnsiString::npos);
}

TConvertStatus TDataConverters::CurrencyToTextLen(Int64 value, AnsiString& text, Int32 length,
                                                  const TFormatSettings& fs) {
  CurrencyToText(value, text, fs);
  return CheckNumTextLength(text, length, fs);
}

TConvertStatus TDataConverters::CurrencyToTextPrec(Int64 value, AnsiString& text, Int32 precision,
                                                   Int32 scale, const TFormatSettings& fs) {
  CurrencyToText(value, text, fs);
  return CheckNumTextPrecision(text, precision, scale, fs);
}

TConvertStatus TDataConverters::FMTBCDToTextLen(const TBcd& value, AnsiString& text, Int32 length,
                                                const TFormatSettings& fs) {
  text = BcdToStr(value, fs);
  return CheckNumTextLength(text, length, fs);
}

TConvertStatus TDataConverters::FMTBCDToTextPrec(const TBcd& value, AnsiString& text,
                                                 Int32 precision, Int32 scale,
                                                 const TFormatSettings& fs) {
  text = BcdToStr(value, fs);
  return CheckNumTextPrecision(text, precision, scale, fs);
}

// ---------------------------------------------------------------------------------------------
// Parsing

bool TDataConverters::TryStrToFMTBCD(std::string_view text, TBcd& value,
                                     const TFormatSettings& fs) {
  try {
    return TryStrToBcd(text.substr(0, 255), value, fs);
  } catch (const Exception&) {
    return false;
  }
}

TConvertStatus TDataConverters::ParseInt64Text(std::string_view text, Int64& value,
                                               const TFormatSettings& fs) {
  return ParseIntegerText(text, false, value, fs);
}

TConvertStatus TDataConverters::ParseUInt64Text(std::string_view text, UInt64& value,
                                                const TFormatSettings& fs) {
  return ParseIntegerText(text, false, value, fs);
}

TConvertStatus TDataConverters::TextToInt8(std::string_view text, void* dest, bool ignore) {
  return TextToNarrowInteger<Int8>(text, dest, ignore);
}
TConvertStatus TDataConverters::TextToUInt8(std::string_view text, void* dest, bool ignore) {
  return TextToNarrowInteger<UInt8>(text, dest, ignore);
}
TConvertStatus TDataConverters::TextToInt16(std::string_view text, void* dest, bool ignore) {
  return TextToNarrowInteger<Int16>(text, dest, ignore);
}
TConvertStatus TDataConverters::TextToUInt16(std::string_view text, void* dest, bool ignore) {
  return TextToNarrowInteger<UInt16>(text, dest, ignore);
}
TConvertStatus TDataConverters::TextToInt32(std::string_view text, void* dest, bool ignore) {
  return TextToNarrowInteger<Int32>(text, dest, ignore);
}
TConvertStatus TDataConverters::TextToUInt32(std::string_view text, void* dest, bool ignore) {
  return TextToNarrowInteger<UInt32>(text, dest, ignore);
}
TConvertStatus TDataConverters::TextToInt64(std::string_view text, void* dest, bool ignore) {
  return TextToWideInteger<Int64>(text, dest, ignore);
}
TConvertStatus TDataConverters::TextToUInt64(std::string_view text, void* dest, bool ignore) {
  return TextToWideInteger<UInt64>(text, dest, ignore);
}

TConvertStatus TDataConverters::TextToSingle(std::string_view text, void* dest, bool ignore) {
  return TrimmedToSingle(Trim(text), dest, ignore);
}

TConvertStatus TDataConverters::TextToFloat(std::string_view text, void* dest, bool ignore) {
  return TrimmedToFloat(Trim(text), dest, ignore);
}

TConvertStatus TDataConverters::TextToExtended(std::string_view text, void* dest, bool ignore) {
  return TrimmedToExtended(Trim(text), dest, ignore);
}

TConvertStatus TDataConverters::TrimmedToSingle(std::string_view trimmed, void* dest, bool ignore) {
  Extended x;
  if (!::TextToFloat(trimmed, x, DefaultFormatSettings())) {
    if (ignore) Store<Single>(dest, 0.0f);
    return csInvalidNumericValue;
  }
  // NaN fails both tests and is stored as it is.
  if (x < -SingleLimit || x > SingleLimit) {
    if (ignore) Store<Single>(dest, static_cast<Single>(x < 0 ? -SingleLimit : SingleLimit));
    return csValueOutOfRange;
  }
  Store<Single>(dest, static_cast<Single>(x));
  return csSuccess;
}

TConvertStatus TDataConverters::TrimmedToFloat(std::string_view trimmed, void* dest, bool ignore) {
  Extended x;
  if (!::TextToFloat(trimmed, x, DefaultFormatSettings())) {
    if (ignore) Store<Double>(dest, 0.0);
    return csInvalidNumericValue;
  }
  const Double d = static_cast<Double>(x);
  if (std::isinf(d) && !std::isinf(x)) {
    // A finite text beyond the double range would otherwise become an infinity.
    if (ignore) Store<Double>(dest, x < 0 ? -DBL_MAX : DBL_MAX);
    return csValueOutOfRange;
  }
  Store<Double>(dest, d);
  return csSuccess;
}

TConvertStatus TDataConverters::TrimmedToExtended(std::string_view trimmed, void* dest,
                                                  bool ignore) {
  Extended x;
  if (!::TextToFloat(trimmed, x, DefaultFormatSettings())) {
    if (ignore) StoreExtended(dest, 0.0L);
    return csInvalidNumericValue;
  }
  StoreExtended(dest, x);
  return csSuccess;
}

TConvertStatus TDataConverters::TextToBCD(std::string_view text, void* dest, Int32 precision,
                                          Int32 scale, bool ignore) {
  TBcd b;
  if (!TryStrToFMTBCD(Trim(text), b)) return csInvalidNumericValue;
  return FMTBCDToBCDValue(b, dest, precision, scale, ignore);
}

TConvertStatus TDataConverters::TextToFMTBCD(std::string_view text, void* dest, Int32 precision,
                                             Int32 scale, bool ignore) {
  TBcd b;
  TConvertStatus parsed = csSuccess;
  if (!TryStrToFMTBCD(Trim(text), b)) {
    if (!ignore) return csInvalidNumericValue;
    parsed = csInvalidNumericValue;
    b = ZeroBcd;
  }
  return MaxStatus(parsed, CheckFMTBCDPrecision(dest, precision, scale, ignore, b));
}

// ---------------------------------------------------------------------------------------------
// Range stores

TConvertStatus TDataConverters::StoreInt32AsInt8(Int32 value, void* dest, bool ignore) {
  return StoreIntegerAs<Int8>(value, dest, ignore);
}
TConvertStatus TDataConverters::StoreInt32AsUInt8(Int32 value, void* dest, bool ignore) {
  return StoreIntegerAs<UInt8>(value, dest, ignore);
}
TConvertStatus TDataConverters::StoreInt32AsInt16(Int32 value, void* dest, bool ignore) {
  return StoreIntegerAs<Int16>(value, dest, ignore);
}
TConvertStatus TDataConverters::StoreInt32AsUInt16(Int32 value, void* dest, bool ignore) {
  return StoreIntegerAs<UInt16>(value, dest, ignore);
}
TConvertStatus TDataConverters::StoreInt32AsUInt32(Int32 value, void* dest, bool ignore) {
  return StoreIntegerAs<UInt32>(value, dest, ignore);
}
TConvertStatus TDataConverters::StoreInt32AsUInt64(Int32 value, void* dest, bool ignore) {
  return StoreIntegerAs<UInt64>(value, dest, ignore);
}
TConvertStatus TDataConverters::StoreInt64AsInt8(Int64 value, void* dest, bool ignore) {
  return StoreIntegerAs<Int8>(value, dest, ignore);
}
TConvertStatus TDataConverters::StoreInt64AsUInt8(Int64 value, void* dest, bool ignore) {
  return StoreIntegerAs<UInt8>(value, dest, ignore);
}
TConvertStatus TDataConverters::StoreInt64AsInt16(Int64 value, void* dest, bool ignore) {
  return StoreIntegerAs<Int16>(value, dest, ignore);
}
TConvertStatus TDataConverters::StoreInt64AsUInt16(Int64 value, void* dest, bool ignore) {
  return StoreIntegerAs<UInt16>(value, dest, ignore);
}
TConvertStatus TDataConverters::StoreInt64AsInt32(Int64 value, void* dest, bool ignore) {
  return StoreIntegerAs<Int32>(value, dest, ignore);
}
TConvertStatus TDataConverters::StoreInt64AsUInt32(Int64 value, void* dest, bool ignore) {
  return StoreIntegerAs<UInt32>(value, dest, ignore);
}
TConvertStatus TDataConverters::StoreInt64AsUInt64(Int64 value, void* dest, bool ignore) {
  return StoreIntegerAs<UInt64>(value, dest, ignore);
}
TConvertStatus TDataConverters::StoreUInt64AsInt8(UInt64 value, void* dest, bool ignore) {
  return StoreIntegerAs<Int8>(value, dest, ignore);
}
TConvertStatus TDataConverters::StoreUInt64AsUInt8(UInt64 value, void* dest, bool ignore) {
  return StoreIntegerAs<UInt8>(value, dest, ignore);
}
TConvertStatus TDataConverters::StoreUInt64AsInt16(UInt64 value, void* dest, bool ignore) {
  return StoreIntegerAs<Int16>(value, dest, ignore);
}
TConvertStatus TDataConverters::StoreUInt64AsUInt16(UInt64 value, void* dest, bool ignore) {
  return StoreIntegerAs<UInt16>(value, dest, ignore);
}
TConvertStatus TDataConverters::StoreUInt64AsInt32(UInt64 value, void* dest, bool ignore) {
  return StoreIntegerAs<Int32>(value, dest, ignore);
}
TConvertStatus TDataConverters::StoreUInt64AsUInt32(UInt64 value, void* dest, bool ignore) {
  return StoreIntegerAs<UInt32>(value, dest, ignore);
}
TConvertStatus TDataConverters::StoreUInt64AsInt64(UInt64 value, void* dest, bool ignore) {
  return StoreIntegerAs<Int64>(value, dest, ignore);
}

// ---------------------------------------------------------------------------------------------
// Floating and dtBCD values into 64-bit integers

TConvertStatus TDataConverters::StoreSingleAsInt64(Single value, void* dest) {
  return StoreFloatAs64<Int64>(value, dest);
}
TConvertStatus TDataConverters::StoreFloatAsInt64(Double value, void* dest) {
  return StoreFloatAs64<Int64>(value, dest);
}
TConvertStatus TDataConverters::StoreExtendedAsInt64(Extended value, void* dest) {
  return StoreFloatAs64<Int64>(value, dest);
}
TConvertStatus TDataConverters::StoreSingleAsUInt64(Single value, void* dest) {
  return StoreFloatAs64<UInt64>(value, dest);
}
TConvertStatus TDataConverters::StoreFloatAsUInt64(Double value, void* dest) {
  return StoreFloatAs64<UInt64>(value, dest);
}
TConvertStatus TDataConverters::StoreExtendedAsUInt64(Extended value, void* dest) {
  return StoreFloatAs64<UInt64>(value, dest);
}

TConvertStatus TDataConverters::StoreCurrencyAsInt64(Int64 value, void* dest) {
  Store<Int64>(dest, value / 10000);
  return value % 10000 != 0 ? csFractionTruncated : csSuccess;
}

TConvertStatus TDataConverters::StoreCurrencyAsUInt64(Int64 value, void* dest) {
  if (value < 0) {
    Store<UInt64>(dest, 0);
    return csValueOutOfRange;
  }
  Store<UInt64>(dest, static_cast<UInt64>(value / 10000));
  return value % 10000 != 0 ? csFractionTruncated : csSuccess;
}

// ---------------------------------------------------------------------------------------------
// dtBCD and dtFMTBCD

TConvertStatus TDataConverters::FloatToBCDValue(Extended value, void* dest, Int32 precision,
                                                Int32 scale, bool ignore) {
  return ::FloatToBCD(value, dest, precision, scale, ignore, 0);
}

TConvertStatus TDataConverters::CurrencyToBCDValue(Double value, void* dest, Int32 precision,
                                                   Int32 scale, bool ignore) {
  return ::FloatToBCD(value, dest, precision, scale, ignore, 0.09L);
}

TConvertStatus TDataConverters::CheckBCDScale(Int64 value, void* dest, Int32 precision, Int32 scale,
                                              bool ignore) {
  bool store;
  const TConvertStatus status = ScaleCheck(value, precision, scale, ignore, store);
  if (store) Store<Int64>(dest, value);
  return status;
}

TConvertStatus TDataConverters::CheckUBCDScale(UInt64 value, void* dest, Int32 precision,
                                               Int32 scale, bool ignore) {
  bool store;
  const TConvertStatus status = ScaleCheck(value, precision, scale, ignore, store);
  if (store) Store<UInt64>(dest, value);
  return status;
}

TConvertStatus TDataConverters::FMTBCDToInt64Value(const TBcd& value, void* dest) {
  const BcdParts parts = SplitBcd(value);
  AnsiString text = IntegerText(parts);
  if (parts.Negative && text != "0") text.insert(0, 1, '-');
  Store<Int64>(dest, StrToInt64(text));
  return IsBcdInteger(value) ? csSuccess : csFractionTruncated;
}

TConvertStatus TDataConverters::FMTBCDToUInt64Value(const TBcd& value, void* dest) {
  const BcdParts parts = SplitBcd(value);
  AnsiString text = IntegerText(parts);
  if (parts.Negative && text != "0") text.insert(0, 1, '-');
  Store<UInt64>(dest, StrToUInt64(text));
  return IsBcdInteger(value) ? csSuccess : csFractionTruncated;
}

TConvertStatus TDataConverters::FMTBCDToBCDValue(const TBcd& value, void* dest, Int32 precision,
                                                 Int32 scale, bool ignore) {
  TConvertStatus cut = csSuccess;
  if (GetBcdScale(value) > 4) {
    if (!ignore) return csFractionTruncated;
    cut = csFractionTruncated;  // the places beyond the fourth are cut below
  }
  const BcdParts parts = SplitBcd(value);
  UInt64 magnitude = 0;
  Int64 v;
  bool fits = ScaledMagnitude(parts, magnitude);
  if (fits && parts.Negative) {
    v = static_cast<Int64>(UInt64(0) - magnitude);
  } else if (fits && magnitude < (UInt64(1) << 63)) {
    v = static_cast<Int64>(magnitude);
  } else {
    fits = false;
    v = parts.Negative ? std::numeric_limits<Int64>::min() : std::numeric_limits<Int64>::max();
  }
  bool store;
  const TConvertStatus scaled = ScaleCheck(v, precision, scale, ignore, store);
  if (store) Store<Int64>(dest, v);
  if (!fits) return csValueOutOfRange;
  return cut != csSuccess ? cut : scaled;
}

TConvertStatus TDataConverters::CheckFMTBCDPrecision(void* dest, Int32 precision, Int32 scale,
                                                     bool ignore, const TBcd& value) {
  TBcd b = value;
  if (!(precision > 0 || scale > 0)) {
    Store<TBcd>(dest, b);
    return csSuccess;
  }
  TConvertStatus status = csSuccess;
  int p = GetBcdPrecision(b);
  const int s = GetBcdScale(b);
  if (scale >= 0 && scale < s) {
    if (!ignore) return csInvalidValueScale;
    // Integer digits from the first significant one, then the places kept.
    const int integerDigits = std::max(p - s, 0);
    TBcd cut = b;
    TryNormalizeBcd(b, cut, std::max(integerDigits + scale, 1), scale);  // false: digits were cut
    b = cut;
    p = GetBcdPrecision(b);
    status = csInvalidValueScale;
  }
  if (precision >= 0 && precision < p) {
    if (!ignore) return csValueOutOfRange;
    if (precision == 0) {
      b = ZeroBcd;
    } else {
      const TFormatSettings& fs = DefaultFormatSettings();
      AnsiString text = (value.SignSpecialPlaces & 0x80) != 0 ? "-" : "";
      text += precision > scale ? AnsiString(static_cast<size_t>(precision - scale), '9') : "0";
      if (scale > 0) {
        text += fs.DecimalSeparator;
        text.append(static_cast<size_t>(scale), '9');
      }
      b = StrToBcd(text, fs);
    }
    status = csValueOutOfRange;
  }
  Store<TBcd>(dest, b);
  return status;
}

void TDataConverters::FixDecimalSeparator(AnsiString& text) {
  ReplaceDecimalSeparator(text, DefaultFormatSettings().DecimalSeparator);
}

void TDataConverters::ReplaceDecimalSeparator(AnsiString& text, char separator) {
  const size_t p = text.find_first_of(",.");
  if (p != AnsiString::npos) text[p] = separator;
}
