#pragma once
// The verification of a certificate chain (RFC 5280, 6.1, as far as a TLS peer needs it):
// signatures from link to link, validity periods, names chaining, the basic constraints and path
// lengths of the issuers, their key usage, name constraints, critical extensions of no known
// kind, the strength of the signature algorithms and, through a hook, revocation lists. The
// result is a set of THxCertificateStatus bits; certificate policies are recognised but not
// processed.

#include <functional>
#include <vector>

#include "security/keys/HxCertificate.h"
#include "security/keys/HxStorage.h"

// bit n of a THxCertificateStatusSet stands for status n; an empty set means acceptable.
enum THxCertificateStatus : Byte {
  csValid,
  csOtherError,
  csExpired,
  csInsecureSignature,
  csForbiddenSignature,
  csInvalidPolicies,
  csUnknownCriticalExtension,
  csCRLNotFound,
  csCRLIsNotValid,
  csCertificateIsRevoked,
  csInvalidBasicConstraints,
  csInvalidKeyUsage,
  csIssuerNotEqualSubject,
  csInvalidSubjectName,
  csUntrustedRoot,
  csInvalidSignature,
};
using THxCertificateStatusSet = UInt16;
constexpr THxCertificateStatusSet StatusBit(THxCertificateStatus Status) {
  return THxCertificateStatusSet(1u << Status);
}

// Called after a chain check with the peer's certificate, the chain as checked and the result,
// which the handler may change.
using THxRemoteCertificateValidationEvent = std::function<void(
    TObject* Sender, THxCertificate* RemoteCertificate,
    const std::vector<THxCertificate*>& CertificateList, THxCertificateStatusSet& Errors)>;

// The certificate extensions the chain check knows: those it applies and those it recognises
// without processing (policies, policy constraints, inhibitAnyPolicy, the issuer's alternative
// name, the distribution and information access points). A critical extension of another kind
// makes the certificate unacceptable.
bool HxIsKnownCertificateExtension(std::string_view OID);

class THxCertificateChain {
 public:
  THxCertificateChain() = delete;

  // Verifies CertificateList (leaf first, each certificate issued by the next) and adds what it
  // finds to Status. A name outside an issuer's name constraints adds csInvalidSubjectName; a
  // constraints extension that cannot be read adds csInvalidBasicConstraints. csUntrustedRoot is
  // added first and taken away only when LastIsTrusted (the caller took the last certificate from a
  // trusted source) and the last certificate is self-signed; a certificate the peer sent never
  // anchors a chain. The anchor's own signature is checked but not judged for strength, and a
  // version 1 anchor needs no basic constraints. With OnObtainCRL every certificate below the last
  // is looked up in its revocation lists: a certificate that names distribution points needs one
  // (csCRLNotFound), one that names none is checked when the hook finds a list of its issuer. An
  // empty list raises seCertificateNotExists.
  static void VerifyChain(const THxObtainCRLEvent& OnObtainCRL,
                          const std::vector<THxCertificate*>& CertificateList,
                          THxCertificateStatusSet& Status, bool LastIsTrusted);
};
