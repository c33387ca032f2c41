#include "security/foundation/HxBigInteger.h"

#include <algorithm>
#include <bit>
#include <mutex>

#include "security/foundation/HxBigInteger_Internal.h"
#include "security/foundation/HxErrors.h"

NY_CLASS_IMPL(TBigInteger, TPersistent)

// ---------------------------------------------------------------------------------------------
// Magnitude routines

TLimbSpan BigMagTrimmed(TLimbSpan a) {
  size_t n = a.size();
  while (n > 0 && a[n - 1] == 0) --n;
  return a.first(n);
}

void BigMagTrim(TLimbArray& a) {
  while (!a.empty() && a.back() == 0) a.pop_back();
}

int BigMagCompare(TLimbSpan a, TLimbSpan b) {
  a = BigMagTrimmed(a);
  b = BigMagTrimmed(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

size_t BigMagBitLength(TLimbSpan a) {
  a = BigMagTrimmed(a);
  if (a.empty()) return 0;
  return 32 * (a.size() - 1) + size_t(std::bit_width(a.back()));
}

TLimbArray BigMagSub(TLimbSpan a, TLimbSpan b) {
  b = BigMagTrimmed(b);
  TLimbArray r(a.size());
  UInt64 borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    UInt64 t = UInt64(a[i]) - (i < b.size() ? b[i] : 0) - borrow;
    r[i] = UInt32(t);
    borrow = t >> 63;
  }
  BigMagTrim(r);
  return r;
}

TLimbArray BigMagMul(TLimbSpan a, TLimbSpan b) {
  a = BigMagTrimmed(a);
  b = BigMagTrimmed(b);
  if (a.empty() || b.empty()) return {};
  TLimbArray r(a.size() + b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == 0) continue;
    UInt64 carry = 0;
    const UInt64 ai = a[i];
    for (size_t j = 0; j < b.size(); ++j) {
      UInt64 t = ai * b[j] + r[i + j] + carry;
      r[i + j] = UInt32(t);
      carry = t >> 32;
    }
    r[i + b.size()] = UInt32(carry);
  }
  BigMagTrim(r);
  return r;
}

TLimbArray BigMagShiftLeft(TLimbSpan a, size_t bits) {
  a = BigMagTrimmed(a);
  if (a.empty()) return {};
  const size_t w = bits / 32;
  const unsigned s = bits % 32;
  TLimbArray r(a.size() + w + 1);
  for (size_t i = 0; i < a.size(); ++i) {
    r[i + w] |= a[i] << s;
    if (s) r[i + w + 1] |= a[i] >> (32 - s);
  }
  BigMagTrim(r);
  return r;
}

TLimbArray BigMagShiftRight(TLimbSpan a, size_t bits) {
  a = BigMagTrimmed(a);
  const size_t w = bits / 32;
  const unsigned s = bits % 32;
  if (w >= a.size()) return {};
  TLimbArray r(a.size() - w);
  for (size_t i = 0; i < r.size(); ++i) {
    UInt32 v = a[i + w] >> s;
    if (s && i + w + 1 < a.size()) v |= a[i + w + 1] << (32 - s);
    r[i] = v;
  }
  BigMagTrim(r);
  return r;
}

void BigMagMulAddSmall(TLimbArray& a, UInt32 mul, UInt32 add) {
  UInt64 carry = add;
  for (UInt32& limb : a) {
    UInt64 t = UInt64(limb) * mul + carry;
    limb = UInt32(t);
    carry = t >> 32;
  }
  if (carry) a.push_back(UInt32(carry));
  BigMagTrim(a);
}

UInt32 BigMagDivSmall(TLimbSpan a, UInt32 d, TLimbArray* q) {
  a = BigMagTrimmed(a);
  if (q) q->assign(a.size(), 0);
  UInt64 rem = 0;
  for (size_t i = a.size(); i-- > 0;) {
    UInt64 cur = (rem << 32) | a[i];
    if (q) (*q)[i] = UInt32(cur / d);
    rem = cur % d;
  }
  if (q) BigMagTrim(*q);
  return UInt32(rem);
}

void BigMagDivMod(TLimbSpan a, TLimbSpan b, TLimbArray* q, TLimbArray* r) {
  a = BigMagTrimmed(a);
  b = BigMagTrimmed(b);
  if (b.empty()) throw EHxError(seInvalidInputArgs);
  if (BigMagCompare(a, b) < 0) {
    if (q) q->clear();
    if (r) r->assign(a.begin(), a.end());
    return;
  }
  if (b.size() == 1) {
    UInt32 rem = BigMagDivSmall(a, b[0], q);
    if (r) {
      r->clear();
      if (rem) r->push_back(rem);
    }
    return;
  }
  // Knuth's long division: shift both so that the divisor's top limb has its top bit set, so
  // that each estimated digit is at most two too large.
  const size_t n = b.size(), m = a.size() - n;
  const int s = std::countl_zero(b[n - 1]);
  auto shl = [s](UInt32 hi, UInt32 lo) { return s ? (hi << s) | (lo >> (32 - s)) : hi; };
  TLimbArray vn(n), un(a.size() + 1);
  for (size_t i = n - 1; i > 0; --i) vn[i] = shl(b[i], b[i - 1]);
  vn[0] = b[0] << s;
  un[a.size()] = s ? a[a.size() - 1] >> (32 - s) : 0;
  for (size_t i = a.size() - 1; i > 0; --i) un[i] = shl(a[i], a[i - 1]);
  un[0] = a[0] << s;

  TLimbArray qq(m + 1);
  const UInt64 top = vn[n - 1], next = vn[n - 2];
  for (size_t j = m + 1; j-- > 0;) {
    const UInt64 num = (UInt64(un[j + n]) << 32) | un[j + n - 1];
    UInt64 qhat = num / top, rhat = num % top;
    while ((qhat >> 32) != 0 || qhat * next > ((rhat << 32) | un[j + n - 2])) {
      --qhat;
      rhat += top;
      if ((rhat >> 32) != 0) break;
    }
    // un[j .. j + n] -= qhat * vn
    UInt64 mulCarry = 0, borrow = 0;
    for (size_t i = 0; i < n; ++i) {
      UInt64 p = qhat * vn[i] + mulCarry;
      mulCarry = p >> 32;
      UInt64 t = UInt64(un[i + j]) - UInt32(p) - borrow;
      un[i + j] = UInt32(t);
      borrow = t >> 63;
    }
    UInt64 t = UInt64(un[j + n]) - mulCarry - borrow;
    un[j + n] = UInt32(t);
    if ((t >> 63) != 0) {
      // One too many: add the divisor back.
      --qhat;
      UInt64 c = 0;
      for (size_t i = 0; i < n; ++i) {
        c += UInt64(un[i + j]) + vn[i];
        un[i + j] = UInt32(c);
        c >>= 32;
      }
      un[j + n] += UInt32(c);
    }
    qq[j] = UInt32(qhat);
  }
  if (q) {
    BigMagTrim(qq);
    *q = std::move(qq);
  }
  if (r) {
    r->assign(n, 0);
    for (size_t i = 0; i < n; ++i) (*r)[i] = s ? (un[i] >> s) | (un[i + 1] << (32 - s)) : un[i];
    BigMagTrim(*r);
  }
}

// ---------------------------------------------------------------------------------------------
// Representation

namespace {

UInt32 DigitValue(char c) {
  if (c >= '0' && c <= '9') return UInt32(c - '0');
  if (c >= 'A' && c <= 'Z') return UInt32(c - 'A' + 10);
  return 9999999;
}

// The most digits of the radix whose value fits in 32 bits, and the radix to that power.
void DigitChunk(UInt32 radix, unsigned& digits, UInt32& power) {
  digits = 1;
  UInt64 p = radix;
  while (p * radix <= 0xFFFFFFFFu) {
    p *= radix;
    ++digits;
  }
  power = UInt32(p);
}

}  // namespace

TBigInteger::TBigInteger() = default;

TBigInteger::~TBigInteger() = default;

bool TBigInteger::IsNegative() const {
  return size_t(used_) < limbs_.size() && limbs_[size_t(used_)] == 0xFFFFFFFFu;
}

TLimbArray TBigInteger::Magnitude() const {
  if (!IsNegative()) {
    TLimbSpan m = BigMagTrimmed(Used());
    return TLimbArray(m.begin(), m.end());
  }
  // Two's complement negation over one limb more than the used ones, whose inverse is 0.
  TLimbArray r(size_t(used_) + 1);
  UInt64 carry = 1;
  for (size_t i = 0; i < r.size(); ++i) {
    carry += UInt32(~LimbAt(i));
    r[i] = UInt32(carry);
    carry >>= 32;
  }
  BigMagTrim(r);
  return r;
}

std::span<const UInt32> TBigInteger::MagnitudeView(TLimbArray& storage) const {
  if (!IsNegative()) return BigMagTrimmed(Used());
  storage = Magnitude();
  return storage;
}

void TBigInteger::SetTwosComplement(TLimbArray&& v) {
  NY_ASSERT(!v.empty() && (v.back() == 0 || v.back() == 0xFFFFFFFFu), "HxBigInteger");
  const UInt32 s = v.back();
  // v[i ..] all equal the sign word.
  size_t i = v.size() - 1;
  while (i > 0 && v[i - 1] == s) --i;
  size_t n;
  if (s == 0)
    n = std::max<size_t>(i, 1);
  else if (i == 0)
    n = 1;  // -1
  else
    n = v[i - 1] != 0 ? i : i + 1;  // the top used limb of a negative value is never 0
  v.resize(n + 1, s);
  limbs_ = std::move(v);
  used_ = Integer(n);
}

void TBigInteger::SetMagnitude(bool negative, TLimbArray&& m) {
  BigMagTrim(m);
  if (!negative || m.empty()) {
    m.push_back(0);
    SetTwosComplement(std::move(m));
    return;
  }
  UInt64 carry = 1;
  for (UInt32& limb : m) {
    carry += UInt32(~limb);
    limb = UInt32(carry);
    carry >>= 32;
  }
  // A non-zero magnitude leaves no carry, so everything above is all ones.
  m.push_back(0xFFFFFFFFu);
  SetTwosComplement(std::move(m));
}

TBigIntegerPtr TBigInteger::FromTwosComplement(TLimbArray&& limbs) {
  auto r = std::make_unique<TBigInteger>();
  r->SetTwosComplement(std::move(limbs));
  return r;
}

TBigIntegerPtr TBigInteger::FromMagnitude(bool negative, TLimbArray&& magnitude) {
  auto r = std::make_unique<TBigInteger>();
  r->SetMagnitude(negative, std::move(magnitude));
  return r;
}

void TBigInteger::TakeValue(TBigInteger& from) {
  ValueChanged();
  limbs_ = std::move(from.limbs_);
  used_ = from.used_;
  from.used_ = 0;
}

void TBigInteger::ValueChanged() {
  if (!barrettReady_.load(std::memory_order_acquire) &&
      !polynomialReady_.load(std::memory_order_acquire))
    return;
  std::lock_guard<TCriticalSection> guard(lock_);
  barrettReady_.store(false, std::memory_order_release);
  polynomialReady_.store(false, std::memory_order_release);
  barrettMu_.reset();
  scratch1_ = TLimbArray();
  scratch2_ = TLimbArray();
  exponents_.clear();
}

int TBigInteger::Compare(const TBigInteger& A, const TBigInteger& B) {
  const bool na = A.IsNegative(), nb = B.IsNegative();
  if (na != nb) return na ? -1 : 1;
  // Same sign: the sign-extended words compare as unsigned numbers.
  for (size_t i = size_t(std::max(A.used_, B.used_)); i-- > 0;) {
    UInt32 a = A.LimbAt(i), b = B.LimbAt(i);
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Construction

TBigIntegerPtr TBigInteger::Create() {
  return std::make_unique<TBigInteger>();
}

TBigIntegerPtr TBigInteger::CreateInt(Int64 Value) {
  return CreateInt64(Value, false);
}

TBigIntegerPtr TBigInteger::CreateInt64(Int64 Value, bool Unsigned) {
  const bool negative = !Unsigned && Value < 0;
  const UInt64 m = negative ? UInt64(0) - UInt64(Value) : UInt64(Value);
  return FromMagnitude(negative, TLimbArray{UInt32(m), UInt32(m >> 32)});
}

TBigIntegerPtr TBigInteger::CreateCopy(const TBigInteger& Source) {
  auto r = std::make_unique<TBigInteger>();
  r->limbs_ = Source.limbs_;
  r->used_ = Source.used_;
  return r;
}

TBigIntegerPtr TBigInteger::CreateFromText(std::string_view Text, Integer Radix) {
  size_t b = 0, e = Text.size();
  while (b < e && static_cast<unsigned char>(Text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(Text[e - 1]) <= 32) --e;
  if (b == e) throw EHxError(seInvalidInputArgs);
  bool negative = false;
  if (Text[b] == '-') {
    negative = true;
    ++b;
  }
  while (b < e && Text[b] == '0') ++b;
  for (size_t i = b; i < e; ++i) {
    char c = Text[i];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (Int64(DigitValue(c)) >= Int64(Radix)) throw EHxError(seInvalidInputArgs);
  }
  // Every remaining digit is below Radix and at least one is not 0, so Radix is 2 or more.
  TLimbArray m;
  if (b < e) {
    unsigned chunkDigits;
    UInt32 chunkPower;
    DigitChunk(UInt32(Radix), chunkDigits, chunkPower);
    for (size_t i = b; i < e;) {
      unsigned k = 0;
      UInt32 chunk = 0, power = 1;
      for (; k < chunkDigits && i < e; ++k, ++i) {
        char c = Text[i];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        chunk = chunk * UInt32(Radix) + DigitValue(c);
        power *= UInt32(Radix);
      }
      BigMagMulAddSmall(m, k == chunkDigits ? chunkPower : power, chunk);
    }
  }
  if (negative && m.empty()) throw EHxError(seNegativeUnderflow);
  return FromMagnitude(negative, std::move(m));
}

TBigIntegerPtr TBigInteger::CreateFromBytes(const TBytes& Data) {
  return CreateFromBytesRange(Data, 0, Integer(Data.size()));
}

TBigIntegerPtr TBigInteger::CreateFromBytesRange(const TBytes& Data, Integer Offset,
                                                 Integer Count) {
  if (Offset < 0 || Count < 0 || Int64(Data.size()) < Int64(Offset) + Count)
    throw EHxError(seInvalidInputArgs);
  TLimbArray m((size_t(Count) + 3) / 4);
  // Byte i from the end of the range is bit 8i of the number.
  for (size_t i = 0; i < size_t(Count); ++i)
    m[i / 4] |= UInt32(Data[size_t(Offset) + size_t(Count) - 1 - i]) << (8 * (i % 4));
  return FromMagnitude(false, std::move(m));
}

TBigIntegerPtr TBigInteger::CreateFromLimbs(std::span<const UInt32> Limbs) {
  TLimbArray m(Limbs.rbegin(), Limbs.rend());
  return FromMagnitude(false, std::move(m));
}

TBigIntegerPtr TBigInteger::CreateFromLimbs(std::initializer_list<UInt32> Limbs) {
  return CreateFromLimbs(std::span<const UInt32>(Limbs.begin(), Limbs.size()));
}

// ---------------------------------------------------------------------------------------------
// Conversion and inspection

AnsiString TBigInteger::ToString() const {
  return ToStringRadix(10);
}

AnsiString TBigInteger::ToStringRadix(Integer Radix) const {
  if (Radix < 2 || Radix > 36) throw EHxError(seInvalidBigIntegerRadix);
  if (used_ == 0) return AnsiString();
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  TLimbArray m = Magnitude();
  if (m.empty()) return "0";
  unsigned chunkDigits;
  UInt32 chunkPower;
  DigitChunk(UInt32(Radix), chunkDigits, chunkPower);
  AnsiString text;  // least significant digit first
  TLimbArray q;
  while (!m.empty()) {
    UInt32 rem = BigMagDivSmall(m, chunkPower, &q);
    m.swap(q);
    for (unsigned k = 0; k < chunkDigits && (rem != 0 || !m.empty()); ++k) {
      text.push_back(kDigits[rem % UInt32(Radix)]);
      rem /= UInt32(Radix);
    }
  }
  if (IsNegative()) text.push_back('-');
  std::reverse(text.begin(), text.end());
  return text;
}

TBytes TBigInteger::GetBytes() const {
  return GetBytesPadded(-1);
}

TBytes TBigInteger::GetBytesPadded(Integer Count) const {
  if (Count == 0 || Count < -1) throw EHxError(seInvalidInputArgs);
  const Integer bits = BitCount();
  if (bits == 0) return TBytes(Count == -1 ? 1 : size_t(Count), 0);
  const Integer length = (bits + 7) / 8;
  if (Count == -1)
    Count = length;
  else if (Count < length)
    throw EHxError(seInvalidInputArgs);
  TBytes out(static_cast<size_t>(Count), 0);
  for (size_t i = 0; i < size_t(length); ++i)
    out[size_t(Count) - 1 - i] = Byte(limbs_[i / 4] >> (8 * (i % 4)));
  return out;
}

TBytes TBigInteger::GetBytesLE() const {
  const Integer bits = BitCount();
  if (bits == 0) return TBytes(1, 0);
  TBytes out(size_t(bits + 7) / 8);
  for (size_t i = 0; i < out.size(); ++i) out[i] = Byte(limbs_[i / 4] >> (8 * (i % 4)));
  return out;
}

std::vector<UInt32> TBigInteger::GetLimbs() const {
  return std::vector<UInt32>(limbs_.begin(), limbs_.begin() + used_);
}

Integer TBigInteger::GetIntValue() const {
  return used_ == 0 ? 0 : Integer(limbs_[0]);
}

Int64 TBigInteger::GetInt64Value() const {
  if (used_ == 0) return 0;
  if (used_ == 1) return Int64(UInt64(limbs_[0]));
  return Int64(UInt64(limbs_[0]) | (UInt64(limbs_[1]) << 32));
}

Integer TBigInteger::BitCount() const {
  if (used_ == 0) return 0;
  if (IsNegative()) throw EHxError(seNegativeUnderflow);
  return Integer(BigMagBitLength(Used()));
}

bool TBigInteger::TestBit(UInt32 Bit) const {
  const size_t w = Bit / 32;
  if (w >= size_t(used_) || w >= limbs_.size()) return false;
  return ((limbs_[w] >> (Bit % 32)) & 1) != 0;
}

bool TBigInteger::IsOdd() const {
  return used_ > 0 && (limbs_[0] & 1) != 0;
}

bool TBigInteger::IsZeroOrNegative() const {
  return IsNegative() || used_ == 0 || (used_ == 1 && limbs_[0] == 0);
}

TBytes TBigInteger::BytesFromLittleEndian(const TBytes& Src, Integer Offset, Integer Count) {
  if (Offset < 0 || Count < 0 || Int64(Src.size()) < Int64(Offset) + Count)
    throw EHxError(seInvalidInputArgs);
  while (Count > 1 && Src[size_t(Offset + Count - 1)] == 0) --Count;
  TBytes out(static_cast<size_t>(Count));
  for (size_t i = 0; i < out.size(); ++i) out[i] = Src[size_t(Offset) + out.size() - 1 - i];
  return out;
}

TBytes TBigInteger::ReverseBytes(const TBytes& Src) {
  return BytesFromLittleEndian(Src, 0, Integer(Src.size()));
}

Integer TBigInteger::WriteBytesLE(const TBigInteger& Value, TBytes& Dest, Integer Offset) {
  const TBytes bytes = Value.GetBytes();
  if (Offset < 0 || Int64(Dest.size()) < Int64(Offset) + Int64(bytes.size()))
    throw EHxError(seInvalidInputArgs);
  for (size_t i = 0; i < bytes.size(); ++i) Dest[size_t(Offset) + i] = bytes[bytes.size() - 1 - i];
  return Integer(bytes.size());
}

// ---------------------------------------------------------------------------------------------
// Comparison

bool TBigInteger::IsEqual(const TBigInteger& Other) const {
  return Compare(*this, Other) == 0;
}
bool TBigInteger::IsNotEqual(const TBigInteger& Other) const {
  return Compare(*this, Other) != 0;
}
bool TBigInteger::IsGreater(const TBigInteger& Other) const {
  return Compare(*this, Other) > 0;
}
bool TBigInteger::IsLess(const TBigInteger& Other) const {
  return Compare(*this, Other) < 0;
}
bool TBigInteger::IsGreaterOrEqual(const TBigInteger& Other) const {
  return Compare(*this, Other) >= 0;
}
bool TBigInteger::IsLessOrEqual(const TBigInteger& Other) const {
  return Compare(*this, Other) <= 0;
}

TBigIntegerPtr TBigInteger::Max(const TBigInteger& Other) const {
  return CreateCopy(Compare(*this, Other) > 0 ? *this : Other);
}

TBigIntegerPtr TBigInteger::Min(const TBigInteger& Other) const {
  return CreateCopy(Compare(*this, Other) < 0 ? *this : Other);
}

// ---------------------------------------------------------------------------------------------
// Arithmetic

TBigIntegerPtr TBigInteger::Add(const TBigInteger& Other) const {
  // One limb more than the longer operand holds the sum; the next is its sign word.
  const size_t n = size_t(std::max(used_, Other.used_)) + 2;
  TLimbArray v(n);
  UInt64 carry = 0;
  for (size_t i = 0; i < n; ++i) {
    carry += UInt64(LimbAt(i)) + Other.LimbAt(i);
    v[i] = UInt32(carry);
    carry >>= 32;
  }
  return FromTwosComplement(std::move(v));
}

TBigIntegerPtr TBigInteger::Subtract(const TBigInteger& Other) const {
  const size_t n = size_t(std::max(used_, Other.used_)) + 2;
  TLimbArray v(n);
  UInt64 borrow = 0;
  for (size_t i = 0; i < n; ++i) {
    UInt64 t = UInt64(LimbAt(i)) - Other.LimbAt(i) - borrow;
    v[i] = UInt32(t);
    borrow = t >> 63;
  }
  return FromTwosComplement(std::move(v));
}

TBigIntegerPtr TBigInteger::Multiply(const TBigInteger& Other) const {
  TLimbArray sa, sb;
  TLimbArray p = BigMagMul(MagnitudeView(sa), Other.MagnitudeView(sb));
  return FromMagnitude(IsNegative() != Other.IsNegative(), std::move(p));
}

TBigIntegerPtr TBigInteger::Divide(const TBigInteger& Other) const {
  TLimbArray sa, sb, q;
  BigMagDivMod(MagnitudeView(sa), Other.MagnitudeView(sb), &q, nullptr);
  return FromMagnitude(IsNegative() != Other.IsNegative(), std::move(q));
}

TBigIntegerPtr TBigInteger::Modulo(const TBigInteger& Other) const {
  TLimbArray sa, sb, r;
  TLimbSpan b = Other.MagnitudeView(sb);
  BigMagDivMod(MagnitudeView(sa), b, nullptr, &r);
  if (IsNegative() && !r.empty()) r = BigMagSub(b, r);
  return FromMagnitude(false, std::move(r));
}

TBigIntegerPtr TBigInteger::AddInt(Int64 Value) const {
  return Add(*CreateInt(Value));
}
TBigIntegerPtr TBigInteger::SubtractInt(Int64 Value) const {
  return Subtract(*CreateInt(Value));
}
TBigIntegerPtr TBigInteger::MultiplyInt(Int64 Value) const {
  return Multiply(*CreateInt(Value));
}
TBigIntegerPtr TBigInteger::ModuloInt(Int64 Value) const {
  return Modulo(*CreateInt(Value));
}

TBigIntegerPtr TBigInteger::Negate() const {
  return FromMagnitude(!IsNegative(), Magnitude());
}

TBigIntegerPtr TBigInteger::Abs() const {
  return FromMagnitude(false, Magnitude());
}

TBigIntegerPtr TBigInteger::ShiftLeft(Integer Bits) const {
  if (Bits < 0) throw EHxError(seInvalidInputArgs);
  TLimbArray s;
  return FromMagnitude(IsNegative(), BigMagShiftLeft(MagnitudeView(s), size_t(Bits)));
}

TBigIntegerPtr TBigInteger::ShiftRight(Integer Bits) const {
  if (Bits < 0) throw EHxError(seInvalidInputArgs);
  TLimbArray s;
  TLimbSpan m = MagnitudeView(s);
  TLimbArray q = BigMagShiftRight(m, size_t(Bits));
  if (!IsNegative()) return FromMagnitude(false, std::move(q));
  // floor(-m / 2^k) = -ceil(m / 2^k): one more when a set bit was shifted out.
  const size_t w = size_t(Bits) / 32, rest = size_t(Bits) % 32;
  bool lost = false;
  for (size_t i = 0; i < std::min(w, m.size()) && !lost; ++i) lost = m[i] != 0;
  if (!lost && rest && w < m.size()) lost = (m[w] & ((UInt32(1) << rest) - 1)) != 0;
  if (lost) BigMagMulAddSmall(q, 1, 1);
  return FromMagnitude(true, std::move(q));
}

namespace {

template <class Op>
TLimbArray BitwiseLimbs(size_t n, Op op) {
  TLimbArray v(n);
  for (size_t i = 0; i < n; ++i) v[i] = op(i);
  return v;
}

}  // namespace

TBigIntegerPtr TBigInteger::BitOr(const TBigInteger& Other) const {
  return FromTwosComplement(BitwiseLimbs(size_t(std::max(used_, Other.used_)) + 1,
                                         [&](size_t i) { return LimbAt(i) | Other.LimbAt(i); }));
}

TBigIntegerPtr TBigInteger::BitAnd(const TBigInteger& Other) const {
  return FromTwosComplement(BitwiseLimbs(size_t(std::max(used_, Other.used_)) + 1,
                                         [&](size_t i) { return LimbAt(i) & Other.LimbAt(i); }));
}

TBigIntegerPtr TBigInteger::BitXor(const TBigInteger& Other) const {
  return FromTwosComplement(BitwiseLimbs(size_t(std::max(used_, Other.used_)) + 1,
                                         [&](size_t i) { return LimbAt(i) ^ Other.LimbAt(i); }));
}

// ---------------------------------------------------------------------------------------------
// In place

void TBigInteger::SetToZero() {
  ValueChanged();
  limbs_ = TLimbArray(2, 0);
  used_ = 1;
}

void TBigInteger::Normalize() {
  if (used_ == 0) return;
  TLimbArray v(limbs_.begin(), limbs_.begin() + used_);
  v.push_back(SignWord());
  SetTwosComplement(std::move(v));
}

void TBigInteger::ShiftRightOne() {
  TakeValue(*ShiftRight(1));
}

void TBigInteger::SetBit(UInt32 Bit) {
  const size_t w = Bit / 32;
  TLimbArray v(std::max(size_t(used_), w + 1) + 1);
  for (size_t i = 0; i < v.size(); ++i) v[i] = LimbAt(i);
  v[w] |= UInt32(1) << (Bit % 32);
  ValueChanged();
  SetTwosComplement(std::move(v));
}

void TBigInteger::XorInPlace(const TBigInteger& Other) {
  TakeValue(*BitXor(Other));
}

void TBigInteger::Assign(const TPersistent* Source) {
  const TBigInteger* src =
      Is<TBigInteger>(Source) ? static_cast<const TBigInteger*>(Source) : nullptr;
  if (!src) {
    TPersistent::Assign(Source);
    return;
  }
  if (src == this) return;
  TLimbArray copy = src->limbs_;
  ValueChanged();
  limbs_ = std::move(copy);
  used_ = src->used_;
}

// ---------------------------------------------------------------------------------------------
// Division procedures

void TBigInteger::DivideSingleLimb(const TBigInteger& Dividend, const TBigInteger& Divisor,
                                   TBigInteger& Quotient, TBigInteger& Remainder) {
  if (Dividend.IsNegative() || Divisor.IsNegative()) throw EHxError(seInvalidInputArgs);
  TLimbSpan b = BigMagTrimmed(Divisor.Used());
  if (b.size() != 1) throw EHxError(seInvalidInputArgs);
  TLimbArray q, r;
  UInt32 rem = BigMagDivSmall(Dividend.Used(), b[0], &q);
  if (rem) r.push_back(rem);
  Quotient.ValueChanged();
  Quotient.SetMagnitude(false, std::move(q));
  Remainder.ValueChanged();
  Remainder.SetMagnitude(false, std::move(r));
}

void TBigInteger::DivideMultiLimb(const TBigInteger& Dividend, const TBigInteger& Divisor,
                                  TBigInteger& Quotient, TBigInteger& Remainder) {
  if (Dividend.IsNegative() || Divisor.IsNegative()) throw EHxError(seInvalidInputArgs);
  TLimbSpan b = BigMagTrimmed(Divisor.Used());
  if (b.size() < 2) throw EHxError(seInvalidInputArgs);
  TLimbArray q, r;
  BigMagDivMod(Dividend.Used(), b, &q, &r);
  Quotient.ValueChanged();
  Quotient.SetMagnitude(false, std::move(q));
  Remainder.ValueChanged();
  Remainder.SetMagnitude(false, std::move(r));
}
