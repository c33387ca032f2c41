// The server handshake against outside clients on loopback TCP: the openssl command line's
// s_client and Python's ssl module, with ECDSA P-256 and RSA certificates that openssl makes in
// the fixture. Versions, suites, groups, HelloRetryRequest, tickets and resumption, client
// certificates, DHE and RSA key transport, and the TLS 1.3 secrets compared with the key log
// s_client writes. A few ClientHello checks run on a layer rig without a socket.

#include "security/tls/HxLayers_Server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/NyFunctions_General.h"
#include "security/foundation/HxVioSocket.h"
#include "security/tls/HandshakeTestUtil.h"
#include "security/tls/HxLayers_Record.h"
#include "security/tls/HxLayers_Tls.h"
#include "security/tls/HxLayers_Tls13.h"
#include "security/tls/HxSecureSocket.h"
#include "security/tls/TlsTestKeys.h"
#include "support/OpensslProbe.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Certificates made once by openssl

const TTestKeySet& Keys() {
  // The static is built on the first call, and C++ makes that happen once even when two threads
  // arrive together. This matters because both the test body and the serving thread call Keys().
  static const TTestKeySet keys("hx-server", MakeLocalhostKeys);
  return keys;
}

// ---------------------------------------------------------------------------------------------
// Our server on a loopback listener

// What one served connection showed.
struct TServed {
  // A failed run is recognised by this text and not by Code: an exception other than EHxError, a
  // missing client or a missing ping sets Error and leaves Code at seSuccess.
  std::string Error;  // empty: the exchange completed
  THxErrorCode Code = seSuccess;
  // Protocol, Suite and Resumed are filled in after the client's line was read, so a handshake
  // that throws leaves them at these defaults.
  THxSSLProtocol Protocol = spSsl3;
  THxSSLCipherAlgorithm Suite = caNone;
  bool Resumed = false;
  bool Retry = false;
  bool PeerCertificate = false;
  std::string Received;
  std::map<std::string, std::string> Secrets;  // label -> hex, from the observer
  std::string ClientRandom;                    // hex
  // A HelloRetryRequest or an accepted renegotiation brings a second ClientHello on the same
  // connection, so tests read 2 here as proof that one took place.
  int Hellos = 0;                              // ClientHello messages answered
};

// Accepts Count connections one after another on a thread; each reads "ping\n", answers
// "pong\n" and closes with close_notify.
class TLoopbackServer {
 public:
  using TConfigure = std::function<void(THxSecurityOptions&)>;
  // Rsa: the server's certificate is the RSA one, else the ECDSA one.
  explicit TLoopbackServer(TConfigure Configure, bool Rsa = false, int Count = 1)
      : configure_(std::move(Configure)), rsa_(Rsa) {
    // No port is set before Bind, so the system picks a free one and GetLocalPort reports it.
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns; it waits in the backlog until Serve accepts it.
    listener_.SetBindAddress("127.0.0.1");
    listener_.Bind();
    listener_.Listen(4);
    Port = listener_.GetLocalPort();
    // The vector gets its final size before the thread starts, because Serve keeps a reference to
    // its element for the whole connection and a later resize could move it.
    served_.resize(size_t(Count));
    thread_ = std::thread([this, Count] {
      for (int i = 0; i < Count; ++i) Serve(served_[size_t(i)]);
    });
  }
  // Destroying a joinable std::thread ends the process, so the join here covers a test that leaves
  // early through an ASSERT.
  ~TLoopbackServer() { Join(); }
  // The join is also what makes the results readable: the serving thread writes served_ without a
  // lock, so nothing may look at it earlier. Later calls return the same vector, which lives as
  // long as the server object.
  const std::vector<TServed>& Join() {
    if (thread_.joinable()) thread_.join();
    return served_;
  }

  Integer Port = 0;

 private:
  void Serve(TServed& served) {
    // The wait is bounded so that a client that never connects yields "no client" and lets Join
    // return.
    if (!listener_.WaitForData(15000)) {
      served.Error = "no client";
      return;
    }
    TSocketHandle handle = InvalidSocketHandle;
    TSockAddr address{};
    listener_.Accept(handle, address);
    std::unique_ptr<TNyVioTcp> vio = listener_.CreateAcceptedVio(handle, address);
    vio->SetReceiveTimeout(10);
    // Both certificates are declared outside the try block so that they outlive the socket: the
    // certificate handler hands out a raw pointer to one of them.
    std::unique_ptr<THxCertificate> ec = Keys().Load("ec", true);
    std::unique_ptr<THxCertificate> rsa = Keys().Load("rsa", true);
    // Set by the ClientHello handler below and null until a hello has been answered. The layer is
    // reached through the socket, so it is used only inside the try block while the socket exists.
    TServerHandshakeLayer* layer = nullptr;
    try {
      // release() gives up this function's ownership, so the unique_ptr does not free the
      // transport a second time.
      TSecureSocket socket(vio.release(), true);
      socket.SetTimeout(10);
      THxSecurityOptions& o = socket.GetOptions();
      o.ConnectionEnd = ceServer;
      o.Protocols = ProtocolBit(spTls12) | ProtocolBit(spTls13);
      THxCertificate* own = rsa_ ? rsa.get() : ec.get();
      o.OnCertificateRequest = [&own](const THxDistinguishedNameList*,
                                      std::vector<THxCertificate*>& list) { list.push_back(own); };
      // Asked only for a non-empty client Certificate, before its check.
      o.OnNeedVerifyCertificate = [&served](bool&) { served.PeerCertificate = true; };
      // The test's settings come after the defaults above and may replace them, protocols and
      // handlers included. What follows builds on the result, so the order matters.
      configure_(o);
      // A list holding just caNone is the test tables' mark for "the default suites"; it is
      // swapped for the real list before the handshake starts.
      if (o.CipherSuites.size() == 1 && o.CipherSuites[0] == caNone)
        o.CipherSuites = DefaultCipherSuites();
      // The test's own handler is copied before the option is overwritten, and the new handler
      // calls it last, so both run.
      auto observe = o.AfterClientHelloMessage;
      o.AfterClientHelloMessage = [&, observe](TObject* sender, bool& cancel) {
        layer = static_cast<TServerHandshakeLayer*>(sender);
        ++served.Hellos;
        // The first 32 bytes of the hello randoms are the client's. A key log names its connection
        // by this value, which is how the secrets test ties the two sides together. A second hello
        // overwrites it.
        served.ClientRandom = std::string(BytesToHex(
            TBytes(layer->GetHelloRandoms().begin(), layer->GetHelloRandoms().begin() + 32)));
        // The handler is the first place where the layer is at hand, and it runs early enough for
        // the observer to see the TLS 1.3 handshake secrets as well as the application ones. A
        // label reported twice keeps its last secret.
        layer->GetProtocolService()->SecretObserver = [&served](std::string_view label,
                                                                const TBytes& secret) {
          served.Secrets[std::string(label)] = std::string(BytesToHex(secret));
        };
        if (observe) observe(sender, cancel);
      };
      // Secure mode is turned on only now because the handshake needs the options and handlers set
      // above.
      socket.SetIsSecure(true);
      char line[5];
      Integer got = 0;
      // One Read may return fewer than the five bytes asked for, so the loop goes on at offset
      // got. Zero or a negative result ends it, and the shorter text then fails the check for
      // "ping\n" at the end.
      while (got < 5) {
        const Integer n = socket.Read(line, got, 5 - got);
        if (n <= 0) break;
        got += n;
      }
      served.Received.assign(line, size_t(got));
      // Taken after the ping, when the handshake and any renegotiation before it are over, and
      // before Close, while the layer can still be asked.
      if (layer) {
        served.Protocol = layer->GetProtocol();
        served.Suite = layer->GetSessionInfo().CipherAlgorithm;
        served.Resumed = layer->Resumed;
      }
      socket.Write("pong\n", 0, 5);
      socket.Shutdown();
      socket.Close();
    } catch (const EHxError& e) {
      // EHxError has its own handler because it carries an error code; the handler after it keeps
      // just the message.
      served.Error = std::string(e.Message);
      served.Code = e.ErrorCode;
    } catch (const Exception& e) {
      served.Error = std::string(e.Message);
    }
    // Catches an exchange that ended without an exception but also without the full line, for
    // example when the client closes after three bytes. An error already recorded is kept.
    if (served.Error.empty() && served.Received != "ping\n") served.Error = "no ping";
  }

  TConfigure configure_;
  bool rsa_;
  TNyVioTcp listener_;
  std::vector<TServed> served_;
  std::thread thread_;
};

// Runs s_client with Options against Port, what Input prints on its input; its whole output.
std::string SClient(Integer port, const std::string& options,
                    const std::string& input = "echo ping", bool ignoreEof = true) {
  // Options go into the shell line as they are, so callers put quotes around paths. With -ign_eof
  // s_client stays connected after its input ends and can still print the pong; it also stops
  // treating letters such as R as commands, so the renegotiation test turns it off.
  std::string out;
  // The timeout ends a client that hangs, and 2>&1 puts its diagnostics into the same text, which
  // the tests search and print on failure.
  RunCommand("{ " + input +
                 " | timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                 " -servername localhost " + (ignoreEof ? "-ign_eof " : "") + options + " 2>&1; }",
             &out);
  return out;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A macro and not a function, because GTEST_SKIP returns only from the function it stands in. The
// probe for openssl comes first, so Keys() does not try to make certificates without the tool. The
// last line has no semicolon; the caller writes it.
#define REQUIRE_KEYS() \
  REQUIRE_OPENSSL();   \
  if (!Keys().Ok) GTEST_SKIP() << "openssl could not make the test keys"

// ---------------------------------------------------------------------------------------------
// Full handshakes against s_client

struct TFullCase {
  const char* What;
  bool Rsa;                           // the RSA certificate, else the ECDSA one
  std::string Client;                 // s_client options
  THxSSLCipherAlgorithmArray Suites;  // {caNone}: the defaults
  THxSSLProtocol Protocol;
  THxSSLCipherAlgorithm Suite;
  const char* ClientSays;  // a line of s_client's report
};

// One handshake of our server with s_client, the ping and pong, and what both reported.
void FullHandshake(const TFullCase& c) {
  TLoopbackServer server(
      [&](THxSecurityOptions& o) {
        // {caNone} passes through unchanged here; Serve turns it into the default list after this
        // function has run.
        o.CipherSuites = c.Suites;
        // The client lists its finite-field groups only while it offers TLS 1.3 too.
        if (c.Protocol == spTls12) o.Protocols = ProtocolBit(spTls12);
        // The comparison relies on the protocol values rising with the version. Serve enables TLS
        // 1.2 and 1.3 only, so an older case switches on four versions: with -tls1_1 the client's
        // limit alone brings the handshake down to TLS 1.1, not a server without anything newer.
        if (c.Protocol < spTls12)
          o.Protocols = ProtocolBit(spTls1) | ProtocolBit(spTls11) | ProtocolBit(spTls12) |
                        ProtocolBit(spTls13);
      },
      c.Rsa);
  // SClient returns when the client process has ended, so the Join that follows waits only for the
  // server's side of the same connection.
  const std::string out = SClient(server.Port, c.Client);
  const TServed& served = server.Join()[0];
  EXPECT_EQ(served.Error, "") << out;
  EXPECT_EQ(served.Protocol, c.Protocol);
  EXPECT_EQ(served.Suite, c.Suite);
  EXPECT_TRUE(Contains(out, "pong")) << out;
  EXPECT_TRUE(Contains(out, c.ClientSays)) << out;
  // s_client starts this line with "New, " for a full handshake and "Reused, " for a resumed one,
  // so the check rules out a resumption.
  EXPECT_TRUE(Contains(out, "New, ")) << out;
}

// s_client's TLS 1.3 suites, in its own default order.
const std::string kTls13Suites =
    "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256";

TEST(ServerHandshake, FullHandshakesAgainstSClient) {
  REQUIRE_KEYS();
  // Where both sides list several suites the expected one shows who decides. In the second row the
  // server lists AES-128 before ChaCha20 and the client the other way round, and ChaCha20 is
  // expected. @SECLEVEL=0 is for recent OpenSSL versions, whose default security level refuses TLS
  // 1.0 and 1.1.
  const std::vector<TFullCase> cases = {
      {"TLS 1.3 ECDSA",
       false,
       "-tls1_3 -ciphersuites " + kTls13Suites,
       {caNone},
       spTls13,
       caAES_256_GCM_SHA384,
       "TLS_AES_256_GCM_SHA384"},
      {"TLS 1.3 RSA-PSS, client's suite order",
       true,
       "-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256",
       {caAES_128_GCM_SHA256, caCHACHA20_POLY1305_SHA256},
       spTls13,
       caCHACHA20_POLY1305_SHA256,
       "Peer signature type: RSA-PSS"},
      {"TLS 1.3 over P-256",
       false,
       "-tls1_3 -groups P-256 -ciphersuites " + kTls13Suites,
       {caNone},
       spTls13,
       caAES_256_GCM_SHA384,
       "Server Temp Key: ECDH, prime256v1"},
      {"TLS 1.2 ECDHE-ECDSA GCM",
       false,
       "-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256",
       {caNone},
       spTls12,
       caECDHE_ECDSA_AES_128_GCM_SHA256,
       "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"TLS 1.2 ECDHE-RSA ChaCha20",
       true,
       "-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305",
       {caNone},
       spTls12,
       caECDHE_RSA_CHACHA20_POLY1305_SHA256,
       "ECDHE-RSA-CHACHA20-POLY1305"},
      {"TLS 1.2 ECDHE-RSA CBC SHA-384",
       true,
       "-tls1_2 -cipher ECDHE-RSA-AES256-SHA384",
       {caNone},
       spTls12,
       caECDHE_RSA_AES_256_CBC_SHA384,
       "ECDHE-RSA-AES256-SHA384"},
      // Our curve preference among the offered ones, not the client's first.
      // (The RSA certificate: a TLS 1.2 client wants an ECDSA certificate's curve among its
      // groups.)
      {"TLS 1.2 curve by the server's preference",
       true,
       "-tls1_2 -groups P-521:X25519:P-384 -cipher ECDHE-RSA-AES256-GCM-SHA384",
       {caNone},
       spTls12,
       caECDHE_RSA_AES_256_GCM_SHA384,
       "Server Temp Key: X25519"},
      {"TLS 1.2 P-384",
       true,
       "-tls1_2 -groups P-384 -cipher ECDHE-RSA-AES256-GCM-SHA384",
       {caNone},
       spTls12,
       caECDHE_RSA_AES_256_GCM_SHA384,
       "Server Temp Key: ECDH, secp384r1"},
      // An RSA certificate never gets an ECDSA suite, whatever the client prefers.
      {"TLS 1.2 RSA certificate, ECDSA suite first",
       true,
       "-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256",
       {caNone},
       spTls12,
       caECDHE_RSA_AES_128_GCM_SHA256,
       "ECDHE-RSA-AES128-GCM-SHA256"},
      {"TLS 1.2 RSA key transport",
       true,
       "-tls1_2 -cipher AES128-GCM-SHA256",
       {caRSA_AES_128_GCM_SHA256},
       spTls12,
       caRSA_AES_128_GCM_SHA256,
       "AES128-GCM-SHA256"},
      {"TLS 1.2 RSA key transport CBC SHA-256",
       true,
       "-tls1_2 -cipher AES256-SHA256",
       {caRSA_AES_256_CBC_SHA256},
       spTls12,
       caRSA_AES_256_CBC_SHA256,
       "AES256-SHA256"},
      // The old versions (enabled here besides TLS 1.2 and 1.3).
      {"TLS 1.1 ECDHE-RSA",
       true,
       "-tls1_1 -cipher ECDHE-RSA-AES128-SHA@SECLEVEL=0",
       {caNone},
       spTls11,
       caECDHE_RSA_AES_128_CBC_SHA,
       "ECDHE-RSA-AES128-SHA"},
      {"TLS 1.0 ECDHE-ECDSA",
       false,
       "-tls1 -cipher ECDHE-ECDSA-AES256-SHA@SECLEVEL=0",
       {caNone},
       spTls1,
       caECDHE_ECDSA_AES_256_CBC_SHA,
       "ECDHE-ECDSA-AES256-SHA"},
      {"TLS 1.0 RSA key transport",
       true,
       "-tls1 -cipher AES128-SHA@SECLEVEL=0",
       {caRSA_AES_128_CBC_SHA},
       spTls1,
       caRSA_AES_128_CBC_SHA,
       "AES128-SHA"},
  };
  // Each case gets its own server and port, so no connection state carries over. FullHandshake
  // uses EXPECT, so a failing row does not stop the later ones.
  for (const TFullCase& c : cases) {
    SCOPED_TRACE(c.What);
    FullHandshake(c);
  }
}

// A library without finite-field DHE suites skips these; SelfPair.DheWithTheServersPrime covers
// our server's DHE with our own client.
TEST(ServerHandshake, DheHandshakesAgainstSClient) {
  REQUIRE_KEYS();
  REQUIRE_OPENSSL_TLS12_SUITE("DHE-RSA-AES128-GCM-SHA256");
  REQUIRE_OPENSSL_TLS12_SUITE("DHE-RSA-AES256-GCM-SHA384");
  REQUIRE_OPENSSL_TLS13_GROUP("ffdhe3072");
  // The prime follows the client's group list. The first client is limited to TLS 1.2 and names no
  // groups, and 2048 bits are expected; the second lists ffdhe3072 and gets 3072 bits. The second
  // has no -tls1_2 option, so it is FullHandshake's server setting that makes the result TLS 1.2.
  const std::vector<TFullCase> cases = {
      {"TLS 1.2 DHE-RSA 2048",
       true,
       "-tls1_2 -cipher DHE-RSA-AES128-GCM-SHA256",
       {caNone},
       spTls12,
       caDHE_RSA_AES_128_GCM_SHA256,
       "Server Temp Key: DH, 2048 bits"},
      {"TLS 1.2 DHE-RSA, client lists ffdhe3072",
       true,
       "-cipher DHE-RSA-AES256-GCM-SHA384 -groups X25519:ffdhe3072",
       {caDHE_RSA_AES_256_GCM_SHA384},
       spTls12,
       caDHE_RSA_AES_256_GCM_SHA384,
       "Server Temp Key: DH, 3072 bits"},
  };
  for (const TFullCase& c : cases) {
    SCOPED_TRACE(c.What);
    FullHandshake(c);
  }
}

// The four TLS 1.3 traffic secrets are the ones s_client logs.
TEST(ServerHandshake, Tls13SecretsMatchTheClientsKeyLog) {
  REQUIRE_KEYS();
  // The two suites use different hashes, so the comparison covers secrets of 32 bytes (SHA-256)
  // and of 48 bytes (SHA-384).
  for (const char* suite : {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384"}) {
    SCOPED_TRACE(suite);
    // A log file per suite keeps the lines of the two connections apart; mixed lines would fail
    // the check of the client random.
    const std::string log = Keys().Path(std::string("keylog-") + suite);
    TLoopbackServer server([](THxSecurityOptions&) {});
    const std::string out = SClient(
        server.Port, std::string("-tls1_3 -ciphersuites ") + suite + " -keylogfile '" + log + "'");
    const TServed& served = server.Join()[0];
    ASSERT_EQ(served.Error, "") << out;
    std::ifstream in(log);
    std::string label, random, secret;
    int compared = 0;
    // A key log line is a label, the client random and the secret, separated by spaces. Reading by
    // words works because none of the three contains a space.
    while (in >> label) {
      // Only the first word of a comment line has been read at this point; getline discards the
      // rest, with label as scratch space, so that the next word read is a label again.
      if (label[0] == '#') {
        std::getline(in, label);
        continue;
      }
      in >> random >> secret;
      if (label == "EXPORTER_SECRET") continue;  // not a traffic secret
      // Both sides are compared as text, so this relies on BytesToHex and the key log using the
      // same letter case.
      EXPECT_EQ(random, served.ClientRandom);
      auto it = served.Secrets.find(label);
      // ASSERT and not EXPECT, because the next line dereferences the iterator.
      ASSERT_NE(it, served.Secrets.end()) << label;
      EXPECT_EQ(it->second, secret) << label;
      ++compared;
    }
    // Without this count a missing or empty log would pass, since the loop would not run at all.
    // Four are the client's and the server's secret, each for the handshake and for application
    // traffic.
    EXPECT_EQ(compared, 4);
  }
}

// ---------------------------------------------------------------------------------------------
// HelloRetryRequest, tickets, client certificates

// The client's only share is for P-384, which this server does not take: it asks again for the
// first group of the client's list that it accepts.
TEST(ServerHandshake, HelloRetryRequestForAnAcceptedGroupWithoutShare) {
  REQUIRE_KEYS();
  // The client offers P-384 with a share and X25519 without one. P-384 is not in this set, so the
  // server has to ask for X25519, the one group both sides accept.
  TLoopbackServer server([](THxSecurityOptions& o) {
    o.ServerGroups = GroupBit(kex_x25519) | GroupBit(kex_secp256r1);
  });
  const std::string out = SClient(server.Port, "-tls1_3 -groups P-384:X25519");
  const TServed& served = server.Join()[0];
  EXPECT_EQ(served.Error, "") << out;
  // The first hello is answered with the retry and the second with the real ServerHello; the
  // handler runs for both.
  EXPECT_EQ(served.Hellos, 2);
  EXPECT_TRUE(Contains(out, "Server Temp Key: X25519")) << out;
  EXPECT_TRUE(Contains(out, "pong")) << out;

  // With a share we accept there is no retry, whatever our own preference.
  TLoopbackServer direct([](THxSecurityOptions&) {});
  // The share already sent decides here: P-384 is used although X25519 is offered too. In the TLS
  // 1.2 table, where a client sends no shares, X25519 wins over P-384 by the server's own order.
  const std::string once = SClient(direct.Port, "-tls1_3 -groups P-384:X25519");
  EXPECT_EQ(direct.Join()[0].Hellos, 1);
  EXPECT_TRUE(Contains(once, "Server Temp Key: ECDH, secp384r1")) << once;

  // No group in common: the handshake is refused.
  TLoopbackServer none([](THxSecurityOptions& o) { o.ServerGroups = GroupBit(kex_secp521r1); });
  const std::string refused = SClient(none.Port, "-tls1_3 -groups P-384:X25519");
  // The server's error code is checked as well as the missing pong, because a client that failed
  // for another reason would not print a pong either.
  EXPECT_EQ(none.Join()[0].Code, seVerifyKeyExAlgFailed);
  EXPECT_FALSE(Contains(refused, "pong"));
}

// TicketCount tickets follow the handshake; a saved session resumes from one.
TEST(ServerHandshake, TicketsAndResumption) {
  REQUIRE_KEYS();
  struct TCase {
    const char* What;
    const char* Version;
    Integer Tickets;
    int TicketsSeen;  // NewSessionTicket messages s_client reports
    bool Resumes;
  } cases[] = {
      {"TLS 1.3, two tickets", "-tls1_3", 2, 2, true},
      {"TLS 1.3, no ticket", "-tls1_3", 0, 0, false},
      {"TLS 1.2, a ticket", "-tls1_2", 1, 1, true},
      {"TLS 1.2, no ticket", "-tls1_2", 0, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string session = Keys().Path("session.pem");
    // The cases share one path, so a session left by an earlier case is removed first; otherwise
    // -sess_in could offer that one.
    std::filesystem::remove(session);
    // The connection count has to match the clients that will come. With 2 in a case that connects
    // once, Serve would wait for the second client until its time ran out. The two connections get
    // separate TSecureSocket objects, so whatever opens the ticket has to outlive the first
    // socket.
    TLoopbackServer server([&](THxSecurityOptions& o) { o.TicketCount = c.Tickets; }, false,
                           c.Resumes ? 2 : 1);
    const std::string first =
        SClient(server.Port, std::string(c.Version) + " -sess_out '" + session + "'");
    const bool tls13 = std::string(c.Version) == "-tls1_3";
    if (!c.Resumes) {
      // Without a ticket there is nothing to resume: TLS 1.3 saves no session at all.
      EXPECT_EQ(server.Join()[0].Error, "") << first;
      // Both versions' wordings are checked for absence: TLS 1.3 reports a ticket as a message
      // after the handshake, TLS 1.2 as part of the session it prints.
      EXPECT_EQ(Occurrences(first, "Post-Handshake New Session Ticket arrived"), 0);
      EXPECT_FALSE(Contains(first, "TLS session ticket:")) << first;
      continue;
    }
    const std::string second =
        SClient(server.Port, std::string(c.Version) + " -sess_in '" + session + "'");
    // The results are in the order of acceptance, so [0] is the full handshake that earned the
    // ticket and [1] the one that used it.
    const std::vector<TServed>& served = server.Join();
    EXPECT_EQ(served[0].Error, "") << first;
    EXPECT_EQ(served[1].Error, "") << second;
    EXPECT_FALSE(served[0].Resumed);
    EXPECT_TRUE(served[1].Resumed);
    // TLS 1.3 prints one line for each ticket, so they can be counted. For TLS 1.2 the session
    // shows only whether there is a ticket, and TicketsSeen serves as a yes or no.
    if (tls13) {
      EXPECT_EQ(Occurrences(first, "Post-Handshake New Session Ticket arrived"), c.TicketsSeen);
    } else {
      EXPECT_EQ(Contains(first, "TLS session ticket:"), c.TicketsSeen > 0) << first;
    }
    EXPECT_TRUE(Contains(second, "Reused, ")) << second;
    EXPECT_TRUE(Contains(second, "pong")) << second;
  }
}

// A requested client certificate is checked; the client's is self-signed.
TEST(ServerHandshake, ClientCertificates) {
  REQUIRE_KEYS();
  // The leading space lets the text be appended directly to the version option in the table.
  const std::string withCert =
      " -cert '" + Keys().Path("client.pem") + "' -key '" + Keys().Path("client.key") + "'";
  struct TCase {
    const char* What;
    std::string Client;
    bool Trusted;
    bool Completes;
    // True in the untrusted rows too: the handler runs before the certificate is checked. This
    // tells a certificate that came and was refused from one that never came.
    bool PeerCertificate;
  } cases[] = {
      {"TLS 1.3 with a certificate", "-tls1_3" + withCert, true, true, true},
      {"TLS 1.2 with a certificate", "-tls1_2" + withCert, true, true, true},
      {"TLS 1.3 without one", "-tls1_3", true, true, false},
      {"TLS 1.2 without one", "-tls1_2", true, true, false},
      {"TLS 1.3 untrusted", "-tls1_3" + withCert, false, false, true},
      {"TLS 1.2 untrusted", "-tls1_2" + withCert, false, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TLoopbackServer server([&](THxSecurityOptions& o) {
      // Requesting is not requiring: the rows without a client certificate are expected to
      // complete. With no CA set, a self-signed certificate stands or falls by
      // TrustSelfSignedCertificate alone.
      o.RequestClientCertificate = true;
      o.CACertificate = nullptr;
      o.TrustSelfSignedCertificate = c.Trusted;
    });
    const std::string out = SClient(server.Port, c.Client);
    const TServed& served = server.Join()[0];
    EXPECT_EQ(served.Error.empty(), c.Completes) << served.Error << out;
    EXPECT_EQ(served.PeerCertificate, c.PeerCertificate);
    // The pong is the reliable sign on the client's side. In TLS 1.3 the client finishes its part
    // before the server has judged its certificate, so s_client may report a finished handshake
    // even when it is then refused.
    EXPECT_EQ(Contains(out, "pong"), c.Completes) << out;
  }
}

// A client's renegotiation is refused with a warning (s_client then gives up with a fatal
// alert) unless the server allows it.
TEST(ServerHandshake, ClientRenegotiation) {
  REQUIRE_KEYS();
  for (bool allow : {false, true}) {
    SCOPED_TRACE(allow ? "allowed" : "refused");
    TLoopbackServer server([&](THxSecurityOptions& o) { o.AllowClientRenegotiation = allow; });
    // TLS 1.3 has no renegotiation, hence -tls1_2. A line with R makes s_client renegotiate, which
    // works only without -ign_eof, so the last argument is false. The pauses let each step finish
    // before the next, and the final one keeps the input open until the pong has arrived.
    const std::string out = SClient(server.Port, "-tls1_2",
                                    "{ sleep 0.5; echo R; sleep 0.5; echo ping; sleep 1; }", false);
    const TServed& served = server.Join()[0];
    // Shows that the client really asked. Without it a run in which R was never acted on would be
    // harder to tell from a refusal.
    EXPECT_TRUE(Contains(out, "RENEGOTIATING")) << out;
    if (allow) {
      EXPECT_EQ(served.Error, "") << out;
      EXPECT_EQ(served.Hellos, 2);
      EXPECT_TRUE(Contains(out, "pong")) << out;
    } else {
      // The server's own refusal is just a warning and raises nothing. The error seen here is the
      // fatal alert the client sends back, and the refused hello never reaches the handler, so
      // Hellos stays at 1.
      EXPECT_EQ(served.Code, seFailureAlert) << served.Error;
      EXPECT_EQ(served.Hellos, 1);
      EXPECT_FALSE(Contains(out, "pong")) << out;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Python's ssl module as the client

TEST(ServerHandshake, PythonSslClient) {
  REQUIRE_KEYS();
  const std::string script = Keys().Path("client.py");
  {
    // The inner block closes the stream, which writes the script out before Python is started.
    std::ofstream py(script);
    // PROTOCOL_TLS_CLIENT checks the certificate and the host name, so this client, unlike the
    // s_client runs, refuses a server whose certificate does not fit "localhost". Setting the
    // minimum and maximum to one version pins it, and the result line is printed only when the
    // exchange got that far.
    py << "import socket, ssl, sys\n"
          "port, ca, version = int(sys.argv[1]), sys.argv[2], sys.argv[3]\n"
          "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)\n"
          "ctx.load_verify_locations(ca)\n"
          "v = ssl.TLSVersion.TLSv1_3 if version == '1.3' else ssl.TLSVersion.TLSv1_2\n"
          "ctx.minimum_version = ctx.maximum_version = v\n"
          "if len(sys.argv) > 4: ctx.set_ciphers(sys.argv[4])\n"
          "with socket.create_connection(('127.0.0.1', port)) as raw:\n"
          "    with ctx.wrap_socket(raw, server_hostname='localhost') as s:\n"
          "        s.sendall(b'ping\\n')\n"
          "        data = b''\n"
          "        while len(data) < 5:\n"
          "            chunk = s.recv(5 - len(data))\n"
          "            if not chunk: break\n"
          "            data += chunk\n"
          "        print(s.version(), s.cipher()[0], data.decode().strip())\n";
  }
  // The TLS 1.3 suites are the tests' OpenSSL configuration's, AES-256-GCM first.
  struct TCase {
    const char* What;
    bool Rsa;
    const char* Version;
    const char* Ciphers;  // TLS 1.2
    const char* Expected;
  } cases[] = {
      {"TLS 1.3 ECDSA", false, "1.3", "", "TLSv1.3 TLS_AES_256_GCM_SHA384 pong"},
      {"TLS 1.3 RSA", true, "1.3", "", "TLSv1.3 TLS_AES_256_GCM_SHA384 pong"},
      {"TLS 1.2 ECDHE-ECDSA", false, "1.2", "ECDHE-ECDSA-AES128-GCM-SHA256",
       "TLSv1.2 ECDHE-ECDSA-AES128-GCM-SHA256 pong"},
      {"TLS 1.2 ECDHE-RSA", true, "1.2", "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256",
       "TLSv1.2 ECDHE-RSA-AES256-GCM-SHA384 pong"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TLoopbackServer server([](THxSecurityOptions&) {}, c.Rsa);
    std::string out;
    const std::string ca = Keys().Path(c.Rsa ? "rsa.pem" : "ec.pem");
    // Ciphers stands without quotes on purpose: an empty string then adds no argument, the script
    // sees four entries in sys.argv and skips set_ciphers, which does not govern TLS 1.3 suites.
    RunCommand("{ timeout 20 /usr/bin/python3 '" + script + "' " + std::to_string(server.Port) +
                   " '" + ca + "' " + c.Version + " " + c.Ciphers + " 2>&1; }",
               &out);
    const TServed& served = server.Join()[0];
    EXPECT_EQ(served.Error, "") << out;
    // The whole output is compared, and it includes the error stream, so a Python warning or
    // traceback fails the case too.
    EXPECT_EQ(out, std::string(c.Expected) + "\n");
  }
}

// ---------------------------------------------------------------------------------------------
// ClientHello checks on a server layer without a socket

// A ClientHello: version 3.3, a fixed random, the suites and compression methods, then the
// extensions the list writes as a client, then Raw appended to the extensions block.
TBytes ClientHelloBytes(TTLSHelloExtensions& list, const THxSSLCipherAlgorithmArray& suites,
                        const TBytes& compression = {0}, const TBytes& raw = {}) {
  THandshakeMessage m;
  m.Reset(htClientHello);
  m.WriteUInt8(3);
  m.WriteUInt8(3);
  m.WriteBytes(TBytes(32, 0x5A));
  // An empty session id: the hello offers no session to resume by id.
  m.WriteVector8({});
  TBytes codes;
  for (THxSSLCipherAlgorithm suite : suites) {
    // A suite goes on the wire as two bytes, high byte first: TLS_AES_128_GCM_SHA256 is 0x1301 and
    // becomes 13 01.
    const UInt16 code = TCipherSuites::GetCipherSuiteCode(suite);
    codes.push_back(Byte(code >> 8));
    codes.push_back(Byte(code));
  }
  m.WriteVector16(codes);
  m.WriteVector8(compression);
  // Remembers where the extensions block starts, which is where its two-byte length stands, so
  // that the length can be corrected once Raw has been added.
  const Integer blockAt = m.DataEnd;
  list.Encode(m, ceClient, spTls13);
  if (!raw.empty()) {
    // An empty list may write nothing at all, not even the length; a placeholder is then needed
    // for SetUInt16 to fill. The length leaves out its own two bytes: with a block at 100 and
    // DataEnd at 132 it is 30.
    if (m.DataEnd == blockAt) m.WriteUInt16(0);
    m.WriteBytes(raw);
    m.SetUInt16(UInt16(m.DataEnd - blockAt - 2), blockAt);
  }
  // The header holds the body's length, so it is written after the body is complete. Its four
  // bytes, one of type and three of length, stand directly before BodyOffset, and the copy
  // returned starts there.
  m.WriteHeader();
  return TBytes(m.Data().begin() + (m.BodyOffset - 4), m.Data().begin() + m.DataEnd);
}

// The extensions of a TLS 1.3 client: versions, schemes, groups and shares for Shares.
void Tls13Extensions(TTLSHelloExtensions& list, std::initializer_list<THxKExNamedGroupType> groups,
                     std::initializer_list<THxKExNamedGroupType> shares) {
  // TLS 1.2 is offered as well, and a test that needs a TLS 1.3-only client narrows this
  // afterwards. Groups and shares are separate lists so that a group can be offered without a
  // share, which is what leads to a retry.
  auto versions = std::make_unique<TTLSSupportedVersionsExtension>();
  versions->Versions = ProtocolBit(spTls13) | ProtocolBit(spTls12);
  list.Add(std::move(versions));
  list.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
  auto supported = std::make_unique<TTLSSupportedGroupsExtension>();
  for (THxKExNamedGroupType g : groups) supported->AddGroup(g);
  list.Add(std::move(supported));
  auto keyShare = std::make_unique<TTLSKeyShareExtension>();
  for (THxKExNamedGroupType g : shares) keyShare->AddGroup(g);
  list.Add(std::move(keyShare));
}

// Drives a server handshake layer in memory: Feed puts a message in, and what the layer answers is
// read from the record layer's output. The handlers hold a pointer to the rig, so it must stay
// where it was built.
struct TServerRig {
  explicit TServerRig(std::function<void(THxSecurityOptions&)> configure = {}) {
    options.ConnectionEnd = ceServer;
    // The certificate is looked up when the handler runs, so a test may set it after building the
    // rig. Without one the list stays empty and the server has nothing to present.
    options.OnCertificateRequest = [this](const THxDistinguishedNameList*,
                                          std::vector<THxCertificate*>& list) {
      if (certificate) list.push_back(certificate.get());
    };
    // The suite is noted before the cancel flag is returned, so it is known even when the
    // handshake ends here. layer is still null when this handler is made; it is set before a
    // message can be fed.
    options.AfterClientHelloMessage = [this](TObject*, bool& cancel) {
      ++hellos;
      suite = layer->GetSessionInfo().CipherAlgorithm;
      cancel = cancelAfterHello;
    };
    // Runs last and may override anything above. A configure that replaces AfterClientHelloMessage
    // would lose hellos, suite and the cancelling.
    if (configure) configure(options);
    record = std::make_unique<TRecordLayer>(&options, TServerHandshakeLayer::StaticClass());
    layer = static_cast<TServerHandshakeLayer*>(record->GetHandshakeLayer());
  }
  // The error code of feeding Content (seSuccess when none) and the alert sent, if any.
  THxErrorCode Feed(const TBytes& content) {
    // Only EHxError is turned into a code; another exception goes on to the test and fails it. The
    // same input message object is used for each call, so a second hello continues the same
    // handshake.
    try {
      FeedPlain(*layer, in, content);
      return seSuccess;
    } catch (const EHxError& e) {
      return e.ErrorCode;
    }
  }
  // The description byte of the last record written when it is a plaintext alert, else -1.
  int LastAlert() {
    // Taking the output also empties it, so a later call sees only what was written since. A
    // plaintext alert is seven bytes, a five-byte record header, the level and the description: 15
    // 03 03 00 02 02 28 has 21 at the seventh byte from the end and gives 40.
    const TBytes bytes = DrainOutput(*record);
    if (bytes.size() < 7 || bytes[bytes.size() - 7] != 21) return -1;
    return bytes.back();
  }

  // Declared before record, which keeps a pointer to it, so the options are destroyed after the
  // record layer.
  THxSecurityOptions options;
  std::unique_ptr<TRecordLayer> record;
  TServerHandshakeLayer* layer = nullptr;
  std::unique_ptr<THxCertificate> certificate;
  TRecordMessage in;
  int hellos = 0;
  bool cancelAfterHello = false;
  THxSSLCipherAlgorithm suite = caNone;
};

constexpr int kHandshakeFailure = 40, kIllegalParameter = 47, kDecodeError = 50,
              kMissingExtension = 109;

TEST(ServerClientHello, RefusalsAndChoices) {
  // The lengths inside agree, so the order is the only thing wrong: 0x30 is 48, made of 2 + 11 for
  // the identities and 2 + 33 for the binders. The empty extension at the end is what keeps
  // pre_shared_key from being last.
  const TBytes pskNotLast = HexToBytes(
      "0029"
      "0030"
      "000b"
      "0005"
      "6162636465"
      "00000000"
      "0021"
      "20" +
      std::string(64, '0') +
      "0017"
      "0000");
  struct TCase {
    const char* What;
    std::function<void(THxSecurityOptions&)> Configure;
    std::function<void(TTLSHelloExtensions&)> Extensions;
    THxSSLCipherAlgorithmArray Suites;
    TBytes Compression;
    TBytes Raw;
    THxErrorCode Code;
    int Alert;
    THxSSLCipherAlgorithm Suite;  // chosen (checked when the hello was answered)
  } cases[] = {
      {"the client's order wins",
       [](THxSecurityOptions& o) {
         o.Protocols = ProtocolBit(spTls12);
         // The reverse of the client's order below, so the AES-128 suite expected can only come
         // from following the client.
         o.CipherSuites = {caECDHE_RSA_AES_256_GCM_SHA384, caECDHE_RSA_AES_128_GCM_SHA256};
       },
       [](TTLSHelloExtensions& l) { l.Add(std::make_unique<TTLSSupportedGroupsExtension>()); },
       {caECDHE_RSA_AES_128_GCM_SHA256, caECDHE_RSA_AES_256_GCM_SHA384},
       {0},
       {},
       seSSLNegotiationCommandFailed,
       kHandshakeFailure,
       caECDHE_RSA_AES_128_GCM_SHA256},
      {"an anonymous suite is never chosen",
       [](THxSecurityOptions& o) {
         o.Protocols = ProtocolBit(spTls12);
         // Both sides list the anonymous suite first, so choosing by order alone would take it;
         // the RSA suite expected shows that it was passed over.
         o.CipherSuites = {caAnon_AES_128_CBC_SHA, caRSA_AES_128_CBC_SHA};
       },
       [](TTLSHelloExtensions&) {},
       {caAnon_AES_128_CBC_SHA, caRSA_AES_128_CBC_SHA},
       {0},
       {},
       seSSLNegotiationCommandFailed,
       kHandshakeFailure,
       caRSA_AES_128_CBC_SHA},
      {"no suite in common",
       [](THxSecurityOptions& o) { o.Protocols = ProtocolBit(spTls12); },
       [](TTLSHelloExtensions&) {},
       {caRSA_RC4_128_MD5},
       {0},
       {},
       seVerifyEncAlgFailed,
       kHandshakeFailure,
       caNone},
      {"ECDHE without supported_groups",
       [](THxSecurityOptions& o) { o.Protocols = ProtocolBit(spTls12); },
       [](TTLSHelloExtensions&) {},
       {caECDHE_RSA_AES_128_GCM_SHA256},
       {0},
       {},
       seMissingExtension,
       kMissingExtension,
       caNone},
      {"the extended master secret required",
       [](THxSecurityOptions& o) {
         o.Protocols = ProtocolBit(spTls12);
         // The hello of this row carries no extensions, so the client cannot have offered the
         // extended master secret.
         o.ExtendedMasterSecretMode = emsmRequire;
       },
       [](TTLSHelloExtensions&) {},
       {caRSA_AES_128_GCM_SHA256},
       {0},
       {},
       seExtendedMasterSecretModeRequired,
       kHandshakeFailure,
       caNone},
      {"TLS 1.3 with DEFLATE only",
       {},
       [](TTLSHelloExtensions& l) { Tls13Extensions(l, {kex_x25519}, {kex_x25519}); },
       {caAES_128_GCM_SHA256},
       {1},
       {},
       seVerifyCompressAlgFailed,
       kHandshakeFailure,
       caNone},
      {"TLS 1.3 without key_share",
       {},
       [](TTLSHelloExtensions& l) {
         // Starts from a complete hello and takes one extension away, so the refusal can have no
         // other cause.
         Tls13Extensions(l, {kex_x25519}, {kex_x25519});
         l.Remove(TTLSKeyShareExtension::StaticClass());
       },
       {caAES_128_GCM_SHA256},
       {0},
       {},
       seMissingExtension,
       kMissingExtension,
       caNone},
      {"pre_shared_key before another extension",
       {},
       [](TTLSHelloExtensions& l) { Tls13Extensions(l, {kex_x25519}, {kex_x25519}); },
       {caAES_128_GCM_SHA256},
       {0},
       pskNotLast,
       seInvalidMessage,
       kIllegalParameter,
       caNone},
      {"no compression method",
       {},
       [](TTLSHelloExtensions& l) { Tls13Extensions(l, {kex_x25519}, {kex_x25519}); },
       {caAES_128_GCM_SHA256},
       {},
       {},
       seInvalidMessage,
       kDecodeError,
       caNone},
      {"TLS 1.2 only, a TLS 1.3-only client",
       [](THxSecurityOptions& o) { o.Protocols = ProtocolBit(spTls12); },
       [](TTLSHelloExtensions& l) {
         Tls13Extensions(l, {kex_x25519}, {kex_x25519});
         // The hello's own version field still says 3.3, which is TLS 1.2. The refusal shows that
         // the server goes by supported_versions and does not fall back to that field.
         l.Find<TTLSSupportedVersionsExtension>()->Versions = ProtocolBit(spTls13);
       },
       {caAES_128_GCM_SHA256},
       {0},
       {},
       seNotAgreeOnProtocol,
       70,
       caNone},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TServerRig rig(c.Configure);
    // A hello that passes the checks is cancelled at its answer, which gives
    // seSSLNegotiationCommandFailed with handshake_failure. In this table that pair therefore
    // means "accepted", and Suite tells what was chosen.
    rig.cancelAfterHello = true;
    TTLSHelloExtensions list;
    c.Extensions(list);
    EXPECT_EQ(rig.Feed(ClientHelloBytes(list, c.Suites, c.Compression, c.Raw)), c.Code);
    EXPECT_EQ(rig.LastAlert(), c.Alert);
    if (c.Suite != caNone) {
      EXPECT_EQ(rig.suite, c.Suite);
    }
  }
}

// Hex of a vector with a 16-bit or an 8-bit length in front.
std::string V16(const std::string& hex) {
  // Two hex digits make one byte, hence the halving: "aabbcc" becomes "0003aabbcc".
  const size_t n = hex.size() / 2;
  return std::string(BytesToHex(TBytes{Byte(n >> 8), Byte(n)})) + hex;
}
std::string V8(const std::string& hex) {
  // The length has to fit one byte, so the text may have at most 510 digits, which gives "ff" in
  // front.
  return std::string(BytesToHex(TBytes{Byte(hex.size() / 2)})) + hex;
}

// Every length and count of a client's pre_shared_key is checked before it is used: a body
// that breaks one is refused with decode_error, one that keeps them all is read (and the
// handshake goes on to the hello's answer, cancelled here).
TEST(ServerClientHello, PreSharedKeyBodies) {
  const std::string age = "00000000";
  // An identity is its length, its bytes and a four-byte age, so id1 takes 2 + 3 + 4 = 9 bytes and
  // id2 takes 7.
  const std::string id1 = V16("aabbcc") + age, id2 = V16("dd") + age;
  // The binders have the sizes of a SHA-256 and a SHA-384 hash, 32 and 48 bytes, each with its
  // length byte in front.
  const std::string b32 = V8(std::string(64, '5')), b48 = V8(std::string(96, '6'));
  struct TCase {
    const char* What;
    std::string Body;
    // The refused rows break one of the nested lengths or the match of the two lists. For example,
    // "0040" announces 64 bytes of identities where 9 + 35 = 44 are left, and "21" announces a
    // binder of 33 bytes where 32 follow.
    bool Accepted;
  } cases[] = {
      {"one identity, one binder", V16(id1) + V16(b32), true},
      {"two identities, two binders", V16(id1 + id2) + V16(b32 + b48), true},
      {"a binder of 255 bytes", V16(id1) + V16(V8(std::string(510, '7'))), true},
      {"an empty body", "", false},
      {"only the identities", V16(id1), false},
      {"no identities", V16("") + V16(b32), false},
      {"no identities and no binders", V16("") + V16(""), false},
      {"no binders", V16(id1) + V16(""), false},
      {"more binders than identities", V16(id1) + V16(b32 + b32), false},
      {"more identities than binders", V16(id1 + id2) + V16(b32), false},
      {"an empty identity", V16(V16("") + age) + V16(b32), false},
      {"an identity without its age", V16(V16("aabbcc") + "0000") + V16(b32), false},
      {"an identity longer than the list", V16("0009aabbcc" + age) + V16(b32), false},
      {"identities longer than the body", "0040" + id1 + V16(b32), false},
      {"a binder of 31 bytes", V16(id1) + V16(V8(std::string(62, '5'))), false},
      {"a binder of no bytes", V16(id1) + V16("00" + b32), false},
      {"a binder longer than the list", V16(id1) + V16("21" + std::string(64, '5')), false},
      {"binders longer than the body", V16(id1) + "0030" + b32, false},
      {"a byte after the binders", V16(id1) + V16(b32) + "00", false},
      {"a length cut in half", V16(id1) + "00", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TServerRig rig;
    rig.cancelAfterHello = true;
    TTLSHelloExtensions list;
    Tls13Extensions(list, {kex_x25519}, {kex_x25519});
    // TLS 1.3 requires this extension beside pre_shared_key; without it a hello could be refused
    // for a reason that has nothing to do with the body under test.
    list.Add(std::make_unique<TTLSPskKeyExchangeModesExtension>());
    // The outer extension length is right in each row, so a fault lies inside the body. Passing it
    // as Raw puts it last in the block, where pre_shared_key has to stand.
    const TBytes psk = HexToBytes("0029" + V16(c.Body));
    const THxErrorCode code = rig.Feed(ClientHelloBytes(list, {caAES_128_GCM_SHA256}, {0}, psk));
    if (c.Accepted) {
      EXPECT_EQ(code, seSSLNegotiationCommandFailed);  // the cancelled answer, past the parse
      const auto* read = rig.options.ClientHelloExtensions->Find<TTLSPreSharedKeyExtension>();
      ASSERT_NE(read, nullptr);
      EXPECT_GE(read->IdentityCount(), 1);
      // Each identity should have received its own binder from the second list; 32 bytes is the
      // shortest a binder may be.
      for (int i = 0; i < read->IdentityCount(); ++i)
        EXPECT_GE(read->GetIdentities(i)->Binder.size(), 32u);
    } else {
      EXPECT_EQ(code, seInvalidMessage);
      EXPECT_EQ(rig.LastAlert(), kDecodeError);
    }
  }
}

// The shares of a ClientHello are read without a key pair each; the server makes one, for the
// group it takes. A second ClientHello after a retry still without a usable share is refused.
TEST(ServerClientHello, KeySharesAndRetry) {
  {
    TServerRig rig;
    rig.cancelAfterHello = true;
    TTLSHelloExtensions list;
    Tls13Extensions(list, {kex_secp521r1, kex_secp384r1, kex_secp256r1, kex_x25519},
                    {kex_secp521r1, kex_secp384r1, kex_secp256r1, kex_x25519});
    // The result is not checked, because cancelling the answer makes Feed return an error by
    // design. What counts is the parsed hello left in the options.
    rig.Feed(ClientHelloBytes(list, {caAES_128_GCM_SHA256}));
    const auto* parsed = rig.options.ClientHelloExtensions->Find<TTLSKeyShareExtension>();
    ASSERT_NE(parsed, nullptr);
    ASSERT_EQ(parsed->GetCount(), 4);
    for (int i = 0; i < 4; ++i) {
      // The peer's point is there but no key pair of ours, and this holds for the group the server
      // takes as well.
      EXPECT_EQ(parsed->GetKeys(i), nullptr) << i;
      EXPECT_NE(parsed->GetPeerPoints(i), nullptr) << i;
    }
  }
  {
    TServerRig rig([](THxSecurityOptions& o) {
      o.ServerGroups = GroupBit(kex_x25519) | GroupBit(kex_secp256r1);
    });
    TTLSHelloExtensions first;
    // The server accepts X25519 and P-256; the client lists P-384 and P-256 and has a share for
    // P-384 only. P-256 is the one group in common and has no share, so it is the one to ask for.
    Tls13Extensions(first, {kex_secp384r1, kex_secp256r1}, {kex_secp384r1});
    // This rig does not cancel, so success means that the retry was sent and the layer waits for
    // the next hello.
    EXPECT_EQ(rig.Feed(ClientHelloBytes(first, {caAES_128_GCM_SHA256})), seSuccess);
    EXPECT_TRUE(rig.layer->GetRetry());
    const auto* own = rig.options.ServerHelloExtensions->Find<TTLSKeyShareExtension>();
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(own->GetCount(), 1);
    EXPECT_EQ(own->GetGroups(0), kex_secp256r1);
    // A retry's key_share names the group and carries no key, unlike the one in a ServerHello.
    EXPECT_TRUE(own->SelectedGroupOnly);
    TTLSHelloExtensions second;
    // The same share again ignores the group that was asked for. A handshake may have one retry
    // only, so the server ends it with illegal_parameter.
    Tls13Extensions(second, {kex_secp384r1, kex_secp256r1}, {kex_secp384r1});
    EXPECT_EQ(rig.Feed(ClientHelloBytes(second, {caAES_128_GCM_SHA256})), seVerifyKeyExAlgFailed);
    EXPECT_EQ(rig.LastAlert(), kIllegalParameter);
  }
}

// The downgrade sentinels of the ServerHello random (RFC 8446 4.1.3).
TEST(ServerClientHello, DowngradeSentinels) {
  struct TCase {
    const char* What;
    THxSSLProtocols Enabled;
    const char* Tail;  // the random's last 8 bytes, hex; empty: random
  } cases[] = {
      {"TLS 1.2 with TLS 1.3 enabled", ProtocolBit(spTls12) | ProtocolBit(spTls13),
       "444F574E47524401"},
      {"TLS 1.2 alone", ProtocolBit(spTls12), ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TServerRig rig([&](THxSecurityOptions& o) { o.Protocols = c.Enabled; });
    TTLSHelloExtensions list;
    // There is no supported_versions extension, so the hello counts as TLS 1.2 in both rows; the
    // difference lies in what the server has enabled.
    list.Add(std::make_unique<TTLSSupportedGroupsExtension>());
    // No certificate: the flight stops after the ServerHello.
    rig.Feed(ClientHelloBytes(list, {caECDHE_RSA_AES_128_GCM_SHA256}));
    THxPipeReader* reader = rig.record->GetOutput();
    THxReadResult result;
    ASSERT_TRUE(reader->TryRead(result) && result.Sequence);
    // The bytes are copied before AdvanceTo, which gives the range back to the pipe.
    const TBytes out = result.Sequence->ToArray();
    reader->AdvanceTo(result.Sequence->GetEnd());
    // 43 bytes reach to the end of the random: 5 of record header, 4 of handshake header, 2 of
    // version and 32 of random. Its last eight are therefore at 35 to 42, and the message type is
    // at 5.
    ASSERT_GE(out.size(), 43u);
    ASSERT_EQ(out[5], 2) << "a ServerHello";
    std::string tail = std::string(BytesToHex(TBytes(out.begin() + 35, out.begin() + 43)));
    // The table is in capitals, so the text is brought to the same case before comparing.
    for (char& ch : tail) ch = char(std::toupper(ch));
    // The row without a sentinel compares 14 digits, the seven bytes that the TLS 1.2 and the
    // older sentinel share, so neither may appear. A random value matches them by chance once in
    // 2^56.
    if (*c.Tail)
      EXPECT_EQ(tail, c.Tail);
    else
      EXPECT_NE(tail.substr(0, 14), "444F574E475244");
  }
}

// RSA key transport: a premaster that does not decrypt, has the wrong length or the wrong
// version is replaced by a random one without an alert (RFC 5246 7.4.7.1); a good one makes the
// master secret.
TEST(ServerClientHello, RsaPremasterFallback) {
  REQUIRE_KEYS();
  std::unique_ptr<THxCertificate> rsa = Keys().Load("rsa", true);
  // Returns the premaster together with its encryption, so that the test can later work out the
  // master secret the server would get from it. The first two bytes are the client's version; 3, 3
  // is TLS 1.2.
  auto encrypt = [&](Byte major, Byte minor, size_t length) {
    TBytes premaster(length, 0x42);
    premaster[0] = major;
    premaster[1] = minor;
    return std::make_pair(premaster, rsa->GetKey()->Encrypt(premaster, pmPKCS2));
  };
  struct TCase {
    const char* What;
    std::pair<TBytes, TBytes> Sent;  // premaster, ciphertext
    bool Used;                       // the master secret comes from the premaster sent
  } cases[] = {
      {"good", encrypt(3, 3, 48), true},
      {"wrong version", encrypt(3, 1, 48), false},
      {"short premaster", encrypt(3, 3, 47), false},
      {"not a ciphertext", {TBytes(48, 1), TBytes(256, 0x33)}, false},
      {"short ciphertext", {TBytes(48, 1), TBytes(100, 0x33)}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Declared before the rig because the observer writes to it by reference, so it has to live
    // longer.
    TBytes master;
    TServerRig rig([&](THxSecurityOptions& o) {
      o.Protocols = ProtocolBit(spTls12);
      o.CipherSuites = {caRSA_AES_128_GCM_SHA256};
    });
    rig.certificate = Keys().Load("rsa", true);
    TTLSHelloExtensions list;
    ASSERT_EQ(rig.Feed(ClientHelloBytes(list, {caRSA_AES_128_GCM_SHA256})), seSuccess);
    // Besides the check, this empties the output of the server's first flight, so the later call
    // sees only the reaction to the key exchange.
    EXPECT_EQ(rig.LastAlert(), -1);
    // The master secret is derived when the ClientKeyExchange arrives, so setting the observer
    // after the hello is early enough. CLIENT_RANDOM is the key log's label for the TLS 1.2 master
    // secret.
    rig.layer->GetProtocolService()->SecretObserver = [&](std::string_view label,
                                                          const TBytes& secret) {
      if (label == "CLIENT_RANDOM") master = secret;
    };
    // The ciphertext has a two-byte length in front: 256 bytes give 01 00, 100 bytes give 00 64.
    TBytes body{Byte(c.Sent.second.size() >> 8), Byte(c.Sent.second.size())};
    body.insert(body.end(), c.Sent.second.begin(), c.Sent.second.end());
    // 16 is the ClientKeyExchange message. Success is expected in each row: the server must not
    // show the client at this point whether the premaster was good.
    EXPECT_EQ(rig.Feed(HandshakeBytes(16, body)), seSuccess);
    EXPECT_EQ(rig.LastAlert(), -1) << "no alert";
    ASSERT_EQ(master.size(), 48u);
    const TBytes& randoms = rig.layer->GetHelloRandoms();
    // The hello offered no extended master secret, so the seed is the client random followed by
    // the server random, as GetHelloRandoms returns them.
    TPseudoRandomDeriveBytes12 prf(c.Sent.first, "master secret", randoms, haSHA2_256);
    // For the bad rows the two must differ: an equal value would mean that the server had used the
    // premaster it was meant to replace.
    EXPECT_EQ(master == prf.GetBytes(48), c.Used);
  }
}

}  // namespace
