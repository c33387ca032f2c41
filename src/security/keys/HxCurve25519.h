#pragma once
// Curve25519 in its two forms: the x25519 function of RFC 7748 and the Ed25519 signatures of
// RFC 8032, on five 51-bit limbs. Secret scalars take the same steps whatever their value.

#include "rtl/System.h"

// out := x25519(scalar, u); the scalar is clamped as RFC 7748 says, the top bit of u ignored.
void HxX25519(Byte* out, const Byte* scalar, const Byte* u);
// out := x25519(scalar, 9), the public value of a private scalar.
void HxX25519Base(Byte* out, const Byte* scalar);

// The public key of a 32-byte private key.
void HxEd25519PublicKey(Byte* publicKey, const Byte* privateKey);
// The 64-byte signature of the message (pure Ed25519, no context).
TBytes HxEd25519Sign(const Byte* privateKey, const Byte* publicKey, const Byte* message,
                     size_t count);
// False for anything but a valid signature of the message under the key (a signature of
// another length, a key or R that does not decode, S not below the group order).
bool HxEd25519Verify(const Byte* publicKey, const Byte* message, size_t count,
                     const Byte* signature, size_t signatureLength);
// The public key decodes to a point of the curve.
bool HxEd25519IsValidPublicKey(const Byte* publicKey);
