// Web values and the URL and header-text parser.

#include "security/web/HxSecureConnection.h"

#include "rtl/SysUtils.h"

// Copies the small web values between objects and cuts URLs, header lines and token lists into
// their parts. Each AssignTo fills a target of its own kind field by field and leaves other
// targets to the base class. The parser methods are static and keep no state: they work on the
// text passed in and hand results back through reference arguments or return values. Only version
// parsing throws an error of its own; the text splitters answer missing parts with empty strings.
NY_CLASS_IMPL(THxVersion, TPersistent)
NY_CLASS_IMPL(THxNetworkCredential, TPersistent)
NY_CLASS_IMPL(THxWebProxy, TPersistent)

namespace {

// Low enough that Parse can check after the arithmetic: the largest accepted part times 10 plus 9
// is 1342177279, which still fits an Int32.
constexpr Int32 MaxVersionPart = 134217727;
constexpr std::string_view UrlUnchanged =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*-._";

// A narrower set than Trim uses: other control characters stay part of a parameter.
bool IsParamSpace(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// THxVersion

void THxVersion::AssignTo(TPersistent* Dest) const {
  if (auto* d = dynamic_cast<THxVersion*>(Dest)) {
    d->Major = Major;
    d->Minor = Minor;
    d->Build = Build;
    d->Revision = Revision;
    return;
  }
  TPersistent::AssignTo(Dest);
}

bool THxVersion::IsEqual(const THxVersion& Other) const {
  return Major == Other.Major && Minor == Other.Minor && Build == Other.Build &&
         Revision == Other.Revision;
}

// Major and Minor are written even when 0; a negative Build or Revision is left out, so 1, 2, -1,
// -1 gives "1.2".
AnsiString THxVersion::ToString() const {
  AnsiString s = IntToStr(Major) + "." + IntToStr(Minor);
  if (Build >= 0) s += "." + IntToStr(Build);
  if (Revision >= 0) s += "." + IntToStr(Revision);
  return s;
}

void THxVersion::Parse(std::string_view Text) {
  int part = 0;
  Int32 number = 0;
  for (char c : Text) {
    // A dot stores the number collected so far; the last number has no dot after it and is stored
    // by the switch below. A fourth dot-ended part is refused here.
    if (c == '.') {
      if (part == 0)
        Major = number;
      else if (part == 1)
        Minor = number;
      else if (part == 2)
        Build = number;
      else
        throw EConvertError(hxsecureconnection::sinvalidversion);
      ++part;
      number = 0;
      continue;
    }
    if (!IsAsciiDigit(c)) throw EConvertError(hxsecureconnection::sinvalidversion);
    number = number * 10 + (c - '0');
    if (number > MaxVersionPart) throw EConvertError(hxsecureconnection::sinvalidversion);
  }
  // part now equals the number of dots. Fields the text did not reach are set to -1, so values
  // from an earlier Parse do not survive: "1.2" ends with part 1, Minor 2 and no Build or
  // Revision.
  switch (part) {
    case 0:
      throw EConvertError(hxsecureconnection::sinvalidversion);
    case 1:
      Minor = number;
      Build = -1;
      Revision = -1;
      break;
    case 2:
      Build = number;
      Revision = -1;
      break;
    default:
      Revision = number;
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Credentials and proxy

void THxNetworkCredential::AssignTo(TPersistent* Dest) const {
  if (auto* d = dynamic_cast<THxNetworkCredential*>(Dest)) {
    d->AuthenticationType = AuthenticationType;
    d->Domain = Domain;
    d->Password = Password;
    d->UserName = UserName;
    d->Token = Token;
    return;
  }
  TPersistent::AssignTo(Dest);
}

void THxWebProxy::AssignTo(TPersistent* Dest) const {
  if (auto* d = dynamic_cast<THxWebProxy*>(Dest)) {
    d->Address = Address;
    d->Port = Port;
    d->SocksVersion = SocksVersion;
    // Copies into the target's own credentials object, so references obtained from its
    // GetCredentials stay good.
    d->Credentials.Assign(&Credentials);
    d->UseSystemSettings = UseSystemSettings;
    return;
  }
  TPersistent::AssignTo(Dest);
}

// ---------------------------------------------------------------------------------------------
// THxHttpParser

void THxHttpParser::ParseURL(std::string_view URL, AnsiString& Scheme, AnsiString& User,
                             AnsiString& Password, AnsiString& Host, AnsiString& Port,
                             AnsiString& Path, AnsiString& Document, AnsiString& Params,
                             AnsiString& Query, AnsiString& Fragment) {
  // The outputs are emptied before URL is read, so URL must not be a view of one of them. From
  // here on Path holds the text still to be split, and each step cuts its piece off.
  Scheme.clear();
  User.clear();
  Password.clear();
  Host.clear();
  Port.clear();
  Document.clear();
  Params.clear();
  Query.clear();
  Fragment.clear();
  Path.assign(URL);

  if (Path.size() >= 3) {
    size_t i = 0;
    // Stopping at size - 2 keeps Path[i + 1] inside the text for the test after the loop.
    while (i < Path.size() - 2) {
      const char c = Path[i];
      if (!(IsAsciiLetter(c) || IsAsciiDigit(c) || c == '+' || c == '-' || c == '.')) break;
      ++i;
    }
    if (Path[i] == ':' && Path[i + 1] == '/') {
      Scheme = Path.substr(0, i + 1);
      Path.erase(0, i + 1);
    }
  }
  // The fragment goes before the query, so a "?" behind the "#" stays in the fragment.
  if (const size_t p = Path.find('#'); p != AnsiString::npos) {
    Fragment = Path.substr(p);
    Path.erase(p);
  }
  if (const size_t p = Path.find('?'); p != AnsiString::npos) {
    Query = Path.substr(p);
    Path.erase(p);
  }
  // Text after "//" up to the next slash is the host. Without "//", the text before the first
  // slash is the host, and a leading single slash means there is none.
  if (Path.starts_with("//")) {
    const size_t p = Path.find('/', 2);
    if (p == AnsiString::npos) {
      Host = Path.substr(2);
      Path.clear();
    } else {
      Host = Path.substr(2, p - 2);
      Path.erase(0, p);
    }
  } else if (const size_t p = Path.find('/'); p == AnsiString::npos) {
    Host = Path;
    Path.clear();
  } else if (p > 0) {
    Host = Path.substr(0, p);
    Path.erase(0, p);
  }
  if (const size_t p = Path.find(';'); p != AnsiString::npos) {
    Params = Path.substr(p);
    Path.erase(p);
  }
  // A dot anywhere in the path makes the part after the last slash the document: "/a/b.html"
  // splits into "/a/" and "b.html", while "/a/b" stays whole in Path.
  if (Path.find('.') != AnsiString::npos) {
    if (const size_t p = Path.rfind('/'); p != AnsiString::npos) {
      Document = Path.substr(p + 1);
      Path.erase(p + 1);
    }
  }
  if (Path.empty()) Path = "/";
  if (!Host.empty()) {
    // The user part must leave Host before the port is looked for, as it may hold a colon too:
    // "u:p@h:81" gives User "u", Password "p", Host "h" and Port ":81".
    if (const size_t p = Host.find('@'); p != AnsiString::npos) {
      User = Host.substr(0, p);
      Host.erase(0, p + 1);
    }
    if (const size_t p = User.find(':'); p != AnsiString::npos) {
      Password = User.substr(p + 1);
      User.erase(p);
    }
    if (const size_t p = Host.find(':'); p != AnsiString::npos) {
      Port = Host.substr(p);
      Host.erase(p);
    }
  }
}

// Index starts at 1, and fields are not trimmed. An empty result can mean an empty field or an
// index out of range; FieldCount tells them apart.
AnsiString THxHttpParser::ExtractField(std::string_view S, char Separator, Int32 Index) {
  if (S.empty() || Index <= 0) return {};
  size_t start = 0;
  for (Int32 n = 1; n < Index; ++n) {
    const size_t p = S.find(Separator, start);
    if (p == std::string_view::npos) return {};
    start = p + 1;
  }
  const size_t end = S.find(Separator, start);
  return AnsiString(S.substr(start, end == std::string_view::npos ? S.npos : end - start));
}

// Counts separators plus one, so "a," has two fields, the second empty.
Int32 THxHttpParser::FieldCount(std::string_view S, char Separator) {
  if (S.empty()) return 0;
  Int32 n = 1;
  for (char c : S)
    if (c == Separator) ++n;
  return n;
}

void THxHttpParser::ParseHeader(std::string_view Line, AnsiString& Name, AnsiString& Value) {
  const size_t p = Line.find(':');
  if (p == std::string_view::npos) {
    Name.assign(Line);
    Value.clear();
    return;
  }
  Name.assign(Line.substr(0, p));
  // Only the first colon divides the line, so "Host: a:80" keeps "a:80" as its value.
  Value = Trim(Line.substr(p + 1));
}

void THxHttpParser::SplitAndTrim(std::vector<AnsiString>& Items, std::string_view S,
                                 char Separator) {
  Items.clear();
  size_t start = 0;
  for (size_t p; (p = S.find(Separator, start)) != std::string_view::npos; start = p + 1)
    Items.push_back(Trim(S.substr(start, p - start)));
  // Empty items between separators are kept, but nothing is added after a final one: "a,,b," gives
  // "a", "" and "b".
  if (start < S.size()) Items.push_back(Trim(S.substr(start)));
}

// Compares whole trimmed items without regard to case, so "close" is not found in "closed".
bool THxHttpParser::HasToken(std::string_view Name, std::string_view List) {
  size_t start = 0;
  for (size_t p; (p = List.find(',', start)) != std::string_view::npos; start = p + 1)
    if (AnsiSameText(Trim(List.substr(start, p - start)), Name)) return true;
  return start < List.size() && AnsiSameText(Trim(List.substr(start)), Name);
}

// Changes the first matching item only; with no match NewValue is appended, and an empty NewValue
// removes the item. Each result is built completely before it is assigned, so List may be a view
// of Result.
void THxHttpParser::ReplaceToken(AnsiString& Result, std::string_view List, std::string_view Name,
                                 std::string_view NewValue) {
  size_t b = 0;
  for (size_t c; (c = List.find(',', b)) != std::string_view::npos; b = c + 1) {
    if (!AnsiSameText(Trim(List.substr(b, c - b)), Name)) continue;
    // Removal drops the item with the comma behind it: in "a, b, c" the item "b" spans b = 2 to c
    // = 4, leaving "a," and " c".
    if (NewValue.empty())
      Result = AnsiString(List.substr(0, b)) + AnsiString(List.substr(c + 1));
    else if (b == 0)
      Result = AnsiString(NewValue) + AnsiString(List.substr(c));
    else
      Result =
          AnsiString(List.substr(0, b)) + " " + AnsiString(NewValue) + AnsiString(List.substr(c));
    return;
  }
  // The last item has no comma behind it, so removal cuts at b - 1 to take the one before it: "a,
  // b" becomes "a".
  if (b < List.size() && AnsiSameText(Trim(List.substr(b)), Name)) {
    if (b == 0)
      Result = AnsiString(NewValue);
    else if (NewValue.empty())
      Result = AnsiString(List.substr(0, b - 1));
    else
      Result = AnsiString(List.substr(0, b)) + " " + AnsiString(NewValue);
    return;
  }
  if (List.empty())
    Result = AnsiString(NewValue);
  else if (NewValue.empty())
    Result = AnsiString(List);
  else
    Result = AnsiString(List) + ", " + AnsiString(NewValue);
}

std::unique_ptr<TStrValueStringList> THxHttpParser::ParseParameters(std::string_view Text) {
  auto result = std::make_unique<TStrValueStringList>();
  size_t first = 0;
  size_t last = Text.size();  // one past the end
  auto skipEnds = [&] {
    while (first < last && IsParamSpace(Text[first])) ++first;
    while (last > first && IsParamSpace(Text[last - 1])) --last;
  };
  skipEnds();
  // The length test keeps a lone brace from counting as both the opening and the closing one.
  if (last - first >= 2 && Text[first] == '{' && Text[last - 1] == '}') {
    ++first;
    --last;
    skipEnds();
  }
  // Takes at most one quote from each end; the second empty test covers text that was a single
  // quote.
  auto unquote = [](std::string_view s) {
    if (!s.empty() && s.front() == '"') s.remove_prefix(1);
    if (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
  };
  size_t i = first;
  while (i < last) {
    const size_t nameStart = i;
    size_t nameEnd = std::string_view::npos;  // one past the name
    size_t valueStart = std::string_view::npos;
    while (i < last && Text[i] != ',') {
      const char c = Text[i];
      // Jumps over a quoted run so that commas and separators inside it do not split the item. A
      // run not closed before last extends to the end.
      if (c == '"') {
        const size_t q = Text.find('"', i + 1);
        i = q == std::string_view::npos || q >= last ? last : q + 1;
      } else if (c == '=' || c == ':') {
        nameEnd = i;
        ++i;
        while (i < last && IsParamSpace(Text[i])) ++i;
        valueStart = i;
      } else {
        ++i;
      }
    }
    const size_t itemEnd = i;
    if (nameEnd == std::string_view::npos) nameEnd = itemEnd;
    const std::string_view name = unquote(Text.substr(nameStart, nameEnd - nameStart));
    std::string_view value;
    if (valueStart != std::string_view::npos && valueStart <= itemEnd)
      value = unquote(Text.substr(valueStart, itemEnd - valueStart));
    // Items without a name are dropped, and a name without a separator gets an empty value:
    // {a="x,y", b} yields a with "x,y" and b with "".
    if (!name.empty()) result->Add(name, value);
    if (i < last) ++i;  // the ","
    while (i < last && IsParamSpace(Text[i])) ++i;
  }
  return result;
}

AnsiString THxHttpParser::UrlEncode(std::string_view Text, const Encoding* Enc) {
  if (Text.empty()) return {};
  if (!Enc) Enc = Encoding::UTF8();
  AnsiString out;
  out.reserve(Text.size() * 3);
  static constexpr char Hex[] = "0123456789ABCDEF";
  for (char c : Text) {
    if (c == ' ') {
      out += '+';
      continue;
    }
    if (UrlUnchanged.find(c) != std::string_view::npos) {
      out += c;
      continue;
    }
    const TBytes bytes = Enc->GetBytes(std::string_view(&c, 1));
    bool usable = !bytes.empty();
    // A "?" produced from any other character is taken as the encoding's substitute for one it
    // cannot express, so those bytes are not used.
    if (c != '?')
      for (Byte b : bytes)
        if (b == '?') usable = false;
    if (usable) {
      for (Byte b : bytes) {
        // Each byte becomes two hex digits, high half first: "&" is 0x26 in UTF-8 and gives "%26".
        out += '%';
        out += Hex[b >> 4];
        out += Hex[b & 15];
      }
    } else {
      // The cast keeps characters above 127 from printing as negative numbers where char is
      // signed: 0xE9 gives "&#233;".
      out += "&#" + IntToStr(static_cast<unsigned char>(c)) + ";";
    }
  }
  return out;
}
