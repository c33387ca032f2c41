/*
 * Resolves attribute paths by walking from one object type to the next through its attributes.
 * FindAttributeChain does the parsing and the lookup and links one step per path segment; the
 * other lookups build on it and differ in what they answer and in whether a failure gives nil or
 * raises. Destroying a step destroys its whole chain, so a chain has one owning pointer at a time,
 * and ownership moves by releasing that pointer. Attributes and object values replace their object
 * type through the same counted helper.
 */
#include "memdata/MemData_ObjectType.h"

#include "rtl/SysUtils.h"

NY_CLASS_IMPL(TAttribute, TObject)
NY_CLASS_IMPL(TAttributeChain, TObject)
NY_CLASS_IMPL(TObjectType, TSharedObject)
NY_CLASS_IMPL(TDBObject, TSharedObject)

namespace {

bool IsStructuredDataType(Word dataType) {
  return dataType >= 35 && dataType <= 38;
}

// The counted replacement shared by attributes and object values: the new reference is taken
// before the old one goes, so that releasing the old one cannot end the new one.
void ReplaceObjectType(TRef<TObjectType>& field, TObjectType* value) {
  if (value != field.Get()) field = TRef<TObjectType>::Share(value);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TAttribute

TAttribute::~TAttribute() = default;

void TAttribute::SetObjectType(TObjectType* value) {
  ReplaceObjectType(objectType_, value);
}

// ---------------------------------------------------------------------------------------------
// TAttributeChain

TAttributeChain::TAttributeChain(TAttribute* attribute, TAttributeChain* prev, Int32 index)
    : attribute_(attribute), index_(index), prev_(prev) {
  if (prev) prev->next_ = this;
}

TAttributeChain::~TAttributeChain() {
  // Each neighbour is unlinked before it is destroyed, so its destructor only walks on away from
  // this step.
  if (TAttributeChain* p = prev_) {
    // Both links between the two steps are cut before the delete; otherwise the neighbour's
    // destructor would come back and delete this step again. Destroying B in A-B-C ends A first,
    // then C.
    prev_ = nullptr;
    p->next_ = nullptr;
    delete p;
  }
  if (TAttributeChain* n = next_) {
    next_ = nullptr;
    n->prev_ = nullptr;
    delete n;
  }
}

TAttributeChain* TAttributeChain::First() {
  TAttributeChain* step = this;
  while (step->prev_) step = step->prev_;
  return step;
}

TAttributeChain* TAttributeChain::Last() {
  TAttributeChain* step = this;
  while (step->next_) step = step->next_;
  return step;
}

AnsiString TAttributeChain::GetFullName() const {
  AnsiString result;
  bool first = true;
  for (const TAttributeChain* step = this; step; step = step->next_) {
    // Index 0 is an element step too; only a negative index marks a named one.
    if (step->index_ >= 0) {
      result += '[';
      result += IntToStr(step->index_);
      result += ']';
    } else {
      // No dot goes before the first step, wherever in the chain the walk starts: from element 3
      // followed by B the result is "[3].B".
      if (!first) result += '.';
      result += step->attribute_->Name;
    }
    first = false;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// TObjectType

std::unique_ptr<TAttributeChain> TObjectType::FindAttributeChain(std::string_view path) const {
  // The path is upper-cased once here, and each attribute name when it is compared.
  AnsiString rest = AnsiUpperCase(path);
  const TObjectType* type = this;
  std::unique_ptr<TAttributeChain> chain;  // the last step, owning the chain
  for (;;) {
    // Each pass cuts one segment off the front. "A[3].B" gives A and leaves "[3].B", then gives
    // ELEMENT with index 3 and leaves "B", then gives B and ends.
    rest = TrimLeft(rest);
    Int32 index = -1;
    size_t dot = rest.find('.');
    size_t bracket = rest.find('[');
    bool hasDot = dot != AnsiString::npos;
    bool hasBracket = bracket != AnsiString::npos;
    AnsiString name;
    if (hasBracket && bracket == 0) {
      size_t close = rest.find(']');
      if (close == AnsiString::npos) return nullptr;
      if (!TryStrToInt(std::string_view(rest).substr(1, close - 1), index)) return nullptr;
      size_t next = close + 1;
      // The dot behind a bracket is consumed with it, so that the next pass does not see an empty
      // name.
      if (next < rest.size() && rest[next] == '.') ++next;
      name = "ELEMENT";
      rest.erase(0, next);
    } else if (hasDot && (!hasBracket || dot < bracket)) {
      name = rest.substr(0, dot);
      rest.erase(0, dot + 1);
    } else if (!hasBracket) {
      name = std::move(rest);
      rest.clear();
    } else {
      name = rest.substr(0, bracket);
      rest.erase(0, bracket);
    }

    // A step below an attribute that carries no object type cannot resolve.
    TAttribute* found = nullptr;
    if (type) {
      // The first match wins when several names differ only in case.
      for (int i = 0; i < type->AttributeCount(); ++i) {
        TAttribute* attr = type->Attributes(i);
        if (attr && AnsiUpperCase(attr->Name) == name) {
          found = attr;
          break;
        }
      }
    }
    if (!found) return nullptr;
    auto step = std::make_unique<TAttributeChain>(found, chain.get(), index);
    (void)chain.release();  // now reached through step
    // The old step had to be released before this assignment, which would otherwise delete it and
    // with it the whole chain, the new step included.
    chain = std::move(step);

    // A dot seen in this pass means that more path follows, so the attribute must be structured.
    // Returning here destroys the steps built so far.
    if (hasDot && !IsStructuredDataType(found->DataType)) return nullptr;
    type = found->ObjectType();
    // A trailing dot leads to one more pass with an empty name, so "A." does not resolve unless an
    // attribute has an empty name.
    if (!(hasDot || (hasBracket && !rest.empty()))) break;
  }
  return chain;
}

TAttribute* TObjectType::FindAttribute(std::string_view path) const {
  // The chain ends with this call, but the attribute belongs to its object type and outlives it.
  std::unique_ptr<TAttributeChain> chain = FindAttributeChain(path);
  return chain ? chain->Attribute() : nullptr;
}

TAttribute* TObjectType::AttributeByName(std::string_view path) const {
  // Goes through the virtual FindAttribute, so a descendant's override applies here, whereas
  // GetAttributeChain calls FindAttributeChain directly.
  TAttribute* attr = FindAttribute(path);
  if (!attr) throw Exception(Format(SAttributeNotFound, {path}));
  return attr;
}

std::unique_ptr<TAttributeChain> TObjectType::GetAttributeChain(std::string_view path) const {
  std::unique_ptr<TAttributeChain> chain = FindAttributeChain(path);
  if (!chain) throw Exception(Format(SAttributeNotFound, {path}));
  // Ownership passes from the last step to the first; either one holds the same chain.
  TAttributeChain* first = chain->First();
  (void)chain.release();
  return std::unique_ptr<TAttributeChain>(first);
}

TAttribute* TObjectType::AddAttribute(std::unique_ptr<TAttribute> attribute) {
  TAttribute* attr = attribute.get();
  // Added before the release, so the attribute is still owned here if Add raises.
  attributes_.Add(attr);
  (void)attribute.release();  // owned by the list
  return attr;
}

// ---------------------------------------------------------------------------------------------
// TDBObject

TDBObject::~TDBObject() = default;

void TDBObject::SetObjectType(TObjectType* value) {
  ReplaceObjectType(objectType_, value);
}

void TDBObject::GetAttributeValue(std::string_view, void*& value, Word&, bool& isBlank,
                                  bool& freeBuffer) {
  value = nullptr;
  isBlank = true;
  freeBuffer = true;
}

void TDBObject::SetAttributeValue(std::string_view, const void*, Word) {}

bool TDBObject::GetAttributeIsNull(std::string_view) {
  return true;
}
