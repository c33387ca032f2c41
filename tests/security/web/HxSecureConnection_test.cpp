// Web values, the URL and token parsers, the status tables and the pool key.

#include <gtest/gtest.h>

#include <functional>

#include "security/foundation/HxErrors.h"
#include "security/web/HxHttp.h"
#include "security/web/HxSecureConnection.h"

namespace {

// The ten parts keep their delimiters: the scheme ends in its colon, and ":8080", ";p", "?q=1" and
// "#frag" start with their sign, while user, password and host come bare.
TEST(HttpParser, ParseUrl) {
  struct Case {
    const char* url;
    const char* parts[10];  // scheme user password host port path document params query fragment
  };
  // Without "//" no scheme is recognised, so "mailto:x" gives the host "mailto" and the port ":x".
  // A URL with no path gets "/". "/v1.2/api" is cut after its last slash into "/v1.2/" and "api",
  // but the single segment "/x" stays whole in the path and leaves the document empty.
  const Case cases[] = {
      {"http://host:8080/dir/file.txt;p?q=1#frag",
       {"http:", "", "", "host", ":8080", "/dir/", "file.txt", ";p", "?q=1", "#frag"}},
      {"https://u:p@h/x", {"https:", "u", "p", "h", "", "/x", "", "", "", ""}},
      {"host:8080/a", {"", "", "", "host", ":8080", "/a", "", "", "", ""}},
      {"mailto:x", {"", "", "", "mailto", ":x", "/", "", "", "", ""}},
      {"http://host", {"http:", "", "", "host", "", "/", "", "", "", ""}},
      {"http://host/v1.2/api", {"http:", "", "", "host", "", "/v1.2/", "api", "", "", ""}},
  };
  for (const Case& c : cases) {
    AnsiString p[10];
    THxHttpParser::ParseURL(c.url, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9]);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], c.parts[i]) << c.url << " part " << i;
  }
}

TEST(HttpParser, Tokens) {
  // The match ignores case and the blank after the comma.
  EXPECT_TRUE(THxHttpParser::HasToken("chunked", "gzip, Chunked"));
  EXPECT_FALSE(THxHttpParser::HasToken("x", ""));
  struct Case {
    const char *list, *name, *value, *result;
  };
  // An empty value removes the token together with its separator. A name that is not in the list
  // appends the value, with no separator when the list was empty, and changes nothing when the
  // value is empty too.
  const Case cases[] = {
      {"keep-alive, Upgrade", "keep-alive", "close", "close, Upgrade"},
      {"a, b, c", "b", "", "a, c"},
      {"a, b, c", "b", "x", "a, x, c"},
      {"a, b", "b", "", "a"},
      {"a, b", "b", "x", "a, x"},
      {"a", "a", "y", "y"},
      {"a, b", "z", "", "a, b"},
      {"", "z", "t", "t"},
      {"a", "z", "t", "a, t"},
  };
  for (const Case& c : cases) {
    AnsiString result;
    THxHttpParser::ReplaceToken(result, c.list, c.name, c.value);
    EXPECT_EQ(result, c.result) << c.list << " / " << c.name;
  }
  std::vector<AnsiString> items;
  // A blank item between two separators stays as an empty string, but the separator at the end
  // adds no item.
  THxHttpParser::SplitAndTrim(items, " a ; ;b;", ';');
  EXPECT_EQ(items, (std::vector<AnsiString>{"a", "", "b"}));
}

TEST(HttpParser, UrlEncodeMatchesQuotePlus) {
  // urllib.parse.quote_plus(text, safe="*") for these texts.
  EXPECT_EQ(THxHttpParser::UrlEncode("a b*~"), "a+b*%7E");
  EXPECT_EQ(THxHttpParser::UrlEncode("?"), "%3F");
  // Each byte is escaped on its own, so the two UTF-8 bytes of one letter give two escapes.
  EXPECT_EQ(THxHttpParser::UrlEncode("\xC3\xA9&="), "%C3%A9%26%3D");
}

TEST(HttpParser, ParseParameters) {
  // The comma inside the quotes does not split, the outer braces are dropped, and a colon
  // separates name and value as well as "=" does, which leaves four entries.
  auto list =
      THxHttpParser::ParseParameters(" { realm=\"a, b\", nonce = \"n\" , flag, qop:auth } ");
  ASSERT_EQ(list->GetCount(), 4);
  EXPECT_EQ(list->GetValueByKey("realm"), "a, b");
  // The blank before "=" stays in the key, so this entry is read by index and not by name.
  EXPECT_EQ(list->GetKey(1), "nonce ");
  EXPECT_EQ(list->GetValue(1), "n\" ");  // blanks after the closing quote stay
  EXPECT_EQ(list->GetKey(2), "flag");
  EXPECT_EQ(list->GetValue(2), "");
  EXPECT_EQ(list->GetValueByKey("qop"), "auth");
}

TEST(WebValues, VersionParse) {
  THxVersion v;
  v.Parse("1.1");
  EXPECT_EQ(v.ToString(), "1.1");
  v.Parse("1.2.3.4");
  EXPECT_EQ(v.ToString(), "1.2.3.4");
  // 134217727 is 2^27 - 1, the largest part accepted; the list below shows that one more throws.
  v.Parse("1.134217727");
  EXPECT_EQ(v.Minor, 134217727);
  // In turn: too few parts, no text, too many parts, a part that is no number, and a part over the
  // limit.
  for (const char* bad : {"1", "", "1.2.3.4.5", "1.a", "1.134217728"})
    EXPECT_THROW(v.Parse(bad), EConvertError) << bad;
  // A part of -1 is left out, yet the parts after it are still printed.
  EXPECT_EQ(THxVersion(1, 2, -1, 5).ToString(), "1.2.5");
}

TEST(HttpTables, StatusAndPorts) {
  EXPECT_EQ(StatusCodeIndex(302), scFound);
  EXPECT_EQ(StatusCodeIndex(303), scRedirectMethod);
  EXPECT_EQ(StatusCodeIndex(307), scRedirectKeepVerb);
  // A code that is not in the table maps to scUnknown instead of raising an error.
  EXPECT_EQ(StatusCodeIndex(0), scUnknown);
  EXPECT_EQ(StatusCodeIndex(999), scUnknown);
  // The scheme is compared without case but needs its colon, the form ParseURL returns; without
  // the colon the port falls back to 80.
  EXPECT_EQ(THxHttpWebRequest::DefaultPortForScheme("HTTPS:"), "443");
  EXPECT_EQ(THxHttpWebRequest::DefaultPortForScheme("https"), "80");
}

TEST(HttpHeaders, ProtectedNames) {
  THxHttpWebRequest request("http://h/");
  try {
    request.Headers().Add("content-type", "x");
    // Reached only when Add accepts the name; without it the test would pass though nothing was
    // thrown.
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(
        e.Message,
        "The 'content-type' header must be modified using the appropriate property or method");
  }
  EXPECT_NO_THROW(request.Headers().Add("Authorization", "x"));
  // A line without "=" becomes a name with an empty value, and on output every line ends in CRLF,
  // the last one too.
  request.Headers().SetAsNameValueText("a=1\r\nb");
  EXPECT_EQ(request.Headers().GetAsNameValueText(), "a=1\r\nb=\r\n");
}

TEST(SecureConnection, PoolKey) {
  THxSecureConnectionParameters a, b;
  a.HostName = "Host";
  b.HostName = "host";
  b.Timeout = 99;
  // Host names are compared without case, and the timeout is not part of the key.
  EXPECT_TRUE(a.IsEqual(&b));
  // Each change goes to a fresh copy of a, so a field that IsEqual ignored could not hide behind
  // another one.
  for (auto change : std::initializer_list<void (*)(THxSecureConnectionParameters&)>{
           [](THxSecureConnectionParameters& p) { p.AsyncReading = false; },
           [](THxSecureConnectionParameters& p) { p.IsSecure = true; },
           [](THxSecureConnectionParameters& p) { p.ProxyOptions.Username = "u"; },
           [](THxSecureConnectionParameters& p) { p.UserAgent = "x"; }}) {
    THxSecureConnectionParameters c;
    c.Assign(&a);
    change(c);
    EXPECT_FALSE(a.IsEqual(&c));
  }
  EXPECT_FALSE(a.IsEqual(nullptr));
}

// TLS settings join the key of secure connections only; a copy carries them.
TEST(SecureConnection, PoolKeyWithTlsSettings) {
  THxSecureConnectionParameters a;
  a.HostName = "h";
  THxSecureConnectionParameters plain;
  plain.Assign(&a);
  plain.SSLOptions.TrustServerCertificate = true;
  // Both sides are plain here, so the differing TLS option does not count.
  EXPECT_TRUE(a.IsEqual(&plain));
  a.IsSecure = true;
  THxMemoryStorage storage;
  for (auto change : std::initializer_list<void (*)(THxSSLClientOptions&)>{
           [](THxSSLClientOptions& o) { o.TrustServerCertificate = true; },
           [](THxSSLClientOptions& o) { o.IgnoreServerCertificateValidity = true; },
           [](THxSSLClientOptions& o) { o.Protocols = ProtocolBit(spTls13); },
           [](THxSSLClientOptions& o) { o.ClientCertificateName = "me"; },
           [](THxSSLClientOptions& o) { o.ServerName = "other"; },
           [](THxSSLClientOptions& o) { o.GetCipherSuites().Clear(); },
           [](THxSSLClientOptions& o) { o.OnObtainCRL = [](auto&&...) {}; }}) {
    THxSecureConnectionParameters c;
    c.Assign(&a);
    // Checked before the change: it shows that Assign carried the options over, and that the
    // inequality below comes from the change alone.
    EXPECT_TRUE(a.IsEqual(&c));
    change(c.SSLOptions);
    EXPECT_FALSE(a.IsEqual(&c));
  }
  THxSecureConnectionParameters c;
  c.Assign(&a);
  c.SSLOptions.SetStorage(&storage);
  EXPECT_FALSE(a.IsEqual(&c));
  // Once both sides hold the same storage the keys match again.
  a.SSLOptions.SetStorage(&storage);
  EXPECT_TRUE(a.IsEqual(&c));
}

TEST(SecureConnection, InitTwiceAndSecureWithoutClient) {
  THxSecureConnectionParameters params;
  params.HostName = "127.0.0.1";
  params.Port = 1;
  auto* c = new THxSecureConnection;
  c->Init(params);
  EXPECT_THROW(c->Init(params), Exception);
  c->Release();
  params.IsSecure = true;
  // The factory is shared by the whole process. With an empty one, Init of a secure connection has
  // nothing to build its client with and throws.
  SetSecureClientFactory({});
  auto* s = new THxSecureConnection;
  EXPECT_THROW(s->Init(params), EHxError);
  s->Release();
  // Puts the factory back for the tests that follow. EXPECT_THROW does not end the test when it
  // fails, so this line is still reached.
  SetSecureClientFactory(CreateSSLSecureClient);
}

// Before TLS is on, a secure connection has no session; the session operations tell plain
// connections and missing arguments apart.
TEST(SecureConnection, SessionOperationsOnPlainAndSecure) {
  THxSecureConnectionParameters params;
  params.HostName = "127.0.0.1";
  params.Port = 1;
  auto* plain = new THxSecureConnection;
  plain->Init(params);
  params.IsSecure = true;
  auto* secure = new THxSecureConnection;
  secure->Init(params);
  auto* other = new THxSecureConnection;
  other->Init(params);
  // Secure parameters alone do not make the connection report itself secure; TLS has to be started
  // first.
  EXPECT_FALSE(secure->GetIsSecure());
  EXPECT_EQ(secure->GetSessionInfo(), nullptr);
  EXPECT_EQ(plain->GetSessionInfo(), nullptr);
  // Gives the error code of an EHxError, or -1 when nothing was thrown. Exceptions of other types
  // pass through and fail the test.
  auto code = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const EHxError& e) {
      return static_cast<int>(e.ErrorCode);
    }
    return -1;
  };
  THxSSLSessionInfo info;
  // Each call has a single cause of failure, so these lines do not fix the order in which the
  // checks are made.
  EXPECT_EQ(code([&] { secure->SetSessionInfo(nullptr); }), seInvalidInputArgs);
  EXPECT_EQ(code([&] { plain->SetSessionInfo(&info); }), seConnectionNotSecure);
  EXPECT_EQ(code([&] { secure->ResumeSessionFrom(nullptr); }), seInvalidInputArgs);
  EXPECT_EQ(code([&] { plain->ResumeSessionFrom(secure); }), seConnectionNotSecure);
  EXPECT_EQ(code([&] { secure->ResumeSessionFrom(plain); }), seSourceConnectionNotSecure);
  // A source that never started TLS has nothing to resume: ignored.
  EXPECT_EQ(code([&] { secure->ResumeSessionFrom(other); }), -1);
  // Renegotiating a plain connection must pass without an error; a throw here would fail the test.
  plain->Renegotiate();
  plain->Release();
  secure->Release();
  other->Release();
}

}  // namespace
