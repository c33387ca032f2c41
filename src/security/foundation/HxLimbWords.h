#pragma once
// Word steps shared by the big integers and the fixed-size fields: the 128-bit product type, the
// multiply-accumulate of the limb loops, and the masks of the code that must not branch on
// secret values.

#include "rtl/System.h"

__extension__ using THxUInt128 = unsigned __int128;

// Keeps the optimiser from turning a mask back into a branch.
template <class T>
inline T HxValueBarrier(T v) {
  __asm__("" : "+r"(v));
  return v;
}

// All ones when v is 0, else 0.
inline UInt64 HxZeroMask(UInt64 v) {
  v = HxValueBarrier(v);
  return ((v | (0 - v)) >> 63) - 1;
}

// (carry, t) := t + a * b + carry, in 64-bit halves: the compilers turn this into add-with-carry
// chains, where a 128-bit sum of three terms costs several more instructions.
[[gnu::always_inline]] inline void HxMulAdd(UInt64& t, UInt64 a, UInt64 b, UInt64& carry) {
  const THxUInt128 p = THxUInt128(a) * b;
  UInt64 lo = UInt64(p), hi = UInt64(p >> 64);
  lo += t;
  hi += lo < t;
  lo += carry;
  hi += lo < carry;
  t = lo;
  carry = hi;
}
