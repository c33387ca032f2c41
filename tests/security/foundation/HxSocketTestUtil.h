#pragma once
// Helpers of the socket tests: loopback listeners and peers written with the raw calls, so that
// the transport is checked against code of nobody's but the test's, scripted peers on a thread
// of their own, a fake name lookup, and the clearing of the proxy variables. Everything runs on
// 127.0.0.1 (and ::1 where the machine has it); every wait is bounded.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "security/foundation/HxVioSocket.h"

namespace hxtest {

using namespace std::chrono_literals;

constexpr int PeerWaitMs = 5000;

// A descriptor closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { Reset(); }
  int Get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

inline int PortOf(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

// A listening socket on 127.0.0.1 (or ::1) with a port the system chose.
inline Fd Listen(int backlog = 16, bool ipv6 = false) {
  Fd fd(socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) return fd;
  int rc;
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    rc = bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof(a));
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  if (rc != 0 || listen(fd.Get(), backlog) != 0) fd.Reset();
  return fd;
}

inline bool HasIPv6Loopback() {
  static const bool has = Listen(1, true).Get() >= 0;
  return has;
}

// A port that was free a moment ago (for the server thread, which binds a port it is given).
inline int FreePort() {
  Fd fd = Listen(1);
  return fd.Get() >= 0 ? PortOf(fd.Get()) : 0;
}

inline bool WaitReadable(int fd, int ms = PeerWaitMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

inline Fd AcceptOne(int listener, int ms = PeerWaitMs) {
  if (!WaitReadable(listener, ms)) return Fd();
  return Fd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

// Exactly n bytes, or fewer when the peer stops sending within the wait.
inline std::string ReadExactly(int fd, size_t n, int ms = PeerWaitMs) {
  std::string s;
  while (s.size() < n && WaitReadable(fd, ms)) {
    char buf[4096];
    const ssize_t got = recv(fd, buf, std::min(sizeof(buf), n - s.size()), 0);
    if (got <= 0) break;
    s.append(buf, size_t(got));
  }
  return s;
}

// Bytes up to and including mark (read one at a time, so nothing after it is taken).
inline std::string ReadUntil(int fd, const std::string& mark, size_t limit = 65536) {
  std::string s;
  while (s.size() < limit &&
         (s.size() < mark.size() || s.compare(s.size() - mark.size(), mark.size(), mark) != 0)) {
    if (!WaitReadable(fd)) break;
    char c;
    if (recv(fd, &c, 1, 0) != 1) break;
    s += c;
  }
  return s;
}

// Everything until the peer closes (or the wait ends).
inline std::string ReadAll(int fd, int ms = PeerWaitMs) {
  std::string s;
  while (WaitReadable(fd, ms)) {
    char buf[4096];
    const ssize_t got = recv(fd, buf, sizeof(buf), 0);
    if (got <= 0) break;
    s.append(buf, size_t(got));
  }
  return s;
}

// Sends in pieces of at most chunk bytes, pausing between them so that the reader sees them
// apart.
inline void SendAll(int fd, const std::string& data, size_t chunk = 0) {
  size_t pos = 0;
  while (pos < data.size()) {
    const size_t n = chunk == 0 ? data.size() - pos : std::min(chunk, data.size() - pos);
    const ssize_t sent = send(fd, data.data() + pos, n, MSG_NOSIGNAL);
    if (sent <= 0) return;
    pos += size_t(sent);
    if (chunk != 0 && pos < data.size()) std::this_thread::sleep_for(20ms);
  }
}

inline std::string Str(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += char(b);
  return s;
}

// One scripted peer: listens on loopback, accepts one connection on its own thread and runs the
// script on it. Finish waits for the script (bounded) and rethrows what it raised.
class ScriptedPeer {
 public:
  using Script = std::function<void(int fd)>;

  explicit ScriptedPeer(Script script, bool ipv6 = false) : listener_(Listen(4, ipv6)) {
    port_ = listener_.Get() >= 0 ? PortOf(listener_.Get()) : 0;
    done_ = std::async(std::launch::async, [this, script = std::move(script)] {
      Fd conn = AcceptOne(listener_.Get());
      if (conn.Get() < 0) return;
      script(conn.Get());
    });
  }
  ~ScriptedPeer() { Finish(); }

  int Port() const { return port_; }
  // True when the script ended within the wait.
  bool Finish() {
    if (!done_.valid()) return finished_;
    finished_ = done_.wait_for(10s) == std::future_status::ready;
    if (finished_) done_.get();
    return finished_;
  }

 private:
  Fd listener_;
  int port_ = 0;
  std::future<void> done_;
  bool finished_ = false;
};

// The name lookup of the transport replaced by a table for the life of the object; a name that
// is not in the table fails with EAI_NONAME. Lookups are counted. The table lives on with a
// lookup that is still running when the object goes (a connector left behind by a time-out).
class FakeResolver {
 public:
  FakeResolver() : state_(std::make_shared<State>()) {
    SetHostResolver([state = state_](const AnsiString& host, int family, TSockAddr& address) {
      ++state->lookups;
      std::function<void()> gate;
      {
        std::lock_guard<std::mutex> guard(state->lock);
        gate = state->gate;
      }
      if (gate) gate();
      std::lock_guard<std::mutex> guard(state->lock);
      auto it = state->table.find({host, family});
      if (it == state->table.end()) return EAI_NONAME;
      address = it->second;
      return 0;
    });
  }
  ~FakeResolver() { SetHostResolver(nullptr); }

  void AddIPv4(const std::string& host, const char* address) {
    TSockAddr a{};
    a.In4.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.In4.sin_addr);
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->table[{host, AF_INET}] = a;
  }
  void AddIPv6(const std::string& host, const char* address) {
    TSockAddr a{};
    a.In6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, address, &a.In6.sin6_addr);
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->table[{host, AF_INET6}] = a;
  }
  // Runs inside every lookup, as a slow name service would.
  void SetGate(std::function<void()> gate) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->gate = std::move(gate);
  }
  int Lookups() const { return state_->lookups.load(); }

 private:
  struct State {
    std::mutex lock;  // guards table and gate
    std::map<std::pair<std::string, int>, TSockAddr> table;
    std::function<void()> gate;
    std::atomic<int> lookups{0};
  };
  std::shared_ptr<State> state_;
};

// The open sockets of the process (other descriptors come and go with the sanitizers' tools).
inline int OpenDescriptorCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      char target[64] = {};
      const std::string path = std::string("/proc/self/fd/") + e->d_name;
      if (readlink(path.c_str(), target, sizeof(target) - 1) > 0 &&
          std::strncmp(target, "socket:", 7) == 0)
        ++count;
    }
    closedir(dir);
  }
  return count;
}

// Runs f and answers how long it took.
template <class F>
std::chrono::milliseconds Timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  std::forward<F>(f)();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

// Clears the proxy variables once per test program, so that nothing is sent through a proxy
// of the machine.
struct ProxyEnvironmentCleared {
  ProxyEnvironmentCleared() {
    for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy", "socks_proxy", "all_proxy",
                             "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "SOCKS_PROXY", "ALL_PROXY"})
      unsetenv(name);
  }
};
inline const ProxyEnvironmentCleared proxyEnvironmentCleared;

}  // namespace hxtest
