/*
 * Computes MD2, MD4, MD5, SHA-1, SHA-2 and BLAKE2b digests of data that may arrive in pieces.
 * Initialize loads the starting state, HashCore compresses full blocks and buffers the remainder,
 * and HashFinal pads, compresses what is left and returns the digest bytes. MD5, SHA-1, SHA-256
 * and SHA-224 reuse the buffering and finishing code of THash_MD4 and replace the compression
 * step, the starting values or the padding; SHA-384 reuses SHA-512 in the same way. An object
 * carries one message at a time, and after HashFinal its state is spent until Initialize runs
 * again.
 */
#include "crypto/NyHash.h"

#include <algorithm>
#include <cstring>

#include "crypto/NyCryptoUtils.h"
#include "crypto/NyHash_Kernels.h"

// The inheritance carries the shared code: a class below THash_MD4 takes its HashCore and
// HashFinal, and THash_SHA only adds big-endian finishing, so it has no digest length of its own
// and gives 0.
NY_HASH_CLASS_IMPL(THash_MD2, THashAlgorithm, 16)
NY_HASH_CLASS_IMPL(THash_MD4, THashAlgorithm, 16)
NY_HASH_CLASS_IMPL(THash_MD5, THash_MD4, 16)
NY_HASH_CLASS_IMPL(THash_SHA, THash_MD4, 0)
NY_HASH_CLASS_IMPL(THash_SHA1, THash_SHA, 20)
NY_HASH_CLASS_IMPL(THash_SHA2_256, THash_SHA, 32)
NY_HASH_CLASS_IMPL(THash_SHA2_224, THash_SHA2_256, 28)
NY_HASH_CLASS_IMPL(THash_SHA2_512, THashAlgorithm, 64)
NY_HASH_CLASS_IMPL(THash_SHA2_384, THash_SHA2_512, 48)
NY_HASH_CLASS_IMPL(THash_Blake2b, THashAlgorithm, 64)

const THashAlgorithmClass* HashClassOf(THxHashAlgorithm Algorithm) {
  // MD2, MD4 and BLAKE2b have no case here, so a caller must be ready for a null class as well as
  // for a usable one.
  switch (Algorithm) {
    case haSHA1:
      return THash_SHA1::StaticClass();
    case haSHA2_256:
      return THash_SHA2_256::StaticClass();
    case haSHA2_384:
      return THash_SHA2_384::StaticClass();
    case haSHA2_512:
      return THash_SHA2_512::StaticClass();
    case haSHA2_224:
      return THash_SHA2_224::StaticClass();
    case haMD5:
      return THash_MD5::StaticClass();
    default:
      return nullptr;
  }
}

namespace {

// RFC 1319: the permutation of 0..255 built from the digits of pi.
constexpr Byte MD2Subst[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,
    243, 192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212,
    224, 22,  103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160,
    251, 245, 142, 187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137,
    11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151,
    3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, 79,  184,
    56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,  100,
    113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246,
    28,  70,  97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249,
    206, 186, 197, 234, 38,  44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129,
    77,  82,  106, 220, 55,  200, 108, 193, 171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120,
    136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254, 59,  0,   29,  57,  242, 239, 183, 14,
    102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,  80,  180, 143, 237, 31,
    26,  219, 153, 141, 51,  159, 17,  131, 20,
};

// FIPS 180-4: cube roots of the first 80 primes.
constexpr UInt64 K512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};

// Shared by SHA-512 and BLAKE2b, which both start from these words; a change here alters both
// digests.
constexpr UInt64 IV512[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

constexpr UInt64 IV384[8] = {
    0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
    0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL, 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL,
};

// RFC 1321: floor(2^32 * |sin(i + 1)|).
constexpr UInt32 MD5T[64] = {
    0xd76aa478u, 0xe8c7b756u, 0x242070dbu, 0xc1bdceeeu, 0xf57c0fafu, 0x4787c62au, 0xa8304613u,
    0xfd469501u, 0x698098d8u, 0x8b44f7afu, 0xffff5bb1u, 0x895cd7beu, 0x6b901122u, 0xfd987193u,
    0xa679438eu, 0x49b40821u, 0xf61e2562u, 0xc040b340u, 0x265e5a51u, 0xe9b6c7aau, 0xd62f105du,
    0x02441453u, 0xd8a1e681u, 0xe7d3fbc8u, 0x21e1cde6u, 0xc33707d6u, 0xf4d50d87u, 0x455a14edu,
    0xa9e3e905u, 0xfcefa3f8u, 0x676f02d9u, 0x8d2a4c8au, 0xfffa3942u, 0x8771f681u, 0x6d9d6122u,
    0xfde5380cu, 0xa4beea44u, 0x4bdecfa9u, 0xf6bb4b60u, 0xbebfbc70u, 0x289b7ec6u, 0xeaa127fau,
    0xd4ef3085u, 0x04881d05u, 0xd9d4d039u, 0xe6db99e5u, 0x1fa27cf8u, 0xc4ac5665u, 0xf4292244u,
    0x432aff97u, 0xab9423a7u, 0xfc93a039u, 0x655b59c3u, 0x8f0ccc92u, 0xffeff47du, 0x85845dd1u,
    0x6fa87e4fu, 0xfe2ce6e0u, 0xa3014314u, 0x4e0811a1u, 0xf7537e82u, 0xbd3af235u, 0x2ad7d2bbu,
    0xeb86d391u,
};

inline UInt32 Rol(UInt32 x, int n) {
  return std::rotl(x, n);
}
inline UInt64 Ror64(UInt64 x, int n) {
  return std::rotr(x, n);
}

// Feeds data through a block buffer: completes a partly filled buffer, compresses whole blocks
// straight from the data and keeps the rest. fill is the number of bytes already buffered.
template <size_t BlockSize, class Compress>
void AbsorbBlocks(Byte* buffer, size_t fill, const Byte* p, size_t n, Compress&& compress) {
  // fill must be below BlockSize. Example with 64-byte blocks, fill 60 and n 200: 4 bytes complete
  // the buffer, 192 go through as three direct blocks and the last 4 are stored at the buffer's
  // start.
  if (fill) {
    size_t take = std::min(BlockSize - fill, n);
    std::memcpy(buffer + fill, p, take);
    fill += take;
    p += take;
    n -= take;
    // The data ran out before the block was full, so the bytes just wait; going on would compress
    // a block with stale bytes in it.
    if (fill < BlockSize) return;
    compress(buffer);
  }
  for (; n >= BlockSize; p += BlockSize, n -= BlockSize) compress(p);
  if (n) std::memcpy(buffer, p, n);
}

}  // namespace

// ---- MD2 ----

THash_MD2::THash_MD2() {
  Initialize();
}

// The buffer can still hold the end of the hashed text, which may be a password, so it is wiped
// along with the state.
THash_MD2::~THash_MD2() {
  WipeBuffer(state_, sizeof state_);
  WipeBuffer(checksum_, sizeof checksum_);
  WipeBuffer(buffer_, sizeof buffer_);
}

// buffer_ is not cleared: position_ tells how many of its bytes count, and 0 makes the old ones
// irrelevant.
void THash_MD2::Initialize() {
  std::memset(state_, 0, sizeof state_);
  std::memset(checksum_, 0, sizeof checksum_);
  position_ = 0;
}

// state_ is 48 bytes wide, but only the first 16 carry over from block to block. The other 32 are
// refilled each time with the block and with the block XORed with the old state.
void THash_MD2::Transform(const Byte* Block) {
  // The checksum chains across blocks: each byte depends on the one before it, and the first on
  // the last byte left by the previous block.
  Byte l = checksum_[15];
  for (int j = 0; j < 16; ++j) {
    Byte c = Block[j];
    state_[16 + j] = c;
    state_[32 + j] = Byte(c ^ state_[j]);
    l = checksum_[j] ^= MD2Subst[c ^ l];
  }
  Byte t = 0;
  for (int j = 0; j < 18; ++j) {
    for (int k = 0; k < 48; ++k) t = state_[k] ^= MD2Subst[t];
    // The sum wraps modulo 256, which keeps t a valid index into MD2Subst.
    t = Byte(t + j);
  }
}

void THash_MD2::HashCore(const void* Data, Integer Offset, Integer Count) {
  if (!Data || Count <= 0) return;
  const Byte* p = static_cast<const Byte*>(Data) + Offset;
  AbsorbBlocks<16>(buffer_, size_t(position_), p, size_t(Count),
                   [this](const Byte* b) { Transform(b); });
  // Matches what AbsorbBlocks left behind. With 10 bytes buffered and 9 new ones, 6 complete a
  // block and 3 remain: (10 + 9) % 16 = 3.
  position_ = Integer((size_t(position_) + size_t(Count)) % 16);
}

TBytes THash_MD2::HashFinal() {
  // Each padding byte holds the padding's length, from 1 to 16: 13 buffered bytes get three bytes
  // of 3, and an empty buffer gets a whole block of 16s, so padding is added even to complete
  // blocks.
  Byte pad = Byte(16 - position_);
  std::memset(buffer_ + position_, pad, pad);
  Transform(buffer_);
  Byte sum[16];
  // The checksum goes in as one more block after the padding. It is copied first because Transform
  // updates checksum_ while it reads its input.
  std::memcpy(sum, checksum_, 16);
  Transform(sum);
  WipeBuffer(sum, sizeof sum);
  // Only the position is reset; state_ and checksum_ keep the finished message's values, so the
  // next message needs Initialize.
  position_ = 0;
  return TBytes(state_, state_ + 16);
}

// ---- MD4 family ----

THash_MD4::THash_MD4() {
  Initialize();
}

THash_MD4::~THash_MD4() {
  WipeBuffer(digest_, sizeof digest_);
  WipeBuffer(buffer_, sizeof buffer_);
}

// MD5 starts from the same four words and therefore inherits this method. The remaining words of
// digest_ serve the SHA classes and are zeroed here.
void THash_MD4::Initialize() {
  std::memset(digest_, 0, sizeof digest_);
  digest_[0] = 0x67452301u;
  digest_[1] = 0xefcdab89u;
  digest_[2] = 0x98badcfeu;
  digest_[3] = 0x10325476u;
  count_ = 0;
}

void THash_MD4::HashCore(const void* Data, Integer Offset, Integer Count) {
  if (!Data || Count <= 0) return;
  const Byte* p = static_cast<const Byte*>(Data) + Offset;
  // The fill level comes from the byte count, so it must be read before Count is added to it.
  size_t fill = size_t(count_ % 64);
  count_ += UInt64(Count);
  AbsorbBlocks<64>(buffer_, fill, p, size_t(Count), [this](const Byte* b) { Transform(b); });
}

void THash_MD4::Transform(const Byte* Block) {
  UInt32 x[16];
  // The words are loaded in host byte order, which gives the little-endian words MD4 requires on a
  // little-endian machine.
  std::memcpy(x, Block, 64);
  UInt32 a = digest_[0], b = digest_[1], c = digest_[2], d = digest_[3];
  auto f = [](UInt32 x, UInt32 y, UInt32 z) { return z ^ (x & (y ^ z)); };
  auto g = [](UInt32 x, UInt32 y, UInt32 z) { return (x & y) | (z & (x | y)); };
  auto h = [](UInt32 x, UInt32 y, UInt32 z) { return x ^ y ^ z; };
// Each step changes one variable. The calls rotate the names instead of moving values, so after
// four steps every variable is back in its first role.
#define NY_MD4_STEP(fn, a, b, c, d, k, s, t) a = Rol(a + fn(b, c, d) + x[k] + t, s)
  for (int i = 0; i < 16; i += 4) {
    NY_MD4_STEP(f, a, b, c, d, i, 3, 0u);
    NY_MD4_STEP(f, d, a, b, c, i + 1, 7, 0u);
    NY_MD4_STEP(f, c, d, a, b, i + 2, 11, 0u);
    NY_MD4_STEP(f, b, c, d, a, i + 3, 19, 0u);
  }
  // The second round reads the message words by columns: 0, 4, 8, 12, then 1, 5, 9, 13, and so on.
  for (int i = 0; i < 4; ++i) {
    NY_MD4_STEP(g, a, b, c, d, i, 3, 0x5a827999u);
    NY_MD4_STEP(g, d, a, b, c, i + 4, 5, 0x5a827999u);
    NY_MD4_STEP(g, c, d, a, b, i + 8, 9, 0x5a827999u);
    NY_MD4_STEP(g, b, c, d, a, i + 12, 13, 0x5a827999u);
  }
  // With these starts the third round reads words 0, 8, 4, 12, then 2, 10, 6, 14, then 1, 9, 5,
  // 13, then 3, 11, 7, 15.
  static constexpr int r3[4] = {0, 2, 1, 3};
  for (int i : r3) {
    NY_MD4_STEP(h, a, b, c, d, i, 3, 0x6ed9eba1u);
    NY_MD4_STEP(h, d, a, b, c, i + 8, 9, 0x6ed9eba1u);
    NY_MD4_STEP(h, c, d, a, b, i + 4, 11, 0x6ed9eba1u);
    NY_MD4_STEP(h, b, c, d, a, i + 12, 15, 0x6ed9eba1u);
  }
#undef NY_MD4_STEP
  // The result is added to the old digest rather than stored over it; this links each block to all
  // the blocks before it.
  digest_[0] += a;
  digest_[1] += b;
  digest_[2] += c;
  digest_[3] += d;
}

// Leaves exactly the last 8 bytes of the block free for the bit length. A remainder of 55 bytes
// still fits, the 0x80 landing at 55; from 56 on the current block is zero-filled and compressed,
// and the length goes into a further block.
void THash_MD4::PadToLength() {
  size_t n = size_t(count_ % 64);
  buffer_[n++] = 0x80;
  if (n > 56) {
    std::memset(buffer_ + n, 0, 64 - n);
    Transform(buffer_);
    n = 0;
  }
  std::memset(buffer_ + n, 0, 56 - n);
}

void THash_MD4::FinalPadding() {
  PadToLength();
  // The length is in bits, modulo 2^64, and stored low byte first: 3 bytes give 24. THash_SHA
  // replaces this method because its length is stored high byte first.
  UInt64 bits = count_ << 3;
  std::memcpy(buffer_ + 56, &bits, 8);
  Transform(buffer_);
}

TBytes THash_MD4::HashFinal() {
  FinalPadding();
  // The clamp keeps the copy inside digest_ whatever size the class reports. SHA-224 relies on
  // this cut: it returns 28 of the 32 bytes its compression produces.
  size_t size = size_t(std::clamp<Integer>(GetHashSize(), 0, Integer(sizeof digest_)));
  const Byte* p = reinterpret_cast<const Byte*>(digest_);
  return TBytes(p, p + size);
}

// ---- MD5 ----

THash_MD5::THash_MD5() {
  Initialize();
}

void THash_MD5::Transform(const Byte* Block) {
  UInt32 x[16];
  std::memcpy(x, Block, 64);
  UInt32 a = digest_[0], b = digest_[1], c = digest_[2], d = digest_[3];
// The expression is passed in by the caller, written for the variables' rotated roles; x[k] is the
// message word and MD5T[i] the constant of step i.
#define NY_MD5_STEP(expr, a, b, c, d, k, s, i) a = b + Rol(a + (expr) + x[k] + MD5T[i], s)
  for (int i = 0; i < 16; i += 4) {
    // A form of "c where b has a 1 bit, else d" that needs no complement. The next round uses the
    // same trick with d as the selector.
    NY_MD5_STEP(d ^ (b & (c ^ d)), a, b, c, d, i, 7, i);
    NY_MD5_STEP(c ^ (a & (b ^ c)), d, a, b, c, i + 1, 12, i + 1);
    NY_MD5_STEP(b ^ (d & (a ^ b)), c, d, a, b, i + 2, 17, i + 2);
    NY_MD5_STEP(a ^ (c & (d ^ a)), b, c, d, a, i + 3, 22, i + 3);
  }
  // The word order steps by 5 modulo 16: for i = 16 the four steps read words 1, 6, 11 and 0.
  for (int i = 16; i < 32; i += 4) {
    NY_MD5_STEP(c ^ (d & (b ^ c)), a, b, c, d, (5 * i + 1) % 16, 5, i);
    NY_MD5_STEP(b ^ (c & (a ^ b)), d, a, b, c, (5 * i + 6) % 16, 9, i + 1);
    NY_MD5_STEP(a ^ (b & (d ^ a)), c, d, a, b, (5 * i + 11) % 16, 14, i + 2);
    NY_MD5_STEP(d ^ (a & (c ^ d)), b, c, d, a, (5 * i + 16) % 16, 20, i + 3);
  }
  // Here the word order steps by 3: for i = 32 it is 5, 8, 11 and 14.
  for (int i = 32; i < 48; i += 4) {
    NY_MD5_STEP(b ^ c ^ d, a, b, c, d, (3 * i + 5) % 16, 4, i);
    NY_MD5_STEP(a ^ b ^ c, d, a, b, c, (3 * i + 8) % 16, 11, i + 1);
    NY_MD5_STEP(d ^ a ^ b, c, d, a, b, (3 * i + 11) % 16, 16, i + 2);
    NY_MD5_STEP(c ^ d ^ a, b, c, d, a, (3 * i + 14) % 16, 23, i + 3);
  }
  // Here it steps by 7: for i = 48 it is 0, 7, 14 and 5.
  for (int i = 48; i < 64; i += 4) {
    NY_MD5_STEP(c ^ (b | ~d), a, b, c, d, (7 * i) % 16, 6, i);
    NY_MD5_STEP(b ^ (a | ~c), d, a, b, c, (7 * i + 7) % 16, 10, i + 1);
    NY_MD5_STEP(a ^ (d | ~b), c, d, a, b, (7 * i + 14) % 16, 15, i + 2);
    NY_MD5_STEP(d ^ (c | ~a), b, c, d, a, (7 * i + 21) % 16, 21, i + 3);
  }
#undef NY_MD5_STEP
  digest_[0] += a;
  digest_[1] += b;
  digest_[2] += c;
  digest_[3] += d;
}

// ---- SHA-1 and SHA-256 ----

void THash_SHA::FinalPadding() {
  PadToLength();
  PutUInt64BE(count_ << 3, buffer_, 56);
  Transform(buffer_);
  // SHA digests are big-endian, while HashFinal copies the words as they lie in memory, so they
  // are swapped in place first. This leaves digest_ unusable for further blocks until Initialize
  // runs.
  ByteSwapArray32(digest_, digest_, 8);
}

// The base constructor has already loaded MD4's starting values, whose fifth word is zero; this
// call puts SHA-1's in their place.
THash_SHA1::THash_SHA1() {
  Initialize();
}

void THash_SHA1::Initialize() {
  std::memset(digest_, 0, sizeof digest_);
  digest_[0] = 0x67452301u;
  digest_[1] = 0xefcdab89u;
  digest_[2] = 0x98badcfeu;
  digest_[3] = 0x10325476u;
  digest_[4] = 0xc3d2e1f0u;
  count_ = 0;
}

void THash_SHA1::Transform(const Byte* Block) {
  Sha1Compress(digest_, Block);
}

THash_SHA2_256::THash_SHA2_256() {
  Initialize();
}

void THash_SHA2_256::Initialize() {
  // These are the upper halves of the IV512 words.
  static constexpr UInt32 iv[8] = {
      0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
      0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u,
  };
  std::memcpy(digest_, iv, sizeof digest_);
  count_ = 0;
}

void THash_SHA2_256::Transform(const Byte* Block) {
  Sha256Compress(digest_, Block);
}

// The SHA-256 constructor ran first and loaded its own starting values, so they must be
// overwritten here.
THash_SHA2_224::THash_SHA2_224() {
  Initialize();
}

void THash_SHA2_224::Initialize() {
  // These are the lower halves of the IV384 words. Besides the digest length they are the only
  // difference from SHA-256.
  static constexpr UInt32 iv[8] = {
      0xc1059ed8u, 0x367cd507u, 0x3070dd17u, 0xf70e5939u,
      0xffc00b31u, 0x68581511u, 0x64f98fa7u, 0xbefa4fa4u,
  };
  std::memcpy(digest_, iv, sizeof digest_);
  count_ = 0;
}

// ---- SHA-512 and SHA-384 ----

THash_SHA2_512::THash_SHA2_512() {
  Initialize();
}

THash_SHA2_512::~THash_SHA2_512() {
  WipeBuffer(digest_, sizeof digest_);
  WipeBuffer(buffer_, sizeof buffer_);
}

void THash_SHA2_512::Initialize() {
  std::memcpy(digest_, IV512, sizeof digest_);
  count_ = 0;
}

void THash_SHA2_512::HashCore(const void* Data, Integer Offset, Integer Count) {
  if (!Data || Count <= 0) return;
  const Byte* p = static_cast<const Byte*>(Data) + Offset;
  // Taken before count_ grows, as in THash_MD4, but with blocks of 128 bytes.
  size_t fill = size_t(count_ % 128);
  count_ += UInt64(Count);
  AbsorbBlocks<128>(buffer_, fill, p, size_t(Count), [this](const Byte* b) { Transform(b); });
}

void THash_SHA2_512::Transform(const Byte* Block) {
  UInt64 w[80];
  // The block is read as 16 big-endian words, then stretched to 80, each new word mixing those 2,
  // 7, 15 and 16 places back.
  for (int i = 0; i < 16; ++i) w[i] = GetUInt64BE(Block, 8 * i);
  for (int i = 16; i < 80; ++i) {
    UInt64 s0 = Ror64(w[i - 15], 1) ^ Ror64(w[i - 15], 8) ^ (w[i - 15] >> 7);
    UInt64 s1 = Ror64(w[i - 2], 19) ^ Ror64(w[i - 2], 61) ^ (w[i - 2] >> 6);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
// A round changes only d and h. The calls shift the names by one place instead of moving eight
// values, and after eight rounds they line up again, which is why the loop advances by 8.
#define NY_SHA512_ROUND(a, b, c, d, e, f, g, h, i)                                            \
  do {                                                                                        \
    h += (Ror64(e, 14) ^ Ror64(e, 18) ^ Ror64(e, 41)) + (g ^ (e & (f ^ g))) + K512[i] + w[i]; \
    d += h;                                                                                   \
    h += (Ror64(a, 28) ^ Ror64(a, 34) ^ Ror64(a, 39)) + ((a & b) | (c & (a | b)));            \
  } while (0)
  UInt64 a = digest_[0], b = digest_[1], c = digest_[2], d = digest_[3];
  UInt64 e = digest_[4], f = digest_[5], g = digest_[6], h = digest_[7];
  for (int i = 0; i < 80; i += 8) {
    NY_SHA512_ROUND(a, b, c, d, e, f, g, h, i);
    NY_SHA512_ROUND(h, a, b, c, d, e, f, g, i + 1);
    NY_SHA512_ROUND(g, h, a, b, c, d, e, f, i + 2);
    NY_SHA512_ROUND(f, g, h, a, b, c, d, e, i + 3);
    NY_SHA512_ROUND(e, f, g, h, a, b, c, d, i + 4);
    NY_SHA512_ROUND(d, e, f, g, h, a, b, c, i + 5);
    NY_SHA512_ROUND(c, d, e, f, g, h, a, b, i + 6);
    NY_SHA512_ROUND(b, c, d, e, f, g, h, a, i + 7);
  }
#undef NY_SHA512_ROUND
  digest_[0] += a;
  digest_[1] += b;
  digest_[2] += c;
  digest_[3] += d;
  digest_[4] += e;
  digest_[5] += f;
  digest_[6] += g;
  digest_[7] += h;
}

TBytes THash_SHA2_512::HashFinal() {
  size_t n = size_t(count_ % 128);
  buffer_[n++] = 0x80;
  // The length field takes 16 bytes here, so a remainder of up to 111 bytes finishes in one block
  // and 112 or more needs a second one.
  if (n > 112) {
    std::memset(buffer_ + n, 0, 128 - n);
    Transform(buffer_);
    n = 0;
  }
  std::memset(buffer_ + n, 0, 112 - n);
  // The 128-bit bit length of a 64-bit byte count.
  PutUInt64BE(count_ >> 61, buffer_, 112);
  PutUInt64BE(count_ << 3, buffer_, 120);
  Transform(buffer_);
  Byte out[64];
  for (int i = 0; i < 8; ++i) PutUInt64BE(digest_[i], out, 8 * i);
  // SHA-384 inherits this method and gets the first 48 bytes, that is six of the eight words.
  size_t size = size_t(std::clamp<Integer>(GetHashSize(), 0, 64));
  TBytes result(out, out + size);
  // out also holds the words that a shorter digest leaves out of the result, so the whole array is
  // wiped.
  WipeBuffer(out, sizeof out);
  return result;
}

THash_SHA2_384::THash_SHA2_384() {
  Initialize();
}

void THash_SHA2_384::Initialize() {
  std::memcpy(digest_, IV384, sizeof digest_);
  count_ = 0;
}

// ---- BLAKE2b ----

namespace {

// Each row gives the order in which a round reads the message words. Rows 10 and 11 repeat rows 0
// and 1, so the round number can index the table directly.
constexpr Byte Blake2bSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

}  // namespace

THash_Blake2b::THash_Blake2b() {
  Initialize();
}

THash_Blake2b::~THash_Blake2b() {
  WipeBuffer(h_, sizeof h_);
  WipeBuffer(buffer_, sizeof buffer_);
}

// The digest length is mixed into the starting state, so a shorter digest is not the beginning of
// a longer one: length 32 gives the parameter word 0x01010020. outputLength_ itself survives a
// restart.
void THash_Blake2b::Initialize() {
  std::memcpy(h_, IV512, sizeof h_);
  // Parameter word: digest length, key length 0, fan-out 1, depth 1.
  h_[0] ^= 0x01010000u ^ UInt64(outputLength_);
  bufferLength_ = 0;
  count_ = 0;
}

void THash_Blake2b::InitializeWithSize(Integer Size) {
  // Checked before anything changes, so a refused size leaves the object as it was. An accepted
  // one is stored before Initialize, which reads it, and data absorbed so far is discarded.
  if (Size < 1 || Size > 64) throw ERangeError("Range check error");
  outputLength_ = Size;
  Initialize();
}

// Counter is the number of message bytes up to the end of this block, without padding. Last
// inverts one word, so the final block is processed differently from the same bytes in
// mid-message.
void THash_Blake2b::Compress(const Byte* Block, UInt64 Counter, bool Last) {
  UInt64 m[16], v[16];
  std::memcpy(m, Block, 128);
  std::memcpy(v, h_, 64);
  std::memcpy(v + 8, IV512, 64);
  v[12] ^= Counter;  // the high word of the 128-bit counter stays 0
  if (Last) v[14] = ~v[14];
  auto g = [&v](int a, int b, int c, int d, UInt64 x, UInt64 y) {
    v[a] = v[a] + v[b] + x;
    v[d] = Ror64(v[d] ^ v[a], 32);
    v[c] = v[c] + v[d];
    v[b] = Ror64(v[b] ^ v[c], 24);
    v[a] = v[a] + v[b] + y;
    v[d] = Ror64(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = Ror64(v[b] ^ v[c], 63);
  };
  for (int r = 0; r < 12; ++r) {
    const Byte* s = Blake2bSigma[r];
    // The first four calls mix the columns of the 4 by 4 word matrix v and the next four its
    // diagonals, so each round spreads changes over all sixteen words.
    g(0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
}

void THash_Blake2b::HashCore(const void* Data, Integer Offset, Integer Count) {
  if (!Data || Count <= 0) return;
  const Byte* p = static_cast<const Byte*>(Data) + Offset;
  size_t n = size_t(Count);
  // The last block received is held back: only the final step knows it is the last one.
  if (bufferLength_ == 128) {
    // count_ already includes the buffered bytes, as they were counted on arrival, so it is the
    // right counter for this block.
    Compress(buffer_, count_, false);
    bufferLength_ = 0;
  }
  if (bufferLength_ > 0) {
    size_t take = std::min(size_t(128 - bufferLength_), n);
    std::memcpy(buffer_ + bufferLength_, p, take);
    bufferLength_ += Integer(take);
    count_ += take;
    p += take;
    n -= take;
    // Even a buffer that has just become full stays uncompressed here, since no further byte has
    // shown that the message goes on.
    if (n == 0) return;
    Compress(buffer_, count_, false);
    bufferLength_ = 0;
  }
  // Strictly greater, so 1 to 128 bytes are always left for the buffer: 256 new bytes compress one
  // block and keep the other 128.
  for (; n > 128; p += 128, n -= 128) {
    count_ += 128;
    Compress(p, count_, false);
  }
  std::memcpy(buffer_, p, n);
  bufferLength_ = Integer(n);
  count_ += n;
}

TBytes THash_Blake2b::HashFinal() {
  // Zero padding is unambiguous because the counter covers only real bytes. An empty message
  // compresses one block of zeros with counter 0, and a full buffer gets no padding.
  std::memset(buffer_ + bufferLength_, 0, size_t(128 - bufferLength_));
  Compress(buffer_, count_, true);
  Byte out[64];
  std::memcpy(out, h_, 64);
  TBytes result(out, out + outputLength_);
  WipeBuffer(out, sizeof out);
  return result;
}
