// The TCP connection object (its notification chained in front of the transport's previous one,
// also after a borrowing connection is gone) and the server thread: the connection limit, the
// stop handler, failures while handing over, stopping it in every state, and many clients at
// once while it starts and stops.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HxSocketTestUtil.h"
#include "TestUtil.h"
#include "security/foundation/HxUtils.h"

namespace {

using namespace hxtest;
using namespace std::chrono_literals;

// Lines that handlers on other threads add and the test waits for.
class Journal {
 public:
  // The line is added under the same lock that WaitFor holds while it checks, so a waiter cannot
  // miss it between its check and its sleep.
  void Add(std::string line) {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  // Returns a copy, so the test can compare it while other threads go on adding.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  int Count(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    return int(std::count(lines_.begin(), lines_.end(), line));
  }
  // Counts all lines since the journal began, not just new ones, and returns at once when enough
  // are there already. False means the limit passed first.
  bool WaitFor(const std::string& line, int times = 1, std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(
        guard, limit, [&] { return std::count(lines_.begin(), lines_.end(), line) >= times; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// A connection to a loopback listener that accepts it.
struct Connected {
  // Members are built in the order of their declaration, so listener has to stand before vio,
  // which needs its port. Connecting before accepting works on one thread because the system
  // completes the connection for a listening socket.
  Connected() : listener(Listen()), vio(nullptr, "", "127.0.0.1", PortOf(listener.Get()), ivIPv4) {
    vio.Connect();
    peer = AcceptOne(listener.Get());
  }
  Fd listener;
  TNyVioTcp vio;
  // Not used by the tests, but holding it keeps the far end of the connection open.
  Fd peer;
};

// ---------------------------------------------------------------------------------------------
// THxTCPConnection

TEST(HxTCPConnection, NullTransport) {
  EXPECT_EQ(MessageOf<EHxError>([] { THxTCPConnection connection(nullptr, true); }),
            "Invalid input arguments");
}

TEST(HxTCPConnection, OwnHandlerFirstThenThePreviousOne) {
  Connected c;
  Journal journal;
  // Set before the connection is built, because the connection puts itself in front of the handler
  // it finds at that time.
  c.vio.SetAfterDisconnect(
      [&](TObject* sender) { journal.Add(sender == &c.vio ? "previous(vio)" : "previous(?)"); });
  auto connection = std::make_shared<THxTCPConnection>(&c.vio, false);
  // Captures the raw pointer, since a shared_ptr stored in the connection's own handler would keep
  // the connection alive forever.
  connection->SetOnAsyncReceive([&, raw = connection.get()](TObject* sender) {
    journal.Add(sender == raw ? "own(connection)" : "own(?)");
    throw Exception("handler failed");  // the previous handler still runs
  });
  EXPECT_FALSE(connection->GetClosed());
  // Closing runs the whole chain before it returns: first the connection's handler with the
  // connection as sender, then the earlier one with the transport as sender. The exception thrown
  // in the first must not come out of this call.
  connection->Close();
  EXPECT_TRUE(connection->GetClosed());
  EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"own(connection)", "previous(vio)"}));
}

TEST(HxTCPConnection, BorrowedTransportOutlivesItsConnection) {
  Connected c;
  Journal journal;
  c.vio.SetAfterDisconnect([&](TObject*) { journal.Add("previous"); });
  {
    // With false the transport stays with c, so the connection has to take itself out of the
    // notification chain when it is freed.
    IHxTCPConnectionRef connection = std::make_shared<THxTCPConnection>(&c.vio, false);
    connection->SetOnAsyncReceive([&](TObject*) { journal.Add("own"); });
  }
  // Freed: the transport's next notification reaches only the handler it had before.
  c.vio.Close();
  EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"previous"}));
}

TEST(HxTCPConnection, HandlerMayReleaseTheLastReference) {
  Connected c;
  auto connection = std::make_shared<THxTCPConnection>(&c.vio, false);
  std::shared_ptr<THxTCPConnection> keeper = connection;
  bool called = false;
  connection->SetOnAsyncReceive([&](TObject*) {
    // Set before the reset, because freeing the connection can destroy this lambda and its
    // captures while it is still running.
    called = true;
    keeper.reset();
  });
  THxTCPConnection* raw = connection.get();
  connection.reset();
  // keeper holds the last reference by now, so raw points to a freed object once this returns and
  // must not be used again.
  raw->Close();  // the handler frees the connection while it runs
  EXPECT_TRUE(called);
}

TEST(HxTCPConnection, OwnTransportThroughTheInterface) {
  Fd listener = Listen();
  // Declared outside the block because freeing the connection still calls the handler, which
  // writes to the journal.
  Journal journal;
  {
    IHxTCPConnectionRef connection = std::make_shared<THxTCPConnection>();
    connection->SetOnAsyncReceive([&](TObject*) { journal.Add("closed"); });
    EXPECT_TRUE(connection->GetClosed());
    connection->SetHostname("127.0.0.1");
    connection->SetPort(PortOf(listener.Get()));
    connection->SetConnectionTimeout(5);
    connection->SetReceiveTimeout(4);
    connection->Connect();
    Fd peer = AcceptOne(listener.Get());
    EXPECT_FALSE(connection->GetClosed());
    EXPECT_TRUE(connection->GetConnected());
    EXPECT_EQ(connection->GetRemotePort(), PortOf(listener.Get()));
    EXPECT_EQ(connection->GetRemoteIP(), "127.0.0.1");
    EXPECT_EQ(connection->GetReceiveTimeout(), 4);
    EXPECT_EQ(connection->Write("abc", 3), 3);
    EXPECT_EQ(ReadExactly(peer.Get(), 3), "abc");
    SendAll(peer.Get(), "xyz");
    EXPECT_TRUE(connection->WaitForData(2000));
    TBytes buffer(8, 0);
    // The calls that take a TBytes with an offset are made on the class, the others through the
    // interface.
    auto* object = static_cast<THxTCPConnection*>(connection.get());
    // Three bytes at offset 2 fill places 2 to 4 of the buffer, which the later Write sends back
    // from the same place.
    EXPECT_EQ(object->Read(buffer, 2, 3), 3);
    EXPECT_EQ(std::string(buffer.begin() + 2, buffer.begin() + 5), "xyz");
    // Offset 6 plus 3 bytes makes 9, one more than the buffer holds; the range is refused before
    // it can be used.
    EXPECT_EQ(MessageOf<EHxError>([&] { object->Read(buffer, 6, 3); }), "Invalid input arguments");
    EXPECT_EQ(MessageOf<EHxError>([&] { object->Write(buffer, -1, 1); }),
              "Invalid input arguments");
    EXPECT_EQ(object->Write(buffer, 2, 3), 3);
    EXPECT_EQ(ReadExactly(peer.Get(), 3), "xyz");
    // The port is fixed while connected; the refusal is thrown and its text is also kept for
    // GetLastErrorText.
    EXPECT_EQ(MessageOf<SocketException>([&] { connection->SetPort(1); }),
              "Cannot change port for the active connection");
    EXPECT_EQ(connection->GetLastErrorText(), "Cannot change port for the active connection");
  }
  // Freeing the connection freed (and so closed) its transport, which it still heard of.
  EXPECT_EQ(journal.Count("closed"), 1);
}

// ---------------------------------------------------------------------------------------------
// THxTCPServerThread

struct ServerHandlers {
  // The handlers made by Events capture this object, so it must outlive the server. The tests
  // declare it first, which makes it go last.
  Journal journal;
  std::mutex lock;  // guards accepted
  std::vector<std::unique_ptr<TNyVioTcp>> accepted;

  THxTCPServerThreadEvents Events(bool keep = true) {
    THxTCPServerThreadEvents e;
    e.BeforeBind = [this](TObject*) { journal.Add("bind"); };
    e.OnStart = [this](TObject*) { journal.Add("start"); };
    e.OnStop = [this](TObject*) { journal.Add("stop"); };
    // Without keep, AfterAccept stays empty and the server has nobody to hand a connection to.
    if (keep) {
      e.AfterAccept = [this](TObject*, std::unique_ptr<TNyVioTcp> vio) {
        std::lock_guard<std::mutex> guard(lock);
        accepted.push_back(std::move(vio));
        // Added after the transport is stored, so a test that has seen "accept" will find it in
        // the list.
        journal.Add("accept");
      };
    }
    e.OnError = [this](TObject*, const Exception& error) { journal.Add("error:" + error.Message); };
    return e;
  }
};

// A client that connects and answers whether the server took the connection and kept it open
// (true) or closed it (false); -1 when the connect failed.
int ConnectAndProbe(int port) {
  Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return -1;
  // Silence for 300 ms counts as kept open. A close by the server makes the socket readable, and
  // recv then gives 0, or -1 after a reset; both end as 0.
  if (!WaitReadable(fd.Get(), 300)) return 1;
  char c;
  return recv(fd.Get(), &c, 1, 0) > 0 ? 1 : 0;
}

// True means the system completed the connection for the listening socket; the server need not
// have accepted it yet.
bool Connects(int port) {
  Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
}

TEST(HxTCPServerThread, StopsAtTheConnectionLimit) {
  ServerHandlers h;
  const int port = FreePort();
  // The last argument is the connection limit: after the second accept the loop ends by itself,
  // while the server object still exists. The tests that pass 0 do not end by count.
  THxTCPServerThread server(h.Events(), "127.0.0.1", port, ivIPv4, 5, true, 8, 2);
  server.StartAccepting();
  ASSERT_TRUE(h.journal.WaitFor("start"));
  EXPECT_TRUE(Connects(port));
  EXPECT_TRUE(Connects(port));
  ASSERT_TRUE(h.journal.WaitFor("stop"));
  EXPECT_EQ(h.journal.Lines(),
            (std::vector<std::string>{"bind", "start", "accept", "accept", "stop"}));
  // No wait comes before this, so the listener has to be closed by the time "stop" is reported.
  EXPECT_FALSE(Connects(port));  // the listener is closed
  // The stop is reported from the thread while it still runs, so its end is polled for up to 100 *
  // 10 ms, one second.
  for (int i = 0; i < 100 && !server.Finished(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(server.Finished());
  std::lock_guard<std::mutex> guard(h.lock);
  ASSERT_EQ(h.accepted.size(), 2u);
  // Accepted transports live on without the thread.
  EXPECT_TRUE(h.accepted[0]->GetConnected());
  EXPECT_EQ(h.accepted[0]->GetRemoteIP(), "127.0.0.1");
}

TEST(HxTCPServerThread, WithoutAHandlerConnectionsAreClosedAndCounted) {
  ServerHandlers h;
  const int port = FreePort();
  // The limit is 1, so "stop" can only come if the connection that nobody took was counted.
  THxTCPServerThread server(h.Events(false), "127.0.0.1", port, ivIPv4, 5, false, 8, 1);
  server.StartAccepting();
  EXPECT_EQ(ConnectAndProbe(port), 0);
  EXPECT_TRUE(h.journal.WaitFor("stop"));
}

TEST(HxTCPServerThread, StopHandlerAndHandOverFailures) {
  ServerHandlers h;
  const int port = FreePort();
  THxTCPServerThreadEvents events = h.Events();
  std::atomic<int> handed{0};
  events.AfterAccept = [&](TObject*, std::unique_ptr<TNyVioTcp>) {
    if (++handed == 1) throw Exception("handler refused");
    h.journal.Add("accept");
  };
  std::atomic<bool> stop{false};
  events.OnCheckIfStopListen = [&](TObject*, bool& needStop) {
    // The flag is read before "check" is added. Once the test sees the second "check", that round
    // has already been told to go on, and setting stop cannot end the loop before the next
    // connection.
    needStop = stop.load();
    h.journal.Add("check");
  };
  THxTCPServerThread server(events, "127.0.0.1", port, ivIPv4, 5, true, 8, 0);
  server.StartAccepting();
  // The first hand-over fails: reported, the transport freed, and the loop goes on.
  EXPECT_EQ(ConnectAndProbe(port), 0);
  ASSERT_TRUE(h.journal.WaitFor("error:handler refused"));
  ASSERT_TRUE(h.journal.WaitFor("check", 2));  // back in its wait
  stop = true;
  EXPECT_TRUE(Connects(port));  // ends the wait; the stop handler ends the loop
  ASSERT_TRUE(h.journal.WaitFor("stop"));
  // The connection that ends the wait is still handed over before the stop handler is asked again.
  // The refused one threw before it could add its line.
  EXPECT_EQ(h.journal.Count("accept"), 1);
}

TEST(HxTCPServerThread, DestroyedInEveryState) {
  // State 0 is only constructed and bound, state 1 has its loop running, and state 2 has also
  // accepted a connection.
  for (int state = 0; state < 3; ++state) {
    SCOPED_TRACE(state);
    ServerHandlers h;
    const int port = FreePort();
    // The server lives inside the timed lambda, so the measured time includes its destructor,
    // which has to get a waiting thread to end.
    const auto waited = Timed([&] {
      THxTCPServerThread server(h.Events(), "127.0.0.1", port, ivIPv4, 5, true, 8, 0);
      if (state >= 1) {
        server.StartAccepting();
        ASSERT_TRUE(h.journal.WaitFor("start"));
      }
      if (state == 2) {
        EXPECT_TRUE(Connects(port));
        ASSERT_TRUE(h.journal.WaitFor("accept"));
      }
    });
    EXPECT_LT(waited, 3000ms);
    // Never started: no loop ran, so neither start nor stop is reported.
    EXPECT_EQ(h.journal.Count("start"), state == 0 ? 0 : 1);
    // Counted without waiting, so the destructor must return only after the loop has reported its
    // stop.
    EXPECT_EQ(h.journal.Count("stop"), state == 0 ? 0 : 1);
    EXPECT_FALSE(Connects(port));
  }
}

TEST(HxTCPServerThread, BindFailureLeavesTheConstructor) {
  // Holds the port, so the bind in the server's constructor must fail. BeforeBind runs ahead of
  // that, which is why "bind" is still in the journal.
  Fd taken = Listen();
  ServerHandlers h;
  EXPECT_THROW(
      THxTCPServerThread(h.Events(), "127.0.0.1", PortOf(taken.Get()), ivIPv4, 5, true, 8, 0),
      SocketException);
  EXPECT_EQ(h.journal.Lines(), (std::vector<std::string>{"bind"}));
}

// Clients on many threads while servers start and stop; each accepted connection is echoed on a
// thread of its own.
TEST(HxTCPServerThread, StartAndStopUnderLoad) {
  constexpr int Rounds = 6;
  constexpr int ClientThreads = 6;
  std::mutex echoLock;
  // Kept outside the rounds because echo threads may still be running after the server that
  // accepted their connection is gone.
  std::vector<std::thread> echoes;
  std::atomic<int> echoed{0};
  for (int round = 0; round < Rounds; ++round) {
    const int port = FreePort();
    THxTCPServerThreadEvents events;
    events.AfterAccept = [&](TObject*, std::unique_ptr<TNyVioTcp> vio) {
      std::lock_guard<std::mutex> guard(echoLock);
      // The thread owns its transport through the capture, so the connection does not depend on
      // the server's life.
      echoes.emplace_back([vio = std::shared_ptr<TNyVioTcp>(std::move(vio))] {
        char buf[512];
        for (;;) {
          const Integer n = vio->ReadNoWait(buf, 0, sizeof(buf));
          // Ends on a closed connection or an error as well as on a short write. Without this the
          // joins at the end would not return.
          if (n <= 0 || vio->Write(buf, 0, n) != n) break;
        }
        vio->Close();
      });
    };
    auto server =
        std::make_unique<THxTCPServerThread>(events, "127.0.0.1", port, ivIPv4, 5, true, 64, 0);
    server->StartAccepting();
    std::vector<std::thread> clients;
    std::atomic<bool> running{true};
    for (int t = 0; t < ClientThreads; ++t) {
      clients.emplace_back([&, t] {
        for (int i = 0; running && i < 20; ++i) {
          TNyVioTcp vio(nullptr, "", "127.0.0.1", port, ivIPv4);
          // Threads with an even number use a timeout of 0 and the others 1, so both settings meet
          // a stopping server.
          vio.SetConnectionTimeout(t % 2);
          try {
            vio.Connect();
          } catch (const SocketException&) {
            continue;  // the server is gone already
          }
          const std::string text = "message " + std::to_string(t) + "/" + std::to_string(i);
          std::string back(text.size(), '\0');
          // The server may stop in the middle of an exchange, so a failed write or read is merely
          // not counted. The text names thread and round, so an answer meant for another client
          // would not compare equal.
          if (vio.Write(text.data(), 0, Integer(text.size())) == Integer(text.size()) &&
              vio.Read(back.data(), 0, Integer(back.size())) == Integer(back.size()) &&
              back == text)
            ++echoed;
          vio.Close();
        }
      });
    }
    // The wait grows from 50 ms in the first round to 150 ms in the last, so the stop falls at
    // different moments of the traffic.
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + round * 20));
    server.reset();  // stopped while clients still come
    running = false;
    // Joined in each round because the clients refer to this round's port and running flag.
    for (std::thread& c : clients) c.join();
  }
  std::lock_guard<std::mutex> guard(echoLock);
  for (std::thread& e : echoes) e.join();
  // The bound is 36 of at most 720 exchanges, since how many succeed before each stop depends on
  // timing.
  EXPECT_GT(echoed.load(), Rounds * ClientThreads);
}

}  // namespace
