/*
 * Runs a bulk load row by row on an SQLite command and groups the rows into transactions when
 * asked to. Prepare opens the first transaction, ExecuteRow ends one and opens the next at each
 * interval, and Finish commits the last, so they have to be called in that order.
 */
#include "sqlite/LiteClasses_Loader.h"

#include "sqlite/LiteClasses_Command.h"
#include "sqlite/LiteConsts.h"

NY_CLASS_IMPL(TSQLiteLoader, TNySimpleLoader)

TSQLiteLoader::TSQLiteLoader() {
  CreateCommand();
}

void TSQLiteLoader::CreateCommand() {
  SetCommand(std::make_unique<TSQLiteCommand>());
}

bool TSQLiteLoader::SetProp(Int32 Prop, const Variant& Value) {
  switch (Prop) {
    case prUseTransaction:
      UseTransaction = VarToBoolean(Value);
      return true;
    case prCommitInterval:
      CommitInterval = VarToInt32(Value);
      return true;
    default:
      return TNySimpleLoader::SetProp(Prop, Value);
  }
}

bool TSQLiteLoader::GetProp(Int32 Prop, Variant& Value) {
  switch (Prop) {
    case prUseTransaction:
      Value = UseTransaction;
      return true;
    case prCommitInterval:
      Value = CommitInterval;
      return true;
    default:
      return TNySimpleLoader::GetProp(Prop, Value);
  }
}

TNyTransaction* TSQLiteLoader::LoadTransaction() const {
  return Transaction ? Transaction : Connection->GetInternalTransaction();
}

void TSQLiteLoader::CommitIfActive() {
  TNyTransaction* transaction = LoadTransaction();
  // With no active transaction nothing is committed, so this can run before the first
  // StartTransaction.
  if (transaction->GetInTransaction()) transaction->Commit();
}

void TSQLiteLoader::Prepare() {
  TNySimpleLoader::Prepare();
  if (Connection) InTransactionLoad = UseTransaction;
  if (InTransactionLoad) {
    CommitIfActive();
    LoadTransaction()->StartTransaction();
  }
}

void TSQLiteLoader::ExecuteRow() {
  TNySimpleLoader::ExecuteRow();
  // With CommitInterval 100 this holds when LoadedRows is 100, 200 and so on. The test for a
  // positive interval stands first because a remainder by zero is undefined.
  if (InTransactionLoad && CommitInterval > 0 && LoadedRows % CommitInterval == 0) {
    CommitIfActive();
    LoadTransaction()->StartTransaction();
  }
}

void TSQLiteLoader::Finish() {
  if (InTransactionLoad) {
    try {
      CommitIfActive();
    } catch (...) {
      TNySimpleLoader::Finish();
      throw;
    }
  }
  TNySimpleLoader::Finish();
}
