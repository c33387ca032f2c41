/*
 * Runs the client side of a handshake from SSL 3.0 to TLS 1.3. A ClientHello starts it; for a
 * received message, ProcessMessage checks its place in the order and parses it, and AfterMessage
 * then sends the answer or changes keys, relying on what was parsed. ProtocolFixed, Resumed and
 * retry_ tell a first hello from a resumption, a renegotiation or a second hello after a retry,
 * and they steer both sending and checking. The negotiated suite, version and session id are kept
 * in SessionInfo, and the two extension lists in Options carry what was offered and what was
 * answered.
 */
#include "security/tls/HxLayers_Client.h"

#include <algorithm>
#include <cstring>

#include "crypto/NyCryptoUtils.h"
#include "security/foundation/HxUtils.h"
#include "security/keys/HxAlgorithms.h"
#include "security/pki/HxCipherSuites.h"
#include "security/tls/HxLayers_Record.h"

NY_HANDSHAKE_LAYER_CLASS_IMPL(TClientHandshakeLayer, THandshakeLayer)

namespace {

// TLS 1.3 suites name a cipher and a hash but no key exchange, so they have a value of their own;
// there the secret comes from the key shares. kxNone marks a suite outside the ranges tested
// below.
enum TKeyExchange { kxAnonymous, kxRSA, kxDHE, kxECDHE, kxTls13, kxNone };

// The class is found by comparing enumerator ranges, so it depends on the order in which
// THxSSLCipherAlgorithm is declared. A suite inserted inside a range takes the class of its
// neighbours, and one outside them all gives kxNone, which SendClientKeyExchange refuses.
TKeyExchange KeyExchangeOf(THxSSLCipherAlgorithm Suite) {
  if (Suite >= caAnon_RC4_128_MD5 && Suite <= caAnon_AES_256_CBC_SHA256) return kxAnonymous;
  if (Suite >= caRSA_RC4_128_MD5 && Suite <= caRSA_AES_256_GCM_SHA384) return kxRSA;
  if (Suite >= caDHE_RSA_DES_56_CBC_SHA && Suite <= caDHE_RSA_CHACHA20_POLY1305_SHA256)
    return kxDHE;
  if (Suite >= caECDHE_RSA_RC4_128_SHA && Suite <= caECDHE_ECDSA_CHACHA20_POLY1305_SHA256)
    return kxECDHE;
  if (Suite >= caAES_128_GCM_SHA256 && Suite <= caCHACHA20_POLY1305_SHA256) return kxTls13;
  return kxNone;
}

// Relies on the finite field groups standing after the curves in the enumeration: a curve added
// behind kex_ffDHE2048 would be handled as a prime group.
bool IsFiniteField(THxKExNamedGroupType Group) {
  return Group >= kex_ffDHE2048;
}

// Call it just for groups that pass IsFiniteField, since a curve would give a negative index. The
// two enumerations must list the primes in the same order without gaps: kex_ffDHE2048 maps to 0
// and the group after it to 1.
const TBigInteger& FiniteFieldPrime(THxKExNamedGroupType Group) {
  return FFDHE_PRIME(THxFiniteFieldGroupType(int(Group) - int(kex_ffDHE2048)));
}

bool Enabled(const THxSecurityOptions& Options, THxSSLProtocol Protocol) {
  return (Options.Protocols & ProtocolBit(Protocol)) != 0;
}

// The configured suites the enabled protocols may use.
THxSSLCipherAlgorithmArray OfferedSuites(const THxSecurityOptions& Options) {
  // The configured order is kept, as it is the client's order of preference in the hello. One
  // shared protocol bit is enough to keep a suite. The result can be empty, and SendClientHello
  // raises an error then.
  THxSSLCipherAlgorithmArray result;
  for (THxSSLCipherAlgorithm s : Options.CipherSuites) {
    if (s == caNone) continue;
    if (TCipherSuites::GetDescriptor(s).Protocols & Options.Protocols) result.push_back(s);
  }
  return result;
}

}  // namespace

TClientHandshakeLayer::TClientHandshakeLayer(TRecordLayer* RecordLayer, THxSecurityOptions* Options)
    : THandshakeLayer(RecordLayer, Options) {}

TClientHandshakeLayer::~TClientHandshakeLayer() {
  try {
    // The qualified name fixes the call to this class, whose fields still exist at this point.
    TClientHandshakeLayer::FreeState();
  } catch (...) {
    // A destructor has no caller to tell.
  }
}

// Drops the key exchange values of one handshake, among them the client's own curve key. It also
// runs after the server's Finished, so a renegotiation starts without old values, and
// SendClientKeyExchange fails on the missing ones instead of reusing them.
void TClientHandshakeLayer::FreeState() {
  THandshakeLayer::FreeState();
  dhP_.reset();
  dhG_.reset();
  dhYs_.reset();
  ecKey_.reset();
  serverPoint_.reset();
}

// The lists hang on Options and may be absent; a missing one becomes an error here, so callers can
// use the reference without a test of their own.
TTLSHelloExtensions& TClientHandshakeLayer::ClientExtensions() const {
  if (!Options->ClientHelloExtensions) throw EHxError(seInvalidInputArgs);
  return *Options->ClientHelloExtensions;
}

TTLSHelloExtensions& TClientHandshakeLayer::ServerExtensions() const {
  if (!Options->ServerHelloExtensions) throw EHxError(seInvalidInputArgs);
  return *Options->ServerHelloExtensions;
}

// Must not return: ProcessMessage goes straight on to the parsing call after it.
void TClientHandshakeLayer::Unexpected() {
  SendAlertAndRaise(adUnexpectedMessage, seUnexpectedPacketType);
}

// ---------------------------------------------------------------------------------------------
// ClientHello

void TClientHandshakeLayer::StartHandshake() {
  SendClientHello();
}

void TClientHandshakeLayer::Renegotiate() {
  // A handshake that is already running is left alone. Otherwise the renegotiation extension has
  // to be switched over before StartHandshake, because the hello encodes it.
  if (GetInHandshake()) return;
  if (auto* info = ClientExtensions().Find<TTLSRenegotiationIndicationExtension>())
    info->StartRenegotiation();
  StartHandshake();
}

// Prepares the group and key share extensions for a hello whose protocol is still open. The list
// may come from an earlier connection, so extensions that no longer fit are removed and keys are
// renewed, while groups already listed stay as they are.
void TClientHandshakeLayer::AddKeyShareExtension() {
  TTLSHelloExtensions& hello = ClientExtensions();
  bool ecdhe = false;
  for (THxSSLCipherAlgorithm s : OfferedSuites(*Options)) {
    const TKeyExchange kx = KeyExchangeOf(s);
    ecdhe = ecdhe || kx == kxECDHE || kx == kxTls13;
  }
  if (!ecdhe) {
    hello.Remove(TTLSEllipticCurvePointFormatsExtension::StaticClass());
    hello.Remove(TTLSSupportedGroupsExtension::StaticClass());
    return;
  }
  // Uncompressed is the one point form ProcessServerKeyExchange takes for curves other than
  // x25519: its length check wants two coordinates and a leading byte.
  hello.FindOrAdd<TTLSEllipticCurvePointFormatsExtension>()->PointFormats = 1u << ecpfUncompressed;
  auto* groups = hello.Find<TTLSSupportedGroupsExtension>();
  if (!groups) {
    groups = hello.FindOrAdd<TTLSSupportedGroupsExtension>();
    groups->GreaseType = RandomGreaseType();
  }
  hello.FindOrAdd<TTLSGreaseExtension>();
  // Shares left in the list by an earlier connection get fresh keys: an ephemeral key is
  // never offered twice.
  if (auto* old = hello.Find<TTLSKeyShareExtension>(); old && old->GetCount() > 0) {
    // The groups and the GREASE value are copied out before Clear. AddGroup then puts the groups
    // back in their former order, so the preference among the shares is kept.
    std::vector<THxKExNamedGroupType> shared;
    for (int i = 0; i < old->GetCount(); ++i) shared.push_back(old->GetGroups(i));
    const THxGreaseType grease = old->GreaseType;
    old->Clear();
    for (THxKExNamedGroupType g : shared) old->AddGroup(g);
    old->GreaseType = grease;
  }
  // Defaults are not mixed into a list that already has groups, and no key share is created for
  // it; shares that came with it were renewed above.
  if (groups->Count > 0) return;
  for (THxKExNamedGroupType g : DefaultCurveGroups) groups->AddGroup(g);
  if (!Enabled(*Options, spTls13)) return;
  for (THxKExNamedGroupType g : DefaultFiniteFieldGroups) groups->AddGroup(g);
  auto* shares = hello.FindOrAdd<TTLSKeyShareExtension>();
  // One share keeps the hello small. The other groups are listed without a key, and a server that
  // prefers one of them asks for it with a HelloRetryRequest, which ProcessHelloRetryRequest
  // answers.
  if (shares->GetCount() == 0) shares->AddGroup(kex_x25519);
  // A group with a key share must also appear among the supported groups (RFC 8446 4.2.8), so both
  // extensions use the same GREASE value.
  shares->GreaseType = groups->GreaseType;
}

void TClientHandshakeLayer::AddPreSharedKeyExtension(const THxNewSessionTicket& Ticket) {
  if (!Enabled(*Options, spTls13)) return;
  TTLSHelloExtensions& hello = ClientExtensions();
  // A hello with a pre-shared key must also say which key exchange modes go with it, or the server
  // ends the handshake (RFC 8446 4.2.9).
  hello.FindOrAdd<TTLSPskKeyExchangeModesExtension>();
  auto* psk = hello.FindOrAdd<TTLSPreSharedKeyExtension>();
  // The key belongs to the hash of the suite it was made under, so the binder uses the session's
  // suite and not one of those configured now.
  psk->BinderHashAlgorithm =
      TCipherSuites::GetDescriptor(SessionInfo->CipherAlgorithm).HashAlgorithm;
  psk->AddIdentity(Ticket);
}

// Serves the first hello, a resumption, a renegotiation and the second hello after a retry. With
// ProtocolFixed off it offers the configured suites and the highest enabled version; with it on,
// just the suite and version already settled.
void TClientHandshakeLayer::SendClientHello() {
  TTLSHelloExtensions& hello = ClientExtensions();
  // A renegotiation runs from here: application data waits for it (and its clock starts).
  SetInHandshake(true);
  HandshakeFinished = false;
  certificateRequested_ = false;
  ExtendedMasterSecret = false;
  fragmentLengthSeen_ = false;
  recordSizeLimitSeen_ = false;
  const bool tls13 = Enabled(*Options, spTls13);

  // Stands before the resumption block because that block sets ProtocolFixed: a resuming hello
  // still gets fresh shares. After a retry the call is skipped, which keeps the single group
  // ProcessHelloRetryRequest left in the lists.
  if (!ProtocolFixed) AddKeyShareExtension();
  if (!ProtocolFixed && SessionInfo->GetEnabled() && !SessionInfo->GetMasterSecret().empty()) {
    GetProtocolService()->SetMasterSecret(SessionInfo->GetMasterSecret());
    ProtocolFixed = true;
    Resumed = true;
    // The resumed session's own version replaces the lowest enabled one the layer started
    // with (which also overwrote the copied session's protocol).
    const THxSSLProtocol resumed =
        Options->SessionInfo ? Options->SessionInfo->Protocol : SessionInfo->Protocol;
    if (resumed != GetProtocol()) {
      ProtocolFixed = false;
      SelectProtocol(resumed);
      ProtocolFixed = true;
    }
  } else {
    Resumed = false;
  }

  THxSSLVersionRec version;
  THxSSLCipherAlgorithmArray suites;
  if (ProtocolFixed) {
    version = THxSSLVersionHelper::GetWireVersion(GetProtocol());
    suites.push_back(SessionInfo->CipherAlgorithm);
  } else {
    version = THxSSLVersionHelper::GetWireVersion(
        THxSSLVersionHelper::GetHighestProtocol(Options->Protocols));
    suites = OfferedSuites(*Options);
    if (suites.empty()) throw EHxError(seInvalidCipherAlgorithm);
    // A cookie answers a HelloRetryRequest, so in a first hello it can only be a leftover. The
    // second hello does not come this way, as ProtocolFixed is set by then.
    if (hello.Find<TTLSCookieExtension>()) throw EHxError(seCookiesInInitialClientHello);
  }

  // A ticket alone would leave the client unable to tell whether the server resumed: with a
  // session id of its own the server echoes it when it accepts the ticket (RFC 5077 3.4).
  const auto* offeredTicket = hello.Find<TTLSSessionTicketExtension>();
  const bool ticketResumption = Resumed && GetProtocol() < spTls13 && offeredTicket &&
                                !offeredTicket->Ticket.empty() && SessionInfo->SessionID.empty();
  // A first hello that offers TLS 1.3 carries 32 random bytes as session id, which a TLS 1.3
  // server must echo. After a retry ProtocolFixed is set and the same id goes out again.
  if ((!ProtocolFixed && tls13) || ticketResumption) {
    SessionInfo->SessionID.assign(32, 0);
    Random->Random(SessionInfo->SessionID.data(), 32);
  }
  // ProcessServerHello judges the echoed id by this copy, because for versions before TLS 1.3 it
  // overwrites SessionInfo->SessionID with the server's.
  sentSessionId_ = SessionInfo->SessionID;

  if ((!ProtocolFixed && tls13) || (ProtocolFixed && GetProtocol() == spTls13)) {
    auto* versions = hello.FindOrAdd<TTLSSupportedVersionsExtension>();
    // Every TLS version the client would accept (RFC 8446 4.2.1): a server of an older version
    // that reads the list would otherwise find nothing in common. SSL 3.0 is never listed.
    versions->Versions = ProtocolBit(spTls13);
    if (!ProtocolFixed)
      for (THxSSLProtocol p : {spTls12, spTls11, spTls1})
        if (Enabled(*Options, p)) versions->Versions |= ProtocolBit(p);
  }

  const THxNewSessionTicket* ticket = nullptr;
  if (ProtocolFixed && !retry_ && tls13 && GetProtocol() == spTls13 &&
      SessionInfo->Tickets.Count() > 0) {
    const THxNewSessionTicket* first = SessionInfo->Tickets.Items(0);
    const UInt32 now = GetLocalUnixTime();
    // The first comparison keeps the unsigned subtraction from wrapping when the clock has gone
    // back. A ticket created at 1000 with a lifetime of 3600 is offered up to 4599 and no longer
    // at 4600.
    if (now >= first->CreationTime && now - first->CreationTime < first->Lifetime) {
      AddPreSharedKeyExtension(*first);
      ticket = first;
    }
  }

  // The second hello after a retry must repeat the first one's random (RFC 8446 4.1.2).
  // HelloRandoms holds the client's value in bytes 0 to 31 and the server's in 32 to 63; here
  // bytes 0 to 3 come from GenerateRandom and the other 28 from Random.
  if (!(ProtocolFixed && retry_ && tls13)) {
    const TBytes time = GenerateRandom();
    std::memcpy(HelloRandoms.data(), time.data(), 4);
    Random->Random(HelloRandoms.data(), 4, 28);
  }

  Message.Reset(htClientHello);
  Message.WriteUInt8(version.Major);
  Message.WriteUInt8(version.Minor);
  Message.WriteBuffer(HelloRandoms, 0, 32);
  Message.WriteVector8(SessionInfo->SessionID);
  // The length is in bytes, two for each suite: three suites give 6.
  Message.WriteUInt16(UInt16(suites.size() * 2));
  for (THxSSLCipherAlgorithm s : suites) Message.WriteUInt16(TCipherSuites::GetCipherSuiteCode(s));
  Message.WriteVector8(THxCompressionHelper::GetCompressionMethods(Options->Compression));
  hello.Encode(Message, ceClient, THxSSLVersionHelper::GetHighestProtocol(Options->Protocols));
  Message.WriteHeader();
  if (ticket)
    GetProtocolService()->WritePskBinder(Message, SessionInfo->GetMasterSecret(), ticket->Nonce);
  SendHandshakeMessage(Message);
  // ProcessMessage accepts a ServerHello just after this value. The second hello of a retry sets
  // it again, which is what lets the second ServerHello in.
  std::lock_guard<TCriticalSection> guard(Lock);
  LastMessageType = htClientHello;
}

// ---------------------------------------------------------------------------------------------
// The receive state machine

void TClientHandshakeLayer::ProcessMessage(THandshakeMessage& Received) {
  // These three are read before parsing, which may change them. In a TLS 1.2 ECDHE handshake the
  // tests below lead from ServerHello through Certificate and ServerKeyExchange to
  // ServerHelloDone; a ServerKeyExchange directly after ServerHello passes for an anonymous suite
  // alone, as that has no certificate.
  const THxHandshakeType previous = GetLastMessageType();
  const bool tls13 = GetProtocol() == spTls13;
  const bool anonymous = KeyExchangeOf(SessionInfo->CipherAlgorithm) == kxAnonymous;
  Received.ReadOffset = Received.BodyOffset;
  switch (Received.MessageType) {
    case htHelloRequest:
      if (tls13 || previous != htFinished) Unexpected();
      ProcessHelloRequest(Received);
      return;
    case htServerHello:
      if (previous != htClientHello) Unexpected();
      ProcessServerHello(Received);
      return;
    // Before TLS 1.3 the ticket precedes the server's ChangeCipherSpec, so it follows ServerHello
    // in a resumed handshake and ServerHelloDone in a full one.
    case htNewSessionTicket:
      if (tls13) {
        // A server may issue tickets at any time once it has the client's Finished.
        if (!HandshakeFinished) Unexpected();
      } else if (previous != (Resumed ? htServerHello : htServerHelloDone)) {
        Unexpected();
      }
      ProcessNewSessionTicket(Received);
      return;
    case htEncryptedExtensions:
      if (!tls13 || previous != htServerHello) Unexpected();
      ProcessEncryptedExtensions(Received);
      return;
    case htCertificate:
      if (tls13
              ? (Resumed || (previous != htEncryptedExtensions && previous != htCertificateRequest))
              : (previous != htServerHello || anonymous))
        Unexpected();
      ProcessCertificate(Received);
      return;
    case htServerKeyExchange:
      if (tls13 || previous != (anonymous ? htServerHello : htCertificate)) Unexpected();
      ProcessServerKeyExchange(Received);
      return;
    case htCertificateRequest:
      // During a TLS 1.3 handshake the request follows EncryptedExtensions. After the handshake it
      // is accepted only if post-handshake authentication is allowed.
      if (tls13) {
        if (HandshakeFinished ? !IsPostHandshakeAuthAllowed() : previous != htEncryptedExtensions)
          Unexpected();
      } else if (previous != htCertificate && previous != htServerKeyExchange) {
        Unexpected();
      }
      ProcessCertificateRequest(Received);
      return;
    case htServerHelloDone:
      if (tls13 || (previous != htCertificate && previous != htServerKeyExchange &&
                    previous != htCertificateRequest))
        Unexpected();
      ProcessServerHelloDone(Received);
      return;
    case htCertificateVerify:
      if (!tls13 || previous != htCertificate) Unexpected();
      GetProtocolService()->VerifyCertificateVerify(Received, PeerCertificate.get());
      return;
    case htFinished:
      // In a full TLS 1.3 handshake Finished needs a CertificateVerify before it, and that needs a
      // Certificate, so the server cannot leave out the proof of its key. A resumed one is proved
      // by the pre-shared key and goes from EncryptedExtensions to Finished.
      if (tls13 ? previous != (Resumed ? htEncryptedExtensions : htCertificateVerify)
                : previous != htChangeCipherSpec)
        Unexpected();
      ProcessFinished(Received);
      return;
    case htKeyUpdate:
      if (!tls13 || !HandshakeFinished || GetInHandshake()) Unexpected();
      ProcessKeyUpdate(Received);
      return;
    default:
      Unexpected();
  }
}

void TClientHandshakeLayer::AfterMessage(THxHandshakeType Type) {
  switch (Type) {
    case htHelloRequest:
      Renegotiate();
      break;
    case htServerHello:
      // Older versions have nothing to answer yet: the server's flight goes on to ServerHelloDone,
      // or to Finished when the session is resumed.
      if (GetProtocol() != spTls13) break;
      SendChangeCipherSpec();
      if (retry_) {
        ProcessHelloRetryRequest();
        StartHandshake();
      } else {
        ComputeSharedSecret();
      }
      break;
    case htCertificateRequest:
      // A request made during the handshake waits for the server's Finished, where
      // AfterServerFinished sends the certificate; a later one is answered at once.
      if (HandshakeFinished && GetProtocol() == spTls13) AnswerCertificateRequest();
      break;
    case htServerHelloDone:
      SendClientFlight();
      break;
    case htFinished:
      AfterServerFinished();
      break;
    case htKeyUpdate:
      AnswerKeyUpdate();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// ServerHello and HelloRetryRequest

void TClientHandshakeLayer::CheckFragmentExtensions(const TTLSHelloExtension* Extension) {
  // max_fragment_length and record_size_limit exclude each other, and the two flags catch a server
  // that sends both in either order. They are cleared with each hello. The server must echo the
  // very fragment length that was asked for.
  if (const auto* mfl = dynamic_cast<const TTLSMaxFragmentLengthExtension*>(Extension)) {
    const auto* sent = ClientExtensions().Find<TTLSMaxFragmentLengthExtension>();
    if (recordSizeLimitSeen_ || !sent || sent->FragmentLengthType != mfl->FragmentLengthType)
      SendAlertAndRaise(adIllegalParameter, seWrongExtensionData);
    fragmentLengthSeen_ = true;
    RecordLayer->MaxFragmentLength = mfl->GetFragmentLength();
  } else if (const auto* rsl = dynamic_cast<const TTLSRecordSizeLimitExtension*>(Extension)) {
    if (fragmentLengthSeen_) SendAlertAndRaise(adIllegalParameter, seWrongExtensionData);
    recordSizeLimitSeen_ = true;
    // Under TLS 1.3 the limit counts the inner content type byte.
    Integer limit = rsl->Limit;
    // A limit of 1025 thus leaves 1024 bytes of content for a record.
    if (GetProtocol() == spTls13) --limit;
    RecordLayer->MaxFragmentLength =
        std::min<Integer>(limit, TRecordLayer::DefaultMaxFragmentLength);
  }
}

// The order matters: the extensions are read first because one of them can raise the version to
// TLS 1.3, then the protocol is selected, and just then can resumption, downgrade and the fit of
// suite and version be judged.
void TClientHandshakeLayer::ProcessServerHello(THandshakeMessage& Received) {
  TTLSHelloExtensions& server = ServerExtensions();
  TTLSHelloExtensions& hello = ClientExtensions();
  SetInHandshake(true);

  THxSSLVersionRec wire;
  wire.Major = Received.ReadUInt8();
  wire.Minor = Received.ReadUInt8();
  if (wire.Major < 3) SendAlertAndRaise(adProtocolVersion, seNotAgreeOnProtocol);
  THxSSLProtocol version = THxSSLVersionHelper::GetProtocolByVersion(wire);

  Received.ReadBuffer(HelloRandoms, 32, 32);
  // A HelloRetryRequest has the form of a ServerHello and is known by this fixed random value.
  // retry_ is still set from the first one, so a second request in the same handshake is refused.
  if (std::memcmp(HelloRandoms.data() + 32, HelloRetryRequestRandom, 32) == 0) {
    if (retry_) Unexpected();
    retry_ = true;
  } else {
    retry_ = false;
  }
  // The local copy is needed because retry_ itself is cleared below for versions before TLS 1.3.
  const bool retry = retry_;

  const Byte idLength = Received.ReadUInt8();
  if (idLength > 32) throw EHxError(seInvalidMessage);
  const TBytes sessionId = Received.ReadBytes(idLength);

  const THxSSLCipherAlgorithm suite =
      TCipherSuites::GetCipherAlgorithmByCode(Received.ReadUInt16());
  if (suite == caNone || std::find(Options->CipherSuites.begin(), Options->CipherSuites.end(),
                                   suite) == Options->CipherSuites.end())
    SendAlertAndRaise(adIllegalParameter, seVerifyEncAlgFailed);
  const THxCompression compression = THxCompressionHelper::GetCompression(Received.ReadUInt8());
  if (Options->Compression != csAllowed && compression != Options->Compression)
    SendAlertAndRaise(adIllegalParameter, seVerifyCompressAlgFailed);
  // After a retry, in a resumption or in a renegotiation the hello offered a single suite, so
  // being configured is not enough: suite and compression must equal those of the session.
  if (ProtocolFixed) {
    if (suite != SessionInfo->CipherAlgorithm)
      SendAlertAndRaise(adIllegalParameter, seVerifyEncAlgFailed);
    if (compression != SessionInfo->Compression)
      SendAlertAndRaise(adIllegalParameter, seVerifyCompressAlgFailed);
  } else {
    SessionInfo->CipherAlgorithm = suite;
    SessionInfo->Compression = compression;
    SessionInfo->DisableInsertEmptyFragment = Options->DisableInsertEmptyFragment;
  }

  // Leaves the answers of this ServerHello alone in the list. ProcessEncryptedExtensions later
  // adds to it without clearing.
  server.Clear();
  if (Received.RestCount() > 0) {
    try {
      server.Parse(Received, ceClient);
    } catch (const EHxAlertError&) {
      throw;
    } catch (const EHxError& e) {
      if (e.ErrorCode == seInvalidMessage) SendAlertAndRaise(adDecodeError, seInvalidMessage);
      SendAlertAndRaise(adIllegalParameter, e.ErrorCode);
    } catch (const Exception&) {
      SendAlertAndRaise(adDecodeError, seInvalidMessage);
    }
  }

  bool renegotiationInfo = false;
  for (int i = 0; i < server.Count(); ++i) {
    TTLSHelloExtension* x = server.Items(i);
    const TTLSExtensionType kind = x->GetExtensionType();
    if (kind == etUnknown)
      throw EHxError::CreateFmt(sunknownextensionclass, {IntToStr(Integer(x->GetType()))},
                                seUnknownExtensionClass);
    // These are sent by the client and have no answer in a ServerHello, so receiving one is an
    // error even though the client offered it.
    if (kind == etSignatureAlgorithms || kind == etSignatureAlgorithmsCert ||
        kind == etPostHandshakeAuth || kind == etGrease || kind == etClientHelloPadding)
      throw EHxError::CreateFmt(sunsupportedextension, {x->ClassName()}, seUnsupportedExtension);
    // A cookie is the one extension a server may send unasked, hence it comes before the test for
    // what was offered. It is copied into the client's list because the next ServerHello clears
    // the server's.
    if (kind == etCookie) {
      if (!retry)
        throw EHxError::CreateFmt(sunsupportedextension, {x->ClassName()}, seUnsupportedExtension);
      if (hello.Find<TTLSCookieExtension>()) throw EHxError(seCookiesInInitialClientHello);
      auto copy = std::make_unique<TTLSCookieExtension>();
      copy->Cookie = static_cast<TTLSCookieExtension*>(x)->Cookie;
      hello.Add(std::move(copy));
      continue;
    }
    // Refuses answers to extensions that were not offered. The cases below depend on it when they
    // use the result of hello.Find without a null test.
    if (!hello.Find(x->Meta()))
      throw EHxError::CreateFmt(sunsupportedextension, {x->ClassName()}, seUnsupportedExtension);
    switch (kind) {
      case etSupportedVersions: {
        if (wire.Major != 3 || wire.Minor != 3)
          throw EHxError::CreateFmt(sunsupportedextension, {"43"}, seUnsupportedExtension);
        if (static_cast<TTLSSupportedVersionsExtension*>(x)->SelectedVersion != spTls13)
          throw EHxError(seWrongExtensionData);
        version = spTls13;
        break;
      }
      case etExtendedMasterSecret:
        ExtendedMasterSecret = true;
        break;
      case etPreSharedKey:
        // The server must pick one of the identities offered (RFC 8446 4.2.11).
        if (static_cast<TTLSPreSharedKeyExtension*>(x)->SelectedIdentity >=
            hello.Find<TTLSPreSharedKeyExtension>()->IdentityCount())
          SendAlertAndRaise(adIllegalParameter, seWrongExtensionData);
        break;
      case etMaxFragmentLength:
      case etRecordSizeLimit:
        CheckFragmentExtensions(x);
        break;
      case etRenegotiationIndication: {
        auto* own = hello.Find<TTLSRenegotiationIndicationExtension>();
        try {
          own->Check(*static_cast<TTLSRenegotiationIndicationExtension*>(x));
        } catch (const EHxError& e) {
          // RFC 5746 3.4: a failed check ends the handshake with handshake_failure.
          SendAlertAndRaise(adHandshakeFailure, e.ErrorCode);
        }
        renegotiationInfo = true;
        break;
      }
      default:
        break;
    }
  }

  SelectProtocol(version);

  const bool resuming = Resumed;
  if (GetProtocol() == spTls13) {
    if (renegotiationInfo) throw EHxError(seRenegotiationDenied);
    if (sessionId != sentSessionId_)
      SendAlertAndRaise(adIllegalParameter, seIllegalSessionIDParameter);
    if (!retry) {
      // Returning pre_shared_key is how a TLS 1.3 server accepts the ticket. If it declines,
      // ProtocolFixed is cleared so that the code below records the protocol and computes the
      // early secret anew without a key.
      Resumed = server.Find<TTLSPreSharedKeyExtension>() != nullptr;
      if (resuming && !Resumed) ProtocolFixed = false;
    }
  } else {
    // The server resumes by echoing the session id it was offered (also in a renegotiation,
    // which offers the current session); anything else is a full handshake.
    Resumed = !sentSessionId_.empty() && sessionId == sentSessionId_ &&
              !SessionInfo->GetMasterSecret().empty();
    // A renegotiation does not count as a resumption when its hello is sent, so the master secret
    // was not handed over then and has to be now.
    if (Resumed && !resuming) GetProtocolService()->SetMasterSecret(SessionInfo->GetMasterSecret());
    SessionInfo->SessionID = sessionId;
    retry_ = false;
    // A session must be resumed with the same use of the extended master secret as when it was
    // made (RFC 7627 5.3).
    if (Resumed && SessionInfo->ExtendedMasterSecret != ExtendedMasterSecret)
      throw EHxError::CreateFmt(sunsupportedextension, {"TTLSExtendedMasterSecretExtension"},
                                seUnsupportedExtension);
    SessionInfo->ExtendedMasterSecret = ExtendedMasterSecret;
    const auto* own = hello.Find<TTLSRenegotiationIndicationExtension>();
    if (own && own->Renegotiating && own->SecureRenegotiation && !renegotiationInfo)
      throw EHxError(seRenegotiationDenied);
  }

  if (ProtocolFixed) {
    if (GetProtocol() != SessionInfo->Protocol)
      SendAlertAndRaise(adIllegalParameter, seNotAgreeOnProtocol);
  } else {
    SessionInfo->Protocol = GetProtocol();
  }

  // Only this handshake's Certificate names the peer; a resumed session keeps the certificate
  // it was made with.
  if (!retry) {
    if (Resumed)
      ReleasePeerCertificate();
    else
      ForgetPeerCertificate();
  }

  if (!retry) {
    // A server that could do better marks the last 8 bytes of its random, bytes 56 to 63 here (RFC
    // 8446 4.1.3). With TLS 1.3 enabled and TLS 1.2 negotiated either mark ends the handshake;
    // with TLS 1.2 as the highest, the TLS 1.1 mark counts, and only if an older version was
    // chosen.
    const Byte* tail = HelloRandoms.data() + 64 - 8;
    const THxSSLProtocol negotiated = GetProtocol();
    bool downgraded = false;
    if (Enabled(*Options, spTls13) && negotiated < spTls13)
      downgraded = std::memcmp(tail, DowngradeTls12Sentinel, 8) == 0 ||
                   std::memcmp(tail, DowngradeTls11Sentinel, 8) == 0;
    else if (!Enabled(*Options, spTls13) && Enabled(*Options, spTls12) && negotiated < spTls12)
      downgraded = std::memcmp(tail, DowngradeTls11Sentinel, 8) == 0;
    if (downgraded) SendAlertAndRaise(adIllegalParameter, seIllegalRandomParameter);
  }

  // Can be tested only now that the version is known: it stops a TLS 1.3 suite from being paired
  // with TLS 1.2, for example.
  if (!(TCipherSuites::GetDescriptor(suite).Protocols & ProtocolBit(GetProtocol())))
    throw EHxError(seInvalidCipherAlgorithm);

  // Skipped for an accepted ticket and for the ServerHello after a retry, whose early secret was
  // computed at the first one. After a retry the transcript goes on from a hash of the first
  // ClientHello (RFC 8446 4.4.1), so that hash is saved before the reset.
  if (GetProtocol() == spTls13 && !ProtocolFixed) {
    GetProtocolService()->SaveClientHelloHash();
    GetProtocolService()->ComputeEarlySecret(TBytes());
    if (retry) GetProtocolService()->ResetTranscriptForRetry();
  }
  ProtocolFixed = true;
}

void TClientHandshakeLayer::ProcessHelloRetryRequest() {
  TTLSHelloExtensions& hello = ClientExtensions();
  auto* shares = hello.Find<TTLSKeyShareExtension>();
  auto* groups = hello.Find<TTLSSupportedGroupsExtension>();
  const auto* asked = ServerExtensions().Find<TTLSKeyShareExtension>();
  if (!shares || !groups || !asked || asked->GetCount() != 1)
    SendAlertAndRaise(adIllegalParameter, seVerifyKeyExAlgFailed);
  const THxKExNamedGroupType group = asked->GetGroups(0);
  // The group must have been listed but sent without a share: a request for x25519 is refused if
  // its share was already in the hello, since a retry would change nothing. Both lists then shrink
  // to this group, with a fresh key.
  bool offered = groups->HasGroup(group), shared = false;
  for (int i = 0; i < shares->GetCount(); ++i) shared = shared || shares->GetGroups(i) == group;
  if (!offered || shared) SendAlertAndRaise(adIllegalParameter, seVerifyKeyExAlgFailed);
  groups->Clear();
  groups->AddGroup(group);
  shares->Clear();
  shares->AddGroup(group);
}

void TClientHandshakeLayer::ComputeSharedSecret() {
  const auto* mine = ClientExtensions().Find<TTLSKeyShareExtension>();
  const auto* theirs = ServerExtensions().Find<TTLSKeyShareExtension>();
  if (Resumed && !theirs) {
    // psk_ke: the key alone, with zeros in place of a Diffie-Hellman secret (RFC 8446 7.1).
    const THxHashAlgorithm hash =
        TCipherSuites::GetDescriptor(SessionInfo->CipherAlgorithm).HashAlgorithm;
    const TBytes zeros(hash == haSHA2_384 ? 48 : 32, 0);
    GetProtocolService()->ComputeHandshakeSecret(zeros);
    ChangeCipher(cpBoth);
    return;
  }
  if (!mine || !theirs || theirs->GetCount() != 1)
    SendAlertAndRaise(adIllegalParameter, seIllegalKeyShareParameters);
  const THxKExNamedGroupType group = theirs->GetGroups(0);
  // Finds the client's share of the server's group; the same index then selects the private value
  // or key that belongs to it.
  int index = -1;
  for (int i = 0; i < mine->GetCount() && index < 0; ++i)
    if (mine->GetGroups(i) == group) index = i;
  if (index < 0) SendAlertAndRaise(adIllegalParameter, seIllegalKeyShareParameters);
  TBytes secret;
  if (IsFiniteField(group)) {
    const TBigInteger& p = FiniteFieldPrime(group);
    const TBigInteger* y = theirs->GetDHPublics(0);
    const TBigInteger* x = mine->GetDHPrivates(index);
    if (!y || !x || y->BitCount() < 2 || !y->IsLess(p))
      SendAlertAndRaise(adIllegalParameter, seWrongExtensionData);
    // Leading zeros are kept, or both sides would derive different keys: a 2048-bit prime gives
    // (2048 + 7) / 8 = 256 bytes.
    secret = y->ModPow(*x, p)->GetBytesPadded((p.BitCount() + 7) / 8);
  } else {
    const THxKey* key = mine->GetKeys(index);
    const THxCustomECPoint* point = theirs->GetPeerPoints(0);
    if (!key || !point) SendAlertAndRaise(adIllegalParameter, seIllegalKeyShareParameters);
    try {
      secret = key->ComputeSharedSecret(*point);
    } catch (const EHxError&) {
      SendAlertAndRaise(adIllegalParameter, seIllegalKeyShareParameters);
    }
  }
  GetProtocolService()->ComputeHandshakeSecret(secret);
  WipeBytes(secret);
  // The handshake secret must exist by now: the server's messages after its ServerHello arrive
  // encrypted under keys derived from it.
  ChangeCipher(cpBoth);
}

void TClientHandshakeLayer::ProcessEncryptedExtensions(THandshakeMessage& Received) {
  TTLSHelloExtensions& server = ServerExtensions();
  // The answers from ServerHello are already in the list and were checked there, so the loop
  // starts behind them.
  const int first = server.Count();
  try {
    server.Parse(Received, ceClient);
  } catch (const EHxAlertError&) {
    throw;
  } catch (const Exception&) {
    SendAlertAndRaise(adIllegalParameter, seWrongExtensionData);
  }
  for (int i = first; i < server.Count(); ++i) {
    TTLSHelloExtension* x = server.Items(i);
    if (x->GetExtensionType() == etUnknown)
      throw EHxError::CreateFmt(sunknownextensionclass, {IntToStr(Integer(x->GetType()))},
                                seUnknownExtensionClass);
    if (!ClientExtensions().Find(x->Meta()))
      throw EHxError::CreateFmt(sunsupportedextension, {x->ClassName()}, seUnsupportedExtension);
    CheckFragmentExtensions(x);
  }
}

// ---------------------------------------------------------------------------------------------
// TLS 1.0-1.2 server flight

void TClientHandshakeLayer::ProcessServerKeyExchange(THandshakeMessage& Received) {
  const TKeyExchange kx = KeyExchangeOf(SessionInfo->CipherAlgorithm);
  // With RSA key exchange the premaster is encrypted to the certificate's key and the server sends
  // no parameters, so this message has no place there.
  if (kx != kxAnonymous && kx != kxDHE && kx != kxECDHE)
    throw EHxError(seErrorServerKeyExchangeNonExportable);
  if (kx != kxAnonymous && !PeerCertificate) throw EHxError(seServerCertificateNotReceived);
  if (kx == kxECDHE) {
    if (Received.ReadUInt8() != 3) throw EHxError(seECurveDomainTypeNotSupported);
    const UInt16 code = Received.ReadUInt16();
    THxKExNamedGroupType group;
    if (!TCipherSuites::TryGetNamedGroupByCode(code, group) || IsFiniteField(group))
      SendAlertAndRaise(adIllegalParameter, seVerifyKeyExAlgFailed);
    // Only a curve we offered may be chosen.
    const auto* offered = ClientExtensions().Find<TTLSSupportedGroupsExtension>();
    if (!offered || !offered->HasGroup(group))
      SendAlertAndRaise(adIllegalParameter, seVerifyKeyExAlgFailed);
    auto key = std::make_unique<THxKey>();
    // The client's key is made on the curve the server chose. The cast needs THxECName to number
    // the curves as THxKExNamedGroupType does.
    key->GenerateEC(THxECName(group));
    const Integer length = Received.ReadUInt8();
    // An uncompressed point has a leading byte and two coordinates: a field of 32 bytes gives 65.
    // An x25519 value is 32 bytes without a prefix.
    const Integer expected =
        group == kex_x25519 ? 32 : 2 * key->GetECCryptography()->GetFieldSize() + 1;
    if (length != expected || Received.RestCount() < length) throw EHxError(seInvalidMessage);
    try {
      serverPoint_ =
          key->GetECCryptography()->DecodePoint(Received.Data(), Received.ReadOffset, length);
    } catch (const EHxError&) {
      SendAlertAndRaise(adIllegalParameter, seWrongECPointFormat);
    }
    Received.Skip(length);
    ecKey_ = std::move(key);
  } else {
    dhP_.reset();
    dhG_.reset();
    dhYs_.reset();
    auto readValue = [&Received] {
      const Integer length = Received.ReadUInt16();
      const Integer at = Received.ReadOffset;
      Received.Skip(length);
      return TBigInteger::CreateFromBytesRange(Received.Data(), at, length);
    };
    // The message holds prime, generator and public value in this order, each behind a two-byte
    // length, so the three calls must not be rearranged.
    dhP_ = readValue();
    dhG_ = readValue();
    dhYs_ = readValue();
    try {
      CheckDHPrimeLength(*dhP_, Options->MinDHEKeyLength);
    } catch (const EHxError& e) {
      SendAlertAndRaise(adInsufficientSecurity, e);
    }
    try {
      CheckDHPublicValue(*dhP_, *dhYs_);
    } catch (const EHxError&) {
      SendAlertAndRaise(adIllegalParameter, seWrongExtensionData);
    }
  }
  // The signature follows the parameters in the message, so they must be read to their end first.
  // Anonymous suites carry none.
  if (kx != kxAnonymous) GetProtocolService()->VerifyServerParams(Received, PeerCertificate.get());
}

void TClientHandshakeLayer::ProcessCertificateRequest(THandshakeMessage& Received) {
  std::unique_ptr<THxDistinguishedNameList> names =
      GetProtocolService()->ReadCertificateRequest(Received);
  // A choice made for an earlier request is dropped. Without a handler, or if it picks nothing,
  // the list stays empty: an empty Certificate message is sent then and no CertificateVerify.
  LocalCertificates.clear();
  if (names && Options->OnCertificateRequest)
    Options->OnCertificateRequest(names.get(), LocalCertificates);
  certificateRequested_ = !Resumed;
}

void TClientHandshakeLayer::ProcessServerHelloDone(THandshakeMessage& Received) {
  if (Received.RestCount() != 0) throw EHxError(seInvalidMessage);
  // This message belongs to a full handshake; the order test for a following NewSessionTicket
  // reads Resumed.
  Resumed = false;
}

// The order is fixed by the protocol. CertificateVerify signs the messages before it,
// ClientKeyExchange included, and Finished needs the master secret that SendClientKeyExchange
// derives, and goes out under the keys ChangeCipherSpec switches on.
void TClientHandshakeLayer::SendClientFlight() {
  if (certificateRequested_) SendCertificate(&LocalCertificates);
  SendClientKeyExchange();
  if (certificateRequested_ && !LocalCertificates.empty())
    SendCertificateVerify(LocalCertificates.front());
  SendChangeCipherSpec();
  SendFinished();
}

void TClientHandshakeLayer::SendClientKeyExchange() {
  const TKeyExchange kx = KeyExchangeOf(SessionInfo->CipherAlgorithm);
  TBytes premaster;
  Message.Reset(htClientKeyExchange);
  if (kx == kxECDHE) {
    if (!ecKey_ || !serverPoint_) throw EHxError(seIllegalKeyShareParameters);
    Message.WriteVector8(ecKey_->GetECCryptography()->EncodePoint(*ecKey_->GetPublicPoint()));
    premaster = ecKey_->ComputeSharedSecret(*serverPoint_);
  } else if (kx == kxDHE || kx == kxAnonymous) {
    if (!dhP_ || !dhG_ || !dhYs_) throw EHxError(seInvalidMessage);
    const Integer n = (dhP_->BitCount() + 7) / 8;
    TBytes x(dhP_->BitCount() < 2048 ? 64 : 128);
    TBigIntegerPtr yc;
    // The premaster is as long as the prime: a secret with leading zeros is drawn again.
    for (int attempt = 0;; ++attempt) {
      // A random secret comes out short about once in 256 draws, so 64 failures in a row point to
      // unusable values from the server, and the loop must end.
      if (attempt == 64) throw EHxError(seWrongExtensionData);
      Random->Random(x.data(), Integer(x.size()));
      // Keeps the leading byte between 1 and 127, so the exponent has its full length: 0x9C
      // becomes 0x4E, and 0 becomes 1.
      if (x[0] >= 0x80) x[0] >>= 1;
      if (x[0] == 0) x[0] = 1;
      const TBigIntegerPtr exponent = TBigInteger::CreateFromBytes(x);
      premaster = dhYs_->ModPow(*exponent, *dhP_)->GetBytes();
      if (Integer(premaster.size()) == n) {
        yc = dhG_->ModPow(*exponent, *dhP_);
        break;
      }
    }
    WipeBytes(x);
    Message.WriteVector16(yc->GetBytesPadded(n));
  } else if (kx == kxRSA) {
    if (!PeerCertificate) throw EHxError(seServerCertificateNotReceived);
    const THxSSLVersionRec v = THxSSLVersionHelper::GetWireVersion(
        THxSSLVersionHelper::GetHighestProtocol(Options->Protocols));
    premaster.assign(48, 0);
    premaster[0] = v.Major;
    premaster[1] = v.Minor;
    Random->Random(premaster.data(), 2, 46);
    const TBytes encrypted = PeerCertificate->GetKey()->Encrypt(premaster, pmPKCS2);
    // SSL 3.0 sends the encrypted premaster without the two-byte length later versions put before
    // it.
    if (GetProtocol() == spSsl3)
      Message.WriteBytes(encrypted);
    else
      Message.WriteVector16(encrypted);
  } else {
    throw EHxError(seInvalidCipherAlgorithm);
  }
  SendHandshakeMessage(Message);
  // Comes after the sending because the extended master secret covers the handshake messages up to
  // and including ClientKeyExchange (RFC 7627 4).
  GetProtocolService()->DeriveMasterSecret(premaster);
  WipeBytes(premaster);
}

// ---------------------------------------------------------------------------------------------
// Finished and after

void TClientHandshakeLayer::ProcessFinished(THandshakeMessage& Received) {
  const Integer count = Received.DataEnd - Received.BodyOffset;
  // The server's verify data is kept for a later renegotiation, whose renegotiation_info must
  // match it (RFC 5746).
  if (auto* info = ClientExtensions().Find<TTLSRenegotiationIndicationExtension>())
    info->SetServerVerifyData(Received.Data(), Received.BodyOffset, count);
  GetProtocolService()->CheckFinished(Received.Data(), Received.BodyOffset, count);
}

void TClientHandshakeLayer::AfterServerFinished() {
  if (GetProtocol() == spTls13) {
    // The application secrets cover the transcript up to the server's Finished, so they are
    // computed before the client adds messages. Its own flight still goes out under the handshake
    // keys, and ChangeCipher follows it.
    GetProtocolService()->ComputeApplicationSecrets();
    if (!HandshakeFinished) SendClientFinishedFlight(false);
    ChangeCipher(cpBoth);
  } else if (!HandshakeFinished) {
    // In a resumed handshake before TLS 1.3 the server finishes first and the client answers here;
    // in a full one SendClientFlight has already sent both messages.
    SendChangeCipherSpec();
    SendFinished();
  }
  retry_ = false;
  if (auto* info = ClientExtensions().Find<TTLSRenegotiationIndicationExtension>())
    info->Renegotiating = false;
  FreeState();
  // With post_handshake_auth offered the server may ask later, whether or not it asked during
  // the handshake; the answer's CertificateVerify covers this transcript.
  if (!IsPostHandshakeAuthAllowed()) ClearHandshakeData();
  SessionEstablished = true;
  // Last, so that nothing is written before the application keys are in.
  SetInHandshake(false);
}

void TClientHandshakeLayer::SendClientFinishedFlight(bool PostHandshake) {
  if (certificateRequested_) {
    SendCertificate(&LocalCertificates);
    if (!LocalCertificates.empty()) SendCertificateVerify(LocalCertificates.front());
  }
  SendFinished();
  // The resumption secret covers the transcript through the client's Finished, so it follows
  // SendFinished. An answer after the handshake must not compute it again.
  if (!PostHandshake) GetProtocolService()->ComputeResumptionSecret();
}

void TClientHandshakeLayer::AnswerCertificateRequest() {
  SendClientFinishedFlight(true);
  ClearHandshakeData();
}

void TClientHandshakeLayer::ProcessNewSessionTicket(THandshakeMessage& Received) {
  // Before TLS 1.3 a server announces its ticket with an extension in ServerHello; TLS 1.3 tickets
  // need no announcement.
  if (GetProtocol() != spTls13 && !ServerExtensions().Find<TTLSSessionTicketExtension>())
    throw EHxError(seSessionTicketDenied);
  GetProtocolService()->ReadNewSessionTicket(Received, *SessionInfo);
}

void TClientHandshakeLayer::ProcessHelloRequest(THandshakeMessage& Received) {
  if (Received.RestCount() != 0) throw EHxError(seInvalidMessage);
  // A request during a running handshake is ignored, and Renegotiate makes the same test when
  // AfterMessage calls it. Otherwise the server must have shown support for secure renegotiation,
  // or the request ends in an error.
  if (GetInHandshake()) return;
  const auto* info = ClientExtensions().Find<TTLSRenegotiationIndicationExtension>();
  if (!info || !info->SecureRenegotiation) throw EHxError(seRenegotiationDenied);
}
