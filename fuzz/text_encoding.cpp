// Text encodings of outside bytes: UTF-8 decoding agrees with a decoder of the Unicode
// well-formedness table written here (one U+FFFD per maximal subpart), valid UTF-8 and UTF-16
// survive a round trip through every conversion, the buffer conversions never write past their
// room, and the encodings of the code pages convert any bytes without a fault.
//
// Input: an options byte (bits 0-3: room for the buffer conversions; bits 4-6: code page), then
// the bytes.

#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/CLRClasses.h"
#include "rtl/SysUtils.h"

namespace {

// UTF-8 decoding by Table 3-7 of the Unicode standard; each maximal subpart of an ill-formed
// sequence becomes one U+FFFD. valid tells whether no replacement was needed.
std::u16string ReferenceDecode(std::string_view s, bool& valid) {
  std::u16string out;
  valid = true;
  size_t i = 0;
  const auto put = [&](char32_t c) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  };
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      put(b);
      ++i;
      continue;
    }
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t c = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1, c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      put(0xFFFD);
      valid = false;
      ++i;
      continue;
    }
    size_t j = i + 1;
    int got = 0;
    for (; got < need && j < s.size(); ++got, ++j) {
      const unsigned char t = static_cast<unsigned char>(s[j]);
      if (t < lo || t > hi) break;
      c = (c << 6) | (t & 0x3F);
      lo = 0x80, hi = 0xBF;
    }
    if (got == need) {
      put(c);
    } else {
      put(0xFFFD);
      valid = false;
    }
    i = j;
  }
  return out;
}

bool ValidUtf16(const std::u16string& w) {
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] >= 0xD800 && w[i] <= 0xDBFF) {
      if (i + 1 >= w.size() || w[i + 1] < 0xDC00 || w[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (w[i] >= 0xDC00 && w[i] <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

TBytes BytesOf(std::string_view s) {
  return TBytes(s.begin(), s.end());
}

std::string Hex(std::string_view s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : s) h += std::string{digits[c >> 4], digits[c & 15], ' '};
  return h;
}

// The buffer conversions write only within their room and count as they say.
void CheckBuffers(std::string_view s, const std::u16string& w, size_t room) {
  std::vector<WideChar> wide(room + 1, 0x5A5A);
  const size_t needed = Utf8ToUnicode(nullptr, 0, s.data(), s.size());
  const size_t wrote = Utf8ToUnicode(wide.data(), room, s.data(), s.size());
  FUZZ_CHECK(wide[room] == 0x5A5A, "Utf8ToUnicode wrote past its room");
  FUZZ_CHECK(wrote <= room && wrote <= needed);
  if (room > 0) FUZZ_CHECK(wrote >= 1 && wide[wrote - 1] == 0, "no terminating zero");

  std::vector<char> narrow(room + 1, 0x5A);
  const size_t neededBytes = UnicodeToUtf8(nullptr, 0, w.data(), w.size());
  const size_t wroteBytes = UnicodeToUtf8(narrow.data(), room, w.data(), w.size());
  FUZZ_CHECK(narrow[room] == 0x5A, "UnicodeToUtf8 wrote past its room");
  FUZZ_CHECK(wroteBytes <= room && wroteBytes <= neededBytes);

  size_t consumed = 0;
  const size_t units = RtlUtf8ToUtf16(wide.data(), room, s.data(), s.size(), consumed);
  FUZZ_CHECK(units <= room && consumed <= s.size() && wide[room] == 0x5A5A);
  const size_t bytes = RtlUtf16ToUtf8(narrow.data(), room, w.data(), w.size(), consumed);
  FUZZ_CHECK(bytes <= room && consumed <= w.size() && narrow[room] == 0x5A);

  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    RtlDecodeUtf8(s.data(), s.size(), i);
    FUZZ_CHECK(i > at && i <= s.size(), "RtlDecodeUtf8 did not move on");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const Byte options = in.Byte();
  const std::string_view s = in.TakeRest();

  bool valid = false;
  const std::u16string want = ReferenceDecode(s, valid);
  const WideString got = UTF8Decode(s);
  if (got != want) fuzz::Fail("UTF8Decode differs from the table", Hex(s));
  if (valid) fuzz::Same("UTF-8 round trip", UTF8Encode(got), s);

  // The input as UTF-16 units, in both byte orders.
  std::u16string units(s.size() / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), s.data(), units.size() * 2);
  const std::string_view even = s.substr(0, units.size() * 2);
  if (ValidUtf16(units)) {
    const AnsiString utf8 = UTF8Encode(units);
    FUZZ_CHECK(UTF8Decode(utf8) == units, "UTF-16 round trip");
  }
  CheckBuffers(s, units, options & 15);

  fuzz::Guarded([&] {
    const TBytes bytes = BytesOf(s);
    Encoding* utf8 = Encoding::UTF8();
    const AnsiString text = utf8->GetString(bytes);
    if (valid) FUZZ_CHECK(utf8->GetBytes(text) == bytes, "UTF-8 encoding round trip");
    utf8->GetWideString(bytes);
    const TBytes evenBytes = BytesOf(even);
    for (Encoding* e : {Encoding::Unicode(), Encoding::BigEndianUnicode()}) {
      const WideString w = e->GetWideString(evenBytes);
      FUZZ_CHECK(w.size() == units.size());
      if (e == Encoding::Unicode() && ValidUtf16(units)) {
        FUZZ_CHECK(w == units);
        FUZZ_CHECK(e->GetBytes(std::u16string_view(w)) == evenBytes, "UTF-16 encoding round trip");
        FUZZ_CHECK(e->GetBytes(e->GetString(evenBytes)) == evenBytes, "UTF-16 text round trip");
      }
      e->GetString(bytes);
    }
    for (Encoding* e : {Encoding::ASCII(), Encoding::ANSI()}) {
      e->GetBytes(e->GetString(bytes));
      e->GetWideString(bytes);
    }
    // A range of the bytes, as the stream lexer reads a block.
    if (!bytes.empty()) {
      const Int32 from = static_cast<Int32>(bytes.size() / 3);
      utf8->GetString(bytes, from, static_cast<Int32>(bytes.size()) - from);
    }
  });

  static const Int32 codePages[] = {1252, 1251, 866, 28591, 932, 936, 20127, 65001};
  fuzz::Guarded([&] {
    Encoding* e = Encoding::GetEncoding(codePages[(options >> 4) & 7]);
    const TBytes bytes = BytesOf(s);
    const AnsiString text = e->GetString(bytes);
    e->GetWideString(bytes);
    e->GetBytes(text);
    e->GetBytes(UTF8Decode(text));
    Encoding::Convert(e, Encoding::UTF8(), bytes);
  });
  return 0;
}
