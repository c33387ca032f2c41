#include <immintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "crypto/NyCipher.h"
#include "crypto/NyCryptoUtils.h"

namespace {

// The AES tables, derived from the field GF(2^8) with the polynomial 0x11B as FIPS 197 defines
// it: the S-box and its inverse, and four combined round tables per direction (SubBytes,
// ShiftRows and MixColumns of one byte, as big-endian column words).
struct TAesTables {
  Byte S[256];
  Byte InvS[256];
  UInt32 Te[4][256];
  UInt32 Td[4][256];
};

constexpr Byte XTime(Byte a) {
  return Byte((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
}

constexpr Byte Rotl8(Byte x, int n) {
  return Byte((x << n) | (x >> (8 - n)));
}

constexpr UInt32 Rotr32(UInt32 x, int n) {
  return (x >> n) | (x << (32 - n));
}

// In small steps, so that every compiler's constant-evaluation limit allows it: inverses come
// from the powers of the generator 3 (the inverse of 3^k is 3^(255-k)), multiples from doublings.
constexpr TAesTables MakeAesTables() {
  TAesTables t{};
  Byte pow[255] = {};
  Byte log[256] = {};
  Byte x = 1;
  for (int k = 0; k < 255; ++k) {
    pow[k] = x;
    log[x] = Byte(k);
    x = Byte(x ^ XTime(x));
  }
  for (int a = 0; a < 256; ++a) {
    Byte inv = a ? pow[(255 - log[a]) % 255] : 0;
    Byte s = Byte(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
    t.S[a] = s;
    t.InvS[s] = Byte(a);
  }
  for (int v = 0; v < 256; ++v) {
    Byte s = t.S[v];
    Byte s2 = XTime(s);
    UInt32 e = UInt32(s2) << 24 | UInt32(s) << 16 | UInt32(s) << 8 | Byte(s2 ^ s);
    Byte i = t.InvS[v];
    Byte i2 = XTime(i), i4 = XTime(i2), i8 = XTime(i4);
    UInt32 d = UInt32(Byte(i8 ^ i4 ^ i2)) << 24 | UInt32(Byte(i8 ^ i)) << 16 |
               UInt32(Byte(i8 ^ i4 ^ i)) << 8 | Byte(i8 ^ i2 ^ i);
    for (int k = 0; k < 4; ++k) {
      t.Te[k][v] = k ? Rotr32(e, 8 * k) : e;
      t.Td[k][v] = k ? Rotr32(d, 8 * k) : d;
    }
  }
  return t;
}

constexpr TAesTables kAes = MakeAesTables();
static_assert(kAes.S[0] == 0x63 && kAes.S[0x53] == 0xED && kAes.InvS[0x63] == 0);
static_assert(kAes.Te[0][0] == 0xC66363A5 && kAes.Td[0][0] == 0x51F4A750);

constexpr Integer kMaxRoundKeyWords = 60;

inline UInt32 SubWord(UInt32 w) {
  return UInt32(kAes.S[w >> 24]) << 24 | UInt32(kAes.S[(w >> 16) & 255]) << 16 |
         UInt32(kAes.S[(w >> 8) & 255]) << 8 | kAes.S[w & 255];
}

inline UInt32 InvMixColumn(UInt32 w) {
  return kAes.Td[0][kAes.S[w >> 24]] ^ kAes.Td[1][kAes.S[(w >> 16) & 255]] ^
         kAes.Td[2][kAes.S[(w >> 8) & 255]] ^ kAes.Td[3][kAes.S[w & 255]];
}

// Multiples of the GCM reduction polynomial for the four bits shifted out by a nibble step.
constexpr UInt16 kGhashReduce[16] = {0x0000, 0x1C20, 0x3840, 0x2460, 0x7080, 0x6CA0,
                                     0x48C0, 0x54E0, 0xE100, 0xFD20, 0xD940, 0xC560,
                                     0x9180, 0x8DA0, 0xA9C0, 0xB5E0};

// The CPU's features are read on first use, which may come before the run-time library's own
// detection has run (a cipher in a static object), hence the explicit initialisation.
bool CpuHasAesInstructions() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3");
  }();
  return has;
}

bool CpuHasCarrylessMultiply() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  }();
  return has;
}

// GCM numbers the bits of a block from the most significant bit of its first byte, so the
// carry-less multiply reads a block as a 128-bit value in reversed byte order.
__attribute__((target("ssse3"))) inline __m128i ReverseBytes(__m128i x) {
  const __m128i rev = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(x, rev);
}

// A 256-bit carry-less product as its low, middle and high parts; products of several blocks
// are summed in this form and reduced once.
struct TWideProduct {
  __m128i Lo, Mid, Hi;
};

__attribute__((target("pclmul,sse2"))) inline TWideProduct ClMul(__m128i a, __m128i b) {
  return {_mm_clmulepi64_si128(a, b, 0x00),
          _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x10), _mm_clmulepi64_si128(a, b, 0x01)),
          _mm_clmulepi64_si128(a, b, 0x11)};
}

__attribute__((target("pclmul,sse2"))) inline void ClMulAdd(TWideProduct& w, __m128i a, __m128i b) {
  w.Lo = _mm_xor_si128(w.Lo, _mm_clmulepi64_si128(a, b, 0x00));
  w.Mid = _mm_xor_si128(
      w.Mid, _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x10), _mm_clmulepi64_si128(a, b, 0x01)));
  w.Hi = _mm_xor_si128(w.Hi, _mm_clmulepi64_si128(a, b, 0x11));
}

// The product of the reversed values is the field product shifted right by one bit: shift the
// 256-bit value left by one, then reduce by x^128 + x^7 + x^2 + x + 1.
__attribute__((target("pclmul,sse2"))) inline __m128i Reduce(const TWideProduct& w) {
  __m128i lo = _mm_xor_si128(w.Lo, _mm_slli_si128(w.Mid, 8));
  __m128i hi = _mm_xor_si128(w.Hi, _mm_srli_si128(w.Mid, 8));
  __m128i carryLo = _mm_srli_epi32(lo, 31);
  __m128i carryHi = _mm_srli_epi32(hi, 31);
  lo = _mm_slli_epi32(lo, 1);
  hi = _mm_slli_epi32(hi, 1);
  const __m128i across = _mm_srli_si128(carryLo, 12);
  carryHi = _mm_slli_si128(carryHi, 4);
  carryLo = _mm_slli_si128(carryLo, 4);
  lo = _mm_or_si128(lo, carryLo);
  hi = _mm_or_si128(_mm_or_si128(hi, carryHi), across);
  // Reduction, first phase.
  __m128i t = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi32(lo, 31), _mm_slli_epi32(lo, 30)),
                            _mm_slli_epi32(lo, 25));
  const __m128i spill = _mm_srli_si128(t, 4);
  lo = _mm_xor_si128(lo, _mm_slli_si128(t, 12));
  // Second phase.
  __m128i u = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi32(lo, 1), _mm_srli_epi32(lo, 2)),
                            _mm_srli_epi32(lo, 7));
  u = _mm_xor_si128(_mm_xor_si128(u, spill), lo);
  return _mm_xor_si128(hi, u);
}

__attribute__((target("pclmul,sse2"))) inline __m128i GfMultiply(__m128i a, __m128i b) {
  return Reduce(ClMul(a, b));
}

// x := x * H, x a block as GCM writes it, H given as its reversed halves.
__attribute__((target("pclmul,ssse3"))) void GhashWithInstructions(Byte* x, UInt64 hHigh,
                                                                   UInt64 hLow) {
  const __m128i h = _mm_set_epi64x(static_cast<long long>(hHigh), static_cast<long long>(hLow));
  auto* p = reinterpret_cast<__m128i*>(x);
  _mm_storeu_si128(p, ReverseBytes(GfMultiply(ReverseBytes(_mm_loadu_si128(p)), h)));
}

// How many blocks the bulk GCM and ECB loops take at once, and the powers H^1 .. H^8 that let
// eight GHASH steps share one reduction: x' = (x + c1) H^8 + c2 H^7 + ... + c8 H.
constexpr Integer kLanes = 8;

__attribute__((target("pclmul,ssse3"))) void GhashPowersWithInstructions(UInt64 hHigh, UInt64 hLow,
                                                                         Byte* powers) {
  const __m128i h = _mm_set_epi64x(static_cast<long long>(hHigh), static_cast<long long>(hLow));
  __m128i p = h;
  for (Integer k = 0; k < kLanes; ++k) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(powers + 16 * k), p);
    p = GfMultiply(p, h);
  }
}

// The round keys are kept as big-endian column words for the tables; the AES instructions take
// them in byte order.
__attribute__((target("aes,ssse3"))) inline __m128i RoundKey(const UInt32* rk, Integer r) {
  const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * r)), swap);
}

__attribute__((target("aes,ssse3"))) void EncryptWithInstructions(const UInt32* rk, Integer rounds,
                                                                  Byte* b) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  x = _mm_xor_si128(x, RoundKey(rk, 0));
  for (Integer r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, RoundKey(rk, r));
  x = _mm_aesenclast_si128(x, RoundKey(rk, rounds));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(b), x);
}

// The decryption keys are those of the equivalent inverse cipher, as the instructions expect.
__attribute__((target("aes,ssse3"))) void DecryptWithInstructions(const UInt32* rk, Integer rounds,
                                                                  Byte* b) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  x = _mm_xor_si128(x, RoundKey(rk, 0));
  for (Integer r = 1; r < rounds; ++r) x = _mm_aesdec_si128(x, RoundKey(rk, r));
  x = _mm_aesdeclast_si128(x, RoundKey(rk, rounds));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(b), x);
}

// The round keys of a whole run, loaded once.
struct TRoundKeys {
  __m128i K[15];
};

__attribute__((target("aes,ssse3"))) void LoadRoundKeys(const UInt32* rk, Integer rounds,
                                                        TRoundKeys& keys) {
  for (Integer r = 0; r <= rounds; ++r) keys.K[r] = RoundKey(rk, r);
}

// CBC encryption chains every block to the one before: one block at a time, the chain in a
// register.
__attribute__((target("aes,ssse3"))) void CbcEncryptWithInstructions(const UInt32* rk,
                                                                     Integer rounds, Byte* buf,
                                                                     Integer count, Byte* chain) {
  TRoundKeys keys;
  LoadRoundKeys(rk, rounds, keys);
  const __m128i* k = keys.K;
  __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  for (Integer i = 0; i < count; ++i) {
    auto* p = reinterpret_cast<__m128i*>(buf + 16 * Int64(i));
    __m128i x = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(p), c), k[0]);
    for (Integer r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, k[r]);
    c = _mm_aesenclast_si128(x, k[rounds]);
    _mm_storeu_si128(p, c);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), c);
  WipeBuffer(&keys, sizeof keys);
}

// CBC decryption: each plaintext block needs only two ciphertext blocks, so eight go through
// the rounds together.
__attribute__((target("aes,ssse3"))) void CbcDecryptWithInstructions(const UInt32* rk,
                                                                     Integer rounds, Byte* buf,
                                                                     Integer count, Byte* chain) {
  constexpr Integer Lanes = 8;
  TRoundKeys keys;
  LoadRoundKeys(rk, rounds, keys);
  const __m128i* k = keys.K;
  __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  Integer i = 0;
  for (; i + Lanes <= count; i += Lanes) {
    auto* p = reinterpret_cast<__m128i*>(buf + 16 * Int64(i));
    __m128i c[Lanes], x[Lanes];
#pragma GCC unroll 8
    for (Integer j = 0; j < Lanes; ++j) {
      c[j] = _mm_loadu_si128(p + j);
      x[j] = _mm_xor_si128(c[j], k[0]);
    }
    for (Integer r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
      for (Integer j = 0; j < Lanes; ++j) x[j] = _mm_aesdec_si128(x[j], k[r]);
    }
#pragma GCC unroll 8
    for (Integer j = 0; j < Lanes; ++j) {
      x[j] = _mm_aesdeclast_si128(x[j], k[rounds]);
      _mm_storeu_si128(p + j, _mm_xor_si128(x[j], j == 0 ? prev : c[j - 1]));
    }
    prev = c[Lanes - 1];
  }
  for (; i < count; ++i) {
    auto* p = reinterpret_cast<__m128i*>(buf + 16 * Int64(i));
    const __m128i c = _mm_loadu_si128(p);
    __m128i x = _mm_xor_si128(c, k[0]);
    for (Integer r = 1; r < rounds; ++r) x = _mm_aesdec_si128(x, k[r]);
    _mm_storeu_si128(p, _mm_xor_si128(_mm_aesdeclast_si128(x, k[rounds]), prev));
    prev = c;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), prev);
  WipeBuffer(&keys, sizeof keys);
}

template <bool Decrypt>
__attribute__((target("aes"))) inline __m128i AesRound(__m128i x, __m128i key) {
  if constexpr (Decrypt) return _mm_aesdec_si128(x, key);
  return _mm_aesenc_si128(x, key);
}

template <bool Decrypt>
__attribute__((target("aes"))) inline __m128i AesLastRound(__m128i x, __m128i key) {
  if constexpr (Decrypt) return _mm_aesdeclast_si128(x, key);
  return _mm_aesenclast_si128(x, key);
}

// ECB: the blocks are independent, so eight go through the rounds together.
template <bool Decrypt>
__attribute__((target("aes,ssse3"))) void EcbWithInstructions(const UInt32* rk, Integer rounds,
                                                              Byte* buf, Integer count) {
  TRoundKeys keys;
  LoadRoundKeys(rk, rounds, keys);
  const __m128i* k = keys.K;
  Integer i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    auto* p = reinterpret_cast<__m128i*>(buf + 16 * Int64(i));
    __m128i x[kLanes];
#pragma GCC unroll 8
    for (Integer j = 0; j < kLanes; ++j) x[j] = _mm_xor_si128(_mm_loadu_si128(p + j), k[0]);
    for (Integer r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
      for (Integer j = 0; j < kLanes; ++j) x[j] = AesRound<Decrypt>(x[j], k[r]);
    }
#pragma GCC unroll 8
    for (Integer j = 0; j < kLanes; ++j)
      _mm_storeu_si128(p + j, AesLastRound<Decrypt>(x[j], k[rounds]));
  }
  for (; i < count; ++i) {
    auto* p = reinterpret_cast<__m128i*>(buf + 16 * Int64(i));
    __m128i x = _mm_xor_si128(_mm_loadu_si128(p), k[0]);
    for (Integer r = 1; r < rounds; ++r) x = AesRound<Decrypt>(x, k[r]);
    _mm_storeu_si128(p, AesLastRound<Decrypt>(x, k[rounds]));
  }
  WipeBuffer(&keys, sizeof keys);
}

// CTR with the base's counter rule: bytes 15 down to 1 count big-endian, byte 0 stays. The
// counter lives in two integers; eight counter blocks are encrypted together.
__attribute__((target("aes,ssse3"))) void CtrWithInstructions(const UInt32* rk, Integer rounds,
                                                              Byte* buf, Integer count,
                                                              Byte* counter) {
  TRoundKeys keys;
  LoadRoundKeys(rk, rounds, keys);
  const __m128i* k = keys.K;
  UInt64 hi = GetUInt64BE(counter, 0), lo = GetUInt64BE(counter, 8);
  auto next = [&] {
    const __m128i b = _mm_set_epi64x(static_cast<long long>(ByteSwap64(lo)),
                                     static_cast<long long>(ByteSwap64(hi)));
    if (++lo == 0) hi = (hi & 0xFF00000000000000ULL) | ((hi + 1) & 0x00FFFFFFFFFFFFFFULL);
    return _mm_xor_si128(b, k[0]);
  };
  Integer i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    auto* p = reinterpret_cast<__m128i*>(buf + 16 * Int64(i));
    __m128i x[kLanes];
#pragma GCC unroll 8
    for (Integer j = 0; j < kLanes; ++j) x[j] = next();
    for (Integer r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
      for (Integer j = 0; j < kLanes; ++j) x[j] = _mm_aesenc_si128(x[j], k[r]);
    }
#pragma GCC unroll 8
    for (Integer j = 0; j < kLanes; ++j)
      _mm_storeu_si128(
          p + j, _mm_xor_si128(_mm_loadu_si128(p + j), _mm_aesenclast_si128(x[j], k[rounds])));
  }
  for (; i < count; ++i) {
    auto* p = reinterpret_cast<__m128i*>(buf + 16 * Int64(i));
    __m128i x = next();
    for (Integer r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, k[r]);
    _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), _mm_aesenclast_si128(x, k[rounds])));
  }
  PutUInt64BE(hi, counter, 0);
  PutUInt64BE(lo, counter, 8);
  WipeBuffer(&keys, sizeof keys);
  WipeBuffer(&hi, sizeof hi);
  WipeBuffer(&lo, sizeof lo);
}

// The data blocks of one GCM message: inc32 counters (the last four bytes of the counter block,
// a 32-bit lane once the block is reversed), eight blocks through the rounds together, and their
// ciphertext hashed with one reduction per eight blocks. Decryption hashes the blocks it reads,
// encryption those it writes.
template <bool Decrypt>
__attribute__((target("aes,pclmul,ssse3"))) void GcmWithInstructions(const UInt32* rk,
                                                                     Integer rounds,
                                                                     const Byte* powers, Byte* buf,
                                                                     Integer count, Byte* counter,
                                                                     Byte* ghash) {
  TRoundKeys keys;
  LoadRoundKeys(rk, rounds, keys);
  const __m128i* k = keys.K;
  __m128i h[kLanes];
  for (Integer j = 0; j < kLanes; ++j)
    h[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(powers + 16 * j));
  const __m128i one = _mm_set_epi32(0, 0, 0, 1);
  __m128i ctr = ReverseBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counter)));
  __m128i x = ReverseBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ghash)));
  Integer i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    auto* p = reinterpret_cast<__m128i*>(buf + 16 * Int64(i));
    __m128i s[kLanes];
#pragma GCC unroll 8
    for (Integer j = 0; j < kLanes; ++j) {
      ctr = _mm_add_epi32(ctr, one);
      s[j] = _mm_xor_si128(ReverseBytes(ctr), k[0]);
    }
    for (Integer r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
      for (Integer j = 0; j < kLanes; ++j) s[j] = _mm_aesenc_si128(s[j], k[r]);
    }
    __m128i c[kLanes];
#pragma GCC unroll 8
    for (Integer j = 0; j < kLanes; ++j) {
      const __m128i in = _mm_loadu_si128(p + j);
      const __m128i out = _mm_xor_si128(in, _mm_aesenclast_si128(s[j], k[rounds]));
      _mm_storeu_si128(p + j, out);
      c[j] = ReverseBytes(Decrypt ? in : out);
    }
    TWideProduct w = ClMul(_mm_xor_si128(c[0], x), h[kLanes - 1]);
#pragma GCC unroll 8
    for (Integer j = 1; j < kLanes; ++j) ClMulAdd(w, c[j], h[kLanes - 1 - j]);
    x = Reduce(w);
  }
  for (; i < count; ++i) {
    auto* p = reinterpret_cast<__m128i*>(buf + 16 * Int64(i));
    ctr = _mm_add_epi32(ctr, one);
    __m128i s = _mm_xor_si128(ReverseBytes(ctr), k[0]);
    for (Integer r = 1; r < rounds; ++r) s = _mm_aesenc_si128(s, k[r]);
    const __m128i in = _mm_loadu_si128(p);
    const __m128i out = _mm_xor_si128(in, _mm_aesenclast_si128(s, k[rounds]));
    _mm_storeu_si128(p, out);
    x = GfMultiply(_mm_xor_si128(ReverseBytes(Decrypt ? in : out), x), h[0]);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(counter), ReverseBytes(ctr));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ghash), ReverseBytes(x));
  WipeBuffer(&keys, sizeof keys);
  WipeBuffer(h, sizeof h);
}

}  // namespace

NY_CLASS_IMPL(TCipher_Rijndael, TSymmetricAlgorithm)

TCipher_Rijndael::TCipher_Rijndael() : useInstructions_(CpuHasAesInstructions()) {
  InitSizes();
}

TCipher_Rijndael::~TCipher_Rijndael() {
  WipeAuthState();
}

void TCipher_Rijndael::WipeAuthState() {
  WipeBuffer(ghash_, sizeof ghash_);
  WipeBuffer(j0_, sizeof j0_);
  WipeBuffer(hHigh_, sizeof hHigh_);
  WipeBuffer(hLow_, sizeof hLow_);
  WipeBuffer(hPowers_, sizeof hPowers_);
}

void TCipher_Rijndael::GetSizes(Integer& BlockSize, Integer& KeyScheduleSize, TKeySizes& KeySizes) {
  BlockSize = 16;
  KeyScheduleSize = 4 * 2 * kMaxRoundKeyWords;
  KeySizes.MinSize = 128;
  KeySizes.MaxSize = 256;
  KeySizes.SkipSize = 64;
}

void TCipher_Rijndael::ExpandKey(const TBytes& Key, const TBytes* IV) {
  // Before the check, so that a refused key leaves nothing of the previous one behind.
  WipeAuthState();
  CheckKeySize(Integer(Key.size()));
  const Integer nk = Integer(Key.size()) / 4;
  rounds_ = nk + 6;
  const Integer total = 4 * (rounds_ + 1);
  UInt32* ek = KeyScheduleWords();
  UInt32* dk = ek + kMaxRoundKeyWords;
  for (Integer i = 0; i < nk; ++i) ek[i] = GetUInt32BE(Key.data(), 4 * i);
  UInt32 rcon = 0x01;
  for (Integer i = nk; i < total; ++i) {
    UInt32 t = ek[i - 1];
    if (i % nk == 0) {
      t = SubWord((t << 8) | (t >> 24)) ^ (rcon << 24);
      rcon = XTime(Byte(rcon));
    } else if (nk > 6 && i % nk == 4) {
      t = SubWord(t);
    }
    ek[i] = ek[i - nk] ^ t;
  }
  // The equivalent inverse cipher: round keys in reverse order, the inner ones through
  // InvMixColumns.
  for (Integer r = 0; r <= rounds_; ++r)
    for (Integer c = 0; c < 4; ++c) {
      UInt32 w = ek[4 * (rounds_ - r) + c];
      dk[4 * r + c] = (r == 0 || r == rounds_) ? w : InvMixColumn(w);
    }
  InitIV(IV);
}

void TCipher_Rijndael::EncryptBlock(void* Buffer, Integer WordIndex, Integer Count) {
  (void)Count;
  Byte* b = static_cast<Byte*>(Buffer) + 4 * WordIndex;
  const UInt32* rk = KeyScheduleWords();
  if (useInstructions_) return EncryptWithInstructions(rk, rounds_, b);
  const auto& te = kAes.Te;
  UInt32 s0 = GetUInt32BE(b, 0) ^ rk[0], s1 = GetUInt32BE(b, 4) ^ rk[1];
  UInt32 s2 = GetUInt32BE(b, 8) ^ rk[2], s3 = GetUInt32BE(b, 12) ^ rk[3];
  for (Integer r = 1; r < rounds_; ++r) {
    rk += 4;
    UInt32 t0 = te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 255] ^ te[2][(s2 >> 8) & 255] ^
                te[3][s3 & 255] ^ rk[0];
    UInt32 t1 = te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 255] ^ te[2][(s3 >> 8) & 255] ^
                te[3][s0 & 255] ^ rk[1];
    UInt32 t2 = te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 255] ^ te[2][(s0 >> 8) & 255] ^
                te[3][s1 & 255] ^ rk[2];
    UInt32 t3 = te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 255] ^ te[2][(s1 >> 8) & 255] ^
                te[3][s2 & 255] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const Byte* S = kAes.S;
  auto last = [&](UInt32 a, UInt32 b1, UInt32 c, UInt32 d, UInt32 k) {
    return (UInt32(S[a >> 24]) << 24 | UInt32(S[(b1 >> 16) & 255]) << 16 |
            UInt32(S[(c >> 8) & 255]) << 8 | S[d & 255]) ^
           k;
  };
  PutUInt32BE(last(s0, s1, s2, s3, rk[0]), b, 0);
  PutUInt32BE(last(s1, s2, s3, s0, rk[1]), b, 4);
  PutUInt32BE(last(s2, s3, s0, s1, rk[2]), b, 8);
  PutUInt32BE(last(s3, s0, s1, s2, rk[3]), b, 12);
}

void TCipher_Rijndael::EncryptBlocksCBC(Byte* Buffer, Integer Count) {
  if (!useInstructions_) return TSymmetricAlgorithm::EncryptBlocksCBC(Buffer, Count);
  CbcEncryptWithInstructions(KeyScheduleWords(), rounds_, Buffer, Count, register_.data());
}

void TCipher_Rijndael::DecryptBlocksCBC(Byte* Buffer, Integer Count) {
  if (!useInstructions_) return TSymmetricAlgorithm::DecryptBlocksCBC(Buffer, Count);
  CbcDecryptWithInstructions(KeyScheduleWords() + kMaxRoundKeyWords, rounds_, Buffer, Count,
                             register_.data());
}

void TCipher_Rijndael::EncryptBlocksECB(Byte* Buffer, Integer Count) {
  if (!useInstructions_) return TSymmetricAlgorithm::EncryptBlocksECB(Buffer, Count);
  EcbWithInstructions<false>(KeyScheduleWords(), rounds_, Buffer, Count);
}

void TCipher_Rijndael::DecryptBlocksECB(Byte* Buffer, Integer Count) {
  if (!useInstructions_) return TSymmetricAlgorithm::DecryptBlocksECB(Buffer, Count);
  EcbWithInstructions<true>(KeyScheduleWords() + kMaxRoundKeyWords, rounds_, Buffer, Count);
}

void TCipher_Rijndael::CryptBlocksCTR(Byte* Buffer, Integer Count) {
  if (!useInstructions_) return TSymmetricAlgorithm::CryptBlocksCTR(Buffer, Count);
  CtrWithInstructions(KeyScheduleWords(), rounds_, Buffer, Count, iv_.data());
}

void TCipher_Rijndael::EncryptBlocksGCM(Byte* Buffer, Integer Count) {
  if (!useInstructions_ || !CpuHasCarrylessMultiply())
    return TSymmetricAlgorithm::EncryptBlocksGCM(Buffer, Count);
  GcmWithInstructions<false>(KeyScheduleWords(), rounds_, hPowers_, Buffer, Count, iv_.data(),
                             ghash_);
}

void TCipher_Rijndael::DecryptBlocksGCM(Byte* Buffer, Integer Count) {
  if (!useInstructions_ || !CpuHasCarrylessMultiply())
    return TSymmetricAlgorithm::DecryptBlocksGCM(Buffer, Count);
  GcmWithInstructions<true>(KeyScheduleWords(), rounds_, hPowers_, Buffer, Count, iv_.data(),
                            ghash_);
}

void TCipher_Rijndael::DecryptBlock(void* Buffer, Integer WordIndex, Integer Count) {
  (void)Count;
  Byte* b = static_cast<Byte*>(Buffer) + 4 * WordIndex;
  const UInt32* rk = KeyScheduleWords() + kMaxRoundKeyWords;
  if (useInstructions_) return DecryptWithInstructions(rk, rounds_, b);
  const auto& td = kAes.Td;
  UInt32 s0 = GetUInt32BE(b, 0) ^ rk[0], s1 = GetUInt32BE(b, 4) ^ rk[1];
  UInt32 s2 = GetUInt32BE(b, 8) ^ rk[2], s3 = GetUInt32BE(b, 12) ^ rk[3];
  for (Integer r = 1; r < rounds_; ++r) {
    rk += 4;
    UInt32 t0 = td[0][s0 >> 24] ^ td[1][(s3 >> 16) & 255] ^ td[2][(s2 >> 8) & 255] ^
                td[3][s1 & 255] ^ rk[0];
    UInt32 t1 = td[0][s1 >> 24] ^ td[1][(s0 >> 16) & 255] ^ td[2][(s3 >> 8) & 255] ^
                td[3][s2 & 255] ^ rk[1];
    UInt32 t2 = td[0][s2 >> 24] ^ td[1][(s1 >> 16) & 255] ^ td[2][(s0 >> 8) & 255] ^
                td[3][s3 & 255] ^ rk[2];
    UInt32 t3 = td[0][s3 >> 24] ^ td[1][(s2 >> 16) & 255] ^ td[2][(s1 >> 8) & 255] ^
                td[3][s0 & 255] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const Byte* S = kAes.InvS;
  auto last = [&](UInt32 a, UInt32 b1, UInt32 c, UInt32 d, UInt32 k) {
    return (UInt32(S[a >> 24]) << 24 | UInt32(S[(b1 >> 16) & 255]) << 16 |
            UInt32(S[(c >> 8) & 255]) << 8 | S[d & 255]) ^
           k;
  };
  PutUInt32BE(last(s0, s3, s2, s1, rk[0]), b, 0);
  PutUInt32BE(last(s1, s0, s3, s2, rk[1]), b, 4);
  PutUInt32BE(last(s2, s1, s0, s3, rk[2]), b, 8);
  PutUInt32BE(last(s3, s2, s1, s0, rk[3]), b, 12);
}

// --- GCM ---

void TCipher_Rijndael::AuthInit() {
  if (!initialized_) {
    char buf[256];
    std::snprintf(buf, sizeof buf, SCipherNotInitialized, ClassName());
    throw Exception(buf);
  }
  Byte h[16] = {};
  EncryptBlock(h, 0, 16);
  UInt64 vh = GetUInt64BE(h, 0), vl = GetUInt64BE(h, 8);
  WipeBuffer(h, sizeof h);
  // Index 8 is H itself; 4, 2 and 1 are H times x, x^2 and x^3; the rest are sums.
  hHigh_[0] = hLow_[0] = 0;
  hHigh_[8] = vh;
  hLow_[8] = vl;
  for (Integer i = 4; i > 0; i >>= 1) {
    UInt64 carry = (vl & 1) ? 0xE100000000000000ULL : 0;
    vl = (vh << 63) | (vl >> 1);
    vh = (vh >> 1) ^ carry;
    hHigh_[i] = vh;
    hLow_[i] = vl;
  }
  for (Integer i = 2; i <= 8; i *= 2)
    for (Integer j = 1; j < i; ++j) {
      hHigh_[i + j] = hHigh_[i] ^ hHigh_[j];
      hLow_[i + j] = hLow_[i] ^ hLow_[j];
    }
  WipeBuffer(&vh, sizeof vh);
  WipeBuffer(&vl, sizeof vl);
  if (useInstructions_ && CpuHasCarrylessMultiply())
    GhashPowersWithInstructions(hHigh_[8], hLow_[8], hPowers_);
  std::memcpy(j0_, iv_.data(), 16);
}

void TCipher_Rijndael::GhashMultiply() {
  // Index 8 of the tables is H itself.
  if (useInstructions_ && CpuHasCarrylessMultiply()) {
    GhashWithInstructions(ghash_, hHigh_[8], hLow_[8]);
    return;
  }
  const Byte* x = ghash_;
  Integer lo = x[15] & 15;
  UInt64 zh = hHigh_[lo], zl = hLow_[lo];
  for (Integer i = 15; i >= 0; --i) {
    lo = x[i] & 15;
    Integer hi = x[i] >> 4;
    if (i != 15) {
      Integer rem = Integer(zl & 15);
      zl = (zh << 60) | (zl >> 4);
      zh = (zh >> 4) ^ (UInt64(kGhashReduce[rem]) << 48);
      zh ^= hHigh_[lo];
      zl ^= hLow_[lo];
    }
    Integer rem = Integer(zl & 15);
    zl = (zh << 60) | (zl >> 4);
    zh = (zh >> 4) ^ (UInt64(kGhashReduce[rem]) << 48);
    zh ^= hHigh_[hi];
    zl ^= hLow_[hi];
  }
  PutUInt64BE(zh, ghash_, 0);
  PutUInt64BE(zl, ghash_, 8);
}

void TCipher_Rijndael::GhashBlock(const Byte* Data, Integer Count) {
  for (Integer i = 0; i < Count; ++i) ghash_[i] ^= Data[i];
  GhashMultiply();
}

void TCipher_Rijndael::SetIVRange(const void* Data, Integer Offset, Integer Count) {
  if (mode_ != cmGCM) {
    TSymmetricAlgorithm::SetIVRange(Data, Offset, Count);
    return;
  }
  if (Count <= 0 || Count > 16) throw Exception(SInvalidIV);
  const Byte* iv = static_cast<const Byte*>(Data) + Offset;
  if (Count == 12) {
    std::memcpy(j0_, iv, 12);
    PutUInt32BE(1, j0_, 12);
  } else {
    std::memset(ghash_, 0, sizeof ghash_);
    GhashBlock(iv, Count);
    Byte len[16] = {};
    PutUInt64BE(UInt64(Count) * 8, len, 8);
    GhashBlock(len, 16);
    std::memcpy(j0_, ghash_, 16);
    WipeBuffer(ghash_, sizeof ghash_);
  }
  std::memcpy(iv_.data(), j0_, 16);
  std::memcpy(register_.data(), j0_, 16);
}

void TCipher_Rijndael::AuthStart() {
  std::memcpy(iv_.data(), j0_, 16);
  std::memcpy(tag_.data(), j0_, 16);
  EncryptBlock(tag_.data(), 0, 16);
  std::memset(ghash_, 0, sizeof ghash_);
  const Integer n = Integer(associatedData_.size());
  for (Integer i = 0; i < n; i += 16) GhashBlock(associatedData_.data() + i, std::min(16, n - i));
}

void TCipher_Rijndael::AuthUpdate(const void* Data, Integer Count) {
  GhashBlock(static_cast<const Byte*>(Data), std::min(Count, 16));
}

void TCipher_Rijndael::AuthFinal(Integer Count) {
  // Bit lengths in 64 bits, so that no length this object can be given overflows.
  Byte len[16];
  PutUInt64BE(UInt64(associatedData_.size()) * 8, len, 0);
  PutUInt64BE(UInt64(std::max(Count, 0)) * 8, len, 8);
  GhashBlock(len, 16);
  for (Integer i = 0; i < 16; ++i) tag_[size_t(i)] ^= ghash_[i];
}

void TCipher_Rijndael::IncrementCounter() {
  if (mode_ != cmGCM) {
    TSymmetricAlgorithm::IncrementCounter();
    return;
  }
  PutUInt32BE(GetUInt32BE(iv_.data(), 12) + 1, iv_.data(), 12);
}
