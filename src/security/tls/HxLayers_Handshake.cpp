#include "security/tls/HxLayers_Handshake.h"

#include "crypto/NyCryptoUtils.h"
#include "crypto/NyRNG.h"
#include "security/foundation/HxUtils.h"
#include "security/tls/HxLayers_Record.h"

NY_CLASS_IMPL(EHxAlertError, EHxError)

namespace {
// A copy of an alert error keeps its class when it moves between threads.
struct TAlertErrorRegistration {
  TAlertErrorRegistration() {
    try {
      RegisterExceptionClass<EHxAlertError>();
    } catch (...) {
    }
  }
} theAlertErrorRegistration;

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
  if (!RecordLayer || !Options) throw EHxError(seInvalidInputArgs);
  Random = SharedRandom();
  if (!Random) throw Exception(sinternalerror);
  SessionInfo = std::make_unique<THxSSLSessionInfo>();
  HelloRandoms.assign(64, 0);
  reassembly_.resize(InitialReassemblySize);
  if (Options->TicketLifetime > MaxTicketLifetime) Options->TicketLifetime = MaxTicketLifetime;
  if (Options->SessionInfo && Options->SessionInfo->GetEnabled())
    Options->SessionInfo->AssignTo(SessionInfo.get());
  SetProtocolService(THandshakeProtocolService::Create(
      THxSSLVersionHelper::GetLowestProtocol(Options->Protocols), this, Options->ConnectionEnd));
  // Init is virtual: the descendants call their own once they are built.
  THandshakeLayer::Init();
}

THandshakeLayer::~THandshakeLayer() {
  try {
    ClearHandshakeData();
    THandshakeLayer::FreeState();
  } catch (...) {
  }
}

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

THxSSLStatus THandshakeLayer::ProcessHandshakeRecord(TRecordMessage&) {
  NotOverridden();
}

THxSSLStatus THandshakeLayer::ProcessChangeCipherSpec(TRecordMessage&) {
  NotOverridden();
}

void THandshakeLayer::SendKeyUpdate(THxKeyUpdateRequest) {
  NotOverridden();
}

void THandshakeLayer::ProcessKeyUpdate(THandshakeMessage&) {
  NotOverridden();
}

void THandshakeLayer::SelectProtocol(THxSSLProtocol) {
  NotOverridden();
}

void THandshakeLayer::ChangeCipher(TCipherPart) {
  NotOverridden();
}

void THandshakeLayer::SendChangeCipherSpec() {
  NotOverridden();
}

void THandshakeLayer::SendCertificate(const std::vector<THxCertificate*>*) {
  NotOverridden();
}

void THandshakeLayer::SendCertificateVerify(THxCertificate*) {
  NotOverridden();
}

void THandshakeLayer::SendFinished() {
  NotOverridden();
}

void THandshakeLayer::SendHandshakeMessage(THandshakeMessage&) {
  NotOverridden();
}

void THandshakeLayer::ProcessCertificate(THandshakeMessage&) {
  NotOverridden();
}

void THandshakeLayer::VerifyCertificateVerifyMessage(THandshakeMessage&) {
  NotOverridden();
}

bool THandshakeLayer::IsPostHandshakeAuthAllowed() const {
  NotOverridden();
}

THxCertificate* THandshakeLayer::GetFirstLocalCertificate() const {
  return LocalCertificates.empty() ? nullptr : LocalCertificates.front();
}

TBytes THandshakeLayer::GenerateRandom() {
  NotOverridden();
}

THxSSLProtocol THandshakeLayer::GetProtocol() const {
  return service_->GetProtocol();
}

void THandshakeLayer::SendAlertAndRaise(THxAlertDescription Description, THxErrorCode Code) {
  const bool warning = (Description >= adBadCertificate && Description <= adCertificateUnknown) ||
                       Description == adUserCanceled || Description == adNoRenegotiation;
  const Byte body[2] = {AlertLevelCodes[warning ? alWarning : alFatal],
                        THxLayersHelper::GetAlertDescriptionCode(Description)};
  RecordLayer->SendData(body, 2, ctAlert);
  throw EHxAlertError(Code);
}

THxSSLStatus THandshakeLayer::ProcessAlert(TRecordMessage& Record) {
  if (Record.PlainLength != 2) SendAlertAndRaise(adDecodeError, seInvalidMessage);
  const Byte* body = Record.PlainData->data() + Record.RecordStart;
  if (body[0] == AlertLevelCodes[alFatal])
    throw EHxError::CreateFmt(sfailurealert, {Integer(body[1])}, seFailureAlert);
  if (body[1] != AlertDescriptionCodes[adCloseNotify]) return ssOK;
  bool answer = false;
  {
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
    std::lock_guard<TCriticalSection> guard(Lock);
    if (LastMessageType == htShuttdownSent || LastMessageType == htShuttedDown) return;
    LastMessageType = LastMessageType == htShuttdownRecv ? htShuttedDown : htShuttdownSent;
  }
  const Byte body[2] = {AlertLevelCodes[alWarning], AlertDescriptionCodes[adCloseNotify]};
  RecordLayer->SendData(body, 2, ctAlert);
}

void THandshakeLayer::RequestRenegotiation() {
  if (GetInHandshake() || RenegotiationPending) return;
  RenegotiationPending = true;
  if (GetProtocol() == spTls13)
    SendKeyUpdate(kurUpdateRequested);
  else
    Renegotiate();
}

void THandshakeLayer::SetInHandshake(bool Value) {
  if (inHandshake_.exchange(Value) == Value) return;
  if (Value)
    RecordLayer->HandshakeDoneEvent().ResetEvent();
  else
    RecordLayer->HandshakeDoneEvent().SetEvent();
}

THxHandshakeType THandshakeLayer::GetLastMessageType() const {
  std::lock_guard<TCriticalSection> guard(Lock);
  return LastMessageType;
}
