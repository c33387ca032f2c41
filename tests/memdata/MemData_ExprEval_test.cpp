// Filter and constraint expressions evaluated against real records of a container: every field
// kind against literals, Null rules, patterns, arithmetic, functions, calculated fields and the
// constraint checks.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "core/NyTypes.h"
#include "memdata/MemData_Data.h"
#include "memdata/MemData_Expr.h"
#include "memdata/MemData_Fake.h"
#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"

namespace {

// One record with a value in every field the cases read (nul, ns, nflag and c stay null).
class ExprEval : public ::testing::Test {
 protected:
  ExprEval()
      : data({{"n", dtInt32},
              {"big", dtInt64},
              {"u8", dtUInt8},
              {"f", dtFloat, 0, 4},
              {"cur", dtCurrency},
              {"s", dtString, 20},
              {"xs", dtExtString, 20},
              {"q", dtString, 20},
              {"p", dtString, 20},
              {"es", dtString, 20},
              {"ns", dtString, 20},
              {"w", dtWideString, 20},
              {"d", dtDate},
              {"dt", dtDateTime},
              {"t", dtTime},
              {"flag", dtBool},
              {"off", dtBool},
              {"nflag", dtBool},
              {"nul", dtInt32},
              {"c", dtInt32, 0, 0, false, fdkCalculated},
              {"ic", dtString, 20, 0, false, fdkInternalCalc}}) {
    // The layout comes first: the record buffer and the Put calls below depend on the sizes and
    // offsets it sets.
    data.InitRecordLayout();
    rec = std::make_unique<TTestRecord>(data);
    Put("n", Variant(Int32(7)));
    // Does not fit in 32 bits, so a comparison that narrowed the value would give wrong answers.
    Put("big", Variant(Int64(5000000000)));
    Put("u8", Variant(Byte(200)));
    Put("f", Variant(2.5));
    Put("cur", Variant(12.5));
    Put("s", Variant("Apple"));
    Put("xs", Variant("Banana"));
    Put("q", Variant("it's"));
    Put("p", Variant("  pad  "));
    Put("es", Variant(""));
    Put("w", Variant(UTF8Decode("Grüße")));
    Put("d", Variant::FromDateTime(EncodeDate(2024, 3, 5)));
    // A date-time is a day number plus a fraction of a day, so date and time can simply be added.
    Put("dt", Variant::FromDateTime(EncodeDate(2024, 3, 5) + EncodeTime(13, 45, 30, 0)));
    Put("t", Variant::FromDateTime(EncodeTime(13, 45, 30, 0)));
    Put("flag", Variant(true));
    Put("off", Variant(false));
    // The owner fills the calculated area; here it starts out null.
    data.SetNull(F("c"), R(), true);
    data.SetNull(F("ic"), R(), true);
  }

  TFieldDesc* F(const char* name) { return data.FindField(name); }
  void* R() { return rec->Buf(); }
  // Storing a value also clears the null indicator of the field, which later lets c go from null
  // to 40.
  void Put(const char* name, const Variant& v) { data.PutFieldAsVariant(F(name), R(), v); }
  Variant Get(const char* name) {
    Variant v;
    data.GetFieldAsVariant(F(name), R(), v);
    return v;
  }

  // The value of a filter text on the record.
  Variant Ev(const std::string& text, bool* usesCalc = nullptr) {
    // The filter and its expression tree live only for this call; the result is returned by value
    // and does not depend on them.
    TFilter filter(&data, text);
    filter.Parse();
    EXPECT_NE(filter.Root, nullptr) << text;
    if (!filter.Root) return Variant();
    // Eval finds field values through this pointer, so it has to be set before the tree is
    // evaluated.
    data.EvalRecordBuffer = R();
    bool calc = false;
    Variant v = data.Eval(filter.Root, calc);
    if (usesCalc) *usesCalc = calc;
    return v;
  }
  // How the store takes it: a Boolean, False for Null.
  bool Keeps(const std::string& text) {
    // Requires a Boolean even where the answer is False, so a condition that yields Null or a
    // number is reported and not quietly taken as no match.
    const Variant v = Ev(text);
    EXPECT_TRUE(v.VarType() == varBoolean) << text << " gives type " << v.VarType();
    return !v.IsNull() && !v.IsEmpty() && VarToBoolean(v);
  }
  AnsiString ParseError(const std::string& text) {
    TFilter filter(&data, text);
    try {
      filter.Parse();
    } catch (const Exception& e) {
      // A failed parse must leave no partial tree behind. The text returned at the end differs
      // from the expected messages, so a parse that wrongly succeeds shows up in the comparison.
      EXPECT_EQ(filter.Root, nullptr);
      return e.Message;
    }
    return "(parsed)";
  }

  struct Case {
    const char* text;
    bool keeps;
  };
  void Check(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(Keeps(c.text), c.keeps) << c.text;
  }

  TFakeData data;
  std::unique_ptr<TTestRecord> rec;
};

TEST_F(ExprEval, NumbersAgainstLiterals) {
  // Operands of different types are compared by value: the byte 200 is greater than 199.5, and the
  // integer 7 greater than the float 2.5. BETWEEN includes both limits, so 7 lies between 1 and 7,
  // and NOT BETWEEN is its exact opposite.
  Check({
      {"n = 7", true},
      {"n <> 7", false},
      {"n > 6", true},
      {"n >= 7", true},
      {"n < 7", false},
      {"n <= 6", false},
      {"7 = n", true},
      {"big = 5000000000", true},
      {"big > 4999999999", true},
      {"big < 5000000001", true},
      {"u8 = 200", true},
      {"u8 > 199.5", true},
      {"f = 2.5", true},
      {"f > 2.4", true},
      {"f < 2.5", false},
      {"f = 2.50", true},
      {"cur = 12.5", true},
      {"cur >= 12.51", false},
      {"n = f", false},
      {"n > f", true},
      {"n BETWEEN 1 AND 7", true},
      {"n BETWEEN 8 AND 9", false},
      {"n NOT BETWEEN 8 AND 9", true},
      {"n NOT BETWEEN 1 AND 7", false},
  });
}

TEST_F(ExprEval, TextsArePatternsAndCaseSensitive) {
  // With texts, = and <> match patterns just like LIKE: % and * stand for any run of characters,
  // possibly empty, and _ for one, so 'A____' fits the five letters of Apple. A backslash makes
  // the next sign literal, so 'A\%' does not match. Ordering operators compare plain text, and a
  // doubled quote stands for one quote inside either kind of quotes.
  Check({
      {"s = 'Apple'", true},
      {"s = 'apple'", false},
      {"s = \"Apple\"", true},
      {"UPPER(s) = 'APPLE'", true},
      {"LOWER(s) = 'apple'", true},
      {"s = 'A%'", true},
      {"s = 'A*'", true},
      {"s = 'A\\%'", false},
      {"s = 'A____'", true},
      {"s <> 'A____'", false},
      {"s <> 'B%'", true},
      {"s LIKE 'Ap%e'", true},
      {"s LIKE '_pple'", true},
      {"s LIKE 'apple'", false},
      {"s NOT LIKE 'Ap%'", false},
      {"s NOT LIKE 'B%'", true},
      {"xs = 'Ban%'", true},
      {"xs LIKE '%nan%'", true},
      {"s > 'Apo'", true},
      {"s < 'apple'", true},
      {"s >= 'Apple'", true},
      {"q = 'it''s'", true},
      {"q = \"it''s\"", true},
      {"q = 'it_s'", true},
      {"es = ''", true},
      {"es = '%'", true},
      {"s = ''", false},
      {"w = 'Grüße'", true},
      {"w LIKE 'Gr_ße'", true},
      {"UPPER(w) = 'GRÜ%'", true},
      {"s + 'x' = 'Applex'", true},
  });
}

TEST_F(ExprEval, InLists) {
  // Elements are matched like the operands of =, so 'A%' in a list finds Apple, and one match is
  // enough to make NOT IN False. A quoted comma is an element of its own and does not split the
  // list, and a sign belongs to its number.
  Check({
      {"n IN (1, 7, 9)", true},
      {"n IN (1 2 3)", false},
      {"n NOT IN (1, 2)", true},
      {"n NOT IN (7)", false},
      {"n IN (-7, 7)", true},
      {"f IN (1, 2.5)", true},
      {"s IN ('B%', 'A%')", true},
      {"s IN ('B', 'C')", false},
      {"s NOT IN ('B', 'C')", true},
      {"s NOT IN ('B', 'Ap%')", false},
      {"s IN ('B', ',', 'Apple')", true},
      {"q IN ('x', 'it''s')", true},
      {"q NOT IN ('it''s')", false},
      {"q IN (\"it''s\")", true},
  });
}

TEST_F(ExprEval, DatesGivenAsText) {
  // Text is converted to a date when the other side is one, whichever side it stands on. A date
  // without a time means midnight, so dt, at 13:45:30, is not equal to '2024-03-05'.
  Check({
      {"d = '2024-03-05'", true},
      {"'2024-03-05' = d", true},
      {"d <> '2024-03-05'", false},
      {"d > '2024-03-04'", true},
      {"d < '2024-03-05'", false},
      {"d BETWEEN '2024-03-01' AND '2024-03-31'", true},
      {"d NOT BETWEEN '2024-03-01' AND '2024-03-31'", false},
      {"dt = '2024-03-05 13:45:30'", true},
      {"dt > '2024-03-05 13:45:29'", true},
      {"dt = '2024-03-05'", false},
      {"t = '13:45:30'", true},
      {"d IN ('2024-03-04', '2024-03-05')", true},
  });
  // Two dates are equal when they round to the same millisecond.
  Put("dt", Variant::FromDateTime(EncodeDate(2024, 3, 5) + EncodeTime(13, 45, 30, 0) +
                                  0.4 / MSecsPerDay));
  // The stored value is 0.4 ms past the second, which rounds to 0 ms. A plain comparison of the
  // two doubles would call them different.
  EXPECT_TRUE(Keeps("dt = '2024-03-05 13:45:30'"));
  // Text that is no date raises the conversion error of the platform.
  EXPECT_THROW(Ev("d = 'tomorrow'"), Exception);
}

TEST_F(ExprEval, BooleanFieldsCompareTruthValues) {
  // A number next to a Boolean field counts by being zero or not, so flag = 5 holds although True
  // is not stored as 5. A null Boolean is neither True nor False: nflag = FALSE fails, and only
  // the null tests find it.
  Check({
      {"flag = 1", true},
      {"flag = 0", false},
      {"flag = 5", true},
      {"flag = TRUE", true},
      {"flag <> FALSE", true},
      {"flag = 'True'", true},
      {"off = 0", true},
      {"off = FALSE", true},
      {"off = 1", false},
      {"nflag = NULL", true},
      {"nflag IS NULL", true},
      {"nflag = FALSE", false},
      {"nflag IS NOT NULL", false},
      {"flag AND n = 7", true},
      {"off OR n = 1", false},
      {"NOT off", true},
  });
}

TEST_F(ExprEval, NullTestsAndNullRules) {
  // = NULL works like IS NULL, unlike in standard SQL. An ordering with Null on either side is
  // False, so nul >= 0 and nul <= 0 both fail, and a Null must not be treated as 0. A function
  // passes Null through, so UPPER(ns) can still be tested for it.
  Check({
      {"nul IS NULL", true},
      {"nul IS NOT NULL", false},
      {"nul = NULL", true},
      {"nul > NULL", false},
      {"nul < 5", false},
      {"nul > 5", false},
      {"nul >= 0", false},
      {"nul <= 0", false},
      {"n > NULL", false},
      {"nul = 5", false},
      {"n IS NULL", false},
      {"n IS NOT NULL", true},
      {"ns IS NULL", true},
      {"ns IS NOT NULL", false},
      {"UPPER(ns) IS NULL", true},
      {"n = NULL", false},
  });
  // A Null result counts as False wherever it does not come from a calculated field.
  EXPECT_EQ(Ev("nul").VarType(), varBoolean);
  // The Null from the addition has been replaced by a Boolean False before Ev returns, so the
  // caller cannot tell it from a real False.
  EXPECT_FALSE(VarToBoolean(Ev("nul + 1")));
}

// An empty text is a value: only a missing one is Null.
TEST_F(ExprEval, EmptyTextIsNotNull) {
  // A null text matches no pattern, not even '%', and the negated forms simply turn that around:
  // ns NOT LIKE '%' and ns <> 'x' are True. Under the three-valued logic of standard SQL such
  // records would be dropped, so filters relying on this would change their result.
  Check({
      {"es IS NULL", false},
      {"es IS NOT NULL", true},
      {"es = NULL", false},
      {"s IS NULL", false},
      {"ns = ''", false},
      {"ns LIKE '%'", false},
      {"ns NOT LIKE '%'", true},
      {"ns <> 'x'", true},
  });
}

TEST_F(ExprEval, PrecedenceOfOperators) {
  // AND binds more tightly than OR, so the first case reads n = 1 OR (n = 7 AND f = 2.5); NOT
  // applies to the comparison behind it. Operators of equal rank group from the left: 7 - 2 - 3 is
  // 2, not 8. Division keeps its fraction even for integers: 7 / 2 * 4 = 3.5 * 4 = 14.
  Check({
      {"n = 1 OR n = 7 AND f = 2.5", true},
      {"(n = 1 OR n = 7) AND f = 3", false},
      {"n = 7 OR n = 1 AND f = 3", true},
      {"NOT n = 1 AND n = 7", true},
      {"NOT (n = 7 OR n = 1)", false},
      {"n + 1 * 2 = 9", true},
      {"(n + 1) * 2 = 16", true},
      {"n - 2 - 3 = 2", true},
      {"n - (2 - 3) = 8", true},
      {"n / 2 * 4 = 14", true},
      {"-n = -7", true},
      {"-n < 0", true},
      {"-(-n) = 7", true},
      {"+n = 7", true},
      {"n * f = 17.5", true},
      {"cur + 0.5 = 13", true},
      {"n / 2 = 3.5", true},
      {"NOT NOT s LIKE 'A%'", true},
  });
}

TEST_F(ExprEval, DivisionByZero) {
  // Dividing by zero raises nothing. 7 / 0 gives positive infinity, -7 / 0 negative infinity and 0
  // / 0 no number, each as a Single, so one such record does not break off the filtering.
  const Variant inf = Ev("n / 0");
  EXPECT_EQ(inf.VarType(), varSingle);
  EXPECT_TRUE(std::isinf(VarToDouble(inf)) && VarToDouble(inf) > 0);
  const Variant neg = Ev("-n / 0");
  EXPECT_TRUE(std::isinf(VarToDouble(neg)) && VarToDouble(neg) < 0);
  const Variant nan = Ev("(n - 7) / 0");
  EXPECT_EQ(nan.VarType(), varSingle);
  EXPECT_TRUE(std::isnan(VarToDouble(nan)));
  EXPECT_TRUE(Keeps("n / 0 > 1000000"));
  EXPECT_TRUE(Keeps("n / 0.0 > 1000000"));
  // A missing value divided by zero stays missing, it does not become an infinity.
  EXPECT_FALSE(Keeps("nul / 0 < 0"));
  EXPECT_FALSE(Keeps("nul / 0 > 0"));
}

TEST_F(ExprEval, DateAndTimeFunctions) {
  // The functions take date fields as well as text, which is converted first. A pure date has no
  // time part, so HOUR(d) is 0. DATE keeps the whole days and TIME the fraction, which is why each
  // equals the field holding just that part. The GETDATE case relies on the clock being past the
  // stored date.
  Check({
      {"YEAR(d) = 2024", true},
      {"MONTH(d) = 3", true},
      {"DAY(d) = 5", true},
      {"YEAR(dt) = 2024", true},
      {"HOUR(dt) = 13", true},
      {"MINUTE(dt) = 45", true},
      {"SECOND(dt) = 30", true},
      {"HOUR(t) = 13", true},
      {"MINUTE(t) = 45", true},
      {"HOUR(d) = 0", true},
      {"YEAR('2023-12-31') = 2023", true},
      {"MONTH('2023-12-31') = 12", true},
      {"HOUR('08:15:00') = 8", true},
      {"MINUTE('08:15:00') = 15", true},
      {"DATE(dt) = d", true},
      {"DATE(dt) = '2024-03-05'", true},
      {"TIME(dt) = t", true},
      {"DATE('2024-03-05') = d", true},
      {"TIME('13:45:30') = t", true},
      {"GETDATE > d", true},
  });
  // The parts come back as Word, not as Int32, which matters to code that looks at the type of the
  // result.
  EXPECT_EQ(Ev("YEAR(d)").VarType(), varWord);
  // GETDATE is no function argument.
  EXPECT_EQ(ParseError("YEAR(GETDATE) > 1"), "Illegal filter expression");
  EXPECT_THROW(Ev("YEAR('no date') = 1"), Exception);
}

TEST_F(ExprEval, StringFunctions) {
  // Positions start at 1: from 2, three characters of Apple are ppl. Without a length the rest is
  // taken, a length past the end is cut off, and a start past the end gives an empty text. On the
  // wide field characters are counted, not UTF-8 bytes, so position 3 of Grüße is ü.
  Check({
      {"TRIM(p) = 'pad'", true},
      {"TRIMLEFT(p) = 'pad  '", true},
      {"TRIMRIGHT(p) = '  pad'", true},
      {"p = 'pad'", false},
      {"SUBSTRING(s, 2, 3) = 'ppl'", true},
      {"SUBSTR(s, 2) = 'pple'", true},
      {"SUBSTRING(s, 4, 10) = 'le'", true},
      {"SUBSTRING(s, 9, 2) = ''", true},
      {"SUBSTRING(w, 3, 2) = 'üß'", true},
      {"UPPER(LOWER(s)) = 'APPLE'", true},
      {"UPPER(SUBSTRING(s, 1, 2)) = 'AP'", true},
      {"LOWER(TRIM(p)) = 'pad'", true},
      {"UPPER(s) LIKE 'APP%'", true},
      {"'APPLE' = UPPER(s)", true},
      {"UPPER('abc') = 'ABC'", true},
  });
  // Outside a comparison the function result is returned as text and is not turned into a Boolean.
  EXPECT_EQ(VarToStr(Ev("SUBSTRING(s, 2, 3)")), "ppl");
  EXPECT_EQ(VarToStr(Ev("TRIM(p)")), "pad");
  // A function on a missing value keeps it missing.
  EXPECT_TRUE(Ev("UPPER(ns)").IsNull());
  // Here the Null itself is returned, whereas the bare field nul and nul + 1 come back as False.
  EXPECT_TRUE(Ev("TRIM(ns)").IsNull());
  // A start that is a field name is no integer constant.
  EXPECT_THROW(Ev("SUBSTRING(s, n, 2) = 'a'"), Exception);
}

TEST_F(ExprEval, CalculatedFields) {
  bool calc = false;
  {
    TFilter filter(&data, "c IS NULL");
    filter.Parse();
    ASSERT_NE(filter.Root, nullptr);
    // The parser passes the mark from the operand up to the root. It can be read before any record
    // is evaluated, so a caller can tell whether calculated values are needed at all.
    EXPECT_TRUE(filter.Root->UsesCalcFields);
  }
  {
    TFilter filter(&data, "n = 7 AND s = 'A%'");
    filter.Parse();
    EXPECT_FALSE(filter.Root->UsesCalcFields);
  }
  {
    TFilter filter(&data, "ic = 'x'");
    filter.Parse();
    // A field of kind fdkInternalCalc sets the mark just like one of kind fdkCalculated.
    EXPECT_TRUE(filter.Root->UsesCalcFields);
  }
  // A Null calculated value survives, also through arithmetic.
  EXPECT_TRUE(Ev("c", &calc).IsNull());
  EXPECT_TRUE(calc);
  // The same sum on the stored field nul gives False. With a calculated operand the Null is kept
  // and reported together with the flag, so the caller can tell the two situations apart.
  EXPECT_TRUE(Ev("c + 1", &calc).IsNull());
  EXPECT_TRUE(calc);
  EXPECT_TRUE(Keeps("c IS NULL"));
  // A comparison turns the Null operand into a Boolean False, even for a calculated field.
  EXPECT_FALSE(Keeps("c > 0"));
  EXPECT_FALSE(Keeps("c + 1 = 0"));
  Ev("n = 7", &calc);
  EXPECT_FALSE(calc);

  Put("c", Variant(Int32(40)));
  Put("ic", Variant("calc"));
  // 40 + 7 = 47: calculated and stored fields mix freely once the calculated one has a value.
  Check({{"c = 40", true}, {"c + n = 47", true}, {"ic = 'ca%'", true}, {"c > n", true}});
  EXPECT_EQ(VarToInt32(Ev("c + 2")), 42);
}

TEST_F(ExprEval, FieldConstraintChecksTheNewValue) {
  TFieldConstraint range(&data, "VALUE > 0 AND VALUE < 100", "n out of range", F("n"), true);
  // The constructor has already parsed the text, so there is no separate Parse call as with a
  // filter.
  ASSERT_NE(range.Root, nullptr);
  EXPECT_FALSE(range.RefersToOtherFields);
  Int32 ok = 50, bad = 500;
  // The check gets the new value as raw data with its length, and VALUE stands for it. 50 lies
  // between 0 and 100 and passes; 500 raises the message given to the constraint.
  EXPECT_NO_THROW(data.CheckFieldConstraint(F("n"), R(), &ok, sizeof ok, &range));
  try {
    data.CheckFieldConstraint(F("n"), R(), &bad, sizeof bad, &range);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "n out of range");
  }
  // No data: a Null is being stored, and Null > 0 is False.
  EXPECT_THROW(data.CheckFieldConstraint(F("n"), R(), nullptr, 0, &range), Exception);
  // The record pointer is still in place although the check before it ended in an exception.
  EXPECT_EQ(data.EvalRecordBuffer, R());

  // PutField checks before it stores: the old value stays.
  F("n")->Constraint = &range;
  EXPECT_THROW(data.PutField(F("n"), R(), &bad, 0, false), Exception);
  // The rejected 500 has not reached the record. The 7 would be lost if the value were stored
  // first and checked afterwards.
  EXPECT_EQ(VarToInt32(Get("n")), 7);
  data.PutField(F("n"), R(), &ok, 0, false);
  EXPECT_EQ(VarToInt32(Get("n")), 50);

  // A constraint on another field is left to the record check.
  TFieldConstraint other(&data, "n > f", "n must exceed f", F("n"), true);
  EXPECT_TRUE(other.RefersToOtherFields);
  F("n")->Constraint = &other;
  // 1 > 2.5 is False, so this value would be refused if the rule were evaluated at this point.
  Int32 small = 1;
  EXPECT_NO_THROW(data.PutField(F("n"), R(), &small, 0, false));
  // The constraints are locals of this test while the descriptor belongs to the fixture and lives
  // longer, so the pointer must not stay behind.
  F("n")->Constraint = nullptr;
}

TEST_F(ExprEval, FieldConstraintOnTextsAndNestedOperands) {
  // The operand x names no field of the record and stands for the new value, as VALUE does. The
  // record holds Apple, which fits the pattern, so only a check that really uses the new text can
  // refuse boat.
  TFieldConstraint pattern(&data, "UPPER(x) LIKE 'A%'", "must start with A", F("s"), true);
  const std::string good = "anchor", bad = "boat";
  EXPECT_NO_THROW(data.CheckFieldConstraint(F("s"), R(), good.data(), Word(good.size()), &pattern));
  EXPECT_THROW(data.CheckFieldConstraint(F("s"), R(), bad.data(), Word(bad.size()), &pattern),
               Exception);

  TFieldConstraint wide(&data, "VALUE LIKE 'G%' AND VALUE <> 'Grüße'", "bad word", F("w"), true);
  const std::u16string gut = u"Gut", gruesse = UTF8Decode("Grüße");
  // For wide text the length counts 16-bit units, not bytes: 3 for Gut. Grüße passes the first
  // half of the rule and fails on the second.
  EXPECT_NO_THROW(data.CheckFieldConstraint(F("w"), R(), gut.data(), Word(gut.size()), &wide));
  EXPECT_THROW(data.CheckFieldConstraint(F("w"), R(), gruesse.data(), Word(gruesse.size()), &wide),
               Exception);

  // The value being stored, not the record's old one (7), reaches every operand.
  TFieldConstraint twice(&data, "VALUE * 2 < 20", "too big", F("n"), true);
  Int32 fifty = 50, three = 3;
  EXPECT_THROW(data.CheckFieldConstraint(F("n"), R(), &fifty, sizeof fifty, &twice), Exception);
  EXPECT_NO_THROW(data.CheckFieldConstraint(F("n"), R(), &three, sizeof three, &twice));
  // The value has to reach the innermost call: oK becomes ok and then OK.
  TFieldConstraint nested(&data, "UPPER(LOWER(VALUE)) = 'OK'", "not ok", F("s"), true);
  const std::string okText = "oK";
  EXPECT_NO_THROW(
      data.CheckFieldConstraint(F("s"), R(), okText.data(), Word(okText.size()), &nested));
  EXPECT_THROW(data.CheckFieldConstraint(F("s"), R(), bad.data(), Word(bad.size()), &nested),
               Exception);
}

TEST_F(ExprEval, RecordConstraintsRaiseTheFirstFailingMessage) {
  TNyObjectList list;
  // Holds with 7 > 2.5. The null entry and the blank text after it are passed over, so the pattern
  // on s is the first rule to fail. n < 0 fails as well, but checking stops at the first message,
  // which makes the order of the list visible to users.
  list.Add(new TConstraint(&data, "n > f", "n must exceed f", true));
  list.Add(nullptr);
  list.Add(new TConstraint(&data, "  ", "never checked", true));
  list.Add(new TConstraint(&data, "s = 'B%'", "s must start with B", true));
  list.Add(new TConstraint(&data, "n < 0", "n must be negative", true));
  try {
    data.CheckRecordConstraints(R(), &list);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "s must start with B");
  }
  // With this rule met, the next failing one in the list comes to light.
  Put("s", Variant("Berry"));
  try {
    data.CheckRecordConstraints(R(), &list);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "n must be negative");
  }
  Put("n", Variant(Int32(-1)));
  // f has to go down with n: -1 > 2.5 would break the first rule, while -1 > -2 keeps it.
  Put("f", Variant(-2.0));
  EXPECT_NO_THROW(data.CheckRecordConstraints(R(), &list));
  EXPECT_NO_THROW(data.CheckRecordConstraints(R(), nullptr));

  try {
    // A constraint with a syntax error cannot be created at all, since the constructor parses and
    // throws.
    TConstraint broken(&data, "n >", "x", true);
    FAIL() << "parsed";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Illegal constraint expression");
  }
}

TEST_F(ExprEval, ParseErrorsAgainstRealFields) {
  EXPECT_EQ(ParseError("missing = 1"), "Field missing not found");
  // Brackets allow a name with a space in it and are not part of the name in the message.
  EXPECT_EQ(ParseError("[no such] = 1"), "Field no such not found");
  // A comparison cannot be an operand of another one without parentheses.
  EXPECT_EQ(ParseError("n = 1 = 2"), "Illegal filter expression");
  // An unknown symbol is the lexer's error, passed on unchanged.
  const AnsiString lexer = ParseError("n = 1 \x01");
  // Checks only the start of the message, because the lexer adds details after it.
  EXPECT_EQ(lexer.rfind("Parser: The unknown symbol", 0), 0u) << lexer;
  TFilter filter(&data, "n = 1 \x01");
  EXPECT_THROW(filter.Parse(), Exception);
  EXPECT_EQ(filter.Root, nullptr);
  // A filter can be used again after an error: a new text and another Parse give a valid tree.
  filter.Text = "n = 7";
  filter.Parse();
  ASSERT_NE(filter.Root, nullptr);
}

TEST_F(ExprEval, DepthLimitRaisesTheIllegalMessage) {
  // 300 nested parentheses are too many, while the 100 further down are accepted. The limit turns
  // deep recursion into an ordinary exception, where it could otherwise exhaust the stack.
  const std::string deep = std::string(300, '(') + "n = 7" + std::string(300, ')');
  EXPECT_EQ(ParseError(deep), "Illegal filter expression");
  try {
    TConstraint c(&data, deep, "x", true);
    FAIL() << "parsed";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Illegal constraint expression");
  }
  std::string nots;
  // Prefix operators and nested calls recurse without any parentheses around the whole, so they
  // need to count towards the limit too.
  for (int i = 0; i < 1000; ++i) nots += "NOT ";
  EXPECT_EQ(ParseError(nots + "n = 7"), "Illegal filter expression");
  std::string calls;
  for (int i = 0; i < 1000; ++i) calls += "UPPER(";
  calls += "s";
  for (int i = 0; i < 1000; ++i) calls += ")";
  EXPECT_EQ(ParseError(calls + " = 'A'"), "Illegal filter expression");

  // What the limits let through also evaluates.
  EXPECT_TRUE(Keeps(std::string(100, '(') + "n = 7" + std::string(100, ')')));
  std::string chain = "n = 1";
  for (int i = 0; i < 3000; ++i) chain += " OR n = 1";
  // A long chain on one level is not deep nesting and must pass. Only the last of its terms is
  // True, so the result depends on evaluating the chain to its end.
  EXPECT_TRUE(Keeps(chain + " OR n = 7"));
  std::string sum = "n";
  for (int i = 0; i < 3000; ++i) sum += " + 1";
  // 7 + 3000 = 3007, so not one addition may be lost.
  EXPECT_TRUE(Keeps(sum + " = 3007"));
  // substr(1) drops the leading n and appends another 3000 additions. The resulting 6000 are
  // refused, so flat chains have an upper bound as well, somewhere above 3000.
  EXPECT_EQ(ParseError(sum + sum.substr(1) + " = 1"), "Illegal filter expression");
}

}  // namespace
