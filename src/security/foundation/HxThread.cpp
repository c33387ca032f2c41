/*
 * Delivers queued method pairs on a worker or a calling thread, and calls a handler at intervals
 * from a thread of its own. Posted pairs wait in the processor's queue; ProcessNext takes one out,
 * records it as running and calls it outside the lock, synchronised for the worker or directly for
 * ProcessAll. Removal drops a waiting pair, cancels one not yet started, or waits for one running
 * on another thread. Events travel as pairs whose data is the event itself, and delivery frees
 * them. The interval thread sleeps on one event, which changes to its settings signal.
 */
#include "security/foundation/HxThread.h"

#include <algorithm>
#include <mutex>

#include "security/foundation/HxConsts.h"

NY_CLASS_IMPL(THxAsyncEvent, TObject)
NY_CLASS_IMPL(THxEventHandlerThread, TThread)
NY_CLASS_IMPL(THxAsyncEventProcessor, TObject)
NY_CLASS_IMPL(THxIntervalThread, TThread)
NY_CLASS_IMPL(THxIntervalProcessor, TObject)

namespace {

constexpr size_t InitialQueueLength = 32;

// The process-wide processor. Post and Remove hold a reference while they use it, so that a
// concurrent shutdown frees it only after they have left.
struct TProcessorState {
  std::mutex Lock;  // guards Processor
  std::shared_ptr<THxAsyncEventProcessor> Processor;
};

TProcessorState& ProcessorState() {
  static TImmortal<TProcessorState> state;
  return state.value;
}

std::shared_ptr<THxAsyncEventProcessor> CurrentProcessor() {
  TProcessorState& state = ProcessorState();
  std::lock_guard<std::mutex> lock(state.Lock);
  return state.Processor;
}

// Pairs with this code carry an event that the queue owns; the data of other pairs is left alone
// when a queue is dropped.
bool IsQueuedEvent(const TMethod& method) {
  return method.Code == &RunQueuedAsyncEvent;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// THxAsyncEvent

THxAsyncEvent::~THxAsyncEvent() {
  // Only a posted event can be in the queue. When RunQueuedAsyncEvent frees the event, its run is
  // still recorded, but Remove returns at once because that run belongs to the calling thread.
  if (CallMode != ecAsynchronous) return;
  try {
    RemoveAsyncEvent({&RunQueuedAsyncEvent, this});
  } catch (...) {
    // A destructor must not raise; the event is gone either way.
  }
}

// ---------------------------------------------------------------------------------------------
// THxEventHandlerThread

THxEventHandlerThread::THxEventHandlerThread(THxAsyncEventProcessor* processor)
    : Processor(processor) {
  Start();
}

THxEventHandlerThread::~THxEventHandlerThread() {
  Terminate();
  // On its own thread the base destructor lets the thread run out instead.
  if (ThreadID() == CurrentThreadId()) return;
  try {
    WaitFor();
  } catch (...) {
    // The base destructor joins it regardless.
  }
}

// Wakes a worker that waits on an empty queue, so that it sees the flag and leaves its loop.
void THxEventHandlerThread::TerminatedSet() {
  Processor->NewItem.SetEvent();
}

void THxEventHandlerThread::Execute() {
  while (!Terminated()) {
    Processor->NewItem.WaitFor(INFINITE);
    if (Terminated()) break;
    try {
      // The event stays set until ProcessNext finds the queue empty: one pair per wake-up.
      Processor->ProcessNext(true);
    } catch (...) {
      // Not an Exception, so not shown; the next pairs are still delivered.
    }
  }
}

// ---------------------------------------------------------------------------------------------
// THxAsyncEventProcessor

THxAsyncEventProcessor::THxAsyncEventProcessor() {
  Queue.reserve(InitialQueueLength);
  Worker = std::make_unique<THxEventHandlerThread>(this);
}

THxAsyncEventProcessor::~THxAsyncEventProcessor() {
  try {
    StopWorker();
  } catch (...) {
    // Only on the worker itself, which FreeAsyncEventProcessor refuses; the thread's own
    // destructor then detaches it.
  }
  Worker.reset();
  std::vector<TMethod> dropped;
  {
    std::lock_guard<TCriticalSection> lock(Lock);
    dropped.swap(Queue);
  }
  // Queued events are never notified, but they are freed, outside the lock.
  for (const TMethod& method : dropped)
    if (IsQueuedEvent(method)) delete static_cast<THxAsyncEvent*>(method.Data);
}

void THxAsyncEventProcessor::StopWorker() {
  if (!Worker) return;
  if (IsWorkerThread()) throw EThread("Thread cannot wait for itself");
  Worker->Terminate();
  Worker->WaitFor();
}

bool THxAsyncEventProcessor::IsWorkerThread() const {
  return Worker && Worker->ThreadID() == TThread::CurrentThreadId();
}

Int32 THxAsyncEventProcessor::GetCount() {
  std::lock_guard<TCriticalSection> lock(Lock);
  return static_cast<Int32>(Queue.size());
}

Int32 THxAsyncEventProcessor::GetCapacity() {
  std::lock_guard<TCriticalSection> lock(Lock);
  return static_cast<Int32>(Queue.capacity());
}

void THxAsyncEventProcessor::Add(const TMethod& method) {
  if (!method.Code) return;
  std::lock_guard<TCriticalSection> lock(Lock);
  // Only waiting pairs count as duplicates: a running pair has left the queue and can be posted
  // again, even by itself.
  for (const TMethod& queued : Queue)
    if (SameMethod(queued, method)) return;
  // Doubles a full queue: with 32 pairs and a capacity of 32, the 33rd reserves 64.
  if (Queue.size() == Queue.capacity())
    Queue.reserve(std::max(InitialQueueLength, 2 * Queue.size()));
  Queue.push_back(method);
  // Set under the lock that ProcessNext holds when it resets the event, so a reset cannot wipe out
  // the signal for a pair just added.
  NewItem.SetEvent();
}

THxAsyncEventProcessor::TRun* THxAsyncEventProcessor::FindRun(const TMethod& method) {
  for (TRun* run : Running)
    if (!run->Canceled && SameMethod(run->Pair, method)) return run;
  return nullptr;
}

// Compares serials, not addresses: a run lives on the stack of ProcessNext, so a later one may sit
// at the same address.
bool THxAsyncEventProcessor::Ended(UInt64 serial) {
  return std::none_of(Running.begin(), Running.end(),
                      [serial](const TRun* run) { return run->Serial == serial; });
}

void THxAsyncEventProcessor::Remove(const TMethod& method) {
  std::unique_lock<TCriticalSection> lock(Lock);
  const auto queued = std::find_if(Queue.begin(), Queue.end(),
                                   [&](const TMethod& m) { return SameMethod(m, method); });
  if (queued != Queue.end()) Queue.erase(queued);
  const TThreadID self = TThread::CurrentThreadId();
  // Loops because the same pair may have several runs at once, for instance one on the worker and
  // one in ProcessAll. FindRun skips cancelled runs, so each pass moves on.
  for (;;) {
    TRun* run = FindRun(method);
    if (!run) return;
    if (run->Thread == 0) {
      // Taken, not started (for instance waiting for the main thread): it will not run.
      run->Canceled = true;
      continue;
    }
    // A pair may remove itself while it runs; waiting for its own end would block forever.
    if (run->Thread == self) return;
    // Waits with the lock released, so that the running pair may post and remove meanwhile.
    const UInt64 serial = run->Serial;
    Done.wait(lock, [&] { return Ended(serial); });
  }
}

void THxAsyncEventProcessor::RunCurrent(TRun& run) {
  TMethod method;
  {
    std::lock_guard<TCriticalSection> lock(Lock);
    // The test and the setting of Thread share one lock section, so Remove either cancels the run
    // before it starts or sees its thread and waits.
    if (run.Canceled || !run.Pair.Code) return;
    run.Thread = TThread::CurrentThreadId();
    method = run.Pair;
  }
  method();
}

void THxAsyncEventProcessor::ProcessNext(bool synchronise) {
  TRun run;
  {
    std::lock_guard<TCriticalSection> lock(Lock);
    if (Queue.empty()) {
      NewItem.ResetEvent();
      return;
    }
    run.Pair = Queue.front();
    Queue.erase(Queue.begin());
    run.Serial = ++LastSerial;
    Running.push_back(&run);
  }
  // Runs on every way out, after the catch below, so Remove also waits while an exception is being
  // shown. The pointer must leave Running before run goes out of scope.
  struct TFinish {
    THxAsyncEventProcessor& processor;
    TRun& run;
    ~TFinish() {
      {
        std::lock_guard<TCriticalSection> lock(processor.Lock);
        processor.Running.erase(
            std::find(processor.Running.begin(), processor.Running.end(), &run));
      }
      processor.Done.notify_all();
    }
  } finish{*this, run};
  try {
    if (synchronise)
      SynchronizeWith(Worker.get(), [this, &run] { RunCurrent(run); });
    else
      RunCurrent(run);
  } catch (const Exception& e) {
    ShowException(e);  // passes EAbort by
  }
}

void THxAsyncEventProcessor::ProcessAll() {
  // A nested or concurrent call returns at once, possibly with pairs still waiting; the first call
  // goes on until the queue is empty, including pairs posted meanwhile.
  if (Draining.exchange(true)) return;
  struct TClear {
    std::atomic<bool>& flag;
    ~TClear() { flag = false; }
  } clear{Draining};
  while (GetCount() > 0) ProcessNext(false);
}

// ---------------------------------------------------------------------------------------------
// Free routines

void StartAsyncEventProcessor() {
  TProcessorState& state = ProcessorState();
  std::lock_guard<std::mutex> lock(state.Lock);
  if (!state.Processor) state.Processor = std::make_shared<THxAsyncEventProcessor>();
}

void FreeAsyncEventProcessor() {
  std::shared_ptr<THxAsyncEventProcessor> processor;
  {
    TProcessorState& state = ProcessorState();
    std::lock_guard<std::mutex> lock(state.Lock);
    if (!state.Processor) return;
    if (state.Processor->IsWorkerThread()) throw EThread("Thread cannot wait for itself");
    // Taken out under the lock but joined after its release: a pair still running may call
    // PostAsyncEvent, which needs this lock and then raises because no processor is left.
    processor.swap(state.Processor);
  }
  // Joined here, so that whichever thread drops the last reference finds the worker ended.
  processor->StopWorker();
}

void PostAsyncEvent(const TMethod& method) {
  const std::shared_ptr<THxAsyncEventProcessor> processor = CurrentProcessor();
  if (!processor) throw Exception(sasynceventprocessornotstarted);
  processor->Add(method);
}

void RemoveAsyncEvent(const TMethod& method) {
  if (const std::shared_ptr<THxAsyncEventProcessor> processor = CurrentProcessor())
    processor->Remove(method);
}

void RunQueuedAsyncEvent(void* event) {
  // Ownership is taken before the call, so the event is freed even when Notify raises.
  const std::unique_ptr<THxAsyncEvent> owned(static_cast<THxAsyncEvent*>(event));
  owned->Notify();
}

void DispatchAsyncEvent(THxAsyncEvent* event, THxEventCallMode callMode) {
  if (!event) return;
  // Must be set before posting: the worker may run and free the event as soon as it is queued, so
  // it is not touched after that.
  event->CallMode = callMode;
  switch (callMode) {
    case ecAsynchronous:
      PostAsyncEvent({&RunQueuedAsyncEvent, event});
      return;
    case ecSynchronous:
      SynchronizeMethod([event] { event->Notify(); });
      break;
    case ecDirectly:
      event->Notify();
      break;
  }
  // Reached only when Notify has returned; if it raises, the event is not freed here.
  const std::unique_ptr<THxAsyncEvent> notified(event);
}

// ---------------------------------------------------------------------------------------------
// THxIntervalThread

THxIntervalThread::THxIntervalThread() {
  Start();
}

THxIntervalThread::~THxIntervalThread() {
  // The flag is set before the signal: should Execute reset the event just after it is set, its
  // loop test still sees the flag.
  Terminate();
  {
    std::lock_guard<TCriticalSection> lock(Lock);
    Enabled = false;
  }
  WakeEvent.SetEvent();
  WaitFor();
}

// The caller holds Lock. An interval of 0 is never due.
bool THxIntervalThread::Due() {
  return Interval != 0 && Enabled && OnInterval;
}

bool THxIntervalThread::GetEnabled() {
  std::lock_guard<TCriticalSection> lock(Lock);
  return Enabled;
}

void THxIntervalThread::SetEnabled(bool value) {
  {
    std::lock_guard<TCriticalSection> lock(Lock);
    if (Enabled == value) return;
    Enabled = value;
  }
  Wake();
}

UInt32 THxIntervalThread::GetInterval() {
  std::lock_guard<TCriticalSection> lock(Lock);
  return Interval;
}

void THxIntervalThread::SetInterval(UInt32 value) {
  {
    std::lock_guard<TCriticalSection> lock(Lock);
    if (Interval == value) return;
    Interval = value;
  }
  // Cuts the current wait short, and a full new interval begins: going from 1000 to 200 after 900
  // gives a call at about 1100.
  Wake();
}

TNotifyEvent THxIntervalThread::GetOnInterval() {
  std::lock_guard<TCriticalSection> lock(Lock);
  return OnInterval;
}

void THxIntervalThread::SetOnInterval(TNotifyEvent value) {
  {
    std::lock_guard<TCriticalSection> lock(Lock);
    OnInterval = std::move(value);
  }
  Wake();
}

// Signals only when a call is due. After disabling, a wait already begun runs out, and Execute
// then finds no handler to call.
void THxIntervalThread::Wake() {
  std::lock_guard<TCriticalSection> lock(Lock);
  if (Due()) WakeEvent.SetEvent();
}

void THxIntervalThread::Execute() {
  while (!Terminated()) {
    bool due;
    UInt32 interval;
    {
      std::lock_guard<TCriticalSection> lock(Lock);
      due = Due();
      interval = Interval;
    }
    if (!due) {
      WakeEvent.WaitFor(INFINITE);
    } else if (WakeEvent.WaitFor(interval) == wrTimeout) {
      TNotifyEvent handler;
      {
        std::lock_guard<TCriticalSection> lock(Lock);
        // Copied under the lock and called outside it, so the handler may change this thread's
        // settings.
        if (Enabled) handler = OnInterval;
      }
      if (handler && !Terminated()) {
        try {
          handler(this);
        } catch (const Exception& e) {
          ShowException(e);
          // Ends the thread: later changes to the settings are stored, but no further calls
          // follow.
          return;
        }
      }
    }
    // Reset before the settings are read again, so a change signalled earlier is seen by that read
    // and a later one ends the next wait. The next interval starts after the handler returns: 1000
    // with a handler taking 300 gives a call about every 1300.
    WakeEvent.ResetEvent();
  }
}

// ---------------------------------------------------------------------------------------------
// THxIntervalProcessor

THxIntervalProcessor::THxIntervalProcessor() : Thread(std::make_unique<THxIntervalThread>()) {}
