#pragma once
// The SQLite bulk loader (TSQLiteLoader): the simple loader's prepared INSERT on an SQLite
// command, optionally inside transactions committed every CommitInterval rows. The transaction
// is the loader's own or else the connection's internal one. A failed row leaves the
// transaction open (the rows since the last commit included) for the caller to end.
//
// Ownership: as TNySimpleLoader (the loader owns its command, not the connection or the
// transaction).

#include "access/ZaDorode.h"
#include "rtl/System.h"
#include "rtl/Variants.h"

class TSQLiteLoader : public TNySimpleLoader {
  NY_CLASS_META(TSQLiteLoader, TNySimpleLoader, TNyLoaderClass)
 public:
  TSQLiteLoader();

  // A TSQLiteCommand.
  void CreateCommand() override;
  // 5 UseTransaction and 1017 CommitInterval; the rest goes to the base.
  bool SetProp(Int32 Prop, const Variant& Value) override;
  bool GetProp(Int32 Prop, Variant& Value) override;
  // The base preparation; then, loading in transactions, a transaction still open is committed
  // and a new one started.
  void Prepare() override;
  // The row; every CommitInterval rows (none when it is not positive) a commit and a new
  // transaction.
  void ExecuteRow() override;
  // Commits the last transaction of a load in transactions, then the base finish (which runs
  // even when the commit fails).
  void Finish() override;

  bool UseTransaction = false;
  bool InTransactionLoad = false;  // UseTransaction at the last prepare with a connection
  Int32 CommitInterval = 0;

 private:
  TNyTransaction* LoadTransaction() const;
  void CommitIfActive();
};
