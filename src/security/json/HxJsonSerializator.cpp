// Nullable values, serialized objects and lists, and the object serializer.

#include "security/json/HxJsonSerializator.h"

#include "core/CLRClasses.h"
#include "rtl/SysUtils.h"
#include "security/json/HxJsonConsts.h"

// Writes objects, lists and variants as JSON by walking the published properties of each object's
// class. ToText and ListToText write into a text writer that the serializer owns and reuses, while
// WriteObjectTo and WriteVariant borrow the caller's writer for one call. Both routes end in the
// same recursion: WriteObject hands each property to WriteProperty, which writes scalars itself,
// passes arrays and lists to WriteArrayProperty and returns to WriteObject for nested objects. All
// of these write to the shared Writer field, so it must be set before any of them runs. The
// nullable classes pair a value with a null flag and publish both through the property tables
// below.
NY_CLASS_IMPL(TNullable, TObject)
NY_CLASS_IMPL(IntegerNullable, TNullable)
NY_CLASS_IMPL(DoubleNullable, TNullable)
NY_CLASS_IMPL(BooleanNullable, TNullable)
NY_CLASS_IMPL(StringNullable, TNullable)
NY_CLASS_IMPL(DateTimeNullable, TNullable)
NY_CLASS_IMPL(TIntArrNullable, TNullable)
NY_CLASS_IMPL(TSerializedObject, TObject)
NY_CLASS_IMPL(TSerializedList, TObjectList)
NY_CLASS_IMPL(TObjectSerializer, TObject)

namespace {

const TPropInfo TNullableProps[] = {
    {"IsNull", &BooleanTypeInfo, &PropAccess<&TNullable::GetIsNull, &TNullable::SetIsNull>},
};
const TPropPublisher TNullablePublisher(TNullable::StaticClass(), TNullableProps);

// Reads take the Value field directly and writes go through SetValue. The type is Int64, in line
// with WriteProperty, which sends this value to WriteInt64.
const TPropInfo IntegerNullableProps[] = {
    {"Value", &Int64TypeInfo, &PropAccess<&IntegerNullable::Value, &IntegerNullable::SetValue>},
};
const TPropPublisher IntegerNullablePublisher(IntegerNullable::StaticClass(), IntegerNullableProps);

const TPropInfo DoubleNullableProps[] = {
    {"Value", &DoubleTypeInfo, &PropAccess<&DoubleNullable::Value, &DoubleNullable::SetValue>},
};
const TPropPublisher DoubleNullablePublisher(DoubleNullable::StaticClass(), DoubleNullableProps);

const TPropInfo BooleanNullableProps[] = {
    {"Value", &BooleanTypeInfo, &PropAccess<&BooleanNullable::Value, &BooleanNullable::SetValue>},
};
const TPropPublisher BooleanNullablePublisher(BooleanNullable::StaticClass(), BooleanNullableProps);

const TPropInfo StringNullableProps[] = {
    {"Value", &AnsiStringTypeInfo, &PropAccess<&StringNullable::Value, &StringNullable::SetValue>},
};
const TPropPublisher StringNullablePublisher(StringNullable::StaticClass(), StringNullableProps);

const TPropInfo DateTimeNullableProps[] = {
    {"Value", &DateTimeTypeInfo,
     &PropAccess<&DateTimeNullable::Value, &DateTimeNullable::SetValue>},
};
const TPropPublisher DateTimeNullablePublisher(DateTimeNullable::StaticClass(),
                                               DateTimeNullableProps);

// No setter is given here, unlike in the other tables. WriteProperty looks this entry up by the
// name "Value", so renaming it would make non-null and null arrays alike fail to serialize.
const TPropInfo TIntArrNullableProps[] = {
    {"Value", &TIntArrTypeInfo, &PropAccess<&TIntArrNullable::Value>},
};
const TPropPublisher TIntArrNullablePublisher(TIntArrNullable::StaticClass(), TIntArrNullableProps);

// Being noreturn, it can end a branch of a function that goes on to use what was just checked,
// such as a class pointer found to be null.
[[noreturn]] void CannotSerialize(const TObject* obj, std::string_view name) {
  throw JSONException(Format(SJSONCannotSerialize, {obj->ClassName(), name}));
}

// Booleans arrive with the kind tkEnumeration, so only the type name tells them from other
// enumerations. Blanks around the name and its case are ignored.
bool IsBooleanType(const TTypeInfo& type) {
  return SameText(Trim(type.Name), "boolean");
}

// A date-time shares the kind tkFloat with plain doubles; without this test it would be written as
// a bare number. The name must match exactly, case included.
bool IsDateTimeType(const TTypeInfo& type) {
  return type.Kind == tkFloat && type.Name == "TDateTime";
}

}  // namespace

// Deletes the object a variant refers to and then clears the variant, so that no dangling pointer
// stays behind. A variant holding anything else is left as it is, not cleared.
void VarFreeObject(Variant& Value) {
  if (!VarIsObject(Value)) return;
  delete VarToObject(Value);
  Value.Clear();
}

// ---------------------------------------------------------------------------------------------
// Nullables

void TNullable::SetIsNull(bool Value) {
  // An unchanged flag returns early, so setting false on a value that is already non-null does not
  // wipe it. Only the step from null to non-null calls ClearValue; going to null leaves the stored
  // value in place, hidden by the flag.
  if (Value == IsNull) return;
  IsNull = Value;
  if (!Value) ClearValue();
}

// Copies flag and value directly, without SetIsNull and its ClearValue. A null Source makes this
// one null.
void TIntArrNullable::Assign(const TIntArrNullable* Source) {
  if (!Source) return SetIsNull(true);
  IsNull = Source->IsNull;
  Value = Source->Value;
}

// ---------------------------------------------------------------------------------------------
// TObjectSerializer

AnsiString FormatISODateTime(TDateTime Value) {
  Word year, month, day, hour, min, sec, msec;
  DecodeDateTime(Value, year, month, day, hour, min, sec, msec);
  return Format("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.000", {year, month, day, hour, min, sec});
}

TObjectSerializer::~TObjectSerializer() = default;

void TObjectSerializer::SetWriterClass(const TCustomJSONWriterClass* WriterClass) {
  // Only an owned writer of exactly this class is reused, and it is cleared first, which also
  // drops what a failed earlier run left in it. A borrowed writer is never cleared here.
  if (OwnsWriter && Writer && Writer->ClassType() == WriterClass) {
    Writer->Clear();
    return;
  }
  FreeWriter();
  ownedWriter_ = CreateJSONWriter(WriterClass);
  Writer = ownedWriter_.get();
  OwnsWriter = true;
}

void TObjectSerializer::FreeWriter() {
  // A caller's writer is only let go of.
  ownedWriter_.reset();
  Writer = nullptr;
  OwnsWriter = false;
}

template <class F>
void TObjectSerializer::WithWriter(TCustomJSONWriter* writer, F&& write) {
  // A call with the writer already in use must not go through FreeWriter: that would destroy an
  // owned writer in the middle of its output, or reset Writer to null on return while the outer
  // call still needs it.
  if (writer == Writer) return write();
  FreeWriter();
  Writer = writer;
  // The destructor lets go of the caller's writer even when write throws, so no pointer to it
  // outlives the call. OwnsWriter is already false from FreeWriter, so the next ToText creates a
  // new writer.
  struct TRelease {
    TObjectSerializer* self;
    ~TRelease() { self->Writer = nullptr; }
  } release{this};
  write();
}

AnsiString TObjectSerializer::ToText(const TObject* Obj) {
  SetWriterClass(TJSONTextWriter::StaticClass());
  WriteObject(Obj);
  // The cast holds because SetWriterClass has just installed a writer of exactly this class.
  return static_cast<TJSONTextWriter*>(Writer)->GetAsString();
}

AnsiString TObjectSerializer::ListToText(const TSerializedList* List) {
  SetWriterClass(TJSONTextWriter::StaticClass());
  Writer->WriteArrayBegin(0);
  // A null list gives an empty array, the same as a list without items.
  if (List) {
    for (int i = 0; i < List->Count(); ++i) {
      if (i > 0) Writer->WriteValueSeparator();
      WriteObject(List->Items(i));
    }
  }
  Writer->WriteArrayEnd();
  return static_cast<TJSONTextWriter*>(Writer)->GetAsString();
}

void TObjectSerializer::WriteVariant(TCustomJSONWriter* Writer, const Variant& Value) {
  WithWriter(Writer, [&] { WriteVariantValue(Value); });
}

void TObjectSerializer::WriteObjectTo(TCustomJSONWriter* Writer, const TObject* Obj) {
  WithWriter(Writer, [&] { WriteObject(Obj); });
}

// Picks the narrowest of two widths by value, not by declared type: 2147483647 goes to WriteInt32,
// 2147483648 to WriteInt64.
void TObjectSerializer::WriteOrdinal(Int64 value) {
  // Unsigned 32-bit values above the signed range are written as they are, not wrapped.
  if (value >= -2147483648LL && value <= 2147483647LL)
    Writer->WriteInt32(static_cast<Int32>(value));
  else
    Writer->WriteInt64(value, false);
}

void TObjectSerializer::WriteObject(const TObject* Obj) {
  Writer->WriteObjectBegin(0);
  // A null Obj is written as an empty object. This applies to the root, list items and variants; a
  // null object property is caught earlier, in WriteProperty, and becomes null.
  if (Obj) {
    const std::vector<const TPropInfo*> props = GetPropList(Obj->ClassType());
    for (size_t i = 0; i < props.size(); ++i) {
      // The separator relies on WriteProperty writing a complete name and value or throwing. A
      // property skipped silently there would leave a stray separator.
      if (i > 0) Writer->WriteValueSeparator();
      WriteProperty(Obj, *props[i]);
    }
  }
  Writer->WriteObjectEnd();
}

void TObjectSerializer::WriteProperty(const TObject* Obj, const TPropInfo& PropInfo) {
  const TTypeInfo& type = *PropInfo.PropType;
  const TPropAccess& access = *PropInfo.Access;
  // The name goes out before the type is checked, so a property that cannot be serialized leaves
  // partial output in the writer when the exception is thrown.
  Writer->WriteString(PropInfo.Name, false, false);
  Writer->WriteNameSeparator();
  switch (type.Kind) {
    case tkInteger:
      return WriteOrdinal(VarToInt64(access.GetValue(Obj)));
    case tkEnumeration: {
      const Int64 ordinal = VarToInt64(access.GetValue(Obj));
      if (IsBooleanType(type)) return Writer->WriteBoolean(ordinal != 0);
      return WriteOrdinal(ordinal);
    }
    case tkFloat: {
      const Double value = VarToDouble(access.GetValue(Obj));
      if (IsDateTimeType(type)) return Writer->WriteString(FormatISODateTime(value), false, false);
      return Writer->WriteDouble(value);
    }
    case tkString: {
      const Variant value = access.GetValue(Obj);
      return Writer->WriteAnsiString(value.StrView(), false, true);
    }
    case tkWString: {
      const Variant value = access.GetValue(Obj);
      return Writer->WriteWideString(value.WStrView(), false, true);
    }
    case tkInt64:
      return Writer->WriteInt64(VarToInt64(access.GetValue(Obj)), false);
    case tkDynArray:
      return WriteArrayProperty(Obj, PropInfo);
    case tkClass:
      // Classes are handled after the switch; every other kind has returned or thrown by then.
      break;
    default:
      CannotSerialize(Obj, PropInfo.Name);
  }

  const TClass* declared = type.GetClass();
  if (!declared) CannotSerialize(Obj, PropInfo.Name);
  // Tested on the declared class, before the held object is fetched, so that a null string list or
  // object list becomes an empty array and not null.
  if (declared->InheritsFrom(TStrings::StaticClass()) ||
      declared->InheritsFrom(TSerializedList::StaticClass()))
    return WriteArrayProperty(Obj, PropInfo);
  const TObject* held = access.GetObject(Obj);
  if (!held) return Writer->WriteNull();
  if (Is<TSerializedObject>(held)) return WriteObject(held);
  const TNullable* nullable = dynamic_cast<const TNullable*>(held);
  // The branches below go by the declared class, not the class of the held object. A property
  // declared as plain TNullable, or as a class derived from one of these, therefore matches no
  // name and ends in CannotSerialize.
  const std::string_view name = declared->ClassName();
  if (!nullable) CannotSerialize(Obj, PropInfo.Name);
  if (name == "TIntArrNullable") {
    const TPropInfo* value = GetPropInfo(held->ClassType(), "Value");
    if (!value) CannotSerialize(Obj, PropInfo.Name);
    // Null and empty stay distinct: a null nullable gives null, a non-null one without elements
    // gives an empty array.
    return nullable->GetIsNull() ? Writer->WriteNull() : WriteArrayProperty(held, *value);
  }
  if (name == "IntegerNullable") {
    if (nullable->GetIsNull()) return Writer->WriteNull();
    return Writer->WriteInt64(static_cast<const IntegerNullable*>(nullable)->Value, false);
  }
  if (name == "DoubleNullable") {
    if (nullable->GetIsNull()) return Writer->WriteNull();
    return Writer->WriteDouble(static_cast<const DoubleNullable*>(nullable)->Value);
  }
  if (name == "StringNullable") {
    if (nullable->GetIsNull()) return Writer->WriteNull();
    return Writer->WriteAnsiString(static_cast<const StringNullable*>(nullable)->Value, false,
                                   true);
  }
  if (name == "DateTimeNullable") {
    if (nullable->GetIsNull()) return Writer->WriteNull();
    return Writer->WriteString(
        FormatISODateTime(static_cast<const DateTimeNullable*>(nullable)->Value), false, false);
  }
  if (name == "BooleanNullable") {
    if (nullable->GetIsNull()) return Writer->WriteNull();
    return Writer->WriteBoolean(static_cast<const BooleanNullable*>(nullable)->Value);
  }
  CannotSerialize(Obj, PropInfo.Name);
}

void TObjectSerializer::WriteArrayProperty(const TObject* Obj, const TPropInfo& PropInfo) {
  const TTypeInfo& type = *PropInfo.PropType;
  const TPropAccess& access = *PropInfo.Access;
  Writer->WriteArrayBegin(0);
  if (type.Kind == tkDynArray) {
    const TTypeInfo& element = *type.ElementType;
    // Element kinds are checked only inside the loop, so an empty array of an unsupported element
    // type is still written, as an empty array.
    const Int32 count = access.GetLength(Obj);
    for (Int32 i = 0; i < count; ++i) {
      if (i > 0) Writer->WriteValueSeparator();
      switch (element.Kind) {
        case tkInteger:
          WriteOrdinal(VarToInt64(access.GetElement(Obj, i)));
          break;
        case tkEnumeration: {
          // As a property of the element's type is written, so that no ordinal is lost.
          const Int64 ordinal = VarToInt64(access.GetElement(Obj, i));
          if (IsBooleanType(element))
            Writer->WriteBoolean(ordinal != 0);
          else
            WriteOrdinal(ordinal);
          break;
        }
        case tkFloat: {
          // Date-times as the texts that the deserializers read back into date-time elements.
          const Double value = VarToDouble(access.GetElement(Obj, i));
          if (IsDateTimeType(element))
            Writer->WriteString(FormatISODateTime(value), false, false);
          else
            Writer->WriteDouble(value);
          break;
        }
        case tkInt64:
          Writer->WriteInt64(VarToInt64(access.GetElement(Obj, i)), false);
          break;
        default:
          // Names the array type in the message, since the element has no property name of its
          // own.
          CannotSerialize(Obj, type.GetName());
      }
    }
  } else if (type.Kind == tkClass) {
    // If nothing is held, both casts give null and only the array's begin and end are written.
    const TObject* held = access.GetObject(Obj);
    if (const TStrings* strings = dynamic_cast<const TStrings*>(held)) {
      for (int i = 0; i < strings->Count(); ++i) {
        if (i > 0) Writer->WriteValueSeparator();
        Writer->WriteAnsiString(strings->Strings(i), false, true);
      }
    } else if (const TSerializedList* list = dynamic_cast<const TSerializedList*>(held)) {
      for (int i = 0; i < list->Count(); ++i) {
        if (i > 0) Writer->WriteValueSeparator();
        WriteObject(list->Items(i));
      }
    }
  }
  Writer->WriteArrayEnd();
}

void TObjectSerializer::WriteVariantValue(const Variant& Value) {
  switch (Value.VarType()) {
    case varEmpty:
    case varNull:
      return Writer->WriteNull();
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
      return WriteOrdinal(VarToInt64(Value));
    case varSingle:
    case varDouble:
    // Currency values are written as doubles too.
    case varCurrency:
      return Writer->WriteDouble(VarToDouble(Value));
    case varDate:
      return Writer->WriteString(FormatISODateTime(VarToDateTime(Value)), false, false);
    case varBoolean:
      return Writer->WriteBoolean(VarToBoolean(Value));
    case varInt64:
    case varUInt64:
      return Writer->WriteInt64(VarToInt64(Value), true);
    case varByRef:
      // An object in a variant is written by its published properties, with nested objects
      // following the same path.
      return WriteObject(VarToObject(Value));
    default:
      // Any other variant type, strings included, is written as its text and does not raise an
      // error, unlike an unsupported property type.
      return Writer->WriteAnsiString(VarToStr(Value), false, true);
  }
}
