// The algorithm catalogue: the suite table against the TLS cipher-suite registry (names, codes,
// key and IV sizes of RFC 5246, 5288, 5289, 7905 and 8446), the suite names both ways, the
// signature-scheme and named-group codes of RFC 8446, 8422 and 7919, and the hash factory
// against the FIPS 180 and RFC 1321 digests of "abc".

#include <gtest/gtest.h>

#include <functional>

#include "TestUtil.h"
#include "security/foundation/HxErrors.h"
#include "security/pki/HxCipherSuites.h"

namespace {

// Turns the outcome of a call into a value that can be compared: the error code of an EHxError, or
// seSuccess if f returns. Exceptions of other types are not caught and fail the test through
// gtest.
THxErrorCode CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EHxError& e) {
    return e.ErrorCode;
  }
  return seSuccess;
}

// One bit stands for each protocol version: bits 0 to 3 cover SSL 3 up to TLS 1.2, bit 3 alone is
// TLS 1.2 and bit 4 is TLS 1.3. OnlyTls12 is thus part of Ssl3ToTls12, while OnlyTls13 shares no
// bit with it.
constexpr THxSSLProtocols Ssl3ToTls12 = 0x0F;
constexpr THxSSLProtocols OnlyTls12 = 0x08;
constexpr THxSSLProtocols OnlyTls13 = 0x10;

// The registry's name and code of every suite, and whether the registry name reads as the suite
// (the text form says 3DES_168 for 3DES_EDE, DES_56 for DES, ANON for DH_anon).
const struct {
  THxSSLCipherAlgorithm Suite;
  const char* RegistryName;
  // The number as the registry writes it. On the wire its high byte goes first.
  UInt16 Code;
  // When this is false, NamesBothWays expects the parser to refuse the registry name with
  // seInvalidCipherAlgorithm, not to map it to a different suite.
  bool RegistryNameParses;
} kRegistry[] = {
    {caAnon_RC4_128_MD5, "TLS_DH_anon_WITH_RC4_128_MD5", 0x0018, false},
    {caAnon_3DES_168_CBC_SHA, "TLS_DH_anon_WITH_3DES_EDE_CBC_SHA", 0x001B, false},
    {caAnon_AES_128_CBC_SHA, "TLS_DH_anon_WITH_AES_128_CBC_SHA", 0x0034, false},
    {caAnon_AES_256_CBC_SHA, "TLS_DH_anon_WITH_AES_256_CBC_SHA", 0x003A, false},
    {caAnon_AES_128_CBC_SHA256, "TLS_DH_anon_WITH_AES_128_CBC_SHA256", 0x006C, false},
    {caAnon_AES_256_CBC_SHA256, "TLS_DH_anon_WITH_AES_256_CBC_SHA256", 0x006D, false},
    {caRSA_RC4_128_MD5, "TLS_RSA_WITH_RC4_128_MD5", 0x0004, true},
    {caRSA_RC4_128_SHA, "TLS_RSA_WITH_RC4_128_SHA", 0x0005, true},
    {caRSA_DES_56_CBC_SHA, "TLS_RSA_WITH_DES_CBC_SHA", 0x0009, false},
    {caRSA_3DES_168_CBC_SHA, "TLS_RSA_WITH_3DES_EDE_CBC_SHA", 0x000A, false},
    {caRSA_AES_128_CBC_SHA, "TLS_RSA_WITH_AES_128_CBC_SHA", 0x002F, true},
    {caRSA_AES_256_CBC_SHA, "TLS_RSA_WITH_AES_256_CBC_SHA", 0x0035, true},
    {caRSA_AES_128_CBC_SHA256, "TLS_RSA_WITH_AES_128_CBC_SHA256", 0x003C, true},
    {caRSA_AES_256_CBC_SHA256, "TLS_RSA_WITH_AES_256_CBC_SHA256", 0x003D, true},
    {caRSA_AES_128_GCM_SHA256, "TLS_RSA_WITH_AES_128_GCM_SHA256", 0x009C, true},
    {caRSA_AES_256_GCM_SHA384, "TLS_RSA_WITH_AES_256_GCM_SHA384", 0x009D, true},
    {caDHE_RSA_DES_56_CBC_SHA, "TLS_DHE_RSA_WITH_DES_CBC_SHA", 0x0015, false},
    {caDHE_RSA_3DES_168_CBC_SHA, "TLS_DHE_RSA_WITH_3DES_EDE_CBC_SHA", 0x0016, false},
    {caDHE_RSA_AES_128_CBC_SHA, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA", 0x0033, true},
    {caDHE_RSA_AES_256_CBC_SHA, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA", 0x0039, true},
    {caDHE_RSA_AES_128_CBC_SHA256, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", 0x0067, true},
    {caDHE_RSA_AES_256_CBC_SHA256, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256", 0x006B, true},
    {caDHE_RSA_AES_128_GCM_SHA256, "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", 0x009E, true},
    {caDHE_RSA_AES_256_GCM_SHA384, "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", 0x009F, true},
    {caDHE_RSA_CHACHA20_POLY1305_SHA256, "TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256", 0xCCAA, true},
    // Named "ECDHE_RSA_RC4_128_CBC_SHA" in the text form.
    {caECDHE_RSA_RC4_128_SHA, "TLS_ECDHE_RSA_WITH_RC4_128_SHA", 0xC011, false},
    {caECDHE_RSA_3DES_168_CBC_SHA, "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", 0xC012, false},
    {caECDHE_RSA_AES_128_CBC_SHA, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", 0xC013, true},
    {caECDHE_RSA_AES_256_CBC_SHA, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", 0xC014, true},
    {caECDHE_RSA_AES_128_CBC_SHA256, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", 0xC027, true},
    {caECDHE_RSA_AES_256_CBC_SHA384, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", 0xC028, true},
    {caECDHE_RSA_AES_128_GCM_SHA256, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", 0xC02F, true},
    {caECDHE_RSA_AES_256_GCM_SHA384, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", 0xC030, true},
    {caECDHE_RSA_CHACHA20_POLY1305_SHA256, "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", 0xCCA8,
     true},
    {caECDHE_ECDSA_RC4_128_SHA, "TLS_ECDHE_ECDSA_WITH_RC4_128_SHA", 0xC007, true},
    {caECDHE_ECDSA_3DES_168_CBC_SHA, "TLS_ECDHE_ECDSA_WITH_3DES_EDE_CBC_SHA", 0xC008, false},
    {caECDHE_ECDSA_AES_128_CBC_SHA, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", 0xC009, true},
    {caECDHE_ECDSA_AES_256_CBC_SHA, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", 0xC00A, true},
    {caECDHE_ECDSA_AES_128_CBC_SHA256, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", 0xC023, true},
    {caECDHE_ECDSA_AES_256_CBC_SHA384, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384", 0xC024, true},
    {caECDHE_ECDSA_AES_128_GCM_SHA256, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", 0xC02B, true},
    {caECDHE_ECDSA_AES_256_GCM_SHA384, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", 0xC02C, true},
    {caECDHE_ECDSA_CHACHA20_POLY1305_SHA256, "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256",
     0xCCA9, true},
    {caAES_128_GCM_SHA256, "TLS_AES_128_GCM_SHA256", 0x1301, true},
    {caAES_256_GCM_SHA384, "TLS_AES_256_GCM_SHA384", 0x1302, true},
    {caCHACHA20_POLY1305_SHA256, "TLS_CHACHA20_POLY1305_SHA256", 0x1303, true},
};

// A plain, case-sensitive search that matches anywhere in the name, so the part has to be chosen
// such that it does not also occur in other suites' names.
bool Has(std::string_view name, std::string_view part) {
  return name.find(part) != std::string_view::npos;
}

TEST(HxCipherSuites, CodesOfTheRegistry) {
  // The extra one is caNone, which has no row. The 46 rows and caNone make 47 ordinals, so a suite
  // added to the enumeration without a row here fails at once.
  ASSERT_EQ(std::size(kRegistry) + 1, size_t(SSLCipherAlgorithmCount));
  for (const auto& r : kRegistry) {
    EXPECT_EQ(TCipherSuites::GetCipherSuiteCode(r.Suite), r.Code) << r.RegistryName;
    EXPECT_EQ(TCipherSuites::GetCipherAlgorithmByCode(r.Code), r.Suite) << r.RegistryName;
    // The filler bytes on both sides show that exactly two bytes are written, at the given index.
    // For 0xC02F the buffer becomes EE C0 2F EE.
    TBytes buffer(4, 0xEE);
    TCipherSuites::PutCipherSuiteCode(r.Suite, buffer, 1);
    EXPECT_EQ(buffer, (TBytes{0xEE, Byte(r.Code >> 8), Byte(r.Code), 0xEE}));
  }
  // A code without a suite is an ordinary result, caNone, and not an exception, so a list of codes
  // can be gone through without error handling.
  for (UInt16 code : {0x0000, 0x00FF, 0x1304, 0x0A0A, 0xFFFF, 0xC02A})
    EXPECT_EQ(TCipherSuites::GetCipherAlgorithmByCode(code), caNone) << code;
  // The code needs two bytes from the index on. In a buffer of two, index 1 leaves room for one
  // only, and a negative index is refused in the same way.
  TBytes buffer(2);
  EXPECT_EQ(CodeOf([&] { TCipherSuites::PutCipherSuiteCode(caRSA_AES_128_CBC_SHA, buffer, 1); }),
            seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { TCipherSuites::PutCipherSuiteCode(caRSA_AES_128_CBC_SHA, buffer, -1); }),
            seInvalidInputArgs);
  // The valid ordinals run from 0 to 46, so 47 is the first one past the table.
  EXPECT_EQ(CodeOf([] { TCipherSuites::GetDescriptor(THxSSLCipherAlgorithm(47)); }),
            seInvalidCipherAlgorithm);
}

// The record protection parameters follow from each suite's registry name and its RFC.
TEST(HxCipherSuites, DescriptorsAgreeWithTheRegistryNames) {
  // The expected values are worked out from the registry name alone, so the descriptor table is
  // checked against a second source and not against a copy of itself.
  for (const auto& r : kRegistry) {
    const std::string_view name = r.RegistryName;
    const TCipherSuiteDescriptor& d = TCipherSuites::GetDescriptor(r.Suite);
    SCOPED_TRACE(r.RegistryName);
    // Both kinds encrypt and authenticate in one step. This decides the mode and IV length below,
    // and the protocols as well.
    const bool aead = Has(name, "GCM") || Has(name, "CHACHA20");
    // TLS 1.3 suites name no key exchange, so their names lack the WITH that separates it from the
    // cipher.
    const bool tls13 = !Has(name, "WITH");
    ASSERT_NE(d.CipherClass, nullptr);

    // Lengths are in bytes. A name that matched none of the tests below would leave the key at 0
    // and fail the comparison.
    Integer key = 0, iv = 0;
    if (Has(name, "AES_128")) key = 16;
    if (Has(name, "AES_256") || Has(name, "CHACHA20")) key = 32;
    // Three DES keys of 8 bytes each, parity bits included. The 168 in the suite's own name counts
    // the key bits without parity, 3 * 56.
    if (Has(name, "3DES")) key = 24;
    // The underscore in front keeps 3DES out: "_3DES_EDE_CBC" does not contain "_DES_CBC".
    if (Has(name, "_DES_CBC")) key = 8;
    if (Has(name, "RC4_128")) key = 16;
    EXPECT_EQ(d.KeyLength, key);
    // A real cipher is created from the descriptor's class, so that the table's key length is
    // tried on the class that has to accept it. The same object gives the block size for CBC
    // below.
    std::unique_ptr<TSymmetricAlgorithm> cipher = d.CipherClass->CreateCipher();
    EXPECT_NO_THROW(cipher->SetKey(TBytes(size_t(key), 0x5A)));  // the class takes the length

    if (Has(name, "RC4")) {
      // RC4 is a stream cipher without blocks or an IV. The table enters it under cmECB, the mode
      // that needs no IV.
      EXPECT_EQ(d.CipherMode, cmECB);
      iv = 0;
    } else if (aead) {
      EXPECT_EQ(d.CipherMode, cmGCM);
      // RFC 5288: a 4-byte salt; RFC 7905 and 8446: a 12-byte IV.
      iv = Has(name, "GCM") && !tls13 ? 4 : 12;
    } else {
      EXPECT_EQ(d.CipherMode, cmCBC);
      // A CBC IV is one block long: 16 bytes for AES, 8 for DES and 3DES.
      iv = cipher->GetBlockSize();
    }
    EXPECT_EQ(d.IVLength, iv);

    // Names ending in plain SHA match none of the three tests and keep SHA-1. For the AEAD suites
    // the hash is not a record MAC but the one used in key derivation.
    THxHashAlgorithm hash = haSHA1;
    if (name.ends_with("MD5")) hash = haMD5;
    if (name.ends_with("SHA256")) hash = haSHA2_256;
    if (name.ends_with("SHA384")) hash = haSHA2_384;
    EXPECT_EQ(d.HashAlgorithm, hash);

    // TLS_RSA_WITH_AES_128_CBC_SHA keeps the full range 0x0F, its SHA256 sister gets 0x08, and
    // TLS_AES_128_GCM_SHA256 gets 0x10. TLS 1.3 has to be tested first, because its suites are
    // AEAD too and would otherwise be taken for TLS 1.2.
    THxSSLProtocols protocols = Ssl3ToTls12;
    if (tls13)
      protocols = OnlyTls13;
    else if (aead || hash == haSHA2_256 || hash == haSHA2_384)
      protocols = OnlyTls12;
    EXPECT_EQ(d.Protocols, protocols);
  }
  // caNone is a valid argument with an empty descriptor, so whoever creates a cipher from a
  // descriptor has to check CipherClass for null first.
  const TCipherSuiteDescriptor& none = TCipherSuites::GetDescriptor(caNone);
  EXPECT_EQ(none.CipherClass, nullptr);
  EXPECT_EQ(none.Protocols, 0);
  EXPECT_EQ(none.HashAlgorithm, haNone);
}

TEST(HxCipherSuites, NamesBothWays) {
  // Starts at 0, so caNone takes part as well: its name must also parse back to it.
  for (int i = 0; i < SSLCipherAlgorithmCount; ++i) {
    const auto suite = THxSSLCipherAlgorithm(i);
    EXPECT_EQ(TCipherSuites::ParseCipherSuiteName(TCipherSuites::GetCipherSuiteName(suite)), suite);
  }
  for (const auto& r : kRegistry) {
    // The comparison runs inside the lambda, so it counts only when parsing succeeds. When the
    // parser throws, it is passed over and just the error code is judged.
    const THxErrorCode code = CodeOf([&] {
      EXPECT_EQ(TCipherSuites::ParseCipherSuiteName(r.RegistryName), r.Suite) << r.RegistryName;
    });
    EXPECT_EQ(code, r.RegistryNameParses ? seSuccess : seInvalidCipherAlgorithm) << r.RegistryName;
  }
  // Case does not matter, hyphens stand for underscores, and the leading TLS_ and the WITH_ may be
  // left out. "tls-rsa-with-aes-128-cbc-sha" thus comes down to RSA_AES_128_CBC_SHA.
  const struct {
    const char* Text;
    THxSSLCipherAlgorithm Suite;
  } cases[] = {
      {"RSA_AES_128_CBC_SHA", caRSA_AES_128_CBC_SHA},
      {"tls-rsa-with-aes-128-cbc-sha", caRSA_AES_128_CBC_SHA},
      {"Tls_Ecdhe_Rsa_With_Aes_128_Gcm_Sha256", caECDHE_RSA_AES_128_GCM_SHA256},
      {"ECDHE_RSA_RC4_128_CBC_SHA", caECDHE_RSA_RC4_128_SHA},
      {"anon_rc4_128_md5", caAnon_RC4_128_MD5},
      {"TLS_ANON_WITH_AES_128_CBC_SHA", caAnon_AES_128_CBC_SHA},
      {"none", caNone},
      {"TLS_CHACHA20_POLY1305_SHA256", caCHACHA20_POLY1305_SHA256},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TCipherSuites::ParseCipherSuiteName(c.Text), c.Suite) << c.Text;
  // The leniency has limits. One TLS_ is taken off but not two, spaces are not trimmed, and a
  // WITH_ at the end is not ignored. ECDHE_RSA_RC4_128_SHA fails because the text form of that
  // suite has CBC in it. An empty text is an error and does not mean caNone.
  for (const char* text :
       {"", "TLS_", "ECDHE_RSA_RC4_128_SHA", " RSA_AES_128_CBC_SHA", "RSA_AES_128_CBC_SHA_WITH_",
        "XTLS_AES_128_GCM_SHA256", "TLS_TLS_AES_128_GCM_SHA256", "caRSA_AES_128_CBC_SHA"})
    EXPECT_EQ(CodeOf([&] { TCipherSuites::ParseCipherSuiteName(text); }), seInvalidCipherAlgorithm)
        << text;
  // The text form comes without TLS_ and WITH_, so it is not the registry name and must not be
  // used as one.
  EXPECT_EQ(TCipherSuites::GetCipherSuiteName(caECDHE_RSA_RC4_128_SHA),
            "ECDHE_RSA_RC4_128_CBC_SHA");
  EXPECT_EQ(TCipherSuites::GetCipherSuiteName(caAnon_RC4_128_MD5), "ANON_RC4_128_MD5");
}

// RFC 8446 4.2.3.
TEST(HxCipherSuites, SignatureSchemeCodes) {
  const struct {
    THxSSLSignatureScheme Scheme;
    UInt16 Code;
  } cases[] = {
      {ssRSA_PKCS1_SHA256, 0x0401},
      {ssRSA_PKCS1_SHA384, 0x0501},
      {ssRSA_PKCS1_SHA512, 0x0601},
      {ssECDSA_SECP256r1_SHA256, 0x0403},
      {ssECDSA_SECP384r1_SHA384, 0x0503},
      {ssECDSA_SECP521r1_SHA512, 0x0603},
      {ssRSA_PSS_RSAE_SHA256, 0x0804},
      {ssRSA_PSS_RSAE_SHA384, 0x0805},
      {ssRSA_PSS_RSAE_SHA512, 0x0806},
      {ssRSA_PSS_PSS_SHA256, 0x0809},
      {ssRSA_PSS_PSS_SHA384, 0x080A},
      {ssRSA_PSS_PSS_SHA512, 0x080B},
      {ssEd25519, 0x0807},
      {ssRSA_PKCS1_SHA1, 0x0201},
      {ssECDSA_SHA1, 0x0203},
  };
  // Every scheme needs a row, so a new one without its code here stops the test.
  ASSERT_EQ(std::size(cases), size_t(SSLSignatureSchemeCount));
  for (const auto& c : cases) {
    EXPECT_EQ(TCipherSuites::GetSignatureSchemeByCode(c.Code), c.Scheme) << c.Code;
    EXPECT_EQ(TCipherSuites::GetSignatureSchemeCode(c.Scheme), c.Code);
  }
  // An unknown code yields the marker 255 and no exception, so callers have to compare the result
  // before they use it as a scheme. The other direction, below, throws for ssUnknownScheme.
  for (UInt16 code : {0x0808 /* ed448 */, 0x0000, 0x0402, 0xFFFF})
    EXPECT_EQ(TCipherSuites::GetSignatureSchemeByCode(code), 255) << code;
  EXPECT_EQ(CodeOf([] { TCipherSuites::GetSignatureSchemeCode(ssUnknownScheme); }),
            seInvalidSignatureSchemeAlgorithm);
}

// RFC 8422 5.1.1 and RFC 7919; a curve and its group share an ordinal.
TEST(HxCipherSuites, NamedGroupsAndCurves) {
  // The position is the ordinal in THxECName and the entry is the code. Position 0 holds 29
  // (0x001D), which is x25519, and position 8 holds 23 (0x0017), which is secp256r1. Reordering
  // the enumeration therefore breaks this table.
  const UInt16 curveCodes[ECNameCount] = {29, 16, 17, 15, 19, 18, 21, 20, 23, 22, 24, 25, 2,
                                          3,  1,  4,  5,  7,  6,  8,  10, 9,  12, 11, 14, 13};
  for (int i = 0; i < ECNameCount; ++i) {
    // The same ordinal is cast to the group type here and to the curve type in the next check,
    // which works only while both enumerations list the curves in the same order.
    EXPECT_EQ(TCipherSuites::GetNamedGroupCode(THxKExNamedGroupType(i)), curveCodes[i]);
    EXPECT_EQ(TCipherSuites::GetECNameByGroupCode(curveCodes[i]), THxECName(i));
  }
  EXPECT_EQ(TCipherSuites::GetECNameByGroupCode(0x001D), x25519);
  EXPECT_EQ(TCipherSuites::GetECNameByGroupCode(0x0017), secp256r1);
  EXPECT_EQ(TCipherSuites::GetECNameByGroupCode(0x0018), secp384r1);
  EXPECT_EQ(TCipherSuites::GetECNameByGroupCode(0x000E), sect571r1);
  // The five finite-field groups have the consecutive codes 256 to 260 (0x0100 to 0x0104), and
  // their ordinals must be consecutive as well.
  for (int i = 0; i < 5; ++i) {
    const auto group = THxKExNamedGroupType(kex_ffDHE2048 + i);
    EXPECT_EQ(TCipherSuites::GetNamedGroupCode(group), 256 + i);
    // Left uninitialised, so it may be read only after the look-up has returned true, which the
    // assertion makes sure of.
    THxKExNamedGroupType found;
    ASSERT_TRUE(TCipherSuites::TryGetNamedGroupByCode(UInt16(256 + i), found));
    EXPECT_EQ(found, group);
    // These codes are known groups but not curves, so the curve look-up refuses them although the
    // group look-up has just found them.
    EXPECT_EQ(CodeOf([&] { TCipherSuites::GetECNameByGroupCode(UInt16(256 + i)); }),
              seInvalidEllipticCurveName);
  }
  THxKExNamedGroupType group;
  // The Try form reports an unknown code by returning false, where GetECNameByGroupCode throws for
  // the same 0x0A0A. 0x0105 is the first code after the finite-field groups.
  for (UInt16 code : {0x0A0A, 0x001E /* x448 */, 0x0000, 0x0105})
    EXPECT_FALSE(TCipherSuites::TryGetNamedGroupByCode(code, group)) << code;
  EXPECT_EQ(CodeOf([] { TCipherSuites::GetECNameByGroupCode(0x0A0A); }),
            seInvalidEllipticCurveName);
  EXPECT_EQ(CodeOf([] { TCipherSuites::GetNamedGroupCode(THxKExNamedGroupType(31)); }),
            seInvalidEllipticCurveName);
  // The array is indexed by the enumeration and holds the curve type byte of the TLS key exchange
  // message, which counts from 1.
  EXPECT_EQ(ECurveDomainTypeCodes[ecdtExplicitPrime], 1);
  EXPECT_EQ(ECurveDomainTypeCodes[ecdtExplicitChar2], 2);
  EXPECT_EQ(ECurveDomainTypeCodes[ecdtNamedCurve], 3);
}

TEST(HxCipherFactory, HashesByName) {
  const struct {
    THxHashAlgorithm Algorithm;
    Integer Size;
    const char* DigestOfAbc;
  } cases[] = {
      {haMD5, 16, "900150983cd24fb0d6963f7d28e17f72"},
      {haSHA1, 20, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {haSHA2_224, 28, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {haSHA2_256, 32, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {haSHA2_384, 48,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
       "34c825a7"},
      {haSHA2_512, 64,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
       "a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  // The six hashes and haNone make seven ordinals, so the 7 used further down is the first invalid
  // one.
  ASSERT_EQ(std::size(cases) + 1, size_t(HashAlgorithmCount));
  for (const auto& c : cases) {
    std::unique_ptr<THashAlgorithm> hash = CipherFactory::CreateHash(c.Algorithm);
    // The digest is compared as lower-case hex, the form ToHex gives.
    EXPECT_EQ(ToHex(hash->ComputeHash(Bytes("abc"))), c.DigestOfAbc);
    EXPECT_EQ(CipherFactory::GetHashSize(c.Algorithm), c.Size);
    // The class look-up and the object made by CreateHash have to agree, or code that starts from
    // the class would hash differently from code that starts from the factory.
    EXPECT_EQ(CipherFactory::GetHashClass(c.Algorithm), hash->ClassType());
  }
  // haNone has a size, 0, but no object and no class behind it: asking for the size is fine,
  // creating the hash throws. Ordinals outside the enumeration throw for the size too.
  EXPECT_EQ(CipherFactory::GetHashSize(haNone), 0);
  EXPECT_EQ(CodeOf([] { CipherFactory::CreateHash(haNone); }), seInvalidHashAlgorithm);
  EXPECT_EQ(CodeOf([] { CipherFactory::GetHashClass(THxHashAlgorithm(7)); }),
            seInvalidHashAlgorithm);
  EXPECT_EQ(CodeOf([] { CipherFactory::GetHashSize(THxHashAlgorithm(200)); }),
            seInvalidHashAlgorithm);
}

}  // namespace
