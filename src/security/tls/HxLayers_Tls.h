#pragma once
// The protocol services of TLS 1.0, 1.1 and 1.2: the TLS pseudo-random functions (the P_hash
// expansion, the TLS 1.0/1.1 PRF over MD5 and SHA-1, the TLS 1.2 PRF over SHA-256 or SHA-384),
// the master secret, the key block and its split into record protection, the Finished values,
// and the TLS 1.2 signature schemes of CertificateVerify and ServerKeyExchange.

#include <memory>
#include <string_view>
#include <vector>

#include "crypto/HxHMAC.h"
#include "security/tls/HxLayers_Protocol.h"

// The P_hash stream of RFC 2246/5246 over one HMAC; successive GetBytes continue one stream.
// Every buffer is wiped when the object is destroyed.
class TExpansionDeriveBytes : public TObject {
  NY_CLASS(TExpansionDeriveBytes, TObject)
 public:
  // A nil hash class or an empty seed raises EHxError seInvalidInputArgs.
  TExpansionDeriveBytes(const THashAlgorithmClass* HashClass, const TBytes& Secret,
                        const TBytes& Seed);
  TExpansionDeriveBytes(const TExpansionDeriveBytes&) = delete;
  TExpansionDeriveBytes& operator=(const TExpansionDeriveBytes&) = delete;
  ~TExpansionDeriveBytes() override;
  // A negative Count raises EHxError seInvalidInputArgs.
  TBytes GetBytes(Integer Count);

 private:
  // Block i from A(i), then A(i + 1).
  void NextBlock();

  std::unique_ptr<THMAC> hmac_;
  Integer hashSize_ = 0;
  TBytes seed_;
  TBytes block_;
  Integer offset_ = 0;
  TBytes a_;
};

// The TLS PRF: PRF(secret, label, seed) as a stream.
class TPseudoRandomDeriveBytes : public TObject {
  NY_CLASS(TPseudoRandomDeriveBytes, TObject)
 public:
  TPseudoRandomDeriveBytes(const TPseudoRandomDeriveBytes&) = delete;
  TPseudoRandomDeriveBytes& operator=(const TPseudoRandomDeriveBytes&) = delete;
  virtual TBytes GetBytes(Integer Count) = 0;

 protected:
  // An empty label raises EHxError seInvalidInputArgs. The descendants' constructors run
  // their Initialize.
  TPseudoRandomDeriveBytes(std::string_view Label, THxHashAlgorithm HashAlgorithm);
  virtual void Initialize(const TBytes& Secret, std::string_view Label, const TBytes& Seed) = 0;
  THxHashAlgorithm HashAlgorithm;
};

// TLS 1.0/1.1: the XOR of an MD5 and a SHA-1 expansion over the two halves of the secret (the
// middle byte shared when its length is odd); the hash algorithm is ignored.
class TPseudoRandomDeriveBytes1 : public TPseudoRandomDeriveBytes {
  NY_CLASS(TPseudoRandomDeriveBytes1, TPseudoRandomDeriveBytes)
 public:
  TPseudoRandomDeriveBytes1(const TBytes& Secret, std::string_view Label, const TBytes& Seed,
                            THxHashAlgorithm HashAlgorithm);
  TBytes GetBytes(Integer Count) override;

 protected:
  void Initialize(const TBytes& Secret, std::string_view Label, const TBytes& Seed) override;

 private:
  std::unique_ptr<TExpansionDeriveBytes> md5_;
  std::unique_ptr<TExpansionDeriveBytes> sha1_;
};

// TLS 1.2: one expansion over SHA-384 when the hash is haSHA2_384, else SHA-256.
class TPseudoRandomDeriveBytes12 : public TPseudoRandomDeriveBytes {
  NY_CLASS(TPseudoRandomDeriveBytes12, TPseudoRandomDeriveBytes)
 public:
  TPseudoRandomDeriveBytes12(const TBytes& Secret, std::string_view Label, const TBytes& Seed,
                             THxHashAlgorithm HashAlgorithm);
  TBytes GetBytes(Integer Count) override;

 protected:
  void Initialize(const TBytes& Secret, std::string_view Label, const TBytes& Seed) override;

 private:
  std::unique_ptr<TExpansionDeriveBytes> expansion_;
};

// What a TLS 1.2 signature scheme means.
struct TSignatureSchemeInfo {
  THxHashAlgorithm Hash;
  THxAsymmetricAlgorithm Key;
  THxPaddingMode Padding;
  // The form of RSA key the scheme needs, by its SubjectPublicKeyInfo algorithm: pmPKCS1 an
  // rsaEncryption key, pmPSS an RSASSA-PSS key; pmNone: no condition.
  THxPaddingMode CertificatePadding;
};
const TSignatureSchemeInfo& GetSignatureSchemeInfo(THxSSLSignatureScheme Scheme);
// The schemes offered in a TLS 1.2 CertificateRequest and accepted in a CertificateVerify:
// every scheme but the two SHA-1 ones, in enumeration order.
const std::vector<THxSSLSignatureScheme>& OfferedSignatureSchemes();
// Sets Key's PSS parameters for a PSS scheme: hash and mask hash the scheme's, salt its length.
// Nothing for other schemes.
void SetPSSParameters(THxKey& Key, THxSSLSignatureScheme Scheme);

// The common TLS 1.0-1.2 service.
class TTlsCustomHandshakeProtocol : public THandshakeProtocolService {
  NY_CLASS(TTlsCustomHandshakeProtocol, THandshakeProtocolService)
 public:
  using THandshakeProtocolService::THandshakeProtocolService;
  // Both directions from the key block ("key expansion"), whatever Part says.
  std::unique_ptr<TCipherSuite> CreateCipherSuite(const TCipherSuiteDescriptor& Suite,
                                                  TCipherPart Part) override;
  void ComputeMasterSecret(const TBytes& Secret, const TBytes& Seed,
                           std::string_view Label) override;
  void MakeFinished(THandshakeMessage& Message) override;
  void CheckFinished(const TBytes& Data, Integer Offset, Integer Count) override;
  // The PRF of the version over Secret, Label and Seed with the suite's hash.
  virtual std::unique_ptr<TPseudoRandomDeriveBytes> CreatePRF(const TBytes& Secret,
                                                              std::string_view Label,
                                                              const TBytes& Seed) const = 0;

 protected:
  // The 12 verify-data bytes with Label.
  TBytes ComputeVerifyData(std::string_view Label);
};

class TTls10HandshakeProtocol : public TTlsCustomHandshakeProtocol {
  NY_CLASS(TTls10HandshakeProtocol, TTlsCustomHandshakeProtocol)
 public:
  using TTlsCustomHandshakeProtocol::TTlsCustomHandshakeProtocol;
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override;
  THxSSLProtocol GetProtocol() const override { return spTls1; }
  std::unique_ptr<TPseudoRandomDeriveBytes> CreatePRF(const TBytes& Secret, std::string_view Label,
                                                      const TBytes& Seed) const override;
};

class TTls11HandshakeProtocol : public TTls10HandshakeProtocol {
  NY_CLASS(TTls11HandshakeProtocol, TTls10HandshakeProtocol)
 public:
  using TTls10HandshakeProtocol::TTls10HandshakeProtocol;
  THxSSLProtocol GetProtocol() const override { return spTls11; }
};

class TTls12HandshakeProtocol : public TTlsCustomHandshakeProtocol {
  NY_CLASS(TTls12HandshakeProtocol, TTlsCustomHandshakeProtocol)
 public:
  using TTlsCustomHandshakeProtocol::TTlsCustomHandshakeProtocol;
  void WriteSignatureAlgorithms(THandshakeMessage& Message) override;
  void ReadSignatureAlgorithms(THandshakeMessage& Message) override;
  void SignCertificateVerify(THandshakeMessage& Message, THxCertificate* Certificate) override;
  void VerifyCertificateVerify(THandshakeMessage& Message, THxCertificate* Certificate) override;
  void SignServerParams(THandshakeMessage& Message, THxCertificate* Certificate) override;
  void VerifyServerParams(THandshakeMessage& Message, THxCertificate* Certificate) override;
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override;
  THxSSLProtocol GetProtocol() const override { return spTls12; }
  std::unique_ptr<TPseudoRandomDeriveBytes> CreatePRF(const TBytes& Secret, std::string_view Label,
                                                      const TBytes& Seed) const override;

  // The schemes the peer accepts (from its CertificateRequest), in its order.
  std::vector<THxSSLSignatureScheme> PeerSignatureSchemes;

 private:
  // The schemes of the ClientHello's signature_algorithms, in its order; Sent tells whether it
  // had one.
  std::vector<THxSSLSignatureScheme> ClientHelloSchemes(bool& Sent) const;
  // The client randoms, the server random and the parameters: what a ServerKeyExchange signs.
  TBytes ServerParamsData(const THandshakeMessage& Message, Integer End) const;
};
