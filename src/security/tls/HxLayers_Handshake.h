#pragma once
// THandshakeLayer: the base of the client and server handshake state machines of one
// connection, created and owned by its TRecordLayer, which hands it every ChangeCipherSpec,
// handshake and alert record. The base does what does not depend on the role: it reassembles
// handshake messages and dispatches them in order, keeps the transcript through its protocol
// service, installs record protection when keys change, sends and receives alerts, runs the
// close_notify states, starts renegotiations and TLS 1.3 key updates, and checks the peer's
// Certificate message. The role's message flow is StartHandshake, Renegotiate, ProcessMessage
// and AfterMessage.

#include <atomic>
#include <memory>

#include "crypto/NyRNG.h"
#include "rtl/SyncObjs.h"
#include "security/foundation/HxErrors.h"
#include "security/tls/HxLayers_Protocol.h"
#include "security/tls/HxSSLExtensions.h"
#include "security/tls/HxSSLMessages.h"
#include "security/tls/HxSSLTypes.h"

class TRecordLayer;
class THandshakeLayer;

// The EHxError raised after the engine has sent an alert to the peer.
class EHxAlertError : public EHxError {
  NY_CLASS(EHxAlertError, EHxError)
 public:
  using EHxError::EHxError;
  [[noreturn]] void Raise() const override { throw *this; }
};

// The class reference of handshake layers: the virtual constructor takes the record layer and
// the connection's options.
class THandshakeLayerClass : public TClass {
 public:
  using TClass::TClass;
  virtual std::unique_ptr<THandshakeLayer> CreateLayer(TRecordLayer* RecordLayer,
                                                       THxSecurityOptions* Options) const;
};

template <class T>
class THandshakeLayerClassOf : public THandshakeLayerClass {
 public:
  using THandshakeLayerClass::THandshakeLayerClass;
  std::unique_ptr<THandshakeLayer> CreateLayer(TRecordLayer* RecordLayer,
                                               THxSecurityOptions* Options) const override {
    if constexpr (std::is_abstract_v<T>)
      return THandshakeLayerClass::CreateLayer(RecordLayer, Options);
    else
      return std::make_unique<T>(RecordLayer, Options);
  }
};

// Defines the metaclass object of a handshake-layer class.
#define NY_HANDSHAKE_LAYER_CLASS_IMPL(Name, Parent)                                \
  const Name::MetaClass* Name::StaticClass() {                                     \
    static const ::THandshakeLayerClassOf<Name> cls(#Name, Parent::StaticClass()); \
    return &cls;                                                                   \
  }

class THandshakeLayer : public TObject {
  NY_CLASS_META(THandshakeLayer, TObject, THandshakeLayerClass)
 public:
  static constexpr Integer InitialReassemblySize = 32768;
  // The largest handshake message taken: room for any real certificate chain, while a peer
  // cannot make us hold the 16 MB a message header can announce.
  static constexpr Integer MaxHandshakeMessageSize = 262144;
  static constexpr Integer MaxTicketLifetime = 604800;

  // Both arguments are required (EHxError seInvalidInputArgs); neither is owned. Installs the
  // protocol service of the lowest protocol the options allow and calls Init.
  THandshakeLayer(TRecordLayer* RecordLayer, THxSecurityOptions* Options);
  THandshakeLayer(const THandshakeLayer&) = delete;
  THandshakeLayer& operator=(const THandshakeLayer&) = delete;
  // Clears the handshake data and runs FreeState.
  ~THandshakeLayer() override;

  // --- the role's part; the base raises the abstract-method error where it has none ---
  virtual void Init();
  // Wipes HelloRandoms and frees PendingCipherSuite.
  virtual void FreeState();
  virtual void StartHandshake();
  virtual void Renegotiate();
  // One received message (its header and body in Message).
  virtual void ProcessMessage(THandshakeMessage& Message);
  // What to send after a received message of Type.
  virtual void AfterMessage(THxHandshakeType Type);

  // One received handshake record (called under the record layer's write lock): reassembles
  // messages, checks their order, runs ProcessMessage, the transcript and AfterMessage. A
  // message announced above MaxHandshakeMessageSize is refused with illegal_parameter as soon
  // as its header arrives.
  virtual THxSSLStatus ProcessHandshakeRecord(TRecordMessage& Record);
  virtual THxSSLStatus ProcessChangeCipherSpec(TRecordMessage& Record);
  // KeyUpdate of TLS 1.3 with the given request (not in the transcript), then the own
  // traffic secret moves on and the write protection follows.
  virtual void SendKeyUpdate(THxKeyUpdateRequest Request);
  // The protocol of the installed protocol service.
  virtual THxSSLProtocol GetProtocol() const;

  // --- common to every role ---
  // Writes the alert (warning for the certificate alerts, user_canceled and no_renegotiation,
  // fatal otherwise) and raises EHxAlertError with Code. An error writing the alert propagates
  // instead.
  [[noreturn]] void SendAlertAndRaise(THxAlertDescription Description, THxErrorCode Code);
  // The same, raising with Error's code and message.
  [[noreturn]] void SendAlertAndRaise(THxAlertDescription Description, const EHxError& Error);
  // A received alert record: a fatal one raises EHxError seFailureAlert; close_notify answers
  // with close_notify (once) and returns ssShuttedDown; other warnings are ignored (ssOK).
  THxSSLStatus ProcessAlert(TRecordMessage& Record);
  // Sends close_notify unless one was sent already.
  void SendCloseNotify();
  // Nothing while a handshake runs or a request is pending; otherwise marks a request pending
  // and sends a KeyUpdate requesting the peer's (TLS 1.3) or starts a new handshake.
  void RequestRenegotiation();
  // A received KeyUpdate: the peer's traffic secret moves on and the read protection follows.
  void ProcessKeyUpdate(THandshakeMessage& Message);
  // After a received KeyUpdate: answers one that asked for an update with our own.
  void AnswerKeyUpdate();

  // Replaces the service (its protocol goes into the session info).
  void SetProtocolService(std::unique_ptr<THandshakeProtocolService> Service);
  THandshakeProtocolService* GetProtocolService() const { return service_.get(); }
  // Switches to Protocol when allowed (alert protocol_version with seNotAgreeOnProtocol
  // otherwise); a fixed protocol must not change.
  void SelectProtocol(THxSSLProtocol Protocol);
  // Builds the session suite's protection for Part and installs it in the record layer.
  void ChangeCipher(TCipherPart Part);
  void ClearHandshakeData();
  void SendChangeCipherSpec();
  void SendCertificate(const std::vector<THxCertificate*>* Certificates);
  void SendCertificateVerify(THxCertificate* Certificate);
  void SendFinished();
  // Sends Message after its body was written: header, transcript, record layer.
  void SendHandshakeMessage(THandshakeMessage& Message);
  // Reads and checks the peer's Certificate message; PeerCertificate holds its leaf.
  void ProcessCertificate(THandshakeMessage& Message);
  void VerifyCertificateVerifyMessage(THandshakeMessage& Message);
  // TLS 1.3 and the ClientHello offered post_handshake_auth.
  bool IsPostHandshakeAuthAllowed() const;
  THxCertificate* GetFirstLocalCertificate() const;
  // The 4-byte big-endian local Unix time that starts a hello random.
  static TBytes GenerateRandom();

  bool GetInHandshake() const { return inHandshake_.load(); }
  // A change resets (True) or sets (False) the record layer's HandshakeDoneEvent. True also
  // starts the clock of the handshake (GetHandshakeStart).
  void SetInHandshake(bool Value);
  // When the running (or last) handshake began, in GetTickCount64 milliseconds: the layer's
  // creation for the first one.
  UInt64 GetHandshakeStart() const { return handshakeStart_.load(); }
  // Application data may arrive now: no handshake runs, or a renegotiation does and the peer has
  // not yet switched to its new keys (RFC 5246 allows data under the current keys then; only
  // the first handshake must be complete before any).
  bool AcceptsApplicationData() const;
  THxSSLConnectionEnd GetConnectionEnd() const { return Options->ConnectionEnd; }
  THxHandshakeType GetLastMessageType() const;
  THxSecurityOptions* GetOptions() const { return Options; }
  TRecordLayer* GetRecordLayer() const { return RecordLayer; }
  THxSSLSessionInfo& GetSessionInfo() const { return *SessionInfo; }
  // Client random then server random, 64 bytes.
  const TBytes& GetHelloRandoms() const { return HelloRandoms; }
  // The peer's certificate of the last handshake, or null. The object stays valid until the
  // layer goes (the connection closes or restarts TLS), also across renegotiations: a pointer
  // kept from an earlier handshake still reads that handshake's certificate. To keep it longer,
  // keep the session info's shared reference.
  THxCertificate* GetPeerCertificate() const { return PeerCertificate.get(); }
  IHxRandom& GetRandom() const { return *Random; }

  // Set by RequestRenegotiation; cleared by a received KeyUpdate or the next handshake.
  std::atomic<bool> RenegotiationPending{false};
  bool ChangeCipherSpecSent = false;
  bool ProtocolFixed = false;
  bool HandshakeFinished = false;
  bool Resumed = false;
  bool ExtendedMasterSecret = false;
  bool KeyUpdateRequested = false;
  // A handshake of this layer completed: the connection has authenticated keys.
  std::atomic<bool> SessionEstablished{false};

 protected:
  TRecordLayer* RecordLayer;    // not owned: it owns this layer
  THxSecurityOptions* Options;  // not owned
  IHxRandomRef Random;
  // Derived from the key block, not yet wholly installed.
  std::unique_ptr<TCipherSuite> PendingCipherSuite;
  // The last received message type, or a shutdown state.
  THxHandshakeType LastMessageType = htNothing;
  mutable TCriticalSection Lock;  // guards LastMessageType during shutdown
  // Reused for every outgoing message.
  THandshakeMessage Message;
  TBytes HelloRandoms;
  std::unique_ptr<THxSSLSessionInfo> SessionInfo;
  // The local chain, own certificate first (not owned).
  std::vector<THxCertificate*> LocalCertificates;
  // The peer's leaf; the session info shares it.
  std::shared_ptr<THxCertificate> PeerCertificate;

  // The status of the received chain (leaf first); a client checks it against the last name
  // of its server_name extension.
  THxCertificateStatusSet VerifyPeerChain(std::vector<THxCertificate*>& Chain);
  // Frees PendingCipherSuite once both directions were moved out of it.
  void ReleasePendingCipherSuite();
  // A new handshake authenticates the peer afresh: no certificate of an earlier one stays in
  // the layer or the session (the objects themselves are kept, see GetPeerCertificate).
  void ForgetPeerCertificate();
  // The layer lets go of PeerCertificate; the session keeps its own reference.
  void ReleasePeerCertificate();

 private:
  void SendAlert(THxAlertDescription Description);
  // An RSA or DSA key of the received chain below MinPeerKeyLength (LeastPeerKeyLength when the
  // options relax the check): insufficient_security for the peer's own key, bad_certificate for
  // an issuer's, with the minimum in the message.
  void CheckPeerKeyLengths(const std::vector<THxCertificate*>& Chain);
  void KeepEarlierPeerCertificate(const std::shared_ptr<THxCertificate>& Cert);
  // Cert as the peer's certificate: the earlier object when it is the same certificate.
  std::shared_ptr<THxCertificate> AdoptPeerCertificate(std::unique_ptr<THxCertificate> Cert);

  // The peer certificates of earlier handshakes, one per certificate: what was handed out
  // stays valid until the layer goes.
  std::vector<std::shared_ptr<THxCertificate>> earlierPeerCertificates_;
  std::atomic<bool> inHandshake_{true};
  std::atomic<UInt64> handshakeStart_{0};
  std::unique_ptr<THandshakeProtocolService> service_;
  TBytes reassembly_;
  Integer pending_ = 0;  // bytes of an incomplete message at the start of reassembly_
};
