// The transaction base: its connection list, property table, state checks, the refusals of the
// base, taking over another transaction's state, and its lock.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "access/ZaDorode_Fake.h"
#include "rtl/SysUtils.h"

using fake::TFakeConnection;

namespace {

// Exercises a bare TNyTransaction for what the base does alone, and the transaction a
// TFakeConnection hands out for what reaches the engine, read back from the engine's log.
// MessageOf turns a raised Exception into its text, so one equality check proves both that a call
// refused and why. A call that raises nothing yields a fixed string that matches no expected
// message. Each test builds its own objects, so no state carries over between tests.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message;
  }
  return "(nothing raised)";
}

TEST(Transaction, ConnectionList) {
  TNyTransaction tr;
  TFakeConnection a, b;
  EXPECT_TRUE(tr.AddConnection(&a));
  // A duplicate is refused by return value, not by an exception, and must not lengthen the list:
  // three adds leave a count of 2.
  EXPECT_FALSE(tr.AddConnection(&a));
  EXPECT_TRUE(tr.AddConnection(&b));
  EXPECT_EQ(tr.GetConnections()->Count(), 2);
  EXPECT_EQ(tr.GetConnections()->GetItem(1), &b);
  EXPECT_TRUE(tr.RemoveConnection(&a));
  EXPECT_FALSE(tr.RemoveConnection(&a));
  EXPECT_EQ(tr.GetConnections()->Count(), 1);
}

TEST(Transaction, Properties) {
  TNyTransaction tr;
  Variant v;
  tr.GetProp(prIsolationLevel, v);
  EXPECT_TRUE(VarSameValue(v, Int32(ilReadCommitted)));
  tr.GetProp(prTransactionReadOnly, v);
  EXPECT_TRUE(VarSameValue(v, false));
  tr.SetProp(prIsolationLevel, 7);  // stored as it is; a provider's start judges it
  tr.GetProp(prIsolationLevel, v);
  EXPECT_EQ(VarToInt32(v), 7);
  tr.SetProp(prTransactionReadOnly, true);
  EXPECT_TRUE(tr.ReadOnly);
  // Ids the base has no property for must raise on write and on read alike, with the id closing
  // the message, as in "Invalid Prop: 21".
  for (Int32 id : {0, 21, 24, 101}) {
    EXPECT_EQ(MessageOf([&] { tr.SetProp(id, 1); }),
              "Internal error in TNyTransaction.SetProp.\r\nInvalid Prop: " + IntToStr(id));
    EXPECT_EQ(MessageOf([&] { tr.GetProp(id, v); }),
              "Internal error in TNyTransaction.GetProp.\r\nInvalid Prop: " + IntToStr(id));
  }
}

TEST(Transaction, BaseRefusalsLeaveTheStateAlone) {
  TNyTransaction tr;
  const struct {
    std::function<void()> Call;
    const char* Message;
  } cases[] = {
      {[&] { tr.StartTransaction(); },
       "The TNyTransaction.StartTransaction procedure must be overriden"},
      {[&] { tr.Commit(); }, "The TNyTransaction.Commit procedure must be overriden"},
      {[&] { tr.Rollback(); }, "The TNyTransaction.Rollback procedure must be overriden"},
      {[&] { tr.CommitRetaining(); }, "Operation is not supported by the database"},
      {[&] { tr.RollbackRetaining(); }, "Operation is not supported by the database"},
      {[&] { tr.Savepoint("s"); }, "Operation is not supported by the database"},
      {[&] { tr.ReleaseSavepoint("s"); }, "Operation is not supported by the database"},
      {[&] { tr.RollbackToSavepoint("s"); }, "Operation is not supported by the database"},
      {[&] { tr.CheckActive(); }, "Can't perform operation on inactive transaction"},
  };
  // The flags are checked again after every refusal, so a method that changed state before raising
  // would fail here.
  for (const auto& c : cases) {
    EXPECT_EQ(MessageOf(c.Call), c.Message);
    EXPECT_FALSE(tr.Active);
    EXPECT_TRUE(tr.NativeTransaction);
  }
  // Set by hand, because the base's StartTransaction only raises.
  tr.Active = true;
  EXPECT_EQ(MessageOf([&] { tr.CheckInactive(); }),
            "Can't perform operation on active transaction");
  EXPECT_NO_THROW(tr.CheckActive());
  EXPECT_TRUE(tr.IsActive());
  tr.ResetTransaction();
  EXPECT_FALSE(tr.GetInTransaction());
  EXPECT_EQ(tr.ReservedQuery1(), 0);
  EXPECT_FALSE(tr.ReservedQuery2());
}

TEST(Transaction, AssignConnectTakesOverTheState) {
  TFakeConnection conn;
  TNyTransaction inactive, active;
  active.Active = true;

  TNyTransaction tr;
  tr.AssignConnect(&inactive);
  EXPECT_FALSE(tr.Active);
  EXPECT_TRUE(tr.NativeTransaction);
  // Taking over an active transaction clears NativeTransaction, while the inactive one before it
  // left the flag true.
  tr.AssignConnect(&active);
  EXPECT_TRUE(tr.Active);
  EXPECT_FALSE(tr.NativeTransaction);

  // A provider's commit of a taken-over transaction sends nothing and ends it.
  conn.Engine.InTransaction = true;  // the shared handle's transaction
  // The engine flag was set directly and this transaction never started, so the log is still empty
  // before Commit and any entry afterwards would come from it.
  TNyTransaction* internal = conn.GetInternalTransaction();
  internal->AssignConnect(&active);
  internal->Commit();
  EXPECT_TRUE(conn.Engine.Log.empty());
  EXPECT_FALSE(internal->Active);
}

TEST(Transaction, ProviderStatements) {
  TFakeConnection conn;
  TNyTransaction* tr = conn.GetInternalTransaction();
  EXPECT_EQ(MessageOf([&] { tr->Savepoint("s"); }),
            "Can't perform operation on inactive transaction");
  EXPECT_TRUE(conn.Engine.Log.empty());
  tr->StartTransaction();
  EXPECT_EQ(MessageOf([&] { tr->StartTransaction(); }),
            "Can't perform operation on active transaction");
  tr->Savepoint("s");
  tr->RollbackToSavepoint("s");
  tr->ReleaseSavepoint("s");
  tr->Rollback();
  EXPECT_FALSE(tr->GetInTransaction());
  // The whole log is compared in order, so the refused Savepoint and the second StartTransaction
  // must have left no entry.
  EXPECT_EQ(conn.Engine.Log,
            (std::vector<std::string>{"BEGIN", "SAVEPOINT s", "ROLLBACK TO SAVEPOINT s",
                                      "RELEASE SAVEPOINT s", "ROLLBACK"}));
}

TEST(Transaction, LockIsHeldAcrossThreads) {
  TNyTransaction tr;
  tr.Lock();
  tr.Lock();  // re-entrant on its own thread
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    tr.Lock();
    acquired = true;
    tr.Unlock();
  });
  // Gives the other thread time to reach Lock. If it starts late, the check below still passes, so
  // slowness cannot cause a false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(acquired);
  // Two Lock calls need two Unlock calls; after this one the lock is still held once.
  tr.Unlock();
  EXPECT_FALSE(acquired);
  tr.Unlock();
  // Joining first guarantees the other thread has stored its result before the last check.
  other.join();
  EXPECT_TRUE(acquired);
}

}  // namespace
