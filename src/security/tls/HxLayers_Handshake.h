#pragma once
// THandshakeLayer: the base of the client and server handshake state machines of one
// connection, created and owned by its TRecordLayer. This part holds what the record layer
// relies on: the alert path (SendAlertAndRaise, ProcessAlert, the close_notify states),
// renegotiation requests and the InHandshake flag. The role-specific flow and the processing
// of handshake and ChangeCipherSpec records belong to the descendants.

#include <atomic>
#include <memory>

#include "rtl/SyncObjs.h"
#include "security/foundation/HxErrors.h"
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
  // Both arguments are required (EHxError seInvalidInputArgs); neither is owned.
  THandshakeLayer(TRecordLayer* RecordLayer, THxSecurityOptions* Options);
  THandshakeLayer(const THandshakeLayer&) = delete;
  THandshakeLayer& operator=(const THandshakeLayer&) = delete;
  ~THandshakeLayer() override;

  // --- the descendants' part; the base raises the abstract-method error ---
  virtual void StartHandshake();
  virtual void Renegotiate();
  // One received handshake record (called under the record layer's write lock).
  virtual THxSSLStatus ProcessHandshakeRecord(TRecordMessage& Record);
  virtual THxSSLStatus ProcessChangeCipherSpec(TRecordMessage& Record);
  // KeyUpdate of TLS 1.3 with the given request.
  virtual void SendKeyUpdate(THxKeyUpdateRequest Request);
  // The protocol of the installed protocol service.
  virtual THxSSLProtocol GetProtocol() const;

  // --- common to every role ---
  // Writes the alert (warning for the certificate alerts, user_canceled and no_renegotiation,
  // fatal otherwise) and raises EHxAlertError with Code. An error writing the alert propagates
  // instead.
  [[noreturn]] void SendAlertAndRaise(THxAlertDescription Description, THxErrorCode Code);
  // A received alert record: a fatal one raises EHxError seFailureAlert; close_notify answers
  // with close_notify (once) and returns ssShuttedDown; other warnings are ignored (ssOK).
  THxSSLStatus ProcessAlert(TRecordMessage& Record);
  // Sends close_notify unless one was sent already.
  void SendCloseNotify();
  // Nothing while a handshake runs or a request is pending; otherwise marks a request pending
  // and sends a KeyUpdate requesting the peer's (TLS 1.3) or starts a new handshake.
  void RequestRenegotiation();

  bool GetInHandshake() const { return inHandshake_.load(); }
  // A change resets (True) or sets (False) the record layer's HandshakeDoneEvent.
  void SetInHandshake(bool Value);
  THxSSLConnectionEnd GetConnectionEnd() const { return Options->ConnectionEnd; }
  THxHandshakeType GetLastMessageType() const;

  // Set by RequestRenegotiation; cleared by a received KeyUpdate or the next handshake.
  std::atomic<bool> RenegotiationPending{false};

 protected:
  TRecordLayer* RecordLayer;    // not owned: it owns this layer
  THxSecurityOptions* Options;  // not owned
  // The last received message type, or a shutdown state.
  THxHandshakeType LastMessageType = htNothing;
  mutable TCriticalSection Lock;  // guards LastMessageType during shutdown

 private:
  std::atomic<bool> inHandshake_{true};
};
