// The connection pool: parameter sets (equality, key texts, properties, assignment), local and
// overflow pools (hand-out, return, limits, lifetimes, generations), the validation rules over
// injected ticks, the managers and their list, the validation thread, pools freed while their
// connections are out, and hand-out and return from several threads.

#include "access/NyConnectionPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "access/NyVio_Handler.h"
#include "access/ZaDorode_Fake.h"
#include "rtl/SysUtils.h"
#include "support/Eventually.h"

using fake::TFakeConnection;

namespace {

// The injected clock of the test pools and managers.
std::atomic<UInt64> Now{0};
// Pools and managers get this as their tick source, so time stands still until a test moves Now
// and ages come out exact to the millisecond. Now is atomic because a manager's validation thread
// may read it while the test runs.
UInt64 FakeTicks() {
  return Now.load();
}

// Raised in the constructors and lowered in the destructors of both test pool classes.
// TFailingPool and TCountingPool inherit their constructors from TTestOverflowPool and so are
// counted too. The fixture compares it with its starting value to find pools that were never
// freed.
std::atomic<int> LivePools{0};
// Both pass counters are raised on the validation thread and read on the test's thread, hence the
// atomics.
std::atomic<int> FailingPasses{0};
std::atomic<int> CountingPasses{0};
// Connections a test local pool makes fail their first so many connects.
std::atomic<int> NewConnectFailures{0};
// Stays in force until a test clears it, unlike NewConnectFailures, which the next new connection
// uses up.
std::atomic<bool> FailInitOptions{false};

// The cast is unchecked. It holds because the test pools name TFakeConnection as their connector
// class and the tests attach nothing else.
TFakeConnection* Fake(TNyConnection* c) {
  return static_cast<TFakeConnection*>(c);
}

// A local pool of fake connections on the injected clock, whose wait for a slot ends, so that a
// lost slot fails a test instead of hanging it.
class TTestLocalPool : public TNyLocalConnectionPool {
  NY_CLASS(TTestLocalPool, TNyLocalConnectionPool)
 public:
  TTestLocalPool(TNyConnectionPoolManager* m, const TNyConnectionParameters* p)
      : TNyLocalConnectionPool(m, p) {
    ++LivePools;
    // Set after the base constructor has run, so it replaces whatever that one chose.
    TickSource = FakeTicks;
    // Long enough that a request which should get a slot does not fail on a slow machine.
    // NoSlotInTimeRaisesAndReservesNothing lowers it to 20 to see the wait run out.
    WaitTimeout = 10000;
  }
  ~TTestLocalPool() override { --LivePools; }

  const TNyConnectionClass* GetConnectorClass() override { return TFakeConnection::StaticClass(); }
  std::unique_ptr<TNyConnection> CreateNewConnector() override {
    std::unique_ptr<TNyConnection> c = TNyLocalConnectionPool::CreateNewConnector();
    // exchange(0) gives the whole count to this one connection. With NewConnectFailures at 1, the
    // connection made now fails its first connect, and the one made after it starts with 0 and
    // connects at once.
    Fake(c.get())->ConnectFailures = NewConnectFailures.exchange(0);
    return c;
  }
  void InitConnectorOptions(TNyConnection* c) override {
    // Thrown before the base class passes the options on, so the pool is left with a connection
    // that is created but not set up, and must free it and release its slot.
    if (FailInitOptions) throw Exception("bad option");
    TNyLocalConnectionPool::InitConnectorOptions(c);
  }
};

class TTestOverflowPool : public TNyOverflowConnectionPool {
  NY_CLASS(TTestOverflowPool, TNyOverflowConnectionPool)
 public:
  TTestOverflowPool(TNyConnectionPoolManager* m, const TNyConnectionParameters* p)
      : TNyOverflowConnectionPool(m, p) {
    ++LivePools;
    // No WaitTimeout is set here: a request that finds no free connection gets nullptr at once
    // instead of waiting for a slot.
    TickSource = FakeTicks;
  }
  ~TTestOverflowPool() override { --LivePools; }
};

// Pools of the fast manager: PoolId 1 fails every pass, PoolId 2 counts its passes.
class TFailingPool : public TTestOverflowPool {
  NY_CLASS(TFailingPool, TTestOverflowPool)
 public:
  using TTestOverflowPool::TTestOverflowPool;
  void Validate() override {
    // Counted before the throw, so the test can see that passes keep coming although each one ends
    // in an exception.
    ++FailingPasses;
    throw ENyError(3, "validation broke");
  }
};

class TCountingPool : public TTestOverflowPool {
  NY_CLASS(TCountingPool, TTestOverflowPool)
 public:
  using TTestOverflowPool::TTestOverflowPool;
  void Validate() override {
    ++CountingPasses;
    // Goes on to the real pass, so this pool also ages and closes its connections like its base
    // class.
    TTestOverflowPool::Validate();
  }
};

// Each test manager class keeps its own index, as a provider's manager class does.
class TTestManagerClass : public TNyConnectionPoolManagerClass {
 public:
  using TNyConnectionPoolManagerClass::TNyConnectionPoolManagerClass;
  Int32 GetPoolManagerIndex() const override { return Index; }
  void SetPoolManagerIndex(Int32 Value) const override { Index = Value; }
  // The value -1 means that the class has no manager in the list, and freeing the list sets it
  // back to that. It is mutable because StaticClass() is used through const pointers and the
  // setter is const.
  mutable Int32 Index = -1;  // read and written under the manager list's lock
};

// One hour in milliseconds, 60 * 60 * 1000, far longer than a test runs. Tests that need a pass
// call Validate or ValidatePools themselves and so know exactly how many have run.
constexpr UInt32 Hour = 3600000;

// Local pools; the thread never comes to a pass.
class TLocalManager : public TNyConnectionPoolManager {
  NY_CLASS_META(TLocalManager, TNyConnectionPoolManager, TTestManagerClass)
 public:
  TLocalManager() : TNyConnectionPoolManager(Hour, 200, FakeTicks) {}
  std::unique_ptr<TNyConnectionPool> CreateConnectionPool(TNyConnectionParameters* p) override {
    // Passing this makes the manager reachable as Pool->Manager, which the manager tests use to
    // get at the list of pools.
    return std::make_unique<TTestLocalPool>(this, p);
  }
};

class TOverflowManager : public TNyOverflowConnectionPoolManager {
  NY_CLASS_META(TOverflowManager, TNyOverflowConnectionPoolManager, TTestManagerClass)
 public:
  TOverflowManager() : TNyOverflowConnectionPoolManager(Hour, 200, FakeTicks) {}
  std::unique_ptr<TNyConnectionPool> CreateConnectionPool(TNyConnectionParameters* p) override {
    return std::make_unique<TTestOverflowPool>(this, p);
  }
};

// A pass every 5 ms.
class TFastManager : public TNyOverflowConnectionPoolManager {
  NY_CLASS_META(TFastManager, TNyOverflowConnectionPoolManager, TTestManagerClass)
 public:
  TFastManager() : TNyOverflowConnectionPoolManager(5, 1, FakeTicks) {}
  std::unique_ptr<TNyConnectionPool> CreateConnectionPool(TNyConnectionParameters* p) override {
    // PoolId is also part of what Equals compares, so the two special pools never share a pool
    // with each other or with an ordinary request. The kind is chosen once, when the pool is
    // created.
    if (p->PoolId == 1) return std::make_unique<TFailingPool>(this, p);
    if (p->PoolId == 2) return std::make_unique<TCountingPool>(this, p);
    return std::make_unique<TTestOverflowPool>(this, p);
  }
};

class TFastLocalManager : public TNyConnectionPoolManager {
  NY_CLASS_META(TFastLocalManager, TNyConnectionPoolManager, TTestManagerClass)
 public:
  TFastLocalManager() : TNyConnectionPoolManager(5, 1, FakeTicks) {}
  std::unique_ptr<TNyConnectionPool> CreateConnectionPool(TNyConnectionParameters* p) override {
    return std::make_unique<TTestLocalPool>(this, p);
  }
};

}  // namespace

// The unnamed namespace is closed for these lines and opened again below. Its classes can still be
// named here, as its members are visible in the enclosing scope.
NY_CLASS_IMPL(TTestLocalPool, TNyLocalConnectionPool)
NY_CLASS_IMPL(TTestOverflowPool, TNyOverflowConnectionPool)
NY_CLASS_IMPL(TFailingPool, TTestOverflowPool)
NY_CLASS_IMPL(TCountingPool, TTestOverflowPool)
NY_CLASS_IMPL(TLocalManager, TNyConnectionPoolManager)
NY_CLASS_IMPL(TOverflowManager, TNyOverflowConnectionPoolManager)
NY_CLASS_IMPL(TFastManager, TNyOverflowConnectionPoolManager)
NY_CLASS_IMPL(TFastLocalManager, TNyConnectionPoolManager)

namespace {

// A request of user scott with a password.
void Fill(TNyConnectionParameters& p, Int32 MaxPoolSize = 100, Int32 MinPoolSize = 0,
          Int32 LifeTime = 0) {
  p.MaxPoolSize = MaxPoolSize;
  p.MinPoolSize = MinPoolSize;
  p.ConnectionLifeTime = LifeTime;
  p.Username = "scott";
  p.Server = "db.example";
  p.Password = "tiger";
  // The password stands in the connection string as well as in its own field, so a key text that
  // took in either of them would contain "tiger" and fail KeyTextsHoldNoSecret.
  p.ConnectionString = "Database=a.db;Password=tiger";
}

// A connection of the caller's own, connected and attached to Pool as an overflow miss asks,
// then returned; true when the pool kept it.
bool ReturnOwn(TNyConnectionPool* Pool, UInt32 Generation = 0) {
  auto own = std::make_unique<TFakeConnection>();
  own->Connect({});
  // Makes the connection's age 0 on the fake clock, so a lifetime limit does not decide whether it
  // is kept.
  own->ConnectTick = Now;
  own->Pool = Pool;
  own->PoolGeneration = Generation;
  // Taken while the new connection already exists. With 4 others alive this reads 5; after the
  // return the count is still 5 if the pool kept the connection and 4 if it closed it. The answer
  // is reliable only while no other thread opens or closes connections.
  const int live = fake::LiveConnections;
  // Ownership passes to ReturnToPool, which either puts the connection among the free ones or
  // destroys it, so the pointer must not be used afterwards.
  own.release()->ReturnToPool();
  return fake::LiveConnections == live;
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NyConnectionPoolInit();  // other tests install hooks of their own
    CreatePoolManagerList();
    // The clock starts at 2^40 so that tests can subtract large ages, such as 2^36 or 2^32 + 10,
    // without the unsigned tick wrapping below zero.
    Now = UInt64(1) << 40;
    NewConnectFailures = 0;
    FailInitOptions = false;
    // The counters are global to the process, so the test measures from their present values
    // rather than from zero.
    liveConnections_ = fake::LiveConnections;
    livePools_ = LivePools;
  }
  void TearDown() override {
    // Must come before the counts are compared: until then the managers' pools still own their
    // free connections. Pools that a test keeps on its stack are gone already, as the test body
    // has ended.
    FreePoolManagerList();
    EXPECT_EQ(fake::LiveConnections, liveConnections_) << "connections left behind";
    EXPECT_EQ(LivePools, livePools_) << "pools left behind";
  }

  int liveConnections_ = 0;
  int livePools_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Parameter sets

using ParametersTest = PoolTest;

TEST_F(ParametersTest, EqualsFieldByField) {
  // Two plain ints lend their addresses as distinct I/O handlers. They are not handler objects, so
  // Equals has to compare the pointers and must not look behind them.
  int handlerA = 0, handlerB = 0;
  struct Case {
    const char* name;
    std::function<void(TNyConnectionParameters&)> change;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"nothing", [](auto&) {}, true},
      {"user name case", [](auto& p) { p.Username = "SCOTT"; }, true},
      {"server case", [](auto& p) { p.Server = "DB.Example"; }, true},
      {"password case", [](auto& p) { p.Password = "Tiger"; }, false},
      {"connection string case", [](auto& p) { p.ConnectionString = "database=a.db"; }, false},
      {"user name", [](auto& p) { p.Username = "adams"; }, false},
      {"server", [](auto& p) { p.Server = "other"; }, false},
      {"PoolId", [](auto& p) { p.PoolId = 1; }, false},
      {"MinPoolSize", [](auto& p) { p.MinPoolSize = 1; }, false},
      {"MaxPoolSize", [](auto& p) { p.MaxPoolSize = 99; }, false},
      {"ConnectionLifeTime", [](auto& p) { p.ConnectionLifeTime = 5; }, false},
      {"Validate", [](auto& p) { p.Validate = true; }, false},
      {"I/O handler", [&](auto& p) { p.IOHandler = reinterpret_cast<TNyIOHandler*>(&handlerB); },
       false},
      {"SSL options in one only", [](auto& p) { p.SSLOptions = std::make_unique<TSSLOptions>(); },
       false},
      {"HTTP options in one only",
       [](auto& p) { p.HttpOptions = std::make_unique<THttpOptions>(); }, false},
      {"proxy options in one only",
       [](auto& p) { p.ProxyOptions = std::make_unique<TProxyOptions>(); }, false},
      {"results of a lookup",
       [](auto& p) {
         // A lookup writes these two fields into the caller's parameter set. If Equals counted
         // them, a set that had been used once would no longer match its own pool. The pointer is
         // a dummy and must not be followed.
         p.Pool = reinterpret_cast<TNyConnectionPool*>(&p);
         p.PoolGeneration = 7;
       },
       true},
  };
  for (const Case& c : cases) {
    TNyConnectionParameters a, b;
    Fill(a);
    Fill(b);
    a.IOHandler = b.IOHandler = reinterpret_cast<TNyIOHandler*>(&handlerA);
    c.change(b);
    // Asked both ways round, because in the cases with options in one set only, one direction has
    // the null pointer on the left and the other has it on the right.
    EXPECT_EQ(a.Equals(&b), c.equal) << c.name;
    EXPECT_EQ(b.Equals(&a), c.equal) << c.name;
  }
  TNyConnectionParameters a;
  EXPECT_FALSE(a.Equals(nullptr));
}

// Connections opened with relaxed certificate checks never go to a caller that asked for checks.
TEST_F(ParametersTest, EveryOptionFieldCounts) {
  struct Case {
    const char* name;
    std::function<void(TNyConnectionParameters&)> change;
  };
  const std::vector<Case> cases = {
      {"SSL enabled", [](auto& p) { p.SSLOptions->Enabled = true; }},
      {"SSL CA", [](auto& p) { p.SSLOptions->CA = "ca.pem"; }},
      {"SSL cert", [](auto& p) { p.SSLOptions->Cert = "c.pem"; }},
      {"SSL key", [](auto& p) { p.SSLOptions->Key = "k.pem"; }},
      {"SSL key password", [](auto& p) { p.SSLOptions->KeyPassword = "pw"; }},
      {"SSL cipher", [](auto& p) { p.SSLOptions->Cipher = "AES"; }},
      {"SSL ignore validity",
       [](auto& p) { p.SSLOptions->IgnoreServerCertificateValidity = true; }},
      {"SSL ignore constraints",
       [](auto& p) { p.SSLOptions->IgnoreServerCertificateConstraints = true; }},
      {"SSL ignore insecurity",
       [](auto& p) { p.SSLOptions->IgnoreServerCertificateInsecurity = true; }},
      {"SSL trust", [](auto& p) { p.SSLOptions->TrustServerCertificate = true; }},
      {"HTTP url", [](auto& p) { p.HttpOptions->Url = "https://tunnel"; }},
      {"HTTP trust", [](auto& p) { p.HttpOptions->TrustServerCertificate = true; }},
      {"proxy host", [](auto& p) { p.ProxyOptions->Hostname = "proxy"; }},
      {"proxy port", [](auto& p) { p.ProxyOptions->Port = 8080; }},
  };
  for (const Case& c : cases) {
    TNyConnectionParameters a, b;
    Fill(a);
    Fill(b);
    a.CreateOptions();
    b.CreateOptions();
    // Both sets have all option objects and compare equal first, so the inequality after the
    // change can only come from the one field the case touches.
    EXPECT_TRUE(a.Equals(&b)) << c.name;
    c.change(b);
    EXPECT_FALSE(a.Equals(&b)) << c.name;
  }
}

TEST_F(ParametersTest, KeyTextsHoldNoSecret) {
  TNyConnectionParameters p;
  // A set fresh from its constructor shows the defaults: no minimum, at most 100 connections, no
  // lifetime limit, no validation. Each entry of a key ends in \r, the last one included.
  EXPECT_EQ(p.GetPoolKey(),
            "PoolId=0\rMinPoolSize=0\rMaxPoolSize=100\rConnectionLifeTime=0\rValidate=False\r");
  EXPECT_EQ(p.GetUserKey(), "Username=\rServer=\r");
  Fill(p, 10, 2, 500);
  p.PoolId = 3;
  p.Validate = true;
  // The full key is the user part followed by the pool part. It leaves out password, connection
  // string and options, so two sets that Equals tells apart can have the same key text; a key must
  // not stand in for Equals when a pool is chosen.
  EXPECT_EQ(p.GetKey(),
            "Username=scott\rServer=db.example\r"
            "PoolId=3\rMinPoolSize=2\rMaxPoolSize=10\rConnectionLifeTime=500\rValidate=True\r");
  EXPECT_EQ(p.GetKey().find("tiger"), std::string::npos);
}

TEST_F(ParametersTest, SetPropFillsTheOptions) {
  struct Case {
    Int32 id;
    Variant value;
    std::function<bool(const TNyConnectionParameters&)> stored;
  };
  // Enumerated properties arrive as plain numbers: 1 is stored as atBearerToken and 2 as svSocks5.
  // ResolveDNS is set to false and Port to an unusual number, so that a value left at its default
  // would not pass so easily.
  const std::vector<Case> cases = {
      {prHttpEnabled, true, [](auto& p) { return p.HttpOptions->Enabled; }},
      {prHttpUrl, "u", [](auto& p) { return p.HttpOptions->Url == "u"; }},
      {prHttpUsername, "hu", [](auto& p) { return p.HttpOptions->Username == "hu"; }},
      {prHttpPassword, "hp", [](auto& p) { return p.HttpOptions->Password == "hp"; }},
      {prHttpToken, "t", [](auto& p) { return p.HttpOptions->Token == "t"; }},
      {prHttpAuthenticationType, 1,
       [](auto& p) { return p.HttpOptions->AuthenticationType == atBearerToken; }},
      {prHttpTrustServerCertificate, true,
       [](auto& p) { return p.HttpOptions->TrustServerCertificate; }},
      {prProxyHostname, "h", [](auto& p) { return p.ProxyOptions->Hostname == "h"; }},
      {prProxyPort, 3128, [](auto& p) { return p.ProxyOptions->Port == 3128; }},
      {prProxyUsername, "pu", [](auto& p) { return p.ProxyOptions->Username == "pu"; }},
      {prProxyPassword, "pp", [](auto& p) { return p.ProxyOptions->Password == "pp"; }},
      {prProxySocksVersion, 2, [](auto& p) { return p.ProxyOptions->SocksVersion == svSocks5; }},
      {prProxyResolveDNS, false, [](auto& p) { return !p.ProxyOptions->ResolveDNS; }},
      {prProxyUseSystemSettings, true, [](auto& p) { return p.ProxyOptions->UseSystemSettings; }},
      {prSSLCA, "ca", [](auto& p) { return p.SSLOptions->CA == "ca"; }},
      {prSSLCert, "ce", [](auto& p) { return p.SSLOptions->Cert == "ce"; }},
      {prSSLKey, "k", [](auto& p) { return p.SSLOptions->Key == "k"; }},
      {prSSLCipher, "c", [](auto& p) { return p.SSLOptions->Cipher == "c"; }},
      {prSSLKeyPassword, "kp", [](auto& p) { return p.SSLOptions->KeyPassword == "kp"; }},
  };
  for (const Case& c : cases) {
    TNyConnectionParameters p;
    p.CreateOptions();
    EXPECT_TRUE(p.SetProp(c.id, c.value)) << c.id;
    EXPECT_TRUE(c.stored(p)) << c.id;
  }
  // Ids that SetProp does not handle must raise with the id in the message instead of being
  // ignored. prSSLEnabled is among them although SSLOptions has an Enabled field: that one cannot
  // be set this way.
  for (Int32 id : {0, 1, 2, 49, prSSLEnabled, 69, 70, 71, 72, 74, 101}) {
    TNyConnectionParameters p;
    p.CreateOptions();
    EXPECT_EQ(
        MessageOf([&] { p.SetProp(id, true); }),
        "Internal error in TNyConnectionParameters.SetProp.\r\nInvalid Prop: " + IntToStr(id));
  }
  // SetProp writes into option objects that must exist already. Without CreateOptions it stops on
  // an assertion and does not create them.
  TNyConnectionParameters bare;
  EXPECT_THROW(bare.SetProp(prSSLCA, "ca"), EAssertionFailed);
}

TEST_F(ParametersTest, AssignCopiesAllButTheLookupResults) {
  int handler = 0;
  TNyConnectionParameters src;
  Fill(src, 7, 2, 300);
  src.PoolId = 4;
  src.Validate = true;
  src.IOHandler = reinterpret_cast<TNyIOHandler*>(&handler);
  // Dummy lookup results in the source, so that the checks for nullptr and 0 below prove they were
  // left out and not merely empty.
  src.Pool = reinterpret_cast<TNyConnectionPool*>(&handler);
  src.PoolGeneration = 9;
  src.CreateOptions();
  src.SSLOptions->Cipher = "AES";
  src.HttpOptions->Url = "u";

  TNyConnectionParameters bare;
  bare.Assign(&src);
  EXPECT_EQ(bare.GetKey(), src.GetKey());
  EXPECT_EQ(bare.Password, "tiger");
  EXPECT_EQ(bare.ConnectionString, src.ConnectionString);
  EXPECT_EQ(bare.IOHandler, src.IOHandler);
  EXPECT_EQ(bare.Pool, nullptr);
  EXPECT_EQ(bare.PoolGeneration, 0u);
  // Assign fills only option objects the target already has. The source has all three, the target
  // none, and none appear.
  EXPECT_FALSE(bare.SSLOptions || bare.HttpOptions || bare.ProxyOptions);

  TNyConnectionParameters withSSL;
  // With only SSLOptions present in the target, the SSL values come across and HttpOptions stays
  // null, although the source has a URL to give.
  withSSL.SSLOptions = std::make_unique<TSSLOptions>();
  withSSL.Assign(&src);
  EXPECT_EQ(withSSL.SSLOptions->Cipher, "AES");
  EXPECT_FALSE(withSSL.HttpOptions);

  TSSLOptions other;
  // A parameter set is not something SSL options can be assigned from, so the call raises and does
  // not quietly copy nothing.
  EXPECT_THROW(other.Assign(&src), EConvertError);
}

// ---------------------------------------------------------------------------------------------
// Local pools

using LocalPoolTest = PoolTest;

TEST_F(LocalPoolTest, HandsOutAndTakesBack) {
  // Declared before the pool so that it is destroyed after it: the pool's free connection is
  // registered as a client of this handler and is closed when the pool goes.
  TNyIOHandler handler;
  TNyConnectionParameters p;
  Fill(p, 2);
  p.IOHandler = &handler;
  p.CreateOptions();
  p.SSLOptions->Cipher = "AES";
  p.SSLOptions->KeyPassword = "kp";
  p.SSLOptions->IgnoreServerCertificateValidity = true;  // not among the values passed on
  p.HttpOptions->Url = "https://tunnel";
  p.ProxyOptions->Port = 3128;
  // A pool can live without a manager. The tests that build one on the stack also have no
  // validation thread running on it.
  TTestLocalPool pool(nullptr, &p);
  EXPECT_TRUE(pool.ConnectionParameters->Equals(&p));

  TNyConnection* c = pool.GetConnection();
  ASSERT_NE(c, nullptr);
  TFakeConnection* f = Fake(c);
  EXPECT_TRUE(f->Connected);
  EXPECT_EQ(f->Connects, 1);
  EXPECT_EQ(f->Server, "db.example");
  EXPECT_EQ(f->Username, "scott");
  EXPECT_EQ(f->Password, "tiger");
  EXPECT_EQ(f->IOHandler, p.IOHandler);
  EXPECT_EQ(f->SSLOptions.Cipher, "AES");
  EXPECT_EQ(f->SSLOptions.KeyPassword, "kp");
  EXPECT_FALSE(f->SSLOptions.IgnoreServerCertificateValidity);
  EXPECT_EQ(f->HttpOptions.Url, "https://tunnel");
  EXPECT_EQ(f->ProxyOptions.Port, 3128);
  EXPECT_EQ(c->Pool, &pool);
  EXPECT_EQ(pool.UsedCount, 1);

  // The return moves the connection from the used count to the free count and clears its Pool
  // pointer, but leaves it connected. Code that needs the pool later must save the pointer before
  // this call.
  c->ReturnToPool();
  EXPECT_EQ(pool.FreeCount, 1);
  EXPECT_EQ(pool.UsedCount, 0);
  EXPECT_EQ(c->Pool, nullptr);
  EXPECT_TRUE(f->Connected);
  EXPECT_EQ(handler.Clients(), std::vector<TNyConnection*>{c});  // kept: joins its handler

  // The same object with Connects still at 1 shows that it was reused without a second connect.
  EXPECT_EQ(pool.GetConnection(), c);
  EXPECT_EQ(f->Connects, 1);
  c->ReturnToPool();
  EXPECT_EQ(pool.GetTotalConnectionsCount(), 1);
}

TEST_F(LocalPoolTest, MaxPoolSizeOneMakesTheNextRequestWait) {
  TNyConnectionParameters p;
  Fill(p, 1);
  TTestLocalPool pool(nullptr, &p);
  TNyConnection* first = pool.GetConnection();
  std::future<TNyConnection*> second = std::async(std::launch::async, [&] {
    // The waiting request owns pool.Lock, yet the return from the test's thread below must still
    // get through to the pool. If the wait shut returns out, neither side could go on until
    // WaitTimeout ended it.
    std::lock_guard<TCriticalSection> guard(pool.Lock);  // as the manager asks
    return pool.GetConnection();
  });
  // After 50 ms the request must still be blocked: the single slot is out, so neither a second
  // connection nor an error may come yet.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  first->ReturnToPool();
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  TNyConnection* got = second.get();
  EXPECT_EQ(got, first);
  got->ReturnToPool();
}

TEST_F(LocalPoolTest, NoSlotInTimeRaisesAndReservesNothing) {
  TNyConnectionParameters p;
  Fill(p, 1);
  TTestLocalPool pool(nullptr, &p);
  pool.WaitTimeout = 20;
  TNyConnection* first = pool.GetConnection();
  EXPECT_EQ(MessageOf([&] { pool.GetConnection(); }), SMaxConnectionsReached);
  // The request that ran out of time has taken no slot, so the count shows only the first
  // connection. Otherwise the limit of one would stay used up after the return below.
  EXPECT_EQ(pool.UsedCount, 1);
  first->ReturnToPool();
  TNyConnection* again = pool.GetConnection();
  EXPECT_EQ(again, first);
  again->ReturnToPool();

  TNyConnectionParameters none;
  // A MaxPoolSize of 0 means no slots at all, not an unlimited number.
  Fill(none, 0);
  TTestLocalPool empty(nullptr, &none);
  EXPECT_EQ(MessageOf([&] { empty.GetConnection(); }), SMaxConnectionsReached);
  EXPECT_EQ(empty.UsedCount, 0);
}

TEST_F(LocalPoolTest, FailedNewConnectionReleasesItsSlot) {
  TNyConnectionParameters p;
  Fill(p, 1);
  TTestLocalPool pool(nullptr, &p);
  // The slot is reserved before the connection is opened, so each kind of failure on the way must
  // give it back: first a connect that fails, then options that cannot be set, and at the end a
  // pool class without a connector class.
  NewConnectFailures = 1;
  EXPECT_EQ(MessageOf([&] { pool.GetConnection(); }), "cannot reach the database");
  EXPECT_EQ(pool.UsedCount, 0);
  FailInitOptions = true;
  EXPECT_EQ(MessageOf([&] { pool.GetConnection(); }), "bad option");
  EXPECT_EQ(pool.UsedCount, 0);
  FailInitOptions = false;
  EXPECT_EQ(fake::LiveConnections, liveConnections_);
  // The slot is free again: the limit of one lets this request through at once.
  TNyConnection* c = pool.GetConnection();
  ASSERT_NE(c, nullptr);
  c->ReturnToPool();

  TNyConnectionParameters q;
  Fill(q);
  // The base class itself, not the test pool, so GetConnectorClass is not overridden and raises.
  // This pool is not counted in LivePools.
  TNyLocalConnectionPool plain(nullptr, &q);
  EXPECT_EQ(MessageOf([&] { plain.GetConnection(); }),
            "The TNyLocalConnectionPool.GetConnectorClass function must be overriden");
  EXPECT_EQ(plain.UsedCount, 0);
}

TEST_F(LocalPoolTest, ReturnKeepsOnlyConnectionsThatStillPass) {
  struct Case {
    const char* name;
    Int32 lifeTime;
    UInt64 age;
    bool valid;
    bool kept;
  };
  // The limit is inclusive: with a lifetime of 1000, an age of 1000 is kept and 1001 is closed. A
  // lifetime of 0 turns the limit off, so even an age of 2^36 ms is kept.
  const std::vector<Case> cases = {
      {"no limit", 0, UInt64(1) << 36, true, true},
      {"at the limit", 1000, 1000, true, true},
      {"past the limit", 1000, 1001, true, false},
      // The low 32 bits of this age are 10 ms: the 64-bit clock sees it is old.
      {"past the limit by 2^32 ms", 1000, (UInt64(1) << 32) + 10, true, false},
      {"marked invalid", 0, 0, false, false},
  };
  for (const Case& c : cases) {
    TNyConnectionParameters p;
    Fill(p, 2, 0, c.lifeTime);
    TTestLocalPool pool(nullptr, &p);
    TNyConnection* conn = pool.GetConnection();
    // The connection is made older by moving its connect time back, as the clock itself stands
    // still.
    conn->ConnectTick = Now - c.age;
    conn->Valid = c.valid;
    // Counted while the connection is still alive, so a closed one shows as live - 1. The slot is
    // given back in both cases.
    const int live = fake::LiveConnections;
    conn->ReturnToPool();
    EXPECT_EQ(pool.FreeCount, c.kept ? 1 : 0) << c.name;
    EXPECT_EQ(pool.UsedCount, 0) << c.name;
    EXPECT_EQ(fake::LiveConnections, c.kept ? live : live - 1) << c.name;
  }
}

// A connection is reset when it comes back, and handed out or kept only while it is reusable.
TEST_F(LocalPoolTest, ReuseNeedsAResetAndAReusableConnection) {
  struct Case {
    const char* name;
    std::function<void(TFakeConnection&)> atReturn;  // before the return
    std::function<void(TFakeConnection&)> whileFree;
    bool kept;      // after the return
    bool sameBack;  // the next request gets it
  };
  const std::vector<Case> cases = {
      {"reset and reusable", [](auto&) {}, [](auto&) {}, true, true},
      {"reset fails", [](auto& c) { c.ResetAnswer = false; }, [](auto&) {}, false, false},
      {"not reusable on return", [](auto& c) { c.ReusableAnswer = false; }, [](auto&) {}, false,
       false},
      {"the check raises", [](auto& c) { c.ReuseRaises = true; }, [](auto&) {}, false, false},
      {"no longer reusable when taken", [](auto&) {}, [](auto& c) { c.ReusableAnswer = false; },
       true, false},
  };
  for (const Case& c : cases) {
    TNyConnectionParameters p;
    Fill(p, 2);
    TTestLocalPool pool(nullptr, &p);
    TNyConnection* conn = pool.GetConnection();
    TFakeConnection* f = Fake(conn);
    EXPECT_TRUE(f->PooledAtConnect) << c.name;
    f->RecordSetRows = 4711;  // marks this object: a freed one's address may come back
    c.atReturn(*f);
    conn->ReturnToPool();
    EXPECT_EQ(pool.FreeCount, c.kept ? 1 : 0) << c.name;
    EXPECT_EQ(pool.UsedCount, 0) << c.name;
    if (c.kept) {
      EXPECT_EQ(f->Resets, 1) << c.name;
      EXPECT_TRUE(f->ResetBeforeCheck) << c.name;
      EXPECT_EQ(f->HandOutChecks, 0) << c.name;  // a return reads nothing of the database
      pool.Validate();
      EXPECT_EQ(f->HandOutChecks, 0) << c.name;  // nor does the validation thread
      // Changed only after the pass above, because a pass closes a free connection that is no
      // longer reusable, and the hand-out would then have nothing to reject.
      c.whileFree(*f);
    }
    // The base for the count after the next request. If the same connection comes back, nothing
    // changes. If a free one is rejected, one closes and one opens, which is again 0. If nothing
    // was kept, the new connection adds 1.
    const int live = fake::LiveConnections;
    TNyConnection* next = pool.GetConnection();
    EXPECT_EQ(Fake(next)->RecordSetRows == 4711, c.sameBack) << c.name;
    if (c.sameBack) {
      EXPECT_EQ(Fake(next)->HandOutChecks, 1) << c.name;
    }
    // A free one that is no longer reusable is closed as the new one comes.
    EXPECT_EQ(fake::LiveConnections, live + (c.kept ? 0 : 1)) << c.name;
    EXPECT_EQ(pool.UsedCount, 1) << c.name;
    next->ReturnToPool();
  }
}

TEST_F(LocalPoolTest, InvalidateClosesWhatWasOpenBefore) {
  TNyConnectionParameters p;
  Fill(p, 3);
  TTestLocalPool pool(nullptr, &p);
  TNyConnection* a = pool.GetConnection();
  TNyConnection* b = pool.GetConnection();
  b->ReturnToPool();
  // Invalidate closes nothing by itself. It makes older connections unfit, and each is closed when
  // the pool next handles it: a when it comes back, b when it would be handed out.
  pool.Invalidate();
  const int live = fake::LiveConnections;
  a->ReturnToPool();  // handed out before: closed
  EXPECT_EQ(fake::LiveConnections, live - 1);
  TNyConnection* c = pool.GetConnection();  // the free b is closed when taken
  // Compared with the line above, b has closed and c has opened, so the sum is unchanged: live - 1
  // - 1 + 1.
  EXPECT_EQ(fake::LiveConnections, live - 1);
  EXPECT_EQ(Fake(c)->Connects, 1);
  EXPECT_EQ(pool.UsedCount, 1);
  EXPECT_EQ(pool.FreeCount, 0);
  c->ReturnToPool();
  EXPECT_EQ(pool.FreeCount, 1);  // opened after: kept
}

TEST_F(LocalPoolTest, ConnectionsBehindTheGenerationAreAsked) {
  struct Case {
    const char* name;
    bool validate;    // the parameters' Validate flag
    bool resetWhile;  // ResetValidation while the connection is out (else while free)
    bool answer;      // of CheckIsValid
    bool raises;      // CheckIsValid raises instead
    bool sameBack;    // the next request gets the same connection
    int checks;       // CheckIsValid calls in all
  };
  const std::vector<Case> cases = {
      {"validate asks on hand-out", true, false, true, false, true, 1},
      {"validate closes a failing one", true, false, false, false, false, 1},
      {"reset asks on hand-out", false, false, true, false, true, 1},
      {"reset closes on hand-out", false, false, false, false, false, 1},
      {"reset asks on return", false, true, true, false, true, 1},
      {"reset closes on return", false, true, false, false, false, 1},
      {"a check that raises closes", false, true, false, true, false, 1},
  };
  for (const Case& c : cases) {
    TNyConnectionParameters p;
    Fill(p, 2);
    p.Validate = c.validate;
    TTestLocalPool pool(nullptr, &p);
    TNyConnection* conn = pool.GetConnection();
    TFakeConnection* f = Fake(conn);
    // Set after the first hand-out, so the answers affect only the return and the request that
    // follow.
    f->CheckAnswer = c.answer;
    f->CheckRaises = c.raises;
    f->RecordSetRows = 4711;  // marks this object: a freed one's address may come back
    const int checks = fake::ValidityChecks;
    if (c.resetWhile) pool.ResetValidation();
    conn->ReturnToPool();
    // One cause for a check per case: either the Validate flag, or one ResetValidation, made while
    // the connection is out or while it is free. Two causes together would blur the count of
    // checks.
    if (!c.resetWhile && !c.validate) pool.ResetValidation();
    TNyConnection* next = pool.GetConnection();
    EXPECT_EQ(Fake(next)->RecordSetRows == 4711, c.sameBack) << c.name;
    // A check brings the connection up to the pool's generation. In "reset asks on return" it is
    // asked when it comes back and not again at the hand-out right after, so the total is 1 and
    // not 2.
    EXPECT_EQ(fake::ValidityChecks - checks, c.checks) << c.name;
    EXPECT_EQ(next->PoolGeneration, pool.Generation.load()) << c.name;
    EXPECT_EQ(pool.UsedCount, 1) << c.name;
    Fake(next)->CheckAnswer = true;
    Fake(next)->CheckRaises = false;
    next->ReturnToPool();
  }
}

TEST_F(LocalPoolTest, ClosingIgnoresFailures) {
  TNyConnectionParameters p;
  Fill(p, 2);
  TTestLocalPool pool(nullptr, &p);
  TNyConnection* c = pool.GetConnection();
  // Valid is false, so the return closes the connection, and its disconnect raises. The error must
  // not reach the caller, and the object must still be destroyed and its slot given back.
  Fake(c)->DisconnectFailures = 1;
  c->Valid = false;
  const int live = fake::LiveConnections;
  c->ReturnToPool();
  EXPECT_EQ(fake::LiveConnections, live - 1);
  EXPECT_EQ(pool.UsedCount, 0);
}

// ---------------------------------------------------------------------------------------------
// Overflow pools

using OverflowPoolTest = PoolTest;

TEST_F(OverflowPoolTest, MissReservesASlotForTheCallersOwnConnection) {
  TNyConnectionParameters p;
  Fill(p, 2);
  // nullptr is not an error here: the pool has counted a slot for the caller and written itself
  // and its generation into p. The caller must open a connection, set both on it and return it, or
  // the slot stays taken.
  EXPECT_EQ(TOverflowManager::StaticClass()->GetConnection(&p), nullptr);
  auto* pool = dynamic_cast<TNyOverflowConnectionPool*>(p.Pool);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(p.PoolGeneration, 0u);
  EXPECT_EQ(pool->UsedCount, 1);
  EXPECT_EQ(pool->RefCount, 0);

  EXPECT_TRUE(ReturnOwn(pool, p.PoolGeneration));
  EXPECT_EQ(pool->UsedCount, 0);
  EXPECT_EQ(pool->FreeCount, 1);
  TNyConnection* c = TOverflowManager::StaticClass()->GetConnection(&p);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Pool, pool);
  c->ReturnToPool();

  // Raises the pool's generation from 0 to 1 and leaves the pool in place. The free connection
  // belongs to generation 0 and is closed by the next request, which is then a miss.
  TOverflowManager::StaticClass()->AsyncClear();
  // Cleared so that the check below shows the lookup writing the pool again, not a value left from
  // the first call.
  p.Pool = nullptr;
  EXPECT_EQ(TOverflowManager::StaticClass()->GetConnection(&p), nullptr);  // the free one closed
  EXPECT_EQ(p.Pool, pool);
  EXPECT_EQ(p.PoolGeneration, 1u);
  EXPECT_TRUE(ReturnOwn(pool, p.PoolGeneration));
}

TEST_F(OverflowPoolTest, KeepsAtMostMaxPoolSize) {
  TNyConnectionParameters p;
  Fill(p, 2);
  TTestOverflowPool pool(nullptr, &p);
  // The limit does not hold back requests: three misses are counted with a MaxPoolSize of 2. It
  // takes effect on the returns, where the first two connections fill the free places and the
  // third is closed, while the used count still drops to 0.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pool.GetConnection(), nullptr);
  EXPECT_EQ(pool.UsedCount, 3);
  EXPECT_TRUE(ReturnOwn(&pool));
  EXPECT_TRUE(ReturnOwn(&pool));
  EXPECT_FALSE(ReturnOwn(&pool));
  EXPECT_EQ(pool.FreeCount, 2);
  EXPECT_EQ(pool.UsedCount, 0);
}

TEST_F(OverflowPoolTest, RacingReturnsNeverOverfillTheRing) {
  constexpr int Threads = 12;
  TNyConnectionParameters p;
  Fill(p, 4);
  for (int round = 0; round < 20; ++round) {
    TTestOverflowPool pool(nullptr, &p);
    std::vector<std::unique_ptr<TFakeConnection>> own;
    for (int i = 0; i < Threads; ++i) {
      EXPECT_EQ(pool.GetConnection(), nullptr);
      own.push_back(std::make_unique<TFakeConnection>());
      own.back()->Connect({});
      own.back()->ConnectTick = Now;
      own.back()->Pool = &pool;
    }
    // A starting gate: each thread raises the count and spins until all 12 have arrived, so the
    // returns hit the pool as close together as possible.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i) {
      // The raw pointer is captured by value and owned by the thread until its return. The vector
      // keeps only an empty unique_ptr, so nothing is freed twice.
      threads.emplace_back([&, c = own[i].release()] {
        ++ready;
        while (ready < Threads) std::this_thread::yield();
        c->ReturnToPool();
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(pool.FreeCount, 4);
    EXPECT_EQ(pool.UsedCount, 0);
    // Of 12 returns 4 are kept and 8 closed. The 4 are closed when this round's pool goes out of
    // scope, so the next round starts at the base count again.
    EXPECT_EQ(fake::LiveConnections, liveConnections_ + 4);
  }
}

// ---------------------------------------------------------------------------------------------
// Validation passes

using ValidationTest = PoolTest;

TEST_F(ValidationTest, IdleConnectionsAgeOutAndSurplusShrinks) {
  struct Case {
    const char* name;
    Int32 minSize;
    Int32 maxSize;
    int free;
    std::vector<int> afterPass;  // free connections after each pass
    int checks;                  // CheckIsValid calls over all passes
  };
  // With no minimum, an idle connection is first asked on the second pass and closed unasked on
  // the ninth. For ten, passes two to eight ask whatever is still free as they begin: 10 + 8 + 7 +
  // 6 + 5 + 4 + 3 = 43. With a minimum of 2, the share is rounded up, but a surplus of one stays:
  // 18 free is a surplus of 16, so 2 go; 12 free is 10, so 2 go; 10 free is 8, so 1 goes; 3 free
  // stays. The cases with a minimum ask nothing.
  const std::vector<Case> cases = {
      {"an idle one survives eight passes", 0, 100, 1, {1, 1, 1, 1, 1, 1, 1, 1, 0, 0}, 7},
      {"also in a full ring", 0, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1, 0}, 7},
      {"a minimum keeps it", 1, 100, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0},
      {"idle ones shed a share each pass", 0, 100, 10, {10, 8, 7, 6, 5, 4, 3, 2, 0}, 43},
      {"an eighth of the surplus over the minimum",
       2,
       100,
       18,
       {18, 16, 14, 12, 10, 9, 8, 7, 6, 5, 4, 3, 3, 3},
       0},
  };
  for (const Case& c : cases) {
    TNyConnectionParameters p;
    Fill(p, c.maxSize, c.minSize);
    TTestOverflowPool pool(nullptr, &p);
    // Each miss reserves the slot that one of the returns below gives back, so UsedCount is 0 when
    // the passes begin.
    for (int i = 0; i < c.free; ++i) ASSERT_EQ(pool.GetConnection(), nullptr);
    for (int i = 0; i < c.free; ++i) ASSERT_TRUE(ReturnOwn(&pool));
    const int checks = fake::ValidityChecks;
    for (size_t pass = 0; pass < c.afterPass.size(); ++pass) {
      // ConnectionLifeTime is 0 here, so this step closes nothing. Ageing goes by the number of
      // passes: in PassFreesPoolsThatHoldNothing the same nine passes suffice with the clock
      // standing still.
      Now += 30000;
      pool.Validate();
      EXPECT_EQ(pool.FreeCount, c.afterPass[pass]) << c.name << ", pass " << pass + 1;
      EXPECT_EQ(pool.UsedCount, 0) << c.name << ", pass " << pass + 1;
    }
    EXPECT_EQ(fake::ValidityChecks - checks, c.checks) << c.name;
  }
}

TEST_F(ValidationTest, ConnectionsInUseStayYoung) {
  TNyConnectionParameters p;
  Fill(p, 4);
  TTestLocalPool pool(nullptr, &p);
  pool.GetConnection()->ReturnToPool();
  const int checks = fake::ValidityChecks;
  // Each hand-out and return starts the idle count afresh, so every pass meets the connection as
  // on a first pass. Left idle, it would be asked on the second pass and closed on the ninth; here
  // 20 passes bring no check and no reconnect.
  for (int pass = 0; pass < 20; ++pass) {
    pool.Validate();
    TNyConnection* c = pool.GetConnection();
    EXPECT_EQ(Fake(c)->Connects, 1);
    c->ReturnToPool();
  }
  EXPECT_EQ(fake::ValidityChecks, checks);
  EXPECT_EQ(pool.FreeCount, 1);
}

TEST_F(ValidationTest, PassClosesWhatNoLongerPasses) {
  struct Case {
    const char* name;
    Int32 lifeTime;
    std::function<void(TNyLocalConnectionPool&, TFakeConnection&)> setup;
    std::vector<int> afterPass;
  };
  // The first pass normally asks nothing, so a connection that would fail its check lives until
  // the second: {1, 0}. After ResetValidation it is behind the pool's generation and is asked on
  // the first pass already: {0}. Lifetime, Invalidate and reusability also count from the first
  // pass.
  const std::vector<Case> cases = {
      {"past its lifetime", 1000, [](auto&, auto&) { Now += 1001; }, {0}},
      {"within its lifetime", 1000, [](auto&, auto&) { Now += 1000; }, {1}},
      {"invalid when asked on the second pass",
       0,
       [](auto&, auto& c) { c.CheckAnswer = false; },
       {1, 0}},
      {"a check that raises", 0, [](auto&, auto& c) { c.CheckRaises = true; }, {1, 0}},
      {"invalidated", 0, [](auto& pool, auto&) { pool.Invalidate(); }, {0}},
      {"reset and still valid", 0, [](auto& pool, auto&) { pool.ResetValidation(); }, {1, 1}},
      {"reset and no longer valid",
       0,
       [](auto& pool, auto& c) {
         pool.ResetValidation();
         c.CheckAnswer = false;
       },
       {0}},
      {"no longer reusable", 0, [](auto&, auto& c) { c.ReusableAnswer = false; }, {0}},
  };
  for (const Case& c : cases) {
    TNyConnectionParameters p;
    Fill(p, 4, 0, c.lifeTime);
    TTestLocalPool pool(nullptr, &p);
    TNyConnection* conn = pool.GetConnection();
    // The lifetime is measured from this tick, so the steps of 1000 and 1001 in the cases fall
    // exactly on and just past the limit.
    conn->ConnectTick = Now;
    conn->ReturnToPool();
    c.setup(pool, *Fake(conn));  // the pass thread is the only other user, and it is not running
    for (size_t pass = 0; pass < c.afterPass.size(); ++pass) {
      pool.Validate();
      EXPECT_EQ(pool.FreeCount, c.afterPass[pass]) << c.name << ", pass " << pass + 1;
      EXPECT_EQ(pool.UsedCount, 0) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Managers

using ManagerTest = PoolTest;

TEST_F(ManagerTest, OneInstancePerClassAndOnePoolPerParameterSet) {
  const TTestManagerClass* local = TLocalManager::StaticClass();
  const TTestManagerClass* overflow = TOverflowManager::StaticClass();
  TNyConnectionParameters p;
  Fill(p);
  TNyConnection* a = local->GetConnection(&p);
  ASSERT_NE(a, nullptr);
  // The first request of a class creates its manager, which takes the next place in the list: 0
  // for the local class, then 1 for the overflow class.
  EXPECT_EQ(local->Index, 0);
  EXPECT_EQ(overflow->GetConnection(&p), nullptr);
  EXPECT_EQ(overflow->Index, 1);
  ASSERT_NE(p.Pool, nullptr);
  EXPECT_NE(p.Pool->Manager, a->Pool->Manager);
  EXPECT_TRUE(ReturnOwn(p.Pool));

  TNyConnectionParameters sameButCase;
  Fill(sameButCase);
  sameButCase.Username = "Scott";
  sameButCase.Server = "DB.EXAMPLE";
  TNyConnection* b = local->GetConnection(&sameButCase);
  EXPECT_EQ(b->Pool, a->Pool);
  TNyConnectionParameters otherPassword;
  Fill(otherPassword);
  otherPassword.Password = "TIGER";
  // The passwords differ only in case, which for a password is a difference, so this request must
  // not get a connection opened with the other one.
  TNyConnection* c = local->GetConnection(&otherPassword);
  EXPECT_NE(c->Pool, a->Pool);
  TNyConnectionPoolManager* manager = a->Pool->Manager;
  EXPECT_EQ(manager->Pools.Count(), 2);
  EXPECT_TRUE(Is<TLocalManager>(manager));

  // A request with SSL options gets a pool of its own, found again by the same options.
  TNyConnectionParameters ssl;
  Fill(ssl);
  ssl.SSLOptions = std::make_unique<TSSLOptions>();
  ssl.SSLOptions->TrustServerCertificate = true;
  TNyConnection* d = local->GetConnection(&ssl);
  TNyConnection* e = local->GetConnection(&ssl);
  EXPECT_NE(d->Pool, a->Pool);
  EXPECT_EQ(d->Pool, e->Pool);
  EXPECT_EQ(manager->Pools.Count(), 3);
  // All five go back before the list is freed, so that their pools are freed together with it.
  for (TNyConnection* conn : {a, b, c, d, e}) conn->ReturnToPool();

  FreePoolManagerList();
  EXPECT_EQ(local->Index, -1);
  EXPECT_EQ(overflow->Index, -1);
  EXPECT_THROW(local->GetConnection(&p), EAssertionFailed);  // no list
  // The fixture frees the list in TearDown, so one has to exist again when the test ends.
  CreatePoolManagerList();
}

TEST_F(ManagerTest, BaseClassOperationsMustBeOverriden) {
  TNyConnectionParameters p;
  // The base manager class has no place to keep an index. A manager class must override both the
  // getter and the setter, or its first request raises this message.
  EXPECT_EQ(MessageOf([&] { TNyConnectionPoolManager::StaticClass()->GetConnection(&p); }),
            "The TNyConnectionPoolManager.GetPoolManagerIndex function must be overriden");
  EXPECT_EQ(MessageOf([&] { TNyConnectionPoolManager::StaticClass()->SetPoolManagerIndex(0); }),
            "The TNyConnectionPoolManager.SetPoolManagerIndex procedure must be overriden");
}

// An index left from an earlier list never hands out another class's manager.
TEST_F(ManagerTest, StaleIndexMakesAFreshManager) {
  TNyConnectionParameters p;
  Fill(p);
  EXPECT_EQ(TOverflowManager::StaticClass()->GetConnection(&p), nullptr);
  TNyConnectionPool* overflowPool = p.Pool;
  EXPECT_TRUE(ReturnOwn(overflowPool));
  // The list now holds the overflow manager at 0. The lookup must see that the manager found there
  // is of another class, create its own and store the index 1.
  TLocalManager::StaticClass()->Index = 0;  // where the overflow manager stands
  TNyConnection* c = TLocalManager::StaticClass()->GetConnection(&p);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(Is<TLocalManager>(c->Pool->Manager));
  EXPECT_EQ(TLocalManager::StaticClass()->Index, 1);
  c->ReturnToPool();
}

TEST_F(ManagerTest, PassFreesPoolsThatHoldNothing) {
  TNyConnectionParameters p;
  Fill(p);
  TNyConnectionParameters q;
  Fill(q);
  q.PoolId = 5;
  EXPECT_EQ(TOverflowManager::StaticClass()->GetConnection(&p), nullptr);
  TNyConnectionPoolManager* manager = p.Pool->Manager;
  EXPECT_TRUE(ReturnOwn(p.Pool));
  // This pool has no free connection, but a slot is out. That alone must keep it, as the caller
  // still holds p.Pool's counterpart in q and will return a connection to it.
  EXPECT_EQ(TOverflowManager::StaticClass()->GetConnection(&q), nullptr);  // q's slot stays out
  EXPECT_EQ(manager->Pools.Count(), 2);
  const int pools = LivePools;
  // Run directly on this thread. The manager's own thread would first make a pass after an hour,
  // so these eight are the only ones. Nine are needed before the idle connection goes.
  for (int pass = 1; pass <= 8; ++pass) manager->ValidatePools(nullptr);
  EXPECT_EQ(manager->Pools.Count(), 2);
  manager->ValidatePools(nullptr);  // the idle connection goes, and its empty pool with it
  EXPECT_EQ(manager->Pools.Count(), 1);
  EXPECT_EQ(LivePools, pools - 1);
  EXPECT_EQ(static_cast<TNyConnectionPool*>(manager->Pools.Items(0)), q.Pool);
  // q.Pool is still valid because its slot was out. p.Pool points to a pool that has been freed
  // and must not be used any more.
  EXPECT_TRUE(ReturnOwn(q.Pool, q.PoolGeneration));
}

TEST_F(ManagerTest, ClearFreesPoolsAndTheirFreeConnections) {
  TNyConnectionParameters p;
  Fill(p);
  TNyConnection* c = TLocalManager::StaticClass()->GetConnection(&p);
  // Saved before the return, which clears c->Pool. The manager itself survives Clear, so its list
  // can still be read afterwards.
  TNyConnectionPoolManager* manager = c->Pool->Manager;
  c->ReturnToPool();
  TNyConnectionParameters q;
  Fill(q);
  q.PoolId = 1;
  TLocalManager::StaticClass()->GetConnection(&q)->ReturnToPool();
  const int pools = LivePools;
  EXPECT_EQ(fake::LiveConnections, liveConnections_ + 2);
  TLocalManager::StaticClass()->Clear();
  EXPECT_EQ(manager->Pools.Count(), 0);
  EXPECT_EQ(LivePools, pools - 2);
  EXPECT_EQ(fake::LiveConnections, liveConnections_);
  TOverflowManager::StaticClass()->Clear();  // a class without an instance: nothing
}

// ---------------------------------------------------------------------------------------------
// Pools freed while their connections are out

using DetachTest = PoolTest;

TEST_F(DetachTest, ConnectionsOutliveTheirPool) {
  enum TEnd { byClear, byFreeingTheList };
  enum TKind { handedOut, attachedOwn };
  for (TEnd end : {byClear, byFreeingTheList}) {
    for (TKind kind : {handedOut, attachedOwn}) {
      const std::string name = std::string(end == byClear ? "Clear" : "FreePoolManagerList") +
                               (kind == handedOut ? ", handed out" : ", attached");
      TNyConnectionParameters p;
      Fill(p);
      std::vector<TNyConnection*> out;
      // Both kinds end with two connections out: three handed out with one returned as a free one,
      // or two misses answered with the caller's own connections.
      if (kind == handedOut) {
        for (int i = 0; i < 3; ++i) out.push_back(TLocalManager::StaticClass()->GetConnection(&p));
        out.back()->ReturnToPool();  // one free connection
        out.pop_back();
      } else {
        for (int i = 0; i < 2; ++i) {
          EXPECT_EQ(TOverflowManager::StaticClass()->GetConnection(&p), nullptr);
          auto own = std::make_unique<TFakeConnection>();
          own->Connect({});
          own->Pool = p.Pool;
          own->PoolGeneration = p.PoolGeneration;
          out.push_back(own.release());
        }
      }
      const int pools = LivePools;
      // Which manager exists depends on the kind, and Clear on a class without an instance does
      // nothing, so both can be called.
      if (end == byClear) {
        TLocalManager::StaticClass()->Clear();
        TOverflowManager::StaticClass()->Clear();
      } else {
        FreePoolManagerList();
        CreatePoolManagerList();
      }
      // The pool is no longer in any manager's list, but the connections that are out still point
      // to it. It may be freed only when the last of them has come back; its free connections are
      // closed at once.
      EXPECT_EQ(LivePools, pools) << name << ": detached, still alive";
      EXPECT_EQ(fake::LiveConnections, liveConnections_ + 2) << name << ": only the two out left";
      TFakeConnection* first = Fake(out[0]);
      // A return to a detached pool closes the connection. If this failure stopped the return, the
      // pool would wait for that connection for good and never be freed.
      first->DisconnectFailures = 1;  // closing still goes on
      out[0]->ReturnToPool();
      EXPECT_EQ(LivePools, pools) << name << ": one still out";
      EXPECT_EQ(fake::LiveConnections, liveConnections_ + 1) << name;
      out[1]->ReturnToPool();
      EXPECT_EQ(LivePools, pools - 1) << name << ": the last one back frees the pool";
      EXPECT_EQ(fake::LiveConnections, liveConnections_) << name;
    }
  }
}

TEST_F(DetachTest, ReturnsRacingClear) {
  constexpr int Threads = 8;
  for (int round = 0; round < 20; ++round) {
    TNyConnectionParameters p;
    Fill(p);
    std::vector<TNyConnection*> out;
    for (int i = 0; i < Threads; ++i)
      out.push_back(TLocalManager::StaticClass()->GetConnection(&p));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i) {
      threads.emplace_back([&, c = out[i]] {
        // The threads raise ready to 8 and wait for a ninth step. The main thread waits for the 8,
        // adds the ninth itself and calls Clear at once, so the returns and Clear run against each
        // other.
        ++ready;
        while (ready <= Threads) std::this_thread::yield();
        c->ReturnToPool();
      });
    }
    while (ready < Threads) std::this_thread::yield();
    ++ready;
    TLocalManager::StaticClass()->Clear();
    for (auto& t : threads) t.join();
    TLocalManager::StaticClass()->Clear();
    // The result must not depend on the order: a connection returned before Clear is closed with
    // the pool's free ones, one returned after it is closed by the detached pool, and the last one
    // back frees that pool.
    EXPECT_EQ(fake::LiveConnections, liveConnections_);
    EXPECT_EQ(LivePools, livePools_);
  }
}

// ---------------------------------------------------------------------------------------------
// The validation thread

using ValidateThreadTest = PoolTest;

TEST_F(ValidateThreadTest, KeepsValidatingWhenAPoolFails) {
  // The counters are global and would keep their values if the test were repeated in the same
  // process.
  FailingPasses = 0;
  CountingPasses = 0;
  TNyConnectionParameters failing;
  Fill(failing);
  failing.PoolId = 1;
  TNyConnectionParameters counting;
  Fill(counting);
  counting.PoolId = 2;
  // The misses hold a slot each, so that the passes keep both pools.
  EXPECT_EQ(TFastManager::StaticClass()->GetConnection(&failing), nullptr);
  EXPECT_EQ(TFastManager::StaticClass()->GetConnection(&counting), nullptr);
  // Three passes of each pool prove both points: an exception in one pool stops neither the pass
  // for the other pool nor the passes that follow.
  EXPECT_TRUE(Eventually([] { return FailingPasses >= 3 && CountingPasses >= 3; }));
  TFastManager::StaticClass()->Shutdown();
  // Read only after Shutdown has returned. The 20 ms that follow would have room for several
  // passes at 5 ms each, so an unchanged count means that the thread has stopped.
  const int passes = CountingPasses;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(CountingPasses, passes) << "no pass after Shutdown";
  // The pools outlive the thread and still take connections back. These returns also release the
  // slots that kept the pools alive.
  EXPECT_TRUE(ReturnOwn(failing.Pool, failing.PoolGeneration));
  EXPECT_TRUE(ReturnOwn(counting.Pool, counting.PoolGeneration));
}

TEST_F(ValidateThreadTest, ShutdownStopsAtOnceAndPoolsStayUsable) {
  TNyConnectionParameters p;
  Fill(p);
  TLocalManager::StaticClass()->GetConnection(&p)->ReturnToPool();
  const auto start = std::chrono::steady_clock::now();
  TLocalManager::StaticClass()->Shutdown();
  // The thread has an hour to wait until its next pass, so a quick return shows that Shutdown
  // wakes it and does not sit out the interval.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  // A second call must do no harm, though the thread has ended already.
  TLocalManager::StaticClass()->Shutdown();
  TNyConnection* c = TLocalManager::StaticClass()->GetConnection(&p);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Fake(c)->Connects, 1);
  c->ReturnToPool();
}

// ---------------------------------------------------------------------------------------------
// Several threads

using PoolThreadsTest = PoolTest;

TEST_F(PoolThreadsTest, HandOutAndReturnWhileValidating) {
  struct Case {
    const char* name;
    const TTestManagerClass* manager;
    Int32 maxSize;
  };
  // Six threads share three places. In the local pool three of them have to wait for a return; in
  // the overflow pool a miss makes the thread open a connection of its own, and surplus ones are
  // closed as they come back.
  const std::vector<Case> cases = {
      {"local pool, fewer slots than threads", TFastLocalManager::StaticClass(), 3},
      {"overflow pool", TFastManager::StaticClass(), 3},
  };
  constexpr int Threads = 6;
  constexpr int Rounds = 150;
  for (const Case& c : cases) {
    std::mutex failureLock;
    int failures = 0;  // under failureLock
    std::string failure;
    std::atomic<int> shared{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
      threads.emplace_back([&, t] {
        try {
          for (int i = 0; i < Rounds; ++i) {
            TNyConnectionParameters p;
            Fill(p, c.maxSize);
            TNyConnection* conn = c.manager->GetConnection(&p);
            // Happens only with the overflow manager. The new connection takes over the pool and
            // generation that the lookup wrote into p.
            if (!conn) {
              auto own = std::make_unique<TFakeConnection>();
              own->Connect({});
              own->ConnectTick = Now;
              own->Pool = p.Pool;
              own->PoolGeneration = p.PoolGeneration;
              conn = own.release();
            }
            TFakeConnection* f = Fake(conn);
            // fetch_add gives the value before the addition, so anything but 0 means that another
            // thread holds this same connection.
            if (f->Users.fetch_add(1) != 0) ++shared;
            ++f->Checks;  // a plain field: a second holder would race on it
            f->Users.fetch_sub(1);
            // One thread clears in rounds 0, 25, 50, 75, 100 and 125, six times per case, so that
            // connections of an old generation keep coming back among the new ones.
            if (t == 0 && i % 25 == 0) c.manager->AsyncClear();
            conn->ReturnToPool();
          }
        } catch (const Exception& e) {
          // An exception leaving a thread function would end the whole process, so it is caught
          // here and counted. Only the first message is kept, as later ones are often its
          // consequences.
          std::lock_guard<std::mutex> guard(failureLock);
          if (failures++ == 0) failure = e.Message;
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0) << c.name << ": " << failure;
    EXPECT_EQ(shared, 0) << c.name;
    // Stops the passes first, so that the counts read below stand still.
    c.manager->Shutdown();
    TNyConnectionParameters p;
    Fill(p, c.maxSize);
    TNyConnection* last = c.manager->GetConnection(&p);
    // A miss writes the pool into p, and last is then null; a hit leaves the pool to be read from
    // the connection. The order of the test keeps a null last from being followed.
    auto* pool = dynamic_cast<TNyLocalConnectionPool*>(p.Pool ? p.Pool : last->Pool);
    ASSERT_NE(pool, nullptr);
    // Only the request just made may be counted. A higher number would mean that a slot was lost
    // somewhere in the 900 rounds before.
    EXPECT_EQ(pool->UsedCount, 1) << c.name;
    EXPECT_LE(pool->FreeCount, c.maxSize) << c.name;
    if (last)
      last->ReturnToPool();
    else
      ReturnOwn(pool, p.PoolGeneration);
    // Once the last one is back, the connections still alive must be exactly the free ones of this
    // pool, so none was leaked by a thread or a clear.
    EXPECT_EQ(fake::LiveConnections, liveConnections_ + pool->FreeCount) << c.name;
    // Closes this case's connections, so that the next case can measure from the same base count.
    FreePoolManagerList();
    CreatePoolManagerList();
  }
}

}  // namespace
