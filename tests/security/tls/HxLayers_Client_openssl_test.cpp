// The client handshake against the openssl server on the loopback interface. Every handshake's
// secrets are compared with the key log the server writes (-keylogfile), so a wrong transcript,
// PRF or key schedule cannot pass, and application data is sent both ways through the server's
// line-reversing echo (-rev).

#include "security/tls/HxLayers_Client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/NyFunctions_General.h"
#include "rtl/Classes.h"
#include "security/foundation/HxSocketTestUtil.h"
#include "security/tls/HxSecureSocket.h"
#include "security/tls/TlsTestKeys.h"
#include "support/ChildProcess.h"
#include "support/OpensslProbe.h"

namespace {

// Certificates made once for the whole program: a CA, and RSA (2048 and 1024 bits), P-256 and
// Ed25519 server certificates it issued for "localhost" and 127.0.0.1; and a CA of a 1024-bit
// RSA key with a 2048-bit server certificate under it. For the chain failures: another CA, an
// intermediate of the CA with a server certificate under it, an intermediate allowed to name
// hosts under example.test only with a server certificate for localhost under it, and a server
// certificate whose only name is "*.test".
bool MakeServerKeys(TTestKeySet& k) {
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before openssl reads it. The sections are picked by name with -extensions; a request without
  // -subj takes CN=localhost from [dn].
  std::ofstream(k.Path("req.cnf")) << "[req]\ndistinguished_name=dn\nprompt=no\n"
                                      "[dn]\nCN=localhost\n"
                                      "[ca]\nbasicConstraints=critical,CA:TRUE\n"
                                      "keyUsage=keyCertSign,cRLSign\n"
                                      "subjectKeyIdentifier=hash\n"
                                      "[leaf]\nbasicConstraints=critical,CA:FALSE\n"
                                      "keyUsage=digitalSignature,keyEncipherment\n"
                                      "extendedKeyUsage=serverAuth\n"
                                      "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                      "[client]\nbasicConstraints=critical,CA:FALSE\n"
                                      "keyUsage=digitalSignature\n"
                                      "extendedKeyUsage=clientAuth\n"
                                      "[inter]\nbasicConstraints=critical,CA:TRUE,pathlen:0\n"
                                      "keyUsage=keyCertSign,cRLSign\n"
                                      "subjectKeyIdentifier=hash\n"
                                      "authorityKeyIdentifier=keyid\n"
                                      "[ncinter]\nbasicConstraints=critical,CA:TRUE,pathlen:0\n"
                                      "keyUsage=keyCertSign,cRLSign\n"
                                      "subjectKeyIdentifier=hash\n"
                                      "authorityKeyIdentifier=keyid\n"
                                      "nameConstraints=critical,permitted;DNS:.example.test\n"
                                      "[tldwild]\nbasicConstraints=critical,CA:FALSE\n"
                                      "keyUsage=digitalSignature,keyEncipherment\n"
                                      "extendedKeyUsage=serverAuth\n"
                                      "subjectAltName=DNS:*.test\n";
  // The path is quoted because the command goes through a shell and the folder's name may hold
  // blanks.
  const std::string cnf = " -config '" + k.Path("req.cnf") + "'";
  // The three CAs name no issuer, so they sign themselves. They come first because the requests
  // further down read their .pem and .key files.
  for (const auto& [name, key, cn] :
       {std::tuple{"ca", "rsa:2048", "Test-CA"}, std::tuple{"weakca", "rsa:1024", "Weak-CA"},
        std::tuple{"otherca", "rsa:2048", "Other-CA"}})
    if (!k.Request(name,
                   "-newkey " + std::string(key) + " -subj /CN=" + cn + " -extensions ca" + cnf))
      return false;
  // Key is the text after -newkey and may carry further options, as the P-256 rows do. Section
  // names a part of req.cnf, and Issuer is the file name of a certificate made earlier, without
  // its ending.
  struct TLeaf {
    const char *Name, *Key, *Section, *Issuer;
  };
  const TLeaf leaves[] = {
      {"rsa", "rsa:2048", "leaf", "ca"},
      {"rsa1024", "rsa:1024", "leaf", "ca"},
      {"underweak", "rsa:2048", "leaf", "weakca"},
      {"ec", "ec -pkeyopt ec_paramgen_curve:P-256", "leaf", "ca"},
      {"ed", "ed25519", "leaf", "ca"},
      {"client", "ec -pkeyopt ec_paramgen_curve:P-256", "client", "ca"},
      {"underinter", "ec -pkeyopt ec_paramgen_curve:P-256", "leaf", "inter"},
      {"underncinter", "ec -pkeyopt ec_paramgen_curve:P-256", "leaf", "ncinter"},
      {"tldwild", "ec -pkeyopt ec_paramgen_curve:P-256", "tldwild", "ca"}};
  // The intermediates have to exist before the leaves: "underinter" and "underncinter" are signed
  // with their keys. The certificate's name is also the name of its config section, so the two
  // must stay the same.
  for (const auto& [name, cn] :
       {std::pair{"inter", "Test-Intermediate"}, std::pair{"ncinter", "Constrained-Intermediate"}})
    if (!k.Request(name, "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -subj /CN=" +
                             std::string(cn) + " -extensions " + name + cnf + " -CA '" +
                             k.Path("ca.pem") + "' -CAkey '" + k.Path("ca.key") + "'"))
      return false;
  // These leaves give no -subj and are therefore all CN=localhost. What tells them apart is the
  // key, the extension section and the issuer.
  for (const auto& [name, key, section, issuer] : leaves)
    if (!k.Request(name, "-newkey " + std::string(key) + " -extensions " + section + cnf +
                             " -CA '" + k.Path(std::string(issuer) + ".pem") + "' -CAkey '" +
                             k.Path(std::string(issuer) + ".key") + "'"))
      return false;
  return true;
}

const TTestKeySet& Keys() {
  // Made on the first call and kept until the program ends, so the slow key generation runs once
  // however many tests use it.
  static const TTestKeySet keys("tlsclient", MakeServerKeys);
  return keys;
}

// openssl s_server on a free port with the given certificate and arguments, killed when the
// object goes. Its standard input stays open for commands.
class TOpensslServer {
 public:
  TOpensslServer(const std::string& cert, std::vector<std::string> args) {
    Port = hxtest::FreePort();
    // The port in the name keeps the logs of servers that run at the same time apart.
    KeyLog = Keys().Path("keylog-" + std::to_string(Port) + ".txt");
    std::vector<std::string> argv = {"openssl",     "s_server",
                                     "-accept",     "127.0.0.1:" + std::to_string(Port),
                                     "-cert",       Keys().Path(cert + ".pem"),
                                     "-key",        Keys().Path(cert + ".key"),
                                     "-keylogfile", KeyLog};
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = std::make_unique<TChildProcess>(argv, TChildProcess::csPipes);
    // Ready stays false when openssl could not be started, and also when it does not announce
    // itself in time. The tests assert Ready before they connect and print Output on failure.
    if (!child_->Started()) return;
    stdin_ = child_->In();
    stdout_ = child_->Out();
    // s_server prints ACCEPT once it is listening; connecting before that could be refused.
    Ready = WaitFor("ACCEPT", 10000);
  }

  // Reads the server's output until Text appears or the time is up.
  bool WaitFor(const std::string& text, int ms) {
    // The limit is for the whole wait, not for one read. The search covers all output since the
    // start, so a text that was printed before is found at once, without reading.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (Output.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return false;
      pollfd p{stdout_, POLLIN, 0};
      // Anything but 1 means that the time ran out or poll failed. A closed output shows in the
      // read below, which then returns 0.
      if (poll(&p, 1, int(left)) != 1) return false;
      char buffer[4096];
      const ssize_t n = read(stdout_, buffer, sizeof buffer);
      if (n <= 0) return false;
      Output.append(buffer, size_t(n));
    }
    return true;
  }
  // A line for the server's standard input: a one-letter command or data to send. The server
  // reads its input in chunks, so each line is given time to be read alone.
  void Command(const std::string& text) {
    if (write(stdin_, text.data(), text.size()) < 0) ADD_FAILURE() << "no server command";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // What the server printed since the last look.
  std::string Drain() {
    // The server does not print this text, so the wait just collects output for 300 ms, or until
    // the output ends. The result is the whole of Output, including what earlier waits read.
    WaitFor("\x01never\x01", 300);
    return Output;
  }

  // The secret the key log holds for a label and client random (hex, lower case); empty when
  // none appears within two seconds.
  std::string Logged(const std::string& label, const std::string& clientRandom) const {
    // 200 rounds of 10 ms make the two seconds. The file is read anew in each round because the
    // server writes it in its own time, possibly after our side has finished the handshake.
    for (int i = 0; i < 200; ++i) {
      for (const TLogEntry& e : LogEntries())
        if (e.Label == label && e.ClientRandom == clientRandom) return e.Secret;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

  // The secrets of every entry of a label, in order.
  std::vector<std::string> AllLogged(const std::string& label) const {
    // Repeated entries are kept: the resumption tests count them to see that a second handshake
    // used the same secret.
    std::vector<std::string> result;
    for (const TLogEntry& e : LogEntries())
      if (e.Label == label) result.push_back(e.Secret);
    return result;
  }

  int Port = 0;
  bool Ready = false;
  std::string KeyLog;
  std::string Output;

 private:
  struct TLogEntry {
    std::string Label, ClientRandom, Secret;
  };
  // The key log's entries as the server has written them so far; "#" lines are comments.
  std::vector<TLogEntry> LogEntries() const {
    std::vector<TLogEntry> entries;
    std::ifstream f(KeyLog);
    std::string l, r, s;
    // An entry is three words separated by blanks: label, client random, secret. For a comment the
    // first word is already taken, so getline drops what is left of its line.
    while (f >> l) {
      if (l[0] == '#') {
        std::getline(f, l);
        continue;
      }
      f >> r >> s;
      entries.push_back({l, r, s});
    }
    return entries;
  }

  std::unique_ptr<TChildProcess> child_;
  int stdin_ = -1, stdout_ = -1;  // the child's, closed with it
};

std::string Hex(const Byte* data, size_t n) {
  // Lower case, as in the key log, because the two are compared as text: the byte 0x4D gives "4d",
  // from 0x4D >> 4 = 4 and 0x4D & 15 = 13.
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  return s;
}

// One secret as our side saw it.
struct TObserved {
  std::string Label, ClientRandom, Secret;
};

// The socket creates its layer itself from the class it was given, so a test has no layer object
// to attach a list to beforehand. The hook therefore writes to these globals, and the lock guards
// both sides.
std::mutex observedLock;
std::vector<TObserved> observed;

std::vector<TObserved> TakeObserved() {
  std::lock_guard<std::mutex> g(observedLock);
  std::vector<TObserved> result;
  // The swap hands over the entries and leaves the global list empty in one step under the lock,
  // so a secret is given out once and the next call sees only newer ones.
  result.swap(observed);
  return result;
}

// The client layer with the service's secret hook set, for the comparison with the key log.
class TObservedClientLayer : public TClientHandshakeLayer {
 public:
  TObservedClientLayer(TRecordLayer* RecordLayer, THxSecurityOptions* Options)
      : TClientHandshakeLayer(RecordLayer, Options) {
    // Set in the constructor, so the hook is in place before the first message. The base
    // constructor must have created the protocol service by then, since it is used here at once.
    GetProtocolService()->SecretObserver = [this](std::string_view label, const TBytes& secret) {
      std::lock_guard<std::mutex> g(observedLock);
      // The first 32 bytes of the hello randoms are the client's, which is how the key log names a
      // connection. Label and secret are copied because the hook gets them as a view and a
      // reference.
      observed.push_back({std::string(label), Hex(GetHelloRandoms().data(), 32),
                          Hex(secret.data(), secret.size())});
    };
  }
};

const THandshakeLayerClass* ObservedLayer() {
  // The class object is static because the socket keeps using the pointer after this call. Naming
  // the client layer's class as its parent makes the observed layer count as a client layer.
  static const THandshakeLayerClassOf<TObservedClientLayer> cls(
      "TObservedClientLayer", TClientHandshakeLayer::StaticClass());
  return &cls;
}

// What a client needs beyond the socket: its two extension lists and the trusted certificate.
struct TClient {
  // Socket is declared last and so destroyed first: its options hold bare pointers to the two
  // lists and to Trusted, which have to outlive it.
  TTLSHelloExtensions Hello, ServerHello;
  std::unique_ptr<THxCertificate> Trusted;
  std::unique_ptr<TSecureSocket> Socket;

  TClient(const TOpensslServer& server, const std::string& /*cert*/, THxSSLProtocols protocols,
          THxSSLCipherAlgorithmArray suites) {
    // The default anchor is the test CA. Tests that need another one replace Trusted and then set
    // CACertificate again, since the option holds just the pointer.
    Trusted = Keys().Load("ca");
    Socket = std::make_unique<TSecureSocket>(nullptr, nullptr, "", "127.0.0.1", server.Port, ivIPv4,
                                             false);
    Socket->SetHandshakeLayerClass(ceClient, ObservedLayer());
    Socket->SetTimeout(10);
    THxSecurityOptions& o = Socket->GetOptions();
    o.Protocols = protocols;
    o.CipherSuites = std::move(suites);
    o.ClientHelloExtensions = &Hello;
    o.ServerHelloExtensions = &ServerHello;
    o.CACertificate = Trusted.get();
    // Supported groups and key shares are not added here. A test that needs certain groups adds
    // them itself; otherwise the layer fills them in, and Tls13Handshake reads them back from this
    // list.
    Hello.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    Hello.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
    Hello.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    // Switched on once the options are filled. The handshake itself runs in Connect, so a test can
    // still change options and extensions after this constructor.
    Socket->SetIsSecure(true);
  }

  // Sends text and reads as many bytes back.
  std::string Send(const std::string& text) {
    Socket->Write(text.data(), 0, Integer(text.size()));
    std::string got(text.size(), '\0');
    // The string is cut to the number of bytes that really came, so a connection that ends early
    // shows as a shorter text in the caller's comparison.
    got.resize(size_t(Socket->ReadAll(got.data(), 0, Integer(got.size()))));
    return got;
  }
  // Sends a line and reads the server's reversed echo of it.
  std::string Echo(const std::string& line) { return Send(line + "\n"); }
};

std::string Reversed(std::string s) {
  // The server turns the line around without its line end and then adds that again: "dhe" and a
  // line end come back as "ehd" and a line end.
  return std::string(s.rbegin(), s.rend()) + "\n";
}

// Declared ahead because the fixture's method takes it by reference; the struct is defined further
// down beside the TLS 1.3 tests.
struct TTls13Case;

class OpensslClient : public ::testing::Test {
 protected:
  void Tls13Handshake(const TTls13Case& c);

  void SetUp() override {
    if (!HaveOpenSSL()) GTEST_SKIP() << "openssl is not installed: no server to talk to";
    ASSERT_TRUE(Keys().Ok) << "openssl could not make the test certificates";
    // Drops secrets that an earlier test left unread; otherwise this test's CheckSecrets would
    // look for them in the wrong server's log.
    TakeObserved();
  }

  // Every secret observed since the last call against the server's key log; the labels seen.
  std::vector<std::string> CheckSecrets(const TOpensslServer& server) {
    std::vector<std::string> labels;
    // If the server logged nothing for a label and random, Logged gives an empty string after two
    // seconds and the comparison fails. With no secret observed the loop checks nothing, which is
    // why callers also compare the returned labels.
    for (const TObserved& o : TakeObserved()) {
      SCOPED_TRACE(o.Label);
      EXPECT_EQ(o.Secret, server.Logged(o.Label, o.ClientRandom));
      labels.push_back(o.Label);
    }
    return labels;
  }
};

// ---------------------------------------------------------------------------------------------
// TLS 1.2

struct TTls12Case {
  // Suite is the only one the client offers, and ServerArgs steer the rest, such as the group or
  // the signature algorithm. ExtendedMasterSecret says whether the client offers that extension,
  // and also what the session must report.
  const char* Name;
  const char* Cert;
  std::vector<std::string> ServerArgs;
  THxSSLCipherAlgorithm Suite;
  bool ExtendedMasterSecret;
};

TEST_F(OpensslClient, Tls12FullHandshakes) {
  // The rows vary one thing at a time: the group of the key exchange, the cipher and its hash, the
  // kind of certificate and the signature algorithm. RSA key transport has no ephemeral key at
  // all. The Ed25519 certificate goes with an ECDSA suite, because TLS 1.2 has no suites of its
  // own for it.
  const TTls12Case cases[] = {
      {"ECDHE-RSA AES-128-GCM x25519",
       "rsa",
       {"-groups", "X25519"},
       caECDHE_RSA_AES_128_GCM_SHA256,
       true},
      {"ECDHE-RSA AES-256-GCM P-256",
       "rsa",
       {"-groups", "P-256"},
       caECDHE_RSA_AES_256_GCM_SHA384,
       true},
      {"ECDHE-ECDSA AES-128-GCM P-384",
       "ec",
       {"-groups", "P-384"},
       caECDHE_ECDSA_AES_128_GCM_SHA256,
       true},
      {"ECDHE-RSA ChaCha20-Poly1305", "rsa", {}, caECDHE_RSA_CHACHA20_POLY1305_SHA256, true},
      {"ECDHE-RSA P-521", "rsa", {"-groups", "P-521"}, caECDHE_RSA_AES_128_GCM_SHA256, true},
      {"ECDHE-ECDSA with an Ed25519 certificate", "ed", {}, caECDHE_ECDSA_AES_128_GCM_SHA256, true},
      {"ECDHE-RSA AES-128-CBC-SHA", "rsa", {}, caECDHE_RSA_AES_128_CBC_SHA, true},
      {"ECDHE-ECDSA AES-256-CBC-SHA384", "ec", {}, caECDHE_ECDSA_AES_256_CBC_SHA384, true},
      {"RSA key transport AES-128-GCM", "rsa", {}, caRSA_AES_128_GCM_SHA256, true},
      {"RSA key transport AES-256-CBC-SHA256", "rsa", {}, caRSA_AES_256_CBC_SHA256, true},
      {"no extended master secret", "rsa", {}, caECDHE_RSA_AES_128_GCM_SHA256, false},
      {"RSA-PSS signature",
       "rsa",
       {"-sigalgs", "rsa_pss_rsae_sha256"},
       caECDHE_RSA_AES_128_GCM_SHA256,
       true},
      {"PKCS#1 SHA-384 signature",
       "rsa",
       {"-sigalgs", "RSA+SHA384"},
       caECDHE_RSA_AES_128_GCM_SHA256,
       true},
  };
  for (const TTls12Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> args = {"-rev", "-tls1_2"};
    args.insert(args.end(), c.ServerArgs.begin(), c.ServerArgs.end());
    TOpensslServer server(c.Cert, args);
    ASSERT_TRUE(server.Ready) << server.Output;
    TClient client(server, c.Cert, ProtocolBit(spTls12), {c.Suite});
    // The extension applies only when both sides send it, so leaving it out of the offer is enough
    // to get the older master secret derivation.
    if (!c.ExtendedMasterSecret)
      client.Hello.Remove(TTLSExtendedMasterSecretExtension::StaticClass());
    ASSERT_NO_THROW(client.Socket->Connect(nullptr)) << server.Output;
    EXPECT_EQ(client.Echo("hello over tls 1.2"), Reversed("hello over tls 1.2"));
    const std::vector<std::string> labels = CheckSecrets(server);
    // TLS 1.2 has one secret to log, the master secret, under this label. Exactly one entry also
    // shows that the derivation ran once.
    EXPECT_EQ(labels, std::vector<std::string>{"CLIENT_RANDOM"});
    const THxSSLSessionInfo* session = client.Socket->GetSessionInfo();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->CipherAlgorithm, c.Suite);
    EXPECT_EQ(session->Protocol, spTls12);
    EXPECT_EQ(session->ExtendedMasterSecret, c.ExtendedMasterSecret);
    // Larger data crosses several records both ways.
    std::string lines, expected;
    // 24 lines of 1001 bytes are 24024 bytes, more than the 16384 a TLS record may carry, so at
    // least two records are needed each way.
    for (int i = 0; i < 24; ++i) {
      std::string line(1000, char('a' + i));
      // A line of one repeated letter reads the same backwards; the "<" at the front has to come
      // back at the end, which shows that the server really processed the line.
      line[0] = '<';
      lines += line + "\n";
      expected += Reversed(line);
    }
    // Compared inside EXPECT_TRUE so that a failure does not print both 24 KB strings.
    EXPECT_TRUE(client.Send(lines) == expected);
    client.Socket->Close();
  }
}

// The DHE rows need a library with finite-field DHE suites; SelfPair.DheWithTheServersPrime (the
// server's prime, one below a raised minimum) and ServerKeyExchange.SmallDhePrimeIsRefused (on
// the client's own rig) cover the same without it.
constexpr const char* kDheSuite = "DHE-RSA-AES128-GCM-SHA256";

TEST_F(OpensslClient, Tls12DheWithTheServersPrime) {
  REQUIRE_OPENSSL_TLS12_SUITE(kDheSuite);
  const std::string params = Keys().Path("dh2048.pem");
  // The server gets a prime of 2048 bits, exactly the default minimum, so this also shows that the
  // limit itself is accepted.
  ASSERT_TRUE(RunCommand("openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out " +
                         params));
  TOpensslServer server("rsa", {"-rev", "-tls1_2", "-dhparam", params, "-cipher", kDheSuite});
  ASSERT_TRUE(server.Ready) << server.Output;
  TClient client(server, "rsa", ProtocolBit(spTls12), {caDHE_RSA_AES_128_GCM_SHA256});
  ASSERT_NO_THROW(client.Socket->Connect(nullptr)) << server.Output;
  EXPECT_EQ(client.Echo("dhe"), Reversed("dhe"));
  EXPECT_EQ(CheckSecrets(server), std::vector<std::string>{"CLIENT_RANDOM"});
}

TEST_F(OpensslClient, Tls12SmallDhePrimeIsRefused) {
  REQUIRE_OPENSSL_TLS12_SUITE(kDheSuite);
  const std::string params = Keys().Path("dh1024.pem");
  ASSERT_TRUE(RunCommand("openssl dhparam -out " + params + " 1024"));
  // At its usual security level openssl would refuse the small prime itself; level 0 lets it
  // through, so that the refusal has to come from our client.
  TOpensslServer server("rsa", {"-rev", "-tls1_2", "-dhparam", params, "-cipher",
                                "DHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0"});
  ASSERT_TRUE(server.Ready) << server.Output;
  TClient client(server, "rsa", ProtocolBit(spTls12), {caDHE_RSA_AES_128_GCM_SHA256});
  // A try block instead of EXPECT_THROW, because the code, the text and the class of the exception
  // are all checked. The class EHxAlertError marks the errors that are also reported to the peer.
  try {
    client.Socket->Connect(nullptr);
    ADD_FAILURE() << "a 1024-bit prime was accepted";
  } catch (const EHxError& e) {
    EXPECT_EQ(e.ErrorCode, seErrorDiffieHelmanKeyLength);
    EXPECT_EQ(e.Message, "The Diffie-Helman key length should be at least 2048 bits");
    EXPECT_TRUE(dynamic_cast<const EHxAlertError*>(&e) != nullptr);
  }
  // The exception alone shows our side. The server's output shows that the alert went out before
  // the connection was closed.
  EXPECT_TRUE(server.WaitFor("insufficient security", 3000)) << server.Output;
  // With the minimum lowered the same server is accepted.
  TClient lowered(server, "rsa", ProtocolBit(spTls12), {caDHE_RSA_AES_128_GCM_SHA256});
  // The minimum equals the size of the prime, so a prime of exactly the minimum passes. The server
  // process is the same one that was refused above: it goes on accepting after a failed handshake.
  lowered.Socket->GetOptions().MinDHEKeyLength = 1024;
  ASSERT_NO_THROW(lowered.Socket->Connect(nullptr)) << server.Output;
  EXPECT_EQ(lowered.Echo("small"), Reversed("small"));
}

// The message names the minimum in force, whatever it was set to.
TEST_F(OpensslClient, Tls12DhePrimeBelowARaisedMinimum) {
  REQUIRE_OPENSSL_TLS12_SUITE(kDheSuite);
  const std::string params = Keys().Path("dh2048.pem");
  ASSERT_TRUE(RunCommand("openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out " +
                         params));
  TOpensslServer server("rsa", {"-rev", "-tls1_2", "-dhparam", params, "-cipher", kDheSuite});
  ASSERT_TRUE(server.Ready) << server.Output;
  TClient client(server, "rsa", ProtocolBit(spTls12), {caDHE_RSA_AES_128_GCM_SHA256});
  // The prime that passes in Tls12DheWithTheServersPrime is now below the limit. The expected text
  // has 3072 in it, so the number must come from the option and not be a fixed part of the
  // message.
  client.Socket->GetOptions().MinDHEKeyLength = 3072;
  try {
    client.Socket->Connect(nullptr);
    ADD_FAILURE() << "a 2048-bit prime passed a minimum of 3072";
  } catch (const EHxError& e) {
    EXPECT_EQ(e.ErrorCode, seErrorDiffieHelmanKeyLength);
    EXPECT_EQ(e.Message, "The Diffie-Helman key length should be at least 3072 bits");
  }
  EXPECT_TRUE(server.WaitFor("insufficient security", 3000)) << server.Output;
}

// RSA keys under 2048 bits in the server's chain are refused unless the owner relaxes the check:
// the server's own key with insufficient_security, an issuer's with bad_certificate.
TEST_F(OpensslClient, WeakRsaKeysInTheServersChain) {
  // Chain and Anchor are names from Keys(). Relaxed goes into IgnoreServerCertificateInsecurity.
  // Alert doubles as the expected result: null stands for a connection that has to work.
  struct TCase {
    const char* Name;
    const char* Cert;
    const char* Chain;  // a certificate the server sends after its own, or ""
    const char* Anchor;
    THxSSLProtocols Protocols;
    THxSSLCipherAlgorithm Suite;
    bool Relaxed;
    const char* Alert;  // what the server reports receiving; null: the connection works
  };
  // The limit holds for TLS 1.2 and 1.3, and for key transport as well as for signatures.
  // "underweak" has a key of 2048 bits itself; it is its 1024-bit issuer that is refused, and the
  // alert then differs although the error code is the same.
  const TCase cases[] = {
      {"RSA 2048, TLS 1.3", "rsa", "", "ca", ProtocolBit(spTls13), caAES_128_GCM_SHA256, false,
       nullptr},
      {"RSA 1024, TLS 1.3", "rsa1024", "", "ca", ProtocolBit(spTls13), caAES_128_GCM_SHA256, false,
       "insufficient security"},
      {"RSA 1024, TLS 1.2", "rsa1024", "", "ca", ProtocolBit(spTls12),
       caECDHE_RSA_AES_128_GCM_SHA256, false, "insufficient security"},
      {"RSA 1024, TLS 1.2 key transport", "rsa1024", "", "ca", ProtocolBit(spTls12),
       caRSA_AES_128_GCM_SHA256, false, "insufficient security"},
      {"RSA 1024 relaxed, TLS 1.3", "rsa1024", "", "ca", ProtocolBit(spTls13), caAES_128_GCM_SHA256,
       true, nullptr},
      {"RSA 2048 under a 1024-bit CA", "underweak", "weakca", "weakca", ProtocolBit(spTls13),
       caAES_128_GCM_SHA256, false, "bad certificate"},
      {"RSA 2048 under a 1024-bit CA relaxed", "underweak", "weakca", "weakca",
       ProtocolBit(spTls12), caECDHE_RSA_AES_128_GCM_SHA256, true, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The server's own security level would refuse to use keys this small.
    std::vector<std::string> args = {"-rev", "-cipher", "ALL:@SECLEVEL=0"};
    // The empty string stands for no chain, so the option is added only when a name is given;
    // -cert_chain without a usable file would stop the server from starting.
    if (*c.Chain)
      args.insert(args.end(), {"-cert_chain", Keys().Path(std::string(c.Chain) + ".pem")});
    TOpensslServer server(c.Cert, args);
    ASSERT_TRUE(server.Ready) << server.Output;
    TClient client(server, c.Cert, c.Protocols, {c.Suite});
    // The assignment destroys the CA loaded by the constructor, to which the options still point.
    // The next line has to follow before the option is used again.
    client.Trusted = Keys().Load(c.Anchor);
    client.Socket->GetOptions().CACertificate = client.Trusted.get();
    client.Socket->GetOptions().IgnoreServerCertificateInsecurity = c.Relaxed;
    // Rows that must work end here; the code below expects an exception.
    if (!c.Alert) {
      ASSERT_NO_THROW(client.Socket->Connect(nullptr)) << server.Drain();
      EXPECT_EQ(client.Echo("strong enough"), Reversed("strong enough"));
      continue;
    }
    try {
      client.Socket->Connect(nullptr);
      ADD_FAILURE() << "the weak key was accepted";
    } catch (const EHxError& e) {
      EXPECT_EQ(e.ErrorCode, seErrorPublicKeyLength);
      EXPECT_EQ(e.Message, "The pulic key length should be at least 2048 bits");
      EXPECT_TRUE(dynamic_cast<const EHxAlertError*>(&e) != nullptr);
    }
    EXPECT_TRUE(server.WaitFor(c.Alert, 3000)) << server.Output;
  }
}

TEST_F(OpensslClient, Tls12ServerCurveOutsideTheOfferIsRefused) {
  // The server is configured for P-384 alone; we offer only x25519 and P-256, so a compliant
  // server fails the handshake itself; either way no connection may result.
  TOpensslServer server("rsa", {"-rev", "-tls1_2", "-groups", "P-384"});
  ASSERT_TRUE(server.Ready) << server.Output;
  TClient client(server, "rsa", ProtocolBit(spTls12), {caECDHE_RSA_AES_128_GCM_SHA256});
  // The offer is set before Connect. With a list of its own the client names just these two
  // groups, and P-384 is in neither.
  auto* groups = client.Hello.FindOrAdd<TTLSSupportedGroupsExtension>();
  groups->AddGroup(kex_x25519);
  groups->AddGroup(kex_secp256r1);
  // The base class Exception is expected because it is not fixed which side gives up first: the
  // client may receive the server's alert or refuse the curve itself.
  EXPECT_THROW(client.Socket->Connect(nullptr), Exception);
}

TEST_F(OpensslClient, Tls12CertificateFailuresGiveAlerts) {
  struct TCase {
    const char* Name;
    const char* Host;  // the name the certificate must match
    bool Trust;
    THxErrorCode Code;
  };
  const TCase cases[] = {
      {"untrusted", "", false, seCertNotTrusted},
      {"wrong host name", "other.test", true, seInvalidSubjectName},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOpensslServer server("rsa", {"-rev", "-tls1_2"});
    ASSERT_TRUE(server.Ready) << server.Output;
    TClient client(server, "rsa", ProtocolBit(spTls12), {caECDHE_RSA_AES_128_GCM_SHA256});
    // Without an anchor the test CA is unknown to the client, so the same certificate that passes
    // elsewhere is untrusted here.
    if (!c.Trust) client.Socket->GetOptions().CACertificate = nullptr;
    if (*c.Host) {
      auto* sni = client.Hello.FindOrAdd<TTLSServerNameExtension>();
      sni->HostNames.Add(c.Host);
    }
    try {
      client.Socket->Connect(nullptr);
      ADD_FAILURE() << "the certificate was accepted";
    } catch (const EHxError& e) {
      EXPECT_EQ(e.ErrorCode, c.Code) << e.Message;
      EXPECT_TRUE(dynamic_cast<const EHxAlertError*>(&e) != nullptr);
    }
    // openssl reports the alert it received.
    EXPECT_TRUE(server.WaitFor("bad certificate", 3000)) << server.Output;
  }
}

// Each failure of the chain check is told by its own text, and openssl hears the alert.
TEST_F(OpensslClient, Tls12ChainFailuresSayWhatHappened) {
  struct TCase {
    const char* Name;
    const char* Cert;
    const char* Chain;  // what the server sends behind its certificate, or ""
    const char* Trust;  // the CA the client anchors in
    const char* Host;   // the name asked for, or "" for the address
    THxErrorCode Code;
    const char* Text;
  };
  // "underinter" is sent without its intermediate, so no path leads to the CA. "underncinter"
  // names localhost, while its issuer may only name hosts under example.test. "*.test" would fit
  // example.test by its one label, but a wildcard directly over a top-level domain does not match.
  // The last two rows share a code and a text because both are failures of the name.
  const TCase cases[] = {
      {"a CA the client does not trust", "rsa", "", "otherca", "", seCertNotTrusted,
       "The certificate is not trusted by the trust provider"},
      {"the intermediate not sent", "underinter", "", "ca", "", seCertNotTrusted,
       "The certificate is not trusted by the trust provider"},
      {"a name outside the issuer's constraints", "underncinter", "ncinter", "ca", "",
       seInvalidSubjectName, "The certificate subject name is not complies the server DNS name"},
      {"a wildcard over a top-level domain", "tldwild", "", "ca", "example.test",
       seInvalidSubjectName, "The certificate subject name is not complies the server DNS name"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> args = {"-rev", "-tls1_2"};
    if (*c.Chain)
      args.insert(args.end(), {"-cert_chain", Keys().Path(std::string(c.Chain) + ".pem")});
    TOpensslServer server(c.Cert, args);
    ASSERT_TRUE(server.Ready) << server.Output;
    // The rows use RSA and P-256 certificates, so a suite for each is offered; with one alone,
    // some rows would fail before their certificate is looked at.
    TClient client(server, c.Cert, ProtocolBit(spTls12),
                   {caECDHE_RSA_AES_128_GCM_SHA256, caECDHE_ECDSA_AES_128_GCM_SHA256});
    client.Trusted = Keys().Load(c.Trust);
    client.Socket->GetOptions().CACertificate = client.Trusted.get();
    if (*c.Host) client.Hello.FindOrAdd<TTLSServerNameExtension>()->HostNames.Add(c.Host);
    try {
      client.Socket->Connect(nullptr);
      ADD_FAILURE() << "the certificate was accepted";
    } catch (const EHxError& e) {
      EXPECT_EQ(e.ErrorCode, c.Code) << e.Message;
      EXPECT_EQ(e.Message, c.Text);
    }
    EXPECT_TRUE(server.WaitFor("bad certificate", 3000)) << server.Output;
  }
}

// Elsewhere in these tests the client checks the address it connects to. Here the extension gives
// a name, which has to match the certificate's DNS entry although the connection still goes to
// 127.0.0.1.
TEST_F(OpensslClient, Tls12HostNameFromTheServerNameExtension) {
  TOpensslServer server("rsa", {"-rev", "-tls1_2"});
  ASSERT_TRUE(server.Ready) << server.Output;
  TClient client(server, "rsa", ProtocolBit(spTls12), {caECDHE_RSA_AES_128_GCM_SHA256});
  client.Hello.FindOrAdd<TTLSServerNameExtension>()->HostNames.Add("localhost");
  ASSERT_NO_THROW(client.Socket->Connect(nullptr)) << server.Output;
  EXPECT_EQ(client.Echo("named"), Reversed("named"));
}

TEST_F(OpensslClient, Tls12ResumptionBySessionId) {
  // Without tickets the server has to keep the session in its own cache, so the session ID is the
  // one way to resume.
  TOpensslServer server("rsa", {"-rev", "-tls1_2", "-no_ticket"});
  ASSERT_TRUE(server.Ready) << server.Output;
  // Declared outside the block because it must survive the first client, and before the second
  // client, whose options point to it.
  THxSSLSessionInfo saved;
  {
    TClient first(server, "rsa", ProtocolBit(spTls12), {caECDHE_RSA_AES_128_GCM_SHA256});
    ASSERT_NO_THROW(first.Socket->Connect(nullptr)) << server.Output;
    EXPECT_EQ(first.Echo("first"), Reversed("first"));
    // Copied while the first socket still exists, because the session info belongs to that
    // connection.
    first.Socket->GetSessionInfo()->AssignTo(&saved);
    // A session ended without close_notify is dropped from the server's cache.
    first.Socket->Shutdown();
    first.Socket->Close();
  }
  ASSERT_FALSE(saved.SessionID.empty());
  // A TLS 1.2 master secret has 48 bytes. The ID and this secret are what the second connection
  // needs to skip the key exchange.
  ASSERT_EQ(saved.GetMasterSecret().size(), 48u);
  // Taking the list also empties it, so the check after the second handshake sees only what that
  // handshake derived.
  const std::vector<TObserved> full = TakeObserved();
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].Secret, server.Logged("CLIENT_RANDOM", full[0].ClientRandom));

  // The saved session has to be enabled for use before it is offered to the next connection.
  saved.SetEnabled(true);
  TClient second(server, "rsa", ProtocolBit(spTls12), {caECDHE_RSA_AES_128_GCM_SHA256});
  second.Socket->GetOptions().SessionInfo = &saved;
  ASSERT_NO_THROW(second.Socket->Connect(nullptr)) << server.Output;
  EXPECT_EQ(second.Echo("second"), Reversed("second"));
  // No key exchange ran: nothing new was derived, and the session is the saved one.
  EXPECT_TRUE(TakeObserved().empty());
  EXPECT_TRUE(second.Socket->GetSessionInfo()->SessionID == saved.SessionID);
  // The server logged the saved master secret again, for the second connection's random.
  const TBytes master = saved.GetMasterSecret();
  std::vector<std::string> entries;
  // Waits up to two seconds for the second entry, since the server may write it after our
  // handshake has ended.
  for (int i = 0; i < 200 && entries.size() < 2; ++i) {
    entries = server.AllLogged("CLIENT_RANDOM");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(entries.size(), 2u);
  // Our side observed nothing this time, so the server's log stands in: its entry for the second
  // connection must hold the master secret saved from the first.
  EXPECT_EQ(entries[1], Hex(master.data(), master.size()));
}

TEST_F(OpensslClient, OlderVersionsWithTheirOwnPrf) {
  struct TCase {
    const char* Name;
    const char* ServerVersion;
    THxSSLProtocol Protocol;
    THxSSLCipherAlgorithm Suite;
  };
  // TLS 1.0 and 1.1 derive their secrets with a PRF built from MD5 and SHA-1 instead of the
  // suite's hash. The comparison with the key log covers it for an elliptic curve exchange and for
  // RSA key transport.
  const TCase cases[] = {
      {"TLS 1.0 ECDHE CBC", "-tls1", spTls1, caECDHE_RSA_AES_128_CBC_SHA},
      {"TLS 1.1 ECDHE CBC", "-tls1_1", spTls11, caECDHE_RSA_AES_256_CBC_SHA},
      {"TLS 1.0 RSA key transport", "-tls1", spTls1, caRSA_AES_128_CBC_SHA},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // openssl turns these old versions down at its usual security level, so level 0 is needed for
    // them to be negotiated at all.
    TOpensslServer server("rsa", {"-rev", c.ServerVersion, "-cipher", "ALL:@SECLEVEL=0"});
    ASSERT_TRUE(server.Ready) << server.Output;
    TClient client(server, "rsa", ProtocolBit(c.Protocol), {c.Suite});
    ASSERT_NO_THROW(client.Socket->Connect(nullptr)) << server.Output;
    EXPECT_EQ(client.Echo("old but working"), Reversed("old but working"));
    EXPECT_EQ(CheckSecrets(server), std::vector<std::string>{"CLIENT_RANDOM"});
    EXPECT_EQ(client.Socket->GetSessionInfo()->Protocol, c.Protocol);
  }
}

TEST_F(OpensslClient, ClientCertificateOnRequest) {
  // Loaded once for both rows. The hook puts a bare pointer into the list, so this owner has to
  // outlive the clients that use it.
  const std::unique_ptr<THxCertificate> own = Keys().Load("client", true);
  struct TCase {
    const char* Name;
    THxSSLProtocols Protocols;
    THxSSLCipherAlgorithm Suite;
  };
  const TCase cases[] = {
      {"TLS 1.2", ProtocolBit(spTls12), caECDHE_RSA_AES_128_GCM_SHA256},
      {"TLS 1.3", ProtocolBit(spTls13), caAES_128_GCM_SHA256},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The capital -Verify makes the client's certificate mandatory, and -CAfile gives the server
    // the CA to check it with. A connection that works therefore shows that the certificate and
    // its signature were accepted.
    TOpensslServer server("rsa", {"-rev", "-Verify", "1", "-CAfile", Keys().Path("ca.pem")});
    ASSERT_TRUE(server.Ready) << server.Output;
    TClient client(server, "rsa", c.Protocols, {c.Suite});
    int asked = 0;
    client.Socket->GetOptions().OnCertificateRequest = [&](const THxDistinguishedNameList* names,
                                                           std::vector<THxCertificate*>& list) {
      ++asked;
      EXPECT_NE(names, nullptr);
      list.push_back(own.get());
    };
    ASSERT_NO_THROW(client.Socket->Connect(nullptr)) << server.Output;
    EXPECT_EQ(client.Echo("with my certificate"), Reversed("with my certificate"));
    // One handshake asks once; the count also shows that the certificate came through the hook.
    EXPECT_EQ(asked, 1);
    CheckSecrets(server);
  }
  {
    SCOPED_TRACE("no certificate to give");
    TOpensslServer server("rsa", {"-rev", "-Verify", "1", "-CAfile", Keys().Path("ca.pem")});
    ASSERT_TRUE(server.Ready) << server.Output;
    TClient client(server, "rsa", ProtocolBit(spTls12), {caECDHE_RSA_AES_128_GCM_SHA256});
    // Connect and the echo stand in one block because it does not matter here at which of the two
    // the server's refusal reaches us.
    EXPECT_THROW(
        {
          client.Socket->Connect(nullptr);
          client.Echo("refused");
        },
        Exception);
  }
}

TEST_F(OpensslClient, Tls12RenegotiationOnHelloRequest) {
  // Started without -rev: the server then reads its standard input, where a line is either a
  // command or data for the client.
  TOpensslServer server("rsa", {"-tls1_2"});
  ASSERT_TRUE(server.Ready) << server.Output;
  TClient client(server, "rsa", ProtocolBit(spTls12), {caECDHE_RSA_AES_128_GCM_SHA256});
  ASSERT_NO_THROW(client.Socket->Connect(nullptr)) << server.Output;
  client.Socket->Write("before\n", 0, 7);
  // Waiting for the text makes sure that the first handshake is finished and its keys work in our
  // direction before a new one is asked for.
  ASSERT_TRUE(server.WaitFor("before", 5000)) << server.Output;
  // "r" makes the server send a HelloRequest. The client has no thread of its own that reads, so
  // the request lies there until the ReadAll below meets it.
  server.Command("r\n");
  server.Command("after renegotiation\n");
  // The text has 20 characters with its line end. ReadAll deals with handshake messages on the way
  // and returns application data alone.
  std::string got(20, '\0');
  got.resize(size_t(client.Socket->ReadAll(got.data(), 0, 20)));
  EXPECT_EQ(got, "after renegotiation\n");
  // Reading runs the rest of the new handshake.
  server.Command("second\n");
  got.assign(7, '\0');
  got.resize(size_t(client.Socket->ReadAll(got.data(), 0, 7)));
  EXPECT_EQ(got, "second\n");
  // Sent after the second handshake, so the server can read it only if both sides have changed to
  // the new keys in our direction too.
  client.Socket->Write("client again\n", 0, 13);
  EXPECT_TRUE(server.WaitFor("client again", 5000));
  // The server resumed the current session in the second handshake: one master secret, logged
  // by the server for each handshake (a loaded server may have asked again before the data).
  EXPECT_EQ(CheckSecrets(server), std::vector<std::string>{"CLIENT_RANDOM"});
  const std::vector<std::string> logged = server.AllLogged("CLIENT_RANDOM");
  ASSERT_GE(logged.size(), 2u);
  // Equal secrets under different client randoms are the sign of a resumed session; a full
  // handshake would have made a new master secret.
  for (const std::string& secret : logged) EXPECT_EQ(secret, logged[0]);
}

// ---------------------------------------------------------------------------------------------
// TLS 1.3

inline const std::vector<std::string> Tls13Labels = {
    "CLIENT_HANDSHAKE_TRAFFIC_SECRET", "SERVER_HANDSHAKE_TRAFFIC_SECRET", "CLIENT_TRAFFIC_SECRET_0",
    "SERVER_TRAFFIC_SECRET_0"};

// Offered together in the TLS 1.3 tests, so the choice falls to the server, whose -ciphersuites
// argument settles it in the rows that name one.
const THxSSLCipherAlgorithmArray Tls13Suites = {caAES_128_GCM_SHA256, caAES_256_GCM_SHA384,
                                                caCHACHA20_POLY1305_SHA256};

struct TTls13Case {
  // Unlike the TLS 1.2 rows, Suite is not what the client offers but what the server is expected
  // to choose out of Tls13Suites. RetryGroup is the group a HelloRetryRequest has to ask for.
  const char* Name;
  const char* Cert;
  std::vector<std::string> ServerArgs;
  THxSSLCipherAlgorithm Suite;
  THxKExNamedGroupType RetryGroup;  // kex_x25519: no HelloRetryRequest expected
};

// A full TLS 1.3 handshake, its secrets and data both ways. The server takes x25519 and P-256
// unless the row names its groups.
void OpensslClient::Tls13Handshake(const TTls13Case& c) {
  // No tickets are sent, so nothing but the echo follows the handshake; Tls13TicketsAndResumption
  // covers the tickets.
  std::vector<std::string> args = {"-rev", "-num_tickets", "0"};
  args.insert(args.end(), c.ServerArgs.begin(), c.ServerArgs.end());
  // Looks for the option in the joined list, so that a row naming its own groups is not followed
  // by the default, which would then be the value in force.
  if (std::find(args.begin(), args.end(), "-groups") == args.end())
    args.insert(args.end(), {"-groups", "X25519:P-256"});
  TOpensslServer server(c.Cert, args);
  ASSERT_TRUE(server.Ready) << server.Output;
  TClient client(server, c.Cert, DefaultProtocols, Tls13Suites);
  ASSERT_NO_THROW(client.Socket->Connect(nullptr)) << server.Output;
  EXPECT_EQ(client.Echo("hello over tls 1.3"), Reversed("hello over tls 1.3"));
  // The order is compared too: the handshake traffic secrets of client and server come before the
  // two for application data, as the key schedule derives them.
  EXPECT_EQ(CheckSecrets(server), Tls13Labels);
  const THxSSLSessionInfo* session = client.Socket->GetSessionInfo();
  EXPECT_EQ(session->Protocol, spTls13);
  EXPECT_EQ(session->CipherAlgorithm, c.Suite);
  // The list is read after the handshake, so it shows what the last ClientHello carried. The
  // client was given no groups here; the layer added them.
  const auto* groups = client.Hello.Find<TTLSSupportedGroupsExtension>();
  ASSERT_NE(groups, nullptr);
  // kex_x25519 stands for no retry: the first hello already has a share for it, and the full offer
  // of several groups is still in place.
  if (c.RetryGroup == kex_x25519) {
    EXPECT_GT(groups->Count, 1);
  } else {
    // The second ClientHello offered the requested group alone.
    ASSERT_EQ(groups->Count, 1);
    EXPECT_EQ(groups->Groups[0], c.RetryGroup);
  }
  std::string lines, expected;
  for (int i = 0; i < 24; ++i) {
    std::string line(1000, char('a' + i));
    lines += line + "\n";
    expected += Reversed(line);
  }
  EXPECT_TRUE(client.Send(lines) == expected);
}

TEST_F(OpensslClient, Tls13Handshakes) {
  // The first four rows vary suite, certificate and signature with a group the server takes at
  // once. The others leave the server one group for which the first hello holds no key share, so
  // it has to ask again. That includes P-256, although the client supports it. A retry also
  // changes the transcript, which the comparison of secrets covers.
  const TTls13Case cases[] = {
      {"AES-128-GCM x25519",
       "rsa",
       {"-ciphersuites", "TLS_AES_128_GCM_SHA256"},
       caAES_128_GCM_SHA256,
       kex_x25519},
      {"AES-256-GCM ECDSA",
       "ec",
       {"-ciphersuites", "TLS_AES_256_GCM_SHA384"},
       caAES_256_GCM_SHA384,
       kex_x25519},
      {"ChaCha20-Poly1305 Ed25519",
       "ed",
       {"-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"},
       caCHACHA20_POLY1305_SHA256,
       kex_x25519},
      {"RSA-PSS SHA-384",
       "rsa",
       {"-ciphersuites", "TLS_AES_128_GCM_SHA256", "-sigalgs", "rsa_pss_rsae_sha384"},
       caAES_128_GCM_SHA256,
       kex_x25519},
      {"HelloRetryRequest to P-384",
       "rsa",
       {"-ciphersuites", "TLS_AES_128_GCM_SHA256", "-groups", "P-384"},
       caAES_128_GCM_SHA256,
       kex_secp384r1},
      {"HelloRetryRequest to P-256",
       "ec",
       {"-ciphersuites", "TLS_AES_128_GCM_SHA256", "-groups", "P-256"},
       caAES_128_GCM_SHA256,
       kex_secp256r1},
      {"HelloRetryRequest to P-521",
       "rsa",
       {"-ciphersuites", "TLS_AES_128_GCM_SHA256", "-groups", "P-521"},
       caAES_128_GCM_SHA256,
       kex_secp521r1},
  };
  for (const TTls13Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Tls13Handshake(c);
  }
}

// A library without finite-field groups skips these; SelfPair.Tls13FiniteFieldGroups covers
// them between our own ends.
TEST_F(OpensslClient, Tls13HelloRetryRequestToFiniteFieldGroups) {
  const std::pair<const char*, THxKExNamedGroupType> groups[] = {{"ffdhe2048", kex_ffDHE2048},
                                                                 {"ffdhe3072", kex_ffDHE3072}};
  // Both groups are asked for in a loop of their own before a server is started, so a missing
  // second group does not leave the test half done.
  for (const auto& [name, group] : groups) REQUIRE_OPENSSL_TLS13_GROUP(name);
  for (const auto& [name, group] : groups) {
    SCOPED_TRACE(name);
    Tls13Handshake({name,
                    "rsa",
                    {"-ciphersuites", "TLS_AES_128_GCM_SHA256", "-groups", name},
                    caAES_128_GCM_SHA256,
                    group});
  }
}

TEST_F(OpensslClient, Tls13ClientFallsBackToTls12) {
  // A TLS 1.2 server picks TLS 1.2 from a client that also offers TLS 1.3; it sets no
  // downgrade sentinel, since it knows no higher version.
  TOpensslServer server("rsa", {"-rev", "-tls1_2"});
  ASSERT_TRUE(server.Ready) << server.Output;
  // A TLS 1.3 suite cannot be used with TLS 1.2, so one of the older kind has to be in the offer
  // for the fallback to work.
  THxSSLCipherAlgorithmArray suites = Tls13Suites;
  suites.push_back(caECDHE_RSA_AES_128_GCM_SHA256);
  TClient client(server, "rsa", DefaultProtocols, suites);
  ASSERT_NO_THROW(client.Socket->Connect(nullptr)) << server.Output;
  EXPECT_EQ(client.Echo("fallback"), Reversed("fallback"));
  // The version and the single CLIENT_RANDOM label below agree: with TLS 1.3 there would be the
  // four traffic secrets instead.
  EXPECT_EQ(client.Socket->GetSessionInfo()->Protocol, spTls12);
  EXPECT_EQ(CheckSecrets(server), std::vector<std::string>{"CLIENT_RANDOM"});
}

TEST_F(OpensslClient, Tls13TicketsAndResumption) {
  TOpensslServer server("rsa", {"-rev", "-num_tickets", "2"});
  ASSERT_TRUE(server.Ready) << server.Output;
  THxSSLSessionInfo saved;
  {
    TClient first(server, "rsa", DefaultProtocols, Tls13Suites);
    ASSERT_NO_THROW(first.Socket->Connect(nullptr)) << server.Output;
    // The tickets arrive after the handshake, with the echo.
    EXPECT_EQ(first.Echo("first"), Reversed("first"));
    EXPECT_EQ(CheckSecrets(server), Tls13Labels);
    // Copied after the echo because the tickets are taken in while application data is read; a
    // copy made right after Connect could miss them.
    first.Socket->GetSessionInfo()->AssignTo(&saved);
  }
  // Both tickets the server was told to send have been kept.
  ASSERT_EQ(saved.Tickets.Count(), 2);
  ASSERT_FALSE(saved.GetMasterSecret().empty());
  saved.SetEnabled(true);

  struct TCase {
    const char* Name;
    bool KeyShare;  // psk_dhe_ke with a fresh x25519 share; else psk_ke
  };
  for (const TCase& c : {TCase{"psk_dhe_ke", true}}) {
    SCOPED_TRACE(c.Name);
    TClient second(server, "rsa", DefaultProtocols, Tls13Suites);
    second.Socket->GetOptions().SessionInfo = &saved;
    if (c.KeyShare) {
      // The group goes into both extensions, since a key share is valid only for a group that is
      // also listed as supported.
      second.Hello.FindOrAdd<TTLSSupportedGroupsExtension>()->AddGroup(kex_x25519);
      second.Hello.FindOrAdd<TTLSKeyShareExtension>()->AddGroup(kex_x25519);
    }
    ASSERT_NO_THROW(second.Socket->Connect(nullptr)) << server.Drain();
    EXPECT_EQ(second.Echo("resumed"), Reversed("resumed"));
    // Unlike a resumed TLS 1.2 session, which derives nothing new, this handshake goes through the
    // whole key schedule again with the ticket's key as its starting point, so the four secrets
    // are there to compare.
    EXPECT_EQ(CheckSecrets(server), Tls13Labels);
    // The cast holds because the socket was given the class of TObservedClientLayer, which derives
    // from TClientHandshakeLayer.
    auto* layer = static_cast<TClientHandshakeLayer*>(
        second.Socket->GetController()->GetRecordLayer()->GetHandshakeLayer());
    EXPECT_TRUE(layer->Resumed);
    // No certificate came: the key stood for the server.
    EXPECT_EQ(layer->GetPeerCertificate(), nullptr);
  }
}

TEST_F(OpensslClient, Tls13KeyUpdatesFromTheServer) {
  // Without -rev the server takes commands and text from its standard input, which the key updates
  // below need.
  TOpensslServer server("rsa", {"-num_tickets", "0"});
  ASSERT_TRUE(server.Ready) << server.Output;
  TClient client(server, "rsa", ProtocolBit(spTls13), Tls13Suites);
  ASSERT_NO_THROW(client.Socket->Connect(nullptr)) << server.Output;
  client.Socket->Write("ready\n", 0, 6);
  ASSERT_TRUE(server.WaitFor("ready", 5000)) << server.Output;
  // Reads exactly as many bytes as the text has. Key update messages that come before the text are
  // dealt with inside ReadAll.
  auto receive = [&](const std::string& text) {
    std::string got(text.size(), '\0');
    got.resize(size_t(client.Socket->ReadAll(got.data(), 0, Integer(got.size()))));
    return got;
  };
  // "k": the server's keys move on; "K": it also asks for ours, which we answer.
  for (const char* command : {"k\n", "K\n", "K\n"}) {
    SCOPED_TRACE(command);
    server.Command(command);
    // The line starts with "a", which is not a command letter for the server, so it is sent to the
    // client as data under the new keys.
    const std::string text = std::string("after ") + command;
    server.Command(text);
    EXPECT_EQ(receive(text), text);
    const std::string answer = std::string("client after ") + command;
    // The opposite direction: after "K" our own sending key has changed as well, and the server
    // must still be able to read this.
    client.Socket->Write(answer.data(), 0, Integer(answer.size()));
    EXPECT_TRUE(server.WaitFor(answer, 5000)) << server.Output;
  }
  // The observer sees the four secrets of the handshake and none for the updates. That the updated
  // keys are right is shown by the texts that arrived.
  EXPECT_EQ(CheckSecrets(server), Tls13Labels);
}

TEST_F(OpensslClient, Tls12TicketAndResumptionByTicket) {
  TOpensslServer server("rsa", {"-rev", "-tls1_2"});
  ASSERT_TRUE(server.Ready) << server.Output;
  THxSSLSessionInfo saved;
  {
    TClient first(server, "rsa", ProtocolBit(spTls12), {caECDHE_RSA_AES_128_GCM_SHA256});
    // An empty ticket extension only tells the server that the client can store tickets;
    // Tls12NoTicketUnlessOffered shows the case without it.
    first.Hello.Add(std::make_unique<TTLSSessionTicketExtension>());
    ASSERT_NO_THROW(first.Socket->Connect(nullptr)) << server.Output;
    EXPECT_EQ(first.Echo("first"), Reversed("first"));
    EXPECT_EQ(CheckSecrets(server), std::vector<std::string>{"CLIENT_RANDOM"});
    first.Socket->GetSessionInfo()->AssignTo(&saved);
  }
  // One ticket is expected here, not two as in the TLS 1.3 test: in TLS 1.2 it comes as a message
  // within the handshake itself.
  ASSERT_EQ(saved.Tickets.Count(), 1);
  ASSERT_EQ(saved.GetMasterSecret().size(), 48u);
  saved.SetEnabled(true);

  TClient second(server, "rsa", ProtocolBit(spTls12), {caECDHE_RSA_AES_128_GCM_SHA256});
  // Two things are needed to resume by ticket: the saved session with its master secret for our
  // side, and the ticket in the hello, from which the server gets the same secret back.
  second.Socket->GetOptions().SessionInfo = &saved;
  auto ticket = std::make_unique<TTLSSessionTicketExtension>();
  ticket->Ticket = saved.Tickets.Items(0)->Ticket;
  second.Hello.Add(std::move(ticket));
  ASSERT_NO_THROW(second.Socket->Connect(nullptr)) << server.Drain();
  EXPECT_EQ(second.Echo("by ticket"), Reversed("by ticket"));
  EXPECT_TRUE(TakeObserved().empty());  // nothing derived: the ticket's secret was used
  const std::vector<std::string> logged = server.AllLogged("CLIENT_RANDOM");
  // Two handshakes with the same master secret, so the second was resumed from the ticket.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], logged[1]);
}

// The server could send tickets, as the test before shows, but TLS 1.2 allows it only after the
// client has offered the extension.
TEST_F(OpensslClient, Tls12NoTicketUnlessOffered) {
  TOpensslServer server("rsa", {"-rev", "-tls1_2"});
  ASSERT_TRUE(server.Ready) << server.Output;
  TClient client(server, "rsa", ProtocolBit(spTls12), {caECDHE_RSA_AES_128_GCM_SHA256});
  ASSERT_NO_THROW(client.Socket->Connect(nullptr)) << server.Output;
  EXPECT_EQ(client.Echo("no ticket"), Reversed("no ticket"));
  EXPECT_EQ(client.Socket->GetSessionInfo()->Tickets.Count(), 0);
}

TEST_F(OpensslClient, Tls13PostHandshakeCertificateRequest) {
  // Kept by the test because the hook hands out a bare pointer, and does so twice: during the
  // handshake and again after it.
  const std::unique_ptr<THxCertificate> own = Keys().Load("client", true);
  TOpensslServer server("rsa",
                        {"-num_tickets", "0", "-verify", "1", "-CAfile", Keys().Path("ca.pem")});
  ASSERT_TRUE(server.Ready) << server.Output;
  TClient client(server, "rsa", ProtocolBit(spTls13), Tls13Suites);
  // A TLS 1.3 server may ask for a certificate after the handshake only if the client has
  // announced this extension in its hello.
  client.Hello.Add(std::make_unique<TTLSPostHandshakeAuthExtension>());
  int asked = 0;
  client.Socket->GetOptions().OnCertificateRequest = [&](const THxDistinguishedNameList*,
                                                         std::vector<THxCertificate*>& list) {
    ++asked;
    list.push_back(own.get());
  };
  ASSERT_NO_THROW(client.Socket->Connect(nullptr)) << server.Output;
  client.Socket->Write("ready\n", 0, 6);
  ASSERT_TRUE(server.WaitFor("ready", 5000)) << server.Output;
  // -verify asks during the handshake too.
  EXPECT_EQ(asked, 1);
  // "c": the server asks again after the handshake; reading answers it.
  server.Command("c\n");
  // The request alone gives the client nothing to return from a read. This text behind it lets
  // ReadAll work through the request, send the answer and then come back with 14 bytes.
  server.Command("after request\n");
  std::string got(14, '\0');
  got.resize(size_t(client.Socket->ReadAll(got.data(), 0, 14)));
  EXPECT_EQ(got, "after request\n");
  // The hook ran a second time, so the later request was answered by asking the owner again and
  // not from the first answer.
  EXPECT_EQ(asked, 2);
  client.Socket->Write("authenticated\n", 0, 14);
  EXPECT_TRUE(server.WaitFor("authenticated", 5000)) << server.Output;
  // The text above shows that the connection still works; this shows that the server reported no
  // error over the whole session, including while it checked the second certificate.
  EXPECT_EQ(server.Output.find("ERROR"), std::string::npos) << server.Output;
}

}  // namespace
