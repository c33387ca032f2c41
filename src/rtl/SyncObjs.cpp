#include "rtl/SyncObjs.h"

#include <pthread.h>
#include <time.h>

#include <cxxabi.h>
#include <chrono>
#include <cstdio>
#include <deque>
#include <system_error>

NY_CLASS_IMPL(TCriticalSection, TObject)
NY_CLASS_IMPL(TEvent, TObject)
NY_CLASS_IMPL(TThread, TObject)

// ---- TEvent ----

TCriticalSection::TCriticalSection() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  const int rc = pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_mutex_init");
}

TCriticalSection::~TCriticalSection() {
  pthread_mutex_destroy(&mutex_);
}

void TCriticalSection::Enter() {
  const int rc = pthread_mutex_lock(&mutex_);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_mutex_lock");
}

TEvent::~TEvent() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (waiters_ == 0) return;
  destroying_ = true;
  signal_.notify_all();
  left_.wait(lock, [this] { return waiters_ == 0; });
}

void TEvent::SetEvent() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = true;
  if (manualReset_)
    signal_.notify_all();
  else
    signal_.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = false;
}

TWaitResult TEvent::WaitFor(UInt32 timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [this] { return signaled_ || destroying_; };
  if (!ready() && timeout != 0) {
    ++waiters_;
    if (timeout == INFINITE) {
      signal_.wait(lock, ready);
    } else {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
      signal_.wait_until(lock, deadline, ready);
    }
    --waiters_;
    // Notified under the lock: the destructor cannot free left_ before this returns.
    if (destroying_ && waiters_ == 0) left_.notify_all();
  }
  if (destroying_) return wrAbandoned;
  if (!signaled_) return wrTimeout;
  if (!manualReset_) signaled_ = false;
  return wrSignaled;
}

// ---- TThread ----

TThread::~TThread() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Deleted by its own thread (FreeOnTerminate): nobody is left to join it.
    thread_.detach();
    return;
  }
  try {
    Terminate();
  } catch (...) {
    // A destructor must not raise; the thread is joined regardless.
  }
  Join();
}

void TThread::Start() {
  std::lock_guard<std::mutex> lock(stateLock_);
  if (started_) throw EThread("Thread already started");
  try {
    thread_ = std::thread(Run, this);
  } catch (const std::system_error& e) {
    throw EThread(AnsiString("Thread creation error: ") + e.what());
  }
  started_ = true;
  threadId_.store(static_cast<TThreadID>(thread_.native_handle()));
}

void TThread::Terminate() {
  terminated_.store(true);
  TerminatedSet();
}

void TThread::SetFreeOnTerminate(bool value) {
  std::lock_guard<std::mutex> lock(stateLock_);
  freeOnTerminate_.store(value);
}

std::exception_ptr TThread::FatalException() const {
  if (!finished_.load()) return nullptr;
  return fatalException_;
}

namespace {

bool MainThreadQueueOpen();

}  // namespace

void TThread::Join() noexcept {
  if (IsMainThread()) {
    // A thread may be waiting in Synchronize for the main thread, which is about to wait for it.
    while (!finished_.load() && MainThreadQueueOpen()) {
      try {
        CheckSynchronize(5);
      } catch (...) {
        break;  // out of memory: fall back to the plain join
      }
    }
  }
  std::lock_guard<std::mutex> lock(joinLock_);
  if (!thread_.joinable()) return;
  try {
    thread_.join();
  } catch (...) {
    // Only fails for a thread that cannot be joined; nothing is left to wait for then.
  }
}

Int32 TThread::WaitFor() {
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    if (!started_) return ReturnValue;
    if (threadId_.load() == CurrentThreadId()) {
      if (finished_.load()) return ReturnValue;
      throw EThread("Thread cannot wait for itself");
    }
    if (freeOnTerminate_.load()) throw EThread("Cannot wait for a thread that frees itself");
    ++waiters_;
  }
  Join();
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    --waiters_;
  }
  return ReturnValue;
}

void TThread::Run(TThread* self) {
  self->threadId_.store(CurrentThreadId());
  try {
    self->Execute();
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind
  } catch (...) {
    self->fatalException_ = std::current_exception();
  }
  bool freeSelf;
  {
    // Start holds this lock until thread_ is assigned, so the object is complete here.
    std::lock_guard<std::mutex> lock(self->stateLock_);
    self->finished_.store(true);
    freeSelf = self->freeOnTerminate_.load() && self->waiters_ == 0;
  }
  if (freeSelf) delete self;
}

void TThread::Sleep(UInt32 milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

TThreadID TThread::CurrentThreadId() {
  return static_cast<TThreadID>(pthread_self());
}

namespace {

// One queued call of Synchronize; it lives on the stack of the waiting thread.
struct TSyncRequest {
  const std::function<void()>* Method;
  std::exception_ptr Error;
  bool Done = false;
};

struct TMainThreadQueue {
  std::mutex Lock;                  // guards the fields below
  std::condition_variable Changed;  // a request was queued or done, or the queue closed
  bool Open = false;
  std::deque<TSyncRequest*> Requests;
};

TMainThreadQueue& MainQueue() {
  static TImmortal<TMainThreadQueue> queue;
  return queue.value;
}

// Held while any synchronised method runs, wherever it runs.
std::recursive_mutex& SyncLock() {
  static TImmortal<std::recursive_mutex> lock;
  return lock.value;
}

bool MainThreadQueueOpen() {
  TMainThreadQueue& q = MainQueue();
  std::lock_guard<std::mutex> lock(q.Lock);
  return q.Open;
}

void CheckMainThread(const char* operation) {
  if (!IsMainThread())
    throw EThread(AnsiString(operation) + " called from a thread that is not the main thread");
}

// Runs the queued requests; q.Lock is held on entry and on return.
bool RunQueued(TMainThreadQueue& q, std::unique_lock<std::mutex>& lock) {
  bool ran = false;
  while (!q.Requests.empty()) {
    TSyncRequest* request = q.Requests.front();
    q.Requests.pop_front();
    lock.unlock();
    std::exception_ptr error;
    {
      std::lock_guard<std::recursive_mutex> sync(SyncLock());
      try {
        (*request->Method)();
      } catch (...) {
        error = std::current_exception();
      }
    }
    lock.lock();
    request->Error = error;
    request->Done = true;
    q.Changed.notify_all();
    ran = true;
  }
  return ran;
}

}  // namespace

void TThread::Synchronize(TThread*, const std::function<void()>& method) {
  if (!IsMainThread()) {
    TMainThreadQueue& q = MainQueue();
    std::unique_lock<std::mutex> lock(q.Lock);
    if (q.Open) {
      TSyncRequest request{&method, nullptr, false};
      q.Requests.push_back(&request);
      q.Changed.notify_all();
      q.Changed.wait(lock, [&request] { return request.Done; });
      if (request.Error) std::rethrow_exception(request.Error);
      return;
    }
  }
  std::lock_guard<std::recursive_mutex> sync(SyncLock());
  method();
}

void OpenMainThreadQueue() {
  CheckMainThread("OpenMainThreadQueue");
  TMainThreadQueue& q = MainQueue();
  std::lock_guard<std::mutex> lock(q.Lock);
  q.Open = true;
}

void CloseMainThreadQueue() {
  CheckMainThread("CloseMainThreadQueue");
  TMainThreadQueue& q = MainQueue();
  std::unique_lock<std::mutex> lock(q.Lock);
  // Closed first: what arrives from now on runs on its own thread, what is queued runs here.
  q.Open = false;
  RunQueued(q, lock);
}

bool CheckSynchronize(UInt32 timeout) {
  CheckMainThread("CheckSynchronize");
  TMainThreadQueue& q = MainQueue();
  std::unique_lock<std::mutex> lock(q.Lock);
  if (!q.Open) return false;
  if (q.Requests.empty() && timeout != 0) {
    auto ready = [&q] { return !q.Requests.empty() || !q.Open; };
    if (timeout == INFINITE)
      q.Changed.wait(lock, ready);
    else
      q.Changed.wait_for(lock, std::chrono::milliseconds(timeout), ready);
  }
  return RunQueued(q, lock);
}

// ---- the display of unhandled exceptions ----

namespace {

struct TShowExceptionState {
  std::mutex Lock;  // guards Hook
  TShowExceptionHook Hook;
};

TShowExceptionState& ShowExceptionState() {
  static TImmortal<TShowExceptionState> state;
  return state.value;
}

}  // namespace

TShowExceptionHook SetShowExceptionHook(TShowExceptionHook hook) {
  TShowExceptionState& state = ShowExceptionState();
  std::lock_guard<std::mutex> lock(state.Lock);
  std::swap(state.Hook, hook);
  return hook;
}

void ShowException(const Exception& e) noexcept {
  if (Is<EAbort>(&e)) return;
  try {
    TShowExceptionHook hook;
    {
      TShowExceptionState& state = ShowExceptionState();
      std::lock_guard<std::mutex> lock(state.Lock);
      hook = state.Hook;
    }
    if (hook) {
      hook(e);
      return;
    }
    std::fprintf(stderr, "Exception %s: %s\n", e.ClassName(), e.Message.c_str());
  } catch (...) {
    // Nothing is left to show a failing display to.
  }
}

// ---- tick counts ----

UInt64 GetTickCount64() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<UInt64>(ts.tv_sec) * 1000u + static_cast<UInt64>(ts.tv_nsec) / 1000000u;
}

UInt32 GetTickCount() {
  return static_cast<UInt32>(GetTickCount64());
}

// ---- main thread ----

namespace {

std::atomic<TThreadID> mainThreadId{0};

// Runs during the library's static initialisation, on the loading thread.
const bool mainThreadRecorded = (MainThreadID(), true);

}  // namespace

TThreadID MainThreadID() {
  TThreadID id = mainThreadId.load();
  if (id != 0) return id;
  // Reached first during static initialisation (possibly from another unit's initialiser,
  // which runs on the same loading thread).
  TThreadID expected = 0;
  id = TThread::CurrentThreadId();
  mainThreadId.compare_exchange_strong(expected, id);
  return mainThreadId.load();
}

bool IsMainThread() {
  return MainThreadID() == TThread::CurrentThreadId();
}
