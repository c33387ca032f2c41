#include "security/tls/HxSocketController.h"

#include "security/foundation/HxErrors.h"
#include "security/foundation/HxVioSocket.h"

NY_CLASS_IMPL(TSecureSocketController, TSecureController)

TSecureSocketController::TSecureSocketController(THxSecurityOptions* Options,
                                                 const THandshakeLayerClass* HandshakeLayerClass,
                                                 TNyVio* Vio)
    : TSecureController(Options, HandshakeLayerClass), vio_(Vio) {
  if (!Vio) throw EHxError(seInvalidInputArgs);
}

TSecureSocketController::~TSecureSocketController() {
  if (receiving_.exchange(false)) {
    // Stopping the notifications waits for a callback in progress and leaves the transport
    // open (the connection decides about that).
    try {
      vio_->SetAsyncReceiveDeadline(0);
      vio_->SetAsyncReceive(false);
    } catch (...) {
      // The transport is being let go; it stops notifying when it closes.
    }
  }
}

void TSecureSocketController::Start() {
  try {
    TSecureController::Start();
    if (options_->BackgroundReading) BeginReceive();
  } catch (...) {
    CloseWithCurrentException();
    throw;
  }
}

bool TSecureSocketController::WaitTransport(Integer Milliseconds) {
  if (auto* socket = dynamic_cast<TNyVioSocket*>(vio_)) return socket->WaitForData(Milliseconds);
  return true;
}

void TSecureSocketController::BeginReceive() {
  TRecordMessage& record = *record_;
  record.EnsureFree(TransportReadSize);
  receiving_ = true;
  // The receive thread calls back when the handshake is out of time, with or without data.
  vio_->SetAsyncReceiveDeadline(HandshakeDeadline());
  vio_->BeginRead(
      asyncResult_, record.Data.data(), record.DataEnd, TransportReadSize,
      [this](const TAsyncResult& Result) { ReceiveCompleted(Result); }, this);
}

void TSecureSocketController::ReceiveCompleted(const TAsyncResult& Result) noexcept {
  try {
    TReading reading(*this);
    CheckHandshakeDeadline();
    const Integer n = vio_->EndRead(Result);
    if (n <= 0) {
      Close(nullptr);  // the peer closed the stream
      return;
    }
    record_->DataEnd += n;
    const THxSSLStatus status = ProcessIncoming();
    if (status == ssShuttedDown) {
      // Nothing may follow the peer's close_notify.
      if (record_->DataEnd > record_->RecordStart) throw EHxError(seDataSentAfterShutdown);
      if (!options_->DisableCloseSocketOnShutdownAlert) Close(nullptr);
      // No further receive: the transport stays as it is.
      return;
    }
    if (GetClosed()) return;
    BeginReceive();
  } catch (...) {
    CloseWithCurrentException();
  }
}
