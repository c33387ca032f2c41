#include <algorithm>
#include <cstring>
#include <limits>

#include "memdata/MemData_Blob.h"
#include "memdata/MemData_StringHeap.h"
#include "rtl/Ownership.h"
#include "rtl/SysUtils.h"
#include "typemap/NyDataTypeMap_Routines.h"

namespace {

constexpr const char* Unit = "NyDataTypeMap";

// The limit of a write into a BLOB: destLen minus destOffset when destLen is positive, and no
// limit when it is 0 or less before or after. Answers the count to write and the status.
TConvertStatus BlobLimit(Int32 sourceLen, Int32 destOffset, Int32& destLen, bool ignore,
                         TConvertStatus truncated, Int32& count, bool& write) {
  NY_ASSERT(destOffset >= 0, Unit);
  if (destLen > 0) destLen -= destOffset;
  if (destLen > 0 && destLen < sourceLen) {
    count = destLen;
    write = ignore;
    return truncated;
  }
  destLen = sourceLen;
  count = sourceLen;
  write = true;
  return csSuccess;
}

void WriteToBlob(TBlob* blob, Int32 destOffset, Int32 count, const void* source, int unitSize) {
  blob->EnableCache();
  if (destOffset == 0) blob->Clear();
  blob->Write(static_cast<UInt32>(destOffset) * unitSize,
              static_cast<UInt32>(std::max(count, 0)) * unitSize, source);
}

// Every copy into a BLOB: the count BlobLimit allows, write(count) when it allows a write, and
// the length the BLOB then has.
template <class F>
TConvertStatus CopyIntoBlob(TBlob* blob, Int32 sourceLen, Int32 destOffset, Int32& destLen,
                            bool ignore, TConvertStatus truncated, F&& write) {
  Int32 count;
  bool writes;
  const TConvertStatus status =
      BlobLimit(sourceLen, destOffset, destLen, ignore, truncated, count, writes);
  if (!writes) return status;
  NY_ASSERT(blob != nullptr, Unit);
  write(count);
  destLen += destOffset;
  return status;
}

// The steps of the BLOB-to-buffer copies. bounded: the room is a real capacity (a fixed-size
// buffer); otherwise a negative room means no limit (a heap buffer that grows).
TConvertStatus BlobCount(TBlob* blob, Int32 sourceOffset, Int32& sourceLen, Int32 destOffset,
                         Int32& destLen, bool ignore, bool bounded, Int32& count, bool& write) {
  NY_ASSERT(blob != nullptr, Unit);
  NY_ASSERT(sourceOffset >= 0 && destOffset >= 0, Unit);
  // An offset past the end leaves nothing to copy.
  sourceLen = std::max(static_cast<Int32>(blob->GetSize()) - sourceOffset, 0);
  destLen -= destOffset;
  const bool tooLong =
      bounded ? sourceLen > destLen : static_cast<UInt32>(sourceLen) > static_cast<UInt32>(destLen);
  if (tooLong) {
    count = destLen;
    write = ignore;
    return csBinaryTruncated;
  }
  count = sourceLen;
  write = true;
  return csSuccess;
}

void ReadFromBlob(TBlob* blob, Int32 sourceOffset, Int32 count, void* dest) {
  if (count > 0) blob->Read(static_cast<UInt32>(sourceOffset), static_cast<UInt32>(count), dest);
}

// Every copy out of a BLOB into a buffer: the count BlobCount allows, read(count) when there is
// something to read, and the length the destination then has.
template <class F>
TConvertStatus CopyOutOfBlob(TBlob* blob, Int32 sourceOffset, Int32& sourceLen, Int32 destOffset,
                             Int32& destLen, bool ignore, bool bounded, F&& read) {
  Int32 count;
  bool writes;
  const TConvertStatus status =
      BlobCount(blob, sourceOffset, sourceLen, destOffset, destLen, ignore, bounded, count, writes);
  if (!writes) return status;
  if (count >= 0) read(count);
  destLen = destOffset + count;
  return status;
}

TConvertStatus ReadBlobUnits(TBlob* blob, Int32& sourceOffset, Int32& sourceLen, Int32 destOffset,
                             Int32 destLen, void* (*reserve)(void* text, Int32 units), void* text,
                             int unitSize) {
  NY_ASSERT(sourceOffset >= 0, Unit);
  // An odd last byte of 16-bit content is a unit of its own with a zero high byte, as the
  // record store reads it: no byte is dropped.
  const UInt32 size = blob->GetSize();
  sourceLen = static_cast<Int32>((size + unitSize - 1) / unitSize) - sourceOffset;
  const Int32 room = destLen - destOffset;
  TConvertStatus status = csSuccess;
  Int32 count = sourceLen;
  if (room != -1 && room < sourceLen) {
    count = room;
    status = csStringTruncated;
  }
  if (count > 0) {
    void* data = reserve(text, count);  // zero-filled
    const UInt32 read = blob->Read(static_cast<UInt32>(sourceOffset) * unitSize,
                                   static_cast<UInt32>(count) * unitSize, data);
    reserve(text, static_cast<Int32>((read + unitSize - 1) / unitSize));
  }
  sourceOffset = 0;
  return status;
}

AnsiString WideToAnsi(const WideString& w) {
  const size_t n = UnicodeToUtf8(nullptr, 0, w.data(), w.size());
  AnsiString s(n - 1, '\0');
  UnicodeToUtf8(s.data(), n, w.data(), w.size());
  return s;
}

WideString AnsiToWide(const AnsiString& s) {
  const size_t n = Utf8ToUnicode(nullptr, 0, s.data(), s.size());
  WideString w(n - 1, u'\0');
  Utf8ToUnicode(w.data(), n, s.data(), s.size());
  return w;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Into BLOBs

TConvertStatus TDataConverters::CopyBytesToBlob(const void* source, Int32 sourceOffset,
                                                Int32& sourceLen, TBlob* blob, Int32 destOffset,
                                                Int32& destLen, bool ignore) {
  NY_ASSERT(sourceOffset >= 0, Unit);
  sourceLen -= sourceOffset;
  return CopyIntoBlob(blob, sourceLen, destOffset, destLen, ignore, csBinaryTruncated,
                      [&](Int32 count) {
                        WriteToBlob(blob, destOffset, count, PtrOffset(source, sourceOffset), 1);
                      });
}

TConvertStatus TDataConverters::PutBytesToBlob(const void* source, Int32 sourceLen, TBlob* blob,
                                               Int32& destLen, bool ignore) {
  return CopyBytesToBlob(source, 0, sourceLen, blob, 0, destLen, ignore);
}

TConvertStatus TDataConverters::CopyAnsiTextToBlob(std::string_view text, Int32 sourceOffset,
                                                   Int32& sourceLen, TBlob* blob, Int32 destOffset,
                                                   Int32& destLen, bool ignore) {
  NY_ASSERT(sourceOffset >= 0, Unit);
  sourceLen = static_cast<Int32>(text.size()) - sourceOffset;
  return CopyIntoBlob(blob, sourceLen, destOffset, destLen, ignore, csStringTruncated,
                      [&](Int32 count) {
                        if (blob->GetSize() == 0)
                          blob->SetIsUnicode(false);
                        else
                          NY_ASSERT(!blob->IsUnicode(), Unit);
                        WriteToBlob(blob, destOffset, count,
                                    text.data() + std::min<size_t>(sourceOffset, text.size()), 1);
                      });
}

TConvertStatus TDataConverters::CopyWideTextToBlob(std::u16string_view text, Int32 sourceOffset,
                                                   Int32& sourceLen, TBlob* blob, Int32 destOffset,
                                                   Int32& destLen, bool ignore, bool setUnicode) {
  NY_ASSERT(sourceOffset >= 0, Unit);
  sourceLen = static_cast<Int32>(text.size()) - sourceOffset;
  return CopyIntoBlob(blob, sourceLen, destOffset, destLen, ignore, csStringTruncated,
                      [&](Int32 count) {
                        if (setUnicode) {
                          if (blob->GetSize() == 0)
                            blob->SetIsUnicode(true);
                          else
                            NY_ASSERT(blob->IsUnicode(), Unit);
                        }
                        WriteToBlob(blob, destOffset, count,
                                    text.data() + std::min<size_t>(sourceOffset, text.size()), 2);
                      });
}

// ---------------------------------------------------------------------------------------------
// Out of BLOBs

TConvertStatus TDataConverters::CopyBlobToFixedBytes(TBlob* blob, void* dest, Int32 destLen,
                                                     bool ignore) {
  NY_ASSERT(blob != nullptr, Unit);
  const Int32 size = static_cast<Int32>(blob->GetSize());
  if (size == 0) {
    if (destLen > 0) std::memset(dest, 0, static_cast<size_t>(destLen));
    return csSuccess;
  }
  if (size == destLen) {
    ReadFromBlob(blob, 0, size, dest);
    return csSuccess;
  }
  if (ignore) ReadFromBlob(blob, 0, std::min(size, destLen), dest);
  return csInvalidBlobValue;
}

TConvertStatus TDataConverters::CopyBlobToBytes(TBlob* blob, Int32 sourceOffset, Int32& sourceLen,
                                                void* dest, Int32 destOffset, Int32& destLen,
                                                bool ignore) {
  return CopyOutOfBlob(
      blob, sourceOffset, sourceLen, destOffset, destLen, ignore, true,
      [&](Int32 count) { ReadFromBlob(blob, sourceOffset, count, PtrOffset(dest, destOffset)); });
}

TConvertStatus TDataConverters::CopyBlobToVarBytes(TBlob* blob, Int32 sourceOffset,
                                                   Int32& sourceLen, void* dest, Int32 destOffset,
                                                   Int32& destLen, bool ignore) {
  destLen = std::min(destLen, MaxVarBytesLength);
  return CopyOutOfBlob(blob, sourceOffset, sourceLen, destOffset, destLen, ignore, true,
                       [&](Int32 count) {
                         Store<Word>(dest, static_cast<Word>(destOffset + count));
                         ReadFromBlob(blob, sourceOffset, count,
                                      PtrOffset(dest, 2 + static_cast<NativeInt>(destOffset)));
                       });
}

TConvertStatus TDataConverters::CopyBlobToExtBytes(TStringHeap* heap, TBlob* blob,
                                                   Int32 sourceOffset, Int32& sourceLen,
                                                   void*& dest, Int32 destOffset, Int32& destLen,
                                                   bool ignore) {
  return CopyOutOfBlob(
      blob, sourceOffset, sourceLen, destOffset, destLen, ignore, false, [&](Int32 count) {
        Byte* buf = ReplaceHeapBuffer(heap, dest, destOffset + count, 0, destOffset);
        if (buf) ReadFromBlob(blob, sourceOffset, count, buf + destOffset);
      });
}

TConvertStatus TDataConverters::CopyBlobToExtVarBytes(TStringHeap* heap, TBlob* blob,
                                                      Int32 sourceOffset, Int32& sourceLen,
                                                      void*& dest, Int32 destOffset, Int32& destLen,
                                                      bool ignore) {
  // No limit, or any room, stops where the length word does.
  if (destLen < destOffset || destLen > MaxVarBytesLength) destLen = MaxVarBytesLength;
  return CopyOutOfBlob(
      blob, sourceOffset, sourceLen, destOffset, destLen, ignore, true, [&](Int32 count) {
        Byte* buf = ReplaceHeapBuffer(heap, dest, destOffset + count + 2, 2, destOffset);
        Store<Word>(buf, static_cast<Word>(destOffset + count));
        ReadFromBlob(blob, sourceOffset, count, buf + 2 + destOffset);
      });
}

TConvertStatus TDataConverters::ReadBlobAnsiText(TBlob* blob, Int32& sourceOffset, Int32& sourceLen,
                                                 Int32 destOffset, Int32 destLen,
                                                 AnsiString& text) {
  text.clear();
  NY_ASSERT(blob != nullptr, Unit);
  NY_ASSERT(!blob->IsUnicode(), Unit);
  return ReadBlobUnits(
      blob, sourceOffset, sourceLen, destOffset, destLen,
      [](void* t, Int32 units) -> void* {
        auto* s = static_cast<AnsiString*>(t);
        s->resize(static_cast<size_t>(units));
        return s->data();
      },
      &text, 1);
}

TConvertStatus TDataConverters::ReadBlobWideText(TBlob* blob, Int32& sourceOffset, Int32& sourceLen,
                                                 Int32 destOffset, Int32 destLen, WideString& text,
                                                 bool requireUnicode) {
  text.clear();
  NY_ASSERT(blob != nullptr, Unit);
  if (requireUnicode) NY_ASSERT(blob->IsUnicode(), Unit);
  return ReadBlobUnits(
      blob, sourceOffset, sourceLen, destOffset, destLen,
      [](void* t, Int32 units) -> void* {
        auto* w = static_cast<WideString*>(t);
        w->resize(static_cast<size_t>(units));
        return w->data();
      },
      &text, 2);
}

TConvertStatus TDataConverters::ReadBlobAnsiTextAsWide(TBlob* blob, Int32& sourceOffset,
                                                       Int32& sourceLen, Int32 destOffset,
                                                       Int32 destLen, WideString& text) {
  // Up to three bytes make one UTF-16 unit. "No limit" stays no limit.
  Int32 bytes = destLen;
  if (destLen > 0)
    bytes = destLen > std::numeric_limits<Int32>::max() / 3 ? std::numeric_limits<Int32>::max()
                                                            : destLen * 3;
  AnsiString s;
  const TConvertStatus status =
      ReadBlobAnsiText(blob, sourceOffset, sourceLen, destOffset, bytes, s);
  text = AnsiToWide(s);
  sourceLen = static_cast<Int32>(text.size());
  sourceOffset = 0;
  return status;
}

TConvertStatus TDataConverters::ReadBlobWideTextAsAnsi(TBlob* blob, Int32& sourceOffset,
                                                       Int32& sourceLen, Int32 destOffset,
                                                       Int32 destLen, AnsiString& text,
                                                       bool requireUnicode) {
  WideString w;
  const TConvertStatus status =
      ReadBlobWideText(blob, sourceOffset, sourceLen, destOffset, destLen, w, requireUnicode);
  text = WideToAnsi(w);
  sourceLen = static_cast<Int32>(text.size());
  sourceOffset = 0;
  return status;
}

// ---------------------------------------------------------------------------------------------
// Plain copies of slots

TConvertStatus TDataConverters::CopyFloatValue(TConvertInfo& ConvertInfo) {
  std::memmove(ConvertInfo.Dest, ConvertInfo.Source, 8);
  return csSuccess;
}

TConvertStatus TDataConverters::CopyBlobReference(TConvertInfo& ConvertInfo) {
  TSharedObject* source = TSharedObject::FromHandle(Load<void*>(ConvertInfo.Source));
  TSharedObject* old = TSharedObject::FromHandle(Load<void*>(ConvertInfo.Dest));
  // The copy holds a reference of its own, so that freeing both records frees the BLOB once; the
  // reference is added before the old one goes, in case both are the same BLOB.
  TSharedObject* held = TRef<TSharedObject>::Share(source).Detach();
  Store<void*>(ConvertInfo.Dest, held ? held->GetHandle() : nullptr);
  TSharedObject::Free(old);
  return csSuccess;
}
