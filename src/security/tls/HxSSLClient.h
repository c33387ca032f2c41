#pragma once
// HxSSLClient: THxSSLClient, the TLS client component. It owns one secure connection
// (TSecureSocket or TSecureConnection) and gives it published settings and events. Opening the
// client opens the transport in plain mode; TLS starts when the owner sets IsSecure on the open
// connection (so a protocol can upgrade a plain connection, STARTTLS style).
//
// THxSSLClientOptions is the block of TLS settings other components carry and copy into a
// client (AssignOptions); THxSSLSecurityOptions is the client's SecurityOptions sub-object,
// whose four extension switches live in the client's ClientHello extension list itself.
// THxSSLClientUtils reaches the client's protected connection factories.

#include <functional>
#include <memory>
#include <mutex>

#include "core/CLRClasses.h"
#include "rtl/Classes.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"
#include "security/foundation/HxThread.h"
#include "security/foundation/HxUtils_TCP.h"
#include "security/keys/HxCertificateChain.h"
#include "security/keys/HxStorage.h"
#include "security/tls/HxSSLExtensions.h"
#include "security/tls/HxSSLTypes.h"
#include "security/tls/HxSecureSocket.h"
#include "vio/NyVio_Options.h"

class THxSSLClient;

// The nine certificate-check switches, kept as one group so that both option classes copy
// them together. Every relaxation is off unless the owner turns it on.
struct THxSSLCertificateChecks {
  bool AllowLoadCRLByHttp = true;
  bool DisableCRLValidation = false;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool IgnoreServerCertificateValidity = false;
  bool TrustSelfSignedCertificate = false;
  bool TrustServerCertificate = false;
  bool TrustStorageCertificates = false;
  bool UseClientInitiatedRenegotiation = false;
};

// The client's SecurityOptions. The extension switches have no storage of their own: each
// reads whether its extension is in the list and adds or removes it.
class THxSSLSecurityOptions : public TPersistent, public THxSSLCertificateChecks {
  NY_CLASS(THxSSLSecurityOptions, TPersistent)
 public:
  // Over the client's ClientHelloExtensions; a null client raises EHxError seInvalidInputArgs.
  explicit THxSSLSecurityOptions(THxSSLClient* Client);
  // Over Extensions (not owned); null raises EHxError seInvalidInputArgs.
  explicit THxSSLSecurityOptions(TTLSHelloExtensions* Extensions);
  // Into THxSSLSecurityOptions: the four switches through their setters, then the nine
  // switches and ServerName.
  void AssignTo(TPersistent* Dest) const override;

  bool GetUseExtendedMasterSecret() const;
  void SetUseExtendedMasterSecret(bool Value);
  bool GetUseSecureSessionResumption() const;
  void SetUseSecureSessionResumption(bool Value);
  bool GetUseSecureRenegotiation() const;
  void SetUseSecureRenegotiation(bool Value);
  bool GetUseSignatureAlgorithmsExtension() const;
  void SetUseSignatureAlgorithmsExtension(bool Value);

  // The name announced in server_name; the server's certificate is matched against it.
  AnsiString ServerName;

 private:
  void Init();
  void Switch(const TTLSHelloExtensionClass* Class, bool Value);

  TTLSHelloExtensions* extensions_;  // not owned
};

// The TLS settings a secure connection, an HTTP request or a WebSocket client carries.
class THxSSLClientOptions : public TPersistent, public THxSSLCertificateChecks {
  NY_CLASS(THxSSLClientOptions, TPersistent)
 public:
  // Owner (may be null) receives the storage's free notification.
  explicit THxSSLClientOptions(TComponent* Owner = nullptr);
  ~THxSSLClientOptions() override;
  // Into THxSSLClientOptions: suites, extensions, storage (through its setter), protocols,
  // names, the nine switches, ServerName, UseSecureSessionResumption,
  // DisableInsertEmptyFragment and both events.
  void AssignTo(TPersistent* Dest) const override;

  THxSSLCipherSuites& GetCipherSuites() { return cipherSuites_; }
  const THxSSLCipherSuites& GetCipherSuites() const { return cipherSuites_; }
  void SetCipherSuites(const THxSSLCipherSuites& Value) { cipherSuites_.Assign(&Value); }
  THxStorage* GetStorage() const { return storage_; }
  void SetStorage(THxStorage* Value);

  THxSSLProtocols Protocols = DefaultProtocols;
  AnsiString ClientCertificateName;
  AnsiString CACertificateName;
  THxRemoteCertificateValidationEvent OnServerCertificateValidation;
  THxObtainCRLEvent OnObtainCRL;
  AnsiString ServerName;
  bool UseSecureSessionResumption = false;
  bool DisableInsertEmptyFragment = false;
  // Further extensions for the ClientHello (owned).
  TTLSHelloExtensions Extensions;

 private:
  TComponent* owner_;  // not owned
  THxSSLCipherSuites cipherSuites_;
  THxStorage* storage_ = nullptr;  // not owned
};

// Fills Suites with the default offer (DefaultCipherSuites).
void AddDefaultCipherSuites(THxSSLCipherSuites& Suites);
// Suites holds exactly the default offer in its order.
bool IsDefaultCipherSuites(const THxSSLCipherSuites& Suites);

class THxSSLClient : public TComponent {
  NY_CLASS(THxSSLClient, TComponent)
 public:
  THxSSLClient();
  // Closes (errors swallowed), frees the connection and drops queued receive notifications.
  ~THxSSLClient() override;
  // Into THxSSLClient through the destination's setters (their checks apply there); events,
  // AsyncReading and the session are not copied.
  void AssignTo(TPersistent* Dest) const override;

  // Settings refused with EHxError seClientOpened while connected (unless equal).
  bool GetConnected() const;
  void SetConnected(bool Value) { InternalSetConnected(Value, nullptr); }
  const AnsiString& GetBindAddress() const { return bindAddress_; }
  void SetBindAddress(std::string_view Value);  // trimmed
  const AnsiString& GetHostName() const { return hostName_; }
  void SetHostName(std::string_view Value);  // trimmed
  Integer GetPort() const { return port_; }
  void SetPort(Integer Value);
  // Seconds; handed at once to an open connection.
  Integer GetTimeout() const { return timeout_; }
  void SetTimeout(Integer Value);
  TIPVersion GetIPVersion() const { return ipVersion_; }
  void SetIPVersion(TIPVersion Value);
  THttpOptions& GetHttpOptions() { return httpOptions_; }
  void SetHttpOptions(const THttpOptions& Value);
  TProxyOptions& GetProxyOptions() { return proxyOptions_; }
  void SetProxyOptions(const TProxyOptions& Value);
  THxEventCallMode GetEventsCallMode() const { return eventsCallMode_; }
  void SetEventsCallMode(THxEventCallMode Value);
  bool GetAsyncReading() const { return asyncReading_; }
  void SetAsyncReading(bool Value);

  // Settings refused with seClientOpened while a TLS connection is open.
  THxSSLSecurityOptions& GetSecurityOptions() { return *securityOptions_; }
  void SetSecurityOptions(const THxSSLSecurityOptions& Value);
  // Any change of the collection, also through its items, is refused while TLS is open.
  THxSSLCipherSuites& GetCipherSuites() { return cipherSuites_; }
  void SetCipherSuites(const THxSSLCipherSuites& Value);
  THxCompression GetCompression() const { return compression_; }
  void SetCompression(THxCompression Value);
  THxSSLProtocols GetProtocols() const { return protocols_; }
  void SetProtocols(THxSSLProtocols Value);
  bool GetDisableInsertEmptyFragment() const { return disableInsertEmptyFragment_; }
  void SetDisableInsertEmptyFragment(bool Value);
  const AnsiString& GetCertName() const { return certName_; }
  void SetCertName(std::string_view Value);
  const AnsiString& GetCACertName() const { return caCertName_; }
  void SetCACertName(std::string_view Value);
  Integer GetMinDHEKeyLength() const { return minDHEKeyLength_; }
  void SetMinDHEKeyLength(Integer Value);

  // Also written at once into an open connection's options.
  bool GetDisableCloseSocketOnShutdownAlert() const { return disableCloseSocketOnShutdown_; }
  void SetDisableCloseSocketOnShutdownAlert(bool Value);
  // Changing the storage closes the client first.
  THxStorage* GetStorage() const { return storage_; }
  void SetStorage(THxStorage* Value);

  TNotifyEvent BeforeConnect;
  TNotifyEvent AfterConnect;
  TNotifyEvent BeforeDisconnect;
  TNotifyEvent AfterDisconnect;
  THxRemoteCertificateValidationEvent OnServerCertificateValidation;
  THxObtainCRLEvent OnObtainCRL;
  THxErrorEvent OnAsyncError;
  THxAsyncReceiveEvent GetOnAsyncReceive() const;
  // Handed at once to an open connection.
  void SetOnAsyncReceive(THxAsyncReceiveEvent Value);

  void Connect(THxCancellationToken* Token = nullptr) { InternalSetConnected(true, Token); }
  void Disconnect() { InternalSetConnected(false, nullptr); }

  bool GetIsSecure() const;
  // True on an open connection runs the handshake now; without a connection EHxError
  // seClientClosed. False on an open TLS connection raises EHxError seClientOpened.
  void SetIsSecure(bool Value);

  // The session of the current connection, or null.
  THxSSLSessionInfo* GetSessionInfo() const;
  // The session offered at the next TLS switch (a copy of Info; null raises seInvalidInputArgs).
  void SetSessionInfo(const THxSSLSessionInfo* Info);
  void ResumeSessionFrom(const THxSSLClient* Source);
  // The session SetSessionInfo stored, or null.
  THxSSLSessionInfo* GetOfferedSessionInfo() const { return sessionInfo_.get(); }
  TTLSHelloExtensions& GetClientHelloExtensions() { return clientHelloExtensions_; }
  TTLSHelloExtensions& GetServerHelloExtensions() { return serverHelloExtensions_; }

  void Renegotiate();
  // Without a usable connection these answer 0 (or false) and touch nothing.
  Integer ReadBuffer(void* Buffer, Integer Count);
  Integer ReadBuffer(TBytes& Bytes, Integer Offset, Integer Count);
  Integer ReadAll(void* Buffer, Integer Count);
  Integer ReadAll(TBytes& Bytes, Integer Offset, Integer Count);
  Integer WriteBuffer(const void* Buffer, Integer Count);
  Integer WriteBuffer(const TBytes& Bytes, Integer Offset, Integer Count);
  bool WaitForData(Integer Milliseconds);
  Integer GetAvailable();
  const Exception* GetLastException() const;

  bool SetSocketOption(Integer Level, Integer Option, Int32 Value);
  AnsiString GetLocalIP() const;
  Integer GetLocalPort() const;
  AnsiString GetRemoteIP() const;
  Integer GetRemotePort() const;

  // Refused with seClientOpened on an open TLS client.
  void AssignOptions(const THxSSLClientOptions& Options);

  // The connection object (owned): null before the first open and after a failed one.
  TCustomSecureConnection* GetConnection() const { return connection_.get(); }

 protected:
  virtual void InternalSetConnected(bool Value, THxCancellationToken* Token);
  virtual void DoConnect(THxCancellationToken* Token);
  virtual void DoDisconnect();
  void Notification(TComponent* Component, TOperation Operation) override;

  // A TLS-capable socket over Transport (connected, owned from then on); no connect.
  void CreateSecureSocket(std::unique_ptr<TNyVio> Transport);
  // A connection whose bytes travel through the two events; connected at once.
  void CreateSecureConnection(THxReceiveDataEvent OnReceiveDataFromSource,
                              THxSendDataEvent OnSendDataToTarget);

 private:
  friend class THxSSLClientUtils;

  void CheckInactive() const;
  void CheckNotSecure() const;
  void PrepareCertificates();
  void StartProcessorIfNeeded();
  // The disconnect and receive hooks of a new connection.
  void Attach(TCustomSecureConnection& Connection);
  void DoAfterDisconnect();
  void DispatchAsyncReceive();
  void DoAsyncReceive();
  static void AsyncReceiveThunk(void* Data);
  TMethod AsyncReceiveMethod() { return TMethod{&AsyncReceiveThunk, this}; }
  bool CanRead() const;
  void ApplyServerName();
  void SelectClientCertificate(const THxDistinguishedNameList* Acceptable,
                               std::vector<THxCertificate*>& CertList);
  void DoServerCertificateValidation(THxCertificate* RemoteCertificate,
                                     const std::vector<THxCertificate*>& CertificateList,
                                     THxCertificateStatusSet& Errors);
  void DoObtainCRL(const THxGeneralNames& DistributionPointName, bool Update,
                   std::shared_ptr<THxCRL>& CRL);
  // Writes the suite list without the open-TLS check.
  void WriteCipherSuites(const THxSSLCipherAlgorithmArray& Suites);

  AnsiString bindAddress_;
  AnsiString hostName_;
  Integer port_ = 0;
  Integer timeout_ = 30;
  TIPVersion ipVersion_ = ivIPv4;
  TProxyOptions proxyOptions_;
  THttpOptions httpOptions_;  // proxyOptions_ attached
  THxSSLCipherSuites cipherSuites_;
  THxCompression compression_ = csNone;
  THxSSLProtocols protocols_ = DefaultProtocols;
  bool disableInsertEmptyFragment_ = false;
  bool disableCloseSocketOnShutdown_ = false;
  THxStorage* storage_ = nullptr;  // not owned; free notification registered
  AnsiString certName_;
  AnsiString caCertName_;
  THxEventCallMode eventsCallMode_ = ecAsynchronous;
  bool asyncReading_ = true;
  Integer minDHEKeyLength_ = DefaultMinDHEKeyLength;
  std::unique_ptr<THxSSLSessionInfo> sessionInfo_;
  TTLSHelloExtensions clientHelloExtensions_;
  TTLSHelloExtensions serverHelloExtensions_;
  std::unique_ptr<THxSSLSecurityOptions> securityOptions_;
  std::unique_ptr<TCustomSecureConnection> connection_;
  // The receive handler is read on the connection's reading thread.
  mutable std::mutex handlerLock_;
  THxAsyncReceiveEvent onAsyncReceive_;
  bool writingSuites_ = false;  // the suite list is being written without the check
};

// Reaches the client's protected connection factories.
class THxSSLClientUtils : public TObject {
  NY_CLASS(THxSSLClientUtils, TObject)
 public:
  THxSSLClientUtils() = delete;
  static void CreateSecureSocket(THxSSLClient& Client, std::unique_ptr<TNyVio> Transport);
  static void CreateSecureConnection(THxSSLClient& Client,
                                     THxReceiveDataEvent OnReceiveDataFromSource,
                                     THxSendDataEvent OnSendDataToTarget);
};
