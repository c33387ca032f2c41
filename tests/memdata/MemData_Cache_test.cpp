/*
 * Exercises the cached-updates mode of an in-memory record store: edits, inserts and deletes are
 * held in a list of entries until they are applied, committed, restored or cancelled. Most tests
 * follow one path: open a store, switch cached updates on, hand over two record buffers, change
 * records, then call ApplyUpdates, whose hook reads the new and old values from those buffers and
 * answers with an action. The first half uses rows with a name, the second repeats the ideas for
 * BLOB fields, where reference counts show who holds which content. The buffers must be registered
 * before applying.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestUtil.h"
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Fake.h"

namespace {

// Holds one open store of four records, ids 0 to 3 named "a" to "d", plus the two buffers the
// apply pass fills. Tests that run a table of cases leave this store alone and build their own
// through Fresh, but still share its buffers and its field descriptors.
struct TCacheFixture : ::testing::Test {
  TRowSet rs{{MakeRow(0, "a"), MakeRow(1, "b"), MakeRow(2, "c"), MakeRow(3, "d")}};
  std::vector<Byte> newBuf, oldBuf;
  std::vector<std::string> applied;  // kind:new name:old name
  void SetUp() override {
    rs.Open();
    rs.SetCachedUpdates(true);
    // The sizes are read after Open, and the vectors are not resized once their raw pointers have
    // been given to the store; a later reallocation would leave it writing through stale pointers.
    newBuf.resize(size_t(rs.RecordSize + rs.CalcRecordSize));
    oldBuf.resize(newBuf.size());
    rs.SetCacheRecBuf(newBuf.data(), oldBuf.data());
    // The kind is logged as a number: 0 for an update, 1 for an insert, 2 for a delete. Renaming
    // "b" to "b1" therefore logs "0:b1:b", while inserts and deletes show the same name twice, as
    // in "1:x:x" and "2:d:d".
    rs.OnApplyRecord = [this](TUpdateRecKind kind, TUpdateRecAction& action, bool) {
      applied.push_back(std::to_string(int(kind)) + ":" + Name(newBuf.data()) + ":" +
                        Name(oldBuf.data()));
      action = urApplied;
    };
  }
  std::string Name(void* rec) {
    char text[32] = {};
    // GetField reports the length through len, and the string is built from exactly that many
    // characters, so it does not depend on a terminating zero.
    Word len = 0;
    bool blank = false;
    rs.GetField(rs.F(rcName), rec, text, len, false, blank);
    return std::string(text, len);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> v;
    // Walks the item list itself rather than the visible records, so a record deleted but not yet
    // committed still shows up here.
    for (PItemHeader i = rs.GetFirstItem(); i; i = ItemNext(i)) v.push_back(rs.NameOf(i));
    return v;
  }
  int Entries() {
    int n = 0;
    for (TCacheItem* e = rs.FirstCacheItem; e; e = e->Next) ++n;
    return n;
  }
  // What the apply hook is handed: "kind:new name:old name".
  std::string Handed(TUpdateRecKind kind) {
    // Decodes with the fixture store's field descriptors even when another store filled the
    // buffers. That works because stores made by Fresh have the same record layout.
    return std::to_string(int(kind)) + ":" + Name(newBuf.data()) + ":" + Name(oldBuf.data());
  }
  // A store of its own for a case of a table, the records of edits renamed to letter + "1".
  std::unique_ptr<TRowSet> Fresh(const std::vector<Int32>& edits) {
    auto r = std::make_unique<TRowSet>(
        std::vector<TRow>{MakeRow(0, "a"), MakeRow(1, "b"), MakeRow(2, "c"), MakeRow(3, "d")});
    r->Open();
    r->SetCachedUpdates(true);
    // Every store made here writes into the same fixture buffers, so their content belongs to
    // whichever store ran its hook last. No hook is set: the caller installs one before applying.
    r->SetCacheRecBuf(newBuf.data(), oldBuf.data());
    for (Int32 id : edits) {
      // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be
      // used in a function that returns one. Id 1 gives the letter 'b' and the new name "b1".
      EXPECT_TRUE(r->ToId(id));
      r->EditName(std::string(1, char('a' + id)) + "1");
    }
    return r;
  }
};

// The first edit makes the entry and its rollback copy; the second changes the record but leaves
// both in place. After "b", "b1", "b2" the old value is still "b", so one revert goes back past
// both edits.
TEST_F(TCacheFixture, EditTwiceKeepsOneEntryAndTheFirstValues) {
  ASSERT_TRUE(rs.ToId(1));
  rs.EditName("b1");
  rs.EditName("b2");
  EXPECT_EQ(Entries(), 1);
  EXPECT_EQ(rs.GetUpdateStatus(), isUpdated);
  rs.GetOldRecord(oldBuf.data());
  EXPECT_EQ(Name(oldBuf.data()), "b");
  EXPECT_TRUE(rs.HasModifiedRecords());
  // The rollback copy is no item of the list.
  PItemHeader rollback = ItemRollback(rs.GetCurrentItem());
  // The rollback has an item header like a real record, so the lookup has to reject it and leave
  // the cursor where it was.
  EXPECT_FALSE(rs.SetToItem(rollback));
  EXPECT_EQ(rs.CurrentId(), 1);
  rs.RevertRecord();
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(Entries(), 0);
  EXPECT_EQ(rs.GetUpdateStatus(), isUnmodified);
}

TEST_F(TCacheFixture, CancelUndoesEditsInsertsAndDeletes) {
  ASSERT_TRUE(rs.ToId(0));
  rs.EditName("a1");
  // The new record has no earlier values to return to, so it gets no rollback copy, and editing it
  // later does not turn it into an update.
  rs.Insert(MakeRow(9, "x"), true);
  EXPECT_EQ(rs.GetUpdateStatus(), isAppended);
  rs.EditName("x1");  // still a plain insert
  EXPECT_EQ(rs.GetUpdateStatus(), isAppended);
  EXPECT_EQ(ItemRollback(rs.GetCurrentItem()), nullptr);
  ASSERT_TRUE(rs.ToId(2));
  rs.EditName("c1");
  rs.DeleteRecord();  // edited, then deleted: back to its old values, hidden
  // Four records, plus the insert, minus the hidden delete gives 4 again. The three entries belong
  // to records 0, 9 and 2: editing and then deleting record 2 shares a single entry.
  EXPECT_EQ(rs.GetRecordCount(), 4);
  EXPECT_EQ(Entries(), 3);
  rs.CancelUpdates();
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(rs.GetRecordCount(), 4);
  // Undoing removes one record and brings another back, so the record numbers have to match the
  // list order again afterwards.
  EXPECT_TRUE(rs.NumberedInListOrder());
  EXPECT_EQ(Entries(), 0);
}

// The insert was never applied, so deleting it leaves nothing to send: both record and entry
// disappear instead of becoming a pending delete. The later cancel must then find nothing to undo.
TEST_F(TCacheFixture, DeletingAnUnappliedInsertRemovesIt) {
  rs.Insert(MakeRow(9, "x"), true);
  rs.DeleteRecord();
  EXPECT_EQ(Entries(), 0);
  EXPECT_EQ(rs.AllIds(), (std::vector<int>{0, 1, 2, 3}));
  rs.CancelUpdates();
  EXPECT_EQ(rs.AllIds(), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(TCacheFixture, ApplyByKindsThenCommit) {
  ASSERT_TRUE(rs.ToId(1));
  rs.EditName("b1");
  rs.Insert(MakeRow(9, "x"), true);
  ASSERT_TRUE(rs.ToId(3));
  rs.DeleteRecord();
  // The argument is a bit mask, 1 for updates, 2 for inserts and 4 for deletes. With 1 the hook
  // sees just the edit; the insert and the delete are marked urFail and stay pending, which lets
  // the call with 7 pick them up.
  rs.ApplyUpdates(1);
  EXPECT_EQ(applied, (std::vector<std::string>{"0:b1:b"}));
  ASSERT_TRUE(rs.ToId(9));
  EXPECT_EQ(rs.GetUpdateResult(), urFail);
  EXPECT_TRUE(rs.UpdatesPending());
  rs.ApplyUpdates(7);  // the applied edit is passed over
  EXPECT_EQ(applied, (std::vector<std::string>{"0:b1:b", "1:x:x", "2:d:d"}));
  EXPECT_FALSE(rs.UpdatesPending());
  // Commit is what really drops the deleted record 3 from the list, and it also frees the rollback
  // of record 1, which is then an ordinary unmodified record.
  rs.CommitUpdates();
  EXPECT_EQ(Entries(), 0);
  EXPECT_EQ(rs.AllIds(), (std::vector<int>{0, 1, 2, 9}));
  ASSERT_TRUE(rs.ToId(1));
  EXPECT_EQ(rs.GetUpdateStatus(), isUnmodified);
  EXPECT_EQ(ItemRollback(rs.GetCurrentItem()), nullptr);
}

// Applying swaps the rollback "b" for a copy holding "b1" and keeps the old one aside. Restoring
// puts "b" back and resets the result to urNone, so a cancel afterwards still reaches the original
// value and not the applied one.
TEST_F(TCacheFixture, RestoreAfterApplyGivesBackTheOldRollback) {
  ASSERT_TRUE(rs.ToId(1));
  rs.EditName("b1");
  rs.ApplyUpdates(7);
  rs.GetOldRecord(oldBuf.data());
  EXPECT_EQ(Name(oldBuf.data()), "b1");  // later edits compare with the applied values
  rs.RestoreUpdates();
  EXPECT_EQ(rs.GetUpdateResult(), urNone);
  rs.GetOldRecord(oldBuf.data());
  EXPECT_EQ(Name(oldBuf.data()), "b");
  rs.CancelUpdates();
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

// A suspended entry waits for the answer that ends its run, and that answer then counts for the
// whole run. Here the eighth call answers urApplied for the fourth record, which settles the three
// suspended before it, so nothing is left pending.
TEST_F(TCacheFixture, SuspendedRunTakesTheClosingResultAndRetryGoesBack) {
  for (int id = 0; id < 4; ++id) {
    ASSERT_TRUE(rs.ToId(id));
    rs.EditName("n" + std::to_string(id));
  }
  int calls = 0;
  rs.OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool) {
    ++calls;
    // Call 4 is the retry; calls 1 to 3 and 5 to 7 suspend records 0 to 2. Call 8 reaches record 3
    // again and applies it.
    action =
        calls == 4 ? urRetry : (calls <= 3 || (calls >= 5 && calls <= 7) ? urSuspended : urApplied);
  };
  rs.ApplyUpdates(7);
  EXPECT_EQ(calls, 8);  // three suspended, retry back to the first, three again, applied
  EXPECT_FALSE(rs.UpdatesPending());
}

// With an index on NAME, renaming "a" to "z" moves record 0 from first to last. Cancelling must
// restore its position as well as its value, or the list would no longer be sorted.
TEST_F(TCacheFixture, CancelPutsAMovedRecordBackInItsSortedPlace) {
  rs.SetIndexFieldNames("NAME");
  ASSERT_TRUE(rs.ToId(0));
  rs.EditName("z");
  EXPECT_EQ(rs.AllIds(), (std::vector<int>{1, 2, 3, 0}));
  rs.CancelUpdates();
  EXPECT_EQ(rs.AllIds(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(rs.NumberedInListOrder());
}

TEST_F(TCacheFixture, SwitchingOffCancels) {
  ASSERT_TRUE(rs.ToId(2));
  rs.EditName("q");
  // Pending changes are undone, not kept, when the mode is turned off: "q" becomes "c" again and
  // the entry list is emptied.
  rs.SetCachedUpdates(false);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(Entries(), 0);
}

// ---------------------------------------------------------------------------------------------
// The apply pass when the hook fails, skips, retries or changes the list

TUpdateRecAction ResultOf(TRowSet& rs, Int32 id) {
  // This moves the cursor to the record asked for, so checks on the current position have to come
  // before it. The lookup must also succeed for a record that is deleted but not committed.
  EXPECT_TRUE(rs.ToId(id));
  return rs.GetUpdateResult();
}

// One way for the hook to raise on its second call. The action field is used only when setsAction
// is true; recorded is the result the failing entry shows afterwards, and secondPass is the log of
// the next apply.
struct TRaiseCase {
  const char* name;
  bool setsAction;  // the hook sets an action before it raises
  TUpdateRecAction action;
  TUpdateRecAction recorded;
  std::vector<std::string> secondPass;
};

TEST_F(TCacheFixture, AHookThatRaisesStopsAtItsEntryAndALaterApplyDoesTheRest) {
  const TRaiseCase cases[] = {
      {"nothing set", false, urFail, urFail, {"0:b1:b", "0:c1:c"}},
      {"abort set", true, urAbort, urAbort, {"0:b1:b", "0:c1:c"}},
      // An entry the hook called applied is passed over later, raised or not.
      {"applied set", true, urApplied, urApplied, {"0:c1:c"}},
  };
  for (const TRaiseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Records 0, 1 and 2 are edited and the cursor is parked on 3, which has no entry. A pass that
    // raises leaves it on the failing record 1, while a pass that completes brings it back to 3.
    std::unique_ptr<TRowSet> store = Fresh({0, 1, 2});
    TRowSet& rs = *store;
    ASSERT_TRUE(rs.ToId(3));
    int calls = 0;
    int updatesApplied = 0;
    int afterApply = 0;
    rs.OnUpdatesApplied = [&] { ++updatesApplied; };
    rs.OnAfterApplyUpdates = [&] { ++afterApply; };
    rs.OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool) {
      // The first call applies record 0 and the second raises on record 1, so record 2 is never
      // offered and keeps urNone. With no action set the entry ends as urFail, the value in place
      // before the hook answers.
      if (++calls == 2) {
        if (c.setsAction) action = c.action;
        throw Exception("refused");
      }
      action = urApplied;
    };
    EXPECT_EQ(MessageOf([&] { rs.ApplyUpdates(7); }), "refused");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(rs.CurrentId(), 1);  // the failing record
    // Neither completion event fires when the pass is broken off; both counters reach 1 after the
    // second, complete pass.
    EXPECT_EQ(updatesApplied, 0);
    EXPECT_EQ(afterApply, 0);
    // The failing entry was not settled: its rollback still holds the old values.
    rs.GetOldRecord(oldBuf.data());
    // This holds even in the case where the hook had answered urApplied: the result is recorded,
    // but the exception comes before the rollback is replaced by the applied values.
    EXPECT_EQ(Name(oldBuf.data()), "b");
    EXPECT_EQ(ResultOf(rs, 0), urApplied);
    EXPECT_EQ(ResultOf(rs, 1), c.recorded);
    EXPECT_EQ(ResultOf(rs, 2), urNone);

    std::vector<std::string> log;
    rs.OnApplyRecord = [&](TUpdateRecKind kind, TUpdateRecAction& action, bool) {
      log.push_back(Handed(kind));
      action = urApplied;
    };
    // The ResultOf calls above moved the cursor, so it is set to 3 again to check that a completed
    // pass returns to its starting record.
    ASSERT_TRUE(rs.ToId(3));
    rs.ApplyUpdates(7);
    EXPECT_EQ(log, c.secondPass);
    EXPECT_FALSE(rs.UpdatesPending());
    EXPECT_EQ(updatesApplied, 1);
    EXPECT_EQ(afterApply, 1);
    EXPECT_EQ(rs.CurrentId(), 3);
  }
}

// Each case has the hook change the new values to "zz" and then give a different answer. Skip
// discards that change and leaves "b1"; fail and abort write "zz" into the record but keep the
// rollback "b"; applied writes it to both and saves the former rollback for a restore.
TEST_F(TCacheFixture, SkipLeavesTheRecordAndItsRollbackAlone) {
  struct {
    TUpdateRecAction action;
    const char* record;  // after the apply
    const char* rollback;
    bool saved;  // the rollback from before the apply was kept for a restore
    bool pending;
  } cases[] = {
      {urSkip, "b1", "b", false, true},
      {urApplied, "zz", "zz", true, false},  // the hook's change is written back
      // Not taken: the next attempt must be handed the values from before the edit again.
      {urFail, "zz", "b", false, true},
      {urAbort, "zz", "b", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.action));
    std::unique_ptr<TRowSet> store = Fresh({1});
    TRowSet& rs = *store;
    rs.OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool) {
      rs.PutField(rs.F(rcName), newBuf.data(), "zz", 2, false);
      action = c.action;
    };
    rs.ApplyUpdates(7);
    ASSERT_TRUE(rs.ToId(1));
    EXPECT_EQ(rs.NameOf(rs.GetCurrentItem()), c.record);
    rs.GetOldRecord(oldBuf.data());
    EXPECT_EQ(Name(oldBuf.data()), c.rollback);
    EXPECT_EQ(rs.FirstCacheItem->SavedItem != nullptr, c.saved);
    EXPECT_EQ(rs.GetUpdateResult(), c.action);
    EXPECT_EQ(rs.UpdatesPending(), c.pending);
  }
}

// A retry must not settle anything on the way, or the second attempt would be given "b1" as its
// old name instead of "b".
TEST_F(TCacheFixture, ARetriedUpdateIsHandedOverAgainWithItsOldValues) {
  const struct {
    const char* name;
    std::vector<Int32> edits;
    std::vector<TUpdateRecAction> answers;  // then urApplied
    std::vector<std::string> calls;
  } cases[] = {
      {"same entry", {1, 2}, {urRetry, urRetry}, {"0:b1:b", "0:b1:b", "0:b1:b", "0:c1:c"}},
      {"back to the suspended run",
       {0, 1, 2},
       {urSuspended, urSuspended, urRetry},
       {"0:a1:a", "0:b1:b", "0:c1:c", "0:a1:a", "0:b1:b", "0:c1:c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TRowSet> store = Fresh(c.edits);
    TRowSet& rs = *store;
    std::vector<std::string> log;
    size_t calls = 0;
    rs.OnApplyRecord = [&](TUpdateRecKind kind, TUpdateRecAction& action, bool) {
      log.push_back(Handed(kind));
      // Answers are used up by call number, not by record. In the second case two suspends and a
      // retry take the first three calls, so the run restarts at record 0 and calls 4 to 6 are
      // answered urApplied.
      action = calls < c.answers.size() ? c.answers[calls] : urApplied;
      ++calls;
    };
    rs.ApplyUpdates(7);
    EXPECT_EQ(log, c.calls);
    EXPECT_FALSE(rs.UpdatesPending());
    // Applied at last: later edits compare with the applied values.
    for (Int32 id : c.edits) {
      ASSERT_TRUE(rs.ToId(id));
      rs.GetOldRecord(oldBuf.data());
      EXPECT_EQ(Name(oldBuf.data()), std::string(1, char('a' + id)) + "1");
    }
  }
}

// The masks combine bits: 5 is 1 + 4, updates and deletes, and 6 is 2 + 4, inserts and deletes.
// The log follows the order in which the changes were made, which is why "0:b1:b" comes before
// "2:d:d".
TEST_F(TCacheFixture, KindsSelectWhatIsApplied) {
  struct {
    TUpdateRecKinds kinds;
    std::vector<std::string> applied;
  } cases[] = {
      {2, {"1:x:x"}},
      {4, {"2:d:d"}},
      {5, {"0:b1:b", "2:d:d"}},
      {6, {"1:x:x", "2:d:d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.kinds));
    std::unique_ptr<TRowSet> store = Fresh({1});
    TRowSet& rs = *store;
    rs.Insert(MakeRow(9, "x"), true);
    ASSERT_TRUE(rs.ToId(3));
    rs.DeleteRecord();
    std::vector<std::string> log;
    rs.OnApplyRecord = [&](TUpdateRecKind kind, TUpdateRecAction& action, bool) {
      log.push_back(Handed(kind));
      action = urApplied;
    };
    rs.ApplyUpdates(c.kinds);
    EXPECT_EQ(log, c.applied);
    // Every entry of a kind left out is marked failed.
    const std::pair<Int32, TUpdateRecKinds> kindOf[] = {{1, 1}, {9, 2}, {3, 4}};
    for (const auto& [id, bit] : kindOf)
      EXPECT_EQ(ResultOf(rs, id), (c.kinds & bit) ? urApplied : urFail) << id;
  }
}

// One way for the hook to alter the entry list while the pass is walking it. The pass must not
// keep using an entry, a next entry or a record that the hook has just removed. The calls field
// shows who was still offered, and entries counts what remains before the commit.
struct TRemoveCase {
  const char* name;
  // Changes made before the apply: ids to edit (name + "1"), and whether 9 is appended.
  std::vector<Int32> edits;
  bool appendNine;
  // What the hook does on the record whose new name is trigger.
  const char* trigger;
  std::function<void(TRowSet&)> inHook;
  std::vector<std::string> calls;
  std::vector<std::string> names;  // afterwards, in list order
  int entries;
};

TEST_F(TCacheFixture, AHookThatRemovesEntriesIsFollowedSafely) {
  const TRemoveCase cases[] = {
      {"reverts its own update",
       {0, 1, 2},
       false,
       "b1",
       [](TRowSet& r) { r.RevertRecord(); },
       {"0:a1:a", "0:b1:b", "0:c1:c"},
       {"a1", "b", "c1", "d"},
       2},
      {"deletes its own insert",
       {0, 2},
       true,
       "x",
       [](TRowSet& r) { r.DeleteRecord(); },
       {"0:a1:a", "0:c1:c", "1:x:x"},
       {"a1", "b", "c1", "d"},
       2},
      {"reverts the next update",
       {0, 1, 2},
       false,
       "a1",
       [](TRowSet& r) {
         ASSERT_TRUE(r.ToId(1));
         r.RevertRecord();
       },
       {"0:a1:a", "0:c1:c"},
       {"a1", "b", "c1", "d"},
       2},
      {"cancels everything",
       {0, 1, 2},
       false,
       "a1",
       [](TRowSet& r) { r.CancelUpdates(); },
       {"0:a1:a"},
       {"a", "b", "c", "d"},
       0},
      {"closes the container",
       {0, 1, 2},
       false,
       "a1",
       [](TRowSet& r) { r.Close(); },
       {"0:a1:a"},
       {},
       0},
      // The entry stays (now a deletion) and takes the hook's answer; nothing is written back
      // into the restored record.
      {"deletes its own update",
       {0, 1, 2},
       false,
       "b1",
       [](TRowSet& r) { r.DeleteRecord(); },
       {"0:a1:a", "0:b1:b", "0:c1:c"},
       {"a1", "b", "c1", "d"},
       3},
  };
  for (const TRemoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TRowSet> store = Fresh(c.edits);
    TRowSet& rs = *store;
    if (c.appendNine) rs.Insert(MakeRow(9, "x"), true);
    std::vector<std::string> log;
    rs.OnApplyRecord = [&](TUpdateRecKind kind, TUpdateRecAction& action, bool) {
      log.push_back(Handed(kind));
      // The call is logged and the trigger compared before the hook acts, while the buffers still
      // hold the values handed over. The answer is set afterwards even if the entry is already
      // gone; in that case there is nothing left to take it.
      if (Name(newBuf.data()) == c.trigger) c.inHook(rs);
      action = urApplied;
    };
    rs.ApplyUpdates(7);
    EXPECT_EQ(log, c.calls);
    std::vector<std::string> names;
    // Deleted records are still in this list, so the last case finds "b" here, restored to its old
    // name, although the record is hidden. Closing empties the list.
    for (PItemHeader i = rs.GetFirstItem(); i; i = ItemNext(i)) names.push_back(rs.NameOf(i));
    EXPECT_EQ(names, c.names);
    int entries = 0;
    for (TCacheItem* e = rs.FirstCacheItem; e; e = e->Next) {
      ++entries;
      // Entries that survive must all have been settled, including those after the one that was
      // removed.
      EXPECT_EQ(ItemUpdateResult(e->Item), urApplied);
    }
    EXPECT_EQ(entries, c.entries);
    EXPECT_FALSE(rs.UpdatesPending());
    rs.CommitUpdates();
    EXPECT_EQ(rs.FirstCacheItem, nullptr);
  }
}
}  // namespace

TEST(CachedUpdates, ApplyingWithoutRecordBuffersFailsCleanly) {
  TRowSet rs{{MakeRow(0, "a"), MakeRow(1, "b")}};
  rs.Open();
  rs.SetCachedUpdates(true);
  ASSERT_TRUE(rs.ToId(1));
  rs.EditName("b1");
  // No SetCacheRecBuf: an assertion instead of writing through null buffers.
  EXPECT_THROW(rs.ApplyUpdates(7), EAssertionFailed);
  // The assertion has to come before anything is settled, so the edit is still there for a later
  // attempt.
  EXPECT_TRUE(rs.UpdatesPending());
}

// ---------------------------------------------------------------------------------------------
// BLOB fields under cached updates

namespace {

enum TBlobCol { bcId, bcName, bcData, bcWide, bcColCount };

// Rows of an id, a name, an 8-bit BLOB ("blob <id>") and a UTF-16 BLOB ("wide <id>"), each
// BLOB committed as a fetched row's is, or, with heapValues, kept in the string heap as a fetch
// keeps small values. Rows listed in noData keep an empty DATA slot.
class TBlobRowSet : public TMemData {
 public:
  explicit TBlobRowSet(int rows, std::vector<Int32> noData = {}, bool heapValues = false)
      : Rows(rows), NoData(std::move(noData)), HeapValues(heapValues) {}
  // Closes while this class is still complete; once the base destructor runs, virtual calls no
  // longer reach the overrides here.
  ~TBlobRowSet() override { Close(); }

  void InternalInitFieldDescs() override {
    AddFieldDescs(
        *this, {{"ID", dtInt32}, {"NAME", dtString, 20}, {"DATA", dtBlob}, {"WDATA", dtWideMemo}});
  }
  void InternalOpen() override {
    // The layout comes first because the record size and the field offsets used below depend on
    // it.
    DoInitRecordLayout();
    for (Int32 id = 0; id < Rows; ++id) {
      void* rec = ItemRecord(AppendItem());
      InitRecord(rec);
      PutField(F(bcId), rec, &id, 0, false);
      const std::string name = "n" + std::to_string(id);
      PutField(F(bcName), rec, name.data(), Word(name.size()), false);
      const std::string text = "blob " + std::to_string(id);
      const std::u16string wide = u"wide " + UTF8Decode(std::to_string(id));
      const bool data = std::find(NoData.begin(), NoData.end(), id) == NoData.end();
      if (HeapValues) {
        if (data) KeepInHeap(rec, bcData, text.data(), text.size(), 0);
        // Sizes are in bytes, so the count of UTF-16 units is doubled: "wide 0" has 6 units and
        // takes 12 bytes. The flag records that the content is UTF-16.
        KeepInHeap(rec, bcWide, wide.data(), 2 * wide.size(), THeapBlob::FlagUnicode);
        *PtrOffset(rec, DataSize + F(bcData)->FieldNo - 1) = data ? 0 : 1;
        *PtrOffset(rec, DataSize + F(bcWide)->FieldNo - 1) = 0;
        continue;
      }
      if (data) {
        CreateComplexField(rec, F(bcData));
        WriteText(rec, text);
        // Committing ends the blob's own undo state, so that the tests later see only the rollback
        // made by cached updates.
        Blob(rec)->Commit();
      }
      CreateComplexField(rec, F(bcWide));
      WriteBlob(F(bcWide), rec, 0, UInt32(2 * wide.size()), wide.data(), true);
      Blob(rec, bcWide)->Commit();
    }
    ReorderFrom(FirstItem, false, false);
  }

  TFieldDesc* F(TBlobCol c) const { return FieldDescs->Items(c); }
  void KeepInHeap(void* rec, TBlobCol c, const void* content, size_t size, Byte flags) {
    // The slot receives the heap handle itself and no TBlob exists yet. Content is copied before
    // the handle is stored.
    void* handle = THeapBlob::Alloc(*StringHeap, UInt32(size), flags);
    std::memcpy(THeapBlob::Content(THeapBlob::Buffer(handle)), content, size);
    Store<void*>(PtrOffset(rec, F(c)->DataOffset), handle);
  }
  // The blob a record's slot holds, nil for an empty slot.
  TBlob* Blob(void* rec, TBlobCol c = bcData) {
    TSharedObject* obj =
        TSharedObject::FromHandle(GetObjectHandle(PtrOffset(rec, F(c)->DataOffset)));
    return Is<TBlob>(obj) ? static_cast<TBlob*>(obj) : nullptr;
  }
  TBlob* Blob(PItemHeader item, TBlobCol c = bcData) { return Blob(ItemRecord(item), c); }
  std::string Text(void* rec) {
    TBlob* b = Blob(rec);
    if (!b) return "<none>";
    return GetNull(F(bcData), rec) ? "<null>" : std::string(b->GetAsString());
  }
  std::string Text(PItemHeader item) { return Text(ItemRecord(item)); }
  std::u16string Wide(PItemHeader item) { return Blob(item, bcWide)->GetAsWideString(); }
  std::string OldText() {
    std::vector<Byte> buf(size_t(RecordSize + CalcRecordSize));
    GetOldRecord(buf.data());
    return Text(buf.data());
  }
  PItemHeader Item(Int32 id) {
    // Searches the item list, so deleted records that are not yet committed are found too. An
    // unknown id gives null.
    for (PItemHeader i = FirstItem; i; i = ItemNext(i)) {
      Int32 v = -1;
      Word len = 0;
      bool blank = false;
      GetField(F(bcId), ItemRecord(i), &v, len, false, blank);
      if (v == id) return i;
    }
    return nullptr;
  }
  bool ToId(Int32 id) { return SetToItem(Item(id)); }
  PItemHeader Current() const { return CurrentItem; }

  void WriteText(void* rec, const std::string& text) {
    // Emptying the blob first matters when the new text is shorter: writing "x" at position 0 over
    // "blob 1" would otherwise leave the old tail behind it.
    TruncateBlob(F(bcData), rec, 0);
    WriteBlob(F(bcData), rec, 0, UInt32(text.size()), text.data());
  }
  // The edit cycle on the current record, the way a user writes the BLOB of the record buffer.
  void Edit(const std::function<void(void* rec)>& change) {
    std::vector<Byte> buf(size_t(RecordSize + CalcRecordSize));
    // The change is made on a copy of the record, between EditRecord and PostRecord, and reaches
    // the stored item on posting. The buffer needs room for the calculated fields as well as the
    // data.
    GetRecord(buf.data());
    EditRecord(buf.data());
    change(buf.data());
    PostRecord(buf.data());
  }
  void EditBlob(const std::string& text) {
    Edit([&](void* rec) { WriteText(rec, text); });
  }
  void EditName(const std::string& name) {
    Edit([&](void* rec) { PutField(F(bcName), rec, name.data(), Word(name.size()), false); });
  }

  int Rows;
  std::vector<Int32> NoData;
  bool HeapValues;
};

// An open store of three rows with cached updates on; the apply hook logs
// "kind:new content:old content" and answers applied.
struct TBlobStore {
  explicit TBlobStore(bool heapValues, std::vector<Int32> noData = {})
      : rs(3, std::move(noData), heapValues) {
    rs.Open();
    rs.SetCachedUpdates(true);
    newBuf.resize(size_t(rs.RecordSize + rs.CalcRecordSize));
    oldBuf.resize(newBuf.size());
    rs.SetCacheRecBuf(newBuf.data(), oldBuf.data());
    // The hook captures this, so an instance must stay where it was built and not be copied or
    // moved.
    rs.OnApplyRecord = [this](TUpdateRecKind kind, TUpdateRecAction& action, bool) {
      applied.push_back(std::to_string(int(kind)) + ":" + rs.Text(newBuf.data()) + ":" +
                        rs.Text(oldBuf.data()));
      action = urApplied;
    };
  }
  TBlobRowSet rs;
  std::vector<Byte> newBuf, oldBuf;
  std::vector<std::string> applied;
};

// Every case runs on blob objects and on small values kept in the string heap, whose blobs
// are made when first asked for.
class CachedBlobs : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Kept, CachedBlobs, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "HeapValues" : "BlobObjects";
                         });

TEST_P(CachedBlobs, UndoingAnEditShowsTheOldContentInTheSameBlob) {
  const struct {
    const char* name;
    std::function<void(TBlobRowSet&)> undo;
  } cases[] = {
      {"CancelUpdates", [](TBlobRowSet& rs) { rs.CancelUpdates(); }},
      {"RevertRecord", [](TBlobRowSet& rs) { rs.RevertRecord(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBlobStore s(GetParam());
    ASSERT_TRUE(s.rs.ToId(1));
    PItemHeader item = s.rs.Current();
    // Asking for the blob before the edit also creates it in the heap-value variant, so the later
    // comparisons have an object to compare with.
    TBlob* own = s.rs.Blob(item);
    s.rs.EditBlob("new content");
    EXPECT_EQ(s.rs.Text(item), "new content");
    // The record keeps its own blob object and the old content goes to a second one held by the
    // rollback. Undoing brings the content back into the first object, so pointers to it stay
    // valid.
    EXPECT_EQ(s.rs.Blob(item), own);
    EXPECT_FALSE(own->CanRollback());  // posted
    EXPECT_EQ(s.rs.OldText(), "blob 1");
    TBlob* old = s.rs.Blob(ItemRollback(item));
    ASSERT_NE(old, own);
    EXPECT_TRUE(old->Cached());
    EXPECT_EQ(own->RefCount(), 1);
    EXPECT_EQ(old->RefCount(), 1);
    old->AddRef();  // kept alive to see the store let go of it
    c.undo(s.rs);
    EXPECT_EQ(s.rs.Blob(item), own);
    EXPECT_EQ(s.rs.Text(item), "blob 1");
    EXPECT_EQ(own->RefCount(), 1);
    // The count of the old blob goes from 1 to 2 with the reference taken here and back to 1 once
    // the undo frees the rollback. The last Release then destroys it.
    EXPECT_EQ(old->RefCount(), 1);
    old->Release();
    EXPECT_EQ(ItemRollback(item), nullptr);
    EXPECT_EQ(s.rs.GetUpdateStatus(), isUnmodified);
    EXPECT_EQ(s.rs.Text(s.rs.Item(0)), "blob 0");
    EXPECT_EQ(s.rs.Text(s.rs.Item(2)), "blob 2");
  }
}

TEST_P(CachedBlobs, EditingAgainKeepsTheContentFromBeforeTheFirstEdit) {
  const struct {
    const char* name;
    std::vector<std::string> edits;  // "blob:<text>" or "name:<text>"
    const char* content;             // of the record afterwards
  } cases[] = {
      {"blob twice", {"blob:x", "blob:y"}, "y"},
      {"blob three times", {"blob:x", "blob:y", "blob:z"}, "z"},
      // The first edit left the blob shared with the rollback: the second splits it.
      {"name then blob", {"name:m", "blob:y"}, "y"},
      {"blob then name", {"blob:x", "name:m"}, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBlobStore s(GetParam());
    ASSERT_TRUE(s.rs.ToId(1));
    PItemHeader item = s.rs.Current();
    TBlob* own = s.rs.Blob(item);
    for (const std::string& e : c.edits) {
      // Both prefixes, "blob:" and "name:", are five characters long, so substr(5) yields the text
      // in either branch.
      if (e.rfind("blob:", 0) == 0)
        s.rs.EditBlob(e.substr(5));
      else
        s.rs.EditName(e.substr(5));
    }
    EXPECT_EQ(s.rs.Text(item), c.content);
    EXPECT_EQ(s.rs.OldText(), "blob 1");
    TBlob* old = s.rs.Blob(ItemRollback(item));
    EXPECT_NE(old, own);
    // A count of 1 on both sides shows that the split is complete: the record and its rollback no
    // longer share the blob, and repeated edits left no extra copies holding references.
    EXPECT_EQ(old->RefCount(), 1);
    EXPECT_EQ(own->RefCount(), 1);
    s.rs.CancelUpdates();
    EXPECT_EQ(s.rs.Blob(item), own);
    EXPECT_EQ(s.rs.Text(item), "blob 1");
    EXPECT_EQ(own->RefCount(), 1);
  }
}

TEST_P(CachedBlobs, DeletingAnEditedRecordRestoresItsOldBlob) {
  TBlobStore s(GetParam());
  ASSERT_TRUE(s.rs.ToId(1));
  PItemHeader item = s.rs.Current();
  TBlob* own = s.rs.Blob(item);
  s.rs.EditBlob("soon gone");
  s.rs.DeleteRecord();
  EXPECT_EQ(s.rs.GetRecordCount(), 2);
  EXPECT_EQ(ItemStatus(item), isDeleted);
  EXPECT_EQ(ItemRollback(item), nullptr);
  EXPECT_EQ(s.rs.Blob(item), own);
  EXPECT_EQ(s.rs.Text(item), "blob 1");
  EXPECT_EQ(own->RefCount(), 1);
  // What a delete hands to the database is the record as it was.
  s.rs.ApplyUpdates(7);
  EXPECT_EQ(s.applied, (std::vector<std::string>{"2:blob 1:blob 1"}));
  // Restoring takes back the applied result first; the cancel then makes the deleted record
  // visible again as the very same item with the same blob.
  s.rs.RestoreUpdates();
  s.rs.CancelUpdates();
  EXPECT_EQ(s.rs.GetRecordCount(), 3);
  ASSERT_TRUE(s.rs.ToId(1));
  EXPECT_EQ(s.rs.Current(), item);
  EXPECT_EQ(s.rs.Text(item), "blob 1");
  EXPECT_EQ(s.rs.Blob(item), own);
}

TEST_P(CachedBlobs, ApplyHandsOverBothContentsAndRestoreBringsBackTheOldRollback) {
  TBlobStore s(GetParam());
  ASSERT_TRUE(s.rs.ToId(1));
  PItemHeader item = s.rs.Current();
  TBlob* own = s.rs.Blob(item);
  s.rs.EditBlob("new");
  s.rs.ApplyUpdates(7);
  EXPECT_EQ(s.applied, (std::vector<std::string>{"0:new:blob 1"}));
  // The rollback is now a copy of the applied record, sharing its blob; the saved copy keeps
  // the old one.
  EXPECT_EQ(s.rs.Blob(ItemRollback(item)), own);
  // One reference belongs to the record and one to the new rollback. The next edit splits them
  // again, which returns the count to 1.
  EXPECT_EQ(own->RefCount(), 2);
  PItemHeader saved = s.rs.FirstCacheItem->SavedItem;
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(s.rs.Text(saved), "blob 1");

  // An edit after the apply compares with the applied content.
  s.rs.EditBlob("newer");
  EXPECT_EQ(s.rs.OldText(), "new");
  EXPECT_EQ(own->RefCount(), 1);
  // A second apply does not replace the saved copy: it still holds "blob 1" from before the first
  // apply, and that is what the restore below brings back, not "new".
  s.rs.ApplyUpdates(7);
  EXPECT_EQ(s.applied, (std::vector<std::string>{"0:new:blob 1", "0:newer:new"}));

  // The transaction failed: the rollback from before the first apply is back.
  s.rs.RestoreUpdates();
  EXPECT_EQ(s.rs.GetUpdateResult(), urNone);
  EXPECT_EQ(s.rs.FirstCacheItem->SavedItem, nullptr);
  EXPECT_EQ(s.rs.OldText(), "blob 1");
  EXPECT_EQ(s.rs.Text(item), "newer");
  s.rs.CancelUpdates();
  EXPECT_EQ(s.rs.Text(item), "blob 1");
  EXPECT_EQ(s.rs.Blob(item), own);
  EXPECT_EQ(own->RefCount(), 1);
}

TEST_P(CachedBlobs, CommitKeepsTheNewContentAndLetsGoOfTheOldCopies) {
  TBlobStore s(GetParam());
  std::vector<TBlob*> watched;  // the old content's blobs, kept alive by one reference of ours
  for (Int32 id : {0, 1}) {
    ASSERT_TRUE(s.rs.ToId(id));
    s.rs.EditBlob("first " + std::to_string(id));
    // The second edit must not replace the rollback made by the first one, so the blob watched
    // here holds the fetched content.
    s.rs.EditBlob("second " + std::to_string(id));
    TBlob* old = s.rs.Blob(ItemRollback(s.rs.Current()));
    old->AddRef();
    watched.push_back(old);
  }
  s.rs.ApplyUpdates(7);
  for (TCacheItem* e = s.rs.FirstCacheItem; e; e = e->Next)
    EXPECT_EQ(s.rs.Blob(e->SavedItem)->RefCount(), 2);  // the saved copy and ours
  s.rs.CommitUpdates();
  EXPECT_EQ(s.rs.FirstCacheItem, nullptr);
  for (Int32 id : {0, 1}) {
    PItemHeader item = s.rs.Item(id);
    EXPECT_EQ(s.rs.Text(item), "second " + std::to_string(id));
    EXPECT_EQ(ItemRollback(item), nullptr);
    EXPECT_EQ(ItemStatus(item), isUnmodified);
    EXPECT_EQ(s.rs.Blob(item)->RefCount(), 1);
    EXPECT_FALSE(s.rs.Blob(item)->CanRollback());
  }
  // After the commit just the test's own reference is left, which proves that the saved copy was
  // freed; releasing it ends the blob.
  for (TBlob* old : watched) {
    EXPECT_EQ(old->RefCount(), 1);
    old->Release();
  }
}

TEST_P(CachedBlobs, AUtf16BlobStaysUtf16AcrossTheSplit) {
  TBlobStore s(GetParam());
  ASSERT_TRUE(s.rs.ToId(2));
  PItemHeader item = s.rs.Current();
  TBlob* own = s.rs.Blob(item, bcWide);
  // The text has 6 UTF-16 units, 12 bytes, and two of them lie outside ASCII, so a detour through
  // 8-bit text or a unit count passed as a byte count would show in the comparison.
  const std::u16string text = u"neu \u00e4\u20ac";
  s.rs.Edit([&](void* rec) {
    s.rs.TruncateBlob(s.rs.F(bcWide), rec, 0, true);
    s.rs.WriteBlob(s.rs.F(bcWide), rec, 0, UInt32(2 * text.size()), text.data(), true);
  });
  TBlob* old = s.rs.Blob(ItemRollback(item), bcWide);
  ASSERT_NE(old, own);
  EXPECT_TRUE(old->IsUnicode());
  EXPECT_EQ(old->GetAsWideString(), u"wide 2");
  EXPECT_EQ(s.rs.Wide(item), text);
  // The 8-bit BLOB was not touched: still shared.
  EXPECT_EQ(s.rs.Blob(ItemRollback(item)), s.rs.Blob(item));
  s.rs.RevertRecord();
  EXPECT_EQ(s.rs.Blob(item, bcWide), own);
  EXPECT_TRUE(own->IsUnicode());
  EXPECT_EQ(s.rs.Wide(item), u"wide 2");
  EXPECT_EQ(s.rs.Text(item), "blob 2");
}

TEST_P(CachedBlobs, ARecordThatHadNoBlobLosesTheOneItGotOnUndo) {
  TBlobStore s(GetParam(), {1});
  ASSERT_TRUE(s.rs.ToId(1));
  PItemHeader item = s.rs.Current();
  ASSERT_EQ(s.rs.Blob(item), nullptr);
  s.rs.Edit([&](void* rec) {
    s.rs.CreateComplexField(rec, s.rs.F(bcData));  // the record takes over its reference
    s.rs.WriteText(rec, "fresh");
  });
  EXPECT_EQ(s.rs.Text(item), "fresh");
  EXPECT_EQ(s.rs.OldText(), "<none>");
  // The reference taken here keeps the blob readable after the undo. Its count goes from 2 to 1
  // when the record lets go of it.
  TBlob* added = s.rs.Blob(item);
  added->AddRef();
  s.rs.CancelUpdates();
  // The record is as it was, without a blob; the store released the one it had got.
  EXPECT_EQ(s.rs.Blob(item), nullptr);
  EXPECT_TRUE(s.rs.GetNull(s.rs.F(bcData), ItemRecord(item)));
  EXPECT_EQ(added->RefCount(), 1);
  added->Release();
  EXPECT_EQ(s.rs.Wide(item), u"wide 1");
}

TEST_P(CachedBlobs, ClosingWithPendingChangesReleasesEveryCopy) {
  std::vector<TBlob*> watched;
  {
    TBlobStore s(GetParam());
    ASSERT_TRUE(s.rs.ToId(0));
    s.rs.EditBlob("applied");
    s.rs.ApplyUpdates(7);  // a saved copy of the old rollback
    s.rs.EditBlob("pending");
    ASSERT_TRUE(s.rs.ToId(1));
    s.rs.EditBlob("deleted");
    s.rs.DeleteRecord();
    // Record 0 gives two blobs, its current one and its rollback; record 1 gives one, because
    // deleting it used up its rollback. With the saved copy of record 0, whose entry is first in
    // the list, that makes the 4 expected below.
    for (Int32 id : {0, 1}) {
      PItemHeader item = s.rs.Item(id);
      watched.push_back(s.rs.Blob(item));
      if (PItemHeader rollback = ItemRollback(item)) watched.push_back(s.rs.Blob(rollback));
    }
    watched.push_back(s.rs.Blob(s.rs.FirstCacheItem->SavedItem));
    ASSERT_EQ(watched.size(), 4u);
    // References are added once the whole list is collected, one for each holder being watched.
    // After Close each count must be exactly 1: a higher one means a copy was leaked, and the
    // blobs outlive the store only through these references.
    for (TBlob* b : watched) b->AddRef();
    s.rs.Close();
    EXPECT_EQ(s.rs.FirstCacheItem, nullptr);
  }
  for (TBlob* b : watched) {
    EXPECT_EQ(b->RefCount(), 1);
    b->Release();
  }
}

}  // namespace
