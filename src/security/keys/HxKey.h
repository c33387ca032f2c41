#pragma once
// THxKey: an asymmetric key of one of the kinds the certificates and the TLS engine meet: RSA
// (signing, verifying, PKCS #1 v1.5 encryption), elliptic curve (ECDSA and ECDH on the named
// curves, x25519 for key exchange), Ed25519, and DSA, which is recognised and read but neither
// signs nor verifies. The key owns its numbers, its curve object and its points; a private key
// is wiped when the key is freed.
//
// Signing and verifying go by the padding: pmPKCS1 (or pmNone) signs RSA with PKCS #1 v1.5,
// pmPSS with RSASSA-PSS under the key's PSS parameters; EC keys sign with ECDSA and Ed25519 keys
// with Ed25519 whatever the padding. Sign and VerifySign hash the data first (with haNone the
// data is taken as it stands, as the TLS 1.0 MD5 and SHA-1 digest and Ed25519's message are);
// SignHash and VerifyHashSign take the hash value.

#include <memory>

#include "rtl/System.h"
#include "security/foundation/HxBigInteger.h"
#include "security/keys/HxAlgorithms.h"
#include "security/keys/HxEC.h"
#include "security/keys/HxRSA.h"
#include "security/pki/HxX509.h"

class THxKey : public TObject {
  NY_CLASS(THxKey, TObject)
 public:
  THxKey();
  ~THxKey() override;
  THxKey(const THxKey&) = delete;
  THxKey& operator=(const THxKey&) = delete;

  // --- What the key is
  // aaNone while the key is empty.
  THxAsymmetricAlgorithm GetAlgorithm() const { return algorithm_; }
  // The modulus's bits (RSA), the prime's (DSA), the field's degree (EC, Ed25519: 255).
  Integer GetBitCount() const;
  // The private part is present.
  bool GetIsPrivate() const;
  // The algorithm OID of the SubjectPublicKeyInfo the key was read from or will be written
  // with: rsaEncryption or RSASSA-PSS for RSA keys.
  const AnsiString& GetAlgorithmOID() const { return algorithmOID_; }
  void SetAlgorithmOID(const AnsiString& OID) { algorithmOID_ = OID; }
  // Forgets everything.
  void Clear();

  // --- Making keys
  // Takes the RSA key (with or without its private part).
  void SetRSAKey(std::unique_ptr<THxRSAKey> Key);
  // A fresh key pair on the named curve from the operating system's generator.
  void GenerateEC(THxECName Name);
  // An EC key from a private scalar (the public point is computed when absent) or from a
  // public point alone. The point must lie on the curve; a scalar outside 1 to n - 1 (or a
  // public point that is not the scalar's) raises seBadKeyData.
  void SetECKey(THxECName Name, TBigIntegerPtr PrivateScalar,
                std::unique_ptr<THxCustomECPoint> PublicPoint);
  // An Ed25519 key from the 32-byte private key (the public key is computed when absent) or
  // the 32-byte public key alone.
  void SetEd25519Key(const TBytes& PrivateKey, const TBytes& PublicKey);
  // A DSA key: the domain p, q, g, the public y and optionally the private x.
  void SetDSAKey(TBigIntegerPtr P, TBigIntegerPtr Q, TBigIntegerPtr G, TBigIntegerPtr Y,
                 TBigIntegerPtr X);

  // --- Parts
  const THxRSAKey* GetRSAKey() const { return rsa_.get(); }
  // The curve of an EC key (seKeyNotReady for other keys).
  THxECName GetECName() const;
  THxCustomECCryptography* GetECCryptography() const { return curve_.get(); }
  const TBigInteger* GetPrivateScalar() const { return scalar_.get(); }
  const THxCustomECPoint* GetPublicPoint() const { return point_.get(); }
  // The 32 bytes of an Ed25519 key; empty when absent.
  const TBytes& GetEd25519PublicKey() const { return edPublic_; }
  // p, q, g, y, x of a DSA key (x may be null).
  const TBigInteger* GetDSAParameter(int Index) const;

  // --- PSS parameters (RFC 4055 defaults: SHA-1, MGF1 with SHA-1, 20 bytes of salt)
  THxHashAlgorithm GetPSSHashAlgorithm() const { return pssHash_; }
  void SetPSSHashAlgorithm(THxHashAlgorithm Value) { pssHash_ = Value; }
  THxHashAlgorithm GetPSSMGFHashAlgorithm() const { return pssMGFHash_; }
  void SetPSSMGFHashAlgorithm(THxHashAlgorithm Value) { pssMGFHash_ = Value; }
  Integer GetPSSSaltLength() const { return pssSaltLength_; }
  void SetPSSSaltLength(Integer Value) { pssSaltLength_ = Value; }

  // --- Operations
  // RSA PKCS #1 v1.5 encryption (pmPKCS2; another padding raises seImproperPaddingMode). EC and
  // Ed25519 keys raise seECCannotEncrypt, DSA keys seDSACannotEncrypt.
  TBytes Encrypt(const TBytes& Data, THxPaddingMode Padding) const;
  // Needs the private part (seCannotDecryptData); a wrong length or padding raises
  // seInvalidEncData.
  TBytes Decrypt(const TBytes& Data, THxPaddingMode Padding) const;

  // Needs the private part (seCannotSignData). A key that cannot sign (x25519, DSA) raises
  // seInvalidSignatureAlgorithm.
  TBytes Sign(const TBytes& Data, THxHashAlgorithm HashAlgorithm, THxPaddingMode Padding) const;
  TBytes SignHash(const TBytes& HashValue, THxHashAlgorithm HashAlgorithm,
                  THxPaddingMode Padding) const;
  // False for a signature that does not verify; the same key errors as signing.
  bool VerifySign(const TBytes& Data, const TBytes& Signature, THxHashAlgorithm HashAlgorithm,
                  THxPaddingMode Padding) const;
  bool VerifyHashSign(const TBytes& HashValue, const TBytes& Signature,
                      THxHashAlgorithm HashAlgorithm, THxPaddingMode Padding) const;

  // The Diffie-Hellman secret of this EC key's private scalar and the peer's point (see
  // THxCustomECCryptography::SharedSecret); needs the private part (seKeyNotPrivate).
  TBytes ComputeSharedSecret(const THxCustomECPoint& PeerPoint) const;

  // --- Key formats
  // The forms read and written: SubjectPublicKeyInfo (RFC 5280) of rsaEncryption, RSASSA-PSS
  // (RFC 4055; its parameters become the PSS parameters), id-ecPublicKey on a named curve
  // (RFC 5480), id-X25519 and id-Ed25519 (RFC 8410) and id-dsa; unencrypted PKCS #8
  // PrivateKeyInfo and OneAsymmetricKey (RFC 5208, 5958); PKCS #1 RSAPrivateKey and
  // RSAPublicKey; SEC 1 ECPrivateKey; the DSA private key of the same traditional form.
  //
  // Takes DER of any of these forms (recognised by its structure), or text whose first key
  // block in PEM is one ("PUBLIC KEY", "RSA PUBLIC KEY", "PRIVATE KEY", "RSA PRIVATE KEY",
  // "EC PRIVATE KEY", "DSA PRIVATE KEY"; other blocks are passed over). Data that holds no
  // readable key raises seBadKeyData, an encrypted private key seUnsupportedKeyEncryption, a
  // key algorithm of no kind above seUnknownAlgorithm, a curve given by its parameters rather
  // than its name seUnsupportedECParameters. The key is unchanged when reading fails.
  void ImportFromBytes(const TBytes& Data);
  // The public key of a certificate's SubjectPublicKeyInfo.
  void ImportPublicKeyInfo(const THxSubjectPublicKeyInfo& Info);
  // The SubjectPublicKeyInfo in DER (under the OID of GetAlgorithmOID for RSA keys).
  TBytes ExportPublicKeyInfo() const;
  // PKCS #8 PrivateKeyInfo (version 0) in DER; needs the private part (seKeyNotPrivate).
  TBytes ExportPrivateKeyInfo() const;
  // PKCS #1 RSAPrivateKey of an RSA key that knows its primes.
  TBytes ExportRSAPrivateKey() const;
  // SEC 1 ECPrivateKey of a Weierstrass or binary curve key, with the curve's name and the
  // public key.
  TBytes ExportECPrivateKey() const;
  // PEM: "PUBLIC KEY" (SubjectPublicKeyInfo), or "PRIVATE KEY" (PKCS #8).
  AnsiString ExportToPEM(bool IncludePrivate) const;

 private:
  // The hash of RSASSA-PSS: the caller's, which must then be the key's PSS hash, else the
  // key's.
  THxHashAlgorithm PSSHash(THxHashAlgorithm HashAlgorithm) const;
  void RequireAlgorithm() const;
  // The key's own SubjectPublicKeyInfo algorithm identifier and key octets.
  THxAlgorithmIdentifier PublicAlgorithm() const;
  TBytes PublicKeyOctets() const;
  // Moves everything from other into this key.
  void Take(THxKey& Other);

  THxAsymmetricAlgorithm algorithm_ = aaNone;
  AnsiString algorithmOID_;
  std::unique_ptr<THxRSAKey> rsa_;
  std::unique_ptr<THxCustomECCryptography> curve_;
  TBigIntegerPtr scalar_;                    // EC private scalar; null for a public key
  std::unique_ptr<THxCustomECPoint> point_;  // EC public point
  TBytes edPrivate_, edPublic_;
  TBigIntegerPtr dsa_[5];  // p, q, g, y, x
  THxHashAlgorithm pssHash_ = haSHA1;
  THxHashAlgorithm pssMGFHash_ = haSHA1;
  Integer pssSaltLength_ = 20;
  // The SubjectPublicKeyInfo of an RSASSA-PSS key carried parameters, which restrict the key.
  bool pssRestricted_ = false;
};
