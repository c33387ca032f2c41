#pragma once
// The arithmetic behind THxECCryptographyBI: one engine per curve, built on first use and shared
// by every thread. Points pass in and out as affine big-integer coordinates; the point at
// infinity is a false answer.

#include <memory>

#include "security/keys/HxEC.h"

class THxECEngine {
 public:
  explicit THxECEngine(const THxECDomain& domain);
  virtual ~THxECEngine() = default;
  THxECEngine(const THxECEngine&) = delete;
  THxECEngine& operator=(const THxECEngine&) = delete;

  // (x, y) with coordinates of the field satisfies the curve equation.
  virtual bool IsOnCurve(const TBigInteger& x, const TBigInteger& y) const = 0;
  // k * (x, y) for 0 <= k < n and a point on the curve; the same steps for every k.
  virtual bool Multiply(const TBigInteger& k, const TBigInteger& x, const TBigInteger& y,
                        TBigIntegerPtr& rx, TBigIntegerPtr& ry) const = 0;
  // k * G for 0 <= k < n, the same steps for every k.
  virtual bool MultiplyBase(const TBigInteger& k, TBigIntegerPtr& rx, TBigIntegerPtr& ry) const = 0;
  // u1 * G + u2 * (x, y) for public scalars below n.
  virtual bool MultiplyAdd(const TBigInteger& u1, const TBigInteger& u2, const TBigInteger& x,
                           const TBigInteger& y, TBigIntegerPtr& rx, TBigIntegerPtr& ry) const = 0;
  // r = (k * G).x mod n and s = k^-1 (e + r d) mod n for d and k in 1 to n - 1 and
  // 0 <= e < 2^(bits of n); false when r or s is 0.
  virtual bool SignCore(const TBigInteger& d, const TBigInteger& e, const TBigInteger& k,
                        TBigIntegerPtr& r, TBigIntegerPtr& s) const;

  // The ECDSA check for r and s in 1 to n - 1, e as for SignCore and a public point on the
  // curve: (u1 G + u2 Q).x mod n = r with w = s^-1, u1 = e w, u2 = r w.
  virtual bool VerifyCore(const TBigInteger& e, const TBigInteger& r, const TBigInteger& s,
                          const TBigInteger& qx, const TBigInteger& qy) const;

  const THxECDomain& Domain;
  TBigIntegerPtr P, A, B, Gx, Gy, N;
  Integer FieldBits = 0;   // the degree of the field
  Integer FieldBytes = 0;  // a coordinate's encoded size
  Integer OrderBits = 0;
};

// The engine of a Weierstrass or binary curve, made once per process.
std::shared_ptr<const THxECEngine> HxECEngine(THxECName Name);
std::shared_ptr<const THxECEngine> HxCreatePrimeEngine(const THxECDomain& domain);
std::shared_ptr<const THxECEngine> HxCreateBinaryEngine(const THxECDomain& domain);
