#pragma once
// The algorithm catalogue of the public-key code: the hash, key and padding enumerations, the
// named curves, the factory of hash objects, and the random source of key material.

#include <memory>

#include "crypto/NyHashAlgorithm.h"
#include "crypto/NyRNG.h"
#include "rtl/System.h"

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

enum THxAsymmetricAlgorithm : Byte {
  aaNone,
  aaRSA,
  aaDSA,
  aaEC,
  aaEd25519,
};

// How an RSA operation pads: pmPKCS1 signs with PKCS #1 v1.5, pmPKCS2 encrypts with PKCS #1
// v1.5, pmPSS signs with RSASSA-PSS. The other key types sign by their own scheme (pmNone).
enum THxPaddingMode : Byte {
  pmNone,
  pmPKCS1,
  pmPKCS2,
  pmPSS,
};

// The named curves; the TLS named groups follow this order.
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
  // A new hash object; haNone or an unknown value raises seInvalidHashAlgorithm.
  static std::unique_ptr<THashAlgorithm> CreateHash(THxHashAlgorithm HashAlgorithm);
  // The class of the hash (same errors as CreateHash).
  static const THashAlgorithmClass* GetHashClass(THxHashAlgorithm HashAlgorithm);
  // The digest length in bytes; 0 for haNone.
  static Integer GetHashSize(THxHashAlgorithm HashAlgorithm);
};

// The generator of every secret the key code makes (private keys, nonces, padding, blinding):
// each call reads the operating system's random source directly.
IHxRandomRef KeyRandom();
// Count bytes from KeyRandom.
void KeyRandomBytes(void* Buffer, size_t Count);
