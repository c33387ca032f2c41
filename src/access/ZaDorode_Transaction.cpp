/*
 * Keeps the database-neutral state of a transaction: the connections taking part, its isolation
 * level and its read-only flag. Starting, committing and rolling back only raise here, so a
 * working transaction needs a descendant that supplies them. AssignConnect is the one method here
 * that writes Active, while the two state checks ask GetInTransaction.
 */
#include "access/ZaDorode_Transaction.h"

#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "rtl/SysUtils.h"

NY_CLASS_IMPL(TNyConnections, TList)
NY_CLASS_IMPL(TNyTransaction, TObject)

namespace {

// Being noreturn, it lets the default branches of SetProp and GetProp end without a return value.
[[noreturn]] void RaiseInvalidProp(const char* operation, Int32 prop) {
  throw Exception(Format(SInternalErrorInvalidValue,
                         {AnsiString("TNyTransaction.") + operation, "Prop", IntToStr(prop)}));
}

[[noreturn]] void RaiseMustBeOverriden(const char* operation) {
  throw Exception(Format(SProcedureMustBeOverriden, {AnsiString("TNyTransaction.") + operation}));
}

}  // namespace

bool TNyTransaction::AddConnection(TNyConnection* Connection) {
  // A connection is listed once; adding it again changes nothing and answers false.
  if (Connections.IndexOf(Connection) >= 0) return false;
  Connections.Add(Connection);
  return true;
}

bool TNyTransaction::RemoveConnection(TNyConnection* Connection) {
  // Remove answers the old position, or -1 when absent, so position 0 also counts as removed.
  return Connections.Remove(Connection) >= 0;
}

bool TNyTransaction::SetProp(Int32 Prop, const Variant& Value) {
  switch (Prop) {
    case prIsolationLevel:
      IsolationLevel = static_cast<TNyIsolationLevel>(static_cast<Byte>(VarToInt32(Value)));
      return true;
    case prTransactionReadOnly:
      ReadOnly = VarToBoolean(Value);
      return true;
    default:
      RaiseInvalidProp("SetProp", Prop);
  }
}

bool TNyTransaction::GetProp(Int32 Prop, Variant& Value) {
  switch (Prop) {
    case prIsolationLevel:
      Value = Int32(IsolationLevel);
      return true;
    case prTransactionReadOnly:
      Value = ReadOnly;
      return true;
    default:
      RaiseInvalidProp("GetProp", Prop);
  }
}

void TNyTransaction::AssignConnect(TNyTransaction* Source) {
  NY_ASSERT(Source, "ZaDorode");
  Active = Source->Active;
  // An inactive source leaves NativeTransaction as it was. Connections, isolation level and
  // read-only flag are not copied in either case.
  if (Active) NativeTransaction = false;
}

void TNyTransaction::StartTransaction() {
  RaiseMustBeOverriden("StartTransaction");
}

void TNyTransaction::Commit() {
  RaiseMustBeOverriden("Commit");
}

void TNyTransaction::Rollback() {
  RaiseMustBeOverriden("Rollback");
}

void TNyTransaction::CommitRetaining() {
  // Unlike Commit, this reports an unsupported operation rather than a missing override, as do the
  // savepoint methods below.
  throw Exception(SOperationNotSupported);
}

void TNyTransaction::RollbackRetaining() {
  throw Exception(SOperationNotSupported);
}

void TNyTransaction::Savepoint(std::string_view Name) {
  (void)Name;
  throw Exception(SOperationNotSupported);
}

void TNyTransaction::ReleaseSavepoint(std::string_view Name) {
  (void)Name;
  throw Exception(SOperationNotSupported);
}

void TNyTransaction::RollbackToSavepoint(std::string_view Name) {
  (void)Name;
  throw Exception(SOperationNotSupported);
}

void TNyTransaction::CheckActive() {
  if (!GetInTransaction()) throw Exception(SInactiveTransaction);
}

void TNyTransaction::CheckInactive() {
  if (GetInTransaction()) throw Exception(SActiveTransaction);
}
