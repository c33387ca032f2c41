/*
 * Turns the extension list of an X.509 certificate into typed objects and writes it back.
 * THxExtensions::Decode splits each entry into OID, critical flag and value, CreateExtension picks
 * the class by OID, and SetContent has that class parse the value before anything is stored. The
 * raw value is kept beside the fields parsed from it, and Encode writes the raw value, so the
 * parsed fields do not affect the output. The DecodeValue overrides parse into locals and set
 * their members last, so a malformed value leaves an object as it was.
 */
#include "security/pki/HxCertExtensions.h"

#include <limits>
#include <set>

#include "rtl/SysUtils.h"
#include "security/foundation/HxErrors.h"
#include "security/pki/HxOids.h"
#include "security/pki/HxPkiConsts.h"

NY_CLASS_IMPL(THxCertificateExtension, THxPersistent)
NY_CLASS_IMPL(THxCertSubjectAlternativeNameExtension, THxCertificateExtension)
NY_CLASS_IMPL(THxCertKeyUsageExtension, THxCertificateExtension)
NY_CLASS_IMPL(THxCertExtendedKeyUsageExtension, THxCertificateExtension)
NY_CLASS_IMPL(THxCertBasicConstraintsExtension, THxCertificateExtension)
NY_CLASS_IMPL(THxDistributionPoint, THxPersistent)
NY_CLASS_IMPL(THxDistributionPoints, THxPersistentObjectList)
NY_CLASS_IMPL(THxCertCRLDistributionPointsExtension, THxCertificateExtension)
NY_CLASS_IMPL(THxCertAuthorityKeyIdentifierExtension, THxCertificateExtension)
NY_CLASS_IMPL(THxCertSubjectKeyIdentifierExtension, THxCertificateExtension)
NY_CLASS_IMPL(THxExtensions, THxPersistentObjectList)

namespace {

[[noreturn]] void Fail(const char* message) {
  throw EHxError(AnsiString(message), seWrongDataFormat);
}

// The named bits of a BIT STRING as a mask: bit n of the result is bit n of the string (the
// most significant bit of the first octet is bit 0). Bits beyond 15 are dropped.
UInt16 NamedBits(const TBytes& bits) {
  // The single octet 06 has bits 5 and 6 set, counted from the top, and gives the mask 0x60.
  UInt16 mask = 0;
  for (size_t i = 0; i < bits.size() && i < 2; ++i)
    for (int b = 0; b < 8; ++b)
      if (bits[i] & (0x80 >> b)) mask |= UInt16(1u << (i * 8 + size_t(b)));
  return mask;
}

struct TExtensionClass {
  const char* OID;
  const TClass* Class;
};

// CreateExtension makes a specific class only for an OID with a row here; any other OID gets the
// base class, which takes any value.
const std::vector<TExtensionClass>& ExtensionClasses() {
  static const std::vector<TExtensionClass> classes = {
      {OID_SUBJECT_ALT_NAME, THxCertSubjectAlternativeNameExtension::StaticClass()},
      {OID_KEY_USAGE, THxCertKeyUsageExtension::StaticClass()},
      {OID_EXTENDED_KEY_USAGE, THxCertExtendedKeyUsageExtension::StaticClass()},
      {OID_BASIC_CONSTRAINTS, THxCertBasicConstraintsExtension::StaticClass()},
      {OID_CRL_DISTRIBUTION_POINTS, THxCertCRLDistributionPointsExtension::StaticClass()},
      {OID_AUTHORITY_KEY_IDENTIFIER, THxCertAuthorityKeyIdentifierExtension::StaticClass()},
      {OID_SUBJECT_KEY_IDENTIFIER, THxCertSubjectKeyIdentifierExtension::StaticClass()},
  };
  return classes;
}

std::unique_ptr<THxCertificateExtension> NewExtension(const TClass* cls) {
  // obj owns the new object until the cast has been checked; release then hands the same object to
  // the returned pointer, so it has one owner throughout.
  std::unique_ptr<TObject> obj(cls->Create());
  auto* extension = dynamic_cast<THxCertificateExtension*>(obj.get());
  NY_ASSERT(extension, "HxCertExtensions");
  // known.OID is compared as dotted text, the form that ReadOID returns.
  obj.release();
  return std::unique_ptr<THxCertificateExtension>(extension);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// THxCertificateExtension

std::unique_ptr<THxPersistent> THxCertificateExtension::Clone() const {
  // ClassType gives the actual class of this object, which Assign requires to be the same on both
  // sides.
  std::unique_ptr<THxCertificateExtension> copy = NewExtension(ClassType());
  copy->Assign(this);
  return copy;
}

void THxCertificateExtension::Assign(const THxPersistent* source) {
  // The classes must be identical, not just related, because the value is parsed again by this
  // object's DecodeValue. The lines below rely on AssignError not returning.
  if (!source || source->ClassType() != ClassType()) AssignError(source);
  if (source == this) return;
  const auto* extension = static_cast<const THxCertificateExtension*>(source);
  // Parsing the copied value again fills the derived fields, so the subclasses here need no Assign
  // of their own.
  SetContent(extension->oid_, extension->critical_, extension->value_);
  // Must come after SetContent, which clears the flag.
  falseWritten_ = extension->falseWritten_;
}

void THxCertificateExtension::SetContent(std::string_view oid, bool critical, TBytes value) {
  try {
    // The reader points into value, so the decoding has to finish before value is moved into the
    // member below.
    THxDERReader reader(value);
    DecodeValue(reader);
  } catch (const EHxError& e) {
    // Puts the OID in front of the decoder's message and keeps its error code.
    throw EHxError::CreateFmt(SX509InvalidExtension, {oid, e.Message}, e.ErrorCode);
  }
  oid_ = AnsiString(oid);
  critical_ = critical;
  // A directly set extension has no explicit FALSE; Assign and THxExtensions::Decode set the flag
  // after this call.
  falseWritten_ = false;
  value_ = std::move(value);
}

// The base class leaves the value unread, so an unknown extension is kept whatever its octets are.
void THxCertificateExtension::DecodeValue(THxDERReader& reader) {
  (void)reader;
}

// ---------------------------------------------------------------------------------------------
// The known extensions

void THxCertSubjectAlternativeNameExtension::DecodeValue(THxDERReader& reader) {
  THxGeneralNames names;
  names.Decode(reader);
  // Names are assigned only once nothing is left over, so trailing octets do not replace the old
  // ones.
  reader.CheckEnd();
  names_.Assign(&names);
}

void THxCertKeyUsageExtension::DecodeValue(THxDERReader& reader) {
  Byte unused;
  const TBytes bits = reader.ReadBitString(unused);
  reader.CheckEnd();
  // Nine usage bits, 0 to 8, are kept. The unused count can be ignored because DERDecodeBitString
  // has made sure that those bits are zero.
  usage_ = NamedBits(bits) & 0x1FF;
}

void THxCertExtendedKeyUsageExtension::DecodeValue(THxDERReader& reader) {
  THxDERReader list = reader.ReadSequence();
  // ReadSequence has already moved reader past the whole SEQUENCE, so this refuses octets after it
  // even though list is still unread.
  reader.CheckEnd();
  std::vector<AnsiString> purposes;
  if (list.AtEnd()) Fail(SDEREmptySequence);
  while (!list.AtEnd()) purposes.push_back(list.ReadOID());
  purposes_ = std::move(purposes);
}

void THxCertBasicConstraintsExtension::DecodeValue(THxDERReader& reader) {
  THxDERReader fields = reader.ReadSequence();
  reader.CheckEnd();
  bool ca = false;
  // -1 means that no path length was given; the range check below keeps a decoded value from being
  // mistaken for it.
  Integer pathLength = -1;
  THxDERElement e;
  // An explicit FALSE (the DEFAULT, which DER leaves out) is taken as some issuers write it.
  if (fields.ReadOptional(asnBoolean, e)) ca = DERDecodeBoolean(e);
  if (fields.ReadOptional(asnInteger, e)) {
    const Int64 value = DERDecodeSmallInteger(e);
    if (value < 0 || value > std::numeric_limits<Integer>::max()) Fail(SX509InvalidPathLength);
    pathLength = Integer(value);
  }
  // The two optional fields are looked for in one fixed order, so a BOOLEAN after the INTEGER is
  // left over and raises here.
  fields.CheckEnd();
  ca_ = ca;
  pathLength_ = pathLength;
}

void THxCertCRLDistributionPointsExtension::DecodeValue(THxDERReader& reader) {
  THxDERReader list = reader.ReadSequence();
  reader.CheckEnd();
  THxDistributionPoints points;
  if (list.AtEnd()) Fail(SDEREmptySequence);
  while (!list.AtEnd()) {
    auto point = std::make_unique<THxDistributionPoint>();
    // Each Decode takes one element from list, which moves the loop on.
    point->Decode(list);
    points.Add(std::move(point));
  }
  points_.Assign(&points);
}

void THxCertAuthorityKeyIdentifierExtension::DecodeValue(THxDERReader& reader) {
  THxDERReader fields = reader.ReadSequence();
  reader.CheckEnd();
  TBytes keyIdentifier, serialNumber;
  THxGeneralNames issuer;
  THxDERElement e;
  // The tag replaces that of the OCTET STRING, so the content octets are the key identifier
  // itself.
  if (fields.ReadOptional(AsnContext(0), e)) keyIdentifier = e.ContentBytes();
  if (fields.ReadOptional(AsnContextConstructed(1), e)) {
    THxDERReader names = fields.Enter(e);
    // The tag also replaces the SEQUENCE of the names, so the items follow directly and
    // DecodeItems is used instead of Decode.
    issuer.DecodeItems(names);
  }
  // DERDecodeInteger does not look at the identifier and so works under the context tag.
  if (fields.ReadOptional(AsnContext(2), e)) serialNumber = DERDecodeInteger(e);
  fields.CheckEnd();
  // Fields absent from the value are set to empty here, so nothing of an earlier value remains.
  keyIdentifier_ = std::move(keyIdentifier);
  issuer_.Assign(&issuer);
  serialNumber_ = std::move(serialNumber);
}

void THxCertSubjectKeyIdentifierExtension::DecodeValue(THxDERReader& reader) {
  // The extension value is itself an encoded OCTET STRING inside the one that
  // THxExtensions::Decode has already unwrapped.
  TBytes keyIdentifier = reader.ReadOctetString();
  reader.CheckEnd();
  keyIdentifier_ = std::move(keyIdentifier);
}

// ---------------------------------------------------------------------------------------------
// THxDistributionPoint

std::unique_ptr<THxPersistent> THxDistributionPoint::Clone() const {
  auto copy = std::make_unique<THxDistributionPoint>();
  copy->Assign(this);
  return copy;
}

void THxDistributionPoint::Assign(const THxPersistent* source) {
  const auto* point = dynamic_cast<const THxDistributionPoint*>(source);
  // A null source ends here as well, since the cast of a null pointer gives null.
  if (!point) AssignError(source);
  if (point == this) return;
  fullName_.Assign(&point->fullName_);
  relativeName_.Assign(&point->relativeName_);
  hasReasons_ = point->hasReasons_;
  reasons_ = point->reasons_;
  crlIssuer_.Assign(&point->crlIssuer_);
}

void THxDistributionPoint::Decode(THxDERReader& reader) {
  THxDERReader fields = reader.ReadSequence();
  // Parsing goes into a separate point that is assigned at the end, so a failure leaves this
  // object unchanged, though reader has moved on.
  THxDistributionPoint point;
  THxDERElement e;
  // Here the tag wraps a choice instead of replacing a tag: inside the outer [0] stands either [0]
  // with a list of full names or [1] with a relative name.
  if (fields.ReadOptional(AsnContextConstructed(0), e)) {
    THxDERReader name = fields.Enter(e);
    THxDERElement choice;
    if (name.ReadOptional(AsnContextConstructed(0), choice)) {
      THxDERReader items = name.Enter(choice);
      point.fullName_.DecodeItems(items);
    } else {
      // Read raises when the inner tag is neither of the two, and also when the wrapper is empty.
      THxDERReader attributes = name.Enter(name.Read(AsnContextConstructed(1)));
      point.relativeName_.DecodeRDN(attributes);
    }
    name.CheckEnd();
  }
  if (fields.ReadOptional(AsnContext(1), e)) {
    Byte unused;
    point.reasons_ = NamedBits(DERDecodeBitString(e, unused));
    // Tells a reasons field with no bits set from an absent one; both leave the mask at 0.
    point.hasReasons_ = true;
  }
  if (fields.ReadOptional(AsnContextConstructed(2), e)) {
    THxDERReader items = fields.Enter(e);
    point.crlIssuer_.DecodeItems(items);
  }
  fields.CheckEnd();
  // Reasons alone do not make a point: without a name or an issuer there is nowhere to get the
  // list from.
  if (point.fullName_.Count() == 0 && point.relativeName_.IsEmpty() &&
      point.crlIssuer_.Count() == 0)
    Fail(SX509EmptyDistributionPoint);
  Assign(&point);
}

const TClass* THxDistributionPoints::GetItemClass() const {
  return THxDistributionPoint::StaticClass();
}

// ---------------------------------------------------------------------------------------------
// THxExtensions

const TClass* THxExtensions::GetItemClass() const {
  return THxCertificateExtension::StaticClass();
}

THxCertificateExtension* THxExtensions::FindExtensionByClass(const TClass* cls) const {
  // The class must match exactly, so asking for THxCertificateExtension finds an extension of
  // unknown OID and not one of the derived classes.
  for (int i = 0; i < Count(); ++i)
    if (GetExtension(i)->ClassType() == cls) return GetExtension(i);
  return nullptr;
}

THxCertificateExtension* THxExtensions::FindExtensionByOID(std::string_view oid) const {
  for (int i = 0; i < Count(); ++i)
    if (GetExtension(i)->GetOID() == oid) return GetExtension(i);
  return nullptr;
}

std::unique_ptr<THxCertificateExtension> THxExtensions::CreateExtension(std::string_view oid,
                                                                        bool critical,
                                                                        TBytes value) {
  const TClass* cls = THxCertificateExtension::StaticClass();
  for (const TExtensionClass& known : ExtensionClasses())
    if (oid == known.OID) cls = known.Class;
  std::unique_ptr<THxCertificateExtension> extension = NewExtension(cls);
  extension->SetContent(oid, critical, std::move(value));
  return extension;
}

void THxExtensions::Decode(THxDERReader& reader) {
  // Clearing first means that a failed decode leaves an empty list, not the earlier contents.
  Clear();
  THxDERReader list = reader.ReadSequence();
  if (list.AtEnd()) throw EHxError(AnsiString(SX509EmptyExtensions), seWrongDataFormat);
  std::set<AnsiString> seen;
  try {
    while (!list.AtEnd()) {
      THxDERReader fields = list.ReadSequence();
      const AnsiString oid = fields.ReadOID();
      bool critical = false, written = false;
      THxDERElement e;
      if (fields.ReadOptional(asnBoolean, e)) {
        critical = DERDecodeBoolean(e);
        // Remembers that the flag was present, which critical alone cannot show when it is FALSE.
        written = true;
      }
      TBytes value = fields.ReadOctetString();
      fields.CheckEnd();
      // RFC 5280 4.2: no extension twice; a reader could not tell which one counts.
      if (!seen.insert(oid).second)
        throw EHxError::CreateFmt(SX509DuplicateExtension, {oid}, seWrongDataFormat);
      std::unique_ptr<THxCertificateExtension> extension =
          CreateExtension(oid, critical, std::move(value));
      // Set after CreateExtension, whose SetContent resets it. An entry with 01 01 00 gets true,
      // one without the BOOLEAN gets false.
      extension->falseWritten_ = written && !critical;
      Add(std::move(extension));
    }
  } catch (...) {
    // Drops the entries added before the failure, whatever the exception, so a partial list is
    // never left behind.
    Clear();
    throw;
  }
}

void THxExtensions::Encode(THxDERWriter& writer) const {
  const size_t list = writer.Begin(asnSequence);
  for (int i = 0; i < Count(); ++i) {
    const THxCertificateExtension* extension = GetExtension(i);
    const size_t fields = writer.Begin(asnSequence);
    writer.WriteOID(extension->GetOID());
    // DER leaves out the default FALSE, but one that was read explicitly is written again, so the
    // entry comes out as it came in.
    if (extension->GetCritical() || extension->falseWritten_)
      writer.WriteBoolean(extension->GetCritical());
    writer.WriteOctetString(extension->GetValue());
    // Each entry is closed before the next begins and before the list, as the writer closes only
    // the innermost element.
    writer.End(fields);
  }
  writer.End(list);
}
