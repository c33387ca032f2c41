#pragma once
// A scripted HTTP peer on 127.0.0.1 for the client tests: it accepts connections on a thread of
// its own, reads each request (head, then a Content-Length or chunked body) byte for byte as the
// client sent it, and answers what the test's handler returns. Connections and requests are
// counted, so that tests can see reuse. Every wait is bounded.

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "security/foundation/HxSocketTestUtil.h"

namespace hxtest {

struct HttpReply {
  std::string bytes;
  bool close = false;
};

class HttpTestServer {
 public:
  // handler(request bytes, request number from 0, connection number from 0)
  using Handler = std::function<HttpReply(const std::string&, int, int)>;

  explicit HttpTestServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = Listen();
    port_ = PortOf(listener_.Get());
    thread_ = std::thread([this] { Run(); });
  }
  ~HttpTestServer() {
    stop_ = true;
    thread_.join();
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (int fd : open_) shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
  }
  int Port() const { return port_; }
  std::string Url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int Connections() const { return connections_.load(); }
  // Connections that the client closed.
  int ClosedByClient() const { return closedByClient_.load(); }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }

 private:
  void Run() {
    while (!stop_) {
      if (!WaitReadable(listener_.Get(), 50)) continue;
      Fd fd(accept(listener_.Get(), nullptr, nullptr));
      if (fd.Get() < 0) continue;
      const int index = connections_++;
      workers_.emplace_back([this, index, f = std::move(fd)]() mutable {
        {
          std::lock_guard<std::mutex> guard(lock_);
          open_.push_back(f.Get());
        }
        Serve(f.Get(), index);
        std::lock_guard<std::mutex> guard(lock_);
        std::erase(open_, f.Get());
      });
    }
  }

  // One request, or empty when the client closed first.
  std::string ReadRequest(int fd) {
    std::string head = ReadUntil(fd, "\r\n\r\n");
    if (head.find("\r\n\r\n") == std::string::npos) return {};
    std::string lower;
    for (char c : head) lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
      for (;;) {
        const std::string line = ReadUntil(fd, "\r\n");
        head += line;
        const size_t size = std::stoul(line, nullptr, 16);
        if (size == 0) {
          head += ReadUntil(fd, "\r\n");
          break;
        }
        head += ReadExactly(fd, size + 2);
      }
    } else if (size_t p = lower.find("\r\ncontent-length: "); p != std::string::npos) {
      head += ReadExactly(fd, std::stoul(head.substr(p + 18)));
    }
    return head;
  }

  void Serve(int fd, int connection) {
    while (!stop_) {
      const std::string request = ReadRequest(fd);
      if (request.empty()) {
        char c;
        if (WaitReadable(fd, 0) && recv(fd, &c, 1, MSG_PEEK) == 0) ++closedByClient_;
        return;
      }
      int number;
      {
        std::lock_guard<std::mutex> guard(lock_);
        number = static_cast<int>(requests_.size());
        requests_.push_back(request);
      }
      const HttpReply reply = handler_(request, number, connection);
      SendAll(fd, reply.bytes);
      if (reply.close) return;
    }
  }

  Handler handler_;
  Fd listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> closedByClient_{0};
  std::thread thread_;
  std::vector<std::thread> workers_;  // touched by the accepting thread only
  std::mutex lock_;
  std::vector<std::string> requests_;
  std::vector<int> open_;  // guarded by lock_; closed by their workers after the join
};

inline HttpReply Ok(const std::string& body, const std::string& extra = "") {
  return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
              "\r\n" + body,
          false};
}

}  // namespace hxtest
