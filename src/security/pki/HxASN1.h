#pragma once
// DER (X.690) reading and writing. THxDERReader walks a byte range element by element; every
// identifier and length is checked against what is left of its range before anything is read,
// and a reader of a constructed element covers that element's content only, so nothing reads
// past its buffer. Only DER is taken: indefinite lengths, lengths and tag numbers longer than
// their shortest form, BOOLEANs other than 00 and FF and INTEGERs with redundant leading octets
// raise. THxDERWriter builds DER; constructed elements are opened with Begin and closed with End.
// Failures raise EHxError seWrongDataFormat with a message of HxPkiConsts.h.
//
// The readers do not own their bytes: the buffer must outlive them and every element they return.

#include <string_view>

#include "rtl/System.h"

// Identifier octets: class bits, the constructed bit and the universal tags.
inline constexpr Byte asnUniversal = 0x00;
inline constexpr Byte asnApplication = 0x40;
inline constexpr Byte asnContextSpecific = 0x80;
inline constexpr Byte asnPrivate = 0xC0;
inline constexpr Byte asnConstructed = 0x20;

inline constexpr Byte asnBoolean = 0x01;
inline constexpr Byte asnInteger = 0x02;
inline constexpr Byte asnBitString = 0x03;
inline constexpr Byte asnOctetString = 0x04;
inline constexpr Byte asnNull = 0x05;
inline constexpr Byte asnOID = 0x06;
inline constexpr Byte asnEnumerated = 0x0A;
inline constexpr Byte asnUTF8String = 0x0C;
inline constexpr Byte asnNumericString = 0x12;
inline constexpr Byte asnPrintableString = 0x13;
inline constexpr Byte asnT61String = 0x14;
inline constexpr Byte asnIA5String = 0x16;
inline constexpr Byte asnUTCTime = 0x17;
inline constexpr Byte asnGeneralizedTime = 0x18;
inline constexpr Byte asnVisibleString = 0x1A;
inline constexpr Byte asnUniversalString = 0x1C;
inline constexpr Byte asnBMPString = 0x1E;
inline constexpr Byte asnSequence = 0x30;
inline constexpr Byte asnSet = 0x31;

// The identifier octet of a context-specific tag [number] (number below 31).
constexpr Byte AsnContext(Byte number) {
  return Byte(asnContextSpecific | number);
}
constexpr Byte AsnContextConstructed(Byte number) {
  return Byte(asnContextSpecific | asnConstructed | number);
}

// How deep THxDERReader nests constructed elements.
inline constexpr int DERMaxDepth = 32;

// One element as read: a view into the reader's buffer.
struct THxDERElement {
  // The first identifier octet: class, constructed bit and, below 31, the tag number. Tags of
  // 31 and above keep 0x1F in the low bits, so they never equal the constants above.
  Byte Identifier = 0;
  UInt32 TagNumber = 0;
  const Byte* Start = nullptr;  // the identifier octet
  size_t HeaderLength = 0;
  size_t Length = 0;  // of the content

  const Byte* Content() const { return Start + HeaderLength; }
  size_t TotalLength() const { return HeaderLength + Length; }
  bool Constructed() const { return (Identifier & asnConstructed) != 0; }
  Byte TagClass() const { return Identifier & 0xC0; }
  // The whole element (identifier, length and content).
  TBytes Encoded() const { return TBytes(Start, Start + TotalLength()); }
  TBytes ContentBytes() const { return TBytes(Content(), Content() + Length); }
};

// The contents of the primitive types; each checks the element's length and form (not its
// identifier, so implicitly tagged values decode with them too).
bool DERDecodeBoolean(const THxDERElement& e);
// The two's-complement content octets, at least one, without a redundant leading octet.
TBytes DERDecodeInteger(const THxDERElement& e);
// The value of an INTEGER that fits 64 bits; larger ones raise SDERIntegerOutOfRange.
Int64 DERDecodeSmallInteger(const THxDERElement& e);
// The dotted text of an OBJECT IDENTIFIER ("2.5.4.3"). Arcs may be of any size up to 20 octets.
AnsiString DERDecodeOID(const THxDERElement& e);
// The bits of a BIT STRING, with the count of unused bits of the last octet (0 to 7; they must
// be zero, as DER wants).
TBytes DERDecodeBitString(const THxDERElement& e, Byte& unusedBits);
void DERDecodeNull(const THxDERElement& e);

// The content octets of an OBJECT IDENTIFIER given as dotted text; raises EHxError
// seWrongDataFormat SOIDInvalidText for text that is no OID (fewer than two arcs, a first arc
// above 2, a second above 39 under 0 or 1, an empty arc, a non-digit, a leading zero).
TBytes OIDTextToBytes(std::string_view text);
// True when text is an OID that OIDTextToBytes takes.
bool IsOIDText(std::string_view text);

// A UTCTime or GeneralizedTime of RFC 5280: whole seconds in UTC ("YYMMDDHHMMSSZ", years 1950
// to 2049, or "YYYYMMDDHHMMSSZ").
struct THxASN1Time {
  Int64 UnixTime = 0;  // seconds since 1970-01-01 00:00 UTC
  Byte Tag = asnUTCTime;

  bool operator==(const THxASN1Time&) const = default;
};
THxASN1Time DERDecodeTime(const THxDERElement& e);

// Reads the elements of one byte range.
class THxDERReader {
 public:
  THxDERReader(const Byte* data, size_t count, int depth = 0);
  explicit THxDERReader(const TBytes& data) : THxDERReader(data.data(), data.size()) {}

  bool AtEnd() const { return pos_ == end_; }
  size_t Remaining() const { return size_t(end_ - pos_); }
  int Depth() const { return depth_; }

  // The next element without taking it. Raises at the end of the range.
  THxDERElement Peek() const;
  // True when an element follows and its identifier octet is identifier.
  bool NextIs(Byte identifier) const;
  // Takes the next element.
  THxDERElement Read();
  // Takes the next element, which must have the identifier octet.
  THxDERElement Read(Byte identifier);
  // Takes the next element when it has the identifier octet; false (and nothing taken) else.
  bool ReadOptional(Byte identifier, THxDERElement& e);

  // A reader of a constructed element's content, one level deeper; raises SDERTooDeep beyond
  // DERMaxDepth and SDERNotConstructed for a primitive element.
  THxDERReader Enter(const THxDERElement& e) const;
  THxDERReader ReadSequence() { return Enter(Read(asnSequence)); }
  THxDERReader ReadSet() { return Enter(Read(asnSet)); }

  bool ReadBoolean() { return DERDecodeBoolean(Read(asnBoolean)); }
  TBytes ReadInteger() { return DERDecodeInteger(Read(asnInteger)); }
  Int64 ReadSmallInteger() { return DERDecodeSmallInteger(Read(asnInteger)); }
  AnsiString ReadOID() { return DERDecodeOID(Read(asnOID)); }
  TBytes ReadOctetString() { return Read(asnOctetString).ContentBytes(); }
  TBytes ReadBitString(Byte& unusedBits) {
    return DERDecodeBitString(Read(asnBitString), unusedBits);
  }
  void ReadNull() { DERDecodeNull(Read(asnNull)); }
  // A UTCTime or a GeneralizedTime.
  THxASN1Time ReadTime();

  // Raises SDERTrailingData unless the whole range has been read.
  void CheckEnd() const;

 private:
  const Byte* pos_;
  const Byte* end_;
  int depth_;
};

// Raises unless data is a row of well-formed DER elements, looking into every constructed one
// down to DERMaxDepth levels. For values kept as they were read (ANY parameters), and the entry
// point of the reader's fuzz target.
void DERCheck(const Byte* data, size_t count);

// True when data is exactly one SEQUENCE element (identifier, length and all of its content):
// DER, not text that a PEM reader should look at.
bool DERIsWholeSequence(const TBytes& data);

// Builds one DER encoding.
class THxDERWriter {
 public:
  // Opens a constructed element; End(mark) closes it and writes its length.
  size_t Begin(Byte identifier);
  void End(size_t mark);

  void Write(Byte identifier, const Byte* content, size_t count);
  void Write(Byte identifier, const TBytes& content) {
    Write(identifier, content.data(), content.size());
  }
  // Bytes that are already DER (whole elements).
  void WriteRaw(const TBytes& der) { WriteRaw(der.data(), der.size()); }
  void WriteRaw(const Byte* data, size_t count);

  void WriteBoolean(bool value);
  // Two's-complement content octets as DERDecodeInteger gives them.
  void WriteInteger(const TBytes& content) { Write(asnInteger, content); }
  void WriteSmallInteger(Int64 value);
  void WriteOID(std::string_view text);
  void WriteNull() { Write(asnNull, nullptr, 0); }
  void WriteOctetString(const TBytes& content) { Write(asnOctetString, content); }
  void WriteBitString(const TBytes& bits, Byte unusedBits = 0);
  // Raises SDERTimeNotEncodable for a UTCTime outside 1950 to 2049.
  void WriteTime(const THxASN1Time& time);

  const TBytes& Bytes() const { return data_; }
  TBytes Release() { return std::move(data_); }

 private:
  void WriteLength(size_t length);

  TBytes data_;
  std::vector<size_t> open_;  // marks of the elements begun and not yet ended
};
