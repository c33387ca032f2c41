#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

#include "core/NyFunctions.h"
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Shared.h"
#include "typemap/NyDataTypeMap_Routines.h"

using DC = TDataConverters;

namespace {

constexpr Int32 DateDeltaDay = 693594;  // the day number of 1899-12-30
constexpr Double MSecsPerDayF = 86400000.0;

// ---------------------------------------------------------------------------------------------
// Raw reading of dtBlob

// The destination, or a scratch area when the caller has none, so that the checks below always
// have the bytes to look at.
struct TRawDest {
  std::array<Byte, 34> scratch{};
  void* dest;
  explicit TRawDest(void* d) : dest(d ? d : scratch.data()) {}
};

// The whole BLOB as the N bytes of a fixed-size destination read directly.
template <Int32 N>
TConvertStatus BlobRaw(TConvertInfo& info) {
  TRawDest d(info.Dest);
  return DC::CopyBlobToFixedBytes(DC::SlotBlob(info.Source), d.dest, N, info.IgnoreErrors);
}

// The BLOB read into a held value that starts as zero (its missing bytes stay zero). Answers the
// read status; the caller decides what reaches the destination.
template <class T>
TConvertStatus BlobHeld(TConvertInfo& info, T& value) {
  std::memset(&value, 0, sizeof(T));
  return DC::CopyBlobToFixedBytes(DC::SlotBlob(info.Source), &value, Int32(sizeof(T)),
                                  info.IgnoreErrors);
}

// dtDate and dtTime: a negative number is no date or time; it replaces the read status.
TConvertStatus BlobDayOrTime(TConvertInfo& info, Int32 substitute) {
  TRawDest d(info.Dest);
  TConvertStatus status =
      DC::CopyBlobToFixedBytes(DC::SlotBlob(info.Source), d.dest, 4, info.IgnoreErrors);
  if (status != csSuccess && !info.IgnoreErrors) return status;
  if (Load<Int32>(d.dest) < 0) {
    status = csInvalidDateTimeValue;
    if (info.IgnoreErrors) Store<Int32>(d.dest, substitute);
  }
  return status;
}

// A stored date and time (milliseconds) whose day number and time of day are not negative.
bool ValidDateTimeMSecs(Double value) {
  if (!std::isfinite(value)) return false;
  const Double whole = std::trunc(value);
  if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return false;
  const Int64 ms = static_cast<Int64>(whole);
  return ms / 86400000 >= 0 && ms % 86400000 >= 0;
}

// ---------------------------------------------------------------------------------------------
// Memo text

// The whole memo text from SourceOffset on; SourceOffset becomes 0 and SourceLen the length
// read (bytes of dtMemo, UTF-16 units of dtWideMemo).
template <bool Wide>
AnsiString ReadMemoText(TConvertInfo& info) {
  TBlob* blob = DC::SlotBlob(info.Source);
  if constexpr (Wide) {
    WideString w;
    DC::ReadBlobWideText(blob, info.SourceOffset, info.SourceLen, 0, -1, w, true);
    return WideToUtf8Str(w);
  } else {
    AnsiString text;
    DC::ReadBlobAnsiText(blob, info.SourceOffset, info.SourceLen, 0, -1, text);
    return text;
  }
}

using TTextParse = TConvertStatus (*)(std::string_view text, TConvertInfo& info);

template <TConvertStatus (*F)(std::string_view, void*, bool)>
TConvertStatus ParsePlain(std::string_view text, TConvertInfo& info) {
  return F(text, info.Dest, info.IgnoreErrors);
}

template <TConvertStatus (*F)(std::string_view, void*, Int32, Int32, bool)>
TConvertStatus ParseDecimal(std::string_view text, TConvertInfo& info) {
  return F(text, info.Dest, info.DestLen, info.DestScale, info.IgnoreErrors);
}

template <TConvertStatus (*F)(std::string_view, std::string_view, void*, bool)>
TConvertStatus ParseWithFormat(std::string_view text, TConvertInfo& info) {
  return F(text, info.Format, info.Dest, info.IgnoreErrors);
}

// The dtSQLTimeStamp rows take their format from the caller's settings, not from Format.
TConvertStatus ParseSQLTimeStamp(std::string_view text, TConvertInfo& info) {
  const TFormatSettings& fs = info.FormatSettings ? *info.FormatSettings : DefaultFormatSettings();
  const AnsiString format = fs.ShortDateFormat + " " + fs.LongTimeFormat;
  return DC::TextToSQLTimeStamp(text, format, info.Dest, info.IgnoreErrors);
}

template <bool Wide, TTextParse Parse>
TConvertStatus MemoTo(TConvertInfo& info) {
  const AnsiString text = ReadMemoText<Wide>(info);
  return Parse(text, info);
}

// ---------------------------------------------------------------------------------------------
// Copies into text destinations

// The window of a read: a string-heap destination grows, so a negative room is no limit there.
void ReadWindow(const TConvertInfo& info, bool heap, Int32& destOffset, Int32& destLen) {
  destOffset = info.DestOffset;
  destLen = info.DestLen;
  if (heap && destLen - destOffset < 0) {
    destOffset = 0;
    destLen = -1;
  }
}

// The copy's source length is what the read left in SourceLen (the remainder from the old
// SourceOffset, or the whole converted text), so that a window that cut the text makes the copy
// report the cut as well. The text is never read past its end: the copy takes at most the room,
// which is what the read took.
template <class TText>
Int32 CopyLength(const TConvertInfo& info, TText& text) {
  const Int32 len = std::max(info.SourceLen, 0);
  if (static_cast<size_t>(len) > text.size()) text.resize(static_cast<size_t>(len));
  return len;
}

// Writes the text at DestOffset; SourceLen keeps what the read set.
TConvertStatus PutAnsi(TConvertInfo& info, bool heap, AnsiString& text) {
  Int32 len = CopyLength(info, text);
  if (!heap)
    return DC::CopyAnsiChars(text.data(), 0, len, info.Dest, info.DestOffset, info.DestLen,
                             info.IgnoreErrors);
  void* buf = Load<void*>(info.Dest);
  const TConvertStatus status = DC::CopyAnsiCharsToHeap(
      info.StringHeap, text.data(), 0, len, buf, info.DestOffset, info.DestLen, info.IgnoreErrors);
  Store<void*>(info.Dest, buf);
  return status;
}

TConvertStatus PutWide(TConvertInfo& info, bool heap, WideString& text) {
  Int32 len = CopyLength(info, text);
  if (!heap)
    return DC::CopyWideChars(text.data(), 0, len, info.Dest, info.DestOffset, info.DestLen,
                             info.IgnoreErrors);
  void* buf = Load<void*>(info.Dest);
  const TConvertStatus status = DC::CopyWideCharsToHeap(
      info.StringHeap, text.data(), 0, len, buf, info.DestOffset, info.DestLen, info.IgnoreErrors);
  Store<void*>(info.Dest, buf);
  return status;
}

TConvertStatus ReadOrCopy(TConvertStatus read, TConvertStatus copy) {
  return read != csSuccess ? read : copy;
}

// 8-bit content into an 8-bit destination.
TConvertStatus AnsiToAnsi(TConvertInfo& info, bool heap) {
  Int32 offset, len;
  ReadWindow(info, heap, offset, len);
  AnsiString text;
  const TConvertStatus read = DC::ReadBlobAnsiText(DC::SlotBlob(info.Source), info.SourceOffset,
                                                   info.SourceLen, offset, len, text);
  return ReadOrCopy(read, PutAnsi(info, heap, text));
}

// 8-bit content into a UTF-16 destination.
TConvertStatus AnsiToWide(TConvertInfo& info, bool heap) {
  Int32 offset, len;
  ReadWindow(info, heap, offset, len);
  WideString text;
  const TConvertStatus read = DC::ReadBlobAnsiTextAsWide(
      DC::SlotBlob(info.Source), info.SourceOffset, info.SourceLen, offset, len, text);
  // The converted text is already cut to the room, so the copy would not see the cut: without
  // IgnoreErrors a cut read writes nothing, as the copies of unconverted text do.
  if (read != csSuccess && !info.IgnoreErrors) return read;
  return ReadOrCopy(read, PutWide(info, heap, text));
}

// UTF-16 content into an 8-bit destination.
TConvertStatus WideToAnsi(TConvertInfo& info, bool heap) {
  Int32 offset, len;
  ReadWindow(info, heap, offset, len);
  AnsiString text;
  const TConvertStatus read = DC::ReadBlobWideTextAsAnsi(
      DC::SlotBlob(info.Source), info.SourceOffset, info.SourceLen, offset, len, text, true);
  if (read != csSuccess && !info.IgnoreErrors) return read;  // as in AnsiToWide
  return ReadOrCopy(read, PutAnsi(info, heap, text));
}

// UTF-16 content into a UTF-16 destination; a dtBlob source (requireUnicode clear) answers the
// copy status alone.
TConvertStatus WideToWide(TConvertInfo& info, bool heap, bool requireUnicode) {
  Int32 offset, len;
  ReadWindow(info, heap, offset, len);
  WideString text;
  const TConvertStatus read =
      DC::ReadBlobWideText(DC::SlotBlob(info.Source), info.SourceOffset, info.SourceLen, offset,
                           len, text, requireUnicode);
  const TConvertStatus copy = PutWide(info, heap, text);
  return requireUnicode ? ReadOrCopy(read, copy) : copy;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// dtBlob: raw reading

TConvertStatus TBlobVariantSourceConverters::BlobToBool(TConvertInfo& ConvertInfo) {
  Word value;
  const TConvertStatus status = BlobHeld(ConvertInfo, value);
  if (status != csSuccess && !ConvertInfo.IgnoreErrors) return status;
  if (ConvertInfo.Dest) Store<Word>(ConvertInfo.Dest, value != 0 ? Word(0xFFFF) : Word(0));
  return status;
}

TConvertStatus TBlobVariantSourceConverters::BlobToInt8(TConvertInfo& ConvertInfo) {
  return BlobRaw<1>(ConvertInfo);
}
TConvertStatus TBlobVariantSourceConverters::BlobToUInt8(TConvertInfo& ConvertInfo) {
  return BlobRaw<1>(ConvertInfo);
}
TConvertStatus TBlobVariantSourceConverters::BlobToInt16(TConvertInfo& ConvertInfo) {
  return BlobRaw<2>(ConvertInfo);
}
TConvertStatus TBlobVariantSourceConverters::BlobToUInt16(TConvertInfo& ConvertInfo) {
  return BlobRaw<2>(ConvertInfo);
}
TConvertStatus TBlobVariantSourceConverters::BlobToInt32(TConvertInfo& ConvertInfo) {
  return BlobRaw<4>(ConvertInfo);
}
TConvertStatus TBlobVariantSourceConverters::BlobToUInt32(TConvertInfo& ConvertInfo) {
  return BlobRaw<4>(ConvertInfo);
}
TConvertStatus TBlobVariantSourceConverters::BlobToInt64(TConvertInfo& ConvertInfo) {
  return BlobRaw<8>(ConvertInfo);
}
TConvertStatus TBlobVariantSourceConverters::BlobToUInt64(TConvertInfo& ConvertInfo) {
  return BlobRaw<8>(ConvertInfo);
}
TConvertStatus TBlobVariantSourceConverters::BlobToSingle(TConvertInfo& ConvertInfo) {
  return BlobRaw<4>(ConvertInfo);
}
TConvertStatus TBlobVariantSourceConverters::BlobToFloat(TConvertInfo& ConvertInfo) {
  return BlobRaw<8>(ConvertInfo);
}
TConvertStatus TBlobVariantSourceConverters::BlobToExtended(TConvertInfo& ConvertInfo) {
  return BlobRaw<SizeOfExtended>(ConvertInfo);
}
TConvertStatus TBlobVariantSourceConverters::BlobToBCD(TConvertInfo& ConvertInfo) {
  return BlobRaw<8>(ConvertInfo);
}
TConvertStatus TBlobVariantSourceConverters::BlobToFMTBCD(TConvertInfo& ConvertInfo) {
  return BlobRaw<Int32(sizeof(TBcd))>(ConvertInfo);
}

TConvertStatus TBlobVariantSourceConverters::BlobToDate(TConvertInfo& ConvertInfo) {
  return BlobDayOrTime(ConvertInfo, DateDeltaDay);
}

TConvertStatus TBlobVariantSourceConverters::BlobToTime(TConvertInfo& ConvertInfo) {
  return BlobDayOrTime(ConvertInfo, 0);
}

TConvertStatus TBlobVariantSourceConverters::BlobToDateTime(TConvertInfo& ConvertInfo) {
  TRawDest d(ConvertInfo.Dest);
  TConvertStatus status = DC::CopyBlobToFixedBytes(DC::SlotBlob(ConvertInfo.Source), d.dest, 8,
                                                   ConvertInfo.IgnoreErrors);
  if (status == csSuccess && !ValidDateTimeMSecs(Load<Double>(d.dest)))
    status = csInvalidDateTimeValue;
  if (status != csSuccess && ConvertInfo.IgnoreErrors)
    Store<Double>(d.dest, DateDeltaDay * MSecsPerDayF);
  return status;
}

TConvertStatus TBlobVariantSourceConverters::BlobToSQLTimeStamp(TConvertInfo& ConvertInfo) {
  TSQLTimeStamp value;
  const TConvertStatus read = BlobHeld(ConvertInfo, value);
  if (read != csSuccess && !ConvertInfo.IgnoreErrors) return read;
  const TConvertStatus check = DC::ValidateSQLTimeStamp(value);
  if ((check == csSuccess || ConvertInfo.IgnoreErrors) && ConvertInfo.Dest)
    std::memcpy(ConvertInfo.Dest, &value, sizeof(value));
  return read != csSuccess ? read : check;
}

TConvertStatus TBlobVariantSourceConverters::BlobToSQLTimeStampOffset(TConvertInfo& ConvertInfo) {
  TSQLTimeStampOffset value;
  const TConvertStatus read = BlobHeld(ConvertInfo, value);
  if (read != csSuccess && !ConvertInfo.IgnoreErrors) return read;
  // The first 16 bytes are a TSQLTimeStamp; the offset minute is tested only when they pass and
  // the offset hour never.
  TSQLTimeStamp stamp;
  std::memcpy(&stamp, &value, sizeof(stamp));
  TConvertStatus check = DC::ValidateSQLTimeStamp(stamp);
  std::memcpy(&value, &stamp, sizeof(stamp));
  if (check == csSuccess && (value.TimeZoneMinute < 0 || value.TimeZoneMinute > 59)) {
    value.TimeZoneMinute = 0;
    check = csInvalidSQLTimeStampValue;
  }
  if ((check == csSuccess || ConvertInfo.IgnoreErrors) && ConvertInfo.Dest)
    std::memcpy(ConvertInfo.Dest, &value, sizeof(value));
  return read != csSuccess ? read : check;
}

// ---------------------------------------------------------------------------------------------
// dtBlob: text and variant destinations

TConvertStatus TBlobVariantSourceConverters::BlobToWideString(TConvertInfo& ConvertInfo) {
  return WideToWide(ConvertInfo, false, false);
}
TConvertStatus TBlobVariantSourceConverters::BlobToExtWideString(TConvertInfo& ConvertInfo) {
  return WideToWide(ConvertInfo, true, false);
}

TConvertStatus TBlobVariantSourceConverters::BlobToVariant(TConvertInfo& ConvertInfo) {
  TBlob* blob = DC::SlotBlob(ConvertInfo.Source);
  NY_ASSERT(ConvertInfo.SourceOffset >= 0, "NyDataTypeMap");
  const Int32 size = static_cast<Int32>(blob->GetSize());
  // An offset past the end leaves an empty array.
  const Int32 n = ConvertInfo.SourceOffset < size ? size - ConvertInfo.SourceOffset : 0;
  Variant bytes;
  const std::array<Int32, 2> bounds{0, n - 1};
  CreateVarArray(bytes, bounds, varByte);
  if (n > 0) {
    void* data = VarArrayLock(bytes);
    blob->Read(static_cast<UInt32>(ConvertInfo.SourceOffset), static_cast<UInt32>(n), data);
    VarArrayUnlock(bytes);
  }
  DC::SlotVariantObject(ConvertInfo.Dest)->Value = std::move(bytes);
  ConvertInfo.SourceLen = n;
  return csSuccess;
}

// ---------------------------------------------------------------------------------------------
// dtMemo and dtWideMemo: text reading

#define NY_MEMO_PARSE(Dest, Parse)                                                           \
  TConvertStatus TBlobVariantSourceConverters::MemoTo##Dest(TConvertInfo& ConvertInfo) {     \
    return MemoTo<false, Parse>(ConvertInfo);                                                \
  }                                                                                          \
  TConvertStatus TBlobVariantSourceConverters::WideMemoTo##Dest(TConvertInfo& ConvertInfo) { \
    return MemoTo<true, Parse>(ConvertInfo);                                                 \
  }

NY_MEMO_PARSE(Bool, ParsePlain<DC::TextToBool>)
NY_MEMO_PARSE(Int8, ParsePlain<DC::TextToInt8>)
NY_MEMO_PARSE(UInt8, ParsePlain<DC::TextToUInt8>)
NY_MEMO_PARSE(Int16, ParsePlain<DC::TextToInt16>)
NY_MEMO_PARSE(UInt16, ParsePlain<DC::TextToUInt16>)
NY_MEMO_PARSE(Int32, ParsePlain<DC::TextToInt32>)
NY_MEMO_PARSE(UInt32, ParsePlain<DC::TextToUInt32>)
NY_MEMO_PARSE(Int64, ParsePlain<DC::TextToInt64>)
NY_MEMO_PARSE(UInt64, ParsePlain<DC::TextToUInt64>)
NY_MEMO_PARSE(Single, ParsePlain<DC::TextToSingle>)
NY_MEMO_PARSE(Float, ParsePlain<DC::TextToFloat>)
NY_MEMO_PARSE(Extended, ParsePlain<DC::TextToExtended>)
NY_MEMO_PARSE(BCD, ParseDecimal<DC::TextToBCD>)
NY_MEMO_PARSE(FMTBCD, ParseDecimal<DC::TextToFMTBCD>)
NY_MEMO_PARSE(Date, ParseWithFormat<DC::TextToDate>)
NY_MEMO_PARSE(Time, ParseWithFormat<DC::TextToTime>)
NY_MEMO_PARSE(DateTime, ParseWithFormat<DC::TextToDateTime>)
NY_MEMO_PARSE(SQLTimeStamp, ParseSQLTimeStamp)
NY_MEMO_PARSE(SQLTimeStampOffset, ParseWithFormat<DC::TextToSQLTimeStampOffset>)

#undef NY_MEMO_PARSE

// ---------------------------------------------------------------------------------------------
// dtMemo and dtWideMemo: text destinations

TConvertStatus TBlobVariantSourceConverters::MemoToString(TConvertInfo& ConvertInfo) {
  return AnsiToAnsi(ConvertInfo, false);
}
TConvertStatus TBlobVariantSourceConverters::MemoToExtString(TConvertInfo& ConvertInfo) {
  return AnsiToAnsi(ConvertInfo, true);
}
TConvertStatus TBlobVariantSourceConverters::MemoToWideString(TConvertInfo& ConvertInfo) {
  return AnsiToWide(ConvertInfo, false);
}
TConvertStatus TBlobVariantSourceConverters::MemoToExtWideString(TConvertInfo& ConvertInfo) {
  return AnsiToWide(ConvertInfo, true);
}
TConvertStatus TBlobVariantSourceConverters::WideMemoToString(TConvertInfo& ConvertInfo) {
  return WideToAnsi(ConvertInfo, false);
}
TConvertStatus TBlobVariantSourceConverters::WideMemoToExtString(TConvertInfo& ConvertInfo) {
  return WideToAnsi(ConvertInfo, true);
}
TConvertStatus TBlobVariantSourceConverters::WideMemoToWideString(TConvertInfo& ConvertInfo) {
  return WideToWide(ConvertInfo, false, true);
}
TConvertStatus TBlobVariantSourceConverters::WideMemoToExtWideString(TConvertInfo& ConvertInfo) {
  return WideToWide(ConvertInfo, true, true);
}

// ---------------------------------------------------------------------------------------------
// Any BLOB: binary destinations

TConvertStatus TBlobVariantSourceConverters::MemoToBytes(TConvertInfo& ConvertInfo) {
  // A fixed-size buffer: its room is a real capacity, never "no limit".
  return DC::CopyBlobToBytes(DC::SlotBlob(ConvertInfo.Source), ConvertInfo.SourceOffset,
                             ConvertInfo.SourceLen, ConvertInfo.Dest, ConvertInfo.DestOffset,
                             ConvertInfo.DestLen, ConvertInfo.IgnoreErrors);
}

TConvertStatus TBlobVariantSourceConverters::MemoToVarBytes(TConvertInfo& ConvertInfo) {
  return DC::CopyBlobToVarBytes(DC::SlotBlob(ConvertInfo.Source), ConvertInfo.SourceOffset,
                                ConvertInfo.SourceLen, ConvertInfo.Dest, ConvertInfo.DestOffset,
                                ConvertInfo.DestLen, ConvertInfo.IgnoreErrors);
}

TConvertStatus TBlobVariantSourceConverters::MemoToExtBytes(TConvertInfo& ConvertInfo) {
  void* buf = Load<void*>(ConvertInfo.Dest);
  const TConvertStatus status =
      DC::CopyBlobToExtBytes(ConvertInfo.StringHeap, DC::SlotBlob(ConvertInfo.Source),
                             ConvertInfo.SourceOffset, ConvertInfo.SourceLen, buf,
                             ConvertInfo.DestOffset, ConvertInfo.DestLen, ConvertInfo.IgnoreErrors);
  Store<void*>(ConvertInfo.Dest, buf);
  return status;
}

TConvertStatus TBlobVariantSourceConverters::MemoToExtVarBytes(TConvertInfo& ConvertInfo) {
  void* buf = Load<void*>(ConvertInfo.Dest);
  const TConvertStatus status = DC::CopyBlobToExtVarBytes(
      ConvertInfo.StringHeap, DC::SlotBlob(ConvertInfo.Source), ConvertInfo.SourceOffset,
      ConvertInfo.SourceLen, buf, ConvertInfo.DestOffset, ConvertInfo.DestLen,
      ConvertInfo.IgnoreErrors);
  Store<void*>(ConvertInfo.Dest, buf);
  return status;
}
