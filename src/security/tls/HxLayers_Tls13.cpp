#include "security/tls/HxLayers_Tls13.h"

#include "crypto/NyCryptoUtils.h"
#include "security/tls/HxLayers_Handshake.h"

namespace {
[[noreturn]] void NotBuilt() {
  throw EHxError(seNotOverriddenMethod);
}
}  // namespace

NY_CLASS_IMPL(THMACDeriveKeyBytes, TObject)
NY_CLASS_IMPL(TTls13HandshakeProtocol, THandshakeProtocolService)

THMACDeriveKeyBytes::THMACDeriveKeyBytes(const THashAlgorithmClass*, const TBytes&, const TBytes&) {
  NotBuilt();
}
THMACDeriveKeyBytes::~THMACDeriveKeyBytes() = default;
TBytes THMACDeriveKeyBytes::GetBytes(Integer) {
  NotBuilt();
}

TTls13HandshakeProtocol::~TTls13HandshakeProtocol() = default;

void TTls13HandshakeProtocol::ResetTranscriptForRetry() {
  NotBuilt();
}
std::unique_ptr<TCipherSuite> TTls13HandshakeProtocol::CreateCipherSuite(
    const TCipherSuiteDescriptor&, TCipherPart) {
  NotBuilt();
}
void TTls13HandshakeProtocol::SaveClientHelloHash() {
  NotBuilt();
}
void TTls13HandshakeProtocol::ComputeEarlySecret(const TBytes&) {
  NotBuilt();
}
void TTls13HandshakeProtocol::ComputeHandshakeSecret(const TBytes&) {
  NotBuilt();
}
void TTls13HandshakeProtocol::ComputeApplicationSecrets() {
  NotBuilt();
}
void TTls13HandshakeProtocol::ComputeResumptionSecret() {
  NotBuilt();
}
void TTls13HandshakeProtocol::UpdateClientTrafficSecret() {
  NotBuilt();
}
void TTls13HandshakeProtocol::UpdateServerTrafficSecret() {
  NotBuilt();
}
void TTls13HandshakeProtocol::WriteCertificateRequest(THandshakeMessage&,
                                                      const THxDistinguishedNameList*) {
  NotBuilt();
}
std::unique_ptr<THxDistinguishedNameList> TTls13HandshakeProtocol::ReadCertificateRequest(
    THandshakeMessage&) {
  NotBuilt();
}
void TTls13HandshakeProtocol::WriteCertificateList(THandshakeMessage&,
                                                   const std::vector<THxCertificate*>*) {
  NotBuilt();
}
void TTls13HandshakeProtocol::ReadCertificateList(THandshakeMessage&, TCertificateMessageList&) {
  NotBuilt();
}
void TTls13HandshakeProtocol::SignCertificateVerify(THandshakeMessage&, THxCertificate*) {
  NotBuilt();
}
void TTls13HandshakeProtocol::VerifyCertificateVerify(THandshakeMessage&, THxCertificate*) {
  NotBuilt();
}
void TTls13HandshakeProtocol::MakeFinished(THandshakeMessage&) {
  NotBuilt();
}
void TTls13HandshakeProtocol::CheckFinished(const TBytes&, Integer, Integer) {
  NotBuilt();
}
void TTls13HandshakeProtocol::WriteNewSessionTicket(THandshakeMessage&, THxSSLSessionInfo&) {
  NotBuilt();
}
void TTls13HandshakeProtocol::ReadNewSessionTicket(THandshakeMessage&, THxSSLSessionInfo&) {
  NotBuilt();
}
bool TTls13HandshakeProtocol::AcceptTicket(THandshakeMessage&, TTLSHelloExtensions&,
                                           THxSSLSessionInfo&, Integer& Index) {
  Index = -1;
  NotBuilt();
}
void TTls13HandshakeProtocol::WritePskBinder(THandshakeMessage&, const TBytes&, const TBytes&) {
  NotBuilt();
}
std::unique_ptr<THashAlgorithm> TTls13HandshakeProtocol::CreateHandshakeHash() {
  return CipherFactory::CreateHash(SuiteHash());
}
TBytes TTls13HandshakeProtocol::HkdfExtract(const TBytes&, const TBytes&) const {
  NotBuilt();
}
TBytes TTls13HandshakeProtocol::HkdfExpandLabel(const TBytes&, std::string_view, const TBytes&,
                                                Integer) const {
  NotBuilt();
}
TBytes TTls13HandshakeProtocol::DeriveSecret(const TBytes&, std::string_view, const TBytes&) const {
  NotBuilt();
}
const TBytes& TTls13HandshakeProtocol::GetEmptyHash() {
  NotBuilt();
}
TBytes TTls13HandshakeProtocol::ComputeBinder(const TBytes&, Integer, Integer, const TBytes&,
                                              const TBytes&) {
  NotBuilt();
}
Integer TTls13HandshakeProtocol::HashLength() const {
  return SuiteHash() == haSHA2_384 ? 48 : 32;
}
THxHashAlgorithm TTls13HandshakeProtocol::SuiteHash() const {
  return GetCipherSuiteDescriptor().HashAlgorithm == haSHA2_384 ? haSHA2_384 : haSHA2_256;
}
