// Text encodings: the shared instances, the code-page cache and the conversions of each class.

#include "core/CLRClasses_Encoding.h"

#include <bit>
#include <climits>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "rtl/SysUtils.h"

NY_CLASS_IMPL(Encoding, TObject)
NY_CLASS_IMPL(ANSIEncoding, Encoding)
NY_CLASS_IMPL(ASCIIEncoding, ANSIEncoding)
NY_CLASS_IMPL(UnicodeEncoding, Encoding)
NY_CLASS_IMPL(BigEndianUnicodeEncoding, UnicodeEncoding)
NY_CLASS_IMPL(UTF8Encoding, Encoding)
NY_CLASS_IMPL(CodePageEncoding, Encoding)

namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

Int32 CountOf(size_t n) {
  if (n > static_cast<size_t>(INT32_MAX))
    throw EEncodingError("Text of " + UIntToStr(n) + " elements is too long to convert");
  return static_cast<Int32>(n);
}

// charCount > 0 characters from the 1-based charIndex must lie within a text of length units.
void CheckCharRange(size_t length, Int32 charIndex, Int32 charCount) {
  if (charIndex < 1 || charCount < 0 ||
      static_cast<UInt64>(charIndex) - 1 + static_cast<UInt64>(charCount) > length)
    throw EEncodingError(Format("Character range (%d, %d) outside a text of %d characters",
                                {charIndex, charCount, static_cast<UInt64>(length)}));
}

void CheckByteRange(const TBytes& bytes, Int32 index, Int32 count) {
  if (index < 0 || count < 0 ||
      static_cast<UInt64>(index) + static_cast<UInt64>(count) > bytes.size())
    throw EEncodingError(Format("Byte range (%d, %d) outside an array of %d bytes",
                                {index, count, static_cast<UInt64>(bytes.size())}));
}

// A target of a ranged conversion: byteIndex inside the array and room for needed bytes.
void CheckTarget(const TBytes& bytes, Int32 byteIndex, size_t needed) {
  if (byteIndex < 0 || static_cast<size_t>(byteIndex) >= bytes.size())
    throw EEncodingError(Format("Byte index %d outside an array of %d bytes",
                                {byteIndex, static_cast<UInt64>(bytes.size())}));
  if (bytes.size() - static_cast<size_t>(byteIndex) < needed)
    throw EEncodingError(
        Format("Array of %d bytes too short for %d bytes from index %d",
               {static_cast<UInt64>(bytes.size()), static_cast<UInt64>(needed), byteIndex}));
}

Int32 Scale(Int32 count, Int64 factor) {
  Int64 v = count * factor;
  return static_cast<Int32>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
}

std::string_view View(const TBytes& bytes, Int32 index, Int32 count) {
  return {reinterpret_cast<const char*>(bytes.data()) + index, static_cast<size_t>(count)};
}

// The ranged conversion through a converter: charCount > 0 units of s from charIndex into
// bytes from byteIndex; nothing is written when it does not fit.
Int32 EncodeRange(const TCodePageConverter& conv, std::u16string_view s, Int32 charIndex,
                  Int32 charCount, TBytes& bytes, Int32 byteIndex) {
  CheckCharRange(s.size(), charIndex, charCount);
  CheckTarget(bytes, byteIndex, 0);
  TBytes out =
      conv.GetBytes(s.substr(static_cast<size_t>(charIndex) - 1, static_cast<size_t>(charCount)));
  CheckTarget(bytes, byteIndex, out.size());
  std::memcpy(bytes.data() + byteIndex, out.data(), out.size());
  return static_cast<Int32>(out.size());
}

// The code-page encodings created by GetEncoding, in creation order; they live as long as the
// process.
struct TCodePageCache {
  std::mutex lock;  // guards encodings
  std::vector<std::unique_ptr<CodePageEncoding>> encodings;
};

TCodePageCache& CodePageCache() {
  static TImmortal<TCodePageCache> cache;
  return cache.value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Encoding

Int32 Encoding::GetMaxByteCount(Int32 charCount) const {
  return charCount;
}

Int32 Encoding::GetMaxCharCount(Int32 byteCount) const {
  return byteCount;
}

Encoding* Encoding::Default() {
  return UTF8();
}

Encoding* Encoding::UTF8() {
  static TImmortal<UTF8Encoding> instance;
  return &instance.value;
}

Encoding* Encoding::ASCII() {
  static TImmortal<ASCIIEncoding> instance;
  return &instance.value;
}

Encoding* Encoding::ANSI() {
  static TImmortal<ANSIEncoding> instance;
  return &instance.value;
}

Encoding* Encoding::Unicode() {
  static TImmortal<UnicodeEncoding> instance;
  return &instance.value;
}

Encoding* Encoding::BigEndianUnicode() {
  static TImmortal<BigEndianUnicodeEncoding> instance;
  return &instance.value;
}

Encoding* Encoding::GetEncoding(Int32 codePage) {
  switch (codePage) {
    case 1200:
      return Unicode();
    case 1201:
      return BigEndianUnicode();
    case 20127:
      return ASCII();
    case 65001:
      return UTF8();
    default:
      break;
  }
  auto* ansi = static_cast<ANSIEncoding*>(ANSI());
  if (codePage == ansi->CodePage()) return ansi;
  TCodePageCache& cache = CodePageCache();
  std::lock_guard<std::mutex> guard(cache.lock);
  for (const auto& e : cache.encodings)
    if (e->CodePage() == codePage) return e.get();
  cache.encodings.push_back(std::make_unique<CodePageEncoding>(codePage));
  return cache.encodings.back().get();
}

TBytes Encoding::Convert(const Encoding* srcEncoding, const Encoding* dstEncoding,
                         const TBytes& bytes, Int32 index, Int32 count) {
  if (srcEncoding == dstEncoding) {
    CheckByteRange(bytes, index, count);
    return TBytes(bytes.begin() + index, bytes.begin() + index + count);
  }
  return dstEncoding->GetBytes(
      std::u16string_view(srcEncoding->GetWideString(bytes, index, count)));
}

TBytes Encoding::Convert(const Encoding* srcEncoding, const Encoding* dstEncoding,
                         const TBytes& bytes) {
  return Convert(srcEncoding, dstEncoding, bytes, 0, CountOf(bytes.size()));
}

// ---------------------------------------------------------------------------------------------
// ANSIEncoding and ASCIIEncoding

ANSIEncoding::ANSIEncoding() : converter_(GetLocaleEncoding()) {
  isSingleByte_ = converter_->IsSingleByte();
}

ASCIIEncoding::ASCIIEncoding() {
  isSingleByte_ = true;
}

TBytes ANSIEncoding::GetBytes(std::string_view s) const {
  return converter_->GetBytes(Utf8ToWideStr(s));
}

Int32 ANSIEncoding::GetBytes(std::string_view s, Int32 charIndex, Int32 charCount, TBytes& bytes,
                             Int32 byteIndex) const {
  if (charCount <= 0) return 0;
  return EncodeRange(*converter_, Utf8ToWideStr(s), charIndex, charCount, bytes, byteIndex);
}

// Wide text goes to the code page directly, so an unpaired surrogate becomes "?" as in every
// code page (its 8-bit form would have lost it, and shifted the range with it).
TBytes ANSIEncoding::GetBytes(std::u16string_view s) const {
  return converter_->GetBytes(s);
}

Int32 ANSIEncoding::GetBytes(std::u16string_view s, Int32 charIndex, Int32 charCount, TBytes& bytes,
                             Int32 byteIndex) const {
  if (charCount <= 0) return 0;
  return EncodeRange(*converter_, s, charIndex, charCount, bytes, byteIndex);
}

AnsiString ANSIEncoding::GetStringImpl(const TBytes& bytes) const {
  return GetStringImpl(bytes, 0, CountOf(bytes.size()));
}

AnsiString ANSIEncoding::GetStringImpl(const TBytes& bytes, Int32 index, Int32 count) const {
  if (count == 0) return {};
  CheckByteRange(bytes, index, count);
  return WideToUtf8Str(converter_->GetWideString(bytes.data() + index, static_cast<size_t>(count)));
}

// The decoded text is valid UTF-16, so its 8-bit form converts back exactly: decoded directly.
WideString ANSIEncoding::GetWideString(const TBytes& bytes) const {
  return GetWideString(bytes, 0, CountOf(bytes.size()));
}

WideString ANSIEncoding::GetWideString(const TBytes& bytes, Int32 index, Int32 count) const {
  if (count == 0) return {};
  CheckByteRange(bytes, index, count);
  return converter_->GetWideString(bytes.data() + index, static_cast<size_t>(count));
}

// A multi-byte locale code page needs more than one byte per character.
Int32 ANSIEncoding::GetMaxByteCount(Int32 charCount) const {
  return Scale(charCount, converter_->MaxBytesPerChar());
}

// ---------------------------------------------------------------------------------------------
// UnicodeEncoding and BigEndianUnicodeEncoding

TBytes UnicodeEncoding::GetBytes(std::string_view s) const {
  return GetBytes(std::u16string_view(Utf8ToWideStr(s)));
}

Int32 UnicodeEncoding::GetBytes(std::string_view s, Int32 charIndex, Int32 charCount, TBytes& bytes,
                                Int32 byteIndex) const {
  return GetBytes(std::u16string_view(Utf8ToWideStr(s)), charIndex, charCount, bytes, byteIndex);
}

TBytes UnicodeEncoding::GetBytes(std::u16string_view s) const {
  Int32 n = CountOf(s.size());
  TBytes r(s.size() * 2);
  if (n > 0) GetBytes(s, 1, n, r, 0);
  return r;
}

Int32 UnicodeEncoding::GetBytes(std::u16string_view s, Int32 charIndex, Int32 charCount,
                                TBytes& bytes, Int32 byteIndex) const {
  if (charCount == 0) return 0;
  CheckCharRange(s.size(), charIndex, charCount);
  size_t n = static_cast<size_t>(charCount) * 2;
  CheckTarget(bytes, byteIndex, n);
  const WideChar* src = s.data() + charIndex - 1;
  if constexpr (kLittleEndian)
    std::memcpy(bytes.data() + byteIndex, src, n);
  else
    SwapWordBytes(src, bytes.data() + byteIndex, n);
  return static_cast<Int32>(n);
}

AnsiString UnicodeEncoding::GetStringImpl(const TBytes& bytes) const {
  return WideToUtf8Str(GetWideString(bytes));
}

AnsiString UnicodeEncoding::GetStringImpl(const TBytes& bytes, Int32 index, Int32 count) const {
  return WideToUtf8Str(GetWideString(bytes, index, count));
}

WideString UnicodeEncoding::GetWideString(const TBytes& bytes) const {
  return GetWideString(bytes, 0, CountOf(bytes.size()));
}

WideString UnicodeEncoding::GetWideString(const TBytes& bytes, Int32 index, Int32 count) const {
  if (count == 0) return {};
  CheckByteRange(bytes, index, count);
  WideString r(static_cast<size_t>(count) / 2, u'\0');
  if constexpr (kLittleEndian)
    std::memcpy(r.data(), bytes.data() + index, r.size() * 2);
  else
    SwapWordBytes(bytes.data() + index, r.data(), r.size() * 2);
  return r;
}

Int32 UnicodeEncoding::GetMaxByteCount(Int32 charCount) const {
  return Scale(charCount, 2);
}

Int32 UnicodeEncoding::GetMaxCharCount(Int32 byteCount) const {
  return byteCount / 2;
}

Int32 BigEndianUnicodeEncoding::GetBytes(std::u16string_view s, Int32 charIndex, Int32 charCount,
                                         TBytes& bytes, Int32 byteIndex) const {
  Int32 written = UnicodeEncoding::GetBytes(s, charIndex, charCount, bytes, byteIndex);
  if (written > 0) SwapWordBytesInPlace(bytes.data() + byteIndex, static_cast<size_t>(written));
  return written;
}

WideString BigEndianUnicodeEncoding::GetWideString(const TBytes& bytes, Int32 index,
                                                   Int32 count) const {
  WideString r = UnicodeEncoding::GetWideString(bytes, index, count);
  SwapWordBytesInPlace(r.data(), r.size() * 2);
  return r;
}

// ---------------------------------------------------------------------------------------------
// UTF8Encoding

TBytes UTF8Encoding::GetBytes(std::string_view s) const {
  return TBytes(s.begin(), s.end());
}

Int32 UTF8Encoding::GetBytes(std::string_view s, Int32 charIndex, Int32 charCount, TBytes& bytes,
                             Int32 byteIndex) const {
  if (charCount <= 0) return charCount;
  CheckCharRange(s.size(), charIndex, charCount);
  CheckTarget(bytes, byteIndex, static_cast<size_t>(charCount));
  std::memcpy(bytes.data() + byteIndex, s.data() + charIndex - 1, static_cast<size_t>(charCount));
  return charCount;
}

TBytes UTF8Encoding::GetBytes(std::u16string_view s) const {
  TBytes r(Utf16ToUtf8Length(s.data(), s.size()));
  Utf16ToUtf8(reinterpret_cast<char*>(r.data()), s.data(), s.size());
  return r;
}

Int32 UTF8Encoding::GetBytes(std::u16string_view s, Int32 charIndex, Int32 charCount, TBytes& bytes,
                             Int32 byteIndex) const {
  if (charIndex < 1) throw EEncodingError(Format("Character index %d below 1", {charIndex}));
  size_t start = static_cast<size_t>(charIndex) - 1;
  size_t n = 0;
  if (charCount > 0 && start < s.size())
    n = std::min(static_cast<size_t>(charCount), s.size() - start);
  size_t length = Utf16ToUtf8Length(s.data() + start, n);
  if (byteIndex < 0 || bytes.size() < static_cast<size_t>(byteIndex) + length)
    throw Exception("Invalid buffer length");
  Utf16ToUtf8(reinterpret_cast<char*>(bytes.data()) + byteIndex, s.data() + start, n);
  return static_cast<Int32>(length);
}

AnsiString UTF8Encoding::GetStringImpl(const TBytes& bytes) const {
  return GetStringImpl(bytes, 0, CountOf(bytes.size()));
}

AnsiString UTF8Encoding::GetStringImpl(const TBytes& bytes, Int32 index, Int32 count) const {
  if (count == 0) return {};
  CheckByteRange(bytes, index, count);
  return AnsiString(View(bytes, index, count));
}

WideString UTF8Encoding::GetWideString(const TBytes& bytes) const {
  return GetWideString(bytes, 0, CountOf(bytes.size()));
}

WideString UTF8Encoding::GetWideString(const TBytes& bytes, Int32 index, Int32 count) const {
  if (count == 0) return {};
  CheckByteRange(bytes, index, count);
  return Utf8ToWideStr(View(bytes, index, count));
}

Int32 UTF8Encoding::GetMaxByteCount(Int32 charCount) const {
  return Scale(charCount, 3);
}

// ---------------------------------------------------------------------------------------------
// CodePageEncoding

CodePageEncoding::CodePageEncoding(Int32 codePage)
    : codePage_(codePage), mbEncoding_(std::make_unique<TCodePageConverter>(codePage)) {
  isSingleByte_ = mbEncoding_->IsSingleByte();
}

TBytes CodePageEncoding::GetBytes(std::string_view s) const {
  return GetBytes(std::u16string_view(Utf8ToWideStr(s)));
}

Int32 CodePageEncoding::GetBytes(std::string_view s, Int32 charIndex, Int32 charCount,
                                 TBytes& bytes, Int32 byteIndex) const {
  return CodePageEncoding::GetBytes(std::u16string_view(Utf8ToWideStr(s)), charIndex, charCount,
                                    bytes, byteIndex);
}

TBytes CodePageEncoding::GetBytes(std::u16string_view s) const {
  if (s.empty()) return {};
  return mbEncoding_->GetBytes(s);
}

Int32 CodePageEncoding::GetBytes(std::u16string_view s, Int32 charIndex, Int32 charCount,
                                 TBytes& bytes, Int32 byteIndex) const {
  if (charCount <= 0) return 0;
  return EncodeRange(*mbEncoding_, s, charIndex, charCount, bytes, byteIndex);
}

AnsiString CodePageEncoding::GetStringImpl(const TBytes& bytes) const {
  return WideToUtf8Str(GetWideString(bytes));
}

AnsiString CodePageEncoding::GetStringImpl(const TBytes& bytes, Int32 index, Int32 count) const {
  return WideToUtf8Str(GetWideString(bytes, index, count));
}

WideString CodePageEncoding::GetWideString(const TBytes& bytes) const {
  return GetWideString(bytes, 0, CountOf(bytes.size()));
}

WideString CodePageEncoding::GetWideString(const TBytes& bytes, Int32 index, Int32 count) const {
  if (count <= 0) return {};
  CheckByteRange(bytes, index, count);
  return mbEncoding_->GetWideString(bytes.data() + index, static_cast<size_t>(count));
}

// A multi-byte code page needs more than one byte per character.
Int32 CodePageEncoding::GetMaxByteCount(Int32 charCount) const {
  return Scale(charCount, mbEncoding_->MaxBytesPerChar());
}
