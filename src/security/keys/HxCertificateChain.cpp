#include "security/keys/HxCertificateChain.h"

#include <limits>
#include <string_view>

#include "rtl/SysUtils.h"
#include "security/foundation/HxUtils.h"
#include "security/pki/HxOids.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Extensions

bool IsCA(const THxCertificate& cert) {
  const auto* bc = cert.GetExtensions().Find<THxCertBasicConstraintsExtension>();
  return bc && bc->GetCA();
}

// ---------------------------------------------------------------------------------------------
// Name constraints (RFC 5280, 4.2.1.10)

struct TSubtree {
  THxGeneralNameKind Kind = gnOtherName;
  AnsiString Text;            // DNS name, e-mail address or host of a URI
  TBytes Address;             // IP address followed by its mask
  THxDistinguishedName Name;  // directory name
  bool Usable = true;         // no minimum and maximum, which no profile uses
};

struct TNameConstraints {
  std::vector<TSubtree> Permitted;
  std::vector<TSubtree> Excluded;
};

void ReadSubtrees(THxDERReader r, std::vector<TSubtree>& out) {
  if (r.AtEnd()) throw EHxError(seWrongDataFormat);
  while (!r.AtEnd()) {
    THxDERReader sub = r.ReadSequence();
    const THxDERElement base = sub.Read();
    TSubtree t;
    if (base.Identifier == AsnContext(7)) {
      // An address and its mask, which a GeneralName of a certificate never is.
      t.Kind = gnIPAddress;
      t.Address = base.ContentBytes();
      if (t.Address.size() != 8 && t.Address.size() != 32) throw EHxError(seWrongDataFormat);
    } else {
      THxGeneralName name;
      name.Decode(base, sub);
      t.Kind = name.GetKind();
      t.Text = name.GetValue();
      if (name.GetDirectoryName()) t.Name.Assign(name.GetDirectoryName());
    }
    THxDERElement e;
    if (sub.ReadOptional(AsnContext(0), e) && DERDecodeSmallInteger(e) != 0) t.Usable = false;
    if (sub.ReadOptional(AsnContext(1), e)) t.Usable = false;
    sub.CheckEnd();
    out.push_back(std::move(t));
  }
}

TNameConstraints ReadNameConstraints(const TBytes& value) {
  TNameConstraints nc;
  THxDERReader outer(value);
  THxDERReader r = outer.ReadSequence();
  outer.CheckEnd();
  THxDERElement e;
  if (r.ReadOptional(AsnContextConstructed(0), e)) ReadSubtrees(r.Enter(e), nc.Permitted);
  if (r.ReadOptional(AsnContextConstructed(1), e)) ReadSubtrees(r.Enter(e), nc.Excluded);
  r.CheckEnd();
  return nc;
}

bool EndsWithNoCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && SameText(text.substr(text.size() - tail.size()), tail);
}

std::string_view WithoutRootDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// A DNS name within a constraint: the constraint itself or a name made by adding labels to its
// left ("example.com" holds "www.example.com", not "myexample.com"); a constraint with a leading
// "." holds only names below it.
bool DNSWithin(std::string_view name, std::string_view constraint) {
  name = WithoutRootDot(name);
  constraint = WithoutRootDot(constraint);
  if (constraint.empty()) return true;
  if (constraint.front() == '.')
    return name.size() > constraint.size() && EndsWithNoCase(name, constraint);
  if (name.size() == constraint.size()) return SameText(name, constraint);
  return name.size() > constraint.size() && EndsWithNoCase(name, constraint) &&
         name[name.size() - constraint.size() - 1] == '.';
}

// A mailbox within a constraint: a whole mailbox, a host, or (with a leading ".") any host below
// a domain. The local part is compared exactly, the host without regard to case.
bool MailWithin(std::string_view mail, std::string_view constraint) {
  const size_t at = mail.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::string_view host = mail.substr(at + 1);
  const size_t cat = constraint.rfind('@');
  if (cat != std::string_view::npos)
    return mail.substr(0, at) == constraint.substr(0, cat) &&
           SameText(host, constraint.substr(cat + 1));
  if (!constraint.empty() && constraint.front() == '.')
    return host.size() > constraint.size() && EndsWithNoCase(host, constraint);
  return SameText(host, constraint);
}

// The host of a URI with an authority ("scheme://[user@]host[:port]/..."); empty without one.
std::string_view URIHost(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos || uri.substr(colon + 1, 2) != "//") return {};
  std::string_view authority = uri.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') return {};  // an address, not a host
  return authority.substr(0, authority.find(':'));
}

bool URIWithin(std::string_view uri, std::string_view constraint) {
  const std::string_view host = WithoutRootDot(URIHost(uri));
  if (host.empty()) return false;
  if (!constraint.empty() && constraint.front() == '.')
    return host.size() > constraint.size() && EndsWithNoCase(host, constraint);
  return SameText(host, WithoutRootDot(constraint));
}

bool AddressWithin(const TBytes& address, const TBytes& constraint) {
  if (constraint.size() != 2 * address.size()) return false;
  const size_t n = address.size();
  for (size_t i = 0; i < n; ++i)
    if ((address[i] & constraint[n + i]) != (constraint[i] & constraint[n + i])) return false;
  return true;
}

bool RDNEqual(const THxRelativeDistinguishedName& a, const THxRelativeDistinguishedName& b) {
  if (a.size() != b.size()) return false;
  for (const THxNameAttribute& x : a) {
    bool found = false;
    for (const THxNameAttribute& y : b)
      if (x.IsEqual(y)) {
        found = true;
        break;
      }
    if (!found) return false;
  }
  return true;
}

// The name begins with the constraint's relative names.
bool NameWithin(const THxDistinguishedName& name, const THxDistinguishedName& constraint) {
  if (constraint.RDNCount() > name.RDNCount()) return false;
  for (int i = 0; i < constraint.RDNCount(); ++i)
    if (!RDNEqual(name.RDN(i), constraint.RDN(i))) return false;
  return true;
}

// One name of a certificate, in the form its kind is compared in.
struct TName {
  THxGeneralNameKind Kind;
  AnsiString Text;
  TBytes Address;
  const THxDistinguishedName* Name = nullptr;
};

bool Within(const TName& name, const TSubtree& subtree) {
  switch (name.Kind) {
    case gnDirectoryName:
      return NameWithin(*name.Name, subtree.Name);
    case gnDNSName:
      return DNSWithin(name.Text, subtree.Text);
    case gnRFC822Name:
      return MailWithin(name.Text, subtree.Text);
    case gnURI:
      return URIWithin(name.Text, subtree.Text);
    case gnIPAddress:
      return AddressWithin(name.Address, subtree.Address);
    default:
      return false;
  }
}

// A common name that a host name check could fall back on.
bool LooksLikeHostName(std::string_view text) {
  if (text.find('.') == std::string_view::npos) return false;
  for (char c : text)
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '.' && c != '-' && c != '*') return false;
  return true;
}

// Every name of cert that name constraints apply to.
std::vector<TName> NamesOf(const THxCertificate& cert, bool isLeaf) {
  std::vector<TName> names;
  const THxDistinguishedName& subject = cert.GetSubjectName();
  if (!subject.IsEmpty()) names.push_back({gnDirectoryName, {}, {}, &subject});
  bool hasDNS = false;
  if (const auto* san = cert.GetExtensions().Find<THxCertSubjectAlternativeNameExtension>()) {
    const THxGeneralNames& list = san->GetGeneralNames();
    for (int i = 0; i < list.Count(); ++i) {
      const THxGeneralName* g = list.GetGeneralName(i);
      TName n{g->GetKind(), g->GetValue(), {}, g->GetDirectoryName()};
      if (g->GetKind() == gnIPAddress) {
        THxDERReader r(g->GetEncoded());
        n.Address = r.Read().ContentBytes();
      }
      hasDNS = hasDNS || g->GetKind() == gnDNSName;
      names.push_back(std::move(n));
    }
  }
  // Legacy e-mail addresses in the subject, and for a leaf without DNS names the common names
  // that a host name check would take instead.
  for (int i = 0; i < subject.RDNCount(); ++i)
    for (const THxNameAttribute& a : subject.RDN(i)) {
      if (a.OID == OID_EMAIL_ADDRESS) names.push_back({gnRFC822Name, a.GetText(), {}, nullptr});
      if (isLeaf && !hasDNS && a.OID == OID_COMMON_NAME && LooksLikeHostName(a.GetText()))
        names.push_back({gnDNSName, a.GetText(), {}, nullptr});
    }
  return names;
}

bool Checkable(THxGeneralNameKind kind) {
  return kind == gnDirectoryName || kind == gnDNSName || kind == gnRFC822Name || kind == gnURI ||
         kind == gnIPAddress;
}

bool NamesAllowed(const TNameConstraints& nc, const std::vector<TName>& names) {
  for (const TName& name : names) {
    bool hasPermitted = false, permitted = false;
    for (const TSubtree& t : nc.Permitted) {
      if (t.Kind != name.Kind) continue;
      hasPermitted = true;
      if (t.Usable && Checkable(name.Kind) && Within(name, t)) permitted = true;
    }
    if (hasPermitted && !permitted) return false;
    for (const TSubtree& t : nc.Excluded) {
      if (t.Kind != name.Kind) continue;
      // A subtree that cannot be evaluated might hold the name.
      if (!t.Usable || !Checkable(name.Kind) || Within(name, t)) return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Revocation lists

enum TCRLResult { crlUsable, crlStale, crlInvalid };

// reasonCode removeFromCRL (RFC 5280, 5.3.1): only delta lists carry it.
constexpr Byte kReasonRemoveFromCRL = 8;

bool IsKnownCRLExtension(std::string_view oid) {
  return oid == OID_AUTHORITY_KEY_IDENTIFIER || oid == OID_ISSUER_ALT_NAME ||
         oid == OID_CRL_NUMBER || oid == OID_ISSUING_DISTRIBUTION_POINT ||
         oid == OID_FRESHEST_CRL || oid == OID_AUTHORITY_INFO_ACCESS ||
         oid == OID_DELTA_CRL_INDICATOR;
}

bool SameGeneralName(const THxGeneralNames& a, const THxGeneralNames& b) {
  for (int i = 0; i < a.Count(); ++i)
    for (int j = 0; j < b.Count(); ++j)
      if (a.GetGeneralName(i)->GetEncoded() == b.GetGeneralName(j)->GetEncoded()) return true;
  return false;
}

// The issuing distribution point allows the list to speak for cert, found through the full
// names pointNames (null when cert names no distribution point). Scoped lists (some reasons,
// indirect, attribute certificates) are not complete for one certificate and are refused.
bool ScopeCovers(const TBytes& value, const THxCertificate& cert,
                 const THxGeneralNames* pointNames) {
  THxDERReader outer(value);
  THxDERReader r = outer.ReadSequence();
  outer.CheckEnd();
  THxDERElement e;
  if (r.ReadOptional(AsnContextConstructed(0), e)) {
    THxDERReader point = r.Enter(e);
    THxDERElement full;
    if (!point.ReadOptional(AsnContextConstructed(0), full)) return false;  // a relative name
    THxGeneralNames names;
    THxDERReader items = point.Enter(full);
    names.DecodeItems(items);
    point.CheckEnd();
    if (!pointNames || !SameGeneralName(names, *pointNames)) return false;
  }
  bool onlyUser = false, onlyCA = false, indirect = false, onlyAttributes = false;
  if (r.ReadOptional(AsnContext(1), e)) onlyUser = DERDecodeBoolean(e);
  if (r.ReadOptional(AsnContext(2), e)) onlyCA = DERDecodeBoolean(e);
  if (r.ReadOptional(AsnContext(3), e)) return false;
  if (r.ReadOptional(AsnContext(4), e)) indirect = DERDecodeBoolean(e);
  if (r.ReadOptional(AsnContext(5), e)) onlyAttributes = DERDecodeBoolean(e);
  r.CheckEnd();
  if (indirect || onlyAttributes) return false;
  if (onlyUser && IsCA(cert)) return false;
  if (onlyCA && !IsCA(cert)) return false;
  return true;
}

TCRLResult CheckCRL(const THxCRL& crl, const THxCertificate& cert, const THxCertificate& issuer,
                    const THxGeneralNames* pointNames, Int64 now) {
  try {
    if (!crl.GetIssuerName().IsEqual(cert.GetIssuerName())) return crlInvalid;
    if (const auto* ku = issuer.GetExtensions().Find<THxCertKeyUsageExtension>())
      if (!(ku->GetKeyUsage() & kuCRLSign)) return crlInvalid;
    if (!crl.CheckSignatureBy(*issuer.GetKey())) return crlInvalid;
    if (crl.GetHasUnknownCriticalEntryExtension()) return crlInvalid;
    const THxExtensions& extensions = crl.GetExtensions();
    for (int i = 0; i < extensions.Count(); ++i) {
      const THxCertificateExtension* ext = extensions.GetExtension(i);
      // A delta list is no complete list.
      if (ext->GetOID() == OID_DELTA_CRL_INDICATOR) return crlInvalid;
      if (ext->GetOID() == OID_ISSUING_DISTRIBUTION_POINT &&
          !ScopeCovers(ext->GetValue(), cert, pointNames))
        return crlInvalid;
      if (ext->GetCritical() && !IsKnownCRLExtension(ext->GetOID())) return crlInvalid;
    }
    const THxX509CRL& x = crl.GetX509();
    if (x.GetThisUpdate().UnixTime > now) return crlInvalid;
    if (x.GetHasNextUpdate() && x.GetNextUpdate().UnixTime < now) return crlStale;
    return crlUsable;
  } catch (const EHxError&) {
    return crlInvalid;
  }
}

bool IsRevokedBy(const THxCRL& crl, const THxCertificate& cert) {
  const THxRevokedCertificate* entry = crl.FindRevoked(cert.GetX509().GetSerialNumber());
  if (!entry) return false;
  if (const THxCertificateExtension* reason =
          entry->GetExtensions().FindExtensionByOID(OID_CRL_REASON)) {
    // ENUMERATED, one content octet for every defined reason.
    const TBytes& v = reason->GetValue();
    if (v.size() == 3 && v[0] == asnEnumerated && v[2] == kReasonRemoveFromCRL) return false;
  }
  return true;
}

// The issuer's name as the one directory name of a GeneralNames.
void IssuerAsNames(const THxDistinguishedName& issuer, THxGeneralNames& names) {
  THxDERWriter w;
  const size_t list = w.Begin(asnSequence);
  const size_t name = w.Begin(AsnContextConstructed(4));
  issuer.Encode(w);
  w.End(name);
  w.End(list);
  const TBytes der = w.Release();
  THxDERReader r(der);
  names.Decode(r);
}

THxCertificateStatusSet CheckRevocation(const THxObtainCRLEvent& hook, const THxCertificate& cert,
                                        const THxCertificate& issuer, Int64 now) {
  std::vector<const THxGeneralNames*> points;
  const auto* dp = cert.GetExtensions().Find<THxCertCRLDistributionPointsExtension>();
  if (dp) {
    const THxDistributionPoints& list = dp->GetDistributionPoints();
    for (int i = 0; i < list.Count(); ++i) {
      const THxDistributionPoint* p = list.GetDistributionPoint(i);
      // Points for some reasons only, or served by another issuer, give no complete answer.
      if (p->GetFullName().Count() > 0 && !p->GetHasReasons() && p->GetCRLIssuer().Count() == 0)
        points.push_back(&p->GetFullName());
    }
  }
  THxGeneralNames issuerNames;
  if (!dp) {
    IssuerAsNames(cert.GetIssuerName(), issuerNames);
    points.push_back(&issuerNames);
  }
  bool invalid = false;
  for (const THxGeneralNames* names : points) {
    const THxGeneralNames* pointNames = dp ? names : nullptr;
    std::shared_ptr<THxCRL> crl;
    hook(nullptr, *names, false, crl);
    if (!crl) continue;
    TCRLResult result = CheckCRL(*crl, cert, issuer, pointNames, now);
    if (result == crlStale) {
      std::shared_ptr<THxCRL> newer;
      hook(nullptr, *names, true, newer);
      result = newer ? CheckCRL(*newer, cert, issuer, pointNames, now) : crlInvalid;
      crl = newer;
    }
    if (result != crlUsable) {
      invalid = true;
      continue;
    }
    return IsRevokedBy(*crl, cert) ? StatusBit(csCertificateIsRevoked) : 0;
  }
  if (invalid) return StatusBit(csCRLIsNotValid);
  return dp ? StatusBit(csCRLNotFound) : 0;
}

}  // namespace

bool HxIsKnownCertificateExtension(std::string_view OID) {
  static const char* const known[] = {
      OID_SUBJECT_KEY_IDENTIFIER,   OID_KEY_USAGE,
      OID_SUBJECT_ALT_NAME,         OID_ISSUER_ALT_NAME,
      OID_BASIC_CONSTRAINTS,        OID_NAME_CONSTRAINTS,
      OID_CRL_DISTRIBUTION_POINTS,  OID_CERTIFICATE_POLICIES,
      OID_AUTHORITY_KEY_IDENTIFIER, OID_POLICY_CONSTRAINTS,
      OID_EXTENDED_KEY_USAGE,       OID_FRESHEST_CRL,
      OID_INHIBIT_ANY_POLICY,       OID_AUTHORITY_INFO_ACCESS,
  };
  for (const char* k : known)
    if (OID == k) return true;
  return false;
}

void THxCertificateChain::VerifyChain(const THxObtainCRLEvent& OnObtainCRL,
                                      const std::vector<THxCertificate*>& CertificateList,
                                      THxCertificateStatusSet& Status, bool LastIsTrusted) {
  if (CertificateList.empty()) throw EHxError(seCertificateNotExists);
  for (const THxCertificate* c : CertificateList)
    if (!c) throw EHxError(seInvalidInputArgs);
  Status |= StatusBit(csUntrustedRoot);
  const Int64 now = GetUTCUnixTime();
  const size_t n = CertificateList.size();
  const THxCertificate& top = *CertificateList[n - 1];
  const bool anchored = LastIsTrusted && top.IsSelfSigned();

  for (size_t i = 0; i < n; ++i) {
    const THxCertificate& cert = *CertificateList[i];
    const THxX509Certificate& x = cert.GetX509();
    if (now < x.GetNotBefore().UnixTime || now > x.GetNotAfter().UnixTime)
      Status |= StatusBit(csExpired);
    const THxExtensions& extensions = cert.GetExtensions();
    for (int e = 0; e < extensions.Count(); ++e) {
      const THxCertificateExtension* ext = extensions.GetExtension(e);
      if (ext->GetCritical() && !HxIsKnownCertificateExtension(ext->GetOID()))
        Status |= StatusBit(csUnknownCriticalExtension);
    }

    // The link to the issuer: the next certificate, or the top one's own key.
    const bool isTop = i == n - 1;
    const THxCertificate* issuer =
        isTop ? (cert.IsSelfIssued() ? &cert : nullptr) : CertificateList[i + 1];
    if (!isTop && !cert.GetIssuerName().IsEqual(issuer->GetSubjectName()))
      Status |= StatusBit(csIssuerNotEqualSubject);
    if (issuer) {
      const THxSignatureAlgorithm& algorithm = cert.GetSignatureAlgorithm();
      if (algorithm.Forbidden) {
        Status |= StatusBit(csForbiddenSignature);
      } else {
        // The anchor is trusted for what it is; its own signature proves nothing more.
        if (algorithm.Insecure && !isTop) Status |= StatusBit(csInsecureSignature);
        bool verified = false;
        try {
          verified = cert.CheckSignatureBy(*issuer->GetKey());
        } catch (const EHxError&) {
          verified = false;  // an issuer key of no kind we read
        }
        if (!verified) Status |= StatusBit(csInvalidSignature);
      }
    }

    // What an issuer must be.
    if (i >= 1 && !(isTop && anchored && x.GetVersion() < 3)) {
      if (!IsCA(cert)) Status |= StatusBit(csInvalidBasicConstraints);
      if (const auto* ku = extensions.Find<THxCertKeyUsageExtension>())
        if (!(ku->GetKeyUsage() & kuKeyCertSign)) Status |= StatusBit(csInvalidKeyUsage);
    }
  }

  // Path lengths, from the top down: each issuer below the top that is not self-issued uses up
  // one step of what the issuers above it allow.
  Int64 allowed = std::numeric_limits<Int64>::max();
  for (size_t j = n - 1; j >= 1; --j) {
    const THxCertificate& cert = *CertificateList[j];
    if (j < n - 1 && !cert.IsSelfIssued()) {
      if (allowed <= 0)
        Status |= StatusBit(csInvalidBasicConstraints);
      else
        --allowed;
    }
    if (const auto* bc = cert.GetExtensions().Find<THxCertBasicConstraintsExtension>())
      if (bc->GetPathLength() >= 0 && bc->GetPathLength() < allowed) allowed = bc->GetPathLength();
  }

  // Name constraints of each issuer bind every certificate below it, except self-issued
  // intermediates.
  for (size_t j = 1; j < n; ++j) {
    const THxCertificateExtension* ext =
        CertificateList[j]->GetExtensions().FindExtensionByOID(OID_NAME_CONSTRAINTS);
    if (!ext) continue;
    TNameConstraints nc;
    try {
      nc = ReadNameConstraints(ext->GetValue());
    } catch (const EHxError&) {
      Status |= StatusBit(csInvalidBasicConstraints);
      continue;
    }
    for (size_t i = 0; i < j; ++i) {
      const THxCertificate& cert = *CertificateList[i];
      if (i > 0 && cert.IsSelfIssued()) continue;
      // A name outside what the issuer may vouch for is a fault of the name, not of the
      // issuer's constraints.
      if (!NamesAllowed(nc, NamesOf(cert, i == 0))) Status |= StatusBit(csInvalidSubjectName);
    }
  }

  if (OnObtainCRL)
    for (size_t i = 0; i + 1 < n; ++i)
      Status |= CheckRevocation(OnObtainCRL, *CertificateList[i], *CertificateList[i + 1], now);

  if (anchored) Status &= THxCertificateStatusSet(~StatusBit(csUntrustedRoot));
}
