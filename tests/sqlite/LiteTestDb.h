#pragma once
// Helpers of the SQLite provider's tests: a temporary folder that is removed afterwards, a
// connection opened on a file in it, and the raw engine API on a handle of its own to read back
// what the provider wrote.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sqlite/LiteClasses.h"

namespace litetest {

// A folder under the system's temporary folder, removed with everything in it.
class TTempFolder {
 public:
  TTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lite-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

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
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    sqlite3_stmt* stmt = Prepare(sql);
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

  // The first column of the first row as text; "<none>" without a row.
  std::string Scalar(const std::string& sql) {
    const auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
  }

  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
    return stmt;
  }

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
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(connection.Handle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string(sqlite3_errmsg(connection.Handle())) + " in " + sql);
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
