// The locale's code page, code-page conversion through iconv, and the UTF-8/UTF-16 loops.

#include "core/NyFunctions_Locale.h"

#include <errno.h>
#include <iconv.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "rtl/SysUtils.h"

NY_CLASS_IMPL(EEncodingError, Exception)

namespace {

const Byte* AsBytes(const void* p) {
  return static_cast<const Byte*>(p);
}

// ---------------------------------------------------------------------------------------------
// Code pages and iconv

constexpr const char* kUtf16Native =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

struct TCodePageName {
  Int32 codePage;
  const char* name;
};

// Code pages whose iconv name is not "CP" + the number.
constexpr TCodePageName kCodePageNames[] = {
    {1200, "UTF-16LE"},
    {1201, "UTF-16BE"},
    {12000, "UTF-32LE"},
    {12001, "UTF-32BE"},
    {65000, "UTF-7"},
    {65001, "UTF-8"},
    {20127, "ANSI_X3.4-1968"},
    {20866, "KOI8-R"},
    {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},
    {28600, "ISO-8859-10"},
    {28601, "ISO-8859-11"},
    {28603, "ISO-8859-13"},
    {28604, "ISO-8859-14"},
    {28605, "ISO-8859-15"},
    {28606, "ISO-8859-16"},
    {38598, "ISO-8859-8"},
    {10000, "MACINTOSH"},
    {10007, "MAC-CYRILLIC"},
    {10017, "MAC-UK"},
    {10029, "MAC-CENTRALEUROPE"},
    {10079, "MAC-IS"},
    {1361, "JOHAB"},
    {20932, "EUC-JP"},
    {51932, "EUC-JP"},
    {20936, "EUC-CN"},
    {51936, "EUC-CN"},
    {51949, "EUC-KR"},
    {50220, "ISO-2022-JP"},
    {50221, "ISO-2022-JP"},
    {50222, "ISO-2022-JP"},
    {50225, "ISO-2022-KR"},
    {50227, "ISO-2022-CN"},
    {54936, "GB18030"},
};

// Code pages with characters of more than one byte; those with shift sequences need more room.
constexpr Int32 kMultiByte[] = {932,   936,   949,   950,   1200,  1201,  1361,  12000,
                                12001, 20932, 51932, 20936, 51936, 51949, 54936, 65001,
                                20000, 20001, 20002, 20003, 20004, 20005};
constexpr Int32 kShifting[] = {50220, 50221, 50222, 50225, 50227, 65000};

template <size_t N>
bool Contains(const Int32 (&list)[N], Int32 v) {
  for (Int32 x : list)
    if (x == v) return true;
  return false;
}

// EBCDIC code pages: "IBM" + the number (037 with three digits); 20273 to 20905 are IBM273 to
// IBM905.
AnsiString IconvName(Int32 codePage) {
  for (const auto& e : kCodePageNames)
    if (e.codePage == codePage) return e.name;
  if (codePage == 37) return "IBM037";
  if (codePage == 500 || codePage == 1026 || codePage == 1047 ||
      (codePage >= 1140 && codePage <= 1149))
    return "IBM" + IntToStr(codePage);
  if (codePage >= 20273 && codePage <= 20905) return "IBM" + IntToStr(codePage - 20000);
  return "CP" + IntToStr(codePage);
}

enum TDirection : Byte { dirEncode, dirDecode };

iconv_t OpenHandle(const AnsiString& name, TDirection dir) {
  return dir == dirEncode ? iconv_open(name.c_str(), kUtf16Native)
                          : iconv_open(kUtf16Native, name.c_str());
}

const iconv_t kNoHandle = reinterpret_cast<iconv_t>(-1);

// Each thread keeps its own few handles: iconv handles carry conversion state and must never be
// used by two threads at once. The array is trivially destructible, so it stays usable while the
// thread's other thread-local objects are destroyed; after its closer has run, conversions open
// and close a handle per call.
struct THandleSlot {
  UInt64 key;
  iconv_t cd;
};
struct TThreadHandles {
  static constexpr unsigned kSlots = 8;
  THandleSlot slots[kSlots];
  unsigned count;
  unsigned next;  // the slot to reuse when all are taken
  bool closed;
};
thread_local TThreadHandles threadHandles;

struct TThreadHandlesCloser {
  bool armed = false;
  ~TThreadHandlesCloser() {
    for (unsigned k = 0; k < threadHandles.count; ++k) iconv_close(threadHandles.slots[k].cd);
    threadHandles.count = 0;
    threadHandles.closed = true;
  }
};
thread_local TThreadHandlesCloser threadHandlesCloser;

// A handle for one conversion, reset to its initial state.
class THandleLease {
 public:
  THandleLease(const TCodePageConverter& conv, TDirection dir) {
    UInt64 key = static_cast<UInt64>(static_cast<UInt32>(conv.CodePage())) << 1 | dir;
    TThreadHandles& th = threadHandles;
    if (!th.closed) {
      threadHandlesCloser.armed = true;  // registers the closer for this thread
      for (unsigned k = 0; k < th.count; ++k)
        if (th.slots[k].key == key) {
          cd_ = th.slots[k].cd;
          iconv(cd_, nullptr, nullptr, nullptr, nullptr);
          return;
        }
    }
    cd_ = OpenHandle(conv.CharsetName(), dir);
    if (cd_ == kNoHandle)
      throw EEncodingError("Code page " + IntToStr(conv.CodePage()) + " is not supported");
    if (th.closed) {
      owned_ = true;
    } else if (th.count < TThreadHandles::kSlots) {
      th.slots[th.count++] = {key, cd_};
    } else {
      THandleSlot& slot = th.slots[th.next];
      iconv_close(slot.cd);
      slot = {key, cd_};
      th.next = (th.next + 1) % TThreadHandles::kSlots;
    }
  }
  ~THandleLease() {
    if (owned_) iconv_close(cd_);
  }
  THandleLease(const THandleLease&) = delete;
  THandleLease& operator=(const THandleLease&) = delete;
  iconv_t Get() const { return cd_; }

 private:
  iconv_t cd_ = kNoHandle;
  bool owned_ = false;
};

// Runs cd over the input into out (a std::string, TBytes or WideString), growing it as needed.
// Encoding writes "?" through cd for what the code page cannot represent (a surrogate pair is one
// character); decoding writes "?" for each invalid byte and one for a sequence cut short at the
// end. flushBeforeReplacement makes cd hand out characters it holds back (composition) before a
// replacement, so that the order stays right.
template <class Buf>
void RunIconv(iconv_t cd, TDirection dir, const char* input, size_t inputBytes, Buf& out,
              size_t initialUnits, bool flushBeforeReplacement) {
  using Unit = typename Buf::value_type;
  out.resize(initialUnits + 8);
  size_t used = 0;  // bytes of out written
  char* in = const_cast<char*>(input);
  size_t inLeft = inputBytes;
  bool done = false;
  auto grow = [&] { out.resize(out.size() * 2); };
  while (!done) {
    char* o = reinterpret_cast<char*>(out.data()) + used;
    size_t oLeft = out.size() * sizeof(Unit) - used;
    size_t r;
    if (inLeft > 0) {
      r = iconv(cd, &in, &inLeft, &o, &oLeft);
    } else {
      r = iconv(cd, nullptr, nullptr, &o, &oLeft);  // the final shift sequence or held character
      if (r != static_cast<size_t>(-1)) done = true;
    }
    int err = errno;
    used = out.size() * sizeof(Unit) - oLeft;
    if (r != static_cast<size_t>(-1)) continue;
    if (err == E2BIG) {
      grow();
      continue;
    }
    if (err != EILSEQ && err != EINVAL)
      throw EEncodingError("Code page conversion failed: " + SysErrorMessage(err));
    if (dir == dirEncode) {
      static const char16_t question = u'?';
      char* q = reinterpret_cast<char*>(const_cast<char16_t*>(&question));
      size_t qLeft = sizeof(question);
      if (iconv(cd, &q, &qLeft, &o, &oLeft) == static_cast<size_t>(-1) && errno == E2BIG) {
        grow();  // retried with more room; nothing was skipped yet
        continue;
      }
      used = out.size() * sizeof(Unit) - oLeft;
      size_t skip = 2;
      if (err == EINVAL || inLeft < 2) {
        skip = inLeft;
      } else if (inLeft >= 4) {
        char16_t u[2];
        std::memcpy(u, in, 4);
        if (IsHighSurrogate(u[0]) && IsLowSurrogate(u[1])) skip = 4;
      }
      in += skip;
      inLeft -= skip;
    } else {
      if (flushBeforeReplacement) {
        if (iconv(cd, nullptr, nullptr, &o, &oLeft) == static_cast<size_t>(-1)) {
          grow();
          continue;
        }
        used = out.size() * sizeof(Unit) - oLeft;
      }
      if (oLeft < sizeof(char16_t)) {
        grow();
        continue;
      }
      const char16_t question = u'?';
      std::memcpy(reinterpret_cast<char*>(out.data()) + used, &question, sizeof(question));
      used += sizeof(question);
      size_t skip = err == EINVAL ? inLeft : 1;
      in += skip;
      inLeft -= skip;
    }
  }
  out.resize(used / sizeof(Unit));
}

// Language tags (U+E0000..U+E007F) in UTF-16: this high surrogate and a low one up to kTagLowLast.
constexpr char16_t kTagHigh = 0xDB40;
constexpr char16_t kTagLowLast = 0xDC7F;

// Whether cd drops a language tag without reporting it. glibc's converters do so for every code
// page that has no tags, so the encoder cannot rely on an error to write "?" for one.
bool DropsLanguageTags(iconv_t cd) {
  char16_t tag[2] = {kTagHigh, 0xDC41};  // U+E0041
  char out[32];
  char* in = reinterpret_cast<char*>(tag);
  size_t inLeft = sizeof tag;
  char* o = out;
  size_t oLeft = sizeof out;
  if (iconv(cd, &in, &inLeft, &o, &oLeft) == static_cast<size_t>(-1)) return false;
  if (iconv(cd, nullptr, nullptr, &o, &oLeft) == static_cast<size_t>(-1)) return false;
  return oLeft == sizeof out;
}

// s as the encoder must see it: each unpaired surrogate, and each language tag when replaceTags,
// becomes one "?" (the code page's own, as iconv then writes it). s itself when nothing changes;
// otherwise the text is built in buffer.
std::u16string_view EncoderInput(std::u16string_view s, bool replaceTags, WideString& buffer) {
  bool copied = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t u = s[i];
    size_t units = 1;
    bool replace = false;
    if (IsSurrogate(u)) {
      if (IsHighSurrogate(u) && i + 1 < s.size() && IsLowSurrogate(s[i + 1])) {
        units = 2;
        replace = replaceTags && u == kTagHigh && s[i + 1] <= kTagLowLast;
      } else {
        replace = true;
      }
    }
    if (replace && !copied) {
      buffer.assign(s.substr(0, i));
      copied = true;
    }
    if (copied) {
      if (replace)
        buffer += u'?';
      else
        buffer.append(s.substr(i, units));
    }
    i += units - 1;
  }
  return copied ? std::u16string_view(buffer) : s;
}

template <class Buf>
Buf EncodeWith(const TCodePageConverter& conv, std::u16string_view s) {
  Buf out;
  if (s.empty()) return out;
  THandleLease lease(conv, dirEncode);
  RunIconv(lease.Get(), dirEncode, reinterpret_cast<const char*>(s.data()), s.size() * 2, out,
           s.size() * (conv.IsSingleByte() ? 1 : 2), false);
  return out;
}

// ---------------------------------------------------------------------------------------------
// The locale table

struct TLocaleCodePage {
  const char* locale;
  Int32 codePage;
};

constexpr TLocaleCodePage kListA[] = {{"ar", 1256}, {"az-cyrl", 1251}, {"az-latn", 1254}};
constexpr TLocaleCodePage kListBC[] = {{"be", 1251}, {"bg", 1251}, {"cs", 1250}};
constexpr TLocaleCodePage kListEF[] = {{"el", 1253}, {"et", 1257}, {"fa", 1256}};
constexpr TLocaleCodePage kListH[] = {{"he", 1255}, {"hr", 1250}, {"hu", 1250}};
constexpr TLocaleCodePage kListJK[] = {{"ja", 932}, {"kk", 1251}, {"ko", 949}};
constexpr TLocaleCodePage kListLM[] = {{"lt", 1257}, {"lv", 1257}, {"mk", 1251}};
constexpr TLocaleCodePage kListP[] = {{"pa-arab", 1256}, {"pl", 1250}};
constexpr TLocaleCodePage kListR[] = {{"ro", 1250}, {"ru", 1251}};
constexpr TLocaleCodePage kListS[] = {
    {"sk", 1250}, {"sl", 1250}, {"sq", 1250}, {"sr-cyrl", 1251}, {"sr-latn", 1250}};
constexpr TLocaleCodePage kListT[] = {{"th", 874}, {"tr", 1254}};
constexpr TLocaleCodePage kListUV[] = {{"uk", 1251},      {"ur", 1256},      {"uz-arab", 1256},
                                       {"uz-cyrl", 1251}, {"uz-latn", 1254}, {"vi", 1258}};
constexpr TLocaleCodePage kListZ[] = {{"zh_cn", 936}, {"zh_hk", 950},      {"zh-hans_hk", 936},
                                      {"zh_mo", 950}, {"zh-hans_mo", 936}, {"zh_sg", 936},
                                      {"zh_tw", 950}};

struct TLocaleList {
  const TLocaleCodePage* entries;
  size_t count;
};

template <size_t N>
constexpr TLocaleList List(const TLocaleCodePage (&l)[N]) {
  return {l, N};
}

TLocaleList ListOf(char letter) {
  switch (letter) {
    case 'a':
      return List(kListA);
    case 'b':
    case 'c':
      return List(kListBC);
    case 'e':
    case 'f':
      return List(kListEF);
    case 'h':
      return List(kListH);
    case 'j':
    case 'k':
      return List(kListJK);
    case 'l':
    case 'm':
      return List(kListLM);
    case 'p':
      return List(kListP);
    case 'r':
      return List(kListR);
    case 's':
      return List(kListS);
    case 't':
      return List(kListT);
    case 'u':
    case 'v':
      return List(kListUV);
    case 'z':
      return List(kListZ);
    default:
      return {nullptr, 0};
  }
}

Int32 Lookup(TLocaleList list, std::string_view key) {
  for (size_t k = 0; k < list.count; ++k)
    if (key == list.entries[k].locale) return list.entries[k].codePage;
  return 0;
}

AnsiString Before(const AnsiString& s, char c) {
  size_t p = s.find(c);
  return p == AnsiString::npos ? s : s.substr(0, p);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TCodePageConverter

TCodePageConverter::TCodePageConverter(Int32 codePage)
    : codePage_(codePage),
      maxBytesPerChar_(Contains(kShifting, codePage)    ? 8
                       : Contains(kMultiByte, codePage) ? 4
                                                        : 1),
      charsetName_(IconvName(codePage)) {
  for (TDirection dir : {dirEncode, dirDecode}) {
    iconv_t cd = OpenHandle(charsetName_, dir);
    if (cd == kNoHandle)
      throw EEncodingError("Code page " + IntToStr(codePage) + " is not supported");
    if (dir == dirEncode) keepsLanguageTags_ = !DropsLanguageTags(cd);
    iconv_close(cd);
  }
}

TBytes TCodePageConverter::GetBytes(std::u16string_view s) const {
  WideString buffer;
  return EncodeWith<TBytes>(*this, EncoderInput(s, !keepsLanguageTags_, buffer));
}

AnsiString TCodePageConverter::GetAnsiBytes(std::u16string_view s) const {
  WideString buffer;
  return EncodeWith<AnsiString>(*this, EncoderInput(s, !keepsLanguageTags_, buffer));
}

WideString TCodePageConverter::GetWideString(const void* bytes, size_t count) const {
  WideString out;
  if (count == 0) return out;
  THandleLease lease(*this, dirDecode);
  // Single-byte code pages have no shift state to lose; some hold back a base character to
  // compose it with a following accent.
  RunIconv(lease.Get(), dirDecode, static_cast<const char*>(bytes), count, out, count,
           IsSingleByte());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Locale

AnsiString GetLocaleName() {
  const char* lang = std::getenv("LANG");
  if (!lang) return "en_US";
  std::string_view v(lang);
  size_t dot = v.find('.');
  if (dot == std::string_view::npos) return AnsiString(v);
  return AnsiString(v.substr(0, dot)) + ".utf8";
}

Int32 GetLocaleCodePage() {
  AnsiString name = GetLocaleName();
  AnsiString language = Before(LowerCase(name), '_');
  if (language.empty() || !IsAsciiLetter(language[0])) return 1252;
  TLocaleList list = ListOf(language[0]);
  if (language[0] != 'z') {
    Int32 cp = Lookup(list, language);
    return cp ? cp : 1252;
  }
  AnsiString key = Before(LowerCase(name), '@');
  if (Int32 cp = Lookup(list, key)) return cp;
  return key.size() >= 2 && key[1] == 'h' ? 936 : 1252;
}

TCodePageConverter* GetLocaleEncoding() {
  static TImmortal<TCodePageConverter> encoding(GetLocaleCodePage());
  return &encoding.value;
}

AnsiString LocaleToUtf8Str(std::string_view s) {
  if (s.empty()) return {};
  return WideToUtf8Str(GetLocaleEncoding()->GetWideString(s.data(), s.size()));
}

AnsiString Utf8ToLocaleStr(std::string_view s) {
  if (s.empty()) return {};
  return GetLocaleEncoding()->GetAnsiBytes(Utf8ToWideStr(s));
}

// ---------------------------------------------------------------------------------------------
// UTF-8 and UTF-16

size_t Utf16ToUtf8Length(const WideChar* src, size_t n) noexcept {
  size_t consumed;
  return RtlUtf16ToUtf8(nullptr, SIZE_MAX, src, n, consumed);
}

size_t Utf16ToUtf8(char* dest, const WideChar* src, size_t n) noexcept {
  size_t consumed;
  return RtlUtf16ToUtf8(dest, SIZE_MAX, src, n, consumed);
}

size_t Utf8ToUtf16Length(const char* src, size_t n) noexcept {
  size_t consumed;
  return RtlUtf8ToUtf16(nullptr, SIZE_MAX, src, n, consumed);
}

size_t Utf8ToUtf16(WideChar* dest, const char* src, size_t n) noexcept {
  size_t consumed;
  return RtlUtf8ToUtf16(dest, SIZE_MAX, src, n, consumed);
}

bool HasUnpairedSurrogate(std::u16string_view s) noexcept {
  for (size_t i = 0; i < s.size(); ++i) {
    UInt32 u = s[i];
    if (!IsSurrogate(u)) continue;
    if (IsHighSurrogate(u) && i + 1 < s.size() && IsLowSurrogate(s[i + 1]))
      ++i;
    else
      return true;
  }
  return false;
}

AnsiString WideToUtf8Str(std::u16string_view w) {
  AnsiString r(Utf16ToUtf8Length(w.data(), w.size()), '\0');
  Utf16ToUtf8(r.data(), w.data(), w.size());
  return r;
}

WideString Utf8ToWideStr(std::string_view s) {
  WideString r(s.size(), u'\0');  // never more units than bytes
  r.resize(Utf8ToUtf16(r.data(), s.data(), s.size()));
  return r;
}

size_t UnicodeToUtf8Raw(char* dest, size_t maxDestBytes, const WideChar* src, size_t srcChars) {
  return UnicodeToUtf8(dest, maxDestBytes, src, srcChars);
}

size_t UnicodeToUtf8Buf(char* dest, size_t maxDestBytes, const WideChar* src, size_t srcChars) {
  if (!dest) return Utf16ToUtf8Length(src, srcChars);
  if (srcChars == 0 || maxDestBytes == 0) return 0;
  // The last character: the last unit, or the last two when the last alone does not convert.
  size_t lastUnits = 1;
  if (srcChars >= 2 && Utf16ToUtf8Length(src + srcChars - 1, 1) == 0) lastUnits = 2;
  size_t head = srcChars - lastUnits;
  // The platform conversion keeps one byte for its zero.
  size_t consumed;
  size_t written = RtlUtf16ToUtf8(dest, maxDestBytes - 1, src, head, consumed);
  size_t left = maxDestBytes - written;
  if (consumed == head) {
    size_t need = Utf16ToUtf8Length(src + head, lastUnits);
    if (need <= left) return written + Utf16ToUtf8(dest + written, src + head, lastUnits);
  }
  // Cut short: a question mark says so.
  dest[written++] = '?';
  return written;
}

size_t Utf8ToUnicodeBuf(WideChar* dest, size_t maxDestChars, const char* src, size_t srcBytes) {
  if (!dest) return Utf8ToUtf16Length(src, srcBytes);
  if (srcBytes == 0 || maxDestChars == 0) return 0;
  size_t head = static_cast<size_t>(LastUtf8CharStart(src, static_cast<NativeInt>(srcBytes)));
  size_t consumed;
  size_t written = RtlUtf8ToUtf16(dest, maxDestChars - 1, src, head, consumed);
  if (consumed != head) return written;
  WideChar last[6];  // the last piece is at most 6 bytes
  size_t n = Utf8ToUtf16(last, src + head, srcBytes - head);
  if (n <= maxDestChars - written) {
    std::memcpy(dest + written, last, n * sizeof(WideChar));
    written += n;
  }
  return written;
}

NativeInt LastUtf8CharStart(const void* buffer, NativeInt count) {
  if (count <= 0) return -1;
  const Byte* b = AsBytes(buffer);
  for (NativeInt k = count - 1; k >= 0 && k >= count - 6; --k)
    if (b[k] < 0x80 || b[k] >= 0xC0) return k;
  return count - 1;
}

NativeInt GetIncompleteUtf8Tail(const void* buffer, NativeInt count) {
  const Byte* b = AsBytes(buffer);
  for (NativeInt back = 1; back <= 6 && back <= count; ++back) {
    Byte c = b[count - back];
    if (c < 0x80) return 0;
    if (c < 0xC0) continue;
    NativeInt len = (c & 0xE0) == 0xC0   ? 2
                    : (c & 0xF0) == 0xE0 ? 3
                    : (c & 0xF8) == 0xF0 ? 4
                    : (c & 0xFC) == 0xF8 ? 5
                    : (c & 0xFE) == 0xFC ? 6
                                         : 1;
    return len > back ? back : 0;
  }
  return 0;
}

namespace {

inline UInt64 Swap16x4(UInt64 v) {
  return (v & 0x00FF00FF00FF00FFull) << 8 | (v >> 8 & 0x00FF00FF00FF00FFull);
}

}  // namespace

void SwapWordBytes(const void* src, void* dst, size_t byteCount) {
  const Byte* s = AsBytes(src);
  Byte* d = static_cast<Byte*>(dst);
  size_t i = 0;
  for (; byteCount - i >= 8; i += 8) {
    UInt64 v;
    std::memcpy(&v, s + i, 8);
    v = Swap16x4(v);
    std::memcpy(d + i, &v, 8);
  }
  if (byteCount - i >= 4) {
    UInt32 v;
    std::memcpy(&v, s + i, 4);
    v = (v & 0x00FF00FFu) << 8 | (v >> 8 & 0x00FF00FFu);
    std::memcpy(d + i, &v, 4);
    i += 4;
  }
  if (byteCount - i >= 2) {
    Byte lo = s[i], hi = s[i + 1];
    d[i] = hi;
    d[i + 1] = lo;
  }
}

void SwapWordBytesInPlace(void* buffer, size_t byteCount) {
  SwapWordBytes(buffer, buffer, byteCount);
}

Int32 ConvertToUtf32(std::string_view s, Int32 index, Int32& charLength) {
  Int32 length = static_cast<Int32>(s.size());
  if (index < 1 || index > length)
    throw EArgumentOutOfRangeException(
        Format("String index out of range (%d).  Must be >= %d and <= %d", {index, 1, length}));
  charLength = 1;
  return static_cast<Byte>(s[static_cast<size_t>(index) - 1]);
}

Int32 NextCharIndex(std::string_view, Int32 pos) {
  return pos + 1;
}
