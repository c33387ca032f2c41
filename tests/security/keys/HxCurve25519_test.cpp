// x25519 against RFC 7748 and Ed25519 against the RFC 8032 / reference sign.input vectors,
// with the refusals that matter: small-order peers, damaged signatures, S not below L.

#include "security/keys/HxCurve25519.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "KeyTestUtil.h"
#include "security/keys/HxEC.h"

namespace {

std::string X25519Hex(const std::string& k, const std::string& u) {
  const TBytes kb = FromHex(k), ub = FromHex(u);
  Byte out[32];
  HxX25519(out, kb.data(), ub.data());
  return ToHex(out, 32);
}

TEST(X25519, Rfc7748Vectors) {
  VECTOR_FILE(path, "X25519/rfc7748.txt");
  int checked = 0;
  for (const TVectorRecord& r : ReadVectors(path)) {
    if (!r.Has("INPUT_SCALAR")) continue;
    EXPECT_EQ(X25519Hex(r["INPUT_SCALAR"], r["INPUT_U"]), r["OUTPUT_U"]) << r["COUNT"];
    ++checked;
  }
  EXPECT_GE(checked, 3);
}

// RFC 7748, section 5.2: k := x25519(k, u), u := old k, starting from k = u = 9.
TEST(X25519, Rfc7748Iterated) {
  Byte k[32] = {9}, u[32] = {9}, out[32];
  for (int i = 1; i <= 1000; ++i) {
    HxX25519(out, k, u);
    std::memcpy(u, k, 32);
    std::memcpy(k, out, 32);
    if (i == 1) {
      EXPECT_EQ(ToHex(k, 32), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(ToHex(k, 32), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

// RFC 7748, section 6.1, through the curve object.
TEST(X25519, Rfc7748DiffieHellman) {
  THxECCryptographyX25519 c;
  const TBytes alice = FromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const TBytes bob = FromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const auto a = THxECCryptographyX25519::ScalarFromBytes(alice.data());
  const auto b = THxECCryptographyX25519::ScalarFromBytes(bob.data());
  const auto pa = c.PublicPointOf(*a), pb = c.PublicPointOf(*b);
  EXPECT_EQ(ToHex(c.EncodePoint(*pa)),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(ToHex(c.EncodePoint(*pb)),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(ToHex(c.SharedSecret(*pb, *a)), shared);
  EXPECT_EQ(ToHex(c.SharedSecret(*pa, *b)), shared);
  Byte back[32];
  THxECCryptographyX25519::ScalarToBytes(*a, back);
  EXPECT_EQ(ToHex(back, 32), ToHex(alice));
  // A fresh pair agrees with its peer as well.
  TBigIntegerPtr x, y;
  std::unique_ptr<THxCustomECPoint> px, py;
  c.GenerateKeyPair(x, px);
  c.GenerateKeyPair(y, py);
  EXPECT_EQ(ToHex(c.SharedSecret(*py, *x)), ToHex(c.SharedSecret(*px, *y)));
}

// Peer values of small order give the all-zero result, which is refused; a wrong length is
// not a point.
TEST(X25519, SmallOrderAndLength) {
  THxECCryptographyX25519 c;
  TBigIntegerPtr k;
  std::unique_ptr<THxCustomECPoint> pub;
  c.GenerateKeyPair(k, pub);
  for (const char* u : {
           "0000000000000000000000000000000000000000000000000000000000000000",  // 0
           "0100000000000000000000000000000000000000000000000000000000000000",  // 1
           "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1
           "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
           "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p
       }) {
    const TBytes b = FromHex(u);
    const auto p = c.DecodePoint(b, 0, 32);
    EXPECT_EQ(ErrorOf([&] { c.SharedSecret(*p, *k); }), seIllegalKeyShareParameters) << u;
  }
  const TBytes b = FromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f00");
  EXPECT_EQ(ErrorOf([&] { c.DecodePoint(b, 0, 33); }), seWrongECPointFormat);
  EXPECT_EQ(ErrorOf([&] { c.DecodePoint(b, 0, 31); }), seWrongECPointFormat);
  EXPECT_EQ(ErrorOf([&] { c.DecodePoint(b, 2, 32); }), seInvalidInputArgs);
  EXPECT_EQ(ToHex(c.EncodePoint(*c.DecodePoint(b, 1, 32))), ToHex(TBytes(b.begin() + 1, b.end())));
  // A Weierstrass point is not an x25519 point.
  EXPECT_EQ(ErrorOf([&] { c.MultiplyPoint(THxECPointBI(), *k); }), seInvalidInputArgs);
}

struct TSignLine {
  TBytes Private, Public, Message, Signature;
};

std::vector<TSignLine> ReadSignInput(const std::string& path) {
  std::vector<TSignLine> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, ':')) f.push_back(part);
    if (f.size() < 4) continue;
    TSignLine s;
    s.Private = FromHex(f[0].substr(0, 64));
    s.Public = FromHex(f[1]);
    s.Message = FromHex(f[2]);
    s.Signature = FromHex(f[3].substr(0, 128));
    out.push_back(std::move(s));
  }
  return out;
}

// The 1024 lines of the reference sign.input: the public key of each private key, the same
// signature, and its verification; a changed message or signature bit is refused.
TEST(Ed25519, SignInput) {
  VECTOR_FILE(path, "Ed25519/sign.input");
  const std::vector<TSignLine> lines = ReadSignInput(path);
  ASSERT_EQ(lines.size(), 1024u);
  for (size_t i = 0; i < lines.size(); ++i) {
    const TSignLine& s = lines[i];
    Byte pub[32];
    HxEd25519PublicKey(pub, s.Private.data());
    ASSERT_EQ(ToHex(pub, 32), ToHex(s.Public)) << i;
    const TBytes sig = HxEd25519Sign(s.Private.data(), pub, s.Message.data(), s.Message.size());
    ASSERT_EQ(ToHex(sig), ToHex(s.Signature)) << i;
    EXPECT_TRUE(HxEd25519Verify(pub, s.Message.data(), s.Message.size(), sig.data(), 64)) << i;
    if (i % 64 == 0) {
      TBytes m = s.Message;
      m.push_back(0);
      EXPECT_FALSE(HxEd25519Verify(pub, m.data(), m.size(), sig.data(), 64));
      TBytes bad = sig;
      bad[i % 64] ^= 0x10;
      EXPECT_FALSE(HxEd25519Verify(pub, s.Message.data(), s.Message.size(), bad.data(), 64));
    }
  }
}

// RFC 8032, 7.1, test 1 (the empty message), with the malleable and malformed forms.
TEST(Ed25519, Refusals) {
  const TBytes sk = FromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const TBytes pk = FromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const TBytes sig = HxEd25519Sign(sk.data(), pk.data(), nullptr, 0);
  EXPECT_EQ(ToHex(sig),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bac"
            "c61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  ASSERT_TRUE(HxEd25519Verify(pk.data(), nullptr, 0, sig.data(), 64));
  EXPECT_FALSE(HxEd25519Verify(pk.data(), nullptr, 0, sig.data(), 63));
  // S + L verifies the same equation but is not canonical.
  const auto s =
      TBigInteger::CreateFromBytes(TBigInteger::ReverseBytes(TBytes(sig.begin() + 32, sig.end())));
  const auto l = HexInt("1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed");
  const TBytes sl = TBigInteger::ReverseBytes(s->Add(*l)->GetBytesPadded(32));
  TBytes malleable = sig;
  std::copy(sl.begin(), sl.end(), malleable.begin() + 32);
  EXPECT_FALSE(HxEd25519Verify(pk.data(), nullptr, 0, malleable.data(), 64));
  // A key whose y is not below p does not decode.
  TBytes badKey(32, 0xff);
  badKey[31] = 0x7f;
  EXPECT_FALSE(HxEd25519IsValidPublicKey(badKey.data()));
  EXPECT_FALSE(HxEd25519Verify(badKey.data(), nullptr, 0, sig.data(), 64));
  EXPECT_TRUE(HxEd25519IsValidPublicKey(pk.data()));
  // y = 2 has no x on the curve.
  TBytes noX(32, 0);
  noX[0] = 2;
  EXPECT_FALSE(HxEd25519IsValidPublicKey(noX.data()));
}

}  // namespace
