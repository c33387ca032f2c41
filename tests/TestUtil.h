#pragma once
// Helpers shared by the test programs: the message of a raised exception, bytes as hex text and
// back, and the byte patterns of the generated known answers.

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "rtl/System.h"

// What MessageOf answers when nothing was raised.
inline constexpr const char* NothingRaised = "(no exception)";

// The message of the E (or a descendant) that f raises, else NothingRaised. Any other exception
// passes through, so that the test fails with it.
template <class E = Exception, class F>
std::string MessageOf(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const E& e) {
    return e.Message;
  }
  return NothingRaised;
}

// Lower-case hex digits of count bytes.
inline std::string ToHex(const void* data, size_t count) {
  static constexpr char digits[] = "0123456789abcdef";
  const Byte* p = static_cast<const Byte*>(data);
  std::string s;
  s.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

inline std::string ToHex(const TBytes& b) {
  return ToHex(b.data(), b.size());
}

// The bytes of a hex text in either case; blanks between the digits are skipped, so vectors may
// be written in groups. A character that is no hex digit, or a digit left without its pair, is a
// typo in the test and throws.
inline TBytes FromHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hex digit in a test vector: " + std::string(1, c));
  };
  TBytes b;
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    const int n = nibble(c);
    if (high < 0) {
      high = n;
    } else {
      b.push_back(Byte(high << 4 | n));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits in a test vector");
  return b;
}

// The bytes of a text, as they stand.
inline TBytes Bytes(std::string_view s) {
  return TBytes(s.begin(), s.end());
}

// The test message of the generated known answers (tests/crypto/vectors): byte i is
// (i * 31 + 7) mod 256.
inline TBytes Pattern(size_t n) {
  TBytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = Byte(i * 31 + 7);
  return b;
}
