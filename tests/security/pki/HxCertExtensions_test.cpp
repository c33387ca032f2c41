// Certificate extensions: the fields of the known classes against `openssl x509 -text` of the
// test certificate and of the x509 corpus, the critical flag of unknown ones, exact class
// look-up, copies, and the refused values.

#include <gtest/gtest.h>

#include "PkiTestUtil.h"
#include "TestUtil.h"
#include "crypto/NyHash.h"
#include "security/foundation/HxErrors.h"
#include "security/pki/HxCertExtensions.h"
#include "security/pki/HxOids.h"
#include "security/pki/HxPkiConsts.h"

namespace {

// The cast is unchecked and sound only because FindExtensionByClass matches the exact class T. A
// missing extension gives null, and the cast keeps it null, so a caller must test the result
// before using it. The pointer refers to an object inside the list, so it is good only while that
// list lives unchanged.
template <class T>
const T* Find(const THxExtensions& extensions) {
  return static_cast<const T*>(extensions.FindExtensionByClass(T::StaticClass()));
}

// gtest builds a new fixture for each test, so each one starts from a freshly loaded certificate
// and cannot see what another did to it.
class HxTestCertExtensions : public testing::Test {
 protected:
  void SetUp() override { LoadTestCert(cert_); }
  // Returns a reference into cert_, not a copy. Pointers found through it end with the fixture.
  const THxExtensions& Extensions() const { return cert_.GetExtensions(); }
  THxX509Certificate cert_;
};

TEST_F(HxTestCertExtensions, KnownClassesAndTheirFields) {
  // Seven of the eight extensions are looked up below. The count also catches an extension that
  // was dropped or read twice, which the single look-ups would miss.
  ASSERT_EQ(Extensions().Count(), 8);

  const auto* usage = Find<THxCertKeyUsageExtension>(Extensions());
  ASSERT_NE(usage, nullptr);
  EXPECT_TRUE(usage->GetCritical());
  // The whole mask is compared, so a usage bit too many fails just like a missing one.
  EXPECT_EQ(usage->GetKeyUsage(), kuDigitalSignature | kuKeyEncipherment | kuKeyCertSign);

  const auto* eku = Find<THxCertExtendedKeyUsageExtension>(Extensions());
  ASSERT_NE(eku, nullptr);
  EXPECT_FALSE(eku->GetCritical());
  // Comparing vectors also fixes the order: the purposes must come out in the order in which the
  // certificate lists them.
  EXPECT_EQ(eku->GetKeyPurposes(),
            (std::vector<AnsiString>{OID_KP_SERVER_AUTH, OID_KP_CLIENT_AUTH}));

  const auto* bc = Find<THxCertBasicConstraintsExtension>(Extensions());
  ASSERT_NE(bc, nullptr);
  EXPECT_TRUE(bc->GetCritical());
  EXPECT_TRUE(bc->GetCA());
  EXPECT_EQ(bc->GetPathLength(), 3);

  const auto* cdp = Find<THxCertCRLDistributionPointsExtension>(Extensions());
  ASSERT_NE(cdp, nullptr);
  const THxDistributionPoints& points = cdp->GetDistributionPoints();
  // An assertion rather than an expectation, because points 0 and 1 are dereferenced below without
  // a null check.
  ASSERT_EQ(points.Count(), 2);
  const THxDistributionPoint* first = points.GetDistributionPoint(0);
  ASSERT_EQ(first->GetFullName().Count(), 1);
  EXPECT_EQ(first->GetFullName().GetGeneralName(0)->GetTypeName(), "URI");
  EXPECT_EQ(first->GetFullName().GetGeneralName(0)->GetValue(), "http://crl.example.org/a.crl");
  EXPECT_TRUE(first->GetHasReasons());
  // Reason n of the RFC's bit list is bit n of the mask, so reasons 1 and 2 give 0x02 + 0x04 =
  // 0x06.
  EXPECT_EQ(first->GetReasons(), 0x06);  // keyCompromise (1), cACompromise (2)
  ASSERT_EQ(first->GetCRLIssuer().Count(), 1);
  EXPECT_EQ(first->GetCRLIssuer().GetGeneralName(0)->GetValue(), "CN=Directory Name,C=DE");
  // The name of a point is a choice between a full name and a relative one, so with the full name
  // present the relative one has to stay empty.
  EXPECT_TRUE(first->GetRelativeName().IsEmpty());
  const THxDistributionPoint* second = points.GetDistributionPoint(1);
  EXPECT_EQ(second->GetFullName().GetGeneralName(0)->GetValue(), "ldap://crl.example.org/b");
  // GetHasReasons tells a point without a reasons field from one whose field is present. Without
  // the field, the point covers all reasons.
  EXPECT_FALSE(second->GetHasReasons());
  EXPECT_EQ(second->GetCRLIssuer().Count(), 0);

  // openssl made the key identifier by RFC 5280 4.2.1.2 (1): SHA-1 of the key's BIT STRING.
  const auto* ski = Find<THxCertSubjectKeyIdentifierExtension>(Extensions());
  ASSERT_NE(ski, nullptr);
  THash_SHA1 sha1;
  // The hash runs over the contents of the BIT STRING without tag, length or the octet counting
  // unused bits. If PublicKey held any of these, the identifiers would differ.
  EXPECT_EQ(ski->GetKeyIdentifier(), sha1.ComputeHash(cert_.GetSubjectPublicKeyInfo().PublicKey));

  const auto* aki = Find<THxCertAuthorityKeyIdentifierExtension>(Extensions());
  ASSERT_NE(aki, nullptr);
  // The authority fields point back at the certificate itself: same key identifier, same serial
  // number and its own issuer name.
  EXPECT_EQ(aki->GetKeyIdentifier(), ski->GetKeyIdentifier());
  EXPECT_EQ(aki->GetAuthorityCertSerialNumber(), cert_.GetSerialNumber());
  // The serial number is kept as the content bytes of the DER INTEGER. The leading 00 belongs to
  // it: FF has its top bit set, and without the 00 the value would read as negative.
  EXPECT_EQ(aki->GetAuthorityCertSerialNumber(), FromHex("00FF01"));
  ASSERT_EQ(aki->GetAuthorityCertIssuer().Count(), 1);
  // The issuer is compared as a parsed name through IsEqual and not as text, so the check does not
  // hang on how names are printed.
  EXPECT_TRUE(aki->GetAuthorityCertIssuer().GetGeneralName(0)->GetDirectoryName()->IsEqual(
      cert_.GetIssuerName()));

  // The extension openssl does not know either: the base class, with its flag and value.
  const THxCertificateExtension* unknown = Extensions().FindExtensionByOID("1.2.3.4");
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->ClassType(), THxCertificateExtension::StaticClass());
  EXPECT_TRUE(unknown->GetCritical());
  // 0500 is a DER NULL. The base class hands the value over as raw bytes, since it has no fields
  // to decode it into.
  EXPECT_EQ(unknown->GetValue(), FromHex("0500"));
  // This shows that the look-up is by exact class. All the known extensions derive from this base,
  // so a look-up that accepted descendants could stop at one of them instead of the unknown
  // extension.
  EXPECT_EQ(Extensions().FindExtensionByClass(THxCertificateExtension::StaticClass()), unknown);
}

TEST_F(HxTestCertExtensions, CopiesKeepTheClassAndTheFields) {
  THxExtensions copy;
  copy.Assign(&Extensions());
  ASSERT_EQ(copy.Count(), Extensions().Count());
  for (int i = 0; i < copy.Count(); ++i) {
    // Comparing index by index checks the order of the list as well as the class of each copy. A
    // copy made as the plain base class would keep the value but lose the decoded fields.
    EXPECT_EQ(copy.GetExtension(i)->ClassType(), Extensions().GetExtension(i)->ClassType());
    EXPECT_EQ(copy.GetExtension(i)->GetValue(), Extensions().GetExtension(i)->GetValue());
  }
  const auto* bc = Find<THxCertBasicConstraintsExtension>(copy);
  ASSERT_NE(bc, nullptr);
  EXPECT_EQ(bc->GetPathLength(), 3);
  // The distribution points are a list within the extension, so their count shows that the nested
  // objects came along too.
  EXPECT_EQ(Find<THxCertCRLDistributionPointsExtension>(copy)->GetDistributionPoints().Count(), 2);
  // Assign takes only its own class.
  THxCertKeyUsageExtension usage;
  // Both are extensions, so the call compiles, and the mismatch of classes shows only at run time,
  // as an exception.
  EXPECT_THROW(usage.Assign(bc), EHxError);
}

// The corpus files and what `openssl x509 -text` lists for them.
TEST(HxCertExtensions, CorpusValuesAsOpensslShowsThem) {
  // The corpus is a separate package of the system. Without it the test is reported as skipped,
  // not failed.
  if (!std::filesystem::is_directory(kCorpusDir))
    GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  // The returned list belongs to cert, and each call loads the next file into that same object.
  // Extension pointers are therefore looked up anew after each load and must not be carried across
  // one.
  auto load = [](const char* name, THxX509Certificate& cert) {
    cert.LoadFromBytes(ReadFileBytes(kCorpusDir / name));
    return &cert.GetExtensions();
  };
  THxX509Certificate cert;

  // The nine key usages are bits 0 to 8, so all of them together give 2^9 - 1 = 0x1FF.
  EXPECT_EQ(Find<THxCertKeyUsageExtension>(*load("custom/all_key_usages.pem", cert))->GetKeyUsage(),
            0x1FF);

  // Purposes are held as dotted OID text, so one without a constant, such as the last in this
  // list, is kept and not dropped.
  const auto* eku =
      Find<THxCertExtendedKeyUsageExtension>(*load("custom/extended_key_usage.pem", cert));
  EXPECT_EQ(
      eku->GetKeyPurposes(),
      (std::vector<AnsiString>{OID_KP_SERVER_AUTH, OID_KP_CLIENT_AUTH, OID_KP_CODE_SIGNING,
                               OID_KP_EMAIL_PROTECTION, OID_KP_OCSP_SIGNING, OID_KP_TIME_STAMPING,
                               OID_ANY_EXTENDED_KEY_USAGE, "2.16.840.1.113730.4.1"}));

  const auto* bc =
      Find<THxCertBasicConstraintsExtension>(*load("custom/bc_path_length_zero.pem", cert));
  EXPECT_TRUE(bc->GetCritical());
  EXPECT_TRUE(bc->GetCA());
  // Zero is a real limit: it allows no intermediate CA certificate below this one.
  EXPECT_EQ(bc->GetPathLength(), 0);
  // pathLen without cA (wosign-bc-invalid): a matter for path validation, read as written.
  bc = Find<THxCertBasicConstraintsExtension>(*load("wosign-bc-invalid.pem", cert));
  EXPECT_FALSE(bc->GetCA());
  EXPECT_EQ(bc->GetPathLength(), 0);
  // cA FALSE written out, as in the sample of RFC 8410.
  bc = Find<THxCertBasicConstraintsExtension>(*load("ed25519/ed25519-rfc8410.pem", cert));
  EXPECT_FALSE(bc->GetCA());
  // DER leaves out a field that equals its default, so an encoder that applied this rule would
  // shorten the certificate. Equal bytes show that the written-out FALSE survives, and with it the
  // bytes the signature covers.
  EXPECT_EQ(cert.Encode(), cert.GetRawData());

  const THxDistributionPoint* point =
      Find<THxCertCRLDistributionPointsExtension>(*load("custom/cdp_all_reasons.pem", cert))
          ->GetDistributionPoints()
          .GetDistributionPoint(0);
  // Bits 1 to 8 are set: 0x1FF less bit 0 is 0x1FE.
  EXPECT_EQ(point->GetReasons(), 0x1FE);  // every reason but the unused bit 0
  EXPECT_EQ(point->GetFullName().GetGeneralName(0)->GetValue(), "http://domain.com/some.crl");

  point = Find<THxCertCRLDistributionPointsExtension>(*load("custom/cdp_crl_issuer.pem", cert))
              ->GetDistributionPoints()
              .GetDistributionPoint(0);
  // A point may name only its CRL issuer. Its full name is then an empty list, which can be asked
  // for its count without a null check.
  EXPECT_EQ(point->GetFullName().Count(), 0);
  EXPECT_EQ(point->GetCRLIssuer().GetGeneralName(0)->GetValue(), "CN=cryptography CA");

  const auto* aki = Find<THxCertAuthorityKeyIdentifierExtension>(
      *load("custom/authority_key_identifier_no_keyid.pem", cert));
  // A missing key identifier reads as empty bytes, while the issuer and serial number are still
  // filled in.
  EXPECT_TRUE(aki->GetKeyIdentifier().empty());
  EXPECT_EQ(aki->GetAuthorityCertSerialNumber(), FromHex("03"));
  EXPECT_EQ(aki->GetAuthorityCertIssuer().GetGeneralName(0)->GetValue(),
            "CN=cryptography.io,O=PyCA");

  const THxCertificateExtension* unknown =
      load("custom/unsupported_extension_critical.pem", cert)->FindExtensionByOID("1.2.3.4");
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->ClassType(), THxCertificateExtension::StaticClass());
  EXPECT_TRUE(unknown->GetCritical());

  const std::filesystem::path pkits = kCorpusDir / "PKITS_data/certs";
  // The bytes of this .crt file go straight to Decode, while the .pem files above go through
  // LoadFromBytes.
  cert.Decode(ReadFileBytes(pkits / "ValidcRLIssuerTest29EE.crt"));
  point = Find<THxCertCRLDistributionPointsExtension>(cert.GetExtensions())
              ->GetDistributionPoints()
              .GetDistributionPoint(0);
  // The relative name is only the last part of a name, to be added to that of the CRL issuer. It
  // is returned as written and not joined with the issuer checked next.
  EXPECT_EQ(point->GetRelativeName().ToString(), "CN=indirect CRL for indirectCRL CA3");
  EXPECT_EQ(point->GetCRLIssuer().GetGeneralName(0)->GetValue(),
            "OU=indirectCRL CA3 cRLIssuer,O=Test Certificates 2011,C=US");
}

// Values the known classes refuse, with the extension named in the message; the list is left
// as it was.
TEST(HxCertExtensions, RefusedValues) {
  // ValueHex is the DER inside the extension's value. In the first row, 30 03 opens a sequence of
  // three bytes and 02 01 80 is the integer -128. In the second, a complete 01 01 FF leaves one
  // byte over in the sequence. In the third, the boolean is 01, where DER allows only 00 and FF.
  // In the fourth, an OCTET STRING (04) stands where key usage needs a BIT STRING (03), and the
  // message gives the expected tag first, then the one found.
  const struct {
    const char* OID;
    const char* ValueHex;
    std::string Reason;
  } cases[] = {
      {OID_BASIC_CONSTRAINTS, "3003 020180", SX509InvalidPathLength},  // negative
      {OID_BASIC_CONSTRAINTS, "3003 0101FF 00", SDERTrailingData},
      {OID_BASIC_CONSTRAINTS, "3003 010101", SDERInvalidBoolean},
      {OID_KEY_USAGE, "0402 0500", Format(SDERUnexpectedTag, {"03", "04"})},
      {OID_EXTENDED_KEY_USAGE, "3000", SDEREmptySequence},
      {OID_SUBJECT_ALT_NAME, "3000", SX509EmptyGeneralNames},
      {OID_CRL_DISTRIBUTION_POINTS, "3002 3000", SX509EmptyDistributionPoint},
      {OID_CRL_DISTRIBUTION_POINTS, "3006 3004 A002 A000", SX509EmptyGeneralNames},
      {OID_SUBJECT_KEY_IDENTIFIER, "0301 00", Format(SDERUnexpectedTag, {"04", "03"})},
      {OID_AUTHORITY_KEY_IDENTIFIER, "3003 820100 00", SDERTrailingData},
      {OID_AUTHORITY_KEY_IDENTIFIER, "3004 82020001", SDERInvalidInteger},
  };
  for (const auto& c : cases) {
    // The inner decoding error becomes the reason inside an outer message that names the OID. Both
    // texts are compared in full, so a refusal on other grounds fails the row.
    EXPECT_EQ(MessageOf<EHxError>(
                  [&] { THxExtensions::CreateExtension(c.OID, false, FromHex(c.ValueHex)); }),
              Format(SX509InvalidExtension, {c.OID, c.Reason}))
        << c.OID << " " << c.ValueHex;
  }
  // A failed SetContent keeps the old content.
  std::unique_ptr<THxCertificateExtension> bc =
      THxExtensions::CreateExtension(OID_BASIC_CONSTRAINTS, true, FromHex("3006 0101FF 020105"));
  // The new value is the negative path length from the table, and the call also asks for critical
  // to be false. Flag and path length must both stay as they were, so nothing may be stored before
  // the whole value has decoded.
  EXPECT_THROW(bc->SetContent(OID_BASIC_CONSTRAINTS, false, FromHex("3003 020180")), EHxError);
  EXPECT_TRUE(bc->GetCritical());
  // CreateExtension picks the class by OID, which makes this cast sound. The 5 comes from the 02
  // 01 05 in the value above.
  EXPECT_EQ(static_cast<THxCertBasicConstraintsExtension*>(bc.get())->GetPathLength(), 5);
}

TEST(HxExtensions, ListStructure) {
  // The bytes sit in a named local so that they live until Decode has finished with the reader.
  auto decode = [](std::string_view hex, THxExtensions& list) {
    const TBytes der = FromHex(hex);
    THxDERReader reader(der);
    list.Decode(reader);
  };
  THxExtensions list;
  // A FALSE critical flag written out is taken and written back.
  decode("300E 300C 0603 551D0E 010100 04020400", list);
  THxDERWriter writer;
  list.Encode(writer);
  // Dropping the default FALSE would take three bytes out and give 300B 3009 in place of 300E
  // 300C. Equal bytes mean the list remembers that the flag was written.
  EXPECT_EQ(writer.Bytes(), FromHex("300E 300C 0603 551D0E 010100 04020400"));
  const auto* ski = static_cast<const THxCertSubjectKeyIdentifierExtension*>(list.GetExtension(0));
  EXPECT_FALSE(ski->GetCritical());
  // The value 04 02 04 00 is an OCTET STRING that wraps another of length zero, so the identifier
  // is present but empty.
  EXPECT_TRUE(ski->GetKeyIdentifier().empty());

  // In these rows 06 01 2A is the OID 1.2, as 40 * 1 + 2 = 0x2A. The second row holds it twice and
  // is refused although both entries are alike. In the third, a second boolean stands where the
  // value's OCTET STRING (04) should begin. In the fourth, a NULL follows a complete extension.
  const struct {
    const char* Hex;
    std::string Message;
  } refused[] = {
      {"3000", SX509EmptyExtensions},
      {"3010 3006 0601 2A 0401 00 3006 0601 2A 0401 00", Format(SX509DuplicateExtension, {"1.2"})},
      {"300B 3009 0601 2A 0101FF 0101FF", Format(SDERUnexpectedTag, {"04", "01"})},
      {"3009 3007 0601 2A 0400 0500", SDERTrailingData},
  };
  for (const auto& c : refused) {
    // The list is first filled with one valid extension. The count of 0 below thus shows that a
    // failed Decode empties the list, unlike a failed SetContent, which keeps the old state.
    decode("3008 3006 0601 2A 0401 00", list);
    EXPECT_EQ(MessageOf<EHxError>([&] { decode(c.Hex, list); }), c.Message) << c.Hex;
    EXPECT_EQ(list.Count(), 0);
  }
}

}  // namespace
