// The binary reader: BSON with every size and count checked against the data that holds it.

#include <algorithm>
#include <cstring>

#include "core/CLRClasses.h"
#include "rtl/SysUtils.h"
#include "security/json/HxJsonConsts.h"
#include "security/json/HxJson_Binary.h"
#include "security/json/HxJson_Decimal128.h"
#include "security/json/HxJson_Readers.h"

// Reads BSON from a stream one token at a time: ReadTag gives the kind of the next value, and the
// caller then reads its name, size and payload with the matching methods. pos_ mirrors the
// stream's position and has to move with every read or seek, since the bounds checks rest on it.
// levels_ is a stack of end positions of the open documents and code-with-scope values; reading a
// size pushes to it, and the 0 byte that ends a document pops it and proves the declared size
// exact. BeginRead has to run first, because it resets this state.
NY_CLASS_IMPL(TJSONBinaryReader, TJSONStreamReader)

namespace {

// The smallest code-with-scope value: its size, an empty string, an empty document.
constexpr Int64 kMinCodeWithScope = 4 + 5 + 5;
// An empty document: the four size bytes and the final 0.
constexpr Int64 kMinDocument = 5;
constexpr Int64 kNameChunk = 256;

// A symbol becomes jtNone, which BeginRead lists among the invalid array tags, while a type byte
// outside the list raises an exception. jtArrayEnd is never returned, because arrays end with the
// same 0 byte as objects.
TNyJSONTag TagOfType(Byte type) {
  switch (type) {
    case btDocumentEnd:
      return jtObjectEnd;
    case btDouble:
      return jtDouble;
    case btString:
      return jtString;
    case btObject:
      return jtObject;
    case btArray:
      return jtArray;
    case btBinary:
      return jtBinary;
    case btUndefined:
      return jtUndefined;
    case btObjectId:
      return jtObjectId;
    case btBoolean:
      return jtBoolean;
    case btDateTime:
      return jtDateTime;
    case btNull:
      return jtNull;
    case btRegex:
      return jtRegex;
    case btDBPointer:
      return jtDBPointer;
    case btJavaCode:
      return jtJavaCode;
    case btSymbol:
      return jtNone;
    case btJavaScopeCode:
      return jtJavaScopeCode;
    case btInt32:
      return jtInt32;
    case btTimeStamp:
      return jtTimestamp;
    case btInt64:
      return jtInt64;
    case btDecimal128:
      return jtDecimal128;
    case btMaxKey:
      return jtMaxKey;
    case btMinKey:
      return jtMinKey;
    default:
      throw Exception(Format(SJSONInternalError, {"TJSONBinaryReader.ReadTag", "Tag",
                                                  IntToStr(static_cast<int>(type))}));
  }
}

}  // namespace

void TJSONBinaryReader::BeginRead() {
  if (!Stream) throw ArgumentException();
  CurrentTag = jtNone;
  Started = false;
  // Both end tags close an array here, as ReadTag can only report jtObjectEnd for the 0 byte.
  ArrayEndTags = JSONTagSet({jtObjectEnd, jtArrayEnd});
  InvalidArrayTags = JSONTagSet({jtNone});
  levels_.clear();
  pos_ = Stream->GetPosition();
  end_ = std::max(pos_, Stream->GetSize());
  // A negative Size means that the data runs to the end of the stream.
  if (Size >= 0) end_ = std::min(end_, StreamStart + Size);
}

void TJSONBinaryReader::ReadRaw(void* buffer, Int64 count) {
  if (count <= 0) return;
  // Comparing with the room left, rather than adding count to pos_, keeps a huge count from
  // overflowing.
  if (count > Limit() - pos_) throw JSONException(SJSONUnexpectedEnd);
  Int64 got = 0;
  // A stream may deliver fewer bytes than asked for, so reading goes on until count is reached;
  // pos_ moves only once all of them have arrived.
  while (got < count) {
    const Int64 n = Stream->Read(static_cast<Byte*>(buffer) + got, count - got);
    if (n <= 0) throw JSONException(SJSONUnexpectedEnd);
    got += n;
  }
  pos_ += count;
}

// start is the position of the size field itself, because a BSON size counts its own four bytes.
// With start 10 and size 20 the level ends at 30. The check runs before the push, so Limit() still
// speaks for the enclosing level and a child cannot reach beyond its parent.
void TJSONBinaryReader::PushLevel(Int64 start, Int64 size, Int64 minSize, bool document) {
  if (size < minSize || size > Limit() - start) throw JSONException(SJSONInvalidSize);
  if (static_cast<Int64>(levels_.size()) >= MaxDepth) throw JSONException(SJSONTooDeep);
  levels_.push_back({start + size, document});
}

Int32 TJSONBinaryReader::ReadDocumentSize() {
  const Int64 start = pos_;
  const Int32 size = ReadLE<Int32>();
  PushLevel(start, size, kMinDocument, true);
  return size;
}

Int32 TJSONBinaryReader::ReadObjectSize() {
  return ReadDocumentSize();
}

Int32 TJSONBinaryReader::ReadArraySize() {
  return ReadDocumentSize();
}

// Called after the 0 byte has been consumed, so pos_ must equal the recorded end exactly; a size
// that is too large or too small raises an exception.
void TJSONBinaryReader::EndDocument() {
  if (levels_.empty()) return;
  if (!levels_.back().Document || pos_ != levels_.back().End) throw JSONException(SJSONInvalidSize);
  levels_.pop_back();
  // A scope document ends its code-with-scope value as well.
  if (!levels_.empty() && !levels_.back().Document) {
    if (pos_ != levels_.back().End) throw JSONException(SJSONInvalidSize);
    levels_.pop_back();
  }
}

TNyJSONTag TJSONBinaryReader::ReadTag() {
  // The outermost document has no type byte, so the first call reports an object without touching
  // the stream.
  if (!Started) {
    // The data begins with the outermost document, whose size the caller reads next.
    Started = true;
    CurrentTag = jtObject;
    return CurrentTag;
  }
  TokenStart = pos_;
  // Cleared first, so that a failed read or a bad end leaves no stale tag behind.
  CurrentTag = jtNone;
  const Byte type = ReadLE<Byte>();
  const TNyJSONTag tag = TagOfType(type);
  if (tag == jtObjectEnd) EndDocument();
  CurrentTag = tag;
  return tag;
}

// The length of a name is not known in advance, so it is read in chunks and the surplus is given
// back. If 40 bytes arrive for the name "id", len is 2, the stream seeks by 3 - 40 = -37 and pos_
// advances by 3.
AnsiString TJSONBinaryReader::ReadName() {
  AnsiString name;
  Byte chunk[kNameChunk];
  for (;;) {
    const Int64 room = Limit() - pos_;
    if (room <= 0) throw JSONException(SJSONUnexpectedEnd);
    const Int64 n = std::min(room, kNameChunk);
    const Int64 got = Stream->Read(chunk, n);
    if (got <= 0) throw JSONException(SJSONUnexpectedEnd);
    const void* zero = std::memchr(chunk, 0, static_cast<size_t>(got));
    if (zero) {
      const Int64 len = static_cast<const Byte*>(zero) - chunk;
      name.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(len));
      // Give back what was read beyond the terminator.
      if (got > len + 1) Stream->Seek(len + 1 - got, soCurrent);
      pos_ += len + 1;
      return name;
    }
    name.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(got));
    pos_ += got;
  }
}

AnsiString TJSONBinaryReader::ReadStringValue() {
  const Int32 count = ReadLE<Int32>();
  // Checked before the allocation, so that a bad count cannot ask for more memory than the data
  // could fill. The count includes the terminator: "hi" is stored with 3.
  if (count < 0 || count > Limit() - pos_) throw JSONException(SJSONInvalidSize);
  AnsiString text(static_cast<size_t>(count), '\0');
  ReadRaw(text.data(), count);
  // The last byte is the terminator.
  if (count > 0) text.pop_back();
  return text;
}

void TJSONBinaryReader::ReadArrayIndex(AnsiString& Name) {
  Name = ReadName();
}

void TJSONBinaryReader::ReadAnsiString(AnsiString& Value, bool IsName, bool, Int32& Length) {
  Value = IsName ? ReadName() : ReadStringValue();
  Length = static_cast<Int32>(Value.size());
}

void TJSONBinaryReader::ReadWideString(WideString& Value, bool IsName, bool, Int32& Length) {
  const AnsiString text = IsName ? ReadName() : ReadStringValue();
  Value = UTF8Decode(text);
  // Length is the number of UTF-8 bytes, not of UTF-16 units in Value.
  Length = static_cast<Int32>(text.size());
}

bool TJSONBinaryReader::ReadBoolean() {
  return ReadLE<Byte>() == 1;
}

void TJSONBinaryReader::ReadObjectId(TJSONObjectId& Id) {
  ReadRaw(Id.data(), static_cast<Int64>(Id.size()));
}

Int32 TJSONBinaryReader::ReadInt32() {
  return ReadLE<Int32>();
}

Int64 TJSONBinaryReader::ReadInt64() {
  return ReadLE<Int64>();
}

TDateTime TJSONBinaryReader::ReadDateTime() {
  return JSONUnixMSecsToDateTime(ReadLE<Int64>());
}

// Time is the upper half of one 64-bit value and the increment the lower. This method steps back
// over the eight bytes, so ReadTimestampIncrement has to follow to consume them.
Int32 TJSONBinaryReader::ReadTimestampTime() {
  const UInt64 v = ReadLE<UInt64>();
  Stream->Seek(-8, soCurrent);
  pos_ -= 8;
  return static_cast<Int32>(static_cast<UInt32>(v >> 32));
}

Int32 TJSONBinaryReader::ReadTimestampIncrement() {
  const UInt64 v = ReadLE<UInt64>();
  return static_cast<Int32>(static_cast<UInt32>(v));
}

void TJSONBinaryReader::ReadDBPointerId(TJSONObjectId& Id) {
  ReadRaw(Id.data(), static_cast<Int64>(Id.size()));
}

// Opens a level that is not a document. It has no end byte of its own; EndDocument pops it
// together with the scope document, and both must end at the same position.
Int32 TJSONBinaryReader::ReadJavaScopeCodeBegin() {
  const Int64 start = pos_;
  const Int32 size = ReadLE<Int32>();
  PushLevel(start, size, kMinCodeWithScope, false);
  return size;
}

void TJSONBinaryReader::ReadJavaCode(AnsiString& Code, bool& HasScope, Int32& Length) {
  Code = ReadStringValue();
  Length = static_cast<Int32>(Code.size());
  HasScope = false;
}

Int32 TJSONBinaryReader::ReadBinary(TBytes& Data, Int32& Subtype) {
  const Int32 count = ReadLE<Int32>();
  Subtype = ReadLE<Byte>();
  // The subtype byte is already consumed here and is not part of count, so the room left is for
  // the data alone.
  if (count < 0 || count > Limit() - pos_) throw JSONException(SJSONInvalidSize);
  Data.assign(static_cast<size_t>(count), 0);
  ReadRaw(Data.data(), count);
  return count;
}

Double TJSONBinaryReader::ReadDouble() {
  return ReadLE<Double>();
}

void TJSONBinaryReader::ReadDecimal128(AnsiString& Text) {
  TDecimal128 d;
  d.Low = ReadLE<UInt64>();
  d.High = ReadLE<UInt64>();
  Text = Decimal128ToString(d);
}
