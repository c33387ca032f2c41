/*
 * Decodes DER into views and values and builds it again. Whichever THxDERReader method takes an
 * element, ParseHeader checks its header against the end of the range, and the DERDecode functions
 * then check and convert the content. CheckTree repeats those steps down a whole buffer, with the
 * reader's depth as its limit. THxDERWriter appends to one buffer, where Begin and End must pair
 * like brackets, because a length is put in only once its content is complete. OID text is
 * converted by long arithmetic in both directions, so arcs wider than 64 bits survive.
 */
#include "security/pki/HxASN1.h"

#include <algorithm>

#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"
#include "security/foundation/HxErrors.h"
#include "security/pki/HxPkiConsts.h"

namespace {

// The longest subidentifier taken: 20 base-128 octets hold 140 bits, room for the 128-bit arcs
// of UUID-based OIDs (2.25.x).
constexpr size_t MaxArcOctets = 20;
// The first subidentifier combines two arcs; 8 octets (56 bits) are plenty.
constexpr size_t MaxFirstArcOctets = 8;

[[noreturn]] void Fail(const char* message) {
  throw EHxError(AnsiString(message), seWrongDataFormat);
}

AnsiString HexByte(Byte b) {
  return IntToHex(b, 2);
}

// Reads the identifier and length octets at p; the element must lie within [p, end).
THxDERElement ParseHeader(const Byte* p, const Byte* end) {
  THxDERElement e;
  e.Start = p;
  if (p >= end) Fail(SDERTruncated);
  e.Identifier = *p++;
  e.TagNumber = e.Identifier & 0x1F;
  // Low bits 0x1F mean that the tag number follows in base-128 octets: after 9F, the octets 81 00
  // give 1 << 7 | 0 = 128.
  if (e.TagNumber == 0x1F) {
    UInt32 number = 0;
    for (int n = 0;; ++n) {
      if (p >= end) Fail(SDERTruncated);
      const Byte b = *p++;
      // A leading 0x80 pads the number; more than four octets cannot be a tag we keep.
      if ((n == 0 && b == 0x80) || n == 4) Fail(SDERInvalidTagNumber);
      // At most four octets get this far, so number stays within 28 bits.
      number = number << 7 | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    // Numbers below 31 fit the one-octet form, and DER allows only the shortest.
    if (number < 31) Fail(SDERInvalidTagNumber);
    e.TagNumber = number;
  }
  if (p >= end) Fail(SDERTruncated);
  const Byte first = *p++;
  size_t length = first;
  // Without this test 0x80 would skip the branch below and pass as a length of 128.
  if (first == 0x80) Fail(SDERIndefiniteLength);
  if (first > 0x80) {
    const size_t n = first & 0x7F;
    // Four octets fit a size_t even where it has only 32 bits.
    if (n > 4) Fail(SDERLengthTooLarge);
    if (size_t(end - p) < n) Fail(SDERTruncated);
    // n is at least 1 here and the octets are known to be in range, so p[0] may be read.
    if (p[0] == 0) Fail(SDERNonMinimalLength);
    length = 0;
    for (size_t i = 0; i < n; ++i) length = length << 8 | p[i];
    // 82 01 00 gives 1 << 8 | 0 = 256 and passes; 81 7F gives 127, which the short form holds, and
    // raises.
    if (length < 0x80) Fail(SDERNonMinimalLength);
    p += n;
  }
  // The length is compared with the octets left instead of being added to p, so a huge length
  // cannot carry the pointer past the buffer.
  if (length > size_t(end - p)) Fail(SDERTruncated);
  e.HeaderLength = size_t(p - e.Start);
  e.Length = length;
  return e;
}

// Decimal digits of a subidentifier's base-128 octets (count at most MaxArcOctets).
AnsiString ArcToText(const Byte* octets, size_t count) {
  // Nine octets carry 63 bits, which still fit a UInt64.
  if (count <= 9) {
    UInt64 v = 0;
    for (size_t i = 0; i < count; ++i) v = v << 7 | (octets[i] & 0x7F);
    return UIntToStr(v);
  }
  // Limbs of nine decimal digits, least significant first.
  std::vector<UInt32> limbs{0};
  // Each octet multiplies the whole number by 128 and adds its seven bits. The carry out of a limb
  // is at most 127, so one new limb per octet is enough.
  for (size_t i = 0; i < count; ++i) {
    UInt64 carry = octets[i] & 0x7F;
    for (UInt32& limb : limbs) {
      const UInt64 t = UInt64(limb) * 128 + carry;
      limb = UInt32(t % 1000000000);
      carry = t / 1000000000;
    }
    if (carry) limbs.push_back(UInt32(carry));
  }
  AnsiString text = UIntToStr(limbs.back());
  for (size_t i = limbs.size() - 1; i-- > 0;) {
    const AnsiString part = UIntToStr(limbs[i]);
    // Lower limbs need their leading zeros: the limbs 5 and 1 stand for 1000000005, not 15.
    text.append(9 - part.size(), '0');
    text += part;
  }
  return text;
}

// Appends the base-128 octets of a decimal arc; false when the arc needs more than maxOctets.
bool AppendArc(TBytes& out, std::string_view digits, size_t maxOctets) {
  // Base-128 digits by repeated division of the decimal text, least significant first.
  std::vector<Byte> decimal;
  // The caller must have checked that digits holds nothing but '0' to '9'.
  for (char c : digits) decimal.push_back(Byte(c - '0'));
  std::vector<Byte> groups;
  // Each round divides by 128 and keeps the remainder. 300 leaves 44 with quotient 2, then 2 with
  // quotient 0, so the octets come out as 82 2C.
  while (!(decimal.size() == 1 && decimal[0] == 0) && !decimal.empty()) {
    std::vector<Byte> quotient;
    unsigned rest = 0;
    for (Byte d : decimal) {
      rest = rest * 10 + d;
      // Leading zeros of the quotient are left out, so the number shrinks and the loop ends. rest
      // is at most 1279 here, which makes each quotient digit 9 or less.
      if (!quotient.empty() || rest >= 128) quotient.push_back(Byte(rest / 128));
      rest %= 128;
    }
    groups.push_back(Byte(rest));
    if (groups.size() > maxOctets) return false;
    decimal = quotient.empty() ? std::vector<Byte>{0} : quotient;
  }
  // Zero never enters the loop but still takes one octet.
  if (groups.empty()) groups.push_back(0);
  // The most significant group goes first, and each group but the last carries the continuation
  // bit.
  for (size_t i = groups.size(); i-- > 0;) out.push_back(Byte(groups[i] | (i ? 0x80 : 0)));
  return true;
}

// On false, out may hold the first part of an encoding; both callers drop it then.
bool TryOIDTextToBytes(std::string_view text, TBytes& out) {
  std::vector<std::string_view> arcs;
  size_t start = 0;
  // i runs one past the last character to close the final arc. An empty text or a trailing dot
  // thus gives an empty arc, which is refused below.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      arcs.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (arcs.size() < 2) return false;
  for (std::string_view arc : arcs) {
    // A coarse limit that bounds the long division: 140 bits need at most 43 digits, and AppendArc
    // applies the exact limit.
    if (arc.empty() || arc.size() > 3 * MaxArcOctets) return false;
    if (!std::all_of(arc.begin(), arc.end(), [](char c) { return IsAsciiDigit(c); })) return false;
    if (arc.size() > 1 && arc[0] == '0') return false;
  }
  if (arcs[0].size() != 1 || arcs[0][0] > '2') return false;
  const UInt64 top = UInt64(arcs[0][0] - '0');
  // The first subidentifier is top * 40 + second; AppendArc keeps it within MaxFirstArcOctets,
  // and 17 digits (all a 56-bit value needs) cannot overflow here.
  if (arcs[1].size() > 17) return false;
  UInt64 second = 0;
  for (char c : arcs[1]) second = second * 10 + UInt64(c - '0');
  // Under 0 and 1 a larger second arc would be ambiguous: 1.40 would give 80, which reads back as
  // 2.0.
  if (top < 2 && second > 39) return false;
  out.clear();
  if (!AppendArc(out, UIntToStr(top * 40 + second), MaxFirstArcOctets)) return false;
  for (size_t i = 2; i < arcs.size(); ++i)
    if (!AppendArc(out, arcs[i], MaxArcOctets)) return false;
  return true;
}

// For universal primitive types the identifier octet equals the tag number, so IsPrimitiveOnly can
// pass a number here.
bool IsStringTag(Byte identifier) {
  switch (identifier) {
    case asnUTF8String:
    case asnNumericString:
    case asnPrintableString:
    case asnT61String:
    case asnIA5String:
    case asnVisibleString:
    case asnUniversalString:
    case asnBMPString:
    case 0x15:  // VideotexString
    case 0x19:  // GraphicString
    case 0x1B:  // GeneralString
      return true;
    default:
      return false;
  }
}

// The content checks of DERCheck for the universal primitive types.
void CheckPrimitive(const THxDERElement& e) {
  // The decoders are called for the exceptions they raise; their results are dropped.
  switch (e.Identifier) {
    case asnBoolean:
      DERDecodeBoolean(e);
      break;
    case asnInteger:
    case asnEnumerated:
      DERDecodeInteger(e);
      break;
    case asnBitString: {
      Byte unused;
      DERDecodeBitString(e, unused);
      break;
    }
    case asnNull:
      DERDecodeNull(e);
      break;
    case asnOID:
      DERDecodeOID(e);
      break;
    case asnUTF8String: {
      const char* s = reinterpret_cast<const char*>(e.Content());
      // The loop has no step of its own and relies on RtlDecodeUtf8 to move i past each character.
      for (size_t i = 0; i < e.Length;)
        if (RtlDecodeUtf8(s, e.Length, i) < 0) Fail(SDERInvalidString);
      break;
    }
    case asnBMPString:
      if (e.Length % 2) Fail(SDERInvalidString);
      break;
    case asnUniversalString:
      if (e.Length % 4) Fail(SDERInvalidString);
      break;
    default:
      break;
  }
}

// Universal tags whose DER form is primitive.
bool IsPrimitiveOnly(Byte number) {
  return number == asnBoolean || number == asnInteger || number == asnBitString ||
         number == asnOctetString || number == asnNull || number == asnOID ||
         number == asnEnumerated || number == asnUTCTime || number == asnGeneralizedTime ||
         IsStringTag(number);
}

// Recursion is bounded by the reader, whose constructor raises once depth exceeds DERMaxDepth.
void CheckTree(const Byte* data, size_t count, int depth) {
  THxDERReader reader(data, count, depth);
  while (!reader.AtEnd()) {
    const THxDERElement e = reader.Read();
    // Other classes say nothing about the type of the content, so for them only the header and any
    // nested elements are checked.
    if (e.TagClass() == asnUniversal && e.TagNumber < 31) {
      const Byte number = Byte(e.TagNumber);
      // The constants include the constructed bit, so it is masked off to compare bare numbers:
      // 0x30 & 0x1F = 0x10.
      if (number == (asnSequence & 0x1F) || number == (asnSet & 0x1F)) {
        if (!e.Constructed()) Fail(SDERNotConstructed);
      } else if (IsPrimitiveOnly(number)) {
        if (e.Constructed()) Fail(SDERConstructedPrimitive);
        CheckPrimitive(e);
      }
    }
    // The reader from Enter serves only to give the next depth, and raises if that is too deep;
    // CheckTree makes its own reader over the same content.
    if (e.Constructed()) CheckTree(e.Content(), e.Length, reader.Enter(e).Depth());
  }
}

// Pads with zeros on the left and drops digits that do not fit: 7 in two digits gives "07". digits
// must not exceed the 8 characters of buf.
void AppendDigits(AnsiString& s, unsigned value, int digits) {
  char buf[8];
  for (int i = digits - 1; i >= 0; --i) {
    buf[i] = char('0' + value % 10);
    value /= 10;
  }
  s.append(buf, size_t(digits));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Contents

bool DERDecodeBoolean(const THxDERElement& e) {
  if (e.Constructed() || e.Length != 1) Fail(SDERInvalidBoolean);
  const Byte b = e.Content()[0];
  if (b != 0x00 && b != 0xFF) Fail(SDERInvalidBoolean);
  return b != 0;
}

TBytes DERDecodeInteger(const THxDERElement& e) {
  if (e.Constructed() || e.Length == 0) Fail(SDERInvalidInteger);
  const Byte* c = e.Content();
  // The first octet is redundant when it only repeats the sign bit of the second: 00 7F is
  // refused, while 00 80 is 128 and needs its 00, as 80 alone is -128.
  if (e.Length > 1 && ((c[0] == 0x00 && c[1] < 0x80) || (c[0] == 0xFF && c[1] >= 0x80)))
    Fail(SDERInvalidInteger);
  return e.ContentBytes();
}

Int64 DERDecodeSmallInteger(const THxDERElement& e) {
  const TBytes c = DERDecodeInteger(e);
  if (c.size() > 8) Fail(SDERIntegerOutOfRange);
  // Starting from all ones extends the sign: the single octet FF ends as -1. c[0] exists because
  // DERDecodeInteger refuses empty content.
  UInt64 v = (c[0] & 0x80) ? ~UInt64(0) : 0;
  for (Byte b : c) v = v << 8 | b;
  return Int64(v);
}

AnsiString DERDecodeOID(const THxDERElement& e) {
  if (e.Constructed() || e.Length == 0) Fail(SDERInvalidOID);
  const Byte* c = e.Content();
  // A last octet without the continuation bit guarantees that the inner loop below stops inside
  // the content.
  if (c[e.Length - 1] & 0x80) Fail(SDERInvalidOID);
  AnsiString text;
  size_t i = 0;
  bool first = true;
  while (i < e.Length) {
    const size_t start = i;
    if (c[i] == 0x80) Fail(SDERInvalidOID);  // a padded subidentifier
    while (c[i] & 0x80) ++i;
    ++i;
    const size_t count = i - start;
    if (count > (first ? MaxFirstArcOctets : MaxArcOctets)) Fail(SDERInvalidOID);
    if (first) {
      UInt64 v = 0;
      for (size_t k = start; k < i; ++k) v = v << 7 | (c[k] & 0x7F);
      // Undoes top * 40 + second: 85 is not below 80, so top is 2 and the second arc is 85 - 80 =
      // 5.
      const UInt64 top = v < 40 ? 0 : v < 80 ? 1 : 2;
      text = UIntToStr(top) + "." + UIntToStr(v - top * 40);
      first = false;
    } else {
      text += '.';
      text += ArcToText(c + start, count);
    }
  }
  return text;
}

TBytes DERDecodeBitString(const THxDERElement& e, Byte& unusedBits) {
  if (e.Constructed() || e.Length == 0) Fail(SDERInvalidBitString);
  const Byte* c = e.Content();
  unusedBits = c[0];
  // With the count octet alone there are no bits, so none can be unused.
  if (unusedBits > 7 || (e.Length == 1 && unusedBits != 0)) Fail(SDERInvalidBitString);
  // Three unused bits give the mask 7. The length is at least 2 here, so the last octet is not the
  // count itself.
  if (unusedBits && (c[e.Length - 1] & ((1u << unusedBits) - 1))) Fail(SDERInvalidBitString);
  return TBytes(c + 1, c + e.Length);
}

void DERDecodeNull(const THxDERElement& e) {
  if (e.Constructed() || e.Length != 0) Fail(SDERInvalidNull);
}

THxASN1Time DERDecodeTime(const THxDERElement& e) {
  THxASN1Time t;
  t.Tag = e.Identifier;
  const size_t digits = e.Identifier == asnUTCTime ? 12 : 14;
  // The length is tested before the 'Z', so the octet at digits is there to be read.
  if ((e.Identifier != asnUTCTime && e.Identifier != asnGeneralizedTime) ||
      e.Length != digits + 1 || e.Content()[digits] != 'Z')
    Fail(SDERInvalidTime);
  const Byte* c = e.Content();
  unsigned v[7] = {};  // year, month, day, hour, minute, second
  for (size_t i = 0; i < digits; ++i)
    if (!IsAsciiDigit(c[i])) Fail(SDERInvalidTime);
  auto two = [&](size_t at) { return unsigned(c[at] - '0') * 10 + unsigned(c[at + 1] - '0'); };
  size_t at = 0;
  if (digits == 12) {
    const unsigned yy = two(0);
    // The two-digit year turns at 50: 49 is 2049 and 50 is 1950.
    v[0] = yy < 50 ? 2000 + yy : 1900 + yy;
    at = 2;
  } else {
    v[0] = two(0) * 100 + two(2);
    at = 4;
  }
  for (int k = 1; k < 6; ++k, at += 2) v[k] = two(at);
  TDateTime date;
  // TryEncodeDate refuses days the month does not have; a leap second written as 60 is refused
  // too.
  if (!TryEncodeDate(Word(v[0]), Word(v[1]), Word(v[2]), date) || v[3] > 23 || v[4] > 59 ||
      v[5] > 59)
    Fail(SDERInvalidTime);
  const Int64 days = Int64(date) - UnixDateDelta;
  t.UnixTime = days * SecsPerDay + Int64(v[3]) * 3600 + Int64(v[4]) * 60 + Int64(v[5]);
  return t;
}

TBytes OIDTextToBytes(std::string_view text) {
  TBytes out;
  if (!TryOIDTextToBytes(text, out))
    throw EHxError::CreateFmt(SOIDInvalidText, {text}, seWrongDataFormat);
  return out;
}

bool IsOIDText(std::string_view text) {
  TBytes out;
  return TryOIDTextToBytes(text, out);
}

// ---------------------------------------------------------------------------------------------
// THxDERReader

THxDERReader::THxDERReader(const Byte* data, size_t count, int depth)
    : pos_(data), end_(data + count), depth_(depth) {
  // Checking here covers Enter as well, since it builds the nested reader through this
  // constructor.
  if (depth > DERMaxDepth) Fail(SDERTooDeep);
}

THxDERElement THxDERReader::Peek() const {
  return ParseHeader(pos_, end_);
}

bool THxDERReader::NextIs(Byte identifier) const {
  return pos_ < end_ && *pos_ == identifier;
}

THxDERElement THxDERReader::Read() {
  THxDERElement e = ParseHeader(pos_, end_);
  // ParseHeader has shown that the whole element lies in the range, so pos_ cannot pass end_. If
  // it raises, the position is unchanged.
  pos_ += e.TotalLength();
  return e;
}

THxDERElement THxDERReader::Read(Byte identifier) {
  // The end has to be tested first, because the next check reads the octet at pos_.
  if (AtEnd())
    throw EHxError::CreateFmt(SDERMissingElement, {HexByte(identifier)}, seWrongDataFormat);
  if (*pos_ != identifier)
    throw EHxError::CreateFmt(SDERUnexpectedTag, {HexByte(identifier), HexByte(*pos_)},
                              seWrongDataFormat);
  return Read();
}

bool THxDERReader::ReadOptional(Byte identifier, THxDERElement& e) {
  // On false e keeps its old value. An element with the right identifier but a bad header still
  // raises.
  if (!NextIs(identifier)) return false;
  e = Read();
  return true;
}

THxDERReader THxDERReader::Enter(const THxDERElement& e) const {
  // Entering does not move this reader, which went past e when it was read.
  if (!e.Constructed()) Fail(SDERNotConstructed);
  return THxDERReader(e.Content(), e.Length, depth_ + 1);
}

THxASN1Time THxDERReader::ReadTime() {
  if (NextIs(asnGeneralizedTime)) return DERDecodeTime(Read());
  // Any other tag, or the end of the range, is reported as a missing or unexpected UTCTime.
  return DERDecodeTime(Read(asnUTCTime));
}

void THxDERReader::CheckEnd() const {
  if (!AtEnd()) Fail(SDERTrailingData);
}

void DERCheck(const Byte* data, size_t count) {
  // An empty buffer passes, as the reader is at its end at once.
  CheckTree(data, count, 0);
}

// ---------------------------------------------------------------------------------------------
// THxDERWriter

void THxDERWriter::WriteLength(size_t length) {
  if (length < 0x80) {
    data_.push_back(Byte(length));
    return;
  }
  Byte octets[sizeof(size_t)];
  int n = 0;
  // Octets are collected from the low end and written back in reverse: 300 gives 2C 01, written as
  // 82 01 2C.
  for (size_t v = length; v; v >>= 8) octets[n++] = Byte(v);
  data_.push_back(Byte(0x80 | n));
  while (n) data_.push_back(octets[--n]);
}

size_t THxDERWriter::Begin(Byte identifier) {
  data_.push_back(identifier);
  // The mark is the index where the content starts. An index stays good when the buffer is
  // reallocated, as a pointer would not.
  open_.push_back(data_.size());
  return data_.size();
}

void THxDERWriter::End(size_t mark) {
  // Only the innermost open element may be closed.
  NY_ASSERT(!open_.empty() && open_.back() == mark, "HxASN1");
  open_.pop_back();
  const size_t length = data_.size() - mark;
  // The length octets go in front of the content written since Begin.
  const size_t contentEnd = data_.size();
  // Appended after the content and then rotated to the mark: 30 02 01 05 with mark 1 becomes 30 02
  // 01 05 03, then 30 03 02 01 05. Marks of outer elements lie before this one and stay valid.
  WriteLength(length);
  std::rotate(data_.begin() + ptrdiff_t(mark), data_.begin() + ptrdiff_t(contentEnd), data_.end());
}

void THxDERWriter::Write(Byte identifier, const Byte* content, size_t count) {
  data_.push_back(identifier);
  WriteLength(count);
  // WriteNull passes a null content pointer with count 0.
  if (count) data_.insert(data_.end(), content, content + count);
}

void THxDERWriter::WriteRaw(const Byte* data, size_t count) {
  if (count) data_.insert(data_.end(), data, data + count);
}

void THxDERWriter::WriteBoolean(bool value) {
  const Byte b = value ? 0xFF : 0x00;
  Write(asnBoolean, &b, 1);
}

void THxDERWriter::WriteSmallInteger(Int64 value) {
  Byte octets[8];
  for (int i = 7; i >= 0; --i, value >>= 8) octets[i] = Byte(value);
  // Stopping at 7 leaves one octet for zero. 128 is written as 00 80 and -128 as 80.
  int first = 0;
  // Drop the octets that only repeat the sign of the next one.
  while (first < 7 && ((octets[first] == 0x00 && octets[first + 1] < 0x80) ||
                       (octets[first] == 0xFF && octets[first + 1] >= 0x80)))
    ++first;
  Write(asnInteger, octets + first, size_t(8 - first));
}

void THxDERWriter::WriteOID(std::string_view text) {
  Write(asnOID, OIDTextToBytes(text));
}

void THxDERWriter::WriteBitString(const TBytes& bits, Byte unusedBits) {
  data_.push_back(asnBitString);
  // One more than the bits take, for the octet with the unused count.
  WriteLength(bits.size() + 1);
  data_.push_back(unusedBits);
  data_.insert(data_.end(), bits.begin(), bits.end());
}

void THxDERWriter::WriteTime(const THxASN1Time& time) {
  Int64 days = time.UnixTime / SecsPerDay;
  Int64 seconds = time.UnixTime % SecsPerDay;
  // Division truncates toward zero, so -1 first gives day 0 and second -1; the correction makes it
  // day -1 and second 86399, the last of 1969.
  if (seconds < 0) {
    seconds += SecsPerDay;
    --days;
  }
  Word year, month, day;
  DecodeDate(TDateTime(days + UnixDateDelta), year, month, day);
  AnsiString text;
  if (time.Tag == asnUTCTime) {
    // DERDecodeTime would read the two digits of any other year back into the wrong century.
    if (year < 1950 || year > 2049) Fail(SDERTimeNotEncodable);
    AppendDigits(text, year % 100, 2);
  } else {
    AppendDigits(text, year, 4);
  }
  AppendDigits(text, month, 2);
  AppendDigits(text, day, 2);
  AppendDigits(text, unsigned(seconds / 3600), 2);
  AppendDigits(text, unsigned(seconds / 60 % 60), 2);
  AppendDigits(text, unsigned(seconds % 60), 2);
  text += 'Z';
  // Any tag but UTCTime is written as GeneralizedTime, matching the four-digit year chosen above.
  Write(time.Tag == asnUTCTime ? asnUTCTime : asnGeneralizedTime,
        reinterpret_cast<const Byte*>(text.data()), text.size());
}

bool DERIsWholeSequence(const TBytes& data) {
  if (data.empty() || data[0] != asnSequence) return false;
  try {
    // Only the outer header is parsed. Octets after the element make the sizes differ, and a
    // truncated one raises and gives false.
    return THxDERReader(data).Peek().TotalLength() == data.size();
  } catch (const EHxError&) {
    return false;
  }
}
