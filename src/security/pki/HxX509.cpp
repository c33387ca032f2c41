/*
 * Reads certificates and revocation lists from DER or PEM into fields and writes the fields back
 * as DER. LoadFromBytes finds the DER and passes it to the shared Decode, which clears the object,
 * opens the outer SEQUENCE and lets the virtual DecodeTBS of the concrete class read the signed
 * part. Encode runs the same path outwards through EncodeTBS, from the fields and not from the
 * stored raw bytes. Flags record which optional or default fields were present, so that writing
 * repeats them. DecodeTBS only ever sets these flags to true, so it depends on the Clear that
 * Decode does first.
 */
#include "security/pki/HxX509.h"

#include <string_view>

#include "rtl/SysUtils.h"
#include "security/foundation/HxErrors.h"
#include "security/pki/HxPEM.h"
#include "security/pki/HxPkiConsts.h"

NY_CLASS_IMPL(THxX509Certificate, TObject)
NY_CLASS_IMPL(THxRevokedCertificate, TObject)
NY_CLASS_IMPL(THxX509CRL, TObject)

namespace {

[[noreturn]] void CertFail(const char* message) {
  throw EHxError(AnsiString(message), seWrongCertContext);
}

[[noreturn]] void CRLFail(const char* message) {
  throw EHxError(AnsiString(message), seWrongCRLContext);
}

// Reads a BIT STRING that must have no unused bits (a public key).
TBytes ReadOctetBits(THxDERReader& reader, THxErrorCode code) {
  Byte unused;
  TBytes bits = reader.ReadBitString(unused);
  // The count of unused bits is not handed back, so a value other than zero has to be refused
  // here; EncodeTBS later writes the key without one.
  if (unused) throw EHxError(AnsiString(SX509UnusedBits), code);
  return bits;
}

// Builds the content of a BIT STRING by hand: the count of unused bits, then the octets, so bits
// A0 with 5 unused become 05 A0. The identifier is a parameter because the signature goes out
// under the universal tag and the unique identifiers under context tags 1 and 2.
void WriteBits(THxDERWriter& writer, Byte identifier, const TBytes& bits, Byte unused) {
  TBytes content{unused};
  content.insert(content.end(), bits.begin(), bits.end());
  writer.Write(identifier, content);
}

// The DER in data, or the data of its first PEM block with one of the labels; false when the
// data is neither. DER is recognised by its outer element, so PEM-like text inside a DER value
// is never taken for the armour; data that only starts like DER is given to the DER reader,
// which says what is wrong with it.
bool FindDER(const TBytes& data, std::initializer_list<std::string_view> labels, TBytes& der) {
  if (DERIsWholeSequence(data)) {
    der = data;
    return true;
  }
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  // Malformed armour raises from DecodeAll here and does not end in false. The order of the blocks
  // in the text decides which one is taken, not the order of the labels.
  for (THxPEMBlock& block : THxPEM::DecodeAll(text)) {
    for (std::string_view label : labels) {
      if (block.Label == label) {
        der = std::move(block.Data);
        return true;
      }
    }
  }
  if (!data.empty() && data[0] == asnSequence) {
    der = data;
    return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// THxAlgorithmIdentifier

void THxAlgorithmIdentifier::Decode(THxDERReader& reader) {
  // The fields are read into locals and moved over only after CheckEnd, so an exception leaves the
  // former OID and parameters in place.
  THxDERReader fields = reader.ReadSequence();
  AnsiString oid = fields.ReadOID();
  TBytes parameters;
  if (!fields.AtEnd()) {
    const THxDERElement e = fields.Read();
    DERCheck(e.Start, e.TotalLength());
    // The parameters are kept as a whole encoded element, so a NULL (05 00) stays distinct from
    // absent parameters, both in Encode and in operator==.
    parameters = e.Encoded();
  }
  fields.CheckEnd();
  OID = std::move(oid);
  Parameters = std::move(parameters);
}

void THxAlgorithmIdentifier::Encode(THxDERWriter& writer) const {
  const size_t mark = writer.Begin(asnSequence);
  writer.WriteOID(OID);
  // Absent parameters are empty and add nothing.
  writer.WriteRaw(Parameters);
  writer.End(mark);
}

// ---------------------------------------------------------------------------------------------
// THxX509Signed

void THxX509Signed::Clear() {
  raw_.clear();
  tbs_.clear();
  tbsAlgorithm_ = THxAlgorithmIdentifier();
  signatureAlgorithm_ = THxAlgorithmIdentifier();
  signature_.clear();
  signatureUnused_ = 0;
}

void THxX509Signed::Decode(const Byte* data, size_t count) {
  // The call is virtual and empties the derived fields too. It runs before any reading, so data
  // must not point into this object, as GetRawData() does.
  Clear();
  try {
    THxDERReader top(data, count);
    const THxDERElement whole = top.Read(asnSequence);
    // Refuses octets after the outer SEQUENCE; the element has to fill the whole input.
    top.CheckEnd();
    THxDERReader outer = top.Enter(whole);
    const THxDERElement tbs = outer.Read(asnSequence);
    THxDERReader fields = outer.Enter(tbs);
    DecodeTBS(fields);
    signatureAlgorithm_.Decode(outer);
    // The count of unused bits is stored and not refused, so Encode can repeat it.
    signature_ = outer.ReadBitString(signatureUnused_);
    outer.CheckEnd();
    // The signature covers the signed part with its own tag and length, so the whole element is
    // kept and not just its content.
    tbs_ = tbs.Encoded();
    raw_ = whole.Encoded();
  } catch (...) {
    // Fields read before the failure are dropped, so no half-filled object stays behind; the
    // rethrow keeps the original exception.
    Clear();
    throw;
  }
}

TBytes THxX509Signed::Encode() const {
  THxDERWriter writer;
  const size_t outer = writer.Begin(asnSequence);
  EncodeTBS(writer);
  signatureAlgorithm_.Encode(writer);
  // Writes the signature as stored. Encode does not sign, so after a change to the fields the old
  // signature would no longer fit.
  WriteBits(writer, asnBitString, signature_, signatureUnused_);
  writer.End(outer);
  return writer.Release();
}

// ---------------------------------------------------------------------------------------------
// THxX509Certificate

void THxX509Certificate::Clear() {
  THxX509Signed::Clear();
  version_ = 0;
  versionWritten_ = false;
  serialNumber_.clear();
  issuer_.Clear();
  notBefore_ = THxASN1Time();
  notAfter_ = THxASN1Time();
  subject_.Clear();
  publicKeyInfo_ = THxSubjectPublicKeyInfo();
  hasIssuerUID_ = hasSubjectUID_ = hasExtensions_ = false;
  issuerUIDUnused_ = subjectUIDUnused_ = 0;
  issuerUID_.clear();
  subjectUID_.clear();
  extensions_.Clear();
}

void THxX509Certificate::DecodeTBS(THxDERReader& reader) {
  THxDERElement e;
  // An absent version field means version 1. The field holds the version less one: 0 is version 1
  // and 2 is version 3.
  version_ = 1;
  if (reader.ReadOptional(AsnContextConstructed(0), e)) {
    THxDERReader version = reader.Enter(e);
    const Int64 number = version.ReadSmallInteger();
    version.CheckEnd();
    // The range is checked on the Int64, before the cast to Integer could cut a large value down
    // to a valid one.
    if (number < 0 || number > 2) CertFail(SX509InvalidVersion);
    version_ = Integer(number) + 1;
    // Only a written 0 needs remembering, because versions 2 and 3 are written out in any case.
    versionWritten_ = number == 0;
  }
  // Kept as octets, since serial numbers may be longer than a 64-bit integer.
  serialNumber_ = reader.ReadInteger();
  tbsAlgorithm_.Decode(reader);
  issuer_.Decode(reader);
  THxDERReader validity = reader.ReadSequence();
  notBefore_ = validity.ReadTime();
  notAfter_ = validity.ReadTime();
  validity.CheckEnd();
  subject_.Decode(reader);
  THxDERReader keyInfo = reader.ReadSequence();
  publicKeyInfo_.Algorithm.Decode(keyInfo);
  publicKeyInfo_.PublicKey = ReadOctetBits(keyInfo, seWrongCertContext);
  keyInfo.CheckEnd();
  // The optional fields are tried once each in the order 1, 2, 3, so a repeated or misplaced one
  // is left over and fails at the final CheckEnd.
  if (reader.ReadOptional(AsnContext(1), e)) {
    if (version_ < 2) CertFail(SX509UniqueIdInV1);
    issuerUID_ = DERDecodeBitString(e, issuerUIDUnused_);
    // A separate flag is needed because a BIT STRING can be present and yet hold no bits.
    hasIssuerUID_ = true;
  }
  if (reader.ReadOptional(AsnContext(2), e)) {
    if (version_ < 2) CertFail(SX509UniqueIdInV1);
    subjectUID_ = DERDecodeBitString(e, subjectUIDUnused_);
    hasSubjectUID_ = true;
  }
  if (reader.ReadOptional(AsnContextConstructed(3), e)) {
    if (version_ < 3) CertFail(SX509ExtensionsInV1);
    // Tag 3 wraps the extension list as an element of its own, so the wrapper is entered first and
    // must hold nothing after the list.
    THxDERReader extensions = reader.Enter(e);
    extensions_.Decode(extensions);
    extensions.CheckEnd();
    hasExtensions_ = true;
  }
  reader.CheckEnd();
}

void THxX509Certificate::LoadFromBytes(const TBytes& data) {
  TBytes der;
  if (!FindDER(data, {"CERTIFICATE", "X509 CERTIFICATE", "X.509 CERTIFICATE"}, der)) {
    // Decode, which otherwise empties the object, is not reached on this path.
    Clear();
    throw EHxError(seNonCertificate);
  }
  Decode(der);
}

void THxX509Certificate::EncodeTBS(THxDERWriter& writer) const {
  const size_t tbs = writer.Begin(asnSequence);
  // Version 1 is written only if it came that way; version 3 goes out as the integer 2.
  if (version_ > 1 || versionWritten_) {
    const size_t version = writer.Begin(AsnContextConstructed(0));
    writer.WriteSmallInteger(version_ - 1);
    writer.End(version);
  }
  writer.WriteInteger(serialNumber_);
  tbsAlgorithm_.Encode(writer);
  issuer_.Encode(writer);
  const size_t validity = writer.Begin(asnSequence);
  writer.WriteTime(notBefore_);
  writer.WriteTime(notAfter_);
  writer.End(validity);
  subject_.Encode(writer);
  const size_t keyInfo = writer.Begin(asnSequence);
  publicKeyInfo_.Algorithm.Encode(writer);
  writer.WriteBitString(publicKeyInfo_.PublicKey);
  writer.End(keyInfo);
  if (hasIssuerUID_) WriteBits(writer, AsnContext(1), issuerUID_, issuerUIDUnused_);
  if (hasSubjectUID_) WriteBits(writer, AsnContext(2), subjectUID_, subjectUIDUnused_);
  if (hasExtensions_) {
    const size_t extensions = writer.Begin(AsnContextConstructed(3));
    extensions_.Encode(writer);
    writer.End(extensions);
  }
  writer.End(tbs);
}

// ---------------------------------------------------------------------------------------------
// THxRevokedCertificate

void THxRevokedCertificate::Decode(THxDERReader& reader, bool allowExtensions) {
  // Expects a fresh object: nothing is cleared here, and hasExtensions_ is only ever set to true.
  // THxX509CRL::DecodeTBS creates a new entry for each call.
  THxDERReader fields = reader.ReadSequence();
  serialNumber_ = fields.ReadInteger();
  revocationDate_ = fields.ReadTime();
  // An entry's extensions follow as a bare SEQUENCE, without the context tag that wraps those of
  // the list.
  if (fields.NextIs(asnSequence)) {
    if (!allowExtensions) CRLFail(SX509CRLExtensionsInV1);
    extensions_.Decode(fields);
    hasExtensions_ = true;
  }
  fields.CheckEnd();
}

void THxRevokedCertificate::Encode(THxDERWriter& writer) const {
  const size_t entry = writer.Begin(asnSequence);
  writer.WriteInteger(serialNumber_);
  writer.WriteTime(revocationDate_);
  if (hasExtensions_) extensions_.Encode(writer);
  writer.End(entry);
}

// ---------------------------------------------------------------------------------------------
// THxX509CRL

void THxX509CRL::Clear() {
  THxX509Signed::Clear();
  version_ = 0;
  issuer_.Clear();
  thisUpdate_ = nextUpdate_ = THxASN1Time();
  hasNextUpdate_ = hasRevokedList_ = hasExtensions_ = false;
  revoked_.clear();
  extensions_.Clear();
}

void THxX509CRL::DecodeTBS(THxDERReader& reader) {
  version_ = 1;
  // The version of a CRL is a bare INTEGER. When it is absent, the SEQUENCE of the algorithm comes
  // first, so the tag alone tells the two cases apart.
  if (reader.NextIs(asnInteger)) {
    // Only v2 (1) is ever written out.
    if (reader.ReadSmallInteger() != 1) CRLFail(SX509InvalidCRLVersion);
    version_ = 2;
  }
  tbsAlgorithm_.Decode(reader);
  issuer_.Decode(reader);
  thisUpdate_ = reader.ReadTime();
  // The next update is optional and may have either time type, so both tags are tested.
  if (reader.NextIs(asnUTCTime) || reader.NextIs(asnGeneralizedTime)) {
    nextUpdate_ = reader.ReadTime();
    hasNextUpdate_ = true;
  }
  if (reader.NextIs(asnSequence)) {
    THxDERReader entries = reader.ReadSequence();
    // Set before the entries are read, so that a present but empty list is written back as an
    // empty SEQUENCE and not left out.
    hasRevokedList_ = true;
    while (!entries.AtEnd()) {
      auto entry = std::make_unique<THxRevokedCertificate>();
      // Depends on version_ being settled above: in a version 1 list an entry with extensions
      // raises an error.
      entry->Decode(entries, version_ == 2);
      revoked_.push_back(std::move(entry));
    }
  }
  THxDERElement e;
  if (reader.ReadOptional(AsnContextConstructed(0), e)) {
    if (version_ < 2) CRLFail(SX509CRLExtensionsInV1);
    THxDERReader extensions = reader.Enter(e);
    extensions_.Decode(extensions);
    extensions.CheckEnd();
    hasExtensions_ = true;
  }
  reader.CheckEnd();
}

void THxX509CRL::LoadFromBytes(const TBytes& data) {
  TBytes der;
  if (!FindDER(data, {"X509 CRL"}, der)) {
    Clear();
    throw EHxError(AnsiString(SX509NoCRL), seWrongCRLContext);
  }
  Decode(der);
}

const THxRevokedCertificate& THxX509CRL::GetRevoked(int index) const {
  // The negative test comes first because the cast would turn -1 into a huge number. With three
  // entries, 0 to 2 are valid. The reference returned lasts until the next Clear or Decode.
  if (index < 0 || size_t(index) >= revoked_.size())
    throw EListError(Format(SListIndexError, {index}));
  return *revoked_[size_t(index)];
}

void THxX509CRL::EncodeTBS(THxDERWriter& writer) const {
  const size_t tbs = writer.Begin(asnSequence);
  // The integer 1 stands for version 2. Version 1 has no field, and DecodeTBS refuses one that is
  // written out.
  if (version_ == 2) writer.WriteSmallInteger(1);
  tbsAlgorithm_.Encode(writer);
  issuer_.Encode(writer);
  writer.WriteTime(thisUpdate_);
  if (hasNextUpdate_) writer.WriteTime(nextUpdate_);
  if (hasRevokedList_) {
    const size_t entries = writer.Begin(asnSequence);
    for (const auto& entry : revoked_) entry->Encode(writer);
    writer.End(entries);
  }
  if (hasExtensions_) {
    const size_t extensions = writer.Begin(AsnContextConstructed(0));
    extensions_.Encode(writer);
    writer.End(extensions);
  }
  writer.End(tbs);
}
