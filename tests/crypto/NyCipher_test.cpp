// The concrete ciphers against the published known answers of their standards.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "TestUtil.h"
#include "crypto/NyCipher.h"

namespace {

// Runs each cipher on fixed input in place and compares the bytes with hex text, so a change in
// key setup, chaining or tag code shows as a changed string. Ciphers come from their class objects
// through CreateCipher or from the Keyed helper, and take a mode first, then a key, then any IV
// and associated data before text is passed. Encryption moves the state of a chaining or stream
// mode forward, so the tests reset it before they decrypt or repeat. AES is also run through
// TPortableRijndael, so that its two code paths have to agree with the answers and with each
// other. Expected text is compared as lower-case hex without spaces, the form that Lower gives to
// mixed table entries.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

// Gives back a cipher that is ready for use, owned by the caller. T is the concrete class rather
// than the base, so a test can reach members such as Rounds() that belong to one cipher. No IV is
// set here; a test that needs one has to call SetIV itself.
template <class T>
std::unique_ptr<T> Keyed(const std::string& keyHex, TCipherMode mode = cmECB) {
  auto c = std::make_unique<T>();
  c->SetMode(mode);
  c->SetKey(FromHex(keyHex));
  return c;
}

// The AES class with its portable code: tables for the rounds, the 4-bit table for GHASH.
class TPortableRijndael : public TCipher_Rijndael {
 public:
  // The base constructor has already run, so this overrides whatever it left in the flag. The flag
  // is off before SetKey can be called, so the key setup also sees it as off.
  TPortableRijndael() { useInstructions_ = false; }
};

// Hex text may be in either case and may hold spaces between blocks, since the test passes Cipher
// and Plain through Lower before comparing. Plain and Cipher must have equal length, a whole
// number of the cipher's blocks.
struct TBlockVector {
  const TSymmetricAlgorithmClass* Class;
  const char* Key;
  const char* Plain;
  const char* Cipher;
};

// ECB known answers: one block (or several) per row, encrypted and decrypted in place.
class BlockVectors : public ::testing::TestWithParam<TBlockVector> {};

// Expectations here do not stop the test, so a row with a wrong ciphertext still reports whether
// decryption undoes it.
TEST_P(BlockVectors, EncryptAndDecryptInEcb) {
  const TBlockVector& v = GetParam();
  auto c = v.Class->CreateCipher();
  c->SetMode(cmECB);
  c->SetKey(FromHex(v.Key));
  TBytes data = FromHex(v.Plain);
  // The whole row goes in one call, so the rows with several blocks also cover the step from block
  // to block. The four-block AES row passes 64 bytes, for example.
  c->EncryptBuffer(data.data(), Integer(data.size()));
  EXPECT_EQ(ToHex(data), Lower(v.Cipher)) << c->ClassName() << " key " << v.Key;
  // ECB carries nothing from one block to the next, so the same object can decrypt at once without
  // ResetState.
  c->DecryptBuffer(data.data(), Integer(data.size()));
  EXPECT_EQ(ToHex(data), Lower(v.Plain));
  // Class objects are compared by address. Only the AES rows have a second implementation, and it
  // must give the same answer from a fresh object.
  if (v.Class == TCipher_Rijndael::StaticClass()) {
    TPortableRijndael portable;
    portable.SetMode(cmECB);
    portable.SetKey(FromHex(v.Key));
    // The buffer is loaded again from the row, so a wrong result of the first run cannot spoil the
    // portable one.
    data = FromHex(v.Plain);
    portable.EncryptBuffer(data.data(), Integer(data.size()));
    EXPECT_EQ(ToHex(data), Lower(v.Cipher)) << "portable, key " << v.Key;
    portable.DecryptBuffer(data.data(), Integer(data.size()));
    EXPECT_EQ(ToHex(data), Lower(v.Plain));
  }
}

// A test instance is made from each row, so a new vector needs no new code. Keys of different
// lengths for one class are deliberate: the length given to SetKey selects the variant, as with
// 16, 24 and 32 bytes for AES.
const TBlockVector kBlockVectors[] = {
    // FIPS 197 appendix C.
    {TCipher_Rijndael::StaticClass(), "000102030405060708090a0b0c0d0e0f",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {TCipher_Rijndael::StaticClass(), "000102030405060708090a0b0c0d0e0f1011121314151617",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {TCipher_Rijndael::StaticClass(),
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    // SP 800-38A F.1.1 and F.1.5 (ECB-AES128, ECB-AES256).
    {TCipher_Rijndael::StaticClass(), "2b7e151628aed2a6abf7158809cf4f3c",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {TCipher_Rijndael::StaticClass(),
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"},
    // DES: FIPS 81 / the classic worked examples and SP 800-20 variable-plaintext answers.
    {TCipher_1DES::StaticClass(), "0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {TCipher_1DES::StaticClass(), "133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {TCipher_1DES::StaticClass(), "0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {TCipher_1DES::StaticClass(), "0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {TCipher_1DES::StaticClass(), "0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    {TCipher_1DES::StaticClass(), "8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    // TDEA, SP 800-67 Rev. 1 example (its plaintext reads "The qufck brown fox jump").
    {TCipher_3DES::StaticClass(), "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123",
     "5468652071756663 6B2062726F776E20 666F78206A756D70",
     "A826FD8CE53B855F CCE21C8112256FE6 68D5C05DD9B6B900"},
    // Two-key TDEA is K1, K2, K1.
    {TCipher_3DES::StaticClass(), "0123456789ABCDEF23456789ABCDEF01", "5468652071756963",
     "04A3AAA7954DF241"},
    // TDEA with three equal keys is single DES.
    {TCipher_3DES::StaticClass(), "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF",
     "4E6F772069732074", "3FA40E8A984D4815"},
    // Blowfish: the author's published ECB vectors and the variable-key-length set.
    {TCipher_Blowfish::StaticClass(), "0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {TCipher_Blowfish::StaticClass(), "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {TCipher_Blowfish::StaticClass(), "3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {TCipher_Blowfish::StaticClass(), "1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {TCipher_Blowfish::StaticClass(), "0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {TCipher_Blowfish::StaticClass(), "FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {TCipher_Blowfish::StaticClass(), "7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {TCipher_Blowfish::StaticClass(), "F0E1D2C3", "FEDCBA9876543210", "BE1E639408640F05"},
    {TCipher_Blowfish::StaticClass(), "F0E1D2C3B4A59687", "FEDCBA9876543210", "E87A244E2CC85E82"},
    {TCipher_Blowfish::StaticClass(), "F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210",
     "93142887EE3BE15C"},
    {TCipher_Blowfish::StaticClass(), "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677",
     "FEDCBA9876543210", "05044B62FA52D080"},
    // CAST-128, RFC 2144 appendix B.1: 128-, 80- and 40-bit keys.
    {TCipher_Cast128::StaticClass(), "0123456712345678234567893456789A", "0123456789ABCDEF",
     "238B4FE5847E44B2"},
    {TCipher_Cast128::StaticClass(), "01234567123456782345", "0123456789ABCDEF",
     "EB6A711A2C02271B"},
    {TCipher_Cast128::StaticClass(), "0123456712", "0123456789ABCDEF", "7AC816D16E9B302E"},
    // RC2, RFC 2268 section 5: the vectors whose effective key length is 8 times the key length.
    {TCipher_RC2::StaticClass(), "ffffffffffffffff", "ffffffffffffffff", "278b27e42e2f0d49"},
    {TCipher_RC2::StaticClass(), "3000000000000000", "1000000000000001", "30649edf9be7d2c2"},
    {TCipher_RC2::StaticClass(), "88bca90e90875a7f0f79c384627bafb2", "0000000000000000",
     "2269552ab0f85ca6"},
};

// ValuesIn numbers the instances by position in the table, so a row put in the middle changes the
// numbers in the names of the tests after it. Add rows at the end if a test filter relies on those
// numbers.
INSTANTIATE_TEST_SUITE_P(Standards, BlockVectors, ::testing::ValuesIn(kBlockVectors));

// Asks ciphers that have no key yet, so KeySize here is the length a class assumes before SetKey.
// Sizes are in bytes.
TEST(Cipher, DefaultKeyLengthIsTheLargest) {
  struct {
    const TSymmetricAlgorithmClass* Class;
    Integer KeySize, BlockSize;
  } rows[] = {{TCipher_Blowfish::StaticClass(), 56, 8},
              {TCipher_BlowfishLE::StaticClass(), 56, 8},
              {TCipher_Rijndael::StaticClass(), 32, 16},
              {TCipher_1DES::StaticClass(), 8, 8},
              {TCipher_3DES::StaticClass(), 24, 8},
              {TCipher_Cast128::StaticClass(), 16, 8},
              {TCipher_RC2::StaticClass(), 128, 8},
              {TCipher_RC4::StaticClass(), 256, 1},
              {TCipher_Chacha20Poly1305::StaticClass(), 32, 64}};
  for (const auto& r : rows) {
    auto c = r.Class->CreateCipher();
    EXPECT_EQ(c->KeySize(), r.KeySize) << r.Class->ClassName();
    // The two stream ciphers differ here: RC4 reports 1, while the ChaCha20 class reports its
    // 64-byte key-stream block.
    EXPECT_EQ(c->GetBlockSize(), r.BlockSize) << r.Class->ClassName();
    EXPECT_STREQ(c->ClassName(), r.Class->ClassName());
    // Creating a cipher must not count as keying it, even though KeySize already has a value.
    EXPECT_FALSE(c->Initialized());
  }
  // Class objects keep the C++ inheritance: code that asks whether a class descends from
  // TCipher_1DES also gets a yes for triple DES.
  EXPECT_TRUE(TCipher_3DES::StaticClass()->InheritsFrom(TCipher_1DES::StaticClass()));
}

// With random keys there is no known answer, so the test can only ask that the text changes and
// comes back. No mode is set, which makes this a check of the mode each class starts with.
TEST(Cipher, GeneratedKeysRoundTrip) {
  for (const TSymmetricAlgorithmClass* cls :
       {TCipher_Blowfish::StaticClass(), TCipher_Rijndael::StaticClass(),
        TCipher_3DES::StaticClass(), TCipher_Cast128::StaticClass(), TCipher_RC2::StaticClass(),
        TCipher_RC4::StaticClass()}) {
    auto c = cls->CreateCipher();
    c->GenerateKey();
    c->GenerateIV();
    ASSERT_TRUE(c->Initialized());
    // 100 bytes leave a partial block for every unit size in play: 12 * 8 + 4, 6 * 16 + 4 and 3 *
    // 32 + 4. The round trip therefore covers the tail handling as well as whole blocks.
    TBytes plain(100);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = Byte(i * 7);
    TBytes data = plain;
    c->EncryptBuffer(data.data(), Integer(data.size()));
    EXPECT_NE(data, plain) << cls->ClassName();
    // Encryption has moved the chaining state, and for RC4 the key stream, past the 100 bytes.
    // Without this step decryption would start from there and not from the IV.
    c->ResetState();
    c->DecryptBuffer(data.data(), Integer(data.size()));
    EXPECT_EQ(data, plain) << cls->ClassName();
  }
}

// --- CAST-128 ---

// RFC 2144 appendix B.2: a million encryptions that rekey every time.
TEST(Cast128, FullMaintenanceTest) {
  // Both values start equal and then serve in turn as key and as text. Each is 16 bytes, so one
  // call encrypts two 8-byte ECB blocks.
  TBytes a = FromHex("0123456712345678234567893456789A");
  TBytes b = FromHex("0123456712345678234567893456789A");
  TCipher_Cast128 c;
  c.SetMode(cmECB);
  for (int i = 0; i < 1000000; ++i) {
    c.SetKey(b);
    c.EncryptBuffer(a.data(), 16);
    // The key is the value of a that was encrypted just above, not the old one. The order matters:
    // with the two halves swapped, or with a saved copy of a, the final values would differ.
    // Because every result feeds the next key, one wrong block anywhere changes the end.
    c.SetKey(a);
    c.EncryptBuffer(b.data(), 16);
  }
  EXPECT_EQ(ToHex(a), "eea9d0a249fd3ba6b3436fb89d6dca92");
  EXPECT_EQ(ToHex(b), "b2c95eb00c31ad7180ac05b8e83d696e");
}

TEST(Cast128, RoundsFollowTheKeyLength) {
  // The limit lies between 10 and 11 key bytes: 80 bits still use 12 rounds and 88 bits use 16.
  // The first two lines stand on either side of it, and the third is the shortest key of the RFC
  // vectors.
  EXPECT_EQ(Keyed<TCipher_Cast128>("01234567123456782345")->Rounds(), 12);
  EXPECT_EQ(Keyed<TCipher_Cast128>("0123456712345678234567")->Rounds(), 16);
  EXPECT_EQ(Keyed<TCipher_Cast128>("0123456712")->Rounds(), 12);
}

// --- RC2 ---

TEST(RC2, LaterKeysKeepTheFirstEffectiveLength) {
  // A 16-byte key first fixes 128 effective bits; an 8-byte key then still uses 128.
  TCipher_RC2 c;
  c.SetMode(cmECB);
  c.SetKey(FromHex("88bca90e90875a7f0f79c384627bafb2"));
  EXPECT_EQ(c.EffectiveKeyBits(), 128);
  // Setting a new key on a used object is not the same as keying a new one: the effective length
  // stays at 128 although this key has 64 bits.
  c.SetKey(FromHex("ffffffffffffffff"));
  EXPECT_EQ(c.EffectiveKeyBits(), 128);
  // Key and block repeat a row of kBlockVectors, where a fresh object gives the answer tested
  // below. A different result here shows that the kept length really enters the key expansion and
  // is not just reported.
  TBytes block = FromHex("ffffffffffffffff");
  c.EncryptBuffer(block.data(), 8);
  EXPECT_NE(ToHex(block), "278b27e42e2f0d49");  // the answer for 64 effective bits
  // And the other way round: 8 bytes first, 16 bytes later with 64 effective bits (RFC 2268).
  TCipher_RC2 d;
  d.SetMode(cmECB);
  d.SetKey(FromHex("ffffffffffffffff"));
  // On a fresh object this key turns a zero block into 2269552ab0f85ca6, as the table has it.
  // After the 8-byte key the effective length is still 64, so the answer is another one.
  d.SetKey(FromHex("88bca90e90875a7f0f79c384627bafb2"));
  TBytes zero(8, 0);
  d.EncryptBuffer(zero.data(), 8);
  EXPECT_EQ(ToHex(zero), "1a807d272bbe5db1");
}

// --- Blowfish ---

TEST(Blowfish, LittleEndianClassReversesTheHalves) {
  const char* key = "F0E1D2C3B4A5968778695A4B3C2D1E0F";
  // Both objects get the same key bytes in the same order. Only the block bytes differ between the
  // classes, not the way a key is read.
  auto be = Keyed<TCipher_Blowfish>(key);
  auto le = Keyed<TCipher_BlowfishLE>(key);
  TBytes block = FromHex("0123456789ABCDEF");
  // This is the same block with the bytes reversed inside each 4-byte half: 01234567 becomes
  // 67452301 and 89ABCDEF becomes EFCDAB89. The halves keep their places.
  TBytes reversed = FromHex("67452301EFCDAB89");
  be->EncryptBuffer(block.data(), 8);
  le->EncryptBuffer(reversed.data(), 8);
  std::string c = ToHex(block);
  // Two hex digits make a byte, so offsets 6, 4, 2, 0 read bytes 3 to 0 of the first half and 14
  // to 8 read bytes 7 to 4. The output needs the same reversal as the input.
  EXPECT_EQ(ToHex(reversed), c.substr(6, 2) + c.substr(4, 2) + c.substr(2, 2) + c.substr(0, 2) +
                                 c.substr(14, 2) + c.substr(12, 2) + c.substr(10, 2) +
                                 c.substr(8, 2));
  le->DecryptBuffer(reversed.data(), 8);
  EXPECT_EQ(ToHex(reversed), "67452301efcdab89");
}

// The bcrypt core: the salted expansion, 2^cost rounds of key and salt expansion, then 64
// encryptions of "OrpheanBeholderScryDoubt". Known answers of the bcrypt reference tests.
std::string Bcrypt(const std::string& password, const TBytes& salt, int cost) {
  TBytes key(password.begin(), password.end());
  // bcrypt counts the closing zero as part of the key. It also gives an empty password a key of
  // one byte, which matters because the expansion throws on an empty key.
  key.push_back(0);
  TCipher_BlowfishLE c;
  c.SetMode(cmECB);
  // The cipher is keyed by the expansions alone, and SetKey is never called. The salted one must
  // come first, since the loop builds on the state it leaves.
  BlowfishExpandKeySalted(c, key, salt);
  // Cost 5 gives 32 passes and cost 6 gives 64. Within a pass the key goes before the salt, and
  // swapping them changes the result.
  for (int i = 0; i < (1 << cost); ++i) {
    BlowfishExpandKey(c, key);
    BlowfishExpandKey(c, salt);
  }
  // The text has 24 characters, three 8-byte blocks, and its terminator is not used.
  const char* text = "OrpheanBeholderScryDoubt";
  Byte data[24];
  // The little-endian class takes each half as a native word: store the big-endian words so.
  for (int i = 0; i < 24; i += 4)
    for (int k = 0; k < 4; ++k) data[i + k] = Byte(text[i + 3 - k]);
  // ECB is needed here: each block is encrypted 64 times on its own, and a chaining mode would mix
  // the three blocks and carry state from pass to pass.
  for (int i = 0; i < 64; ++i) c.EncryptBuffer(data, 24);
  Byte out[24];
  // Turns the words back to big-endian order. The same index reversal served on the way in, where
  // "Orph" was stored as "hprO", because applying it twice restores the order.
  for (int i = 0; i < 24; i += 4)
    for (int k = 0; k < 4; ++k) out[i + k] = data[i + 3 - k];
  // bcrypt keeps 23 of the 24 bytes, so the expected strings have 46 hex digits.
  return ToHex(out, 23);
}

TEST(Blowfish, BcryptExpansions) {
  EXPECT_EQ(Bcrypt("U*U", FromHex("10410410410410410410410410410410"), 5),
            "1bb69143f9a8d304c8d23d99ab049a77a68e2ccc744206");
  EXPECT_EQ(Bcrypt("", FromHex("144b3d691a7b4ecf39cf735c7fa7a79c"), 6),
            "557e94f34bf286e8719a26be94ac1e16d95ef9f819dee0");
}

TEST(Blowfish, ExpansionArgumentsAreChecked) {
  TCipher_BlowfishLE c;
  try {
    // A salt of 3 bytes is refused with the same message as a bad IV. The try block is used
    // because EXPECT_THROW would check the type but not the text. FAIL returns from the test, so
    // it does not pass through the catch.
    BlowfishExpandKeySalted(c, FromHex("01020304"), FromHex("010203"));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Invalid Initialization Vector");
  }
  EXPECT_THROW(BlowfishExpandKeySalted(c, TBytes(), FromHex("01020304")), Exception);
  EXPECT_THROW(BlowfishExpandKey(c, TBytes()), Exception);
}

// --- RC4 ---

// RFC 6229: key stream at offsets 0, 16, 240 and 4080 for a 40-bit and a 128-bit key.
TEST(RC4, KeyStreamOfRfc6229) {
  // Each row holds four 16-byte windows of one stream; the field names give their byte offsets.
  struct {
    const char* Key;
    const char* At0;
    const char* At16;
    const char* At240;
    const char* At4080;
  } rows[] = {{"0102030405", "b2396305f03dc027ccc3524a0a1118a8", "6982944f18fc82d589c403a47a0d0919",
               "28cb1132c96ce286421dcaadb8b69eae", "068326a2118416d21f9d04b2cd1ca050"},
              {"0102030405060708090a0b0c0d0e0f10", "9ac7cc9a609d1ef7b2932899cde41b97",
               "5248c4959014126a6e8a84f11d1a9e1c", "065902e4b620f6cc36c8589f66432f2b",
               "ff38265c1642c1abe8d3c2fe5e572bf8"}};
  for (const auto& r : rows) {
    auto c = Keyed<TCipher_RC4>(r.Key, cmECB);
    // Encrypting zeros leaves the key stream itself in the buffer, since 0 xor k is k. The length
    // is 4096 because the last window covers bytes 4080 to 4095.
    TBytes stream(4096, 0);
    c->EncryptBuffer(stream.data(), 4096);
    EXPECT_EQ(ToHex(stream.data(), 16), r.At0);
    EXPECT_EQ(ToHex(stream.data() + 16, 16), r.At16);
    EXPECT_EQ(ToHex(stream.data() + 240, 16), r.At240);
    EXPECT_EQ(ToHex(stream.data() + 4080, 16), r.At4080);
    // Any split gives the same stream: the ECB tail runs byte-wise.
    c->ResetState();
    TBytes pieces(4096, 0);
    // The pieces are 7, 100 and 3989 bytes, so the second and third calls start at offsets 7 and
    // 107, neither on a 32-byte boundary. A cipher that dropped the rest of a unit between calls
    // would fail here.
    c->EncryptBuffer(pieces.data(), 7);
    c->EncryptBuffer(pieces.data() + 7, 100);
    c->EncryptBuffer(pieces.data() + 107, 4096 - 107);
    EXPECT_EQ(pieces, stream);
  }
}

TEST(RC4, ResetStateRepeatsTheStream) {
  auto c = Keyed<TCipher_RC4>("0102030405", cmCBC);
  // 45 bytes are one 32-byte unit and a tail of 13, so both are covered by the reset.
  TBytes a(45, 0x11), b(45, 0x11);
  c->EncryptBuffer(a.data(), 45);
  // Puts back the key stream and the chaining together. If only one of them returned to its start,
  // b would differ from a.
  c->ResetState();
  c->EncryptBuffer(b.data(), 45);
  EXPECT_EQ(a, b);
  c->ResetState();
  c->DecryptBuffer(b.data(), 45);
  EXPECT_EQ(b, TBytes(45, 0x11));
}

// In CBC the modes treat 32 key-stream bytes as a block: the second block is chained to the
// first ciphertext block (P xor C_prev xor key stream).
TEST(RC4, CbcChainsThirtyTwoByteUnits) {
  auto c = Keyed<TCipher_RC4>("0102030405", cmCBC);
  TBytes zero(40, 0);
  c->EncryptBuffer(zero.data(), 40);
  // Only the first 40 bytes of the stream are compared. The ECB run supplies the plain key stream,
  // from which the chained result can be worked out by hand.
  TBytes stream(72, 0);
  auto s = Keyed<TCipher_RC4>("0102030405", cmECB);
  s->EncryptBuffer(stream.data(), 72);
  // With zero text the first unit is the chaining start xor the key stream. Equality with the
  // stream therefore also shows that chaining starts from zero when no IV was set.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(zero[size_t(i)], stream[size_t(i)]) << i;
  // The second unit has just 8 bytes here, so the chaining is checked on a partial unit. Byte 32
  // must be stream[0] ^ stream[32], because the first ciphertext unit equals the stream.
  for (int i = 32; i < 40; ++i)
    EXPECT_EQ(zero[size_t(i)], Byte(stream[size_t(i - 32)] ^ stream[size_t(i)])) << i;
}

TEST(RC4, EmptyIVIsAccepted) {
  auto c = Keyed<TCipher_RC4>("0102030405");
  // A null pointer is allowed as long as the count is zero. AES in GCM mode treats the same call
  // as an error, so the rule depends on the cipher and mode.
  EXPECT_NO_THROW(c->SetIVRange(nullptr, 0, 0));
  EXPECT_NO_THROW(c->SetIV(TBytes()));
  // One byte more than the 32-byte unit that the modes use for RC4.
  EXPECT_THROW(c->SetIV(TBytes(33, 1)), Exception);
}

// --- ChaCha20 and the AEAD ---

const char* kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
    "future, sunscreen would be it.";

TEST(Chacha20, KeyStreamOfRfc8439Section242) {
  auto c = Keyed<TCipher_Chacha20Poly1305>(
      "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", cmCTR);
  // The nonce fills 12 bytes and leaves the block counter at 0, which is why one increment after
  // it is enough to reach the start of the vector.
  c->SetIV(FromHex("000000000000004a00000000"));
  c->IncrementCounter();  // the vector starts at block counter 1
  // strlen leaves out the terminator. The text has 114 bytes, so the run takes one full 64-byte
  // block and 50 bytes of the next, and the counter has to advance once inside the call.
  TBytes data(kSunscreen, kSunscreen + std::strlen(kSunscreen));
  c->EncryptBuffer(data.data(), Integer(data.size()));
  EXPECT_EQ(ToHex(data),
            "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab"
            "8f593dabcd62b3571639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e"
            "52bc514d16ccf806818ce91ab77937365af90bbf74a35be6b40b8eedf2785e42874d");
}

TEST(Chacha20, NonceMustHaveTwelveBytes) {
  // The 64 zero digits are a valid 32-byte key, so the 8-byte nonce is the only thing that can be
  // refused.
  auto c = Keyed<TCipher_Chacha20Poly1305>(std::string(64, '0'), cmCTR);
  try {
    c->SetIV(FromHex("0001020304050607"));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Invalid Initialization Vector");
  }
}

// Plain holds raw bytes in a std::string because a text may contain zeros, where a C string would
// end early. The other fields are hex, and Cipher and Tag must be lower case without spaces
// because CheckAead compares them directly with ToHex.
struct TAeadVector {
  const char* Key;
  const char* Nonce;
  const char* Aad;
  std::string Plain;
  const char* Cipher;
  const char* Tag;
};

// Takes ownership of an unkeyed cipher and runs the whole sequence on it. Associated data has to
// be set before the text, since the tag covers it first.
void CheckAead(std::unique_ptr<TSymmetricAlgorithm> c, const TAeadVector& v) {
  c->SetMode(cmGCM);
  c->SetKey(FromHex(v.Key));
  c->SetIV(FromHex(v.Nonce));
  c->SetAssociatedData(FromHex(v.Aad));
  // For an empty text data.data() may be null. The calls below must then accept a zero count and
  // still give a tag.
  TBytes data(v.Plain.begin(), v.Plain.end());
  c->EncryptBuffer(data.data(), Integer(data.size()));
  EXPECT_EQ(ToHex(data), v.Cipher);
  TBytes tag;
  // Read after the last text byte has gone through, because the tag depends on all of the
  // ciphertext and on the lengths.
  c->GetTag(tag);
  EXPECT_EQ(ToHex(tag), v.Tag);
  // ComputeTag over the ciphertext gives the same tag without decrypting.
  TBytes computed;
  // The buffer holds ciphertext at this point, and the plaintext returns only with DecryptBuffer
  // below. ComputeTag must therefore run before it.
  c->ComputeTag(computed, data.data(), 0, Integer(data.size()));
  EXPECT_EQ(computed, tag);
  // Decryption with the right tag restores the plaintext.
  c->SetExpectedTag(tag.data(), 0, 16);
  // Nonce and associated data are not given again, so decryption has to start over from the ones
  // the object already holds, although encryption and ComputeTag have both run on it.
  c->DecryptBuffer(data.data(), Integer(data.size()));
  EXPECT_EQ(std::string(data.begin(), data.end()), v.Plain);
}

// The overload taking a class object creates the ciphers, so each run starts with a fresh object.
// A vector added for AES gets its portable run without further work.
void CheckAead(const TSymmetricAlgorithmClass* cls, const TAeadVector& v) {
  CheckAead(cls->CreateCipher(), v);
  // AES answers the same through its portable code.
  if (cls == TCipher_Rijndael::StaticClass()) {
    // Marks failures of the second run; without it both runs would report the same lines.
    SCOPED_TRACE("portable");
    CheckAead(std::make_unique<TPortableRijndael>(), v);
  }
}

TEST(Chacha20Poly1305, AeadVectors) {
  const TSymmetricAlgorithmClass* cls = TCipher_Chacha20Poly1305::StaticClass();
  // RFC 8439 section 2.8.2.
  CheckAead(cls, {"808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f",
                  "070000004041424344454647", "50515253c0c1c2c3c4c5c6c7", kSunscreen,
                  "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca96712"
                  "82fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b"
                  "58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116",
                  "1ae10b594f09e26a7e902ecbd0600691"});
  // 20 bytes of associated data (two padded blocks), and none at all; answers computed with
  // Python's cryptography package.
  CheckAead(cls, {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                  "000000000000004a00000000", "000102030405060708090a0b0c0d0e0f10111213", "abc",
                  "432d32", "c82b8484f372239129761658c60b7c2d"});
  // With neither text nor associated data the tag is the only output, and it must still come out
  // right.
  CheckAead(cls, {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                  "000000000000004a00000000", "", "", "", "e9dfc72a53d4cec416165db4717cb0c2"});
}

// --- AES-GCM ---

const char* kGcmKey = "feffe9928665731c6d6a8f9467308308";
// These are the first 60 bytes of the text in test case 3: three full blocks and 12 bytes, so that
// the last block is partial.
const char* kGcmPlain60 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449"
    "a6b525b16aedf5aa0de657ba637b39";

// Turns hex into the raw byte string that TAeadVector::Plain expects. The length comes from the
// iterators, so zero bytes inside are kept.
std::string Unhex(const std::string& h) {
  TBytes b = FromHex(h);
  return std::string(b.begin(), b.end());
}

TEST(RijndaelGcm, PublishedGcmTestCases) {
  // The texts have 0, 16, 64, 60 and 17 bytes. The last one spills a single byte into a second
  // block, the smallest possible tail.
  const TSymmetricAlgorithmClass* cls = TCipher_Rijndael::StaticClass();
  // Test cases 1 and 2: zero key, zero IV.
  CheckAead(cls, {"00000000000000000000000000000000", "000000000000000000000000", "", "", "",
                  "58e2fccefa7e3061367f1d57a4e7455a"});
  CheckAead(cls, {"00000000000000000000000000000000", "000000000000000000000000", "",
                  std::string(16, '\0'), "0388dace60b6a392f328c2b971b2fe78",
                  "ab6e47d42cec13bdf53a67b21257bddf"});
  // Test case 3: four full blocks, no associated data.
  CheckAead(cls, {kGcmKey, "cafebabefacedbaddecaf888", "",
                  Unhex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c9595"
                        "6809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255"),
                  "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b2546693"
                  "1c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
                  "4d5c2af327cd64a62cf35abd2ba6fab4"});
  // Test case 4: a partial last block and 20 bytes of associated data.
  CheckAead(cls, {kGcmKey, "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
                  Unhex(kGcmPlain60),
                  "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b2546693"
                  "1c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
                  "5bc94fbc3221a5db94fae95ae7121a47"});
  // Test case 5: an 8-byte IV, hashed into the pre-counter block.
  CheckAead(cls, {kGcmKey, "cafebabefacedbad", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
                  Unhex(kGcmPlain60),
                  "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24"
                  "b22b097544d4896b424989b5e1ebac0f07c23f4598",
                  "3612d2e79e3b0785561be14aaca2fccb"});
  // Test case 16: AES-256.
  CheckAead(cls, {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
                  "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
                  Unhex(kGcmPlain60),
                  "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb"
                  "3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
                  "76fc6ece0f4e1768cddf8853bb2d551b"});
  // A 16-byte IV (answer computed with Python's cryptography package).
  CheckAead(cls, {kGcmKey, "00112233445566778899aabbccddeeff", "", "hello gcm world!!",
                  "6b05453b26b3dd533520b17d4e1a214a93", "30c9291ec7e06d55c3c3e73d8160a922"});
}

TEST(RijndaelGcm, IVLengthsAreChecked) {
  auto c = Keyed<TCipher_Rijndael>(kGcmKey, cmGCM);
  // Lengths from 1 to 16 bytes are accepted in GCM mode, and the four calls test both ends from
  // both sides. The temporary lives until the end of the call, so the pointer stays valid.
  EXPECT_THROW(c->SetIVRange(TBytes(17, 1).data(), 0, 17), Exception);
  EXPECT_THROW(c->SetIVRange(nullptr, 0, 0), Exception);
  // A refused IV must leave the object usable: the same cipher takes a valid one next.
  EXPECT_NO_THROW(c->SetIV(TBytes(16, 1)));
  EXPECT_NO_THROW(c->SetIV(TBytes(1, 1)));
}

}  // namespace

namespace {

// The table transform and the CPU's AES instructions give the same blocks.

TEST(Rijndael, TablesAndInstructionsAgree) {
  const char* plain = "00112233445566778899aabbccddeeff";
  struct {
    const char* Key;
    const char* Cipher;
  } fips[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"}};
  for (const auto& f : fips) {
    TPortableRijndael tables;
    tables.SetMode(cmECB);
    tables.SetKey(FromHex(f.Key));
    TBytes block = FromHex(plain);
    tables.EncryptBuffer(block.data(), 16);
    // Agreement alone could hide an error shared by both paths, so the table path is first tied to
    // a published answer.
    EXPECT_EQ(ToHex(block), f.Cipher);
    tables.DecryptBuffer(block.data(), 16);
    EXPECT_EQ(ToHex(block), plain);
    // Many blocks through both paths, in CBC.
    TCipher_Rijndael native;
    // No mode is set on this object, so it keeps its default one. The comparison holds only while
    // that default is CBC, the mode given to the other object below.
    native.SetKey(FromHex(f.Key));
    tables.SetMode(cmCBC);
    tables.SetKey(FromHex(f.Key));
    // 4099 bytes are 256 full blocks and a tail of 3, long enough for runs of several blocks and
    // for the partial end.
    TBytes a(4099), b;
    for (size_t i = 0; i < a.size(); ++i) a[i] = Byte(i * 31 + 7);
    b = a;
    native.EncryptBuffer(a.data(), Integer(a.size()));
    tables.EncryptBuffer(b.data(), Integer(b.size()));
    EXPECT_EQ(a, b);
    // Takes the chaining back to the start before decryption; otherwise the first block would be
    // combined with what the encryption left behind.
    native.ClearRegisters();
    tables.ClearRegisters();
    native.DecryptBuffer(a.data(), Integer(a.size()));
    tables.DecryptBuffer(b.data(), Integer(b.size()));
    EXPECT_EQ(a, b);
    // Checks the very last tail byte against the formula that filled the buffer: 4098 * 31 + 7 is
    // 127045, which is 69 as a byte. Equal buffers could also mean that both paths failed to
    // decrypt in the same way.
    EXPECT_EQ(a[4098], Byte(4098 * 31 + 7));
  }
}

// CBC through the instructions runs several blocks at once: a message cut into calls of every
// block count up to two runs of eight, and a tail, chains exactly as the tables do.
TEST(Rijndael, CbcInPiecesAgreesWithTheTables) {
  const TBytes key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  // 153 is the sum of 1 to 17, and the 5 extra bytes make the tail. The loop below relies on this
  // number for its end.
  TBytes message(16 * 153 + 5);
  for (size_t i = 0; i < message.size(); ++i) message[i] = Byte(i * 31 + 7);
  // For decryption the same bytes simply stand for ciphertext. Any bytes will do, since only the
  // two results are compared and no plaintext is expected.
  for (bool decrypt : {false, true}) {
    SCOPED_TRACE(decrypt ? "decrypt" : "encrypt");
    TPortableRijndael tables;
    TCipher_Rijndael native;
    tables.SetKey(key);
    native.SetKey(key);
    const TBytes iv = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    tables.SetIV(iv);
    native.SetIV(iv);
    TBytes whole = message, pieces = message;
    // The portable object takes the message in one call and gives the reference for the cut one.
    decrypt ? tables.DecryptBuffer(whole.data(), Integer(whole.size()))
            : tables.EncryptBuffer(whole.data(), Integer(whole.size()));
    size_t at = 0;
    // Counts 1 to 16 move at to 136 blocks. Count 17 still fits, as 136 + 17 = 153, but 17 % 17 is
    // 0, so it makes an empty call that must not disturb the chaining. Count 18 ends the loop.
    for (Integer blocks = 1; at + 16 * size_t(blocks) <= 16 * 153; ++blocks) {
      decrypt ? native.DecryptBuffer(pieces.data() + at, 16 * (blocks % 17))
              : native.EncryptBuffer(pieces.data() + at, 16 * (blocks % 17));
      at += 16 * size_t(blocks % 17);
    }
    // 17 blocks and 5 bytes are left, 277 bytes in all: two runs of eight, a single block and the
    // tail in one call.
    const Integer rest = Integer(pieces.size() - at);
    decrypt ? native.DecryptBuffer(pieces.data() + at, rest)
            : native.EncryptBuffer(pieces.data() + at, rest);
    EXPECT_EQ(pieces, whole);
    // Equal output does not prove equal state. A wrong register would show only in the next call,
    // so it is compared directly.
    EXPECT_EQ(native.ChainingRegister(), tables.ChainingRegister());
  }
}

// GHASH through the tables and through the carry-less multiply gives the same tags, for every
// length of associated data and text up to a few blocks.
TEST(Rijndael, GcmTablesAndInstructionsAgree) {
  const TBytes key = FromHex("feffe9928665731c6d6a8f9467308308"),
               iv = FromHex("cafebabefacedbaddecaf888");
  // The associated data takes 0, 11, 22 and 33 bytes: none, part of a block, a block and a part,
  // and one byte past two blocks. Text lengths 0 to 70 pass through every tail size, up to four
  // blocks and 6 bytes.
  for (size_t aad = 0; aad <= 33; aad += 11)
    for (size_t len = 0; len <= 70; ++len) {
      SCOPED_TRACE(testing::Message() << "aad " << aad << " len " << len);
      TBytes tags[2], texts[2];
      for (int k = 0; k < 2; ++k) {
        // A new object for each combination keeps state of an earlier length from hiding an error.
        // Index 0 is the table path and index 1 the default one.
        std::unique_ptr<TCipher_Rijndael> c(k == 0 ? new TPortableRijndael : new TCipher_Rijndael);
        c->SetMode(cmGCM);
        c->SetKey(key);
        c->SetIV(iv);
        TBytes a(aad);
        for (size_t i = 0; i < aad; ++i) a[i] = Byte(i * 7 + 1);
        c->SetAssociatedData(a);
        texts[k].resize(len);
        for (size_t i = 0; i < len; ++i) texts[k][i] = Byte(i * 13 + 5);
        c->EncryptBuffer(texts[k].data(), Integer(len));
        c->GetTag(tags[k]);
      }
      // No answers are stored for these 284 combinations, so this shows agreement only. The
      // published test cases above tie the results to correct values.
      EXPECT_EQ(texts[0], texts[1]);
      EXPECT_EQ(tags[0], tags[1]);
    }
}

}  // namespace
