/*
 * Turns a set of option bits into one comparison of a key with a value, for 8-bit text, UTF-16
 * text and raw bytes. The functions that know the partial options test substring before prefix
 * before whole value, so coPartialCompare wins when both partial bits are set. What they don't
 * settle themselves goes down to the whole-string functions, where coOrdinalCompare is tested
 * before coCaseInsensitive. A substring test answers only 0 or 1, so it separates match from
 * mismatch but gives no sort order. No state is kept between calls.
 */
#include "memdata/MemData_Compare.h"

#include <algorithm>
#include <cstring>

#include "core/BufferUtils.h"
#include "rtl/SysUtils.h"

namespace {

int Sign(int v) {
  return (v > 0) - (v < 0);
}

// The platform's substring search: an empty key is never found.
bool Occurs(std::string_view key, std::string_view value) {
  // find() answers position 0 for an empty key, so without the first test an empty key would match
  // every value.
  return !key.empty() && value.find(key) != std::string_view::npos;
}

bool Occurs(std::u16string_view key, std::u16string_view value) {
  return !key.empty() && value.find(key) != std::u16string_view::npos;
}

// A partial compare: 0 when the key occurs in the value, in any case with coCaseInsensitive.
template <class S>
int CompareOccurs(S key, S value, TCompareOptions options, const TLocale& locale) {
  if (options & coCaseInsensitive)
    return Occurs(locale.UpperCase(key), locale.UpperCase(value)) ? 0 : 1;
  return Occurs(key, value) ? 0 : 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Text and byte comparison primitives

int CompareAnsiStrings(std::string_view key, std::string_view value, TCompareOptions options,
                       const TLocale& locale) {
  if (options & coOrdinalCompare) return CompareStr(key, value);
  if (options & coCaseInsensitive) return Sign(locale.CompareText(key, value));
  return Sign(locale.CompareStr(key, value));
}

int CompareAnsiValue(std::string_view key, std::string_view value, TCompareOptions options,
                     const TLocale& locale) {
  if (options & coPartialCompare) return CompareOccurs(key, value, options, locale);
  if (options & coPartialKey) {
    // With key "ab" and value "abc" only "ab" is compared, giving 0. An empty key has no length to
    // cut by, so the value's own length is used.
    size_t len = key.empty() ? value.size() : key.size();
    if (value.size() < len) return 1;
    return CompareAnsiStrings(key, value.substr(0, len), options, locale);
  }
  return CompareAnsiStrings(key, value, options, locale);
}

int CompareWideStrings(std::u16string_view key, std::u16string_view value, TCompareOptions options,
                       const TLocale& locale) {
  if (options & coOrdinalCompare) return Sign(key.compare(value));
  if (options & coCaseInsensitive) return Sign(CompareWideBufText(key, value, locale));
  return Sign(CompareWideBuf(key, value, locale));
}

int CompareWidePrefix(std::u16string_view key, std::u16string_view value, TCompareOptions options,
                      const TLocale& locale) {
  return CompareWideStrings(key, value.substr(0, key.size()), options, locale);
}

int CompareWideValue(std::u16string_view key, std::u16string_view value, TCompareOptions options,
                     const TLocale& locale) {
  if (options & coPartialCompare) return CompareOccurs(key, value, options, locale);
  if (options & coPartialKey) {
    if (value.size() < key.size()) return 1;
    return CompareWidePrefix(key, value, options, locale);
  }
  return CompareWideStrings(key, value, options, locale);
}

int CompareBytes(const void* key, Integer keyLen, const void* value, Integer valueLen,
                 TCompareOptions options) {
  NY_ASSERT(keyLen >= 0 && valueLen >= 0, "MemData");
  const Byte* k = static_cast<const Byte*>(key);
  const Byte* v = static_cast<const Byte*>(value);
  if (options & coPartialCompare) {
    if (valueLen < keyLen) return 1;
    // The last start that still leaves keyLen bytes is valueLen - keyLen: for 2 bytes in 5 the
    // offsets run from 0 to 3. An empty key matches at once, because a prefix of length 0 compares
    // equal.
    for (Integer offset = 0; offset <= valueLen - keyLen; ++offset)
      if (CompareBytePrefix(v + offset, k, keyLen) == 0) return 0;
    return 1;
  }
  if (options & coPartialKey) {
    if (valueLen < keyLen) return 1;
    return CompareBytePrefix(v, k, keyLen);
  }
  int r = CompareBytePrefix(v, k, std::min(keyLen, valueLen));
  if (r != 0) return r;
  return (keyLen > valueLen) - (keyLen < valueLen);
}

int CompareBytePrefix(const void* value, const void* key, Integer len) {
  if (len <= 0) return 0;
  // The key goes first into memcmp although it is the second parameter here, which gives the
  // result the key's sign.
  return Sign(std::memcmp(key, value, static_cast<size_t>(len)));
}

int CompareAnsiText(const char* key, const char* value, TCompareOptions options,
                    const TLocale& locale) {
  // Building a string_view from a null pointer is undefined, so null is turned into an empty view
  // first.
  std::string_view k = key ? std::string_view(key) : std::string_view();
  std::string_view v = value ? std::string_view(value) : std::string_view();
  return CompareAnsiStrings(k, v, options, locale);
}
