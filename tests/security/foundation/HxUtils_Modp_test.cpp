#include "security/foundation/HxUtils_Modp.h"

#include <gtest/gtest.h>

#include "security/foundation/BigIntegerTestUtil.h"

TEST(ModpPrimes, MatchThePublishedFormula) {
  const std::pair<int, const std::unique_ptr<TBigInteger>*> globals[] = {
      {1024, &ModpPrime1024}, {1536, &ModpPrime1536}, {2048, &ModpPrime2048},
      {3072, &ModpPrime3072}, {4096, &ModpPrime4096}, {6144, &ModpPrime6144},
      {8192, &ModpPrime8192}};
  // Built at load.
  for (auto [bits, global] : globals) ASSERT_TRUE(*global) << bits;

  // From p = 2^n - 2^(n-64) - 1 + 2^64 * (floor(2^(n-130) pi) + k), computed by the script.
  size_t seen = 0;
  for (const TVectorLine& v : VectorsOf("modp")) {
    const int bits = std::stoi(v.fields[1]);
    for (auto [size, global] : globals) {
      if (size != bits) continue;
      ++seen;
      const TBigInteger& p = **global;
      EXPECT_EQ(HexOf(p), v.fields[2]) << bits;
      EXPECT_EQ(p.BitCount(), bits);
      // 64 one bits at both ends.
      auto ones = Int(1)->ShiftLeft(64)->SubtractInt(1);
      EXPECT_TRUE(p.BitAnd(*ones)->IsEqual(*ones)) << bits;
      EXPECT_TRUE(p.ShiftRight(bits - 64)->IsEqual(*ones)) << bits;
    }
  }
  EXPECT_EQ(seen, 7u);
}

TEST(ModpPrimes, SafePrimes) {
  // p and (p - 1) / 2 are prime; the larger sizes take long, so the smaller three are checked.
  for (const auto* global : {&ModpPrime1024, &ModpPrime1536, &ModpPrime2048}) {
    const TBigInteger& p = **global;
    EXPECT_TRUE(p.IsProbablePrime(3)) << p.BitCount();
    EXPECT_TRUE(p.ShiftRight(1)->IsProbablePrime(3)) << p.BitCount();
    // 2 generates the subgroup of order q = (p - 1) / 2.
    EXPECT_EQ(Int(2)->ModPow(*p.ShiftRight(1), p)->ToString(), "1");
  }
}

TEST(ModpPrimes, CreateAgainKeepsAndRebuilds) {
  const TBigInteger* before = ModpPrime2048.get();
  CreateModpPrimes();
  EXPECT_EQ(ModpPrime2048.get(), before);
  auto copy = TBigInteger::CreateCopy(*ModpPrime8192);
  FreeModpPrimes();
  EXPECT_FALSE(ModpPrime8192);
  CreateModpPrimes();
  ASSERT_TRUE(ModpPrime8192);
  EXPECT_TRUE(ModpPrime8192->IsEqual(*copy));
}
