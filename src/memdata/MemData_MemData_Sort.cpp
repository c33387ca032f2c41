// Sorting of the in-memory store: the sort order, record comparison and the
// rearrangement of the item list.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/CLRClasses_Builders.h"
#include "memdata/MemData_Expr.h"
#include "memdata/MemData_MemData.h"
#include "rtl/SysUtils.h"

namespace {

constexpr const char* UnitName = "MemData";
constexpr const char* SInvalidIndexFieldNames = "Invalid IndexFieldNames format!";

[[noreturn]] void RaiseInvalidFormat() {
  throw Exception(SInvalidIndexFieldNames);
}

// At least one character must stand between the quotes, so '' is not a quoted name and stripping
// the quotes never leaves an empty name.
bool IsQuotedName(const AnsiString& name) {
  if (name.size() <= 2) return false;
  const char first = name.front();
  const char last = name.back();
  return (first == '\'' && last == '\'') || (first == '"' && last == '"');
}

}  // namespace

// ----- Sort order -----

void TMemData::SetIndexFieldNames(std::string_view value) {
  // Setting the same text again costs nothing: the columns are not parsed anew and the items keep
  // their places.
  if (value == IndexFieldNames) return;
  IndexFieldNames = AnsiString(value);
  if (Active) {
    ParseIndexFieldNames();
    SortItems();
  } else if (Prepared) {
    // Prepared but not active: the columns are made ready, and no sort is run here.
    ParseIndexFieldNames();
  }
}

void TMemData::SetSortDefaults(TSortColumn* column) {
  column->DescendingOrder = false;
  column->SortType = stCaseSensitive;
}

TSortColumn* TMemData::GetIndexField(int index) const {
  return static_cast<TSortColumn*>(IndexFields->Items(index));
}

void TMemData::ClearIndexFields() {
  FreeCompareRecBufs();
  if (IndexFields) IndexFields->Clear();
}

// Turns the text into TSortColumn entries, one per field. "Name DESC CIS; [Order Date]" gives Name
// descending and case-insensitive, then Order Date with the defaults. Blank text leaves the list
// empty, which CompareRecords treats as all records being equal.
void TMemData::ParseIndexFieldNames() {
  ClearIndexFields();
  if (Trim(IndexFieldNames).empty()) return;
  CheckIndexFields();
  auto parser = std::make_unique<TBoolParser>(IndexFieldNames);
  parser->QuotedString = true;
  AnsiString text;
  Int32 code = parser->GetNext(text);
  // Captures code and text by reference, so each call judges the token read last.
  auto isSeparator = [&] { return code == lcSymbol && (text == ";" || text == ","); };
  while (code != lcEnd) {
    // Empty entries are skipped, so "A;;B" and "A;B;" are accepted.
    if (isSeparator()) {
      code = parser->GetNext(text);
      continue;
    }
    AnsiString name;
    if (code == lcIdent || code == lcNumber || code == lcString) {
      name = text;
    } else if (code == lxExprLeftBracket) {
      // Blanks belong to a bracketed name, so skipping them is turned off while it is read. The
      // destructor turns it on again when this block is left, also when the parser raises, and
      // before the token after the bracket is read.
      struct TRestoreBlanks {
        TBoolParser* p;
        ~TRestoreBlanks() { p->OmitBlank = true; }
      } restore{parser.get()};
      parser->OmitBlank = false;
      code = parser->GetNext(text);
      // The end of the text also stops the loop, so a bracket left open cannot keep it running.
      while (code != lxExprRightBracket && code != lcEnd) {
        name += text;
        code = parser->GetNext(text);
      }
    } else {
      RaiseInvalidFormat();
    }
    // The name is tried as written first, so a field whose own name includes quotes is found
    // before the quotes are taken as delimiters.
    TFieldDesc* field = FindField(name);
    if (!field && IsQuotedName(name)) {
      name = name.substr(1, name.size() - 2);
      field = FindField(name);
    }
    if (!field) throw Exception(Format(SFieldNotFound, {name}));
    auto column = std::make_unique<TSortColumn>();
    column->FieldDesc = field;
    SetSortDefaults(column.get());
    // Kept because release() empties column, while the options that follow still have to be
    // written to it.
    TSortColumn* added = column.get();
    IndexFields->Add(column.release());  // the list owns its columns

    bool directionSeen = false;
    bool comparisonSeen = false;
    code = parser->GetNext(text);
    // Direction and comparison may come in either order, each at most once: "Name CIS DESC" equals
    // "Name DESC CIS", but "Name DESC ASC" raises. An option left out keeps the value from
    // SetSortDefaults.
    while (code != lcEnd && !isSeparator()) {
      if (code != lcIdent) RaiseInvalidFormat();
      const AnsiString word = UpperCase(text);
      if (!directionSeen && (word == "DESC" || word == "ASC")) {
        added->DescendingOrder = word == "DESC";
        directionSeen = true;
      } else if (!comparisonSeen && (word == "CIS" || word == "CS" || word == "BIN")) {
        added->SortType =
            word == "CIS" ? stCaseInsensitive : (word == "BIN" ? stBinary : stCaseSensitive);
        comparisonSeen = true;
      } else {
        RaiseInvalidFormat();
      }
      code = parser->GetNext(text);
    }
  }
}

// ----- Comparison -----

void TMemData::FillCompareRecBuf(void* scratch, void* recBuf) {
  // A record that already is the scratch buffer stays as it is; going on without the hook would
  // wipe its calculated part.
  if (scratch == recBuf) return;
  if (OnGetCachedBuffer) {
    OnGetCachedBuffer(scratch, recBuf);
    return;
  }
  // Without the hook nothing computes the calculated values: they compare as null rather
  // than as whatever the scratch buffer held before.
  std::memcpy(scratch, recBuf, static_cast<std::size_t>(RecordSize));
  Byte* calc = static_cast<Byte*>(scratch) + RecordSize;
  std::memset(calc, 0, static_cast<std::size_t>(CalcRecordSize));
  // The calculated part holds CalcDataSize bytes of values followed by the null flags, where 1
  // means null.
  std::memset(calc + CalcDataSize, 1, static_cast<std::size_t>(CalcRecordSize - CalcDataSize));
}

// Compares column by column and returns at the first difference, so a later column only breaks
// ties of the earlier ones. Calculated fields are read from scratch copies, which are filled at
// the first calculated column and serve the other calculated columns of the same call. The buffers
// themselves stay allocated for later calls.
Int32 TMemData::CompareRecords(void* recBuf1, void* recBuf2) {
  bool copied = false;
  const int count = IndexFieldCount();
  for (int i = 0; i < count; ++i) {
    TSortColumn* column = GetIndexField(i);
    TFieldDesc* field = column->FieldDesc;
    // Set anew for each column, so a stored field that follows a calculated one is read from the
    // records again.
    void* buf1 = recBuf1;
    void* buf2 = recBuf2;
    if (field->FieldDescKind == fdkCalculated) {
      if (!copied) {
        const NativeInt size = static_cast<NativeInt>(RecordSize) + CalcRecordSize;
        if (!CompareRecBuf1) {
          CompareRecBuf1 = Marshal::AllocHGlobal(size);
          ownsCompareRecBuf1_ = true;
        }
        if (!CompareRecBuf2) {
          CompareRecBuf2 = Marshal::AllocHGlobal(size);
          ownsCompareRecBuf2_ = true;
        }
        FillCompareRecBuf(CompareRecBuf1, recBuf1);
        FillCompareRecBuf(CompareRecBuf2, recBuf2);
        copied = true;
      }
      buf1 = CompareRecBuf1;
      buf2 = CompareRecBuf2;
    }
    int r = CompareFields(buf1, buf2, field, GetSortOptions(column));
    // The whole result is reversed, so the place CompareFields gives to nulls is reversed as well.
    if (column->DescendingOrder) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

int TMemData::CompareItems(PItemHeader item1, PItemHeader item2) {
  return CompareRecords(ItemRecord(item1), ItemRecord(item2));
}

// Ascending by saved number, except that 0 goes behind all others: 3, 0, 1 sorts as 1, 3, 0.
// Several zeros compare equal and keep their relative order, since QuickSort is stable.
int TMemData::CompareNaturalOrder(PItemHeader item1, PItemHeader item2) {
  const Int32 a = ItemNaturalOrder(item1);
  const Int32 b = ItemNaturalOrder(item2);
  if (a == b) return 0;
  if (a < b) return a == 0 ? 1 : -1;
  return b == 0 ? -1 : 1;
}

// ----- Rearranging -----

void TMemData::SwapItems(PItemHeader item1, PItemHeader item2) {
  if (item1 == item2) return;
  // When the two are neighbours, item1 must be the earlier one, because only that adjacency is
  // recognised below. The outer neighbours are read before any link changes.
  PItemHeader prev1 = ItemPrev(item1);
  PItemHeader next2 = ItemNext(item2);
  // Neighbours need their own case: next1 would be item2 itself, and the general relinking would
  // make item2 point to itself.
  if (ItemNext(item1) == item2) {
    // prev1, item2, item1, next2
    SetItemPrev(item2, prev1);
    SetItemNext(item2, item1);
    SetItemPrev(item1, item2);
    SetItemNext(item1, next2);
  } else {
    PItemHeader next1 = ItemNext(item1);
    PItemHeader prev2 = ItemPrev(item2);
    // prev1, item2, next1 .. prev2, item1, next2
    SetItemPrev(item2, prev1);
    SetItemNext(item2, next1);
    SetItemPrev(next1, item2);
    SetItemNext(prev2, item1);
    SetItemPrev(item1, prev2);
    SetItemNext(item1, next2);
  }
  if (prev1)
    SetItemNext(prev1, item2);
  else
    FirstItem = item2;
  if (next2)
    SetItemPrev(next2, item1);
  else
    LastItem = item1;
}

// Moves the current item past its neighbours until it no longer stands out of order, towards the
// end for a positive direction and towards the start for a negative one. It relies on the other
// items being sorted already. With 5 current in 1 5 3 4 7, a positive direction swaps it with 3
// and 4 and stops before 7. Equal neighbours are not passed, so the loops end there.
void TMemData::MoveSortedItem(int direction) {
  PItemHeader item = CurrentItem;
  if (!item || direction == 0) return;
  if (direction > 0) {
    for (PItemHeader next = ItemNext(item);
         next && CompareRecords(ItemRecord(item), ItemRecord(next)) > 0; next = ItemNext(item))
      SwapItems(item, next);
  } else {
    for (PItemHeader prev = ItemPrev(item);
         prev && CompareRecords(ItemRecord(item), ItemRecord(prev)) < 0; prev = ItemPrev(item))
      SwapItems(prev, item);
  }
}

// Sorts the stretch from left to right, both included, and links it back between its outer
// neighbours. Despite the name it is a stable sort: items that compare equal keep their order.
void TMemData::QuickSort(PItemHeader left, PItemHeader right, TItemCompareFunc compare) {
  if (!left || !right || left == right) return;
  std::vector<PItemHeader> items;
  for (PItemHeader x = left;; x = ItemNext(x)) {
    NY_ASSERT(x != nullptr, UnitName);  // right must follow left
    items.push_back(x);
    if (x == right) break;
  }
  PItemHeader before = ItemPrev(left);
  PItemHeader after = ItemNext(right);
  // Sorted as a copy: a comparison that raises leaves the list as it was.
  std::vector<PItemHeader> sorted(items);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](PItemHeader a, PItemHeader b) { return (this->*compare)(a, b) < 0; });
  PItemHeader prev = before;
  // Links each item to the one before it in both directions; FirstItem changes only when the
  // stretch began the list.
  for (PItemHeader x : sorted) {
    SetItemPrev(x, prev);
    if (prev)
      SetItemNext(prev, x);
    else
      FirstItem = x;
    prev = x;
  }
  SetItemNext(prev, after);
  if (after)
    SetItemPrev(after, prev);
  else
    LastItem = prev;
}

// Sort columns take precedence over a saved natural order; with neither of them, or with an empty
// list, the order is left alone.
void TMemData::SortItems() {
  if ((IndexFieldCount() == 0 && !NaturalOrderSaved) || !FirstItem) return;
  if (IndexFieldCount() == 0) {
    QuickSort(FirstItem, LastItem, &TMemData::CompareNaturalOrder);
    // Held so that the renumbering keeps the saved order; the next sort takes a new one.
    NaturalOrderSaved = true;
    ReorderItems(nullptr, roFull);
    NaturalOrderSaved = false;
  } else {
    QuickSort(FirstItem, LastItem, &TMemData::CompareItems);
    ReorderItems(nullptr, roFull);
  }
}
