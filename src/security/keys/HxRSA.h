#pragma once
// RSA (RFC 8017): the numbers of a key, the raw operations and the PKCS #1 schemes: v1.5
// signatures with DigestInfo (or over the bare value, as SSL 3.0 and TLS 1.0/1.1 sign their
// 36-byte MD5 and SHA-1 digest), RSASSA-PSS with MGF1, and v1.5 encryption.
//
// The private operation blinds its input with a random r^e (and unblinds with r^-1), runs the
// exponentiation in two halves by the Chinese remainder theorem when the primes are known, and
// checks its result with the public exponent before handing it out. The blinding pair is
// renewed by squaring after each use and drawn afresh every 32 uses; it is guarded by the key's
// lock, so one key serves any number of threads.

#include <mutex>

#include "rtl/System.h"
#include "security/foundation/HxBigInteger.h"
#include "security/keys/HxAlgorithms.h"

class THxRSAKey : public TObject {
  NY_CLASS(THxRSAKey, TObject)
 public:
  // A public key: an odd modulus of at least 512 bits and an odd exponent from 3 to n - 1, else
  // seBadKeyData.
  THxRSAKey(TBigIntegerPtr Modulus, TBigIntegerPtr PublicExponent);
  ~THxRSAKey() override;
  THxRSAKey(const THxRSAKey&) = delete;
  THxRSAKey& operator=(const THxRSAKey&) = delete;

  // The private part: d, and optionally the primes with the CRT values (those absent are
  // computed from the primes). Primes whose product is not n, or a d that does not invert e,
  // raise seBadKeyData.
  void SetPrivate(TBigIntegerPtr D, TBigIntegerPtr P, TBigIntegerPtr Q, TBigIntegerPtr DP,
                  TBigIntegerPtr DQ, TBigIntegerPtr QInv);

  bool IsPrivate() const { return d_ != nullptr; }
  Integer GetBitCount() const;
  // k, the modulus's length in bytes.
  Integer GetByteCount() const;
  const TBigInteger& GetModulus() const { return *n_; }
  const TBigInteger& GetPublicExponent() const { return *e_; }
  // Null where the key lacks them.
  const TBigInteger* GetPrivateExponent() const { return d_.get(); }
  const TBigInteger* GetPrime1() const { return p_.get(); }
  const TBigInteger* GetPrime2() const { return q_.get(); }
  const TBigInteger* GetExponent1() const { return dp_.get(); }
  const TBigInteger* GetExponent2() const { return dq_.get(); }
  const TBigInteger* GetCoefficient() const { return qinv_.get(); }

  // x^e mod n and x^d mod n for 0 <= x < n (else seInvalidInputArgs); the private one needs
  // the private part (seCannotSignData).
  TBigIntegerPtr PublicOp(const TBigInteger& X) const;
  TBigIntegerPtr PrivateOp(const TBigInteger& X) const;

  // PKCS #1 v1.5 encryption of at most k - 11 bytes (else seInvalidInputArgs).
  TBytes EncryptPKCS1(const TBytes& Data) const;
  // The message of a v1.5 ciphertext. A ciphertext of the wrong length, out of range or with a
  // broken padding raises seInvalidEncData, the same for every fault; the padding is examined
  // without branches on its bytes. Without the private part: seCannotDecryptData.
  TBytes DecryptPKCS1(const TBytes& Data) const;

  // The v1.5 signature of a hash value: DigestInfo with the algorithm's identifier, or the
  // value itself for haNone. A value of another length than the hash's raises
  // seInvalidInputArgs; so does a modulus too short for it.
  TBytes SignPKCS1(const TBytes& HashValue, THxHashAlgorithm HashAlgorithm) const;
  bool VerifyPKCS1(const TBytes& HashValue, THxHashAlgorithm HashAlgorithm,
                   const TBytes& Signature) const;

  // RSASSA-PSS with a random salt of SaltLength bytes (SignPSSWithSalt: the given salt).
  TBytes SignPSS(const TBytes& HashValue, THxHashAlgorithm HashAlgorithm,
                 THxHashAlgorithm MGFHashAlgorithm, Integer SaltLength) const;
  TBytes SignPSSWithSalt(const TBytes& HashValue, THxHashAlgorithm HashAlgorithm,
                         THxHashAlgorithm MGFHashAlgorithm, const TBytes& Salt) const;
  // The salt must have exactly SaltLength bytes.
  bool VerifyPSS(const TBytes& HashValue, THxHashAlgorithm HashAlgorithm,
                 THxHashAlgorithm MGFHashAlgorithm, Integer SaltLength,
                 const TBytes& Signature) const;

 private:
  // A blinding pair (r^e, r^-1) for one private operation.
  void TakeBlinding(TBigIntegerPtr& a, TBigIntegerPtr& ai) const;
  // x^d mod n without blinding, by the CRT halves when the primes are known.
  TBigIntegerPtr RawPrivate(const TBigInteger& x) const;
  // The integer of a signature of k bytes below n, else null.
  TBigIntegerPtr SignatureValue(const TBytes& Signature) const;

  TBigIntegerPtr n_, e_;
  TBigIntegerPtr d_, p_, q_, dp_, dq_, qinv_;  // the private part, owned; null when absent
  mutable std::mutex blindLock_;               // guards the three below
  mutable TBigIntegerPtr blindA_, blindAi_;
  mutable Integer blindUses_ = 0;
};
