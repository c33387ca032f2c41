#pragma once
// TServerHandshakeLayer: the server side of the TLS handshake. It waits for a ClientHello,
// negotiates version, suite, compression and key group, resumes sessions from tickets (TLS
// 1.0-1.2 session_ticket, TLS 1.3 pre-shared keys), sends its flights and issues new tickets.
// The bodies it writes itself are ServerHello (also as HelloRetryRequest), EncryptedExtensions,
// ServerKeyExchange, ServerHelloDone and HelloRequest; the others come from the protocol
// service.

#include <memory>

#include "security/foundation/HxBigInteger.h"
#include "security/keys/HxKey.h"
#include "security/tls/HxLayers_Handshake.h"

class TServerHandshakeLayer : public THandshakeLayer {
  NY_CLASS_META(TServerHandshakeLayer, THandshakeLayer, THandshakeLayerClass)
 public:
  // Options without extension lists get lists this layer owns for its lifetime.
  TServerHandshakeLayer(TRecordLayer* RecordLayer, THxSecurityOptions* Options);
  ~TServerHandshakeLayer() override;

  void Init() override;
  // Wipes the premaster secret and the DH exponent and frees the own ephemeral keys.
  void FreeState() override;
  // A HelloRequest (TLS 1.0-1.2).
  void Renegotiate() override;
  void ProcessMessage(THandshakeMessage& Message) override;
  void AfterMessage(THxHandshakeType Type) override;

  void ProcessClientHello(THandshakeMessage& Message);
  THxSSLCipherAlgorithm ChooseCipherSuite(const THxSSLCipherAlgorithmArray& ClientSuites);
  THxCompression ChooseCompression(const std::vector<THxCompression>& ClientMethods);
  void ResumeSession(THandshakeMessage& Message);
  void SendServerHello();
  void SendServerFlight();
  void SelectKeyShare();
  void ComputeSharedSecret();
  void SendEncryptedExtensions();
  void SendServerKeyExchange();
  void ProcessClientKeyExchange(THandshakeMessage& Message);
  void AfterClientKeyExchange();
  void SendCertificateRequest();
  void SendServerHelloDone();
  void ProcessFinished(THandshakeMessage& Message);
  void AfterClientFinished();
  void SendNewSessionTicket();

  bool GetRetry() const { return retry_; }
  THxSSLProtocol GetClientVersion() const { return clientVersion_; }

 private:
  // The client certificate is asked for in this handshake.
  bool ClientCertificateWanted() const;
  // What ProcessClientKeyExchange does for RSA key transport.
  void DecryptPremaster(const TBytes& Encrypted);

  bool retry_ = false;
  bool ignoreHello_ = false;  // a ClientHello after the handshake that is not answered
  TBytes premaster_;
  THxSSLProtocol clientVersion_ = spSsl3;
  // The ClientHello's own version field: an RSA premaster carries it (RFC 5246 7.4.7.1), also
  // when supported_versions chose another.
  THxSSLVersionRec legacyVersion_;
  TBigIntegerPtr dhP_;
  TBigIntegerPtr dhG_;
  TBigIntegerPtr dhX_;
  std::unique_ptr<THxKey> ecKey_;
  std::unique_ptr<THxSSLSessionInfo> resumption_;
  bool hasSignatureAlgorithms_ = false;
  bool hasSupportedGroups_ = false;
  bool hasKeyShare_ = false;
  THxKExNamedGroupType retryGroup_ = kex_x25519;
  std::unique_ptr<TTLSHelloExtensions> ownClientHello_;
  std::unique_ptr<TTLSHelloExtensions> ownServerHello_;
};
