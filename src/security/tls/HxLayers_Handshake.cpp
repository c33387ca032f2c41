/*
 * Turns the records of one TLS connection into an ordered handshake and switches the connection's
 * keys as it proceeds. Handshake records pass through ProcessHandshakeRecord, which cuts out
 * messages and runs ProcessMessage, the transcript update and AfterMessage on each; outgoing
 * messages take the mirrored path through SendHandshakeMessage. Version-dependent work goes to the
 * protocol service, which SelectProtocol may replace halfway through a handshake. Up to TLS 1.2,
 * keys are installed around ChangeCipherSpec from PendingCipherSuite; TLS 1.3 key updates go
 * through ChangeCipher. LastMessageType carries both the expected message order and the
 * close_notify state, so receiving, alert handling and shutdown all depend on it.
 */
#include "security/tls/HxLayers_Handshake.h"

#include <algorithm>
#include <cstring>

#include "crypto/NyCryptoUtils.h"
#include "crypto/NyRNG.h"
#include "security/foundation/HxUtils.h"
#include "security/tls/HxLayers_CertificateChain.h"
#include "security/tls/HxLayers_Record.h"

NY_CLASS_IMPL(EHxAlertError, EHxError)

namespace {
// A copy of an alert error keeps its class when it moves between threads.
struct TAlertErrorRegistration {
  // Runs during static initialization, where an escaping exception would terminate the program, so
  // it has to be caught here.
  TAlertErrorRegistration() {
    try {
      RegisterExceptionClass<EHxAlertError>();
    } catch (...) {
      // Without the class a copied alert error is a plain exception; nothing fails.
    }
  }
} theAlertErrorRegistration;

// The role methods raise at run time instead of being pure virtual, which keeps the base a
// concrete class with usable class metadata.
[[noreturn]] void NotOverridden() {
  throw EHxError(seNotOverriddenMethod);
}
}  // namespace

std::unique_ptr<THandshakeLayer> THandshakeLayerClass::CreateLayer(TRecordLayer*,
                                                                   THxSecurityOptions*) const {
  throw EAbstractError(SAbstractError);
}

NY_HANDSHAKE_LAYER_CLASS_IMPL(THandshakeLayer, TObject)

THandshakeLayer::THandshakeLayer(TRecordLayer* RecordLayer, THxSecurityOptions* Options)
    : RecordLayer(RecordLayer), Options(Options) {
  // Within this body RecordLayer and Options name the parameters, not the members; both hold the
  // same pointers.
  if (!RecordLayer || !Options) throw EHxError(seInvalidInputArgs);
  // inHandshake_ is already true at construction, and SetInHandshake(true) stores a time only on a
  // change from false, so the first handshake's clock has to be started here.
  handshakeStart_.store(GetTickCount64());
  Random = SharedRandom();
  if (!Random) throw Exception(sinternalerror);
  // Must exist before SetProtocolService below, which writes the protocol into it. A session
  // copied in from the options therefore has its protocol overwritten by the lowest allowed one
  // until SelectProtocol changes it.
  SessionInfo = std::make_unique<THxSSLSessionInfo>();
  HelloRandoms.assign(64, 0);
  reassembly_.resize(InitialReassemblySize);
  // The cap is written back into the options object, so its owner sees the reduced value as well.
  if (Options->TicketLifetime > MaxTicketLifetime) Options->TicketLifetime = MaxTicketLifetime;
  if (Options->SessionInfo && Options->SessionInfo->GetEnabled())
    Options->SessionInfo->AssignTo(SessionInfo.get());
  SetProtocolService(THandshakeProtocolService::Create(
      THxSSLVersionHelper::GetLowestProtocol(Options->Protocols), this, Options->ConnectionEnd));
  // Init is virtual: the descendants call their own once they are built.
  THandshakeLayer::Init();
}

THandshakeLayer::~THandshakeLayer() {
  // Destructors are noexcept by default: an exception leaving this one would terminate the
  // process.
  try {
    ClearHandshakeData();
    THandshakeLayer::FreeState();
  } catch (...) {
    // A destructor has no caller to tell.
  }
}

// Resets only these two flags. ProtocolFixed, HandshakeFinished and SessionEstablished keep their
// values.
void THandshakeLayer::Init() {
  ChangeCipherSpecSent = false;
  Resumed = false;
}

void THandshakeLayer::FreeState() {
  WipeBytes(HelloRandoms);
  PendingCipherSuite.reset();
}

void THandshakeLayer::ProcessMessage(THandshakeMessage&) {
  NotOverridden();
}

void THandshakeLayer::AfterMessage(THxHandshakeType) {
  NotOverridden();
}

// Refusing null before the old service is given up keeps service_ non-null for the layer's whole
// life; GetProtocol and most other methods use it without a check.
void THandshakeLayer::SetProtocolService(std::unique_ptr<THandshakeProtocolService> Service) {
  if (!Service) throw EHxError(seInvalidInputArgs);
  service_ = std::move(Service);
  SessionInfo->Protocol = service_->GetProtocol();
}

void THandshakeLayer::ClearHandshakeData() {
  if (service_) service_->ClearHandshakeData();
}

void THandshakeLayer::StartHandshake() {
  NotOverridden();
}

void THandshakeLayer::Renegotiate() {
  NotOverridden();
}

namespace {
// The types that exist only inside the engine (shutdown states and the like) never arrive.
bool IsWireHandshakeType(THxHandshakeType Type) {
  // Relies on the order of the enumeration: a type meant to be accepted from the peer needs a
  // value below htMessageHash.
  return Type < htMessageHash;
}

// Messages after which the keys change: they must start a record and follow nothing pending.
bool MustStartRecord(THxHandshakeType Type) {
  return Type == htClientHello || Type == htServerHello || Type == htEndOfEarlyData ||
         Type == htKeyUpdate;
}
}  // namespace

THxSSLStatus THandshakeLayer::ProcessHandshakeRecord(TRecordMessage& Record) {
  if (Record.PlainLength <= 0) SendAlertAndRaise(adDecodeError, seInvalidMessage);
  // The caller already holds this lock, so it has to allow the same thread to enter again. Holding
  // it over the whole loop keeps other threads from writing records between a message and the key
  // changes it causes.
  std::lock_guard<TCriticalSection> guard(RecordLayer->WriteLock());
  const bool hadPending = pending_ > 0;
  TBytes* buffer;
  Integer position, end;
  // With nothing carried over, messages are parsed in place in the record. Otherwise the record is
  // appended to the carried bytes: 10 pending bytes and a record of 20 give one run of 30, parsed
  // from position 0.
  if (!hadPending) {
    buffer = Record.PlainData;
    position = Record.RecordStart;
    end = Record.RecordStart + Record.PlainLength;
  } else {
    const Integer needed = pending_ + Record.PlainLength;
    if (needed > Integer(reassembly_.size())) reassembly_.resize(size_t(needed));
    std::memcpy(reassembly_.data() + pending_, Record.PlainData->data() + Record.RecordStart,
                size_t(Record.PlainLength));
    buffer = &reassembly_;
    position = 0;
    end = needed;
  }
  try {
    bool first = true;
    // Four bytes are the message header: one for the type, three for the big-endian length. The
    // header 0B 00 01 2C announces 300 body bytes, so the message takes 304 bytes and the next one
    // starts there.
    while (end - position >= 4) {
      const Byte* header = buffer->data() + position;
      const Integer length = (Integer(header[1]) << 16) | (Integer(header[2]) << 8) | header[3];
      // Checked before waiting for the body. It also bounds what is carried over: an incomplete
      // message leaves at most 4 + 262144 - 1 = 262147 bytes pending.
      if (length > MaxHandshakeMessageSize)
        SendAlertAndRaise(adIllegalParameter, seInvalidMessageLength);
      if (length > end - position - 4) break;
      THandshakeMessage message(*buffer, position);
      const THxHandshakeType type = message.MessageType;
      // hadPending describes the whole record, not just its first message. A Finished may follow
      // other messages within one record, but not in a record that continues an earlier fragment.
      if (!IsWireHandshakeType(type) || (MustStartRecord(type) && (!first || hadPending)) ||
          (type == htFinished && hadPending))
        SendAlertAndRaise(adUnexpectedMessage, seUnexpectedPacketType);
      first = false;
      ProcessMessage(message);
      {
        // Set after ProcessMessage, which can therefore still read the preceding type to check the
        // order, and before AfterMessage, which already sees the current one.
        std::lock_guard<TCriticalSection> lastGuard(Lock);
        LastMessageType = type;
      }
      // Added after processing, so that a Finished is checked against what precedes it. The
      // service may have been replaced while the message was processed.
      if (type != htHelloRequest && type != htKeyUpdate) service_->UpdateTranscript(message);
      AfterMessage(type);
      position += 4 + length;
    }
  } catch (...) {
    // Drops the partial data, so a later record is not joined to the remains of a failed one.
    pending_ = 0;
    throw;
  }
  // What is left is a header cut short or a message whose body is not complete yet; zero when the
  // record ended on a message boundary.
  const Integer rest = end - position;
  if (rest > 0) {
    if (rest > Integer(reassembly_.size())) reassembly_.resize(size_t(rest));
    // The source may be reassembly_ itself, with overlapping ranges, hence memmove. In that case
    // the resize above cannot happen, since the rest is never larger than the buffer it came from.
    std::memmove(reassembly_.data(), buffer->data() + position, size_t(rest));
  }
  pending_ = rest;
  return ssOK;
}

THxSSLStatus THandshakeLayer::ProcessChangeCipherSpec(TRecordMessage& Record) {
  // The body is exactly one byte with the value 1.
  if (Record.PlainLength != 1 || (*Record.PlainData)[size_t(Record.RecordStart)] != 1)
    SendAlertAndRaise(adDecodeError, seInvalidMessage);
  const THxHandshakeType last = GetLastMessageType();
  if (GetProtocol() == spTls13) {
    // The compatibility ChangeCipherSpec (RFC 8446 D.4) changes nothing.
    if (last != htClientHello && last != htServerHello)
      SendAlertAndRaise(adUnexpectedMessage, seUnexpectedPacketType);
    return ssMessageIncomplete;
  }
  // LastMessageType records received messages only, so the test asks what the peer sent just
  // before. In a full handshake a client with a certificate must have proved its key with
  // CertificateVerify, while one without a certificate ends with ClientKeyExchange. A server may
  // put a NewSessionTicket before its ChangeCipherSpec.
  bool expected;
  if (GetConnectionEnd() == ceServer) {
    if (Resumed)
      expected = last == htClientHello;
    else
      expected = last == (PeerCertificate ? htCertificateVerify : htClientKeyExchange);
  } else if (Resumed) {
    expected = last == htServerHello || last == htNewSessionTicket;
  } else {
    expected = last == htServerHelloDone || last == htNewSessionTicket;
  }
  if (!expected) SendAlertAndRaise(adUnexpectedMessage, seUnexpectedPacketType);
  std::lock_guard<TCriticalSection> guard(RecordLayer->WriteLock());
  // One suite is derived for both directions, and whichever side changes first creates it. A
  // server in a full handshake installs its read half here, and SendChangeCipherSpec later takes
  // the write half from the same object; in a resumption the order is reversed.
  if (!PendingCipherSuite)
    PendingCipherSuite = service_->CreateCipherSuite(service_->GetCipherSuiteDescriptor(), cpBoth);
  RecordLayer->SetReadCipher(std::move(PendingCipherSuite->DecryptCipher),
                             PendingCipherSuite->DecryptFixedIV,
                             std::move(PendingCipherSuite->DecryptMAC));
  ReleasePendingCipherSuite();
  {
    std::lock_guard<TCriticalSection> lastGuard(Lock);
    LastMessageType = htChangeCipherSpec;
  }
  return ssMessageIncomplete;
}

// A moved-out cipher pointer is null, which is how an installed direction is recognised. While one
// half is still waiting, the suite has to stay.
void THandshakeLayer::ReleasePendingCipherSuite() {
  // Once both directions are installed the next handshake builds a suite of its own.
  if (PendingCipherSuite && !PendingCipherSuite->EncryptCipher &&
      !PendingCipherSuite->DecryptCipher)
    PendingCipherSuite.reset();
}

void THandshakeLayer::SendChangeCipherSpec() {
  // A repeated call within one handshake does nothing. SendFinished clears the flag so that the
  // next handshake can send its own.
  if (ChangeCipherSpecSent) return;
  std::lock_guard<TCriticalSection> guard(RecordLayer->WriteLock());
  const Byte body = 1;
  // Goes out before the new write cipher is installed, so the ChangeCipherSpec itself still
  // travels under the old protection and the following record is the first under the new one.
  RecordLayer->SendData(&body, 1, ctChangeCipherSpec);
  ChangeCipherSpecSent = true;
  // Under TLS 1.3 the record is sent for compatibility only, and the keys stay as they are.
  if (GetProtocol() == spTls13) return;
  if (!PendingCipherSuite)
    PendingCipherSuite = service_->CreateCipherSuite(service_->GetCipherSuiteDescriptor(), cpBoth);
  RecordLayer->SetWriteCipher(std::move(PendingCipherSuite->EncryptCipher),
                              PendingCipherSuite->EncryptFixedIV,
                              std::move(PendingCipherSuite->EncryptMAC));
  ReleasePendingCipherSuite();
}

// Local means what this side writes, remote what it reads. The suite is built from the service's
// current secrets, so those must be advanced before the call, as both KeyUpdate paths do.
void THandshakeLayer::ChangeCipher(TCipherPart Part) {
  std::unique_ptr<TCipherSuite> suite =
      service_->CreateCipherSuite(service_->GetCipherSuiteDescriptor(), Part);
  if (!suite) throw EHxError(seInvalidInputArgs);
  if (Part == cpLocal || Part == cpBoth)
    RecordLayer->SetWriteCipher(std::move(suite->EncryptCipher), suite->EncryptFixedIV,
                                std::move(suite->EncryptMAC));
  if (Part == cpRemote || Part == cpBoth)
    RecordLayer->SetReadCipher(std::move(suite->DecryptCipher), suite->DecryptFixedIV,
                               std::move(suite->DecryptMAC));
}

void THandshakeLayer::SendKeyUpdate(THxKeyUpdateRequest Request) {
  // No application record may pass between the KeyUpdate and the new write keys.
  std::lock_guard<TCriticalSection> guard(RecordLayer->WriteLock());
  Message.Reset(htKeyUpdate);
  Message.WriteUInt8(Byte(Request));
  Message.WriteHeader();
  // Sent straight to the record layer because SendHandshakeMessage would add it to the transcript.
  // It still uses the old write keys; the peer switches its read keys only after reading it.
  RecordLayer->SendMessage(Message);
  // Each side advances the secret it writes with: the server its server traffic secret, the client
  // its client traffic secret. ProcessKeyUpdate does the opposite.
  if (GetConnectionEnd() == ceServer)
    service_->UpdateServerTrafficSecret();
  else
    service_->UpdateClientTrafficSecret();
  ChangeCipher(cpLocal);
}

void THandshakeLayer::ProcessKeyUpdate(THandshakeMessage& Received) {
  if (Received.DataEnd - Received.BodyOffset != 1)
    SendAlertAndRaise(adDecodeError, seInvalidMessage);
  // Any KeyUpdate from the peer ends a pending request, whether or not it was sent in answer to
  // one.
  RenegotiationPending = false;
  Received.ReadOffset = Received.BodyOffset;
  const Byte request = Received.ReadUInt8();
  if (request > kurUpdateRequested) SendAlertAndRaise(adIllegalParameter, seInvalidMessage);
  // Only noted here; AnswerKeyUpdate sends the reply later, once the read keys have changed.
  KeyUpdateRequested = request == kurUpdateRequested;
  if (GetConnectionEnd() == ceServer)
    service_->UpdateClientTrafficSecret();
  else
    service_->UpdateServerTrafficSecret();
  ChangeCipher(cpRemote);
}

void THandshakeLayer::SelectProtocol(THxSSLProtocol Protocol) {
  const THxSSLProtocol current = GetProtocol();
  // Once the version is fixed, naming the same one again is accepted and any other is refused,
  // even if the options allow it.
  if (ProtocolFixed) {
    if (Protocol != current) SendAlertAndRaise(adProtocolVersion, seNotAgreeOnProtocol);
    return;
  }
  // The range test comes first so that ProtocolBit is never asked for a value beyond the known
  // versions.
  if (Protocol > spTls13 || !(Options->Protocols & ProtocolBit(Protocol)))
    SendAlertAndRaise(adProtocolVersion, seNotAgreeOnProtocol);
  if (Protocol == current) return;
  // The new service is built from the current one, which must stay alive until that is done. If
  // creation throws, the current service remains installed.
  std::unique_ptr<THandshakeProtocolService> next;
  try {
    next = THandshakeProtocolService::Create(Protocol, service_.get(), GetConnectionEnd());
  } catch (const EHxError& e) {
    // A version without a service of its own here cannot be agreed on.
    if (e.ErrorCode == seNotAgreeOnProtocol)
      SendAlertAndRaise(adProtocolVersion, seNotAgreeOnProtocol);
    throw;
  }
  SetProtocolService(std::move(next));
}

void THandshakeLayer::SendHandshakeMessage(THandshakeMessage& Outgoing) {
  // The header comes first because the transcript covers it, length included. The transcript is
  // updated before sending, so it already contains this message when the peer's reply is handled.
  Outgoing.WriteHeader();
  service_->UpdateTranscript(Outgoing);
  RecordLayer->SendMessage(Outgoing);
}

void THandshakeLayer::SendCertificate(const std::vector<THxCertificate*>* Certificates) {
  Message.Reset(htCertificate);
  service_->WriteCertificateList(Message, Certificates);
  SendHandshakeMessage(Message);
}

void THandshakeLayer::SendCertificateVerify(THxCertificate* Certificate) {
  Message.Reset(htCertificateVerify);
  service_->SignCertificateVerify(Message, Certificate);
  SendHandshakeMessage(Message);
}

void THandshakeLayer::SendFinished() {
  Message.Reset(htFinished);
  // Computed before SendHandshakeMessage adds this Finished to the transcript: the verify data
  // covers only the messages before it.
  service_->MakeFinished(Message);
  // The verify data of this Finished is what the next renegotiation_info must carry.
  const Integer count = Message.DataEnd - Message.BodyOffset;
  const bool server = GetConnectionEnd() == ceServer;
  TTLSHelloExtensions* hello =
      server ? Options->ServerHelloExtensions : Options->ClientHelloExtensions;
  if (hello) {
    if (auto* info = hello->Find<TTLSRenegotiationIndicationExtension>()) {
      if (server)
        info->SetServerVerifyData(Message.Data(), Message.BodyOffset, count);
      else
        info->SetClientVerifyData(Message.Data(), Message.BodyOffset, count);
    }
  }
  SendHandshakeMessage(Message);
  HandshakeFinished = true;
  ChangeCipherSpecSent = false;
}

// Compares pointers, not contents, so the same object held by both the layer and the session is
// kept once. Null is ignored.
void THandshakeLayer::KeepEarlierPeerCertificate(const std::shared_ptr<THxCertificate>& Cert) {
  if (Cert && std::find(earlierPeerCertificates_.begin(), earlierPeerCertificates_.end(), Cert) ==
                  earlierPeerCertificates_.end())
    earlierPeerCertificates_.push_back(Cert);
}

void THandshakeLayer::ReleasePeerCertificate() {
  KeepEarlierPeerCertificate(PeerCertificate);
  PeerCertificate.reset();
}

// The session may hold a different object from the layer's, for instance one copied in from the
// options, so both references are kept before they are dropped.
void THandshakeLayer::ForgetPeerCertificate() {
  ReleasePeerCertificate();
  KeepEarlierPeerCertificate(SessionInfo->PeerCertificate);
  SessionInfo->PeerCertificate.reset();
}

std::shared_ptr<THxCertificate> THandshakeLayer::AdoptPeerCertificate(
    std::unique_ptr<THxCertificate> Cert) {
  // The same certificate shown again is the object handed out before: a peer that renegotiates
  // over and over makes us keep one object per certificate, not one per handshake.
  for (auto it = earlierPeerCertificates_.begin(); it != earlierPeerCertificates_.end(); ++it)
    if ((*it)->GetRawData() == Cert->GetRawData()) {
      // Copied before the erase, which would otherwise drop what may be the last reference. The
      // object leaves the list while it is the current certificate and returns through
      // ReleasePeerCertificate, so it appears there only once.
      std::shared_ptr<THxCertificate> earlier = *it;
      earlierPeerCertificates_.erase(it);
      return earlier;
    }
  return std::shared_ptr<THxCertificate>(Cert.release());
}

// Only RSA and DSA keys are measured; other algorithms are skipped. A key of exactly the minimum
// passes: with a minimum of 2048, 2048 bits are accepted and 2047 are not.
void THandshakeLayer::CheckPeerKeyLengths(const std::vector<THxCertificate*>& Chain) {
  const Integer least =
      Options->IgnoreServerCertificateInsecurity ? LeastPeerKeyLength : MinPeerKeyLength;
  for (size_t i = 0; i < Chain.size(); ++i) {
    const THxKey* key = nullptr;
    try {
      key = Chain[i]->GetKey();
    } catch (const Exception&) {
      key = nullptr;
    }
    // An issuer whose key cannot be read fails the chain check itself.
    if (!key || (key->GetAlgorithm() != aaRSA && key->GetAlgorithm() != aaDSA)) continue;
    if (key->GetBitCount() >= least) continue;
    // The peer's own key is a parameter of this handshake; an issuer's only vouches for it.
    SendAlertAndRaise(i == 0 ? adInsufficientSecurity : adBadCertificate,
                      EHxError::CreateFmt(serrorpublickeylength, {least}, seErrorPublicKeyLength));
  }
}

void THandshakeLayer::ProcessCertificate(THandshakeMessage& Received) {
  // Whatever this message holds, it replaces the identity of an earlier handshake.
  ForgetPeerCertificate();
  TCertificateMessageList list;
  service_->ReadCertificateList(Received, list);

  // Only a client may answer with no certificate. The callback can refuse that by setting a status
  // bit; without a callback it is accepted. PeerCertificate then stays null, which makes
  // ProcessChangeCipherSpec expect ClientKeyExchange instead of CertificateVerify.
  if (list.empty()) {
    if (GetConnectionEnd() != ceServer)
      SendAlertAndRaise(adDecodeError, sePeerCertificateNotReceived);
    if (Options->OnRemoteCertificateValidation) {
      THxCertificateStatusSet status = 0;
      const std::vector<THxCertificate*> none;
      Options->OnRemoteCertificateValidation(this, nullptr, none, status);
      if (status != 0) SendAlertAndRaise(adBadCertificate, seCertificateNotValid);
    }
    return;
  }

  PeerCertificate = AdoptPeerCertificate(std::move(list.front()));
  SessionInfo->PeerCertificate = PeerCertificate;

  const THxKey* key = nullptr;
  try {
    key = PeerCertificate->GetKey();
  } catch (const Exception&) {
    key = nullptr;
  }
  if (!key) SendAlertAndRaise(adUnsupportedCertificate, seInvalidPublicKeyAlgorithm);
  if (key->GetAlgorithm() == aaDSA)
    SendAlertAndRaise(adHandshakeFailure, seInvalidPublicKeyAlgorithm);
  std::vector<THxCertificate*> chain;
  chain.reserve(list.size());
  chain.push_back(PeerCertificate.get());
  // Starts at 1 because the first entry was moved into PeerCertificate and is null now. The
  // issuers are still owned by list, so these raw pointers are valid only until this method
  // returns.
  for (size_t i = 1; i < list.size(); ++i) chain.push_back(list[i].get());
  // The peer's own key is checked even when its certificate is trusted without a check.
  CheckPeerKeyLengths({chain.front()});

  // Verification is on unless the callback turns it off. Skipping it bypasses the issuer key
  // lengths and the chain status, but not the checks on the peer's own key above.
  bool verify = true;
  if (Options->OnNeedVerifyCertificate) Options->OnNeedVerifyCertificate(verify);
  if (!verify || Options->TrustServerCertificate) return;

  CheckPeerKeyLengths(chain);
  const THxCertificateStatusSet status = VerifyPeerChain(chain);

  THxCertificateStatusSet ignored = 0;
  if (Options->IgnoreServerCertificateValidity)
    ignored |= StatusBit(csOtherError) | StatusBit(csExpired);
  if (Options->IgnoreServerCertificateConstraints)
    ignored |= StatusBit(csInvalidBasicConstraints) | StatusBit(csInvalidKeyUsage);
  if (Options->IgnoreServerCertificateInsecurity) ignored |= StatusBit(csInsecureSignature);
  // Indexed by status value minus one, so the entries have to follow the order of
  // THxCertificateStatus; a new status needs its error code at the matching place.
  static constexpr THxErrorCode codes[] = {
      seCertificateNotValid, seCertNotValidityPeriod, seInsecureSignature,
      seForbiddenSignature,  seInvalidPolicies,       seUnknownCriticalExtension,
      seCRLNotFound,         seCRLIsNotValid,         seCertificateIsRevoked,
      seCertCANotValid,      seCertKeyUsageNotValid,  seIssuerNotEqualSubject,
      seInvalidSubjectName,  seCertNotTrusted,        seCertSignatureNotValid};
  // Runs from the highest status down and reports the first one not ignored. If a chain is both
  // expired and has an invalid signature while expiry is ignored, the signature error is raised.
  for (int bit = csInvalidSignature; bit >= csOtherError; --bit) {
    const THxCertificateStatusSet mask = StatusBit(THxCertificateStatus(bit));
    if ((status & mask) && !(ignored & mask)) SendAlertAndRaise(adBadCertificate, codes[bit - 1]);
  }
  // The other certificates of the list go with it.
}

THxCertificateStatusSet THandshakeLayer::VerifyPeerChain(std::vector<THxCertificate*>& Chain) {
  // This and ServerName below are written into the connection's options and stay set after the
  // check.
  Options->SortCertificateChain = true;
  // Only a client checks a host name: the server's certificate against the name it asked for.
  // A client certificate is checked for client authentication alone.
  if (GetConnectionEnd() == ceClient && Options->ClientHelloExtensions) {
    if (const auto* sni = Options->ClientHelloExtensions->Find<TTLSServerNameExtension>())
      if (sni->HostNames.Count() > 0)
        Options->ServerName = sni->HostNames[sni->HostNames.Count() - 1];
  }
  try {
    return THxTLSCertificateChain::VerifyServerChain(Chain, *Options);
  } catch (const EHxError& e) {
    // Only a missing certificate is turned into an alert here; other errors pass on unchanged.
    if (e.ErrorCode == seCertificateNotExists)
      SendAlertAndRaise(adHandshakeFailure, seCertificateNotExists);
    throw;
  }
}

void THandshakeLayer::VerifyCertificateVerifyMessage(THandshakeMessage& Received) {
  service_->VerifyCertificateVerify(Received, PeerCertificate.get());
}

bool THandshakeLayer::IsPostHandshakeAuthAllowed() const {
  return GetProtocol() == spTls13 && Options->ClientHelloExtensions &&
         Options->ClientHelloExtensions->Find<TTLSPostHandshakeAuthExtension>() != nullptr;
}

THxCertificate* THandshakeLayer::GetFirstLocalCertificate() const {
  return LocalCertificates.empty() ? nullptr : LocalCertificates.front();
}

TBytes THandshakeLayer::GenerateRandom() {
  // Most significant byte first: a time of 0x65A1B2C3 gives 65 A1 B2 C3.
  const UInt32 now = GetLocalUnixTime();
  return TBytes{Byte(now >> 24), Byte(now >> 16), Byte(now >> 8), Byte(now)};
}

THxSSLProtocol THandshakeLayer::GetProtocol() const {
  return service_->GetProtocol();
}

void THandshakeLayer::SendAlertAndRaise(THxAlertDescription Description, THxErrorCode Code) {
  // The alert has to go out before the throw. EHxAlertError then tells a handler that the peer has
  // already been informed.
  SendAlert(Description);
  throw EHxAlertError(Code);
}

void THandshakeLayer::SendAlertAndRaise(THxAlertDescription Description, const EHxError& Error) {
  SendAlert(Description);
  throw EHxAlertError(Error.Message, Error.ErrorCode);
}

void THandshakeLayer::SendAlert(THxAlertDescription Description) {
  // A certificate the peer cannot use ends the connection, so its alerts go out fatal; TLS 1.3
  // knows no warning but the two closure alerts (RFC 8446 6.2).
  const bool warning = Description == adCloseNotify || Description == adUserCanceled ||
                       (Description == adNoRenegotiation && GetProtocol() != spTls13);
  const Byte body[2] = {AlertLevelCodes[warning ? alWarning : alFatal],
                        THxLayersHelper::GetAlertDescriptionCode(Description)};
  RecordLayer->SendData(body, 2, ctAlert);
}

// A fatal alert from the peer raises plain EHxError, not EHxAlertError, since this side has sent
// nothing.
THxSSLStatus THandshakeLayer::ProcessAlert(TRecordMessage& Record) {
  if (Record.PlainLength != 2) SendAlertAndRaise(adDecodeError, seInvalidMessage);
  const Byte* body = Record.PlainData->data() + Record.RecordStart;
  const bool closure = body[1] == AlertDescriptionCodes[adCloseNotify] ||
                       body[1] == AlertDescriptionCodes[adUserCanceled];
  // Under TLS 1.3 every alert but the closure alerts is an error whatever its level says.
  if (body[0] == AlertLevelCodes[alFatal] || (!closure && GetProtocol() == spTls13))
    throw EHxError::CreateFmt(sfailurealert, {Integer(body[1])}, seFailureAlert);
  if (body[1] != AlertDescriptionCodes[adCloseNotify]) return ssOK;
  bool answer = false;
  {
    // If our close_notify is already out, the peer's completes the shutdown. Otherwise the state
    // becomes htShuttdownRecv and SendCloseNotify moves it to htShuttedDown while sending the
    // single answer. That call comes after this block because it takes Lock itself.
    std::lock_guard<TCriticalSection> guard(Lock);
    if (LastMessageType == htShuttdownSent || LastMessageType == htShuttedDown) {
      LastMessageType = htShuttedDown;
    } else {
      LastMessageType = htShuttdownRecv;
      answer = true;
    }
  }
  if (answer) SendCloseNotify();
  return ssShuttedDown;
}

void THandshakeLayer::SendCloseNotify() {
  {
    // The state advances under the lock before anything is written, so of two threads closing at
    // once only one sends the alert.
    std::lock_guard<TCriticalSection> guard(Lock);
    if (LastMessageType == htShuttdownSent || LastMessageType == htShuttedDown) return;
    LastMessageType = LastMessageType == htShuttdownRecv ? htShuttedDown : htShuttdownSent;
  }
  const Byte body[2] = {AlertLevelCodes[alWarning], AlertDescriptionCodes[adCloseNotify]};
  RecordLayer->SendData(body, 2, ctAlert);
}

void THandshakeLayer::RequestRenegotiation() {
  if (GetInHandshake() || RenegotiationPending) return;
  // Set before sending, so that further requests do nothing until the peer's KeyUpdate or the next
  // handshake clears it.
  RenegotiationPending = true;
  if (GetProtocol() == spTls13)
    SendKeyUpdate(kurUpdateRequested);
  else
    Renegotiate();
}

void THandshakeLayer::SetInHandshake(bool Value) {
  // The start time is stored before the flag changes, so a thread that sees a new handshake
  // running does not read the previous one's start.
  if (Value && !inHandshake_.load()) handshakeStart_.store(GetTickCount64());
  // exchange returns the old value; if nothing changed, the event is left alone.
  if (inHandshake_.exchange(Value) == Value) return;
  if (Value)
    RecordLayer->HandshakeDoneEvent().ResetEvent();
  else
    RecordLayer->HandshakeDoneEvent().SetEvent();
}

bool THandshakeLayer::AcceptsApplicationData() const {
  return !GetInHandshake() ||
         (SessionEstablished.load() && GetLastMessageType() != htChangeCipherSpec);
}

THxHandshakeType THandshakeLayer::GetLastMessageType() const {
  std::lock_guard<TCriticalSection> guard(Lock);
  return LastMessageType;
}

void THandshakeLayer::AnswerKeyUpdate() {
  if (!KeyUpdateRequested) return;
  // The reply asks for no update in return, otherwise two peers would keep answering each other
  // without end.
  KeyUpdateRequested = false;
  SendKeyUpdate(kurUpdateNotRequested);
}
