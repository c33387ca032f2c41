/*
 * Runs the client end of a connection that may start in plain mode and be switched to TLS later. A
 * connection object is built over a new socket, a given transport or a pair of callbacks, and
 * SetIsSecure then gathers the client's settings into one options record and hands it over before
 * the switch. Transport settings are locked while connected and TLS settings while secure, so they
 * have to be set before the stage that uses them. The security switches have no fields of their
 * own: they add and remove entries in the ClientHello extension list. Received data is announced
 * through DispatchAsyncReceive in the chosen call mode.
 */
#include "security/tls/HxSSLClient.h"

#include "security/foundation/HxVioSocket.h"

#include "core/NyFunctions_General.h"
#include "rtl/SysUtils.h"
#include "security/foundation/HxErrors.h"
#include "security/keys/HxCertificate.h"
#include "security/keys/HxKey.h"

NY_CLASS_IMPL(THxSSLSecurityOptions, TPersistent)
NY_CLASS_IMPL(THxSSLClientOptions, TPersistent)
NY_CLASS_IMPL(THxSSLClient, TComponent)
NY_CLASS_IMPL(THxSSLClientUtils, TObject)

namespace {

[[noreturn]] void Raise(THxErrorCode Code) {
  throw EHxError(Code);
}

// A certificate without a key object counts as having no private key.
bool HasPrivateKey(const THxCertificate& Certificate) {
  const THxKey* key = Certificate.GetKey();
  return key && key->GetIsPrivate();
}

// The certificate of that name, loaded; null when the storage has none.
THxCertificate* LoadedCertificate(THxStorage& Storage, const AnsiString& Name) {
  THxCertificate* certificate = Storage.GetCertificates().FindCertificate(Name);
  if (certificate) certificate->SetReady(true);
  return certificate;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Default suites

void AddDefaultCipherSuites(THxSSLCipherSuites& Suites) {
  // EndUpdate has to run on the failing path too, or the collection would be left in its updating
  // state.
  Suites.BeginUpdate();
  try {
    Suites.Clear();
    for (THxSSLCipherAlgorithm a : DefaultCipherSuites()) Suites.Add()->CipherAlgorithm = a;
  } catch (...) {
    Suites.EndUpdate();
    throw;
  }
  Suites.EndUpdate();
}

bool IsDefaultCipherSuites(const THxSSLCipherSuites& Suites) {
  return Suites.GetCipherAlgorithms() == DefaultCipherSuites();
}

// ---------------------------------------------------------------------------------------------
// THxSSLSecurityOptions

THxSSLSecurityOptions::THxSSLSecurityOptions(THxSSLClient* Client)
    : extensions_(Client ? &Client->GetClientHelloExtensions() : nullptr) {
  Init();
}

THxSSLSecurityOptions::THxSSLSecurityOptions(TTLSHelloExtensions* Extensions)
    : extensions_(Extensions) {
  Init();
}

// Both constructors end here. A null client or list arrives as a null extensions_ and is refused
// before a setter can use it. The defaults are written into the caller's list, so a session ticket
// extension already in it is removed.
void THxSSLSecurityOptions::Init() {
  if (!extensions_) Raise(seInvalidInputArgs);
  SetUseExtendedMasterSecret(true);
  SetUseSecureSessionResumption(false);
  SetUseSecureRenegotiation(true);
  SetUseSignatureAlgorithmsExtension(true);
}

// Each switch goes through the target's setter and so edits the target's own extension list; the
// extensions_ pointer is not copied. Only the presence of an extension carries over, not its
// contents, such as a stored ticket.
void THxSSLSecurityOptions::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<THxSSLSecurityOptions*>(Dest);
  if (!dest) {
    TPersistent::AssignTo(Dest);
    return;
  }
  dest->SetUseExtendedMasterSecret(GetUseExtendedMasterSecret());
  dest->SetUseSecureSessionResumption(GetUseSecureSessionResumption());
  dest->SetUseSecureRenegotiation(GetUseSecureRenegotiation());
  dest->SetUseSignatureAlgorithmsExtension(GetUseSignatureAlgorithmsExtension());
  static_cast<THxSSLCertificateChecks&>(*dest) = *this;
  dest->ServerName = ServerName;
}

// An extension's presence in the list is the switch itself. Setting the value it already has
// changes nothing, so an extension that was filled in by hand keeps its contents; switching off
// and on again replaces it with a fresh one.
void THxSSLSecurityOptions::Switch(const TTLSHelloExtensionClass* Class, bool Value) {
  const bool present = extensions_->Find(Class) != nullptr;
  if (present == Value) return;
  if (!Value) {
    extensions_->Remove(Class);
  } else if (Class == TTLSSignatureAlgorithmsExtension::StaticClass()) {
    // An empty signature_algorithms would offer nothing.
    extensions_->Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
  } else {
    extensions_->Add(Class->CreateExtension());
  }
}

bool THxSSLSecurityOptions::GetUseExtendedMasterSecret() const {
  return extensions_->Find<TTLSExtendedMasterSecretExtension>() != nullptr;
}
void THxSSLSecurityOptions::SetUseExtendedMasterSecret(bool Value) {
  Switch(TTLSExtendedMasterSecretExtension::StaticClass(), Value);
}
bool THxSSLSecurityOptions::GetUseSecureSessionResumption() const {
  return extensions_->Find<TTLSSessionTicketExtension>() != nullptr;
}
void THxSSLSecurityOptions::SetUseSecureSessionResumption(bool Value) {
  Switch(TTLSSessionTicketExtension::StaticClass(), Value);
}
bool THxSSLSecurityOptions::GetUseSecureRenegotiation() const {
  return extensions_->Find<TTLSRenegotiationIndicationExtension>() != nullptr;
}
void THxSSLSecurityOptions::SetUseSecureRenegotiation(bool Value) {
  Switch(TTLSRenegotiationIndicationExtension::StaticClass(), Value);
}
bool THxSSLSecurityOptions::GetUseSignatureAlgorithmsExtension() const {
  return extensions_->Find<TTLSSignatureAlgorithmsExtension>() != nullptr;
}
void THxSSLSecurityOptions::SetUseSignatureAlgorithmsExtension(bool Value) {
  Switch(TTLSSignatureAlgorithmsExtension::StaticClass(), Value);
}

// ---------------------------------------------------------------------------------------------
// THxSSLClientOptions

THxSSLClientOptions::THxSSLClientOptions(TComponent* Owner) : owner_(Owner), cipherSuites_(this) {
  AddDefaultCipherSuites(cipherSuites_);
}

// The free notification was registered in the owner's name, so it is withdrawn here while owner
// and storage both exist.
THxSSLClientOptions::~THxSSLClientOptions() {
  if (owner_ && storage_) owner_->RemoveFreeNotification(storage_);
}

// The old storage is unregistered before the pointer changes, since afterwards nothing here would
// know it. Without an owner no notification is registered, and whoever set the storage must clear
// it before the storage is destroyed.
void THxSSLClientOptions::SetStorage(THxStorage* Value) {
  if (Value == storage_) return;
  if (owner_ && storage_) owner_->RemoveFreeNotification(storage_);
  storage_ = Value;
  if (owner_ && storage_) owner_->FreeNotification(storage_);
}

void THxSSLClientOptions::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<THxSSLClientOptions*>(Dest);
  if (!dest) {
    TPersistent::AssignTo(Dest);
    return;
  }
  if (dest == this) return;
  dest->cipherSuites_.Assign(&cipherSuites_);
  dest->Extensions.Assign(&Extensions);
  // The setter, not a plain copy, is needed so that the target's own owner is registered with the
  // storage. The target's owner_ stays as it was.
  dest->SetStorage(storage_);
  dest->Protocols = Protocols;
  dest->ClientCertificateName = ClientCertificateName;
  dest->CACertificateName = CACertificateName;
  static_cast<THxSSLCertificateChecks&>(*dest) = *this;
  dest->ServerName = ServerName;
  dest->UseSecureSessionResumption = UseSecureSessionResumption;
  dest->DisableInsertEmptyFragment = DisableInsertEmptyFragment;
  dest->OnServerCertificateValidation = OnServerCertificateValidation;
  dest->OnObtainCRL = OnObtainCRL;
}

// ---------------------------------------------------------------------------------------------
// THxSSLClient

THxSSLClient::THxSSLClient() : cipherSuites_(this) {
  httpOptions_.SetProxyOptions(&proxyOptions_);
  AddDefaultCipherSuites(cipherSuites_);
  // Catches edits made directly on the collection, which bypass SetCipherSuites. It is installed
  // after the defaults are in place, and writingSuites_ lets WriteCipherSuites through.
  cipherSuites_.OnChanged = [this](TObject*) {
    if (!writingSuites_) CheckNotSecure();
  };
  securityOptions_ = std::make_unique<THxSSLSecurityOptions>(this);
}

THxSSLClient::~THxSSLClient() {
  try {
    DoDisconnect();
  } catch (...) {
    // A destructor has no caller to tell.
  }
  // No hook may run on this client once the connection is gone, and a notification queued
  // before that must not run either.
  if (connection_) {
    try {
      connection_->SetOnAsyncReceive(nullptr);
      connection_->SetOnDisconnect(nullptr);
    } catch (...) {
      // A destructor has no caller to tell.
    }
    connection_.reset();
  }
  // This comes after the connection is destroyed, so that no late notification can be queued
  // behind the removal and then run on a dead client.
  RemoveAsyncEvent(AsyncReceiveMethod());
  if (storage_) RemoveFreeNotification(storage_);
}

// Settings are copied through the target's setters, so their rules apply: a connected target
// accepts equal values but raises on a different host, and a different storage disconnects it. The
// session to resume, the connection and the event handlers are not copied.
void THxSSLClient::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<THxSSLClient*>(Dest);
  if (!dest) {
    TComponent::AssignTo(Dest);
    return;
  }
  if (dest == this) return;
  dest->SetBindAddress(bindAddress_);
  dest->SetHostName(hostName_);
  dest->SetPort(port_);
  dest->SetTimeout(timeout_);
  dest->SetIPVersion(ipVersion_);
  dest->SetCipherSuites(cipherSuites_);
  dest->SetCompression(compression_);
  dest->SetProtocols(protocols_);
  dest->SetDisableInsertEmptyFragment(disableInsertEmptyFragment_);
  dest->SetDisableCloseSocketOnShutdownAlert(disableCloseSocketOnShutdown_);
  dest->SetMinDHEKeyLength(minDHEKeyLength_);
  dest->SetEventsCallMode(eventsCallMode_);
  dest->SetStorage(storage_);
  dest->SetCertName(certName_);
  dest->SetCACertName(caCertName_);
  dest->SetHttpOptions(httpOptions_);
  dest->SetProxyOptions(proxyOptions_);
  dest->SetSecurityOptions(*securityOptions_);
}

// Guards settings that are consumed while the connection is opened; a change after that would have
// no effect on it.
void THxSSLClient::CheckInactive() const {
  if (GetConnected()) Raise(seClientOpened);
}

// Guards settings that go into the TLS options. A connection still in plain mode passes, so they
// can be changed between connecting and SetIsSecure.
void THxSSLClient::CheckNotSecure() const {
  if (GetConnected() && GetIsSecure()) Raise(seClientOpened);
}

bool THxSSLClient::GetConnected() const {
  return connection_ && connection_->GetIsConnected();
}

bool THxSSLClient::GetIsSecure() const {
  return connection_ && connection_->GetIsSecure();
}

// The value is trimmed before the comparison, and an equal value returns before the check. Setting
// the present address again on an open connection, even with blanks around it, therefore does not
// raise.
void THxSSLClient::SetBindAddress(std::string_view Value) {
  const AnsiString value = Trim(Value);
  if (value == bindAddress_) return;
  CheckInactive();
  bindAddress_ = value;
}

void THxSSLClient::SetHostName(std::string_view Value) {
  const AnsiString value = Trim(Value);
  if (value == hostName_) return;
  CheckInactive();
  hostName_ = value;
}

void THxSSLClient::SetPort(Integer Value) {
  if (Value == port_) return;
  CheckInactive();
  port_ = Value;
}

// Allowed at any time: an open connection takes the new value at once, and Attach passes it to
// later ones.
void THxSSLClient::SetTimeout(Integer Value) {
  timeout_ = Value;
  if (GetConnected()) connection_->SetTimeout(Value);
}

void THxSSLClient::SetIPVersion(TIPVersion Value) {
  if (Value == ipVersion_) return;
  CheckInactive();
  ipVersion_ = Value;
}

void THxSSLClient::SetHttpOptions(const THttpOptions& Value) {
  if (&Value == &httpOptions_ ||
      (Value.Equals(&httpOptions_) && Value.Enabled == httpOptions_.Enabled))
    return;
  CheckInactive();
  // The attached proxy options stay ours.
  TProxyOptions* proxy = &proxyOptions_;
  httpOptions_.Assign(&Value);
  httpOptions_.SetProxyOptions(proxy);
}

void THxSSLClient::SetProxyOptions(const TProxyOptions& Value) {
  if (&Value == &proxyOptions_ || Value.Equals(&proxyOptions_)) return;
  CheckInactive();
  proxyOptions_.Assign(&Value);
}

void THxSSLClient::SetEventsCallMode(THxEventCallMode Value) {
  if (Value == eventsCallMode_) return;
  CheckInactive();
  eventsCallMode_ = Value;
}

void THxSSLClient::SetAsyncReading(bool Value) {
  if (Value == asyncReading_) return;
  CheckInactive();
  asyncReading_ = Value;
}

void THxSSLClient::SetSecurityOptions(const THxSSLSecurityOptions& Value) {
  if (&Value == securityOptions_.get()) return;
  CheckNotSecure();
  securityOptions_->Assign(&Value);
}

void THxSSLClient::SetCipherSuites(const THxSSLCipherSuites& Value) {
  if (&Value == &cipherSuites_ ||
      Value.GetCipherAlgorithms() == cipherSuites_.GetCipherAlgorithms())
    return;
  CheckNotSecure();
  cipherSuites_.Assign(&Value);
}

// Replaces the suites without setting off the OnChanged check, which would raise on a secure
// connection. The flag must be cleared after a failure as well, or later edits from outside would
// go unchecked.
void THxSSLClient::WriteCipherSuites(const THxSSLCipherAlgorithmArray& Suites) {
  writingSuites_ = true;
  try {
    cipherSuites_.BeginUpdate();
    cipherSuites_.Clear();
    for (THxSSLCipherAlgorithm a : Suites) cipherSuites_.Add()->CipherAlgorithm = a;
    cipherSuites_.EndUpdate();
  } catch (...) {
    writingSuites_ = false;
    throw;
  }
  writingSuites_ = false;
}

void THxSSLClient::SetCompression(THxCompression Value) {
  if (Value == compression_) return;
  CheckNotSecure();
  compression_ = Value;
}

void THxSSLClient::SetProtocols(THxSSLProtocols Value) {
  if (Value == protocols_) return;
  CheckNotSecure();
  protocols_ = Value;
}

void THxSSLClient::SetDisableInsertEmptyFragment(bool Value) {
  if (Value == disableInsertEmptyFragment_) return;
  CheckNotSecure();
  disableInsertEmptyFragment_ = Value;
}

void THxSSLClient::SetCertName(std::string_view Value) {
  if (Value == certName_) return;
  CheckNotSecure();
  certName_ = AnsiString(Value);
}

void THxSSLClient::SetCACertName(std::string_view Value) {
  if (Value == caCertName_) return;
  CheckNotSecure();
  caCertName_ = AnsiString(Value);
}

void THxSSLClient::SetMinDHEKeyLength(Integer Value) {
  if (Value == minDHEKeyLength_) return;
  CheckNotSecure();
  minDHEKeyLength_ = Value;
}

// There is no state check, because the value is also written into the options of an existing
// connection and so takes effect on it directly.
void THxSSLClient::SetDisableCloseSocketOnShutdownAlert(bool Value) {
  disableCloseSocketOnShutdown_ = Value;
  if (connection_) connection_->GetOptions().DisableCloseSocketOnShutdownAlert = Value;
}

// A change of storage closes an open connection, because its options may point to the old storage
// and to certificates in it. The disconnect comes before the assignment, so BeforeDisconnect
// handlers still see the old storage.
void THxSSLClient::SetStorage(THxStorage* Value) {
  if (Value == storage_) return;
  if (storage_) RemoveFreeNotification(storage_);
  InternalSetConnected(false, nullptr);
  storage_ = Value;
  if (storage_) FreeNotification(storage_);
}

// A storage that is being destroyed is dropped through SetStorage, which disconnects first, so no
// pointer to it is left in storage_.
void THxSSLClient::Notification(TComponent* Component, TOperation Operation) {
  TComponent::Notification(Component, Operation);
  if (Operation == opRemove && Component != nullptr && Component == storage_) SetStorage(nullptr);
}

// Returns a copy made under the lock, since the notification may ask for the handler on one thread
// while another replaces it.
THxAsyncReceiveEvent THxSSLClient::GetOnAsyncReceive() const {
  std::lock_guard<std::mutex> guard(handlerLock_);
  return onAsyncReceive_;
}

void THxSSLClient::SetOnAsyncReceive(THxAsyncReceiveEvent Value) {
  // Noted before the handler is moved away, since a moved-from function can no longer be tested
  // reliably.
  const bool set = static_cast<bool>(Value);
  {
    std::lock_guard<std::mutex> guard(handlerLock_);
    onAsyncReceive_ = std::move(Value);
  }
  // The event processor is started before the hook is installed, so that something is there to run
  // the first queued notification. The hook holds no handler; it looks up the current one on each
  // call, and a replacement takes effect at once.
  if (set && GetConnected() && eventsCallMode_ == ecAsynchronous) StartAsyncEventProcessor();
  if (connection_) {
    if (set)
      connection_->SetOnAsyncReceive([this](TObject*) { DispatchAsyncReceive(); });
    else
      connection_->SetOnAsyncReceive(nullptr);
  }
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void THxSSLClient::InternalSetConnected(bool Value, THxCancellationToken* Token) {
  // Asking for the present state does nothing and calls no handler. AfterConnect is skipped when
  // DoConnect raises. AfterDisconnect is not called here, since it comes from the hook that Attach
  // installs on the connection.
  if (Value == GetConnected()) return;
  if (!Value) {
    if (BeforeDisconnect) BeforeDisconnect(this);
    DoDisconnect();
  } else {
    if (BeforeConnect) BeforeConnect(this);
    DoConnect(Token);
    if (AfterConnect) AfterConnect(this);
  }
}

// The processor is needed only when notifications are queued and someone listens. A handler set
// later on an open connection starts it from SetOnAsyncReceive.
void THxSSLClient::StartProcessorIfNeeded() {
  if (eventsCallMode_ == ecAsynchronous && GetOnAsyncReceive()) StartAsyncEventProcessor();
}

// Shared by the three ways of making a connection. It must run before Connect so that the time-out
// already covers the opening.
void THxSSLClient::Attach(TCustomSecureConnection& Connection) {
  Connection.SetTimeout(timeout_);
  Connection.SetOnDisconnect([this](TObject*) { DoAfterDisconnect(); });
}

void THxSSLClient::DoConnect(THxCancellationToken* Token) {
  if (hostName_.empty()) Raise(seWrongHostname);
  if (port_ == 0) Raise(seWrongPort);
  // Certificate problems are raised here, before any network traffic and while the previous
  // connection object still exists.
  PrepareCertificates();
  StartProcessorIfNeeded();
  connection_.reset();
  auto socket = std::make_unique<TSecureSocket>(&httpOptions_, &proxyOptions_, AnsiString(),
                                                hostName_, port_, ipVersion_, asyncReading_);
  Attach(*socket);
  if (!bindAddress_.empty()) socket->Bind(bindAddress_);
  socket->Connect(Token);
  if (GetOnAsyncReceive()) socket->SetOnAsyncReceive([this](TObject*) { DispatchAsyncReceive(); });
  // The client takes the socket only once it is connected. If Bind or Connect raises, the local
  // pointer destroys the socket and connection_ stays null from the reset above.
  connection_ = std::move(socket);
}

void THxSSLClient::DoDisconnect() {
  if (GetConnected()) {
    try {
      connection_->Shutdown();
    } catch (...) {
      // The peer may be gone already; the disconnect goes on regardless.
    }
  }
  // Close also runs on a connection that is no longer connected. The object itself is kept, so
  // that CanRead can still ask it for buffered data and GetSessionInfo and GetLastException still
  // have something to query.
  if (connection_) connection_->Close();
}

// Reports configuration errors early: a certificate name without a storage, or a client
// certificate that could not sign. A name the storage does not hold is no error here, because
// LoadedCertificate then returns null.
void THxSSLClient::PrepareCertificates() {
  if (!caCertName_.empty()) {
    if (!storage_) Raise(seStorageNoSet);
    LoadedCertificate(*storage_, caCertName_);
  }
  if (!certName_.empty()) {
    if (!storage_) Raise(seStorageNoSet);
    THxCertificate* certificate = LoadedCertificate(*storage_, certName_);
    if (certificate && !HasPrivateKey(*certificate)) Raise(seCertificateMustBePrivate);
  }
}

void THxSSLClient::CreateSecureSocket(std::unique_ptr<TNyVio> Transport) {
  if (!Transport) Raise(seInvalidInputArgs);
  PrepareCertificates();
  StartProcessorIfNeeded();
  connection_.reset();
  // Ownership of the transport passes on with release(). Unlike DoConnect, this path needs no host
  // or port and makes no Connect call.
  auto socket = std::make_unique<TSecureSocket>(Transport.release(), true);
  Attach(*socket);
  if (GetOnAsyncReceive()) socket->SetOnAsyncReceive([this](TObject*) { DispatchAsyncReceive(); });
  connection_ = std::move(socket);
}

void THxSSLClient::CreateSecureConnection(THxReceiveDataEvent OnReceiveDataFromSource,
                                          THxSendDataEvent OnSendDataToTarget) {
  PrepareCertificates();
  StartProcessorIfNeeded();
  connection_.reset();
  auto connection = std::make_unique<TSecureConnection>();
  connection->OnReceiveDataFromSource = std::move(OnReceiveDataFromSource);
  connection->OnSendDataToTarget = std::move(OnSendDataToTarget);
  Attach(*connection);
  if (GetOnAsyncReceive())
    connection->SetOnAsyncReceive([this](TObject*) { DispatchAsyncReceive(); });
  // Here the client takes the connection before Connect, so callbacks that run during Connect
  // already find it in connection_. The two data callbacks have to be in place by then, as they
  // are the connection's only way to move bytes.
  connection_ = std::move(connection);
  connection_->Connect(nullptr);
}

void THxSSLClient::DoAfterDisconnect() {
  if (AfterDisconnect) AfterDisconnect(this);
}

// ---------------------------------------------------------------------------------------------
// The switch to TLS

void THxSSLClient::ApplyServerName() {
  const AnsiString& name = securityOptions_->ServerName;
  if (name.empty()) return;
  // server_name carries host names only (RFC 6066 3): an address literal is matched against the
  // certificate's address entries instead.
  UInt32 v4 = 0;
  // An address in square brackets is tested without them. The size test leaves "[]" as it is,
  // since there is nothing between the brackets.
  const std::string_view bare = name.size() > 2 && name.front() == '[' && name.back() == ']'
                                    ? std::string_view(name).substr(1, name.size() - 2)
                                    : std::string_view(name);
  if (TryStrToIPv4Addr(bare, v4) || IsIPv6Literal(bare)) return;
  auto* extension = clientHelloExtensions_.FindOrAdd<TTLSServerNameExtension>();
  // The extension list outlives a connection, so a second switch to TLS finds the name already
  // there and must not add it twice.
  if (extension->HostNames.IndexOf(name) < 0) extension->HostNames.Add(name);
}

// Without a connection object this raises, and asking for the present state does nothing.
// Switching back to plain raises through CheckNotSecure while the connection is open and secure.
void THxSSLClient::SetIsSecure(bool Value) {
  if (!connection_) Raise(seClientClosed);
  if (connection_->GetIsSecure() == Value) return;
  // Plain mode comes back only with a new connection.
  if (!Value) CheckNotSecure();
  // The record refers to this client's extension lists, session and storage by pointer, and its
  // callbacks capture this. All of them must stay alive as long as the connection uses them, which
  // is why the destructor drops the connection first.
  if (Value) {
    THxSecurityOptions o;
    ApplyServerName();
    o.Protocols = protocols_;
    o.SetCipherSuites(cipherSuites_.GetCipherAlgorithms());
    o.Compression = compression_;
    const THxSSLSecurityOptions& s = *securityOptions_;
    o.IgnoreServerCertificateConstraints = s.IgnoreServerCertificateConstraints;
    o.IgnoreServerCertificateInsecurity = s.IgnoreServerCertificateInsecurity;
    o.IgnoreServerCertificateValidity = s.IgnoreServerCertificateValidity;
    o.TrustSelfSignedCertificate = s.TrustSelfSignedCertificate;
    o.TrustServerCertificate = s.TrustServerCertificate;
    o.UseClientInitiatedRenegotiation = s.UseClientInitiatedRenegotiation;
    o.ClientHelloExtensions = &clientHelloExtensions_;
    o.ServerHelloExtensions = &serverHelloExtensions_;
    o.DisableInsertEmptyFragment = disableInsertEmptyFragment_;
    o.DisableCloseSocketOnShutdownAlert = disableCloseSocketOnShutdown_;
    o.MinDHEKeyLength = minDHEKeyLength_;
    o.AsyncReading = asyncReading_;
    // The cut-off in the time-out below keeps the product within a 32-bit Integer: 2147483 * 1000
    // = 2147483000 still fits, while 2147484 * 1000 = 2147484000 exceeds 2147483647.
    o.BackgroundReading = asyncReading_;
    // Zero and below mean no limit, as for the connection's own time-out.
    o.Timeout = (timeout_ <= 0 || timeout_ >= 2147484) ? TCustomSecureConnection::NoTimeLimit
                                                       : timeout_ * 1000;
    // SetSessionInfo turns the ticket switch on for sessions before TLS 1.3. If it was turned off
    // again since, the stored session is disabled. A TLS 1.3 session is exempt because it resumes
    // through a pre-shared key, not through this extension.
    if (sessionInfo_ && sessionInfo_->Protocol != spTls13 && !s.GetUseSecureSessionResumption())
      sessionInfo_->SetEnabled(false);
    o.SessionInfo = sessionInfo_.get();
    if (storage_) {
      // Checked again although PrepareCertificates did so, because the name can still be changed
      // on a plain connection. Without a storage neither a client certificate callback nor a CA
      // certificate is set.
      if (!certName_.empty()) {
        THxCertificate* certificate = LoadedCertificate(*storage_, certName_);
        if (certificate && !HasPrivateKey(*certificate)) Raise(seCertificateMustBePrivate);
      }
      o.OnCertificateRequest = [this](const THxDistinguishedNameList* Acceptable,
                                      std::vector<THxCertificate*>& CertList) {
        SelectClientCertificate(Acceptable, CertList);
      };
      o.CACertificate = caCertName_.empty() ? nullptr : LoadedCertificate(*storage_, caCertName_);
      if (s.TrustStorageCertificates) o.TrustedStorage = storage_;
    }
    o.OnRemoteCertificateValidation = [this](TObject*, THxCertificate* RemoteCertificate,
                                             const std::vector<THxCertificate*>& CertificateList,
                                             THxCertificateStatusSet& Errors) {
      DoServerCertificateValidation(RemoteCertificate, CertificateList, Errors);
    };
    // With CRL validation disabled the hook stays unset, so DoObtainCRL is not reached from this
    // connection.
    if (!s.DisableCRLValidation)
      o.OnObtainCRL = [this](TObject*, const THxGeneralNames& Names, bool Update,
                             std::shared_ptr<THxCRL>& CRL) { DoObtainCRL(Names, Update, CRL); };
    // The options have to be in place before SetIsSecure below, which makes the connection act on
    // them.
    connection_->AssignOptions(o);
  }
  connection_->SetIsSecure(Value);
}

// A configured name decides alone: if that certificate is missing or has no private key, the list
// stays empty and no other is tried. Otherwise the peer's order of names wins over the storage's.
// If the peer accepts A then B, and the storage holds first a certificate issued by B and then one
// by A, the one by A is chosen. Only the direct issuer is compared, not a longer chain.
void THxSSLClient::SelectClientCertificate(const THxDistinguishedNameList* Acceptable,
                                           std::vector<THxCertificate*>& CertList) {
  if (!storage_) return;
  if (!certName_.empty()) {
    THxCertificate* certificate = LoadedCertificate(*storage_, certName_);
    if (certificate && HasPrivateKey(*certificate)) CertList.push_back(certificate);
    return;
  }
  if (!Acceptable) return;
  THxCertificateList& certificates = storage_->GetCertificates();
  for (int i = 0; i < Acceptable->Count(); ++i) {
    const THxDistinguishedName* name = Acceptable->GetDistinguishedName(i);
    for (int j = 0; j < certificates.GetCount(); ++j) {
      THxCertificate* certificate = nullptr;
      // Loading happens inside the try, so one certificate that fails to load does not end the
      // search through the rest.
      try {
        certificate = certificates.GetCertificate(j);
        certificate->SetReady(true);
        if (!certificate->GetIssuerName().IsEqual(*name) || !HasPrivateKey(*certificate)) continue;
      } catch (const Exception&) {
        continue;  // an unreadable item is passed over
      }
      CertList.push_back(certificate);
      return;
    }
  }
}

// Errors is passed by reference, so the handler can add or remove findings and thereby change the
// outcome. Without a handler the set stays as the connection filled it.
void THxSSLClient::DoServerCertificateValidation(
    THxCertificate* RemoteCertificate, const std::vector<THxCertificate*>& CertificateList,
    THxCertificateStatusSet& Errors) {
  if (OnServerCertificateValidation)
    OnServerCertificateValidation(this, RemoteCertificate, CertificateList, Errors);
}

// The storage and the settings for HTTP loading and proxy are read at the time of the call, not
// when TLS was switched on. CRL brings the result back.
void THxSSLClient::DoObtainCRL(const THxGeneralNames& DistributionPointName, bool Update,
                               std::shared_ptr<THxCRL>& CRL) {
  THxCRLList::ObtainCRL(this, storage_, securityOptions_->AllowLoadCRLByHttp, &proxyOptions_,
                        DistributionPointName, OnObtainCRL, Update, CRL);
}

// ---------------------------------------------------------------------------------------------
// Sessions

THxSSLSessionInfo* THxSSLClient::GetSessionInfo() const {
  // This is the session of the current connection, not sessionInfo_, which is the client's own
  // copy of a session to resume. The pointer belongs to the connection and must not be kept after
  // the connection is replaced.
  return connection_ ? connection_->GetSessionInfo() : nullptr;
}

void THxSSLClient::SetSessionInfo(const THxSSLSessionInfo* Info) {
  if (!Info) Raise(seInvalidInputArgs);
  if (!sessionInfo_) sessionInfo_ = std::make_unique<THxSSLSessionInfo>();
  // The session is copied, so the caller's object may be destroyed afterwards. The test skips
  // assigning the copy to itself.
  if (Info != sessionInfo_.get()) sessionInfo_->Assign(Info);
  sessionInfo_->SetEnabled(true);
  // A resumed session has to run with the parameters it was made with, so the suites, compression
  // and protocols are narrowed to exactly those. The client's earlier choices are overwritten and
  // do not come back by themselves.
  WriteCipherSuites({sessionInfo_->CipherAlgorithm});
  compression_ = sessionInfo_->Compression;
  protocols_ = ProtocolBit(sessionInfo_->Protocol);
  disableInsertEmptyFragment_ = sessionInfo_->DisableInsertEmptyFragment;
  // Before TLS 1.3 the ticket travels in the ClientHello's session ticket extension, so the first
  // stored ticket is copied there. With no ticket the field is cleared, which removes one left
  // from another session and still tells the server that tickets are supported.
  if (sessionInfo_->Protocol != spTls13) {
    securityOptions_->SetUseSecureSessionResumption(true);
    auto* ticket = clientHelloExtensions_.Find<TTLSSessionTicketExtension>();
    if (!ticket) Raise(seMissingExtension);
    if (sessionInfo_->Tickets.Count() > 0)
      ticket->Ticket = sessionInfo_->Tickets.Items(0)->Ticket;
    else
      ticket->Ticket.clear();
  }
}

void THxSSLClient::ResumeSessionFrom(const THxSSLClient* Source) {
  if (!Source) Raise(seInvalidInputArgs);
  const THxSSLSessionInfo* session = Source->GetSessionInfo();
  if (!session) Raise(seSourceConnectionNotSecure);
  // A TLS 1.3 session can be resumed only with a ticket. An older one qualifies with a session ID,
  // or if the source's server answered with the session ticket extension. The source needs to have
  // its connection object still, but need not be connected.
  if (session->Protocol == spTls13) {
    if (session->Tickets.Count() == 0) Raise(seSourceSessionTicketAbsent);
  } else if (session->SessionID.empty() &&
             !Source->serverHelloExtensions_.Find<TTLSSessionTicketExtension>()) {
    Raise(seSourceSessionTicketAbsent);
  }
  SetSessionInfo(session);
}

// ---------------------------------------------------------------------------------------------
// Receive notification

void THxSSLClient::AsyncReceiveThunk(void* Data) {
  static_cast<THxSSLClient*>(Data)->DoAsyncReceive();
}

// Without a handler nothing is queued or synchronized. The handler is looked up again in
// DoAsyncReceive, because it may be removed while a queued event waits.
void THxSSLClient::DispatchAsyncReceive() {
  if (!GetOnAsyncReceive()) return;
  switch (eventsCallMode_) {
    case ecAsynchronous:
      PostAsyncEvent(AsyncReceiveMethod());
      break;
    case ecSynchronous:
      SynchronizeMethod([this] { DoAsyncReceive(); });
      break;
    case ecDirectly:
      DoAsyncReceive();
      break;
  }
}

void THxSSLClient::DoAsyncReceive() {
  // Works on a copy taken under the lock, so a handler may replace or clear OnAsyncReceive while
  // it runs without destroying the function being executed.
  const THxAsyncReceiveEvent handler = GetOnAsyncReceive();
  if (!handler) return;
  try {
    handler(this);
  } catch (const EAbort&) {
    // A handler ends its own notification quietly this way.
  } catch (const Exception& e) {
    if (OnAsyncError) OnAsyncError(this, e);
    // Only in direct mode is the caller the connection's own notification, so the exception goes
    // back to it. In the other modes it ends here, after OnAsyncError has been told.
    if (eventsCallMode_ == ecDirectly) throw;
  } catch (...) {
    if (eventsCallMode_ == ecDirectly) throw;
  }
}

// ---------------------------------------------------------------------------------------------
// Reading and writing

namespace {

// The sum is formed in size_t after the negative values are ruled out, so it cannot overflow as an
// Integer could. For 10 bytes, Offset 8 with Count 3 gives 11 and raises, while Offset 10 with
// Count 0 passes.
void CheckRange(const TBytes& Bytes, Integer Offset, Integer Count) {
  if (Offset < 0 || Count < 0 || size_t(Offset) + size_t(Count) > Bytes.size())
    Raise(seInvalidInputArgs);
}

}  // namespace

// Data that arrived before the connection ended can still be read, so a closed connection counts
// as readable while it holds any.
bool THxSSLClient::CanRead() const {
  return connection_ && (connection_->GetIsConnected() || connection_->HasData());
}

Integer THxSSLClient::ReadBuffer(void* Buffer, Integer Count) {
  return CanRead() ? connection_->Read(Buffer, 0, Count) : 0;
}

// The range is checked first, so a bad one raises even when there is no connection; a valid one
// then returns 0.
Integer THxSSLClient::ReadBuffer(TBytes& Bytes, Integer Offset, Integer Count) {
  CheckRange(Bytes, Offset, Count);
  return CanRead() ? connection_->Read(Bytes.data(), Offset, Count) : 0;
}

Integer THxSSLClient::ReadAll(void* Buffer, Integer Count) {
  return CanRead() ? connection_->ReadAll(Buffer, 0, Count) : 0;
}

Integer THxSSLClient::ReadAll(TBytes& Bytes, Integer Offset, Integer Count) {
  CheckRange(Bytes, Offset, Count);
  return CanRead() ? connection_->ReadAll(Bytes.data(), Offset, Count) : 0;
}

// Writing needs a live connection, unlike reading. Without one the result is 0 and nothing is
// raised, so callers must look at the count.
Integer THxSSLClient::WriteBuffer(const void* Buffer, Integer Count) {
  return GetConnected() ? connection_->Write(Buffer, 0, Count) : 0;
}

Integer THxSSLClient::WriteBuffer(const TBytes& Bytes, Integer Offset, Integer Count) {
  CheckRange(Bytes, Offset, Count);
  return GetConnected() ? connection_->Write(Bytes.data(), Offset, Count) : 0;
}

bool THxSSLClient::WaitForData(Integer Milliseconds) {
  return CanRead() && connection_->WaitForData(Milliseconds);
}

Integer THxSSLClient::GetAvailable() {
  return CanRead() ? connection_->GetDataLength() : 0;
}

const Exception* THxSSLClient::GetLastException() const {
  return connection_ ? connection_->GetLastException() : nullptr;
}

// Does nothing on a closed or plain connection.
void THxSSLClient::Renegotiate() {
  if (GetConnected() && GetIsSecure()) connection_->Renegotiate();
}

// Just a TSecureSocket has a socket to configure. For a connection over callbacks, or none, the
// cast gives null and the result is false.
bool THxSSLClient::SetSocketOption(Integer Level, Integer Option, Int32 Value) {
  auto* socket = dynamic_cast<TSecureSocket*>(connection_.get());
  return GetConnected() && socket && socket->SetSocketOption(Level, Option, Value);
}

// This and the three getters below do not ask whether the connection is open. They return an empty
// string or 0 when there is no TSecureSocket.
AnsiString THxSSLClient::GetLocalIP() const {
  auto* socket = dynamic_cast<TSecureSocket*>(connection_.get());
  return socket ? socket->GetLocalIP() : AnsiString();
}

Integer THxSSLClient::GetLocalPort() const {
  auto* socket = dynamic_cast<TSecureSocket*>(connection_.get());
  return socket ? socket->GetLocalPort() : 0;
}

AnsiString THxSSLClient::GetRemoteIP() const {
  auto* socket = dynamic_cast<TSecureSocket*>(connection_.get());
  return socket ? socket->GetRemoteIP() : AnsiString();
}

Integer THxSSLClient::GetRemotePort() const {
  auto* socket = dynamic_cast<TSecureSocket*>(connection_.get());
  return socket ? socket->GetRemotePort() : 0;
}

// ---------------------------------------------------------------------------------------------
// Options

void THxSSLClient::AssignOptions(const THxSSLClientOptions& Options) {
  // Checked up front because several assignments below write fields directly, without a check of
  // their own; a late refusal would leave the options half applied.
  CheckNotSecure();
  SetCipherSuites(Options.GetCipherSuites());
  SetProtocols(Options.Protocols);
  // A storage other than the present one closes a connection that is open in plain mode.
  SetStorage(Options.GetStorage());
  SetCertName(Options.ClientCertificateName);
  SetCACertName(Options.CACertificateName);
  static_cast<THxSSLCertificateChecks&>(*securityOptions_) = Options;
  securityOptions_->ServerName = Options.ServerName;
  securityOptions_->SetUseSecureSessionResumption(Options.UseSecureSessionResumption);
  SetDisableInsertEmptyFragment(Options.DisableInsertEmptyFragment);
  OnServerCertificateValidation = Options.OnServerCertificateValidation;
  OnObtainCRL = Options.OnObtainCRL;
  // The extensions are merged: those of the same class are overwritten, missing ones are added and
  // the client's others stay. As this runs after the switches above, a session ticket extension in
  // Options.Extensions is added even if UseSecureSessionResumption is false.
  for (int i = 0; i < Options.Extensions.Count(); ++i) {
    const TTLSHelloExtension* extension = Options.Extensions.Items(i);
    TTLSHelloExtension* own = clientHelloExtensions_.FindOrAdd(extension->Meta());
    if (own) own->Assign(extension);
  }
}

// ---------------------------------------------------------------------------------------------
// THxSSLClientUtils

void THxSSLClientUtils::CreateSecureSocket(THxSSLClient& Client,
                                           std::unique_ptr<TNyVio> Transport) {
  // Ownership of the transport moves on to the client, so the caller must not use it afterwards.
  Client.CreateSecureSocket(std::move(Transport));
}

void THxSSLClientUtils::CreateSecureConnection(THxSSLClient& Client,
                                               THxReceiveDataEvent OnReceiveDataFromSource,
                                               THxSendDataEvent OnSendDataToTarget) {
  Client.CreateSecureConnection(std::move(OnReceiveDataFromSource), std::move(OnSendDataToTarget));
}
