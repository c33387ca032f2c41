#pragma once
// THxSecurityOptions: the settings of one TLS connection, filled by the TLS client component or
// a server's owner and read by the handshake. These are the settings of the peer's certificate
// check (THxTLSCertificateChain). The certificate and storage it refers to belong to whoever
// fills it.

#include "rtl/Classes.h"
#include "security/keys/HxCertificate.h"
#include "security/keys/HxCertificateChain.h"
#include "security/keys/HxStorage.h"
#include "security/tls/HxSSLTypes.h"

class THxSecurityOptions : public TPersistent {
  NY_CLASS(THxSecurityOptions, TPersistent)
 public:
  THxSecurityOptions() = default;

  // The role of this side: a client checks the server's certificate for server
  // authentication and the host name, a server checks a client's for client authentication.
  THxSSLConnectionEnd ConnectionEnd = ceClient;
  // Called with the peer's certificate, the chain and the check's status after the chain check.
  THxRemoteCertificateValidationEvent OnRemoteCertificateValidation;
  // Fetches a revocation list during the chain check; none: revocation is not checked.
  THxObtainCRLEvent OnObtainCRL;
  // An explicitly trusted issuer (not owned); it anchors the chain when it is self-signed.
  THxCertificate* CACertificate = nullptr;
  // A storage searched for issuers (not owned); its self-signed certificates anchor chains.
  THxStorage* TrustedStorage = nullptr;
  // A peer whose chain is its one self-signed certificate is accepted.
  bool TrustSelfSignedCertificate = false;
  // The host name the server's certificate must match: the name of the server_name extension,
  // else the host the connection was made to.
  AnsiString ServerName;
  // The received certificates are put into issuer order before the check.
  bool SortCertificateChain = false;
  // A client also renegotiates (TLS 1.3: updates its keys) when one key has protected too many
  // records; a server always does.
  bool UseClientInitiatedRenegotiation = false;
};
