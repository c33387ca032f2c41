#pragma once
// TSecureController: runs one TLS connection over two byte hooks. It drives the handshake,
// sends application data as records, pulls transport bytes into its record buffer, processes
// records into its receive buffer, drains the record layer's output to the transport, and turns
// every failure into one recorded exception and one disconnect. It owns the record buffer, the
// record layer (and through it the handshake layer) and the receive buffer; the options belong
// to the connection.
//
// Threads: the application calls Send, Receive, Renegotiate and Shutdown; with a background
// receive (TSecureSocketController) the transport's receive thread processes records. Records
// are processed on one thread at a time (the read lock). The controller lock guards the closed
// flag, the pending exception and the hooks.
//
// Time: every handshake, the first one and each renegotiation, must end within the options'
// Timeout after it began, however the peer spaces its bytes; each transport read during a
// handshake waits no longer than that (a transport of hooks cannot be interrupted: the limit is
// checked between its reads). A handshake that runs out raises EHxError seTimeoutSession.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "rtl/Classes.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"
#include "security/tls/HxLayers_Handshake.h"
#include "security/tls/HxLayers_Record.h"
#include "security/tls/HxReceiveBuffer.h"
#include "security/tls/HxSSLExtensions.h"
#include "security/tls/HxSSLMessages.h"

// Hands Count bytes at Buffer + Offset to the transport; failures raise.
using THxSendDataEvent = std::function<void(const void* Buffer, Integer Offset, Integer Count)>;
// Reads up to Count bytes into Buffer + Offset; 0 or less at the end of the stream.
using THxReceiveDataEvent = std::function<Integer(void* Buffer, Integer Offset, Integer Count)>;

class TSecureController : public TObject {
  NY_CLASS(TSecureController, TObject)
 public:
  static constexpr Integer ReceiveBlockSize = 16384;
  // The most one transport read asks for when nothing is buffered.
  static constexpr Integer TransportReadSize = 36864;
  // The code of the read time-out's SocketException.
  static constexpr Int32 ReadTimeoutErrorCode = 503;

  // Options is not owned and must outlive the controller. The record layer creates the
  // handshake layer from HandshakeLayerClass (required: EHxError seInvalidInputArgs).
  TSecureController(THxSecurityOptions* Options, const THandshakeLayerClass* HandshakeLayerClass);
  TSecureController(const TSecureController&) = delete;
  TSecureController& operator=(const TSecureController&) = delete;
  // Disconnects unless the options keep the connection (errors ignored).
  ~TSecureController() override;

  // Checks the hooks and the options, then runs the handshake (a server that reads in the
  // background waits for the client's first flight there instead). A failing handshake closes
  // the controller with its error and raises it.
  virtual void Start();
  // A new handshake on the same connection: the record layer starts afresh, then Start.
  void Restart();

  // Sends Count bytes as application data (0 bytes: one empty record); returns Count. Data
  // never goes out in the middle of a handshake: Send waits for it to end (within the
  // handshake's time limit), and without a background receive it reads and answers the peer's
  // handshake messages itself until then.
  Integer Send(const void* Buffer, Integer Offset, Integer Count);
  // Delivers up to Count received bytes; 0 at the end of the stream. Buffered bytes are
  // delivered before a recorded error is raised.
  Integer Receive(void* Buffer, Integer Offset, Integer Count);
  bool WaitForData(Integer Count, Integer Timeout);
  Integer GetDataLength() const;
  void Renegotiate();
  // Sends close_notify; nothing when closed.
  void Shutdown();

  // Closes once: records a copy of E (may be null), calls OnDisconnect, ends the handshake
  // state and closes the receive buffer so that waiting senders and readers return. Never
  // raises.
  void Close(const Exception* E) noexcept;
  // Close without an error, then OnDisconnect once more if it is still set, and clears it.
  void Disconnect() noexcept;
  bool GetClosed() const { return closed_.load(); }

  // A copy of the pending exception (the controller keeps it), or null.
  std::unique_ptr<Exception> GetPendingException() const;
  // Raises the pending exception once: afterwards the controller no longer holds it.
  void CheckPendingException();

  THxSSLSessionInfo* GetSessionInfo() const;
  THxCertificate* GetPeerCertificate() const;
  void SetOnDataReceived(TNotifyEvent Value) {
    receiveBuffer_->SetOnDataReceived(std::move(Value));
  }
  TNotifyEvent GetOnDataReceived() const { return receiveBuffer_->GetOnDataReceived(); }

  void SetOnSendData(THxSendDataEvent Value);
  void SetOnReceiveData(THxReceiveDataEvent Value);
  void SetOnDisconnect(TNotifyEvent Value);
  TNotifyEvent GetOnDisconnect() const;

  THxSecurityOptions* GetOptions() const { return options_; }
  TRecordLayer* GetRecordLayer() const { return recordLayer_.get(); }
  TReceiveBuffer* GetReceiveBuffer() const { return receiveBuffer_.get(); }

 protected:
  // Reads from the transport: Count above 0 reads exactly Count bytes; 0 reads once, up to
  // TransportReadSize bytes, unless unprocessed bytes are buffered.
  void ReadTransport(Integer Count);
  // Processes the buffered records, reading exactly the bytes a partial record still needs;
  // then drains the output (also after an error, so that an alert reaches the peer).
  THxSSLStatus ProcessIncoming();
  // Hands the record layer's output to OnSendData; a failure closes the controller with it.
  void Flush() noexcept;
  // Closes with the exception being handled.
  void CloseWithCurrentException() noexcept;
  // The options' Timeout for a wait: no limit (-1) for 0 or less.
  Integer WaitTimeout() const;
  // By when the running handshake must be done (GetTickCount64 milliseconds); 0 when no
  // handshake runs or the options set no limit.
  UInt64 HandshakeDeadline() const;
  // Raises EHxError seTimeoutSession when the running handshake is out of time.
  void CheckHandshakeDeadline() const;
  // Waits up to Milliseconds for the transport to have bytes; false when it had none in that
  // time. A transport that cannot tell answers true at once (the base does).
  virtual bool WaitTransport(Integer Milliseconds);

  // Marks the calling thread as the one that reads and processes records while it lives.
  class TReading {
   public:
    explicit TReading(TSecureController& Owner);
    // Takes over a read lock the caller already entered.
    TReading(TSecureController& Owner, std::adopt_lock_t);
    TReading(const TReading&) = delete;
    TReading& operator=(const TReading&) = delete;
    ~TReading();

   private:
    TSecureController& owner_;
    std::thread::id previous_;
  };

  THxSecurityOptions* options_;  // not owned
  std::unique_ptr<TRecordMessage> record_;
  std::unique_ptr<TRecordLayer> recordLayer_;
  std::unique_ptr<TReceiveBuffer> receiveBuffer_;

 private:
  void RunHandshake();
  // Application data, split as 1 and n-1 bytes where the first record's IV is known to the
  // peer in advance (CBC below TLS 1.1).
  void SendApplicationData(const Byte* Data, Integer Count);
  bool SplitsFirstByte() const;
  THxSendDataEvent SendHook() const;
  THxReceiveDataEvent ReceiveHook() const;

  // Reads the transport until the running handshake is over (Send during a renegotiation).
  void FinishHandshake();

  mutable TCriticalSection lock_;
  // Held by the thread that reads the transport and processes records; readerThread_ names it,
  // so that a call from inside that processing (a data hook) does not start it again.
  TCriticalSection readLock_;
  std::atomic<std::thread::id> readerThread_{};
  std::atomic<bool> closed_{false};
  std::unique_ptr<Exception> pending_;  // guarded by lock_
  THxSendDataEvent onSendData_;         // hooks guarded by lock_
  THxReceiveDataEvent onReceiveData_;
  TNotifyEvent onDisconnect_;
};
