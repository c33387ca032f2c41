/*
 * Provides the shared helpers of the security library: copying exceptions, looking up charsets,
 * splitting and encoding text, reading the clock and creating temporary files. CopyException picks
 * a copier by class name from a mutex-guarded registry, which RegisterExceptionCopier fills and
 * which falls back to CloneException for names it lacks. Charset lookup goes through an
 * upper-cased index built once from THxCharsetTable. The text and Base32 routines keep no state
 * between calls and work on their arguments alone.
 */
#include "security/foundation/HxUtils.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

#include "crypto/NyBase64.h"
#include "crypto/NyRNG.h"
#include "rtl/DateUtils.h"
#include "rtl/OS.h"
#include "rtl/SysUtils.h"
#include "vio/NyVio.h"

// ---------------------------------------------------------------------------------------------
// Copying exceptions

namespace {

struct TCopierEntry {
  const char* ClassName;
  THxExceptionCopier Copier;
};

// The cast confirms that the object really is a T, since the registry matches by name only. If it
// is not, the message survives in a plain Exception.
template <class T>
std::unique_ptr<Exception> CopyAs(const Exception& e) {
  if (const T* t = dynamic_cast<const T*>(&e)) return std::make_unique<T>(*t);
  return std::make_unique<Exception>(e.Message);
}

struct TCopierRegistry {
  // The transport's exception lies below this library and is known from the start.
  TCopierRegistry() {
    Entries.push_back({SocketException::StaticClass()->ClassName(), CopyAs<SocketException>});
  }

  std::mutex Lock;  // guards Entries
  std::vector<TCopierEntry> Entries;
};

// Lives to the end of the process: receive threads may copy exceptions while it exits.
TCopierRegistry& CopierRegistry() {
  // C++ initialises a function-local static once even when threads race here, so every caller sees
  // one registry with SocketException already entered.
  static TImmortal<TCopierRegistry> registry;
  return registry.value;
}

// Returns the function pointer and releases the lock before the copier runs, so a copier may
// itself call CopyException without deadlocking on this non-recursive mutex.
THxExceptionCopier FindCopier(const char* className) {
  TCopierRegistry& registry = CopierRegistry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  for (const TCopierEntry& entry : registry.Entries)
    if (std::strcmp(entry.ClassName, className) == 0) return entry.Copier;
  return nullptr;
}

}  // namespace

void RegisterExceptionCopier(const char* className, THxExceptionCopier copier) {
  if (!className || !copier) throw EHxError(seInvalidInputArgs);
  TCopierRegistry& registry = CopierRegistry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  // Search and append happen under one lock, which keeps a single entry per name; FindCopier can
  // therefore stop at its first match.
  for (TCopierEntry& entry : registry.Entries)
    if (std::strcmp(entry.ClassName, className) == 0) {
      entry.Copier = copier;
      return;
    }
  registry.Entries.push_back({className, copier});
}

std::unique_ptr<Exception> CopyException(const Exception* e) {
  if (!e) return nullptr;
  const char* name = e->ClassName();
  // The name is compared before the cast because dynamic_cast alone would also accept classes
  // derived from EHxError and cut them down to the base. Those go on to the registry instead.
  if (std::strcmp(name, EHxError::StaticClass()->ClassName()) == 0)
    if (const auto* hx = dynamic_cast<const EHxError*>(e))
      return std::make_unique<EHxError>(hx->Clone());
  if (THxExceptionCopier copier = FindCopier(name)) return copier(*e);
  // The runtime-style exceptions, and a plain Exception for everything else.
  return CloneException(e);
}

// ---------------------------------------------------------------------------------------------
// Environment and encodings

AnsiString GetHomeDirectory() {
  return GetEnvironmentVariable("HOME");
}

// Later library calls may overwrite errno, so call this directly after the call that failed.
int GetLastErrorCode() {
  return errno;
}

namespace {

using TCharsetIndex = std::unordered_map<AnsiString, Int32>;

const TCharsetIndex& CharsetIndex() {
  static TImmortal<TCharsetIndex> index([] {
    TCharsetIndex result;
    // Row 0 holds the empty name, which GetEncodingByCharsetName answers before it searches. Keys
    // are upper-cased here, so every lookup must upper-case its name too.
    for (int i = 1; i < HxCharsetCount; ++i)
      result.emplace(UpperCase(THxCharsetTable[i].Name), THxCharsetTable[i].CodePage);
    return result;
  }());
  return index.value;
}

}  // namespace

Encoding* GetEncodingByCharsetName(std::string_view name) {
  if (name.empty()) return Encoding::Default();
  const TCharsetIndex& index = CharsetIndex();
  auto it = index.find(UpperCase(name));
  if (it == index.end()) return Encoding::Default();
  return Encoding::GetEncoding(it->second);
}

// ---------------------------------------------------------------------------------------------
// Text

namespace {

bool IsSplitBlank(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

}  // namespace

void SplitToList(TStrings* list, std::string_view text, char delimiter, bool trim) {
  if (!list) throw EHxError(seInvalidInputArgs);
  list->Clear();
  size_t start = 0;
  // The bound includes text.size() so that the final part is handled like the others; end + 1 then
  // steps past it and stops the loop. "a,,b" gives "a" (0 to 1), an empty part at 2 that is
  // skipped, and "b" (3 to 4).
  while (start <= text.size()) {
    size_t end = text.find(delimiter, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    if (trim) {
      while (!part.empty() && IsSplitBlank(part.front())) part.remove_prefix(1);
      while (!part.empty() && IsSplitBlank(part.back())) part.remove_suffix(1);
    }
    // Tested after trimming, so with trim a part made only of blanks is skipped too; without trim
    // it is kept.
    if (!part.empty()) list->Add(part);
    start = end + 1;
  }
}

AnsiString RemoveSpaces(std::string_view text) {
  AnsiString result;
  result.reserve(text.size());
  for (char c : text)
    if (c != ' ') result += c;
  return result;
}

AnsiString EncodeBase64Url(const TBytes& bytes) {
  TBytes encoded = TBase64::Encode(bytes);
  AnsiString result(encoded.begin(), encoded.end());
  for (char& c : result) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  while (!result.empty() && result.back() == '=') result.pop_back();
  return result;
}

bool IsLatinLetter(char c) {
  return IsAsciiLetter(c);
}

// Each end is tested on its own: "<a" becomes "<a>", and a lone "<" becomes "<>".
AnsiString AddAngleBrackets(std::string_view text) {
  if (text.empty()) return {};
  AnsiString result;
  if (text.front() != '<') result += '<';
  result += text;
  if (text.back() != '>') result += '>';
  return result;
}

// A backslash has no special meaning, so the next quote closes the text even behind one. A lone
// quote gives the empty text.
AnsiString UnquoteString(std::string_view text) {
  if (text.empty() || text.front() != '"') return AnsiString(text);
  std::string_view rest = text.substr(1);
  size_t close = rest.find('"');
  return AnsiString(close == std::string_view::npos ? rest : rest.substr(0, close));
}

int FindFirstOf(std::string_view chars, std::string_view text, int start) {
  if (start < 1) start = 1;
  if (chars.empty() || static_cast<size_t>(start) > text.size()) return 0;
  // Converts the 1-based start to a 0-based index and the result back: chars ",;" in "a;b,c" from
  // 3 searches from index 2, finds index 3 and returns 4.
  size_t found = text.find_first_of(chars, static_cast<size_t>(start - 1));
  return found == std::string_view::npos ? 0 : static_cast<int>(found) + 1;
}

int FindFirstNotOf(std::string_view chars, std::string_view text, int start) {
  if (start < 1) start = 1;
  // Comes before the test for empty chars, so an empty text gives 0 whatever chars holds.
  if (static_cast<size_t>(start) > text.size()) return 0;
  if (chars.empty()) return start;
  size_t found = text.find_first_not_of(chars, static_cast<size_t>(start - 1));
  return found == std::string_view::npos ? 0 : static_cast<int>(found) + 1;
}

AnsiString PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  AnsiString result;
  result.reserve(text.size());
  for (char c : text) {
    if (IsAsciiLetter(c) || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      result += c;
    } else {
      // char may be signed; without the cast a byte of 128 or more could shift to a negative index
      // into kHex. Byte C3 gives "%C3".
      auto b = static_cast<Byte>(c);
      result += '%';
      result += kHex[b >> 4];
      result += kHex[b & 15];
    }
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// TBase32

namespace {

constexpr char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Negative values are refused before the casts, and offset <= size before the subtraction, so
// nothing wraps. An empty range at the very end is accepted.
void CheckRange(size_t size, Integer offset, Integer count) {
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) > size ||
      static_cast<size_t>(count) > size - static_cast<size_t>(offset))
    throw EHxError(seInvalidInputArgs);
}

}  // namespace

AnsiString TBase32::Encode(const TBytes& bytes) {
  return Encode(bytes, 0, static_cast<Integer>(bytes.size()));
}

AnsiString TBase32::Encode(const TBytes& bytes, Integer offset, Integer count) {
  CheckRange(bytes.size(), offset, count);
  // Characters a last group of 1 to 4 bytes gives, before its padding.
  static constexpr int kTailChars[5] = {0, 2, 4, 5, 7};
  AnsiString result;
  result.reserve(static_cast<size_t>((count + 4) / 5) * 8);
  const Byte* p = bytes.data() + offset;
  for (Integer done = 0; done < count; done += 5) {
    int n = count - done < 5 ? count - done : 5;
    UInt64 group = 0;
    // Missing bytes of a last group count as zero, so the group always has 40 bits and the shifts
    // below stay the same. The single byte 0x66 gives the values 12 and 24, then six pads:
    // "MY======".
    for (int i = 0; i < 5; ++i) group = (group << 8) | (i < n ? p[done + i] : 0);
    int chars = n == 5 ? 8 : kTailChars[n];
    for (int i = 0; i < 8; ++i)
      result += i < chars ? kBase32Alphabet[(group >> (35 - 5 * i)) & 31] : '=';
  }
  return result;
}

TBytes TBase32::Decode(std::string_view text) {
  return Decode(text, 0, static_cast<Integer>(text.size()));
}

TBytes TBase32::Decode(std::string_view text, Integer offset, Integer count) {
  CheckRange(text.size(), offset, count);
  TBytes result;
  result.reserve(static_cast<size_t>(count) * 5 / 8);
  UInt32 bits = 0;
  int bitCount = 0;
  for (char c : text.substr(static_cast<size_t>(offset), static_cast<size_t>(count))) {
    int value;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= '2' && c <= '7')
      value = c - '2' + 26;
    else if (c == '=')
      break;
    else
      continue;  // bytes of 128 and more, lower case and everything else
    // Fewer than 8 bits are left over from earlier characters, so the buffer never holds more than
    // 12. For "MY", 12 and 24 make 408 in 10 bits; shifting by 2 yields 0x66 and leaves two zero
    // bits, which are dropped.
    bits = (bits << 5) | static_cast<UInt32>(value);
    bitCount += 5;
    if (bitCount >= 8) {
      bitCount -= 8;
      result.push_back(static_cast<Byte>(bits >> bitCount));
      bits &= (1u << bitCount) - 1;
    }
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Clock and files

double GetTimeZoneOffsetDays() {
  return GetLocalUtcOffsetSeconds() / 86400.0;
}

UInt32 GetLocalUnixTime() {
  // One instant for both parts, so that a change of the offset cannot fall between them.
  Int64 now = static_cast<Int64>(time(nullptr));
  return static_cast<UInt32>(now + GetLocalUtcOffsetSecondsAt(now));
}

Int64 GetUTCUnixTime() {
  return static_cast<Int64>(time(nullptr));
}

namespace {

// Chance only makes name clashes rare; it is the exclusive open in MakeTempFileName that
// guarantees a new file.
UInt32 RandomNumber() {
  UInt32 value = 0;
  if (IHxRandomRef random = SharedRandom()) {
    random->Random(&value, static_cast<Integer>(sizeof(value)));
  } else {
    std::random_device device;
    value = device();
  }
  return value;
}

}  // namespace

AnsiString MakeTempFileName(std::string_view folder) {
  AnsiString dir = folder.empty() ? GetTempPath() : AnsiString(folder);
  if (dir.empty() || dir.back() != '/') dir += '/';
  // Enough tries that only a folder nearly full of such names runs out.
  constexpr int kAttempts = 1000;
  AnsiString name;
  int error = EEXIST;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The number is padded to five digits, so 42 gives "Tessela00042.tmp".
    name = dir + "Tessela" + Format("%.5d", {static_cast<int>(RandomNumber() % 100000)}) + ".tmp";
    // O_EXCL makes the existence check and the creation one atomic step. Mode 0600 limits access
    // to the owner, and O_CLOEXEC keeps the descriptor out of programs started before the close.
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return name;
    }
    // Saved at once, before another call can change errno. A taken name or an interrupted call is
    // worth another try; other errors, such as a missing folder, end the loop and are reported in
    // the exception.
    error = errno;
    if (error != EEXIST && error != EINTR) break;
  }
  throw EFCreateError(Format(SFCreateError, {name, SysErrorMessage(error)}));
}
