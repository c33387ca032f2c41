#pragma once
// TBigInteger: the security library's signed arbitrary-precision integer. Every modulus,
// exponent, prime, coordinate and scalar of the public-key code is one.
//
// Representation: 32-bit limbs, least significant first, in two's complement. Limbs 0 to
// used length - 1 carry the value; the limb at the used length is the sign limb (all ones for a
// negative value, 0 otherwise), and every limb above it repeats it. Each value has one canonical
// form, so that equal values have equal limbs: the used length is the smallest that holds the
// value with a top used limb other than 0 (zero is one limb 0). A negative value whose top limb
// would be 0 keeps one all-ones limb above it. An object from the default constructor has no
// limbs at all (used length 0) and reads as zero.
//
// Values are immutable through the arithmetic: every operation returns a new object that the
// caller owns; only the operations marked "in place" change the object. The limb storage is wiped
// whenever it is released, so key material does not linger in freed memory.
//
// A value may also serve as a modulus or as a binary-field polynomial: it then caches a Barrett
// constant or its polynomial's exponent list. The caches are built once under the object's lock
// and may be shared by any number of threads; any in-place change of the value drops them.

#include <atomic>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/NyCryptoUtils.h"
#include "crypto/NyRNG.h"
#include "rtl/Classes.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"

// An allocator that zeroes every block before it goes back to the heap (including the old block
// of a vector that grows).
template <class T>
struct THxWipingAllocator {
  using value_type = T;
  THxWipingAllocator() = default;
  template <class U>
  THxWipingAllocator(const THxWipingAllocator<U>&) {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) {
    WipeBuffer(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const THxWipingAllocator<U>&) const {
    return true;
  }
};

// Limb storage of big integers and their temporaries.
using TLimbArray = std::vector<UInt32, THxWipingAllocator<UInt32>>;

class TBigInteger;
// A new value owned by the caller.
using TBigIntegerPtr = std::unique_ptr<TBigInteger>;

class TBigInteger : public TPersistent {
  NY_CLASS(TBigInteger, TPersistent)
 public:
  // An empty value (no limbs), to be filled by an in-place operation.
  TBigInteger();
  TBigInteger(const TBigInteger&) = delete;
  TBigInteger& operator=(const TBigInteger&) = delete;
  ~TBigInteger() override;

  // --- Construction
  static TBigIntegerPtr Create();
  static TBigIntegerPtr CreateInt(Int64 Value);
  // With Unsigned the 64 bits are read as an unsigned number.
  static TBigIntegerPtr CreateInt64(Int64 Value, bool Unsigned);
  static TBigIntegerPtr CreateCopy(const TBigInteger& Source);
  // Blanks (codes up to 32) around the text are ignored, letters may be of either case, a
  // leading "-" makes the value negative. A digit not below Radix raises seInvalidInputArgs
  // (so does an empty text); "-" with no non-zero digit raises seNegativeUnderflow.
  static TBigIntegerPtr CreateFromText(std::string_view Text, Integer Radix);
  // The unsigned big-endian number in the bytes.
  static TBigIntegerPtr CreateFromBytes(const TBytes& Data);
  static TBigIntegerPtr CreateFromBytesRange(const TBytes& Data, Integer Offset, Integer Count);
  // The unsigned number of the words, most significant first.
  static TBigIntegerPtr CreateFromLimbs(std::span<const UInt32> Limbs);
  static TBigIntegerPtr CreateFromLimbs(std::initializer_list<UInt32> Limbs);

  // --- Conversion and inspection
  // Decimal text; the empty text for an empty object.
  AnsiString ToString() const;
  // Upper-case digits of radix 2 to 36 (else seInvalidBigIntegerRadix), "-" before a negative.
  AnsiString ToStringRadix(Integer Radix) const;
  // Minimal big-endian bytes (one zero byte for zero); a negative value raises
  // seNegativeUnderflow.
  TBytes GetBytes() const;
  // Big-endian, left-padded with zero bytes to Count (-1: minimal). A Count of 0, below -1 or
  // below the minimal length raises seInvalidInputArgs.
  TBytes GetBytesPadded(Integer Count) const;
  TBytes GetBytesLE() const;
  // The used limbs, least significant first (the two's complement words of a negative value).
  std::vector<UInt32> GetLimbs() const;
  // Limb 0 as a 32-bit integer.
  Integer GetIntValue() const;
  // Limb 0 zero-extended for a one-limb value, else the low 64 bits of limbs 0 and 1.
  Int64 GetInt64Value() const;
  // The number of significant bits; a negative value raises seNegativeUnderflow.
  Integer BitCount() const;
  // The bit of the used limbs; false beyond them.
  bool TestBit(UInt32 Bit) const;
  bool IsOdd() const;
  bool IsNegative() const;
  bool IsZeroOrNegative() const;

  // Big-endian copy of the little-endian number in Src[Offset .. Offset + Count - 1], high zero
  // bytes dropped.
  static TBytes BytesFromLittleEndian(const TBytes& Src, Integer Offset, Integer Count);
  static TBytes ReverseBytes(const TBytes& Src);
  // Value's minimal bytes, little-endian, into Dest at Offset; returns their number.
  static Integer WriteBytesLE(const TBigInteger& Value, TBytes& Dest, Integer Offset);

  // --- Comparison
  bool IsEqual(const TBigInteger& Other) const;
  bool IsNotEqual(const TBigInteger& Other) const;
  bool IsGreater(const TBigInteger& Other) const;
  bool IsLess(const TBigInteger& Other) const;
  bool IsGreaterOrEqual(const TBigInteger& Other) const;
  bool IsLessOrEqual(const TBigInteger& Other) const;
  // A copy of the greater (smaller) operand; of Other when they are equal.
  TBigIntegerPtr Max(const TBigInteger& Other) const;
  TBigIntegerPtr Min(const TBigInteger& Other) const;

  // --- Arithmetic
  TBigIntegerPtr Add(const TBigInteger& Other) const;
  TBigIntegerPtr Subtract(const TBigInteger& Other) const;
  TBigIntegerPtr Multiply(const TBigInteger& Other) const;
  // The quotient truncated toward zero; a zero divisor raises seInvalidInputArgs.
  TBigIntegerPtr Divide(const TBigInteger& Other) const;
  // The remainder in 0 to |Other| - 1, whatever the signs; a zero divisor raises
  // seInvalidInputArgs.
  TBigIntegerPtr Modulo(const TBigInteger& Other) const;
  TBigIntegerPtr AddInt(Int64 Value) const;
  TBigIntegerPtr SubtractInt(Int64 Value) const;
  TBigIntegerPtr MultiplyInt(Int64 Value) const;
  TBigIntegerPtr ModuloInt(Int64 Value) const;
  TBigIntegerPtr Negate() const;
  TBigIntegerPtr Abs() const;
  // Self * 2^Bits and floor(Self / 2^Bits); a negative Bits raises seInvalidInputArgs.
  TBigIntegerPtr ShiftLeft(Integer Bits) const;
  TBigIntegerPtr ShiftRight(Integer Bits) const;
  // Bitwise on the two's complement values, as if extended without end.
  TBigIntegerPtr BitOr(const TBigInteger& Other) const;
  TBigIntegerPtr BitAnd(const TBigInteger& Other) const;
  TBigIntegerPtr BitXor(const TBigInteger& Other) const;

  // --- In place
  void SetToZero();
  // Brings the limbs into the canonical form (results of the operations already are).
  void Normalize();
  // Self := floor(Self / 2).
  void ShiftRightOne();
  // Self := Self or 2^Bit.
  void SetBit(UInt32 Bit);
  // Self := Self xor Other (addition of binary-field elements).
  void XorInPlace(const TBigInteger& Other);
  // From another TBigInteger: its value. Anything else raises the assignment error.
  void Assign(const TPersistent* Source) override;

  // --- Division procedures. Dividend and Divisor are non-negative; Quotient and Remainder get
  // new values (they may be the operands themselves). DivideSingleLimb needs a non-zero divisor
  // of one limb, DivideMultiLimb one of two or more; anything else raises seInvalidInputArgs.
  static void DivideSingleLimb(const TBigInteger& Dividend, const TBigInteger& Divisor,
                               TBigInteger& Quotient, TBigInteger& Remainder);
  static void DivideMultiLimb(const TBigInteger& Dividend, const TBigInteger& Divisor,
                              TBigInteger& Quotient, TBigInteger& Remainder);

  // --- Modular arithmetic
  // Builds the Barrett constant of this modulus once (a positive value, else
  // seInvalidInputArgs). The cache stays until the value changes or ResetModulusCache.
  void PrepareBarrett() const;
  void ResetModulusCache() const;
  // Self mod Modulus by the cached Barrett constant; an unprepared Modulus raises
  // seInvalidInputArgs. Inputs outside 0 to 2^(64k) - 1 (k the modulus's limbs) are reduced by
  // division instead.
  TBigIntegerPtr BarrettReduce(const TBigInteger& Modulus) const;
  // (Self * Other) mod Modulus through BarrettReduce.
  TBigIntegerPtr MulMod(const TBigInteger& Other, const TBigInteger& Modulus) const;
  // Self^Exponent mod |Modulus|. A negative Self or Exponent raises seNotPositiveExponents, a
  // zero Modulus seInvalidInputArgs. The time taken depends on the sizes of the operands, not
  // on the bits of Exponent. Prepares the Barrett cache of a non-negative Modulus.
  TBigIntegerPtr ModPow(const TBigInteger& Exponent, const TBigInteger& Modulus) const;
  // The greatest common divisor of |Self| and |Other|; gcd(0, 0) = 0.
  TBigIntegerPtr Gcd(const TBigInteger& Other) const;
  // x in 0 to Modulus - 1 with Self * x = 1 mod Modulus. A Modulus below 1 raises
  // seInvalidInputArgs; no inverse raises seValueHasNoInverse.
  TBigIntegerPtr ModInverse(const TBigInteger& Modulus) const;

  // --- Random values and primes
  // In place: a random value of exactly Bits bits (0 bits: zero); for a multiple of 32 bits the
  // two top bits are set, so that the product of two such values has twice as many bits. A
  // missing Rand raises Exception "Internal Error".
  void GenRandomBits(UInt32 Bits, IHxRandomRef Rand);
  // A probable prime of exactly Bits bits (at least 2, else seInvalidInputArgs).
  static TBigIntegerPtr GenPseudoPrime(Integer Bits, Integer Confidence, IHxRandomRef Rand);
  // |Self| is prime: a prime below 2000 is known, others go through trial division by those
  // primes and then RabinMillerTest.
  bool IsProbablePrime(Integer Confidence) const;
  // Confidence Rabin-Miller rounds on |Self| with random bases in 2 to |Self| - 2, drawn from
  // the system's random generator (Exception "Internal Error" when it is gone).
  bool RabinMillerTest(Integer Confidence) const;

  // --- Binary fields GF(2^m): elements and polynomials are non-negative values whose bit i is
  // the coefficient of x^i; the polynomial is a trinomial or a pentanomial with constant term.
  // Builds the exponent list of this polynomial once; other than 3 or 5 set bits including
  // bit 0 raises seInvalidInputArgs.
  void PreparePolynomialExponents() const;
  // The set-bit positions from the highest down (valid while the value is not changed).
  const std::vector<Integer>& GetPolynomialExponents() const;
  // The 64-bit carry-less product of two words.
  static void GF2mMultiplyWords(UInt32& Hi, UInt32& Lo, UInt32 A, UInt32 B);
  // The 128-bit carry-less product of A1:A0 and B1:B0, R[0] least significant.
  static void GF2mMultiply2x2(UInt32 (&R)[4], UInt32 A1, UInt32 A0, UInt32 B1, UInt32 B0);
  // The operations below need a prepared Poly (else seInvalidInputArgs).
  TBigIntegerPtr GF2mReduce(const TBigInteger& Poly) const;
  TBigIntegerPtr GF2mSquareMod(const TBigInteger& Poly) const;
  TBigIntegerPtr GF2mMultiplyMod(const TBigInteger& Other, const TBigInteger& Poly) const;
  // Zero, or a reducible Poly, raises seInvalidInputArgs.
  TBigIntegerPtr GF2mModInverse(const TBigInteger& Poly) const;
  TBigIntegerPtr GF2mDivideMod(const TBigInteger& Divisor, const TBigInteger& Poly) const;
  // The number of significant bits of W.
  static Integer WordBitLength(UInt32 W);

 private:
  // The sign-extended limb i.
  UInt32 LimbAt(size_t i) const { return i < size_t(used_) ? limbs_[i] : SignWord(); }
  UInt32 SignWord() const { return IsNegative() ? 0xFFFFFFFFu : 0u; }
  std::span<const UInt32> Used() const { return {limbs_.data(), size_t(used_)}; }
  // |Self| without zero limbs at the top (empty for zero).
  TLimbArray Magnitude() const;
  // The same, as a view of the limbs of a non-negative value, else of storage.
  std::span<const UInt32> MagnitudeView(TLimbArray& storage) const;
  // Takes limbs whose last entry is the sign word (0 or all ones) standing for all limbs above,
  // and makes them the canonical value.
  void SetTwosComplement(TLimbArray&& limbs);
  void SetMagnitude(bool negative, TLimbArray&& magnitude);
  static TBigIntegerPtr FromTwosComplement(TLimbArray&& limbs);
  static TBigIntegerPtr FromMagnitude(bool negative, TLimbArray&& magnitude);
  // -1, 0 or 1.
  static int Compare(const TBigInteger& A, const TBigInteger& B);
  // Moves from's value into this object (from is left empty).
  void TakeValue(TBigInteger& from);
  // Forgets the caches of the old value; every in-place change calls it.
  void ValueChanged();
  // Self mod Modulus for a magnitude below 2^(64k), under Modulus's lock.
  TLimbArray BarrettReduceMagnitude(std::span<const UInt32> x) const;
  const std::vector<Integer>& RequirePolynomial() const;

  TLimbArray limbs_;
  Integer used_ = 0;
  mutable TCriticalSection lock_;  // guards the caches below while they are built or used
  // Set once the Barrett constant and scratch values are complete.
  mutable std::atomic<bool> barrettReady_{false};
  // Set once exponents_ is complete.
  mutable std::atomic<bool> polynomialReady_{false};
  mutable TLimbArray scratch1_;                     // r1 of a reduction: k + 2 limbs
  mutable TLimbArray scratch2_;                     // r2 of a reduction: k + 2 limbs
  mutable std::unique_ptr<TBigInteger> barrettMu_;  // floor(2^(64k) / Self), owned
  mutable std::vector<Integer> exponents_;          // set-bit positions, highest first
};
