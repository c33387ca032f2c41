#pragma once
// An in-memory database of the linked engine, the outside judge of the SQL texts the
// data-access tests produce: statements run, quoted names are read back, and results compared.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "access/ZaDorode_SQLInfo.h"

class TTestDatabase {
 public:
  using Strings = std::vector<std::string>;

  TTestDatabase() {
    if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
      ADD_FAILURE() << "cannot open the engine";
  }
  ~TTestDatabase() { sqlite3_close_v2(db_); }
  TTestDatabase(const TTestDatabase&) = delete;
  TTestDatabase& operator=(const TTestDatabase&) = delete;

  bool Exec(const std::string& sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) ADD_FAILURE() << sql << ": " << (err ? err : "?");
    sqlite3_free(err);
    return rc == SQLITE_OK;
  }
  // The column names of a table as the engine stored them.
  Strings ColumnNames(const std::string& table) {
    Strings names;
    sqlite3_stmt* st = Prepare("SELECT name FROM pragma_table_info(" +
                               TSQLInfo::ToStringConst(table) + ") ORDER BY cid");
    while (st && sqlite3_step(st) == SQLITE_ROW)
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return names;
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    return st;
  }
  // Every row of a prepared statement (finalized here), each value as text, NULL as "NULL".
  static std::vector<Strings> Rows(sqlite3_stmt* st) {
    std::vector<Strings> rows;
    int rc = SQLITE_ROW;
    while (st && (rc = sqlite3_step(st)) == SQLITE_ROW) {
      Strings row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* text = sqlite3_column_text(st, c);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      rows.push_back(row);
    }
    if (st && rc != SQLITE_DONE) ADD_FAILURE() << "step: " << rc;
    sqlite3_finalize(st);
    return rows;
  }
  std::vector<Strings> Rows(const std::string& sql) { return Rows(Prepare(sql)); }
  sqlite3* Handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};
