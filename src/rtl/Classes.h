#pragma once
// Containers of the platform layer: the pointer list and the owning object list, persistent
// objects with Assign/AssignTo, collections of items made through a class reference, and the
// string list with attached objects, names and values, sorting and a duplicates policy.
//
// Every container keeps its entries in a std::vector. Indexes are 0-based `int`s; an index
// outside the list raises EListError (EStringListError for string lists) with
// "List index out of bounds (<index>)".
//
// Text compares of string lists are ASCII-only: case-insensitive means that a-z fold to A-Z and
// bytes then compare as unsigned values (a prefix sorts first); case-sensitive compares the bytes
// unchanged. UTF-8 letters beyond ASCII compare by their bytes.

#include <functional>
#include <string_view>
#include <vector>

#include "rtl/System.h"

inline constexpr const char* SListIndexError = "List index out of bounds (%d)";
inline constexpr const char* SListCapacityError = "List capacity out of bounds (%d)";
inline constexpr const char* SListCountError = "List count out of bounds (%d)";
inline constexpr const char* SDuplicateString = "String list does not allow duplicates";
inline constexpr const char* SSortedListError = "Operation not allowed on sorted list";
inline constexpr const char* SAssignError = "Cannot assign a %s to a %s";
inline constexpr const char* SInvalidProperty = "Invalid property value";
inline constexpr const char* SInvalidCast = "Invalid class typecast";

// The line break that string-list texts are written with.
inline constexpr const char* sLineBreak = "\n";

// A handler that receives the object that sends the notification.
using TNotifyEvent = std::function<void(TObject* sender)>;

// ---------------------------------------------------------------------------------------------
// Pointer list

enum TListNotification : Byte { lnAdded, lnExtracted, lnDeleted };

// Negative, zero or positive as item1 sorts before, with or after item2.
using TListSortCompare = std::function<int(void* item1, void* item2)>;

// A list of untyped pointers that owns nothing. Subclasses learn of entries arriving and leaving
// through Notify: lnAdded after a non-nil entry arrives (Add, Insert, replacement), lnDeleted after
// one is removed by Delete, Remove, Clear, a smaller Count or replacement, lnExtracted after
// Extract. Nil entries cause no notification.
//
// C++ destroys a subclass before its base, so ~TList cannot reach a subclass's Notify: a
// subclass whose Notify must see the entries at destruction calls Clear() in its own destructor
// (TObjectList does).
class TList : public TObject {
  NY_CLASS(TList, TObject)
 public:
  TList() = default;
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;
  ~TList() override = default;

  int Add(void* item);                 // returns the new index
  void Insert(int index, void* item);  // 0 <= index <= Count
  void Delete(int index);
  int Remove(void* item);     // Delete of the first entry equal to item; its index or -1
  void* Extract(void* item);  // removes the first equal entry (lnExtracted); nil if absent
  int IndexOf(const void* item) const;  // first equal entry, -1 when absent
  void Exchange(int index1, int index2);
  void Move(int curIndex, int newIndex);
  void Pack();  // drops the nil entries
  // Stable merge sort (O(n log n), no recursion). A compare that raises leaves the list as it was.
  void Sort(const TListSortCompare& compare);
  void Clear();  // deletes from the last entry to the first

  int Count() const { return static_cast<int>(items_.size()); }
  void SetCount(int value);  // grows with nil entries, shrinks by deleting from the end
  int Capacity() const { return static_cast<int>(items_.capacity()); }
  void SetCapacity(int value);  // below Count raises "List capacity out of bounds (%d)"

  // Inline: record-wide loops of the record store read it for every field of every row.
  void* Items(int index) const {
    if (index < 0 || index >= Count()) Error(SListIndexError, index);
    return items_[static_cast<size_t>(index)];
  }
  void SetItems(int index, void* item);  // the old entry is deleted, the new one added
  void* operator[](int index) const { return Items(index); }
  void* First() const { return Items(0); }
  void* Last() const { return Items(Count() - 1); }

  void* const* begin() const { return items_.data(); }
  void* const* end() const { return items_.data() + items_.size(); }

  // Raises EListError with msg, "%d" in it replaced by data.
  [[noreturn]] static void Error(std::string_view msg, Int64 data);

 protected:
  virtual void Notify(void* ptr, TListNotification action);

 private:
  void CheckIndex(int index) const;

  std::vector<void*> items_;
};

// A pointer list of objects that, while OwnsObjects is set, owns them: Delete, Remove, Clear,
// replacement through SetItems and destruction free the objects concerned; Extract hands the
// object back unfreed. Adding the same object twice to an owning list is a caller's fault.
class TObjectList : public TList {
  NY_CLASS(TObjectList, TList)
 public:
  explicit TObjectList(bool ownsObjects = true) : OwnsObjects(ownsObjects) {}
  ~TObjectList() override;

  int Add(TObject* obj) { return TList::Add(obj); }
  void Insert(int index, TObject* obj) { TList::Insert(index, obj); }
  int Remove(TObject* obj) { return TList::Remove(obj); }
  TObject* Extract(TObject* obj) { return static_cast<TObject*>(TList::Extract(obj)); }
  int IndexOf(const TObject* obj) const { return TList::IndexOf(obj); }

  TObject* Items(int index) const { return static_cast<TObject*>(TList::Items(index)); }
  void SetItems(int index, TObject* obj) { TList::SetItems(index, obj); }
  TObject* operator[](int index) const { return Items(index); }
  TObject* First() const { return Items(0); }
  TObject* Last() const { return Items(Count() - 1); }

  bool OwnsObjects;

 protected:
  // Frees a deleted entry when OwnsObjects is set, then the inherited notification.
  void Notify(void* ptr, TListNotification action) override;
};

// ---------------------------------------------------------------------------------------------
// Persistent objects

// An object whose content can be copied from another through Assign. Assign(source) asks the
// source to copy itself (source->AssignTo(this)); a class that knows how to take a source
// overrides Assign, one that knows how to give its content to a destination overrides AssignTo.
// When neither does, EConvertError "Cannot assign a <source class or nil> to a <class>".
class TPersistent : public TObject {
  NY_CLASS(TPersistent, TObject)
 public:
  virtual void Assign(const TPersistent* source);
  virtual void AssignTo(TPersistent* dest) const;
  // Raises the assignment error for source (nil allowed) and this object's class.
  [[noreturn]] void AssignError(const TPersistent* source) const;
  // The object that owns this one for naming and persistence, or nil.
  virtual TPersistent* GetOwner() const { return nullptr; }
};

// ---------------------------------------------------------------------------------------------
// Collections

class TCollection;

// A class reference to TCollectionItem or a descendant; its Create makes a default item.
using TCollectionItemClass = const TClass*;

enum TCollectionNotification : Byte { cnAdded, cnExtracting, cnDeleting };

// One item of a collection. The collection owns it; deleting an item that belongs to a
// collection takes it out of the collection first. A descendant sets its defaults in its default
// constructor, which the collection's item class reference calls.
class TCollectionItem : public TPersistent {
  NY_CLASS(TCollectionItem, TPersistent)
 public:
  TCollectionItem() = default;
  TCollectionItem(const TCollectionItem&) = delete;
  TCollectionItem& operator=(const TCollectionItem&) = delete;
  ~TCollectionItem() override;

  TCollection* Collection() const { return collection_; }
  // Moves the item to another collection (nil: out of any; the caller then owns it).
  void SetCollection(TCollection* value);
  // Unique within its collection, given in order of arrival from 0.
  int ID() const { return id_; }
  int Index() const;  // -1 outside a collection
  void SetIndex(int value);
  TPersistent* GetOwner() const override;

 protected:
  // Reports a change of this item (allItems: of the whole collection) to the collection's Update.
  virtual void Changed(bool allItems);

 private:
  friend class TCollection;
  TCollection* collection_ = nullptr;  // not owned: the collection owns the item
  int id_ = 0;
};

// An ordered set of items of one item class; owns its items.
class TCollection : public TPersistent {
  NY_CLASS(TCollection, TPersistent)
 public:
  // itemClass must be TCollectionItem or a descendant (EInvalidCast otherwise).
  explicit TCollection(TCollectionItemClass itemClass);
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;
  ~TCollection() override;  // frees the items without calling Update

  TCollectionItem* Add();              // a new item of the item class, appended
  TCollectionItem* Insert(int index);  // 0 <= index <= Count
  void Delete(int index);
  void Clear();                               // one Update at the end
  TCollectionItem* FindItemID(int id) const;  // nil when absent

  int Count() const { return static_cast<int>(items_.size()); }
  TCollectionItem* Items(int index) const;
  void SetItems(int index, const TCollectionItem* value);  // Items(index)->Assign(value)
  TCollectionItemClass ItemClass() const { return itemClass_; }

  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();  // Update(nil) when the outermost bracket ends

  // Another collection: Clear, then Add()->Assign(item) for each source item, in one update
  // bracket. Self-assignment does nothing. Anything else as TPersistent.
  void Assign(const TPersistent* source) override;

 protected:
  // Called with the changed item, or nil when anything may have changed; not while updating.
  virtual void Update(TCollectionItem* item);
  // cnAdded after an item arrived; cnDeleting before Delete/Clear frees one; cnExtracting before
  // one leaves (also when it is deleted).
  virtual void Notify(TCollectionItem* item, TCollectionNotification action);
  void Changed();  // Update(nil) unless updating
  int UpdateCount() const { return updateCount_; }

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* item);
  void RemoveItem(TCollectionItem* item);
  void ReserveOneMore();
  void Unlink(TCollectionItem* item) noexcept;

  TCollectionItemClass itemClass_;
  std::vector<TCollectionItem*> items_;  // owned
  int nextID_ = 0;
  int updateCount_ = 0;
};

// A collection that knows its owner (for persistence and naming).
class TOwnedCollection : public TCollection {
  NY_CLASS(TOwnedCollection, TCollection)
 public:
  TOwnedCollection(TPersistent* owner, TCollectionItemClass itemClass)
      : TCollection(itemClass), owner_(owner) {}
  TPersistent* GetOwner() const override { return owner_; }

 private:
  TPersistent* owner_;  // not owned
};

// ---------------------------------------------------------------------------------------------
// Components

enum TOperation : Byte { opInsert, opRemove };

// A component that others may refer to without owning it. FreeNotification links two components
// both ways, so whichever is freed first tells the other through Notification(opRemove), and the
// survivor drops its reference; the link goes with either of them.
class TComponent : public TPersistent {
  NY_CLASS(TComponent, TPersistent)
 public:
  TComponent() = default;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  // Tells every linked component (opRemove), then unlinks from them.
  ~TComponent() override;

  // Links this component and component (nil and itself are ignored; a second call does nothing).
  void FreeNotification(TComponent* component);
  // Undoes FreeNotification.
  void RemoveFreeNotification(TComponent* component);

 protected:
  // component is about to go (opRemove): drop every reference to it. The base does nothing.
  virtual void Notification(TComponent* component, TOperation operation);

 private:
  void Unlink(TComponent* component);

  std::vector<TComponent*> freeNotifies_;  // not owned
};

// ---------------------------------------------------------------------------------------------
// String lists

// The abstract list of strings with an object attached to each: storage comes from a
// descendant; names and values, texts and assignment are built on it here. A line
// "name<NameValueSeparator>value" has a name (text before the first separator; empty without
// one) and a value (text after it; empty without one).
class TStrings : public TPersistent {
  NY_CLASS(TStrings, TPersistent)
 public:
  TStrings() = default;
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;

  virtual int Count() const = 0;
  virtual int Add(std::string_view s);  // returns the index it went to
  virtual int AddObject(std::string_view s, TObject* obj);
  virtual void Insert(int index, std::string_view s) = 0;
  virtual void InsertObject(int index, std::string_view s, TObject* obj);
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
  virtual void Exchange(int index1, int index2);
  virtual void Move(int curIndex, int newIndex);
  virtual int IndexOf(std::string_view s) const;  // with this list's compare; -1 when absent
  // First line whose name compares equal to name; lines without a separator never match.
  virtual int IndexOfName(std::string_view name) const;
  int IndexOfObject(const TObject* obj) const;
  void AddStrings(const TStrings& strings);  // strings and objects, in one update bracket

  AnsiString Strings(int index) const { return Get(index); }
  void SetStrings(int index, std::string_view s) { Put(index, s); }
  AnsiString operator[](int index) const { return Get(index); }
  TObject* Objects(int index) const { return GetObject(index); }
  void SetObjects(int index, TObject* obj) { PutObject(index, obj); }

  AnsiString Names(int index) const;
  AnsiString ValueFromIndex(int index) const;
  AnsiString Values(std::string_view name) const;  // empty when absent
  // A non-empty value replaces the line's value, or adds "name=value"; an empty value deletes
  // the line.
  void SetValues(std::string_view name, std::string_view value);

  // Every line followed by sLineBreak. Setting splits at CR, LF and CRLF (a final break makes
  // no empty last line); NUL bytes are ordinary characters.
  AnsiString Text() const;
  virtual void SetText(std::string_view text);

  // Items joined by Delimiter; an item is quoted (QuoteChar, inner quotes doubled) when it holds
  // the quote or the delimiter or, unless StrictDelimiter, a byte 0..32. A single empty item is
  // written as two quotes. Reading splits at Delimiter and, unless StrictDelimiter, at runs of
  // bytes 0..32 too (trimmed around items); quoted items lose their quotes.
  AnsiString DelimitedText() const;
  void SetDelimitedText(std::string_view text);
  // DelimitedText with ',' and '"' whatever Delimiter and QuoteChar hold.
  AnsiString CommaText() const;
  void SetCommaText(std::string_view text);

  // Notifications are held back while updating; the outermost bracket sends them once.
  void BeginUpdate();
  void EndUpdate();  // an EndUpdate without BeginUpdate does nothing

  // Another TStrings: its strings and objects replace this list's (Clear, then AddStrings, so a
  // sorted destination applies its own order and duplicates policy); settings stay.
  // Self-assignment does nothing. Objects are shared references: an owning destination must not
  // be filled with objects that another owner will free.
  void Assign(const TPersistent* source) override;

  char Delimiter = ',';
  char QuoteChar = '"';
  char NameValueSeparator = '=';
  bool StrictDelimiter = false;

 protected:
  virtual AnsiString Get(int index) const = 0;
  virtual void Put(int index, std::string_view s);  // keeps the line's object
  virtual TObject* GetObject(int index) const {
    (void)index;
    return nullptr;
  }
  virtual void PutObject(int index, TObject* obj) {
    (void)index;
    (void)obj;
  }
  // Negative, zero or positive; this base compares without regard to ASCII case.
  virtual int CompareStrings(std::string_view s1, std::string_view s2) const;
  // Called as the outermost update bracket begins (true) and ends (false).
  virtual void SetUpdateState(bool updating) { (void)updating; }
  int UpdateCount() const { return updateCount_; }
  [[noreturn]] static void Error(std::string_view msg, Int64 data);  // EStringListError

 private:
  AnsiString GetDelimited(char delimiter, char quote) const;
  void SetDelimited(std::string_view text, char delimiter, char quote);

  int updateCount_ = 0;
};

enum TDuplicates : Byte { dupIgnore, dupAccept, dupError };

class TStringList;
// Negative, zero or positive as the item at index1 sorts before, with or after that at index2.
using TStringListSortCompare = std::function<int(const TStringList& list, int index1, int index2)>;

// The string list. While Sorted, strings stay in CompareStrings order: Add and AddObject insert
// at their place (dupIgnore: an equal string is already there, its index is returned and nothing
// is stored; dupAccept: after the equal ones; dupError: EStringListError "String list does not
// allow duplicates"), and Insert, Put, Exchange and Move raise "Operation not allowed on sorted
// list". The list takes ownership of an object only when it stores it.
//
// OwnsObjects: Delete, Clear, replacement through SetObjects and destruction free the objects.
// OnChanging and OnChange are called (with the list) before and after every change, or once
// around an update bracket; destruction calls neither.
class TStringList : public TStrings {
  NY_CLASS(TStringList, TStrings)
 public:
  TStringList() = default;
  explicit TStringList(bool ownsObjects) : OwnsObjects(ownsObjects) {}
  ~TStringList() override;

  int Count() const override { return static_cast<int>(items_.size()); }
  int Add(std::string_view s) override;
  int AddObject(std::string_view s, TObject* obj) override;
  void Insert(int index, std::string_view s) override;
  void InsertObject(int index, std::string_view s, TObject* obj) override;
  void Delete(int index) override;
  void Clear() override;
  void Exchange(int index1, int index2) override;
  void Move(int curIndex, int newIndex) override;
  int IndexOf(std::string_view s) const override;  // binary search while Sorted

  // Binary search by CompareStrings (meaningful while Sorted): true with the index of the first
  // equal string, else false with the index where s would be inserted.
  virtual bool Find(std::string_view s, int& index) const;
  // Stable merge sort (O(n log n), no recursion) by CompareStrings; nothing while Sorted.
  virtual void Sort();
  // The same with a compare of two indexes; nothing while Sorted. A compare that raises leaves
  // the list as it was.
  virtual void CustomSort(const TStringListSortCompare& compare);

  bool Sorted() const { return sorted_; }
  void SetSorted(bool value);  // sorts when it becomes set
  bool CaseSensitive() const { return caseSensitive_; }
  void SetCaseSensitive(bool value);  // re-sorts a sorted list

  TDuplicates Duplicates = dupIgnore;
  bool OwnsObjects = false;
  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  AnsiString Get(int index) const override;
  void Put(int index, std::string_view s) override;
  TObject* GetObject(int index) const override;
  void PutObject(int index, TObject* obj) override;
  int CompareStrings(std::string_view s1, std::string_view s2) const override;
  void SetUpdateState(bool updating) override;
  virtual void Changing();  // OnChanging unless updating
  virtual void Changed();   // OnChange unless updating

 private:
  struct TStringItem {
    AnsiString FString;
    TObject* FObject;  // owned when OwnsObjects
  };
  void CheckIndex(int index) const;
  void InsertItem(int index, std::string_view s, TObject* obj);
  void SortBy(const std::function<bool(int, int)>& less);

  std::vector<TStringItem> items_;
  bool sorted_ = false;
  bool caseSensitive_ = false;
};
