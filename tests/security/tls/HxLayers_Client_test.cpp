// The client handshake layer without a peer: the ClientHello it writes is parsed as a server
// parses it, and hand-made ServerHello and HelloRetryRequest messages check the refusals, each
// with the alert that goes out.

#include "security/tls/HxLayers_Client.h"

#include <gtest/gtest.h>

#include <cstring>

#include "security/foundation/HxUtils.h"
#include "security/foundation/HxUtils_Modp.h"
#include "security/tls/HandshakeTestUtil.h"
#include "security/tls/TlsTestKeys.h"
#include "support/Files.h"

namespace {

// Options, record layer and client layer over the real protocol services.
struct TClientRig {
  // The defaults pair one TLS 1.3 suite with one TLS 1.2 ECDHE suite, so a hand-made ServerHello
  // can answer the same offer at either version. The options hold pointers to members of this rig,
  // so a rig must stay where it was built.
  explicit TClientRig(THxSSLProtocols protocols = DefaultProtocols,
                      THxSSLCipherAlgorithmArray suites = {caAES_128_GCM_SHA256,
                                                           caECDHE_RSA_AES_128_GCM_SHA256}) {
    options.Protocols = protocols;
    options.CipherSuites = std::move(suites);
    options.ClientHelloExtensions = &hello;
    options.ServerHelloExtensions = &serverHello;
    options.TrustServerCertificate = true;
    record = std::make_unique<TRecordLayer>(&options, TClientHandshakeLayer::StaticClass());
    // The layer is a plain pointer obtained from the record layer. A test that replaces record has
    // to fetch it again, or it would go on using the old one.
    layer = static_cast<TClientHandshakeLayer*>(record->GetHandshakeLayer());
  }

  // Sends the ClientHello and answers its message (type, body, extensions as a server sees
  // them).
  TBytes Start() {
    layer->StartHandshake();
    TBytes out = Drain();
    // Nine bytes are the 5-byte record header plus the 4-byte handshake header. Only the record
    // header is cut off below, because the parser wants the handshake header.
    EXPECT_GE(out.size(), 9u);
    EXPECT_EQ(out[0], 22);  // one plaintext handshake record
    return TBytes(out.begin() + 5, out.end());
  }
  THxSSLStatus Feed(const TBytes& content) { return FeedPlain(*layer, in, content); }
  TBytes Drain() { return DrainOutput(*record); }
  // Feeds a message that must be refused with Code and the fatal alert Description.
  void ExpectRefused(const TBytes& message, THxErrorCode code, Byte description) {
    // Only EHxAlertError is caught, so an exception of an unrelated type leaves the helper and
    // fails the test. An accepted message is a non-fatal failure, and the output is still checked
    // afterwards.
    try {
      Feed(message);
      ADD_FAILURE() << "accepted";
    } catch (const EHxAlertError& e) {
      EXPECT_EQ(e.ErrorCode, code) << e.Message;
    }
    // The alert is the last record (a TLS 1.3 ChangeCipherSpec may precede it).
    const TBytes out = Drain();
    // An alert record in the clear takes 7 bytes: 5 of header, then level and description. Level 2
    // is fatal.
    ASSERT_GE(out.size(), 7u);
    EXPECT_EQ(AlertOf(TBytes(out.end() - 7, out.end())), (TBytes{2, description}));
  }

  // The order of these members matters. Members are destroyed in reverse, so the record layer goes
  // before the options it was given, and the options before the extension lists they point to.
  TTLSHelloExtensions hello, serverHello;
  THxSecurityOptions options;
  std::unique_ptr<TRecordLayer> record;
  TClientHandshakeLayer* layer = nullptr;
  TRecordMessage in;
};

// What a server reads from one ClientHello. Length counts the whole handshake message with its
// 4-byte header but without the record header.
struct TParsedHello {
  UInt16 Version = 0;
  TBytes Random, SessionId;
  std::vector<UInt16> Suites;
  TTLSHelloExtensions Extensions;
  Integer Length = 0;
};

// The result comes back through a parameter because ASSERT_EQ needs a function returning void. The
// reads follow the wire order and each one moves the view on, so none can be moved or left out.
void ParseClientHello(TBytes message, TParsedHello& hello) {
  THandshakeMessage view(message, 0);
  ASSERT_EQ(view.MessageType, htClientHello);
  hello.Length = Integer(message.size());
  hello.Version = view.ReadUInt16();
  hello.Random = view.ReadBytes(32);
  hello.SessionId = view.ReadBytes(view.ReadUInt8());
  const Integer suites = view.ReadUInt16();
  // The length counts bytes, not suites: a value of 4 gives two passes and two suites.
  for (Integer i = 0; i < suites; i += 2) hello.Suites.push_back(view.ReadUInt16());
  // The compression list must hold the null method and nothing else.
  EXPECT_EQ(view.ReadBytes(view.ReadUInt8()), (TBytes{0}));
  // The list is parsed in the server's role because some extensions differ by direction: key_share
  // is a list of shares in a ClientHello but a single entry in a ServerHello.
  hello.Extensions.Parse(view, ceServer);
  EXPECT_EQ(view.RestCount(), 0);
}

// A ServerHello body with the given fields and raw extensions block content.
TBytes ServerHello(const TBytes& random, const TBytes& sessionId, UInt16 suite,
                   const TBytes& extensions, UInt16 version = 0x0303) {
  TBytes body{Byte(version >> 8), Byte(version)};
  body.insert(body.end(), random.begin(), random.end());
  // The session id has a one-byte length, so an empty id is written as a single zero byte.
  body.push_back(Byte(sessionId.size()));
  body.insert(body.end(), sessionId.begin(), sessionId.end());
  body.push_back(Byte(suite >> 8));
  body.push_back(Byte(suite));
  body.push_back(0);
  // Empty content leaves out the whole block, its length field included, which is how a
  // ServerHello without extensions looks. It does not write a block of length zero.
  if (!extensions.empty()) {
    body.push_back(Byte(extensions.size() >> 8));
    body.push_back(Byte(extensions.size()));
    body.insert(body.end(), extensions.begin(), extensions.end());
  }
  return HandshakeBytes(2, body);
}

// Puts the type and a two-byte length, both high byte first, before the body. SupportedTls13 below
// becomes 00 2B 00 02 03 04.
TBytes Extension(UInt16 type, const TBytes& body) {
  TBytes e{Byte(type >> 8), Byte(type), Byte(body.size() >> 8), Byte(body.size())};
  e.insert(e.end(), body.begin(), body.end());
  return e;
}

// In a ServerHello this extension carries just the chosen version, without the list length that a
// ClientHello has.
const TBytes SupportedTls13 = Extension(0x002B, {0x03, 0x04});
// A HelloRetryRequest is a ServerHello message with this fixed random, so the same builder makes
// both.
const TBytes RetryRandom(HelloRetryRequestRandom, HelloRetryRequestRandom + 32);

TBytes KeyShareX25519() {
  // Group 0x001D, then the key length 0x0020, then 32 key bytes appended as zeros. Index 4 is
  // therefore the first key byte, and as X25519 values are little-endian, the key is the number 9.
  TBytes body{0x00, 0x1D, 0x00, 0x20};
  body.insert(body.end(), 32, 0);
  body[4] = 9;  // the base point: a valid public value
  return Extension(0x0033, body);
}

TBytes Random(Byte fill, const Byte* tail = nullptr) {
  TBytes r(32, fill);
  // Bytes 24 to 31 are where a server puts a downgrade sentinel. The tail must point to at least 8
  // bytes, and the first 24 keep the fill value.
  if (tail) std::memcpy(r.data() + 24, tail, 8);
  return r;
}

constexpr Byte kUnexpectedMessage = 10, kIllegalParameter = 47;

// ---------------------------------------------------------------------------------------------

TEST(ClientHello, DefaultOfferWithTls13) {
  TClientRig rig;
  TParsedHello hello;
  ParseClientHello(rig.Start(), hello);
  // The version field stays at 0x0303 even when TLS 1.3 is offered; the real offer is in
  // supported_versions, checked further down.
  EXPECT_EQ(hello.Version, 0x0303);
  EXPECT_EQ(hello.SessionId.size(), 32u);  // the compatibility id a TLS 1.3 server echoes
  EXPECT_EQ(hello.Suites, (std::vector<UInt16>{0x1301, 0xC02F}));
  // Padded to 512 bytes with its header.
  EXPECT_EQ(hello.Length, 512);

  const TTLSHelloExtensions& x = hello.Extensions;
  EXPECT_EQ(x.Items(0)->GetExtensionType(), etGrease);
  auto* groups = x.Find<TTLSSupportedGroupsExtension>();
  ASSERT_NE(groups, nullptr);
  // The GREASE value is read from the sender's own list, which the client filled while starting.
  // The expected codes below show that the parsed groups do not include it.
  EXPECT_NE(rig.hello.Find<TTLSSupportedGroupsExtension>()->GreaseType, gtNone);
  std::vector<UInt16> codes;
  for (int i = 0; i < groups->Count; ++i)
    codes.push_back(TCipherSuites::GetNamedGroupCode(groups->Groups[i]));
  // The comparison covers order as well as content: x25519, P-384, P-256, P-521, then the ffdhe
  // groups from 2048 to 8192 bits.
  EXPECT_EQ(codes, (std::vector<UInt16>{0x001D, 0x0018, 0x0017, 0x0019, 0x0100, 0x0101, 0x0102,
                                        0x0103, 0x0104}));
  auto* shares = x.Find<TTLSKeyShareExtension>();
  ASSERT_NE(shares, nullptr);
  // A share may only be sent for a group that is also offered, so the GREASE share has to use the
  // same value as the GREASE group.
  EXPECT_EQ(rig.hello.Find<TTLSKeyShareExtension>()->GreaseType,
            rig.hello.Find<TTLSSupportedGroupsExtension>()->GreaseType);
  // Nine groups are offered but a key is sent for only one. A server that wants another group has
  // to ask with a HelloRetryRequest.
  ASSERT_EQ(shares->GetCount(), 1);
  EXPECT_EQ(shares->GetGroups(0), kex_x25519);
  auto* versions = x.Find<TTLSSupportedVersionsExtension>();
  ASSERT_NE(versions, nullptr);
  EXPECT_EQ(versions->Versions, ProtocolBit(spTls13) | ProtocolBit(spTls12));
  auto* formats = x.Find<TTLSEllipticCurvePointFormatsExtension>();
  ASSERT_NE(formats, nullptr);
  EXPECT_EQ(formats->PointFormats, 1u << ecpfUncompressed);
  // The random starts with the time in seconds.
  const UInt32 t = UInt32(hello.Random[0]) << 24 | UInt32(hello.Random[1]) << 16 |
                   UInt32(hello.Random[2]) << 8 | hello.Random[3];
  // The difference is taken in signed 64 bits, so a clock reading on either side of the hello's
  // time gives a small distance rather than a wrapped one.
  EXPECT_LE(UInt32(std::abs(Int64(t) - Int64(GetLocalUnixTime()))), 5u);
}

TEST(ClientHello, ASharedListGetsFreshKeysPerConnection) {
  TClientRig first;
  TParsedHello a, b;
  ParseClientHello(first.Start(), a);
  TClientRig second;
  // The second client takes over a list that the first one has already filled with its share. The
  // list lives inside the first rig, which must outlive the second client's use of it.
  second.options.ClientHelloExtensions = &first.hello;
  second.record =
      std::make_unique<TRecordLayer>(&second.options, TClientHandshakeLayer::StaticClass());
  second.layer = static_cast<TClientHandshakeLayer*>(second.record->GetHandshakeLayer());
  ParseClientHello(second.Start(), b);
  const auto* sa = a.Extensions.Find<TTLSKeyShareExtension>();
  const auto* sb = b.Extensions.Find<TTLSKeyShareExtension>();
  ASSERT_TRUE(sa && sb && sa->GetCount() == 1 && sb->GetCount() == 1);
  EXPECT_EQ(sb->GetGroups(0), kex_x25519);
  const THxCustomECPoint* pa = sa->GetPeerPoints(0);
  const THxCustomECPoint* pb = sb->GetPeerPoints(0);
  ASSERT_TRUE(pa && pb);
  const auto curve = THxCustomECCryptography::Create(THxECName::x25519);
  // The points are compared in encoded form. Equal encodings would mean that the first
  // connection's key was sent again.
  EXPECT_FALSE(curve->EncodePoint(*pa) == curve->EncodePoint(*pb));
  EXPECT_NE(a.Random, b.Random);
}

TEST(ClientHello, NoCurvesWithoutEcdheSuites) {
  TClientRig rig(ProtocolBit(spTls12), {caRSA_AES_128_GCM_SHA256, caDHE_RSA_AES_128_GCM_SHA256});
  // The caller supplies this extension, so the test covers its removal and not merely that the
  // client adds none.
  rig.hello.Add(std::make_unique<TTLSSupportedGroupsExtension>());
  TParsedHello hello;
  ParseClientHello(rig.Start(), hello);
  // With neither TLS 1.3 enabled nor a session to resume, there is no id to send.
  EXPECT_EQ(hello.SessionId.size(), 0u);
  EXPECT_EQ(hello.Extensions.Find<TTLSSupportedGroupsExtension>(), nullptr);
  EXPECT_EQ(hello.Extensions.Find<TTLSEllipticCurvePointFormatsExtension>(), nullptr);
  EXPECT_EQ(hello.Extensions.Find<TTLSKeyShareExtension>(), nullptr);
  EXPECT_EQ(hello.Extensions.Find<TTLSSupportedVersionsExtension>(), nullptr);
}

TEST(ClientHello, RefusedConfigurations) {
  {
    TClientRig rig(ProtocolBit(spTls12), {caAES_128_GCM_SHA256});  // no suite for TLS 1.2
    try {
      rig.layer->StartHandshake();
      ADD_FAILURE();
    } catch (const EHxError& e) {
      EXPECT_EQ(e.ErrorCode, seInvalidCipherAlgorithm);
    }
  }
  {
    TClientRig rig;
    // A cookie can only be an echo of one received in a HelloRetryRequest, so a first ClientHello
    // has none to send.
    rig.hello.Add(std::make_unique<TTLSCookieExtension>());
    try {
      rig.layer->StartHandshake();
      ADD_FAILURE();
    } catch (const EHxError& e) {
      EXPECT_EQ(e.ErrorCode, seCookiesInInitialClientHello);
    }
  }
  {
    TClientRig rig;
    rig.options.ClientHelloExtensions = nullptr;
    try {
      rig.layer->StartHandshake();
      ADD_FAILURE();
    } catch (const EHxError& e) {
      EXPECT_EQ(e.ErrorCode, seInvalidInputArgs);
    }
  }
}

// ---------------------------------------------------------------------------------------------

TEST(ServerHello, DowngradeSentinels) {
  struct TCase {
    const char* Name;
    THxSSLProtocols Client;
    UInt16 Version;
    const Byte* Tail;
    bool Refused;
  };
  // A sentinel matters only if the client enabled a higher version than the one the server chose.
  // The first four cases form two pairs with the same ServerHello, where only the client's
  // protocols decide the outcome.
  const TCase cases[] = {
      {"TLS 1.2 with the TLS 1.3 sentinel, 1.3 enabled", DefaultProtocols, 0x0303,
       DowngradeTls12Sentinel, true},
      {"TLS 1.2 with the TLS 1.3 sentinel, 1.3 disabled", ProtocolBit(spTls12), 0x0303,
       DowngradeTls12Sentinel, false},
      {"TLS 1.1 with the TLS 1.2 sentinel, 1.2 enabled",
       ProtocolBit(spTls11) | ProtocolBit(spTls12), 0x0302, DowngradeTls11Sentinel, true},
      {"TLS 1.1 with the TLS 1.2 sentinel, only 1.1", ProtocolBit(spTls11), 0x0302,
       DowngradeTls11Sentinel, false},
      {"TLS 1.2 without a sentinel", DefaultProtocols, 0x0303, nullptr, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The CBC suite with SHA-1 is valid in both TLS 1.1 and TLS 1.2, so one ServerHello suite
    // serves every case; a GCM suite would not be valid in TLS 1.1.
    TClientRig rig(c.Client, {caAES_128_GCM_SHA256, caECDHE_RSA_AES_128_CBC_SHA});
    rig.Start();
    const TBytes hello =
        ServerHello(Random(0x11, c.Tail), {}, 0xC013, {}, c.Version);  // ECDHE-RSA-AES128-SHA
    if (c.Refused) {
      rig.ExpectRefused(hello, seIllegalRandomParameter, kIllegalParameter);
    } else {
      EXPECT_NO_THROW(rig.Feed(hello));
      EXPECT_EQ(rig.layer->GetSessionInfo().CipherAlgorithm, caECDHE_RSA_AES_128_CBC_SHA);
    }
  }
}

TEST(ServerHello, Refusals) {
  // Hello is a function because the session id it may have to echo is known only after the
  // ClientHello is sent. An Alert of 0 means that only the error code is checked.
  struct TCase {
    const char* Name;
    std::function<TBytes(const TBytes& sessionId)> Hello;
    THxErrorCode Code;
    Byte Alert;
  };
  const TCase cases[] = {
      {"a suite not offered",
       [](const TBytes&) { return ServerHello(Random(1), {}, 0x009C, {}); },  // RSA-AES128-GCM
       seVerifyEncAlgFailed, kIllegalParameter},
      {"TLS 1.3 with another session id",
       [](const TBytes&) {
         // The id has the right length but the wrong content. Suite, version and key share are all
         // acceptable, which leaves the id as the reason for the refusal.
         return ServerHello(Random(1), TBytes(32, 7), 0x1301,
                            Concat({SupportedTls13, KeyShareX25519()}));
       },
       seIllegalSessionIDParameter, kIllegalParameter},
      {"an extension not offered",
       [](const TBytes& id) {
         return ServerHello(Random(1), id, 0xC02F, Extension(0x0023, {}));  // session_ticket
       },
       seUnsupportedExtension, 0},
      {"a version below SSL 3.0",
       [](const TBytes& id) { return ServerHello(Random(1), id, 0xC02F, {}, 0x0200); },
       seNotAgreeOnProtocol, 70},
      {"a HelloRetryRequest naming the group already shared",
       [](const TBytes& id) {
         // In a HelloRetryRequest key_share names a group in two bytes and carries no key. 0x001D
         // is x25519, for which a share was already sent, so a retry would change nothing.
         return ServerHello(RetryRandom, id, 0x1301,
                            Concat({SupportedTls13, Extension(0x0033, {0x00, 0x1D})}));
       },
       seVerifyKeyExAlgFailed, kIllegalParameter},
      {"a HelloRetryRequest naming a group never offered",
       [](const TBytes& id) {
         return ServerHello(
             RetryRandom, id, 0x1301,
             Concat({SupportedTls13, Extension(0x0033, {0x00, 0x16})}));  // secp256k1
       },
       seVerifyKeyExAlgFailed, kIllegalParameter},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TClientRig rig;
    TParsedHello sent;
    ParseClientHello(rig.Start(), sent);
    const TBytes message = c.Hello(sent.SessionId);
    if (c.Alert == 0) {
      try {
        rig.Feed(message);
        ADD_FAILURE() << "accepted";
      } catch (const EHxError& e) {
        EXPECT_EQ(e.ErrorCode, c.Code) << e.Message;
      }
    } else {
      rig.ExpectRefused(message, c.Code, c.Alert);
    }
  }
}

TEST(ServerHello, RetryOnceThenASecondRetryIsRefused) {
  TClientRig rig;
  TParsedHello first;
  ParseClientHello(rig.Start(), first);
  // 0x0017 is P-256, which the first hello offered as a group without sending a share, so this
  // retry is a legitimate request.
  const TBytes retry = ServerHello(RetryRandom, first.SessionId, 0x1301,
                                   Concat({SupportedTls13, Extension(0x0033, {0x00, 0x17})}));
  ASSERT_NO_THROW(rig.Feed(retry));
  // ChangeCipherSpec, then the second ClientHello: same random and session id, one share for
  // P-256 and nothing else offered.
  const TBytes out = rig.Drain();
  // At least 15 bytes are needed: a 6-byte ChangeCipherSpec record, then 5 bytes of record header
  // and 4 of handshake header. The second hello is parsed from offset 11, which is 6 plus 5.
  ASSERT_GE(out.size(), 6u + 9u);
  EXPECT_EQ(TBytes(out.begin(), out.begin() + 6), (TBytes{20, 3, 3, 0, 1, 1}));
  TParsedHello second;
  ParseClientHello(TBytes(out.begin() + 11, out.end()), second);
  EXPECT_EQ(second.Random, first.Random);
  EXPECT_EQ(second.SessionId, first.SessionId);
  // The retry already named the suite, so 0xC02F from the first offer is gone.
  EXPECT_EQ(second.Suites, (std::vector<UInt16>{0x1301}));
  auto* shares = second.Extensions.Find<TTLSKeyShareExtension>();
  ASSERT_NE(shares, nullptr);
  ASSERT_EQ(shares->GetCount(), 1);
  EXPECT_EQ(shares->GetGroups(0), kex_secp256r1);
  auto* groups = second.Extensions.Find<TTLSSupportedGroupsExtension>();
  ASSERT_NE(groups, nullptr);
  ASSERT_EQ(groups->Count, 1);
  EXPECT_EQ(groups->Groups[0], kex_secp256r1);

  // The identical bytes were accepted a moment ago. TLS 1.3 allows one HelloRetryRequest per
  // handshake, so it is the repetition that is refused.
  rig.ExpectRefused(retry, seUnexpectedPacketType, kUnexpectedMessage);
}

TEST(ServerHello, MessagesOutOfPlace) {
  struct TCase {
    const char* Name;
    Byte Type;
    TBytes Body;
  };
  const TCase cases[] = {
      {"Certificate before ServerHello", 11, {0, 0, 0}},
      {"ServerHelloDone before ServerHello", 14, {}},
      {"Finished before ServerHello", 20, TBytes(12, 0)},
      {"a ClientHello", 1, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new rig for each case makes every message meet a client that has just sent its hello, not
    // one that has already failed.
    TClientRig rig;
    rig.Start();
    rig.ExpectRefused(HandshakeBytes(c.Type, c.Body), seUnexpectedPacketType, kUnexpectedMessage);
  }
}

TEST(ServerHello, ResumedTls12Session) {
  // A TLS 1.2 session offered for resumption: the server resumes by echoing its id.
  THxSSLSessionInfo session;
  session.SetEnabled(true);
  session.CipherAlgorithm = caECDHE_RSA_AES_128_GCM_SHA256;
  session.Protocol = spTls12;
  session.SessionID = TBytes(32, 0x5A);
  session.SetMasterSecret(TBytes(48, 0x33));
  struct TCase {
    const char* Name;
    TBytes EchoedId;
    UInt16 Suite;
    bool Resumed;
  };
  const TCase cases[] = {
      {"echoed: resumed", TBytes(32, 0x5A), 0xC02F, true},
      {"a new id: a full handshake", TBytes(32, 0x11), 0xC02F, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TClientRig rig(ProtocolBit(spTls12), {caECDHE_RSA_AES_128_GCM_SHA256});
    rig.options.SessionInfo = &session;
    // The rig's constructor built its layers before SessionInfo was set, so the record layer is
    // built again and the layer pointer fetched anew.
    rig.record = std::make_unique<TRecordLayer>(&rig.options, TClientHandshakeLayer::StaticClass());
    rig.layer = static_cast<TClientHandshakeLayer*>(rig.record->GetHandshakeLayer());
    TParsedHello sent;
    ParseClientHello(rig.Start(), sent);
    EXPECT_EQ(sent.SessionId, session.SessionID);
    EXPECT_EQ(sent.Suites, (std::vector<UInt16>{0xC02F}));
    ASSERT_NO_THROW(rig.Feed(ServerHello(Random(1), c.EchoedId, c.Suite, {})));
    EXPECT_EQ(rig.layer->Resumed, c.Resumed);
    if (c.Resumed) {
      // No session_ticket was agreed: a NewSessionTicket is refused.
      try {
        // The body is well formed: a 4-byte lifetime hint and a 2-byte ticket length, all zero.
        // The refusal therefore concerns the message itself, not its encoding.
        rig.Feed(HandshakeBytes(4, {0, 0, 0, 0, 0, 0}));
        ADD_FAILURE();
      } catch (const EHxError& e) {
        EXPECT_EQ(e.ErrorCode, seSessionTicketDenied);
      }
    }
  }
  {
    SCOPED_TRACE("another suite than the session's");
    // Both suites are offered, so 0xC030 would be a valid choice for a full handshake. Echoing the
    // session's id means resumption, which has to keep the session's own suite, 0xC02F.
    TClientRig rig(ProtocolBit(spTls12),
                   {caECDHE_RSA_AES_128_GCM_SHA256, caECDHE_RSA_AES_256_GCM_SHA384});
    rig.options.SessionInfo = &session;
    rig.record = std::make_unique<TRecordLayer>(&rig.options, TClientHandshakeLayer::StaticClass());
    rig.layer = static_cast<TClientHandshakeLayer*>(rig.record->GetHandshakeLayer());
    rig.Start();
    rig.ExpectRefused(ServerHello(Random(1), session.SessionID, 0xC030, {}), seVerifyEncAlgFailed,
                      kIllegalParameter);
  }
}

// ---------------------------------------------------------------------------------------------
// The TLS 1.2 server flight of a DHE suite, made by hand and signed by openssl

const TTestKeySet& Keys() {
  // The keys are made on the first call and then reused, so tests that never call this do not run
  // openssl.
  static const TTestKeySet keys("hx-client-rig", MakeLocalhostKeys);
  return keys;
}

// Prefixes data with its length in two bytes, high byte first: {4} becomes 00 01 04.
TBytes Vector16(const TBytes& data) {
  TBytes v{Byte(data.size() >> 8), Byte(data.size())};
  v.insert(v.end(), data.begin(), data.end());
  return v;
}

// The RFC 3526 1024-bit prime is refused before its signature is looked at, with
// insufficient_security and the minimum in force; a minimum lowered to 1024 bits takes the
// same signed parameters.
TEST(ServerKeyExchange, SmallDhePrimeIsRefused) {
  REQUIRE_OPENSSL();
  ASSERT_TRUE(Keys().Ok) << "openssl could not make the test certificates";
  const std::string der = Keys().Path("rsa.der");
  // A Certificate message carries DER, so the PEM file is converted first.
  ASSERT_TRUE(RunCommand("openssl x509 -in '" + Keys().Path("rsa.pem") + "' -outform DER -out '" +
                         der + "'"));
  const TBytes cert = ReadFileBytes(der);
  // Two 3-byte lengths are nested here, one for the certificate and one for the list around it. A
  // certificate of 800 bytes would get 00 03 20, and the list 803 bytes, 00 03 23.
  TBytes certificates{Byte(cert.size() >> 16), Byte(cert.size() >> 8), Byte(cert.size())};
  certificates.insert(certificates.end(), cert.begin(), cert.end());
  TBytes list{Byte(certificates.size() >> 16), Byte(certificates.size() >> 8),
              Byte(certificates.size())};
  list.insert(list.end(), certificates.begin(), certificates.end());

  // The prime is a null pointer until the primes have been created, possibly by an earlier user in
  // the same process.
  if (!ModpPrime1024) CreateModpPrimes();
  // Prime, generator 2 and public value 4, which is 2 squared. These same bytes are both signed
  // and sent, since any difference would break the signature.
  const TBytes params = Concat({Vector16(ModpPrime1024->GetBytes()), Vector16({2}), Vector16({4})});
  // The runs are told apart by this value further down, so the test relies on the default being
  // greater than 1024.
  for (Integer minimum : {DefaultMinDHEKeyLength, Integer(1024)}) {
    SCOPED_TRACE(minimum);
    TClientRig rig(ProtocolBit(spTls12), {caDHE_RSA_AES_128_GCM_SHA256});
    rig.options.MinDHEKeyLength = minimum;
    TParsedHello sent;
    ParseClientHello(rig.Start(), sent);
    const TBytes serverRandom = Random(0x42);
    ASSERT_NO_THROW(rig.Feed(ServerHello(serverRandom, {}, 0x009E, {})));  // DHE-RSA-AES128-GCM
    ASSERT_NO_THROW(rig.Feed(HandshakeBytes(11, list)));
    // rsa_pkcs1_sha256 over both randoms and the parameters.
    const std::string signedPath = Keys().Path("signed.bin"), signature = Keys().Path("sig.bin");
    // TLS 1.2 fixes this order: client random, server random, parameters. The client random is new
    // in each run, so the signature has to be made inside the loop.
    WriteFileBytes(signedPath, Concat({sent.Random, serverRandom, params}));
    ASSERT_TRUE(RunCommand("openssl dgst -sha256 -sign '" + Keys().Path("rsa.key") + "' -out '" +
                           signature + "' '" + signedPath + "'"));
    // The bytes 04 01 name SHA-256 with RSA, matching the openssl command above. The signature is
    // valid in both runs, which leaves the minimum as the only difference that decides.
    const TBytes exchange =
        HandshakeBytes(12, Concat({params, {0x04, 0x01}, Vector16(ReadFileBytes(signature))}));
    if (minimum == DefaultMinDHEKeyLength) {
      rig.ExpectRefused(exchange, seErrorDiffieHelmanKeyLength, 71);  // insufficient_security
      continue;
    }
    ASSERT_NO_THROW(rig.Feed(exchange));
    // The client's answer is due only once ServerHelloDone ends the server's flight, so the output
    // is checked after this message.
    ASSERT_NO_THROW(rig.Feed(HandshakeBytes(14, {})));  // ServerHelloDone
    EXPECT_FALSE(rig.Drain().empty()) << "the client's flight";
  }
}

}  // namespace
