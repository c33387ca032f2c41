/*
 * Maps a hash algorithm value to its class, and from that to a new hash object or digest length;
 * GetHashClass alone rejects values that have no class.
 */
#include "security/pki/HxCipherFactory.h"

#include "crypto/NyHash.h"
#include "security/foundation/HxErrors.h"

std::unique_ptr<THashAlgorithm> CipherFactory::CreateHash(THxHashAlgorithm algorithm) {
  return GetHashClass(algorithm)->CreateHash();
}

const THashAlgorithmClass* CipherFactory::GetHashClass(THxHashAlgorithm algorithm) {
  if (const THashAlgorithmClass* cls = HashClassOf(algorithm)) return cls;
  throw EHxError(seInvalidHashAlgorithm);
}

Integer CipherFactory::GetHashSize(THxHashAlgorithm algorithm) {
  // haNone has no class, so it must be answered before GetHashClass, which would raise.
  if (algorithm == haNone) return 0;
  return GetHashClass(algorithm)->HashSize();
}
