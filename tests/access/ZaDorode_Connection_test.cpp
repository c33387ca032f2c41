// The connection: its property table, the internal command and record-set caches (also from
// several threads), ExecuteSQL and OpenInternalRecordSet, the error handler's reconnect loop,
// returning to a pool, Assign, and ExtractFieldName.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "access/ZaDorode_Fake.h"
#include "rtl/SysUtils.h"

using fake::TFakeCommand;
using fake::TFakeConnection;
using fake::TFakeRecordSet;

namespace {

// ---------------------------------------------------------------------------------------------
// Properties

TEST(ConnectionProps, SetAndGetAcceptTheirOwnSets) {
  // The two tables differ on purpose: outside the network options, 26 and 35 can only be read,
  // while 16, 19, 24, 25, 27, 28 and 34 can only be set.
  std::set<Int32> settable = {1, 2, 3, 4, 5, 16, 19, 22, 24, 25, 27, 28, 34, 47, 101};
  std::set<Int32> gettable = {1, 2, 3, 4, 5, 22, 26, 35, 47, 101};
  // Network options are both readable and writable, so the whole range goes into both tables.
  for (Int32 id = prFirstNetworkOption; id <= prLastNetworkOption; ++id) {
    settable.insert(id);
    gettable.insert(id);
  }
  // The base class itself: the fake answers 4 on its own.
  for (Int32 id = -1; id <= 120; ++id) {
    // A fresh connection for each identifier keeps one accepted value from influencing the next
    // identifier. The read comes before the write, so GetProp is tried on a newly constructed
    // object.
    TFakeConnection conn;
    Variant v;
    if (gettable.count(id)) {
      EXPECT_TRUE(conn.TNyConnection::GetProp(id, v)) << id;
    } else {
      try {
        conn.TNyConnection::GetProp(id, v);
        // ADD_FAILURE records the failure and carries on, unlike FAIL, which would leave the test.
        // One wrong identifier therefore does not hide the others.
        ADD_FAILURE() << "GetProp " << id;
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message,
                  "Internal error in TNyConnection.GetProp.\r\nInvalid Prop: " + IntToStr(id));
      }
    }
    // Every kind of option value takes a text or a number converted.
    const bool textual = (id >= 1 && id <= 3) || id == prHttpUrl || id == prSSLCA;
    const Variant value = textual ? Variant("x") : Variant(1);
    if (settable.count(id)) {
      EXPECT_TRUE(conn.TNyConnection::SetProp(id, value)) << id;
    } else {
      try {
        conn.TNyConnection::SetProp(id, value);
        ADD_FAILURE() << "SetProp " << id;
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message,
                  "Internal error in TNyConnection.SetProp.\r\nInvalid Prop: " + IntToStr(id));
      }
    }
  }
}

// Walks the base property table from defaults to stored values. The reads of the defaults name
// TNyConnection explicitly, because a virtual call for property 4 would be answered by the fake.
TEST(ConnectionProps, DefaultsStoresAndFixedAnswers) {
  TFakeConnection conn;
  Variant v;
  struct {
    Int32 id;
    Variant expected;
  } defaults[] = {{1, ""},        {2, ""},     {3, ""},     {4, false}, {5, false},
                  {22, Int32(0)}, {26, false}, {35, false}, {47, true}, {101, Int32(0)}};
  for (const auto& d : defaults) {
    conn.TNyConnection::GetProp(d.id, v);
    EXPECT_TRUE(VarSameValue(v, d.expected)) << d.id;
  }
  // These calls go through the fake's override, which handles only property 4 itself and forwards
  // every other identifier to the base.
  conn.SetProp(prUsername, "scott");
  conn.SetProp(prPassword, "tiger");
  conn.SetProp(prServer, "db");
  conn.SetProp(prIsolationLevel, 3);
  conn.SetProp(prTimeKind, 1);
  conn.SetProp(prFlag47, false);
  conn.SetProp(prCursorFlag, true);
  conn.SetProp(prEnableBCD, true);
  conn.SetProp(prEnableFMTBCD, true);
  conn.SetProp(prDefaultSortType, 2);
  EXPECT_EQ(conn.GetUsername(), "scott");
  EXPECT_EQ(conn.GetPassword(), "tiger");
  EXPECT_EQ(conn.GetServer(), "db");
  // Numbers are converted to the enumerations on the way in: isolation level 3 is stored as
  // ilIsolated, and time kind 1 as tkUTC.
  EXPECT_EQ(conn.IsolationLevel, ilIsolated);
  EXPECT_EQ(conn.TimeKind, tkUTC);
  EXPECT_FALSE(conn.Flag47);
  EXPECT_TRUE(conn.CursorFlag);
  EXPECT_TRUE(conn.EnableBCD && conn.EnableFMTBCD);
  EXPECT_EQ(conn.DefaultSortType, 2);
  // 4, 24 and 25 are accepted and change nothing in the base.
  conn.TNyConnection::SetProp(prConnectionLost, true);
  // The read has to be qualified as well. An unqualified GetProp would return the fake's own
  // ConnectionLost field and say nothing about the base.
  conn.TNyConnection::GetProp(prConnectionLost, v);
  EXPECT_FALSE(VarToBoolean(v));
}

// One SetProp call on the connection must land in the right field of the right option object, so
// each value is checked there and not through GetProp.
TEST(ConnectionProps, OptionIdentifiersReachTheOptionObjects) {
  TFakeConnection conn;
  conn.SetProp(prSSLEnabled, true);
  conn.SetProp(prSSLTrustServerCertificate, true);
  conn.SetProp(prSSLKeyPassword, "kp");
  conn.SetProp(prSSHPort, 2222);
  conn.SetProp(prSSHClientKeyPassword, "ckp");
  conn.SetProp(prProxyHostname, "proxy");
  conn.SetProp(prHttpUrl, "http://tunnel");
  EXPECT_TRUE(conn.SSLOptions.Enabled);
  EXPECT_TRUE(conn.SSLOptions.TrustServerCertificate);
  // This neighbouring flag was not set. It must stay false, or the identifier of
  // TrustServerCertificate would be writing to more than its own field.
  EXPECT_FALSE(conn.SSLOptions.IgnoreServerCertificateInsecurity);
  EXPECT_EQ(conn.SSLOptions.KeyPassword, "kp");
  EXPECT_EQ(conn.SSHOptions.Port, 2222);
  EXPECT_EQ(conn.SSHOptions.ClientKeyPassword, "ckp");
  EXPECT_EQ(conn.ProxyOptions.Hostname, "proxy");
  EXPECT_EQ(conn.HttpOptions.Url, "http://tunnel");
  Variant v;
  // Reads one option back through the property table, to show that GetProp uses the same storage
  // that SetProp wrote.
  conn.GetProp(prSSHPort, v);
  EXPECT_EQ(VarToInt32(v), 2222);
}

// Assign copies a chosen part of the state. The two properties marked below are set on the source
// to values that differ from the defaults, so an accidental copy would show in the target.
TEST(Connection, AssignCopiesCredentialsSettingsAndOptions) {
  TFakeConnection a;
  a.SetProp(prUsername, "u");
  a.SetProp(prPassword, "p");
  a.SetProp(prServer, "s");
  a.SetProp(prEnableBCD, true);
  a.SetProp(prEnableFMTBCD, true);
  a.SetProp(prFlag47, false);
  a.SetProp(prTimeKind, 1);
  a.SetProp(prFlag5, true);        // not copied
  a.SetProp(prIsolationLevel, 2);  // not copied
  a.SetProp(prSSLCipher, "c");
  a.SetProp(prProxyPort, 8080);
  int calls = 0;
  a.OnError = [&](Exception&, bool&, bool&, bool&, Int32, TConnLostCause&) { ++calls; };
  TFakeConnection b;
  b.Assign(&a);
  EXPECT_EQ(b.GetUsername(), "u");
  EXPECT_EQ(b.GetPassword(), "p");
  EXPECT_EQ(b.GetServer(), "s");
  EXPECT_TRUE(b.EnableBCD && b.EnableFMTBCD);
  EXPECT_FALSE(b.Flag47);
  EXPECT_EQ(b.TimeKind, tkUTC);
  EXPECT_FALSE(b.Flag5);
  // The target keeps the level it was constructed with, although the source was given level 2.
  EXPECT_EQ(b.IsolationLevel, ilReadCommitted);
  EXPECT_EQ(b.SSLOptions.Cipher, "c");
  EXPECT_EQ(b.ProxyOptions.Port, 8080);
  ASSERT_TRUE(b.OnError);
  Exception e("x");
  bool fail = true;
  // Calling through the target proves that the copied event is the source's handler. The handler
  // leaves Reconnect at its initial false, so the loop ends after one pass and the counter reads
  // 1.
  b.HandleError(e, fail);
  EXPECT_EQ(calls, 1);
}

TEST(Connection, AbstractAndRefusedOperations) {
  // Uses the base class directly, because the fake overrides these methods and would hide the
  // EAbstractError that a provider gets for an operation it has not implemented.
  TNyConnection conn;
  EXPECT_THROW(conn.GetCommandClass(), EAbstractError);
  EXPECT_THROW(conn.GetInternalTransaction(), EAbstractError);
  EXPECT_THROW(conn.Disconnect(), EAbstractError);
  EXPECT_THROW(conn.CheckIsValid(), EAbstractError);
  EXPECT_THROW(conn.GetLoaderClass(), EAbstractError);
  Variant v;
  try {
    conn.ProviderRequest(1, v);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Operation is not supported by the database");
  }
  EXPECT_EQ(conn.ReservedQuery1(), 0);
  EXPECT_TRUE(conn.ReservedQuery2());
  EXPECT_FALSE(conn.ReservedQuery3());
  EXPECT_EQ(TNyConnection::StaticClass()->GetMapRulesClass(), TNyMapRules::StaticClass());
}

TEST(Connection, ConstructionStateAndLazyObjects) {
  TFakeConnection conn;
  EXPECT_FALSE(conn.GetConnected());
  EXPECT_TRUE(conn.OwnsHandle);
  EXPECT_TRUE(conn.Valid);
  // The transaction is created on first request and kept, so the second call below must return the
  // same pointer.
  TNyTransaction* tr = conn.GetInternalTransaction();
  ASSERT_NE(tr, nullptr);
  EXPECT_TRUE(Is<fake::TFakeTransaction>(tr));
  EXPECT_EQ(conn.GetInternalTransaction(), tr);
  // The connection must be entered exactly once. The fake transaction takes item 0 of this list as
  // the connection to run its statements on.
  ASSERT_EQ(tr->GetConnections()->Count(), 1);
  EXPECT_EQ(tr->GetConnections()->GetItem(0), &conn);
  EXPECT_NE(conn.GetMapRules(), nullptr);
  EXPECT_EQ(conn.GetMapRules(), conn.GetMapRules());
  EXPECT_EQ(conn.GetSQLInfo(), conn.GetSQLInfo());
  EXPECT_EQ(conn.GetSQLInfo()->ParserClass(), TSQLParser::StaticClass());

  // Valid is cleared by hand first, so that the check after connecting shows that connecting sets
  // it again.
  conn.Valid = false;
  conn.SetConnected(true);
  EXPECT_TRUE(conn.GetConnected());
  EXPECT_TRUE(conn.Valid);
  conn.SetConnected(false);
  EXPECT_FALSE(conn.GetConnected());
}

// ---------------------------------------------------------------------------------------------
// Internal command and record set

TEST(InternalCommand, OneSlot) {
  TFakeConnection conn;
  // The live counters are shared by the whole test process, so checks compare with the value at
  // the start and not with zero.
  const int before = fake::LiveCommands;
  TObject owner;
  conn.OwnerReference = &owner;
  std::unique_ptr<TNyCommand> a = conn.GetInternalCommand();
  // The first command is still in use and the slot is empty, so a second command has to be
  // created.
  std::unique_ptr<TNyCommand> b = conn.GetInternalCommand();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->GetConnection(), &conn);
  EXPECT_EQ(a->OwnerReference, &owner);
  EXPECT_TRUE(Is<TFakeCommand>(a.get()));
  TNyCommand* first = a.get();
  // Release takes the pointer by reference and empties it. The first command fills the slot; the
  // second finds it taken and is destroyed, which brings the count from before + 2 down to before
  // + 1.
  conn.ReleaseInternalCommand(a);
  conn.ReleaseInternalCommand(b);
  EXPECT_FALSE(a);
  EXPECT_FALSE(b);
  EXPECT_EQ(fake::LiveCommands, before + 1);  // the second was freed
  std::unique_ptr<TNyCommand> again = conn.GetInternalCommand();
  EXPECT_EQ(again.get(), first);
  std::unique_ptr<TNyCommand> none;
  conn.ReleaseInternalCommand(none);  // nothing
  conn.ReleaseInternalCommand(again);

  // A parked command the connection refuses is freed and replaced.
  conn.ReuseCommands = false;
  // With ReuseCommands false the fake rejects the parked command. One is freed and one is created,
  // so the live count stays at before + 1.
  std::unique_ptr<TNyCommand> fresh = conn.GetInternalCommand();
  EXPECT_NE(fresh.get(), first);
  EXPECT_EQ(fake::LiveCommands, before + 1);
  conn.ReleaseInternalCommand(fresh);
}

TEST(InternalCommand, ExecuteSQLGivesTheCommandBackAlsoOnFailure) {
  TFakeConnection conn;
  conn.Engine.FailStatements = {"PRAGMA broken"};
  conn.ExecuteSQL("PRAGMA fine");
  // Counted after the first statement, when the internal command already exists. From here on the
  // number must not change, whether a statement succeeds or fails.
  const int live = fake::LiveCommands;
  try {
    conn.ExecuteSQL("PRAGMA broken");
    FAIL();
  } catch (const ENyError& e) {
    // 99 is the code TEngine::Run raises for a listed statement, so the engine's own error arrives
    // unchanged.
    EXPECT_EQ(e.ErrorCode, 99);
  }
  EXPECT_EQ(fake::LiveCommands, live);
  conn.ExecuteSQL("PRAGMA again");
  // The engine logs a statement before it decides to refuse it, which is why the broken one
  // appears in the list too.
  EXPECT_EQ(conn.Engine.Log,
            (std::vector<std::string>{"PRAGMA fine", "PRAGMA broken", "PRAGMA again"}));
  EXPECT_EQ(fake::LiveCommands, live);  // the same command served all three
}

TEST(InternalRecordSet, OpenReleaseAndEmptyResults) {
  TFakeConnection conn;
  const int live = fake::LiveRecordSets;
  // No result is registered for these queries, so the fake logs the opening and reports
  // RecordSetRows as its record count.
  conn.RecordSetRows = 2;
  std::unique_ptr<TNyRecordSet> rs = conn.OpenInternalRecordSet("SELECT a FROM t");
  ASSERT_TRUE(rs);
  auto* fakeRs = static_cast<TFakeRecordSet*>(rs.get());
  EXPECT_TRUE(rs->Active);
  EXPECT_EQ(rs->GetRecordCount(), 2);
  EXPECT_EQ(rs->GetConnection(), &conn);
  // Properties 15 false, 14 true and 12 true, in that order.
  EXPECT_EQ(fakeRs->PropsSet, (std::vector<Int32>{15, 14, 12}));
  EXPECT_FALSE(rs->FlatBuffers);
  EXPECT_TRUE(rs->LongStrings);
  EXPECT_TRUE(rs->FetchAll);
  TNyRecordSet* first = rs.get();
  conn.ReleaseInternalRecordSet(rs);
  EXPECT_FALSE(rs);
  // Reading through the raw pointer is valid only because the record set is parked and not
  // destroyed.
  EXPECT_FALSE(first->Active);  // parked closed

  // No records: the record set goes back at once and the answer is nil.
  conn.RecordSetRows = 0;
  EXPECT_FALSE(conn.OpenInternalRecordSet("SELECT a FROM empty"));
  // Still one above the start: the empty query reused the parked record set and put it back, so
  // nothing was created or leaked.
  EXPECT_EQ(fake::LiveRecordSets, live + 1);
  rs = conn.GetInternalRecordSet();
  EXPECT_EQ(rs.get(), first);
  conn.ReleaseInternalRecordSet(rs);
  EXPECT_EQ(conn.Engine.Log,
            (std::vector<std::string>{"OPEN SELECT a FROM t", "OPEN SELECT a FROM empty"}));
}

TEST(InternalRecordSet, FailuresFreeTheRecordSet) {
  TFakeConnection conn;
  const int live = fake::LiveRecordSets;
  // The fake raises on any unregistered SQL that contains "fail". A record set whose opening
  // failed is destroyed instead of being parked, so the count returns to its start.
  EXPECT_THROW(conn.OpenInternalRecordSet("SELECT fail"), ENyError);
  EXPECT_EQ(fake::LiveRecordSets, live);

  // A record set that cannot be closed is freed and the failure reaches the caller.
  std::unique_ptr<TNyRecordSet> rs = conn.OpenInternalRecordSet("SELECT a FROM t");
  ASSERT_TRUE(rs);
  // Makes InternalClose raise. The destructor of the fake record set swallows a failing close, so
  // the object can still be freed while this flag is set.
  conn.FailRecordSetClose = true;
  EXPECT_THROW(conn.ReleaseInternalRecordSet(rs), ENyError);
  EXPECT_FALSE(rs);
  EXPECT_EQ(fake::LiveRecordSets, live);
  conn.FailRecordSetClose = false;
}

// Six threads each take and return both objects 300 times, so they compete for the two slots 1800
// times. No command or record set may be lost or left over beyond what is parked.
TEST(InternalCaches, SeveralThreads) {
  TFakeConnection conn;
  conn.RecordSetRows = 1;
  const int liveCommands = fake::LiveCommands;
  const int liveRecordSets = fake::LiveRecordSets;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // The lambda captures locals by reference, which is valid because all threads are joined
    // before the test ends.
    threads.emplace_back([&] {
      try {
        for (int i = 0; i < 300; ++i) {
          std::unique_ptr<TNyCommand> cmd = conn.GetInternalCommand();
          std::unique_ptr<TNyRecordSet> rs = conn.GetInternalRecordSet();
          if (!cmd || !rs || cmd->GetConnection() != &conn) ++failures;
          conn.ReleaseInternalRecordSet(rs);
          conn.ReleaseInternalCommand(cmd);
        }
      } catch (...) {
        // An exception that left the thread function would terminate the process, so it is turned
        // into a counted failure.
        ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // What is left is the one parked command and the one parked record set (with its command).
  EXPECT_EQ(fake::LiveCommands, liveCommands + 2);
  EXPECT_EQ(fake::LiveRecordSets, liveRecordSets + 1);
}

// ---------------------------------------------------------------------------------------------
// Error handling

// What the error event does on each pass; the last entry repeats.
struct TPass {
  // The event clears Fail, which ends the handling without a reconnect.
  bool ClearFail = false;
  bool Reconnect = false;   // sets Reconnect true (false leaves the default)
  bool KeepDefault = true;  // with Reconnect false: leave it, else force false
  // Asks for the statement to be run again. After a successful reconnect this makes HandleError
  // raise EFailOver.
  bool Reexecute = false;
};

struct THandleErrorCase {
  const char* Name;
  bool WithEvent;
  // May be empty only when WithEvent is false, because the event picks its entry with size() - 1.
  std::vector<TPass> Passes;
  // The number of Connect calls that fail before one succeeds. 100 is more than the loop attempts,
  // so the reconnect never succeeds.
  int ConnectFailures;
  // expectations
  bool Fail;
  std::vector<Int32> Retries;  // the retry counts the event saw
  // Counts attempts, including failed ones. Two failures followed by a success give 3.
  int Connects;
  // The fake counts a disconnect only while it is connected, so repeated attempts after the first
  // do not add to it.
  int Disconnects;
  int ReconnectedEvents;
  int LostEvents;
  bool FailOver;
};

// Each pass is written in the order ClearFail, Reconnect, KeepDefault, Reexecute. Fail stays true
// even where the reconnect succeeds; only the event that clears it turns it false.
const THandleErrorCase HandleErrorCases[] = {
    {"NoEvent", false, {}, 0, true, {}, 0, 0, 0, 0, false},
    {"EventClearsFail", true, {{true}}, 0, false, {0}, 0, 0, 0, 0, false},
    {"EventDeclines", true, {{}}, 0, true, {0}, 0, 0, 0, 0, false},
    {"ReconnectOnce", true, {{false, true}}, 0, true, {0}, 1, 1, 1, 0, false},
    {"ReconnectAndReexecute", true, {{false, true, true, true}}, 0, true, {0}, 1, 1, 1, 0, true},
    // Later passes default to Reconnect, so the loop retries until a connect succeeds.
    {"RetryUntilReconnected", true, {{false, true}, {}}, 2, true, {0, 1, 2}, 3, 1, 1, 0, false},
    // A handler that always wants to retry is stopped after the limit.
    {"GivesUpAtTheLimit", true, {{false, true}}, 100, true, {0, 1, 2}, 3, 1, 0, 1, false},
    // Reexecute while the reconnect fails raises nothing; declining then gives the
    // connection up.
    {"ReexecuteWithoutReconnect",
     true,
     {{false, true, true, true}, {false, false, false}},
     100,
     true,
     {0, 1},
     1,
     1,
     0,
     1,
     false},
};

class HandleErrorTest : public testing::TestWithParam<THandleErrorCase> {};

TEST_P(HandleErrorTest, Loop) {
  const THandleErrorCase& c = GetParam();
  TFakeConnection conn;
  // Starts from a connected state. The failure count and the connect counter are set after this
  // call, so the initial connect neither fails nor is counted.
  conn.Connect({});
  conn.ConnectFailures = c.ConnectFailures;
  conn.Connects = 0;
  std::vector<Int32> retries;
  int reconnectedEvents = 0;
  int lostEvents = 0;
  bool connectedDuringLost = false;
  Exception* seen = nullptr;
  if (c.WithEvent) {
    conn.OnError = [&](Exception& E, bool& Fail, bool& Reconnect, bool& Reexecute, Int32 Retry,
                       TConnLostCause& Cause) {
      seen = &E;
      EXPECT_TRUE(conn.InErrorHandling);
      // Clamps to the last entry: with two passes, the third call computes min(2, 1) and uses
      // entry 1 again.
      const TPass& pass = c.Passes[std::min(retries.size(), c.Passes.size() - 1)];
      // The event receives Reconnect as false on the first pass and true on every retry, so a
      // handler that does nothing lets a started retry go on.
      EXPECT_EQ(Reconnect, Retry > 0);
      retries.push_back(Retry);
      if (pass.ClearFail) Fail = false;
      if (pass.Reconnect)
        Reconnect = true;
      else if (!pass.KeepDefault)
        Reconnect = false;
      Reexecute = pass.Reexecute;
      // The cause chosen by the event must reach the caller in the EFailOver exception.
      Cause = clExecute;
    };
  }
  conn.OnReconnected = [&] { ++reconnectedEvents; };
  conn.OnConnectionLost = [&] {
    ++lostEvents;
    connectedDuringLost = conn.GetConnected() && conn.InErrorHandling;
  };

  ENyError error(5, "lost");
  bool fail = true;
  bool failOver = false;
  try {
    conn.HandleError(error, fail);
  } catch (const EFailOver& e) {
    failOver = true;
    EXPECT_EQ(e.ConnLostCause, clExecute);
    // The message is a single zero character. It is built from a count and a character, since a
    // plain literal would end at the zero and compare as empty.
    EXPECT_EQ(e.Message, AnsiString(1, '\0'));
  }
  EXPECT_EQ(fail, c.Fail);
  EXPECT_EQ(retries, c.Retries);
  EXPECT_EQ(conn.Connects, c.Connects);
  EXPECT_EQ(conn.Disconnects, c.Disconnects);
  EXPECT_EQ(reconnectedEvents, c.ReconnectedEvents);
  EXPECT_EQ(lostEvents, c.LostEvents);
  EXPECT_EQ(failOver, c.FailOver);
  EXPECT_FALSE(conn.InErrorHandling);
  if (c.WithEvent) {
    // Compares addresses: the event must get the caller's exception object itself, not a copy.
    EXPECT_EQ(seen, &error);
  }
  if (c.Disconnects) {
    EXPECT_TRUE(conn.LostDuringDisconnect);  // property 4 while disconnecting
    EXPECT_FALSE(conn.ConnectionLost);       // and restored after
  }
  if (c.LostEvents) {
    // Inside the lost event the connection still reports itself as connected and the guard is set.
    // Once HandleError returns, it is disconnected.
    EXPECT_TRUE(connectedDuringLost);
    EXPECT_FALSE(conn.GetConnected());
  }
  if (!c.WithEvent) {
    // Without an event nobody can ask for a reconnect, so the connection is left as it was.
    EXPECT_TRUE(conn.GetConnected());
  }
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HandleErrorTest, testing::ValuesIn(HandleErrorCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(HandleError, EventFailurePropagatesAndClearsTheGuard) {
  TFakeConnection conn;
  conn.OnError = [](Exception&, bool&, bool&, bool&, Int32, TConnLostCause&) {
    throw Exception("handler failed");
  };
  Exception e("x");
  bool fail = true;
  EXPECT_THROW(conn.HandleError(e, fail), Exception);
  // The guard must be cleared on the exception path too. If it stayed set, every later error would
  // be taken for a nested call and return at once.
  EXPECT_FALSE(conn.InErrorHandling);
}

TEST(HandleError, ReentrantCallReturnsAtOnce) {
  TFakeConnection conn;
  int calls = 0;
  conn.OnError = [&](Exception& E, bool& Fail, bool&, bool&, Int32, TConnLostCause&) {
    ++calls;
    bool inner = true;
    // Without the guard this call would invoke the same handler again and recurse without end. The
    // nested call must leave both its own flag and the call count alone.
    conn.HandleError(E, inner);  // e.g. a failure while the handler works
    EXPECT_TRUE(inner);
    Fail = false;
  };
  Exception e("x");
  bool fail = true;
  conn.HandleError(e, fail);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(fail);
}

// ---------------------------------------------------------------------------------------------
// Pool

struct TPoolHookState {
  // The state is static because the hooks are plain functions and cannot capture the test's
  // locals.
  inline static TNyConnectionPool* Pool = nullptr;
  inline static bool Keep = true;
  inline static int Returns = 0;
  inline static int Registrations = 0;
  // Despite its name it also covers the owner: it is true only when both the error event and the
  // owner reference were empty as the hook ran.
  inline static bool ErrorEventCleared = false;
};

bool FakeReturn(TNyConnectionPool* pool, TNyConnection* conn) {
  ++TPoolHookState::Returns;
  TPoolHookState::Pool = pool;
  TPoolHookState::ErrorEventCleared = !conn->OnError && !conn->OwnerReference;
  return TPoolHookState::Keep;
}

void FakeRegister(TNyIOHandler*, TNyConnection*) {
  ++TPoolHookState::Registrations;
}

TEST(ReturnToPool, HandsTheConnectionToItsPool) {
  TFakeConnection conn;
  // Returning a connection that belongs to no pool is a programming error and raises an assertion,
  // before any hook is installed.
  EXPECT_THROW(conn.ReturnToPool(), EAssertionFailed);  // no pool

  SetReturnToPoolHook(FakeReturn);
  SetRegisterIOClientHook(FakeRegister);
  // The pool and handler pointers are only distinct non-null addresses. The hooks compare or
  // ignore them and must never dereference them.
  auto* pool = reinterpret_cast<TNyConnectionPool*>(&conn);  // an address the hook compares
  auto* handler = reinterpret_cast<TNyIOHandler*>(&pool);
  for (bool keep : {true, false}) {
    for (bool withHandler : {false, true}) {
      TPoolHookState::Returns = TPoolHookState::Registrations = 0;
      TPoolHookState::Keep = keep;
      TObject owner;
      conn.Pool = pool;
      conn.IOHandler = withHandler ? handler : nullptr;
      // Owner and event are set again in each round, because ReturnToPool clears them before it
      // calls the hook.
      conn.OwnerReference = &owner;
      conn.OnError = [](Exception&, bool&, bool&, bool&, Int32, TConnLostCause&) {};
      conn.ReturnToPool();
      EXPECT_EQ(TPoolHookState::Returns, 1);
      EXPECT_EQ(TPoolHookState::Pool, pool);
      EXPECT_TRUE(TPoolHookState::ErrorEventCleared);
      // The handler is registered only when the pool keeps the connection and there is a handler,
      // which is one of the four combinations.
      EXPECT_EQ(TPoolHookState::Registrations, keep && withHandler ? 1 : 0);
    }
  }
  // The hooks are global, so they are removed to keep later tests from reaching these functions.
  SetReturnToPoolHook(nullptr);
  SetRegisterIOClientHook(nullptr);
}

// ---------------------------------------------------------------------------------------------
// ExtractFieldName

TEST(ExtractFieldName, WalksASemicolonList) {
  // Positions count from 1, and the new position is one past the semicolon. In " key one ;k2" the
  // semicolon is character 10, so the result is 11; the outer blanks are trimmed and the inner one
  // stays. Position 0 acts like 1, and a position past the end returns an empty name and does not
  // move.
  struct {
    const char* List;
    Int32 Pos;
    const char* Name;
    Int32 NewPos;
  } cases[] = {
      {"a; b", 1, "a", 3},
      {"a; b", 3, "b", 5},
      {"", 1, "", 1},
      {"a;", 1, "a", 3},
      {"a;", 3, "", 3},
      {";x", 1, "", 2},
      {" key one ;k2", 1, "key one", 11},
      {"a;b", 9, "", 9},
      {"a;b", 0, "a", 3},
  };
  for (const auto& c : cases) {
    // Starts with a non-empty name, so that cases expecting an empty result prove the output is
    // overwritten.
    AnsiString name = "junk";
    Int32 pos = c.Pos;
    ExtractFieldName(name, c.List, pos);
    EXPECT_EQ(name, c.Name) << c.List << " @" << c.Pos;
    EXPECT_EQ(pos, c.NewPos) << c.List << " @" << c.Pos;
  }
}

TEST(Connector, CreatesExceptionsAndReservesTheRest) {
  TFakeConnection conn;
  TNyConnector connector(&conn);
  EXPECT_EQ(connector.Connection, &conn);
  std::unique_ptr<Exception> copy = connector.CreateException(ENyError(3, "boom"));
  EXPECT_EQ(copy->Message, "boom");
  // The copy keeps the message but not the type: an ENyError comes back as a plain Exception.
  EXPECT_STREQ(copy->ClassName(), "Exception");
  EXPECT_EQ(connector.ReservedText(), "");
  EXPECT_THROW(connector.ReservedOperation1(), EAbstractError);
}

}  // namespace
