// Hello extensions against real peers on the loopback interface: the ClientHello that the
// openssl command-line client sends is captured and parsed as a server parses it, and
// ClientHellos we build are sent to the openssl server, whose ServerHello (or
// HelloRetryRequest) is parsed as a client parses it. The handshakes are not completed.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "security/foundation/HxErrors.h"
#include "security/foundation/HxSocketTestUtil.h"
#include "security/keys/HxAlgorithms.h"
#include "security/tls/HxSSLExtensions.h"
#include "security/tls/TlsTestKeys.h"
#include "support/ChildProcess.h"
#include "support/OpensslProbe.h"

namespace {

// Bounds the wait for s_client to connect and, separately, the whole of ReadHandshakeMessage, so a
// silent peer fails a test instead of hanging it.
constexpr int TimeoutMs = 10000;

// The peers' signature algorithms where a row counts them (nine schemes).
constexpr const char* kSignatureAlgorithms =
    "ecdsa_secp256r1_sha256:ecdsa_secp384r1_sha384:ed25519:rsa_pss_rsae_sha256:"
    "rsa_pss_rsae_sha384:rsa_pss_pss_sha256:rsa_pkcs1_sha256:rsa_pkcs1_sha384:rsa_pkcs1_sha512";

// Closes its descriptor when it leaves scope, on early returns and failed assertions too. The
// value -1 means none, which is also what a failed socket() or accept() returns. Keep it as a
// local and do not copy it: each copy would close the same descriptor.
struct TFd {
  int fd = -1;
  ~TFd() {
    if (fd >= 0) close(fd);
  }
};

// Takes the port in host order. Port 0 is for bind() and lets the kernel choose a free port, which
// BoundPort then reads back.
sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(UInt16(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int BoundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// False on a timeout and on a poll error alike. A peer that has closed also counts as readable;
// the read or accept that follows tells what happened.
bool WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

// Reads records until one whole handshake message is there; its bytes, header first.
TBytes ReadHandshakeMessage(int fd) {
  // wire keeps the raw stream, with at as the start of the first record not yet parsed. message
  // joins the payloads of handshake records, so a message split over several records is put
  // together again.
  TBytes wire, message;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  size_t at = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // A record starts with five bytes: type, two version bytes and a big-endian length. Bytes 02
    // 00 at offsets 3 and 4 give 512.
    while (wire.size() - at >= 5) {
      const size_t length = size_t(wire[at + 3] << 8 | wire[at + 4]);
      // The record's body has not fully arrived. at stays on its header, and the same record is
      // looked at again after the next read.
      if (wire.size() - at < 5 + length) break;
      // Type 22 is handshake. Records of other types, such as alerts, are stepped over without
      // adding to the message.
      if (wire[at] == 22)
        message.insert(message.end(), wire.begin() + Integer(at + 5),
                       wire.begin() + Integer(at + 5 + length));
      at += 5 + length;
      // The handshake header is a type byte and a three-byte length. With 01 00 01 FC the length
      // is 508, so the message is whole at 512 bytes.
      if (message.size() >= 4 &&
          message.size() >= 4 + size_t(message[1] << 16 | message[2] << 8 | message[3]))
        return message;
    }
    // Waiting in slices of 200 ms brings control back to the deadline test, and it keeps read()
    // from blocking.
    if (!WaitReadable(fd, 200)) continue;
    Byte buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    wire.insert(wire.end(), buffer, buffer + n);
  }
  // An empty result stands for a timeout, a closed connection or a read error. The tests catch it
  // by asking for at least four bytes before they look at the type.
  return {};
}

// The fields before the extensions of a ClientHello or ServerHello.
struct THello {
  // For a ClientHello, Suites holds the whole offered list; for a ServerHello, just the two bytes
  // of the chosen suite.
  UInt16 Version = 0;
  TBytes Random, SessionId, Suites;
  TTLSHelloExtensions Extensions;
};

// end is the side that reads: ceServer for a ClientHello and ceClient for a ServerHello. It
// matters because several extensions have a different body in each direction. Fields are read in
// wire order, as each read moves the view on.
void ParseHello(TBytes& data, THello& hello, THxSSLConnectionEnd end) {
  THandshakeMessage view(data, 0);
  hello.Version = view.ReadUInt16();
  hello.Random = view.ReadBytes(32);
  // The inner call consumes the length byte first, and its value then sizes the read. The suites
  // below use the same pattern with a two-byte length.
  hello.SessionId = view.ReadBytes(view.ReadUInt8());
  if (view.MessageType == htClientHello) {
    hello.Suites = view.ReadBytes(view.ReadUInt16());
    // Steps over the list of compression methods. A ServerHello has a single method byte there,
    // with no length before it.
    view.Skip(view.ReadUInt8());
  } else {
    hello.Suites = view.ReadBytes(2);
    view.ReadUInt8();
  }
  hello.Extensions.Parse(view, end);
  // The extensions are the last field, so bytes left over here mean that a length was misread
  // somewhere above.
  EXPECT_EQ(view.RestCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// The openssl client's first flight

class OpensslClientHello : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the tests need no check of their
  // own.
  void SetUp() override {
    if (!HaveOpenSSL()) GTEST_SKIP() << "openssl is not installed: no peer to capture";
  }

  // Runs s_client with the arguments against a listening socket of ours; its ClientHello.
  TBytes Capture(std::vector<std::string> args) {
    TFd listener;
    listener.fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    EXPECT_EQ(bind(listener.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The socket listens before the child starts, so the client's connection is queued by the
    // kernel even when it comes before accept().
    EXPECT_EQ(listen(listener.fd, 1), 0);
    std::vector<std::string> argv = {"openssl", "s_client", "-connect",
                                     "127.0.0.1:" + std::to_string(BoundPort(listener.fd)),
                                     "-ign_eof"};
    // The caller's options go after the fixed ones. Among those, -ign_eof keeps s_client from
    // closing the connection when its standard input ends.
    argv.insert(argv.end(), args.begin(), args.end());
    TChildProcess client(argv, TChildProcess::csNone);
    // accept() has no timeout of its own and would block for good if the client failed to start,
    // for example over an option it does not know.
    if (!WaitReadable(listener.fd, TimeoutMs)) {
      ADD_FAILURE() << "openssl s_client did not connect";
      return {};
    }
    TFd conn;
    conn.fd = accept(listener.fd, nullptr, nullptr);
    return ReadHandshakeMessage(conn.fd);
  }
};

// The client's lists are given, so that its first share is x25519 and it offers TLS 1.2 and 1.3.
TEST_F(OpensslClientHello, Tls13WithNameProtocolsAndStatus) {
  // Each option answers to a check below: -servername to the host name, -alpn to the two
  // protocols, -status to the status request, and -sigalgs to the count of nine.
  TBytes data = Capture({"-servername", "example.test", "-alpn", "h2,http/1.1", "-status",
                         "-min_protocol", "TLSv1.2", "-max_protocol", "TLSv1.3", "-groups",
                         "X25519:P-256:P-384", "-sigalgs", kSignatureAlgorithms});
  ASSERT_GE(data.size(), 4u);
  ASSERT_EQ(data[0], 1) << "a ClientHello";
  THello hello;
  ASSERT_NO_THROW(ParseHello(data, hello, ceServer));
  const TTLSHelloExtensions& x = hello.Extensions;

  auto* sn = x.Find<TTLSServerNameExtension>();
  ASSERT_NE(sn, nullptr);
  ASSERT_EQ(sn->HostNames.Count(), 1);
  EXPECT_EQ(sn->HostNames[0], "example.test");

  auto* alpn = x.Find<TTLSApplicationLayerProtocolNegotiationExtension>();
  ASSERT_NE(alpn, nullptr);
  ASSERT_EQ(alpn->Protocols.Count(), 2);
  EXPECT_EQ(alpn->Protocols[0], "h2");
  EXPECT_EQ(alpn->Protocols[1], "http/1.1");

  EXPECT_NE(x.Find<TTLSCertificateStatusRequestExtension>(), nullptr);
  EXPECT_NE(x.Find<TTLSExtendedMasterSecretExtension>(), nullptr);

  auto* sv = x.Find<TTLSSupportedVersionsExtension>();
  ASSERT_NE(sv, nullptr);
  EXPECT_TRUE(sv->Versions & ProtocolBit(spTls13));
  EXPECT_TRUE(sv->Versions & ProtocolBit(spTls12));

  auto* sg = x.Find<TTLSSupportedGroupsExtension>();
  ASSERT_NE(sg, nullptr);
  EXPECT_TRUE(sg->HasGroup(kex_x25519));
  EXPECT_TRUE(sg->HasGroup(kex_secp256r1));

  auto* ks = x.Find<TTLSKeyShareExtension>();
  ASSERT_NE(ks, nullptr);
  ASSERT_GE(ks->GetCount(), 1);
  // The client puts its share for the first group of -groups, so this depends on X25519 leading
  // that list.
  EXPECT_EQ(ks->GetGroups(0), kex_x25519);
  ASSERT_NE(ks->GetPeerPoints(0), nullptr);
  // A server's parse makes no key of its own; a key on the same curve agrees on a secret with
  // the client's share.
  EXPECT_EQ(ks->GetKeys(0), nullptr);
  THxKey own;
  own.GenerateEC(x25519);
  EXPECT_EQ(own.ComputeSharedSecret(*ks->GetPeerPoints(0)).size(), 32u);

  auto* sa = x.Find<TTLSSignatureAlgorithmsExtension>();
  ASSERT_NE(sa, nullptr);
  // Find also accepts derived classes, and the signature_algorithms_cert class is one. The type
  // check proves that the plain extension was found.
  EXPECT_EQ(sa->GetExtensionType(), etSignatureAlgorithms);
  EXPECT_EQ(sa->Count, 9);
  auto* pm = x.Find<TTLSPskKeyExchangeModesExtension>();
  ASSERT_NE(pm, nullptr);
  // Modes and PointFormats are bit sets indexed by the enum value, hence the shifts.
  EXPECT_TRUE(pm->Modes & (1u << kemPskWithECDHE));
  auto* pf = x.Find<TTLSEllipticCurvePointFormatsExtension>();
  ASSERT_NE(pf, nullptr);
  EXPECT_TRUE(pf->PointFormats & (1u << ecpfUncompressed));
}

// A library without finite-field groups skips this; SelfPair.Tls13FiniteFieldGroups covers the
// share between our own ends.
TEST_F(OpensslClientHello, FiniteFieldShare) {
  REQUIRE_OPENSSL_TLS13_GROUP("ffdhe2048");
  TBytes data = Capture({"-tls1_3", "-groups", "ffdhe2048"});
  ASSERT_GE(data.size(), 4u);
  THello hello;
  ASSERT_NO_THROW(ParseHello(data, hello, ceServer));
  auto* ks = hello.Extensions.Find<TTLSKeyShareExtension>();
  ASSERT_NE(ks, nullptr);
  ASSERT_EQ(ks->GetCount(), 1);
  EXPECT_EQ(ks->GetGroups(0), kex_ffDHE2048);
  // A finite-field share is kept as a big integer in GetDHPublics, while elliptic-curve shares go
  // to GetPeerPoints.
  ASSERT_NE(ks->GetDHPublics(0), nullptr);
  // The value is practically random below a 2048-bit prime, so leading zero bits can occur. The
  // chance of 1900 bits or fewer is about 2 to the power -148.
  EXPECT_GT(ks->GetDHPublics(0)->BitCount(), 1900);
}

TEST_F(OpensslClientHello, Tls12Only) {
  // With TLS 1.2 as the only version, the version field itself carries the offer, and the two TLS
  // 1.3 extensions have to be absent.
  TBytes data = Capture({"-tls1_2", "-groups", "X25519:P-256"});
  ASSERT_GE(data.size(), 4u);
  THello hello;
  ASSERT_NO_THROW(ParseHello(data, hello, ceServer));
  EXPECT_EQ(hello.Version, 0x0303);
  EXPECT_EQ(hello.Extensions.Find<TTLSSupportedVersionsExtension>(), nullptr);
  EXPECT_EQ(hello.Extensions.Find<TTLSKeyShareExtension>(), nullptr);
  EXPECT_NE(hello.Extensions.Find<TTLSSessionTicketExtension>(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The openssl server's answer to our ClientHello

class OpensslServerHello : public ::testing::Test {
 protected:
  // Starts one server for all tests of the suite. Both early returns leave server_ null, and SetUp
  // turns that into a skip or a failure.
  static void SetUpTestSuite() {
    if (!HaveOpenSSL()) return;
    keys_ = new TTestKeySet("hx-ext", [](TTestKeySet& k) {
      // The key is an EC key on P-256 because both TLS 1.2 suites given to the server sign with
      // ECDSA.
      return k.SelfSigned("server", "-newkey ec -pkeyopt ec_paramgen_curve:P-256", "localhost",
                          false);
    });
    if (!keys_->Ok) return;
    port_ = hxtest::FreePort();
    // Its lists are given; ffdhe2048 only where the local library has it.
    const bool ffdhe2048 = OpensslHasTls13Group("ffdhe2048");
    server_ = new TChildProcess(
        {"openssl",
         "s_server",
         "-quiet",
         "-accept",
         std::to_string(port_),
         "-cert",
         keys_->Path("server.pem"),
         "-key",
         keys_->Path("server.key"),
         "-min_protocol",
         "TLSv1.2",
         "-max_protocol",
         "TLSv1.3",
         "-groups",
         std::string("X25519:P-256:P-384") + (ffdhe2048 ? ":ffdhe2048" : ""),
         "-cipher",
         "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384",
         "-ciphersuites",
         "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256",
         "-sigalgs",
         kSignatureAlgorithms},
        TChildProcess::csNone);
  }
  static void TearDownTestSuite() {
    // The server goes first, as it was started with paths into the key set. Deleting null is
    // harmless when the setup returned early.
    delete server_;
    server_ = nullptr;
    delete keys_;
    keys_ = nullptr;
  }
  void SetUp() override {
    // This check has to come before the next one: without openssl server_ is null too, and the
    // test should be skipped, not failed.
    if (!HaveOpenSSL()) GTEST_SKIP() << "openssl is not installed: no server to answer";
    ASSERT_NE(server_, nullptr) << "no certificate for the server";
  }

  // Sends the ClientHello (fixed fields, then the list) and answers the server's first
  // handshake message.
  TBytes Exchange(TTLSHelloExtensions& list, const std::vector<UInt16>& suites) {
    THandshakeMessage m;
    m.Reset(htClientHello);
    // TLS 1.3 keeps 0x0303 in this field and makes its real offer in supported_versions. Without
    // that extension the same value offers TLS 1.2.
    m.WriteUInt16(0x0303);
    TBytes random(32);
    KeyRandomBytes(random.data(), random.size());
    m.WriteBytes(random);
    // Kept in a member so that KeyShare can check that a TLS 1.3 server echoes it.
    sessionId_.assign(32, 0);
    KeyRandomBytes(sessionId_.data(), sessionId_.size());
    m.WriteVector8(sessionId_);
    TBytes codes;
    for (UInt16 s : suites) {
      codes.push_back(Byte(s >> 8));
      codes.push_back(Byte(s));
    }
    m.WriteVector16(codes);
    // The list of compression methods, holding just the null method: bytes 01 00.
    m.WriteVector8({0});
    // Encode has to follow the fixed fields, since it sizes the padding from what the message
    // already holds. The header is written after it, once the length is final.
    list.Encode(m, ceClient, spTls13);
    m.WriteHeader();
    sentLength_ = m.DataEnd;
    // The record header: handshake, version 3.1 and the length. A message of 512 bytes gives 16 03
    // 01 02 00 in hex.
    TBytes record = {22, 3, 1, Byte(m.DataEnd >> 8), Byte(m.DataEnd)};
    record.insert(record.end(), m.Data().begin(), m.Data().begin() + m.DataEnd);

    TFd conn;
    conn.fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(port_);
    bool connected = false;
    // The server is started without waiting for it to listen, so early connections may be refused.
    // A hundred tries with pauses of 100 ms allow it about ten seconds.
    for (int i = 0; i < 100 && !connected; ++i) {
      connected = connect(conn.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      if (!connected) {
        // After a failed connect() the state of a socket is unspecified, so each new try gets a
        // fresh one.
        close(conn.fd);
        conn.fd = socket(AF_INET, SOCK_STREAM, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    if (!connected) {
      ADD_FAILURE() << "openssl s_server did not listen";
      return {};
    }
    EXPECT_EQ(write(conn.fd, record.data(), record.size()), ssize_t(record.size()));
    return ReadHandshakeMessage(conn.fd);
  }

  // The same three suites, in the same order, as the server's -ciphersuites.
  static std::vector<UInt16> Tls13Suites() { return {0x1301, 0x1302, 0x1303}; }

  // Share has to be one of Groups, since a client may send a share just for a group it also
  // offers.
  struct TKeyShareCase {
    const char* What;
    std::vector<THxKExNamedGroupType> Groups;
    THxKExNamedGroupType Share;
  };
  // A ClientHello offering the groups with one share; the server answers with its own share.
  void KeyShare(const TKeyShareCase& c) {
    TTLSHelloExtensions list;
    list.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    auto* sg = list.FindOrAdd<TTLSSupportedGroupsExtension>();
    // The same GREASE value goes into the group list and the share list, because even a reserved
    // share has to name an offered group.
    sg->GreaseType = RandomGreaseType();
    for (THxKExNamedGroupType g : c.Groups) sg->AddGroup(g);
    auto* ks = list.FindOrAdd<TTLSKeyShareExtension>();
    ks->GreaseType = sg->GreaseType;
    ks->AddGroup(c.Share);
    Versions13(list);
    list.FindOrAdd<TTLSPskKeyExchangeModesExtension>();
    list.Add(std::make_unique<TTLSGreaseExtension>());
    TBytes reply = Exchange(list, Tls13Suites());
    // The count includes the four header bytes but not the five of the record.
    EXPECT_EQ(sentLength_, 512) << "our ClientHello is padded";
    ASSERT_GE(reply.size(), 4u) << "no answer";
    ASSERT_EQ(reply[0], 2) << "a ServerHello";
    THello hello;
    ASSERT_NO_THROW(ParseHello(reply, hello, ceClient));
    EXPECT_EQ(hello.SessionId, sessionId_) << "the session id is echoed";
    // A HelloRetryRequest has the message type of a ServerHello and differs by this fixed random.
    // Getting one would mean that the server did not accept our share.
    EXPECT_NE(0, std::memcmp(hello.Random.data(), HelloRetryRequestRandom, 32));
    auto* sv = hello.Extensions.Find<TTLSSupportedVersionsExtension>();
    ASSERT_NE(sv, nullptr);
    EXPECT_EQ(sv->SelectedVersion, spTls13);
    auto* answer = hello.Extensions.Find<TTLSKeyShareExtension>();
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(answer->GetCount(), 1);
    EXPECT_EQ(answer->GetGroups(0), c.Share);
    if (c.Share == kex_ffDHE2048) {
      ASSERT_NE(answer->GetDHPublics(0), nullptr);
      // Both sides reach the same secret size: p's bytes.
      const auto secret =
          answer->GetDHPublics(0)->ModPow(*ks->GetDHPrivates(0), FFDHE_PRIME(ffDHE2048));
      // More than one bit rules out the secrets 0 and 1.
      EXPECT_GT(secret->BitCount(), 1);
    } else {
      ASSERT_NE(answer->GetPeerPoints(0), nullptr);
      // GetKeys(0) is the key pair that AddGroup made for our share; the peer's point comes from
      // the reply.
      EXPECT_FALSE(ks->GetKeys(0)->ComputeSharedSecret(*answer->GetPeerPoints(0)).empty());
    }
  }

  static TTLSSupportedVersionsExtension* Versions13(TTLSHelloExtensions& list) {
    auto* sv = list.FindOrAdd<TTLSSupportedVersionsExtension>();
    // TLS 1.2 is offered as well, so a reply in TLS 1.3 shows a choice by the server.
    sv->Versions = ProtocolBit(spTls13) | ProtocolBit(spTls12);
    return sv;
  }

  static inline TTestKeySet* keys_ = nullptr;
  static inline int port_ = 0;
  static inline TChildProcess* server_ = nullptr;
  TBytes sessionId_;
  Integer sentLength_ = 0;
};

TEST_F(OpensslServerHello, Tls13KeyShares) {
  const TKeyShareCase cases[] = {
      {"x25519", {kex_x25519, kex_secp256r1}, kex_x25519},
      {"secp256r1", {kex_secp256r1}, kex_secp256r1},
      {"secp384r1", {kex_secp384r1}, kex_secp384r1},
  };
  for (const TKeyShareCase& c : cases) {
    SCOPED_TRACE(c.What);
    // A failed ASSERT leaves KeyShare but not this loop, so the remaining groups still run.
    KeyShare(c);
  }
}

// A library without finite-field groups skips this; SelfPair.Tls13FiniteFieldGroups covers
// the share between our own ends.
TEST_F(OpensslServerHello, Tls13FiniteFieldKeyShare) {
  REQUIRE_OPENSSL_TLS13_GROUP("ffdhe2048");
  KeyShare({"ffdhe2048", {kex_ffDHE2048}, kex_ffDHE2048});
}

TEST_F(OpensslServerHello, HelloRetryRequestNamesAGroup) {
  TTLSHelloExtensions list;
  list.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
  list.FindOrAdd<TTLSSupportedGroupsExtension>()->AddGroup(kex_secp256r1);
  // The server supports P-256 but has no share to work with, so it has to ask for one with a
  // HelloRetryRequest.
  list.FindOrAdd<TTLSKeyShareExtension>();  // no share at all
  Versions13(list);
  TBytes reply = Exchange(list, Tls13Suites());
  ASSERT_GE(reply.size(), 4u) << "no answer";
  ASSERT_EQ(reply[0], 2);
  THello hello;
  ASSERT_NO_THROW(ParseHello(reply, hello, ceClient));
  EXPECT_EQ(0, std::memcmp(hello.Random.data(), HelloRetryRequestRandom, 32));
  auto* ks = hello.Extensions.Find<TTLSKeyShareExtension>();
  ASSERT_NE(ks, nullptr);
  ASSERT_EQ(ks->GetCount(), 1);
  EXPECT_EQ(ks->GetGroups(0), kex_secp256r1);
  EXPECT_EQ(ks->GetPeerPoints(0), nullptr) << "the group alone";
  EXPECT_EQ(hello.Extensions.Find<TTLSSupportedVersionsExtension>()->SelectedVersion, spTls13);
}

TEST_F(OpensslServerHello, Tls12Extensions) {
  TTLSHelloExtensions list;
  // The list has no supported_versions, so the server settles on TLS 1.2 although Exchange passes
  // spTls13 to Encode.
  list.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
  list.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
  list.Add(std::make_unique<TTLSEllipticCurvePointFormatsExtension>());
  list.Add(std::make_unique<TTLSSessionTicketExtension>());
  auto* sg = list.FindOrAdd<TTLSSupportedGroupsExtension>();
  sg->AddGroup(kex_x25519);
  sg->AddGroup(kex_secp256r1);
  list.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
  // ECDHE-ECDSA-AES128-GCM-SHA256 and ECDHE-ECDSA-AES256-GCM-SHA384.
  TBytes reply = Exchange(list, {0xC02B, 0xC02C});
  ASSERT_GE(reply.size(), 4u) << "no answer";
  ASSERT_EQ(reply[0], 2);
  THello hello;
  ASSERT_NO_THROW(ParseHello(reply, hello, ceClient));
  EXPECT_EQ(hello.Version, 0x0303);
  // AES-128 comes first in our list and in the server's, so the result is the same whichever
  // side's preference counts.
  EXPECT_EQ(hello.Suites, (TBytes{0xC0, 0x2B}));
  EXPECT_NE(hello.Extensions.Find<TTLSExtendedMasterSecretExtension>(), nullptr);
  auto* peer = hello.Extensions.Find<TTLSRenegotiationIndicationExtension>();
  ASSERT_NE(peer, nullptr);
  auto* own = list.Find<TTLSRenegotiationIndicationExtension>();
  // On a first handshake, Check wants the peer's verify data to be empty and then records that
  // secure renegotiation is available.
  EXPECT_NO_THROW(own->Check(*peer));
  EXPECT_TRUE(own->SecureRenegotiation);
}

}  // namespace
