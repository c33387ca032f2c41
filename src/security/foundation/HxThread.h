#pragma once
// HxThread: how the security library hands notifications to user code, and a thread that ticks.
//
// An event object (THxAsyncEvent) is delivered in one of three modes: queued on the one
// process-wide processor, whose worker thread delivers the queued pairs one at a time in queue
// order through the platform's main-thread synchronisation; run on the main thread while the
// dispatching thread waits; or run at once on the dispatching thread. The processor is created
// on first use (StartAsyncEventProcessor) and lives until FreeAsyncEventProcessor, which the
// Python module's atexit hook calls so that the worker is stopped and joined before the
// interpreter finalises.
//
// The interval thread calls a handler every Interval milliseconds on its own thread while it is
// enabled; THxIntervalProcessor owns one.

#include <condition_variable>
#include <memory>
#include <vector>

#include "core/NyFunctions_General.h"
#include "rtl/Classes.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"

enum THxEventCallMode : Byte { ecAsynchronous, ecSynchronous, ecDirectly };

// A notification for user code. Descendants carry what they deliver and override Notify.
// Freeing an event that was dispatched asynchronously and is still queued takes it out of the
// queue, so that it is never notified; once the worker has taken it, it belongs to the worker,
// which frees it after Notify.
class THxAsyncEvent : public TObject {
  NY_CLASS(THxAsyncEvent, TObject)
 public:
  THxAsyncEvent() = default;
  THxAsyncEvent(const THxAsyncEvent&) = delete;
  THxAsyncEvent& operator=(const THxAsyncEvent&) = delete;
  ~THxAsyncEvent() override;

  virtual void Notify() = 0;

  // The mode the event was dispatched with; ecAsynchronous also for an event never dispatched.
  THxEventCallMode CallMode = ecAsynchronous;
};

class THxAsyncEventProcessor;

// The processor's worker: takes one queued pair per wake-up and delivers it through the
// main-thread synchronisation, ignoring what the delivery raises.
class THxEventHandlerThread : public TThread {
  NY_CLASS(THxEventHandlerThread, TThread)
 public:
  // Starts at once.
  explicit THxEventHandlerThread(THxAsyncEventProcessor* processor);
  // Ends the thread and waits for it (on the main thread, servicing its queue meanwhile).
  ~THxEventHandlerThread() override;

 protected:
  void Execute() override;
  void TerminatedSet() override;

 private:
  THxAsyncEventProcessor* Processor;  // not owned; outlives the thread
};

// A queue of (code, data) pairs with a worker that runs them. A pair is queued at most once;
// pairs still queued when the processor is destroyed are not run (queued events are freed).
//
// Locks: Lock guards the queue and the pairs being run; the runs themselves, and every wait
// for one, happen outside it, so a pair may post or remove pairs while another thread waits in
// Remove.
class THxAsyncEventProcessor : public TObject {
  NY_CLASS(THxAsyncEventProcessor, TObject)
 public:
  // Starts the worker.
  THxAsyncEventProcessor();
  THxAsyncEventProcessor(const THxAsyncEventProcessor&) = delete;
  THxAsyncEventProcessor& operator=(const THxAsyncEventProcessor&) = delete;
  ~THxAsyncEventProcessor() override;

  // Appends the pair unless the same pair is queued already; a null code does nothing.
  void Add(const TMethod& method);
  // Takes the first equal pair out of the queue. A pair that has been taken for a run but has
  // not started is cancelled: it never runs. A pair that is running on another thread is waited
  // for, outside the lock; on its own thread Remove returns at once.
  void Remove(const TMethod& method);
  // Takes the first queued pair and runs it, on the main thread when synchronise is set. An
  // Exception from the run is shown (ShowException; EAbort silently dropped); other exceptions
  // pass on.
  void ProcessNext(bool synchronise);
  // Runs queued pairs on the calling thread until the queue is empty; returns at once when
  // called while a ProcessAll runs.
  void ProcessAll();

  // Ends the worker and waits for it; raises EThread on the worker itself. Idempotent.
  void StopWorker();
  // True on the worker's own thread.
  bool IsWorkerThread() const;

  Int32 GetCount();
  // The length of the queue's array: 32 at first, doubled whenever a pair finds it full.
  Int32 GetCapacity();

 private:
  friend class THxEventHandlerThread;

  // A taken pair while it runs or waits to run; lives on the stack of ProcessNext.
  struct TRun {
    TMethod Pair;
    UInt64 Serial = 0;     // tells runs apart
    TThreadID Thread = 0;  // the thread running Pair; 0 until it starts
    bool Canceled = false;
  };

  void RunCurrent(TRun& run);
  TRun* FindRun(const TMethod& method);  // under Lock
  bool Ended(UInt64 serial);             // under Lock

  std::unique_ptr<THxEventHandlerThread> Worker;
  std::atomic<bool> Draining{false};
  TCriticalSection Lock;
  std::condition_variable_any Done;  // a run has ended
  TEvent NewItem{true, false};       // set while pairs may be queued
  std::vector<TMethod> Queue;
  std::vector<TRun*> Running;  // runs taken and not yet ended
  UInt64 LastSerial = 0;
};

// Creates the process-wide processor unless it exists. Every user of asynchronous delivery calls
// it before posting.
void StartAsyncEventProcessor();
// The shutdown of asynchronous delivery: stops and joins the worker, frees the processor (with
// its queued pairs, not run) and forgets it; a later Start creates a new one. Raises EThread when
// called from a pair that the worker runs. The Python module's atexit hook calls it.
void FreeAsyncEventProcessor();
// Queues the pair on the process-wide processor; raises Exception "Async event processor must be
// started" when there is none.
void PostAsyncEvent(const TMethod& method);
// Remove on the process-wide processor; nothing when there is none.
void RemoveAsyncEvent(const TMethod& method);
// The pair's code for asynchronously dispatched events: data is the THxAsyncEvent, which it
// notifies and then frees, also when Notify raises (the exception passes on).
void RunQueuedAsyncEvent(void* event);
// Delivers event by mode. ecAsynchronous queues it (the processor must be started);
// ecSynchronous runs Notify on the main thread while the caller waits; ecDirectly runs it here.
// A synchronously or directly notified event is freed afterwards. The event is taken over
// unless something raises: then it stays with the caller.
void DispatchAsyncEvent(THxAsyncEvent* event, THxEventCallMode callMode);
template <class T>
void DispatchAsyncEvent(std::unique_ptr<T>&& event, THxEventCallMode callMode) {
  DispatchAsyncEvent(static_cast<THxAsyncEvent*>(event.get()), callMode);
  // Taken over; a queued event may already be gone, and release does not touch it.
  event.release();
}

// Calls OnInterval (with itself as sender) every Interval milliseconds while Enabled, on its own
// thread; with Interval 0, Enabled false or no handler it sleeps until a setting makes it due.
// An exception from the handler is shown (ShowException) and ends the thread.
class THxIntervalThread : public TThread {
  NY_CLASS(THxIntervalThread, TThread)
 public:
  // Starts at once: Interval 1000, Enabled, no handler.
  THxIntervalThread();
  ~THxIntervalThread() override;

  bool GetEnabled();
  void SetEnabled(bool value);
  UInt32 GetInterval();
  void SetInterval(UInt32 value);
  TNotifyEvent GetOnInterval();
  // Handlers cannot be compared, so every assignment counts as a change.
  void SetOnInterval(TNotifyEvent value);
  // Wakes the thread when it is due to run; a wait in progress then starts over.
  void Wake();

 protected:
  void Execute() override;

 private:
  bool Due();  // under Lock

  TEvent WakeEvent{true, false};
  TCriticalSection Lock;  // guards the three settings
  UInt32 Interval = 1000;
  TNotifyEvent OnInterval;
  bool Enabled = true;
};

// Owns one interval thread and passes its settings through.
class THxIntervalProcessor : public TObject {
  NY_CLASS(THxIntervalProcessor, TObject)
 public:
  THxIntervalProcessor();

  bool GetEnabled() { return Thread->GetEnabled(); }
  void SetEnabled(bool value) { Thread->SetEnabled(value); }
  UInt32 GetInterval() { return Thread->GetInterval(); }
  void SetInterval(UInt32 value) { Thread->SetInterval(value); }
  TNotifyEvent GetOnInterval() { return Thread->GetOnInterval(); }
  void SetOnInterval(TNotifyEvent value) { Thread->SetOnInterval(std::move(value)); }

 private:
  std::unique_ptr<THxIntervalThread> Thread;
};
