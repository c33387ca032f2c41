/*
 * Checks modular powers, Barrett reduction, greatest common divisors, inverses, random values and
 * prime tests of the big integer. Expected results come from the vector file, from plain Multiply
 * and Modulo, or from 64-bit references computed here with 128-bit products. Barrett reduction
 * depends on a constant cached in the modulus object: MulMod and BarrettReduce need it in place,
 * ModPow or PrepareBarrett puts it there, and changing the modulus makes it invalid. A counting
 * byte source makes the layout of random limbs predictable, while the prime tests draw from the
 * shared random source.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "security/foundation/BigIntegerTestUtil.h"
#include "security/foundation/HxBigInteger.h"

namespace {

// Holds the full product of two 64-bit values before it is reduced. The __extension__ keyword
// keeps pedantic builds from warning about the non-standard type.
__extension__ using UInt128 = unsigned __int128;

// A deterministic Miller-Rabin for 64-bit values (the first twelve prime bases decide every
// n below 2^64), independent of the code under test.
bool IsPrime64(UInt64 n) {
  if (n < 2) return false;
  // Settles the bases themselves and all their multiples. What remains is odd and above 37, so n -
  // 1 is even and each base below is less than n.
  for (UInt64 p : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37})
    if (n % p == 0) return n == p;
  auto mulmod = [n](UInt64 a, UInt64 b) { return UInt64(UInt128(a) * b % n); };
  UInt64 d = n - 1;
  // Splits n - 1 into d * 2^s with d odd. For n = 41, 40 becomes 5 * 2^3.
  int s = 0;
  while ((d & 1) == 0) d >>= 1, ++s;
  for (UInt64 a : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37}) {
    UInt64 x = 1, base = a, e = d;
    // Computes a^d mod n by square and multiply, taking the bits of e from the lowest up.
    for (; e; e >>= 1, base = mulmod(base, base))
      if (e & 1) x = mulmod(x, base);
    if (x == 1 || x == n - 1) continue;
    bool witness = true;
    // Squares at most s - 1 times in search of n - 1; if it never appears, a proves n composite.
    // For n = 41 and a = 2, x starts at 32, and 32^2 = 1024 leaves 40, which is n - 1, so base 2
    // is passed.
    for (int r = 1; r < s && witness; ++r) {
      x = mulmod(x, x);
      witness = x != n - 1;
    }
    if (witness) return false;
  }
  return true;
}

// Random bytes from a counter, to see what GenRandomBits does with known input.
class TCountingRandom final : public IHxRandom {
 public:
  explicit TCountingRandom(Byte start) : next_(start) {}
  // The seed is ignored, so the bytes depend on the start value and on how many were drawn before.
  void Seed(const TBytes&) override {}
  void Random(void* Buffer, Integer Offset, Integer Count) override {
    Random(static_cast<Byte*>(Buffer) + Offset, Count);
  }
  void Random(void* Buffer, Integer Count) override {
    for (Integer i = 0; i < Count; ++i) static_cast<Byte*>(Buffer)[i] = next_++;
  }

 private:
  // Carries on from one call to the next, so a draw continues where the previous one stopped.
  Byte next_;
};

}  // namespace

TEST(BigIntegerVectors, ModPowGcdAndInverse) {
  for (const TVectorLine& v : VectorsOf("modpow")) {
    auto b = Hex(v.fields[1]), e = Hex(v.fields[2]), m = Hex(v.fields[3]);
    ExpectValue(*b->ModPow(*e, *m), v.fields[4], v);
  }
  for (const TVectorLine& v : VectorsOf("gcd"))
    ExpectValue(*Hex(v.fields[1])->Gcd(*Hex(v.fields[2])), v.fields[3], v);
  for (const TVectorLine& v : VectorsOf("modinv")) {
    auto a = Hex(v.fields[1]), m = Hex(v.fields[2]);
    // An operand that shares a factor with the modulus has no inverse; the vector says none and
    // the call must throw.
    if (v.fields[3] == "none")
      EXPECT_EQ(ErrorOf([&] { a->ModInverse(*m); }), seValueHasNoInverse) << "line " << v.number;
    else
      ExpectValue(*a->ModInverse(*m), v.fields[3], v);
  }
}

TEST(BigIntegerModular, ModPowEdges) {
  EXPECT_EQ(Int(2)->ModPow(*Int(10), *Int(1000))->ToString(), "24");
  // 2^10 = 1024 leaves 24 modulo 1000, and a negative modulus counts by its magnitude.
  EXPECT_EQ(Int(2)->ModPow(*Int(10), *Int(-1000))->ToString(), "24");
  // The moduli are odd and even, and the last, 2^32, needs a second limb.
  for (Int64 m : {Int64(2), Int64(7), Int64(1000), Int64(0x100000000)})
    EXPECT_EQ(Int(12345)->ModPow(*Int(0), *Int(m))->ToString(), "1") << m;
  // Everything is 0 modulo 1.
  EXPECT_EQ(Int(5)->ModPow(*Int(0), *Int(1))->ToString(), "0");
  EXPECT_EQ(Int(5)->ModPow(*Int(3), *Int(-1))->ToString(), "0");
  EXPECT_EQ(Int(0)->ModPow(*Int(5), *Int(7))->ToString(), "0");
  // A negative base is refused with the same code as a negative exponent. An exponent of zero is
  // valid, as the loop above shows.
  EXPECT_EQ(ErrorOf([] { Int(-2)->ModPow(*Int(3), *Int(7)); }), seNotPositiveExponents);
  EXPECT_EQ(ErrorOf([] { Int(2)->ModPow(*Int(-1), *Int(7)); }), seNotPositiveExponents);
  EXPECT_EQ(ErrorOf([] { Int(2)->ModPow(*Int(3), *Int(0)); }), seInvalidInputArgs);
  // Fermat on the largest 64-bit prime, odd and even paths agreeing with a 64-bit reference.
  auto p = TBigInteger::CreateInt64(-59, true);  // 2^64 - 59
  EXPECT_EQ(Int(3)->ModPow(*p->SubtractInt(1), *p)->ToString(), "1");
  // 2^64 - 58 is even, and n below is the same number. The exponent e is p - 1 = 2^64 - 60.
  auto even = p->AddInt(1);
  UInt64 expected = 1, base = 3, e = 0xFFFFFFFFFFFFFFC4ULL, n = 0xFFFFFFFFFFFFFFC6ULL;
  for (; e; e >>= 1, base = UInt64(UInt128(base) * base % n))
    if (e & 1) expected = UInt64(UInt128(expected) * base % n);
  // The result may exceed the signed 64-bit range, so its bits are compared as unsigned.
  EXPECT_EQ(UInt64(Int(3)->ModPow(*p->SubtractInt(1), *even)->GetInt64Value()), expected);
}

TEST(BigIntegerModular, BarrettCache) {
  auto m = Hex("F123456789ABCDEF0123456789ABCDEF1");
  auto a = Hex("123456789ABCDEF0123456789ABCDEF"), b = Hex("FEDCBA9876543210FEDCBA987654321");
  EXPECT_EQ(ErrorOf([&] { a->MulMod(*b, *m); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { a->BarrettReduce(*m); }), seInvalidInputArgs);
  a->ModPow(*Int(3), *m);  // leaves the cache on m
  const std::string expected = HexOf(*a->Multiply(*b)->Modulo(*m));
  EXPECT_EQ(HexOf(*a->MulMod(*b, *m)), expected);
  m->ResetModulusCache();
  EXPECT_EQ(ErrorOf([&] { a->MulMod(*b, *m); }), seInvalidInputArgs);
  m->PrepareBarrett();
  // Preparing twice must leave a usable constant, so callers need not ask whether it is there
  // already.
  m->PrepareBarrett();
  EXPECT_EQ(HexOf(*a->MulMod(*b, *m)), expected);

  // Results lie below the modulus, also near the top of the constant's range and beyond it.
  auto mMinus1 = m->SubtractInt(1);
  // The largest product that two reduced factors can give.
  auto square = mMinus1->Multiply(*mMinus1);
  EXPECT_EQ(HexOf(*square->BarrettReduce(*m)), HexOf(*square->Modulo(*m)));
  // m has 132 bits and so five limbs; top is 2^320 - 1, ten limbs of ones. Its square further down
  // is far longer than any product of two reduced factors.
  auto top = Int(1)->ShiftLeft(32 * 2 * Integer(m->GetLimbs().size()))->SubtractInt(1);
  EXPECT_EQ(HexOf(*top->BarrettReduce(*m)), HexOf(*top->Modulo(*m)));
  auto beyond = top->Multiply(*top);
  EXPECT_EQ(HexOf(*beyond->BarrettReduce(*m)), HexOf(*beyond->Modulo(*m)));
  EXPECT_EQ(HexOf(*Int(-5)->BarrettReduce(*m)), HexOf(*Int(-5)->Modulo(*m)));

  // A modulus changed in place gets a new constant, never the old one.
  m->Assign(Hex("FEDCBA98765432100123456789ABCDEF3").get());
  EXPECT_EQ(ErrorOf([&] { a->MulMod(*b, *m); }), seInvalidInputArgs);
  m->PrepareBarrett();
  EXPECT_EQ(HexOf(*a->MulMod(*b, *m)), HexOf(*a->Multiply(*b)->Modulo(*m)));
  // Lengthens m from 132 to 201 bits. The constant prepared just before belongs to the old value
  // and must not be used.
  m->SetBit(200);
  EXPECT_EQ(ErrorOf([&] { a->MulMod(*b, *m); }), seInvalidInputArgs);

  EXPECT_EQ(ErrorOf([] { Int(0)->PrepareBarrett(); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([] { Int(-7)->PrepareBarrett(); }), seInvalidInputArgs);
}

TEST(BigIntegerModular, OneModulusManyThreads) {
  auto m = Hex("E0A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F1");
  auto x = Hex("123456789ABCDEF0123456789ABCDEF0123456789ABCDEF");
  // The references are computed on one thread before the others start, this one without Barrett
  // reduction.
  const std::string expected = HexOf(*x->Multiply(*x)->Modulo(*m));
  const std::string expectedPow = HexOf(*x->ModPow(*Int(65537), *m));
  // The ModPow above left its constant on m. Dropping it makes the threads build it themselves
  // while they share m.
  m->ResetModulusCache();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // ModPow has to come first in each thread: it leaves the constant that MulMod needs, and
        // nothing else here prepares it.
        if (HexOf(*x->ModPow(*Int(65537), *m)) != expectedPow) ++wrong;
        if (HexOf(*x->MulMod(*x, *m)) != expected) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST(BigIntegerModular, GcdAndInverseEdges) {
  // The divisor of 0 and 0 is 0 by convention, signs are dropped, and the divisor of 7 and 0 is 7.
  EXPECT_EQ(Int(0)->Gcd(*Int(0))->ToString(), "0");
  EXPECT_EQ(Int(-12)->Gcd(*Int(18))->ToString(), "6");
  EXPECT_EQ(Int(7)->Gcd(*Int(0))->ToString(), "7");
  // 3 * 5 = 15 = 2 * 7 + 1. Both 10 and -4 are congruent to 3 modulo 7, so they share the inverse
  // 5.
  EXPECT_EQ(Int(3)->ModInverse(*Int(7))->ToString(), "5");
  EXPECT_EQ(Int(1)->ModInverse(*Int(1000))->ToString(), "1");
  EXPECT_EQ(Int(10)->ModInverse(*Int(7))->ToString(), "5");  // reduced first
  EXPECT_EQ(Int(-4)->ModInverse(*Int(7))->ToString(), "5");
  // The common divisors are 2, 3 and 7, so none of these pairs has an inverse. A zero or negative
  // modulus gets a different error code below.
  for (auto c : {std::pair<Int64, Int64>{2, 4}, {3, 9}, {0, 7}})
    EXPECT_EQ(ErrorOf([&] { Int(c.first)->ModInverse(*Int(c.second)); }), seValueHasNoInverse)
        << c.first << " " << c.second;
  EXPECT_EQ(ErrorOf([] { Int(3)->ModInverse(*Int(0)); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([] { Int(3)->ModInverse(*Int(-7)); }), seInvalidInputArgs);
}

TEST(BigIntegerRandom, GenRandomBits) {
  auto rand = std::make_shared<TCountingRandom>(0x40);
  TBigInteger x;
  x.GenRandomBits(32, rand);
  // The bytes 40 41 42 43 as limb 0, its two top bits set.
  EXPECT_EQ(x.GetLimbs(), std::vector<UInt32>{0xC3424140});
  // The next bytes 44 to 47 fill limb 0, and the single bit of limb 1 is forced to 1. Bit 31 stays
  // clear, so the second highest bit is not forced when the top limb has room for just one bit.
  x.GenRandomBits(33, rand);
  EXPECT_EQ(x.GetLimbs(), (std::vector<UInt32>{0x47464544, 1}));
  x.GenRandomBits(1, rand);
  EXPECT_EQ(x.ToString(), "1");
  // Zero bits must clear the value left by the earlier calls on the same object.
  x.GenRandomBits(0, rand);
  EXPECT_EQ(x.ToString(), "0");
  for (UInt32 bits : {2u, 31u, 63u, 64u, 65u, 1000u, 1024u}) {
    x.GenRandomBits(bits, SharedRandom());
    EXPECT_EQ(x.BitCount(), Integer(bits));
    // The second highest bit is checked only for sizes that fill whole limbs; for other sizes the
    // test relies on the exact bit count alone.
    if (bits % 32 == 0) {
      EXPECT_TRUE(x.TestBit(bits - 2));
    }
  }
  // A missing random source must raise a plain Exception. The EHxError handler stands first, so
  // that such an error cannot pass as the general one.
  try {
    x.GenRandomBits(8, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const EHxError&) {
    ADD_FAILURE() << "EHxError";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Internal Error");
  }
  EXPECT_THROW(TBigInteger::GenPseudoPrime(64, 20, nullptr), Exception);
}

TEST(BigIntegerPrimes, KnownPrimesAndComposites) {
  // The numbers are decimal text because many exceed 64 bits. The sign does not count: -2 and -3
  // are expected to be prime.
  struct Case {
    const char* decimal;
    bool prime;
  };
  const Case cases[] = {
      {"0", false},
      {"1", false},
      {"2", true},
      {"3", true},
      {"-2", true},
      {"-3", true},
      {"4", false},
      {"2001", false},
      {"-2001", false},
      {"1999", true},
      {"2003", true},
      {"4012009", false},  // 2003^2
      {"4294967291", true},
      {"18446744073709551557", true},
      // Mersenne primes 2^127 - 1 and 2^521 - 1, and 2^128 + 1 (composite)
      {"170141183460469231731687303715884105727", true},
      {"686479766013060971498190079908139321726943530014330540939446345918554318339765605212255964"
       "0661454554977296311391480858037121987999716643812574028291115057151",
       true},
      {"340282366920938463463374607431768211457", false},
      // Carmichael numbers
      {"561", false},
      {"41041", false},
      {"825265", false},
      {"321197185", false},
      {"5394826801", false},
      {"232250619601", false},
      {"9746347772161", false},
      // Strong pseudoprimes to the first prime bases
      {"2047", false},
      {"1373653", false},
      {"25326001", false},
      {"3215031751", false},
      {"2152302898747", false},
      {"3474749660383", false},
      {"341550071728321", false},
      {"3825123056546413051", false},
      {"318665857834031151167461", false},
      {"3317044064679887385961981", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TBigInteger::CreateFromText(c.decimal, 10)->IsProbablePrime(20), c.prime)
        << c.decimal;
  // A product of two 64-bit primes passes trial division and must fail the rounds.
  auto p = TBigInteger::CreateInt64(-59, true), q = TBigInteger::CreateInt64(-83, true);
  EXPECT_FALSE(p->Multiply(*q)->IsProbablePrime(20));
}

TEST(BigIntegerPrimes, EverySmallPrimeIsPrime) {
  // Each is tested many times, so a base drawn outside 2 .. v - 2 would show.
  int primes = 0;
  // The range runs past 2000 so that primes beyond the table are met too. Small values get 200
  // repetitions because a wrongly drawn base is most likely there.
  for (Int64 v = 0; v < 2100; ++v) {
    bool expected = IsPrime64(UInt64(v));
    primes += expected;
    for (int i = 0; i < (v < 50 ? 200 : 3); ++i) {
      ASSERT_EQ(Int(v)->IsProbablePrime(8), expected) << v;
      if (v > 3 && (v & 1)) {
        ASSERT_EQ(Int(v)->RabinMillerTest(8), expected) << v;
      }
    }
  }
  EXPECT_EQ(primes, 303 + 14);  // the table's 303 and the 14 primes from 2003 to 2099
}

TEST(BigIntegerPrimes, RabinMillerAlone) {
  // With zero rounds no base is tried, so odd values above 3 pass even when composite, such as 9.
  // Even values above 2 are rejected without any round.
  for (Int64 v : {Int64(5), Int64(9), Int64(15), Int64(561), Int64(3215031751)})
    EXPECT_TRUE(Int(v)->RabinMillerTest(0)) << v;
  for (Int64 v : {4, 6, 100}) EXPECT_FALSE(Int(v)->RabinMillerTest(0)) << v;
  EXPECT_FALSE(Int(1)->RabinMillerTest(5));
  EXPECT_TRUE(Int(2)->RabinMillerTest(5));
  EXPECT_TRUE(Int(-3)->RabinMillerTest(5));
  // 3215031751 is a strong pseudoprime to 2, 3, 5 and 7; random bases find it out.
  EXPECT_FALSE(Int(3215031751LL)->RabinMillerTest(20));
}

TEST(BigIntegerPrimes, GenPseudoPrime) {
  for (int i = 0; i < 20; ++i) {
    auto p = TBigInteger::GenPseudoPrime(64, 20, SharedRandom());
    EXPECT_EQ(p->BitCount(), 64);
    // With bits 63 and 62 set, p is at least 3 * 2^62. The product of two such primes is then at
    // least 9 * 2^124 and fills all 128 bits.
    EXPECT_TRUE(p->TestBit(63) && p->TestBit(62) && p->IsOdd());
    EXPECT_TRUE(IsPrime64(UInt64(p->GetInt64Value()))) << p->ToString();
  }
  // The requested length must also hold for small sizes; with 2 bits the only candidates are 2 and
  // 3.
  for (Integer bits : {2, 3, 17, 40}) {
    auto p = TBigInteger::GenPseudoPrime(bits, 10, SharedRandom());
    EXPECT_EQ(p->BitCount(), bits);
    EXPECT_TRUE(IsPrime64(UInt64(p->GetInt64Value()))) << p->ToString();
  }
  // This prime is too large for IsPrime64, so modular powers check it instead.
  auto big = TBigInteger::GenPseudoPrime(512, 10, SharedRandom());
  EXPECT_EQ(big->BitCount(), 512);
  // Fermat's little theorem for a few bases.
  for (Int64 a : {2, 3, 65537})
    EXPECT_EQ(Int(a)->ModPow(*big->SubtractInt(1), *big)->ToString(), "1");
  // The smallest prime, 2, already needs two bits, so shorter lengths are refused.
  for (Integer bits : {1, 0, -5})
    EXPECT_EQ(ErrorOf([&] { TBigInteger::GenPseudoPrime(bits, 10, SharedRandom()); }),
              seInvalidInputArgs);
}
