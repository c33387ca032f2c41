// The virtual I/O base: buffered reads over chunk edges and the 32 KB read-ahead, writes with
// retries, closing once with the after-disconnect notification, the receive thread with
// asynchronous receive and BeginRead/EndRead, time-outs and SocketException. Two transports
// written here serve as peers: a scripted one with exact chunk edges, and one over a socketpair
// for everything with threads.

#include "vio/NyVio.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vio/NyVio_Consts.h"

namespace {

using namespace std::chrono_literals;

// Runs work on a thread of its own; false when it has not finished within limit (the thread is
// then left behind, and the test has failed anyway).
bool FinishesWithin(std::chrono::milliseconds limit, std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread thread([work = std::move(work), done] {
    try {
      work();
    } catch (...) {
    }
    done->set_value();
  });
  if (finished.wait_for(limit) == std::future_status::ready) {
    thread.join();
    return true;
  }
  thread.detach();
  return false;
}

// A count that other threads raise and the test waits for.
class TCounter {
 public:
  void Add() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  int Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  bool WaitFor(int n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TBytes Pattern(size_t n) {
  TBytes data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<Byte>((i * 7 + i / 251 + 3) & 0xFF);
  return data;
}

// ---------------------------------------------------------------------------------------------
// A scripted transport

// Reads: the peer wrote Data in chunks of the given sizes; one read returns at most what is
// left of the current chunk, and ErrorChunk fails one read with an error code. Past the last
// chunk the stream has ended. Writes: each WriteNoWait takes up to the next scripted amount;
// 0 or less moves nothing, ErrorWrite fails with an error code.
class TScriptVio : public TNyVio {
 public:
  static constexpr Integer ErrorChunk = -1;
  static constexpr Integer ErrorWrite = -1000;

  struct TCall {
    Integer count;
    bool intoReadAhead;
  };

  TScriptVio() { TryConnect(); }
  TScriptVio(TBytes data, std::vector<Integer> chunks)
      : Data(std::move(data)), Chunks(chunks.begin(), chunks.end()) {
    TryConnect();
  }

  Integer ReadNoWait(void* buffer, Integer offset, Integer count) override {
    Byte* target = static_cast<Byte*>(buffer) + offset;
    Calls.push_back({count, target == ReadBuffer.data()});
    LastError.clear();
    LastErrorCode = 0;
    if (Chunks.empty()) return 0;
    if (Chunks.front() == ErrorChunk) {
      Chunks.pop_front();
      LastError = "Connection reset by peer";
      LastErrorCode = ECONNRESET;
      return 0;
    }
    const Integer n = std::min(count, Chunks.front());
    std::memcpy(target, Data.data() + DataPos, static_cast<size_t>(n));
    DataPos += static_cast<size_t>(n);
    Chunks.front() -= n;
    if (Chunks.front() == 0) Chunks.pop_front();
    return n;
  }

  Integer WriteNoWait(const void* buffer, Integer offset, Integer count) override {
    ++WriteCalls;
    LastError.clear();
    LastErrorCode = 0;
    Integer allowed = 0;
    if (!WriteScript.empty()) {
      allowed = WriteScript.front();
      WriteScript.pop_front();
    }
    if (allowed == ErrorWrite) {
      LastError = "Broken pipe";
      LastErrorCode = EPIPE;
      return 0;
    }
    if (allowed <= 0) return allowed;
    const Integer n = std::min(allowed, count);
    const Byte* source = static_cast<const Byte*>(buffer) + offset;
    Written.insert(Written.end(), source, source + n);
    return n;
  }

  bool WaitForData(Integer /*timeout*/) override { return !Chunks.empty(); }

  Integer Buffered() const { return ReadCount - ReadPos; }

  TBytes Data;
  size_t DataPos = 0;
  std::deque<Integer> Chunks;
  std::vector<TCall> Calls;
  std::deque<Integer> WriteScript;
  TBytes Written;
  int WriteCalls = 0;
};

// ---------------------------------------------------------------------------------------------
// Buffered reads

struct ReadCase {
  const char* name;
  std::vector<Integer> chunks;  // the peer's writes
  std::vector<Integer> reads;   // the caller's requests, in order
  size_t transportCalls;        // ReadNoWait calls in all
  size_t directCalls;           // of them, straight into the caller's buffer
};

TEST(NyVioReadTest, ChunkEdgesAndReadAheadBoundary) {
  const ReadCase cases[] = {
      // 100 bytes arrive: a read of 10 fills the read-ahead, the read of 90 needs no call.
      {"small reads share one refill", {100}, {10, 90}, 1, 0},
      {"4096 bytes go straight to the caller", {4096}, {4096}, 1, 1},
      // The read-ahead takes 32768 of 40000 bytes; the rest comes with the next refill; at
      // the end one refill and one direct read find the stream over.
      {"refill across the 32 KB edge", {40000}, {10, 32758, 10, 7222, 1}, 4, 1},
      {"a full read-ahead, then one byte", {32768, 1}, {1, 32767, 1}, 2, 0},
      // 4 bytes buffered: with 2048 still wanted the rest goes direct; with 2047 it refills.
      {"2048 wanted after the buffer: direct", {5, 2048, 3000}, {1, 2052, 2051, 10}, 4, 2},
      {"2047 wanted after the buffer: refill", {5, 4000}, {1, 2051, 1953}, 2, 0},
      {"a large read gathers short chunks", {1000, 1000, 1000}, {3000}, 3, 3},
      // A refill of 3 serves 3 of 8, then direct reads for the remaining 5.
      {"a small read gathers short chunks", {3, 3, 3}, {8, 1}, 4, 2},
      {"one byte at a time", {1, 1, 1, 1}, {2, 2}, 4, 2},
      {"exactly 32768 straight through", {32768}, {32768}, 1, 1},
      {"reads of 1 over many chunk edges", {3, 5, 7}, std::vector<Integer>(15, 1), 3, 0},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    size_t total = 0;
    for (Integer n : c.chunks) total += static_cast<size_t>(n);
    const TBytes data = Pattern(total);
    TScriptVio vio(data, c.chunks);
    TBytes got;
    for (Integer want : c.reads) {
      // Guard bytes on both sides of the target catch writes beyond it.
      TBytes buffer(static_cast<size_t>(want) + 16, 0xEE);
      const size_t left = total - got.size();
      const Integer n = vio.Read(buffer.data(), 8, want);
      ASSERT_EQ(n, static_cast<Integer>(std::min<size_t>(static_cast<size_t>(want), left)));
      got.insert(got.end(), buffer.begin() + 8, buffer.begin() + 8 + n);
      for (size_t i = 0; i < 8; ++i) ASSERT_EQ(buffer[i], 0xEE);
      for (size_t i = static_cast<size_t>(8 + n); i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0xEE);
    }
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    EXPECT_EQ(vio.Calls.size(), c.transportCalls);
    const size_t direct = static_cast<size_t>(std::count_if(
        vio.Calls.begin(), vio.Calls.end(), [](const auto& call) { return !call.intoReadAhead; }));
    EXPECT_EQ(direct, c.directCalls);
    for (const auto& call : vio.Calls) {
      if (call.intoReadAhead) {
        EXPECT_EQ(call.count, TNyVio::ReadBufferSize);
      }
    }
  }
}

TEST(NyVioReadTest, ReadOfTenKeepsTheRestBuffered) {
  TScriptVio vio(Pattern(100), {100});
  Byte buffer[100];
  ASSERT_EQ(vio.Read(buffer, 0, 10), 10);
  EXPECT_EQ(vio.Buffered(), 90);
  ASSERT_EQ(vio.Read(buffer, 10, 90), 90);
  EXPECT_EQ(vio.Calls.size(), 1u);
  EXPECT_EQ(vio.Buffered(), 0);
}

TEST(NyVioReadTest, FailedRefillReturnsWithoutAnotherCall) {
  // A refill that fails with an error code ends the read; one that finds the stream over (no
  // code) still tries once straight into the caller's buffer.
  TScriptVio failing(Pattern(4), {4, TScriptVio::ErrorChunk});
  Byte buffer[16];
  ASSERT_EQ(failing.Read(buffer, 0, 4), 4);
  EXPECT_EQ(failing.Read(buffer, 0, 10), 0);
  EXPECT_EQ(failing.Calls.size(), 2u);
  EXPECT_EQ(failing.LastErrorCode, ECONNRESET);

  TScriptVio ended(Pattern(4), {4});
  ASSERT_EQ(ended.Read(buffer, 0, 6), 4);
  EXPECT_EQ(ended.Calls.size(), 2u);
  EXPECT_FALSE(ended.Calls[1].intoReadAhead);

  // The buffered bytes that a failed read had already delivered are returned.
  TScriptVio partial(Pattern(3), {3, TScriptVio::ErrorChunk});
  EXPECT_EQ(partial.Read(buffer, 0, 10), 3);
}

TEST(NyVioReadTest, NothingToReadForEmptyRequests) {
  TScriptVio vio(Pattern(10), {10});
  Byte buffer[1];
  EXPECT_EQ(vio.Read(buffer, 0, 0), 0);
  EXPECT_EQ(vio.Read(buffer, 0, -5), 0);
  EXPECT_TRUE(vio.Calls.empty());
}

// ---------------------------------------------------------------------------------------------
// Writes with retries

struct WriteCase {
  const char* name;
  std::vector<Integer> script;  // what each WriteNoWait takes
  Integer count;
  Integer written;
  int calls;
  int pauses;  // 10 ms each
};

TEST(NyVioWriteTest, ShortWritesAndRetries) {
  const WriteCase cases[] = {
      {"one call", {100}, 100, 100, 1, 0},
      {"short writes continue", {30, 30, 40}, 100, 100, 3, 0},
      {"two empty writes, then progress", {0, 0, 100}, 100, 100, 3, 2},
      {"three empty writes give up", {0, 0, 0}, 100, 0, 3, 2},
      {"progress resets the retries", {0, 0, 50, 0, 0, 50}, 100, 100, 6, 4},
      {"gives up with what was written", {60, 0, 0, 0}, 100, 60, 4, 2},
      {"a failure ends at once", {20, TScriptVio::ErrorWrite}, 100, 20, 2, 0},
      {"a negative result counts as empty", {-1, 100}, 100, 100, 2, 1},
      {"nothing to write", {}, 0, 0, 0, 0},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptVio vio;
    vio.WriteScript.assign(c.script.begin(), c.script.end());
    const TBytes data = Pattern(static_cast<size_t>(c.count) + 5);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(vio.Write(data.data(), 5, c.count), c.written);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(vio.WriteCalls, c.calls);
    ASSERT_EQ(vio.Written.size(), static_cast<size_t>(c.written));
    EXPECT_TRUE(std::equal(vio.Written.begin(), vio.Written.end(), data.begin() + 5));
    EXPECT_GE(elapsed, std::chrono::milliseconds(10 * c.pauses));
  }
}

// ---------------------------------------------------------------------------------------------
// A transport over a socketpair

class TPairVio : public TNyVio {
 public:
  TPairVio() { Connect(); }
  ~TPairVio() override {
    CloseForDestroy();
    ClosePeer();
  }

  void Connect() override {
    TNyVio::TryConnect();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      throw SocketException("socketpair failed", errno);
    ClosePeer();
    fd_ = fds[0];
    peer_ = fds[1];
  }

  void Abort() override {
    ++Aborts;
    const int fd = fd_;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }

  void FreeHandle() override {
    const int fd = fd_.exchange(-1);
    if (fd >= 0) {
      ::close(fd);
      ++Frees;
    }
  }

  Integer ReadNoWait(void* buffer, Integer offset, Integer count) override {
    LastError.clear();
    LastErrorCode = 0;
    const int fd = fd_;
    if (FailReads || fd < 0) {
      LastError = "Connection reset by peer";
      LastErrorCode = ECONNRESET;
      return 0;
    }
    const ssize_t n =
        ::recv(fd, static_cast<Byte*>(buffer) + offset, static_cast<size_t>(count), 0);
    if (n < 0) {
      LastErrorCode = errno;
      LastError = std::strerror(LastErrorCode);
      return 0;
    }
    return static_cast<Integer>(n);
  }

  Integer WriteNoWait(const void* buffer, Integer offset, Integer count) override {
    LastError.clear();
    LastErrorCode = 0;
    const ssize_t n = ::send(fd_, static_cast<const Byte*>(buffer) + offset,
                             static_cast<size_t>(count), MSG_NOSIGNAL);
    if (n < 0) {
      LastErrorCode = errno;
      LastError = std::strerror(LastErrorCode);
      return 0;
    }
    return static_cast<Integer>(n);
  }

  bool WaitForData(Integer timeout) override {
    const int fd = fd_;
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, timeout);
    if (Gone) return false;
    return r > 0;
  }

  void PeerWrite(const std::string& text) {
    ASSERT_EQ(::send(peer_, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }
  // Wakes a thread waiting for data; the connection may be gone already.
  void PeerPoke() { (void)::send(peer_, "x", 1, MSG_NOSIGNAL); }
  void ClosePeer() {
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
  }

  // Whether another thread could take the transport's lock now.
  bool LockFreeForOthers() {
    bool free = false;
    std::thread([&] {
      free = Lock.TryEnter();
      if (free) Lock.Leave();
    }).join();
    return free;
  }

  std::atomic<int> Aborts{0};
  std::atomic<int> Frees{0};
  std::atomic<bool> FailReads{false};
  // WaitForData finds the connection gone (as a transport whose handle was released).
  std::atomic<bool> Gone{false};

 private:
  std::atomic<int> fd_{-1};
  int peer_ = -1;
};

// ---------------------------------------------------------------------------------------------
// Closing once

TEST(NyVioCloseTest, ClosesOnceAndNotifiesOnce) {
  TPairVio vio;
  int notified = 0;
  TObject* sender = nullptr;
  vio.SetAfterDisconnect([&](TObject* s) {
    ++notified;
    sender = s;
  });
  EXPECT_TRUE(vio.GetConnected());
  vio.Close();
  vio.Close();
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(sender, &vio);
  EXPECT_EQ(vio.Aborts, 1);
  EXPECT_EQ(vio.Frees, 1);
  EXPECT_FALSE(vio.GetConnected());
}

TEST(NyVioCloseTest, NotificationSetAfterCloseFiresOnTheNextConnection) {
  TPairVio vio;
  int notified = 0;
  vio.Close();
  vio.SetAfterDisconnect([&](TObject*) { ++notified; });
  vio.Close();
  EXPECT_EQ(notified, 0);
  vio.Connect();
  vio.Close();
  EXPECT_EQ(notified, 1);
  // One shot: a later connection without a new notification closes silently.
  vio.Connect();
  vio.Close();
  EXPECT_EQ(notified, 1);
}

TEST(NyVioCloseTest, ExchangeAfterDisconnectAnswersTheReplacedOne) {
  TPairVio vio;
  std::vector<std::string> calls;
  EXPECT_FALSE(vio.ExchangeAfterDisconnect([&](TObject*) { calls.push_back("first"); }));
  TNotifyEvent first = vio.ExchangeAfterDisconnect([&](TObject*) { calls.push_back("second"); });
  ASSERT_TRUE(first);
  first(&vio);
  vio.Close();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  // Taken by the Close: nothing is left to exchange.
  EXPECT_FALSE(vio.ExchangeAfterDisconnect(nullptr));
}

TEST(NyVioCloseTest, NotificationRunsOutsideTheLock) {
  TPairVio vio;
  bool lockFree = false;
  vio.SetAfterDisconnect([&](TObject*) { lockFree = vio.LockFreeForOthers(); });
  vio.Close();
  EXPECT_TRUE(lockFree);
}

TEST(NyVioCloseTest, NotificationMayCloseAndReconnect) {
  // Calling back into the transport from the notification must not deadlock.
  TPairVio vio;
  int notified = 0;
  vio.SetAfterDisconnect([&](TObject*) {
    ++notified;
    vio.Close();
    vio.SetAfterDisconnect([&](TObject*) { ++notified; });
  });
  ASSERT_TRUE(FinishesWithin(5s, [&] { vio.Close(); }));
  EXPECT_EQ(notified, 1);
  vio.Connect();
  vio.Close();
  EXPECT_EQ(notified, 2);
}

TEST(NyVioCloseTest, FailingNotificationIsIgnored) {
  TPairVio vio;
  vio.SetAfterDisconnect([](TObject*) { throw Exception("handler failed"); });
  EXPECT_NO_THROW(vio.Close());
  EXPECT_FALSE(vio.GetConnected());
}

TEST(NyVioCloseTest, TwoThreadsClosingAtOnceNotifyOnce) {
  for (bool receiving : {false, true}) {
    SCOPED_TRACE(receiving ? "with a receive thread" : "without a receive thread");
    for (int round = 0; round < 100; ++round) {
      TPairVio vio;
      std::atomic<int> notified{0};
      vio.SetAfterDisconnect([&](TObject*) { ++notified; });
      if (receiving) vio.SetAsyncReceive(true);
      TEvent gate(true, false);
      std::atomic<int> ready{0};
      auto closer = [&] {
        ++ready;
        gate.WaitFor(5000);
        vio.Close();
      };
      std::thread a(closer);
      std::thread b(closer);
      while (ready < 2) std::this_thread::yield();
      gate.SetEvent();
      a.join();
      b.join();
      ASSERT_EQ(notified, 1);
      ASSERT_EQ(vio.Frees, 1);
      ASSERT_FALSE(vio.GetConnected());
    }
  }
}

TEST(NyVioCloseTest, DestroyCloses) {
  int notified = 0;
  {
    TPairVio vio;
    vio.SetAfterDisconnect([&](TObject*) { ++notified; });
  }
  EXPECT_EQ(notified, 1);
}

// ---------------------------------------------------------------------------------------------
// The receive thread

TEST(NyVioAsyncTest, AsyncReceiveDeliversOnItsThreadAndSwitchesOff) {
  TPairVio vio;
  TEvent got(true, false);
  std::string received;
  TThreadID callbackThread = 0;
  vio.OnAsyncReceive = [&](TObject* sender) {
    EXPECT_EQ(sender, &vio);
    char buffer[64];
    const Integer n = vio.ReadNoWait(buffer, 0, sizeof buffer);
    received.append(buffer, static_cast<size_t>(std::max(n, 0)));
    callbackThread = TThread::CurrentThreadId();
    got.SetEvent();
  };
  vio.SetAsyncReceive(true);
  vio.PeerWrite("hello");
  ASSERT_EQ(got.WaitFor(5000), wrSignaled);
  EXPECT_EQ(received, "hello");
  EXPECT_NE(callbackThread, TThread::CurrentThreadId());

  // Off: new data waits for the owner.
  got.ResetEvent();
  vio.SetAsyncReceive(false);
  vio.PeerWrite("later");
  EXPECT_EQ(got.WaitFor(100), wrTimeout);
  char buffer[8];
  ASSERT_EQ(vio.Read(buffer, 0, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "later");

  // On again: the same thread serves.
  vio.SetAsyncReceive(true);
  vio.PeerWrite("again");
  ASSERT_EQ(got.WaitFor(5000), wrSignaled);
  EXPECT_EQ(received, "helloagain");

  ASSERT_TRUE(FinishesWithin(5s, [&] { vio.Close(); }));
  ASSERT_TRUE(FinishesWithin(5s, [&] { vio.WaitForAsyncFinished(); }));
  EXPECT_EQ(vio.Frees, 1);
}

TEST(NyVioAsyncTest, BeginReadEndReadChainUntilThePeerCloses) {
  TPairVio vio;
  TCounter chunks;
  TCounter closed;
  std::vector<std::string> received;
  Byte buffer[16] = {};
  vio.SetAfterDisconnect([&](TObject*) { closed.Add(); });
  TAsyncCallback onData = [&](const TAsyncResult& asyncResult) {
    const Integer n = vio.EndRead(asyncResult);
    if (n <= 0) return;
    received.emplace_back(reinterpret_cast<char*>(buffer) + 2, static_cast<size_t>(n));
    TAsyncResult next;
    vio.BeginRead(next, buffer, 2, 4, onData, nullptr);
    chunks.Add();
  };
  TAsyncResult asyncResult = std::make_shared<TObject>();
  vio.BeginRead(asyncResult, buffer, 2, 4, onData, nullptr);
  EXPECT_EQ(asyncResult, nullptr);

  vio.PeerWrite("one");
  ASSERT_TRUE(chunks.WaitFor(1));
  // At most the count given to BeginRead lands, at its offset.
  vio.PeerWrite("abcdef");
  ASSERT_TRUE(chunks.WaitFor(3));
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0], "one");
  EXPECT_EQ(received[1], "abcd");
  EXPECT_EQ(received[2], "ef");
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], 0);

  // The end of the stream: EndRead answers 0, the thread ends and closes the transport.
  vio.ClosePeer();
  ASSERT_TRUE(closed.WaitFor(1));
  ASSERT_TRUE(FinishesWithin(5s, [&] { vio.WaitForAsyncFinished(); }));
  EXPECT_FALSE(vio.GetConnected());
  EXPECT_EQ(vio.Frees, 1);
  EXPECT_EQ(closed.Get(), 1);
}

TEST(NyVioAsyncTest, PendingReadRules) {
  TPairVio vio;
  Byte buffer[8];
  TAsyncResult asyncResult;
  try {
    vio.EndRead(asyncResult);
    FAIL() << "EndRead without a pending read";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.Message.c_str(), SInputOutputError);
  }
  vio.BeginRead(
      asyncResult, buffer, 0, 8, [](const TAsyncResult&) {}, nullptr);
  try {
    vio.BeginRead(
        asyncResult, buffer, 0, 8, [](const TAsyncResult&) {}, nullptr);
    FAIL() << "a second BeginRead";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.Message.c_str(), SInputOutputError);
  }
  ASSERT_TRUE(FinishesWithin(5s, [&] { vio.Close(); }));
}

TEST(NyVioAsyncTest, EndReadRaisesTheRecordedError) {
  TPairVio vio;
  TCounter done;
  TCounter closed;
  AnsiString message;
  Int32 code = 0;
  Byte buffer[8];
  vio.SetAfterDisconnect([&](TObject*) { closed.Add(); });
  vio.FailReads = true;
  TAsyncResult asyncResult;
  vio.BeginRead(
      asyncResult, buffer, 0, 8,
      [&](const TAsyncResult& ar) {
        try {
          vio.EndRead(ar);
        } catch (const SocketException& e) {
          message = e.Message;
          code = e.ErrorCode;
        }
        done.Add();
      },
      nullptr);
  vio.PeerWrite("x");
  ASSERT_TRUE(done.WaitFor(1));
  EXPECT_EQ(message, "Connection reset by peer");
  EXPECT_EQ(code, ECONNRESET);
  // The failed read ended the thread, which closed the transport.
  ASSERT_TRUE(closed.WaitFor(1));
  EXPECT_FALSE(vio.GetConnected());
}

TEST(NyVioAsyncTest, StopAsyncReceiveEndsTheThreadAndCloses) {
  TPairVio vio;
  TCounter closed;
  int received = 0;
  vio.SetAfterDisconnect([&](TObject*) { closed.Add(); });
  vio.OnAsyncReceive = [&](TObject*) { ++received; };
  vio.SetAsyncReceive(true);
  vio.StopAsyncReceive();
  // A thread waiting for data ends when it next wakes, without calling back.
  vio.PeerPoke();
  ASSERT_TRUE(closed.WaitFor(1));
  EXPECT_EQ(received, 0);
  ASSERT_TRUE(FinishesWithin(5s, [&] { vio.WaitForAsyncFinished(); }));
  EXPECT_FALSE(vio.GetConnected());
  EXPECT_EQ(vio.Frees, 1);
}

TEST(NyVioAsyncTest, CloseWakesAThreadWaitingForData) {
  TPairVio vio;
  int notified = 0;
  vio.SetAfterDisconnect([&](TObject*) { ++notified; });
  vio.SetAsyncReceive(true);
  // Let the thread reach its wait for data.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(FinishesWithin(5s, [&] { vio.Close(); }));
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(vio.Frees, 1);
  ASSERT_TRUE(FinishesWithin(5s, [&] { vio.WaitForAsyncFinished(); }));
}

TEST(NyVioAsyncTest, CloseFromTheCallback) {
  TCounter closed;
  std::atomic<TThreadID> closedOn{0};
  ASSERT_TRUE(FinishesWithin(5s, [&] {
    TPairVio vio;
    vio.SetAfterDisconnect([&](TObject*) {
      closedOn = TThread::CurrentThreadId();
      closed.Add();
    });
    vio.OnAsyncReceive = [&](TObject*) { vio.Close(); };
    vio.SetAsyncReceive(true);
    vio.PeerWrite("x");
    closed.WaitFor(1);
    vio.WaitForAsyncFinished();
    EXPECT_EQ(vio.Frees, 1);
  }));
  EXPECT_EQ(closed.Get(), 1);
  EXPECT_NE(closedOn, TThread::CurrentThreadId());
}

TEST(NyVioAsyncTest, DestroyStopsAndJoinsTheThread) {
  ASSERT_TRUE(FinishesWithin(5s, [] {
    TPairVio vio;
    vio.SetAsyncReceive(true);
  }));
  ASSERT_TRUE(FinishesWithin(5s, [] {
    TPairVio vio;
    Byte buffer[4];
    TAsyncResult asyncResult;
    vio.BeginRead(
        asyncResult, buffer, 0, 4, [](const TAsyncResult&) {}, nullptr);
  }));
}

TEST(NyVioAsyncTest, WaitForAsyncFinishedWithoutAThread) {
  TPairVio vio;
  EXPECT_TRUE(FinishesWithin(1s, [&] { vio.WaitForAsyncFinished(); }));
}

TEST(NyVioAsyncTest, ReceiveAgainAfterReconnect) {
  // The thread of the first connection ended with it; a new read needs a new thread.
  TPairVio vio;
  TCounter closed;
  vio.SetAfterDisconnect([&](TObject*) { closed.Add(); });
  Byte buffer[8];
  TAsyncResult asyncResult;
  vio.BeginRead(
      asyncResult, buffer, 0, 8, [&](const TAsyncResult& ar) { vio.EndRead(ar); }, nullptr);
  vio.ClosePeer();
  ASSERT_TRUE(closed.WaitFor(1));
  ASSERT_TRUE(FinishesWithin(5s, [&] { vio.WaitForAsyncFinished(); }));

  vio.Connect();
  TCounter got;
  std::string text;
  vio.BeginRead(
      asyncResult, buffer, 0, 8,
      [&](const TAsyncResult& ar) {
        const Integer n = vio.EndRead(ar);
        text.assign(reinterpret_cast<char*>(buffer), static_cast<size_t>(std::max(n, 0)));
        got.Add();
      },
      nullptr);
  vio.PeerWrite("again");
  ASSERT_TRUE(got.WaitFor(1));
  EXPECT_EQ(text, "again");
  ASSERT_TRUE(FinishesWithin(5s, [&] { vio.Close(); }));
  EXPECT_EQ(vio.Frees, 2);
}

TEST(NyVioAsyncTest, CloseAfterReconnectReleasesTheNewHandle) {
  TPairVio vio;
  vio.SetAsyncReceive(true);
  vio.StopAsyncReceive();
  vio.PeerPoke();
  ASSERT_TRUE(FinishesWithin(5s, [&] { vio.WaitForAsyncFinished(); }));
  ASSERT_EQ(vio.Frees, 1);
  // The ended thread is still held; the next close must release the new connection itself.
  vio.Connect();
  vio.Close();
  EXPECT_EQ(vio.Frees, 2);
}

TEST(NyVioAsyncTest, ThreadEndsWhenTheConnectionIsGone) {
  // An unlimited wait that answers "no data" means the connection cannot deliver any more.
  TPairVio vio;
  TCounter closed;
  vio.SetAfterDisconnect([&](TObject*) { closed.Add(); });
  vio.SetAsyncReceive(true);
  vio.Gone = true;
  vio.PeerWrite("x");  // wakes the wait
  ASSERT_TRUE(closed.WaitFor(1));
  ASSERT_TRUE(FinishesWithin(5s, [&] { vio.WaitForAsyncFinished(); }));
  EXPECT_FALSE(vio.GetConnected());
}

// ---------------------------------------------------------------------------------------------
// Time-outs and the base's own answers

class TTimeoutVio : public TNyVio {
 public:
  Integer GetReceiveTimeout() const override { return receive_; }
  void SetReceiveTimeout(Integer value) override {
    receive_ = value;
    Order += "R";
  }
  Integer GetConnectionTimeout() const override { return connection_; }
  void SetConnectionTimeout(Integer value) override {
    connection_ = value;
    Order += "C";
  }
  AnsiString Order;

 private:
  Integer receive_ = 0;
  Integer connection_ = 0;
};

TEST(NyVioTimeoutTest, TimeoutIsTheReceiveAndConnectionTimeout) {
  TTimeoutVio vio;
  vio.SetTimeout(7);
  EXPECT_EQ(vio.Order, "RC");
  EXPECT_EQ(vio.GetReceiveTimeout(), 7);
  EXPECT_EQ(vio.GetConnectionTimeout(), 7);
  EXPECT_EQ(vio.GetTimeout(), 7);
  vio.SetReceiveTimeout(3);
  EXPECT_EQ(vio.GetTimeout(), 3);

  TNyVio base;
  base.SetTimeout(5);
  EXPECT_EQ(base.GetTimeout(), 0);
  EXPECT_EQ(base.GetSendTimeout(), 0);
}

TEST(NyVioTimeoutTest, WaitForDataTimesOutAndHasDataAnswers) {
  TPairVio vio;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(vio.WaitForData(50));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
  EXPECT_EQ(vio.HasData(), 0);
  vio.PeerWrite("z");
  EXPECT_TRUE(vio.WaitForData(5000));
  EXPECT_EQ(vio.HasData(), 1);
}

TEST(NyVioBaseTest, OperationsADescendantMustSupply) {
  TNyVio vio;
  EXPECT_TRUE(vio.GetConnected());
  Byte buffer[4];
  EXPECT_THROW(vio.Connect(), EAbstractError);
  EXPECT_THROW(vio.ReadNoWait(buffer, 0, 4), EAbstractError);
  EXPECT_THROW(vio.WriteNoWait(buffer, 0, 4), EAbstractError);
  try {
    vio.WaitForData(0);
    FAIL() << "WaitForData of the base";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "The TNyVio.WaitForData function must be overriden");
  }
  EXPECT_THROW(vio.HasData(), Exception);
  EXPECT_FALSE(vio.TryConnect());
  EXPECT_TRUE(vio.GetConnected());
}

TEST(NyVioBaseTest, SocketException) {
  try {
    SocketException::CreateFmt("Cannot connect to '%s': code %d", {"db", 111}, 111).Raise();
  } catch (const Exception& e) {
    const auto* s = dynamic_cast<const SocketException*>(&e);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Message, "Cannot connect to 'db': code 111");
    EXPECT_EQ(s->ErrorCode, 111);
    EXPECT_STREQ(e.ClassName(), "SocketException");
  }
  EXPECT_EQ(SocketException("plain").ErrorCode, 0);
  EXPECT_EQ(SocketException("coded", 32).ErrorCode, 32);
}

}  // namespace
