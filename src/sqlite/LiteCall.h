#pragma once
// The table of engine entry points through which the provider makes every call into an SQLite
// engine: bound to the engine linked into this library (Direct), or to a client library opened
// by name at run time. Every entry starts as a placeholder that raises when it is called; an
// entry the client library lacks keeps it, so a missing function fails at its first call, not at
// load. Each connection owns one TSQLite3API, used by one thread at a time; only loading and
// unloading are serialised, by one process-wide lock.
//
// The linked engine and all our code are compiled with hidden visibility, so a client library
// (or the interpreter's own sqlite3 module) in the same process never binds to the engine's
// symbols and we never bind to its.

#include <array>
#include <string_view>

#include <sqlite3.h>

#include "rtl/Ownership.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"

// The key entries: the page codec's functions in Direct mode, a client library's own (when it
// has them) otherwise. The engine header declares none of them.
using TSQLite3KeyFunc = int (*)(sqlite3* Db, const void* Key, int KeyLength);
using TSQLite3KeyV2Func = int (*)(sqlite3* Db, const char* DbName, const void* Key, int KeyLength);

// The 96 entries in table order: X(name, pointer type) for the engine's functions, K(...) for
// the four key entries. The name is also the symbol looked up in a client library.
#define NY_SQLITE3_API_ENTRIES(X, K)                                           \
  X(sqlite3_malloc, decltype(&::sqlite3_malloc))                               \
  X(sqlite3_open, decltype(&::sqlite3_open))                                   \
  X(sqlite3_open16, decltype(&::sqlite3_open16))                               \
  X(sqlite3_open_v2, decltype(&::sqlite3_open_v2))                             \
  X(sqlite3_close, decltype(&::sqlite3_close))                                 \
  X(sqlite3_errcode, decltype(&::sqlite3_errcode))                             \
  X(sqlite3_extended_errcode, decltype(&::sqlite3_extended_errcode))           \
  X(sqlite3_extended_result_codes, decltype(&::sqlite3_extended_result_codes)) \
  X(sqlite3_errmsg, decltype(&::sqlite3_errmsg))                               \
  X(sqlite3_last_insert_rowid, decltype(&::sqlite3_last_insert_rowid))         \
  X(sqlite3_changes, decltype(&::sqlite3_changes))                             \
  X(sqlite3_prepare_v2, decltype(&::sqlite3_prepare_v2))                       \
  X(sqlite3_step, decltype(&::sqlite3_step))                                   \
  X(sqlite3_reset, decltype(&::sqlite3_reset))                                 \
  X(sqlite3_finalize, decltype(&::sqlite3_finalize))                           \
  X(sqlite3_column_count, decltype(&::sqlite3_column_count))                   \
  X(sqlite3_column_type, decltype(&::sqlite3_column_type))                     \
  X(sqlite3_column_name, decltype(&::sqlite3_column_name))                     \
  X(sqlite3_column_origin_name, decltype(&::sqlite3_column_origin_name))       \
  X(sqlite3_column_table_name, decltype(&::sqlite3_column_table_name))         \
  X(sqlite3_column_database_name, decltype(&::sqlite3_column_database_name))   \
  X(sqlite3_column_decltype, decltype(&::sqlite3_column_decltype))             \
  X(sqlite3_table_column_metadata, decltype(&::sqlite3_table_column_metadata)) \
  X(sqlite3_column_blob, decltype(&::sqlite3_column_blob))                     \
  X(sqlite3_column_bytes, decltype(&::sqlite3_column_bytes))                   \
  X(sqlite3_column_double, decltype(&::sqlite3_column_double))                 \
  X(sqlite3_column_int, decltype(&::sqlite3_column_int))                       \
  X(sqlite3_column_int64, decltype(&::sqlite3_column_int64))                   \
  X(sqlite3_column_text, decltype(&::sqlite3_column_text))                     \
  X(sqlite3_bind_parameter_count, decltype(&::sqlite3_bind_parameter_count))   \
  X(sqlite3_bind_parameter_name, decltype(&::sqlite3_bind_parameter_name))     \
  X(sqlite3_bind_blob, decltype(&::sqlite3_bind_blob))                         \
  X(sqlite3_bind_zeroblob, decltype(&::sqlite3_bind_zeroblob))                 \
  X(sqlite3_bind_double, decltype(&::sqlite3_bind_double))                     \
  X(sqlite3_bind_int, decltype(&::sqlite3_bind_int))                           \
  X(sqlite3_bind_int64, decltype(&::sqlite3_bind_int64))                       \
  X(sqlite3_bind_null, decltype(&::sqlite3_bind_null))                         \
  X(sqlite3_bind_text, decltype(&::sqlite3_bind_text))                         \
  X(sqlite3_result_blob, decltype(&::sqlite3_result_blob))                     \
  X(sqlite3_result_double, decltype(&::sqlite3_result_double))                 \
  X(sqlite3_result_error, decltype(&::sqlite3_result_error))                   \
  X(sqlite3_result_error16, decltype(&::sqlite3_result_error16))               \
  X(sqlite3_result_error_toobig, decltype(&::sqlite3_result_error_toobig))     \
  X(sqlite3_result_error_nomem, decltype(&::sqlite3_result_error_nomem))       \
  X(sqlite3_result_error_code, decltype(&::sqlite3_result_error_code))         \
  X(sqlite3_result_int, decltype(&::sqlite3_result_int))                       \
  X(sqlite3_result_int64, decltype(&::sqlite3_result_int64))                   \
  X(sqlite3_result_null, decltype(&::sqlite3_result_null))                     \
  X(sqlite3_result_text, decltype(&::sqlite3_result_text))                     \
  X(sqlite3_result_text16, decltype(&::sqlite3_result_text16))                 \
  X(sqlite3_result_text16le, decltype(&::sqlite3_result_text16le))             \
  X(sqlite3_result_text16be, decltype(&::sqlite3_result_text16be))             \
  X(sqlite3_result_value, decltype(&::sqlite3_result_value))                   \
  X(sqlite3_result_zeroblob, decltype(&::sqlite3_result_zeroblob))             \
  X(sqlite3_value_blob, decltype(&::sqlite3_value_blob))                       \
  X(sqlite3_value_bytes, decltype(&::sqlite3_value_bytes))                     \
  X(sqlite3_value_bytes16, decltype(&::sqlite3_value_bytes16))                 \
  X(sqlite3_value_double, decltype(&::sqlite3_value_double))                   \
  X(sqlite3_value_int, decltype(&::sqlite3_value_int))                         \
  X(sqlite3_value_int64, decltype(&::sqlite3_value_int64))                     \
  X(sqlite3_value_text, decltype(&::sqlite3_value_text))                       \
  X(sqlite3_value_text16, decltype(&::sqlite3_value_text16))                   \
  X(sqlite3_value_type, decltype(&::sqlite3_value_type))                       \
  X(sqlite3_user_data, decltype(&::sqlite3_user_data))                         \
  X(sqlite3_libversion, decltype(&::sqlite3_libversion))                       \
  X(sqlite3_libversion_number, decltype(&::sqlite3_libversion_number))         \
  X(sqlite3_create_collation, decltype(&::sqlite3_create_collation))           \
  X(sqlite3_create_collation16, decltype(&::sqlite3_create_collation16))       \
  X(sqlite3_create_function, decltype(&::sqlite3_create_function))             \
  X(sqlite3_create_function16, decltype(&::sqlite3_create_function16))         \
  X(sqlite3_overload_function, decltype(&::sqlite3_overload_function))         \
  X(sqlite3_create_module, decltype(&::sqlite3_create_module))                 \
  X(sqlite3_create_module_v2, decltype(&::sqlite3_create_module_v2))           \
  X(sqlite3_declare_vtab, decltype(&::sqlite3_declare_vtab))                   \
  X(sqlite3_vtab_config, decltype(&::sqlite3_vtab_config))                     \
  X(sqlite3_vtab_collation, decltype(&::sqlite3_vtab_collation))               \
  X(sqlite3_enable_shared_cache, decltype(&::sqlite3_enable_shared_cache))     \
  X(sqlite3_enable_load_extension, decltype(&::sqlite3_enable_load_extension)) \
  X(sqlite3_busy_timeout, decltype(&::sqlite3_busy_timeout))                   \
  X(sqlite3_busy_handler, decltype(&::sqlite3_busy_handler))                   \
  K(sqlite3_key, TSQLite3KeyFunc)                                              \
  K(sqlite3_key_v2, TSQLite3KeyV2Func)                                         \
  K(sqlite3_rekey, TSQLite3KeyFunc)                                            \
  K(sqlite3_rekey_v2, TSQLite3KeyV2Func)                                       \
  X(sqlite3_backup_init, decltype(&::sqlite3_backup_init))                     \
  X(sqlite3_backup_step, decltype(&::sqlite3_backup_step))                     \
  X(sqlite3_backup_finish, decltype(&::sqlite3_backup_finish))                 \
  X(sqlite3_backup_remaining, decltype(&::sqlite3_backup_remaining))           \
  X(sqlite3_backup_pagecount, decltype(&::sqlite3_backup_pagecount))           \
  X(sqlite3_db_release_memory, decltype(&::sqlite3_db_release_memory))         \
  X(sqlite3_db_readonly, decltype(&::sqlite3_db_readonly))                     \
  X(sqlite3_limit, decltype(&::sqlite3_limit))                                 \
  X(sqlite3_uri_parameter, decltype(&::sqlite3_uri_parameter))                 \
  X(sqlite3_interrupt, decltype(&::sqlite3_interrupt))                         \
  X(sqlite3_vtab_nochange, decltype(&::sqlite3_vtab_nochange))                 \
  X(sqlite3_get_autocommit, decltype(&::sqlite3_get_autocommit))

// The placeholders' failures: the class library's base exception with the provider's texts.
[[noreturn]] void RaiseNotLinked();
[[noreturn]] void RaiseNoEncryption();

// The placeholder functions of one entry type: they ignore their arguments and raise.
template <class F>
struct TSQLite3Placeholder;
template <class R, class... A>
struct TSQLite3Placeholder<R (*)(A...)> {
  static R NotLinked(A...) { RaiseNotLinked(); }
  static R NoEncryption(A...) { RaiseNoEncryption(); }
};
template <class R, class... A>
struct TSQLite3Placeholder<R (*)(A..., ...)> {
  static R NotLinked(A..., ...) { RaiseNotLinked(); }
};

// The entry table with the way it is filled.
class TCustomSQLite3API : public TObject {
  NY_CLASS(TCustomSQLite3API, TObject)
 public:
  static constexpr int EntryCount = 96;

  // Every entry its placeholder: the encryption message for the key entries, "not linked" for
  // the others.
  TCustomSQLite3API();
  TCustomSQLite3API(const TCustomSQLite3API&) = delete;
  TCustomSQLite3API& operator=(const TCustomSQLite3API&) = delete;
  // Unloads a loaded table.
  ~TCustomSQLite3API() override;

  // Fills the table under the load lock; nothing when Loaded. Direct binds the linked engine.
  // Otherwise the client library (ClientLibrary; empty means "libsqlite3.so", which is then
  // stored) is opened with RTLD_LAZY and every entry is set to its symbol, or to its
  // placeholder when the library lacks it. A library that cannot be opened raises
  // "Cannot load client library: " and the name, leaving the table unloaded.
  void Load();
  // Under the load lock, when Loaded: Loaded false and an opened library closed. The entries
  // stay as they are (a connection sharing another's handle keeps using copied entries), so
  // nothing may call through a table after its own library was closed.
  void Unload();
  // Copies the 96 entries; Library, ClientLibrary, Direct and Loaded stay this table's. The
  // copied entries are valid only as long as the source keeps its library open.
  virtual void Assign(const TCustomSQLite3API& Source);

  // The extended result code of the handle; 0 for a null handle or when the entry is still its
  // placeholder (nothing is called then).
  Int32 GetExtendedErrorCode(sqlite3* Handle) const;
  // The handle's error message (UTF-8, as the engine gives it).
  AnsiString GetErrorMessage(sqlite3* Handle) const;
  // None of the three column-origin entries is still its placeholder.
  bool HasColumnMetadata() const;
  // The engine can encrypt: the key entries are the page codec's (Direct), or the client
  // library has its own sqlite3_key and sqlite3_key_v2.
  bool CanEncrypt() const;

  // The fixed text of a primary or extended result code; "Unknown error" for any other.
  static AnsiString ResultCodeText(Int32 Code);
  // The entry names in table order.
  static const std::array<std::string_view, EntryCount>& EntryNames();

  void* Library = nullptr;  // the dlopen handle while Loaded (LibraryHandle owns it)
  AnsiString ClientLibrary;
  bool Direct = false;
  bool Loaded = false;

#define NY_SQLITE3_API_FIELD(Name, Type) Type Name;
  NY_SQLITE3_API_ENTRIES(NY_SQLITE3_API_FIELD, NY_SQLITE3_API_FIELD)
#undef NY_SQLITE3_API_FIELD

 private:
  void BindPlaceholders();
  void BindLinkedEngine();
  void BindClientLibrary();

  TLibraryHandle LibraryHandle;
};

// The table with the connection's database handle.
class TSQLite3API : public TCustomSQLite3API {
  NY_CLASS(TSQLite3API, TCustomSQLite3API)
 public:
  TSQLite3API() = default;

  // The entries, and Handle when the source is a TSQLite3API.
  void Assign(const TCustomSQLite3API& Source) override;

  Int32 GetErrorCode() const { return GetExtendedErrorCode(Handle); }
  AnsiString GetErrorMessage() const { return TCustomSQLite3API::GetErrorMessage(Handle); }
  using TCustomSQLite3API::GetErrorMessage;

  sqlite3* Handle = nullptr;  // the open database; closed by the connection, not by the table
};

// One prepared engine statement and the finalize entry of the table that prepared it: a
// statement of a client library must be finalized by that library, never by the linked engine.
// It stands for the statement where an engine call takes one.
struct TLiteStatementRef {
  sqlite3_stmt* Statement = nullptr;
  decltype(&::sqlite3_finalize) Finalize = nullptr;
  operator sqlite3_stmt*() const noexcept { return Statement; }
  bool operator==(const TLiteStatementRef&) const = default;
};
struct TLiteStatementTraits {
  using Handle = TLiteStatementRef;
  static constexpr Handle Invalid() noexcept { return {}; }
  // The result code repeats the statement's last failure, already reported where it occurred.
  static void Close(Handle statement) noexcept { statement.Finalize(statement.Statement); }
};
// Owns one prepared statement and finalizes it once.
using TLiteStatement = TUniqueHandle<TLiteStatementTraits>;
// Takes over Statement, prepared through Api (nil gives an empty handle).
inline TLiteStatement AdoptLiteStatement(sqlite3_stmt* Statement, const TCustomSQLite3API& Api) {
  return Statement ? TLiteStatement(TLiteStatementRef{Statement, Api.sqlite3_finalize})
                   : TLiteStatement();
}

// The process-wide lock under which tables are loaded and unloaded.
TCriticalSection& LoadLock();
