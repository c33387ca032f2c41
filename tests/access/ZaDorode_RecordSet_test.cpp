// The record set's life: its property table, the field descriptor, the record layout with the
// changed-field bitmap, prepare, open, close and reopen, against the fake provider's rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "access/ZaDorode_Fake.h"
#include "rtl/SysUtils.h"

using fake::NewRecordSet;
using fake::NumberedRows;
using fake::TFakeColumn;
using fake::TFakeCommand;
using fake::TFakeConnection;
using fake::TFakeRecordSet;
using fake::WalkIds;

namespace {

// The fake engine keeps its results by statement text, so this one string both files the rows in
// SetUp and finds them again when a record set runs it.
constexpr const char* Query = "SELECT * FROM t";

// Each test gets its own connection with 60 rows filed under Query. That is more than the 25 rows
// a plain open fetches, so a partial fetch and a full one give different record counts. Tests may
// replace or spoil the rows before they open or reopen.
class RecordSetTest : public ::testing::Test {
 protected:
  void SetUp() override { conn.Engine.Results[Query] = NumberedRows(60); }
  // Opens directly, without Prepare, which decides what happens to the statement and the fields
  // later on. The property has to be set before Open, as the fetch happens there.
  std::unique_ptr<TFakeRecordSet> Open(bool fetchAll) {
    auto rs = NewRecordSet(conn, Query);
    rs->SetProp(prFetchAll, fetchAll);
    rs->Open();
    return rs;
  }
  // Being a fixture member, the connection outlives the record sets, which are locals of the test
  // bodies.
  TFakeConnection conn;
};

// ---------------------------------------------------------------------------------------------
// Properties

TEST(RecordSetProps, DefaultsAndTheIdentifiersEachSideKnows) {
  TFakeRecordSet rs;
  struct {
    Int32 id;
    Variant expected;
  } defaults[] = {{12, false}, {30, false}, {37, false}, {38, false}, {39, Int32(0)},
                  {84, false}, {85, false}, {86, ""},    {94, false}};
  for (const auto& d : defaults) {
    Variant v;
    EXPECT_TRUE(rs.GetProp(d.id, v)) << d.id;
    EXPECT_TRUE(VarSameValue(v, d.expected)) << d.id;
  }
  // Every identifier with a default above is in this list too, but not the reverse: 10 or 41, for
  // example, can be set while GetProp refuses it.
  const std::vector<Int32> settable = {10, 11, 12, 14, 15, 17, 30, 33, 37, 38,
                                       39, 41, 42, 84, 85, 86, 87, 89, 90, 94};
  // The range runs past both ends of the known identifiers and covers the gaps between them, such
  // as 13 and 16.
  for (Int32 id = 0; id <= 120; ++id) {
    // A new record set for each identifier keeps one accepted value from influencing the next.
    TFakeRecordSet fresh;
    const bool canSet = std::find(settable.begin(), settable.end(), id) != settable.end();
    // The value has to suit the property's type: text for five of them, a number or a false-like 0
    // for the others.
    const Variant value = (id == 17 || id == 42 || id == 86 || id == 87 || id == 89)
                              ? Variant("")
                              : Variant(id == 11 || id == 39 ? 5 : 0);
    if (canSet) {
      // The qualified call goes round virtual dispatch, so it is the base class's own table that
      // answers and not an override.
      EXPECT_TRUE(fresh.TNyRecordSet::SetProp(id, value)) << id;
    } else {
      EXPECT_EQ(MessageOf([&] { fresh.TNyRecordSet::SetProp(id, value); }),
                "Internal error in TNyRecordSet.SetProp.\r\nInvalid Prop: " + IntToStr(id));
    }
    bool canGet = false;
    for (const auto& d : defaults) canGet = canGet || d.id == id;
    // Readable identifiers were checked above against their defaults; the rest must raise and name
    // the rejected number.
    if (!canGet) {
      Variant v;
      EXPECT_EQ(MessageOf([&] { fresh.GetProp(id, v); }),
                "Internal error in TNyRecordSet.GetProp.\r\nInvalid Prop: " + IntToStr(id));
    }
  }
}

TEST(RecordSetProps, UniDirectionalAndFetchAllExcludeEachOther) {
  struct Case {
    std::vector<std::pair<Int32, bool>> steps;
    bool fetchAll;
  };
  // Unidirectional wins in either order. Once prFetchAllLocked is set, prFetchAll keeps the value
  // it had: true in the third case, the default false in the fourth.
  const Case cases[] = {
      {{{prUniDirectional, true}, {prFetchAll, true}}, false},
      {{{prFetchAll, true}, {prUniDirectional, true}}, false},
      {{{prFetchAll, true}, {prFetchAllLocked, true}, {prFetchAll, false}}, true},
      {{{prFetchAllLocked, true}, {prFetchAll, true}}, false},
      {{{prFetchAll, true}}, true},
  };
  for (const Case& c : cases) {
    TFakeRecordSet rs;
    // The steps go through SetProp one by one, because the outcome depends on what was set before.
    for (auto [id, value] : c.steps) rs.SetProp(id, value);
    Variant v;
    rs.GetProp(prFetchAll, v);
    EXPECT_EQ(VarToBoolean(v), c.fetchAll);
  }
}

TEST(RecordSetProps, FetchRowsIsClampedAndOnlyAChangeFreesTheFetchBuffer) {
  TFakeRecordSet rs;
  // Allocates again only after the previous case freed the buffer, so each case starts with one in
  // place and a null pointer afterwards can only come from SetProp.
  auto giveBuffer = [&] {
    if (!rs.FetchBuffer) {
      rs.FetchBuffer = Marshal::AllocHGlobal(16);
      rs.FetchBufferSize = 16;
    }
  };
  // The cases share one record set, so their order matters. 25 is the value already there and
  // frees nothing. 0 is clamped to 1, a change from 40, but -3 is clamped to 1 again and leaves
  // the buffer alone. 70000 becomes 65535, after which 65535 itself is no change.
  struct {
    Int32 value;
    Int32 stored;
    bool freed;
  } cases[] = {{25, 25, false}, {40, 40, true},       {0, 1, true},         {-3, 1, false},
               {1, 1, false},   {70000, 65535, true}, {65535, 65535, false}};
  for (const auto& c : cases) {
    giveBuffer();
    rs.SetProp(prFetchRows, c.value);
    EXPECT_EQ(rs.FetchRows, c.stored) << c.value;
    EXPECT_EQ(rs.FetchBuffer == nullptr, c.freed) << c.value;
    EXPECT_EQ(rs.FetchBufferSize == 0, c.freed) << c.value;
  }
  // Property 41 is accepted and changes nothing.
  EXPECT_TRUE(rs.SetProp(prReserved41, "anything"));
  EXPECT_EQ(rs.FetchRows, 65535);
}

// ---------------------------------------------------------------------------------------------
// Field descriptor

TEST(NyFieldDesc, CreatedEmptyAndAssignedFromItsOwnClass) {
  TNyFieldDesc fd(nullptr);
  EXPECT_EQ(fd.DBType, 0);
  EXPECT_EQ(fd.DBLength, 0);
  EXPECT_EQ(fd.MappedLength, -1);
  EXPECT_EQ(fd.MappedScale, -1);
  EXPECT_EQ(fd.EncryptedBit, -1);
  EXPECT_FALSE(fd.Converter || fd.MapRule || fd.TableInfo);

  // The converter gives the source two types: the stored dtString and the dtInt32 that the
  // converter delivers.
  TOnDemandConverter conv;
  conv.DestDataType = dtInt32;
  TNyFieldDesc source(nullptr);
  source.Name = "A";
  source.SetDataType(dtString);
  source.Length = 10;
  source.DBType = 602;
  source.DBLength = 10;
  source.DBScale = 2;
  source.Converter = &conv;
  source.MappedLength = 4;
  source.MappedScale = 1;
  source.EncryptedBit = 3;
  TNyTablesInfo tables(nullptr);
  source.TableInfo = tables.Add();
  fd.Assign(source);
  EXPECT_EQ(fd.Name, "A");
  EXPECT_EQ(fd.DBType, 602);
  EXPECT_EQ(fd.DBLength, 10);
  EXPECT_EQ(fd.DBScale, 2);
  EXPECT_EQ(fd.MappedLength, 4);  // the source's mapped length
  // GetDataType follows the assigned converter to dtInt32, while DataType still returns the stored
  // dtString, so both the type and the converter must have been copied.
  EXPECT_EQ(fd.GetDataType(), dtInt32);
  EXPECT_EQ(fd.DataType(), dtString);
  EXPECT_EQ(fd.EncryptedBit, -1);  // encryption and table are not copied
  EXPECT_EQ(fd.TableInfo, nullptr);

  // A descriptor of the base class has none of the provider's fields to copy, so Assign must
  // raise; the message text is left open.
  TFieldDesc plain(nullptr);
  EXPECT_NE(MessageOf([&] { fd.Assign(plain); }), NothingRaised);
}

TEST(NyFieldDesc, ApplyReadOnly) {
  TNyTablesInfo tables(nullptr);
  TNyTableInfo* t1 = tables.Add();
  TNyTableInfo* t2 = tables.Add();
  // With others set, a data field outside t1, or without a table, becomes read-only and keeps
  // Required. Without it ReadOnly is cleared, and Required survives just for fields of t1. The
  // calculated field passes through unchanged.
  struct {
    TNyTableInfo* table;
    TFieldDescKind kind;
    bool others;
    bool readOnly;
    bool required;
  } cases[] = {
      {t1, fdkData, true, false, true},       {t2, fdkData, true, true, true},
      {nullptr, fdkData, true, true, true},   {t1, fdkData, false, false, true},
      {t2, fdkData, false, false, false},     {nullptr, fdkData, false, false, false},
      {t2, fdkCalculated, true, false, true},
  };
  for (const auto& c : cases) {
    TNyFieldDesc fd(nullptr);
    fd.TableInfo = c.table;
    fd.FieldDescKind = c.kind;
    fd.Required = true;
    // Starts ReadOnly at true in the cases that expect it cleared, so a call that did nothing
    // would fail there.
    fd.ReadOnly = !c.others;  // cleared when not ReadOnlyOthers
    if (c.kind != fdkData) fd.ReadOnly = false;
    fd.ApplyReadOnly(c.others, t1);
    EXPECT_EQ(fd.ReadOnly, c.readOnly);
    EXPECT_EQ(fd.Required, c.required);
  }
}

TEST(NyFieldDesc, QuotedActualNameFollowsTheName) {
  TNyFieldDesc fd(nullptr);
  const TSQLInfo* info = DefaultSQLInfo();
  // One descriptor is renamed between the calls, so a quoted form left over from an earlier name
  // would show. The flag true forces quotes; false adds them just where the name needs them, and
  // inner quotes are doubled.
  fd.ActualName = "plain";
  EXPECT_EQ(fd.GetActualNameQuoted(info, false), "plain");
  EXPECT_EQ(fd.GetActualNameQuoted(info, true), "\"plain\"");
  fd.ActualName = "two words";
  EXPECT_EQ(fd.GetActualNameQuoted(info, false), "\"two words\"");
  fd.ActualName = "say \"hi\"";
  EXPECT_EQ(fd.GetActualNameQuoted(info, false), "\"say \"\"hi\"\"\"");
}

// ---------------------------------------------------------------------------------------------
// Record layout

TEST_F(RecordSetTest, ChangedBitmapOfNineFields) {
  // Nine fields are one more than a byte has bits, which makes the bitmap spill into a second
  // byte.
  fake::TFakeResult nine;
  for (int i = 1; i <= 9; ++i) nine.Columns.push_back(fake::Col("F" + std::to_string(i), dtInt32));
  nine.Rows.push_back(std::vector<Variant>(9, Variant(1)));
  conn.Engine.Results["SELECT nine"] = nine;

  auto plainRs = NewRecordSet(conn, "SELECT nine");
  plainRs->Open();
  auto tracked = NewRecordSet(conn, "SELECT nine");
  tracked->SetProp(prTrackChanges, true);
  tracked->Open();
  // Nine 4-byte slots and nine indicators; two bitmap bytes, then the size made even.
  EXPECT_EQ(plainRs->RecordSize, 9 * 4 + 9 + 1);
  // Without the bitmap 36 + 9 = 45 is rounded up to 46. With it 45 + 2 = 47 becomes 48, and the
  // bitmap starts at 45, right after the indicators.
  EXPECT_EQ(tracked->RecordSize, 9 * 4 + 9 + 2 + 1);
  EXPECT_EQ(tracked->ChangedBitmapOffset, 9 * 4 + 9);

  void* rec = nullptr;
  tracked->AllocRecBuf(rec);
  // InitRecord clears the bitmap, so it has to run before a bit in a new buffer means anything.
  tracked->InitRecord(rec);
  TFieldDesc* f9 = tracked->FieldByName("F9");
  EXPECT_FALSE(tracked->GetChanged(f9, rec));
  Int32 value = 5;
  // PutField marks the field by itself. F9 has index 8, and 8 / 8 = 1 with remainder 0 leads to
  // bit 0 of byte 1.
  tracked->PutField(f9, rec, &value, 0, false);
  EXPECT_TRUE(tracked->GetChanged(f9, rec));
  EXPECT_EQ(*PtrOffset(rec, tracked->ChangedBitmapOffset + 1), 1);  // bit 0 of the second byte
  EXPECT_EQ(*PtrOffset(rec, tracked->ChangedBitmapOffset), 0);
  // F3 has index 2, so its bit is 1 << 2 = 4 in the first byte.
  tracked->SetChanged(tracked->FieldByName("F3"), rec, true);
  EXPECT_EQ(*PtrOffset(rec, tracked->ChangedBitmapOffset), 4);
  tracked->SetChanged(f9, rec, false);
  EXPECT_FALSE(tracked->GetChanged(f9, rec));
  // F3 is still marked at this point; initializing the same buffer again must wipe it.
  tracked->InitRecord(rec);
  EXPECT_FALSE(tracked->GetChanged(tracked->FieldByName("F3"), rec));
  tracked->FreeRecBuf(rec);

  // Without the bitmap nothing is read or written; switching it on later lays out nothing.
  plainRs->SetProp(prTrackChanges, true);
  plainRs->AllocRecBuf(rec);
  plainRs->InitRecord(rec);
  // This record was laid out without room for a bitmap, so the call has to leave the buffer
  // untouched.
  plainRs->SetChanged(plainRs->FieldByName("F9"), rec, true);
  EXPECT_FALSE(plainRs->GetChanged(plainRs->FieldByName("F9"), rec));
  plainRs->FreeRecBuf(rec);
}

// ---------------------------------------------------------------------------------------------
// Prepare, open, close, reopen

TEST_F(RecordSetTest, PrepareDescribesOnceAndOpensWithTheSameFields) {
  auto rs = NewRecordSet(conn, Query);
  rs->Prepare();
  ASSERT_EQ(rs->FieldDescs->Count(), 3);
  // The pointer is kept to tell whether the fields are described anew: the same address after the
  // second Prepare, Open and Close means they were not.
  TFieldDesc* id = rs->FieldByName("ID");
  EXPECT_EQ(rs->GetCommand()->GetCursorState(), csPrepared);
  rs->Prepare();  // already prepared: nothing
  EXPECT_EQ(rs->FieldByName("ID"), id);
  rs->SetProp(prFetchAll, true);
  rs->Open();
  EXPECT_EQ(rs->FieldByName("ID"), id);
  EXPECT_EQ(rs->GetRecordCount(), 60);
  // Prepared explicitly: the statement stays after its last row.
  EXPECT_EQ(rs->GetCommand()->GetCursorState(), csFetched);
  EXPECT_TRUE(rs->GetCommand()->GetPrepared());
  rs->Close();
  EXPECT_EQ(rs->FieldByName("ID"), id);  // kept while prepared
  // Prepare was called explicitly, so it takes this call to drop the statement, the fields and the
  // tables. The pointer in id must not be used from here on.
  rs->UnPrepare();
  EXPECT_EQ(rs->FieldDescs->Count(), 0);
  EXPECT_EQ(rs->TablesInfo->GetCount(), 0);
  EXPECT_FALSE(rs->GetCommand()->GetPrepared());
}

TEST_F(RecordSetTest, FailingDescriptionUnpreparesAgain) {
  conn.Engine.Results["SELECT bad"] = NumberedRows(1);
  // Makes the step after the command's own prepare fail, so Prepare has to undo work that already
  // succeeded.
  conn.Engine.Results["SELECT bad"].FailDescribe = true;
  auto rs = NewRecordSet(conn, "SELECT bad");
  EXPECT_EQ(MessageOf([&] { rs->Prepare(); }), "cannot describe the columns");
  EXPECT_FALSE(rs->Prepared);
  EXPECT_FALSE(rs->GetCommand()->GetPrepared());
}

TEST_F(RecordSetTest, OpenedWithoutPrepareTheStatementGoesAfterTheLastRow) {
  auto rs = Open(true);
  EXPECT_TRUE(rs->Active);
  EXPECT_EQ(rs->GetRecordCount(), 60);
  EXPECT_FALSE(rs->Prepared);
  EXPECT_FALSE(rs->GetCommand()->GetPrepared());
  EXPECT_TRUE(rs->IsFetchFinished());
  EXPECT_EQ(rs->GetCommand()->CommandType, ctCursor);  // kept through the unprepare
  // The statement is gone by now, so the walk from 1 to 60 must come from the rows the record set
  // holds.
  std::vector<int> expected(60);
  for (int i = 0; i < 60; ++i) expected[size_t(i)] = i + 1;
  EXPECT_EQ(WalkIds(*rs), expected);
  rs->Close();
  EXPECT_EQ(rs->FieldDescs->Count(), 0);
}

TEST_F(RecordSetTest, FailingOpenPutsTheCommandBackAndCallsTheHookWithFalse) {
  // Row 41 lies beyond the first 25, so the failure strikes when rows have already been stored and
  // blocks have to be released.
  conn.Engine.Results[Query].Rows[40][1] = fake::FailValue;
  // The command must return to the state it had before Open: inactive when it was never prepared,
  // prepared when it was.
  for (bool prepared : {false, true}) {
    auto rs = NewRecordSet(conn, Query);
    std::vector<bool> hook;
    rs->OnAfterExecFetch = [&](bool ok) { hook.push_back(ok); };
    rs->SetProp(prFetchAll, true);
    if (prepared) rs->Prepare();
    EXPECT_EQ(MessageOf([&] { rs->Open(); }), "database disk image is malformed");
    EXPECT_FALSE(rs->Active);
    EXPECT_EQ(rs->GetRecordCount(), 0);
    EXPECT_EQ(rs->BlockManager->BlockCount(), 0u);
    // One entry means the hook ran exactly once for the failed open.
    EXPECT_EQ(hook, std::vector<bool>{false});
    EXPECT_EQ(rs->GetCommand()->GetCursorState(), prepared ? csPrepared : csInactive);
    EXPECT_EQ(rs->GetCommand()->GetPrepared(), prepared);
  }
}

TEST_F(RecordSetTest, ReopenReExecutesInPlaceAndKeepsTheFields) {
  auto rs = NewRecordSet(conn, Query);
  std::vector<bool> hook;
  rs->OnAfterExecFetch = [&](bool ok) { hook.push_back(ok); };
  rs->Prepare();
  rs->Open();
  TFieldDesc* id = rs->FieldByName("ID");
  EXPECT_EQ(rs->GetRecordCount(), 25);
  rs->SetToEnd();  // a position that the reopen forgets
  // The new rows are put in place while the record set is open, so seeing 1 to 5 afterwards proves
  // that the statement ran again.
  conn.Engine.Results[Query] = NumberedRows(5);
  const int executions = rs->FakeCommand()->Executions;
  rs->Reopen();
  EXPECT_TRUE(rs->Active);
  EXPECT_EQ(rs->FakeCommand()->Executions, executions + 1);
  EXPECT_EQ(rs->FieldByName("ID"), id);
  EXPECT_EQ(WalkIds(*rs), (std::vector<int>{1, 2, 3, 4, 5}));
  // One call for Open and one for Reopen, both reporting success.
  EXPECT_EQ(hook, (std::vector<bool>{true, true}));

  // A clone ignores it.
  TFakeRecordSet clone;
  clone.ShareData(rs.get());
  clone.Reopen();
  EXPECT_EQ(rs->FakeCommand()->Executions, executions + 1);
  EXPECT_EQ(clone.GetRecordCount(), 5);
}

TEST_F(RecordSetTest, FailingReopenLeavesTheRecordSetClosed) {
  auto rs = NewRecordSet(conn, Query);
  rs->Prepare();
  rs->Open();
  // The third row falls within the first fetch, so Reopen itself raises instead of a later read.
  conn.Engine.Results[Query].Rows[2][0] = fake::FailValue;
  EXPECT_EQ(MessageOf([&] { rs->Reopen(); }), "database disk image is malformed");
  EXPECT_FALSE(rs->Active);
  EXPECT_EQ(rs->BlockManager->BlockCount(), 0u);
  rs->GetNextRecord(nullptr);  // nothing to read, nothing fetched from a finished statement
  EXPECT_EQ(rs->GetRecordCount(), 0);
}

TEST_F(RecordSetTest, KeyListsNeverOutliveTheFieldsTheyName) {
  // Two results whose columns stand in other orders, so that a descriptor of the earlier list
  // (or one made at its address) is never the field asked for.
  fake::TFakeResult other = NumberedRows(3);
  // Columns and row values are swapped together, so ID still carries the identifiers but now
  // stands last.
  std::swap(other.Columns[0], other.Columns[2]);
  for (auto& row : other.Rows) std::swap(row[0], row[2]);
  conn.Engine.Results["SELECT other"] = other;
  auto rs = NewRecordSet(conn, Query);
  rs->SetProp(prKeyFields, "ID");
  // The four rounds alternate the two statements, so a key list cached in one round would name the
  // wrong field in the next.
  for (int open = 0; open < 4; ++open) {
    rs->SetSQL(open % 2 ? "SELECT other" : Query);
    rs->Open();
    TNyFieldDescArray keys, data;
    rs->GetKeyAndDataFieldDescs(keys, data, true, true);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], rs->FieldByName("ID"));
    EXPECT_EQ(keys[0]->Name, "ID");
    // All three fields are listed as data here, the key among them.
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0], rs->FieldDescs->Items(0));
    rs->Close();  // not prepared: the descriptors go
  }
  // A clone's lists go with the source's descriptors too.
  rs->SetSQL(Query);
  rs->Open();
  TFakeRecordSet clone;
  clone.SetProp(prKeyFields, "ID");
  // The clone fills its key list in the first round. The source then closes and opens the other
  // statement, so the second round passes only if the clone looks the key up again.
  for (int round = 0; round < 2; ++round) {
    clone.ShareData(rs.get());
    TNyFieldDescArray keys;
    clone.GetKeyFieldDescs(keys, false);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], rs->FieldByName("ID"));
    rs->Close();
    rs->SetSQL("SELECT other");
    rs->Open();
  }
}

TEST_F(RecordSetTest, TrimFixedCharReachesTheCommand) {
  auto rs = NewRecordSet(conn, Query);
  rs->SetTrimFixedChar(true);
  EXPECT_TRUE(rs->TrimFixedChar);
  EXPECT_TRUE(rs->GetCommand()->GetTrimFixedChar());
}

TEST_F(RecordSetTest, ClassesOfTheCommandReplaceTheBaseOnes) {
  TFakeRecordSet rs;
  // The record set creates its rules and descriptors through the provider's classes, so later code
  // may rely on those types.
  EXPECT_TRUE(Is<fake::TFakeMapRules>(rs.MapRules));
  EXPECT_TRUE(Is<TNyFieldDesc>(rs.CreateFieldDesc().get()));
  EXPECT_TRUE(rs.MapRules->Enabled);
  TNyRecordSet base;  // no provider: no command to make
  EXPECT_EQ(MessageOf([&] { base.CreateCommand(); }),
            "The TNyRecordSet.CreateCommand procedure must be overriden");
}

}  // namespace
