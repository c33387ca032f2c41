/*
 * Converts a variant held in the source slot into numbers, booleans, decimals, dates, texts, raw
 * bytes and BLOBs. The public methods mostly pick template arguments or flags, and the helpers in
 * the unnamed namespace do the work. Numbers, booleans and dates run through ConvertVariant, which
 * turns an exception from the conversion into a status and then hands the value to a store step.
 * Texts and binary values are first brought into a buffer with a length, then copied from
 * SourceOffset into the slot, a heap buffer or a BLOB. IgnoreErrors decides whether a failed
 * conversion still writes a substitute.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/NyFunctions.h"
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Shared.h"
#include "typemap/NyDataTypeMap_Routines.h"

using DC = TDataConverters;

namespace {

// The slot leads to an object that owns the variant. The result refers into that object without a
// copy, so it must not outlive it, and the slot has to hold an object because the pointer is
// followed unchecked.
const Variant& SourceVariant(const TConvertInfo& info) {
  return DC::SlotVariantObject(info.Source)->Value;
}

// Rule of the number, boolean and date rows: the platform conversion, whatever it raises being
// the row's failure (the substitute written with IgnoreErrors), then the row's store.
template <class TValue, class Convert, class Put>
TConvertStatus ConvertVariant(TConvertInfo& info, TConvertStatus failure, TValue substitute,
                              Convert convert, Put put) {
  TValue value;
  try {
    value = convert(SourceVariant(info));
  } catch (...) {
    // The result of storing the substitute is dropped on purpose of the return below: the caller
    // sees the conversion failure even though Dest now holds a value.
    if (info.IgnoreErrors) put(substitute);
    return failure;
  }
  // The store runs outside the try, so its own status, such as a range error, is passed on
  // unchanged and an exception from it is not reported as a failed conversion.
  return put(value);
}

// An integer conversion followed by the range store of the destination.
template <class TDest, class TValue, TValue (*Convert)(const Variant&)>
TConvertStatus VariantToInteger(TConvertInfo& info) {
  // TValue is the width of the conversion and TDest that of the slot. A variant of 300 for an Int8
  // slot converts to 300 as Int32 first, and only StoreIntegerAs measures it against -128..127.
  return ConvertVariant<TValue>(info, csInvalidIntegerValue, TValue(0), Convert, [&](TValue v) {
    return DC::StoreIntegerAs<TDest>(v, info.Dest, info.IgnoreErrors);
  });
}

template <class TDest, TDest (*Convert)(const Variant&)>
TConvertStatus VariantToFloating(TConvertInfo& info) {
  // There is no range step here: once the conversion returns, its value is stored and the row
  // succeeds.
  return ConvertVariant<TDest>(info, csInvalidNumericValue, TDest(0), Convert, [&](TDest v) {
    StoreValue<TDest>(info.Dest, v);
    return csSuccess;
  });
}

// The variant as a time stamp: day number and milliseconds of the day. Raises what the
// conversion or the split raises.
TTimeStamp VariantTimeStamp(const Variant& v) {
  // A TDateTime of 1.5 splits into Date = DateDelta + 1 and Time = 43200000, noon of the day after
  // the platform's day zero.
  return DateTimeToTimeStamp(VarToDateTime(v));
}

// Text destinations; the heap copies take a negative room as no limit.
TConvertStatus PutAnsiFrom(TConvertInfo& info, bool heap, const AnsiString& text) {
  Int32 len = static_cast<Int32>(text.size());
  // SourceLen reports the whole text length, not the rest after the offset. The copy works with
  // the local len, so this value stands whatever the copy does to its argument.
  info.SourceLen = len;
  // An offset outside the text is pulled to its nearest end: with 5 characters, -2 becomes 0 and 9
  // becomes 5, which leaves nothing to copy.
  const Int32 offset = std::clamp(info.SourceOffset, 0, len);
  if (!heap)
    return DC::CopyAnsiChars(text.data(), offset, len, info.Dest, info.DestOffset, info.DestLen,
                             info.IgnoreErrors);
  // Here the slot holds a pointer to a heap buffer instead of the characters. The copy may
  // exchange that buffer, so the pointer is written back whatever the status is; otherwise the
  // slot could keep a stale one.
  void* buf = Load<void*>(info.Dest);
  const TConvertStatus status =
      DC::CopyAnsiCharsToHeap(info.StringHeap, text.data(), offset, len, buf, info.DestOffset,
                              info.DestLen, info.IgnoreErrors);
  Store<void*>(info.Dest, buf);
  return status;
}

// Same steps as PutAnsiFrom, with lengths and offsets counted in wide characters, not bytes.
TConvertStatus PutWideFrom(TConvertInfo& info, bool heap, const WideString& text) {
  Int32 len = static_cast<Int32>(text.size());
  info.SourceLen = len;
  const Int32 offset = std::clamp(info.SourceOffset, 0, len);
  if (!heap)
    return DC::CopyWideChars(text.data(), offset, len, info.Dest, info.DestOffset, info.DestLen,
                             info.IgnoreErrors);
  void* buf = Load<void*>(info.Dest);
  const TConvertStatus status =
      DC::CopyWideCharsToHeap(info.StringHeap, text.data(), offset, len, buf, info.DestOffset,
                              info.DestLen, info.IgnoreErrors);
  Store<void*>(info.Dest, buf);
  return status;
}

template <bool Wide>
TConvertStatus VariantToText(TConvertInfo& info, bool heap) {
  using TText = std::conditional_t<Wide, WideString, AnsiString>;
  TText text;
  try {
    if constexpr (Wide)
      text = VarToWideStr(SourceVariant(info));
    else
      text = VarToStr(SourceVariant(info));
  } catch (...) {
    // With IgnoreErrors the failed conversion goes on as an empty text, and the status returned is
    // then that of the copy. This differs from ConvertVariant, which reports the failure even
    // after writing a substitute.
    if (!info.IgnoreErrors) return csInvalidDataMapping;
    text.clear();
  }
  if constexpr (Wide)
    return PutWideFrom(info, heap, text);
  else
    return PutAnsiFrom(info, heap, text);
}

// Selects the copy routine in VariantToBinary. The two bdExt kinds have a heap pointer in the
// slot, bdBytes and bdVarBytes are written in the slot itself, and bdBlob goes to the BLOB object
// behind it.
enum TBinaryDest { bdBytes, bdVarBytes, bdExtBytes, bdExtVarBytes, bdBlob };

// The raw value of the variant into a binary destination or a BLOB.
TConvertStatus VariantToBinary(TConvertInfo& info, TBinaryDest kind) {
  const Variant& v = SourceVariant(info);
  const void* data = nullptr;
  Int32 n = 0;
  const TConvertStatus status = DC::GetVariantData(v, data, n);
  // Without bytes no copy is called, so Dest stays as it was, for a BLOB too. DestLen set to
  // DestOffset says that nothing lies beyond the offset, and the status of reading the variant
  // becomes the result.
  if (n == 0) {
    info.DestLen = info.DestOffset;
    return status;
  }
  const Int32 offset = std::clamp(info.SourceOffset, 0, n);
  info.SourceLen = n;  // the copies leave what remains from the offset
  switch (kind) {
    case bdBytes:
      return DC::CopyBinary(data, offset, info.SourceLen, info.Dest, info.DestOffset, info.DestLen,
                            info.IgnoreErrors);
    case bdVarBytes:
      return DC::CopyVarBytes(data, offset, info.SourceLen, info.Dest, info.DestOffset,
                              info.DestLen, info.IgnoreErrors);
    case bdExtBytes:
    case bdExtVarBytes: {
      // As with heap texts, the pointer is loaded, possibly replaced by the copy, and stored back
      // before the status is returned.
      void* buf = Load<void*>(info.Dest);
      const TConvertStatus copy =
          kind == bdExtBytes
              ? DC::CopyExtBytes(info.StringHeap, data, offset, info.SourceLen, buf,
                                 info.DestOffset, info.DestLen, info.IgnoreErrors)
              : DC::CopyExtVarBytes(info.StringHeap, data, offset, info.SourceLen, buf,
                                    info.DestOffset, info.DestLen, info.IgnoreErrors);
      Store<void*>(info.Dest, buf);
      return copy;
    }
    case bdBlob:
      return DC::CopyBytesToBlob(data, offset, info.SourceLen, DC::SlotBlob(info.Dest),
                                 info.DestOffset, info.DestLen, info.IgnoreErrors);
  }
  // Reached only for a kind outside the enumeration, since each case above returns.
  return csInvalidDataMapping;
}

// The largest whole part that still fits an Int64 after scaling by 10000: 922337203685477 * 10000
// = 9223372036854770000, just below the limit of 9223372036854775807.
constexpr long double MaxBCDWhole = 922337203685477.0L;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Numbers and booleans

TConvertStatus TBlobVariantSourceConverters::VariantToBool(TConvertInfo& ConvertInfo) {
  // True is stored as a 16-bit word with all bits set, false as 0. A failed conversion writes
  // false only with IgnoreErrors.
  return ConvertVariant<bool>(ConvertInfo, csInvalidBooleanValue, false, VarToBoolean, [&](bool v) {
    Store<Word>(ConvertInfo.Dest, v ? Word(0xFFFF) : Word(0));
    return csSuccess;
  });
}

// The 8-bit and 16-bit rows convert through Int32. A value that makes VarToInt32 raise is
// therefore csInvalidIntegerValue, while one that fits 32 bits but not the slot is left to the
// range step.
TConvertStatus TBlobVariantSourceConverters::VariantToInt8(TConvertInfo& ConvertInfo) {
  return VariantToInteger<Int8, Int32, VarToInt32>(ConvertInfo);
}
TConvertStatus TBlobVariantSourceConverters::VariantToUInt8(TConvertInfo& ConvertInfo) {
  return VariantToInteger<UInt8, Int32, VarToInt32>(ConvertInfo);
}
TConvertStatus TBlobVariantSourceConverters::VariantToInt16(TConvertInfo& ConvertInfo) {
  return VariantToInteger<Int16, Int32, VarToInt32>(ConvertInfo);
}
TConvertStatus TBlobVariantSourceConverters::VariantToUInt16(TConvertInfo& ConvertInfo) {
  return VariantToInteger<UInt16, Int32, VarToInt32>(ConvertInfo);
}
// Through the 64-bit conversion, so that a value beyond 32 bits meets the range step and is not
// mistaken for text that is no number.
TConvertStatus TBlobVariantSourceConverters::VariantToInt32(TConvertInfo& ConvertInfo) {
  return VariantToInteger<Int32, Int64, VarToInt64>(ConvertInfo);
}
TConvertStatus TBlobVariantSourceConverters::VariantToUInt32(TConvertInfo& ConvertInfo) {
  return VariantToInteger<UInt32, Int64, VarToInt64>(ConvertInfo);
}
TConvertStatus TBlobVariantSourceConverters::VariantToInt64(TConvertInfo& ConvertInfo) {
  return VariantToInteger<Int64, Int64, VarToInt64>(ConvertInfo);
}
// The unsigned conversion is needed to reach values above 9223372036854775807, which VarToInt64
// has no room for.
TConvertStatus TBlobVariantSourceConverters::VariantToUInt64(TConvertInfo& ConvertInfo) {
  return VariantToInteger<UInt64, UInt64, VarToUInt64>(ConvertInfo);
}

TConvertStatus TBlobVariantSourceConverters::VariantToSingle(TConvertInfo& ConvertInfo) {
  return VariantToFloating<Single, VarToSingle>(ConvertInfo);
}
TConvertStatus TBlobVariantSourceConverters::VariantToFloat(TConvertInfo& ConvertInfo) {
  return VariantToFloating<Double, VarToDouble>(ConvertInfo);
}
TConvertStatus TBlobVariantSourceConverters::VariantToExtended(TConvertInfo& ConvertInfo) {
  return VariantToFloating<Extended, VarToExtended>(ConvertInfo);
}

// The value times 10000 through an extended float.
TConvertStatus TBlobVariantSourceConverters::VariantToBCD(TConvertInfo& ConvertInfo) {
  // The checks run in the order conversion, range, fraction, scale. Without IgnoreErrors the first
  // failure returns before anything is stored; with it the value is adjusted, the work goes on and
  // the first failure is kept as the status.
  const bool ignore = ConvertInfo.IgnoreErrors;
  TConvertStatus status = csSuccess;
  Extended x = 0;
  bool converted = true;
  try {
    x = VarToExtended(SourceVariant(ConvertInfo));
  } catch (...) {
    converted = false;
  }
  // A NaN has no decimal value either.
  if (!converted || std::isnan(x)) {
    if (!ignore) return csInvalidNumericValue;
    x = 0;
    status = csInvalidNumericValue;
  }
  // The limit applies to the value with its fraction, so 922337203685477.5 is already out of
  // range. Infinities end here too and are clamped to the limit of their sign.
  if (x < -MaxBCDWhole || x > MaxBCDWhole) {
    if (!ignore) return csValueOutOfRange;
    if (status == csSuccess) status = csValueOutOfRange;
    x = x < 0 ? -MaxBCDWhole : MaxBCDWhole;
  }
  // Example: 12.34567 gives whole 12 and f = 34567000. The remainder 7000 marks lost digits, and v
  // = 120000 + 3456 = 123456. Rounding f removes binary noise, so 12.3456 leaves no remainder.
  // Truncation and division both go toward zero, so -1.25 gives -10000 - 2500 = -12500.
  const Extended whole = std::trunc(x);
  // The fraction in hundred-millionths, so that digits beyond the fourth place show.
  const Int64 f = static_cast<Int64>(std::nearbyint((x - whole) * 10000.0L * 10000.0L));
  if (f % 10000 != 0) {
    if (!ignore) return csFractionTruncated;
    if (status == csSuccess) status = csFractionTruncated;
  }
  const Int64 v = static_cast<Int64>(whole) * 10000 + f / 10000;
  const TConvertStatus scaled =
      DC::CheckBCDScale(v, ConvertInfo.Dest, ConvertInfo.DestLen, ConvertInfo.DestScale, ignore);
  return status != csSuccess ? status : scaled;
}

TConvertStatus TBlobVariantSourceConverters::VariantToFMTBCD(TConvertInfo& ConvertInfo) {
  TBcd value = ZeroBcd;
  TConvertStatus status = csSuccess;
  try {
    VariantToBcd(value, SourceVariant(ConvertInfo));
  } catch (...) {
    if (!ConvertInfo.IgnoreErrors) return csInvalidNumericValue;
    // Reset because the conversion may have filled part of the value before it raised.
    value = ZeroBcd;
    status = csInvalidNumericValue;
  }
  return DC::MaxStatus(
      status, DC::CheckFMTBCDPrecision(ConvertInfo.Dest, ConvertInfo.DestLen, ConvertInfo.DestScale,
                                       ConvertInfo.IgnoreErrors, value));
}

// ---------------------------------------------------------------------------------------------
// Dates and times

TConvertStatus TBlobVariantSourceConverters::VariantToDate(TConvertInfo& ConvertInfo) {
  // A time of day other than midnight cannot be kept and yields csDataTruncated; the day is then
  // stored only with IgnoreErrors. For a failed conversion the substitute stores day 0.
  return ConvertVariant<TTimeStamp>(ConvertInfo, csInvalidDateTimeValue, TTimeStamp{0, 0},
                                    VariantTimeStamp, [&](const TTimeStamp& ts) {
                                      const TConvertStatus status =
                                          ts.Time != 0 ? csDataTruncated : csSuccess;
                                      if (status == csSuccess || ConvertInfo.IgnoreErrors)
                                        Store<Int32>(ConvertInfo.Dest, ts.Date);
                                      return status;
                                    });
}

TConvertStatus TBlobVariantSourceConverters::VariantToTime(TConvertInfo& ConvertInfo) {
  return ConvertVariant<TTimeStamp>(ConvertInfo, csInvalidDateTimeValue, TTimeStamp{0, 0},
                                    VariantTimeStamp, [&](const TTimeStamp& ts) {
                                      // Day 0 and DateDelta both count as no date. A variant of
                                      // 0.25 splits into DateDelta and 21600000 and so succeeds,
                                      // while 1.25 has a real day and is reported as truncated.
                                      const bool datePart = ts.Date != 0 && ts.Date != DateDelta;
                                      const TConvertStatus status =
                                          datePart ? csDataTruncated : csSuccess;
                                      if (status == csSuccess || ConvertInfo.IgnoreErrors)
                                        Store<Int32>(ConvertInfo.Dest, ts.Time);
                                      return status;
                                    });
}

TConvertStatus TBlobVariantSourceConverters::VariantToDateTime(TConvertInfo& ConvertInfo) {
  return ConvertVariant<TTimeStamp>(ConvertInfo, csInvalidDateTimeValue, TTimeStamp{0, 0},
                                    VariantTimeStamp, [&](const TTimeStamp& ts) {
                                      // The slot holds milliseconds as a Double, with day numbers
                                      // as the base. The day is widened before the multiplication
                                      // because the product is far beyond 32 bits.
                                      Store<Double>(ConvertInfo.Dest,
                                                    Double(ts.Date) * MSecsPerDay + ts.Time);
                                      return csSuccess;
                                    });
}

// ---------------------------------------------------------------------------------------------
// Texts

TConvertStatus TBlobVariantSourceConverters::VariantToString(TConvertInfo& ConvertInfo) {
  // The template flag picks wide characters, and the second argument says whether the slot holds a
  // heap pointer, as it does for the two Ext rows.
  return VariantToText<false>(ConvertInfo, false);
}
TConvertStatus TBlobVariantSourceConverters::VariantToExtString(TConvertInfo& ConvertInfo) {
  return VariantToText<false>(ConvertInfo, true);
}
TConvertStatus TBlobVariantSourceConverters::VariantToWideString(TConvertInfo& ConvertInfo) {
  return VariantToText<true>(ConvertInfo, false);
}
TConvertStatus TBlobVariantSourceConverters::VariantToExtWideString(TConvertInfo& ConvertInfo) {
  return VariantToText<true>(ConvertInfo, true);
}

// ---------------------------------------------------------------------------------------------
// Raw bytes

TConvertStatus TBlobVariantSourceConverters::VariantToBytes(TConvertInfo& ConvertInfo) {
  return VariantToBinary(ConvertInfo, bdBytes);
}
TConvertStatus TBlobVariantSourceConverters::VariantToVarBytes(TConvertInfo& ConvertInfo) {
  return VariantToBinary(ConvertInfo, bdVarBytes);
}
TConvertStatus TBlobVariantSourceConverters::VariantToExtBytes(TConvertInfo& ConvertInfo) {
  return VariantToBinary(ConvertInfo, bdExtBytes);
}
TConvertStatus TBlobVariantSourceConverters::VariantToExtVarBytes(TConvertInfo& ConvertInfo) {
  return VariantToBinary(ConvertInfo, bdExtVarBytes);
}
TConvertStatus TBlobVariantSourceConverters::VariantToBlob(TConvertInfo& ConvertInfo) {
  return VariantToBinary(ConvertInfo, bdBlob);
}
