// The status, verb and scheme tables and the header collections.

#include "security/web/HxHttp.h"

#include "core/NyFunctions_Dates.h"
#include "crypto/NyBase64.h"
#include "rtl/SysUtils.h"
#include "security/foundation/HxUtils.h"

// Turns a request's properties and its extra fields into the header text sent to the server, and
// keeps the tables that map statuses, verbs and schemes to their wire values. The request header
// collection works in two halves: its check on new items keeps out names that have a property, and
// its text builder writes those names from the request itself, then adds the collected items. The
// builder reads the owning request's current state, so the same collection gives different text
// for a tunnel's CONNECT, for the request proper and after a redirect to another origin.
NY_CLASS_IMPL(HttpException, Exception)

namespace {

// So that an HTTP error raised on another thread (a receive loop, a pipe's callback) reaches
// its caller with its status and the server's text.
const struct THttpExceptionRegistration {
  THttpExceptionRegistration() noexcept {
    // This runs during static initialization, where an escaping exception would end the program
    // before main.
    try {
      RegisterExceptionClass<HttpException>();
    } catch (...) {
      // Without the registration a copy is a plain Exception with the same message.
    }
  }
} HttpExceptionRegistration;

}  // namespace
NY_CLASS_IMPL(THxWebHeaderCollection, TStrValueStringList)
NY_CLASS_IMPL(THxWebRequestHeaderCollection, THxWebHeaderCollection)
NY_CLASS_IMPL(THxWebResponseHeaderCollection, THxWebHeaderCollection)

const std::array<Int32, 65> StatusCodeToNumber = {
    202, 208, 502, 400, 409, 100, 201, 103, 417, 424, 403, 302, 504, 410, 505, 226, 507,
    500, 411, 423, 508, 405, 421, 301, 300, 207, 511, 204, 203, 406, 510, 404, 501, 304,
    200, 206, 402, 308, 412, 428, 102, 407, 302, 307, 303, 416, 413, 431, 408, 414, 205,
    303, 503, 101, 307, 429, 401, 451, 422, 415, 306, 426, 305, 506, 0};

// Indexed by THxRequestMethod, so the order must follow that enum: rmPOST is 3 and gives "POST".
const std::array<const char*, 9> RequestMethodNames = {"GET",    "HEAD",  "OPTIONS", "POST", "PUT",
                                                       "DELETE", "TRACE", "CONNECT", "PATCH"};

// The scheme names include their colon, and a lookup must pass it too.
const std::array<std::pair<const char*, const char*>, 18> SchemeDefaultPorts = {{
    {"http:", "80"},
    {"https:", "443"},
    {"ws:", "80"},
    {"wss:", "443"},
    {"ftp:", "21"},
    {"telnet:", "23"},
    {"smtp:", "25"},
    {"whois:", "43"},
    {"whois++:", "63"},
    {"gopher:", "70"},
    {"pop3:", "110"},
    {"nntp:", "119"},
    {"news:", "119"},
    {"imap2:", "143"},
    {"irc:", "194"},
    {"wais:", "210"},
    {"imap3:", "220"},
    {"ldap:", "389"},
}};

// GetText writes each of these names itself; accepting one as a free item as well could send the
// field twice. Authorization is not listed, so it can be added as an item.
const std::array<const char*, 19> ProtectedRequestHeaders = {
    "Accept",    "Cache-Control",    "Connection", "Content-Length", "Content-Type",      "Cookie",
    "Date",      "Expect",           "From",       "Host",           "If-Modified-Since", "Port",
    "Pragma",    "Proxy-Connection", "Range",      "Referer",        "Transfer-Encoding", "Upgrade",
    "User-Agent"};

// Several codes share a number and the lowest index wins: 302 gives scFound, not scRedirect, and
// 307 gives scRedirectKeepVerb, not scTemporaryRedirect. Compare numbers rather than codes where
// such a pair matters.
THxHttpStatusCode StatusCodeIndex(Int32 Status) {
  for (size_t i = 0; i < StatusCodeToNumber.size(); ++i)
    if (StatusCodeToNumber[i] == Status) return static_cast<THxHttpStatusCode>(i);
  return scUnknown;
}

// Case is ignored. "HTTPS:" gives 443, while "https" without the colon matches nothing and falls
// through to 80.
AnsiString THxHttpWebRequest::DefaultPortForScheme(std::string_view Scheme) {
  for (const auto& [scheme, port] : SchemeDefaultPorts)
    if (AnsiSameText(Scheme, scheme)) return port;
  return "80";
}

// ---------------------------------------------------------------------------------------------
// Header collections

AnsiString THxWebHeaderCollection::GetAsText(std::string_view Separator) const {
  AnsiStringBuilder text(1024);
  for (Integer i = 0; i < GetCount(); ++i) {
    text.Append(GetKey(i));
    text.Append(Separator);
    text.Append(GetValue(i));
    text.Append("\r\n");
  }
  return text.ToString();
}

// Replaces the whole collection. The first '=' splits a line, so "a=b=c" becomes key "a" with
// value "b=c"; a line without '=', or starting with it, becomes a key with an empty value.
void THxWebHeaderCollection::SetAsNameValueText(std::string_view Text) {
  Clear();
  size_t i = 0;
  while (i < Text.size()) {
    size_t end = i;
    while (end < Text.size() && Text[end] != '\r' && Text[end] != '\n') ++end;
    const std::string_view line = Text.substr(i, end - i);
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos && eq > 0)
      Add(line.substr(0, eq), line.substr(eq + 1));
    else
      Add(line, "");
    i = end;
    // CR LF, a lone CR and a lone LF each end one line, and a line end closing the text adds no
    // further item.
    if (i < Text.size() && Text[i] == '\r') ++i;
    if (i < Text.size() && Text[i] == '\n') ++i;
  }
}

// An assigned handler replaces the name check entirely and refuses an item by raising.
void THxWebRequestHeaderCollection::CheckNewStrValue(std::string_view Key, std::string_view Value) {
  if (OnCheckNewStrValue) {
    OnCheckNewStrValue(AnsiString(Key), AnsiString(Value));
    return;
  }
  for (const char* name : ProtectedRequestHeaders)
    if (AnsiSameText(Key, name)) throw Exception(Format(hxhttp::sprotectedheader, {Key}));
}

namespace {

void AddField(AnsiStringBuilder& text, std::string_view name, std::string_view value) {
  text.Append(name);
  text.Append(": ");
  text.Append(value);
  text.Append("\r\n");
}

// User "a" with password "b" encodes "a:b" and gives "Basic YTpi".
AnsiString BasicValue(const AnsiString& user, const AnsiString& password) {
  const AnsiString plain = user + ":" + password;
  const TBytes encoded = TBase64::Encode(TBytes(plain.begin(), plain.end()));
  return "Basic " + AnsiString(encoded.begin(), encoded.end());
}

bool NeedsQuotes(std::string_view item) {
  // The cast keeps bytes from 0x80 up, as in UTF-8 text, from comparing as negative and so
  // counting as control characters.
  for (char c : item)
    if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ';') return true;
  return false;
}

bool IsProxyField(std::string_view name) {
  return name.size() >= 6 && AnsiSameText(name.substr(0, 6), "Proxy-");
}

}  // namespace

// The result ends after the last field's CR LF; the empty line that closes an HTTP head is not
// part of it.
AnsiString THxWebRequestHeaderCollection::GetText() const {
  THxHttpWebRequest& r = *Request;
  AnsiStringBuilder text(1024);
  // A Host set by the application belongs to the first origin, so after a redirect elsewhere the
  // current URL's host is used. Nothing is put between UrlHost and UrlPort, so UrlPort must bring
  // its own colon.
  if (!r.FHost.empty() && !r.CredentialsDropped)
    AddField(text, "Host", r.FHost);
  else
    AddField(text, "Host", r.UrlHost + r.UrlPort);

  const bool proxy = r.UsesHttpProxy();
  // Proxy fields travel only on the tunnel's CONNECT, never through the tunnel to the origin.
  if (proxy && r.FMethod == rmCONNECT) {
    if (r.FKeepAlive) AddField(text, "Proxy-Connection", "keep-alive");
    AddField(text, "Port", IntToStr(r.EffectivePort));
    const THxNetworkCredential& pc = r.FProxy.GetCredentials();
    if (!pc.UserName.empty() && !pc.Password.empty())
      AddField(text, "Proxy-Authorization", BasicValue(pc.UserName, pc.Password));
    for (Integer i = 0; i < GetCount(); ++i)
      if (IsProxyField(GetKey(i))) AddField(text, GetKey(i), GetValue(i));
  }

  // Everything in this block is meant for the origin. Credentials, cookies and collected fields
  // would otherwise reach the proxy in the CONNECT head, before the tunnel exists.
  if (!r.SendingTunnelConnect) {
    switch (r.FCachePolicy.Level) {
      case clDefault:
        break;
      case clNoCacheNoStore:
        text.Append("Cache-Control: no-store,no-cache\r\nPragma: no-cache\r\n");
        break;
      case clReload:
        text.Append("Cache-Control: no-cache\r\nPragma: no-cache\r\n");
        break;
      default:
        AssertionFailed("unknown cache level", "NyHttp", __LINE__);
    }
    const THxNetworkCredential& c = r.FCredentials;
    if (!r.CredentialsDropped) {
      // Basic needs both a user name and a password; with either one empty no field is sent.
      if (c.AuthenticationType == watBasic && !c.UserName.empty() && !c.Password.empty())
        AddField(text, "Authorization", BasicValue(c.UserName, c.Password));
      else if (c.AuthenticationType == watBearerToken && !c.Token.empty())
        AddField(text, "Authorization", "Bearer " + c.Token);
    }
    if (!r.FUpgrade.empty()) AddField(text, "Upgrade", r.FUpgrade);
    // Must run before FConnection is read on the next line. It is a non-const call, so building
    // the text can change the request although GetText is const.
    r.UpdateConnectionHeader();
    if (!r.FConnection.empty()) AddField(text, "Connection", r.FConnection);
    if (r.FDate != 0) AddField(text, "Date", DateTimeToRfc1123Str(r.FDate));
    if (!r.FTransferEncoding.empty()) AddField(text, "Transfer-Encoding", r.FTransferEncoding);
    if (!r.FAccept.empty()) AddField(text, "Accept", r.FAccept);
    if (!r.FExpect.empty()) AddField(text, "Expect", r.FExpect);
    if (!r.FFrom.empty()) AddField(text, "From", r.FFrom);
    if (r.FIfModifiedSince != 0)
      AddField(text, "If-Modified-Since", DateTimeToRfc1123Str(r.FIfModifiedSince));
    if (!r.FRange.empty()) AddField(text, "Range", r.FRange);
    if (!r.FReferer.empty()) AddField(text, "Referer", r.FReferer);
    if (r.FCookies.Count() > 0) {
      AnsiString cookie;
      for (int i = 0; i < r.FCookies.Count(); ++i) {
        const AnsiString item = r.FCookies.Strings(i);
        if (i > 0) cookie += ';';
        // An item is quoted whole, name included, and inner quotes are doubled: the items a=1 and
        // b=x y give a=1;"b=x y".
        if (NeedsQuotes(item)) {
          cookie += '"';
          for (char ch : item) {
            if (ch == '"') cookie += '"';
            cookie += ch;
          }
          cookie += '"';
        } else {
          cookie += item;
        }
      }
      AddField(text, "Cookie", cookie);
    }
    switch (r.FMethod) {
      case rmOPTIONS:
      case rmPOST:
      case rmPUT:
      case rmDELETE:
      case rmTRACE:
      case rmPATCH:
        if (!r.FContentType.empty()) AddField(text, "Content-Type", r.FContentType);
        // -1 means no length was set, while 0 is sent as "Content-Length: 0". A chunked body
        // carries its own end, and HTTP does not allow both framings in one message.
        if (r.FContentLength >= 0 && !r.FSendChunked)
          AddField(text, "Content-Length", IntToStr(r.FContentLength));
        break;
      default:
        break;
    }
    for (Integer i = 0; i < GetCount(); ++i) {
      // With a proxy these fields went out on the CONNECT above; without one they are sent like
      // the other items.
      if (proxy && IsProxyField(GetKey(i))) continue;
      AddField(text, GetKey(i), GetValue(i));
    }
  }
  // Outside the block, so the proxy's CONNECT carries it as well.
  if (!r.FUserAgent.empty()) AddField(text, "User-Agent", r.FUserAgent);
  return text.ToString();
}
