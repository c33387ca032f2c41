// The connection pools' validation: aging of idle connections by return numbers, the surplus
// shrinking, lifetimes and generation tests on a pool of a test's own, then the validation
// thread of the process with a short period, and the process ending with a live pool.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpTestServer.h"
#include "security/web/HxHttp.h"
#include "security/web/HxSecureConnection.h"

namespace {

using namespace std::chrono_literals;

// A pool without manager whose connections are open to a loopback listener that never
// accepts (the kernel completes the connections): validation sees only the ring and the
// connections' state, and no pass of the process's thread touches it. Every connection handed
// out here keeps a reference of the test, so that it can be asked afterwards whether the pool
// closed it.
class TestPool {
 public:
  explicit TestPool(Int32 minPoolSize = 0, Int32 lifetime = 0) : listener_(hxtest::Listen(64)) {
    THxSecureConnectionParameters params;
    params.HostName = "127.0.0.1";
    params.Port = hxtest::PortOf(listener_.Get());
    params.MinPoolSize = minPoolSize;
    params.MaxPoolSize = 32;
    params.ConnectionLifetime = lifetime;
    params.Timeout = 5;
    pool_ = std::make_unique<THxConnectionPool>(nullptr, params);
  }
  ~TestPool() {
    pool_.reset();
    for (THxSecureConnection* c : seen_) c->Release();
  }
  THxConnectionPool& Pool() { return *pool_; }

  // As a request does: take one, connect it when new, keep a reference.
  THxSecureConnection* Take() {
    THxSecureConnection* c = pool_->GetConnection();
    c->AddRef();
    if (!c->IsValid()) c->Connect();
    seen_.push_back(c);
    return c;
  }
  // n new connections, handed out together and given back in order.
  std::vector<THxSecureConnection*> Fill(int n) {
    std::vector<THxSecureConnection*> out;
    for (int i = 0; i < n; ++i) out.push_back(Take());
    for (THxSecureConnection* c : out) c->ReturnToPool();
    return out;
  }
  // The oldest idle connection used once and given back.
  THxSecureConnection* Use() {
    THxSecureConnection* c = Take();
    c->ReturnToPool();
    return c;
  }
  static int OpenCount(const std::vector<THxSecureConnection*>& list) {
    int n = 0;
    for (THxSecureConnection* c : list) n += c->IsValid() ? 1 : 0;
    return n;
  }

 private:
  hxtest::Fd listener_;
  std::unique_ptr<THxConnectionPool> pool_;
  std::vector<THxSecureConnection*> seen_;  // one reference each
};

TEST(PoolValidation, SurplusShrinksByAnEighthOldestFirst) {
  TestPool t;
  const auto all = t.Fill(20);
  // Closed by each of the first three passes: none, then 3, then 2; always the oldest.
  const int closedAfter[] = {0, 3, 5};
  for (int pass = 0; pass < 3; ++pass) {
    t.Pool().Validate();
    EXPECT_EQ(t.Pool().GetIdleCount(), 20 - closedAfter[pass]) << "pass " << pass + 1;
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(all[i]->IsValid(), i >= closedAfter[pass]) << "pass " << pass + 1 << " #" << i;
  }
}

TEST(PoolValidation, IdleConnectionClosedAtTheNinthPassUnlessUsed) {
  struct Case {
    bool usedBetweenPasses;
    int passes;
    bool open;
  };
  const Case cases[] = {{false, 8, true}, {false, 9, false}, {true, 20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "used " << c.usedBetweenPasses << ", " << c.passes);
    // A single connection is no surplus: only its age decides.
    TestPool t;
    THxSecureConnection* only = t.Fill(1)[0];
    for (int pass = 0; pass < c.passes; ++pass) {
      if (c.usedBetweenPasses) {
        EXPECT_EQ(t.Use(), only);
      }
      t.Pool().Validate();
    }
    EXPECT_EQ(only->IsValid(), c.open);
    EXPECT_EQ(t.Pool().GetIdleCount(), c.open ? 1 : 0);
    EXPECT_EQ(t.Pool().GetTotalConnectionsCount(), c.open ? 1 : 0);
  }
  // Once unused again, the survivor ages like any other: the ninth pass after its last return
  // (the first of them ran right after it) closes it.
  TestPool t;
  THxSecureConnection* only = t.Fill(1)[0];
  for (int pass = 0; pass < 3; ++pass) {
    t.Use();
    t.Pool().Validate();
  }
  for (int pass = 0; pass < 7; ++pass) t.Pool().Validate();
  EXPECT_TRUE(only->IsValid());
  t.Pool().Validate();
  EXPECT_FALSE(only->IsValid());
}

TEST(PoolValidation, LifetimeEndsIdleAndReturningConnections) {
  TestPool t(0, 150);
  const auto idle = t.Fill(2);
  t.Pool().Validate();
  EXPECT_EQ(TestPool::OpenCount(idle), 2);
  THxSecureConnection* out = t.Take();  // the oldest, handed out across its lifetime
  std::this_thread::sleep_for(250ms);
  t.Pool().Validate();
  EXPECT_EQ(t.Pool().GetIdleCount(), 0);
  EXPECT_FALSE(idle[1]->IsValid());
  EXPECT_FALSE(t.Pool().ReturnConnection(out));
  EXPECT_FALSE(out->IsValid());
  EXPECT_EQ(t.Pool().GetTotalConnectionsCount(), 0);
}

TEST(PoolValidation, ClosingAHandedOutConnectionGetsTheIdleOnesTested) {
  TestPool t(2);
  const auto idle = t.Fill(2);
  THxSecureConnection* out = t.Take();  // idle[0]
  EXPECT_EQ(out, idle[0]);
  // idle[1] dies while it waits in the ring; nothing tells the pool.
  idle[1]->Abort();
  out->Close();
  EXPECT_EQ(t.Pool().GetTotalConnectionsCount(), 1);
  THxSecureConnection* next = t.Pool().GetConnection();
  EXPECT_NE(next, idle[1]);
  EXPECT_FALSE(next->IsValid());  // new and not yet connected
  EXPECT_EQ(t.Pool().GetIdleCount(), 0);
  next->AddRef();
  next->Close();
  next->Release();
  EXPECT_EQ(t.Pool().GetTotalConnectionsCount(), 0);
}

// The process's validation thread, made to run every 20 ms, closes a pooled connection left
// idle and then drops the empty pool; the next request opens a new connection.
TEST(PoolValidation, ThreadAgesIdleConnectionsOut) {
  struct PeriodGuard {
    UInt32 saved = THxConnectionPoolManager::GetValidatePeriod();
    ~PeriodGuard() { THxConnectionPoolManager::SetValidatePeriod(saved); }
  } guard;
  hxtest::HttpTestServer server(
      [](const std::string&, int n, int) { return hxtest::Ok("r" + std::to_string(n)); });
  auto get = [&] {
    THxHttpWebRequest request(server.Url());
    request.SetConnectionGroupName("pool-validation-thread");
    return request.GetResponse()->ReadAsString();
  };
  EXPECT_EQ(get(), "r0");
  EXPECT_EQ(get(), "r1");
  EXPECT_EQ(server.Connections(), 1);
  THxConnectionPoolManager::SetValidatePeriod(20);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (server.ClosedByClient() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.ClosedByClient(), 1);
  while (THxConnectionPoolManager::PoolCount() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(THxConnectionPoolManager::PoolCount(), 0);
  THxConnectionPoolManager::SetValidatePeriod(guard.saved);
  EXPECT_EQ(get(), "r2");
  EXPECT_EQ(server.Connections(), 2);
}

// A pool of the process with room for one connection, held by the test, to a loopback listener
// that never accepts; Wait() asks for a second one on another thread, which waits for the slot.
class FullPool {
 public:
  explicit FullPool(const char* group) : listener_(hxtest::Listen(8)) {
    params_.HostName = "127.0.0.1";
    params_.Port = hxtest::PortOf(listener_.Get());
    params_.MaxPoolSize = 1;
    params_.ConnectionGroupName = group;
    held_ = THxConnectionPoolManager::GetConnection(params_);
    held_->AddRef();
  }
  ~FullPool() {
    if (waiter_.joinable()) waiter_.join();
    held_->ReturnToPool();
    held_->Release();
  }
  void DetachWaiter() { waiter_.detach(); }
  // The waiting request's outcome: its error message, or "connection" when it got one.
  std::future<std::string> Wait() {
    std::future<std::string> outcome = result_.get_future();
    waiter_ = std::thread([this] {
      started_ = true;
      try {
        THxSecureConnection* c = THxConnectionPoolManager::GetConnection(params_);
        c->ReturnToPool();
        result_.set_value("connection");
      } catch (const Exception& e) {
        result_.set_value(e.Message);
      }
    });
    while (!started_) std::this_thread::sleep_for(1ms);
    // Time to reach the wait for the slot.
    std::this_thread::sleep_for(200ms);
    return outcome;
  }

 private:
  hxtest::Fd listener_;
  THxSecureConnectionParameters params_;
  THxSecureConnection* held_ = nullptr;
  std::promise<std::string> result_;
  std::atomic<bool> started_{false};
  std::thread waiter_;
};

// Clearing the pools while a requester waits for a slot of a full one: the requester wakes with
// an error and the clearing ends; the next request gets a new pool.
TEST(PoolClearing, WakesTheRequestersWaitingOnAFullPool) {
  FullPool full("pool-clear-waiting");
  std::future<std::string> waiting = full.Wait();
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
  auto cleared = std::async(std::launch::async, [] { THxConnectionPoolManager::Clear(); });
  ASSERT_EQ(cleared.wait_for(10s), std::future_status::ready) << "ClearPools hangs";
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), "The connection pool was cleared");

  THxSecureConnectionParameters params;
  params.HostName = "127.0.0.1";
  params.Port = 1;
  params.MaxPoolSize = 1;
  params.ConnectionGroupName = "pool-clear-waiting";
  THxSecureConnection* fresh = THxConnectionPoolManager::GetConnection(params);
  EXPECT_FALSE(fresh->IsValid());
  fresh->ReturnToPool();
}

FullPool* exitPool = nullptr;
std::future<std::string>* exitWaiting = nullptr;

// The process ending while a requester waits on a full pool: the unit's finalisation clears the
// pools, wakes the requester and ends (the alarm turns a hang into a failure).
TEST(PoolClearingDeathTest, ProcessEndsWithARequesterWaiting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(20);
        // Left to the process's end, reachable so that the leak check passes them over.
        exitPool = new FullPool("pool-exit-waiting");
        exitWaiting = new std::future<std::string>(exitPool->Wait());
        exitPool->DetachWaiter();  // it still runs when the process ends
        std::exit(exitWaiting->wait_for(0ms) == std::future_status::timeout ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

// Ending the process with the validation thread running and a connection idle in a pool: the
// unit's finalisation stops the thread and closes the pool without hanging or crashing.
TEST(PoolValidationDeathTest, ProcessEndsWithLivePool) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool ok;
        {
          // Gone before the end, so that no thread of the test's is left running.
          hxtest::HttpTestServer server(
              [](const std::string&, int, int) { return hxtest::Ok("x"); });
          THxHttpWebRequest request(server.Url());
          request.SetConnectionGroupName("pool-at-exit");
          ok = request.GetResponse()->ReadAsString() == "x";
        }
        std::exit(ok && THxConnectionPoolManager::PoolCount() == 1 ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
