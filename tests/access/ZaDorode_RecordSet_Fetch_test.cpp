// Fetching: blocks on demand and all at open, the free items of a short block, unidirectional
// block reuse, cancelling, the error path, navigation, sorting and clones, against the fake
// provider's rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "access/ZaDorode_Fake.h"
#include "memdata/MemData_Blob.h"
#include "rtl/SysUtils.h"

using fake::NewRecordSet;
using fake::NumberedRows;
using fake::TFakeConnection;
using fake::TFakeRecordSet;
using fake::WalkIds;

namespace {

constexpr const char* Query = "SELECT * FROM t";

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

int FreeItemCount(const TBlockManager& bm) {
  int n = 0;
  for (PItemHeader p = bm.FreeItems; p; p = ItemNext(p)) ++n;
  return n;
}

int ListLength(TMemData& data) {
  int n = 0;
  for (PItemHeader p = data.GetFirstItem(); p; p = ItemNext(p)) ++n;
  return n;
}

// The ID and NAME of the current record.
std::pair<int, std::string> Current(TNyRecordSet& rs) {
  Variant id, name;
  void* rec = ItemRecord(rs.GetCurrentItem());
  rs.GetFieldAsVariant(rs.FieldByName("ID"), rec, id);
  rs.GetFieldAsVariant(rs.FieldByName("NAME"), rec, name);
  return {VarToInt32(id), std::string(VarToStr(name))};
}

class FetchTest : public ::testing::Test {
 protected:
  std::unique_ptr<TFakeRecordSet> Make(int rows, bool lazyEnd = false, int perBlock = 25) {
    fake::TFakeResult r = NumberedRows(rows);
    r.LazyEnd = lazyEnd;
    conn.Engine.Results[Query] = r;
    auto rs = NewRecordSet(conn, Query);
    rs->SetProp(prFetchRows, perBlock);
    return rs;
  }
  TFakeConnection conn;
};

// ---------------------------------------------------------------------------------------------
// Blocks

TEST_F(FetchTest, NoRowsLeavesNoBlockAndBothEnds) {
  for (bool lazy : {true, false}) {
    auto rs = Make(0, lazy);
    rs->Open();
    EXPECT_EQ(rs->BlockManager->BlockCount(), 0u);
    EXPECT_EQ(rs->GetRecordCount(), 0);
    rs->GetNextRecord(nullptr);
    EXPECT_TRUE(rs->GetBOF());
    EXPECT_TRUE(rs->GetEOF());
    EXPECT_TRUE(rs->IsFetchFinished());
    EXPECT_EQ(rs->FieldDescs->Count(), 3);  // described all the same
  }
}

TEST_F(FetchTest, ExactlyOneFullBlock) {
  auto rs = Make(25, true);
  rs->Open();
  EXPECT_EQ(rs->GetRecordCount(), 25);
  EXPECT_FALSE(rs->AllFetched);
  EXPECT_FALSE(rs->IsFetchFinished());
  EXPECT_FALSE(rs->Fetch(false));  // the next fetch finds nothing
  EXPECT_TRUE(rs->IsFetchFinished());
  EXPECT_EQ(rs->GetRecordCount(), 25);
  EXPECT_EQ(rs->BlockManager->BlockCount(), 1u);
  EXPECT_EQ(WalkIds(*rs), Range(1, 25));
}

TEST_F(FetchTest, SixtyRowsInBlocksOfTwentyFive) {
  auto rs = Make(60);
  rs->Open();
  EXPECT_EQ(rs->GetRecordCount(), 25);
  EXPECT_EQ(rs->RowsFetched, 25);
  EXPECT_TRUE(rs->Fetch(false));
  EXPECT_FALSE(rs->AllFetched);
  EXPECT_EQ(FreeItemCount(*rs->BlockManager), 0);
  EXPECT_TRUE(rs->Fetch(false));
  EXPECT_EQ(rs->RowsFetched, 10);
  EXPECT_TRUE(rs->AllFetched);
  EXPECT_EQ(rs->BlockManager->BlockCount(), 3u);
  EXPECT_EQ(FreeItemCount(*rs->BlockManager), 15);  // the third block's unfilled slots
  EXPECT_EQ(rs->FetchedRows, 60);
  EXPECT_EQ(rs->GetRecordCount(), 60);
  EXPECT_FALSE(rs->Fetch(false));
  // Orders run 1 to 60 and every record holds its own row.
  int expected = 1;
  for (PItemHeader p = rs->GetFirstItem(); p; p = ItemNext(p), ++expected)
    EXPECT_EQ(ItemOrder(p), expected);
  EXPECT_EQ(expected, 61);
  rs->SetRecNo(37);
  EXPECT_EQ(Current(*rs), std::make_pair(37, std::string("row 37")));
  // A record the owner adds takes a free slot of the short block.
  rs->AppendBlankRecord();
  EXPECT_EQ(FreeItemCount(*rs->BlockManager), 14);
  EXPECT_EQ(rs->BlockManager->BlockCount(), 3u);
}

TEST_F(FetchTest, NavigationFetchesTheNextBlockOnDemand) {
  auto rs = Make(60);
  rs->Open();
  const int fetches = conn.Engine.Fetches;
  EXPECT_EQ(WalkIds(*rs), Range(1, 60));
  EXPECT_EQ(conn.Engine.Fetches, fetches + 2);
  EXPECT_TRUE(rs->GetEOF());
  // At the end nothing more is asked for.
  rs->GetNextRecord(nullptr);
  EXPECT_EQ(conn.Engine.Fetches, fetches + 2);
  rs->GetPriorRecord(nullptr);
  EXPECT_EQ(Current(*rs).first, 60);
}

TEST_F(FetchTest, FetchAllReadsEverythingAtOpen) {
  auto rs = Make(60);
  rs->SetProp(prFetchAll, true);
  rs->Prepare();
  rs->Open();
  EXPECT_EQ(rs->GetRecordCount(), 60);
  EXPECT_EQ(rs->GetCommand()->GetCursorState(), csFetched);
  EXPECT_TRUE(rs->AllFetched);
  EXPECT_EQ(rs->FetchBuffer, nullptr);
}

TEST_F(FetchTest, BlocksOfOneAndOfTheDefaultClamp) {
  for (int perBlock : {1, 0}) {
    auto rs = Make(7, false, 1);
    rs->FetchRows = perBlock;  // 0 as a base record set starts: one row per block
    rs->SetProp(prFetchAll, true);
    rs->Open();
    EXPECT_EQ(rs->GetRecordCount(), 7);
    EXPECT_EQ(rs->BlockManager->BlockCount(), 7u);
    EXPECT_EQ(WalkIds(*rs), Range(1, 7));
  }
}

TEST_F(FetchTest, GrowingBlocksDoubleUpToTheirLimit) {
  // (rows, rows per block, blocks): each block as large as those before it; the record layout
  // of the fake (a few dozen bytes) caps a block at thousands of rows.
  const struct {
    int rows, perBlock;
    size_t blocks;
  } cases[] = {{7, 1, 4}, {25, 25, 1}, {26, 25, 2}, {1000, 25, 7}, {20000, 25, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    auto rs = Make(c.rows, false, c.perBlock);
    rs->GrowFetchBlocks = true;
    rs->SetProp(prFetchAll, true);
    rs->Open();
    EXPECT_EQ(rs->GetRecordCount(), c.rows);
    const size_t blocks = rs->BlockManager->BlockCount();
    if (c.blocks > 0) {
      EXPECT_EQ(blocks, c.blocks);
    } else {
      const size_t limit = 256 * 1024 / static_cast<size_t>(rs->BlockManager->ItemSize());
      EXPECT_LT(blocks, 12 + static_cast<size_t>(c.rows) / limit);
      EXPECT_GT(blocks, static_cast<size_t>(c.rows) / limit);
    }
    EXPECT_EQ(WalkIds(*rs), Range(1, c.rows));
  }
  // Without a whole-result read the blocks keep their setting.
  auto rs = Make(100, false, 10);
  rs->GrowFetchBlocks = true;
  rs->Open();
  rs->FetchAllRows();
  EXPECT_EQ(rs->GetRecordCount(), 100);
  EXPECT_EQ(rs->BlockManager->BlockCount(), 10u);
}

TEST_F(FetchTest, ReleasedBlocksLeaveTheOtherRowsWhole) {
  auto rs = Make(60, false, 25);
  rs->SetProp(prFetchAll, true);
  rs->Open();
  ASSERT_EQ(rs->BlockManager->BlockCount(), 3u);
  // The blocks in list order and the rows each holds.
  std::vector<PBlockHeader> blocks;
  for (PItemHeader p = rs->GetFirstItem(); p; p = ItemNext(p))
    if (blocks.empty() || blocks.back() != ItemBlock(p)) blocks.push_back(ItemBlock(p));
  ASSERT_EQ(blocks.size(), 3u);
  const std::pair<Int32, Int32> rows[] = {{0, 25}, {25, 25}, {50, 10}};
  for (size_t b = 0; b < 3; ++b) {
    Int32 first = -1, count = -1;
    ASSERT_TRUE(rs->FetchedBlockRows(blocks[b], first, count)) << b;
    EXPECT_EQ(std::make_pair(first, count), rows[b]) << b;
  }
  rs->SetToEnd();
  rs->ReleaseFetchedBlock(blocks[1]);
  EXPECT_TRUE(rs->StringHeap->Draining());
  EXPECT_EQ(rs->BlockManager->BlockCount(), 2u);
  EXPECT_EQ(rs->GetRecordCount(), 60);  // the rows let go are the caller's to count
  std::vector<int> expected = Range(1, 25);
  for (int id : Range(51, 60)) expected.push_back(id);
  EXPECT_EQ(WalkIds(*rs), expected);
  // The other rows' values are whole.
  TFieldDesc* data = rs->FieldByName("DATA");
  rs->SetToBegin();
  for (rs->GetNextRecord(nullptr); !rs->GetEOF(); rs->GetNextRecord(nullptr)) {
    const int id = Current(*rs).first;
    EXPECT_EQ(Current(*rs).second, "row " + std::to_string(id));
    void* rec = ItemRecord(rs->GetCurrentItem());
    if (id % 7 != 0) {
      EXPECT_EQ(rs->GetBlob(data, rec)->GetAsString(),
                std::string(size_t(id % 50), char('a' + id % 26)))
          << id;
    }
  }
  // The last block and then the first: nothing is left.
  rs->SetToEnd();
  rs->ReleaseFetchedBlock(blocks[2]);
  rs->ReleaseFetchedBlock(blocks[0]);
  EXPECT_EQ(rs->GetFirstItem(), nullptr);
  EXPECT_EQ(rs->GetLastItem(), nullptr);
  EXPECT_EQ(rs->BlockManager->BlockCount(), 0u);
  rs->Close();

  // Rows deleted: a block whose rows are no longer one run in slot order is refused, and so is
  // every block once the numbers start at an offset (a row deleted near the front).
  const struct {
    int deleted;
    bool head, last;
  } deletions[] = {{5, false, false}, {55, true, false}};
  for (const auto& d : deletions) {
    SCOPED_TRACE(d.deleted);
    auto other = Make(60, false, 25);
    other->SetProp(prFetchAll, true);
    other->Open();
    PBlockHeader head = ItemBlock(other->GetFirstItem());
    PBlockHeader last = ItemBlock(other->GetLastItem());
    other->SetRecNo(d.deleted);
    other->DeleteRecord();
    Int32 first = -1, count = -1;
    EXPECT_EQ(other->FetchedBlockRows(head, first, count), d.head);
    if (d.head) {
      EXPECT_EQ(std::make_pair(first, count), std::make_pair(0, 25));
    }
    EXPECT_EQ(other->FetchedBlockRows(last, first, count), d.last);
  }
}

TEST_F(FetchTest, ReleasingEveryBlockGivesTheValuesBackToo) {
  // Texts in the string heap, enough for it to outgrow its first blocks: with every block
  // released, its paged blocks have gone as well, but for the current one.
  fake::TFakeResult r = NumberedRows(60000);
  r.Columns[1].DataType = dtExtString;
  conn.Engine.Results[Query] = r;
  auto rs = NewRecordSet(conn, Query);
  rs->SetProp(prFetchRows, 500);
  rs->SetProp(prFetchAll, true);
  rs->Open();
  ASSERT_GT(rs->StringHeap->BlockCount(), StringHeapSmallBlocks + 2);
  rs->SetToEnd();
  while (PItemHeader item = rs->GetFirstItem()) {
    Int32 first = -1, count = -1;
    ASSERT_TRUE(rs->FetchedBlockRows(ItemBlock(item), first, count));
    ASSERT_EQ(first, ItemOrder(item) - 1);
    rs->ReleaseFetchedBlock(ItemBlock(item));
  }
  EXPECT_EQ(rs->BlockManager->BlockCount(), 0u);
  EXPECT_LE(rs->StringHeap->BlockCount(), StringHeapSmallBlocks + 1);
  rs->Close();
  EXPECT_EQ(rs->StringHeap->BlockCount(), 0);
  EXPECT_FALSE(rs->StringHeap->Draining());
}

TEST_F(FetchTest, AFullLastBlockStillEndsTheResult) {
  // Blocks of 25, the last one full: a provider that sees the end while filling it ends the
  // result at once; one that sees it only on the next step (lazy end) ends it with an empty
  // fetch. Either way a loop until AllFetched stops.
  const struct {
    int rows;
    bool lazyEnd;
    int fetches;  // after Open
  } cases[] = {{25, false, 0}, {50, false, 1}, {25, true, 1}, {50, true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << (c.lazyEnd ? " lazy" : ""));
    auto rs = Make(c.rows, c.lazyEnd, 25);
    rs->Open();
    int fetches = 0;
    while (!rs->AllFetched && fetches < 10) {
      rs->Fetch(false);
      ++fetches;
    }
    EXPECT_TRUE(rs->AllFetched);
    EXPECT_EQ(fetches, c.fetches);
    EXPECT_EQ(rs->GetRecordCount(), c.rows);
    EXPECT_EQ(WalkIds(*rs), Range(1, c.rows));
  }
}

TEST_F(FetchTest, SortingReadsTheRemainingRowsFirst) {
  auto rs = Make(100);
  rs->Open();
  EXPECT_EQ(rs->GetRecordCount(), 25);
  rs->SetIndexFieldNames("ID DESC");
  EXPECT_EQ(rs->GetRecordCount(), 100);
  std::vector<int> expected = Range(1, 100);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(WalkIds(*rs), expected);
}

TEST_F(FetchTest, BlobValuesOfEveryRowArriveIntact) {
  auto rs = Make(60);
  rs->SetProp(prFetchAll, true);
  rs->Open();
  TFieldDesc* data = rs->FieldByName("DATA");
  rs->SetToBegin();
  int i = 0;
  for (rs->GetNextRecord(nullptr); !rs->GetEOF(); rs->GetNextRecord(nullptr)) {
    ++i;
    void* rec = ItemRecord(rs->GetCurrentItem());
    if (i % 7 == 0) {
      EXPECT_TRUE(rs->GetNull(data, rec)) << i;
      continue;
    }
    TBlob* blob = rs->GetBlob(data, rec);
    EXPECT_EQ(blob->GetAsString(), std::string(size_t(i % 50), char('a' + i % 26))) << i;
    EXPECT_FALSE(blob->CanRollback()) << i;
  }
  EXPECT_EQ(i, 60);
}

// ---------------------------------------------------------------------------------------------
// Unidirectional

TEST_F(FetchTest, UniDirectionalKeepsOneBlockAndContinuesTheNumbers) {
  auto rs = Make(60);
  rs->SetProp(prUniDirectional, true);
  rs->Open();
  std::vector<int> ids, recNos;
  size_t maxBlocks = 0;
  int maxInStore = 0;
  rs->SetToBegin();
  for (rs->GetNextRecord(nullptr); !rs->GetEOF(); rs->GetNextRecord(nullptr)) {
    ids.push_back(Current(*rs).first);
    recNos.push_back(rs->GetRecNo());
    maxBlocks = std::max(maxBlocks, rs->BlockManager->BlockCount());
    maxInStore = std::max(maxInStore, ListLength(*rs));
  }
  EXPECT_EQ(ids, Range(1, 60));
  EXPECT_EQ(recNos, Range(1, 60));
  EXPECT_EQ(maxBlocks, 1u);
  EXPECT_EQ(maxInStore, 25);
  EXPECT_EQ(rs->GetRecordCount(), 60);
}

TEST_F(FetchTest, UniDirectionalReplacesTheFirstBlockAndRefusesToGoBack) {
  auto rs = Make(60);
  rs->SetProp(prUniDirectional, true);
  rs->Open();
  rs->SetRecNo(25);
  PItemHeader block1 = rs->GetFirstItem();
  rs->GetNextRecord(nullptr);
  EXPECT_EQ(Current(*rs).first, 26);
  EXPECT_EQ(rs->GetFirstItem(), block1);  // the same slots hold the new rows
  EXPECT_EQ(ListLength(*rs), 25);
  rs->GetPriorRecord(nullptr);
  EXPECT_TRUE(rs->GetBOF());
  EXPECT_EQ(rs->GetCurrentItem(), nullptr);
  EXPECT_EQ(MessageOf([&] { rs->SetIndexFieldNames("ID"); }),
            "IndexFieldNames must be empty when UniDirectional is True");
}

TEST_F(FetchTest, UniDirectionalRefillsSlotsThatADeleteFreed) {
  auto rs = Make(60);
  rs->SetProp(prUniDirectional, true);
  rs->Open();
  rs->SetRecNo(3);
  rs->DeleteRecord();  // a slot of the block goes to the free list
  EXPECT_EQ(Current(*rs).first, 4);
  std::vector<int> ids;
  while (!rs->GetEOF()) {
    ids.push_back(Current(*rs).first);
    rs->GetNextRecord(nullptr);
  }
  EXPECT_EQ(ids, Range(4, 60));
  EXPECT_EQ(rs->BlockManager->BlockCount(), 1u);
  // The free list holds only slots that are free (the allocator checks their marks).
  rs->AppendBlankRecord();
}

TEST_F(FetchTest, UniDirectionalDeleteOfTheLastRecordOfABlock) {
  auto rs = Make(60);
  rs->SetProp(prUniDirectional, true);
  rs->Open();
  rs->SetRecNo(25);
  rs->DeleteRecord();
  EXPECT_EQ(Current(*rs).first, 26);
  EXPECT_EQ(rs->GetRecNo(), 25);  // the number of the deleted record passes on
  // A record number ahead is reached by reading forwards.
  rs->SetRecNo(55);
  EXPECT_EQ(Current(*rs).first, 56);
  EXPECT_EQ(rs->GetRecNo(), 55);
  rs->SetRecNo(3);  // behind the block: no longer there
  EXPECT_EQ(Current(*rs).first, 56);
  // The last row of a finished result has no block to replace it: it is removed.
  while (Current(*rs).first != 60) rs->GetNextRecord(nullptr);
  EXPECT_TRUE(rs->IsFetchFinished());
  rs->DeleteRecord();
  std::vector<int> left;
  for (PItemHeader p = rs->GetFirstItem(); p; p = ItemNext(p)) {
    Variant v;
    rs->GetFieldAsVariant(rs->FieldByName("ID"), ItemRecord(p), v);
    left.push_back(VarToInt32(v));
  }
  EXPECT_EQ(left, Range(51, 59));
}

// ---------------------------------------------------------------------------------------------
// Cancelling

TEST_F(FetchTest, BreakFetchDuringAnOpenThatFetchesAll) {
  auto rs = Make(100);
  rs->SetProp(prFetchAll, true);
  int blocks = 0;
  rs->OnAfterFetch = [&] {
    if (++blocks == 2) rs->BreakFetch();
  };
  EXPECT_EQ(MessageOf([&] { rs->Open(); }), "Query opening was canceled during data fetching");
  EXPECT_FALSE(rs->Active);
  EXPECT_EQ(blocks, 2);
  // A new execution starts uncancelled.
  rs->OnAfterFetch = nullptr;
  rs->Open();
  EXPECT_EQ(rs->GetRecordCount(), 100);
}

TEST_F(FetchTest, BreakFetchOnDemandKeepsTheRowsRead) {
  auto rs = Make(60);
  rs->Open();
  rs->BreakFetch();
  rs->SetRecNo(25);
  EXPECT_EQ(MessageOf([&] { rs->GetNextRecord(nullptr); }),
            "Query opening was canceled during data fetching");
  EXPECT_EQ(rs->GetRecordCount(), 25);
  EXPECT_EQ(ListLength(*rs), 25);
  EXPECT_EQ(Current(*rs).first, 25);
  // Every further fetch of this execution is refused the same way.
  EXPECT_EQ(MessageOf([&] { rs->Fetch(false); }),
            "Query opening was canceled during data fetching");
}

TEST_F(FetchTest, BeforeFetchHookEndsTheResult) {
  auto rs = Make(60);
  rs->Open();
  rs->OnBeforeFetch = [](bool& cancel) { cancel = true; };
  EXPECT_FALSE(rs->Fetch(false));
  EXPECT_TRUE(rs->IsFetchFinished());
  EXPECT_EQ(WalkIds(*rs), Range(1, 25));
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST_F(FetchTest, AFailingBlockIsFreedAndTheListPutBack) {
  auto rs = Make(60);
  conn.Engine.Results[Query].Rows[30][2] = fake::FailValue;  // the sixth row of block two
  rs->Open();
  int afterFetch = 0;
  rs->OnAfterFetch = [&] { ++afterFetch; };
  rs->SetRecNo(25);
  PItemHeader last = rs->GetCurrentItem();
  EXPECT_EQ(MessageOf([&] { rs->GetNextRecord(nullptr); }), "database disk image is malformed");
  EXPECT_EQ(afterFetch, 1);
  EXPECT_TRUE(rs->Eof);
  EXPECT_EQ(rs->GetLastItem(), last);
  EXPECT_EQ(ItemNext(last), nullptr);
  EXPECT_EQ(rs->BlockManager->BlockCount(), 1u);
  EXPECT_EQ(rs->GetRecordCount(), 25);
  EXPECT_EQ(rs->FetchedRows, 25);
  EXPECT_EQ(ListLength(*rs), 25);
  EXPECT_EQ(ItemOrder(rs->GetLastItem()), 25);
}

TEST_F(FetchTest, AFailureAfterTheBlockWasLinkedTakesItsCountBackToo) {
  class TFailingHook : public TFakeRecordSet {
   public:
    void ProcessFetchedBlock(PBlockHeader, bool) override {
      if (++blocks == 2) throw Exception("hook refused the block");
    }
    int blocks = 0;
  };
  conn.Engine.Results[Query] = fake::NumberedRows(60);
  TFailingHook rs;
  rs.SetConnection(&conn);
  rs.SetSQL(Query);
  rs.Open();
  EXPECT_EQ(MessageOf([&] { rs.Fetch(false); }), "hook refused the block");
  EXPECT_EQ(rs.GetRecordCount(), 25);
  EXPECT_EQ(rs.FetchedRows, 25);
  EXPECT_EQ(ListLength(rs), 25);
  EXPECT_EQ(rs.BlockManager->BlockCount(), 1u);
  EXPECT_EQ(FreeItemCount(*rs.BlockManager), 0);
}

TEST_F(FetchTest, AFailingBlockOfAUniDirectionalSetLeavesAnEmptyStore) {
  auto rs = Make(60);
  conn.Engine.Results[Query].Rows[30][2] = fake::FailValue;
  rs->SetProp(prUniDirectional, true);
  rs->Open();
  rs->SetRecNo(25);
  EXPECT_EQ(MessageOf([&] { rs->GetNextRecord(nullptr); }), "database disk image is malformed");
  EXPECT_EQ(rs->GetFirstItem(), nullptr);
  EXPECT_EQ(rs->GetLastItem(), nullptr);
  EXPECT_EQ(rs->GetCurrentItem(), nullptr);
  EXPECT_EQ(rs->BlockManager->BlockCount(), 0u);
  rs->Close();
}

TEST_F(FetchTest, ASwallowedErrorEndsTheFetchQuietly) {
  auto rs = Make(60);
  conn.Engine.Results[Query].Rows[30][2] = fake::FailValue;
  rs->SwallowFetchErrors = true;
  rs->Open();
  EXPECT_FALSE(rs->Fetch(false));
  EXPECT_EQ(rs->GetRecordCount(), 25);
}

// ---------------------------------------------------------------------------------------------
// Clones

TEST_F(FetchTest, AClonesFetchGoesThroughItsSource) {
  auto rs = Make(60);
  rs->Open();
  TFakeRecordSet clone;
  clone.ShareData(rs.get());
  EXPECT_EQ(clone.GetRecordCount(), 25);
  EXPECT_TRUE(clone.Fetch(false));
  EXPECT_EQ(rs->GetRecordCount(), 50);
  EXPECT_EQ(clone.GetRecordCount(), 50);
  EXPECT_EQ(clone.GetLastItem(), rs->GetLastItem());
  EXPECT_EQ(WalkIds(clone), Range(1, 60));
  EXPECT_EQ(rs->GetRecordCount(), 60);
  // Both read the same items: neither may let go of a block.
  Int32 first = -1, count = -1;
  EXPECT_FALSE(rs->FetchedBlockRows(ItemBlock(rs->GetFirstItem()), first, count));
  EXPECT_FALSE(clone.FetchedBlockRows(ItemBlock(clone.GetFirstItem()), first, count));
}

}  // namespace
