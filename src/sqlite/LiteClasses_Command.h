#pragma once
// The SQLite command (TSQLiteCommand): it finds the parameter markers and the statement kind in
// the SQL text, prepares engine statements from it one after another (a text of several
// statements runs them all), binds parameter values by data type with its date and time
// formats, steps with a busy retry, counts the rows changed and records the last inserted row id
// on the connection. Batches (one data-modifying statement over a window of parameter arrays)
// run through the generic batch, inside the connection's internal transaction or a savepoint.
//
// Every engine call goes through the connection's entry table with its handle; failures are
// raised by TSQLiteConnection::Check as ESQLiteError with the engine's code and message.
//
// Ownership: the command owns its prepared statement (a handle that finalizes it) and its
// conversion buffers; the connection is not owned and must outlive the command (the destructor
// hands a statement still prepared back to it, or finalizes it). A text of one SELECT, INSERT,
// UPDATE or DELETE takes its statement from the connection's statement cache when it holds one and
// gives it back there on unprepare. A command is used by one thread at a time; only Cancel may come
// from another thread.
//
// Busy retry: with the connection's BusyTimeout (seconds here) above 0, a prepare or step that
// meets a busy or locked database (5, 6, 262) is tried again after 1 ms sleeps until that many
// seconds have passed since the first attempt. A layer above may install a hook around each
// sleep (the Python module releases its interpreter lock there).

#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "access/ZaDorode.h"
#include "rtl/FormatSettings.h"
#include "rtl/System.h"
#include "rtl/Variants.h"
#include "sqlite/LiteCall.h"
#include "sqlite/LiteClasses_Attach.h"
#include "sqlite/LiteConsts.h"

class TSQLiteConnection;

// ---------------------------------------------------------------------------------------------
// The busy-wait hook

// Enter runs on the command's thread just before a sleep of the busy retry and Leave just after
// it, with what Enter answered. Both must not raise.
struct TLiteBusyWaitHook {
  void* (*Enter)();
  void (*Leave)(void* Token);
};
// Installs the hook for every command of the process; Hook must live as long as it is installed
// (a static object); nil removes it. Meant to be set once at start-up.
void SetLiteBusyWaitHook(const TLiteBusyWaitHook* Hook);

// Runs a statement that takes no parameters and returns no rows, such as a savepoint's, from the
// connection's statement cache (prepared on first use, kept for the next run). False, with
// nothing done, when it cannot run so (not the linked engine, not connected, or the engine did
// not complete it): the caller then runs the text the ordinary way.
bool RunKeptStatement(TSQLiteConnection& Connection, std::string_view SQL);

// ---------------------------------------------------------------------------------------------
// The statement kind and the parsed text

// Reads a statement's kind from its lexemes in order: the kind of its leading keyword (a WITH
// statement that of its main statement, REPLACE none) and whether it changes rows by nature
// (INSERT, REPLACE, UPDATE, DELETE, also after a WITH clause).
class TLiteKindReader {
 public:
  // Takes the next lexeme; false once both answers are settled.
  bool Read(Int32 Code, std::string_view Lexeme);

  TParsedSQLType Kind = qtUnknown;
  bool ChangesRows = false;

 private:
  bool first_ = true;
  bool withOpen_ = false;  // after a leading WITH, until the main statement's keyword
  Int32 depth_ = 0;        // the parenthesis depth there
};

// The command's text as the one pass over its SQL leaves it, handed to every prepare of it: the
// marker positions of ParamsInfo index Text, the kind is the command's ParsedSQLType.
// Whether what the parse reads from Text may be kept for the process: a short text that holds no
// parameter marker and can carry no secret (no quote, no comment, no word ending in "key").
bool LiteTextKindCacheable(std::string_view Text);

struct TLiteStatementText {
  AnsiString Text;  // the parsed text the statements are prepared from
  // The two answers below were read from Text by that pass (not for a text written over the
  // final SQL since, or kept while the pass ran with a statement prepared from it).
  bool Scanned = false;
  bool FirstChangesRows = false;  // its first statement changes rows by nature
  // Its first word is ATTACH: only then may the first statement hold a KEY clause to take out.
  bool FirstMayAttach = false;
};

// ---------------------------------------------------------------------------------------------
// TSQLiteParamDesc

// A parameter with the name its marker has in the parsed statement text (without the marker).
class TSQLiteParamDesc : public TParamDesc {
  NY_CLASS_META(TSQLiteParamDesc, TParamDesc, TParamDescClass)
 public:
  TSQLiteParamDesc() = default;

  AnsiString StatementName;
};

// ---------------------------------------------------------------------------------------------
// TSQLiteCommand

class TSQLiteCommandClass : public TNyCommandClass {
 public:
  using TNyCommandClass::Create;
  using TNyCommandClass::TNyCommandClass;
  const TNyTableInfoClass* GetTableInfoClass() const override;
  const TSQLInfoClass* GetSQLInfoClass() const override;
  const TSQLParserClass* GetParserClass() const override;
  const TParamDescClass* GetParamDescClass() const override;
  const TNyMapRulesClass* GetMapRulesClass() const override;
};

class TSQLiteCommand : public TNyCommand {
  NY_CLASS_META(TSQLiteCommand, TNyCommand, TSQLiteCommandClass)
 public:
  // Inactive, the default date and time formats.
  TSQLiteCommand();
  // Finalizes a statement still prepared.
  ~TSQLiteCommand() override;

  // ===== Overrides of TNyCommand =====

  // Batches run in a transaction of their own, or under a savepoint inside the caller's.
  bool NeedBatchTransaction() override { return true; }
  bool NeedBatchSavepoint() override { return true; }
  // Runs this command for the window; unprepares afterwards when it prepared for it.
  void InternalExecuteBatch(Int32 Iters, Int32 Offset) override;
  // Prepares the first statement of the text (or, during execution, the next one); nothing when
  // a statement is prepared. "Connection is not defined" without a connection, "No SQL
  // statement provided" for a blank text. A text of comments alone prepares no statement.
  void Prepare() override;
  void Unprepare() override;
  bool GetPrepared() override { return Statement.IsValid(); }
  // Runs every statement of the text for each batch iteration (nothing when the statement has
  // run and its rows are not closed); the last statement stays prepared, standing on its first
  // row, when the command was prepared before.
  void Execute() override;
  void SetConnection(TNyConnection* Value) override;
  TCursorState GetCursorState() override { return CursorState; }
  void SetCursorState(TCursorState Value) override { CursorState = Value; }
  // The base's SetSQL; the next prepare copies the new text.
  void SetSQL(std::string_view Value) override;
  // SetSQL for the text the command holds, when it was scanned by SetSQL with the parameter
  // check on and nothing scanned since: the markers, the parameters and the kind found then
  // stay (the caller sets the values again); the statement is unprepared and the batch window
  // reset as SetSQL does. False, with nothing done, otherwise.
  // With KeepStatement the prepared statement stays too, reset by the next execution; that
  // needs a text of one statement, prepared whole and not an ATTACH (false otherwise).
  bool RestartSQL(std::string_view Value, bool KeepStatement = false);
  // Finds ":name", ":"quoted name"" and "?" markers (named "p1", "p2", ... in order) and the
  // statement kind; the parsed text is the text itself except that a quoted name is written
  // unquoted, its blanks as "_". "Params cannot be nil" without a list.
  void ParseSQL(AnsiString& FinalSQL, std::string_view SQL, TParamDescs* Params,
                std::string_view RenamePrefix) override;
  // Keeps the parsed text and what the parse read of its first statement when Text is the
  // command's own text and no statement of it is prepared; Parsed is moved from then.
  void KeepScannedText(std::string_view Text, AnsiString& Parsed, bool FirstChangesRows,
                       bool FirstMayAttach);
  using TNyCommand::ParseSQLType;
  // The kind of the first CREATE, ALTER, WITH, SELECT, PRAGMA, INSERT, UPDATE, DELETE or DROP
  // outside parentheses. (ParseSQL gives a WITH statement the kind of its main statement.)
  void ParseSQLType(std::string_view SQL) override;
  // "SQLite does not support stored procedures".
  AnsiString CreateProcCall(std::string_view Name, const Variant& Extra, bool Flag1,
                            bool Flag2) override;
  // 9 RowsAffected and 35 the connection's LastInsertId are answered here.
  bool GetProp(Int32 Prop, Variant& Value) override;
  // Cancel.
  void InterruptExecution() override { Cancel(); }

  // ===== Other operations =====

  // Interrupts a running statement, or a busy wait, of this command.
  void Cancel();
  // Binds every parameter of the statement with the values of one batch row.
  void BindParams(Int32 ValueIndex);
  // Binds one value by data type (1-based Index).
  virtual void BindParam(Int32 Index, Word DataType, Word SubDataType, bool IsNull,
                         const Variant& Value, const TFormatSettings& Settings);
  // The connection's Check, with this command's statement text for the key masking.
  void Check(Int32 Code);
  // The formats from the connection's DateFormat and TimeFormat; the record set calls it before
  // each execution.
  void InitDateTimeFormats();
  void ResetDateTimeFormats();
  // ctCursor when the statement has result columns or is a PRAGMA that returns rows.
  void UpdateCommandType();
  void CloseCursor();
  TSQLiteConnection* GetSQLiteConnection() const { return liteConnection_; }
  // Which engine statement is prepared (0: none), for a description made from its columns: the
  // serial the connection gave it when the engine prepared it, and how often the engine has
  // prepared it again since for a changed schema (which may change its columns; 0 when the
  // client library cannot tell).
  UInt64 StatementSerial() const { return Statement ? statementSerial_ : 0; }
  Int32 StatementReprepares() const;

  // ===== Fields =====

  const char* TextStart = nullptr;       // the first byte of the text prepared from
  const char* StatementStart = nullptr;  // the statement the next prepare reads
  const char* Tail = nullptr;            // after the last prepared statement
  Int32 RemainingLength = 0;             // bytes from Tail on; 0: copy the text again
  bool PragmaReturnsRows = false;
  bool StatementChangesRows = false;  // the prepared statement is an INSERT, UPDATE or DELETE
  std::vector<char> Utf8Buffer;       // bound wide strings
  std::vector<WideChar> Utf16Buffer;  // fetched wide text (the record set's)
  TCursorState CursorState = csInactive;
  Int32 LastStepResult = 0;
  Int32 RowsAffected = 0;
  bool RowsCounted = false;  // a statement of the last run changed rows by nature
  // The caller runs the statement for its changes alone (executemany): the rows a statement that
  // changes rows gives (RETURNING) are dropped, the statement completed at its first row and its
  // changes counted.
  bool DropRows = false;
  bool InRecordSetExecute = false;
  AnsiChar DateSeparator = '-';
  AnsiString DateFormat = "yyyy-mm-dd";
  AnsiChar TimeSeparator = ':';
  AnsiChar DateTimeSeparator = ' ';
  AnsiString TimeZoneSuffix;
  AnsiString TimeFormat = "hh:nn:ss";
  TLiteStatement Statement;  // the prepared statement (Get() for engine calls)

 protected:
  virtual void InternalPrepare();
  virtual void InternalExecute();
  void BindBinaryValue(Int32 Index, const Variant& Value);
  void BindTextValue(Int32 Index, const Variant& Value);
  void BindWideText(Int32 Index, std::u16string_view Text);
  void BindText(Int32 Index, std::string_view Text);
  void AllocConversionBuffers();
  void FreeConversionBuffers();

 private:
  TSQLite3API& API() const;
  // Calls Attempt until it answers something other than busy or locked, or the busy time-out
  // has passed, or the command is cancelled (then 9, interrupted).
  template <class F>
  Int32 RetryBusy(F&& Attempt);
  // Steps the current statement once (with the busy retry) and counts what it did. There is
  // always one: a text of blanks and comments alone prepares none and is not stepped.
  void StepStatement();
  // The text of the current statement.
  std::string_view CurrentStatementText() const;
  // The list parameter that each engine parameter of the current statement stands for, found
  // in one pass and kept while the statement and the lists stay as they are.
  void BuildBindOrder(Int32 Count);
  // After a failed prepare (Code): when the engine refused the statement for having more
  // parameters than its limit, raises that with the limit; else returns.
  void RaiseParamLimit(Int32 Code);
  // The settings dates and times are bound with: the defaults with this command's formats.
  const TFormatSettings& BindSettings();
  // Whether a text of this kind may be kept in the connection's statement cache.
  bool CacheableKind() const;
  // The text statements are prepared from (empty before the first prepare).
  const AnsiString& StatementText() const { return text_.Text; }
  // Whether the statement at StatementStart is the text's first.
  bool AtFirstStatement() const { return StatementStart == TextStart; }
  // Steps an ATTACH statement with its key handed to the file it opens (Direct mode).
  Int32 StepAttach();
  // Steps any other statement in Direct mode: a file it opens takes no key of its URI.
  Int32 StepOpening();
  // One step with a file the engine opens meanwhile taking Algorithm and Key; a refusal of the
  // codec's open is raised.
  // Inherited: the key a file opened without key parameters takes (see TCodecOpenScope).
  Int32 StepInOpenScope(TLiteEncryptionAlgorithm Algorithm, const AnsiString& Key, bool Given,
                        const AnsiString* Inherited = nullptr);
  // The key of the ATTACH statement's KEY clause for the values bound last; false when it gives
  // none. Raises "Invalid key value" for a number.
  bool AttachKey(AnsiString& Key);

  TSQLiteConnection* liteConnection_ = nullptr;  // the connection with its own type; not owned
  TAttachStatement attach_;                      // the prepared statement, when an ATTACH
  // The statement is the whole text's only one and goes back to the connection's statement
  // cache, under StatementText, instead of being finalized.
  bool cacheable_ = false;
  UInt64 statementSerial_ = 0;  // of Statement
  // SQL was scanned by SetSQL with the parameter check on into Params and ParamsInfo, which
  // then had scannedParams_ parameters.
  bool scanned_ = false;
  Int32 scannedParams_ = 0;
  TLiteStatementText text_;    // TextStart, StatementStart and Tail point into its Text
  Int32 boundValueIndex_ = 0;  // the batch row bound last
  // BuildBindOrder's answer (list parameters, not owned), valid for the statement prepared last
  // and the list sizes it was built with.
  std::vector<TParamDesc*> bindOrder_;
  bool bindOrderValid_ = false;
  Int32 bindOrderParams_ = 0;
  Int32 bindOrderInfos_ = 0;
  std::unique_ptr<TFormatSettings> bindSettings_;
  std::atomic<bool> cancelled_{false};
};
