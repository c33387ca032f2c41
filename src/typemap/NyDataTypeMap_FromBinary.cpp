#include <algorithm>
#include <cstring>

#include "memdata/MemData_Types.h"
#include "rtl/SysUtils.h"
#include "typemap/NyDataTypeMap_Routines.h"

using DC = TDataConverters;
using TBG = TBinaryGuidSourceConverters;

namespace {

constexpr Double DateTimeZeroMSecs = static_cast<Double>(DateDelta) * MSecsPerDay;
// The most a 16-bit length word counts.
const Byte NoBytes[1] = {0};

// The bytes of a binary source wherever they lie, and their count. The length word of the Var
// forms is unsigned; a heap slot without a buffer holds no bytes.
struct TSourceBytes {
  const Byte* Data;
  Int32 Len;
};

template <Word Kind>
TSourceBytes SourceBytes(const TConvertInfo& info) {
  const void* p = info.Source;
  if constexpr (Kind == dtExtBytes || Kind == dtExtVarBytes) p = Load<const void*>(info.Source);
  if (!p) return {NoBytes, 0};
  if constexpr (Kind == dtVarBytes || Kind == dtExtVarBytes)
    return {static_cast<const Byte*>(p) + 2, Int32(Load<Word>(p))};
  else
    return {static_cast<const Byte*>(p), std::max(info.SourceLen, 0)};
}

// The bytes from SourceOffset on (none when the offset lies beyond them).
template <Word Kind>
TSourceBytes RemainingBytes(const TConvertInfo& info) {
  NY_ASSERT(info.SourceOffset >= 0, "NyDataTypeMap");
  const TSourceBytes s = SourceBytes<Kind>(info);
  if (info.SourceOffset >= s.Len) return {NoBytes, 0};
  return {s.Data + info.SourceOffset, s.Len - info.SourceOffset};
}

// ---------------------------------------------------------------------------------------------
// Fixed-size destinations: the bytes when their count is the width

template <Word Kind, Int32 Width>
TConvertStatus ToFixed(TConvertInfo& info) {
  const TSourceBytes s = SourceBytes<Kind>(info);
  return DC::CopyFixedBytes(s.Data, s.Len, info.Dest, Width, info.IgnoreErrors);
}

template <Word Kind>
TConvertStatus ToBool(TConvertInfo& info) {
  const TSourceBytes s = SourceBytes<Kind>(info);
  Byte work[2] = {0, 0};
  const TConvertStatus status = DC::CopyFixedBytes(s.Data, s.Len, work, 2, info.IgnoreErrors);
  Store<Int16>(info.Dest, (work[0] | work[1]) != 0 ? Int16(-1) : Int16(0));
  return status;
}

// A day number (negative: substitute 1899-12-30) or milliseconds (negative: substitute
// midnight). The value is built apart and written only when it is good or errors are ignored.
template <Word Kind, Int32 Substitute>
TConvertStatus ToDayOrTime(TConvertInfo& info) {
  const TSourceBytes s = SourceBytes<Kind>(info);
  Byte work[4];
  std::memcpy(work, info.Dest, 4);
  TConvertStatus status = DC::CopyFixedBytes(s.Data, s.Len, work, 4, info.IgnoreErrors);
  if (status != csSuccess && !info.IgnoreErrors) return status;
  if (Load<Int32>(work) < 0) {
    status = csInvalidDateTimeValue;
    if (!info.IgnoreErrors) return status;
    Store<Int32>(work, Substitute);
  }
  std::memcpy(info.Dest, work, 4);
  return status;
}

template <Word Kind>
TConvertStatus ToDateTime(TConvertInfo& info) {
  const TSourceBytes s = SourceBytes<Kind>(info);
  Byte work[8];
  std::memcpy(work, info.Dest, 8);
  TConvertStatus status = DC::CopyFixedBytes(s.Data, s.Len, work, 8, info.IgnoreErrors);
  if (status == csSuccess) {
    TTimeStamp ts;
    status = DC::DateTimeToTimeStampChecked(Load<Double>(work), ts);
  }
  if (status != csSuccess) {
    if (!info.IgnoreErrors) return status;
    Store<Double>(work, DateTimeZeroMSecs);
  }
  std::memcpy(info.Dest, work, 8);
  return status;
}

template <Word Kind, bool Offset>
TConvertStatus ToStamp(TConvertInfo& info) {
  using TStamp = std::conditional_t<Offset, TSQLTimeStampOffset, TSQLTimeStamp>;
  const TSourceBytes s = SourceBytes<Kind>(info);
  TStamp work{};
  const TConvertStatus copied =
      DC::CopyFixedBytes(s.Data, s.Len, &work, Int32(sizeof(TStamp)), info.IgnoreErrors);
  if (copied != csSuccess && !info.IgnoreErrors) return copied;
  TConvertStatus checked;
  if constexpr (Offset)
    checked = DC::ValidateSQLTimeStampOffset(work);
  else
    checked = DC::ValidateSQLTimeStamp(work);
  if (checked != csSuccess && !info.IgnoreErrors) return checked;
  Store<TStamp>(info.Dest, work);
  // A wrong length stays the answer ahead of the check's.
  return copied != csSuccess ? copied : checked;
}

// ---------------------------------------------------------------------------------------------
// Text destinations: the bytes as characters, copied from SourceOffset on

template <Word Kind, Word DestType>
TConvertStatus ToText(TConvertInfo& info) {
  const TSourceBytes s = SourceBytes<Kind>(info);
  constexpr bool Var = Kind == dtVarBytes || Kind == dtExtVarBytes;
  constexpr bool Wide = DestType == dtWideString || DestType == dtExtWideString;
  AnsiString text;
  WideString wide;
  Int32 len = s.Len;
  if constexpr (Wide) {
    if constexpr (Var) {
      len = (s.Len + 1) / 2;
      wide.assign(static_cast<size_t>(len), u'\0');
      if (s.Len > 0) std::memcpy(wide.data(), s.Data, static_cast<size_t>(s.Len));
    } else {
      DC::BytesToWideStr(s.Data, len, wide);
    }
  } else {
    if constexpr (Var)
      text.assign(reinterpret_cast<const char*>(s.Data), static_cast<size_t>(len));
    else
      DC::BytesToAnsiStr(s.Data, len, text);
  }
  info.SourceLen = len;
  const void* chars = Wide ? static_cast<const void*>(wide.data()) : text.data();
  switch (DestType) {
    case dtString:
      return DC::CopyAnsiChars(chars, info.SourceOffset, info.SourceLen, info.Dest, info.DestOffset,
                               info.DestLen, info.IgnoreErrors);
    case dtWideString:
      return DC::CopyWideChars(chars, info.SourceOffset, info.SourceLen, info.Dest, info.DestOffset,
                               info.DestLen, info.IgnoreErrors);
    default: {
      void* buf = Load<void*>(info.Dest);
      const TConvertStatus status =
          DestType == dtExtString
              ? DC::CopyAnsiCharsToHeap(info.StringHeap, chars, info.SourceOffset, info.SourceLen,
                                        buf, info.DestOffset, info.DestLen, info.IgnoreErrors)
              : DC::CopyWideCharsToHeap(info.StringHeap, chars, info.SourceOffset, info.SourceLen,
                                        buf, info.DestOffset, info.DestLen, info.IgnoreErrors);
      Store<void*>(info.Dest, buf);
      return status;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Binary destinations: a chunk from SourceOffset into the destination at DestOffset

// The chunk copy into any binary form; bytes are the remaining source bytes.
TConvertStatus CopyChunk(TConvertInfo& info, Word destType, const Byte* bytes, Int32 count) {
  NY_ASSERT(info.DestOffset >= 0, "NyDataTypeMap");
  Int32 sourceLen = count;
  // The chunk starts at bytes already, so the length is measured from 0 on.
  Int32 destLen = info.DestLen;
  TConvertStatus status;
  switch (destType) {
    case dtBytes:
      status = DC::CopyBinary(bytes, 0, sourceLen, info.Dest, info.DestOffset, destLen,
                              info.IgnoreErrors);
      break;
    case dtVarBytes:
      status = DC::CopyVarBytes(bytes, 0, sourceLen, info.Dest, info.DestOffset, destLen,
                                info.IgnoreErrors);
      break;
    default: {
      void* buf = Load<void*>(info.Dest);
      status = destType == dtExtBytes
                   ? DC::CopyExtBytes(info.StringHeap, bytes, 0, sourceLen, buf, info.DestOffset,
                                      destLen, info.IgnoreErrors)
                   : DC::CopyExtVarBytes(info.StringHeap, bytes, 0, sourceLen, buf, info.DestOffset,
                                         destLen, info.IgnoreErrors);
      Store<void*>(info.Dest, buf);
      break;
    }
  }
  info.SourceLen = count;
  info.DestLen = destLen;
  return status;
}

template <Word Kind, Word DestType>
TConvertStatus ToBinary(TConvertInfo& info) {
  const TSourceBytes r = RemainingBytes<Kind>(info);
  return CopyChunk(info, DestType, r.Data, r.Len);
}

template <Word Kind>
TConvertStatus ToBlob(TConvertInfo& info) {
  const TSourceBytes r = RemainingBytes<Kind>(info);
  Int32 sourceLen = r.Len;
  const TConvertStatus status =
      DC::CopyBytesToBlob(r.Data, 0, sourceLen, DC::SlotBlob(info.Dest), info.DestOffset,
                          info.DestLen, info.IgnoreErrors);
  info.SourceLen = r.Len;
  return status;
}

template <Word Kind>
TConvertStatus ToVariant(TConvertInfo& info) {
  const TSourceBytes r = RemainingBytes<Kind>(info);
  Variant value = VarArrayCreate(0, r.Len - 1, varByte);
  if (r.Len > 0) {
    std::memcpy(VarArrayLock(value), r.Data, static_cast<size_t>(r.Len));
    VarArrayUnlock(value);
  }
  info.SourceLen = r.Len;
  return DC::PutVariantToDest(info, value);
}

template <Word Kind>
TConvertStatus ToGuid(TConvertInfo& info) {
  const TSourceBytes s = SourceBytes<Kind>(info);
  Int32 sourceLen = s.Len;
  const TConvertStatus status =
      DC::BytesToGuidText(s.Data, sourceLen, info.Dest, info.DestLen, info.IgnoreErrors);
  info.SourceLen = sourceLen;
  return status;
}

// ---------------------------------------------------------------------------------------------
// dtGuid sources

template <Word DestType>
TConvertStatus GuidToWide(TConvertInfo& info) {
  const char* text = static_cast<const char*>(info.Source);
  const size_t n = info.SourceLen < 0 ? std::strlen(text) : static_cast<size_t>(info.SourceLen);
  const WideString w = UTF8Decode(std::string_view(text, n));
  info.SourceLen = static_cast<Int32>(w.size());
  if constexpr (DestType == dtWideString) {
    return DC::CopyWideChars(w.data(), 0, info.SourceLen, info.Dest, info.DestOffset, info.DestLen,
                             info.IgnoreErrors);
  } else {
    void* buf = Load<void*>(info.Dest);
    const TConvertStatus status =
        DC::CopyWideCharsToHeap(info.StringHeap, w.data(), 0, info.SourceLen, buf, info.DestOffset,
                                info.DestLen, info.IgnoreErrors);
    Store<void*>(info.Dest, buf);
    return status;
  }
}

template <Word DestType>
TConvertStatus GuidToHeapBytes(TConvertInfo& info) {
  Byte bytes[16];
  const TConvertStatus decoded = DC::GuidTextToBytes(static_cast<const char*>(info.Source),
                                                     info.SourceLen, bytes, 16, info.IgnoreErrors);
  if (decoded != csSuccess && !info.IgnoreErrors) return decoded;
  const TConvertStatus copied = CopyChunk(info, DestType, bytes, 16);
  return DC::MaxStatus(decoded, copied);
}

}  // namespace

// dtBytes

TConvertStatus TBG::BytesToBool(TConvertInfo& i) {
  return ToBool<dtBytes>(i);
}
TConvertStatus TBG::BytesToInt8(TConvertInfo& i) {
  return ToFixed<dtBytes, 1>(i);
}
TConvertStatus TBG::BytesToInt16(TConvertInfo& i) {
  return ToFixed<dtBytes, 2>(i);
}
TConvertStatus TBG::BytesToInt32(TConvertInfo& i) {
  return ToFixed<dtBytes, 4>(i);
}
TConvertStatus TBG::BytesToInt64(TConvertInfo& i) {
  return ToFixed<dtBytes, 8>(i);
}
TConvertStatus TBG::BytesToExtended(TConvertInfo& i) {
  return ToFixed<dtBytes, SizeOfExtended>(i);
}
TConvertStatus TBG::BytesToFMTBCD(TConvertInfo& i) {
  return ToFixed<dtBytes, Int32(sizeof(TBcd))>(i);
}
TConvertStatus TBG::BytesToDate(TConvertInfo& i) {
  return ToDayOrTime<dtBytes, DateDelta>(i);
}
TConvertStatus TBG::BytesToTime(TConvertInfo& i) {
  return ToDayOrTime<dtBytes, 0>(i);
}
TConvertStatus TBG::BytesToDateTime(TConvertInfo& i) {
  return ToDateTime<dtBytes>(i);
}
TConvertStatus TBG::BytesToSQLTimeStamp(TConvertInfo& i) {
  return ToStamp<dtBytes, false>(i);
}
TConvertStatus TBG::BytesToSQLTimeStampOffset(TConvertInfo& i) {
  return ToStamp<dtBytes, true>(i);
}
TConvertStatus TBG::BytesToString(TConvertInfo& i) {
  return ToText<dtBytes, dtString>(i);
}
TConvertStatus TBG::BytesToExtString(TConvertInfo& i) {
  return ToText<dtBytes, dtExtString>(i);
}
TConvertStatus TBG::BytesToWideString(TConvertInfo& i) {
  return ToText<dtBytes, dtWideString>(i);
}
TConvertStatus TBG::BytesToExtWideString(TConvertInfo& i) {
  return ToText<dtBytes, dtExtWideString>(i);
}
TConvertStatus TBG::BytesToBytes(TConvertInfo& i) {
  return ToBinary<dtBytes, dtBytes>(i);
}
TConvertStatus TBG::BytesToVarBytes(TConvertInfo& i) {
  return ToBinary<dtBytes, dtVarBytes>(i);
}
TConvertStatus TBG::BytesToExtBytes(TConvertInfo& i) {
  return ToBinary<dtBytes, dtExtBytes>(i);
}
TConvertStatus TBG::BytesToExtVarBytes(TConvertInfo& i) {
  return ToBinary<dtBytes, dtExtVarBytes>(i);
}
TConvertStatus TBG::BytesToVariant(TConvertInfo& i) {
  return ToVariant<dtBytes>(i);
}
TConvertStatus TBG::BytesToBlob(TConvertInfo& i) {
  return ToBlob<dtBytes>(i);
}
TConvertStatus TBG::BytesToGuid(TConvertInfo& i) {
  return ToGuid<dtBytes>(i);
}

// dtVarBytes

TConvertStatus TBG::VarBytesToBool(TConvertInfo& i) {
  return ToBool<dtVarBytes>(i);
}
TConvertStatus TBG::VarBytesToInt8(TConvertInfo& i) {
  return ToFixed<dtVarBytes, 1>(i);
}
TConvertStatus TBG::VarBytesToInt16(TConvertInfo& i) {
  return ToFixed<dtVarBytes, 2>(i);
}
TConvertStatus TBG::VarBytesToInt32(TConvertInfo& i) {
  return ToFixed<dtVarBytes, 4>(i);
}
TConvertStatus TBG::VarBytesToInt64(TConvertInfo& i) {
  return ToFixed<dtVarBytes, 8>(i);
}
TConvertStatus TBG::VarBytesToExtended(TConvertInfo& i) {
  return ToFixed<dtVarBytes, SizeOfExtended>(i);
}
TConvertStatus TBG::VarBytesToFMTBCD(TConvertInfo& i) {
  return ToFixed<dtVarBytes, Int32(sizeof(TBcd))>(i);
}
TConvertStatus TBG::VarBytesToDate(TConvertInfo& i) {
  return ToDayOrTime<dtVarBytes, DateDelta>(i);
}
TConvertStatus TBG::VarBytesToTime(TConvertInfo& i) {
  return ToDayOrTime<dtVarBytes, 0>(i);
}
TConvertStatus TBG::VarBytesToDateTime(TConvertInfo& i) {
  return ToDateTime<dtVarBytes>(i);
}
TConvertStatus TBG::VarBytesToSQLTimeStamp(TConvertInfo& i) {
  return ToStamp<dtVarBytes, false>(i);
}
TConvertStatus TBG::VarBytesToSQLTimeStampOffset(TConvertInfo& i) {
  return ToStamp<dtVarBytes, true>(i);
}
TConvertStatus TBG::VarBytesToString(TConvertInfo& i) {
  return ToText<dtVarBytes, dtString>(i);
}
TConvertStatus TBG::VarBytesToExtString(TConvertInfo& i) {
  return ToText<dtVarBytes, dtExtString>(i);
}
TConvertStatus TBG::VarBytesToWideString(TConvertInfo& i) {
  return ToText<dtVarBytes, dtWideString>(i);
}
TConvertStatus TBG::VarBytesToExtWideString(TConvertInfo& i) {
  return ToText<dtVarBytes, dtExtWideString>(i);
}
TConvertStatus TBG::VarBytesToBytes(TConvertInfo& i) {
  return ToBinary<dtVarBytes, dtBytes>(i);
}
TConvertStatus TBG::VarBytesToVarBytes(TConvertInfo& i) {
  return ToBinary<dtVarBytes, dtVarBytes>(i);
}
TConvertStatus TBG::VarBytesToExtBytes(TConvertInfo& i) {
  return ToBinary<dtVarBytes, dtExtBytes>(i);
}
TConvertStatus TBG::VarBytesToExtVarBytes(TConvertInfo& i) {
  return ToBinary<dtVarBytes, dtExtVarBytes>(i);
}
TConvertStatus TBG::VarBytesToVariant(TConvertInfo& i) {
  return ToVariant<dtVarBytes>(i);
}
TConvertStatus TBG::VarBytesToBlob(TConvertInfo& i) {
  return ToBlob<dtVarBytes>(i);
}
TConvertStatus TBG::VarBytesToGuid(TConvertInfo& i) {
  return ToGuid<dtVarBytes>(i);
}

// dtExtBytes

TConvertStatus TBG::ExtBytesToBool(TConvertInfo& i) {
  return ToBool<dtExtBytes>(i);
}
TConvertStatus TBG::ExtBytesToInt8(TConvertInfo& i) {
  return ToFixed<dtExtBytes, 1>(i);
}
TConvertStatus TBG::ExtBytesToInt16(TConvertInfo& i) {
  return ToFixed<dtExtBytes, 2>(i);
}
TConvertStatus TBG::ExtBytesToInt32(TConvertInfo& i) {
  return ToFixed<dtExtBytes, 4>(i);
}
TConvertStatus TBG::ExtBytesToInt64(TConvertInfo& i) {
  return ToFixed<dtExtBytes, 8>(i);
}
TConvertStatus TBG::ExtBytesToExtended(TConvertInfo& i) {
  return ToFixed<dtExtBytes, SizeOfExtended>(i);
}
TConvertStatus TBG::ExtBytesToFMTBCD(TConvertInfo& i) {
  return ToFixed<dtExtBytes, Int32(sizeof(TBcd))>(i);
}
TConvertStatus TBG::ExtBytesToDate(TConvertInfo& i) {
  return ToDayOrTime<dtExtBytes, DateDelta>(i);
}
TConvertStatus TBG::ExtBytesToTime(TConvertInfo& i) {
  return ToDayOrTime<dtExtBytes, 0>(i);
}
TConvertStatus TBG::ExtBytesToDateTime(TConvertInfo& i) {
  return ToDateTime<dtExtBytes>(i);
}
TConvertStatus TBG::ExtBytesToSQLTimeStamp(TConvertInfo& i) {
  return ToStamp<dtExtBytes, false>(i);
}
TConvertStatus TBG::ExtBytesToSQLTimeStampOffset(TConvertInfo& i) {
  return ToStamp<dtExtBytes, true>(i);
}
TConvertStatus TBG::ExtBytesToString(TConvertInfo& i) {
  return ToText<dtExtBytes, dtString>(i);
}
TConvertStatus TBG::ExtBytesToExtString(TConvertInfo& i) {
  return ToText<dtExtBytes, dtExtString>(i);
}
TConvertStatus TBG::ExtBytesToWideString(TConvertInfo& i) {
  return ToText<dtExtBytes, dtWideString>(i);
}
TConvertStatus TBG::ExtBytesToExtWideString(TConvertInfo& i) {
  return ToText<dtExtBytes, dtExtWideString>(i);
}
TConvertStatus TBG::ExtBytesToBytes(TConvertInfo& i) {
  return ToBinary<dtExtBytes, dtBytes>(i);
}
TConvertStatus TBG::ExtBytesToVarBytes(TConvertInfo& i) {
  return ToBinary<dtExtBytes, dtVarBytes>(i);
}
TConvertStatus TBG::ExtBytesToExtBytes(TConvertInfo& i) {
  return ToBinary<dtExtBytes, dtExtBytes>(i);
}
TConvertStatus TBG::ExtBytesToExtVarBytes(TConvertInfo& i) {
  return ToBinary<dtExtBytes, dtExtVarBytes>(i);
}
TConvertStatus TBG::ExtBytesToVariant(TConvertInfo& i) {
  return ToVariant<dtExtBytes>(i);
}
TConvertStatus TBG::ExtBytesToBlob(TConvertInfo& i) {
  return ToBlob<dtExtBytes>(i);
}
TConvertStatus TBG::ExtBytesToGuid(TConvertInfo& i) {
  return ToGuid<dtExtBytes>(i);
}

// dtExtVarBytes

TConvertStatus TBG::ExtVarBytesToBool(TConvertInfo& i) {
  return ToBool<dtExtVarBytes>(i);
}
TConvertStatus TBG::ExtVarBytesToInt8(TConvertInfo& i) {
  return ToFixed<dtExtVarBytes, 1>(i);
}
TConvertStatus TBG::ExtVarBytesToInt16(TConvertInfo& i) {
  return ToFixed<dtExtVarBytes, 2>(i);
}
TConvertStatus TBG::ExtVarBytesToInt32(TConvertInfo& i) {
  return ToFixed<dtExtVarBytes, 4>(i);
}
TConvertStatus TBG::ExtVarBytesToInt64(TConvertInfo& i) {
  return ToFixed<dtExtVarBytes, 8>(i);
}
TConvertStatus TBG::ExtVarBytesToExtended(TConvertInfo& i) {
  return ToFixed<dtExtVarBytes, SizeOfExtended>(i);
}
TConvertStatus TBG::ExtVarBytesToFMTBCD(TConvertInfo& i) {
  return ToFixed<dtExtVarBytes, Int32(sizeof(TBcd))>(i);
}
TConvertStatus TBG::ExtVarBytesToDate(TConvertInfo& i) {
  return ToDayOrTime<dtExtVarBytes, DateDelta>(i);
}
TConvertStatus TBG::ExtVarBytesToTime(TConvertInfo& i) {
  return ToDayOrTime<dtExtVarBytes, 0>(i);
}
TConvertStatus TBG::ExtVarBytesToDateTime(TConvertInfo& i) {
  return ToDateTime<dtExtVarBytes>(i);
}
TConvertStatus TBG::ExtVarBytesToSQLTimeStamp(TConvertInfo& i) {
  return ToStamp<dtExtVarBytes, false>(i);
}
TConvertStatus TBG::ExtVarBytesToSQLTimeStampOffset(TConvertInfo& i) {
  return ToStamp<dtExtVarBytes, true>(i);
}
TConvertStatus TBG::ExtVarBytesToString(TConvertInfo& i) {
  return ToText<dtExtVarBytes, dtString>(i);
}
TConvertStatus TBG::ExtVarBytesToExtString(TConvertInfo& i) {
  return ToText<dtExtVarBytes, dtExtString>(i);
}
TConvertStatus TBG::ExtVarBytesToWideString(TConvertInfo& i) {
  return ToText<dtExtVarBytes, dtWideString>(i);
}
TConvertStatus TBG::ExtVarBytesToExtWideString(TConvertInfo& i) {
  return ToText<dtExtVarBytes, dtExtWideString>(i);
}
TConvertStatus TBG::ExtVarBytesToBytes(TConvertInfo& i) {
  return ToBinary<dtExtVarBytes, dtBytes>(i);
}
TConvertStatus TBG::ExtVarBytesToVarBytes(TConvertInfo& i) {
  return ToBinary<dtExtVarBytes, dtVarBytes>(i);
}
TConvertStatus TBG::ExtVarBytesToExtBytes(TConvertInfo& i) {
  return ToBinary<dtExtVarBytes, dtExtBytes>(i);
}
TConvertStatus TBG::ExtVarBytesToExtVarBytes(TConvertInfo& i) {
  return ToBinary<dtExtVarBytes, dtExtVarBytes>(i);
}
TConvertStatus TBG::ExtVarBytesToVariant(TConvertInfo& i) {
  return ToVariant<dtExtVarBytes>(i);
}
TConvertStatus TBG::ExtVarBytesToBlob(TConvertInfo& i) {
  return ToBlob<dtExtVarBytes>(i);
}
TConvertStatus TBG::ExtVarBytesToGuid(TConvertInfo& i) {
  return ToGuid<dtExtVarBytes>(i);
}

// dtGuid

TConvertStatus TBG::GuidToString(TConvertInfo& i) {
  return DC::CopyAnsiChars(i.Source, i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset, i.DestLen,
                           i.IgnoreErrors);
}

TConvertStatus TBG::GuidToExtString(TConvertInfo& i) {
  void* buf = Load<void*>(i.Dest);
  const TConvertStatus status =
      DC::CopyAnsiCharsToHeap(i.StringHeap, i.Source, i.SourceOffset, i.SourceLen, buf,
                              i.DestOffset, i.DestLen, i.IgnoreErrors);
  Store<void*>(i.Dest, buf);
  return status;
}

TConvertStatus TBG::GuidToWideString(TConvertInfo& i) {
  return GuidToWide<dtWideString>(i);
}
TConvertStatus TBG::GuidToExtWideString(TConvertInfo& i) {
  return GuidToWide<dtExtWideString>(i);
}

TConvertStatus TBG::GuidToBytes(TConvertInfo& i) {
  const TConvertStatus status = DC::GuidTextToBytes(static_cast<const char*>(i.Source), i.SourceLen,
                                                    i.Dest, i.DestLen, i.IgnoreErrors);
  i.SourceLen = 16;
  return status;
}

TConvertStatus TBG::GuidToVarBytes(TConvertInfo& i) {
  const TConvertStatus status =
      DC::GuidTextToBytes(static_cast<const char*>(i.Source), i.SourceLen, PtrOffset(i.Dest, 2),
                          i.DestLen, i.IgnoreErrors);
  // The length word counts what the destination now holds: 16 decoded bytes, the zeroed
  // capacity of a short destination under IgnoreErrors, or nothing.
  Word held = 0;
  if (status == csSuccess)
    held = 16;
  else if (i.IgnoreErrors)
    held = static_cast<Word>(i.DestLen >= 16 ? 16 : std::max(i.DestLen, 0));
  Store<Word>(i.Dest, held);
  i.SourceLen = status == csSuccess ? 16 : 0;
  return status;
}

TConvertStatus TBG::GuidToExtVarBytes(TConvertInfo& i) {
  return GuidToHeapBytes<dtExtVarBytes>(i);
}
TConvertStatus TBG::GuidToExtBytes(TConvertInfo& i) {
  return GuidToHeapBytes<dtExtBytes>(i);
}
