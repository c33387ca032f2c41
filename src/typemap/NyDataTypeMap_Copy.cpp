/*
 * Moves character and byte values between raw memory, string-heap buffers and string objects,
 * reporting the outcome of a copy as a TConvertStatus. The copies that take offsets end in
 * CopyMeasured, which lets Measure work out how much fits and then runs a small writer that knows
 * the destination's layout. Lengths passed by reference serve as input and result: the whole
 * source and the capacity go in, the remaining source and the length reached come out. Heap
 * variants get their memory through ReplaceHeapBuffer, which also disposes the buffer it replaces.
 * The later methods go the other way, from buffers into strings, or copy values of fixed size.
 */
#include <algorithm>
#include <cstring>

#include "memdata/MemData_StringHeap.h"
#include "rtl/SysUtils.h"
#include "typemap/NyDataTypeMap_Routines.h"

NY_CLASS_IMPL(TDataConverters, TObject)

namespace {

constexpr const char* Unit = "NyDataTypeMap";

Int32 AnsiLength(const void* p) {
  return static_cast<Int32>(std::strlen(static_cast<const char*>(p)));
}

// The result counts two-byte units, not bytes. The source must end in a zero unit, since nothing
// else stops the loop.
Int32 WideLength(const void* p) {
  Int32 n = 0;
  while (Load<WideChar>(PtrOffset(p, 2 * static_cast<NativeInt>(n))) != 0) ++n;
  return n;
}

// Steps shared by every copy into a buffer: the remaining source, the room, the count to copy
// (negative: copy nothing) and the status.
TConvertStatus Measure(Int32 sourceOffset, Int32& sourceLen, Int32 destOffset, Int32& destLen,
                       bool ignore, TConvertStatus truncated, Int32& count, bool& write) {
  NY_ASSERT(sourceOffset >= 0 && destOffset >= 0, Unit);
  // Both lengths turn from totals into remainders. A source of 10 with offset 2 leaves 8, a
  // capacity of 20 with offset 5 leaves 15, so 8 units fit and the destination ends up 5 + 8 = 13
  // long.
  sourceLen -= sourceOffset;
  destLen -= destOffset;
  if (destLen >= sourceLen) {
    count = sourceLen;
    destLen = sourceLen;
    write = true;
    return csSuccess;
  }
  // Too little room: for a source of 10, a capacity of 6 with offset 2 leaves 4. With ignore those
  // 4 are copied; without it nothing is written and destLen goes back to the caller as the room of
  // 4, not as a length. The status is the truncated one either way.
  count = destLen;
  write = ignore;
  return truncated;
}

// Every copy into a buffer: Measure, then write(count) when there is something to write (count
// not negative), and the length the destination then has.
template <class F>
TConvertStatus CopyMeasured(Int32 sourceOffset, Int32& sourceLen, Int32 destOffset, Int32& destLen,
                            bool ignore, TConvertStatus truncated, F&& write) {
  Int32 count;
  bool writes;
  const TConvertStatus status =
      Measure(sourceOffset, sourceLen, destOffset, destLen, ignore, truncated, count, writes);
  if (!writes) return status;
  if (count >= 0) write(count);
  // Measure left destLen without the offset, so it is added back: the reported length includes the
  // part in front of destOffset.
  destLen = count + destOffset;
  return status;
}

// A heap buffer grows, so a negative room puts no limit on a copy into one.
void NoLimitForHeap(Int32 sourceOffset, Int32 sourceLen, Int32 destOffset, Int32& destLen) {
  // With destLen -1, destOffset 4 and 7 source units left, destLen becomes 11, and Measure then
  // finds a room of exactly 7. A capacity that is not below the offset stays a real limit.
  if (destLen - destOffset < 0) destLen = destOffset + std::max(sourceLen - sourceOffset, 0);
}

void CopyUnits(void* dest, NativeInt destUnit, const void* source, NativeInt sourceUnit,
               Int32 count, int unitSize) {
  // memmove permits source and destination to overlap, and a count of 0 or less touches neither
  // pointer. Offsets arrive in units and are scaled here as NativeInt, so the product is not
  // formed in 32 bits.
  if (count > 0)
    std::memmove(PtrOffset(dest, destUnit * unitSize), PtrOffset(source, sourceUnit * unitSize),
                 static_cast<size_t>(count) * unitSize);
}

TConvertStatus CopyChars(const void* source, Int32 sourceOffset, Int32& sourceLen, void* dest,
                         Int32 destOffset, Int32& destLen, bool ignore, int unitSize) {
  // A negative length means zero-terminated text. It is measured from the start of the source, so
  // this has to happen before Measure subtracts the offset.
  if (sourceLen < 0) sourceLen = unitSize == 1 ? AnsiLength(source) : WideLength(source);
  return CopyMeasured(
      sourceOffset, sourceLen, destOffset, destLen, ignore, csStringTruncated, [&](Int32 count) {
        CopyUnits(dest, destOffset, source, sourceOffset, count, unitSize);
        // The terminator goes one unit behind the copied text and is not counted in destLen. The
        // destination therefore needs space for one unit more than the capacity passed in.
        std::memset(PtrOffset(dest, (static_cast<NativeInt>(destOffset) + count) * unitSize), 0,
                    static_cast<size_t>(unitSize));
      });
}

TConvertStatus CopyCharsToHeap(TStringHeap* heap, const void* source, Int32 sourceOffset,
                               Int32& sourceLen, void*& dest, Int32 destOffset, Int32& destLen,
                               bool ignore, int unitSize) {
  if (sourceLen < 0) sourceLen = unitSize == 1 ? AnsiLength(source) : WideLength(source);
  // The source length must be settled before this call; a length still negative would make the
  // room 0 instead of the size of the text.
  NoLimitForHeap(sourceOffset, sourceLen, destOffset, destLen);
  return CopyMeasured(sourceOffset, sourceLen, destOffset, destLen, ignore, csStringTruncated,
                      [&](Int32 count) {
                        // The extra unit is for the terminator. Wide text with destOffset 4 and
                        // count 7 needs 12 units or 24 bytes, keeps the first 8 bytes of the old
                        // buffer and has its terminator at byte 22.
                        const Int32 units = destOffset + count + 1;
                        // The old buffer is disposed inside this call, before the source is read,
                        // so source must not point into the buffer that dest holds.
                        Byte* buf = TDataConverters::ReplaceHeapBuffer(heap, dest, units * unitSize,
                                                                       0, destOffset * unitSize);
                        CopyUnits(buf, destOffset, source, sourceOffset, count, unitSize);
                        std::memset(buf + static_cast<NativeInt>(units - 1) * unitSize, 0,
                                    static_cast<size_t>(unitSize));
                      });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Heap buffers

Byte* TDataConverters::ReplaceHeapBuffer(TStringHeap* heap, void*& slotBuffer, Int32 size,
                                         Int32 prefix, Int32 keep) {
  NY_ASSERT(heap != nullptr, Unit);
  // The new buffer is taken while the old one still exists, because the kept bytes are copied
  // across. The first prefix bytes are left unset for the caller to fill in.
  auto* buf = static_cast<Byte*>(heap->Alloc(size));
  if (buf && keep > 0) std::memset(buf + prefix, 0, static_cast<size_t>(keep));
  if (void* old = slotBuffer) {
    // A shorter old buffer lends what it has; the rest of the kept part reads as zeros.
    const Int32 have = std::min(keep, std::max(TStringHeap::BufCapacity(old) - prefix, 0));
    // With keep 10, prefix 2 and an old capacity of 8, have is 6: six bytes come from the old
    // buffer and the last four stay zero.
    if (buf && have > 0)
      std::memcpy(buf + prefix, PtrOffset(old, prefix), static_cast<size_t>(have));
    heap->DisposeBuf(old);
  }
  // The slot is overwritten even when the allocation returned null, so it does not go on pointing
  // at the disposed buffer.
  slotBuffer = buf;
  return buf;
}

// ---------------------------------------------------------------------------------------------
// Characters

TConvertStatus TDataConverters::CopyAnsiChars(const void* source, Int32 sourceOffset,
                                              Int32& sourceLen, void* dest, Int32 destOffset,
                                              Int32& destLen, bool ignore) {
  return CopyChars(source, sourceOffset, sourceLen, dest, destOffset, destLen, ignore, 1);
}

// Offsets and lengths count two-byte units here, whereas CopyAnsiChars counts bytes.
TConvertStatus TDataConverters::CopyWideChars(const void* source, Int32 sourceOffset,
                                              Int32& sourceLen, void* dest, Int32 destOffset,
                                              Int32& destLen, bool ignore) {
  return CopyChars(source, sourceOffset, sourceLen, dest, destOffset, destLen, ignore, 2);
}

// dest is a reference because a write replaces the pointer. Copies of the old pointer held
// elsewhere are stale after such a call.
TConvertStatus TDataConverters::CopyAnsiCharsToHeap(TStringHeap* heap, const void* source,
                                                    Int32 sourceOffset, Int32& sourceLen,
                                                    void*& dest, Int32 destOffset, Int32& destLen,
                                                    bool ignore) {
  return CopyCharsToHeap(heap, source, sourceOffset, sourceLen, dest, destOffset, destLen, ignore,
                         1);
}

TConvertStatus TDataConverters::CopyWideCharsToHeap(TStringHeap* heap, const void* source,
                                                    Int32 sourceOffset, Int32& sourceLen,
                                                    void*& dest, Int32 destOffset, Int32& destLen,
                                                    bool ignore) {
  return CopyCharsToHeap(heap, source, sourceOffset, sourceLen, dest, destOffset, destLen, ignore,
                         2);
}

// ---------------------------------------------------------------------------------------------
// Bytes

TConvertStatus TDataConverters::CopyBinary(const void* source, Int32 sourceOffset, Int32& sourceLen,
                                           void* dest, Int32 destOffset, Int32& destLen,
                                           bool ignore) {
  // No terminator is added, so the destination needs no more than destLen bytes.
  return CopyMeasured(
      sourceOffset, sourceLen, destOffset, destLen, ignore, csBinaryTruncated,
      [&](Int32 count) { CopyUnits(dest, destOffset, source, sourceOffset, count, 1); });
}

TConvertStatus TDataConverters::CopyVarBytes(const void* source, Int32 sourceOffset,
                                             Int32& sourceLen, void* dest, Int32 destOffset,
                                             Int32& destLen, bool ignore) {
  // The length is stored in a Word in front of the data, so the capacity is capped before
  // measuring; a longer source then counts as truncated.
  destLen = std::min(destLen, MaxVarBytesLength);
  return CopyMeasured(sourceOffset, sourceLen, destOffset, destLen, ignore, csBinaryTruncated,
                      [&](Int32 count) {
                        // The stored length covers the whole value, including what lies before
                        // destOffset. With destOffset 3 and count 5 the word is 8 and the new data
                        // starts at byte 5 of dest, as offsets do not count the two length bytes.
                        Store<Word>(dest, static_cast<Word>(destOffset + count));
                        CopyUnits(PtrOffset(dest, 2), destOffset, source, sourceOffset, count, 1);
                      });
}

TConvertStatus TDataConverters::CopyExtBytes(TStringHeap* heap, const void* source,
                                             Int32 sourceOffset, Int32& sourceLen, void*& dest,
                                             Int32 destOffset, Int32& destLen, bool ignore) {
  NoLimitForHeap(sourceOffset, sourceLen, destOffset, destLen);
  return CopyMeasured(
      sourceOffset, sourceLen, destOffset, destLen, ignore, csBinaryTruncated, [&](Int32 count) {
        // One byte more than the value is requested, so the size is at least 1 even for an empty
        // value.
        Byte* buf =
            TDataConverters::ReplaceHeapBuffer(heap, dest, destOffset + count + 1, 0, destOffset);
        CopyUnits(buf, destOffset, source, sourceOffset, count, 1);
        buf[destOffset + count] = 0;  // the spare byte holds nothing of the value
      });
}

TConvertStatus TDataConverters::CopyExtVarBytes(TStringHeap* heap, const void* source,
                                                Int32 sourceOffset, Int32& sourceLen, void*& dest,
                                                Int32 destOffset, Int32& destLen, bool ignore) {
  NoLimitForHeap(sourceOffset, sourceLen, destOffset, destLen);
  // The cap has to follow NoLimitForHeap, which may raise destLen to any source length. Even a
  // growing heap buffer cannot hold more than the length word can state.
  destLen = std::min(destLen, MaxVarBytesLength);
  return CopyMeasured(
      sourceOffset, sourceLen, destOffset, destLen, ignore, csBinaryTruncated, [&](Int32 count) {
        Byte* buf =
            TDataConverters::ReplaceHeapBuffer(heap, dest, destOffset + count + 2, 2, destOffset);
        // ReplaceHeapBuffer was told to skip a prefix of 2, so the length word is not carried over
        // from the old buffer and must be written here.
        Store<Word>(buf, static_cast<Word>(destOffset + count));
        CopyUnits(buf + 2, destOffset, source, sourceOffset, count, 1);
      });
}

TConvertStatus TDataConverters::PutBinary(const void* source, Int32& sourceLen, void* dest,
                                          Int32& destLen, bool ignore) {
  return CopyBinary(source, 0, sourceLen, dest, 0, destLen, ignore);
}

TConvertStatus TDataConverters::PutVarBytes(const void* source, Int32& sourceLen, void* dest,
                                            Int32& destLen, bool ignore) {
  return CopyVarBytes(source, 0, sourceLen, dest, 0, destLen, ignore);
}

// Of the Put methods this one alone takes a destination offset, so a value can be appended piece
// by piece while the earlier bytes are kept.
TConvertStatus TDataConverters::PutExtBytes(TStringHeap* heap, const void* source, Int32& sourceLen,
                                            void*& dest, Int32 destOffset, Int32& destLen,
                                            bool ignore) {
  return CopyExtBytes(heap, source, 0, sourceLen, dest, destOffset, destLen, ignore);
}

TConvertStatus TDataConverters::PutExtVarBytes(TStringHeap* heap, const void* source,
                                               Int32& sourceLen, void*& dest, Int32& destLen,
                                               bool ignore) {
  return CopyExtVarBytes(heap, source, 0, sourceLen, dest, 0, destLen, ignore);
}

TConvertStatus TDataConverters::CopyFixedBytes(const void* source, Int32 sourceLen, void* dest,
                                               Int32 destLen, bool ignore) {
  // A fixed field has no place to record a length, so a source that is shorter is as invalid as
  // one that is longer.
  if (sourceLen == destLen) {
    CopyUnits(dest, 0, source, 0, sourceLen, 1);
    return csSuccess;
  }
  // With ignore, 10 source bytes for a field of 16 fill the first 10 and leave the last 6 as they
  // were. The status still says invalid.
  if (ignore) CopyUnits(dest, 0, source, 0, std::min(sourceLen, destLen), 1);
  return csInvalidBinaryValue;
}

TConvertStatus TDataConverters::CopyVarBytesToFixed(const void* source, void* dest, Int32 destLen,
                                                    bool ignore) {
  return CopyFixedBytes(PtrOffset(source, 2), Load<Word>(source), dest, destLen, ignore);
}

// ---------------------------------------------------------------------------------------------
// Buffers into strings

void TDataConverters::BytesToAnsiStr(const void* buffer, Int32& len, AnsiString& text) {
  // Trailing zero bytes are treated as padding and cut, while zeros inside stay: 41 00 42 00 00
  // gives three characters and len 3.
  const auto* p = static_cast<const char*>(buffer);
  while (len > 0 && p[len - 1] == 0) --len;
  if (len < 0) len = 0;
  text.assign(p, static_cast<size_t>(len));
}

// len goes in as bytes and comes out as two-byte units.
void TDataConverters::BytesToWideStr(const void* buffer, Int32& len, WideString& text) {
  text.clear();
  if (len <= 0) {
    len = 0;
    return;
  }
  const auto* p = static_cast<const Byte*>(buffer);
  // An odd last byte that is not zero becomes a character of its own: 5 bytes give two whole units
  // and a third one with the value of the fifth byte. It is not zero, so there is no padding to
  // trim.
  if ((len & 1) != 0 && p[len - 1] != 0) {
    const Int32 units = (len + 1) / 2;
    text.resize(static_cast<size_t>(units));
    std::memcpy(text.data(), p, static_cast<size_t>(len - 1));
    text[units - 1] = p[len - 1];
    len = units;
    return;
  }
  // An odd last byte that is zero is dropped by the division, then trailing zero units are
  // trimmed.
  Int32 units = len / 2;
  while (units > 0 && Load<WideChar>(p + 2 * (units - 1)) == 0) --units;
  text.resize(static_cast<size_t>(units));
  if (units > 0) std::memcpy(text.data(), p, static_cast<size_t>(units) * 2);
  len = units;
}

void TDataConverters::VarBytesToAnsiStr(const void* buffer, AnsiString& text, Int32& len) {
  // The length word decides, so trailing zeros are kept, unlike in BytesToAnsiStr.
  len = Load<Word>(buffer);
  text.assign(reinterpret_cast<const char*>(PtrOffset(buffer, 2)), static_cast<size_t>(len));
}

void TDataConverters::VarBytesToWideStr(const void* buffer, WideString& text, Int32& len) {
  const Int32 bytes = Load<Word>(buffer);
  // Rounded up so that an odd byte has a place: 5 bytes make 3 units. The text is filled with
  // zeros first, which leaves the sixth byte defined.
  len = (bytes + 1) / 2;
  text.assign(static_cast<size_t>(len), u'\0');
  if (bytes > 0) std::memcpy(text.data(), PtrOffset(buffer, 2), static_cast<size_t>(bytes));
}

void TDataConverters::BufferToAnsiStr(AnsiString& text, const void* buffer, Int32 len) {
  if (!buffer) {
    text.clear();
    return;
  }
  if (len < 0) len = AnsiLength(buffer);
  text.assign(static_cast<const char*>(buffer), static_cast<size_t>(len));
}

void TDataConverters::BufferToWideStr(WideString& text, const void* buffer, Int32 len) {
  if (!buffer) {
    text.clear();
    return;
  }
  // len counts characters, not bytes; a negative one asks for the terminator to be searched.
  if (len < 0) len = WideLength(buffer);
  text.resize(static_cast<size_t>(len));
  if (len > 0) std::memcpy(text.data(), buffer, static_cast<size_t>(len) * 2);
}

// The slot holds a pointer to the text, not the text itself. A null pointer in it gives an empty
// string.
void TDataConverters::ExtBufferToAnsiStr(AnsiString& text, const void* slot, Int32 len) {
  BufferToAnsiStr(text, Load<void*>(slot), len);
}

void TDataConverters::ExtBufferToWideStr(WideString& text, const void* slot, Int32 len) {
  BufferToWideStr(text, Load<void*>(slot), len);
}

// ---------------------------------------------------------------------------------------------
// Variants and plain copies

TConvertStatus TDataConverters::GetVariantData(const Variant& value, const void*& data,
                                               Int32& size) {
  size_t n = 0;
  const bool known = VarRawData(value, data, n);
  size = static_cast<Int32>(n);
  return known ? csSuccess : csInvalidDataMapping;
}

// The width is fixed, so any lengths in ConvertInfo are not consulted. Dest and Source may be the
// same address, which memmove permits; the word and long versions work alike.
TConvertStatus TDataConverters::CopyByteValue(TConvertInfo& ConvertInfo) {
  std::memmove(ConvertInfo.Dest, ConvertInfo.Source, 1);
  return csSuccess;
}

TConvertStatus TDataConverters::CopyWordValue(TConvertInfo& ConvertInfo) {
  std::memmove(ConvertInfo.Dest, ConvertInfo.Source, 2);
  return csSuccess;
}

TConvertStatus TDataConverters::CopyLongValue(TConvertInfo& ConvertInfo) {
  std::memmove(ConvertInfo.Dest, ConvertInfo.Source, 4);
  return csSuccess;
}
