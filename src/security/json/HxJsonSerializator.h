#pragma once
// Application objects as JSON, by their published properties (rtl/TypInfo.h): the nullable
// values for properties that may be absent, the bases of serialized objects and lists, the
// object serializer, and the object deserializers from a value tree and from JSON text.
//
// Object variants: a Variant whose type word is exactly varByRef (0x4000) carries a TObject*.
// The serializer writes such a variant as its object; ReadVariant returns objects so, and the
// caller owns them.
//
// The serializers keep no reference to a caller's writer or reader beyond the call that was
// given it.

#include <memory>
#include <string_view>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/DateUtils.h"
#include "rtl/TypInfo.h"
#include "rtl/Variants.h"
#include "security/json/HxJson_Readers.h"
#include "security/json/HxJson_Values.h"
#include "security/json/HxJson_Writers.h"

// ---------------------------------------------------------------------------------------------
// Object variants

inline Variant VarFromObject(TObject* Obj) {
  return Variant::ByRef(varEmpty, Obj);
}
inline bool VarIsObject(const Variant& Value) {
  return Value.VarType() == varByRef;
}
// The object of an object variant; nil for any other variant.
inline TObject* VarToObject(const Variant& Value) {
  return VarIsObject(Value) ? static_cast<TObject*>(Value.ByRefPointer()) : nullptr;
}
// Frees the object of an object variant and clears the variant; other variants stay.
void VarFreeObject(Variant& Value);

// ---------------------------------------------------------------------------------------------
// Nullable values

// A value that may be absent. A new nullable is null; its class's Create makes one.
class TNullable : public TObject {
  NY_CLASS(TNullable, TObject)
 public:
  TNullable() = default;

  virtual bool GetIsNull() const { return IsNull; }
  // Stores a changed value; on becoming not null the old Value is reset to its default, while
  // becoming null keeps it.
  void SetIsNull(bool Value);
  // Resets Value to its default.
  virtual void ClearValue() = 0;

  bool IsNull = true;
};

// The nullables whose Value is written through SetValue. Self is the class itself.
template <class T, class Self>
class TValueNullable : public TNullable {
 public:
  void ClearValue() override { Value = T(); }
  // A null nullable, or one with another value, becomes not null and takes V. Numbers compare
  // as numbers, so a NaN is always stored.
  void SetValue(T V) {
    if (IsNull || V != Value) {
      SetIsNull(false);
      Value = std::move(V);
    }
  }
  // Copies IsNull and Value; nil makes this one null.
  void Assign(const Self* Source) {
    if (!Source) return SetIsNull(true);
    IsNull = Source->IsNull;
    Value = Source->Value;
  }

  T Value{};
};

class IntegerNullable : public TValueNullable<Int64, IntegerNullable> {
  NY_CLASS(IntegerNullable, TNullable)
};

class DoubleNullable : public TValueNullable<Double, DoubleNullable> {
  NY_CLASS(DoubleNullable, TNullable)
};

class BooleanNullable : public TValueNullable<bool, BooleanNullable> {
  NY_CLASS(BooleanNullable, TNullable)
};

class StringNullable : public TValueNullable<AnsiString, StringNullable> {
  NY_CLASS(StringNullable, TNullable)
};

class DateTimeNullable : public TValueNullable<TDateTime, DateTimeNullable> {
  NY_CLASS(DateTimeNullable, TNullable)
};

using TIntArr = std::vector<Int32>;
inline constexpr TTypeInfo TIntArrTypeInfo{
    .Kind = tkDynArray, .Name = "TIntArr", .ElementType = &IntegerTypeInfo};

// Null exactly when the array is empty; Value is written directly.
class TIntArrNullable : public TNullable {
  NY_CLASS(TIntArrNullable, TNullable)
 public:
  bool GetIsNull() const override { return Value.empty(); }
  void ClearValue() override { Value.clear(); }
  void Assign(const TIntArrNullable* Source);

  TIntArr Value;
};

// ---------------------------------------------------------------------------------------------
// Serialized objects and lists

// The base of application classes whose published properties are serialized; the
// deserializers make them through the class reference's Create (the default constructor).
class TSerializedObject : public TObject {
  NY_CLASS(TSerializedObject, TObject)
};

// A list of serialized objects, owning them while OwnsObjects is set (from construction on).
class TSerializedList : public TObjectList {
  NY_CLASS(TSerializedList, TObjectList)
 public:
  // ItemClass: the class the deserializers make items of.
  explicit TSerializedList(const TClass* ItemClass) : ItemClass(ItemClass) {}

  const TClass* ItemClass;
};

// ---------------------------------------------------------------------------------------------
// TObjectSerializer

// The date-time as "yyyy-mm-ddThh:nn:ss.000": milliseconds are not written.
AnsiString FormatISODateTime(TDateTime Value);

class TObjectSerializer : public TObject {
  NY_CLASS(TObjectSerializer, TObject)
 public:
  TObjectSerializer() = default;
  TObjectSerializer(const TObjectSerializer&) = delete;
  TObjectSerializer& operator=(const TObjectSerializer&) = delete;
  ~TObjectSerializer() override;

  // The JSON text of the object (of nil: an empty object), and of a list of objects, written
  // by a text writer of the serializer's own that the next call reuses.
  AnsiString ToText(const TObject* Obj);
  AnsiString ListToText(const TSerializedList* List);
  // One variant, or one object, to the caller's writer.
  void WriteVariant(TCustomJSONWriter* Writer, const Variant& Value);
  void WriteObjectTo(TCustomJSONWriter* Writer, const TObject* Obj);

  // Keeps an owned writer of exactly the class (after Clear), else makes and owns a new one.
  void SetWriterClass(const TCustomJSONWriterClass* WriterClass);
  void FreeWriter();

  // What the entry points write, to Writer.
  void WriteObject(const TObject* Obj);
  void WriteProperty(const TObject* Obj, const TPropInfo& PropInfo);
  void WriteArrayProperty(const TObject* Obj, const TPropInfo& PropInfo);
  void WriteVariantValue(const Variant& Value);

  TCustomJSONWriter* Writer = nullptr;  // owned when OwnsWriter
  bool OwnsWriter = false;

 private:
  // Writer := the caller's writer for the time of one call.
  template <class F>
  void WithWriter(TCustomJSONWriter* writer, F&& write);
  void WriteOrdinal(Int64 value);

  std::unique_ptr<TCustomJSONWriter> ownedWriter_;  // Writer when OwnsWriter
};

// ---------------------------------------------------------------------------------------------
// Object deserializers

// The date-time of a text in the form FormatISODateTime writes, read by position: year from
// characters 1-4, month 6-7, day 9-10, hour 12-13, minute 15-16, second 18-19; separators
// and anything after the seconds (a fraction, a zone) are ignored. Empty gives 0. Raises
// EConvertError for a field that is no number and for an invalid date or time.
TDateTime ParseISODateTime(std::string_view Text);

// The property-setting rules of both front ends. Obj may be nil (the setters then do
// nothing); a name that no published property has is ignored. A value of the wrong kind for
// its property, a number outside the property type's range and a Boolean for an enumeration
// without the values True and False raise JSONException "Data mismatch for property %s.%s";
// nothing is written then.
class TCustomObjectDeserializer : public TObject {
  NY_CLASS(TCustomObjectDeserializer, TObject)
 public:
  TCustomObjectDeserializer() = default;

  // A new object of a TCollectionItem, TSerializedObject or TNullable class; nil raises
  // ArgumentException, another class JSONException "Can not deserialize the %s class".
  std::unique_ptr<TObject> CreateObject(const TClass* ObjClass);
  // A new object of the class property's declared class, stored in it; nil for an unknown
  // property.
  TObject* CreateObjectProperty(TObject* Obj, std::string_view Name);
  // A new item appended to the collection or serialized list that the property holds.
  TObject* AddListItem(TObject* Obj, std::string_view Name);

  // Index is the element's position in its JSON array.
  void SetStringProperty(TObject* Obj, std::string_view Name, std::string_view Text);
  void SetArrayString(TObject* Obj, std::string_view Name, Int32 Index, std::string_view Text);
  void SetNumberProperty(TObject* Obj, std::string_view Name, std::string_view Text);
  void SetArrayNumber(TObject* Obj, std::string_view Name, Int32 Index, std::string_view Text);
  void SetBooleanProperty(TObject* Obj, std::string_view Name, bool Value);
  void SetArrayBoolean(TObject* Obj, std::string_view Name, Int32 Index, bool Value);
  void SetNullProperty(TObject* Obj, std::string_view Name);

 protected:
  // A JSON null inside an array: a mismatch for a known property.
  void SetArrayNull(TObject* Obj, std::string_view Name);
  // An element of an array property, lengthened to hold it.
  struct TArrayElement {
    TObject* Owner;          // the object whose dynamic-array property holds the element
    const TPropInfo* Array;  // that property
    Int32 Index;
  };
  TArrayElement GetArrayElement(TObject* Obj, const TPropInfo& Prop, Int32 Index);
  // Value into element Index of an array property whose elements are of type Element: the
  // element itself, or with NullableValue (the Value property of a nullable class) the Value of
  // the element's object, created when the element holds none.
  void SetArrayElement(TObject* Obj, const TPropInfo& Prop, Int32 Index, const TTypeInfo& Element,
                       const TPropInfo* NullableValue, const Variant& Value);
  // The nullable object a class property holds, created and stored when it holds nil.
  TObject* NullableOf(TObject* Obj, const TPropInfo& Prop);
  [[noreturn]] static void Mismatch(const TObject* Obj, const TPropInfo& Prop);
};

class TJSONToObjectDeserializer : public TCustomObjectDeserializer {
  NY_CLASS(TJSONToObjectDeserializer, TCustomObjectDeserializer)
 public:
  // A new object of ObjClass filled from Value, which must be an object (else
  // ArgumentException "JSON is not an object declaration").
  std::unique_ptr<TObject> FromJSON(const TNyJSONValue* Value, const TClass* ObjClass);
  void ApplyObject(TObject* Obj, const TNyJSONObject* JsonObject);
  // Index: -1 for a member, the position for an element of an array.
  void ApplyValue(TObject* Obj, std::string_view Name, const TNyJSONValue* Value, Int32 Index);

  // The JSON value as a variant of the type expected (ObjClass for objects): null for any JSON
  // null; otherwise the value must fit the type, else InvalidDataException "Unexpected JSON
  // token type '%s'. Expected a %s type". Integers come as 32-bit or 64-bit variants, floats
  // and currency as doubles, and objects as object variants the caller owns.
  void ReadVariant(Variant& Result, const TNyJSONValue* Value, TVarType VarType,
                   const TClass* ObjClass);
};

class TTextToObjectDeserializer : public TCustomObjectDeserializer {
  NY_CLASS(TTextToObjectDeserializer, TCustomObjectDeserializer)
 public:
  TTextToObjectDeserializer() = default;
  ~TTextToObjectDeserializer() override;

  // A new object of ObjClass from JSON text that is an object (else JSONException "JSON is
  // not an object declaration").
  std::unique_ptr<TObject> FromText(std::string_view Text, const TClass* ObjClass);
  // A new owning list of ItemClass objects from a JSON array of objects (else JSONException
  // "JSON is not an object array declaration").
  std::unique_ptr<TSerializedList> ListFromText(std::string_view Text, const TClass* ItemClass);

  // The members after an object's opening bracket, up to its end; a text that ends before it
  // raises JSONException "Invalid Object" (inside an array: "Invalid Array").
  void ReadMembers(TObject* Obj);
  // One member: false when there is no name, separator or value.
  bool ReadMember(TObject* Obj);
  // The value that Tag starts; the text's extended forms raise "JSON deserializer internal
  // error".
  void ReadMemberValue(TNyJSONTag Tag, TObject* Obj, std::string_view Name, Int32 Index);

  std::unique_ptr<TJSONTextReader> Reader;  // made on first use
};
