#include "rtl/Locale.h"

#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "rtl/SysUtils.h"
#include "rtl/SysUtils_Internal.h"

namespace {

constexpr int kCollateMask = LC_COLLATE_MASK | LC_CTYPE_MASK;

bool IsCodePointName(std::string_view name) {
  return name.empty() || name == "C" || name == "POSIX" || name.substr(0, 2) == "C.";
}

bool IsUtf8Codeset(std::string_view cs) {
  std::string c;
  for (char ch : cs)
    if (ch != '-' && ch != '_') c += AsciiLower(ch);
  return c == "utf8";
}

// The names to try for name, best first: with the UTF-8 codeset, then as given.
std::vector<std::string> Candidates(std::string_view name) {
  size_t at = name.find('@');
  std::string_view modifier = at == std::string_view::npos ? std::string_view() : name.substr(at);
  std::string_view body = name.substr(0, at);
  size_t dot = body.find('.');
  std::string_view base = body.substr(0, dot);
  std::vector<std::string> r;
  if (dot == std::string_view::npos || !IsUtf8Codeset(body.substr(dot + 1)))
    r.push_back(std::string(base) + ".UTF-8" + std::string(modifier));
  r.push_back(std::string(name));
  return r;
}

// Decoders into UTF-32 for the C library's wide functions; bad input counts as U+FFFD.
void ToWide(std::string_view s, std::wstring& w) {
  w.clear();
  size_t i = 0;
  while (i < s.size()) {
    Int32 cp = RtlDecodeUtf8(s.data(), s.size(), i);
    w += static_cast<wchar_t>(cp < 0 ? 0xFFFD : cp);
  }
}

void ToWide(std::u16string_view s, std::wstring& w) {
  w.clear();
  size_t i = 0;
  while (i < s.size()) {
    Int32 cp = RtlDecodeUtf16(s.data(), s.size(), i);
    w += static_cast<wchar_t>(IsSurrogate(static_cast<UInt32>(cp)) ? 0xFFFD : cp);
  }
}

int Sign(int v) {
  return (v > 0) - (v < 0);
}

// Collation of two texts that may hold NUL characters: piece by piece between the NULs, a text
// that runs out of pieces first sorting first.
int CollateWide(const std::wstring& a, const std::wstring& b, locale_t loc) {
  const wchar_t* pa = a.c_str();
  const wchar_t* ea = pa + a.size();
  const wchar_t* pb = b.c_str();
  const wchar_t* eb = pb + b.size();
  for (;;) {
    int c = wcscoll_l(pa, pb, loc);
    if (c != 0) return Sign(c);
    pa += std::wcslen(pa);
    pb += std::wcslen(pb);
    if (pa == ea || pb == eb) return (pa == ea ? 0 : 1) - (pb == eb ? 0 : 1);
    ++pa;
    ++pb;
  }
}

int CompareCodePoints(const std::wstring& a, const std::wstring& b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<UInt32>(a[i]) < static_cast<UInt32>(b[i]) ? -1 : 1;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

UInt32 MapCase(UInt32 cp, bool upper, locale_t ctype) {
  if (ctype) {
    wint_t r = upper ? towupper_l(static_cast<wint_t>(cp), ctype)
                     : towlower_l(static_cast<wint_t>(cp), ctype);
    // Keep the text valid: a mapping never produces a surrogate or leaves the code space.
    return (r > 0x10FFFF || IsSurrogate(r)) ? cp : static_cast<UInt32>(r);
  }
  return upper ? AsciiUpper(cp) : AsciiLower(cp);
}

void FoldWide(std::wstring& w, locale_t ctype) {
  for (wchar_t& c : w) c = static_cast<wchar_t>(MapCase(static_cast<UInt32>(c), false, ctype));
}

AnsiString MapCase8(std::string_view s, bool upper, locale_t ctype) {
  AnsiString r;
  r.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    Int32 cp = RtlDecodeUtf8(s.data(), s.size(), i);
    if (cp < 0)
      r.append(s.substr(start, i - start));
    else
      RtlAppendUtf8(r, MapCase(static_cast<UInt32>(cp), upper, ctype));
  }
  return r;
}

WideString MapCase16(std::u16string_view s, bool upper, locale_t ctype) {
  WideString r;
  r.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    Int32 cp = RtlDecodeUtf16(s.data(), s.size(), i);
    if (IsSurrogate(static_cast<UInt32>(cp)))
      r += static_cast<char16_t>(cp);
    else
      RtlAppendUtf16(r, MapCase(static_cast<UInt32>(cp), upper, ctype));
  }
  return r;
}

// Conversion buffers, reused by each thread.
struct TWideBuffers {
  std::wstring a, b;
};
TWideBuffers& Buffers() {
  thread_local TWideBuffers buffers;
  return buffers;
}

// a and b in wide characters, case-folded by ctype when Fold, then collated by collate, or by code
// point without one.
template <class S>
int CompareWide(S a, S b, bool Fold, locale_t ctype, locale_t collate) {
  TWideBuffers& w = Buffers();
  ToWide(a, w.a);
  ToWide(b, w.b);
  if (Fold) {
    FoldWide(w.a, ctype);
    FoldWide(w.b, ctype);
  }
  return collate ? CollateWide(w.a, w.b, collate) : CompareCodePoints(w.a, w.b);
}

}  // namespace

TLocale::TLocale(std::string_view name) {
  if (!IsCodePointName(name)) {
    for (const std::string& candidate : Candidates(name)) {
      collate_ = newlocale(kCollateMask, candidate.c_str(), static_cast<locale_t>(nullptr));
      if (collate_) {
        name_ = candidate;
        break;
      }
    }
  }
  if (collate_) {
    ctype_ = collate_;
  } else {
    ctype_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    ownsCtype_ = ctype_ != nullptr;
  }
}

TLocale::~TLocale() {
  if (ownsCtype_) freelocale(ctype_);
  if (collate_) freelocale(collate_);
}

const TLocale& TLocale::Default() {
  // Never destroyed: a thread may still compare text while the interpreter shuts down, after
  // static destructors have run.
  static const TLocale* const loc = new TLocale([] {
    const char* lang = std::getenv("LANG");
    return std::string_view(lang ? lang : "");
  }());
  return *loc;
}

AnsiString TLocale::UpperCase(std::string_view s) const {
  return MapCase8(s, true, ctype_);
}
AnsiString TLocale::LowerCase(std::string_view s) const {
  return MapCase8(s, false, ctype_);
}
WideString TLocale::UpperCase(std::u16string_view s) const {
  return MapCase16(s, true, ctype_);
}
WideString TLocale::LowerCase(std::u16string_view s) const {
  return MapCase16(s, false, ctype_);
}

int TLocale::CompareStr(std::string_view a, std::string_view b) const {
  if (!collate_) return ::CompareStr(a, b);
  return CompareWide(a, b, false, ctype_, collate_);
}

int TLocale::CompareText(std::string_view a, std::string_view b) const {
  return CompareWide(a, b, true, ctype_, collate_);
}

int TLocale::CompareStr(std::u16string_view a, std::u16string_view b) const {
  return CompareWide(a, b, false, ctype_, collate_);
}

int TLocale::CompareText(std::u16string_view a, std::u16string_view b) const {
  return CompareWide(a, b, true, ctype_, collate_);
}

// The process-locale routines of rtl/SysUtils.h.

AnsiString AnsiUpperCase(std::string_view s) {
  return TLocale::Default().UpperCase(s);
}
AnsiString AnsiLowerCase(std::string_view s) {
  return TLocale::Default().LowerCase(s);
}
int AnsiCompareStr(std::string_view a, std::string_view b) {
  return TLocale::Default().CompareStr(a, b);
}
int AnsiCompareText(std::string_view a, std::string_view b) {
  return TLocale::Default().CompareText(a, b);
}
bool AnsiSameText(std::string_view a, std::string_view b) {
  return TLocale::Default().CompareText(a, b) == 0;
}
WideString WideUpperCase(std::u16string_view s) {
  return TLocale::Default().UpperCase(s);
}
WideString WideLowerCase(std::u16string_view s) {
  return TLocale::Default().LowerCase(s);
}
int WideCompareStr(std::u16string_view a, std::u16string_view b) {
  return TLocale::Default().CompareStr(a, b);
}
int WideCompareText(std::u16string_view a, std::u16string_view b) {
  return TLocale::Default().CompareText(a, b);
}
