#include "sqlite/LiteClasses_KeyMask.h"

#include <algorithm>

#include "access/NyConnectionString.h"  // SecretValueMask
#include "rtl/SysUtils.h"

namespace {

constexpr std::string_view KeyPragmas[] = {"key",   "hexkey",   "textkey",
                                           "rekey", "hexrekey", "textrekey"};
constexpr std::string_view KeyUriParams[] = {"key", "hexkey", "textkey"};

bool IsIdentChar(char c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// Whether Text holds the word Word (ASCII case ignored) at Pos, not inside a longer word.
bool WordAt(std::string_view text, size_t pos, std::string_view word) {
  if (pos + word.size() > text.size()) return false;
  if (!SameText(text.substr(pos, word.size()), word)) return false;
  if (pos > 0 && IsIdentChar(text[pos - 1])) return false;
  const size_t end = pos + word.size();
  return end == text.size() || !IsIdentChar(text[end]);
}

size_t SkipBlanks(std::string_view text, size_t pos) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  return pos;
}

// An identifier, plain or quoted, at Pos: its end, or Pos when there is none. Name receives it
// without quotes.
size_t ReadName(std::string_view text, size_t pos, std::string_view& name) {
  if (pos >= text.size()) return pos;
  const char c = text[pos];
  if (c == '"' || c == '`' || c == '[') {
    const char close = c == '[' ? ']' : c;
    const size_t end = text.find(close, pos + 1);
    if (end == std::string_view::npos) return pos;
    name = text.substr(pos + 1, end - pos - 1);
    return end + 1;
  }
  size_t end = pos;
  while (end < text.size() && IsIdentChar(text[end])) ++end;
  name = text.substr(pos, end - pos);
  return end;
}

// A key value of a text and where it stands: [Start, End) as written (quotes excluded).
struct TFound {
  AnsiString Value;
  size_t Start, End;
  bool Uri = false;  // a URI parameter's, which may stand percent-encoded
};

// The value at Pos: a quoted text without its quotes (doubled quotes undoubled; unterminated: to
// the end), or a run up to a blank, ";", ",", ")" or the end. Nothing when it is empty.
void ReadValue(std::string_view text, size_t pos, std::vector<TFound>& found) {
  if (pos >= text.size()) return;
  const char c = text[pos];
  if (c == '\'' || c == '"' || c == '`' || c == '[') {
    const char close = c == '[' ? ']' : c;
    AnsiString value;
    size_t i = pos + 1;
    for (; i < text.size(); ++i) {
      if (text[i] == close) {
        if (close != ']' && i + 1 < text.size() && text[i + 1] == close) {
          value += close;
          ++i;
          continue;
        }
        break;
      }
      value += text[i];
    }
    if (!value.empty()) found.push_back({std::move(value), pos + 1, i});
    return;
  }
  size_t end = pos;
  while (end < text.size() && !IsBlank(text[end]) && text[end] != ';' && text[end] != ',' &&
         text[end] != ')')
    ++end;
  if (end > pos) found.push_back({AnsiString(text.substr(pos, end - pos)), pos, end});
}

// "PRAGMA [schema.]name = value" or "PRAGMA [schema.]name(value)" for a key pragma.
void CollectPragmaKey(std::string_view text, size_t pos, std::vector<TFound>& found) {
  pos = SkipBlanks(text, pos);
  std::string_view name;
  size_t end = ReadName(text, pos, name);
  if (end == pos) return;
  size_t next = SkipBlanks(text, end);
  if (next < text.size() && text[next] == '.') {
    pos = SkipBlanks(text, next + 1);
    end = ReadName(text, pos, name);
    if (end == pos) return;
    next = SkipBlanks(text, end);
  }
  if (std::none_of(std::begin(KeyPragmas), std::end(KeyPragmas),
                   [&](std::string_view k) { return SameText(k, name); }))
    return;
  if (next >= text.size()) return;
  if (text[next] == '=' || text[next] == '(') {
    ReadValue(text, SkipBlanks(text, next + 1), found);
  } else if (text[next] == '\'' || text[next] == '"') {
    // "PRAGMA key 'value'", which the engine refuses quoting the value.
    ReadValue(text, next, found);
  }
}

// The KEY clause of "ATTACH ... KEY value".
void CollectAttachKey(std::string_view text, size_t pos, std::vector<TFound>& found) {
  for (size_t i = pos; i < text.size(); ++i) {
    if (text[i] == ';') return;
    if (WordAt(text, i, "key")) {
      ReadValue(text, SkipBlanks(text, i + 3), found);
      return;
    }
  }
}

AnsiString PercentDecode(std::string_view s) {
  AnsiString out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int h = HexDigitValue(s[i + 1]);
      const int l = HexDigitValue(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The value of a key parameter whose name starts at Pos (after "?" or "&"): [Start, Stop), Stop
// at the end of the text, the first of Stops or, when BlankEnds, the first blank; false when no
// key parameter starts there.
bool UriKeyValueAt(std::string_view text, size_t pos, std::string_view stops, bool blankEnds,
                   size_t& start, size_t& stop) {
  for (std::string_view param : KeyUriParams) {
    const size_t eq = pos + param.size();
    if (eq >= text.size() || text[eq] != '=' || !SameText(text.substr(pos, param.size()), param))
      continue;
    start = stop = eq + 1;
    while (stop < text.size() && !(blankEnds && IsBlank(text[stop])) &&
           stops.find(text[stop]) == std::string_view::npos)
      ++stop;
    return true;
  }
  return false;
}

// "?name=value" or "&name=value" for a key parameter, in a message: a blank ends it too.
void CollectUriKey(std::string_view text, size_t pos, std::vector<TFound>& found) {
  size_t start = 0, stop = 0;
  if (!UriKeyValueAt(text, pos, "&#'\";)", true, start, stop) || stop == start) return;
  found.push_back({AnsiString(text.substr(start, stop - start)), start, stop, true});
}

// Every key value of Text where it stands, in the order of the text.
void CollectFound(std::string_view text, std::vector<TFound>& found) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '?' || c == '&') {
      CollectUriKey(text, i + 1, found);
    } else if ((c == 'p' || c == 'P') && WordAt(text, i, "pragma")) {
      CollectPragmaKey(text, i + 6, found);
    } else if ((c == 'a' || c == 'A') && WordAt(text, i, "attach")) {
      CollectAttachKey(text, i + 6, found);
    }
  }
}

// What may stand right before or after a key value that a message quotes: quotes, brackets and
// the signs of assignments, lists and URI parameters; or, before it, the ": " of a message that
// names something ("no such table: name"). A word between blanks is the message's own.
bool DelimitsValue(char c) {
  return std::string_view("'\"`[]()=&?#,;").find(c) != std::string_view::npos;
}

bool StandsAsValue(std::string_view text, size_t pos, size_t length) {
  const size_t end = pos + length;
  const bool before = pos == 0 || DelimitsValue(text[pos - 1]) ||
                      (pos >= 2 && text[pos - 1] == ' ' && text[pos - 2] == ':');
  const bool after = end == text.size() || DelimitsValue(text[end]) || text[end] == ':';
  return before && after;
}

}  // namespace

namespace {

// A value found, and its percent-decoded form when it is a URI parameter's and has one.
void AddFound(TFound& f, std::vector<AnsiString>& values) {
  AnsiString decoded = f.Uri ? PercentDecode(f.Value) : AnsiString();
  values.push_back(std::move(f.Value));
  if (!decoded.empty() && decoded != values.back()) values.push_back(std::move(decoded));
}

}  // namespace

void CollectKeyValues(std::string_view Text, std::vector<AnsiString>& Values) {
  std::vector<TFound> found;
  CollectFound(Text, found);
  for (TFound& f : found) AddFound(f, Values);
}

AnsiString MaskKeyText(std::string_view Text, std::span<const AnsiString> Secrets) {
  // The key values of the message itself, where they stand.
  std::vector<TFound> found;
  CollectFound(Text, found);
  std::vector<AnsiString> values(Secrets.begin(), Secrets.end());
  AnsiString result;
  size_t copied = 0;
  for (TFound& f : found) {
    if (f.Start < copied) continue;
    result.append(Text.substr(copied, f.Start - copied));
    result += SecretValueMask;
    copied = f.End;
    AddFound(f, values);
  }
  result.append(Text.substr(copied));
  // The secrets, and those values, wherever the message quotes them as values.
  std::erase_if(values, [](const AnsiString& v) { return v.empty(); });
  // The longest first, so that a key holding a shorter one is masked whole.
  std::sort(values.begin(), values.end(),
            [](const AnsiString& a, const AnsiString& b) { return a.size() > b.size(); });
  for (const AnsiString& value : values) {
    for (size_t pos = 0; (pos = result.find(value, pos)) != AnsiString::npos;) {
      if (!StandsAsValue(result, pos, value.size())) {
        ++pos;
        continue;
      }
      result.replace(pos, value.size(), SecretValueMask);
      pos += std::string_view(SecretValueMask).size();
    }
  }
  return result;
}

AnsiString MaskUriKeys(std::string_view Text) {
  AnsiString result;
  size_t copied = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    size_t start = 0, stop = 0;
    if ((Text[i] != '?' && Text[i] != '&') ||
        !UriKeyValueAt(Text, i + 1, "&#'\"", false, start, stop))
      continue;
    if (stop == start) continue;  // an empty key shows as it is
    result.append(Text.substr(copied, start - copied));
    result += SecretValueMask;
    copied = stop;
    i = stop - 1;
  }
  result.append(Text.substr(copied));
  return result;
}
