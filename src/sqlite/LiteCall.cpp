/*
 * Fills and serves a table of SQLite function pointers. A new table holds only raising
 * placeholders; Load points its entries either at the linked engine or at the symbols of a library
 * opened with dlopen, and Unload closes that library. One macro list drives binding, copying,
 * counting and naming, so these steps cannot disagree about the entries. Some queries compare an
 * entry with its placeholder to learn whether the function exists. Load and Unload share the
 * process-wide lock; Assign does not take it.
 */
#include "sqlite/LiteCall.h"

#include <dlfcn.h>

#include <mutex>

#include "sqlite/LiteConsts.h"
#include "sqlite/LiteStatic.h"
#include "sqlite/LiteStatic_Vfs.h"

NY_CLASS_IMPL(TCustomSQLite3API, TObject)
NY_CLASS_IMPL(TSQLite3API, TCustomSQLite3API)

void RaiseNotLinked() {
  // Must not return: a placeholder calls it in place of a return statement, whatever its result
  // type.
  throw Exception(SFunctionNotLinked);
}

void RaiseNoEncryption() {
  throw Exception(SNoEncryptionSupport);
}

TCriticalSection& LoadLock() {
  // Never destroyed: a table may still unload while the process exits.
  static TImmortal<TCriticalSection> lock;
  return lock.value;
}

namespace {

// Each entry expands to +1, so the sum is the length of the list, 96. An entry added without
// raising EntryCount stops the build here.
#define NY_COUNT_ENTRY(Name, Type) +1
static_assert(0 NY_SQLITE3_API_ENTRIES(NY_COUNT_ENTRY, NY_COUNT_ENTRY) ==
              TCustomSQLite3API::EntryCount);
#undef NY_COUNT_ENTRY

struct TResultCodeText {
  Int32 Code;
  const char* Text;
};

// An extended code is its primary code plus a multiple of 256: 522 is 2 * 256 + 10, a short read
// among the disk I/O errors. Lookup compares whole codes, so the order of the rows is free.
constexpr TResultCodeText ResultCodeTexts[] = {
    {0, "not an error"},
    {1, "SQL error or missing database"},
    {2, "Internal logic error in SQLite"},
    {3, "Access permission denied"},
    {4, "Callback routine requested an abort"},
    {5, "The database file is locked"},
    {6, "A table in the database is locked"},
    {7, "A malloc() failed"},
    {8, "Attempt to write a readonly database"},
    {9, "Operation terminated by sqlite3_interrupt()"},
    {10, "Some kind of disk I/O error occurred"},
    {11, "The database disk image is malformed"},
    {12, "NOT USED. Table or record not found"},
    {13, "Insertion failed because database is full"},
    {14, "Unable to open the database file"},
    {15, "NOT USED. Database lock protocol error"},
    {16, "Database is empty "},
    {17, "The database schema changed"},
    {18, "String or BLOB exceeds size limit"},
    {19, "Abort due to constraint violation"},
    {20, "Data type mismatch"},
    {21, "Library used incorrectly"},
    {22, "Uses OS features not supported on host"},
    {23, "Authorization denied"},
    {24, "Auxiliary database format error"},
    {25, "2nd parameter to sqlite3_bind out of range"},
    {26, "File opened that is not a database file"},
    {100, "sqlite3_step() has another row ready"},
    {101, "sqlite3_step() has finished executing"},
    {261, "SQLite extended error: SQLITE_BUSY_RECOVERY"},
    {262, "SQLite extended error: SQLITE_LOCKED_SHAREDCACHE"},
    {264, "SQLite extended error: SQLITE_READONLY_RECOVERY"},
    {266, "SQLite extended error: SQLITE_IOERR_READ"},
    {267, "SQLite extended error: SQLITE_CORRUPT_VTAB"},
    {270, "SQLite extended error: SQLITE_CANTOPEN_NOTEMPDIR"},
    {516, "SQLite extended error: SQLITE_ABORT_ROLLBACK"},
    {520, "SQLite extended error: SQLITE_READONLY_CANTLOCK"},
    {522, "SQLite extended error: SQLITE_IOERR_SHORT_READ"},
    {526, "SQLite extended error: SQLITE_CANTOPEN_ISDIR"},
    {778, "SQLite extended error: SQLITE_IOERR_WRITE"},
    {1034, "SQLite extended error: SQLITE_IOERR_FSYNC"},
    {1290, "SQLite extended error: SQLITE_IOERR_DIR_FSYNC"},
    {1546, "SQLite extended error: SQLITE_IOERR_TRUNCATE"},
    {1802, "SQLite extended error: SQLITE_IOERR_FSTAT"},
    {2058, "SQLite extended error: SQLITE_IOERR_UNLOCK"},
    {2314, "SQLite extended error: SQLITE_IOERR_RDLOCK"},
    {2570, "SQLite extended error: SQLITE_IOERR_DELETE"},
    {2826, "SQLite extended error: SQLITE_IOERR_BLOCKED"},
    {3082, "SQLite extended error: SQLITE_IOERR_NOMEM"},
    {3338, "SQLite extended error: SQLITE_IOERR_ACCESS"},
    {3594, "SQLite extended error: SQLITE_IOERR_CHECKRESERVEDLOCK"},
    {3850, "SQLite extended error: SQLITE_IOERR_LOCK"},
    {4106, "SQLite extended error: SQLITE_IOERR_CLOSE"},
    {4362, "SQLite extended error: SQLITE_IOERR_DIR_CLOSE"},
    {4618, "SQLite extended error: SQLITE_IOERR_SHMOPEN"},
    {4874, "SQLite extended error: SQLITE_IOERR_SHMSIZE"},
    {5130, "SQLite extended error: SQLITE_IOERR_SHMLOCK"},
    {5386, "SQLite extended error: SQLITE_IOERR_SHMMAP"},
    {5642, "SQLite extended error: SQLITE_IOERR_SEEK"},
};

// Placeholder of an entry given its member.
template <class F>
F NotLinkedOf(const F&) {
  // The argument serves only to deduce the pointer type; its value is not read, which lets the
  // constructor pass fields that are still unset.
  return &TSQLite3Placeholder<F>::NotLinked;
}
template <class F>
F NoEncryptionOf(const F&) {
  return &TSQLite3Placeholder<F>::NoEncryption;
}

// The symbol of a client library as the entry's type; the placeholder when it is missing.
template <class F>
F Resolve(void* library, const char* name, F placeholder) {
  void* symbol = dlsym(library, name);
  // The cast checks nothing: the entry's type comes from the header this code is compiled with, so
  // the library's function must have the same signature.
  return symbol ? reinterpret_cast<F>(symbol) : placeholder;
}

}  // namespace

TCustomSQLite3API::TCustomSQLite3API() {
  // The entry fields have no initialisers, so without this a call before Load would go through an
  // indeterminate pointer instead of raising.
  BindPlaceholders();
}

TCustomSQLite3API::~TCustomSQLite3API() {
  if (Loaded) Unload();
}

void TCustomSQLite3API::BindPlaceholders() {
#define NY_BIND_NOT_LINKED(Name, Type) Name = NotLinkedOf(Name);
#define NY_BIND_NO_ENCRYPTION(Name, Type) Name = NoEncryptionOf(Name);
  NY_SQLITE3_API_ENTRIES(NY_BIND_NOT_LINKED, NY_BIND_NO_ENCRYPTION)
#undef NY_BIND_NOT_LINKED
#undef NY_BIND_NO_ENCRYPTION
}

void TCustomSQLite3API::BindLinkedEngine() {
  // The linked engine opens every database through the codec VFS.
  CodecVfsInit();
// The leading :: selects the engine's global function; a plain Name would be the member being
// assigned.
#define NY_BIND_ENGINE(Name, Type) Name = &::Name;
// Empty, since the engine header declares no key functions to take the address of; those four are
// set by hand below.
#define NY_BIND_CODEC(Name, Type)
  // This also sets sqlite3_backup_step to the engine's own function, so the codec's replacement
  // must come after it.
  NY_SQLITE3_API_ENTRIES(NY_BIND_ENGINE, NY_BIND_CODEC)
#undef NY_BIND_ENGINE
#undef NY_BIND_CODEC
  // The key entries are the page codec's.
  sqlite3_key = &LiteCodecKey;
  sqlite3_key_v2 = &LiteCodecKeyV2;
  sqlite3_rekey = &LiteCodecRekey;
  sqlite3_rekey_v2 = &LiteCodecRekeyV2;
  // A backup keeps an encrypted destination's page size.
  sqlite3_backup_step = &LiteCodecBackupStep;
}

void TCustomSQLite3API::BindClientLibrary() {
  // Every entry is set, found or not: a table loaded before (or filled by Assign) must not keep
  // a pointer into another library.
#define NY_BIND_SYMBOL(Name, Type) Name = Resolve(Library, #Name, NotLinkedOf(Name));
#define NY_BIND_KEY_SYMBOL(Name, Type) Name = Resolve(Library, #Name, NoEncryptionOf(Name));
  NY_SQLITE3_API_ENTRIES(NY_BIND_SYMBOL, NY_BIND_KEY_SYMBOL)
#undef NY_BIND_SYMBOL
#undef NY_BIND_KEY_SYMBOL
}

void TCustomSQLite3API::Load() {
  std::lock_guard<TCriticalSection> guard(LoadLock());
  // Tested under the lock, so of two threads loading the same table the second finds it done and
  // does not open the library again.
  if (Loaded) return;
  if (Direct) {
    BindLinkedEngine();
  } else {
    if (ClientLibrary.empty()) ClientLibrary = SDefaultClientLibrary;
    // A NUL would make dlopen open another file than the one named.
    void* library = ClientLibrary.find('\0') == AnsiString::npos
                        ? dlopen(ClientLibrary.c_str(), RTLD_LAZY)
                        : nullptr;
    // At this point only an empty ClientLibrary has been changed, so Load can be tried again with
    // another name.
    if (!library) throw Exception(SCannotLoadClientLibrary + ClientLibrary);
    LibraryHandle.Reset(library);
    Library = library;
    BindClientLibrary();
  }
  Loaded = true;
}

void TCustomSQLite3API::Unload() {
  std::lock_guard<TCriticalSection> guard(LoadLock());
  if (!Loaded) return;
  Loaded = false;
  // Only a client library is ever opened; closing whatever is open also covers a table whose
  // Direct flag changed while it was loaded.
  Library = nullptr;
  LibraryHandle.Reset();
}

bool TCustomSQLite3API::CanEncrypt() const {
  // Judges by the entries, not by Loaded: a new table gives false. The rekey entries are not
  // looked at, so a library without them still counts and raises only when a rekey is called.
  return sqlite3_key != NoEncryptionOf(sqlite3_key) &&
         sqlite3_key_v2 != NoEncryptionOf(sqlite3_key_v2);
}

void TCustomSQLite3API::Assign(const TCustomSQLite3API& Source) {
  if (&Source == this) return;
#define NY_COPY_ENTRY(Name, Type) Name = Source.Name;
  NY_SQLITE3_API_ENTRIES(NY_COPY_ENTRY, NY_COPY_ENTRY)
#undef NY_COPY_ENTRY
}

Int32 TCustomSQLite3API::GetExtendedErrorCode(sqlite3* Handle) const {
  if (!Handle || sqlite3_extended_errcode == NotLinkedOf(sqlite3_extended_errcode)) return 0;
  return sqlite3_extended_errcode(Handle);
}

AnsiString TCustomSQLite3API::GetErrorMessage(sqlite3* Handle) const {
  // Not guarded like the extended code: while the entry is a placeholder this raises. The engine
  // owns the returned text and may overwrite it on a later call, hence the copy.
  const char* message = sqlite3_errmsg(Handle);
  return message ? AnsiString(message) : AnsiString();
}

bool TCustomSQLite3API::HasColumnMetadata() const {
  // An SQLite library has these functions only when it was built with
  // SQLITE_ENABLE_COLUMN_METADATA.
  return sqlite3_column_origin_name != NotLinkedOf(sqlite3_column_origin_name) &&
         sqlite3_column_table_name != NotLinkedOf(sqlite3_column_table_name) &&
         sqlite3_column_database_name != NotLinkedOf(sqlite3_column_database_name);
}

AnsiString TCustomSQLite3API::ResultCodeText(Int32 Code) {
  // There is no fallback to the primary code: 2067 (8 * 256 + 19) has no row and gives "Unknown
  // error", not the constraint text of 19.
  for (const TResultCodeText& entry : ResultCodeTexts)
    if (entry.Code == Code) return entry.Text;
  return "Unknown error";
}

const std::array<std::string_view, TCustomSQLite3API::EntryCount>& TCustomSQLite3API::EntryNames() {
#define NY_ENTRY_NAME(Name, Type) #Name,
  static constexpr std::array<std::string_view, EntryCount> names = {
      NY_SQLITE3_API_ENTRIES(NY_ENTRY_NAME, NY_ENTRY_NAME)};
#undef NY_ENTRY_NAME
  return names;
}

void TSQLite3API::Assign(const TCustomSQLite3API& Source) {
  TCustomSQLite3API::Assign(Source);
  // A plain table has no handle to give, so Handle then keeps its old value. Otherwise both tables
  // refer to one database, which neither of them closes.
  if (Is<TSQLite3API>(&Source)) Handle = static_cast<const TSQLite3API&>(Source).Handle;
}
