#include "security/pki/HxCipherFactory.h"

#include "crypto/NyHash.h"
#include "security/foundation/HxErrors.h"

std::unique_ptr<THashAlgorithm> CipherFactory::CreateHash(THxHashAlgorithm algorithm) {
  return GetHashClass(algorithm)->CreateHash();
}

const THashAlgorithmClass* CipherFactory::GetHashClass(THxHashAlgorithm algorithm) {
  switch (algorithm) {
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
      throw EHxError(seInvalidHashAlgorithm);
  }
}

Integer CipherFactory::GetHashSize(THxHashAlgorithm algorithm) {
  if (algorithm == haNone) return 0;
  return GetHashClass(algorithm)->HashSize();
}
