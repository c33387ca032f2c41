// deps: security_foundation
// Modular exponentiation with full-size exponents: TBigInteger::ModPow against the built-in pow
// of the system's python3 on the same operands, measured in the same run. The peer's result is
// compared with ours, so a wrong answer cannot pass as a fast one.
//
// Ours: the best time of one ModPow call (the modulus's Barrett cache is already built).
// Peer: `python3 -c` running timeit on pow(b, e, m) with the operands passed as hexadecimal.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchUtil.h"
#include "security/foundation/HxBigInteger.h"
#include "security/foundation/HxUtils_Modp.h"

namespace {

// Deterministic bytes, so that every run measures the same operands.
TBytes Pattern(size_t count, UInt64 seed) {
  TBytes b(count);
  UInt64 x = seed;
  for (Byte& v : b) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    v = Byte(x >> 56);
  }
  return b;
}

// A value of exactly `bits` bits; a modulus is made odd or even.
enum TParity { pAny, pOdd, pEven };
TBigIntegerPtr Operand(Integer bits, UInt64 seed, TParity parity = pAny) {
  auto x = TBigInteger::CreateFromBytes(Pattern(size_t(bits) / 8, seed));
  x->SetBit(UInt32(bits - 1));
  if (parity == pOdd) x->SetBit(0);
  if (parity == pEven && x->IsOdd()) x = x->SubtractInt(1);
  return x;
}

struct Peer {
  double seconds = 0;  // 0 when python3 could not run
  std::string result;  // pow(b, e, m) in upper-case hexadecimal
};

Peer RunPython(const TBigInteger& b, const TBigInteger& e, const TBigInteger& m) {
  std::string cmd =
      "python3 -c 'import sys, timeit\n"
      "b, e, m = (int(x, 16) for x in sys.argv[1:4])\n"
      "r = pow(b, e, m)\n"
      "n = 1\n"
      "while timeit.timeit(lambda: pow(b, e, m), number=n) < 0.2: n *= 2\n"
      "t = min(timeit.repeat(lambda: pow(b, e, m), number=n, repeat=5)) / n\n"
      "print(format(r, \"X\"), t)' ";
  cmd += b.ToStringRadix(16) + " " + e.ToStringRadix(16) + " " + m.ToStringRadix(16) + " 2>&1";
  Peer peer;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return peer;
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (pclose(p) != 0) return peer;
  size_t sp = out.find(' ');
  if (sp == std::string::npos) return peer;
  peer.result = out.substr(0, sp);
  peer.seconds = std::strtod(out.c_str() + sp + 1, nullptr);
  return peer;
}

struct Case {
  const char* label;
  TBigIntegerPtr base, exponent, modulus;
};

}  // namespace

int main() {
  Case cases[] = {
      {"2048-bit odd modulus", Operand(2040, 1), Operand(2048, 2), Operand(2048, 3, pOdd)},
      {"4096-bit odd modulus", Operand(4088, 4), Operand(4096, 5), Operand(4096, 6, pOdd)},
      {"MODP 2048, base 2", TBigInteger::CreateInt(2), Operand(2048, 7),
       TBigInteger::CreateCopy(*ModpPrime2048)},
      {"2048-bit even modulus", Operand(2040, 8), Operand(2048, 9), Operand(2048, 10, pEven)},
  };
  std::printf("ModPow with full-size exponents, milliseconds per call, best of several runs\n");
  std::printf("%-24s %10s %10s %8s  %s\n", "operands", "ours", "python3", "ratio", "note");
  int failures = 0;
  for (Case& c : cases) {
    TBigIntegerPtr result = c.base->ModPow(*c.exponent, *c.modulus);
    double ours = TimeBest([&] { c.base->ModPow(*c.exponent, *c.modulus); }, 1.0);
    Peer peer = RunPython(*c.base, *c.exponent, *c.modulus);
    if (peer.seconds <= 0) {
      std::printf("%-24s %10.3f %10s %8s  python3 did not run\n", c.label, ours * 1e3, "-", "-");
      continue;
    }
    const bool same = peer.result == result->ToStringRadix(16);
    failures += !same;
    std::printf("%-24s %10.3f %10.3f %8.2f  %s\n", c.label, ours * 1e3, peer.seconds * 1e3,
                peer.seconds / ours, same ? "same result" : "RESULTS DIFFER");
  }
  return failures ? 1 : 0;
}
