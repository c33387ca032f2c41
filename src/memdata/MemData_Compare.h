#pragma once
// Comparison in the record store: the options that sorting, locating and constraints pass, and
// the primitives that compare texts and byte strings under them.
//
// Every comparison answers -1, 0 or 1 with the sign of the key compared with the value (negative
// when the key sorts first). The locale-aware forms use the process locale (TLocale::Default)
// unless a locale is passed.

#include <string_view>

#include "rtl/Locale.h"
#include "rtl/System.h"

// ---------------------------------------------------------------------------------------------
// Compare options

// A set of TCompareOption bits held in one byte.
using TCompareOptions = Byte;
enum TCompareOption : Byte {
  coCaseInsensitive = 1,
  coPartialKey = 2,       // the key is a prefix of the value
  coPartialCompare = 4,   // the key occurs anywhere in the value
  coOrdinalCompare = 8,   // code-unit order instead of the locale's collation
  coInvertNullOrder = 16  // nulls sort last; applied by the callers that see nulls
};

// ---------------------------------------------------------------------------------------------
// Text and byte comparison primitives (coInvertNullOrder makes no difference to them)

// Two 8-bit (UTF-8) strings. coOrdinalCompare: unsigned byte order, on a common prefix the
// shorter first (coCaseInsensitive makes no difference then). Otherwise the locale collation,
// ignoring case with coCaseInsensitive.
int CompareAnsiStrings(std::string_view key, std::string_view value, TCompareOptions options,
                       const TLocale& locale = TLocale::Default());

// 8-bit strings with the partial options:
// - coPartialCompare: 0 when key occurs in value (both locale upper-cased first with
//   coCaseInsensitive), else 1. An empty key occurs nowhere, as with the platform's substring
//   search.
// - coPartialKey: key against the first length(key) bytes of value, 1 when value is shorter; an
//   empty key is compared with the whole value.
// - neither: CompareAnsiStrings.
int CompareAnsiValue(std::string_view key, std::string_view value, TCompareOptions options,
                     const TLocale& locale = TLocale::Default());

// Two UTF-16 strings. coOrdinalCompare: code-unit order, on a common prefix the shorter first.
// Otherwise the locale collation (CompareWideBuf, or CompareWideBufText with coCaseInsensitive).
int CompareWideStrings(std::u16string_view key, std::u16string_view value, TCompareOptions options,
                       const TLocale& locale = TLocale::Default());

// key against the first length(key) code units of value (all of value when it is shorter), by
// CompareWideStrings.
int CompareWidePrefix(std::u16string_view key, std::u16string_view value, TCompareOptions options,
                      const TLocale& locale = TLocale::Default());

// UTF-16 strings with the partial options:
// - coPartialCompare: as CompareAnsiValue, with the locale's wide upper-casing.
// - coPartialKey: 1 when value is shorter than key, else CompareWidePrefix; so an empty key
//   matches every value.
// - neither: CompareWideStrings.
int CompareWideValue(std::u16string_view key, std::u16string_view value, TCompareOptions options,
                     const TLocale& locale = TLocale::Default());

// Byte strings (byte-array and GUID values); coCaseInsensitive and coOrdinalCompare make no
// difference.
// - coPartialCompare: 0 when key occurs in value at any offset (an empty key at offset 0), else 1.
// - coPartialKey: 1 when value is shorter than key, else the first keyLen bytes decide.
// - neither: the common length decides, then the longer string sorts after the shorter.
// Lengths must not be negative (EAssertionFailed).
int CompareBytes(const void* key, Integer keyLen, const void* value, Integer valueLen,
                 TCompareOptions options);

// The first len bytes as unsigned values: 1 at the first byte where key's is greater, -1 where it
// is smaller, 0 when all agree (also for len <= 0). Note the order: value first.
int CompareBytePrefix(const void* value, const void* key, Integer len);

// Two zero-terminated 8-bit texts (nil reads as the empty text): byte order with
// coOrdinalCompare, else the locale collation, ignoring case with coCaseInsensitive. The partial
// options make no difference.
int CompareAnsiText(const char* key, const char* value, TCompareOptions options,
                    const TLocale& locale = TLocale::Default());

// ---------------------------------------------------------------------------------------------
// Tolerances of the comparison of field values

// Two dates whose TDateTime values differ by at most this (about one millisecond) are equal.
inline constexpr double DateEpsilon = 1.15e-8;

// Tolerances of single and double values, a setting of each record container (TData) rather
// than of the process, so that one container's choice never changes another's comparisons.
// While one is 0.0 its values compare exactly; above 0.0 two values whose difference in
// magnitude is at most it are equal.
struct TFloatEpsilon {
  double ForSingle = 0.0;
  double ForDouble = 0.0;
};
