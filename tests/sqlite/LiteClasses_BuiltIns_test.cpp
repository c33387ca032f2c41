// The connection's built-in numeric SQL functions on a real database: one table of edge cases
// (NULLs, texts, BLOBs, domain errors, large values, ROUND's ties), expected values from
// Python's math module; the engine's own one-argument ROUND; RAND; and the floating-point
// environment, which the functions leave as they found it and never let trap.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

#include "LiteTestDb.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteFunction.h"

namespace {

using litetest::OpenConnection;

constexpr const char* InvalidOp = "Invalid floating point operation";
constexpr const char* ZeroDivide = "Floating point division by zero";
constexpr const char* Overflow = "Floating point overflow";
constexpr const char* IntZeroDivide = "Division by zero";
constexpr const char* Conversion = "Invalid variant type conversion";

// What one SELECT of an expression gave: its storage class and value, or the failure's text.
struct TOutcome {
  int Type = 0;  // 0: the statement failed
  std::string Text;
  double Real = 0;
};

TOutcome Evaluate(sqlite3* db, const std::string& expression) {
  sqlite3_stmt* stmt = nullptr;
  TOutcome outcome;
  if (sqlite3_prepare_v2(db, ("SELECT " + expression).c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    outcome.Text = sqlite3_errmsg(db);
    return outcome;
  }
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    outcome.Type = sqlite3_column_type(stmt, 0);
    outcome.Real = sqlite3_column_double(stmt, 0);
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    outcome.Text = text ? text : "";
  } else {
    outcome.Text = sqlite3_errmsg(db);
  }
  sqlite3_finalize(stmt);
  return outcome;
}

struct TCase {
  const char* Expression;
  int Type;  // SQLITE_NULL, SQLITE_INTEGER (Text), SQLITE_FLOAT (Real), 0: fails with Text
  const char* Text;
  double Real;
};

TCase Null(const char* e) {
  return {e, SQLITE_NULL, "", 0};
}
TCase Int(const char* e, const char* digits) {
  return {e, SQLITE_INTEGER, digits, 0};
}
TCase Real(const char* e, double value) {
  return {e, SQLITE_FLOAT, "", value};
}
TCase Fails(const char* e, const char* message) {
  return {e, 0, message, 0};
}

// Reals: Python's math module (math.cos(1), math.atan2(-1, -1), ...), or exact values.
const TCase Cases[] = {
    // NULL in either argument gives NULL.
    Null("COS(NULL)"),
    Null("ATAN2(1, NULL)"),
    Null("ATAN2(NULL, 1)"),
    Null("ROUND(NULL, 2)"),
    Null("TRUNCATE(1.5, NULL)"),
    Null("MOD(NULL, 3)"),
    Null("POWER(2, NULL)"),
    Null("CEILING(NULL)"),
    Null("SIGN(NULL)"),
    Null("LOG10(NULL)"),
    // Trigonometry.
    Real("COS(1)", 0.5403023058681398),
    Real("COS(1e22)", 0.523214785395139),
    Real("SIN(1)", 0.8414709848078965),
    Real("SIN(-0.5)", -0.479425538604203),
    Real("TAN(1)", 1.5574077246549023),
    Real("TAN(1.5707963267948966)", 1.633123935319537e+16),
    Real("COT(1)", 0.6420926159343306),
    Fails("COT(0)", ZeroDivide),
    Fails("COT(5e-324)", Overflow),
    Real("ACOS(0.5)", 1.0471975511965979),
    Real("ACOS(0.9999999999)", 1.4142136208911564e-05),
    Real("ACOS(1)", 0),
    Real("ACOS(-1)", 3.141592653589793),
    Fails("ACOS(1.0000001)", InvalidOp),
    Real("ASIN(0.5)", 0.5235987755982989),
    Real("ASIN(-1)", -1.5707963267948966),
    Real("ASIN(1e-300)", 1e-300),
    Fails("ASIN(-2)", InvalidOp),
    Real("ATAN(1)", 0.7853981633974483),
    Real("ATAN(1e300)", 1.5707963267948966),
    Real("ATAN2(1, 0)", 1.5707963267948966),
    Real("ATAN2(-1, -1)", -2.356194490192345),
    Real("ATAN2(0, 0)", 0),
    Real("DEGREES(3.141592653589793)", 180),
    Real("DEGREES(1)", 57.29577951308232),
    Fails("DEGREES(1e308)", Overflow),
    Real("RADIANS(180)", 3.141592653589793),
    // An infinite argument (the engine reads 9e999 as one) is a fault, never a result.
    Fails("COS(9e999)", InvalidOp),
    Fails("EXP(9e999)", Overflow),
    // TRUNCATE and ROUND: 10^d by the POWER rule, the whole number in 64 bits.
    Real("TRUNCATE(-1.99, 1)", -1.9),
    Real("TRUNCATE(199, -2)", 100),
    Real("TRUNCATE(1.999, 0.5)", 1.8973665961010275),  // 6 / math.sqrt(10)
    Real("TRUNCATE(123.456, 0)", 123),
    Fails("TRUNCATE(1e19, 0)", InvalidOp),
    Real("ROUND(2.5, 0)", 2),
    Real("ROUND(3.5, 0)", 4),
    Real("ROUND(-2.5, 0)", -2),
    Real("ROUND(1.25, 1)", 1.2),
    Real("ROUND(1234.5, -2)", 1200),
    Real("ROUND(9.2e18, 0)", 9.2e18),
    Fails("ROUND(1e300, 0)", InvalidOp),
    Fails("ROUND(1, 400)", InvalidOp),
    Fails("ROUND(1, 5000)", Overflow),
    // The engine's own ROUND keeps one argument, halves away from zero.
    Real("ROUND(2.5)", 3),
    // CEILING and FLOOR: whole 64-bit integers, exact beyond the double's 53 bits.
    Int("CEILING(1.2)", "2"),
    Int("FLOOR(-1.2)", "-2"),
    Int("CEILING(2147483648.5)", "2147483649"),
    Int("FLOOR(-2147483649.5)", "-2147483650"),
    Int("FLOOR(9007199254740993)", "9007199254740993"),
    Int("CEILING(9223372036854775807)", "9223372036854775807"),
    Int("FLOOR(-9223372036854775808)", "-9223372036854775808"),
    Int("CEILING('2.1')", "3"),
    Fails("CEILING(1e19)", InvalidOp),
    Fails("FLOOR(-9.3e18)", InvalidOp),
    // MOD: the integer modulus, sign of the dividend, floats rounded with ties to even.
    Int("MOD(7, -3)", "1"),
    Int("MOD(-7, 3)", "-1"),
    Int("MOD(7.5, 2)", "0"),
    Int("MOD(9223372036854775807, 10)", "7"),
    Int("MOD('17', '5')", "2"),
    Fails("MOD(7, 0)", IntZeroDivide),
    // POWER.
    Real("POWER(2, 10)", 1024),
    Real("POWER(0, 0)", 1),
    Real("POWER(0, 3)", 0),
    Real("POWER(-2, 3)", -8),
    Real("POWER(2, 0.5)", 1.4142135623730951),
    Real("POWER(2, -2)", 0.25),
    Real("POWER(1.5, 3)", 3.375),
    Real("POWER(10, -300)", 1e-300),
    Fails("POWER(-8, 1.0 / 3)", InvalidOp),
    Fails("POWER(0, -1)", ZeroDivide),
    Fails("POWER(10, 400)", Overflow),
    // SQRT, SIGN, EXP, LOG, LOG10.
    Real("SQRT(2)", 1.4142135623730951),
    Real("SQRT(0)", 0),
    Fails("SQRT(-1)", InvalidOp),
    Int("SIGN(-7)", "-1"),
    Int("SIGN(0.4)", "1"),
    Int("SIGN(2.5)", "1"),
    Int("SIGN(-1e-300)", "-1"),
    Int("SIGN(0)", "0"),
    Int("SIGN('-3')", "-1"),
    Real("EXP(1)", 2.718281828459045),
    Real("EXP(709)", 8.218407461554972e+307),
    Real("EXP(-800)", 0),
    Fails("EXP(710)", Overflow),
    Real("LOG(1)", 0),
    Real("LOG(10)", 2.302585092994046),
    Real("LOG(2.5)", 0.9162907318741551),
    Fails("LOG(0)", ZeroDivide),
    Fails("LOG(-1)", InvalidOp),
    Real("LOG10(1000)", 3),
    Real("LOG10(2)", 0.3010299956639812),
    Real("LOG10(1e308)", 308),
    Fails("LOG10(0)", ZeroDivide),
    Fails("LOG10(-5)", InvalidOp),
    // Texts are read as numbers; BLOBs and other texts fail with the conversion error.
    Real("COS('1')", 0.5403023058681398),
    Real("SQRT('1.5')", 1.224744871391589),
    Real("ATAN2('1', '0')", 1.5707963267948966),
    Fails("COS('one')", Conversion),
    Fails("COS(x'01')", Conversion),
    Fails("MOD(x'01', 2)", Conversion),
    Fails("FLOOR(x'00')", Conversion),
    Fails("ROUND(1.5, x'00')", Conversion),
    // Another argument count is the engine's business.
    Fails("COS(1, 2)", "wrong number of arguments to function COS()"),
    Fails("POWER(2)", "wrong number of arguments to function POWER()"),
};

class BuiltInFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override { connection = OpenConnection(folder.Path("f.db")); }

  TTempFolder folder;
  std::unique_ptr<TSQLiteConnection> connection;
};

TEST_F(BuiltInFunctionsTest, EdgeTable) {
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Expression);
    const TOutcome outcome = Evaluate(connection->Handle(), c.Expression);
    ASSERT_EQ(outcome.Type, c.Type) << outcome.Text;
    if (c.Type == SQLITE_FLOAT)
      EXPECT_DOUBLE_EQ(outcome.Real, c.Real);
    else
      EXPECT_EQ(outcome.Text, c.Text);
  }
}

TEST_F(BuiltInFunctionsTest, RegisteredAgainOnEveryConnect) {
  // The engine knows no case in names: of a function named "cos" and COS, the one registered
  // last is called. A reconnect registers the built-ins after the functions they do not replace.
  const Int32 builtIns = connection->GetFunctionManager()->Count();
  connection->GetFunctionManager()->RegisterFunction(
      "cos", 1, TLiteFunctionMethod([](const TLiteValues&) { return Variant(Int32(2)); }));
  EXPECT_EQ(Evaluate(connection->Handle(), "COS(0)").Text, "2");
  connection->Disconnect();
  connection->Connect({});
  EXPECT_EQ(connection->GetFunctionManager()->Count(), builtIns + 1);
  EXPECT_EQ(Evaluate(connection->Handle(), "COS(0)").Type, SQLITE_FLOAT);
  EXPECT_DOUBLE_EQ(Evaluate(connection->Handle(), "SQRT(2)").Real, 1.4142135623730951);
  EXPECT_EQ(Evaluate(connection->Handle(), "LOG(0)").Text, ZeroDivide);
}

TEST_F(BuiltInFunctionsTest, RandIsAlwaysInTheUnitInterval) {
  std::set<double> seen;
  for (int i = 0; i < 200; ++i) {
    const TOutcome outcome = Evaluate(connection->Handle(), "RAND()");
    ASSERT_EQ(outcome.Type, SQLITE_FLOAT);
    EXPECT_GE(outcome.Real, 0);
    EXPECT_LT(outcome.Real, 1);
    seen.insert(outcome.Real);
  }
  EXPECT_GT(seen.size(), 190u);
}

// The caller's flags survive the faults, and its traps stay as they are.
TEST_F(BuiltInFunctionsTest, LeavesTheFloatingPointEnvironmentAsItWas) {
  std::feclearexcept(FE_ALL_EXCEPT);
  for (const char* e : {"LOG(0)", "SQRT(-1)", "EXP(710)", "COT(0)"})
    Evaluate(connection->Handle(), e);
  EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW), 0);
  std::feraiseexcept(FE_OVERFLOW);
  Evaluate(connection->Handle(), "SQRT(4)");
  EXPECT_NE(std::fetestexcept(FE_OVERFLOW), 0);
  std::feclearexcept(FE_ALL_EXCEPT);
  EXPECT_EQ(fegetexcept(), 0);
}

// With the host's traps unmasked, the faults are still errors and nothing traps (a trap would
// end the child with SIGFPE).
TEST(BuiltInFunctionsDeathTest, NeverTrapsWhenTheHostUnmasksTraps) {
  testing::GTEST_FLAG(death_test_style) = "fast";
  TTempFolder folder;
  const std::string file = folder.Path("traps.db");
  EXPECT_EXIT(
      {
        auto connection = OpenConnection(file);
        feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
        const bool ok = Evaluate(connection->Handle(), "LOG(0)").Text == ZeroDivide &&
                        Evaluate(connection->Handle(), "SQRT(-1)").Text == InvalidOp &&
                        Evaluate(connection->Handle(), "EXP(710)").Text == Overflow &&
                        Evaluate(connection->Handle(), "CEILING(1e300)").Text == InvalidOp;
        const bool trapsKept = fegetexcept() == (FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
        fedisableexcept(FE_ALL_EXCEPT);
        std::exit(ok && trapsKept ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
