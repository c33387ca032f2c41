#include <charconv>

#include "rtl/SysUtils.h"
#include "rtl/SysUtils_Internal.h"

FormatArg::FormatArg(const WideString& v) : kind_(kString), owned_(UTF8Encode(v)) {}
FormatArg::FormatArg(std::u16string_view v) : kind_(kString), owned_(UTF8Encode(v)) {}
FormatArg::FormatArg(const char16_t* v)
    : kind_(kString), owned_(v ? UTF8Encode(std::u16string_view(v)) : AnsiString()) {}

namespace {

// Widths and precisions beyond this are not a format anyone means.
constexpr int kMaxWidth = 1 << 20;

class TFormatter {
 public:
  TFormatter(std::string_view fmt, std::initializer_list<FormatArg> args, const TFormatSettings& fs)
      : fmt_(fmt), args_(args.begin()), argCount_(args.size()), fs_(fs) {}

  AnsiString Run();

 private:
  [[noreturn]] void Fail() const { throw EConvertError(Format(SInvalidFormat, {fmt_})); }
  const FormatArg& NextArg() {
    if (argIndex_ >= argCount_) Fail();
    return args_[argIndex_++];
  }
  // A number or "*" at pos; -1 when there is neither.
  int ReadNumber(size_t& pos);
  void Convert(char type, int precision, AnsiString& item);

  std::string_view fmt_;
  const FormatArg* args_;
  size_t argCount_;
  size_t argIndex_ = 0;
  const TFormatSettings& fs_;
};

int TFormatter::ReadNumber(size_t& pos) {
  if (pos < fmt_.size() && fmt_[pos] == '*') {
    ++pos;
    const FormatArg& a = NextArg();
    if (a.GetKind() == FormatArg::kInt) {
      Int64 v = a.AsInt64();
      if (v > kMaxWidth) Fail();
      return v < 0 ? 0 : static_cast<int>(v);
    }
    if (a.GetKind() == FormatArg::kUInt) {
      if (a.AsUInt64() > kMaxWidth) Fail();
      return static_cast<int>(a.AsUInt64());
    }
    Fail();
  }
  if (pos >= fmt_.size() || !IsAsciiDigit(fmt_[pos])) return -1;
  int v = 0;
  while (pos < fmt_.size() && IsAsciiDigit(fmt_[pos])) {
    v = v * 10 + (fmt_[pos++] - '0');
    if (v > kMaxWidth) Fail();
  }
  return v;
}

void AppendUnsigned(AnsiString& out, UInt64 v, int base, int minDigits) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v, base);
  int n = static_cast<int>(r.ptr - buf);
  if (minDigits > n) out.append(static_cast<size_t>(minDigits - n), '0');
  for (char* p = buf; p != r.ptr; ++p) out += AsciiUpper(*p);
}

// The unsigned pattern of an integer argument in its own width.
UInt64 Pattern(const FormatArg& a) {
  UInt64 u = a.GetKind() == FormatArg::kInt ? static_cast<UInt64>(a.AsInt64()) : a.AsUInt64();
  return a.Bits() == 32 ? (u & 0xFFFFFFFFull) : u;
}

void TFormatter::Convert(char type, int precision, AnsiString& item) {
  const FormatArg& a = NextArg();
  FormatArg::Kind k = a.GetKind();
  bool isInt = k == FormatArg::kInt || k == FormatArg::kUInt;
  switch (type) {
    case 'd':
      if (!isInt) Fail();
      if (k == FormatArg::kInt && a.AsInt64() < 0) {
        item += '-';
        AppendUnsigned(item, 0ull - static_cast<UInt64>(a.AsInt64()), 10, precision);
      } else {
        AppendUnsigned(item, k == FormatArg::kInt ? static_cast<UInt64>(a.AsInt64()) : a.AsUInt64(),
                       10, precision);
      }
      return;
    case 'u':
      if (!isInt) Fail();
      AppendUnsigned(item, Pattern(a), 10, precision);
      return;
    case 'x':
      if (!isInt) Fail();
      AppendUnsigned(item, Pattern(a), 16, precision);
      return;
    case 'p':
      if (k != FormatArg::kPointer) Fail();
      AppendUnsigned(item, reinterpret_cast<UInt64>(a.AsPointer()), 16, 16);
      return;
    case 's':
      if (k == FormatArg::kString) {
        std::string_view s = a.AsString();
        if (precision >= 0 && static_cast<size_t>(precision) < s.size())
          s = s.substr(0, static_cast<size_t>(precision));
        item += s;
      } else if (k == FormatArg::kChar) {
        if (precision != 0) item += static_cast<char>(a.AsInt64());
      } else if (k == FormatArg::kBool) {
        std::string_view s = a.AsInt64() ? "True" : "False";
        if (precision >= 0 && static_cast<size_t>(precision) < s.size())
          s = s.substr(0, static_cast<size_t>(precision));
        item += s;
      } else {
        Fail();
      }
      return;
    case 'e':
    case 'f':
    case 'g':
    case 'n':
    case 'm':
      break;
    default:
      Fail();
  }
  if (k != FormatArg::kFloat) Fail();
  Extended v = a.AsExtended();
  switch (type) {
    case 'e':
      RtlAppendFloat(item, v, ffExponent, precision < 0 ? 15 : precision, 3, fs_);
      break;
    case 'g':
      RtlAppendFloat(item, v, ffGeneral, precision < 0 ? 15 : precision, 3, fs_);
      break;
    case 'f':
      RtlAppendFloat(item, v, ffFixed, 18, precision < 0 ? 2 : precision, fs_);
      break;
    case 'n':
      RtlAppendFloat(item, v, ffNumber, 18, precision < 0 ? 2 : precision, fs_);
      break;
    default:  // 'm'
      RtlAppendFloat(item, v, ffCurrency, 18, precision < 0 ? fs_.CurrencyDecimals : precision,
                     fs_);
      break;
  }
}

AnsiString TFormatter::Run() {
  AnsiString out;
  out.reserve(fmt_.size() + 16 * argCount_);
  AnsiString item;
  size_t i = 0, n = fmt_.size();
  while (i < n) {
    size_t p = fmt_.find('%', i);
    if (p == std::string_view::npos) {
      out.append(fmt_.substr(i));
      break;
    }
    out.append(fmt_.substr(i, p - i));
    i = p + 1;
    if (i >= n) Fail();
    if (fmt_[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // [index ":"]: a number or "*" directly followed by a colon.
    size_t save = i;
    size_t saveArg = argIndex_;
    int index = ReadNumber(i);
    if (index >= 0 && i < n && fmt_[i] == ':') {
      argIndex_ = static_cast<size_t>(index);
      ++i;
    } else {
      i = save;
      argIndex_ = saveArg;
    }
    bool left = false;
    if (i < n && fmt_[i] == '-') {
      left = true;
      ++i;
    }
    int width = ReadNumber(i);
    int precision = -1;
    if (i < n && fmt_[i] == '.') {
      ++i;
      precision = ReadNumber(i);
      if (precision < 0) precision = 0;
    }
    if (i >= n) Fail();
    char type = fmt_[i++];
    type = AsciiLower(type);
    item.clear();
    Convert(type, precision, item);
    size_t pad = width > 0 && static_cast<size_t>(width) > item.size() ? width - item.size() : 0;
    if (!left) out.append(pad, ' ');
    out += item;
    if (left) out.append(pad, ' ');
  }
  return out;
}

}  // namespace

AnsiString Format(std::string_view fmt, std::initializer_list<FormatArg> args,
                  const TFormatSettings& fs) {
  return TFormatter(fmt, args, fs).Run();
}
