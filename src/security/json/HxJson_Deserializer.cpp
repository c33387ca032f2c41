// The deserializer: reader tokens to value classes.

#include "security/json/HxJson_Deserializer.h"

#include <typeinfo>

#include "core/CLRClasses.h"
#include "rtl/SysUtils.h"
#include "security/json/HxJsonConsts.h"

NY_CLASS_IMPL(TJSONDeserializer, TObject)

namespace {

// One more level of containers for the time of a call.
class TDepthGuard {
 public:
  TDepthGuard(Int32& depth, Int32 maxDepth) : depth_(depth) {
    if (depth_ >= maxDepth) throw JSONException(SJSONTooDeep);
    ++depth_;
  }
  ~TDepthGuard() { --depth_; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

 private:
  Int32& depth_;
};

// Tells a new container where it will be placed: as the value of the pair Parent in its
// object, as element Index of the array Parent, or as the scope of the code Parent. Its members
// then take their paths from there, and adding it to its place later changes no path.
void PlaceAhead(TNyJSONValue* value, TNyJSONValue* parent, Int32 index) {
  if (!parent) return;
  switch (parent->Tag) {
    case jtPair:
      if (parent->Parent && parent->Parent->Tag == jtObject)
        JSONPlaceAhead(value, static_cast<TNyJSONPair*>(parent),
                       static_cast<TNyJSONObject*>(parent->Parent));
      break;
    case jtArray:
      if (index >= 0) JSONPlaceAhead(value, static_cast<TNyJSONArray*>(parent), index);
      break;
    case jtJavaScopeCode:
      if (value->Tag == jtObject)
        JSONPlaceAheadAsScope(static_cast<TNyJSONObject*>(value),
                              static_cast<TNyJSONJavaScopeCode*>(parent));
      break;
    default:
      break;
  }
}

}  // namespace

TJSONDeserializer::~TJSONDeserializer() = default;

const TCustomJSONReaderClass* TJSONDeserializer::GetReaderClass() const {
  return TJSONTextReader::StaticClass();
}

void TJSONDeserializer::SetReaderClass(const TCustomJSONReaderClass* ReaderClass) {
  if (OwnsReader && Reader && Reader->ClassType() == ReaderClass) return;
  FreeReader();
  ownedReader_ = CreateJSONReader(ReaderClass);
  Reader = ownedReader_.get();
  OwnsReader = true;
}

void TJSONDeserializer::FreeReader() {
  // A caller's reader is only let go of.
  ownedReader_.reset();
  Reader = nullptr;
  OwnsReader = false;
}

std::unique_ptr<TNyJSONValue> TJSONDeserializer::FromText(std::string_view Text, void* Context,
                                                          bool UseWideStrings) {
  this->Context = Context;
  this->UseWideStrings = UseWideStrings;
  SetReaderClass(GetReaderClass());
  if (!Is<TJSONTextReader>(Reader)) throw EInvalidCast(SInvalidCast);
  static_cast<TJSONTextReader*>(Reader)->SetText(Text);
  return Deserialize();
}

std::unique_ptr<TNyJSONValue> TJSONDeserializer::FromStream(TStream* Stream, void* Context,
                                                            bool UseWideStrings) {
  this->Context = Context;
  this->UseWideStrings = UseWideStrings;
  SetReaderClass(GetReaderClass());
  if (!Is<TJSONStreamReader>(Reader)) throw EInvalidCast(SInvalidCast);
  static_cast<TJSONStreamReader*>(Reader)->SetStream(Stream, -1);
  return Deserialize();
}

std::unique_ptr<TNyJSONValue> TJSONDeserializer::FromBinaryStream(TStream* Stream, void* Context,
                                                                  bool UseWideStrings) {
  this->Context = Context;
  this->UseWideStrings = UseWideStrings;
  SetReaderClass(TJSONBinaryReader::StaticClass());
  static_cast<TJSONStreamReader*>(Reader)->SetStream(Stream, -1);
  return Deserialize();
}

std::unique_ptr<TNyJSONValue> TJSONDeserializer::FromReader(TCustomJSONReader* Reader,
                                                            void* Context, bool UseWideStrings) {
  this->Context = Context;
  this->UseWideStrings = UseWideStrings;
  FreeReader();
  this->Reader = Reader;
  // The caller's reader is used for this call only: no reference to it outlives the call.
  struct TRelease {
    TJSONDeserializer* self;
    ~TRelease() { self->Reader = nullptr; }
  } release{this};
  return Deserialize();
}

std::unique_ptr<TNyJSONValue> TJSONDeserializer::Deserialize() {
  NY_ASSERT(Reader != nullptr, "HxJson");
  depth_ = 0;
  streamReader_ = Is<TJSONStreamReader>(Reader) ? static_cast<TJSONStreamReader*>(Reader) : nullptr;
  // A text reader of exactly its class is called directly: no override can be passed by.
  textReader_ =
      typeid(*Reader) == typeid(TJSONTextReader) ? static_cast<TJSONTextReader*>(Reader) : nullptr;
  if (OwnsReader) {
    Reader->MaxDepth = MaxDepth;
    Reader->BeginRead();
  }
  std::unique_ptr<TNyJSONValue> result;
  try {
    const TNyJSONTag tag = NextTag();
    if (tag != jtNone) result = ReadValue(tag, nullptr);
  } catch (...) {
    if (OwnsReader) Reader->EndRead();
    throw;
  }
  if (OwnsReader) Reader->EndRead();
  return result;
}

TNyJSONTag TJSONDeserializer::NextTag() {
  return textReader_ ? textReader_->DirectTag() : Reader->ReadTag();
}

bool TJSONDeserializer::NameSeparator() {
  return textReader_ ? textReader_->DirectNameSeparator() : Reader->ReadNameSeparator();
}

void TJSONDeserializer::Separator(const char* message) {
  if (!NameSeparator()) throw JSONException(message);
}

void TJSONDeserializer::Begin(TNyJSONValue* value) {
  if (streamReader_) value->Stream = streamReader_->Stream;
  value->StartPosition = textReader_ ? textReader_->TokenStart : Reader->GetTokenStart();
}

void TJSONDeserializer::End(TNyJSONValue* value) {
  value->EndPosition =
      textReader_ ? textReader_->TJSONTextReader::GetPosition() : Reader->GetPosition();
}

std::unique_ptr<TNyJSONValue> TJSONDeserializer::ReadValue(TNyJSONTag Tag, TNyJSONValue* Parent,
                                                           Int32 Index) {
  switch (Tag) {
    case jtObject:
      return ReadObject(Parent, Index);
    case jtArray:
      return ReadArray(Parent, Index);
    case jtString:
      return ReadStringValue(Parent, true);
    case jtNumber:
      return ReadNumberValue(Parent);
    case jtBoolean: {
      auto v = std::make_unique<TNyJSONBoolean>(Parent);
      v->Value = textReader_ ? textReader_->DirectBoolean() : Reader->ReadBoolean();
      v->Size = 1;
      return v;
    }
    case jtNull:
      return std::make_unique<TNyJSONNull>(Parent);
    case jtObjectId: {
      auto v = std::make_unique<TNyJSONObjectId>(Parent);
      Separator(SJSONInvalidObjectId);
      TJSONObjectId id{};
      Reader->ReadObjectId(id);
      v->SetValue(id);
      v->Size = 24;
      return v;
    }
    case jtInt32: {
      auto v = std::make_unique<TNyJSONInt32>(Parent);
      Separator(SJSONInvalidInteger);
      v->Value = Reader->ReadInt32();
      v->Size = 4;
      return v;
    }
    case jtInt64: {
      auto v = std::make_unique<TNyJSONInt64>(Parent);
      Separator(SJSONInvalidInt64);
      v->Value = Reader->ReadInt64();
      v->Size = 8;
      return v;
    }
    case jtDateTime: {
      auto v = std::make_unique<TNyJSONDateTime>(Parent);
      Separator(SJSONInvalidDateTime);
      v->Value = Reader->ReadDateTime();
      v->Size = 8;
      return v;
    }
    case jtDouble: {
      auto v = std::make_unique<TNyJSONDouble>(Parent);
      Separator(SJSONInvalidDouble);
      v->Value = Reader->ReadDouble();
      v->Size = 8;
      return v;
    }
    case jtDecimal128: {
      auto v = std::make_unique<TNyJSONDecimal128>(Parent);
      Separator(SJSONInvalidDecimal128);
      AnsiString text;
      Reader->ReadDecimal128(text);
      v->SetAsString(text);
      v->Size = 16;
      return v;
    }
    case jtUndefined: {
      auto v = std::make_unique<TNyJSONUndefined>(Parent);
      Separator(SJSONInvalidUndefined);
      Reader->ReadUndefined();
      v->Size = 0;
      return v;
    }
    case jtMinKey:
    case jtMaxKey: {
      std::unique_ptr<TNyJSONValue> v;
      if (Tag == jtMinKey)
        v = std::make_unique<TNyJSONMinKey>(Parent);
      else
        v = std::make_unique<TNyJSONMaxKey>(Parent);
      Separator(SJSONInvalidKey);
      Reader->ReadMinMaxKey();
      v->Size = 0;
      return v;
    }
    case jtTimestamp:
      return ReadTimestamp(Parent);
    case jtBinary:
      return ReadBinaryValue(Parent);
    case jtDBPointer:
      return ReadDBPointer(Parent);
    case jtRegex:
      return ReadRegex(Parent);
    case jtJavaCode:
      return ReadJavaCode(Parent);
    case jtJavaScopeCode:
      return ReadJavaScopeCode(Parent);
    default:
      return nullptr;
  }
}

std::unique_ptr<TNyJSONObject> TJSONDeserializer::ReadObject(TNyJSONValue* Parent, Int32 Index) {
  TDepthGuard depth(depth_, MaxDepth);
  auto object = std::make_unique<TNyJSONObject>(Parent);
  Begin(object.get());
  object->Context = Context;
  PlaceAhead(object.get(), Parent, Index);
  object->SetSize(textReader_ ? 0 : Reader->ReadObjectSize());
  if (pairScratch_.size() < static_cast<size_t>(depth_))
    pairScratch_.resize(static_cast<size_t>(depth_));
  std::vector<std::unique_ptr<TNyJSONPair>>& pairs = pairScratch_[static_cast<size_t>(depth_ - 1)];
  pairs.clear();
  for (;;) {
    const TNyJSONTag tag = NextTag();
    if (tag == jtNone || tag == jtArrayEnd) throw JSONException(SJSONInvalidObject);
    if (tag == jtObjectEnd) break;
    if (tag == jtComma) continue;
    std::unique_ptr<TNyJSONPair> pair = ReadPair(object.get(), tag);
    if (!pair || !pair->Value) throw JSONException(SJSONInvalidValue);
    pairs.push_back(std::move(pair));
  }
  object->Pairs.SetCapacity(static_cast<int>(pairs.size()));
  for (std::unique_ptr<TNyJSONPair>& pair : pairs) object->AddPair(std::move(pair));
  pairs.clear();
  End(object.get());
  return object;
}

std::unique_ptr<TNyJSONPair> TJSONDeserializer::ReadPair(TNyJSONObject* Object, TNyJSONTag Tag) {
  auto pair = std::make_unique<TNyJSONPair>(Object);
  Begin(pair.get());
  // Names decode their escapes as values do, so that every name the writer writes reads back.
  // An 8-bit name stays text until someone asks the pair for its string.
  if (UseWideStrings) {
    pair->SetName(ReadName(pair.get(), true));
  } else if (textReader_) {
    const std::string_view name = textReader_->DirectString(true);
    pair->SetNameText(name, static_cast<Int32>(name.size()));
  } else {
    AnsiString name;
    Int32 length = 0;
    Reader->ReadAnsiString(name, true, true, length);
    pair->SetNameText(name, length);
  }
  // An empty quoted name ("") is a name like any other; an empty name read after a token that
  // is no string means that no name was there.
  AnsiString buffer;
  const bool quotedName = !textReader_ || Tag == jtString;
  if (Tag != jtArray && !quotedName && pair->GetNameView(buffer).empty())
    throw JSONException(SJSONInvalidValue);
  if (!NameSeparator()) throw JSONException(SJSONInvalidObject);
  const TNyJSONTag valueTag = textReader_ ? textReader_->DirectTag() : Reader->ReadValueTag(Tag);
  if (valueTag == jtNone) return pair;
  std::unique_ptr<TNyJSONValue> value = ReadValue(valueTag, pair.get());
  if (!value) throw JSONException(SJSONInvalidValue);
  pair->SetValue(std::move(value));
  End(pair.get());
  return pair;
}

std::unique_ptr<TNyJSONArray> TJSONDeserializer::ReadArray(TNyJSONValue* Parent, Int32 Index) {
  TDepthGuard depth(depth_, MaxDepth);
  auto array = std::make_unique<TNyJSONArray>(Parent);
  Begin(array.get());
  PlaceAhead(array.get(), Parent, Index);
  array->SetSize(textReader_ ? 0 : Reader->ReadArraySize());
  if (elementScratch_.size() < static_cast<size_t>(depth_))
    elementScratch_.resize(static_cast<size_t>(depth_));
  std::vector<std::unique_ptr<TNyJSONValue>>& elements =
      elementScratch_[static_cast<size_t>(depth_ - 1)];
  elements.clear();
  AnsiString index;
  for (;;) {
    const TNyJSONTag tag = NextTag();
    if (JSONTagIn(tag, Reader->InvalidArrayTags)) throw JSONException(SJSONInvalidArray);
    if (JSONTagIn(tag, Reader->ArrayEndTags)) break;
    if (tag == jtComma) continue;
    // The text reader gives no index.
    if (!textReader_) Reader->ReadArrayIndex(index);
    std::unique_ptr<TNyJSONValue> element =
        ReadValue(tag, array.get(), static_cast<Int32>(elements.size()));
    if (!element) throw JSONException(SJSONInvalidValue);
    elements.push_back(std::move(element));
  }
  array->Elements.SetCapacity(static_cast<int>(elements.size()));
  for (std::unique_ptr<TNyJSONValue>& element : elements) array->AddElement(std::move(element));
  elements.clear();
  End(array.get());
  return array;
}

std::unique_ptr<TNyJSONValue> TJSONDeserializer::ReadNumberValue(TNyJSONValue* Parent) {
  if (textReader_) {
    // Read straight into the number: what the constructor with its text would give.
    auto number = std::make_unique<TNyJSONNumber>(Parent);
    textReader_->DirectNumber(number->Value, number->ValueTag);
    if (number->Value.empty()) return nullptr;
    number->Size = static_cast<Int32>(number->Value.size()) + 1;
    return number;
  }
  AnsiString text;
  TNyJSONTag valueTag = jtInt32;
  Reader->ReadNumber(text, valueTag);
  if (text.empty()) return nullptr;
  return std::make_unique<TNyJSONNumber>(Parent, text, valueTag);
}

std::unique_ptr<TNyJSONString> TJSONDeserializer::CreateStringValue(TNyJSONValue* Parent) {
  if (UseWideStrings) return std::make_unique<TNyJSONWideString>(Parent);
  return std::make_unique<TNyJSONAnsiString>(Parent);
}

std::unique_ptr<TNyJSONString> TJSONDeserializer::ReadText(TNyJSONValue* Parent, bool IsName,
                                                           bool Unescape) {
  if (textReader_ && !UseWideStrings) {
    // The string as SetAsAnsiString and SetSize with the text's length leave it.
    auto s = std::make_unique<TNyJSONAnsiString>(Parent);
    const std::string_view text = textReader_->DirectString(Unescape);
    s->Value.assign(text);
    s->Size = static_cast<Int32>(text.size());
    return s;
  }
  std::unique_ptr<TNyJSONString> s = CreateStringValue(Parent);
  Int32 length = 0;
  if (UseWideStrings) {
    WideString text;
    Reader->ReadWideString(text, IsName, Unescape, length);
    s->SetAsWideString(std::move(text));
  } else {
    AnsiString text;
    Reader->ReadAnsiString(text, IsName, Unescape, length);
    s->SetAsAnsiString(std::move(text));
  }
  s->SetSize(length);
  return s;
}

std::unique_ptr<TNyJSONString> TJSONDeserializer::ReadStringValue(TNyJSONValue* Parent,
                                                                  bool Unescape) {
  return ReadText(Parent, false, Unescape);
}

std::unique_ptr<TNyJSONString> TJSONDeserializer::ReadName(TNyJSONValue* Parent, bool Unescape) {
  return ReadText(Parent, true, Unescape);
}

std::unique_ptr<TNyJSONValue> TJSONDeserializer::ReadTimestamp(TNyJSONValue* Parent) {
  auto v = std::make_unique<TNyJSONTimestamp>(Parent);
  Begin(v.get());
  Separator(SJSONInvalidTimeStamp);
  auto time = std::make_unique<TNyJSONInt32>(v.get());
  time->Value = Reader->ReadTimestampTime();
  v->SetTime(std::move(time));
  if (!Reader->ReadValueSeparator()) throw JSONException(SJSONInvalidTimeStamp);
  auto increment = std::make_unique<TNyJSONInt32>(v.get());
  increment->Value = Reader->ReadTimestampIncrement();
  v->SetIncrement(std::move(increment));
  v->Size = 8;
  End(v.get());
  return v;
}

std::unique_ptr<TNyJSONValue> TJSONDeserializer::ReadBinaryValue(TNyJSONValue* Parent) {
  auto v = std::make_unique<TNyJSONBinary>(Parent);
  Separator(SJSONInvalidBinary);
  auto subtype = std::make_unique<TNyJSONInt32>(v.get());
  auto data = std::make_unique<TNyJSONBytes>(v.get());
  TBytes bytes;
  Int32 sub = 0;
  const Int32 count = Reader->ReadBinary(bytes, sub);
  data->Value = std::move(bytes);
  data->SetSize(count);
  subtype->Value = sub;
  subtype->Size = 4;
  v->SetSubtype(std::move(subtype));
  v->SetData(std::move(data));
  return v;
}

std::unique_ptr<TNyJSONValue> TJSONDeserializer::ReadDBPointer(TNyJSONValue* Parent) {
  auto v = std::make_unique<TNyJSONDBPointer>(Parent);
  Begin(v.get());
  Separator(SJSONInvalidDBPointer);
  // Escaped by the writer like every string, so decoded here.
  v->SetRef(ReadStringValue(v.get(), true));
  if (!Reader->ReadValueSeparator()) throw JSONException(SJSONInvalidDBPointer);
  auto id = std::make_unique<TNyJSONObjectId>(v.get());
  Reader->ReadDBPointerId(id->Value);
  id->Size = 24;
  v->SetId(std::move(id));
  End(v.get());
  return v;
}

std::unique_ptr<TNyJSONValue> TJSONDeserializer::ReadRegex(TNyJSONValue* Parent) {
  auto v = std::make_unique<TNyJSONRegex>(Parent);
  Begin(v.get());
  Separator(SJSONInvalidRegex);
  v->SetPattern(ReadName(v.get(), true));
  if (!Reader->ReadValueSeparator()) throw JSONException(SJSONInvalidRegex);
  Reader->ReadRegexOptionsKey();
  v->SetOptions(ReadName(v.get(), true));
  Reader->ReadRegexEnd();
  End(v.get());
  return v;
}

std::unique_ptr<TNyJSONValue> TJSONDeserializer::ReadJavaCode(TNyJSONValue* Parent) {
  AnsiString text;
  bool hasScope = false;
  Int32 length = 0;
  Reader->ReadJavaCode(text, hasScope, length);
  std::unique_ptr<TNyJSONJavaCode> v;
  if (hasScope)
    v = std::make_unique<TNyJSONJavaScopeCode>(Parent);
  else
    v = std::make_unique<TNyJSONJavaCode>(Parent);
  std::unique_ptr<TNyJSONString> code = CreateStringValue(v.get());
  code->SetAsString(text);
  code->SetSize(length);
  v->SetCode(std::move(code));
  if (hasScope) {
    auto* scoped = static_cast<TNyJSONJavaScopeCode*>(v.get());
    scoped->Scope = ReadObject(scoped);
    Reader->ReadJavaCodeEnd();
  }
  return v;
}

std::unique_ptr<TNyJSONValue> TJSONDeserializer::ReadJavaScopeCode(TNyJSONValue* Parent) {
  auto v = std::make_unique<TNyJSONJavaScopeCode>(Parent);
  Reader->ReadJavaScopeCodeBegin();
  AnsiString text;
  bool hasScope = false;
  Int32 length = 0;
  Reader->ReadJavaCode(text, hasScope, length);
  std::unique_ptr<TNyJSONString> code = CreateStringValue(v.get());
  code->SetAsString(text);
  code->SetSize(length);
  v->SetCode(std::move(code));
  v->Scope = ReadObject(v.get());
  return v;
}
