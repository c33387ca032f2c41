// The serializer: value kinds to writer operations.

#include "security/json/HxJson_Serializer.h"

#include "core/CLRClasses.h"
#include "security/json/HxJsonConsts.h"

// Turns a tree of JSON values into calls on a writer, and the class of that writer decides whether
// text or BSON comes out. ToText, ToStream and ToBinaryStream first make sure Writer is of the
// class they need, clear it and hand the root to WriteValue; the two stream methods also lend it
// the caller's stream for the length of the call. WriteValue switches on the tag and comes back to
// itself for members and elements, so nesting in the tree becomes recursion here. Writer is shared
// state kept between calls, so one serializer cannot run two conversions at the same time.
NY_CLASS_IMPL(TJSONSerializer, TObject)

namespace {

// Dereferences a member that a composite value cannot do without, and raises "Invalid value" when
// it is not set. Callers get a reference, so the code after the call needs no further null test.
template <class M>
auto& Need(const M& member) {
  if (!member) throw JSONException(SJSONInvalidValue);
  return *member;
}

// GetWriterClass is virtual, so a descendant may name a writer that has no stream. The type test
// has to come before the static_cast, which checks nothing itself.
TJSONStreamWriter* StreamWriterOf(TCustomJSONWriter* writer) {
  if (!Is<TJSONStreamWriter>(writer)) throw EInvalidCast(SInvalidCast);
  return static_cast<TJSONStreamWriter*>(writer);
}

// Lets go of the caller's stream when the call ends, however it ends, so that the serializer
// never keeps a stream it does not own.
struct TDetachStream {
  TJSONStreamWriter* writer;
  ~TDetachStream() { writer->SetStream(nullptr); }
};

}  // namespace

TJSONSerializer::~TJSONSerializer() = default;

const TCustomJSONWriterClass* TJSONSerializer::GetWriterClass() const {
  return TJSONTextWriter::StaticClass();
}

// The class must match exactly: a writer of a descendant class is replaced too. The old writer is
// released before the new one is made, so Writer stays empty if the creation throws.
void TJSONSerializer::SetWriterClass(const TCustomJSONWriterClass* WriterClass) {
  if (Writer && Writer->ClassType() == WriterClass) return;
  Writer.reset();
  Writer = CreateJSONWriter(WriterClass);
}

AnsiString TJSONSerializer::ToText(const TNyJSONValue* Value) {
  SetWriterClass(GetWriterClass());
  // Text goes into the writer's own stream, never into a stream a caller once lent it.
  if (!StreamWriterOf(Writer.get())->OwnsStream()) {
    // SetWriterClass would keep the present writer, since its class is already right. Dropping it
    // first forces a fresh one.
    Writer.reset();
    SetWriterClass(GetWriterClass());
  }
  TJSONStreamWriter* writer = StreamWriterOf(Writer.get());
  // The writer is reused from call to call, so without this the text of the previous value would
  // still be in front of the new one.
  writer->Clear();
  WriteValue(Value);
  return writer->GetAsString();
}

void TJSONSerializer::ToStream(const TNyJSONValue* Value, TStream* Stream) {
  SetWriterClass(GetWriterClass());
  TJSONStreamWriter* writer = StreamWriterOf(Writer.get());
  writer->SetStream(Stream);
  // Declared right after the stream is lent, so that an exception from Clear or WriteValue also
  // runs the destructor and detaches the stream.
  TDetachStream detach{writer};
  writer->Clear();
  WriteValue(Value);
}

void TJSONSerializer::ToBinaryStream(TNyJSONValue* Value, TStream* Stream) {
  SetWriterClass(TJSONBinaryWriter::StaticClass());
  TJSONStreamWriter* writer = StreamWriterOf(Writer.get());
  writer->SetStream(Stream);
  TDetachStream detach{writer};
  writer->Clear();
  // The binary form is a document: anything else would write bytes no reader can take back.
  if (Value && Value->Tag != jtObject && Value->Tag != jtArray)
    throw JSONException(SJSONInvalidObject);
  // BSON puts the byte size of a document in front of its content. The sizes must therefore be
  // stored in the containers before WriteValue passes Object->Size and array->Size to the writer.
  TJSONBinaryWriter::CalcSize(Value);
  WriteValue(Value);
}

// Picks the writer call by how the string is stored. A wide string goes out wide, a
// TNyJSONAnsiString hands over its field directly, and another string class is asked for its text
// through the getter.
void TJSONSerializer::WriteStringMember(const TNyJSONString* Value, bool WithLength, bool Escape) {
  if (Value->StringType == jsWideString)
    Writer->WriteWideString(Value->GetAsWideString(), WithLength, Escape);
  else if (Is<TNyJSONAnsiString>(Value))
    Writer->WriteAnsiString(static_cast<const TNyJSONAnsiString*>(Value)->Value, WithLength,
                            Escape);
  else
    Writer->WriteAnsiString(Value->GetAsAnsiString(), WithLength, Escape);
}

void TJSONSerializer::WriteObject(const TNyJSONObject* Object) {
  Writer->WriteObjectBegin(Object->Size);
  for (int i = 0; i < Object->Pairs.Count(); ++i) {
    const TNyJSONPair* pair = Object->Pairs[i];
    // Fetched before the separator is written, so a pair without a value raises before its comma,
    // tag or name reaches the output.
    const TNyJSONValue& value = Need(pair->Value);
    if (i > 0) Writer->WriteValueSeparator();
    // In BSON the type byte of an element stands in front of its name, so the value's tag goes out
    // first although the value itself comes last.
    Writer->WriteTag(&value);
    // Names are escaped like values, so that any name gives valid JSON.
    if (const AnsiString* name = pair->NameAnsiText())
      Writer->WriteAnsiString(*name, false, true);
    else
      WriteStringMember(&Need(pair->Name), false, true);
    Writer->WriteNameSeparator();
    WriteValue(&value);
  }
  Writer->WriteObjectEnd();
}

void TJSONSerializer::WriteValue(const TNyJSONValue* Value) {
  // Nil writes nothing at all, not even null, which is why ToText gives an empty string for it.
  if (!Value) return;
  NY_ASSERT(Writer != nullptr, "HxJson");
  switch (Value->Tag) {
    case jtObject:
      WriteObject(static_cast<const TNyJSONObject*>(Value));
      break;
    case jtArray: {
      const auto* array = static_cast<const TNyJSONArray*>(Value);
      Writer->WriteArrayBegin(array->Size);
      for (int i = 0; i < array->Elements.Count(); ++i) {
        const TNyJSONValue* element = array->Elements[i];
        if (i > 0) Writer->WriteValueSeparator();
        Writer->WriteTag(element);
        // An array is written like an object whose names are the positions 0, 1, 2 and so on,
        // which is how BSON stores it. The order of tag, index and value matches WriteObject.
        Writer->WriteArrayIndex(i);
        WriteValue(element);
      }
      Writer->WriteArrayEnd();
      break;
    }
    case jtString:
      WriteStringMember(static_cast<const TNyJSONString*>(Value), true, true);
      break;
    case jtNumber: {
      const auto* number = static_cast<const TNyJSONNumber*>(Value);
      Writer->WriteNumber(number->Value, number->ValueTag);
      break;
    }
    case jtBoolean:
      Writer->WriteBoolean(static_cast<const TNyJSONBoolean*>(Value)->Value);
      break;
    case jtNull:
      Writer->WriteNull();
      break;
    case jtObjectId:
      Writer->WriteObjectId(static_cast<const TNyJSONObjectId*>(Value)->Value);
      break;
    case jtInt32:
      Writer->WriteInt32(static_cast<const TNyJSONInt32*>(Value)->Value);
      break;
    case jtInt64:
      Writer->WriteInt64(static_cast<const TNyJSONInt64*>(Value)->Value, true);
      break;
    case jtDateTime:
      Writer->WriteDateTime(static_cast<const TNyJSONDateTime*>(Value)->Value);
      break;
    case jtJavaCode:
      Writer->WriteJavaCodeBegin();
      WriteStringMember(&Need(static_cast<const TNyJSONJavaCode*>(Value)->Code), true, true);
      Writer->WriteJavaCodeEnd();
      break;
    case jtUndefined:
      Writer->WriteUndefined();
      break;
    case jtJavaScopeCode: {
      const auto* code = static_cast<const TNyJSONJavaScopeCode*>(Value);
      // Both members are checked before the first write, so an incomplete value leaves no
      // half-written opening behind. The regex, binary and DBPointer branches do the same.
      const TNyJSONString& text = Need(code->Code);
      const TNyJSONObject& scope = Need(code->Scope);
      Writer->WriteJavaScopeCodeBegin(code->Size);
      Writer->WriteJavaCodeBegin();
      WriteStringMember(&text, true, true);
      Writer->WriteValueSeparator();
      Writer->WriteJavaScopeBegin();
      // The scope is known to be an object, so it skips the tag switch and goes straight to
      // WriteObject.
      WriteObject(&scope);
      Writer->WriteJavaScopeEnd();
      Writer->WriteJavaCodeEnd();
      break;
    }
    case jtRegex: {
      const auto* regex = static_cast<const TNyJSONRegex*>(Value);
      const TNyJSONString& pattern = Need(regex->Pattern);
      const TNyJSONString& options = Need(regex->Options);
      Writer->WriteRegexBegin();
      WriteStringMember(&pattern, false, true);
      Writer->WriteRegexPatternEnd();
      Writer->WriteValueSeparator();
      Writer->WriteRegexOptionsKey();
      WriteStringMember(&options, false, true);
      Writer->WriteRegexEnd();
      break;
    }
    case jtTimestamp:
      Writer->WriteTimestamp(static_cast<const TNyJSONTimestamp*>(Value));
      break;
    case jtBinary: {
      const auto* binary = static_cast<const TNyJSONBinary*>(Value);
      const TNyJSONInt32& subtype = Need(binary->Subtype);
      Writer->WriteBinary(Need(binary->Data).Value, static_cast<Byte>(subtype.Value));
      break;
    }
    case jtDouble:
      Writer->WriteDouble(static_cast<const TNyJSONDouble*>(Value)->Value);
      break;
    case jtMinKey:
      Writer->WriteMinKey();
      break;
    case jtMaxKey:
      Writer->WriteMaxKey();
      break;
    case jtDBPointer: {
      const auto* pointer = static_cast<const TNyJSONDBPointer*>(Value);
      const TNyJSONString& ref = Need(pointer->Ref);
      const TNyJSONObjectId& id = Need(pointer->Id);
      Writer->WriteDBPointerBegin();
      WriteStringMember(&ref, true, true);
      Writer->WriteValueSeparator();
      Writer->WriteDBPointerIdKey();
      Writer->WriteDBPointerId(id.Value);
      Writer->WriteDBPointerEnd();
      break;
    }
    case jtDecimal128:
      Writer->WriteDecimal128(static_cast<const TNyJSONDecimal128*>(Value)->Value);
      break;
    default:
      break;
  }
}
