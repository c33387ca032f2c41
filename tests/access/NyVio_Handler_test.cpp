// The I/O handlers: what the base handler refuses, the list of client connections, and the
// adapter that runs a TNyVio transport over a handler's connection handle.

#include "access/NyVio_Handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ZaDorode_Fake.h"
#include "access/MqConsts.h"
#include "access/ZaDorode_Connection.h"
#include "vio/NyVio.h"
#include "vio/NyVio_Consts.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The base handler

TEST(NyIOHandlerTest, BaseRefusesWhatAHandlerMustSupply) {
  // The base class can be constructed, so an operation that a derived handler leaves out compiles
  // and only shows up as an exception when it is called.
  TNyIOHandler handler;
  TObject handle;
  Byte buffer[4];
  struct Case {
    const char* message;
    std::function<void()> call;
  };
  // Each message is compared in full, so a change of wording in the handler needs the same change
  // here. The lambdas capture by reference, which is why the handler, handle and buffer are
  // declared before the table.
  const Case cases[] = {
      {"The TNyIOHandler.Renegotiate procedure must be overriden",
       [&] { handler.Renegotiate(&handle); }},
      {"The TNyIOHandler.Disconnect procedure must be overriden",
       [&] { handler.Disconnect(&handle); }},
      {"The TNyIOHandler.ReadNoWait function must be overriden",
       [&] { handler.ReadNoWait(&handle, buffer, 0, 4); }},
      {"The TNyIOHandler.Read function must be overriden",
       [&] { handler.Read(&handle, buffer, 0, 4); }},
      {"The TNyIOHandler.Write function must be overriden",
       [&] { handler.Write(&handle, buffer, 0, 4); }},
      {"The TNyIOHandler.WaitForData function must be overriden",
       [&] { handler.WaitForData(&handle, 0); }},
      {"The TNyIOHandler.GetTimeout function must be overriden",
       [&] { handler.GetTimeout(&handle); }},
      {"The TNyIOHandler.SetTimeout procedure must be overriden",
       [&] { handler.SetTimeout(&handle, 1); }},
      {SAbstractError,
       [&] { handler.Connect("h", 1, nullptr, nullptr, nullptr, nullptr, ivIPv4); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.call();
      // A non-fatal failure keeps the loop running, so one operation that stops throwing does not
      // hide the results of the rest.
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, c.message);
    }
  }
  // The optional operations do nothing.
  EXPECT_NO_THROW(handler.SetHandleFlag(&handle, true));
  // Still false after the call with true above: the base handler accepts a flag but keeps no state
  // for it.
  EXPECT_FALSE(handler.GetHandleFlag(&handle));
  EXPECT_NO_THROW(handler.ReleaseHandle(&handle));
  EXPECT_TRUE(handler.GetHandlerText().empty());
}

TEST(NyIOHandlerTest, ClientList) {
  TObject owner;
  TNyIOHandler handler(&owner);
  EXPECT_EQ(handler.GetOwner(), &owner);
  // Three distinct addresses serve as connections. They are never dereferenced here, so the list
  // operations must do no more than store and compare the pointers.
  int a = 0, b = 0, c = 0;
  auto* first = reinterpret_cast<TNyConnection*>(&a);
  auto* second = reinterpret_cast<TNyConnection*>(&b);
  auto* absent = reinterpret_cast<TNyConnection*>(&c);
  TNyIOHandlerUtils::RegisterClient(&handler, first);
  TNyIOHandlerUtils::RegisterClient(&handler, second);
  // Registering the same connection again adds a second entry; the list does not filter
  // duplicates.
  TNyIOHandlerUtils::RegisterClient(&handler, first);
  EXPECT_EQ(handler.Clients(), (std::vector<TNyConnection*>{first, second, first}));
  // One call removes one entry, the earliest match: {first, second, first} becomes {second,
  // first}. A connection registered twice therefore has to be unregistered twice.
  TNyIOHandlerUtils::UnRegisterClient(&handler, first);
  // Unregistering a connection that is not in the list changes nothing and raises nothing.
  TNyIOHandlerUtils::UnRegisterClient(&handler, absent);
  EXPECT_EQ(handler.Clients(), (std::vector<TNyConnection*>{second, first}));
  EXPECT_THROW(TNyIOHandlerUtils::RegisterClient(nullptr, first), EAssertionFailed);
}

bool KeepInPool(TNyConnectionPool*, TNyConnection*) {
  return true;
}

TEST(NyIOHandlerTest, ConnectionBackInItsPoolRegistersWithItsHandler) {
  // Another test may have replaced the hook: making the handler installs it.
  SetRegisterIOClientHook(nullptr);
  // The hook is shared state outside this test, so it is cleared again at the end to keep later
  // tests from running with it.
  SetReturnToPoolHook(KeepInPool);
  TNyIOHandler handler;
  fake::TFakeConnection conn;
  conn.Pool = reinterpret_cast<TNyConnectionPool*>(&handler);  // only compared by the hook
  conn.IOHandler = &handler;
  conn.ReturnToPool();
  // Nothing here calls RegisterClient directly, so the entry can only have come through the hook
  // while the connection returned to its pool.
  EXPECT_EQ(handler.Clients(), std::vector<TNyConnection*>{&conn});
  SetReturnToPoolHook(nullptr);
}

// ---------------------------------------------------------------------------------------------
// The adapter

class TFakeHandle : public TObject {
 public:
  // The counter is held by reference and belongs to the fake handler, so the handler must outlive
  // its handles. The tests ensure this by declaring the handler before the transport.
  explicit TFakeHandle(int& destroyed) : destroyed_(destroyed) {}
  ~TFakeHandle() override { ++destroyed_; }

 private:
  int& destroyed_;
};

// A handler over strings: reads take from Input, writes append to Output.
class TFakeIOHandler : public TNyIOHandler {
 public:
  // Stores the option pointers as received, without copying, so a test can check which objects
  // they point to. The caller owns the returned handle; its destruction is seen only through the
  // counter.
  std::unique_ptr<TObject> Connect(const AnsiString& hostName, Integer port,
                                   THttpOptions* httpOptions, TProxyOptions* proxyOptions,
                                   TSSLOptions* sslOptions, TSSHOptions* sshOptions,
                                   TIPVersion ipVersion) override {
    ++Connects;
    Host = hostName;
    Port = port;
    Http = httpOptions;
    Proxy = proxyOptions;
    SSL = sslOptions;
    SSH = sshOptions;
    IP = ipVersion;
    return std::make_unique<TFakeHandle>(HandlesDestroyed);
  }
  // Only records the pointer. Freeing the handle is left to its owner, so recorded pointers may
  // outlive their objects and are good for comparison only.
  void Disconnect(TObject* handle) override { Disconnected.push_back(handle); }
  // Logs the size asked for before limiting it to what is there: a request for 10 with 7
  // characters waiting logs 10 and returns 7. Read itself is not overridden, so a transport that
  // called it would get the base handler's exception.
  Integer ReadNoWait(TObject* /*handle*/, void* buffer, Integer offset, Integer count) override {
    ReadRequests.push_back(count);
    const size_t n = std::min(Input.size(), static_cast<size_t>(count));
    std::memcpy(static_cast<Byte*>(buffer) + offset, Input.data(), n);
    Input.erase(0, n);
    return static_cast<Integer>(n);
  }
  Integer Write(TObject* /*handle*/, const void* buffer, Integer offset, Integer count) override {
    Output.append(static_cast<const char*>(buffer) + offset, static_cast<size_t>(count));
    return count;
  }
  // Answers at once from the state of Input; the time-out is only recorded, so no test really
  // waits.
  bool WaitForData(TObject* /*handle*/, Integer timeout) override {
    LastWait = timeout;
    return !Input.empty();
  }
  Integer GetTimeout(TObject* /*handle*/) override { return Timeout; }
  // The log beside the current value lets a test tell a time-out that was never set from one that
  // was set to zero.
  void SetTimeout(TObject* /*handle*/, Integer value) override {
    Timeout = value;
    TimeoutSets.push_back(value);
  }
  void Renegotiate(TObject* /*handle*/) override { ++Renegotiations; }
  void ReleaseHandle(TObject* /*handle*/) override { ++Releases; }
  void SetHandleFlag(TObject* /*handle*/, bool value) override { Flag = value; }
  bool GetHandleFlag(TObject* /*handle*/) override { return Flag; }

  int Connects = 0;
  int HandlesDestroyed = 0;
  AnsiString Host;
  Integer Port = 0;
  THttpOptions* Http = nullptr;
  TProxyOptions* Proxy = nullptr;
  TSSLOptions* SSL = nullptr;
  TSSHOptions* SSH = nullptr;
  TIPVersion IP = ivIPv4;
  std::vector<TObject*> Disconnected;
  std::string Input;
  std::string Output;
  std::vector<Integer> ReadRequests;
  Integer LastWait = 0;
  Integer Timeout = 0;
  std::vector<Integer> TimeoutSets;
  int Renegotiations = 0;
  int Releases = 0;
  bool Flag = false;
};

TEST(NyVioHandlerTest, ConnectHandsOverItsOwnCopiesOfTheOptions) {
  TFakeIOHandler handler;
  THttpOptions http;
  http.Url = "https://tunnel/x";
  TProxyOptions proxy;
  proxy.Hostname = "proxy";
  proxy.Port = 3128;
  TSSLOptions ssl;
  ssl.CA = "ca.pem";
  TSSHOptions ssh;
  ssh.Username = "tunnel-user";
  TNyVioHandler vio("db.example", 5432, &handler, &http, &proxy, &ssl, &ssh, ivIPv6);
  // Changed after construction but before Connect, so the old URL can only reach the handler if
  // the constructor took the copy.
  http.Url = "changed later";

  vio.SetTimeout(15);
  EXPECT_EQ(vio.GetTimeout(), 15);
  // Before Connect there is no handle to apply the time-out to, so 15 is held in the transport and
  // the handler sees no call.
  EXPECT_TRUE(handler.TimeoutSets.empty());
  vio.Connect();
  EXPECT_EQ(handler.Connects, 1);
  EXPECT_EQ(handler.Host, "db.example");
  EXPECT_EQ(handler.Port, 5432);
  EXPECT_EQ(handler.IP, ivIPv6);
  // Comparing addresses shows that the handler receives the transport's own members, not the
  // caller's objects. The assertion is fatal because the next line dereferences the pointer.
  ASSERT_EQ(handler.Http, &vio.HttpOptions);
  EXPECT_EQ(handler.Http->Url, "https://tunnel/x");
  ASSERT_EQ(handler.Proxy, &vio.ProxyOptions);
  EXPECT_EQ(handler.Proxy->Hostname, "proxy");
  EXPECT_EQ(handler.Proxy->Port, 3128);
  EXPECT_EQ(handler.SSL->CA, "ca.pem");
  EXPECT_EQ(handler.SSH->Username, "tunnel-user");
  // The stored time-out goes to the new handle; from now on the handle's time-out counts.
  EXPECT_EQ(handler.TimeoutSets, std::vector<Integer>{15});
  // Changed behind the transport's back: a transport still answering from its stored value would
  // return 15 instead of 40.
  handler.Timeout = 40;
  EXPECT_EQ(vio.GetTimeout(), 40);
  EXPECT_EQ(vio.GetReceiveTimeout(), 40);
  vio.SetReceiveTimeout(9);
  EXPECT_EQ(handler.Timeout, 9);
}

TEST(NyVioHandlerTest, NoOptionsGivenLeavesDefaults) {
  TFakeIOHandler handler;
  TNyVioHandler vio("h", 1, &handler, nullptr, nullptr, nullptr, nullptr, ivIPv4);
  vio.Connect();
  // Passing null options still gives the handler a valid pointer, to the transport's
  // default-constructed member, so a handler need not expect null from here.
  EXPECT_TRUE(handler.Proxy->Hostname.empty());
  EXPECT_TRUE(handler.Proxy->ResolveDNS);
  // No stored time-out: the handle keeps its own.
  EXPECT_TRUE(handler.TimeoutSets.empty());
  // A missing handler is rejected in the constructor, before any connection attempt.
  EXPECT_THROW(TNyVioHandler("h", 1, nullptr, nullptr, nullptr, nullptr, nullptr, ivIPv4),
               EAssertionFailed);
}

TEST(NyVioHandlerTest, TransfersGoThroughTheHandle) {
  TFakeIOHandler handler;
  TNyVioHandler vio("h", 1, &handler, nullptr, nullptr, nullptr, nullptr, ivIPv4);
  Byte buffer[100];
  // Without a handle nothing moves and the handler is not asked.
  handler.Input = "waiting";
  // Seven characters are waiting in the handler, so a result of 0 comes from the missing handle
  // and not from an empty source.
  EXPECT_EQ(vio.ReadNoWait(buffer, 0, 10), 0);
  EXPECT_EQ(vio.Read(buffer, 0, 10), 0);
  EXPECT_EQ(vio.Write("abc", 0, 3), 0);
  EXPECT_EQ(vio.WriteNoWait("abc", 0, 3), 0);
  EXPECT_FALSE(vio.WaitForData(0));
  EXPECT_TRUE(handler.ReadRequests.empty());
  EXPECT_TRUE(handler.Output.empty());

  vio.Connect();
  handler.Input = std::string(100, 'r');
  // Read is the transport's buffered read: one handler read fills the read-ahead.
  EXPECT_EQ(vio.Read(buffer, 0, 10), 10);
  // The first call fetched all 100 bytes and handed out 10; these 90 come from what was left. A
  // second handler request would add an entry to ReadRequests and fail the next check.
  EXPECT_EQ(vio.Read(buffer, 10, 90), 90);
  EXPECT_EQ(handler.ReadRequests, std::vector<Integer>{TNyVio::ReadBufferSize});
  // Offset 1 and count 2 select "bc" from "abc"; the "d" that follows makes the output "bcd".
  EXPECT_EQ(vio.Write("abc", 1, 2), 2);
  EXPECT_EQ(vio.WriteNoWait("d", 0, 1), 1);
  EXPECT_EQ(handler.Output, "bcd");
  handler.Input = "x";
  // The read-ahead was used up by the reads above, so the transport has to ask the handler, and
  // the 250 must arrive there unchanged.
  EXPECT_TRUE(vio.WaitForData(250));
  EXPECT_EQ(handler.LastWait, 250);
}

TEST(NyVioHandlerTest, AsynchronousReadsAreRefused) {
  TFakeIOHandler handler;
  TNyVioHandler vio("h", 1, &handler, nullptr, nullptr, nullptr, nullptr, ivIPv4);
  // Connected first, so the refusal below cannot be put down to a missing handle.
  vio.Connect();
  Byte buffer[4];
  TAsyncResult asyncResult;
  try {
    vio.BeginRead(
        asyncResult, buffer, 0, 4, [](const TAsyncResult&) {}, nullptr);
    FAIL() << "BeginRead through a handler";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.Message.c_str(), SInputOutputError);
  }
  // EndRead is refused as well, even though no read was ever started with this result object.
  EXPECT_THROW(vio.EndRead(asyncResult), Exception);
}

TEST(NyVioHandlerTest, HandleLifetime) {
  TFakeIOHandler handler;
  {
    // The inner scope makes the transport's destructor run before the final checks, while the
    // handler is still alive to record it.
    TNyVioHandler vio("h", 1, &handler, nullptr, nullptr, nullptr, nullptr, ivIPv4);
    vio.Close();  // nothing to disconnect yet
    EXPECT_TRUE(handler.Disconnected.empty());
    vio.Connect();
    TObject* first = vio.GetHandle();
    ASSERT_NE(first, nullptr);
    vio.Close();
    EXPECT_EQ(handler.Disconnected, std::vector<TObject*>{first});
    // A new connection replaces (and frees) the previous handle.
    vio.Connect();
    // Close disconnected the first handle, and by now it has been destroyed exactly once; the new
    // handle is still alive.
    EXPECT_EQ(handler.HandlesDestroyed, 1);
    EXPECT_NE(vio.GetHandle(), nullptr);
    EXPECT_EQ(handler.Connects, 2);
  }
  // Destruction disconnects the open handle and frees it.
  EXPECT_EQ(handler.Disconnected.size(), 2u);
  // Two connections give two disconnects and two destructions: the first handle was not
  // disconnected again when it was replaced.
  EXPECT_EQ(handler.HandlesDestroyed, 2);
}

TEST(NyVioHandlerTest, Forwarders) {
  TFakeIOHandler handler;
  TNyVioHandler vio("h", 1, &handler, nullptr, nullptr, nullptr, nullptr, ivIPv4);
  vio.Renegotiate();
  vio.ReleaseHandle();
  // Without a handle the flag is dropped, not remembered: the query that follows returns false and
  // the handler's own flag stays untouched.
  vio.SetHandleFlag(true);
  EXPECT_FALSE(vio.GetHandleFlag());
  // Both counters only ever go up, so a sum of zero proves that neither call reached the handler.
  EXPECT_EQ(handler.Renegotiations + handler.Releases, 0);
  EXPECT_FALSE(handler.Flag);

  vio.Connect();
  vio.Renegotiate();
  vio.ReleaseHandle();
  vio.SetHandleFlag(true);
  EXPECT_TRUE(vio.GetHandleFlag());
  // Exactly one, although the call was made twice: the one before Connect was discarded, not kept
  // for replay on the new handle.
  EXPECT_EQ(handler.Renegotiations, 1);
  EXPECT_EQ(handler.Releases, 1);
}

}  // namespace
