/*
 * Pins down how database types are registered and looked up, and how mapping rules are validated,
 * stored, found and copied. The rule tests first put four type codes into the shared
 * DBTypeInfos(), because adding a rule checks its code and bounds against that table; the registry
 * test fills a table of its own. In rules and case tables alike, -1 stands for a bound or value
 * that is not given, and type code 0 for no type. AddDBTypeRule returns a pointer into the
 * collection, so the lookup tests can tell which rule was found by comparing pointers.
 */
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "memdata/MemData_Types.h"
#include "typemap/NyDataTypeMap.h"

namespace {

// A manager with default formats, and a rule collection bound to it, as a provider's would be.
class TFormatManager : public TConverterManager {
 public:
  AnsiString GetDefaultDateFormat() const override { return "dd.mm.yyyy"; }
  AnsiString GetDefaultTimeFormat() const override { return "hh:nn"; }
  AnsiString GetDefaultDateTimeFormat() const override { return "dd.mm.yyyy hh:nn"; }
};

// Supplies the manager at class level. The function-local static is built on the first call and
// outlives the rule collections, so callers get a pointer they must not delete.
class TTestMapRulesClass : public TNyMapRulesClass {
 public:
  using TNyMapRulesClass::TNyMapRulesClass;
  TConverterManager* GetConverterManager() const override {
    static TFormatManager manager;
    return &manager;
  }
};

// Joins the collection to the metaclass above. The constructor passes on the rule class named by
// that metaclass, and the default formats are taken from the manager the metaclass returns.
class TTestMapRules : public TNyMapRules {
  NY_CLASS_META(TTestMapRules, TNyMapRules, TTestMapRulesClass)
 public:
  TTestMapRules() : TNyMapRules(StaticClass()->GetMapRuleClass()) {}
};
NY_CLASS_IMPL(TTestMapRules, TNyMapRules)

// Codes of a provider range; registering twice is harmless, so every test may do it.
constexpr Word dbChar = 601, dbInteger = 609, dbNumeric = 615, dbOther = 710;

// The two flags say whether a length and a scale may be given: Char takes a length but no scale,
// Integer neither, Numeric both. The validation messages expected below depend on these flags.
void RegisterTestTypes() {
  TDBTypeInfos& r = DBTypeInfos();
  r.Add(dbChar, "Char", true, false);
  r.Add(dbInteger, "Integer", false, false);
  r.Add(dbNumeric, "Numeric", true, true);
  r.Add(dbOther, "Char", true, false);  // the same name in another provider's range
}

// Registers before each test, so a test also works when it is run alone or in another order.
class MapRulesTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTestTypes(); }
};

}  // namespace

TEST(DBTypeInfosTest, FirstRegistrationWinsAndLookupsFollowRegistrationOrder) {
  // A local table keeps the expected count of 3 independent of what other tests put into the
  // shared one.
  TDBTypeInfos r;
  r.Add(615, "Numeric", true, true);
  // The code 615 is taken already, so this call is dropped as a whole: neither the name nor the
  // flags of the first entry change, and "Decimal" can't be found later.
  r.Add(615, "Decimal", false, false);
  r.Add(601, "Char", true, false);
  r.Add(701, "char", true, false);
  ASSERT_EQ(r.Count(), 3);
  EXPECT_EQ(r.FindTypeInfo(615)->Name, "Numeric");
  EXPECT_TRUE(r.FindTypeInfo(615)->ScaleAllowed);
  // The base is the start of the hundred the code lies in, so 615 gives 600.
  EXPECT_EQ(r.FindTypeInfo(615)->GetDBTypeBase(), 600);
  EXPECT_EQ(r.FindTypeInfo(999), nullptr);

  // The name is compared without surrounding blanks and without regard to case. Base 0 searches
  // all ranges, so 601 is found ahead of 701 because it was registered earlier.
  EXPECT_EQ(r.FindTypeInfoByName("  CHAR\t", 0)->DBType, 601);
  // Base 700 limits the search to that range: 601 is passed over although it comes first, and
  // Numeric, known only as 615, gives null.
  EXPECT_EQ(r.FindTypeInfoByName("Char", 700)->DBType, 701);
  EXPECT_EQ(r.FindTypeInfoByName("Numeric", 700), nullptr);
  EXPECT_EQ(r.FindTypeInfoByName("Decimal", 0), nullptr);

  // The index follows the registration order, so 0 is the entry for 615.
  r.Delete(0);
  EXPECT_EQ(r.FindTypeInfo(615), nullptr);
  r.Clear();
  EXPECT_EQ(r.Count(), 0);
}

struct CheckCase {
  Word dbType;
  Int32 lengthMin, lengthMax, scaleMin, scaleMax;
  // Decides what type code 0 means: an error when true, acceptable when false.
  bool required;
  const char* message;  // nullptr: acceptable
};

class CheckDBTypeMappingTest : public ::testing::TestWithParam<CheckCase> {
 protected:
  void SetUp() override { RegisterTestTypes(); }
};

TEST_P(CheckDBTypeMappingTest, GivesTheFirstFailingCheck) {
  const CheckCase& c = GetParam();
  // The failed check is handed back as an object and not thrown; null means the description is
  // acceptable.
  std::unique_ptr<EInvalidDBTypeMapping> e = DBTypeInfos().CheckDBTypeMapping(
      c.dbType, c.lengthMin, c.lengthMax, c.scaleMin, c.scaleMax, c.required);
  if (!c.message) {
    EXPECT_EQ(e, nullptr);
  } else {
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Message, c.message);
  }
}

// The Integer case with both a length and a scale expects the length message, which fixes the
// order of the two checks. One given bound is enough to fail, as with a lone maximum scale of 3
// for Char. Code 698 is refused even when no type is required, while code 0 then passes with
// bounds set, as there is no type to check them against.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckDBTypeMappingTest,
    ::testing::Values(CheckCase{0, -1, -1, -1, -1, true, "Database type is not defined"},
                      CheckCase{0, 5, -1, 2, -1, false, nullptr},
                      CheckCase{698, -1, -1, -1, -1, false, "Unsupported database type: 698"},
                      CheckCase{dbChar, 1, 255, -1, -1, true, nullptr},
                      CheckCase{dbChar, 1, 255, 2, -1, true,
                                "Scale can't be specified for the \"Char\" database type"},
                      CheckCase{dbChar, -1, -1, -1, 3, false,
                                "Scale can't be specified for the \"Char\" database type"},
                      CheckCase{dbInteger, -1, 10, 2, 2, true,
                                "Length can't be specified for the \"Integer\" database type"},
                      CheckCase{dbInteger, -1, -1, -1, -1, true, nullptr},
                      CheckCase{dbNumeric, 1, 18, 0, 4, true, nullptr}));

// Type code 0 in a rule with a field name means any type. The name has to match as a whole, so
// "IDX" is not found by a rule for "ID".
TEST_F(MapRulesTest, FieldRuleWithoutTypeMatchesTheFieldOfAnyTypeIgnoringCase) {
  TNyMapRules rules;
  rules.AddDBTypeRule("ID", 0, -1, -1, -1, -1, dtInt64, -1, -1, false, "");
  EXPECT_NE(rules.FindFieldRule("id", dbChar, 20, -1), nullptr);
  EXPECT_NE(rules.FindFieldRule("Id", dbNumeric, -1, -1), nullptr);
  EXPECT_EQ(rules.FindFieldRule("IDX", dbChar, 20, -1), nullptr);
  // Without a type it is no type rule.
  EXPECT_EQ(rules.FindDBTypeRule(dbChar, 20, -1), nullptr);
}

TEST_F(MapRulesTest, FieldRuleWithTypeMatchesOnlyThatType) {
  TNyMapRules rules;
  rules.AddDBTypeRule("ID", dbInteger, -1, -1, -1, -1, dtInt64, -1, -1, false, "");
  EXPECT_NE(rules.FindFieldRule("id", dbInteger, -1, -1), nullptr);
  EXPECT_EQ(rules.FindFieldRule("id", dbNumeric, -1, -1), nullptr);
}

TEST_F(MapRulesTest, TypeRuleIsFoundForEveryFieldOfItsTypeInItsRanges) {
  TNyMapRules rules;
  // The rule names a field, yet the lookup by type finds it, since that lookup does not consider
  // the name.
  rules.AddDBTypeRule("ID", dbNumeric, 1, 10, -1, -1, dtInt32, -1, -1, false, "");
  EXPECT_NE(rules.FindDBTypeRule(dbNumeric, 10, -1), nullptr);
  // An unknown length can't fall outside the range 1 to 10, so it matches; 11 is the first length
  // above it.
  EXPECT_NE(rules.FindDBTypeRule(dbNumeric, -1, -1), nullptr);
  EXPECT_EQ(rules.FindDBTypeRule(dbNumeric, 11, -1), nullptr);
  EXPECT_EQ(rules.FindDBTypeRule(dbChar, 5, -1), nullptr);
}

TEST_F(MapRulesTest, FirstMatchingRuleWins) {
  TNyMapRules rules;
  // The narrow rule has to be added before the wide one, which would otherwise catch every
  // Numeric. Length 5 with scale 0 fits 1..9 and 0..0; scale 2 or length 12 falls through to the
  // wide rule.
  TNyMapRule* narrow = rules.AddDBTypeRule("", dbNumeric, 1, 9, 0, 0, dtInt32, -1, -1, false, "");
  TNyMapRule* wide =
      rules.AddDBTypeRule("", dbNumeric, -1, -1, -1, -1, dtFMTBCD, -1, -1, false, "");
  EXPECT_EQ(rules.FindDBTypeRule(dbNumeric, 5, 0), narrow);
  EXPECT_EQ(rules.FindDBTypeRule(dbNumeric, 5, 2), wide);
  EXPECT_EQ(rules.FindDBTypeRule(dbNumeric, 12, 0), wide);
}

struct MatchCase {
  Int32 lengthMin, lengthMax, scaleMin, scaleMax;
  Int32 length, scale;
  bool matches;
};

class MatchesDBTypeTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchesDBTypeTest, ChecksBothRangesOnlyWhenGiven) {
  const MatchCase& c = GetParam();
  // The rule is filled by hand and belongs to no collection, so nothing has to be registered for
  // this test.
  TNyMapRule rule;
  rule.DBType = dbNumeric;
  rule.DBLengthMin = c.lengthMin;
  rule.DBLengthMax = c.lengthMax;
  rule.DBScaleMin = c.scaleMin;
  rule.DBScaleMax = c.scaleMax;
  EXPECT_EQ(TMapRules::MatchesDBType(rule, dbNumeric, c.length, c.scale), c.matches);
  // Another type code fails whatever the ranges say.
  EXPECT_FALSE(TMapRules::MatchesDBType(rule, dbChar, c.length, c.scale));
}

// Both bounds are inclusive: a minimum of 10 refuses 9 and takes 10, a maximum of 20 takes 20 and
// refuses 21. A length or scale of -1 passes any range.
INSTANTIATE_TEST_SUITE_P(Cases, MatchesDBTypeTest,
                         ::testing::Values(MatchCase{10, -1, -1, -1, 9, -1, false},
                                           MatchCase{10, -1, -1, -1, 10, -1, true},
                                           MatchCase{10, 20, -1, -1, -1, -1, true},
                                           MatchCase{-1, 20, -1, -1, 21, 0, false},
                                           MatchCase{-1, 20, -1, -1, 20, 0, true},
                                           MatchCase{-1, -1, 2, 4, 5, 1, false},
                                           MatchCase{-1, -1, 2, 4, 5, 5, false},
                                           MatchCase{-1, -1, 2, 4, 5, 3, true},
                                           MatchCase{-1, -1, 2, 4, 5, -1, true}));

TEST_F(MapRulesTest, InvalidRuleRaisesUnlessInvalidRulesAreIgnored) {
  TNyMapRules rules;
  EXPECT_TRUE(rules.Enabled);
  EXPECT_FALSE(rules.IgnoreInvalidRules);
  try {
    rules.AddDBTypeRule("", 0, -1, -1, -1, -1, dtInt32, -1, -1, false, "");
    FAIL() << "no exception";
  } catch (const EInvalidDBTypeMapping& e) {
    EXPECT_EQ(e.Message, "Database type is not defined");
  }
  EXPECT_THROW(rules.AddDBTypeRule("", dbInteger, 1, 2, -1, -1, dtInt32, -1, -1, false, ""),
               EInvalidDBTypeMapping);
  // A refused rule leaves nothing behind in the collection.
  EXPECT_EQ(rules.Count(), 0);

  rules.IgnoreInvalidRules = true;
  // With the flag set, refusal shows only as a null result, so a caller has to test the pointer
  // before using it.
  EXPECT_EQ(rules.AddDBTypeRule("", 0, -1, -1, -1, -1, dtInt32, -1, -1, false, ""), nullptr);
  EXPECT_EQ(rules.Count(), 0);
  // A field name is enough to identify the column, so code 0 is valid here although it was refused
  // above with an empty name.
  EXPECT_NE(rules.AddDBTypeRule("PRICE", 0, -1, -1, -1, -1, dtInt32, -1, -1, false, ""), nullptr);
  EXPECT_EQ(rules.Count(), 1);
}

TEST_F(MapRulesTest, AddedRuleCarriesEveryValue) {
  TNyMapRules rules;
  // The six numbers 1, 18, 0, 4, 20 and 2 all differ, so two arguments stored in each other's
  // place would be noticed.
  TNyMapRule* r =
      rules.AddDBTypeRule("AMOUNT", dbNumeric, 1, 18, 0, 4, dtFMTBCD, 20, 2, true, "0.00");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(rules.Items(0), r);
  EXPECT_EQ(r->FieldName, "AMOUNT");
  EXPECT_EQ(r->DBType, dbNumeric);
  EXPECT_EQ(r->DBLengthMin, 1);
  EXPECT_EQ(r->DBLengthMax, 18);
  EXPECT_EQ(r->DBScaleMin, 0);
  EXPECT_EQ(r->DBScaleMax, 4);
  EXPECT_EQ(r->FieldType, dtFMTBCD);
  EXPECT_EQ(r->FieldLength, 20);
  EXPECT_EQ(r->FieldScale, 2);
  EXPECT_TRUE(r->IgnoreErrors);
  EXPECT_EQ(r->Format, "0.00");
  EXPECT_EQ(r->GetDBTypeBase(), 600);
}

TEST_F(MapRulesTest, BaseCollectionHasNoManager) {
  TNyMapRules rules;
  try {
    rules.GetConverterManager();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "The TNyMapRules.GetConverterManager function must be overriden");
  }
  // Only date and time rules without a format ask the manager.
  EXPECT_NE(rules.AddDBTypeRule("", dbInteger, -1, -1, -1, -1, dtInt32, -1, -1, false, ""),
            nullptr);
  EXPECT_NE(rules.AddDBTypeRule("D", 0, -1, -1, -1, -1, dtDate, -1, -1, false, "yyyy"), nullptr);
  // An empty date format sends the call to the manager, and the exception raised there leaves the
  // rule out: the count stays at the two rules added before.
  EXPECT_THROW(rules.AddDBTypeRule("D", 0, -1, -1, -1, -1, dtDate, -1, -1, false, ""), Exception);
  EXPECT_EQ(rules.Count(), 2);
}

struct FormatCase {
  Word fieldType;
  const char* given;
  const char* expected;
};

class DefaultFormatTest : public ::testing::TestWithParam<FormatCase> {
 protected:
  void SetUp() override { RegisterTestTypes(); }
};

TEST_P(DefaultFormatTest, TakesTheManagersDefaultForDateAndTimeTypes) {
  const FormatCase& c = GetParam();
  TTestMapRules rules;
  // The Char type is given no bounds, so validation passes and the outcome depends on the field
  // type and the format alone.
  TNyMapRule* r =
      rules.AddDBTypeRule("", dbChar, -1, -1, -1, -1, c.fieldType, -1, -1, true, c.given);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Format, c.expected);
}

// Both timestamp types share the date-time default. A given format is kept as it is, and types
// that are neither date nor time keep their empty one.
INSTANTIATE_TEST_SUITE_P(Cases, DefaultFormatTest,
                         ::testing::Values(FormatCase{dtDate, "", "dd.mm.yyyy"},
                                           FormatCase{dtTime, "", "hh:nn"},
                                           FormatCase{dtDateTime, "", "dd.mm.yyyy hh:nn"},
                                           FormatCase{dtSQLTimeStamp, "", "dd.mm.yyyy hh:nn"},
                                           FormatCase{dtSQLTimeStampOffset, "", "dd.mm.yyyy hh:nn"},
                                           FormatCase{dtDate, "yyyy", "yyyy"},
                                           FormatCase{dtString, "", ""},
                                           FormatCase{dtInt32, "", ""}));

TEST_F(MapRulesTest, DateRuleKeepsEmptyFormatWithAManagerWithoutDefaults) {
  TConverterManager manager;
  TNyMapRules rules;
  TNyMapRule rule;
  rule.FieldType = dtDate;
  // Starts with a value that can't be the result, to show that the call overwrites it.
  AnsiString format = "x";
  // The base manager answers empty defaults.
  EXPECT_EQ(manager.GetDefaultDateFormat(), "");
  EXPECT_EQ(manager.GetDefaultDateTimeFormat(), "");
  EXPECT_EQ(manager.GetDBTypeBase(), 0);
  // For a date rule the last argument ends up in the format, with no manager involved.
  rules.GetDefaultFormat(format, rule, "hh");
  EXPECT_EQ(format, "hh");
}

TEST(MapRuleTest, AssignCopiesEveryFieldAndFieldTypeBetweenNyRules) {
  TNyMapRule a;
  a.FieldName = "X";
  a.DBType = 615;
  a.DBLengthMin = 1;
  a.DBLengthMax = 2;
  a.DBScaleMin = 3;
  a.DBScaleMax = 4;
  a.FieldLength = 5;
  a.FieldScale = 6;
  a.Format = "f";
  a.IgnoreErrors = true;
  a.FieldType = dtInt16;

  TNyMapRule b;
  // Lengths and scales start at -1 and not at 0, because 0 is a real scale bound.
  EXPECT_EQ(b.FieldType, 0);
  EXPECT_EQ(b.DBLengthMin, -1);
  EXPECT_EQ(b.FieldScale, -1);
  b.Assign(&a);
  EXPECT_EQ(b.FieldName, "X");
  EXPECT_EQ(b.DBType, 615);
  EXPECT_EQ(b.DBLengthMin, 1);
  EXPECT_EQ(b.DBLengthMax, 2);
  EXPECT_EQ(b.DBScaleMin, 3);
  EXPECT_EQ(b.DBScaleMax, 4);
  EXPECT_EQ(b.FieldLength, 5);
  EXPECT_EQ(b.FieldScale, 6);
  EXPECT_EQ(b.Format, "f");
  EXPECT_TRUE(b.IgnoreErrors);
  EXPECT_EQ(b.FieldType, dtInt16);

  // A detour through the base type carries the common fields, such as the maximum scale of 4, but
  // loses the field type.
  TMapRule plain;
  plain.Assign(&a);
  EXPECT_EQ(plain.DBScaleMax, 4);
  TNyMapRule back;
  back.Assign(&plain);  // a plain rule has no FieldType to give
  EXPECT_EQ(back.DBScaleMax, 4);
  EXPECT_EQ(back.FieldType, 0);
}

TEST_F(MapRulesTest, VersionMovesWithEveryChangeOfTheRules) {
  // A description made under the rules is kept while the version stands still.
  TNyMapRules rules;
  // Passes a field name because a rule with neither a name nor a type would be refused.
  const auto add = [&rules](const char* name) {
    return rules.AddDBTypeRule(name, 0, -1, -1, -1, -1, dtInt32, -1, -1, false, "");
  };
  // The steps share one collection and build on each other: the move needs the two rules added
  // before it, the deletion leaves one, and clearing empties the collection before the last
  // addition.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"add", [&] { add("A"); }},
      {"add another", [&] { add("B"); }},
      {"move", [&] { rules.Items(1)->SetIndex(0); }},
      {"delete", [&] { rules.Delete(0); }},
      {"clear", [&] { rules.Clear(); }},
      {"add after clear", [&] { add("A"); }},
  };
  for (const auto& [name, change] : changes) {
    const UInt64 before = rules.Version();
    change();
    // Only a difference is required, not a step of one, so a single change may move the version
    // further.
    EXPECT_NE(rules.Version(), before) << name;
  }
}
