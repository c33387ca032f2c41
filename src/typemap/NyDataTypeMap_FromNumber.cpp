// The converters from integer, floating-point, currency and BCD sources. Each family is one
// template over the source type and the destination's data-type code; the named members are
// one-liners over them.

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/NyFunctions_Bcd.h"
#include "memdata/MemData_Types.h"
#include "rtl/SysUtils.h"
#include "typemap/NyDataTypeMap_FromNumber.h"
#include "typemap/NyDataTypeMap_Routines.h"

namespace {

using DC = TDataConverters;

constexpr Int64 BCDLimit = 922337203685477;  // the largest whole number a dtBCD slot holds
constexpr Int32 NoLimit = std::numeric_limits<Int32>::max();

// The C++ type of a numeric destination.
template <Word D>
struct NumberOf;
template <>
struct NumberOf<dtInt8> {
  using Type = Int8;
};
template <>
struct NumberOf<dtUInt8> {
  using Type = UInt8;
};
template <>
struct NumberOf<dtInt16> {
  using Type = Int16;
};
template <>
struct NumberOf<dtUInt16> {
  using Type = UInt16;
};
template <>
struct NumberOf<dtInt32> {
  using Type = Int32;
};
template <>
struct NumberOf<dtUInt32> {
  using Type = UInt32;
};
template <>
struct NumberOf<dtInt64> {
  using Type = Int64;
};
template <>
struct NumberOf<dtUInt64> {
  using Type = UInt64;
};
template <>
struct NumberOf<dtSingle> {
  using Type = Single;
};
template <>
struct NumberOf<dtFloat> {
  using Type = Double;
};
template <>
struct NumberOf<dtExtended> {
  using Type = Extended;
};
template <Word D>
using NumberType = typename NumberOf<D>::Type;

constexpr bool IsIntegerDest(Word d) {
  return d >= dtInt8 && d <= dtUInt64;
}
constexpr bool IsFloatDest(Word d) {
  return d == dtSingle || d == dtFloat || d == dtExtended;
}
constexpr bool IsTextDest(Word d) {
  return d == dtString || d == dtWideString || d == dtExtString || d == dtExtWideString;
}
constexpr bool IsBlobTextDest(Word d) {
  return d == dtMemo || d == dtWideMemo;
}
constexpr bool IsBinaryDest(Word d) {
  return d == dtBytes || d == dtVarBytes || d == dtExtBytes || d == dtExtVarBytes || d == dtBlob;
}

// False for every destination: the static_assert of a branch that no supported type reaches.
template <Word D>
struct TUnsupported {
  static constexpr bool value = false;
};

// The first failure of two steps.
TConvertStatus FirstOf(TConvertStatus first, TConvertStatus second) {
  return first != csSuccess ? first : second;
}

void StoreBool(void* dest, bool value) {
  Store<Int16>(dest, value ? Int16(-1) : Int16(0));
}

// A number text with a decimal separator into a text or text-BLOB destination: a capacity below
// the text's length is csFractionTruncated while the integer part still fits, else
// csValueOverflow; a BLOB is checked only against a positive DestLen. The copy's own status
// counts when the length passed.
TConvertStatus PutNumberText(TConvertInfo& info, Word destType, const AnsiString& text) {
  const TFormatSettings& fs = DefaultFormatSettings();
  if (IsBlobTextDest(destType)) {
    const TConvertStatus length =
        info.DestLen > 0 ? DC::CheckNumTextLength(text, info.DestLen, fs) : csSuccess;
    return FirstOf(length, DC::PutTextToBlobDest(info, destType, text));
  }
  // A heap buffer grows: a negative room is no limit and no length to check.
  const bool noLimit = (destType == dtExtString || destType == dtExtWideString) &&
                       info.DestLen - info.DestOffset < 0;
  const TConvertStatus length =
      noLimit ? csSuccess : DC::CheckNumTextLength(text, info.DestLen, fs);
  return FirstOf(length, DC::PutTextToDest(info, destType, text));
}

// ---------------------------------------------------------------------------------------------
// Integer sources

template <class S, Word D>
TConvertStatus FromInteger(TConvertInfo& info) {
  const S v = Load<S>(info.Source);
  const bool ignore = info.IgnoreErrors;
  if constexpr (IsIntegerDest(D)) {
    return DC::StoreIntegerAs<NumberType<D>>(v, info.Dest, ignore);
  } else if constexpr (IsFloatDest(D)) {
    StoreValue<NumberType<D>>(info.Dest, static_cast<NumberType<D>>(v));
    return csSuccess;
  } else if constexpr (D == dtBCD) {
    if constexpr (sizeof(S) < 8) {
      return DC::CheckBCDScale(Int64(v) * 10000, info.Dest, info.DestLen, info.DestScale, ignore);
    } else {
      TConvertStatus range = csSuccess;
      S whole = v;
      if (v > S(BCDLimit) || (std::is_signed_v<S> && Int64(v) < -BCDLimit)) {
        if (!ignore) return csValueOutOfRange;
        range = csValueOutOfRange;
        whole = v > S(BCDLimit) ? S(BCDLimit) : S(-BCDLimit);
      }
      if constexpr (std::is_signed_v<S>)
        return FirstOf(range, DC::CheckBCDScale(whole * 10000, info.Dest, info.DestLen,
                                                info.DestScale, ignore));
      else
        return FirstOf(range, DC::CheckUBCDScale(whole * 10000, info.Dest, info.DestLen,
                                                 info.DestScale, ignore));
    }
  } else if constexpr (D == dtFMTBCD) {
    const AnsiString text = std::is_signed_v<S> ? IntToStr(Int64(v)) : UIntToStr(UInt64(v));
    return DC::CheckFMTBCDPrecision(info.Dest, info.DestLen, info.DestScale, ignore,
                                    StrToBcd(text, DefaultFormatSettings()));
  } else if constexpr (D == dtBool) {
    StoreBool(info.Dest, v != 0);
    return csSuccess;
  } else if constexpr (IsTextDest(D) || IsBlobTextDest(D)) {
    // UInt8 and UInt16 read the same in either form; UInt32 and UInt64 need the unsigned one.
    const AnsiString text = std::is_signed_v<S> ? IntToStr(Int64(v)) : UIntToStr(UInt64(v));
    if constexpr (IsBlobTextDest(D)) return DC::PutTextToBlobDest(info, D, text);
    const TConvertStatus status = DC::PutTextToDest(info, D, text);
    return status == csStringTruncated ? csValueOverflow : status;
  } else if constexpr (IsBinaryDest(D)) {
    return DC::PutBytesToDest(info, D, info.Source, Int32(sizeof(S)));
  } else if constexpr (D == dtVariant) {
    return DC::PutVariantToDest(info, Variant(v));
  } else {
    static_assert(TUnsupported<D>::value);
  }
}

// ---------------------------------------------------------------------------------------------
// Floating sources

TConvertStatus TruncateToInt64(Single v, Int64& r) {
  return DC::StoreSingleAsInt64(v, &r);
}
TConvertStatus TruncateToInt64(Double v, Int64& r) {
  return DC::StoreFloatAsInt64(v, &r);
}
TConvertStatus TruncateToInt64(Extended v, Int64& r) {
  return DC::StoreExtendedAsInt64(v, &r);
}
TConvertStatus TruncateToUInt64(Single v, UInt64& r) {
  return DC::StoreSingleAsUInt64(v, &r);
}
TConvertStatus TruncateToUInt64(Double v, UInt64& r) {
  return DC::StoreFloatAsUInt64(v, &r);
}
TConvertStatus TruncateToUInt64(Extended v, UInt64& r) {
  return DC::StoreExtendedAsUInt64(v, &r);
}

// The general text with 15 significant digits, each value in its own precision.
AnsiString FloatText(Single v) {
  AnsiString text;
  DC::SingleToTextLen(v, text, NoLimit);
  return text;
}
AnsiString FloatText(Double v) {
  AnsiString text;
  DC::FloatToTextLen(v, text, NoLimit);
  return text;
}
AnsiString FloatText(Extended v) {
  AnsiString text;
  DC::ExtendedToTextLen(v, text, NoLimit);
  return text;
}

template <class S, Word D>
TConvertStatus FromFloat(TConvertInfo& info) {
  const S v = LoadValue<S>(info.Source);
  const bool ignore = info.IgnoreErrors;
  if constexpr (D == dtInt64 || D == dtUInt64) {
    // The truncation always yields a value (0 when out of range or NaN); it is stored only when
    // it passed or errors are ignored.
    NumberType<D> r;
    TConvertStatus status;
    if constexpr (D == dtInt64)
      status = TruncateToInt64(v, r);
    else
      status = TruncateToUInt64(v, r);
    if (status != csSuccess && !ignore) return status;
    Store<NumberType<D>>(info.Dest, r);
    return status;
  } else if constexpr (IsIntegerDest(D)) {
    Int64 r;
    const TConvertStatus status = TruncateToInt64(v, r);
    if (status != csSuccess && !ignore) return status;
    return FirstOf(status, DC::StoreIntegerAs<NumberType<D>>(r, info.Dest, ignore));
  } else if constexpr (D == dtSingle && !std::is_same_v<S, Single>) {
    constexpr S limit = static_cast<S>(3.4e38L);  // not the largest single
    if (v > limit || v < -limit) {
      if (ignore) Store<Single>(info.Dest, v < 0 ? -3.4e38f : 3.4e38f);
      return csValueOutOfRange;
    }
    Store<Single>(info.Dest, static_cast<Single>(v));
    return csSuccess;
  } else if constexpr (IsFloatDest(D)) {
    StoreValue<NumberType<D>>(info.Dest, static_cast<NumberType<D>>(v));
    return csSuccess;
  } else if constexpr (D == dtBCD) {
    return DC::FloatToBCDValue(v, info.Dest, info.DestLen, info.DestScale, ignore);
  } else if constexpr (D == dtFMTBCD) {
    TBcd b;
    TConvertStatus status = csSuccess;
    if (!DC::TryStrToFMTBCD(FloatText(v), b)) {
      if (!ignore) return csValueOutOfRange;
      status = csValueOutOfRange;
      b = ZeroBcd;
    }
    return FirstOf(status,
                   DC::CheckFMTBCDPrecision(info.Dest, info.DestLen, info.DestScale, ignore, b));
  } else if constexpr (D == dtBool) {
    StoreBool(info.Dest, v != 0);  // NaN is not 0
    return csSuccess;
  } else if constexpr (IsTextDest(D) || IsBlobTextDest(D)) {
    return PutNumberText(info, D, FloatText(v));
  } else if constexpr (IsBinaryDest(D)) {
    return DC::PutBytesToDest(info, D, info.Source, ValueSize<S>);
  } else if constexpr (D == dtVariant) {
    return DC::PutVariantToDest(info, Variant(static_cast<Double>(v)));
  } else {
    static_assert(TUnsupported<D>::value);
  }
}

// ---------------------------------------------------------------------------------------------
// dtBCD sources

// c / 10000 as a TBcd with four places (and at least one integer digit).
TBcd ScaledToBcd(Int64 c) {
  const UInt64 magnitude = c < 0 ? UInt64(0) - static_cast<UInt64>(c) : static_cast<UInt64>(c);
  std::string digits = std::to_string(magnitude);
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  TBcd b{};
  b.Precision = static_cast<Byte>(digits.size());
  b.SignSpecialPlaces = static_cast<Byte>((c < 0 ? 0x80 : 0) | 4);
  for (size_t i = 0; i < digits.size(); ++i) {
    const Byte d = static_cast<Byte>(digits[i] - '0');
    b.Fraction[i / 2] |= (i % 2 == 0) ? Byte(d << 4) : d;
  }
  return b;
}

template <Word D>
TConvertStatus FromBCD(TConvertInfo& info) {
  const Int64 c = Load<Int64>(info.Source);
  const bool ignore = info.IgnoreErrors;
  const TConvertStatus fraction = c % 10000 != 0 ? csFractionTruncated : csSuccess;
  if constexpr (IsIntegerDest(D) || D == dtBool) {
    if (fraction != csSuccess && !ignore) return fraction;
    const Int64 whole = c / 10000;
    if constexpr (D == dtBool) {
      StoreBool(info.Dest, whole != 0);
      return fraction;
    } else if constexpr (D == dtInt64) {
      Store<Int64>(info.Dest, whole);
      return fraction;
    } else if constexpr (D == dtUInt64) {
      if (whole < 0) {
        if (ignore) Store<UInt64>(info.Dest, 0);
        return FirstOf(fraction, csValueOutOfRange);
      }
      Store<UInt64>(info.Dest, static_cast<UInt64>(whole));
      return fraction;
    } else {
      return FirstOf(fraction, DC::StoreIntegerAs<NumberType<D>>(whole, info.Dest, ignore));
    }
  } else if constexpr (IsFloatDest(D)) {
    const Double q = static_cast<Double>(c) / 10000.0;
    StoreValue<NumberType<D>>(info.Dest, static_cast<NumberType<D>>(q));
    return csSuccess;
  } else if constexpr (D == dtBCD) {
    return DC::CheckBCDScale(c, info.Dest, info.DestLen, info.DestScale, ignore);
  } else if constexpr (D == dtFMTBCD) {
    return DC::CheckFMTBCDPrecision(info.Dest, info.DestLen, info.DestScale, ignore,
                                    ScaledToBcd(c));
  } else if constexpr (IsTextDest(D) || IsBlobTextDest(D)) {
    AnsiString text;
    DC::CurrencyToText(c, text);
    return PutNumberText(info, D, text);
  } else if constexpr (IsBinaryDest(D)) {
    return DC::PutBytesToDest(info, D, info.Source, 8);
  } else if constexpr (D == dtVariant) {
    return DC::PutVariantToDest(info, Variant(static_cast<Double>(c) / 10000.0));
  } else {
    static_assert(TUnsupported<D>::value);
  }
}

// ---------------------------------------------------------------------------------------------
// dtFMTBCD sources

template <Word D>
TConvertStatus FromFMTBCD(TConvertInfo& info) {
  const TBcd b = Load<TBcd>(info.Source);
  const bool ignore = info.IgnoreErrors;
  if constexpr (IsIntegerDest(D) || D == dtBool) {
    const TConvertStatus fraction = IsBcdInteger(b) ? csSuccess : csFractionTruncated;
    if (fraction != csSuccess && !ignore) return fraction;
    // An integer part beyond the 64-bit type raises EConvertError before anything is written.
    if constexpr (D == dtUInt64) {
      UInt64 whole;
      DC::FMTBCDToUInt64Value(b, &whole);
      Store<UInt64>(info.Dest, whole);
      return fraction;
    } else {
      Int64 whole;
      DC::FMTBCDToInt64Value(b, &whole);
      if constexpr (D == dtBool) {
        StoreBool(info.Dest, whole != 0);
        return fraction;
      } else if constexpr (D == dtInt64) {
        Store<Int64>(info.Dest, whole);
        return fraction;
      } else {
        return FirstOf(fraction, DC::StoreIntegerAs<NumberType<D>>(whole, info.Dest, ignore));
      }
    }
  } else if constexpr (IsFloatDest(D)) {
    StoreValue<NumberType<D>>(info.Dest, static_cast<NumberType<D>>(BcdToExtended(b)));
    return csSuccess;
  } else if constexpr (D == dtBCD) {
    return DC::FMTBCDToBCDValue(b, info.Dest, info.DestLen, info.DestScale, ignore);
  } else if constexpr (D == dtFMTBCD) {
    return DC::CheckFMTBCDPrecision(info.Dest, info.DestLen, info.DestScale, ignore, b);
  } else if constexpr (IsTextDest(D) || IsBlobTextDest(D)) {
    return PutNumberText(info, D, BcdToStr(b, DefaultFormatSettings()));
  } else if constexpr (IsBinaryDest(D)) {
    return DC::PutBytesToDest(info, D, info.Source, Int32(sizeof(TBcd)));
  } else if constexpr (D == dtVariant) {
    return DC::PutVariantToDest(info, Variant(static_cast<Double>(BcdToExtended(b))));
  } else {
    static_assert(TUnsupported<D>::value);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Int8 members

TConvertStatus TNumberSourceConverters::Int8ToUInt8(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtUInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToInt16(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToUInt16(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtUInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToInt32(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToUInt32(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtUInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToInt64(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToUInt64(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtUInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToSingle(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtSingle>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToFloat(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtFloat>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToExtended(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtExtended>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToBCD(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToFMTBCD(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtFMTBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToBool(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtBool>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToString(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToWideString(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToExtString(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtExtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToExtWideString(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtExtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToMemo(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToWideMemo(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtWideMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToVarBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToExtBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtExtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToExtVarBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtExtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToVariant(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtVariant>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int8ToBlob(TConvertInfo& ConvertInfo) {
  return FromInteger<Int8, dtBlob>(ConvertInfo);
}

// ---------------------------------------------------------------------------------------------
// UInt8 members

TConvertStatus TNumberSourceConverters::UInt8ToInt8(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToInt16(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToUInt16(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtUInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToInt32(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToUInt32(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtUInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToInt64(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToUInt64(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtUInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToSingle(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtSingle>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToFloat(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtFloat>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToExtended(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtExtended>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToBCD(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToFMTBCD(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtFMTBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToBool(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtBool>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToString(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToWideString(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToExtString(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtExtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToExtWideString(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtExtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToMemo(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToWideMemo(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtWideMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToVarBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToExtBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtExtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToExtVarBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtExtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToVariant(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtVariant>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt8ToBlob(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt8, dtBlob>(ConvertInfo);
}

// ---------------------------------------------------------------------------------------------
// Int16 members

TConvertStatus TNumberSourceConverters::Int16ToInt8(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToUInt8(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtUInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToUInt16(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtUInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToInt32(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToUInt32(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtUInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToInt64(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToUInt64(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtUInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToSingle(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtSingle>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToFloat(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtFloat>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToExtended(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtExtended>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToBCD(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToFMTBCD(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtFMTBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToBool(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtBool>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToString(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToWideString(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToExtString(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtExtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToExtWideString(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtExtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToMemo(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToWideMemo(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtWideMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToVarBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToExtBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtExtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToExtVarBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtExtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToVariant(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtVariant>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int16ToBlob(TConvertInfo& ConvertInfo) {
  return FromInteger<Int16, dtBlob>(ConvertInfo);
}

// ---------------------------------------------------------------------------------------------
// UInt16 members

TConvertStatus TNumberSourceConverters::UInt16ToInt8(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToUInt8(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtUInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToInt16(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToInt32(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToUInt32(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtUInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToInt64(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToUInt64(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtUInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToSingle(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtSingle>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToFloat(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtFloat>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToExtended(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtExtended>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToBCD(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToFMTBCD(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtFMTBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToBool(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtBool>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToString(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToWideString(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToExtString(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtExtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToExtWideString(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtExtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToMemo(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToWideMemo(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtWideMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToVarBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToExtBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtExtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToExtVarBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtExtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToVariant(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtVariant>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt16ToBlob(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt16, dtBlob>(ConvertInfo);
}

// ---------------------------------------------------------------------------------------------
// Int32 members

TConvertStatus TNumberSourceConverters::Int32ToInt8(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToUInt8(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtUInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToInt16(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToUInt16(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtUInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToUInt32(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtUInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToInt64(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToUInt64(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtUInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToSingle(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtSingle>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToFloat(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtFloat>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToExtended(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtExtended>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToBCD(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToFMTBCD(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtFMTBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToBool(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtBool>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToString(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToWideString(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToExtString(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtExtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToExtWideString(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtExtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToMemo(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToWideMemo(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtWideMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToVarBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToExtBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtExtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToExtVarBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtExtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToVariant(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtVariant>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int32ToBlob(TConvertInfo& ConvertInfo) {
  return FromInteger<Int32, dtBlob>(ConvertInfo);
}

// ---------------------------------------------------------------------------------------------
// UInt32 members

TConvertStatus TNumberSourceConverters::UInt32ToInt8(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToUInt8(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtUInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToInt16(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToUInt16(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtUInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToInt32(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToInt64(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToUInt64(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtUInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToSingle(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtSingle>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToFloat(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtFloat>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToExtended(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtExtended>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToBCD(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToFMTBCD(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtFMTBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToBool(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtBool>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToString(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToWideString(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToExtString(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtExtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToExtWideString(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtExtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToMemo(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToWideMemo(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtWideMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToVarBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToExtBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtExtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToExtVarBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtExtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToVariant(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtVariant>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt32ToBlob(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt32, dtBlob>(ConvertInfo);
}

// ---------------------------------------------------------------------------------------------
// Int64 members

TConvertStatus TNumberSourceConverters::Int64ToInt8(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToUInt8(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtUInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToInt16(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToUInt16(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtUInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToInt32(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToUInt32(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtUInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToUInt64(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtUInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToSingle(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtSingle>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToFloat(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtFloat>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToExtended(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtExtended>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToBCD(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToFMTBCD(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtFMTBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToBool(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtBool>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToString(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToWideString(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToExtString(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtExtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToExtWideString(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtExtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToMemo(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToWideMemo(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtWideMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToVarBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToExtBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtExtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToExtVarBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtExtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToVariant(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtVariant>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::Int64ToBlob(TConvertInfo& ConvertInfo) {
  return FromInteger<Int64, dtBlob>(ConvertInfo);
}

// ---------------------------------------------------------------------------------------------
// UInt64 members

TConvertStatus TNumberSourceConverters::UInt64ToInt8(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToUInt8(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtUInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToInt16(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToUInt16(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtUInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToInt32(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToUInt32(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtUInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToInt64(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToSingle(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtSingle>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToFloat(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtFloat>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToExtended(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtExtended>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToBCD(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToFMTBCD(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtFMTBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToBool(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtBool>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToString(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToWideString(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToExtString(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtExtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToExtWideString(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtExtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToMemo(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToWideMemo(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtWideMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToVarBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToExtBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtExtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToExtVarBytes(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtExtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToVariant(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtVariant>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::UInt64ToBlob(TConvertInfo& ConvertInfo) {
  return FromInteger<UInt64, dtBlob>(ConvertInfo);
}

// ---------------------------------------------------------------------------------------------
// Single members

TConvertStatus TNumberSourceConverters::SingleToInt8(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToUInt8(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtUInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToInt16(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToUInt16(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtUInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToInt32(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToUInt32(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtUInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToInt64(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToUInt64(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtUInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToFloat(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtFloat>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToExtended(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtExtended>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToBCD(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToFMTBCD(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtFMTBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToBool(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtBool>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToString(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToWideString(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToExtString(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtExtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToExtWideString(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtExtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToMemo(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToWideMemo(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtWideMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToBytes(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToVarBytes(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToExtBytes(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtExtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToExtVarBytes(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtExtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToVariant(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtVariant>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::SingleToBlob(TConvertInfo& ConvertInfo) {
  return FromFloat<Single, dtBlob>(ConvertInfo);
}

// ---------------------------------------------------------------------------------------------
// Float members

TConvertStatus TNumberSourceConverters::FloatToInt8(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FloatToUInt8(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtUInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FloatToInt16(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FloatToUInt16(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtUInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FloatToInt32(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FloatToUInt32(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtUInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FloatToInt64(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FloatToUInt64(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtUInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FloatToSingle(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtSingle>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FloatToExtended(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtExtended>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FloatToBCD(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::CurrencyToBCD(TConvertInfo& ConvertInfo) {
  return DC::CurrencyToBCDValue(Load<Double>(ConvertInfo.Source), ConvertInfo.Dest,
                                ConvertInfo.DestLen, ConvertInfo.DestScale,
                                ConvertInfo.IgnoreErrors);
}
TConvertStatus TNumberSourceConverters::FloatToFMTBCD(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtFMTBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FloatToBool(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtBool>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FloatToString(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FloatToWideString(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FloatToExtString(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtExtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FloatToExtWideString(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtExtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FloatToMemo(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FloatToWideMemo(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtWideMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FloatToBytes(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FloatToVarBytes(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FloatToExtBytes(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtExtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FloatToExtVarBytes(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtExtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FloatToVariant(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtVariant>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FloatToBlob(TConvertInfo& ConvertInfo) {
  return FromFloat<Double, dtBlob>(ConvertInfo);
}

// ---------------------------------------------------------------------------------------------
// Extended members

TConvertStatus TNumberSourceConverters::ExtendedToInt8(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToUInt8(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtUInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToInt16(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToUInt16(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtUInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToInt32(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToUInt32(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtUInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToInt64(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToUInt64(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtUInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToSingle(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtSingle>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToFloat(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtFloat>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToBCD(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToFMTBCD(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtFMTBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToBool(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtBool>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToString(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToWideString(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToExtString(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtExtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToExtWideString(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtExtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToMemo(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToWideMemo(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtWideMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToBytes(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToVarBytes(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToExtBytes(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtExtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToExtVarBytes(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtExtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToVariant(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtVariant>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::ExtendedToBlob(TConvertInfo& ConvertInfo) {
  return FromFloat<Extended, dtBlob>(ConvertInfo);
}

// ---------------------------------------------------------------------------------------------
// BCD members

TConvertStatus TNumberSourceConverters::BCDToInt8(TConvertInfo& ConvertInfo) {
  return FromBCD<dtInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToUInt8(TConvertInfo& ConvertInfo) {
  return FromBCD<dtUInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToInt16(TConvertInfo& ConvertInfo) {
  return FromBCD<dtInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToUInt16(TConvertInfo& ConvertInfo) {
  return FromBCD<dtUInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToInt32(TConvertInfo& ConvertInfo) {
  return FromBCD<dtInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToUInt32(TConvertInfo& ConvertInfo) {
  return FromBCD<dtUInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToInt64(TConvertInfo& ConvertInfo) {
  return FromBCD<dtInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToUInt64(TConvertInfo& ConvertInfo) {
  return FromBCD<dtUInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToSingle(TConvertInfo& ConvertInfo) {
  return FromBCD<dtSingle>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToFloat(TConvertInfo& ConvertInfo) {
  return FromBCD<dtFloat>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToExtended(TConvertInfo& ConvertInfo) {
  return FromBCD<dtExtended>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToBCD(TConvertInfo& ConvertInfo) {
  return FromBCD<dtBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToFMTBCD(TConvertInfo& ConvertInfo) {
  return FromBCD<dtFMTBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToBool(TConvertInfo& ConvertInfo) {
  return FromBCD<dtBool>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToString(TConvertInfo& ConvertInfo) {
  return FromBCD<dtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToWideString(TConvertInfo& ConvertInfo) {
  return FromBCD<dtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToExtString(TConvertInfo& ConvertInfo) {
  return FromBCD<dtExtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToExtWideString(TConvertInfo& ConvertInfo) {
  return FromBCD<dtExtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToMemo(TConvertInfo& ConvertInfo) {
  return FromBCD<dtMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToWideMemo(TConvertInfo& ConvertInfo) {
  return FromBCD<dtWideMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToBytes(TConvertInfo& ConvertInfo) {
  return FromBCD<dtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToVarBytes(TConvertInfo& ConvertInfo) {
  return FromBCD<dtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToExtBytes(TConvertInfo& ConvertInfo) {
  return FromBCD<dtExtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToExtVarBytes(TConvertInfo& ConvertInfo) {
  return FromBCD<dtExtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToVariant(TConvertInfo& ConvertInfo) {
  return FromBCD<dtVariant>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::BCDToBlob(TConvertInfo& ConvertInfo) {
  return FromBCD<dtBlob>(ConvertInfo);
}

// ---------------------------------------------------------------------------------------------
// FMTBCD members

TConvertStatus TNumberSourceConverters::FMTBCDToInt8(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToUInt8(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtUInt8>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToInt16(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToUInt16(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtUInt16>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToInt32(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToUInt32(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtUInt32>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToInt64(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToUInt64(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtUInt64>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToSingle(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtSingle>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToFloat(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtFloat>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToExtended(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtExtended>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToBCD(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToFMTBCD(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtFMTBCD>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToBool(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtBool>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToString(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToWideString(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToExtString(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtExtString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToExtWideString(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtExtWideString>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToMemo(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToWideMemo(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtWideMemo>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToBytes(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToVarBytes(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToExtBytes(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtExtBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToExtVarBytes(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtExtVarBytes>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToVariant(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtVariant>(ConvertInfo);
}
TConvertStatus TNumberSourceConverters::FMTBCDToBlob(TConvertInfo& ConvertInfo) {
  return FromFMTBCD<dtBlob>(ConvertInfo);
}
