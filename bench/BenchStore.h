#pragma once
// The record-store benchmarks' common ground: the rows (integer, double, short text, NULL, BLOB),
// how one row is written into a record and how every value is read back, and the measurement
// of a side in a child process of its own, so that its peak memory is its own.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "BenchUtil.h"
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_MemData.h"

namespace bench {

constexpr int Rows = 1000000;
constexpr int Runs = 3;

// What row i holds.
inline int TextOf(int i, char* out) {
  return std::snprintf(out, 24, "name %d", i);
}
// blobBytes 0: 8 to 24 bytes by the row.
inline int BlobOf(int i, Byte* out, int blobBytes) {
  const int n = blobBytes > 0 ? blobBytes : 8 + i % 17;
  for (int k = 0; k < n; ++k) out[k] = Byte(i + k);
  return n;
}

// The five fields: ID, VALUE, NAME, NOTHING (always NULL), DATA.
inline void AddFields(TData& data) {
  struct Column {
    const char* name;
    Word type;
    Word length;
  };
  const Column columns[] = {{"ID", dtInt64, 0},
                            {"VALUE", dtFloat, 0},
                            {"NAME", dtString, 24},
                            {"NOTHING", dtInt32, 0},
                            {"DATA", dtBlob, 0}};
  Word no = 1;
  for (const Column& s : columns) {
    std::unique_ptr<TFieldDesc> fd = data.CreateFieldDesc();
    fd->Name = s.name;
    fd->ActualName = s.name;
    fd->SetDataType(s.type);
    fd->Length = s.length;
    fd->Size = data.GetFieldDataSize(s.type, s.length);
    fd->FieldNo = no;
    fd->ActualFieldNo = no - 1;
    ++no;
    data.FieldDescs->Add(fd.release());
  }
}

// Writes row i into a record of the five fields, as a provider writes a fetched row.
inline void FillRecord(TData& data, void* rec, int i, int blobBytes) {
  TFieldDescs& f = *data.FieldDescs;
  char text[24];
  Byte bytes[256];
  data.InitRecord(rec);
  Int64 v = i;
  data.PutField(f[0], rec, &v, 0, false);
  double d = i * 0.5;
  data.PutField(f[1], rec, &d, 0, false);
  data.PutField(f[2], rec, text, Word(TextOf(i, text)), false);
  data.CreateComplexField(rec, f[4]);
  data.WriteBlob(f[4], rec, 0, UInt32(BlobOf(i, bytes, blobBytes)), bytes);
  data.GetBlob(f[4], rec)->Commit();
}

// Every value of every row, through the field access a cursor uses.
inline UInt64 ReadAll(TMemData& data) {
  TFieldDescs& f = *data.FieldDescs;
  UInt64 sum = 0;
  char text[25];
  Byte bytes[256];
  Word len = 0;
  bool blank = false;
  data.SetToBegin();
  for (data.GetNextRecord(nullptr); !data.GetEOF(); data.GetNextRecord(nullptr)) {
    void* rec = ItemRecord(data.GetCurrentItem());
    Int64 v = 0;
    data.GetField(f[0], rec, &v, len, false, blank);
    double d = 0;
    data.GetField(f[1], rec, &d, len, false, blank);
    data.GetField(f[2], rec, text, len, false, blank);
    sum += UInt64(v) + UInt64(d) + len + Byte(text[len - 1]);
    sum += data.GetNull(f[3], rec) ? 1 : 0;
    const UInt32 size = data.GetBlobSize(f[4], rec);
    data.ReadBlob(f[4], rec, 0, size, bytes);
    sum += size + bytes[size - 1];
  }
  return sum;
}

struct TResult {
  double appendSeconds;
  double readSeconds;
  double bytesPerRow;
  UInt64 checksum;
  double walkSeconds;  // a side that measures a walk alone
};

inline double Seconds(std::chrono::steady_clock::time_point a,
                      std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Best of Runs: fill, read, release; peak memory of the first run.
template <class Make, class Read>
TResult Measure(Make make, Read read) {
  using Clock = std::chrono::steady_clock;
  TResult r{1e300, 1e300, 0, 0, 0};
  const long base = PeakRssBytes();
  for (int run = 0; run < Runs; ++run) {
    auto t0 = Clock::now();
    auto data = make();
    auto t1 = Clock::now();
    r.checksum = read(*data);
    auto t2 = Clock::now();
    if (run == 0) r.bytesPerRow = double(PeakRssBytes() - base) / Rows;
    r.appendSeconds = std::min(r.appendSeconds, Seconds(t0, t1));
    r.readSeconds = std::min(r.readSeconds, Seconds(t1, t2));
  }
  return r;
}

// Runs f in a child process and hands its result back through a pipe.
template <class F>
TResult InChild(F f) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    TResult r = f();
    ssize_t w = write(fds[1], &r, sizeof r);
    _exit(w == ssize_t(sizeof r) ? 0 : 1);
  }
  close(fds[1]);
  TResult r{};
  ssize_t got = read(fds[0], &r, sizeof r);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != ssize_t(sizeof r)) std::fprintf(stderr, "child failed\n");
  return r;
}

// The record store filled as a record set fills it: blocks of FetchRows items written in place
// and linked behind the last item. Only the store's own code runs.
template <int BlobBytes, int FetchRows>
class TStoreAppender : public TMemData {
 public:
  ~TStoreAppender() override { Close(); }

  void InternalInitFieldDescs() override { AddFields(*this); }
  void InternalOpen() override {
    DoInitRecordLayout();
    for (int row = 0; row < Rows; row += FetchRows)
      FetchBlock(row, std::min(FetchRows, Rows - row));
  }

  void FetchBlock(int first, int n) {
    PBlockHeader block;
    BlockManager->AllocBlock(block, Word(n));
    PItemHeader start = nullptr;
    for (int k = 0; k < n; ++k) {
      PItemHeader item = BlockManager->BlockItem(block, k);
      SetItemBlock(item, block);
      SetItemMark(item, ItemMarkUsed);
      InitItem(item);
      FillRecord(*this, ItemRecord(item), first + k, BlobBytes);
      SetItemPrev(item, LastItem);
      SetItemNext(item, nullptr);
      if (LastItem)
        SetItemNext(LastItem, item);
      else
        FirstItem = item;
      LastItem = item;
      if (!start) start = item;
    }
    SetBlockUsedItems(block, Word(n));
    ReorderFrom(start, false, false);
  }

  // The walk alone: every row made current, its integer read straight from the record.
  UInt64 WalkAll() {
    const Int32 offset = FieldDescs->Items(0)->DataOffset;
    UInt64 sum = 0;
    SetToBegin();
    for (GetNextRecord(nullptr); !GetEOF(); GetNextRecord(nullptr))
      sum += UInt64(Load<Int64>(PtrOffset(ItemRecord(CurrentItem), offset)));
    return sum;
  }
};

}  // namespace bench
