#include <cstring>
#include <utility>

#include "crypto/NyCipher.h"
#include "crypto/NyCryptoUtils.h"

namespace {

// XORs the next n key-stream bytes into b, and with Chain also the n bytes at extra. The state
// entries are words: byte-wide entries make every swap a partial store that the next look-ups
// wait on, at about half the speed. Eight key-stream bytes are gathered into one word and
// applied together.
template <bool Chain>
inline void XorKeyStream(UInt32* s, Byte& iState, Byte& jState, Byte* b, const Byte* extra,
                         Int64 n) {
  UInt32 i = iState, j = jState;
  auto next = [&]() -> UInt32 {
    i = (i + 1) & 255;
    const UInt32 si = s[i];
    j = (j + si) & 255;
    const UInt32 sj = s[j];
    s[i] = sj;
    s[j] = si;
    return s[(si + sj) & 255];
  };
  Int64 k = 0;
  for (; k + 8 <= n; k += 8) {
    UInt64 stream = 0;
#pragma GCC unroll 8
    for (int q = 0; q < 8; ++q) stream |= UInt64(next()) << (8 * q);
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) stream = ByteSwap64(stream);
    UInt64 v;
    std::memcpy(&v, b + k, 8);
    v ^= stream;
    if constexpr (Chain) {
      UInt64 e;
      std::memcpy(&e, extra + k, 8);
      v ^= e;
    }
    std::memcpy(b + k, &v, 8);
  }
  for (; k < n; ++k) b[k] ^= Byte(next() ^ (Chain ? extra[k] : 0));
  iState = Byte(i);
  jState = Byte(j);
}

}  // namespace

NY_CLASS_IMPL(TCipher_RC4, TSymmetricAlgorithm)

TCipher_RC4::TCipher_RC4() {
  InitSizes();
}

TCipher_RC4::~TCipher_RC4() {
  WipeBuffer(&i_, sizeof i_);
  WipeBuffer(&j_, sizeof j_);
  WipeBuffer(&savedI_, sizeof savedI_);
  WipeBuffer(&savedJ_, sizeof savedJ_);
}

void TCipher_RC4::GetSizes(Integer& BlockSize, Integer& KeyScheduleSize, TKeySizes& KeySizes) {
  BlockSize = 32;
  KeyScheduleSize = 2 * 256 * 4;
  KeySizes.MinSize = 40;
  KeySizes.MaxSize = 2048;
  KeySizes.SkipSize = 8;
}

Integer TCipher_RC4::GetBlockSize() const {
  return 1;
}

void TCipher_RC4::ExpandKey(const TBytes& Key, const TBytes* IV) {
  CheckKeySize(Integer(Key.size()));
  UInt32* s = KeyScheduleWords();
  i_ = j_ = 0;
  for (Integer k = 0; k < 256; ++k) s[k] = UInt32(k);
  UInt32 j = 0;
  const size_t n = Key.size();
  for (Integer k = 0; k < 256; ++k) {
    j = (j + s[k] + Key[size_t(k) % n]) & 255;
    std::swap(s[k], s[j]);
  }
  InitIV(IV);
  std::memcpy(s + 256, s, 256 * sizeof(UInt32));
  savedI_ = i_;
  savedJ_ = j_;
}

void TCipher_RC4::EncryptBlock(void* Buffer, Integer WordIndex, Integer Count) {
  Byte* b = static_cast<Byte*>(Buffer) + 4 * WordIndex;
  XorKeyStream<false>(KeyScheduleWords(), i_, j_, b, nullptr, Count ? Count : 32);
}

void TCipher_RC4::DecryptBlock(void* Buffer, Integer WordIndex, Integer Count) {
  EncryptBlock(Buffer, WordIndex, Count);
}

void TCipher_RC4::EncryptBlocksECB(Byte* Buffer, Integer Count) {
  XorKeyStream<false>(KeyScheduleWords(), i_, j_, Buffer, nullptr, Int64(Count) * 32);
}

void TCipher_RC4::DecryptBlocksECB(Byte* Buffer, Integer Count) {
  EncryptBlocksECB(Buffer, Count);
}

// CBC chains 32-byte units: C = P xor R xor key stream, R the previous ciphertext unit, so
// both directions XOR the key stream and a ciphertext unit into the data.
void TCipher_RC4::EncryptBlocksCBC(Byte* Buffer, Integer Count) {
  UInt32* s = KeyScheduleWords();
  const Byte* prev = register_.data();
  for (Integer u = 0; u < Count; ++u) {
    Byte* p = Buffer + Int64(u) * 32;
    XorKeyStream<true>(s, i_, j_, p, prev, 32);
    prev = p;
  }
  if (Count > 0) std::memcpy(register_.data(), prev, 32);
}

void TCipher_RC4::DecryptBlocksCBC(Byte* Buffer, Integer Count) {
  UInt32* s = KeyScheduleWords();
  Byte* chain = register_.data();
  Byte unit[32];
  for (Integer u = 0; u < Count; ++u) {
    Byte* p = Buffer + Int64(u) * 32;
    std::memcpy(unit, p, 32);
    XorKeyStream<true>(s, i_, j_, p, chain, 32);
    std::memcpy(chain, unit, 32);
  }
  WipeBuffer(unit, sizeof unit);
}

void TCipher_RC4::ResetState() {
  TSymmetricAlgorithm::ResetState();
  UInt32* s = KeyScheduleWords();
  std::memcpy(s, s + 256, 256 * sizeof(UInt32));
  i_ = savedI_;
  j_ = savedJ_;
}
