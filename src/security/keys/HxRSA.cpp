/*
 * Builds and checks RSA keys and runs signing, verification, encryption and decryption on them.
 * The constructor fixes n and e, and SetPrivate adds the private numbers before any private call
 * can work. Each scheme method lays out or takes apart a padded block of bytes and passes it as an
 * integer through PublicOp or PrivateOp. PrivateOp gets a blinding pair from TakeBlinding, calls
 * RawPrivate for the exponentiation and tests the result with PublicOp. The stored blinding pair
 * is the only state that const methods change, and they do so under blindLock_.
 */
#include "security/keys/HxRSA.h"

#include <cstring>

#include "crypto/NyCryptoUtils.h"
#include "security/foundation/HxErrors.h"

NY_CLASS_IMPL(THxRSAKey, TObject)

namespace {

// Counts the operation that draws r as the first use, so one r serves that operation and the 31
// squared pairs after it.
constexpr Integer kBlindingUses = 32;

[[noreturn]] void RaiseBadKey(const char* why) {
  throw EHxError::CreateFmt(HxErrorText(seBadKeyData), {why}, seBadKeyData);
}

// The DER prefix of DigestInfo for each hash (RFC 8017, section 9.2, note 1).
TBytes DigestInfoPrefix(THxHashAlgorithm HashAlgorithm) {
  switch (HashAlgorithm) {
    case haMD5:
      return {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
              0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
    case haSHA1:
      return {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
              0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
    case haSHA2_224:
      return {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
              0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04, 0x1c};
    case haSHA2_256:
      return {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
              0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    case haSHA2_384:
      return {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
              0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
    case haSHA2_512:
      return {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
              0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
    default:
      throw EHxError(seInvalidHashAlgorithm);
  }
}

// MGF1 (RFC 8017, B.2.1): Count bytes from Seed.
TBytes MGF1(const TBytes& Seed, size_t Count, THxHashAlgorithm HashAlgorithm) {
  // Whole hash blocks are appended until Count is reached, then the surplus is cut. For Count 223
  // and a 32-byte hash, seven rounds give 224 bytes and one is dropped. The reserve has room for
  // that overshoot, which is less than one hash.
  const auto hash = CipherFactory::CreateHash(HashAlgorithm);
  TBytes out;
  out.reserve(Count + size_t(hash->GetHashSize()));
  TBytes block = Seed;
  block.resize(Seed.size() + 4);
  for (UInt32 counter = 0; out.size() < Count; ++counter) {
    // The counter overwrites the same four bytes behind the seed in each round, so the seed is
    // copied only once.
    PutUInt32BE(counter, block.data(), Integer(Seed.size()));
    const TBytes h = hash->ComputeHash(block);
    out.insert(out.end(), h.begin(), h.end());
  }
  out.resize(Count);
  return out;
}

// Hash(0^8 || mHash || salt), the H of EMSA-PSS.
TBytes PSSDigest(THxHashAlgorithm HashAlgorithm, const TBytes& mHash, const TBytes& salt) {
  TBytes m(8, 0);
  m.insert(m.end(), mHash.begin(), mHash.end());
  m.insert(m.end(), salt.begin(), salt.end());
  return CipherFactory::CreateHash(HashAlgorithm)->ComputeHash(m);
}

// All ones when a == b, else 0 (bytes).
UInt32 ByteEqualMask(UInt32 a, UInt32 b) {
  const UInt32 d = a ^ b;
  return UInt32((UInt64(d) - 1) >> 32);  // d < 2^8: (d - 1) borrows into the top exactly for 0
}

// All ones when a >= b, else 0 (a, b below 2^31).
UInt32 GreaterEqualMask(UInt32 a, UInt32 b) {
  // A negative difference wraps and sets bit 63. For a = 9, b = 10 the bit is 1 and 1 - 1 gives 0;
  // for a = 10, b = 10 it is 0 and 0 - 1 gives all ones.
  return UInt32(((UInt64(a) - b) >> 63) & 1) - 1;
}

}  // namespace

THxRSAKey::THxRSAKey(TBigIntegerPtr Modulus, TBigIntegerPtr PublicExponent)
    : n_(std::move(Modulus)), e_(std::move(PublicExponent)) {
  if (!n_ || !e_ || n_->IsZeroOrNegative() || !n_->IsOdd() || n_->BitCount() < 512)
    RaiseBadKey("RSA modulus");
  // Oddness rules out 0 and the bit count rules out 1, with which PublicOp would return its input
  // unchanged.
  if (e_->IsNegative() || !e_->IsOdd() || e_->BitCount() < 2 || e_->IsGreaterOrEqual(*n_))
    RaiseBadKey("RSA public exponent");
  n_->PrepareBarrett();
}

THxRSAKey::~THxRSAKey() = default;

void THxRSAKey::SetPrivate(TBigIntegerPtr D, TBigIntegerPtr P, TBigIntegerPtr Q, TBigIntegerPtr DP,
                           TBigIntegerPtr DQ, TBigIntegerPtr QInv) {
  // The checks down to the lock work on the arguments alone, so a failure there leaves an earlier
  // private part in place.
  if (!D || D->IsZeroOrNegative() || D->IsGreaterOrEqual(*n_)) RaiseBadKey("RSA private exponent");
  if (P || Q) {
    // One prime without the other is refused. The bit counts exclude the split 1 * n, which would
    // pass the product test.
    if (!P || !Q || P->BitCount() < 2 || Q->BitCount() < 2 || !P->Multiply(*Q)->IsEqual(*n_))
      RaiseBadKey("RSA primes");
    P->PrepareBarrett();
    Q->PrepareBarrett();
    const auto p1 = P->SubtractInt(1), q1 = Q->SubtractInt(1);
    // With small numbers: p = 11, q = 17, e = 3 and d = 27 give DP = 27 mod 10 = 7, DQ = 27 mod 16
    // = 11 and QInv = 2, since 2 * 17 = 34 = 1 mod 11.
    if (!DP) DP = D->Modulo(*p1);
    if (!DQ) DQ = D->Modulo(*q1);
    if (!QInv) QInv = Q->ModInverse(*P);
    // Supplied DP and DQ must equal the reduced values; one that is merely congruent is refused.
    if (!DP->IsEqual(*D->Modulo(*p1)) || !DQ->IsEqual(*D->Modulo(*q1)) ||
        !QInv->MulMod(*Q, *P)->IsEqual(*TBigInteger::CreateInt(1)))
      RaiseBadKey("RSA CRT values");
  } else {
    // Without primes, CRT values passed in are dropped, so a null p_ means that all five CRT
    // members are null. RawPrivate relies on this and tests p_ alone.
    DP.reset();
    DQ.reset();
    QInv.reset();
  }
  // The lock covers the reset of the blinding pair. Private operations read d_ and the primes
  // without it, so SetPrivate must be done before other threads use the key.
  std::lock_guard<std::mutex> guard(blindLock_);
  d_ = std::move(D);
  p_ = std::move(P);
  q_ = std::move(Q);
  dp_ = std::move(DP);
  dq_ = std::move(DQ);
  qinv_ = std::move(QInv);
  blindA_.reset();
  blindAi_.reset();
  // A key whose d does not invert e would sign garbage: one round trip tells.
  const auto probe = TBigInteger::CreateInt(2);
  // RawPrivate is called directly because PrivateOp would reach TakeBlinding, which locks
  // blindLock_ again, and std::mutex is not recursive.
  if (!PublicOp(*RawPrivate(*probe))->IsEqual(*probe)) {
    // By now any earlier private part has been replaced, so a failed probe leaves a key with its
    // public part only.
    d_.reset();
    p_.reset();
    q_.reset();
    dp_.reset();
    dq_.reset();
    qinv_.reset();
    RaiseBadKey("RSA private exponent");
  }
}

Integer THxRSAKey::GetBitCount() const {
  return n_->BitCount();
}

Integer THxRSAKey::GetByteCount() const {
  return (n_->BitCount() + 7) / 8;
}

TBigIntegerPtr THxRSAKey::PublicOp(const TBigInteger& X) const {
  if (X.IsNegative() || X.IsGreaterOrEqual(*n_)) throw EHxError(seInvalidInputArgs);
  return X.ModPow(*e_, *n_);
}

TBigIntegerPtr THxRSAKey::RawPrivate(const TBigInteger& x) const {
  if (!p_) return x.ModPow(*d_, *n_);
  const TBigIntegerPtr m1 = x.ModPow(*dp_, *p_);
  const TBigIntegerPtr m2 = x.ModPow(*dq_, *q_);
  // m2 + q * (qinv (m1 - m2) mod p)
  const TBigIntegerPtr h = qinv_->Multiply(*m1->Subtract(*m2))->Modulo(*p_);
  return m2->Add(*h->Multiply(*q_));
}

void THxRSAKey::TakeBlinding(TBigIntegerPtr& a, TBigIntegerPtr& ai) const {
  {
    // Taking the pair and squaring it happen under one lock, so two threads cannot leave with the
    // same stored pair.
    std::lock_guard<std::mutex> guard(blindLock_);
    if (blindA_ && blindUses_ < kBlindingUses) {
      ++blindUses_;
      a = TBigInteger::CreateCopy(*blindA_);
      ai = TBigInteger::CreateCopy(*blindAi_);
      // The next operation gets (r^2)^e and r^-2.
      blindA_ = blindA_->MulMod(*blindA_, *n_);
      blindAi_ = blindAi_->MulMod(*blindAi_, *n_);
      return;
    }
  }
  // A fresh r, drawn outside the lock.
  const Integer k = GetByteCount();
  TBytes buf(static_cast<size_t>(k));
  for (;;) {
    KeyRandomBytes(buf.data(), buf.size());
    const TBigIntegerPtr r = TBigInteger::CreateFromBytes(buf)->Modulo(*n_);
    // Zero has no inverse, and 1 would leave the input unblinded.
    if (r->BitCount() < 2) continue;
    try {
      ai = r->ModInverse(*n_);
    } catch (const EHxError&) {
      continue;  // r shares a factor with n
    }
    // Since (x * r^e)^d = x^d * r mod n, multiplying by r^-1 afterwards leaves x^d.
    a = r->ModPow(*e_, *n_);
    break;
  }
  WipeBytes(buf);
  std::lock_guard<std::mutex> guard(blindLock_);
  // The caller keeps the pair just drawn and its square is stored for the next one. If two threads
  // draw at once, the later store wins; both keep a valid pair of their own.
  blindA_ = a->MulMod(*a, *n_);
  blindAi_ = ai->MulMod(*ai, *n_);
  blindUses_ = 1;
}

TBigIntegerPtr THxRSAKey::PrivateOp(const TBigInteger& X) const {
  if (!IsPrivate()) throw EHxError(seCannotSignData);
  // The check at the end compares PublicOp's result, which is below n, with X itself, so an X
  // outside the range could not pass it.
  if (X.IsNegative() || X.IsGreaterOrEqual(*n_)) throw EHxError(seInvalidInputArgs);
  TBigIntegerPtr a, ai;
  TakeBlinding(a, ai);
  const TBigIntegerPtr blinded = X.MulMod(*a, *n_);
  TBigIntegerPtr y = RawPrivate(*blinded)->MulMod(*ai, *n_);
  // A fault in one CRT half would give away a prime through the result: check before use.
  if (!PublicOp(*y)->IsEqual(X)) {
    // The second attempt uses d and n without the primes, so a fault in the CRT halves does not
    // recur, and its result is tested too.
    y = X.ModPow(*d_, *n_);
    if (!PublicOp(*y)->IsEqual(X)) throw EHxError(seInternalError);
  }
  return y;
}

TBytes THxRSAKey::EncryptPKCS1(const TBytes& Data) const {
  const size_t k = size_t(GetByteCount());
  // The 11 bytes are 00, 02, eight of padding and the closing 00. For k = 256 and 245 data bytes,
  // psEnd is 10 and the padding fills indexes 2 to 9.
  if (Data.size() + 11 > k) throw EHxError(seInvalidInputArgs);
  // 00 02 PS 00 M with PS of non-zero random bytes
  TBytes em(k);
  em[1] = 0x02;
  const size_t psEnd = k - Data.size() - 1;
  KeyRandomBytes(em.data() + 2, psEnd - 2);
  // A zero inside the padding would be read by DecryptPKCS1 as the separator, so each one is
  // redrawn.
  for (size_t i = 2; i < psEnd; ++i)
    while (em[i] == 0) KeyRandomBytes(&em[i], 1);
  em[psEnd] = 0;
  std::memcpy(em.data() + psEnd + 1, Data.data(), Data.size());
  const TBigIntegerPtr c = PublicOp(*TBigInteger::CreateFromBytes(em));
  WipeBytes(em);
  return c->GetBytesPadded(Integer(k));
}

TBytes THxRSAKey::DecryptPKCS1(const TBytes& Data) const {
  if (!IsPrivate()) throw EHxError(seCannotDecryptData);
  const size_t k = size_t(GetByteCount());
  if (Data.size() != k) throw EHxError(seInvalidEncData);
  const TBigIntegerPtr c = TBigInteger::CreateFromBytes(Data);
  // Tested here so that the caller sees seInvalidEncData; PrivateOp would raise
  // seInvalidInputArgs.
  if (c->IsGreaterOrEqual(*n_)) throw EHxError(seInvalidEncData);
  TBytes em = PrivateOp(*c)->GetBytesPadded(Integer(k));
  // 00 02, then at least eight non-zero bytes, then 00: one pass over every byte, the verdict
  // gathered in masks.
  UInt32 good = ByteEqualMask(em[0], 0) & ByteEqualMask(em[1], 2);
  UInt32 found = 0, zeroIndex = 0;
  for (size_t i = 2; i < k; ++i) {
    const UInt32 isZero = ByteEqualMask(em[i], 0);
    // Only the first zero is recorded, because found then masks out later ones. Without any zero,
    // found stays 0 and clears good.
    zeroIndex |= ~found & isZero & UInt32(i);
    found |= isZero;
  }
  // An index of 10 is the smallest that leaves eight padding bytes, at 2 to 9.
  good &= found & GreaterEqualMask(zeroIndex, 10);
  if (!good) {
    WipeBytes(em);
    throw EHxError(seInvalidEncData);
  }
  // A separator in the last byte gives an empty message.
  TBytes m(em.begin() + zeroIndex + 1, em.end());
  WipeBytes(em);
  return m;
}

TBytes THxRSAKey::SignPKCS1(const TBytes& HashValue, THxHashAlgorithm HashAlgorithm) const {
  if (!IsPrivate()) throw EHxError(seCannotSignData);
  TBytes t;
  if (HashAlgorithm != haNone) {
    if (Integer(HashValue.size()) != CipherFactory::GetHashSize(HashAlgorithm))
      throw EHxError(seInvalidInputArgs);
    t = DigestInfoPrefix(HashAlgorithm);
  }
  t.insert(t.end(), HashValue.begin(), HashValue.end());
  const size_t k = size_t(GetByteCount());
  // Leaves room for at least eight FF bytes. With SHA-256, T is 19 + 32 = 51 bytes; for k = 256
  // the separator sits at 204 and FF fills 2 to 203.
  if (t.size() + 11 > k) throw EHxError(seInvalidInputArgs);
  // 00 01 FF .. FF 00 T
  TBytes em(k, 0xFF);
  em[0] = 0x00;
  em[1] = 0x01;
  em[k - t.size() - 1] = 0x00;
  std::memcpy(em.data() + k - t.size(), t.data(), t.size());
  return PrivateOp(*TBigInteger::CreateFromBytes(em))->GetBytesPadded(Integer(k));
}

TBigIntegerPtr THxRSAKey::SignatureValue(const TBytes& Signature) const {
  if (Integer(Signature.size()) != GetByteCount()) return nullptr;
  TBigIntegerPtr s = TBigInteger::CreateFromBytes(Signature);
  // PublicOp throws for such a value, whereas null lets the verify methods answer false.
  if (s->IsGreaterOrEqual(*n_)) return nullptr;
  return s;
}

bool THxRSAKey::VerifyPKCS1(const TBytes& HashValue, THxHashAlgorithm HashAlgorithm,
                            const TBytes& Signature) const {
  const TBigIntegerPtr s = SignatureValue(Signature);
  if (!s) return false;
  TBytes t;
  if (HashAlgorithm != haNone) {
    if (Integer(HashValue.size()) != CipherFactory::GetHashSize(HashAlgorithm)) return false;
    t = DigestInfoPrefix(HashAlgorithm);
  }
  t.insert(t.end(), HashValue.begin(), HashValue.end());
  const size_t k = size_t(GetByteCount());
  if (t.size() + 11 > k) return false;
  // Build the one valid encoding and compare: no parsing of what the signature holds.
  TBytes expected(k, 0xFF);
  expected[0] = 0x00;
  expected[1] = 0x01;
  expected[k - t.size() - 1] = 0x00;
  std::memcpy(expected.data() + k - t.size(), t.data(), t.size());
  const TBytes em = PublicOp(*s)->GetBytesPadded(Integer(k));
  return ConstantTimeCompare(em.data(), expected.data(), Integer(k)) == 0;
}

TBytes THxRSAKey::SignPSS(const TBytes& HashValue, THxHashAlgorithm HashAlgorithm,
                          THxHashAlgorithm MGFHashAlgorithm, Integer SaltLength) const {
  // A negative length must stop here, before the cast to size_t turns it into a huge one.
  if (SaltLength < 0) throw EHxError(seInvalidInputArgs);
  TBytes salt(static_cast<size_t>(SaltLength));
  KeyRandomBytes(salt.data(), salt.size());
  return SignPSSWithSalt(HashValue, HashAlgorithm, MGFHashAlgorithm, salt);
}

TBytes THxRSAKey::SignPSSWithSalt(const TBytes& HashValue, THxHashAlgorithm HashAlgorithm,
                                  THxHashAlgorithm MGFHashAlgorithm, const TBytes& Salt) const {
  if (!IsPrivate()) throw EHxError(seCannotSignData);
  const size_t hLen = size_t(CipherFactory::GetHashSize(HashAlgorithm));
  if (hLen == 0 || HashValue.size() != hLen) throw EHxError(seInvalidInputArgs);
  // One bit less than the modulus keeps the encoded integer below n. A 2048-bit key gives emLen
  // 256, but a 1025-bit key gives 128 while the signature has 129 bytes, hence the padding to
  // GetByteCount at the end.
  const size_t emBits = size_t(GetBitCount()) - 1;
  const size_t emLen = (emBits + 7) / 8;
  if (emLen < hLen + Salt.size() + 2) throw EHxError(seInvalidInputArgs);
  const TBytes h = PSSDigest(HashAlgorithm, HashValue, Salt);
  // DB = PS || 01 || salt, masked by MGF1(H)
  const size_t dbLen = emLen - hLen - 1;
  TBytes em(emLen, 0);
  // For a 2048-bit key, SHA-256 and a 32-byte salt, dbLen is 223: 01 goes to index 190, the salt
  // to 191 to 222, H to 223 to 254 and BC to 255.
  em[dbLen - Salt.size() - 1] = 0x01;
  std::memcpy(em.data() + dbLen - Salt.size(), Salt.data(), Salt.size());
  const TBytes mask = MGF1(h, dbLen, MGFHashAlgorithm);
  for (size_t i = 0; i < dbLen; ++i) em[i] ^= mask[i];
  // Clears the bits above emBits that the mask may have set. With emLen 256 and emBits 2047 the
  // shift is 1 and the mask 0x7F.
  em[0] &= Byte(0xFF >> (8 * emLen - emBits));
  std::memcpy(em.data() + dbLen, h.data(), hLen);
  em[emLen - 1] = 0xBC;
  return PrivateOp(*TBigInteger::CreateFromBytes(em))->GetBytesPadded(GetByteCount());
}

bool THxRSAKey::VerifyPSS(const TBytes& HashValue, THxHashAlgorithm HashAlgorithm,
                          THxHashAlgorithm MGFHashAlgorithm, Integer SaltLength,
                          const TBytes& Signature) const {
  const TBigIntegerPtr s = SignatureValue(Signature);
  if (!s || SaltLength < 0) return false;
  const size_t hLen = size_t(CipherFactory::GetHashSize(HashAlgorithm));
  const size_t sLen = size_t(SaltLength);
  if (hLen == 0 || HashValue.size() != hLen) return false;
  const size_t emBits = size_t(GetBitCount()) - 1;
  const size_t emLen = (emBits + 7) / 8;
  if (emLen < hLen + sLen + 2) return false;
  const TBigIntegerPtr m = PublicOp(*s);
  // Must come before the padding to emLen, as a value below n can be one bit too long and, for a
  // 1025-bit key, need a byte more than emLen.
  if (size_t(m->BitCount()) > emBits) return false;
  TBytes em = m->GetBytesPadded(Integer(emLen));
  if (em[emLen - 1] != 0xBC) return false;
  const size_t dbLen = emLen - hLen - 1;
  const Byte topMask = Byte(0xFF >> (8 * emLen - emBits));
  if (em[0] & ~topMask) return false;
  const TBytes h(em.begin() + Integer(dbLen), em.begin() + Integer(dbLen + hLen));
  const TBytes mask = MGF1(h, dbLen, MGFHashAlgorithm);
  for (size_t i = 0; i < dbLen; ++i) em[i] ^= mask[i];
  // The signer cleared these bits after masking, so unmasking can set them again; they must go
  // before the zero test.
  em[0] &= topMask;
  const size_t psLen = dbLen - sLen - 1;
  for (size_t i = 0; i < psLen; ++i)
    if (em[i] != 0) return false;
  // SaltLength fixes where 01 must stand, so a salt of another length fails here or in the zero
  // test above.
  if (em[psLen] != 0x01) return false;
  const TBytes salt(em.begin() + Integer(psLen + 1), em.begin() + Integer(dbLen));
  const TBytes h2 = PSSDigest(HashAlgorithm, HashValue, salt);
  return ConstantTimeCompare(h.data(), h2.data(), Integer(hLen)) == 0;
}
