#include "memdata/MemData_MemData.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Fake.h"
#include "memdata/MemData_Pages.h"
#include "rtl/SysUtils.h"
#include "rtl/Variants.h"

// ---------------------------------------------------------------------------------------------
// A record set for the tests: fields of every storage class, rows fetched in blocks as the
// record sets of the data-access layer fetch them (one block per fetch, items filled in place
// and linked behind the last item), more rows on demand through Fetch.

enum TCol { cId, cReal, cText, cWide, cHeap, cBytes, cBlob, cVar, cNothing, cColCount };

const TFieldDef ColSpecs[cColCount] = {
    {"ID", dtInt32, 0},           // fixed slot
    {"REAL", dtFloat, 0},         // fixed slot, double
    {"TEXT", dtString, 20},       // length word and inline text
    {"WIDE", dtWideString, 10},   // inline UTF-16 at an even offset
    {"HEAP", dtExtString, 3000},  // string-heap text (large buffers above 2000 bytes)
    {"BYTES", dtExtVarBytes, 64}, {"DATA", dtBlob, 0},  // shared object
    {"VAR", dtVariant, 0},                              // Variant object
    {"NOTHING", dtInt64, 0},                            // always null
};

// What a row holds, by its number; the texts make every field's content depend on it.
std::string HeapText(int id) {
  if (id % 97 == 5) return std::string(2500, char('a' + id % 26));  // a large heap buffer
  return std::string(static_cast<size_t>(id % 40), char('A' + id % 26));
}
std::string BlobText(int id) {
  return id % 3 == 0 ? std::string() : "blob " + std::to_string(id) + std::string(id % 7, '!');
}

class TFakeRecordSet : public TMemData {
  NY_CLASS_META(TFakeRecordSet, TMemData, TDataClass)
 public:
  // total rows behind the record set; initial of them fetched by Open (-1: all).
  explicit TFakeRecordSet(int total = 0, int initial = -1, Word fetchRows = 25)
      : Total(total), Initial(initial < 0 ? total : initial), FetchRows(fetchRows) {}
  ~TFakeRecordSet() override { Close(); }

  void InternalInitFieldDescs() override { AddFieldDescs(*this, ColSpecs); }
  void InternalOpen() override {
    DoInitRecordLayout();
    NextRow = 0;
    while (NextRow < Initial) FetchBlock(std::min<int>(FetchRows, Initial - NextRow));
  }
  bool Fetch(bool backward) override {
    ++FetchCalls;
    if (backward || NextRow >= Total) return false;
    FetchBlock(std::min<int>(FetchRows, Total - NextRow));
    return true;
  }

  TFieldDesc* F(TCol c) const { return FieldDescs->Items(c); }

  // A record of row id in recBuf (RecordSize bytes), with complex values of its own.
  void FillRecord(void* rec, int id) {
    InitRecord(rec);
    CreateComplexFields(rec, true);
    PutField(F(cId), rec, &id, 0, false);
    double real = id + 0.25;
    PutField(F(cReal), rec, &real, 0, false);
    SetText(rec, id);
    std::string heap = HeapText(id);
    PutField(F(cHeap), rec, heap.data(), Word(heap.size()), false);
    Byte bytes[2 + 8];
    Store<Word>(bytes, Word(id % 9));
    for (int k = 0; k < 8; ++k) bytes[2 + k] = Byte(id + k);
    PutField(F(cBytes), rec, bytes, 0, false);
    std::string blob = BlobText(id);
    if (!blob.empty()) WriteBlob(F(cBlob), rec, 0, UInt32(blob.size()), blob.data());
    Variant v(Int32(id * 3));
    PutField(F(cVar), rec, &v, 0, false);
  }
  void SetText(void* rec, int id, const std::string& suffix = "") {
    std::string text = "row " + std::to_string(id) + suffix;
    PutField(F(cText), rec, text.data(), Word(text.size()), false);
    std::u16string wide = u"w" + UTF8Decode(std::to_string(id));
    PutField(F(cWide), rec, wide.data(), Word(wide.size()), false);
  }

  // Fetches the next n rows into one new block, linked behind the last item.
  void FetchBlock(int n) {
    FetchItems(*this, size_t(n), [this](void* rec, size_t) { FillRecord(rec, NextRow++); });
  }

  // Every value of a record as one text, and the text row id must give.
  std::string Describe(void* rec) {
    std::string out;
    Word len = 0;
    bool blank = false;
    Int32 id = 0;
    GetField(F(cId), rec, &id, len, false, blank);
    out += std::to_string(id) + "|";
    double real = 0;
    GetField(F(cReal), rec, &real, len, false, blank);
    out += FloatToStr(real) + "|";
    char text[32] = {};
    GetField(F(cText), rec, text, len, false, blank);
    out += std::string(text, len) + "|";
    char16_t wide[16] = {};
    GetField(F(cWide), rec, wide, len, false, blank);
    out += UTF8Encode(std::u16string(wide, len)) + "|";
    std::vector<char> heap(3002);
    GetField(F(cHeap), rec, heap.data(), len, false, blank);
    out += blank ? "null|" : std::string(heap.data(), len) + "|";
    Byte bytes[2 + 64] = {};
    GetField(F(cBytes), rec, bytes, len, false, blank);
    for (int k = 0; k < Load<Word>(bytes); ++k) out += std::to_string(bytes[2 + k]) + ",";
    out += "|";
    if (GetNull(F(cBlob), rec)) {
      out += "null|";
    } else {
      std::string blob(GetBlobSize(F(cBlob), rec), '\0');
      ReadBlob(F(cBlob), rec, 0, UInt32(blob.size()), blob.data());
      out += blob + "|";
    }
    Variant v;
    GetFieldAsVariant(F(cVar), rec, v);
    out += VarToStr(v) + "|";
    out += GetNull(F(cNothing), rec) ? "null" : "set";
    return out;
  }
  static std::string Expected(int id, const std::string& suffix = "") {
    std::string out = std::to_string(id) + "|" + FloatToStr(id + 0.25) + "|row " +
                      std::to_string(id) + suffix + "|w" + std::to_string(id) + "|";
    out += HeapText(id) + "|";
    for (int k = 0; k < id % 9; ++k) out += std::to_string(Byte(id + k)) + ",";
    out += "|";
    std::string blob = BlobText(id);
    out += (blob.empty() ? "null" : blob) + "|" + std::to_string(id * 3) + "|null";
    return out;
  }

  Int32 IdOf(PItemHeader item) {
    Int32 id = -1;
    Word len = 0;
    bool blank = false;
    GetField(F(cId), ItemRecord(item), &id, len, false, blank);
    return id;
  }
  Int32 CurrentId() { return CurrentItem ? IdOf(CurrentItem) : -1; }

  // A new record for InsertRecord / AppendRecord; the store takes over its values.
  void Insert(int id, bool append = false) {
    std::vector<Byte> buf(size_t(RecordSize + CalcRecordSize));
    FillRecord(buf.data(), id);
    if (append)
      AppendRecord(buf.data());
    else
      InsertRecord(buf.data());
  }
  // The edit cycle on the current record: the text gets a suffix.
  void Edit(const std::string& suffix) {
    std::vector<Byte> buf(size_t(RecordSize + CalcRecordSize));
    GetRecord(buf.data());
    EditRecord(buf.data());
    SetText(buf.data(), CurrentId(), suffix);
    PostRecord(buf.data());
  }

  // Ids in list order (every item, hidden ones included).
  std::vector<int> AllIds() {
    std::vector<int> ids;
    for (PItemHeader i = FirstItem; i; i = ItemNext(i)) ids.push_back(IdOf(i));
    return ids;
  }
  // Ids met walking forward with GetNextRecord from the start, with their record numbers.
  std::vector<std::pair<int, int>> WalkForward() {
    std::vector<std::pair<int, int>> out;
    SetToBegin();
    for (GetNextRecord(nullptr); !GetEOF(); GetNextRecord(nullptr))
      out.emplace_back(CurrentId(), GetRecNo());
    return out;
  }
  std::vector<std::pair<int, int>> WalkBackward() {
    std::vector<std::pair<int, int>> out;
    SetToEnd();
    for (GetPriorRecord(nullptr); !GetBOF(); GetPriorRecord(nullptr))
      out.emplace_back(CurrentId(), GetRecNo());
    return out;
  }

  int Total;
  int Initial;
  Word FetchRows;
  int NextRow = 0;
  int FetchCalls = 0;
};

NY_CLASS_IMPL(TFakeRecordSet, TMemData)

namespace {

// ---------------------------------------------------------------------------------------------
// TBlockManager

std::vector<PItemHeader> FreeList(const TBlockManager& bm) {
  std::vector<PItemHeader> v;
  for (PItemHeader i = bm.FreeItems; i; i = ItemNext(i)) v.push_back(i);
  return v;
}

TEST(BlockManager, SlotsComeFromBlocksOfTwentyFiveLastSlotFirst) {
  TBlockManager bm;
  bm.RecordSize = 6;
  EXPECT_EQ(bm.DefaultItemCount, 25);
  PItemHeader first;
  bm.AllocItem(first);
  PBlockHeader block = ItemBlock(first);
  EXPECT_EQ(bm.FirstBlock, block);
  EXPECT_EQ(BlockItemCount(block), 25);
  EXPECT_EQ(BlockUsedItems(block), 1);
  // The last slot of the block is handed out first, then the one before it.
  EXPECT_EQ(first, bm.BlockItem(block, 24));
  EXPECT_EQ(reinterpret_cast<Byte*>(first) - reinterpret_cast<Byte*>(block), 20 + 24 * 50);
  EXPECT_EQ(ItemMark(first), ItemMarkUsed);
  EXPECT_EQ(ItemPrev(first), nullptr);
  EXPECT_EQ(ItemNext(first), nullptr);
  EXPECT_EQ(FreeList(bm).size(), 24u);
  EXPECT_EQ(ItemPrev(bm.FreeItems), nullptr);

  std::vector<PItemHeader> items{first};
  for (int i = 1; i < 25; ++i) {
    PItemHeader it;
    bm.AllocItem(it);
    EXPECT_EQ(it, bm.BlockItem(block, 24 - i));
    items.push_back(it);
  }
  EXPECT_EQ(BlockUsedItems(block), 25);
  EXPECT_EQ(bm.FreeItems, nullptr);
  EXPECT_EQ(bm.BlockCount(), 1u);

  PItemHeader next;
  bm.AllocItem(next);
  EXPECT_NE(ItemBlock(next), block);
  EXPECT_EQ(bm.FirstBlock, ItemBlock(next));
  EXPECT_EQ(BlockNextBlock(bm.FirstBlock), block);
  EXPECT_EQ(BlockPrevBlock(block), bm.FirstBlock);
  EXPECT_EQ(bm.BlockCount(), 2u);

  // Freeing the 25 items of the first block returns that block; the other stays intact.
  for (PItemHeader it : items) bm.FreeItem(it);
  EXPECT_EQ(bm.BlockCount(), 1u);
  EXPECT_EQ(bm.FirstBlock, ItemBlock(next));
  EXPECT_EQ(BlockPrevBlock(bm.FirstBlock), nullptr);
  EXPECT_EQ(BlockNextBlock(bm.FirstBlock), nullptr);
  EXPECT_EQ(FreeList(bm).size(), 24u);
  for (PItemHeader it : items) EXPECT_FALSE(bm.IsItemAddress(it));
  EXPECT_TRUE(bm.IsItemAddress(next));
}

TEST(BlockManager, FreeListStaysConsistentAcrossInterleavedUse) {
  TBlockManager bm;
  bm.RecordSize = 2;
  std::vector<PItemHeader> live;
  unsigned seed = 7;
  for (int step = 0; step < 3000; ++step) {
    seed = seed * 1103515245u + 12345u;
    if (live.empty() || (seed >> 16) % 3 != 0) {
      PItemHeader it;
      bm.AllocItem(it);
      live.push_back(it);
    } else {
      std::size_t k = (seed >> 8) % live.size();
      bm.FreeItem(live[k]);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  // Every live item is a used slot of a live block, every free slot is marked free, and the
  // used counts of the blocks add up.
  std::set<PItemHeader> liveSet(live.begin(), live.end());
  std::size_t used = 0;
  std::size_t blocks = 0;
  for (PBlockHeader b = bm.FirstBlock; b; b = BlockNextBlock(b), ++blocks) {
    used += BlockUsedItems(b);
    for (int i = 0; i < BlockItemCount(b); ++i) {
      PItemHeader slot = bm.BlockItem(b, i);
      EXPECT_EQ(ItemMark(slot), liveSet.count(slot) ? ItemMarkUsed : ItemMarkFree);
    }
  }
  EXPECT_EQ(used, live.size());
  EXPECT_EQ(blocks, bm.BlockCount());
  std::vector<PItemHeader> free = FreeList(bm);
  EXPECT_EQ(free.size() + live.size(), blocks * 25);
  PItemHeader prev = nullptr;
  for (PItemHeader f : free) {
    EXPECT_EQ(ItemPrev(f), prev);
    EXPECT_TRUE(bm.IsItemAddress(f));
    prev = f;
  }
  for (PItemHeader it : live) bm.FreeItem(it);
  EXPECT_EQ(bm.BlockCount(), 0u);
  EXPECT_EQ(bm.FreeItems, nullptr);
  EXPECT_EQ(bm.FirstBlock, nullptr);
}

TEST(BlockManager, ItemAddressTestNamesOnlySlotStartsOfLiveBlocks) {
  TBlockManager bm;
  bm.RecordSize = 10;
  PBlockHeader b;
  bm.AllocBlock(b, 3);
  auto* base = reinterpret_cast<Byte*>(b);
  EXPECT_FALSE(bm.IsItemAddress(nullptr));
  EXPECT_FALSE(bm.IsItemAddress(base));       // the header
  EXPECT_TRUE(bm.IsItemAddress(base + 20));   // slot 0
  EXPECT_FALSE(bm.IsItemAddress(base + 21));  // inside slot 0
  EXPECT_TRUE(bm.IsItemAddress(base + 20 + 2 * 54));
  EXPECT_FALSE(bm.IsItemAddress(base + 20 + 3 * 54));  // one past the last slot
  bm.FreeBlock(b);
  EXPECT_FALSE(bm.IsItemAddress(base + 20));
  EXPECT_EQ(bm.FirstBlock, nullptr);
}

TEST(BlockManager, BlockSizeIsCheckedInSixtyFourBits) {
  struct Case {
    Word count;
    Int32 recordSize;
    bool fails;
  };
  const Case cases[] = {
      {60000, 40000, true},  // 2.4e9 bytes
      // 100 x 30000044 wraps a 32-bit product to a small positive size; it must be refused.
      {100, 30000000, true},
      {200, 21474000, true},
      {1, 1000, false},
      {0, 16, false},
  };
  for (const Case& c : cases) {
    TBlockManager bm;
    bm.RecordSize = c.recordSize;
    PBlockHeader b = nullptr;
    if (c.fails) {
      try {
        bm.AllocBlock(b, c.count);
        FAIL() << c.count << " x " << c.recordSize;
      } catch (const EOutOfMemory&) {
        FAIL() << "size limit is not an out-of-memory failure";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Memory can't be allocated for " + std::to_string(c.count) +
                                 " rows, size of " + std::to_string(c.recordSize) + " each");
      }
      EXPECT_EQ(b, nullptr);
      EXPECT_EQ(bm.BlockCount(), 0u);
      EXPECT_EQ(bm.FirstBlock, nullptr);
    } else {
      bm.AllocBlock(b, c.count);
      EXPECT_EQ(BlockItemCount(b), c.count);
      EXPECT_EQ(BlockUsedItems(b), 0);
      EXPECT_EQ(bm.FirstBlock, b);
    }
  }
}

TEST(BlockManager, StandAloneAndReallocatedBlocks) {
  TBlockManager bm;
  bm.RecordSize = 4;
  PBlockHeader a, b, c, s;
  bm.AllocBlock(a, 2);
  bm.AllocBlock(b, 2);
  bm.AllocBlock(c, 2);
  bm.AllocBlock(s, 5, true);
  // Chain: c, b, a; the stand-alone block is linked nowhere.
  EXPECT_EQ(bm.FirstBlock, c);
  EXPECT_EQ(BlockNextBlock(s), nullptr);
  EXPECT_EQ(BlockPrevBlock(s), nullptr);
  EXPECT_EQ(bm.BlockCount(), 4u);

  PBlockHeader old = b;
  bm.ReAllocBlock(b, 7);
  EXPECT_NE(b, old);
  EXPECT_EQ(BlockItemCount(b), 7);
  EXPECT_EQ(BlockNextBlock(c), b);
  EXPECT_EQ(BlockPrevBlock(b), c);
  EXPECT_EQ(BlockNextBlock(b), a);
  EXPECT_EQ(BlockPrevBlock(a), b);
  bm.ReAllocBlock(c, 1);
  EXPECT_EQ(bm.FirstBlock, c);
  EXPECT_EQ(BlockPrevBlock(b), c);
  bm.ReAllocBlock(s, 9);
  EXPECT_EQ(BlockNextBlock(s), nullptr);
  EXPECT_EQ(bm.FirstBlock, c);

  bm.FreeBlock(c);
  EXPECT_EQ(bm.FirstBlock, b);
  EXPECT_EQ(BlockPrevBlock(b), nullptr);
  bm.FreeAllBlocks();
  EXPECT_EQ(bm.FirstBlock, nullptr);
  EXPECT_EQ(bm.BlockCount(), 1u);  // the stand-alone block stays its holder's
  EXPECT_TRUE(bm.IsItemAddress(bm.BlockItem(s, 0)));
  bm.FreeBlock(s, true);
  EXPECT_EQ(bm.BlockCount(), 0u);
}

TEST(BlockManager, MarksAreChecked) {
  TBlockManager bm;
  bm.RecordSize = 2;
  PItemHeader a, b;
  bm.AllocItem(a);
  bm.AllocItem(b);
  bm.FreeItem(a);
  EXPECT_THROW(bm.FreeItem(a), EAssertionFailed);  // already free
  // A corrupted free slot is refused when handed out and when its block is released.
  SetItemMark(bm.FreeItems, ItemMarkUsed);
  PItemHeader c;
  EXPECT_THROW(bm.AllocItem(c), EAssertionFailed);
  EXPECT_THROW(bm.FreeItem(b), EAssertionFailed);
  SetItemMark(bm.FreeItems, ItemMarkFree);
  bm.FreeItem(b);
  EXPECT_EQ(bm.BlockCount(), 0u);
}

TEST(BlockManager, RecordsAreCopiedAtOddAddresses) {
  TBlockManager bm;
  bm.RecordSize = 12;
  PItemHeader a, b;
  bm.AllocItem(a);
  bm.AllocItem(b);
  EXPECT_EQ(bm.GetItemRecord(a), reinterpret_cast<Byte*>(a) + 44);
  const Byte src[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  bm.PutRecord(a, src);
  bm.CopyRecord(a, b);
  Byte out[13] = {};
  out[12] = 0x5A;
  bm.GetRecord(b, out);
  EXPECT_EQ(std::memcmp(out, src, 12), 0);
  EXPECT_EQ(out[12], 0x5A);
  bm.FreeItem(a);
  bm.FreeItem(b);
}

// Whether the page at p is still mapped into the process.
bool PageMapped(const void* p) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) / page * page);
  unsigned char resident = 0;
  errno = 0;
  return ::mincore(start, 1, &resident) == 0 || errno != ENOMEM;
}

TEST(Pages, AlignedRunsGoBackWhenFreed) {
  EXPECT_EQ(AllocPages(0), nullptr);
  for (const std::size_t alignment : {std::size_t(0), std::size_t(1) << 18, std::size_t(1) << 21}) {
    auto* p = static_cast<Byte*>(AllocPages(300000, alignment));
    ASSERT_NE(p, nullptr) << alignment;
    if (alignment) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u) << alignment;
    }
    // The whole run is usable, and nothing of it stays once it is freed.
    p[0] = 1;
    p[299999] = 2;
    EXPECT_TRUE(PageMapped(p + 299999));
    FreePages(p, 300000);
    EXPECT_FALSE(PageMapped(p)) << alignment;
    EXPECT_FALSE(PageMapped(p + 299999)) << alignment;
  }
  FreePages(nullptr, 4096);
}

TEST(BlockManager, LargeBlocksGoBackToTheSystemWhenFreed) {
  // The C heap keeps what it serves from itself; it does so for large requests too once a
  // large block has been freed, as this one is first.
  std::free(std::malloc(std::size_t(4) << 20));
  TBlockManager bm;
  bm.RecordSize = 1000;
  PBlockHeader large, small;
  bm.AllocBlock(large, 200);  // some 200 KB
  bm.AllocBlock(small, 2);
  const Int32 last = 199;
  std::memset(ItemRecord(bm.BlockItem(large, last)), 0x5A, 1000);
  Byte* end = ItemRecord(bm.BlockItem(large, last)) + 999;
  EXPECT_EQ(*end, 0x5A);
  bm.FreeBlock(large);
  EXPECT_FALSE(PageMapped(large));
  EXPECT_FALSE(PageMapped(end));
  // A reallocated one and the rest at destruction alike.
  bm.AllocBlock(large, 150);
  PBlockHeader old = large;
  bm.ReAllocBlock(large, 180);
  EXPECT_FALSE(PageMapped(old));
  EXPECT_EQ(bm.BlockCount(), 2u);
  bm.FreeAllBlocks();
  EXPECT_FALSE(PageMapped(large));
  EXPECT_EQ(bm.BlockCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// TMemData

std::vector<std::pair<int, int>> Numbered(const std::vector<int>& ids) {
  std::vector<std::pair<int, int>> out;
  for (size_t i = 0; i < ids.size(); ++i) out.emplace_back(ids[i], int(i + 1));
  return out;
}
std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

TEST(MemData, NewContainer) {
  TFakeRecordSet rs;
  EXPECT_TRUE(rs.GetBOF());
  EXPECT_TRUE(rs.GetEOF());
  EXPECT_EQ(rs.GetRecNo(), 0);
  EXPECT_EQ(rs.GetRecordCount(), 0);
  EXPECT_NE(rs.BlockManager, nullptr);
  EXPECT_EQ(rs.BlockManager->DefaultItemCount, 25);
  TFakeRecordSet other;
  EXPECT_NE(rs.GetRefreshIteration(), other.GetRefreshIteration());
  EXPECT_GE(rs.GetRefreshIteration(), 2);
}

TEST(MemData, RowsOfEveryStorageClassSurviveNavigation) {
  TFakeRecordSet rs(120, -1, 50);
  rs.Open();
  EXPECT_EQ(rs.BlockManager->RecordSize, rs.RecordSize);
  EXPECT_EQ(rs.GetRecordCount(), 120);
  EXPECT_EQ(rs.WalkForward(), Numbered(Range(0, 120)));
  std::vector<std::pair<int, int>> back = rs.WalkBackward();
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, Numbered(Range(0, 120)));

  // Every value, read from the copy GetNextRecord makes.
  std::vector<Byte> buf(size_t(rs.RecordSize));
  rs.SetToBegin();
  for (int id = 0; id < 120; ++id) {
    rs.GetNextRecord(buf.data());
    ASSERT_FALSE(rs.GetEOF());
    EXPECT_EQ(rs.Describe(buf.data()), TFakeRecordSet::Expected(id));
  }
  rs.GetNextRecord(buf.data());
  EXPECT_TRUE(rs.GetEOF());
  EXPECT_EQ(rs.GetCurrentItem(), nullptr);
  // At EOF a further step does nothing; the prior record is the last one.
  rs.GetNextRecord(nullptr);
  EXPECT_TRUE(rs.GetEOF());
  rs.GetPriorRecord(nullptr);
  EXPECT_EQ(rs.CurrentId(), 119);
  EXPECT_EQ(rs.GetRecNo(), 120);
}

TEST(MemData, PositionFlags) {
  TFakeRecordSet empty;
  empty.Open();
  empty.SetToBegin();
  EXPECT_TRUE(empty.GetBOF());
  EXPECT_TRUE(empty.GetEOF());  // the opposite flag stays with an empty list
  empty.SetToEnd();
  EXPECT_TRUE(empty.GetBOF());
  empty.GetNextRecord(nullptr);
  EXPECT_TRUE(empty.GetEOF());

  TFakeRecordSet rs(3);
  rs.Open();
  rs.SetToBegin();
  EXPECT_TRUE(rs.GetBOF());
  EXPECT_FALSE(rs.GetEOF());
  rs.GetPriorRecord(nullptr);  // nothing at BOF
  EXPECT_TRUE(rs.GetBOF());
  std::vector<Byte> buf(size_t(rs.RecordSize));
  rs.GetRecord(buf.data());  // nothing at BOF either
  EXPECT_EQ(rs.GetCurrentItem(), nullptr);
  rs.SetToEnd();
  EXPECT_FALSE(rs.GetBOF());
  EXPECT_TRUE(rs.GetEOF());
  // Without a current item and away from both ends, GetRecord moves to the first record.
  rs.Bof = rs.Eof = false;
  rs.GetRecord(buf.data());
  EXPECT_EQ(rs.CurrentId(), 0);
  EXPECT_EQ(rs.Describe(buf.data()), TFakeRecordSet::Expected(0));
}

TEST(MemData, SetRecNo) {
  TFakeRecordSet rs(60);
  rs.Open();
  struct Case {
    int from;  // record number to stand on first (0: none)
    int target;
    int expected;  // record number afterwards
  };
  const Case cases[] = {
      {0, 1, 1},   {0, 60, 60},  {0, 31, 31}, {10, 11, 11}, {10, 9, 9},   {55, 2, 2},
      {2, 59, 59}, {30, 30, 30}, {30, 0, 30}, {30, -4, 30}, {30, 61, 30}, {60, 1, 1},
  };
  for (const Case& c : cases) {
    if (c.from)
      rs.SetRecNo(c.from);
    else
      rs.SetToBegin();
    rs.SetRecNo(c.target);
    EXPECT_EQ(rs.GetRecNo(), c.expected) << c.from << " -> " << c.target;
    EXPECT_EQ(rs.CurrentId(), rs.GetRecNo() - 1);
  }
}

TEST(MemData, SetRecNoFetchesOnDemand) {
  TFakeRecordSet rs(100, 25, 25);
  rs.Open();
  EXPECT_EQ(rs.GetRecordCount(), 25);
  rs.SetRecNo(70);
  EXPECT_EQ(rs.GetRecNo(), 70);
  EXPECT_EQ(rs.CurrentId(), 69);
  EXPECT_EQ(rs.GetRecordCount(), 75);
  // Beyond the last row: every row is fetched, the position stays.
  rs.SetRecNo(150);
  EXPECT_EQ(rs.GetRecNo(), 70);
  EXPECT_EQ(rs.GetRecordCount(), 100);
  EXPECT_GE(rs.FetchCalls, 4);
  EXPECT_EQ(rs.WalkForward(), Numbered(Range(0, 100)));
}

TEST(MemData, InsertPositionsAndNumbers) {
  TFakeRecordSet rs;
  rs.Open();
  // Into an empty container.
  rs.Insert(100);
  EXPECT_EQ(rs.GetFirstItem(), rs.GetCurrentItem());
  EXPECT_EQ(rs.GetLastItem(), rs.GetCurrentItem());
  EXPECT_EQ(ItemOrder(rs.GetCurrentItem()), 1);
  EXPECT_EQ(rs.GetRecordCount(), 1);
  EXPECT_EQ(rs.GetRecNo(), 1);
  // At EOF: appended behind the last one.
  rs.SetToEnd();
  rs.Insert(101);
  EXPECT_EQ(ItemOrder(rs.GetCurrentItem()), 2);
  rs.Insert(102, true);
  EXPECT_EQ(rs.AllIds(), (std::vector<int>{100, 101, 102}));
  // At BOF: in front of the first one.
  rs.SetToBegin();
  rs.Insert(99);
  EXPECT_EQ(rs.GetFirstItem(), rs.GetCurrentItem());
  EXPECT_EQ(rs.GetRecNo(), 1);
  // In front of the current record.
  rs.SetRecNo(3);
  rs.Insert(55);
  EXPECT_EQ(rs.GetRecNo(), 3);
  EXPECT_EQ(rs.AllIds(), (std::vector<int>{99, 100, 55, 101, 102}));
  EXPECT_EQ(rs.WalkForward(), Numbered({99, 100, 55, 101, 102}));
  EXPECT_EQ(rs.GetRecordCount(), 5);
  // The inserted records keep their values.
  rs.SetRecNo(3);
  std::vector<Byte> buf(size_t(rs.RecordSize));
  rs.GetRecord(buf.data());
  EXPECT_EQ(rs.Describe(buf.data()), TFakeRecordSet::Expected(55));
}

TEST(MemData, InsertNearTheFrontShiftsTheOffsetInsteadOfRenumbering) {
  TFakeRecordSet rs(40);
  rs.Open();
  std::vector<Int32> before;
  for (PItemHeader i = rs.GetFirstItem(); i; i = ItemNext(i)) before.push_back(ItemOrder(i));
  rs.SetRecNo(5);
  rs.Insert(1000);
  EXPECT_EQ(rs.RecNoOffset, 1);
  // The items behind the new one keep their numbers; those in front moved down by one.
  std::vector<Int32> after;
  for (PItemHeader i = rs.GetFirstItem(); i; i = ItemNext(i)) after.push_back(ItemOrder(i));
  ASSERT_EQ(after.size(), 41u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(after[size_t(k)], before[size_t(k)] - 1);
  EXPECT_EQ(after[4], 4);
  for (int k = 5; k < 41; ++k) EXPECT_EQ(after[size_t(k)], before[size_t(k - 1)]);
  // Record numbers stay consecutive, also after more inserts and a delete at the front.
  rs.SetToBegin();
  rs.Insert(1001);
  rs.SetRecNo(2);
  rs.DeleteRecord();
  std::vector<int> ids = {1001, 1, 2, 3, 1000};
  for (int id = 4; id < 40; ++id) ids.push_back(id);
  EXPECT_EQ(rs.WalkForward(), Numbered(ids));
  EXPECT_EQ(rs.GetRecordCount(), 41);
  // Near the end the far side is numbered forward and the offset stays.
  Int32 offset = rs.RecNoOffset;
  rs.SetRecNo(39);
  rs.Insert(2000);
  EXPECT_EQ(rs.RecNoOffset, offset);
  EXPECT_EQ(rs.GetRecNo(), 39);
  ids.insert(ids.begin() + 38, 2000);
  EXPECT_EQ(rs.WalkForward(), Numbered(ids));
}

TEST(MemData, DeletePositions) {
  TFakeRecordSet rs(5);
  rs.Open();
  rs.SetRecNo(3);
  rs.DeleteRecord();
  EXPECT_EQ(rs.CurrentId(), 3);  // the successor
  EXPECT_EQ(rs.GetRecNo(), 3);
  rs.SetRecNo(4);
  rs.DeleteRecord();  // the last one: its predecessor becomes current
  EXPECT_EQ(rs.CurrentId(), 3);
  EXPECT_EQ(rs.GetRecNo(), 3);
  rs.SetRecNo(1);
  rs.DeleteRecord();
  EXPECT_EQ(rs.CurrentId(), 1);
  EXPECT_EQ(rs.GetFirstItem(), rs.GetCurrentItem());
  EXPECT_EQ(rs.WalkForward(), Numbered({1, 3}));
  EXPECT_EQ(rs.GetRecordCount(), 2);
  rs.SetRecNo(1);
  rs.DeleteRecord();
  rs.DeleteRecord();
  // The only record gone: an empty list at BOF and EOF.
  EXPECT_EQ(rs.GetFirstItem(), nullptr);
  EXPECT_EQ(rs.GetLastItem(), nullptr);
  EXPECT_TRUE(rs.GetBOF());
  EXPECT_TRUE(rs.GetEOF());
  EXPECT_EQ(rs.GetRecordCount(), 0);
  EXPECT_EQ(rs.BlockManager->BlockCount(), 0u);
  EXPECT_THROW(rs.DeleteRecord(), EAssertionFailed);
  std::vector<Byte> buf(size_t(rs.RecordSize));
  EXPECT_THROW(rs.PutRecord(buf.data()), EAssertionFailed);
  EXPECT_THROW(rs.UpdateRecord(buf.data()), EAssertionFailed);
}

TEST(MemData, DeletingTheLastItemAsksForMoreRows) {
  TFakeRecordSet rs(30, 25, 5);
  rs.Open();
  rs.SetToEnd();
  rs.GetPriorRecord(nullptr);
  EXPECT_EQ(rs.CurrentId(), 24);
  rs.DeleteRecord();
  EXPECT_EQ(rs.FetchCalls, 1);
  EXPECT_EQ(rs.CurrentId(), 25);  // the first fetched row followed
  EXPECT_EQ(rs.GetRecNo(), 25);
}

TEST(MemData, BlocksComeAndGoWithTheirItems) {
  TFakeRecordSet rs;
  rs.Open();
  for (int id = 0; id < 25; ++id) rs.Insert(id, true);
  EXPECT_EQ(rs.BlockManager->BlockCount(), 1u);
  rs.Insert(25, true);
  EXPECT_EQ(rs.BlockManager->BlockCount(), 2u);
  rs.SetRecNo(1);
  for (int k = 0; k < 25; ++k) rs.DeleteRecord();
  EXPECT_EQ(rs.BlockManager->BlockCount(), 1u);
  EXPECT_EQ(rs.WalkForward(), Numbered({25}));
}

TEST(MemData, EditsKeepTheRecordAndItsNumber) {
  TFakeRecordSet rs(10);
  rs.Open();
  rs.SetRecNo(4);
  rs.Edit("-x");
  EXPECT_EQ(rs.GetRecNo(), 4);
  std::vector<Byte> buf(size_t(rs.RecordSize));
  rs.GetRecord(buf.data());
  EXPECT_EQ(rs.Describe(buf.data()), TFakeRecordSet::Expected(3, "-x"));
  rs.Edit("-yy");
  rs.GetRecord(buf.data());
  EXPECT_EQ(rs.Describe(buf.data()), TFakeRecordSet::Expected(3, "-yy"));
  EXPECT_EQ(rs.GetRecordCount(), 10);
}

TEST(MemData, FilterHookHidesRecords) {
  TFakeRecordSet rs(20);
  rs.Open();
  TFieldDesc* idField = rs.F(cId);
  int calls = 0;
  rs.OnFilterRecord = [&](void* rec) {
    ++calls;
    Int32 id = Load<Int32>(PtrOffset(rec, idField->DataOffset));
    return id % 2 == 0;
  };
  rs.FilterUpdated();
  EXPECT_EQ(rs.GetRecordCount(), 10);
  std::vector<int> even;
  for (int id = 0; id < 20; id += 2) even.push_back(id);
  EXPECT_EQ(rs.WalkForward(), Numbered(even));
  // Verdicts are kept: walking again asks the hook nothing.
  calls = 0;
  rs.WalkForward();
  rs.WalkBackward();
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(rs.IsFiltered());
  rs.SetRecNo(3);
  EXPECT_EQ(rs.CurrentId(), 4);
  // A record the hook now hides leaves the count once, however often it is posted.
  rs.OnFilterRecord = [&](void* rec) {
    Int32 id = Load<Int32>(PtrOffset(rec, idField->DataOffset));
    char text[24] = {};
    Word len = 0;
    bool blank = false;
    rs.GetField(rs.F(cText), rec, text, len, false, blank);
    return id % 2 == 0 && std::string(text, len).find("hide") == std::string::npos;
  };
  rs.Edit(" hide");
  EXPECT_EQ(rs.GetRecordCount(), 9);
  EXPECT_EQ(rs.CurrentId(), 4);
  // Reading a hidden current record moves on: the next edit is the next visible record's.
  rs.Edit(" hide again");
  EXPECT_EQ(rs.CurrentId(), 6);
  EXPECT_EQ(rs.GetRecordCount(), 8);
  // Deleting a hidden record does not count it either.
  rs.DeleteRecord();
  EXPECT_EQ(rs.GetRecordCount(), 8);
  rs.FilterUpdated();
  EXPECT_EQ(rs.GetRecordCount(), 8);
  rs.OnFilterRecord = nullptr;
  rs.FilterUpdated();
  EXPECT_EQ(rs.GetRecordCount(), 19);
  EXPECT_FALSE(rs.IsFiltered());
}

TEST(MemData, FilterTextSelectsRecords) {
  // The expression language end to end: text in, parsed at once on an open store, run per row.
  TFakeRecordSet rs(20);
  rs.Open();
  rs.SetFilterText("ID > 14 OR ID = 3");
  rs.FilterUpdated();
  EXPECT_EQ(rs.GetFilterText(), "ID > 14 OR ID = 3");
  EXPECT_EQ(rs.WalkForward(), Numbered({3, 15, 16, 17, 18, 19}));
  // The always-null field gives no verdict, so every row is hidden.
  rs.SetFilterText("NOTHING = 1");
  rs.FilterUpdated();
  EXPECT_EQ(rs.GetRecordCount(), 0);
  rs.SetFilterText("");
  rs.FilterUpdated();
  EXPECT_EQ(rs.GetRecordCount(), 20);
  EXPECT_THROW(rs.SetFilterText("ID >"), Exception);
}

TEST(MemData, FilterStateCacheCanBeBypassed) {
  TFakeRecordSet rs(4);
  rs.Open();
  bool show = true;
  int calls = 0;
  rs.OnFilterExtra = [&](void*) {
    ++calls;
    return show;
  };
  rs.FilterUpdated();
  calls = 0;
  rs.DisableFilterStateCache();
  show = false;
  EXPECT_TRUE(rs.OmitRecord(rs.GetFirstItem()));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ItemFilterState(rs.GetFirstItem()), fsNotOmitted);  // the stored verdict stays
  rs.EnableFilterStateCache();
  EXPECT_FALSE(rs.OmitRecord(rs.GetFirstItem()));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(rs.OmitRecord(nullptr));
}

TEST(MemData, Bookmarks) {
  TFakeRecordSet rs(30);
  rs.Open();
  TRecBookmark atSeven, none, atTwenty;
  rs.SetRecNo(7);
  rs.GetBookmark(&atSeven);
  EXPECT_EQ(atSeven.RefreshIteration, rs.GetRefreshIteration());
  EXPECT_EQ(atSeven.Item, rs.GetCurrentItem());
  EXPECT_EQ(atSeven.RecNo, 7);
  rs.SetRecNo(20);
  rs.GetBookmark(&atTwenty);
  rs.SetToBegin();
  rs.GetBookmark(&none);
  EXPECT_EQ(none.Item, nullptr);
  EXPECT_EQ(none.RecNo, -1);

  rs.SetToBookmark(&atSeven);
  EXPECT_EQ(rs.CurrentId(), 6);
  EXPECT_TRUE(rs.BookmarkValid(&atSeven));
  EXPECT_FALSE(rs.BookmarkValid(&none));
  EXPECT_FALSE(rs.BookmarkValid(nullptr));
  rs.SetToBookmark(&none);  // nothing to go to
  EXPECT_EQ(rs.CurrentId(), 6);
  rs.SetToBookmark(nullptr);
  EXPECT_EQ(rs.CurrentId(), 6);

  EXPECT_EQ(rs.CompareBookmarks(nullptr, nullptr), 0);
  EXPECT_EQ(rs.CompareBookmarks(nullptr, &atSeven), 1);
  EXPECT_EQ(rs.CompareBookmarks(&atSeven, nullptr), -1);
  EXPECT_EQ(rs.CompareBookmarks(&atSeven, &atTwenty), -1);
  EXPECT_EQ(rs.CompareBookmarks(&atTwenty, &atSeven), 1);
  EXPECT_EQ(rs.CompareBookmarks(&atSeven, &atSeven), 0);

  // Records inserted in front: the bookmark follows its record, not its old number.
  rs.SetToBegin();
  rs.Insert(500);
  rs.Insert(501);
  rs.SetToBookmark(&atSeven);
  EXPECT_EQ(rs.CurrentId(), 6);
  EXPECT_EQ(rs.GetRecNo(), 9);
  EXPECT_EQ(rs.CompareBookmarks(&atSeven, &atTwenty), -1);

  // A bookmark of another container or an older generation goes by record number.
  TFakeRecordSet other(30);
  other.Open();
  other.SetToBookmark(&atTwenty);
  EXPECT_EQ(other.CurrentId(), 19);
  rs.Close();
  rs.Open();
  rs.SetToBookmark(&atSeven);
  EXPECT_EQ(rs.CurrentId(), 6);
  EXPECT_EQ(rs.GetRecNo(), 7);
}

TEST(MemData, BookmarksOfDeletedRowsAndReleasedBlocks) {
  TFakeRecordSet rs;
  rs.Open();
  for (int id = 0; id < 30; ++id) rs.Insert(id, true);
  TRecBookmark deleted, released, kept;
  rs.SetRecNo(28);
  rs.GetBookmark(&deleted);
  rs.SetRecNo(3);
  rs.GetBookmark(&released);
  rs.SetRecNo(27);
  rs.GetBookmark(&kept);

  // A deleted row whose block lives on: its slot is free, the record number is used.
  rs.SetRecNo(28);
  rs.DeleteRecord();
  EXPECT_TRUE(rs.BlockManager->IsItemAddress(deleted.Item));
  rs.SetRecNo(1);
  rs.SetToBookmark(&deleted);
  EXPECT_EQ(rs.CurrentId(), 28);  // the record now numbered 28
  EXPECT_EQ(rs.GetRecNo(), 28);

  // Rows 0..24 filled the first block; deleting them releases it. Its bookmark must not be
  // read (AddressSanitizer watches the released block), only its record number used.
  rs.SetRecNo(1);
  for (int k = 0; k < 25; ++k) rs.DeleteRecord();
  EXPECT_EQ(rs.BlockManager->BlockCount(), 1u);
  EXPECT_FALSE(rs.BlockManager->IsItemAddress(released.Item));
  EXPECT_FALSE(rs.SetToItem(static_cast<PItemHeader>(released.Item)));
  rs.SetToBegin();
  rs.SetToBookmark(&released);
  EXPECT_EQ(rs.GetRecNo(), 3);
  EXPECT_EQ(rs.CurrentId(), 28);
  EXPECT_TRUE(rs.BookmarkValid(&released));  // record 3 of 4 exists
  EXPECT_FALSE(rs.BookmarkValid(&deleted));  // record 28 does not
  EXPECT_TRUE(rs.BookmarkValid(&kept));
  // Compared by record number: 3 against 27, although the kept row is now record 2.
  EXPECT_EQ(rs.CompareBookmarks(&released, &kept), -1);
  rs.SetToBookmark(&kept);
  EXPECT_EQ(rs.CurrentId(), 26);
  EXPECT_EQ(rs.GetRecNo(), 2);

  // With every block gone no address is an item.
  rs.Close();
  EXPECT_EQ(rs.BlockManager->BlockCount(), 0u);
  EXPECT_FALSE(rs.SetToItem(static_cast<PItemHeader>(kept.Item)));
}

TEST(MemData, BookmarkValidWithAFilter) {
  TFakeRecordSet rs(10);
  rs.Open();
  TRecBookmark b;
  rs.SetRecNo(4);
  rs.GetBookmark(&b);
  TFieldDesc* idField = rs.F(cId);
  rs.OnFilterRecord = [&](void* rec) {
    return Load<Int32>(PtrOffset(rec, idField->DataOffset)) != 3;
  };
  rs.FilterUpdated();
  // The record number is still in range, but the item itself is hidden now.
  EXPECT_FALSE(rs.BookmarkValid(&b));
  rs.OnFilterRecord = nullptr;
  rs.FilterUpdated();
  EXPECT_TRUE(rs.BookmarkValid(&b));
}

TEST(MemData, ClonesFollowTheSource) {
  TFakeRecordSet source(10);
  source.Open();
  TFakeRecordSet clone;
  clone.ShareData(&source);
  EXPECT_TRUE(clone.Active);
  EXPECT_EQ(clone.BlockManager, source.BlockManager);
  EXPECT_EQ(clone.GetRefreshIteration(), source.GetRefreshIteration());
  EXPECT_EQ(clone.WalkForward(), Numbered(Range(0, 10)));
  clone.SetRecNo(6);
  EXPECT_EQ(clone.CurrentId(), 5);

  // Inserts at the front of the source shift the numbering; the clone reports the same.
  source.SetToBegin();
  source.Insert(100);
  source.SetToBegin();
  source.Insert(101);
  EXPECT_EQ(clone.GetRecordCount(), 12);
  EXPECT_EQ(clone.GetRecNo(), 8);
  EXPECT_EQ(clone.GetFirstItem(), source.GetFirstItem());
  TRecBookmark b;
  clone.GetBookmark(&b);
  source.SetToBookmark(&b);
  EXPECT_EQ(source.CurrentId(), 5);

  // The source deletes the clone's current record: the clone drops it.
  source.DeleteRecord();
  EXPECT_EQ(clone.GetCurrentItem(), nullptr);
  EXPECT_EQ(clone.GetRecordCount(), 11);
  clone.Close();
  EXPECT_FALSE(clone.IsClone());
  EXPECT_NE(clone.BlockManager, source.BlockManager);
  EXPECT_EQ(source.GetRecordCount(), 11);
  EXPECT_EQ(source.WalkForward().size(), 11u);
}

TEST(MemData, HandOverDataPassesTheItemsOn) {
  auto target = std::make_unique<TFakeRecordSet>();
  {
    TFakeRecordSet source(40);
    source.Open();
    TBlockManager* blocks = source.BlockManager;
    source.HandOverData(target.get());
    EXPECT_FALSE(target->IsClone());
    EXPECT_EQ(target->BlockManager, blocks);
    EXPECT_NE(source.BlockManager, blocks);
    EXPECT_EQ(source.GetFirstItem(), nullptr);
  }
  // The source is gone; the items, their values and their blocks live on with the target.
  EXPECT_EQ(target->WalkForward(), Numbered(Range(0, 40)));
  std::vector<Byte> buf(size_t(target->RecordSize));
  target->SetRecNo(33);
  target->GetRecord(buf.data());
  EXPECT_EQ(target->Describe(buf.data()), TFakeRecordSet::Expected(32));
}

TEST(MemData, ReopenStartsANewGeneration) {
  TFakeRecordSet rs(30);
  rs.Open();
  Int32 first = rs.GetRefreshIteration();
  rs.Reopen();
  EXPECT_GT(rs.GetRefreshIteration(), first);
  EXPECT_EQ(rs.GetRecordCount(), 30);
  EXPECT_EQ(rs.WalkForward(), Numbered(Range(0, 30)));
}

TEST(MemData, CalcCachedFieldsVisitsTheRange) {
  TFakeRecordSet rs(6);
  rs.Open();
  std::vector<int> seen;
  rs.OnGetCachedBuffer = [&](void* buffer, void* source) {
    EXPECT_EQ(source, nullptr);
    seen.push_back(Load<Int32>(PtrOffset(buffer, rs.F(cId)->DataOffset)));
  };
  PItemHeader second = ItemNext(rs.GetFirstItem());
  PItemHeader fourth = ItemNext(ItemNext(second));
  rs.CalcCachedFields(second, fourth);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  seen.clear();
  rs.CalcCachedFields(nullptr, nullptr);
  EXPECT_EQ(seen, Range(0, 6));
}

// A random sequence of inserts, appends, fetches, deletes, edits and moves, checked after
// every step against a vector of the ids in display order.
TEST(MemData, RandomSequenceMatchesAVector) {
  TFakeRecordSet rs(400, 30, 17);
  rs.Open();
  std::vector<int> model = Range(0, 30);
  int current = -1;  // index into model; -1 none
  int nextId = 10000;
  std::mt19937 rng(20240531);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  struct TMark {
    TRecBookmark bookmark;
    int id;
  };
  std::vector<TMark> marks;

  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int op = pick(100);
    const int n = int(model.size());
    if (op < 20 && n > 0) {  // insert in front of a record
      int k = pick(n);
      rs.SetRecNo(k + 1);
      rs.Insert(nextId);
      model.insert(model.begin() + k, nextId++);
      current = k;
    } else if (op < 25) {  // insert at BOF
      rs.SetToBegin();
      rs.Insert(nextId);
      model.insert(model.begin(), nextId++);
      current = 0;
    } else if (op < 33) {  // append
      rs.Insert(nextId, true);
      model.push_back(nextId++);
      current = int(model.size()) - 1;
    } else if (op < 36) {  // rows arriving from the record set
      int before = rs.NextRow;
      if (rs.Fetch(false))
        for (int id = before; id < rs.NextRow; ++id) model.push_back(id);
    } else if (op < 58 && n > 0) {  // delete
      int k = pick(n);
      rs.SetRecNo(k + 1);
      int fetched = rs.NextRow;
      rs.DeleteRecord();
      // Deleting the last item fetched more rows first.
      for (int id = fetched; id < rs.NextRow; ++id) model.push_back(id);
      model.erase(model.begin() + k);
      if (model.empty())
        current = -1;
      else
        current = k < int(model.size()) ? k : int(model.size()) - 1;
    } else if (op < 62 && n > 0) {  // edit
      int k = pick(n);
      rs.SetRecNo(k + 1);
      rs.Edit("");
      current = k;
    } else if (op < 72 && current >= 0) {  // next
      rs.GetNextRecord(nullptr);
      current = current + 1 < int(model.size()) ? current + 1 : -1;
    } else if (op < 80 && current >= 0) {  // prior
      rs.GetPriorRecord(nullptr);
      current = current - 1;
    } else if (op < 88) {  // by number, also out of range
      int target = pick(n + 3) - 1;
      int fetched = rs.NextRow;
      rs.SetRecNo(target);
      for (int id = fetched; id < rs.NextRow; ++id) model.push_back(id);
      if (target >= 1 && target <= int(model.size())) current = target - 1;
    } else if (op < 93 && current >= 0) {  // take a bookmark
      TMark m;
      rs.GetBookmark(&m.bookmark);
      m.id = model[size_t(current)];
      marks.push_back(m);
      if (marks.size() > 40) marks.erase(marks.begin());
    } else if (!marks.empty()) {  // go back to one
      const TMark& m = marks[size_t(pick(int(marks.size())))];
      auto it = std::find(model.begin(), model.end(), m.id);
      int fetched = rs.NextRow;
      rs.SetToBookmark(const_cast<TRecBookmark*>(&m.bookmark));
      for (int id = fetched; id < rs.NextRow; ++id) model.push_back(id);
      if (it != model.end()) {
        current = int(it - model.begin());
        ASSERT_EQ(rs.CurrentId(), m.id);
      } else if (rs.GetCurrentItem()) {
        // Gone: the record number decides, or the record that took over the slot.
        auto now = std::find(model.begin(), model.end(), rs.CurrentId());
        ASSERT_NE(now, model.end());
        current = int(now - model.begin());
        if (m.bookmark.Item != rs.GetCurrentItem() && m.bookmark.RecNo <= int(model.size())) {
          ASSERT_EQ(current + 1, m.bookmark.RecNo);
        }
      }
    }
    if (current < 0) {
      ASSERT_EQ(rs.GetCurrentItem(), nullptr);
    } else {
      ASSERT_EQ(rs.CurrentId(), model[size_t(current)]);
      ASSERT_EQ(rs.GetRecNo(), current + 1);
    }
    ASSERT_EQ(rs.GetRecordCount(), int(model.size()));
    if (step % 100 == 99) {
      ASSERT_EQ(rs.AllIds(), model);
      // Every item's number, read from the list itself.
      int pos = 1;
      for (PItemHeader i = rs.GetFirstItem(); i; i = ItemNext(i), ++pos)
        ASSERT_EQ(ItemOrder(i) + rs.RecNoOffset, pos);
      std::vector<Byte> buf(size_t(rs.RecordSize));
      rs.SetToBegin();
      for (int id : model) {
        rs.GetNextRecord(buf.data());
        ASSERT_EQ(rs.Describe(buf.data()), TFakeRecordSet::Expected(id));
      }
      if (!model.empty()) rs.SetRecNo(1);
      current = model.empty() ? -1 : 0;
    }
  }
}

}  // namespace
