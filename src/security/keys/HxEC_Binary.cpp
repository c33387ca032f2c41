// Binary curves y^2 + xy = x^3 + ax^2 + b over GF(2^m), on the big-integer binary-field
// arithmetic. Secret scalars go through the x-only Montgomery ladder of Lopez and Dahab, the same
// double-and-add step for every bit of the order's length, with the two ladder points exchanged
// by a mask rather than a branch; y is recovered at the end.

#include "security/keys/HxEC_Engine.h"
#include "security/keys/HxFixedField.h"

namespace {

// Exchanges a and b when bit is 1, without a branch on bit.
void CondSwap(TBigIntegerPtr& a, TBigIntegerPtr& b, UInt64 bit) {
  const UInt64 mask = HxBitMask(bit);
  UInt64 pa = UInt64(reinterpret_cast<uintptr_t>(a.release()));
  UInt64 pb = UInt64(reinterpret_cast<uintptr_t>(b.release()));
  const UInt64 t = (pa ^ pb) & mask;
  pa ^= t;
  pb ^= t;
  a.reset(reinterpret_cast<TBigInteger*>(uintptr_t(pa)));
  b.reset(reinterpret_cast<TBigInteger*>(uintptr_t(pb)));
}

class TBinaryEngine final : public THxECEngine {
 public:
  explicit TBinaryEngine(const THxECDomain& domain) : THxECEngine(domain) {
    P->PreparePolynomialExponents();
    if (!InField(*A) || !InField(*B) || B->IsZeroOrNegative() || !IsOnCurve(*Gx, *Gy))
      throw EHxError(seWrongEllipticCurvesParameters);
  }

  bool IsOnCurve(const TBigInteger& x, const TBigInteger& y) const override {
    if (!InField(x) || !InField(y)) return false;
    // y^2 + xy = (x + a) x^2 + b
    const TBigIntegerPtr lhs = Add(*Sqr(y), *Mul(x, y));
    const TBigIntegerPtr rhs = Add(*Mul(*Add(x, *A), *Sqr(x)), *B);
    return lhs->IsEqual(*rhs);
  }

  bool Multiply(const TBigInteger& k, const TBigInteger& x, const TBigInteger& y,
                TBigIntegerPtr& rx, TBigIntegerPtr& ry) const override {
    if (k.IsNegative() || k.IsGreaterOrEqual(*N)) throw EHxError(seInvalidInputArgs);
    if (!InField(x) || !InField(y)) throw EHxError(seWrongECPointFormat);
    if (x.BitCount() == 0) {
      // (0, sqrt b) has order 2; the ladder's recovery divides by x.
      if (!k.IsOdd()) return false;
      rx = TBigInteger::CreateInt(0);
      ry = TBigInteger::CreateCopy(y);
      return true;
    }
    TBigIntegerPtr x1 = TBigInteger::CreateInt(1), z1 = TBigInteger::CreateInt(0);
    TBigIntegerPtr x2 = TBigInteger::CreateCopy(x), z2 = TBigInteger::CreateInt(1);
    UInt64 swapped = 0;
    for (Integer i = OrderBits; i-- > 0;) {
      const UInt64 bit = k.TestBit(UInt32(i)) ? 1 : 0;
      CondSwap(x1, x2, swapped ^ bit);
      CondSwap(z1, z2, swapped ^ bit);
      swapped = bit;
      // (x2 : z2) := (x1 : z1) + (x2 : z2), whose difference is (x : 1).
      const TBigIntegerPtr t1 = Mul(*x1, *z2), t2 = Mul(*x2, *z1);
      z2 = Sqr(*Add(*t1, *t2));
      x2 = Add(*Mul(x, *z2), *Mul(*t1, *t2));
      // (x1 : z1) := 2 (x1 : z1) = (x1^4 + b z1^4 : x1^2 z1^2)
      const TBigIntegerPtr xx = Sqr(*x1), zz = Sqr(*z1);
      z1 = Mul(*xx, *zz);
      x1 = Add(*Sqr(*xx), *Mul(*B, *Sqr(*zz)));
    }
    CondSwap(x1, x2, swapped);
    CondSwap(z1, z2, swapped);
    if (z1->BitCount() == 0) return false;
    if (z2->BitCount() == 0) {
      // k P = -P
      rx = TBigInteger::CreateCopy(x);
      ry = Add(x, y);
      return true;
    }
    // x_k = x1 / z1; y_k = (x + x_k) ((x1 + x z1)(x2 + x z2) + (x^2 + y) z1 z2) / (x z1 z2) + y
    const TBigIntegerPtr xk = x1->GF2mDivideMod(*z1, *P);
    const TBigIntegerPtr z1z2 = Mul(*z1, *z2);
    const TBigIntegerPtr t =
        Add(*Mul(*Add(*x1, *Mul(x, *z1)), *Add(*x2, *Mul(x, *z2))), *Mul(*Add(*Sqr(x), y), *z1z2));
    const TBigIntegerPtr yk = Add(*Mul(*Add(x, *xk), *t->GF2mDivideMod(*Mul(x, *z1z2), *P)), y);
    rx = TBigInteger::CreateCopy(*xk);
    ry = TBigInteger::CreateCopy(*yk);
    return true;
  }

  bool MultiplyBase(const TBigInteger& k, TBigIntegerPtr& rx, TBigIntegerPtr& ry) const override {
    return Multiply(k, *Gx, *Gy, rx, ry);
  }

  bool MultiplyAdd(const TBigInteger& u1, const TBigInteger& u2, const TBigInteger& x,
                   const TBigInteger& y, TBigIntegerPtr& rx, TBigIntegerPtr& ry) const override {
    TBigIntegerPtr x1, y1, x2, y2;
    const bool has1 = Multiply(u1, *Gx, *Gy, x1, y1);
    const bool has2 = Multiply(u2, x, y, x2, y2);
    if (!has1 || !has2) {
      if (!has1 && !has2) return false;
      rx = std::move(has1 ? x1 : x2);
      ry = std::move(has1 ? y1 : y2);
      return true;
    }
    return AddAffine(*x1, *y1, *x2, *y2, rx, ry);
  }

 private:
  bool InField(const TBigInteger& v) const { return !v.IsNegative() && v.BitCount() <= FieldBits; }
  TBigIntegerPtr Add(const TBigInteger& a, const TBigInteger& b) const { return a.BitXor(b); }
  TBigIntegerPtr Mul(const TBigInteger& a, const TBigInteger& b) const {
    return a.GF2mMultiplyMod(b, *P);
  }
  TBigIntegerPtr Sqr(const TBigInteger& a) const { return a.GF2mSquareMod(*P); }

  // Affine addition of two points other than infinity (public values: it branches).
  bool AddAffine(const TBigInteger& x1, const TBigInteger& y1, const TBigInteger& x2,
                 const TBigInteger& y2, TBigIntegerPtr& rx, TBigIntegerPtr& ry) const {
    TBigIntegerPtr lambda, x3;
    if (x1.IsEqual(x2)) {
      // Equal x: the same point, or each other's negative (y2 = x1 + y1).
      if (!y1.IsEqual(y2) || x1.BitCount() == 0) return false;
      lambda = Add(x1, *y1.GF2mDivideMod(x1, *P));
      x3 = Add(*Add(*Sqr(*lambda), *lambda), *A);
      ry = Add(*Sqr(x1), *Mul(*lambda->BitXor(*TBigInteger::CreateInt(1)), *x3));
      rx = std::move(x3);
      return true;
    }
    const TBigIntegerPtr sx = Add(x1, x2);
    lambda = Add(y1, y2)->GF2mDivideMod(*sx, *P);
    x3 = Add(*Add(*Add(*Sqr(*lambda), *lambda), *sx), *A);
    ry = Add(*Add(*Mul(*lambda, *Add(x1, *x3)), *x3), y1);
    rx = std::move(x3);
    return true;
  }
};

}  // namespace

std::shared_ptr<const THxECEngine> HxCreateBinaryEngine(const THxECDomain& domain) {
  return std::make_shared<TBinaryEngine>(domain);
}
