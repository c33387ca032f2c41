#pragma once
// Helpers of the thread and pipe tests: a bounded pump of the main-thread queue, a gate that
// holds a worker inside a pair, a thread-safe log, and a recording event.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtl/SyncObjs.h"
#include "security/foundation/HxThread.h"
#include "support/Eventually.h"

// An upper bound that a loaded machine (or a sanitizer build) still meets.
inline constexpr UInt32 kSlackMs = 30000;

// Opens the main-thread queue for one test and closes it again, also when the test fails.
struct TMainQueueScope {
  TMainQueueScope() { OpenMainThreadQueue(); }
  ~TMainQueueScope() { CloseMainThreadQueue(); }
  TMainQueueScope(const TMainQueueScope&) = delete;
  TMainQueueScope& operator=(const TMainQueueScope&) = delete;
};

// Services the main-thread queue (when open) until done() or the slack runs out; false on
// time-out.
template <class F>
bool PumpUntil(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSlackMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!CheckSynchronize(2)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A pair that signals Entered and then holds its thread until Release (or the slack) passes.
// Once entered, the gate is not freed before its thread has left it: released at the end of a
// test, that thread may only be about to wait on it.
struct TGate {
  TEvent Entered{true, false};
  TEvent Release{true, false};
  TEvent Left{true, false};
  TGate() = default;
  TGate(const TGate&) = delete;
  TGate& operator=(const TGate&) = delete;
  ~TGate() {
    Release.SetEvent();
    if (Entered.WaitFor(0) == wrSignaled) Left.WaitFor(kSlackMs);
  }
  static void Run(void* gate) {
    TGate* g = static_cast<TGate*>(gate);
    g->Entered.SetEvent();
    g->Release.WaitFor(kSlackMs);
    g->Left.SetEvent();
  }
  TMethod Pair() { return {&Run, this}; }
};

// A pair that sets an event: posted last, it tells that everything before it was delivered.
struct TSignal {
  TEvent Done{true, false};
  static void Run(void* signal) { static_cast<TSignal*>(signal)->Done.SetEvent(); }
  TMethod Pair() { return {&Run, this}; }
  bool Wait() { return Done.WaitFor(kSlackMs) == wrSignaled; }
};

class TLog {
 public:
  void Add(std::string entry) {
    std::lock_guard<std::mutex> lock(Lock);
    Entries.push_back(std::move(entry));
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(Lock);
    return Entries;
  }
  bool Has(const std::string& entry) {
    std::lock_guard<std::mutex> lock(Lock);
    for (const std::string& e : Entries)
      if (e == entry) return true;
    return false;
  }

 private:
  std::mutex Lock;
  std::vector<std::string> Entries;
};

// Logs "<name> notified" and "<name> freed", stores the thread Notify ran on in notifiedOn
// (when given: the event itself may be gone by the time the test looks), raises when asked.
class TRecordingEvent : public THxAsyncEvent {
 public:
  TRecordingEvent(TLog& log, std::string name, bool raise = false,
                  std::atomic<TThreadID>* notifiedOn = nullptr)
      : Log(log), Name(std::move(name)), Raise(raise), NotifiedOn(notifiedOn) {}
  ~TRecordingEvent() override { Log.Add(Name + " freed"); }
  void Notify() override {
    if (NotifiedOn) *NotifiedOn = TThread::CurrentThreadId();
    Log.Add(Name + " notified");
    if (Raise) throw EConvertError(Name + " failed");
  }

 private:
  TLog& Log;
  std::string Name;
  bool Raise;
  std::atomic<TThreadID>* NotifiedOn;
};
