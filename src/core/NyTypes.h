#pragma once
// Base types of the data-access library (the security library uses them as HxTypes): the
// library's exception class with an error code, the variant-array exceptions, the owning object
// list, a buffered file stream, and two string-keyed value lists with ASCII case-insensitive keys.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/Streams.h"
#include "rtl/System.h"

// ---------------------------------------------------------------------------------------------
// Exceptions

// Raised by an abstract function that a descendant must supply; the procedure form is the
// data-access table's SProcedureMustBeOverriden.
inline constexpr const char* SFunctionMustBeOverriden = "The %s function must be overriden";

// The library's exception: a message and the numeric error of the failing layer (for the SQLite
// provider, the engine's result code). Descendants pass both to this constructor.
class ENyError : public Exception {
  NY_CLASS(ENyError, Exception)
 public:
  using Exception::Exception;
  ENyError(Int32 errorCode, AnsiString msg) : Exception(std::move(msg)), ErrorCode(errorCode) {}
  [[noreturn]] void Raise() const override { throw *this; }

  Int32 ErrorCode = 0;
};

// The failure of a variant-array operation with its result code. An empty message is replaced by
// "Unexpected variant or safe array error: " and the code in eight hexadecimal digits.
class ESafeArrayError : public Exception {
  NY_CLASS(ESafeArrayError, Exception)
 public:
  explicit ESafeArrayError(Int32 errorCode, std::string_view msg = {});
  [[noreturn]] void Raise() const override { throw *this; }

  Int32 ErrorCode = 0;
};

NY_EXCEPTION(ESafeArrayCreateError, ESafeArrayError)
NY_EXCEPTION(ESafeArrayBoundsError, ESafeArrayError)
NY_EXCEPTION(ESafeArrayLockedError, ESafeArrayError)

// ---------------------------------------------------------------------------------------------
// TNyObjectList

// A pointer list that owns the objects it holds: an object that leaves the list by Delete,
// Remove, Clear, replacement through SetItems, or the list's destruction is freed; Extract hands
// it back unfreed. Nil entries are allowed and are never freed.
//
// Items must be TObject descendants: the typed members below hide the untyped ones of TList, so
// that an object always enters as a TObject* (the pointer the list later deletes).
class TNyObjectList : public TList {
  NY_CLASS(TNyObjectList, TList)
 public:
  TNyObjectList() = default;
  // Frees the items still held (the base destructor can no longer reach Notify).
  ~TNyObjectList() override;

  int Add(TObject* item) { return TList::Add(item); }
  void Insert(int index, TObject* item) { TList::Insert(index, item); }
  int IndexOf(const TObject* item) const { return TList::IndexOf(item); }
  int Remove(TObject* item) { return TList::Remove(item); }
  TObject* Extract(TObject* item) { return static_cast<TObject*>(TList::Extract(item)); }
  TObject* Items(int index) const { return static_cast<TObject*>(TList::Items(index)); }
  // Frees the object it replaces.
  void SetItems(int index, TObject* item) { TList::SetItems(index, item); }
  TObject* operator[](int index) const { return Items(index); }
  TObject* First() const { return Items(0); }
  TObject* Last() const { return Items(Count() - 1); }

 protected:
  void Notify(void* item, TListNotification action) override;
};

// ---------------------------------------------------------------------------------------------
// TBufferedFileStream

// A file stream with one read/write buffer of BufferSize bytes. Small reads and writes go
// through the buffer; transfers of BufferSize bytes or more go straight to the file after the
// pending bytes are written back. The position callers see (CurPosition) may differ from the
// file's own while data sits in the buffer.
//
// The buffer is filled from the file, so the file must be readable (fmCreate or
// fmOpenReadWrite; fmOpenWrite fails with the file stream's read error). Destruction writes
// pending bytes back; a failure there cannot be reported and is swallowed, so callers that must
// know call Flush first.
class TBufferedFileStream : public TFileStream {
  NY_CLASS(TBufferedFileStream, TFileStream)
 public:
  TBufferedFileStream(std::string_view fileName, Word mode, Integer bufferSize);
  TBufferedFileStream(std::string_view fileName, Word mode, UInt32 rights, Integer bufferSize);
  ~TBufferedFileStream() override;

  // Writes pending bytes back and empties the buffer; the file is positioned at CurPosition.
  void Flush() { SyncBuffer(false); }

  Int64 Read(void* buffer, Int64 count) override;
  Int64 Write(const void* buffer, Int64 count) override;
  Int64 Seek(Int64 offset, TSeekOrigin origin) override;
  void SetSize(Int64 newSize) override;

  Integer GetBufferSize() const { return BufferSize; }

 protected:
  // Writes modified bytes back; with reRead refills the buffer from CurPosition, otherwise
  // empties it and positions the file at CurPosition.
  void SyncBuffer(bool reRead);

  Int64 CurPosition = 0;
  Int64 BufStart = 0;
  Int64 BufEnd = 0;  // just past the last valid byte; BufEnd == BufStart: empty
  std::unique_ptr<Byte[]> BufData;
  Integer BufferSize = 0;
  bool Modified = false;
  bool Buffered = false;
};

// ---------------------------------------------------------------------------------------------
// String-keyed value lists
//
// Keys compare byte by byte after folding ASCII a-z to A-Z (no other folding), bytes as unsigned
// values, a prefix before the longer key. Items stay in insertion order until Sort; a sorted
// list stays sorted (Clear does not reset it), finds by binary search and Add inserts in order,
// refusing a key already present. An unsorted list accepts duplicates; Find gives the first.
// Indexes are 0-based; an index outside the list raises the list index error (EListError).

struct TIntValueItem {
  AnsiString Str;
  Int32 Value = 0;
};

// Strings mapped to 32-bit integers (the lexers' keyword and symbol lists descend from it).
// The virtual constructor is the metaclass's Create.
class TIntValueStringList : public TObject {
  NY_CLASS(TIntValueStringList, TObject)
 public:
  TIntValueStringList() = default;
  TIntValueStringList(const TIntValueStringList&) = delete;
  TIntValueStringList& operator=(const TIntValueStringList&) = delete;
  // Clears the list. Changed runs then as this class's (empty) version only; a descendant that
  // needs a last Changed calls Clear in its own destructor.
  ~TIntValueStringList() override;

  Integer GetCount() const { return static_cast<Integer>(ItemList.size()); }
  const AnsiString& GetString(Integer index) const;
  Int32 GetValue(Integer index) const;
  // Sends no change notification.
  void SetValue(Integer index, Int32 value);
  bool GetSorted() const { return Sorted; }

  // True with the index of the key; else False with -1 (unsorted) or the insertion point
  // (sorted).
  bool Find(std::string_view s, Integer& index) const;
  Integer IndexOf(std::string_view s) const;
  // False and 0 when absent.
  bool FindValue(std::string_view s, Int32& value) const;

  // Appends (unsorted) or inserts in order (sorted; a present key raises "String "s" is already
  // in the list"). Returns the index.
  Integer Add(std::string_view s, Int32 value);
  void InsertItem(Integer index, std::string_view s, Int32 value);
  void Delete(Integer index);
  void Clear();
  void Sort();
  // Clear, then Add of every item of source in its order.
  void Assign(const TIntValueStringList& source);

 protected:
  // Called after every insertion, deletion, clearing and sorting.
  virtual void Changed() {}

  std::vector<std::unique_ptr<TIntValueItem>> ItemList;
  bool Sorted = false;
};

struct TStrValueItem {
  AnsiString Key;
  AnsiString Value;
};

// Strings mapped to strings, with a change event (connection-string parameters, HTTP headers,
// object-identifier names). Every insertion of a new item goes through InsertItem, which calls
// CheckNewStrValue first; replacing a value does not.
class TStrValueStringList : public TPersistent {
  NY_CLASS(TStrValueStringList, TPersistent)
 public:
  TStrValueStringList() = default;
  TStrValueStringList(const TStrValueStringList&) = delete;
  TStrValueStringList& operator=(const TStrValueStringList&) = delete;
  // Sends no notification.
  ~TStrValueStringList() override;

  Integer GetCount() const { return static_cast<Integer>(ItemList.size()); }
  const AnsiString& GetKey(Integer index) const;
  const AnsiString& GetValue(Integer index) const;
  void SetValue(Integer index, std::string_view value);
  bool GetSorted() const { return Sorted; }

  // Empty when absent.
  virtual AnsiString GetValueByKey(std::string_view key) const;
  // Replaces the value of the first equal key, else inserts at the end (also when sorted).
  virtual void SetValueByKey(std::string_view key, std::string_view value);

  bool Find(std::string_view key, Integer& index) const;
  Integer IndexOf(std::string_view key) const;
  // Empty and False when absent.
  bool TryGetValue(std::string_view key, AnsiString& value) const;

  Integer Add(std::string_view key, std::string_view value);
  void InsertItem(Integer index, std::string_view key, std::string_view value);
  void Delete(Integer index);
  // Deletes the item found for key; nothing when absent.
  void Remove(std::string_view key);
  void Clear();
  // Sends no notification.
  void Sort();

  // Notifications wait while an update bracket is open; EndUpdate notifies once (also when
  // nothing changed) when the outermost bracket closes.
  void BeginUpdate() { ++UpdateCount; }
  void EndUpdate();
  void NotifyChanged();

  // Adds the name=value lines of lines (name by the string list's separator, value after the
  // first "="); existing items stay.
  void AssignStrings(const TStrings& lines);
  // Adds every item of source in its order.
  void AddItems(const TStrValueStringList& source);

  TNotifyEvent OnChange;

 protected:
  // Copies this list into a TStrValueStringList (replacing its items); anything else raises
  // TPersistent's assignment error.
  void AssignTo(TPersistent* dest) const override;
  // A descendant raises here to refuse a new item.
  virtual void CheckNewStrValue(std::string_view key, std::string_view value);
  // Calls OnChange.
  virtual void Changed();

  std::vector<std::unique_ptr<TStrValueItem>> ItemList;
  bool Sorted = false;
  Int32 UpdateCount = 0;
};
