// The point classes, the Weierstrass and binary curve objects with ECDSA and ECDH, and the
// per-process engine cache.

#include "security/keys/HxEC.h"

#include <array>
#include <cstring>
#include <mutex>

#include "crypto/HxHMAC.h"
#include "crypto/NyCryptoUtils.h"
#include "security/foundation/HxErrors.h"
#include "security/keys/HxECDSASignature.h"
#include "security/keys/HxEC_Engine.h"

// Signs and verifies with ECDSA, agrees on shared secrets, and encodes and decodes points of the
// prime and binary curves. Incoming points pass through DecodePoint or AffineOf, which yield
// checked affine coordinates, and a per-curve engine then does the arithmetic. To sign, the hash
// becomes an integer, an HMAC generator supplies nonces until SignCore succeeds, and r and s are
// DER-encoded; verifying checks their ranges before VerifyCore. Engines are built on first use and
// then shared as const, so the working values of a call stay in its locals.
NY_CLASS_IMPL(THxCustomECPoint, TObject)
NY_CLASS_IMPL(THxECPointBI, THxCustomECPoint)
NY_CLASS_IMPL(THxECPointX25519, THxCustomECPoint)
NY_CLASS_IMPL(THxCustomECCryptography, TObject)
NY_CLASS_IMPL(THxECCryptographyBI, THxCustomECCryptography)
NY_CLASS_IMPL(THxECCryptographyX25519, THxCustomECCryptography)

// ---------------------------------------------------------------------------------------------
// Points

THxECPointBI::THxECPointBI(TBigIntegerPtr x, TBigIntegerPtr y)
    : X(std::move(x)), Y(std::move(y)), Z(TBigInteger::CreateInt(1)) {}

// A deep copy, since each point owns its coordinates. Null coordinates stay null, so a copy of
// infinity is still infinity.
std::unique_ptr<THxCustomECPoint> THxECPointBI::Clone() const {
  auto p = std::make_unique<THxECPointBI>();
  if (X) p->X = TBigInteger::CreateCopy(*X);
  if (Y) p->Y = TBigInteger::CreateCopy(*Y);
  if (Z) p->Z = TBigInteger::CreateCopy(*Z);
  return p;
}

// A default-constructed point has null coordinates and counts as infinity, so this test must come
// before X, Y or Z is dereferenced.
bool THxECPointBI::IsInfinity() const {
  return !X || !Y || !Z || Z->BitCount() == 0;
}

// Reads exactly 32 bytes; there is no length to check, so the caller must guarantee them.
THxECPointX25519::THxECPointX25519(const Byte* data) {
  std::memcpy(Data, data, sizeof Data);
}

std::unique_ptr<THxCustomECPoint> THxECPointX25519::Clone() const {
  return std::make_unique<THxECPointX25519>(Data);
}

// x25519 has to branch off first: the other constructor looks up a domain table row, and that
// lookup raises for x25519.
std::unique_ptr<THxCustomECCryptography> THxCustomECCryptography::Create(THxECName Name) {
  if (Name == x25519) return std::make_unique<THxECCryptographyX25519>();
  return std::make_unique<THxECCryptographyBI>(Name);
}

// ---------------------------------------------------------------------------------------------
// Engines

THxECEngine::THxECEngine(const THxECDomain& domain)
    : Domain(domain),
      P(TBigInteger::CreateFromText(domain.P, 16)),
      A(TBigInteger::CreateFromText(domain.A, 16)),
      B(TBigInteger::CreateFromText(domain.B, 16)),
      Gx(TBigInteger::CreateFromText(domain.Gx, 16)),
      Gy(TBigInteger::CreateFromText(domain.Gy, 16)),
      N(TBigInteger::CreateFromText(domain.N, 16)) {
  // A reduction polynomial of degree m has m + 1 bits, hence the minus one: degree 233 gives 234
  // bits, a 233-bit field and 30 bytes. A 521-bit prime gives 66 bytes.
  FieldBits = domain.Binary ? P->BitCount() - 1 : P->BitCount();
  FieldBytes = (FieldBits + 7) / 8;
  OrderBits = N->BitCount();
  // Done while the engine is still being built, before HxECEngine shares it between threads as
  // const.
  N->PrepareBarrett();
}

// Computes r = x(kG) mod n and s = (e + r d) / k mod n; d and k must lie in 1 to n - 1. With n =
// 7, d = 3, e = 4, k = 2 and x = 12: r = 5, 1/k = 2^5 mod 7 = 4, s = (4 + 1) * 4 mod 7 = 6. On
// false, r and s may be already overwritten or null, and the caller needs another nonce.
bool THxECEngine::SignCore(const TBigInteger& d, const TBigInteger& e, const TBigInteger& k,
                           TBigIntegerPtr& r, TBigIntegerPtr& s) const {
  TBigIntegerPtr x, y;
  if (!MultiplyBase(k, x, y)) return false;
  r = x->Modulo(*N);
  if (r->BitCount() == 0) return false;
  // n is prime: k^-1 = k^(n - 2), by the exponentiation whose steps do not follow k.
  const TBigIntegerPtr kInv = k.ModPow(*N->SubtractInt(2), *N);
  s = e.Add(*r->MulMod(d, *N))->MulMod(*kInv, *N);
  return s->BitCount() != 0;
}

// Rebuilds kG as (e/s) G + (r/s) Q and compares its x with r. Continuing the numbers of SignCore:
// w = 1/6 = 6, u1 = 24 mod 7 = 3, u2 = 30 mod 7 = 2, and 3 + 2 * 3 = 9 mod 7 = 2, the nonce. The
// caller must have checked that r and s are in 1 to n - 1; s = 0 has no inverse.
bool THxECEngine::VerifyCore(const TBigInteger& e, const TBigInteger& r, const TBigInteger& s,
                             const TBigInteger& qx, const TBigInteger& qy) const {
  const TBigIntegerPtr w = s.ModInverse(*N);
  const TBigIntegerPtr u1 = e.MulMod(*w, *N);
  const TBigIntegerPtr u2 = r.MulMod(*w, *N);
  TBigIntegerPtr x, y;
  if (!MultiplyAdd(*u1, *u2, qx, qy, x, y)) return false;
  // x is a field element and may exceed n, so it is reduced just as r was when signing.
  return x->Modulo(*N)->IsEqual(r);
}

std::shared_ptr<const THxECEngine> HxECEngine(THxECName Name) {
  // Must come before the arrays are indexed: it raises for names without a table row.
  const THxECDomain& domain = HxECDomain(Name);
  static std::array<std::once_flag, ECNameCount> once;
  static std::array<std::shared_ptr<const THxECEngine>, ECNameCount> engines;
  // One flag per curve, so building one engine does not block the others. If the build throws, the
  // flag stays unset and the next call tries again. A finished call_once also makes the stored
  // pointer visible to the calling thread, so the read below needs no lock.
  std::call_once(once[size_t(Name)], [&] {
    engines[size_t(Name)] =
        domain.Binary ? HxCreateBinaryEngine(domain) : HxCreatePrimeEngine(domain);
  });
  return engines[size_t(Name)];
}

// ---------------------------------------------------------------------------------------------
// THxECCryptographyBI

namespace {

// The returned reference is the caller's own object, not a copy. A point of another class, such as
// an x25519 one, is refused.
const THxECPointBI& AsPointBI(const THxCustomECPoint& Point) {
  const auto* p = dynamic_cast<const THxECPointBI*>(&Point);
  if (!p) throw EHxError(seInvalidInputArgs);
  return *p;
}

// RFC 6979, section 3.2: the HMAC-DRBG that yields the candidate nonces of one signature.
class TNonceGenerator {
 public:
  // The key must arrive padded to the byte length of n, because it enters the HMAC as given. n is
  // held by reference and must outlive the generator.
  TNonceGenerator(const THashAlgorithmClass* hash, const TBytes& key, const TBytes& hash1,
                  const TBigInteger& n)
      : hash_(hash), n_(n), qbits_(n.BitCount()) {
    const Integer hlen = hash->HashSize();
    const Integer rlen = (qbits_ + 7) / 8;
    v_.assign(size_t(hlen), 0x01);
    k_.assign(size_t(hlen), 0x00);
    // bits2octets(h1): bits2int, reduced once modulo n, as rlen bytes.
    TBigIntegerPtr z = Bits2Int(hash1);
    // One subtraction is enough: z has no more bits than n, so z is below 2n. With n = 13 and z =
    // 15 the result is 2.
    if (z->IsGreaterOrEqual(n)) z = z->Subtract(n);
    TBytes h1 = z->GetBytesPadded(rlen);
    // Both rounds mix in the private key and the hash, told apart by the step byte. The order of K
    // before V is part of the standard; changing it changes every nonce.
    for (Byte step : {Byte(0x00), Byte(0x01)}) {
      TBytes m = v_;
      m.push_back(step);
      m.insert(m.end(), key.begin(), key.end());
      m.insert(m.end(), h1.begin(), h1.end());
      k_ = Mac(k_, m);
      v_ = Mac(k_, v_);
      WipeBytes(m);
    }
  }
  ~TNonceGenerator() {
    WipeBytes(k_);
    WipeBytes(v_);
  }

  // Each call yields the next candidate. The K and V update that follows a rejected candidate is
  // put off to the start of the next round, so it also runs when the caller comes back because
  // SignCore failed.
  TBigIntegerPtr Next() {
    for (;;) {
      if (!first_) {
        TBytes m = v_;
        m.push_back(0x00);
        k_ = Mac(k_, m);
        v_ = Mac(k_, v_);
      }
      first_ = false;
      TBytes t;
      // One HMAC block can be shorter than n: for a 521-bit order with SHA-512 the first block
      // gives 512 bits, a second makes 1024, and Bits2Int shifts out the lowest 503.
      while (Integer(t.size()) * 8 < qbits_) {
        v_ = Mac(k_, v_);
        t.insert(t.end(), v_.begin(), v_.end());
      }
      TBigIntegerPtr k = Bits2Int(t);
      WipeBytes(t);
      // Out-of-range candidates are dropped rather than reduced, since reducing would favour small
      // nonces, and biased nonces can reveal the private key.
      if (k->BitCount() != 0 && k->IsLess(n_)) return k;
    }
  }

 private:
  TBytes Mac(const TBytes& key, const TBytes& data) const {
    THMAC mac(hash_, key);
    return mac.ComputeHash(data);
  }
  // Keeps the leftmost bits. The length is taken from the byte count, not the value, so leading
  // zero bits count: 32 bytes against a 233-bit order always shift by 23.
  TBigIntegerPtr Bits2Int(const TBytes& b) const {
    TBigIntegerPtr v = TBigInteger::CreateFromBytes(b);
    const Integer blen = Integer(b.size()) * 8;
    return blen > qbits_ ? v->ShiftRight(blen - qbits_) : std::move(v);
  }

  const THashAlgorithmClass* hash_;
  const TBigInteger& n_;
  Integer qbits_;
  TBytes v_, k_;
  bool first_ = true;
};

}  // namespace

THxECCryptographyBI::THxECCryptographyBI(THxECName Name) : engine_(HxECEngine(Name)) {}

THxECCryptographyBI::~THxECCryptographyBI() = default;

THxECName THxECCryptographyBI::GetName() const {
  return engine_->Domain.Name;
}

Integer THxECCryptographyBI::GetFieldSize() const {
  return engine_->FieldBytes;
}

Integer THxECCryptographyBI::GetBitCount() const {
  return engine_->FieldBits;
}

const THxECDomain& THxECCryptographyBI::GetDomain() const {
  return engine_->Domain;
}

const TBigInteger& THxECCryptographyBI::GetOrder() const {
  return *engine_->N;
}

// Divides Z out and checks the result against the curve equation. The infinity test comes first
// because it also rules out null coordinates.
void THxECCryptographyBI::AffineOf(const THxECPointBI& Point, TBigIntegerPtr& x,
                                   TBigIntegerPtr& y) const {
  if (Point.IsInfinity()) throw EHxError(sePointInfinitive);
  const THxECEngine& e = *engine_;
  if (Point.Z->IsNegative() || Point.X->IsNegative() || Point.Y->IsNegative())
    throw EHxError(seWrongECPointFormat);
  // Negative values are already refused, so a bit count of 1 means Z = 1 and no inverse is needed.
  if (Point.Z->BitCount() == 1) {
    x = TBigInteger::CreateCopy(*Point.X);
    y = TBigInteger::CreateCopy(*Point.Y);
  } else if (!e.Domain.Binary) {
    // Z is now in 1 to P - 1 and so has an inverse. With P = 7 and (X, Y, Z) = (5, 3, 2): zi = 4,
    // zi2 = 2, x = 10 mod 7 = 3, y = 3 * 2 * 4 mod 7 = 3.
    if (Point.Z->IsGreaterOrEqual(*e.P)) throw EHxError(seWrongECPointFormat);
    const TBigIntegerPtr zi = Point.Z->ModInverse(*e.P);
    const TBigIntegerPtr zi2 = zi->Multiply(*zi)->Modulo(*e.P);
    x = Point.X->Multiply(*zi2)->Modulo(*e.P);
    y = Point.Y->Multiply(*zi2)->Multiply(*zi)->Modulo(*e.P);
  } else {
    // The same bound for polynomials: Z must have a degree below that of P. Here x divides by Z
    // and y by its square, unlike the prime case.
    if (Point.Z->BitCount() > e.FieldBits) throw EHxError(seWrongECPointFormat);
    const TBigIntegerPtr zi = Point.Z->GF2mModInverse(*e.P);
    x = Point.X->GF2mMultiplyMod(*zi, *e.P);
    y = Point.Y->GF2mMultiplyMod(*zi->GF2mSquareMod(*e.P), *e.P);
  }
  // Off the curve the arithmetic would run in some other group, where a product with a secret
  // scalar can give away parts of it.
  if (!e.IsOnCurve(*x, *y)) throw EHxError(seWrongECPointFormat);
}

// Turns the exceptions of AffineOf into false, which covers infinity and malformed coordinates
// too.
bool THxECCryptographyBI::IsOnCurve(const THxECPointBI& Point) const {
  TBigIntegerPtr x, y;
  try {
    AffineOf(Point, x, y);
  } catch (const EHxError&) {
    return false;
  }
  return true;
}

std::unique_ptr<THxCustomECPoint> THxECCryptographyBI::DecodePoint(const TBytes& Bytes,
                                                                   Integer Offset,
                                                                   Integer Count) const {
  const THxECEngine& e = *engine_;
  if (Offset < 0 || Count < 0 || size_t(Offset) + size_t(Count) > Bytes.size())
    throw EHxError(seInvalidInputArgs);
  // For a 32-byte field only 65 bytes pass. The length is compared first, so the prefix byte is
  // known to exist when it is read.
  if (Count != 1 + 2 * e.FieldBytes || Bytes[size_t(Offset)] != 0x04)
    throw EHxError(seWrongECPointFormat);
  auto x = TBigInteger::CreateFromBytesRange(Bytes, Offset + 1, e.FieldBytes);
  auto y = TBigInteger::CreateFromBytesRange(Bytes, Offset + 1 + e.FieldBytes, e.FieldBytes);
  if (!e.IsOnCurve(*x, *y)) throw EHxError(seWrongECPointFormat);
  if (e.Domain.Cofactor != 1) {
    // Outside the subgroup of G a point would leak the key modulo the cofactor: (n - 1) Q must
    // be -Q.
    TBigIntegerPtr rx, ry;
    // Negation differs by curve kind: (x, x + y) on a binary curve, where addition is XOR, and (x,
    // P - y) on a prime curve.
    const TBigIntegerPtr minusY = e.Domain.Binary ? x->BitXor(*y) : e.P->Subtract(*y);
    // The same x with the negated y means that n Q is infinity, which is what membership in the
    // subgroup of order n requires.
    if (!e.Multiply(*e.N->SubtractInt(1), *x, *y, rx, ry) || !rx->IsEqual(*x) ||
        !ry->IsEqual(*minusY))
      throw EHxError(seWrongECPointFormat);
  }
  return std::make_unique<THxECPointBI>(std::move(x), std::move(y));
}

TBytes THxECCryptographyBI::EncodePoint(const THxCustomECPoint& Point) const {
  TBigIntegerPtr x, y;
  AffineOf(AsPointBI(Point), x, y);
  TBytes out;
  out.reserve(size_t(1 + 2 * engine_->FieldBytes));
  out.push_back(0x04);
  // Padding keeps leading zero bytes, so X and Y sit at the fixed offsets that DecodePoint reads.
  const TBytes bx = x->GetBytesPadded(engine_->FieldBytes);
  const TBytes by = y->GetBytesPadded(engine_->FieldBytes);
  out.insert(out.end(), bx.begin(), bx.end());
  out.insert(out.end(), by.begin(), by.end());
  return out;
}

// A scalar of n + 3 acts as 3. When the engine reports no affine result, the caller gets a point
// at infinity instead of an exception and has to test for it, as SharedSecret does.
std::unique_ptr<THxCustomECPoint> THxECCryptographyBI::MultiplyPoint(
    const THxCustomECPoint& Point, const TBigInteger& PrivateScalar) const {
  TBigIntegerPtr x, y, rx, ry;
  AffineOf(AsPointBI(Point), x, y);
  const TBigIntegerPtr k = PrivateScalar.Modulo(*engine_->N);
  if (!engine_->Multiply(*k, *x, *y, rx, ry)) return std::make_unique<THxECPointBI>();
  return std::make_unique<THxECPointBI>(std::move(rx), std::move(ry));
}

// Refuses an out-of-range scalar where MultiplyPoint would reduce it, so a bad private key is not
// silently replaced by another.
std::unique_ptr<THxCustomECPoint> THxECCryptographyBI::PublicPointOf(
    const TBigInteger& PrivateScalar) const {
  if (PrivateScalar.IsZeroOrNegative() || PrivateScalar.IsGreaterOrEqual(*engine_->N))
    throw EHxError(seBrokenKey);
  TBigIntegerPtr rx, ry;
  if (!engine_->MultiplyBase(PrivateScalar, rx, ry)) throw EHxError(seBrokenKey);
  return std::make_unique<THxECPointBI>(std::move(rx), std::move(ry));
}

void THxECCryptographyBI::GenerateKeyPair(TBigIntegerPtr& PrivateScalar,
                                          std::unique_ptr<THxCustomECPoint>& PublicPoint) const {
  const TBigInteger& n = *engine_->N;
  const Integer bits = engine_->OrderBits;
  TBytes buf(size_t((bits + 7) / 8));
  TBigIntegerPtr d;
  do {
    KeyRandomBytes(buf.data(), buf.size());
    // Clears the bits above the length of n in the most significant byte: 521 bits take 66 bytes,
    // 521 mod 8 is 1, and the mask is 0x01. At least about half of the draws then fall below n;
    // the rest are drawn again, which keeps the scalar uniform.
    if (bits % 8) buf[0] &= Byte((1u << (bits % 8)) - 1);
    d = TBigInteger::CreateFromBytes(buf);
  } while (d->BitCount() == 0 || d->IsGreaterOrEqual(n));
  WipeBytes(buf);
  // Must precede the move of d. If it raises, PrivateScalar is still untouched.
  PublicPoint = PublicPointOf(*d);
  PrivateScalar = std::move(d);
}

TBytes THxECCryptographyBI::SharedSecret(const THxCustomECPoint& PeerPoint,
                                         const TBigInteger& PrivateScalar) const {
  const auto product = MultiplyPoint(PeerPoint, PrivateScalar);
  // The static cast holds because both return paths of MultiplyPoint create a THxECPointBI.
  const auto& p = static_cast<const THxECPointBI&>(*product);
  // Infinity has a null X here, so this check must stay ahead of the return.
  if (p.IsInfinity()) throw EHxError(seIllegalKeyShareParameters);
  // Fixed length, so both sides derive the same bytes even when x starts with zeros.
  return p.X->GetBytesPadded(engine_->FieldBytes);
}

// Shifts by whole hash length, so a 384-bit hash with a 256-bit order loses its low 128 bits. The
// result may still be n or more; the engine's modular steps reduce it. An empty hash counts as 0.
TBigIntegerPtr THxECCryptographyBI::HashToInteger(const TBytes& HashValue) const {
  TBigIntegerPtr e = TBigInteger::CreateFromBytes(HashValue.empty() ? TBytes{0} : HashValue);
  const Integer hbits = Integer(HashValue.size()) * 8;
  if (hbits > engine_->OrderBits) e = e->ShiftRight(hbits - engine_->OrderBits);
  return e;
}

// Returns the first candidate only, the one SignHash tries first for the same key, hash and
// algorithm.
TBigIntegerPtr THxECCryptographyBI::DeterministicNonce(const TBigInteger& PrivateScalar,
                                                       const TBytes& HashValue,
                                                       THxHashAlgorithm HashAlgorithm) const {
  TBytes key = PrivateScalar.GetBytesPadded((engine_->OrderBits + 7) / 8);
  TNonceGenerator gen(NonceHash(HashAlgorithm), key, HashValue, *engine_->N);
  WipeBytes(key);
  return gen.Next();
}

// Makes a single attempt and leaves the retry to the caller. A nonce must not serve two different
// hashes under one key: the two s values would then give away the nonce and with it the key.
bool THxECCryptographyBI::SignWithNonce(const TBigInteger& PrivateScalar, const TBytes& HashValue,
                                        const TBigInteger& K, TBigIntegerPtr& R,
                                        TBigIntegerPtr& S) const {
  const TBigInteger& n = *engine_->N;
  if (PrivateScalar.IsZeroOrNegative() || PrivateScalar.IsGreaterOrEqual(n))
    throw EHxError(seBrokenKey);
  if (K.IsZeroOrNegative() || K.IsGreaterOrEqual(n)) throw EHxError(seInvalidInputArgs);
  return engine_->SignCore(PrivateScalar, *HashToInteger(HashValue), K, R, S);
}

const THashAlgorithmClass* THxECCryptographyBI::NonceHash(THxHashAlgorithm HashAlgorithm) const {
  // Applies only when no algorithm is named: a 256-bit order takes SHA-256, a 384-bit one SHA-384
  // and a 521-bit one SHA-512.
  if (HashAlgorithm == haNone)
    HashAlgorithm = engine_->OrderBits <= 256   ? haSHA2_256
                    : engine_->OrderBits <= 384 ? haSHA2_384
                                                : haSHA2_512;
  return CipherFactory::GetHashClass(HashAlgorithm);
}

// The same key, hash and algorithm give the same signature, as no random bytes are drawn.
TBytes THxECCryptographyBI::SignHash(const TBigInteger& PrivateScalar, const TBytes& HashValue,
                                     THxHashAlgorithm HashAlgorithm) const {
  const TBigInteger& n = *engine_->N;
  if (PrivateScalar.IsZeroOrNegative() || PrivateScalar.IsGreaterOrEqual(n))
    throw EHxError(seBrokenKey);
  TBytes key = PrivateScalar.GetBytesPadded((engine_->OrderBits + 7) / 8);
  TNonceGenerator gen(NonceHash(HashAlgorithm), key, HashValue, n);
  // The generator's constructor has already absorbed the key, so this copy is no longer needed.
  WipeBytes(key);
  const TBigIntegerPtr e = HashToInteger(HashValue);
  // The generator lives outside the loop so that a failed attempt moves on to a new nonce;
  // rebuilding it inside would repeat the same one for ever.
  for (;;) {
    const TBigIntegerPtr k = gen.Next();
    TBigIntegerPtr r, s;
    if (engine_->SignCore(PrivateScalar, *e, *k, r, s)) return HxEncodeECDSASignature(*r, *s);
  }
}

bool THxECCryptographyBI::VerifyRS(const THxECPointBI& PublicPoint, const TBytes& HashValue,
                                   const TBigInteger& R, const TBigInteger& S) const {
  const TBigInteger& n = *engine_->N;
  // Comes before any curve arithmetic: VerifyCore inverts S and relies on both values being in 1
  // to n - 1.
  if (R.IsZeroOrNegative() || R.IsGreaterOrEqual(n) || S.IsZeroOrNegative() ||
      S.IsGreaterOrEqual(n))
    return false;
  TBigIntegerPtr qx, qy;
  try {
    // A public point at infinity or off the curve makes the signature invalid rather than raising
    // an error.
    AffineOf(PublicPoint, qx, qy);
  } catch (const EHxError&) {
    return false;
  }
  return engine_->VerifyCore(*HashToInteger(HashValue), R, S, *qx, *qy);
}

// Only decodes the DER form; the range and point checks are left to VerifyRS.
bool THxECCryptographyBI::VerifyHash(const THxECPointBI& PublicPoint, const TBytes& HashValue,
                                     const TBytes& Signature) const {
  TBigIntegerPtr r, s;
  if (!HxDecodeECDSASignature(Signature, r, s)) return false;
  return VerifyRS(PublicPoint, HashValue, *r, *s);
}
