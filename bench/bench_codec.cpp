// deps: sqlite
// The page codec against a plain database in the same run: 1,000,000 rows inserted in one
// transaction, then the database opened again and every row read back, with the engine's default
// page cache (2000 KiB), so that nearly every page goes through the file (and the codec) on
// both ways. Plain, AES-256, AES-128 and Blowfish (a 64-bit block cipher), interleaved run by
// run; the best of five runs of each, in CPU time of the process (a shared machine disturbs it
// less than wall time; the waits for the disk are the same on both sides).

#include <sqlite3.h>
#include <stdlib.h>

#include <time.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "BenchSqlite.h"
#include "BenchUtil.h"
#include "sqlite/LiteStatic_Vfs.h"

namespace {

constexpr int Rows = 1000000;
constexpr int Runs = 5;

struct TConfig {
  const char* Name;
  const char* Algorithm;  // none for the plain database
  double Insert = 1e300, Read = 1e300;
};

double CpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Seconds(double t0) {
  return CpuNow() - t0;
}

sqlite3* Open(const std::string& path, const TConfig& c) {
  return OpenBenchDatabase(path, c.Algorithm, false);
}

double Insert(const std::string& path, const TConfig& c) {
  std::filesystem::remove(path);
  sqlite3* db = Open(path, c);
  const double t0 = CpuNow();
  FillBenchTable(db, Rows, [](int i, std::string& text) {
    text.resize(64);
    return std::snprintf(text.data(), text.size(), "name %d of the benchmark table", i);
  });
  sqlite3_close(db);
  return Seconds(t0);
}

double Read(const std::string& path, const TConfig& c) {
  const double t0 = CpuNow();
  sqlite3* db = Open(path, c);
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT id, a, b FROM t", -1, &st, nullptr), db, "prepare");
  long long sum = 0;
  int rows = 0;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    sum += sqlite3_column_int(st, 0) + sqlite3_column_int64(st, 1) + sqlite3_column_bytes(st, 2);
    ++rows;
  }
  Check(rc, db, "read");
  sqlite3_finalize(st);
  sqlite3_close(db);
  const double s = Seconds(t0);
  if (rows != Rows || sum == 0) {
    std::fprintf(stderr, "%s: read %d rows\n", c.Name, rows);
    std::exit(1);
  }
  return s;
}

}  // namespace

int main() {
  CodecVfsInit();
  std::string dir = (std::filesystem::temp_directory_path() / "bench-codec-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  TConfig configs[] = {
      {"plain", nullptr}, {"AES-256", "AES256"}, {"AES-128", "AES128"}, {"Blowfish", "Blowfish"}};
  for (int run = 0; run < Runs; ++run)
    for (TConfig& c : configs) {
      const std::string path = dir + "/" + c.Name + ".db";
      c.Insert = std::min(c.Insert, Insert(path, c));
      c.Read = std::min(c.Read, Read(path, c));
    }
  const auto size = std::filesystem::file_size(dir + "/plain.db");
  std::filesystem::remove_all(dir);

  std::printf("%d rows, %.1f MB database, default page cache; best of %d runs\n", Rows,
              double(size) / 1e6, Runs);
  std::printf("%-10s %10s %8s %10s %8s   (CPU seconds)\n", "", "insert", "ratio", "read", "ratio");
  for (const TConfig& c : configs)
    std::printf("%-10s %10.3f %8.2f %10.3f %8.2f\n", c.Name, c.Insert, c.Insert / configs[0].Insert,
                c.Read, c.Read / configs[0].Read);
  std::printf("peak RSS %.1f MB\n", double(PeakRssBytes()) / 1e6);
  return 0;
}
