// Arithmetic modulo p = 2^255 - 19 on five 51-bit limbs, the x25519 ladder (RFC 7748) and the
// Ed25519 group (RFC 8032) in extended twisted Edwards coordinates.
//
// Every field element that an operation hands on has limbs below 2^52, which keeps the 128-bit
// sums of a product far from overflow. Secret scalars index tables only through a scan of every
// entry, and the ladder exchanges its points by masks.

#include "security/keys/HxCurve25519.h"

#include <cstring>
#include <vector>

#include "crypto/NyCryptoUtils.h"
#include "crypto/NyHash.h"
#include "security/keys/HxFixedField.h"

namespace {

constexpr UInt64 kMask51 = (UInt64(1) << 51) - 1;

struct TFe {
  UInt64 v[5];
};

inline UInt64 Load64(const Byte* p) {
  UInt64 x;
  std::memcpy(&x, p, 8);
  return x;
}

inline void Store64(Byte* p, UInt64 x) {
  std::memcpy(p, &x, 8);
}

// Carries each of limbs 0 to 3 into the next, leaving it 51 bits; limb 4 keeps what it gets.
void FeCarryUp(TFe& h) {
  UInt64 c;
  c = h.v[0] >> 51;
  h.v[0] &= kMask51;
  h.v[1] += c;
  c = h.v[1] >> 51;
  h.v[1] &= kMask51;
  h.v[2] += c;
  c = h.v[2] >> 51;
  h.v[2] &= kMask51;
  h.v[3] += c;
  c = h.v[3] >> 51;
  h.v[3] &= kMask51;
  h.v[4] += c;
}

void FeCarry(TFe& h) {
  FeCarryUp(h);
  const UInt64 c = h.v[4] >> 51;
  h.v[4] &= kMask51;
  h.v[0] += 19 * c;
}

// The low 255 bits of the 32 bytes, little-endian.
void FeFromBytes(TFe& h, const Byte* s) {
  h.v[0] = Load64(s) & kMask51;
  h.v[1] = (Load64(s + 6) >> 3) & kMask51;
  h.v[2] = (Load64(s + 12) >> 6) & kMask51;
  h.v[3] = (Load64(s + 19) >> 1) & kMask51;
  h.v[4] = (Load64(s + 24) >> 12) & kMask51;
}

// The canonical 32 bytes (the value reduced below p).
void FeToBytes(Byte* s, const TFe& f) {
  TFe h = f;
  FeCarry(h);
  FeCarry(h);
  // q = 1 exactly when h >= p, i.e. when h + 19 reaches 2^255.
  UInt64 q = (h.v[0] + 19) >> 51;
  q = (h.v[1] + q) >> 51;
  q = (h.v[2] + q) >> 51;
  q = (h.v[3] + q) >> 51;
  q = (h.v[4] + q) >> 51;
  h.v[0] += 19 * q;
  FeCarryUp(h);
  h.v[4] &= kMask51;
  Store64(s, h.v[0] | (h.v[1] << 51));
  Store64(s + 8, (h.v[1] >> 13) | (h.v[2] << 38));
  Store64(s + 16, (h.v[2] >> 26) | (h.v[3] << 25));
  Store64(s + 24, (h.v[3] >> 39) | (h.v[4] << 12));
}

void FeZero(TFe& h) {
  h = TFe{};
}

void FeOne(TFe& h) {
  h = TFe{};
  h.v[0] = 1;
}

void FeAdd(TFe& h, const TFe& f, const TFe& g) {
  for (int i = 0; i < 5; ++i) h.v[i] = f.v[i] + g.v[i];
  FeCarry(h);
}

// f + 2p - g keeps every limb positive while g's limbs stay below 2^52 - 38.
void FeSub(TFe& h, const TFe& f, const TFe& g) {
  h.v[0] = f.v[0] + 0xFFFFFFFFFFFDAull - g.v[0];
  for (int i = 1; i < 5; ++i) h.v[i] = f.v[i] + 0xFFFFFFFFFFFFEull - g.v[i];
  FeCarry(h);
}

void FeNeg(TFe& h, const TFe& f) {
  TFe zero;
  FeZero(zero);
  FeSub(h, zero, f);
}

inline void FeReduceWide(TFe& h, THxUInt128 r0, THxUInt128 r1, THxUInt128 r2, THxUInt128 r3,
                         THxUInt128 r4) {
  r1 += UInt64(r0 >> 51);
  h.v[0] = UInt64(r0) & kMask51;
  r2 += UInt64(r1 >> 51);
  h.v[1] = UInt64(r1) & kMask51;
  r3 += UInt64(r2 >> 51);
  h.v[2] = UInt64(r2) & kMask51;
  r4 += UInt64(r3 >> 51);
  h.v[3] = UInt64(r3) & kMask51;
  const UInt64 c = UInt64(r4 >> 51);
  h.v[4] = UInt64(r4) & kMask51;
  h.v[0] += 19 * c;
  h.v[1] += h.v[0] >> 51;
  h.v[0] &= kMask51;
}

void FeMul(TFe& h, const TFe& f, const TFe& g) {
  const UInt64 f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const UInt64 g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
  const UInt64 g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
  using W = THxUInt128;
  const W r0 = W(f0) * g0 + W(f1) * g4_19 + W(f2) * g3_19 + W(f3) * g2_19 + W(f4) * g1_19;
  const W r1 = W(f0) * g1 + W(f1) * g0 + W(f2) * g4_19 + W(f3) * g3_19 + W(f4) * g2_19;
  const W r2 = W(f0) * g2 + W(f1) * g1 + W(f2) * g0 + W(f3) * g4_19 + W(f4) * g3_19;
  const W r3 = W(f0) * g3 + W(f1) * g2 + W(f2) * g1 + W(f3) * g0 + W(f4) * g4_19;
  const W r4 = W(f0) * g4 + W(f1) * g3 + W(f2) * g2 + W(f3) * g1 + W(f4) * g0;
  FeReduceWide(h, r0, r1, r2, r3, r4);
}

void FeSqr(TFe& h, const TFe& f) {
  const UInt64 f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const UInt64 d0 = 2 * f0, d1 = 2 * f1, d2 = 2 * f2, d3 = 2 * f3;
  const UInt64 f3_19 = 19 * f3, f4_19 = 19 * f4;
  using W = THxUInt128;
  const W r0 = W(f0) * f0 + W(d1) * f4_19 + W(d2) * f3_19;
  const W r1 = W(d0) * f1 + W(d2) * f4_19 + W(f3) * f3_19;
  const W r2 = W(d0) * f2 + W(f1) * f1 + W(d3) * f4_19;
  const W r3 = W(d0) * f3 + W(d1) * f2 + W(f4) * f4_19;
  const W r4 = W(d0) * f4 + W(d1) * f3 + W(f2) * f2;
  FeReduceWide(h, r0, r1, r2, r3, r4);
}

// h := f^(2^n).
void FeSqrTimes(TFe& h, const TFe& f, int n) {
  FeSqr(h, f);
  for (int i = 1; i < n; ++i) FeSqr(h, h);
}

void FeMulSmall(TFe& h, const TFe& f, UInt64 k) {
  using W = THxUInt128;
  FeReduceWide(h, W(f.v[0]) * k, W(f.v[1]) * k, W(f.v[2]) * k, W(f.v[3]) * k, W(f.v[4]) * k);
}

// Exchanges f and g when mask is all ones.
void FeCondSwap(TFe& f, TFe& g, UInt64 mask) {
  for (int i = 0; i < 5; ++i) {
    const UInt64 t = (f.v[i] ^ g.v[i]) & mask;
    f.v[i] ^= t;
    g.v[i] ^= t;
  }
}

// f := g when mask is all ones.
void FeCondMove(TFe& f, const TFe& g, UInt64 mask) {
  for (int i = 0; i < 5; ++i) f.v[i] ^= (f.v[i] ^ g.v[i]) & mask;
}

// z^(2^250 - 1) and z^11, the common part of the inversion and the square root.
void FePow2_250(TFe& z250, TFe& z11, const TFe& z) {
  TFe z2, z9, t, z5, z10, z20, z50, z100;
  FeSqr(z2, z);              // 2
  FeSqrTimes(t, z2, 2);      // 8
  FeMul(z9, t, z);           // 9
  FeMul(z11, z9, z2);        // 11
  FeSqr(t, z11);             // 22
  FeMul(z5, t, z9);          // 2^5 - 1
  FeSqrTimes(t, z5, 5);      //
  FeMul(z10, t, z5);         // 2^10 - 1
  FeSqrTimes(t, z10, 10);    //
  FeMul(z20, t, z10);        // 2^20 - 1
  FeSqrTimes(t, z20, 20);    //
  FeMul(t, t, z20);          // 2^40 - 1
  FeSqrTimes(t, t, 10);      //
  FeMul(z50, t, z10);        // 2^50 - 1
  FeSqrTimes(t, z50, 50);    //
  FeMul(z100, t, z50);       // 2^100 - 1
  FeSqrTimes(t, z100, 100);  //
  FeMul(t, t, z100);         // 2^200 - 1
  FeSqrTimes(t, t, 50);      //
  FeMul(z250, t, z50);       // 2^250 - 1
}

// h := z^(p - 2) = z^-1 (0 for 0).
void FeInvert(TFe& h, const TFe& z) {
  TFe z250, z11;
  FePow2_250(z250, z11, z);
  FeSqrTimes(z250, z250, 5);  // 2^255 - 32
  FeMul(h, z250, z11);        // 2^255 - 21
}

// h := z^((p - 5) / 8) = z^(2^252 - 3).
void FePow22523(TFe& h, const TFe& z) {
  TFe z250, z11;
  FePow2_250(z250, z11, z);
  FeSqrTimes(z250, z250, 2);
  FeMul(h, z250, z);
}

bool FeIsZero(const TFe& f) {
  Byte s[32];
  FeToBytes(s, f);
  Byte x = 0;
  for (Byte b : s) x |= b;
  return x == 0;
}

bool FeEqual(const TFe& f, const TFe& g) {
  TFe d;
  FeSub(d, f, g);
  return FeIsZero(d);
}

int FeIsNegative(const TFe& f) {
  Byte s[32];
  FeToBytes(s, f);
  return s[0] & 1;
}

// ---------------------------------------------------------------------------------------------
// x25519

void X25519Ladder(Byte* out, const Byte* scalar, const Byte* u) {
  Byte k[32];
  std::memcpy(k, scalar, 32);
  k[0] &= 248;
  k[31] &= 127;
  k[31] |= 64;
  TFe x1, x2, z2, x3, z3, a, aa, b, bb, e, c, d, da, cb, t;
  FeFromBytes(x1, u);
  FeOne(x2);
  FeZero(z2);
  x3 = x1;
  FeOne(z3);
  UInt64 swap = 0;
  for (int pos = 254; pos >= 0; --pos) {
    const UInt64 bit = (k[pos / 8] >> (pos & 7)) & 1;
    swap ^= bit;
    FeCondSwap(x2, x3, HxBitMask(swap));
    FeCondSwap(z2, z3, HxBitMask(swap));
    swap = bit;
    FeAdd(a, x2, z2);
    FeSqr(aa, a);
    FeSub(b, x2, z2);
    FeSqr(bb, b);
    FeSub(e, aa, bb);
    FeAdd(c, x3, z3);
    FeSub(d, x3, z3);
    FeMul(da, d, a);
    FeMul(cb, c, b);
    FeAdd(t, da, cb);
    FeSqr(x3, t);
    FeSub(t, da, cb);
    FeSqr(t, t);
    FeMul(z3, x1, t);
    FeMul(x2, aa, bb);
    FeMulSmall(t, e, 121665);
    FeAdd(t, aa, t);
    FeMul(z2, e, t);
  }
  FeCondSwap(x2, x3, HxBitMask(swap));
  FeCondSwap(z2, z3, HxBitMask(swap));
  FeInvert(z2, z2);
  FeMul(x2, x2, z2);
  FeToBytes(out, x2);
  WipeBuffer(k, sizeof k);
  WipeBuffer(&x2, sizeof x2);
  WipeBuffer(&z2, sizeof z2);
  WipeBuffer(&x3, sizeof x3);
  WipeBuffer(&z3, sizeof z3);
}

// ---------------------------------------------------------------------------------------------
// Ed25519 group

// Extended coordinates: x = X / Z, y = Y / Z, x y = T / Z.
struct TGe {
  TFe X, Y, Z, T;
};

// A point ready for additions: Y + X, Y - X, Z, 2 d T.
struct TGeCached {
  TFe YpX, YmX, Z, T2d;
};

// An affine point ready for additions: y + x, y - x, 2 d x y.
struct TGePrecomp {
  TFe YpX, YmX, XY2d;
};

struct TEdConstants {
  TFe D, D2, SqrtM1;
  TGe Base;
  // Base[j][k] = (k + 1) * 256^j * B.
  TGePrecomp Table[32][8];
  THxMontField<4> Order;  // scalars modulo L
  THxLimbs<4> OrderLimbs;

  TEdConstants();
};

const TEdConstants& Ed();

void GeIdentity(TGe& p) {
  FeZero(p.X);
  FeOne(p.Y);
  FeOne(p.Z);
  FeZero(p.T);
}

void GeToCached(TGeCached& r, const TGe& p, const TFe& d2) {
  FeAdd(r.YpX, p.Y, p.X);
  FeSub(r.YmX, p.Y, p.X);
  r.Z = p.Z;
  FeMul(r.T2d, p.T, d2);
}

// The sum of both additions from a = (Y1 - X1)(Y2 - X2), b = (Y1 + X1)(Y2 + X2), c = 2d T1 T2
// and d = 2 Z1 Z2.
void GeSumOf(TGe& r, const TFe& a, const TFe& b, const TFe& c, const TFe& d) {
  TFe e, f, g, h;
  FeSub(e, b, a);
  FeSub(f, d, c);
  FeAdd(g, d, c);
  FeAdd(h, b, a);
  FeMul(r.X, e, f);
  FeMul(r.Y, g, h);
  FeMul(r.T, e, h);
  FeMul(r.Z, f, g);
}

// r := p + q (also for p = q).
void GeAdd(TGe& r, const TGe& p, const TGeCached& q) {
  TFe a, b, c, d;
  FeSub(a, p.Y, p.X);
  FeMul(a, a, q.YmX);
  FeAdd(b, p.Y, p.X);
  FeMul(b, b, q.YpX);
  FeMul(c, p.T, q.T2d);
  FeMul(d, p.Z, q.Z);
  FeAdd(d, d, d);
  GeSumOf(r, a, b, c, d);
}

void GeAddPrecomp(TGe& r, const TGe& p, const TGePrecomp& q) {
  TFe a, b, c, d;
  FeSub(a, p.Y, p.X);
  FeMul(a, a, q.YmX);
  FeAdd(b, p.Y, p.X);
  FeMul(b, b, q.YpX);
  FeMul(c, p.T, q.XY2d);
  FeAdd(d, p.Z, p.Z);
  GeSumOf(r, a, b, c, d);
}

void GeDouble(TGe& r, const TGe& p) {
  TFe a, b, c, e, f, g, h, t;
  FeSqr(a, p.X);
  FeSqr(b, p.Y);
  FeSqr(c, p.Z);
  FeAdd(c, c, c);
  FeAdd(t, p.X, p.Y);
  FeSqr(e, t);
  FeSub(e, e, a);
  FeSub(e, e, b);  // 2xy
  FeSub(g, b, a);  // y^2 - x^2
  FeSub(f, g, c);
  FeAdd(h, a, b);
  FeNeg(h, h);  // -(x^2 + y^2)
  FeMul(r.X, e, f);
  FeMul(r.Y, g, h);
  FeMul(r.T, e, h);
  FeMul(r.Z, f, g);
}

void GeToBytes(Byte* s, const TGe& p) {
  TFe zi, x, y;
  FeInvert(zi, p.Z);
  FeMul(x, p.X, zi);
  FeMul(y, p.Y, zi);
  FeToBytes(s, y);
  s[31] ^= Byte(FeIsNegative(x) << 7);
}

// RFC 8032, 5.1.3; false for a y not below p or no x.
bool GeFromBytes(TGe& p, const Byte* s, const TEdConstants& k) {
  Byte canonical[32];
  FeFromBytes(p.Y, s);
  FeToBytes(canonical, p.Y);
  canonical[31] |= s[31] & 0x80;
  if (std::memcmp(canonical, s, 32) != 0) return false;
  const int sign = s[31] >> 7;
  TFe u, v, v3, vxx, t;
  FeOne(p.Z);
  FeSqr(u, p.Y);
  FeMul(v, u, k.D);
  FeSub(u, u, p.Z);  // y^2 - 1
  FeAdd(v, v, p.Z);  // d y^2 + 1
  // x = u v^3 (u v^7)^((p - 5) / 8)
  FeSqr(v3, v);
  FeMul(v3, v3, v);
  FeSqr(t, v3);
  FeMul(t, t, v);
  FeMul(t, t, u);
  FePow22523(t, t);
  FeMul(t, t, v3);
  FeMul(p.X, t, u);
  FeSqr(vxx, p.X);
  FeMul(vxx, vxx, v);
  if (!FeEqual(vxx, u)) {
    FeNeg(t, u);
    if (!FeEqual(vxx, t)) return false;
    FeMul(p.X, p.X, k.SqrtM1);
  }
  if (FeIsZero(p.X) && sign) return false;
  if (FeIsNegative(p.X) != sign) FeNeg(p.X, p.X);
  FeMul(p.T, p.X, p.Y);
  return true;
}

// r := Table[row][|b| - 1], negated for b < 0, the identity for b = 0; every entry is read.
void SelectPrecomp(TGePrecomp& r, const TGePrecomp* row, Integer b) {
  const UInt64 negative = UInt64(Int64(b) >> 63);
  const UInt64 absolute = (UInt64(Int64(b)) ^ negative) - negative;
  FeOne(r.YpX);
  FeOne(r.YmX);
  FeZero(r.XY2d);
  for (UInt64 j = 0; j < 8; ++j) {
    const UInt64 mask = HxZeroMask(absolute ^ (j + 1));
    FeCondMove(r.YpX, row[j].YpX, mask);
    FeCondMove(r.YmX, row[j].YmX, mask);
    FeCondMove(r.XY2d, row[j].XY2d, mask);
  }
  TFe neg;
  FeNeg(neg, r.XY2d);
  FeCondSwap(r.YpX, r.YmX, negative);
  FeCondMove(r.XY2d, neg, negative);
}

// The signed radix-16 digits (-8 to 8) of a 32-byte little-endian scalar below 2^255.
void Radix16(Integer* e, const Byte* a) {
  for (int i = 0; i < 32; ++i) {
    e[2 * i] = a[i] & 15;
    e[2 * i + 1] = (a[i] >> 4) & 15;
  }
  Integer carry = 0;
  for (int i = 0; i < 63; ++i) {
    e[i] += carry;
    carry = (e[i] + 8) >> 4;
    e[i] -= carry << 4;
  }
  e[63] += carry;
}

// r := a * B for a scalar below 2^255.
void GeScalarMultBase(TGe& r, const Byte* a) {
  const TEdConstants& k = Ed();
  Integer e[64];
  Radix16(e, a);
  TGePrecomp t;
  GeIdentity(r);
  for (int i = 1; i < 64; i += 2) {
    SelectPrecomp(t, k.Table[i / 2], e[i]);
    GeAddPrecomp(r, r, t);
  }
  for (int i = 0; i < 4; ++i) GeDouble(r, r);
  for (int i = 0; i < 64; i += 2) {
    SelectPrecomp(t, k.Table[i / 2], e[i]);
    GeAddPrecomp(r, r, t);
  }
  WipeBuffer(e, sizeof e);
}

// r := a * p for a scalar below 2^255 (public scalars: the verification's).
void GeScalarMult(TGe& r, const Byte* a, const TGe& p) {
  const TEdConstants& k = Ed();
  TGeCached table[8];
  GeToCached(table[0], p, k.D2);
  TGe acc = p;
  for (int j = 1; j < 8; ++j) {
    GeAdd(acc, acc, table[0]);
    GeToCached(table[j], acc, k.D2);
  }
  Integer e[64];
  Radix16(e, a);
  GeIdentity(r);
  for (int i = 63; i >= 0; --i) {
    for (int s = 0; s < 4; ++s) GeDouble(r, r);
    if (e[i] == 0) continue;
    TGeCached c = table[(e[i] < 0 ? -e[i] : e[i]) - 1];
    if (e[i] < 0) {
      std::swap(c.YpX, c.YmX);
      FeNeg(c.T2d, c.T2d);
    }
    GeAdd(r, r, c);
  }
}

TEdConstants::TEdConstants()
    : Order(*TBigInteger::CreateFromText(
          "1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed", 16)) {
  OrderLimbs = Order.Modulus();
  // d = -121665 / 121666, sqrt(-1) = 2^((p - 1) / 4).
  TFe num{}, den{};
  num.v[0] = 121665;
  den.v[0] = 121666;
  FeNeg(num, num);
  FeInvert(den, den);
  FeMul(D, num, den);
  FeAdd(D2, D, D);
  TFe two{};
  two.v[0] = 2;
  // (p - 1) / 4 = 2^253 - 5: 250 one bits, then 0, 1, 1.
  TFe acc;
  FeOne(acc);
  for (int i = 0; i < 250; ++i) {
    FeSqr(acc, acc);
    FeMul(acc, acc, two);
  }
  FeSqr(acc, acc);
  for (int i = 0; i < 2; ++i) {
    FeSqr(acc, acc);
    FeMul(acc, acc, two);
  }
  SqrtM1 = acc;
  // B has y = 4/5 and a positive (even) x.
  Byte b[32];
  b[0] = 0x58;
  std::memset(b + 1, 0x66, 31);
  if (!GeFromBytes(Base, b, *this)) throw EHxError(seInternalError);
  // The comb rows in projective form, then one inversion for all of them.
  std::vector<TGe> points(256);
  TGe rowBase = Base;
  for (int j = 0; j < 32; ++j) {
    TGeCached c;
    GeToCached(c, rowBase, D2);
    points[size_t(8 * j)] = rowBase;
    for (int m = 1; m < 8; ++m) GeAdd(points[size_t(8 * j + m)], points[size_t(8 * j + m - 1)], c);
    for (int s = 0; s < 8; ++s) GeDouble(rowBase, rowBase);
  }
  std::vector<TFe> prefix(256);
  prefix[0] = points[0].Z;
  for (size_t i = 1; i < 256; ++i) FeMul(prefix[i], prefix[i - 1], points[i].Z);
  TFe inv;
  FeInvert(inv, prefix[255]);
  for (size_t i = 256; i-- > 0;) {
    TFe zi = inv;
    if (i > 0) {
      FeMul(zi, inv, prefix[i - 1]);
      FeMul(inv, inv, points[i].Z);
    }
    TFe x, y, xy;
    FeMul(x, points[i].X, zi);
    FeMul(y, points[i].Y, zi);
    TGePrecomp& e = Table[i / 8][i % 8];
    FeAdd(e.YpX, y, x);
    FeSub(e.YmX, y, x);
    FeMul(xy, x, y);
    FeMul(e.XY2d, xy, D2);
  }
}

const TEdConstants& Ed() {
  static const TEdConstants constants;
  return constants;
}

// ---------------------------------------------------------------------------------------------
// Scalars modulo L, as 32 bytes little-endian

THxLimbs<4> ScalarLimbs(const Byte* s) {
  THxLimbs<4> r;
  for (int i = 0; i < 4; ++i) r[size_t(i)] = Load64(s + 8 * i);
  return r;
}

void ScalarStore(Byte* s, const THxLimbs<4>& a) {
  for (int i = 0; i < 4; ++i) Store64(s + 8 * i, a[size_t(i)]);
}

// out := the 64 bytes mod L.
void ScalarReduce64(Byte* out, const Byte* h) {
  const THxMontField<4>& f = Ed().Order;
  THxLimbs<4> m, r;
  f.ToMontWide(m, ScalarLimbs(h), ScalarLimbs(h + 32));
  f.FromMont(r, m);
  ScalarStore(out, r);
  WipeBuffer(m.data(), sizeof m);
  WipeBuffer(r.data(), sizeof r);
}

// out := (a b + c) mod L for any three 32-byte values.
void ScalarMulAdd(Byte* out, const Byte* a, const Byte* b, const Byte* c) {
  const THxMontField<4>& f = Ed().Order;
  THxLimbs<4> am, bm, cm, r;
  f.ToMont(am, ScalarLimbs(a));
  f.ToMont(bm, ScalarLimbs(b));
  f.ToMont(cm, ScalarLimbs(c));
  f.Mul(r, am, bm);
  f.Add(r, r, cm);
  f.FromMont(r, r);
  ScalarStore(out, r);
  WipeBuffer(am.data(), sizeof am);
  WipeBuffer(bm.data(), sizeof bm);
  WipeBuffer(cm.data(), sizeof cm);
  WipeBuffer(r.data(), sizeof r);
}

// The 32 bytes are a scalar below L.
bool ScalarIsCanonical(const Byte* s) {
  THxLimbs<4> t;
  return HxSubLimbs(t, ScalarLimbs(s), Ed().OrderLimbs) != 0;
}

// SHA-512 of the concatenated parts.
void Sha512(Byte* out, std::initializer_list<std::pair<const Byte*, size_t>> parts) {
  THash_SHA2_512 h;
  for (const auto& [p, n] : parts) h.TransformBlock(p, 0, Integer(n));
  h.TransformFinalBlock(static_cast<const void*>(nullptr), 0, 0);
  std::memcpy(out, h.Hash().data(), 64);
}

// The clamped scalar and the nonce prefix of a private key.
void ExpandKey(Byte* scalar, Byte* prefix, const Byte* privateKey) {
  Byte h[64];
  Sha512(h, {{privateKey, 32}});
  h[0] &= 248;
  h[31] &= 127;
  h[31] |= 64;
  std::memcpy(scalar, h, 32);
  std::memcpy(prefix, h + 32, 32);
  WipeBuffer(h, sizeof h);
}

}  // namespace

void HxX25519(Byte* out, const Byte* scalar, const Byte* u) {
  X25519Ladder(out, scalar, u);
}

void HxX25519Base(Byte* out, const Byte* scalar) {
  Byte nine[32] = {9};
  X25519Ladder(out, scalar, nine);
}

void HxEd25519PublicKey(Byte* publicKey, const Byte* privateKey) {
  Byte s[32], prefix[32];
  ExpandKey(s, prefix, privateKey);
  TGe a;
  GeScalarMultBase(a, s);
  GeToBytes(publicKey, a);
  WipeBuffer(s, sizeof s);
  WipeBuffer(prefix, sizeof prefix);
}

TBytes HxEd25519Sign(const Byte* privateKey, const Byte* publicKey, const Byte* message,
                     size_t count) {
  Byte s[32], prefix[32], h[64], r[32], k[32];
  ExpandKey(s, prefix, privateKey);
  Sha512(h, {{prefix, 32}, {message, count}});
  ScalarReduce64(r, h);
  TGe rp;
  GeScalarMultBase(rp, r);
  TBytes sig(64);
  GeToBytes(sig.data(), rp);
  Sha512(h, {{sig.data(), 32}, {publicKey, 32}, {message, count}});
  ScalarReduce64(k, h);
  ScalarMulAdd(sig.data() + 32, k, s, r);
  WipeBuffer(s, sizeof s);
  WipeBuffer(prefix, sizeof prefix);
  WipeBuffer(h, sizeof h);
  WipeBuffer(r, sizeof r);
  return sig;
}

bool HxEd25519Verify(const Byte* publicKey, const Byte* message, size_t count,
                     const Byte* signature, size_t signatureLength) {
  if (signatureLength != 64 || !ScalarIsCanonical(signature + 32)) return false;
  const TEdConstants& c = Ed();
  TGe a;
  if (!GeFromBytes(a, publicKey, c)) return false;
  Byte h[64], k[32];
  Sha512(h, {{signature, 32}, {publicKey, 32}, {message, count}});
  ScalarReduce64(k, h);
  // R' = [S]B - [k]A must encode as R.
  FeNeg(a.X, a.X);
  FeNeg(a.T, a.T);
  TGe sb, ka;
  GeScalarMultBase(sb, signature + 32);
  GeScalarMult(ka, k, a);
  TGeCached kac;
  GeToCached(kac, ka, c.D2);
  GeAdd(sb, sb, kac);
  Byte check[32];
  GeToBytes(check, sb);
  return std::memcmp(check, signature, 32) == 0;
}

bool HxEd25519IsValidPublicKey(const Byte* publicKey) {
  TGe a;
  return GeFromBytes(a, publicKey, Ed());
}
