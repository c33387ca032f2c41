// The proxy handshakes against small fake proxies written here: the exact bytes of each request,
// replies split over many reads, bytes after a reply left for the caller, every refusal, the
// 255-byte limits of SOCKS5, targets that would change a CONNECT request, the system proxy
// settings, and the server side of SOCKS talking to the client side. No credential may appear in
// a message.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>
#include <thread>

#include "HxSocketTestUtil.h"
#include "TestUtil.h"
#include "security/foundation/HxVioTcp.h"

namespace {

using namespace hxtest;
using namespace std::chrono_literals;

// Used as the password in the refusal tests, which search the exception text for it. The
// Credentials test expects its length, 9, as a byte on the wire.
const char* const Secret = "s3cr3t-pw";

// Describes one client for Through. The defaults stand for an HTTP proxy without credentials, and
// the setters return the object itself, so a table row can name just what differs from them. Such
// a chain on a temporary is copied into the row before the temporary goes.
struct ProxySetup {
  TNySocksVersion version = svNoSocks;
  std::string user;
  std::string password;
  // True resolves the target's name on this side and sends an address; false hands the name to a
  // SOCKS5 proxy.
  bool resolveDNS = true;
  std::string userAgent;
  TIPVersion ipVersion = ivIPv4;

  ProxySetup& Version(TNySocksVersion v) {
    version = v;
    return *this;
  }
  ProxySetup& User(std::string v) {
    user = std::move(v);
    return *this;
  }
  ProxySetup& Password(std::string v) {
    password = std::move(v);
    return *this;
  }
  ProxySetup& ResolveDNS(bool v) {
    resolveDNS = v;
    return *this;
  }
  ProxySetup& UserAgent(std::string v) {
    userAgent = std::move(v);
    return *this;
  }
  ProxySetup& IPVersion(TIPVersion v) {
    ipVersion = v;
    return *this;
  }
};

// Builds the client without connecting it, so a test can put its Connect call inside a try block
// or MessageOf. The options end with this function while Connect comes later, so the vio must not
// count on that pointer after its constructor.
std::unique_ptr<TNyVioTcp> Through(int proxyPort, const std::string& host, int port,
                                   const ProxySetup& setup = {}) {
  TProxyOptions options;
  options.Hostname = "127.0.0.1";
  options.Port = proxyPort;
  options.SocksVersion = setup.version;
  options.Username = setup.user;
  options.Password = setup.password;
  options.ResolveDNS = setup.resolveDNS;
  return std::make_unique<TNyVioTcp>(&options, setup.userAgent, host, port, setup.ipVersion);
}

std::string ReadFromVio(TNyVioTcp& vio, Integer count) {
  std::string s(size_t(count), '\0');
  const Integer n = vio.Read(s.data(), 0, count);
  // Read's result is the byte count, so a short read shortens the text. A negative result is
  // raised to 0, since as a size_t it would ask for an enormous string.
  s.resize(size_t(std::max<Integer>(n, 0)));
  return s;
}

// ---------------------------------------------------------------------------------------------
// HTTP CONNECT

TEST(HxProxyHttp, RequestForms) {
  struct Case {
    const char* host;
    ProxySetup setup;
    std::string request;
  };
  // Credentials move the request from HTTP/1.0 to 1.1 and add a Basic header with the Base64 of
  // user, colon and password: "user:pass" gives dXNlcjpwYXNz. Names outside ASCII are encoded from
  // their UTF-8 bytes. A user agent of nothing but blanks and tabs leaves its header out.
  const Case cases[] = {
      {"target.test", {}, "CONNECT target.test:443 HTTP/1.0\r\n\r\n"},
      {"target.test", ProxySetup().UserAgent("agent/1.0"),
       "CONNECT target.test:443 HTTP/1.0\r\nUser-Agent: agent/1.0\r\n\r\n"},
      {"target.test", ProxySetup().UserAgent(" \t "), "CONNECT target.test:443 HTTP/1.0\r\n\r\n"},
      {"target.test", ProxySetup().User("user").Password("pass"),
       "CONNECT target.test:443 HTTP/1.1\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n"},
      {"target.test", ProxySetup().User("jürgen").Password("pässwörd").UserAgent("a"),
       "CONNECT target.test:443 HTTP/1.1\r\nUser-Agent: a\r\nProxy-Authorization: Basic "
       "asO8cmdlbjpww6Rzc3fDtnJk\r\n\r\n"},
      // An IPv6 address in brackets, so that its last group is not read as the port.
      {"2001:db8::1", {}, "CONNECT [2001:db8::1]:443 HTTP/1.0\r\n\r\n"},
      {"::ffff:10.0.0.1", {}, "CONNECT [::ffff:10.0.0.1]:443 HTTP/1.0\r\n\r\n"},
  };
  FakeResolver names;  // the target is the proxy's to resolve
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // Declared before the proxy because the proxy's script writes to it through a reference. It is
    // compared after Finish, when the script is done.
    std::string seen;
    ScriptedPeer proxy([&seen](int fd) {
      seen = ReadUntil(fd, "\r\n\r\n");
      // Header and first tunnel bytes go out in one call, so they are likely to arrive together. A
      // client that read in large blocks would swallow "early bytes" along with the header.
      SendAll(fd, "HTTP/1.1 200 Connection established\r\nVia: test\r\n\r\nearly bytes");
      ReadAll(fd, 2000);
    });
    auto vio = Through(proxy.Port(), c.host, 443, c.setup);
    vio->Connect();
    // Nothing after the reply header was taken: the tunnel's first bytes are the caller's.
    EXPECT_EQ(ReadFromVio(*vio, 11), "early bytes");
    // The script is still reading at this point, so the client closes first to let it come to its
    // end.
    vio->Close();
    EXPECT_TRUE(proxy.Finish());
    EXPECT_EQ(seen, c.request);
  }
  EXPECT_EQ(names.Lookups(), 0);
}

TEST(HxProxyHttp, ReplyInSingleBytes) {
  ScriptedPeer proxy([](int fd) {
    ReadUntil(fd, "\r\n\r\n");
    // Sent one byte at a time: the blank line that ends the header is spread over four pieces, so
    // its search must carry on from one read to the next.
    SendAll(fd, "HTTP/1.0 200 OK\r\n\r\nX", 1);
    ReadAll(fd, 2000);
  });
  auto vio = Through(proxy.Port(), "target.test", 80);
  vio->Connect();
  EXPECT_EQ(ReadFromVio(*vio, 1), "X");
}

TEST(HxProxyHttp, Refusals) {
  struct Case {
    std::string reply;
    std::string message;
  };
  // For an HTTP/1.x refusal the message holds what follows the version, without the closing blank
  // line. An unknown version is quoted by the reply's first nine characters, the length of
  // "HTTP/1.1 ", which gives "HTTP/2 20".
  const Case cases[] = {
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
       "HTTP error: 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic"},
      {"HTTP/1.0 403 Forbidden\r\n\r\n", "HTTP error: 403 Forbidden"},
      {"HTTP/2 200 OK\r\n\r\n", "Unknown HTTP version: HTTP/2 20"},
      {"SSH-2.0-x\r\n\r\n", "Unknown HTTP version: SSH-2.0-x"},
      {"HTTP/1.1 200 OK\r\nX-Fill: " + std::string(1100, 'a') + "\r\n\r\n",
       "HTTP response is too large"},
      // The proxy hangs up: a short read, with nothing recorded.
      {"HTTP/1.1 200", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScriptedPeer proxy([&c](int fd) {
      ReadUntil(fd, "\r\n\r\n");
      // Pieces of 100 bytes spread the oversized reply over many sends, so its size has to be
      // noticed while the header is being collected.
      SendAll(fd, c.reply, 100);
    });
    auto vio =
        Through(proxy.Port(), "target.test", 443, ProxySetup().User("user").Password(Secret));
    try {
      vio->Connect();
      FAIL() << "the handshake passed";
    } catch (const SocketException& e) {
      EXPECT_EQ(e.Message, c.message);
      // The password was given to this client, and messages tend to end up in logs, so it must not
      // be part of the text, not even when the proxy asks for credentials.
      EXPECT_EQ(e.Message.find(Secret), std::string::npos);
    }
    // A refused handshake must leave the client unconnected; otherwise a caller could write its
    // data to the proxy as if the tunnel stood.
    EXPECT_FALSE(vio->GetConnected());
    EXPECT_TRUE(proxy.Finish());
  }
}

TEST(HxProxyHttp, TargetsThatWouldChangeTheRequest) {
  struct Case {
    const char* host;
    const char* agent;
    std::string message;
  };
  // A line break in the host would end the request line and start a header of the target's
  // choosing; a blank would shift the field that holds the HTTP version. The user agent carries
  // the same risk but is not quoted in its message.
  const Case cases[] = {
      {"evil.test:1 HTTP/1.0\r\nX: y", "",
       "Invalid host name for the proxy: 'evil.test:1 HTTP/1.0\r\nX: y'"},
      {"a b", "", "Invalid host name for the proxy: 'a b'"},
      {"good.test", "agent\r\nX-Injected: 1", "Invalid user agent for the proxy"},
  };
  for (const Case& c : cases) {
    // A start value other than "" makes the last check meaningful: it passes only if the script
    // ran and read nothing.
    std::string seen = "unset";
    ScriptedPeer proxy([&seen](int fd) { seen = ReadAll(fd); });
    auto vio = Through(proxy.Port(), c.host, 443, ProxySetup().UserAgent(c.agent));
    EXPECT_EQ(MessageOf<SocketException>([&] { vio->Connect(); }), c.message);
    EXPECT_FALSE(vio->GetConnected());
    EXPECT_TRUE(proxy.Finish());
    EXPECT_EQ(seen, "");  // nothing was sent
  }
}

// ---------------------------------------------------------------------------------------------
// SOCKS4

TEST(HxProxySocks4, RequestAndReplyInTwoPieces) {
  // SOCKS4 as used here carries a four-byte address, so the name is resolved on this side, unlike
  // with CONNECT.
  FakeResolver names;
  names.AddIPv4("named.test", "10.20.30.40");
  struct Case {
    const char* host;
    std::string address;
  };
  const Case cases[] = {{"10.1.2.3", Str({10, 1, 2, 3})}, {"named.test", Str({10, 20, 30, 40})}};
  for (const Case& c : cases) {
    std::string seen;
    ScriptedPeer proxy([&seen](int fd) {
      // The request ends with the zero byte after the user name. ReadUntil stops at the first
      // zero, so the port and addresses in this test must not contain one: 8080 is 1F 90, and the
      // octets are all nonzero.
      seen = ReadUntil(fd, std::string(1, '\0'));
      // 90 grants the request. The ten bytes go out as 4, 4 and 2, so the eight-byte reply needs
      // more than one piece, and the last piece belongs to the tunnel.
      SendAll(fd, Str({0, 90, 0, 0, 0, 0, 0, 0}) + "hi", 4);
      ReadAll(fd, 2000);
    });
    auto vio = Through(proxy.Port(), c.host, 8080, ProxySetup().Version(svSocks4).User("bob"));
    vio->Connect();
    EXPECT_EQ(ReadFromVio(*vio, 2), "hi");
    vio->Close();
    EXPECT_TRUE(proxy.Finish());
    EXPECT_EQ(seen, Str({4, 1, 0x1F, 0x90}) + c.address + "bob" + std::string(1, '\0'));
  }
}

TEST(HxProxySocks4, Refusals) {
  FakeResolver names;
  struct Case {
    const char* host;
    std::string reply;
    std::string message;
  };
  // 91 refuses the request; the second reply stops after 5 of 8 bytes. An empty reply marks the
  // row where the name cannot be resolved, so the client gives up before it sends a request.
  const Case cases[] = {
      {"10.0.0.1", Str({0, 91, 0, 0, 0, 0, 0, 0}), "Socks access denided"},
      {"10.0.0.1", Str({0, 90, 0, 0, 0}), ""},  // short
      {"nowhere.test", "",
       Format("Unknown host 'nowhere.test'.\r\nSocket Error Code: %d($%X)",
              {EAI_NONAME, EAI_NONAME})},
  };
  for (const Case& c : cases) {
    ScriptedPeer proxy([&c](int fd) {
      if (!c.reply.empty()) {
        // Eight fixed bytes (version, command, port and address) and the zero that ends the empty
        // user name.
        ReadExactly(fd, 9);
        SendAll(fd, c.reply);
      } else {
        ReadAll(fd);
      }
    });
    auto vio = Through(proxy.Port(), c.host, 80, ProxySetup().Version(svSocks4));
    EXPECT_EQ(MessageOf<SocketException>([&] { vio->Connect(); }), c.message);
    EXPECT_FALSE(vio->GetConnected());
    EXPECT_TRUE(proxy.Finish());
  }
}

// ---------------------------------------------------------------------------------------------
// SOCKS5

// A SOCKS5 proxy that records what it reads: the greeting, then (when it chooses method 2) the
// credentials, then the request, and sends the replies given.
struct Socks5Script {
  // The method the proxy picks: 0 is no authentication, 2 is user name and password, and 255 means
  // that none of the offered methods will do.
  int method = 0;
  std::string authReply = Str({1, 0});
  std::string reply = Str({5, 0, 0, 1, 127, 0, 0, 1, 0x04, 0x38});
  size_t chunk = 0;
  std::string greeting, auth, request;
};

// Plays the proxy's side in protocol order, reading each part to the exact length its own bytes
// announce, so nothing of the next part is taken early. It returns as soon as the client hangs up
// or the script refuses, which leaves the later records empty.
void RunSocks5(int fd, Socks5Script& s) {
  s.greeting = ReadExactly(fd, 2);
  if (s.greeting.size() < 2) return;
  // The second byte counts the methods on offer. The cast to Byte matters for this and the later
  // lengths: where char is signed, 255 would turn into -1 and then into a huge size.
  s.greeting += ReadExactly(fd, Byte(s.greeting[1]));
  SendAll(fd, Str({5, s.method}));
  if (s.method == 255) return;
  if (s.method == 2) {
    s.auth = ReadExactly(fd, 2);
    if (s.auth.size() < 2) return;
    // One byte more than the user name, so that the last byte read is the password's length. For
    // "user" these are five bytes, and back() then gives the count for the next read.
    s.auth += ReadExactly(fd, Byte(s.auth[1]) + 1);
    s.auth += ReadExactly(fd, Byte(s.auth.back()));
    SendAll(fd, s.authReply);
    if (s.authReply[1] != 0) return;
  }
  // Five bytes are the four of the fixed head and the first of the address, which for a name is
  // its length.
  s.request = ReadExactly(fd, 5);
  if (s.request.size() < 5) return;
  const Byte type = Byte(s.request[3]);
  // What remains after that first address byte, with two bytes of port: 3 + 2 for IPv4, 15 + 2 for
  // IPv6, and the whole name + 2 for a name, so 12 for "named.test".
  const size_t rest = type == 1 ? 5 : type == 4 ? 17 : Byte(s.request[4]) + 2;
  s.request += ReadExactly(fd, rest);
  SendAll(fd, s.reply, s.chunk);
  ReadAll(fd, 1000);
}

TEST(HxProxySocks5, RequestAddressForms) {
  FakeResolver names;
  names.AddIPv4("named.test", "10.0.0.5");
  names.AddIPv6("v6.test", "2001:db8::5");
  names.AddIPv4("v6.test", "10.0.0.6");
  // The sixteen bytes of 2001:db8::5, shared by the resolved row and the literal one.
  const std::string v6 = Str({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5});
  struct Case {
    const char* host;
    bool resolve;
    TIPVersion ipVersion;
    std::string address;  // type and address, without the port
  };
  // The address type shows who resolved the name: 3 sends the name itself, 1 and 4 an address.
  // "v6.test" has both kinds and goes out as IPv6 when both are allowed, as IPv4 when only that
  // is. ResolveDNS makes no difference for a literal.
  const Case cases[] = {
      {"10.9.8.7", true, ivIPv4, Str({1, 10, 9, 8, 7})},
      {"10.9.8.7", false, ivIPv4, Str({1, 10, 9, 8, 7})},
      // The proxy looks the name up itself.
      {"named.test", false, ivIPv4, Str({3, 10}) + "named.test"},
      {"named.test", true, ivIPv4, Str({1, 10, 0, 0, 5})},
      {"v6.test", true, ivIPBoth, Str({4}) + v6},
      {"v6.test", true, ivIPv4, Str({1, 10, 0, 0, 6})},
      // An address is never sent as a name to look up.
      {"2001:db8::5", false, ivIPv4, Str({4}) + v6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Socks5Script script;
    // These bytes follow the proxy's reply directly and must still be there for the first read
    // after Connect.
    script.reply += "tunnel";
    ScriptedPeer proxy([&script](int fd) { RunSocks5(fd, script); });
    auto vio = Through(proxy.Port(), c.host, 443,
                       ProxySetup().Version(svSocks5).ResolveDNS(c.resolve).IPVersion(c.ipVersion));
    vio->Connect();
    EXPECT_EQ(ReadFromVio(*vio, 6), "tunnel");
    vio->Close();
    EXPECT_TRUE(proxy.Finish());
    // Without a user name the client offers one method, 0, and so cannot be asked for credentials
    // it lacks.
    EXPECT_EQ(script.greeting, Str({5, 1, 0}));
    // Port 443 is 0x01BB, high byte first.
    EXPECT_EQ(script.request, Str({5, 1, 0}) + c.address + Str({1, 0xBB}));
  }
}

TEST(HxProxySocks5, Credentials) {
  Socks5Script script;
  script.method = 2;
  ScriptedPeer proxy([&script](int fd) { RunSocks5(fd, script); });
  auto vio = Through(proxy.Port(), "10.0.0.1", 22,
                     ProxySetup().Version(svSocks5).User("user").Password(Secret));
  vio->Connect();
  vio->Close();
  EXPECT_TRUE(proxy.Finish());
  // With credentials both methods are on offer, 0 and 2, and the proxy decides. This script picks
  // 2.
  EXPECT_EQ(script.greeting, Str({5, 2, 0, 2}));
  // Sub-negotiation version 1, then each text behind its own length byte: 4 for "user" and 9 for
  // the password.
  EXPECT_EQ(script.auth, Str({1, 4}) + "user" + Str({9}) + Secret);
  EXPECT_EQ(script.request, Str({5, 1, 0, 1, 10, 0, 0, 1, 0, 22}));
}

// The reply is read to its full length whatever pieces it comes in; what follows it is the
// tunnel's.
TEST(HxProxySocks5, RepliesOfEveryAddressTypeInPieces) {
  // The full lengths are 10, 17 and 22 bytes. The client learns which applies only from the type
  // byte, and for a name from the length byte after it, so it cannot ask for a fixed size.
  const std::string replies[] = {
      Str({5, 0, 0, 1, 1, 2, 3, 4, 0, 80}),
      Str({5, 0, 0, 3, 10}) + "proxy.test" + Str({0, 80}),  // 17 bytes
      Str({5, 0, 0, 4}) + std::string(16, '\1') + Str({0, 80}),
  };
  for (const std::string& reply : replies) {
    for (size_t chunk : {size_t(0), size_t(1), size_t(3)}) {
      Socks5Script script;
      // One byte read too few or too many would shift this text and show up in the comparison
      // below.
      script.reply = reply + "next";
      script.chunk = chunk;
      ScriptedPeer proxy([&script](int fd) { RunSocks5(fd, script); });
      auto vio = Through(proxy.Port(), "10.0.0.1", 80, ProxySetup().Version(svSocks5));
      vio->Connect();
      EXPECT_EQ(ReadFromVio(*vio, 4), "next") << reply.size() << "/" << chunk;
      vio->Close();
      EXPECT_TRUE(proxy.Finish());
    }
  }
}

TEST(HxProxySocks5, Refusals) {
  struct Case {
    int method;
    std::string authReply;
    std::string reply;
    std::string message;
  };
  // The rows follow the order of the handshake: method refused, credentials refused, request
  // refused, unknown address type, reply cut short. The number in brackets is the byte at fault,
  // the reply code 5 or the address type 7. Steps that are not reached have empty texts.
  const Case cases[] = {
      {255, "", "", "Socks access denided"},
      {2, Str({1, 1}), "", "Socks access denided"},
      {0, "", Str({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), "Socks access denided [5]"},
      {0, "", Str({5, 0, 0, 7, 0, 0, 0, 0, 0, 0}), "Unknown Socks address type [7]"},
      {0, "", Str({5, 0, 0, 1, 0, 0}), ""},  // short: the proxy hangs up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Socks5Script script;
    script.method = c.method;
    // An empty text keeps the script's default answer, which accepts the credentials.
    if (!c.authReply.empty()) script.authReply = c.authReply;
    script.reply = c.reply;
    ScriptedPeer proxy([&script](int fd) { RunSocks5(fd, script); });
    auto vio = Through(proxy.Port(), "10.0.0.1", 80,
                       ProxySetup().Version(svSocks5).User("user").Password(Secret));
    try {
      vio->Connect();
      FAIL() << "the handshake passed";
    } catch (const SocketException& e) {
      EXPECT_EQ(e.Message, c.message);
      EXPECT_EQ(e.Message.find(Secret), std::string::npos);
    }
    EXPECT_FALSE(vio->GetConnected());
    EXPECT_TRUE(proxy.Finish());
  }
}

// Names and credentials travel with a one-byte length: 255 bytes go, more are refused before
// anything is sent, never cut down to another name.
TEST(HxProxySocks5, LengthLimits) {
  // 251 bytes and the four of ".com" make 255, the largest length one byte can hold.
  const std::string host255(251, 'h');
  const std::string name255 = host255 + ".com";
  {
    Socks5Script script;
    ScriptedPeer proxy([&script](int fd) { RunSocks5(fd, script); });
    // Resolving is off so that the name itself travels to the proxy, which is where the limit
    // applies.
    auto vio = Through(proxy.Port(), name255, 80, ProxySetup().Version(svSocks5).ResolveDNS(false));
    vio->Connect();
    vio->Close();
    EXPECT_TRUE(proxy.Finish());
    EXPECT_EQ(script.request, Str({5, 1, 0, 3, 255}) + name255 + Str({0, 80}));
  }
  {
    Socks5Script script;
    script.method = 2;
    const std::string user(255, 'u');
    const std::string password(255, 'p');
    ScriptedPeer proxy([&script](int fd) { RunSocks5(fd, script); });
    auto vio = Through(proxy.Port(), "10.0.0.1", 80,
                       ProxySetup().Version(svSocks5).User(user).Password(password));
    vio->Connect();
    vio->Close();
    EXPECT_TRUE(proxy.Finish());
    EXPECT_EQ(script.auth, Str({1, 255}) + user + Str({255}) + password);
  }
  struct Case {
    std::string host, user, password, message;
  };
  // 256 is the first length that does not fit: cut to one byte it becomes 0, and the proxy would
  // read the text as something else.
  const std::string longSecret = std::string(256, 'x');
  const Case cases[] = {
      {name255 + "x", "", "", "Socks host name is longer than 255 bytes"},
      {"10.0.0.1", longSecret, "pw", "Socks user name or password is longer than 255 bytes"},
      {"10.0.0.1", "user", longSecret, "Socks user name or password is longer than 255 bytes"},
  };
  for (const Case& c : cases) {
    std::string seen = "unset";
    ScriptedPeer proxy([&seen](int fd) { seen = ReadAll(fd); });
    auto vio =
        Through(proxy.Port(), c.host, 80,
                ProxySetup().Version(svSocks5).User(c.user).Password(c.password).ResolveDNS(false));
    EXPECT_EQ(MessageOf<SocketException>([&] { vio->Connect(); }), c.message);
    EXPECT_TRUE(proxy.Finish());
    EXPECT_EQ(seen, "");
  }
}

// ---------------------------------------------------------------------------------------------
// Which proxy is used

TEST(HxProxyChoice, SystemProxyFromTheEnvironment) {
  Socks5Script script;
  ScriptedPeer proxy([&script](int fd) { RunSocks5(fd, script); });
  const std::string value = "socks5://127.0.0.1:" + std::to_string(proxy.Port());
  // The environment belongs to the whole process, so the variable must be gone again before
  // another test makes a connection.
  ASSERT_EQ(setenv("socks_proxy", value.c_str(), 1), 0);
  TProxyOptions options;
  options.UseSystemSettings = true;
  options.SocksVersion = svSocks5;
  TNyVioTcp vio(&options, "", "10.0.0.9", 443, ivIPv4);
  try {
    vio.Connect();
  } catch (...) {
    // A failed Connect leaves by this path, so the variable is removed in either case and the
    // exception still fails the test.
    unsetenv("socks_proxy");
    throw;
  }
  unsetenv("socks_proxy");
  // The finding is recorded in the vio's own options, so it is asked there and not in the local
  // variable.
  EXPECT_TRUE(vio.GetProxyOptions().SystemProxyFound);
  vio.Close();
  EXPECT_TRUE(proxy.Finish());
  // The script recorded the request, which proves that the connection went through the proxy named
  // in the environment and not straight to 10.0.0.9.
  EXPECT_EQ(script.request, Str({5, 1, 0, 1, 10, 0, 0, 9, 1, 0xBB}));
}

TEST(HxProxyChoice, IgnoredHttpProxyConnectsDirectly) {
  Fd target = Listen();
  TProxyOptions options;
  options.Hostname = "127.0.0.1";
  options.Port = 1;  // nothing listens there
  options.IgnoreHttpProxy = true;
  TNyVioTcp vio(&options, "", "127.0.0.1", PortOf(target.Get()), ivIPv4);
  vio.Connect();
  // Accepting after Connect works because the system completes a connection to a listening socket
  // by itself and queues it.
  Fd peer = AcceptOne(target.Get());
  ASSERT_GE(peer.Get(), 0);
  EXPECT_EQ(vio.Write("direct", 0, 6), 6);
  EXPECT_EQ(ReadExactly(peer.Get(), 6), "direct");
}

// ---------------------------------------------------------------------------------------------
// The server side of SOCKS, against the client side

// Accepts one connection on a transport of ours and runs the server side on it.
class SocksServer {
 public:
  // The socket is bound and listening, and its port known, before the worker starts, so a client
  // may connect as soon as the constructor returns.
  SocksServer() {
    listener_.SetBindAddress("127.0.0.1");
    listener_.Bind();
    listener_.Listen(2);
    port_ = listener_.GetLocalPort();
    done_ = std::async(std::launch::async, [this] {
      // A bounded wait: if no client comes, the worker ends by itself instead of blocking in
      // Accept.
      if (!listener_.WaitForData(PeerWaitMs)) return;
      TSocketHandle h;
      TSockAddr a;
      listener_.Accept(h, a);
      std::unique_ptr<TNyVioTcp> vio = listener_.CreateAcceptedVio(h, a);
      try {
        // Negotiating comes first because it reads the client's version, which the reply needs.
        // "served" follows the reply, since until then the client is still in its handshake.
        vio->NegotiateSocksServer(host, port);
        vio->ReplySocksServer("127.0.0.1", 1080);
        vio->Write("served", 0, 6);
      } catch (const SocketException& e) {
        error = e.Message;
      }
      char c;
      vio->ReadNoWait(&c, 0, 1);  // until the client goes
    });
  }
  int Port() const { return port_; }
  void Finish() {
    // Gives up after ten seconds without reporting it, so a stuck worker shows up through the
    // values the test compares next.
    if (done_.valid()) done_.wait_for(10s);
  }

  // The worker writes host, port and error without a lock; a test reads them after Finish.
  AnsiString host;
  Integer port = 0;
  std::string error;

 private:
  TNyVioTcp listener_;
  int port_;
  // Declared last and so destroyed first: the destructor of a future from std::async waits for its
  // task, and the task still uses listener_ and the results above.
  std::future<void> done_;
};

TEST(HxSocksServer, TalksToTheClientSide) {
  struct Case {
    TNySocksVersion version;
    const char* target;
    bool resolve;
    std::string host;
  };
  // Both ends are this library's, so the rows check that they agree on each address form. The
  // server reports an IPv6 target as eight full groups in capitals, whatever short form the client
  // was given.
  const Case cases[] = {
      {svSocks4, "10.1.2.3", true, "10.1.2.3"},
      {svSocks5, "10.1.2.3", true, "10.1.2.3"},
      {svSocks5, "name.test", false, "name.test"},
      {svSocks5, "2001:db8::ab", false, "2001:0DB8:0000:0000:0000:0000:0000:00AB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SocksServer server;
    auto vio = Through(server.Port(), c.target, 5432,
                       ProxySetup().Version(c.version).User("u").ResolveDNS(c.resolve));
    vio->Connect();
    EXPECT_EQ(ReadFromVio(*vio, 6), "served");
    vio->Close();
    server.Finish();
    // Checked before host and port, because an exception on the server's side explains why those
    // are wrong.
    EXPECT_EQ(server.error, "");
    EXPECT_EQ(server.host, c.host);
    EXPECT_EQ(server.port, 5432);
  }
}

TEST(HxSocksServer, Refusals) {
  struct Case {
    std::string request;
    std::string message;
  };
  // Each row breaks one step. {5, 1, 1} offers method 1 alone. The longer rows beginning with 5
  // pass the greeting {5, 1, 0} and fail in the request behind it: version 4, command 2, or
  // address type 9. The last row ends inside the SOCKS4 head.
  const Case cases[] = {
      {Str({6, 1}), "Unknown Socks version"},
      {Str({4, 2, 0, 80, 1, 2, 3, 4, 0}), "Unsupported Socks command type"},
      {Str({5, 1, 1}), "Unsupported Socks auth type"},
      {Str({5, 1, 0, 4, 1, 0, 1, 0}), "Unknown Socks version"},
      {Str({5, 1, 0, 5, 2, 0, 1, 0}), "Unsupported Socks command type"},
      {Str({5, 1, 0, 5, 1, 0, 9, 0}), "Unknown Socks address type"},
      {Str({4, 1, 0, 80}), ""},  // short: the client hangs up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SocksServer server;
    // A plain socket, because the library's own client would not send such requests.
    Fd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(server.Port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client.Get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    // Greeting and request go out together without waiting for the method answer, so the server
    // must leave the request's bytes unread while it handles the greeting.
    SendAll(client.Get(), c.request);
    // Closes the sending half only. The server meets the end after these bytes, which makes the
    // short row fail instead of wait, and can still send its own answers.
    shutdown(client.Get(), SHUT_WR);
    server.Finish();
    EXPECT_EQ(server.error, c.message);
  }
}

TEST(HxSocksServer, ReplyBeforeARequest) {
  // This vio has neither negotiated nor connected. The version is therefore unknown, and the call
  // must fail on that before it tries to write.
  TNyVioTcp vio;
  EXPECT_EQ(MessageOf<SocketException>([&] { vio.ReplySocksServer("127.0.0.1", 1); }),
            "Unknown Socks version");
}

}  // namespace
