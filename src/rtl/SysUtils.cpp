/*
 * Converts integers, booleans and GUIDs to and from text, and trims, compares, searches and
 * replaces strings with ASCII-only case rules. Integer parsing goes through ScanInteger, which
 * splits the text into sign, kind of radix and a 64-bit magnitude; the TryStrTo function that
 * called it then applies the limits of its own type. The raising and default-value forms are thin
 * layers over those Try functions, so the accepted syntax is decided in one place. Pos and Copy
 * take 1-based positions and shift them to 0-based for the string_view calls.
 */
#include "rtl/SysUtils.h"

#include <charconv>
#include <cstring>

#include "rtl/SysUtils_Internal.h"

namespace {

bool IsBlankOrControl(char c) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
  // compare below ' ' and be trimmed away.
  return static_cast<unsigned char>(c) <= ' ';
}
bool IsBlankOrControl(char16_t c) {
  return c <= u' ';
}

// The parts of an integer text. False when the text is not one: bad syntax, more than 255
// characters, or a magnitude beyond 64 bits.
struct TIntText {
  bool negative = false;
  // False after a radix prefix. It tells the caller whether to check a signed range or to take the
  // digits as a bit pattern.
  bool decimal = true;
  UInt64 magnitude = 0;
};

constexpr size_t kMaxNumberText = 255;

bool ScanInteger(std::string_view s, TIntText& r) {
  size_t i = 0, n = s.size();
  // Leading blanks, the sign and the prefix count towards this limit too.
  if (n > kMaxNumberText) return false;
  while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i < n && (s[i] == '+' || s[i] == '-')) r.negative = s[i++] == '-';
  unsigned radix = 10;
  // The sign has already been taken, so "-$10" gives -16 while "$-10" fails on the '-'.
  if (i < n && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    radix = 16;
    ++i;
  } else if (i + 2 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    radix = 16;
    i += 2;
  } else if (i < n && s[i] == '&') {
    radix = 8;
    ++i;
  } else if (i < n && s[i] == '%') {
    radix = 2;
    ++i;
  }
  r.decimal = radix == 10;
  UInt64 m = 0;
  size_t digits = 0;
  for (; i < n && s[i] != '\0'; ++i, ++digits) {
    int d = HexDigitValue(s[i]);
    if (d < 0 || static_cast<unsigned>(d) >= radix) return false;
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. With m
    // = 1844674407370955161 in decimal, a next digit of 5 reaches exactly UINT64_MAX and passes; a
    // 6 lowers the limit to 1844674407370955160 and fails.
    if (m > (UINT64_MAX - static_cast<UInt64>(d)) / radix) return false;
    m = m * radix + static_cast<UInt64>(d);
  }
  // A NUL ends the number; at least one digit must come before it.
  if (digits == 0) return false;
  r.magnitude = m;
  return true;
}

[[noreturn]] void RaiseInvalidInteger(std::string_view s) {
  throw EConvertError(Format(SInvalidInteger, {s}));
}

// The right scan stops at b, so an all-blank text ends with b == e and gives an empty string.
template <class C>
std::basic_string<C> TrimImpl(std::basic_string_view<C> s, bool left, bool right) {
  size_t b = 0, e = s.size();
  if (left)
    while (b < e && IsBlankOrControl(s[b])) ++b;
  if (right)
    while (e > b && IsBlankOrControl(s[e - 1])) --e;
  return std::basic_string<C>(s.substr(b, e - b));
}

// Reduces a result to -1, 0 or 1; string_view::compare promises only its sign.
int Sign(int v) {
  return (v > 0) - (v < 0);
}

// Position of sub in s from `from`, ASCII letters matching either case; npos when absent.
size_t FindText(std::string_view s, std::string_view sub, size_t from) {
  if (sub.size() > s.size()) return std::string_view::npos;
  // The loop bound keeps s[i + k] inside s, and a start too near the end runs no pass at all.
  for (size_t i = from; i + sub.size() <= s.size(); ++i) {
    size_t k = 0;
    while (k < sub.size() && AsciiUpper(s[i + k]) == AsciiUpper(sub[k])) ++k;
    if (k == sub.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Integer texts

AnsiString IntToStr(Int64 v) {
  // The longest Int64 text has 20 characters, so to_chars cannot run out of room. It writes no
  // terminating zero, hence the end pointer below.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return AnsiString(buf, r.ptr);
}

AnsiString UIntToStr(UInt64 v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return AnsiString(buf, r.ptr);
}

AnsiString IntToHex(UInt64 v, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  char buf[16];
  int n = 0;
  // Fills buf from its end, lowest digit first; the do loop makes zero give one digit. For v =
  // 0x1AB and digits = 4, n ends at 3 and one '0' is put before "1AB".
  do {
    buf[15 - n++] = kHex[v & 15];
    v >>= 4;
  } while (v != 0);
  AnsiString r;
  if (digits > n) r.assign(static_cast<size_t>(digits - n), '0');
  r.append(buf + 16 - n, static_cast<size_t>(n));
  return r;
}

bool TryStrToInt(std::string_view s, Int32& v) {
  TIntText t;
  if (!ScanInteger(s, t)) return false;
  // Prefixed texts need only fit in 32 bits, and "-" negates them modulo 2^32: "-$FFFFFFFF" gives
  // 1.
  if (!t.decimal) {
    if (t.magnitude > UINT32_MAX) return false;
    UInt32 bits = static_cast<UInt32>(t.magnitude);
    v = static_cast<Int32>(t.negative ? 0u - bits : bits);
    return true;
  }
  // The negative side reaches one further, so "-2147483648" passes and "2147483648" fails.
  if (t.negative ? t.magnitude > 2147483648ull : t.magnitude > 2147483647ull) return false;
  // Negating as unsigned avoids signed overflow for -2147483648, whose magnitude has no Int32
  // form.
  v = t.negative ? static_cast<Int32>(0u - static_cast<UInt32>(t.magnitude))
                 : static_cast<Int32>(t.magnitude);
  return true;
}

bool TryStrToInt64(std::string_view s, Int64& v) {
  TIntText t;
  if (!ScanInteger(s, t)) return false;
  // Prefixed texts need no check here, because ScanInteger already limits the magnitude to 64
  // bits.
  if (t.decimal &&
      (t.negative ? t.magnitude > 9223372036854775808ull : t.magnitude > 9223372036854775807ull))
    return false;
  v = static_cast<Int64>(t.negative ? 0ull - t.magnitude : t.magnitude);
  return true;
}

bool TryStrToUInt64(std::string_view s, UInt64& v) {
  TIntText t;
  if (!ScanInteger(s, t)) return false;
  // Refuses the sign itself, so "-0" fails as well.
  if (t.negative) return false;
  v = t.magnitude;
  return true;
}

Int32 StrToInt(std::string_view s) {
  // Left unset because it is read only after success; RaiseInvalidInteger does not return.
  Int32 v;
  if (!TryStrToInt(s, v)) RaiseInvalidInteger(s);
  return v;
}

Int64 StrToInt64(std::string_view s) {
  Int64 v;
  if (!TryStrToInt64(s, v)) RaiseInvalidInteger(s);
  return v;
}

UInt64 StrToUInt64(std::string_view s) {
  UInt64 v;
  if (!TryStrToUInt64(s, v)) RaiseInvalidInteger(s);
  return v;
}

Int32 StrToIntDef(std::string_view s, Int32 def) {
  Int32 v;
  return TryStrToInt(s, v) ? v : def;
}

Int64 StrToInt64Def(std::string_view s, Int64 def) {
  Int64 v;
  return TryStrToInt64(s, v) ? v : def;
}

// ---------------------------------------------------------------------------------------------
// Booleans

bool TryStrToBool(std::string_view s, bool& v) {
  Extended f;
  // Numbers are tried first, so the words are compared only when the text is not a number. When
  // neither matches, v keeps its old value.
  if (TextToFloat(s, f)) {
    v = f != 0;
    return true;
  }
  size_t b = 0, e = s.size();
  while (b < e && IsBlankOrControl(s[b])) ++b;
  while (e > b && IsBlankOrControl(s[e - 1])) --e;
  s = s.substr(b, e - b);
  if (SameText(s, "True")) {
    v = true;
    return true;
  }
  if (SameText(s, "False")) {
    v = false;
    return true;
  }
  return false;
}

bool StrToBool(std::string_view s) {
  bool v;
  if (!TryStrToBool(s, v)) throw EConvertError(Format(SInvalidBoolean, {s}));
  return v;
}

AnsiString BoolToStr(bool b, bool useBoolStrs) {
  if (useBoolStrs) return b ? "True" : "False";
  return b ? "-1" : "0";
}

// ---------------------------------------------------------------------------------------------
// Trimming, ASCII case and comparison

AnsiString Trim(std::string_view s) {
  return TrimImpl(s, true, true);
}
AnsiString TrimLeft(std::string_view s) {
  return TrimImpl(s, true, false);
}
AnsiString TrimRight(std::string_view s) {
  return TrimImpl(s, false, true);
}
WideString Trim(std::u16string_view s) {
  return TrimImpl(s, true, true);
}
WideString TrimLeft(std::u16string_view s) {
  return TrimImpl(s, true, false);
}
WideString TrimRight(std::u16string_view s) {
  return TrimImpl(s, false, true);
}

AnsiString UpperCase(std::string_view s) {
  AnsiString r(s);
  for (char& c : r) c = AsciiUpper(c);
  return r;
}

AnsiString LowerCase(std::string_view s) {
  AnsiString r(s);
  for (char& c : r) c = AsciiLower(c);
  return r;
}

int CompareStr(std::string_view a, std::string_view b) {
  return Sign(a.compare(b));
}

int CompareText(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Compares as unsigned, so bytes from 0x80 up sort after ASCII even where char is signed.
    unsigned char x = static_cast<unsigned char>(AsciiUpper(a[i]));
    unsigned char y = static_cast<unsigned char>(AsciiUpper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(std::string_view a, std::string_view b) {
  // Unequal lengths can never match, as ASCII case change keeps the length; this skips the scan.
  return a.size() == b.size() && CompareText(a, b) == 0;
}

// ---------------------------------------------------------------------------------------------
// Substrings

int Pos(std::string_view sub, std::string_view s, int offset) {
  if (sub.empty()) return 0;
  if (offset < 1) offset = 1;
  // Searching "abcb" for "b" from offset 3 starts at index 2, finds index 3 and returns 4. An
  // offset beyond the end finds nothing and gives 0.
  size_t p = s.find(sub, static_cast<size_t>(offset - 1));
  return p == std::string_view::npos ? 0 : static_cast<int>(p + 1);
}

AnsiString Copy(std::string_view s, int index, int count) {
  if (index < 1) index = 1;
  // The index test also keeps substr from throwing out_of_range. An excessive count is cut by
  // substr itself: Copy("hello", 4, 10) gives "lo".
  if (count < 1 || static_cast<size_t>(index) > s.size()) return AnsiString();
  return AnsiString(s.substr(static_cast<size_t>(index - 1), static_cast<size_t>(count)));
}

AnsiString StringReplace(std::string_view s, std::string_view old, std::string_view neu,
                         TReplaceFlags flags) {
  // An empty old would match without moving `from` forward, and the loop below would not end with
  // rfReplaceAll.
  if (old.empty()) return AnsiString(s);
  bool all = (flags & rfReplaceAll) != 0;
  bool ignoreCase = (flags & rfIgnoreCase) != 0;
  AnsiString r;
  r.reserve(s.size());
  size_t from = 0;
  while (from <= s.size()) {
    size_t p = ignoreCase ? FindText(s, old, from) : s.find(old, from);
    if (p == std::string_view::npos) break;
    r.append(s.substr(from, p - from));
    r.append(neu);
    // Continues after the match in the source text, so inserted text is not searched again and
    // matches do not overlap: replacing every "aa" in "aaa" with "b" gives "ba".
    from = p + old.size();
    if (!all) break;
  }
  r.append(s.substr(from));
  return r;
}

// ---------------------------------------------------------------------------------------------
// GUIDs and system messages

AnsiString GUIDToString(const TGUID& g) {
  // The fourth group is the first two bytes of D4, and the last group is its other six.
  return Format(
      "{%.8x-%.4x-%.4x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x}",
      {g.D1, g.D2, g.D3, g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]});
}

bool TryStringToGUID(std::string_view s, TGUID& g) {
  if (s.size() != 38 || s[0] != '{' || s[37] != '}') return false;
  Byte bytes[16];
  size_t k = 0;
  // Positions 1 to 36 hold four dashes and 32 digits. Each group has an even number of digits, so
  // a pair never straddles a dash and exactly 16 bytes are filled.
  for (size_t i = 1; i < 37;) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (s[i] != '-') return false;
      ++i;
      continue;
    }
    int hi = HexDigitValue(s[i]), lo = HexDigitValue(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[k++] = static_cast<Byte>(hi << 4 | lo);
    i += 2;
  }
  // g is written only once the whole text has parsed. The numeric fields are built highest byte
  // first, whatever the machine's byte order: "12345678" gives D1 = 0x12345678. The casts keep the
  // shift by 24 out of int's sign bit.
  g.D1 = static_cast<UInt32>(bytes[0]) << 24 | static_cast<UInt32>(bytes[1]) << 16 |
         static_cast<UInt32>(bytes[2]) << 8 | bytes[3];
  g.D2 = static_cast<UInt16>(bytes[4] << 8 | bytes[5]);
  g.D3 = static_cast<UInt16>(bytes[6] << 8 | bytes[7]);
  std::memcpy(g.D4, bytes + 8, 8);
  return true;
}

TGUID StringToGUID(std::string_view s) {
  TGUID g;
  if (!TryStringToGUID(s, g)) throw EConvertError(Format(SInvalidGUID, {s}));
  return g;
}

AnsiString SysErrorMessage(int errorCode) {
  char buf[256];
  // GNU strerror_r returns the text, which may not be buf.
  return strerror_r(errorCode, buf, sizeof buf);
}
