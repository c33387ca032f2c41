/*
 * Builds and parses TLS handshake messages in a byte array and manages the buffer that holds
 * received record bytes. An outgoing message is started with Reset, filled by writers that secure
 * room through Grow and append at DataEnd, and finished with WriteHeader, which needs the final
 * DataEnd to compute the length. A received message is a view over the caller's array: the
 * constructor checks the header and sets the bounds, and the readers then go through Take, which
 * advances ReadOffset. The record buffer keeps its unread bytes between RecordStart and DataEnd;
 * Compact and EnsureFree make room for more.
 */
#include "security/tls/HxSSLMessages.h"

#include <cstring>

#include "security/foundation/HxErrors.h"

// ---------------------------------------------------------------------------------------------
// THandshakeMessage

NY_CLASS_IMPL(THandshakeMessage, TObject)

THandshakeMessage::THandshakeMessage()
    : Capacity(InitialCapacity), own_(size_t(InitialCapacity)), data_(&own_) {}

// With Offset 5 and length bytes 00 01 02 the body is 258 bytes, so BodyOffset becomes 9 and
// DataEnd 267. Bytes of Data beyond DataEnd stay out of the readers' reach.
THandshakeMessage::THandshakeMessage(TBytes& Data, Integer Offset) : data_(&Data) {
  const Int64 size = Int64(Data.size());
  // The four header bytes must be known to exist before the length is read from them; the sum is
  // taken in 64 bits so that a large Offset cannot wrap.
  if (Offset < 0 || Int64(Offset) + 4 > size) throw EHxError(seInvalidInputArgs);
  const Byte* p = Data.data() + Offset;
  const Int64 length = (Int64(p[1]) << 16) | (Int64(p[2]) << 8) | p[3];
  if (Int64(Offset) + 4 + length > size) throw EHxError(seInvalidInputArgs);
  MessageType = THxLayersHelper::GetHandshakeType(p[0]);
  BodyOffset = ReadOffset = Offset + 4;
  DataEnd = Integer(Offset + 4 + length);
  Capacity = Integer(size);
}

// Keeps the array, its Capacity and its old contents; bytes 0 to 3 are left free for WriteHeader.
void THandshakeMessage::Reset(THxHandshakeType Type) {
  MessageType = Type;
  BodyOffset = ReadOffset = DataEnd = 4;
}

void THandshakeMessage::WriteHeader() {
  if (BodyOffset < 4) throw EHxError(seInvalidInputArgs);
  Byte* p = data_->data() + BodyOffset - 4;
  // A DataEnd below BodyOffset becomes a huge unsigned value here, so the 24-bit check rejects it
  // along with an oversized body. A 300-byte body is stored as 00 01 2C.
  const UInt32 length = UInt32(DataEnd - BodyOffset);
  if (length > 0xFFFFFF) throw EHxError(seInvalidInputArgs);
  p[0] = THxLayersHelper::GetHandshakeTypeCode(MessageType);
  p[1] = Byte(length >> 16);
  p[2] = Byte(length >> 8);
  p[3] = Byte(length);
}

void THandshakeMessage::Grow(Integer Count) {
  if (data_ != &own_) throw EHxError(seInvalidInputArgs);  // a received message is read-only
  if (Count < 0 || Int64(DataEnd) + Count > 0x7FFFFFFF) throw EHxError(seInvalidInputArgs);
  // With Capacity 18432, DataEnd 18000 and Count 1000 the shortfall is 568, so the array grows by
  // GrowStep to 26624; a shortfall above 8192 is added exactly.
  const Integer shortfall = DataEnd + Count - Capacity;
  if (shortfall > 0) {
    const Int64 grown = Int64(Capacity) + std::max<Integer>(shortfall, GrowStep);
    if (grown > 0x7FFFFFFF) throw EHxError(seInvalidInputArgs);
    Capacity = Integer(grown);
    own_.resize(size_t(Capacity));
  }
}

void THandshakeMessage::WriteUInt8(Byte Value) {
  Grow(1);
  (*data_)[size_t(DataEnd++)] = Value;
}

void THandshakeMessage::WriteUInt16(UInt16 Value) {
  Grow(2);
  Byte* p = data_->data() + DataEnd;
  p[0] = Byte(Value >> 8);
  p[1] = Byte(Value);
  DataEnd += 2;
}

void THandshakeMessage::WriteUInt24(UInt32 Value) {
  Grow(3);
  Byte* p = data_->data() + DataEnd;
  p[0] = Byte(Value >> 16);
  p[1] = Byte(Value >> 8);
  p[2] = Byte(Value);
  DataEnd += 3;
}

void THandshakeMessage::WriteUInt32(UInt32 Value) {
  Grow(4);
  Byte* p = data_->data() + DataEnd;
  for (int i = 0; i < 4; ++i) p[i] = Byte(Value >> (24 - 8 * i));
  DataEnd += 4;
}

void THandshakeMessage::WriteUInt64(UInt64 Value) {
  Grow(8);
  Byte* p = data_->data() + DataEnd;
  for (int i = 0; i < 8; ++i) p[i] = Byte(Value >> (56 - 8 * i));
  DataEnd += 8;
}

void THandshakeMessage::WriteBytes(const TBytes& Value) {
  WriteBuffer(Value, 0, Integer(Value.size()));
}

void THandshakeMessage::WriteBuffer(const TBytes& Buffer, Integer Offset, Integer Count) {
  // Returning before the range check means an empty write is accepted whatever its Offset.
  if (Count <= 0) return;
  if (Offset < 0 || Int64(Offset) + Count > Int64(Buffer.size()))
    throw EHxError(seInvalidInputArgs);
  Grow(Count);
  std::memmove(data_->data() + DataEnd, Buffer.data() + Offset, size_t(Count));
  DataEnd += Count;
}

void THandshakeMessage::WriteVector(const TBytes& Value, int PrefixBytes) {
  const size_t limit = (size_t(1) << (8 * PrefixBytes)) - 1;
  if (Value.size() > limit) throw EHxError(seInvalidInputArgs);
  const Integer count = Integer(Value.size());
  // Room for the prefix and the bytes is secured together, so a failed growth cannot leave a
  // prefix without its vector.
  Grow(PrefixBytes + count);
  if (PrefixBytes == 1)
    WriteUInt8(Byte(count));
  else if (PrefixBytes == 2)
    WriteUInt16(UInt16(count));
  else
    WriteUInt24(UInt32(count));
  WriteBuffer(Value, 0, count);
}

void THandshakeMessage::WriteVector8(const TBytes& Value) {
  WriteVector(Value, 1);
}

void THandshakeMessage::WriteVector16(const TBytes& Value) {
  WriteVector(Value, 2);
}

void THandshakeMessage::WriteVector24(const TBytes& Value) {
  WriteVector(Value, 3);
}

void THandshakeMessage::Reserve(Integer Count) {
  if (Count < 0) throw EHxError(seInvalidInputArgs);
  Grow(Count);
  // The skipped bytes keep whatever the array held, possibly from an earlier message, so they must
  // be set before the message is used.
  DataEnd += Count;
}

void THandshakeMessage::SetUInt8(Byte Value, Integer Position) {
  if (Position < 0 || Int64(Position) + 1 > DataEnd) throw EHxError(seInvalidInputArgs);
  (*data_)[size_t(Position)] = Value;
}

void THandshakeMessage::SetUInt16(UInt16 Value, Integer Position) {
  if (Position < 0 || Int64(Position) + 2 > DataEnd) throw EHxError(seInvalidInputArgs);
  Byte* p = data_->data() + Position;
  p[0] = Byte(Value >> 8);
  p[1] = Byte(Value);
}

void THandshakeMessage::SetUInt24(UInt32 Value, Integer Position) {
  if (Position < 0 || Int64(Position) + 3 > DataEnd) throw EHxError(seInvalidInputArgs);
  Byte* p = data_->data() + Position;
  p[0] = Byte(Value >> 16);
  p[1] = Byte(Value >> 8);
  p[2] = Byte(Value);
}

// The result points into the message array and holds until that array is resized. With ReadOffset
// 10 and DataEnd 12, a Count of 3 raises and ReadOffset stays 10.
const Byte* THandshakeMessage::Take(Integer Count) {
  if (Count < 0 || Int64(ReadOffset) + Count > DataEnd) throw EHxError(seInvalidMessage);
  const Byte* p = data_->data() + ReadOffset;
  ReadOffset += Count;
  return p;
}

Byte THandshakeMessage::ReadUInt8() {
  return *Take(1);
}

UInt16 THandshakeMessage::ReadUInt16() {
  const Byte* p = Take(2);
  return UInt16((p[0] << 8) | p[1]);
}

UInt32 THandshakeMessage::ReadUInt24() {
  const Byte* p = Take(3);
  return (UInt32(p[0]) << 16) | (UInt32(p[1]) << 8) | p[2];
}

UInt32 THandshakeMessage::ReadUInt32() {
  const Byte* p = Take(4);
  UInt32 v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | p[i];
  return v;
}

UInt64 THandshakeMessage::ReadUInt64() {
  const Byte* p = Take(8);
  UInt64 v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

TBytes THandshakeMessage::ReadBytes(Integer Count) {
  const Byte* p = Take(Count);
  return TBytes(p, p + Count);
}

void THandshakeMessage::ReadBuffer(TBytes& Buffer, Integer Offset, Integer Count) {
  // The destination is checked before Take so that a bad range consumes nothing; a negative Count
  // bypasses this test and is refused by Take.
  if (Count > 0 && (Offset < 0 || Int64(Offset) + Count > Int64(Buffer.size())))
    throw EHxError(seInvalidInputArgs);
  const Byte* p = Take(Count);
  if (Count > 0) std::memmove(Buffer.data() + Offset, p, size_t(Count));
}

void THandshakeMessage::Skip(Integer Count) {
  Take(Count);
}

// ---------------------------------------------------------------------------------------------
// TRecordMessage

NY_CLASS_IMPL(TRecordMessage, TObject)

TRecordMessage::TRecordMessage() : Data(size_t(InitialSize)), PlainData(&Data) {}

void TRecordMessage::EnsureFree(Integer Count) {
  if (Count < 0) throw EHxError(seInvalidInputArgs);
  const Int64 needed = Int64(DataEnd) + Count;
  if (needed > 0x7FFFFFFF) throw EHxError(seInvalidInputArgs);
  if (Int64(Data.size()) < needed) Data.resize(size_t(needed));
}

void TRecordMessage::Compact() {
  if (RecordStart == DataEnd) {
    RecordStart = DataEnd = 0;
  } else if (RecordStart >= CompactThreshold) {
    // The ranges overlap when more bytes are unread than consumed, hence memmove. With RecordStart
    // 20000 and DataEnd 20500, 500 bytes move and DataEnd becomes 500; the subtraction needs the
    // old RecordStart, so that is zeroed last.
    std::memmove(Data.data(), Data.data() + RecordStart, size_t(DataEnd - RecordStart));
    DataEnd -= RecordStart;
    RecordStart = 0;
  }
}

void TRecordMessage::WriteHeader(Integer Length) {
  if (RecordStart < 0 || Int64(RecordStart) + 5 > Int64(Data.size()) || Length < 0 ||
      Length > 0xFFFF)
    throw EHxError(seInvalidInputArgs);
  Byte* p = Data.data() + RecordStart;
  // GetContentTypeCode raises for ctUnknown before a byte is stored, which leaves the old header
  // whole.
  p[0] = THxLayersHelper::GetContentTypeCode(ContentType);
  p[1] = MajorVersion;
  p[2] = MinorVersion;
  p[3] = Byte(Length >> 8);
  p[4] = Byte(Length);
}

// ---------------------------------------------------------------------------------------------
// TRecordMessageInfo

NY_CLASS_IMPL(TRecordMessageInfo, TObject)

void TRecordMessageInfo::WriteHeader(Byte* Buffer, Integer Length) const {
  if (Length < 0 || Length > 0xFFFF) throw EHxError(seInvalidInputArgs);
  Buffer[0] = THxLayersHelper::GetContentTypeCode(ContentType);
  Buffer[1] = MajorVersion;
  Buffer[2] = MinorVersion;
  Buffer[3] = Byte(Length >> 8);
  Buffer[4] = Byte(Length);
}
