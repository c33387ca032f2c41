// THxKey's key formats: SubjectPublicKeyInfo, PKCS #8, PKCS #1, SEC 1 and their PEM armour.

#include <string_view>

#include "crypto/NyCryptoUtils.h"
#include "security/foundation/HxErrors.h"
#include "security/keys/HxKey.h"
#include "security/keys/HxKeyDER.h"
#include "security/pki/HxASN1.h"
#include "security/pki/HxOids.h"
#include "security/pki/HxPEM.h"

namespace {

[[noreturn]] void RaiseBadKey(std::string_view why) {
  throw EHxError::CreateFmt(HxErrorText(seBadKeyData), {why}, seBadKeyData);
}

// Wipes a buffer of private key material when it goes.
struct TSecretBytes {
  TBytes Data;
  ~TSecretBytes() { WipeBytes(Data); }
};

// The named curve of ECParameters (only namedCurve: RFC 5480 forbids the other choices).
THxECName CurveOfParameters(const TBytes& der) {
  THxDERReader r(der);
  // Explicit curve parameters are a SEQUENCE, so testing the tag first gives them their own error
  // code and not one for malformed DER.
  if (!r.NextIs(asnOID)) throw EHxError(seUnsupportedECParameters);
  const AnsiString oid = r.ReadOID();
  r.CheckEnd();
  THxECName name;
  if (!HxECNameByOID(oid, name)) throw EHxError(seUnknownEllipticCurveId);
  return name;
}

TBytes CurveParameters(THxECName name) {
  THxDERWriter w;
  w.WriteOID(HxECDomain(name).OID);
  return w.Release();
}

// Dss-Parms: p, q, g.
void ReadDSSParameters(const TBytes& der, TBigIntegerPtr& p, TBigIntegerPtr& q, TBigIntegerPtr& g) {
  THxDERReader outer(der);
  THxDERReader r = outer.ReadSequence();
  outer.CheckEnd();
  p = HxReadDERInteger(r);
  q = HxReadDERInteger(r);
  g = HxReadDERInteger(r);
  r.CheckEnd();
}

TBytes ReadBitStringOctets(THxDERReader& r) {
  Byte unused = 0;
  TBytes bits = r.ReadBitString(unused);
  // Key data is whole octets, so a BIT STRING whose last byte is only partly used is refused.
  if (unused != 0) RaiseBadKey("unused bits in the key");
  return bits;
}

// RSAPublicKey: n, e.
std::unique_ptr<THxRSAKey> ReadRSAPublicKey(const TBytes& der) {
  THxDERReader outer(der);
  THxDERReader r = outer.ReadSequence();
  outer.CheckEnd();
  // Read in separate statements because n comes first in the encoding, and the order in which
  // function arguments are evaluated is not fixed.
  TBigIntegerPtr n = HxReadDERInteger(r);
  TBigIntegerPtr e = HxReadDERInteger(r);
  r.CheckEnd();
  return std::make_unique<THxRSAKey>(std::move(n), std::move(e));
}

// RSAPrivateKey (two primes only).
std::unique_ptr<THxRSAKey> ReadRSAPrivateKey(const TBytes& der) {
  THxDERReader outer(der);
  THxDERReader r = outer.ReadSequence();
  outer.CheckEnd();
  // Version 0 means two primes; a key with more primes has version 1 and a further field that is
  // not read here.
  if (r.ReadSmallInteger() != 0) RaiseBadKey("RSA key version");
  TBigIntegerPtr v[8];
  // The order is n, e, d, p, q, d mod (p - 1), d mod (q - 1) and the inverse of q mod p. With the
  // version these make the nine INTEGERs that ImportDER counts.
  for (auto& x : v) x = HxReadDERInteger(r);
  r.CheckEnd();
  auto key = std::make_unique<THxRSAKey>(std::move(v[0]), std::move(v[1]));
  key->SetPrivate(std::move(v[2]), std::move(v[3]), std::move(v[4]), std::move(v[5]),
                  std::move(v[6]), std::move(v[7]));
  return key;
}

// ECPrivateKey (SEC 1, C.4); a curve named outside (PKCS #8) or inside, the same if both.
void ReadECPrivateKey(THxKey& key, const TBytes& der, bool haveCurve, THxECName curve) {
  // curve means something only when haveCurve is true. ImportDER passes false with x25519 as a
  // filler, and the key must then name its curve itself.
  THxDERReader outer(der);
  THxDERReader r = outer.ReadSequence();
  outer.CheckEnd();
  if (r.ReadSmallInteger() != 1) RaiseBadKey("EC key version");
  // Held in TSecretBytes so that the scalar's bytes are wiped on every way out, the throws below
  // included.
  TSecretBytes d{r.ReadOctetString()};
  THxDERElement e;
  if (r.ReadOptional(AsnContextConstructed(0), e)) {
    THxDERReader inner = r.Enter(e);
    const THxDERElement params = inner.Read();
    inner.CheckEnd();
    const THxECName named = CurveOfParameters(params.Encoded());
    if (haveCurve && named != curve) RaiseBadKey("EC curve");
    curve = named;
    haveCurve = true;
  }
  if (!haveCurve) RaiseBadKey("EC curve");
  TBytes publicKey;
  if (r.ReadOptional(AsnContextConstructed(1), e)) {
    THxDERReader inner = r.Enter(e);
    publicKey = ReadBitStringOctets(inner);
    inner.CheckEnd();
  }
  r.CheckEnd();
  // x25519 keys have a PKCS #8 form of their own, so this curve is refused here whether it was
  // named inside or outside.
  if (curve == x25519) RaiseBadKey("EC curve");
  auto ec = THxCustomECCryptography::Create(curve);
  std::unique_ptr<THxCustomECPoint> point;
  // Without a public key point stays null and SetECKey computes it from the scalar; a given one is
  // compared with the computed one there.
  if (!publicKey.empty()) point = ec->DecodePoint(publicKey, 0, Integer(publicKey.size()));
  key.SetECKey(curve, TBigInteger::CreateFromBytes(d.Data), std::move(point));
}

// CurvePrivateKey of RFC 8410: an OCTET STRING of 32 bytes.
TBytes ReadCurvePrivateKey(const TBytes& der) {
  THxDERReader r(der);
  TBytes k = r.ReadOctetString();
  r.CheckEnd();
  // The length has to be settled here, since ScalarFromBytes later gets only a pointer. k is not
  // in a TSecretBytes yet, so it is wiped by hand before the throw.
  if (k.size() != 32) {
    WipeBytes(k);
    RaiseBadKey("curve private key length");
  }
  return k;
}

void ImportSPKI(THxKey& key, const THxSubjectPublicKeyInfo& info) {
  const AnsiString& oid = info.Algorithm.OID;
  const TBytes& params = info.Algorithm.Parameters;
  const TBytes& octets = info.PublicKey;
  // Only the key octets are used for RSA. The callers run TakePSSParameters afterwards, which
  // checks and applies the algorithm's parameters.
  if (oid == OID_RSA_ENCRYPTION || oid == OID_RSASSA_PSS) {
    key.SetRSAKey(ReadRSAPublicKey(octets));
  } else if (oid == OID_EC_PUBLIC_KEY) {
    const THxECName curve = CurveOfParameters(params);
    auto ec = THxCustomECCryptography::Create(curve);
    key.SetECKey(curve, nullptr, ec->DecodePoint(octets, 0, Integer(octets.size())));
  } else if (oid == OID_X25519 || oid == OID_ED25519) {
    if (!params.empty()) RaiseBadKey("parameters of a curve25519 key");
    // THxECPointX25519 is given a bare pointer, so the size must be checked before it is built.
    // From here the two OIDs part: x25519 becomes an EC key, Ed25519 a kind of its own.
    if (octets.size() != 32) RaiseBadKey("curve25519 public key length");
    if (oid == OID_X25519)
      key.SetECKey(x25519, nullptr, std::make_unique<THxECPointX25519>(octets.data()));
    else
      key.SetEd25519Key(TBytes(), octets);
  } else if (oid == OID_DSA) {
    // A DSA public key is split: p, q and g come from the algorithm's parameters, and the octets
    // hold y alone.
    TBigIntegerPtr p, q, g;
    ReadDSSParameters(params, p, q, g);
    THxDERReader r(octets);
    TBigIntegerPtr y = HxReadDERInteger(r);
    r.CheckEnd();
    key.SetDSAKey(std::move(p), std::move(q), std::move(g), std::move(y), nullptr);
  } else {
    throw EHxError::CreateFmt(HxErrorText(seUnknownAlgorithm), {oid}, seUnknownAlgorithm);
  }
}

// Sets the PSS state of an RSA key read under the RSASSA-PSS OID; true when its parameters
// were given (they then restrict the key).
bool TakePSSParameters(THxKey& key, const THxAlgorithmIdentifier& id) {
  // Has to run after SetRSAKey, which resets the PSS fields and sets the rsaEncryption OID. For
  // kinds other than RSA it changes nothing and answers false.
  if (id.OID != OID_RSASSA_PSS) {
    if (id.OID == OID_RSA_ENCRYPTION && !id.Parameters.empty() &&
        id.Parameters != TBytes{asnNull, 0})
      RaiseBadKey("rsaEncryption parameters");
    return false;
  }
  key.SetAlgorithmOID(OID_RSASSA_PSS);
  // Absent parameters leave the defaults without a restriction. An empty SEQUENCE gives the same
  // values but answers true, and the difference is kept for export.
  if (id.Parameters.empty()) return false;
  THxHashAlgorithm hash, mgfHash;
  Integer salt;
  HxReadPSSParameters(id.Parameters, hash, mgfHash, salt);
  key.SetPSSHashAlgorithm(hash);
  key.SetPSSMGFHashAlgorithm(mgfHash);
  key.SetPSSSaltLength(salt);
  return true;
}

// PrivateKeyInfo / OneAsymmetricKey; true when RSASSA-PSS parameters were given.
bool ImportPKCS8(THxKey& key, THxDERReader& r) {
  // Version 0 is the plain PrivateKeyInfo; version 1 may add the public key at the end.
  const Int64 version = r.ReadSmallInteger();
  if (version != 0 && version != 1) RaiseBadKey("PKCS #8 version");
  THxAlgorithmIdentifier id;
  id.Decode(r);
  TSecretBytes privateKey{r.ReadOctetString()};
  THxDERElement e;
  r.ReadOptional(AsnContextConstructed(0), e);  // attributes: nothing the key needs
  TBytes publicKey;
  // The tag replaces that of the BIT STRING, so the element is decoded as one directly. Under
  // version 0 the field is not read, and CheckEnd refuses it as trailing data.
  if (version == 1 && r.ReadOptional(AsnContext(1), e)) {
    Byte unused = 0;
    publicKey = DERDecodeBitString(e, unused);
    if (unused) RaiseBadKey("unused bits in the key");
  }
  r.CheckEnd();
  if (id.OID == OID_RSA_ENCRYPTION || id.OID == OID_RSASSA_PSS) {
    key.SetRSAKey(ReadRSAPrivateKey(privateKey.Data));
    return TakePSSParameters(key, id);
  } else if (id.OID == OID_EC_PUBLIC_KEY) {
    // The curve comes from the algorithm identifier, and one named inside the ECPrivateKey must
    // agree with it. The outer publicKey is not used for this kind.
    ReadECPrivateKey(key, privateKey.Data, true, CurveOfParameters(id.Parameters));
  } else if (id.OID == OID_X25519 || id.OID == OID_ED25519) {
    if (!id.Parameters.empty()) RaiseBadKey("parameters of a curve25519 key");
    // The key is wrapped twice: the outer OCTET STRING holds 34 bytes, which are 04 20 and then
    // the 32 key bytes.
    TSecretBytes k{ReadCurvePrivateKey(privateKey.Data)};
    if (id.OID == OID_ED25519) {
      // An empty publicKey is computed from the private key, and a given one must match it.
      key.SetEd25519Key(k.Data, publicKey);
    } else {
      std::unique_ptr<THxCustomECPoint> point;
      if (!publicKey.empty()) {
        if (publicKey.size() != 32) RaiseBadKey("curve25519 public key length");
        point = std::make_unique<THxECPointX25519>(publicKey.data());
      }
      key.SetECKey(x25519, THxECCryptographyX25519::ScalarFromBytes(k.Data.data()),
                   std::move(point));
    }
  } else if (id.OID == OID_DSA) {
    TBigIntegerPtr p, q, g;
    ReadDSSParameters(id.Parameters, p, q, g);
    THxDERReader xr(privateKey.Data);
    TBigIntegerPtr x = HxReadDERInteger(xr);
    xr.CheckEnd();
    // This form carries only x, so y = g^x mod p is computed, before the moves below empty g and
    // p. With p = 23, g = 4 and x = 3, y is 64 mod 23 = 18.
    TBigIntegerPtr y = g->ModPow(*x, *p);
    key.SetDSAKey(std::move(p), std::move(q), std::move(g), std::move(y), std::move(x));
  } else {
    throw EHxError::CreateFmt(HxErrorText(seUnknownAlgorithm), {id.OID}, seUnknownAlgorithm);
  }
  return false;
}

// The form of a DER key from its first fields; true when RSASSA-PSS parameters were given.
bool ImportDER(THxKey& key, const TBytes& der) {
  THxDERReader outer(der);
  const THxDERElement seq = outer.Read(asnSequence);
  outer.CheckEnd();
  THxDERReader r = outer.Enter(seq);
  // A leading SEQUENCE is an algorithm identifier. What follows it decides: a BIT STRING makes it
  // a public key, an OCTET STRING an encrypted private key.
  if (r.NextIs(asnSequence)) {
    THxSubjectPublicKeyInfo info;
    info.Algorithm.Decode(r);
    // EncryptedPrivateKeyInfo: the encryption algorithm, then the ciphertext.
    if (r.NextIs(asnOctetString)) throw EHxError(seUnsupportedKeyEncryption);
    info.PublicKey = ReadBitStringOctets(r);
    r.CheckEnd();
    ImportSPKI(key, info);
    return TakePSSParameters(key, info.Algorithm);
  }
  // Every other form starts with an INTEGER; count them to tell them apart.
  THxDERReader probe = r;
  // Counting advances only the copy, so r still stands before the first INTEGER for the branches
  // that read on from it.
  int integers = 0;
  while (!probe.AtEnd() && probe.NextIs(asnInteger)) {
    probe.Read();
    ++integers;
  }
  const bool moreAfterFirst = integers >= 1 && !probe.AtEnd();
  // One INTEGER and then a SEQUENCE is PKCS #8; one and then an OCTET STRING is SEC 1. Plain lists
  // are told apart by length: 9 for an RSA private key, 2 for n and e, 6 for DSA. A list of 3, for
  // example, is refused.
  if (integers == 1 && moreAfterFirst && probe.NextIs(asnSequence)) {
    return ImportPKCS8(key, r);
  } else if (integers == 1 && moreAfterFirst && probe.NextIs(asnOctetString)) {
    ReadECPrivateKey(key, der, false, x25519);
  } else if (integers == 9 && probe.AtEnd()) {
    key.SetRSAKey(ReadRSAPrivateKey(der));
  } else if (integers == 2 && probe.AtEnd()) {
    key.SetRSAKey(ReadRSAPublicKey(der));
  } else if (integers == 6 && probe.AtEnd()) {
    // version, p, q, g, y, x
    if (r.ReadSmallInteger() != 0) RaiseBadKey("DSA key version");
    TBigIntegerPtr v[5];
    for (auto& x : v) x = HxReadDERInteger(r);
    key.SetDSAKey(std::move(v[0]), std::move(v[1]), std::move(v[2]), std::move(v[3]),
                  std::move(v[4]));
  } else {
    RaiseBadKey("unknown key structure");
  }
  return false;
}

// Malformed DER and bad values are reported as key data that cannot be read; the other refusals
// keep their own codes.
[[noreturn]] void Reraise(const EHxError& e) {
  // A negative INTEGER, for example, raises seWrongDataFormat in HxReadDERInteger and reaches the
  // caller as seBadKeyData, with the first message inside its text.
  if (e.ErrorCode == seWrongDataFormat || e.ErrorCode == seInvalidInputArgs ||
      e.ErrorCode == seWrongECPointFormat || e.ErrorCode == sePointInfinitive)
    RaiseBadKey(e.Message);
  throw e;
}

}  // namespace

void THxKey::ImportFromBytes(const TBytes& Data) {
  // Reading fills fresh, and this key changes only at Take, so a failure leaves it as it was. The
  // destructor of fresh then clears whatever had been read.
  THxKey fresh;
  bool restricted = false;
  try {
    if (!Data.empty() && Data[0] == asnSequence) {
      restricted = ImportDER(fresh, Data);
    } else {
      const std::string_view text(reinterpret_cast<const char*>(Data.data()), Data.size());
      // The older armour of encrypted keys: RFC 1421 headers inside the block.
      if (text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos)
        throw EHxError(seUnsupportedKeyEncryption);
      bool found = false;
      for (THxPEMBlock& b : THxPEM::DecodeAll(text)) {
        // Taking over the bytes wipes them at the end of each turn of the loop, also for blocks
        // that are passed over and when ImportDER throws.
        TSecretBytes der{std::move(b.Data)};
        if (b.Label == "ENCRYPTED PRIVATE KEY") throw EHxError(seUnsupportedKeyEncryption);
        if (b.Label == "PUBLIC KEY" || b.Label == "RSA PUBLIC KEY" || b.Label == "PRIVATE KEY" ||
            b.Label == "RSA PRIVATE KEY" || b.Label == "EC PRIVATE KEY" ||
            b.Label == "DSA PRIVATE KEY") {
          // The label only admits the block; ImportDER tells the form from the DER alone. The
          // first admitted block decides, and an error in it does not lead on to the next one.
          restricted = ImportDER(fresh, der.Data);
          found = true;
          break;
        }
      }
      if (!found) RaiseBadKey("no key");
    }
  } catch (const EHxError& e) {
    Reraise(e);
  }
  // Set after the reading because SetRSAKey clears this flag on its way; Take then carries it
  // over.
  fresh.pssRestricted_ = restricted;
  Take(fresh);
}

void THxKey::ImportPublicKeyInfo(const THxSubjectPublicKeyInfo& Info) {
  THxKey fresh;
  bool restricted = false;
  try {
    // The key is set first and its parameters applied second, as in ImportDER; the other way round
    // SetRSAKey would reset them.
    ImportSPKI(fresh, Info);
    restricted = TakePSSParameters(fresh, Info.Algorithm);
  } catch (const EHxError& e) {
    Reraise(e);
  }
  fresh.pssRestricted_ = restricted;
  Take(fresh);
}

THxAlgorithmIdentifier THxKey::PublicAlgorithm() const {
  switch (algorithm_) {
    case aaRSA:
      // Parameters are written when the key was read with some or when a PSS value differs from
      // its default. A restricted key with all defaults thus keeps its empty SEQUENCE, while an
      // unrestricted one gets no parameters and stays unrestricted when read again.
      if (algorithmOID_ == OID_RSASSA_PSS)
        return {OID_RSASSA_PSS, pssRestricted_ || pssHash_ != haSHA1 || pssMGFHash_ != haSHA1 ||
                                        pssSaltLength_ != 20
                                    ? HxWritePSSParameters(pssHash_, pssMGFHash_, pssSaltLength_)
                                    : TBytes()};
      return {OID_RSA_ENCRYPTION, {asnNull, 0}};
    case aaEC:
      if (curve_->GetName() == x25519) return {OID_X25519, {}};
      return {OID_EC_PUBLIC_KEY, CurveParameters(curve_->GetName())};
    case aaEd25519:
      return {OID_ED25519, {}};
    case aaDSA: {
      THxDERWriter w;
      const size_t m = w.Begin(asnSequence);
      // Only the domain p, q and g belongs here; y is written by PublicKeyOctets.
      for (int i = 0; i < 3; ++i) HxWriteDERInteger(w, *dsa_[i]);
      w.End(m);
      return {OID_DSA, w.Release()};
    }
    default:
      throw EHxError(seKeyNotReady);
  }
}

TBytes THxKey::PublicKeyOctets() const {
  // Gives for each kind the octets that ImportSPKI reads back. They are wrapped in a BIT STRING by
  // the caller.
  switch (algorithm_) {
    case aaRSA: {
      THxDERWriter w;
      const size_t m = w.Begin(asnSequence);
      HxWriteDERInteger(w, rsa_->GetModulus());
      HxWriteDERInteger(w, rsa_->GetPublicExponent());
      w.End(m);
      return w.Release();
    }
    case aaEC:
      return curve_->EncodePoint(*point_);
    case aaEd25519:
      return edPublic_;
    case aaDSA: {
      THxDERWriter w;
      HxWriteDERInteger(w, *dsa_[3]);
      return w.Release();
    }
    default:
      throw EHxError(seKeyNotReady);
  }
}

TBytes THxKey::ExportPublicKeyInfo() const {
  THxDERWriter w;
  const size_t m = w.Begin(asnSequence);
  // An empty key raises seKeyNotReady here, so no half-written structure is returned.
  PublicAlgorithm().Encode(w);
  w.WriteBitString(PublicKeyOctets());
  w.End(m);
  return w.Release();
}

TBytes THxKey::ExportRSAPrivateKey() const {
  if (algorithm_ != aaRSA) throw EHxError(seKeyNotReady);
  if (!rsa_->IsPrivate()) throw EHxError(seKeyNotPrivate);
  // PKCS #1 needs the primes and the values derived from them, so a private key without them is
  // refused before the loop dereferences the pointers.
  if (!rsa_->GetPrime1()) throw EHxError(seNotCompatibleFormatWithPublicKeyOnly);
  THxDERWriter w;
  const size_t m = w.Begin(asnSequence);
  w.WriteSmallInteger(0);
  // The order must match the one in which ReadRSAPrivateKey assigns its eight numbers.
  for (const TBigInteger* v : {&rsa_->GetModulus(), &rsa_->GetPublicExponent(),
                               rsa_->GetPrivateExponent(), rsa_->GetPrime1(), rsa_->GetPrime2(),
                               rsa_->GetExponent1(), rsa_->GetExponent2(), rsa_->GetCoefficient()})
    HxWriteDERInteger(w, *v);
  w.End(m);
  return w.Release();
}

TBytes THxKey::ExportECPrivateKey() const {
  if (algorithm_ != aaEC) throw EHxError(seKeyNotReady);
  if (!scalar_) throw EHxError(seKeyNotPrivate);
  // The cast fails for x25519, which has no SEC 1 form here and is exported by
  // ExportPrivateKeyInfo alone.
  const auto* bi = dynamic_cast<const THxECCryptographyBI*>(curve_.get());
  if (!bi) throw EHxError(seNotCompatibleFormatWithECKey);
  THxDERWriter w;
  const size_t m = w.Begin(asnSequence);
  w.WriteSmallInteger(1);
  // Padded to the length of the group order, so a small scalar keeps its leading zeros: an order
  // of 256 bits gives (256 + 7) / 8 = 32 bytes, one of 521 bits gives 66.
  TSecretBytes d{scalar_->GetBytesPadded((bi->GetOrder().BitCount() + 7) / 8)};
  w.WriteOctetString(d.Data);
  const size_t p = w.Begin(AsnContextConstructed(0));
  w.WriteRaw(CurveParameters(bi->GetName()));
  w.End(p);
  const size_t q = w.Begin(AsnContextConstructed(1));
  w.WriteBitString(curve_->EncodePoint(*point_));
  w.End(q);
  w.End(m);
  return w.Release();
}

TBytes THxKey::ExportPrivateKeyInfo() const {
  RequireAlgorithm();
  if (!GetIsPrivate()) throw EHxError(seKeyNotPrivate);
  THxAlgorithmIdentifier id = PublicAlgorithm();
  // Holds the private key in the form of its kind until it is wrapped below, and wipes it on
  // return or on a throw.
  TSecretBytes inner;
  switch (algorithm_) {
    case aaRSA:
      inner.Data = ExportRSAPrivateKey();
      break;
    case aaEC:
      if (curve_->GetName() == x25519) {
        TSecretBytes k{TBytes(32)};
        THxECCryptographyX25519::ScalarToBytes(*scalar_, k.Data.data());
        THxDERWriter w;
        // This is the inner of two OCTET STRINGs: 32 bytes become 34 here and 36 after the
        // wrapping below, as ReadCurvePrivateKey expects.
        w.WriteOctetString(k.Data);
        inner.Data = w.Release();
      } else {
        // The curve named inside too, which RFC 5915 allows when the two agree.
        inner.Data = ExportECPrivateKey();
      }
      break;
    case aaEd25519: {
      THxDERWriter w;
      w.WriteOctetString(edPrivate_);
      inner.Data = w.Release();
      break;
    }
    case aaDSA: {
      THxDERWriter w;
      // y is not written; ImportPKCS8 computes it again from g, x and p.
      HxWriteDERInteger(w, *dsa_[4]);
      inner.Data = w.Release();
      break;
    }
    default:
      throw EHxError(seKeyNotReady);
  }
  THxDERWriter w;
  const size_t m = w.Begin(asnSequence);
  // Version 0 has no field for the public key. An EC key still carries its own inside the
  // ECPrivateKey, and the curve25519 kinds compute it when read.
  w.WriteSmallInteger(0);
  id.Encode(w);
  w.WriteOctetString(inner.Data);
  w.End(m);
  return w.Release();
}

AnsiString THxKey::ExportToPEM(bool IncludePrivate) const {
  if (!IncludePrivate) return THxPEM::Encode("PUBLIC KEY", ExportPublicKeyInfo());
  // A key without its private part raises seKeyNotPrivate here and does not fall back to the
  // public form. The DER is wiped once it has been encoded.
  TSecretBytes der{ExportPrivateKeyInfo()};
  return THxPEM::Encode("PRIVATE KEY", der.Data);
}
