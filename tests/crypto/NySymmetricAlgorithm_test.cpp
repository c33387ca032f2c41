// The modes of operation, their tail rules, IV and key handling, authentication failures and the
// transform interface of the cipher base.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "TestUtil.h"
#include "crypto/NyCipher.h"

namespace {

// Byte i holds i, wrapping to 0 after 255. No value repeats within 256 bytes, so a block that is
// swapped, skipped or written to the wrong place shows up in a comparison.
TBytes Counting(size_t n) {
  TBytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = Byte(i);
  return b;
}

// One cipher class, key and IV per mode test.
struct TModeVector {
  const char* Name;
  const TSymmetricAlgorithmClass* Class;
  TCipherMode Mode;
  // Key, IV and Cipher are hex text, while Plain is raw bytes. Cipher is compared with the output
  // of ToHex as a string, so its digits must be lower case and its length twice that of Plain.
  const char* Key;
  // An empty string means that no IV is set, which leaves the zero IV that SetKey puts in place.
  const char* IV;
  TBytes Plain;
  const char* Cipher;
};

// Builds a cipher that is ready for its first call. The key has to go in before the IV, because
// SetKey zeroes the IV; in the other order every row with an IV would run from zeros. With an
// empty iv the SetIV call is skipped and the chain starts at those zeros.
std::unique_ptr<TSymmetricAlgorithm> Make(const TSymmetricAlgorithmClass* cls, TCipherMode mode,
                                          const std::string& key, const std::string& iv) {
  auto c = cls->CreateCipher();
  c->SetMode(mode);
  c->SetKey(FromHex(key));
  if (!iv.empty()) c->SetIV(FromHex(iv));
  return c;
}

class ModeVectors : public ::testing::TestWithParam<TModeVector> {};

// Encrypts in place, compares with the known answer, then feeds the same buffer to a second
// object. A fresh decryptor is needed because the encryptor's chaining register has moved on from
// the IV. The row's name is streamed into each failure, since the generated test names carry just
// an index.
TEST_P(ModeVectors, EncryptThenDecrypt) {
  const TModeVector& v = GetParam();
  auto enc = Make(v.Class, v.Mode, v.Key, v.IV);
  TBytes data = v.Plain;
  enc->EncryptBuffer(data.data(), Integer(data.size()));
  EXPECT_EQ(ToHex(data), v.Cipher) << v.Name;
  auto dec = Make(v.Class, v.Mode, v.Key, v.IV);
  dec->DecryptBuffer(data.data(), Integer(data.size()));
  EXPECT_EQ(data, v.Plain) << v.Name;
  // Encryption and decryption leave the chaining register in the same state.
  EXPECT_EQ(enc->ChainingRegister(), dec->ChainingRegister()) << v.Name;
}

// Four AES blocks, 64 bytes. It must be defined above kModeVectors: the table copies it during
// static initialization, which runs in order of definition within a source file.
const TBytes kSp800Plain = FromHex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");

// SP 800-38A appendix F; the partial-tail rows (answers computed with Python's cryptography
// package from E of the chaining register) pin the byte format of stored values and pages.
const TModeVector kModeVectors[] = {
    {"CBC-AES128 F.2.1", TCipher_Rijndael::StaticClass(), cmCBC, "2b7e151628aed2a6abf7158809cf4f3c",
     "000102030405060708090a0b0c0d0e0f", kSp800Plain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"CBC-AES256 F.2.5", TCipher_Rijndael::StaticClass(), cmCBC,
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "000102030405060708090a0b0c0d0e0f", kSp800Plain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"CTR-AES128 F.5.1", TCipher_Rijndael::StaticClass(), cmCTR, "2b7e151628aed2a6abf7158809cf4f3c",
     "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", kSp800Plain,
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
     "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    {"CTR-AES128 F.5.1, partial last block", TCipher_Rijndael::StaticClass(), cmCTR,
     "2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     TBytes(kSp800Plain.begin(), kSp800Plain.begin() + 37),
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff5ae4df3edb"},
    // The Blowfish CBC vector of its published test set (29 bytes): three full blocks, then the
    // CBC tail rule for the last five.
    {"CBC-Blowfish, 5-byte tail", TCipher_Blowfish::StaticClass(), cmCBC,
     "0123456789ABCDEFF0E1D2C3B4A59687", "FEDCBA9876543210",
     Bytes(std::string("7654321 Now is the time for \0", 29)),
     "6b77b4d63006dee605b156e27403979358deb9e7154616d9444cce8d23"},
    {"CBC-AES128, 5-byte tail", TCipher_Rijndael::StaticClass(), cmCBC,
     "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f", Counting(37),
     "7df76b0c1ab899b33e42f047b91b546f1caa8018c80b15b8e7aea82794adcb0038cb54d87f"},
    {"CBC-TripleDES, zero IV, 5-byte tail", TCipher_3DES::StaticClass(), cmCBC,
     "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", "",
     [] {
       // 45 bytes make five full 8-byte blocks and a 5-byte tail. The values step by 13 modulo
       // 256, so they run 5, 18, 31 and so on without a repeat in this length.
       TBytes b(45);
       for (size_t i = 0; i < b.size(); ++i) b[i] = Byte(i * 13 + 5);
       return b;
     }(),
     "c904f6d563266290017c45f4251a503e1ea5774b31b3402186ce53715a79c08a9fb364e37f419a8dbf75d7d7"
     "b0"},
    {"CBC-CAST128, zero IV, 5-byte tail", TCipher_Cast128::StaticClass(), cmCBC,
     "0123456712345678234567893456789A", "", Bytes("The value of a field!"),
     "24ff30a9c84b91141afcd353d1ab3bb74ffbb04909"},
    // ECB of a block cipher: a partial tail takes the CBC tail rule, here on the zero register.
    {"ECB-AES128, 4-byte tail", TCipher_Rijndael::StaticClass(), cmECB,
     "2b7e151628aed2a6abf7158809cf4f3c", "", Counting(20),
     "50fe67cc996d32b6da0937e99bafec606de6791f"},
};

// Each row becomes a test of its own, numbered from 0 in table order. Inserting a row in the
// middle renumbers those after it, which matters to test filters that name an index.
INSTANTIATE_TEST_SUITE_P(Modes, ModeVectors, ::testing::ValuesIn(kModeVectors));

// Works the tail rule through by hand for a message shorter than one block. The register is
// encrypted and its leading bytes are xored onto the data: 68 65 6c 6c 6f with d0 04 21 96 b1
// gives b8 61 4d fa de. The register then takes all eight bytes, fe xor d0 = 2e first, so its new
// value depends on the message not at all.
TEST(SymmetricAlgorithm, CbcFiveBytesXorWithTheEncryptedIV) {
  // E(IV) under the Blowfish test key is d0042196b11308ea (computed with Python's cryptography
  // package); the register becomes IV xor E(IV).
  auto c = Make(TCipher_Blowfish::StaticClass(), cmCBC, "0123456789ABCDEFF0E1D2C3B4A59687",
                "FEDCBA9876543210");
  TBytes data = Bytes("hello");
  c->EncryptBuffer(data.data(), 5);
  EXPECT_EQ(ToHex(data), "b8614dfade");
  EXPECT_EQ(ToHex(c->ChainingRegister()), "2ed89b0ec7473afa");
  auto d = Make(TCipher_Blowfish::StaticClass(), cmCBC, "0123456789ABCDEFF0E1D2C3B4A59687",
                "FEDCBA9876543210");
  // Decryption of a tail also encrypts the register rather than decrypting it, so the same five
  // keystream bytes cancel out and the text returns.
  d->DecryptBuffer(data.data(), 5);
  EXPECT_EQ(data, Bytes("hello"));
}

// Callers may feed a message in pieces as long as each piece but the last ends on a block
// boundary. The chaining state carries over between calls, while a partial block closes the
// message for good.
TEST(SymmetricAlgorithm, SplittingAtBlockBoundariesKeepsTheChain) {
  struct {
    const TSymmetricAlgorithmClass* Class;
    TCipherMode Mode;
    const char* Key;
    Integer First;  // a block boundary
  } rows[] = {{TCipher_Blowfish::StaticClass(), cmCBC, "0123456789abcdef", 16},
              {TCipher_Blowfish::StaticClass(), cmCTR, "0123456789abcdef", 16},
              {TCipher_Rijndael::StaticClass(), cmCBC, "2b7e151628aed2a6abf7158809cf4f3c", 16},
              {TCipher_Rijndael::StaticClass(), cmCTR, "2b7e151628aed2a6abf7158809cf4f3c", 16},
              {TCipher_3DES::StaticClass(), cmCBC, "0123456789abcdef0123456789abcdee", 8},
              {TCipher_RC4::StaticClass(), cmCBC, "0102030405", 32},
              {TCipher_Chacha20Poly1305::StaticClass(), cmCTR,
               "7777777777777777777777777777777777777777777777777777777777777777", 64}};
  for (const auto& r : rows) {
    // Four bytes past the boundary force the tail rule at the end, so the second call has to start
    // from exactly the register that the first one left.
    const Integer total = r.First + 4;
    TBytes whole = Counting(size_t(total)), split = whole;
    auto a = Make(r.Class, r.Mode, r.Key, "");
    a->EncryptBuffer(whole.data(), total);
    auto b = Make(r.Class, r.Mode, r.Key, "");
    b->EncryptBuffer(split.data(), r.First);
    b->EncryptBuffer(split.data() + r.First, 4);
    EXPECT_EQ(whole, split) << r.Class->ClassName() << " mode " << int(r.Mode);
    // Splitting inside a block does not give the same bytes: the tail rule ends a message.
    TBytes inside = Counting(size_t(total));
    auto c = Make(r.Class, r.Mode, r.Key, "");
    // With First = 16 the calls take 13 and 7 bytes, the same 20 in total. The first now ends in a
    // partial block, so the register moves on early and the later bytes differ. The RC4 row is
    // held to this too, with 29 and 7 bytes: its output is not one keystream that continues byte
    // by byte across calls.
    c->EncryptBuffer(inside.data(), r.First - 3);
    c->EncryptBuffer(inside.data() + r.First - 3, 7);
    EXPECT_NE(whole, inside) << r.Class->ClassName() << " mode " << int(r.Mode);
  }
}

// An empty call must not advance the chain in ECB, CBC or CTR, or a caller that happens to pass an
// empty piece would garble what follows. GCM is the exception, because even an empty message has a
// tag to compute.
TEST(SymmetricAlgorithm, ZeroCountChangesNothing) {
  for (TCipherMode mode : {cmECB, cmCBC, cmCTR}) {
    auto c = Make(TCipher_Rijndael::StaticClass(), mode, "2b7e151628aed2a6abf7158809cf4f3c",
                  "000102030405060708090a0b0c0d0e0f");
    TBytes iv = c->IV(), reg = c->ChainingRegister();
    Byte b = 0x5a;
    c->EncryptBuffer(&b, 0);
    c->DecryptBuffer(&b, 0);
    EXPECT_EQ(b, 0x5a);
    EXPECT_EQ(c->IV(), iv);
    EXPECT_EQ(c->ChainingRegister(), reg);
  }
  // In GCM an empty message still yields the tag of the associated data.
  auto g = Make(TCipher_Rijndael::StaticClass(), cmGCM, "feffe9928665731c6d6a8f9467308308",
                "cafebabefacedbaddecaf888");
  // A null buffer is accepted here because the count is 0.
  g->EncryptBuffer(nullptr, 0);
  TBytes emptyTag;
  g->GetTag(emptyTag);
  g->SetAssociatedData(FromHex("feedfacedeadbeef"));
  // The call has to be made again after the associated data is set: the tag is produced by the
  // encryption run, and GetTag hands over the result of that run. An early return on count 0 would
  // leave the new associated data out of the tag.
  g->EncryptBuffer(nullptr, 0);
  TBytes aadTag;
  g->GetTag(aadTag);
  EXPECT_EQ(emptyTag.size(), 16u);
  EXPECT_NE(emptyTag, aadTag);
}

// Setting a key resets the IV and the chaining register to zero, even when it is the same key
// again. Code that changes keys must therefore set the IV afterwards each time. An IV is accepted
// before there is a key, but it does not survive.
TEST(SymmetricAlgorithm, KeyAfterIVWipesTheIV) {
  auto c = std::make_unique<TCipher_Rijndael>();
  c->SetIV(FromHex("000102030405060708090a0b0c0d0e0f"));
  c->SetKey(FromHex("2b7e151628aed2a6abf7158809cf4f3c"));
  EXPECT_EQ(c->IV(), TBytes(16, 0));
  EXPECT_EQ(c->ChainingRegister(), TBytes(16, 0));
  c->SetIV(FromHex("000102030405060708090a0b0c0d0e0f"));
  TBytes block(16, 0);
  c->EncryptBuffer(block.data(), 16);
  // Encrypting in CBC advances the chaining register and leaves the IV itself alone, which is what
  // makes a later reset to the IV possible.
  EXPECT_EQ(ToHex(c->IV()), "000102030405060708090a0b0c0d0e0f");
  c->SetKey(FromHex("2b7e151628aed2a6abf7158809cf4f3c"));
  EXPECT_EQ(c->IV(), TBytes(16, 0));
}

// The range is copied to the front of the IV and the bytes behind it stay as they were. The
// arguments are buffer, offset and count: offset 2 and count 2 in ffffb1b2ffff pick b1b2, which
// replaces a1a2 and keeps a3 onwards. The register is set to the whole resulting IV, old bytes
// included.
TEST(SymmetricAlgorithm, ShortIVRangeKeepsTheRestOfTheIV) {
  auto c = Make(TCipher_Rijndael::StaticClass(), cmCBC, "2b7e151628aed2a6abf7158809cf4f3c", "");
  TBytes eight = FromHex("a1a2a3a4a5a6a7a8");
  c->SetIVRange(eight.data(), 0, 8);
  EXPECT_EQ(ToHex(c->IV()), "a1a2a3a4a5a6a7a80000000000000000");
  EXPECT_EQ(c->ChainingRegister(), c->IV());
  TBytes framed = FromHex("ffffb1b2ffff");
  c->SetIVRange(framed.data(), 2, 2);
  EXPECT_EQ(ToHex(c->IV()), "b1b2a3a4a5a6a7a80000000000000000");
}

// The texts are compared in full, with the class name and the \r\n inside them, so a change of
// wording or a renamed class breaks these expectations.
TEST(SymmetricAlgorithm, FailuresCarryTheirMessages) {
  TCipher_Rijndael aes;
  TBytes buf(16);
  EXPECT_EQ(MessageOf([&] { aes.EncryptBuffer(buf.data(), 16); }),
            "TCipher_Rijndael is not initialized. Set Key first");
  EXPECT_EQ(MessageOf([&] { aes.DecryptBuffer(buf.data(), 16); }),
            "TCipher_Rijndael is not initialized. Set Key first");
  // 20 bytes lie inside the 16-32 range of the message and are still refused, because the valid
  // AES sizes go in steps of 8 bytes. The message names the two ends of the range, not the step.
  EXPECT_EQ(MessageOf([&] { aes.SetKey(TBytes(20, 1)); }),
            "Length from Encryption key is invalid.\r\nKeysize for TCipher_Rijndael must be 16-32 "
            "bytes");
  EXPECT_FALSE(aes.Initialized());
  TCipher_Blowfish bf;
  EXPECT_EQ(MessageOf([&] { bf.SetKey(TBytes(3, 1)); }),
            "Length from Encryption key is invalid.\r\nKeysize for TCipher_Blowfish must be 4-56 "
            "bytes");
  // A Blowfish block has 8 bytes, so 9 is one too many. An empty range is an error as well, not a
  // request to keep or clear the IV.
  EXPECT_EQ(MessageOf([&] { bf.SetIVRange(buf.data(), 0, 9); }), "Invalid Initialization Vector");
  EXPECT_EQ(MessageOf([&] { bf.SetIVRange(buf.data(), 0, 0); }), "Invalid Initialization Vector");
  EXPECT_EQ(MessageOf([&] { bf.SetMode(cmGCM); }),
            "GCM supports only symmetric block ciphers whose block size is 128 bits");
  TBytes tag;
  EXPECT_EQ(MessageOf([&] { bf.GetTag(tag); }), "GCM mode must be used");
  EXPECT_EQ(MessageOf([&] { TCipher_3DES().SetKey(TBytes(8, 1)); }),
            "Length from Encryption key is invalid.\r\nKeysize for TCipher_3DES must be 16-24 "
            "bytes");
  // A failed key check leaves a keyed object unusable until a valid key is set.
  aes.SetKey(TBytes(16, 1));
  EXPECT_TRUE(aes.Initialized());
  // The old key is gone after this failure; the object does not fall back to it. A caller that
  // catches the exception has to set a valid key before it encrypts again.
  EXPECT_THROW(aes.SetKey(TBytes(17, 1)), Exception);
  EXPECT_FALSE(aes.Initialized());
  EXPECT_THROW(aes.EncryptBuffer(buf.data(), 16), Exception);
  // ChaCha20's 64-byte block qualifies for the authenticated mode.
  TCipher_Chacha20Poly1305 chacha;
  EXPECT_NO_THROW(chacha.SetMode(cmGCM));
}

// IsValidKeySize counts in bits, whereas SetKey takes bytes: 160 here is the 20-byte key that
// SetKey refuses.
TEST(SymmetricAlgorithm, KeySizeRules) {
  TCipher_Rijndael aes;
  EXPECT_TRUE(aes.IsValidKeySize(128));
  EXPECT_TRUE(aes.IsValidKeySize(192));
  EXPECT_TRUE(aes.IsValidKeySize(256));
  EXPECT_FALSE(aes.IsValidKeySize(160));
  EXPECT_FALSE(aes.IsValidKeySize(320));
  TCipher_1DES des;
  EXPECT_TRUE(des.IsValidKeySize(64));
  // DES keys are counted with their parity bits, so the size is 64 although 56 bits take part in
  // the encryption.
  EXPECT_FALSE(des.IsValidKeySize(56));
  // A step of 0 stands for a single permitted size. Code that walks or divides the range by
  // SkipSize has to treat this case apart, or it would loop forever or divide by zero.
  EXPECT_EQ(des.KeySizes().SkipSize, 0);
  TCipher_Cast128 cast;
  EXPECT_TRUE(cast.IsValidKeySize(40));
  EXPECT_TRUE(cast.IsValidKeySize(88));
  EXPECT_FALSE(cast.IsValidKeySize(32));
}

// A failed tag check must both throw and wipe the output, so that a caller who swallows the
// exception is left with zeros instead of unauthenticated text.
TEST(SymmetricAlgorithm, GcmWithAWrongTagLeavesNoPlaintext) {
  const TBytes plain = Bytes("attack at dawn, bring snacks");
  auto enc = Make(TCipher_Rijndael::StaticClass(), cmGCM, "feffe9928665731c6d6a8f9467308308",
                  "cafebabefacedbaddecaf888");
  TBytes data = plain;
  enc->EncryptBuffer(data.data(), Integer(data.size()));
  TBytes tag;
  enc->GetTag(tag);
  struct {
    const char* Name;
    TBytes Expected;
  } bad[] = {{"first byte",
              [&] {
                TBytes t = tag;
                t[0] ^= 1;
                return t;
              }()},
             {"last byte",
              [&] {
                TBytes t = tag;
                // A flipped top bit in the last of the 16 bytes catches a comparison that stops
                // short or looks at fewer bits.
                t[15] ^= 0x80;
                return t;
              }()},
             {"truncated", TBytes(tag.begin(), tag.begin() + 12)},
             {"missing", TBytes()}};
  for (const auto& b : bad) {
    auto dec = Make(TCipher_Rijndael::StaticClass(), cmGCM, "feffe9928665731c6d6a8f9467308308",
                    "cafebabefacedbaddecaf888");
    // The expected tag has to be set before decrypting, since the comparison happens inside
    // DecryptBuffer. The truncated tag fails although its 12 bytes are right, and the empty one
    // fails as well: having no tag does not switch the check off.
    dec->SetExpectedTag(b.Expected.data(), 0, Integer(b.Expected.size()));
    TBytes copy = data;
    EXPECT_EQ(MessageOf([&] { dec->DecryptBuffer(copy.data(), Integer(copy.size())); }),
              "Encrypted data is corrupt")
        << b.Name;
    EXPECT_EQ(copy, TBytes(copy.size(), 0)) << b.Name;
  }
  // Decrypting from one buffer into another zeroes the destination too.
  auto dec = Make(TCipher_Rijndael::StaticClass(), cmGCM, "feffe9928665731c6d6a8f9467308308",
                  "cafebabefacedbaddecaf888");
  TBytes wrong = tag;
  wrong[7] ^= 4;
  dec->SetExpectedTag(wrong.data(), 0, 16);
  // The 0xee filler tells a zeroed destination from one that was never written.
  TBytes out(data.size(), 0xee);
  EXPECT_THROW(dec->Decrypt(data.data(), out.data(), Integer(data.size())), Exception);
  EXPECT_EQ(out, TBytes(out.size(), 0));
  // With the right tag the same object decrypts; every GCM call starts again from J0.
  dec->SetExpectedTag(tag.data(), 0, 16);
  TBytes good = data;
  dec->DecryptBuffer(good.data(), Integer(good.size()));
  EXPECT_EQ(good, plain);
}

// In CTR the counter is big-endian over bytes 15 down to 1. From 7fff...ff the carry runs through
// all fifteen of them and is dropped, so byte 0 stays 7f. Starting at fe, two steps give ff and
// then 0100.
TEST(SymmetricAlgorithm, IncrementCounterNeverTouchesByteZero) {
  auto c = Make(TCipher_Rijndael::StaticClass(), cmCTR, "2b7e151628aed2a6abf7158809cf4f3c",
                "7fffffffffffffffffffffffffffffff");
  c->IncrementCounter();
  EXPECT_EQ(ToHex(c->IV()), "7f000000000000000000000000000000");
  c->SetIV(FromHex("000000000000000000000000000000fe"));
  c->IncrementCounter();
  c->IncrementCounter();
  EXPECT_EQ(ToHex(c->IV()), "00000000000000000000000000000100");
  // In GCM only the last four bytes count (inc32).
  c->SetMode(cmGCM);
  // Twelve bytes in GCM fill the nonce part and also set the last four bytes to 1, replacing the
  // 00000100 left from above. Two increments then end at 3.
  c->SetIVRange(FromHex("0102030405060708090a0b0c").data(), 0, 12);
  for (int i = 0; i < 2; ++i) c->IncrementCounter();
  EXPECT_EQ(ToHex(c->IV()), "0102030405060708090a0b0c00000003");
}

// The nonce counter is big-endian with byte 11 lowest: 00000000000000ff becomes 0000000000000100,
// and all ones wrap to zero. In both cases the four bytes on either side stay untouched, as no
// carry leaves the field.
TEST(SymmetricAlgorithm, IncrementNonceCounterUsesBytesFourToEleven) {
  auto c = Make(TCipher_Rijndael::StaticClass(), cmCTR, "2b7e151628aed2a6abf7158809cf4f3c",
                "aaaaaaaa00000000000000ffbbbbbbbb");
  ICryptoTransformRef t;
  // Make returns a unique pointer, and a transform can be created just from an object that a
  // shared pointer owns, so ownership moves over first. The transform then works on this same
  // object, which is why the new IV is visible through shared.
  auto shared = std::shared_ptr<TSymmetricAlgorithm>(std::move(c));
  shared->CreateEncryptor(t);
  t->IncrementNonceCounter();
  EXPECT_EQ(ToHex(shared->IV()), "aaaaaaaa0000000000000100bbbbbbbb");
  shared->SetIV(FromHex("aaaaaaaaffffffffffffffffbbbbbbbb"));
  t->IncrementNonceCounter();
  EXPECT_EQ(ToHex(shared->IV()), "aaaaaaaa0000000000000000bbbbbbbb");
  // An 8-byte block has no bytes 4 to 11 to count in.
  auto bf = TCipher_Blowfish::StaticClass()->CreateSharedCipher();
  bf->SetKey(FromHex("0123456789abcdef"));
  bf->CreateEncryptor(t);
  EXPECT_THROW(t->IncrementNonceCounter(), Exception);
}

// A transform is a view of the cipher, not a copy. Mode, direction, IV and chain are common to all
// of them, so encrypting and decrypting in turns through two references needs two cipher objects.
TEST(SymmetricAlgorithm, TransformsShareTheObject) {
  auto cipher = TCipher_Rijndael::StaticClass()->CreateSharedCipher();
  cipher->SetKey(FromHex("2b7e151628aed2a6abf7158809cf4f3c"));
  cipher->SetMode(cmECB);
  ICryptoTransformRef enc, dec;
  cipher->CreateEncryptor(enc);
  TBytes block = FromHex("6bc1bee22e409f96e93d7e117393172a");
  enc->TransformBlock(block.data(), 0, 16);
  EXPECT_EQ(ToHex(block), "3ad77bb40d7a3660a89ecaf32466ef97");
  // 20 bytes hold one block at offset 4 exactly. The return value is the number of bytes written.
  TBytes out(20, 0);
  EXPECT_EQ(enc->TransformBlockTo(FromHex("6bc1bee22e409f96e93d7e117393172a").data(), 0, 16,
                                  out.data(), 4),
            16);
  EXPECT_EQ(ToHex(out.data() + 4, 16), "3ad77bb40d7a3660a89ecaf32466ef97");
  // The other direction switches every outstanding reference.
  cipher->CreateDecryptor(dec);
  // enc was created as an encryptor but now decrypts: block holds the ciphertext from above and
  // comes back as plaintext.
  enc->TransformFinalBlock(block.data(), 0, 16);
  EXPECT_EQ(ToHex(block), "6bc1bee22e409f96e93d7e117393172a");
  EXPECT_EQ(enc->GetMode(), cmECB);
  EXPECT_EQ(enc->GetBlockSize(), 16);
  // The references keep the object alive.
  TSymmetricAlgorithm* raw = cipher.get();
  // raw remains valid from here on because enc and dec still own the object.
  cipher.reset();
  dec->SetMode(cmCBC);
  EXPECT_EQ(raw->GetMode(), cmCBC);
  // An object that no shared pointer owns cannot hand out a transform.
  TCipher_Rijndael local;
  EXPECT_THROW(local.CreateEncryptor(enc), Exception);
}

// 21 bytes are two Blowfish blocks and a 5-byte tail, so the register has certainly moved by the
// end of the first call. Equal results show that it was put back, and the last check shows that
// this happens after the encryption, not at the start of the next one.
TEST(SymmetricAlgorithm, EncryptAndResetRestartsFromTheIV) {
  auto c = Make(TCipher_Blowfish::StaticClass(), cmCBC, "0123456789abcdef", "0011223344556677");
  TBytes a = Counting(21), b = Counting(21);
  c->EncryptAndReset(a.data(), 21);
  c->EncryptAndReset(b.data(), 21);
  EXPECT_EQ(a, b);
  EXPECT_EQ(c->ChainingRegister(), c->IV());
}

// Two levels of clearing: ClearRegisters zeroes the IV and leaves the key schedule usable, whereas
// ClearState drops the key too, after which a new one must be set.
TEST(SymmetricAlgorithm, ClearRegistersKeepsTheKey) {
  auto c = Make(TCipher_Rijndael::StaticClass(), cmCBC, "2b7e151628aed2a6abf7158809cf4f3c",
                "000102030405060708090a0b0c0d0e0f");
  c->ClearRegisters();
  EXPECT_TRUE(c->Initialized());
  EXPECT_EQ(c->IV(), TBytes(16, 0));
  TBytes block = FromHex("6bc1bee22e409f96e93d7e117393172a");
  c->EncryptBuffer(block.data(), 16);
  EXPECT_EQ(ToHex(block), "3ad77bb40d7a3660a89ecaf32466ef97");  // CBC with a zero IV is ECB
  c->ClearState();
  EXPECT_FALSE(c->Initialized());
}

// The offsets are applied to each buffer separately. The 16 bytes land at 10 to 25 and fill out to
// its end; the source must stay as it was, and byte 9, just before the target, must not be
// touched.
TEST(SymmetricAlgorithm, EncryptCopiesUnlessInPlace) {
  auto c = Make(TCipher_Rijndael::StaticClass(), cmCTR, "2b7e151628aed2a6abf7158809cf4f3c",
                "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  TBytes in = FromHex("6bc1bee22e409f96e93d7e117393172a"), out(26, 0);
  c->EncryptRange(in.data(), 0, 16, out.data(), 10);
  EXPECT_EQ(ToHex(out.data() + 10, 16), "874d6191b620e3261bef6864990db6ce");
  EXPECT_EQ(ToHex(in), "6bc1bee22e409f96e93d7e117393172a");
  EXPECT_EQ(out[9], 0);
}

TEST(SymmetricAlgorithm, UnalignedBuffers) {
  // Blocks are read and written wherever they lie.
  for (size_t offset = 1; offset < 8; ++offset) {
    auto c = Make(TCipher_Rijndael::StaticClass(), cmCBC, "2b7e151628aed2a6abf7158809cf4f3c",
                  "000102030405060708090a0b0c0d0e0f");
    TBytes buf(offset + 64);
    std::memcpy(buf.data() + offset, kSp800Plain.data(), 64);
    c->EncryptBuffer(buf.data() + offset, 64);
    EXPECT_EQ(ToHex(buf.data() + offset, 16), "7649abac8119b246cee98e9b12e9197d");
  }
}

}  // namespace
