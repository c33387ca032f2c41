#pragma once
// Text encodings: conversion between byte arrays and text (8-bit strings holding UTF-8, wide
// strings holding UTF-16 in machine order). Encoding is abstract; the process shares one
// instance each of UTF-8, UTF-16 little- and big-endian, the locale's ANSI code page and "ASCII"
// (which converts exactly as the ANSI code page), and one CodePageEncoding per other code page
// asked of GetEncoding. The shared instances are created on first use and live to the end of the
// process; callers never free them. An encoding holds no state that a conversion changes, so any
// number of threads may convert through one at the same time.
//
// Index conventions: charIndex is 1-based and counts characters of the string argument (bytes
// of an 8-bit string, UTF-16 units of a wide string); byteIndex and index are 0-based offsets
// into a byte array; charCount counts characters, count bytes.
//
// A range outside its text or array raises EEncodingError (core/NyFunctions_Locale.h), and so
// does a target array too short for what a ranged GetBytes writes (UTF8Encoding raises Exception
// "Invalid buffer length" instead); nothing is written then.

#include <memory>
#include <string_view>

#include "core/NyFunctions_Locale.h"
#include "rtl/System.h"

class Encoding : public TObject {
  NY_CLASS(Encoding, TObject)
 public:
  // True when every character takes one byte.
  bool IsSingleByte() const { return isSingleByte_; }

  // 8-bit text (UTF-8) to bytes.
  virtual TBytes GetBytes(std::string_view s) const = 0;
  // charCount characters of s from charIndex into bytes from byteIndex; answers the bytes
  // written.
  virtual Int32 GetBytes(std::string_view s, Int32 charIndex, Int32 charCount, TBytes& bytes,
                         Int32 byteIndex) const = 0;
  virtual TBytes GetBytes(std::u16string_view s) const = 0;
  virtual Int32 GetBytes(std::u16string_view s, Int32 charIndex, Int32 charCount, TBytes& bytes,
                         Int32 byteIndex) const = 0;
  virtual AnsiString GetStringImpl(const TBytes& bytes) const = 0;
  virtual AnsiString GetStringImpl(const TBytes& bytes, Int32 index, Int32 count) const = 0;
  virtual WideString GetWideString(const TBytes& bytes) const = 0;
  virtual WideString GetWideString(const TBytes& bytes, Int32 index, Int32 count) const = 0;
  // Bytes that charCount characters need at most.
  virtual Int32 GetMaxByteCount(Int32 charCount) const;
  // Characters that byteCount bytes give at most.
  virtual Int32 GetMaxCharCount(Int32 byteCount) const;

  AnsiString GetString(const TBytes& bytes) const { return GetStringImpl(bytes); }
  AnsiString GetString(const TBytes& bytes, Int32 index, Int32 count) const {
    return GetStringImpl(bytes, index, count);
  }

  // The shared instances. Default is the UTF-8 one.
  static Encoding* Default();
  static Encoding* UTF8();
  static Encoding* ASCII();
  static Encoding* ANSI();
  static Encoding* Unicode();
  static Encoding* BigEndianUnicode();
  // The encoding of a code page: a shared instance for 1200, 1201, 20127, 65001 and the ANSI
  // code page, otherwise the one CodePageEncoding of that code page (created on the first
  // request). Raises EEncodingError for a code page iconv cannot convert.
  static Encoding* GetEncoding(Int32 codePage);
  // count bytes at index converted from srcEncoding to dstEncoding through UTF-16; a plain copy
  // when both are the same object.
  static TBytes Convert(const Encoding* srcEncoding, const Encoding* dstEncoding,
                        const TBytes& bytes, Int32 index, Int32 count);
  static TBytes Convert(const Encoding* srcEncoding, const Encoding* dstEncoding,
                        const TBytes& bytes);

 protected:
  Encoding() = default;
  bool isSingleByte_ = false;
};

// The locale's ANSI code page (GetLocaleEncoding): 8-bit text is UTF-8 decoded, then encoded;
// wide text is encoded directly. Characters the code page lacks become "?" (TCodePageConverter).
class ANSIEncoding : public Encoding {
  NY_CLASS(ANSIEncoding, Encoding)
 public:
  ANSIEncoding();

  Int32 CodePage() const { return converter_->CodePage(); }

  TBytes GetBytes(std::string_view s) const override;
  Int32 GetBytes(std::string_view s, Int32 charIndex, Int32 charCount, TBytes& bytes,
                 Int32 byteIndex) const override;
  TBytes GetBytes(std::u16string_view s) const override;
  Int32 GetBytes(std::u16string_view s, Int32 charIndex, Int32 charCount, TBytes& bytes,
                 Int32 byteIndex) const override;
  AnsiString GetStringImpl(const TBytes& bytes) const override;
  AnsiString GetStringImpl(const TBytes& bytes, Int32 index, Int32 count) const override;
  WideString GetWideString(const TBytes& bytes) const override;
  WideString GetWideString(const TBytes& bytes, Int32 index, Int32 count) const override;
  Int32 GetMaxByteCount(Int32 charCount) const override;

 private:
  const TCodePageConverter* converter_;  // the process's locale converter; not owned
};

// Converts exactly as ANSIEncoding (the ANSI code page, not a 7-bit mapping) but reports
// IsSingleByte.
class ASCIIEncoding : public ANSIEncoding {
  NY_CLASS(ASCIIEncoding, ANSIEncoding)
 public:
  ASCIIEncoding();
};

// UTF-16 little-endian (code page 1200).
class UnicodeEncoding : public Encoding {
  NY_CLASS(UnicodeEncoding, Encoding)
 public:
  UnicodeEncoding() = default;

  TBytes GetBytes(std::string_view s) const override;
  Int32 GetBytes(std::string_view s, Int32 charIndex, Int32 charCount, TBytes& bytes,
                 Int32 byteIndex) const override;
  TBytes GetBytes(std::u16string_view s) const override;
  Int32 GetBytes(std::u16string_view s, Int32 charIndex, Int32 charCount, TBytes& bytes,
                 Int32 byteIndex) const override;
  AnsiString GetStringImpl(const TBytes& bytes) const override;
  AnsiString GetStringImpl(const TBytes& bytes, Int32 index, Int32 count) const override;
  WideString GetWideString(const TBytes& bytes) const override;
  WideString GetWideString(const TBytes& bytes, Int32 index, Int32 count) const override;
  Int32 GetMaxByteCount(Int32 charCount) const override;
  Int32 GetMaxCharCount(Int32 byteCount) const override;
};

// UTF-16 big-endian (code page 1201): UnicodeEncoding with the bytes of each unit swapped.
class BigEndianUnicodeEncoding : public UnicodeEncoding {
  NY_CLASS(BigEndianUnicodeEncoding, UnicodeEncoding)
 public:
  BigEndianUnicodeEncoding() = default;

  using UnicodeEncoding::GetBytes;
  using UnicodeEncoding::GetWideString;
  Int32 GetBytes(std::u16string_view s, Int32 charIndex, Int32 charCount, TBytes& bytes,
                 Int32 byteIndex) const override;
  WideString GetWideString(const TBytes& bytes, Int32 index, Int32 count) const override;
};

// UTF-8 (code page 65001). 8-bit text passes unchanged both ways (not validated); decoding to
// UTF-16 writes "?" for what it cannot decode.
class UTF8Encoding : public Encoding {
  NY_CLASS(UTF8Encoding, Encoding)
 public:
  UTF8Encoding() = default;

  TBytes GetBytes(std::string_view s) const override;
  Int32 GetBytes(std::string_view s, Int32 charIndex, Int32 charCount, TBytes& bytes,
                 Int32 byteIndex) const override;
  TBytes GetBytes(std::u16string_view s) const override;
  // A range running past the end of s is cut at the end.
  Int32 GetBytes(std::u16string_view s, Int32 charIndex, Int32 charCount, TBytes& bytes,
                 Int32 byteIndex) const override;
  AnsiString GetStringImpl(const TBytes& bytes) const override;
  AnsiString GetStringImpl(const TBytes& bytes, Int32 index, Int32 count) const override;
  WideString GetWideString(const TBytes& bytes) const override;
  WideString GetWideString(const TBytes& bytes, Int32 index, Int32 count) const override;
  Int32 GetMaxByteCount(Int32 charCount) const override;
};

// Any code page, converted through iconv.
class CodePageEncoding : public Encoding {
  NY_CLASS(CodePageEncoding, Encoding)
 public:
  // Raises EEncodingError when iconv cannot convert the code page.
  explicit CodePageEncoding(Int32 codePage);

  Int32 CodePage() const { return codePage_; }
  const TCodePageConverter* MBEncoding() const { return mbEncoding_.get(); }

  TBytes GetBytes(std::string_view s) const override;
  Int32 GetBytes(std::string_view s, Int32 charIndex, Int32 charCount, TBytes& bytes,
                 Int32 byteIndex) const override;
  TBytes GetBytes(std::u16string_view s) const override;
  Int32 GetBytes(std::u16string_view s, Int32 charIndex, Int32 charCount, TBytes& bytes,
                 Int32 byteIndex) const override;
  AnsiString GetStringImpl(const TBytes& bytes) const override;
  AnsiString GetStringImpl(const TBytes& bytes, Int32 index, Int32 count) const override;
  WideString GetWideString(const TBytes& bytes) const override;
  WideString GetWideString(const TBytes& bytes, Int32 index, Int32 count) const override;
  Int32 GetMaxByteCount(Int32 charCount) const override;

 private:
  Int32 codePage_;
  std::unique_ptr<TCodePageConverter> mbEncoding_;  // owned for the object's lifetime
};
