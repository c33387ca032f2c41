#pragma once
// The DER form of an ECDSA signature: SEQUENCE { r INTEGER, s INTEGER }.

#include "rtl/System.h"
#include "security/foundation/HxBigInteger.h"

TBytes HxEncodeECDSASignature(const TBigInteger& R, const TBigInteger& S);
// r and s of a signature in strict DER (minimal lengths and integers, nothing after it); false
// for anything else.
bool HxDecodeECDSASignature(const TBytes& Signature, TBigIntegerPtr& R, TBigIntegerPtr& S);
