// The test answer of the HTTP tunnel's relay script: a handle line and a keep-alive line.
// Whatever the bytes, the parser accepts exactly what a plain reading of two trimmed decimal
// 32-bit numbers accepts, gives that handle, and an interval of whole seconds between 1 s and
// the largest 32-bit millisecond count.
//
// Input: a byte for the receive time-out (signed, seconds), then the answer after its flag
// (its first 64 bytes count).

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "security/web/HxVioHttp.h"

namespace {

std::string_view TrimControls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

bool PlainNumber(std::string_view s, long long& value) {
  s = TrimControls(s);
  if (s.empty() || s.front() == '+') return false;
  const char* end = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(s.data(), end, value);
  return ec == std::errc() && ptr == end && value >= -2147483648LL && value <= 2147483647LL;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Integer receiveTimeout = static_cast<signed char>(data[0]);
  // The transport reads at most 64 bytes of the answer.
  const std::string_view text(reinterpret_cast<const char*>(data + 1),
                              std::min<size_t>(size - 1, 64));

  const size_t end1 = text.find('\n');
  const std::string_view rest =
      end1 == std::string_view::npos ? std::string_view() : text.substr(end1 + 1);
  long long handle = 0, seconds = 0;
  const bool expected = text.size() >= 4 && PlainNumber(text.substr(0, end1), handle) &&
                        PlainNumber(rest.substr(0, rest.find('\n')), seconds);

  Int32 gotHandle = 0;
  Integer interval = 0;
  const bool ok = TNyVioHttp::ParseConnectAnswer(text, receiveTimeout, gotHandle, interval);
  if (ok != expected) fuzz::Fail(ok ? "accepted a bad answer" : "refused a good answer", text);
  if (!ok) return 0;
  if (gotHandle != handle) fuzz::Fail("wrong handle", text);
  const long long margin = receiveTimeout > 0 ? receiveTimeout : 7;
  long long want = 2 * margin < seconds ? seconds - margin : seconds / 2;
  if (want <= 0) want = 1;
  const long long wantMs = want >= 2147484 ? 2147483647LL : want * 1000;
  if (interval != wantMs) fuzz::Fail("wrong interval", text);
  return 0;
}
