/*
 * Runs TLS over either a transport object or the application's own send and receive handlers, and
 * passes plain bytes straight through while security is off. Connect opens the channel and, when
 * security is on, StartHandshake builds a controller whose callbacks lead back to SendRaw,
 * ReceiveRaw and DoDisconnected; Write and Read then go through that controller. The shared base
 * holds the options, the controller and the last exception, and the two derived classes supply the
 * raw channel. A controller survives Close and is dropped by the next Connect, by a failed
 * handshake or by destruction. It must go before the channel it calls into, so both derived
 * destructors free it themselves.
 */
#include "security/tls/HxSecureSocket.h"

#include <new>

#include "rtl/SyncObjs.h"
#include "security/foundation/HxConsts.h"
#include "security/foundation/HxErrors.h"
#include "security/foundation/HxUtils.h"
#include "security/foundation/HxVioSocket.h"
#include "security/tls/HxLayers_Client.h"
#include "security/tls/HxLayers_Server.h"

NY_CLASS_IMPL(TCustomSecureConnection, TObject)
NY_CLASS_IMPL(TSecureSocket, TCustomSecureConnection)
NY_CLASS_IMPL(TSecureConnection, TCustomSecureConnection)

namespace {

// Atomic because it is global to the process and read and written without a lock. It stays null
// until a factory is installed, and TSecureSocket's constructor refuses HTTP options until then.
std::atomic<THttpTransportFactory> httpTransportFactory{nullptr};

[[noreturn]] void RaiseNotDefined(const char* Name) {
  throw EHxError::CreateFmt(spropertynotdefined, {Name}, sePropertyNotDefined);
}

}  // namespace

// Any value other than ceClient yields the server class.
const THandshakeLayerClass* DefaultHandshakeLayerClass(THxSSLConnectionEnd End) {
  if (End == ceClient) return TClientHandshakeLayer::StaticClass();
  return TServerHandshakeLayer::StaticClass();
}

void SetHttpTransportFactory(THttpTransportFactory Factory) {
  httpTransportFactory = Factory;
}

THttpTransportFactory GetHttpTransportFactory() {
  return httpTransportFactory;
}

// ---------------------------------------------------------------------------------------------
// TCustomSecureConnection

TCustomSecureConnection::TCustomSecureConnection() = default;

// For the derived classes this finds nothing left to free. Their overrides of SendRaw and
// DoDisconnected no longer exist at this point, so a controller freed only here could not reach
// them.
TCustomSecureConnection::~TCustomSecureConnection() {
  FreeController();
}

// Can be repeated: with no controller it changes nothing.
void TCustomSecureConnection::FreeController() noexcept {
  // Moved out first: hooks that run while it goes see no controller, only dyingController_.
  std::unique_ptr<TSecureController> controller = std::move(controller_);
  dyingController_ = controller.get();
  controller.reset();
  // Cleared at once, since the pointer dangles as soon as the controller is destroyed.
  dyingController_ = nullptr;
}

// Call it from inside a catch block only: the bare rethrow identifies the current exception, and
// without one it ends the program. The inner handlers keep a failed copy, for instance for lack of
// memory, from replacing the error being handled; the record is then simply empty.
void TCustomSecureConnection::StoreCurrentException() noexcept {
  try {
    throw;
  } catch (const Exception& e) {
    try {
      lastException_ = CopyException(&e);
    } catch (...) {
      lastException_.reset();
    }
  } catch (...) {
    try {
      // Anything not derived from Exception has no text to copy, so it is recorded as a general
      // internal error. The callers still rethrow the original.
      lastException_ = std::make_unique<Exception>(sinternalerror);
    } catch (...) {
      lastException_.reset();
    }
  }
}

// Takes effect when the next controller is created; one that already exists keeps its layer. A
// null class brings back the default for that end.
void TCustomSecureConnection::SetHandshakeLayerClass(THxSSLConnectionEnd End,
                                                     const THandshakeLayerClass* Class) {
  handshakeLayerClasses_[End == ceServer ? 1 : 0] = Class;
}

const THandshakeLayerClass* TCustomSecureConnection::GetHandshakeLayerClass(
    THxSSLConnectionEnd End) const {
  const THandshakeLayerClass* cls = handshakeLayerClasses_[End == ceServer ? 1 : 0];
  return cls ? cls : DefaultHandshakeLayerClass(End);
}

// Seconds are kept as given for the property and as milliseconds in the options: 30 becomes 30000.
// Zero means NoTimeLimit in both places.
void TCustomSecureConnection::SetTimeout(Integer Seconds) {
  const Integer value = Seconds == 0 ? NoTimeLimit : Seconds;
  if (value == timeout_) return;
  timeout_ = value;
  // Comparing with NoTimeLimit / 1000 before multiplying keeps the product from passing
  // NoTimeLimit or overflowing; larger values become NoTimeLimit itself.
  options_.Timeout = (Seconds == 0 || Seconds > NoTimeLimit / 1000) ? NoTimeLimit : Seconds * 1000;
}

// An existing controller is restarted with the callbacks it already has. On failure of either path
// the exception is recorded and the controller freed, so the next call starts from a new one.
void TCustomSecureConnection::StartHandshake() {
  try {
    if (controller_) {
      controller_->Restart();
      return;
    }
    lastException_.reset();
    const THandshakeLayerClass* cls = GetHandshakeLayerClass(options_.ConnectionEnd);
    if (!cls) RaiseNotDefined("HandshakeLayerClass");
    controller_ = CreateController(cls);
    TSecureController* controller = controller_.get();
    // The callbacks are set before Start, so that the first handshake bytes already have a way out
    // and in. They capture this, which is why the controller may not outlive the connection.
    controller->SetOnSendData([this](const void* Buffer, Integer Offset, Integer Count) {
      SendRaw(Buffer, Offset, Count);
    });
    controller->SetOnReceiveData([this](void* Buffer, Integer Offset, Integer Count) {
      return ReceiveRaw(Buffer, Offset, Count);
    });
    controller->SetOnDisconnect([this](TObject*) { DoDisconnected(); });
    controller->SetOnDataReceived(onAsyncReceive_);
    controller->Start();
  } catch (...) {
    StoreCurrentException();
    FreeController();
    throw;
  }
}

// Kept here as well, because a controller created later takes the handler from this member.
void TCustomSecureConnection::SetOnAsyncReceive(TNotifyEvent Value) {
  onAsyncReceive_ = std::move(Value);
  if (controller_) controller_->SetOnDataReceived(onAsyncReceive_);
}

Integer TCustomSecureConnection::GetDataLength() {
  return controller_ ? controller_->GetDataLength() : 0;
}

bool TCustomSecureConnection::HasData() {
  return controller_ && controller_->GetDataLength() > 0;
}

bool TCustomSecureConnection::WaitForData(Integer Milliseconds) {
  return controller_ && controller_->WaitForData(1, Milliseconds);
}

void TCustomSecureConnection::Shutdown() {
  if (!controller_) return;
  try {
    controller_->Shutdown();
  } catch (...) {
    // The peer may be gone already; the shutdown goes on regardless.
  }
}

// A controller's pending exception is fetched only when nothing is stored yet, and then stored, so
// repeated calls return the same object. The pointer belongs to the connection and is good until
// the record is next cleared or replaced.
const Exception* TCustomSecureConnection::GetLastException() {
  if (!lastException_ && controller_) lastException_ = controller_->GetPendingException();
  return lastException_.get();
}

// Without security the bytes go to SendRaw and the full Count is returned, since SendRaw either
// takes everything or raises. With security the controller sends them, and a missing connection or
// controller is an error.
Integer TCustomSecureConnection::Write(const void* Buffer, Integer Offset, Integer Count) {
  try {
    if (!isSecure_) {
      SendRaw(Buffer, Offset, Count);
      return Count;
    }
    lastException_.reset();
    if (!GetIsConnected() || !controller_) throw SocketException(hxviosocket::ssocketerror);
    return controller_->Send(Buffer, Offset, Count);
  } catch (...) {
    StoreCurrentException();
    throw;
  }
}

// With security on but no controller the result is 0, where Write would raise.
Integer TCustomSecureConnection::Read(void* Buffer, Integer Offset, Integer Count) {
  try {
    if (!isSecure_) return ReceiveRaw(Buffer, Offset, Count);
    lastException_.reset();
    return controller_ ? controller_->Receive(Buffer, Offset, Count) : 0;
  } catch (...) {
    StoreCurrentException();
    throw;
  }
}

// Repeats Read until Count bytes have arrived, a read gives nothing, or the time is up, so the
// result may be less than Count. With Count 100 and a first read of 60, the second asks for 40 at
// Offset + 60. The clock is checked only after a read that delivered data; a single read can
// therefore last longer than the time-out.
Integer TCustomSecureConnection::ReadAll(void* Buffer, Integer Offset, Integer Count) {
  const UInt64 start = GetTickCount64();
  Integer total = 0;
  while (total < Count) {
    const Integer n = Read(Buffer, Offset + total, Count - total);
    if (n <= 0) break;
    total += n;
    // A time-out of 0 or less sets no limit, as for the controller's waits.
    if (options_.Timeout > 0 && GetTickCount64() - start > UInt64(options_.Timeout)) break;
  }
  return total;
}

void TCustomSecureConnection::Renegotiate() {
  if (!GetIsConnected() || !controller_) throw EHxError(seConnectionNotSecure);
  controller_->Renegotiate();
}

void TCustomSecureConnection::SetIsSecure(bool Value) {
  if (Value == isSecure_) return;
  // What follows would leave in the clear while the peer still expects records: a secure
  // session ends by closing the connection, never by a silent switch.
  if (!Value && controller_ && GetIsConnected()) throw EHxError(seInvalidOperation);
  // The flag is set after the handshake, so when that raises the connection still counts as not
  // secure. Without a connection only the flag changes, and Connect does the handshake later.
  if (Value && GetIsConnected()) StartHandshake();
  isSecure_ = Value;
}

THxSSLSessionInfo* TCustomSecureConnection::GetSessionInfo() const {
  return controller_ ? controller_->GetSessionInfo() : nullptr;
}

void TCustomSecureConnection::AssignOptions(const THxSecurityOptions& Options) {
  options_.Assign(&Options);
}

// ---------------------------------------------------------------------------------------------
// TSecureSocket

TSecureSocket::TSecureSocket(const THttpOptions* HttpOptions, const TProxyOptions* ProxyOptions,
                             const AnsiString& UserAgent, const AnsiString& Hostname, Integer Port,
                             TIPVersion IPVersion, bool AsyncReading) {
  options_.AsyncReading = AsyncReading;
  options_.BackgroundReading = AsyncReading;
  // Enabled HTTP options need an installed factory that returns a transport; either one missing
  // raises here, so vio_ is never null after construction.
  if (HttpOptions && HttpOptions->Enabled) {
    const THttpTransportFactory factory = GetHttpTransportFactory();
    if (!factory) RaiseNotDefined("HttpTransportFactory");
    ownedVio_ = factory(HttpOptions, ProxyOptions, Hostname, Port, IPVersion);
    if (!ownedVio_) throw EHxError(seInvalidInputArgs);
  } else {
    ownedVio_ = std::make_unique<TNyVioTcp>(ProxyOptions, UserAgent, Hostname, Port, IPVersion);
  }
  // The methods work through vio_ whoever owns the transport; ownedVio_ is filled only when this
  // socket must free it.
  vio_ = ownedVio_.get();
}

// A borrowed transport leaves ownedVio_ empty, which is how the destructor recognises it. The
// caller must keep such a transport alive longer than the socket.
TSecureSocket::TSecureSocket(TNyVio* Vio, bool OwnsVio) : vio_(Vio) {
  if (!Vio) throw EHxError(seInvalidInputArgs);
  if (OwnsVio) ownedVio_.reset(Vio);
}

TSecureSocket::~TSecureSocket() {
  try {
    Close();
  } catch (...) {
    // A destructor has no caller to tell.
  }
  // The controller goes while the transport it uses still exists.
  FreeController();
  if (!ownedVio_) {
    // A borrowed transport must not call into this socket any more.
    try {
      vio_->SetAsyncReceive(false);
    } catch (...) {
      // A destructor has no caller to tell.
    }
    // Only a hook set through this socket is removed; otherwise a handler that the transport's
    // owner installed stays in place.
    if (onDisconnect_) vio_->SetAfterDisconnect(nullptr);
  }
  ownedVio_.reset();
}

// The comparison uses the same normalised form as the base, so setting 0 twice does nothing the
// second time. The transport receives Seconds as given, 0 included.
void TSecureSocket::SetTimeout(Integer Seconds) {
  if ((Seconds == 0 ? NoTimeLimit : Seconds) == GetTimeout()) return;
  TCustomSecureConnection::SetTimeout(Seconds);
  vio_->SetReceiveTimeout(Seconds);
  vio_->SetConnectionTimeout(Seconds);
  vio_->SetSendTimeout(Seconds);
}

void TSecureSocket::DefaultServerName() {
  if (options_.ConnectionEnd != ceClient) return;
  const auto* socket = dynamic_cast<const TNyVioSocket*>(vio_);
  if (!socket) return;
  // A name the user chose is kept, while one filled in here follows the host. After a connection
  // to "alpha" and a change of host to "beta", ServerName still equals defaultedServerName_ and
  // becomes "beta"; a user's "gamma" would stay.
  if (!options_.ServerName.empty() && options_.ServerName != defaultedServerName_) return;
  options_.ServerName = socket->GetHostname();
  defaultedServerName_ = options_.ServerName;
}

void TSecureSocket::StartHandshake() {
  try {
    // The transport's own receiving must stop first, or it would compete with the controller for
    // the handshake bytes.
    vio_->SetAsyncReceive(false);
    DefaultServerName();
  } catch (...) {
    StoreCurrentException();
    throw;
  }
  // Outside the try block because the base method records its own failures.
  TCustomSecureConnection::StartHandshake();
}

void TSecureSocket::SetOnAsyncReceive(TNotifyEvent Value) {
  TCustomSecureConnection::SetOnAsyncReceive(std::move(Value));
  // With a controller the event comes from there; the transport's receiving is switched on only
  // when there is none.
  if (!controller_) ApplyTransportReceive();
}

void TSecureSocket::ApplyTransportReceive() {
  // Off first: the receive thread reads the hook without a lock.
  vio_->SetAsyncReceive(false);
  vio_->OnAsyncReceive = GetOnAsyncReceive();
  // A receive thread ends, closing the transport, when it finds no connection: it starts only
  // on a connected one (Connect starts it otherwise).
  if (vio_->OnAsyncReceive && vio_->GetConnected()) vio_->SetAsyncReceive(true);
}

TNotifyEvent TSecureSocket::GetOnDisconnect() const {
  return onDisconnect_;
}

void TSecureSocket::SetOnDisconnect(TNotifyEvent Value) {
  onDisconnect_ = Value;
  vio_->SetAfterDisconnect(std::move(Value));
}

Integer TSecureSocket::GetDataLength() {
  if (GetIsSecure()) return TCustomSecureConnection::GetDataLength();
  // In the clear this is a yes or no, not a size: 500 waiting bytes also give 1.
  return vio_->GetConnected() && vio_->HasData() ? 1 : 0;
}

bool TSecureSocket::GetIsConnected() const {
  return vio_->GetConnected();
}

bool TSecureSocket::HasData() {
  if (controller_) return TCustomSecureConnection::HasData();
  return vio_->GetConnected();
}

// The old controller goes first, so a secure reconnection gets a new controller instead of
// restarting the old one. Cancelling closes the transport, which is meant to break off a connect
// in progress.
void TSecureSocket::Connect(THxCancellationToken* Token) {
  FreeController();
  ClearLastException();
  if (Token) {
    struct TCloseOnCancel {
      static void Run(void* Data) { static_cast<TNyVio*>(Data)->Close(); }
    };
    Token->Register(&TCloseOnCancel::Run, vio_);
    try {
      vio_->Connect();
    } catch (...) {
      Token->Unregister(&TCloseOnCancel::Run, vio_);
      // An error seen after a cancellation request is reported as the cancellation, not as the
      // socket error that closing the transport may have caused.
      if (Token->IsCancellationRequested()) throw OperationCanceledException(SOperationCanceled);
      throw;
    }
    Token->Unregister(&TCloseOnCancel::Run, vio_);
    // The request can also arrive just as the connect succeeds, so it is checked once more after
    // unregistering and the open transport is closed.
    if (Token->IsCancellationRequested()) {
      vio_->Close();
      throw OperationCanceledException(SOperationCanceled);
    }
  } else {
    vio_->Connect();
  }
  if (GetIsSecure())
    StartHandshake();
  else if (GetOnAsyncReceive())
    ApplyTransportReceive();
}

bool TSecureSocket::WaitForData(Integer Milliseconds) {
  if (GetIsSecure()) return TCustomSecureConnection::WaitForData(Milliseconds);
  return vio_->WaitForData(Milliseconds);
}

void TSecureSocket::Shutdown() {
  if (GetIsSecure()) {
    TCustomSecureConnection::Shutdown();
    return;
  }
  try {
    if (TNyVioTcp* tcp = Tcp()) tcp->Shutdown(2);
  } catch (...) {
    // The peer may be gone already; the shutdown goes on regardless.
  }
}

void TSecureSocket::Close() {
  try {
    ClearLastException();
    // With a controller the closing is left to it, and its disconnect callback closes the
    // transport through DoDisconnected. The controller object itself is kept.
    if (controller_)
      controller_->Disconnect();
    else
      vio_->Close();
  } catch (...) {
    StoreCurrentException();
    throw;
  }
}

const Exception* TSecureSocket::GetLastException() {
  // In the clear the transport may record an error without raising it. It is turned into an
  // exception on request, and never over one already stored.
  if (!GetIsSecure() && !HasLastException() && !vio_->LastError.empty())
    SetLastException(std::make_unique<SocketException>(vio_->LastError, vio_->LastErrorCode));
  return TCustomSecureConnection::GetLastException();
}

// Does nothing for an empty address or a transport that is not TCP.
void TSecureSocket::Bind(const AnsiString& Address) {
  TNyVioTcp* tcp = Tcp();
  if (!tcp || Address.empty()) return;
  tcp->SetBindAddress(Address);
  tcp->Bind();
}

// False means the transport is not TCP and the option was not set.
bool TSecureSocket::SetSocketOption(Integer Level, Integer Option, Int32 Value) {
  TNyVioTcp* tcp = Tcp();
  if (!tcp) return false;
  tcp->SetSocketOption(Level, Option, Value);
  return true;
}

// This and the next three getters answer with an empty string or 0 when the transport is not TCP.
AnsiString TSecureSocket::GetLocalIP() {
  TNyVioTcp* tcp = Tcp();
  return tcp ? tcp->GetLocalIP() : AnsiString();
}

Integer TSecureSocket::GetLocalPort() {
  TNyVioTcp* tcp = Tcp();
  return tcp ? tcp->GetLocalPort() : 0;
}

AnsiString TSecureSocket::GetRemoteIP() {
  TNyVioTcp* tcp = Tcp();
  return tcp ? tcp->GetRemoteIP() : AnsiString();
}

Integer TSecureSocket::GetRemotePort() {
  TNyVioTcp* tcp = Tcp();
  return tcp ? tcp->GetRemotePort() : 0;
}

std::unique_ptr<TSecureController> TSecureSocket::CreateController(
    const THandshakeLayerClass* HandshakeLayerClass) {
  // This controller is also given the transport, unlike the plain one that TSecureConnection
  // creates.
  return std::make_unique<TSecureSocketController>(&options_, HandshakeLayerClass, vio_);
}

// A transport may accept only part of the data: if 600 of 1000 bytes are taken, the next write
// offers 400 from Offset + 600. A result of 0 counts as failure, since repeating it could loop for
// ever.
void TSecureSocket::SendRaw(const void* Buffer, Integer Offset, Integer Count) {
  Integer done = 0;
  while (done < Count) {
    const Integer n = vio_->Write(Buffer, Offset + done, Count - done);
    if (n <= 0) {
      if (!vio_->LastError.empty()) throw SocketException(vio_->LastError, vio_->LastErrorCode);
      throw EHxError(seCannotWriteSocketData);
    }
    done += n;
  }
}

void TSecureSocket::DoDisconnected() {
  vio_->Close();
}

// No data without a recorded error is not a failure: the result of ReadNoWait is returned as it
// is.
Integer TSecureSocket::ReceiveRaw(void* Buffer, Integer Offset, Integer Count) {
  const Integer n = vio_->ReadNoWait(Buffer, Offset, Count);
  if (n < 1 && !vio_->LastError.empty())
    throw SocketException(vio_->LastError, vio_->LastErrorCode);
  return n;
}

// ---------------------------------------------------------------------------------------------
// TSecureConnection

TSecureConnection::TSecureConnection() = default;

// Closing and freeing happen here, while this class's overrides and handlers still exist for the
// controller to call.
TSecureConnection::~TSecureConnection() {
  try {
    Close();
  } catch (...) {
    // A destructor has no caller to tell.
  }
  FreeController();
}

// Both handlers are checked before a controller is built, so a missing one cannot stop a handshake
// halfway. SendRaw and ReceiveRaw check again because a handler can be cleared later.
void TSecureConnection::StartHandshake() {
  try {
    if (!OnSendDataToTarget)
      throw EHxError::CreateFmt(seventhandlernotdefined, {"OnSendDataToTarget"},
                                seEventHandlerNotDefined);
    if (!OnReceiveDataFromSource)
      throw EHxError::CreateFmt(seventhandlernotdefined, {"OnReceiveDataFromSource"},
                                seEventHandlerNotDefined);
  } catch (...) {
    StoreCurrentException();
    throw;
  }
  TCustomSecureConnection::StartHandshake();
}

void TSecureConnection::Connect(THxCancellationToken* Token) {
  FreeController();
  ClearLastException();
  // The application opens its channel in this handler; if it raises, connected_ is not set and no
  // handshake starts.
  if (OnConnect) OnConnect(this);
  connected_ = true;
  if (Token && Token->IsCancellationRequested())
    throw OperationCanceledException(SOperationCanceled);
  if (GetIsSecure()) StartHandshake();
}

void TSecureConnection::Close() {
  try {
    ClearLastException();
    connected_ = false;
    // With a controller, OnDisconnect is reached through DoDisconnected; calling it here as well
    // would tell the application twice.
    if (controller_)
      controller_->Disconnect();
    else if (OnDisconnect)
      OnDisconnect(this);
  } catch (...) {
    StoreCurrentException();
    throw;
  }
}

std::unique_ptr<TSecureController> TSecureConnection::CreateController(
    const THandshakeLayerClass* HandshakeLayerClass) {
  return std::make_unique<TSecureController>(&options_, HandshakeLayerClass);
}

void TSecureConnection::SendRaw(const void* Buffer, Integer Offset, Integer Count) {
  if (!OnSendDataToTarget)
    throw EHxError::CreateFmt(seventhandlernotdefined, {"OnSendDataToTarget"},
                              seEventHandlerNotDefined);
  OnSendDataToTarget(Buffer, Offset, Count);
}

// While FreeController runs, controller_ is already empty, so the callback has to be removed
// through dyingController_.
void TSecureConnection::DoDisconnected() {
  // Once: the controller stops calling back before the application hears of it.
  if (TSecureController* controller = controller_ ? controller_.get() : dyingController_)
    controller->SetOnDisconnect(nullptr);
  connected_ = false;
  if (OnDisconnect) OnDisconnect(this);
}

Integer TSecureConnection::ReceiveRaw(void* Buffer, Integer Offset, Integer Count) {
  if (!OnReceiveDataFromSource)
    throw EHxError::CreateFmt(seventhandlernotdefined, {"OnReceiveDataFromSource"},
                              seEventHandlerNotDefined);
  return OnReceiveDataFromSource(Buffer, Offset, Count);
}
