#pragma once
// Helpers shared by the fuzz targets: reading option bytes off the front of an input, running a
// reader so that its ordinary failures pass and its faults stop the run, and stopping the run
// when two forms of one reading disagree.
//
// A reader fails on bad input by raising an Exception: that is its contract and the target goes
// on. A failed assertion, a bad pointer or a list or range error raised from inside a reader means
// that bad input broke an invariant: the target stops with the message. Anything that is not an
// Exception escapes to the fuzzer, which reports it as a crash.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "rtl/System.h"

namespace fuzz {

// Prints what went wrong and stops the run; the fuzzer records the input.
[[noreturn]] inline void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %s", what);
  if (!detail.empty())
    std::fprintf(stderr, ": %.*s", static_cast<int>(detail.size()), detail.data());
  std::fputc('\n', stderr);
  std::fflush(stderr);
  __builtin_trap();
}

// Two texts that must be equal.
inline void Same(const char* what, std::string_view a, std::string_view b) {
  if (a == b) return;
  std::string detail = "'";
  detail.append(a);
  detail += "' vs '";
  detail.append(b);
  detail += "'";
  Fail(what, detail);
}

#define FUZZ_CHECK(cond, ...)                                    \
  do {                                                           \
    if (!(cond)) ::fuzz::Fail(#cond __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

// The input as a sequence of option bytes followed by the text under test.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : data_(reinterpret_cast<const char*>(data)), size_(size) {}

  // The next byte (0 once the input is used up).
  std::uint8_t Byte() {
    if (pos_ >= size_) return 0;
    return static_cast<std::uint8_t>(data_[pos_++]);
  }
  // A bit of an option byte.
  static bool Bit(std::uint8_t options, int bit) { return (options >> bit) & 1; }
  // The text up to the next byte equal to stop (consumed, not included), or the rest.
  std::string_view Until(char stop) {
    const std::string_view rest = Rest();
    const std::size_t at = rest.find(stop);
    if (at == std::string_view::npos) {
      pos_ = size_;
      return rest;
    }
    pos_ += at + 1;
    return rest.substr(0, at);
  }
  // Everything not read yet; the input is then used up.
  std::string_view TakeRest() {
    const std::string_view rest = Rest();
    pos_ = size_;
    return rest;
  }
  std::string_view Rest() const { return std::string_view(data_ + pos_, size_ - pos_); }

 private:
  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Runs f; an ordinary failure of a reader answers false, a fault stops the run.
template <class F>
bool Guarded(F&& f) {
  try {
    f();
    return true;
  } catch (const EAssertionFailed& e) {
    Fail("assertion failed", e.Message);
  } catch (const EInvalidPointer& e) {
    Fail("invalid pointer", e.Message);
  } catch (const EListError& e) {
    Fail("list index error", e.Message);
  } catch (const ERangeError& e) {
    Fail("range error", e.Message);
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace fuzz
