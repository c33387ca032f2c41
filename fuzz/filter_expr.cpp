// Filter and constraint expressions over a small fixed record set of every common field kind,
// and index field lists that sort it. A filter that parses hides exactly the records whose own
// evaluation is not True, walking forward and backward meet the same records, a record is never
// kept by both a filter and its negation, and a sort leaves the records in order.
//
// Input: an options byte (bits 0-1: filter, constraint, field constraint or index field names),
// then the text.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "memdata/MemData_Data.h"
#include "memdata/MemData_Expr.h"
#include "memdata/MemData_MemData.h"
#include "memdata/MemData_Types.h"
#include "memdata/NyTimeStamp.h"
#include "rtl/DateUtils.h"
#include "rtl/FmtBcd.h"
#include "rtl/SysUtils.h"
#include "rtl/Variants.h"

namespace {

// One column of the test table; length is passed on as the field's length and is 0 for the kinds
// that are given none here.
struct TColumn {
  const char* name;
  Word type;
  Word length;
};

// The position of an entry is its meaning elsewhere: ValueOf switches on it, IdOf reads entry 0 as
// the row's ID, and CheckConstraint attaches its field constraint to entry 6, "S". Inserting or
// reordering entries means renumbering all three.
const TColumn Columns[] = {
    {"ID", dtInt32, 0},  {"BIG", dtInt64, 0},       {"U8", dtUInt8, 0},
    {"F", dtFloat, 0},   {"CUR", dtCurrency, 0},    {"AMOUNT", dtFMTBCD, 0},
    {"S", dtString, 20}, {"XS", dtExtString, 40},   {"W", dtWideString, 20},
    {"D", dtDate, 0},    {"DT", dtDateTime, 0},     {"T", dtTime, 0},
    {"FLAG", dtBool, 0}, {"TS", dtSQLTimeStamp, 0}, {"NUL", dtInt32, 0},
    {"M", dtMemo, 0},
};
constexpr int ColumnCount = sizeof Columns / sizeof *Columns;
// Several values in ValueOf leave no room for a thirteenth row: month 1 + row would reach 13, and
// row * 23 would be 276, which a Byte cannot hold (row 11 gives 253).
constexpr int RowCount = 12;

// The value of a column in a row; Null now and then, but never the ID that names the row.
Variant ValueOf(int row, int column) {
  // Columns 1 to 11 cover every remainder of 11, so each row has at least one Null. Row 1 loses
  // CUR (7 + 4 = 11); row 3 loses both BIG (21 + 1 = 22) and FLAG (21 + 12 = 33).
  if (column != 0 && (row * 7 + column) % 11 == 0) return Variant::Null();
  switch (column) {
    case 0:
      return Variant(Int32(row));
    case 1:
      // The cast comes first so that the product is computed in 64 bits: row 0 gives
      // -6000000042000, row 6 gives 0.
      return Variant(Int64(row - 6) * 1000000007LL * 1000);
    case 2:
      return Variant(Byte(row * 23));
    case 3:
      // Every fourth row is zero or negative (row 4 gives -2, row 5 gives 6.25), so sorting by F
      // does not simply repeat the ID order.
      return Variant(row % 4 == 0 ? -0.5 * row : 1.25 * row);
    case 4:
      return Variant(12.5 * (row - 3));
    case 5:
      // The row number forms the decimals: row 3 gives "-97.03" and row 11 "711.011", three
      // decimals at most, which fits the scale of 4 set for this field.
      return VarFMTBcdCreate(
          StrToBcd(std::to_string(row * 101 - 400) + ".0" + std::to_string(row)));
    case 6: {
      // The texts repeat after six rows, so rows 0 and 6 both hold "Apple" and a sort by S has
      // ties.
      static const char* const texts[] = {"Apple", "", "it's", "  pad  ", "a%b_c", "ZEBRA"};
      return Variant(AnsiString(texts[row % 6]));
    }
    case 7:
      return Variant(AnsiString(std::string(static_cast<size_t>(row * 3), char('a' + row))));
    case 8:
      // The first literal is split because a hex escape takes every hex digit after it: unsplit,
      // the "e" would become part of \x9F.
      return Variant(UTF8Decode(row % 2 ? "Gr\xC3\xBC\xC3\x9F"
                                          "e"
                                        : "\xE2\x82\xAC"
                                          "uro"));
    case 9:
      // Day 28 exists in every month. Row 0 falls in 1890, before the zero day of TDateTime, and
      // so gives a negative date value.
      return Variant::FromDateTime(EncodeDate(Word(1890 + row * 11), Word(1 + row), 28));
    case 10:
      return Variant::FromDateTime(EncodeDate(2024, 3, Word(1 + row)) +
                                   EncodeTime(Word(row), 45, 30, Word(row * 80)));
    case 11:
      return Variant::FromDateTime(EncodeTime(Word(row * 2), Word(row * 5), 7, 0));
    case 12:
      return Variant(row % 3 == 0);
    case 13:
      return VarSQLTimeStampCreate(TSQLTimeStamp{SmallInt(2000 + row), Word(1 + row), 9, Word(row),
                                                 30, 15, UInt32(row * 83)});
    case 14:
      return Variant::Null();
    case 15:
      return Variant(AnsiString("memo text of row " + std::to_string(row)));
  }
  // A column added to the table without a case above ends up here and is Null in every row.
  return Variant::Null();
}

class TFuzzRecordSet : public TMemData {
 public:
  // Closes while this class's overrides are still in effect; in the base destructor they no longer
  // would be.
  ~TFuzzRecordSet() override { Close(); }

  void InternalInitFieldDescs() override {
    for (int i = 0; i < ColumnCount; ++i) {
      std::unique_ptr<TFieldDesc> fd = CreateFieldDesc();
      fd->Name = Columns[i].name;
      fd->ActualName = fd->Name;
      fd->SetDataType(Columns[i].type);
      fd->Length = Columns[i].length;
      if (Columns[i].type == dtFMTBCD) {
        fd->Length = 20;
        fd->Scale = 4;
      }
      fd->Size = GetFieldDataSize(Columns[i].type, Columns[i].length);
      fd->FieldNo = static_cast<Word>(i + 1);
      // release() gives up the pointer, so the descriptor is in the list's hands from here on.
      FieldDescs->Add(fd.release());
    }
  }
  void InternalOpen() override { DoInitRecordLayout(); }

  // Needs an open record set, since the buffers are sized from its record layout. The complex
  // fields are created before any value is put, and a Null is not put at all, leaving the field as
  // the initialised record has it.
  void Fill() {
    for (int row = 0; row < RowCount; ++row) {
      std::vector<Byte> buf(static_cast<size_t>(RecordSize + CalcRecordSize));
      InitRecord(buf.data());
      CreateComplexFields(buf.data(), true);
      for (int c = 0; c < ColumnCount; ++c) {
        const Variant v = ValueOf(row, c);
        if (!VarIsNull(v)) PutFieldAsVariant(FieldDescs->Items(c), buf.data(), v);
      }
      AppendRecord(buf.data());  // the store takes over the complex values
    }
  }

  // The IDs run from 0 to 11, so -1 (Null ID) and -2 from CurrentId (no current item) cannot be
  // mistaken for a row.
  Int32 IdOf(void* rec) {
    Variant v;
    GetFieldAsVariant(FieldDescs->Items(0), rec, v);
    return VarIsNull(v) ? -1 : VarToInt32(v);
  }
  Int32 CurrentId() { return CurrentItem ? IdOf(ItemRecord(CurrentItem)) : -2; }

  std::vector<Int32> Forward() {
    std::vector<Int32> ids;
    SetToBegin();
    // The limit lets a thirteenth ID in before it stops the loop. A walk that goes round in
    // circles therefore ends, and its size of 13 is what CheckWalks detects.
    for (GetNextRecord(nullptr); !GetEOF() && ids.size() <= RowCount; GetNextRecord(nullptr))
      ids.push_back(CurrentId());
    return ids;
  }
  std::vector<Int32> Backward() {
    std::vector<Int32> ids;
    SetToEnd();
    for (GetPriorRecord(nullptr); !GetBOF() && ids.size() <= RowCount; GetPriorRecord(nullptr))
      ids.push_back(CurrentId());
    return ids;
  }
  // Every item with its record, hidden ones included.
  std::vector<PItemHeader> Items() {
    std::vector<PItemHeader> items;
    for (PItemHeader i = FirstItem; i; i = ItemNext(i)) items.push_back(i);
    return items;
  }
};

// The records a parsed filter keeps, by evaluating it on each of them.
bool Kept(TFuzzRecordSet& rs, TFilter& filter, std::vector<Int32>& ids) {
  // An evaluation that raises, or a verdict that does not convert to Boolean, ends the whole loop
  // with false. ids may then be partly filled, so callers use it only when the result is true.
  return fuzz::Guarded([&] {
    for (PItemHeader item : rs.Items()) {
      // Eval is given only the expression, so the record it applies to has to be set first.
      rs.SetCurrentRecBuf(ItemRecord(item));
      bool calc = false;
      const Variant verdict = rs.Eval(filter.Root, calc);
      if (!VarIsNull(verdict) && !VarIsEmpty(verdict) && VarToBoolean(verdict))
        ids.push_back(rs.IdOf(ItemRecord(item)));
    }
  });
}

void CheckWalks(TFuzzRecordSet& rs, const std::string& what) {
  std::vector<Int32> forward, backward;
  if (!fuzz::Guarded([&] {
        forward = rs.Forward();
        backward = rs.Backward();
      }))
    return;
  FUZZ_CHECK(forward.size() <= static_cast<size_t>(RowCount), what);
  std::reverse(backward.begin(), backward.end());
  FUZZ_CHECK(forward == backward, "forward and backward walks differ: " + what);
  // The record count has to follow the filter: it is compared with the records walked, not with
  // all twelve.
  FUZZ_CHECK(rs.GetRecordCount() == static_cast<Int32>(forward.size()), what);
}

void CheckFilter(TFuzzRecordSet& rs, std::string_view text) {
  const std::string t(text);
  if (!fuzz::Guarded([&] { rs.SetFilterText(text); })) {
    // Refused: the store still walks.
    fuzz::Guarded([&] { rs.SetFilterText(""); });
    // With the filter emptied, applying it has no excuse to fail, whatever the refused text was.
    FUZZ_CHECK(fuzz::Guarded([&] { rs.FilterUpdated(); }));
    CheckWalks(rs, t);
    return;
  }
  // A verdict that is no Boolean raises while the store applies the filter; the store must
  // stay usable all the same.
  const bool applied = fuzz::Guarded([&] { rs.FilterUpdated(); });
  CheckWalks(rs, t);
  if (!applied) return;

  TFilter filter(&rs, AnsiString(text));
  FUZZ_CHECK(fuzz::Guarded([&] { filter.Parse(); }), "parses in the store, not alone: " + t);
  if (!filter.Root) return;
  std::vector<Int32> kept;
  if (!Kept(rs, filter, kept)) return;
  std::vector<Int32> walked;
  if (!fuzz::Guarded([&] { walked = rs.Forward(); })) return;
  // Both lists are sorted so that they compare as sets of IDs, independent of walking order; the
  // intersection below needs sorted input too.
  std::sort(walked.begin(), walked.end());
  std::sort(kept.begin(), kept.end());
  FUZZ_CHECK(walked == kept, "the store keeps other records than the filter's values: " + t);

  // Null keeps a record out of both; nothing is in both.
  TFilter negation(&rs, "NOT (" + t + "\n)");
  std::vector<Int32> negated;
  // The negated text may fail to parse or to evaluate; then there is nothing to compare.
  if (fuzz::Guarded([&] { negation.Parse(); }) && negation.Root && Kept(rs, negation, negated)) {
    std::sort(negated.begin(), negated.end());
    std::vector<Int32> both;
    std::set_intersection(kept.begin(), kept.end(), negated.begin(), negated.end(),
                          std::back_inserter(both));
    FUZZ_CHECK(both.empty(), "a record kept by a filter and by its negation: " + t);
  }
}

// Verdicts are discarded: the point is that building and evaluating fail only by an Exception. The
// inner guard confines a failure to one record, so the remaining ones are still evaluated.
void CheckConstraint(TFuzzRecordSet& rs, std::string_view text, bool onField) {
  fuzz::Guarded([&] {
    std::unique_ptr<TConstraint> c;
    if (onField)
      c = std::make_unique<TFieldConstraint>(&rs, AnsiString(text), "bad value",
                                             rs.FieldDescs->Items(6), true);
    else
      c = std::make_unique<TConstraint>(&rs, AnsiString(text), "bad record", true);
    if (!c->Root) return;
    for (PItemHeader item : rs.Items()) {
      rs.SetCurrentRecBuf(ItemRecord(item));
      fuzz::Guarded([&] {
        bool calc = false;
        rs.Eval(c->Root, calc);
      });
    }
  });
}

// Comparing neighbours is enough to show the whole order, and equal keys are allowed: FLAG has
// only two values besides Null. No filter is set here, so all twelve items must still be present.
// Afterwards the index is cleared and the walks must agree again.
void CheckSort(TFuzzRecordSet& rs, std::string_view text) {
  if (!fuzz::Guarded([&] { rs.SetIndexFieldNames(text); })) return;
  std::vector<PItemHeader> items = rs.Items();
  FUZZ_CHECK(items.size() == static_cast<size_t>(RowCount), "sorting lost records");
  for (size_t i = 1; i < items.size(); ++i)
    FUZZ_CHECK(rs.CompareItems(items[i - 1], items[i]) <= 0,
               "records out of order after sorting by " + std::string(text));
  CheckWalks(rs, std::string(text));
  fuzz::Guarded([&] { rs.SetIndexFieldNames(""); });
  CheckWalks(rs, "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const Byte options = in.Byte();
  const std::string_view text = in.TakeRest();
  // A new record set for each input keeps filters and indexes from carrying over to the next one.
  TFuzzRecordSet rs;
  rs.Open();
  rs.Fill();
  // Only the two low bits count: an options byte of 6 selects case 2, the field constraint.
  switch (options & 3) {
    case 0:
      CheckFilter(rs, text);
      break;
    case 1:
      CheckConstraint(rs, text, false);
      break;
    case 2:
      CheckConstraint(rs, text, true);
      break;
    case 3:
      CheckSort(rs, text);
      break;
  }
  return 0;
}
