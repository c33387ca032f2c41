// TData: lifecycle, clones, record layout and field descriptors; the unit-level routines.

#include "memdata/MemData_Data.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "core/BufferUtils.h"
#include "core/CLRClasses_Builders.h"
#include "core/NyFunctions_Bcd.h"
#include "rtl/Locale.h"
#include "rtl/SysUtils.h"

NY_CLASS_IMPL(TSortColumn, TObject)
NY_CLASS_IMPL(TData, TObject)

// ---------------------------------------------------------------------------------------------
// Unit-level values

std::atomic<TWaitHookProc> StartWaitProc{nullptr};
std::atomic<TWaitHookProc> StopWaitProc{nullptr};
std::atomic<THookTextFunc> HookTextFunc{nullptr};

// The hook is loaded once into a local, so another thread that resets it between the test and the
// call cannot cause a call through null. StopWait and GetHookText do the same.
void StartWait() {
  if (TWaitHookProc p = StartWaitProc.load()) p();
}

void StopWait() {
  if (TWaitHookProc p = StopWaitProc.load()) p();
}

// Without a hook the text is empty.
AnsiString GetHookText() {
  if (THookTextFunc f = HookTextFunc.load()) return f();
  return AnsiString();
}

void RaiseDataError(const AnsiString& message) {
  throw Exception(message);
}

// ---------------------------------------------------------------------------------------------
// Line breaks

namespace {

// Unit access through memcpy: the buffers may be unaligned.
template <class C>
struct TNativeUnits {
  static C Get(const C* p, Int32 i) {
    return Load<C>(PtrOffset(p, NativeInt(i) * NativeInt(sizeof(C))));
  }
  static void Put(C* p, Int32 i, C c) {
    Store<C>(PtrOffset(p, NativeInt(i) * NativeInt(sizeof(C))), c);
  }
};

// Works on 16-bit units whose bytes are in the opposite order to the host's. A line feed read as
// 0x0A00 becomes 0x000A before it is compared, and Put swaps it back, so the templates below can
// test for plain 10 and 13.
struct TSwappedUnits {
  static WideChar Get(const WideChar* p, Int32 i) {
    return static_cast<WideChar>(Swap16(Load<Word>(PtrOffset(p, NativeInt(i) * 2))));
  }
  static void Put(WideChar* p, Int32 i, WideChar c) {
    Store<Word>(PtrOffset(p, NativeInt(i) * 2), Swap16(static_cast<Word>(c)));
  }
};

// Copies up to sourceLen units, stopping early at a zero unit, and puts a 13 before each 10 that
// has none. "a", 10, "b" becomes "a", 13, 10, "b" and returns 4. The result leaves out the closing
// zero, which can land at index destCapacity, so dest must have room for destCapacity + 1 units.
template <class C, class U>
Int32 AddCR(const C* source, Int32 sourceLen, C* dest, Int32 destCapacity) {
  Int32 n = 0;
  C prev = 0;
  for (Int32 i = 0; source && i < sourceLen; ++i) {
    const C c = U::Get(source, i);
    if (c == 0) break;
    // prev holds the last source unit, so a line break that is already 13, 10 passes through
    // unchanged.
    if (c == 10 && prev != 13) {
      // The pair needs two free units. Stopping here keeps a 13 from being written without its 10
      // when only one is left.
      if (n + 2 > destCapacity) break;
      U::Put(dest, n++, C(13));
    } else if (n + 1 > destCapacity) {
      break;
    }
    U::Put(dest, n++, c);
    prev = c;
  }
  U::Put(dest, n, C(0));
  return n;
}

// Counts by the same rules as AddCR, including the stop at a zero unit, but with no capacity
// limit. The result leaves out the closing zero, so it is the smallest destCapacity with which
// AddCR copies everything.
template <class C, class U>
Int32 AddCRLength(const C* source, Int32 sourceLen) {
  Int32 n = 0;
  C prev = 0;
  for (Int32 i = 0; source && i < sourceLen; ++i) {
    const C c = U::Get(source, i);
    if (c == 0) break;
    n += (c == 10 && prev != 13) ? 2 : 1;
    prev = c;
  }
  return n;
}

// Unlike AddCR this does not stop at a zero unit: exactly sourceLen units are read unless dest
// fills up first. The closing zero may land at index destCapacity here too, so dest needs one unit
// beyond it.
template <class C, class U>
Int32 RemoveCR(const C* source, Int32 sourceLen, C* dest, Int32 destCapacity) {
  Int32 n = 0;
  for (Int32 i = 0; source && i < sourceLen && n < destCapacity; ++i) {
    const C c = U::Get(source, i);
    // Only a 13 directly followed by 10 is dropped. A lone 13 stays, and so does one in the last
    // position, since nothing past sourceLen is read.
    if (c == 13 && i + 1 < sourceLen && U::Get(source, i + 1) == 10) continue;
    U::Put(dest, n++, c);
  }
  U::Put(dest, n, C(0));
  return n;
}

}  // namespace

Int32 AddCRToLF(const AnsiChar* source, Int32 sourceLen, AnsiChar* dest, Int32 destCapacity) {
  return AddCR<AnsiChar, TNativeUnits<AnsiChar>>(source, sourceLen, dest, destCapacity);
}

Int32 AddCRToLFWide(const WideChar* source, Int32 sourceLen, WideChar* dest, Int32 destCapacity) {
  return AddCR<WideChar, TNativeUnits<WideChar>>(source, sourceLen, dest, destCapacity);
}

Int32 AddCRToLFWideBE(const WideChar* source, Int32 sourceLen, WideChar* dest, Int32 destCapacity) {
  return AddCR<WideChar, TSwappedUnits>(source, sourceLen, dest, destCapacity);
}

Int32 AddCRToLFLength(const AnsiChar* source, Int32 sourceLen) {
  return AddCRLength<AnsiChar, TNativeUnits<AnsiChar>>(source, sourceLen);
}

Int32 AddCRToLFWideLength(const WideChar* source, Int32 sourceLen) {
  return AddCRLength<WideChar, TNativeUnits<WideChar>>(source, sourceLen);
}

Int32 RemoveCRFromCRLF(const AnsiChar* source, Int32 sourceLen, AnsiChar* dest,
                       Int32 destCapacity) {
  return RemoveCR<AnsiChar, TNativeUnits<AnsiChar>>(source, sourceLen, dest, destCapacity);
}

Int32 RemoveCRFromCRLFWide(const WideChar* source, Int32 sourceLen, WideChar* dest,
                           Int32 destCapacity) {
  return RemoveCR<WideChar, TNativeUnits<WideChar>>(source, sourceLen, dest, destCapacity);
}

Int32 RemoveCRFromCRLFWideBE(const WideChar* source, Int32 sourceLen, WideChar* dest,
                             Int32 destCapacity) {
  return RemoveCR<WideChar, TSwappedUnits>(source, sourceLen, dest, destCapacity);
}

// Rounds halves away from zero: 0.125 at scale 2 is scaled to 12.5, becomes 13 and returns 0.13,
// while -0.125 returns -0.13. Zero, subnormal, infinite and NaN values come back unchanged, as
// does any value when scale is not positive.
double RoundToScale(double value, int scale) {
  constexpr double Limit = 1125899906842624.0;  // 2^50
  if (scale <= 0 || std::fpclassify(value) != FP_NORMAL || std::fabs(value) >= Limit) return value;
  const double f = Power10(static_cast<UInt32>(scale));
  const double scaled = value * f;
  // A value already whole after scaling is returned as it came, so the multiplication and division
  // cannot disturb its last bits. An overflow to infinity also leaves it untouched.
  if (!std::isfinite(scaled) || scaled == std::trunc(scaled)) return value;
  const double rounded = value >= 0 ? std::trunc(scaled + 0.5) : std::trunc(scaled - 0.5);
  return rounded / f;
}

// ---------------------------------------------------------------------------------------------
// Creation and destruction

TData::TData() {
  InitObjects();
}

// Close may already turn an open clone back into an owner of fresh objects; the clone branch below
// handles one that is still attached. Each stage has its own try block, so a failure in one does
// not skip the next.
TData::~TData() {
  // Nothing may leave a destructor; the base operations run (see the header).
  try {
    Close();
  } catch (...) {
    // A destructor has no caller to tell.
  }
  // Remembered now because SourceData is cleared below, and the later stages still need to know
  // that the descriptors were not this object's to clear.
  const bool wasClone = IsClone();
  if (wasClone) {
    // A clone that was never opened is still listed by its source; the objects are the
    // source's.
    try {
      SourceData->RemoveClone(this);
    } catch (...) {
      // A destructor has no caller to tell.
    }
    SourceData = nullptr;
    FieldDescs = nullptr;
    StringHeap = nullptr;
    Constraints = nullptr;
    FieldConstraints = nullptr;
    Filter = nullptr;
  }
  try {
    // Clones that did not close themselves would keep pointing at the objects freed below.
    CloseClones();
    // The entry is deleted before the clone lets go, so the list shrinks on each pass and the loop
    // ends. ReleaseSharedData then gives the clone objects of its own in place of the pointers
    // about to dangle.
    while (Clones && Clones->Count() > 0) {
      TData* clone = static_cast<TData*>(Clones->Items(Clones->Count() - 1));
      Clones->Delete(Clones->Count() - 1);
      if (clone->SourceData == this) clone->ReleaseSharedData();
    }
  } catch (...) {
    // A destructor has no caller to tell.
  }
  if (!wasClone) {
    try {
      ClearFields();
    } catch (...) {
      // A destructor has no caller to tell.
    }
  }
  FreeObjects();
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

void TData::InitData() {
  // Both flags true together describe an empty set with no current record.
  Bof = true;
  Eof = true;
  RecordCount = 0;
  RecNoOffset = 0;
}

// Ownership sits in owned_, while the plain pointers are what the rest of the class uses. The
// split lets a clone point at its source's objects while its own owned_ stays empty. No filter
// exists at first.
void TData::InitObjects() {
  owned_.fieldDescs = std::make_unique<TFieldDescs>();
  owned_.stringHeap = std::make_unique<TStringHeap>();
  owned_.constraints = std::make_unique<TNyObjectList>();
  owned_.fieldConstraints = std::make_unique<TNyObjectList>();
  FieldDescs = owned_.fieldDescs.get();
  StringHeap = owned_.stringHeap.get();
  Constraints = owned_.constraints.get();
  FieldConstraints = owned_.fieldConstraints.get();
  owned_.filter.reset();
  Filter = nullptr;
}

// A clone returns at once because its pointers belong to the source. For an owner the pointers are
// nulled along with the objects, so InitObjects or ShareData must set them again before further
// use.
void TData::FreeObjects() {
  if (IsClone()) return;
  owned_.filter.reset();
  Filter = nullptr;
  owned_.fieldConstraints.reset();
  owned_.constraints.reset();
  owned_.fieldDescs.reset();
  owned_.stringHeap.reset();
  FieldConstraints = nullptr;
  Constraints = nullptr;
  FieldDescs = nullptr;
  StringHeap = nullptr;
}

// Active becomes true only after both the internal open and the filter parse succeed. A failed
// parse undoes InternalOpen first; any failure then frees the data and clears the filter. The bare
// throw raises the original error again, since errors from the cleanup are swallowed inside it.
void TData::Open() {
  if (Active) return;
  InitData();
  try {
    InternalOpen();
    try {
      ParseFilter();
    } catch (...) {
      try {
        InternalClose();
      } catch (...) {
        // The filter's failure is raised next; a failed close must not replace it.
      }
      throw;
    }
  } catch (...) {
    try {
      FreeData();
    } catch (...) {
      // The open's failure is raised next; a failed free must not replace it.
    }
    ClearFilter();
    throw;
  }
  Active = true;
}

// Runs each stage even if an earlier one failed, keeps the first error and raises it at the end,
// so the object ends up inactive either way. Clones close first because they use this object's
// data. On an inactive object the data and filter are still released.
void TData::Close() {
  std::exception_ptr failure;
  if (Active) {
    try {
      CloseClones();
    } catch (...) {
      failure = std::current_exception();
    }
    try {
      if (IsClone())
        ReleaseSharedData();
      else
        InternalClose();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  Active = false;
  try {
    FreeData();
    // A clone's descriptors are its source's.
    if (AutoFieldDescs && !Prepared && !IsClone()) ClearFields();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  ClearFilter();
  if (failure) std::rethrow_exception(failure);
}

// The flag is set only after InternalPrepare returns, so a failed prepare leaves the flag as it
// was.
void TData::Prepare() {
  InternalPrepare();
  Prepared = true;
}

// Close keeps the descriptors while Prepared is true, so automatically built ones are cleared here
// instead. The flag drops first and stays down even if a later step throws.
void TData::UnPrepare() {
  if (!Prepared) return;
  Prepared = false;
  if (AutoFieldDescs) ClearFields();
  InternalUnPrepare();
}

// If Close raises an error, Open is not reached and the object stays closed.
void TData::Reopen() {
  Close();
  Open();
}

void TData::DoInsertRecord() {
  if (OnInsertRecord) OnInsertRecord();
}

void TData::DoDeleteRecord() {
  if (OnDeleteRecord) OnDeleteRecord();
}

void TData::DoUpdateRecord() {
  if (OnUpdateRecord) OnUpdateRecord();
}

void TData::DoAfterRevertItem() {
  if (OnAfterRevertItem) OnAfterRevertItem();
}

void TData::DoAfterApplyUpdates() {
  if (OnAfterApplyUpdates) OnAfterApplyUpdates();
}

void TData::DoBeforeCancelUpdates() {
  if (OnBeforeCancelUpdates) OnBeforeCancelUpdates();
}

void TData::DoUpdatesApplied() {
  if (OnUpdatesApplied) OnUpdatesApplied();
}

// action is passed by reference so that the handler can change it; without a handler the caller's
// value stands.
void TData::DoApplyRecord(TUpdateRecKind updateKind, TUpdateRecAction& action, bool lastItem) {
  if (OnApplyRecord) OnApplyRecord(updateKind, action, lastItem);
}

// The record operations from here to DeleteRecord have no base behaviour. A descendant has to
// override those it uses, or the call ends in AbstractError.
void TData::GetRecord(void*) {
  AbstractError();
}
void TData::GetNextRecord(void*) {
  AbstractError();
}
void TData::GetPriorRecord(void*) {
  AbstractError();
}
void TData::PutRecord(void*) {
  AbstractError();
}
void TData::AppendRecord(void*) {
  AbstractError();
}
void TData::InsertRecord(void*) {
  AbstractError();
}
void TData::UpdateRecord(void*) {
  AbstractError();
}
void TData::DeleteRecord() {
  AbstractError();
}

// Moves only the flags; no record is read and RecordCount is not consulted.
void TData::SetToBegin() {
  Bof = true;
  Eof = false;
}

void TData::SetToEnd() {
  Eof = true;
  Bof = false;
}

void TData::AppendBlankRecord() {
  void* recBuf = nullptr;
  // Allocated outside the try block, since there is nothing to free if this fails. After that the
  // buffer is freed whether or not the append succeeds, so AppendRecord must not keep the pointer.
  AllocRecBuf(recBuf);
  try {
    InitRecord(recBuf);
    AppendRecord(recBuf);
  } catch (...) {
    FreeRecBuf(recBuf);
    throw;
  }
  FreeRecBuf(recBuf);
}

// ---------------------------------------------------------------------------------------------
// Bookmarks and sort options

void TData::GetBookmark(TRecBookmark* bookmark) {
  if (bookmark) bookmark->RecNo = GetRecNo();
}

// A record number of -1 marks a bookmark without a position; it and a null bookmark leave the
// current position alone.
void TData::SetToBookmark(TRecBookmark* bookmark) {
  if (bookmark && bookmark->RecNo != -1) SetRecNo(bookmark->RecNo);
}

bool TData::BookmarkValid(TRecBookmark* bookmark) {
  return bookmark && bookmark->RecNo != -1;
}

// Orders by record number alone, so 3 against 7 gives -1. A null bookmark sorts after a real one,
// and two nulls are equal.
int TData::CompareBookmarks(TRecBookmark* bookmark1, TRecBookmark* bookmark2) {
  if (!bookmark1 && !bookmark2) return 0;
  if (!bookmark1) return 1;
  if (!bookmark2) return -1;
  if (bookmark1->RecNo < bookmark2->RecNo) return -1;
  return bookmark1->RecNo > bookmark2->RecNo ? 1 : 0;
}

// The default of 0 selects the locale's case-sensitive collation in the comparison functions.
TCompareOptions TData::GetSortOptions(TSortColumn* sortColumn) {
  switch (sortColumn->SortType) {
    case stCaseInsensitive:
      return coCaseInsensitive;
    case stBinary:
      return coOrdinalCompare;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Clones

void TData::ShareData(TData* source) {
  Close();
  // A clone that was never opened still sits in an earlier source's list.
  if (IsClone()) ReleaseSharedData();
  // A null source is a way to end sharing: by now the object is closed and owns its own objects
  // again.
  if (!source) return;
  try {
    FreeObjects();
    // The objects are shared by pointer, but the sizes, flags and counters that follow are copies.
    // Of these, SyncWithSource later refreshes only Bof, Eof and RecordCount.
    FieldDescs = source->FieldDescs;
    StringHeap = source->StringHeap;
    Constraints = source->Constraints;
    FieldConstraints = source->FieldConstraints;
    Filter = source->Filter;
    Prepared = source->Prepared;
    HasBlobFields = source->HasBlobFields;
    HasComplexFields = source->HasComplexFields;
    DataSize = source->DataSize;
    RecordSize = source->RecordSize;
    CalcDataSize = source->CalcDataSize;
    CalcRecordSize = source->CalcRecordSize;
    EvalRecordBuffer = source->EvalRecordBuffer;
    RecNoOffset = source->RecNoOffset;
    RecordCount = source->RecordCount;
    Bof = source->Bof;
    Eof = source->Eof;
    // Set just before registering, so the handler below can tell how far the sharing got.
    SourceData = source;
    source->AddClone(this);
  } catch (...) {
    // With SourceData set, the full release also removes the list entry. Before that point there
    // is no entry, and new objects are enough to replace the freed or borrowed ones.
    if (SourceData)
      ReleaseSharedData();
    else
      InitObjects();
    throw;
  }
}

// Even if the source fails to remove the entry, the link is cut and fresh empty objects replace
// the borrowed pointers; the error is raised only after that.
void TData::ReleaseSharedData() {
  if (!SourceData) return;
  TData* source = SourceData;
  std::exception_ptr failure;
  try {
    source->RemoveClone(this);
  } catch (...) {
    failure = std::current_exception();
  }
  SourceData = nullptr;
  InitObjects();
  if (failure) std::rethrow_exception(failure);
}

// Ends by syncing this object's own clones, so a change at the top travels down through clones of
// clones.
void TData::SyncWithSource() {
  if (SourceData) {
    Bof = SourceData->Bof;
    Eof = SourceData->Eof;
    RecordCount = SourceData->RecordCount;
  }
  SyncClones();
}

// The list is created with the first clone and holds plain pointers, so it does not keep a clone
// alive. A clone must be removed before it is destroyed.
void TData::AddClone(TData* clone) {
  if (!Clones) Clones = std::make_unique<TList>();
  Clones->Add(clone);
}

void TData::RemoveClone(TData* clone) {
  if (Clones) Clones->Remove(clone);
}

void TData::SyncClones() {
  if (!Clones) return;
  for (int i = 0; i < Clones->Count(); ++i) static_cast<TData*>(Clones->Items(i))->SyncWithSource();
}

void TData::SyncClonesHook() {
  if (!Clones) return;
  for (int i = 0; i < Clones->Count(); ++i)
    static_cast<TData*>(Clones->Items(i))->DoSyncWithSource();
}

// Returns the lock already entered, and the caller has to leave it. Null means there are no clones
// and nothing was locked. call_once keeps two threads from each creating a lock.
TCriticalSection* TData::LockClones() {
  if (!Clones || Clones->Count() == 0) return nullptr;
  std::call_once(clonesLockOnce_, [this] { clonesLock_ = std::make_unique<TCriticalSection>(); });
  clonesLock_->Enter();
  return clonesLock_.get();
}

void TData::CloseClones() {
  if (!Clones) return;
  TCriticalSection* lock = LockClones();
  try {
    // Runs backwards because a closing clone removes itself from this list; going forwards would
    // skip its neighbour. With three clones, if closing index 2 also removes another, Count is 1
    // and index 1 is passed over.
    for (int i = Clones->Count() - 1; i >= 0; --i) {
      if (i >= Clones->Count()) continue;  // a clone's closing took others with it
      TData* clone = static_cast<TData*>(Clones->Items(i));
      // A handler replaces the call to Close, so closing the clone is then up to the handler.
      if (clone->OnSourceClosing)
        clone->OnSourceClosing();
      else
        clone->Close();
    }
  } catch (...) {
    if (lock) lock->Leave();
    throw;
  }
  if (lock) lock->Leave();
}

// Makes target a clone for a moment, to copy pointers and layout values in one go, then promotes
// it to owner. This object ends with new empty objects.
void TData::HandOverData(TData* target) {
  // A clone owns nothing it could hand over.
  NY_ASSERT(!IsClone() && target && target != this, "MemData");
  target->ShareData(this);
  // The link is cut by hand because ReleaseSharedData would give target new empty objects and lose
  // the pointers just copied.
  target->SourceData = nullptr;
  RemoveClone(target);
  PassOwnedObjects(target);
  InitObjects();
}

void TData::PassOwnedObjects(TData* target) {
  // Moving the unique_ptrs leaves the objects at the same addresses, so the plain pointers target
  // copied in ShareData stay valid.
  target->owned_ = std::move(owned_);
  owned_ = TOwnedObjects();
}

// ---------------------------------------------------------------------------------------------
// Field descriptors and record layout

std::unique_ptr<TFieldDesc> TData::CreateFieldDesc() {
  return GetFieldDescClass()->Create(Meta());
}

AnsiString TData::GetArrayItemName(int index) {
  return "[" + IntToStr(index) + "]";
}

// Counts every descriptor, including calculated and nested fields that InitRecordSize gives no
// data bytes.
Int32 TData::GetIndicatorsSize() {
  return FieldDescs->Count() * GetIndicatorSize();
}

void TData::ClearFields() {
  FieldDescs->Clear();
  if (OnFieldsChanged) OnFieldsChanged();
}

void TData::InitFields() {
  if (AutoFieldDescs) {
    // The handler is set aside so that listeners are not told about the empty list in the middle
    // of a rebuild. It is put back on failure too. InitRecordLayout sends the single notification
    // once the offsets are known.
    TOnFieldsChanged saved = std::move(OnFieldsChanged);
    OnFieldsChanged = nullptr;
    try {
      ClearFields();
    } catch (...) {
      OnFieldsChanged = std::move(saved);
      throw;
    }
    OnFieldsChanged = std::move(saved);
    InternalInitFieldDescs();
    if (OnGetCachedFields) OnGetCachedFields();
    // Comes last because the steps before it may still add or rename descriptors.
    MakeUniqueFieldNames();
  }
  // These flags are refreshed for descriptors supplied by hand as well as for those built
  // automatically.
  UpdateHasBlobFields();
  UpdateHasComplexFields();
}

// Only top-level fields are renamed. Three fields named "ID" with FieldNo 1, 4 and 6 become "ID",
// then "ID" plus the separator and 1, then the same with 2. Nameless fields are all numbered,
// starting from 0, even when there is just one.
void TData::MakeUniqueFieldNames() {
  std::vector<TFieldDesc*> list;
  for (int i = 0; i < FieldDescs->Count(); ++i) {
    TFieldDesc* fd = FieldDescs->Items(i);
    if (fd && !fd->ParentField()) list.push_back(fd);
  }
  // Sorting puts equal names, ignoring case, next to each other for the pass below. FieldNo breaks
  // ties, so the field with the lowest number is the one that keeps its name.
  std::sort(list.begin(), list.end(), [](const TFieldDesc* a, const TFieldDesc* b) {
    const int c = AnsiCompareText(a->Name, b->Name);
    return c != 0 ? c < 0 : a->FieldNo < b->FieldNo;
  });
  // Marking is finished before any renaming starts, because it compares neighbours by their
  // original names.
  for (size_t i = 1; i < list.size(); ++i) {
    if (AnsiSameText(list[i - 1]->Name, list[i]->Name)) {
      list[i - 1]->DuplicateName = true;
      list[i]->DuplicateName = true;
    }
  }
  // Each run of equal names is one group: its first descriptor keeps the name, the others are
  // numbered. The group is told by the original name itself, so that a numbered name of the
  // previous group (or a number pushed past one already in use) never ends a group early.
  int n = 0;
  AnsiString groupName;
  for (TFieldDesc* fd : list) {
    if (!fd->DuplicateName && !fd->Name.empty()) {
      n = 0;
      continue;
    }
    if (n > 0 && !AnsiSameText(groupName, fd->Name)) n = 0;
    if (n == 0 && !fd->Name.empty()) {
      groupName = fd->Name;
      n = 1;
      continue;
    }
    if (n == 0) groupName = fd->Name;
    AnsiString name = fd->Name + UniqueNameSeparator + IntToStr(n);
    // A field may already bear the numbered name. If the one with 1 is taken, the duplicate gets 2
    // and the next starts from 3.
    while (FieldDescs->FindField(name)) {
      ++n;
      name = fd->Name + UniqueNameSeparator + IntToStr(n);
    }
    fd->Name = name;
    ++n;
  }
}

// Lays the stored fields end to end from offset 0 in list order, skipping calculated fields and
// those with a parent. The room for indicators is added after the data.
void TData::InitRecordSize() {
  DataSize = 0;
  for (int i = 0; i < FieldDescs->Count(); ++i) {
    TFieldDesc* fd = FieldDescs->Items(i);
    if (!fd || fd->FieldDescKind == fdkCalculated || fd->HasParent()) continue;
    Int32 pad = 0;
    fd->Offset = DataSize;
    // Wide strings start at even offsets. After a 3-byte field one moves from 3 to 4, and pad adds
    // the skipped byte to DataSize; without it the next field would overlap the string's last
    // byte.
    if (fd->DataType() == dtWideString && (fd->Offset & 1)) {
      ++fd->Offset;
      pad = 1;
    }
    // Fields with a stored length keep it in the two bytes before the data. DataSize grows by Size
    // alone, so Size has to include those two bytes.
    fd->DataOffset = fd->Offset + (fd->HasValueLen() ? 2 : 0);
    DataSize += fd->Size + pad;
  }
  RecordSize = GetIndicatorsSize() + DataSize;
  // An even size, such as 18 for 17, also makes the calculated fields start at an even offset.
  if (RecordSize & 1) ++RecordSize;
}

// Must run after InitRecordSize, because calculated fields are placed behind the stored record,
// from RecordSize on. With RecordSize 18, a 3-byte field sits at 18 and a wide string after it
// moves from 21 to 22.
void TData::InitCalcDataSize() {
  CalcDataSize = 0;
  Int32 count = 0;
  for (int i = 0; i < FieldDescs->Count(); ++i) {
    TFieldDesc* fd = FieldDescs->Items(i);
    if (!fd || fd->FieldDescKind != fdkCalculated) continue;
    Int32 pad = 0;
    fd->Offset = RecordSize + CalcDataSize;
    if (fd->DataType() == dtWideString && (fd->Offset & 1)) {
      ++fd->Offset;
      pad = 1;
    }
    fd->DataOffset = fd->Offset + (fd->HasValueLen() ? 2 : 0);
    CalcDataSize += fd->Size + pad;
    // Calculated fields get their own numbering from 1, independent of their place in the full
    // list.
    fd->ActualFieldNo = ++count;
  }
  // Covers only the calculated part, so a buffer holding both parts needs RecordSize plus this.
  CalcRecordSize = count * GetIndicatorSize() + CalcDataSize;
  if (CalcRecordSize > 0 && (CalcRecordSize & 1)) ++CalcRecordSize;
}

// The order is fixed: sizes need the final descriptors, and calculated offsets need RecordSize.
// Listeners are told last, when the offsets are valid.
void TData::InitRecordLayout() {
  InitFields();
  InitRecordSize();
  InitCalcDataSize();
  if (OnFieldsChanged) OnFieldsChanged();
}

void TData::UpdateHasBlobFields() {
  HasBlobFields = false;
  for (int i = 0; i < FieldDescs->Count() && !HasBlobFields; ++i) {
    const TFieldDesc* fd = FieldDescs->Items(i);
    HasBlobFields = fd && fd->IsBlob();
  }
}

void TData::UpdateHasComplexFields() {
  HasComplexFields = false;
  for (int i = 0; i < FieldDescs->Count() && !HasComplexFields; ++i) {
    const TFieldDesc* fd = FieldDescs->Items(i);
    HasComplexFields = fd && fd->IsComplex();
  }
}

// Data types of 256 and above never match, even if the caller lists them.
bool TData::HasFieldOfType(std::initializer_list<Word> dataTypes) const {
  for (int i = 0; i < FieldDescs->Count(); ++i) {
    const TFieldDesc* fd = FieldDescs->Items(i);
    if (!fd || fd->DataType() >= 256) continue;
    if (std::find(dataTypes.begin(), dataTypes.end(), fd->DataType()) != dataTypes.end())
      return true;
  }
  return false;
}

// The layout must have been computed first, since RecordSize sets the length. Calculated fields
// lie past the end of this buffer.
void TData::AllocRecBuf(void*& recBuf) {
  recBuf = Marshal::AllocHGlobal(RecordSize);
}

void TData::FreeRecBuf(void* recBuf) {
  Marshal::FreeHGlobal(recBuf);
}

// Both results point into recBuf and live only as long as it does. lenWord is null for a field
// without a stored length, so test it before use.
void* TData::GetDataOffsets(void* recBuf, const TFieldDesc* field, void*& lenWord) {
  lenWord = field->HasValueLen() ? PtrOffset(recBuf, field->Offset) : nullptr;
  return PtrOffset(recBuf, field->DataOffset);
}

// Blobs never count as alike. Length matters only for dtBytes, where 8 and 16 bytes differ; other
// types match on data type alone.
bool TData::SameFieldLayout(const TFieldDesc* field1, const TFieldDesc* field2) {
  if (field1->DataType() != field2->DataType() || field1->IsBlob()) return false;
  return field1->DataType() != dtBytes || field1->Length == field2->Length;
}
