#pragma once
// X.509 certificates and revocation lists (RFC 5280) as structures: the fields of the signed
// part, with the names and extensions parsed, the public key and the signature kept as OID and
// octets for the key formats. Decode takes DER and checks the structure (versions and the fields
// each version may have); it also takes the DEFAULT values that some issuers write out (version
// 1, a FALSE critical flag or cA), and Encode writes them back the same way, so Encode gives the
// bytes Decode took. Whether the signature algorithm inside the signed part equals the one
// outside, and whether the signature verifies, is for the verifier to check. The objects own
// what they hold and share nothing with the buffer they were read from.
//
// Decode and LoadFromBytes are the entry points of the certificate and CRL fuzz targets: they
// either fill the object or raise EHxError and leave it empty.

#include <memory>
#include <vector>

#include "security/pki/HxASN1.h"
#include "security/pki/HxCertExtensions.h"
#include "security/pki/HxX509Names.h"

// AlgorithmIdentifier: the OID and the DER of its parameters (empty when they are absent).
struct THxAlgorithmIdentifier {
  AnsiString OID;
  TBytes Parameters;

  // Takes the next element of reader, an AlgorithmIdentifier.
  void Decode(THxDERReader& reader);
  void Encode(THxDERWriter& writer) const;
  bool operator==(const THxAlgorithmIdentifier&) const = default;
};

// SubjectPublicKeyInfo: the key algorithm and the octets of the key's BIT STRING.
struct THxSubjectPublicKeyInfo {
  THxAlgorithmIdentifier Algorithm;
  TBytes PublicKey;
};

// What certificates and revocation lists share: the outer shape (a SEQUENCE of the signed
// part, the algorithm the issuer signed with and the signature BIT STRING), read and written
// here once, and the signature field inside the signed part.
class THxX509Signed : public TObject {
 public:
  THxX509Signed(const THxX509Signed&) = delete;
  THxX509Signed& operator=(const THxX509Signed&) = delete;

  // The DER that fills data[0, count).
  void Decode(const Byte* data, size_t count);
  void Decode(const TBytes& der) { Decode(der.data(), der.size()); }
  // The DER of the fields.
  TBytes Encode() const;
  virtual void Clear();

  // The DER as read.
  const TBytes& GetRawData() const { return raw_; }
  // The DER of the signed part, as read.
  const TBytes& GetTBS() const { return tbs_; }
  // The algorithm the issuer signed with: the signatureAlgorithm field outside the signed part.
  const THxAlgorithmIdentifier& GetSignatureAlgorithm() const { return signatureAlgorithm_; }
  // The signature field inside the signed part, which must equal GetSignatureAlgorithm.
  const THxAlgorithmIdentifier& GetTBSSignatureAlgorithm() const { return tbsAlgorithm_; }
  // The octets of the signature BIT STRING and the unused bits of its last octet (never 0 for
  // a signature that verifies).
  const TBytes& GetSignatureValue() const { return signature_; }
  Byte GetSignatureUnusedBits() const { return signatureUnused_; }

 protected:
  THxX509Signed() = default;
  // The fields of the signed part, which reader holds alone.
  virtual void DecodeTBS(THxDERReader& reader) = 0;
  // The signed part as one element.
  virtual void EncodeTBS(THxDERWriter& writer) const = 0;

  THxAlgorithmIdentifier tbsAlgorithm_;

 private:
  TBytes raw_;
  TBytes tbs_;
  THxAlgorithmIdentifier signatureAlgorithm_;
  TBytes signature_;
  Byte signatureUnused_ = 0;
};

class THxX509Certificate : public THxX509Signed {
  NY_CLASS(THxX509Certificate, TObject)
 public:
  THxX509Certificate() = default;

  // DER, or text with a PEM block "CERTIFICATE" (also the older labels "X509 CERTIFICATE" and
  // "X.509 CERTIFICATE"; the first such block is taken). Without one EHxError seNonCertificate.
  void LoadFromBytes(const TBytes& data);
  void Clear() override;

  // The DER of the signed part (tbsCertificate), as read.
  const TBytes& GetTBSCertificate() const { return GetTBS(); }
  // 1, 2 or 3.
  Integer GetVersion() const { return version_; }
  // The two's-complement octets of the serial number.
  const TBytes& GetSerialNumber() const { return serialNumber_; }
  const THxDistinguishedName& GetIssuerName() const { return issuer_; }
  const THxDistinguishedName& GetSubjectName() const { return subject_; }
  const THxASN1Time& GetNotBefore() const { return notBefore_; }
  const THxASN1Time& GetNotAfter() const { return notAfter_; }
  const THxSubjectPublicKeyInfo& GetSubjectPublicKeyInfo() const { return publicKeyInfo_; }
  // The unique identifiers of version 2 and 3 certificates: whether present, and the bits.
  bool GetHasIssuerUniqueID() const { return hasIssuerUID_; }
  const THxExtensions& GetExtensions() const { return extensions_; }

 protected:
  void DecodeTBS(THxDERReader& reader) override;
  void EncodeTBS(THxDERWriter& writer) const override;

 private:
  Integer version_ = 0;
  bool versionWritten_ = false;  // version 1 written out
  TBytes serialNumber_;
  THxDistinguishedName issuer_;
  THxASN1Time notBefore_;
  THxASN1Time notAfter_;
  THxDistinguishedName subject_;
  THxSubjectPublicKeyInfo publicKeyInfo_;
  bool hasIssuerUID_ = false;
  Byte issuerUIDUnused_ = 0;
  TBytes issuerUID_;
  bool hasSubjectUID_ = false;
  Byte subjectUIDUnused_ = 0;
  TBytes subjectUID_;
  bool hasExtensions_ = false;
  THxExtensions extensions_;
};

// One entry of a revocation list.
class THxRevokedCertificate : public TObject {
  NY_CLASS(THxRevokedCertificate, TObject)
 public:
  // Takes the next element of reader, one entry; version 2 lists may give it extensions.
  void Decode(THxDERReader& reader, bool allowExtensions);
  void Encode(THxDERWriter& writer) const;

  const TBytes& GetSerialNumber() const { return serialNumber_; }
  const THxASN1Time& GetRevocationDate() const { return revocationDate_; }
  const THxExtensions& GetExtensions() const { return extensions_; }

 private:
  TBytes serialNumber_;
  THxASN1Time revocationDate_;
  bool hasExtensions_ = false;
  THxExtensions extensions_;
};

class THxX509CRL : public THxX509Signed {
  NY_CLASS(THxX509CRL, TObject)
 public:
  THxX509CRL() = default;

  // DER, or text with a PEM block "X509 CRL"; without one EHxError seWrongCRLContext.
  void LoadFromBytes(const TBytes& data);
  void Clear() override;

  // 1 or 2.
  Integer GetVersion() const { return version_; }
  const THxDistinguishedName& GetIssuerName() const { return issuer_; }
  const THxASN1Time& GetThisUpdate() const { return thisUpdate_; }
  bool GetHasNextUpdate() const { return hasNextUpdate_; }
  const THxASN1Time& GetNextUpdate() const { return nextUpdate_; }
  int GetRevokedCount() const { return int(revoked_.size()); }
  const THxRevokedCertificate& GetRevoked(int index) const;
  const THxExtensions& GetExtensions() const { return extensions_; }

 protected:
  void DecodeTBS(THxDERReader& reader) override;
  void EncodeTBS(THxDERWriter& writer) const override;

 private:
  Integer version_ = 0;
  THxDistinguishedName issuer_;
  THxASN1Time thisUpdate_;
  bool hasNextUpdate_ = false;
  THxASN1Time nextUpdate_;
  bool hasRevokedList_ = false;  // the list is present (an empty one is kept as it came)
  std::vector<std::unique_ptr<THxRevokedCertificate>> revoked_;
  bool hasExtensions_ = false;
  THxExtensions extensions_;
};
