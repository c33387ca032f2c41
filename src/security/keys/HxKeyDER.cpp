/*
 * Converts big integers and RSASSA-PSS parameters to and from DER. Reading goes through nested
 * readers: a SEQUENCE or tagged field opens an inner one, and CheckEnd after its last field
 * refuses trailing bytes. The optional PSS fields are tried in the order of their tags, 0 to 3, so
 * one out of order is left over for the final CheckEnd. Both directions look hashes up in the same
 * table, so a hash missing there can be neither read nor written.
 */
#include "security/keys/HxKeyDER.h"

#include <string_view>

#include "crypto/NyCryptoUtils.h"
#include "security/foundation/HxErrors.h"
#include "security/pki/HxOids.h"
#include "security/pki/HxPkiConsts.h"
#include "security/pki/HxX509.h"

namespace {

[[noreturn]] void RaiseBadKey(std::string_view why) {
  throw EHxError::CreateFmt(HxErrorText(seBadKeyData), {why}, seBadKeyData);
}

struct THashOID {
  THxHashAlgorithm Hash;
  const char* OID;
};
const THashOID kHashOIDs[] = {
    {haSHA1, OID_SHA1},       {haSHA2_224, OID_SHA224}, {haSHA2_256, OID_SHA256},
    {haSHA2_384, OID_SHA384}, {haSHA2_512, OID_SHA512}, {haMD5, OID_MD5},
};

// The hash of an AlgorithmIdentifier with absent or NULL parameters.
THxHashAlgorithm HashOfIdentifier(THxDERReader& reader) {
  THxAlgorithmIdentifier id;
  id.Decode(reader);
  if (!id.Parameters.empty() && id.Parameters != TBytes{asnNull, 0}) RaiseBadKey("hash parameters");
  for (const THashOID& h : kHashOIDs)
    if (id.OID == h.OID) return h.Hash;
  throw EHxError::CreateFmt(HxErrorText(seUnknownAlgorithm), {id.OID}, seUnknownAlgorithm);
}

void WriteHashIdentifier(THxDERWriter& w, THxHashAlgorithm hash) {
  for (const THashOID& h : kHashOIDs)
    if (h.Hash == hash) {
      // The NULL form is written, one of the two that HashOfIdentifier accepts.
      THxAlgorithmIdentifier{h.OID, {asnNull, 0}}.Encode(w);
      return;
    }
  throw EHxError(seInvalidHashAlgorithm);
}

}  // namespace

void HxWriteDERInteger(THxDERWriter& Writer, const TBigInteger& Value) {
  TBytes content = Value.GetBytes();
  // DER integers are signed, so a set top bit needs a 0 byte before it: 128 is written as 00 80,
  // while 127 stays 7F.
  if (content[0] & 0x80) content.insert(content.begin(), 0);
  Writer.WriteInteger(content);
  WipeBytes(content);
}

TBigIntegerPtr HxReadDERInteger(THxDERReader& Reader) {
  TBytes content = Reader.ReadInteger();
  // A set top bit means a negative number: 80 alone is -128, and 128 arrives as 00 80.
  if (content[0] & 0x80) throw EHxError(AnsiString(SDERIntegerOutOfRange), seWrongDataFormat);
  TBigIntegerPtr v = TBigInteger::CreateFromBytes(content);
  WipeBytes(content);
  return v;
}

void HxReadPSSParameters(const TBytes& der, THxHashAlgorithm& hash, THxHashAlgorithm& mgfHash,
                         Integer& saltLength) {
  // The defaults go in first and stay for absent fields. An error further down can leave the
  // outputs partly changed.
  hash = haSHA1;
  mgfHash = haSHA1;
  saltLength = 20;
  THxDERReader outer(der);
  THxDERReader r = outer.ReadSequence();
  outer.CheckEnd();
  THxDERElement e;
  if (r.ReadOptional(AsnContextConstructed(0), e)) {
    THxDERReader inner = r.Enter(e);
    hash = HashOfIdentifier(inner);
    inner.CheckEnd();
  }
  if (r.ReadOptional(AsnContextConstructed(1), e)) {
    THxDERReader inner = r.Enter(e);
    THxDERReader mgf = inner.ReadSequence();
    inner.CheckEnd();
    if (mgf.ReadOID() != OID_MGF1) throw EHxError(seUnknownMGFId);
    mgfHash = HashOfIdentifier(mgf);
    mgf.CheckEnd();
  }
  if (r.ReadOptional(AsnContextConstructed(2), e)) {
    THxDERReader inner = r.Enter(e);
    const Int64 salt = inner.ReadSmallInteger();
    inner.CheckEnd();
    // The range is tested on the Int64, before the value is narrowed to Integer.
    if (salt < 0 || salt > 0xFFFF) RaiseBadKey("PSS salt length");
    saltLength = Integer(salt);
  }
  if (r.ReadOptional(AsnContextConstructed(3), e)) {
    THxDERReader inner = r.Enter(e);
    if (inner.ReadSmallInteger() != 1) RaiseBadKey("PSS trailer field");
    inner.CheckEnd();
  }
  r.CheckEnd();
}

TBytes HxWritePSSParameters(THxHashAlgorithm hash, THxHashAlgorithm mgfHash, Integer saltLength) {
  THxDERWriter w;
  const size_t seq = w.Begin(asnSequence);
  // Fields equal to their defaults are left out, so SHA-1, SHA-1 and 20 give an empty SEQUENCE, 30
  // 00.
  if (hash != haSHA1) {
    const size_t m = w.Begin(AsnContextConstructed(0));
    WriteHashIdentifier(w, hash);
    w.End(m);
  }
  if (mgfHash != haSHA1) {
    const size_t m = w.Begin(AsnContextConstructed(1));
    const size_t id = w.Begin(asnSequence);
    w.WriteOID(OID_MGF1);
    WriteHashIdentifier(w, mgfHash);
    w.End(id);
    w.End(m);
  }
  if (saltLength != 20) {
    const size_t m = w.Begin(AsnContextConstructed(2));
    w.WriteSmallInteger(saltLength);
    w.End(m);
  }
  w.End(seq);
  return w.Release();
}
