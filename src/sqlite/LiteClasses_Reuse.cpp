// The reuse of a pooled SQLite connection. What a fresh connection of its settings has is noted
// when it connects (only while a pool will take it back); coming back, it is reset to that, and
// it is handed out or kept only while it still opens what its settings name.
//
// A reused connection keeps on purpose: its open handle with the engine's page cache (which the
// engine checks against the file at every read transaction), its statement cache (unless the
// reset changed a schema), the UniNoCase collation and the built-in functions of its settings,
// the random generator of RAND, and the engine's change counters changes() and total_changes(),
// which cannot be set back. Everything its user attached, created in the temporary schema or
// changed among the engine's session settings goes; that part of the reset runs only after a
// statement that can change such things (anything but a single SELECT, INSERT, UPDATE, DELETE
// or transaction control), which the commands report through SchemaMayHaveChanged.

#include <sys/stat.h>

#include <sqlite3.h>

#include <cctype>

#include "sqlite/LiteClasses_Connection.h"
#include "sqlite/LiteStatic_Vfs.h"

namespace {

// The engine's session settings that no connection setting gives, each read and written by its
// name and answering an integer; "main." names belong to the main database's pager. The
// settings of the connection's options are applied again instead (ResetForReuse).
constexpr const char* SessionPragmas[] = {
    "main.cache_size",    "main.cache_spill",         "main.mmap_size",
    "main.secure_delete", "main.journal_size_limit",  "main.max_page_count",
    "temp_store",         "wal_autocheckpoint",       "automatic_index",
    "cell_size_check",    "checkpoint_fullfsync",     "count_changes",
    "defer_foreign_keys", "empty_result_callbacks",   "full_column_names",
    "fullfsync",          "ignore_check_constraints", "legacy_alter_table",
    "query_only",         "recursive_triggers",       "reverse_unordered_selects",
    "short_column_names", "trusted_schema",           "writable_schema",
    "analysis_limit",
};

// Only a number the engine gave goes back into a statement.
bool IsIntegerText(const AnsiString& Text) {
  size_t i = !Text.empty() && (Text[0] == '-' || Text[0] == '+') ? 1 : 0;
  if (i >= Text.size()) return false;
  for (; i < Text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(Text[i]))) return false;
  return true;
}

AnsiString QuoteName(std::string_view Name) {
  AnsiString quoted = "\"";
  for (char c : Name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// The engine opens a name that begins with "file:" as a URI (the connection always allows
// them).
bool IsUriName(std::string_view Name) {
  return Name.substr(0, 5) == "file:";
}

}  // namespace

Int32 TSQLiteConnection::RunQuiet(std::string_view SQL, TTextRows* Rows) {
  sqlite3_stmt* raw = nullptr;
  Int32 rc =
      API->sqlite3_prepare_v2(API->Handle, SQL.data(), static_cast<int>(SQL.size()), &raw, nullptr);
  TLiteStatement statement = AdoptLiteStatement(raw, *API);
  if (rc != SQLITE_OK || !raw) return rc;
  while ((rc = API->sqlite3_step(raw)) == SQLITE_ROW) {
    if (!Rows) continue;
    std::vector<AnsiString>& row = Rows->emplace_back();
    const int count = API->sqlite3_column_count(raw);
    for (int i = 0; i < count; ++i) {
      const unsigned char* text = API->sqlite3_column_text(raw, i);
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

bool TSQLiteConnection::QueryQuiet(std::string_view SQL, AnsiString& Value) {
  TTextRows rows;
  if (RunQuiet(SQL, &rows) != SQLITE_OK || rows.empty() || rows[0].empty()) return false;
  Value = std::move(rows[0][0]);
  return true;
}

void TSQLiteConnection::NoteReuseBase() {
  reuse_ = {};
  // The file by the name the settings give: the Database text as it stands, so that a
  // relative name is resolved against the working folder of the moment it is asked again; a
  // URI's by the engine's full name.
  AnsiString file;
  TTextRows schemas;
  if (RunQuiet("PRAGMA database_list", &schemas) == SQLITE_OK) {
    for (const auto& row : schemas)
      if (row.size() >= 3 && row[1] == "main") file = row[2];
  }
  if (!file.empty()) {
    reuse_.Path = IsUriName(Database) ? file : Database;
    struct stat info;
    if (::stat(reuse_.Path.c_str(), &info) == 0) {
      reuse_.HasFile = true;
      reuse_.Device = static_cast<UInt64>(info.st_dev);
      reuse_.Inode = static_cast<UInt64>(info.st_ino);
    }
  }
  if (Direct) {
    sqlite3_file* handle = nullptr;
    if (::sqlite3_file_control(API->Handle, "main", SQLITE_FCNTL_FILE_POINTER, &handle) ==
        SQLITE_OK) {
      reuse_.CodecFile = CodecFileOf(handle);
      if (reuse_.CodecFile) reuse_.KeyChanges = reuse_.CodecFile->KeyChanges();
    }
  }
  for (const char* name : SessionPragmas) {
    AnsiString value;
    // A setting this engine does not have answers nothing and is left out.
    if (QueryQuiet(AnsiString("PRAGMA ") + name, value) && IsIntegerText(value))
      reuse_.Settings.emplace_back(name, std::move(value));
  }
  reuse_.Noted = true;
  // The connect's own statements changed nothing a fresh connection does not have.
  sessionTouched_ = false;
}

bool TSQLiteConnection::IsReusable(bool HandingOut) {
  if (!Connected || !API->Handle || !OwnsHandle || !reuse_.Noted) return false;
  // A memory or temporary database holds its session's own data.
  if (!reuse_.HasFile) return false;
  // An extension loaded through SQL stays in the connection, unlike in a fresh one.
  if (EnableLoadExtension) return false;
  // A client library's own codec does not tell whether a key changed.
  if (!Direct && API->CanEncrypt()) return false;
  if (reuse_.CodecFile && reuse_.CodecFile->KeyChanges() != reuse_.KeyChanges) return false;
  struct stat info;
  if (::stat(reuse_.Path.c_str(), &info) != 0 ||
      static_cast<UInt64>(info.st_dev) != reuse_.Device ||
      static_cast<UInt64>(info.st_ino) != reuse_.Inode)
    return false;
  if (!HandingOut) return true;
  // What a connect reads first, with the same tolerance: a file that another connection
  // re-keyed meanwhile no longer reads under this connection's key.
  const Int32 rc = RunQuiet("select * from sqlite_master limit 0");
  return rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED ||
         rc == SQLITE_LOCKED_SHAREDCACHE;
}

bool TSQLiteConnection::ResetForReuse() {
  if (!Connected || !API->Handle || !OwnsHandle || !reuse_.Noted) return false;
  // Also a transaction that SQL text began, which the internal transaction does not know of.
  if (API->sqlite3_get_autocommit(API->Handle) == 0 && RunQuiet("ROLLBACK") != SQLITE_OK)
    return false;
  GetInternalTransaction()->ResetTransaction();
  // Only a statement other than a single SELECT, INSERT, UPDATE or DELETE (or transaction
  // control) can have changed the rest.
  if (sessionTouched_ && !ResetSession()) return false;
  if (Direct) ::sqlite3_set_last_insert_rowid(API->Handle, 0);
  LastInsertId = 0;
  sessionTouched_ = false;
  return true;
}

bool TSQLiteConnection::ResetSession() {
  // First, so that query_only cannot keep the drops below from writing.
  for (const auto& [name, value] : reuse_.Settings) {
    AnsiString now;
    if (QueryQuiet(AnsiString("PRAGMA ") + name, now) && now == value) continue;
    if (RunQuiet(AnsiString("PRAGMA ") + name + " = " + value) != SQLITE_OK) return false;
  }

  bool schemaChanged = false;
  bool hasTemp = false;
  TTextRows rows;
  if (RunQuiet("PRAGMA database_list", &rows) != SQLITE_OK) return false;
  for (const auto& row : rows) {
    if (row.size() < 2 || row[1] == "main") continue;
    if (row[1] == "temp") {
      hasTemp = true;
      continue;
    }
    if (RunQuiet("DETACH DATABASE " + QuoteName(row[1])) != SQLITE_OK) return false;
    schemaChanged = true;
  }
  // A change of temp_store deletes the temporary database with everything in it (tables,
  // views, triggers, indexes), as a fresh connection has none; the setting then goes back.
  if (hasTemp) {
    AnsiString store;
    if (!QueryQuiet("PRAGMA temp_store", store) || !IsIntegerText(store)) return false;
    if (RunQuiet(store == "1" ? "PRAGMA temp_store = 2" : "PRAGMA temp_store = 1") != SQLITE_OK ||
        RunQuiet("PRAGMA temp_store = " + store) != SQLITE_OK)
      return false;
    schemaChanged = true;
  }
  if (schemaChanged) SchemaMayHaveChanged();

  // The connection's own settings, as Connect applies them.
  for (const AnsiString& sql :
       {LockingModeSQL(), SynchronousSQL(), ReadUncommittedSQL(), ForeignKeysSQL()})
    if (RunQuiet(sql) != SQLITE_OK) return false;
  if (JournalMode != jmDefault) {
    if (RunQuiet(JournalModeSQL()) != SQLITE_OK) return false;
  } else {
    // A fresh connection finds the file's WAL mode, or else the engine's default.
    AnsiString mode;
    if (!QueryQuiet("PRAGMA main.journal_mode", mode)) return false;
    if (mode != "wal" && mode != "delete" &&
        RunQuiet("PRAGMA main.journal_mode = DELETE") != SQLITE_OK)
      return false;
  }
  if (API->sqlite3_busy_timeout(API->Handle, BusyTimeout) != SQLITE_OK) return false;
  // Cannot be read back: set to the engine's default in any case.
  return RunQuiet("PRAGMA case_sensitive_like = OFF") == SQLITE_OK;
}
