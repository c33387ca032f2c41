// Record layout, descriptors, lifecycle and clones of the record container.

#include "memdata/MemData_Data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memdata/MemData_Fake.h"

// Builds containers from lists of field definitions and checks what TData, reached through its
// subclass TFakeData, computes and does with them. InitRecordLayout creates the descriptors and
// sets offsets and sizes; the TTestRecord buffers are made after it, and null indicators are read
// and written in them. Lifecycle tests drive Open, Close and Prepare through success and failure
// by means of the counters and failure switches of TFakeData. Clone tests attach containers to a
// source whose descriptors and string heap they share, so the order in which the objects are
// destroyed matters there. The last tests call free functions for line breaks, rounding and error
// raising.
NY_CLASS_IMPL(TFakeData, TData)

namespace {

TFieldDesc* Field(TData& data, const char* name) {
  return data.FieldByName(name);
}

// ---------------------------------------------------------------------------------------------
// Layout

TEST(DataLayout, SlotsIndicatorsAndEvenWideStrings) {
  // The Int32 fills bytes 0 to 3, so w starts at 4. Its slot has a 2-byte prefix, which puts the
  // characters at 6, and room for one unit more than declared: 2 + (3 + 1) * 2 = 10. That ends at
  // 14, where the Int16 brings DataSize to 16.
  TFakeData data({{"a", dtInt32}, {"w", dtWideString, 3}, {"s", dtInt16}});
  data.InitRecordLayout();
  EXPECT_EQ(Field(data, "a")->Offset, 0);
  EXPECT_EQ(Field(data, "w")->Offset, 4);
  EXPECT_EQ(Field(data, "w")->DataOffset, 6);
  EXPECT_EQ(Field(data, "w")->Size, 10);
  EXPECT_EQ(Field(data, "s")->Offset, 14);
  EXPECT_EQ(data.DataSize, 16);
  EXPECT_EQ(data.RecordSize, 20);  // 16 + 3 indicators, rounded up to even
  EXPECT_EQ(data.CalcRecordSize, 0);

  // The indicator of field n is the byte at DataSize + n - 1.
  TTestRecord rec(data);
  // A new record starts with each indicator at 1, which means null. Clearing w, the second field,
  // must touch byte 16 + 2 - 1 = 17 alone, so s still reads as null afterwards.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rec.Bytes()[16 + i], 1) << i;
  data.SetNull(Field(data, "w"), rec.Buf(), false);
  EXPECT_EQ(rec.Bytes()[17], 0);
  EXPECT_FALSE(data.GetNull(Field(data, "w"), rec.Buf()));
  EXPECT_TRUE(data.GetNull(Field(data, "s"), rec.Buf()));
}

TEST(DataLayout, WideStringPadByte) {
  struct Case {
    std::vector<TFieldDef> defs;
    Int32 wideOffset;
    Int32 dataSize;
  };
  // Wide slots start on even offsets so that their 16-bit units are aligned. In the first case the
  // Int8 ends at 1, the slot moves to 2 and takes 2 + 2 * 2 = 6 bytes, giving 8. In the second the
  // string needs 2 + 2 + 1 = 5 bytes, the slot moves to 6 and ends at 12.
  const Case cases[] = {
      {{{"i", dtInt8}, {"w", dtWideString, 1}}, 2, 8},
      {{{"s", dtString, 2}, {"w", dtWideString, 1}}, 6, 12},  // pad byte after the 5-byte slot
      {{{"b", dtBool}, {"w", dtWideString, 0}}, 2, 6},
  };
  for (const Case& c : cases) {
    TFakeData data(c.defs);
    data.InitRecordLayout();
    EXPECT_EQ(Field(data, "w")->Offset, c.wideOffset);
    EXPECT_EQ(Field(data, "w")->DataOffset, c.wideOffset + 2);
    EXPECT_EQ(data.DataSize, c.dataSize);
  }
}

TEST(DataLayout, CalculatedArea) {
  TFakeData data({{"id", dtInt32},
                  {"c1", dtInt16, 0, 0, false, fdkCalculated},
                  {"name", dtString, 3},
                  {"c2", dtWideString, 2, 0, false, fdkCalculated}});
  data.InitRecordLayout();
  // Data area: id 0..3, name 4..9; 4 indicators; RecordSize 14.
  EXPECT_EQ(data.DataSize, 10);
  // Calculated fields take no room in the data area but still count for its indicators: 10 bytes
  // of data plus one byte for each of the 4 fields.
  EXPECT_EQ(data.RecordSize, 14);
  EXPECT_EQ(Field(data, "name")->Offset, 4);
  // Calculated area behind the record: c1 at 14 (2 bytes), c2 at 16 (even already, 8 bytes).
  EXPECT_EQ(Field(data, "c1")->Offset, 14);
  // ActualFieldNo counts the calculated fields among themselves, from 1. It selects the indicator
  // in the calculated area, where the number within the whole field list would point too far.
  EXPECT_EQ(Field(data, "c1")->ActualFieldNo, 1);
  EXPECT_EQ(Field(data, "c2")->Offset, 16);
  EXPECT_EQ(Field(data, "c2")->DataOffset, 18);
  EXPECT_EQ(Field(data, "c2")->ActualFieldNo, 2);
  // 2 bytes for c1 plus 2 + (2 + 1) * 2 = 8 for c2. No pad byte is needed because c2 already
  // starts at the even offset 16.
  EXPECT_EQ(data.CalcDataSize, 10);
  EXPECT_EQ(data.CalcRecordSize, 12);  // 2 indicators + 10

  TTestRecord rec(data);
  // InitRecord leaves calculated fields alone; their indicators sit behind the calculated
  // values.
  TFieldDesc* c2 = Field(data, "c2");
  // The indicator of c2 is at RecordSize + CalcDataSize + ActualFieldNo - 1 = 14 + 10 + 2 - 1 =
  // 25. 0xCC shows a byte that nothing has written yet, so a calculated field is neither null nor
  // filled until its owner says so.
  EXPECT_EQ(rec.Bytes()[14 + 10 + 1], 0xCC);
  data.SetNull(c2, rec.Buf(), false);
  EXPECT_EQ(rec.Bytes()[14 + 10 + 1], 0);
  EXPECT_FALSE(data.GetNull(c2, rec.Buf()));
  data.SetNull(c2, rec.Buf(), true);
  EXPECT_EQ(rec.Bytes()[14 + 10 + 1], 1);
  EXPECT_TRUE(data.GetNull(c2, rec.Buf()));
  EXPECT_EQ(rec.Bytes()[10 + 3], 0xCC);  // its byte in the first indicator area is unused
}

TEST(DataLayout, OddCalculatedRecordSizeIsRoundedUp) {
  TFakeData data({{"id", dtInt32}, {"c", dtInt32, 0, 0, false, fdkCalculated}});
  data.InitRecordLayout();
  EXPECT_EQ(data.CalcDataSize, 4);
  EXPECT_EQ(data.CalcRecordSize, 6);  // 1 + 4 = 5, rounded up
}

TEST(DataLayout, StorageFlagsAndTypeSets) {
  // A short string lives inside the record and sets neither flag. An extended string keeps data
  // outside and sets only HasComplexFields, while a memo sets both, so testing HasBlobFields alone
  // misses extended strings.
  TFakeData plain({{"a", dtInt32}, {"b", dtString, 5}});
  plain.InitRecordLayout();
  EXPECT_FALSE(plain.HasBlobFields);
  EXPECT_FALSE(plain.HasComplexFields);
  EXPECT_TRUE(plain.HasFieldOfType({dtString, dtMemo}));
  EXPECT_FALSE(plain.HasFieldOfType({dtMemo}));

  TFakeData heap({{"a", dtExtString, 5}});
  heap.InitRecordLayout();
  EXPECT_FALSE(heap.HasBlobFields);
  EXPECT_TRUE(heap.HasComplexFields);

  TFakeData blob({{"a", dtInt32}, {"m", dtMemo}});
  blob.InitRecordLayout();
  EXPECT_TRUE(blob.HasBlobFields);
  EXPECT_TRUE(blob.HasComplexFields);
}

TEST(DataLayout, DescriptorsAndHelpers) {
  TFakeData data({{"a", dtBytes, 4}, {"b", dtBytes, 4}, {"c", dtBytes, 6}, {"m", dtBlob}});
  data.InitRecordLayout();
  // The caller owns the new descriptor. It knows the class of its container at once, but its
  // ActualFieldNo stays -1 because it has not been through a layout.
  std::unique_ptr<TFieldDesc> fd = data.CreateFieldDesc();
  EXPECT_EQ(fd->DataClass(), TFakeData::StaticClass());
  EXPECT_EQ(fd->ActualFieldNo, -1);
  EXPECT_EQ(data.GetArrayItemName(7), "[7]");
  EXPECT_TRUE(TData::SameFieldLayout(Field(data, "a"), Field(data, "b")));
  EXPECT_FALSE(TData::SameFieldLayout(Field(data, "a"), Field(data, "c")));
  // A blob field does not match even itself, so a True result says more than that type and size
  // agree.
  EXPECT_FALSE(TData::SameFieldLayout(Field(data, "m"), Field(data, "m")));
  // Even an empty string needs 3 bytes: the 2-byte prefix and one byte beyond the declared length.
  EXPECT_EQ(data.GetFieldDataSize(dtString, 0), 3);
}

// A container whose ClearFields can be made to fail.
class TFailingClear : public TFakeData {
 public:
  using TFakeData::TFakeData;
  // Throws before the inherited call, so a failing ClearFields leaves the descriptors as they
  // were.
  void ClearFields() override {
    if (fail) throw Exception("clear failed");
    TFakeData::ClearFields();
  }
  bool fail = false;
};

TEST(DataLayout, FieldsChangedHookRunsOnceAfterTheLayout) {
  int calls = 0;  // before data: its destructor closes it, which runs the hook once more
  TFailingClear data({{"a", dtInt32}});
  data.OnFieldsChanged = [&] { ++calls; };
  data.InitRecordLayout();
  // InitFields starts with ClearFields, which would run the hook on its own. The hook is held back
  // during that step, so listeners see one call, when the new fields are in place.
  EXPECT_EQ(calls, 1);  // not from the ClearFields inside InitFields
  EXPECT_EQ(data.FieldDescs->Count(), 1);
  data.fail = true;
  // The exception leaves InitFields while the hook is still put aside. Unless it is restored on
  // that path too, the container would stop reporting field changes for the rest of its life.
  EXPECT_THROW(data.InitFields(), Exception);
  ASSERT_TRUE(bool(data.OnFieldsChanged));  // restored after the failure
  data.fail = false;
  // Called directly, with no InitFields around it, ClearFields does run the hook, which gives the
  // second call.
  data.ClearFields();
  EXPECT_EQ(calls, 2);
}

// ---------------------------------------------------------------------------------------------
// Unique names

std::vector<std::string> NamesAfterInit(std::vector<const char*> names) {
  std::vector<TFieldDef> defs;
  for (const char* n : names) defs.push_back({n, dtInt32});
  TFakeData data(defs);
  // Names are made unique by InitFields, so no layout is needed. They are copied out because the
  // descriptors go away with the local container.
  data.InitFields();
  std::vector<std::string> out;
  for (int i = 0; i < data.FieldDescs->Count(); ++i) out.push_back(data.FieldDescs->Items(i)->Name);
  return out;
}

TEST(DataUniqueNames, Table) {
  using V = std::vector<std::string>;
  struct Case {
    std::vector<const char*> in;
    V out;
  };
  // The first of several equal names keeps its name and later ones get a number, skipping numbers
  // already taken: ID, ID_1, ID gives ID_2 for the third. Names are compared without regard to
  // case but keep their own spelling, so id, ID, Id becomes id, ID_1, Id_2. Empty names are
  // numbered from 0.
  const Case cases[] = {
      {{"ID", "ID"}, V{"ID", "ID_1"}},
      {{"ID", "ID_1", "ID"}, V{"ID", "ID_1", "ID_2"}},
      {{"id", "name", "ID", "Id"}, V{"id", "name", "ID_1", "Id_2"}},
      {{"", ""}, V{"_0", "_1"}},
      {{"a", "b", "c"}, V{"a", "b", "c"}},
      // One empty name followed by a group of equal names: the group's first keeps its name.
      {{"", "A", "A"}, V{"_0", "A", "A_1"}},
      // Two groups back to back.
      {{"A", "B", "A", "B"}, V{"A", "B", "A_1", "B_1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(NamesAfterInit(c.in), c.out);
}

TEST(DataUniqueNames, NumbersPastTenStayUnique) {
  // X_1 .. X_9 are taken, so the second X becomes X_10 and the third X_11.
  std::vector<const char*> in = {"X",   "X_1", "X_2", "X_3", "X_4", "X_5",
                                 "X_6", "X_7", "X_8", "X_9", "X",   "X"};
  // A candidate has to be compared with the whole list, not just with the other X fields, or X_1
  // would be handed out a second time.
  std::vector<std::string> out = NamesAfterInit(in);
  EXPECT_EQ(out[0], "X");
  EXPECT_EQ(out[10], "X_10");
  EXPECT_EQ(out[11], "X_11");
}

TEST(DataUniqueNames, ChildFieldsAreLeftAlone) {
  TFakeData data({{"P", 35}, {"P", dtInt32}});
  data.AutoFieldDescs = false;
  data.InternalInitFieldDescs();
  // The parent is set before the names are made unique. As two top-level fields they would become
  // P and P_1; a child only shares a name with a field of another level.
  data.FieldDescs->Items(1)->SetParentField(data.FieldDescs->Items(0));
  data.MakeUniqueFieldNames();
  EXPECT_EQ(data.FieldDescs->Items(0)->Name, "P");
  EXPECT_EQ(data.FieldDescs->Items(1)->Name, "P");
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

TEST(DataLifecycle, NewContainer) {
  TFakeData data;
  EXPECT_FALSE(data.Active);
  EXPECT_FALSE(data.Prepared);
  // With no records both ends are reached at once, so BOF and EOF hold together and the record
  // number is -1.
  EXPECT_TRUE(data.GetBOF());
  EXPECT_TRUE(data.GetEOF());
  EXPECT_EQ(data.GetRecordCount(), 0);
  EXPECT_EQ(data.GetRecNo(), -1);
  EXPECT_TRUE(data.AutoFieldDescs);
  EXPECT_FALSE(data.TrimFixedChar);
  EXPECT_FALSE(data.TrimVarChar);
  EXPECT_NE(data.FieldDescs, nullptr);
  EXPECT_NE(data.StringHeap, nullptr);
  EXPECT_EQ(data.Filter, nullptr);
  // No clone list exists yet, so there is no lock to enter and the result is null. A caller may
  // leave the lock only when it got one.
  EXPECT_EQ(data.LockClones(), nullptr);
  EXPECT_STREQ(data.ClassName(), "TFakeData");
}

TEST(DataLifecycle, OpenCloseAndPrepare) {
  int changed = 0;  // before data: its destructor closes it, which runs the hook once more
  TFakeData data({{"a", dtInt32}});
  data.OnFieldsChanged = [&] { ++changed; };
  data.Open();
  EXPECT_TRUE(data.Active);
  EXPECT_EQ(data.FieldDescs->Count(), 1);
  data.Open();  // already open: nothing
  EXPECT_EQ(data.OpenCalls, 1);
  data.Close();
  EXPECT_FALSE(data.Active);
  EXPECT_EQ(data.CloseCalls, 1);
  EXPECT_EQ(data.FieldDescs->Count(), 0);  // cleared: not prepared
  // Close of a closed container still frees the data.
  const int freed = data.FreeDataCalls;
  data.Close();
  EXPECT_EQ(data.FreeDataCalls, freed + 1);
  EXPECT_EQ(data.CloseCalls, 1);

  // A prepared container keeps its descriptors across Close; UnPrepare clears them.
  data.Prepare();
  EXPECT_TRUE(data.Prepared);
  // Open on a prepared container uses the descriptors that Prepare made, and the Close after it
  // must not drop them.
  data.Open();
  data.Close();
  EXPECT_EQ(data.FieldDescs->Count(), 1);
  data.UnPrepare();
  EXPECT_FALSE(data.Prepared);
  EXPECT_EQ(data.FieldDescs->Count(), 0);
  EXPECT_GT(changed, 0);

  data.FailPrepare = true;
  // Prepared may become True only once the preparation has succeeded, so the exception leaves it
  // False.
  EXPECT_THROW(data.Prepare(), Exception);
  EXPECT_FALSE(data.Prepared);
}

TEST(DataLifecycle, FailedOpenLeavesTheContainerClosed) {
  TFakeData data({{"a", dtInt32}});
  data.FailOpen = true;
  // Set to the wrong value on purpose: Bof can be True after the failed Open only if the error
  // path resets the position.
  data.Bof = false;
  EXPECT_THROW(data.Open(), Exception);
  EXPECT_FALSE(data.Active);
  EXPECT_TRUE(data.Bof);
  EXPECT_GE(data.FreeDataCalls, 1);
}

TEST(DataLifecycle, AbstractOperationsRaise) {
  TFakeData data({{"a", dtInt32}});
  data.InitRecordLayout();
  TTestRecord rec(data);
  struct Op {
    const char* name;
    std::function<void()> call;
  };
  // TFakeData implements GetRecord, PutRecord, UpdateRecord and AppendRecord only.
  const Op ops[] = {
      {"GetNextRecord", [&] { data.GetNextRecord(rec.Buf()); }},
      {"GetPriorRecord", [&] { data.GetPriorRecord(rec.Buf()); }},
      {"InsertRecord", [&] { data.InsertRecord(rec.Buf()); }},
      {"DeleteRecord", [&] { data.DeleteRecord(); }},
  };
  // An operation that returns normally reaches ADD_FAILURE. The loop then goes on, so one run
  // names each operation that did not raise.
  for (const Op& op : ops) {
    try {
      op.call();
      ADD_FAILURE() << op.name;
    } catch (const EAbstractError& e) {
      EXPECT_EQ(e.Message, "Abstract method called") << op.name;
    }
  }
}

TEST(DataLifecycle, HooksAndDefaults) {
  TFakeData data;
  int calls = 0;
  // The weights 1, 10 and 100 give each hook its own decimal digit, so a missed or doubled call
  // shows which hook it was.
  data.OnInsertRecord = [&] { calls += 1; };
  data.OnDeleteRecord = [&] { calls += 10; };
  data.OnUpdateRecord = [&] { calls += 100; };
  data.DoInsertRecord();
  data.DoDeleteRecord();
  data.DoUpdateRecord();
  EXPECT_EQ(calls, 111);
  TUpdateRecAction action = urFail;
  // The action is passed by reference and the hook decides it. Here a delete with last set turns
  // urFail into urApplied; another kind, or last unset, would give urSkip.
  data.OnApplyRecord = [](TUpdateRecKind kind, TUpdateRecAction& a, bool last) {
    a = (kind == ukDelete && last) ? urApplied : urSkip;
  };
  data.DoApplyRecord(ukDelete, action, true);
  EXPECT_EQ(action, urApplied);
  EXPECT_EQ(data.GetUpdateStatus(), isUnmodified);
  EXPECT_EQ(data.GetUpdateResult(), urNone);
  EXPECT_FALSE(data.UpdatesPending());
  EXPECT_TRUE(data.IsFullReopen());
  // SetToEnd and SetToBegin each write both flags, so the container does not stand at both ends
  // after a move.
  data.SetToEnd();
  EXPECT_TRUE(data.Eof);
  EXPECT_FALSE(data.Bof);
  data.SetToBegin();
  EXPECT_TRUE(data.Bof);
  EXPECT_FALSE(data.Eof);
}

TEST(DataLifecycle, BookmarksAndSortOptions) {
  TFakeData data;
  TRecBookmark b3{0, nullptr, 3}, b5{0, nullptr, 5}, none{0, nullptr, -1};
  EXPECT_EQ(data.CompareBookmarks(nullptr, nullptr), 0);
  // A missing bookmark sorts behind an existing one and two missing ones are equal, which keeps
  // the comparison consistent in both directions. Otherwise the record numbers decide.
  EXPECT_EQ(data.CompareBookmarks(nullptr, &b3), 1);
  EXPECT_EQ(data.CompareBookmarks(&b3, nullptr), -1);
  EXPECT_EQ(data.CompareBookmarks(&b3, &b5), -1);
  EXPECT_EQ(data.CompareBookmarks(&b5, &b3), 1);
  EXPECT_EQ(data.CompareBookmarks(&b5, &b5), 0);
  EXPECT_TRUE(data.BookmarkValid(&b3));
  EXPECT_FALSE(data.BookmarkValid(&none));
  EXPECT_FALSE(data.BookmarkValid(nullptr));
  TRecBookmark taken{7, nullptr, 9};
  // The old number 9 is overwritten with the current position, which is -1 because the container
  // is not open.
  data.GetBookmark(&taken);
  EXPECT_EQ(taken.RecNo, -1);

  TSortColumn col;
  col.SortType = stCaseInsensitive;
  EXPECT_EQ(data.GetSortOptions(&col), coCaseInsensitive);
  col.SortType = stBinary;
  EXPECT_EQ(data.GetSortOptions(&col), coOrdinalCompare);
  col.SortType = stCaseSensitive;
  // Case-sensitive comparison is the default and is expressed by no option at all, so 0 is a valid
  // result here, not a failure.
  EXPECT_EQ(data.GetSortOptions(&col), 0);
}

// ---------------------------------------------------------------------------------------------
// Clones

TEST(DataClones, ShareAndRelease) {
  TFakeData source({{"a", dtInt32}, {"m", dtMemo}});
  source.Open();
  source.RecordCount = 4;
  {
    TFakeData clone;
    clone.ShareData(&source);
    EXPECT_TRUE(clone.IsClone());
    // The pointers are equal: a clone uses the objects of its source and does not own them, so it
    // must not free them.
    EXPECT_EQ(clone.FieldDescs, source.FieldDescs);
    EXPECT_EQ(clone.StringHeap, source.StringHeap);
    EXPECT_EQ(clone.RecordSize, source.RecordSize);
    EXPECT_TRUE(clone.HasBlobFields);
    EXPECT_EQ(clone.RecordCount, 4);
    // Sharing does not open a clone; a subclass that wants this has to set Active itself.
    EXPECT_FALSE(clone.Active);
    ASSERT_NE(source.Clones, nullptr);
    EXPECT_EQ(source.Clones->Count(), 1);

    source.RecordCount = 6;
    source.Eof = false;
    // Pushes the current record count and end flags of the source to its clones, which took their
    // values when they were attached.
    source.SyncClones();
    EXPECT_EQ(clone.RecordCount, 6);
    EXPECT_FALSE(clone.Eof);

    // With a clone attached the lock comes back already entered, so it has to be left by the
    // caller.
    TCriticalSection* lock = source.LockClones();
    ASSERT_NE(lock, nullptr);
    lock->Leave();

    clone.ReleaseSharedData();
    EXPECT_FALSE(clone.IsClone());
    EXPECT_NE(clone.FieldDescs, source.FieldDescs);
    EXPECT_EQ(source.Clones->Count(), 0);
    // Attached again so that the end of the block destroys a clone that is still sharing. Its
    // destructor must leave the list without freeing what belongs to the source.
    clone.ShareData(&source);
  }
  // Destroying the clone left the source's descriptors and its list intact.
  EXPECT_EQ(source.Clones->Count(), 0);
  EXPECT_EQ(source.FieldDescs->Count(), 2);
  EXPECT_EQ(source.FindField("m")->DataType(), dtMemo);
}

// A clone that, like the in-memory store's, is open while it shows its source.
class TOpenClone : public TFakeData {
 public:
  explicit TOpenClone(std::vector<int>* log, int id) : log_(log), id_(id) {}
  // Closes while the object is still a TOpenClone. In a base destructor a virtual call would no
  // longer reach the ReleaseSharedData below.
  ~TOpenClone() override { Close(); }
  void ShareData(TData* source) override {
    // The inherited call comes first because it leaves a clone closed.
    TData::ShareData(source);
    Active = true;
  }
  void ReleaseSharedData() override {
    log_->push_back(id_);
    Active = false;
    TData::ReleaseSharedData();
  }

 private:
  std::vector<int>* log_;
  int id_;
};

TEST(DataClones, ClosingTheSourceClosesClonesFromTheLast) {
  std::vector<int> log;
  TFakeData source({{"a", dtInt32}});
  source.Open();
  // Declared after source and log, so the clones are destroyed first, while both still exist for
  // their Close calls.
  TOpenClone c1(&log, 1), c2(&log, 2), c3(&log, 3);
  c1.ShareData(&source);
  c2.ShareData(&source);
  c3.ShareData(&source);
  int hookCalls = 0;
  // A clone with this hook is told about the closing instead of being released, which is why 2 is
  // missing from the log. The others go from the last to the first, so entries leaving the list do
  // not shift those still to be visited.
  c2.OnSourceClosing = [&] { ++hookCalls; };
  source.Close();
  EXPECT_EQ(log, (std::vector<int>{3, 1}));
  EXPECT_EQ(hookCalls, 1);
  EXPECT_FALSE(c1.Active);
  EXPECT_FALSE(c3.Active);
  EXPECT_TRUE(c2.IsClone());
  ASSERT_NE(source.Clones, nullptr);
  EXPECT_EQ(source.Clones->Count(), 1);  // the clone with the hook stays
  c2.OnSourceClosing = nullptr;
  // The owner of the hook has to end the sharing itself; this Close takes the last entry off the
  // list.
  c2.Close();
  EXPECT_EQ(source.Clones->Count(), 0);
}

TEST(DataClones, DestroyingTheSourceDetachesItsClones) {
  std::vector<int> log;
  // Outlives the source on purpose. The empty hook keeps the closing source from releasing the
  // clone, so the destructor must detach it, or the clone would keep pointers to freed
  // descriptors.
  TOpenClone clone(&log, 1);
  {
    TFakeData source({{"a", dtInt32}});
    source.Open();
    clone.ShareData(&source);
    clone.OnSourceClosing = [] {};  // does not close itself
  }
  EXPECT_FALSE(clone.IsClone());
  ASSERT_NE(clone.FieldDescs, nullptr);
  EXPECT_EQ(clone.FieldDescs->Count(), 0);  // fresh objects of its own
}

TEST(DataClones, HandOverData) {
  TFakeData source({{"a", dtInt32}});
  source.Open();
  TFieldDescs* descs = source.FieldDescs;
  {
    TFakeData target;
    // Ownership moves: the target gets the very same descriptor object and is no clone, while the
    // source continues with new, empty objects.
    source.HandOverData(&target);
    EXPECT_FALSE(target.IsClone());
    EXPECT_EQ(target.FieldDescs, descs);
    EXPECT_NE(source.FieldDescs, descs);
    EXPECT_EQ(source.Clones->Count(), 0);
    EXPECT_EQ(target.FieldDescs->Count(), 1);
  }
  // The target freed what it took over; the source still works with its fresh objects.
  EXPECT_EQ(source.FieldDescs->Count(), 0);
}

// ---------------------------------------------------------------------------------------------
// Line breaks

TEST(DataLineBreaks, AddAndRemoveCarriageReturns) {
  char out[32];
  // The last argument is the capacity without the terminating zero, hence 31 for a buffer of 32.
  // The result counts the characters written, also without the zero.
  EXPECT_EQ(AddCRToLF("a\nb", 3, out, 31), 4);
  EXPECT_STREQ(out, "a\r\nb");
  // An existing pair is copied as it is and only the lone line feed at the end gains a carriage
  // return: 5 characters become 6.
  EXPECT_EQ(AddCRToLF("a\r\nb\n", 5, out, 31), 6);
  EXPECT_STREQ(out, "a\r\nb\r\n");
  EXPECT_EQ(AddCRToLF("ab\0cd", 5, out, 31), 2);  // stops at a zero
  // After the a one place is left. A pair is written whole or not at all, so the output does not
  // end in half a line break.
  EXPECT_EQ(AddCRToLF("a\nb", 3, out, 2), 1);     // the pair does not fit
  EXPECT_STREQ(out, "a");
  // Only measures: two lone line feeds count 2 each and the existing pair 2, which makes 6.
  EXPECT_EQ(AddCRToLFLength("\n\n\r\n", 4), 6);
  // Only a carriage return directly before a line feed is dropped. The lone one between b and c
  // stays, so 8 characters become 6.
  EXPECT_EQ(RemoveCRFromCRLF("a\r\nb\rc\r\n", 8, out, 31), 6);
  EXPECT_STREQ(out, "a\nb\rc\n");
  EXPECT_EQ(RemoveCRFromCRLF("a\0\r\n", 4, out, 31), 3);  // zeros are copied
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], '\n');

  WideChar w[16];
  EXPECT_EQ(AddCRToLFWide(u"x\ny", 3, w, 15), 4);
  EXPECT_EQ(std::u16string(w), u"x\r\ny");
  EXPECT_EQ(RemoveCRFromCRLFWide(u"x\r\ny", 4, w, 15), 3);
  EXPECT_EQ(std::u16string(w), u"x\ny");
  // Big-endian units: 'x' is 0x7800 when read as little-endian.
  const WideChar be[] = {0x7800, 0x0A00, 0x7900};
  EXPECT_EQ(AddCRToLFWideBE(be, 3, w, 15), 4);
  EXPECT_EQ(w[1], 0x0D00);
  EXPECT_EQ(w[2], 0x0A00);
  // Source and target are the same buffer. This works because removing characters keeps the write
  // position at or behind the read position.
  EXPECT_EQ(RemoveCRFromCRLFWideBE(w, 4, w, 15), 3);
  EXPECT_EQ(w[1], 0x0A00);
}

TEST(DataRounding, RoundToScale) {
  struct Case {
    double in;
    int scale;
    double out;
  };
  // Halves round away from zero on both sides, so -2.125 gives -2.13. A scale of 0 or below
  // returns the value unchanged rather than rounding to whole numbers, and very large or very
  // small values must come through without overflowing or turning into zero.
  const Case cases[] = {
      {2.125, 2, 2.13}, {-2.125, 2, -2.13},  {2.124, 2, 2.12},    {2.125, 0, 2.125},
      {7.0, 2, 7.0},    {0.0, 2, 0.0},       {1e300, 2, 1e300},   {1.5, -1, 1.5},
      {0.005, 2, 0.01}, {123.456, 1, 123.5}, {4e-320, 2, 4e-320}, {2e15 + 0.5, 1, 2e15 + 0.5},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(RoundToScale(c.in, c.scale), c.out) << c.in;
}

TEST(DataUnit, HooksOfTheProcess) {
  EXPECT_EQ(GetHookText(), "");
  StartWait();  // unassigned: nothing
  StopWait();
  try {
    RaiseDataError("boom");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "boom");
  }
}

}  // namespace
