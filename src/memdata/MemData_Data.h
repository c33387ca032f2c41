#pragma once
// TData, the abstract record container of the record store: it owns the field descriptors, the
// string heap, the constraints and the filter of a result set, lays out its records, reads and
// writes single field values in record buffers (raw, as Variants, BLOB content), and defines the
// interface that every concrete container implements: opening and closing, preparing, the
// position, the record operations, the owner's hooks, cached updates and clones that share one
// container's storage.
//
// Record buffer (the same layout for every record of a container and its clones):
//   [0, DataSize)                    slots of the data fields (not calculated, not child), in
//                                    FieldDescs order; a dtWideString slot starts at an even
//                                    offset (a pad byte is counted in DataSize when needed)
//   DataSize + FieldNo - 1           null indicator of field FieldNo (1 null, 0 not null)
//   (a pad byte)                     RecordSize is even; record sets may place areas of their
//                                    own behind the indicators (InitRecordSize)
//   [RecordSize, +CalcDataSize)      slots of the calculated fields
//   RecordSize + CalcDataSize + ActualFieldNo - 1   indicator of a calculated field
// Buffers are unaligned: every access goes through rtl/Memory.h Load/Store.
//
// Ownership: a container that is not a clone owns FieldDescs, StringHeap, Constraints,
// FieldConstraints and Filter; a clone points at its source's objects and frees none of them.
// Complex values (heap strings, BLOBs, Variant objects) are referenced from record slots: the
// records hold one use / reference each (CreateComplexField, AddRefComplexFields,
// FreeComplexField).
//
// Construction and destruction in C++: the constructor runs TData's own InitObjects, and the
// destructor runs TData's own Close, ClearFields and FreeObjects, because virtual calls made by a
// constructor or destructor do not reach a descendant's overrides. A descendant that overrides
// InitObjects creates its additional objects in its constructor; one that overrides
// InternalClose, FreeData, ClearFields or FreeObjects calls Close() (and frees its own objects)
// in its own destructor.

#include <atomic>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/NyFunctions_Bcd.h"  // SCannotConvertType
#include "core/NyTypes.h"
#include "memdata/MemData_Compare.h"  // TCompareOptions, TFloatEpsilon
#include "memdata/MemData_StringHeap.h"
#include "memdata/MemData_Types.h"
#include "rtl/Classes.h"
#include "rtl/DateUtils.h"
#include "rtl/Memory.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"
#include "rtl/Variants.h"

class TBlob;
class TSharedObject;
class TFilter;
class TConstraint;
class TFieldConstraint;
class TExpressionNode;
class TData;

// ---------------------------------------------------------------------------------------------
// Types shared by the container and its descendants

// How a date and time travels in a value buffer.
enum TDateFormat : Byte {
  dfMSecs,     // double: day number x 86400000 + milliseconds of the day
  dfDateTime,  // TDateTime double
  dfTime,      // 32-bit milliseconds since midnight
  dfDate       // 32-bit day number of the time-stamp record (1 = 0001-01-01)
};

// Comparison of a sort column.
enum TSortType : Byte { stCaseSensitive, stCaseInsensitive, stBinary };

// One column of a sort order.
class TSortColumn : public TObject {
  NY_CLASS(TSortColumn, TObject)
 public:
  TSortColumn() = default;

  TFieldDesc* FieldDesc = nullptr;  // not owned
  bool DescendingOrder = false;
  TSortType SortType = stCaseSensitive;
};

// Status of an item and result of applying a cached update.
enum TItemStatus : Byte { isUnmodified, isUpdated, isAppended, isDeleted };
// A set of TItemStatus: bit (1 << status).
using TItemTypes = Byte;
inline constexpr TItemTypes ItemTypeBit(TItemStatus status) {
  return static_cast<TItemTypes>(1u << status);
}
enum TUpdateRecAction : Byte { urFail, urAbort, urSkip, urRetry, urApplied, urNone, urSuspended };
enum TUpdateRecKind : Byte { ukUpdate, ukInsert, ukDelete };
// Kinds of ApplyUpdates: 1 updated items, 2 appended items, 4 deleted items.
using TUpdateRecKinds = Byte;

// The bookmark of a record, handed to callers as an opaque 24-byte buffer.
struct TRecBookmark {
  Int32 RefreshIteration;
  void* Item;   // the item of the in-memory store
  Int32 RecNo;  // -1 when taken without a current item
};
static_assert(sizeof(TRecBookmark) == 24, "TRecBookmark is a 24-byte buffer");
static_assert(offsetof(TRecBookmark, Item) == 8 && offsetof(TRecBookmark, RecNo) == 16);

// Hooks of the owner (unassigned by the record sets of this system).
using TOnModifyRecord = std::function<void()>;
using TOnApplyRecord =
    std::function<void(TUpdateRecKind updateKind, TUpdateRecAction& action, bool lastItem)>;
using TOnFieldsChanged = std::function<void()>;
using TOnGetCachedFields = std::function<void()>;
using TOnGetCachedBuffer = std::function<void(void* buffer, void* source)>;
// False: the record is omitted.
using TOnFilterRecord = std::function<bool(void* recBuf)>;
using TOnSourceClosing = std::function<void()>;

// ---------------------------------------------------------------------------------------------
// Messages and unit-wide values

inline constexpr const char* SFieldIsNotBlob = "Field is not BLOB";
inline constexpr const char* SInvalidVType = "Invalid VType";
inline constexpr const char* SInvalidDataSize = "Invalid data size";
inline constexpr const char* SInvalidCompareValueType =
    "Internal error in TData.InternalCompareFieldValuer.\r\nInvalid ValueType: ";
// A text read with line-break widening that would not fit the field's length.
inline constexpr const char* SWidenedTextTooLong =
    "Text of field %s is longer than %d characters after line breaks were widened";

inline constexpr const char* UniqueNameSeparator = "_";
// The most elements a structured array field is expanded into.
inline constexpr int MaxArrayItem = 100;
inline constexpr const char* NullGuidText = "{00000000-0000-0000-0000-000000000000}";

// Waiting hooks of the process (the connection pool's wait for a free connection). Assigned
// once at start-up; nil does nothing.
using TWaitHookProc = void (*)();
using THookTextFunc = AnsiString (*)();
extern std::atomic<TWaitHookProc> StartWaitProc;
extern std::atomic<TWaitHookProc> StopWaitProc;
extern std::atomic<THookTextFunc> HookTextFunc;
void StartWait();
void StopWait();
// The hook's text, empty when none is assigned.
AnsiString GetHookText();
// Raises Exception with the message.
[[noreturn]] void RaiseDataError(const AnsiString& message);

// ---------------------------------------------------------------------------------------------
// Line breaks. Each writes into dest, which holds destCapacity characters and a terminating
// zero, and returns the characters written (the zero not counted).

// Copies the source, writing a carriage return before every line feed that does not follow
// one; stops at a zero character or when a further character (or CR LF pair) would not fit.
Int32 AddCRToLF(const AnsiChar* source, Int32 sourceLen, AnsiChar* dest, Int32 destCapacity);
Int32 AddCRToLFWide(const WideChar* source, Int32 sourceLen, WideChar* dest, Int32 destCapacity);
// The same on UTF-16 code units stored big-endian.
Int32 AddCRToLFWideBE(const WideChar* source, Int32 sourceLen, WideChar* dest, Int32 destCapacity);
// The length AddCRToLF would write with unlimited room (up to a zero character).
Int32 AddCRToLFLength(const AnsiChar* source, Int32 sourceLen);
Int32 AddCRToLFWideLength(const WideChar* source, Int32 sourceLen);
// Every CR LF becomes a single LF; zero characters are copied like any other.
Int32 RemoveCRFromCRLF(const AnsiChar* source, Int32 sourceLen, AnsiChar* dest, Int32 destCapacity);
Int32 RemoveCRFromCRLFWide(const WideChar* source, Int32 sourceLen, WideChar* dest,
                           Int32 destCapacity);
Int32 RemoveCRFromCRLFWideBE(const WideChar* source, Int32 sourceLen, WideChar* dest,
                             Int32 destCapacity);

// The value rounded half away from zero to scale decimals when scale > 0 and the value is a
// normal non-zero double below 2^50 in magnitude; otherwise the value itself.
double RoundToScale(double value, int scale);

// ---------------------------------------------------------------------------------------------
// TData

class TData : public TObject {
  NY_CLASS_META(TData, TObject, TDataClass)
 public:
  // Bof, Eof and AutoFieldDescs true, everything else false or nil; then InitObjects.
  TData();
  TData(const TData&) = delete;
  TData& operator=(const TData&) = delete;

  // ===== Virtual operations =====

  // Close (closing the clones), ClearFields, FreeObjects; frees Clones and ClonesLock. A clone
  // leaves its source's list.
  ~TData() override;

  virtual void SetTrimFixedChar(bool value) { TrimFixedChar = value; }
  virtual void SetTrimVarChar(bool value) { TrimVarChar = value; }

  // Empty; the record sets implement them.
  virtual void InternalPrepare() {}
  virtual void InternalUnPrepare() {}
  virtual void InternalOpen() {}
  virtual void InternalClose() {}

  // Bof and Eof true, RecordCount 0, RecNoOffset 0. FreeData: InitData.
  virtual void InitData();
  virtual void FreeData() { InitData(); }

  // Creates FieldDescs, StringHeap, Constraints and FieldConstraints; Filter nil. FreeObjects
  // frees them unless the container is a clone.
  virtual void InitObjects();
  virtual void FreeObjects();

  // Empty; a record set completes deferred values of the record (field nil: all fields).
  virtual void CheckFetched(void* recBuf, TFieldDesc* field) {
    (void)recBuf;
    (void)field;
  }

  // Copies Bof, Eof and RecordCount from SourceData, then SyncClones. DoSyncWithSource calls it.
  virtual void SyncWithSource();
  virtual void DoSyncWithSource() { SyncWithSource(); }

  // Lays out the data area: Offset and DataOffset of every data field, DataSize, RecordSize.
  virtual void InitRecordSize();
  // Empty; the record set adds its descriptors to FieldDescs here.
  virtual void InternalInitFieldDescs() {}
  // "[" index "]".
  virtual AnsiString GetArrayItemName(int index);

  // Three-way comparison of two value buffers in slot format (heap codes hold the pointer);
  // -1, 0 or 1 (MemData_Data_Compare.cpp); record sets override it for their own codes.
  virtual int InternalCompareFieldValue(const void* value1, Int32 value1Len, Word value1Type,
                                        const void* value2, Int32 value2Len, Word value2Type,
                                        bool hasParent, bool isFixed, TCompareOptions options);

  // GetIndicatorsSize: FieldDescs->Count() x GetIndicatorSize.
  virtual Int32 GetIndicatorSize() { return 1; }
  virtual Int32 GetIndicatorsSize();
  // The value of a child field, asked of the object value in its top field's slot: the
  // buffer, its length, the null state, and whether the caller must not free the buffer
  // (Marshal::FreeHGlobal otherwise). No object: null, no buffer.
  virtual void GetChildField(TFieldDesc* field, void* recBuf, void*& dataBuf, Word& dataLen,
                             bool& isBlank, bool& noFree);
  virtual bool GetChildFieldIsNull(TFieldDesc* field, void* recBuf);

  virtual bool GetEOF() { return Eof; }
  virtual bool GetBOF() { return Bof; }
  virtual Int32 GetRecordCount() { return RecordCount; }
  // -1 in the base.
  virtual Int32 GetRecNo() { return -1; }
  virtual void SetRecNo(Int32 value) { (void)value; }

  virtual void DoInsertRecord();
  virtual void DoDeleteRecord();
  virtual void DoUpdateRecord();

  // Empty here; the in-memory store keeps the text in its TFilter.
  virtual void SetFilterText(std::string_view text) { (void)text; }

  virtual void DoAfterRevertItem();
  virtual void DoAfterApplyUpdates();
  virtual void DoBeforeCancelUpdates();

  virtual bool UpdatesPending() { return false; }

  // Stores the set.
  virtual void SetFilterItemTypes(TItemTypes value) { FilterItemTypes = value; }

  // InternalPrepare, then Prepared (left false when it fails). UnPrepare: when Prepared,
  // Prepared false, ClearFields when AutoFieldDescs, InternalUnPrepare.
  virtual void Prepare();
  virtual void UnPrepare();

  virtual bool IsFullReopen() { return true; }
  // Close, then Open.
  virtual void Reopen();

  // Whether reading a text field widens line feeds to CR LF; false in the base.
  virtual bool NeedConvertEOL(TFieldDesc* field) {
    (void)field;
    return false;
  }

  // Makes this container a closed clone showing source's records (nil: only Close).
  virtual void ShareData(TData* source);
  // Leaves the source's clone list and takes fresh objects of its own.
  virtual void ReleaseSharedData();

  // (GetFieldDataSize is a class operation: Meta()->GetFieldDataSize, or the forward below.)
  virtual const TFieldDescClass* GetFieldDescClass() { return TFieldDesc::StaticClass(); }
  // InitFields, InitRecordSize, InitCalcDataSize, then OnFieldsChanged.
  virtual void InitRecordLayout();
  // The operation record sets call and override.
  virtual void DoInitRecordLayout() { InitRecordLayout(); }
  // Frees the descriptors, then OnFieldsChanged.
  virtual void ClearFields();
  // With AutoFieldDescs: ClearFields (OnFieldsChanged held back), InternalInitFieldDescs,
  // OnGetCachedFields, unique top-level names. Always: HasBlobFields, HasComplexFields.
  virtual void InitFields();

  // Reads a field of a record into dest in the caller's buffer format (see GetFieldData).
  // dataLen: the value's length (characters for texts, bytes for binary; 0 for codes without a
  // length word). A nil dest only tests for null. A null field delivers nothing, except that a
  // BLOB (or another shared object) still delivers its reference. Texts are trimmed as
  // TrimFixedChar / TrimVarChar say; dtBytes is zero-filled up to the field's length.
  virtual void GetField(TFieldDesc* field, void* recBuf, void* dest, Word& dataLen,
                        bool needConvert, bool& isBlank);
  // Copies a value from its slot buffer into dest. Caller's formats: texts and dtGuid the
  // characters followed by a zero (dest holds Length + 1 characters); dtBytes the bytes;
  // dtVarBytes / dtExtVarBytes a length word and the bytes; dtUInt32 a UInt64; dtSingle a
  // double; dtDate an Int32 day number; dtTime Int32 milliseconds; dtDateTime a double of
  // milliseconds; dtVariant a constructed Variant at dest; BLOB codes the 8-byte reference;
  // every other code the slot's Size bytes. With NeedConvertEOL a widened text longer than the
  // field's Length raises (nothing is cut silently).
  virtual void GetFieldData(TFieldDesc* field, void* dataBuf, Word& dataLen, void* dest,
                            bool needConvert);
  // dataBuf unchanged in the base. A record set may answer a newly allocated converted copy
  // (Marshal::AllocHGlobal) with its data type and length, clearing noFree.
  virtual void* GetMappedDataBuf(TFieldDesc* field, void* dataBuf, Word& dataLen, Word& dataType,
                                 bool& hasParent, bool& isFixed, bool& noFree);
  // Stores a value from the caller's format (see PutFieldData) into a field of a record: the
  // field's constraint is checked first; a nil source makes the field null. Marks the field
  // not null and changed.
  virtual void PutField(TFieldDesc* field, void* recBuf, const void* source, Word len,
                        bool needConvert, bool keepPrecision = false);
  // Stores a value into a slot buffer; lenWord is the slot's length word (nil without one).
  // Texts, dtBytes and dtGuid: len characters or bytes at source, cut to the field's Length;
  // dtVarBytes / dtExtVarBytes: a length word and the bytes at source (nil: length 0);
  // dtSingle and dtFloat: a double (dtFloat rounded to Scale unless keepPrecision); dates as
  // GetFieldData delivers them; dtVariant: a Variant at source; BLOB codes: the 8-byte
  // reference; every other code: Size bytes.
  virtual void PutFieldData(TFieldDesc* field, void* dataBuf, void* lenWord, const void* source,
                            Word len, bool needConvert, bool keepPrecision = false);
  // The null state; a null BLOB whose TBlob has content reads as not null and loses its
  // indicator. SetNull true also empties a BLOB.
  virtual bool GetNull(TFieldDesc* field, void* recBuf);
  virtual void SetNull(TFieldDesc* field, void* recBuf, bool value);
  // No changed flags in the base.
  virtual bool GetChanged(TFieldDesc* field, void* recBuf) {
    (void)field;
    (void)recBuf;
    return false;
  }
  virtual void SetChanged(TFieldDesc* field, void* recBuf, bool value) {
    (void)field;
    (void)recBuf;
    (void)value;
  }

  // The field's value as a Variant (Null for a null field). useRollback reads a BLOB's value
  // before its pending change.
  virtual void GetFieldAsVariant(TFieldDesc* field, void* recBuf, Variant& value,
                                 bool useRollback = false);
  // Converts a slot buffer of a data type (see the table of GetDataAsVariant in the source).
  // Raises EConvertError "Cannot convert type <code>" for a code without a Variant form.
  virtual void GetDataAsVariant(const void* dataBuf, Word dataLen, Word dataType, Word subDataType,
                                bool hasParent, bool isFixed, Variant& value,
                                bool useRollback = false);
  // The value after the record set's mapping (GetMappedDataBuf); inlineValue reads the heap
  // codes 2, 4 and 30 as their inline forms 1, 3 and 28.
  virtual void GetMappedFieldAsVariant(TFieldDesc* field, void* recBuf, Variant& value,
                                       bool useRollback = false, bool inlineValue = false);
  // The same for a value buffer that is not part of a record.
  virtual void GetFieldDataAsVariant(TFieldDesc* field, void* dataBuf, Word dataLen, Variant& value,
                                     bool useRollback = false, bool inlineValue = false);
  // Stores a Variant into the field (Empty and Null make it null); marks it not null and
  // changed. A failed conversion leaves the field as it was.
  virtual void PutFieldAsVariant(TFieldDesc* field, void* recBuf, const Variant& value,
                                 bool keepPrecision = false);
  // Converts a Variant into a slot buffer; lenWord nil for codes without a length word; length
  // is the field's Length (its Size for codes without a length word). Integers out of the
  // field's range raise EVariantOverflowError; texts that are no number raise EConvertError.
  virtual void PutDataAsVariant(void* dataBuf, void* lenWord, Word dataType, Word length,
                                Word scale, bool hasParent, const Variant& value,
                                bool keepPrecision = false);

  // Conversions between a TDateTime and a buffer in a TDateFormat (hasParent is passed through
  // for overrides). dfMSecs raises EConvertError for a value that has no time stamp;
  // BufToDateTime raises it for a buffer that is no valid time stamp, and answers 0.0 for an
  // unknown format.
  virtual void DateTimeToBuf(TDateTime value, void* buf, bool hasParent, TDateFormat format);
  virtual TDateTime BufToDateTime(const void* buf, bool hasParent, TDateFormat format);

  // (The storage-class tests are class operations: Meta()->IsBlobDataType and so on.)

  // With complex fields the first RecordSize bytes become zero; then every data field is null.
  virtual void InitRecord(void* recBuf);

  // Abstract: raise EAbstractError. The in-memory store implements them.
  virtual void GetRecord(void* recBuf);
  virtual void GetNextRecord(void* recBuf);
  virtual void GetPriorRecord(void* recBuf);
  virtual void PutRecord(void* recBuf);
  virtual void AppendRecord(void* recBuf);
  virtual void InsertRecord(void* recBuf);
  virtual void UpdateRecord(void* recBuf);
  virtual void DeleteRecord();

  // The current record gets fresh copies of recBuf's complex values (BLOBs aside).
  virtual void EditRecord(void* recBuf);
  // Writes recBuf to the current record, commits its BLOBs and releases the complex values of
  // the record it replaced.
  virtual void PostRecord(void* recBuf);
  // Cancels recBuf's BLOB changes and releases its other complex values.
  virtual void CancelRecord(void* recBuf);

  // dtExtString, dtExtWideString, dtExtVarBytes: a nil pointer; BLOB codes: a cached
  // TCompressedBlob (UTF-16 for dtWideMemo); dtVariant: a TVariantObject.
  virtual void CreateComplexField(void* recBuf, TFieldDesc* field);
  // Adds a use / reference to every complex value of the record (createMissing: creates
  // missing objects). Nothing for a clone.
  virtual void AddRefComplexFields(void* recBuf, bool createMissing);
  // Releases the slot's value; the slot becomes nil when that was the last use / reference.
  virtual void FreeComplexField(void* recBuf, TFieldDesc* field);
  // Copies a heap string into a new heap buffer of dest, or a Variant into dest's object; BLOB
  // slots are not copied here.
  virtual void CopyComplexField(void* source, void* dest, TFieldDesc* field);

  // Empty; the generic record set implements them.
  virtual void AddRefRecord(void* recBuf) { (void)recBuf; }
  virtual void FreeRecord(void* recBuf) { (void)recBuf; }

  // Bof true, Eof false / Eof true, Bof false.
  virtual void SetToBegin();
  virtual void SetToEnd();

  // The base uses only RecNo of the bookmark.
  virtual void GetBookmark(TRecBookmark* bookmark);
  virtual void SetToBookmark(TRecBookmark* bookmark);
  virtual bool BookmarkValid(TRecBookmark* bookmark);
  virtual int CompareBookmarks(TRecBookmark* bookmark1, TRecBookmark* bookmark2);

  virtual TItemStatus GetUpdateStatus() { return isUnmodified; }
  virtual TUpdateRecAction GetUpdateResult() { return urNone; }
  virtual bool HasModifiedRecords() { return false; }

  // Cached updates; empty in the base.
  virtual void SetCacheRecBuf(void* newBuf, void* oldBuf) {
    (void)newBuf;
    (void)oldBuf;
  }
  virtual void ApplyUpdates(TUpdateRecKinds kinds) { (void)kinds; }
  virtual void CommitUpdates() {}
  virtual void CancelUpdates() {}
  virtual void RestoreUpdates() {}
  virtual void RevertRecord() {}

  virtual void DoApplyRecord(TUpdateRecKind updateKind, TUpdateRecAction& action, bool lastItem);

  virtual void GetOldRecord(void* recBuf) { (void)recBuf; }
  virtual void FilterUpdated() {}

  // stCaseInsensitive: coCaseInsensitive; stBinary: coOrdinalCompare; stCaseSensitive: none.
  virtual TCompareOptions GetSortOptions(TSortColumn* sortColumn);

  virtual void SetCurrentRecBuf(void* recBuf) { (void)recBuf; }

  // ===== Operations that are not virtual =====

  // Nothing when open. InitData, InternalOpen, the filter parsed; on failure the data is freed,
  // the filter cleared and the error propagates (Active stays false).
  void Open();
  // Closes the clones, releases a clone's shared data or InternalClose; always afterwards:
  // Active false, FreeData, ClearFields when AutoFieldDescs and not Prepared, filter cleared.
  void Close();
  void PrepareOpen() {}
  bool IsClone() const { return SourceData != nullptr; }

  void AddClone(TData* clone);
  void RemoveClone(TData* clone);
  void SyncClones();
  void SyncClonesHook();
  // Closes every clone from the last to the first (or calls its OnSourceClosing) under the
  // clone lock.
  void CloseClones();
  // Nil without clones; otherwise the clone lock, entered (the caller calls Leave).
  TCriticalSection* LockClones();
  // Target becomes the owner of this container's objects; this container takes fresh ones.
  void HandOverData(TData* target);

  void DoUpdatesApplied();
  // A record buffer initialised with InitRecord and appended; the buffer is freed.
  void AppendBlankRecord();

  TFieldDesc* FindField(std::string_view name) { return FieldDescs->FindField(name); }
  TFieldDesc* FieldByName(std::string_view name) { return FieldDescs->FieldByName(name); }

  // The parsed expression of Filter, nil without one. Defined by the expression unit.
  TExpressionNode* GetFilterExpression() const;
  void DisableFilterStateCache() { NoFilterStateCache = true; }
  void EnableFilterStateCache() { NoFilterStateCache = false; }
  void* GetEvalRecordBuffer() const { return EvalRecordBuffer; }

  // Comparisons of field values, defined with InternalCompareFieldValue.
  int CompareFieldValue(const void* value, Int32 valueLen, Word valueType, TFieldDesc* field,
                        void* recBuf, TCompareOptions options, bool mapped = false);
  int CompareFieldValueNull(const void* value, Int32 valueLen, bool valueIsNull, Word valueType,
                            void* recBuf, TFieldDesc* field, TCompareOptions options,
                            bool mapped = false);
  int CompareFields(void* recBuf1, void* recBuf2, TFieldDesc* field, TCompareOptions options,
                    bool mapped = false);

  // Expression evaluation, defined by the expression unit.
  Variant Eval(TExpressionNode* node, bool& usesCalcFields);
  Variant EvalNode(TExpressionNode* node);
  Variant InternalEval(TExpressionNode* node, TFieldDesc* currentField, const void* currentData,
                       Word currentDataLength, bool& usesCalcFields);
  void CheckFieldConstraint(TFieldDesc* field, void* recordBuffer, const void* fieldData,
                            Word fieldDataLength, TFieldConstraint* constraint);
  void CheckRecordConstraints(void* recordBuffer, TNyObjectList* constraints);

  // --- Layout helpers ---
  Int32 GetFieldDataSize(Word dataType, Word length) const {
    return Meta()->GetFieldDataSize(dataType, length);
  }
  // A descriptor of GetFieldDescClass made for this container's class.
  std::unique_ptr<TFieldDesc> CreateFieldDesc();
  // Lays out the calculated area: offsets, ActualFieldNo, CalcDataSize, CalcRecordSize.
  void InitCalcDataSize();
  void UpdateHasBlobFields();
  void UpdateHasComplexFields();
  // Some descriptor has one of the data types (codes below 256).
  bool HasFieldOfType(std::initializer_list<Word> dataTypes) const;
  // Renames duplicate and empty top-level names: Name, Name_1, Name_2, ..., _0, _1, ...
  void MakeUniqueFieldNames();

  // A RecordSize buffer (Marshal::AllocHGlobal) and its release.
  void AllocRecBuf(void*& recBuf);
  void FreeRecBuf(void* recBuf);

  // The value pointer recBuf + DataOffset, and the length-word pointer (nil without one).
  static void* GetDataOffsets(void* recBuf, const TFieldDesc* field, void*& lenWord);
  // The value buffer of a field, its length and null state; a child field's buffer comes from
  // GetChildField (free it unless noFree), otherwise the slot (noFree true).
  void* GetFieldBufInfo(void* recBuf, TFieldDesc* field, Word& dataLen, bool& isBlank,
                        bool& noFree);
  // Same data type (and Length for dtBytes), the first no BLOB: copyable slot to slot.
  static bool SameFieldLayout(const TFieldDesc* field1, const TFieldDesc* field2);
  // The value buffer of a field after the mapping (GetMappedDataBuf): nil for a null field
  // unless it is complex and not a heap code. Free a buffer with noFree false.
  void* GetMappedFieldBuf(TFieldDesc* field, void* recBuf, Word& dataType, Word& dataLen,
                          bool& isBlank, bool& noFree);
  // The same, answering also the mapped buffer's HasParent and Fixed (false for a copy).
  void* GetMappedFieldBuf(TFieldDesc* field, void* recBuf, Word& dataType, Word& dataLen,
                          bool& isBlank, bool& noFree, bool& hasParent, bool& isFixed);

  // --- Complex values ---
  // Apply the single operation to every complex data field (BLOBs only with withBlobs); create
  // and free do nothing in a clone.
  void CreateComplexFields(void* recBuf, bool withBlobs);
  void FreeComplexFields(void* recBuf, bool withBlobs);
  void CopyComplexFields(void* source, void* dest, bool withBlobs);
  // The fields these visit, in order; for an owner that frees many records at once.
  std::vector<TFieldDesc*> ComplexFields(bool withBlobs) const;

  // --- Child fields ---
  // Hands source and len to the object value for the field's path; nothing without an object.
  void PutChildField(TFieldDesc* field, void* recBuf, const void* source, Word len);
  // The top-level structured field and the path of a child field below it.
  void GetChildFieldPath(TFieldDesc* field, TFieldDesc*& topField, AnsiString& path);
  // Adds child descriptors for the attributes of a structured field's object type.
  void CreateObjectFields(TSharedObject* objectType, TFieldDesc* parentField);

  // --- BLOB and object fields ---
  static void* GetObjectHandle(const void* slot) { return Load<void*>(slot); }
  static void StoreObjectHandle(void* slot, TSharedObject* obj);
  // The shared object whose reference the field holds (nil when none).
  TSharedObject* GetFieldObject(TFieldDesc* field, void* recBuf);
  // The TBlob of a BLOB field; "Field is not BLOB" otherwise, EInvalidCast for another kind of
  // object, an assertion for a nil slot.
  TBlob* GetBlob(TFieldDesc* field, void* recBuf);
  // Stores blob's handle (adds no reference).
  void SetBlob(TFieldDesc* field, void* recBuf, TBlob* blob);
  // The blob CreateComplexField makes for a BLOB field, with one empty piece of capacity bytes
  // (> 0) for the caller to fill, all in one allocation (TBlob::CreateWithContent); the slot
  // takes its reference and must be empty.
  TBlob* CreateBlobWithContent(void* recBuf, TFieldDesc* field, Int32 capacity);
  // Positions, counts and sizes are bytes of the caller's encoding (UTF-16 with unicode).
  UInt32 InternalReadBlob(TBlob* blob, UInt32 position, UInt32 count, void* dest, bool fromRollback,
                          bool unicode);
  UInt32 ReadBlob(TFieldDesc* field, void* recBuf, UInt32 position, UInt32 count, void* dest,
                  bool fromRollback = false, bool unicode = false);
  void InternalWriteBlob(TBlob* blob, UInt32 position, UInt32 count, const void* source,
                         bool unicode);
  // Also clears the field's null indicator.
  void WriteBlob(TFieldDesc* field, void* recBuf, UInt32 position, UInt32 count, const void* source,
                 bool unicode = false);
  // The size applied, in the blob's own encoding.
  UInt32 InternalTruncateBlob(TBlob* blob, UInt32 size, bool unicode);
  // A result of 0 makes the field null.
  void TruncateBlob(TFieldDesc* field, void* recBuf, UInt32 size, bool unicode = false);
  UInt32 InternalGetBlobSize(TBlob* blob, bool fromRollback, bool unicode);
  // 0 for a null field, without touching the blob.
  UInt32 GetBlobSize(TFieldDesc* field, void* recBuf, bool fromRollback = false,
                     bool unicode = false);
  void InternalSetBlobSize(TBlob* blob, UInt32 size, bool fromRollback, bool unicode);
  // Clears the null indicator first.
  void SetBlobSize(TFieldDesc* field, void* recBuf, UInt32 size, bool fromRollback = false,
                   bool unicode = false);
  // Null for a null BLOB, else a byte array 0..size-1 of its content.
  static void BlobToVarBytes(TBlob* blob, Variant& value);

  // ===== Fields =====

  bool Active = false;
  bool Prepared = false;
  bool CachedUpdates = false;
  void* NewCacheRecBuf = nullptr;  // supplied by the owner
  void* OldCacheRecBuf = nullptr;
  TOnSourceClosing OnSourceClosing;
  TOnModifyRecord OnInsertRecord;
  TOnModifyRecord OnDeleteRecord;
  TOnModifyRecord OnUpdateRecord;
  TOnApplyRecord OnApplyRecord;
  TOnModifyRecord OnAfterRevertItem;
  TOnModifyRecord OnAfterApplyUpdates;
  TOnModifyRecord OnBeforeCancelUpdates;
  TOnModifyRecord OnUpdatesApplied;
  bool AutoFieldDescs = true;
  bool TrimFixedChar = false;
  bool TrimVarChar = false;
  // Tolerances of single and double values in InternalCompareFieldValue; a clone has its own.
  TFloatEpsilon FloatEpsilon;
  TOnFieldsChanged OnFieldsChanged;
  TOnFilterRecord OnFilterRecord;
  TOnFilterRecord OnFilterFunc;
  TOnFilterRecord OnFilterExtra;
  TItemTypes FilterItemTypes = 0;
  bool InPostRecord = false;
  bool NoFilterStateCache = false;
  TFilter* Filter = nullptr;  // the own filter, or a clone's source's; made by the in-memory store
  TNyObjectList* Constraints = nullptr;
  TNyObjectList* FieldConstraints = nullptr;
  bool HasBlobFields = false;
  bool HasComplexFields = false;
  TOnGetCachedFields OnGetCachedFields;
  TOnGetCachedBuffer OnGetCachedBuffer;
  Int32 DataSize = 0;
  Int32 RecordSize = 0;
  Int32 CalcDataSize = 0;
  Int32 CalcRecordSize = 0;
  void* EvalRecordBuffer = nullptr;
  TStringHeap* StringHeap = nullptr;
  Int32 RecNoOffset = 0;
  Int32 RecordCount = 0;
  bool Bof = true;  // spelt Bof and Eof because EOF is a C macro
  bool Eof = true;
  TFieldDescs* FieldDescs = nullptr;
  TData* SourceData = nullptr;  // the container whose storage a clone shares
  // The containers that share this one's storage; created on the first clone.
  std::unique_ptr<TList> Clones;

 protected:
  // ----- Links to the expression unit, defined in MemData_Expr_Parse.cpp -----
  // The container's own filter, made (with no text) on first need. Not for a clone.
  TFilter* OwnFilter();
  // When Filter exists and holds a text that is not blank, parses it.
  void ParseFilter();
  // When Filter exists, drops its parsed expression.
  void ClearFilter() noexcept;
  // When the field has a constraint that refers to no other field, checks the new value
  // against it (CheckFieldConstraint); raises the constraint's error.
  void CheckPutFieldConstraint(TFieldDesc* field, void* recBuf, const void* source, Word len);
  // HandOverData's step that moves what this container owns to target, whose pointers already
  // borrow it.
  virtual void PassOwnedObjects(TData* target);

 private:
  // The trim setting for a field.
  bool TrimApplies(bool isFixed) const { return isFixed ? TrimFixedChar : TrimVarChar; }
  // Byte of the null indicator.
  Byte* IndicatorPtr(const TFieldDesc* field, void* recBuf) const;
  void ReadTextField(TFieldDesc* field, const void* text, Word& dataLen, void* dest, bool wide);
  void ReleaseHeapBuf(void* slot);
  // The storage families of PutDataAsVariant that write into the string heap: 8-bit and UTF-16
  // texts (the fixed ones in place) and the heap's byte strings.
  void PutTextAsVariant(void* dataBuf, void* lenWord, Word dataType, Word length,
                        const Variant& value);
  void PutWideTextAsVariant(void* dataBuf, void* lenWord, Word dataType, Word length,
                            const Variant& value);
  void PutHeapBytesAsVariant(void* dataBuf, void* lenWord, const Variant& value);

  // TFilter is whole only in the expression unit, which frees it.
  struct TFilterDelete {
    void operator()(TFilter* filter) const noexcept;
  };
  // Objects owned by a container that is not a clone; the pointers above borrow them.
  struct TOwnedObjects {
    std::unique_ptr<TFieldDescs> fieldDescs;
    std::unique_ptr<TStringHeap> stringHeap;
    std::unique_ptr<TNyObjectList> constraints;
    std::unique_ptr<TNyObjectList> fieldConstraints;
    std::unique_ptr<TFilter, TFilterDelete> filter;
  };
  TOwnedObjects owned_;
  std::unique_ptr<TCriticalSection> clonesLock_;  // guards Clones; created on first use
  std::once_flag clonesLockOnce_;
};
