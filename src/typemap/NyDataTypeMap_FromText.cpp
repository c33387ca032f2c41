#include <type_traits>

#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Shared.h"
#include "memdata/MemData_StringHeap.h"
#include "memdata/MemData_Types.h"
#include "memdata/NyTimeStamp.h"
#include "rtl/SysUtils.h"
#include "typemap/NyDataTypeMap_Routines.h"

namespace {

using DC = TDataConverters;

// ---------------------------------------------------------------------------------------------
// Reading the source

enum TTextKind { tkString, tkExtString, tkWideString, tkExtWideString };

constexpr bool IsWideKind(TTextKind k) {
  return k == tkWideString || k == tkExtWideString;
}
constexpr bool IsExtKind(TTextKind k) {
  return k == tkExtString || k == tkExtWideString;
}

// The first character of the source: inline, or in the heap buffer the slot points to.
const void* SourceChars(const TConvertInfo& info, TTextKind kind) {
  if (info.Source == nullptr) return nullptr;
  return IsExtKind(kind) ? Load<void*>(info.Source) : info.Source;
}

// The source as 8-bit text, a UTF-16 source converted; a negative length reads nothing.
AnsiString SourceAnsiText(const TConvertInfo& info, TTextKind kind) {
  const void* chars = SourceChars(info, kind);
  if (chars == nullptr || info.SourceLen <= 0) return {};
  if (!IsWideKind(kind)) return AnsiString(static_cast<const char*>(chars), info.SourceLen);
  WideString w;
  DC::BufferToWideStr(w, chars, info.SourceLen);
  return UTF8Encode(w);
}

// The source as UTF-16 text, an 8-bit source converted; a negative length reads nothing.
WideString SourceWideText(const TConvertInfo& info, TTextKind kind) {
  const void* chars = SourceChars(info, kind);
  if (chars == nullptr || info.SourceLen <= 0) return {};
  if (IsWideKind(kind)) {
    WideString w;
    DC::BufferToWideStr(w, chars, info.SourceLen);
    return w;
  }
  return UTF8Decode(std::string_view(static_cast<const char*>(chars), info.SourceLen));
}

// ---------------------------------------------------------------------------------------------
// Numbers and booleans: the trimmed text with the process defaults

template <class TDest>
TConvertStatus TextToInteger(std::string_view trimmed, void* dest, bool ignore) {
  const TFormatSettings& fs = DefaultFormatSettings();
  using TWide = std::conditional_t<std::is_same_v<TDest, UInt64>, UInt64, Int64>;
  TWide v;
  TConvertStatus parsed;
  if constexpr (std::is_same_v<TWide, UInt64>)
    parsed = DC::ParseUInt64Text(trimmed, v, fs);
  else
    parsed = DC::ParseInt64Text(trimmed, v, fs);
  if (parsed != csSuccess && !ignore) return parsed;
  if constexpr (sizeof(TDest) == 8) {
    Store<TDest>(dest, static_cast<TDest>(v));
    return parsed;
  } else {
    return DC::MaxStatus(parsed, DC::StoreIntegerAs<TDest>(v, dest, ignore));
  }
}

TConvertStatus TextToBCDValue(std::string_view trimmed, const TConvertInfo& info) {
  TBcd b;
  if (!DC::TryStrToFMTBCD(trimmed, b, DefaultFormatSettings())) {
    if (info.IgnoreErrors) Store<Int64>(info.Dest, 0);
    return csInvalidNumericValue;
  }
  return DC::FMTBCDToBCDValue(b, info.Dest, info.DestLen, info.DestScale, info.IgnoreErrors);
}

TConvertStatus TextToFMTBCDValue(std::string_view trimmed, const TConvertInfo& info) {
  TBcd b;
  TConvertStatus parsed = csSuccess;
  if (!DC::TryStrToFMTBCD(trimmed, b, DefaultFormatSettings())) {
    if (!info.IgnoreErrors) return csInvalidNumericValue;
    parsed = csInvalidNumericValue;
    b = ZeroBcd;
  }
  return DC::MaxStatus(parsed, DC::CheckFMTBCDPrecision(info.Dest, info.DestLen, info.DestScale,
                                                        info.IgnoreErrors, b));
}

template <TTextKind K, Word DestType>
TConvertStatus TextToNumber(TConvertInfo& info) {
  const AnsiString trimmed = Trim(SourceAnsiText(info, K));
  void* dest = info.Dest;
  const bool ignore = info.IgnoreErrors;
  if constexpr (DestType == dtBool) return DC::TextToBool(trimmed, dest, ignore);
  if constexpr (DestType == dtInt8) return TextToInteger<Int8>(trimmed, dest, ignore);
  if constexpr (DestType == dtUInt8) return TextToInteger<UInt8>(trimmed, dest, ignore);
  if constexpr (DestType == dtInt16) return TextToInteger<Int16>(trimmed, dest, ignore);
  if constexpr (DestType == dtUInt16) return TextToInteger<UInt16>(trimmed, dest, ignore);
  if constexpr (DestType == dtInt32) return TextToInteger<Int32>(trimmed, dest, ignore);
  if constexpr (DestType == dtUInt32) return TextToInteger<UInt32>(trimmed, dest, ignore);
  if constexpr (DestType == dtInt64) return TextToInteger<Int64>(trimmed, dest, ignore);
  if constexpr (DestType == dtUInt64) return TextToInteger<UInt64>(trimmed, dest, ignore);
  if constexpr (DestType == dtSingle) return DC::TrimmedToSingle(trimmed, dest, ignore);
  if constexpr (DestType == dtFloat) return DC::TrimmedToFloat(trimmed, dest, ignore);
  if constexpr (DestType == dtExtended) return DC::TrimmedToExtended(trimmed, dest, ignore);
  if constexpr (DestType == dtBCD) return TextToBCDValue(trimmed, info);
  if constexpr (DestType == dtFMTBCD) return TextToFMTBCDValue(trimmed, info);
}

// ---------------------------------------------------------------------------------------------
// Dates and times

enum TFormatPart { fpDate, fpTime, fpDateTime };

bool TryReadDateTime(std::string_view text, std::string_view format, TFormatPart part,
                     TDateTime& value) {
  switch (part) {
    case fpDate:
      return DC::TryTextToDate(format, text, value);
    case fpTime:
      return DC::TryTextToTime(format, text, value);
    default:
      return DC::TryTextToDateTime(format, text, value);
  }
}

template <TTextKind K, Word DestType>
TConvertStatus TextToDateValue(TConvertInfo& info) {
  const AnsiString text = SourceAnsiText(info, K);
  const std::string_view format = info.Format;
  void* dest = info.Dest;
  const bool ignore = info.IgnoreErrors;

  if constexpr (DestType == dtDate || DestType == dtTime || DestType == dtDateTime) {
    constexpr TFormatPart part =
        DestType == dtDate ? fpDate : (DestType == dtTime ? fpTime : fpDateTime);
    TDateTime dt;
    if (!TryReadDateTime(text, format, part, dt)) {
      if (ignore) {
        if constexpr (DestType == dtDate) Store<Int32>(dest, DateDelta);
        if constexpr (DestType == dtTime) Store<Int32>(dest, 0);
        if constexpr (DestType == dtDateTime)
          Store<Double>(dest, static_cast<Double>(DateDelta) * MSecsPerDay);
      }
      return csInvalidDateTimeValue;
    }
    const TTimeStamp ts = DateTimeToTimeStamp(dt);
    if constexpr (DestType == dtDate) {
      // The day is written also when a time of day is dropped.
      Store<Int32>(dest, ts.Date);
      return ts.Time != 0 ? csDataTruncated : csSuccess;
    } else if constexpr (DestType == dtTime) {
      Store<Int32>(dest, ts.Time);
      return csSuccess;
    } else {
      Store<Double>(dest, static_cast<Double>(ts.Date) * MSecsPerDay + ts.Time);
      return csSuccess;
    }
  } else if constexpr (DestType == dtSQLTimeStamp) {
    AnsiString built;
    if constexpr (K == tkString) {
      const TFormatSettings& fs =
          info.FormatSettings != nullptr ? *info.FormatSettings : DefaultFormatSettings();
      built = fs.ShortDateFormat + " " + fs.LongTimeFormat;
    } else {
      built = AnsiString(format);
    }
    return DC::TextToSQLTimeStamp(text, built, dest, ignore);
  } else {
    static_assert(DestType == dtSQLTimeStampOffset);
    return DC::TextToSQLTimeStampOffset(text, format, dest, ignore);
  }
}

// ---------------------------------------------------------------------------------------------
// Text, memo, binary, Variant and GUID destinations

constexpr char EmptyChars[2] = {};

// The source characters for an unconverted copy; no buffer reads as an empty text.
const void* CopySource(const TConvertInfo& info, TTextKind kind, Int32& sourceLen) {
  const void* chars = SourceChars(info, kind);
  if (chars == nullptr) {
    sourceLen = 0;
    return EmptyChars;
  }
  return chars;
}

template <TTextKind K, Word DestType>
TConvertStatus TextToText(TConvertInfo& info) {
  constexpr bool wideDest = DestType == dtWideString || DestType == dtExtWideString;
  constexpr bool heapDest = DestType == dtExtString || DestType == dtExtWideString;
  const bool ignore = info.IgnoreErrors;
  auto copy = [&](const void* chars) {
    if constexpr (heapDest) {
      void* buf = Load<void*>(info.Dest);
      const TConvertStatus status =
          wideDest
              ? DC::CopyWideCharsToHeap(info.StringHeap, chars, info.SourceOffset, info.SourceLen,
                                        buf, info.DestOffset, info.DestLen, ignore)
              : DC::CopyAnsiCharsToHeap(info.StringHeap, chars, info.SourceOffset, info.SourceLen,
                                        buf, info.DestOffset, info.DestLen, ignore);
      Store<void*>(info.Dest, buf);
      return status;
    } else {
      return wideDest ? DC::CopyWideChars(chars, info.SourceOffset, info.SourceLen, info.Dest,
                                          info.DestOffset, info.DestLen, ignore)
                      : DC::CopyAnsiChars(chars, info.SourceOffset, info.SourceLen, info.Dest,
                                          info.DestOffset, info.DestLen, ignore);
    }
  };
  if (IsWideKind(K) == wideDest) {
    // Same encoding: a negative length is the length up to the NUL (the copy routines' rule).
    return copy(CopySource(info, K, info.SourceLen));
  }
  // The whole source converted first; lengths and offsets then count the converted text.
  if constexpr (wideDest) {
    const WideString w = SourceWideText(info, K);
    info.SourceLen = static_cast<Int32>(w.size());
    return copy(w.c_str());
  } else {
    const AnsiString a = SourceAnsiText(info, K);
    info.SourceLen = static_cast<Int32>(a.size());
    return copy(a.c_str());
  }
}

template <TTextKind K, Word DestType>
TConvertStatus TextToBlob(TConvertInfo& info) {
  TBlob* blob = DC::SlotBlob(info.Dest);
  const bool ignore = info.IgnoreErrors;
  if constexpr (DestType == dtMemo) {
    const AnsiString a = SourceAnsiText(info, K);
    return DC::CopyAnsiTextToBlob(a, info.SourceOffset, info.SourceLen, blob, info.DestOffset,
                                  info.DestLen, ignore);
  } else {
    // dtWideMemo marks an empty BLOB as UTF-16; dtBlob takes the raw UTF-16 bytes as they are.
    const WideString w = SourceWideText(info, K);
    return DC::CopyWideTextToBlob(w, info.SourceOffset, info.SourceLen, blob, info.DestOffset,
                                  info.DestLen, ignore, DestType == dtWideMemo);
  }
}

template <TTextKind K, Word DestType>
TConvertStatus TextToBinary(TConvertInfo& info) {
  const void* bytes = CopySource(info, K, info.SourceLen);
  // A negative length is no length up to a NUL here: it copies nothing.
  if (info.SourceLen < 0) info.SourceLen = 0;
  if constexpr (IsWideKind(K)) info.SourceLen *= 2;
  const bool ignore = info.IgnoreErrors;
  if constexpr (DestType == dtBytes)
    return DC::CopyBinary(bytes, info.SourceOffset, info.SourceLen, info.Dest, info.DestOffset,
                          info.DestLen, ignore);
  if constexpr (DestType == dtVarBytes)
    return DC::CopyVarBytes(bytes, info.SourceOffset, info.SourceLen, info.Dest, info.DestOffset,
                            info.DestLen, ignore);
  if constexpr (DestType == dtExtBytes || DestType == dtExtVarBytes) {
    void* buf = Load<void*>(info.Dest);
    const TConvertStatus status =
        DestType == dtExtBytes
            ? DC::CopyExtBytes(info.StringHeap, bytes, info.SourceOffset, info.SourceLen, buf,
                               info.DestOffset, info.DestLen, ignore)
            : DC::CopyExtVarBytes(info.StringHeap, bytes, info.SourceOffset, info.SourceLen, buf,
                                  info.DestOffset, info.DestLen, ignore);
    Store<void*>(info.Dest, buf);
    return status;
  }
}

template <TTextKind K>
TConvertStatus TextToVariant(TConvertInfo& info) {
  if constexpr (IsWideKind(K)) {
    const void* chars = SourceChars(info, K);
    WideString w;
    if (chars != nullptr && info.SourceLen > 0) DC::BufferToWideStr(w, chars, info.SourceLen);
    return DC::PutVariantToDest(info, Variant(w));
  } else {
    return DC::PutVariantToDest(info, Variant(SourceAnsiText(info, K)));
  }
}

template <TTextKind K>
TConvertStatus TextToGuid(TConvertInfo& info) {
  const AnsiString text = SourceAnsiText(info, K);
  info.SourceLen = static_cast<Int32>(text.size());
  return DC::CopyGuidText(text, info.SourceLen, info.Dest, info.DestLen, info.IgnoreErrors);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The named converters

#define NY_TEXT_CONVERTER(Src, Kind, Dst, Impl)                                   \
  TConvertStatus TTextSourceConverters::Src##To##Dst(TConvertInfo& ConvertInfo) { \
    return Impl(ConvertInfo);                                                     \
  }

#define NY_TEXT_SOURCE(Src, Kind)                                                                 \
  NY_TEXT_CONVERTER(Src, Kind, Bool, (TextToNumber<Kind, dtBool>))                                \
  NY_TEXT_CONVERTER(Src, Kind, Int8, (TextToNumber<Kind, dtInt8>))                                \
  NY_TEXT_CONVERTER(Src, Kind, UInt8, (TextToNumber<Kind, dtUInt8>))                              \
  NY_TEXT_CONVERTER(Src, Kind, Int16, (TextToNumber<Kind, dtInt16>))                              \
  NY_TEXT_CONVERTER(Src, Kind, UInt16, (TextToNumber<Kind, dtUInt16>))                            \
  NY_TEXT_CONVERTER(Src, Kind, Int32, (TextToNumber<Kind, dtInt32>))                              \
  NY_TEXT_CONVERTER(Src, Kind, UInt32, (TextToNumber<Kind, dtUInt32>))                            \
  NY_TEXT_CONVERTER(Src, Kind, Int64, (TextToNumber<Kind, dtInt64>))                              \
  NY_TEXT_CONVERTER(Src, Kind, UInt64, (TextToNumber<Kind, dtUInt64>))                            \
  NY_TEXT_CONVERTER(Src, Kind, Single, (TextToNumber<Kind, dtSingle>))                            \
  NY_TEXT_CONVERTER(Src, Kind, Float, (TextToNumber<Kind, dtFloat>))                              \
  NY_TEXT_CONVERTER(Src, Kind, Extended, (TextToNumber<Kind, dtExtended>))                        \
  NY_TEXT_CONVERTER(Src, Kind, BCD, (TextToNumber<Kind, dtBCD>))                                  \
  NY_TEXT_CONVERTER(Src, Kind, FMTBCD, (TextToNumber<Kind, dtFMTBCD>))                            \
  NY_TEXT_CONVERTER(Src, Kind, Date, (TextToDateValue<Kind, dtDate>))                             \
  NY_TEXT_CONVERTER(Src, Kind, Time, (TextToDateValue<Kind, dtTime>))                             \
  NY_TEXT_CONVERTER(Src, Kind, DateTime, (TextToDateValue<Kind, dtDateTime>))                     \
  NY_TEXT_CONVERTER(Src, Kind, SQLTimeStamp, (TextToDateValue<Kind, dtSQLTimeStamp>))             \
  NY_TEXT_CONVERTER(Src, Kind, SQLTimeStampOffset, (TextToDateValue<Kind, dtSQLTimeStampOffset>)) \
  NY_TEXT_CONVERTER(Src, Kind, String, (TextToText<Kind, dtString>))                              \
  NY_TEXT_CONVERTER(Src, Kind, ExtString, (TextToText<Kind, dtExtString>))                        \
  NY_TEXT_CONVERTER(Src, Kind, WideString, (TextToText<Kind, dtWideString>))                      \
  NY_TEXT_CONVERTER(Src, Kind, ExtWideString, (TextToText<Kind, dtExtWideString>))                \
  NY_TEXT_CONVERTER(Src, Kind, Memo, (TextToBlob<Kind, dtMemo>))                                  \
  NY_TEXT_CONVERTER(Src, Kind, WideMemo, (TextToBlob<Kind, dtWideMemo>))                          \
  NY_TEXT_CONVERTER(Src, Kind, Bytes, (TextToBinary<Kind, dtBytes>))                              \
  NY_TEXT_CONVERTER(Src, Kind, VarBytes, (TextToBinary<Kind, dtVarBytes>))                        \
  NY_TEXT_CONVERTER(Src, Kind, ExtBytes, (TextToBinary<Kind, dtExtBytes>))                        \
  NY_TEXT_CONVERTER(Src, Kind, ExtVarBytes, (TextToBinary<Kind, dtExtVarBytes>))                  \
  NY_TEXT_CONVERTER(Src, Kind, Variant, (TextToVariant<Kind>))                                    \
  NY_TEXT_CONVERTER(Src, Kind, Guid, (TextToGuid<Kind>))

NY_TEXT_SOURCE(String, tkString)
NY_TEXT_SOURCE(ExtString, tkExtString)
NY_TEXT_SOURCE(WideString, tkWideString)
NY_TEXT_SOURCE(ExtWideString, tkExtWideString)
NY_TEXT_CONVERTER(WideString, tkWideString, Blob, (TextToBlob<tkWideString, dtBlob>))
NY_TEXT_CONVERTER(ExtWideString, tkExtWideString, Blob, (TextToBlob<tkExtWideString, dtBlob>))

#undef NY_TEXT_SOURCE
#undef NY_TEXT_CONVERTER
