// THxCertificate and THxCRL on certificates and lists made by the openssl command line: reading
// DER and PEM, names, the issuer's signature algorithm and its check, keys and signing, and the
// revoked serial numbers of a list.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ChainTestUtil.h"
#include "rtl/SysUtils.h"
#include "security/pki/HxOids.h"

namespace {

// Holds certificates, keys and revocation lists against an independent witness: bytes and
// signatures pass between the library and openssl through files in the fixture's temporary folder.
// The prepared chain files supply the inputs, and FromBytes reads certificates that a test has
// altered in memory. Several tests take a key pointer or a reference from a certificate, then
// change that certificate with SetPrivateKey or ImportFromStream, and require what was handed out
// to keep working while the certificate object lives. Errors are compared by code through ErrorOf.
class CertificateTest : public TempFolderTest {
 protected:
  // GoogleTest runs this before each test body, so the need for the chain files is stated once
  // here. The base class goes first because it prepares the folder that Path refers to.
  void SetUp() override {
    TempFolderTest::SetUp();
    REQUIRE_CHAINS();
  }
};

// Imports from memory, for DER that never was a file in that form. If the import throws, the
// unique_ptr frees the certificate and the error reaches the caller.
std::unique_ptr<THxCertificate> FromBytes(const TBytes& data) {
  TMemoryStream stream;
  stream.WriteBuffer(data.data(), Int64(data.size()));
  // Writing leaves the position at the end, and an import from there would find no data.
  stream.SetPosition(0);
  auto cert = std::make_unique<THxCertificate>();
  cert->ImportFromStream(stream);
  return cert;
}

TEST_F(CertificateTest, ReadsDERAndPEMWithNamesAndExtensions) {
  const std::string pem = (TestChains() / "leaf.pem").string();
  // ASSERT, because the file made here is read by the next lines.
  ASSERT_TRUE(RunCommand("openssl x509 -in " + pem + " -outform DER -out " + Path("leaf.der")));
  auto fromPEM = LoadCertificate(pem);
  auto fromDER = LoadCertificate(Path("leaf.der"));
  // The raw data is the DER whichever form was read; the next check ties it to the file octet by
  // octet. Hex keeps a mismatch readable.
  EXPECT_EQ(ToHex(fromPEM->GetRawData()), ToHex(fromDER->GetRawData()));
  EXPECT_EQ(ToHex(fromDER->GetRawData()), ToHex(ReadFileBytes(Path("leaf.der"))));
  EXPECT_TRUE(fromPEM->GetReady());
  // GetSubject gives the bare common name, while ToString on the full name puts the attribute type
  // "CN=" before it.
  EXPECT_EQ(fromPEM->GetSubject(), "leaf.example.test");
  EXPECT_EQ(fromPEM->GetIssuer(), "Test Intermediate");
  EXPECT_EQ(fromPEM->GetSubjectName().ToString(), "CN=leaf.example.test");
  // Subject and issuer differ, which already rules out a self-signature, as that needs equal names
  // as well as a matching signature.
  EXPECT_FALSE(fromPEM->IsSelfIssued());
  EXPECT_FALSE(fromPEM->IsSelfSigned());
  // The cast relies on the search by class, which yields either an extension of that class or
  // null; the null case is caught before the pointer is used.
  const auto* san = static_cast<const THxCertSubjectAlternativeNameExtension*>(
      fromPEM->GetExtensions().FindExtensionByClass(
          THxCertSubjectAlternativeNameExtension::StaticClass()));
  ASSERT_NE(san, nullptr);
  EXPECT_EQ(san->GetGeneralNames().GetGeneralName(0)->GetValue(), "www.example.test");
  EXPECT_EQ(fromPEM->GetKey()->GetAlgorithm(), aaEC);
  // The export must reproduce the file exactly, line breaks included. Each temporary from
  // ReadFileBytes lives until the end of the full expression, long enough for the string to copy
  // its content.
  EXPECT_EQ(fromPEM->ExportToPEM(),
            std::string(reinterpret_cast<const char*>(ReadFileBytes(pem).data()),
                        ReadFileBytes(pem).size()));

  // A second import replaces the content; a failed one leaves it as it was.
  fromPEM->ImportFromStream(
      *std::make_unique<TFileStream>((TestChains() / "root.pem").string(), fmOpenRead));
  EXPECT_EQ(fromPEM->GetSubject(), "Test Root");
  EXPECT_TRUE(fromPEM->IsSelfSigned());
  TMemoryStream garbage;
  // 19 is the length of the text without its terminating zero.
  garbage.WriteBuffer("no certificate here", 19);
  garbage.SetPosition(0);
  EXPECT_EQ(ErrorOf([&] { fromPEM->ImportFromStream(garbage); }), seNonCertificate);
  // The root read before the failed import is still there, so a certificate in use survives bad
  // input.
  EXPECT_EQ(fromPEM->GetSubject(), "Test Root");
  // Without content, reading a name is an error and not an empty result. Asking for readiness
  // fails as well, with a code of its own, because no storage is set to load from.
  auto empty = std::make_unique<THxCertificate>();
  EXPECT_FALSE(empty->GetReady());
  EXPECT_EQ(ErrorOf([&] { empty->GetSubjectName(); }), seCertificateNotReady);
  EXPECT_EQ(ErrorOf([&] { empty->SetReady(true); }), seStorageNoSet);
}

// The issuer's algorithm as the certificate states it, and its check with the issuer's key
// (here the certificate's own), for the schemes openssl signs with.
TEST_F(CertificateTest, SignatureAlgorithmsAndSelfSignatures) {
  // The first two fields go into the openssl command; the others are what the library must read
  // back from the certificate that results.
  struct TCase {
    const char* NewKey;
    const char* Options;
    const char* OID;
    THxAsymmetricAlgorithm Key;
    THxHashAlgorithm Hash;
    THxPaddingMode Padding;
    bool Insecure;
  };
  // Ed25519 has its hash built into the scheme, hence haNone and no digest option, and the
  // elliptic curve schemes know no padding. SHA-1 is the one row that must be reported as
  // insecure.
  const TCase cases[] = {
      {"rsa:2048", "-sha256", OID_SHA256_WITH_RSA, aaRSA, haSHA2_256, pmPKCS1, false},
      {"rsa:2048", "-sha1", OID_SHA1_WITH_RSA, aaRSA, haSHA1, pmPKCS1, true},
      {"rsa:2048", "-sha384 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:20",
       OID_RSASSA_PSS, aaRSA, haSHA2_384, pmPSS, false},
      {"ec -pkeyopt ec_paramgen_curve:P-384", "-sha384", OID_ECDSA_WITH_SHA384, aaEC, haSHA2_384,
       pmNone, false},
      {"ed25519", "", OID_ED25519, aaEd25519, haNone, pmNone, false},
  };
  for (const TCase& c : cases) {
    // With -x509 the request is signed by its own new key, which gives equal names and a
    // self-signature; -nodes avoids a passphrase prompt. Each pass overwrites both files.
    ASSERT_TRUE(RunCommand(std::string("openssl req -x509 -newkey ") + c.NewKey + " " + c.Options +
                           " -nodes -subj /CN=self -days 1 -keyout " + Path("k.pem") +
                           " -outform DER -out " + Path("c.der")))
        << c.NewKey;
    const TBytes der = ReadFileBytes(Path("c.der"));
    auto cert = FromBytes(der);
    // A reference into cert, so cert has to stay alive for the checks that use it.
    const THxSignatureAlgorithm& a = cert->GetSignatureAlgorithm();
    EXPECT_EQ(a.OID, c.OID) << c.Options;
    EXPECT_EQ(a.KeyAlgorithm, c.Key) << c.Options;
    EXPECT_EQ(a.HashAlgorithm, c.Hash) << c.Options;
    EXPECT_EQ(a.Padding, c.Padding) << c.Options;
    EXPECT_EQ(a.Insecure, c.Insecure) << c.Options;
    if (c.Padding == pmPSS) {
      EXPECT_EQ(a.MGFHashAlgorithm, haSHA2_384);
      // The SHA-384 digest has 48 octets, so a salt length simply taken from the digest would be
      // noticed here.
      EXPECT_EQ(a.SaltLength, 20);
    }
    EXPECT_TRUE(cert->IsSelfSigned()) << c.Options;
    // The last octet of the signature changed: the same names, no valid self-signature.
    TBytes broken = der;
    // The signature is the last element of a certificate, so the last octet belongs to it.
    // Flipping one bit changes no length, and the DER can still be parsed.
    broken.back() ^= 0x01;
    auto tampered = FromBytes(broken);
    EXPECT_TRUE(tampered->IsSelfIssued());
    EXPECT_FALSE(tampered->IsSelfSigned()) << c.Options;
  }
}

// The order matters: signing without a private key and the two refused keys have to come before
// the right key is attached.
TEST_F(CertificateTest, AttachedPrivateKeySignsWhatOpensslVerifies) {
  auto leaf = Chain("leaf");
  const TBytes data = Pattern(100);
  EXPECT_EQ(ErrorOf([&] { leaf->Sign(data, haSHA2_256, pmNone); }), seCannotSignData);

  // A genuine private key, but of the intermediate, so it does not match the public key in the
  // leaf.
  auto other = std::make_unique<THxKey>();
  other->ImportFromBytes(ReadFileBytes(TestChains() / "inter.key"));
  EXPECT_EQ(ErrorOf([&] { leaf->SetPrivateKey(std::move(other)); }), seBadKeyData);
  auto pub = std::make_unique<THxKey>();
  // This key does match the leaf, being exported from it; what it lacks is the private half, and
  // the error must say so.
  pub->ImportFromBytes(leaf->GetKey()->ExportPublicKeyInfo());
  EXPECT_EQ(ErrorOf([&] { leaf->SetPrivateKey(std::move(pub)); }), seKeyNotPrivate);

  auto key = std::make_unique<THxKey>();
  key->ImportFromBytes(ReadFileBytes(TestChains() / "leaf.key"));
  leaf->SetPrivateKey(std::move(key));
  EXPECT_TRUE(leaf->GetKey()->GetIsPrivate());
  const TBytes signature = leaf->Sign(data, haSHA2_256, pmNone);
  EXPECT_TRUE(leaf->VerifySign(data, signature, haSHA2_256, pmNone));
  WriteFileBytes(Path("data"), data);
  WriteFileBytes(Path("sig"), signature);
  // openssl takes the public key from the certificate file itself, so its verdict does not depend
  // on the library's own export.
  ASSERT_TRUE(RunCommand("openssl x509 -in " + (TestChains() / "leaf.pem").string() +
                         " -pubkey -noout -out " + Path("pub.pem")));
  EXPECT_TRUE(RunCommand("openssl dgst -sha256 -verify " + Path("pub.pem") + " -signature " +
                         Path("sig") + " " + Path("data")));
  // SignHash gets the finished digest but is still told the algorithm. The signature is verified
  // and not compared, since ECDSA signatures of the same data may differ.
  const TBytes hash = CipherFactory::CreateHash(haSHA2_256)->ComputeHash(data);
  EXPECT_TRUE(
      leaf->VerifyHashSign(hash, leaf->SignHash(hash, haSHA2_256, pmNone), haSHA2_256, pmNone));
}

TEST_F(CertificateTest, KeysHandedOutOutliveTheirReplacement) {
  // A certificate shared between connections: one holds its key while another attaches the
  // private key, and a reload gives the certificate new content. The held keys keep working.
  auto leaf = Chain("leaf");
  const TBytes data = Pattern(64);
  // The pointer belongs to the certificate; a user must neither delete it nor keep it beyond the
  // certificate's life.
  THxKey* publicKey = leaf->GetKey();
  ASSERT_FALSE(publicKey->GetIsPrivate());
  auto key = std::make_unique<THxKey>();
  key->ImportFromBytes(ReadFileBytes(TestChains() / "leaf.key"));
  leaf->SetPrivateKey(std::move(key));
  THxKey* privateKey = leaf->GetKey();
  // Attaching must put a different key object in place. Changing the old one would alter it under
  // whoever is using it, which the later check that publicKey is still public also guards against.
  ASSERT_NE(privateKey, publicKey);
  const TBytes signature = privateKey->Sign(data, haSHA2_256, pmNone);
  // The key taken before the change verifies what the new one signed: both belong to the same
  // pair.
  EXPECT_TRUE(publicKey->VerifySign(data, signature, haSHA2_256, pmNone));
  EXPECT_FALSE(publicKey->GetIsPrivate());

  TMemoryStream stream;
  const TBytes pem = ReadFileBytes(TestChains() / "leaf.pem");
  stream.WriteBuffer(pem.data(), Int64(pem.size()));
  stream.SetPosition(0);
  // The PEM holds the certificate only, so this import brings no private key with it.
  leaf->ImportFromStream(stream);
  EXPECT_FALSE(leaf->GetKey()->GetIsPrivate());  // the private key went with the old content
  EXPECT_TRUE(privateKey->GetIsPrivate());
  EXPECT_TRUE(privateKey->VerifySign(data, signature, haSHA2_256, pmNone));
  EXPECT_TRUE(publicKey->VerifySign(data, signature, haSHA2_256, pmNone));
}

// What a certificate hands out by reference (its structure, its DER, its signature algorithm)
// still reads as before after another certificate was imported into it (under the ASan build a
// freed structure would be reported).
TEST_F(CertificateTest, ContentHandedOutOutlivesNewContent) {
  auto cert = Chain("leaf");
  const THxX509Certificate& x509 = cert->GetX509();
  const THxDistinguishedName& subject = cert->GetSubjectName();
  const TBytes& raw = cert->GetRawData();
  const THxSignatureAlgorithm& algorithm = cert->GetSignatureAlgorithm();
  // A copy, whereas raw is a reference: comparing the two after each import shows that the octets
  // behind the reference did not change.
  const TBytes leafDer = raw;
  // Three replacements in a row, so the first content has to outlast more than one successor. In
  // the pass for "inter" the certificate returns the intermediate's DER while raw still equals
  // leafDer.
  for (const char* next : {"inter", "iponly", "leaf"}) {
    SCOPED_TRACE(next);
    TFileStream stream((TestChains() / (std::string(next) + ".pem")).string(), fmOpenRead);
    cert->ImportFromStream(stream);
    EXPECT_EQ(cert->GetRawData(), Chain(next)->GetRawData());
    EXPECT_EQ(x509.GetSubjectName().GetShortName(), "leaf.example.test");
    EXPECT_EQ(subject.GetShortName(), "leaf.example.test");
    EXPECT_EQ(raw, leafDer);
    EXPECT_EQ(algorithm.OID, OID_ECDSA_WITH_SHA256);
  }
}

// Connections on other threads verify with the key of a certificate they share while its owner
// attaches the private key again and again: every key they took stays whole.
TEST_F(CertificateTest, KeysHandedOutStayValidAcrossThreads) {
  auto leaf = Chain("leaf");
  const TBytes data = Pattern(32);
  const TBytes keyBytes = ReadFileBytes(TestChains() / "leaf.key");
  // A key object of its own makes the signature before the threads start, so the shared
  // certificate plays no part in it.
  auto signer = std::make_unique<THxKey>();
  signer->ImportFromBytes(keyBytes);
  const TBytes signature = signer->Sign(data, haSHA2_256, pmNone);
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> users;
  // The threads use locals of this function by reference, so they must be joined before it
  // returns. For the same reason no ASSERT may stand between here and the join: leaving early
  // would destroy joinable threads, which ends the program.
  for (int t = 0; t < 3; ++t)
    users.emplace_back([&] {
      while (!done) {
        // Taken once and used three times, so that a replacement can fall between taking the key
        // and using it.
        THxKey* key = leaf->GetKey();
        for (int i = 0; i < 3; ++i)
          if (!key->VerifySign(data, signature, haSHA2_256, pmNone)) ++failures;
      }
    });
  // SetPrivateKey takes ownership, so every round needs a newly imported key.
  for (int i = 0; i < 20; ++i) {
    auto key = std::make_unique<THxKey>();
    key->ImportFromBytes(keyBytes);
    leaf->SetPrivateKey(std::move(key));
  }
  done = true;
  for (std::thread& t : users) t.join();
  EXPECT_EQ(failures, 0);
}

TEST_F(CertificateTest, RevocationListEntriesAndSignature) {
  auto crl = LoadCRL(TestChains() / "inter.crl");
  auto inter = Chain("inter");
  auto root = Chain("root");
  auto revoked = Chain("revoked");
  auto leaf = Chain("leaf");
  EXPECT_TRUE(crl->GetIssuerName().IsEqual(inter->GetSubjectName()));
  // The issuer's name and the signature are separate matters: the name is compared above, and here
  // only the key of the real issuer may pass.
  EXPECT_TRUE(crl->CheckSignatureBy(*inter->GetKey()));
  EXPECT_FALSE(crl->CheckSignatureBy(*root->GetKey()));
  // The result is the entry or null, so null means that the serial number is not on the list.
  EXPECT_NE(crl->FindRevoked(revoked->GetX509().GetSerialNumber()), nullptr);
  EXPECT_EQ(crl->FindRevoked(leaf->GetX509().GetSerialNumber()), nullptr);
  EXPECT_FALSE(crl->GetHasUnknownCriticalEntryExtension());

  // The same list in DER; the serial numbers of a large list, against openssl's text.
  ASSERT_TRUE(RunCommand("openssl crl -in " + (TestChains() / "inter.crl").string() +
                         " -outform DER -out " + Path("inter.der")));
  auto der = LoadCRL(Path("inter.der"));
  EXPECT_EQ(ToHex(der->GetRawData()), ToHex(crl->GetRawData()));
  // Required only from here on, so the checks above run before the PKITS lists are needed.
  REQUIRE_PKITS();
  const std::string file = (PKITSFolder() / "crls" / "LongSerialNumberCACRL.crl").string();
  std::string text;
  ASSERT_TRUE(RunCommand("openssl crl -inform DER -in " + file + " -noout -text", &text));
  auto pkits = LoadCRL(file);
  int found = 0;
  for (size_t at = text.find("Serial Number: "); at != std::string::npos;
       at = text.find("Serial Number: ", at + 1)) {
    // 15 is the length of "Serial Number: ", so start is at the first digit and the number runs to
    // the end of the line.
    const size_t start = at + 15, end = text.find('\n', start);
    std::string hex = text.substr(start, end - start);
    std::erase(hex, ':');
    // FromHex needs whole octets: "ABC" becomes "0ABC".
    if (hex.size() % 2) hex = "0" + hex;
    // A DER integer is signed, and a leading digit of 8 or more would make it negative: "8F01"
    // becomes "008F01", the form in which the list stores it.
    if (HexDigitValue(hex[0]) >= 8) hex = "00" + hex;  // a positive number
    EXPECT_NE(pkits->FindRevoked(FromHex(hex)), nullptr) << hex;
    ++found;
  }
  // If openssl worded its text differently, the loop would not run at all and the test would pass
  // without checking anything.
  EXPECT_GT(found, 0);
  auto empty = std::make_shared<THxCRL>();
  // A list that was never loaded must raise an error; null would read as "not revoked".
  EXPECT_EQ(ErrorOf([&] { empty->FindRevoked({1}); }), seCRLNotReady);
}

}  // namespace
