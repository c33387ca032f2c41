// The value encryptor: its byte formats against answers computed with hashlib and the
// cryptography package (vectors/make_encryptor_vectors.py), round trips of every algorithm, data
// type and header form, recognition of values that are not encrypted, key handling, corrupted
// values and BLOBs split into pieces.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "crypto/NyCryptoUtils.h"
#include "crypto/NyEncryption.h"
#include "crypto/NyHash.h"
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Types.h"

namespace {

#include "vectors/encryptor_vectors.inc"

// Draws its "random" bytes from a counter starting at 0x40, as the vector script does.
class TFixedRandomEncryptor : public TNyEncryptor {
 protected:
  void RandomBytes(void* Buffer, Integer Count) override {
    for (Integer i = 0; i < Count; ++i) static_cast<Byte*>(Buffer)[i] = next_++;
  }

 private:
  Byte next_ = 0x40;
};

const TNyEncryptionAlgorithm kAlgorithms[] = {eaTripleDES, eaBlowfish, eaAES128, eaAES192,
                                              eaAES256,    eaCast128,  eaRC4};
const char* AlgorithmName(TNyEncryptionAlgorithm a) {
  static const char* names[] = {"TripleDES", "Blowfish", "AES128", "AES192",
                                "AES256",    "Cast128",  "RC4"};
  return names[a];
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
  return s;
}

TBytes Sha256(const TBytes& b) {
  THash_SHA2_256 h;
  return h.ComputeHash(b);
}

TBytes EncryptBytes(TNyEncryptor& e, const TBytes& v) {
  UInt32 len = UInt32(v.size());
  TBytes out = e.Encrypt(v.data(), len);
  EXPECT_EQ(len, out.size());
  return out;
}

// A value's address even when it is empty (a missing Data is a caller's error).
Byte* At(TBytes& v) {
  static Byte none = 0;
  return v.empty() ? &none : v.data();
}

// Decrypts a dtBytes value in place; answers the plaintext.
TBytes DecryptBytes(TNyEncryptor& e, TBytes v, TNyDecryptedDataType* result = nullptr) {
  UInt32 len = UInt32(v.size());
  TNyDecryptedDataType r = ddtNonEncrypted;
  e.DecryptValue(At(v), dtBytes, len, r);
  if (result) *result = r;
  v.resize(len);
  return v;
}

TBytes VariantBytes(const Variant& v) {
  const void* data = nullptr;
  size_t size = 0;
  EXPECT_TRUE(VarRawData(v, data, size));
  return TBytes(static_cast<const Byte*>(data), static_cast<const Byte*>(data) + size);
}

std::unique_ptr<TNyEncryptor> Make(TNyEncryptionAlgorithm a, TNyEncDataHeader h,
                                   TNyHashAlgorithm hash = haSHA1,
                                   const char* password = kVectorPassword) {
  auto e = std::make_unique<TNyEncryptor>();
  e->SetEncryptionAlgorithm(a);
  e->SetDataHeader(h);
  e->SetHashAlgorithm(hash);
  e->SetPassword(password);
  return e;
}

// --- BLOBs ---

struct TBlobDeleter {
  void operator()(TBlob* b) const { b->Release(); }
};
using TBlobPtr = std::unique_ptr<TBlob, TBlobDeleter>;

// A BLOB whose content is split into pieces of the given sizes (the last one takes the rest).
TBlobPtr MakeBlob(const TBytes& content, const std::vector<int>& sizes) {
  TBlobPtr blob(new TBlob(false));
  size_t at = 0;
  for (size_t i = 0; at < content.size(); ++i) {
    size_t n = i < sizes.size() ? size_t(sizes[i]) : content.size() - at;
    n = std::min(n, content.size() - at);
    PPieceHeader piece = nullptr;
    TBlob::AllocPiece(piece, Int32(std::max<size_t>(n, 1)));
    std::memcpy(TBlob::PieceData(piece), content.data() + at, n);
    piece->Used = Int32(n);
    blob->AppendPiece(piece);
    at += n;
  }
  return blob;
}

TBytes BlobContent(TBlob* blob) {
  return blob->GetAsBytes();
}

// ---------------------------------------------------------------------------------------------
// Known answers

TEST(NyEncryptorVectors, HeaderFormMatchesIndependentComputation) {
  for (const THeaderVector& v : kHeaderVectors) {
    SCOPED_TRACE(std::string(AlgorithmName(v.Algorithm)) + " hash " + std::to_string(v.Hash) +
                 " header " + std::to_string(v.Header) + " L " + std::to_string(v.ValueLength));
    TFixedRandomEncryptor e;
    e.SetEncryptionAlgorithm(v.Algorithm);
    e.SetHashAlgorithm(v.Hash);
    e.SetDataHeader(v.Header);
    e.SetPassword(kVectorPassword);
    TBytes value = Pattern(v.ValueLength);
    TBytes enc = EncryptBytes(e, value);
    EXPECT_EQ(ToHex(enc), v.Encrypted);

    TNyDecryptedDataType r;
    EXPECT_EQ(DecryptBytes(e, FromHex(v.Encrypted), &r), value);
    EXPECT_EQ(r, ddtDecrypted);
  }
}

TEST(NyEncryptorVectors, PageFormMatchesIndependentComputation) {
  for (const TPageVector& v : kPageVectors) {
    SCOPED_TRACE(std::string(AlgorithmName(v.Algorithm)) + " L " + std::to_string(v.ValueLength));
    auto e = Make(v.Algorithm, ehNone);
    TBytes value = Pattern(v.ValueLength);
    TBytes enc = EncryptBytes(*e, value);
    ASSERT_EQ(enc.size(), value.size());
    EXPECT_EQ(ToHex(TBytes(enc.begin(), enc.begin() + std::min<size_t>(32, enc.size()))), v.Head);
    EXPECT_EQ(ToHex(TBytes(enc.end() - std::min<size_t>(32, enc.size()), enc.end())), v.Tail);
    EXPECT_EQ(ToHex(Sha256(enc)), v.Sha256);

    TNyDecryptedDataType r = ddtError;
    EXPECT_EQ(DecryptBytes(*e, enc, &r), value);
    EXPECT_EQ(r, ddtDecrypted);
    // The next page starts from the zero IV again (and RC4 from a fresh key stream).
    EXPECT_EQ(EncryptBytes(*e, value), enc);
  }
}

// The explicit key is handed to the cipher as it is: the password's key material gives the
// same values.
TEST(NyEncryptorVectors, ExplicitKeyOfTheKeyMaterialGivesTheSameValues) {
  const TBytes material = FromHex(kVectorKeyMaterial);
  ASSERT_EQ(material.size(), 132u);
  const Integer keyLength[] = {24, 32, 16, 24, 32, 16, 32};
  for (const TPageVector& v : kPageVectors) {
    SCOPED_TRACE(AlgorithmName(v.Algorithm));
    TNyEncryptor e;
    e.SetEncryptionAlgorithm(v.Algorithm);
    e.SetDataHeader(ehNone);
    e.SetKey(material, keyLength[v.Algorithm]);
    EXPECT_EQ(e.Password(), "");
    EXPECT_EQ(ToHex(Sha256(EncryptBytes(e, Pattern(v.ValueLength)))), v.Sha256);
  }
}

// The text forms carry the bytes of the raw encryption as upper-case hexadecimal digits.
TEST(NyEncryptorVectors, TextFormsAreUpperCaseHexOfTheBytes) {
  const THeaderVector& v = kHeaderVectors[1];
  const std::string hex = Upper(v.Encrypted);
  const TBytes value = Pattern(v.ValueLength);
  auto encryptAs = [&](Word dataType, UInt32& len) {
    TFixedRandomEncryptor e;
    e.SetEncryptionAlgorithm(v.Algorithm);
    e.SetPassword(kVectorPassword);
    len = UInt32(value.size());
    return e.EncryptValue(value.data(), dataType, len);
  };
  UInt32 len;
  Variant s = encryptAs(dtString, len);
  EXPECT_EQ(VarType(s), varString);
  EXPECT_EQ(VarToStr(s), hex);
  EXPECT_EQ(len, hex.size());

  Variant w = encryptAs(dtWideString, len);
  EXPECT_EQ(VarType(w), varOleStr);
  EXPECT_EQ(VarToWideStr(w), WideString(hex.begin(), hex.end()));
  EXPECT_EQ(len, hex.size());

  Variant b = encryptAs(dtBytes, len);
  EXPECT_EQ(VarType(b), varArray | varByte);
  EXPECT_EQ(VariantBytes(b), FromHex(v.Encrypted));
  EXPECT_EQ(len, hex.size() / 2);

  Variant m = encryptAs(dtMemo, len);
  EXPECT_EQ(VariantBytes(m), Bytes(hex));
  EXPECT_EQ(len, hex.size());

  Variant wm = encryptAs(dtWideMemo, len);
  TBytes utf16;
  for (char c : hex) {
    utf16.push_back(Byte(c));
    utf16.push_back(0);
  }
  EXPECT_EQ(VariantBytes(wm), utf16);
  EXPECT_EQ(len, 2 * hex.size());
}

// ---------------------------------------------------------------------------------------------
// Round trips

struct TRoundTripCase {
  TNyEncDataHeader Header;
  TNyHashAlgorithm Hash;
};

class NyEncryptorRoundTrip : public ::testing::TestWithParam<TRoundTripCase> {};

// Every algorithm and every data type EncryptValue writes, back through DecryptValue.
TEST_P(NyEncryptorRoundTrip, EveryAlgorithmAndDataType) {
  const TRoundTripCase c = GetParam();
  for (TNyEncryptionAlgorithm a : kAlgorithms) {
    for (size_t n : {size_t(0), size_t(1), size_t(31), size_t(64), size_t(333)}) {
      SCOPED_TRACE(std::string(AlgorithmName(a)) + " L " + std::to_string(n));
      auto e = Make(a, c.Header, c.Hash, "secret");
      const TBytes value = Pattern(n);
      TNyDecryptedDataType r;

      UInt32 len = UInt32(n);
      std::string s = VarToStr(e->EncryptValue(value.data(), dtString, len));
      ASSERT_EQ(len, s.size());
      std::vector<char> sbuf(s.begin(), s.end());
      sbuf.push_back('\0');
      len = 12345;  // dtString takes the text length
      e->DecryptValue(sbuf.data(), dtString, len, r);
      EXPECT_EQ(r, ddtDecrypted);
      EXPECT_EQ(TBytes(sbuf.begin(), sbuf.begin() + len), value);

      len = UInt32(n);
      WideString w = VarToWideStr(e->EncryptValue(value.data(), dtWideString, len));
      ASSERT_EQ(len, w.size());
      // Record buffers are unaligned: put the text at an odd address.
      TBytes wbuf(1 + 2 * w.size() + 2, 0);
      std::memcpy(wbuf.data() + 1, w.data(), 2 * w.size());
      e->DecryptValue(wbuf.data() + 1, dtWideString, len, r);
      EXPECT_EQ(r, ddtDecrypted);
      EXPECT_EQ(TBytes(wbuf.begin() + 1, wbuf.begin() + 1 + len), value);

      len = UInt32(n);
      TBytes bytes = VariantBytes(e->EncryptValue(value.data(), dtBytes, len));
      EXPECT_EQ(DecryptBytes(*e, bytes, &r), value);
      EXPECT_EQ(r, ddtDecrypted);

      len = UInt32(n);
      TBytes memo = VariantBytes(e->EncryptValue(value.data(), dtMemo, len));
      ASSERT_EQ(len, memo.size());
      e->DecryptValue(At(memo), dtMemo, len, r);
      EXPECT_EQ(r, ddtDecrypted);
      EXPECT_EQ(TBytes(memo.begin(), memo.begin() + len), value);

      len = UInt32(n);
      TBytes wmemo = VariantBytes(e->EncryptValue(value.data(), dtWideMemo, len));
      ASSERT_EQ(len, wmemo.size());
      len /= 2;  // the length in characters
      e->DecryptValue(At(wmemo), dtWideMemo, len, r);
      EXPECT_EQ(r, ddtDecrypted);
      EXPECT_EQ(TBytes(wmemo.begin(), wmemo.begin() + len), value);

      // A BLOB holding the bytes, in pieces of awkward sizes.
      if (!bytes.empty()) {
        for (const std::vector<int>& sizes :
             std::vector<std::vector<int>>{{}, {5, 3, 1, 7, 2}, {40, 1, 9}, {24, 1000}, {17}}) {
          TBlobPtr blob = MakeBlob(bytes, sizes);
          len = 0;
          e->DecryptValue(blob.get(), dtBlob, len, r);
          EXPECT_EQ(r, ddtDecrypted);
          EXPECT_EQ(len, n);
          EXPECT_EQ(BlobContent(blob.get()), value);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Headers, NyEncryptorRoundTrip,
                         ::testing::Values(TRoundTripCase{ehTagAndHash, haSHA1},
                                           TRoundTripCase{ehTagAndHash, haMD5},
                                           TRoundTripCase{ehTagAndHash, haSHA2_256},
                                           TRoundTripCase{ehTagAndHash, haSHA2_512},
                                           TRoundTripCase{ehTag, haSHA1},
                                           TRoundTripCase{ehNone, haSHA1}));

TEST(NyEncryptor, HeaderValueLengthsAndFreshIVs) {
  // D = B * ((L + 8 + H) / B + 1); the value is 24 + D bytes.
  struct {
    TNyEncryptionAlgorithm A;
    TNyHashAlgorithm H;
    TNyEncDataHeader Header;
    size_t L, Expected;
  } cases[] = {
      {eaBlowfish, haSHA1, ehTagAndHash, 0, 56},   // the empty value
      {eaAES128, haSHA1, ehTagAndHash, 0, 56},     // 12 encrypted bytes, less than a block
      {eaBlowfish, haSHA1, ehTagAndHash, 12, 72},  // L + 8 + H = 40: a whole padding block
      {eaAES256, haSHA2_512, ehTagAndHash, 1, 24 + 80},
      {eaRC4, haMD5, ehTagAndHash, 10, 24 + 64},
      {eaBlowfish, haSHA1, ehTag, 8, 24 + 24},  // no digest: ends with the encrypted region
      {eaTripleDES, haSHA1, ehNone, 13, 13},
  };
  for (auto& c : cases) {
    auto e = Make(c.A, c.Header, c.H);
    TBytes v = Pattern(c.L);
    TBytes a = EncryptBytes(*e, v), b = EncryptBytes(*e, v);
    EXPECT_EQ(a.size(), c.Expected) << AlgorithmName(c.A) << " L " << c.L;
    if (c.Header != ehNone) {
      EXPECT_EQ(std::memcmp(a.data(), EncryptedValueMarker, 16), 0);
      EXPECT_NE(ToHex(a), ToHex(b)) << "each value has its own IV seed";
    }
  }
  auto e = Make(eaAES128, ehNone);
  UInt32 len = 0;
  Byte dummy = 0;
  EXPECT_TRUE(e->Encrypt(&dummy, len).empty());
  EXPECT_EQ(len, 0u);
}

// The encryptor has digests for four of the named hash algorithms; any other one is taken as
// SHA-1, so its values read back under haSHA1.
TEST(NyEncryptor, OtherHashAlgorithmsActAsSha1) {
  auto sha1 = Make(eaBlowfish, ehTagAndHash, haSHA1);
  for (TNyHashAlgorithm other : {haNone, haSHA2_384, haSHA2_224}) {
    SCOPED_TRACE(int(other));
    auto e = Make(eaBlowfish, ehTagAndHash, other);
    const TBytes v = Pattern(12);
    const TBytes enc = EncryptBytes(*e, v);
    EXPECT_EQ(enc.size(), 72u);  // L + 8 + 20 = 40: the SHA-1 length
    TNyDecryptedDataType r;
    EXPECT_EQ(DecryptBytes(*sha1, enc, &r), v);
    EXPECT_EQ(r, ddtDecrypted);
  }
}

// Without the module's generator a value with a header cannot get its IV seed and padding: the
// encryptor says so, and the page form, which needs no random bytes, still works.
TEST(NyEncryptor, WithoutTheGeneratorHeaderValuesAreRefused) {
  struct TRestart {
    ~TRestart() { NyEncryptionInit(); }
  } restart;
  auto e = Make(eaAES128, ehTagAndHash);
  auto page = Make(eaAES128, ehNone);
  const TBytes v = Pattern(16);
  const size_t headerLength = EncryptBytes(*e, v).size();
  NyEncryptionFinal();
  EXPECT_FALSE(EncryptionRandom());
  EXPECT_EQ(MessageOf([&] { EncryptBytes(*e, v); }),
            "The random generator of the encryptor is not available");
  EXPECT_EQ(EncryptBytes(*page, v).size(), 16u);
  NyEncryptionInit();
  ASSERT_TRUE(EncryptionRandom());
  EXPECT_EQ(EncryptBytes(*e, v).size(), headerLength);
}

// The methods TNyEncryptorUtils hands out act on their encryptor.
TEST(NyEncryptor, BoundMethods) {
  auto e = Make(eaAES192, ehNone);
  TBytesEncryptionMethod enc = TNyEncryptorUtils::EncryptMethod(e.get());
  TEncryptionMethod encValue = TNyEncryptorUtils::EncryptValueMethod(e.get());
  TDecryptionMethod dec = TNyEncryptorUtils::DecryptValueMethod(e.get());
  ASSERT_TRUE(enc && encValue && dec);
  EXPECT_FALSE(TNyEncryptorUtils::EncryptMethod(nullptr));

  TBytes page = Pattern(4096);
  UInt32 len = 4096;
  TBytes c = enc(page.data(), len);
  EXPECT_EQ(len, 4096u);
  EXPECT_EQ(c, EncryptBytes(*e, page));
  len = 4096;
  EXPECT_EQ(VariantBytes(encValue(page.data(), dtBytes, len)), c);
  TNyDecryptedDataType r = ddtError;
  dec(c.data(), dtBytes, len, r);
  EXPECT_EQ(r, ddtDecrypted);
  EXPECT_EQ(c, page);
}

// ---------------------------------------------------------------------------------------------
// Recognition of values that are not encrypted

TEST(NyEncryptorRecognition, PlainValuesAreLeftUntouched) {
  auto e = Make(eaBlowfish, ehTagAndHash);
  TNyDecryptedDataType r;

  TBytes marker(EncryptedValueMarker, EncryptedValueMarker + 16);
  std::string markerHex = ToHex(marker);
  struct {
    std::string Text;
  } texts[] = {
      {"hello world"},
      {markerHex.substr(0, 31)},                   // 31 characters
      {"x" + markerHex.substr(1) + "0011223344"},  // the first character is not hex
      {std::string(32, '0') + "ABCDEF"},           // hex, but not the marker
  };
  for (auto& t : texts) {
    std::vector<char> buf(t.Text.begin(), t.Text.end());
    buf.push_back('\0');
    UInt32 len = 999;
    e->DecryptValue(buf.data(), dtString, len, r);
    EXPECT_EQ(r, ddtNonEncrypted) << t.Text;
    EXPECT_EQ(len, t.Text.size());
    EXPECT_EQ(std::string(buf.data()), t.Text);

    std::vector<char> memo(t.Text.begin(), t.Text.end());
    len = UInt32(memo.size());
    e->DecryptValue(memo.data(), dtMemo, len, r);
    EXPECT_EQ(r, ddtNonEncrypted);
    EXPECT_EQ(std::string(memo.begin(), memo.end()), t.Text);

    std::vector<char16_t> w(t.Text.begin(), t.Text.end());
    w.push_back(0);
    e->DecryptValue(w.data(), dtWideString, len, r);
    EXPECT_EQ(r, ddtNonEncrypted);
    EXPECT_EQ(WideString(w.data()), WideString(t.Text.begin(), t.Text.end()));
  }

  for (const TBytes& b :
       {Bytes("short"), TBytes(marker.begin(), marker.begin() + 15), Pattern(100)}) {
    TBytes copy = b;
    UInt32 len = UInt32(copy.size());
    e->DecryptValue(copy.data(), dtBytes, len, r);
    EXPECT_EQ(r, ddtNonEncrypted);
    EXPECT_EQ(len, b.size());
    EXPECT_EQ(copy, b);

    TBlobPtr blob = MakeBlob(b, {});
    e->DecryptValue(blob.get(), dtBlob, len, r);
    EXPECT_EQ(r, ddtNonEncrypted);
    EXPECT_EQ(BlobContent(blob.get()), b);
  }
  TBlobPtr empty = MakeBlob({}, {});
  UInt32 len = 7;
  e->DecryptValue(empty.get(), dtBlob, len, r);
  EXPECT_EQ(r, ddtNonEncrypted);
  EXPECT_EQ(len, 0u);
}

// The marker spelled in lower-case digits is recognised too.
TEST(NyEncryptorRecognition, LowerCaseHexIsAccepted) {
  auto e = Make(eaAES128, ehTagAndHash);
  TBytes value = Bytes("lower case");
  UInt32 len = UInt32(value.size());
  std::string hex = ToHex(VariantBytes(e->EncryptValue(value.data(), dtBytes, len)));
  std::vector<char> buf(hex.begin(), hex.end());
  buf.push_back('\0');
  TNyDecryptedDataType r;
  e->DecryptValue(buf.data(), dtString, len, r);
  EXPECT_EQ(r, ddtDecrypted);
  EXPECT_EQ(std::string(buf.data(), len), "lower case");
}

// A dtBytes value from a fixed-length column carries trailing zero bytes.
TEST(NyEncryptorRecognition, FixedLengthBytesWithTrailingZeros) {
  for (TNyEncryptionAlgorithm a : kAlgorithms) {
    for (TNyEncDataHeader h : {ehTagAndHash, ehTag}) {
      auto e = Make(a, h);
      for (size_t n : {size_t(0), size_t(5), size_t(50)}) {
        TBytes value = Pattern(n);
        TBytes enc = EncryptBytes(*e, value);
        enc.resize(enc.size() + 37, 0);
        EXPECT_EQ(DecryptBytes(*e, enc), value) << AlgorithmName(a) << " " << n;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Keys, passwords and failures

TEST(NyEncryptorKeys, PasswordAndKeyRules) {
  TNyEncryptor e;
  EXPECT_EQ(e.DataHeader(), ehTagAndHash);
  EXPECT_EQ(e.EncryptionAlgorithm(), eaBlowfish);
  EXPECT_EQ(e.HashAlgorithm(), haSHA1);
  EXPECT_EQ(e.InvalidHashAction(), ihFail);
  EXPECT_EQ(e.Password(), "");

  TBytes v = Pattern(10);
  UInt32 len = 10;
  EXPECT_EQ(MessageOf([&] { e.Encrypt(v.data(), len); }), SInvalidKey);
  // Even a value that is not encrypted needs a key.
  TNyDecryptedDataType r;
  EXPECT_EQ(MessageOf([&] { e.DecryptValue(v.data(), dtBytes, len, r); }), SInvalidKey);
  e.SetPassword("");  // unchanged: nothing happens

  e.SetPassword("first");
  TBytes a = EncryptBytes(e, v);
  // An empty password is stored, then refused.
  EXPECT_EQ(MessageOf([&] { e.SetPassword(""); }), SInvalidKey);
  EXPECT_EQ(e.Password(), "");
  EXPECT_EQ(MessageOf([&] { e.Encrypt(v.data(), len); }), SInvalidKey);
  e.SetPassword("first");
  EXPECT_EQ(DecryptBytes(e, a), v);

  // An explicit key replaces the password; a password replaces the key.
  TBytes key = Pattern(32);
  e.SetKey(key, 32);
  EXPECT_EQ(e.Password(), "");
  TBytes k = EncryptBytes(e, v);
  EXPECT_EQ(DecryptBytes(e, k), v);
  EXPECT_THROW(DecryptBytes(e, a), Exception);
  e.SetPassword("first");
  EXPECT_EQ(DecryptBytes(e, a), v);
  // Offset and Count pick the key out of a larger array.
  TBytes padded(4 + 32 + 1, 0xEE);
  std::memcpy(padded.data() + 4, key.data(), 32);
  TNyEncryptor offsetKey;
  offsetKey.SetKey(padded, 4, 32);
  EXPECT_EQ(DecryptBytes(offsetKey, k), v);

  // Changing the algorithm drops the cipher; the key material stays.
  e.SetEncryptionAlgorithm(eaAES256);
  e.SetPassword("first");
  TBytes aes = EncryptBytes(e, v);
  e.SetEncryptionAlgorithm(eaBlowfish);
  EXPECT_EQ(DecryptBytes(e, a), v);
  e.SetEncryptionAlgorithm(eaAES256);
  EXPECT_EQ(DecryptBytes(e, aes), v);
}

// The stored form of a password: the hex of its UTF-16LE bytes, each byte complemented. The
// answers come from Python:
//   bytes(~b & 255 for b in text.encode("utf-16-le")).hex().upper()
TEST(NyEncryptorKeys, DecodePasswordOfTheStoredForm) {
  struct {
    const char* Hex;
    const char* Password;  // UTF-8
  } rows[] = {
      {"8CFF9AFF9CFF8DFF9AFF8BFF", "secret"},
      {"8cff9aff9cff8dff9aff8bff", "secret"},  // lower case
      // "Pässwörd€", mixed case
      {"AFFF1bff8CFF8cff88FF09FF8DFF9BFF53DF", "P\xC3\xA4ssw\xC3\xB6rd\xE2\x82\xAC"},
      {"9EFFC227FF219DFF",
       "a\xF0\x9F\x98\x80"
       "b"},                // "a", U+1F600 (a surrogate pair), "b"
      {"9EFF9DFF9", "ab"},  // an odd last digit is ignored
      {"9EFF9D", "a"},      // an odd last byte is dropped
      {"9EFFzz9DFF", "a"},  // decoding stops at a pair that is not hex
      {"9EFF9:9DFF", "a"},  // ":" is no digit either
      {"9EFFG09DFF", "a"},
      {"", ""},
      {"9E", ""},
  };
  for (const auto& r : rows) {
    TNyEncryptor e;
    e.DecodePassword(r.Hex);
    EXPECT_EQ(e.Password(), r.Password) << r.Hex;
  }

  // The decoded text is the password exactly: its key decrypts what the plain text encrypted.
  TNyEncryptor plain, decoded;
  plain.SetPassword(
      "a\xF0\x9F\x98\x80"
      "b");
  decoded.DecodePassword("9EFFC227FF219DFF");
  TBytes v = Pattern(10);
  EXPECT_EQ(DecryptBytes(decoded, EncryptBytes(plain, v)), v);

  // Decoding goes through the virtual DecodePasswordBytes with the bytes as stored.
  struct TRecording : TNyEncryptor {
    TBytes Seen;
    AnsiString DecodePasswordBytes(const TBytes& Bytes) override {
      Seen = Bytes;
      return "other";
    }
  } recording;
  recording.DecodePassword("9eff9d");
  EXPECT_EQ(ToHex(recording.Seen), "9eff9d");
  EXPECT_EQ(recording.Password(), "other");
}

// Key-size errors come from the cipher, and no message carries a secret.
TEST(NyEncryptorKeys, MessagesCarryNoSecrets) {
  const std::string password = "hunter2-very-secret";
  TBytes key = Bytes("0123456789abcdefXYZ");  // 19 bytes: no AES key length
  TNyEncryptor e;
  e.SetEncryptionAlgorithm(eaAES128);
  std::string m = MessageOf([&] { e.SetKey(key, 19); });
  EXPECT_EQ(m,
            "Length from Encryption key is invalid.\r\nKeysize for TCipher_Rijndael must be "
            "16-32 bytes");
  // The cipher stays without a key: every use raises the same error.
  UInt32 len = 3;
  EXPECT_EQ(MessageOf([&] { e.Encrypt("abc", len); }), m);

  e.SetPassword(password);
  std::vector<std::string> messages;
  TBytes v = Pattern(40);
  TBytes enc = EncryptBytes(e, v);
  TNyDecryptedDataType r;
  enc[enc.size() - 1] ^= 1;
  messages.push_back(MessageOf([&] { DecryptBytes(e, enc); }));
  messages.push_back(MessageOf([&] {
    UInt32 l = 1;
    e.EncryptValue(v.data(), dtInt32, l);
  }));
  messages.push_back(MessageOf([&] {
    UInt32 l = 40;
    e.DecryptValue(v.data(), dtInt32, l, r);
  }));
  for (const std::string& msg : messages) {
    EXPECT_EQ(msg.find(password), std::string::npos) << msg;
    EXPECT_EQ(msg.find("0123456789"), std::string::npos) << msg;
  }
  EXPECT_EQ(messages[1], "Data type can't be encrypted: 9");
  EXPECT_EQ(messages[2], "Data type can't be encrypted: 9");
}

TEST(NyEncryptorFailures, WrongPassword) {
  for (TNyEncryptionAlgorithm a : kAlgorithms) {
    SCOPED_TRACE(AlgorithmName(a));
    auto right = Make(a, ehTagAndHash, haSHA1, "right");
    auto wrong = Make(a, ehTagAndHash, haSHA1, "wrong");
    for (size_t n : {size_t(0), size_t(20), size_t(200)}) {
      TBytes enc = EncryptBytes(*right, Pattern(n));
      // The length inside is garbage (corrupt) or the digest does not match.
      try {
        DecryptBytes(*wrong, enc);
        ADD_FAILURE() << "a wrong password decrypted without error";
      } catch (const EInvalidEncData& ex) {
        EXPECT_EQ(ex.Message, SEncryptedDataCorrupt);
      } catch (const EInvalidHash& ex) {
        EXPECT_EQ(ex.Message, SInvalidHash);
      }
    }
    // Without a header nothing can tell: the result is garbage of the same length.
    auto rightPage = Make(a, ehNone, haSHA1, "right");
    auto wrongPage = Make(a, ehNone, haSHA1, "wrong");
    TBytes page = Pattern(4096);
    TBytes got = DecryptBytes(*wrongPage, EncryptBytes(*rightPage, page));
    EXPECT_EQ(got.size(), page.size());
    EXPECT_NE(got, page);
  }
}

// A changed digest byte, ciphertext byte or hash algorithm, under each InvalidHashAction.
TEST(NyEncryptorFailures, DigestMismatch) {
  const TBytes value = Pattern(77);
  for (TNyEncryptionAlgorithm a : {eaBlowfish, eaAES128, eaRC4}) {
    auto e = Make(a, ehTagAndHash);
    const TBytes good = EncryptBytes(*e, value);
    TBytes badDigest = good;
    badDigest[badDigest.size() - 5] ^= 0x80;
    TBytes badData = good;
    badData[24 + 8 + 40] ^= 0x01;  // inside the value; CBC garbles its block
    for (int which = 0; which < 2; ++which) {
      const TBytes& bad = which == 0 ? badDigest : badData;
      e->SetInvalidHashAction(ihFail);
      EXPECT_THROW(DecryptBytes(*e, bad), EInvalidHash);

      e->SetInvalidHashAction(ihSkipData);
      TNyDecryptedDataType r;
      EXPECT_TRUE(DecryptBytes(*e, bad, &r).empty());
      EXPECT_EQ(r, ddtError);

      e->SetInvalidHashAction(ihIgnoreError);
      TBytes got = DecryptBytes(*e, bad, &r);
      EXPECT_EQ(r, ddtDecrypted);
      EXPECT_EQ(got.size(), value.size());
      if (which == 0) {
        EXPECT_EQ(got, value);
      }

      // The same through a BLOB.
      for (TNyInvalidHashAction act : {ihFail, ihSkipData, ihIgnoreError}) {
        e->SetInvalidHashAction(act);
        TBlobPtr blob = MakeBlob(bad, {30, 3, 50});
        UInt32 len = 0;
        if (act == ihFail) {
          EXPECT_THROW(e->DecryptValue(blob.get(), dtBlob, len, r), EInvalidHash);
        } else {
          e->DecryptValue(blob.get(), dtBlob, len, r);
          EXPECT_EQ(r, act == ihSkipData ? ddtError : ddtDecrypted);
          EXPECT_EQ(len, act == ihSkipData ? 0u : value.size());
        }
      }
    }
    e->SetInvalidHashAction(ihFail);
    EXPECT_EQ(DecryptBytes(*e, good), value);
    // The digest length is not stored: another hash algorithm fails.
    e->SetHashAlgorithm(haMD5);
    EXPECT_THROW(DecryptBytes(*e, good), Exception);
    e->SetHashAlgorithm(haSHA1);
  }
}

// Values of impossible sizes or with an impossible stored length, built with the cipher itself.
TEST(NyEncryptorFailures, CorruptHeaders) {
  const TBytes material = FromHex(kVectorKeyMaterial);
  auto e = Make(eaBlowfish, ehTagAndHash);
  const TBytes good = EncryptBytes(*e, Pattern(30));  // 24 + 64 bytes

  TBytes shortValue(good.begin(), good.begin() + 24 + 20 + 7);  // less than H + 32
  EXPECT_EQ(MessageOf([&] { DecryptBytes(*e, shortValue); }), SInvalidEncDataSize);
  TBytes ragged(good.begin(), good.end() - 3);  // not a whole number of blocks
  EXPECT_EQ(MessageOf([&] { DecryptBytes(*e, ragged); }), SInvalidEncDataSize);
  // The same through the text form (no trimming of zero bytes there).
  std::string hex = ToHex(ragged);
  std::vector<char> text(hex.begin(), hex.end());
  text.push_back('\0');
  UInt32 len = 0;
  TNyDecryptedDataType r;
  EXPECT_EQ(MessageOf([&] { e->DecryptValue(text.data(), dtString, len, r); }),
            SInvalidEncDataSize);
  // Trailing zeros that reach into the digest cannot shrink the value below its minimum.
  TBytes zeros = good;
  std::fill(zeros.begin() + 40, zeros.end(), 0);
  EXPECT_EQ(MessageOf([&] { DecryptBytes(*e, zeros); }), SInvalidEncDataSize);
  e->SetHashAlgorithm(haSHA2_512);
  TBytes zeros512(24 + 72, 0);
  std::memcpy(zeros512.data(), good.data(), 24);
  zeros512[24 + 10] = 1;
  EXPECT_EQ(MessageOf([&] { DecryptBytes(*e, zeros512); }), SInvalidEncDataSize);
  e->SetHashAlgorithm(haSHA1);

  // A stored length larger than the region less 8.
  auto cipher = TCipher_Blowfish::StaticClass()->CreateCipher();
  cipher->SetKey(TBytes(material.begin(), material.begin() + 32));
  // The digest area is not zero, or the dtBytes trimming would take it for column padding.
  TBytes forged(24 + 64, 0xAA);
  std::fill(forged.begin(), forged.begin() + 24 + 44, 0);
  std::memcpy(forged.data(), EncryptedValueMarker, 16);
  PutUInt32LE(EncryptedValueFiller, forged.data(), 24);
  PutUInt32LE(64 - 20 - 8 + 1, forged.data(), 28);
  cipher->EncryptBuffer(forged.data() + 24, 64 - 20);
  TFixedRandomEncryptor f;
  f.SetPassword(kVectorPassword);
  try {
    DecryptBytes(f, forged);
    ADD_FAILURE() << "no exception";
  } catch (const EInvalidEncData& ex) {
    EXPECT_EQ(ex.Message, SEncryptedDataCorrupt);
  }
  TBlobPtr blob = MakeBlob(forged, {10, 10});
  EXPECT_THROW(f.DecryptValue(blob.get(), dtBlob, len, r), EInvalidEncData);
  // One byte less is the largest value that fits.
  cipher->SetKey(TBytes(material.begin(), material.begin() + 32));
  TBytes fits(24 + 64, 0xAA);
  std::fill(fits.begin(), fits.begin() + 24 + 44, 0);
  std::memcpy(fits.data(), EncryptedValueMarker, 16);
  PutUInt32LE(64 - 20 - 8, fits.data(), 28);
  cipher->EncryptBuffer(fits.data() + 24, 64 - 20);
  f.SetInvalidHashAction(ihIgnoreError);
  EXPECT_EQ(DecryptBytes(f, fits), TBytes(36, 0));
}

// The page codec's use: raw bytes of unchanged length, decrypted in place.
TEST(NyEncryptorPages, LengthUnchangedAndInPlace) {
  for (TNyEncryptionAlgorithm a : kAlgorithms) {
    auto w = Make(a, ehNone), rd = Make(a, ehNone);
    for (size_t n : {size_t(1), size_t(7), size_t(8), size_t(33), size_t(4096), size_t(65536)}) {
      TBytes page = Pattern(n);
      TBytes enc = EncryptBytes(*w, page);
      ASSERT_EQ(enc.size(), n);
      EXPECT_NE(enc, page);
      TNyDecryptedDataType r = ddtError;
      UInt32 len = UInt32(n);
      TBytes buf = enc;
      rd->DecryptValue(buf.data(), dtBytes, len, r);
      EXPECT_EQ(len, n);
      EXPECT_EQ(r, ddtDecrypted);
      EXPECT_EQ(buf, page) << AlgorithmName(a) << " " << n;
      // Page form BLOBs decrypt in place across pieces.
      TBlobPtr blob = MakeBlob(enc, {3, 5, 9, 100});
      rd->DecryptValue(blob.get(), dtBlob, len, r);
      EXPECT_EQ(BlobContent(blob.get()), page);
    }
  }
}

}  // namespace
