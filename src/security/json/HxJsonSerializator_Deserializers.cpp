// The object deserializers: the property-setting rules, the value-tree and text front ends,
// and the conversion of JSON values into variants of an expected type.

#include <cmath>

#include "core/CLRClasses.h"
#include "rtl/SysUtils.h"
#include "security/json/HxJsonConsts.h"
#include "security/json/HxJsonSerializator.h"

// Turns JSON into new objects by setting published properties, taking the JSON either from a value
// tree or straight from text. Both front ends walk members recursively and hand each scalar to the
// same setters in the base class, with Index -1 for a member and the element position inside an
// array. A setter finds the property by name, converts and checks the value, and then creates any
// nullable holder and writes. A nil target makes the setters do nothing, so members under an
// unknown name are walked and dropped. ReadVariant is a separate route that yields a variant
// instead of filling a property.
NY_CLASS_IMPL(TCustomObjectDeserializer, TObject)
NY_CLASS_IMPL(TJSONToObjectDeserializer, TCustomObjectDeserializer)
NY_CLASS_IMPL(TTextToObjectDeserializer, TCustomObjectDeserializer)

namespace {

// Dates and plain floating-point numbers share the kind tkFloat, so the type name is what tells
// them apart.
bool IsDateTimeType(const TTypeInfo& type) {
  return type.Kind == tkFloat && type.Name == "TDateTime";
}

// Compares the exact class name, so a descendant of the named class does not match; DescendsFrom
// is the test that accepts descendants.
bool ClassNamed(const TTypeInfo& type, std::string_view name) {
  return type.Kind == tkClass && type.GetName() == name;
}

// A class type without a class reference, like a type that is no class, gives false here instead
// of a nil call.
bool DescendsFrom(const TTypeInfo& type, const TClass* cls) {
  const TClass* declared = type.GetClass();
  return declared && declared->InheritsFrom(cls);
}

// The classes the deserializers know how to make.
bool IsCreatable(const TClass* cls) {
  return cls->InheritsFrom(TCollectionItem::StaticClass()) ||
         cls->InheritsFrom(TSerializedObject::StaticClass()) ||
         cls->InheritsFrom(TNullable::StaticClass());
}

// The number rule of the JSON forms: the special values the writers write included.
bool TextToDouble(std::string_view text, Double& value) {
  // The call has an Int64 output as well, but with jtDouble requested the result is taken from
  // value alone.
  Int64 unused;
  try {
    JSONBinaryNumberKind(text, jtDouble, unused, value);
  } catch (const EConvertError&) {
    // Turns the exception into a plain false, so that the caller can raise its own error naming
    // the property or the expected type.
    return false;
  }
  return true;
}

// The Value property of a nullable class; every nullable publishes one.
const TPropInfo& ValueProp(const TClass* cls) {
  // A missing class reference and a class without a published Value end in the same internal
  // error, so callers can use the reference without a check.
  const TPropInfo* value = cls ? GetPropInfo(cls, "Value") : nullptr;
  if (!value) throw JSONException(SJSONDeserializerInternalError);
  return *value;
}

// The type of the elements of an array property: a dynamic array's, or the integers of a
// TIntArrNullable; nil for any other property.
const TTypeInfo* ElementTypeOf(const TPropInfo& prop) {
  if (prop.PropType->Kind == tkDynArray) return prop.PropType->ElementType;
  // This property is of a class kind, yet it takes array elements: GetArrayElement later steps
  // from it to the array in its Value.
  if (ClassNamed(*prop.PropType, "TIntArrNullable")) return TIntArrTypeInfo.ElementType;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ParseISODateTime

TDateTime ParseISODateTime(std::string_view Text) {
  if (Text.empty()) return 0;
  // Positions count from 1, as Copy does. In "2024-03-05T10:20:30", field(6, 2) reads "03" and
  // field(12, 2) reads "10". A text that stops early gives an empty field, which StrToInt refuses,
  // so a date without a time raises EConvertError.
  auto field = [&](int index, int count) {
    const AnsiString digits = Copy(Text, index, count);
    // StrToInt alone would also take signs, leading blanks and hexadecimal forms, so each
    // character must be a digit first. At most four digits remain, and 9999 fits a Word.
    for (char c : digits)
      if (!IsAsciiDigit(c)) throw EConvertError(Format(SInvalidInteger, {digits}));
    return static_cast<Word>(StrToInt(digits));
  };
  const TDateTime date = EncodeDate(field(1, 4), field(6, 2), field(9, 2));
  const TDateTime time = EncodeTime(field(12, 2), field(15, 2), field(18, 2), 0);
  // In a negative TDateTime the fraction still counts forward from midnight, so the time is
  // subtracted. "1899-12-29T06:00:00" has date -1 and time 0.25 and must give -1.25; adding would
  // give -0.75, which is 18:00 on that day.
  return date >= 0 ? date + time : date - time;
}

// ---------------------------------------------------------------------------------------------
// TCustomObjectDeserializer

void TCustomObjectDeserializer::Mismatch(const TObject* Obj, const TPropInfo& Prop) {
  // Names the object's actual class, which may be a descendant of the class that declares the
  // property.
  throw JSONException(Format(SJSONDataMismatch, {Obj->ClassName(), Prop.Name}));
}

std::unique_ptr<TObject> TCustomObjectDeserializer::CreateObject(const TClass* ObjClass) {
  if (!ObjClass) throw ArgumentException(Format(SJSONCannotDeserializeClass, {"nil"}));
  if (!IsCreatable(ObjClass))
    throw JSONException(Format(SJSONCannotDeserializeClass, {ObjClass->ClassName()}));
  // The caller owns the new object until it hands it to a property or list, so an exception in
  // between frees it.
  return std::unique_ptr<TObject>(ObjClass->Create());
}

// Makes a new object even when the property already holds one; the JSON members are not merged
// into the old object. The returned pointer is borrowed, since the property has taken the object
// over.
TObject* TCustomObjectDeserializer::CreateObjectProperty(TObject* Obj, std::string_view Name) {
  if (!Obj) return nullptr;
  const TPropInfo* prop = GetPropInfo(Obj->ClassType(), Name);
  if (!prop) return nullptr;
  if (prop->PropType->Kind != tkClass) Mismatch(Obj, *prop);
  const TClass* declared = prop->PropType->GetClass();
  // Checked before anything is created, so a property of a class such as TStrings, which takes its
  // content from an array, keeps what it holds when JSON gives it an object.
  if (!declared || !IsCreatable(declared)) throw JSONException(SJSONDeserializerInternalError);
  std::unique_ptr<TObject> created(declared->Create());
  // Taken before the move, which leaves created empty.
  TObject* result = created.get();
  prop->Access->SetObject(Obj, std::move(created));
  return result;
}

// Called once for each JSON object inside an array, so two elements append two items. Unlike
// CreateObjectProperty it does not make the container: the owning object must have created its
// collection or list already, because the item class is known to that instance and not to the
// property type.
TObject* TCustomObjectDeserializer::AddListItem(TObject* Obj, std::string_view Name) {
  if (!Obj) return nullptr;
  const TPropInfo* prop = GetPropInfo(Obj->ClassType(), Name);
  if (!prop) return nullptr;
  if (prop->PropType->Kind != tkClass) Mismatch(Obj, *prop);
  const TTypeInfo& type = *prop->PropType;
  auto notInitialized = [&] {
    return JSONException(Format(SJSONPropertyNotInitialized, {Obj->ClassName(), prop->Name}));
  };
  if (DescendsFrom(type, TCollection::StaticClass())) {
    TCollection* collection = dynamic_cast<TCollection*>(prop->Access->GetObject(Obj));
    if (!collection) throw notInitialized();
    // The collection makes the item itself and keeps it, so no ownership passes through here.
    return collection->Add();
  }
  if (DescendsFrom(type, TSerializedList::StaticClass())) {
    TSerializedList* list = dynamic_cast<TSerializedList*>(prop->Access->GetObject(Obj));
    if (!list) throw notInitialized();
    std::unique_ptr<TObject> item = CreateObject(list->ItemClass);
    // Added first and released afterwards: if Add raises, the unique_ptr still frees the item.
    list->Add(item.get());
    return item.release();
  }
  throw JSONException(SJSONDeserializerInternalError);
}

// Call it after the value has been checked, since it changes Obj when the property holds nil. An
// object already held is reused, so references to it elsewhere stay valid.
TObject* TCustomObjectDeserializer::NullableOf(TObject* Obj, const TPropInfo& Prop) {
  if (TObject* held = Prop.Access->GetObject(Obj)) return held;
  std::unique_ptr<TObject> created = CreateObject(Prop.PropType->GetClass());
  TObject* result = created.get();
  Prop.Access->SetObject(Obj, std::move(created));
  return result;
}

// Finds the array that really holds the element: the property's own, or the one in the Value of a
// nullable object, which then becomes the owner. Because it may create that object and lengthen
// the array, callers convert their value first.
TCustomObjectDeserializer::TArrayElement TCustomObjectDeserializer::GetArrayElement(
    TObject* Obj, const TPropInfo& Prop, Int32 Index) {
  if (Index < 0) Mismatch(Obj, Prop);
  TObject* owner = Obj;
  const TPropInfo* array = &Prop;
  if (Prop.PropType->Kind == tkClass) {
    owner = NullableOf(Obj, Prop);
    array = &ValueProp(owner->ClassType());
  }
  if (array->PropType->Kind != tkDynArray) Mismatch(Obj, Prop);
  // The array grows but is not shortened here: Index 2 with length 1 sets length 3, while Index 0
  // with length 3 changes nothing.
  if (array->Access->GetLength(owner) <= Index) array->Access->SetLength(owner, Index + 1);
  return {owner, array, Index};
}

// Expects a Value that already fits the element type, or the type of NullableValue when that is
// given. NullableValue must belong to the class that Element describes, as ElementReceiver returns
// them.
void TCustomObjectDeserializer::SetArrayElement(TObject* Obj, const TPropInfo& Prop, Int32 Index,
                                                const TTypeInfo& Element,
                                                const TPropInfo* NullableValue,
                                                const Variant& Value) {
  const TArrayElement e = GetArrayElement(Obj, Prop, Index);
  if (!NullableValue) return e.Array->Access->SetElement(e.Owner, e.Index, Value);
  TObject* nullable = e.Array->Access->GetElementObject(e.Owner, e.Index);
  // Elements added by lengthening the array hold no object yet, so the first value for such a
  // position creates it.
  if (!nullable) {
    std::unique_ptr<TObject> created = CreateObject(Element.GetClass());
    nullable = created.get();
    e.Array->Access->SetElementObject(e.Owner, e.Index, std::move(created));
  }
  NullableValue->Access->SetValue(nullable, Value);
}

namespace {

// The property that takes a JSON scalar given for Prop: Prop itself, or the Value of the
// nullable class it is declared with when that is one of the names allowed; nil when Prop is
// a property of another class.
const TPropInfo* Receiver(const TPropInfo& prop, std::initializer_list<std::string_view> names) {
  // Arrays pass through here too, since they are no class; the caller's check of the kind is what
  // refuses a scalar for them. Returning the address of prop itself lets callers compare pointers
  // to see whether a nullable object stands in between.
  if (prop.PropType->Kind != tkClass) return &prop;
  for (std::string_view name : names)
    if (ClassNamed(*prop.PropType, name)) return &ValueProp(prop.PropType->GetClass());
  return nullptr;
}

// The element type of an array property; with elements of one of the nullable classes named,
// also their Value property (nullableValue, else nil). Nil for a property that is no array, or
// whose elements are of another class.
const TTypeInfo* ElementReceiver(const TPropInfo& prop,
                                 std::initializer_list<std::string_view> names,
                                 const TPropInfo*& nullableValue) {
  // Set on every path, as callers pass it in uninitialized and use it to choose between the
  // element and its Value.
  nullableValue = nullptr;
  const TTypeInfo* element = ElementTypeOf(prop);
  if (!element || element->Kind != tkClass) return element;
  for (std::string_view name : names) {
    if (ClassNamed(*element, name)) {
      nullableValue = &ValueProp(element->GetClass());
      return element;
    }
  }
  return nullptr;
}

}  // namespace

// Converts before it touches the object, so a refused text neither creates a nullable nor changes
// a value. A malformed date leaves as the EConvertError of ParseISODateTime, not as a mismatch,
// and an empty text stores date 0.
void TCustomObjectDeserializer::SetStringProperty(TObject* Obj, std::string_view Name,
                                                  std::string_view Text) {
  if (!Obj) return;
  const TPropInfo* prop = GetPropInfo(Obj->ClassType(), Name);
  if (!prop) return;
  const TPropInfo* receiver = Receiver(*prop, {"StringNullable", "DateTimeNullable"});
  if (!receiver) Mismatch(Obj, *prop);
  Variant value;
  switch (receiver->PropType->Kind) {
    case tkFloat:
      // Text is taken for a date but not for an ordinary floating-point property, so "1.5" in
      // quotes is a mismatch for a Double.
      if (!IsDateTimeType(*receiver->PropType)) Mismatch(Obj, *prop);
      value = Variant::FromDateTime(ParseISODateTime(Text));
      break;
    case tkString:
    case tkWString:
      value = Variant(Text);
      break;
    default:
      Mismatch(Obj, *prop);
  }
  // The value goes either to Obj itself or to the nullable object it holds, which must exist
  // before its Value can be set.
  TObject* target = receiver == prop ? Obj : NullableOf(Obj, *prop);
  receiver->Access->SetValue(target, value);
}

// Accepts two kinds of property: string lists, which take the text as it is, and arrays of
// date-times, which take it parsed.
void TCustomObjectDeserializer::SetArrayString(TObject* Obj, std::string_view Name, Int32 Index,
                                               std::string_view Text) {
  if (!Obj) return;
  const TPropInfo* prop = GetPropInfo(Obj->ClassType(), Name);
  if (!prop) return;
  if (DescendsFrom(*prop->PropType, TStrings::StaticClass())) {
    // A nil string list is created as a TStringList, as the declared type may be the base
    // TStrings.
    if (!prop->Access->GetObject(Obj))
      prop->Access->SetObject(Obj, std::make_unique<TStringList>());
    // Appends regardless of Index, so lines that the list already holds stay in front of the new
    // ones.
    dynamic_cast<TStrings&>(*prop->Access->GetObject(Obj)).Add(Text);
    return;
  }
  const TTypeInfo* element = ElementTypeOf(*prop);
  if (!element || !IsDateTimeType(*element)) Mismatch(Obj, *prop);
  // Parsed before GetArrayElement, so that an invalid date does not leave the array one element
  // longer.
  const Variant value = Variant::FromDateTime(ParseISODateTime(Text));
  const TArrayElement e = GetArrayElement(Obj, *prop, Index);
  e.Array->Access->SetElement(e.Owner, e.Index, value);
}

namespace {

// The ordinal of True or False in an enumeration that has them; -1 otherwise.
Int32 BooleanOrdinal(const TTypeInfo& type, bool value) {
  // Works by value names, so it fits each enumeration that has True and False, whatever their
  // ordinals. The -1 serves callers in two ways: as a refusal of a Boolean, and in NumberFor as
  // the sign that numbers are allowed.
  if (type.Kind != tkEnumeration || !type.EnumType) return -1;
  return GetEnumValue(*type.EnumType, value ? "True" : "False");
}

// The value of a number text for a property or element of the type; false when the text
// does not convert or the value lies outside the type.
bool NumberFor(const TTypeInfo& type, std::string_view text, Variant& value) {
  // The type of the property decides the conversion, not the look of the number: "1.5" is refused
  // for an integer property, while "1" is fine for a floating-point one.
  switch (type.Kind) {
    case tkInteger: {
      // Read as 64 bits so that the upper half of an unsigned 32-bit type is reached.
      Int64 v;
      // For a type whose range is 0 to 4294967295, the text "4294967295" passes, which a 32-bit
      // read would refuse, and "-1" falls below MinValue.
      if (!TryStrToInt64(text, v) || v < type.MinValue || v > type.MaxValue) return false;
      value = Variant(v);
      return true;
    }
    case tkEnumeration: {
      // A number names no value of a Boolean type.
      Int32 v;
      if (BooleanOrdinal(type, true) >= 0 || !TryStrToInt(text, v) || v < 0) return false;
      // With three value names the ordinals 0 to 2 pass and 3 is refused. Without enumeration data
      // there is no upper limit to check.
      if (type.EnumType && static_cast<size_t>(v) >= type.EnumType->ValueNames.size()) return false;
      value = Variant(v);
      return true;
    }
    // TDateTime is of this kind too, so a date property also takes a number, as its raw day count.
    case tkFloat: {
      Double v;
      if (!TextToDouble(text, v)) return false;
      value = Variant(v);
      return true;
    }
    case tkInt64: {
      Int64 v;
      if (!TryStrToInt64(text, v)) return false;
      value = Variant(v);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

void TCustomObjectDeserializer::SetNumberProperty(TObject* Obj, std::string_view Name,
                                                  std::string_view Text) {
  if (!Obj) return;
  const TPropInfo* prop = GetPropInfo(Obj->ClassType(), Name);
  if (!prop) return;
  const TPropInfo* receiver = Receiver(*prop, {"IntegerNullable", "DoubleNullable"});
  Variant value;
  // The test for nil must come first, since NumberFor needs the receiver's type. Both failures
  // give the same error, before NullableOf can create anything.
  if (!receiver || !NumberFor(*receiver->PropType, Text, value)) Mismatch(Obj, *prop);
  TObject* target = receiver == prop ? Obj : NullableOf(Obj, *prop);
  receiver->Access->SetValue(target, value);
}

void TCustomObjectDeserializer::SetArrayNumber(TObject* Obj, std::string_view Name, Int32 Index,
                                               std::string_view Text) {
  if (!Obj) return;
  const TPropInfo* prop = GetPropInfo(Obj->ClassType(), Name);
  if (!prop) return;
  // A nullable element takes the number in its Value.
  const TPropInfo* nullableValue;
  const TTypeInfo* element =
      ElementReceiver(*prop, {"IntegerNullable", "DoubleNullable"}, nullableValue);
  if (!element) Mismatch(Obj, *prop);
  // Elements of an enumeration take the ordinals the serializer writes for them.
  Variant value;
  // Checked against the type that finally stores the number: for an IntegerNullable element that
  // is its Value property, not the class.
  if (!NumberFor(nullableValue ? *nullableValue->PropType : *element, Text, value))
    Mismatch(Obj, *prop);
  SetArrayElement(Obj, *prop, Index, *element, nullableValue, value);
}

void TCustomObjectDeserializer::SetBooleanProperty(TObject* Obj, std::string_view Name,
                                                   bool Value) {
  if (!Obj) return;
  const TPropInfo* prop = GetPropInfo(Obj->ClassType(), Name);
  if (!prop) return;
  const TPropInfo* receiver = Receiver(*prop, {"BooleanNullable"});
  // The Boolean is stored as an enumeration ordinal, so a property of a number or string type
  // gives -1 and is refused in the next step.
  const Int32 ordinal = receiver ? BooleanOrdinal(*receiver->PropType, Value) : -1;
  if (ordinal < 0) Mismatch(Obj, *prop);
  TObject* target = receiver == prop ? Obj : NullableOf(Obj, *prop);
  receiver->Access->SetValue(target, Variant(ordinal));
}

void TCustomObjectDeserializer::SetArrayBoolean(TObject* Obj, std::string_view Name, Int32 Index,
                                                bool Value) {
  if (!Obj) return;
  const TPropInfo* prop = GetPropInfo(Obj->ClassType(), Name);
  if (!prop) return;
  const TPropInfo* nullableValue;
  const TTypeInfo* element = ElementReceiver(*prop, {"BooleanNullable"}, nullableValue);
  if (!element) Mismatch(Obj, *prop);
  // As with numbers, a BooleanNullable element is judged by the type of its Value, and a refusal
  // comes before the array is lengthened.
  const Int32 ordinal = BooleanOrdinal(nullableValue ? *nullableValue->PropType : *element, Value);
  if (ordinal < 0) Mismatch(Obj, *prop);
  SetArrayElement(Obj, *prop, Index, *element, nullableValue, Variant(ordinal));
}

// What null means depends on the property: a nullable becomes null, another class property is set
// to nil, and a dynamic array is emptied. Scalars have no such state and raise a mismatch.
void TCustomObjectDeserializer::SetNullProperty(TObject* Obj, std::string_view Name) {
  if (!Obj) return;
  const TPropInfo* prop = GetPropInfo(Obj->ClassType(), Name);
  if (!prop) return;
  switch (prop->PropType->Kind) {
    case tkClass:
      if (DescendsFrom(*prop->PropType, TNullable::StaticClass())) {
        // A property that holds nil gets a nullable object here as well, so after a JSON null it
        // holds an object that reports null, not nil.
        TNullable& nullable = dynamic_cast<TNullable&>(*NullableOf(Obj, *prop));
        nullable.SetIsNull(true);
        // A nullable whose null state its value decides (an array) is null only when empty.
        if (!nullable.GetIsNull()) nullable.ClearValue();
      } else {
        prop->Access->SetObject(Obj, nullptr);
      }
      return;
    case tkDynArray:
      return prop->Access->SetLength(Obj, 0);
    default:
      Mismatch(Obj, *prop);
  }
}

// Raises for a known property even when its elements are nullable; a nil object or unknown name is
// ignored as in the other setters.
void TCustomObjectDeserializer::SetArrayNull(TObject* Obj, std::string_view Name) {
  if (!Obj) return;
  const TPropInfo* prop = GetPropInfo(Obj->ClassType(), Name);
  if (prop) Mismatch(Obj, *prop);
}

// ---------------------------------------------------------------------------------------------
// TJSONToObjectDeserializer

std::unique_ptr<TObject> TJSONToObjectDeserializer::FromJSON(const TNyJSONValue* Value,
                                                             const TClass* ObjClass) {
  if (!Is<TNyJSONObject>(Value)) throw ArgumentException(SJSONNotObject);
  // Held by the unique_ptr while it is filled, so an error deep in the tree frees the partly
  // filled object and the caller gets nothing.
  std::unique_ptr<TObject> obj = CreateObject(ObjClass);
  ApplyObject(obj.get(), static_cast<const TNyJSONObject*>(Value));
  return obj;
}

// Obj may be nil: the pairs are still walked, but nothing is stored. Pairs are applied in order,
// so of two scalar members with the same name the later one wins.
void TJSONToObjectDeserializer::ApplyObject(TObject* Obj, const TNyJSONObject* JsonObject) {
  // The name view may rest on this buffer, so the buffer has to outlive each ApplyValue call in
  // the loop.
  AnsiString buffer;
  for (int i = 0; i < JsonObject->Pairs.Count(); ++i) {
    const TNyJSONPair* pair = JsonObject->Pairs[i];
    ApplyValue(Obj, pair->GetNameView(buffer), pair->Value.get(), -1);
  }
}

void TJSONToObjectDeserializer::ApplyValue(TObject* Obj, std::string_view Name,
                                           const TNyJSONValue* Value, Int32 Index) {
  if (!Value) return;
  if (Is<TNyJSONObject>(Value)) {
    TObject* target = nullptr;
    // As a member the object fills a class property; as an array element it becomes a new list
    // item. If the property is unknown, target stays nil and the nested object is walked without
    // effect.
    if (Obj) target = Index == -1 ? CreateObjectProperty(Obj, Name) : AddListItem(Obj, Name);
    return ApplyObject(target, static_cast<const TNyJSONObject*>(Value));
  }
  if (Is<TNyJSONArray>(Value)) {
    const TNyJSONArray* array = static_cast<const TNyJSONArray*>(Value);
    // The array has no setter of its own: each element is applied under the property's name with
    // its position. For "Items": [5, 7] the calls carry Index 0 for 5 and Index 1 for 7.
    for (int i = 0; i < array->Elements.Count(); ++i) ApplyValue(Obj, Name, array->Elements[i], i);
    return;
  }
  // Numbers first: they are strings to the class test.
  if (Is<TNyJSONNumber>(Value)) {
    const AnsiString& text = static_cast<const TNyJSONNumber*>(Value)->Value;
    return Index == -1 ? SetNumberProperty(Obj, Name, text)
                       : SetArrayNumber(Obj, Name, Index, text);
  }
  if (Is<TNyJSONString>(Value)) {
    const AnsiString text = static_cast<const TNyJSONString*>(Value)->GetAsAnsiString();
    return Index == -1 ? SetStringProperty(Obj, Name, text)
                       : SetArrayString(Obj, Name, Index, text);
  }
  if (Is<TNyJSONBoolean>(Value)) {
    const bool b = static_cast<const TNyJSONBoolean*>(Value)->Value;
    return Index == -1 ? SetBooleanProperty(Obj, Name, b) : SetArrayBoolean(Obj, Name, Index, b);
  }
  if (Is<TNyJSONNull>(Value))
    return Index == -1 ? SetNullProperty(Obj, Name) : SetArrayNull(Obj, Name);
  // Value classes not tested above are applied through their text, so the property must be one
  // that takes strings.
  const AnsiString text = Value->GetAsString();
  return Index == -1 ? SetStringProperty(Obj, Name, text) : SetArrayString(Obj, Name, Index, text);
}

// Chooses the conversion by VarType and raises before Result is assigned when the value does not
// fit, so a refused value leaves Result as it was.
void TJSONToObjectDeserializer::ReadVariant(Variant& Result, const TNyJSONValue* Value,
                                            TVarType VarType, const TClass* ObjClass) {
  if (!Value) throw ArgumentException(SJSONInvalidValue);
  // Comes before the switch, so null is accepted for each expected type, including varNull, whose
  // own case is therefore reached by other values and refuses them.
  if (Is<TNyJSONNull>(Value)) {
    Result = Variant::Null();
    return;
  }
  // Returns the exception instead of throwing it, so that each throw stands visibly in its branch.
  // The message names the class found and the class expected.
  auto refuse = [&](const char* expected) {
    return InvalidDataException(Format(SJSONUnexpectedValueType, {Value->ClassName(), expected}));
  };
  // The text of a number or a decimal, which convert to the numeric types.
  const bool numeric = Is<TNyJSONNumber>(Value) || Is<TNyJSONDecimal128>(Value);
  const std::string_view number =
      numeric ? std::string_view(static_cast<const TNyJSONAnsiString*>(Value)->Value)
              : std::string_view();
  // Tested by tag and not by class, because numbers also pass the class test for strings.
  const bool isString = Value->Tag == jtString;

  switch (VarType) {
    case varNull:
      throw refuse("TNyJSONNull");
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord: {
      // These six types share the Int32 range: 300 asked for as varByte comes back as a 32-bit
      // 300. A number text such as "1.5" does not convert and is refused.
      Int32 v;
      if (Is<TNyJSONInt32>(Value))
        Result = Variant(static_cast<const TNyJSONInt32*>(Value)->Value);
      else if (numeric && TryStrToInt(number, v))
        Result = Variant(v);
      else
        throw refuse("TNyJSONInt32");
      return;
    }
    case varInt64:
    case varUInt64: {
      Int64 v;
      // A 32-bit value stays a 32-bit variant even though 64 bits were asked for, so callers
      // should not rely on the exact type word.
      if (Is<TNyJSONInt32>(Value))
        Result = Variant(static_cast<const TNyJSONInt32*>(Value)->Value);
      else if (Is<TNyJSONInt64>(Value))
        Result = Variant(static_cast<const TNyJSONInt64*>(Value)->Value);
      else if (numeric && TryStrToInt64(number, v))
        Result = Variant(v);
      else
        throw refuse("TNyJSONInt64");
      return;
    }
    case varSingle:
    case varDouble:
    case varCurrency: {
      Double v;
      if (Is<TNyJSONDouble>(Value))
        Result = Variant(static_cast<const TNyJSONDouble*>(Value)->Value);
      else if (numeric && TextToDouble(number, v))
        Result = Variant(v);
      else
        throw refuse("TNyJSONDouble");
      return;
    }
    case varDate: {
      if (Is<TNyJSONDateTime>(Value)) {
        Result = Variant::FromDateTime(static_cast<const TNyJSONDateTime*>(Value)->Value);
        return;
      }
      if (!isString) throw refuse("TNyJSONDateTime");
      const AnsiString text = static_cast<const TNyJSONString*>(Value)->GetAsAnsiString();
      TDateTime v;
      try {
        v = ParseISODateTime(text);
      } catch (const EConvertError&) {
        // Text that is not in the ISO form gets a second chance with the date format of the
        // runtime library. An empty text does not come here, as ParseISODateTime turns it into 0.
        if (!TryStrToDateTime(text, v)) throw refuse("TNyJSONDateTime");
      }
      Result = Variant::FromDateTime(v);
      return;
    }
    case varBoolean:
      if (!Is<TNyJSONBoolean>(Value)) throw refuse("TNyJSONBoolean");
      Result = Variant(static_cast<const TNyJSONBoolean*>(Value)->Value);
      return;
    // The most lenient case: a value that is no string is given as its text instead of being
    // refused.
    case varString:
      Result = Variant(isString ? static_cast<const TNyJSONString*>(Value)->GetAsAnsiString()
                                : Value->GetAsString());
      return;
    case varByRef: {
      if (!Is<TNyJSONObject>(Value)) throw refuse("TNyJSONObject");
      // ObjClass matters in this case alone. The unique_ptr gives the object up once it is
      // completely filled; from then on the caller must free it, for example with VarFreeObject.
      std::unique_ptr<TObject> obj = FromJSON(Value, ObjClass);
      Result = VarFromObject(obj.release());
      return;
    }
    default:
      if (!isString) throw refuse("TNyJSONString");
      Result = Variant(static_cast<const TNyJSONString*>(Value)->GetAsAnsiString());
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// TTextToObjectDeserializer

TTextToObjectDeserializer::~TTextToObjectDeserializer() = default;

// The reader is kept and given new text on each call. The opening bracket is consumed here, as
// ReadMembers expects, and is checked before the class, so a text that is no object is reported
// first.
std::unique_ptr<TObject> TTextToObjectDeserializer::FromText(std::string_view Text,
                                                             const TClass* ObjClass) {
  if (!Reader) Reader = std::make_unique<TJSONTextReader>();
  Reader->SetText(Text);
  TJSONReadScope reading(*Reader);
  if (Reader->ReadTag() != jtObject) throw JSONException(SJSONNotObject);
  std::unique_ptr<TObject> obj = CreateObject(ObjClass);
  ReadMembers(obj.get());
  return obj;
}

std::unique_ptr<TSerializedList> TTextToObjectDeserializer::ListFromText(std::string_view Text,
                                                                         const TClass* ItemClass) {
  if (!Reader) Reader = std::make_unique<TJSONTextReader>();
  Reader->SetText(Text);
  TJSONReadScope reading(*Reader);
  if (Reader->ReadTag() != jtArray) throw JSONException(SJSONNotObjectArray);
  // The list owns its items, so an error in a later element frees the earlier ones with it.
  auto list = std::make_unique<TSerializedList>(ItemClass);
  for (;;) {
    switch (Reader->ReadTag()) {
      case jtObject: {
        std::unique_ptr<TObject> item = CreateObject(ItemClass);
        ReadMembers(item.get());
        // Filled before it is added, and released after Add has succeeded, so that exactly one
        // owner exists if either step raises.
        list->Add(item.get());
        item.release();
        break;
      }
      case jtComma:
        break;
      case jtArrayEnd:
        return list;
      // The end of the text arrives here too, so an unclosed array raises instead of returning a
      // partial list; so do scalars and null as elements.
      default:
        throw JSONException(SJSONNotObjectArray);
    }
  }
}

void TTextToObjectDeserializer::ReadMembers(TObject* Obj) {
  // A document that ends early or holds something other than members is refused, so that a
  // truncated text never passes for a whole object.
  for (;;) {
    const TNyJSONTag tag = Reader->ReadTag();
    if (tag == jtObjectEnd) return;
    if (tag == jtComma) continue;
    // ReadTag has found the start of a name, and ReadMember reads on from there. Its false result
    // covers an empty name, a missing separator and a text that ends before the value.
    if (tag != jtString || !ReadMember(Obj)) throw JSONException(SJSONInvalidObject);
  }
}

bool TTextToObjectDeserializer::ReadMember(TObject* Obj) {
  AnsiString name;
  Int32 length;
  Reader->ReadString(name, true, false, length);
  if (name.empty() || !Reader->ReadNameSeparator()) return false;
  const TNyJSONTag tag = Reader->ReadTag();
  if (tag == jtNone) return false;
  // A tag that starts no value, such as the closing bracket in {"a":}, is passed on and raises the
  // internal error there.
  ReadMemberValue(tag, Obj, name, -1);
  return true;
}

// Consumes the whole value from the shared reader even when Obj is nil or the name is unknown.
// That must stay so: otherwise the next ReadTag would start inside the skipped value.
void TTextToObjectDeserializer::ReadMemberValue(TNyJSONTag Tag, TObject* Obj, std::string_view Name,
                                                Int32 Index) {
  switch (Tag) {
    case jtObject: {
      TObject* target = nullptr;
      if (Obj) target = Index == -1 ? CreateObjectProperty(Obj, Name) : AddListItem(Obj, Name);
      // The nested call reads up to this object's own closing bracket, so the outer loop resumes
      // right after it.
      return ReadMembers(target);
    }
    case jtArray: {
      // Counts elements, not tags: commas do not advance it, so [4, 8] passes 0 and 1.
      Int32 index = 0;
      for (;;) {
        const TNyJSONTag tag = Reader->ReadTag();
        if (tag == jtComma) continue;
        if (tag == jtArrayEnd) return;
        if (tag == jtNone) throw JSONException(SJSONInvalidArray);
        ReadMemberValue(tag, Obj, Name, index++);
      }
    }
    case jtString: {
      AnsiString text;
      Int32 length;
      // Read into a local before the setter is called, as the setter may return at once for a nil
      // object and the text must be consumed in any case.
      Reader->ReadString(text, false, true, length);
      return Index == -1 ? SetStringProperty(Obj, Name, text)
                         : SetArrayString(Obj, Name, Index, text);
    }
    case jtNumber: {
      AnsiString text;
      TNyJSONTag valueTag;
      // The setter gets the text and converts it by the property's type, so the kind reported in
      // valueTag plays no part.
      Reader->ReadNumber(text, valueTag);
      return Index == -1 ? SetNumberProperty(Obj, Name, text)
                         : SetArrayNumber(Obj, Name, Index, text);
    }
    case jtBoolean: {
      const bool b = Reader->ReadBoolean();
      return Index == -1 ? SetBooleanProperty(Obj, Name, b) : SetArrayBoolean(Obj, Name, Index, b);
    }
    case jtNull:
      return Index == -1 ? SetNullProperty(Obj, Name) : SetArrayNull(Obj, Name);
    default:
      throw JSONException(SJSONDeserializerInternalError);
  }
}
