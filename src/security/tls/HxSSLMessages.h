#pragma once
// The byte buffers of the TLS engine: THandshakeMessage, the codec of every handshake message
// body (4-byte header, big-endian integers, length-prefixed vectors, bounded reads);
// TRecordMessage, a connection's buffer of received record bytes, in which records are
// decrypted in place; and TRecordMessageInfo, the header fields of the record being written.
// Positions and lengths are 32-bit signed; wire integers are big-endian.

#include "rtl/System.h"
#include "security/tls/HxSSLTypes.h"

class THandshakeMessage : public TObject {
  NY_CLASS(THandshakeMessage, TObject)
 public:
  static constexpr Integer InitialCapacity = 18432;
  static constexpr Integer GrowStep = 8192;

  // An empty outgoing message in an array of its own.
  THandshakeMessage();
  // A view of the received message whose header starts at Offset of Data; Data is not copied
  // and must outlive the view unchanged in size. A header or body that does not fit in Data
  // raises EHxError seInvalidInputArgs.
  THandshakeMessage(TBytes& Data, Integer Offset);
  THandshakeMessage(const THandshakeMessage&) = delete;
  THandshakeMessage& operator=(const THandshakeMessage&) = delete;

  // Starts the next outgoing message in the same array.
  void Reset(THxHandshakeType Type);
  // Byte 0 := the type code; bytes 1..3 := the body length.
  void WriteHeader();

  // Writers append at DataEnd, growing the array first.
  void WriteUInt8(Byte Value);
  void WriteUInt16(UInt16 Value);
  void WriteUInt24(UInt32 Value);  // the low 24 bits
  void WriteUInt32(UInt32 Value);
  void WriteUInt64(UInt64 Value);
  void WriteBytes(const TBytes& Value);
  // Count of 0 or less writes nothing; a range outside Buffer raises seInvalidInputArgs.
  void WriteBuffer(const TBytes& Buffer, Integer Offset, Integer Count);
  // A length prefix of 1, 2 or 3 bytes, then the bytes. A vector longer than its prefix can
  // express raises EHxError seInvalidInputArgs and writes nothing.
  void WriteVector8(const TBytes& Value);
  void WriteVector16(const TBytes& Value);
  void WriteVector24(const TBytes& Value);
  // Advances DataEnd by Count unwritten bytes, to be filled later with the setters.
  void Reserve(Integer Count);
  // Overwrite bytes at an absolute position wholly before DataEnd, else seInvalidInputArgs.
  void SetUInt8(Byte Value, Integer Position);
  void SetUInt16(UInt16 Value, Integer Position);
  void SetUInt24(UInt32 Value, Integer Position);

  // Readers check first: past DataEnd or a negative count raises EHxError seInvalidMessage and
  // leaves ReadOffset unchanged.
  Byte ReadUInt8();
  UInt16 ReadUInt16();
  UInt32 ReadUInt24();
  UInt32 ReadUInt32();
  UInt64 ReadUInt64();
  TBytes ReadBytes(Integer Count);
  // Copies into Buffer at Offset; a destination range outside Buffer raises
  // seInvalidInputArgs.
  void ReadBuffer(TBytes& Buffer, Integer Offset, Integer Count);
  void Skip(Integer Count);
  Integer RestCount() const { return DataEnd - ReadOffset; }

  TBytes& Data() { return *data_; }
  const TBytes& Data() const { return *data_; }

  THxHandshakeType MessageType = htNothing;
  Integer BodyOffset = 4;
  Integer ReadOffset = 4;
  Integer DataEnd = 4;
  Integer Capacity = 0;

 private:
  void Grow(Integer Count);
  // The next Count bytes at ReadOffset, after the bounds check.
  const Byte* Take(Integer Count);
  void WriteVector(const TBytes& Value, int PrefixBytes);

  TBytes own_;    // the array of an outgoing message
  TBytes* data_;  // own_, or the caller's array of a received message
};

// The incoming record buffer of one connection.
class TRecordMessage : public TObject {
  NY_CLASS(TRecordMessage, TObject)
 public:
  static constexpr Integer InitialSize = 55296;
  static constexpr Integer CompactThreshold = 16384;

  TRecordMessage();

  // Data grows to exactly DataEnd + Count bytes when it is shorter.
  void EnsureFree(Integer Count);
  // RecordStart == DataEnd: both become 0; else, from 16384 consumed bytes on, the unread bytes
  // move to the front.
  void Compact();
  // Rewrites the 5-byte header at RecordStart with the given length (the record MAC's input).
  void WriteHeader(Integer Length);

  THxContentType ContentType = ctUnknown;
  Byte MajorVersion = 0;
  Byte MinorVersion = 0;
  TBytes Data;
  // Data itself unless decompression produced the plaintext (never, since compression is not
  // negotiated); kept as a pointer so the record layer reads one place.
  TBytes* PlainData = nullptr;
  Integer RecordStart = 0;
  Integer DataEnd = 0;
  Integer FragmentLength = 0;
  Integer PlainLength = 0;
};

// The header fields of the record being written.
class TRecordMessageInfo : public TObject {
  NY_CLASS(TRecordMessageInfo, TObject)
 public:
  // The 5-byte header (type code, versions, 16-bit length) at Buffer[0].
  void WriteHeader(Byte* Buffer, Integer Length) const;

  THxContentType ContentType = ctUnknown;
  Byte MajorVersion = 0;
  Byte MinorVersion = 0;
  Integer RecordLength = 0;
  Integer ContentLength = 0;
};
