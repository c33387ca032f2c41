#pragma once
// Byte and word helpers of the digests and ciphers: rotation, byte order, XOR into a buffer,
// comparisons, big- and little-endian access at any byte offset, the byte stirring of the random
// generator, and wipes of secret material that the compiler may not drop.
//
// Every buffer argument is an untyped pointer; word access goes through memcpy, so no buffer needs
// any alignment.

#include <bit>
#include <cstddef>
#include <cstring>

#include "rtl/System.h"

static_assert(std::endian::native == std::endian::little,
              "the byte helpers assume a little-endian host");

// X rotated left by N mod 32 bits.
inline UInt32 RotateLeft32(UInt32 X, Integer N) {
  return std::rotl(X, N & 31);
}

// The four low bits of X in reverse order (0..15); higher bits of X are ignored.
inline UInt32 ReverseNibbleBits(UInt32 X) {
  return ((X & 1) << 3) | ((X & 2) << 1) | ((X >> 1) & 2) | ((X >> 3) & 1);
}

inline UInt32 ByteSwap32(UInt32 X) {
  return __builtin_bswap32(X);
}
inline UInt64 ByteSwap64(UInt64 X) {
  return __builtin_bswap64(X);
}

// Dest[i] := ByteSwap(Source[i]) for Count words; Source and Dest may be the same buffer.
void ByteSwapArray32(const void* Source, void* Dest, Integer Count);
void ByteSwapArray64(const void* Source, void* Dest, Integer Count);

// XORs Count bytes of Source into Dest from byte 4 * DestWordIndex: whole 32-bit words first,
// then the remaining 0 to 3 bytes. Nothing happens when Dest is missing.
void XorBuffer(void* Dest, Integer DestWordIndex, const void* Source, Integer Count);

// For each byte b of Buffer in order: State := (State xor b) * 134775813 + 1 (mod 2^32), and the
// byte is replaced by the top 8 bits of the new State. Returns the final State; a missing Buffer
// leaves State as it is.
UInt32 MixBytes(UInt32 State, void* Buffer, Integer Count);
// The same as MixBytes.
UInt32 StirBytes(UInt32 State, void* Buffer, Integer Count);

// 0 when the Count bytes are equal, else B[i] - A[i] (unsigned byte values) at the first index
// where they differ. Not for secrets: the time taken depends on the data.
Integer CompareBytes(const void* A, const void* B, Integer Count);
// The same as CompareBytes.
Integer CompareBuffers(const void* A, const void* B, Integer Count);
// The OR of A[i] xor B[i] over all Count bytes: 0 exactly when equal. Reads every byte with no
// data-dependent branch; use it for MACs and tags.
Integer ConstantTimeCompare(const void* A, const void* B, Integer Count);

// Reverses the Count bytes from Offset in place.
void ReverseBytes(void* Buffer, Integer Offset, Integer Count);

// 32- and 64-bit words at byte Index of a buffer.
inline UInt32 GetUInt32LE(const void* Data, Integer Index) {
  UInt32 v;
  std::memcpy(&v, static_cast<const Byte*>(Data) + Index, sizeof v);
  return v;
}
inline void PutUInt32LE(UInt32 Value, void* Buffer, Integer Index) {
  std::memcpy(static_cast<Byte*>(Buffer) + Index, &Value, sizeof Value);
}
inline UInt32 GetUInt32BE(const void* Data, Integer Index) {
  return ByteSwap32(GetUInt32LE(Data, Index));
}
inline void PutUInt32BE(UInt32 Value, void* Buffer, Integer Index) {
  PutUInt32LE(ByteSwap32(Value), Buffer, Index);
}
inline UInt64 GetUInt64BE(const void* Data, Integer Index) {
  UInt64 v;
  std::memcpy(&v, static_cast<const Byte*>(Data) + Index, sizeof v);
  return ByteSwap64(v);
}
inline void PutUInt64BE(UInt64 Value, void* Buffer, Integer Index) {
  Value = ByteSwap64(Value);
  std::memcpy(static_cast<Byte*>(Buffer) + Index, &Value, sizeof Value);
}

// Zeroes secret material (keys, pads, chaining state) in a way the optimiser keeps even when the
// memory is about to be freed.
void WipeBuffer(void* Buffer, size_t Count);
// Zeroes the contents of Bytes; its length is kept.
void WipeBytes(TBytes& Bytes);
// Wipes a secret held in a byte or text container when the scope ends, also on an exception.
template <class Container>
class TWipeOnExit {
 public:
  explicit TWipeOnExit(Container& Secret) : secret_(Secret) {}
  TWipeOnExit(const TWipeOnExit&) = delete;
  TWipeOnExit& operator=(const TWipeOnExit&) = delete;
  ~TWipeOnExit() {
    if (!secret_.empty()) WipeBuffer(secret_.data(), secret_.size() * sizeof(secret_[0]));
  }

 private:
  Container& secret_;
};
