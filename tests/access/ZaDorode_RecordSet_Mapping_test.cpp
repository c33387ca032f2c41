// Field type mapping: the order in which rules are found, fetch converters against conversion
// on every read and write, the mapping error, the compact date forms, and encrypted fields with
// the value encryptor.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "access/NyProps.h"
#include "access/ZaDorode_Fake.h"
#include "crypto/NyEncryption.h"
#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"

using fake::Col;
using fake::dbFakeInt;
using fake::dbFakeReal;
using fake::dbFakeText;
using fake::NewRecordSet;
using fake::TFakeConnection;
using fake::TFakeRecordSet;
using fake::TFakeResult;

namespace {

constexpr const char* Query = "SELECT * FROM m";

// One row of four columns: CODE (text, a type with no fetch conversion), NUM (integer),
// STAMP (a date-time text), WHEN (a date-time).
TFakeResult MappingRows(const char* code, const char* stamp = "2024-01-05 10:20:30") {
  // CODE and STAMP hold text but carry the database type dbFakeReal, for which no fetch converter
  // exists. A rule on them is therefore applied on each read and write, the path most tests here
  // are about.
  TFakeResult r;
  r.Columns = {Col("CODE", dtString, 20, dbFakeReal), Col("NUM", dtInt32, 0, dbFakeInt),
               Col("STAMP", dtString, 30, dbFakeReal), Col("WHEN", dtDateTime, 0, dbFakeReal)};
  // A TDateTime counts days, with the time as a fraction of a day, so the two parts can be added.
  const TDateTime when = EncodeDate(2024, 1, 5) + EncodeTime(10, 20, 30, 0);
  r.Rows.push_back({Variant(code), Variant(5), Variant(stamp), Variant::FromDateTime(when)});
  return r;
}

class MappingTest : public ::testing::Test {
 protected:
  // A rule of the record set (or the connection) by field name; length -1 unless given.
  static TNyMapRule* NameRule(TNyMapRules* rules, const char* name, Word type, Int32 length = -1,
                              bool ignoreErrors = false) {
    // The database type 0 and the -1 ranges leave the other conditions open, so the field name
    // alone decides whether the rule applies.
    return rules->AddDBTypeRule(name, 0, -1, -1, -1, -1, type, length, -1, ignoreErrors, "");
  }
  static TNyMapRule* TypeRule(TNyMapRules* rules, Word dbType, Word type) {
    // The counterpart of NameRule: the database type decides, whatever the field is called.
    return rules->AddDBTypeRule("", dbType, -1, -1, -1, -1, type, -1, -1, false, "");
  }
  std::unique_ptr<TFakeRecordSet> Open(const char* code = "42") {
    // The setup hook runs between creation and opening because the rules must be in place when the
    // fields are described. Afterwards the record set stands on its first row, and passing null to
    // GetNextRecord moves there without filling a buffer.
    conn.Engine.Results[Query] = MappingRows(code);
    auto rs = NewRecordSet(conn, Query);
    rs->SetProp(prFetchAll, true);
    setup(*rs);
    rs->Open();
    rs->SetToBegin();
    rs->GetNextRecord(nullptr);
    return rs;
  }
  // Points at the current item's own record, not at a copy, so it has to be asked for again after
  // a move to another row.
  static void* Rec(TNyRecordSet& rs) { return ItemRecord(rs.GetCurrentItem()); }
  static Variant Mapped(TNyRecordSet& rs, const char* field) {
    Variant v;
    rs.GetMappedFieldAsVariant(rs.FieldByName(field), Rec(rs), v);
    return v;
  }
  static TNyFieldDesc* Field(TNyRecordSet& rs, const char* name) {
    return static_cast<TNyFieldDesc*>(rs.FieldByName(name));
  }

  TFakeConnection conn;
  // Does nothing unless a test replaces it, which must happen before Open.
  std::function<void(TFakeRecordSet&)> setup = [](TFakeRecordSet&) {};
};

// ---------------------------------------------------------------------------------------------
// Finding the rule

TEST_F(MappingTest, ANameRuleBeatsATypeRuleAndTheRecordSetsOwnBeatTheConnections) {
  // The record set stays closed: FindMapRule works from the name, type, length and scale passed to
  // it.
  auto rs = NewRecordSet(conn, Query);
  TNyMapRules* own = rs->MapRules;
  TNyMapRules* shared = conn.GetMapRules();
  // The rules are added in an order unlike their rank: own type, shared type, shared name, own
  // name. The search result therefore cannot be explained by the first or the last rule added.
  // Each deletion of the winner uncovers the next in rank.
  TNyMapRule* ownType = TypeRule(own, dbFakeText, dtFloat);
  TNyMapRule* sharedType = TypeRule(shared, dbFakeText, dtInt16);
  // "Name" here, "NAME" in the next rule and "name" in the search differ in case, and both rules
  // match.
  TNyMapRule* sharedName = NameRule(shared, "Name", dtUInt8);
  TNyMapRule* ownName = NameRule(own, "NAME", dtWideString);
  EXPECT_EQ(rs->FindMapRule("name", dbFakeText, 20, 0), ownName);
  own->Delete(ownName->Index());
  EXPECT_EQ(rs->FindMapRule("name", dbFakeText, 20, 0), sharedName);
  shared->Delete(sharedName->Index());
  EXPECT_EQ(rs->FindMapRule("name", dbFakeText, 20, 0), ownType);
  own->Delete(ownType->Index());
  EXPECT_EQ(rs->FindMapRule("name", dbFakeText, 20, 0), sharedType);
  EXPECT_EQ(rs->FindMapRule("name", dbFakeInt, 0, 0), nullptr);
}

TEST_F(MappingTest, WithoutRulesFieldsKeepTheProvidersTypes) {
  auto rs = Open();
  for (const char* name : {"CODE", "NUM", "STAMP", "WHEN"}) {
    // DataType is the stored type and GetDataType the type a caller sees; without a converter the
    // two agree.
    EXPECT_EQ(Field(*rs, name)->Converter, nullptr) << name;
    EXPECT_EQ(Field(*rs, name)->GetDataType(), Field(*rs, name)->DataType()) << name;
  }
  EXPECT_EQ(VarToStr(Mapped(*rs, "CODE")), "42");
}

TEST_F(MappingTest, ACompatibleRuleAttachesNothing) {
  TFakeResult r = MappingRows("x");
  // The stored type differs from the rule's dtString, yet counts as compatible. The rule for NUM
  // names exactly the type already there. In neither case is a rule or converter attached, so
  // reads take the direct path.
  r.Columns[0].DataType = dtExtString;
  conn.Engine.Results[Query] = r;
  auto rs = NewRecordSet(conn, Query);
  NameRule(rs->MapRules, "CODE", dtString);
  NameRule(rs->MapRules, "NUM", dtInt32);
  rs->Open();
  for (const char* name : {"CODE", "NUM"}) {
    EXPECT_EQ(Field(*rs, name)->MapRule, nullptr) << name;
    EXPECT_EQ(Field(*rs, name)->Converter, nullptr) << name;
  }
}

TEST_F(MappingTest, DisabledRulesAreNotApplied) {
  setup = [](TFakeRecordSet& rs) {
    NameRule(rs.MapRules, "CODE", dtInt32);
    // The rule stays in the list; the switch alone keeps it from being applied.
    rs.MapRules->Enabled = false;
  };
  auto rs = Open();
  EXPECT_EQ(Field(*rs, "CODE")->Converter, nullptr);
  EXPECT_EQ(Field(*rs, "CODE")->GetDataType(), dtString);
}

// ---------------------------------------------------------------------------------------------
// Fetch converters

TEST_F(MappingTest, AFetchConverterStoresTheMappedTypeItself) {
  TFakeResult r;
  // Unlike dbFakeReal, dbFakeText has a conversion to integer at fetch time.
  r.Columns = {Col("T", dtString, 10, dbFakeText, 10)};
  r.Rows = {{Variant("17")}, {Variant("-3")}};
  conn.Engine.Results[Query] = r;
  auto rs = NewRecordSet(conn, Query);
  // The rule belongs to the connection and reaches the record set from there. GetFetchConverter
  // can be asked before opening, and the integer type next to it matches no rule.
  TypeRule(conn.GetMapRules(), dbFakeText, dtInt32);
  EXPECT_NE(rs->GetFetchConverter("T", dbFakeText, 10, 0), nullptr);
  EXPECT_EQ(rs->GetFetchConverter("T", dbFakeInt, 0, 0), nullptr);
  rs->SetProp(prFetchAll, true);
  rs->Open();
  TNyFieldDesc* t = Field(*rs, "T");
  // The stored type itself is now Int32, not just the type shown to callers. The text was
  // converted once during the fetch, so the field needs no converter for later reads.
  EXPECT_EQ(t->DataType(), dtInt32);
  EXPECT_EQ(t->Converter, nullptr);
  rs->SetToBegin();
  rs->GetNextRecord(nullptr);
  Int32 v = 0;
  Word len = 0;
  bool blank = true;
  rs->GetField(t, Rec(*rs), &v, len, true, blank);
  EXPECT_EQ(v, 17);
}

// ---------------------------------------------------------------------------------------------
// Conversion on access

TEST_F(MappingTest, ReadsConvertTheStoredText) {
  setup = [](TFakeRecordSet& rs) { NameRule(rs.MapRules, "CODE", dtInt32); };
  auto rs = Open("42");
  TNyFieldDesc* code = Field(*rs, "CODE");
  // The record keeps the text while callers see an integer; the converter stands between the two.
  EXPECT_EQ(code->DataType(), dtString);
  EXPECT_EQ(code->GetDataType(), dtInt32);
  ASSERT_NE(code->Converter, nullptr);
  Int32 v = 0;
  // The odd starting value shows that the call really writes the length: 99 has to become 0.
  Word len = 99;
  bool blank = true;
  rs->GetField(code, Rec(*rs), &v, len, true, blank);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(len, 0);  // an integer has no length word
  const Variant m = Mapped(*rs, "CODE");
  EXPECT_EQ(m.VarType(), varInteger);
  EXPECT_EQ(VarToInt32(m), 42);
  // Without conversion the stored text comes out.
  char text[21] = {};
  rs->GetField(code, Rec(*rs), text, len, false, blank);
  EXPECT_STREQ(text, "42");
}

TEST_F(MappingTest, AFailedReadNamesTheFieldAndTheValue) {
  setup = [](TFakeRecordSet& rs) { NameRule(rs.MapRules, "CODE", dtInt32); };
  auto rs = Open("abc");
  // The target is preset so that the check after the error can tell that a failed conversion wrote
  // nothing to it.
  Int32 v = 7;
  Word len = 5;
  bool blank = true;
  const std::string message = MessageOf<EDataMappingError>(
      [&] { rs->GetField(Field(*rs, "CODE"), Rec(*rs), &v, len, true, blank); });
  EXPECT_EQ(message, "Field: CODE\r\nabc is an invalid integer value");
  EXPECT_EQ(v, 7);
  // Reading through a Variant fails with the same text as reading into a buffer.
  EXPECT_EQ(MessageOf<EDataMappingError>([&] { Mapped(*rs, "CODE"); }), message);
}

TEST_F(MappingTest, IgnoredErrorsGiveTheSubstituteValue) {
  // The last argument makes the rule ignore errors: "abc" reads as 0 where the test above gets an
  // exception.
  setup = [](TFakeRecordSet& rs) { NameRule(rs.MapRules, "CODE", dtInt32, -1, true); };
  auto rs = Open("abc");
  EXPECT_EQ(VarToInt32(Mapped(*rs, "CODE")), 0);
}

TEST_F(MappingTest, WritesConvertBackAndARefusedValueChangesNothing) {
  setup = [](TFakeRecordSet& rs) {
    NameRule(rs.MapRules, "CODE", dtInt32);
    NameRule(rs.MapRules, "NUM", dtString, 6);
  };
  auto rs = Open("42");
  TNyFieldDesc* code = Field(*rs, "CODE");
  TNyFieldDesc* num = Field(*rs, "NUM");
  EXPECT_EQ(num->GetLength(), 6);
  void* rec = Rec(*rs);
  // An integer is written without a length. Converted back it becomes the two characters "-7", so
  // the record holds 2 in the length word at Offset and the zero-terminated text at DataOffset.
  const Int32 seven = -7;
  rs->PutField(code, rec, &seven, 0, true);
  EXPECT_EQ(Load<Word>(PtrOffset(rec, code->Offset)), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(PtrOffset(rec, code->DataOffset))), "-7");
  // NUM goes the other way: text of an explicit length comes in and four bytes of integer are
  // stored.
  rs->PutField(num, rec, "1234", 4, true);
  EXPECT_EQ(Load<Int32>(PtrOffset(rec, num->DataOffset)), 1234);
  EXPECT_EQ(MessageOf<EDataMappingError>([&] { rs->PutField(num, rec, "12x", 3, true); }),
            "Field: NUM\r\n12x is an invalid integer value");
  // The conversion fails before the record is touched, so 1234 from the previous write remains and
  // the field does not become null.
  EXPECT_EQ(Load<Int32>(PtrOffset(rec, num->DataOffset)), 1234);
  EXPECT_FALSE(rs->GetNull(num, rec));
}

TEST_F(MappingTest, MappedLengthFromTheRuleOrTheConverter) {
  setup = [](TFakeRecordSet& rs) {
    NameRule(rs.MapRules, "NUM", dtString);        // no length: 32 characters
    NameRule(rs.MapRules, "CODE", dtWideString);   // the converter keeps the length
    NameRule(rs.MapRules, "STAMP", dtString, 12);  // the rule's
  };
  auto rs = Open("42");
  EXPECT_EQ(Field(*rs, "NUM")->GetLength(), 32);
  // Length describes the stored integer and stays 0; GetLength gives the mapped length. Buffers
  // for converted values must be sized by the latter.
  EXPECT_EQ(Field(*rs, "NUM")->Length, 0);
  EXPECT_EQ(Field(*rs, "CODE")->GetLength(), 20);
  EXPECT_EQ(Field(*rs, "STAMP")->GetLength(), 12);
  // The stored integer has no length word, but the string it maps to does, so this has to be told
  // apart from the stored type's own property.
  EXPECT_TRUE(Field(*rs, "NUM")->MappedHasValueLen);
  EXPECT_EQ(VarToStr(Mapped(*rs, "NUM")), "5");
  EXPECT_EQ(VarToWideStr(Mapped(*rs, "CODE")), u"42");
  // The text is cut to the mapped length only when the rule asks to ignore errors.
  EXPECT_EQ(MessageOf<EDataMappingError>([&] { Mapped(*rs, "STAMP"); }),
            "Field: STAMP\r\nString value is too long: 2024-01-05 10:20:30");
}

TEST_F(MappingTest, DatesTravelInTheirCompactForms) {
  setup = [](TFakeRecordSet& rs) {
    NameRule(rs.MapRules, "STAMP", dtDateTime);
    NameRule(rs.MapRules, "WHEN", dtString, 19);
  };
  auto rs = Open();
  const TDateTime when = EncodeDate(2024, 1, 5) + EncodeTime(10, 20, 30, 0);
  // 2024-01-05 is day 738890 counted from 0001-01-01 as day 1.
  const double msecs = 738890.0 * 86400000 + (10 * 3600 + 20 * 60 + 30) * 1000.0;
  double got = 0;
  Word len = 0;
  bool blank = true;
  // The comparison can be exact: the compact form is a whole number of milliseconds, and a double
  // holds whole numbers of this size without rounding.
  rs->GetField(Field(*rs, "STAMP"), Rec(*rs), &got, len, true, blank);
  EXPECT_EQ(got, msecs);
  const Variant v = Mapped(*rs, "STAMP");
  EXPECT_EQ(v.VarType(), varDate);
  // As a Variant the value is in days again, where the time is a binary fraction, hence the
  // tolerance.
  EXPECT_NEAR(VarToDateTime(v), when, 1e-9);
  // The text has 19 characters and just fits the length given in the rule.
  EXPECT_EQ(VarToStr(Mapped(*rs, "WHEN")), "2024-01-05 10:20:30");

  // Written back through the compact form into the record's own representation.
  const double later = msecs + 1000;
  rs->PutField(Field(*rs, "STAMP"), Rec(*rs), &later, 0, true);
  // The record holds STAMP as text, so the extra second has survived a conversion to text and
  // back.
  rs->GetField(Field(*rs, "STAMP"), Rec(*rs), &got, len, true, blank);
  EXPECT_EQ(got, later);
}

TEST(MappingDates, ReadAndWriteDateTimeValue) {
  TFakeRecordSet rs;
  const TDateTime when = EncodeDate(2024, 1, 5) + EncodeTime(10, 20, 30, 250);
  // The compact date is a day number and the compact time the milliseconds since midnight:
  // 10:20:30.250 is 37230 seconds, so 37230250. A date-time joins them as days times 86400000 plus
  // the time.
  struct {
    Word type;
    double stored;
    Int64 compact;
  } cases[] = {
      {dtDate, EncodeDate(2024, 1, 5), 738890},
      {dtTime, EncodeTime(10, 20, 30, 250), 37230250},
      {dtDateTime, when, 738890LL * 86400000 + 37230250},
  };
  for (const auto& c : cases) {
    double slot = c.stored;
    // For the three date types the result is a newly allocated buffer, which the caller has to
    // release with FreeHGlobal. Date and time are stored there as Int32, the date-time as a
    // double.
    void* buf = rs.ReadDateTimeValue(&slot, c.type, false, true);
    ASSERT_NE(buf, &slot);
    if (c.type == dtDateTime)
      EXPECT_EQ(Load<double>(buf), double(c.compact));
    else
      EXPECT_EQ(Load<Int32>(buf), c.compact);
    double back = 0;
    rs.WriteDateTimeValue(buf, &back, c.type, false);
    // The tolerance of 1e-9 days is about 0.09 milliseconds, so a value off by a single
    // millisecond would fail.
    EXPECT_NEAR(back, c.stored, 1e-9);
    Marshal::FreeHGlobal(buf);
  }
  Int32 other = 5;
  // Other types need no conversion and the same pointer comes back. There is then no buffer to
  // release, so callers must compare the pointers before freeing.
  EXPECT_EQ(rs.ReadDateTimeValue(&other, dtInt32, false, true), &other);
}

// ---------------------------------------------------------------------------------------------
// Encrypted fields

class EncryptedFieldsTest : public MappingTest {
 protected:
  // The password must be set before Encrypted is called or a record set decrypts with this
  // encryptor.
  void SetUp() override { encryptor.SetPassword("field secret"); }
  std::string Encrypted(const std::string& plain) {
    UInt32 len = UInt32(plain.size());
    return std::string(VarToStr(encryptor.EncryptValue(plain.data(), dtString, len)));
  }
  TNyEncryptor encryptor;
};

TEST_F(EncryptedFieldsTest, AnEncryptedTextIsPlainAfterTheFetch) {
  const std::string secret = Encrypted("top secret");
  TFakeResult r = MappingRows("plain");
  // The encrypted text carries a header besides the data, so the column is widened from 20 to make
  // room for it. The rows are then plain text, encrypted text and null.
  r.Columns[0].Length = 200;
  r.Rows.push_back(r.Rows[0]);
  r.Rows[1][0] = Variant(AnsiString(secret));
  r.Rows.push_back(r.Rows[0]);
  r.Rows[2][0] = Variant::Null();
  conn.Engine.Results[Query] = r;
  auto rs = NewRecordSet(conn, Query);
  // Both the encryptor and the field list must be set before opening, when fields are marked and
  // rows are decrypted. The list finds CODE by the lower-case name.
  rs->Encryptor = &encryptor;
  rs->SetProp(prEncryptedFields, "code");
  rs->SetProp(prFetchAll, true);
  rs->Open();
  TNyFieldDesc* code = Field(*rs, "CODE");
  EXPECT_TRUE(code->IsEncrypted());
  EXPECT_EQ(code->EncryptedBit, 1);  // byte 0, mask 1
  EXPECT_EQ(rs->GetFetchConverter("CODE", dbFakeReal, 0, 0), nullptr);

  rs->SetToBegin();
  rs->GetNextRecord(nullptr);  // a value without the encryptor's header stays as fetched
  EXPECT_EQ(VarToStr(Mapped(*rs, "CODE")), "plain");
  // The bit belongs to the value in this record, not to the field: CODE is an encrypted field, yet
  // this row's value arrived plain.
  EXPECT_FALSE(rs->GetEncryptedBit(code, Rec(*rs)));

  rs->GetNextRecord(nullptr);
  void* rec = Rec(*rs);
  // Length and data are those of the decrypted text, ten characters and the closing zero, not of
  // the longer text that was fetched.
  EXPECT_EQ(Load<Word>(PtrOffset(rec, code->Offset)), 10);
  EXPECT_EQ(std::memcmp(PtrOffset(rec, code->DataOffset), "top secret", 11), 0);  // with its 0
  EXPECT_TRUE(rs->GetEncryptedBit(code, rec));

  rs->GetNextRecord(nullptr);
  EXPECT_TRUE(rs->GetNull(code, Rec(*rs)));
  EXPECT_FALSE(rs->GetEncryptedBit(code, Rec(*rs)));
  // A value the user writes is plain.
  rs->PutField(code, Rec(*rs), "new", 3, false);
  // The row came in as null with its bit off. Writing a value turns the bit on and setting null
  // turns it off again, so the bit follows the value through edits.
  EXPECT_TRUE(rs->GetEncryptedBit(code, Rec(*rs)));
  rs->SetNull(code, Rec(*rs), true);
  EXPECT_FALSE(rs->GetEncryptedBit(code, Rec(*rs)));
}

TEST_F(EncryptedFieldsTest, AFieldThatCannotBeEncryptedIsRefused) {
  conn.Engine.Results[Query] = MappingRows("x");
  auto rs = NewRecordSet(conn, Query);
  rs->Encryptor = &encryptor;
  // CODE is acceptable as text, but one unsuitable field in the list is enough to make opening
  // fail.
  rs->SetProp(prEncryptedFields, "CODE; NUM");
  EXPECT_EQ(MessageOf([&] { rs->Open(); }), "Data type can't be encrypted: FAKE_INT");
  EXPECT_FALSE(rs->Active);
  // Without an encryptor the list means nothing.
  rs->Encryptor = nullptr;
  // The failed open leaves the record set closed and fit to be opened again.
  rs->Open();
  EXPECT_FALSE(Field(*rs, "NUM")->IsEncrypted());
}

}  // namespace
