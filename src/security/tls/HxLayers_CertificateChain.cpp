#include "security/tls/HxLayers_CertificateChain.h"

#include <arpa/inet.h>

#include <filesystem>
#include <utility>

#include "rtl/SysUtils.h"
#include "security/foundation/HxErrors.h"
#include "security/pki/HxOids.h"

std::unique_ptr<THxStorage> TrustStore;

namespace {

inline constexpr const char* TrustStorePath = "/etc/ssl/certs";
inline constexpr const char* TrustStoreBundle = "ca-bundle.trust.crt";

// A root that signed a younger root under its own name: the younger one stands in the trust
// store itself, so the cross-signed copy is left out of the chain.
inline constexpr const char* CrossSigningRoot = "DST Root CA X3";
inline constexpr const char* CrossSignedRoot = "ISRG Root X1";

// The octets of an IPv4 or IPv6 literal (brackets allowed around IPv6); false for anything else.
bool ParseIPAddress(std::string_view text, TBytes& address) {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  const AnsiString s(text);
  Byte buffer[16];
  if (inet_pton(AF_INET, s.c_str(), buffer) == 1) {
    address.assign(buffer, buffer + 4);
    return true;
  }
  if (inet_pton(AF_INET6, s.c_str(), buffer) == 1) {
    address.assign(buffer, buffer + 16);
    return true;
  }
  return false;
}

// Splits a DNS name into labels, allowing one root dot at the end; false for an empty label.
bool SplitLabels(std::string_view name, std::vector<std::string_view>& labels) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  labels.clear();
  if (name.empty()) return false;
  size_t start = 0;
  while (true) {
    const size_t dot = name.find('.', start);
    const std::string_view label = name.substr(start, dot - start);
    if (label.empty()) return false;
    labels.push_back(label);
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool MatchesHost(const THxCertificate& leaf, const AnsiString& host) {
  const auto* san = leaf.GetExtensions().Find<THxCertSubjectAlternativeNameExtension>();
  TBytes address;
  if (ParseIPAddress(host, address)) {
    if (!san) return false;
    const THxGeneralNames& names = san->GetGeneralNames();
    for (int i = 0; i < names.Count(); ++i) {
      const THxGeneralName* g = names.GetGeneralName(i);
      if (g->GetKind() != gnIPAddress) continue;
      THxDERReader r(g->GetEncoded());
      if (r.Read().ContentBytes() == address) return true;
    }
    return false;
  }
  bool hasDNS = false;
  if (san) {
    const THxGeneralNames& names = san->GetGeneralNames();
    for (int i = 0; i < names.Count(); ++i) {
      const THxGeneralName* g = names.GetGeneralName(i);
      if (g->GetKind() != gnDNSName) continue;
      hasDNS = true;
      if (THxTLSCertificateChain::MatchHostName(host, g->GetValue())) return true;
    }
  }
  if (hasDNS) return false;
  const AnsiString cn = leaf.GetSubjectName().GetValueByName(OID_COMMON_NAME);
  return !cn.empty() && THxTLSCertificateChain::MatchHostName(host, cn);
}

bool AllowsPurpose(const THxCertificate& leaf, const char* purpose) {
  const auto* eku = leaf.GetExtensions().Find<THxCertExtendedKeyUsageExtension>();
  if (!eku) return true;
  for (const AnsiString& p : eku->GetKeyPurposes())
    if (p == purpose || p == OID_ANY_EXTENDED_KEY_USAGE) return true;
  return false;
}

bool SignedBy(const THxCertificate& cert, const THxCertificate& issuer) {
  try {
    return cert.CheckSignatureBy(*issuer.GetKey());
  } catch (const EHxError&) {
    return false;
  }
}

// A certificate that may have issued cert: its subject is cert's issuer, and when both name
// their keys (authority and subject key identifiers) the names agree. A namesake of another key
// is no issuer at all, so that a chain under a CA nobody trusts reads as untrusted rather than
// as signed wrongly.
bool MayHaveIssued(const THxCertificate& issuer, const THxCertificate& cert) {
  if (!cert.GetIssuerName().IsEqual(issuer.GetSubjectName())) return false;
  const auto* akid = cert.GetExtensions().Find<THxCertAuthorityKeyIdentifierExtension>();
  const auto* skid = issuer.GetExtensions().Find<THxCertSubjectKeyIdentifierExtension>();
  if (!akid || !skid || akid->GetKeyIdentifier().empty() || skid->GetKeyIdentifier().empty())
    return true;
  return akid->GetKeyIdentifier() == skid->GetKeyIdentifier();
}

// The issuer of cert in the storage: one whose key verifies cert (several roots may share a
// name), else the first that may have issued it; null when the storage has none.
THxCertificate* FindIssuerIn(THxStorage* storage, const THxCertificate& cert,
                             THxCertificate*& firstByName) {
  firstByName = nullptr;
  if (!storage) return nullptr;
  const std::vector<THxCertificate*> candidates =
      storage->GetCertificates().FindCertificatesBySubject(cert.GetIssuerName());
  for (THxCertificate* c : candidates)
    if (!firstByName && MayHaveIssued(*c, cert)) firstByName = c;
  for (THxCertificate* c : candidates)
    if (SignedBy(cert, *c)) return c;
  return nullptr;
}

// The issuer of cert in the trust store, else in the trusted storage (reported through
// fromTrusted); a name match whose key does not verify is taken only when nothing verifies.
THxCertificate* FindAnchor(const THxCertificate& cert, THxStorage* trusted, bool& fromTrusted) {
  THxCertificate *storeByName = nullptr, *trustedByName = nullptr;
  fromTrusted = false;
  if (THxCertificate* c = FindIssuerIn(TrustStore.get(), cert, storeByName)) return c;
  if (THxCertificate* c = FindIssuerIn(trusted, cert, trustedByName)) {
    fromTrusted = true;
    return c;
  }
  if (storeByName) return storeByName;
  fromTrusted = trustedByName != nullptr;
  return trustedByName;
}

// Reads the trust store when the library is loaded and frees it when it is unloaded.
struct TTrustStoreModule {
  TTrustStoreModule() {
    try {
      LoadTrustStore();
    } catch (...) {
      // Loading the library must not fail; chains then anchor only in what a connection names.
    }
  }
  ~TTrustStoreModule() { FreeTrustStore(); }
} theTrustStoreModule;

}  // namespace

bool THxTLSCertificateChain::MatchHostName(std::string_view HostName, std::string_view CertName) {
  TBytes address;
  if (ParseIPAddress(HostName, address)) return false;
  std::vector<std::string_view> host, cert;
  if (!SplitLabels(HostName, host) || !SplitLabels(CertName, cert)) return false;
  if (host.size() != cert.size()) return false;
  // A wildcard stands for one label below a name that a single holder registered, never for a
  // label right under a top-level domain ("*.com"). Without a list of public suffixes a name
  // of two labels is the most that can be told apart.
  if (cert[0] == "*" && cert.size() < 3) return false;
  for (size_t i = 0; i < host.size(); ++i) {
    if (i == 0 && cert[0] == "*") continue;
    if (cert[i].find('*') != std::string_view::npos || !SameText(host[i], cert[i])) return false;
  }
  return true;
}

THxCertificateStatusSet THxTLSCertificateChain::VerifyServerChain(
    std::vector<THxCertificate*>& CertificateList, const THxSecurityOptions& Options) {
  if (CertificateList.empty()) throw EHxError(seCertificateNotExists);
  for (const THxCertificate* c : CertificateList)
    if (!c) throw EHxError(seInvalidInputArgs);
  THxCertificate* leaf = CertificateList[0];
  std::vector<THxCertificate*> chain{leaf};
  THxCertificate* current = leaf;

  if (Options.SortCertificateChain) {
    if (!leaf->IsSelfIssued()) {
      for (size_t i = 1; i < CertificateList.size(); ++i) {
        size_t k = i;
        while (k < CertificateList.size() &&
               !CertificateList[k]->GetSubjectName().IsEqual(current->GetIssuerName()))
          ++k;
        if (k == CertificateList.size()) break;
        std::swap(CertificateList[i], CertificateList[k]);
        // A root the peer sent stays out: only a trusted source may end the chain.
        if (CertificateList[i]->IsSelfIssued()) break;
        current = CertificateList[i];
        chain.push_back(current);
      }
    }
  } else {
    chain.assign(CertificateList.begin(), CertificateList.end());
    current = chain.back();
  }

  if (chain.size() > 1 && current->GetIssuer() == CrossSigningRoot &&
      current->GetSubject() == CrossSignedRoot) {
    chain.pop_back();
    current = chain.back();
  }

  THxCertificateStatusSet status = 0;
  if (chain.size() == 1 && leaf->IsSelfSigned()) {
    if (!Options.TrustSelfSignedCertificate)
      status = StatusBit(csOtherError) | StatusBit(csUntrustedRoot);
  } else if (Options.CACertificate) {
    // Only the issuer of the chain's top anchors it; under another CA, or with an intermediate
    // missing, the chain is untrusted (and its signatures are not the point).
    const bool anchors = MayHaveIssued(*Options.CACertificate, *current);
    if (anchors) chain.push_back(Options.CACertificate);
    THxCertificateChain::VerifyChain(Options.OnObtainCRL, chain, status, anchors);
    if (anchors) chain.pop_back();
  } else {
    bool fromTrusted = false;
    bool trusted = false;
    if (THxCertificate* anchor = FindAnchor(*current, Options.TrustedStorage, fromTrusted)) {
      chain.push_back(anchor);
      trusted = true;
      if (fromTrusted && !anchor->IsSelfSigned()) {
        THxCertificate* byName = nullptr;
        THxCertificate* root = FindIssuerIn(TrustStore.get(), *anchor, byName);
        if (!root) root = byName;
        if (root) chain.push_back(root);
      }
    }
    THxCertificateChain::VerifyChain(Options.OnObtainCRL, chain, status, trusted);
  }

  if (Options.ConnectionEnd == ceClient) {
    // No name to check is a failure, never a pass.
    const AnsiString host = Trim(Options.ServerName);
    if (host.empty() || !MatchesHost(*leaf, host)) status |= StatusBit(csInvalidSubjectName);
  }
  if (const auto* ku = leaf->GetExtensions().Find<THxCertKeyUsageExtension>())
    if (!(ku->GetKeyUsage() & kuDigitalSignature)) status |= StatusBit(csInvalidKeyUsage);
  if (!AllowsPurpose(*leaf,
                     Options.ConnectionEnd == ceClient ? OID_KP_SERVER_AUTH : OID_KP_CLIENT_AUTH))
    status |= StatusBit(csInvalidKeyUsage);

  if (Options.OnRemoteCertificateValidation)
    Options.OnRemoteCertificateValidation(nullptr, leaf, chain, status);
  return status;
}

void LoadTrustStore() {
  LoadTrustStoreFrom(TrustStorePath);
}

void LoadTrustStoreFrom(std::string_view Folder) {
  auto folder = std::make_unique<THxFileStorage>();
  folder->SetCertificateExt("0");
  folder->SetPath(Folder);
  const AnsiString bundle = AnsiString(Folder) + "/" + TrustStoreBundle;
  std::error_code ec;
  if (folder->GetCertificates().GetCount() == 0 && std::filesystem::exists(bundle, ec)) {
    // Kept in memory: certificates written to a shared temporary folder could be replaced there
    // by another user before they are read back.
    auto memory = std::make_unique<THxMemoryStorage>();
    try {
      memory->ImportCertificatesFromFile(bundle);
    } catch (const Exception&) {
      // What was read before the fault stays.
    }
    TrustStore = std::move(memory);
    return;
  }
  TrustStore = std::move(folder);
}

void FreeTrustStore() {
  TrustStore.reset();
}
