// Event delivery in its three modes, the processor's queue, Remove against running pairs, the
// shutdown, and the interval thread. Main-thread delivery is observed through the test's own
// pump of the main-thread queue; every wait is bounded.

#include "security/foundation/HxThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "security/foundation/HxConsts.h"
#include "security/foundation/HxThreadTestUtil.h"

namespace {

// Captures what ShowException displays while it lives.
class TShownExceptions {
 public:
  // The lambda captures this, and Log is declared before Previous, so the log already exists when
  // the hook is installed during the initialisation of Previous.
  TShownExceptions()
      : Previous(SetShowExceptionHook([this](const Exception& e) { Log.Add(e.Message); })) {}
  // Puts back the hook found at construction, so scopes may nest if they end in reverse order, and
  // no hook pointing at this object outlives it.
  ~TShownExceptions() { SetShowExceptionHook(Previous); }
  std::vector<std::string> Get() { return Log.Get(); }

 private:
  TLog Log;
  TShowExceptionHook Previous;
};

// Waits until everything posted to the process-wide processor so far was delivered.
bool DrainGlobalQueue() {
  TSignal signal;
  PostAsyncEvent(signal.Pair());
  // Pumps instead of blocking in signal.Wait(): with the main-thread queue open, the worker may be
  // waiting for this thread to run a pair, and a plain wait would stall both until the slack ran
  // out.
  return PumpUntil([&] { return signal.Done.WaitFor(0) == wrSignaled; });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// DispatchAsyncEvent

TEST(HxDispatchAsyncEvent, EachModeRunsNotifyWhereItSaysAndFreesTheEvent) {
  enum TWhere { OnCaller, OnMain, OnWorker };
  // One row: the dispatching thread, the state of the main-thread queue, and where Notify must
  // run. For example, a synchronous dispatch from another thread expects the main thread when the
  // queue is open, but the dispatching thread itself when it is closed.
  struct Case {
    const char* name;
    THxEventCallMode mode;
    bool fromMain;
    bool mainQueueOpen;
    TWhere where;
  } cases[] = {
      {"directly, main thread", ecDirectly, true, false, OnCaller},
      {"directly, other thread", ecDirectly, false, true, OnCaller},
      {"synchronous, main thread", ecSynchronous, true, true, OnMain},
      {"synchronous, other thread, main thread pumps", ecSynchronous, false, true, OnMain},
      {"synchronous, other thread, nobody pumps", ecSynchronous, false, false, OnCaller},
      {"asynchronous, main thread pumps", ecAsynchronous, true, true, OnMain},
      {"asynchronous, nobody pumps", ecAsynchronous, false, false, OnWorker},
  };
  StartAsyncEventProcessor();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLog log;
    // Atomic because the dispatching thread or the worker writes these while the main thread polls
    // them.
    std::atomic<TThreadID> notifiedOn{0};
    std::atomic<TThreadID> caller{0};
    std::atomic<bool> dispatched{false};
    {
      // Held by pointer so that only the rows that ask for it open the queue. It closes at the end
      // of this block, after the other thread was joined.
      std::unique_ptr<TMainQueueScope> queue;
      if (c.mainQueueOpen) queue = std::make_unique<TMainQueueScope>();
      auto dispatch = [&] {
        caller = TThread::CurrentThreadId();
        DispatchAsyncEvent(std::make_unique<TRecordingEvent>(log, "e", false, &notifiedOn), c.mode);
        // Set last: a worker may log "e freed" before the dispatch has returned, so the pump below
        // waits for both conditions.
        dispatched = true;
      };
      std::thread other;
      if (c.fromMain)
        dispatch();
      else
        other = std::thread(dispatch);
      // Has to come before the join: in the synchronous row with an open queue the other thread is
      // blocked until this thread services its call.
      EXPECT_TRUE(PumpUntil([&] { return dispatched && log.Has("e freed"); }));
      if (other.joinable()) other.join();
    }
    // Comparing the whole log also proves that the event was notified once and freed once, in that
    // order.
    EXPECT_EQ(log.Get(), (std::vector<std::string>{"e notified", "e freed"}));
    switch (c.where) {
      case OnCaller:
        EXPECT_EQ(notifiedOn.load(), caller.load());
        break;
      case OnMain:
        EXPECT_EQ(notifiedOn.load(), MainThreadID());
        break;
      // Neither the main thread nor the dispatching one, which in this row is a different thread,
      // so what remains is the processor's worker.
      case OnWorker:
        EXPECT_NE(notifiedOn.load(), MainThreadID());
        EXPECT_NE(notifiedOn.load(), caller.load());
        break;
    }
  }
}

TEST(HxDispatchAsyncEvent, ANotifyThatRaisesDirectlyLeavesTheEventWithTheCaller) {
  // The test body is itself the main thread, so the synchronous mode also runs Notify within the
  // call and the exception comes straight back here.
  for (THxEventCallMode mode : {ecDirectly, ecSynchronous}) {
    TLog log;
    auto event = std::make_unique<TRecordingEvent>(log, "e", true);
    EXPECT_EQ(MessageOf<EConvertError>([&] { DispatchAsyncEvent(std::move(event), mode); }),
              "e failed");
    // std::move is only a cast: the pointer is emptied when the callee takes the event, which it
    // must not have done if Notify raised.
    ASSERT_TRUE(event);  // not freed by the dispatch
    // Freed by hand here so that "e freed" is in the log before the comparison.
    event.reset();
    EXPECT_EQ(log.Get(), (std::vector<std::string>{"e notified", "e freed"}));
  }
}

TEST(HxDispatchAsyncEvent, QueuedEventThatRaisesIsFreedShownAndTheQueueGoesOn) {
  StartAsyncEventProcessor();
  TShownExceptions shown;
  TLog log;
  DispatchAsyncEvent(std::make_unique<TRecordingEvent>(log, "bad", true), ecAsynchronous);
  DispatchAsyncEvent(std::make_unique<TRecordingEvent>(log, "good"), ecAsynchronous);
  // The drain's signal is queued behind both events, so once it has run both were handled and the
  // log and the shown list are final.
  ASSERT_TRUE(DrainGlobalQueue());
  EXPECT_EQ(log.Get(),
            (std::vector<std::string>{"bad notified", "bad freed", "good notified", "good freed"}));
  EXPECT_EQ(shown.Get(), (std::vector<std::string>{"bad failed"}));
}

TEST(HxDispatchAsyncEvent, SilentAbortsOfQueuedPairsAreNotShown) {
  StartAsyncEventProcessor();
  TShownExceptions shown;
  // A lambda without captures converts to the plain function pointer a pair holds; its data may be
  // null because it is not read.
  PostAsyncEvent({[](void*) { throw EAbort("quiet"); }, nullptr});
  ASSERT_TRUE(DrainGlobalQueue());
  // An empty list means something only after the drain, which shows that the raising pair has
  // already run.
  EXPECT_TRUE(shown.Get().empty());
}

TEST(HxDispatchAsyncEvent, WithoutAProcessorPostingRaisesAndTheEventStaysWithTheCaller) {
  // An earlier test may have left the processor running. This test leaves it stopped, so a test
  // that posts to it has to start it first.
  FreeAsyncEventProcessor();
  // The null data would be dereferenced if this pair ever ran; it does not, because posting raises
  // first.
  EXPECT_EQ(MessageOf([] {
              PostAsyncEvent({&TSignal::Run, nullptr});
            }),
            sasynceventprocessornotstarted);
  TLog log;
  auto event = std::make_unique<TRecordingEvent>(log, "e");
  EXPECT_THROW(DispatchAsyncEvent(std::move(event), ecAsynchronous), Exception);
  EXPECT_TRUE(event);
  EXPECT_NO_THROW(RemoveAsyncEvent({&TSignal::Run, nullptr}));  // nothing to remove from
}

TEST(HxDispatchAsyncEvent, FreeingAQueuedEventTakesItOutOfTheQueue) {
  StartAsyncEventProcessor();
  TGate gate;
  // With the worker held in the gate, the event dispatched below stays queued until the test has
  // deleted it.
  PostAsyncEvent(gate.Pair());
  ASSERT_EQ(gate.Entered.WaitFor(kSlackMs), wrSignaled);
  TLog log;
  auto event = std::make_unique<TRecordingEvent>(log, "early");
  // Taken before the dispatch, which empties the unique_ptr when it accepts the event.
  TRecordingEvent* raw = event.get();
  DispatchAsyncEvent(std::move(event), ecAsynchronous);
  delete raw;  // before the worker gets to it
  gate.Release.SetEvent();
  // Gives the worker the chance to run a leftover pair of the deleted event; the log, with "early
  // freed" and no notification, shows there was none.
  ASSERT_TRUE(DrainGlobalQueue());
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"early freed"}));
}

// ---------------------------------------------------------------------------------------------
// THxAsyncEventProcessor

TEST(HxAsyncEventProcessor, APairIsQueuedOnceUntilItRunsAndTheQueueGrowsByDoubling) {
  THxAsyncEventProcessor processor;
  TGate gate;
  processor.Add(gate.Pair());
  ASSERT_EQ(gate.Entered.WaitFor(kSlackMs), wrSignaled);  // the worker is held

  std::atomic<int> runs{0};
  auto count = [](void* runs) { ++*static_cast<std::atomic<int>*>(runs); };
  // Same code and same data make the same pair, so the second Add changes nothing while the first
  // is still queued.
  processor.Add({count, &runs});
  processor.Add({count, &runs});
  processor.Add({nullptr, &runs});  // no code: nothing
  // The gate's pair is not counted: the worker took it out of the queue before running it.
  EXPECT_EQ(processor.GetCount(), 1);
  EXPECT_EQ(processor.GetCapacity(), 32);

  // Same code but 33 different data addresses, so all are distinct pairs. With the one already
  // queued that makes 34, which no longer fits in 32, and the capacity doubles to 64. The vector
  // is sized once, so the addresses stay put.
  std::vector<std::atomic<int>> distinct(33);
  for (auto& d : distinct) processor.Add({count, &d});
  EXPECT_EQ(processor.GetCount(), 34);
  EXPECT_EQ(processor.GetCapacity(), 64);

  gate.Release.SetEvent();
  TSignal done;
  processor.Add(done.Pair());
  ASSERT_TRUE(done.Wait());
  // Two Adds, one run: the duplicate was dropped, not postponed.
  EXPECT_EQ(runs.load(), 1);
  for (auto& d : distinct) EXPECT_EQ(d.load(), 1);

  TSignal again;
  processor.Add({count, &runs});  // it ran: queued again
  processor.Add(again.Pair());
  ASSERT_TRUE(again.Wait());
  EXPECT_EQ(runs.load(), 2);
}

TEST(HxAsyncEventProcessor, ProcessAllRunsInQueueOrderAndANestedCallReturnsAtOnce) {
  THxAsyncEventProcessor processor;
  TGate gate;
  processor.Add(gate.Pair());
  ASSERT_EQ(gate.Entered.WaitFor(kSlackMs), wrSignaled);

  // The pairs are plain functions with one data pointer, so everything they need travels in this
  // struct.
  struct TState {
    THxAsyncEventProcessor* processor;
    TLog log;
  } state{&processor, {}};
  processor.Add({[](void* s) {
                   auto* st = static_cast<TState*>(s);
                   st->log.Add("a");
                   st->processor->ProcessAll();  // re-entered: returns without running b
                   st->log.Add("a done");
                 },
                 &state});
  processor.Add({[](void* s) { static_cast<TState*>(s)->log.Add("b"); }, &state});
  // The worker is stuck in the gate, so this thread runs the queue itself. If the nested call ran
  // pairs, "b" would appear between "a" and "a done".
  processor.ProcessAll();
  EXPECT_EQ(state.log.Get(), (std::vector<std::string>{"a", "a done", "b"}));
  EXPECT_EQ(processor.GetCount(), 0);
  gate.Release.SetEvent();
}

TEST(HxAsyncEventProcessor, RemoveWaitsForARunningPairThatPostsAndRemovesMeanwhile) {
  THxAsyncEventProcessor processor;
  struct TState {
    explicit TState(THxAsyncEventProcessor* p) : processor(p) {}
    THxAsyncEventProcessor* processor;
    TEvent entered{true, false};
    TEvent release{true, false};
    std::atomic<bool> ended{false};
    TSignal follower;
  } state(&processor);
  TMethod running{[](void* s) {
                    auto* st = static_cast<TState*>(s);
                    st->entered.SetEvent();
                    st->release.WaitFor(kSlackMs);
                    // Both take the processor's lock while Remove below waits for this pair.
                    st->processor->Add(st->follower.Pair());
                    // This pair was never added; the call is made only for the lock. If the outer
                    // Remove kept the lock while waiting, the running pair could not end and both
                    // would hang.
                    st->processor->Remove({&TSignal::Run, nullptr});
                    // Set as the last step, so that the remover can tell whether the pair had
                    // really ended when Remove returned.
                    st->ended = true;
                  },
                  &state};
  processor.Add(running);
  ASSERT_EQ(state.entered.WaitFor(kSlackMs), wrSignaled);

  // On its own thread, because Remove blocks until the pair ends and this thread has to release
  // it.
  auto remover = std::async(std::launch::async, [&] {
    processor.Remove(running);
    return state.ended.load();
  });
  // The pair cannot end before release is set, so a Remove that came back within these 20 ms would
  // not have waited.
  EXPECT_EQ(remover.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  state.release.SetEvent();
  ASSERT_EQ(remover.wait_for(std::chrono::milliseconds(kSlackMs)), std::future_status::ready);
  EXPECT_TRUE(remover.get());  // returned only after the pair ended
  // The pair added from inside the running one must survive both removals and be delivered
  // afterwards.
  EXPECT_TRUE(state.follower.Wait());
}

TEST(HxAsyncEventProcessor, ThePairItselfAndQueuedPairsAreRemovedWithoutWaiting) {
  THxAsyncEventProcessor processor;
  TGate gate;
  processor.Add(gate.Pair());
  ASSERT_EQ(gate.Entered.WaitFor(kSlackMs), wrSignaled);

  std::atomic<int> runs{0};
  auto count = [](void* runs) { ++*static_cast<std::atomic<int>*>(runs); };
  processor.Add({count, &runs});
  processor.Remove({count, &runs});
  EXPECT_EQ(processor.GetCount(), 0);

  // Holds its own pair so that the code can name itself to Remove. The pair contains the address
  // of self, so it is filled in after the object exists.
  struct TSelf {
    THxAsyncEventProcessor* processor;
    TMethod self;
    std::atomic<bool> returned{false};
  } self{&processor, {}};
  self.self = {[](void* s) {
                 auto* st = static_cast<TSelf*>(s);
                 // Runs on the worker inside the very pair being removed; waiting for that pair to
                 // end would never finish.
                 st->processor->Remove(st->self);
                 st->returned = true;
               },
               &self};
  processor.Add(self.self);
  gate.Release.SetEvent();
  TSignal done;
  processor.Add(done.Pair());
  // Reached only if the worker got past the self-removal, since done is queued behind it.
  ASSERT_TRUE(done.Wait());
  EXPECT_TRUE(self.returned);
  EXPECT_EQ(runs.load(), 0);
}

TEST(HxAsyncEventProcessor, RemoveOnTheMainThreadCancelsAPairThatWaitsForIt) {
  std::atomic<int> runs{0};
  auto count = [](void* runs) { ++*static_cast<std::atomic<int>*>(runs); };
  {
    // Declared before the processor, so the processor is destroyed while the queue is still open.
    TMainQueueScope queue;
    THxAsyncEventProcessor processor;
    processor.Add({count, &runs});
    // Taken by the worker, which now waits for this thread to run it.
    // Without servicing anything meanwhile.
    ASSERT_TRUE(WaitUntil([&] { return processor.GetCount() == 0; }, kSlackMs, 1));
    processor.Remove({count, &runs});  // must not wait for itself
    TSignal done;
    processor.Add(done.Pair());
    // Pumping would also run the cancelled pair if it were still in the main-thread queue, so the
    // zero checked below proves the cancellation.
    EXPECT_TRUE(PumpUntil([&] { return done.Done.WaitFor(0) == wrSignaled; }));
  }
  EXPECT_EQ(runs.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// Shutdown

TEST(HxAsyncEventShutdown, StopsTheWorkerFreesQueuedEventsUnnotifiedAndMayStartAgain) {
  StartAsyncEventProcessor();
  TGate gate;
  PostAsyncEvent(gate.Pair());
  ASSERT_EQ(gate.Entered.WaitFor(kSlackMs), wrSignaled);
  TLog log;
  DispatchAsyncEvent(std::make_unique<TRecordingEvent>(log, "left"), ecAsynchronous);

  // On another thread because the shutdown waits for the worker, which stays in the gate until
  // this thread releases it.
  auto shutdown = std::async(std::launch::async, [] { FreeAsyncEventProcessor(); });
  EXPECT_EQ(shutdown.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  gate.Release.SetEvent();
  ASSERT_EQ(shutdown.wait_for(std::chrono::milliseconds(kSlackMs)), std::future_status::ready);
  shutdown.get();
  // The event queued behind the gate was freed without a notification, so the worker did not go on
  // to run it once released.
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"left freed"}));
  EXPECT_THROW(PostAsyncEvent(gate.Pair()), Exception);

  StartAsyncEventProcessor();
  EXPECT_TRUE(DrainGlobalQueue());
}

TEST(HxAsyncEventShutdown, RefusedFromAPairTheWorkerRuns) {
  StartAsyncEventProcessor();
  std::atomic<bool> refused{false};
  // The worker would have to wait for its own end here, so the call must raise EThread instead of
  // blocking.
  PostAsyncEvent({[](void* refused) {
                    try {
                      FreeAsyncEventProcessor();
                    } catch (const EThread&) {
                      *static_cast<std::atomic<bool>*>(refused) = true;
                    }
                  },
                  &refused});
  // The drain also shows that the refused shutdown left the processor working.
  ASSERT_TRUE(DrainGlobalQueue());
  EXPECT_TRUE(refused);
}

TEST(HxAsyncEventShutdown, OnTheMainThreadItServicesAWorkerThatWaitsForIt) {
  TLog log;
  {
    TMainQueueScope queue;
    StartAsyncEventProcessor();
    DispatchAsyncEvent(std::make_unique<TRecordingEvent>(log, "late"), ecAsynchronous);
    // The worker may be waiting for this thread to deliver "late" while this thread joins it.
    FreeAsyncEventProcessor();
  }
  // Delivered on this thread, or dropped unnotified when the worker stopped first: freed anyway.
  EXPECT_TRUE(log.Has("late freed"));
  // Leaves a running processor behind, and shows that it can start again after a shutdown on the
  // main thread.
  StartAsyncEventProcessor();
}

// ---------------------------------------------------------------------------------------------
// THxIntervalThread / THxIntervalProcessor

TEST(HxIntervalThread, TicksOnlyWhileDueAndStopsPromptly) {
  // Declared outside the block, so the handler's references stay valid until the thread has been
  // destroyed.
  std::atomic<int> ticks{0};
  std::atomic<TObject*> sender{nullptr};
  auto start = std::chrono::steady_clock::now();
  {
    THxIntervalThread thread;
    EXPECT_EQ(thread.GetInterval(), 1000u);
    EXPECT_TRUE(thread.GetEnabled());
    // Set before the handler is installed, so that the default interval of 1000 cannot produce a
    // tick.
    thread.SetInterval(0);
    thread.SetOnInterval([&](TObject* s) {
      sender = s;
      ++ticks;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(ticks.load(), 0);  // interval 0: never

    thread.SetInterval(10);
    // Waits for a number of ticks, not for a span of time, so a slow machine only makes the test
    // longer.
    EXPECT_TRUE(PumpUntil([&] { return ticks.load() >= 3; }));
    EXPECT_EQ(sender.load(), &thread);

    thread.SetEnabled(false);
    // At most the tick already under way follows, however late it comes.
    const int frozen = ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // With 3 ticks counted after disabling, 3 or 4 pass; at an interval of 10 ms, a thread still
    // enabled would add several more in 60 ms.
    EXPECT_LE(ticks.load(), frozen + 1);

    thread.SetInterval(60000);
    thread.SetEnabled(true);  // due again, with a long interval: destruction must not wait it out
  }
  // The slack of 30000 ms is half the 60000 ms interval, so a destructor that sat out the interval
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kSlackMs));
}

TEST(HxIntervalThread, AHandlerExceptionIsShownAndEndsTheThread) {
  // Declared before the thread and so destroyed after it: the hook is in place for as long as the
  // handler can raise.
  TShownExceptions shown;
  std::atomic<int> ticks{0};
  THxIntervalThread thread;
  thread.SetInterval(5);
  thread.SetOnInterval([&](TObject*) {
    ++ticks;
    throw EConvertError("tick failed");
  });
  EXPECT_TRUE(PumpUntil([&] { return thread.Finished(); }));
  // Four intervals of 5 ms, in which a thread that had survived the exception would have ticked
  // again.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ticks.load(), 1);
  EXPECT_EQ(shown.Get(), (std::vector<std::string>{"tick failed"}));
}

TEST(HxIntervalProcessor, PassesItsSettingsToItsThread) {
  std::atomic<int> ticks{0};
  THxIntervalProcessor processor;
  // Disabled before the short interval and the handler are set, so no tick can slip in while the
  // settings are made.
  processor.SetEnabled(false);
  processor.SetInterval(5);
  processor.SetOnInterval([&](TObject*) { ++ticks; });
  EXPECT_FALSE(processor.GetEnabled());
  EXPECT_EQ(processor.GetInterval(), 5u);
  EXPECT_TRUE(static_cast<bool>(processor.GetOnInterval()));
  // Six intervals pass without a tick, so the disabled state has reached the thread and is not
  // merely stored in the processor.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(ticks.load(), 0);
  processor.SetEnabled(true);
  EXPECT_TRUE(PumpUntil([&] { return ticks.load() >= 2; }));
}
