#pragma once
// TClientHandshakeLayer: the client side of the TLS handshake. It writes the ClientHello and
// the ClientKeyExchange, checks every server message against the flow of the negotiated
// version (TLS 1.0-1.2 full and resumed handshakes, TLS 1.3 with HelloRetryRequest and
// pre-shared keys) and answers HelloRequest, post-handshake CertificateRequest, KeyUpdate and
// NewSessionTicket. The per-version cryptography is the protocol service's.

#include <memory>

#include "security/foundation/HxBigInteger.h"
#include "security/keys/HxEC.h"
#include "security/keys/HxKey.h"
#include "security/tls/HxLayers_Handshake.h"

class TClientHandshakeLayer : public THandshakeLayer {
  NY_CLASS_META(TClientHandshakeLayer, THandshakeLayer, THandshakeLayerClass)
 public:
  TClientHandshakeLayer(TRecordLayer* RecordLayer, THxSecurityOptions* Options);
  ~TClientHandshakeLayer() override;

  // Also frees the Diffie-Hellman values and the ephemeral EC key.
  void FreeState() override;
  // SendClientHello.
  void StartHandshake() override;
  // Nothing while a handshake runs; otherwise a new ClientHello carrying the previous
  // Finished data in renegotiation_info.
  void Renegotiate() override;
  void ProcessMessage(THandshakeMessage& Received) override;
  void AfterMessage(THxHandshakeType Type) override;

  void SendClientHello();
  void AddKeyShareExtension();
  void AddPreSharedKeyExtension(const THxNewSessionTicket& Ticket);
  void ProcessHelloRequest(THandshakeMessage& Received);
  void ProcessServerHello(THandshakeMessage& Received);
  void ProcessHelloRetryRequest();
  void ComputeSharedSecret();
  void ProcessEncryptedExtensions(THandshakeMessage& Received);
  void ProcessServerKeyExchange(THandshakeMessage& Received);
  void ProcessCertificateRequest(THandshakeMessage& Received);
  void ProcessServerHelloDone(THandshakeMessage& Received);
  void SendClientFlight();
  void SendClientKeyExchange();
  void ProcessFinished(THandshakeMessage& Received);
  void AfterServerFinished();
  void SendClientFinishedFlight(bool PostHandshake);
  void AnswerCertificateRequest();
  void ProcessNewSessionTicket(THandshakeMessage& Received);

  bool GetRetry() const { return retry_; }

 private:
  [[noreturn]] void Unexpected();
  // The extensions of a ServerHello or EncryptedExtensions checked against what was offered.
  void CheckFragmentExtensions(const TTLSHelloExtension* Extension);
  TTLSHelloExtensions& ClientExtensions() const;
  TTLSHelloExtensions& ServerExtensions() const;

  bool retry_ = false;
  bool certificateRequested_ = false;
  bool fragmentLengthSeen_ = false;
  bool recordSizeLimitSeen_ = false;
  TBytes sentSessionId_;
  TBigIntegerPtr dhP_, dhG_, dhYs_;
  std::unique_ptr<THxKey> ecKey_;
  std::unique_ptr<THxCustomECPoint> serverPoint_;
};
