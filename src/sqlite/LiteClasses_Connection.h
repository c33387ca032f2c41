#pragma once
// The SQLite connection (TSQLiteConnection): it owns its entry-point table with the database
// handle, opens the database with flags taken from its options, hands the key to the page codec,
// applies its options as PRAGMA statements and engine calls, and turns failing engine result
// codes into ESQLiteError. Its settings arrive as property identifiers through SetProp (the
// connection-string keys and the Python connection set them).
//
// Ownership: the connection owns API (and through it the handle, unless AssignConnect made it
// share another connection's handle: then OwnsHandle is false and Disconnect leaves the handle
// open), its TSQLiteTypes and its collation and function managers. A connection is used by one
// thread at a time.
//
// Every connect registers the UniNoCase collation (while UseUniNoCase is set), the 22 built-in
// SQL functions, and then every function of the function manager again.
//
// BusyTimeout has two readers with two units: the engine's busy handler takes it as
// milliseconds per lock attempt; the commands' retry loop around prepare and step takes it as
// seconds (it retries for BusyTimeout * 1000 ms in 1 ms sleeps). 0 turns both off.

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "access/ZaDorode.h"
#include "rtl/System.h"
#include "rtl/Variants.h"
#include "sqlite/LiteCall.h"
#include "sqlite/LiteConsts.h"

class TCodecFile;
class TSQLiteCollationManager;
class TSQLiteConnection;
class TSQLiteFunctionManager;
class TSQLiteFunctionManagerClass;
class TSQLiteTypes;
class TSQLiteTypesClass;

// The class operations of SQLite connections.
class TSQLiteConnectionClass : public TNyConnectionClass {
 public:
  using TNyConnectionClass::Create;
  using TNyConnectionClass::TNyConnectionClass;
  // TLiteMapRules, as the SQLite command class names it.
  const TNyMapRulesClass* GetMapRulesClass() const override;
};

class TSQLiteConnection : public TNyConnection {
  NY_CLASS_META(TSQLiteConnection, TNyConnection, TSQLiteConnectionClass)
 public:
  // Not connected, the defaults of the fields below, a new unloaded entry table.
  TSQLiteConnection();
  // Disconnects (a failure is dropped), frees the internal objects, the types and the table.
  ~TSQLiteConnection() override;

  // ===== Overrides of TNyConnection =====

  const TNyCommandClass* GetCommandClass() override;
  const TNyRecordSetClass* GetRecordSetClass() override;
  const TClass* GetTransactionClass() override;
  // TSQLiteLoader and TSQLiteMetaData.
  const TNyLoaderClass* GetLoaderClass() override;
  const TNyMetaDataClass* GetMetaDataClass() override;
  // Opens the database (nothing when connected). A key in Direct mode without an algorithm
  // raises before anything is opened. A failure after the handle was made closes it, unloads the
  // table and leaves the connection disconnected.
  void Connect(std::string_view ConnectString) override;
  // Nothing when not connected. Closes an owned handle; the connection is disconnected and has
  // forgotten the handle even when the close fails (the failure is raised afterwards).
  void Disconnect() override;
  // "SELECT 1".
  void Ping() override;
  // The base settings and the database options listed in the source; the entry table is
  // unloaded and takes the source's entries, without a handle.
  void Assign(TNyConnection* Source) override;
  // Shares Source's open handle (Source stays its owner): connected when Source has a handle.
  void AssignConnect(TNyConnection* Source) override;
  // The pool keeps every SQLite connection.
  bool CheckIsValid() override { return true; }
  // Connected with the settings' own file (by device and inode, the file its Database names now)
  // and the main database's keys unchanged since the connect; when HandingOut, also what a
  // connect reads first still readable (a file re-keyed by another connection is not). Without
  // HandingOut it takes no lock on the database, so that the validation thread never makes a
  // writer busy. A memory or temporary database, whose content is its session's own, is never
  // reusable; nor is a connection that may have loaded an extension, or one of a client library
  // that has a codec of its own. Needs what Connect noted while a pool was set. No exception, no
  // error handler.
  bool IsReusable(bool HandingOut) override;
  // Rolls an open transaction back; the last insert row id is 0 again. When a statement other
  // than a single SELECT, INSERT, UPDATE, DELETE or transaction control ran through the
  // connection's commands since, it also sets the engine's session settings back to the values
  // the connect found, detaches every attached database, drops the temporary database with what
  // the session created in it, and applies the connection's settings again (foreign keys,
  // read-uncommitted, busy time-out, locking mode, synchronous, journal mode: the file's WAL
  // mode stays, as a fresh connection finds it). No exception, no error handler: false when a
  // step fails.
  bool ResetForReuse() override;
  AnsiString GetServerVersion() override { return GetClientVersion(); }
  // The version, with " (direct access)" in Direct mode.
  AnsiString GetServerVersionFull() override;
  // Loads the table (with Direct and ClientLibrary) when needed; the engine's version text.
  AnsiString GetClientVersion() override;
  bool ReservedQuery2() override { return false; }
  // The property table of the fields below; other identifiers go to the base.
  bool SetProp(Int32 Prop, const Variant& Value) override;
  bool GetProp(Int32 Prop, Variant& Value) override;

  // ===== New virtual operations =====

  virtual const TSQLiteTypesClass* GetTypesClass() const;
  virtual const TSQLiteFunctionManagerClass* GetFunctionManagerClass() const;
  // ESQLiteError (Code, Message with every key masked) offered to HandleError; raised when the
  // handler left the fail flag set, else EAbort "Operation aborted". SQL is the statement text
  // the failure belongs to, whose key values are masked too.
  [[noreturn]] virtual void RaiseError(Int32 Code, std::string_view Message,
                                       std::string_view SQL = {});
  // 1 with UseUnicode (characters), else 4 (UTF-8 bytes per character).
  virtual Int32 GetCharLength() const { return UseUnicode ? 1 : 4; }

  // ===== Other operations =====

  // Nothing for 0; otherwise RaiseError with GetErrorInfo of the code.
  void Check(Int32 Code, std::string_view SQL = {});
  // The handle's extended code and message when it has one, else Code and its fixed text.
  void GetErrorInfo(Int32 Code, Int32& ErrorCode, AnsiString& ErrorMessage) const;
  // Made on first use with GetTypesClass; owned.
  TSQLiteTypes* GetTypes();
  // Made on first use; owned.
  TSQLiteCollationManager* GetCollationManager();
  // Made on first use with GetFunctionManagerClass; owned.
  TSQLiteFunctionManager* GetFunctionManager();
  // sqlite3_interrupt when connected; safe from another thread while a statement runs.
  void Interrupt();
  void SetLimit(Int32 Id, Int32 Value);
  // 1 read-only, 0 read-write, -1 no such schema ("main" when Schema is empty).
  Int32 IsDatabaseReadOnly(std::string_view Schema);
  void ReleaseMemory();
  // Re-encrypts the database under NewKey (EncryptionKey is not changed).
  void ChangeKey(std::string_view NewKey);
  // The name as it can stand in SQL: unquoted, then quoted when the dialect needs it, when it is
  // a keyword of the SQLite lexer or when it holds a ".".
  AnsiString NormalizeName(std::string_view Name);
  // Text conversion between the record store and the engine.
  bool IsUtf8Text() const { return UseUnicode || !RawAnsiText; }
  AnsiString EncodeString(std::string_view Text) const;
  AnsiString EncodeWideString(std::u16string_view Text) const;
  AnsiString DecodeString(const char* Text) const;
  WideString DecodeWideString(const char* Text, bool Utf8) const;

  sqlite3* Handle() const { return API->Handle; }
  TSQLite3API* GetAPI() const { return API.get(); }

  // ===== The statement cache (Direct mode) =====
  // Prepared single statements kept by their text for the next command that prepares the same
  // text. A statement is handed to one command at a time: taking it removes it from the cache.
  // Statements the engine marked stale (a schema change of this connection) are dropped when
  // taken, so that the next prepare sees the new shape; all are finalized before the handle
  // closes.

  struct TCachedStatement {
    AnsiString Text;
    TLiteStatement Statement;
    bool ChangesRows = false;
    UInt64 Serial = 0;  // NewStatementSerial's answer when the engine prepared it
  };
  static constexpr size_t StatementCacheLimit = 16;
  // The statement kept for Text, removed from the cache; false when there is none.
  bool TakeCachedStatement(std::string_view Text, TCachedStatement& Entry);
  // Resets Statement, clears its bindings and keeps it for Text (the oldest beyond the limit is
  // finalized); finalized instead when not connected, when it belongs to another handle, or
  // when the cache holds that text already.
  void ReturnCachedStatement(std::string_view Text, TLiteStatement Statement, bool ChangesRows,
                             UInt64 Serial);
  // A number never given before on this connection, for a statement the engine just prepared:
  // unlike its address, it tells a statement from one prepared later in the same memory.
  UInt64 NewStatementSerial() { return ++statementSerial_; }
  // Finalizes every kept statement.
  void ClearStatementCache();
  // A statement that may change a schema (DDL, ATTACH, DETACH, VACUUM, a rollback, a PRAGMA)
  // ran: the kept statements go. The engine would prepare them again when they step, but their
  // columns, read before the step, would be of the old shape.
  // It also marks the session as changed for a reuse of the connection (ResetForReuse).
  void SchemaMayHaveChanged() {
    ClearStatementCache();
    sessionTouched_ = true;
  }
  size_t CachedStatementCount() const { return statementCache_.size(); }

  // ===== Fields (property identifiers in LiteConsts.h) =====

  AnsiString Database;
  AnsiString ClientLibrary;
  bool UseUnicode = false;
  bool RawAnsiText = false;
  Int32 CharLength = 4;  // taken from GetCharLength at connect
  AnsiString EncryptionKey;
  AnsiString DateFormat;
  AnsiString TimeFormat;
  bool EngineDateNumbers = true;
  bool EnableSharedCache = false;
  bool EnableLoadExtension = false;
  Int32 BusyTimeout = 0;  // see the header comment for its two units
  bool ReadUncommitted = false;
  bool UseUniNoCase = true;
  Int64 LastInsertId = 0;  // written by the commands
  bool ForeignKeys = true;
  bool Direct = true;
  bool ForceCreateDatabase = false;
  TLiteEncryptionAlgorithm EncryptionAlgorithm = leTripleDES;
  TConnectMode ConnectMode = cmDefault;
  TLockingMode LockingMode = lmNormal;
  TSynchronous Synchronous = smNormal;
  TJournalMode JournalMode = jmDefault;
  bool IntegerAsLargeInt = false;
  bool RealAsDouble = true;

 protected:
  // The option steps of Connect and of SetProp while connected.
  void ApplyLockingMode();
  void ApplySynchronous();
  void ApplyJournalMode();
  void ApplyBusyTimeout();
  void ApplyReadUncommitted();
  void ApplyForeignKeys();
  void ApplyLoadExtension();
  // Registers (or removes) the UniNoCase collation.
  void ApplyUniNoCase(bool Register);
  // The 22 built-in SQL functions (COS .. LOG10), each replacing an engine function of the same
  // name and argument count only, put in the function manager for RegisterUserFunctions (which
  // follows) to register with the engine; then seeds the generator of RAND.
  void RegisterBuiltInFunctions();
  // Every function of the function manager, registered again.
  void RegisterUserFunctions();

 private:
  // The message with every key the connection knows of, and every key value in SQL, masked.
  AnsiString MaskSecrets(std::string_view Message, std::string_view SQL) const;
  void RunEncryptionPragma();
  // What a reused connection must still match: noted at the end of a connect while Pool is set.
  struct TReuseBase {
    bool Noted = false;
    bool HasFile = false;
    AnsiString Path;  // the Database text, or the engine's full name of a URI's file
    UInt64 Device = 0;
    UInt64 Inode = 0;
    const TCodecFile* CodecFile = nullptr;  // of the main database (Direct mode)
    UInt32 KeyChanges = 0;
    std::vector<std::pair<const char*, AnsiString>> Settings;  // session pragmas and values
  };
  using TTextRows = std::vector<std::vector<AnsiString>>;
  void NoteReuseBase();
  // ResetForReuse's part after a statement that may have changed a schema or a setting.
  bool ResetSession();
  // Runs SQL on the handle alone (no command, no error handler); the rows as texts. The
  // engine's result code, SQLITE_OK when every row was read.
  Int32 RunQuiet(std::string_view SQL, TTextRows* Rows = nullptr);
  // The first column of the first row of SQL; false when it fails or answers nothing.
  bool QueryQuiet(std::string_view SQL, AnsiString& Value);
  // The statements of the option steps.
  AnsiString LockingModeSQL() const;
  AnsiString SynchronousSQL() const;
  AnsiString JournalModeSQL() const;  // empty for jmDefault
  AnsiString ReadUncommittedSQL() const;
  AnsiString ForeignKeysSQL() const;
  TReuseBase reuse_;
  bool sessionTouched_ = false;  // a statement may have changed a schema or a setting
  // A key handed to the codec only for the length of one call (ChangeKey's new key).
  AnsiString transientKey_;
  // The last SetProp of EncryptionAlgorithm (the connection string's, the Python connection's)
  // named an algorithm: unlike the constructor's first value, it is the caller's choice.
  bool algorithmNamed_ = false;
  std::unique_ptr<TSQLiteCollationManager> collationManager_;
  std::unique_ptr<TSQLiteFunctionManager> functionManager_;
  std::unique_ptr<TSQLiteTypes> types_;
  std::unique_ptr<TSQLite3API> API;
  std::vector<TCachedStatement> statementCache_;  // the most recently returned first
  UInt64 statementSerial_ = 0;
};

// ---------------------------------------------------------------------------------------------
// TSQLiteTransaction

// Transactions and savepoints by SQL text on the first connection of the list; whether one is
// open is the engine's autocommit state, so BEGIN and COMMIT run as plain SQL count too.
class TSQLiteTransaction : public TNyTransaction {
  NY_CLASS(TSQLiteTransaction, TNyTransaction)
 public:
  TSQLiteTransaction() = default;

  // The engine's autocommit state while the first connection is connected, Active otherwise.
  bool GetInTransaction() override;
  // Active takes the engine's state: after SQL text that may have begun or ended a transaction.
  void RefreshActive();
  // BEGIN DEFERRED for the read-committed, read-uncommitted and repeatable-read levels, BEGIN
  // IMMEDIATE for isolated and snapshot; ilCustom is refused.
  void StartTransaction() override;
  // COMMIT / ROLLBACK when this object began the transaction; the flag clears either way. A
  // failing statement leaves the flags as they were.
  void Commit() override;
  void Rollback() override;
  // The name is quoted by the dialect (an already quoted name stays as it is).
  void Savepoint(std::string_view Name) override;
  void ReleaseSavepoint(std::string_view Name) override;
  void RollbackToSavepoint(std::string_view Name) override;

  // The first connection of the list; nil when the list is empty.
  TSQLiteConnection* GetConnection() const;

 private:
  void Run(std::string_view Prefix, std::string_view Name);
};
