#pragma once
// The process locale's 8-bit code page and the conversions between UTF-8 8-bit strings, UTF-16
// wide strings and code-page bytes (the security library uses them as HxFunctions).
//
// Texts inside the system are UTF-8; a code page matters only where text is exchanged in it.
// Code pages are Windows code-page numbers; TCodePageConverter converts one of them to and from
// UTF-16 through the C library's iconv.
//
// The UTF-8 rules used throughout: decoding writes "?" for each malformed piece (a stray
// continuation byte, a sequence cut short, an overlong form, an encoded surrogate, a value above
// U+10FFFF; a lead byte with the continuation bytes that may still follow it is one piece), a
// four-byte sequence becomes a surrogate pair; encoding drops an unpaired surrogate (code pages
// replace it instead: see TCodePageConverter). These differ from rtl's UTF8Decode/UTF8Encode
// (U+FFFD), which other parts of the system use.

#include <cstddef>
#include <string_view>

#include "rtl/System.h"

// A failure of a code-page conversion: a code page iconv lacks, a range outside the text or the
// target array, a target array too short.
NY_EXCEPTION(EEncodingError, Exception)

// Conversion between UTF-16 (machine order) and the bytes of one code page. Holds no state that
// a conversion changes: iconv handles are opened per thread and never shared, so one converter
// serves any number of threads at once.
//
// Encoding writes one "?" (the code page's own) for each character the code page cannot
// represent: a surrogate pair is one character, an unpaired surrogate is one as well, and so is a
// language tag (U+E0000..U+E007F) of a code page without them, which iconv would drop without a
// word. Every code-page conversion of the system follows this rule (ANSIEncoding, ASCIIEncoding,
// CodePageEncoding, Utf8ToLocaleStr), so no character loses its place. Decoding writes "?" for
// each byte invalid in the code page and one "?" for a sequence cut short at the end.
class TCodePageConverter {
 public:
  // Raises EEncodingError when iconv cannot convert the code page.
  explicit TCodePageConverter(Int32 codePage);
  TCodePageConverter(const TCodePageConverter&) = delete;
  TCodePageConverter& operator=(const TCodePageConverter&) = delete;

  Int32 CodePage() const { return codePage_; }
  // The iconv name the code page is converted with ("CP1252", "ISO-8859-2", "SHIFT_JIS"...).
  const AnsiString& CharsetName() const { return charsetName_; }
  // True when every character takes one byte.
  bool IsSingleByte() const { return maxBytesPerChar_ == 1; }
  // Bytes one UTF-16 unit may need at most, shift sequences included.
  Int32 MaxBytesPerChar() const { return maxBytesPerChar_; }

  TBytes GetBytes(std::u16string_view s) const;
  AnsiString GetAnsiBytes(std::u16string_view s) const;  // the same bytes in an 8-bit string
  WideString GetWideString(const void* bytes, size_t count) const;

 private:
  Int32 codePage_;
  Int32 maxBytesPerChar_;
  AnsiString charsetName_;
  bool keepsLanguageTags_ = true;  // false: iconv drops them, so they are replaced first
};

// ---------------------------------------------------------------------------------------------
// Locale

// LANG up to its first "."; with ".utf8" appended when LANG had a "." (whatever codeset it
// named); "en_US" when LANG is not set. LANG is read on every call.
AnsiString GetLocaleName();
// The code page of the locale name's language (a table of Windows code pages); 1252 when
// nothing matches. Reads LANG on every call.
Int32 GetLocaleCodePage();
// The converter of GetLocaleCodePage as it was at the first call; shared by the whole process
// and never freed (thread-safe creation). Raises EEncodingError when iconv lacks the code page.
TCodePageConverter* GetLocaleEncoding();
// S read as bytes of the locale code page, converted to UTF-8.
AnsiString LocaleToUtf8Str(std::string_view s);
// The UTF-8 text S converted to bytes of the locale code page.
AnsiString Utf8ToLocaleStr(std::string_view s);

// ---------------------------------------------------------------------------------------------
// UTF-8 and UTF-16

AnsiString WideToUtf8Str(std::u16string_view w);
WideString Utf8ToWideStr(std::string_view s);

// The platform conversion (rtl's UnicodeToUtf8): whole characters into at most maxDestBytes
// bytes, followed by a zero; counts the bytes written plus the zero (0 when maxDestBytes is 0).
// With a null dest, what the whole conversion needs plus the zero.
size_t UnicodeToUtf8Raw(char* dest, size_t maxDestBytes, const WideChar* src, size_t srcChars);
// The UTF-8 form of srcChars units into at most maxDestBytes bytes, without a terminating zero;
// answers the bytes written. The last character may use the last byte; when it does not fit,
// or when the characters before it did not all fit, one "?" ends the text if a byte is left.
// With a null dest, the bytes the whole conversion needs.
size_t UnicodeToUtf8Buf(char* dest, size_t maxDestBytes, const WideChar* src, size_t srcChars);
// The UTF-16 form of srcBytes bytes into at most maxDestChars units, without a terminating zero;
// answers the units written. The last character may use the last unit; it is left out when it
// does not fit or when the characters before it did not all fit. With a null dest, the units the
// whole conversion needs.
size_t Utf8ToUnicodeBuf(WideChar* dest, size_t maxDestChars, const char* src, size_t srcBytes);
// Offset of the last byte among the last 6 that is ASCII or a lead byte (0xC0 and above);
// count - 1 when there is none; -1 for count 0.
NativeInt LastUtf8CharStart(const void* buffer, NativeInt count);
// Bytes at the end of the buffer that belong to a UTF-8 sequence cut short (lead bytes of 2 to
// 6 bytes are recognised); 0 when the buffer ends on a complete character.
NativeInt GetIncompleteUtf8Tail(const void* buffer, NativeInt count);
// Exchange the two bytes of every 16-bit unit; an odd last byte is left alone (in
// SwapWordBytes it is not copied). src and dst of SwapWordBytes may be the same.
void SwapWordBytesInPlace(void* buffer, size_t byteCount);
void SwapWordBytes(const void* src, void* dst, size_t byteCount);
// The byte at the 1-based index of S, with charLength 1. Raises EArgumentOutOfRangeException
// for an index below 1 or beyond the length.
Int32 ConvertToUtf32(std::string_view s, Int32 index, Int32& charLength);
// The index after the character at pos: pos + 1 (8-bit strings hold UTF-8 here, never a
// multi-byte system code page). pos must lie within S.
Int32 NextCharIndex(std::string_view s, Int32 pos);

// ---------------------------------------------------------------------------------------------
// Building blocks of the conversions above, shared with the encodings (core/CLRClasses.h).

// UTF-16 -> UTF-8 with the rules above. Utf16ToUtf8Length answers what Utf16ToUtf8 writes.
size_t Utf16ToUtf8Length(const WideChar* src, size_t n) noexcept;
size_t Utf16ToUtf8(char* dest, const WideChar* src, size_t n) noexcept;
// UTF-8 -> UTF-16 with the rules above: at most n units.
size_t Utf8ToUtf16Length(const char* src, size_t n) noexcept;
size_t Utf8ToUtf16(WideChar* dest, const char* src, size_t n) noexcept;
// Whether s holds an unpaired surrogate.
bool HasUnpairedSurrogate(std::u16string_view s) noexcept;
