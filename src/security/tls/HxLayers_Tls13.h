#pragma once
// The TLS 1.3 protocol service: the key schedule of RFC 8446 (HKDF extract and expand with the
// "tls13 " labels, the early, handshake and application secrets, traffic keys and IVs, the
// resumption secret, key updates), the TLS 1.3 Finished and CertificateVerify, the TLS 1.3
// CertificateRequest, Certificate and NewSessionTicket bodies, and the pre-shared-key binders of
// both sides. Every secret is wiped as soon as its stage ends.

#include <memory>
#include <string_view>
#include <vector>

#include "crypto/HxHMAC.h"
#include "security/tls/HxLayers_Protocol.h"

// The HKDF-Expand stream (RFC 5869): T(1) || T(2) || ..., continuing across GetBytes calls.
// Every buffer is wiped when the object is destroyed.
class THMACDeriveKeyBytes : public TObject {
  NY_CLASS(THMACDeriveKeyBytes, TObject)
 public:
  // A nil hash class or an empty key raises EHxError seInvalidInputArgs.
  THMACDeriveKeyBytes(const THashAlgorithmClass* HashClass, const TBytes& Key, const TBytes& Info);
  THMACDeriveKeyBytes(const THMACDeriveKeyBytes&) = delete;
  THMACDeriveKeyBytes& operator=(const THMACDeriveKeyBytes&) = delete;
  ~THMACDeriveKeyBytes() override;
  // A negative Count, or more than 255 blocks in all, raises EHxError seInvalidInputArgs.
  TBytes GetBytes(Integer Count);

 private:
  // Computes T(counter) from T(counter - 1).
  void NextBlock();

  std::unique_ptr<THMAC> hmac_;
  TBytes info_;   // info || counter byte
  TBytes block_;  // T(i)
  Integer offset_ = 0;
  TBytes previous_;  // T(i - 1)
};

class TTls13HandshakeProtocol : public THandshakeProtocolService {
  NY_CLASS(TTls13HandshakeProtocol, THandshakeProtocolService)
 public:
  using THandshakeProtocolService::THandshakeProtocolService;
  ~TTls13HandshakeProtocol() override;  // wipes every secret

  void ResetTranscriptForRetry() override;
  // An AEAD suite only (EHxError seInvalidInputArgs otherwise): keys and IVs from the current
  // traffic secrets.
  std::unique_ptr<TCipherSuite> CreateCipherSuite(const TCipherSuiteDescriptor& Suite,
                                                  TCipherPart Part) override;
  void SaveClientHelloHash() override;
  void ComputeEarlySecret(const TBytes& Psk) override;
  void ComputeHandshakeSecret(const TBytes& SharedSecret) override;
  void ComputeApplicationSecrets() override;
  void ComputeResumptionSecret() override;
  void UpdateClientTrafficSecret() override;
  void UpdateServerTrafficSecret() override;
  void ComputeMasterSecret(const TBytes&, const TBytes&, std::string_view) override {}
  void WriteCertificateRequest(THandshakeMessage& Message,
                               const THxDistinguishedNameList* CANames) override;
  std::unique_ptr<THxDistinguishedNameList> ReadCertificateRequest(
      THandshakeMessage& Message) override;
  void WriteCertificateList(THandshakeMessage& Message,
                            const std::vector<THxCertificate*>* Certificates) override;
  void ReadCertificateList(THandshakeMessage& Message, TCertificateMessageList& List) override;
  void SignCertificateVerify(THandshakeMessage& Message, THxCertificate* Certificate) override;
  void VerifyCertificateVerify(THandshakeMessage& Message, THxCertificate* Certificate) override;
  void MakeFinished(THandshakeMessage& Message) override;
  void CheckFinished(const TBytes& Data, Integer Offset, Integer Count) override;
  void WriteNewSessionTicket(THandshakeMessage& Message, THxSSLSessionInfo& Session) override;
  void ReadNewSessionTicket(THandshakeMessage& Message, THxSSLSessionInfo& Session) override;
  bool AcceptTicket(THandshakeMessage& ClientHello, TTLSHelloExtensions& ClientExtensions,
                    THxSSLSessionInfo& Session, Integer& Index) override;
  void WritePskBinder(THandshakeMessage& ClientHello, const TBytes& ResumptionSecret,
                      const TBytes& Nonce) override;
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override;
  THxSSLProtocol GetProtocol() const override { return spTls13; }

  // --- the key schedule's steps, with the suite hash ---
  TBytes HkdfExtract(const TBytes& Salt, const TBytes& InputKeyingMaterial) const;
  // A Context of 256 bytes or more: alert decode_error with seInvalidInputArgs.
  TBytes HkdfExpandLabel(const TBytes& Secret, std::string_view Label, const TBytes& Context,
                         Integer Length) const;
  TBytes DeriveSecret(const TBytes& Secret, std::string_view Label,
                      const TBytes& TranscriptHash) const;
  const TBytes& GetEmptyHash();
  TBytes ComputeBinder(const TBytes& Message, Integer Offset, Integer Count,
                       const TBytes& ResumptionSecret, const TBytes& Nonce);
  // The suite hash's output length.
  Integer HashLength() const;

  // The resumption master secret after ComputeResumptionSecret.
  const TBytes& GetResumptionSecret() const { return ResumptionSecret; }
  // The current traffic secrets (handshake, then application) of either side.
  const TBytes& GetClientTrafficSecret() const { return ClientTrafficSecret; }
  const TBytes& GetServerTrafficSecret() const { return ServerTrafficSecret; }

  // The signature schemes the peer accepts for our CertificateVerify, in its order: a server
  // fills them from the ClientHello's signature_algorithms, a client gets them from the
  // CertificateRequest. Empty: the key's own scheme is used.
  std::vector<THxSSLSignatureScheme> PeerSignatureSchemes;
  // The schemes this side offered (a client's ClientHello signature_algorithms, a server's
  // CertificateRequest, which fills them); a peer's CertificateVerify under any other scheme
  // is refused. Empty: what the default signature_algorithms extension offers.
  std::vector<THxSSLSignatureScheme> LocalSignatureSchemes;

 protected:
  THxHashAlgorithm SuiteHash() const;
  // The transcript hash under the suite hash (a digest of another size made earlier, before
  // the suite was known, is replaced).
  const TBytes& SuiteTranscriptHash();
  // The 64 spaces, the context string of Signer, a zero byte and the transcript hash.
  TBytes CertificateVerifyContent(THxSSLConnectionEnd Signer);
  // The Finished value under the traffic secret Base.
  TBytes ComputeVerifyData(const TBytes& Base);

  TBytes EmptyHash;
  TBytes ClientHelloHash;
  TBytes ChainingSecret;  // the "derived" salt, then the master secret
  TBytes BinderKey;
  TBytes BinderFinishedKey;
  TBytes ClientTrafficSecret;  // current
  TBytes ServerTrafficSecret;  // current
  TBytes ClientHandshakeTrafficSecret;
  TBytes ServerHandshakeTrafficSecret;
  TBytes ClientApplicationTrafficSecret;
  TBytes ServerApplicationTrafficSecret;
  TBytes ResumptionSecret;
  TBytes SentRequestContext;
  TBytes ReceivedRequestContext;
};
