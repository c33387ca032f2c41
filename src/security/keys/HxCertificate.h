#pragma once
// Certificates and revocation lists in use: THxCertificate is an X.509 certificate item of a
// storage with its public key, the algorithm its issuer signed it with, the signature checks
// and an optionally attached private key that signs; THxCRL is a revocation list item with its
// signature check and the lookup of revoked serial numbers.
//
// A ready item is only read by its users, so one item serves several threads; the key and the
// self-signature of a certificate are worked out once, under the item's own lock.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "rtl/Streams.h"
#include "security/keys/HxAlgorithms.h"
#include "security/keys/HxKey.h"
#include "security/keys/HxStorage.h"
#include "security/pki/HxX509.h"

// What an AlgorithmIdentifier of a signature stands for.
struct THxSignatureAlgorithm {
  AnsiString OID;
  // The kind of key that makes such signatures; aaNone for an OID of no known scheme (or one
  // whose parameters are not those of the scheme).
  THxAsymmetricAlgorithm KeyAlgorithm = aaNone;
  // haNone for Ed25519, which signs the data itself, and for the schemes of no known hash.
  THxHashAlgorithm HashAlgorithm = haNone;
  // pmPKCS1 or pmPSS for RSA, pmNone for the others.
  THxPaddingMode Padding = pmNone;
  // RSASSA-PSS: the mask generation hash and the salt length of the parameters.
  THxHashAlgorithm MGFHashAlgorithm = haNone;
  Integer SaltLength = 0;
  // MD5 and SHA-1: collisions can be made, so a signature over them proves little.
  bool Insecure = false;
  // MD2 and MD4: broken beyond use; such signatures are not even checked.
  bool Forbidden = false;

  static THxSignatureAlgorithm FromIdentifier(const THxAlgorithmIdentifier& Identifier);
  // True when Key signed Data with Signature under this algorithm. False for a key of another
  // kind, an unknown or forbidden algorithm, and a key that cannot verify (DSA).
  bool Verify(const THxKey& Key, const TBytes& Data, const TBytes& Signature) const;
};

class THxCertificate : public THxStorageItem {
  NY_CLASS(THxCertificate, THxStorageItem)
 public:
  THxCertificate();
  ~THxCertificate() override;

  // The certificate from the stream's position to its end, as DER or as text with a PEM block
  // "CERTIFICATE", with the errors of THxX509Certificate::LoadFromBytes (the content is then
  // unchanged). The attached private key goes with the old content.
  void ImportFromStream(TStream& Stream);

  THxStorageItemKind GetKind() const override { return ikCertificate; }
  const TBytes& GetRawData() const override;
  AnsiString ExportToPEM() const override;

  // The structure (serial number, validity, public key info ...). Every accessor below raises
  // seCertificateNotReady while the item has no content. What they hand out by reference (the
  // structure and what it holds, the signature algorithm, the raw data) stays valid for as long
  // as the certificate lives: loading new content or clearing it gives later calls the new
  // content but keeps the old, so that a reference taken before never dangles.
  const THxX509Certificate& GetX509() const;
  const THxDistinguishedName& GetIssuerName() const { return GetX509().GetIssuerName(); }
  const THxDistinguishedName& GetSubjectName() const { return GetX509().GetSubjectName(); }
  // Short names: the common name, else the organisational unit, the organisation, the e-mail
  // address, or the first name part.
  AnsiString GetIssuer() const { return GetIssuerName().GetShortName(); }
  AnsiString GetSubject() const { return GetSubjectName().GetShortName(); }
  const THxExtensions& GetExtensions() const { return GetX509().GetExtensions(); }
  // The issuer name equals the subject name.
  bool IsSelfIssued() const;
  // Self-issued, and the certificate's own key verifies its signature.
  bool IsSelfSigned() const;

  // The public key of the certificate, with its private part when one is attached. A key
  // algorithm the library does not know raises as THxKey::ImportPublicKeyInfo does.
  // The key handed out stays valid for as long as the certificate lives: attaching a private
  // key or loading new content gives later calls a new key, but keeps the ones handed out, so
  // that a connection using a shared certificate never holds a freed key.
  THxKey* GetKey() const;
  // Attaches the private key of the certificate: Key must be private and its public part must
  // be the certificate's (seBadKeyData otherwise). The key is only held in memory; a storage
  // saves the certificate alone.
  void SetPrivateKey(std::unique_ptr<THxKey> Key);
  // The algorithm the issuer signed the certificate with (the signatureAlgorithm field).
  const THxSignatureAlgorithm& GetSignatureAlgorithm() const;
  // The issuer's signature is over the signed part under the same algorithm in both of its
  // places, and IssuerKey verifies it.
  bool CheckSignatureBy(const THxKey& IssuerKey) const;

  // The operations of the certificate's key (THxKey): signing needs the private key
  // (seCannotSignData otherwise).
  TBytes Sign(const TBytes& Data, THxHashAlgorithm HashAlgorithm, THxPaddingMode Padding) const;
  TBytes SignHash(const TBytes& HashValue, THxHashAlgorithm HashAlgorithm,
                  THxPaddingMode Padding) const;
  bool VerifySign(const TBytes& Data, const TBytes& Signature, THxHashAlgorithm HashAlgorithm,
                  THxPaddingMode Padding) const;
  bool VerifyHashSign(const TBytes& HashValue, const TBytes& Signature,
                      THxHashAlgorithm HashAlgorithm, THxPaddingMode Padding) const;

 protected:
  void LoadContent(const TBytes& Data) override;
  void ClearContent() override;
  bool HasContent() const override { return current_.load() != nullptr; }

 private:
  // The structure and the algorithm read from it, replaced together.
  struct TContent {
    std::unique_ptr<THxX509Certificate> X509;
    THxSignatureAlgorithm SignatureAlgorithm;
  };

  void CheckReady() const;
  // The current content, marked as handed out; seCertificateNotReady without one.
  const TContent& Content() const;
  // Makes Content the current content (under cacheLock_); the one it replaces is kept when it
  // was handed out.
  void ReplaceContent(std::unique_ptr<TContent> Content);
  // Makes Key the current key (under cacheLock_); the one it replaces is kept when handed out.
  void ReplaceKey(std::unique_ptr<THxKey> Key);

  std::unique_ptr<TContent> content_;  // under cacheLock_
  // content_ for the readers, who take no lock.
  std::atomic<const TContent*> current_{nullptr};
  mutable std::atomic<bool> contentHandedOut_{false};
  // Replaced content that was handed out, freed with the certificate.
  std::vector<std::unique_ptr<TContent>> retiredContent_;
  // Worked out on first use.
  mutable std::mutex cacheLock_;
  mutable std::unique_ptr<THxKey> key_;
  // key_ was given to a caller, who may still use it.
  mutable bool keyHandedOut_ = false;
  // Replaced keys that were handed out, freed with the certificate.
  std::vector<std::unique_ptr<THxKey>> retiredKeys_;
  mutable std::optional<bool> selfSigned_;
};

class THxCRL : public THxStorageItem {
  NY_CLASS(THxCRL, THxStorageItem)
 public:
  THxCRL();
  ~THxCRL() override;

  // The revocation list from the stream's position to its end, DER or PEM "X509 CRL"; without
  // one EHxError seWrongCRLContext.
  void ImportFromStream(TStream& Stream);

  THxStorageItemKind GetKind() const override { return ikCRL; }
  const TBytes& GetRawData() const override;
  AnsiString ExportToPEM() const override;

  // Every accessor raises seCRLNotReady while the item has no content.
  const THxX509CRL& GetX509() const;
  const THxDistinguishedName& GetIssuerName() const { return GetX509().GetIssuerName(); }
  const THxExtensions& GetExtensions() const { return GetX509().GetExtensions(); }
  const THxSignatureAlgorithm& GetSignatureAlgorithm() const;
  // The entry of the serial number (two's-complement octets as a certificate holds them), or
  // null when the list does not revoke it. A binary search over the sorted serial numbers.
  const THxRevokedCertificate* FindRevoked(const TBytes& SerialNumber) const;
  // IssuerKey verifies the signature, under the same algorithm in both of its places.
  bool CheckSignatureBy(const THxKey& IssuerKey) const;
  // Some entry carries a critical extension of no kind the chain check knows, which makes the
  // list unusable for any certificate.
  bool GetHasUnknownCriticalEntryExtension() const { return unknownCriticalEntry_; }

 protected:
  void LoadContent(const TBytes& Data) override;
  void ClearContent() override;
  bool HasContent() const override { return x509_ != nullptr; }

 private:
  void CheckReady() const;

  std::unique_ptr<THxX509CRL> x509_;
  THxSignatureAlgorithm signatureAlgorithm_;
  std::vector<const THxRevokedCertificate*> bySerial_;  // into x509_, sorted by serial number
  bool unknownCriticalEntry_ = false;
};

// The CRL entry extensions the chain check knows.
bool HxIsKnownCRLEntryExtension(std::string_view OID);
