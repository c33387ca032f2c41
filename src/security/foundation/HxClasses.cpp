/*
 * Implements the ownership, class checks and text conversion behind the library's cloneable
 * objects. An item enters a persistent object list as a unique_ptr, passes the class check, and is
 * released only once the list has taken the pointer, so a throw at either step leaves the
 * unique_ptr to free it. A list is copied by cloning the source's items before the old ones go.
 * The collection turns its items into comma-separated text and back, rebuilding them inside one
 * update.
 */
#include "security/foundation/HxClasses.h"

#include <vector>

#include "security/foundation/HxErrors.h"
#include "security/foundation/HxUtils.h"

NY_CLASS_IMPL(THxPersistent, TObject)
NY_CLASS_IMPL(THxPersistentObjectList, TObject)
NY_CLASS_IMPL(THxCollectionItem, TCollectionItem)
NY_CLASS_IMPL(THxCollection, TOwnedCollection)

namespace {

// Lets an error message name a null object as nil instead of calling ClassName through a null
// pointer.
const char* ClassNameOrNil(const TObject* obj) {
  return obj ? obj->ClassName() : "nil";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// THxPersistent

std::unique_ptr<THxPersistent> THxPersistent::Clone() const {
  AbstractError();
}

void THxPersistent::Assign(const THxPersistent* source) {
  (void)source;
  AbstractError();
}

void THxPersistent::AssignError(const TObject* source) const {
  // The source's class fills the first %s and this object's class the second: a null source given
  // to a THxPersistent reads "Cannot assign a nil to a THxPersistent".
  throw EHxError::CreateFmt(sassignerror, {ClassNameOrNil(source), ClassName()}, seAssignError);
}

// ---------------------------------------------------------------------------------------------
// THxPersistentObjectList

const TClass* THxPersistentObjectList::GetItemClass() const {
  return THxPersistent::StaticClass();
}

void THxPersistentObjectList::CheckItemClass(const TObject* item) const {
  const TClass* itemClass = GetItemClass();
  // A null item fails this test too, so Add, Insert and SetItems refuse null.
  if (item && item->InheritsFrom(itemClass)) return;
  throw EHxError::CreateFmt(sinvalidobjectclass, {itemClass->ClassName(), ClassNameOrNil(item)},
                            seInvalidObjectClass);
}

THxPersistent* THxPersistentObjectList::Checked(const TObject* item) const {
  CheckItemClass(item);
  // A descendant whose item class is not persistent still gets only persistent items.
  auto* persistent = dynamic_cast<THxPersistent*>(const_cast<TObject*>(item));
  // item is not null here, since CheckItemClass has refused null, so its class name can be read
  // for the message.
  if (!persistent)
    throw EHxError::CreateFmt(sinvalidobjectclass,
                              {THxPersistent::StaticClass()->ClassName(), item->ClassName()},
                              seInvalidObjectClass);
  return persistent;
}

THxPersistent* THxPersistentObjectList::Items(int index) const {
  return static_cast<THxPersistent*>(list_.Items(index));
}

void THxPersistentObjectList::SetItems(int index, std::unique_ptr<TObject> item) {
  THxPersistent* p = Checked(item.get());
  // A bad index raises here, before the release, so item still owns the object and frees it.
  list_.SetItems(index, p);
  item.release();
}

int THxPersistentObjectList::Add(std::unique_ptr<TObject> item) {
  THxPersistent* p = Checked(item.get());
  int index = list_.Add(p);
  item.release();
  return index;
}

void THxPersistentObjectList::Insert(int index, std::unique_ptr<TObject> item) {
  THxPersistent* p = Checked(item.get());
  list_.Insert(index, p);
  item.release();
}

void THxPersistentObjectList::Delete(int index) {
  list_.Delete(index);
}

int THxPersistentObjectList::Remove(const THxPersistent* item) {
  return list_.Remove(const_cast<THxPersistent*>(item));
}

int THxPersistentObjectList::IndexOf(const THxPersistent* item) const {
  return list_.IndexOf(item);
}

void THxPersistentObjectList::Clear() {
  list_.Clear();
}

void THxPersistentObjectList::Assign(const THxPersistentObjectList* source) {
  if (!source) throw EHxError(seInvalidInputArgs);
  if (source == this) return;
  // Clone everything first, so that a failing clone leaves this list as it was.
  std::vector<std::unique_ptr<THxPersistent>> clones;
  clones.reserve(static_cast<size_t>(source->Count()));
  for (int i = 0; i < source->Count(); ++i)
    if (const THxPersistent* item = source->Items(i)) clones.push_back(item->Clone());
  // Room first: the appends below then cannot fail after the old items are gone.
  int room = static_cast<int>(clones.size());
  if (room > list_.Capacity()) list_.SetCapacity(room);
  list_.SetCount(0);  // unlike Clear, keeps the room
  for (std::unique_ptr<THxPersistent>& clone : clones) {
    // A Clone that returns null is passed over like a null source item, so the copy can be shorter
    // than the source.
    if (!clone) continue;
    list_.Add(clone.get());
    clone.release();
  }
}

// ---------------------------------------------------------------------------------------------
// THxCollectionItem, THxCollection

AnsiString THxCollectionItem::GetAsString() const {
  return {};
}

void THxCollectionItem::SetAsString(std::string_view value) {
  (void)value;
}

namespace {

// Runs while the base constructor's argument is being built, so a null or foreign class raises
// before the collection exists.
TCollectionItemClass CheckedItemClass(TCollectionItemClass itemClass) {
  if (!itemClass || !itemClass->InheritsFrom(THxCollectionItem::StaticClass()))
    throw EHxError::CreateFmt(
        sinvalidobjectclass,
        {THxCollectionItem::StaticClass()->ClassName(), itemClass ? itemClass->ClassName() : "nil"},
        seInvalidObjectClass);
  return itemClass;
}

}  // namespace

THxCollection::THxCollection(TPersistent* owner, TCollectionItemClass itemClass)
    : TOwnedCollection(owner, CheckedItemClass(itemClass)) {}

AnsiString THxCollection::GetAsString() const {
  AnsiString result;
  for (int i = 0; i < Count(); ++i) {
    if (i > 0) result += ',';
    result += Items(i)->GetAsString();
  }
  return result;
}

void THxCollection::SetAsString(std::string_view value) {
  if (value == GetAsString()) return;
  TStringList parts;
  SplitToList(&parts, value, ',', true);
  BeginUpdate();
  try {
    // The value is already split into parts, so a failure while splitting leaves the old items in
    // place.
    Clear();
    for (int i = 0; i < parts.Count(); ++i)
      static_cast<THxCollectionItem*>(Add())->SetAsString(parts[i]);
  } catch (...) {
    // Balances BeginUpdate on the failing path; the same exception then goes on to the caller.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void THxCollection::Update(TCollectionItem* item) {
  (void)item;
  // The item is ignored, so a handler learns that the collection changed but not which item did.
  if (OnChanged) OnChanged(this);
}
