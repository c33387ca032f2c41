/*
 * Implements the base containers and components: pointer lists, assignable objects, collections
 * that own their items, and components that tell each other of their destruction. Lists and
 * collections announce added and removed entries through virtual Notify hooks; TObjectList uses
 * that hook to free what it owns. Collections also report through Changed to Update, which is held
 * back while updateCount_ is above zero. An item and its collection point at each other, so the
 * order in which the links are cut decides which notifications run.
 */
#include "rtl/Classes.h"

#include <algorithm>
#include <memory>

#include "rtl/Classes_Internal.h"

NY_CLASS_IMPL(TList, TObject)
NY_CLASS_IMPL(TObjectList, TList)
NY_CLASS_IMPL(TPersistent, TObject)
NY_CLASS_IMPL(TCollectionItem, TPersistent)
NY_CLASS_IMPL(TCollection, TPersistent)
NY_CLASS_IMPL(TOwnedCollection, TCollection)
NY_CLASS_IMPL(TComponent, TPersistent)

// ---------------------------------------------------------------------------------------------
// TList

void TList::Error(std::string_view msg, Int64 data) {
  throw EListError(ListFormatInt(msg, data));
}

void TList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) Error(SListIndexError, index);
}

void TList::Notify(void* ptr, TListNotification action) {
  (void)ptr;
  (void)action;
}

int TList::Add(void* item) {
  items_.push_back(item);
  // Null entries are stored and counted but not announced; the other list operations follow the
  // same rule.
  if (item) Notify(item, lnAdded);
  return Count() - 1;
}

void TList::Insert(int index, void* item) {
  if (index < 0 || index > Count()) Error(SListIndexError, index);
  items_.insert(items_.begin() + index, item);
  if (item) Notify(item, lnAdded);
}

void TList::Delete(int index) {
  CheckIndex(index);
  void* item = items_[index];
  // The entry leaves the list before Notify runs, so a handler no longer finds it there, and an
  // owning list frees the object only once its slot is gone.
  items_.erase(items_.begin() + index);
  if (item) Notify(item, lnDeleted);
}

int TList::Remove(void* item) {
  int index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

void* TList::Extract(void* item) {
  int index = IndexOf(item);
  if (index < 0) return nullptr;
  items_.erase(items_.begin() + index);
  // Reports lnExtracted rather than lnDeleted, so an owning TObjectList gives the object up
  // without freeing it and the caller takes it over.
  if (item) Notify(item, lnExtracted);
  return item;
}

int TList::IndexOf(const void* item) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i] == item) return static_cast<int>(i);
  return -1;
}

void TList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(items_[index1], items_[index2]);
}

void TList::Move(int curIndex, int newIndex) {
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  if (curIndex == newIndex) return;
  void* item = items_[curIndex];
  items_.erase(items_.begin() + curIndex);
  // newIndex is the final position, counted after the removal: with A B C D, Move(0, 2) gives B C
  // A D.
  items_.insert(items_.begin() + newIndex, item);
}

void TList::Pack() {
  std::erase(items_, nullptr);
}

void TList::Sort(const TListSortCompare& compare) {
  // Turns the three-way comparison into a strict "less than": a negative result puts a before b,
  // and equal items answer false either way round.
  ListMergeSort(items_, [&](void* a, void* b) { return compare(a, b) < 0; });
}

void TList::Clear() {
  while (!items_.empty()) Delete(Count() - 1);
  items_.shrink_to_fit();
}

void TList::SetCount(int value) {
  if (value < 0) Error(SListCountError, value);
  // Growing adds null entries without notification: from 3 to 5 adds two. Shrinking goes through
  // Delete, so dropped items are announced and, in an owning list, freed.
  if (value > Count()) items_.resize(value, nullptr);
  while (Count() > value) Delete(Count() - 1);
}

void TList::SetCapacity(int value) {
  if (value < Count()) Error(SListCapacityError, value);
  if (value > Capacity())
    items_.reserve(value);
  else if (value < Capacity()) {
    // reserve does not shrink a vector, so the entries are copied into a smaller one and swapped
    // in. The check above ensures that they all fit.
    std::vector<void*> shrunk;
    shrunk.reserve(value);
    shrunk.assign(items_.begin(), items_.end());
    items_.swap(shrunk);
  }
}

void TList::SetItems(int index, void* item) {
  CheckIndex(index);
  void* old = items_[index];
  // Storing the same pointer again must do nothing, or an owning list would free the object it is
  // keeping.
  if (old == item) return;
  items_[index] = item;
  if (old) Notify(old, lnDeleted);
  if (item) Notify(item, lnAdded);
}

// ---------------------------------------------------------------------------------------------
// TObjectList

TObjectList::~TObjectList() {
  // Must happen in this destructor: once the base destructor runs, virtual calls no longer reach
  // this class's Notify and owned objects would not be freed.
  Clear();
}

void TObjectList::Notify(void* ptr, TListNotification action) {
  if (OwnsObjects && action == lnDeleted) delete static_cast<TObject*>(ptr);
  TList::Notify(ptr, action);
}

// ---------------------------------------------------------------------------------------------
// TPersistent

void TPersistent::Assign(const TPersistent* source) {
  // The source is asked to copy itself into this object. If its class does not override AssignTo,
  // the default there raises the conversion error.
  if (source)
    source->AssignTo(this);
  else
    AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* dest) const {
  dest->AssignError(this);
}

void TPersistent::AssignError(const TPersistent* source) const {
  AnsiString msg(SAssignError);
  const char* names[2] = {source ? source->ClassName() : "nil", ClassName()};
  // The search resumes behind the inserted name, so the second name lands in the second
  // placeholder even if the first contains "%s". The message must hold two placeholders.
  size_t from = 0;
  for (const char* name : names) {
    size_t p = msg.find("%s", from);
    msg.replace(p, 2, name);
    from = p + std::char_traits<char>::length(name);
  }
  throw EConvertError(std::move(msg));
}

// ---------------------------------------------------------------------------------------------
// TCollectionItem

TCollectionItem::~TCollectionItem() {
  // An item freed by other code leaves its collection here. A destructor must not throw, so the
  // handlers' failures are dropped on this path; the item is unlinked in any case.
  if (TCollection* c = collection_) {
    try {
      // The derived parts of the item are already destroyed here, so a handler may use it only as
      // a TCollectionItem.
      c->Notify(this, cnExtracting);
    } catch (...) {
      // A destructor has no caller to tell.
    }
    c->Unlink(this);
    try {
      c->Changed();
    } catch (...) {
      // A destructor has no caller to tell.
    }
  }
}

void TCollectionItem::SetCollection(TCollection* value) {
  if (value == collection_) return;
  // The class check and the reservation come before the removal, so a failure in either leaves the
  // item in its old collection.
  if (value && !ClassType()->InheritsFrom(value->itemClass_)) TList::Error(SInvalidProperty, 0);
  if (value) value->ReserveOneMore();  // InsertItem then cannot fail
  if (collection_) collection_->RemoveItem(this);
  if (value) value->InsertItem(this);
}

int TCollectionItem::Index() const {
  if (!collection_) return -1;
  const auto& items = collection_->items_;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == this) return static_cast<int>(i);
  return -1;
}

void TCollectionItem::SetIndex(int value) {
  int cur = Index();
  if (cur < 0 || cur == value) return;
  auto& items = collection_->items_;
  if (value < 0 || value >= static_cast<int>(items.size())) TList::Error(SListIndexError, value);
  items.erase(items.begin() + cur);
  items.insert(items.begin() + value, this);
  // The items between the two positions moved as well, so Update gets null for the whole
  // collection instead of this item.
  Changed(true);
}

TPersistent* TCollectionItem::GetOwner() const {
  return collection_;
}

void TCollectionItem::Changed(bool allItems) {
  if (collection_ && collection_->updateCount_ == 0) collection_->Update(allItems ? nullptr : this);
}

// ---------------------------------------------------------------------------------------------
// TCollection

TCollection::TCollection(TCollectionItemClass itemClass) : itemClass_(itemClass) {
  if (!itemClass || !itemClass->InheritsFrom(TCollectionItem::StaticClass()))
    throw EInvalidCast(SInvalidCast);
}

TCollection::~TCollection() {
  updateCount_ = 1;  // no Update while dying
  while (!items_.empty()) {
    TCollectionItem* item = items_.back();
    items_.pop_back();
    // Cut before the delete, so the item's destructor does not call back into the collection that
    // is being destroyed.
    item->collection_ = nullptr;
    delete item;
  }
}

void TCollection::InsertItem(TCollectionItem* item) {
  items_.push_back(item);
  item->collection_ = this;
  // An item that moves in from another collection gets a new id here. Link and id are set before
  // Notify, so a handler sees the item complete.
  item->id_ = nextID_++;
  Notify(item, cnAdded);
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* item) {
  // Announced while the item is still linked, so a handler can still read its index.
  Notify(item, cnExtracting);
  Unlink(item);
  Changed();
}

// Must not throw, since the item's destructor depends on it. An item that is not in the list only
// loses its link.
void TCollection::Unlink(TCollectionItem* item) noexcept {
  for (size_t i = items_.size(); i-- > 0;)
    if (items_[i] == item) {
      items_.erase(items_.begin() + i);
      break;
    }
  item->collection_ = nullptr;
}

void TCollection::ReserveOneMore() {
  // Doubling: room for exactly one more each time would copy the whole list on every add.
  if (items_.size() == items_.capacity()) items_.reserve(std::max<size_t>(8, items_.size() * 2));
}

TCollectionItem* TCollection::Add() {
  std::unique_ptr<TObject> obj(itemClass_->Create());
  auto* item = dynamic_cast<TCollectionItem*>(obj.get());
  if (!item) throw EInvalidCast(SInvalidCast);
  ReserveOneMore();  // so that InsertItem cannot fail before the item is held
  // The collection owns the item from here. If a handler called by InsertItem throws, the item is
  // already linked, and a holder that still owned it would free it under the collection.
  obj.release();
  InsertItem(item);
  return item;
}

TCollectionItem* TCollection::Insert(int index) {
  if (index < 0 || index > Count()) TList::Error(SListIndexError, index);
  TCollectionItem* item = Add();
  // Add placed the item last, so handlers of cnAdded see it there first. When index was the old
  // count, it is already in place and SetIndex does nothing.
  item->SetIndex(index);
  return item;
}

void TCollection::Delete(int index) {
  TCollectionItem* item = Items(index);
  Notify(item, cnDeleting);
  Notify(item, cnExtracting);
  items_.erase(items_.begin() + index);
  // Cleared before the delete, or the destructor would announce and unlink the item a second time.
  item->collection_ = nullptr;
  delete item;
  Changed();
}

void TCollection::Clear() {
  if (items_.empty()) return;
  // Holds Update back, so clearing ten items reports one change, or none yet if an outer update is
  // still open.
  BeginUpdate();
  try {
    while (!items_.empty()) Delete(Count() - 1);
  } catch (...) {
    // Keeps the update count balanced on failure; otherwise the collection would stay silent for
    // good.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// An id stays with its item while indexes shift as others are inserted or deleted. Returns null
// when no item has it.
TCollectionItem* TCollection::FindItemID(int id) const {
  for (TCollectionItem* item : items_)
    if (item->id_ == id) return item;
  return nullptr;
}

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count()) TList::Error(SListIndexError, index);
  return items_[index];
}

void TCollection::SetItems(int index, const TCollectionItem* value) {
  // Copies the value's content into the existing item, which keeps its identity, id and position.
  Items(index)->Assign(value);
}

void TCollection::EndUpdate() {
  if (updateCount_ == 0) return;
  --updateCount_;
  // Reports only when the outermost update ends: after two nested begins, the first end leaves the
  // count at 1 and stays silent.
  Changed();
}

void TCollection::Assign(const TPersistent* source) {
  auto* src = dynamic_cast<const TCollection*>(source);
  if (!src) {
    // A source that is no collection may still know how to copy itself into one through its
    // AssignTo.
    TPersistent::Assign(source);
    return;
  }
  // Clearing below would destroy the source's own items.
  if (src == this) return;
  BeginUpdate();
  try {
    Clear();
    // Items are copied, not shared: each is created from this collection's item class and then
    // assigned. If one fails, the old content is already gone and those added so far remain.
    for (TCollectionItem* item : src->items_) Add()->Assign(item);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::Update(TCollectionItem* item) {
  (void)item;
}

void TCollection::Notify(TCollectionItem* item, TCollectionNotification action) {
  (void)item;
  (void)action;
}

void TCollection::Changed() {
  if (updateCount_ == 0) Update(nullptr);
}

// ---------------------------------------------------------------------------------------------
// TComponent

TComponent::~TComponent() {
  // A linked component may unlink others from its Notification, so work on a copy.
  const std::vector<TComponent*> linked = std::move(freeNotifies_);
  freeNotifies_.clear();
  for (TComponent* c : linked) {
    // The other side drops its link first, so it holds no pointer to this component when its
    // handler runs.
    c->Unlink(this);
    c->Notification(this, opRemove);
  }
}

void TComponent::FreeNotification(TComponent* component) {
  if (!component || component == this) return;
  for (TComponent* c : freeNotifies_)
    if (c == component) return;
  freeNotifies_.push_back(component);
  // The link is kept on both sides, so whichever component dies first tells the other. The check
  // above keeps a repeated call from linking twice.
  component->freeNotifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (!component) return;
  Unlink(component);
  component->Unlink(this);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  (void)component;
  (void)operation;
}

void TComponent::Unlink(TComponent* component) {
  std::erase(freeNotifies_, component);
}
