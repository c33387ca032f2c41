// Big integers from text in every radix and from bytes: a value reads back from its own text
// and bytes, its text is the canonical form of the input, and the arithmetic on two values read
// keeps the identities it must (sums and differences, products and quotients, remainders,
// shifts, exclusive or, the greatest common divisor, reduction and modular powers).
//
// Input: an options byte (bits 0-5: radix 2 to 36 for the first text, 10 for the second; bit 6:
// the rest is two byte strings instead), then two values parted by ";".

#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "rtl/Classes.h"
#include "security/foundation/HxBigInteger.h"

namespace {

using TBig = TBigIntegerPtr;

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// The text ToStringRadix writes for the value of a valid text: blanks gone, upper case, no
// leading zeros, "-" only before a value that is not zero. False for a text that is not valid.
bool Canonical(std::string_view t, int radix, std::string& out) {
  while (!t.empty() && static_cast<unsigned char>(t.front()) <= 32) t.remove_prefix(1);
  while (!t.empty() && static_cast<unsigned char>(t.back()) <= 32) t.remove_suffix(1);
  bool negative = false;
  if (!t.empty() && t.front() == '-') negative = true, t.remove_prefix(1);
  if (t.empty()) return false;
  for (char c : t)
    if (DigitValue(c) >= radix) return false;
  while (t.size() > 1 && t.front() == '0') t.remove_prefix(1);
  out.clear();
  if (negative && t != "0") out = "-";
  for (char c : t) out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return true;
}

std::string Show(const TBigInteger& v) {
  return v.ToString();
}

void Same(const char* what, const TBigInteger& a, const TBigInteger& b) {
  if (!a.IsEqual(b)) fuzz::Fail(what, Show(a) + " vs " + Show(b));
}

void CheckArithmetic(const TBigInteger& a, const TBigInteger& b) {
  const TBig zero = TBigInteger::CreateInt(0);
  Same("(a + b) - b", *a.Add(b)->Subtract(b), a);
  Same("a - b + b", *a.Subtract(b)->Add(b), a);
  Same("a + b = b + a", *a.Add(b), *b.Add(a));
  Same("a * b = b * a", *a.Multiply(b), *b.Multiply(a));
  Same("-(-a)", *a.Negate()->Negate(), a);
  Same("a xor b xor b", *a.BitXor(b)->BitXor(b), a);
  Same("(a or b) - (a and b) = a xor b", *a.BitOr(b)->Subtract(*a.BitAnd(b)), *a.BitXor(b));
  for (Integer bits : {0, 1, 31, 32, 33, 100}) {
    Same("(a << k) >> k", *a.ShiftLeft(bits)->ShiftRight(bits), a);
    Same("a << k = a * 2^k", *a.ShiftLeft(bits),
         *a.Multiply(*TBigInteger::CreateInt(1)->ShiftLeft(bits)));
  }
  if (b.IsEqual(*zero)) return;
  // Truncated quotient, remainder from 0 to |b| - 1.
  const TBig q = a.Divide(b);
  const TBig rest = a.Subtract(*q->Multiply(b));
  FUZZ_CHECK(rest->Abs()->IsLess(*b.Abs()), Show(a) + " / " + Show(b));
  FUZZ_CHECK(rest->IsEqual(*zero) || rest->IsNegative() == a.IsNegative(),
             "the quotient is not truncated toward zero: " + Show(a) + " / " + Show(b));
  const TBig m = a.Modulo(b);
  FUZZ_CHECK(!m->IsNegative() && m->IsLess(*b.Abs()), Show(a) + " mod " + Show(b));
  Same("a mod b", *m, *rest->Add(*b.Abs())->Modulo(*b.Abs()));
  Same("(a * b) / b", *a.Multiply(b)->Divide(b), a);
  const TBig g = a.Gcd(b);
  FUZZ_CHECK(!g->IsZeroOrNegative(), "gcd");
  FUZZ_CHECK(a.Modulo(*g)->IsEqual(*zero) && b.Modulo(*g)->IsEqual(*zero),
             "gcd does not divide: " + Show(*g));
  // Reduction by a positive modulus.
  const TBig modulus = b.Abs();
  const TBig square = a.Multiply(a);
  Same(
      "Barrett reduction",
      *[&] {
        modulus->PrepareBarrett();
        return square->BarrettReduce(*modulus);
      }(),
      *square->Modulo(*modulus));
  Same("MulMod", *a.Abs()->MulMod(*a.Abs(), *modulus), *square->Modulo(*modulus));
  if (!a.IsNegative()) {
    const TBig three = TBigInteger::CreateInt(3);
    Same("a^3 mod m", *a.ModPow(*three, *modulus), *a.Multiply(a)->Multiply(a)->Modulo(*modulus));
  }
  if (g->IsEqual(*TBigInteger::CreateInt(1)) && modulus->IsGreater(*TBigInteger::CreateInt(1))) {
    const TBig inverse = a.Modulo(*modulus)->ModInverse(*modulus);
    Same("a * a^-1 mod m", *a.Multiply(*inverse)->Modulo(*modulus), *TBigInteger::CreateInt(1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const Byte options = in.Byte();
  const Integer radix = 2 + (options & 63) % 35;
  const std::string_view first = in.Until(';');
  const std::string_view second = in.TakeRest();
  if (first.size() > 600 || second.size() > 600) return 0;  // the arithmetic is quadratic

  TBig a, b;
  if (fuzz::Input::Bit(options, 6)) {
    // Unsigned big-endian bytes.
    const TBytes bytesA(first.begin(), first.end()), bytesB(second.begin(), second.end());
    a = TBigInteger::CreateFromBytes(bytesA);
    b = TBigInteger::CreateFromBytes(bytesB);
    TBytes minimal(bytesA.begin(), bytesA.end());
    while (minimal.size() > 1 && minimal.front() == 0) minimal.erase(minimal.begin());
    if (minimal.empty()) minimal.push_back(0);
    FUZZ_CHECK(a->GetBytes() == minimal, "minimal bytes");
    FUZZ_CHECK(TBigInteger::ReverseBytes(a->GetBytesLE()) == minimal, "little-endian bytes");
    Same("bytes back",
         *TBigInteger::CreateFromBytes(a->GetBytesPadded(static_cast<Integer>(minimal.size()) + 3)),
         *a);
  } else {
    std::string canonical;
    const bool valid = Canonical(first, static_cast<int>(radix), canonical);
    const bool ok = fuzz::Guarded([&] { a = TBigInteger::CreateFromText(first, radix); });
    // "-0" is refused as an underflow.
    if (ok) FUZZ_CHECK(valid, std::string(first));
    if (!ok) FUZZ_CHECK(!valid || canonical == "0", std::string(first));
    if (!ok) return 0;
    fuzz::Same("canonical text", a->ToStringRadix(radix), canonical);
    Same("decimal text back", *TBigInteger::CreateFromText(a->ToString(), 10), *a);
    for (Integer r : {2, 16, 36})
      Same("text back", *TBigInteger::CreateFromText(a->ToStringRadix(r), r), *a);
    if (!fuzz::Guarded([&] { b = TBigInteger::CreateFromText(second, 10); })) return 0;
  }
  CheckArithmetic(*a, *b);
  CheckArithmetic(*b, *a);
  return 0;
}
