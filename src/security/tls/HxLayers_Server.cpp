/*
 * Runs the server end of the TLS handshake from SSL 3.0 to TLS 1.3. ProcessMessage admits a client
 * message only where the message before it allows, and parses it; AfterMessage then sends the
 * reply or moves the keys on. A ClientHello settles version, resumption, cipher suite and
 * compression in that order, and a later step may still clear Resumed and fall back to a full
 * handshake. Answers to extensions gather in the server list of the options, which
 * SendServerFlight encodes. Ephemeral keys and the premaster wait in members between two messages
 * until they are used or FreeState drops them.
 */
#include "security/tls/HxLayers_Server.h"

#include <algorithm>
#include <cstring>

#include "crypto/NyCryptoUtils.h"
#include "security/foundation/HxUtils_Modp.h"
#include "security/keys/HxAlgorithms.h"
#include "security/keys/HxEC.h"
#include "security/tls/HxLayers_Record.h"
#include "security/tls/HxLayers_Tls13.h"

NY_HANDSHAKE_LAYER_CLASS_IMPL(TServerHandshakeLayer, THandshakeLayer)

namespace {

// Relies on the finite-field groups standing last in the enumeration, beginning with
// kex_ffDHE2048. ComputeSharedSecret also subtracts kex_ffDHE2048 to index the primes, so a group
// added behind them would be taken for a finite field.
bool IsFiniteField(THxKExNamedGroupType Group) {
  return Group >= kex_ffDHE2048;
}

// TLS_EMPTY_RENEGOTIATION_INFO_SCSV.
constexpr UInt16 EmptyRenegotiationInfoScsv = 0x00FF;

enum TKeyExchange { kxAnon, kxRSA, kxDHE, kxECDHE, kxTls13 };

TKeyExchange KeyExchangeOf(THxSSLCipherAlgorithm Suite) {
  if (Suite >= caAES_128_GCM_SHA256) return kxTls13;
  if (Suite >= caECDHE_RSA_RC4_128_SHA) return kxECDHE;
  if (Suite >= caDHE_RSA_DES_56_CBC_SHA) return kxDHE;
  if (Suite >= caRSA_RC4_128_MD5) return kxRSA;
  return kxAnon;
}

// An inclusive range of the enumeration: an ECDHE_ECDSA suite added outside these two ends would
// be treated as one for RSA keys.
bool IsECDSASuite(THxSSLCipherAlgorithm Suite) {
  return Suite >= caECDHE_ECDSA_RC4_128_SHA && Suite <= caECDHE_ECDSA_CHACHA20_POLY1305_SHA256;
}

// The RFC 3526 prime of the size of a finite-field group.
const TBigInteger& ModpPrimeOf(THxKExNamedGroupType Group) {
  // The primes are made on first use, and the largest one stands for the whole set when testing
  // whether that has happened.
  if (!ModpPrime8192) CreateModpPrimes();
  switch (Group) {
    case kex_ffDHE3072:
      return *ModpPrime3072;
    case kex_ffDHE4096:
      return *ModpPrime4096;
    case kex_ffDHE6144:
      return *ModpPrime6144;
    case kex_ffDHE8192:
      return *ModpPrime8192;
    // Any group without a case of its own, kex_ffDHE2048 included, gets the 2048-bit prime.
    default:
      return *ModpPrime2048;
  }
}

// Reads a 16-bit vector, or raises seInvalidMessage.
TBytes ReadVector16(THandshakeMessage& Message) {
  return Message.ReadBytes(Message.ReadUInt16());
}

// A 0xFF byte when A equals B, else 0, without a branch.
Byte EqualMask(Byte A, Byte B) {
  // Equal bytes give x = 0, and x - 1 wraps to all ones, so the shifted low byte is 0xFF. For x
  // from 1 to 255, x - 1 is at most 254 and the shift leaves 0. The unsigned type is needed for
  // the wrap.
  const unsigned x = unsigned(A ^ B);
  return Byte(((x - 1) >> 8) & 0xFF);
}

}  // namespace

TServerHandshakeLayer::TServerHandshakeLayer(TRecordLayer* RecordLayer, THxSecurityOptions* Options)
    : THandshakeLayer(RecordLayer, Options) {
  // The options only borrow a list made here; the layer owns it and takes the pointer back in its
  // destructor. A list the options already hold is used as it is and stays with its owner.
  if (!Options->ClientHelloExtensions) {
    ownClientHello_ = std::make_unique<TTLSHelloExtensions>();
    Options->ClientHelloExtensions = ownClientHello_.get();
  }
  if (!Options->ServerHelloExtensions) {
    ownServerHello_ = std::make_unique<TTLSHelloExtensions>();
    Options->ServerHelloExtensions = ownServerHello_.get();
  }
  TServerHandshakeLayer::Init();
}

TServerHandshakeLayer::~TServerHandshakeLayer() {
  try {
    // The qualified call names this class's version, which runs the base class's cleanup first and
    // then drops the key exchange state.
    TServerHandshakeLayer::FreeState();
  } catch (...) {
    // A destructor has no caller to tell.
  }
  // The options outlive the layer: they must not keep lists that go with it.
  if (ownClientHello_ && Options->ClientHelloExtensions == ownClientHello_.get())
    Options->ClientHelloExtensions = nullptr;
  if (ownServerHello_ && Options->ServerHelloExtensions == ownServerHello_.get())
    Options->ServerHelloExtensions = nullptr;
}

void TServerHandshakeLayer::Init() {
  THandshakeLayer::Init();
  // FreeState leaves this object alone, so it is made once and filled again by AcceptTicket
  // whenever a ticket is tried.
  if (!resumption_) resumption_ = std::make_unique<THxSSLSessionInfo>();
}

void TServerHandshakeLayer::FreeState() {
  THandshakeLayer::FreeState();
  // The bytes are overwritten before clear(), because clear() alone only sets the size to 0 and
  // leaves the secret in memory. The private exponent is zeroed before its release for the same
  // reason.
  WipeBytes(premaster_);
  premaster_.clear();
  if (dhX_) dhX_->SetToZero();
  dhX_.reset();
  dhP_.reset();
  dhG_.reset();
  ecKey_.reset();
}

// A resumed handshake sends no CertificateRequest, so the client must not be expected to answer
// one. The state checks below and SendServerFlight have to agree on this, or a valid client
// message would be refused.
bool TServerHandshakeLayer::ClientCertificateWanted() const {
  return Options->RequestClientCertificate && !Resumed;
}

// ---------------------------------------------------------------------------------------------
// The receive state machine

void TServerHandshakeLayer::ProcessMessage(THandshakeMessage& Message) {
  // The type of the message before this one is the whole state of the machine. Below TLS 1.3 a
  // full handshake runs ClientHello, Certificate if wanted, ClientKeyExchange, CertificateVerify
  // if there is a certificate, ChangeCipherSpec, Finished. Under TLS 1.3 it runs ClientHello,
  // Certificate and CertificateVerify if wanted, Finished.
  const THxHandshakeType last = GetLastMessageType();
  const bool tls13 = GetProtocol() == spTls13;
  bool ok = false;
  switch (Message.MessageType) {
    case htClientHello:
      ignoreHello_ = false;
      if (tls13) {
        // After a retry the second ClientHello must follow the first directly. Otherwise TLS 1.3
        // takes a ClientHello only as the very first message, which rules out renegotiation.
        ok = retry_ ? last == htClientHello : last == htNothing;
      } else if (last == htNothing) {
        ok = true;
      } else if (last == htFinished && HandshakeFinished && !GetInHandshake()) {
        if (!Options->AllowClientRenegotiation) {
          // RFC 5746 4.2: refused with a warning; the connection goes on.
          const Byte body[2] = {AlertLevelCodes[alWarning],
                                THxLayersHelper::GetAlertDescriptionCode(adNoRenegotiation)};
          RecordLayer->SendData(body, 2, ctAlert);
          // Tells AfterMessage, which is reached for this message too, that no server flight may
          // follow.
          ignoreHello_ = true;
          return;
        }
        ok = true;
      }
      if (!ok) break;
      ProcessClientHello(Message);
      return;
    case htCertificate:
      // Unasked certificates are refused here. When one was asked for, the message must come even
      // if it is empty, since ClientKeyExchange or the TLS 1.3 Finished is accepted only behind
      // it.
      if (last != htClientHello || !ClientCertificateWanted()) break;
      ProcessCertificate(Message);
      return;
    case htCertificateVerify:
      // Without a peer certificate there is no key to check the signature with, so the message is
      // out of place after an empty Certificate.
      if (!PeerCertificate || last != (tls13 ? htCertificate : htClientKeyExchange)) break;
      VerifyCertificateVerifyMessage(Message);
      return;
    case htClientKeyExchange:
      if (tls13 || last != (ClientCertificateWanted() ? htCertificate : htClientHello)) break;
      ProcessClientKeyExchange(Message);
      return;
    case htFinished:
      if (tls13)
        ok = ClientCertificateWanted() ? (last == htCertificate || last == htCertificateVerify)
                                       : last == htClientHello;
      else
        ok = last == htChangeCipherSpec;
      // A client certificate with a key must prove it with a CertificateVerify.
      if (ok && tls13 && PeerCertificate && last != htCertificateVerify) ok = false;
      if (!ok) break;
      ProcessFinished(Message);
      return;
    case htKeyUpdate:
      // Keys can be updated only once the application keys are in use, that is after the handshake
      // has ended.
      if (!tls13 || GetInHandshake()) break;
      ProcessKeyUpdate(Message);
      return;
    default:
      break;
  }
  // Every case that breaks out of the switch ends here; accepted messages have returned above.
  SendAlertAndRaise(adUnexpectedMessage, seUnexpectedPacketType);
}

void TServerHandshakeLayer::AfterMessage(THxHandshakeType Type) {
  switch (Type) {
    case htClientHello:
      // The flag was set by ProcessMessage for a refused renegotiation. It is cleared at once so
      // that it covers this one message only.
      if (ignoreHello_) {
        ignoreHello_ = false;
        // The ignored message must not sit in the next handshake's transcript.
        ClearHandshakeData();
        return;
      }
      SendServerFlight();
      break;
    case htClientKeyExchange:
      AfterClientKeyExchange();
      break;
    case htFinished:
      AfterClientFinished();
      break;
    case htKeyUpdate:
      AnswerKeyUpdate();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// ClientHello

void TServerHandshakeLayer::ProcessClientHello(THandshakeMessage& Message) {
  // The constructor fills in missing lists, but the options are shared with their owner, who may
  // have taken a list away since. Everything below uses both lists without a further test.
  TTLSHelloExtensions* clientList = Options->ClientHelloExtensions;
  TTLSHelloExtensions* serverList = Options->ServerHelloExtensions;
  if (!clientList || !serverList) throw EHxError(seInvalidInputArgs);
  SetInHandshake(true);
  HandshakeFinished = false;
  // Read before anything else changes it. SendServerHello sets ProtocolFixed, also for a retry, so
  // this is true for a renegotiation and for the second ClientHello of a TLS 1.3 retry alike. The
  // code that uses it has to tell the two apart by the protocol.
  const bool renegotiation = ProtocolFixed;
  // A client that sends no certificate this time has none, whatever it sent before; a ticket
  // carries no certificate either.
  ForgetPeerCertificate();

  TClientHelloOffer offer;
  ReadClientHelloBody(Message, offer);
  ParseClientHelloExtensions(Message);
  // Has to come before TakeClientExtensions, which adds its answers to the server list; clearing
  // the list afterwards would lose them.
  RestartServerExtensions();
  const TTLSRenegotiationIndicationExtension* clientInfo = TakeClientExtensions();
  // Runs after the extensions were taken, because supported_versions may have replaced the version
  // from the message body.
  ChooseClientHelloProtocol(Message);
  if (GetProtocol() == spTls13) {
    AnswerTls13ClientHello();
  } else {
    AnswerRenegotiationInfo(clientInfo, offer.Scsv, renegotiation);
    AnswerExtendedMasterSecret();
  }
  // Comes last because it compares or stores the final ExtendedMasterSecret, and because the steps
  // before it decide whether Resumed still holds when the suite is chosen.
  SettleSessionAlgorithms(offer, renegotiation);
  if (!Resumed && GetProtocol() != spTls13) {
    // The session ticket extension stays only when a ticket is to follow.
    if (Options->TicketCount <= 0) serverList->Remove(TTLSSessionTicketExtension::StaticClass());
  }

  // The application sees the settled choices before any reply is sent and can still stop the
  // handshake, which the client learns as handshake_failure.
  if (Options->AfterClientHelloMessage) {
    bool cancel = false;
    Options->AfterClientHelloMessage(this, cancel);
    if (cancel) SendAlertAndRaise(adHandshakeFailure, seSSLNegotiationCommandFailed);
  }
}

void TServerHandshakeLayer::ReadClientHelloBody(THandshakeMessage& Message,
                                                TClientHelloOffer& Offer) {
  Message.ReadOffset = Message.BodyOffset;
  // A read past the end raises EHxError, which becomes the alert decode_error below. Errors raised
  // by SendAlertAndRaise pass through their own handler first, so that one failure does not send
  // two alerts.
  try {
    THxSSLVersionRec version;
    version.Major = Message.ReadUInt8();
    version.Minor = Message.ReadUInt8();
    if (version.Major < 3) SendAlertAndRaise(adProtocolVersion, seNotAgreeOnProtocol);
    clientVersion_ = THxSSLVersionHelper::GetProtocolByVersion(version);
    legacyVersion_ = version;
    const TBytes random = Message.ReadBytes(32);
    // HelloRandoms holds the client's 32 bytes first and the server's 32 bytes from offset 32,
    // where SendServerHello puts them.
    std::memcpy(HelloRandoms.data(), random.data(), 32);
    const Byte idLength = Message.ReadUInt8();
    if (idLength > 32) SendAlertAndRaise(adDecodeError, seInvalidMessage);
    SessionInfo->SessionID = Message.ReadBytes(idLength);
    const UInt16 suitesLength = Message.ReadUInt16();
    // The length must be even for the loop below to end properly as well: with 65534 the counter
    // stops at 65534, while with 65535 it would step from 65534 past the range of UInt16 and wrap
    // to 0.
    if (suitesLength == 0 || suitesLength % 2 != 0)
      SendAlertAndRaise(adDecodeError, seInvalidMessage);
    for (UInt16 i = 0; i < suitesLength; i += 2) {
      const UInt16 code = Message.ReadUInt16();
      // The signalling suite is only noted here; AnswerRenegotiationInfo gives it its meaning once
      // the protocol is known.
      if (code == EmptyRenegotiationInfoScsv) Offer.Scsv = true;
      Offer.Suites.push_back(TCipherSuites::GetCipherAlgorithmByCode(code));
    }
    const Byte methodCount = Message.ReadUInt8();
    if (methodCount == 0 || methodCount > 3) SendAlertAndRaise(adDecodeError, seInvalidMessage);
    for (Byte i = 0; i < methodCount; ++i) {
      const Byte code = Message.ReadUInt8();
      if (code > 1) SendAlertAndRaise(adIllegalParameter, seInvalidCompressionAlgorithm);
      Offer.Methods.push_back(code == 0 ? csNone : csRequired);
    }
  } catch (const EHxAlertError&) {
    throw;
  } catch (const EHxError&) {
    SendAlertAndRaise(adDecodeError, seInvalidMessage);
  }
}

void TServerHandshakeLayer::ParseClientHelloExtensions(THandshakeMessage& Message) {
  // All of this is set again from each ClientHello. Without the reset, a client that leaves out an
  // extension in a renegotiation would be treated as if it had repeated the one sent before.
  ExtendedMasterSecret = false;
  hasSignatureAlgorithms_ = hasSupportedGroups_ = hasKeyShare_ = false;
  RecordLayer->MaxFragmentLength = TRecordLayer::DefaultMaxFragmentLength;
  TTLSHelloExtensions* clientList = Options->ClientHelloExtensions;
  clientList->Clear();
  // An older client may end its message after the compression methods. That counts as an empty
  // list, not as an error.
  if (Message.RestCount() == 0) return;
  try {
    clientList->Parse(Message, ceServer);
  } catch (const EHxError& e) {
    // A malformed list is answered with decode_error; a list that can be read but holds a bad
    // value gets illegal_parameter, and the original error code is kept for the caller.
    if (e.ErrorCode == seInvalidMessage) SendAlertAndRaise(adDecodeError, seInvalidMessage);
    SendAlertAndRaise(adIllegalParameter, e.ErrorCode);
  } catch (const Exception&) {
    SendAlertAndRaise(adDecodeError, seInvalidMessage);
  }
}

void TServerHandshakeLayer::RestartServerExtensions() {
  // A renegotiation keeps the renegotiation_info of the first handshake; everything else is
  // answered anew.
  TTLSHelloExtensions* serverList = Options->ServerHelloExtensions;
  // The data is copied out first, as Clear destroys the entry in the list. The copy is put back
  // only if the list is cleared; after a retry the list stays whole, with the key share entry that
  // SelectKeyShare made for the retry.
  std::unique_ptr<TTLSHelloExtension> keptInfo;
  if (auto* info = serverList->Find<TTLSRenegotiationIndicationExtension>()) {
    keptInfo = TTLSRenegotiationIndicationExtension::StaticClass()->CreateExtension();
    info->AssignTo(keptInfo.get());
    keptInfo->ConnectionEnd = ceServer;
  }
  if (!retry_) {
    serverList->Clear();
    if (keptInfo) serverList->Add(std::move(keptInfo));
  }
}

// Walks the client's extensions in the order sent. The returned pointer belongs to the client list
// and is valid only until that list is next cleared; it is null if the client sent no
// renegotiation_info.
const TTLSRenegotiationIndicationExtension* TServerHandshakeLayer::TakeClientExtensions() {
  TTLSHelloExtensions* clientList = Options->ClientHelloExtensions;
  const TTLSRenegotiationIndicationExtension* clientInfo = nullptr;
  bool recordSizeLimit = false;
  for (int i = 0; i < clientList->Count(); ++i) {
    TTLSHelloExtension* ext = clientList->Items(i);
    switch (ext->GetExtensionType()) {
      case etSupportedVersions:
        TakeSupportedVersions(*static_cast<TTLSSupportedVersionsExtension*>(ext));
        break;
      case etExtendedMasterSecret:
        if (Options->ExtendedMasterSecretMode != emsmDisable) ExtendedMasterSecret = true;
        break;
      case etMaxFragmentLength:
        // An earlier record_size_limit decides instead.
        if (!recordSizeLimit)
          AnswerMaxFragmentLength(*static_cast<TTLSMaxFragmentLengthExtension*>(ext));
        break;
      case etRecordSizeLimit:
        recordSizeLimit = true;
        AnswerRecordSizeLimit(*static_cast<TTLSRecordSizeLimitExtension*>(ext));
        break;
      case etRenegotiationIndication:
        clientInfo = static_cast<TTLSRenegotiationIndicationExtension*>(ext);
        break;
      case etSignatureAlgorithms:
        hasSignatureAlgorithms_ = true;
        break;
      case etSupportedGroups:
        hasSupportedGroups_ = true;
        break;
      case etKeyShare:
        hasKeyShare_ = true;
        break;
      case etPreSharedKey:
        // The binders in pre_shared_key cover the hello up to themselves, so nothing may follow
        // the extension. ResumeSession relies on this and looks at the last entry only.
        if (i != clientList->Count() - 1) SendAlertAndRaise(adIllegalParameter, seInvalidMessage);
        break;
      default:
        break;
    }
  }
  return clientInfo;
}

void TServerHandshakeLayer::TakeSupportedVersions(const TTLSSupportedVersionsExtension& Ext) {
  // Both are bit sets of protocols. If the client offers TLS 1.2 and 1.3 and the options allow 1.1
  // and 1.2, only the 1.2 bit remains and becomes clientVersion_, whatever the version field of
  // the message said.
  const THxSSLProtocols common = Ext.Versions & Options->Protocols;
  if (common == 0) SendAlertAndRaise(adProtocolVersion, seNotAgreeOnProtocol);
  clientVersion_ = THxSSLVersionHelper::GetHighestProtocol(common);
  if (!(common & ProtocolBit(clientVersion_))) clientVersion_ = spSsl3;
}

void TServerHandshakeLayer::AnswerMaxFragmentLength(const TTLSMaxFragmentLengthExtension& Ext) {
  TTLSHelloExtensions* serverList = Options->ServerHelloExtensions;
  // The client asked for smaller records, so our own writing is limited from here on. The answer
  // has to repeat the client's code unchanged, as a client refuses any other value.
  RecordLayer->MaxFragmentLength = Ext.GetFragmentLength();
  auto answer = std::make_unique<TTLSMaxFragmentLengthExtension>();
  answer->ConnectionEnd = ceServer;
  answer->FragmentLengthType = Ext.FragmentLengthType;
  serverList->Remove(TTLSMaxFragmentLengthExtension::StaticClass());
  serverList->Add(std::move(answer));
}

void TServerHandshakeLayer::AnswerRecordSizeLimit(const TTLSRecordSizeLimitExtension& Ext) {
  TTLSHelloExtensions* serverList = Options->ServerHelloExtensions;
  // Drops an answer to max_fragment_length that came earlier in the client's list, while
  // TakeClientExtensions skips one that comes later. Thus the order in which a client sends the
  // two makes no difference.
  serverList->Remove(TTLSMaxFragmentLengthExtension::StaticClass());
  const Integer limit = Ext.Limit;
  // The limit counts the inner content type under TLS 1.3.
  RecordLayer->MaxFragmentLength = std::min<Integer>(TRecordLayer::DefaultMaxFragmentLength,
                                                     clientVersion_ == spTls13 ? limit - 1 : limit);
  // The client's limit holds for our records even if no limit of our own is configured; only the
  // answer is left out then.
  if (Options->RecordSizeLimit > 0) {
    auto answer = std::make_unique<TTLSRecordSizeLimitExtension>();
    answer->ConnectionEnd = ceServer;
    answer->SetLimit(Options->RecordSizeLimit);
    serverList->Remove(TTLSRecordSizeLimitExtension::StaticClass());
    serverList->Add(std::move(answer));
  }
}

void TServerHandshakeLayer::ChooseClientHelloProtocol(THandshakeMessage& Message) {
  THxSSLProtocol protocol = spSsl3;
  if (!THxSSLVersionHelper::TryGetProtocol(Options->Protocols, clientVersion_, protocol))
    SendAlertAndRaise(adProtocolVersion, seNotAgreeOnProtocol);
  // The retry has already committed the connection to TLS 1.3, so the second ClientHello may not
  // lead to another protocol.
  if (retry_ && protocol != spTls13) SendAlertAndRaise(adIllegalParameter, seNotAgreeOnProtocol);
  SelectProtocol(protocol);

  Resumed = false;
  // A second ClientHello after a retry is not resumed: its binder would cover the retry too.
  if (!ProtocolFixed) ResumeSession(Message);
}

void TServerHandshakeLayer::AnswerTls13ClientHello() {
  TTLSHelloExtensions* serverList = Options->ServerHelloExtensions;
  auto* versions = serverList->FindOrAdd<TTLSSupportedVersionsExtension>();
  versions->ConnectionEnd = ceServer;
  versions->SelectedVersion = spTls13;
  // Each TLS 1.3 handshake here needs a fresh key share, also when a ticket is accepted, so these
  // extensions are required before resumption is considered.
  if (!hasSignatureAlgorithms_ || !hasSupportedGroups_ || !hasKeyShare_)
    SendAlertAndRaise(adMissingExtension, seMissingExtension);
  ExtendedMasterSecret = false;
  auto* service = static_cast<TTls13HandshakeProtocol*>(GetProtocolService());
  // The schemes are collected anew, as a second ClientHello would otherwise add its list to that
  // of the first.
  service->PeerSignatureSchemes.clear();
  if (const auto* sa = Options->ClientHelloExtensions->Find<TTLSSignatureAlgorithmsExtension>())
    for (int i = 0; i < sa->Count; ++i) service->PeerSignatureSchemes.push_back(sa->Schemes[i]);
}

void TServerHandshakeLayer::AnswerRenegotiationInfo(
    const TTLSRenegotiationIndicationExtension* ClientInfo, bool Scsv, bool Renegotiation) {
  // The own entry exists from the first handshake on if the client supported the extension then.
  // It carries the verify data that a renegotiating client has to repeat, and Check compares the
  // two.
  auto* own = Options->ServerHelloExtensions->Find<TTLSRenegotiationIndicationExtension>();
  if (ClientInfo) {
    if (!own)
      own = AddRenegotiationInfo();
    else if (Renegotiation)
      own->StartRenegotiation();
    try {
      own->Check(*ClientInfo);
    } catch (const EHxError& e) {
      SendAlertAndRaise(adHandshakeFailure, e.ErrorCode);
    }
  } else if (Scsv && !Renegotiation) {
    // The signalling suite stands for an empty renegotiation_info (RFC 5746 3.6).
    if (!own) own = AddRenegotiationInfo();
    own->Check(TTLSRenegotiationIndicationExtension());
  } else if (own || Renegotiation) {
    // Also a renegotiating ClientHello with the signalling suite (RFC 5746 3.7).
    SendAlertAndRaise(Renegotiation ? adHandshakeFailure : adMissingExtension,
                      seRenegotiationDenied);
  }
}

TTLSRenegotiationIndicationExtension* TServerHandshakeLayer::AddRenegotiationInfo() {
  auto info = std::make_unique<TTLSRenegotiationIndicationExtension>();
  info->ConnectionEnd = ceServer;
  // The plain pointer is taken before the move, which leaves info empty. The list owns the object
  // from then on.
  TTLSRenegotiationIndicationExtension* added = info.get();
  Options->ServerHelloExtensions->Add(std::move(info));
  return added;
}

void TServerHandshakeLayer::AnswerExtendedMasterSecret() {
  TTLSHelloExtensions* serverList = Options->ServerHelloExtensions;
  if (GetProtocol() > spSsl3) {
    // Tested only above SSL 3.0, which has no extended master secret; even the mode emsmRequire
    // does not refuse an SSL 3.0 handshake here.
    if (Options->ExtendedMasterSecretMode == emsmRequire && !ExtendedMasterSecret)
      SendAlertAndRaise(adHandshakeFailure, seExtendedMasterSecretModeRequired);
    if (ExtendedMasterSecret) {
      auto ems = std::make_unique<TTLSExtendedMasterSecretExtension>();
      ems->ConnectionEnd = ceServer;
      if (!serverList->Find<TTLSExtendedMasterSecretExtension>()) serverList->Add(std::move(ems));
    }
  } else {
    ExtendedMasterSecret = false;
  }
  // A session of the extended master secret resumes only into one (RFC 7627 5.3).
  if (Resumed && (!ExtendedMasterSecret || !resumption_->ExtendedMasterSecret)) Resumed = false;
}

void TServerHandshakeLayer::SettleSessionAlgorithms(const TClientHelloOffer& Offer,
                                                    bool Renegotiation) {
  const THxSSLCipherAlgorithm suite = ChooseCipherSuite(Offer.Suites);
  const THxCompression compression = ChooseCompression(Offer.Methods);
  // A renegotiation must end with the same suite, compression and master secret kind as the
  // session it replaces. The second ClientHello after a TLS 1.3 retry also arrives with
  // Renegotiation set, and the protocol test sends it to the branch that stores the choices.
  if (Renegotiation && GetProtocol() != spTls13) {
    if (suite != SessionInfo->CipherAlgorithm)
      SendAlertAndRaise(adHandshakeFailure, seVerifyEncAlgFailed);
    if (compression != SessionInfo->Compression)
      SendAlertAndRaise(adHandshakeFailure, seVerifyCompressAlgFailed);
    if (ExtendedMasterSecret != SessionInfo->ExtendedMasterSecret)
      SendAlertAndRaise(adHandshakeFailure, seExtendedMasterSecretModeRequired);
  } else {
    SessionInfo->CipherAlgorithm = suite;
    SessionInfo->Compression = compression;
    SessionInfo->ExtendedMasterSecret = ExtendedMasterSecret;
  }
}

THxSSLCipherAlgorithm TServerHandshakeLayer::ChooseCipherSuite(
    const THxSSLCipherAlgorithmArray& ClientSuites) {
  if (Resumed) {
    // A ticket can be used only with its own suite, so a client that no longer offers that suite
    // gets a full handshake with a suite chosen below.
    if (std::find(ClientSuites.begin(), ClientSuites.end(), resumption_->CipherAlgorithm) !=
        ClientSuites.end())
      return resumption_->CipherAlgorithm;
    Resumed = false;
  }
  const THxSSLProtocol protocol = GetProtocol();
  const THxCertificate* cert = nullptr;
  std::vector<THxCertificate*> certs;
  // The own certificate decides between the RSA and the ECDSA suites.
  if (Options->OnCertificateRequest && protocol != spTls13) {
    // Asked only to learn the kind of key; SendServerFlight asks again for the certificates it
    // sends. The callback must give the same kind of certificate both times, or the chosen suite
    // will not fit the key.
    Options->OnCertificateRequest(nullptr, certs);
    if (!certs.empty()) cert = certs.front();
  }
  THxAsymmetricAlgorithm keyAlgorithm = aaNone;
  if (cert) {
    try {
      if (const THxKey* key = cert->GetKey()) keyAlgorithm = key->GetAlgorithm();
    } catch (const Exception&) {
      // A key that cannot be read does not narrow the suites.
    }
  }
  // The client's order decides: the first of its suites that passes all tests is taken, and the
  // order in Options->CipherSuites has no effect.
  for (THxSSLCipherAlgorithm suite : ClientSuites) {
    if (suite == caNone) continue;
    if (!(TCipherSuites::GetDescriptor(suite).Protocols & ProtocolBit(protocol))) continue;
    if (std::find(Options->CipherSuites.begin(), Options->CipherSuites.end(), suite) ==
        Options->CipherSuites.end())
      continue;
    const TKeyExchange kx = KeyExchangeOf(suite);
    // Anonymous suites cannot be completed here: no ServerKeyExchange is written for them.
    if (kx == kxAnon) continue;
    if (protocol != spTls13 && keyAlgorithm != aaNone) {
      // With an EC key only the ECDHE_ECDSA suites pass, and with any other known key those are
      // the ones skipped. If no key could be read, keyAlgorithm is aaNone and the block does not
      // apply.
      const bool ecdsaKey = keyAlgorithm == aaEC;
      if (ecdsaKey != IsECDSASuite(suite)) continue;
      if (ecdsaKey && kx != kxECDHE) continue;
    }
    if (kx == kxECDHE && !hasSupportedGroups_)
      SendAlertAndRaise(adMissingExtension, seMissingExtension);
    return suite;
  }
  // SendAlertAndRaise does not return, so no value is needed here.
  SendAlertAndRaise(adHandshakeFailure, seVerifyEncAlgFailed);
}

THxCompression TServerHandshakeLayer::ChooseCompression(
    const std::vector<THxCompression>& ClientMethods) {
  auto has = [&](THxCompression c) {
    return std::find(ClientMethods.begin(), ClientMethods.end(), c) != ClientMethods.end();
  };
  THxCompression result;
  if (Options->Compression == csNone) {
    if (!has(csNone)) SendAlertAndRaise(adHandshakeFailure, seVerifyCompressAlgFailed);
    result = csNone;
  } else if (Options->Compression == csRequired) {
    if (!has(csRequired)) SendAlertAndRaise(adHandshakeFailure, seVerifyCompressAlgFailed);
    result = csRequired;
  } else {
    // Only the two settings above are supported. Any other is an error in the configuration rather
    // than in the client's message, so no alert is sent from here.
    throw EHxError(seInvalidCompressionAlgorithm);
  }
  if (Resumed) {
    // The session and the new choice must both compress or both not. If just one of them does, the
    // handshake goes on as a full one with the new choice.
    if ((resumption_->Compression != csNone) != (result != csNone))
      Resumed = false;
    else
      result = resumption_->Compression;
  }
  if (GetProtocol() == spTls13 && result != csNone)
    SendAlertAndRaise(adIllegalParameter, seVerifyCompressAlgFailed);
  return result;
}

void TServerHandshakeLayer::ResumeSession(THandshakeMessage& Message) {
  Resumed = false;
  TTLSHelloExtensions& clientList = *Options->ClientHelloExtensions;
  TTLSHelloExtensions& serverList = *Options->ServerHelloExtensions;
  // A negative index means that no ticket was accepted, even if AcceptTicket returns true without
  // setting it.
  Integer index = -1;
  if (GetProtocol() == spTls13) {
    serverList.Remove(TTLSPreSharedKeyExtension::StaticClass());
    if (clientList.Count() == 0 ||
        clientList.Items(clientList.Count() - 1)->GetExtensionType() != etPreSharedKey)
      return;
    // A TLS 1.3 flight here includes ComputeSharedSecret in every case, so a ticket is of use only
    // to a client that accepts a pre-shared key together with a key share.
    if (const auto* modes = clientList.Find<TTLSPskKeyExchangeModesExtension>())
      if (!(modes->Modes & (1u << kemPskWithECDHE))) return;
    if (!GetProtocolService()->AcceptTicket(Message, clientList, *resumption_, index) || index < 0)
      return;
    auto psk = std::make_unique<TTLSPreSharedKeyExtension>();
    psk->ConnectionEnd = ceServer;
    // Tells the client which of its offered identities was accepted, counted from 0 in its own
    // order.
    psk->SelectedIdentity = UInt16(index);
    serverList.Add(std::move(psk));
    Resumed = true;
    return;
  }
  if (!clientList.Find<TTLSSessionTicketExtension>()) return;
  // The answer is added before the ticket is tried, so a client whose ticket is refused still gets
  // a new one at the end of the full handshake.
  if (Options->TicketCount > 0 && !serverList.Find<TTLSSessionTicketExtension>()) {
    auto ticket = std::make_unique<TTLSSessionTicketExtension>();
    ticket->ConnectionEnd = ceServer;
    serverList.Add(std::move(ticket));
  }
  if (!GetProtocolService()->AcceptTicket(Message, clientList, *resumption_, index) || index < 0)
    return;
  // The ticket must be of the protocol just chosen.
  if (resumption_->Protocol != GetProtocol()) {
    // AcceptTicket may have installed the ticket's master secret. It is emptied so that the full
    // handshake does not begin with the secret of another session.
    GetProtocolService()->SetMasterSecret(TBytes());
    return;
  }
  Resumed = true;
}

// ---------------------------------------------------------------------------------------------
// The server's flights

void TServerHandshakeLayer::SendServerFlight() {
  const bool tls13 = GetProtocol() == spTls13;
  if (tls13) {
    // SelectKeyShare changes retry_, so the old value is kept. True here with retry_ false
    // afterwards means that this ClientHello answers our retry.
    const bool secondHello = retry_;
    SelectKeyShare();
    auto* service = GetProtocolService();
    if (retry_) {
      // The key accepted from this ClientHello goes: the client drops it with the retry too.
      if (Resumed) {
        Resumed = false;
        Options->ServerHelloExtensions->Remove(TTLSPreSharedKeyExtension::StaticClass());
      }
      service->SaveClientHelloHash();
      service->ComputeEarlySecret(TBytes());
      service->ResetTranscriptForRetry();
    } else if (!Resumed) {
      // The hash of the first ClientHello was saved when the retry was sent and must not be
      // replaced by that of the second. The early secret is made from an empty key only without
      // resumption, where no ticket supplies one.
      if (!secondHello) service->SaveClientHelloHash();
      service->ComputeEarlySecret(TBytes());
    }
    SendServerHello();
    SendChangeCipherSpec();
    if (retry_) {
      // The compatibility record is sent once per handshake.
      return;
    }
    ComputeSharedSecret();
    SendEncryptedExtensions();
    // An accepted ticket already proves who both sides are, so certificates are left out in both
    // directions.
    if (!Resumed) {
      if (Options->RequestClientCertificate) SendCertificateRequest();
      LocalCertificates.clear();
      if (Options->OnCertificateRequest) Options->OnCertificateRequest(nullptr, LocalCertificates);
      SendCertificate(&LocalCertificates);
      if (!LocalCertificates.empty()) SendCertificateVerify(LocalCertificates.front());
    }
    SendFinished();
    // The application secrets depend on the transcript up to our Finished, so they cannot be
    // computed earlier. Only the write side changes now: the client's remaining messages still
    // come under the handshake keys, and AfterClientFinished changes the read side.
    service->ComputeApplicationSecrets();
    ChangeCipher(cpLocal);
    return;
  }
  SendServerHello();
  // In a resumed handshake below TLS 1.3 the server finishes first and the client's Finished ends
  // it. AfterClientFinished therefore sends nothing more when Resumed is set.
  if (Resumed) {
    if (Options->ServerHelloExtensions->Find<TTLSSessionTicketExtension>() &&
        Options->TicketCount > 0)
      SendNewSessionTicket();
    SendChangeCipherSpec();
    SendFinished();
    return;
  }
  LocalCertificates.clear();
  if (Options->OnCertificateRequest) Options->OnCertificateRequest(nullptr, LocalCertificates);
  SendCertificate(&LocalCertificates);
  // Signed with the first certificate just loaded, so it has to follow the loading of
  // LocalCertificates.
  SendServerKeyExchange();
  if (Options->RequestClientCertificate) SendCertificateRequest();
  SendServerHelloDone();
}

// Ends in one of three ways: a usable share is found and the handshake goes on, a common group
// without a share leads to a retry that names it, or an alert is raised.
void TServerHandshakeLayer::SelectKeyShare() {
  TTLSHelloExtensions& clientList = *Options->ClientHelloExtensions;
  const auto* groups = clientList.Find<TTLSSupportedGroupsExtension>();
  const auto* shares = clientList.Find<TTLSKeyShareExtension>();
  if (!groups || !shares) SendAlertAndRaise(adMissingExtension, seVerifyKeyExAlgFailed);
  const bool wasRetry = retry_;
  bool found = false;
  THxKExNamedGroupType group = kex_x25519;
  // The client's shares, in its order, for a group we accept and it lists as supported.
  for (int i = 0; i < shares->GetCount() && !found; ++i) {
    const THxKExNamedGroupType g = shares->GetGroups(i);
    if ((Options->ServerGroups & GroupBit(g)) && groups->HasGroup(g)) {
      group = g;
      found = true;
    }
  }
  if (found) {
    retry_ = false;
  } else {
    // A second retry is not allowed, so a client that again sends no usable share is refused.
    if (wasRetry) SendAlertAndRaise(adIllegalParameter, seVerifyKeyExAlgFailed);
    for (int i = 0; i < groups->Count && !found; ++i) {
      const THxKExNamedGroupType g = groups->Groups[i];
      if (Options->ServerGroups & GroupBit(g)) {
        group = g;
        found = true;
      }
    }
    if (!found) SendAlertAndRaise(adIllegalParameter, seVerifyKeyExAlgFailed);
    retry_ = true;
  }
  // The second ClientHello must answer with the group the retry named (RFC 8446 4.1.2).
  if (wasRetry && group != retryGroup_)
    SendAlertAndRaise(adIllegalParameter, seVerifyKeyExAlgFailed);
  retryGroup_ = group;
  TTLSHelloExtensions& serverList = *Options->ServerHelloExtensions;
  auto* own = serverList.Find<TTLSKeyShareExtension>();
  if (!own) {
    auto ext = std::make_unique<TTLSKeyShareExtension>();
    ext->ConnectionEnd = ceServer;
    own = ext.get();
    serverList.Add(std::move(ext));
  }
  // The retry names the group alone; the key pair is made for the ServerHello only.
  own->SelectedGroupOnly = retry_;
  // The entry is made anew if it names another group, or if a ServerHello is due and the entry has
  // no private key. The latter is the case after a retry, when it holds the right group and
  // nothing else.
  if (own->GetCount() != 1 || own->GetGroups(0) != group ||
      (!retry_ && !own->GetKeys(0) && !own->GetDHPrivates(0))) {
    own->Clear();
    own->AddGroup(group);
  }
}

void TServerHandshakeLayer::ComputeSharedSecret() {
  const auto* shares = Options->ClientHelloExtensions->Find<TTLSKeyShareExtension>();
  const auto* own = Options->ServerHelloExtensions->Find<TTLSKeyShareExtension>();
  if (!shares || !own || own->GetCount() != 1)
    SendAlertAndRaise(adIllegalParameter, seIllegalKeyShareParameters);
  const THxKExNamedGroupType group = own->GetGroups(0);
  int index = -1;
  // The index refers to the client's list and belongs to its public value, while the own list
  // holds just the one group chosen by SelectKeyShare.
  for (int i = 0; i < shares->GetCount(); ++i)
    if (shares->GetGroups(i) == group) index = i;
  if (index < 0) SendAlertAndRaise(adIllegalParameter, seIllegalKeyShareParameters);
  TBytes secret;
  if (IsFiniteField(group)) {
    const TBigInteger& p = FFDHE_PRIME(THxFiniteFieldGroupType(group - kex_ffDHE2048));
    const TBigInteger* y = shares->GetDHPublics(index);
    // A value of fewer than 2 bits is 0 or 1, and any power of it is 0 or 1 again, so the secret
    // would not depend on our private value.
    if (!y || y->BitCount() < 2 || !y->IsLess(p))
      SendAlertAndRaise(adIllegalParameter, seWrongExtensionData);
    // TLS 1.3 wants the secret at the full length of the prime, with leading zeros kept: 256 bytes
    // for a 2048-bit prime. The premaster of the older protocols in ProcessClientKeyExchange is
    // built without them.
    secret = y->ModPow(*own->GetDHPrivates(0), p)->GetBytesPadded((p.BitCount() + 7) / 8);
  } else {
    const THxCustomECPoint* point = shares->GetPeerPoints(index);
    if (!point || !own->GetKeys(0))
      SendAlertAndRaise(adIllegalParameter, seIllegalKeyShareParameters);
    try {
      secret = own->GetKeys(0)->ComputeSharedSecret(*point);
    } catch (const EHxError&) {
      SendAlertAndRaise(adIllegalParameter, seIllegalKeyShareParameters);
    }
  }
  // The shared secret is wiped on both ways out, and the error goes on to the caller unchanged.
  try {
    GetProtocolService()->ComputeHandshakeSecret(secret);
  } catch (...) {
    WipeBytes(secret);
    throw;
  }
  WipeBytes(secret);
  // From here both directions use the handshake keys, so EncryptedExtensions and all that follows
  // go out protected.
  ChangeCipher(cpBoth);
}

void TServerHandshakeLayer::SendServerHello() {
  TTLSHelloExtensions* serverList = Options->ServerHelloExtensions;
  if (!serverList) throw EHxError(seInvalidInputArgs);
  const THxSSLProtocol protocol = GetProtocol();
  // A new session below TLS 1.3 is announced with an empty ID. A resumed one sends the client's ID
  // back, by which the client sees that its ticket was accepted, and TLS 1.3 also expects the ID
  // to be echoed.
  if (!Resumed && protocol != spTls13) SessionInfo->SessionID.clear();
  TBytes random(32);
  // A retry has the form of a ServerHello and is known only by this fixed random value.
  // HelloRandoms is left alone, as the real ServerHello is still to come.
  if (retry_) {
    std::memcpy(random.data(), HelloRetryRequestRandom, 32);
  } else {
    const TBytes time = GenerateRandom();
    std::memcpy(random.data(), time.data(), 4);
    GetRandom().Random(random.data() + 4, 28);
    // The last 8 random bytes tell a newer client that this server could have done better. For
    // example, with TLS 1.2 and 1.3 enabled, a handshake that ends at TLS 1.2 carries the TLS 1.2
    // mark in bytes 24 to 31, and one that ends at TLS 1.1 carries the other.
    const THxSSLProtocols enabled = Options->Protocols;
    if (protocol <= spTls11 && (enabled & (ProtocolBit(spTls12) | ProtocolBit(spTls13))))
      std::memcpy(random.data() + 24, DowngradeTls11Sentinel, 8);
    else if (protocol == spTls12 && (enabled & ProtocolBit(spTls13)))
      std::memcpy(random.data() + 24, DowngradeTls12Sentinel, 8);
    // Copied after the mark is in place, since the key derivation must use exactly the bytes the
    // client receives.
    std::memcpy(HelloRandoms.data() + 32, random.data(), 32);
  }
  Message.Reset(htServerHello);
  const THxSSLVersionRec wire = THxSSLVersionHelper::GetWireVersion(protocol);
  Message.WriteUInt8(wire.Major);
  Message.WriteUInt8(wire.Minor);
  Message.WriteBytes(random);
  Message.WriteVector8(SessionInfo->SessionID);
  Message.WriteUInt16(TCipherSuites::GetCipherSuiteCode(SessionInfo->CipherAlgorithm));
  Message.WriteUInt8(SessionInfo->Compression == csNone ? 0 : 1);
  serverList->Encode(Message, ceServer, protocol);
  SendHandshakeMessage(Message);
  // From now on a further ClientHello is a renegotiation or the answer to a retry, and
  // ChooseClientHelloProtocol no longer tries to resume a session.
  ProtocolFixed = true;
}

void TServerHandshakeLayer::SendEncryptedExtensions() {
  Message.Reset(htEncryptedExtensions);
  const Integer at = Message.DataEnd;
  Options->ServerHelloExtensions->Encode(Message, ceServer, spTls13);
  // EncryptedExtensions always has its (possibly empty) list.
  if (Message.DataEnd == at) Message.WriteUInt16(0);
  SendHandshakeMessage(Message);
}

void TServerHandshakeLayer::SendServerKeyExchange() {
  const THxSSLCipherAlgorithm suite = SessionInfo->CipherAlgorithm;
  const TKeyExchange kx = KeyExchangeOf(suite);
  THxCertificate* cert = GetFirstLocalCertificate();
  // With RSA key exchange there is no message to send, but the client will encrypt to our
  // certificate. A missing private key is reported now instead of after the client has answered.
  if (kx != kxDHE && kx != kxECDHE) {
    bool usable = false;
    try {
      usable = cert && cert->GetKey() && cert->GetKey()->GetIsPrivate();
    } catch (const Exception&) {
      usable = false;
    }
    if (!usable) SendAlertAndRaise(adHandshakeFailure, seCertificateMustBePrivate);
    return;
  }
  if (!cert) SendAlertAndRaise(adHandshakeFailure, seServerCertificateNotSpecified);
  const auto* groups = Options->ClientHelloExtensions->Find<TTLSSupportedGroupsExtension>();
  Message.Reset(htServerKeyExchange);
  if (kx == kxDHE) {
    // The client's first finite-field group decides the size of the prime; without one it is 2048
    // bits.
    THxKExNamedGroupType group = kex_ffDHE2048;
    if (groups)
      for (int i = 0; i < groups->Count; ++i)
        if (IsFiniteField(groups->Groups[i])) {
          group = groups->Groups[i];
          break;
        }
    dhP_ = TBigInteger::CreateCopy(ModpPrimeOf(group));
    dhG_ = TBigInteger::CreateInt(2);
    TBytes x(dhP_->BitCount() < 2048 ? 64 : 128);
    KeyRandomBytes(x.data(), x.size());
    // Keeps the top bit clear and the first byte nonzero, so the number is positive even if read
    // as signed and keeps its full byte length. For example, 0xC4 becomes 0x62 and 0x00 becomes
    // 0x01.
    if (x[0] >= 0x80) x[0] >>= 1;
    if (x[0] == 0) x[0] = 1;
    dhX_ = TBigInteger::CreateFromBytes(x);
    WipeBytes(x);
    const TBigIntegerPtr ys = dhG_->ModPow(*dhX_, *dhP_);
    Message.WriteVector16(dhP_->GetBytes());
    Message.WriteVector16(dhG_->GetBytes());
    Message.WriteVector16(ys->GetBytes());
  } else {
    // Our own preference among the curves the client offered (x25519 without the extension).
    THxKExNamedGroupType group = kex_x25519;
    bool found = groups == nullptr;
    if (groups) {
      for (THxKExNamedGroupType g :
           {kex_x25519, kex_secp256r1, kex_secp384r1, kex_secp521r1, kex_secp256k1, kex_sect283r1,
            kex_sect283k1, kex_sect409r1, kex_sect409k1, kex_sect571r1, kex_sect571k1}) {
        if ((Options->ServerGroups & GroupBit(g)) && groups->HasGroup(g)) {
          group = g;
          found = true;
          break;
        }
      }
      // None of the preferred curves fits, so the client's own order decides among the other
      // curves that the options allow.
      if (!found)
        for (int i = 0; i < groups->Count && !found; ++i) {
          const THxKExNamedGroupType g = groups->Groups[i];
          if (!IsFiniteField(g) && (Options->ServerGroups & GroupBit(g))) {
            group = g;
            found = true;
          }
        }
    }
    if (!found) SendAlertAndRaise(adHandshakeFailure, seVerifyKeyExAlgFailed);
    // The private key stays in the member until ProcessClientKeyExchange has used it, just as dhX_
    // does for DHE.
    ecKey_ = std::make_unique<THxKey>();
    ecKey_->GenerateEC(THxECName(group));
    Message.WriteUInt8(3);
    Message.WriteUInt16(TCipherSuites::GetNamedGroupCode(group));
    Message.WriteVector8(ecKey_->GetECCryptography()->EncodePoint(*ecKey_->GetPublicPoint()));
  }
  // The signature covers the parameters already in the message, so nothing may be written between
  // them and this call.
  GetProtocolService()->SignServerParams(Message, cert);
  SendHandshakeMessage(Message);
}

void TServerHandshakeLayer::ProcessClientKeyExchange(THandshakeMessage& Message) {
  Message.ReadOffset = Message.BodyOffset;
  const TKeyExchange kx = KeyExchangeOf(SessionInfo->CipherAlgorithm);
  WipeBytes(premaster_);
  premaster_.clear();
  try {
    if (kx == kxDHE) {
      // The private value exists only between our ServerKeyExchange and the first use of it here.
      // Without it this message has nothing to answer.
      if (!dhX_) SendAlertAndRaise(adUnexpectedMessage, seUnexpectedPacketType);
      const TBytes yc = ReadVector16(Message);
      if (Message.RestCount() != 0) SendAlertAndRaise(adDecodeError, seInvalidMessage);
      const TBigIntegerPtr y = TBigInteger::CreateFromBytes(yc);
      try {
        CheckDHPublicValue(*dhP_, *y);
      } catch (const EHxError&) {
        SendAlertAndRaise(adIllegalParameter, seIllegalKeyShareParameters);
      }
      // Leading zero bytes are stripped from the DH premaster (RFC 5246 8.1.2).
      premaster_ = y->ModPow(*dhX_, *dhP_)->GetBytes();
      dhX_->SetToZero();
      dhX_.reset();
    } else if (kx == kxECDHE) {
      if (!ecKey_) SendAlertAndRaise(adUnexpectedMessage, seUnexpectedPacketType);
      const Byte length = Message.ReadUInt8();
      if (length > Message.RestCount() || length == 0)
        SendAlertAndRaise(adDecodeError, seInvalidMessage);
      const Integer at = Message.ReadOffset;
      // The length of the whole message is checked before the point is decoded, so a message with
      // trailing bytes is refused as malformed before any curve arithmetic.
      Message.Skip(length);
      if (Message.RestCount() != 0) SendAlertAndRaise(adDecodeError, seInvalidMessage);
      try {
        const auto point = ecKey_->GetECCryptography()->DecodePoint(Message.Data(), at, length);
        premaster_ = ecKey_->ComputeSharedSecret(*point);
      } catch (const EHxAlertError&) {
        throw;
      } catch (const EHxError&) {
        SendAlertAndRaise(adIllegalParameter, seIllegalKeyShareParameters);
      }
      ecKey_.reset();
    } else {
      const TBytes encrypted =
          GetProtocol() == spSsl3 ? Message.ReadBytes(Message.RestCount()) : ReadVector16(Message);
      if (Message.RestCount() != 0) SendAlertAndRaise(adDecodeError, seInvalidMessage);
      DecryptPremaster(encrypted);
    }
  } catch (const EHxAlertError&) {
    throw;
  } catch (const EHxError& e) {
    // A message that is too short becomes decode_error. Other errors come from our own side and
    // are passed on as they are.
    if (e.ErrorCode == seInvalidMessage) SendAlertAndRaise(adDecodeError, seInvalidMessage);
    throw;
  }
}

void TServerHandshakeLayer::DecryptPremaster(const TBytes& Encrypted) {
  THxCertificate* cert = GetFirstLocalCertificate();
  if (!cert) SendAlertAndRaise(adHandshakeFailure, seServerCertificateNotSpecified);
  const THxKey* key = cert->GetKey();
  const THxRSAKey* rsa = key ? key->GetRSAKey() : nullptr;
  if (!rsa || !key->GetIsPrivate())
    SendAlertAndRaise(adHandshakeFailure, seCertificateMustBePrivate);
  // RFC 5246 7.4.7.1: the random premaster is made first and chosen without a branch on the
  // padding, so that neither an alert nor the time tells a good padding from a bad one.
  TBytes random(48);
  KeyRandomBytes(random.data(), random.size());
  const Integer k = (rsa->GetModulus().BitCount() + 7) / 8;
  TBytes em;
  // The ciphertext's length and range are public: no secret decides them.
  if (Integer(Encrypted.size()) == k) {
    const TBigIntegerPtr c = TBigInteger::CreateFromBytes(Encrypted);
    if (c->IsLess(rsa->GetModulus())) em = rsa->PrivateOp(*c)->GetBytesPadded(k);
  }
  Byte good = 0;
  // The expected block is 00 02, nonzero padding, 00 and the 48-byte premaster. With k = 256, sep
  // is 207, the padding fills bytes 2 to 206 and the premaster starts at 208. The bound of 59
  // leaves at least 8 padding bytes: for k = 59, sep is 10 and the padding is bytes 2 to 9.
  if (Integer(em.size()) == k && k >= 11 + 48) {
    const Integer sep = k - 49;
    good = EqualMask(em[0], 0) & EqualMask(em[1], 2) & EqualMask(em[size_t(sep)], 0);
    // Goes through all padding bytes even after a mismatch; a single zero among them turns good to
    // 0 for the rest of the loop.
    for (Integer i = 2; i < sep; ++i) good &= Byte(~EqualMask(em[size_t(i)], 0));
    // The premaster begins with the version from the body of the ClientHello, not the one
    // negotiated, so the comparison uses legacyVersion_.
    good &= EqualMask(em[size_t(sep + 1)], legacyVersion_.Major) &
            EqualMask(em[size_t(sep + 2)], legacyVersion_.Minor);
  } else {
    // Gives the loop below 48 bytes to read while good stays 0, so the random premaster is the one
    // taken.
    em.assign(size_t(std::max<Integer>(k, 49)), 0);
  }
  premaster_.assign(48, 0);
  const size_t from = em.size() - 48;
  // With good at 0xFF each byte comes from the decrypted block, with 0 from the random bytes. In
  // the second case the keys differ from the client's and the handshake fails only at a later
  // step, without a hint about the padding.
  for (size_t i = 0; i < 48; ++i)
    premaster_[i] = Byte((em[from + i] & good) | (random[i] & Byte(~good)));
  WipeBytes(em);
  WipeBytes(random);
}

void TServerHandshakeLayer::AfterClientKeyExchange() {
  // Done after the message has been processed, not within it, because an extended master secret is
  // derived from a transcript that includes the ClientKeyExchange.
  GetProtocolService()->DeriveMasterSecret(premaster_);
  WipeBytes(premaster_);
  premaster_.clear();
}

void TServerHandshakeLayer::SendCertificateRequest() {
  Message.Reset(htCertificateRequest);
  GetProtocolService()->WriteCertificateRequest(Message, Options->CertificateRequestNames);
  SendHandshakeMessage(Message);
}

void TServerHandshakeLayer::SendServerHelloDone() {
  Message.Reset(htServerHelloDone);
  SendHandshakeMessage(Message);
}

void TServerHandshakeLayer::ProcessFinished(THandshakeMessage& Message) {
  const Integer count = Message.DataEnd - Message.BodyOffset;
  // The client's verify data is kept for a later renegotiation, in which the client must repeat it
  // in its renegotiation_info.
  if (auto* info = Options->ServerHelloExtensions->Find<TTLSRenegotiationIndicationExtension>())
    info->SetClientVerifyData(Message.Data(), Message.BodyOffset, count);
  GetProtocolService()->CheckFinished(Message.Data(), Message.BodyOffset, count);
}

void TServerHandshakeLayer::AfterClientFinished() {
  auto* service = GetProtocolService();
  if (GetProtocol() == spTls13) {
    // The client's Finished was its last message under the handshake keys, so the read side
    // changes only now. The resumption secret also depends on that Finished and must exist before
    // a ticket is written.
    ChangeCipher(cpRemote);
    service->ComputeResumptionSecret();
    for (Integer i = 0; i < Options->TicketCount; ++i) SendNewSessionTicket();
  } else if (!Resumed) {
    // Below TLS 1.3 the ticket goes before ChangeCipherSpec, so our Finished covers it. At most
    // one is sent here, while TicketCount is the number of tickets under TLS 1.3.
    if (Options->ServerHelloExtensions->Find<TTLSSessionTicketExtension>() &&
        Options->TicketCount > 0)
      SendNewSessionTicket();
    SendChangeCipherSpec();
    SendFinished();
  }
  SessionEstablished = true;
  SetInHandshake(false);
  HandshakeFinished = true;
  RenegotiationPending = false;
  // The keys are installed by now, so the key exchange state can go. The transcript is cleared as
  // well, so that a renegotiation hashes its own messages only.
  FreeState();
  ClearHandshakeData();
  retry_ = false;
}

void TServerHandshakeLayer::SendNewSessionTicket() {
  if (GetProtocol() == spSsl3) return;
  Message.Reset(htNewSessionTicket);
  GetProtocolService()->WriteNewSessionTicket(Message, *SessionInfo);
  Message.WriteHeader();
  // SendHandshakeMessage is not used because the protocols differ: a TLS 1.3 ticket follows the
  // handshake and is not part of its transcript, while below TLS 1.3 our Finished has to cover it.
  // The header is written first, as it is hashed too.
  if (GetProtocol() != spTls13) GetProtocolService()->UpdateTranscript(Message);
  RecordLayer->SendMessage(Message);
}

void TServerHandshakeLayer::Renegotiate() {
  if (GetProtocol() == spTls13) return;
  if (auto* info = Options->ClientHelloExtensions->Find<TTLSRenegotiationIndicationExtension>())
    info->StartRenegotiation();
  // HelloRequest is sent directly through the record layer without updating the transcript, since
  // the handshake hashes leave this message out. The new handshake begins only with the client's
  // ClientHello.
  Message.Reset(htHelloRequest);
  Message.WriteHeader();
  RecordLayer->SendMessage(Message);
}
