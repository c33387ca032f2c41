// The random generator: its register, feedback table, byte order, seeding and locking.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "crypto/NyRNG.h"

namespace {

// Opens the generator's state to the tests.
class TProbe : public THxRandomLFSR {
 public:
  using THxRandomLFSR::area_;
  using THxRandomLFSR::cipher_;
  using THxRandomLFSR::feedback_;
  using THxRandomLFSR::regPosition_;
};

// An independent model of the byte generator: fills the buffer from its end.
TBytes ModelBytes(Byte reg[16], UInt32& pos, const UInt16* table, size_t n) {
  TBytes out(n);
  for (size_t k = n; k-- > 0;) {
    Byte c = reg[pos];
    out[k] = c;
    UInt16 f = table[c];
    reg[pos] = Byte(f);
    pos = (pos + 15) % 16;
    reg[pos] ^= Byte(f >> 8);
    pos = (pos + 2) % 16;
  }
  return out;
}

UInt16 CarrylessTimes87(Byte j) {
  UInt16 r = 0;
  for (int bit = 0; bit < 8; ++bit)
    if (j & (1 << bit)) r ^= UInt16(0x87 << bit);
  return r;
}

TEST(RNG, FeedbackTableIsTheCarrylessProductWithTheReversedTap) {
  TProbe g;
  EXPECT_EQ(g.SeedSize(), 128);
  EXPECT_EQ(g.feedback_[0], 0);
  EXPECT_EQ(g.feedback_[1], 0x87);
  EXPECT_EQ(g.feedback_[0x80], 0x4380);
  for (int j = 0; j < 256; ++j) EXPECT_EQ(g.feedback_[j], CarrylessTimes87(Byte(j))) << j;
}

TEST(RNG, OutputIsTheRegisterStreamThroughBlowfishCbc) {
  TProbe g;
  g.Seed(TBytes{1, 2, 3, 4, 5});
  Byte reg[16];
  std::memcpy(reg, g.area_, 16);
  UInt32 pos = g.regPosition_;
  EXPECT_EQ(pos, 0u);
  TBytes expected = ModelBytes(reg, pos, g.feedback_, 37);
  TBytes out(37);
  g.Random(out.data(), 37);
  // Decrypt with the generator's own cipher, whose chain restarts at its IV for every call.
  g.cipher_->DecryptBuffer(out.data(), 37);
  g.cipher_->ResetState();
  EXPECT_EQ(out, expected);
  EXPECT_EQ(g.regPosition_, pos);
  EXPECT_EQ(std::memcmp(g.area_, reg, 16), 0);
  EXPECT_EQ(g.DrawCounter(), 37);
}

TEST(RNG, SplitDrawsDifferFromOneDraw) {
  TProbe g;
  const TBytes seed{9, 8, 7, 6, 5, 4, 3, 2, 1};
  g.Seed(seed);
  TBytes whole(16);
  g.Random(whole.data(), 16);
  Byte regAfterWhole[16];
  std::memcpy(regAfterWhole, g.area_, 16);
  g.Seed(seed);
  TBytes split(16);
  g.Random(split.data(), 10);
  g.RandomRange(split.data(), 10, 6);
  EXPECT_NE(whole, split);
  // The register advanced the same way.
  EXPECT_EQ(std::memcmp(g.area_, regAfterWhole, 16), 0);
}

TEST(RNG, SeedBytesBeyondTheRegisterWrapAround) {
  TProbe g;
  TBytes twenty(20);
  for (size_t i = 0; i < 20; ++i) twenty[i] = Byte(i * 37 + 11);
  TBytes folded(twenty.begin(), twenty.begin() + 16);
  for (size_t i = 0; i < 4; ++i) folded[i] = Byte(folded[i] + twenty[16 + i]);
  g.Seed(twenty);
  TBytes a(24);
  g.Random(a.data(), 24);
  g.Seed(folded);
  TBytes b(24);
  g.Random(b.data(), 24);
  EXPECT_EQ(a, b);
}

TEST(RNG, SameSeedDifferentGenerators) {
  THxRandomLFSR a, b;
  const TBytes seed{1, 2, 3};
  a.Seed(seed);
  b.Seed(seed);
  TBytes x(32), y(32);
  a.Random(x.data(), 32);
  b.Random(y.data(), 32);
  EXPECT_NE(x, y);  // each generator stirs with its own randomly keyed cipher
  // The same generator reseeded the same way repeats itself.
  a.Seed(seed);
  TBytes z(32);
  a.Random(z.data(), 32);
  EXPECT_EQ(x, z);
}

TEST(RNG, CountBelowOneProducesNothing) {
  THxRandomLFSR g;
  TBytes buf(8, 0xAB);
  g.Random(buf.data(), 0);
  g.Random(buf.data(), -5);
  g.RandomRange(buf.data(), 2, 0);
  g.Random(nullptr, 4);
  EXPECT_EQ(buf, TBytes(8, 0xAB));
  EXPECT_EQ(g.DrawCounter(), 0);
}

TEST(RNG, SystemSeedingChangesTheState) {
  THxRandomLFSR g;
  g.Seed(nullptr, 0, 0);
  TBytes fixed(32);
  g.Random(fixed.data(), 32);
  g.Seed(nullptr, 0, 0);
  TBytes again(32);
  g.Random(again.data(), 32);
  EXPECT_EQ(fixed, again);  // Count 0: the fixed starting state
  g.Seed(nullptr, 0, -1);
  TBytes fresh(32);
  g.Random(fresh.data(), 32);
  EXPECT_NE(fresh, fixed);
}

TEST(RNG, BaseGenerator) {
  THxRandom g;
  EXPECT_EQ(g.SeedSize(), 32);
  g.Seed(TBytes{1, 2, 3, 4, 5});
  TBytes a(20);
  g.Random(a.data(), 20);
  g.Seed(TBytes{1, 2, 3, 4, 5});
  TBytes b(20);
  g.Random(b.data(), 20);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, TBytes(20, 0));
  EXPECT_EQ(g.DrawCounter(), 40);
}

TEST(RNG, SharedRandomServesManyThreads) {
  ASSERT_TRUE(SharedRandom());
  std::vector<std::thread> threads;
  std::vector<TBytes> results(8, TBytes(1000));
  for (size_t t = 0; t < results.size(); ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) SharedRandom()->Random(results[t].data(), 0, 1000);
    });
  for (auto& th : threads) th.join();
  for (size_t t = 1; t < results.size(); ++t) EXPECT_NE(results[t], results[0]);
  // Roughly uniform: every byte value turns up in 8000 bytes.
  int seen[256] = {};
  for (const TBytes& r : results)
    for (Byte b : r) seen[b]++;
  for (int v = 0; v < 256; ++v) EXPECT_GT(seen[v], 0) << v;
}

// The module's end drops only its own reference: a generator taken before it keeps working, and
// the next start makes a new one.
TEST(RNG, SharedRandomOutlivesTheModuleEndForItsHolders) {
  const IHxRandomRef held = SharedRandom();
  ASSERT_TRUE(held);
  NyRNGFinal();
  EXPECT_FALSE(SharedRandom());
  TBytes b(64);
  held->Random(b.data(), 0, 64);
  EXPECT_NE(b, TBytes(64, 0));
  NyRNGInit();
  const IHxRandomRef again = SharedRandom();
  ASSERT_TRUE(again);
  EXPECT_NE(again.get(), held.get());
  NyRNGInit();  // a second start keeps the generator
  EXPECT_EQ(SharedRandom().get(), again.get());
}

// Threads drawing while the module ends and starts again, over and over: each either finds no
// generator or draws from one that stays alive while it does.
TEST(RNG, SharedRandomSurvivesStartAndEndRacingWithDraws) {
  std::atomic<bool> stop{false};
  std::atomic<int> draws{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      Byte b[32];
      while (!stop.load()) {
        if (IHxRandomRef r = SharedRandom()) {
          r->Random(b, 0, sizeof b);
          draws.fetch_add(1);
        }
      }
    });
  for (int i = 0; i < 200; ++i) {
    NyRNGFinal();
    NyRNGInit();
  }
  stop = true;
  for (auto& th : threads) th.join();
  EXPECT_TRUE(SharedRandom());
  EXPECT_GT(draws.load(), 0);
}

}  // namespace
