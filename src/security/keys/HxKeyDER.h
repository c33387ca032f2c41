#pragma once
// Non-negative big integers as DER INTEGERs, for the key formats and the ECDSA signature, and
// the RSASSA-PSS parameters of keys and signature algorithms.

#include "security/foundation/HxBigInteger.h"
#include "security/keys/HxAlgorithms.h"
#include "security/pki/HxASN1.h"

void HxWriteDERInteger(THxDERWriter& Writer, const TBigInteger& Value);
// The next INTEGER of the reader; a negative one raises seWrongDataFormat.
TBigIntegerPtr HxReadDERInteger(THxDERReader& Reader);

// RSASSA-PSS-params (RFC 4055, 3.1), every absent field with its default (SHA-1, MGF1 with
// SHA-1, 20 bytes of salt, trailer 1). A hash of no known OID raises seUnknownAlgorithm, another
// mask function seUnknownMGFId, other malformed parameters seBadKeyData or seWrongDataFormat.
void HxReadPSSParameters(const TBytes& der, THxHashAlgorithm& hash, THxHashAlgorithm& mgfHash,
                         Integer& saltLength);
// The DER of the parameters, leaving out the fields that hold their defaults.
TBytes HxWritePSSParameters(THxHashAlgorithm hash, THxHashAlgorithm mgfHash, Integer saltLength);
