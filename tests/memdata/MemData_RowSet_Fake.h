#pragma once
// A small record set for the sorting and cached-updates tests: rows of an id, a nullable key,
// an 8-bit name, a UTF-16 name and two fields whose names need brackets or quotes; rows are
// fetched in blocks linked behind the last item, as the record sets of the data-access layer do.

#include <algorithm>
#include <string>
#include <vector>

#include "memdata/MemData_MemData.h"
#include "rtl/SysUtils.h"

struct TRow {
  Int32 Id = 0;
  bool KeyNull = false;
  Int32 Key = 0;
  std::string Name;
  std::u16string WName;
};

enum TRowCol { rcId, rcKey, rcName, rcWName, rcDate, rcFull, rcColCount };

class TRowSet : public TMemData {
 public:
  explicit TRowSet(std::vector<TRow> rows) : Rows(std::move(rows)) {}
  ~TRowSet() override { Close(); }

  void InternalInitFieldDescs() override {
    struct {
      const char* name;
      Word type;
      Word length;
    } defs[rcColCount] = {{"ID", dtInt32, 0},     {"KEY", dtInt32, 0},
                          {"NAME", dtString, 20}, {"WNAME", dtWideString, 20},
                          {"Date", dtInt32, 0},   {"FULL NAME", dtInt32, 0}};
    for (int i = 0; i < rcColCount; ++i) {
      std::unique_ptr<TFieldDesc> fd = CreateFieldDesc();
      fd->Name = defs[i].name;
      fd->ActualName = fd->Name;
      fd->SetDataType(defs[i].type);
      fd->Length = defs[i].length;
      fd->Size = GetFieldDataSize(defs[i].type, defs[i].length);
      fd->FieldNo = static_cast<Word>(i + 1);
      FieldDescs->Add(fd.release());
    }
  }
  void InternalOpen() override {
    DoInitRecordLayout();
    for (std::size_t next = 0; next < Rows.size();) {
      const std::size_t n = std::min<std::size_t>(25000, Rows.size() - next);
      FetchBlock(next, n);
      next += n;
    }
  }

  TFieldDesc* F(TRowCol c) const { return FieldDescs->Items(c); }

  void FillRecord(void* rec, const TRow& row) {
    InitRecord(rec);
    PutField(F(rcId), rec, &row.Id, 0, false);
    if (!row.KeyNull) PutField(F(rcKey), rec, &row.Key, 0, false);
    PutField(F(rcName), rec, row.Name.data(), Word(row.Name.size()), false);
    PutField(F(rcWName), rec, row.WName.data(), Word(row.WName.size()), false);
    Int32 date = -row.Id;
    PutField(F(rcDate), rec, &date, 0, false);
    Int32 full = row.Id % 7;
    PutField(F(rcFull), rec, &full, 0, false);
  }

  void FetchBlock(std::size_t first, std::size_t n) {
    PBlockHeader block;
    BlockManager->AllocBlock(block, Word(n));
    PItemHeader firstItem = nullptr;
    for (std::size_t k = 0; k < n; ++k) {
      PItemHeader item = BlockManager->BlockItem(block, int(k));
      SetItemBlock(item, block);
      SetItemMark(item, ItemMarkUsed);
      InitItem(item);
      FillRecord(ItemRecord(item), Rows[first + k]);
      SetItemPrev(item, LastItem);
      SetItemNext(item, nullptr);
      if (LastItem)
        SetItemNext(LastItem, item);
      else
        FirstItem = item;
      LastItem = item;
      if (!firstItem) firstItem = item;
    }
    SetBlockUsedItems(block, Word(n));
    ReorderFrom(firstItem, false, false);
  }

  Int32 IdOf(PItemHeader item) {
    Int32 id = -1;
    Word len = 0;
    bool blank = false;
    GetField(F(rcId), ItemRecord(item), &id, len, false, blank);
    return id;
  }
  Int32 CurrentId() { return CurrentItem ? IdOf(CurrentItem) : -1; }
  std::string NameOf(PItemHeader item) {
    char text[32] = {};
    Word len = 0;
    bool blank = false;
    GetField(F(rcName), ItemRecord(item), text, len, false, blank);
    return std::string(text, len);
  }
  std::vector<int> AllIds() {
    std::vector<int> ids;
    for (PItemHeader i = FirstItem; i; i = ItemNext(i)) ids.push_back(IdOf(i));
    return ids;
  }
  // Every item's record number is its place in the list (nothing filtered).
  bool NumberedInListOrder() {
    Int32 n = 0;
    for (PItemHeader i = FirstItem; i; i = ItemNext(i))
      if (ItemOrder(i) + RecNoOffset != ++n) return false;
    return n == RecordCount;
  }
  // The edit cycle on the current record: a new name.
  void EditName(const std::string& name) {
    std::vector<Byte> buf(size_t(RecordSize + CalcRecordSize));
    GetRecord(buf.data());
    EditRecord(buf.data());
    PutField(F(rcName), buf.data(), name.data(), Word(name.size()), false);
    PostRecord(buf.data());
  }
  void Insert(const TRow& row, bool append = false) {
    std::vector<Byte> buf(size_t(RecordSize + CalcRecordSize));
    FillRecord(buf.data(), row);
    if (append)
      AppendRecord(buf.data());
    else
      InsertRecord(buf.data());
  }
  bool ToId(Int32 id) {
    for (PItemHeader i = FirstItem; i; i = ItemNext(i))
      if (IdOf(i) == id) return SetToItem(i);
    return false;
  }

  std::vector<TRow> Rows;
};

inline TRow MakeRow(Int32 id, std::string name, Int32 key = 0, bool keyNull = false) {
  TRow r;
  r.Id = id;
  r.Key = key;
  r.KeyNull = keyNull;
  r.Name = std::move(name);
  r.WName = UTF8Decode(r.Name);
  return r;
}
