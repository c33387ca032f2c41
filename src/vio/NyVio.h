#pragma once
// Module NyVio: the virtual I/O base. TNyVio is the abstract byte-stream transport that the
// security library's socket, TCP and HTTP-tunnel transports and the I/O-handler adapter build
// on: buffered reading with a 32 KB read-ahead, complete writes with retries, closing once with
// a one-shot after-disconnect notification, and asynchronous receive on a thread of its own.
// SocketException is the exception of the transport layer. This header is the unit's: it also
// brings the network options (NyVio_Options.h) and the web connection handler
// (NyVio_WebHandler.h). The I/O handlers, which serve the data-access connections, build on it
// from access/NyVio_Handler.h.
//
// A transport does no networking here; a descendant supplies it by overriding ReadNoWait,
// WriteNoWait, Connect, WaitForData and, to interrupt and release its connection, Abort and
// FreeHandle. Failed reads and writes do not raise: they return 0 or less and leave the reason
// in LastError and LastErrorCode.

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "rtl/Classes.h"
#include "rtl/SyncObjs.h"
#include "rtl/SysUtils.h"
#include "rtl/System.h"
#include "vio/NyVio_Options.h"
#include "vio/NyVio_WebHandler.h"

// The failure of a transport, with the system's error code (0 when there is none).
class SocketException : public Exception {
  NY_CLASS(SocketException, Exception)
 public:
  explicit SocketException(AnsiString message) : Exception(std::move(message)) {}
  // The CreateWithCode form.
  SocketException(AnsiString message, Int32 errorCode)
      : Exception(std::move(message)), ErrorCode(errorCode) {}
  static SocketException CreateFmt(std::string_view fmt, std::initializer_list<FormatArg> args,
                                   Int32 errorCode) {
    return SocketException(Format(fmt, args), errorCode);
  }
  [[noreturn]] void Raise() const override { throw *this; }

  Int32 ErrorCode = 0;
};

// The handle of an asynchronous read. TNyVio hands out an empty one and never looks at it.
using TAsyncResult = std::shared_ptr<TObject>;
// Runs on the receive thread when data has arrived; it must consume the data (normally through
// EndRead), or the thread calls it again at once.
using TAsyncCallback = std::function<void(const TAsyncResult& asyncResult)>;

class TAsyncReceiveThread;

class TNyVio : public TObject {
  NY_CLASS(TNyVio, TObject)
 public:
  // The size of the read-ahead buffer; requests of ReadDirectThreshold bytes or more bypass it.
  static constexpr Integer ReadBufferSize = 32768;
  static constexpr Integer ReadDirectThreshold = 2048;

  TNyVio();
  TNyVio(const TNyVio&) = delete;
  TNyVio& operator=(const TNyVio&) = delete;
  // Closes (exceptions dropped) and frees a remaining receive thread. Only TNyVio's own
  // operations run here: a descendant calls CloseForDestroy first in its own destructor.
  ~TNyVio() override;

  // Time-outs are in units the transport defines (the socket transports use seconds); the base
  // keeps none. SetTimeout sets the receive and then the connection time-out.
  virtual Integer GetTimeout() const;
  virtual void SetTimeout(Integer value);
  virtual Integer GetConnectionTimeout() const;
  virtual void SetConnectionTimeout(Integer value);
  virtual Integer GetSendTimeout() const;
  virtual void SetSendTimeout(Integer value);
  virtual Integer GetReceiveTimeout() const;
  virtual void SetReceiveTimeout(Integer value);

  // True while not closed; transports answer from their connection.
  virtual bool GetConnected() const;
  // Makes calls blocked on the connection (WaitForData, reads, writes) return; any thread may
  // call it.
  virtual void Abort();
  // Releases the connection's handle. May run more than once for one connection.
  virtual void FreeHandle();
  // 1 when data is waiting (WaitForData with time-out 0), else 0.
  virtual Integer HasData();
  // The first step of every open: clears the closed state and the read-ahead. Answers false; a
  // descendant calls it first, then opens its connection and answers whether that worked.
  virtual bool TryConnect();
  // Opens the connection; raises on failure.
  virtual void Connect();
  // Closes once: the first call (from any thread) interrupts the connection, stops the receive
  // thread, releases the handle and then calls the after-disconnect notification. Later calls
  // only stop a receive thread.
  virtual void Close();
  // One read of at most count bytes into buffer + offset, or one write; 0 or less on failure,
  // with LastError and LastErrorCode set (a read of 0 with no error is the end of the stream).
  virtual Integer ReadNoWait(void* buffer, Integer offset, Integer count);
  virtual Integer WriteNoWait(const void* buffer, Integer offset, Integer count);
  // Reads count bytes, fewer only when a read fails or the stream ends. Small requests are
  // served from the read-ahead. One thread reads at a time.
  virtual Integer Read(void* buffer, Integer offset, Integer count);
  // Writes count bytes; stops early when a write fails with an error code, or after three
  // writes in a row that moved nothing (10 ms apart). Answers the bytes written.
  virtual Integer Write(const void* buffer, Integer offset, Integer count);
  // Waits up to timeout milliseconds (-1 without limit) for data to read.
  virtual bool WaitForData(Integer timeout);
  // Starts an asynchronous read of up to count bytes into buffer + offset: callback runs on the
  // receive thread once data has arrived, and normally calls EndRead. Raises "Input/Output
  // error" while another read is pending. state is not used. The buffer must stay valid until
  // EndRead.
  virtual void BeginRead(TAsyncResult& asyncResult, void* buffer, Integer offset, Integer count,
                         TAsyncCallback callback, TObject* state);
  // Completes the pending read: answers the bytes read. A read of nothing ends the receive
  // thread (which closes the transport) and raises SocketException with the last error when
  // one is recorded and the transport was not closed. Raises "Input/Output error" when no read
  // is pending.
  virtual Integer EndRead(const TAsyncResult& asyncResult);

  // Stores the one-shot notification that the next first Close calls, with this transport as
  // sender, after the lock is released; its exceptions are dropped.
  void SetAfterDisconnect(TNotifyEvent value);
  // Stores value as SetAfterDisconnect does and answers the notification it replaces, in one
  // step, so that a wrapper can chain to the previous one without losing a Close in between.
  TNotifyEvent ExchangeAfterDisconnect(TNotifyEvent value);
  // Switches asynchronous receive on (the receive thread calls OnAsyncReceive whenever data is
  // waiting) or off.
  void SetAsyncReceive(bool value);
  // Asks the receive thread to end, without waiting; as it ends it closes the transport.
  void StopAsyncReceive();
  // While set (a GetTickCount64 time; 0 clears it), the receive thread waits for data no longer
  // than until then, and at that time calls its callback even without data, so that the owner
  // can end a connection whose peer keeps it waiting.
  void SetAsyncReceiveDeadline(UInt64 value) { AsyncReceiveDeadline.store(value); }
  // Waits until the receive thread has ended; returns at once when there is none.
  void WaitForAsyncFinished();

  // The last transport error; set by the descendants' reads and writes.
  AnsiString LastError;
  Int32 LastErrorCode = 0;
  // Called on the receive thread while asynchronous receive is on. Assign it before switching
  // asynchronous receive on.
  TNotifyEvent OnAsyncReceive;

 protected:
  // For the destructor of a descendant: Close (the descendant's own, exceptions dropped) and
  // stop the receive thread while the whole object still exists.
  void CloseForDestroy() noexcept;

  // Set once Close begins, cleared by TryConnect.
  std::atomic<bool> Closed{false};
  // Guards the transition into Closed, AfterDisconnect and AsyncThread.
  TCriticalSection Lock;
  TBytes ReadBuffer;  // ReadBufferSize bytes once TryConnect ran
  Integer ReadCount = 0;
  Integer ReadPos = 0;

 private:
  friend class TAsyncReceiveThread;
  using TThreadRef = std::shared_ptr<TAsyncReceiveThread>;

  // The receive thread, or null. Shared so that an operation can use it outside Lock while
  // another thread stops it.
  TThreadRef CurrentAsyncThread();
  // A running receive thread restarted with the arguments, or a new one (replacing one that
  // ended with an earlier connection).
  void StartAsyncThread(TAsyncCallback callback, void* buffer, Integer offset, Integer count);
  // Takes the receive thread out, ends it and frees it; nothing when called on that thread.
  // Answers whether it was still running (and so released the handle as it ended).
  bool StopAsyncThread();
  void NotifyAfterDisconnect();
  // Copies up to count buffered bytes to dest; answers the count.
  Integer ReadFromBuffer(Byte* dest, Integer count);

  TNotifyEvent AfterDisconnect;  // guarded by Lock
  TThreadRef AsyncThread;        // guarded by Lock
  bool AsyncReceive = false;
  // Reset while a receive thread works; signalled when it ends and while there is none, so
  // that a wait for its end never outlasts it.
  TEvent AsyncFinishedEvent{true, true};
  std::atomic<UInt64> AsyncReceiveDeadline{0};
};

// The fields of a receive thread.
class TAsyncThread : public TThread {
  NY_CLASS(TAsyncThread, TThread)
 public:
  TAsyncThread() = default;

 protected:
  TCriticalSection CallbackLock;   // around Callback and the read target
  TEvent StartEvent{true, false};  // the thread works while it is signalled
  TNyVio* Vio = nullptr;           // the transport it serves, not owned
  TAsyncCallback Callback;
  void* Buffer = nullptr;  // the read target of BeginRead
  Integer Offset = 0;
  Integer Count = 0;
};

// The receive thread of a transport: while signalled, waits for data and calls its callback;
// when it ends, for any reason, it releases the handle and closes the transport.
class TAsyncReceiveThread : public TAsyncThread {
  NY_CLASS(TAsyncReceiveThread, TAsyncThread)
 public:
  // Restarted with the arguments; the owner stores the thread and then starts it.
  TAsyncReceiveThread(TNyVio* vio, TAsyncCallback callback, void* buffer, Integer offset,
                      Integer count);
  ~TAsyncReceiveThread() override;

  // Stores the arguments (callback moved from) and lets the thread work; false, with nothing
  // taken, once the thread has let go of its transport and is ending.
  bool Restart(TNyVio* vio, TAsyncCallback& callback, void* buffer, Integer offset, Integer count);
  // Stops the notifications: after it returns no callback runs or starts until Restart.
  void Stop();
  // Ends the loop: terminated and woken.
  void Finish();
  bool HasCallback();
  // The read target of a pending read; false when none is pending.
  bool PendingRead(void*& buffer, Integer& offset, Integer& count);

  // True on the receive thread of vio.
  static bool IsReceiveThreadOf(const TNyVio* vio);

 protected:
  void Execute() override;

 private:
  // Releases the handle, closes the transport and marks the thread's work done.
  void ReleaseTransport() noexcept;
  bool Released = false;  // under CallbackLock: ReleaseTransport ran, no Restart is taken
};
