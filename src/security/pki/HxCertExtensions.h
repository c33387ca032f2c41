#pragma once
// The extensions of certificates and revocation lists (RFC 5280, 4.2 and 5.2). Every extension
// keeps its OID, its critical flag and its value octets as read, so it is written back as it
// came; the classes of the known extensions also read their fields from the value when it is
// set. An extension of no known class is a THxCertificateExtension itself, so a caller sees its
// critical flag and can refuse a critical one it does not understand.

#include <memory>
#include <string_view>
#include <vector>

#include "security/foundation/HxClasses.h"
#include "security/pki/HxASN1.h"
#include "security/pki/HxX509Names.h"

class THxCertificateExtension : public THxPersistent {
  NY_CLASS(THxCertificateExtension, THxPersistent)
 public:
  // A new extension of the same class and content.
  std::unique_ptr<THxPersistent> Clone() const override;
  // Takes the content of an extension of exactly this class.
  void Assign(const THxPersistent* source) override;

  // Sets the content and reads the value into the class's fields. A value the class cannot read
  // raises EHxError SX509InvalidExtension (with the OID and the reason) and leaves the extension
  // as it was.
  void SetContent(std::string_view oid, bool critical, TBytes value);

  const AnsiString& GetOID() const { return oid_; }
  bool GetCritical() const { return critical_; }
  // The extnValue octets (the DER of the extension's own value).
  const TBytes& GetValue() const { return value_; }

 protected:
  friend class THxExtensions;

  // Reads the value from reader (over the value octets). The base takes any value; a
  // descendant reads the whole value (CheckEnd) before it changes its fields.
  virtual void DecodeValue(THxDERReader& reader);

 private:
  AnsiString oid_;
  bool critical_ = false;
  // The critical flag was written out as FALSE, which DER leaves out but some issuers write.
  bool falseWritten_ = false;
  TBytes value_;
};

// SubjectAltName (2.5.29.17).
class THxCertSubjectAlternativeNameExtension : public THxCertificateExtension {
  NY_CLASS(THxCertSubjectAlternativeNameExtension, THxCertificateExtension)
 public:
  const THxGeneralNames& GetGeneralNames() const { return names_; }

 protected:
  void DecodeValue(THxDERReader& reader) override;

 private:
  THxGeneralNames names_;
};

// The bits of KeyUsage: bit n of the mask is named bit n of the BIT STRING.
enum THxKeyUsageFlag : UInt16 {
  kuDigitalSignature = 1 << 0,
  kuNonRepudiation = 1 << 1,
  kuKeyEncipherment = 1 << 2,
  kuDataEncipherment = 1 << 3,
  kuKeyAgreement = 1 << 4,
  kuKeyCertSign = 1 << 5,
  kuCRLSign = 1 << 6,
  kuEncipherOnly = 1 << 7,
  kuDecipherOnly = 1 << 8,
};

// KeyUsage (2.5.29.15).
class THxCertKeyUsageExtension : public THxCertificateExtension {
  NY_CLASS(THxCertKeyUsageExtension, THxCertificateExtension)
 public:
  // THxKeyUsageFlag bits.
  UInt16 GetKeyUsage() const { return usage_; }

 protected:
  void DecodeValue(THxDERReader& reader) override;

 private:
  UInt16 usage_ = 0;
};

// ExtKeyUsage (2.5.29.37).
class THxCertExtendedKeyUsageExtension : public THxCertificateExtension {
  NY_CLASS(THxCertExtendedKeyUsageExtension, THxCertificateExtension)
 public:
  // The key purpose OIDs in the order listed.
  const std::vector<AnsiString>& GetKeyPurposes() const { return purposes_; }

 protected:
  void DecodeValue(THxDERReader& reader) override;

 private:
  std::vector<AnsiString> purposes_;
};

// BasicConstraints (2.5.29.19).
class THxCertBasicConstraintsExtension : public THxCertificateExtension {
  NY_CLASS(THxCertBasicConstraintsExtension, THxCertificateExtension)
 public:
  bool GetCA() const { return ca_; }
  // The pathLenConstraint, or -1 when there is none.
  Integer GetPathLength() const { return pathLength_; }

 protected:
  void DecodeValue(THxDERReader& reader) override;

 private:
  bool ca_ = false;
  Integer pathLength_ = -1;
};

// One DistributionPoint: where a revocation list is found, for which reasons and from whom.
class THxDistributionPoint : public THxPersistent {
  NY_CLASS(THxDistributionPoint, THxPersistent)
 public:
  std::unique_ptr<THxPersistent> Clone() const override;
  void Assign(const THxPersistent* source) override;

  // Takes the next element of reader, a DistributionPoint.
  void Decode(THxDERReader& reader);

  // The fullName of the distribution point; empty when it has none.
  const THxGeneralNames& GetFullName() const { return fullName_; }
  // The nameRelativeToCRLIssuer as a name of one relative name; empty when there is none.
  const THxDistinguishedName& GetRelativeName() const { return relativeName_; }
  bool GetHasReasons() const { return hasReasons_; }
  // The ReasonFlags bits (bit n is named bit n), when GetHasReasons.
  UInt16 GetReasons() const { return reasons_; }
  // The cRLIssuer; empty when there is none.
  const THxGeneralNames& GetCRLIssuer() const { return crlIssuer_; }

 private:
  THxGeneralNames fullName_;
  THxDistinguishedName relativeName_;
  bool hasReasons_ = false;
  UInt16 reasons_ = 0;
  THxGeneralNames crlIssuer_;
};

class THxDistributionPoints : public THxPersistentObjectList {
  NY_CLASS(THxDistributionPoints, THxPersistentObjectList)
 public:
  const TClass* GetItemClass() const override;
  THxDistributionPoint* GetDistributionPoint(int index) const {
    return static_cast<THxDistributionPoint*>(Items(index));
  }
};

// CRLDistributionPoints (2.5.29.31).
class THxCertCRLDistributionPointsExtension : public THxCertificateExtension {
  NY_CLASS(THxCertCRLDistributionPointsExtension, THxCertificateExtension)
 public:
  const THxDistributionPoints& GetDistributionPoints() const { return points_; }

 protected:
  void DecodeValue(THxDERReader& reader) override;

 private:
  THxDistributionPoints points_;
};

// AuthorityKeyIdentifier (2.5.29.35).
class THxCertAuthorityKeyIdentifierExtension : public THxCertificateExtension {
  NY_CLASS(THxCertAuthorityKeyIdentifierExtension, THxCertificateExtension)
 public:
  // Empty when absent.
  const TBytes& GetKeyIdentifier() const { return keyIdentifier_; }
  const THxGeneralNames& GetAuthorityCertIssuer() const { return issuer_; }
  // The two's-complement octets of the serial number; empty when absent.
  const TBytes& GetAuthorityCertSerialNumber() const { return serialNumber_; }

 protected:
  void DecodeValue(THxDERReader& reader) override;

 private:
  TBytes keyIdentifier_;
  THxGeneralNames issuer_;
  TBytes serialNumber_;
};

// SubjectKeyIdentifier (2.5.29.14).
class THxCertSubjectKeyIdentifierExtension : public THxCertificateExtension {
  NY_CLASS(THxCertSubjectKeyIdentifierExtension, THxCertificateExtension)
 public:
  const TBytes& GetKeyIdentifier() const { return keyIdentifier_; }

 protected:
  void DecodeValue(THxDERReader& reader) override;

 private:
  TBytes keyIdentifier_;
};

// The extensions of a certificate, a CRL or a CRL entry; owns them.
class THxExtensions : public THxPersistentObjectList {
  NY_CLASS(THxExtensions, THxPersistentObjectList)
 public:
  const TClass* GetItemClass() const override;
  THxCertificateExtension* GetExtension(int index) const {
    return static_cast<THxCertificateExtension*>(Items(index));
  }

  // The first extension whose class is exactly cls, or null.
  THxCertificateExtension* FindExtensionByClass(const TClass* cls) const;
  // The same, typed: Find<THxCertKeyUsageExtension>().
  template <class T>
  const T* Find() const {
    return static_cast<const T*>(FindExtensionByClass(T::StaticClass()));
  }
  // The extension with the OID, or null.
  THxCertificateExtension* FindExtensionByOID(std::string_view oid) const;

  // A new extension of the class that reads oid (THxCertificateExtension for an unknown one),
  // with its content set.
  static std::unique_ptr<THxCertificateExtension> CreateExtension(std::string_view oid,
                                                                  bool critical, TBytes value);

  // Takes the next element of reader, an Extensions SEQUENCE (at least one extension, no OID
  // twice); the list is replaced, or left empty on failure.
  void Decode(THxDERReader& reader);
  // Writes the Extensions SEQUENCE.
  void Encode(THxDERWriter& writer) const;
};
