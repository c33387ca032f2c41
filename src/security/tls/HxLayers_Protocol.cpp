#include "security/tls/HxLayers_Protocol.h"

#include <cstring>

#include "crypto/NyCryptoUtils.h"
#include "crypto/NyHash.h"
#include "crypto/NyRNG.h"
#include "security/foundation/HxUtils.h"
#include "security/tls/HxLayers_Handshake.h"
#include "security/tls/HxLayers_Tls.h"
#include "security/tls/HxLayers_Tls13.h"

namespace {
[[noreturn]] void NotOverridden() {
  throw EHxError(seNotOverriddenMethod);
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// THxTicketKeys

THxTicketKeys::THxTicketKeys(std::function<UInt32()> Clock) : clock_(std::move(Clock)) {}

THxTicketKeys::~THxTicketKeys() {
  WipeBytes(currentName_);
  WipeBytes(currentKey_);
  WipeBytes(previousName_);
  WipeBytes(previousKey_);
}

UInt32 THxTicketKeys::Now() const {
  return clock_ ? clock_() : GetLocalUnixTime();
}

void THxTicketKeys::GetTicketKeys(TBytes&, TBytes&) {
  NotOverridden();
}

TBytes THxTicketKeys::FindTicketKey(const TBytes&) {
  NotOverridden();
}

THxTicketKeys& ProcessTicketKeys() {
  static THxTicketKeys keys;
  return keys;
}

// ---------------------------------------------------------------------------------------------
// TMD5SHA1CryptoServiceProvider

NY_CLASS_IMPL(TMD5SHA1CryptoServiceProvider, THashAlgorithm)

TMD5SHA1CryptoServiceProvider::TMD5SHA1CryptoServiceProvider()
    : md5_(std::make_unique<THash_MD5>()), sha1_(std::make_unique<THash_SHA1>()) {}

TMD5SHA1CryptoServiceProvider::~TMD5SHA1CryptoServiceProvider() {
  WipeBytes(masterSecret_);
}

void TMD5SHA1CryptoServiceProvider::HashCore(const void* Data, Integer Offset, Integer Count) {
  md5_->HashCore(Data, Offset, Count);
  sha1_->HashCore(Data, Offset, Count);
}

TBytes TMD5SHA1CryptoServiceProvider::HashFinal() {
  if (protocol_ == spSsl3) throw EHxError(seNotAgreeOnProtocol);
  TBytes result = md5_->HashFinal();
  const TBytes sha1 = sha1_->HashFinal();
  result.insert(result.end(), sha1.begin(), sha1.end());
  return result;
}

void TMD5SHA1CryptoServiceProvider::Initialize() {
  md5_->Initialize();
  sha1_->Initialize();
}

void TMD5SHA1CryptoServiceProvider::SetMasterSecret(const TBytes& Value) {
  WipeBytes(masterSecret_);
  masterSecret_ = Value;
}

// ---------------------------------------------------------------------------------------------
// THandshakeProtocolService: construction and the transcript

NY_CLASS_IMPL(THandshakeProtocolService, TObject)

THandshakeProtocolService::THandshakeProtocolService(THandshakeLayer* Layer,
                                                     THxSSLConnectionEnd ConnectionEnd)
    : TicketKeys(&ProcessTicketKeys()), Layer(Layer), ConnectionEnd(ConnectionEnd) {
  if (!Layer) throw EHxError(seInvalidInputArgs);
}

THandshakeProtocolService::THandshakeProtocolService(THandshakeProtocolService* Previous,
                                                     THxSSLConnectionEnd ConnectionEnd)
    : TicketKeys(&ProcessTicketKeys()), Layer(nullptr), ConnectionEnd(ConnectionEnd) {
  if (!Previous) throw EHxError(seInvalidInputArgs);
  Layer = Previous->Layer;
  TicketKeys = Previous->TicketKeys;
  SecretObserver = Previous->SecretObserver;
  Transcript = std::move(Previous->Transcript);
  TranscriptLength = Previous->TranscriptLength;
  MasterSecret = std::move(Previous->MasterSecret);
  Previous->Transcript.clear();
  Previous->TranscriptLength = 0;
  Previous->HashedLength = -1;
  Previous->MasterSecret.clear();
}

THandshakeProtocolService::~THandshakeProtocolService() {
  ClearHandshakeData();
  WipeBytes(TranscriptHash);
}

std::unique_ptr<THandshakeProtocolService> THandshakeProtocolService::Create(
    THxSSLProtocol Protocol, THandshakeLayer* Layer, THxSSLConnectionEnd ConnectionEnd) {
  switch (Protocol) {
    case spTls1:
      return std::make_unique<TTls10HandshakeProtocol>(Layer, ConnectionEnd);
    case spTls11:
      return std::make_unique<TTls11HandshakeProtocol>(Layer, ConnectionEnd);
    case spTls12:
      return std::make_unique<TTls12HandshakeProtocol>(Layer, ConnectionEnd);
    case spTls13:
      return std::make_unique<TTls13HandshakeProtocol>(Layer, ConnectionEnd);
    default:
      throw EHxError(seNotAgreeOnProtocol);
  }
}

std::unique_ptr<THandshakeProtocolService> THandshakeProtocolService::Create(
    THxSSLProtocol Protocol, THandshakeProtocolService* Previous,
    THxSSLConnectionEnd ConnectionEnd) {
  if (!Previous) throw EHxError(seInvalidInputArgs);
  switch (Protocol) {
    case spTls1:
      return std::make_unique<TTls10HandshakeProtocol>(Previous, ConnectionEnd);
    case spTls11:
      return std::make_unique<TTls11HandshakeProtocol>(Previous, ConnectionEnd);
    case spTls12:
      return std::make_unique<TTls12HandshakeProtocol>(Previous, ConnectionEnd);
    case spTls13:
      return std::make_unique<TTls13HandshakeProtocol>(Previous, ConnectionEnd);
    default:
      throw EHxError(seNotAgreeOnProtocol);
  }
}

THxSSLCipherAlgorithm THandshakeProtocolService::GetCipherSuite() const {
  return Layer->GetSessionInfo().CipherAlgorithm;
}

const TCipherSuiteDescriptor& THandshakeProtocolService::GetCipherSuiteDescriptor() const {
  return TCipherSuites::GetDescriptor(GetCipherSuite());
}

void THandshakeProtocolService::ClearHandshakeData() {
  if (TranscriptLength > 0) WipeBuffer(Transcript.data(), size_t(TranscriptLength));
  TranscriptLength = 0;
  HashedLength = -1;
  WipeBytes(MasterSecret);
  MasterSecret.clear();
}

void THandshakeProtocolService::SetMasterSecret(const TBytes& Value) {
  WipeBytes(MasterSecret);
  MasterSecret = Value;
}

void THandshakeProtocolService::UpdateTranscript(const THandshakeMessage& Message) {
  UpdateTranscript(Message.Data().data() + Message.BodyOffset - 4,
                   Message.DataEnd - Message.BodyOffset + 4);
}

void THandshakeProtocolService::UpdateTranscript(const Byte* Data, Integer Count) {
  if (Count <= 0) return;
  const Integer needed = TranscriptLength + Count;
  if (needed > Integer(Transcript.size())) {
    Integer size = Transcript.empty() ? 16384 : Integer(Transcript.size()) * 3 / 2;
    if (size < needed) size = needed;
    TBytes grown(static_cast<size_t>(size));
    if (TranscriptLength > 0) {
      std::memcpy(grown.data(), Transcript.data(), size_t(TranscriptLength));
      WipeBuffer(Transcript.data(), size_t(TranscriptLength));
    }
    Transcript.swap(grown);
  }
  std::memcpy(Transcript.data() + TranscriptLength, Data, size_t(Count));
  TranscriptLength = needed;
}

const TBytes& THandshakeProtocolService::GetTranscriptHash() {
  if (!HandshakeHash) HandshakeHash = CreateHandshakeHash();
  if (HashedLength != TranscriptLength) {
    HandshakeHash->Initialize();
    HandshakeHash->HashCore(Transcript.data(), 0, TranscriptLength);
    TranscriptHash = HandshakeHash->HashFinal();
    HashedLength = TranscriptLength;
  }
  return TranscriptHash;
}

TBytes THandshakeProtocolService::HashTranscript(THxHashAlgorithm Algorithm) const {
  std::unique_ptr<THashAlgorithm> hash = CipherFactory::CreateHash(Algorithm);
  hash->HashCore(Transcript.data(), 0, TranscriptLength);
  return hash->HashFinal();
}

void THandshakeProtocolService::DeriveMasterSecret(const TBytes&) {
  NotOverridden();
}

THxSecurityOptions& THandshakeProtocolService::Options() const {
  return *Layer->GetOptions();
}

void THandshakeProtocolService::Alert(THxAlertDescription Description, THxErrorCode Code) const {
  Layer->SendAlertAndRaise(Description, Code);
}

void THandshakeProtocolService::ObserveSecret(std::string_view Label, const TBytes& Secret) const {
  if (SecretObserver) SecretObserver(Label, Secret);
}

// ---------------------------------------------------------------------------------------------
// The TLS 1.0/1.1 bodies and the tickets

void THandshakeProtocolService::WriteCertificateRequest(THandshakeMessage&,
                                                        const THxDistinguishedNameList*) {
  NotOverridden();
}

std::unique_ptr<THxDistinguishedNameList> THandshakeProtocolService::ReadCertificateRequest(
    THandshakeMessage&) {
  NotOverridden();
}

void THandshakeProtocolService::WriteCertificateList(THandshakeMessage&,
                                                     const std::vector<THxCertificate*>*) {
  NotOverridden();
}

void THandshakeProtocolService::ReadCertificateList(THandshakeMessage&, TCertificateMessageList&) {
  NotOverridden();
}

void THandshakeProtocolService::SignCertificateVerify(THandshakeMessage&, THxCertificate*) {
  NotOverridden();
}

void THandshakeProtocolService::SignServerParams(THandshakeMessage&, THxCertificate*) {
  NotOverridden();
}

void THandshakeProtocolService::VerifyServerParams(THandshakeMessage&, THxCertificate*) {
  NotOverridden();
}

void THandshakeProtocolService::VerifyCertificateVerify(THandshakeMessage&, THxCertificate*) {
  NotOverridden();
}

void THandshakeProtocolService::WriteNewSessionTicket(THandshakeMessage&, THxSSLSessionInfo&) {
  NotOverridden();
}

void THandshakeProtocolService::ReadNewSessionTicket(THandshakeMessage&, THxSSLSessionInfo&) {
  NotOverridden();
}

bool THandshakeProtocolService::AcceptTicket(THandshakeMessage&, TTLSHelloExtensions&,
                                             THxSSLSessionInfo&, Integer& Index) {
  Index = -1;
  NotOverridden();
}

void THandshakeProtocolService::GetTicketKeys(TBytes&, TBytes&) {
  NotOverridden();
}

TBytes THandshakeProtocolService::FindTicketKey(const THxNewSessionTicket&) {
  NotOverridden();
}

std::unique_ptr<THxNewSessionTicketExt> THandshakeProtocolService::SealTicket(THxSSLSessionInfo&) {
  NotOverridden();
}

bool THandshakeProtocolService::UnsealTicket(THxNewSessionTicket&, THxSSLSessionInfo&) {
  NotOverridden();
}
