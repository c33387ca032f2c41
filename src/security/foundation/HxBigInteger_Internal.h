#pragma once
// Limb routines shared by the big-integer sources. A magnitude is an unsigned number in
// little-endian 32-bit limbs; results carry no zero limb at the top, and zero is empty. Inputs may
// have zero limbs at the top.

#include <span>

#include "security/foundation/HxBigInteger.h"

using TLimbSpan = std::span<const UInt32>;

// a without its zero limbs at the top.
TLimbSpan BigMagTrimmed(TLimbSpan a);
void BigMagTrim(TLimbArray& a);
// -1, 0 or 1.
int BigMagCompare(TLimbSpan a, TLimbSpan b);
size_t BigMagBitLength(TLimbSpan a);
// a - b for a >= b.
TLimbArray BigMagSub(TLimbSpan a, TLimbSpan b);
TLimbArray BigMagMul(TLimbSpan a, TLimbSpan b);
TLimbArray BigMagShiftLeft(TLimbSpan a, size_t bits);
TLimbArray BigMagShiftRight(TLimbSpan a, size_t bits);
// a := a * mul + add.
void BigMagMulAddSmall(TLimbArray& a, UInt32 mul, UInt32 add);
// The remainder of a / d (d > 0); the quotient goes to q when given.
UInt32 BigMagDivSmall(TLimbSpan a, UInt32 d, TLimbArray* q);
// Quotient and remainder of a / b (b > 0), each when asked for; long division by 32-bit digits.
void BigMagDivMod(TLimbSpan a, TLimbSpan b, TLimbArray* q, TLimbArray* r);
