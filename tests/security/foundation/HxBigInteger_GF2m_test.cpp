/*
 * Checks arithmetic on polynomials over GF(2), where the bits of a big integer are the
 * coefficients and addition is XOR. Reduction reads an exponent list kept with the polynomial, so
 * the tests prepare that list before they multiply, divide or reduce by it. Known answers from the
 * vector file cover large operands, while GF(8) is small enough to follow by hand. The word
 * products underneath are compared with a bit-by-bit loop, and one polynomial is finally shared by
 * several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "security/foundation/BigIntegerTestUtil.h"
#include "security/foundation/HxBigInteger.h"

namespace {

// Parses the field polynomial and builds its exponent list at once. Without that step the
// reduction fails with seInvalidInputArgs, as ExponentLists shows.
TBigIntegerPtr Polynomial(const std::string& hex) {
  auto p = Hex(hex);
  p->PreparePolynomialExponents();
  return p;
}

}  // namespace

TEST(BigIntegerVectors, BinaryFields) {
  for (const TVectorLine& v : VectorsOf("gf2mul")) {
    auto a = Hex(v.fields[1]), b = Hex(v.fields[2]), p = Polynomial(v.fields[3]);
    ExpectValue(*a->GF2mMultiplyMod(*b, *p), v.fields[4], v);
    // The product must not depend on which operand is the receiver.
    ExpectValue(*b->GF2mMultiplyMod(*a, *p), v.fields[4], v);
  }
  for (const TVectorLine& v : VectorsOf("gf2sqr")) {
    auto a = Hex(v.fields[1]), p = Polynomial(v.fields[2]);
    ExpectValue(*a->GF2mSquareMod(*p), v.fields[3], v);
    // A square must also come out of the general product, both with one object as the two operands
    // and with a separate object of equal value.
    ExpectValue(*a->GF2mMultiplyMod(*a, *p), v.fields[3], v);
    ExpectValue(*a->GF2mMultiplyMod(*Hex(v.fields[1]), *p), v.fields[3], v);
  }
  for (const TVectorLine& v : VectorsOf("gf2red"))
    ExpectValue(*Hex(v.fields[1])->GF2mReduce(*Polynomial(v.fields[2])), v.fields[3], v);
  for (const TVectorLine& v : VectorsOf("gf2inv")) {
    auto a = Hex(v.fields[1]), p = Polynomial(v.fields[2]);
    // The word none in the vector marks an element without an inverse, so an error is expected in
    // place of a value.
    if (v.fields[3] == "none") {
      EXPECT_EQ(ErrorOf([&] { a->GF2mModInverse(*p); }), seInvalidInputArgs) << v.number;
      continue;
    }
    ExpectValue(*a->GF2mModInverse(*p), v.fields[3], v);
    // Dividing 1 by a must give the inverse of a, so the same answer checks the division.
    ExpectValue(*Int(1)->GF2mDivideMod(*a, *p), v.fields[3], v);
  }
}

TEST(BigIntegerGF2m, ExponentLists) {
  // 0xC9 is 1100 1001 in binary and supplies the exponents 7, 6, 3 and 0. The list runs from the
  // highest exponent down and includes the constant term.
  auto pentanomial = Int(1)->ShiftLeft(163)->BitOr(*Int(0xC9));
  EXPECT_EQ(pentanomial->GetPolynomialExponents(), (std::vector<Integer>{163, 7, 6, 3, 0}));
  auto trinomial = Int(1)->ShiftLeft(233)->BitOr(*Int(1)->ShiftLeft(74))->BitOr(*Int(1));
  EXPECT_EQ(trinomial->GetPolynomialExponents(), (std::vector<Integer>{233, 74, 0}));
  // Compares addresses, not contents: repeated calls must return a reference to one stored list.
  EXPECT_EQ(&trinomial->GetPolynomialExponents(), &trinomial->GetPolynomialExponents());

  // Four set bits, five without the constant term, and a negative value are no field
  // polynomials; reducing by them fails too.
  for (Int64 bad : {0x1B, 0x3E, -0xB})
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto p = Int(bad);
      EXPECT_EQ(ErrorOf([&] { p->PreparePolynomialExponents(); }), seInvalidInputArgs) << bad;
      EXPECT_EQ(ErrorOf([&] { Int(5)->GF2mReduce(*p); }), seInvalidInputArgs) << bad;
    }
  // The list is not built by the reduction.
  EXPECT_EQ(ErrorOf([] { Int(5)->GF2mReduce(*Int(11)); }), seInvalidInputArgs);
  // A polynomial changed in place must be prepared again.
  auto p = Polynomial("B");
  // The list was built for 1011, exponents 3, 1 and 0. With bit 5 set the value is 101011, so that
  // list no longer describes it and the reduction must refuse to use it.
  p->SetBit(5);
  EXPECT_EQ(ErrorOf([&] { Int(5)->GF2mReduce(*p); }), seInvalidInputArgs);
}

TEST(BigIntegerGF2m, SmallField) {
  auto p = Polynomial("B");  // x^3 + x + 1
  // 4 is x^2, and its square x^4 = x * x^3 becomes x * (x + 1) = x^2 + x, which is 6.
  EXPECT_EQ(Int(4)->GF2mSquareMod(*p)->ToString(), "6");
  EXPECT_EQ(Int(3)->GF2mMultiplyMod(*Int(3), *p)->ToString(), "5");
  // x * (x^2 + 1) = x^3 + x, and with x^3 = x + 1 this leaves 1, so the inverse of 2 is 5.
  EXPECT_EQ(Int(2)->GF2mModInverse(*p)->ToString(), "5");
  EXPECT_EQ(Int(1)->GF2mDivideMod(*Int(2), *p)->ToString(), "5");
  // 6 has degree 2, below the degree 3 of p, so it comes back unchanged.
  EXPECT_EQ(Int(6)->GF2mReduce(*p)->ToString(), "6");
  EXPECT_EQ(ErrorOf([&] { Int(0)->GF2mModInverse(*p); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { Int(-3)->GF2mSquareMod(*p); }), seInvalidInputArgs);
  // Every non-zero element of GF(8) times its inverse is 1.
  for (Int64 a = 1; a < 8; ++a)
    EXPECT_EQ(Int(a)->GF2mMultiplyMod(*Int(a)->GF2mModInverse(*p), *p)->ToString(), "1") << a;
  // A reducible trinomial: x^2 + 1 = (x + 1)^2 has no inverse of x + 1.
  EXPECT_EQ(ErrorOf([] { Int(3)->GF2mModInverse(*Polynomial("5")); }), seInvalidInputArgs);
}

TEST(BigIntegerGF2m, WordProducts) {
  // Against a bit-by-bit carry-less product.
  auto clmul = [](UInt32 a, UInt32 b) {
    UInt64 r = 0;
    // Widening a before the shift keeps the bits that move past position 31. For 3 and 3 the loop
    // gives 3 ^ 6 = 5, where an integer product would give 9.
    for (int i = 0; i < 32; ++i)
      if ((b >> i) & 1) r ^= UInt64(a) << i;
    return r;
  };
  const UInt32 words[] = {0,          1,          2,          3,          0x80000000,
                          0x40000000, 0xC0000000, 0xFFFFFFFF, 0x12345678, 0x9ABCDEF0,
                          0xDEADBEEF, 0x55555555, 0xAAAAAAAA};
  for (UInt32 a : words)
    for (UInt32 b : words) {
      UInt32 hi, lo;
      TBigInteger::GF2mMultiplyWords(hi, lo, a, b);
      EXPECT_EQ((UInt64(hi) << 32) | lo, clmul(a, b)) << std::hex << a << " " << b;
    }
  UInt32 hi, lo;
  TBigInteger::GF2mMultiplyWords(hi, lo, 0xFFFFFFFF, 0xFFFFFFFF);
  // Squaring over GF(2) moves bit i to bit 2i, because each mixed term occurs twice and cancels.
  // All ones therefore leave just the even bits 0 to 62.
  EXPECT_EQ(hi, 0x55555555u);
  EXPECT_EQ(lo, 0x55555555u);

  UInt32 r[4];
  // The factors are passed high word first, but the result is stored low word first. The middle
  // terms carry x^32 and so straddle r[1] and r[2].
  TBigInteger::GF2mMultiply2x2(r, 0x9ABCDEF0, 0x12345678, 0xDEADBEEF, 0xC0000001);
  // (A1 x^32 + A0)(B1 x^32 + B0), term by term.
  UInt64 hh = clmul(0x9ABCDEF0, 0xDEADBEEF), ll = clmul(0x12345678, 0xC0000001),
         mid = clmul(0x9ABCDEF0, 0xC0000001) ^ clmul(0x12345678, 0xDEADBEEF);
  EXPECT_EQ(r[0], UInt32(ll));
  EXPECT_EQ(r[1], UInt32(ll >> 32) ^ UInt32(mid));
  EXPECT_EQ(r[2], UInt32(hh) ^ UInt32(mid >> 32));
  EXPECT_EQ(r[3], UInt32(hh >> 32));
}

TEST(BigIntegerGF2m, WordBitLength) {
  // The pairs sit on both sides of each byte boundary, such as 255 with 8 bits and 256 with 9.
  // Zero has length 0.
  const std::pair<UInt32, Integer> cases[] = {{0, 0},         {1, 1},          {255, 8},
                                              {256, 9},       {0xFFFF, 16},    {0x10000, 17},
                                              {0xFFFFFF, 24}, {0x1000000, 25}, {0x80000000, 32}};
  for (auto [w, bits] : cases) EXPECT_EQ(TBigInteger::WordBitLength(w), bits) << w;
}

TEST(BigIntegerGF2m, OnePolynomialManyThreads) {
  // x^233 + x^74 + 1, prepared by whichever thread comes first.
  auto p = Int(1)->ShiftLeft(233)->BitOr(*Int(1)->ShiftLeft(74))->BitOr(*Int(1));
  // Both values have fewer than 233 bits, so they are already reduced. Otherwise the quotient
  // below would equal a only modulo p, and IsEqual would fail.
  auto a = Hex("1234567890ABCDEF1234567890ABCDEF1234567890ABCDEF1234567890"),
       b = Hex("FEDCBA0987654321FEDCBA0987654321FEDCBA0987654321FEDCBA098");
  std::atomic<int> inverses{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      p->PreparePolynomialExponents();
      for (int i = 0; i < 50; ++i) {
        // Multiplying by b and dividing by b must return a. Six threads with 50 rounds each make
        // the 300 matches expected after the joins.
        auto product = a->GF2mMultiplyMod(*b, *p);
        if (product->GF2mDivideMod(*b, *p)->IsEqual(*a)) ++inverses;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(inverses, 300);
}
