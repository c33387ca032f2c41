// deps: sqlite
// The SQLite record set against a plain engine loop: 1,000,000 rows of five columns (integer,
// float, short text, NULL, a 100-byte BLOB) from a database file, read by the record set with
// every row fetched at open (blocks of 25, the Python cursor's options), and by a loop of
// sqlite3_step and sqlite3_column_* that copies the same values into a std::vector of structs.
// Each side runs in a child process of its own so that its peak memory is its own; the time is
// the best of three runs, the memory that of the first.

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchStore.h"
#include "access/NyProps.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteStartUp.h"

namespace {

using bench::InChild;
using bench::Rows;
using bench::TResult;

constexpr int BlobBytes = 100;

std::string DatabaseFile() {
  static std::string file = [] {
    char pattern[] = "/tmp/bench-sqlite-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    return std::string(pattern);
  }();
  return file;
}

bool Check(int rc, sqlite3* db) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  std::fprintf(stderr, "engine: %s\n", sqlite3_errmsg(db));
  return false;
}

bool CreateDatabase() {
  sqlite3* db = nullptr;
  if (sqlite3_open(DatabaseFile().c_str(), &db) != SQLITE_OK) return false;
  bool ok = Check(sqlite3_exec(db,
                               "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                               "CREATE TABLE t(id INTEGER, value REAL, name VARCHAR(24),"
                               " missing INTEGER, data BLOB); BEGIN",
                               nullptr, nullptr, nullptr),
                  db);
  sqlite3_stmt* insert = nullptr;
  ok = ok &&
       Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, NULL, ?)", -1, &insert, nullptr),
             db);
  char text[24];
  Byte bytes[BlobBytes];
  for (int i = 0; ok && i < Rows; ++i) {
    const int n = bench::TextOf(i, text);
    bench::BlobOf(i, bytes, BlobBytes);
    sqlite3_bind_int64(insert, 1, i);
    sqlite3_bind_double(insert, 2, i * 0.5);
    sqlite3_bind_text(insert, 3, text, n, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 4, bytes, BlobBytes, SQLITE_TRANSIENT);
    ok = Check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ok = ok && Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
  return ok;
}

constexpr const char* Query = "SELECT id, value, name, missing, data FROM t";

// ---------------------------------------------------------------------------------------------
// The plain loop

struct TRow {
  Int64 Id;
  double Value;
  std::string Name;
  bool NothingIsNull;
  Int64 Nothing;
  std::vector<Byte> Data;
};

UInt64 Checksum(Int64 id, double value, size_t nameLen, bool null, size_t dataLen, Byte last) {
  return UInt64(id) + UInt64(value * 2) + nameLen + (null ? 1 : 0) + dataLen + last;
}

TResult RunPlain() {
  return bench::Measure(
      [] {
        auto rows = std::make_unique<std::vector<TRow>>();
        sqlite3* db = nullptr;
        sqlite3_open_v2(DatabaseFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, Query, -1, &stmt, nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
          TRow row;
          row.Id = sqlite3_column_int64(stmt, 0);
          row.Value = sqlite3_column_double(stmt, 1);
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
          row.Name.assign(text, size_t(sqlite3_column_bytes(stmt, 2)));
          row.NothingIsNull = sqlite3_column_type(stmt, 3) == SQLITE_NULL;
          row.Nothing = row.NothingIsNull ? 0 : sqlite3_column_int64(stmt, 3);
          const auto* blob = static_cast<const Byte*>(sqlite3_column_blob(stmt, 4));
          row.Data.assign(blob, blob + sqlite3_column_bytes(stmt, 4));
          rows->push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return rows;
      },
      [](std::vector<TRow>& rows) {
        UInt64 sum = 0;
        for (const TRow& r : rows)
          sum += Checksum(r.Id, r.Value, r.Name.size(), r.NothingIsNull, r.Data.size(),
                          r.Data.empty() ? 0 : r.Data.back());
        return sum;
      });
}

// ---------------------------------------------------------------------------------------------
// The record set

struct TOpened {
  std::unique_ptr<TSQLiteConnection> Connection;
  std::unique_ptr<TSQLiteRecordSet> RecordSet;
};

TResult RunRecordSet() {
  return bench::Measure(
      [] {
        auto opened = std::make_unique<TOpened>();
        opened->Connection = std::make_unique<TSQLiteConnection>();
        opened->Connection->Database = DatabaseFile();
        opened->Connection->Connect({});
        opened->RecordSet = std::make_unique<TSQLiteRecordSet>();
        TSQLiteRecordSet& rs = *opened->RecordSet;
        rs.SetConnection(opened->Connection.get());
        rs.SetProp(prFlatBuffers, false);
        rs.SetProp(prLongStrings, true);
        rs.SetProp(prFetchAll, true);
        rs.SetSQL(Query);
        rs.Open();
        return opened;
      },
      [](TOpened& opened) {
        TSQLiteRecordSet& rs = *opened.RecordSet;
        TFieldDescs& f = *rs.FieldDescs;
        UInt64 sum = 0;
        Byte last[BlobBytes];
        rs.SetToBegin();
        for (rs.GetNextRecord(nullptr); !rs.GetEOF(); rs.GetNextRecord(nullptr)) {
          void* rec = ItemRecord(rs.GetCurrentItem());
          const Int64 id = Load<Int64>(PtrOffset(rec, f[0]->DataOffset));
          const double value = Load<double>(PtrOffset(rec, f[1]->DataOffset));
          const Word nameLen = Load<Word>(PtrOffset(rec, f[2]->Offset));
          const bool null = rs.GetNull(f[3], rec);
          const UInt32 size = rs.GetBlobSize(f[4], rec);
          rs.ReadBlob(f[4], rec, size - 1, 1, last);
          sum += Checksum(id, value, nameLen, null, size, size ? last[0] : 0);
        }
        return sum;
      });
}

}  // namespace

int main() {
  LiteStartUp();
  if (!CreateDatabase()) return 1;
  const TResult plain = InChild(RunPlain);
  const TResult rs = InChild(RunRecordSet);
  std::remove(DatabaseFile().c_str());
  if (plain.checksum != rs.checksum) {
    std::fprintf(stderr, "checksums differ: %llu %llu\n", (unsigned long long)plain.checksum,
                 (unsigned long long)rs.checksum);
    return 1;
  }
  std::printf("%d rows of five columns (integer, float, short text, NULL, %d-byte BLOB)\n", Rows,
              BlobBytes);
  std::printf("  %-34s %12s %12s\n", "", "rows/s", "bytes/row");
  std::printf("  %-34s %12.0f %12.1f\n", "sqlite3_step into std::vector",
              Rows / plain.appendSeconds, plain.bytesPerRow);
  std::printf("  %-34s %12.0f %12.1f\n", "TSQLiteRecordSet (fetch all, 25)",
              Rows / rs.appendSeconds, rs.bytesPerRow);
  std::printf("  %-34s %11.2fx %11.2fx\n", "record set over plain loop",
              rs.appendSeconds / plain.appendSeconds, rs.bytesPerRow / plain.bytesPerRow);
  return 0;
}
