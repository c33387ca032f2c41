// Events, critical sections, threads and tick counts. Timing bounds are one-sided where the
// guarantee is one-sided (a timed wait never ends early) and generous where it is not.

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtl/SyncObjs.h"

namespace {

using Clock = std::chrono::steady_clock;

Int64 MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// An upper bound that a loaded machine still meets.
constexpr Int64 kSlack = 5000;

}  // namespace

TEST(Event, StateTransitions) {
  enum Action { Set, Reset, Wait };
  struct Step {
    Action action;
    TWaitResult expected = wrError;  // for Wait
  };
  struct Case {
    const char* name;
    bool manualReset;
    bool initial;
    std::vector<Step> steps;
  } cases[] = {
      {"manual, initially clear",
       true,
       false,
       {{Wait, wrTimeout},
        {Set},
        {Wait, wrSignaled},
        {Wait, wrSignaled},
        {Reset},
        {Wait, wrTimeout}}},
      {"manual, initially set",
       true,
       true,
       {{Wait, wrSignaled}, {Wait, wrSignaled}, {Reset}, {Wait, wrTimeout}}},
      {"auto, initially set", false, true, {{Wait, wrSignaled}, {Wait, wrTimeout}}},
      {"auto, signals do not count up",
       false,
       false,
       {{Wait, wrTimeout},
        {Set},
        {Set},
        {Wait, wrSignaled},
        {Wait, wrTimeout},
        {Set},
        {Reset},
        {Wait, wrTimeout}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TEvent e(c.manualReset, c.initial);
    EXPECT_EQ(e.ManualReset(), c.manualReset);
    int i = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(i++);
      if (s.action == Set) e.SetEvent();
      if (s.action == Reset) e.ResetEvent();
      if (s.action == Wait) {
        EXPECT_EQ(e.WaitFor(0), s.expected);
      }
    }
  }
}

TEST(Event, TimedWaitRunsItsFullTime) {
  TEvent e;
  auto start = Clock::now();
  EXPECT_EQ(e.WaitFor(120), wrTimeout);
  Int64 elapsed = MsSince(start);
  EXPECT_GE(elapsed, 120);
  EXPECT_LT(elapsed, 120 + kSlack);
}

TEST(Event, SignalFromAnotherThreadEndsTheWait) {
  for (UInt32 timeout : {INFINITE, 60000u}) {
    TEvent e;
    auto start = Clock::now();
    std::thread t([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      e.SetEvent();
    });
    EXPECT_EQ(e.WaitFor(timeout), wrSignaled);
    Int64 elapsed = MsSince(start);
    t.join();
    EXPECT_GE(elapsed, 49);
    EXPECT_LT(elapsed, kSlack);
  }
}

TEST(Event, ManualResetReleasesEveryWaiterAutoResetExactlyOne) {
  for (bool manual : {true, false}) {
    SCOPED_TRACE(manual ? "manual" : "auto");
    TEvent e(manual, false);
    std::atomic<int> signaled{0}, timedOut{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
      waiters.emplace_back([&] {
        // Manual waiters wait without limit: they must all be released by one signal.
        TWaitResult r = e.WaitFor(manual ? INFINITE : 400);
        (r == wrSignaled ? signaled : timedOut)++;
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    e.SetEvent();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(signaled, manual ? 4 : 1);
    EXPECT_EQ(timedOut, manual ? 0 : 3);
    EXPECT_EQ(e.WaitFor(0), manual ? wrSignaled : wrTimeout);
  }
}

namespace {

// The scheduler state of a thread of this process ('S' while it sleeps in a wait).
char TaskState(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(f, line);
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

}  // namespace

// Freeing an event wakes a thread still waiting on it, and the destructor returns only after
// that thread has left the event.
TEST(Event, DestroyingAnEventReleasesItsWaiters) {
  auto e = std::make_unique<TEvent>();
  std::atomic<pid_t> tid{0};
  TWaitResult result = wrError;
  Int64 elapsed = -1;
  std::thread waiter([&, ev = e.get()] {
    tid = gettid();
    auto start = Clock::now();
    result = ev->WaitFor(30000);
    elapsed = MsSince(start);
  });
  while (tid == 0) std::this_thread::yield();
  // Asleep means inside WaitFor: the thread blocks nowhere else.
  while (TaskState(tid) != 'S') std::this_thread::sleep_for(std::chrono::milliseconds(1));
  e.reset();
  waiter.join();
  EXPECT_EQ(result, wrAbandoned);
  EXPECT_LT(elapsed, kSlack);
}

TEST(CriticalSection, ReentrantForTheHolderExclusiveForOthers) {
  TCriticalSection cs;
  cs.Enter();
  cs.Acquire();  // the holder enters again
  auto tryFromOtherThread = [&] {
    return std::async(std::launch::async,
                      [&] {
                        bool got = cs.TryEnter();
                        if (got) cs.Leave();
                        return got;
                      })
        .get();
  };
  EXPECT_FALSE(tryFromOtherThread());
  cs.Leave();
  EXPECT_FALSE(tryFromOtherThread());  // still held once
  cs.Release();
  EXPECT_TRUE(tryFromOtherThread());
  EXPECT_TRUE(cs.TryEnter());
  cs.Leave();
}

TEST(CriticalSection, SerialisesThreads) {
  TCriticalSection cs;
  Int64 counter = 0;  // deliberately not atomic
  int inside = 0;
  bool overlapped = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard<TCriticalSection> guard(cs);
        if (++inside != 1) overlapped = true;
        ++counter;
        --inside;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 20000);
  EXPECT_FALSE(overlapped);
}

namespace {

// Runs until terminated, woken through TerminatedSet; reports its result and identity.
class TWorker : public TThread {
 public:
  ~TWorker() override {
    Terminate();
    WaitFor();
  }
  std::atomic<bool> ran{false};
  std::atomic<TThreadID> seenId{0};
  std::atomic<bool> seenMain{true};
  std::atomic<int> hookCalls{0};

 protected:
  void Execute() override {
    ran = true;
    seenId = CurrentThreadId();
    seenMain = IsMainThread();
    while (!Terminated()) wake_.WaitFor(INFINITE);
    ReturnValue = 42;
  }
  void TerminatedSet() override {
    ++hookCalls;
    wake_.SetEvent();
  }

 private:
  TEvent wake_;
};

}  // namespace

TEST(Thread, RunsAfterStartUntilTerminated) {
  TWorker w;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(w.ran);  // created suspended
  EXPECT_EQ(w.ThreadID(), 0u);
  EXPECT_EQ(w.WaitFor(), 0);  // never started: nothing to wait for

  w.Start();
  EXPECT_THROW(w.Start(), EThread);
  EXPECT_NE(w.ThreadID(), 0u);
  EXPECT_FALSE(w.Terminated());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(w.Finished());

  w.Terminate();
  EXPECT_TRUE(w.Terminated());
  EXPECT_EQ(w.hookCalls, 1);
  EXPECT_EQ(w.WaitFor(), 42);
  EXPECT_EQ(w.WaitFor(), 42);  // a second wait returns at once
  EXPECT_TRUE(w.Finished());
  EXPECT_TRUE(w.ran);
  EXPECT_EQ(w.seenId, w.ThreadID());
  EXPECT_FALSE(w.seenMain);
  EXPECT_EQ(w.FatalException(), nullptr);
}

TEST(Thread, MainThreadIsTheLoadingThread) {
  // The test program runs its tests on the thread that loaded the library.
  EXPECT_TRUE(IsMainThread());
  EXPECT_EQ(MainThreadID(), TThread::CurrentThreadId());
  bool other = std::async(std::launch::async, [] { return IsMainThread(); }).get();
  EXPECT_FALSE(other);
}

namespace {

class TRaiser : public TThread {
 public:
  explicit TRaiser(int kind) : kind_(kind) {}
  ~TRaiser() override { WaitFor(); }

 protected:
  void Execute() override {
    ReturnValue = 7;
    if (kind_ == 0) throw EConvertError("bad value");
    if (kind_ == 1) throw std::runtime_error("std failure");
    throw 5;
  }

 private:
  int kind_;
};

}  // namespace

TEST(Thread, ExceptionsEscapingExecuteAreKept) {
  {
    TRaiser t(0);
    t.Start();
    EXPECT_EQ(t.WaitFor(), 7);
    ASSERT_NE(t.FatalException(), nullptr);
    try {
      std::rethrow_exception(t.FatalException());
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, "bad value");
    }
  }
  for (int kind : {1, 2}) {
    TRaiser t(kind);
    t.Start();
    t.WaitFor();
    EXPECT_NE(t.FatalException(), nullptr);
  }
}

namespace {

std::atomic<bool> gSpinnerEnded{false};
TEvent gSpinnerRunning;

// Has no members and, once running, uses only the base's, so the base destructor may stop it.
class TSpinner : public TThread {
 protected:
  void Execute() override {
    gSpinnerRunning.SetEvent();
    while (!Terminated()) Sleep(1);
    gSpinnerEnded = true;
  }
};

class TSelfWaiter : public TThread {
 public:
  std::atomic<bool> raised{false};
  ~TSelfWaiter() override { WaitFor(); }

 protected:
  void Execute() override {
    try {
      WaitFor();
    } catch (const EThread&) {
      raised = true;
    }
  }
};

}  // namespace

TEST(Thread, DestructorTerminatesAndJoinsARunningThread) {
  gSpinnerEnded = false;
  gSpinnerRunning.ResetEvent();
  auto t = std::make_unique<TSpinner>();
  t->Start();
  ASSERT_EQ(gSpinnerRunning.WaitFor(kSlack), wrSignaled);  // Execute was entered
  t.reset();
  EXPECT_TRUE(gSpinnerEnded);
}

TEST(Thread, WaitingForItselfRaises) {
  TSelfWaiter t;
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(t.raised);
}

namespace {

// Deletes itself when done; reports its destruction to the test.
class TDetached : public TThread {
 public:
  TDetached(TEvent& go, std::promise<void>& destroyed) : go_(go), destroyed_(destroyed) {}
  ~TDetached() override {
    Terminate();
    WaitFor();  // on its own thread after Execute: returns at once
    destroyed_.set_value();
  }

 protected:
  void Execute() override { go_.WaitFor(INFINITE); }

 private:
  TEvent& go_;
  std::promise<void>& destroyed_;
};

}  // namespace

TEST(Thread, FreeOnTerminateDeletesTheThreadWhenDone) {
  TEvent go;
  std::promise<void> destroyed;
  auto done = destroyed.get_future();
  auto* t = new TDetached(go, destroyed);
  t->SetFreeOnTerminate(true);
  EXPECT_TRUE(t->FreeOnTerminate());
  t->Start();
  EXPECT_THROW(t->WaitFor(), EThread);  // it still waits for go
  go.SetEvent();
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(kSlack)), std::future_status::ready);
}

TEST(Thread, SynchronisedMethodsRunOneAtATimeAndPassExceptions) {
  int inside = 0;  // deliberately not atomic
  bool overlapped = false;
  int runs = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        TThread::Synchronize(nullptr, [&] {
          if (++inside != 1) overlapped = true;
          TThread::Synchronize(nullptr, [&] { ++runs; });  // nested: no deadlock
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          --inside;
        });
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(runs, 200);
  EXPECT_THROW(TThread::Synchronize(nullptr, [] { throw EInvalidOperation("x"); }),
               EInvalidOperation);
}

namespace {

// Opens the main-thread queue for one test and closes it again, also when the test fails.
struct TMainQueueScope {
  TMainQueueScope() { OpenMainThreadQueue(); }
  ~TMainQueueScope() { CloseMainThreadQueue(); }
};

// Services the main-thread queue until done() or the slack runs out; false on time-out.
template <class F>
bool PumpUntil(F done) {
  auto start = Clock::now();
  while (!done()) {
    if (MsSince(start) > kSlack) return false;
    CheckSynchronize(5);
  }
  return true;
}

}  // namespace

TEST(MainThreadQueue, QueuedMethodsRunOnTheMainThreadInOrder) {
  TMainQueueScope scope;
  std::vector<int> order;  // touched on the main thread only
  std::atomic<bool> allOnMain{true};
  std::atomic<bool> finished{false};
  std::string caught;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i)
      TThread::Synchronize(nullptr, [&, i] {
        if (!IsMainThread()) allOnMain = false;
        order.push_back(i);
      });
    try {
      TThread::Synchronize(nullptr, [] { throw EInvalidOperation("from main"); });
    } catch (const EInvalidOperation& e) {
      caught = e.Message;
    }
    finished = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return finished.load(); }));
  worker.join();
  EXPECT_TRUE(allOnMain);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(caught, "from main");
  EXPECT_FALSE(CheckSynchronize(0));  // nothing left
}

TEST(MainThreadQueue, ClosingLeavesNoCallerWaitingThenCallsRunOnTheirOwnThread) {
  std::atomic<int> runs{0};
  std::atomic<bool> calling{false};
  std::thread worker;
  {
    TMainQueueScope scope;
    worker = std::thread([&] {
      calling = true;
      TThread::Synchronize(nullptr, [&] { ++runs; });
    });
    while (!calling) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Closed without a pump: a queued request runs here, a later one on the worker.
  }
  worker.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_FALSE(CheckSynchronize(10));  // closed: returns at once
  bool ranOnOtherThread = std::async(std::launch::async, [] {
                            bool onMain = true;
                            TThread::Synchronize(nullptr, [&] { onMain = IsMainThread(); });
                            return !onMain;
                          }).get();
  EXPECT_TRUE(ranOnOtherThread);
}

namespace {

// Synchronises once on its way out.
class TSyncOnExit : public TThread {
 public:
  explicit TSyncOnExit(std::atomic<bool>& ran) : ran_(ran) { Start(); }
  ~TSyncOnExit() override { WaitFor(); }

 protected:
  void Execute() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Synchronize([this] { ran_ = IsMainThread(); });
  }

 private:
  std::atomic<bool>& ran_;
};

}  // namespace

TEST(MainThreadQueue, WaitingForAThreadServicesTheQueue) {
  TMainQueueScope scope;
  std::atomic<bool> ran{false};
  auto start = Clock::now();
  {
    TSyncOnExit t(ran);
    t.WaitFor();  // would never end if the main thread stopped servicing the queue
  }
  EXPECT_TRUE(ran);
  EXPECT_LT(MsSince(start), kSlack);
}

TEST(MainThreadQueue, OnlyTheMainThreadServicesIt) {
  auto fromOther = [](auto f) {
    return std::async(std::launch::async,
                      [f] {
                        try {
                          f();
                        } catch (const EThread&) {
                          return true;
                        }
                        return false;
                      })
        .get();
  };
  EXPECT_TRUE(fromOther([] { CheckSynchronize(0); }));
  EXPECT_TRUE(fromOther([] { OpenMainThreadQueue(); }));
  EXPECT_TRUE(fromOther([] { CloseMainThreadQueue(); }));
}

TEST(ShowException, GoesToTheHookExceptSilentAborts) {
  std::vector<std::string> shown;
  TShowExceptionHook previous =
      SetShowExceptionHook([&](const Exception& e) { shown.push_back(e.Message); });
  ShowException(EConvertError("bad value"));
  ShowException(EAbort("quiet"));
  SetShowExceptionHook([](const Exception&) { throw EInvalidOperation("display broke"); });
  EXPECT_NO_THROW(ShowException(Exception("lost")));
  SetShowExceptionHook(previous);
  EXPECT_EQ(shown, (std::vector<std::string>{"bad value"}));
}

TEST(TickCount, MonotonicMillisecondsOfTheSteadyClock) {
  UInt64 before = GetTickCount64();
  auto steadyMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
          .count();
  // On Linux the steady clock is CLOCK_MONOTONIC too.
  EXPECT_LT(std::llabs(static_cast<long long>(before) - static_cast<long long>(steadyMs)), 1000);

  UInt64 last = before;
  for (int i = 0; i < 100000; ++i) {
    UInt64 now = GetTickCount64();
    ASSERT_GE(now, last);
    last = now;
  }
  UInt64 a = GetTickCount64();
  TThread::Sleep(50);
  UInt64 b = GetTickCount64();
  EXPECT_GE(b - a, 49u);
  EXPECT_LT(b - a, static_cast<UInt64>(kSlack));

  UInt64 lo = GetTickCount64();
  UInt32 t32 = GetTickCount();
  UInt64 hi = GetTickCount64();
  EXPECT_LE(static_cast<UInt32>(t32 - static_cast<UInt32>(lo)), static_cast<UInt32>(hi - lo));
}
