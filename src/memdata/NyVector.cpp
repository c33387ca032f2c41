/*
 * Stores vector column values as packed elements and reads or writes them as numbers, text,
 * variants, raw bytes or whole arrays. A vector owns one value store whose class follows from its
 * data type; the store knows element size and conversion, while the vector handles positions,
 * dimensions and type checks. In a dense vector a position maps straight to a slot, position minus
 * low index. In a sparse vector a sorted position list runs parallel to the store, so slot i of
 * both belongs to the same element and each change must keep them in step. Sparse bulk loads
 * append first and sort once when the update ends.
 */
#include "memdata/NyVector.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <type_traits>

#include "rtl/Classes.h"
#include "rtl/Memory.h"
#include "rtl/SysUtils.h"

namespace {

constexpr const char* kUnit = "NyVector";

// The default settings with "." as decimal separator, shared read-only by the vectors.
std::shared_ptr<const TFormatSettings> SettingsWithDecimalSeparator(char separator) {
  // Builds a fresh copy of the defaults and returns it as const, so nobody holding the pointer can
  // alter settings that other vectors share.
  auto make = [](char sep) {
    auto fs = std::make_shared<TFormatSettings>(DefaultFormatSettings());
    fs->DecimalSeparator = sep;
    return std::shared_ptr<const TFormatSettings>(std::move(fs));
  };
  if (separator == '.') {
    // Built on the first call and shared from then on; a separator other than "." gets its own
    // copy on each call.
    static const std::shared_ptr<const TFormatSettings> dot = make('.');
    return dot;
  }
  return make(separator);
}

// Narrowing with IEEE overflow: beyond the target's largest value by half a unit or more gives
// an infinity (the conversion itself would be undefined there).
template <class To, class From>
To Narrow(From v) {
  using Limits = std::numeric_limits<To>;
  // From Double to Single, largest is 2^128 - 2^104 and limit adds half of the last unit, 2^103. A
  // value between the two rounds back to largest; from limit on it becomes an infinity.
  static const From largest = static_cast<From>(Limits::max());
  static const From limit =
      largest + std::ldexp(From(1), Limits::max_exponent - Limits::digits - 1);
  // Infinities and NaN fail this test and go to the plain cast, which is defined for them.
  if (std::isfinite(v) && std::fabs(v) > largest) {
    const To magnitude = std::fabs(v) >= limit ? Limits::infinity() : Limits::max();
    return v > 0 ? magnitude : -magnitude;
  }
  return static_cast<To>(v);
}

// Float texts: trimmed, read with the settings; beyond the type's range an infinity.
Double ParseDouble(std::string_view text, const TFormatSettings& fs) {
  // The first attempt reads straight into a Double. Only if that fails is the text read again
  // through StrToFloat and narrowed, so a number too large for a Double ends as an infinity and
  // not as an error.
  AnsiString t = Trim(text);
  Double d;
  if (TryStrToFloat(t, d, fs)) return d;
  return Narrow<Double>(StrToFloat(t, fs));  // raises the conversion error for no number
}
// Reads as Double first and then narrows, so "1e39" gives an infinity.
Single ParseSingle(std::string_view text, const TFormatSettings& fs) {
  return Narrow<Single>(ParseDouble(text, fs));
}
// Integer texts: the low 8 bits of the 32-bit value.
Byte ParseLowByte(std::string_view text) {
  // "300" gives 44 and "-1" gives 255; a signed target reinterprets the same bits.
  return static_cast<Byte>(StrToInt(Trim(text)) & 0xFF);
}

// precision fills the "*" of the format and is the number of digits after the decimal separator
// taken from fs.
AnsiString FloatText(Extended v, Int32 precision, const TFormatSettings& fs) {
  return Format("%.*f", {precision, v}, fs);
}

// Returns -1, 0 or 1 by using only "<", so two values that are not ordered either way count as
// equal.
template <class T>
Int32 Sign3(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Store of the same class as self, for element compares.
template <class S>
const S& SameStore(const TNyVectorValue& other) {
  // The class test has to come before the cast, because static_cast itself checks nothing.
  if (!Is<S>(&other)) throw Exception(SInvalidVectorCompareType);
  return static_cast<const S&>(other);
}

// Clamps instead of wrapping, so an oversized array can't turn into a small or negative count;
// SetDimensions then refuses it if it exceeds the vector's maximum.
Int32 ToInt32Size(size_t n) {
  return n > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<Int32>(n);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// binary16

Word SingleToHalf(Single value) {
  // Works on the bits: the sign moves from bit 31 to bit 15, the exponent bias changes from 127 to
  // 15, and the fraction shrinks from 23 to 10 bits, rounded on the highest dropped bit, 0x1000.
  // For 1.0 the exponent field is 127, so e is 15 and the result is 0x3C00.
  const UInt32 f = std::bit_cast<UInt32>(value);
  const UInt32 s = (f >> 16) & 0x8000;
  const UInt32 exponentField = (f >> 23) & 0xFF;
  Int32 e = static_cast<Int32>(exponentField) - 127 + 15;
  UInt32 m = f & 0x7FFFFF;

  // The addition (not an "or") lets the carry through: just below 2.0, m is 0x7FFFFF, the rounded
  // fraction is 0x400, and 0x3C00 + 0x400 gives 0x4000, which is 2.0. With e at most 29 the carry
  // can't reach the infinity exponent, which is why e = 30 is handled further down.
  if (e > 0 && e < 30)  // the rounding carry may raise the exponent
    return static_cast<Word>(s | ((static_cast<UInt32>(e) << 10) + ((m + 0x1000) >> 13)));
  if (f == 0) return 0;
  // Too small for a normal half. Below e = -10 even rounding can't reach the smallest subnormal,
  // so the result is a plain zero without sign, negative zero included.
  if (e <= 0) {
    if (e < -10) return 0;
    // Subnormals have no implied leading one, so it is put back and shifted into the fraction. For
    // 2^-25, e is -10, m becomes 0x1000, rounds up to 0x3000 and yields 1, the smallest subnormal.
    m = (m | 0x800000) >> (1 - e);
    if (m & 0x1000) m += 0x2000;  // a carry gives the smallest normal number
    return static_cast<Word>(s | (m >> 13));
  }
  // The all-ones exponent marks infinity (zero fraction) or NaN (any other fraction); both keep
  // their sign.
  if (exponentField == 0xFF) {
    if (m == 0) return static_cast<Word>(s | 0x7C00);
    // A payload only in the dropped bits would turn the NaN into an infinity: keep it quiet.
    UInt32 payload = m >> 13;
    if (payload == 0) payload = 0x200;
    return static_cast<Word>(s | 0x7C00 | payload);
  }
  // Only finite values with e of 30 or more get here. 65520 has m = 0x7FF000, which rounds up to
  // 0x801000, so e becomes 31 and the result is infinity; 65519 doesn't round up and gives 0x7BFF,
  // which is 65504.
  if (m & 0x1000) {
    m += 0x2000;
    if (m & 0x800000) {
      m = 0;
      ++e;
    }
  }
  if (e > 30) return static_cast<Word>(s | 0x7C00);
  return static_cast<Word>(s | (static_cast<UInt32>(e) << 10) | (m >> 13));
}

Single HalfToSingle(Word value) {
  // Widening is exact, since each half value has a Single representation; no rounding is needed.
  const UInt32 s = static_cast<UInt32>(value & 0x8000) << 16;
  Int32 e = (value >> 10) & 0x1F;
  UInt32 m = value & 0x3FF;
  if (e == 0) {
    // A zero keeps its sign.
    if (m == 0) return std::bit_cast<Single>(s);
    e = 1;
    // Normalises a subnormal by shifting until the leading one reaches bit 10; m is not zero here,
    // so the loop ends. For 0x0001 it shifts ten times, e becomes -9 and the exponent field 103,
    // which is 2^-24.
    while (!(m & 0x400)) {
      m <<= 1;
      --e;
    }
    m &= 0x3FF;
    return std::bit_cast<Single>(s | (static_cast<UInt32>(e + 112) << 23) | (m << 13));
  }
  // Infinity and NaN take the all-ones Single exponent, and a NaN's payload moves up with the
  // fraction.
  if (e == 31) return std::bit_cast<Single>(s | 0x7F800000 | (m << 13));
  // 112 is the difference of the two biases, 127 - 15.
  return std::bit_cast<Single>(s | (static_cast<UInt32>(e + 112) << 23) | (m << 13));
}

// ---------------------------------------------------------------------------------------------
// TNyVectorValue

NY_VECTOR_VALUE_CLASS_IMPL(TNyVectorValue, TObject)
NY_VECTOR_VALUE_CLASS_IMPL(TNyHalfVectorValue, TNyVectorValue)
NY_VECTOR_VALUE_CLASS_IMPL(TNySingleVectorValue, TNyVectorValue)
NY_VECTOR_VALUE_CLASS_IMPL(TNyDoubleVectorValue, TNyVectorValue)
NY_VECTOR_VALUE_CLASS_IMPL(TNyShortIntVectorValue, TNyVectorValue)
NY_VECTOR_VALUE_CLASS_IMPL(TNyByteVectorValue, TNyVectorValue)
NY_VECTOR_VALUE_CLASS_IMPL(TNyBitVectorValue, TNyVectorValue)

std::unique_ptr<TNyVectorValue> TNyVectorValueClass::Create(TNyVector*) const {
  AbstractError();
}

// elementSize_ must not be zero, since SetBuffer divides by it.
TNyVectorValue::TNyVectorValue() {
  elementSize_ = 1;
  count_ = 0;
}

// The owner supplies text settings and precision. It may be null, in which case TextSettings and
// TextPrecision fall back to defaults.
TNyVectorValue::TNyVectorValue(TNyVector* owner) : TNyVectorValue() {
  owner_ = owner;
}

// Resizes before changing count_, so a failed allocation leaves the old count in place.
void TNyVectorValue::SetCount(Int32 n) {
  NY_ASSERT(n >= 0, kUnit);
  data_.resize(static_cast<size_t>(n) * static_cast<size_t>(elementSize_));
  count_ = n;
}

// The base class has no element format: texts read as empty, variants as Null, and writes are
// ignored. Element classes replace these four methods.
AnsiString TNyVectorValue::GetItemAsString(Int32) const {
  return AnsiString();
}

void TNyVectorValue::SetItemAsString(Int32, std::string_view) {}

Variant TNyVectorValue::GetItemAsVariant(Int32) const {
  return Variant::Null();
}

void TNyVectorValue::SetItemAsVariant(Int32, const Variant&) {}

// Replaces the whole content and derives the count from the byte size. With 4-byte elements 12
// bytes give 3 elements and 10 bytes throw. The size is checked even when data is null; a null
// pointer with a valid size empties the store.
void TNyVectorValue::SetBuffer(const void* data, Int32 size) {
  if (size < 0 || size % elementSize_ != 0) throw Exception(SInvalidVectorBytes);
  if (!data) size = 0;
  const Byte* bytes = static_cast<const Byte*>(data);
  data_.assign(bytes, bytes + size);
  count_ = size / elementSize_;
}

// Write access: an index at or past the end grows the store to index + 1 elements, which is how
// sparse vectors append. The pointer is good only until the store is resized again.
Byte* TNyVectorValue::GetItemAddress(Int32 index) {
  NY_ASSERT(index >= 0, kUnit);
  if (index >= count_) SetCount(index + 1);
  const size_t offset = static_cast<size_t>(index) * static_cast<size_t>(elementSize_);
  NY_ASSERT(offset + static_cast<size_t>(elementSize_) <= data_.size(), kUnit);
  return data_.data() + offset;
}

// Read access: unlike GetItemAddress it doesn't grow the store, so the index must already exist.
const Byte* TNyVectorValue::ItemAt(Int32 index) const {
  const size_t offset = static_cast<size_t>(index) * static_cast<size_t>(elementSize_);
  NY_ASSERT(index >= 0 && index < count_ && offset + elementSize_ <= data_.size(), kUnit);
  return data_.data() + offset;
}

// The longer store is greater whatever its values; at equal length the first element that differs
// decides.
Int32 TNyVectorValue::Compare(const TNyVectorValue& other) const {
  // Elements of another class would be read with this class's size.
  if (other.ClassType() != ClassType()) throw Exception(SInvalidVectorCompareType);
  if (count_ > other.count_) return 1;
  if (count_ < other.count_) return -1;
  for (Int32 i = 0; i < count_; ++i) {
    Int32 r = CompareItem(other, i);
    if (r != 0) return r;
  }
  return 0;
}

// Hands over raw bytes without converting them. The receiver divides them by its own element size
// and throws if they don't fit evenly.
void TNyVectorValue::CopyTo(TNyVectorValue& other) const {
  other.SetBuffer(data_.empty() ? nullptr : data_.data(), ByteSize());
}

const TFormatSettings& TNyVectorValue::TextSettings() const {
  if (owner_) return owner_->FormatSettings();
  static const std::shared_ptr<const TFormatSettings> dot = SettingsWithDecimalSeparator('.');
  return *dot;
}

Int32 TNyVectorValue::TextPrecision() const {
  return owner_ ? owner_->Precision() : 0;
}

// ---------------------------------------------------------------------------------------------
// Element classes with whole-byte elements

namespace {

// Copies out of the byte buffer, which must hold at least count * sizeof(T) bytes. The copy is
// skipped when empty, as memcpy must not be given null pointers.
template <class T>
std::vector<T> LoadAll(const TBytes& data, Int32 count) {
  std::vector<T> r(static_cast<size_t>(count));
  if (count > 0) std::memcpy(r.data(), data.data(), r.size() * sizeof(T));
  return r;
}

template <class T>
void SwapRaw(Byte* a, Byte* b) {
  T x = Load<T>(a);
  Store<T>(a, Load<T>(b));
  Store<T>(b, x);
}

}  // namespace

template <class Self, class T>
T TNyTypedVectorValue<Self, T>::GetItem(Int32 index) const {
  return Load<T>(ItemAt(index));
}

// Goes through GetItemAddress, so writing at index Count() appends an element.
template <class Self, class T>
void TNyTypedVectorValue<Self, T>::SetItem(Int32 index, T value) {
  Store<T>(GetItemAddress(index), value);
}

template <class Self, class T>
std::vector<T> TNyTypedVectorValue<Self, T>::GetItems() const {
  return LoadAll<T>(data_, count_);
}

// Copies as many bytes as the resized buffer holds, so elementSize_ has to equal sizeof(T). The
// span must not view this store's own buffer, which is resized before the copy.
template <class Self, class T>
void TNyTypedVectorValue<Self, T>::SetItems(std::span<const T> values) {
  SetCount(0);
  SetCount(ToInt32Size(values.size()));
  if (!values.empty()) std::memcpy(data_.data(), values.data(), data_.size());
}

// Uses ItemAt and not GetItemAddress, so that a wrong index trips the assertion and doesn't grow
// the store.
template <class Self, class T>
void TNyTypedVectorValue<Self, T>::SwapItems(Int32 a, Int32 b) {
  if (a == b) return;
  SwapRaw<T>(const_cast<Byte*>(ItemAt(a)), const_cast<Byte*>(ItemAt(b)));
}

// Word elements hold binary16 bits and are widened to Single first, so the text shows the number
// and not the bit pattern.
template <class Self, class T>
AnsiString TNyTypedVectorValue<Self, T>::GetItemAsString(Int32 index) const {
  if constexpr (std::is_same_v<T, Word>)
    return FloatText(HalfToSingle(GetItem(index)), TextPrecision(), TextSettings());
  else if constexpr (std::is_floating_point_v<T>)
    return FloatText(GetItem(index), TextPrecision(), TextSettings());
  else
    return IntToStr(GetItem(index));
}

// The text is converted before SetItem runs, so a text that fails to convert leaves the store's
// size and content alone. Integer elements keep the low 8 bits: "200" in an Int8 store becomes
// -56.
template <class Self, class T>
void TNyTypedVectorValue<Self, T>::SetItemAsString(Int32 index, std::string_view text) {
  if constexpr (std::is_same_v<T, Word>)
    SetItem(index, SingleToHalf(ParseSingle(text, TextSettings())));
  else if constexpr (std::is_same_v<T, Single>)
    SetItem(index, ParseSingle(text, TextSettings()));
  else if constexpr (std::is_same_v<T, Double>)
    SetItem(index, ParseDouble(text, TextSettings()));
  else
    SetItem(index, static_cast<T>(ParseLowByte(text)));
}

// A Word element comes out as its raw binary16 bits, so 1.0 reads as 15360 (0x3C00);
// SetItemAsVariant takes the same bits back. Int8 is widened to Int16.
template <class Self, class T>
Variant TNyTypedVectorValue<Self, T>::GetItemAsVariant(Int32 index) const {
  if constexpr (std::is_same_v<T, Int8>)
    return Variant(static_cast<Int16>(GetItem(index)));
  else
    return Variant(GetItem(index));
}

template <class Self, class T>
void TNyTypedVectorValue<Self, T>::SetItemAsVariant(Int32 index, const Variant& value) {
  if constexpr (std::is_same_v<T, Word>)
    SetItem(index, static_cast<Word>(VarToInt32(value) & 0xFFFF));
  else if constexpr (std::is_same_v<T, Single>)
    SetItem(index, VarToSingle(value));
  else if constexpr (std::is_same_v<T, Double>)
    SetItem(index, VarToDouble(value));
  else
    SetItem(index, static_cast<T>(static_cast<Byte>(VarToInt32(value) & 0xFF)));
}

template <class Self, class T>
Int32 TNyTypedVectorValue<Self, T>::CompareItem(const TNyVectorValue& other, Int32 index) const {
  const T a = GetItem(index);
  const T b = SameStore<Self>(other).GetItem(index);
  if constexpr (std::is_same_v<T, Word>) {
    // Without the sign bit, halves order like integers: 0x7C00 is infinity and anything above it
    // is NaN.
    const Word ma = a & 0x7FFF, mb = b & 0x7FFF;
    if (ma > 0x7C00 || mb > 0x7C00) return 0;  // a NaN is never greater
    // Zero and negative zero have different bits but are equal.
    if (ma == 0 && mb == 0) return 0;
    const bool na = (a & 0x8000) != 0, nb = (b & 0x8000) != 0;
    if (!na && nb) return 1;
    if (na && !nb) return -1;
    // Among negative values the larger magnitude is the smaller number, hence the swapped
    // arguments: for -2.0 against -1.0 this compares 0x3C00 with 0x4000 and returns -1.
    return na ? Sign3(mb, ma) : Sign3(a, b);
  } else if constexpr (std::is_floating_point_v<T>) {
    // 1.19E-7 and 2.22E-16.
    static constexpr T epsilon = std::is_same_v<T, Single>
                                     ? T(std::bit_cast<Single>(UInt32{0x33FF8CF1}))
                                     : T(std::bit_cast<Double>(UInt64{0x3CAFFE5AB7E8AD5E}));
    if (a == b) return 0;  // equal infinities differ by NaN
    // The tolerance is absolute and not scaled to the values, so the Singles 1e-8 and 5e-8 count
    // as equal.
    if (std::fabs(a - b) <= epsilon) return 0;
    return a < b ? -1 : 1;
  } else {
    return Sign3(a, b);
  }
}

// The member templates are defined in this source file, so each element class needs its
// instantiation here or its users fail to link.
template class TNyTypedVectorValue<TNyHalfVectorValue, Word>;
template class TNyTypedVectorValue<TNySingleVectorValue, Single>;
template class TNyTypedVectorValue<TNyDoubleVectorValue, Double>;
template class TNyTypedVectorValue<TNyShortIntVectorValue, Int8>;
template class TNyTypedVectorValue<TNyByteVectorValue, Byte>;

// ---------------------------------------------------------------------------------------------
// Bits

TNyBitVectorValue::TNyBitVectorValue() = default;

TNyBitVectorValue::TNyBitVectorValue(TNyVector* owner) : TNyVectorValue(owner) {}

// Bits are stored in whole bytes, so only multiples of 8 are accepted; the test comes before any
// change.
void TNyBitVectorValue::SetCount(Int32 n) {
  NY_ASSERT(n >= 0, kUnit);
  if (n % 8 != 0) throw Exception(SBitVectorDimensionMismatch);
  data_.resize(static_cast<size_t>(n / 8));
  byteCount_ = n / 8;
  count_ = n;
}

void TNyBitVectorValue::SetBuffer(const void* data, Int32 size) {
  // The upper bound keeps size * 8 within Int32: 268435455 bytes give 2147483640 bits.
  if (size < 0 || size > INT32_MAX / 8) throw Exception(SInvalidVectorBytes);
  if (!data) size = 0;
  const Byte* bytes = static_cast<const Byte*>(data);
  data_.assign(bytes, bytes + size);
  byteCount_ = size;
  count_ = size * 8;
}

// The lowest bit of a byte comes first: index 10 is bit 2 of byte 1.
bool TNyBitVectorValue::GetItem(Int32 index) const {
  NY_ASSERT(index >= 0 && index < count_, kUnit);
  return (data_[static_cast<size_t>(index / 8)] >> (index % 8)) & 1;
}

void TNyBitVectorValue::SetItem(Int32 index, bool value) {
  NY_ASSERT(index >= 0 && index < INT32_MAX - 8, kUnit);
  // Grows to the end of the byte that holds the bit, since SetCount takes only multiples of 8:
  // index 10 in an empty store gives 16 bits. The bound on index above keeps this sum from
  // overflowing.
  if (index >= count_) SetCount((index / 8 + 1) * 8);
  Byte& b = data_[static_cast<size_t>(index / 8)];
  const Byte mask = static_cast<Byte>(1u << (index % 8));
  b = value ? static_cast<Byte>(b | mask) : static_cast<Byte>(b & ~mask);
}

std::vector<bool> TNyBitVectorValue::GetItems() const {
  std::vector<bool> r(static_cast<size_t>(count_));
  for (Int32 i = 0; i < count_; ++i) r[static_cast<size_t>(i)] = GetItem(i);
  return r;
}

// The length must be a multiple of 8, otherwise the second SetCount throws.
void TNyBitVectorValue::SetItems(const std::vector<bool>& values) {
  const Int32 n = ToInt32Size(values.size());
  SetCount(0);
  SetCount(n);
  for (Int32 i = 0; i < n; ++i) SetItem(i, values[static_cast<size_t>(i)]);
}

AnsiString TNyBitVectorValue::GetItemAsString(Int32 index) const {
  return GetItem(index) ? "1" : "0";
}

// Only a low byte of exactly 1 sets the bit; "0" and "2" both clear it.
void TNyBitVectorValue::SetItemAsString(Int32 index, std::string_view text) {
  SetItem(index, ParseLowByte(text) == 1);
}

Variant TNyBitVectorValue::GetItemAsVariant(Int32 index) const {
  return Variant(static_cast<Byte>(GetItem(index) ? 1 : 0));
}

void TNyBitVectorValue::SetItemAsVariant(Int32 index, const Variant& value) {
  SetItem(index, (VarToInt32(value) & 0xFF) == 1);
}

// Reads and writes single bits, because the two may share a byte.
void TNyBitVectorValue::SwapItems(Int32 a, Int32 b) {
  const bool x = GetItem(a);
  SetItem(a, GetItem(b));
  SetItem(b, x);
}

// Ignores the index and compares the whole buffers byte by byte, so the first call from Compare
// already finds any difference. Within a byte the highest bit weighs most: 0x80 is greater than
// 0x01.
Int32 TNyBitVectorValue::CompareItem(const TNyVectorValue& other, Int32) const {
  const auto& o = SameStore<TNyBitVectorValue>(other);
  const size_t n = std::min(data_.size(), o.data_.size());
  for (size_t i = 0; i < n; ++i)
    if (data_[i] != o.data_[i]) return data_[i] > o.data_[i] ? 1 : -1;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// TNyVectorClass

NY_VECTOR_CLASS_IMPL(TNyVector, TNySharedObject)
NY_VECTOR_CLASS_IMPL(TInternalVector, TNyVector)

TNyVector* TNyVectorClass::Create(Word, Int32) const {
  AbstractError();
}

// This and the following defaults are read once, in TNyVector's constructor, and kept in its
// fields; a descendant class changes them by overriding.
Int32 TNyVectorClass::GetPrecision(Word) const {
  return 0;
}

Int32 TNyVectorClass::GetMaxDimensions() const {
  return 65535;
}

// The first valid position. The vector's accessors take positions from here on, while the store
// counts its slots from 0.
Int32 TNyVectorClass::GetLowIndex() const {
  return 1;
}

char TNyVectorClass::GetOpenBracket() const {
  return '[';
}

char TNyVectorClass::GetCloseBracket() const {
  return ']';
}

char TNyVectorClass::GetSeparator() const {
  return ',';
}

// Has to differ from GetSeparator: with "," for both, "1,5" would be split into two elements.
char TNyVectorClass::GetDecimalSeparator() const {
  return '.';
}

// Relies on the sparse data types being numbered without a gap from dtSparseVariantVector to
// dtSparseUInt8Vector; a new sparse type must fall inside that range.
bool TNyVectorClass::IsSparseType(Word dataType) const {
  return dataType >= dtSparseVariantVector && dataType <= dtSparseUInt8Vector;
}

AnsiString TNyVectorClass::GetElementTypeName(Word dataType) const {
  switch (dataType) {
    case dtVariantVector:
    case dtSparseVariantVector:
      return "Variant";
    case dtFloat16Vector:
    case dtSparseFloat16Vector:
      return "Float16";
    case dtFloat32Vector:
    case dtSparseFloat32Vector:
      return "Float32";
    case dtFloat64Vector:
    case dtSparseFloat64Vector:
      return "Float64";
    case dtInt8Vector:
    case dtSparseInt8Vector:
      return "Int8";
    case dtUInt8Vector:
    case dtSparseUInt8Vector:
      return "UInt8";
    case dtBitVector:
      return "Bit";
    default:
      return AnsiString();
  }
}

// Dense and sparse types share a store class, since positions are kept by the vector. The variant
// types have a name above but no store here, so building a vector of one throws unless a
// descendant supplies a class.
const TNyVectorValueClass* TNyVectorClass::GetValueClass(Word dataType) const {
  switch (dataType) {
    case dtFloat16Vector:
    case dtSparseFloat16Vector:
      return TNyHalfVectorValue::StaticClass();
    case dtFloat32Vector:
    case dtSparseFloat32Vector:
      return TNySingleVectorValue::StaticClass();
    case dtFloat64Vector:
    case dtSparseFloat64Vector:
      return TNyDoubleVectorValue::StaticClass();
    case dtInt8Vector:
    case dtSparseInt8Vector:
      return TNyShortIntVectorValue::StaticClass();
    case dtUInt8Vector:
    case dtSparseUInt8Vector:
      return TNyByteVectorValue::StaticClass();
    case dtBitVector:
      return TNyBitVectorValue::StaticClass();
    default:
      throw Exception(SUnsupportedVectorType);
  }
}

// ---------------------------------------------------------------------------------------------
// TNyVector

TNyVector::TNyVector(Word dataType, Int32 dimensions)
    : TNyVector(StaticClass(), dataType, dimensions) {}

// The class is passed in because a virtual call made in this constructor would still resolve to
// TNyVector and miss a descendant's overrides.
TNyVector::TNyVector(const TNyVectorClass* cls, Word dataType, Int32 dimensions)
    : dataType_(dataType),
      isSparse_(cls->IsSparseType(dataType)),
      precision_(cls->GetPrecision(dataType)),
      lowIndex_(cls->GetLowIndex()),
      maxDimensions_(cls->GetMaxDimensions()),
      openBracket_(cls->GetOpenBracket()),
      closeBracket_(cls->GetCloseBracket()),
      separator_(cls->GetSeparator()),
      formatSettings_(SettingsWithDecimalSeparator(cls->GetDecimalSeparator())) {
  // The store receives this vector as its owner while the vector is still being built.
  // SetDimensions must follow, as it works on the store.
  valueStore_ = cls->GetValueClass(dataType)->Create(this);
  SetDimensions(dimensions);
}

TNyVector::~TNyVector() = default;

// Null means that no elements are stored; a sparse vector may have dimensions and still be null.
bool TNyVector::GetIsNull() const {
  return valueStore_->Count() == 0;
}

void TNyVector::SetIsNull(bool) {
  ClearValues();
}

// A sparse vector writes only its stored values, in order of position and without the positions.
// The reserve is an estimate of ten characters per element.
AnsiString TNyVector::GetAsString() const {
  const Int32 n = valueStore_->Count();
  AnsiString r;
  r.reserve(static_cast<size_t>(n) * 10 + 2);
  r += openBracket_;
  for (Int32 i = 0; i < n; ++i) {
    if (i > 0) r += separator_;
    r += valueStore_->GetItemAsString(i);
  }
  r += closeBracket_;
  return r;
}

// start and end are 1-based and enclose the text between the brackets; zero means that the bracket
// was not found. For "[1,2,3]" start is 2, end is 6 and count is 3. For "[ ]" nothing but blanks
// is seen, so count is 0.
void TNyVector::ScanString(std::string_view text, Int32& start, Int32& end, Int32& count) const {
  start = end = count = 0;
  const size_t open = text.find(openBracket_);
  if (open == std::string_view::npos) return;
  start = static_cast<Int32>(open) + 2;
  Int32 separators = 0;
  bool nonEmpty = false;
  for (size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == closeBracket_) {
      end = static_cast<Int32>(i);
      count = separators + (nonEmpty ? 1 : 0);
      return;
    }
    if (c == separator_)
      ++separators;
    else if (static_cast<unsigned char>(c) > ' ')
      nonEmpty = true;
  }
}

namespace {

// Ends a vector's update bracket however the bulk load leaves.
class TUpdateGuard {
 public:
  explicit TUpdateGuard(TNyVector& v) : v_(v) { v_.BeginUpdate(); }
  ~TUpdateGuard() {
    try {
      v_.EndUpdate();
    } catch (...) {
      // A destructor has no caller to tell; the update count is back either way.
    }
  }
  // Called at the normal end of a load so that an error from sorting reaches the caller. The
  // destructor's later EndUpdate then finds the flag cleared and does nothing.
  void End() { v_.EndUpdate(); }

 private:
  TNyVector& v_;
};

}  // namespace

void TNyVector::SetAsString(std::string_view text) {
  Int32 start, end, count;
  ScanString(text, start, end, count);
  // The brackets are checked before SetDimensions, so malformed text leaves the vector as it was.
  // An element that fails to convert later doesn't undo the ones already written.
  if (start == 0 || end == 0) throw Exception(SInvalidVectorString);
  SetDimensions(count);
  if (count == 0) return;
  TUpdateGuard update(*this);
  // Turns the 1-based bounds back into an offset and length: for "[1,2,3]" that is offset 1,
  // length 5, giving "1,2,3".
  std::string_view body =
      text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(end - start + 1));
  // Sparse pieces get positions from LowIndex, so that the first one can be reached.
  Int32 index = isSparse_ ? lowIndex_ : 0;
  for (;;) {
    // Without a further separator cut is npos, so substr takes the whole rest as the last element
    // and the loop ends.
    const size_t cut = body.find(separator_);
    SetItemAsString(index++, Trim(body.substr(0, cut)));
    if (cut == std::string_view::npos) break;
    body.remove_prefix(cut + 1);
  }
  update.End();
}

// The source's class must be this vector's class or an ancestor of it. The checks run before the
// copy, and dimensions_ keeps its value.
void TNyVector::Assign(const TNySharedObject& source) {
  if (!Is<TNyVector>(&source)) throw EInvalidCast(SInvalidCast);
  const auto& src = static_cast<const TNyVector&>(source);
  if (!InheritsFrom(src.ClassType())) throw Exception(SInvalidVectorAssignType);
  if (&src == this) return;
  // A sparse vector needs one index per element: only a sparse source of the same element size
  // can give them.
  if (isSparse_ && (!src.isSparse_ || src.valueStore_->ElementSize() != valueStore_->ElementSize()))
    throw Exception(SInvalidVectorAssignType);
  src.valueStore_->CopyTo(*valueStore_);
  // The positions are copied along with the values so that slot i still means the same element in
  // both lists.
  if (isSparse_) sparseIndexes_ = src.sparseIndexes_;
}

// For a dense vector index is a slot counted from 0; for a sparse one it is a position, which
// WriteSparse looks up.
void TNyVector::SetItemAsString(Int32 index, std::string_view text) {
  if (!isSparse_) {
    valueStore_->SetItemAsString(index, text);
    return;
  }
  WriteSparse(index, [&](Int32 slot) { valueStore_->SetItemAsString(slot, text); });
}

// Refused for sparse vectors, whose values would lose their match with sparseIndexes_. dimensions_
// doesn't follow the new size; ReadSlot covers a shorter store.
void TNyVector::SetBuffer(const void* data, Int32 size) {
  CheckNotSparse();
  valueStore_->SetBuffer(data, size);
}

// Gives out the store's own memory, not a copy, so the pointer is good only until the store is
// resized or freed.
void TNyVector::GetBuffer(const void*& data, Int32& size) const {
  size = valueStore_->ByteSize();
  data = size > 0 ? valueStore_->Data() : nullptr;
}

// The other vector's class must be this class or a descendant, the reverse of what Assign asks.
Int32 TNyVector::Compare(const TNyVector& other) const {
  if (!other.InheritsFrom(ClassType())) throw Exception(SInvalidVectorCompareType);
  return valueStore_->Compare(*other.valueStore_);
}

// Sets the size and resets the content: a dense vector becomes all zeros, a sparse one becomes
// empty. dimensions_ is assigned last, so a refused size leaves the old one.
void TNyVector::SetDimensions(Int32 n) {
  if (n < 0 || n > maxDimensions_)
    throw Exception(Format(SInvalidVectorDimensions, {maxDimensions_}));
  if (isSparse_) {
    valueStore_->SetCount(0);
    sparseIndexes_.clear();
  } else {
    valueStore_->SetCount(n);  // a bit store refuses n first, changing nothing
    // Resizing alone would keep the old leading elements, so the whole buffer is cleared.
    if (valueStore_->ByteSize() > 0)
      std::memset(valueStore_->Data(), 0, static_cast<size_t>(valueStore_->ByteSize()));
  }
  dimensions_ = n;
}

// dimensions_ stays as it is, so a dense vector cleared this way reads as zeros within its
// dimensions.
void TNyVector::ClearValues() {
  valueStore_->SetCount(0);
  sparseIndexes_.clear();
}

Int32 TNyVector::GetCount() const {
  return valueStore_->Count();
}

// While the flag is set, new sparse elements stay at the end of the lists, which saves a sorting
// step per write. It is a flag and not a counter: the first EndUpdate ends the update.
void TNyVector::BeginUpdate() {
  updating_ = true;
}

void TNyVector::EndUpdate() {
  // Sorting restores the ascending order that SearchIndex depends on.
  if (updating_ && isSparse_) SortIndexes();
  updating_ = false;
}

// ---- positions -----------------------------------------------------------------------------

void TNyVector::CheckDataType(std::initializer_list<Word> accepted) const {
  if (std::find(accepted.begin(), accepted.end(), dataType_) == accepted.end())
    throw Exception(Format(SInvalidAccessDataType, {Meta()->GetElementTypeName(dataType_)}));
}

// With low index 1 and 3 dimensions, positions 1 to 3 pass. Zero dimensions mean no upper bound,
// so that a vector can be filled before its size is known. The sum is 64-bit to avoid overflow.
void TNyVector::CheckPosition(Int32 position) const {
  const Int64 high = static_cast<Int64>(lowIndex_) + dimensions_ - 1;
  if (position < lowIndex_ || (dimensions_ > 0 && position > high))
    throw Exception(Format(SInvalidVectorIndex, {lowIndex_, high}));
}

void TNyVector::CheckNotSparse() const {
  if (isSparse_) throw Exception(SAccessSparseAsArray);
}

// Binary search over positions in ascending unsigned order. Returns the slot, or -(insertion slot
// + 1) if absent: in {2, 5, 9}, 5 gives 1 and 6 gives -3, meaning slot 2. The extra 1 keeps
// "insert at 0" apart from "found at 0".
Int32 TNyVector::SearchIndex(Int32 position) const {
  // Unsigned, as the sort orders them.
  const UInt32 key = static_cast<UInt32>(position);
  Int32 lo = 0;
  Int32 hi = std::min(valueStore_->Count(), static_cast<Int32>(sparseIndexes_.size())) - 1;
  while (lo <= hi) {
    const Int32 mid = lo + (hi - lo) / 2;
    const UInt32 v = static_cast<UInt32>(sparseIndexes_[static_cast<size_t>(mid)]);
    if (v == key) return mid;
    if (v < key)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -(lo + 1);
}

// Maps a position to its slot, or to -1 when nothing is stored there; the typed getters turn -1
// into zero.
Int32 TNyVector::ReadSlot(Int32 position) const {
  CheckPosition(position);
  if (isSparse_) {
    const Int32 slot = SearchIndex(position);
    return slot >= 0 ? slot : -1;
  }
  // A dense vector whose store was loaded shorter than its dimensions reads zeros beyond it.
  const Int64 slot = static_cast<Int64>(position) - lowIndex_;
  return slot < valueStore_->Count() ? static_cast<Int32>(slot) : -1;
}

template <class F>
void TNyVector::WriteSparse(Int32 position, F&& write) {
  const Int32 slot = SearchIndex(position);
  if (slot >= 0) {
    write(slot);
    return;
  }
  // Reserving first means the push_back below needs no memory, so it can't fail after the store
  // has grown and leave a value without a position.
  sparseIndexes_.reserve(sparseIndexes_.size() + 1);
  const Int32 last = valueStore_->Count();
  write(last);  // converts first, then grows the store by one
  NY_ASSERT(valueStore_->Count() == last + 1, kUnit);
  sparseIndexes_.push_back(position);
  // -(slot + 1) undoes SearchIndex's encoding, for example -3 to slot 2. During an update the new
  // element stays last and EndUpdate sorts it in.
  if (!updating_) SortInLast(-(slot + 1));
}

// A dense write past the end of the store makes the store grow, which can happen when dimensions_
// is zero; dimensions_ itself is not raised.
template <class F>
void TNyVector::WriteAt(Int32 position, F&& write) {
  CheckPosition(position);
  if (isSparse_)
    WriteSparse(position, std::forward<F>(write));
  else
    write(static_cast<Int32>(static_cast<Int64>(position) - lowIndex_));
}

// Carries the last element down to slot by swapping neighbours, which keeps the others in order:
// {2, 5, 9, 6} with slot 2 becomes {2, 5, 6, 9}. Values and positions move together.
void TNyVector::SortInLast(Int32 slot) {
  for (Int32 i = static_cast<Int32>(sparseIndexes_.size()) - 1; i > slot; --i) {
    std::swap(sparseIndexes_[static_cast<size_t>(i)], sparseIndexes_[static_cast<size_t>(i - 1)]);
    valueStore_->SwapItems(i, i - 1);
  }
}

void TNyVector::SortIndexes() {
  const Int32 n = std::min(valueStore_->Count(), static_cast<Int32>(sparseIndexes_.size()));
  auto less = [](Int32 a, Int32 b) { return static_cast<UInt32>(a) < static_cast<UInt32>(b); };
  // Data that arrived in order needs no working arrays and no swaps.
  if (std::is_sorted(sparseIndexes_.begin(), sparseIndexes_.begin() + n, less)) return;
  // order[i]: the element (by its slot before sorting) that belongs at slot i.
  std::vector<Int32> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  // Sorts slot numbers, not the elements, and stays stable so that equal positions keep their
  // order of arrival. It must finish before the swaps start, since the comparison reads
  // sparseIndexes_.
  std::stable_sort(order.begin(), order.end(), [&](Int32 a, Int32 b) {
    return less(sparseIndexes_[static_cast<size_t>(a)], sparseIndexes_[static_cast<size_t>(b)]);
  });
  // Apply it with swaps so the store moves its elements along.
  std::vector<Int32> where(static_cast<size_t>(n)), at(static_cast<size_t>(n));
  // where gives the current slot of an element, at the element currently in a slot; they are
  // inverses and are updated together. For positions {9, 2, 5} order is {1, 2, 0}: swapping slots
  // 0 and 1 gives {2, 9, 5}, then 1 and 2 gives {2, 5, 9}.
  std::iota(where.begin(), where.end(), 0);
  std::iota(at.begin(), at.end(), 0);
  for (Int32 i = 0; i < n; ++i) {
    const Int32 want = order[static_cast<size_t>(i)];
    const Int32 cur = where[static_cast<size_t>(want)];
    if (cur == i) continue;
    std::swap(sparseIndexes_[static_cast<size_t>(i)], sparseIndexes_[static_cast<size_t>(cur)]);
    valueStore_->SwapItems(i, cur);
    const Int32 displaced = at[static_cast<size_t>(i)];
    at[static_cast<size_t>(i)] = want;
    at[static_cast<size_t>(cur)] = displaced;
    where[static_cast<size_t>(want)] = i;
    where[static_cast<size_t>(displaced)] = cur;
  }
}

// ---- element accessors ---------------------------------------------------------------------

template <class Store>
Store& TNyVector::StoreAs() const {
  // A descendant may map a data type to another element class.
  if (!Is<Store>(valueStore_.get()))
    throw Exception(Format(SInvalidAccessDataType, {Meta()->GetElementTypeName(dataType_)}));
  // The method is const but the store behind the pointer is not, so getters and setters can both
  // use it.
  return static_cast<Store&>(*valueStore_);
}

Word TNyVector::GetAsHalf(Int32 position) const {
  CheckDataType({dtFloat16Vector, dtSparseFloat16Vector});
  const Int32 slot = ReadSlot(position);
  return slot < 0 ? Word(0) : StoreAs<TNyHalfVectorValue>().GetItem(slot);
}

void TNyVector::SetAsHalf(Int32 position, Word value) {
  CheckDataType({dtFloat16Vector, dtSparseFloat16Vector});
  // The store class is checked before WriteAt, so a mismatch throws before anything is added. The
  // other typed setters follow the same order.
  auto& store = StoreAs<TNyHalfVectorValue>();
  WriteAt(position, [&](Int32 slot) { store.SetItem(slot, value); });
}

Single TNyVector::GetAsSingle(Int32 position) const {
  CheckDataType({dtFloat16Vector, dtFloat32Vector, dtSparseFloat16Vector, dtSparseFloat32Vector});
  const Int32 slot = ReadSlot(position);
  if (slot < 0) return 0;
  // Half vectors are also read and written as Single, with the conversion done here; the stored
  // bits stay binary16.
  if (dataType_ == dtFloat16Vector || dataType_ == dtSparseFloat16Vector)
    return HalfToSingle(StoreAs<TNyHalfVectorValue>().GetItem(slot));
  return StoreAs<TNySingleVectorValue>().GetItem(slot);
}

void TNyVector::SetAsSingle(Int32 position, Single value) {
  CheckDataType({dtFloat16Vector, dtFloat32Vector, dtSparseFloat16Vector, dtSparseFloat32Vector});
  if (dataType_ == dtFloat16Vector || dataType_ == dtSparseFloat16Vector) {
    auto& store = StoreAs<TNyHalfVectorValue>();
    const Word half = SingleToHalf(value);
    WriteAt(position, [&](Int32 slot) { store.SetItem(slot, half); });
  } else {
    auto& store = StoreAs<TNySingleVectorValue>();
    WriteAt(position, [&](Int32 slot) { store.SetItem(slot, value); });
  }
}

Double TNyVector::GetAsDouble(Int32 position) const {
  CheckDataType({dtFloat16Vector, dtFloat32Vector, dtFloat64Vector, dtSparseFloat16Vector,
                 dtSparseFloat32Vector, dtSparseFloat64Vector});
  // The smaller float types go through the Single accessor, which in turn handles halves; widening
  // to Double loses nothing.
  if (dataType_ != dtFloat64Vector && dataType_ != dtSparseFloat64Vector)
    return GetAsSingle(position);
  const Int32 slot = ReadSlot(position);
  return slot < 0 ? 0.0 : StoreAs<TNyDoubleVectorValue>().GetItem(slot);
}

void TNyVector::SetAsDouble(Int32 position, Double value) {
  CheckDataType({dtFloat16Vector, dtFloat32Vector, dtFloat64Vector, dtSparseFloat16Vector,
                 dtSparseFloat32Vector, dtSparseFloat64Vector});
  if (dataType_ != dtFloat64Vector && dataType_ != dtSparseFloat64Vector) {
    // Narrow turns a value beyond Single's range, such as 1e39, into an infinity, where a plain
    // cast would be undefined.
    SetAsSingle(position, Narrow<Single>(value));
    return;
  }
  auto& store = StoreAs<TNyDoubleVectorValue>();
  WriteAt(position, [&](Int32 slot) { store.SetItem(slot, value); });
}

Int8 TNyVector::GetAsShortInt(Int32 position) const {
  CheckDataType({dtInt8Vector, dtSparseInt8Vector});
  const Int32 slot = ReadSlot(position);
  return slot < 0 ? Int8(0) : StoreAs<TNyShortIntVectorValue>().GetItem(slot);
}

void TNyVector::SetAsShortInt(Int32 position, Int8 value) {
  CheckDataType({dtInt8Vector, dtSparseInt8Vector});
  auto& store = StoreAs<TNyShortIntVectorValue>();
  WriteAt(position, [&](Int32 slot) { store.SetItem(slot, value); });
}

Byte TNyVector::GetAsByte(Int32 position) const {
  CheckDataType({dtUInt8Vector, dtSparseUInt8Vector});
  const Int32 slot = ReadSlot(position);
  return slot < 0 ? Byte(0) : StoreAs<TNyByteVectorValue>().GetItem(slot);
}

void TNyVector::SetAsByte(Int32 position, Byte value) {
  CheckDataType({dtUInt8Vector, dtSparseUInt8Vector});
  auto& store = StoreAs<TNyByteVectorValue>();
  WriteAt(position, [&](Int32 slot) { store.SetItem(slot, value); });
}

bool TNyVector::GetAsBit(Int32 position) const {
  CheckDataType({dtBitVector});
  const Int32 slot = ReadSlot(position);
  return slot < 0 ? false : StoreAs<TNyBitVectorValue>().GetItem(slot);
}

void TNyVector::SetAsBit(Int32 position, bool value) {
  CheckDataType({dtBitVector});
  auto& store = StoreAs<TNyBitVectorValue>();
  WriteAt(position, [&](Int32 slot) { store.SetItem(slot, value); });
}

// Works for any data type with a store, without a type check. A position with no stored element
// reads as an Int16 zero, whatever the element type.
Variant TNyVector::GetAsVariant(Int32 position) const {
  const Int32 slot = ReadSlot(position);
  return slot < 0 ? Variant(Int16(0)) : valueStore_->GetItemAsVariant(slot);
}

void TNyVector::SetAsVariant(Int32 position, const Variant& value) {
  WriteAt(position, [&](Int32 slot) { valueStore_->SetItemAsVariant(slot, value); });
}

// ---- array accessors -----------------------------------------------------------------------

template <class T, class Get>
std::vector<T> TNyVector::Expand(Get&& get) const {
  // Lists each position within the dimensions and lets the getter supply zeros for gaps: one
  // element 1.5 at position 2 of 3 gives {0, 1.5, 0}. With zero dimensions the result is empty,
  // even if elements are stored.
  std::vector<T> r(static_cast<size_t>(dimensions_));
  for (Int32 i = 0; i < dimensions_; ++i) r[static_cast<size_t>(i)] = get(lowIndex_ + i);
  return r;
}

std::vector<Word> TNyVector::GetAsHalfArray() const {
  CheckDataType({dtFloat16Vector, dtSparseFloat16Vector});
  if (isSparse_) return Expand<Word>([&](Int32 p) { return GetAsHalf(p); });
  // A dense vector returns what its store holds, which can differ in length from dimensions_ after
  // SetBuffer or Assign.
  return StoreAs<TNyHalfVectorValue>().GetItems();
}

void TNyVector::SetAsHalfArray(std::span<const Word> values) {
  CheckNotSparse();
  CheckDataType({dtFloat16Vector});
  // The store class and the size are both checked before the old values are dropped; SetItems then
  // overwrites the zeros that SetDimensions left.
  auto& store = StoreAs<TNyHalfVectorValue>();
  SetDimensions(ToInt32Size(values.size()));
  store.SetItems(values);
}

std::vector<Single> TNyVector::GetAsSingleArray() const {
  CheckDataType({dtFloat32Vector, dtFloat16Vector, dtSparseFloat16Vector, dtSparseFloat32Vector});
  if (isSparse_) return Expand<Single>([&](Int32 p) { return GetAsSingle(p); });
  if (dataType_ == dtFloat32Vector) return StoreAs<TNySingleVectorValue>().GetItems();
  const auto& store = StoreAs<TNyHalfVectorValue>();
  std::vector<Single> r(static_cast<size_t>(store.Count()));
  for (Int32 i = 0; i < store.Count(); ++i)
    r[static_cast<size_t>(i)] = HalfToSingle(store.GetItem(i));
  return r;
}

void TNyVector::SetAsSingleArray(std::span<const Single> values) {
  CheckNotSparse();
  CheckDataType({dtFloat32Vector, dtFloat16Vector});
  if (dataType_ == dtFloat32Vector) {
    auto& store = StoreAs<TNySingleVectorValue>();
    SetDimensions(ToInt32Size(values.size()));
    store.SetItems(values);
    return;
  }
  auto& store = StoreAs<TNyHalfVectorValue>();
  SetDimensions(ToInt32Size(values.size()));
  // dimensions_ was just set from values.size(), so each index is valid in both.
  for (Int32 i = 0; i < dimensions_; ++i)
    store.SetItem(i, SingleToHalf(values[static_cast<size_t>(i)]));
}

std::vector<Double> TNyVector::GetAsDoubleArray() const {
  CheckNotSparse();
  CheckDataType({dtFloat64Vector, dtFloat16Vector, dtFloat32Vector});
  if (dataType_ == dtFloat64Vector) return StoreAs<TNyDoubleVectorValue>().GetItems();
  // Halves and Singles share one path here, and both fit exactly into a Double.
  std::vector<Single> singles = GetAsSingleArray();
  return std::vector<Double>(singles.begin(), singles.end());
}

void TNyVector::SetAsDoubleArray(std::span<const Double> values) {
  CheckNotSparse();
  CheckDataType({dtFloat64Vector, dtFloat16Vector, dtFloat32Vector});
  if (dataType_ == dtFloat64Vector) {
    auto& store = StoreAs<TNyDoubleVectorValue>();
    SetDimensions(ToInt32Size(values.size()));
    store.SetItems(values);
    return;
  }
  std::vector<Single> singles(values.size());
  // Narrows into a temporary array and leaves sizing, and the step down to halves, to
  // SetAsSingleArray.
  for (size_t i = 0; i < values.size(); ++i) singles[i] = Narrow<Single>(values[i]);
  SetAsSingleArray(singles);
}

std::vector<Int8> TNyVector::GetAsShortIntArray() const {
  CheckDataType({dtInt8Vector, dtSparseInt8Vector});
  if (isSparse_) return Expand<Int8>([&](Int32 p) { return GetAsShortInt(p); });
  return StoreAs<TNyShortIntVectorValue>().GetItems();
}

void TNyVector::SetAsShortIntArray(std::span<const Int8> values) {
  CheckNotSparse();
  CheckDataType({dtInt8Vector});
  auto& store = StoreAs<TNyShortIntVectorValue>();
  SetDimensions(ToInt32Size(values.size()));
  store.SetItems(values);
}

std::vector<Byte> TNyVector::GetAsByteArray() const {
  CheckDataType({dtUInt8Vector, dtSparseUInt8Vector});
  if (isSparse_) return Expand<Byte>([&](Int32 p) { return GetAsByte(p); });
  return StoreAs<TNyByteVectorValue>().GetItems();
}

void TNyVector::SetAsByteArray(std::span<const Byte> values) {
  CheckNotSparse();
  CheckDataType({dtUInt8Vector});
  auto& store = StoreAs<TNyByteVectorValue>();
  SetDimensions(ToInt32Size(values.size()));
  store.SetItems(values);
}

std::vector<bool> TNyVector::GetAsBitArray() const {
  CheckDataType({dtBitVector});
  // Bits are stored in whole bytes, so the length is a multiple of 8.
  return StoreAs<TNyBitVectorValue>().GetItems();
}

void TNyVector::SetAsBitArray(const std::vector<bool>& values) {
  CheckDataType({dtBitVector});
  auto& store = StoreAs<TNyBitVectorValue>();
  // Sizing first lets the bit store refuse a length such as 12 before any of the old bits are
  // lost.
  SetDimensions(ToInt32Size(values.size()));
  store.SetItems(values);
}

// A sparse vector gives only its stored elements, in order of position; a dense one gives each
// position within its dimensions, zeros included.
TSparseArray TNyVector::GetAsSparseArray() const {
  TSparseArray r;
  if (isSparse_) {
    const Int32 n = std::min(valueStore_->Count(), static_cast<Int32>(sparseIndexes_.size()));
    r.reserve(static_cast<size_t>(n));
    for (Int32 i = 0; i < n; ++i)
      r.push_back({sparseIndexes_[static_cast<size_t>(i)], valueStore_->GetItemAsVariant(i)});
  } else {
    r.reserve(static_cast<size_t>(dimensions_));
    for (Int32 i = 0; i < dimensions_; ++i)
      r.push_back({lowIndex_ + i, GetAsVariant(lowIndex_ + i)});
  }
  return r;
}

void TNyVector::SetAsSparseArray(std::span<const TSparseItem> items) {
  if (!isSparse_) throw Exception(SAccessAsSparseArray);
  // Drops the elements but keeps dimensions_, which still limits the positions accepted below
  // unless it is zero.
  ClearValues();
  TUpdateGuard update(*this);
  // Collected separately because CheckPosition reads dimensions_ on each write: raising it at once
  // from 0 to 3 would make a following position 7 fail. With zero dimensions, items at 3 and 7 end
  // with dimensions_ = 7.
  Int32 highest = dimensions_;
  for (const TSparseItem& item : items) {
    SetAsVariant(item.Index, item.Value);
    highest = std::max(highest, item.Index);
  }
  dimensions_ = highest;
  update.End();
}
