// deps: memdata
// The in-memory record store against a vector of structs: 1,000,000 rows of five fields
// (integer, double, short text, NULL, BLOB) appended in blocks as a record set fetches them,
// then every value read back. Each side runs in a child process of its own so that its peak
// memory is its own.

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "BenchStore.h"

namespace {

using bench::BlobOf;
using bench::InChild;
using bench::Measure;
using bench::Rows;
using bench::TextOf;
using bench::TResult;

constexpr int FetchRows = 250;
using TBenchRecordSet = bench::TStoreAppender<0, FetchRows>;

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
      const int bl = BlobOf(i, bytes, 0);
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

TResult RunStore() {
  TResult r = Measure(
      [] {
        auto rs = std::make_unique<TBenchRecordSet>();
        rs->Open();
        return rs;
      },
      [](TBenchRecordSet& rs) { return bench::ReadAll(rs); });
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
