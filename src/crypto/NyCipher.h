#pragma once
// The concrete ciphers. Each class supplies its sizes, its key schedule and its single-block
// transform (and, for authenticated encryption, the Auth hooks); modes, IVs and tails are the
// base's. Every algorithm follows its published standard bit for bit, since stored encrypted
// values and database pages depend on it.
//
// | class                    | block | key bytes         | words of a block               |
// | TCipher_Blowfish         | 8     | 4..56             | two 32-bit halves, big-endian  |
// | TCipher_BlowfishLE       | 8     | 4..56             | two halves, little-endian      |
// | TCipher_Rijndael (AES)   | 16    | 16, 24, 32        | as FIPS 197; GCM               |
// | TCipher_1DES             | 8     | 8                 | two halves, big-endian         |
// | TCipher_3DES             | 8     | 16, 24            | two halves, big-endian         |
// | TCipher_Cast128          | 8     | 5..16             | two halves, big-endian         |
// | TCipher_RC2              | 8     | 1..128            | four 16-bit words, little-end. |
// | TCipher_RC4              | 32*   | 5..256            | bytes                          |
// | TCipher_Chacha20Poly1305 | 64    | 32                | 16 words, little-endian; AEAD  |
// * RC4's modes treat 32 key-stream bytes as a block; GetBlockSize reports 1 (a stream cipher).
// A class's default key length is its largest.

#include "crypto/NySymmetricAlgorithm.h"

class TCipher_Blowfish : public TSymmetricAlgorithm {
  NY_CLASS_META(TCipher_Blowfish, TSymmetricAlgorithm, TSymmetricAlgorithmClass)
 public:
  TCipher_Blowfish();
  void GetSizes(Integer& BlockSize, Integer& KeyScheduleSize, TKeySizes& KeySizes) override;
  void EncryptBlock(void* Buffer, Integer WordIndex, Integer Count) override;
  void DecryptBlock(void* Buffer, Integer WordIndex, Integer Count) override;
  // The schedule is the four S-boxes (1024 words) followed by the 18-word P-array.
  void ExpandKey(const TBytes& Key, const TBytes* IV) override;
  // The CBC chain stays in registers; CBC decryption and ECB run four blocks at once.
  void EncryptBlocksCBC(Byte* Buffer, Integer Count) override;
  void DecryptBlocksCBC(Byte* Buffer, Integer Count) override;
  void EncryptBlocksECB(Byte* Buffer, Integer Count) override;
  void DecryptBlocksECB(Byte* Buffer, Integer Count) override;
};

// Blowfish whose blocks are two little-endian halves; the key storage's bcrypt code uses it,
// together with BlowfishExpandKey and BlowfishExpandKeySalted.
class TCipher_BlowfishLE : public TSymmetricAlgorithm {
  NY_CLASS_META(TCipher_BlowfishLE, TSymmetricAlgorithm, TSymmetricAlgorithmClass)
 public:
  TCipher_BlowfishLE();
  void GetSizes(Integer& BlockSize, Integer& KeyScheduleSize, TKeySizes& KeySizes) override;
  void EncryptBlock(void* Buffer, Integer WordIndex, Integer Count) override;
  void DecryptBlock(void* Buffer, Integer WordIndex, Integer Count) override;
  void ExpandKey(const TBytes& Key, const TBytes* IV) override;
  void EncryptBlocksCBC(Byte* Buffer, Integer Count) override;
  void DecryptBlocksCBC(Byte* Buffer, Integer Count) override;
  void EncryptBlocksECB(Byte* Buffer, Integer Count) override;
  void DecryptBlocksECB(Byte* Buffer, Integer Count) override;

 private:
  friend void BlowfishExpandKey(TCipher_BlowfishLE& Cipher, const TBytes& Key);
  friend void BlowfishExpandKeySalted(TCipher_BlowfishLE& Cipher, const TBytes& Key,
                                      const TBytes& Salt);
};

// Mixes Key into the cipher's current schedule without resetting it (the bcrypt cost loop):
// P[i] ^= the big-endian key words taken cyclically, then an all-zero pair is encrypted
// repeatedly into the P-array and the four S-boxes. No length check and no IV step; the key must
// not be empty.
void BlowfishExpandKey(TCipher_BlowfishLE& Cipher, const TBytes& Key);
// The salted expansion of bcrypt: as BlowfishExpandKey, but every pair is XORed with the next two
// big-endian salt words (cyclically) before it is encrypted. An uninitialised cipher first gets
// the standard initial tables and is initialised (IV step without an IV) at the end. Raises
// SInvalidIV for a salt whose length is 0 or not a multiple of 4; the key must not be empty.
void BlowfishExpandKeySalted(TCipher_BlowfishLE& Cipher, const TBytes& Key, const TBytes& Salt);

// AES with 16-, 24- or 32-byte keys, and GCM (NIST SP 800-38D) in cmGCM: set the key, then the
// IV (12 bytes give J0 = IV || 00000001, 1 to 16 bytes of any other length are hashed), the
// associated data and, for decryption, the expected 16-byte tag.
class TCipher_Rijndael : public TSymmetricAlgorithm {
  NY_CLASS_META(TCipher_Rijndael, TSymmetricAlgorithm, TSymmetricAlgorithmClass)
 public:
  TCipher_Rijndael();
  ~TCipher_Rijndael() override;
  void GetSizes(Integer& BlockSize, Integer& KeyScheduleSize, TKeySizes& KeySizes) override;
  void EncryptBlock(void* Buffer, Integer WordIndex, Integer Count) override;
  void DecryptBlock(void* Buffer, Integer WordIndex, Integer Count) override;
  // The schedule is the encryption round keys followed by those of the equivalent inverse
  // cipher, 60 words each at most.
  void ExpandKey(const TBytes& Key, const TBytes* IV) override;
  // With the CPU's instructions: the CBC chain stays in a register, and every mode that does
  // not chain block to block (CBC decryption, ECB, CTR, GCM) runs eight blocks at once; GCM
  // hashes eight blocks per reduction.
  void EncryptBlocksCBC(Byte* Buffer, Integer Count) override;
  void DecryptBlocksCBC(Byte* Buffer, Integer Count) override;
  void EncryptBlocksECB(Byte* Buffer, Integer Count) override;
  void DecryptBlocksECB(Byte* Buffer, Integer Count) override;
  void CryptBlocksCTR(Byte* Buffer, Integer Count) override;
  void EncryptBlocksGCM(Byte* Buffer, Integer Count) override;
  void DecryptBlocksGCM(Byte* Buffer, Integer Count) override;
  void AuthInit() override;
  void AuthStart() override;
  void AuthUpdate(const void* Data, Integer Count) override;
  void AuthFinal(Integer Count) override;
  void SetIVRange(const void* Data, Integer Offset, Integer Count) override;
  // inc32 of the counter block in cmGCM, the base rule otherwise.
  void IncrementCounter() override;

 protected:
  // The block transforms use the CPU's AES instructions when it has them, else the tables;
  // GHASH uses the carry-less multiply when the CPU also has that. Clearing it (before a key is
  // set) selects the portable code throughout.
  bool useInstructions_;

 private:
  void WipeAuthState();
  // ghash_ := ghash_ * H in GF(2^128).
  void GhashMultiply();
  // Absorbs Count (at most 16) bytes, zero-padded to a block.
  void GhashBlock(const Byte* Data, Integer Count);

  Integer rounds_ = 0;
  Byte ghash_[16] = {};  // the GHASH accumulator
  Byte j0_[16] = {};     // the pre-counter block
  // The 16 multiples of H by 4-bit values, as high and low 64-bit halves.
  UInt64 hHigh_[16] = {};
  UInt64 hLow_[16] = {};
  // H^1 .. H^8 for the carry-less multiply, each as its 16 reversed bytes.
  Byte hPowers_[16 * 8] = {};
};

class TCipher_1DES : public TSymmetricAlgorithm {
  NY_CLASS_META(TCipher_1DES, TSymmetricAlgorithm, TSymmetricAlgorithmClass)
 public:
  TCipher_1DES();
  void GetSizes(Integer& BlockSize, Integer& KeyScheduleSize, TKeySizes& KeySizes) override;
  void EncryptBlock(void* Buffer, Integer WordIndex, Integer Count) override;
  void DecryptBlock(void* Buffer, Integer WordIndex, Integer Count) override;
  // The schedule is 16 round keys in encryption order, then in decryption order; each round key
  // is two words of four 6-bit groups.
  void ExpandKey(const TBytes& Key, const TBytes* IV) override;

 protected:
  // Writes the 32 words of the encryption and of the decryption round keys of one 8-byte key.
  static void MakeSchedule(const Byte* Key, UInt32* Encrypt, UInt32* Decrypt);
};

// TripleDES (EDE): K1, K2, K3 from a 24-byte key, K3 = K1 for a 16-byte key. The schedule is six
// DES schedules: K1 encrypt, K2 decrypt, K3 encrypt, then K3 decrypt, K2 encrypt, K1 decrypt.
class TCipher_3DES : public TCipher_1DES {
  NY_CLASS_META(TCipher_3DES, TCipher_1DES, TSymmetricAlgorithmClass)
 public:
  TCipher_3DES();
  void GetSizes(Integer& BlockSize, Integer& KeyScheduleSize, TKeySizes& KeySizes) override;
  void EncryptBlock(void* Buffer, Integer WordIndex, Integer Count) override;
  void DecryptBlock(void* Buffer, Integer WordIndex, Integer Count) override;
  void ExpandKey(const TBytes& Key, const TBytes* IV) override;
};

// CAST-128 (RFC 2144): keys of 5 to 16 bytes, zero-padded; 12 rounds up to 10 bytes, else 16.
class TCipher_Cast128 : public TSymmetricAlgorithm {
  NY_CLASS_META(TCipher_Cast128, TSymmetricAlgorithm, TSymmetricAlgorithmClass)
 public:
  TCipher_Cast128();
  void GetSizes(Integer& BlockSize, Integer& KeyScheduleSize, TKeySizes& KeySizes) override;
  void EncryptBlock(void* Buffer, Integer WordIndex, Integer Count) override;
  void DecryptBlock(void* Buffer, Integer WordIndex, Integer Count) override;
  // The schedule is 16 masking keys and 16 rotation keys.
  void ExpandKey(const TBytes& Key, const TBytes* IV) override;
  Integer Rounds() const { return rounds_; }

 private:
  Integer rounds_ = 0;
};

// RC2 (RFC 2268). The effective key length is 8 times the length of the first key the object
// receives and stays for every later key.
class TCipher_RC2 : public TSymmetricAlgorithm {
  NY_CLASS_META(TCipher_RC2, TSymmetricAlgorithm, TSymmetricAlgorithmClass)
 public:
  TCipher_RC2();
  void GetSizes(Integer& BlockSize, Integer& KeyScheduleSize, TKeySizes& KeySizes) override;
  void EncryptBlock(void* Buffer, Integer WordIndex, Integer Count) override;
  void DecryptBlock(void* Buffer, Integer WordIndex, Integer Count) override;
  // The schedule is the 64 16-bit expanded key words.
  void ExpandKey(const TBytes& Key, const TBytes* IV) override;
  Integer EffectiveKeyBits() const { return effectiveBits_; }

 private:
  Integer effectiveBits_ = 0;
};

// RC4. EncryptBlock XORs the next Count key-stream bytes (32 when Count is 0); decryption is the
// same. ResetState restarts the key stream from its first byte.
class TCipher_RC4 : public TSymmetricAlgorithm {
  NY_CLASS_META(TCipher_RC4, TSymmetricAlgorithm, TSymmetricAlgorithmClass)
 public:
  TCipher_RC4();
  ~TCipher_RC4() override;
  void GetSizes(Integer& BlockSize, Integer& KeyScheduleSize, TKeySizes& KeySizes) override;
  void EncryptBlock(void* Buffer, Integer WordIndex, Integer Count) override;
  void DecryptBlock(void* Buffer, Integer WordIndex, Integer Count) override;
  // The schedule is the running state, 256 entries held as 32-bit words, followed by its copy
  // as keyed.
  void ExpandKey(const TBytes& Key, const TBytes* IV) override;
  // The whole run of key stream in one pass; CBC chains the units in the same pass.
  void EncryptBlocksECB(Byte* Buffer, Integer Count) override;
  void DecryptBlocksECB(Byte* Buffer, Integer Count) override;
  void EncryptBlocksCBC(Byte* Buffer, Integer Count) override;
  void DecryptBlocksCBC(Byte* Buffer, Integer Count) override;
  void ResetState() override;
  Integer GetBlockSize() const override;

 private:
  Byte i_ = 0, j_ = 0, savedI_ = 0, savedJ_ = 0;
};

// ChaCha20 and Poly1305 (RFC 8439). The ChaCha state lives in the 64-byte IV: the constants,
// the key, the block counter (word 12) and the 12-byte nonce. In cmCTR the object produces the
// ChaCha20 key stream from counter 0; in cmGCM it is the AEAD of RFC 8439 (counter 0 yields the
// Poly1305 key, data starts at counter 1).
class TCipher_Chacha20Poly1305 : public TSymmetricAlgorithm {
  NY_CLASS_META(TCipher_Chacha20Poly1305, TSymmetricAlgorithm, TSymmetricAlgorithmClass)
 public:
  TCipher_Chacha20Poly1305();
  ~TCipher_Chacha20Poly1305() override;
  void GetSizes(Integer& BlockSize, Integer& KeyScheduleSize, TKeySizes& KeySizes) override;
  // The ChaCha20 block function of the 16 words at Buffer + 4 * WordIndex, in place.
  void EncryptBlock(void* Buffer, Integer WordIndex, Integer Count) override;
  void DecryptBlock(void* Buffer, Integer WordIndex, Integer Count) override;
  void ExpandKey(const TBytes& Key, const TBytes* IV) override;
  void AuthStart() override;
  void AuthUpdate(const void* Data, Integer Count) override;
  void AuthFinal(Integer Count) override;
  // Count below 12 raises SInvalidIV; the counter becomes 0 and the first 12 bytes the nonce.
  void SetIVRange(const void* Data, Integer Offset, Integer Count) override;
  // Adds 1 to the block counter (word 12), modulo 2^32.
  void IncrementCounter() override;

 private:
  void WipeAuthState();
  void PolyBlock(const Byte* Block);

  UInt32 h_[5] = {};  // accumulator, 26-bit limbs
  UInt32 r_[5] = {};  // clamped r, 26-bit limbs
  UInt32 s_[4] = {};
};
