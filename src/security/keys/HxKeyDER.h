#pragma once
// Non-negative big integers as DER INTEGERs, for the key formats and the ECDSA signature.

#include "security/foundation/HxBigInteger.h"
#include "security/pki/HxASN1.h"

void HxWriteDERInteger(THxDERWriter& Writer, const TBigInteger& Value);
// The next INTEGER of the reader; a negative one raises seWrongDataFormat.
TBigIntegerPtr HxReadDERInteger(THxDERReader& Reader);
