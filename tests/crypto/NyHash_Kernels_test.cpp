/*
 * Runs the SHA-1 and SHA-256 block compression functions directly, without the hash classes. One
 * test starts from the standard initial states and compresses a hand-padded "abc" block; the other
 * gives the portable and accelerated variants the same random state and block and compares the
 * results. Accelerated functions are called only when HasShaExtensions reports support.
 */
#include "crypto/NyHash_Kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "TestUtil.h"
#include "crypto/NyCryptoUtils.h"

namespace {

// The single padded block of the message "abc".
TBytes AbcBlock() {
  TBytes b(64, 0);
  b[0] = 'a';
  b[1] = 'b';
  b[2] = 'c';
  // Padding starts with a single 1 bit; the zeros after it run up to the 8-byte big-endian length
  // at offset 56.
  b[3] = 0x80;
  b[63] = 24;  // bit length
  return b;
}

// Writes the state words as big-endian bytes, the order used in a digest, so 0xa9993e36 reads
// a9993e36 on any host.
std::string Words(const UInt32* w, int n) {
  TBytes b(size_t(4 * n));
  for (int i = 0; i < n; ++i) PutUInt32BE(w[i], b.data(), 4 * i);
  return ToHex(b);
}

using Compress = void (*)(UInt32*, const Byte*);

struct Kernel {
  const char* name;
  Compress compress;
  int words;
  bool accelerated;
};

const Kernel Kernels[] = {
    {"SHA-1 portable", &Sha1CompressPortable, 5, false},
    {"SHA-1 accelerated", &Sha1CompressAccelerated, 5, true},
    {"SHA-256 portable", &Sha256CompressPortable, 8, false},
    {"SHA-256 accelerated", &Sha256CompressAccelerated, 8, true},
};

TEST(NyHashKernels, EveryVariantGivesTheAbcDigest) {
  const UInt32 sha1Iv[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
  const UInt32 sha256Iv[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                              0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
  TBytes block = AbcBlock();
  for (const Kernel& k : Kernels) {
    if (k.accelerated && !HasShaExtensions()) continue;
    UInt32 state[8];
    std::memcpy(state, k.words == 5 ? sha1Iv : sha256Iv, sizeof(UInt32) * size_t(k.words));
    k.compress(state, block.data());
    EXPECT_EQ(Words(state, k.words),
              k.words == 5 ? "a9993e364706816aba3e25717850c26c9cd0d89d"
                           : "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")
        << k.name;
  }
}

TEST(NyHashKernels, AcceleratedMatchesPortableOnRandomInput) {
  if (!HasShaExtensions()) GTEST_SKIP() << "the CPU has no SHA extensions";
  std::mt19937 rng(12345);
  // One byte more than a block, because the kernels read from buf.data() + 1 to get an unaligned
  // address.
  TBytes buf(65);
  for (int round = 0; round < 2000; ++round) {
    for (Byte& b : buf) b = Byte(rng());
    UInt32 s[8], p1[8], a1[8];
    for (UInt32& w : s) w = UInt32(rng());
    std::memcpy(p1, s, sizeof s);
    std::memcpy(a1, s, sizeof s);
    Sha1CompressPortable(p1, buf.data() + 1);
    Sha1CompressAccelerated(a1, buf.data() + 1);
    ASSERT_EQ(Words(a1, 5), Words(p1, 5)) << "SHA-1 round " << round;
    // SHA-1 has overwritten both copies, so the common start state is restored for SHA-256.
    std::memcpy(p1, s, sizeof s);
    std::memcpy(a1, s, sizeof s);
    Sha256CompressPortable(p1, buf.data() + 1);
    Sha256CompressAccelerated(a1, buf.data() + 1);
    ASSERT_EQ(Words(a1, 8), Words(p1, 8)) << "SHA-256 round " << round;
  }
}

}  // namespace
