#include "security/keys/HxAlgorithms.h"

#include "crypto/NyHash.h"
#include "crypto/NySymmetricAlgorithm.h"
#include "security/foundation/HxErrors.h"

std::unique_ptr<THashAlgorithm> CipherFactory::CreateHash(THxHashAlgorithm HashAlgorithm) {
  return GetHashClass(HashAlgorithm)->CreateHash();
}

const THashAlgorithmClass* CipherFactory::GetHashClass(THxHashAlgorithm HashAlgorithm) {
  switch (HashAlgorithm) {
    case haMD5:
      return THash_MD5::StaticClass();
    case haSHA1:
      return THash_SHA1::StaticClass();
    case haSHA2_224:
      return THash_SHA2_224::StaticClass();
    case haSHA2_256:
      return THash_SHA2_256::StaticClass();
    case haSHA2_384:
      return THash_SHA2_384::StaticClass();
    case haSHA2_512:
      return THash_SHA2_512::StaticClass();
    default:
      throw EHxError(seInvalidHashAlgorithm);
  }
}

Integer CipherFactory::GetHashSize(THxHashAlgorithm HashAlgorithm) {
  if (HashAlgorithm == haNone) return 0;
  return GetHashClass(HashAlgorithm)->HashSize();
}

namespace {

// The shared generator of the library stretches one seed through a linear register; key
// material is read from the operating system instead, every time.
class THxSystemRandom final : public IHxRandom {
 public:
  void Seed(const TBytes&) override {}
  void Random(void* Buffer, Integer Offset, Integer Count) override {
    if (Buffer && Count > 0) GetOSRandomBytes(static_cast<Byte*>(Buffer) + Offset, size_t(Count));
  }
  void Random(void* Buffer, Integer Count) override { Random(Buffer, 0, Count); }
};

}  // namespace

IHxRandomRef KeyRandom() {
  static const IHxRandomRef generator = std::make_shared<THxSystemRandom>();
  return generator;
}

void KeyRandomBytes(void* Buffer, size_t Count) {
  GetOSRandomBytes(Buffer, Count);
}
