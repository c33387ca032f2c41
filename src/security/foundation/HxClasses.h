#pragma once
// The foundations of the security library's value objects (certificate extensions, names,
// attributes, message parts): THxPersistent, which can be cloned and assigned;
// THxPersistentObjectList, which owns such objects, admits only objects of one class and copies
// itself deeply; and THxCollection, an owned collection whose content reads and writes as one
// comma-separated text.

#include <memory>
#include <string_view>

#include "core/NyTypes.h"
#include "rtl/Classes.h"
#include "rtl/System.h"

// A value object. Every concrete descendant supplies Clone and Assign; the base raises the
// abstract-method error for both.
class THxPersistent : public TObject {
  NY_CLASS(THxPersistent, TObject)
 public:
  // A new object of the same class and content.
  virtual std::unique_ptr<THxPersistent> Clone() const;
  // Copies the content of source into this object; a source of a class the descendant does not
  // take goes to AssignError.
  virtual void Assign(const THxPersistent* source);

  // Raises EHxError seAssignError "Cannot assign a <source class, or nil> to a <this class>".
  [[noreturn]] void AssignError(const TObject* source) const;
};

// A list that owns THxPersistent objects of GetItemClass (or descendants). An item handed to it
// belongs to the list from then on: a refused one is freed as the error leaves, and the list is
// unchanged. An item that leaves the list (Delete, Remove, Clear, replacement) is freed. Index
// errors are EListError "List index out of bounds (<index>)".
class THxPersistentObjectList : public TObject {
  NY_CLASS(THxPersistentObjectList, TObject)
 public:
  THxPersistentObjectList() = default;
  THxPersistentObjectList(const THxPersistentObjectList&) = delete;
  THxPersistentObjectList& operator=(const THxPersistentObjectList&) = delete;

  // The class every item must be or derive from; descendants narrow it.
  virtual const TClass* GetItemClass() const;
  // Replaces the content with clones of the source's items, in order. A null source raises
  // EHxError seInvalidInputArgs; assigning the list to itself does nothing. When a clone fails,
  // the list keeps its old content.
  virtual void Assign(const THxPersistentObjectList* source);

  // Raises EHxError seInvalidObjectClass "Invalid object class: <item class> expected instead
  // of <class of item, or nil>" unless item is of GetItemClass or a descendant.
  void CheckItemClass(const TObject* item) const;

  int Count() const { return list_.Count(); }
  THxPersistent* Items(int index) const;
  // Checks the item, then replaces (and frees) the item at index.
  void SetItems(int index, std::unique_ptr<TObject> item);
  THxPersistent* operator[](int index) const { return Items(index); }

  // Checks the item and appends it; returns its index.
  int Add(std::unique_ptr<TObject> item);
  void Insert(int index, std::unique_ptr<TObject> item);
  void Delete(int index);
  // Removes and frees item; its former index, or -1 when it was not in the list.
  int Remove(const THxPersistent* item);
  int IndexOf(const THxPersistent* item) const;
  void Clear();

 private:
  // The item as the list holds it, after CheckItemClass.
  THxPersistent* Checked(const TObject* item) const;

  TNyObjectList list_;  // owns the items
};

// An item of a THxCollection with a text form; the base has none.
class THxCollectionItem : public TCollectionItem {
  NY_CLASS(THxCollectionItem, TCollectionItem)
 public:
  virtual AnsiString GetAsString() const;
  virtual void SetAsString(std::string_view value);
};

// An owned collection of THxCollectionItem descendants that tells OnChanged of every change.
class THxCollection : public TOwnedCollection {
  NY_CLASS(THxCollection, TOwnedCollection)
 public:
  // itemClass must be THxCollectionItem or a descendant (EHxError seInvalidObjectClass
  // otherwise).
  THxCollection(TPersistent* owner, TCollectionItemClass itemClass);

  THxCollectionItem* Items(int index) const {
    return static_cast<THxCollectionItem*>(TCollection::Items(index));
  }

  // The items' texts in order, joined with "," (no blanks, no quoting).
  AnsiString GetAsString() const;
  // Nothing when value equals GetAsString. Otherwise the items are replaced, within one update,
  // by one item per part of value split at "," (each part trimmed, empty parts skipped), set
  // through its SetAsString; OnChanged hears of the change once. When an item raises, the items
  // added so far stay and the update still ends.
  void SetAsString(std::string_view value);

  TNotifyEvent OnChanged;

 protected:
  void Update(TCollectionItem* item) override;
};
