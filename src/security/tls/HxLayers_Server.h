#pragma once
// TServerHandshakeLayer: the server side of the TLS handshake. It waits for a ClientHello,
// negotiates version, suite, compression and key group, resumes sessions from tickets (TLS
// 1.0-1.2 session_ticket, TLS 1.3 pre-shared keys), sends its flights and issues new tickets.
// The bodies it writes itself are ServerHello (also as HelloRetryRequest), EncryptedExtensions,
// ServerKeyExchange, ServerHelloDone and HelloRequest; the others come from the protocol
// service.

#include <memory>
#include <vector>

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

  // ----- The steps of ProcessClientHello -----
  // What the ClientHello's body offers besides its extensions.
  struct TClientHelloOffer {
    THxSSLCipherAlgorithmArray Suites;
    std::vector<THxCompression> Methods;
    bool Scsv = false;  // the renegotiation signalling suite is among the suites
  };
  // Version, random, session id, suites and compression methods; a malformed body is a
  // decode_error alert.
  void ReadClientHelloBody(THandshakeMessage& Message, TClientHelloOffer& Offer);
  // Forgets the last hello's findings and parses the extensions into the client's list.
  void ParseClientHelloExtensions(THandshakeMessage& Message);
  // Empties the server's list for this handshake's answers (not after a retry).
  void RestartServerExtensions();
  // Takes in the client's extensions one by one; answers what needs an answer at once. The
  // client's renegotiation_info is handed back (nil when it sent none).
  const TTLSRenegotiationIndicationExtension* TakeClientExtensions();
  void TakeSupportedVersions(const TTLSSupportedVersionsExtension& Ext);
  void AnswerMaxFragmentLength(const TTLSMaxFragmentLengthExtension& Ext);
  void AnswerRecordSizeLimit(const TTLSRecordSizeLimitExtension& Ext);
  // The protocol of the connection, then the session resumed (when one is).
  void ChooseClientHelloProtocol(THandshakeMessage& Message);
  // supported_versions, the required extensions and the client's signature schemes.
  void AnswerTls13ClientHello();
  // The secure renegotiation rules of TLS 1.0-1.2 and SSL 3 (RFC 5746).
  void AnswerRenegotiationInfo(const TTLSRenegotiationIndicationExtension* ClientInfo, bool Scsv,
                               bool Renegotiation);
  TTLSRenegotiationIndicationExtension* AddRenegotiationInfo();
  void AnswerExtendedMasterSecret();
  // Suite and compression; a renegotiation must keep those of the session.
  void SettleSessionAlgorithms(const TClientHelloOffer& Offer, bool Renegotiation);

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
