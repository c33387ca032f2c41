#pragma once
// The check of the certificate chain a TLS peer sent, and the system trust store that anchors
// such chains. THxTLSCertificateChain orders the received certificates, anchors the chain in a
// trusted root (the trust store, the connection's trusted storage or its CA certificate), has
// THxCertificateChain verify it, and adds the TLS checks: the host name, key usage and extended
// key usage. The result is a THxCertificateStatusSet; 0 means acceptable.
//
// The trust store is read when the library is loaded and freed when it is unloaded; while it
// exists it is only read, so checks may run on several threads at once.

#include <memory>
#include <string_view>
#include <vector>

#include "security/keys/HxCertificate.h"
#include "security/keys/HxCertificateChain.h"
#include "security/keys/HxStorage.h"
#include "security/tls/HxSSLExtensions.h"

// The process-wide trust store: the certificates of the system folder, or of its bundle file
// (kept in memory); null before LoadTrustStore and after FreeTrustStore.
extern std::unique_ptr<THxStorage> TrustStore;

class THxTLSCertificateChain {
 public:
  THxTLSCertificateChain() = delete;

  // The status of the received chain (leaf first, as received; with SortCertificateChain the
  // list itself is put into issuer order). A chain is trusted only when it ends in a self-signed
  // certificate taken from the trust store, the trusted storage or the CA certificate; a root
  // the peer sent is never trusted for being there. A client (ConnectionEnd ceClient) checks
  // the server's certificate against ServerName, which must not be empty, and wants it fit for
  // server authentication; a server checks a client's certificate for client authentication
  // and no host name. An empty list raises EHxError seCertificateNotExists.
  static THxCertificateStatusSet VerifyServerChain(std::vector<THxCertificate*>& CertificateList,
                                                   const THxSecurityOptions& Options);
  // HostName against one DNS name of a certificate (RFC 6125, 6.4): the same number of labels,
  // each equal without regard to ASCII case, except that a left-most certificate label "*"
  // stands for any one host label when at least two labels follow it ("*.com" matches no
  // host). No other wildcard form and no other pattern character is taken, and an IP address
  // never matches here (only an address entry does).
  static bool MatchHostName(std::string_view HostName, std::string_view CertName);
};

// Builds TrustStore from "/etc/ssl/certs": the files with the extension "0" (the hashed links to
// the system's certificates); when there are none, the certificates of the bundle
// "/etc/ssl/certs/ca-bundle.trust.crt", held in memory. A bundle that cannot be read leaves the
// certificates read before the fault; a missing folder gives an empty store.
void LoadTrustStore();
// The same for another folder laid out as the system's.
void LoadTrustStoreFrom(std::string_view Folder);
// Frees TrustStore.
void FreeTrustStore();
