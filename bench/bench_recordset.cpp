// deps: access
// The generic record set against the record store it is built on: 1,000,000 rows of five fields
// (integer, double, short text, NULL, a 100-byte BLOB) opened from a provider with the whole
// result fetched at open, then every value read back. The store side appends the same rows in
// blocks of the same size with its own code only, so the difference is the record set's
// machinery: execute, describe, the fetch loop, block linking and its navigation and null test.
// Each side runs in a child process of its own so that its peak memory is its own.

#include <cstdio>
#include <memory>

#include "BenchStore.h"
#include "access/NyProps.h"
#include "access/ZaDorode.h"

namespace {

using bench::InChild;
using bench::Measure;
using bench::Rows;
using bench::TResult;

constexpr int BlobBytes = 100;

// ---------------------------------------------------------------------------------------------
// A provider of the rows: a command that "executes" and a record set that writes each row of a
// block in place, as the SQLite provider reads its engine's rows.

class TBenchCommandClass : public TNyCommandClass {
 public:
  using TNyCommandClass::Create;
  using TNyCommandClass::TNyCommandClass;
  const TSQLParserClass* GetParserClass() const override { return TSQLParser::StaticClass(); }
};

class TBenchCommand : public TNyCommand {
  NY_CLASS_META(TBenchCommand, TNyCommand, TBenchCommandClass)
 public:
  TBenchCommand() = default;
  bool GetPrepared() override { return false; }
  TCursorState GetCursorState() override { return state; }
  void SetCursorState(TCursorState Value) override { state = Value; }
  void Execute() override {
    CommandType = ctCursor;
    Cursor = 0;
    state = csExecuted;
  }
  int Cursor = 0;

 private:
  TCursorState state = csInactive;
};
NY_CLASS_IMPL(TBenchCommand, TNyCommand)

class TBenchRecordSet : public TNyRecordSet {
  NY_CLASS_META(TBenchRecordSet, TNyRecordSet, TNyRecordSetClass)
 public:
  explicit TBenchRecordSet(int fetchRows) {
    CreateCommand();
    SetProp(prFetchRows, fetchRows);
    SetProp(prFetchAll, true);
    SetSQL("SELECT * FROM bench");
  }
  TBenchRecordSet() : TBenchRecordSet(25) {}
  ~TBenchRecordSet() override { Close(); }

  void CreateCommand() override { SetCommand(std::make_unique<TBenchCommand>()); }
  void InternalInitFieldDescs() override { bench::AddFields(*this); }
  void InternalFetch(PBlockHeader Block, bool FetchBack, Int32& RowCount) override {
    (void)FetchBack;
    auto* command = static_cast<TBenchCommand*>(GetCommand());
    const int room = BlockItemCount(Block);
    RowCount = 0;
    while (RowCount < room && command->Cursor < Rows) {
      bench::FillRecord(*this, ItemRecord(BlockManager->BlockItem(Block, RowCount)),
                        command->Cursor++, BlobBytes);
      ++RowCount;
    }
    if (command->Cursor >= Rows) command->SetCursorState(csFetched);
  }
  bool NeedUnPrepareAfterFetch() override { return !Prepared; }
};
NY_CLASS_IMPL(TBenchRecordSet, TNyRecordSet)

template <int FetchRows>
TResult RunStore() {
  return Measure(
      [] {
        auto store = std::make_unique<bench::TStoreAppender<BlobBytes, FetchRows>>();
        store->Open();
        return store;
      },
      [](TMemData& data) { return bench::ReadAll(data); });
}

template <int FetchRows>
TResult RunRecordSet() {
  return Measure(
      [] {
        auto rs = std::make_unique<TBenchRecordSet>(FetchRows);
        rs->Open();
        return rs;
      },
      [](TMemData& data) { return bench::ReadAll(data); });
}

template <int FetchRows>
bool Compare() {
  const TResult store = InChild(RunStore<FetchRows>);
  const TResult rs = InChild(RunRecordSet<FetchRows>);
  if (store.checksum != rs.checksum) {
    std::fprintf(stderr, "checksums differ: %llu %llu\n", (unsigned long long)store.checksum,
                 (unsigned long long)rs.checksum);
    return false;
  }
  auto perSec = [](double s) { return Rows / s; };
  std::printf("blocks of %d rows\n", FetchRows);
  std::printf("  %-22s %14s %14s %12s\n", "", "open rows/s", "read rows/s", "bytes/row");
  std::printf("  %-22s %14.0f %14.0f %12.1f\n", "TMemData (append)", perSec(store.appendSeconds),
              perSec(store.readSeconds), store.bytesPerRow);
  std::printf("  %-22s %14.0f %14.0f %12.1f\n", "TNyRecordSet (fetch)", perSec(rs.appendSeconds),
              perSec(rs.readSeconds), rs.bytesPerRow);
  std::printf("  %-22s %13.1f%% %13.1f%% %11.1f%%\n", "record set over store",
              100 * (rs.appendSeconds / store.appendSeconds - 1),
              100 * (rs.readSeconds / store.readSeconds - 1),
              100 * (rs.bytesPerRow / store.bytesPerRow - 1));
  return true;
}

}  // namespace

int main() {
  std::printf("%d rows of five fields (integer, double, short text, NULL, %d-byte BLOB)\n", Rows,
              BlobBytes);
  // 25 rows a block is what the SQLite record set fetches; 250 is the store benchmark's block.
  return Compare<25>() && Compare<250>() ? 0 : 1;
}
