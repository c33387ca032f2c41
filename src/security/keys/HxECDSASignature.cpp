/*
 * Converts an ECDSA r and s pair to and from its DER sequence; decoding reports an EHxError from
 * the reader as false.
 */
#include "security/keys/HxECDSASignature.h"

#include "security/foundation/HxErrors.h"
#include "security/keys/HxKeyDER.h"
#include "security/pki/HxASN1.h"

TBytes HxEncodeECDSASignature(const TBigInteger& R, const TBigInteger& S) {
  THxDERWriter w;
  const size_t mark = w.Begin(asnSequence);
  HxWriteDERInteger(w, R);
  HxWriteDERInteger(w, S);
  w.End(mark);
  return w.Release();
}

bool HxDecodeECDSASignature(const TBytes& Signature, TBigIntegerPtr& R, TBigIntegerPtr& S) {
  try {
    THxDERReader outer(Signature);
    THxDERReader fields = outer.ReadSequence();
    outer.CheckEnd();
    // R is already replaced if a later step fails, so the outputs count only on true.
    R = HxReadDERInteger(fields);
    S = HxReadDERInteger(fields);
    fields.CheckEnd();
    return true;
  } catch (const EHxError&) {
    return false;
  }
}
