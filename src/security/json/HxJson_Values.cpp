// The JSON value tree: construction, paths, copies, comparison and lookup.

#include "security/json/HxJson_Values.h"

#include <charconv>
#include <cmath>

#include "core/CLRClasses.h"
#include "rtl/SysUtils.h"
#include "security/json/HxJsonConsts.h"
#include "security/json/HxJson_Serializer.h"

NY_JSON_VALUE_CLASS_IMPL(TNyJSONValue, TObject)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONNull, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONUndefined, TNyJSONNull)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONMinKey, TNyJSONNull)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONMaxKey, TNyJSONNull)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONString, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONAnsiString, TNyJSONString)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONWideString, TNyJSONString)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONNumber, TNyJSONAnsiString)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONDecimal128, TNyJSONAnsiString)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONBoolean, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONObjectId, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONInt32, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONInt64, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONDateTime, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONDouble, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONBytes, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONPair, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONObject, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONArray, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONJavaCode, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONJavaScopeCode, TNyJSONJavaCode)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONRegex, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONTimestamp, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONBinary, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONDBPointer, TNyJSONValue)
NY_CLASS_IMPL(TNyJSONPairs, TList)
NY_CLASS_IMPL(TNyJSONElements, TList)

namespace {

// A deep copy of value under parent, of value's own type; nothing for nil.
template <class T>
std::unique_ptr<T> CloneAs(const T* value, TNyJSONValue* parent, void* context) {
  if (!value) return nullptr;
  return std::unique_ptr<T>(static_cast<T*>(value->Clone(parent, context).release()));
}

// Clones a member under its new owner, or nothing for a missing one.
template <class T>
std::unique_ptr<T> CloneMember(const std::unique_ptr<T>& member, TNyJSONValue* parent,
                               void* context) {
  return CloneAs(member.get(), parent, context);
}

// Assigns a member in place; a member missing on either side is left as it is.
template <class T>
void AssignMember(const std::unique_ptr<T>& member, const std::unique_ptr<T>& source) {
  if (member && source) member->Assign(source.get());
}

template <class T>
bool MembersEqual(const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) {
  if (!a || !b) return !a && !b;
  return a->IsEqual(b.get());
}

template <class T>
void SetMemberPath(const std::unique_ptr<T>& member, std::string_view path, std::string_view name) {
  if (member) member->SetPath(JSONJoinPath(path, name));
}

// Takes a member over, making owner its parent.
template <class T>
void SetMember(std::unique_ptr<T>& slot, std::unique_ptr<T> value, TNyJSONValue* owner) {
  if (value) value->Parent = owner;
  slot = std::move(value);
}

// path is the join of container and name (JSONJoinPath), compared without building it.
bool IsJoinedPath(std::string_view path, std::string_view container, std::string_view name) {
  if (container.empty()) return path == name;
  return path.size() == container.size() + 1 + name.size() && path.starts_with(container) &&
         path[container.size()] == '.' && path.ends_with(name);
}

// Sets the path a member gets in its container. Objects, arrays and scalars do nothing with
// the path they already have, so the text is built only when it differs.
void SetJoinedPath(TNyJSONValue* value, std::string_view container, std::string_view name) {
  // Composite values pass every path on, even an equal one.
  constexpr TNyJSONTags composite = JSONTagSet(
      {jtPair, jtJavaCode, jtJavaScopeCode, jtRegex, jtTimestamp, jtBinary, jtDBPointer});
  const bool idle = !JSONTagIn(value->Tag, composite);
  if (idle && IsJoinedPath(value->Path, container, name)) return;
  value->SetPath(JSONJoinPath(container, name));
}

// The member when its path matches, else nil.
TNyJSONValue* MatchPath(const TNyJSONValue* member, std::string_view path) {
  return member && SameText(member->Path, path) ? const_cast<TNyJSONValue*>(member) : nullptr;
}

TNyJSONValue* FindIn(const TNyJSONValue* value, std::string_view path);

TNyJSONValue* FindInPair(const TNyJSONPair* pair, std::string_view path) {
  TNyJSONValue* value = pair->Value.get();
  if (!value) return nullptr;
  AnsiString buffer;
  if (SameText(value->Path, path) || SameText(pair->GetNameView(buffer), path)) return value;
  return FindIn(value, path);
}

TNyJSONValue* FindIn(const TNyJSONValue* value, std::string_view path) {
  switch (value->Tag) {
    case jtObject: {
      const auto* object = static_cast<const TNyJSONObject*>(value);
      for (int i = 0; i < object->Pairs.Count(); ++i)
        if (TNyJSONValue* found = FindInPair(object->Pairs[i], path)) return found;
      return nullptr;
    }
    case jtPair:
      return FindInPair(static_cast<const TNyJSONPair*>(value), path);
    case jtArray: {
      const auto* array = static_cast<const TNyJSONArray*>(value);
      for (int i = 0; i < array->Elements.Count(); ++i) {
        TNyJSONValue* element = array->Elements[i];
        if (SameText(element->Path, path)) return element;
        if (TNyJSONValue* found = FindIn(element, path)) return found;
      }
      return nullptr;
    }
    case jtJavaCode:
      return MatchPath(static_cast<const TNyJSONJavaCode*>(value)->Code.get(), path);
    case jtJavaScopeCode: {
      const auto* code = static_cast<const TNyJSONJavaScopeCode*>(value);
      if (TNyJSONValue* found = MatchPath(code->Code.get(), path)) return found;
      if (!code->Scope) return nullptr;
      if (TNyJSONValue* found = MatchPath(code->Scope.get(), path)) return found;
      return FindIn(code->Scope.get(), path);
    }
    case jtRegex: {
      const auto* regex = static_cast<const TNyJSONRegex*>(value);
      if (TNyJSONValue* found = MatchPath(regex->Pattern.get(), path)) return found;
      return MatchPath(regex->Options.get(), path);
    }
    case jtTimestamp: {
      const auto* ts = static_cast<const TNyJSONTimestamp*>(value);
      if (TNyJSONValue* found = MatchPath(ts->Time.get(), path)) return found;
      return MatchPath(ts->Increment.get(), path);
    }
    case jtBinary: {
      const auto* binary = static_cast<const TNyJSONBinary*>(value);
      if (TNyJSONValue* found = MatchPath(binary->Data.get(), path)) return found;
      return MatchPath(binary->Subtype.get(), path);
    }
    case jtDBPointer: {
      const auto* pointer = static_cast<const TNyJSONDBPointer*>(value);
      if (TNyJSONValue* found = MatchPath(pointer->Ref.get(), path)) return found;
      return MatchPath(pointer->Id.get(), path);
    }
    default:
      return nullptr;
  }
}

// A clone of a concrete class: a new T under parent with the contents assigned.
template <class T>
std::unique_ptr<TNyJSONValue> CloneByAssign(const T* self, TNyJSONValue* parent, void* context) {
  auto copy = std::make_unique<T>(parent);
  copy->Assign(self);
  copy->Context = context;
  return copy;
}

}  // namespace

AnsiString JSONJoinPath(std::string_view ContainerPath, std::string_view Name) {
  if (ContainerPath.empty()) return AnsiString(Name);
  AnsiString path;
  path.reserve(ContainerPath.size() + 1 + Name.size());
  path.append(ContainerPath);
  path += '.';
  path.append(Name);
  return path;
}

std::unique_ptr<TNyJSONValue> TNyJSONValueClass::Create(TNyJSONValue*) const {
  AbstractError();
}

// ---- TNyJSONValue ----

void TNyJSONValue::SetSize(Int32 Value) {
  Size = Value;
}

AnsiString TNyJSONValue::GetAsString() const {
  TJSONSerializer serializer;
  return serializer.ToText(this);
}

void* TNyJSONValue::GetValuePtr() {
  throw Exception(SJSONCannotAccessValuePtr);
}

void TNyJSONValue::SetPath(AnsiString Value) {
  Path = std::move(Value);
}

std::unique_ptr<TNyJSONValue> TNyJSONValue::Clone(TNyJSONValue*, void*) const {
  AbstractError();
}

void TNyJSONValue::AssignBase(const TNyJSONValue* source) {
  SetPath(source->Path);
  Size = source->Size;
}

void TNyJSONValue::Assign(const TNyJSONValue* Source) {
  if (!Source) throw EInvalidCast(SInvalidCast);
  AssignBase(Source);
}

bool TNyJSONValue::IsEqual(const TNyJSONValue* Other) const {
  return Other && Other->Tag == Tag;
}

// ---- null, undefined, min and max key ----

std::unique_ptr<TNyJSONValue> TNyJSONNull::Clone(TNyJSONValue* Parent, void* Context) const {
  std::unique_ptr<TNyJSONValue> copy = Meta()->Create(Parent);
  copy->Assign(this);
  copy->Context = Context;
  return copy;
}

// ---- strings ----

AnsiString TNyJSONString::GetAsString() const {
  return GetAsAnsiString();
}

bool TNyJSONString::IsEqual(const TNyJSONValue* Other) const {
  if (!TNyJSONValue::IsEqual(Other)) return false;
  const auto* other = static_cast<const TNyJSONString*>(Other);
  if (StringType == jsWideString) return GetAsWideString() == other->GetAsWideString();
  return GetAsAnsiString() == other->GetAsAnsiString();
}

AnsiString TNyJSONString::GetAsAnsiString() const {
  throw Exception(Format(SJSONFunctionNotOverriden, {"TNyJSONString.GetAsAnsiString"}));
}

void TNyJSONString::SetAsAnsiString(AnsiString) {
  throw Exception(Format(SJSONProcedureNotOverriden, {"TNyJSONString.SetAsAnsiString"}));
}

WideString TNyJSONString::GetAsWideString() const {
  throw Exception(Format(SJSONFunctionNotOverriden, {"TNyJSONString.GetAsWideString"}));
}

void TNyJSONString::SetAsWideString(WideString) {
  throw Exception(Format(SJSONProcedureNotOverriden, {"TNyJSONString.SetAsWideString"}));
}

void TNyJSONString::SetLength(Int32 Value) {
  Size = Value;
}

void TNyJSONString::SetAsString(std::string_view Value) {
  if (StringType == jsWideString)
    SetAsWideString(UTF8Decode(Value));
  else
    SetAsAnsiString(AnsiString(Value));
}

TNyJSONAnsiString::TNyJSONAnsiString(TNyJSONValue* Parent, std::string_view Value)
    : TNyJSONAnsiString(Parent) {
  SetAsString(Value);
}

std::unique_ptr<TNyJSONValue> TNyJSONAnsiString::Clone(TNyJSONValue* Parent, void* Context) const {
  return CloneByAssign(this, Parent, Context);
}

void TNyJSONAnsiString::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONString>(Source);
  AssignBase(source);
  SetAsString(source->GetAsAnsiString());
}

void TNyJSONAnsiString::SetAsAnsiString(AnsiString Value) {
  this->Value = std::move(Value);
  Size = static_cast<Int32>(this->Value.size()) + 1;
}

WideString TNyJSONAnsiString::GetAsWideString() const {
  return UTF8Decode(Value);
}

void TNyJSONAnsiString::SetAsWideString(WideString Value) {
  SetAsAnsiString(UTF8Encode(Value));
}

void TNyJSONAnsiString::SetLength(Int32 Value) {
  Size = Value;
  this->Value.resize(Value > 0 ? static_cast<size_t>(Value) : 0);
}

TNyJSONWideString::TNyJSONWideString(TNyJSONValue* Parent, std::string_view Value)
    : TNyJSONWideString(Parent) {
  SetAsString(Value);
}

std::unique_ptr<TNyJSONValue> TNyJSONWideString::Clone(TNyJSONValue* Parent, void* Context) const {
  return CloneByAssign(this, Parent, Context);
}

void TNyJSONWideString::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONString>(Source);
  AssignBase(source);
  if (source->StringType == jsWideString)
    SetAsWideString(source->GetAsWideString());
  else
    SetAsString(source->GetAsAnsiString());
}

AnsiString TNyJSONWideString::GetAsAnsiString() const {
  return UTF8Encode(Value);
}

void TNyJSONWideString::SetAsAnsiString(AnsiString Value) {
  SetAsWideString(UTF8Decode(Value));
}

void TNyJSONWideString::SetAsWideString(WideString Value) {
  this->Value = std::move(Value);
  Size = static_cast<Int32>(this->Value.size()) * 2 + 2;
}

void TNyJSONWideString::SetLength(Int32 Value) {
  Size = Value;
  this->Value.resize(Value > 0 ? static_cast<size_t>(Value) : 0);
}

TNyJSONNumber::TNyJSONNumber(TNyJSONValue* Parent, std::string_view Value, TNyJSONTag ValueTag)
    : TNyJSONAnsiString(Parent, jtNumber, 2, AnsiString()), ValueTag(ValueTag) {
  SetAsString(Value);
}

AnsiString TNyJSONNumber::GetAsString() const {
  return TNyJSONValue::GetAsString();
}

std::unique_ptr<TNyJSONValue> TNyJSONNumber::Clone(TNyJSONValue* Parent, void* Context) const {
  return CloneByAssign(this, Parent, Context);
}

void TNyJSONNumber::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONNumber>(Source);
  TNyJSONAnsiString::Assign(source);
  ValueTag = source->ValueTag;
}

bool TNyJSONNumber::IsEqual(const TNyJSONValue* Other) const {
  return TNyJSONString::IsEqual(Other) &&
         static_cast<const TNyJSONNumber*>(Other)->ValueTag == ValueTag;
}

AnsiString TNyJSONDecimal128::GetAsString() const {
  return TNyJSONValue::GetAsString();
}

std::unique_ptr<TNyJSONValue> TNyJSONDecimal128::Clone(TNyJSONValue* Parent, void* Context) const {
  return CloneByAssign(this, Parent, Context);
}

// ---- scalars ----

std::unique_ptr<TNyJSONValue> TNyJSONBoolean::Clone(TNyJSONValue* Parent, void* Context) const {
  return CloneByAssign(this, Parent, Context);
}

void TNyJSONBoolean::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONBoolean>(Source);
  AssignBase(source);
  Value = source->Value;
}

bool TNyJSONBoolean::IsEqual(const TNyJSONValue* Other) const {
  return TNyJSONValue::IsEqual(Other) && static_cast<const TNyJSONBoolean*>(Other)->Value == Value;
}

std::unique_ptr<TNyJSONValue> TNyJSONObjectId::Clone(TNyJSONValue* Parent, void* Context) const {
  return CloneByAssign(this, Parent, Context);
}

void TNyJSONObjectId::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONObjectId>(Source);
  AssignBase(source);
  Value = source->Value;
}

bool TNyJSONObjectId::IsEqual(const TNyJSONValue* Other) const {
  return TNyJSONValue::IsEqual(Other) && static_cast<const TNyJSONObjectId*>(Other)->Value == Value;
}

void TNyJSONObjectId::SetValue(const TJSONObjectId& Id) {
  Value = Id;
  Size = 12;
}

#define NY_JSON_SCALAR_OPS(Name)                                                         \
  std::unique_ptr<TNyJSONValue> Name::Clone(TNyJSONValue* Parent, void* Context) const { \
    return CloneByAssign(this, Parent, Context);                                         \
  }                                                                                      \
  void Name::Assign(const TNyJSONValue* Source) {                                        \
    const auto* source = SourceAs<Name>(Source);                                         \
    AssignBase(source);                                                                  \
    Value = source->Value;                                                               \
  }

NY_JSON_SCALAR_OPS(TNyJSONInt32)
NY_JSON_SCALAR_OPS(TNyJSONInt64)
NY_JSON_SCALAR_OPS(TNyJSONDateTime)
NY_JSON_SCALAR_OPS(TNyJSONDouble)
#undef NY_JSON_SCALAR_OPS

bool TNyJSONInt32::IsEqual(const TNyJSONValue* Other) const {
  return TNyJSONValue::IsEqual(Other) && static_cast<const TNyJSONInt32*>(Other)->Value == Value;
}

bool TNyJSONInt64::IsEqual(const TNyJSONValue* Other) const {
  return TNyJSONValue::IsEqual(Other) && static_cast<const TNyJSONInt64*>(Other)->Value == Value;
}

bool TNyJSONDateTime::IsEqual(const TNyJSONValue* Other) const {
  return TNyJSONValue::IsEqual(Other) && static_cast<const TNyJSONDateTime*>(Other)->Value == Value;
}

bool TNyJSONDouble::IsEqual(const TNyJSONValue* Other) const {
  if (!TNyJSONValue::IsEqual(Other)) return false;
  const Double other = static_cast<const TNyJSONDouble*>(Other)->Value;
  return other == Value || (std::isnan(other) && std::isnan(Value));
}

void TNyJSONBytes::SetSize(Int32 Value) {
  Size = Value;
  this->Value.resize(Value > 0 ? static_cast<size_t>(Value) : 0);
}

std::unique_ptr<TNyJSONValue> TNyJSONBytes::Clone(TNyJSONValue* Parent, void* Context) const {
  return CloneByAssign(this, Parent, Context);
}

void TNyJSONBytes::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONBytes>(Source);
  AssignBase(source);
  SetValue(source->Value);
}

bool TNyJSONBytes::IsEqual(const TNyJSONValue* Other) const {
  return TNyJSONValue::IsEqual(Other) && static_cast<const TNyJSONBytes*>(Other)->Value == Value;
}

void TNyJSONBytes::SetValue(TBytes Bytes) {
  Value = std::move(Bytes);
  Size = static_cast<Int32>(Value.size());
}

// ---- pairs ----

TNyJSONPair::TNyJSONPair(TNyJSONValue* Parent, std::string_view Name, bool IsWide)
    : TNyJSONPair(Parent) {
  if (IsWide)
    this->Name = std::make_unique<TNyJSONWideString>(this, Name);
  else
    this->Name = std::make_unique<TNyJSONAnsiString>(this, Name);
}

void TNyJSONPair::SetPath(AnsiString Value) {
  Path = std::move(Value);
}

std::unique_ptr<TNyJSONValue> TNyJSONPair::Clone(TNyJSONValue* Parent, void* Context) const {
  auto copy = std::make_unique<TNyJSONPair>(Parent);
  copy->Context = Context;
  copy->SetName(CloneMember(Name, copy.get(), Context));
  copy->SetValue(CloneMember(Value, copy.get(), Context));
  copy->AssignBase(this);
  return copy;
}

void TNyJSONPair::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONPair>(Source);
  AssignBase(source);
  AssignMember(Name, source->Name);
  AssignMember(Value, source->Value);
}

bool TNyJSONPair::IsEqual(const TNyJSONValue* Other) const {
  if (!TNyJSONValue::IsEqual(Other)) return false;
  const auto* other = static_cast<const TNyJSONPair*>(Other);
  if (!Name || !other->Name) {
    if (Name || other->Name) return false;
  } else if (Name->StringType == jsWideString) {
    if (Name->GetAsWideString() != other->Name->GetAsWideString()) return false;
  } else if (Name->GetAsAnsiString() != other->Name->GetAsAnsiString()) {
    return false;
  }
  return MembersEqual(Value, other->Value);
}

void TNyJSONPair::SetName(std::unique_ptr<TNyJSONString> Value) {
  SetMember(Name, std::move(Value), this);
}

void TNyJSONPair::SetValue(std::unique_ptr<TNyJSONValue> Value) {
  SetMember(this->Value, std::move(Value), this);
}

AnsiString TNyJSONPair::GetName() const {
  AnsiString buffer;
  return AnsiString(GetNameView(buffer));
}

std::string_view TNyJSONPair::GetNameView(AnsiString& Buffer) const {
  if (!Name) return {};
  if (Name->ClassType() == TNyJSONAnsiString::StaticClass() || Is<TNyJSONAnsiString>(Name.get()))
    return static_cast<const TNyJSONAnsiString*>(Name.get())->Value;
  Buffer = Name->GetAsAnsiString();
  return Buffer;
}

// ---- objects ----

void TNyJSONObject::SetPath(AnsiString Value) {
  if (Path == Value) return;
  Path = std::move(Value);
  AnsiString buffer;
  for (int i = 0; i < Pairs.Count(); ++i) {
    TNyJSONPair* pair = Pairs[i];
    if (pair->Value) pair->Value->SetPath(JSONJoinPath(Path, pair->GetNameView(buffer)));
  }
}

std::unique_ptr<TNyJSONValue> TNyJSONObject::Clone(TNyJSONValue* Parent, void* Context) const {
  auto copy = std::make_unique<TNyJSONObject>(Parent);
  copy->Context = Context;
  for (int i = 0; i < Pairs.Count(); ++i) copy->AddPair(CloneAs(Pairs[i], copy.get(), Context));
  copy->AssignBase(this);
  return copy;
}

void TNyJSONObject::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONObject>(Source);
  AssignBase(source);
  for (int i = 0; i < Pairs.Count(); ++i) {
    TNyJSONPair* pair = Pairs[i];
    if (const TNyJSONPair* other = source->FindPair(pair->GetName())) pair->Assign(other);
  }
}

bool TNyJSONObject::IsEqual(const TNyJSONValue* Other) const {
  if (!TNyJSONValue::IsEqual(Other)) return false;
  const auto* other = static_cast<const TNyJSONObject*>(Other);
  if (other->Pairs.Count() != Pairs.Count()) return false;
  for (int i = 0; i < Pairs.Count(); ++i)
    if (!Pairs[i]->IsEqual(other->Pairs[i])) return false;
  return true;
}

void TNyJSONObject::AddPair(std::unique_ptr<TNyJSONPair> Pair) {
  if (!Pair) throw JSONException(SJSONInvalidValue);
  Pair->Parent = this;
  AnsiString buffer;
  if (Pair->Value) SetJoinedPath(Pair->Value.get(), Path, Pair->GetNameView(buffer));
  Pairs.AddItem(Pair.get());
  Pair.release();
}

TNyJSONPair* TNyJSONObject::FindPair(std::string_view Name) const {
  AnsiString buffer;
  for (int i = 0; i < Pairs.Count(); ++i) {
    TNyJSONPair* pair = Pairs[i];
    if (SameText(pair->GetNameView(buffer), Name)) return pair;
  }
  return nullptr;
}

void TNyJSONObject::RemovePair(TNyJSONPair* Pair) {
  const int index = Pairs.IndexOf(Pair);
  if (index >= 0) Pairs.Delete(index);
}

TNyJSONValue* TNyJSONObject::FindValue(std::string_view Path) const {
  return FindIn(this, Path);
}

// ---- arrays ----

void TNyJSONArray::SetPath(AnsiString Value) {
  if (Path == Value) return;
  Path = std::move(Value);
  for (int i = 0; i < Elements.Count(); ++i) Elements[i]->SetPath(JSONJoinPath(Path, IntToStr(i)));
}

std::unique_ptr<TNyJSONValue> TNyJSONArray::Clone(TNyJSONValue* Parent, void* Context) const {
  auto copy = std::make_unique<TNyJSONArray>(Parent);
  copy->Context = Context;
  for (int i = 0; i < Elements.Count(); ++i)
    copy->AddElement(Elements[i]->Clone(copy.get(), Context));
  copy->AssignBase(this);
  return copy;
}

void TNyJSONArray::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONArray>(Source);
  AssignBase(source);
  const int n = std::min(Elements.Count(), source->Elements.Count());
  for (int i = 0; i < n; ++i) Elements[i]->Assign(source->Elements[i]);
}

bool TNyJSONArray::IsEqual(const TNyJSONValue* Other) const {
  if (!TNyJSONValue::IsEqual(Other)) return false;
  const auto* other = static_cast<const TNyJSONArray*>(Other);
  if (other->Elements.Count() != Elements.Count()) return false;
  for (int i = 0; i < Elements.Count(); ++i)
    if (!Elements[i]->IsEqual(other->Elements[i])) return false;
  return true;
}

Int32 TNyJSONArray::AddElement(std::unique_ptr<TNyJSONValue> Value) {
  if (!Value) throw JSONException(SJSONInvalidValue);
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, Elements.Count()).ptr;
  SetJoinedPath(Value.get(), Path, std::string_view(digits, static_cast<size_t>(end - digits)));
  const Int32 index = Elements.AddItem(Value.get());
  Value.release();
  return index;
}

void TNyJSONArray::RemoveElement(TNyJSONValue* Value) {
  const int index = Elements.IndexOf(Value);
  if (index < 0) return;
  Elements.Delete(index);
  for (int i = index; i < Elements.Count(); ++i)
    Elements[i]->SetPath(JSONJoinPath(Path, IntToStr(i)));
}

// ---- composite typed values ----

void TNyJSONJavaCode::SetPath(AnsiString Value) {
  Path = std::move(Value);
  SetMemberPath(Code, Path, "code");
}

std::unique_ptr<TNyJSONValue> TNyJSONJavaCode::Clone(TNyJSONValue* Parent, void* Context) const {
  auto copy = std::make_unique<TNyJSONJavaCode>(Parent);
  copy->Context = Context;
  copy->SetCode(CloneMember(Code, copy.get(), Context));
  copy->AssignBase(this);
  return copy;
}

void TNyJSONJavaCode::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONJavaCode>(Source);
  AssignBase(source);
  AssignMember(Code, source->Code);
  AssignBase(source);
}

bool TNyJSONJavaCode::IsEqual(const TNyJSONValue* Other) const {
  return TNyJSONValue::IsEqual(Other) &&
         MembersEqual(Code, static_cast<const TNyJSONJavaCode*>(Other)->Code);
}

void TNyJSONJavaCode::SetCode(std::unique_ptr<TNyJSONString> Value) {
  SetMember(Code, std::move(Value), this);
}

void TNyJSONJavaScopeCode::SetPath(AnsiString Value) {
  TNyJSONJavaCode::SetPath(std::move(Value));
  SetMemberPath(Scope, Path, "scope");
}

std::unique_ptr<TNyJSONValue> TNyJSONJavaScopeCode::Clone(TNyJSONValue* Parent,
                                                          void* Context) const {
  auto copy = std::make_unique<TNyJSONJavaScopeCode>(Parent);
  copy->Context = Context;
  copy->SetCode(CloneMember(Code, copy.get(), Context));
  copy->Scope = CloneMember(Scope, copy.get(), Context);
  copy->AssignBase(this);
  return copy;
}

void TNyJSONJavaScopeCode::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONJavaScopeCode>(Source);
  AssignBase(source);
  AssignMember(Code, source->Code);
  AssignMember(Scope, source->Scope);
  AssignBase(source);
}

bool TNyJSONJavaScopeCode::IsEqual(const TNyJSONValue* Other) const {
  return TNyJSONJavaCode::IsEqual(Other) &&
         MembersEqual(Scope, static_cast<const TNyJSONJavaScopeCode*>(Other)->Scope);
}

void TNyJSONRegex::SetPath(AnsiString Value) {
  Path = std::move(Value);
  SetMemberPath(Pattern, Path, "regex");
  SetMemberPath(Options, Path, "options");
}

std::unique_ptr<TNyJSONValue> TNyJSONRegex::Clone(TNyJSONValue* Parent, void* Context) const {
  auto copy = std::make_unique<TNyJSONRegex>(Parent);
  copy->Context = Context;
  copy->SetPattern(CloneMember(Pattern, copy.get(), Context));
  copy->SetOptions(CloneMember(Options, copy.get(), Context));
  copy->AssignBase(this);
  return copy;
}

void TNyJSONRegex::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONRegex>(Source);
  AssignBase(source);
  AssignMember(Pattern, source->Pattern);
  AssignMember(Options, source->Options);
  AssignBase(source);
}

bool TNyJSONRegex::IsEqual(const TNyJSONValue* Other) const {
  if (!TNyJSONValue::IsEqual(Other)) return false;
  const auto* other = static_cast<const TNyJSONRegex*>(Other);
  return MembersEqual(Pattern, other->Pattern) && MembersEqual(Options, other->Options);
}

void TNyJSONRegex::SetPattern(std::unique_ptr<TNyJSONString> Value) {
  SetMember(Pattern, std::move(Value), this);
}

void TNyJSONRegex::SetOptions(std::unique_ptr<TNyJSONString> Value) {
  SetMember(Options, std::move(Value), this);
}

void TNyJSONTimestamp::SetPath(AnsiString Value) {
  Path = std::move(Value);
  SetMemberPath(Time, Path, "t");
  SetMemberPath(Increment, Path, "i");
}

std::unique_ptr<TNyJSONValue> TNyJSONTimestamp::Clone(TNyJSONValue* Parent, void* Context) const {
  auto copy = std::make_unique<TNyJSONTimestamp>(Parent);
  copy->Context = Context;
  copy->SetTime(CloneMember(Time, copy.get(), Context));
  copy->SetIncrement(CloneMember(Increment, copy.get(), Context));
  copy->AssignBase(this);
  return copy;
}

void TNyJSONTimestamp::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONTimestamp>(Source);
  AssignBase(source);
  AssignMember(Time, source->Time);
  AssignMember(Increment, source->Increment);
  AssignBase(source);
}

bool TNyJSONTimestamp::IsEqual(const TNyJSONValue* Other) const {
  if (!TNyJSONValue::IsEqual(Other)) return false;
  const auto* other = static_cast<const TNyJSONTimestamp*>(Other);
  return MembersEqual(Time, other->Time) && MembersEqual(Increment, other->Increment);
}

void TNyJSONTimestamp::SetTime(std::unique_ptr<TNyJSONInt32> Value) {
  SetMember(Time, std::move(Value), this);
}

void TNyJSONTimestamp::SetIncrement(std::unique_ptr<TNyJSONInt32> Value) {
  SetMember(Increment, std::move(Value), this);
}

void TNyJSONBinary::SetPath(AnsiString Value) {
  Path = std::move(Value);
  SetMemberPath(Data, Path, "binary");
  SetMemberPath(Subtype, Path, "type");
}

std::unique_ptr<TNyJSONValue> TNyJSONBinary::Clone(TNyJSONValue* Parent, void* Context) const {
  auto copy = std::make_unique<TNyJSONBinary>(Parent);
  copy->Context = Context;
  copy->SetSubtype(CloneMember(Subtype, copy.get(), Context));
  copy->SetData(CloneMember(Data, copy.get(), Context));
  copy->AssignBase(this);
  return copy;
}

void TNyJSONBinary::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONBinary>(Source);
  AssignBase(source);
  AssignMember(Subtype, source->Subtype);
  AssignMember(Data, source->Data);
  AssignBase(source);
}

bool TNyJSONBinary::IsEqual(const TNyJSONValue* Other) const {
  if (!TNyJSONValue::IsEqual(Other)) return false;
  const auto* other = static_cast<const TNyJSONBinary*>(Other);
  return MembersEqual(Subtype, other->Subtype) && MembersEqual(Data, other->Data);
}

void TNyJSONBinary::SetSubtype(std::unique_ptr<TNyJSONInt32> Value) {
  SetMember(Subtype, std::move(Value), this);
}

void TNyJSONBinary::SetData(std::unique_ptr<TNyJSONBytes> Value) {
  SetMember(Data, std::move(Value), this);
}

void TNyJSONDBPointer::SetPath(AnsiString Value) {
  Path = std::move(Value);
  SetMemberPath(Ref, Path, "ref");
  SetMemberPath(Id, Path, "id");
}

std::unique_ptr<TNyJSONValue> TNyJSONDBPointer::Clone(TNyJSONValue* Parent, void* Context) const {
  auto copy = std::make_unique<TNyJSONDBPointer>(Parent);
  copy->Context = Context;
  copy->SetRef(CloneMember(Ref, copy.get(), Context));
  copy->SetId(CloneMember(Id, copy.get(), Context));
  copy->AssignBase(this);
  return copy;
}

void TNyJSONDBPointer::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONDBPointer>(Source);
  AssignBase(source);
  AssignMember(Ref, source->Ref);
  AssignMember(Id, source->Id);
  AssignBase(source);
}

bool TNyJSONDBPointer::IsEqual(const TNyJSONValue* Other) const {
  if (!TNyJSONValue::IsEqual(Other)) return false;
  const auto* other = static_cast<const TNyJSONDBPointer*>(Other);
  return MembersEqual(Ref, other->Ref) && MembersEqual(Id, other->Id);
}

void TNyJSONDBPointer::SetRef(std::unique_ptr<TNyJSONString> Value) {
  SetMember(Ref, std::move(Value), this);
}

void TNyJSONDBPointer::SetId(std::unique_ptr<TNyJSONObjectId> Value) {
  SetMember(Id, std::move(Value), this);
}
