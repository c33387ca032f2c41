#include "core/NyFunctions_General.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "rtl/OS.h"

NY_CLASS_IMPL(NyBitConverter, TObject)
NY_CLASS_IMPL(TFakeThread, TThread)

namespace {

constexpr const char* SInvalidInputArgs = "Invalid input arguments";

// The 512-character table of the byte texts "00" to "ff".
struct THexTable {
  char Pairs[512];
  constexpr THexTable() : Pairs() {
    constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < 256; ++i) {
      Pairs[2 * i] = digits[i >> 4];
      Pairs[2 * i + 1] = digits[i & 15];
    }
  }
};
constexpr THexTable HexTable;

// A little-endian word of the n (0..4) bytes at p, the missing high bytes zero.
UInt32 LoadWord(const Byte* p, size_t n) {
  UInt32 w = 0;
  for (size_t i = 0; i < n; ++i) w |= static_cast<UInt32>(p[i]) << (8 * i);
  return w;
}

// The path of this module, a symbolic link replaced by its target.
std::filesystem::path ModuleFile() {
  static const int anchor = 0;
  AnsiString name = ::GetModuleFileName(&anchor);
  if (name.empty()) return {};
  std::filesystem::path path(name);
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec)) {
    std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (!ec) path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

}  // namespace

// ---- GUID texts ----

AnsiString GUIDToText(const TGUID& guid, bool withBraces) {
  AnsiString text = GUIDToString(guid);
  return withBraces ? text : text.substr(1, 36);
}

bool TryStrToGUID(std::string_view text, TGUID& guid) {
  return TryStringToGUID(text, guid);
}

// ---- Variant-array errors ----

Int32 SafeArrayCheck(Int32 code) {
  if (code < 0) SafeArrayError(code);
  return code;
}

void SafeArrayError(Int32 code) {
  if (code == VarArrayBoundsErrorCode) throw ESafeArrayBoundsError(code, SVarArrayBounds);
  if (code == VarArrayLockedErrorCode) throw ESafeArrayLockedError(code, SVarArrayLocked);
  throw ESafeArrayError(code);
}

void CreateVarArray(Variant& v, std::span<const Int32> bounds, TVarType varType) {
  if (bounds.size() != 2) throw EVariantArrayCreateError(SVarArrayCreate);
  v = VarArrayCreate(bounds[0], bounds[1], varType);
}

// ---- Strings ----

AnsiString LeftStr(std::string_view s, Integer count) {
  if (count <= 0) return {};
  return AnsiString(s.substr(0, static_cast<size_t>(count)));
}

AnsiString RightStr(std::string_view s, Integer count) {
  if (count <= 0) return {};
  if (static_cast<size_t>(count) >= s.size()) return AnsiString(s);
  return AnsiString(s.substr(s.size() - static_cast<size_t>(count)));
}

Integer PosFrom(std::string_view subStr, std::string_view s, Integer offset) {
  return Pos(subStr, s, offset);
}

AnsiString UnquoteStr(std::string_view s, AnsiChar quote) {
  AnsiString r;
  bool closed = false;
  size_t i = 1;
  if (!s.empty() && s.front() == quote) {
    while (i < s.size()) {
      if (s[i] == quote) {
        if (i + 1 < s.size() && s[i + 1] == quote) {
          r += quote;
          i += 2;
          continue;
        }
        closed = true;
        break;
      }
      r += s[i++];
    }
    // Text after the closing quote: the quoted part alone.
    if (closed && !r.empty() && i + 1 < s.size()) return r;
  }
  if (!s.empty() && !(s.front() == quote && s.back() == quote)) return AnsiString(s);
  return r;
}

Integer IndexOfText(std::string_view text, std::span<const AnsiString> values) {
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i] == text) return static_cast<Integer>(i);
  return -1;
}

AnsiString ExtractFirstWord(AnsiString& s, std::string_view delimiter) {
  Integer p = Pos(delimiter, s);
  AnsiString word;
  if (p == 0) {
    word.swap(s);
    return word;
  }
  word = s.substr(0, static_cast<size_t>(p - 1));
  s.erase(0, static_cast<size_t>(p - 1) + delimiter.size());
  return word;
}

AnsiString GetFirstWord(std::string_view s, std::string_view delimiter) {
  Integer p = Pos(delimiter, s);
  return AnsiString(p == 0 ? s : s.substr(0, static_cast<size_t>(p - 1)));
}

void SplitByDelimiters(std::vector<AnsiString>& parts, std::string_view s,
                       std::string_view delimiters) {
  parts.clear();
  if (s.empty()) return;
  size_t start = 0;
  for (;;) {
    size_t end = s.find_first_of(delimiters, start);
    if (end == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return;
    }
    parts.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
}

void FillString(AnsiString& s, AnsiChar ch, Integer count) {
  s.assign(count > 0 ? static_cast<size_t>(count) : 0, ch);
}

void FillWideString(WideString& w, WideChar ch, Integer count) {
  w.assign(count > 0 ? static_cast<size_t>(count) : 0, ch);
}

bool IsValidInteger(std::string_view s) {
  Int64 v;
  return TryStrToInt64(s, v);
}

AnsiString CacheMetadataToStr(Integer value) {
  switch (value) {
    case cmHour:
      return "Hour";
    case cmDay:
      return "Day";
    case cmMonth:
      return "Month";
    case cmTrue:
      return "True";
    default:
      return "False";
  }
}

// ---- Pointers and bytes ----

int PtrCompare(const void* p1, const void* p2) {
  NativeUInt a = reinterpret_cast<NativeUInt>(p1);
  NativeUInt b = reinterpret_cast<NativeUInt>(p2);
  return a > b ? 1 : (a < b ? -1 : 0);
}

int PtrOffsetCompare(const void* p1, Int32 offset1, const void* p2, Int32 offset2) {
  return PtrOffsetCompare64(p1, offset1, p2, offset2);
}

int PtrOffsetCompare64(const void* p1, Int64 offset1, const void* p2, Int64 offset2) {
  // Address arithmetic in unsigned integers: the sums need not point into one object.
  NativeUInt a = reinterpret_cast<NativeUInt>(p1) + static_cast<NativeUInt>(offset1);
  NativeUInt b = reinterpret_cast<NativeUInt>(p2) + static_cast<NativeUInt>(offset2);
  return a > b ? 1 : (a < b ? -1 : 0);
}

UInt32 SwapByteOrder32(UInt32 v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

Single IntBitsToSingle(Int32 bits) {
  return std::bit_cast<Single>(bits);
}

Int32 SingleToIntBits(Single value) {
  return std::bit_cast<Int32>(value);
}

TBytes ExtendedToByteArray(Extended value) {
  TBytes bytes(SizeOfExtended);
  StoreExtended(bytes.data(), value);
  return bytes;
}

Integer GetDivisorNotAbove(Integer n, Integer limit) {
  static constexpr Int64 primes[] = {7, 5, 3, 2};
  Int64 rest = n;
  Int64 result = 1;
  for (Int64 p : primes) {
    while (rest % p == 0) {
      Int64 product = result * p;
      if (product == limit) return static_cast<Integer>(product);
      if (product > limit) break;
      result = product;
      rest /= p;
    }
  }
  return static_cast<Integer>(result);
}

// ---- Threads ----

void SynchronizeWith(TThread* thread, const std::function<void()>& method) {
  if (IsMainThread()) {
    method();
    return;
  }
  TThread::Synchronize(thread, method);
}

void SynchronizeMethod(const std::function<void()>& method) {
  SynchronizeWith(nullptr, method);
}

void SynchronizeProc(TProcedure proc) {
  if (proc) SynchronizeWith(nullptr, [proc] { proc(); });
}

std::unique_ptr<TEvent> CreateEvent(bool initialState) {
  return std::make_unique<TEvent>(true, initialState);
}

// ---- Class tests ----

bool IsClass(const TObject* obj, const TClass* cls) {
  return obj && cls && obj->ClassType()->InheritsFrom(cls);
}

bool IsClassByName(const TObject* obj, std::string_view className) {
  if (!obj) return false;
  for (const TClass* c = obj->ClassType(); c; c = c->ClassParent())
    if (className == c->ClassName()) return true;
  return false;
}

bool IsClassOfName(const TObject* obj, const TClass* cls) {
  return cls && IsClassByName(obj, cls->ClassName());
}

// ---- Hexadecimal texts ----

AnsiString BytesToHex(std::span<const Byte> bytes) {
  AnsiString text(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    std::memcpy(&text[2 * i], &HexTable.Pairs[2 * bytes[i]], 2);
  return text;
}

AnsiString BytesToHexSep(std::span<const Byte> bytes, std::string_view separator) {
  if (separator.empty()) throw Exception(SInvalidInputArgs);
  if (bytes.empty()) return {};
  AnsiString text(bytes.size() * 3 - 1, separator.front());
  for (size_t i = 0; i < bytes.size(); ++i)
    std::memcpy(&text[3 * i], &HexTable.Pairs[2 * bytes[i]], 2);
  return text;
}

int HexTextDigitValue(char c) {
  if (c < '0' || c > 'f') return -1;
  return std::max(HexDigitValue(c), 0);
}

TBytes HexToBytes(std::string_view text) {
  TBytes bytes((text.size() + 1) / 2);
  size_t pos = 0;
  size_t out = 0;
  if (text.size() % 2 == 1) {
    int v = HexTextDigitValue(text[0]);
    if (v < 0) return bytes;
    bytes[out++] = static_cast<Byte>(v);
    pos = 1;
  }
  for (; pos < text.size(); pos += 2) {
    int hi = HexTextDigitValue(text[pos]);
    int lo = HexTextDigitValue(text[pos + 1]);
    if (hi < 0 || lo < 0) break;
    bytes[out++] = static_cast<Byte>(hi * 16 + lo);
  }
  return bytes;
}

// ---- Hash ----

void HashLookup3Mix(UInt32& a, UInt32& b, UInt32& c) {
  a -= c;
  a ^= Lookup3Rot(c, 4);
  c += b;
  b -= a;
  b ^= Lookup3Rot(a, 6);
  a += c;
  c -= b;
  c ^= Lookup3Rot(b, 8);
  b += a;
  a -= c;
  a ^= Lookup3Rot(c, 16);
  c += b;
  b -= a;
  b ^= Lookup3Rot(a, 19);
  a += c;
  c -= b;
  c ^= Lookup3Rot(b, 4);
  b += a;
}

void HashLookup3Final(UInt32& a, UInt32& b, UInt32& c) {
  c ^= b;
  c -= Lookup3Rot(b, 14);
  a ^= c;
  a -= Lookup3Rot(c, 11);
  b ^= a;
  b -= Lookup3Rot(a, 25);
  c ^= b;
  c -= Lookup3Rot(b, 16);
  a ^= c;
  a -= Lookup3Rot(c, 4);
  b ^= a;
  b -= Lookup3Rot(a, 14);
  c ^= b;
  c -= Lookup3Rot(b, 24);
}

UInt32 HashLookup3(const void* data, size_t length, UInt32 initVal) {
  const Byte* p = static_cast<const Byte*>(data);
  UInt32 a = 0xDEADBEEFu + (static_cast<UInt32>(length) << 2) + initVal;
  UInt32 b = a;
  UInt32 c = a;
  size_t left = length;
  while (left > 12) {
    a += LoadWord(p, 4);
    b += LoadWord(p + 4, 4);
    c += LoadWord(p + 8, 4);
    HashLookup3Mix(a, b, c);
    p += 12;
    left -= 12;
  }
  if (left == 0) return c;
  a += LoadWord(p, std::min<size_t>(left, 4));
  if (left > 4) b += LoadWord(p + 4, std::min<size_t>(left - 4, 4));
  if (left > 8) c += LoadWord(p + 8, left - 8);
  HashLookup3Final(a, b, c);
  return c;
}

UInt32 HashLookup3Bytes(const void* data, size_t length, UInt32 initVal) {
  return HashLookup3(data, length, initVal);
}

UInt32 HashOfString(std::string_view s, UInt32 initVal) {
  return HashLookup3(s.data(), s.size(), initVal);
}

UInt32 HashOfRawString(std::string_view s, UInt32 initVal) {
  return HashLookup3(s.data(), s.size(), initVal);
}

UInt32 HashOfWideString(std::u16string_view w, UInt32 initVal) {
  if constexpr (std::endian::native == std::endian::little)
    return HashLookup3(w.data(), w.size() * 2, initVal);
  // The code units as little-endian bytes on any host.
  std::vector<Byte> bytes(w.size() * 2);
  for (size_t i = 0; i < w.size(); ++i) {
    bytes[2 * i] = static_cast<Byte>(w[i]);
    bytes[2 * i + 1] = static_cast<Byte>(w[i] >> 8);
  }
  return HashLookup3(bytes.data(), bytes.size(), initVal);
}

// ---- Module and process ----

AnsiString GetModuleFileName() {
  return ModuleFile().filename().string();
}

AnsiString GetModulePath() {
  std::filesystem::path folder = ModuleFile().parent_path();
  if (folder.empty()) return {};
  AnsiString text = folder.string();
  if (text.back() != '/') text += '/';
  return text;
}

AnsiString GetProcessOwner() {
  return GetCurrentUserName();
}
