#include <array>
#include <cstring>

#include "crypto/NyCipher.h"
#include "crypto/NyCryptoUtils.h"

namespace {

// The tables of FIPS 46-3. Bit positions count from 1 at the most significant bit.
constexpr Byte kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                          62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                          57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                          61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr Byte kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                         2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr Byte kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                           10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                           63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                           14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr Byte kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                           26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                           51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr Byte kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S-boxes: row (outer bits) * 16 + column (inner four bits).
constexpr Byte kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// A 64-bit permutation applied byte by byte: Perm[b][v] holds the output bits that input byte b
// (0 = most significant) contributes when it has the value v.
struct TPermTable {
  UInt64 Perm[8][256];
};

constexpr TPermTable MakePermTable(const Byte* table) {
  TPermTable t{};
  for (int b = 0; b < 8; ++b)
    for (int v = 0; v < 256; ++v) {
      UInt64 out = 0;
      for (int o = 0; o < 64; ++o) {
        int in = table[o] - 1;  // 0-based input bit from the top
        if (in / 8 == b && ((v >> (7 - in % 8)) & 1)) out |= UInt64(1) << (63 - o);
      }
      t.Perm[b][v] = out;
    }
  return t;
}

constexpr std::array<Byte, 64> InverseIP() {
  std::array<Byte, 64> fp{};
  for (int o = 0; o < 64; ++o) fp[kIP[o] - 1] = Byte(o + 1);
  return fp;
}

constexpr std::array<Byte, 64> kFP = InverseIP();
constexpr TPermTable kIPTable = MakePermTable(kIP);
constexpr TPermTable kFPTable = MakePermTable(kFP.data());

// SP[j][v]: the P permutation of S-box j's output for the 6-bit input v (b1 the top bit).
struct TSPTable {
  UInt32 SP[8][64];
};

constexpr TSPTable MakeSPTable() {
  TSPTable t{};
  for (int j = 0; j < 8; ++j)
    for (int v = 0; v < 64; ++v) {
      int row = ((v >> 4) & 2) | (v & 1);
      int col = (v >> 1) & 15;
      UInt32 s = UInt32(kS[j][row * 16 + col]) << (28 - 4 * j);
      UInt32 out = 0;
      for (int o = 0; o < 32; ++o)
        if ((s >> (32 - kP[o])) & 1) out |= UInt32(1) << (31 - o);
      t.SP[j][v] = out;
    }
  return t;
}

constexpr TSPTable kSP = MakeSPTable();

inline UInt64 Permute(const TPermTable& t, UInt64 x) {
  UInt64 r = 0;
  for (int b = 0; b < 8; ++b) r |= t.Perm[b][(x >> (56 - 8 * b)) & 255];
  return r;
}

// The expansion E selects overlapping 6-bit groups of R: the odd-numbered groups are the bytes of
// R rotated right by 3, the even-numbered ones the bytes of R rotated left by 1.
inline UInt32 F(UInt32 r, const UInt32* k) {
  UInt32 a = ((r >> 3) | (r << 29)) ^ k[0];
  UInt32 b = ((r << 1) | (r >> 31)) ^ k[1];
  return kSP.SP[0][(a >> 24) & 63] ^ kSP.SP[2][(a >> 16) & 63] ^ kSP.SP[4][(a >> 8) & 63] ^
         kSP.SP[6][a & 63] ^ kSP.SP[1][(b >> 24) & 63] ^ kSP.SP[3][(b >> 16) & 63] ^
         kSP.SP[5][(b >> 8) & 63] ^ kSP.SP[7][b & 63];
}

// 16 rounds on (L, R) with 16 round keys of two words each; the halves come out swapped, ready for
// the final permutation or for the next DES of a TripleDES operation.
inline void Rounds(UInt32& L, UInt32& R, const UInt32* keys) {
  UInt32 l = L, r = R;
  for (int i = 0; i < 16; i += 2) {
    l ^= F(r, keys + 2 * i);
    r ^= F(l, keys + 2 * i + 2);
  }
  L = r;
  R = l;
}

inline void Split(const Byte* b, UInt32& L, UInt32& R) {
  UInt64 x = Permute(kIPTable, GetUInt64BE(b, 0));
  L = UInt32(x >> 32);
  R = UInt32(x);
}

inline void Join(Byte* b, UInt32 L, UInt32 R) {
  PutUInt64BE(Permute(kFPTable, (UInt64(L) << 32) | R), b, 0);
}

// One block through three DES with the three schedules that follow ks, in order: one direction
// of TripleDES, the schedules laid out for it.
inline void TripleBlock(Byte* b, const UInt32* ks) {
  UInt32 l, r;
  Split(b, l, r);
  Rounds(l, r, ks);
  Rounds(l, r, ks + 32);
  Rounds(l, r, ks + 64);
  Join(b, l, r);
}

}  // namespace

NY_CLASS_IMPL(TCipher_1DES, TSymmetricAlgorithm)
NY_CLASS_IMPL(TCipher_3DES, TCipher_1DES)

// --- TCipher_1DES ---

TCipher_1DES::TCipher_1DES() {
  InitSizes();
}

void TCipher_1DES::GetSizes(Integer& BlockSize, Integer& KeyScheduleSize, TKeySizes& KeySizes) {
  BlockSize = 8;
  KeyScheduleSize = 256;
  KeySizes.MinSize = 64;
  KeySizes.MaxSize = 64;
  KeySizes.SkipSize = 0;
}

void TCipher_1DES::MakeSchedule(const Byte* Key, UInt32* Encrypt, UInt32* Decrypt) {
  UInt64 key = GetUInt64BE(Key, 0);
  UInt64 cd = 0;  // C in bits 55..28, D in bits 27..0
  for (int i = 0; i < 56; ++i)
    if ((key >> (64 - kPC1[i])) & 1) cd |= UInt64(1) << (55 - i);
  UInt32 c = UInt32(cd >> 28) & 0x0FFFFFFF, d = UInt32(cd) & 0x0FFFFFFF;
  for (int round = 0; round < 16; ++round) {
    int s = kShifts[round];
    c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFF;
    d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFF;
    UInt64 both = (UInt64(c) << 28) | d;
    UInt64 k = 0;  // 48 bits, group 1 at the top
    for (int i = 0; i < 48; ++i)
      if ((both >> (56 - kPC2[i])) & 1) k |= UInt64(1) << (47 - i);
    UInt32 g[8];
    for (int j = 0; j < 8; ++j) g[j] = UInt32(k >> (42 - 6 * j)) & 63;
    UInt32 odd = g[0] << 24 | g[2] << 16 | g[4] << 8 | g[6];
    UInt32 even = g[1] << 24 | g[3] << 16 | g[5] << 8 | g[7];
    Encrypt[2 * round] = odd;
    Encrypt[2 * round + 1] = even;
    Decrypt[2 * (15 - round)] = odd;
    Decrypt[2 * (15 - round) + 1] = even;
    WipeBuffer(g, sizeof g);
    WipeBuffer(&k, sizeof k);
    WipeBuffer(&both, sizeof both);
  }
  WipeBuffer(&key, sizeof key);
  WipeBuffer(&cd, sizeof cd);
  WipeBuffer(&c, sizeof c);
  WipeBuffer(&d, sizeof d);
}

void TCipher_1DES::ExpandKey(const TBytes& Key, const TBytes* IV) {
  CheckKeySize(Integer(Key.size()));
  UInt32* ks = KeyScheduleWords();
  MakeSchedule(Key.data(), ks, ks + 32);
  InitIV(IV);
}

void TCipher_1DES::EncryptBlock(void* Buffer, Integer WordIndex, Integer Count) {
  (void)Count;
  Byte* b = static_cast<Byte*>(Buffer) + 4 * WordIndex;
  UInt32 l, r;
  Split(b, l, r);
  Rounds(l, r, KeyScheduleWords());
  Join(b, l, r);
}

void TCipher_1DES::DecryptBlock(void* Buffer, Integer WordIndex, Integer Count) {
  (void)Count;
  Byte* b = static_cast<Byte*>(Buffer) + 4 * WordIndex;
  UInt32 l, r;
  Split(b, l, r);
  Rounds(l, r, KeyScheduleWords() + 32);
  Join(b, l, r);
}

// --- TCipher_3DES ---

TCipher_3DES::TCipher_3DES() {
  InitSizes();
}

void TCipher_3DES::GetSizes(Integer& BlockSize, Integer& KeyScheduleSize, TKeySizes& KeySizes) {
  BlockSize = 8;
  KeyScheduleSize = 768;
  KeySizes.MinSize = 128;
  KeySizes.MaxSize = 192;
  KeySizes.SkipSize = 64;
}

void TCipher_3DES::ExpandKey(const TBytes& Key, const TBytes* IV) {
  CheckKeySize(Integer(Key.size()));
  const Byte* k1 = Key.data();
  const Byte* k2 = Key.data() + 8;
  const Byte* k3 = Key.size() >= 24 ? Key.data() + 16 : k1;
  UInt32* ks = KeyScheduleWords();             // six schedules of 32 words
  MakeSchedule(k1, ks + 0 * 32, ks + 5 * 32);  // K1 encrypt, K1 decrypt
  MakeSchedule(k2, ks + 4 * 32, ks + 1 * 32);  // K2 encrypt, K2 decrypt
  MakeSchedule(k3, ks + 2 * 32, ks + 3 * 32);  // K3 encrypt, K3 decrypt
  InitIV(IV);
}

void TCipher_3DES::EncryptBlock(void* Buffer, Integer WordIndex, Integer Count) {
  (void)Count;
  TripleBlock(static_cast<Byte*>(Buffer) + 4 * WordIndex, KeyScheduleWords());
}

void TCipher_3DES::DecryptBlock(void* Buffer, Integer WordIndex, Integer Count) {
  (void)Count;
  TripleBlock(static_cast<Byte*>(Buffer) + 4 * WordIndex, KeyScheduleWords() + 96);
}
