// Arithmetic in GF(2^m) in polynomial basis over TBigInteger values, for the elliptic curves over
// binary fields. Products are formed two words at a time (a 3-bit window table per word, three
// word products per pair); squaring spreads the bits; reduction works word by word on the
// trinomial's or pentanomial's exponents. The word products select by mask rather than by branch,
// since field elements may be secret coordinates.

#include <algorithm>
#include <array>
#include <mutex>

#include "security/foundation/HxBigInteger.h"
#include "security/foundation/HxBigInteger_Internal.h"
#include "security/foundation/HxErrors.h"

namespace {

// Entry i: the 4 bits of i moved to bit positions 0, 2, 4 and 6.
constexpr std::array<UInt32, 16> kNibbleSpread = {0,  1,  4,  5,  16, 17, 20, 21,
                                                  64, 65, 68, 69, 80, 81, 84, 85};

constexpr std::array<Byte, 256> MakeByteBitLength() {
  std::array<Byte, 256> t{};
  for (unsigned i = 1; i < 256; ++i) t[i] = Byte(t[i / 2] + 1);
  return t;
}

// Entry i: the number of significant bits of i.
constexpr std::array<Byte, 256> kByteBitLength = MakeByteBitLength();

// The 32 bits of the spread of the 16 bits of w.
UInt32 Spread16(UInt32 w) {
  return kNibbleSpread[w & 15] | (kNibbleSpread[(w >> 4) & 15] << 8) |
         (kNibbleSpread[(w >> 8) & 15] << 16) | (kNibbleSpread[(w >> 12) & 15] << 24);
}

// All ones when bit `bit` of v is set, else 0.
UInt32 BitMask(UInt32 v, unsigned bit) {
  return 0u - ((v >> bit) & 1);
}

void RequireElement(const TBigInteger& x) {
  if (x.IsNegative()) throw EHxError(seInvalidInputArgs);
}

}  // namespace

void TBigInteger::PreparePolynomialExponents() const {
  if (polynomialReady_.load(std::memory_order_acquire)) return;
  std::lock_guard<TCriticalSection> guard(lock_);
  if (polynomialReady_.load(std::memory_order_relaxed)) return;
  std::vector<Integer> list;
  if (!IsNegative()) {
    for (size_t i = size_t(used_); i-- > 0;)
      for (int bit = 31; bit >= 0; --bit)
        if ((limbs_[i] >> bit) & 1) list.push_back(Integer(32 * i) + bit);
  }
  // A trinomial or pentanomial with its constant term; the reduction relies on the final 0.
  if ((list.size() != 3 && list.size() != 5) || list.back() != 0)
    throw EHxError(seInvalidInputArgs);
  exponents_ = std::move(list);
  polynomialReady_.store(true, std::memory_order_release);
}

const std::vector<Integer>& TBigInteger::GetPolynomialExponents() const {
  PreparePolynomialExponents();
  return exponents_;
}

const std::vector<Integer>& TBigInteger::RequirePolynomial() const {
  if (!polynomialReady_.load(std::memory_order_acquire)) throw EHxError(seInvalidInputArgs);
  return exponents_;
}

void TBigInteger::GF2mMultiplyWords(UInt32& Hi, UInt32& Lo, UInt32 A, UInt32 B) {
  // Multiples of A's low 30 bits by the polynomials 0 to 7 (they fit in 32 bits).
  const UInt32 a1 = A & 0x3FFFFFFFu, a2 = a1 << 1, a4 = a1 << 2;
  const UInt32 u[8] = {0, a1, a2, a1 ^ a2, a4, a1 ^ a4, a2 ^ a4, a1 ^ a2 ^ a4};
  UInt32 lo = 0, hi = 0;
  for (unsigned p = 0; p <= 30; p += 3) {
    const UInt32 group = (B >> p) & (p == 30 ? 3u : 7u);
    // Read every entry, keeping the one of the group.
    UInt32 s = 0;
    for (UInt32 e = 0; e < 8; ++e) s |= u[e] & (0u - UInt32(e == group));
    lo ^= s << p;
    if (p) hi ^= s >> (32 - p);
  }
  // A's two top bits.
  const UInt32 m30 = BitMask(A, 30), m31 = BitMask(A, 31);
  lo ^= (B << 30) & m30;
  hi ^= (B >> 2) & m30;
  lo ^= (B << 31) & m31;
  hi ^= (B >> 1) & m31;
  Hi = hi;
  Lo = lo;
}

void TBigInteger::GF2mMultiply2x2(UInt32 (&R)[4], UInt32 A1, UInt32 A0, UInt32 B1, UInt32 B0) {
  GF2mMultiplyWords(R[3], R[2], A1, B1);
  GF2mMultiplyWords(R[1], R[0], A0, B0);
  UInt32 m1, m0;
  GF2mMultiplyWords(m1, m0, A0 ^ A1, B0 ^ B1);
  // The middle term (A0 + A1)(B0 + B1) - A1 B1 - A0 B0 goes in one word up.
  const UInt32 r2 = R[2];
  R[2] ^= R[1] ^ R[3] ^ m1;
  R[1] ^= R[0] ^ m0 ^ r2;
}

TBigIntegerPtr TBigInteger::GF2mReduce(const TBigInteger& Poly) const {
  const std::vector<Integer>& p = Poly.RequirePolynomial();
  RequireElement(*this);
  const Integer m = p[0];
  if (m == 0) return FromMagnitude(false, TLimbArray());
  TLimbArray z(Used().begin(), Used().end());
  if (z.empty()) z.push_back(0);
  const size_t dN = size_t(m) / 32;
  const size_t last = p.size() - 1;  // p[last] is 0

  // Fold each word above word dN down onto the lower exponents. A middle exponent close to m
  // folds into the same word, so a word is looked at again until it is 0.
  size_t j = z.size() - 1;
  while (j > dN) {
    const UInt32 zz = z[j];
    if (zz == 0) {
      --j;
      continue;
    }
    z[j] = 0;
    for (size_t k = 1; k <= last; ++k) {
      // The constant term folds by the whole degree.
      const size_t n = size_t(k < last ? m - p[k] : m);
      const unsigned d0 = n % 32;
      const size_t w = n / 32;
      z[j - w] ^= zz >> d0;
      if (d0) z[j - w - 1] ^= zz << (32 - d0);
    }
  }
  // Word dN: fold the bits at degree m and above, until none are left.
  while (j == dN) {
    const unsigned d0 = unsigned(m) % 32;
    const UInt32 zz = z[dN] >> d0;
    if (zz == 0) break;
    z[dN] = d0 ? z[dN] & ((UInt32(1) << d0) - 1) : 0;
    z[0] ^= zz;
    for (size_t k = 1; k < last; ++k) {
      const size_t n = size_t(p[k]) / 32;
      const unsigned e0 = unsigned(p[k]) % 32;
      z[n] ^= zz << e0;
      if (e0 && (zz >> (32 - e0)) != 0) z[n + 1] ^= zz >> (32 - e0);
    }
  }
  return FromMagnitude(false, std::move(z));
}

TBigIntegerPtr TBigInteger::GF2mSquareMod(const TBigInteger& Poly) const {
  Poly.RequirePolynomial();
  RequireElement(*this);
  TLimbArray s(2 * size_t(used_) + 1);
  for (size_t i = 0; i < size_t(used_); ++i) {
    s[2 * i] = Spread16(limbs_[i] & 0xFFFF);
    s[2 * i + 1] = Spread16(limbs_[i] >> 16);
  }
  return FromMagnitude(false, std::move(s))->GF2mReduce(Poly);
}

TBigIntegerPtr TBigInteger::GF2mMultiplyMod(const TBigInteger& Other,
                                            const TBigInteger& Poly) const {
  if (&Other == this) return GF2mSquareMod(Poly);
  Poly.RequirePolynomial();
  RequireElement(*this);
  RequireElement(Other);
  const size_t na = size_t(used_), nb = size_t(Other.used_);
  TLimbArray product(na + nb + 5);
  auto word = [](const TBigInteger& x, size_t i) { return i < size_t(x.used_) ? x.limbs_[i] : 0u; };
  for (size_t j = 0; j < nb; j += 2) {
    const UInt32 b0 = word(Other, j), b1 = word(Other, j + 1);
    for (size_t i = 0; i < na; i += 2) {
      UInt32 r[4];
      GF2mMultiply2x2(r, word(*this, i + 1), word(*this, i), b1, b0);
      for (size_t t = 0; t < 4; ++t) product[i + j + t] ^= r[t];
    }
  }
  return FromMagnitude(false, std::move(product))->GF2mReduce(Poly);
}

TBigIntegerPtr TBigInteger::GF2mModInverse(const TBigInteger& Poly) const {
  Poly.RequirePolynomial();
  // Binary extended Euclid on word vectors of Poly's length: b * Self = u and c * Self = v
  // (mod Poly) throughout.
  const size_t top = size_t(Poly.used_);
  TLimbArray u = GF2mReduce(Poly)->Magnitude(), v(Poly.Used().begin(), Poly.Used().end());
  TLimbArray b(top + 1), c(top + 1);
  u.resize(top + 1, 0);
  v.resize(top + 1, 0);
  b[0] = 1;
  const TLimbSpan poly = Poly.Used();
  size_t ubits = BigMagBitLength(u), vbits = BigMagBitLength(v);
  for (;;) {
    while (ubits > 0 && (u[0] & 1) == 0) {
      for (size_t i = 0; i < top; ++i) u[i] = (u[i] >> 1) | (i + 1 < top ? u[i + 1] << 31 : 0);
      // b / x: make b even first by adding Poly, whose constant term is 1.
      if (b[0] & 1)
        for (size_t i = 0; i < top; ++i) b[i] ^= poly[i];
      for (size_t i = 0; i < top; ++i) b[i] = (b[i] >> 1) | (i + 1 < top ? b[i + 1] << 31 : 0);
      --ubits;
    }
    if (ubits <= 32) {
      if (u[0] == 0) throw EHxError(seInvalidInputArgs);  // Self is 0 or Poly is reducible
      if (u[0] == 1) break;
    }
    if (ubits < vbits) {
      u.swap(v);
      b.swap(c);
      std::swap(ubits, vbits);
    }
    for (size_t i = 0; i < top; ++i) {
      u[i] ^= v[i];
      b[i] ^= c[i];
    }
    if (ubits == vbits) {
      size_t i = (ubits - 1) / 32 + 1;
      while (i > 0 && u[i - 1] == 0) --i;
      ubits = i == 0 ? 0 : 32 * (i - 1) + size_t(WordBitLength(u[i - 1]));
    }
  }
  return FromMagnitude(false, std::move(b));
}

TBigIntegerPtr TBigInteger::GF2mDivideMod(const TBigInteger& Divisor,
                                          const TBigInteger& Poly) const {
  return GF2mMultiplyMod(*Divisor.GF2mModInverse(Poly), Poly);
}

Integer TBigInteger::WordBitLength(UInt32 W) {
  if (W < 0x10000) return W >> 8 ? kByteBitLength[W >> 8] + 8 : kByteBitLength[W];
  if (W < 0x1000000) return kByteBitLength[W >> 16] + 16;
  return kByteBitLength[W >> 24] + 24;
}
