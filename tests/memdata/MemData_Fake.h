#pragma once
// The record stores of the tests, built from one field-definition table:
// - TFakeData, a bare record container: it describes the fields it is given, keeps one current
//   record for the record operations, and counts the calls of its hooks;
// - TRowSet, an in-memory store of a few fixed columns (an id, a nullable key, an 8-bit name, a
//   UTF-16 name and two fields whose names need brackets or quotes), whose rows are fetched in
//   blocks linked behind the last item, as the record sets of the data-access layer do.

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "memdata/MemData_Data.h"
#include "memdata/MemData_MemData.h"
#include "rtl/SysUtils.h"

struct TFieldDef {
  const char* Name;
  Word DataType;
  Word Length = 0;
  Word Scale = 0;
  bool Fixed = false;
  TFieldDescKind Kind = fdkData;
};

// Appends a descriptor per definition to the container's FieldDescs, numbered on from the
// descriptors already there.
template <class Defs>
void AddFieldDescs(TData& data, const Defs& defs) {
  for (const TFieldDef& s : defs) {
    std::unique_ptr<TFieldDesc> fd = data.CreateFieldDesc();
    fd->Name = s.Name;
    fd->ActualName = s.Name;
    fd->SetDataType(s.DataType);
    fd->Length = s.Length;
    fd->Scale = s.Scale;
    fd->Fixed = s.Fixed;
    fd->FieldDescKind = s.Kind;
    fd->Size = data.GetFieldDataSize(s.DataType, s.Length);
    fd->FieldNo = static_cast<Word>(data.FieldDescs->Count() + 1);
    data.FieldDescs->Add(fd.release());
  }
}
inline void AddFieldDescs(TData& data, std::initializer_list<TFieldDef> defs) {
  AddFieldDescs<std::initializer_list<TFieldDef>>(data, defs);
}

// What a record set's fetch does: count new items in one block, linked behind the last item,
// record k of them filled by fill(record, k), then numbered.
template <class Fill>
void FetchItems(TMemData& store, size_t count, Fill&& fill) {
  PBlockHeader block;
  store.BlockManager->AllocBlock(block, Word(count));
  PItemHeader first = nullptr;
  for (size_t k = 0; k < count; ++k) {
    PItemHeader item = store.BlockManager->BlockItem(block, int(k));
    SetItemBlock(item, block);
    SetItemMark(item, ItemMarkUsed);
    store.InitItem(item);
    fill(ItemRecord(item), k);
    SetItemPrev(item, store.LastItem);
    SetItemNext(item, nullptr);
    if (store.LastItem)
      SetItemNext(store.LastItem, item);
    else
      store.FirstItem = item;
    store.LastItem = item;
    if (!first) first = item;
  }
  SetBlockUsedItems(block, Word(count));
  store.ReorderFrom(first, false, false);
}

class TFakeData : public TData {
  NY_CLASS_META(TFakeData, TData, TDataClass)
 public:
  TFakeData() = default;
  explicit TFakeData(std::vector<TFieldDef> defs) : Defs(std::move(defs)) {}
  ~TFakeData() override {
    ReleaseCurrent();  // while the descriptors exist
    Close();
  }

  void InternalInitFieldDescs() override { AddFieldDescs(*this, Defs); }
  void InternalOpen() override {
    ++OpenCalls;
    if (FailOpen) throw Exception("open failed");
    DoInitRecordLayout();
  }
  void InternalClose() override { ++CloseCalls; }
  void InternalPrepare() override {
    if (FailPrepare) throw Exception("prepare failed");
  }
  void FreeData() override {
    ++FreeDataCalls;
    TData::FreeData();
  }
  bool NeedConvertEOL(TFieldDesc*) override { return ConvertEOL; }

  // One current record, RecordSize bytes, holding references to its complex values.
  void GetRecord(void* recBuf) override { std::memcpy(recBuf, Current.data(), RecordSize); }
  void PutRecord(void* recBuf) override { std::memcpy(Current.data(), recBuf, RecordSize); }
  void UpdateRecord(void* recBuf) override { PutRecord(recBuf); }
  void AppendRecord(void* recBuf) override {
    ++Appended;
    AddRefComplexFields(recBuf, false);
    ReleaseCurrent();
    Current.assign(static_cast<Byte*>(recBuf), static_cast<Byte*>(recBuf) + RecordSize);
  }
  void ReleaseCurrent() {
    if (!Current.empty() && FieldDescs) FreeComplexFields(Current.data(), true);
    Current.clear();
  }

  std::vector<TFieldDef> Defs;
  std::vector<Byte> Current;
  bool ConvertEOL = false;
  bool FailOpen = false;
  bool FailPrepare = false;
  int OpenCalls = 0;
  int CloseCalls = 0;
  int FreeDataCalls = 0;
  int Appended = 0;
};

// A record buffer of a container (data and calculated areas) that releases its complex values.
class TTestRecord {
 public:
  explicit TTestRecord(TData& data, bool withComplex = true)
      : data_(data), bytes_(size_t(data.RecordSize + data.CalcRecordSize) + 8, 0xCC) {
    data_.InitRecord(Buf());
    if (withComplex) {
      data_.CreateComplexFields(Buf(), true);
      owns_ = true;
    }
  }
  ~TTestRecord() {
    if (owns_) data_.FreeComplexFields(Buf(), true);
  }
  TTestRecord(const TTestRecord&) = delete;
  TTestRecord& operator=(const TTestRecord&) = delete;

  void* Buf() { return bytes_.data(); }
  Byte* Bytes() { return bytes_.data(); }
  void Disown() { owns_ = false; }

 private:
  TData& data_;
  std::vector<Byte> bytes_;
  bool owns_ = false;
};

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
    AddFieldDescs(*this, {{"ID", dtInt32},
                          {"KEY", dtInt32},
                          {"NAME", dtString, 20},
                          {"WNAME", dtWideString, 20},
                          {"Date", dtInt32},
                          {"FULL NAME", dtInt32}});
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
    FetchItems(*this, n, [&](void* rec, size_t k) { FillRecord(rec, Rows[first + k]); });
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
