#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "memdata/MemData_Compare.h"
#include "memdata/MemData_Fake.h"

namespace {

std::vector<TRow> FewRows() {
  return {MakeRow(0, "bob", 3), MakeRow(1, "Al", 1), MakeRow(2, "carl", 0, true),
          MakeRow(3, "al", 2), MakeRow(4, "Bob", 3)};
}

// ---------------------------------------------------------------------------------------------
// The sort order text

struct TParseCase {
  const char* text;
  // "field:D|A:0|1|2" per column, or the error message
  std::vector<std::string> columns;
  const char* error;
};

std::string Describe(TRowSet& rs, int i) {
  TSortColumn* c = rs.GetIndexField(i);
  return std::string(c->FieldDesc->Name) + ":" + (c->DescendingOrder ? "D" : "A") + ":" +
         std::to_string(int(c->SortType));
}

TEST(SortOrder, ParsesColumnsAndRefusesBadSyntax) {
  const TParseCase cases[] = {
      {"NAME", {"NAME:A:0"}, nullptr},
      {"name desc", {"NAME:D:0"}, nullptr},
      {"NAME cis DESC; KEY bin", {"NAME:D:1", "KEY:A:2"}, nullptr},
      {"NAME DESC CS, KEY ASC", {"NAME:D:0", "KEY:A:0"}, nullptr},
      {";NAME;;KEY,", {"NAME:A:0", "KEY:A:0"}, nullptr},
      {"[FULL NAME] DESC", {"FULL NAME:D:0"}, nullptr},
      {"'KEY'", {"KEY:A:0"}, nullptr},
      {"\"ID\" DESC", {"ID:D:0"}, nullptr},
      {"[Date]", {"Date:A:0"}, nullptr},
      {"   ", {}, nullptr},
      {"NAME DESC ASC", {}, "Invalid IndexFieldNames format!"},
      {"NAME CS BIN", {}, "Invalid IndexFieldNames format!"},
      {"NAME UP", {}, "Invalid IndexFieldNames format!"},
      {"NAME + KEY", {}, "Invalid IndexFieldNames format!"},
      {"Date", {}, "Invalid IndexFieldNames format!"},
      {"NAME 5", {}, "Invalid IndexFieldNames format!"},
      {"NOPE", {}, "Field NOPE not found"},
      {"'NOPE'", {}, "Field NOPE not found"},
  };
  for (const TParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    TRowSet rs(FewRows());
    rs.Open();
    const std::string err = MessageOf([&] { rs.SetIndexFieldNames(c.text); });
    if (c.error) {
      EXPECT_EQ(err, c.error);
      continue;
    }
    ASSERT_EQ(err, NothingRaised);
    ASSERT_EQ(rs.IndexFieldCount(), int(c.columns.size()));
    for (int i = 0; i < rs.IndexFieldCount(); ++i) EXPECT_EQ(Describe(rs, i), c.columns[i]);
  }
}

TEST(SortOrder, AnErrorKeepsTheColumnsBeforeItAndTheOrder) {
  TRowSet rs(FewRows());
  rs.Open();
  EXPECT_EQ(MessageOf([&] { rs.SetIndexFieldNames("KEY DESC; NOPE"); }), "Field NOPE not found");
  ASSERT_EQ(rs.IndexFieldCount(), 1);
  EXPECT_EQ(rs.AllIds(), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(SortOrder, PreparedParsesAndClosedOnlyStores) {
  TRowSet rs(FewRows());
  rs.SetIndexFieldNames("NAME");
  EXPECT_EQ(rs.IndexFieldCount(), 0);
  rs.Open();  // the layout parses it
  EXPECT_EQ(rs.IndexFieldCount(), 1);
}

// ---------------------------------------------------------------------------------------------
// Sorting

TEST(Sort, NullsFirstAscendingLastDescending) {
  TRowSet rs(FewRows());
  rs.Open();
  rs.SetIndexFieldNames("KEY");
  EXPECT_EQ(rs.AllIds(), (std::vector<int>{2, 1, 3, 0, 4}));
  rs.SetIndexFieldNames("KEY DESC");
  EXPECT_EQ(rs.AllIds(), (std::vector<int>{0, 4, 3, 1, 2}));
  EXPECT_TRUE(rs.NumberedInListOrder());
}

// The model's order for one column, with the store's primitives for texts.
using TRowLess = std::function<int(const TRow&, const TRow&)>;

int CompareKeys(const TRow& a, const TRow& b) {
  if (a.KeyNull || b.KeyNull) return a.KeyNull == b.KeyNull ? 0 : (a.KeyNull ? -1 : 1);
  return a.Key < b.Key ? -1 : (a.Key > b.Key ? 1 : 0);
}

struct TBigCase {
  const char* names;
  std::vector<TRowLess> columns;
};

TEST(Sort, ManyRowsMatchAStableSortOfAModel) {
  std::mt19937 rng(20240607);
  const char* letters = "aAbBcC";
  std::vector<TRow> rows;
  for (int i = 0; i < 100000; ++i) {
    std::string name;
    const int len = 1 + int(rng() % 4);
    for (int k = 0; k < len; ++k) name += letters[rng() % 6];
    rows.push_back(MakeRow(i, name, Int32(rng() % 50), rng() % 40 == 0));
  }
  auto ansi = [](TCompareOptions o, bool desc) -> TRowLess {
    return [o, desc](const TRow& a, const TRow& b) {
      const int r = CompareAnsiStrings(a.Name, b.Name, o);
      return desc ? -r : r;
    };
  };
  auto wide = [](TCompareOptions o, bool desc) -> TRowLess {
    return [o, desc](const TRow& a, const TRow& b) {
      const int r = CompareWideStrings(a.WName, b.WName, o);
      return desc ? -r : r;
    };
  };
  auto key = [](bool desc) -> TRowLess {
    return [desc](const TRow& a, const TRow& b) {
      return desc ? -CompareKeys(a, b) : CompareKeys(a, b);
    };
  };
  const TBigCase cases[] = {
      {"KEY; NAME CIS DESC", {key(false), ansi(coCaseInsensitive, true)}},
      {"NAME BIN, KEY DESC", {ansi(coOrdinalCompare, false), key(true)}},
      {"WNAME CIS; KEY", {wide(coCaseInsensitive, false), key(false)}},
      {"KEY DESC; WNAME DESC", {key(true), wide(0, true)}},
      {"NAME", {ansi(0, false)}},
  };
  TRowSet rs(rows);
  rs.Open();
  // Each sort starts from the order the one before left.
  std::vector<TRow> model = rows;
  for (const TBigCase& c : cases) {
    SCOPED_TRACE(c.names);
    rs.SetIndexFieldNames(c.names);
    std::stable_sort(model.begin(), model.end(), [&](const TRow& a, const TRow& b) {
      for (const TRowLess& col : c.columns)
        if (int r = col(a, b)) return r < 0;
      return false;
    });
    std::vector<int> expected;
    for (const TRow& r : model) expected.push_back(r.Id);
    EXPECT_EQ(rs.AllIds(), expected);
    EXPECT_TRUE(rs.NumberedInListOrder());
    EXPECT_EQ(rs.GetRecordCount(), 100000);
  }
  rs.SetIndexFieldNames("");
  std::vector<int> natural(100000);
  for (int i = 0; i < 100000; ++i) natural[i] = i;
  EXPECT_EQ(rs.AllIds(), natural);
  EXPECT_TRUE(rs.NumberedInListOrder());
}

TEST(Sort, SortedAndEqualInputOfManyRows) {
  std::vector<TRow> rows;
  for (int i = 0; i < 100000; ++i) rows.push_back(MakeRow(i, "same", 7));
  TRowSet rs(rows);
  rs.Open();
  rs.SetIndexFieldNames("KEY");  // all equal: stays in fetch order
  EXPECT_EQ(rs.AllIds().front(), 0);
  EXPECT_EQ(rs.AllIds().back(), 99999);
  rs.SetIndexFieldNames("ID DESC");  // reversed
  EXPECT_EQ(rs.AllIds().front(), 99999);
  rs.SetIndexFieldNames("ID");  // sorted input
  EXPECT_EQ(rs.AllIds().front(), 0);
  EXPECT_TRUE(rs.NumberedInListOrder());
}

TEST(Sort, BookmarksAndTheCurrentRecordSurvive) {
  std::vector<TRow> rows;
  for (int i = 0; i < 200; ++i) rows.push_back(MakeRow(i, "n" + std::to_string((i * 37) % 200)));
  TRowSet rs(rows);
  rs.Open();
  std::vector<TRecBookmark> marks(200);
  for (int i = 0; i < 200; ++i) {
    rs.SetRecNo(i + 1);
    rs.GetBookmark(&marks[i]);
  }
  rs.SetRecNo(50);
  const Int32 current = rs.CurrentId();
  rs.SetIndexFieldNames("NAME DESC");
  EXPECT_EQ(rs.CurrentId(), current);
  for (int i = 0; i < 200; ++i) {
    rs.SetToBookmark(&marks[i]);
    ASSERT_EQ(rs.CurrentId(), i);
    EXPECT_TRUE(rs.BookmarkValid(&marks[i]));
  }
  // Order follows the new places.
  rs.SetRecNo(1);
  TRecBookmark first{};
  rs.GetBookmark(&first);
  EXPECT_EQ(rs.CompareBookmarks(&first, &marks[rs.IdOf(rs.GetLastItem())]), -1);
}

TEST(Sort, InsertsAndUpdatesMoveOneRecord) {
  TRowSet rs({MakeRow(0, "b"), MakeRow(1, "d"), MakeRow(2, "f"), MakeRow(3, "h")});
  rs.Open();
  rs.SetIndexFieldNames("NAME");
  rs.SetToBegin();
  rs.Insert(MakeRow(10, "g"));  // at BOF: still to its place
  EXPECT_EQ(rs.AllIds(), (std::vector<int>{0, 1, 2, 10, 3}));
  rs.Insert(MakeRow(11, "a"), true);  // appended at the end, moves to the front
  EXPECT_EQ(rs.AllIds(), (std::vector<int>{11, 0, 1, 2, 10, 3}));
  EXPECT_EQ(rs.CurrentId(), 11);
  EXPECT_TRUE(rs.NumberedInListOrder());
  ASSERT_TRUE(rs.ToId(1));
  rs.EditName("z");
  EXPECT_EQ(rs.AllIds(), (std::vector<int>{11, 0, 2, 10, 3, 1}));
  EXPECT_EQ(rs.GetRecNo(), 6);
  rs.EditName("c");
  EXPECT_EQ(rs.AllIds(), (std::vector<int>{11, 0, 1, 2, 10, 3}));
  EXPECT_TRUE(rs.NumberedInListOrder());
  // Back to the fetch order; the rows added while sorted follow the fetched ones.
  rs.SetIndexFieldNames("");
  EXPECT_EQ(rs.AllIds(), (std::vector<int>{0, 1, 2, 3, 11, 10}));
  EXPECT_TRUE(rs.NumberedInListOrder());
}

TEST(Sort, SwapItemsKeepsTheEndsInStep) {
  TRowSet rs({MakeRow(0, "a"), MakeRow(1, "b"), MakeRow(2, "c"), MakeRow(3, "d")});
  rs.Open();
  PItemHeader a = rs.GetFirstItem();
  PItemHeader d = rs.GetLastItem();
  rs.SwapItems(a, d);
  EXPECT_EQ(rs.AllIds(), (std::vector<int>{3, 1, 2, 0}));
  EXPECT_EQ(rs.GetFirstItem(), d);
  EXPECT_EQ(rs.GetLastItem(), a);
  rs.SwapItems(ItemNext(d), ItemPrev(a));  // adjacent
  EXPECT_EQ(rs.AllIds(), (std::vector<int>{3, 2, 1, 0}));
  std::vector<int> back;
  for (PItemHeader i = rs.GetLastItem(); i; i = ItemPrev(i)) back.push_back(rs.IdOf(i));
  EXPECT_EQ(back, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Sort, ReopenSortsAgain) {
  TRowSet rs({MakeRow(0, "c"), MakeRow(1, "a"), MakeRow(2, "b")});
  rs.Open();
  rs.SetIndexFieldNames("NAME");
  EXPECT_EQ(rs.AllIds(), (std::vector<int>{1, 2, 0}));
  rs.Reopen();
  EXPECT_EQ(rs.AllIds(), (std::vector<int>{1, 2, 0}));
}

// ---------------------------------------------------------------------------------------------
// Calculated fields

// The rows of TRowSet with one calculated integer, CALC, behind the data fields.
class TCalcRowSet : public TRowSet {
 public:
  using TRowSet::TRowSet;
  void InternalInitFieldDescs() override {
    TRowSet::InternalInitFieldDescs();
    AddFieldDescs(*this, {{"CALC", dtInt32, 0, 0, false, fdkCalculated}});
  }
  TFieldDesc* Calc() const { return FieldDescs->Items(rcColCount); }
  // What a record set's hook does: the record, then the calculated value from it.
  void ComputeCalc(Int32 (*value)(Int32 id)) {
    OnGetCachedBuffer = [this, value](void* buffer, void* source) {
      std::memcpy(buffer, source, size_t(RecordSize));
      Int32 id = 0;
      Word len = 0;
      bool blank = false;
      GetField(F(rcId), buffer, &id, len, false, blank);
      const Int32 v = value(id);
      PutField(Calc(), buffer, &v, 0, false);
    };
  }
};

std::vector<TRow> SixRows() {
  std::vector<TRow> rows;
  for (Int32 id = 0; id < 6; ++id) rows.push_back(MakeRow(id, "r" + std::to_string(id), id / 2));
  return rows;
}

TEST(SortCalculated, OrdersByTheValuesTheHookComputes) {
  // CALC = id * 5 mod 6 gives 0, 5, 4, 3, 2, 1; id mod 3 gives 0, 1, 2, 0, 1, 2; KEY is id / 2.
  const struct {
    const char* names;
    Int32 (*calc)(Int32);
    std::vector<int> ids;
  } cases[] = {
      {"CALC", [](Int32 id) { return id * 5 % 6; }, {0, 5, 4, 3, 2, 1}},
      {"CALC DESC", [](Int32 id) { return id * 5 % 6; }, {1, 2, 3, 4, 5, 0}},
      {"CALC; ID DESC", [](Int32 id) { return id % 3; }, {3, 0, 4, 1, 5, 2}},
      {"KEY DESC; CALC", [](Int32 id) { return id % 3; }, {4, 5, 3, 2, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names);
    TCalcRowSet rs(SixRows());
    rs.Open();
    ASSERT_GT(rs.CalcRecordSize, 0);
    rs.ComputeCalc(c.calc);
    rs.SetIndexFieldNames(c.names);
    EXPECT_EQ(rs.AllIds(), c.ids);
    EXPECT_TRUE(rs.NumberedInListOrder());
  }
}

TEST(SortCalculated, WithoutTheHookTheFieldComparesAsNullWhateverTheScratchHeld) {
  const struct {
    const char* names;
    std::vector<int> withHook;  // CALC = id
    std::vector<int> without;   // CALC null: the data field decides, stably
  } cases[] = {
      {"CALC; ID DESC", {0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}},
      {"CALC DESC; KEY", {5, 4, 3, 2, 1, 0}, {1, 0, 3, 2, 5, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names);
    TCalcRowSet rs(SixRows());
    rs.Open();
    // A first sort through the hook leaves calculated values in the scratch buffers.
    rs.ComputeCalc([](Int32 id) { return id; });
    rs.SetIndexFieldNames(c.names);
    EXPECT_EQ(rs.AllIds(), c.withHook);
    ASSERT_NE(rs.CompareRecBuf1, nullptr);
    ASSERT_NE(rs.CompareRecBuf2, nullptr);
    // Leftovers that would order the records if they were read: two different non-null values.
    const size_t size = size_t(rs.RecordSize + rs.CalcRecordSize);
    std::memset(rs.CompareRecBuf1, 0x00, size);
    std::memset(rs.CompareRecBuf2, 0x5A, size);
    rs.OnGetCachedBuffer = nullptr;
    rs.SortItems();
    EXPECT_EQ(rs.AllIds(), c.without);
    EXPECT_TRUE(rs.NumberedInListOrder());
  }
}

// A filter on a calculated field reads the values the hook computes, and without the hook a null,
// never what the scratch buffer held from before.
TEST(SortCalculated, FilterOnACalculatedFieldNeverReadsLeftovers) {
  TCalcRowSet rs(SixRows());
  rs.Open();
  rs.ComputeCalc([](Int32 id) { return id * 5 % 6; });
  rs.SetFilterText("CALC = 3");
  rs.FilterUpdated();
  EXPECT_EQ(rs.GetRecordCount(), 1);  // id 3

  // Leftover bytes that would pass the filter for every record if they were read.
  ASSERT_NE(rs.CompareRecBuf1, nullptr);
  const Int32 three = 3;
  rs.PutField(rs.Calc(), rs.CompareRecBuf1, &three, 0, false);
  rs.OnGetCachedBuffer = nullptr;
  rs.FilterUpdated();
  EXPECT_EQ(rs.GetRecordCount(), 0);
  rs.SetFilterText("CALC IS NULL");
  rs.FilterUpdated();
  EXPECT_EQ(rs.GetRecordCount(), 6);
}

}  // namespace
