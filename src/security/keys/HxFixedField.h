#pragma once
// Arithmetic modulo an odd number of at most 64 * N bits on fixed arrays of N 64-bit limbs, for
// the curve fields and the group orders. Elements live in Montgomery form (x * 2^(64N) mod m) and
// are always fully reduced. Every operation runs the same instructions whatever the values, so
// secret scalars and coordinates do not show in the timing; the exceptions say so.

#include <array>
#include <cstring>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "rtl/System.h"
#include "security/foundation/HxBigInteger.h"
#include "security/foundation/HxErrors.h"
#include "security/foundation/HxLimbWords.h"

// The field operations are small and called in long chains: inlined and unrolled, their limbs
// stay in registers.
#define HX_FIELD_INLINE [[gnu::always_inline]] inline
#define HX_UNROLL _Pragma("GCC unroll 16")

// All ones when bit is 1, else 0 (bit is 0 or 1).
inline UInt64 HxBitMask(UInt64 bit) {
  return 0 - HxValueBarrier(bit);
}

template <size_t N>
using THxLimbs = std::array<UInt64, N>;

// The value's low 64 * N bits as limbs (non-negative values only).
template <size_t N>
THxLimbs<N> HxLimbsFromBig(const TBigInteger& v) {
  THxLimbs<N> r{};
  const std::vector<UInt32> w = v.GetLimbs();
  for (size_t i = 0; i < w.size() && i < 2 * N; ++i) r[i / 2] |= UInt64(w[i]) << (32 * (i % 2));
  return r;
}

template <size_t N>
TBigIntegerPtr HxLimbsToBig(const THxLimbs<N>& a) {
  // CreateFromLimbs takes the most significant word first.
  UInt32 w[2 * N];
  for (size_t i = 0; i < N; ++i) {
    w[2 * N - 1 - 2 * i] = UInt32(a[i]);
    w[2 * N - 2 - 2 * i] = UInt32(a[i] >> 32);
  }
  TBigIntegerPtr r = TBigInteger::CreateFromLimbs(std::span<const UInt32>(w, 2 * N));
  WipeBuffer(w, sizeof w);
  return r;
}

// r := a when mask is all ones, b when it is 0.
template <size_t N>
HX_FIELD_INLINE void HxSelect(THxLimbs<N>& r, const THxLimbs<N>& a, const THxLimbs<N>& b,
                              UInt64 mask) {
  HX_UNROLL for (size_t i = 0; i < N; ++i) r[i] = (a[i] & mask) | (b[i] & ~mask);
}

template <size_t N>
HX_FIELD_INLINE UInt64 HxIsZero(const THxLimbs<N>& a) {
  UInt64 x = 0;
  HX_UNROLL for (size_t i = 0; i < N; ++i) x |= a[i];
  return HxZeroMask(x);
}

// out := a + b + carry; answers the carry out.
HX_FIELD_INLINE unsigned char HxAddCarry(unsigned char carry, UInt64 a, UInt64 b, UInt64& out) {
#if defined(__x86_64__)
  unsigned long long o;
  carry = _addcarry_u64(carry, a, b, &o);
  out = o;
  return carry;
#else
  const UInt64 s = a + b;
  const UInt64 t = s + carry;
  out = t;
  return (s < a) | (t < s);
#endif
}

// out := a - b - borrow; answers the borrow out.
HX_FIELD_INLINE unsigned char HxSubBorrow(unsigned char borrow, UInt64 a, UInt64 b, UInt64& out) {
#if defined(__x86_64__)
  unsigned long long o;
  borrow = _subborrow_u64(borrow, a, b, &o);
  out = o;
  return borrow;
#else
  const UInt64 d = a - b;
  const UInt64 t = d - borrow;
  out = t;
  return (a < b) | (d < t);
#endif
}

// r := a + b; answers the carry out.
template <size_t N>
HX_FIELD_INLINE UInt64 HxAddLimbs(THxLimbs<N>& r, const THxLimbs<N>& a, const THxLimbs<N>& b) {
  unsigned char c = 0;
  HX_UNROLL for (size_t i = 0; i < N; ++i) c = HxAddCarry(c, a[i], b[i], r[i]);
  return c;
}

// r := a - b; answers the borrow out.
template <size_t N>
HX_FIELD_INLINE UInt64 HxSubLimbs(THxLimbs<N>& r, const THxLimbs<N>& a, const THxLimbs<N>& b) {
  unsigned char borrow = 0;
  HX_UNROLL for (size_t i = 0; i < N; ++i) borrow = HxSubBorrow(borrow, a[i], b[i], r[i]);
  return borrow;
}

// The bit length of a (variable time: for public values).
template <size_t N>
size_t HxBitLength(const THxLimbs<N>& a) {
  for (size_t i = N; i-- > 0;)
    if (a[i]) return 64 * i + 64 - size_t(__builtin_clzll(a[i]));
  return 0;
}

template <size_t N>
class THxMontField {
 public:
  using Element = THxLimbs<N>;

  // An odd modulus above 1 of at most 64 * N bits, else seInvalidInputArgs.
  explicit THxMontField(const TBigInteger& modulus) {
    if (!modulus.IsOdd() || modulus.BitCount() > Integer(64 * N) || modulus.BitCount() < 2)
      throw EHxError(seInvalidInputArgs);
    m_ = HxLimbsFromBig<N>(modulus);
    UInt64 inv = m_[0];
    for (int i = 0; i < 6; ++i) inv *= 2 - m_[0] * inv;  // Newton: m * inv = 1 mod 2^64
    m0inv_ = 0 - inv;
    const TBigIntegerPtr r = TBigInteger::CreateInt(1)->ShiftLeft(Integer(64 * N));
    one_ = HxLimbsFromBig<N>(*r->Modulo(modulus));
    const TBigIntegerPtr r2 = r->Multiply(*r)->Modulo(modulus);
    r2_ = HxLimbsFromBig<N>(*r2);
    r3_ = HxLimbsFromBig<N>(*r2->Multiply(*r)->Modulo(modulus));
    TBigIntegerPtr e = TBigInteger::CreateCopy(modulus);
    e = e->SubtractInt(2);
    pm2_ = HxLimbsFromBig<N>(*e);
    bits_ = size_t(modulus.BitCount());
  }

  const Element& Modulus() const { return m_; }
  size_t Bits() const { return bits_; }
  // 1 in Montgomery form.
  const Element& One() const { return one_; }

  HX_FIELD_INLINE void Add(Element& r, const Element& a, const Element& b) const {
    Element s, t;
    const UInt64 carry = HxAddLimbs(s, a, b);
    const UInt64 borrow = HxSubLimbs(t, s, m_);
    // s - m when the sum reached m: a carry out, or no borrow.
    HxSelect(r, t, s, HxBitMask(carry | (borrow ^ 1)));
  }

  HX_FIELD_INLINE void Sub(Element& r, const Element& a, const Element& b) const {
    Element d, t;
    const UInt64 borrow = HxSubLimbs(d, a, b);
    HxAddLimbs(t, d, m_);
    HxSelect(r, t, d, HxBitMask(borrow));
  }

  HX_FIELD_INLINE void Neg(Element& r, const Element& a) const {
    const Element zero{};
    Sub(r, zero, a);
  }

  // r := a * b / 2^(64N) mod m; needs a * b < 2^(64N) * m (true when both are reduced, or one
  // is reduced and the other any N-limb value).
  void Mul(Element& r, const Element& a, const Element& b) const {
    UInt64 t[N + 2] = {};
    HX_UNROLL for (size_t i = 0; i < N; ++i) {
      UInt64 c = 0;
      HX_UNROLL for (size_t j = 0; j < N; ++j) HxMulAdd(t[j], a[j], b[i], c);
      t[N + 1] = HxAddCarry(0, t[N], c, t[N]);
      // Add q * m so that the low limb becomes 0, and shift down by one limb.
      const UInt64 q = t[0] * m0inv_;
      UInt64 low = t[0];
      c = 0;
      HxMulAdd(low, q, m_[0], c);
      HX_UNROLL for (size_t j = 1; j < N; ++j) {
        UInt64 x = t[j];
        HxMulAdd(x, q, m_[j], c);
        t[j - 1] = x;
      }
      const unsigned char carry = HxAddCarry(0, t[N], c, t[N - 1]);
      t[N] = t[N + 1] + carry;
    }
    Element lo, sub;
    HX_UNROLL for (size_t j = 0; j < N; ++j) lo[j] = t[j];
    const UInt64 borrow = HxSubLimbs(sub, lo, m_);
    HxSelect(r, sub, lo, HxBitMask(t[N] | (borrow ^ 1)));
  }

  void Sqr(Element& r, const Element& a) const { Mul(r, a, a); }

  // Montgomery form of a plain value below 2^(64N).
  void ToMont(Element& r, const Element& a) const { Mul(r, a, r2_); }
  // Montgomery form of lo + hi * 2^(64N), for any two N-limb values.
  void ToMontWide(Element& r, const Element& lo, const Element& hi) const {
    Element a, b;
    Mul(a, lo, r2_);
    Mul(b, hi, r3_);
    Add(r, a, b);
  }
  void FromMont(Element& r, const Element& a) const {
    Element one{};
    one[0] = 1;
    Mul(r, a, one);
  }

  // r := a^e for a public exponent (the steps follow the bits of e).
  void PowPublic(Element& r, const Element& a, const Element& e) const {
    Element table[16];
    table[0] = one_;
    table[1] = a;
    for (int i = 2; i < 16; ++i) Mul(table[i], table[i - 1], a);
    Element acc = one_;
    const size_t bits = HxBitLength(e);
    for (size_t w = (bits + 3) / 4; w-- > 0;) {
      for (int s = 0; s < 4; ++s) Sqr(acc, acc);
      const unsigned d = unsigned(e[(4 * w) / 64] >> ((4 * w) % 64)) & 15;
      if (d) Mul(acc, acc, table[d]);
    }
    r = acc;
  }

  // r := a^-1 for a prime modulus (0 gives 0). The exponent m - 2 is public, so the steps are
  // the same for every a.
  void Inverse(Element& r, const Element& a) const { PowPublic(r, a, pm2_); }

  // For public values: the answer is a branch.
  bool Equal(const Element& a, const Element& b) const {
    UInt64 x = 0;
    for (size_t i = 0; i < N; ++i) x |= a[i] ^ b[i];
    return x == 0;
  }

  // Plain limbs of a value below the modulus, else false (the time follows the value's length).
  bool FromBig(Element& r, const TBigInteger& v) const {
    if (v.IsNegative() || v.BitCount() > Integer(64 * N)) return false;
    r = HxLimbsFromBig<N>(v);
    Element t;
    return HxSubLimbs(t, r, m_) != 0;
  }

 private:
  Element m_{};
  UInt64 m0inv_ = 0;
  Element one_{};
  Element r2_{};
  Element r3_{};
  Element pm2_{};
  size_t bits_ = 0;
};
