// The heart-beat and the watch-dog of the WebSocket client over a fake client whose "second"
// is 20 ms: ping intervals, the drop of a server that stops answering, reconnection delays and
// budgets, the option setters, and stopping the thread wherever it waits.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "core/NyFunctions_General.h"
#include "security/web/HxWebSocketClient_Interval.h"
#include "security/web/HxWebSocketConsts.h"
#include "security/web/HxWebSocketTestUtil.h"
#include "support/Eventually.h"

namespace {

// Tests set options on a recording fake, hand it with a shortened second to the interval thread,
// and compare the times and counts that the thread's calls leave behind. The thread drives the
// fake through the IHxWSIntervalClient methods; the fake answers by changing state, signalling the
// close event and waking the thread, as a real connection would. Options go in before the state
// turns open, because their setters refuse an open client. Time checks on pings and connects are
// mostly lower bounds, since a loaded machine can delay a tick but must not make it early.
constexpr UInt32 kSecond = 20;  // the options' second in these tests, in ms
// Upper limit for waiting on the thread, kept far above the expected times; a wait ends as soon as
// its condition holds.
constexpr int kSlackMs = 30000;

using Clock = std::chrono::steady_clock;

// The cast drops fractions, so a gap of 59.9 ms counts as 59. The bounds below that subtract 2 ms
// leave room for this.
Int64 MsSince(Clock::time_point t0, Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t - t0).count();
}

// Records what the thread does. The server answers pings unless told not to; connects fail
// while failConnects is above 0.
class TFakeClient : public IHxWSIntervalClient {
 public:
  // Both option objects get their owner here, and their setters ask its CheckClosed before a
  // change. They have no lock, so tests finish setting them before the thread starts.
  THxHeartBeatOptions heartBeat{this};
  THxWatchDogOptions watchDog{this};
  // Atomic, like the switches below, because a test reads or changes them while the interval
  // thread runs.
  std::atomic<THxWebSocketState> state{sClosed};
  std::atomic<UInt32> lastPing{0};
  std::atomic<UInt32> lastPong{0};
  std::atomic<bool> answerPings{true};
  std::atomic<bool> failPings{false};
  std::atomic<int> failConnects{0};
  std::atomic<bool> abnormal{false};
  std::unique_ptr<TEvent> closeEvent = CreateEvent(false);
  TFixedRandom random{FromHex("3b000000")};  // 59: a first random delay of 60 ms

  std::mutex lock;  // guards the records
  std::vector<Clock::time_point> pings, connects;
  std::vector<THxWebSocketCloseStatus> closeFrames;
  int closes = 0, connectFails = 0;
  std::vector<std::string> errors;
  const Clock::time_point t0 = Clock::now();

  // Pass one of this fake's own records, and not while holding the lock: std::mutex is not
  // recursive, so a second lock by the same thread is undefined and may hang.
  size_t Count(const std::vector<Clock::time_point>& v) {
    std::lock_guard<std::mutex> guard(lock);
    return v.size();
  }
  std::vector<Clock::time_point> Copy(const std::vector<Clock::time_point>& v) {
    std::lock_guard<std::mutex> guard(lock);
    return v;
  }
  // The thread the client wakes after a connect and a disconnect, as the client does.
  std::atomic<THxWSConnectionIntervalThread*> thread{nullptr};

  // The connection goes away as the client's disconnect handling leaves it.
  void Lose() {
    // The state changes before the event and the wake-up, so a thread released by either finds
    // sAborted and not the old open state.
    state = sAborted;
    closeEvent->SetEvent();
    if (thread) thread.load()->Wake();
  }

  THxWebSocketState GetState() const override { return state; }
  const THxHeartBeatOptions& GetHeartBeatOptions() const override { return heartBeat; }
  const THxWatchDogOptions& GetWatchDogOptions() const override { return watchDog; }
  UInt32 GetLastPingTime() const override { return lastPing; }
  void SetLastPingTime(UInt32 value) override { lastPing = value; }
  UInt32 GetLastPongTime() const override { return lastPong; }
  void SetAbnormalClose() override { abnormal = true; }
  TEvent& GetCloseEvent() override { return *closeEvent; }
  IHxRandom& GetRandom() override { return random; }
  // The time is recorded before the outcome is decided, so a failing ping counts too. A failed or
  // unanswered ping leaves lastPong as it was, which is how silence shows.
  void SendHeartBeat() override {
    {
      std::lock_guard<std::mutex> guard(lock);
      pings.push_back(Clock::now());
    }
    if (failPings) throw WebSocketException("ping failed");
    if (answerPings) lastPong = GetTickCount();
  }
  void SendCloseFrame(THxWebSocketCloseStatus status, const AnsiString&) override {
    std::lock_guard<std::mutex> guard(lock);
    closeFrames.push_back(status);
  }
  // Ends in the same state as a lost connection, so a drop by the heart-beat can lead straight on
  // to the watch-dog. The guard is released before Lose wakes the thread.
  void CloseConnection() override {
    {
      std::lock_guard<std::mutex> guard(lock);
      ++closes;
    }
    Lose();
  }
  // Refused attempts are recorded too: with failConnects at 12, the thirteenth call is the first
  // to open.
  void Connect() override {
    {
      std::lock_guard<std::mutex> guard(lock);
      connects.push_back(Clock::now());
    }
    if (failConnects > 0) {
      --failConnects;
      throw WebSocketException("connection refused");
    }
    // The signal of the previous loss is cleared before the state turns open; left set, it would
    // look like the loss of the new connection.
    closeEvent->ResetEvent();
    // With both times at 0 PongSeen answers true, so a ping left unanswered on the old connection
    // does not count against the new one.
    lastPing = 0;
    lastPong = 0;
    state = sOpen;
    if (heartBeat.GetEnabled() && thread) thread.load()->Wake();
  }
  void HandleAsyncError(const Exception& e) override {
    std::lock_guard<std::mutex> guard(lock);
    errors.push_back(e.Message);
  }
  void DoConnectFail() override {
    std::lock_guard<std::mutex> guard(lock);
    ++connectFails;
  }
  // Passes for a client that was closed or aborted; in any other state the option setters pass
  // this exception on to their caller.
  void CheckClosed() const override {
    if (state != sClosed && state != sAborted)
      throw WebSocketException(hxwebsocketclient::schangingoptionclientopened);
  }
};

struct IntervalThread : ::testing::Test {
  TFakeClient client;
  std::unique_ptr<THxWSConnectionIntervalThread> thread;

  // The state is open before the thread exists, so its first look finds a connection. The pointer
  // is set before Wake, so that later calls from the fake can reach the thread.
  void Open() {
    client.state = sOpen;
    thread = std::make_unique<THxWSConnectionIntervalThread>(&client, kSecond);
    client.thread = thread.get();
    thread->Wake();
  }
  // The thread holds a pointer to the client, so it is ended here while the client still exists;
  // the pointer back is cleared first.
  ~IntervalThread() override {
    client.thread = nullptr;
    thread.reset();
  }
};

TEST(WebSocketIntervalOptions, DefaultsAndSetters) {
  TFakeClient client;
  EXPECT_FALSE(client.heartBeat.GetEnabled());
  EXPECT_EQ(client.heartBeat.GetInterval(), 15);
  EXPECT_EQ(client.heartBeat.GetTimeout(), 120);
  EXPECT_FALSE(client.watchDog.GetEnabled());
  EXPECT_EQ(client.watchDog.GetAttempts(), 0);
  EXPECT_EQ(client.watchDog.GetInterval(), -1);

  client.state = sOpen;
  const std::string refused = hxwebsocketclient::schangingoptionclientopened;
  EXPECT_EQ(MessageOf([&] { client.heartBeat.SetInterval(5); }), refused);
  EXPECT_EQ(MessageOf([&] { client.watchDog.SetEnabled(true); }), refused);
  // The same value is no change and passes.
  EXPECT_EQ(MessageOf([&] { client.heartBeat.SetInterval(15); }), NothingRaised);
  EXPECT_EQ(MessageOf([&] { client.watchDog.SetAttempts(0); }), NothingRaised);
  client.state = sAborted;
  client.heartBeat.SetEnabled(true);
  client.heartBeat.SetTimeout(7);
  client.watchDog.SetAttempts(3);
  client.watchDog.SetInterval(2);

  TFakeClient other;
  other.heartBeat.Assign(&client.heartBeat);
  other.watchDog.Assign(&client.watchDog);
  EXPECT_TRUE(other.heartBeat.GetEnabled());
  EXPECT_EQ(other.heartBeat.GetTimeout(), 7);
  EXPECT_EQ(other.watchDog.GetAttempts(), 3);
  EXPECT_EQ(other.watchDog.GetInterval(), 2);
  // Across kinds the assignment is refused.
  EXPECT_NE(MessageOf([&] { other.heartBeat.Assign(&client.watchDog); }), NothingRaised);
}

// The table fits reading pong - ping as a signed 32-bit number that must not be negative.
// 0x00000005 - 0xF0000010 wraps to 0x0FFFFFF5, which is positive, so the pong counts; 0xFFFFFF00 -
// 0x00000010 gives 0xFFFFFEF0, which is -272, so it does not.
TEST(WebSocketIntervalOptions, PongSeen) {
  struct Case {
    UInt32 ping, pong;
    bool seen;
  };
  const Case cases[] = {
      {0, 0, true},
      {100, 100, true},
      {100, 150, true},
      {150, 100, false},
      {150, 0, false},
      {0xF0000010u, 0x00000005u, true},   // the counter wrapped between ping and pong
      {0x00000010u, 0xFFFFFF00u, false},  // a pong from before the wrap answers nothing
  };
  for (const Case& c : cases)
    EXPECT_EQ(THxWSConnectionIntervalThread::PongSeen(c.ping, c.pong), c.seen)
        << c.ping << " " << c.pong;
}

TEST_F(IntervalThread, HeartBeatPingsEveryInterval) {
  client.heartBeat.SetEnabled(true);
  client.heartBeat.SetInterval(3);
  // Taken before Open, so the measured wait cannot come out shorter than the real one.
  const auto start = Clock::now();
  Open();
  ASSERT_TRUE(WaitUntil([&] { return client.Count(client.pings) >= 4; }, kSlackMs, 1));
  thread.reset();
  const auto pings = client.Copy(client.pings);
  // The first tick comes when the connection opens, so the first ping follows two seconds
  // later, then one every three.
  EXPECT_GE(MsSince(start, pings[0]), 2 * kSecond - 2);
  // Three seconds of 20 ms are 60 ms, so a gap may measure no less than 58.
  for (size_t i = 1; i < pings.size(); ++i)
    EXPECT_GE(MsSince(pings[i - 1], pings[i]), 3 * kSecond - 2);
  EXPECT_TRUE(client.closeFrames.empty());
  EXPECT_FALSE(client.abnormal);
}

// Zero neither turns the heart-beat off nor makes it spin: pings stay at least 18 ms apart by this
// measure.
TEST_F(IntervalThread, IntervalZeroPingsEverySecond) {
  client.heartBeat.SetEnabled(true);
  client.heartBeat.SetInterval(0);
  const auto start = Clock::now();
  Open();
  ASSERT_TRUE(WaitUntil([&] { return client.Count(client.pings) >= 5; }, kSlackMs, 1));
  thread.reset();
  const auto pings = client.Copy(client.pings);
  EXPECT_LT(MsSince(start, pings[0]), kSlackMs);
  for (size_t i = 1; i < pings.size(); ++i) EXPECT_GE(MsSince(pings[i - 1], pings[i]), kSecond - 2);
}

TEST_F(IntervalThread, SilentServerIsDroppedAfterTheTimeout) {
  client.heartBeat.SetEnabled(true);
  client.heartBeat.SetInterval(1);
  client.heartBeat.SetTimeout(4);
  client.answerPings = false;
  Open();
  ASSERT_TRUE(WaitUntil(
      [&] {
        // closes is a plain int that the interval thread writes, so the condition takes the lock
        // for every look.
        std::lock_guard<std::mutex> guard(client.lock);
        return client.closes > 0;
      },
      kSlackMs, 1));
  const auto dropped = Clock::now();
  client.thread = nullptr;
  thread.reset();
  const auto pings = client.Copy(client.pings);
  ASSERT_FALSE(pings.empty());
  // Counted from the first unanswered ping, not from the later ones.
  EXPECT_GE(MsSince(pings.front(), dropped), 4 * kSecond);
  // A ping goes out about every 20 ms and the limit is 80 ms. Were the time counted from the
  // latest ping, each new one would restart it and the drop would not come.
  EXPECT_GE(pings.size(), 3u);
  EXPECT_TRUE(client.abnormal);
  ASSERT_EQ(client.closeFrames.size(), 1u);
  EXPECT_EQ(client.closeFrames[0], csEndpointUnavailable);  // 1006 itself is never sent
  EXPECT_EQ(client.closes, 1);
}

TEST_F(IntervalThread, PingErrorsGoToTheClientAndTheThreadGoesOn) {
  client.heartBeat.SetEnabled(true);
  client.heartBeat.SetInterval(1);
  client.failPings = true;
  Open();
  ASSERT_TRUE(WaitUntil([&] { return client.Count(client.pings) >= 3; }, kSlackMs, 1));
  thread.reset();
  std::lock_guard<std::mutex> guard(client.lock);
  // A ping is recorded before it throws, so the wait can end before the third error is reported;
  // two are certain.
  ASSERT_GE(client.errors.size(), 2u);
  EXPECT_EQ(client.errors[0], "ping failed");
}

TEST_F(IntervalThread, HeartBeatDropThenWatchDogReconnects) {
  client.heartBeat.SetEnabled(true);
  client.heartBeat.SetInterval(1);
  client.heartBeat.SetTimeout(2);
  client.watchDog.SetEnabled(true);
  client.watchDog.SetInterval(1);
  client.answerPings = false;
  Open();
  ASSERT_TRUE(WaitUntil([&] { return client.Count(client.connects) >= 1; }, kSlackMs, 1));
  // Answers start after the first reconnection attempt; any earlier, the server would not have
  // been silent long enough to be dropped.
  client.answerPings = true;
  // Connect records the attempt before it opens the state, so the count alone does not prove an
  // open connection.
  ASSERT_TRUE(WaitUntil([&] { return client.state == sOpen; }, kSlackMs, 1));
  // Open again: the heart-beat ticks once more and pings.
  const size_t before = client.Count(client.pings);
  ASSERT_TRUE(WaitUntil([&] { return client.Count(client.pings) > before + 1; }, kSlackMs, 1));
  thread.reset();
  EXPECT_EQ(client.connectFails, 0);
}

TEST_F(IntervalThread, WatchDogFixedIntervalAndBudget) {
  client.watchDog.SetEnabled(true);
  client.watchDog.SetInterval(2);
  client.watchDog.SetAttempts(3);
  // More failures than the budget allows, so the attempts run out before a connect can succeed.
  client.failConnects = 100;
  thread = std::make_unique<THxWSConnectionIntervalThread>(&client, kSecond);
  const auto lost = Clock::now();
  client.Lose();
  // client.thread is unset in this test, so Lose signals the event without waking the thread and
  // the test does it.
  thread->Wake();
  ASSERT_TRUE(WaitUntil([&] { return thread->Ended(); }, kSlackMs, 1));
  const auto connects = client.Copy(client.connects);
  ASSERT_EQ(connects.size(), 3u);
  EXPECT_GE(MsSince(lost, connects[0]), 2 * kSecond - 2);
  for (size_t i = 1; i < connects.size(); ++i)
    EXPECT_GE(MsSince(connects[i - 1], connects[i]), 2 * kSecond - 2);
  std::lock_guard<std::mutex> guard(client.lock);
  // Each of the three failures is reported as an error, but giving up is announced once, after
  // which the thread ends by itself.
  EXPECT_EQ(client.connectFails, 1);
  EXPECT_EQ(client.errors.size(), 3u);
}

// The interval stays at its default of -1, which selects the random first delay.
TEST_F(IntervalThread, WatchDogRandomDelayGrowsByHalf) {
  client.watchDog.SetEnabled(true);
  client.watchDog.SetAttempts(4);
  client.failConnects = 100;
  thread = std::make_unique<THxWSConnectionIntervalThread>(&client, kSecond);
  const auto lost = Clock::now();
  client.Lose();
  thread->Wake();
  ASSERT_TRUE(WaitUntil([&] { return thread->Ended(); }, kSlackMs, 1));
  const auto connects = client.Copy(client.connects);
  ASSERT_EQ(connects.size(), 4u);
  // 59 mod 100 + 1 = 60 ms, then 90, 135 and 202.
  const Int64 expected[] = {60, 90, 135, 202};
  EXPECT_GE(MsSince(lost, connects[0]), expected[0] - 2);
  for (size_t i = 1; i < connects.size(); ++i)
    EXPECT_GE(MsSince(connects[i - 1], connects[i]), expected[i] - 2) << i;
  EXPECT_EQ(client.connectFails, 1);
}

// Attempts stay at the default 0, which sets no limit: twelve failures do not end the thread, and
// after the thirteenth connect it stays alive to watch the new connection.
TEST_F(IntervalThread, WatchDogWithoutLimitKeepsTrying) {
  client.watchDog.SetEnabled(true);
  client.watchDog.SetInterval(0);
  client.failConnects = 12;
  thread = std::make_unique<THxWSConnectionIntervalThread>(&client, kSecond);
  client.Lose();
  thread->Wake();
  ASSERT_TRUE(WaitUntil([&] { return client.state == sOpen; }, kSlackMs, 1));
  EXPECT_EQ(client.Count(client.connects), 13u);
  EXPECT_FALSE(thread->Ended());
  thread.reset();
  EXPECT_EQ(client.connectFails, 0);
}

TEST_F(IntervalThread, StopsAtOnceWhereverItWaits) {
  struct Case {
    const char* name;
    bool lose;
    Integer interval;
  };
  // Waiting its delay (100 s), waiting for the close event, sleeping with nothing enabled.
  const Case cases[] = {{"delay", true, 5000}, {"close event", false, 5000}, {"idle", false, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeClient fake;
    fake.state = sAborted;
    if (c.interval != -2) {
      fake.watchDog.SetEnabled(true);
      fake.watchDog.SetInterval(c.interval);
    }
    auto t = std::make_unique<THxWSConnectionIntervalThread>(&fake, kSecond);
    if (c.lose) fake.Lose();
    t->Wake();
    // Gives the thread time to settle into its wait, so that the stop is measured from there.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto start = Clock::now();
    t.reset();
    EXPECT_LT(MsSince(start, Clock::now()), 1000);
    // Stopping must end the delay without making the connection attempt that the delay was leading
    // to.
    EXPECT_EQ(fake.Count(fake.connects), 0u);
  }
}

}  // namespace
