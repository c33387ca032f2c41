// TSQLiteCommand: preparing, stepping with the busy retry, several statements of one text, rows
// affected and batches. Parsing and binding are in LiteClasses_Params.cpp.

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>

#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "core/NyFunctions_Locale.h"
#include "crypto/NyCryptoUtils.h"
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Shared.h"
#include "rtl/SyncObjs.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteClasses_Command.h"
#include "sqlite/LiteClasses_Connection.h"
#include "sqlite/LiteClasses_Dialect.h"
#include "sqlite/LiteClasses_Types.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteDataTypeMap.h"
#include "sqlite/LiteParser.h"
#include "sqlite/LiteStatic.h"

NY_CLASS_IMPL(TSQLiteParamDesc, TParamDesc)
NY_CLASS_IMPL(TSQLiteCommand, TNyCommand)

namespace {

std::atomic<const TLiteBusyWaitHook*> busyWaitHook{nullptr};

// One sleep of the busy retry, with the hook around it.
void BusySleep() {
  const TLiteBusyWaitHook* hook = busyWaitHook.load();
  void* token = hook && hook->Enter ? hook->Enter() : nullptr;
  TThread::Sleep(1);
  if (hook && hook->Leave) hook->Leave(token);
}

// Whether the text may begin with ATTACH (or with a comment): the lexer then reads it.
bool MayBeAttach(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  if (i >= text.size()) return false;
  const char c = text[i];
  return c == 'a' || c == 'A' || c == '-' || c == '/';
}

// Whether the text begins with BEGIN, COMMIT, END, SAVEPOINT or RELEASE: statements that
// change no schema and undo nothing.
bool IsTransactionControl(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  size_t j = i;
  while (j < text.size() &&
         ((text[j] >= 'a' && text[j] <= 'z') || (text[j] >= 'A' && text[j] <= 'Z')))
    ++j;
  const std::string_view word = text.substr(i, j - i);
  return SameText(word, "BEGIN") || SameText(word, "COMMIT") || SameText(word, "END") ||
         SameText(word, "SAVEPOINT") || SameText(word, "RELEASE");
}

bool IsBusyCode(Int32 code) {
  return code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_LOCKED_SHAREDCACHE;
}

// Whether a statement without result columns changes rows (INSERT, REPLACE, UPDATE, DELETE,
// also after a WITH clause): only those leave a count in sqlite3_changes that is their own.
bool ChangesRows(std::string_view text) {
  try {
    TLiteParser parser{AnsiString(text)};
    parser.SkipComments = true;
    TLiteKindReader reader;
    AnsiString lexeme;
    for (Int32 code = parser.GetNext(lexeme); code != lcEnd && reader.Read(code, lexeme);
         code = parser.GetNext(lexeme)) {
    }
    return reader.ChangesRows;
  } catch (const Exception&) {
    // A text the engine read but our lexer cannot: keep the engine's count.
    return true;
  }
}

}  // namespace

void SetLiteBusyWaitHook(const TLiteBusyWaitHook* Hook) {
  busyWaitHook.store(Hook);
}

bool RunKeptStatement(TSQLiteConnection& Connection, std::string_view SQL) {
  if (!Connection.Direct || !Connection.GetConnected() || !Connection.Handle()) return false;
  TSQLite3API& api = *Connection.GetAPI();
  TSQLiteConnection::TCachedStatement kept;
  if (!Connection.TakeCachedStatement(SQL, kept)) {
    sqlite3_stmt* raw = nullptr;
    const Int32 rc = api.sqlite3_prepare_v2(Connection.Handle(), SQL.data(),
                                            static_cast<int>(SQL.size()), &raw, nullptr);
    kept.Statement = AdoptLiteStatement(raw, api);
    if (rc != SQLITE_OK || !raw) return false;
    kept.Serial = Connection.NewStatementSerial();
  }
  if (api.sqlite3_step(kept.Statement.Get()) != SQLITE_DONE) {
    // Nothing was done: the caller runs the text the ordinary way, which reports why.
    api.sqlite3_reset(kept.Statement.Get());
    return false;
  }
  Connection.ReturnCachedStatement(SQL, std::move(kept.Statement), false, kept.Serial);
  return true;
}

// ---------------------------------------------------------------------------------------------
// TSQLiteCommandClass

const TNyTableInfoClass* TSQLiteCommandClass::GetTableInfoClass() const {
  return TSQLiteTableInfo::StaticClass();
}

const TSQLInfoClass* TSQLiteCommandClass::GetSQLInfoClass() const {
  return TSQLiteInfo::StaticClass();
}

const TSQLParserClass* TSQLiteCommandClass::GetParserClass() const {
  return TLiteParser::StaticClass();
}

const TParamDescClass* TSQLiteCommandClass::GetParamDescClass() const {
  return TSQLiteParamDesc::StaticClass();
}

const TNyMapRulesClass* TSQLiteCommandClass::GetMapRulesClass() const {
  return TLiteMapRules::StaticClass();
}

// ---------------------------------------------------------------------------------------------
// TSQLiteCommand

TSQLiteCommand::TSQLiteCommand() {
  ResetDateTimeFormats();
}

TSQLiteCommand::~TSQLiteCommand() {
  // A statement left prepared would keep the connection's handle from closing.
  if (Statement && liteConnection_) {
    try {
      CloseCursor();
    } catch (...) {
      // Only the cache's memory can fail here, and the handle then finalized the statement.
    }
  }
}

TSQLite3API& TSQLiteCommand::API() const {
  NY_ASSERT(liteConnection_, "LiteClasses");
  return *liteConnection_->GetAPI();
}

void TSQLiteCommand::SetConnection(TNyConnection* Value) {
  if (Value == Connection) return;
  // The statement belongs to the old connection's handle.
  Unprepare();
  auto* lite = dynamic_cast<TSQLiteConnection*>(Value);
  if (Value && !lite) throw EInvalidCast(SInvalidCast);
  TNyCommand::SetConnection(Value);
  liteConnection_ = lite;
}

void TSQLiteCommand::SetSQL(std::string_view Value) {
  // A statement of the old text must not run for the new one.
  Unprepare();
  // Nothing points into the old text now: the parse may put the new one in its place.
  Tail = nullptr;
  RemainingLength = 0;
  TNyCommand::SetSQL(Value);
  scanned_ = ParamCheck && !NoParamScan;
  scannedParams_ = Params->Count();
}

bool TSQLiteCommand::RestartSQL(std::string_view Value, bool KeepStatement) {
  if (!scanned_ || !ParamCheck || NoParamScan || Value != std::string_view(SQL) ||
      Params->Count() != scannedParams_)
    return false;
  if (KeepStatement) {
    if (!Statement || !AtFirstStatement() || RemainingLength != 0 || attach_.IsAttach) return false;
    if (CursorState > csPrepared) CursorState = csPrepared;
  } else {
    Unprepare();
    Tail = nullptr;
    RemainingLength = 0;
  }
  BatchIters = 1;
  BatchOffset = 0;
  ExecCounter = 0;
  return true;
}

Int32 TSQLiteCommand::StatementReprepares() const {
  // The entry table has no statement status: only the linked engine answers.
  if (!Statement || !liteConnection_ || !liteConnection_->Direct) return 0;
  return ::sqlite3_stmt_status(Statement.Get(), SQLITE_STMTSTATUS_REPREPARE, 0);
}

void TSQLiteCommand::Check(Int32 Code) {
  if (Code == SQLITE_OK) return;
  liteConnection_->Check(
      Code, text_.Text.empty() ? std::string_view(FinalSQL) : std::string_view(text_.Text));
}

template <class F>
Int32 TSQLiteCommand::RetryBusy(F&& Attempt) {
  const UInt64 start = GetTickCount64();
  for (;;) {
    const Int32 rc = Attempt();
    if (!IsBusyCode(rc)) return rc;
    const Int32 timeout = liteConnection_->BusyTimeout;
    if (timeout <= 0 || GetTickCount64() - start > static_cast<UInt64>(timeout) * 1000) return rc;
    if (cancelled_.load())
      liteConnection_->RaiseError(SQLITE_INTERRUPT,
                                  TCustomSQLite3API::ResultCodeText(SQLITE_INTERRUPT));
    BusySleep();
  }
}

void TSQLiteCommand::Prepare() {
  if (Statement) return;
  if (!Connection) throw Exception(SConnectionNotDefined);
  if (Trim(FinalSQL).empty()) throw Exception(SEmptySQLStatement);
  if (RemainingLength == 0) {
    // The text the parse left is prepared as it stands; one written over the final SQL since
    // (the record set's smart fetch) is copied in, its statements' kinds read as they come.
    if (text_.Text != FinalSQL) {
      text_.Text = FinalSQL;
      text_.Scanned = false;
    }
    RemainingLength =
        static_cast<Int32>(std::min<size_t>(text_.Text.size(), std::numeric_limits<Int32>::max()));
    TextStart = StatementStart = text_.Text.c_str();
    Tail = nullptr;
  }
  InternalPrepare();
  CursorState = csPrepared;
}

bool TSQLiteCommand::CacheableKind() const {
  // ATTACH, PRAGMA (a key may be in its text), DDL and the like are prepared afresh each time.
  return liteConnection_->Direct && (ParsedSQLType == qtSelect || ParsedSQLType == qtInsert ||
                                     ParsedSQLType == qtUpdate || ParsedSQLType == qtDelete);
}

void TSQLiteCommand::InternalPrepare() {
  TSQLite3API& api = API();
  cacheable_ = false;
  const bool wholeText =
      AtFirstStatement() && static_cast<size_t>(RemainingLength) == text_.Text.size();
  if (wholeText && CacheableKind()) {
    TSQLiteConnection::TCachedStatement kept;
    if (liteConnection_->TakeCachedStatement(text_.Text, kept)) {
      attach_.Clear();
      Statement = std::move(kept.Statement);
      statementSerial_ = kept.Serial;
      bindOrderValid_ = false;
      Tail = StatementStart + text_.Text.size();
      RemainingLength = 0;
      StatementChangesRows = kept.ChangesRows;
      cacheable_ = true;
      return;
    }
  }
  // The engine drops the key of ATTACH ... KEY: the clause is taken out of what it prepares,
  // and the key goes to the file when the statement runs.
  attach_.Clear();
  const char* text = StatementStart;
  Int32 length = RemainingLength;
  AnsiString withoutKey;
  const std::string_view rest(StatementStart, static_cast<size_t>(RemainingLength));
  // The parse read the first statement's first word; a later statement is looked at here.
  const bool mayAttach =
      text_.Scanned && AtFirstStatement() ? text_.FirstMayAttach : MayBeAttach(rest);
  if (!liteConnection_->Direct && mayAttach && !api.CanEncrypt() &&
      ReadAttachStatement(rest, attach_)) {
    // A client library without a codec parses KEY and drops it: the file would be attached
    // plain while its user believes it encrypted. No key (NULL, '') attaches plain anyway.
    const bool noKey =
        attach_.Kind == akNone || (attach_.Kind == akLiteral && attach_.Literal.empty());
    const bool refused = attach_.Kind == akRefused || (attach_.HasClause() && !noKey);
    attach_.Clear();
    if (refused) liteConnection_->RaiseError(SQLITE_ERROR, SAttachKeyNeedsEncryption, rest);
  }
  if (liteConnection_->Direct && mayAttach && ReadAttachStatement(rest, attach_)) {
    if (attach_.Kind == akRefused) {
      const AnsiString refusal = attach_.Refusal;
      attach_.Clear();
      liteConnection_->RaiseError(SQLITE_ERROR, refusal, rest);
    }
    if (attach_.HasClause()) {
      withoutKey.reserve(rest.size());
      withoutKey.append(rest.substr(0, attach_.ClauseStart));
      withoutKey.append(rest.substr(attach_.ClauseEnd));
      text = withoutKey.c_str();
      length = static_cast<Int32>(withoutKey.size());
    }
  }
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  const Int32 rc = RetryBusy([&] {
    statement = nullptr;
    tail = nullptr;
    return api.sqlite3_prepare_v2(liteConnection_->Handle(), text, length, &statement, &tail);
  });
  TLiteStatement prepared = AdoptLiteStatement(statement, api);
  if (rc != SQLITE_OK) {
    prepared.Reset();
    attach_.Clear();
    RaiseParamLimit(rc);
    Check(rc);
  }
  Statement = std::move(prepared);
  statementSerial_ = Statement ? liteConnection_->NewStatementSerial() : 0;
  bindOrderValid_ = false;
  size_t used = tail ? static_cast<size_t>(tail - text) : static_cast<size_t>(length);
  if (attach_.HasClause() && used >= attach_.ClauseStart)
    used += attach_.ClauseEnd - attach_.ClauseStart;
  Tail = StatementStart + std::min(used, rest.size());
  RemainingLength = std::max<Int32>(0, RemainingLength - static_cast<Int32>(Tail - StatementStart));
  while (RemainingLength > 0 && static_cast<unsigned char>(*Tail) <= ' ') {
    ++Tail;
    --RemainingLength;
  }
  // The text's first statement was read when the text was parsed.
  StatementChangesRows =
      Statement && (text_.Scanned && AtFirstStatement() ? text_.FirstChangesRows
                                                        : ChangesRows(CurrentStatementText()));
  cacheable_ =
      Statement && wholeText && RemainingLength == 0 && !attach_.IsAttach && CacheableKind();
}

std::string_view TSQLiteCommand::CurrentStatementText() const {
  if (!StatementStart) return {};
  const char* end = Tail && Tail >= StatementStart ? Tail : TextStart + text_.Text.size();
  return std::string_view(StatementStart, static_cast<size_t>(end - StatementStart));
}

void TSQLiteCommand::Unprepare() {
  if (!Statement) return;
  CloseCursor();
  CursorState = csInactive;
  CommandType = ctUnknown;
  FreeConversionBuffers();
}

void TSQLiteCommand::CloseCursor() {
  if (!Statement) return;
  TLiteStatement statement = std::move(Statement);
  if (cacheable_) {
    cacheable_ = false;
    liteConnection_->ReturnCachedStatement(text_.Text, std::move(statement), StatementChangesRows,
                                           statementSerial_);
  }
}

void TSQLiteCommand::UpdateCommandType() {
  const bool columns = Statement && API().sqlite3_column_count(Statement.Get()) > 0;
  CommandType = columns || PragmaReturnsRows ? ctCursor : ctStatement;
}

void TSQLiteCommand::Cancel() {
  cancelled_.store(true);
  if (CursorState != csInactive && liteConnection_) liteConnection_->Interrupt();
}

bool TSQLiteCommand::AttachKey(AnsiString& Key) {
  Key.clear();
  if (attach_.Kind == akLiteral) {
    Key = attach_.Literal;
    return true;
  }
  if (attach_.Kind != akParameter) return false;
  // The parameter whose marker stands in the key expression.
  const Int64 offset = StatementStart - TextStart;
  TParamDesc* param = nullptr;
  bool found = false;
  for (int k = 0; k < ParamsInfo->Count() && !found; ++k) {
    const TMqParamInfo* occurrence = ParamsInfo->GetItem(k);
    const Int64 at = occurrence->StartPosition - 1 - offset;
    if (at >= static_cast<Int64>(attach_.ExprStart) && at < static_cast<Int64>(attach_.ExprEnd)) {
      param = occurrence->Param;
      found = true;
    }
  }
  if (!param) throw Exception(SIncorrectParameter);
  const Variant value = param->GetItemValue(boundValueIndex_);
  switch (param->GetDataType()) {
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
    case dtAutoInc:
    case dtBool:
    case dtSingle:
    case dtFloat:
    case dtCurrency:
    case dtBCD:
    case dtFMTBCD:
      if (value.IsEmpty() || value.IsNull()) return false;
      liteConnection_->RaiseError(SQLITE_ERROR, SInvalidKeyValue);
    default:
      break;
  }
  const TVarType kind = value.VarType();
  if (kind == varEmpty || kind == varNull) return false;
  if (kind == varOleStr) {
    Key = WideToUtf8Str(value.WStrView());
  } else if (kind == varString) {
    Key = AnsiString(value.StrView());
  } else if (kind == (varArray | varByte) && VarArrayDimCount(value) == 1) {
    const Int32 count = VarArrayHighBound(value, 1) - VarArrayLowBound(value, 1) + 1;
    if (count > 0) Key.assign(static_cast<const char*>(VarArrayData(value)), size_t(count));
  } else if (kind == varSharedObject) {
    auto* blob = dynamic_cast<TBlob*>(TSharedObject::VariantToSharedObject(value));
    if (!blob) liteConnection_->RaiseError(SQLITE_ERROR, SInvalidKeyValue);
    if (blob->IsNull()) return false;
    Key = blob->IsUnicode() ? WideToUtf8Str(blob->GetAsWideString()) : blob->GetAsString();
  } else {
    // Numbers, dates and the like: the engine would see no text or BLOB.
    liteConnection_->RaiseError(SQLITE_ERROR, SInvalidKeyValue);
  }
  return true;
}

Int32 TSQLiteCommand::StepAttach() {
  AnsiString key;
  TWipeOnExit wipe(key);
  const bool given = AttachKey(key);
  // The attached file takes the main database's algorithm; a key without one would leave it
  // plain while its user believes it encrypted.
  const TLiteEncryptionAlgorithm algorithm =
      LiteCodecSchemaAlgorithm(liteConnection_->Handle(), "main");
  if (given && !key.empty() && algorithm == leDefault)
    liteConnection_->RaiseError(SQLITE_ERROR, SEncryptionAlgorithmNotSpecified);
  return StepInOpenScope(algorithm, key, given);
}

Int32 TSQLiteCommand::StepOpening() {
  // The copy that VACUUM INTO writes takes the algorithm and key of the schema it copies, unless
  // its URI gives a key of its own: never a plain copy of an encrypted database.
  AnsiString key;
  TWipeOnExit wipe(key);
  bool vacuumInto = false;
  const TLiteEncryptionAlgorithm algorithm =
      LiteCodecVacuumIntoKey(liteConnection_->Handle(), Statement.Get(), key, vacuumInto);
  return StepInOpenScope(algorithm, {}, false, vacuumInto ? &key : nullptr);
}

Int32 TSQLiteCommand::StepInOpenScope(TLiteEncryptionAlgorithm Algorithm, const AnsiString& Key,
                                      bool Given, const AnsiString* Inherited) {
  TSQLite3API& api = API();
  AnsiString refusal;
  const Int32 rc = RetryBusy([&] {
    TCodecOpenScope scope(Algorithm, Key, Given);
    if (Inherited) scope.InheritKey(*Inherited);
    const Int32 r = api.sqlite3_step(Statement.Get());
    if (scope.Refusal()) refusal = scope.Refusal();
    return r;
  });
  if (!refusal.empty() && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    api.sqlite3_reset(Statement.Get());
    liteConnection_->RaiseError(SQLITE_ERROR, refusal);
  }
  return rc;
}

void TSQLiteCommand::StepStatement() {
  TSQLite3API& api = API();
  Int32 rc = attach_.IsAttach ? StepAttach()
             : liteConnection_->Direct
                 ? StepOpening()
                 : RetryBusy([&] { return api.sqlite3_step(Statement.Get()); });
  LastStepResult = rc;
  // Only a single SELECT, INSERT, UPDATE or DELETE leaves every schema as it was.
  if (!cacheable_ && !IsTransactionControl(CurrentStatementText()))
    liteConnection_->SchemaMayHaveChanged();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) Check(rc);
  UpdateCommandType();
  if (CommandType == ctCursor) {
    if (!DropRows || !StatementChangesRows || rc != SQLITE_ROW) return;
    // RETURNING has made all its changes by its first row; the reset completes the statement,
    // so that it holds no transaction open and its count is set.
    Check(api.sqlite3_reset(Statement.Get()));
    LastStepResult = SQLITE_DONE;
  }
  // DDL, BEGIN, COMMIT and the like leave the count of the last INSERT, UPDATE or DELETE.
  if (StatementChangesRows) {
    RowsAffected += api.sqlite3_changes(liteConnection_->Handle());
    RowsCounted = true;
  }
  if (BatchIters > 1 || BatchOffset > 0) ++BatchItersDone;
}

void TSQLiteCommand::InternalExecute() {
  RowsAffected = 0;
  RowsCounted = false;
  BatchItersDone = 0;
  cancelled_.store(false);
  TSQLite3API& api = API();
  for (Int32 i = 0; i < BatchIters; ++i) {
    const bool wasPrepared = Statement.IsValid();
    std::exception_ptr failure;
    try {
      // A statement kept from an earlier run of a text of several statements is its last one:
      // the text starts again from its first.
      if (Statement && !AtFirstStatement()) {
        CloseCursor();
        RemainingLength = 0;
      }
      Prepare();
      if (!Statement) {
        // Blanks and comments only.
        LastStepResult = SQLITE_DONE;
        CommandType = ctStatement;
      } else {
        api.sqlite3_reset(Statement.Get());
        BindParams(BatchOffset + i);
        for (;;) {
          StepStatement();
          if (RemainingLength == 0) break;
          // The next statement of the text; the rows of this one are dropped.
          TLiteStatement kept = std::move(Statement);
          const char* keptStart = StatementStart;
          const char* keptTail = Tail;
          const bool keptChanges = StatementChangesRows;
          const UInt64 keptSerial = statementSerial_;
          StatementStart = Tail;
          Prepare();
          if (!Statement) {
            Statement = std::move(kept);
            StatementStart = keptStart;
            Tail = keptTail;
            StatementChangesRows = keptChanges;
            statementSerial_ = keptSerial;
            break;
          }
          kept.Reset();
          BindParams(BatchOffset + i);
        }
      }
      // INSERT ... RETURNING has inserted its rows by its first step.
      liteConnection_->LastInsertId =
          CommandType == ctCursor && !StatementChangesRows
              ? 0
              : api.sqlite3_last_insert_rowid(liteConnection_->Handle());
    } catch (...) {
      failure = std::current_exception();
    }
    // BEGIN, COMMIT and ROLLBACK in the text change the engine's transaction state.
    try {
      if (auto* transaction =
              dynamic_cast<TSQLiteTransaction*>(liteConnection_->GetInternalTransaction()))
        transaction->RefreshActive();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    if (!wasPrepared) Unprepare();
    if (failure) {
      // The next prepare starts from the beginning of the text again.
      if (!Statement) RemainingLength = 0;
      std::rethrow_exception(failure);
    }
  }
}

void TSQLiteCommand::Execute() {
  if (CursorState > csPrepared) return;
  try {
    InternalExecute();
  } catch (...) {
    if (!InRecordSetExecute && AfterExecute) AfterExecute(false);
    throw;
  }
  if (!InRecordSetExecute && AfterExecute) AfterExecute(true);
}

void TSQLiteCommand::InternalExecuteBatch(Int32 Iters, Int32 Offset) {
  BatchIters = Iters;
  BatchOffset = Offset;
  const bool prepareHere = !Statement;
  if (prepareHere) Prepare();
  try {
    Execute();
  } catch (...) {
    if (prepareHere) Unprepare();
    throw;
  }
  if (prepareHere) Unprepare();
}

AnsiString TSQLiteCommand::CreateProcCall(std::string_view Name, const Variant& Extra, bool Flag1,
                                          bool Flag2) {
  (void)Name, (void)Extra, (void)Flag1, (void)Flag2;
  throw Exception(SStoredProcNotSupported);
}

bool TSQLiteCommand::GetProp(Int32 Prop, Variant& Value) {
  switch (Prop) {
    case prRowsAffected:
      Value = RowsAffected;
      return true;
    case prLastInsertId:
      Value = liteConnection_ ? liteConnection_->LastInsertId : Int64(0);
      return true;
    default:
      return TNyCommand::GetProp(Prop, Value);
  }
}
