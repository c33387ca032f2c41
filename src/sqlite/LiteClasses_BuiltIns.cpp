// The connection's built-in numeric SQL functions.
//
// The arithmetic runs in extended precision with the floating-point traps masked (a trap would
// end the interpreter's process). The faults are read from the status flags afterwards and
// raised instead of answering NaN or an infinity: an invalid operation, a division by zero and
// an overflow (also of the final narrowing to a double) each have their own error.

#include <cfenv>
#include <cmath>
#include <iterator>

#include "rtl/System.h"
#include "rtl/Variants.h"
#include "sqlite/LiteClasses_Connection.h"
#include "sqlite/LiteFunction.h"

namespace {

constexpr Extended Pi = 3.141592653589793238462643383279502884L;
constexpr Extended DegreesPerRadian = 57.29577951308232087679815481410517033L;
constexpr Extended RadiansPerDegree = 0.01745329251994329576923690768488612713L;
// The bounds of the 64-bit whole numbers, both exact in extended precision.
constexpr Extended Int64Low = -9223372036854775808.0L;
constexpr Extended Int64End = 9223372036854775808.0L;

// Masks every trap, clears the status flags and rounds to nearest for the work of its lifetime;
// the caller's environment (traps, flags, rounding) comes back when it ends.
class TFloatScope {
 public:
  TFloatScope() {
    std::feholdexcept(&saved_);
    std::fesetround(FE_TONEAREST);
  }
  ~TFloatScope() { std::fesetenv(&saved_); }
  TFloatScope(const TFloatScope&) = delete;
  TFloatScope& operator=(const TFloatScope&) = delete;

  // Raises for the first fault of the work so far, in the order in which they would trap.
  static void CheckFlags() {
    const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    if (raised & FE_INVALID) throw EInvalidOp(SInvalidOp);
    if (raised & FE_DIVBYZERO) throw EZeroDivide(SZeroDivide);
    if (raised & FE_OVERFLOW) throw EOverflow(SOverflow);
  }
  // CheckFlags; then a NaN or an infinite Result is a fault as well (an infinite argument
  // raises no flag).
  static void Check(double Result) {
    CheckFlags();
    if (std::isnan(Result)) throw EInvalidOp(SInvalidOp);
    if (std::isinf(Result)) throw EOverflow(SOverflow);
  }

 private:
  std::fenv_t saved_;
};

// Work (X, Y) in extended precision, narrowed to a double. The volatile copies keep the work
// between the clearing and the reading of the flags.
template <class F>
double Compute(Extended X, Extended Y, F Work) {
  TFloatScope scope;
  volatile Extended x = X, y = Y;
  volatile double result = static_cast<double>(Work(x, y));
  TFloatScope::Check(result);
  return result;
}

// A whole number of extended precision as a 64-bit integer; outside that range it is an
// invalid operation, unless the work that made it faulted first.
Int64 WholeToInt64(Extended Whole) {
  TFloatScope::CheckFlags();
  if (!(Whole >= Int64Low && Whole < Int64End)) throw EInvalidOp(SInvalidOp);
  return static_cast<Int64>(Whole);
}

Extended IntPower(Extended Base, Int32 Exponent) {
  UInt32 n = Exponent < 0 ? 0u - static_cast<UInt32>(Exponent) : static_cast<UInt32>(Exponent);
  Extended result = 1, factor = Base;
  for (;;) {
    if (n & 1) result *= factor;
    n >>= 1;
    if (!n) break;
    factor *= factor;
  }
  return Exponent < 0 ? 1 / result : result;
}

// Base raised to Exponent: exact powers by repeated multiplication for whole exponents up to
// 2147483647 in magnitude, exp(y ln x) otherwise.
Extended Power(Extended Base, Extended Exponent) {
  if (Exponent == 0) return 1;
  if (Base == 0 && Exponent > 0) return 0;
  if (std::trunc(Exponent) == Exponent && std::fabs(Exponent) <= 2147483647)
    return IntPower(Base, static_cast<Int32>(Exponent));
  return std::exp(Exponent * std::log(Base));
}

bool AnyNull(const TLiteValues& Args) {
  for (const Variant& arg : Args)
    if (VarIsNull(arg)) return true;
  return false;
}

// A routine of one extended argument with a double result; NULL in, NULL out.
template <Extended (*Work)(Extended)>
Variant Unary(const TLiteValues& Args) {
  if (AnyNull(Args)) return Variant::Null();
  return Compute(VarToExtended(Args[0]), 0, [](Extended x, Extended) { return Work(x); });
}

template <Extended (*Work)(Extended, Extended)>
Variant Binary(const TLiteValues& Args) {
  if (AnyNull(Args)) return Variant::Null();
  return Compute(VarToExtended(Args[0]), VarToExtended(Args[1]), Work);
}

Extended Cos(Extended x) {
  return std::cos(x);
}
Extended Sin(Extended x) {
  return std::sin(x);
}
Extended Tan(Extended x) {
  return std::tan(x);
}
Extended Cot(Extended x) {
  return 1 / std::tan(x);
}
Extended ArcCos(Extended x) {
  if (x == 1) return 0;
  if (x == -1) return Pi;
  return std::atan2(std::sqrt((1 - x) * (1 + x)), x);
}
Extended ArcSin(Extended x) {
  return std::atan2(x, std::sqrt((1 - x) * (1 + x)));
}
Extended ArcTan(Extended x) {
  return std::atan2(x, Extended(1));
}
Extended ArcTan2(Extended y, Extended x) {
  return std::atan2(y, x);
}
Extended Degrees(Extended x) {
  return x * DegreesPerRadian;
}
Extended Radians(Extended x) {
  return x * RadiansPerDegree;
}
Extended SquareRoot(Extended x) {
  return std::sqrt(x);
}
Extended Exp(Extended x) {
  return std::exp(x);
}
Extended Ln(Extended x) {
  return std::log(x);
}
Extended Log10(Extended x) {
  return std::log10(x);
}

// x (as a double) times 10^d made whole by Whole, divided by 10^d again.
template <Extended (*Whole)(Extended)>
Variant Decimals(const TLiteValues& Args) {
  if (AnyNull(Args)) return Variant::Null();
  const double x = VarToDouble(Args[0]);
  return Compute(x, VarToExtended(Args[1]), [](Extended value, Extended digits) {
    const Extended scale = Power(10, digits);
    const Int64 whole = WholeToInt64(Whole(value * scale));
    return static_cast<Extended>(whole) / scale;
  });
}

Extended TruncateWhole(Extended x) {
  return std::trunc(x);
}
// Ties go to the even neighbour (the scope rounds to nearest).
Extended RoundWhole(Extended x) {
  return std::nearbyint(x);
}

template <Extended (*Whole)(Extended)>
Variant WholeNumber(const TLiteValues& Args) {
  if (AnyNull(Args)) return Variant::Null();
  const Extended x = VarToExtended(Args[0]);
  TFloatScope scope;
  volatile Extended value = x;
  const Int64 result = WholeToInt64(Whole(value));
  TFloatScope::Check(0);
  return result;
}

Extended CeilingWhole(Extended x) {
  return std::ceil(x);
}
Extended FloorWhole(Extended x) {
  return std::floor(x);
}

Variant Modulus(const TLiteValues& Args) {
  if (AnyNull(Args)) return Variant::Null();
  // A value that is no number fails with the conversion error, as in the other functions.
  VarToExtended(Args[0]);
  VarToExtended(Args[1]);
  return VarMod(Args[0], Args[1]);
}

Variant SignOf(const TLiteValues& Args) {
  if (AnyNull(Args)) return Variant::Null();
  const Extended x = VarToExtended(Args[0]);
  if (std::isnan(x)) throw EInvalidOp(SInvalidOp);
  return Int32(x > 0 ? 1 : (x < 0 ? -1 : 0));
}

Variant Random(const TLiteValues&) {
  return static_cast<double>(RandomUInt32()) * 0x1p-32;
}

struct TBuiltIn {
  const char* Name;
  Int32 ArgCount;
  TLiteFunction Routine;
};

constexpr TBuiltIn BuiltIns[] = {
    {"COS", 1, &Unary<Cos>},
    {"SIN", 1, &Unary<Sin>},
    {"TAN", 1, &Unary<Tan>},
    {"COT", 1, &Unary<Cot>},
    {"ACOS", 1, &Unary<ArcCos>},
    {"ASIN", 1, &Unary<ArcSin>},
    {"ATAN", 1, &Unary<ArcTan>},
    {"ATAN2", 2, &Binary<ArcTan2>},
    {"DEGREES", 1, &Unary<Degrees>},
    {"RADIANS", 1, &Unary<Radians>},
    {"TRUNCATE", 2, &Decimals<TruncateWhole>},
    {"ROUND", 2, &Decimals<RoundWhole>},
    {"CEILING", 1, &WholeNumber<CeilingWhole>},
    {"FLOOR", 1, &WholeNumber<FloorWhole>},
    {"MOD", 2, &Modulus},
    {"POWER", 2, &Binary<Power>},
    {"SQRT", 1, &Unary<SquareRoot>},
    {"SIGN", 1, &SignOf},
    {"RAND", 0, &Random},
    {"EXP", 1, &Unary<Exp>},
    {"LOG", 1, &Unary<Ln>},
    {"LOG10", 1, &Unary<Log10>},
};
static_assert(std::size(BuiltIns) == 22);

}  // namespace

void TSQLiteConnection::RegisterBuiltInFunctions() {
  TSQLiteFunctionManager* manager = GetFunctionManager();
  manager->FunctionList.SetCapacity(manager->Count() + static_cast<int>(std::size(BuiltIns)));
  // Connect has the registry register all its functions next, in list order, where each of
  // these is registered after any function it replaced: registered here too, it would reach
  // the engine twice for the same result.
  for (const TBuiltIn& builtIn : BuiltIns)
    manager->AddFunctionForRegistration(builtIn.Name, builtIn.ArgCount,
                                        TLiteFunctionMethod(builtIn.Routine));
  Randomize();
}
