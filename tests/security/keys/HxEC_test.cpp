// The Weierstrass and binary curves: the parameter table, point multiplication on both paths,
// ECDSA against the FIPS 186-3 vectors, ECDH against the NIST KAS vectors, and the refusal of
// points that are not on the curve or outside the subgroup.

#include "security/keys/HxEC.h"

#include <gtest/gtest.h>

#include <map>

#include "KeyTestUtil.h"
#include "crypto/NyHash.h"
#include "security/keys/HxECDSASignature.h"

namespace {

const std::map<std::string, THxECName>& NistCurves() {
  static const std::map<std::string, THxECName> m = {
      {"P-192", secp192r1}, {"P-224", secp224r1}, {"P-256", secp256r1}, {"P-384", secp384r1},
      {"P-521", secp521r1}, {"K-163", sect163k1}, {"K-233", sect233k1}, {"K-283", sect283k1},
      {"K-409", sect409k1}, {"K-571", sect571k1}, {"B-163", sect163r2}, {"B-233", sect233r1},
      {"B-283", sect283r1}, {"B-409", sect409r1}, {"B-571", sect571r1}, {"K-256", secp256k1},
  };
  return m;
}

const std::map<std::string, THxHashAlgorithm>& NistHashes() {
  static const std::map<std::string, THxHashAlgorithm> m = {
      {"SHA-1", haSHA1},       {"SHA-224", haSHA2_224}, {"SHA-256", haSHA2_256},
      {"SHA-384", haSHA2_384}, {"SHA-512", haSHA2_512},
  };
  return m;
}

// "P-256,SHA-384" into the curve and the hash.
bool ParseSection(const std::string& section, THxECName& curve, THxHashAlgorithm& hash) {
  const size_t comma = section.find(',');
  const auto c = NistCurves().find(section.substr(0, comma));
  if (c == NistCurves().end()) return false;
  curve = c->second;
  if (comma == std::string::npos) return true;
  const auto h = NistHashes().find(section.substr(comma + 1));
  if (h == NistHashes().end()) return false;
  hash = h->second;
  return true;
}

TBytes HashOf(THxHashAlgorithm hash, const TBytes& data) {
  return CipherFactory::CreateHash(hash)->ComputeHash(data);
}

THxECPointBI Point(const std::string& x, const std::string& y) {
  return THxECPointBI(HexInt(x), HexInt(y));
}

TBytes Uncompressed(const THxECCryptographyBI& c, const std::string& x, const std::string& y) {
  TBytes out{0x04};
  for (const std::string& v : {x, y}) {
    const TBytes b = HexInt(v)->GetBytesPadded(c.GetFieldSize());
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

const THxECPointBI& AsBI(const THxCustomECPoint& p) {
  return dynamic_cast<const THxECPointBI&>(p);
}

std::vector<THxECName> WeierstrassCurves() {
  std::vector<THxECName> v;
  for (int i = 1; i < ECNameCount; ++i) v.push_back(THxECName(i));
  return v;
}

class CurveTest : public ::testing::TestWithParam<THxECName> {};

// The table's parameters hang together: G lies on the curve, n is prime and n G = O (checked as
// (n - 1) G = -G), and h n lies within the Hasse bound of the field's size.
TEST_P(CurveTest, DomainParameters) {
  const THxECDomain& d = HxECDomain(GetParam());
  THxECCryptographyBI c(GetParam());
  EXPECT_EQ(c.GetName(), GetParam());
  const THxECPointBI g = Point(d.Gx, d.Gy);
  ASSERT_TRUE(c.IsOnCurve(g));
  EXPECT_TRUE(c.GetOrder().IsProbablePrime(20));
  const auto nm1 = c.GetOrder().SubtractInt(1);
  const auto minusG = c.MultiplyPoint(g, *nm1);
  const auto& m = AsBI(*minusG);
  ASSERT_FALSE(m.IsInfinity());
  EXPECT_TRUE(m.X->IsEqual(*g.X));
  const auto expectedY = d.Binary ? g.X->BitXor(*g.Y) : HexInt(d.P)->Subtract(*g.Y);  // -G
  EXPECT_TRUE(m.Y->IsEqual(*expectedY));
  // |q + 1 - h n| <= 2 sqrt(q), q the field's size.
  const auto q = d.Binary ? TBigInteger::CreateInt(1)->ShiftLeft(c.GetBitCount()) : HexInt(d.P);
  const auto hn = c.GetOrder().MultiplyInt(d.Cofactor);
  auto diff = q->AddInt(1)->Subtract(*hn)->Abs();
  EXPECT_LE(diff->BitCount() * 2, q->BitCount() + 2) << d.Text;
  THxECName byOid;
  ASSERT_TRUE(HxECNameByOID(d.OID, byOid));
  EXPECT_EQ(byOid, GetParam());
}

// The comb of G and the window ladder of any point must agree, and so must the two sides of a
// Diffie-Hellman exchange, for fresh random keys and for the extreme scalars.
TEST_P(CurveTest, MultiplicationPathsAgree) {
  THxECCryptographyBI c(GetParam());
  const THxECDomain& d = c.GetDomain();
  const THxECPointBI g = Point(d.Gx, d.Gy);
  std::vector<TBigIntegerPtr> scalars;
  scalars.push_back(TBigInteger::CreateInt(1));
  scalars.push_back(TBigInteger::CreateInt(2));
  scalars.push_back(TBigInteger::CreateInt(3));
  scalars.push_back(c.GetOrder().SubtractInt(1));
  scalars.push_back(c.GetOrder().SubtractInt(2));
  // The binary curves compute on big integers, slowly: one random scalar there.
  for (int i = 0; i < (d.Binary ? 1 : 3); ++i) {
    TBigIntegerPtr k;
    std::unique_ptr<THxCustomECPoint> pub;
    c.GenerateKeyPair(k, pub);
    scalars.push_back(std::move(k));
  }
  for (const auto& k : scalars) {
    const auto viaComb = c.PublicPointOf(*k);
    const auto viaLadder = c.MultiplyPoint(g, *k);
    EXPECT_EQ(ToHex(c.EncodePoint(*viaComb)), ToHex(c.EncodePoint(*viaLadder)))
        << d.Text << " k=" << k->ToStringRadix(16);
  }
  TBigIntegerPtr a, b;
  std::unique_ptr<THxCustomECPoint> pa, pb;
  c.GenerateKeyPair(a, pa);
  c.GenerateKeyPair(b, pb);
  EXPECT_EQ(ToHex(c.SharedSecret(*pb, *a)), ToHex(c.SharedSecret(*pa, *b)));
  EXPECT_EQ(c.SharedSecret(*pb, *a).size(), size_t(c.GetFieldSize()));
  // 2G + G by the ladder equals 3G by the comb.
  const auto twoG = c.MultiplyPoint(g, *TBigInteger::CreateInt(2));
  const auto sixG = c.MultiplyPoint(*twoG, *TBigInteger::CreateInt(3));
  EXPECT_EQ(ToHex(c.EncodePoint(*sixG)),
            ToHex(c.EncodePoint(*c.PublicPointOf(*TBigInteger::CreateInt(6)))));
}

// Encoding and decoding round trip; wrong forms and lengths are refused.
TEST_P(CurveTest, PointEncoding) {
  THxECCryptographyBI c(GetParam());
  TBigIntegerPtr k;
  std::unique_ptr<THxCustomECPoint> pub;
  c.GenerateKeyPair(k, pub);
  TBytes enc = c.EncodePoint(*pub);
  ASSERT_EQ(enc.size(), size_t(1 + 2 * c.GetFieldSize()));
  TBytes framed = enc;
  framed.insert(framed.begin(), {1, 2, 3});
  framed.push_back(9);
  const auto back = c.DecodePoint(framed, 3, Integer(enc.size()));
  EXPECT_EQ(ToHex(c.EncodePoint(*back)), ToHex(enc));
  const Integer n = Integer(enc.size());
  TBytes compressed = enc;
  compressed[0] = 0x02 | (enc.back() & 1);
  compressed.resize(size_t(1 + c.GetFieldSize()));
  EXPECT_EQ(ErrorOf([&] { c.DecodePoint(compressed, 0, Integer(compressed.size())); }),
            seWrongECPointFormat);
  TBytes wrongTag = enc;
  wrongTag[0] = 0x06;
  EXPECT_EQ(ErrorOf([&] { c.DecodePoint(wrongTag, 0, n); }), seWrongECPointFormat);
  EXPECT_EQ(ErrorOf([&] { c.DecodePoint(enc, 0, n - 1); }), seWrongECPointFormat);
  EXPECT_EQ(ErrorOf([&] { c.DecodePoint(TBytes{0x00}, 0, 1); }), seWrongECPointFormat);
  EXPECT_EQ(ErrorOf([&] { c.DecodePoint(enc, 1, n); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { c.EncodePoint(THxECPointBI()); }), sePointInfinitive);
  // y + 1 is off the curve (for both kinds of field).
  TBytes off = enc;
  off.back() ^= 1;
  EXPECT_EQ(ErrorOf([&] { c.DecodePoint(off, 0, n); }), seWrongECPointFormat);
}

// A point given with Z other than 1 stands for its affine point: Jacobian on prime curves,
// Lopez-Dahab on binary ones.
TEST(ECPointValidation, ProjectiveInput) {
  for (THxECName name : {secp256r1, secp521r1, sect163k1, sect283r1}) {
    THxECCryptographyBI c(name);
    const THxECDomain& d = c.GetDomain();
    const THxECPointBI g = Point(d.Gx, d.Gy);
    const auto z = TBigInteger::CreateInt(0x1234567);
    THxECPointBI p;
    p.Z = TBigInteger::CreateCopy(*z);
    if (d.Binary) {
      const auto poly = HexInt(d.P);
      poly->PreparePolynomialExponents();
      p.X = g.X->GF2mMultiplyMod(*z, *poly);
      p.Y = g.Y->GF2mMultiplyMod(*z->GF2mSquareMod(*poly), *poly);
    } else {
      const auto prime = HexInt(d.P);
      const auto z2 = z->Multiply(*z);
      p.X = g.X->Multiply(*z2)->Modulo(*prime);
      p.Y = g.Y->Multiply(*z2)->Multiply(*z)->Modulo(*prime);
    }
    EXPECT_EQ(ToHex(c.EncodePoint(p)), ToHex(c.EncodePoint(g))) << d.Text;
    p.Y = p.Y->AddInt(1);
    EXPECT_FALSE(c.IsOnCurve(p)) << d.Text;
  }
}

INSTANTIATE_TEST_SUITE_P(AllCurves, CurveTest, ::testing::ValuesIn(WeierstrassCurves()),
                         [](const auto& info) { return std::string(HxECDomain(info.param).Text); });

// A coordinate of the field's size but not below p is refused, also when it is on the curve
// modulo p: x + p for a point with a small x (P-256 leaves room below 2^256).
TEST(ECPointValidation, CoordinateNotBelowP) {
  THxECCryptographyBI c(secp256r1);
  const THxECDomain& d = c.GetDomain();
  const auto p = HexInt(d.P), a = HexInt(d.A), b = HexInt(d.B);
  const auto root = p->AddInt(1)->ShiftRight(2);  // p = 3 mod 4
  for (Int64 xi = 1;; ++xi) {
    const auto x = TBigInteger::CreateInt(xi);
    const auto rhs = x->Multiply(*x)->Add(*a)->Multiply(*x)->Add(*b)->Modulo(*p);
    const auto y = rhs->ModPow(*root, *p);
    if (!y->Multiply(*y)->Modulo(*p)->IsEqual(*rhs)) continue;
    const TBytes ok = Uncompressed(c, x->ToStringRadix(16), y->ToStringRadix(16));
    EXPECT_EQ(ErrorOf([&] { c.DecodePoint(ok, 0, Integer(ok.size())); }), seSuccess);
    const auto big = x->Add(*p);
    ASSERT_EQ(big->BitCount(), 256);
    const TBytes enc = Uncompressed(c, big->ToStringRadix(16), y->ToStringRadix(16));
    EXPECT_EQ(ErrorOf([&] { c.DecodePoint(enc, 0, Integer(enc.size())); }), seWrongECPointFormat);
    break;
  }
}

// (0, sqrt b) lies on every binary curve and has order 2: a peer that sends it would learn the
// key's lowest bit. It is on the curve but outside the subgroup of G.
TEST(ECPointValidation, BinarySmallOrderPointRefused) {
  for (THxECName name : {sect163k1, sect233r1, sect283k1, sect571r1}) {
    THxECCryptographyBI c(name);
    const THxECDomain& d = c.GetDomain();
    const auto poly = HexInt(d.P);
    poly->PreparePolynomialExponents();
    // sqrt b = b^(2^(m-1)) in GF(2^m).
    auto y = HexInt(d.B);
    for (Integer i = 0; i < c.GetBitCount() - 1; ++i) y = y->GF2mSquareMod(*poly);
    const THxECPointBI p(TBigInteger::CreateInt(0), TBigInteger::CreateCopy(*y));
    ASSERT_TRUE(c.IsOnCurve(p)) << d.Text;
    const TBytes enc = Uncompressed(c, "0", y->ToStringRadix(16));
    EXPECT_EQ(ErrorOf([&] { c.DecodePoint(enc, 0, Integer(enc.size())); }), seWrongECPointFormat)
        << d.Text;
    // Through MultiplyPoint the order-2 point gives itself or infinity, which ECDH refuses.
    EXPECT_EQ(ErrorOf([&] { c.SharedSecret(p, *TBigInteger::CreateInt(2)); }),
              seIllegalKeyShareParameters);
  }
}

// FIPS 186-3 public key validation: every "P" point decodes, every "F" point is refused.
TEST(ECPointValidation, FipsPKV) {
  VECTOR_FILE(path, "ECDSA/FIPS_186-3/PKV.rsp");
  int checked = 0;
  for (const TVectorRecord& r : ReadVectors(path)) {
    THxECName curve;
    THxHashAlgorithm unused;
    if (!r.Has("Qx") || !ParseSection(r.Section, curve, unused)) continue;
    THxECCryptographyBI c(curve);
    const bool pass = r["Result"][0] == 'P';
    // Out-of-range coordinates do not fit the field size; they are refused on the length or
    // on the value.
    const auto x = HexInt(r["Qx"]), y = HexInt(r["Qy"]);
    const bool fits =
        x->BitCount() <= c.GetFieldSize() * 8 && y->BitCount() <= c.GetFieldSize() * 8;
    THxErrorCode got = seWrongECPointFormat;
    if (fits) {
      const TBytes enc = Uncompressed(c, r["Qx"], r["Qy"]);
      got = ErrorOf([&] { c.DecodePoint(enc, 0, Integer(enc.size())); });
    }
    EXPECT_EQ(got, pass ? seSuccess : seWrongECPointFormat) << r.Section << " " << r["Qx"];
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

// FIPS 186-3 key pairs: d G = Q.
TEST(ECDSA, FipsKeyPair) {
  VECTOR_FILE(path, "ECDSA/FIPS_186-3/KeyPair.rsp");
  std::map<std::string, int> perSection;
  int checked = 0;
  for (const TVectorRecord& r : ReadVectors(path)) {
    THxECName curve;
    THxHashAlgorithm unused;
    if (!r.Has("d") || !ParseSection(r.Section, curve, unused)) continue;
    THxECCryptographyBI c(curve);
    if (c.GetDomain().Binary && perSection[r.Section]++ >= 2) continue;
    const auto q = c.PublicPointOf(*HexInt(r["d"]));
    EXPECT_TRUE(AsBI(*q).X->IsEqual(*HexInt(r["Qx"]))) << r.Section;
    EXPECT_TRUE(AsBI(*q).Y->IsEqual(*HexInt(r["Qy"]))) << r.Section;
    ++checked;
  }
  EXPECT_GT(checked, 60);
}

// The binary curves compute on big integers, slowly: their vector tests take the first records
// of each section, and on the two largest fields only the SHA-512 sections (where the hash is
// cut to the order's length).
bool SkipBinary(const THxECCryptographyBI& c, THxHashAlgorithm hash, int& seen, int keep) {
  if (!c.GetDomain().Binary) return false;
  if (c.GetBitCount() > 300 && hash != haSHA2_512) return true;
  return seen++ >= keep;
}

// FIPS 186-3 signature generation with the published nonces: the same r and s, and the
// signature verifies.
TEST(ECDSA, FipsSigGen) {
  VECTOR_FILE(path, "ECDSA/FIPS_186-3/SigGen.txt");
  std::map<std::string, int> perSection;
  int checked = 0;
  for (const TVectorRecord& r : ReadVectors(path)) {
    THxECName curve;
    THxHashAlgorithm hash = haNone;
    if (!r.Has("k") || !ParseSection(r.Section, curve, hash)) continue;
    THxECCryptographyBI c(curve);
    if (SkipBinary(c, hash, perSection[r.Section], 1)) continue;
    const TBytes digest = HashOf(hash, FromHex(r["Msg"]));
    TBigIntegerPtr rr, ss;
    ASSERT_TRUE(c.SignWithNonce(*HexInt(r["d"]), digest, *HexInt(r["k"]), rr, ss));
    EXPECT_EQ(rr->ToStringRadix(16), HexInt(r["R"])->ToStringRadix(16)) << r.Section;
    EXPECT_EQ(ss->ToStringRadix(16), HexInt(r["S"])->ToStringRadix(16)) << r.Section;
    const THxECPointBI q = Point(r["Qx"], r["Qy"]);
    EXPECT_TRUE(c.VerifyRS(q, digest, *rr, *ss)) << r.Section;
    ++checked;
  }
  EXPECT_GT(checked, 400);
}

// FIPS 186-3 signature verification: "P" verifies, "F" (changed message, key, r or s) does not.
TEST(ECDSA, FipsSigVer) {
  VECTOR_FILE(path, "ECDSA/FIPS_186-3/SigVer.rsp");
  std::map<std::string, int> perSection;
  int checked = 0;
  for (const TVectorRecord& r : ReadVectors(path)) {
    THxECName curve;
    THxHashAlgorithm hash = haNone;
    if (!r.Has("R") || !ParseSection(r.Section, curve, hash)) continue;
    THxECCryptographyBI c(curve);
    if (SkipBinary(c, hash, perSection[r.Section], 2)) continue;
    const TBytes digest = HashOf(hash, FromHex(r["Msg"]));
    const THxECPointBI q = Point(r["Qx"], r["Qy"]);
    const bool expected = r["Result"][0] == 'P';
    EXPECT_EQ(c.VerifyRS(q, digest, *HexInt(r["R"]), *HexInt(r["S"])), expected)
        << r.Section << " " << r["Result"];
    ++checked;
  }
  EXPECT_GT(checked, 300);
}

// secp256k1 signatures (every tenth record); they verify, and a changed digest does not.
TEST(ECDSA, Secp256k1SigVer) {
  VECTOR_FILE(path, "ECDSA/SECP256K1/SigGen.txt");
  THxECCryptographyBI c(secp256k1);
  int checked = 0, seen = 0;
  for (const TVectorRecord& r : ReadVectors(path)) {
    THxECName curve;
    THxHashAlgorithm hash = haNone;
    if (!r.Has("R") || !ParseSection(r.Section, curve, hash) || seen++ % 10) continue;
    TBytes digest = HashOf(hash, FromHex(r["Msg"]));
    const THxECPointBI q = Point(r["Qx"], r["Qy"]);
    EXPECT_TRUE(c.VerifyRS(q, digest, *HexInt(r["R"]), *HexInt(r["S"])));
    digest[0] ^= 1;
    EXPECT_FALSE(c.VerifyRS(q, digest, *HexInt(r["R"]), *HexInt(r["S"])));
    ++checked;
  }
  EXPECT_GT(checked, 10);
}

// RFC 6979, appendix A.2.5: P-256 with SHA-256, the message "sample".
TEST(ECDSA, DeterministicNonceRfc6979) {
  THxECCryptographyBI c(secp256r1);
  const auto x = HexInt("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
  const TBytes digest = HashOf(haSHA2_256, Bytes("sample"));
  const auto k = c.DeterministicNonce(*x, digest, haSHA2_256);
  EXPECT_EQ(k->ToStringRadix(16),
            "A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60");
  const TBytes sig = c.SignHash(*x, digest, haSHA2_256);
  const TBytes expected = HxEncodeECDSASignature(
      *HexInt("EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716"),
      *HexInt("F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"));
  EXPECT_EQ(ToHex(sig), ToHex(expected));
}

// DER signatures: what SignHash writes verifies; damaged, non-minimal, trailing or
// out-of-range forms do not.
TEST(ECDSA, DerSignatureForms) {
  THxECCryptographyBI c(secp384r1);
  TBigIntegerPtr d;
  std::unique_ptr<THxCustomECPoint> q;
  c.GenerateKeyPair(d, q);
  const TBytes digest = HashOf(haSHA2_384, Bytes("message"));
  const TBytes sig = c.SignHash(*d, digest, haSHA2_384);
  const THxECPointBI& pub = AsBI(*q);
  ASSERT_TRUE(c.VerifyHash(pub, digest, sig));
  TBytes trailing = sig;
  trailing.push_back(0);
  EXPECT_FALSE(c.VerifyHash(pub, digest, trailing));
  TBytes truncated(sig.begin(), sig.end() - 1);
  EXPECT_FALSE(c.VerifyHash(pub, digest, truncated));
  // r with a redundant leading zero byte: same value, not DER.
  TBigIntegerPtr r, s;
  ASSERT_TRUE(HxDecodeECDSASignature(sig, r, s));
  TBytes rb = r->GetBytes();
  if (rb[0] & 0x80) rb.insert(rb.begin(), 0);
  rb.insert(rb.begin(), 0);
  TBytes sb = s->GetBytes();
  if (sb[0] & 0x80) sb.insert(sb.begin(), 0);
  TBytes body{0x02, Byte(rb.size())};
  body.insert(body.end(), rb.begin(), rb.end());
  body.push_back(0x02);
  body.push_back(Byte(sb.size()));
  body.insert(body.end(), sb.begin(), sb.end());
  TBytes padded{0x30, Byte(body.size())};
  padded.insert(padded.end(), body.begin(), body.end());
  EXPECT_FALSE(c.VerifyHash(pub, digest, padded));
  // s + n names the same residue but is out of range.
  EXPECT_FALSE(c.VerifyRS(pub, digest, *r, *s->Add(c.GetOrder())));
  EXPECT_FALSE(c.VerifyRS(pub, digest, *TBigInteger::CreateInt(0), *s));
  EXPECT_FALSE(c.VerifyHash(pub, digest, TBytes{}));
}

// NIST KAS ECC CDH primitive: for every valid record, both sides derive Z.
TEST(ECDH, NistKasZZOnly) {
  VECTOR_FILE(path, "ECDH/KASValidityTest_ECCStaticUnified_NOKC_ZZOnly_init.fax");
  const std::map<std::string, THxECName> sets = {{"EA", secp192r1},
                                                 {"EB", secp224r1},
                                                 {"EC", secp256r1},
                                                 {"ED", secp384r1},
                                                 {"EE", secp521r1}};
  int checked = 0;
  for (const TVectorRecord& r : ReadVectors(path)) {
    if (!r.Has("Z") || r["Result"][0] != 'P') continue;
    const auto set = sets.find(r.Section.substr(0, 2));
    ASSERT_NE(set, sets.end()) << r.Section;
    THxECCryptographyBI c(set->second);
    const THxECPointBI cavs = Point(r["QsCAVSx"], r["QsCAVSy"]);
    const THxECPointBI iut = Point(r["QsIUTx"], r["QsIUTy"]);
    const std::string z = ToHex(HexInt(r["Z"])->GetBytesPadded(c.GetFieldSize()));
    EXPECT_EQ(ToHex(c.SharedSecret(cavs, *HexInt(r["dsIUT"]))), z);
    EXPECT_EQ(ToHex(c.SharedSecret(iut, *HexInt(r["dsCAVS"]))), z);
    ++checked;
  }
  EXPECT_GT(checked, 20);
}

TEST(ECCurves, UnknownNames) {
  EXPECT_EQ(ErrorOf([] { HxECDomain(x25519); }), seInvalidEllipticCurveName);
  EXPECT_EQ(ErrorOf([] { THxECCryptographyBI c(THxECName(40)); }), seInvalidEllipticCurveName);
  THxECName name;
  EXPECT_FALSE(HxECNameByOID("1.2.3", name));
  EXPECT_TRUE(Is<THxECCryptographyX25519>(THxCustomECCryptography::Create(x25519).get()));
  EXPECT_TRUE(Is<THxECCryptographyBI>(THxCustomECCryptography::Create(sect283k1).get()));
}

}  // namespace
