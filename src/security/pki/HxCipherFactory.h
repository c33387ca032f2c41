#pragma once
// The algorithm catalogue's named elliptic curves, and the factory that makes hash objects by
// name (THxHashAlgorithm, crypto/NyHashAlgorithm.h).

#include <memory>

#include "crypto/NyHashAlgorithm.h"
#include "rtl/System.h"

// The named curves; the first 26 key-exchange groups of TLS follow this order, so a curve and
// its group share an ordinal.
enum THxECName : Byte {
  x25519,
  secp160r1,
  secp160r2,
  secp160k1,
  secp192r1,
  secp192k1,
  secp224r1,
  secp224k1,
  secp256r1,
  secp256k1,
  secp384r1,
  secp521r1,
  sect163r1,
  sect163r2,
  sect163k1,
  sect193r1,
  sect193r2,
  sect233r1,
  sect233k1,
  sect239k1,
  sect283r1,
  sect283k1,
  sect409r1,
  sect409k1,
  sect571r1,
  sect571k1,
};
inline constexpr int ECNameCount = 26;

class CipherFactory {
 public:
  CipherFactory() = delete;

  // A new hash object, ready for data. haNone and values outside the enumeration raise EHxError
  // seInvalidHashAlgorithm.
  static std::unique_ptr<THashAlgorithm> CreateHash(THxHashAlgorithm algorithm);
  // The hash class; raises as CreateHash.
  static const THashAlgorithmClass* GetHashClass(THxHashAlgorithm algorithm);
  // The digest length in bytes; 0 for haNone, values outside the enumeration raise as
  // CreateHash.
  static Integer GetHashSize(THxHashAlgorithm algorithm);
};
