// Our client against our server on loopback TCP, for what the system's openssl no longer speaks:
// SSL 3.0 and the RC4, DES and 3DES suites, with TLS 1.2 and 1.3 rows as controls. Each row
// checks the negotiated version and suite on both ends, that both ends derived the same secrets,
// data both ways (one byte, and more than one record), and close_notify. Then resumption and a
// client certificate between the two.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/NyFunctions_General.h"
#include "security/foundation/HxVioSocket.h"
#include "security/tls/HxLayers_Client.h"
#include "security/tls/HxLayers_Record.h"
#include "security/tls/HxLayers_Server.h"
#include "security/tls/HxSecureSocket.h"
#include "security/tls/TlsTestKeys.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Self-signed certificates made once by openssl

const TTestKeySet& Keys() {
  static const TTestKeySet keys("hx-pair", MakeLocalhostKeys);
  return keys;
}

using TSecrets = std::map<std::string, std::string>;  // label -> hex

// The client's observed secrets; one client runs at a time.
std::mutex clientSecretsLock;
TSecrets clientSecrets;

TSecrets TakeClientSecrets() {
  std::lock_guard<std::mutex> g(clientSecretsLock);
  TSecrets result;
  result.swap(clientSecrets);
  return result;
}

class TObservedClientLayer : public TClientHandshakeLayer {
 public:
  TObservedClientLayer(TRecordLayer* RecordLayer, THxSecurityOptions* Options)
      : TClientHandshakeLayer(RecordLayer, Options) {
    GetProtocolService()->SecretObserver = [](std::string_view label, const TBytes& secret) {
      std::lock_guard<std::mutex> g(clientSecretsLock);
      clientSecrets[std::string(label)] = std::string(BytesToHex(secret));
    };
  }
};

const THandshakeLayerClass* ObservedClientLayer() {
  static const THandshakeLayerClassOf<TObservedClientLayer> cls(
      "TObservedClientLayer", TClientHandshakeLayer::StaticClass());
  return &cls;
}

// The payload: a one-byte write, then one of more than one record.
constexpr Integer kLarge = 40000;

std::string Pattern(char seed) {
  std::string s(size_t(kLarge), '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = char(seed + i * 7 % 251);
  return s;
}

// Reads exactly Count bytes or until the peer stops.
std::string ReadExactly(TCustomSecureConnection& c, Integer count) {
  std::string got(size_t(count), '\0');
  Integer at = 0;
  while (at < count) {
    const Integer n = c.Read(got.data(), at, count - at);
    if (n <= 0) break;
    at += n;
  }
  got.resize(size_t(at));
  return got;
}

// One side's view of a connection.
struct TSeen {
  std::string Error;  // empty: the exchange completed
  THxSSLProtocol Protocol = spSsl3;
  THxSSLCipherAlgorithm Suite = caNone;
  bool Resumed = false;
  bool PeerCertificate = false;
  // A server's: the layer and the session hold a client certificate once the data has come.
  bool PeerCertificateAtEnd = false, SessionPeerCertificateAtEnd = false;
  bool CloseNotify = false;  // the peer's close_notify ended the reading
  TSecrets Secrets;
};

// How a row configures the two ends.
struct TRow {
  const char* Name;
  THxSSLProtocols ClientProtocols, ServerProtocols;
  THxSSLCipherAlgorithmArray Suites;  // the client's offer, and the server's list
  bool Rsa;                           // the server's certificate; else ECDSA P-256
  THxSSLProtocol Protocol;            // expected
  THxSSLCipherAlgorithm Suite;        // expected
};

// Our server on a loopback listener: accepts one connection, reads the one byte and the large
// block, answers with its own, then waits for the client's close_notify and sends its own.
class TPairServer {
 public:
  using TConfigure = std::function<void(THxSecurityOptions&)>;
  TPairServer(const TRow& row, TConfigure configure) : row_(row), configure_(std::move(configure)) {
    listener_.SetBindAddress("127.0.0.1");
    listener_.Bind();
    listener_.Listen(2);
    Port = listener_.GetLocalPort();
    thread_ = std::thread([this] { Serve(); });
  }
  ~TPairServer() { Join(); }
  const TSeen& Join() {
    if (thread_.joinable()) thread_.join();
    return seen_;
  }
  Integer Port = 0;

 private:
  void Serve() {
    if (!listener_.WaitForData(10000)) {
      seen_.Error = "no client";
      return;
    }
    TSocketHandle handle = InvalidSocketHandle;
    TSockAddr address{};
    listener_.Accept(handle, address);
    std::unique_ptr<TNyVioTcp> vio = listener_.CreateAcceptedVio(handle, address);
    vio->SetReceiveTimeout(10);
    std::unique_ptr<THxCertificate> own = Keys().Load(row_.Rsa ? "rsa" : "ec", true);
    std::unique_ptr<THxCertificate> clientCa = Keys().Load("client", false);
    TServerHandshakeLayer* layer = nullptr;
    try {
      TSecureSocket socket(vio.release(), true);
      socket.SetTimeout(10);
      THxSecurityOptions& o = socket.GetOptions();
      o.ConnectionEnd = ceServer;
      o.Protocols = row_.ServerProtocols;
      o.CipherSuites = row_.Suites;
      o.CACertificate = clientCa.get();
      o.TrustSelfSignedCertificate = true;
      o.OnCertificateRequest = [&own](const THxDistinguishedNameList*,
                                      std::vector<THxCertificate*>& list) {
        list.push_back(own.get());
      };
      o.OnNeedVerifyCertificate = [this](bool&) { seen_.PeerCertificate = true; };
      o.AfterClientHelloMessage = [&](TObject* sender, bool&) {
        layer = static_cast<TServerHandshakeLayer*>(sender);
        layer->GetProtocolService()->SecretObserver = [this](std::string_view label,
                                                             const TBytes& secret) {
          seen_.Secrets[std::string(label)] = std::string(BytesToHex(secret));
        };
      };
      if (configure_) configure_(o);
      socket.SetIsSecure(true);
      const std::string got = ReadExactly(socket, 1 + kLarge);
      if (got != "c" + Pattern('c')) throw Exception("the client's data arrived wrong");
      if (layer) {
        seen_.Protocol = layer->GetProtocol();
        seen_.Suite = layer->GetSessionInfo().CipherAlgorithm;
        seen_.Resumed = layer->Resumed;
        seen_.PeerCertificateAtEnd = layer->GetPeerCertificate() != nullptr;
        seen_.SessionPeerCertificateAtEnd = layer->GetSessionInfo().PeerCertificate != nullptr;
      }
      socket.Write("s", 0, 1);
      const std::string large = Pattern('s');
      socket.Write(large.data(), 0, Integer(large.size()));
      char rest;
      seen_.CloseNotify = socket.Read(&rest, 0, 1) == 0;
      socket.Shutdown();
      socket.Close();
    } catch (const Exception& e) {
      seen_.Error = std::string(e.Message);
    }
  }

  TRow row_;
  TConfigure configure_;
  TNyVioTcp listener_;
  TSeen seen_;
  std::thread thread_;
};

// What a client needs beyond the socket.
struct TPairClient {
  TTLSHelloExtensions Hello, ServerHello;
  std::unique_ptr<THxCertificate> Trusted;
  std::unique_ptr<TSecureSocket> Socket;

  // Background: records are read on a receive thread (so that a renegotiation runs while the
  // client writes).
  TPairClient(const TRow& row, Integer port, bool background = false) {
    Trusted = Keys().Load(row.Rsa ? "rsa" : "ec", false);
    Socket = std::make_unique<TSecureSocket>(nullptr, nullptr, "", "127.0.0.1", port, ivIPv4,
                                             background);
    Socket->SetHandshakeLayerClass(ceClient, ObservedClientLayer());
    Socket->SetTimeout(10);
    THxSecurityOptions& o = Socket->GetOptions();
    o.Protocols = row.ClientProtocols;
    o.CipherSuites = row.Suites;
    o.ClientHelloExtensions = &Hello;
    o.ServerHelloExtensions = &ServerHello;
    o.CACertificate = Trusted.get();
    o.ServerName = "localhost";
    o.TrustSelfSignedCertificate = true;
    Hello.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    Hello.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
    Socket->SetIsSecure(true);
  }

  // Connects, exchanges the payloads, and closes with close_notify; the client's view. Between
  // runs after the first byte was written.
  TSeen Run(const std::function<void()>& Between = {}) {
    TSeen seen;
    try {
      Socket->Connect(nullptr);
      const std::string large = Pattern('c');
      Socket->Write("c", 0, 1);
      if (Between) Between();
      Socket->Write(large.data(), 0, Integer(large.size()));
      const std::string got = ReadExactly(*Socket, 1 + kLarge);
      if (got != "s" + Pattern('s')) throw Exception("the server's data arrived wrong");
      const THxSSLSessionInfo* session = Socket->GetSessionInfo();
      seen.Protocol = session->Protocol;
      seen.Suite = session->CipherAlgorithm;
      seen.Resumed = Layer()->Resumed;
      Socket->Shutdown();
      char rest;
      seen.CloseNotify = Socket->Read(&rest, 0, 1) == 0;
      Socket->Close();
    } catch (const Exception& e) {
      seen.Error = std::string(e.Message);
    }
    seen.Secrets = TakeClientSecrets();
    return seen;
  }
  TClientHandshakeLayer* Layer() const {
    return static_cast<TClientHandshakeLayer*>(
        Socket->GetController()->GetRecordLayer()->GetHandshakeLayer());
  }
};

class SelfPair : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OPENSSL();
    ASSERT_TRUE(Keys().Ok) << "openssl could not make the test certificates";
    TakeClientSecrets();
  }

  // The checks every row makes on both views.
  static void Expect(const TRow& row, const TSeen& client, const TSeen& server) {
    ASSERT_EQ(client.Error, "");
    ASSERT_EQ(server.Error, "");
    EXPECT_EQ(client.Protocol, row.Protocol);
    EXPECT_EQ(server.Protocol, row.Protocol);
    EXPECT_EQ(client.Suite, row.Suite);
    EXPECT_EQ(server.Suite, row.Suite);
    EXPECT_TRUE(client.CloseNotify);
    EXPECT_TRUE(server.CloseNotify);
  }
  static void ExpectSameSecrets(const TSeen& client, const TSeen& server,
                                const std::vector<std::string>& labels) {
    for (const std::string& label : labels) {
      SCOPED_TRACE(label);
      ASSERT_EQ(client.Secrets.count(label), 1u);
      EXPECT_EQ(client.Secrets.at(label),
                server.Secrets.count(label) ? server.Secrets.at(label) : std::string("(none)"));
    }
  }
};

constexpr THxSSLProtocols kSsl3 = ProtocolBit(spSsl3);
constexpr THxSSLProtocols kTls1 = ProtocolBit(spTls1);
constexpr THxSSLProtocols kTls11 = ProtocolBit(spTls11);
constexpr THxSSLProtocols kTls12 = ProtocolBit(spTls12);
constexpr THxSSLProtocols kTls13 = ProtocolBit(spTls13);

const std::vector<std::string> kTls13Labels = {
    "CLIENT_HANDSHAKE_TRAFFIC_SECRET", "SERVER_HANDSHAKE_TRAFFIC_SECRET", "CLIENT_TRAFFIC_SECRET_0",
    "SERVER_TRAFFIC_SECRET_0"};

TEST_F(SelfPair, HandshakesDataAndClose) {
  const TRow rows[] = {
      {"SSL 3.0 RSA RC4-MD5", kSsl3, kSsl3, {caRSA_RC4_128_MD5}, true, spSsl3, caRSA_RC4_128_MD5},
      {"SSL 3.0 RSA RC4-SHA", kSsl3, kSsl3, {caRSA_RC4_128_SHA}, true, spSsl3, caRSA_RC4_128_SHA},
      {"SSL 3.0 RSA 3DES",
       kSsl3,
       kSsl3,
       {caRSA_3DES_168_CBC_SHA},
       true,
       spSsl3,
       caRSA_3DES_168_CBC_SHA},
      {"SSL 3.0 RSA DES", kSsl3, kSsl3, {caRSA_DES_56_CBC_SHA}, true, spSsl3, caRSA_DES_56_CBC_SHA},
      {"SSL 3.0 DHE-RSA 3DES",
       kSsl3,
       kSsl3,
       {caDHE_RSA_3DES_168_CBC_SHA},
       true,
       spSsl3,
       caDHE_RSA_3DES_168_CBC_SHA},
      {"SSL 3.0 chosen by the server from SSL 3.0 to TLS 1.1",
       kSsl3 | kTls1 | kTls11,
       kSsl3,
       {caRSA_3DES_168_CBC_SHA},
       true,
       spSsl3,
       caRSA_3DES_168_CBC_SHA},
      {"TLS 1.0 chosen by the server from SSL 3.0 to TLS 1.2",
       kSsl3 | kTls1 | kTls11 | kTls12,
       kSsl3 | kTls1,
       {caRSA_RC4_128_SHA},
       true,
       spTls1,
       caRSA_RC4_128_SHA},
      // A client that also speaks TLS 1.3 offers every TLS version it enables (RFC 8446 4.2.1);
      // its RSA premaster still carries the ClientHello's own version field.
      {"TLS 1.1 chosen by the server from TLS 1.0 to TLS 1.3",
       kTls1 | kTls11 | kTls12 | kTls13,
       kTls1 | kTls11,
       {caRSA_3DES_168_CBC_SHA, caAES_128_GCM_SHA256},
       true,
       spTls11,
       caRSA_3DES_168_CBC_SHA},
      {"TLS 1.0 ECDHE chosen by the server from TLS 1.0 to TLS 1.3",
       kTls1 | kTls11 | kTls12 | kTls13,
       kTls1,
       {caECDHE_RSA_AES_128_CBC_SHA, caAES_128_GCM_SHA256},
       true,
       spTls1,
       caECDHE_RSA_AES_128_CBC_SHA},
      {"TLS 1.0 RSA RC4-SHA", kTls1, kTls1, {caRSA_RC4_128_SHA}, true, spTls1, caRSA_RC4_128_SHA},
      {"TLS 1.0 RSA DES", kTls1, kTls1, {caRSA_DES_56_CBC_SHA}, true, spTls1, caRSA_DES_56_CBC_SHA},
      {"TLS 1.0 DHE-RSA DES",
       kTls1,
       kTls1,
       {caDHE_RSA_DES_56_CBC_SHA},
       true,
       spTls1,
       caDHE_RSA_DES_56_CBC_SHA},
      {"TLS 1.0 ECDHE-RSA 3DES",
       kTls1,
       kTls1,
       {caECDHE_RSA_3DES_168_CBC_SHA},
       true,
       spTls1,
       caECDHE_RSA_3DES_168_CBC_SHA},
      {"TLS 1.0 ECDHE-ECDSA RC4",
       kTls1,
       kTls1,
       {caECDHE_ECDSA_RC4_128_SHA},
       false,
       spTls1,
       caECDHE_ECDSA_RC4_128_SHA},
      {"TLS 1.1 RSA RC4-MD5",
       kTls11,
       kTls11,
       {caRSA_RC4_128_MD5},
       true,
       spTls11,
       caRSA_RC4_128_MD5},
      {"TLS 1.1 RSA 3DES",
       kTls11,
       kTls11,
       {caRSA_3DES_168_CBC_SHA},
       true,
       spTls11,
       caRSA_3DES_168_CBC_SHA},
      {"TLS 1.1 ECDHE-ECDSA 3DES",
       kTls11,
       kTls11,
       {caECDHE_ECDSA_3DES_168_CBC_SHA},
       false,
       spTls11,
       caECDHE_ECDSA_3DES_168_CBC_SHA},
      {"TLS 1.2 RSA RC4-SHA",
       kTls12,
       kTls12,
       {caRSA_RC4_128_SHA},
       true,
       spTls12,
       caRSA_RC4_128_SHA},
      {"TLS 1.2 DHE-RSA 3DES",
       kTls12,
       kTls12,
       {caDHE_RSA_3DES_168_CBC_SHA},
       true,
       spTls12,
       caDHE_RSA_3DES_168_CBC_SHA},
      {"TLS 1.2 ECDHE-RSA RC4",
       kTls12,
       kTls12,
       {caECDHE_RSA_RC4_128_SHA},
       true,
       spTls12,
       caECDHE_RSA_RC4_128_SHA},
      {"TLS 1.2 RSA DES",
       kTls12,
       kTls12,
       {caRSA_DES_56_CBC_SHA},
       true,
       spTls12,
       caRSA_DES_56_CBC_SHA},
      {"TLS 1.2 ECDHE-RSA AES-128-GCM",
       kTls12,
       kTls12,
       {caECDHE_RSA_AES_128_GCM_SHA256},
       true,
       spTls12,
       caECDHE_RSA_AES_128_GCM_SHA256},
      {"TLS 1.2 ECDHE-ECDSA ChaCha20",
       kTls12,
       kTls12,
       {caECDHE_ECDSA_CHACHA20_POLY1305_SHA256},
       false,
       spTls12,
       caECDHE_ECDSA_CHACHA20_POLY1305_SHA256},
      {"TLS 1.3 AES-128-GCM RSA",
       kTls12 | kTls13,
       kTls12 | kTls13,
       {caAES_128_GCM_SHA256},
       true,
       spTls13,
       caAES_128_GCM_SHA256},
      {"TLS 1.3 AES-256-GCM ECDSA",
       kTls13,
       kTls13,
       {caAES_256_GCM_SHA384},
       false,
       spTls13,
       caAES_256_GCM_SHA384},
      {"TLS 1.3 ChaCha20 ECDSA",
       kTls13,
       kTls13,
       {caCHACHA20_POLY1305_SHA256},
       false,
       spTls13,
       caCHACHA20_POLY1305_SHA256},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TPairServer server(row, nullptr);
    TPairClient client(row, server.Port);
    const TSeen c = client.Run();
    const TSeen& s = server.Join();
    Expect(row, c, s);
    if (row.Protocol == spTls13)
      ExpectSameSecrets(c, s, kTls13Labels);
    else
      ExpectSameSecrets(c, s, {"CLIENT_RANDOM"});
    EXPECT_FALSE(c.Resumed);
    EXPECT_FALSE(s.PeerCertificate);
  }
}

// DHE with the prime our server picks: ffdhe2048's unless the client lists a larger
// finite-field group. A client whose minimum is raised to 3072 bits takes the larger prime and
// refuses the 2048-bit one with insufficient_security, naming the minimum in force.
TEST_F(SelfPair, DheWithTheServersPrime) {
  struct TCase {
    TRow Row;
    THxKExNamedGroupType Listed;  // a finite-field group the client lists; kex_x25519: none
    Integer MinDHEKeyLength;
    const char* Error;  // the client's, or "" when it connects
  };
  const TCase cases[] = {
      {{"AES-128-GCM, ffdhe2048's prime",
        kTls12,
        kTls12,
        {caDHE_RSA_AES_128_GCM_SHA256},
        true,
        spTls12,
        caDHE_RSA_AES_128_GCM_SHA256},
       kex_x25519,
       DefaultMinDHEKeyLength,
       ""},
      // The client lists finite-field groups while it also offers TLS 1.3.
      {{"AES-256-GCM, ffdhe3072's prime above a raised minimum",
        kTls12 | kTls13,
        kTls12,
        {caDHE_RSA_AES_256_GCM_SHA384, caAES_128_GCM_SHA256},
        true,
        spTls12,
        caDHE_RSA_AES_256_GCM_SHA384},
       kex_ffDHE3072,
       3072,
       ""},
      {{"AES-128-GCM, ffdhe2048's prime below a raised minimum",
        kTls12,
        kTls12,
        {caDHE_RSA_AES_128_GCM_SHA256},
        true,
        spTls12,
        caDHE_RSA_AES_128_GCM_SHA256},
       kex_x25519,
       3072,
       "The Diffie-Helman key length should be at least 3072 bits"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Row.Name);
    TPairServer server(c.Row, nullptr);
    TPairClient client(c.Row, server.Port);
    client.Socket->GetOptions().MinDHEKeyLength = c.MinDHEKeyLength;
    if (c.Listed != kex_x25519) {
      auto* groups = client.Hello.FindOrAdd<TTLSSupportedGroupsExtension>();
      groups->AddGroup(kex_x25519);
      groups->AddGroup(c.Listed);
    }
    const TSeen seen = client.Run();
    const TSeen& served = server.Join();
    if (*c.Error) {
      EXPECT_EQ(seen.Error, c.Error);
      EXPECT_NE(served.Error, "");
      continue;
    }
    Expect(c.Row, seen, served);
    ExpectSameSecrets(seen, served, {"CLIENT_RANDOM"});
  }
}

// TLS 1.3 over finite-field groups: a share the server takes, and a HelloRetryRequest to the
// only group the server accepts.
TEST_F(SelfPair, Tls13FiniteFieldGroups) {
  struct TCase {
    const char* Name;
    std::vector<THxKExNamedGroupType> Groups;  // the client's list; it shares the first
    THxKExNamedGroupTypes ServerGroups;
    THxKExNamedGroupType Retry;  // the group of the HelloRetryRequest; kex_x25519: none
  };
  const TCase cases[] = {
      {"an ffdhe2048 share", {kex_ffDHE2048}, DefaultServerGroups, kex_x25519},
      {"a retry to ffdhe3072", {kex_x25519, kex_ffDHE3072}, GroupBit(kex_ffDHE3072), kex_ffDHE3072},
  };
  const TRow row = {"TLS 1.3",           kTls13, kTls13, {caAES_128_GCM_SHA256}, false, spTls13,
                    caAES_128_GCM_SHA256};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPairServer server(row, [&](THxSecurityOptions& o) { o.ServerGroups = c.ServerGroups; });
    TPairClient client(row, server.Port);
    auto* groups = client.Hello.FindOrAdd<TTLSSupportedGroupsExtension>();
    for (THxKExNamedGroupType g : c.Groups) groups->AddGroup(g);
    client.Hello.FindOrAdd<TTLSKeyShareExtension>()->AddGroup(c.Groups[0]);
    const TSeen seen = client.Run();
    const TSeen& served = server.Join();
    Expect(row, seen, served);
    ExpectSameSecrets(seen, served, kTls13Labels);
    const auto* offered = client.Hello.Find<TTLSSupportedGroupsExtension>();
    ASSERT_NE(offered, nullptr);
    if (c.Retry == kex_x25519) {
      EXPECT_EQ(offered->Count, int(c.Groups.size()));
    } else {
      // The second ClientHello offered the requested group alone.
      ASSERT_EQ(offered->Count, 1);
      EXPECT_EQ(offered->Groups[0], c.Retry);
    }
  }
}

TEST_F(SelfPair, ResumptionBetweenOurEnds) {
  struct TCase {
    TRow Row;
    bool Tls12Ticket;  // the client offers the session_ticket extension
  };
  const TCase cases[] = {
      {{"TLS 1.2 ticket",
        kTls12,
        kTls12,
        {caECDHE_RSA_AES_128_GCM_SHA256},
        true,
        spTls12,
        caECDHE_RSA_AES_128_GCM_SHA256},
       true},
      {{"TLS 1.3 PSK",
        kTls13,
        kTls13,
        {caAES_128_GCM_SHA256},
        false,
        spTls13,
        caAES_128_GCM_SHA256},
       false},
  };
  const auto issueTicket = [](THxSecurityOptions& o) { o.TicketCount = 1; };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Row.Name);
    THxSSLSessionInfo saved;
    {
      TPairServer server(c.Row, issueTicket);
      TPairClient first(c.Row, server.Port);
      // Our server resumes a TLS 1.2 session only under the extended master secret.
      first.Hello.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
      if (c.Tls12Ticket) first.Hello.Add(std::make_unique<TTLSSessionTicketExtension>());
      const TSeen seen = first.Run();
      Expect(c.Row, seen, server.Join());
      first.Socket->GetSessionInfo()->AssignTo(&saved);
    }
    ASSERT_GE(saved.Tickets.Count(), 1);
    ASSERT_FALSE(saved.GetMasterSecret().empty());
    saved.SetEnabled(true);

    TPairServer server(c.Row, issueTicket);
    TPairClient second(c.Row, server.Port);
    second.Socket->GetOptions().SessionInfo = &saved;
    second.Hello.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    if (c.Tls12Ticket) {
      auto ticket = std::make_unique<TTLSSessionTicketExtension>();
      ticket->Ticket = saved.Tickets.Items(0)->Ticket;
      second.Hello.Add(std::move(ticket));
    }
    const TSeen seen = second.Run();
    const TSeen& served = server.Join();
    Expect(c.Row, seen, served);
    EXPECT_TRUE(seen.Resumed);
    EXPECT_TRUE(served.Resumed);
    if (c.Row.Protocol == spTls13) ExpectSameSecrets(seen, served, kTls13Labels);
  }
}

// A ticket the server issued, offered with a binder made from another secret: the server ends
// the handshake with decrypt_error rather than falling back to a full handshake.
TEST_F(SelfPair, Tls13TicketWithAWrongBinderEndsTheHandshake) {
  const TRow row = {"TLS 1.3",           kTls13, kTls13, {caAES_128_GCM_SHA256}, false, spTls13,
                    caAES_128_GCM_SHA256};
  const auto issueTicket = [](THxSecurityOptions& o) { o.TicketCount = 1; };
  THxSSLSessionInfo saved;
  {
    TPairServer server(row, issueTicket);
    TPairClient first(row, server.Port);
    const TSeen seen = first.Run();
    Expect(row, seen, server.Join());
    ASSERT_NE(first.Socket->GetSessionInfo(), nullptr);
    first.Socket->GetSessionInfo()->AssignTo(&saved);
  }
  ASSERT_GE(saved.Tickets.Count(), 1);
  TBytes secret = saved.GetMasterSecret();
  ASSERT_FALSE(secret.empty());
  secret[0] ^= 1;
  saved.SetMasterSecret(secret);
  saved.SetEnabled(true);

  TPairServer server(row, issueTicket);
  TPairClient second(row, server.Port);
  second.Socket->GetOptions().SessionInfo = &saved;
  const TSeen seen = second.Run();
  EXPECT_EQ(seen.Error, "The other side has sent a failure alert: [51]");
  EXPECT_EQ(server.Join().Error,
            "The computed hash verification does not correspond to the recieved");
}

TEST_F(SelfPair, ClientCertificateRequestedAndSent) {
  const TRow rows[] = {
      {"TLS 1.2",
       kTls12,
       kTls12,
       {caECDHE_RSA_AES_128_GCM_SHA256},
       true,
       spTls12,
       caECDHE_RSA_AES_128_GCM_SHA256},
      {"TLS 1.3", kTls13, kTls13, {caAES_128_GCM_SHA256}, false, spTls13, caAES_128_GCM_SHA256},
      {"SSL 3.0", kSsl3, kSsl3, {caRSA_3DES_168_CBC_SHA}, true, spSsl3, caRSA_3DES_168_CBC_SHA},
  };
  const std::unique_ptr<THxCertificate> own = Keys().Load("client", true);
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TPairServer server(row, [](THxSecurityOptions& o) { o.RequestClientCertificate = true; });
    TPairClient client(row, server.Port);
    int asked = 0;
    client.Socket->GetOptions().OnCertificateRequest = [&](const THxDistinguishedNameList*,
                                                           std::vector<THxCertificate*>& list) {
      ++asked;
      list.push_back(own.get());
    };
    const TSeen c = client.Run();
    const TSeen& s = server.Join();
    Expect(row, c, s);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(s.PeerCertificate);
  }
}

// The client renegotiates; the server asks for its certificate again and gets one or an empty
// Certificate. The server's peer is the last handshake's: none after the empty one.
TEST_F(SelfPair, RenegotiationReplacesTheClientCertificate) {
  const TRow row = {"TLS 1.2",
                    kTls12,
                    kTls12,
                    {caECDHE_RSA_AES_128_GCM_SHA256},
                    true,
                    spTls12,
                    caECDHE_RSA_AES_128_GCM_SHA256};
  const std::unique_ptr<THxCertificate> own = Keys().Load("client", true);
  for (bool sentAgain : {true, false}) {
    SCOPED_TRACE(sentAgain ? "sent again" : "an empty Certificate");
    TPairServer server(row, [](THxSecurityOptions& o) {
      o.RequestClientCertificate = true;
      o.AllowClientRenegotiation = true;
    });
    TPairClient client(row, server.Port, true);
    std::atomic<int> asked{0};
    client.Socket->GetOptions().OnCertificateRequest = [&](const THxDistinguishedNameList*,
                                                           std::vector<THxCertificate*>& list) {
      if (++asked == 1 || sentAgain) list.push_back(own.get());
    };
    // The data written next waits for the new handshake, which the receive thread completes.
    const TSeen c = client.Run([&] { client.Socket->Renegotiate(); });
    const TSeen& s = server.Join();
    Expect(row, c, s);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(s.PeerCertificateAtEnd, sentAgain);
    EXPECT_EQ(s.SessionPeerCertificateAtEnd, sentAgain);
  }
}

}  // namespace
