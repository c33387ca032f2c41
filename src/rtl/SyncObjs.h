#pragma once
// Threads and their synchronisation: a re-entrant critical section, events, the thread class,
// the monotonic tick counts and the main-thread test.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "rtl/System.h"

// A wait without time limit.
inline constexpr UInt32 INFINITE = 0xFFFFFFFF;

enum TWaitResult : Byte { wrSignaled, wrTimeout, wrAbandoned, wrError, wrIOCompletion };

// A re-entrant lock: the holding thread may enter again and must leave as often as it entered,
// on the same thread. lock/unlock/try_lock make it usable with std::lock_guard and friends.
class TCriticalSection : public TObject {
  NY_CLASS(TCriticalSection, TObject)
 public:
  TCriticalSection();
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;
  ~TCriticalSection() override;

  void Enter();
  void Leave() { pthread_mutex_unlock(&mutex_); }
  bool TryEnter() { return pthread_mutex_trylock(&mutex_) == 0; }
  void Acquire() { Enter(); }
  void Release() { Leave(); }

  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  // A mutex destroyed explicitly: a lock whose end the thread checkers see cannot be mistaken
  // for a later lock at the same address.
  pthread_mutex_t mutex_;
};

// An event: manual-reset (stays signalled until ResetEvent, releases every waiter) or
// auto-reset (each signal releases one waiter and resets itself). Timed waits run on the
// monotonic clock. Destroying an event releases threads still waiting in WaitFor with
// wrAbandoned and returns only after they have left it.
class TEvent : public TObject {
  NY_CLASS(TEvent, TObject)
 public:
  explicit TEvent(bool manualReset = true, bool initialState = false)
      : manualReset_(manualReset), signaled_(initialState) {}
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;
  ~TEvent() override;

  void SetEvent();
  void ResetEvent();
  // timeout in milliseconds; 0 only tests the state; INFINITE waits without limit.
  TWaitResult WaitFor(UInt32 timeout = INFINITE);

  bool ManualReset() const { return manualReset_; }

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
  std::condition_variable left_;  // a waiter left during destruction
  const bool manualReset_;
  bool signaled_;
  bool destroying_ = false;
  int waiters_ = 0;
};

// The platform's thread identifier: the pthread id as an integer; never 0 for a live thread.
using TThreadID = UInt64;

// A thread of execution whose work is the virtual Execute.
//
// A thread is created suspended and runs Execute on a new thread once Start is called: a base
// constructor cannot start it, because the descendant's Execute and fields do not exist yet.
// A descendant that starts at once calls Start as the last statement of its own constructor.
//
// A descendant whose Execute uses its own fields must stop the thread in its own destructor
// (Terminate, wake whatever Execute waits on, WaitFor): the base destructor also terminates
// and joins a running thread, but only after the descendant's fields are gone.
//
// An exception escaping Execute ends the thread and is kept (FatalException); it never ends the
// process.
class TThread : public TObject {
  NY_CLASS(TThread, TObject)
 public:
  TThread() = default;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  ~TThread() override;

  // Starts Execute on a new thread; raises EThread when already started or when the system
  // cannot create the thread.
  void Start();
  // Sets the terminated flag that Execute polls, then calls TerminatedSet.
  void Terminate();
  bool Terminated() const { return terminated_.load(); }
  // True once Execute has returned (or raised).
  bool Finished() const { return finished_.load(); }

  // Waits for Execute to end and returns ReturnValue. Returns at once for a thread that was
  // never started, or when called from the thread itself after Execute ended (a destructor run
  // by FreeOnTerminate). Raises EThread when called from the thread itself while Execute runs,
  // or for a thread that frees itself.
  Int32 WaitFor();

  // When set, the thread deletes itself after Execute ends; the owner then no longer touches
  // it. Setting it after Execute has ended, or while another thread waits in WaitFor, has no
  // effect: the owner frees the object as usual.
  bool FreeOnTerminate() const { return freeOnTerminate_.load(); }
  void SetFreeOnTerminate(bool value);

  // 0 until Start.
  TThreadID ThreadID() const { return threadId_.load(); }
  // The exception that escaped Execute (null when none); valid once Finished.
  std::exception_ptr FatalException() const;

  static void Sleep(UInt32 milliseconds);
  static TThreadID CurrentThreadId();

  // Runs method while the caller waits; exceptions of method pass to the caller. There is no
  // main-thread message loop inside a host interpreter, so by default the method runs on the
  // calling thread under one process-wide re-entrant lock: synchronised methods never run at
  // the same time, and a synchronised method may synchronise again. While the main thread
  // services the main-thread queue (OpenMainThreadQueue), a call from another thread is queued
  // instead and runs on the main thread, under the same lock. thread may be null.
  static void Synchronize(TThread* thread, const std::function<void()>& method);
  void Synchronize(const std::function<void()>& method) { Synchronize(this, method); }

 protected:
  virtual void Execute() = 0;
  // Called by Terminate (on the terminating thread): a descendant wakes Execute here.
  virtual void TerminatedSet() {}

  // Execute's result, returned by WaitFor.
  Int32 ReturnValue = 0;

 private:
  static void Run(TThread* self);
  void Join() noexcept;

  std::thread thread_;
  std::mutex
      stateLock_;        // guards thread_ creation, the start/wait flags and the self-free decision
  std::mutex joinLock_;  // serialises joins of thread_
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> freeOnTerminate_{false};
  std::atomic<TThreadID> threadId_{0};
  bool started_ = false;
  int waiters_ = 0;
  std::exception_ptr fatalException_;
};

// Milliseconds of the monotonic clock (CLOCK_MONOTONIC): unaffected by changes of the wall
// clock. The 32-bit form wraps about every 49.7 days.
UInt64 GetTickCount64();
UInt32 GetTickCount();

// The main thread is the thread that loaded the library (its static initialisation ran there);
// inside a host interpreter that is the thread that first imported the module.
TThreadID MainThreadID();
bool IsMainThread();

// The main-thread queue of synchronised methods. Nothing services it inside the host
// interpreter, so it is closed unless a main thread that runs a loop of its own opens it; while
// it is open, TThread::Synchronize on any other thread queues its method and waits until the
// main thread runs it in CheckSynchronize, or while the main thread waits for a thread
// (TThread::WaitFor and the destructor keep servicing it, so that a thread that synchronises
// before it ends is never waited for in vain). Closing runs what is still queued. The three
// are for the main thread only; elsewhere they raise EThread.
void OpenMainThreadQueue();
void CloseMainThreadQueue();
// Runs the queued methods, oldest first, each under the synchronisation lock; with none queued,
// waits up to timeout milliseconds for one. True when a method ran. Returns false at once while
// the queue is closed. The methods' exceptions go to the threads that queued them.
bool CheckSynchronize(UInt32 timeout = 0);

// The display of an exception that nothing else can take: one raised by work that a thread of
// the library runs for others (a queued event, an interval handler). The hook, when set, is
// called instead of the default display, which writes "Exception <class>: <message>" and a line
// break to standard error. SetShowExceptionHook returns the hook it replaces; an empty function
// restores the default.
using TShowExceptionHook = std::function<void(const Exception& e)>;
TShowExceptionHook SetShowExceptionHook(TShowExceptionHook hook);
// Shows e through the hook or the default display; EAbort is not shown. Raises nothing, also
// when the hook raises.
void ShowException(const Exception& e) noexcept;
