#pragma once
// The base of every symmetric cipher. It owns the key schedule, the IV (which is also the counter
// block in CTR and GCM), the chaining register, a scratch block and the authentication state, and
// runs the four modes of operation over a cipher's single-block transform. A cipher class
// supplies only its sizes, its key schedule, its block transform and, for authenticated
// encryption, the four Auth hooks.
//
// No padding is ever applied: every operation accepts any length and returns as many bytes, the
// final partial block being handled by the mode's tail rule. These byte formats are what stored
// encrypted values and database pages are made of, so they must never change:
// - CBC tail: with R the chaining register (the last full ciphertext block, or the register as
//   the call found it), the r tail bytes are XORed with the first r bytes of E(R), and R becomes
//   R xor E(R). Decryption does the same, so both stay in step across calls.
// - CTR: the IV is the counter block, incremented after every block (the tail included).
// - GCM: every call is one complete message that starts again from the pre-counter block.
// - ECB tail: a byte-wise (stream) transform runs over the tail through the scratch block; a
//   block cipher uses the CBC tail rule, which decryption inverts.
//
// Between calls the chaining register, the counter and a stream cipher's key stream carry over,
// so a message may be split over several calls as long as every call but the last covers whole
// blocks. A new key clears the IV, the register and the tag; set the key first, then the IV.
//
// Key schedules, IVs and registers are wiped when a key is replaced and when the object is
// destroyed. One object serves one thread at a time.
//
// The class reference of a cipher is a `const TSymmetricAlgorithmClass*`; its Create is the
// virtual constructor. The object is a TObject; shared ownership for ICryptoTransform references
// comes from std::shared_ptr.

#include <memory>

#include "crypto/NyCryptoTransformIntf.h"
#include "rtl/System.h"

class TSymmetricAlgorithm;

// Messages of the data-access library's message table used by the ciphers.
inline constexpr const char* SCipherNotInitialized = "%s is not initialized. Set Key first";
inline constexpr const char* SInvalidKeyLength =
    "Length from Encryption key is invalid.\r\nKeysize for %s must be %d-%d bytes";
inline constexpr const char* SInvalidIV = "Invalid Initialization Vector";
inline constexpr const char* SGCMBlockSize =
    "GCM supports only symmetric block ciphers whose block size is 128 bits";
inline constexpr const char* SGCMModeRequired = "GCM mode must be used";
inline constexpr const char* SEncryptedDataCorrupt = "Encrypted data is corrupt";

// Fills Count bytes from the operating system's random source; raises EOSError when it fails.
void GetOSRandomBytes(void* Buffer, size_t Count);

// Metaclass of the cipher classes: the virtual constructor with a typed result.
class TSymmetricAlgorithmClass : public TClass {
 public:
  using TClass::TClass;
  // A new, unkeyed object of the class; raises EAbstractError for the abstract base.
  std::unique_ptr<TSymmetricAlgorithm> CreateCipher() const;
  // The same, owned by a shared pointer, as CreateEncryptor and CreateDecryptor require.
  std::shared_ptr<TSymmetricAlgorithm> CreateSharedCipher() const;
};

// Permitted key lengths in bits: MinSize, MinSize + SkipSize, ... up to MaxSize (only MinSize
// when SkipSize is 0).
class TKeySizes : public TObject {
  NY_CLASS(TKeySizes, TObject)
 public:
  Integer MaxSize = 0;
  Integer MinSize = 0;
  Integer SkipSize = 0;
};

// EncryptRange or DecryptRange of one object, as a transform's direction.
using TTransformBlockMethod = void (TSymmetricAlgorithm::*)(const void* Source, Integer SrcOffset,
                                                            Integer DataSize, void* Dest,
                                                            Integer DstOffset);

class TSymmetricAlgorithm : public TObject,
                            private ICryptoTransform,
                            public std::enable_shared_from_this<TSymmetricAlgorithm> {
  NY_CLASS_META(TSymmetricAlgorithm, TObject, TSymmetricAlgorithmClass)
 public:
  TSymmetricAlgorithm(const TSymmetricAlgorithm&) = delete;
  TSymmetricAlgorithm& operator=(const TSymmetricAlgorithm&) = delete;
  // Wipes the key schedule, IV, registers and tag.
  ~TSymmetricAlgorithm() override;

  // --- virtual operations ---
  // Per-key authentication set-up; runs when a keyed object enters cmGCM.
  virtual void AuthInit() {}
  // Start of every authenticated encryption or decryption.
  virtual void AuthStart() {}
  // Absorbs Count bytes of ciphertext.
  virtual void AuthUpdate(const void* Data, Integer Count) {
    (void)Data;
    (void)Count;
  }
  // Count is the total data length; leaves the 16-byte tag.
  virtual void AuthFinal(Integer Count) { (void)Count; }
  // Restarts the chain: the chaining register becomes the IV again.
  virtual void ResetState();
  // The class's block size and key schedule size in bytes and its key sizes in bits.
  virtual void GetSizes(Integer& BlockSize, Integer& KeyScheduleSize, TKeySizes& KeySizes);
  // Transforms the block at Buffer + 4 * WordIndex in place (any alignment). Count matters only
  // to stream ciphers: the number of bytes to transform.
  virtual void EncryptBlock(void* Buffer, Integer WordIndex, Integer Count);
  virtual void DecryptBlock(void* Buffer, Integer WordIndex, Integer Count);
  // CBC over Count whole blocks at Buffer in place, chained from the chaining register, which is
  // left holding the last ciphertext block. The base runs the block transform one block at a
  // time; a cipher may run several blocks at once (decryption does not chain block to block).
  virtual void EncryptBlocksCBC(Byte* Buffer, Integer Count);
  virtual void DecryptBlocksCBC(Byte* Buffer, Integer Count);
  // The other modes over Count whole blocks at Buffer in place; the base runs the block
  // transform one block at a time, and a cipher may run several at once. ECB; CTR from the
  // counter block, left incremented Count times; and the data blocks of an authenticated
  // operation between AuthStart and the tail: counter increment, key stream, AuthUpdate over the
  // ciphertext (before decryption, after encryption).
  virtual void EncryptBlocksECB(Byte* Buffer, Integer Count);
  virtual void DecryptBlocksECB(Byte* Buffer, Integer Count);
  virtual void CryptBlocksCTR(Byte* Buffer, Integer Count);
  virtual void EncryptBlocksGCM(Byte* Buffer, Integer Count);
  virtual void DecryptBlocksGCM(Byte* Buffer, Integer Count);
  // Builds the key schedule (starting with CheckKeySize) and ends with InitIV(IV).
  virtual void ExpandKey(const TBytes& Key, const TBytes* IV);
  Integer GetBlockSize() const override;
  // An IV or key from the operating system's random source, set with SetIV or SetKey.
  virtual void GenerateIV();
  virtual void GenerateKey();
  // Replaces the first Count IV bytes (1 to BlockSize; nothing for a stream cipher given none)
  // and restarts the chain.
  void SetIVRange(const void* Data, Integer Offset, Integer Count) override;
  // Big-endian increment of IV bytes BlockSize - 1 down to 1; byte 0 never changes.
  void IncrementCounter() override;

  // --- non-virtual operations ---
  void SetKey(const TBytes& Key);
  // An empty IV changes nothing.
  void SetIV(const TBytes& IV);
  TCipherMode GetMode() const override { return mode_; }
  // Raises SGCMBlockSize when cmGCM is asked of a block length that is not a multiple of 16.
  void SetMode(TCipherMode Mode) override;
  void SetAssociatedData(const TBytes& Data) override;
  void SetAssociatedDataRange(const void* Data, Integer Offset, Integer Count) override;
  void SetExpectedTag(const void* Data, Integer Offset, Integer Count) override;
  // The tag of the last authenticated operation; raises SGCMModeRequired outside cmGCM.
  void GetTag(TBytes& Tag) const override;
  void IncrementNonceCounter() override;
  // The tag that decrypting Count bytes of ciphertext would compute, without decrypting them.
  void ComputeTag(TBytes& Tag, const void* Data, Integer Offset, Integer Count) override;

  // Copy Count bytes to Dest (unless it is Source), then transform them there.
  void Encrypt(const void* Source, void* Dest, Integer Count);
  void Decrypt(const void* Source, void* Dest, Integer Count);
  void EncryptRange(const void* Input, Integer InOffset, Integer Count, void* Output,
                    Integer OutOffset);
  void DecryptRange(const void* Input, Integer InOffset, Integer Count, void* Output,
                    Integer OutOffset);
  // In-place transformation of Count bytes in the current mode. Raise SCipherNotInitialized
  // without a key. An authenticated decryption whose tag does not match zeroes the Count bytes
  // (no unverified plaintext is left behind) and raises SEncryptedDataCorrupt.
  void EncryptBuffer(void* Buffer, Integer Count);
  void DecryptBuffer(void* Buffer, Integer Count);
  // This object as a transform in the given direction. The object must be owned by a shared
  // pointer (CreateSharedCipher or std::make_shared); the direction is the object's, so a later
  // call of the other function switches every outstanding reference.
  void CreateEncryptor(ICryptoTransformRef& Transform);
  void CreateDecryptor(ICryptoTransformRef& Transform);
  // Encrypts in place, then ResetState, so that the next call starts from the IV again.
  void EncryptAndReset(void* Buffer, Integer Count);
  // Uninitialised, with IV, registers, scratch block, key schedule and tag zeroed.
  void ClearState();
  // IV, chaining register and tag zeroed; the key stays.
  void ClearRegisters();
  // Clears all state, then raises SInvalidKeyLength unless Length bytes is a permitted length.
  void CheckKeySize(Integer Length);
  bool IsValidKeySize(Integer Bits) const;
  // Ends every key schedule: no IV encrypts the IV array in place; another array's first
  // BlockSize bytes are copied in. Then the chain starts and the object is initialised.
  void InitIV(const TBytes* IV);

  bool Initialized() const { return initialized_; }
  Integer KeySize() const { return keySize_; }
  const TKeySizes& KeySizes() const { return *keySizes_; }
  const TBytes& IV() const { return iv_; }
  const TBytes& ChainingRegister() const { return register_; }

 protected:
  TSymmetricAlgorithm();
  // The virtual constructor's work, run by each concrete class's constructor: asks GetSizes for
  // the sizes and allocates the state.
  void InitSizes();

  Byte* KeyScheduleBytes() { return reinterpret_cast<Byte*>(keySchedule_.get()); }
  UInt32* KeyScheduleWords() { return keySchedule_.get(); }

  TTransformBlockMethod transform_ = nullptr;
  std::unique_ptr<TKeySizes> keySizes_;
  TBytes register_;
  bool initialized_ = false;
  TCipherMode mode_ = cmCBC;
  std::unique_ptr<UInt32[]> keySchedule_;  // KeyScheduleSize bytes, as 32-bit words
  Integer keyScheduleSize_ = 0;
  Integer keySize_ = 0;
  Integer blockSize_ = 0;
  Integer blockWords_ = 0;
  TBytes scratch_;
  TBytes iv_;
  TBytes tag_;
  TBytes associatedData_;
  TBytes expectedTag_;

 private:
  void CheckInitialized() const;
  // A buffer as its whole blocks and the r bytes of the partial block at Tail behind them.
  struct TBufferBlocks {
    Byte* Buf;
    Integer BlockSize;
    Integer Full;
    Integer r;
    Byte* Tail;
  };
  // The start of EncryptBuffer and DecryptBuffer: the check that a key is set, and the blocks of
  // the buffer; a negative Count becomes 0.
  TBufferBlocks SplitBuffer(void* Buffer, Integer& Count) const;
  // The CBC tail rule over the r bytes at Tail.
  void ChainTail(Byte* Tail, Integer r);
  // The ECB tail: a stream cipher (block size 1) encrypts the r bytes, a block cipher chains them
  // as CBC does.
  void EcbTail(Byte* Tail, Integer r);

  // ICryptoTransform: the transform methods run transform_.
  void TransformBlock(void* Buffer, Integer Offset, Integer Count) override;
  Integer TransformBlockTo(const void* Source, Integer SrcOffset, Integer Count, void* Dest,
                           Integer DstOffset) override;
  void TransformFinalBlock(void* Buffer, Integer Offset, Integer Count) override;
  ICryptoTransformRef AsTransform();
};
