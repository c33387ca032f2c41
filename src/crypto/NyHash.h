#pragma once
// The message digests: MD2, MD4, MD5, SHA-1, SHA-224, SHA-256, SHA-384, SHA-512 and BLAKE2b.
// Whole blocks are compressed straight from the caller's data; only a partial block is copied
// into the object. Message lengths are counted in 64 bits. Destroying an object wipes its state,
// since an HMAC's inner digest holds key-derived material.

#include "crypto/NyHashAlgorithm.h"

class THash_MD2 : public THashAlgorithm {
  NY_CLASS_META(THash_MD2, THashAlgorithm, THashAlgorithmClass)
 public:
  THash_MD2();
  ~THash_MD2() override;
  void HashCore(const void* Data, Integer Offset, Integer Count) override;
  TBytes HashFinal() override;
  void Initialize() override;

 private:
  void Transform(const Byte* Block);

  Byte state_[48];
  Byte checksum_[16];
  Byte buffer_[16];
  Integer position_;  // bytes held in buffer_
};

// The MD4 family: 64-byte blocks, a 64-bit byte count and 32-bit chaining words (eight of them,
// so that SHA-256 shares the layout; MD4 and MD5 use four, SHA-1 five).
class THash_MD4 : public THashAlgorithm {
  NY_CLASS_META(THash_MD4, THashAlgorithm, THashAlgorithmClass)
 public:
  THash_MD4();
  ~THash_MD4() override;
  void HashCore(const void* Data, Integer Offset, Integer Count) override;
  TBytes HashFinal() override;
  void Initialize() override;

 protected:
  // Compresses one 64-byte block (at any alignment) into the chaining words.
  virtual void Transform(const Byte* Block);
  // Pads the buffered tail with the bit length and compresses the final block(s); leaves the
  // digest bytes at the start of digest_.
  virtual void FinalPadding();
  // The 0x80 marker and zeros up to the 8 length bytes of the last block, compressing a full
  // block first when the marker leaves no room for them; FinalPadding writes the length.
  void PadToLength();

  UInt32 digest_[8];
  Byte buffer_[64];
  UInt64 count_;  // bytes absorbed
};

class THash_MD5 : public THash_MD4 {
  NY_CLASS_META(THash_MD5, THash_MD4, THashAlgorithmClass)
 public:
  THash_MD5();

 protected:
  void Transform(const Byte* Block) override;
};

// The common base of SHA-1 and SHA-256: big-endian bit length and digest words. Abstract.
class THash_SHA : public THash_MD4 {
  NY_CLASS_META(THash_SHA, THash_MD4, THashAlgorithmClass)
 protected:
  THash_SHA() = default;
  void Transform(const Byte* Block) override = 0;
  void FinalPadding() override;
};

class THash_SHA1 : public THash_SHA {
  NY_CLASS_META(THash_SHA1, THash_SHA, THashAlgorithmClass)
 public:
  THash_SHA1();
  void Initialize() override;

 protected:
  void Transform(const Byte* Block) override;
};

class THash_SHA2_256 : public THash_SHA {
  NY_CLASS_META(THash_SHA2_256, THash_SHA, THashAlgorithmClass)
 public:
  THash_SHA2_256();
  void Initialize() override;

 protected:
  void Transform(const Byte* Block) override;
};

class THash_SHA2_224 : public THash_SHA2_256 {
  NY_CLASS_META(THash_SHA2_224, THash_SHA2_256, THashAlgorithmClass)
 public:
  THash_SHA2_224();
  void Initialize() override;
};

// SHA-512 and SHA-384: 128-byte blocks, 64-bit words, a 128-bit bit length.
class THash_SHA2_512 : public THashAlgorithm {
  NY_CLASS_META(THash_SHA2_512, THashAlgorithm, THashAlgorithmClass)
 public:
  THash_SHA2_512();
  ~THash_SHA2_512() override;
  void HashCore(const void* Data, Integer Offset, Integer Count) override;
  TBytes HashFinal() override;
  void Initialize() override;

 protected:
  void Transform(const Byte* Block);

  UInt64 digest_[8];
  Byte buffer_[128];
  UInt64 count_;  // bytes absorbed
};

class THash_SHA2_384 : public THash_SHA2_512 {
  NY_CLASS_META(THash_SHA2_384, THash_SHA2_512, THashAlgorithmClass)
 public:
  THash_SHA2_384();
  void Initialize() override;
};

// BLAKE2b without a key, with an output length of 1 to 64 bytes (default 64). GetHashSize answers
// 64 whatever the output length; only the returned digest follows it.
class THash_Blake2b : public THashAlgorithm {
  NY_CLASS_META(THash_Blake2b, THashAlgorithm, THashAlgorithmClass)
 public:
  THash_Blake2b();
  ~THash_Blake2b() override;
  void HashCore(const void* Data, Integer Offset, Integer Count) override;
  TBytes HashFinal() override;
  void Initialize() override;
  // Sets the output length and re-initialises; raises ERangeError unless 1 <= Size <= 64.
  void InitializeWithSize(Integer Size);

 private:
  void Compress(const Byte* Block, UInt64 Counter, bool Last);

  Integer outputLength_ = 64;
  UInt64 h_[8];
  Byte buffer_[128];
  Integer bufferLength_;  // bytes held in buffer_; a full block is held back until more arrives
  UInt64 count_;          // bytes compressed or held
};

// The class of a named algorithm; nullptr for haNone and values outside the enumeration.
const THashAlgorithmClass* HashClassOf(THxHashAlgorithm Algorithm);
