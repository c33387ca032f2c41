// UTF-8 <-> UTF-16. Malformed UTF-8 is split by the maximal-subpart rule: a lead byte and the
// continuation bytes that may still follow it form one bad sequence; the first byte that cannot
// continue it starts the next one.

#include <cstdint>
#include <cstring>

#include "rtl/SysUtils.h"
#include "rtl/SysUtils_Internal.h"

Int32 RtlDecodeUtf8(const char* s, size_t n, size_t& i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned b0 = at(i);
  if (b0 < 0x80) {
    ++i;
    return static_cast<Int32>(b0);
  }
  int len;
  unsigned lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  UInt32 cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    ++i;
    return -1;
  }
  size_t k = i + 1;
  for (int j = 1; j < len; ++j, ++k) {
    unsigned b = k < n ? at(k) : 0;
    if (k >= n || b < (j == 1 ? lo : 0x80) || b > (j == 1 ? hi : 0xBF)) {
      i = k;
      return -1;
    }
    cp = cp << 6 | (b & 0x3F);
  }
  i = k;
  return static_cast<Int32>(cp);
}

namespace {

// The loops of the buffer conversions, with a fast path for runs of ASCII.

constexpr UInt64 kHighBits8 = 0x8080808080808080ull;
constexpr UInt64 kNonAscii16 = 0xFF80FF80FF80FF80ull;

// UTF-8 -> UTF-16 of whole characters into at most room units. Answers the units written (or
// counted when Write is false); consumed receives the bytes used.
template <bool Write>
size_t DecodeUtf8(WideChar* dest, size_t room, const Byte* s, size_t n, size_t& consumed) noexcept {
  size_t i = 0, w = 0;
  while (i < n) {
    if (n - i >= 8 && room - w >= 8) {
      UInt64 word;
      std::memcpy(&word, s + i, 8);
      if ((word & kHighBits8) == 0) {
        if constexpr (Write)
          for (int k = 0; k < 8; ++k) dest[w + k] = s[i + k];
        i += 8;
        w += 8;
        continue;
      }
    }
    UInt32 b = s[i];
    if (b < 0x80) {
      if (w == room) break;
      if constexpr (Write) dest[w] = static_cast<WideChar>(b);
      ++w;
      ++i;
      continue;
    }
    size_t next = i;
    Int32 cp = RtlDecodeUtf8(reinterpret_cast<const char*>(s), n, next);
    if (cp >= 0x10000) {
      if (room - w < 2) break;
      if constexpr (Write) {
        UInt32 v = static_cast<UInt32>(cp) - 0x10000;
        dest[w] = static_cast<WideChar>(0xD800 | v >> 10);
        dest[w + 1] = static_cast<WideChar>(0xDC00 | (v & 0x3FF));
      }
      w += 2;
    } else {
      if (w == room) break;
      if constexpr (Write) dest[w] = static_cast<WideChar>(cp < 0 ? u'?' : cp);
      ++w;
    }
    i = next;
  }
  consumed = i;
  return w;
}

// UTF-16 -> UTF-8 of whole characters into at most room bytes, unpaired surrogates dropped.
// Answers the bytes written (or counted when Write is false); consumed receives the units used.
template <bool Write>
size_t EncodeUtf8(char* dest, size_t room, const WideChar* s, size_t n, size_t& consumed) noexcept {
  size_t i = 0, w = 0;
  while (i < n) {
    if (n - i >= 4 && room - w >= 4) {
      UInt64 word;
      std::memcpy(&word, s + i, 8);
      if ((word & kNonAscii16) == 0) {
        if constexpr (Write)
          for (int k = 0; k < 4; ++k) dest[w + k] = static_cast<char>(s[i + k]);
        i += 4;
        w += 4;
        continue;
      }
    }
    UInt32 u = s[i];
    if (u < 0x80) {
      if (w == room) break;
      if constexpr (Write) dest[w] = static_cast<char>(u);
      ++w;
      ++i;
    } else if (u < 0x800) {
      if (room - w < 2) break;
      if constexpr (Write) {
        dest[w] = static_cast<char>(0xC0 | u >> 6);
        dest[w + 1] = static_cast<char>(0x80 | (u & 0x3F));
      }
      w += 2;
      ++i;
    } else if (IsHighSurrogate(u) && i + 1 < n && IsLowSurrogate(s[i + 1])) {
      if (room - w < 4) break;
      if constexpr (Write) {
        UInt32 cp = 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
        dest[w] = static_cast<char>(0xF0 | cp >> 18);
        dest[w + 1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        dest[w + 2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        dest[w + 3] = static_cast<char>(0x80 | (cp & 0x3F));
      }
      w += 4;
      i += 2;
    } else if (IsSurrogate(u)) {
      ++i;  // unpaired: dropped
    } else {
      if (room - w < 3) break;
      if constexpr (Write) {
        dest[w] = static_cast<char>(0xE0 | u >> 12);
        dest[w + 1] = static_cast<char>(0x80 | (u >> 6 & 0x3F));
        dest[w + 2] = static_cast<char>(0x80 | (u & 0x3F));
      }
      w += 3;
      ++i;
    }
  }
  consumed = i;
  return w;
}

}  // namespace

size_t RtlUtf8ToUtf16(WideChar* dest, size_t room, const char* src, size_t n,
                      size_t& consumed) noexcept {
  const Byte* s = reinterpret_cast<const Byte*>(src);
  return dest ? DecodeUtf8<true>(dest, room, s, n, consumed)
              : DecodeUtf8<false>(nullptr, room, s, n, consumed);
}

size_t RtlUtf16ToUtf8(char* dest, size_t room, const WideChar* src, size_t n,
                      size_t& consumed) noexcept {
  return dest ? EncodeUtf8<true>(dest, room, src, n, consumed)
              : EncodeUtf8<false>(nullptr, room, src, n, consumed);
}

Int32 RtlDecodeUtf16(const char16_t* s, size_t n, size_t& i) {
  UInt32 u = s[i++];
  if (IsHighSurrogate(u) && i < n && IsLowSurrogate(s[i]))
    return static_cast<Int32>(0x10000 + ((u - 0xD800) << 10) + (s[i++] - 0xDC00));
  return static_cast<Int32>(u);
}

void RtlAppendUtf8(AnsiString& out, UInt32 cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void RtlAppendUtf16(WideString& out, UInt32 cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 | cp >> 10);
    out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
  }
}

WideString UTF8Decode(std::string_view s) {
  WideString r;
  r.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    Int32 cp = RtlDecodeUtf8(s.data(), s.size(), i);
    RtlAppendUtf16(r, cp < 0 ? 0xFFFD : static_cast<UInt32>(cp));
  }
  return r;
}

AnsiString UTF8Encode(std::u16string_view s) {
  AnsiString r;
  r.reserve(s.size() + s.size() / 2);
  size_t i = 0;
  while (i < s.size()) {
    Int32 cp = RtlDecodeUtf16(s.data(), s.size(), i);
    RtlAppendUtf8(r, IsSurrogate(static_cast<UInt32>(cp)) ? 0xFFFD : static_cast<UInt32>(cp));
  }
  return r;
}

size_t UnicodeToUtf8(char* dest, size_t maxDestBytes, const WideChar* src, size_t srcChars) {
  if (dest && maxDestBytes == 0) return 0;
  size_t consumed;
  const size_t written =
      RtlUtf16ToUtf8(dest, dest ? maxDestBytes - 1 : SIZE_MAX, src, srcChars, consumed);
  if (dest) dest[written] = '\0';
  return written + 1;
}

size_t Utf8ToUnicode(WideChar* dest, size_t maxDestChars, const char* src, size_t srcBytes) {
  if (dest && maxDestChars == 0) return 0;
  size_t consumed;
  const size_t written =
      RtlUtf8ToUtf16(dest, dest ? maxDestChars - 1 : SIZE_MAX, src, srcBytes, consumed);
  if (dest) dest[written] = 0;
  return written + 1;
}
