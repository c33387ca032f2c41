#pragma once
// Helpers of the SQLite provider's tests: a connection opened on a file in a temporary folder
// (TTempFolder of the shared support), and the raw engine API on a handle of its own to read
// back what the provider wrote.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sqlite/LiteClasses.h"
#include "support/TempFolder.h"

namespace litetest {

// A statement prepared on db; an error of the engine throws with its message.
inline sqlite3_stmt* PrepareOn(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string(sqlite3_errmsg(db)) + " in " + sql);
  return stmt;
}

// Every row of a query on db, each value as text (NULL as "<null>").
inline std::vector<std::vector<std::string>> RowsOf(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = PrepareOn(db, sql);
  std::vector<std::vector<std::string>> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      row.push_back(text ? std::string(text, sqlite3_column_bytes(stmt, i)) : "<null>");
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return rows;
}

// A handle of the raw engine, closed at the end; every call checked.
class TRawDb {
 public:
  explicit TRawDb(const std::string& file, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + file);
  }
  ~TRawDb() { sqlite3_close(db_); }
  TRawDb(const TRawDb&) = delete;
  TRawDb& operator=(const TRawDb&) = delete;

  sqlite3* Handle() const { return db_; }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(message + " in " + sql);
    }
  }

  // Every row of a query, each value as text (NULL as "<null>").
  std::vector<std::vector<std::string>> Rows(const std::string& sql) { return RowsOf(db_, sql); }

  // The first column of the first row as text; "<none>" without a row.
  std::string Scalar(const std::string& sql) {
    const auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
  }

  sqlite3_stmt* Prepare(const std::string& sql) { return PrepareOn(db_, sql); }

 private:
  sqlite3* db_ = nullptr;
};

// A connection of the provider on a file, created when missing.
inline std::unique_ptr<TSQLiteConnection> OpenConnection(const std::string& file) {
  auto connection = std::make_unique<TSQLiteConnection>();
  connection->Database = file;
  connection->ForceCreateDatabase = true;
  connection->Connect({});
  return connection;
}

// The values of one query on the provider's own handle, as text.
inline std::vector<std::vector<std::string>> Rows(TSQLiteConnection& connection,
                                                  const std::string& sql) {
  return RowsOf(connection.Handle(), sql);
}

inline std::string Scalar(TSQLiteConnection& connection, const std::string& sql) {
  const auto rows = Rows(connection, sql);
  return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
}

// A command of the connection with its text set.
inline std::unique_ptr<TSQLiteCommand> MakeCommand(TSQLiteConnection& connection,
                                                   const std::string& sql) {
  auto command = std::make_unique<TSQLiteCommand>();
  command->SetConnection(&connection);
  command->SetSQL(sql);
  return command;
}

}  // namespace litetest
