// THxCertificateChain::VerifyChain against the PKITS paths of python3-cryptography-vectors (the
// sections on signatures, validity, name chaining, basic revocation lists, self-issued
// certificates, basic constraints, key usage, name constraints and private extensions), whose
// expected outcome each test's name gives, and the anchoring rule.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ChainTestUtil.h"

namespace {

// Drives VerifyChain with chains loaded from files and compares the status set it fills with what
// each path must give. A table row holds only file names and one expected bit; the table test
// turns it into a chain that runs from the end entity up to the trust anchor, and answers requests
// for revocation lists through a hook that finds the list by issuer name. Two further tests build
// their chains by hand, for the anchoring rule and for distribution points. The certificates are
// handed over to a TCertSet while chains and hooks use plain pointers, so the set has to outlive
// both. Status bits accumulate, so a caller starts from 0.
struct TPkitsCase {
  // Printed with a failure so that the row can be found; it has no influence on the verification.
  const char* Section;
  // File name in the certs folder without its ".crt", which PkitsCert appends. This certificate
  // becomes the first element of the chain.
  const char* EndEntity;
  // The certificates between the end entity and the trust anchor, end entity side first.
  std::vector<const char*> Path;
  // For the revocation sections: each CA of the path (by file name, the trust anchor
  // included) with the revocation list the hook answers for its certificates.
  std::map<std::string, std::string> CRLs;
  // Of an invalid path: the status bit the failure must show; csValid for a valid path.
  THxCertificateStatus Expected;
};

// The lists for a path of the end entity, GoodCACert and the anchor: the anchor's list covers
// GoodCACert, and GoodCACRL covers the end entity. The rows copy this map while kPkits is
// initialized at run time, and within one source file that happens in order of definition, so the
// map has to stay above the table.
const std::map<std::string, std::string> kGoodCRLs = {
    {"TrustAnchorRootCertificate", "TrustAnchorRootCRL"}, {"GoodCACert", "GoodCACRL"}};

// Builds the map for a path with a single CA below the anchor. CRLOf("WrongCRLCACert",
// "WrongCRLCACRL") gives two entries: the anchor with its own list, and WrongCRLCACert with the
// list under test. A longer path, such as that of 4.4.2, needs an entry for each of its CAs and so
// writes its map out. Passing the anchor's own name as ca would leave one entry, since a map keeps
// a key once.
std::map<std::string, std::string> CRLOf(const char* ca, const char* crl) {
  return {{"TrustAnchorRootCertificate", "TrustAnchorRootCRL"}, {ca, crl}};
}

const TPkitsCase kPkits[] = {
    // 4.1 Signature verification (RSA; the DSA tests need a DSA verifier).
    {"4.1.1", "ValidCertificatePathTest1EE", {"GoodCACert"}, kGoodCRLs, csValid},
    {"4.1.2", "InvalidCASignatureTest2EE", {"BadSignedCACert"}, {}, csInvalidSignature},
    {"4.1.3", "InvalidEESignatureTest3EE", {"GoodCACert"}, {}, csInvalidSignature},
    // 4.2 Validity periods.
    {"4.2.1", "InvalidCAnotBeforeDateTest1EE", {"BadnotBeforeDateCACert"}, {}, csExpired},
    {"4.2.2", "InvalidEEnotBeforeDateTest2EE", {"GoodCACert"}, {}, csExpired},
    {"4.2.3", "Validpre2000UTCnotBeforeDateTest3EE", {"GoodCACert"}, {}, csValid},
    {"4.2.4", "ValidGeneralizedTimenotBeforeDateTest4EE", {"GoodCACert"}, {}, csValid},
    {"4.2.5", "InvalidCAnotAfterDateTest5EE", {"BadnotAfterDateCACert"}, {}, csExpired},
    {"4.2.6", "InvalidEEnotAfterDateTest6EE", {"GoodCACert"}, {}, csExpired},
    {"4.2.7", "Invalidpre2000UTCEEnotAfterDateTest7EE", {"GoodCACert"}, {}, csExpired},
    {"4.2.8", "ValidGeneralizedTimenotAfterDateTest8EE", {"GoodCACert"}, {}, csValid},
    // 4.3 Name chaining.
    {"4.3.1", "InvalidNameChainingTest1EE", {"GoodCACert"}, {}, csIssuerNotEqualSubject},
    {"4.3.2",
     "InvalidNameChainingOrderTest2EE",
     {"NameOrderingCACert"},
     {},
     csIssuerNotEqualSubject},
    {"4.3.3", "ValidNameChainingWhitespaceTest3EE", {"GoodCACert"}, {}, csValid},
    {"4.3.4", "ValidNameChainingWhitespaceTest4EE", {"GoodCACert"}, {}, csValid},
    {"4.3.5", "ValidNameChainingCapitalizationTest5EE", {"GoodCACert"}, {}, csValid},
    {"4.3.6", "ValidNameUIDsTest6EE", {"UIDCACert"}, {}, csValid},
    {"4.3.7",
     "ValidRFC3280MandatoryAttributeTypesTest7EE",
     {"RFC3280MandatoryAttributeTypesCACert"},
     {},
     csValid},
    {"4.3.8",
     "ValidRFC3280OptionalAttributeTypesTest8EE",
     {"RFC3280OptionalAttributeTypesCACert"},
     {},
     csValid},
    {"4.3.9", "ValidUTF8StringEncodedNamesTest9EE", {"UTF8StringEncodedNamesCACert"}, {}, csValid},
    {"4.3.10",
     "ValidRolloverfromPrintableStringtoUTF8StringTest10EE",
     {"RolloverfromPrintableStringtoUTF8StringCACert"},
     {},
     csValid},
    {"4.3.11",
     "ValidUTF8StringCaseInsensitiveMatchTest11EE",
     {"UTF8StringCaseInsensitiveMatchCACert"},
     {},
     csValid},
    // 4.4 Basic certificate revocation (the lists found through the hook by issuer name).
    {"4.4.2",
     "InvalidRevokedCATest2EE",
     {"RevokedsubCACert", "GoodCACert"},
     {{"TrustAnchorRootCertificate", "TrustAnchorRootCRL"},
      {"GoodCACert", "GoodCACRL"},
      {"RevokedsubCACert", "RevokedsubCACRL"}},
     csCertificateIsRevoked},
    {"4.4.3", "InvalidRevokedEETest3EE", {"GoodCACert"}, kGoodCRLs, csCertificateIsRevoked},
    {"4.4.4",
     "InvalidBadCRLSignatureTest4EE",
     {"BadCRLSignatureCACert"},
     CRLOf("BadCRLSignatureCACert", "BadCRLSignatureCACRL"),
     csCRLIsNotValid},
    {"4.4.5",
     "InvalidBadCRLIssuerNameTest5EE",
     {"BadCRLIssuerNameCACert"},
     CRLOf("BadCRLIssuerNameCACert", "BadCRLIssuerNameCACRL"),
     csCRLIsNotValid},
    {"4.4.6",
     "InvalidWrongCRLTest6EE",
     {"WrongCRLCACert"},
     CRLOf("WrongCRLCACert", "WrongCRLCACRL"),
     csCRLIsNotValid},
    {"4.4.7",
     "ValidTwoCRLsTest7EE",
     {"TwoCRLsCACert"},
     CRLOf("TwoCRLsCACert", "TwoCRLsCAGoodCRL"),
     csValid},
    {"4.4.8",
     "InvalidUnknownCRLEntryExtensionTest8EE",
     {"UnknownCRLEntryExtensionCACert"},
     CRLOf("UnknownCRLEntryExtensionCACert", "UnknownCRLEntryExtensionCACRL"),
     csCRLIsNotValid},
    {"4.4.9",
     "InvalidUnknownCRLExtensionTest9EE",
     {"UnknownCRLExtensionCACert"},
     CRLOf("UnknownCRLExtensionCACert", "UnknownCRLExtensionCACRL"),
     csCRLIsNotValid},
    {"4.4.10",
     "InvalidUnknownCRLExtensionTest10EE",
     {"UnknownCRLExtensionCACert"},
     CRLOf("UnknownCRLExtensionCACert", "UnknownCRLExtensionCACRL"),
     csCRLIsNotValid},
    {"4.4.11",
     "InvalidOldCRLnextUpdateTest11EE",
     {"OldCRLnextUpdateCACert"},
     CRLOf("OldCRLnextUpdateCACert", "OldCRLnextUpdateCACRL"),
     csCRLIsNotValid},
    {"4.4.12",
     "Invalidpre2000CRLnextUpdateTest12EE",
     {"pre2000CRLnextUpdateCACert"},
     CRLOf("pre2000CRLnextUpdateCACert", "pre2000CRLnextUpdateCACRL"),
     csCRLIsNotValid},
    {"4.4.13",
     "ValidGeneralizedTimeCRLnextUpdateTest13EE",
     {"GeneralizedTimeCRLnextUpdateCACert"},
     CRLOf("GeneralizedTimeCRLnextUpdateCACert", "GeneralizedTimeCRLnextUpdateCACRL"),
     csValid},
    {"4.4.14",
     "ValidNegativeSerialNumberTest14EE",
     {"NegativeSerialNumberCACert"},
     CRLOf("NegativeSerialNumberCACert", "NegativeSerialNumberCACRL"),
     csValid},
    {"4.4.15",
     "InvalidNegativeSerialNumberTest15EE",
     {"NegativeSerialNumberCACert"},
     CRLOf("NegativeSerialNumberCACert", "NegativeSerialNumberCACRL"),
     csCertificateIsRevoked},
    {"4.4.16",
     "ValidLongSerialNumberTest16EE",
     {"LongSerialNumberCACert"},
     CRLOf("LongSerialNumberCACert", "LongSerialNumberCACRL"),
     csValid},
    {"4.4.17",
     "ValidLongSerialNumberTest17EE",
     {"LongSerialNumberCACert"},
     CRLOf("LongSerialNumberCACert", "LongSerialNumberCACRL"),
     csValid},
    {"4.4.18",
     "InvalidLongSerialNumberTest18EE",
     {"LongSerialNumberCACert"},
     CRLOf("LongSerialNumberCACert", "LongSerialNumberCACRL"),
     csCertificateIsRevoked},
    // 4.5 Self-issued certificates (key rollover), without revocation.
    {"4.5.1",
     "ValidBasicSelfIssuedOldWithNewTest1EE",
     {"BasicSelfIssuedNewKeyOldWithNewCACert", "BasicSelfIssuedNewKeyCACert"},
     {},
     csValid},
    {"4.5.3",
     "ValidBasicSelfIssuedNewWithOldTest3EE",
     {"BasicSelfIssuedOldKeyNewWithOldCACert", "BasicSelfIssuedOldKeyCACert"},
     {},
     csValid},
    {"4.5.4",
     "ValidBasicSelfIssuedNewWithOldTest4EE",
     {"BasicSelfIssuedOldKeyCACert"},
     {},
     csValid},
    // 4.6 Basic constraints.
    {"4.6.1",
     "InvalidMissingbasicConstraintsTest1EE",
     {"MissingbasicConstraintsCACert"},
     {},
     csInvalidBasicConstraints},
    {"4.6.2",
     "InvalidcAFalseTest2EE",
     {"basicConstraintsCriticalcAFalseCACert"},
     {},
     csInvalidBasicConstraints},
    {"4.6.3",
     "InvalidcAFalseTest3EE",
     {"basicConstraintsNotCriticalcAFalseCACert"},
     {},
     csInvalidBasicConstraints},
    {"4.6.4",
     "ValidbasicConstraintsNotCriticalTest4EE",
     {"basicConstraintsNotCriticalCACert"},
     {},
     csValid},
    {"4.6.5",
     "InvalidpathLenConstraintTest5EE",
     {"pathLenConstraint0subCACert", "pathLenConstraint0CACert"},
     {},
     csInvalidBasicConstraints},
    {"4.6.6",
     "InvalidpathLenConstraintTest6EE",
     {"pathLenConstraint0subCACert", "pathLenConstraint0CACert"},
     {},
     csInvalidBasicConstraints},
    {"4.6.7", "ValidpathLenConstraintTest7EE", {"pathLenConstraint0CACert"}, {}, csValid},
    {"4.6.8", "ValidpathLenConstraintTest8EE", {"pathLenConstraint0CACert"}, {}, csValid},
    {"4.6.9",
     "InvalidpathLenConstraintTest9EE",
     {"pathLenConstraint6subsubCA00Cert", "pathLenConstraint6subCA0Cert",
      "pathLenConstraint6CACert"},
     {},
     csInvalidBasicConstraints},
    {"4.6.10",
     "InvalidpathLenConstraintTest10EE",
     {"pathLenConstraint6subsubCA00Cert", "pathLenConstraint6subCA0Cert",
      "pathLenConstraint6CACert"},
     {},
     csInvalidBasicConstraints},
    {"4.6.11",
     "InvalidpathLenConstraintTest11EE",
     {"pathLenConstraint6subsubsubCA11XCert", "pathLenConstraint6subsubCA11Cert",
      "pathLenConstraint6subCA1Cert", "pathLenConstraint6CACert"},
     {},
     csInvalidBasicConstraints},
    {"4.6.12",
     "InvalidpathLenConstraintTest12EE",
     {"pathLenConstraint6subsubsubCA11XCert", "pathLenConstraint6subsubCA11Cert",
      "pathLenConstraint6subCA1Cert", "pathLenConstraint6CACert"},
     {},
     csInvalidBasicConstraints},
    {"4.6.13",
     "ValidpathLenConstraintTest13EE",
     {"pathLenConstraint6subsubsubCA41XCert", "pathLenConstraint6subsubCA41Cert",
      "pathLenConstraint6subCA4Cert", "pathLenConstraint6CACert"},
     {},
     csValid},
    {"4.6.14",
     "ValidpathLenConstraintTest14EE",
     {"pathLenConstraint6subsubsubCA41XCert", "pathLenConstraint6subsubCA41Cert",
      "pathLenConstraint6subCA4Cert", "pathLenConstraint6CACert"},
     {},
     csValid},
    {"4.6.15",
     "ValidSelfIssuedpathLenConstraintTest15EE",
     {"pathLenConstraint0SelfIssuedCACert", "pathLenConstraint0CACert"},
     {},
     csValid},
    {"4.6.16",
     "InvalidSelfIssuedpathLenConstraintTest16EE",
     {"pathLenConstraint0subCA2Cert", "pathLenConstraint0SelfIssuedCACert",
      "pathLenConstraint0CACert"},
     {},
     csInvalidBasicConstraints},
    {"4.6.17",
     "ValidSelfIssuedpathLenConstraintTest17EE",
     {"pathLenConstraint1SelfIssuedsubCACert", "pathLenConstraint1subCACert",
      "pathLenConstraint1SelfIssuedCACert", "pathLenConstraint1CACert"},
     {},
     csValid},
    // 4.7 Key usage.
    {"4.7.1",
     "InvalidkeyUsageCriticalkeyCertSignFalseTest1EE",
     {"keyUsageCriticalkeyCertSignFalseCACert"},
     {},
     csInvalidKeyUsage},
    {"4.7.2",
     "InvalidkeyUsageNotCriticalkeyCertSignFalseTest2EE",
     {"keyUsageNotCriticalkeyCertSignFalseCACert"},
     {},
     csInvalidKeyUsage},
    {"4.7.3", "ValidkeyUsageNotCriticalTest3EE", {"keyUsageNotCriticalCACert"}, {}, csValid},
    {"4.7.4",
     "InvalidkeyUsageCriticalcRLSignFalseTest4EE",
     {"keyUsageCriticalcRLSignFalseCACert"},
     CRLOf("keyUsageCriticalcRLSignFalseCACert", "keyUsageCriticalcRLSignFalseCACRL"),
     csCRLIsNotValid},
    {"4.7.5",
     "InvalidkeyUsageNotCriticalcRLSignFalseTest5EE",
     {"keyUsageNotCriticalcRLSignFalseCACert"},
     CRLOf("keyUsageNotCriticalcRLSignFalseCACert", "keyUsageNotCriticalcRLSignFalseCACRL"),
     csCRLIsNotValid},
    // 4.13 Name constraints.
    {"4.13.1", "ValidDNnameConstraintsTest1EE", {"nameConstraintsDN1CACert"}, {}, csValid},
    {"4.13.2",
     "InvalidDNnameConstraintsTest2EE",
     {"nameConstraintsDN1CACert"},
     {},
     csInvalidSubjectName},
    {"4.13.3",
     "InvalidDNnameConstraintsTest3EE",
     {"nameConstraintsDN1CACert"},
     {},
     csInvalidSubjectName},
    {"4.13.4", "ValidDNnameConstraintsTest4EE", {"nameConstraintsDN1CACert"}, {}, csValid},
    {"4.13.5", "ValidDNnameConstraintsTest5EE", {"nameConstraintsDN2CACert"}, {}, csValid},
    {"4.13.6", "ValidDNnameConstraintsTest6EE", {"nameConstraintsDN3CACert"}, {}, csValid},
    {"4.13.7",
     "InvalidDNnameConstraintsTest7EE",
     {"nameConstraintsDN3CACert"},
     {},
     csInvalidSubjectName},
    {"4.13.8",
     "InvalidDNnameConstraintsTest8EE",
     {"nameConstraintsDN4CACert"},
     {},
     csInvalidSubjectName},
    {"4.13.9",
     "InvalidDNnameConstraintsTest9EE",
     {"nameConstraintsDN4CACert"},
     {},
     csInvalidSubjectName},
    {"4.13.10",
     "InvalidDNnameConstraintsTest10EE",
     {"nameConstraintsDN5CACert"},
     {},
     csInvalidSubjectName},
    {"4.13.11", "ValidDNnameConstraintsTest11EE", {"nameConstraintsDN5CACert"}, {}, csValid},
    {"4.13.12",
     "InvalidDNnameConstraintsTest12EE",
     {"nameConstraintsDN1subCA1Cert", "nameConstraintsDN1CACert"},
     {},
     csInvalidSubjectName},
    {"4.13.13",
     "InvalidDNnameConstraintsTest13EE",
     {"nameConstraintsDN1subCA2Cert", "nameConstraintsDN1CACert"},
     {},
     csInvalidSubjectName},
    {"4.13.14",
     "ValidDNnameConstraintsTest14EE",
     {"nameConstraintsDN1subCA2Cert", "nameConstraintsDN1CACert"},
     {},
     csValid},
    {"4.13.15",
     "InvalidDNnameConstraintsTest15EE",
     {"nameConstraintsDN3subCA1Cert", "nameConstraintsDN3CACert"},
     {},
     csInvalidSubjectName},
    {"4.13.16",
     "InvalidDNnameConstraintsTest16EE",
     {"nameConstraintsDN3subCA1Cert", "nameConstraintsDN3CACert"},
     {},
     csInvalidSubjectName},
    {"4.13.17",
     "InvalidDNnameConstraintsTest17EE",
     {"nameConstraintsDN3subCA2Cert", "nameConstraintsDN3CACert"},
     {},
     csInvalidSubjectName},
    {"4.13.18",
     "ValidDNnameConstraintsTest18EE",
     {"nameConstraintsDN3subCA2Cert", "nameConstraintsDN3CACert"},
     {},
     csValid},
    {"4.13.19",
     "ValidDNnameConstraintsTest19EE",
     {"nameConstraintsDN1SelfIssuedCACert", "nameConstraintsDN1CACert"},
     {},
     csValid},
    {"4.13.20",
     "InvalidDNnameConstraintsTest20EE",
     {"nameConstraintsDN1CACert"},
     {},
     csInvalidSubjectName},
    {"4.13.21",
     "ValidRFC822nameConstraintsTest21EE",
     {"nameConstraintsRFC822CA1Cert"},
     {},
     csValid},
    {"4.13.22",
     "InvalidRFC822nameConstraintsTest22EE",
     {"nameConstraintsRFC822CA1Cert"},
     {},
     csInvalidSubjectName},
    {"4.13.23",
     "ValidRFC822nameConstraintsTest23EE",
     {"nameConstraintsRFC822CA2Cert"},
     {},
     csValid},
    {"4.13.24",
     "InvalidRFC822nameConstraintsTest24EE",
     {"nameConstraintsRFC822CA2Cert"},
     {},
     csInvalidSubjectName},
    {"4.13.25",
     "ValidRFC822nameConstraintsTest25EE",
     {"nameConstraintsRFC822CA3Cert"},
     {},
     csValid},
    {"4.13.26",
     "InvalidRFC822nameConstraintsTest26EE",
     {"nameConstraintsRFC822CA3Cert"},
     {},
     csInvalidSubjectName},
    {"4.13.27",
     "ValidDNandRFC822nameConstraintsTest27EE",
     {"nameConstraintsDN1subCA3Cert", "nameConstraintsDN1CACert"},
     {},
     csValid},
    {"4.13.28",
     "InvalidDNandRFC822nameConstraintsTest28EE",
     {"nameConstraintsDN1subCA3Cert", "nameConstraintsDN1CACert"},
     {},
     csInvalidSubjectName},
    {"4.13.29",
     "InvalidDNandRFC822nameConstraintsTest29EE",
     {"nameConstraintsDN1subCA3Cert", "nameConstraintsDN1CACert"},
     {},
     csInvalidSubjectName},
    {"4.13.30", "ValidDNSnameConstraintsTest30EE", {"nameConstraintsDNS1CACert"}, {}, csValid},
    {"4.13.31",
     "InvalidDNSnameConstraintsTest31EE",
     {"nameConstraintsDNS1CACert"},
     {},
     csInvalidSubjectName},
    {"4.13.32", "ValidDNSnameConstraintsTest32EE", {"nameConstraintsDNS2CACert"}, {}, csValid},
    {"4.13.33",
     "InvalidDNSnameConstraintsTest33EE",
     {"nameConstraintsDNS2CACert"},
     {},
     csInvalidSubjectName},
    {"4.13.34", "ValidURInameConstraintsTest34EE", {"nameConstraintsURI1CACert"}, {}, csValid},
    {"4.13.35",
     "InvalidURInameConstraintsTest35EE",
     {"nameConstraintsURI1CACert"},
     {},
     csInvalidSubjectName},
    {"4.13.36", "ValidURInameConstraintsTest36EE", {"nameConstraintsURI2CACert"}, {}, csValid},
    {"4.13.37",
     "InvalidURInameConstraintsTest37EE",
     {"nameConstraintsURI2CACert"},
     {},
     csInvalidSubjectName},
    {"4.13.38",
     "InvalidDNSnameConstraintsTest38EE",
     {"nameConstraintsDNS1CACert"},
     {},
     csInvalidSubjectName},
    // 4.16 Private certificate extensions.
    {"4.16.1", "ValidUnknownNotCriticalCertificateExtensionTest1EE", {}, {}, csValid},
    {"4.16.2",
     "InvalidUnknownCriticalCertificateExtensionTest2EE",
     {},
     {},
     csUnknownCriticalExtension},
};

// Takes the bare name used in the table, so the same string can serve as file name here and as key
// of the row's CRLs map. The caller owns the result; the tests pass it straight on to a TCertSet.
std::unique_ptr<THxCertificate> PkitsCert(const std::string& name) {
  return LoadCertificate(PKITSFolder() / "certs" / (name + ".crt"));
}

// All rows run in one test, and the checks on a row's result are EXPECTs that print the section,
// so a failing row does not hide the ones after it.
TEST(PKITS, PathsGiveTheDocumentedOutcome) {
  REQUIRE_PKITS();
  for (const TPkitsCase& c : kPkits) {
    // A new set for each row, declared before chain and crls: locals are destroyed in reverse
    // order, so the certificates are still there for as long as the plain pointers in those two
    // are.
    TCertSet certs;
    std::vector<THxCertificate*> chain{certs.Add(PkitsCert(c.EndEntity))};
    // Pairs a CA with the list the hook hands out for certificates issued by it. The CA is kept
    // rather than its file name because the hook is asked with a distinguished name and has to
    // compare it with the CA's subject.
    std::vector<std::pair<THxCertificate*, std::shared_ptr<THxCRL>>> crls;
    // Copied into std::string so that the comparison with EndEntity and the lookup in CRLs go by
    // text; two const char* would be compared by address.
    std::vector<std::string> names(c.Path.begin(), c.Path.end());
    // Appending the anchor before the loop lets it take the same way as the other CAs: it is
    // loaded, becomes the last element of the chain and gets its list if the row names one.
    names.push_back("TrustAnchorRootCertificate");
    for (const std::string& name : names) {
      THxCertificate* ca = certs.Add(PkitsCert(name));
      // Keeps the end entity, which already stands first, from entering the chain a second time if
      // a path names it. The lookup below still runs for it, so its list would be found all the
      // same.
      if (name != c.EndEntity) chain.push_back(ca);
      auto it = c.CRLs.find(name);
      // A CA without an entry adds nothing to crls, and a request for its name then leaves the
      // hook's crl argument as it came.
      if (it != c.CRLs.end())
        crls.emplace_back(ca, LoadCRL(PKITSFolder() / "crls" / (it->second + ".crl")));
    }
    // Certificates of these paths name no distribution point, so the hook is asked by the
    // issuer's name and answers with the list of the CA of that name.
    int asked = 0;
    // Captures asked and crls by reference, which is sound because the hook is used only inside
    // the VerifyChain call of the same pass. Its parameter names hides the vector of file names
    // outside. The ASSERTs return from the lambda and not from the test: when one fails, crl stays
    // unset and the verification goes on.
    THxObtainCRLEvent hook = [&](TObject*, const THxGeneralNames& names, bool,
                                 std::shared_ptr<THxCRL>& crl) {
      // Counted ahead of the checks, so that a request with unexpected names still shows in the
      // count.
      ++asked;
      // The loop below reads entry 0 only, so a second name would go unnoticed without this check.
      ASSERT_EQ(names.Count(), 1);
      // The kind has to be settled before GetDirectoryName is used on the entry.
      ASSERT_EQ(names.GetGeneralName(0)->GetKind(), gnDirectoryName);
      // There is no break, so if two CAs had the same subject name the later pair would win, that
      // is, the CA nearer to the anchor. When none matches, crl is left alone, which is how the
      // hook says that it has no list.
      for (auto& [ca, list] : crls)
        if (ca->GetSubjectName().IsEqual(*names.GetGeneralName(0)->GetDirectoryName())) crl = list;
    };
    // VerifyChain adds to the bits it is given and does not clear them, so a value left from
    // another row would make a valid path look bad.
    THxCertificateStatusSet status = 0;
    // A default-constructed event stands for "no hook" and turns the search for lists off; a hook
    // that is set but finds nothing is a different case and ends in CRLNotFound. The final true
    // declares the last certificate of the chain trusted by the caller, which the anchor is in
    // each row.
    THxCertificateChain::VerifyChain(c.CRLs.empty() ? THxObtainCRLEvent() : hook, chain, status,
                                     true);
    // The two outcomes are held to different standards: a valid path must leave no bit at all, an
    // invalid one must show its expected bit and may show others.
    if (c.Expected == csValid) {
      // Compared as text so that a failure prints the names of the bits that were set. "0" is the
      // text of an empty set.
      EXPECT_EQ(StatusText(status), "0") << c.Section << " " << c.EndEntity;
    } else {
      // Only the expected bit is tested, because one defect can bring further bits with it. The
      // full set is printed when the bit is absent.
      EXPECT_TRUE(status & StatusBit(c.Expected))
          << c.Section << " " << c.EndEntity << ": " << StatusText(status);
      // A name outside the constraints says so, not that the issuer's constraints are bad.
      if (c.Expected == csInvalidSubjectName) {
        // Checked for this status alone; the 4.6 rows expect csInvalidBasicConstraints themselves.
        EXPECT_FALSE(status & StatusBit(csInvalidBasicConstraints)) << c.Section;
      }
      // The anchor is self-signed and passed as trusted, so whatever is wrong further down the
      // path, the root must not be blamed for it.
      EXPECT_FALSE(status & StatusBit(csUntrustedRoot)) << c.Section;
    }
    // Once for each certificate below the anchor, once more for a list that is due.
    if (!c.CRLs.empty()) {
      // For 4.4.3 the chain is the end entity, GoodCACert and the anchor, so at least 3 - 1 = 2
      // requests are due; 4.4.2 has one more CA and needs 3. The anchor is not counted, having no
      // issuer above it. A lower bound is used because a repeated request is legitimate. The cast
      // keeps the comparison with asked between signed numbers.
      EXPECT_GE(asked, int(chain.size()) - 1) << c.Section;
    }
  }
}

// A chain is anchored only by a certificate its caller trusts, and only when that one is
// self-signed; the trust anchor of a valid path then anchors nothing when the caller got it
// from the peer, and an intermediate handed over as trusted anchors nothing either.
TEST(PKITS, OnlyATrustedSelfSignedCertificateAnchors) {
  // Stands ahead of the first load, since everything below reads from the PKITS folder.
  REQUIRE_PKITS();
  TCertSet certs;
  THxCertificate* ee = certs.Add(PkitsCert("ValidCertificatePathTest1EE"));
  THxCertificate* ca = certs.Add(PkitsCert("GoodCACert"));
  THxCertificate* root = certs.Add(PkitsCert("TrustAnchorRootCertificate"));
  // These two checks secure the premise of the calls below: root can serve as an anchor, ca
  // cannot. Should either fail, the statuses that follow would say nothing about the trusted flag.
  EXPECT_TRUE(root->IsSelfSigned());
  EXPECT_FALSE(ca->IsSelfSigned());

  // Used for all three calls with a chain, and given a new value before each of them because the
  // bits would add up otherwise.
  THxCertificateStatusSet status = 0;
  // The chain is complete and correct and only the trust is withheld, by the final false. The
  // exact text shows that nothing else was objected to. The nullptr becomes an empty event, so no
  // revocation list is asked for.
  THxCertificateChain::VerifyChain(nullptr, {ee, ca, root}, status, false);
  EXPECT_EQ(StatusText(status), "UntrustedRoot");
  status = 0;
  // The flag is true this time, but the chain ends at GoodCACert, which the anchor issued and
  // which is therefore not self-signed. Trust given to the last certificate does not make up for
  // the missing root.
  THxCertificateChain::VerifyChain(nullptr, {ee, ca}, status, true);
  EXPECT_EQ(StatusText(status), "UntrustedRoot");
  // Bits the caller had stay.
  status = StatusBit(csInvalidSubjectName);
  // This path is valid and adds no bit, so the one set beforehand must come back alone.
  // csInvalidSubjectName serves as the marker because the verification of this path has no cause
  // to set it itself.
  THxCertificateChain::VerifyChain(nullptr, {ee, ca, root}, status, true);
  EXPECT_EQ(StatusText(status), "InvalidSubjectName");

  // An empty chain is refused with an error and not with a status bit, so a caller that looks at
  // the status alone has to be ready for the exception. The lambda uses a status of its own to
  // keep this call apart from the ones above.
  EXPECT_EQ(ErrorOf([&] {
              THxCertificateStatusSet s = 0;
              THxCertificateChain::VerifyChain(nullptr, {}, s, true);
            }),
            seCertificateNotExists);
}

// A certificate that names distribution points must have a list from one of them, and the hook
// hears the point's names.
TEST(PKITS, DistributionPointsAndUpdates) {
  // One chain is verified twice, first with a hook that knows both lists and then with one that
  // knows none, so the difference in status comes from the hook alone.
  REQUIRE_PKITS();
  TCertSet certs;
  THxCertificate* ee = certs.Add(PkitsCert("ValiddistributionPointTest1EE"));
  THxCertificate* ca = certs.Add(PkitsCert("distributionPoint1CACert"));
  THxCertificate* root = certs.Add(PkitsCert("TrustAnchorRootCertificate"));
  // Both lists are needed for a clean result: this one covers the end entity, the anchor's list
  // below covers the CA. They are loaded once, and the hook shares them through shared_ptr.
  auto good = LoadCRL(PKITSFolder() / "crls" / "distributionPoint1CACRL.crl");
  auto rootCRL = LoadCRL(PKITSFolder() / "crls" / "TrustAnchorRootCRL.crl");

  // Collects a line of text for each request, in the order the requests come; the checks after the
  // call depend on that order.
  std::vector<std::string> seen;
  THxCertificateStatusSet status = 0;
  THxCertificateChain::VerifyChain(
      [&](TObject* sender, const THxGeneralNames& names, bool update,
          std::shared_ptr<THxCRL>& crl) {
        // The static VerifyChain is called without any sender object, so the hook must see null
        // here.
        EXPECT_EQ(sender, nullptr);
        // Only the first name of a request is looked at; that is enough to tell the two expected
        // requests apart.
        const THxGeneralName* n = names.GetGeneralName(0);
        // A request made with the update flag gets the prefix "update ", so a second request for
        // the same list can be told from the first in the output.
        seen.push_back(std::string(update ? "update " : "") + n->GetTypeName() + " " +
                       n->GetValue());
        // The end entity is asked for by the name of its distribution point, which contains
        // "CRL1"; the CA is asked for by its issuer's name, which is the root's subject. Any other
        // request goes unanswered, so a wrong name cannot lead to a clean status by accident.
        if (n->GetKind() == gnDirectoryName && n->GetValue().find("CRL1") != std::string::npos)
          crl = good;
        else if (n->GetValue() == root->GetSubjectName().ToString())
          crl = rootCRL;
      },
      {ee, ca, root}, status, true);
  // No bit at all: both lists were found, accepted and free of the two certificates.
  EXPECT_EQ(StatusText(status), "0");
  // One request for ee and one for ca. A repeated request for a list would make it three and fail
  // here. ASSERT is needed because seen[0] is read next.
  ASSERT_EQ(seen.size(), 2u);
  // The end entity comes first in the chain and its request comes first too. The text must hold
  // the name of the point itself, not merely that of the CA which issued the certificate.
  EXPECT_NE(seen[0].find("CN=CRL1 of distributionPoint1 CA"), std::string::npos) << seen[0];

  // Nothing at the named point: not found.
  status = 0;
  // The hook is set, so lists are required, but it never touches crl. Neither ee nor ca gets one,
  // yet the bit appears once, since the status is a set for the whole chain.
  THxCertificateChain::VerifyChain(
      [&](TObject*, const THxGeneralNames&, bool, std::shared_ptr<THxCRL>&) {}, {ee, ca, root},
      status, true);
  EXPECT_EQ(StatusText(status), "CRLNotFound");
}

}  // namespace
