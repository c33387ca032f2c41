#include "vio/NyVio.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/NyTypes.h"
#include "vio/NyVio_Consts.h"

NY_CLASS_IMPL(SocketException, Exception)
NY_CLASS_IMPL(TNyVio, TObject)
NY_CLASS_IMPL(TAsyncThread, TThread)
NY_CLASS_IMPL(TAsyncReceiveThread, TAsyncThread)

namespace {

constexpr Integer WriteRetries = 3;
constexpr UInt32 WriteRetryPause = 10;  // milliseconds

// The transport whose receive thread this is; null on every other thread.
thread_local const TNyVio* receiveThreadVio = nullptr;

using TLockGuard = std::lock_guard<TCriticalSection>;

}  // namespace

// ---- TNyVio ----

TNyVio::TNyVio() = default;

TNyVio::~TNyVio() {
  CloseForDestroy();
}

void TNyVio::CloseForDestroy() noexcept {
  try {
    Close();
  } catch (...) {
    // Destruction goes on whatever the transport reports.
  }
  try {
    StopAsyncThread();
  } catch (...) {
    // Likewise: a receive thread that cannot be stopped is left to end on its own.
  }
}

Integer TNyVio::GetTimeout() const {
  return GetReceiveTimeout();
}

void TNyVio::SetTimeout(Integer value) {
  SetReceiveTimeout(value);
  SetConnectionTimeout(value);
}

Integer TNyVio::GetConnectionTimeout() const {
  return 0;
}
void TNyVio::SetConnectionTimeout(Integer /*value*/) {}
Integer TNyVio::GetSendTimeout() const {
  return 0;
}
void TNyVio::SetSendTimeout(Integer /*value*/) {}
Integer TNyVio::GetReceiveTimeout() const {
  return 0;
}
void TNyVio::SetReceiveTimeout(Integer /*value*/) {}

bool TNyVio::GetConnected() const {
  return !Closed;
}
void TNyVio::Abort() {}
void TNyVio::FreeHandle() {}

Integer TNyVio::HasData() {
  return WaitForData(0) ? 1 : 0;
}

bool TNyVio::TryConnect() {
  Closed = false;
  ReadCount = 0;
  ReadPos = 0;
  ReadBuffer.resize(ReadBufferSize);
  return false;
}

void TNyVio::Connect() {
  AbstractError();
}

void TNyVio::Close() {
  bool first = false;
  if (!Closed) {
    TLockGuard guard(Lock);
    if (!Closed) {
      Closed = true;
      first = true;
    }
  }
  if (!first) {
    StopAsyncThread();
    return;
  }
  try {
    Abort();
    // A receive thread that was still running released the handle as it ended; on that thread
    // itself the release comes when its loop ends.
    if (!TAsyncReceiveThread::IsReceiveThreadOf(this) && !StopAsyncThread()) FreeHandle();
  } catch (...) {
    NotifyAfterDisconnect();
    throw;
  }
  NotifyAfterDisconnect();
}

Integer TNyVio::ReadNoWait(void* /*buffer*/, Integer /*offset*/, Integer /*count*/) {
  AbstractError();
}

Integer TNyVio::WriteNoWait(const void* /*buffer*/, Integer /*offset*/, Integer /*count*/) {
  AbstractError();
}

Integer TNyVio::ReadFromBuffer(Byte* dest, Integer count) {
  const Integer n = std::min(count, ReadCount - ReadPos);
  if (n <= 0) return 0;
  std::memcpy(dest, ReadBuffer.data() + ReadPos, static_cast<size_t>(n));
  ReadPos += n;
  if (ReadPos >= ReadCount) {
    ReadPos = 0;
    ReadCount = 0;
  }
  return n;
}

Integer TNyVio::Read(void* buffer, Integer offset, Integer count) {
  if (count <= 0) return 0;
  Byte* dest = static_cast<Byte*>(buffer) + offset;
  Integer result = ReadFromBuffer(dest, count);
  if (result == count) return result;
  NY_ASSERT(ReadPos == 0 && ReadCount == 0, "NyVio");

  const Integer size = static_cast<Integer>(ReadBuffer.size());
  if (count - result < ReadDirectThreshold && size > 0) {
    const Integer n = ReadNoWait(ReadBuffer.data(), 0, size);
    if (n > 0) {
      NY_ASSERT(n <= size, "NyVio");
      ReadCount = n;
      result += ReadFromBuffer(dest + result, count - result);
    } else if (LastErrorCode != 0) {
      return result;
    }
  }
  while (result < count) {
    const Integer n = ReadNoWait(buffer, offset + result, count - result);
    if (n <= 0) break;
    result += n;
  }
  return result;
}

Integer TNyVio::Write(const void* buffer, Integer offset, Integer count) {
  Integer result = 0;
  Integer retries = WriteRetries;
  while (result < count) {
    const Integer n = WriteNoWait(buffer, offset + result, count - result);
    if (n > 0) {
      result += n;
      retries = WriteRetries;
      continue;
    }
    if (LastErrorCode != 0 || --retries == 0) break;
    TThread::Sleep(WriteRetryPause);
  }
  return result;
}

bool TNyVio::WaitForData(Integer /*timeout*/) {
  throw Exception(Format(SFunctionMustBeOverriden, {"TNyVio.WaitForData"}));
}

void TNyVio::BeginRead(TAsyncResult& asyncResult, void* buffer, Integer offset, Integer count,
                       TAsyncCallback callback, TObject* /*state*/) {
  const TThreadRef thread = CurrentAsyncThread();
  if (thread && thread->HasCallback()) throw Exception(SInputOutputError);
  asyncResult.reset();
  StartAsyncThread(std::move(callback), buffer, offset, count);
}

Integer TNyVio::EndRead(const TAsyncResult& /*asyncResult*/) {
  const TThreadRef thread = CurrentAsyncThread();
  void* buffer = nullptr;
  Integer offset = 0;
  Integer count = 0;
  if (!thread || !thread->PendingRead(buffer, offset, count)) throw Exception(SInputOutputError);
  thread->Stop();
  const Integer result = GetConnected() ? ReadNoWait(buffer, offset, count) : 0;
  if (result <= 0) {
    // Woken as well, so that it ends even when EndRead runs outside its callback.
    thread->Finish();
    if (!LastError.empty() && !Closed) throw SocketException(LastError, LastErrorCode);
  }
  return result;
}

void TNyVio::SetAfterDisconnect(TNotifyEvent value) {
  TLockGuard guard(Lock);
  AfterDisconnect = std::move(value);
}

TNotifyEvent TNyVio::ExchangeAfterDisconnect(TNotifyEvent value) {
  TLockGuard guard(Lock);
  return std::exchange(AfterDisconnect, std::move(value));
}

void TNyVio::SetAsyncReceive(bool value) {
  if (value != AsyncReceive) {
    AsyncReceive = value;
    if (value) {
      StartAsyncThread(
          [this](const TAsyncResult&) {
            if (OnAsyncReceive) OnAsyncReceive(this);
          },
          nullptr, 0, 0);
      return;
    }
  }
  if (!value) {
    if (const TThreadRef thread = CurrentAsyncThread()) thread->Stop();
  }
}

void TNyVio::StopAsyncReceive() {
  if (const TThreadRef thread = CurrentAsyncThread()) thread->Finish();
}

void TNyVio::WaitForAsyncFinished() {
  AsyncFinishedEvent.WaitFor(INFINITE);
}

TNyVio::TThreadRef TNyVio::CurrentAsyncThread() {
  TLockGuard guard(Lock);
  return AsyncThread;
}

void TNyVio::StartAsyncThread(TAsyncCallback callback, void* buffer, Integer offset,
                              Integer count) {
  TThreadRef current = CurrentAsyncThread();
  if (current && !current->Finished() && current->Restart(this, callback, buffer, offset, count))
    return;
  // A thread that ended (or is ending) with an earlier connection cannot be restarted: it gives
  // way.
  if (current) {
    StopAsyncThread();
    current.reset();
  }
  auto thread =
      std::make_shared<TAsyncReceiveThread>(this, std::move(callback), buffer, offset, count);
  TThreadRef previous;
  {
    TLockGuard guard(Lock);
    previous = std::exchange(AsyncThread, thread);
    AsyncFinishedEvent.ResetEvent();
  }
  try {
    thread->Start();
  } catch (...) {
    {
      TLockGuard guard(Lock);
      if (AsyncThread == thread) AsyncThread.reset();
    }
    AsyncFinishedEvent.SetEvent();
    throw;
  }
}

bool TNyVio::StopAsyncThread() {
  // The receive thread ends on its own; the owner frees it later.
  if (TAsyncReceiveThread::IsReceiveThreadOf(this)) return false;
  TThreadRef thread;
  {
    TLockGuard guard(Lock);
    thread = std::move(AsyncThread);
    AsyncThread.reset();
  }
  if (!thread) return false;
  const bool wasRunning = !thread->Finished();
  thread->Finish();
  thread->WaitFor();
  return wasRunning;
}

void TNyVio::NotifyAfterDisconnect() {
  TNotifyEvent handler;
  {
    TLockGuard guard(Lock);
    handler = std::exchange(AfterDisconnect, nullptr);
  }
  // Called outside the lock: the handler may reconnect, close or free other transports.
  if (!handler) return;
  try {
    handler(this);
  } catch (...) {
    // A notification must not change the outcome of closing.
  }
}

// ---- TAsyncReceiveThread ----

TAsyncReceiveThread::TAsyncReceiveThread(TNyVio* vio, TAsyncCallback callback, void* buffer,
                                         Integer offset, Integer count) {
  Restart(vio, callback, buffer, offset, count);
}

TAsyncReceiveThread::~TAsyncReceiveThread() {
  // Freed on its own thread only when its transport was freed from a callback; then nobody can
  // wait for it (the base detaches it).
  if (ThreadID() == TThread::CurrentThreadId()) return;
  try {
    Finish();
    WaitFor();
  } catch (...) {
    // A destructor has no caller to tell; the thread ends on its own once it is woken.
  }
}

bool TAsyncReceiveThread::Restart(TNyVio* vio, TAsyncCallback& callback, void* buffer,
                                  Integer offset, Integer count) {
  {
    TLockGuard guard(CallbackLock);
    if (Released) return false;
    Vio = vio;
    Callback = std::move(callback);
    Buffer = buffer;
    Offset = offset;
    Count = count;
  }
  StartEvent.SetEvent();
  return true;
}

void TAsyncReceiveThread::Stop() {
  StartEvent.ResetEvent();
  TLockGuard guard(CallbackLock);
  Callback = nullptr;
}

void TAsyncReceiveThread::Finish() {
  Terminate();
  StartEvent.SetEvent();
}

bool TAsyncReceiveThread::HasCallback() {
  TLockGuard guard(CallbackLock);
  return static_cast<bool>(Callback);
}

bool TAsyncReceiveThread::PendingRead(void*& buffer, Integer& offset, Integer& count) {
  TLockGuard guard(CallbackLock);
  if (!Callback) return false;
  buffer = Buffer;
  offset = Offset;
  count = Count;
  return true;
}

bool TAsyncReceiveThread::IsReceiveThreadOf(const TNyVio* vio) {
  return vio && receiveThreadVio == vio;
}

void TAsyncReceiveThread::Execute() {
  TNyVio* vio;
  {
    TLockGuard guard(CallbackLock);
    vio = Vio;
  }
  receiveThreadVio = vio;
  vio->AsyncFinishedEvent.ResetEvent();
  try {
    while (!Terminated() && !vio->Closed) {
      StartEvent.WaitFor(INFINITE);
      if (Terminated() || vio->Closed) break;
      const UInt64 deadline = vio->AsyncReceiveDeadline.load();
      if (!deadline) {
        // An unlimited wait that finds no data means the connection is gone: end, instead of
        // asking again at once for ever.
        if (!vio->WaitForData(-1)) break;
      } else {
        const UInt64 now = GetTickCount64();
        const Integer wait =
            now >= deadline ? 0 : Integer(std::min<UInt64>(deadline - now, 0x7FFFFFFF));
        if (!vio->WaitForData(wait)) {
          if (Terminated() || vio->Closed || !vio->GetConnected()) break;
          // Woken before the time (the deadline moved): wait again.
          if (GetTickCount64() < deadline) continue;
        }
      }
      if (Terminated() || vio->Closed) break;
      TLockGuard guard(CallbackLock);
      if (Callback) {
        // A copy runs: the callback may clear or replace Callback (EndRead, BeginRead).
        const TAsyncCallback callback = Callback;
        callback(TAsyncResult());
      }
    }
  } catch (...) {
    ReleaseTransport();
    throw;  // kept as the thread's FatalException
  }
  ReleaseTransport();
}

void TAsyncReceiveThread::ReleaseTransport() noexcept {
  TNyVio* vio = Vio;
  try {
    vio->FreeHandle();
  } catch (...) {
    // The thread is ending: a transport that fails to let go is closed next regardless.
  }
  try {
    vio->Close();
  } catch (...) {
    // The thread is ending and has nobody to tell; waiters are released below regardless.
  }
  try {
    // Before the finished event: a read begun once a waiter is released must not reach this
    // thread, which would drop it.
    TLockGuard guard(CallbackLock);
    Callback = nullptr;
    Released = true;
  } catch (...) {
    // Only the lock can fail here; the thread ends without running the callback again.
  }
  receiveThreadVio = nullptr;
  vio->AsyncFinishedEvent.SetEvent();
}
