// The modular side of TBigInteger: the cached Barrett reduction, exponentiation, gcd and inverse,
// random values and probable primes.
//
// ModPow works in fixed windows whatever the modulus: the same sequence of squarings and
// multiplications for every exponent of a given bit length, with every table entry read for each
// window, so neither the branches nor the memory addresses follow the exponent's bits. Odd moduli
// (every RSA, DSA and Diffie-Hellman modulus) use Montgomery multiplication on 64-bit limbs with a
// branch-free final subtraction; even moduli fall back to the Barrett reduction.

#include <algorithm>
#include <array>
#include <bit>
#include <mutex>

#include "security/foundation/HxBigInteger.h"
#include "security/foundation/HxBigInteger_Internal.h"
#include "security/foundation/HxErrors.h"
#include "security/foundation/HxLimbWords.h"

namespace {

using TWideArray = std::vector<UInt64, THxWipingAllocator<UInt64>>;

// The system's random generator, which draws the Rabin-Miller bases.
IHxRandomRef ModuleRandom() {
  return SharedRandom();
}

[[noreturn]] void RaiseInternalError() {
  throw Exception(AnsiString(HxErrorText(seInternalError)));
}

constexpr std::array<UInt32, 303> MakeSmallPrimes() {
  std::array<UInt32, 303> primes{};
  size_t n = 0;
  for (UInt32 c = 2; c < 2000; ++c) {
    bool prime = true;
    for (UInt32 d = 2; d * d <= c && prime; ++d) prime = c % d != 0;
    if (prime) primes[n++] = c;  // a 304th prime would not compile
  }
  return primes;
}

// The primes below 2000, ascending.
constexpr std::array<UInt32, 303> kSmallPrimes = MakeSmallPrimes();
static_assert(kSmallPrimes[0] == 2 && kSmallPrimes[302] == 1999);

bool IsOne(TLimbSpan m) {
  m = BigMagTrimmed(m);
  return m.size() == 1 && m[0] == 1;
}

// out := table[index] for a table of entries of k words, reading every entry.
template <class Word>
void SelectEntry(Word* out, const Word* table, size_t entries, size_t k, UInt64 index) {
  std::fill(out, out + k, Word(0));
  for (size_t e = 0; e < entries; ++e) {
    const Word mask = Word(HxZeroMask(e ^ index));
    const Word* entry = table + e * k;
    for (size_t j = 0; j < k; ++j) out[j] |= entry[j] & mask;
  }
}

// Bits pos .. pos + count - 1 of e (count below 32).
UInt64 ExponentBits(TLimbSpan e, size_t pos, unsigned count) {
  const size_t w = pos / 32;
  UInt64 v = w < e.size() ? e[w] : 0;
  if (w + 1 < e.size()) v |= UInt64(e[w + 1]) << 32;
  return (v >> (pos % 32)) & ((UInt64(1) << count) - 1);
}

// The window width with the fewest multiplications for an exponent of this many bits: the table
// costs 2^w, the windows bits / w.
unsigned WindowBits(size_t bits) {
  unsigned best = 1;
  size_t bestCost = SIZE_MAX;
  for (unsigned w = 1; w <= 6; ++w) {
    size_t cost = (bits + w - 1) / w + (size_t(1) << w);
    if (cost < bestCost) {
      bestCost = cost;
      best = w;
    }
  }
  return best;
}

// acc := base^exp in a ring of k-word elements, where one and base are in the ring's form and
// mul(out, a, b) multiplies (out may be a or b).
template <class Word, class Mul>
void FixedWindowPow(size_t k, const Word* one, const Word* base, TLimbSpan exp, Mul&& mul,
                    Word* acc) {
  const size_t bits = BigMagBitLength(exp);
  const unsigned w = WindowBits(bits);
  const size_t entries = size_t(1) << w;
  std::vector<Word, THxWipingAllocator<Word>> table(entries * k), pick(k);
  std::copy(one, one + k, table.data());
  std::copy(base, base + k, table.data() + k);
  for (size_t e = 2; e < entries; ++e) mul(table.data() + e * k, table.data() + (e - 1) * k, base);
  std::copy(one, one + k, acc);
  const size_t windows = (bits + w - 1) / w;
  for (size_t i = windows; i-- > 0;) {
    SelectEntry(pick.data(), table.data(), entries, k, ExponentBits(exp, i * w, w));
    if (i + 1 == windows) {
      std::copy(pick.begin(), pick.end(), acc);
      continue;
    }
    for (unsigned s = 0; s < w; ++s) mul(acc, acc, acc);
    mul(acc, acc, pick.data());
  }
}

TWideArray ToWide(TLimbSpan a, size_t k) {
  TWideArray r(k);
  for (size_t i = 0; i < a.size() && i / 2 < k; ++i) r[i / 2] |= UInt64(a[i]) << (32 * (i % 2));
  return r;
}

TLimbArray FromWide(const UInt64* a, size_t k) {
  TLimbArray r(2 * k);
  for (size_t i = 0; i < k; ++i) {
    r[2 * i] = UInt32(a[i]);
    r[2 * i + 1] = UInt32(a[i] >> 32);
  }
  BigMagTrim(r);
  return r;
}

// Montgomery multiplication modulo an odd n of k 64-bit limbs, R = 2^(64k).
class TMontgomery {
 public:
  explicit TMontgomery(TLimbSpan modulus)
      : k_((modulus.size() + 1) / 2), n_(ToWide(modulus, k_)), t_(k_ + 2), sub_(k_), sq_(2 * k_) {
    // -n^-1 mod 2^64 by Newton's iteration, each step doubling the correct low bits.
    UInt64 inv = n_[0];
    for (int i = 0; i < 6; ++i) inv *= 2 - n_[0] * inv;
    n0inv_ = 0 - inv;
  }

  size_t Words() const { return k_; }

  // out := a * b / R mod n for a, b below n.
  void Mul(UInt64* out, const UInt64* a, const UInt64* b) {
    if (a == b) return Sqr(out, a);
    const size_t k = k_;
    UInt64* t = t_.data();
    const UInt64* n = n_.data();
    std::fill(t, t + k + 2, UInt64(0));
    // One pass per word of b adds a * b[i] and the multiple m * n that clears the low word,
    // then shifts down by a word; t stays below 2n, so it fits k words and one bit.
    for (size_t i = 0; i < k; ++i) {
      const UInt64 bi = b[i];
      UInt64 c1 = 0, c2 = 0;
      UInt64 x = t[0];
      HxMulAdd(x, a[0], bi, c1);
      const UInt64 m = x * n0inv_;
      HxMulAdd(x, m, n[0], c2);
      for (size_t j = 1; j < k; ++j) {
        x = t[j];
        HxMulAdd(x, a[j], bi, c1);
        HxMulAdd(x, m, n[j], c2);
        t[j - 1] = x;
      }
      UInt64 top = t[k] + c1;
      UInt64 carry = top < c1;
      top += c2;
      carry += top < c2;
      t[k - 1] = top;
      t[k] = carry;
    }
    FinalSubtract(out, t, t[k]);
  }

  // out := a * a / R mod n: the square's cross products once, doubled, plus the diagonal, then
  // the reduction a word at a time; three quarters of the products of Mul.
  void Sqr(UInt64* out, const UInt64* a) {
    const size_t k = k_;
    UInt64* t = sq_.data();
    std::fill(t, t + 2 * k, UInt64(0));
    for (size_t i = 0; i + 1 < k; ++i) {
      UInt64 c = 0;
      for (size_t j = i + 1; j < k; ++j) HxMulAdd(t[i + j], a[i], a[j], c);
      t[i + k] = c;
    }
    for (size_t i = 2 * k - 1; i > 0; --i) t[i] = (t[i] << 1) | (t[i - 1] >> 63);
    t[0] <<= 1;
    UInt64 carry = 0;
    for (size_t i = 0; i < k; ++i) {
      const THxUInt128 p = THxUInt128(a[i]) * a[i];
      THxUInt128 s = THxUInt128(t[2 * i]) + UInt64(p) + carry;
      t[2 * i] = UInt64(s);
      s = THxUInt128(t[2 * i + 1]) + UInt64(p >> 64) + UInt64(s >> 64);
      t[2 * i + 1] = UInt64(s);
      carry = UInt64(s >> 64);
    }
    // Word i is cleared by m * n at word i; the carry out of word i + k waits in extra for the
    // next round, which adds into word i + k + 1.
    UInt64 extra = 0;
    for (size_t i = 0; i < k; ++i) {
      const UInt64 m = t[i] * n0inv_;
      UInt64 c = 0;
      for (size_t j = 0; j < k; ++j) HxMulAdd(t[i + j], m, n_[j], c);
      UInt64 top = t[i + k] + c;
      UInt64 cy = top < c;
      top += extra;
      cy += top < extra;
      t[i + k] = top;
      extra = cy;
    }
    FinalSubtract(out, t + k, extra);
  }

 private:
  // out := t - n when t (k words and the bit high) is at least n, else t; by mask.
  void FinalSubtract(UInt64* out, const UInt64* t, UInt64 high) {
    const size_t k = k_;
    const UInt64* n = n_.data();
    UInt64 borrow = 0;
    for (size_t j = 0; j < k; ++j) {
      THxUInt128 d = THxUInt128(t[j]) - n[j] - borrow;
      sub_[j] = UInt64(d);
      borrow = UInt64(d >> 64) & 1;
    }
    const UInt64 mask = 0 - HxValueBarrier(high | (borrow ^ 1));
    for (size_t j = 0; j < k; ++j) out[j] = (sub_[j] & mask) | (t[j] & ~mask);
  }

  size_t k_;
  TWideArray n_;
  UInt64 n0inv_ = 0;
  TWideArray t_;    // k + 2 words of the running sum
  TWideArray sub_;  // t - n
  TWideArray sq_;   // 2k words of a square
};

// base^exp mod n for an odd n > 1 and base < n.
TLimbArray MontgomeryPow(TLimbSpan base, TLimbSpan exp, TLimbSpan n) {
  TMontgomery mont(n);
  const size_t k = mont.Words();
  // R^2 mod n turns values into Montgomery form.
  TLimbArray r2Limbs(4 * k + 1), r2;
  r2Limbs[4 * k] = 1;
  BigMagDivMod(r2Limbs, n, nullptr, &r2);
  TWideArray rr = ToWide(r2, k), one(k), b = ToWide(base, k), acc(k);
  one[0] = 1;
  TWideArray montOne(k), montBase(k);
  mont.Mul(montOne.data(), one.data(), rr.data());  // R mod n
  mont.Mul(montBase.data(), b.data(), rr.data());
  FixedWindowPow<UInt64>(
      k, montOne.data(), montBase.data(), exp,
      [&](UInt64* out, const UInt64* x, const UInt64* y) { mont.Mul(out, x, y); }, acc.data());
  mont.Mul(acc.data(), acc.data(), one.data());  // out of Montgomery form
  return FromWide(acc.data(), k);
}

// Euclid's remainder sequence on magnitudes.
TLimbArray GcdMagnitudes(TLimbArray g, TLimbArray y) {
  TLimbArray r;
  while (!y.empty()) {
    BigMagDivMod(g, y, nullptr, &r);
    g.swap(y);
    y.swap(r);
  }
  return g;
}

// A uniform random magnitude in 0 to upper (upper > 0) from rand.
TLimbArray RandomUpTo(IHxRandom& rand, TLimbSpan upper) {
  const size_t bits = BigMagBitLength(upper);
  const size_t n = (bits + 31) / 32;
  TLimbArray v(n);
  for (;;) {
    rand.Random(v.data(), Integer(4 * n));
    if (bits % 32) v[n - 1] &= (UInt32(1) << (bits % 32)) - 1;
    if (BigMagCompare(v, upper) <= 0) break;
  }
  BigMagTrim(v);
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Barrett cache

void TBigInteger::PrepareBarrett() const {
  if (barrettReady_.load(std::memory_order_acquire)) return;
  std::lock_guard<TCriticalSection> guard(lock_);
  if (barrettReady_.load(std::memory_order_relaxed)) return;
  if (IsZeroOrNegative()) throw EHxError(seInvalidInputArgs);
  const size_t k = size_t(used_);
  TLimbArray t(2 * k + 1), mu;
  t[2 * k] = 1;
  BigMagDivMod(t, Used(), &mu, nullptr);
  barrettMu_ = FromMagnitude(false, std::move(mu));
  scratch1_.assign(k + 2, 0);
  scratch2_.assign(k + 2, 0);
  barrettReady_.store(true, std::memory_order_release);
}

void TBigInteger::ResetModulusCache() const {
  std::lock_guard<TCriticalSection> guard(lock_);
  barrettReady_.store(false, std::memory_order_release);
  barrettMu_.reset();
  scratch1_ = TLimbArray();
  scratch2_ = TLimbArray();
}

TLimbArray TBigInteger::BarrettReduceMagnitude(std::span<const UInt32> x) const {
  x = BigMagTrimmed(x);
  const size_t k = size_t(used_);
  if (x.size() > 2 * k) {
    // Beyond the range of the constant.
    TLimbArray r;
    BigMagDivMod(x, Used(), nullptr, &r);
    return r;
  }
  std::lock_guard<TCriticalSection> guard(lock_);
  if (!barrettReady_.load(std::memory_order_relaxed)) throw EHxError(seInvalidInputArgs);
  const TLimbSpan m = Used();
  // q3 = floor(floor(x / b^(k-1)) * mu / b^(k+1)), b = 2^32
  const TLimbArray q2 =
      BigMagMul(x.size() > k - 1 ? x.subspan(k - 1) : TLimbSpan(), barrettMu_->Used());
  const TLimbSpan q3 = q2.size() > k + 1 ? TLimbSpan(q2).subspan(k + 1) : TLimbSpan();
  // r1 = x mod b^(k+1)
  UInt32* r1 = scratch1_.data();
  std::fill(r1, r1 + k + 2, 0u);
  std::copy(x.begin(), x.begin() + std::min(x.size(), k + 1), r1);
  // r2 = q3 * m mod b^(k+1)
  UInt32* r2 = scratch2_.data();
  std::fill(r2, r2 + k + 2, 0u);
  for (size_t i = 0; i < q3.size() && i <= k; ++i) {
    if (q3[i] == 0) continue;
    UInt64 carry = 0;
    size_t j = 0;
    for (; j < k && i + j <= k; ++j) {
      UInt64 t = UInt64(q3[i]) * m[j] + r2[i + j] + carry;
      r2[i + j] = UInt32(t);
      carry = t >> 32;
    }
    if (i + j <= k) r2[i + j] = UInt32(carry);
  }
  // r = r1 - r2 mod b^(k+1), then at most two subtractions of m
  UInt64 borrow = 0;
  for (size_t i = 0; i <= k; ++i) {
    UInt64 t = UInt64(r1[i]) - r2[i] - borrow;
    r1[i] = UInt32(t);
    borrow = t >> 63;
  }
  TLimbSpan r(r1, k + 1);
  while (BigMagCompare(r, m) >= 0) {
    borrow = 0;
    for (size_t i = 0; i <= k; ++i) {
      UInt64 t = UInt64(r1[i]) - (i < k ? m[i] : 0) - borrow;
      r1[i] = UInt32(t);
      borrow = t >> 63;
    }
  }
  TLimbArray result(r.begin(), r.end());
  std::fill(r1, r1 + k + 2, 0u);
  std::fill(r2, r2 + k + 2, 0u);
  BigMagTrim(result);
  return result;
}

TBigIntegerPtr TBigInteger::BarrettReduce(const TBigInteger& Modulus) const {
  if (!Modulus.barrettReady_.load(std::memory_order_acquire)) throw EHxError(seInvalidInputArgs);
  if (IsNegative()) return Modulo(Modulus);
  return FromMagnitude(false, Modulus.BarrettReduceMagnitude(Used()));
}

TBigIntegerPtr TBigInteger::MulMod(const TBigInteger& Other, const TBigInteger& Modulus) const {
  if (!Modulus.barrettReady_.load(std::memory_order_acquire)) throw EHxError(seInvalidInputArgs);
  return Multiply(Other)->BarrettReduce(Modulus);
}

// ---------------------------------------------------------------------------------------------
// Exponentiation, gcd and inverse

TBigIntegerPtr TBigInteger::ModPow(const TBigInteger& Exponent, const TBigInteger& Modulus) const {
  if (Exponent.IsNegative() || IsNegative()) throw EHxError(seNotPositiveExponents);
  TBigIntegerPtr negated;
  const TBigInteger* n = &Modulus;
  if (Modulus.IsNegative()) {
    negated = Modulus.Negate();
    n = negated.get();
  }
  if (n->IsZeroOrNegative()) throw EHxError(seInvalidInputArgs);
  n->PrepareBarrett();
  const TLimbSpan nm = n->Used();
  if (IsOne(nm)) return FromMagnitude(false, TLimbArray());
  const TBigIntegerPtr base = Modulo(*n);
  const TLimbSpan b = BigMagTrimmed(base->Used());
  const TLimbSpan e = BigMagTrimmed(Exponent.Used());
  if (nm[0] & 1) return FromMagnitude(false, MontgomeryPow(b, e, nm));

  // Even modulus: the same windows in the plain domain, reduced by the Barrett constant.
  const size_t k = nm.size();
  TLimbArray one(k), plainBase(k), acc(k);
  one[0] = 1;
  std::copy(b.begin(), b.end(), plainBase.begin());
  FixedWindowPow<UInt32>(
      k, one.data(), plainBase.data(), e,
      [&](UInt32* out, const UInt32* x, const UInt32* y) {
        TLimbArray r = n->BarrettReduceMagnitude(BigMagMul(TLimbSpan(x, k), TLimbSpan(y, k)));
        std::fill(out, out + k, 0u);
        std::copy(r.begin(), r.end(), out);
      },
      acc.data());
  return FromMagnitude(false, std::move(acc));
}

TBigIntegerPtr TBigInteger::Gcd(const TBigInteger& Other) const {
  return FromMagnitude(false, GcdMagnitudes(Magnitude(), Other.Magnitude()));
}

TBigIntegerPtr TBigInteger::ModInverse(const TBigInteger& Modulus) const {
  if (Modulus.IsZeroOrNegative()) throw EHxError(seInvalidInputArgs);
  const TLimbSpan m = BigMagTrimmed(Modulus.Used());
  const TBigIntegerPtr reduced = Modulo(Modulus);
  if (IsOne(m)) return FromMagnitude(false, TLimbArray());
  // Extended Euclid, keeping the coefficient of Self modulo m: t1 * Self = r1 (mod m).
  TLimbArray r0(m.begin(), m.end()), r1 = reduced->Magnitude();
  TLimbArray t0, t1{1}, q, r, qt;
  while (!r1.empty()) {
    BigMagDivMod(r0, r1, &q, &r);
    BigMagDivMod(BigMagMul(q, t1), m, nullptr, &qt);
    // t := (t0 - q * t1) mod m
    TLimbArray t = BigMagCompare(t0, qt) >= 0 ? BigMagSub(t0, qt) : BigMagSub(m, BigMagSub(qt, t0));
    r0.swap(r1);
    r1.swap(r);
    t0.swap(t1);
    t1.swap(t);
  }
  if (!IsOne(r0)) throw EHxError(seValueHasNoInverse);
  return FromMagnitude(false, std::move(t0));
}

// ---------------------------------------------------------------------------------------------
// Random values and primes

void TBigInteger::GenRandomBits(UInt32 Bits, IHxRandomRef Rand) {
  if (!Rand) RaiseInternalError();
  ValueChanged();
  if (Bits == 0) {
    SetToZero();
    return;
  }
  const size_t n = (size_t(Bits) + 31) / 32;
  TLimbArray v(n + 1, 0);
  Rand->Random(v.data(), Integer(4 * n));
  if (const unsigned r = Bits % 32)
    v[n - 1] = (v[n - 1] & ((UInt32(1) << r) - 1)) | (UInt32(1) << (r - 1));
  else
    v[n - 1] |= 0xC0000000u;
  v[n] = 0;
  SetTwosComplement(std::move(v));
}

TBigIntegerPtr TBigInteger::GenPseudoPrime(Integer Bits, Integer Confidence, IHxRandomRef Rand) {
  // One bit gives only 1, which would never pass.
  if (Bits < 2) throw EHxError(seInvalidInputArgs);
  if (!Rand) RaiseInternalError();
  auto candidate = std::make_unique<TBigInteger>();
  for (;;) {
    candidate->GenRandomBits(UInt32(Bits), Rand);
    candidate->SetBit(0);
    if (candidate->IsProbablePrime(Confidence)) return candidate;
  }
}

bool TBigInteger::IsProbablePrime(Integer Confidence) const {
  TLimbArray storage;
  const TLimbSpan v = MagnitudeView(storage);
  if (v.empty()) return false;
  if (v.size() == 1 && v[0] <= kSmallPrimes.back())
    return std::binary_search(kSmallPrimes.begin(), kSmallPrimes.end(), v[0]);
  for (UInt32 p : kSmallPrimes)
    if (BigMagDivSmall(v, p, nullptr) == 0) return false;
  return RabinMillerTest(Confidence);
}

bool TBigInteger::RabinMillerTest(Integer Confidence) const {
  const IHxRandomRef rand = ModuleRandom();
  if (!rand) RaiseInternalError();
  const TLimbArray v = Magnitude();
  if (v.size() <= 1) {
    const UInt32 x = v.empty() ? 0 : v[0];
    if (x < 4) return x >= 2;
  }
  if ((v[0] & 1) == 0) return false;
  if (Confidence < 1) return true;

  // v - 1 = 2^s * t with t odd.
  const TLimbArray m1 = BigMagSub(v, TLimbArray{1});
  size_t s = 0;
  while (m1[s / 32] == 0) s += 32;
  s += size_t(std::countr_zero(m1[s / 32]));
  const TBigIntegerPtr vValue = FromMagnitude(false, TLimbArray(v));
  const TBigIntegerPtr m1Value = FromMagnitude(false, TLimbArray(m1));
  const TBigIntegerPtr t = FromMagnitude(false, BigMagShiftRight(m1, s));
  // Bases a = 2 + (0 to v - 4), so 2 <= a <= v - 2.
  const TLimbArray upper = BigMagSub(v, TLimbArray{4});
  for (Integer round = 0; round < Confidence; ++round) {
    TLimbArray a = RandomUpTo(*rand, upper);
    BigMagMulAddSmall(a, 1, 2);
    if (!IsOne(GcdMagnitudes(a, v))) return false;
    const TBigIntegerPtr base = FromMagnitude(false, std::move(a));
    TBigIntegerPtr b = base->ModPow(*t, *vValue);
    if (IsOne(b->Used())) continue;
    bool passed = false;
    for (size_t r = 0; r < s && !passed; ++r) {
      passed = b->IsEqual(*m1Value);
      if (!passed) b = b->MulMod(*b, *vValue);
    }
    if (!passed) return false;
  }
  return true;
}
