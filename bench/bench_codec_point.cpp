// deps: sqlite
// The per-statement cost of the page codec against a plain database in the same run:
// - point SELECTs by primary key on a 1,000-row table that is wholly in the page cache, so that
//   a statement costs what opening and ending its read transaction costs, plus one row;
// - point SELECTs at random keys of a larger file with the engine's default page cache
//   (2000 KiB), so that nearly every statement reads and decrypts a leaf page;
// - full scans of a file larger than that cache, every page decrypted.
// The cached point SELECTs also run in WAL mode, where the engine holds the file between its
// transactions. Arguments name the parts to run (cached, random, scan); none runs them all.
// Every configuration runs once per round, the rounds interleaved; each figure is the median of
// the rounds, in CPU time of the thread (user and system: a shared machine disturbs it less than
// wall time). Reads are the read calls of the process per statement (/proc/self/io), bytes the
// bytes they asked for; instructions, where the machine lets a process count its own, are
// those of user space per statement.

#include <linux/perf_event.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchSqlite.h"
#include "sqlite/LiteStatic_Vfs.h"

namespace {

constexpr int Rounds = 7;
constexpr int CachedRows = 1000;
constexpr int LargeRows = 250000;  // some 45 MB
constexpr int ScanRows = 60000;    // some 11 MB
constexpr double Budget = 0.25;    // CPU seconds of one measurement

struct TConfig {
  const char* Name;
  const char* Algorithm;  // none for the plain database
  bool Large;             // also in the random-read and scan parts
  bool Wal = false;       // in WAL mode (else a rollback journal)
};

// Ratios are to the plain database of the same journal mode.
const TConfig Configs[] = {{"plain", nullptr, true},
                           {"AES-256", "AES256", true},
                           {"AES-128", "AES128", false},
                           {"AES-192", "AES192", false},
                           {"Cast128", "Cast128", false},
                           {"RC4", "RC4", true},
                           {"Blowfish", "Blowfish", true},
                           {"TripleDES", "TripleDES", true},
                           {"plain WAL", nullptr, false, true},
                           {"AES-256 WAL", "AES256", false, true}};
constexpr int ConfigCount = int(sizeof Configs / sizeof Configs[0]);

int PeerOf(int i) {
  for (int k = 0; k < ConfigCount; ++k)
    if (!Configs[k].Algorithm && Configs[k].Wal == Configs[i].Wal) return k;
  return 0;
}

sqlite3* Open(const std::string& path, const TConfig& c) {
  return OpenBenchDatabase(path, c.Algorithm, c.Wal);
}

void Create(const std::string& path, const TConfig& c, int rows, int textBytes) {
  sqlite3* db = Open(path, c);
  FillBenchTable(db, rows, [textBytes](int i, std::string& text) {
    text = "row " + std::to_string(i) + " ";
    text.resize(size_t(textBytes), char('a' + i % 26));
    return int(text.size());
  });
  sqlite3_close(db);
}

// The read calls and bytes of the process so far; false where /proc does not tell.
bool ReadCounts(double& calls, double& bytes) {
  std::ifstream in("/proc/self/io");
  std::string name;
  double value = 0;
  bool haveCalls = false, haveBytes = false;
  while (in >> name >> value) {
    if (name == "syscr:") calls = value, haveCalls = true;
    if (name == "rchar:") bytes = value, haveBytes = true;
  }
  return haveCalls && haveBytes;
}

// User-space instructions of this thread; none where the machine has no counter for them.
class TInstructions {
 public:
  TInstructions() {
    perf_event_attr a{};
    a.type = PERF_TYPE_HARDWARE;
    a.size = sizeof a;
    a.config = PERF_COUNT_HW_INSTRUCTIONS;
    a.exclude_kernel = 1;
    a.exclude_hv = 1;
    fd_ = int(syscall(SYS_perf_event_open, &a, 0, -1, -1, 0));
  }
  ~TInstructions() {
    if (fd_ >= 0) close(fd_);
  }
  TInstructions(const TInstructions&) = delete;
  TInstructions& operator=(const TInstructions&) = delete;
  bool Available() const { return fd_ >= 0; }
  double Now() const {
    long long v = 0;
    if (fd_ < 0 || read(fd_, &v, sizeof v) != sizeof v) return 0;
    return double(v);
  }

 private:
  int fd_ = -1;
};

struct TSample {
  double Micros = 0, Reads = 0, Bytes = 0, Instructions = 0;  // per statement
};

// Runs Step (one statement) in batches until the budget is spent; the costs per statement.
template <class F>
TSample Measure(const TInstructions& counter, int batch, F&& step) {
  double c0 = 0, b0 = 0, c1 = 0, b1 = 0;
  const bool counts = ReadCounts(c0, b0);
  const double i0 = counter.Now(), t0 = ThreadCpu();
  long n = 0;
  double t = t0;
  do {
    for (int k = 0; k < batch; ++k) step(n++);
    t = ThreadCpu();
  } while (t - t0 < Budget);
  const double i1 = counter.Now();
  TSample s;
  s.Micros = (t - t0) / double(n) * 1e6;
  if (counts && ReadCounts(c1, b1)) {
    // Less the one read of /proc/self/io itself.
    s.Reads = (c1 - c0 - 1) / double(n);
    s.Bytes = (b1 - b0) / double(n);
  }
  s.Instructions = (i1 - i0) / double(n);
  return s;
}

// One connection with a prepared statement: Sql with one parameter, or none.
struct TStatement {
  sqlite3* Db = nullptr;
  sqlite3_stmt* St = nullptr;
  TStatement(const std::string& path, const TConfig& c, const char* sql) {
    Db = Open(path, c);
    Check(sqlite3_prepare_v2(Db, sql, -1, &St, nullptr), Db, "prepare");
  }
  ~TStatement() {
    sqlite3_finalize(St);
    sqlite3_close(Db);
  }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  // One run of the statement with the key Id (none when 0); the first column of its first row.
  sqlite3_int64 Run(int id) {
    if (id) sqlite3_bind_int(St, 1, id);
    const int rc = sqlite3_step(St);
    if (rc != SQLITE_ROW) Check(rc == SQLITE_DONE ? SQLITE_ERROR : rc, Db, "step");
    const sqlite3_int64 v = sqlite3_column_int64(St, 0) + sqlite3_column_bytes(St, 1);
    sqlite3_reset(St);
    return v;
  }
};

struct TFigures {
  std::vector<double> Micros, Reads, Bytes, Instructions;
  void Add(const TSample& s) {
    Micros.push_back(s.Micros);
    Reads.push_back(s.Reads);
    Bytes.push_back(s.Bytes);
    Instructions.push_back(s.Instructions);
  }
};

void Print(const char* title, const char* unit, double scale, const TFigures (&f)[ConfigCount],
           bool large, bool instructions) {
  std::printf("\n%s\n", title);
  std::printf("%-12s %10s %7s %8s %9s", "", unit, "ratio", "reads", "bytes");
  if (instructions) std::printf(" %12s %7s", "instructions", "ratio");
  std::printf("\n");
  for (int i = 0; i < ConfigCount; ++i) {
    if (large && !Configs[i].Large) continue;
    const TFigures& peer = f[PeerOf(i)];
    const double m = Median(f[i].Micros);
    std::printf("%-12s %10.2f %7.2f %8.2f %9.0f", Configs[i].Name, m * scale,
                m / Median(peer.Micros), Median(f[i].Reads), Median(f[i].Bytes));
    if (instructions)
      std::printf(" %12.0f %7.2f", Median(f[i].Instructions),
                  Median(f[i].Instructions) / Median(peer.Instructions));
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The parts to run, by name; all without arguments.
  const char* const parts[3] = {"cached", "random", "scan"};
  bool run[3] = {argc == 1, argc == 1, argc == 1};
  for (int a = 1; a < argc; ++a)
    for (int k = 0; k < 3; ++k)
      if (std::strcmp(argv[a], parts[k]) == 0) run[k] = true;
  CodecVfsInit();
  std::string dir = (std::filesystem::temp_directory_path() / "bench-codec-point-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  const TInstructions counter;
  auto path = [&](const char* part, int i) {
    return dir + "/" + part + "-" + Configs[i].Name + ".db";
  };
  for (int i = 0; i < ConfigCount; ++i) {
    if (run[0]) Create(path("cached", i), Configs[i], CachedRows, 40);
    if (!Configs[i].Large) continue;
    if (run[1]) Create(path("large", i), Configs[i], LargeRows, 150);
    if (run[2]) Create(path("scan", i), Configs[i], ScanRows, 150);
  }
  const double largeMb = run[1] ? double(std::filesystem::file_size(path("large", 0))) / 1e6 : 0;
  const double scanMb = run[2] ? double(std::filesystem::file_size(path("scan", 0))) / 1e6 : 0;

  const char* const point = "SELECT a, b FROM t WHERE id = ?";
  std::vector<std::unique_ptr<TStatement>> cached, larges, scans;
  for (int i = 0; i < ConfigCount; ++i) {
    cached.push_back(run[0] ? std::make_unique<TStatement>(path("cached", i), Configs[i], point)
                            : nullptr);
    // The whole table in the cache before the first round.
    if (run[0])
      for (int id = 1; id <= CachedRows; ++id) cached.back()->Run(id);
    const bool large = Configs[i].Large;
    larges.push_back(large && run[1]
                         ? std::make_unique<TStatement>(path("large", i), Configs[i], point)
                         : nullptr);
    scans.push_back(large && run[2]
                        ? std::make_unique<TStatement>(path("scan", i), Configs[i],
                                                       "SELECT sum(a), sum(length(b)) FROM t")
                        : nullptr);
  }

  TFigures fCached[ConfigCount], fLarge[ConfigCount], fScan[ConfigCount];
  unsigned seed = 1;
  sqlite3_int64 sink = 0;
  for (int round = 0; round < Rounds; ++round)
    for (int i = 0; i < ConfigCount; ++i) {
      if (TStatement* c = cached[size_t(i)].get())
        fCached[i].Add(
            Measure(counter, 16, [&](long n) { sink += c->Run(int(n * 7919 % CachedRows) + 1); }));
      if (TStatement* l = larges[size_t(i)].get())
        fLarge[i].Add(Measure(counter, 16, [&](long) {
          seed = seed * 1103515245u + 12345u;
          sink += l->Run(int((seed >> 8) % LargeRows) + 1);
        }));
      if (TStatement* s = scans[size_t(i)].get())
        fScan[i].Add(Measure(counter, 1, [&](long) { sink += s->Run(0); }));
    }
  cached.clear();
  larges.clear();
  scans.clear();
  std::filesystem::remove_all(dir);

  std::printf("medians of %d interleaved rounds, CPU time of the thread%s (checksum %lld)\n",
              Rounds, counter.Available() ? "" : "; no instruction counter here",
              static_cast<long long>(sink % 1000));
  if (run[0])
    Print("point SELECTs, 1,000-row table in the page cache (per statement)", "us", 1.0, fCached,
          false, counter.Available());
  char title[200];
  std::snprintf(title, sizeof title,
                "point SELECTs at random keys, %.1f MB file, 2000 KiB page cache (per statement)",
                largeMb);
  if (run[1]) Print(title, "us", 1.0, fLarge, true, counter.Available());
  std::snprintf(title, sizeof title, "full scans, %.1f MB file, 2000 KiB page cache (per scan)",
                scanMb);
  if (run[2]) Print(title, "ms", 1e-3, fScan, true, counter.Available());
  return 0;
}
