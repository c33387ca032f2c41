// The TLS client component: its settings and their refusals, plain connections over loopback
// TCP against an echo peer, the switch to TLS after a plain exchange (with the instant test
// handshake layer on both ends), the options handed to the connection at the switch,
// certificate selection from a storage, session resumption data and the receive notification.

#include "security/tls/HxSSLClient.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "security/foundation/HxVioSocket.h"
#include "security/keys/ChainTestUtil.h"
#include "security/tls/SecureTestPeers.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"

namespace {

using namespace securetest;

// The terminating zero is left out, and a zero inside the text would end the result there.
TBytes Bytes(const char* text) {
  return TBytes(text, text + std::strlen(text));
}

// Shrinks the result to the count that ReadAll reports, so a short read fails a comparison by its
// size instead of comparing padding zeros.
TBytes ReadExactly(THxSSLClient& c, Integer n) {
  TBytes got(static_cast<size_t>(n));
  got.resize(size_t(c.ReadAll(got, 0, n)));
  return got;
}

// A loopback listener; Accept takes one connection as a raw transport.
struct TListener {
  TListener() {
    // No port is set before Bind, so the number is read back afterwards with GetLocalPort.
    // Listening starts in the constructor, which lets a client connect before anyone has called
    // Accept.
    listener.SetBindAddress("127.0.0.1");
    listener.Bind();
    listener.Listen(4);
    port = listener.GetLocalPort();
  }
  std::unique_ptr<TNyVioTcp> Accept() {
    TSocketHandle handle = InvalidSocketHandle;
    TSockAddr address{};
    // Returns null when no client comes within five seconds, so a failed test does not hang in
    // Accept; callers must check for it.
    if (!listener.WaitForData(5000)) return nullptr;
    listener.Accept(handle, address);
    auto vio = listener.CreateAcceptedVio(handle, address);
    vio->SetReceiveTimeout(5);
    return vio;
  }
  TNyVioTcp listener;
  Integer port = 0;
};

// Echoes what one connection sends until it closes.
struct TEchoServer : TListener {
  // The listener in the base class is complete before this body runs, so the thread can use it at
  // once and the port is valid as soon as the constructor returns. One connection is served, then
  // the thread ends.
  TEchoServer() {
    thread = std::thread([this] {
      auto vio = Accept();
      if (!vio) return;
      Byte b[256];
      for (;;) {
        Integer n = 0;
        try {
          n = vio->ReadNoWait(b, 0, sizeof b);
        } catch (...) {
          // An exception that left the thread function would end the whole process, so a broken
          // connection simply ends the echo.
          return;
        }
        if (n <= 0) return;
        vio->Write(b, 0, n);
      }
    });
  }
  ~TEchoServer() {
    // The thread uses the listener of the base class, which is destroyed after this body, so
    // joining here keeps it alive long enough. The join returns once the client has closed, so a
    // client must be disconnected or destroyed before its echo server.
    if (thread.joinable()) thread.join();
  }
  std::thread thread;
};

// Leaves the client connected in plain text. Host name and port are refused when changed on an
// open client, so they are set before Connect.
void Open(THxSSLClient& client, Integer port) {
  client.SetHostName("127.0.0.1");
  client.SetPort(port);
  client.SetTimeout(5);
  client.Connect();
}

// The server of a TLS switch: a TSecureConnection over an accepted socket.
void StartServerPeer(TSecureConnection& peer, TNyVio& vio) {
  // The role, the hooks and the handshake layer all have to be in place before SetIsSecure and
  // Connect, because the handshake starts with them.
  peer.GetOptions().ConnectionEnd = ceServer;
  peer.GetOptions().OnCertificateRequest = [](const THxDistinguishedNameList*,
                                              std::vector<THxCertificate*>&) {};
  peer.SetHandshakeLayerClass(ceServer, GcmLayer());
  peer.SetTimeout(5);
  // The hooks keep a reference to the transport, so it must outlive the peer's use of it.
  peer.OnSendDataToTarget = [&vio](const void* b, Integer o, Integer n) { vio.Write(b, o, n); };
  peer.OnReceiveDataFromSource = [&vio](void* b, Integer o, Integer n) {
    return vio.ReadNoWait(b, o, n);
  };
  peer.SetIsSecure(true);
  peer.Connect(nullptr);
}

// To be called between Connect and SetIsSecure(true): before Connect there is no connection object
// to configure, and at the switch the handshake layer is already needed.
void UseTestLayer(THxSSLClient& client) {
  client.GetConnection()->SetHandshakeLayerClass(ceClient, GcmLayer());
}

// ---------------------------------------------------------------------------------------------
// Settings

TEST(SSLClient, Defaults) {
  THxSSLClient c;
  EXPECT_FALSE(c.GetConnected());
  EXPECT_FALSE(c.GetIsSecure());
  EXPECT_EQ(c.GetConnection(), nullptr);
  EXPECT_EQ(c.GetPort(), 0);
  EXPECT_EQ(c.GetTimeout(), 30);
  EXPECT_EQ(c.GetIPVersion(), ivIPv4);
  EXPECT_EQ(c.GetEventsCallMode(), ecAsynchronous);
  EXPECT_TRUE(c.GetAsyncReading());
  EXPECT_EQ(c.GetCompression(), csNone);
  EXPECT_EQ(c.GetProtocols(), DefaultProtocols);
  EXPECT_EQ(c.GetMinDHEKeyLength(), DefaultMinDHEKeyLength);
  EXPECT_EQ(c.GetCipherSuites().GetCipherAlgorithms(), DefaultCipherSuites());
  EXPECT_TRUE(IsDefaultCipherSuites(c.GetCipherSuites()));
  EXPECT_TRUE(c.GetHttpOptions().HasProxyOptions());
  EXPECT_EQ(c.GetHttpOptions().GetProxyOptions(), &c.GetProxyOptions());

  // The hello offers extended_master_secret, renegotiation_info and a non-empty
  // signature_algorithms, nothing else.
  TTLSHelloExtensions& e = c.GetClientHelloExtensions();
  // The count together with the three lookups below proves that nothing else is offered.
  EXPECT_EQ(e.Count(), 3);
  EXPECT_NE(e.Find<TTLSExtendedMasterSecretExtension>(), nullptr);
  EXPECT_NE(e.Find<TTLSRenegotiationIndicationExtension>(), nullptr);
  auto* sig = e.Find<TTLSSignatureAlgorithmsExtension>();
  ASSERT_NE(sig, nullptr);
  auto expected = TTLSSignatureAlgorithmsExtension::CreateDefault();
  ASSERT_EQ(sig->Count, expected->Count);
  // Without this check two empty lists would compare equal and the loop would test nothing.
  EXPECT_GT(sig->Count, 0);
  for (int i = 0; i < sig->Count; ++i) EXPECT_EQ(sig->Schemes[i], expected->Schemes[i]);
  EXPECT_EQ(c.GetServerHelloExtensions().Count(), 0);

  THxSSLSecurityOptions& s = c.GetSecurityOptions();
  EXPECT_TRUE(s.AllowLoadCRLByHttp);
  for (bool off : {s.DisableCRLValidation, s.IgnoreServerCertificateConstraints,
                   s.IgnoreServerCertificateInsecurity, s.IgnoreServerCertificateValidity,
                   s.TrustSelfSignedCertificate, s.TrustServerCertificate,
                   s.TrustStorageCertificates, s.UseClientInitiatedRenegotiation})
    EXPECT_FALSE(off);
  EXPECT_FALSE(s.GetUseSecureSessionResumption());

  // The stand-alone options share the client's defaults except for the extensions: their list
  // starts empty, where the client's hello starts with three.
  THxSSLClientOptions o;
  EXPECT_TRUE(IsDefaultCipherSuites(o.GetCipherSuites()));
  EXPECT_EQ(o.Protocols, DefaultProtocols);
  EXPECT_TRUE(o.AllowLoadCRLByHttp);
  EXPECT_FALSE(o.TrustServerCertificate);
  EXPECT_EQ(o.Extensions.Count(), 0);

  // The default status is judged from the present contents of the list, so removing a single suite
  // ends it.
  c.GetCipherSuites().Delete(0);
  EXPECT_FALSE(IsDefaultCipherSuites(c.GetCipherSuites()));
}

TEST(SSLClient, ExtensionSwitchesFollowTheList) {
  // Each case pairs an extension class with the getter and setter that stand for it, as member
  // pointers, so one loop body can check the four switches.
  struct TCase {
    const char* name;
    const TTLSHelloExtensionClass* cls;
    bool (THxSSLSecurityOptions::*get)() const;
    void (THxSSLSecurityOptions::*set)(bool);
  };
  const TCase cases[] = {
      {"ems", TTLSExtendedMasterSecretExtension::StaticClass(),
       &THxSSLSecurityOptions::GetUseExtendedMasterSecret,
       &THxSSLSecurityOptions::SetUseExtendedMasterSecret},
      {"ticket", TTLSSessionTicketExtension::StaticClass(),
       &THxSSLSecurityOptions::GetUseSecureSessionResumption,
       &THxSSLSecurityOptions::SetUseSecureSessionResumption},
      {"reneg", TTLSRenegotiationIndicationExtension::StaticClass(),
       &THxSSLSecurityOptions::GetUseSecureRenegotiation,
       &THxSSLSecurityOptions::SetUseSecureRenegotiation},
      {"sigalgs", TTLSSignatureAlgorithmsExtension::StaticClass(),
       &THxSSLSecurityOptions::GetUseSignatureAlgorithmsExtension,
       &THxSSLSecurityOptions::SetUseSignatureAlgorithmsExtension},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    TTLSHelloExtensions list;
    // The options work on a bare extension list here, without a client behind them.
    THxSSLSecurityOptions s(&list);
    (s.*t.set)(true);
    (s.*t.set)(true);  // a second switch adds no duplicate
    EXPECT_NE(list.Find(t.cls), nullptr);
    // Taken after the double switch-on, so a duplicate would still be found, or counted, after the
    // single switch-off.
    const int with = list.Count();
    (s.*t.set)(false);
    EXPECT_EQ(list.Find(t.cls), nullptr);
    EXPECT_EQ(list.Count(), with - 1);
    EXPECT_FALSE((s.*t.get)());
    // Reading follows the list, whoever changed it.
    list.Add(t.cls->CreateExtension());
    // The getter has no flag of its own: an extension added straight to the list turns it on, and
    // removing it turns it off.
    EXPECT_TRUE((s.*t.get)());
    list.Remove(t.cls);
    EXPECT_FALSE((s.*t.get)());
  }
  // The casts choose between the constructors for a list and for a client; a bare nullptr would
  // fit both.
  EXPECT_EQ(securetest::ErrorOf(
                [] { THxSSLSecurityOptions(static_cast<TTLSHelloExtensions*>(nullptr)); }),
            seInvalidInputArgs);
  EXPECT_EQ(securetest::ErrorOf([] { THxSSLSecurityOptions(static_cast<THxSSLClient*>(nullptr)); }),
            seInvalidInputArgs);

  // Copying between two clients: the switches through the setters, the rest as values.
  THxSSLClient a, b;
  a.GetSecurityOptions().SetUseExtendedMasterSecret(false);
  a.GetSecurityOptions().SetUseSecureSessionResumption(true);
  a.GetSecurityOptions().TrustStorageCertificates = true;
  a.GetSecurityOptions().ServerName = "name.test";
  // Both directions are covered: the target loses extended_master_secret, which it has by default,
  // and gains the session ticket, which it lacks by default.
  b.SetSecurityOptions(a.GetSecurityOptions());
  EXPECT_EQ(b.GetClientHelloExtensions().Find<TTLSExtendedMasterSecretExtension>(), nullptr);
  EXPECT_NE(b.GetClientHelloExtensions().Find<TTLSSessionTicketExtension>(), nullptr);
  EXPECT_TRUE(b.GetSecurityOptions().TrustStorageCertificates);
  EXPECT_EQ(b.GetSecurityOptions().ServerName, "name.test");
}

TEST(SSLClient, ConnectRefusals) {
  struct TCase {
    const char* host;
    Integer port;
    const char* certName;
    // The code each case must give also shows the order of the checks: with an empty host and port
    // 0 the host name is reported first. A host of blanks counts as empty, and a certificate name
    // needs a storage to look it up in.
    THxErrorCode code;
  } const cases[] = {
      {"", 0, "", seWrongHostname},
      {"   ", 443, "", seWrongHostname},
      {"127.0.0.1", 0, "", seWrongPort},
      {"127.0.0.1", 1, "mine", seStorageNoSet},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.code);
    THxSSLClient c;
    int before = 0, after = 0;
    c.BeforeConnect = [&](TObject*) { ++before; };
    c.AfterConnect = [&](TObject*) { ++after; };
    c.SetHostName(t.host);
    c.SetPort(t.port);
    c.SetCertName(t.certName);
    EXPECT_EQ(securetest::ErrorOf([&] { c.SetConnected(true); }), t.code);
    EXPECT_FALSE(c.GetConnected());
    EXPECT_EQ(c.GetConnection(), nullptr);
    // BeforeConnect runs ahead of the checks, so it fires even for a refused attempt, while
    // AfterConnect needs a connection that was really opened.
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 0);
  }
  // A refused transport leaves no connection object.
  THxSSLClient c;
  {
    // The listener is closed at the end of this block, which leaves a port number where nobody is
    // listening any more.
    TListener closed;
    c.SetPort(closed.port);
  }
  c.SetHostName("127.0.0.1");
  EXPECT_THROW(c.Connect(), Exception);
  EXPECT_EQ(c.GetConnection(), nullptr);

  // Without a connection nothing is read or written, and TLS cannot start.
  Byte b[4];
  TBytes bytes(4);
  // Reading, writing and waiting on a closed client report 0 or false instead of raising, unlike
  // the switch to TLS further down.
  EXPECT_EQ(c.ReadBuffer(b, 4), 0);
  EXPECT_EQ(c.ReadAll(bytes, 0, 4), 0);
  EXPECT_EQ(c.WriteBuffer(b, 4), 0);
  EXPECT_FALSE(c.WaitForData(0));
  EXPECT_EQ(c.GetAvailable(), 0);
  EXPECT_EQ(c.GetSessionInfo(), nullptr);
  EXPECT_EQ(c.GetLastException(), nullptr);
  EXPECT_EQ(c.GetRemotePort(), 0);
  EXPECT_EQ(securetest::ErrorOf([&] { c.SetIsSecure(true); }), seClientClosed);
  // The range is checked even on a closed client: offset 2 plus 3 bytes is 5, past the end of the
  // 4-byte array.
  EXPECT_EQ(securetest::ErrorOf([&] { c.ReadBuffer(bytes, 2, 3); }), seInvalidInputArgs);
}

TEST(SSLClient, PlainConnectionAndItsRefusals) {
  TEchoServer echo;
  THxSSLClient c;
  int afterDisconnect = 0, beforeDisconnect = 0;
  c.AfterDisconnect = [&](TObject* sender) {
    EXPECT_EQ(sender, &c);
    ++afterDisconnect;
  };
  c.BeforeDisconnect = [&](TObject*) { ++beforeDisconnect; };
  // Blanks around the host name are trimmed when it is set, so the stored name is the bare
  // address.
  c.SetHostName("  127.0.0.1 ");
  EXPECT_EQ(c.GetHostName(), "127.0.0.1");
  Open(c, echo.port);
  ASSERT_TRUE(c.GetConnected());
  EXPECT_FALSE(c.GetIsSecure());
  EXPECT_EQ(c.GetRemoteIP(), "127.0.0.1");
  EXPECT_EQ(c.GetRemotePort(), echo.port);
  EXPECT_GT(c.GetLocalPort(), 0);
  EXPECT_TRUE(c.SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, 1));

  // Connection settings: equal values pass, others are refused and kept.
  c.SetHostName("127.0.0.1 ");
  c.SetPort(echo.port);
  using F = std::function<void()>;
  // One closure for each setting lets the same check run on them all; every one tries a value that
  // differs from the present one, since equal values are let through.
  for (const F& f :
       {F([&] { c.SetHostName("other"); }), F([&] { c.SetPort(1); }),
        F([&] { c.SetBindAddress("127.0.0.1"); }), F([&] { c.SetIPVersion(ivIPv6); }),
        F([&] { c.SetEventsCallMode(ecDirectly); }), F([&] { c.SetAsyncReading(false); })})
    EXPECT_EQ(securetest::ErrorOf(f), seClientOpened);
  EXPECT_EQ(c.GetHostName(), "127.0.0.1");
  EXPECT_EQ(c.GetPort(), echo.port);
  EXPECT_EQ(c.GetEventsCallMode(), ecAsynchronous);
  // TLS settings may still change before the switch.
  c.SetProtocols(ProtocolBit(spTls12));
  // Editing a suite in place is still accepted here; after the switch to TLS, changes to the list
  // are refused.
  c.GetCipherSuites().Items(0)->CipherAlgorithm = caAES_128_GCM_SHA256;
  c.SetCertName("");
  c.SetTimeout(7);
  // The new time-out reaches the connection that is already open, not just the next one.
  EXPECT_EQ(c.GetConnection()->GetTimeout(), 7);

  TBytes hello = Bytes("hello, echo");
  EXPECT_EQ(c.WriteBuffer(hello, 0, Integer(hello.size())), Integer(hello.size()));
  EXPECT_TRUE(c.WaitForData(5000));
  EXPECT_EQ(ReadExactly(c, Integer(hello.size())), hello);

  c.Disconnect();
  EXPECT_FALSE(c.GetConnected());
  EXPECT_NE(c.GetConnection(), nullptr);  // kept until the next open
  EXPECT_EQ(beforeDisconnect, 1);
  EXPECT_EQ(afterDisconnect, 1);
  // The connection object still exists at this point, but a write on the closed client is answered
  // with 0.
  EXPECT_EQ(c.WriteBuffer(hello, 0, 1), 0);
  c.SetHostName("other");  // closed again: accepted
}

// ---------------------------------------------------------------------------------------------
// The switch to TLS

TEST(SSLClient, StartTlsAfterAPlainLine) {
  TListener listener;
  THxSSLClient c;
  c.GetSecurityOptions().ServerName = "mail.example.test";
  // In milliseconds this is 3,000,000,000, beyond the 2,147,483,647 that a signed 32-bit number
  // holds. The connection therefore gets NoTimeLimit, as checked below; a time-out of 30 arrives
  // as 30000 in another test.
  c.SetTimeout(3000000);
  // Declared before the peer, so it is destroyed after it: the peer's hooks refer to this
  // transport. The server thread fills it in, and the test closes it near the end.
  std::unique_ptr<TNyVioTcp> vio;
  TSecureConnection peer;
  std::thread server([&] {
    vio = listener.Accept();
    if (!vio) return;
    Byte line[10];
    // Exactly the ten bytes of the plain line are taken, so nothing that follows as TLS data is
    // swallowed. The answer goes out before the peer starts its side of the handshake.
    if (vio->Read(line, 0, 10) != 10) return;
    vio->Write("OK\r\n", 0, 4);
    StartServerPeer(peer, *vio);
  });
  c.SetHostName("127.0.0.1");
  c.SetPort(listener.port);
  c.Connect();
  EXPECT_EQ(c.WriteBuffer("STARTTLS\r\n", 10), 10);
  Byte reply[4];
  // Reading just the four bytes of the answer ends the plain exchange; whatever the server sends
  // next belongs to TLS.
  EXPECT_EQ(c.ReadAll(reply, 4), 4);
  EXPECT_EQ(TBytes(reply, reply + 4), Bytes("OK\r\n"));
  EXPECT_FALSE(c.GetIsSecure());
  UseTestLayer(c);
  c.SetIsSecure(true);
  // Until the server thread has ended it owns the transport and the peer; after the join the test
  // may use both.
  server.join();
  ASSERT_TRUE(c.GetIsSecure());

  // What the connection received at the switch.
  THxSecurityOptions& o = c.GetConnection()->GetOptions();
  EXPECT_EQ(o.ConnectionEnd, ceClient);
  EXPECT_EQ(o.Protocols, DefaultProtocols);
  EXPECT_EQ(o.CipherSuites, DefaultCipherSuites());
  // The connection works on the client's own extension lists rather than on copies, which is why
  // the server name can be looked up in the client's list below.
  EXPECT_EQ(o.ClientHelloExtensions, &c.GetClientHelloExtensions());
  EXPECT_EQ(o.ServerHelloExtensions, &c.GetServerHelloExtensions());
  EXPECT_EQ(o.Timeout, TCustomSecureConnection::NoTimeLimit);
  EXPECT_EQ(o.MinDHEKeyLength, DefaultMinDHEKeyLength);
  EXPECT_TRUE(o.AsyncReading);
  EXPECT_TRUE(o.BackgroundReading);
  EXPECT_FALSE(o.TrustServerCertificate);
  EXPECT_TRUE(o.OnRemoteCertificateValidation);
  EXPECT_TRUE(o.OnObtainCRL);
  EXPECT_FALSE(o.OnCertificateRequest);  // no storage
  // This extension was not among the defaults; the switch added it from ServerName, which differs
  // from the address used to connect.
  auto* sni = c.GetClientHelloExtensions().Find<TTLSServerNameExtension>();
  ASSERT_NE(sni, nullptr);
  EXPECT_EQ(sni->HostNames.Count(), 1);
  EXPECT_EQ(sni->HostNames[0], "mail.example.test");

  // The validation hook reaches the owner's handler with the client as sender.
  TObject* seen = nullptr;
  c.OnServerCertificateValidation = [&](TObject* sender, THxCertificate*,
                                        const std::vector<THxCertificate*>&,
                                        THxCertificateStatusSet&) { seen = sender; };
  THxCertificateStatusSet errors{};
  // The hook is called by hand with the connection as sender. The client's handler must
  // nevertheless see the client, because owners know nothing of the inner connection.
  o.OnRemoteCertificateValidation(c.GetConnection(), nullptr, {}, errors);
  EXPECT_EQ(seen, &c);

  // TLS settings are now refused, also through the suite items; the time-out is not.
  using F = std::function<void()>;
  // Each closure must fail with seClientOpened and leave its setting alone. The suite list and the
  // options object are covered too, as they could otherwise be changed without going through a
  // setter of the client.
  for (const F& f :
       {F([&] { c.SetProtocols(ProtocolBit(spTls12)); }), F([&] { c.SetCompression(csAllowed); }),
        F([&] { c.SetCertName("x"); }), F([&] { c.SetMinDHEKeyLength(4096); }),
        F([&] { c.SetDisableInsertEmptyFragment(true); }),
        F([&] { c.SetSecurityOptions(THxSSLSecurityOptions(&c.GetServerHelloExtensions())); }),
        F([&] { c.GetCipherSuites().Add()->CipherAlgorithm = caAES_128_GCM_SHA256; }),
        F([&] { c.GetCipherSuites().Delete(0); }),
        F([&] { c.AssignOptions(THxSSLClientOptions()); }),
        // Back to plain text on the open session: what follows would leave unprotected.
        F([&] { c.SetIsSecure(false); })})
    EXPECT_EQ(securetest::ErrorOf(f), seClientOpened);
  EXPECT_TRUE(c.GetIsSecure());
  EXPECT_EQ(c.GetProtocols(), DefaultProtocols);
  c.SetTimeout(4);
  // Like the time-out this may change during a TLS session, and it shows at once in the options
  // the connection already holds.
  c.SetDisableCloseSocketOnShutdownAlert(true);
  EXPECT_TRUE(o.DisableCloseSocketOnShutdownAlert);

  // Application data through TLS both ways.
  EXPECT_EQ(c.WriteBuffer("secret", 6), 6);
  Byte got[6];
  EXPECT_EQ(peer.ReadAll(got, 0, 6), 6);
  EXPECT_EQ(TBytes(got, got + 6), Bytes("secret"));
  peer.Write("answer", 0, 6);
  EXPECT_EQ(ReadExactly(c, 6), Bytes("answer"));
  ASSERT_NE(c.GetSessionInfo(), nullptr);
  EXPECT_EQ(c.GetSessionInfo()->CipherAlgorithm, caRSA_AES_128_GCM_SHA256);

  // Data that arrived before the peer closed is still read, then 0.
  peer.Write("last", 0, 4);
  // The background reading has to bring the four bytes in before the transport is closed;
  // otherwise the test would race the close against the data.
  EXPECT_TRUE(Eventually([&] { return c.GetAvailable() == 4; }));
  // Closes the socket beneath the TLS peer, so the client notices the end through its transport.
  vio->Close();
  EXPECT_TRUE(Eventually([&] { return !c.GetConnected(); }));
  // Being disconnected does not discard what was already received. The buffered bytes come first,
  // and a read after them returns 0.
  EXPECT_EQ(ReadExactly(c, 4), Bytes("last"));
  Byte more[1];
  EXPECT_EQ(c.ReadBuffer(more, 1), 0);
}

TEST(SSLClient, SocketOverAGivenTransport) {
  TEchoServer echo;
  auto vio = std::make_unique<TNyVioTcp>(nullptr, "", "127.0.0.1", echo.port, ivIPv4);
  // The transport is connected before it is handed over, so the client counts as connected without
  // a Connect of its own.
  vio->Connect();
  THxSSLClient c;
  int disconnects = 0;
  c.AfterDisconnect = [&](TObject*) { ++disconnects; };
  // Ownership of the transport moves to the client side here; the test keeps no pointer to it.
  THxSSLClientUtils::CreateSecureSocket(c, std::move(vio));
  ASSERT_TRUE(c.GetConnected());
  EXPECT_EQ(c.GetRemotePort(), echo.port);
  EXPECT_EQ(c.WriteBuffer("given", 5), 5);
  EXPECT_EQ(ReadExactly(c, 5), Bytes("given"));
  c.Disconnect();
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(securetest::ErrorOf([&] { THxSSLClientUtils::CreateSecureSocket(c, nullptr); }),
            seInvalidInputArgs);
}

// ---------------------------------------------------------------------------------------------
// Real handshakes: STARTTLS against Python's ssl module

// The system interpreter where there is one (it has the ssl module), else the one on the path.
std::string Python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// The server script on a free port; Result is its last line once it has ended.
struct TPythonStartTls {
  explicit TPythonStartTls(const std::string& version) {
    const std::filesystem::path dir = TestChains();
    // The server's own certificate has to come first in the chain file, followed by the
    // intermediate that issued it, which is the order a TLS server sends them in.
    WriteFileBytes(dir / "leaf-chain.pem", [&] {
      TBytes chain = ReadFileBytes(dir / "leaf.pem");
      TBytes inter = ReadFileBytes(dir / "inter.pem");
      chain.insert(chain.end(), inter.begin(), inter.end());
      return chain;
    }());
    // The script is looked up next to this source file, so the working directory of the test run
    // does not matter.
    const std::string script =
        (std::filesystem::path(__FILE__).parent_path() / "starttls_server.py").string();
    child = std::make_unique<TChildProcess>(
        std::vector<std::string>{Python(), script, (dir / "leaf-chain.pem").string(),
                                 (dir / "leaf.key").string(), version},
        TChildProcess::csPipesKeepErrors);
    // The script prints its port as its first line. If it did not start, the line is empty and the
    // port becomes 0, which StartTls checks for.
    port = std::atoi(ReadLine().c_str());
  }
  // Reads to the end of the output; a script that stays silent for ten seconds is ended.
  std::string Result() {
    std::string last;
    // ReadLine keeps the line end, so a blank line is not empty and does not stop this loop; just
    // the end of the output or ten seconds of silence does.
    for (std::string line; !(line = ReadLine()).empty();) last = line;
    if (child) child->WaitForEnd(5000);
    // Dropping the child makes a second call harmless: ReadLine then returns an empty line at
    // once. The destructor relies on this when a test has already asked for the result.
    child.reset();
    return last;
  }
  ~TPythonStartTls() { Result(); }

  std::unique_ptr<TChildProcess> child;
  Integer port = 0;

 private:
  // The next line of the output with its end; empty at the end or after ten silent seconds.
  std::string ReadLine() {
    std::string line;
    if (!child || !child->Started()) return line;
    pollfd p{child->Out(), POLLIN, 0};
    char c;
    // Reading one byte at a time takes nothing beyond the line end, so the next call starts
    // cleanly and poll always tells whether more is waiting. The ten seconds apply to each byte,
    // not to the line as a whole.
    while (poll(&p, 1, 10000) > 0 && read(p.fd, &c, 1) == 1) {
      line += c;
      if (c == '\n') break;
    }
    return line;
  }
};

class SSLClientRealHandshake : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so the tests below can take the
    // chains and the interpreter for granted.
    if (!HaveOpenSSL() || TestChains().empty() || !RunCommand(Python() + " -c 'import ssl'"))
      GTEST_SKIP() << "no openssl chains or python3 ssl";
    auto root = LoadCertificate(TestChains() / "root.pem");
    // The name is what SetCACertName refers to when a test declares this root as its trusted
    // issuer.
    root->SetName("root");
    storage.GetCertificates().Add(std::move(root));
    // The leaf's distribution point is found in the storage, under the name of its URL.
    TFileStream stream((TestChains() / "inter.crl").string(), fmOpenRead);
    auto crl = std::make_unique<THxCRL>();
    crl->ImportFromStream(stream);
    crl->SetName(THxCRLList::CRLItemName("http://crl.example.test/inter.crl"));
    storage.GetCRLs().Add(std::move(crl));
  }
  // Connects, sends the plain line, switches to TLS with the given protocols.
  void StartTls(THxSSLClient& c, TPythonStartTls& server, THxSSLProtocols protocols) {
    // A failed ASSERT in this helper leaves the helper but not the calling test, which is why the
    // caller checks GetIsSecure itself.
    ASSERT_GT(server.port, 0);
    c.SetHostName("127.0.0.1");
    c.SetPort(server.port);
    c.SetTimeout(10);
    c.SetProtocols(protocols);
    c.SetStorage(&storage);
    c.GetSecurityOptions().ServerName = "www.example.test";
    // The handler counts requests and leaves the CRL argument untouched, so it supplies nothing
    // itself.
    c.OnObtainCRL = [this](TObject*, const THxGeneralNames&, bool, std::shared_ptr<THxCRL>&) {
      ++crlRequests;
    };
    c.Connect();
    EXPECT_EQ(c.WriteBuffer("STARTTLS\r\n", 10), 10);
    // The answer "220 go" with its line end is eight bytes long; reading no more leaves the TLS
    // data for the handshake.
    Byte reply[8];
    ASSERT_EQ(c.ReadAll(reply, 8), 8);
    ASSERT_EQ(TBytes(reply, reply + 8), Bytes("220 go\r\n"));
    c.SetIsSecure(true);
  }
  // The storage belongs to the fixture and so outlives the clients that the test bodies create and
  // point at it.
  THxMemoryStorage storage;
  std::atomic<int> crlRequests{0};
};

TEST_F(SSLClientRealHandshake, StartTlsWithEachVersion) {
  // The version goes to the script, the protocols to the client, and the last field is what the
  // server must report. With "any" on one side and the defaults on the other, the two agree on TLS
  // 1.3.
  struct TCase {
    const char* version;
    THxSSLProtocols protocols;
    const char* reported;
  } const cases[] = {
      {"1.2", ProtocolBit(spTls12), "TLSv1.2"},
      {"1.3", ProtocolBit(spTls13), "TLSv1.3"},
      {"any", DefaultProtocols, "TLSv1.3"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.version);
    TPythonStartTls server(t.version);
    THxSSLClient c;
    // The name and TrustStorageCertificates are set here and left out in the refusal test further
    // down, where the same server is turned away.
    c.SetCACertName("root");
    c.GetSecurityOptions().TrustStorageCertificates = true;
    std::atomic<int> validations{0};
    c.OnServerCertificateValidation = [&](TObject* sender, THxCertificate*,
                                          const std::vector<THxCertificate*>&,
                                          THxCertificateStatusSet&) {
      EXPECT_EQ(sender, &c);
      ++validations;
    };
    StartTls(c, server, t.protocols);
    ASSERT_TRUE(c.GetIsSecure());
    EXPECT_EQ(validations, 1);
    EXPECT_GE(crlRequests, 1);
    EXPECT_EQ(c.WriteBuffer("abc-xyz", 7), 7);
    // The script sends the text back reversed, so a plain echo would not pass.
    EXPECT_EQ(ReadExactly(c, 7), Bytes("zyx-cba"));
    ASSERT_NE(c.GetSessionInfo(), nullptr);
    // A protocol bit combined with the permitted set stays unchanged exactly when it is part of
    // that set; for "any" this accepts whichever version was agreed on.
    EXPECT_EQ(ProtocolBit(c.GetSessionInfo()->Protocol) & t.protocols,
              ProtocolBit(c.GetSessionInfo()->Protocol));
    // The session must be closed before the result is read, as the script's last line comes at its
    // end. That line also names the host it was asked for, which proves that ServerName arrived.
    c.Disconnect();
    EXPECT_EQ(server.Result(), std::string(t.reported) + " www.example.test\n");
  }
}

TEST_F(SSLClientRealHandshake, AnUntrustedServerIsRefusedByDefault) {
  TPythonStartTls server("1.2");
  THxSSLClient c;  // no trusted issuer named
  // The exception comes from the switch to TLS inside the helper, after the plain exchange has
  // gone through.
  EXPECT_THROW(StartTls(c, server, ProtocolBit(spTls12)), Exception);
  EXPECT_FALSE(c.GetIsSecure());
  // The client keeps the failure for later inspection as well as raising it.
  EXPECT_NE(c.GetLastException(), nullptr);
  c.Disconnect();
  // The server's last line has to mention the failure too, so both ends saw the handshake break
  // off.
  EXPECT_NE(server.Result().find("failed"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// In-memory connections through the utility class

// A client whose connection runs over channels to a server peer in memory.
struct TMemoryPair {
  // The channels are named by their destination: the client reads from toClient and writes to
  // toServer, and the server peer does the reverse. The client is held by reference and must be
  // declared before the pair.
  explicit TMemoryPair(THxSSLClient& c) : client(c) {
    THxSSLClientUtils::CreateSecureConnection(
        c, [this](void* b, Integer o, Integer n) { return toClient.Read(b, o, n); },
        [this](const void* b, Integer o, Integer n) { toServer.Write(b, o, n); });
  }
  // The client's close_notify still finds the channels.
  ~TMemoryPair() { client.Disconnect(); }
  // Both ends run on the calling thread, client first. That works because the test layer does not
  // make the client wait for the server's part, and the channel keeps what it sends until the
  // server reads it.
  void Switch() {
    client.GetConnection()->SetHandshakeLayerClass(ceClient, GcmLayer());
    client.SetIsSecure(true);
    server.GetOptions().ConnectionEnd = ceServer;
    server.GetOptions().OnCertificateRequest = [](const THxDistinguishedNameList*,
                                                  std::vector<THxCertificate*>&) {};
    server.SetHandshakeLayerClass(ceServer, GcmLayer());
    server.OnSendDataToTarget = [this](const void* b, Integer o, Integer n) {
      toClient.Write(b, o, n);
    };
    server.OnReceiveDataFromSource = [this](void* b, Integer o, Integer n) {
      return toServer.Read(b, o, n);
    };
    server.SetIsSecure(true);
    server.Connect(nullptr);
  }
  THxSSLClient& client;
  // Declared before the server, so destroyed after it: the server's hooks use both channels.
  TByteChannel toServer, toClient;
  TSecureConnection server;
};

class SSLClientStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveOpenSSL() || TestChains().empty()) GTEST_SKIP() << "no openssl chains";
    // In storage order: a keyless certificate from "Test Intermediate", then one with its key,
    // a certificate of another root with its key, and the root.
    Add("keyless", "clientonly", false);
    Add("leaf", "leaf", true);
    Add("other", "other", true);
    Add("root", "root", false);
  }
  // The key is expected under the same base name as the certificate. It is attached before the
  // storage takes ownership, and later access goes through the name.
  void Add(const char* name, const char* file, bool withKey) {
    auto cert = LoadCertificate(TestChains() / (std::string(file) + ".pem"));
    if (withKey) {
      auto key = std::make_unique<THxKey>();
      key->ImportFromBytes(ReadFileBytes((TestChains() / (std::string(file) + ".key")).string()));
      cert->SetPrivateKey(std::move(key));
    }
    cert->SetName(name);
    storage.GetCertificates().Add(std::move(cert));
  }
  // Returns the storage's own object, so tests can compare pointers to see which certificate was
  // chosen.
  THxCertificate* Cert(const char* name) { return storage.GetCertificates().FindCertificate(name); }
  THxMemoryStorage storage;
};

TEST_F(SSLClientStorage, CertificateSelection) {
  const THxDistinguishedName& inter = Cert("leaf")->GetIssuerName();
  // The first case rests on this: were the issuers different, the keyless certificate would be
  // passed over for the wrong reason.
  ASSERT_TRUE(Cert("keyless")->GetIssuerName().IsEqual(inter));
  struct TCase {
    const char* certName;
    std::vector<const char*> issuersOf;  // names of certificates whose issuer is acceptable
    const char* chosen;                  // null: nothing
  };
  // In the second case the leaf lies earlier in the storage, but the issuer of "other" is listed
  // first and wins. For "root" the storage holds the matching certificate without a key, so
  // nothing is chosen. A name that the storage does not contain yields nothing rather than a
  // fallback by issuer.
  const TCase cases[] = {
      {"", {"leaf"}, "leaf"},            // the keyless one of that issuer is passed over
      {"", {"other", "leaf"}, "other"},  // the server's order decides
      {"", {}, nullptr},
      {"", {"root"}, nullptr},
      {"other", {"leaf"}, "other"},  // a named certificate, whatever is acceptable
      {"absent", {"leaf"}, nullptr},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.certName);
    THxSSLClient c;
    c.SetStorage(&storage);
    c.SetCertName(t.certName);
    std::vector<const char*> issuers;
    for (const char* n : t.issuersOf) issuers.push_back(n);
    // Acceptable names are the issuers of the named certificates.
    TMemoryPair pair(c);
    pair.Switch();
    THxDistinguishedNameList names;
    for (const char* n : issuers) {
      auto name = std::make_unique<THxDistinguishedName>();
      // The list takes ownership of its names, so it gets a copy and the certificate keeps its
      // own.
      name->Assign(&Cert(n)->GetIssuerName());
      names.Add(std::move(name));
    }
    std::vector<THxCertificate*> list;
    // The hook is installed at the switch because the client has a storage. Calling it directly
    // takes the place of a server's certificate request.
    const auto& request = c.GetConnection()->GetOptions().OnCertificateRequest;
    ASSERT_TRUE(request);
    request(&names, list);
    if (t.chosen) {
      ASSERT_EQ(list.size(), 1u);
      // The pointers must be identical: the list refers to the certificate in the storage, it does
      // not own a copy.
      EXPECT_EQ(list[0], Cert(t.chosen));
    } else {
      EXPECT_TRUE(list.empty());
    }
  }
}

TEST_F(SSLClientStorage, NamesTrustAndFreeing) {
  {
    // A named certificate without its key is refused before anything is opened.
    THxSSLClient c;
    c.SetStorage(&storage);
    c.SetCertName("keyless");
    // Host and port are valid, so the missing key is the one reason left for a refusal.
    c.SetHostName("127.0.0.1");
    c.SetPort(1);
    EXPECT_EQ(securetest::ErrorOf([&] { c.Connect(); }), seCertificateMustBePrivate);
    EXPECT_EQ(c.GetConnection(), nullptr);
  }
  THxSSLClient c;
  c.SetStorage(&storage);
  c.SetCACertName("root");
  c.GetSecurityOptions().TrustStorageCertificates = true;
  c.GetSecurityOptions().DisableCRLValidation = true;
  TMemoryPair pair(c);
  pair.Switch();
  THxSecurityOptions& o = c.GetConnection()->GetOptions();
  EXPECT_EQ(o.CACertificate, Cert("root"));
  // The connection is given the storage as a source of trust here because TrustStorageCertificates
  // is on; the certificate named as CA is resolved to an object at the switch.
  EXPECT_EQ(o.TrustedStorage, &storage);
  // With CRL validation disabled no hook is installed, although the other tests show one by
  // default.
  EXPECT_FALSE(o.OnObtainCRL);
  // The default of 30 becomes 30000 on the connection.
  EXPECT_EQ(o.Timeout, 30000);

  // Freeing the storage closes the client and forgets the storage.
  auto owned = std::make_unique<THxMemoryStorage>();
  THxSSLClient d;
  // Declared after the client, so its destructor joins first. That ends in time because freeing
  // the storage has already closed the connection by then.
  TEchoServer echo;
  d.SetStorage(owned.get());
  Open(d, echo.port);
  ASSERT_TRUE(d.GetConnected());
  // The client holds a plain pointer to the storage, so it has to be told before the object goes;
  // afterwards it refers to nothing and is closed.
  owned.reset();
  EXPECT_EQ(d.GetStorage(), nullptr);
  EXPECT_FALSE(d.GetConnected());
}

TEST(SSLClient, ServerNameExtensionOnlyForHostNames) {
  // Address literals of either family, also in brackets, are not announced, since the extension
  // carries host names. The last name contains digits and a dot but is no address, so it is sent.
  const struct {
    const char* name;
    bool sent;
  } cases[] = {{"www.example.test", true}, {"127.0.0.1", false}, {"::1", false},
               {"[fe80::1]", false},       {"10.1.2.3", false},  {"host-10.example", true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    THxSSLClient c;
    c.GetSecurityOptions().ServerName = k.name;
    TMemoryPair pair(c);
    pair.Switch();
    auto* sni = c.GetClientHelloExtensions().Find<TTLSServerNameExtension>();
    // The lookup result is tested first, so a missing extension counts as not sent instead of
    // being dereferenced.
    EXPECT_EQ(sni != nullptr && sni->HostNames.Count() == 1, k.sent);
  }
}

TEST(SSLClient, CrlHookAsksTheOwner) {
  THxSSLClient c;
  TMemoryPair pair(c);
  pair.Switch();
  TObject* sender = nullptr;
  bool update = false;
  // The CRL is passed by reference to a shared pointer, which lets a handler hand one back; this
  // one leaves it empty, and the caller must find it so.
  c.OnObtainCRL = [&](TObject* s, const THxGeneralNames&, bool u, std::shared_ptr<THxCRL>& crl) {
    sender = s;
    update = u;
    crl.reset();
  };
  std::shared_ptr<THxCRL> crl;
  THxGeneralNames names;
  // Called by hand with the connection as sender and true for the update flag; both the flag and
  // the translated sender have to arrive at the handler.
  c.GetConnection()->GetOptions().OnObtainCRL(c.GetConnection(), names, true, crl);
  EXPECT_EQ(sender, &c);
  EXPECT_TRUE(update);
  EXPECT_EQ(crl, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Sessions

std::unique_ptr<THxSSLSessionInfo> MakeSession(THxSSLProtocol protocol, bool withTicket) {
  auto s = std::make_unique<THxSSLSessionInfo>();
  s->Protocol = protocol;
  s->CipherAlgorithm = caECDHE_RSA_AES_128_GCM_SHA256;
  s->DisableInsertEmptyFragment = true;
  // 48 bytes is the length of a TLS 1.2 master secret.
  s->SetMasterSecret(TBytes(48, 7));
  if (withTicket) {
    auto t = std::make_unique<THxNewSessionTicket>();
    t->Ticket = Bytes("ticket-bytes");
    s->Tickets.Add(std::move(t));
  }
  return s;
}

TEST(SSLClient, SetSessionInfo) {
  THxSSLClient c;
  EXPECT_EQ(securetest::ErrorOf([&] { c.SetSessionInfo(nullptr); }), seInvalidInputArgs);

  auto tls12 = MakeSession(spTls12, true);
  // Offering a session narrows the client to it: the protocols shrink to the session's version and
  // the suites to its single suite, so the hello cannot lead to a session that does not fit.
  c.SetSessionInfo(tls12.get());
  ASSERT_NE(c.GetOfferedSessionInfo(), nullptr);
  EXPECT_NE(c.GetOfferedSessionInfo(), tls12.get());  // a copy
  EXPECT_TRUE(c.GetOfferedSessionInfo()->GetEnabled());
  EXPECT_EQ(c.GetProtocols(), ProtocolBit(spTls12));
  EXPECT_EQ(c.GetCipherSuites().GetCipherAlgorithms(),
            THxSSLCipherAlgorithmArray{caECDHE_RSA_AES_128_GCM_SHA256});
  EXPECT_TRUE(c.GetDisableInsertEmptyFragment());
  EXPECT_TRUE(c.GetSecurityOptions().GetUseSecureSessionResumption());
  auto* ticket = c.GetClientHelloExtensions().Find<TTLSSessionTicketExtension>();
  ASSERT_NE(ticket, nullptr);
  EXPECT_EQ(ticket->Ticket, Bytes("ticket-bytes"));
  // The temporary session is gone after this statement, which is fine because the client keeps a
  // copy. The extension object stays the same one and is merely emptied, so the pointer fetched
  // above remains valid.
  c.SetSessionInfo(MakeSession(spTls12, false).get());
  EXPECT_TRUE(ticket->Ticket.empty());

  // TLS 1.3 keeps the extension list.
  THxSSLClient d;
  // A TLS 1.3 ticket does not travel in the session_ticket extension, so even a session with a
  // ticket must not add it.
  const int count = d.GetClientHelloExtensions().Count();
  d.SetSessionInfo(MakeSession(spTls13, true).get());
  EXPECT_EQ(d.GetClientHelloExtensions().Count(), count);
  EXPECT_EQ(d.GetProtocols(), ProtocolBit(spTls13));

  // At the switch the offered session is handed on; a TLS 1.2 session whose tickets were
  // switched off again is disabled (its secret wiped) first.
  c.SetSessionInfo(tls12.get());
  c.GetSecurityOptions().SetUseSecureSessionResumption(false);
  TMemoryPair pair(c);
  pair.Switch();
  EXPECT_EQ(c.GetConnection()->GetOptions().SessionInfo, c.GetOfferedSessionInfo());
  EXPECT_FALSE(c.GetOfferedSessionInfo()->GetEnabled());
  EXPECT_TRUE(c.GetOfferedSessionInfo()->GetMasterSecret().empty());
  // Preparing the next switch is allowed on an open TLS client.
  c.SetSessionInfo(tls12.get());
  EXPECT_TRUE(c.GetOfferedSessionInfo()->GetEnabled());
}

TEST(SSLClient, ResumeSessionFrom) {
  THxSSLClient c;
  EXPECT_EQ(securetest::ErrorOf([&] { c.ResumeSessionFrom(nullptr); }), seInvalidInputArgs);
  THxSSLClient source;
  // A source that never switched to TLS has no session to take over.
  EXPECT_EQ(securetest::ErrorOf([&] { c.ResumeSessionFrom(&source); }),
            seSourceConnectionNotSecure);
  TMemoryPair pair(source);
  pair.Switch();
  THxSSLSessionInfo* session = source.GetSessionInfo();
  ASSERT_NE(session, nullptr);
  // The test layer's session is relabelled to play both versions in turn, since the conditions for
  // resuming differ between them.
  session->Protocol = spTls12;
  // No session ID and no session_ticket from the server.
  EXPECT_EQ(securetest::ErrorOf([&] { c.ResumeSessionFrom(&source); }),
            seSourceSessionTicketAbsent);
  // Stands for the server's agreement to tickets, which is enough for TLS 1.2 when there is no
  // session ID.
  source.GetServerHelloExtensions().Add(std::make_unique<TTLSSessionTicketExtension>());
  c.ResumeSessionFrom(&source);
  EXPECT_EQ(c.GetProtocols(), ProtocolBit(spTls12));
  EXPECT_EQ(c.GetOfferedSessionInfo()->CipherAlgorithm, caRSA_AES_128_GCM_SHA256);
  // A TLS 1.3 session needs a ticket.
  session->Protocol = spTls13;
  EXPECT_EQ(securetest::ErrorOf([&] { c.ResumeSessionFrom(&source); }),
            seSourceSessionTicketAbsent);
  // For TLS 1.3 the extension added above does not help; a ticket in the session itself is what
  // counts, and an empty one suffices for this check.
  session->Tickets.Add(std::make_unique<THxNewSessionTicket>());
  c.ResumeSessionFrom(&source);
  EXPECT_EQ(c.GetProtocols(), ProtocolBit(spTls13));
}

// ---------------------------------------------------------------------------------------------
// Receive notification

TEST(SSLClient, AsyncReceiveDeliveryModes) {
  // Three delivery modes with three handler outcomes make nine rounds, each with its own server
  // and client.
  for (THxEventCallMode mode : {ecAsynchronous, ecSynchronous, ecDirectly}) {
    SCOPED_TRACE(int(mode));
    // The handler returns, raises EAbort, or raises another exception.
    for (int raise : {0, 1, 2}) {
      SCOPED_TRACE(raise);
      TEchoServer echo;
      // Declared before the client: a queued notification may run until the client goes.
      std::atomic<int> calls{0}, errors{0};
      std::atomic<TObject*> sender{nullptr};
      THxSSLClient c;
      c.SetEventsCallMode(mode);
      c.SetOnAsyncReceive([&](TObject* s) {
        // Stored before the counter goes up, so once the test sees a call it also sees the sender.
        sender = s;
        ++calls;
        // EAbort is a silent stop and must not reach OnAsyncError, while the other exception must
        // arrive there with its type intact.
        if (raise == 1) throw EAbort("stop");
        if (raise == 2) throw EHxError(seInvalidMessage);
      });
      c.OnAsyncError = [&](TObject* s, const Exception& e) {
        EXPECT_EQ(s, &c);
        EXPECT_NE(dynamic_cast<const EHxError*>(&e), nullptr);
        ++errors;
      };
      Open(c, echo.port);
      c.WriteBuffer("ping", 4);
      // At least one call is required, not exactly one, as the handler leaves the received bytes
      // unread.
      EXPECT_TRUE(Eventually([&] { return calls > 0; }));
      EXPECT_EQ(sender, &c);
      if (raise == 2)
        EXPECT_TRUE(Eventually([&] { return errors > 0; }));
      else
        EXPECT_EQ(errors, 0);
      c.Disconnect();
    }
  }
}

TEST(SSLClient, HandlerChangesReachTheOpenConnection) {
  TEchoServer echo;
  std::atomic<int> calls{0};
  THxSSLClient c;
  c.SetEventsCallMode(ecDirectly);
  Open(c, echo.port);
  // Set after the connection was opened, so it has to reach the existing connection and not just
  // the next one.
  c.SetOnAsyncReceive([&](TObject*) { ++calls; });
  c.WriteBuffer("one", 3);
  EXPECT_TRUE(Eventually([&] { return calls > 0; }));
  EXPECT_EQ(ReadExactly(c, 3), Bytes("one"));
  c.SetOnAsyncReceive(nullptr);
  // Taken after the handler was removed, so a late call from the first message is already included
  // and any further one would show.
  const int seen = calls;
  c.WriteBuffer("two", 3);
  EXPECT_EQ(ReadExactly(c, 3), Bytes("two"));
  EXPECT_EQ(calls, seen);
}

// ---------------------------------------------------------------------------------------------
// Copying

TEST(SSLClient, AssignOptionsAndClientCopies) {
  // Declared first and so destroyed last: the options and both clients refer to it without owning
  // it.
  THxMemoryStorage storage;
  THxSSLClientOptions o;
  // The list starts with the default suites, which would otherwise stay in front of the one added
  // here.
  o.GetCipherSuites().Clear();
  o.GetCipherSuites().Add()->CipherAlgorithm = caCHACHA20_POLY1305_SHA256;
  o.Protocols = ProtocolBit(spTls13);
  o.SetStorage(&storage);
  o.ClientCertificateName = "me";
  o.CACertificateName = "ca";
  o.TrustServerCertificate = true;
  o.AllowLoadCRLByHttp = false;
  o.UseClientInitiatedRenegotiation = true;
  o.ServerName = "host.test";
  o.UseSecureSessionResumption = true;
  o.DisableInsertEmptyFragment = true;
  auto sni = std::make_unique<TTLSServerNameExtension>();
  sni->HostNames.Add("ext.test");
  o.Extensions.Add(std::move(sni));
  // The client offers this extension by default, so copying it adds nothing. Its three defaults
  // plus the session ticket and the server name give the count of five checked below.
  auto ems = std::make_unique<TTLSExtendedMasterSecretExtension>();
  o.Extensions.Add(std::move(ems));

  THxSSLClientOptions copy;
  // The options are copied once more before use, so a member that Assign missed would show up as a
  // wrong value in the client.
  copy.Assign(&o);
  THxSSLClient c;
  c.AssignOptions(copy);
  EXPECT_EQ(c.GetCipherSuites().GetCipherAlgorithms(),
            THxSSLCipherAlgorithmArray{caCHACHA20_POLY1305_SHA256});
  EXPECT_EQ(c.GetProtocols(), ProtocolBit(spTls13));
  EXPECT_EQ(c.GetStorage(), &storage);
  EXPECT_EQ(c.GetCertName(), "me");
  EXPECT_EQ(c.GetCACertName(), "ca");
  THxSSLSecurityOptions& s = c.GetSecurityOptions();
  EXPECT_TRUE(s.TrustServerCertificate);
  EXPECT_FALSE(s.AllowLoadCRLByHttp);
  EXPECT_TRUE(s.UseClientInitiatedRenegotiation);
  // Never set above, so it must still be at its default; this catches a copy that mixes up
  // neighbouring switches.
  EXPECT_FALSE(s.IgnoreServerCertificateValidity);
  EXPECT_EQ(s.ServerName, "host.test");
  EXPECT_TRUE(s.GetUseSecureSessionResumption());
  EXPECT_TRUE(c.GetDisableInsertEmptyFragment());
  auto* own = c.GetClientHelloExtensions().Find<TTLSServerNameExtension>();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->HostNames.Count(), 1);
  EXPECT_EQ(own->HostNames[0], "ext.test");
  // An extension already present is updated, not duplicated.
  EXPECT_EQ(c.GetClientHelloExtensions().Count(), 5);

  // A client copied into another through its setters.
  c.SetHostName("h.test");
  c.SetPort(993);
  c.SetTimeout(12);
  THxSSLClient d;
  // The second client gets the settings that came from the options as well as the host, port and
  // time-out set directly, including the switch that is held in the extension list.
  d.Assign(&c);
  EXPECT_EQ(d.GetHostName(), "h.test");
  EXPECT_EQ(d.GetPort(), 993);
  EXPECT_EQ(d.GetTimeout(), 12);
  EXPECT_EQ(d.GetProtocols(), ProtocolBit(spTls13));
  EXPECT_EQ(d.GetStorage(), &storage);
  EXPECT_TRUE(d.GetSecurityOptions().TrustServerCertificate);
  EXPECT_TRUE(d.GetSecurityOptions().GetUseSecureSessionResumption());
}

}  // namespace
