#pragma once
// Helpers of the WebSocket tests: a connection that hands out scripted chunks of bytes and
// records what is written to it, and a generator that repeats fixed bytes.

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "crypto/NyRNG.h"
#include "vio/NyVio.h"
#include "vio/NyVio_WebHandler.h"

// Reads give the queued chunks one at a time (a chunk larger than the read is split); a chunk
// that is empty stands for a read that gives nothing while data was reported ready.
class TScriptedConnection : public TNyWebHandler {
 public:
  // Releases the creator's reference when the test ends.
  struct TDeleter {
    void operator()(TScriptedConnection* c) const { c->Release(); }
  };
  using Ptr = std::unique_ptr<TScriptedConnection, TDeleter>;
  static Ptr Make() { return Ptr(new TScriptedConnection()); }

  void Push(std::string_view bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    chunks_.emplace_back(bytes);
  }
  void Push(const TBytes& bytes) {
    Push(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  std::string Written() {
    std::lock_guard<std::mutex> guard(lock_);
    return written_;
  }
  bool GetConnected() override { return true; }
  bool WaitForData(Integer timeout) override {
    if (TNyWebHandler::WaitForData(timeout)) return true;
    std::lock_guard<std::mutex> guard(lock_);
    return !chunks_.empty();
  }

 protected:
  ~TScriptedConnection() override = default;
  Integer InternalWrite(const void* buffer, Integer offset, Integer count) override {
    std::lock_guard<std::mutex> guard(lock_);
    written_.append(static_cast<const char*>(buffer) + offset, static_cast<size_t>(count));
    return count;
  }
  void RaiseLastError() override { throw SocketException("scripted connection closed", 104); }
  Integer InternalReadNoWait(void* buffer, Integer offset, Integer count) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (chunks_.empty()) return 0;
    std::string& chunk = chunks_.front();
    const size_t n = std::min(chunk.size(), static_cast<size_t>(count));
    std::memcpy(static_cast<char*>(buffer) + offset, chunk.data(), n);
    chunk.erase(0, n);
    if (chunk.empty() || n == 0) chunks_.pop_front();
    return static_cast<Integer>(n);
  }

 private:
  TScriptedConnection() = default;
  std::mutex lock_;
  std::deque<std::string> chunks_;
  std::string written_;
};

// Hands out its bytes again and again.
class TFixedRandom final : public IHxRandom {
 public:
  explicit TFixedRandom(TBytes bytes) : bytes_(std::move(bytes)) {}
  void Seed(const TBytes&) override {}
  void Random(void* buffer, Integer offset, Integer count) override {
    Byte* out = static_cast<Byte*>(buffer) + offset;
    for (Integer i = 0; i < count; ++i) out[i] = bytes_[next_++ % bytes_.size()];
  }
  void Random(void* buffer, Integer count) override { Random(buffer, 0, count); }

 private:
  TBytes bytes_;
  size_t next_ = 0;
};
