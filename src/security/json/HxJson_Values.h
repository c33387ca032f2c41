#pragma once
// The JSON value tree: one class per kind of value, covering plain JSON and the typed values of
// the binary form (object identifiers, 32- and 64-bit integers, date-times, doubles, decimals,
// regular expressions, timestamps, binary data, code with or without scope, database pointers,
// undefined, min key and max key).
//
// Ownership: a container owns its members (pairs, elements, the name and value of a pair, the
// members of the composite typed values) and frees them with itself; Parent never owns. Each
// value has exactly one owner. Composite values start with their members unset; whoever builds
// them sets the members through the setters, and operations on a composite skip a member that
// is missing. A tree belongs to one thread at a time (reading a pair's name may make its string).
//
// Paths are not stored in every value: a value in the place its container gave it derives its
// path from there when asked (Path, PathEquals), so building and moving trees costs no text.
// The member slots (TNyJSONMember, TNyJSONName) own like unique_ptr and let a value that is
// taken out keep the path it had.

#include <array>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <type_traits>

#include "rtl/Classes.h"
#include "rtl/DateUtils.h"
#include "rtl/Streams.h"
#include "rtl/System.h"
#include "security/json/HxJson_Pool.h"

// The kinds of values, which also name the tokens the readers report: jtObjectEnd, jtArrayEnd,
// jtComma and jtColon are tokens only, never the tag of a value.
enum TNyJSONTag : Byte {
  jtNone,
  jtObject,
  jtObjectEnd,
  jtPair,
  jtArray,
  jtArrayEnd,
  jtString,
  jtNumber,
  jtBoolean,
  jtNull,
  jtComma,
  jtColon,
  jtObjectId,
  jtInt32,
  jtInt64,
  jtDateTime,
  jtJavaCode,
  jtUndefined,
  jtJavaScopeCode,
  jtRegex,
  jtTimestamp,
  jtBinary,
  jtDouble,
  jtBytes,
  jtMinKey,
  jtMaxKey,
  jtDBPointer,
  jtDecimal128,
};

// A set of tags: bit n stands for the tag with ordinal n.
using TNyJSONTags = UInt32;
constexpr TNyJSONTags JSONTagSet(std::initializer_list<TNyJSONTag> tags) {
  TNyJSONTags s = 0;
  for (TNyJSONTag t : tags) s |= TNyJSONTags(1) << t;
  return s;
}
constexpr bool JSONTagIn(TNyJSONTag tag, TNyJSONTags set) {
  return (set >> tag) & 1;
}

enum TJSONStringType : Byte { jsAnsiString, jsWideString };

// The 12 raw bytes of an object identifier.
using TJSONObjectId = std::array<Byte, 12>;

class TNyJSONValue;
class TNyJSONString;
class TNyJSONPair;
class TNyJSONObject;
class TNyJSONInt32;
class TNyJSONObjectId;
class TNyJSONBytes;
class TNyJSONArray;
class TNyJSONJavaScopeCode;
struct TJSONPlace;
struct TJSONPathOps;

// The metaclass of the values: their virtual constructor with a parent.
class TNyJSONValueClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
  // A new value of the class under Parent, with its default contents.
  virtual std::unique_ptr<TNyJSONValue> Create(TNyJSONValue* Parent) const;
};

// The metaclass object of a value class T: both virtual constructors.
template <class T>
class TNyJSONValueClassOf : public TNyJSONValueClass {
 public:
  using TNyJSONValueClass::TNyJSONValueClass;
  TObject* Create() const override { return new T(); }
  std::unique_ptr<TNyJSONValue> Create(TNyJSONValue* Parent) const override {
    return std::make_unique<T>(Parent);
  }
};

#define NY_JSON_VALUE_CLASS_IMPL(Name, Parent)                                  \
  const Name::MetaClass* Name::StaticClass() {                                  \
    static const ::TNyJSONValueClassOf<Name> cls(#Name, Parent::StaticClass()); \
    return &cls;                                                                \
  }

// The path of a member: the container's path, ".", the member's name; the name alone at the
// root (an empty container path).
AnsiString JSONJoinPath(std::string_view ContainerPath, std::string_view Name);

// A value that leaves the place it was put in (taken out of a slot, extracted from a list)
// keeps the path it had there as its own; a pair that leaves its object does so for its value.
void JSONLeavePlace(TNyJSONValue* Value);

// For builders of whole trees (the deserializer): a container about to be filled is told where
// it will be placed, so that its members take their paths from there as they are added and
// placing the container later changes no path. Value must be new, with no members yet.
void JSONPlaceAhead(TNyJSONValue* Value, TNyJSONPair* Pair, TNyJSONObject* Object);
void JSONPlaceAhead(TNyJSONValue* Value, TNyJSONArray* Array, Int32 Index);
void JSONPlaceAheadAsScope(TNyJSONObject* Value, TNyJSONJavaScopeCode* Code);

// The owning slot of a member (the value of a pair, a member of a composite value): a
// unique_ptr, except that a value taken out keeps the path it had in its place.
template <class T>
class TNyJSONMember {
 public:
  TNyJSONMember() = default;
  TNyJSONMember(std::unique_ptr<T> value) : p_(value.release()) {}
  TNyJSONMember(TNyJSONMember&& other) : p_(other.release()) {}
  TNyJSONMember& operator=(TNyJSONMember&& other) {
    if (this != &other) reset(other.release());
    return *this;
  }
  TNyJSONMember& operator=(std::unique_ptr<T> value) {
    reset(value.release());
    return *this;
  }
  TNyJSONMember& operator=(std::nullptr_t) {
    reset();
    return *this;
  }
  ~TNyJSONMember() { delete p_; }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const TNyJSONMember& m, std::nullptr_t) { return m.p_ == nullptr; }

  // Hands the value over, with the path it has here.
  T* release() {
    T* p = p_;
    p_ = nullptr;
    if (p) JSONLeavePlace(p);
    return p;
  }
  // Frees the member and takes Value, which keeps its path.
  void reset(T* value = nullptr) {
    T* old = p_;
    p_ = value;
    delete old;
  }
  // So that std::move(slot) makes a unique_ptr.
  operator std::unique_ptr<T>() && { return std::unique_ptr<T>(release()); }

 private:
  T* p_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// TNyJSONValue

// The base of every value. As a class of its own it is "no value" (jtNone).
class TNyJSONValue : public TObject {
  NY_CLASS_META(TNyJSONValue, TObject, TNyJSONValueClass)
 public:
  explicit TNyJSONValue(TNyJSONValue* Parent = nullptr) : TNyJSONValue(Parent, jtNone) {}
  TNyJSONValue(const TNyJSONValue&) = delete;
  TNyJSONValue& operator=(const TNyJSONValue&) = delete;
  ~TNyJSONValue() override;

  // Values of every class come from the value slabs (HxJson_Pool.h).
  static void* operator new(size_t Size) { return JSONPoolAlloc(Size); }
  static void operator delete(void* Block, size_t Size) noexcept { JSONPoolFree(Block, Size); }

  // Stores Size (bytes also resize their array).
  virtual void SetSize(Int32 Value);
  // The value as JSON text (strings: their plain text).
  virtual AnsiString GetAsString() const;
  // The address of the raw value, for readers that fill it. Raises "Cannot access ValuePtr"
  // for values without a raw form; nil for the empty ones.
  virtual void* GetValuePtr();
  // Stores Path; containers and composites also set their members' paths.
  virtual void SetPath(AnsiString Value);
  // A deep copy under Parent with Context set; the caller owns it.
  virtual std::unique_ptr<TNyJSONValue> Clone(TNyJSONValue* Parent, void* Context) const;
  // Copies Path and Size, and in descendants the contents. A source of another class raises
  // EInvalidCast before anything is copied.
  virtual void Assign(const TNyJSONValue* Source);
  // Structural equality: the tags, and the contents of scalars and members of containers.
  virtual bool IsEqual(const TNyJSONValue* Other) const;

  // The dotted path from the document root; empty at the root.
  AnsiString Path() const;
  // Whether Path() is Text (ASCII case ignored when IgnoreCase), without building the path.
  bool PathEquals(std::string_view Text, bool IgnoreCase = false) const;

  // (Declared so that the small fields share the last word: every value is allocated.)
  TNyJSONValue* Parent;  // the enclosing value; not owned; nil at the root
  void* Context;         // supplied by whoever builds the tree; never used by the tree
  // Where the value was read from (set by the deserializer; not copied by Clone or Assign).
  TStream* Stream = nullptr;  // not owned
  Int64 StartPosition = 0;
  Int64 EndPosition = 0;
  Int32 Size;  // encoded size as last computed or read
  const TNyJSONTag Tag;

 protected:
  TNyJSONValue(TNyJSONValue* parent, TNyJSONTag tag, Int32 size = 0)
      : Parent(parent), Context(parent ? parent->Context : nullptr), Size(size), Tag(tag) {}
  // Path and Size from source (the base part of Assign and Clone).
  void AssignBase(const TNyJSONValue* source);
  // The deep copy of Clone without its own path (empty), placed at Place when given: members
  // take their paths from the copy. Abstract here.
  virtual std::unique_ptr<TNyJSONValue> CopyTree(TNyJSONValue* Parent, void* Context,
                                                 const TJSONPlace* Place) const;
  // CopyTree of a class whose contents Assign copies.
  template <class T>
  static std::unique_ptr<TNyJSONValue> CopyByAssign(const T* self, TNyJSONValue* parent,
                                                    void* context, const TJSONPlace* place);
  // Source cast to T (the class of the calling override); EInvalidCast when it is no T.
  template <class T>
  static const T* SourceAs(const TNyJSONValue* source) {
    if (!Is<T>(source)) throw EInvalidCast(SInvalidCast);
    return static_cast<const T*>(source);
  }

 private:
  friend struct TJSONPathOps;

  // How the path is known. A value in the place a container gave it (an element, the value of
  // a pair in an object, a member of a composite value) joins its container's path with its
  // key there, so that a new path of the container needs no work below it; any other value
  // keeps the text it was given. The tree's rules set a path only at those moments when the
  // two agree, and a value that leaves its place takes its path along as text first.
  enum TPathKind : Byte { pkText, pkElement, pkPairValue, pkMember };
  TPathKind pathKind_ = pkText;
  bool copying_ = false;  // Assign inside CopyTree: the copy's path is not the source's
  UInt32 pathIndex_ = 0;  // pkElement: the index the path names; pkMember: the member's word
  std::unique_ptr<AnsiString> pathText_;  // pkText: the path; nil when empty
  TNyJSONValue* pathOwner_ = nullptr;     // else the array, pair or composite value holding this
};

// ---------------------------------------------------------------------------------------------
// Null and its relatives

class TNyJSONNull : public TNyJSONValue {
  NY_CLASS_META(TNyJSONNull, TNyJSONValue, TNyJSONValueClass)
 public:
  explicit TNyJSONNull(TNyJSONValue* Parent = nullptr) : TNyJSONValue(Parent, jtNull) {}
  void* GetValuePtr() override { return nullptr; }

 protected:
  TNyJSONNull(TNyJSONValue* parent, TNyJSONTag tag, Int32 size) : TNyJSONValue(parent, tag, size) {}
  std::unique_ptr<TNyJSONValue> CopyTree(TNyJSONValue* Parent, void* Context,
                                         const TJSONPlace* Place) const override;
};

class TNyJSONUndefined : public TNyJSONNull {
  NY_CLASS_META(TNyJSONUndefined, TNyJSONNull, TNyJSONValueClass)
 public:
  explicit TNyJSONUndefined(TNyJSONValue* Parent = nullptr) : TNyJSONNull(Parent, jtUndefined, 4) {}
};

class TNyJSONMinKey : public TNyJSONNull {
  NY_CLASS_META(TNyJSONMinKey, TNyJSONNull, TNyJSONValueClass)
 public:
  explicit TNyJSONMinKey(TNyJSONValue* Parent = nullptr) : TNyJSONNull(Parent, jtMinKey, 1) {}
};

class TNyJSONMaxKey : public TNyJSONNull {
  NY_CLASS_META(TNyJSONMaxKey, TNyJSONNull, TNyJSONValueClass)
 public:
  explicit TNyJSONMaxKey(TNyJSONValue* Parent = nullptr) : TNyJSONNull(Parent, jtMaxKey, 1) {}
};

// ---------------------------------------------------------------------------------------------
// Strings

// A text value, stored as UTF-8 (TNyJSONAnsiString) or UTF-16 (TNyJSONWideString). Size is the
// stored byte count with a terminator: 8-bit length + 1, or UTF-16 length * 2 + 2.
class TNyJSONString : public TNyJSONValue {
  NY_CLASS_META(TNyJSONString, TNyJSONValue, TNyJSONValueClass)
 public:
  explicit TNyJSONString(TNyJSONValue* Parent = nullptr) : TNyJSONValue(Parent, jtString) {}

  // The plain text: no quotes, no escapes.
  AnsiString GetAsString() const override;
  bool IsEqual(const TNyJSONValue* Other) const override;

  virtual AnsiString GetAsAnsiString() const;
  virtual void SetAsAnsiString(AnsiString Value);
  virtual WideString GetAsWideString() const;
  virtual void SetAsWideString(WideString Value);
  // Size := Value and the text resized to Value units (filled through GetValuePtr).
  virtual void SetLength(Int32 Value);
  // 8-bit text stored in the form of StringType.
  void SetAsString(std::string_view Value);

  TJSONStringType StringType = jsAnsiString;

 protected:
  TNyJSONString(TNyJSONValue* parent, TNyJSONTag tag, Int32 size, TJSONStringType type)
      : TNyJSONValue(parent, tag, size), StringType(type) {}
};

class TNyJSONAnsiString : public TNyJSONString {
  NY_CLASS_META(TNyJSONAnsiString, TNyJSONString, TNyJSONValueClass)
 public:
  explicit TNyJSONAnsiString(TNyJSONValue* Parent = nullptr)
      : TNyJSONString(Parent, jtString, 1, jsAnsiString) {}
  TNyJSONAnsiString(TNyJSONValue* Parent, std::string_view Value);

  void* GetValuePtr() override { return Value.empty() ? nullptr : Value.data(); }
  void Assign(const TNyJSONValue* Source) override;

  AnsiString GetAsAnsiString() const override { return Value; }
  void SetAsAnsiString(AnsiString Value) override;
  WideString GetAsWideString() const override;
  void SetAsWideString(WideString Value) override;
  void SetLength(Int32 Value) override;

  AnsiString Value;

 protected:
  TNyJSONAnsiString(TNyJSONValue* parent, TNyJSONTag tag, Int32 size, AnsiString value)
      : TNyJSONString(parent, tag, size, jsAnsiString), Value(std::move(value)) {}
  std::unique_ptr<TNyJSONValue> CopyTree(TNyJSONValue* Parent, void* Context,
                                         const TJSONPlace* Place) const override;
};

class TNyJSONWideString : public TNyJSONString {
  NY_CLASS_META(TNyJSONWideString, TNyJSONString, TNyJSONValueClass)
 public:
  explicit TNyJSONWideString(TNyJSONValue* Parent = nullptr)
      : TNyJSONString(Parent, jtString, 2, jsWideString) {}
  TNyJSONWideString(TNyJSONValue* Parent, std::string_view Value);

  void* GetValuePtr() override { return Value.empty() ? nullptr : Value.data(); }
  void Assign(const TNyJSONValue* Source) override;

  AnsiString GetAsAnsiString() const override;
  void SetAsAnsiString(AnsiString Value) override;
  WideString GetAsWideString() const override { return Value; }
  void SetAsWideString(WideString Value) override;
  void SetLength(Int32 Value) override;

  WideString Value;

 protected:
  std::unique_ptr<TNyJSONValue> CopyTree(TNyJSONValue* Parent, void* Context,
                                         const TJSONPlace* Place) const override;
};

// A number kept as the text it was read or given as; ValueTag (jtInt32, jtInt64 or jtDouble)
// says which typed value the binary form writes.
class TNyJSONNumber : public TNyJSONAnsiString {
  NY_CLASS_META(TNyJSONNumber, TNyJSONAnsiString, TNyJSONValueClass)
 public:
  explicit TNyJSONNumber(TNyJSONValue* Parent = nullptr)
      : TNyJSONAnsiString(Parent, jtNumber, 2, "0") {}
  TNyJSONNumber(TNyJSONValue* Parent, std::string_view Value, TNyJSONTag ValueTag);

  // As JSON text: the number text itself.
  AnsiString GetAsString() const override;
  void Assign(const TNyJSONValue* Source) override;
  bool IsEqual(const TNyJSONValue* Other) const override;

  TNyJSONTag ValueTag = jtInt32;

 protected:
  std::unique_ptr<TNyJSONValue> CopyTree(TNyJSONValue* Parent, void* Context,
                                         const TJSONPlace* Place) const override;
};

// A 128-bit decimal kept as its text.
class TNyJSONDecimal128 : public TNyJSONAnsiString {
  NY_CLASS_META(TNyJSONDecimal128, TNyJSONAnsiString, TNyJSONValueClass)
 public:
  explicit TNyJSONDecimal128(TNyJSONValue* Parent = nullptr)
      : TNyJSONAnsiString(Parent, jtDecimal128, 2, "0") {}

  // As JSON text: the "$numberDecimal" form.
  AnsiString GetAsString() const override;

 protected:
  std::unique_ptr<TNyJSONValue> CopyTree(TNyJSONValue* Parent, void* Context,
                                         const TJSONPlace* Place) const override;
};

// ---------------------------------------------------------------------------------------------
// Scalars

class TNyJSONBoolean : public TNyJSONValue {
  NY_CLASS_META(TNyJSONBoolean, TNyJSONValue, TNyJSONValueClass)
 public:
  explicit TNyJSONBoolean(TNyJSONValue* Parent = nullptr) : TNyJSONValue(Parent, jtBoolean, 1) {}
  TNyJSONBoolean(TNyJSONValue* Parent, bool Value) : TNyJSONBoolean(Parent) { this->Value = Value; }

  void* GetValuePtr() override { return &Value; }
  void Assign(const TNyJSONValue* Source) override;
  bool IsEqual(const TNyJSONValue* Other) const override;

  bool Value = false;

 protected:
  std::unique_ptr<TNyJSONValue> CopyTree(TNyJSONValue* Parent, void* Context,
                                         const TJSONPlace* Place) const override;
};

class TNyJSONObjectId : public TNyJSONValue {
  NY_CLASS_META(TNyJSONObjectId, TNyJSONValue, TNyJSONValueClass)
 public:
  explicit TNyJSONObjectId(TNyJSONValue* Parent = nullptr) : TNyJSONValue(Parent, jtObjectId) {}

  void* GetValuePtr() override { return Value.data(); }
  void Assign(const TNyJSONValue* Source) override;
  bool IsEqual(const TNyJSONValue* Other) const override;

  const TJSONObjectId& GetValue() const { return Value; }
  // Also sets Size to 12.
  void SetValue(const TJSONObjectId& Id);

  TJSONObjectId Value{};

 protected:
  std::unique_ptr<TNyJSONValue> CopyTree(TNyJSONValue* Parent, void* Context,
                                         const TJSONPlace* Place) const override;
};

// The fixed-size scalars share their shape: a Value, its address, copy and compare.
template <class T, TNyJSONTag TagOf, Int32 SizeOf>
class TNyJSONScalar : public TNyJSONValue {
 public:
  explicit TNyJSONScalar(TNyJSONValue* Parent) : TNyJSONValue(Parent, TagOf, SizeOf) {}
  void* GetValuePtr() override { return &Value; }
  T Value{};
};

class TNyJSONInt32 : public TNyJSONScalar<Int32, jtInt32, 4> {
  NY_CLASS_META(TNyJSONInt32, TNyJSONValue, TNyJSONValueClass)
 public:
  explicit TNyJSONInt32(TNyJSONValue* Parent = nullptr) : TNyJSONScalar(Parent) {}
  TNyJSONInt32(TNyJSONValue* Parent, Int32 Value) : TNyJSONScalar(Parent) { this->Value = Value; }
  void Assign(const TNyJSONValue* Source) override;
  bool IsEqual(const TNyJSONValue* Other) const override;

 protected:
  std::unique_ptr<TNyJSONValue> CopyTree(TNyJSONValue* Parent, void* Context,
                                         const TJSONPlace* Place) const override;
};

class TNyJSONInt64 : public TNyJSONScalar<Int64, jtInt64, 8> {
  NY_CLASS_META(TNyJSONInt64, TNyJSONValue, TNyJSONValueClass)
 public:
  explicit TNyJSONInt64(TNyJSONValue* Parent = nullptr) : TNyJSONScalar(Parent) {}
  TNyJSONInt64(TNyJSONValue* Parent, Int64 Value) : TNyJSONScalar(Parent) { this->Value = Value; }
  void Assign(const TNyJSONValue* Source) override;
  bool IsEqual(const TNyJSONValue* Other) const override;

 protected:
  std::unique_ptr<TNyJSONValue> CopyTree(TNyJSONValue* Parent, void* Context,
                                         const TJSONPlace* Place) const override;
};

// Days since 1899-12-30 00:00, the fraction being the time of day.
class TNyJSONDateTime : public TNyJSONScalar<TDateTime, jtDateTime, 8> {
  NY_CLASS_META(TNyJSONDateTime, TNyJSONValue, TNyJSONValueClass)
 public:
  explicit TNyJSONDateTime(TNyJSONValue* Parent = nullptr) : TNyJSONScalar(Parent) {}
  TNyJSONDateTime(TNyJSONValue* Parent, TDateTime Value) : TNyJSONScalar(Parent) {
    this->Value = Value;
  }
  void Assign(const TNyJSONValue* Source) override;
  bool IsEqual(const TNyJSONValue* Other) const override;

 protected:
  std::unique_ptr<TNyJSONValue> CopyTree(TNyJSONValue* Parent, void* Context,
                                         const TJSONPlace* Place) const override;
};

class TNyJSONDouble : public TNyJSONScalar<Double, jtDouble, 0> {
  NY_CLASS_META(TNyJSONDouble, TNyJSONValue, TNyJSONValueClass)
 public:
  explicit TNyJSONDouble(TNyJSONValue* Parent = nullptr) : TNyJSONScalar(Parent) {}
  TNyJSONDouble(TNyJSONValue* Parent, Double Value) : TNyJSONScalar(Parent) { this->Value = Value; }
  void Assign(const TNyJSONValue* Source) override;
  // Two NaNs are equal; 0 and -0 are equal.
  bool IsEqual(const TNyJSONValue* Other) const override;

 protected:
  std::unique_ptr<TNyJSONValue> CopyTree(TNyJSONValue* Parent, void* Context,
                                         const TJSONPlace* Place) const override;
};

// A byte array; only the data member of a binary value.
class TNyJSONBytes : public TNyJSONValue {
  NY_CLASS_META(TNyJSONBytes, TNyJSONValue, TNyJSONValueClass)
 public:
  explicit TNyJSONBytes(TNyJSONValue* Parent = nullptr) : TNyJSONValue(Parent, jtBytes) {}

  // Also resizes the array (new bytes are 0); a negative size empties it.
  void SetSize(Int32 Value) override;
  void* GetValuePtr() override { return Size > 0 && !Value.empty() ? Value.data() : nullptr; }
  void Assign(const TNyJSONValue* Source) override;
  bool IsEqual(const TNyJSONValue* Other) const override;

  const TBytes& GetValue() const { return Value; }
  // Takes the array; Size := its length.
  void SetValue(TBytes Bytes);

  TBytes Value;

 protected:
  std::unique_ptr<TNyJSONValue> CopyTree(TNyJSONValue* Parent, void* Context,
                                         const TJSONPlace* Place) const override;
};

// ---------------------------------------------------------------------------------------------
// Pairs, objects and arrays

// The pairs of an object and the elements of an array, in document order. The lists own their
// items: deleting, clearing or destroying a list frees them.
template <class T>
class TNyJSONValueList : public TList {
 public:
  TNyJSONValueList() = default;
  // Frees the items directly: the base cannot reach Notify any more.
  ~TNyJSONValueList() override {
    for (void* item : *this) delete static_cast<T*>(item);
  }
  T* Items(int index) const { return static_cast<T*>(TList::Items(index)); }
  T* operator[](int index) const { return Items(index); }
  int IndexOf(const T* item) const { return TList::IndexOf(item); }

 protected:
  // Takes a raw item over; only the owners' Add operations call it.
  int AddItem(T* item) { return TList::Add(item); }
  void Notify(void* item, TListNotification action) override {
    if (action == lnDeleted)
      delete static_cast<T*>(item);
    else if (action == lnExtracted)
      JSONLeavePlace(static_cast<T*>(item));
  }

  friend class TNyJSONObject;
  friend class TNyJSONArray;
};

class TNyJSONPairs : public TNyJSONValueList<TNyJSONPair> {
  NY_CLASS(TNyJSONPairs, TList)
};

class TNyJSONElements : public TNyJSONValueList<TNyJSONValue> {
  NY_CLASS(TNyJSONElements, TList)
};

// The name slot of a pair: owns the name's string like a unique_ptr. A pair may keep an 8-bit
// name as text alone (as the deserializer gives it) and make the string when someone first asks
// for it, with the fields it would have had from the start.
class TNyJSONName {
 public:
  explicit TNyJSONName(TNyJSONPair* Pair) : pair_(Pair) {}
  ~TNyJSONName() { delete string_; }
  TNyJSONName(const TNyJSONName&) = delete;
  TNyJSONName& operator=(const TNyJSONName&) = delete;
  TNyJSONName& operator=(std::unique_ptr<TNyJSONString> Value) {
    reset(Value.release());
    return *this;
  }
  TNyJSONName& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  TNyJSONString* get() const { return string_ ? string_ : Make(); }
  TNyJSONString* operator->() const { return get(); }
  TNyJSONString& operator*() const { return *get(); }
  explicit operator bool() const;
  friend bool operator==(const TNyJSONName& n, std::nullptr_t) { return !n; }

  // Hands the name's string over; the pair has no name then.
  TNyJSONString* release();
  // Frees the name and takes Value.
  void reset(TNyJSONString* Value = nullptr);
  // So that std::move(slot) makes a unique_ptr.
  operator std::unique_ptr<TNyJSONString>() && { return std::unique_ptr<TNyJSONString>(release()); }

 private:
  friend class TNyJSONPair;
  // The string of a name kept as text; nil without a name.
  TNyJSONString* Make() const;

  TNyJSONPair* pair_;                        // the pair this is the name of
  mutable TNyJSONString* string_ = nullptr;  // owned
};

// A member of an object: its name and its value.
class TNyJSONPair : public TNyJSONValue {
  NY_CLASS_META(TNyJSONPair, TNyJSONValue, TNyJSONValueClass)
 public:
  explicit TNyJSONPair(TNyJSONValue* Parent = nullptr) : TNyJSONValue(Parent, jtPair) {}
  // The pair and its name, a wide string when IsWide.
  TNyJSONPair(TNyJSONValue* Parent, std::string_view Name, bool IsWide);

  void Assign(const TNyJSONValue* Source) override;
  // Names compare exactly (as UTF-16 when this name is wide), then the values.
  bool IsEqual(const TNyJSONValue* Other) const override;

  void SetName(std::unique_ptr<TNyJSONString> Value);
  void SetValue(std::unique_ptr<TNyJSONValue> Value);
  // The name as 8-bit text (empty without a name).
  AnsiString GetName() const;
  // The same without a copy when the name is stored as 8-bit text; Buffer holds a converted
  // one. Valid while the name and Buffer stay unchanged.
  std::string_view GetNameView(AnsiString& Buffer) const;

  // Makes the name an 8-bit string of Text whose Size is Size (the string itself is made when
  // it is first asked for).
  void SetNameText(std::string_view Text, Int32 Size);
  // The name's text when it is held as 8-bit text (a kept name or an 8-bit string), without
  // making the string; nil for any other name and for none.
  const AnsiString* NameAnsiText() const;

  TNyJSONName Name{this};
  TNyJSONMember<TNyJSONValue> Value;

 private:
  friend class TNyJSONName;
  friend class TNyJSONObject;
  // Copy's name as Clone makes it from source's, with context.
  static void CopyName(const TNyJSONPair* source, TNyJSONPair* copy, void* context);
  friend struct TJSONPathOps;
  // While the value takes its path from here: the object this pair is in. key_ is the name
  // the value's path was joined with (the name as it was then: a later rename changes no
  // path), and while nameKept_ it is the name itself, whose string would have nameSize_ as
  // Size and nameContext_ as Context.
  TNyJSONObject* object_ = nullptr;
  AnsiString key_;
  void* nameContext_ = nullptr;
  Int32 nameSize_ = 0;
  bool nameKept_ = false;

 protected:
  std::unique_ptr<TNyJSONValue> CopyTree(TNyJSONValue* Parent, void* Context,
                                         const TJSONPlace* Place) const override;
};

inline TNyJSONName::operator bool() const {
  return string_ != nullptr || pair_->nameKept_;
}

class TNyJSONObject : public TNyJSONValue {
  NY_CLASS_META(TNyJSONObject, TNyJSONValue, TNyJSONValueClass)
 public:
  explicit TNyJSONObject(TNyJSONValue* Parent = nullptr) : TNyJSONValue(Parent, jtObject) {}

  // Passes a changed path on to the pairs' values.
  void SetPath(AnsiString Value) override;
  // Assigns each own pair from the source's pair of the same name; adds and removes nothing.
  void Assign(const TNyJSONValue* Source) override;
  bool IsEqual(const TNyJSONValue* Other) const override;

  // Appends the pair, making this object its parent and setting its value's path.
  void AddPair(std::unique_ptr<TNyJSONPair> Pair);
  // The first pair whose name equals Name ignoring ASCII case; nil when none.
  TNyJSONPair* FindPair(std::string_view Name) const;
  // Removes and frees the pair when it is in the list.
  void RemovePair(TNyJSONPair* Pair);
  // Depth-first search of a member by path or pair name (ASCII case ignored).
  TNyJSONValue* FindValue(std::string_view Path) const;

  TNyJSONPairs Pairs;

 protected:
  std::unique_ptr<TNyJSONValue> CopyTree(TNyJSONValue* Parent, void* Context,
                                         const TJSONPlace* Place) const override;
};

class TNyJSONArray : public TNyJSONValue {
  NY_CLASS_META(TNyJSONArray, TNyJSONValue, TNyJSONValueClass)
 public:
  explicit TNyJSONArray(TNyJSONValue* Parent = nullptr) : TNyJSONValue(Parent, jtArray) {}

  void SetPath(AnsiString Value) override;
  // Assigns the elements both arrays have; adds and removes nothing.
  void Assign(const TNyJSONValue* Source) override;
  bool IsEqual(const TNyJSONValue* Other) const override;

  // Appends and sets the element's path (its parent is the caller's business: elements are
  // created with the array as parent). Nil raises JSONException "Invalid value".
  Int32 AddElement(std::unique_ptr<TNyJSONValue> Value);
  // Removes and frees the element when it is in the list; the elements after it get their new
  // indexes as paths.
  void RemoveElement(TNyJSONValue* Value);

  TNyJSONElements Elements;

 protected:
  std::unique_ptr<TNyJSONValue> CopyTree(TNyJSONValue* Parent, void* Context,
                                         const TJSONPlace* Place) const override;
};

// ---------------------------------------------------------------------------------------------
// Composite typed values

class TNyJSONJavaCode : public TNyJSONValue {
  NY_CLASS_META(TNyJSONJavaCode, TNyJSONValue, TNyJSONValueClass)
 public:
  explicit TNyJSONJavaCode(TNyJSONValue* Parent = nullptr) : TNyJSONValue(Parent, jtJavaCode) {}

  void SetPath(AnsiString Value) override;
  void Assign(const TNyJSONValue* Source) override;
  bool IsEqual(const TNyJSONValue* Other) const override;

  void SetCode(std::unique_ptr<TNyJSONString> Value);

  TNyJSONMember<TNyJSONString> Code;

 protected:
  TNyJSONJavaCode(TNyJSONValue* parent, TNyJSONTag tag) : TNyJSONValue(parent, tag) {}
  std::unique_ptr<TNyJSONValue> CopyTree(TNyJSONValue* Parent, void* Context,
                                         const TJSONPlace* Place) const override;
};

class TNyJSONJavaScopeCode : public TNyJSONJavaCode {
  NY_CLASS_META(TNyJSONJavaScopeCode, TNyJSONJavaCode, TNyJSONValueClass)
 public:
  explicit TNyJSONJavaScopeCode(TNyJSONValue* Parent = nullptr)
      : TNyJSONJavaCode(Parent, jtJavaScopeCode) {}

  void SetPath(AnsiString Value) override;
  void Assign(const TNyJSONValue* Source) override;
  bool IsEqual(const TNyJSONValue* Other) const override;

  // Stored directly; created with this value as its parent.
  TNyJSONMember<TNyJSONObject> Scope;

 protected:
  std::unique_ptr<TNyJSONValue> CopyTree(TNyJSONValue* Parent, void* Context,
                                         const TJSONPlace* Place) const override;
};

// The typed values made of two members (a regular expression, a timestamp, binary data, a
// database pointer) share their paths, copies, assignment and comparison; the .cpp names each
// one's member slots.
template <class Self, TNyJSONTag SelfTag>
class TNyJSONTwoMemberValue : public TNyJSONValue {
 public:
  void SetPath(AnsiString Value) override;
  void Assign(const TNyJSONValue* Source) override;
  bool IsEqual(const TNyJSONValue* Other) const override;

 protected:
  explicit TNyJSONTwoMemberValue(TNyJSONValue* Parent) : TNyJSONValue(Parent, SelfTag) {}
  std::unique_ptr<TNyJSONValue> CopyTree(TNyJSONValue* Parent, void* Context,
                                         const TJSONPlace* Place) const override;
  // Takes a member over, making this value its parent; it keeps its path.
  template <class T>
  void SetSlot(TNyJSONMember<T>& Slot, std::unique_ptr<T> Value) {
    if (Value) Value->Parent = this;
    Slot = std::move(Value);
  }
};

class TNyJSONRegex : public TNyJSONTwoMemberValue<TNyJSONRegex, jtRegex> {
  NY_CLASS_META(TNyJSONRegex, TNyJSONValue, TNyJSONValueClass)
 public:
  explicit TNyJSONRegex(TNyJSONValue* Parent = nullptr) : TNyJSONTwoMemberValue(Parent) {}

  void SetPattern(std::unique_ptr<TNyJSONString> Value) { SetSlot(Pattern, std::move(Value)); }
  void SetOptions(std::unique_ptr<TNyJSONString> Value) { SetSlot(Options, std::move(Value)); }

  TNyJSONMember<TNyJSONString> Pattern;
  TNyJSONMember<TNyJSONString> Options;
};

class TNyJSONTimestamp : public TNyJSONTwoMemberValue<TNyJSONTimestamp, jtTimestamp> {
  NY_CLASS_META(TNyJSONTimestamp, TNyJSONValue, TNyJSONValueClass)
 public:
  explicit TNyJSONTimestamp(TNyJSONValue* Parent = nullptr) : TNyJSONTwoMemberValue(Parent) {}

  void SetTime(std::unique_ptr<TNyJSONInt32> Value) { SetSlot(Time, std::move(Value)); }
  void SetIncrement(std::unique_ptr<TNyJSONInt32> Value) { SetSlot(Increment, std::move(Value)); }

  TNyJSONMember<TNyJSONInt32> Time;
  TNyJSONMember<TNyJSONInt32> Increment;
};

class TNyJSONBinary : public TNyJSONTwoMemberValue<TNyJSONBinary, jtBinary> {
  NY_CLASS_META(TNyJSONBinary, TNyJSONValue, TNyJSONValueClass)
 public:
  explicit TNyJSONBinary(TNyJSONValue* Parent = nullptr) : TNyJSONTwoMemberValue(Parent) {}

  void SetSubtype(std::unique_ptr<TNyJSONInt32> Value) { SetSlot(Subtype, std::move(Value)); }
  void SetData(std::unique_ptr<TNyJSONBytes> Value) { SetSlot(Data, std::move(Value)); }

  TNyJSONMember<TNyJSONInt32> Subtype;
  TNyJSONMember<TNyJSONBytes> Data;
};

class TNyJSONDBPointer : public TNyJSONTwoMemberValue<TNyJSONDBPointer, jtDBPointer> {
  NY_CLASS_META(TNyJSONDBPointer, TNyJSONValue, TNyJSONValueClass)
 public:
  explicit TNyJSONDBPointer(TNyJSONValue* Parent = nullptr) : TNyJSONTwoMemberValue(Parent) {}

  void SetRef(std::unique_ptr<TNyJSONString> Value) { SetSlot(Ref, std::move(Value)); }
  void SetId(std::unique_ptr<TNyJSONObjectId> Value) { SetSlot(Id, std::move(Value)); }
  TNyJSONObjectId* GetId() const { return Id.get(); }

  TNyJSONMember<TNyJSONString> Ref;
  TNyJSONMember<TNyJSONObjectId> Id;
};

extern template class TNyJSONTwoMemberValue<TNyJSONRegex, jtRegex>;
extern template class TNyJSONTwoMemberValue<TNyJSONTimestamp, jtTimestamp>;
extern template class TNyJSONTwoMemberValue<TNyJSONBinary, jtBinary>;
extern template class TNyJSONTwoMemberValue<TNyJSONDBPointer, jtDBPointer>;
