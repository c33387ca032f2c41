// deps: memdata
// The in-memory record store against a vector of structs: 1,000,000 rows of five fields
// (integer, double, short text, NULL, BLOB) appended in blocks as a record set fetches them,
// then every value read back. Each side runs in a child process of its own so that its peak
// memory is its own.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_MemData.h"

namespace {

constexpr int Rows = 1000000;
constexpr int FetchRows = 250;
constexpr int Runs = 3;

// What row i holds.
int TextOf(int i, char* out) {
  return std::snprintf(out, 24, "name %d", i);
}
int BlobOf(int i, Byte* out) {
  const int n = 8 + i % 17;
  for (int k = 0; k < n; ++k) out[k] = Byte(i + k);
  return n;
}

class TBenchRecordSet : public TMemData {
  NY_CLASS_META(TBenchRecordSet, TMemData, TDataClass)
 public:
  ~TBenchRecordSet() override { Close(); }

  void InternalInitFieldDescs() override {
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
      std::unique_ptr<TFieldDesc> fd = CreateFieldDesc();
      fd->Name = s.name;
      fd->SetDataType(s.type);
      fd->Length = s.length;
      fd->Size = GetFieldDataSize(s.type, s.length);
      fd->FieldNo = no++;
      FieldDescs->Add(fd.release());
    }
  }
  void InternalOpen() override {
    DoInitRecordLayout();
    for (int row = 0; row < Rows; row += FetchRows) FetchBlock(row, FetchRows);
  }

  // One fetch: a block of n items filled in place and linked behind the last item.
  void FetchBlock(int first, int n) {
    TFieldDesc* id = FieldDescs->Items(0);
    TFieldDesc* value = FieldDescs->Items(1);
    TFieldDesc* name = FieldDescs->Items(2);
    TFieldDesc* data = FieldDescs->Items(4);
    PBlockHeader block;
    BlockManager->AllocBlock(block, Word(n));
    PItemHeader start = nullptr;
    char text[24];
    Byte bytes[32];
    for (int k = 0; k < n; ++k) {
      const int i = first + k;
      PItemHeader item = BlockManager->BlockItem(block, k);
      SetItemBlock(item, block);
      SetItemMark(item, ItemMarkUsed);
      InitItem(item);
      void* rec = ItemRecord(item);
      InitRecord(rec);
      Int64 v = i;
      PutField(id, rec, &v, 0, false);
      double d = i * 0.5;
      PutField(value, rec, &d, 0, false);
      PutField(name, rec, text, Word(TextOf(i, text)), false);
      CreateComplexField(rec, data);
      WriteBlob(data, rec, 0, UInt32(BlobOf(i, bytes)), bytes);
      GetBlob(data, rec)->Commit();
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

  // Every value of every row, through the field access a cursor uses.
  UInt64 ReadAll() {
    TFieldDesc* id = FieldDescs->Items(0);
    TFieldDesc* value = FieldDescs->Items(1);
    TFieldDesc* name = FieldDescs->Items(2);
    TFieldDesc* nothing = FieldDescs->Items(3);
    TFieldDesc* data = FieldDescs->Items(4);
    UInt64 sum = 0;
    char text[25];
    Byte bytes[64];
    Word len = 0;
    bool blank = false;
    SetToBegin();
    for (GetNextRecord(nullptr); !GetEOF(); GetNextRecord(nullptr)) {
      void* rec = ItemRecord(CurrentItem);
      Int64 v = 0;
      GetField(id, rec, &v, len, false, blank);
      double d = 0;
      GetField(value, rec, &d, len, false, blank);
      GetField(name, rec, text, len, false, blank);
      sum += UInt64(v) + UInt64(d) + len + Byte(text[len - 1]);
      sum += GetNull(nothing, rec) ? 1 : 0;
      const UInt32 size = GetBlobSize(data, rec);
      ReadBlob(data, rec, 0, size, bytes);
      sum += size + bytes[size - 1];
    }
    return sum;
  }
};

NY_CLASS_IMPL(TBenchRecordSet, TMemData)

struct TRow {
  Int64 id;
  double value;
  std::string name;
  std::optional<Int32> nothing;
  std::vector<uint8_t> data;
};

struct TPeer {
  std::vector<TRow> rows;

  void Fill() {
    char text[24];
    Byte bytes[32];
    for (int i = 0; i < Rows; ++i) {
      const int tl = TextOf(i, text);
      const int bl = BlobOf(i, bytes);
      rows.push_back(TRow{i, i * 0.5, std::string(text, size_t(tl)), std::nullopt,
                          std::vector<uint8_t>(bytes, bytes + bl)});
    }
  }
  UInt64 ReadAll() const {
    UInt64 sum = 0;
    char text[25];
    Byte bytes[64];
    for (const TRow& r : rows) {
      std::memcpy(text, r.name.data(), r.name.size());
      text[r.name.size()] = 0;
      const size_t len = r.name.size();
      sum += UInt64(r.id) + UInt64(r.value) + len + Byte(text[len - 1]);
      sum += r.nothing ? 0 : 1;
      std::memcpy(bytes, r.data.data(), r.data.size());
      sum += r.data.size() + bytes[r.data.size() - 1];
    }
    return sum;
  }
};

struct TResult {
  double appendSeconds;
  double readSeconds;
  double bytesPerRow;
  UInt64 checksum;
  double walkSeconds;  // the store only
};

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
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
TResult InChild(TResult (*f)()) {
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

TResult RunStore() {
  TResult r = Measure(
      [] {
        auto rs = std::make_unique<TBenchRecordSet>();
        rs->Open();
        return rs;
      },
      [](TBenchRecordSet& rs) { return rs.ReadAll(); });
  TBenchRecordSet rs;
  rs.Open();
  volatile UInt64 sink = 0;
  r.walkSeconds = TimeBest([&] { sink = sink + rs.WalkAll(); });
  return r;
}

TResult RunPeer() {
  return Measure(
      [] {
        auto p = std::make_unique<TPeer>();
        p->Fill();
        return p;
      },
      [](TPeer& p) { return p.ReadAll(); });
}

}  // namespace

int main() {
  const TResult store = InChild(RunStore);
  const TResult peer = InChild(RunPeer);
  if (store.checksum != peer.checksum) {
    std::fprintf(stderr, "checksums differ: %llu %llu\n", (unsigned long long)store.checksum,
                 (unsigned long long)peer.checksum);
    return 1;
  }
  auto perSec = [](double s) { return Rows / s; };
  std::printf("%d rows of five fields (integer, double, short text, NULL, BLOB), blocks of %d\n",
              Rows, FetchRows);
  std::printf("%-24s %14s %14s %12s\n", "", "append rows/s", "read rows/s", "bytes/row");
  std::printf("%-24s %14.0f %14.0f %12.1f\n", "TMemData", perSec(store.appendSeconds),
              perSec(store.readSeconds), store.bytesPerRow);
  std::printf("%-24s %14.0f %14.0f %12.1f\n", "vector<struct> (peer)", perSec(peer.appendSeconds),
              perSec(peer.readSeconds), peer.bytesPerRow);
  std::printf("%-24s %14s %14.0f\n", "TMemData walk only", "", perSec(store.walkSeconds));
  std::printf("%-24s %14.2f %14.2f %12.2f\n", "ratio store/peer",
              peer.appendSeconds / store.appendSeconds, peer.readSeconds / store.readSeconds,
              store.bytesPerRow / peer.bytesPerRow);
  return 0;
}
