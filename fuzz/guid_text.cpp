// GUID texts: the platform's and the core's readers must agree with each other and with a
// reading of the braced form written here; a GUID's text reads back to it; the converters'
// GUID text and byte forms turn into each other without loss.
//
// Input: the text; its first 16 bytes also serve as a GUID's stored bytes.

#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/NyFunctions_General.h"
#include "rtl/SysUtils.h"
#include "typemap/NyDataTypeMap_Routines.h"

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", digits of either case.
bool ReadBraced(std::string_view s, TGUID& g) {
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
  Byte digits[16];
  size_t n = 0;
  for (size_t i = 1; i < 37; ++i) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (s[i] != '-') return false;
      continue;
    }
    const int hi = Hex(s[i]), lo = Hex(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    digits[n++] = static_cast<Byte>(hi * 16 + lo);
    ++i;
  }
  if (n != 16) return false;
  g.D1 = UInt32(digits[0]) << 24 | UInt32(digits[1]) << 16 | UInt32(digits[2]) << 8 | digits[3];
  g.D2 = static_cast<UInt16>(digits[4] << 8 | digits[5]);
  g.D3 = static_cast<UInt16>(digits[6] << 8 | digits[7]);
  std::memcpy(g.D4, digits + 8, 8);
  return true;
}

bool SameGuid(const TGUID& a, const TGUID& b) {
  return a.D1 == b.D1 && a.D2 == b.D2 && a.D3 == b.D3 && std::memcmp(a.D4, b.D4, 8) == 0;
}

std::string Upper(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

// The converters' text of 16 bytes (the braced hexadecimal digits in stored order).
std::string BytesText(const Byte* bytes, bool& ok) {
  std::vector<char> dest(39 + 1, '#');
  Int32 sourceLen = 16, destLen = 38;
  ok = TDataConverters::BytesToGuidText(bytes, sourceLen, dest.data(), destLen, false) == csSuccess;
  return ok ? std::string(dest.data(), static_cast<size_t>(destLen)) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  TGUID platform{}, core{}, reference{};
  const bool okPlatform = TryStringToGUID(text, platform);
  const bool okCore = TryStrToGUID(text, core);
  const bool okReference = ReadBraced(text, reference);
  FUZZ_CHECK(okPlatform == okReference, std::string(text));
  FUZZ_CHECK(okCore == okReference, std::string(text));
  FUZZ_CHECK(fuzz::Guarded([&] { StringToGUID(text); }) == okReference);
  if (okReference) {
    FUZZ_CHECK(SameGuid(platform, reference) && SameGuid(core, reference));
    fuzz::Same("GUIDToString", GUIDToString(platform), Upper(text));
    fuzz::Same("GUIDToText", GUIDToText(platform, true), Upper(text));
    fuzz::Same("GUIDToText without braces", GUIDToText(platform, false), Upper(text.substr(1, 36)));
  }

  // The converters: a text as bytes and back.
  fuzz::Guarded([&] {
    std::vector<char> dest(38 + 1, '#');
    Int32 sourceLen = 0, destLen = 38;
    const TConvertStatus status =
        TDataConverters::CopyGuidText(text, sourceLen, dest.data(), destLen, true);
    FUZZ_CHECK(status == csSuccess || status == csInvalidGUIDValue);
    FUZZ_CHECK(destLen >= 0 && destLen <= 38);
    Byte bytes[16];
    std::memset(bytes, 0xA5, sizeof bytes);
    const TConvertStatus toBytes = TDataConverters::GuidTextToBytes(
        text.data(), static_cast<Int32>(text.size()), bytes, sizeof bytes, false);
    if (okReference) {
      FUZZ_CHECK(status == csSuccess);
      FUZZ_CHECK(toBytes == csSuccess, std::string(text));
      bool ok = false;
      fuzz::Same("bytes back to text", BytesText(bytes, ok), Upper(text));
      FUZZ_CHECK(ok);
    }
    std::memset(bytes, 0, sizeof bytes);
    TDataConverters::GuidTextToBytes(text.data(), static_cast<Int32>(text.size()), bytes, 16, true);
  });

  // Bytes as a text and back.
  if (size >= 16) {
    fuzz::Guarded([&] {
      bool ok = false;
      const std::string t = BytesText(data, ok);
      FUZZ_CHECK(ok);
      TGUID g{};
      FUZZ_CHECK(TryStringToGUID(t, g), t);
      Byte back[16] = {};
      FUZZ_CHECK(TDataConverters::GuidTextToBytes(t.data(), static_cast<Int32>(t.size()), back, 16,
                                                  false) == csSuccess);
      FUZZ_CHECK(std::memcmp(back, data, 16) == 0, t);
    });
  }
  return 0;
}
