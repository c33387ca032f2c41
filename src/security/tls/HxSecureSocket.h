#pragma once
// Secure sockets: a TLS connection as one object that can also run without TLS.
// TCustomSecureConnection owns the connection's security options and, once TLS starts, its
// secure controller, which it builds over its own raw send and receive operations; it keeps
// the last error for callers that poll. TSecureSocket runs over a socket transport (TCP, or the
// HTTP tunnel through the factory its unit registers); TSecureConnection has no transport: its
// bytes leave and enter through the application's events.
//
// The handshake-layer class of each connection end comes from SetHandshakeLayerClass, else from
// DefaultHandshakeLayerClass; starting TLS without one raises EHxError sePropertyNotDefined.

#include <atomic>
#include <functional>
#include <memory>

#include "core/CLRClasses.h"
#include "rtl/Classes.h"
#include "rtl/System.h"
#include "security/foundation/HxVioTcp.h"
#include "security/tls/HxLayers_Controller.h"
#include "security/tls/HxSocketController.h"
#include "vio/NyVio.h"

// The handshake-layer class used for End when a connection names none; null when this build
// has none for that end.
const THandshakeLayerClass* DefaultHandshakeLayerClass(THxSSLConnectionEnd End);

// Makes the transport of a TSecureSocket whose HTTP options are enabled (the HTTP tunnel's unit
// registers it when the library loads).
using THttpTransportFactory = std::unique_ptr<TNyVio> (*)(const THttpOptions* HttpOptions,
                                                          const TProxyOptions* ProxyOptions,
                                                          const AnsiString& Hostname, Integer Port,
                                                          TIPVersion IPVersion);
void SetHttpTransportFactory(THttpTransportFactory Factory);
THttpTransportFactory GetHttpTransportFactory();

class TCustomSecureConnection : public TObject {
  NY_CLASS(TCustomSecureConnection, TObject)
 public:
  static constexpr Integer NoTimeLimit = 2147483647;

  TCustomSecureConnection();
  TCustomSecureConnection(const TCustomSecureConnection&) = delete;
  TCustomSecureConnection& operator=(const TCustomSecureConnection&) = delete;
  // A subclass closes in its own destructor; this one frees the controller.
  ~TCustomSecureConnection() override;

  // Seconds; 0 is no limit. The options' Timeout follows in milliseconds.
  virtual void SetTimeout(Integer Seconds);
  Integer GetTimeout() const { return timeout_; }
  // Restarts the handshake on an existing controller, else builds and starts one. A failure is
  // kept as the last exception, frees the controller and is raised again.
  virtual void StartHandshake();
  // Called with the receive buffer as sender whenever application data has arrived.
  virtual void SetOnAsyncReceive(TNotifyEvent Value);
  TNotifyEvent GetOnAsyncReceive() const { return onAsyncReceive_; }
  virtual TNotifyEvent GetOnDisconnect() const = 0;
  virtual void SetOnDisconnect(TNotifyEvent Value) = 0;
  virtual Integer GetDataLength();
  virtual bool GetIsConnected() const = 0;
  virtual bool HasData();
  // Token may be null.
  virtual void Connect(THxCancellationToken* Token) = 0;
  virtual bool WaitForData(Integer Milliseconds);
  // close_notify; never raises.
  virtual void Shutdown();
  virtual void Close() = 0;
  // The stored exception, else a stored copy of the controller's pending one; null when none.
  // The connection owns it.
  virtual const Exception* GetLastException();

  Integer Write(const void* Buffer, Integer Offset, Integer Count);
  Integer Read(void* Buffer, Integer Offset, Integer Count);
  // Reads until Count bytes arrived, a read gives nothing, or the options' Timeout has passed.
  Integer ReadAll(void* Buffer, Integer Offset, Integer Count);
  void Renegotiate();
  bool GetIsSecure() const { return isSecure_; }
  // Switching TLS on while connected runs the handshake at once; switching it off while a
  // secure session is open raises EHxError seInvalidOperation (close the connection first).
  void SetIsSecure(bool Value);
  THxSSLSessionInfo* GetSessionInfo() const;
  void AssignOptions(const THxSecurityOptions& Options);
  THxSecurityOptions& GetOptions() { return options_; }
  TSecureController* GetController() const { return controller_.get(); }

  // The handshake-layer class for End on this connection (null: DefaultHandshakeLayerClass).
  void SetHandshakeLayerClass(THxSSLConnectionEnd End, const THandshakeLayerClass* Class);
  const THandshakeLayerClass* GetHandshakeLayerClass(THxSSLConnectionEnd End) const;

 protected:
  virtual std::unique_ptr<TSecureController> CreateController(
      const THandshakeLayerClass* HandshakeLayerClass) = 0;
  virtual void SendRaw(const void* Buffer, Integer Offset, Integer Count) = 0;
  virtual void DoDisconnected() = 0;
  virtual Integer ReceiveRaw(void* Buffer, Integer Offset, Integer Count) = 0;

  // Stores a copy of the exception being handled as the last exception.
  void StoreCurrentException() noexcept;
  void ClearLastException() { lastException_.reset(); }
  void SetLastException(std::unique_ptr<Exception> E) { lastException_ = std::move(E); }
  bool HasLastException() const { return lastException_ != nullptr; }
  // Frees the controller; its destructor disconnects unless the options keep the connection.
  void FreeController() noexcept;

  THxSecurityOptions options_;
  std::unique_ptr<TSecureController> controller_;
  // The controller FreeController is destroying (its disconnect hook may still run).
  TSecureController* dyingController_ = nullptr;

 private:
  std::unique_ptr<Exception> lastException_;
  bool isSecure_ = false;
  Integer timeout_ = 0;
  TNotifyEvent onAsyncReceive_;
  const THandshakeLayerClass* handshakeLayerClasses_[2] = {nullptr, nullptr};
};

class TSecureSocket : public TCustomSecureConnection {
  NY_CLASS(TSecureSocket, TCustomSecureConnection)
 public:
  // Over a transport of its own: the HTTP tunnel when HttpOptions is given and enabled (through
  // the registered factory; none raises EHxError sePropertyNotDefined), else TCP. AsyncReading
  // sets the options' AsyncReading and BackgroundReading.
  TSecureSocket(const THttpOptions* HttpOptions, const TProxyOptions* ProxyOptions,
                const AnsiString& UserAgent, const AnsiString& Hostname, Integer Port,
                TIPVersion IPVersion, bool AsyncReading);
  // Over Vio (required: EHxError seInvalidInputArgs), freed with the socket when OwnsVio.
  TSecureSocket(TNyVio* Vio, bool OwnsVio);
  ~TSecureSocket() override;

  void SetTimeout(Integer Seconds) override;
  void StartHandshake() override;
  void SetOnAsyncReceive(TNotifyEvent Value) override;
  TNotifyEvent GetOnDisconnect() const override;
  void SetOnDisconnect(TNotifyEvent Value) override;
  Integer GetDataLength() override;
  bool GetIsConnected() const override;
  bool HasData() override;
  void Connect(THxCancellationToken* Token) override;
  bool WaitForData(Integer Milliseconds) override;
  void Shutdown() override;
  void Close() override;
  const Exception* GetLastException() override;

  // TCP only, and only for a non-empty address.
  void Bind(const AnsiString& Address);
  // False when the transport is not TCP.
  bool SetSocketOption(Integer Level, Integer Option, Int32 Value);
  AnsiString GetLocalIP();
  Integer GetLocalPort();
  AnsiString GetRemoteIP();
  Integer GetRemotePort();
  TNyVio* GetVio() const { return vio_; }

 protected:
  std::unique_ptr<TSecureController> CreateController(
      const THandshakeLayerClass* HandshakeLayerClass) override;
  void SendRaw(const void* Buffer, Integer Offset, Integer Count) override;
  void DoDisconnected() override;
  Integer ReceiveRaw(void* Buffer, Integer Offset, Integer Count) override;

 private:
  TNyVioTcp* Tcp() const { return dynamic_cast<TNyVioTcp*>(vio_); }
  // Hands the async-receive hook to the transport's own receive thread.
  void ApplyTransportReceive();
  // A client without a server name expects the certificate of the host it connected to.
  void DefaultServerName();

  TNyVio* vio_;
  std::unique_ptr<TNyVio> ownedVio_;  // vio_ when owned
  TNotifyEvent onDisconnect_;         // what the transport's close hook was set to
  // The server name this socket filled in itself; replaced when the host changes.
  AnsiString defaultedServerName_;
};

// The bytes of a TSecureConnection leave through OnSendDataToTarget and arrive through
// OnReceiveDataFromSource (which may block until it has some; 0 or less is the end).
class TSecureConnection : public TCustomSecureConnection {
  NY_CLASS(TSecureConnection, TCustomSecureConnection)
 public:
  TSecureConnection();
  ~TSecureConnection() override;

  void StartHandshake() override;
  TNotifyEvent GetOnDisconnect() const override { return OnDisconnect; }
  void SetOnDisconnect(TNotifyEvent Value) override { OnDisconnect = std::move(Value); }
  bool GetIsConnected() const override { return connected_; }
  void Connect(THxCancellationToken* Token) override;
  void Close() override;

  TNotifyEvent OnConnect;
  TNotifyEvent OnDisconnect;
  THxSendDataEvent OnSendDataToTarget;
  THxReceiveDataEvent OnReceiveDataFromSource;

 protected:
  std::unique_ptr<TSecureController> CreateController(
      const THandshakeLayerClass* HandshakeLayerClass) override;
  void SendRaw(const void* Buffer, Integer Offset, Integer Count) override;
  void DoDisconnected() override;
  Integer ReceiveRaw(void* Buffer, Integer Offset, Integer Count) override;

 private:
  std::atomic<bool> connected_{false};
};
