/*
 * Carries bytes between the transport hooks and the record layer. Incoming bytes collect in
 * record_, ProcessIncoming turns them into plaintext in receiveBuffer_, and Receive takes them
 * from there. Outgoing data goes through the record layer's output, which Flush drains to the send
 * hook. Reading is serialized by TReading, while lock_ is held only briefly to copy or change
 * hooks and the recorded error. Errors meet in Close, where the first one wins, and a later
 * CheckPendingException raises it on a calling thread.
 */
#include "security/tls/HxLayers_Controller.h"

#include <mutex>
#include <new>
#include <thread>

#include "security/foundation/HxConsts.h"
#include "security/foundation/HxErrors.h"
#include "security/foundation/HxUtils.h"
#include "security/pki/HxCipherSuites.h"
#include "vio/NyVio.h"

NY_CLASS_IMPL(TSecureController, TObject)

namespace {
using TLockGuard = std::lock_guard<TCriticalSection>;
}  // namespace

TSecureController::TSecureController(THxSecurityOptions* Options,
                                     const THandshakeLayerClass* HandshakeLayerClass)
    : options_(Options) {
  if (!Options || !HandshakeLayerClass) throw EHxError(seInvalidInputArgs);
  record_ = std::make_unique<TRecordMessage>();
  recordLayer_ = std::make_unique<TRecordLayer>(Options, HandshakeLayerClass);
  receiveBuffer_ = std::make_unique<TReceiveBuffer>(ReceiveBlockSize);
}

TSecureController::~TSecureController() {
  // Has to come before the reset below: Close reaches through recordLayer_ to end the handshake
  // state. With KeepConnectionOnDestroy set, neither the disconnect hook nor the closing of the
  // receive buffer happens here.
  if (!options_->KeepConnectionOnDestroy) Disconnect();
  // The handshake layer may still write into the output while it goes.
  recordLayer_.reset();
}

// ---------------------------------------------------------------------------------------------
// Hooks

void TSecureController::SetOnSendData(THxSendDataEvent Value) {
  TLockGuard guard(lock_);
  onSendData_ = std::move(Value);
}

void TSecureController::SetOnReceiveData(THxReceiveDataEvent Value) {
  TLockGuard guard(lock_);
  onReceiveData_ = std::move(Value);
}

void TSecureController::SetOnDisconnect(TNotifyEvent Value) {
  TLockGuard guard(lock_);
  onDisconnect_ = std::move(Value);
}

TNotifyEvent TSecureController::GetOnDisconnect() const {
  TLockGuard guard(lock_);
  return onDisconnect_;
}

THxSendDataEvent TSecureController::SendHook() const {
  // The hook is copied out so that it runs without lock_ held. A Flush already under way finishes
  // with the hook it fetched, and a replacement counts from the next fetch.
  TLockGuard guard(lock_);
  return onSendData_;
}

THxReceiveDataEvent TSecureController::ReceiveHook() const {
  TLockGuard guard(lock_);
  return onReceiveData_;
}

// ---------------------------------------------------------------------------------------------
// Starting

void TSecureController::Start() {
  {
    TLockGuard guard(lock_);
    if (!onSendData_ || !onReceiveData_) throw EHxError(seInvalidInputArgs);
  }
  // These checks stand outside the try block below, so a bad option raises without closing the
  // controller; only a failure in the handshake itself closes it.
  if (options_->Protocols == 0) throw EHxError(seNormalConnectionIsNotSupported);
  if (options_->CipherSuites.empty()) throw EHxError(seInvalidCipherAlgorithm);
  const bool server = options_->ConnectionEnd == ceServer;
  if (server && !options_->OnCertificateRequest) throw EHxError(seServerCertificateNotSpecified);
  // The client's first flight reaches a background-reading server through its receive.
  if (server && options_->BackgroundReading) return;
  try {
    RunHandshake();
  } catch (...) {
    CloseWithCurrentException();
    throw;
  }
}

void TSecureController::Restart() {
  recordLayer_->Reset();
  Start();
}

TSecureController::TReading::TReading(TSecureController& Owner) : owner_(Owner) {
  owner_.readLock_.Enter();
  // Exchanged only after the read lock is held, so just the lock's holder changes readerThread_.
  // The old value is kept so that the destructor can put it back.
  previous_ = owner_.readerThread_.exchange(std::this_thread::get_id());
}

TSecureController::TReading::TReading(TSecureController& Owner, std::adopt_lock_t) : owner_(Owner) {
  previous_ = owner_.readerThread_.exchange(std::this_thread::get_id());
}

TSecureController::TReading::~TReading() {
  // Restored before the lock is left. In the other order, a thread entering in between could have
  // its own id overwritten, and Send would no longer recognize a call made from inside that
  // thread's record processing.
  owner_.readerThread_.store(previous_);
  owner_.readLock_.Leave();
}

void TSecureController::RunHandshake() {
  TReading reading(*this);
  if (options_->ConnectionEnd == ceClient) {
    recordLayer_->StartHandshake();
    Flush();
    // Flush never raises: a failed send closes the controller and leaves the error in pending_.
    // Without this check the client would go on to wait for an answer to a hello that was never
    // sent.
    CheckPendingException();
  }
  while (recordLayer_->GetInHandshake()) {
    ReadTransport(0);
    ProcessIncoming();
    CheckPendingException();
  }
}

// ---------------------------------------------------------------------------------------------
// Reading

Integer TSecureController::WaitTimeout() const {
  return options_->Timeout > 0 ? options_->Timeout : -1;
}

UInt64 TSecureController::HandshakeDeadline() const {
  const THandshakeLayer* layer = recordLayer_->GetHandshakeLayer();
  // The limit counts from the start of the handshake, not from the last read: a start at 10000
  // with a Timeout of 3000 gives 13000 for every read. The 0 returned here means no limit, not a
  // time that has passed.
  if (options_->Timeout <= 0 || !layer->GetInHandshake()) return 0;
  return layer->GetHandshakeStart() + UInt64(options_->Timeout);
}

void TSecureController::CheckHandshakeDeadline() const {
  const UInt64 deadline = HandshakeDeadline();
  if (deadline && GetTickCount64() >= deadline) throw EHxError(seTimeoutSession);
}

bool TSecureController::WaitTransport(Integer) {
  return true;
}

void TSecureController::ReadTransport(Integer Count) {
  const THxReceiveDataEvent receive = ReceiveHook();
  if (!receive) throw EHxError(seInvalidInputArgs);
  TRecordMessage& record = *record_;
  // During a handshake no read may take the handshake past its time, whether the peer is
  // silent or hands its bytes over one at a time.
  const auto awaitBytes = [this] {
    const UInt64 deadline = HandshakeDeadline();
    if (!deadline) return;
    const UInt64 now = GetTickCount64();
    // The clock is asked again after a failed wait, so a wait that returns early is no time-out.
    // With a deadline of 13000 and now at 12400 the wait is 600 ms; a false at 12990 still goes on
    // to the read.
    if (now >= deadline ||
        (!WaitTransport(Integer(deadline - now)) && GetTickCount64() >= deadline))
      throw EHxError(seTimeoutSession);
  };
  if (Count > 0) {
    record.EnsureFree(Count);
    Integer done = 0;
    while (done < Count) {
      if (closed_) throw EHxError(seConnectionClosed);
      awaitBytes();
      // The transport may deliver less than asked: for a Count of 100, a first read of 40 leaves
      // 60 for the next round. The closed flag and the deadline are tested again in each round.
      const Integer rest = Count - done;
      const Integer n = receive(record.Data.data(), record.DataEnd, rest);
      if (n <= 0) throw EHxError(seConnectionClosed);
      // More than asked would have run past the buffer.
      if (n > rest) throw EHxError(seInvalidInputArgs);
      record.DataEnd += n;
      done += n;
    }
    return;
  }
  // Unprocessed bytes may already hold a whole record, and reading first could block on a peer
  // that has nothing more to send.
  if (record.DataEnd > record.RecordStart) return;
  if (closed_) throw EHxError(seConnectionClosed);
  awaitBytes();
  record.EnsureFree(TransportReadSize);
  const Integer n = receive(record.Data.data(), record.DataEnd, TransportReadSize);
  if (n <= 0) throw EHxError(seConnectionClosed);
  if (n > TransportReadSize) throw EHxError(seInvalidInputArgs);
  record.DataEnd += n;
}

THxSSLStatus TSecureController::ProcessIncoming() {
  THxSSLStatus status = ssMessageIncomplete;
  try {
    for (;;) {
      Integer missing = 0;
      status = recordLayer_->ProcessRecords(*record_, *receiveBuffer_, missing);
      if (missing <= 0) break;
      // A record cut short by the transport is completed and processed again: if 300 bytes are
      // missing, exactly 300 are read, so this never waits for bytes beyond the current record.
      ReadTransport(missing);
    }
  } catch (...) {
    // An alert written on the way still goes out.
    if (!closed_) Flush();
    throw;
  }
  if (!closed_) Flush();
  return status;
}

Integer TSecureController::Receive(void* Buffer, Integer Offset, Integer Count) {
  if (Count < 0 || Offset < 0 || (Count > 0 && !Buffer)) throw EHxError(seInvalidInputArgs);
  if (Count == 0) return 0;
  if (options_->AsyncReading) {
    // Buffered bytes go out first; a recorded error follows with the next call.
    Integer n = receiveBuffer_->Read(Buffer, Offset, Count);
    if (n > 0) return n;
    CheckPendingException();
    Integer status = 0;
    const Integer timeout = WaitTimeout();
    // Only a time-out raises here. A wait ended by Close falls through to the read below, so bytes
    // that are left are delivered before the recorded error.
    if (!receiveBuffer_->WaitForData(1, timeout, status) && status == seConnectionTimeout)
      throw SocketException::CreateFmt(sreadingtimedout, {timeout}, ReadTimeoutErrorCode);
    n = receiveBuffer_->Read(Buffer, Offset, Count);
    if (n == 0) CheckPendingException();
    return n;
  }
  Integer n = receiveBuffer_->Read(Buffer, Offset, Count);
  if (n > 0) return n;
  TReading reading(*this);
  // Another thread may have filled the buffer while this one waited for the read lock. Without
  // this second look the call could block on the transport with data at hand.
  n = receiveBuffer_->Read(Buffer, Offset, Count);
  while (n == 0) {
    if (closed_) {
      CheckPendingException();
      return 0;
    }
    THxSSLStatus status;
    try {
      ReadTransport(0);
      status = ProcessIncoming();
    } catch (...) {
      CloseWithCurrentException();
      throw;
    }
    // Read before the shutdown status is acted on, so data that came together with the peer's
    // close is still returned. If there was none, n stays 0, which tells the caller the stream has
    // ended.
    n = receiveBuffer_->Read(Buffer, Offset, Count);
    if (status == ssShuttedDown) {
      Close(nullptr);
      break;
    }
  }
  return n;
}

bool TSecureController::WaitForData(Integer Count, Integer Timeout) {
  Integer status = 0;
  return receiveBuffer_->WaitForData(Count, Timeout, status);
}

Integer TSecureController::GetDataLength() const {
  return receiveBuffer_->GetDataLength();
}

// ---------------------------------------------------------------------------------------------
// Writing

void TSecureController::Flush() noexcept {
  try {
    const THxSendDataEvent send = SendHook();
    // Held across the send calls, so two threads flushing at once cannot hand their bytes to the
    // transport out of order.
    std::lock_guard<TCriticalSection> guard(recordLayer_->FlushLock());
    THxPipeReader* reader = recordLayer_->GetOutput();
    THxReadResult result;
    if (!reader->TryRead(result) || !result.Sequence) return;
    const THxReadOnlySequence& sequence = *result.Sequence;
    try {
      THxSequencePosition position = sequence.GetStart();
      THxMemoryRef span;
      while (sequence.TryGet(position, span))
        if (span.Length > 0) {
          if (!send) throw EHxError(seInvalidInputArgs);
          send(span.Memory, span.Offset, span.Length);
        }
    } catch (...) {
      // The output is consumed even when a send fails. Some spans may already have gone out, and
      // offering them again would repeat bytes in the stream.
      reader->AdvanceTo(sequence.GetEnd());
      throw;
    }
    reader->AdvanceTo(sequence.GetEnd());
  } catch (...) {
    // The flush lock is already released here, since leaving the try block destroyed its guard, so
    // the disconnect hook called by Close runs without it.
    CloseWithCurrentException();
  }
}

bool TSecureController::SplitsFirstByte() const {
  if (options_->DisableInsertEmptyFragment || !recordLayer_->HasWriteProtection()) return false;
  THandshakeLayer* layer = recordLayer_->GetHandshakeLayer();
  const THxSSLProtocol protocol = layer->GetProtocol();
  if (protocol != spSsl3 && protocol != spTls1) return false;
  const THxSSLCipherAlgorithm suite = layer->GetSessionInfo().CipherAlgorithm;
  if (suite == caNone) return false;
  return TCipherSuites::GetDescriptor(suite).CipherMode == cmCBC;
}

void TSecureController::SendApplicationData(const Byte* Data, Integer Count) {
  // Under the write lock the suite cannot change between the decision and the records, and
  // the two parts stay adjacent.
  std::lock_guard<TCriticalSection> guard(recordLayer_->WriteLock());
  // 100 bytes go out as 1 and 99 where the split applies. A single byte cannot be divided, and a
  // Count of 0 must still produce its one empty record.
  if (Count > 1 && SplitsFirstByte()) {
    recordLayer_->SendData(Data, 1, ctApplicationData);
    recordLayer_->SendData(Data + 1, Count - 1, ctApplicationData);
  } else {
    recordLayer_->SendData(Data, Count, ctApplicationData);
  }
}

Integer TSecureController::Send(const void* Buffer, Integer Offset, Integer Count) {
  if (Count < 0 || Offset < 0 || (Count > 0 && !Buffer)) throw EHxError(seInvalidInputArgs);
  CheckPendingException();
  if (closed_) throw EHxError(seConnectionClosed);
  if (recordLayer_->GetInHandshake()) {
    // From inside the processing of records (a data hook) the handshake can move on neither
    // here nor elsewhere.
    if (readerThread_.load() == std::this_thread::get_id()) throw EHxError(seInvalidOperation);
    if (!options_->BackgroundReading && readLock_.TryEnter()) {
      // Nobody else reads: the handshake ends only if this thread takes the peer's messages.
      TReading reading(*this, std::adopt_lock);
      FinishHandshake();
    } else {
      const UInt64 deadline = HandshakeDeadline();
      const UInt64 now = GetTickCount64();
      // Compared before subtracting because the values are unsigned: a deadline of 13000 at 12400
      // waits 600 ms, while one already passed gives 0 instead of wrapping to a huge wait.
      const UInt32 wait = !deadline ? INFINITE : deadline > now ? UInt32(deadline - now) : 0;
      const TWaitResult waited = recordLayer_->HandshakeDoneEvent().WaitFor(wait);
      // A signal alone does not prove success, because Close also ends the handshake state to wake
      // waiting senders. The recorded error, if there is one, takes precedence over the time-out.
      if (waited != wrSignaled || closed_) {
        CheckPendingException();
        throw EHxError(seTimeoutSession);
      }
    }
  }
  try {
    SendApplicationData(Count > 0 ? static_cast<const Byte*>(Buffer) + Offset : nullptr, Count);
  } catch (...) {
    CloseWithCurrentException();
    throw;
  }
  Flush();
  CheckPendingException();
  return Count;
}

void TSecureController::FinishHandshake() {
  try {
    while (recordLayer_->GetInHandshake()) {
      if (closed_) break;
      ReadTransport(0);
      // A peer that shuts down in mid-handshake leaves no recorded error. Close ends the loop, and
      // the closed_ test after it turns this into seConnectionClosed, so Send does not go on to
      // write.
      if (ProcessIncoming() == ssShuttedDown) Close(nullptr);
      CheckPendingException();
    }
  } catch (...) {
    CloseWithCurrentException();
    throw;
  }
  CheckPendingException();
  if (closed_) throw EHxError(seConnectionClosed);
}

void TSecureController::Renegotiate() {
  if (closed_ || recordLayer_->GetInHandshake()) throw EHxError(seInvalidOperation);
  // Only starts the handshake. The peer's answer is processed by a later Receive or Send, or by
  // the background reader.
  recordLayer_->Renegotiate();
  Flush();
  CheckPendingException();
}

void TSecureController::Shutdown() {
  CheckPendingException();
  if (closed_) return;
  if (recordLayer_->GetInHandshake()) throw EHxError(seInvalidOperation);
  recordLayer_->Shutdown();
  Flush();
}

// ---------------------------------------------------------------------------------------------
// Closing

std::unique_ptr<Exception> TSecureController::GetPendingException() const {
  TLockGuard guard(lock_);
  return CopyException(pending_.get());
}

void TSecureController::CheckPendingException() {
  std::unique_ptr<Exception> e;
  {
    TLockGuard guard(lock_);
    // Moved out under the lock, so of two threads checking at once only one raises the error; the
    // raise itself happens after the lock is released.
    e = std::move(pending_);
  }
  if (e) e->Raise();
}

void TSecureController::CloseWithCurrentException() noexcept {
  try {
    // Rethrows to find the type of the exception being handled, so this may be called only from
    // within a catch block; elsewhere a bare throw ends the program.
    throw;
  } catch (const Exception& e) {
    Close(&e);
  } catch (const std::bad_alloc&) {
    const EOutOfMemory e("Out of memory");
    Close(&e);
  } catch (...) {
    const Exception e(sinternalerror);
    Close(&e);
  }
}

void TSecureController::Close(const Exception* E) noexcept {
  if (closed_) return;
  TNotifyEvent disconnect;
  {
    TLockGuard guard(lock_);
    // Tested again under the lock: two threads may both pass the first test, but only one records
    // its error and calls the hook.
    if (closed_) return;
    closed_ = true;
    try {
      pending_ = CopyException(E);
    } catch (...) {
      // Out of memory: the connection still closes.
    }
    disconnect = onDisconnect_;
  }
  if (disconnect) {
    try {
      disconnect(this);
    } catch (...) {
      // A listener's failure must not stop the disconnect.
    }
  }
  try {
    // Comes after closed_ and pending_ are set, so a sender woken by the end of the handshake
    // finds both. The receive buffer is closed later for the same reason.
    recordLayer_->GetHandshakeLayer()->SetInHandshake(false);
  } catch (...) {
    // The handshake is over either way.
  }
  receiveBuffer_->Close();
}

void TSecureController::Disconnect() noexcept {
  Close(nullptr);
  TNotifyEvent disconnect;
  {
    TLockGuard guard(lock_);
    // Close only copied the hook, so a listener still set is called a second time here. Taking it
    // out makes a repeated Disconnect, such as the destructor's, silent.
    disconnect = std::move(onDisconnect_);
    onDisconnect_ = nullptr;
  }
  if (disconnect) {
    try {
      disconnect(this);
    } catch (...) {
      // A listener's failure must not stop the disconnect.
    }
  }
}

THxSSLSessionInfo* TSecureController::GetSessionInfo() const {
  return &recordLayer_->GetHandshakeLayer()->GetSessionInfo();
}

THxCertificate* TSecureController::GetPeerCertificate() const {
  return recordLayer_->GetHandshakeLayer()->GetPeerCertificate();
}
