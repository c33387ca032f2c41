// Short Weierstrass curves over prime fields on fixed-size limbs in Montgomery form, Jacobian
// coordinates (x = X / Z^2, y = Y / Z^3).
//
// A secret scalar k (0 < k < n) is first made odd (k, or k + n, which names the same multiple
// of a point of order n) and recoded into signed odd digits, none of them 0, so that every
// window costs the same doublings and one addition of a table entry chosen by a scan of the
// whole table. Multiples of G use a comb of affine odd multiples of 16^i * G, one mixed addition
// per digit and no doublings. The addition formulas are incomplete: the case of adding a point
// to itself goes to the doubling through a branch. For a secret scalar it comes up only by
// chance (about once in n); for the public scalars of a verification it costs nothing secret.

#include <algorithm>
#include <mutex>
#include <vector>

#include "security/keys/HxEC_Engine.h"
#include "security/keys/HxFixedField.h"

namespace {

// The shape of the a coefficient, which picks the doubling formula.
enum TCoefficientA { caZero, caMinusThree, caOther };

template <size_t K>
class TPrimeEngine final : public THxECEngine {
  using F = THxMontField<K>;
  using E = typename F::Element;
  // K + 1 limbs hold k + n.
  using TScalar = THxLimbs<K + 1>;

  struct TJacobian {
    E X, Y, Z;
  };
  struct TAffine {
    E x, y;
  };

  static constexpr unsigned kVarWindow = 5;   // digits of the variable-base ladder
  static constexpr unsigned kCombWindow = 4;  // digits of the comb of G

 public:
  explicit TPrimeEngine(const THxECDomain& domain) : THxECEngine(domain), fp_(*P), fn_(*N) {
    E plain;
    if (!fp_.FromBig(plain, *A)) throw EHxError(seWrongEllipticCurvesParameters);
    fp_.ToMont(a_, plain);
    if (!fp_.FromBig(plain, *B)) throw EHxError(seWrongEllipticCurvesParameters);
    fp_.ToMont(b_, plain);
    E minus3, three{};
    three[0] = 3;
    fp_.ToMont(three, three);
    fp_.Neg(minus3, three);
    aKind_ = HxIsZero(a_) ? caZero : fp_.Equal(a_, minus3) ? caMinusThree : caOther;
    if (!ToAffine(*Gx, *Gy, g_)) throw EHxError(seWrongEllipticCurvesParameters);
    const size_t bits = size_t(OrderBits) + 1;
    varDigits_ = (bits + kVarWindow - 1) / kVarWindow;
    combDigits_ = (bits + kCombWindow - 1) / kCombWindow;
  }

  bool IsOnCurve(const TBigInteger& x, const TBigInteger& y) const override {
    TAffine p;
    return ToAffine(x, y, p) && OnCurve(p);
  }

  bool Multiply(const TBigInteger& k, const TBigInteger& x, const TBigInteger& y,
                TBigIntegerPtr& rx, TBigIntegerPtr& ry) const override {
    TAffine p;
    if (!ToAffine(x, y, p)) throw EHxError(seWrongECPointFormat);
    TJacobian r;
    MultiplyJ(r, ScalarOf(k), p);
    return FromJacobian(r, rx, ry);
  }

  bool MultiplyBase(const TBigInteger& k, TBigIntegerPtr& rx, TBigIntegerPtr& ry) const override {
    TJacobian r;
    CombJ(r, ScalarOf(k));
    return FromJacobian(r, rx, ry);
  }

  bool MultiplyAdd(const TBigInteger& u1, const TBigInteger& u2, const TBigInteger& x,
                   const TBigInteger& y, TBigIntegerPtr& rx, TBigIntegerPtr& ry) const override {
    TAffine q;
    if (!ToAffine(x, y, q)) throw EHxError(seWrongECPointFormat);
    TJacobian r1, r2, r;
    CombJ(r1, ScalarOf(u1));
    MultiplyJ(r2, ScalarOf(u2), q);
    Add(r, r1, r2);
    return FromJacobian(r, rx, ry);
  }

  bool VerifyCore(const TBigInteger& e, const TBigInteger& r, const TBigInteger& s,
                  const TBigInteger& qx, const TBigInteger& qy) const override {
    E rPlain, sPlain, ePlain;
    TAffine q;
    if (!fn_.FromBig(rPlain, r) || !fn_.FromBig(sPlain, s) || e.IsNegative() ||
        e.BitCount() > OrderBits || !ToAffine(qx, qy, q))
      return false;
    ePlain = HxLimbsFromBig<K>(e);
    E sM, w, u1, u2, t;
    fn_.ToMont(sM, sPlain);
    fn_.Inverse(w, sM);
    fn_.ToMont(t, ePlain);
    fn_.Mul(u1, t, w);
    fn_.FromMont(u1, u1);
    fn_.ToMont(t, rPlain);
    fn_.Mul(u2, t, w);
    fn_.FromMont(u2, u2);
    TJacobian r1, r2, sum;
    CombJ(r1, Scalar(u1));
    MultiplyJ(r2, Scalar(u2), q);
    Add(sum, r1, r2);
    if (HxIsZero(sum.Z)) return false;
    // x = X / Z^2 = r + j n for some j with r + j n < p: compare X with (r + j n) Z^2, without
    // inverting Z.
    E z2, candidate = rPlain;
    fp_.Sqr(z2, sum.Z);
    for (;;) {
      E c, cz;
      if (HxSubLimbs(c, candidate, fp_.Modulus()) == 0) return false;  // not below p
      fp_.ToMont(c, candidate);
      fp_.Mul(cz, c, z2);
      if (fp_.Equal(cz, sum.X)) return true;
      if (HxAddLimbs(candidate, candidate, fn_.Modulus())) return false;
    }
  }

  bool SignCore(const TBigInteger& d, const TBigInteger& e, const TBigInteger& k, TBigIntegerPtr& r,
                TBigIntegerPtr& s) const override {
    E kPlain, dPlain, ePlain;
    if (!fn_.FromBig(kPlain, k) || !fn_.FromBig(dPlain, d) || e.IsNegative() ||
        e.BitCount() > OrderBits)
      throw EHxError(seInvalidInputArgs);
    ePlain = HxLimbsFromBig<K>(e);
    TJacobian rj;
    CombJ(rj, ScalarOf(k));
    E x, y;
    if (!JacobianToAffine(rj, x, y)) return false;
    fp_.FromMont(x, x);
    // x < p < 2n (Hasse), so one subtraction reduces it modulo n.
    E rPlain, t;
    const UInt64 borrow = HxSubLimbs(t, x, fn_.Modulus());
    HxSelect(rPlain, t, x, HxBitMask(borrow ^ 1));
    if (HxIsZero(rPlain)) return false;
    E kM, kInv, dM, eM, rM, sM;
    fn_.ToMont(kM, kPlain);
    fn_.Inverse(kInv, kM);
    fn_.ToMont(dM, dPlain);
    fn_.ToMont(eM, ePlain);
    fn_.ToMont(rM, rPlain);
    fn_.Mul(sM, rM, dM);
    fn_.Add(sM, sM, eM);
    fn_.Mul(sM, sM, kInv);
    E sPlain;
    fn_.FromMont(sPlain, sM);
    const bool ok = !HxIsZero(sPlain);
    r = HxLimbsToBig(rPlain);
    s = HxLimbsToBig(sPlain);
    Wipe(kPlain, dPlain, kM, kInv, dM, sM);
    return ok;
  }

 private:
  template <class... T>
  static void Wipe(T&... v) {
    (WipeBuffer(v.data(), sizeof v), ...);
  }

  // Montgomery coordinates of an affine point with both coordinates below p.
  bool ToAffine(const TBigInteger& x, const TBigInteger& y, TAffine& p) const {
    if (!fp_.FromBig(p.x, x) || !fp_.FromBig(p.y, y)) return false;
    fp_.ToMont(p.x, p.x);
    fp_.ToMont(p.y, p.y);
    return true;
  }

  bool OnCurve(const TAffine& p) const {
    E lhs, rhs;
    fp_.Sqr(lhs, p.y);
    fp_.Sqr(rhs, p.x);
    fp_.Add(rhs, rhs, a_);
    fp_.Mul(rhs, rhs, p.x);
    fp_.Add(rhs, rhs, b_);
    return fp_.Equal(lhs, rhs);
  }

  TScalar ScalarOf(const TBigInteger& k) const {
    E plain;
    if (!fn_.FromBig(plain, k)) throw EHxError(seInvalidInputArgs);
    const TScalar r = Scalar(plain);
    Wipe(plain);
    return r;
  }

  // 0 <= k < n as K + 1 limbs, made odd by adding n when it is even.
  TScalar Scalar(const E& plain) const {
    TScalar a{}, b{}, nn{};
    for (size_t i = 0; i < K; ++i) {
      a[i] = plain[i];
      nn[i] = fn_.Modulus()[i];
    }
    HxAddLimbs(b, a, nn);
    TScalar r;
    HxSelect(r, a, b, HxBitMask(a[0] & 1));
    Wipe(a, b);
    return r;
  }

  // The signed odd digits of an odd scalar, least significant first: digit i is
  // (k mod 2^(w+1)) - 2^w, then k := (k >> w) | 1; the last digit is what is left.
  static void Recode(TScalar k, unsigned w, Integer* digits, size_t count) {
    const UInt64 mask = (UInt64(1) << (w + 1)) - 1;
    for (size_t i = 0; i + 1 < count; ++i) {
      digits[i] = Integer(k[0] & mask) - Integer(1u << w);
      for (size_t j = 0; j < K + 1; ++j)
        k[j] = (k[j] >> w) | (j + 1 < K + 1 ? k[j + 1] << (64 - w) : 0);
      k[0] |= 1;
    }
    digits[count - 1] = Integer(k[0]);
    WipeBuffer(k.data(), sizeof k);
  }

  // |digit| >> 1 (the index of the odd multiple) and the sign's mask.
  static void DigitParts(Integer digit, UInt64& index, UInt64& negative) {
    const UInt64 sign = UInt64(Int64(digit) >> 63);
    const UInt64 absolute = (UInt64(Int64(digit)) ^ sign) - sign;
    index = absolute >> 1;
    negative = sign;
  }

  void CondNegate(E& y, UInt64 mask) const {
    E neg;
    fp_.Neg(neg, y);
    HxSelect(y, neg, y, mask);
  }

  void Double(TJacobian& r, const TJacobian& p) const {
    E delta, gamma, beta, alpha, t1, t2, x3, y3, z3;
    fp_.Sqr(delta, p.Z);
    fp_.Sqr(gamma, p.Y);
    fp_.Mul(beta, p.X, gamma);
    if (aKind_ == caMinusThree) {
      fp_.Sub(t1, p.X, delta);
      fp_.Add(t2, p.X, delta);
      fp_.Mul(alpha, t1, t2);
    } else {
      fp_.Sqr(alpha, p.X);
      if (aKind_ == caOther) {
        // 3x^2 + a z^4 = 3 (x^2 + (a / 3) z^4) is not simpler; add a z^4 after the tripling.
        fp_.Sqr(t2, delta);
        fp_.Mul(t2, t2, a_);
      }
    }
    fp_.Add(t1, alpha, alpha);
    fp_.Add(alpha, alpha, t1);
    if (aKind_ == caOther) fp_.Add(alpha, alpha, t2);
    // X3 = alpha^2 - 8 beta; Z3 = (Y + Z)^2 - gamma - delta; Y3 = alpha (4 beta - X3) - 8 gamma^2
    E beta4;
    fp_.Add(beta4, beta, beta);
    fp_.Add(beta4, beta4, beta4);
    fp_.Sqr(x3, alpha);
    fp_.Sub(x3, x3, beta4);
    fp_.Sub(x3, x3, beta4);
    fp_.Add(t1, p.Y, p.Z);
    fp_.Sqr(t1, t1);
    fp_.Sub(t1, t1, gamma);
    fp_.Sub(z3, t1, delta);
    fp_.Sub(t1, beta4, x3);
    fp_.Mul(y3, alpha, t1);
    fp_.Sqr(t2, gamma);
    fp_.Add(t2, t2, t2);
    fp_.Add(t2, t2, t2);
    fp_.Add(t2, t2, t2);
    fp_.Sub(y3, y3, t2);
    r.X = x3;
    r.Y = y3;
    r.Z = z3;
  }

  void Add(TJacobian& r, const TJacobian& p, const TJacobian& q) const {
    E z1z1, z2z2, u1, u2, s1, s2, h, rr, i, j, v, x3, y3, z3;
    fp_.Sqr(z1z1, p.Z);
    fp_.Sqr(z2z2, q.Z);
    fp_.Mul(u1, p.X, z2z2);
    fp_.Mul(u2, q.X, z1z1);
    fp_.Mul(s1, p.Y, q.Z);
    fp_.Mul(s1, s1, z2z2);
    fp_.Mul(s2, q.Y, p.Z);
    fp_.Mul(s2, s2, z1z1);
    fp_.Sub(h, u2, u1);
    fp_.Sub(rr, s2, s1);
    const UInt64 pInf = HxIsZero(p.Z), qInf = HxIsZero(q.Z);
    if (HxIsZero(h) & HxIsZero(rr) & ~pInf & ~qInf) {
      Double(r, p);
      return;
    }
    fp_.Add(i, h, h);
    fp_.Sqr(i, i);
    fp_.Mul(j, h, i);
    fp_.Add(rr, rr, rr);
    fp_.Mul(v, u1, i);
    SumXY(x3, y3, rr, j, v, s1);
    fp_.Add(z3, p.Z, q.Z);
    fp_.Sqr(z3, z3);
    fp_.Sub(z3, z3, z1z1);
    fp_.Sub(z3, z3, z2z2);
    fp_.Mul(z3, z3, h);
    TJacobian sum{x3, y3, z3};
    Pick(sum, q, pInf);
    Pick(sum, p, qInf);
    r = sum;
  }

  // r := p + q for an affine q other than infinity.
  void AddMixed(TJacobian& r, const TJacobian& p, const TAffine& q) const {
    E z1z1, u2, s2, h, hh, i, j, rr, v, x3, y3, z3;
    fp_.Sqr(z1z1, p.Z);
    fp_.Mul(u2, q.x, z1z1);
    fp_.Mul(s2, q.y, p.Z);
    fp_.Mul(s2, s2, z1z1);
    fp_.Sub(h, u2, p.X);
    fp_.Sub(rr, s2, p.Y);
    const UInt64 pInf = HxIsZero(p.Z);
    if (HxIsZero(h) & HxIsZero(rr) & ~pInf) {
      Double(r, p);
      return;
    }
    fp_.Sqr(hh, h);
    fp_.Add(i, hh, hh);
    fp_.Add(i, i, i);
    fp_.Mul(j, h, i);
    fp_.Add(rr, rr, rr);
    fp_.Mul(v, p.X, i);
    SumXY(x3, y3, rr, j, v, p.Y);
    fp_.Add(z3, p.Z, h);
    fp_.Sqr(z3, z3);
    fp_.Sub(z3, z3, z1z1);
    fp_.Sub(z3, z3, hh);
    TJacobian sum{x3, y3, z3};
    const TJacobian qj{q.x, q.y, fp_.One()};
    Pick(sum, qj, pInf);
    r = sum;
  }

  // The X and Y of both additions: X3 = rr^2 - j - 2 v, Y3 = rr (v - X3) - 2 s1 j.
  void SumXY(E& x3, E& y3, const E& rr, const E& j, const E& v, const E& s1) const {
    E t;
    fp_.Sqr(x3, rr);
    fp_.Sub(x3, x3, j);
    fp_.Sub(x3, x3, v);
    fp_.Sub(x3, x3, v);
    fp_.Sub(t, v, x3);
    fp_.Mul(y3, rr, t);
    fp_.Mul(t, s1, j);
    fp_.Add(t, t, t);
    fp_.Sub(y3, y3, t);
  }

  // r := a when mask is all ones.
  static void Pick(TJacobian& r, const TJacobian& a, UInt64 mask) {
    HxSelect(r.X, a.X, r.X, mask);
    HxSelect(r.Y, a.Y, r.Y, mask);
    HxSelect(r.Z, a.Z, r.Z, mask);
  }

  // r := k * p with the signed odd digits of width kVarWindow.
  void MultiplyJ(TJacobian& r, const TScalar& k, const TAffine& p) const {
    constexpr size_t entries = size_t(1) << (kVarWindow - 1);
    TJacobian table[entries];
    table[0] = {p.x, p.y, fp_.One()};
    TJacobian twice;
    Double(twice, table[0]);
    for (size_t j = 1; j < entries; ++j) Add(table[j], table[j - 1], twice);
    std::vector<Integer> digits(varDigits_);
    Recode(k, kVarWindow, digits.data(), varDigits_);
    TJacobian acc, pick;
    Select(acc, table, entries, UInt64(digits[varDigits_ - 1]) >> 1);
    for (size_t i = varDigits_ - 1; i-- > 0;) {
      for (unsigned s = 0; s < kVarWindow; ++s) Double(acc, acc);
      UInt64 index, negative;
      DigitParts(digits[i], index, negative);
      Select(pick, table, entries, index);
      CondNegate(pick.Y, negative);
      Add(acc, acc, pick);
    }
    r = acc;
    WipeBuffer(digits.data(), digits.size() * sizeof(Integer));
  }

  static void Select(TJacobian& r, const TJacobian* table, size_t entries, UInt64 index) {
    r = TJacobian{};
    for (size_t e = 0; e < entries; ++e) Pick(r, table[e], HxZeroMask(UInt64(e) ^ index));
  }

  static void SelectAffine(TAffine& r, const TAffine* table, size_t entries, UInt64 index) {
    r = TAffine{};
    for (size_t e = 0; e < entries; ++e) {
      const UInt64 mask = HxZeroMask(UInt64(e) ^ index);
      HxSelect(r.x, table[e].x, r.x, mask);
      HxSelect(r.y, table[e].y, r.y, mask);
    }
  }

  // r := k * G by the comb.
  void CombJ(TJacobian& r, const TScalar& k) const {
    constexpr size_t entries = size_t(1) << (kCombWindow - 1);
    std::call_once(combOnce_, [this] { BuildComb(); });
    std::vector<Integer> digits(combDigits_);
    Recode(k, kCombWindow, digits.data(), combDigits_);
    TAffine pick;
    UInt64 index, negative;
    DigitParts(digits[0], index, negative);
    SelectAffine(pick, comb_.data(), entries, index);
    CondNegate(pick.y, negative);
    TJacobian acc{pick.x, pick.y, fp_.One()};
    for (size_t i = 1; i < combDigits_; ++i) {
      DigitParts(digits[i], index, negative);
      SelectAffine(pick, comb_.data() + i * entries, entries, index);
      CondNegate(pick.y, negative);
      AddMixed(acc, acc, pick);
    }
    r = acc;
    WipeBuffer(digits.data(), digits.size() * sizeof(Integer));
  }

  // comb_[i * 8 + j] = (2j + 1) * 16^i * G, affine.
  void BuildComb() const {
    constexpr size_t entries = size_t(1) << (kCombWindow - 1);
    std::vector<TJacobian> points(combDigits_ * entries);
    TJacobian base{g_.x, g_.y, fp_.One()}, twice;
    for (size_t i = 0; i < combDigits_; ++i) {
      TJacobian* row = points.data() + i * entries;
      row[0] = base;
      Double(twice, base);
      for (size_t j = 1; j < entries; ++j) Add(row[j], row[j - 1], twice);
      for (unsigned s = 0; s < kCombWindow; ++s) Double(base, base);
    }
    // One inversion for all: prefix products of the Z, then back to each inverse.
    const size_t count = points.size();
    std::vector<E> prefix(count);
    prefix[0] = points[0].Z;
    for (size_t i = 1; i < count; ++i) fp_.Mul(prefix[i], prefix[i - 1], points[i].Z);
    E inv;
    fp_.Inverse(inv, prefix[count - 1]);
    comb_.resize(count);
    for (size_t i = count; i-- > 0;) {
      E zinv = inv;
      if (i > 0) {
        fp_.Mul(zinv, inv, prefix[i - 1]);
        fp_.Mul(inv, inv, points[i].Z);
      }
      E z2, z3;
      fp_.Sqr(z2, zinv);
      fp_.Mul(z3, z2, zinv);
      fp_.Mul(comb_[i].x, points[i].X, z2);
      fp_.Mul(comb_[i].y, points[i].Y, z3);
    }
  }

  // Montgomery affine coordinates; false for infinity.
  bool JacobianToAffine(const TJacobian& p, E& x, E& y) const {
    if (HxIsZero(p.Z)) return false;
    E zinv, z2;
    fp_.Inverse(zinv, p.Z);
    fp_.Sqr(z2, zinv);
    fp_.Mul(x, p.X, z2);
    fp_.Mul(z2, z2, zinv);
    fp_.Mul(y, p.Y, z2);
    return true;
  }

  bool FromJacobian(const TJacobian& p, TBigIntegerPtr& rx, TBigIntegerPtr& ry) const {
    E x, y;
    if (!JacobianToAffine(p, x, y)) return false;
    fp_.FromMont(x, x);
    fp_.FromMont(y, y);
    rx = HxLimbsToBig(x);
    ry = HxLimbsToBig(y);
    return true;
  }

  F fp_;  // the coordinates' field
  F fn_;  // the scalars, modulo the order
  E a_{}, b_{};
  TCoefficientA aKind_ = caOther;
  TAffine g_{};
  size_t varDigits_ = 0;
  size_t combDigits_ = 0;
  mutable std::once_flag combOnce_;
  mutable std::vector<TAffine> comb_;  // written once under combOnce_
};

}  // namespace

std::shared_ptr<const THxECEngine> HxCreatePrimeEngine(const THxECDomain& domain) {
  const Integer bits = std::max(TBigInteger::CreateFromText(domain.P, 16)->BitCount(),
                                TBigInteger::CreateFromText(domain.N, 16)->BitCount());
  const size_t limbs = (size_t(bits) + 63) / 64;
  switch (limbs) {
    case 3:
      return std::make_shared<TPrimeEngine<3>>(domain);
    case 4:
      return std::make_shared<TPrimeEngine<4>>(domain);
    case 6:
      return std::make_shared<TPrimeEngine<6>>(domain);
    case 9:
      return std::make_shared<TPrimeEngine<9>>(domain);
    default:
      throw EHxError(seUnsupportedECParameters);
  }
}
