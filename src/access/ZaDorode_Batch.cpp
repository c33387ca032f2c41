// Batch execution of TNyCommand: one data-modifying statement for a window of the parameter
// arrays, made atomic with the connection's internal transaction or a savepoint.

#include <cstdint>

#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "access/ZaDorode_Command.h"
#include "access/ZaDorode_Connection.h"
#include "access/ZaDorode_Transaction.h"
#include "rtl/SysUtils.h"

namespace {

constexpr const char* Unit = "ZaDorode";

// Holds the transaction's lock for a batch inside an already active transaction.
class TBatchLock {
 public:
  TBatchLock(TNyTransaction* transaction, bool take) : transaction_(take ? transaction : nullptr) {
    if (transaction_) transaction_->Lock();
  }
  ~TBatchLock() {
    if (transaction_) transaction_->Unlock();
  }
  TBatchLock(const TBatchLock&) = delete;
  TBatchLock& operator=(const TBatchLock&) = delete;

 private:
  TNyTransaction* transaction_;
};

}  // namespace

void TNyCommand::CreateBatchCommand() {
  if (BatchCommand) return;
  if (!Connection) throw Exception(SConnectionNotDefined);
  std::unique_ptr<TNyCommand> command = NyCreateInstance<TNyCommand>(Connection->GetCommandClass());
  command->BatchOwner = this;
  command->SetConnection(Connection);
  command->SetProp(prNoParamScan, true);
  command->TrimFixedChar = TrimFixedChar;
  BatchCommand = std::move(command);
}

void TNyCommand::GetBatchSQL(AnsiString& Text, Int32 Iters, Int32 Offset) {
  (void)Iters, (void)Offset;
  Text = FinalSQL;
}

void TNyCommand::InternalExecuteBatch(Int32 Iters, Int32 Offset) {
  NY_ASSERT(BatchCommand, Unit);
  AnsiString text;
  GetBatchSQL(text, Iters, Offset);
  // The text first: setting it resets the window.
  BatchCommand->SetSQL(text);
  BatchCommand->BatchIters = Iters;
  BatchCommand->BatchOffset = Offset;
  BatchCommand->BatchItersDone = 0;
  BatchCommand->Execute();
}

bool TNyCommand::IsValidBatchSQL() {
  if (ParsedSQLType == qtUnparsed) ParseSQLType();
  switch (ParsedSQLType) {
    case qtInsert:
    case qtUpdate:
    case qtDelete:
    case qtInsertReturning:
    case qtUpdateReturning:
      return true;
    default:
      return false;
  }
}

const AnsiString& TNyCommand::BatchSavepointName() {
  // The same for every batch of this command: made once.
  if (batchSavepointName_.empty()) {
    const auto identity = static_cast<UInt64>(reinterpret_cast<std::uintptr_t>(this));
    batchSavepointName_ = GetSQLInfo()->Quote("SAVEPOINT_BU_" + IntToHex(identity, 16));
  }
  return batchSavepointName_;
}

void TNyCommand::ExecuteBatch(Int32 Iters, Int32 Offset) {
  if (!IsValidBatchSQL()) throw Exception(SBatchSQLNotAllowed);
  if (Params->Count() > 0 &&
      static_cast<Int64>(Iters) + Offset > Params->GetItem(0)->GetArraySize())
    throw Exception(SInvalidBatchParamsCount);
  if (!Connection) throw Exception(SConnectionNotDefined);
  CreateBatchCommand();

  TNyTransaction* transaction = Connection->GetInternalTransaction();
  const bool wasActive = transaction->GetInTransaction();
  {
    TBatchLock lock(transaction, wasActive);
    AnsiString savepoint;  // set once the savepoint exists
    // A provider that runs fewer rows per execution than asked needs the atomic forms too, and
    // so does the undo: whatever the batch opened, it closes.
    const bool partial = GetBatchIters(Iters) != Iters;
    const bool needTransaction = NeedBatchTransaction() || partial;
    const bool needSavepoint = NeedBatchSavepoint() || partial;
    // Undoes the batch's work; answers the text of an undo failure, empty when there was none.
    auto undo = [&]() -> AnsiString {
      try {
        if (!(needTransaction || needSavepoint) || !transaction->GetInTransaction()) return {};
        if (!savepoint.empty()) {
          transaction->RollbackToSavepoint(savepoint);
          transaction->ReleaseSavepoint(savepoint);
        } else if (!wasActive) {
          transaction->Rollback();
        }
      } catch (const std::exception& e) {
        return e.what();
      } catch (...) {
        return "unknown error";
      }
      return {};
    };
    try {
      if (needTransaction && !wasActive) transaction->StartTransaction();
      if (needSavepoint && wasActive && transaction->GetInTransaction()) {
        const AnsiString& name = BatchSavepointName();
        transaction->Savepoint(name);
        savepoint = name;
      }
      InternalExecuteBatch(Iters, Offset);
      if (transaction->GetInTransaction()) {
        if (!wasActive)
          transaction->Commit();
        else if (!savepoint.empty())
          transaction->ReleaseSavepoint(savepoint);
      }
    } catch (Exception& e) {
      // Undoing must not hide why the batch failed: an undo failure joins the message.
      const AnsiString undoFailure = undo();
      if (!undoFailure.empty()) e.Message += "\r\n" + Format(SBatchUndoFailed, {undoFailure});
      if (AfterExecute) AfterExecute(false);
      throw;
    } catch (...) {
      undo();
      if (AfterExecute) AfterExecute(false);
      throw;
    }
  }
  if (AfterExecute) AfterExecute(true);
}
