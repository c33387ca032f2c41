#include "core/BufferUtils.h"

#include <cstring>

#include "core/CLRClasses.h"
#include "core/NyFunctions_General.h"
#include "rtl/Memory.h"

namespace {

constexpr const char* kUnit = "BufferUtils";
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Wide buffers of records sit at any offset: every unit goes through memcpy.
WideChar UnitAt(const WideChar* p, size_t i) {
  return Load<WideChar>(reinterpret_cast<const Byte*>(p) + i * sizeof(WideChar));
}
void PutUnit(WideChar* p, size_t i, WideChar c) {
  Store<WideChar>(reinterpret_cast<Byte*>(p) + i * sizeof(WideChar), c);
}

template <class Char>
bool IsPad(Char c) {
  return c == Char(' ') || c == Char(0);
}

// Pairs of 8-bit characters read by charAt into bytes; each pair is read before its byte is
// written, and byte i never lies beyond pair i, so dest may be the source.
template <class CharAt>
Integer HexToBin(CharAt charAt, void* dest, Integer count) {
  Byte* out = static_cast<Byte*>(dest);
  Integer n = 0;
  for (; n < count; ++n) {
    const int hi = HexTextDigitValue(char(charAt(2 * size_t(n))));
    const int lo = HexTextDigitValue(char(charAt(2 * size_t(n) + 1)));
    if (hi < 0 || lo < 0) break;
    out[n] = Byte(hi << 4 | lo);
  }
  return n;
}

// The text of a compared buffer: at most 2 * count bytes, ending earlier at a zero byte.
std::string_view BufText(const char* p, Integer count) {
  return count > 0 ? std::string_view(p, strnlen(p, 2 * size_t(count))) : std::string_view();
}

}  // namespace

// ---- Copying and measuring --------------------------------------------------------------------

void CopyBuffer(const void* source, void* dest, NativeInt count) {
  if (count > 0) std::memmove(dest, source, size_t(count));
}

void CopyBufferAnsi(const AnsiString& s, void* dest, NativeInt count) {
  NY_ASSERT(count <= NativeInt(s.size()) + 1, kUnit);
  CopyBuffer(s.c_str(), dest, count);
}

void CopyBufferWide(const WideString& s, void* dest, NativeInt count) {
  NY_ASSERT(count <= NativeInt(s.size() + 1) * NativeInt(sizeof(WideChar)), kUnit);
  CopyBuffer(s.c_str(), dest, count);
}

Integer WideStrLen(const WideChar* p) {
  if (!p) return 0;
  size_t n = 0;
  while (UnitAt(p, n) != 0) ++n;
  return Integer(n);
}

WideChar* WideStrCopy(WideChar* dest, const WideChar* source) {
  const size_t n = size_t(WideStrLen(source));
  if (n > 0) std::memmove(dest, source, n * sizeof(WideChar));
  PutUnit(dest, n, 0);
  return dest;
}

WideChar* WideStrLCopy(WideChar* dest, const WideChar* source, Integer count, size_t destCapacity) {
  const size_t room = count > 0 ? size_t(count) : 0;
  NY_ASSERT(destCapacity > room, kUnit);
  size_t n = 0;
  while (n < room && UnitAt(source, n) != 0) ++n;
  if (n > 0) std::memmove(dest, source, n * sizeof(WideChar));
  PutUnit(dest, n, 0);
  return dest;
}

// ---- Trimming ---------------------------------------------------------------------------------

Integer TrimRightAnsiBuffer(char* buf, Integer len, size_t capacity) {
  NY_ASSERT(len >= 0 && capacity > size_t(len), kUnit);
  Integer n = len;
  while (n > 0 && IsPad(buf[n - 1])) --n;
  buf[n] = 0;
  return n;
}

void TrimRightAnsiCopy(AnsiString& s, const char* buf, Integer len) {
  size_t n = len < 0 ? (buf ? std::strlen(buf) : 0) : size_t(len);
  while (n > 0 && IsPad(buf[n - 1])) --n;
  s.assign(buf ? buf : "", n);
}

Integer TrimRightWideBuffer(WideChar* buf, Integer len, size_t capacity) {
  NY_ASSERT(len >= 0 && capacity > size_t(len), kUnit);
  size_t n = size_t(len);
  while (n > 0 && IsPad(UnitAt(buf, n - 1))) --n;
  PutUnit(buf, n, 0);
  return Integer(n);
}

void TrimRightWideCopy(WideString& s, const WideChar* buf, Integer len) {
  size_t n = len < 0 ? size_t(WideStrLen(buf)) : size_t(len);
  while (n > 0 && IsPad(UnitAt(buf, n - 1))) --n;
  s.resize(n);
  if (n > 0) std::memcpy(s.data(), buf, n * sizeof(WideChar));
}

// ---- Comparison -------------------------------------------------------------------------------

int CompareAnsiBuf(const char* a, const char* b, Integer count, const TLocale& locale) {
  return locale.CompareStr(BufText(a, count), BufText(b, count));
}

int CompareAnsiBufText(const char* a, const char* b, Integer count, const TLocale& locale) {
  return locale.CompareText(BufText(a, count), BufText(b, count));
}

int CompareAnsiBuf(const char* a, const char* b, Integer count) {
  return CompareAnsiBuf(a, b, count, TLocale::Default());
}

int CompareAnsiBufText(const char* a, const char* b, Integer count) {
  return CompareAnsiBufText(a, b, count, TLocale::Default());
}

int CompareWideBuf(std::u16string_view a, std::u16string_view b, const TLocale& locale) {
  return locale.CompareStr(a, b);
}

int CompareWideBufText(std::u16string_view a, std::u16string_view b, const TLocale& locale) {
  return locale.CompareText(a, b);
}

int CompareWideBuf(std::u16string_view a, std::u16string_view b) {
  return CompareWideBuf(a, b, TLocale::Default());
}

int CompareWideBufText(std::u16string_view a, std::u16string_view b) {
  return CompareWideBufText(a, b, TLocale::Default());
}

// ---- Hexadecimal ------------------------------------------------------------------------------

void BinToHexAnsi(const void* source, char* dest, Integer count) {
  const Byte* in = static_cast<const Byte*>(source);
  for (Integer i = 0; i < count; ++i) {
    dest[2 * i] = kHexDigits[in[i] >> 4];
    dest[2 * i + 1] = kHexDigits[in[i] & 0x0F];
  }
}

void BinToHexWide(const void* source, WideChar* dest, Integer count) {
  const Byte* in = static_cast<const Byte*>(source);
  for (Integer i = 0; i < count; ++i) {
    PutUnit(dest, 2 * size_t(i), WideChar(kHexDigits[in[i] >> 4]));
    PutUnit(dest, 2 * size_t(i) + 1, WideChar(kHexDigits[in[i] & 0x0F]));
  }
}

Integer HexToBinAnsi(const char* source, void* dest, Integer count) {
  return HexToBin([source](size_t i) { return Byte(source[i]); }, dest, count);
}

Integer HexToBinWide(const WideChar* source, void* dest, Integer count) {
  return HexToBin(
      [source](size_t i) {
        const WideChar c = UnitAt(source, i);
        return c <= 0x7F ? Byte(c) : Byte('?');
      },
      dest, count);
}

// ---- Dates and times --------------------------------------------------------------------------

TDateTime TimeStampToDateTime(Int64 timeStamp) {
  const UInt64 bits = UInt64(timeStamp);
  const TTimeStamp ts{Int32(UInt32(bits)), Int32(UInt32(bits >> 32))};
  return TimeStampToDateTime(ts);
}

bool TryEncodeDateTime(Word year, Word month, Word day, Word hour, Word min, Word sec, Word msec,
                       TDateTime& value) {
  TDateTime date, time;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, min, sec, msec, time))
    return false;
  value = date >= 0 ? date + time : date - time;
  return true;
}

TDateTime EncodeDateTime(Word year, Word month, Word day, Word hour, Word min, Word sec,
                         Word msec) {
  TDateTime value;
  if (!TryEncodeDateTime(year, month, day, hour, min, sec, msec, value))
    throw EConvertError(SDateEncodeError);
  return value;
}

// ---- Further routines -------------------------------------------------------------------------

bool SameGuid(const TGUID& a, const TGUID& b) {
  return std::memcmp(&a, &b, sizeof(TGUID)) == 0;
}

void SetBytes(TBytes& bytes, const void* p, Integer len) {
  const Byte* first = static_cast<const Byte*>(p);
  bytes.assign(first, first + (len > 0 ? len : 0));
}

void CopyBytes(const TBytes& src, Integer srcOffset, TBytes& dst, Integer dstOffset,
               Integer count) {
  if (count <= 0) return;
  NY_ASSERT(srcOffset >= 0 && size_t(srcOffset) + size_t(count) <= src.size(), kUnit);
  NY_ASSERT(dstOffset >= 0 && size_t(dstOffset) + size_t(count) <= dst.size(), kUnit);
  Buffer::BlockCopy(src, srcOffset, dst, dstOffset, count);
}

void FillBuffer(void* p, Integer count, Byte value) {
  if (count > 0) std::memset(p, value, size_t(count));
}

bool VarEqual(const Variant& a, const Variant& b) {
  const TVarType ta = a.VarType(), tb = b.VarType();
  const auto isText = [](TVarType t) { return t == varString || t == varOleStr; };
  if ((ta == varOleStr && isText(tb)) || (tb == varOleStr && isText(ta)))
    return VarToWideStr(a) == VarToWideStr(b);
  if (ta == varNull || tb == varNull) return ta == tb;
  const auto isEmptyText = [&](const Variant& v) {
    return (v.VarType() == varString && v.StrView().empty()) ||
           (v.VarType() == varOleStr && v.WStrView().empty());
  };
  if (isEmptyText(a) || isEmptyText(b)) return isEmptyText(a) && isEmptyText(b);
  constexpr TVarType byteArray = varArray | varByte;
  if (ta == byteArray || tb == byteArray) {
    if (ta != tb) return false;
    const Int32 count = VarArrayHighBound(a, 1) - VarArrayLowBound(a, 1) + 1;
    if (count != VarArrayHighBound(b, 1) - VarArrayLowBound(b, 1) + 1) return false;
    return count == 0 || std::memcmp(VarArrayData(a), VarArrayData(b), size_t(count)) == 0;
  }
  return a == b;
}
