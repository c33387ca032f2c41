#pragma once
// Run-time type information: the names of enumeration values, and the published properties of
// classes (name, declared type, typed get and set) for the code that reads and writes objects
// by their properties.
//
// There is no compiler-generated type information. An enumeration that needs names declares one
// TEnumTypeInfo next to itself, with its value names in ordinal order from 0:
//
//   inline constexpr std::string_view TConnectModeNames[] = {"cmDefault", "cmReadOnly"};
//   inline constexpr TEnumTypeInfo TConnectModeTypeInfo{"TConnectMode", TConnectModeNames};
//
// The types of properties are TTypeInfo constants: the standard ones below, ClassTypeInfo<T>
// for classes, and the application's own enumerations and dynamic arrays, for example
//   inline constexpr TTypeInfo TIntArrTypeInfo{
//       .Kind = tkDynArray, .Name = "TIntArr", .ElementType = &IntegerTypeInfo};
//
// A class publishes properties with a table of TPropInfo rows, in declaration order, and one
// TPropPublisher that registers the table for the class when the program is loaded. Both go at
// namespace scope into the source that holds the class's NY_CLASS_IMPL, so that the table is
// linked in wherever the class is:
//
//   const TPropInfo TOrderProps[] = {
//       {"Count", &IntegerTypeInfo, &PropAccess<&TOrder::Count>},
//       {"Due", &DateTimeTypeInfo, &PropAccess<&TOrder::Due, &TOrder::SetDue>},
//       {"Lines", &ClassTypeInfo<TStringList>, &PropAccess<&TOrder::Lines>},
//   };
//   const TPropPublisher TOrderPublisher(TOrder::StaticClass(), TOrderProps);
//
// PropAccess<Getter, Setter> reads through Getter (a field or a const method without arguments)
// and writes through Setter (a field or a method of one argument; the getter's field when
// omitted). The type of the field decides which operations the property has:
//   - scalars (integers, bool, C++ enumerations, floats, AnsiString, WideString): GetValue and
//     SetValue, with ordinal values (bool and enumerations included) as integer Variants;
//   - std::unique_ptr<X> (a class property, X descending from TObject; the object owns what
//     its property holds): GetObject and SetObject;
//   - std::vector<E> (a dynamic array; a field for both accessors): the length and the
//     elements, each element by the rules above (a std::unique_ptr<X> element is an object).
// The declared type in the row is what readers and writers go by; it must agree with the
// field's C++ type (a TDateTime field is a double declared with DateTimeTypeInfo). Operations a
// property does not have raise EPropertyError.
//
// Tables are constants and registration allocates nothing, so loading cannot fail. The
// registry is read without a lock: every class registers while the program is loaded, before
// any thread of ours runs.

#include <atomic>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/System.h"
#include "rtl/Variants.h"

struct TEnumTypeInfo {
  std::string_view Name;                         // the type's name
  std::span<const std::string_view> ValueNames;  // by ordinal, from 0
};

// The name of the value with this ordinal; empty when the ordinal lies outside the type.
std::string_view GetEnumName(const TEnumTypeInfo& TypeInfo, Int64 Value);
// The ordinal of the value named Name, compared without regard to ASCII case; -1 when none.
Integer GetEnumValue(const TEnumTypeInfo& TypeInfo, std::string_view Name);

// ---------------------------------------------------------------------------------------------
// Types of published properties

enum TTypeKind : Byte {
  tkUnknown,      // a type that readers and writers of properties do not handle
  tkInteger,      // an integer of up to 32 bits
  tkEnumeration,  // an enumeration or a Boolean type; EnumType names its values
  tkFloat,        // a floating-point number; TDateTime is a double named "TDateTime"
  tkString,       // AnsiString
  tkWString,      // WideString
  tkInt64,
  tkUInt64,
  tkDynArray,  // a std::vector; ElementType is the type of its elements
  tkClass,     // an object of ClassType or a descendant
};

struct TTypeInfo {
  TTypeKind Kind = tkUnknown;
  std::string_view Name;             // the declared name; empty for classes (GetName gives theirs)
  Int64 MinValue = -2147483647 - 1;  // tkInteger: the range of the type
  Int64 MaxValue = 2147483647;       //
  const TEnumTypeInfo* EnumType = nullptr;  // tkEnumeration
  const TTypeInfo* ElementType = nullptr;   // tkDynArray
  const TClass* (*ClassType)() = nullptr;   // tkClass

  std::string_view GetName() const { return ClassType ? ClassType()->ClassName() : Name; }
  // The declared class of a tkClass type; nil for the other kinds.
  const TClass* GetClass() const { return ClassType ? ClassType() : nullptr; }
};

inline constexpr std::string_view BooleanNames[] = {"False", "True"};
inline constexpr TEnumTypeInfo BooleanEnumTypeInfo{"Boolean", BooleanNames};

inline constexpr TTypeInfo BooleanTypeInfo{
    .Kind = tkEnumeration, .Name = "Boolean", .EnumType = &BooleanEnumTypeInfo};
inline constexpr TTypeInfo ShortIntTypeInfo{
    .Kind = tkInteger, .Name = "ShortInt", .MinValue = -128, .MaxValue = 127};
inline constexpr TTypeInfo ByteTypeInfo{
    .Kind = tkInteger, .Name = "Byte", .MinValue = 0, .MaxValue = 255};
inline constexpr TTypeInfo SmallIntTypeInfo{
    .Kind = tkInteger, .Name = "SmallInt", .MinValue = -32768, .MaxValue = 32767};
inline constexpr TTypeInfo WordTypeInfo{
    .Kind = tkInteger, .Name = "Word", .MinValue = 0, .MaxValue = 65535};
inline constexpr TTypeInfo IntegerTypeInfo{.Kind = tkInteger, .Name = "Integer"};
inline constexpr TTypeInfo CardinalTypeInfo{
    .Kind = tkInteger, .Name = "Cardinal", .MinValue = 0, .MaxValue = 4294967295};
inline constexpr TTypeInfo Int64TypeInfo{.Kind = tkInt64, .Name = "Int64"};
inline constexpr TTypeInfo UInt64TypeInfo{.Kind = tkUInt64, .Name = "UInt64"};
inline constexpr TTypeInfo SingleTypeInfo{.Kind = tkFloat, .Name = "Single"};
inline constexpr TTypeInfo DoubleTypeInfo{.Kind = tkFloat, .Name = "Double"};
inline constexpr TTypeInfo DateTimeTypeInfo{.Kind = tkFloat, .Name = "TDateTime"};
inline constexpr TTypeInfo AnsiStringTypeInfo{.Kind = tkString, .Name = "AnsiString"};
inline constexpr TTypeInfo WideStringTypeInfo{.Kind = tkWString, .Name = "WideString"};

template <class T>
const TClass* StaticClassOf() {
  return T::StaticClass();
}
// Assigned rather than initialised by designators: g++ warns of the members a designated
// initializer leaves out in a template.
template <class T>
constexpr TTypeInfo MakeClassTypeInfo() {
  TTypeInfo type;
  type.Kind = tkClass;
  type.ClassType = &StaticClassOf<T>;
  return type;
}
// The type of a class property declared with class T.
template <class T>
inline constexpr TTypeInfo ClassTypeInfo = MakeClassTypeInfo<T>();

// ---------------------------------------------------------------------------------------------
// Published properties

inline constexpr const char* SInvalidPropertyOperation = "Invalid property operation";
inline constexpr const char* SPropertyIndexError = "Property array index out of bounds (%d)";
NY_EXCEPTION(EPropertyError, Exception)

// The typed operations of one property. Obj must be an object of the class that published the
// property, or of a descendant (another object raises EInvalidCast). Every operation here
// raises EPropertyError; PropAccess gives a property the ones its type has.
class TPropAccess {
 public:
  // Scalars. Set converts by the Variant rules; a value outside the type's range raises
  // EVariantOverflowError and leaves the property as it was.
  virtual Variant GetValue(const TObject* Obj) const;
  virtual void SetValue(TObject* Obj, const Variant& Value) const;
  // Class properties. Set frees the object held before; a Value not of the declared class
  // raises EInvalidCast (and is freed).
  virtual TObject* GetObject(const TObject* Obj) const;
  virtual void SetObject(TObject* Obj, std::unique_ptr<TObject> Value) const;
  // Dynamic arrays. SetLength keeps the elements below the new length and makes the new ones
  // zero, empty or nil; an index outside the array raises EPropertyError.
  virtual Int32 GetLength(const TObject* Obj) const;
  virtual void SetLength(TObject* Obj, Int32 Length) const;
  virtual Variant GetElement(const TObject* Obj, Int32 Index) const;
  virtual void SetElement(TObject* Obj, Int32 Index, const Variant& Value) const;
  virtual TObject* GetElementObject(const TObject* Obj, Int32 Index) const;
  virtual void SetElementObject(TObject* Obj, Int32 Index, std::unique_ptr<TObject> Value) const;

 protected:
  constexpr TPropAccess() = default;
  ~TPropAccess() = default;
};

// One row of a class's property table.
struct TPropInfo {
  std::string_view Name;
  const TTypeInfo* PropType;
  const TPropAccess* Access;
};

// Registers the table of the properties that Class declares itself (not those of its
// ancestors). One per class.
class TPropPublisher {
 public:
  TPropPublisher(const TClass* Class, std::span<const TPropInfo> Props) noexcept;
  TPropPublisher(const TPropPublisher&) = delete;
  TPropPublisher& operator=(const TPropPublisher&) = delete;

  const TClass* Class;
  std::span<const TPropInfo> Props;
  const TPropPublisher* Next = nullptr;  // the one registered before
};

// Every published property of the class: those of its ancestors first, each class's in the
// order of its table.
std::vector<const TPropInfo*> GetPropList(const TClass* Class);
// The property named Name (ASCII case ignored), the class's own before its ancestors'; nil
// when there is none.
const TPropInfo* GetPropInfo(const TClass* Class, std::string_view Name);

// ---------------------------------------------------------------------------------------------
// PropAccess

[[noreturn]] void PropIndexError(Int32 Index);

namespace TypInfoDetail {

template <class T>
struct IsUniquePtr : std::false_type {};
template <class T>
struct IsUniquePtr<std::unique_ptr<T>> : std::true_type {
  using Object = T;
};
template <class T>
struct IsVector : std::false_type {};
template <class E>
struct IsVector<std::vector<E>> : std::true_type {
  using Element = E;
};

// What a getter or setter member pointer reads or writes, and of which class.
template <class M>
struct Member;
template <class C, class T>
struct Member<T C::*> {
  static_assert(!std::is_function_v<T>, "a getter is a const method without arguments");
  using Class = C;
  using Value = T;
  static constexpr bool IsField = true;
};
template <class C, class R>
struct Member<R (C::*)() const> {
  using Class = C;
  using Value = std::remove_cvref_t<R>;
  static constexpr bool IsField = false;
};
template <class C, class R>
struct Member<R (C::*)() const noexcept> : Member<R (C::*)() const> {};
template <class C, class A>
struct Member<void (C::*)(A)> {
  using Class = C;
  using Value = std::remove_cvref_t<A>;
  static constexpr bool IsField = false;
};
template <class C, class A>
struct Member<void (C::*)(A) noexcept> : Member<void (C::*)(A)> {};

template <class C>
const C& ObjectAs(const TObject* obj) {
  const C* c = dynamic_cast<const C*>(obj);
  if (!c) throw EInvalidCast(SInvalidCast);
  return *c;
}
template <class C>
C& ObjectAs(TObject* obj) {
  C* c = dynamic_cast<C*>(obj);
  if (!c) throw EInvalidCast(SInvalidCast);
  return *c;
}

template <class T>
Variant ToVariant(const T& v) {
  if constexpr (std::is_same_v<T, bool>)
    return Variant(Int32(v ? 1 : 0));
  else if constexpr (std::is_enum_v<T>)
    return Variant(static_cast<Int32>(v));
  else if constexpr (std::is_floating_point_v<T>)
    return Variant(static_cast<Double>(v));
  else
    return Variant(v);
}

template <class T>
TVarType VarTypeOfInteger() {
  if constexpr (sizeof(T) == 1)
    return std::is_signed_v<T> ? varShortInt : varByte;
  else if constexpr (sizeof(T) == 2)
    return std::is_signed_v<T> ? varSmallint : varWord;
  else if constexpr (sizeof(T) == 4)
    return std::is_signed_v<T> ? varInteger : varLongWord;
  else
    return std::is_signed_v<T> ? varInt64 : varUInt64;
}

template <class T>
T FromVariant(const Variant& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return VarToBoolean(v);
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<T>(VarToInt32(v));
  } else if constexpr (std::is_integral_v<T>) {
    // Converted to the field's own kind first, so that a value outside its range raises.
    const Variant typed = VarAsType(v, VarTypeOfInteger<T>());
    if constexpr (std::is_signed_v<T>)
      return static_cast<T>(VarToInt64(typed));
    else
      return static_cast<T>(VarToUInt64(typed));
  } else if constexpr (std::is_same_v<T, float>) {
    return VarToSingle(v);
  } else if constexpr (std::is_same_v<T, long double>) {
    return VarToExtended(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    return VarToDouble(v);
  } else if constexpr (std::is_same_v<T, AnsiString>) {
    return VarToStr(v);
  } else {
    static_assert(std::is_same_v<T, WideString>, "no Variant conversion for this property type");
    return VarToWideStr(v);
  }
}

}  // namespace TypInfoDetail

template <auto Getter, auto Setter>
class TPropAccessOf final : public TPropAccess {
  using G = TypInfoDetail::Member<decltype(Getter)>;
  using S = TypInfoDetail::Member<decltype(Setter)>;
  using C = typename G::Class;
  using SC = typename S::Class;
  using T = typename G::Value;
  static_assert(std::is_same_v<T, typename S::Value>, "getter and setter of different types");
  static constexpr bool IsObject = TypInfoDetail::IsUniquePtr<T>::value;
  static constexpr bool IsArray = TypInfoDetail::IsVector<T>::value;

 public:
  constexpr TPropAccessOf() = default;

  Variant GetValue(const TObject* Obj) const override {
    if constexpr (IsObject || IsArray)
      return TPropAccess::GetValue(Obj);
    else
      return TypInfoDetail::ToVariant(Get(Obj));
  }
  void SetValue(TObject* Obj, const Variant& Value) const override {
    if constexpr (IsObject || IsArray)
      TPropAccess::SetValue(Obj, Value);
    else
      Set(Obj, TypInfoDetail::FromVariant<T>(Value));
  }
  TObject* GetObject(const TObject* Obj) const override {
    if constexpr (IsObject)
      return Get(Obj).get();
    else
      return TPropAccess::GetObject(Obj);
  }
  void SetObject(TObject* Obj, std::unique_ptr<TObject> Value) const override {
    if constexpr (IsObject)
      Set(Obj, Cast<typename TypInfoDetail::IsUniquePtr<T>::Object>(std::move(Value)));
    else
      TPropAccess::SetObject(Obj, std::move(Value));
  }
  Int32 GetLength(const TObject* Obj) const override {
    if constexpr (IsArray)
      return static_cast<Int32>(Array(Obj).size());
    else
      return TPropAccess::GetLength(Obj);
  }
  void SetLength(TObject* Obj, Int32 Length) const override {
    if constexpr (IsArray) {
      if (Length < 0) PropIndexError(Length);
      Array(Obj).resize(static_cast<size_t>(Length));
    } else {
      TPropAccess::SetLength(Obj, Length);
    }
  }
  Variant GetElement(const TObject* Obj, Int32 Index) const override {
    if constexpr (IsArray && !ObjectElements())
      return TypInfoDetail::ToVariant(Element(Array(Obj), Index));
    else
      return TPropAccess::GetElement(Obj, Index);
  }
  void SetElement(TObject* Obj, Int32 Index, const Variant& Value) const override {
    if constexpr (IsArray && !ObjectElements()) {
      auto& array = Array(Obj);
      Element(array, Index) = TypInfoDetail::FromVariant<typename T::value_type>(Value);
    } else {
      TPropAccess::SetElement(Obj, Index, Value);
    }
  }
  TObject* GetElementObject(const TObject* Obj, Int32 Index) const override {
    if constexpr (IsArray && ObjectElements())
      return Element(Array(Obj), Index).get();
    else
      return TPropAccess::GetElementObject(Obj, Index);
  }
  void SetElementObject(TObject* Obj, Int32 Index, std::unique_ptr<TObject> Value) const override {
    if constexpr (IsArray && ObjectElements()) {
      auto& array = Array(Obj);
      auto& element = Element(array, Index);
      element = Cast<typename TypInfoDetail::IsUniquePtr<typename T::value_type>::Object>(
          std::move(Value));
    } else {
      TPropAccess::SetElementObject(Obj, Index, std::move(Value));
    }
  }

 private:
  static constexpr bool ObjectElements() {
    if constexpr (IsArray)
      return TypInfoDetail::IsUniquePtr<typename T::value_type>::value;
    else
      return false;
  }

  static decltype(auto) Get(const TObject* obj) {
    const C& c = TypInfoDetail::ObjectAs<C>(obj);
    if constexpr (G::IsField)
      return (c.*Getter);
    else
      return (c.*Getter)();
  }
  static void Set(TObject* obj, T value) {
    SC& c = TypInfoDetail::ObjectAs<SC>(obj);
    if constexpr (S::IsField)
      c.*Setter = std::move(value);
    else
      (c.*Setter)(std::move(value));
  }
  // The array is reached through the field, for reading and for writing.
  static const T& Array(const TObject* obj) {
    static_assert(G::IsField && S::IsField, "a dynamic-array property reads and writes a field");
    return TypInfoDetail::ObjectAs<C>(obj).*Getter;
  }
  static T& Array(TObject* obj) {
    static_assert(G::IsField && S::IsField, "a dynamic-array property reads and writes a field");
    return TypInfoDetail::ObjectAs<C>(obj).*Getter;
  }
  template <class A>
  static auto& Element(A& array, Int32 index) {
    if (index < 0 || static_cast<size_t>(index) >= array.size()) PropIndexError(index);
    return array[static_cast<size_t>(index)];
  }
  template <class X>
  static std::unique_ptr<X> Cast(std::unique_ptr<TObject> value) {
    if (!value) return nullptr;
    X* x = dynamic_cast<X*>(value.get());
    if (!x) throw EInvalidCast(SInvalidCast);
    value.release();
    return std::unique_ptr<X>(x);
  }
};

// The operations of a property read through Getter and written through Setter.
template <auto Getter, auto Setter = Getter>
inline constexpr TPropAccessOf<Getter, Setter> PropAccess{};
