// Certificates and revocation lists: every certificate of the system trust store and of the x509
// corpus of python3-cryptography-vectors parses and is written back byte for byte, or is refused
// as its name says; their names read as openssl prints them and match as openssl's canonical
// name hashes do (vectors/make_x509_names.sh); the fields of the test certificate and of corpus
// CRLs against openssl's output.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "PkiTestUtil.h"
#include "TestUtil.h"
#include "crypto/NyHash.h"
#include "security/foundation/HxErrors.h"
#include "security/pki/HxOids.h"
#include "security/pki/HxPEM.h"
#include "security/pki/HxPkiConsts.h"
#include "vectors/x509_names.inc"

namespace fs = std::filesystem;

namespace {

// The certificates a file holds: its PEM certificate blocks, or the file itself as DER.
std::vector<TBytes> CertificatesOf(const fs::path& path) {
  const TBytes data = ReadFileBytes(path);
  std::vector<TBytes> certs;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (!data.empty() && data[0] == asnSequence) {
    certs.push_back(data);
  } else if (THxPEM::HasBlock(text)) {
    for (THxPEMBlock& block : THxPEM::DecodeAll(text))
      if (block.Label == "CERTIFICATE" || block.Label == "X509 CERTIFICATE")
        certs.push_back(std::move(block.Data));
  }
  return certs;
}

bool IsCRLFile(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.starts_with("crl_") || name.ends_with("_crl.pem") || path.extension() == ".crl";
}

// The files of the corpus, certificates and CRLs apart, keyed by their path in the corpus.
void CorpusFiles(std::vector<fs::path>& certs, std::vector<fs::path>& crls) {
  for (const char* dir :
       {"", "custom", "custom/ca", "ed25519", "ed448", "PKITS_data/certs", "PKITS_data/crls"}) {
    for (const auto& entry : fs::directory_iterator(kCorpusDir / dir)) {
      if (!entry.is_regular_file()) continue;
      const fs::path& p = entry.path();
      const std::string ext = p.extension().string();
      if (ext != ".pem" && ext != ".der" && ext != ".crt" && ext != ".crl") continue;
      if (p.filename().string().ends_with("_key.pem")) continue;
      (IsCRLFile(p) ? crls : certs).push_back(fs::relative(p, kCorpusDir));
    }
  }
  std::sort(certs.begin(), certs.end());
  std::sort(crls.begin(), crls.end());
}

std::string Sha256Hex(const TBytes& data) {
  THash_SHA2_256 sha;
  return ToHex(sha.ComputeHash(data));
}

// Decodes der and checks that it is written back as it came.
void ExpectRoundTrip(const TBytes& der, const std::string& where) {
  THxX509Certificate cert;
  try {
    cert.Decode(der);
  } catch (const EHxError& e) {
    ADD_FAILURE() << where << ": " << e.Message;
    return;
  }
  EXPECT_EQ(cert.GetRawData(), der) << where;
  EXPECT_EQ(cert.Encode(), der) << where;
}

TEST(HxX509Certificate, TrustStoreParsesAndReencodes) {
  if (!fs::is_directory(kTrustStoreDir)) GTEST_SKIP() << kTrustStoreDir << " is absent";
  int files = 0, certs = 0;
  for (const auto& entry : fs::directory_iterator(kTrustStoreDir)) {
    if (!entry.is_regular_file()) continue;  // also follows the hashed links
    ++files;
    for (const TBytes& der : CertificatesOf(entry.path())) {
      ExpectRoundTrip(der, entry.path().string());
      ++certs;
    }
  }
  if (certs == 0) GTEST_SKIP() << "no certificate in " << kTrustStoreDir;
  RecordProperty("files", files);
  RecordProperty("certificates", certs);
}

// The corpus files refused, with the reason their names give.
const std::map<std::string, std::string>& RefusedCorpusFiles() {
  static const std::map<std::string, std::string> refused = {
      {"badasn1time.pem", SDERInvalidTime},  // a 15-character UTCTime
      // A signed part alone, not a certificate.
      {"cryptography-scts-tbs-precert.der", Format(SDERUnexpectedTag, {"30", "A0"})},
      {"custom/invalid_utf8_common_name.pem", SDERInvalidString},
      {"custom/invalid_version.pem", SX509InvalidVersion},  // version 8
      {"custom/two_basic_constraints.pem", Format(SX509DuplicateExtension, {"2.5.29.19"})},
      {"custom/crl_bad_version.pem", SX509InvalidCRLVersion},  // version 3
      {"custom/crl_dup_entry_ext.pem", Format(SX509DuplicateExtension, {"2.5.29.21"})},
      {"custom/crl_invalid_time.der", SDERInvalidTime},  // a 12-character UTCTime
  };
  return refused;
}

// The rest parses, also the files whose names speak of faults this layer does not judge:
// extensions it keeps as octets (certificate policies, name constraints, SCTs, CRL entry
// extensions), values a verifier refuses (a bad country, a negative serial, pathLen without cA,
// an MD2 or a broken signature, unused signature bits), and the old "X509 CERTIFICATE" label.
TEST(HxX509Certificate, CorpusParsesOrIsRefusedAsNamed) {
  if (!fs::is_directory(kCorpusDir))
    GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  std::vector<fs::path> certFiles, crlFiles;
  CorpusFiles(certFiles, crlFiles);
  std::set<std::string> refusedSeen;
  int certs = 0, crls = 0;
  for (const fs::path& file : certFiles) {
    const std::string name = file.string();
    const TBytes data = ReadFileBytes(kCorpusDir / file);
    THxX509Certificate cert;
    const std::string message = MessageOf<EHxError>([&] { cert.LoadFromBytes(data); });
    const auto refused = RefusedCorpusFiles().find(name);
    if (refused != RefusedCorpusFiles().end()) {
      EXPECT_EQ(message, refused->second) << name;
      EXPECT_TRUE(cert.GetRawData().empty()) << name;
      refusedSeen.insert(name);
      continue;
    }
    EXPECT_EQ(message, NothingRaised) << name;
    for (const TBytes& der : CertificatesOf(kCorpusDir / file)) {
      ExpectRoundTrip(der, name);
      ++certs;
    }
  }
  for (const fs::path& file : crlFiles) {
    const std::string name = file.string();
    THxX509CRL crl;
    const std::string message =
        MessageOf<EHxError>([&] { crl.LoadFromBytes(ReadFileBytes(kCorpusDir / file)); });
    const auto refused = RefusedCorpusFiles().find(name);
    if (refused != RefusedCorpusFiles().end()) {
      EXPECT_EQ(message, refused->second) << name;
      refusedSeen.insert(name);
      continue;
    }
    ASSERT_EQ(message, NothingRaised) << name;
    EXPECT_EQ(crl.Encode(), crl.GetRawData()) << name;
    ++crls;
  }
  EXPECT_EQ(refusedSeen.size(), RefusedCorpusFiles().size());
  EXPECT_GT(certs, 500);
  EXPECT_GT(crls, 150);
}

TEST(HxX509Certificate, NamesReadAndMatchAsOpensslHasThem) {
  std::map<std::string, const TNameVector*> vectors;
  for (const TNameVector& v : kNameVectors) vectors[v.DerSha256] = &v;

  std::vector<fs::path> files;
  if (fs::is_directory(kTrustStoreDir))
    for (const auto& entry : fs::directory_iterator(kTrustStoreDir))
      if (entry.is_regular_file() && entry.path().extension() == ".pem")
        files.push_back(entry.path());
  if (fs::is_directory(kCorpusDir)) {
    std::vector<fs::path> certFiles, crlFiles;
    CorpusFiles(certFiles, crlFiles);
    for (const fs::path& f : certFiles)
      if (!RefusedCorpusFiles().contains(f.string())) files.push_back(kCorpusDir / f);
  }

  // Each distinct name once, with openssl's hash of its canonical form.
  std::map<TBytes, std::pair<std::unique_ptr<THxDistinguishedName>, UInt32>> names;
  auto keep = [&](const THxDistinguishedName& name, UInt32 hash) {
    auto& slot = names[name.Encode()];
    if (!slot.first)
      slot = {std::unique_ptr<THxDistinguishedName>(
                  static_cast<THxDistinguishedName*>(name.Clone().release())),
              hash};
  };
  int compared = 0;
  for (const fs::path& file : files) {
    for (const TBytes& der : CertificatesOf(file)) {
      const auto v = vectors.find(Sha256Hex(der));
      if (v == vectors.end()) continue;  // a certificate of another trust store
      THxX509Certificate cert;
      cert.Decode(der);
      EXPECT_EQ(cert.GetSubjectName().ToString(), v->second->Subject) << file;
      EXPECT_EQ(cert.GetIssuerName().ToString(), v->second->Issuer) << file;
      keep(cert.GetSubjectName(), v->second->SubjectHash);
      keep(cert.GetIssuerName(), v->second->IssuerHash);
      ++compared;
    }
  }
  if (compared == 0) GTEST_SKIP() << "none of the named certificates is on this machine";

  // Equal canonical hashes and IsEqual agree for every pair of names.
  std::vector<const std::pair<std::unique_ptr<THxDistinguishedName>, UInt32>*> all;
  for (const auto& [der, entry] : names) all.push_back(&entry);
  int equalPairs = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    for (size_t k = i + 1; k < all.size(); ++k) {
      const THxDistinguishedName& a = *all[i]->first;
      const THxDistinguishedName& b = *all[k]->first;
      const bool equal = all[i]->second == all[k]->second;
      if (a.RDNCount() != b.RDNCount()) {
        EXPECT_FALSE(equal) << a.ToString() << " | " << b.ToString();
        continue;
      }
      EXPECT_EQ(a.IsEqual(b), equal) << a.ToString() << " | " << b.ToString();
      equalPairs += equal;
    }
  }
  RecordProperty("names", int(all.size()));
  RecordProperty("equal_pairs_with_other_encodings", equalPairs);
}

// The fields of the test certificate, as openssl made them.
TEST(HxX509Certificate, FieldsOfTheTestCertificate) {
  THxX509Certificate cert;
  LoadTestCert(cert);
  EXPECT_EQ(cert.GetVersion(), 3);
  EXPECT_EQ(cert.GetSerialNumber(), FromHex("00FF01"));
  EXPECT_EQ(cert.GetSignatureAlgorithm().OID, OID_ECDSA_WITH_SHA256);
  EXPECT_TRUE(cert.GetSignatureAlgorithm().Parameters.empty());
  EXPECT_EQ(cert.GetTBSSignatureAlgorithm(), cert.GetSignatureAlgorithm());
  EXPECT_EQ(cert.GetNotBefore().UnixTime, kTestCertNotBefore);
  EXPECT_EQ(cert.GetNotAfter().UnixTime, kTestCertNotAfter);
  EXPECT_EQ(cert.GetNotBefore().Tag, asnUTCTime);
  const THxSubjectPublicKeyInfo& key = cert.GetSubjectPublicKeyInfo();
  EXPECT_EQ(key.Algorithm.OID, OID_EC_PUBLIC_KEY);
  EXPECT_EQ(key.Algorithm.Parameters, FromHex("06082A8648CE3D030107"));  // prime256v1
  ASSERT_EQ(key.PublicKey.size(), 65u);  // an uncompressed P-256 point
  EXPECT_EQ(key.PublicKey[0], 0x04);
  EXPECT_FALSE(cert.GetHasIssuerUniqueID());
  EXPECT_EQ(cert.GetSignatureUnusedBits(), 0);
  // The signed part lies inside the certificate, right after its header.
  const TBytes& raw = cert.GetRawData();
  const TBytes& tbs = cert.GetTBSCertificate();
  EXPECT_TRUE(std::equal(tbs.begin(), tbs.end(), raw.begin() + 4));
  // The signature: an ECDSA-Sig-Value SEQUENCE.
  EXPECT_EQ(cert.GetSignatureValue()[0], asnSequence);
}

TEST(HxX509Certificate, LoadingFormsAndFailures) {
  THxX509Certificate cert;
  LoadTestCert(cert);
  const TBytes der = cert.GetRawData();

  // PEM with other text around it, and under the older label.
  const AnsiString pem = THxPEM::Encode("X509 CERTIFICATE", der);
  THxX509Certificate other;
  other.LoadFromBytes(TextBytes("junk before\n" + pem + "junk after"));
  EXPECT_EQ(other.GetRawData(), der);
  other.LoadFromBytes(der);
  EXPECT_EQ(other.GetRawData(), der);
  // Text that happens to start with "0" (the SEQUENCE octet) is still read as text.
  other.LoadFromBytes(TextBytes("0 certificates follow\n" + pem));
  EXPECT_EQ(other.GetRawData(), der);
  // DER that is cut short says so.
  const TBytes cut(der.begin(), der.end() - 1);
  EXPECT_EQ(MessageOf<EHxError>([&] { other.LoadFromBytes(cut); }), SDERTruncated);

  try {
    other.LoadFromBytes(TextBytes("no certificate here"));
    ADD_FAILURE();
  } catch (const EHxError& e) {
    EXPECT_EQ(e.ErrorCode, seNonCertificate);
  }
  EXPECT_TRUE(other.GetRawData().empty());
  // A PEM block of another kind is no certificate either.
  EXPECT_THROW(other.LoadFromBytes(TextBytes(THxPEM::Encode("X509 CRL", der))), EHxError);

  TBytes trailing = der;
  trailing.push_back(0);
  EXPECT_EQ(MessageOf<EHxError>([&] { other.Decode(trailing); }), SDERTrailingData);
  EXPECT_TRUE(other.GetRawData().empty());
  EXPECT_EQ(other.GetExtensions().Count(), 0);
  EXPECT_TRUE(other.GetSubjectName().IsEmpty());
}

// Structure rules of RFC 5280 4.1, on a small hand-made certificate.
TEST(HxX509Certificate, VersionRules) {
  auto build = [](const char* versionHex, const char* tailHex) {
    const TBytes name = FromHex("300D310B3009060355040313026361");  // CN=ca
    THxDERWriter w;
    const size_t certificate = w.Begin(asnSequence);
    const size_t tbs = w.Begin(asnSequence);
    w.WriteRaw(FromHex(versionHex));
    w.WriteSmallInteger(1);
    w.WriteRaw(FromHex("300A06082A8648CE3D040302"));
    w.WriteRaw(name);
    w.WriteRaw(FromHex("301E170D3030303130313030303030305A170D3330303130313030303030305A"));
    w.WriteRaw(name);
    w.WriteRaw(FromHex("3013300906072A8648CE3D0201 0306 00 0401020304"));
    w.WriteRaw(FromHex(tailHex));
    w.End(tbs);
    w.WriteRaw(FromHex("300A06082A8648CE3D040302 0302 0000"));
    w.End(certificate);
    return w.Release();
  };
  const char* extensions = "A312 3010 300E 0603551D0F 0101FF 0404 03020780";
  const struct {
    const char* Version;
    const char* Tail;
    Integer Expected;  // 0: refused with Message
    std::string Message;
  } cases[] = {
      {"", "", 1, ""},
      {"A003020100", "", 1, ""},  // version 1 written out
      {"A003020101", "8102 0080", 2, ""},
      {"A003020102", extensions, 3, ""},
      {"A003020103", "", 0, SX509InvalidVersion},
      {"A0030201FF", "", 0, SX509InvalidVersion},
      {"", "8102 0080", 0, SX509UniqueIdInV1},
      {"A003020101", extensions, 0, SX509ExtensionsInV1},
      {"A003020102", "A302 3000", 0, SX509EmptyExtensions},
      {"A003020102", "0500", 0, SDERTrailingData},
  };
  for (const auto& c : cases) {
    const TBytes der = build(c.Version, c.Tail);
    THxX509Certificate cert;
    const std::string message = MessageOf<EHxError>([&] { cert.Decode(der); });
    if (c.Expected) {
      ASSERT_EQ(message, NothingRaised) << c.Version << " " << c.Tail;
      EXPECT_EQ(cert.GetVersion(), c.Expected);
      EXPECT_EQ(cert.Encode(), der);
    } else {
      EXPECT_EQ(message, c.Message) << c.Version << " " << c.Tail;
    }
  }
  // A key BIT STRING with unused bits is refused; the signature's are kept for the verifier.
  TBytes der = build("", "");
  const TBytes key = FromHex("0306 00 0401020304");
  auto at = std::search(der.begin(), der.end(), key.begin(), key.end());
  ASSERT_NE(at, der.end());
  at[2] = 0x01;  // one unused bit (zero, as DER wants)
  THxX509Certificate cert;
  EXPECT_EQ(MessageOf<EHxError>([&] { cert.Decode(der); }), SX509UnusedBits);
}

// Counts and times against `openssl crl -text` (times from Python's calendar.timegm).
TEST(HxX509CRL, CorpusFieldsAsOpensslShowsThem) {
  if (!fs::is_directory(kCorpusDir))
    GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  THxX509CRL crl;
  crl.LoadFromBytes(ReadFileBytes(kCorpusDir / "custom/crl_all_reasons.pem"));
  EXPECT_EQ(crl.GetVersion(), 2);
  EXPECT_EQ(crl.GetIssuerName().ToString(), "CN=cryptography.io,C=US");
  EXPECT_EQ(crl.GetThisUpdate().UnixTime, 1420070400);  // 2015-01-01
  ASSERT_TRUE(crl.GetHasNextUpdate());
  EXPECT_EQ(crl.GetNextUpdate().UnixTime, 1451606400);  // 2016-01-01
  ASSERT_EQ(crl.GetRevokedCount(), 12);
  EXPECT_EQ(crl.GetRevoked(0).GetSerialNumber(), FromHex("00"));
  EXPECT_EQ(crl.GetRevoked(0).GetExtensions().Count(), 0);
  const THxRevokedCertificate& second = crl.GetRevoked(1);
  EXPECT_EQ(second.GetSerialNumber(), FromHex("01"));
  EXPECT_EQ(second.GetRevocationDate().UnixTime, 1420070400);
  ASSERT_EQ(second.GetExtensions().Count(), 3);
  EXPECT_NE(second.GetExtensions().FindExtensionByOID(OID_CRL_REASON), nullptr);
  EXPECT_NE(second.GetExtensions().FindExtensionByOID(OID_INVALIDITY_DATE), nullptr);
  EXPECT_THROW(crl.GetRevoked(12), EListError);

  crl.LoadFromBytes(ReadFileBytes(kCorpusDir / "custom/crl_no_next_update.pem"));
  EXPECT_FALSE(crl.GetHasNextUpdate());
  EXPECT_EQ(crl.GetRevokedCount(), 0);
  crl.LoadFromBytes(ReadFileBytes(kCorpusDir / "custom/crl_almost_10k.pem"));
  EXPECT_EQ(crl.GetRevokedCount(), 9999);
  EXPECT_EQ(crl.Encode(), crl.GetRawData());
  crl.Decode(ReadFileBytes(kCorpusDir / "custom/crl_empty_no_sequence.der"));
  EXPECT_EQ(crl.GetRevokedCount(), 0);
  EXPECT_EQ(crl.GetVersion(), 2);

  try {
    crl.LoadFromBytes(TextBytes("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n"));
    ADD_FAILURE();
  } catch (const EHxError& e) {
    EXPECT_EQ(e.ErrorCode, seWrongCRLContext);
  }
  EXPECT_EQ(crl.GetRevokedCount(), 0);
  EXPECT_TRUE(crl.GetRawData().empty());
}

TEST(HxX509CRL, VersionRules) {
  auto build = [](const char* versionHex, const char* entryExtensionsHex, const char* tailHex) {
    THxDERWriter w;
    const size_t list = w.Begin(asnSequence);
    const size_t tbs = w.Begin(asnSequence);
    w.WriteRaw(FromHex(versionHex));
    w.WriteRaw(FromHex("300A06082A8648CE3D040302 300D310B3009060355040313026361"));
    w.WriteRaw(FromHex("170D3030303130313030303030305A"));
    const size_t entries = w.Begin(asnSequence);
    const size_t entry = w.Begin(asnSequence);
    w.WriteSmallInteger(7);
    w.WriteRaw(FromHex("170D3030303130313030303030305A"));
    w.WriteRaw(FromHex(entryExtensionsHex));
    w.End(entry);
    w.End(entries);
    w.WriteRaw(FromHex(tailHex));
    w.End(tbs);
    w.WriteRaw(FromHex("300A06082A8648CE3D040302 0302 0000"));
    w.End(list);
    return w.Release();
  };
  const char* reason = "300D 300B 0603551D15 0404 0A020101";
  const struct {
    const char* Version;
    const char* EntryExtensions;
    const char* Tail;
    std::string Message;
  } cases[] = {
      {"", "", "", NothingRaised},
      {"020101", reason, "A00E 300C 300A 0603551D14 0403 020101", NothingRaised},
      {"020100", "", "", SX509InvalidCRLVersion},
      {"020102", "", "", SX509InvalidCRLVersion},
      {"", reason, "", SX509CRLExtensionsInV1},
      {"", "", "A00E 300C 300A 0603551D14 0403 020101", SX509CRLExtensionsInV1},
  };
  for (const auto& c : cases) {
    const TBytes der = build(c.Version, c.EntryExtensions, c.Tail);
    THxX509CRL crl;
    EXPECT_EQ(MessageOf<EHxError>([&] { crl.Decode(der); }), c.Message)
        << c.Version << " " << c.EntryExtensions << " " << c.Tail;
    if (c.Message == NothingRaised) {
      EXPECT_EQ(crl.Encode(), der);
    }
  }
}

}  // namespace
