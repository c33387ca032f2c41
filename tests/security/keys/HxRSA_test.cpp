// RSA against the PKCS #1 and FIPS 186 vectors: v1.5 signatures (with CRT keys of odd sizes and
// with d alone), PSS with given salts, v1.5 decryption, verification of damaged signatures, and
// the one error of a broken encryption padding.

#include "security/keys/HxRSA.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "KeyTestUtil.h"

namespace {

// One example key of the PKCS #1 vector files with its examples: each a list of labelled hex
// values ("Message to be signed", "Salt", "Signature", "Message", "Seed", "Encryption").
struct TPkcsKey {
  std::map<std::string, TBytes> Fields;  // the key's own labels; "Exponent" is e, "d" is d
  std::vector<std::map<std::string, TBytes>> Examples;
};

std::vector<TPkcsKey> ReadPkcsVectors(const std::string& path) {
  std::vector<TPkcsKey> keys;
  std::ifstream in(path);
  std::string line, label;
  std::map<std::string, TBytes>* target = nullptr;
  bool inExamples = false;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.rfind("# Example ", 0) == 0) {
      keys.emplace_back();
      target = &keys.back().Fields;
      inExamples = false;
      label.clear();
      continue;
    }
    if (keys.empty()) continue;
    if (line.rfind("# ", 0) == 0 && line.find("Example") != std::string::npos) {
      keys.back().Examples.emplace_back();
      target = &keys.back().Examples.back();
      inExamples = true;
      label.clear();
      continue;
    }
    if (line.rfind("# ", 0) == 0 && line.back() == ':') {
      label = line.substr(2, line.size() - 3);
      // The private key repeats "Exponent" for d after "Public exponent".
      if (!inExamples && label == "Exponent" && target->count("Public exponent")) label = "d";
      if (!inExamples && target->count(label) && label == "Modulus") label = "Modulus (private)";
      (*target)[label];
      continue;
    }
    if (line.empty() || line[0] == '#' || line[0] == '=') {
      if (!line.empty()) label.clear();
      continue;
    }
    if (!label.empty() && target) {
      const TBytes b = FromHex(line);
      auto& v = (*target)[label];
      v.insert(v.end(), b.begin(), b.end());
    }
  }
  return keys;
}

std::unique_ptr<THxRSAKey> KeyOf(const TPkcsKey& k) {
  auto big = [&](const char* name) { return TBigInteger::CreateFromBytes(k.Fields.at(name)); };
  auto key = std::make_unique<THxRSAKey>(big("Modulus"), big("Exponent"));
  key->SetPrivate(big("d"), big("Prime 1"), big("Prime 2"), big("Prime exponent 1"),
                  big("Prime exponent 2"), big("Coefficient"));
  return key;
}

TBytes Sha(THxHashAlgorithm hash, const TBytes& data) {
  return CipherFactory::CreateHash(hash)->ComputeHash(data);
}

THxHashAlgorithm HashByName(const std::string& name) {
  static const std::map<std::string, THxHashAlgorithm> m = {
      {"SHA1", haSHA1},       {"SHA224", haSHA2_224}, {"SHA256", haSHA2_256},
      {"SHA384", haSHA2_384}, {"SHA512", haSHA2_512},
  };
  return m.at(name);
}

// PKCS #1 v1.5 signatures with SHA-1 under 15 CRT keys from 1024 to 2048 bits (seven of odd
// length): the same signature, which verifies; a changed message does not.
TEST(RSASignature, Pkcs1v15Vectors) {
  VECTOR_FILE(path, "RSA/pkcs1v15sign-vectors.txt");
  const auto keys = ReadPkcsVectors(path);
  ASSERT_EQ(keys.size(), 15u);
  int checked = 0;
  for (const TPkcsKey& k : keys) {
    const auto key = KeyOf(k);
    for (const auto& ex : k.Examples) {
      const TBytes hash = Sha(haSHA1, ex.at("Message to be signed"));
      const TBytes sig = key->SignPKCS1(hash, haSHA1);
      EXPECT_EQ(ToHex(sig), ToHex(ex.at("Signature")));
      EXPECT_TRUE(key->VerifyPKCS1(hash, haSHA1, ex.at("Signature")));
      TBytes other = hash;
      other[5] ^= 1;
      EXPECT_FALSE(key->VerifyPKCS1(other, haSHA1, ex.at("Signature")));
      ++checked;
    }
  }
  EXPECT_EQ(checked, 300);
}

// FIPS 186-2 v1.5 signatures with SHA-1 to SHA-512, by a key of n, e and d alone (the path
// without CRT); three records per key size keep it quick.
TEST(RSASignature, Fips186SigGen15WithoutCrt) {
  VECTOR_FILE(path, "RSA/FIPS_186-2/SigGen15_186-2.txt");
  std::unique_ptr<THxRSAKey> key;
  TBigIntegerPtr n;
  int checked = 0, perKey = 0;
  for (const TVectorRecord& r : ReadVectors(path)) {
    if (r.Has("n")) n = HexInt(r["n"]);
    if (r.Has("d") && n) {
      key = std::make_unique<THxRSAKey>(TBigInteger::CreateCopy(*n), HexInt(r["e"]));
      key->SetPrivate(HexInt(r["d"]), nullptr, nullptr, nullptr, nullptr, nullptr);
      perKey = 0;
      continue;
    }
    if (!r.Has("S") || !key || perKey++ >= 3) continue;
    const THxHashAlgorithm hash = HashByName(r["SHAAlg"]);
    const TBytes digest = Sha(hash, FromHex(r["Msg"]));
    EXPECT_EQ(ToHex(key->SignPKCS1(digest, hash)), ToHex(FromHex(r["S"]))) << r["SHAAlg"];
    ++checked;
  }
  EXPECT_EQ(checked, 15);
}

// Checks every record of a FIPS 186-3 verification file: the key of n (from the group above) and
// the record's e verifies the record's signature of its message exactly when its Result is P.
// verify(key, hash, record) answers for one; the number of records checked.
template <class F>
int CheckSigVer(const std::string& path, F&& verify) {
  TBigIntegerPtr n;
  int checked = 0;
  for (const TVectorRecord& r : ReadVectors(path)) {
    if (r.Has("n")) n = HexInt(r["n"]);
    if (!r.Has("S") || !n) continue;
    const THxHashAlgorithm hash = HashByName(r["SHAAlg"]);
    const bool expected = r["Result"][0] == 'P';
    bool got = false;
    try {
      THxRSAKey key(TBigInteger::CreateCopy(*n), HexInt(r["e"]));
      got = verify(key, hash, r);
    } catch (const EHxError&) {
      got = false;  // an exponent that is no RSA exponent
    }
    EXPECT_EQ(got, expected) << r["SHAAlg"] << " " << r["Result"];
    ++checked;
  }
  return checked;
}

// FIPS 186-3 v1.5 verification: P verifies, F (changed message, key, signature or e) does not.
TEST(RSASignature, Fips186SigVer15) {
  VECTOR_FILE(path, "RSA/FIPS_186-2/SigVer15_186-3.rsp");
  EXPECT_GT(CheckSigVer(path,
                        [](THxRSAKey& key, THxHashAlgorithm hash, const TVectorRecord& r) {
                          return key.VerifyPKCS1(Sha(hash, FromHex(r["Msg"])), hash,
                                                 FromHex(r["S"]));
                        }),
            400);
}

// RSASSA-PSS with SHA-1, MGF1-SHA-1 and the published 20-byte salts: the same signature; it
// verifies with that salt length and not with another.
TEST(RSASignature, PssVectors) {
  VECTOR_FILE(path, "RSA/pkcs-1v2-1d2-vec/pss-vect.txt");
  const auto keys = ReadPkcsVectors(path);
  ASSERT_EQ(keys.size(), 10u);
  int checked = 0;
  for (const TPkcsKey& k : keys) {
    const auto key = KeyOf(k);
    for (const auto& ex : k.Examples) {
      const TBytes hash = Sha(haSHA1, ex.at("Message to be signed"));
      const TBytes sig = key->SignPSSWithSalt(hash, haSHA1, haSHA1, ex.at("Salt"));
      EXPECT_EQ(ToHex(sig), ToHex(ex.at("Signature")));
      EXPECT_TRUE(key->VerifyPSS(hash, haSHA1, haSHA1, 20, sig));
      EXPECT_FALSE(key->VerifyPSS(hash, haSHA1, haSHA1, 19, sig));
      EXPECT_FALSE(key->VerifyPSS(hash, haSHA1, haSHA2_256, 20, sig));
      ++checked;
    }
  }
  EXPECT_EQ(checked, 60);
}

// FIPS 186-3 PSS verification with 10-byte salts and SHA-1 to SHA-512.
TEST(RSASignature, Fips186SigVerPss) {
  VECTOR_FILE(path, "RSA/FIPS_186-2/SigVerPSS_186-3.rsp");
  EXPECT_GT(CheckSigVer(path,
                        [](THxRSAKey& key, THxHashAlgorithm hash, const TVectorRecord& r) {
                          return key.VerifyPSS(Sha(hash, FromHex(r["Msg"])), hash, hash,
                                               Integer(r["SaltVal"].size() / 2), FromHex(r["S"]));
                        }),
            400);
}

// PKCS #1 v1.5 decryption of the published ciphertexts, and a round trip of our own encryption
// whose block has the form 00 02 PS 00 M with non-zero PS.
TEST(RSAEncryption, Pkcs1v15Vectors) {
  VECTOR_FILE(path, "RSA/pkcs1v15crypt-vectors.txt");
  const auto keys = ReadPkcsVectors(path);
  ASSERT_EQ(keys.size(), 15u);
  int checked = 0;
  for (const TPkcsKey& k : keys) {
    const auto key = KeyOf(k);
    for (const auto& ex : k.Examples) {
      EXPECT_EQ(ToHex(key->DecryptPKCS1(ex.at("Encryption"))), ToHex(ex.at("Message")));
      ++checked;
    }
    const TBytes m = k.Examples.front().at("Message");
    const TBytes c = key->EncryptPKCS1(m);
    ASSERT_EQ(c.size(), size_t(key->GetByteCount()));
    const TBytes em =
        key->PrivateOp(*TBigInteger::CreateFromBytes(c))->GetBytesPadded(key->GetByteCount());
    EXPECT_EQ(em[0], 0);
    EXPECT_EQ(em[1], 2);
    const size_t ps = em.size() - m.size() - 3;
    for (size_t i = 2; i < 2 + ps; ++i) EXPECT_NE(em[i], 0);
    EXPECT_EQ(em[2 + ps], 0);
    EXPECT_EQ(ToHex(key->DecryptPKCS1(c)), ToHex(m));
  }
  EXPECT_EQ(checked, 299);  // the file lists 19 examples for its first key
}

class RSAKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VECTOR_FILE(path, "RSA/pkcs1v15crypt-vectors.txt");
    const auto keys = ReadPkcsVectors(path);
    ASSERT_EQ(keys.size(), 15u);
    vectors_ = keys.back();  // the 2048-bit key
    key_ = KeyOf(vectors_);
  }
  // The ciphertext of a block as it stands.
  TBytes Raw(const TBytes& em) const {
    return key_->PublicOp(*TBigInteger::CreateFromBytes(em))->GetBytesPadded(key_->GetByteCount());
  }

  TPkcsKey vectors_;
  std::unique_ptr<THxRSAKey> key_;
};

// Every way a v1.5 block can be broken gives the one error, so that the failure tells nothing
// about where the padding broke; so do ciphertexts of the wrong length or not below n.
TEST_F(RSAKeyTest, DecryptionFaultsLookAlike) {
  const size_t k = size_t(key_->GetByteCount());
  auto block = [&](size_t messageLength) {
    TBytes em(k, 0x5A);
    em[0] = 0;
    em[1] = 2;
    em[k - messageLength - 1] = 0;
    return em;
  };
  EXPECT_EQ(ToHex(key_->DecryptPKCS1(Raw(block(16)))), ToHex(TBytes(16, 0x5A)));
  EXPECT_TRUE(key_->DecryptPKCS1(Raw(block(0))).empty());  // an empty message is allowed
  std::vector<TBytes> broken;
  TBytes b = block(16);
  b[0] = 1;
  broken.push_back(b);  // first byte
  b = block(16);
  b[1] = 1;
  broken.push_back(b);  // block type 1
  b = block(16);
  b[1] = 0;
  broken.push_back(b);
  b = block(16);
  b[5] = 0;
  broken.push_back(b);  // only three padding bytes before a zero
  b = block(16);
  b[9] = 0;
  broken.push_back(b);  // seven padding bytes
  b = block(16);
  b[k - 17] = 0x5A;
  broken.push_back(b);  // no separator at all
  for (const TBytes& em : broken)
    EXPECT_EQ(ErrorOf([&] { key_->DecryptPKCS1(Raw(em)); }), seInvalidEncData);
  // Exactly eight padding bytes is the shortest valid form.
  b = block(16);
  b[10] = 0;
  EXPECT_EQ(key_->DecryptPKCS1(Raw(b)).size(), k - 11);
  const TBytes good = Raw(block(16));
  EXPECT_EQ(ErrorOf([&] { key_->DecryptPKCS1(TBytes(good.begin() + 1, good.end())); }),
            seInvalidEncData);
  EXPECT_EQ(ErrorOf([&] { key_->DecryptPKCS1(TBytes(k, 0xFF)); }), seInvalidEncData);
  // Too long a message for the modulus.
  EXPECT_EQ(ErrorOf([&] { key_->EncryptPKCS1(TBytes(k - 10, 1)); }), seInvalidInputArgs);
  EXPECT_EQ(key_->EncryptPKCS1(TBytes(k - 11, 1)).size(), k);
}

// A key with the wrong primes, CRT values or d is refused instead of signing garbage; a public
// key cannot sign or decrypt.
TEST_F(RSAKeyTest, InconsistentKeysRefused) {
  auto big = [&](const char* name) {
    return TBigInteger::CreateFromBytes(vectors_.Fields.at(name));
  };
  auto fresh = [&] { return std::make_unique<THxRSAKey>(big("Modulus"), big("Exponent")); };
  EXPECT_EQ(ErrorOf([&] {
              fresh()->SetPrivate(big("d"), big("Prime 1"), big("Prime 1"), nullptr, nullptr,
                                  nullptr);
            }),
            seBadKeyData);
  EXPECT_EQ(ErrorOf([&] {
              fresh()->SetPrivate(big("d"), big("Prime 1"), big("Prime 2"), big("Prime exponent 2"),
                                  nullptr, nullptr);
            }),
            seBadKeyData);
  EXPECT_EQ(ErrorOf([&] {
              fresh()->SetPrivate(big("d")->AddInt(2), nullptr, nullptr, nullptr, nullptr, nullptr);
            }),
            seBadKeyData);
  // The CRT values are computed when absent, and give the same signatures.
  auto partial = fresh();
  partial->SetPrivate(big("d"), big("Prime 1"), big("Prime 2"), nullptr, nullptr, nullptr);
  const TBytes h = Sha(haSHA2_256, Bytes("abc"));
  EXPECT_EQ(ToHex(partial->SignPKCS1(h, haSHA2_256)), ToHex(key_->SignPKCS1(h, haSHA2_256)));
  auto pub = fresh();
  EXPECT_EQ(ErrorOf([&] { pub->SignPKCS1(h, haSHA2_256); }), seCannotSignData);
  EXPECT_EQ(ErrorOf([&] { pub->DecryptPKCS1(TBytes(256, 1)); }), seCannotDecryptData);
  EXPECT_TRUE(pub->VerifyPKCS1(h, haSHA2_256, key_->SignPKCS1(h, haSHA2_256)));
  EXPECT_EQ(ErrorOf([] { THxRSAKey(TBigInteger::CreateInt(15), TBigInteger::CreateInt(3)); }),
            seBadKeyData);
  EXPECT_EQ(ErrorOf([&] { THxRSAKey(big("Modulus"), TBigInteger::CreateInt(4)); }), seBadKeyData);
}

// The bare 36-byte form of SSL 3.0 and TLS 1.0/1.1 (haNone), DigestInfo length checks, and
// signatures of the wrong length.
TEST_F(RSAKeyTest, BareValueAndLengths) {
  const TBytes md5sha1 = Sha(haMD5, Bytes("hello"));
  TBytes value = md5sha1;
  const TBytes sha = Sha(haSHA1, Bytes("hello"));
  value.insert(value.end(), sha.begin(), sha.end());
  ASSERT_EQ(value.size(), 36u);
  const TBytes sig = key_->SignPKCS1(value, haNone);
  EXPECT_TRUE(key_->VerifyPKCS1(value, haNone, sig));
  // The block holds the value right after the separator, no DigestInfo.
  const TBytes em =
      key_->PublicOp(*TBigInteger::CreateFromBytes(sig))->GetBytesPadded(key_->GetByteCount());
  EXPECT_EQ(ToHex(TBytes(em.end() - 37, em.end())), "00" + ToHex(value));
  EXPECT_EQ(ToHex(TBytes(em.begin(), em.begin() + 3)), "0001ff");
  EXPECT_FALSE(key_->VerifyPKCS1(value, haSHA1, sig));
  EXPECT_EQ(ErrorOf([&] { key_->SignPKCS1(value, haSHA2_256); }), seInvalidInputArgs);
  TBytes shortSig(sig.begin() + 1, sig.end());
  EXPECT_FALSE(key_->VerifyPKCS1(value, haNone, shortSig));
  TBytes longSig = sig;
  longSig.insert(longSig.begin(), 0);
  EXPECT_FALSE(key_->VerifyPKCS1(value, haNone, longSig));
  // PSS with a random salt verifies; one whose salt does not fit is refused.
  const TBytes h = Sha(haSHA2_512, Bytes("x"));
  EXPECT_TRUE(
      key_->VerifyPSS(h, haSHA2_512, haSHA2_512, 64, key_->SignPSS(h, haSHA2_512, haSHA2_512, 64)));
  EXPECT_EQ(ErrorOf([&] { key_->SignPSS(h, haSHA2_512, haSHA2_512, 256 - 64 - 1); }),
            seInvalidInputArgs);
}

// One key signs on several threads at once (the blinding pair is shared); every signature is
// the deterministic v1.5 one.
TEST_F(RSAKeyTest, ConcurrentSigning) {
  const TBytes h = Sha(haSHA2_256, Bytes("threads"));
  const std::string expected = ToHex(key_->SignPKCS1(h, haSHA2_256));
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i)
        if (ToHex(key_->SignPKCS1(h, haSHA2_256)) != expected) ++mismatches;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
