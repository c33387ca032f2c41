#pragma once
// The streaming interface of every message digest. A digest object is fed with TransformBlock and
// finished with TransformFinalBlock (after which the caller calls Initialize), or used in one go
// with ComputeHash, which leaves it ready for the next message. One object serves one thread at a
// time. The class reference of a digest is a `const THashAlgorithmClass*`: it creates objects and
// answers the class's digest length.

#include <memory>

#include "rtl/System.h"

class THashAlgorithm;

// The named hash algorithms of the tree: the security library's catalogue and the value
// encryptor both choose from these. The ordinals are this process's own; the encryptor keeps its
// published order apart (crypto/NyEncryption.h).
enum THxHashAlgorithm : Byte {
  haNone,
  haSHA1,
  haSHA2_256,
  haSHA2_384,
  haSHA2_512,
  haSHA2_224,
  haMD5,
};
inline constexpr int HashAlgorithmCount = 7;

// Metaclass of the digest classes: the class function HashSize and a typed virtual constructor.
class THashAlgorithmClass : public TClass {
 public:
  THashAlgorithmClass(const char* name, const TClass* parent, Integer hashSize = 0)
      : TClass(name, parent), hashSize_(hashSize) {}
  // The digest length of the class in bytes; 0 for classes that have none of their own.
  virtual Integer HashSize() const { return hashSize_; }
  // A new object of the class, ready for data; raises EAbstractError for abstract classes and
  // for classes whose constructor needs arguments.
  std::unique_ptr<THashAlgorithm> CreateHash() const;

 private:
  Integer hashSize_;
};

// Defines the metaclass object of a digest class with its class digest length.
#define NY_HASH_CLASS_IMPL(Name, Parent, Size)                                              \
  const Name::MetaClass* Name::StaticClass() {                                              \
    static const ::TClassOf<Name, Name::MetaClass> cls(#Name, Parent::StaticClass(), Size); \
    return &cls;                                                                            \
  }

class IHashTransform {
 public:
  virtual TBytes ComputeHash(const TBytes& Data) = 0;
  virtual TBytes ComputeHashRange(const TBytes& Data, Integer Offset, Integer Count) = 0;
  virtual Integer GetHashSize() const = 0;

 protected:
  ~IHashTransform() = default;
};

// Ranges given as a byte array with Offset and Count raise ERangeError when Count > 0 and the
// range lies outside the array; a Count of 0 or less feeds nothing.
class THashAlgorithm : public TObject, public IHashTransform {
  NY_CLASS_META(THashAlgorithm, TObject, THashAlgorithmClass)
 public:
  ~THashAlgorithm() override;

  // Absorbs Count bytes from Data + Offset; a missing Data or a Count of 0 or less is ignored.
  virtual void HashCore(const void* Data, Integer Offset, Integer Count) = 0;
  // Pads, finishes and returns the digest. The object must be initialised before its next use.
  virtual TBytes HashFinal() = 0;
  // The digest length of this object; by default the class's HashSize.
  Integer GetHashSize() const override;
  // Resets to the initial state.
  virtual void Initialize() = 0;

  void TransformBlock(const TBytes& Data, Integer Offset, Integer Count);
  void TransformBlock(const void* Data, Integer Offset, Integer Count);
  // Absorbs the input range and, when Output (or OutOffset) differs from the input, copies it
  // there too; returns Count. A missing Output copies nothing.
  Integer TransformBlockTo(const TBytes& Input, Integer InOffset, Integer Count, TBytes& Output,
                           Integer OutOffset);
  Integer TransformBlockTo(const void* Input, Integer InOffset, Integer Count, void* Output,
                           Integer OutOffset);
  // Absorbs the range (Count may be 0 and Input missing) and finishes: Hash() then holds the
  // digest. The object is not reset; begin the next message with Initialize.
  void TransformFinalBlock(const TBytes& Input, Integer InOffset, Integer Count);
  void TransformFinalBlock(const void* Input, Integer InOffset, Integer Count);
  void TransformFinalBuffer(const void* Buffer, Integer Count);

  // Absorb, finish, re-initialise, and return the digest. They do not initialise first, so call
  // them on a fresh object or after Initialize or another ComputeHash.
  TBytes ComputeHash(const TBytes& Data) final;
  TBytes ComputeHashRange(const TBytes& Data, Integer Offset, Integer Count) final;
  TBytes ComputeHashRange(const void* Data, Integer Offset, Integer Count);

  // The digest of the last completed computation.
  const TBytes& Hash() const { return hash_; }
  // 1 while data is being fed through the transform operations, 0 after the final step.
  Integer Busy() const { return busy_; }

 protected:
  THashAlgorithm() = default;

  TBytes hash_;
  Integer busy_ = 0;
};
