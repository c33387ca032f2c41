// deps: sqlite
// Encrypted reads on several threads: each thread scans its own AES-256 database (a copy of one
// 25 MB file) with a page cache of 64 pages, so that every page of every scan is decrypted. One
// thread against four, run after run interleaved; plain copies show what the engine and the
// machine allow without the codec. Two scans: count(*), which walks the pages of the table and
// little else (the codec's share is largest), and sum(a), which also reads every row.
// Throughput is the bytes of the files scanned per second of wall time. On a loaded machine the
// wall time is noisy, so each run also reports the threads' CPU time and their voluntary context
// switches per scan: a thread that waits for a lock another thread holds gives up its CPU, one
// that the scheduler preempts does not count there.

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "BenchSqlite.h"
#include "sqlite/LiteStatic_Vfs.h"

namespace {

constexpr int Rows = 200000;
constexpr int Scans = 3;  // per thread and run
constexpr int Runs = 5;
constexpr int MaxThreads = 4;
constexpr sqlite3_int64 ExpectedSum = sqlite3_int64(Rows) * (Rows + 1) / 2 * 7919;

sqlite3* Open(const std::string& path, bool encrypted) {
  return OpenBenchDatabase(path, encrypted ? "AES256" : nullptr, false);
}

void Create(const std::string& path, bool encrypted) {
  sqlite3* db = Open(path, encrypted);
  FillBenchTable(db, Rows, [](int i, std::string& text) {
    text.resize(160);
    return std::snprintf(text.data(), text.size(),
                         "row %d of the threaded codec benchmark, long enough that the "
                         "table fills some thirty megabytes %d",
                         i, i * 31);
  });
  sqlite3_close(db);
}

// Scans of one database by one thread; its CPU seconds.
struct TThread {
  double Cpu = 0;
  long Switches = 0;
};

long VoluntarySwitches() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return ru.ru_nvcsw;
}

TThread ScanAll(const std::string& path, bool encrypted, const char* sql, std::latch& start) {
  sqlite3* db = Open(path, encrypted);
  Exec(db, "PRAGMA cache_size=64");
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db, "prepare");
  start.arrive_and_wait();
  const double t0 = ThreadCpu();
  const long s0 = VoluntarySwitches();
  for (int s = 0; s < Scans; ++s) {
    Check(sqlite3_step(st), db, "scan");
    if (sqlite3_column_int64(st, 0) != (std::strstr(sql, "count") ? Rows : ExpectedSum)) {
      std::fprintf(stderr, "scan of %s: %d rows\n", path.c_str(), sqlite3_column_int(st, 0));
      std::exit(1);
    }
    sqlite3_reset(st);
  }
  TThread r{ThreadCpu() - t0, VoluntarySwitches() - s0};
  sqlite3_finalize(st);
  sqlite3_close(db);
  return r;
}

struct TRun {
  double Wall = 0, Cpu = 0;  // seconds; Cpu summed over the threads
  long Switches = 0;         // summed over the threads
};

TRun Run(const std::vector<std::string>& paths, int threads, bool encrypted, const char* sql) {
  std::latch start(threads + 1);
  std::vector<TThread> results(static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back(
        [&, t] { results[size_t(t)] = ScanAll(paths[size_t(t)], encrypted, sql, start); });
  start.arrive_and_wait();
  const auto t0 = std::chrono::steady_clock::now();
  for (std::thread& w : workers) w.join();
  TRun r;
  r.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (const TThread& x : results) {
    r.Cpu += x.Cpu;
    r.Switches += x.Switches;
  }
  return r;
}

}  // namespace

int main() {
  CodecVfsInit();
  std::string dir =
      (std::filesystem::temp_directory_path() / "bench-codec-threads-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  struct TKind {
    const char* Name;
    bool Encrypted;
    std::vector<std::string> Paths;
  } kinds[] = {{"AES-256", true, {}}, {"plain", false, {}}};
  for (TKind& k : kinds) {
    const std::string first = dir + "/" + k.Name + "-0.db";
    Create(first, k.Encrypted);
    k.Paths.push_back(first);
    // Pages carry no per-file salt: a copy is a database under the same key.
    for (int t = 1; t < MaxThreads; ++t) {
      k.Paths.push_back(dir + "/" + k.Name + "-" + std::to_string(t) + ".db");
      std::filesystem::copy_file(first, k.Paths.back());
    }
  }
  const double megabytes = double(std::filesystem::file_size(kinds[0].Paths[0])) / 1e6;

  std::printf("each thread scans its own %.1f MB database %d times (64-page cache); %d runs\n",
              megabytes, Scans, Runs);
  std::printf("%-17s %7s %9s %10s %9s %12s\n", "", "threads", "MB/s", "MB/CPU-s", "ratio 4/1",
              "switches/scan");
  const char* const queries[] = {"SELECT count(*) FROM t", "SELECT sum(a) FROM t"};
  for (const char* sql : queries)
    for (TKind& k : kinds) {
      std::vector<double> ratios, rate[2], perCpu[2], switches[2];
      for (int run = 0; run < Runs; ++run) {
        double r[2];
        for (int i = 0; i < 2; ++i) {
          const int threads = i == 0 ? 1 : MaxThreads;
          const TRun x = Run(k.Paths, threads, k.Encrypted, sql);
          const double mb = megabytes * Scans * threads;
          r[i] = mb / x.Wall;
          rate[i].push_back(r[i]);
          perCpu[i].push_back(mb / x.Cpu);
          switches[i].push_back(double(x.Switches) / (Scans * threads));
        }
        ratios.push_back(r[1] / r[0]);
      }
      const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
      const std::string name =
          std::string(k.Name) + (std::strstr(sql, "count") ? " count" : " sum");
      for (int i = 0; i < 2; ++i) {
        std::printf("%-17s %7d %9.1f %10.1f ", i == 0 ? name.c_str() : "", i == 0 ? 1 : MaxThreads,
                    Median(rate[i]), Median(perCpu[i]));
        if (i == 1)
          std::printf("%9.2f %12.1f   (ratio min %.2f, max %.2f)\n", Median(ratios),
                      Median(switches[i]), *lo, *hi);
        else
          std::printf("%9s %12.1f\n", "", Median(switches[i]));
      }
    }
  std::printf(
      "(medians of the runs; ratio 4/1: the wall-time throughput of four threads over "
      "one's)\n");
  std::filesystem::remove_all(dir);
  return 0;
}
