#pragma once
// Vector values: up to 65535 numbers of one element type, held by records as shared objects.
//
// A TNyVector is dense (every position LowIndex .. LowIndex + Dimensions - 1 stored) or sparse
// (only the stored positions, each with its index in SparseIndexes, kept sorted). The vector owns
// its element storage, a TNyVectorValue of the class its data type names. Vectors are
// reference-counted (TSharedObject): create one with `new` (or a class reference's Create), and
// let every holder go with TSharedObject::Free.
//
// The text form is "[1,2,3]": brackets and separator from the class, no blanks, numbers made
// and read with a private copy of the default format settings whose decimal separator is the
// class's (always "." here). Floating elements print with Precision fraction digits.
//
// The class operations that the constructor needs (precision, bounds, brackets and separators,
// the element class of a data type) are virtual operations of the metaclass TNyVectorClass, so a
// descendant's answers already count while the base part is being built. A descendant declares
// NY_CLASS_META(TMine, TNyVector, TMyVectorClass), passes StaticClass() to the protected
// constructor and defines its metaclass object with NY_VECTOR_CLASS_IMPL.

#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "memdata/MemData_Shared.h"
#include "memdata/MemData_Types.h"
#include "rtl/FormatSettings.h"
#include "rtl/System.h"
#include "rtl/Variants.h"

class TNyVector;
class TNyVectorValue;

// ---------------------------------------------------------------------------------------------
// Messages

inline constexpr const char* SUnsupportedVectorType = "Unsupported vector type";
inline constexpr const char* SInvalidVectorIndex =
    "Index out of range. The value must be in range %d - %d.";
inline constexpr const char* SInvalidVectorAssignType = "Invalid assign type";
inline constexpr const char* SInvalidVectorCompareType = "Invalid compare type";
inline constexpr const char* SInvalidVectorString = "Invalid vector string";
inline constexpr const char* SInvalidVectorBytes = "Invalid bytes number";
inline constexpr const char* SInvalidVectorDimensions =
    "Invalid vector dimensions. The value must be in range 0 - %d.";
inline constexpr const char* SInvalidAccessDataType = "Cannot access a %s vector as desired type";
inline constexpr const char* SAccessSparseAsArray =
    "Cannot access a sparse vector as a consistent array. Use AsSparseArray instead.";
inline constexpr const char* SAccessAsSparseArray =
    "Cannot access a consistent vector as a sparse array. Use appropriate AsArray instead.";
inline constexpr const char* SBitVectorDimensionMismatch =
    "Dimension mismatch. The value must be a multiple of 8.";

// ---------------------------------------------------------------------------------------------
// IEEE binary16

// Single to binary16 bit pattern: round to nearest, an exact half away from zero; beyond 65504
// (from 65520 up) infinity; magnitudes below 2^-25 and both zeros give positive zero; a NaN keeps
// its sign and the top of its payload and stays a NaN.
Word SingleToHalf(Single value);
// Exact widening of a binary16 pattern.
Single HalfToSingle(Word value);

// ---------------------------------------------------------------------------------------------
// Element storage

// The metaclass of element classes: Create is their virtual constructor.
class TNyVectorValueClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
  // Raises EAbstractError in the base; TNyVectorValueClassOf<T> makes a T owned by owner.
  virtual std::unique_ptr<TNyVectorValue> Create(TNyVector* owner) const;
};

template <class T, class Meta = TNyVectorValueClass>
class TNyVectorValueClassOf : public TClassOf<T, Meta> {
 public:
  using TClassOf<T, Meta>::TClassOf;
  using TClassOf<T, Meta>::Create;
  std::unique_ptr<TNyVectorValue> Create(TNyVector* owner) const override {
    if constexpr (std::is_abstract_v<T>)
      return Meta::Create(owner);
    else
      return std::make_unique<T>(owner);
  }
};

#define NY_VECTOR_VALUE_CLASS_IMPL(Name, Parent)                                                   \
  const Name::MetaClass* Name::StaticClass() {                                                     \
    static const ::TNyVectorValueClassOf<Name, Name::MetaClass> cls(#Name, Parent::StaticClass()); \
    return &cls;                                                                                   \
  }

// The elements of one vector: Count elements of ElementSize bytes in Data. Positions here are
// 0-based element numbers. Typed reads of an element that is not stored fail an assertion;
// writes through GetItemAddress grow the store.
class TNyVectorValue : public TObject {
  NY_CLASS_META(TNyVectorValue, TObject, TNyVectorValueClass)
 public:
  TNyVectorValue();
  explicit TNyVectorValue(TNyVector* owner);

  // The vector whose Precision and FormatSettings the texts use (nil: 0 digits, ".").
  TNyVector* Owner() const { return owner_; }
  Int32 Count() const { return count_; }
  Int32 ElementSize() const { return elementSize_; }
  const Byte* Data() const { return data_.data(); }
  Byte* Data() { return data_.data(); }
  // The bytes the elements take (Count x ElementSize; the packed bytes of a bit store).
  Int32 ByteSize() const { return static_cast<Int32>(data_.size()); }

  // Count := n; new bytes are zero.
  virtual void SetCount(Int32 n);
  // "" / nothing / Null / nothing in the base.
  virtual AnsiString GetItemAsString(Int32 index) const;
  virtual void SetItemAsString(Int32 index, std::string_view text);
  virtual Variant GetItemAsVariant(Int32 index) const;
  virtual void SetItemAsVariant(Int32 index, const Variant& value);
  // Copies size bytes (a multiple of ElementSize, else "Invalid bytes number"); nil data gives an
  // empty store.
  virtual void SetBuffer(const void* data, Int32 size);
  virtual void SwapItems(Int32 a, Int32 b) = 0;
  // -1, 0 or 1: this store's element at index against other's.
  virtual Int32 CompareItem(const TNyVectorValue& other, Int32 index) const = 0;

  // Grows the store to index + 1 elements when index is not below Count, then the address of
  // element index.
  Byte* GetItemAddress(Int32 index);
  // More elements gives 1, fewer -1, else the first non-zero CompareItem; 0 when all are equal.
  Int32 Compare(const TNyVectorValue& other) const;
  // other.SetBuffer with this store's bytes.
  void CopyTo(TNyVectorValue& other) const;

 protected:
  const TFormatSettings& TextSettings() const;
  Int32 TextPrecision() const;
  // The address of a stored element; an assertion fails for one that is not stored.
  const Byte* ItemAt(Int32 index) const;

  TNyVector* owner_ = nullptr;  // not owned: the vector owns this store
  TBytes data_;
  Int32 count_ = 0;
  Int32 elementSize_ = 1;
};

// A store of whole-byte elements of type T: sizeof(T) bytes each, read and written whole. Self is
// the element class that derives from it, whose class test the compares use. Per element type:
//   Word (TNyHalfVectorValue)        binary16 bit patterns; texts and compares through the value,
//                                    variants carry the pattern
//   Single (TNySingleVectorValue)    equal within 1.19E-7
//   Double (TNyDoubleVectorValue)    equal within 2.22E-16
//   Int8 (TNyShortIntVectorValue)    integer texts, of which the low 8 bits are stored
//   Byte (TNyByteVectorValue)        as Int8
template <class Self, class T>
class TNyTypedVectorValue : public TNyVectorValue {
 public:
  TNyTypedVectorValue() { elementSize_ = sizeof(T); }
  explicit TNyTypedVectorValue(TNyVector* owner) : TNyVectorValue(owner) {
    elementSize_ = sizeof(T);
  }

  T GetItem(Int32 index) const;
  void SetItem(Int32 index, T value);
  std::vector<T> GetItems() const;
  void SetItems(std::span<const T> values);

  AnsiString GetItemAsString(Int32 index) const override;
  void SetItemAsString(Int32 index, std::string_view text) override;
  Variant GetItemAsVariant(Int32 index) const override;
  void SetItemAsVariant(Int32 index, const Variant& value) override;
  void SwapItems(Int32 a, Int32 b) override;
  Int32 CompareItem(const TNyVectorValue& other, Int32 index) const override;
};

class TNyHalfVectorValue : public TNyTypedVectorValue<TNyHalfVectorValue, Word> {
  NY_CLASS_META(TNyHalfVectorValue, TNyVectorValue, TNyVectorValueClass)
 public:
  using TNyTypedVectorValue::TNyTypedVectorValue;
};

class TNySingleVectorValue : public TNyTypedVectorValue<TNySingleVectorValue, Single> {
  NY_CLASS_META(TNySingleVectorValue, TNyVectorValue, TNyVectorValueClass)
 public:
  using TNyTypedVectorValue::TNyTypedVectorValue;
};

class TNyDoubleVectorValue : public TNyTypedVectorValue<TNyDoubleVectorValue, Double> {
  NY_CLASS_META(TNyDoubleVectorValue, TNyVectorValue, TNyVectorValueClass)
 public:
  using TNyTypedVectorValue::TNyTypedVectorValue;
};

class TNyShortIntVectorValue : public TNyTypedVectorValue<TNyShortIntVectorValue, Int8> {
  NY_CLASS_META(TNyShortIntVectorValue, TNyVectorValue, TNyVectorValueClass)
 public:
  using TNyTypedVectorValue::TNyTypedVectorValue;
};

class TNyByteVectorValue : public TNyTypedVectorValue<TNyByteVectorValue, Byte> {
  NY_CLASS_META(TNyByteVectorValue, TNyVectorValue, TNyVectorValueClass)
 public:
  using TNyTypedVectorValue::TNyTypedVectorValue;
};

// Made once, in the vector unit.
extern template class TNyTypedVectorValue<TNyHalfVectorValue, Word>;
extern template class TNyTypedVectorValue<TNySingleVectorValue, Single>;
extern template class TNyTypedVectorValue<TNyDoubleVectorValue, Double>;
extern template class TNyTypedVectorValue<TNyShortIntVectorValue, Int8>;
extern template class TNyTypedVectorValue<TNyByteVectorValue, Byte>;

// Count is a number of bits, a multiple of 8 ("Dimension mismatch..."); Data holds ByteCount =
// Count div 8 bytes, bit i being bit (i mod 8), from the least significant, of byte (i div 8).
// SetBuffer takes size bytes as size x 8 bits. Element writes beyond the end grow the store to
// the next multiple of 8 bits.
class TNyBitVectorValue : public TNyVectorValue {
  NY_CLASS_META(TNyBitVectorValue, TNyVectorValue, TNyVectorValueClass)
 public:
  TNyBitVectorValue();
  explicit TNyBitVectorValue(TNyVector* owner);

  Int32 ByteCount() const { return byteCount_; }

  void SetCount(Int32 n) override;
  void SetBuffer(const void* data, Int32 size) override;

  bool GetItem(Int32 index) const;
  void SetItem(Int32 index, bool value);
  std::vector<bool> GetItems() const;
  void SetItems(const std::vector<bool>& values);

  AnsiString GetItemAsString(Int32 index) const override;
  // Low 8 bits of the integer equal to 1 set the bit; anything else clears it.
  void SetItemAsString(Int32 index, std::string_view text) override;
  Variant GetItemAsVariant(Int32 index) const override;
  void SetItemAsVariant(Int32 index, const Variant& value) override;
  void SwapItems(Int32 a, Int32 b) override;
  // Compares the whole packed byte arrays, unsigned, at the first differing byte.
  Int32 CompareItem(const TNyVectorValue& other, Int32 index) const override;

 private:
  Int32 byteCount_ = 0;
};

// ---------------------------------------------------------------------------------------------
// TNyVector

// An element of the sparse list form.
struct TSparseItem {
  Int32 Index;
  Variant Value;
};
using TSparseArray = std::vector<TSparseItem>;

// The metaclass of vector classes: the class operations and the virtual constructor.
class TNyVectorClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
  // A new vector of this class (one reference). Raises EAbstractError in the base.
  virtual TNyVector* Create(Word dataType, Int32 dimensions) const;

  // Fraction digits of floating elements in the text form: 0.
  virtual Int32 GetPrecision(Word dataType) const;
  // 65535.
  virtual Int32 GetMaxDimensions() const;
  // The first position: 1.
  virtual Int32 GetLowIndex() const;
  virtual char GetOpenBracket() const;       // '['
  virtual char GetCloseBracket() const;      // ']'
  virtual char GetSeparator() const;         // ','
  virtual char GetDecimalSeparator() const;  // '.'
  // dtSparseVariantVector .. dtSparseUInt8Vector.
  virtual bool IsSparseType(Word dataType) const;
  // "Variant", "Float16", "Float32", "Float64", "Int8", "UInt8", "Bit"; "" for other codes.
  virtual AnsiString GetElementTypeName(Word dataType) const;
  // The element class; "Unsupported vector type" for the Variant codes and unknown codes.
  virtual const TNyVectorValueClass* GetValueClass(Word dataType) const;
};

template <class T, class Meta = TNyVectorClass>
class TNyVectorClassOf : public TClassOf<T, Meta> {
 public:
  using TClassOf<T, Meta>::TClassOf;
  using TClassOf<T, Meta>::Create;
  TNyVector* Create(Word dataType, Int32 dimensions) const override {
    return new T(dataType, dimensions);
  }
};

#define NY_VECTOR_CLASS_IMPL(Name, Parent)                                                    \
  const Name::MetaClass* Name::StaticClass() {                                                \
    static const ::TNyVectorClassOf<Name, Name::MetaClass> cls(#Name, Parent::StaticClass()); \
    return &cls;                                                                              \
  }

class TNyVector : public TNySharedObject {
  NY_CLASS_META(TNyVector, TNySharedObject, TNyVectorClass)
 public:
  // Fails for codes without element storage ("Unsupported vector type") and for dimensions out
  // of range.
  TNyVector(Word dataType, Int32 dimensions);

  Word DataType() const { return dataType_; }
  bool IsSparse() const { return isSparse_; }
  Int32 Dimensions() const { return dimensions_; }
  Int32 Precision() const { return precision_; }
  Int32 LowIndex() const { return lowIndex_; }
  char OpenBracket() const { return openBracket_; }
  char CloseBracket() const { return closeBracket_; }
  char Separator() const { return separator_; }
  bool Updating() const { return updating_; }
  const TFormatSettings& FormatSettings() const { return *formatSettings_; }
  const TNyVectorValue& ValueStore() const { return *valueStore_; }
  // Sparse vectors: the position of each stored element, ascending (outside an update).
  const std::vector<Int32>& SparseIndexes() const { return sparseIndexes_; }

  // True when no element is stored.
  bool GetIsNull() const override;
  // Removes every element, whatever value says.
  void SetIsNull(bool value) override;
  bool IsEmpty() const { return GetIsNull(); }
  // "[" elements separated by "," "]"; a sparse vector shows its stored values only.
  AnsiString GetAsString() const override;
  // Parses the text form; Dimensions becomes the number of items. A sparse vector gets the
  // positions LowIndex, LowIndex + 1, ... "Invalid vector string" without a bracketed list; a
  // piece that is no number raises the conversion error, the pieces before it keep their values.
  void SetAsString(std::string_view text) override;
  // Copies the stored elements (and a sparse source's indexes) from a TNyVector whose class this
  // vector's class is or descends from; DataType, Dimensions and the text settings stay.
  void Assign(const TNySharedObject& source) override;

  // Sparse: sets the element at position index, or adds it. Dense: sets stored element index
  // (0-based).
  virtual void SetItemAsString(Int32 index, std::string_view text);
  // Locates the bracketed list: start and end are 1-based positions of its first and last
  // character (0 when a bracket is missing), count the number of items.
  virtual void ScanString(std::string_view text, Int32& start, Int32& end, Int32& count) const;
  // Replaces the stored elements with size bytes of raw elements (dense vectors only; a sparse
  // one raises the sparse array message). Dimensions stays.
  virtual void SetBuffer(const void* data, Int32 size);
  // The first stored element and the stored bytes; nil and 0 for an empty vector.
  virtual void GetBuffer(const void*& data, Int32& size) const;
  // The stores' Compare; other must be of this vector's class (or a descendant) with the same
  // element class, else "Invalid compare type".
  virtual Int32 Compare(const TNyVector& other) const;

  // Raises the dimensions message outside 0 .. GetMaxDimensions. A dense vector gets n zero
  // elements, a sparse one is emptied.
  void SetDimensions(Int32 n);
  // No elements, no indexes; Dimensions stays.
  void ClearValues();
  Int32 GetCount() const;
  // Between the two, new sparse positions are appended unsorted; EndUpdate sorts.
  void BeginUpdate();
  void EndUpdate();

  // Element accessors by position. Each checks the data type ("Cannot access a %s vector as
  // desired type") and then the position ("Index out of range..."; the upper bound only while
  // Dimensions is above 0). Positions that hold no element read as 0.
  Word GetAsHalf(Int32 position) const;  // 43, 50
  void SetAsHalf(Int32 position, Word value);
  Single GetAsSingle(Int32 position) const;  // 43, 44, 50, 51
  void SetAsSingle(Int32 position, Single value);
  Double GetAsDouble(Int32 position) const;  // 43 .. 45, 50 .. 52
  void SetAsDouble(Int32 position, Double value);
  Int8 GetAsShortInt(Int32 position) const;  // 46, 53
  void SetAsShortInt(Int32 position, Int8 value);
  Byte GetAsByte(Int32 position) const;  // 47, 54
  void SetAsByte(Int32 position, Byte value);
  bool GetAsBit(Int32 position) const;  // 48
  void SetAsBit(Int32 position, bool value);
  // Any type; an absent position reads as a small-integer 0.
  Variant GetAsVariant(Int32 position) const;
  void SetAsVariant(Int32 position, const Variant& value);

  // Array accessors: element i is position LowIndex + i. Getters of sparse vectors expand them
  // to Dimensions elements (AsDoubleArray refuses them); setters take dense vectors only, set
  // Dimensions to the array's length and store the elements.
  std::vector<Word> GetAsHalfArray() const;
  void SetAsHalfArray(std::span<const Word> values);
  std::vector<Single> GetAsSingleArray() const;
  void SetAsSingleArray(std::span<const Single> values);
  std::vector<Double> GetAsDoubleArray() const;
  void SetAsDoubleArray(std::span<const Double> values);
  std::vector<Int8> GetAsShortIntArray() const;
  void SetAsShortIntArray(std::span<const Int8> values);
  std::vector<Byte> GetAsByteArray() const;
  void SetAsByteArray(std::span<const Byte> values);
  std::vector<bool> GetAsBitArray() const;
  void SetAsBitArray(const std::vector<bool>& values);
  // Sparse: one item per stored element in index order. Dense: one item per position.
  TSparseArray GetAsSparseArray() const;
  // Sparse vectors only: replaces the elements, raising Dimensions to the largest index.
  void SetAsSparseArray(std::span<const TSparseItem> items);

 protected:
  // For descendants: cls is the descendant's metaclass, whose class operations count here.
  TNyVector(const TNyVectorClass* cls, Word dataType, Int32 dimensions);
  ~TNyVector() override;

 private:
  void CheckDataType(std::initializer_list<Word> accepted) const;
  void CheckPosition(Int32 position) const;
  void CheckNotSparse() const;
  // The stored element of a position (checked), or -1 when the position holds none.
  Int32 ReadSlot(Int32 position) const;
  // Writes through write(slot) to the element of a position (checked), adding it to a sparse
  // vector when absent.
  template <class F>
  void WriteAt(Int32 position, F&& write);
  // The sparse part of WriteAt; no position check.
  template <class F>
  void WriteSparse(Int32 position, F&& write);
  // The slot of position in SparseIndexes, or -(insertion slot + 1).
  Int32 SearchIndex(Int32 position) const;
  void SortIndexes();
  // Moves the last stored element down to slot among sorted ones.
  void SortInLast(Int32 slot);
  template <class T, class Get>
  std::vector<T> Expand(Get&& get) const;
  // The store as the element class an accessor expects (checked: a descendant may map a data
  // type to another class).
  template <class Store>
  Store& StoreAs() const;

  Word dataType_;
  bool isSparse_;
  Int32 dimensions_ = 0;
  Int32 precision_;
  Int32 lowIndex_;
  Int32 maxDimensions_;  // GetMaxDimensions of the class, read once like the others
  char openBracket_;
  char closeBracket_;
  char separator_;
  bool updating_ = false;
  // Immutable; shared by every vector whose decimal separator is ".".
  std::shared_ptr<const TFormatSettings> formatSettings_;
  std::unique_ptr<TNyVectorValue> valueStore_;  // owned
  std::vector<Int32> sparseIndexes_;
};

// The record store's vector class: no behaviour of its own but the empty first operation of
// TSharedObject.
class TInternalVector : public TNyVector {
  NY_CLASS_META(TInternalVector, TNyVector, TNyVectorClass)
 public:
  TInternalVector(Word dataType, Int32 dimensions)
      : TNyVector(StaticClass(), dataType, dimensions) {}

  TSharedObject* NySharedObject() override { return nullptr; }

 protected:
  ~TInternalVector() override = default;
};
