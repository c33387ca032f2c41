#pragma once
// The key and padding enumerations of the public-key code and the random source of key
// material. The hash algorithms, the named curves and the hash factory are the catalogue's
// (security/pki/HxCipherFactory.h).

#include <cstddef>

#include "rtl/System.h"
#include "security/pki/HxCipherFactory.h"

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

// The source of every random secret the key code makes (private keys, padding, salts,
// blinding): Count bytes read from the operating system's random source (getrandom) on each
// call.
void KeyRandomBytes(void* Buffer, size_t Count);
