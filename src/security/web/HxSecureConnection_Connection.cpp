// THxSecureConnection and its parameter set.

#include <mutex>

#include "core/NyFunctions_General.h"
#include "security/foundation/HxConsts.h"
#include "security/foundation/HxErrors.h"
#include "security/foundation/HxVioTcp.h"
#include "security/web/HxSecureConnection.h"

// A THxSecureConnection carries bytes over one of two carriers, a TLS client or a plain transport,
// and the parameter set decides which when the connection is set up. After that most calls go to
// the TLS client if there is one and to the transport otherwise. Setup comes first, then Connect,
// then reads and writes, and finally a close that shuts the carrier and gives the slot back to the
// pool the connection came from. The closed and aborted flags are changed under the connection's
// lock, because an abort may come from another thread than the owner's. The parameter sets can
// also be copied and compared, which is how a pool keeps its own set and a request finds its pool.
NY_CLASS_IMPL(THxSecureConnectionParameters, TPersistent)
NY_CLASS_IMPL(THxSecureConnection, TNyWebHandler)
NY_CLASS_IMPL(THxSecureConnectionStream, TStream)

namespace {

// The lock is made on first use, so a caller running during static initialisation still finds it
// constructed.
std::mutex& FactoryLock() {
  static std::mutex lock;
  return lock;
}

// Hands out a reference to shared state, so hold FactoryLock for as long as the reference is used.
THxSecureClientFactory& Factory() {
  static THxSecureClientFactory factory = CreateSSLSecureClient;
  return factory;
}

void CloseVio(void* data) {
  static_cast<TNyVio*>(data)->Close();
}

}  // namespace

// Reaches only TLS clients made later; existing connections keep theirs. An empty function is
// accepted here and makes CreateSSLClient throw.
void SetSecureClientFactory(THxSecureClientFactory Value) {
  std::lock_guard<std::mutex> guard(FactoryLock());
  Factory() = std::move(Value);
}

// ---------------------------------------------------------------------------------------------
// THxSecureConnectionParameters

// A set that carries handlers shares its pooled connections with no request that did not set
// them up.
bool SameSSLOptions(const THxSSLClientOptions& a, const THxSSLClientOptions& b) {
  const THxSSLCertificateChecks& x = a;
  const THxSSLCertificateChecks& y = b;
  // The handler and extension tests ask for emptiness on both sides instead of comparing, so a set
  // that has any of them is not even equal to itself.
  return x.AllowLoadCRLByHttp == y.AllowLoadCRLByHttp &&
         x.DisableCRLValidation == y.DisableCRLValidation &&
         x.IgnoreServerCertificateConstraints == y.IgnoreServerCertificateConstraints &&
         x.IgnoreServerCertificateInsecurity == y.IgnoreServerCertificateInsecurity &&
         x.IgnoreServerCertificateValidity == y.IgnoreServerCertificateValidity &&
         x.TrustSelfSignedCertificate == y.TrustSelfSignedCertificate &&
         x.TrustServerCertificate == y.TrustServerCertificate &&
         x.TrustStorageCertificates == y.TrustStorageCertificates &&
         x.UseClientInitiatedRenegotiation == y.UseClientInitiatedRenegotiation &&
         a.GetCipherSuites().GetCipherAlgorithms() == b.GetCipherSuites().GetCipherAlgorithms() &&
         a.GetStorage() == b.GetStorage() && a.Protocols == b.Protocols &&
         AnsiSameText(a.ClientCertificateName, b.ClientCertificateName) &&
         AnsiSameText(a.CACertificateName, b.CACertificateName) &&
         AnsiSameText(a.ServerName, b.ServerName) &&
         a.UseSecureSessionResumption == b.UseSecureSessionResumption &&
         a.DisableInsertEmptyFragment == b.DisableInsertEmptyFragment &&
         !a.OnServerCertificateValidation && !b.OnServerCertificateValidation && !a.OnObtainCRL &&
         !b.OnObtainCRL && a.Extensions.Count() == 0 && b.Extensions.Count() == 0;
}

void THxSecureConnectionParameters::AssignTo(TPersistent* Dest) const {
  // A null or foreign destination gives null here and is left to the base class.
  auto* d = dynamic_cast<THxSecureConnectionParameters*>(Dest);
  if (!d) return TPersistent::AssignTo(Dest);
  d->ProxyOptions.Assign(&ProxyOptions);
  d->MinPoolSize = MinPoolSize;
  d->MaxPoolSize = MaxPoolSize;
  d->ConnectionLifetime = ConnectionLifetime;
  d->ConnectionGroupName = ConnectionGroupName;
  d->UserAgent = UserAgent;
  d->BindAddress = BindAddress;
  d->HostName = HostName;
  d->Port = Port;
  d->IPVersion = IPVersion;
  d->Timeout = Timeout;
  d->IsSecure = IsSecure;
  d->AsyncReading = AsyncReading;
  d->SSLOptions.Assign(&SSLOptions);
}

// The pool manager finds the pool for a request with this. A field left out does not separate
// pools: requests that differ only in Timeout share one, and its connections are created from the
// pool's own copy of the parameters.
bool THxSecureConnectionParameters::IsEqual(const THxSecureConnectionParameters* Other) const {
  if (!Other) return false;
  const TProxyOptions& p = ProxyOptions;
  const TProxyOptions& q = Other->ProxyOptions;
  // TLS options count only when the sets are secure, so two plain sets match whatever their
  // SSLOptions hold. A new field that must keep connections apart has to be added here as well as
  // in AssignTo.
  return MinPoolSize == Other->MinPoolSize && MaxPoolSize == Other->MaxPoolSize &&
         ConnectionLifetime == Other->ConnectionLifetime &&
         AnsiSameText(ConnectionGroupName, Other->ConnectionGroupName) &&
         AnsiSameText(BindAddress, Other->BindAddress) && AnsiSameText(HostName, Other->HostName) &&
         Port == Other->Port && IPVersion == Other->IPVersion &&
         AsyncReading == Other->AsyncReading && AnsiSameText(p.Hostname, q.Hostname) &&
         p.Port == q.Port && AnsiSameText(p.Username, q.Username) &&
         AnsiSameText(p.Password, q.Password) && p.SocksVersion == q.SocksVersion &&
         p.UseSystemSettings == q.UseSystemSettings && AnsiSameText(UserAgent, Other->UserAgent) &&
         IsSecure == Other->IsSecure &&
         (!IsSecure || SameSSLOptions(SSLOptions, Other->SSLOptions));
}

// ---------------------------------------------------------------------------------------------
// THxSecureConnection

THxSecureConnection::~THxSecureConnection() {
  try {
    // The last reference is gone, so no pool holds this connection any more.
    Pool = nullptr;
    // With Pool cleared this only shuts the carrier. Otherwise a dying object would be handed to
    // ReturnConnection.
    Close();
  } catch (...) {
    // A destructor has no caller to tell.
  }
}

// Builds the object without calling Connect, which is left to the caller. The reference is held
// before Init runs, so an exception there frees the half-built object.
TRef<THxSecureConnection> THxSecureConnection::Create(const THxSecureConnectionParameters& Params) {
  auto connection = TRef<THxSecureConnection>::Adopt(new THxSecureConnection);
  connection->Init(Params);
  return connection;
}

void THxSecureConnection::Init(const THxSecureConnectionParameters& Params) {
  InitOver(Params, nullptr);
  // Must follow InitOver, since the address is passed to the carrier made there.
  SetBindAddress(Params.BindAddress);
}

// Takes ownership of a transport the caller already has. A secure set puts it beneath the TLS
// client, a plain one uses it directly. The bind address of the parameters is not applied on this
// path.
void THxSecureConnection::InitWithTransport(const THxSecureConnectionParameters& Params,
                                            std::unique_ptr<TNyVio> Value) {
  if (!Value) throw Exception(hxsecureconnection::sinvalidinputargs);
  InitOver(Params, std::move(Value));
}

void THxSecureConnection::InitOver(const THxSecureConnectionParameters& Params,
                                   std::unique_ptr<TNyVio> Wrapped) {
  // Close leaves both members in place, so a connection that has a carrier cannot be initialised
  // again, even after it was closed.
  if (Transport || SSLClient) throw Exception(hxsecureconnection::sconnectionactive);
  {
    std::lock_guard<TCriticalSection> guard(Lock);
    Closed = false;
    Aborted = false;
    IsSecureMode = Params.IsSecure;
    // Without a transport given, the TLS client makes its own.
    if (IsSecureMode)
      CreateSSLClient(Params, std::move(Wrapped));
    else if (Wrapped)
      Transport = std::move(Wrapped);
    else
      Transport = std::make_unique<TNyVioTcp>(&Params.ProxyOptions, Params.UserAgent,
                                              Params.HostName, Params.Port, Params.IPVersion);
  }
  // Waits until the carrier exists, because SetTimeout passes the value on to it.
  SetTimeout(Params.Timeout);
}

void THxSecureConnection::CreateSSLClient(const THxSecureConnectionParameters& Params,
                                          std::unique_ptr<TNyVio> Wrapped) {
  if (SSLClient) throw Exception(hxsecureconnection::sconnectionactive);
  THxSecureClientFactory factory;
  {
    // The factory is copied under the lock and called after it is released. A factory that itself
    // calls SetSecureClientFactory would otherwise deadlock, as std::mutex is not recursive.
    std::lock_guard<std::mutex> guard(FactoryLock());
    factory = Factory();
  }
  if (!factory) throw EHxError::CreateMsg(hxsecureconnection::snosecureclient);
  SSLClient = factory(Params, std::move(Wrapped));
  if (!SSLClient) throw EHxError::CreateMsg(hxsecureconnection::snosecureclient);
  // The flag may have been set before there was a client, when the setter could only store it.
  SSLClient->SetDisableCloseSocketOnShutdownAlert(DisableCloseSocketOnShutdownAlert);
}

void THxSecureConnection::SetBindAddress(const AnsiString& Address) {
  // An empty address leaves the choice of local address to the system.
  if (Address.empty()) return;
  if (SSLClient) {
    SSLClient->SetBindAddress(Address);
  } else if (auto* tcp = dynamic_cast<TNyVioTcp*>(Transport.get())) {
    // A plain TCP transport is bound at once, so this has to happen before Connect. Other kinds of
    // transport ignore the address.
    tcp->SetBindAddress(Address);
    tcp->Bind();
  }
}

void THxSecureConnection::Connect(THxCancellationToken* Token) {
  // Taken before connecting, so the time spent connecting counts towards the lifetime that the
  // pool checks.
  ConnectTickCount = GetTickCount();
  if (IsSecureMode) {
    if (!SSLClient) throw Exception(hxsecureconnection::sinvalidinputargs);
    SSLClient->Connect(Token);
  } else {
    if (!Transport) throw Exception(hxsecureconnection::sinvalidinputargs);
    // Lets a cancelled token close the transport while Connect is still blocked on it. The TLS
    // client gets the token itself instead.
    if (Token) Token->Register(CloseVio, Transport.get());
    try {
      Transport->Connect();
    } catch (...) {
      // Must name the same function and pointer as Register. A registration left behind would let
      // a later cancel close this transport, or reach one already freed.
      if (Token) Token->Unregister(CloseVio, Transport.get());
      throw;
    }
    if (Token) Token->Unregister(CloseVio, Transport.get());
  }
  {
    std::lock_guard<TCriticalSection> guard(Lock);
    // Cleared again here, so an object that was closed earlier counts as open once it has
    // reconnected.
    Closed = false;
    Aborted = false;
  }
  Valid = true;
}

// Tests and sets the flag in one locked step, so of several threads closing at once only one gets
// true and goes on to shut the carrier. If Close comes first, a later Abort gets false and Aborted
// stays false.
bool THxSecureConnection::BeginClose(bool Abort) {
  std::lock_guard<TCriticalSection> guard(Lock);
  if (Closed) return false;
  Closed = true;
  Aborted = Abort;
  Valid = false;
  return true;
}

void THxSecureConnection::CloseTransport() {
  if (SSLClient)
    SSLClient->Disconnect();
  else if (Transport)
    Transport->Close();
}

void THxSecureConnection::Close() {
  if (!BeginClose(false)) {
    // Closed by an abort on another thread, which leaves the pool alone: the owner's close
    // still gives the slot back, or the pool would count it as out for good.
    if (GetAborted()) ReturnToPool();
    return;
  }
  // Read before the carrier is closed and used from the local afterwards, because ReturnConnection
  // clears the member and may free this object.
  THxConnectionPool* pool = Pool;
  // Closed at once: nothing can use a closed connection, and its peer learns it now.
  CloseTransport();
  // Pool is a plain pointer, so the registry is asked first whether pools still exist.
  if (pool && PoolRegistryExists()) {
    pool->Invalidate();
    // May drop the last reference: nothing of this object is used afterwards.
    pool->ReturnConnection(this);
  }
}

// The pool calls this when it frees a connection, having cleared Pool before. If the connection
// was already closed, Close finds the flag set and does nothing more, so the two do not call each
// other in circles.
void THxSecureConnection::CloseQuietly() noexcept {
  try {
    Close();
  } catch (...) {
    // The holder is letting go: a failed close leaves only the transport to free.
  }
}

// Shuts the carrier but keeps Pool, so that the owner's later Close can return the slot.
void THxSecureConnection::Abort() {
  if (!BeginClose(true)) return;
  CloseTransport();
}

bool THxSecureConnection::GetAborted() {
  std::lock_guard<TCriticalSection> guard(Lock);
  return Aborted;
}

void THxSecureConnection::ReturnToPool() {
  // ReturnConnection clears Pool first, so a repeated Close does not give the slot back twice.
  if (Pool && PoolRegistryExists()) Pool->ReturnConnection(this);
}

// Asks the carrier for its present state and stores the answer in Valid. The pool calls this for
// connections marked with an older generation than its own.
bool THxSecureConnection::CheckIsValid() {
  bool closed;
  {
    // Only the flag is read under the lock; the carrier is asked after its release, so a slow
    // answer does not hold up a thread that wants to close.
    std::lock_guard<TCriticalSection> guard(Lock);
    closed = Closed;
  }
  bool open = false;
  if (!closed) {
    if (IsSecureMode)
      open = SSLClient && SSLClient->GetConnected();
    else
      open = Transport && Transport->GetConnected();
  }
  Valid = open;
  return open;
}

// Secure mode alone is not enough: the client reports whether it is secure at this moment.
bool THxSecureConnection::GetIsSecure() {
  return IsSecureMode && SSLClient && SSLClient->GetIsSecure();
}

void THxSecureConnection::SetIsSecure(bool Value) {
  // Without a TLS client this does nothing, so a plain connection cannot be switched to TLS here.
  if (IsSecureMode && SSLClient) SSLClient->SetIsSecure(Value);
}

void THxSecureConnection::SetTimeout(Integer Seconds) {
  TimeoutSeconds = Seconds;
  if (SSLClient)
    SSLClient->SetTimeout(Seconds);
  else if (Transport)
    Transport->SetTimeout(Seconds);
}

void THxSecureConnection::SetSocketOption(Integer Level, Integer Name, Int32 Value) {
  if (SSLClient)
    SSLClient->SetSocketOption(Level, Name, Value);
  else if (auto* tcp = dynamic_cast<TNyVioTcp*>(Transport.get()))
    tcp->SetSocketOption(Level, Name, Value);
}

// Like the other address getters below, this yields an empty or zero result when the transport is
// not a TCP one.
AnsiString THxSecureConnection::GetLocalIP() {
  if (SSLClient) return SSLClient->GetLocalIP();
  if (auto* tcp = dynamic_cast<TNyVioTcp*>(Transport.get())) return tcp->GetLocalIP();
  return {};
}

Integer THxSecureConnection::GetLocalPort() {
  if (SSLClient) return SSLClient->GetLocalPort();
  if (auto* tcp = dynamic_cast<TNyVioTcp*>(Transport.get())) return tcp->GetLocalPort();
  return 0;
}

AnsiString THxSecureConnection::GetRemoteIP() {
  if (SSLClient) return SSLClient->GetRemoteIP();
  if (auto* tcp = dynamic_cast<TNyVioTcp*>(Transport.get())) return tcp->GetRemoteIP();
  return {};
}

Integer THxSecureConnection::GetRemotePort() {
  if (SSLClient) return SSLClient->GetRemotePort();
  if (auto* tcp = dynamic_cast<TNyVioTcp*>(Transport.get())) return tcp->GetRemotePort();
  return 0;
}

bool THxSecureConnection::GetUsedSystemProxy() {
  if (SSLClient) return SSLClient->GetUsedSystemProxy();
  if (auto* tcp = dynamic_cast<TNyVioTcp*>(Transport.get()))
    return tcp->GetProxyOptions().SystemProxyFound;
  return false;
}

void THxSecureConnection::SetOnAsyncReceive(TNotifyEvent Handler) {
  // Noted before the handler is moved away, since a moved-from function may be empty. An empty
  // handler switches asynchronous receiving off.
  const bool set = static_cast<bool>(Handler);
  OnAsyncReceive = Handler;
  if (SSLClient) {
    SSLClient->SetOnAsyncReceive(std::move(Handler));
  } else if (Transport) {
    // The handler is in place before receiving is switched on, so no notification arrives without
    // one.
    Transport->OnAsyncReceive = std::move(Handler);
    Transport->SetAsyncReceive(set);
  }
}

TNotifyEvent THxSecureConnection::GetOnDisconnect() {
  if (SSLClient) return SSLClient->GetOnDisconnect();
  if (Transport) {
    // The transport keeps its notification private; read it by exchanging it back.
    TNotifyEvent current = Transport->ExchangeAfterDisconnect(nullptr);
    Transport->SetAfterDisconnect(current);
    return current;
  }
  return nullptr;
}

void THxSecureConnection::SetOnDisconnect(TNotifyEvent Handler) {
  if (SSLClient)
    SSLClient->SetOnDisconnect(std::move(Handler));
  else if (Transport)
    Transport->SetAfterDisconnect(std::move(Handler));
}

void THxSecureConnection::SetDisableCloseSocketOnShutdownAlert(bool Value) {
  if (Value == DisableCloseSocketOnShutdownAlert) return;
  DisableCloseSocketOnShutdownAlert = Value;
  if (SSLClient) SSLClient->SetDisableCloseSocketOnShutdownAlert(Value);
}

bool THxSecureConnection::GetIsUsable() {
  std::lock_guard<TCriticalSection> guard(Lock);
  // Checks only the flag and that a carrier exists, not the network, so it is already true between
  // Init and Connect. CheckIsValid asks the carrier.
  return !Closed && (IsSecureMode ? SSLClient != nullptr : Transport != nullptr);
}

bool THxSecureConnection::WaitForData(Integer Timeout) {
  // Bytes already read ahead count as data, and the carrier no longer knows of them. With ReadPos
  // 100 and ReadCount 300, 200 bytes are left and the answer is true without waiting.
  return ReadPos < ReadCount || WaitForTransport(Timeout);
}

// False can mean that the time ran out or that there is no open carrier, so callers that care have
// to look at the clock.
bool THxSecureConnection::WaitForTransport(Integer Timeout) {
  if (IsSecureMode) return SSLClient && SSLClient->WaitForData(Timeout);
  return Transport && Transport->GetConnected() && Transport->WaitForData(Timeout);
}

Integer THxSecureConnection::InternalWrite(const void* Buffer, Integer Offset, Integer Count) {
  if (IsSecureMode) {
    if (!SSLClient) throw SocketException(hxsecureconnection::sconnectionclosed);
    // The TLS client has no offset argument, so the pointer is advanced here, while the transport
    // applies Offset itself.
    return SSLClient->WriteBuffer(static_cast<const Byte*>(Buffer) + Offset, Count);
  }
  if (!Transport) throw SocketException(hxsecureconnection::sconnectionclosed);
  const Integer n = Transport->Write(Buffer, Offset, Count);
  // The transport records a failure in its error fields, so they are checked before the count is
  // trusted.
  if (Transport->LastErrorCode != 0)
    throw SocketException(Transport->LastError, Transport->LastErrorCode);
  return n;
}

// Sets one end time for all reads that follow, not a limit for each. A limit of 5000 set at tick
// 100000 gives 105000, and reads at 101000 and 104000 both count against it. Zero or less clears
// it.
void THxSecureConnection::SetReadDeadline(Integer Milliseconds) {
  if (Milliseconds <= 0) return ClearReadDeadline();
  ReadDeadlineLimit = Milliseconds;
  ReadDeadline = GetTickCount64() + static_cast<UInt64>(Milliseconds);
  if (SSLClient) {
    // The client answers whether it enforces the deadline itself. If not, InternalReadNoWait does.
    DeadlineInTransport = SSLClient->SetReadDeadline(Milliseconds);
  } else if (auto* socket = dynamic_cast<TNyVioSocket*>(Transport.get())) {
    socket->SetReadDeadline(Milliseconds);
    DeadlineInTransport = true;
  } else {
    DeadlineInTransport = false;
  }
}

void THxSecureConnection::ClearReadDeadline() {
  // Zero stands for no deadline.
  if (ReadDeadline == 0) return;
  ReadDeadline = 0;
  // The carrier is told only if it took the deadline over.
  if (!DeadlineInTransport) return;
  DeadlineInTransport = false;
  if (SSLClient)
    SSLClient->SetReadDeadline(0);
  else if (auto* socket = dynamic_cast<TNyVioSocket*>(Transport.get()))
    socket->ClearReadDeadline();
}

// Returns normally when no error is recorded. RaiseLastError relies on that to tell a failure from
// an orderly end.
void THxSecureConnection::CheckReadError() {
  if (!IsSecureMode) {
    if (Transport && !Transport->LastError.empty())
      throw SocketException(Transport->LastError, Transport->LastErrorCode);
    return;
  }
  if (SSLClient) SSLClient->RaisePendingException();
}

Integer THxSecureConnection::InternalReadNoWait(void* Buffer, Integer Offset, Integer Count) {
  if (ReadDeadline != 0 && !DeadlineInTransport && Count > 0) {
    // The transport cannot bound this read itself: nothing may have come when the time is up.
    const UInt64 now = GetTickCount64();
    // With a deadline of 105000 and now at 104200, this waits up to 800 ms. Testing now first
    // keeps the unsigned subtraction from wrapping. The clock is read again because the wait also
    // fails early on a closed carrier: that is no timeout, and the read below deals with it.
    if ((now >= ReadDeadline || !WaitForTransport(static_cast<Integer>(ReadDeadline - now))) &&
        GetTickCount64() >= ReadDeadline)
      throw SocketException(Format(sreadingtimedout, {ReadDeadlineLimit}),
                            hxviosocket::TimedOutErrorCode);
  }
  if (IsSecureMode)
    return SSLClient ? SSLClient->ReadBuffer(static_cast<Byte*>(Buffer) + Offset, Count) : 0;
  return Transport ? Transport->ReadNoWait(Buffer, Offset, Count) : 0;
}

// Null without a TLS client, whereas the setter below throws in that case.
THxSSLSessionInfo* THxSecureConnection::GetSessionInfo() {
  THxSSLClient* c = SSLClient ? SSLClient->GetSSLClient() : nullptr;
  return c ? c->GetSessionInfo() : nullptr;
}

void THxSecureConnection::SetSessionInfo(const THxSSLSessionInfo* Info) {
  if (!Info) throw EHxError(seInvalidInputArgs);
  THxSSLClient* c = SSLClient ? SSLClient->GetSSLClient() : nullptr;
  if (!c) throw EHxError(seConnectionNotSecure);
  c->SetSessionInfo(Info);
}

void THxSecureConnection::ResumeSessionFrom(THxSecureConnection* Source) {
  if (!Source) throw EHxError(seInvalidInputArgs);
  THxSSLClient* c = SSLClient ? SSLClient->GetSSLClient() : nullptr;
  if (!c) throw EHxError(seConnectionNotSecure);
  THxSSLClient* s = Source->SSLClient ? Source->SSLClient->GetSSLClient() : nullptr;
  if (!s) throw EHxError(seSourceConnectionNotSecure);
  // Nothing to resume is no error: the new connection simply makes a full handshake.
  if (!s->GetSessionInfo()) return;
  try {
    c->ResumeSessionFrom(s);
  } catch (const EHxError& e) {
    // An absent ticket is tolerated for the same reason; other errors go on to the caller.
    if (e.ErrorCode != seSourceSessionTicketAbsent) throw;
  }
}

void THxSecureConnection::Renegotiate() {
  if (THxSSLClient* c = SSLClient ? SSLClient->GetSSLClient() : nullptr) c->Renegotiate();
}

// Recognises the exception RaiseLastError throws for an orderly end, by its text and the lack of
// an error code. Change the two together.
bool THxSecureConnection::IsEndOfStream(const SocketException& E) {
  return E.ErrorCode == 0 && E.Message == ssocketclosed;
}

// Does not return: either CheckReadError throws the recorded error or the closing line throws.
void THxSecureConnection::RaiseLastError() {
  CheckReadError();
  // The peer ended the stream in order: nothing was reset.
  throw SocketException(ssocketclosed);
}

// ---------------------------------------------------------------------------------------------
// THxSecureConnectionStream

THxSecureConnectionStream::THxSecureConnectionStream(THxSecureConnection* Value)
    : Connection(Value) {
  // Fails at construction, because Read and Write use the pointer unchecked.
  if (!Connection)
    AssertionFailed("THxSecureConnectionStream needs a connection", __FILE__, __LINE__);
}

Int64 THxSecureConnectionStream::Read(void* Buffer, Int64 Count) {
  // Capped at the largest 32-bit signed value, as a larger count would not survive the cast. A
  // request for 3000000000 bytes asks for 2147483647, so callers must go by the returned count.
  return Connection->ReadNoWait(Buffer, 0,
                                static_cast<Integer>(std::min<Int64>(Count, 0x7FFFFFFF)));
}

Int64 THxSecureConnectionStream::Write(const void* Buffer, Int64 Count) {
  Connection->Write(Buffer, 0, static_cast<Integer>(Count));
  return Count;
}
