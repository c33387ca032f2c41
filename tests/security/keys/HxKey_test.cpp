// THxKey: the key files of python3-cryptography-vectors in every form, the openssl command line
// as the outside judge both ways (its keys are read, its signatures verify here, ours verify
// there, agreement and encryption meet), and the refusals of the key operations.

#include "security/keys/HxKey.h"

#include <gtest/gtest.h>

#include "KeyTestUtil.h"
#include "security/keys/HxCurve25519.h"
#include "security/pki/HxOids.h"

namespace {

// Runs THxKey against a table of key files, against keys that openssl makes, and against keys it
// generates itself. Results are compared as hex text, as the error code that ErrorOf catches, or
// by running openssl on files that both sides leave in the test's temporary folder. The fixtures
// share that folder, so a step that reads a file there depends on the step that wrote it. In a row
// of this type that expects a refusal, only the path and the error are used, because the test
// returns before it looks at the other fields.
struct TKeyFile {
  // Doubles as the source of two other things: the ending .der selects the form given to openssl,
  // and the whole text becomes the test's name, so it must stay unique.
  const char* Path;
  THxAsymmetricAlgorithm Algorithm;  // aaNone: reading must fail with Error
  Integer Bits;
  bool Private;
  // seSuccess marks a file that must be read. Any other value is the exact code the import must
  // raise, not just some failure.
  THxErrorCode Error;
};

// Bit counts as `openssl pkey -text` reports them (the field's degree for curves).
const TKeyFile kKeyFiles[] = {
    {"DER_Serialization/dsa.1024.der", aaDSA, 1024, true, seSuccess},
    {"DER_Serialization/dsa.3072.der", aaDSA, 3072, true, seSuccess},
    {"DER_Serialization/dsa_public_key.der", aaDSA, 2048, false, seSuccess},
    {"DER_Serialization/dsa_public_key_no_params.der", aaNone, 0, false, seBadKeyData},
    {"DER_Serialization/ec_private_key.der", aaEC, 256, true, seSuccess},
    {"DER_Serialization/ec_public_key.der", aaEC, 256, false, seSuccess},
    {"DER_Serialization/ec_private_key_encrypted.der", aaNone, 0, false,
     seUnsupportedKeyEncryption},
    {"DER_Serialization/enc-rsa-pkcs8.der", aaNone, 0, false, seUnsupportedKeyEncryption},
    {"DER_Serialization/rsa_public_key.der", aaRSA, 2048, false, seSuccess},
    {"DER_Serialization/testrsa.der", aaRSA, 512, true, seSuccess},
    {"DER_Serialization/unenc-dsa-pkcs8.der", aaDSA, 1024, true, seSuccess},
    {"DER_Serialization/unenc-dsa-pkcs8.pub.der", aaDSA, 1024, false, seSuccess},
    {"DER_Serialization/unenc-rsa-pkcs8.der", aaRSA, 1024, true, seSuccess},
    {"DER_Serialization/unenc-rsa-pkcs8.pub.der", aaRSA, 1024, false, seSuccess},
    {"PEM_Serialization/dsa_4096.pem", aaDSA, 4096, true, seSuccess},
    {"PEM_Serialization/dsa_public_key.pem", aaDSA, 2048, false, seSuccess},
    {"PEM_Serialization/dsa_private_key.pem", aaNone, 0, false, seUnsupportedKeyEncryption},
    {"PEM_Serialization/dsaparam.pem", aaNone, 0, false, seBadKeyData},
    {"PEM_Serialization/ec_private_key.pem", aaEC, 256, true, seSuccess},
    {"PEM_Serialization/ec_public_key.pem", aaEC, 256, false, seSuccess},
    {"PEM_Serialization/rsa-bad-1025-q-is-2.pem", aaNone, 0, false, seBadKeyData},
    {"PEM_Serialization/rsa_private_key.pem", aaNone, 0, false, seUnsupportedKeyEncryption},
    {"PEM_Serialization/rsa_public_key.pem", aaRSA, 2048, false, seSuccess},
    {"PKCS8/bad-oid-dsa-key.pem", aaNone, 0, false, seUnknownAlgorithm},
    {"PKCS8/ec_private_key.pem", aaEC, 256, true, seSuccess},
    {"PKCS8/ec_private_key_encrypted.pem", aaNone, 0, false, seUnsupportedKeyEncryption},
    {"PKCS8/ecc_private_with_rfc5915_ext.pem", aaEC, 256, true, seSuccess},
    {"PKCS8/ec_oid_not_in_reg_private_2.pkcs8.pem", aaNone, 0, false, seUnsupportedECParameters},
    {"PKCS8/nodompar_private.pkcs8.pem", aaNone, 0, false, seUnsupportedECParameters},
    {"PKCS8/private.pem", aaNone, 0, false, seUnsupportedECParameters},
    {"PKCS8/withdompar_private.pkcs8.pem", aaNone, 0, false, seUnknownEllipticCurveId},
    {"PKCS8/rsa_pss_2048.pem", aaRSA, 2048, true, seSuccess},
    {"PKCS8/rsa_pss_2048_hash_mask_salt.pem", aaRSA, 2048, true, seSuccess},
    {"PKCS8/rsa_pss_2048_pub.der", aaRSA, 2048, false, seSuccess},
    {"PKCS8/unenc-rsa-pkcs8.pem", aaRSA, 1024, true, seSuccess},
    {"PKCS8/unenc-dsa-pkcs8.pub.pem", aaDSA, 1024, false, seSuccess},
    {"Ed25519/ed25519-pkcs8.der", aaEd25519, 255, true, seSuccess},
    {"Ed25519/ed25519-pkcs8.pem", aaEd25519, 255, true, seSuccess},
    {"Ed25519/ed25519-pub.der", aaEd25519, 255, false, seSuccess},
    {"Ed25519/ed25519-pub.pem", aaEd25519, 255, false, seSuccess},
    {"Ed25519/ed25519-pkcs8-enc.pem", aaNone, 0, false, seUnsupportedKeyEncryption},
    {"X25519/x25519-pkcs8.der", aaEC, 255, true, seSuccess},
    {"X25519/x25519-pub.pem", aaEC, 255, false, seSuccess},
    {"X25519/x25519-pkcs8-enc.der", aaNone, 0, false, seUnsupportedKeyEncryption},
    {"Traditional_OpenSSL_Serialization/dsa.2048.pem", aaDSA, 2048, true, seSuccess},
    {"Traditional_OpenSSL_Serialization/testrsa.pem", aaRSA, 512, true, seSuccess},
    {"Traditional_OpenSSL_Serialization/key1.pem", aaNone, 0, false, seUnsupportedKeyEncryption},
};

class KeyFileTest : public TempFolderTest, public ::testing::WithParamInterface<TKeyFile> {};

// Every file is read as the kind it is, or refused with its own reason; a refused read leaves
// the key as it was. What was read is written back as openssl writes it: the same
// SubjectPublicKeyInfo byte for byte, and a PKCS #8 form that openssl reads as the same key.
TEST_P(KeyFileTest, ReadAndWriteBack) {
  const TKeyFile& f = GetParam();
  VECTOR_FILE(path, f.Path);
  const TBytes data = ReadFileBytes(path);
  THxKey key;
  // The key starts with a real P-256 key so that a refused import has something to lose. On an
  // empty key, an import that wiped its target before failing would go unnoticed.
  key.GenerateEC(secp256r1);
  const TBytes before = key.ExportPublicKeyInfo();
  const THxErrorCode got = ErrorOf([&] { key.ImportFromBytes(data); });
  // The streamed part imports the data a second time to get the message text, but it is evaluated
  // only when the assertion fails, so a passing row imports once.
  ASSERT_EQ(got, f.Error) << f.Path << ": " << MessageOf([&] { key.ImportFromBytes(data); });
  if (f.Error != seSuccess) {
    // The SubjectPublicKeyInfo stands for the whole key here: a changed algorithm, curve or point
    // would change these bytes.
    EXPECT_EQ(ToHex(key.ExportPublicKeyInfo()), ToHex(before));
    return;
  }
  EXPECT_EQ(key.GetAlgorithm(), f.Algorithm);
  EXPECT_EQ(key.GetBitCount(), f.Bits);
  EXPECT_EQ(key.GetIsPrivate(), f.Private);
  // Without openssl the row still passes on the checks above. It returns instead of skipping
  // because those checks are already worth something.
  if (!HaveOpenSSL()) return;
  // Only openssl has to be told the form. ImportFromBytes gets the bare bytes and must tell DER
  // from PEM by itself.
  const bool der = std::string(f.Path).ends_with(".der");
  const std::string form = der ? "DER" : "PEM";
  // openssl pkey expects a private key unless -pubin says otherwise, so the row's Private flag
  // must be right for the command to work at all.
  const std::string in = std::string("openssl pkey ") + (f.Private ? "" : "-pubin ") + "-inform " +
                         form + " -in " + path;
  std::string spki;
  // With -pubout a private key file yields its public half too, so one comparison serves both
  // kinds of row.
  ASSERT_TRUE(RunCommand(in + " -pubout -outform DER", &spki));
  EXPECT_EQ(ToHex(key.ExportPublicKeyInfo()), ToHex(Bytes(spki))) << f.Path;
  // Reading our own output gives the same key again.
  THxKey again;
  again.ImportFromBytes(key.ExportPublicKeyInfo());
  EXPECT_EQ(ToHex(again.ExportPublicKeyInfo()), ToHex(key.ExportPublicKeyInfo()));
  if (!f.Private) return;
  std::string theirs, ours;
  // The file may hold a traditional form or optional PKCS #8 parts, so its bytes are not compared
  // with ours directly. openssl rewrites both the file and our export in its own form, and equal
  // output then means the same key.
  ASSERT_TRUE(RunCommand(in + " -outform DER", &theirs));
  const std::string mine = Path("pkcs8.der");
  WriteFileBytes(mine, key.ExportPrivateKeyInfo());
  ASSERT_TRUE(RunCommand("openssl pkey -inform DER -in " + mine + " -outform DER", &ours));
  EXPECT_EQ(ToHex(Bytes(ours)), ToHex(Bytes(theirs))) << f.Path;
}

INSTANTIATE_TEST_SUITE_P(VectorFiles, KeyFileTest, ::testing::ValuesIn(kKeyFiles),
                         [](const auto& info) {
                           // GoogleTest takes only letters, digits and underscores in a parameter
                           // name, so "X25519/x25519-pub.pem" becomes "X25519_x25519_pub_pem". The
                           // names must differ after the replacement too.
                           std::string n = info.param.Path;
                           // The cast matters because isalnum is undefined for a negative char
                           // other than EOF.
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// The RSASSA-PSS keys carry their parameters into the PSS settings and back out.
TEST(KeyFormats, RsaPssParameters) {
  VECTOR_FILE(path, "PKCS8/rsa_pss_2048_hash_mask_salt.pem");
  THxKey key;
  key.ImportFromBytes(ReadFileBytes(path));
  // Such a key still reports aaRSA as its algorithm, as the rows of the file table show. The OID
  // is what tells it from a plain RSA key.
  EXPECT_EQ(key.GetAlgorithmOID(), OID_RSASSA_PSS);
  // openssl prints the restrictions as SHA2-256, MGF1 with SHA2-256 and salt 32.
  EXPECT_EQ(key.GetPSSHashAlgorithm(), haSHA2_256);
  EXPECT_EQ(key.GetPSSMGFHashAlgorithm(), haSHA2_256);
  EXPECT_EQ(key.GetPSSSaltLength(), 32);
  // Written back with the same parameters.
  THxKey again;
  // Only the public export is read back, so the parameters must have been written into the
  // algorithm identifier of the SubjectPublicKeyInfo.
  again.ImportFromBytes(key.ExportPublicKeyInfo());
  EXPECT_EQ(again.GetPSSHashAlgorithm(), haSHA2_256);
  EXPECT_EQ(again.GetPSSSaltLength(), 32);
  // A signature under those parameters verifies.
  const TBytes data = Bytes("parameters");
  // The hash passed to Sign must equal the one in the key's PSS settings. RsaPaddingsAndPssHash
  // checks that a different one raises an error.
  EXPECT_TRUE(key.VerifySign(data, key.Sign(data, haSHA2_256, pmPSS), haSHA2_256, pmPSS));
  THxKey plain;
  VECTOR_FILE(path2, "PKCS8/rsa_pss_2048.pem");
  plain.ImportFromBytes(ReadFileBytes(path2));
  EXPECT_EQ(plain.GetAlgorithmOID(), OID_RSASSA_PSS);
  // SHA-1 with a 20-byte salt is what PKCS #1 lays down for parameters that are left out.
  EXPECT_EQ(plain.GetPSSHashAlgorithm(), haSHA1);
  EXPECT_EQ(plain.GetPSSSaltLength(), 20);
}

// Damaged DER is refused as key data, whatever the damage.
TEST(KeyFormats, DamagedData) {
  THxKey key;
  key.GenerateEC(secp384r1);
  const TBytes spki = key.ExportPublicKeyInfo();
  const TBytes pkcs8 = key.ExportPrivateKeyInfo();
  // Three encodings are damaged in the same ways: the public key, PKCS #8, and the bare EC private
  // key, which takes a different route through the format detection.
  for (const TBytes& good : {spki, pkcs8, key.ExportECPrivateKey()}) {
    // A cut of 1 leaves the outer SEQUENCE tag without a length, the half cut breaks off inside
    // the contents, and the last one lacks a single byte.
    for (size_t cut : {size_t(1), good.size() / 2, good.size() - 1}) {
      THxKey k;
      EXPECT_EQ(ErrorOf([&] { k.ImportFromBytes(TBytes(good.begin(), good.begin() + cut)); }),
                seBadKeyData);
    }
    // The structure itself is intact here. The import must also insist that nothing follows it.
    TBytes longer = good;
    longer.push_back(0);
    THxKey k;
    EXPECT_EQ(ErrorOf([&] { k.ImportFromBytes(longer); }), seBadKeyData);
  }
  // A point off the curve in the public key.
  TBytes off = spki;
  // The encoding ends with the low byte of the point's y, so the flip leaves the DER well formed
  // and moves y by one. For a given x only y and p - y lie on the curve, so the point check is
  // what has to catch this.
  off.back() ^= 1;
  THxKey k;
  EXPECT_EQ(ErrorOf([&] { k.ImportFromBytes(off); }), seBadKeyData);
  EXPECT_EQ(ErrorOf([&] { k.ImportFromBytes(Bytes("no key here")); }), seBadKeyData);
  EXPECT_EQ(ErrorOf([&] { k.ImportFromBytes(TBytes()); }), seBadKeyData);
  // The same object went through three refused imports. Still being aaNone shows that none of them
  // left half a key behind.
  EXPECT_EQ(k.GetAlgorithm(), aaNone);
}

// The formats of the key kinds round trip through our own reader.
TEST(KeyFormats, OwnRoundTrips) {
  // The curves are chosen for awkward lengths. A secp521r1 coordinate needs 66 bytes with a single
  // bit used in the top one, and the group order of secp160r1 has 161 bits, so a scalar can need
  // 21 bytes where a coordinate takes 20.
  for (THxECName name : {x25519, secp256r1, secp521r1, secp160r1, sect233k1}) {
    THxKey key;
    key.GenerateEC(name);
    THxKey pub, priv, pem;
    pub.ImportFromBytes(key.ExportPublicKeyInfo());
    priv.ImportFromBytes(key.ExportPrivateKeyInfo());
    const AnsiString text = key.ExportToPEM(true);
    pem.ImportFromBytes(TBytes(text.begin(), text.end()));
    EXPECT_FALSE(pub.GetIsPrivate());
    EXPECT_TRUE(priv.GetIsPrivate());
    EXPECT_TRUE(pem.GetIsPrivate());
    EXPECT_TRUE(priv.GetPrivateScalar()->IsEqual(*key.GetPrivateScalar()));
    EXPECT_EQ(ToHex(pem.ExportPublicKeyInfo()), ToHex(key.ExportPublicKeyInfo()));
    EXPECT_EQ(pub.GetECName(), name);
    // The key agrees with its own public point, which saves a second key pair. The two sides match
    // only if the scalar came through PKCS #8 and the point through SubjectPublicKeyInfo
    // unchanged.
    EXPECT_EQ(ToHex(priv.ComputeSharedSecret(*pub.GetPublicPoint())),
              ToHex(key.ComputeSharedSecret(*key.GetPublicPoint())));
  }
}

// ---------------------------------------------------------------------------------------------
// openssl as the judge

class OpenSSLKeyTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // GTEST_SKIP in SetUp keeps the test body from running, so the tests on this fixture call
    // openssl without asking again.
    if (!HaveOpenSSL()) GTEST_SKIP() << "the openssl command line is not installed";
  }
  // A key made by `openssl genpkey` with the options, read here.
  void Generate(const std::string& options, THxKey& key) {
    // key.pem stays in the folder because the tests pass it to openssl as the private key later.
    // Another call overwrites it, so it belongs to the latest key only.
    ASSERT_TRUE(RunCommand("openssl genpkey " + options + " -out " + Path("key.pem")));
    key.ImportFromBytes(ReadFileBytes(Path("key.pem")));
    ASSERT_TRUE(key.GetIsPrivate());
  }
  bool Run(const std::string& command) { return RunCommand(command); }
};

// A row says everything twice, once for THxKey and once for openssl. Hash must match Digest, and
// Padding must match SigOptions, or the two sides sign different things and the test fails without
// either being wrong.
struct TSignCase {
  const char* Name;
  const char* GenOptions;
  THxHashAlgorithm Hash;
  const char* Digest;  // openssl's name
  THxPaddingMode Padding;
  // For PSS the salt length given here must equal the hash size, since the test sets the key's
  // salt length from GetHashSize: 48 for SHA-384, 64 for SHA-512.
  const char* SigOptions;
};

// The curve rows also mix hash and group sizes. SHA-256 is longer than the 233-bit order of
// sect233r1, so ECDSA uses only the leftmost 233 bits of the hash, while SHA-1 under secp224r1 is
// used whole.
const TSignCase kSignCases[] = {
    {"rsa2048_pkcs1_sha256", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", haSHA2_256, "sha256",
     pmPKCS1, ""},
    {"rsa1536_pkcs1_sha1", "-algorithm RSA -pkeyopt rsa_keygen_bits:1536", haSHA1, "sha1", pmPKCS1,
     ""},
    {"rsa3072_pss_sha384", "-algorithm RSA -pkeyopt rsa_keygen_bits:3072", haSHA2_384, "sha384",
     pmPSS, "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:48"},
    {"rsa2048_pss_sha512", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", haSHA2_512, "sha512",
     pmPSS, "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:64"},
    {"p256_sha256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", haSHA2_256, "sha256", pmNone,
     ""},
    {"p384_sha384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384", haSHA2_384, "sha384", pmNone,
     ""},
    {"p521_sha512", "-algorithm EC -pkeyopt ec_paramgen_curve:P-521", haSHA2_512, "sha512", pmNone,
     ""},
    {"secp256k1_sha256", "-algorithm EC -pkeyopt ec_paramgen_curve:secp256k1", haSHA2_256, "sha256",
     pmNone, ""},
    {"secp224r1_sha1", "-algorithm EC -pkeyopt ec_paramgen_curve:secp224r1", haSHA1, "sha1", pmNone,
     ""},
    {"sect283k1_sha256", "-algorithm EC -pkeyopt ec_paramgen_curve:sect283k1", haSHA2_256, "sha256",
     pmNone, ""},
    {"sect233r1_sha256", "-algorithm EC -pkeyopt ec_paramgen_curve:sect233r1", haSHA2_256, "sha256",
     pmNone, ""},
};

class OpenSSLSignTest : public OpenSSLKeyTest, public ::testing::WithParamInterface<TSignCase> {};

// A key openssl made signs here and openssl verifies; openssl signs and we verify; a changed
// message fails on both sides.
TEST_P(OpenSSLSignTest, BothWays) {
  const TSignCase& c = GetParam();
  THxKey key;
  Generate(c.GenOptions, key);
  // The salt length and the hashes are settings of the key, not arguments of Sign. The MGF1 hash
  // follows the message hash because openssl does the same when no other is named.
  if (c.Padding == pmPSS) {
    key.SetPSSHashAlgorithm(c.Hash);
    key.SetPSSMGFHashAlgorithm(c.Hash);
    key.SetPSSSaltLength(CipherFactory::GetHashSize(c.Hash));
  }
  const TBytes data = Pattern(1000);
  WriteFileBytes(Path("data"), data);
  // openssl verifies with the public key as we export it, so a wrong export shows up here as a
  // failed signature.
  WriteFileBytes(Path("pub.der"), key.ExportPublicKeyInfo());
  const std::string dgst = std::string("openssl dgst -") + c.Digest + " " + c.SigOptions + " ";
  // Ours, checked by openssl.
  WriteFileBytes(Path("ours.sig"), key.Sign(data, c.Hash, c.Padding));
  EXPECT_TRUE(Run(dgst + "-verify " + Path("pub.der") + " -keyform DER -signature " +
                  Path("ours.sig") + " " + Path("data")));
  // openssl's, checked here.
  ASSERT_TRUE(
      Run(dgst + "-sign " + Path("key.pem") + " -out " + Path("theirs.sig") + " " + Path("data")));
  const TBytes theirs = ReadFileBytes(Path("theirs.sig"));
  EXPECT_TRUE(key.VerifySign(data, theirs, c.Hash, c.Padding));
  TBytes other = data;
  other[0] ^= 1;
  EXPECT_FALSE(key.VerifySign(other, theirs, c.Hash, c.Padding));
  WriteFileBytes(Path("other"), other);
  // This is the command that succeeded above with only the message file changed, so its failure
  // comes from the signature and not from a bad option.
  EXPECT_FALSE(Run(dgst + "-verify " + Path("pub.der") + " -keyform DER -signature " +
                   Path("ours.sig") + " " + Path("other")));
  // The public key alone verifies as well.
  THxKey pub;
  pub.ImportFromBytes(key.ExportPublicKeyInfo());
  // pub is a new object, so it gets the PSS settings itself instead of relying on the exported key
  // to carry them.
  if (c.Padding == pmPSS) {
    pub.SetPSSHashAlgorithm(c.Hash);
    pub.SetPSSMGFHashAlgorithm(c.Hash);
    pub.SetPSSSaltLength(CipherFactory::GetHashSize(c.Hash));
  }
  EXPECT_TRUE(pub.VerifySign(data, theirs, c.Hash, c.Padding));
}

INSTANTIATE_TEST_SUITE_P(Keys, OpenSSLSignTest, ::testing::ValuesIn(kSignCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Ed25519 both ways through pkeyutl (the message itself is signed).
TEST_F(OpenSSLKeyTest, Ed25519BothWays) {
  THxKey key;
  Generate("-algorithm ED25519", key);
  EXPECT_EQ(key.GetAlgorithm(), aaEd25519);
  const TBytes data = Pattern(300);
  WriteFileBytes(Path("data"), data);
  WriteFileBytes(Path("pub.der"), key.ExportPublicKeyInfo());
  // haNone and pmNone are the only choice that fits: Ed25519 does its own hashing and has no
  // padding. On the openssl side -rawin likewise hands over the message and not a digest.
  WriteFileBytes(Path("ours.sig"), key.Sign(data, haNone, pmNone));
  EXPECT_TRUE(Run("openssl pkeyutl -verify -pubin -keyform DER -inkey " + Path("pub.der") +
                  " -rawin -in " + Path("data") + " -sigfile " + Path("ours.sig")));
  ASSERT_TRUE(Run("openssl pkeyutl -sign -inkey " + Path("key.pem") + " -rawin -in " +
                  Path("data") + " -out " + Path("theirs.sig")));
  const TBytes theirs = ReadFileBytes(Path("theirs.sig"));
  // Ed25519 is deterministic: the same signature.
  EXPECT_EQ(ToHex(theirs), ToHex(key.Sign(data, haNone, pmNone)));
  EXPECT_TRUE(key.VerifySign(data, theirs, haNone, pmNone));
}

// x25519 and ECDH agree with `openssl pkeyutl -derive` in both directions.
TEST_F(OpenSSLKeyTest, KeyAgreement) {
  for (const char* curve : {"X25519", "P-256", "P-384", "P-521", "secp256k1", "sect571r1"}) {
    // X25519 is an algorithm of its own to genpkey, while the other curves are a parameter of EC.
    // The std::string makes this a comparison of text, not of pointers.
    const std::string gen = std::string(curve) == "X25519"
                                ? "-algorithm X25519"
                                : std::string("-algorithm EC -pkeyopt ec_paramgen_curve:") + curve;
    THxKey theirs;
    Generate(gen, theirs);
    THxKey ours;
    // The curve is taken from the key just read, so a misread curve name makes the derivation
    // below fail.
    ours.GenerateEC(theirs.GetECName());
    WriteFileBytes(Path("ours.der"), ours.ExportPrivateKeyInfo());
    WriteFileBytes(Path("ourpub.der"), ours.ExportPublicKeyInfo());
    std::string secret;
    ASSERT_TRUE(RunCommand("openssl pkeyutl -derive -inkey " + Path("key.pem") + " -peerkey " +
                               Path("ourpub.der") + " -peerform DER",
                           &secret))
        << curve;
    // Leading zero bytes count. openssl writes the secret at the full length of the field, 66
    // bytes for P-521, and ours must have the same length.
    EXPECT_EQ(ToHex(ours.ComputeSharedSecret(*theirs.GetPublicPoint())), ToHex(Bytes(secret)))
        << curve;
    WriteFileBytes(Path("theirpub.der"), theirs.ExportPublicKeyInfo());
    std::string secret2;
    // Now openssl works with our private key, so this direction also proves the exported PKCS #8
    // scalar.
    ASSERT_TRUE(RunCommand("openssl pkeyutl -derive -keyform DER -inkey " + Path("ours.der") +
                               " -peerkey " + Path("theirpub.der") + " -peerform DER",
                           &secret2))
        << curve;
    EXPECT_EQ(secret2, secret) << curve;
  }
}

// PKCS #1 v1.5 encryption both ways, and the bare 36-byte signature of TLS 1.0 through pkeyutl.
TEST_F(OpenSSLKeyTest, RsaEncryptionAndBareSignature) {
  THxKey key;
  Generate("-algorithm RSA -pkeyopt rsa_keygen_bits:2048", key);
  WriteFileBytes(Path("pub.der"), key.ExportPublicKeyInfo());
  const TBytes premaster = Pattern(48);
  // pmPKCS2 selects the v1.5 padding for encryption and pmPKCS1 the one for signatures, whereas
  // openssl calls both pkcs1. The padding is random, so the test compares decrypted text and never
  // ciphertexts.
  WriteFileBytes(Path("ours.enc"), key.Encrypt(premaster, pmPKCS2));
  std::string plain;
  ASSERT_TRUE(RunCommand("openssl pkeyutl -decrypt -pkeyopt rsa_padding_mode:pkcs1 -inkey " +
                             Path("key.pem") + " -in " + Path("ours.enc"),
                         &plain));
  EXPECT_EQ(ToHex(Bytes(plain)), ToHex(premaster));
  WriteFileBytes(Path("data"), premaster);
  ASSERT_TRUE(
      Run("openssl pkeyutl -encrypt -pkeyopt rsa_padding_mode:pkcs1 -pubin -keyform "
          "DER -inkey " +
          Path("pub.der") + " -in " + Path("data") + " -out " + Path("theirs.enc")));
  EXPECT_EQ(ToHex(key.Decrypt(ReadFileBytes(Path("theirs.enc")), pmPKCS2)), ToHex(premaster));
  // MD5 || SHA-1, signed with v1.5 padding and no DigestInfo.
  const TBytes digest = Pattern(36);
  WriteFileBytes(Path("digest"), digest);
  ASSERT_TRUE(Run("openssl pkeyutl -sign -pkeyopt rsa_padding_mode:pkcs1 -inkey " +
                  Path("key.pem") + " -in " + Path("digest") + " -out " + Path("theirs.sig")));
  const TBytes theirs = ReadFileBytes(Path("theirs.sig"));
  // v1.5 signatures are deterministic, so here the bytes themselves can be compared.
  EXPECT_EQ(ToHex(key.SignHash(digest, haNone, pmPKCS1)), ToHex(theirs));
  EXPECT_TRUE(key.VerifyHashSign(digest, theirs, haNone, pmPKCS1));
}

// Self-signed certificates that openssl makes verify with the key of their own
// SubjectPublicKeyInfo, read through the certificate structures.
TEST_F(OpenSSLKeyTest, CertificateSignatures) {
  struct TCase {
    // This is pasted straight after -newkey, so it may run on into further options, as the ec rows
    // do with -pkeyopt.
    const char* NewKey;
    const char* Options;
    THxHashAlgorithm Hash;
    THxPaddingMode Padding;
  };
  const TCase cases[] = {
      {"rsa:2048", "-sha384", haSHA2_384, pmPKCS1},
      {"rsa:2048", "-sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32", haSHA2_256,
       pmPSS},
      {"ec -pkeyopt ec_paramgen_curve:P-384", "-sha384", haSHA2_384, pmNone},
      {"ec -pkeyopt ec_paramgen_curve:sect283r1", "-sha256", haSHA2_256, pmNone},
      {"ed25519", "", haNone, pmNone},
  };
  for (const TCase& c : cases) {
    ASSERT_TRUE(Run(std::string("openssl req -x509 -newkey ") + c.NewKey + " " + c.Options +
                    " -nodes -subj /CN=keys -days 1 -keyout " + Path("k.pem") +
                    " -outform DER -out " + Path("c.der")))
        << c.NewKey;
    THxX509Certificate cert;
    cert.Decode(ReadFileBytes(Path("c.der")));
    THxKey key;
    key.ImportPublicKeyInfo(cert.GetSubjectPublicKeyInfo());
    // A certificate signed with PSS can still hold a plain RSA key, so the settings come from the
    // row. The 32 repeats the rsa_pss_saltlen of the one PSS case.
    if (c.Padding == pmPSS) {
      key.SetPSSHashAlgorithm(c.Hash);
      key.SetPSSMGFHashAlgorithm(c.Hash);
      key.SetPSSSaltLength(32);
    }
    // The signature covers the encoded bytes of the TBSCertificate, so Decode must hand them back
    // exactly as they stood in the file.
    EXPECT_TRUE(
        key.VerifySign(cert.GetTBSCertificate(), cert.GetSignatureValue(), c.Hash, c.Padding))
        << c.NewKey << " " << c.Options;
    TBytes tbs = cert.GetTBSCertificate();
    // The altered bytes go only to VerifySign and are not parsed again, so it does not matter
    // which field the middle byte falls in.
    tbs[tbs.size() / 2] ^= 1;
    EXPECT_FALSE(key.VerifySign(tbs, cert.GetSignatureValue(), c.Hash, c.Padding)) << c.NewKey;
  }
}

// ---------------------------------------------------------------------------------------------
// What a key refuses

TEST(KeyOperations, Refusals) {
  THxKey empty;
  EXPECT_EQ(empty.GetAlgorithm(), aaNone);
  EXPECT_EQ(empty.GetBitCount(), 0);
  EXPECT_FALSE(empty.GetIsPrivate());
  EXPECT_EQ(ErrorOf([&] { empty.Sign(Bytes("x"), haSHA1, pmPKCS1); }), seKeyNotReady);

  THxKey ec;
  ec.GenerateEC(secp256r1);
  EXPECT_EQ(ErrorOf([&] { ec.Encrypt(Bytes("x"), pmPKCS2); }), seECCannotEncrypt);
  // The refusals of a public key differ by operation: signing has its own code, while agreement
  // and private export report seKeyNotPrivate. Verifying must still work.
  THxKey pub;
  pub.ImportFromBytes(ec.ExportPublicKeyInfo());
  EXPECT_EQ(ErrorOf([&] { pub.Sign(Bytes("x"), haSHA2_256, pmNone); }), seCannotSignData);
  EXPECT_EQ(ErrorOf([&] { pub.ComputeSharedSecret(*ec.GetPublicPoint()); }), seKeyNotPrivate);
  EXPECT_EQ(ErrorOf([&] { pub.ExportPrivateKeyInfo(); }), seKeyNotPrivate);
  EXPECT_TRUE(
      pub.VerifySign(Bytes("x"), ec.Sign(Bytes("x"), haSHA2_256, pmNone), haSHA2_256, pmNone));

  // x25519 counts as aaEC, so these refusals must depend on the curve and not on the algorithm
  // alone.
  THxKey x;
  x.GenerateEC(x25519);
  EXPECT_EQ(x.GetBitCount(), 255);
  EXPECT_EQ(x.GetAlgorithmOID(), OID_X25519);
  EXPECT_EQ(ErrorOf([&] { x.Sign(Bytes("x"), haNone, pmNone); }), seInvalidSignatureAlgorithm);
  EXPECT_EQ(ErrorOf([&] { x.ExportECPrivateKey(); }), seNotCompatibleFormatWithECKey);

  THxKey ed;
  // An empty second argument has the public key computed from the 32-byte seed. When one is given
  // it must belong to the seed, which is why the repeated pattern is refused further down.
  ed.SetEd25519Key(Pattern(32), TBytes());
  EXPECT_EQ(ErrorOf([&] { ed.Encrypt(Bytes("x"), pmPKCS2); }), seECCannotEncrypt);
  const TBytes sig = ed.Sign(Bytes("m"), haNone, pmNone);
  EXPECT_EQ(ToHex(sig), ToHex(HxEd25519Sign(Pattern(32).data(), ed.GetEd25519PublicKey().data(),
                                            reinterpret_cast<const Byte*>("m"), 1)));
  EXPECT_EQ(ErrorOf([&] { ed.SetEd25519Key(Pattern(31), TBytes()); }), seBadKeyData);
  EXPECT_EQ(ErrorOf([&] { ed.SetEd25519Key(Pattern(32), Pattern(32)); }), seBadKeyData);
  EXPECT_EQ(ed.GetAlgorithm(), aaEd25519);  // unchanged by the refusals

  // An EC public point that is not the private scalar's.
  THxKey other;
  other.GenerateEC(secp256r1);
  THxKey mixed;
  // The scalar and the point each come from a valid key on the same curve, so only computing the
  // point from the scalar can reveal the mismatch.
  EXPECT_EQ(ErrorOf([&] {
              mixed.SetECKey(secp256r1, TBigInteger::CreateCopy(*ec.GetPrivateScalar()),
                             other.GetPublicPoint()->Clone());
            }),
            seBadKeyData);
  // A private scalar must lie between 1 and the group order less 1. Zero is refused even though no
  // point is given that could contradict it.
  EXPECT_EQ(ErrorOf([&] { mixed.SetECKey(secp256r1, TBigInteger::CreateInt(0), nullptr); }),
            seBadKeyData);
}

// DSA keys are recognised and written back, but sign and verify nothing.
TEST(KeyOperations, DsaRecognitionOnly) {
  VECTOR_FILE(path, "DER_Serialization/unenc-dsa-pkcs8.der");
  THxKey key;
  key.ImportFromBytes(ReadFileBytes(path));
  ASSERT_EQ(key.GetAlgorithm(), aaDSA);
  EXPECT_EQ(ErrorOf([&] { key.Sign(Bytes("x"), haSHA1, pmNone); }), seInvalidSignatureAlgorithm);
  // Verification raises an error here instead of returning false, so a caller can tell an
  // unsupported algorithm from a wrong signature.
  EXPECT_EQ(ErrorOf([&] { key.VerifySign(Bytes("x"), TBytes(40), haSHA1, pmNone); }),
            seInvalidSignatureAlgorithm);
  EXPECT_EQ(ErrorOf([&] { key.Encrypt(Bytes("x"), pmPKCS2); }), seDSACannotEncrypt);
  // y = g^x mod p was computed from the private key.
  const TBigInteger* p = key.GetDSAParameter(0);
  EXPECT_TRUE(key.GetDSAParameter(2)
                  ->ModPow(*key.GetDSAParameter(4), *p)
                  ->IsEqual(*key.GetDSAParameter(3)));
}

// Each padding belongs to one kind of operation, and a wrong pairing is an error whatever the
// data: Decrypt gets a single byte that could not be a ciphertext and still reports the padding.
TEST(KeyOperations, RsaPaddingsAndPssHash) {
  VECTOR_FILE(path, "DER_Serialization/unenc-rsa-pkcs8.der");
  THxKey key;
  key.ImportFromBytes(ReadFileBytes(path));
  EXPECT_EQ(ErrorOf([&] { key.Encrypt(Bytes("x"), pmPKCS1); }), seImproperPaddingMode);
  EXPECT_EQ(ErrorOf([&] { key.Decrypt(Bytes("x"), pmPSS); }), seImproperPaddingMode);
  EXPECT_EQ(ErrorOf([&] { key.Sign(Bytes("x"), haSHA1, pmPKCS2); }), seImproperPaddingMode);
  key.SetPSSHashAlgorithm(haSHA2_256);
  key.SetPSSMGFHashAlgorithm(haSHA2_256);
  key.SetPSSSaltLength(32);
  const TBytes data = Bytes("pss");
  const TBytes sig = key.Sign(data, haSHA2_256, pmPSS);
  EXPECT_TRUE(key.VerifySign(data, sig, haSHA2_256, pmPSS));
  // pmPKCS1 is a proper signature padding, so this mismatch is an ordinary failed verification and
  // not an error.
  EXPECT_FALSE(key.VerifySign(data, sig, haSHA2_256, pmPKCS1));
  // A hash other than the PSS parameters' is a caller's error, not a failed signature.
  EXPECT_EQ(ErrorOf([&] { key.Sign(data, haSHA2_384, pmPSS); }), seInvalidHashAlgorithm);
  // The salt length is taken from the key's settings and not worked out from the signature, so 31
  // rejects a signature made with 32.
  key.SetPSSSaltLength(31);
  EXPECT_FALSE(key.VerifySign(data, sig, haSHA2_256, pmPSS));
  // The decryption failure is the one error of the key too.
  EXPECT_EQ(ErrorOf([&] { key.Decrypt(TBytes(128, 7), pmPKCS2); }), seInvalidEncData);
}

// GenerateEC makes a working key pair on every group the TLS engine offers.
TEST(KeyOperations, GenerateEveryCurve) {
  // The loop relies on the curve names being numbered from 0 without gaps up to ECNameCount, so a
  // new curve is covered as soon as it joins the enumeration.
  for (int i = 0; i < ECNameCount; ++i) {
    const THxECName name = THxECName(i);
    THxKey a, b;
    a.GenerateEC(name);
    b.GenerateEC(name);
    EXPECT_EQ(a.GetAlgorithm(), aaEC);
    EXPECT_TRUE(a.GetIsPrivate());
    EXPECT_EQ(a.GetECName(), name);
    EXPECT_EQ(a.GetBitCount(), a.GetECCryptography()->GetBitCount());
    EXPECT_EQ(ToHex(a.ComputeSharedSecret(*b.GetPublicPoint())),
              ToHex(b.ComputeSharedSecret(*a.GetPublicPoint())))
        << int(name);
    // x25519 only does key agreement, and signing with it is refused.
    if (name != x25519) {
      const TBytes sig = a.Sign(Bytes("curve"), haSHA2_256, pmNone);
      EXPECT_TRUE(a.VerifySign(Bytes("curve"), sig, haSHA2_256, pmNone)) << int(name);
      // b is a valid key on the same curve, so this fails only if the verification really uses the
      // public point.
      EXPECT_FALSE(b.VerifySign(Bytes("curve"), sig, haSHA2_256, pmNone)) << int(name);
    }
  }
}

}  // namespace
