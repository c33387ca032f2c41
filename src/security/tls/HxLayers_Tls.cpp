#include "security/tls/HxLayers_Tls.h"

#include "crypto/NyCryptoUtils.h"
#include "security/tls/HxLayers_Handshake.h"

namespace {
[[noreturn]] void NotBuilt() {
  throw EHxError(seNotOverriddenMethod);
}
}  // namespace

NY_CLASS_IMPL(TExpansionDeriveBytes, TObject)
NY_CLASS_IMPL(TPseudoRandomDeriveBytes, TObject)
NY_CLASS_IMPL(TPseudoRandomDeriveBytes1, TPseudoRandomDeriveBytes)
NY_CLASS_IMPL(TPseudoRandomDeriveBytes12, TPseudoRandomDeriveBytes)
NY_CLASS_IMPL(TTlsCustomHandshakeProtocol, THandshakeProtocolService)
NY_CLASS_IMPL(TTls10HandshakeProtocol, TTlsCustomHandshakeProtocol)
NY_CLASS_IMPL(TTls11HandshakeProtocol, TTls10HandshakeProtocol)
NY_CLASS_IMPL(TTls12HandshakeProtocol, TTlsCustomHandshakeProtocol)

TExpansionDeriveBytes::TExpansionDeriveBytes(const THashAlgorithmClass*, const TBytes&,
                                             const TBytes&) {
  NotBuilt();
}
TExpansionDeriveBytes::~TExpansionDeriveBytes() = default;
TBytes TExpansionDeriveBytes::GetBytes(Integer) {
  NotBuilt();
}

TPseudoRandomDeriveBytes::TPseudoRandomDeriveBytes(std::string_view Label,
                                                   THxHashAlgorithm HashAlgorithm)
    : HashAlgorithm(HashAlgorithm) {
  if (Label.empty()) throw EHxError(seInvalidInputArgs);
}

TPseudoRandomDeriveBytes1::TPseudoRandomDeriveBytes1(const TBytes& Secret, std::string_view Label,
                                                     const TBytes& Seed,
                                                     THxHashAlgorithm HashAlgorithm)
    : TPseudoRandomDeriveBytes(Label, HashAlgorithm) {
  Initialize(Secret, Label, Seed);
}
void TPseudoRandomDeriveBytes1::Initialize(const TBytes&, std::string_view, const TBytes&) {
  NotBuilt();
}
TBytes TPseudoRandomDeriveBytes1::GetBytes(Integer) {
  NotBuilt();
}

TPseudoRandomDeriveBytes12::TPseudoRandomDeriveBytes12(const TBytes& Secret, std::string_view Label,
                                                       const TBytes& Seed,
                                                       THxHashAlgorithm HashAlgorithm)
    : TPseudoRandomDeriveBytes(Label, HashAlgorithm) {
  Initialize(Secret, Label, Seed);
}
void TPseudoRandomDeriveBytes12::Initialize(const TBytes&, std::string_view, const TBytes&) {
  NotBuilt();
}
TBytes TPseudoRandomDeriveBytes12::GetBytes(Integer) {
  NotBuilt();
}

const TSignatureSchemeInfo& GetSignatureSchemeInfo(THxSSLSignatureScheme) {
  NotBuilt();
}
const std::vector<THxSSLSignatureScheme>& OfferedSignatureSchemes() {
  NotBuilt();
}
void SetPSSParameters(THxKey&, THxSSLSignatureScheme) {
  NotBuilt();
}

std::unique_ptr<TCipherSuite> TTlsCustomHandshakeProtocol::CreateCipherSuite(
    const TCipherSuiteDescriptor&, TCipherPart) {
  NotBuilt();
}
void TTlsCustomHandshakeProtocol::ComputeMasterSecret(const TBytes&, const TBytes&,
                                                      std::string_view) {
  NotBuilt();
}
void TTlsCustomHandshakeProtocol::MakeFinished(THandshakeMessage&) {
  NotBuilt();
}
void TTlsCustomHandshakeProtocol::CheckFinished(const TBytes&, Integer, Integer) {
  NotBuilt();
}
TBytes TTlsCustomHandshakeProtocol::ComputeVerifyData(std::string_view) {
  NotBuilt();
}

std::unique_ptr<THashAlgorithm> TTls10HandshakeProtocol::CreateHandshakeHash() {
  return std::make_unique<TMD5SHA1CryptoServiceProvider>();
}
std::unique_ptr<TPseudoRandomDeriveBytes> TTls10HandshakeProtocol::CreatePRF(
    const TBytes& Secret, std::string_view Label, const TBytes& Seed) const {
  return std::make_unique<TPseudoRandomDeriveBytes1>(Secret, Label, Seed,
                                                     GetCipherSuiteDescriptor().HashAlgorithm);
}

void TTls12HandshakeProtocol::WriteSignatureAlgorithms(THandshakeMessage&) {
  NotBuilt();
}
void TTls12HandshakeProtocol::ReadSignatureAlgorithms(THandshakeMessage&) {
  NotBuilt();
}
void TTls12HandshakeProtocol::SignCertificateVerify(THandshakeMessage&, THxCertificate*) {
  NotBuilt();
}
void TTls12HandshakeProtocol::VerifyCertificateVerify(THandshakeMessage&, THxCertificate*) {
  NotBuilt();
}
void TTls12HandshakeProtocol::SignServerParams(THandshakeMessage&, THxCertificate*) {
  NotBuilt();
}
void TTls12HandshakeProtocol::VerifyServerParams(THandshakeMessage&, THxCertificate*) {
  NotBuilt();
}
std::unique_ptr<THashAlgorithm> TTls12HandshakeProtocol::CreateHandshakeHash() {
  return CipherFactory::CreateHash(
      GetCipherSuiteDescriptor().HashAlgorithm == haSHA2_384 ? haSHA2_384 : haSHA2_256);
}
std::unique_ptr<TPseudoRandomDeriveBytes> TTls12HandshakeProtocol::CreatePRF(
    const TBytes& Secret, std::string_view Label, const TBytes& Seed) const {
  return std::make_unique<TPseudoRandomDeriveBytes12>(Secret, Label, Seed,
                                                      GetCipherSuiteDescriptor().HashAlgorithm);
}
