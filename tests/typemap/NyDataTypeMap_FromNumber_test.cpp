#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "TypeMapTestUtil.h"
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Shared.h"
#include "memdata/MemData_StringHeap.h"
#include "memdata/MemData_Types.h"
#include "rtl/FmtBcd.h"
#include "rtl/Variants.h"
#include "typemap/NyDataTypeMap_Routines.h"

using DC = TDataConverters;
using namespace std::string_literals;

namespace {

constexpr Byte Marker = 0xA5;
constexpr UInt64 Bit63 = UInt64(1) << 63;
constexpr UInt64 UInt64Max = std::numeric_limits<UInt64>::max();
constexpr Int64 Int64Min = std::numeric_limits<Int64>::min();
constexpr Int64 Int64Max = std::numeric_limits<Int64>::max();
const Double NaN = std::numeric_limits<Double>::quiet_NaN();
const Double Inf = std::numeric_limits<Double>::infinity();

// The bytes of a value in its slot form; "" stands for "nothing written".
template <class T>
std::string Bytes(T v) {
  std::string s(static_cast<size_t>(ValueSize<T>), '\0');
  StoreValue<T>(s.data(), v);
  return s;
}
std::string BcdBytes(const char* text) {
  return Bytes(StrToBcd(text));
}
const std::string Nothing;

using Slot = TSlot<48, Marker>;

TConvertInfo InfoFor(const std::string& source, void* dest, Int32 destLen, Int32 destScale,
                     bool ignore, TStringHeap* heap = nullptr) {
  TConvertInfo info;
  info.Source = const_cast<char*>(source.data());
  info.Dest = dest;
  info.DestLen = destLen;
  info.DestScale = destScale;
  info.IgnoreErrors = ignore;
  info.StringHeap = heap;
  return info;
}

// ---------------------------------------------------------------------------------------------
// Fixed-size numeric destinations: the bytes written, and nothing beyond them.

struct NumericCase {
  const char* name;
  TConvertFunction convert;
  std::string source;
  Int32 destLen, destScale;
  bool ignore;
  TConvertStatus status;
  std::string expected;  // Nothing: the destination keeps its contents
  size_t width;          // bytes the destination owns
};

NumericCase C(const char* name, TConvertFunction f, std::string source, bool ignore,
              TConvertStatus status, std::string expected, size_t width) {
  return {name, f, std::move(source), 0, 0, ignore, status, std::move(expected), width};
}
NumericCase CS(const char* name, TConvertFunction f, std::string source, Int32 len, Int32 scale,
               bool ignore, TConvertStatus status, std::string expected, size_t width) {
  return {name, f, std::move(source), len, scale, ignore, status, std::move(expected), width};
}

std::vector<NumericCase> NumericCases() {
  const auto i8 = [](Int8 v) { return Bytes(v); };
  const auto u8 = [](UInt8 v) { return Bytes(v); };
  const auto i16 = [](Int16 v) { return Bytes(v); };
  const auto u16 = [](UInt16 v) { return Bytes(v); };
  const auto i32 = [](Int32 v) { return Bytes(v); };
  const auto u32 = [](UInt32 v) { return Bytes(v); };
  const auto i64 = [](Int64 v) { return Bytes(v); };
  const auto u64 = [](UInt64 v) { return Bytes(v); };
  const auto f32 = [](Single v) { return Bytes(v); };
  const auto f64 = [](Double v) { return Bytes(v); };
  const auto f80 = [](Extended v) { return Bytes(v); };
  const auto b16 = [](bool v) { return Bytes(Int16(v ? -1 : 0)); };
  return {
      // Integers into integers: the bound of the value's side under IgnoreErrors.
      C("Int8ToUInt8_Neg", DC::Int8ToUInt8, i8(-1), false, csValueOutOfRange, Nothing, 1),
      C("Int8ToUInt8_NegIgnore", DC::Int8ToUInt8, i8(-1), true, csValueOutOfRange, u8(0), 1),
      C("Int8ToInt64_SignExtends", DC::Int8ToInt64, i8(-128), false, csSuccess, i64(-128), 8),
      C("UInt8ToInt16_ZeroExtends", DC::UInt8ToInt16, u8(255), false, csSuccess, i16(255), 2),
      C("UInt8ToInt8_Above", DC::UInt8ToInt8, u8(200), true, csValueOutOfRange, i8(127), 1),
      C("UInt16ToInt16_Above", DC::UInt16ToInt16, u16(40000), true, csValueOutOfRange, i16(32767),
        2),
      C("Int32ToInt16_Below", DC::Int32ToInt16, i32(-40000), true, csValueOutOfRange, i16(-32768),
        2),
      C("Int32ToUInt64_Neg", DC::Int32ToUInt64, i32(-1), true, csValueOutOfRange, u64(0), 8),
      C("UInt32ToInt32_Max", DC::UInt32ToInt32, u32(4294967295u), true, csValueOutOfRange,
        i32(2147483647), 4),
      C("Int64ToUInt32_Above", DC::Int64ToUInt32, i64(4294967296), true, csValueOutOfRange,
        u32(4294967295u), 4),
      C("Int64ToInt8_Min", DC::Int64ToInt8, i64(Int64Min), true, csValueOutOfRange, i8(-128), 1),
      C("Int64ToUInt64_Neg", DC::Int64ToUInt64, i64(-1), true, csValueOutOfRange, u64(0), 8),
      C("UInt64ToInt64_Bit63", DC::UInt64ToInt64, u64(Bit63), false, csValueOutOfRange, Nothing, 8),
      C("UInt64ToInt64_Bit63Ignore", DC::UInt64ToInt64, u64(Bit63), true, csValueOutOfRange, i64(0),
        8),
      C("UInt64ToInt64_Fits", DC::UInt64ToInt64, u64(Int64Max), false, csSuccess, i64(Int64Max), 8),
      C("UInt64ToInt32_Above", DC::UInt64ToInt32, u64(5000000000), true, csValueOutOfRange,
        i32(2147483647), 4),
      C("UInt64ToInt32_Bit63", DC::UInt64ToInt32, u64(Bit63 + 1), true, csValueOutOfRange, i32(0),
        4),
      C("UInt64ToInt8_Above", DC::UInt64ToInt8, u64(128), true, csValueOutOfRange, i8(127), 1),
      C("UInt64ToInt8_Bit63", DC::UInt64ToInt8, u64(UInt64Max), true, csValueOutOfRange, i8(0), 1),
      C("UInt64ToUInt8_Bit63", DC::UInt64ToUInt8, u64(UInt64Max), true, csValueOutOfRange, u8(0),
        1),
      // Integers into floating types: unsigned sources convert as unsigned.
      C("UInt32ToFloat", DC::UInt32ToFloat, u32(4294967295u), false, csSuccess, f64(4294967295.0),
        8),
      C("UInt64ToFloat", DC::UInt64ToFloat, u64(UInt64Max), false, csSuccess,
        f64(18446744073709551616.0), 8),
      C("UInt64ToSingle", DC::UInt64ToSingle, u64(UInt64Max), false, csSuccess,
        f32(18446744073709551616.0f), 4),
      C("Int32ToSingle_Rounds", DC::Int32ToSingle, i32(16777217), false, csSuccess,
        f32(16777216.0f), 4),
      C("Int64ToExtended_Exact", DC::Int64ToExtended, i64(Int64Max), false, csSuccess,
        f80(9223372036854775807.0L), 10),
      C("UInt64ToExtended_Exact", DC::UInt64ToExtended, u64(UInt64Max), false, csSuccess,
        f80(18446744073709551615.0L), 10),
      // Integers into dtBCD.
      C("Int32ToBCD", DC::Int32ToBCD, i32(-5), false, csSuccess, i64(-50000), 8),
      CS("Int16ToBCD_Scale", DC::Int16ToBCD, i16(7), 4, 2, false, csSuccess, i64(70000), 8),
      C("Int64ToBCD_Above", DC::Int64ToBCD, i64(922337203685478), false, csValueOutOfRange, Nothing,
        8),
      C("Int64ToBCD_AboveIgnore", DC::Int64ToBCD, i64(922337203685478), true, csValueOutOfRange,
        i64(9223372036854770000), 8),
      C("Int64ToBCD_Limit", DC::Int64ToBCD, i64(922337203685477), false, csSuccess,
        i64(9223372036854770000), 8),
      C("Int64ToBCD_BelowIgnore", DC::Int64ToBCD, i64(Int64Min), true, csValueOutOfRange,
        i64(-9223372036854770000), 8),
      C("UInt64ToBCD_AboveIgnore", DC::UInt64ToBCD, u64(UInt64Max), true, csValueOutOfRange,
        i64(9223372036854770000), 8),
      // Integers into dtBool.
      C("Int32ToBool_256", DC::Int32ToBool, i32(256), false, csSuccess, b16(true), 2),
      C("Int32ToBool_0", DC::Int32ToBool, i32(0), false, csSuccess, b16(false), 2),
      C("UInt64ToBool_Bit63", DC::UInt64ToBool, u64(Bit63), false, csSuccess, b16(true), 2),

      // Floating sources into integers: truncation, then the 64-bit range, then the width.
      C("SingleToInt8_Fraction", DC::SingleToInt8, f32(127.9f), false, csFractionTruncated, Nothing,
        1),
      C("SingleToInt8_FractionIgnore", DC::SingleToInt8, f32(127.9f), true, csFractionTruncated,
        i8(127), 1),
      C("FloatToInt8_Above", DC::FloatToInt8, f64(1000.0), false, csValueOutOfRange, Nothing, 1),
      C("FloatToInt8_AboveIgnore", DC::FloatToInt8, f64(1000.0), true, csValueOutOfRange, i8(127),
        1),
      C("FloatToInt8_BelowIgnore", DC::FloatToInt8, f64(-1000.0), true, csValueOutOfRange, i8(-128),
        1),
      C("FloatToInt8_HugeIgnore", DC::FloatToInt8, f64(1.0e30), true, csValueOutOfRange, i8(0), 1),
      C("FloatToUInt8_NegHalf", DC::FloatToUInt8, f64(-0.5), true, csFractionTruncated, u8(0), 1),
      C("FloatToUInt64_NegHalf", DC::FloatToUInt64, f64(-0.5), false, csValueOutOfRange, Nothing,
        8),
      C("FloatToUInt64_NegHalfIgnore", DC::FloatToUInt64, f64(-0.5), true, csValueOutOfRange,
        u64(0), 8),
      C("FloatToInt64_2p63", DC::FloatToInt64, f64(9223372036854775808.0), true, csValueOutOfRange,
        i64(0), 8),
      C("FloatToInt64_Min", DC::FloatToInt64, f64(-9223372036854775808.0), false, csSuccess,
        i64(Int64Min), 8),
      C("FloatToUInt64_Exact", DC::FloatToUInt64, f64(1.5e19), false, csSuccess,
        u64(15000000000000000000u), 8),
      C("FloatToUInt64_2p64", DC::FloatToUInt64, f64(18446744073709551616.0), false,
        csValueOutOfRange, Nothing, 8),
      C("FloatToInt32_HugeIgnore", DC::FloatToInt32, f64(1.0e30), true, csValueOutOfRange, i32(0),
        4),
      C("FloatToInt32_NaN", DC::FloatToInt32, f64(NaN), false, csInvalidIntegerValue, Nothing, 4),
      C("FloatToInt32_NaNIgnore", DC::FloatToInt32, f64(NaN), true, csInvalidIntegerValue, i32(0),
        4),
      C("ExtendedToInt16_FirstStatus", DC::ExtendedToInt16, f80(40000.5L), true,
        csFractionTruncated, i16(32767), 2),
      C("ExtendedToUInt64_Big", DC::ExtendedToUInt64, f80(18446744073709551615.0L), false,
        csSuccess, u64(UInt64Max), 8),
      // Floating into floating types.
      C("FloatToSingle_Above", DC::FloatToSingle, f64(3.5e38), false, csValueOutOfRange, Nothing,
        4),
      C("FloatToSingle_AboveIgnore", DC::FloatToSingle, f64(3.5e38), true, csValueOutOfRange,
        f32(3.4e38f), 4),
      C("FloatToSingle_Rounds", DC::FloatToSingle, f64(3.39e38), false, csSuccess,
        f32(static_cast<Single>(3.39e38)), 4),
      C("FloatToSingle_NaN", DC::FloatToSingle, f64(NaN), false, csSuccess,
        f32(std::numeric_limits<Single>::quiet_NaN()), 4),
      C("ExtendedToSingle_NegInfIgnore", DC::ExtendedToSingle, f80(-INFINITY), true,
        csValueOutOfRange, f32(-3.4e38f), 4),
      C("ExtendedToFloat_Overflows", DC::ExtendedToFloat, f80(1.0e400L), false, csSuccess, f64(Inf),
        8),
      C("SingleToExtended", DC::SingleToExtended, f32(0.1f), false, csSuccess,
        f80(static_cast<Extended>(0.1f)), 10),
      C("FloatToExtended", DC::FloatToExtended, f64(0.1), false, csSuccess,
        f80(static_cast<Extended>(0.1)), 10),
      // Floating into dtBool.
      C("FloatToBool_NegZero", DC::FloatToBool, f64(-0.0), false, csSuccess, b16(false), 2),
      C("FloatToBool_NaN", DC::FloatToBool, f64(NaN), false, csSuccess, b16(true), 2),
      // Floating into dtBCD.
      C("FloatToBCD", DC::FloatToBCD, f64(1.2345), false, csSuccess, i64(12345), 8),
      C("FloatToBCD_Fraction", DC::FloatToBCD, f64(1.23456), false, csFractionTruncated, Nothing,
        8),
      C("FloatToBCD_FractionIgnore", DC::FloatToBCD, f64(1.23456), true, csFractionTruncated,
        i64(12345), 8),
      C("FloatToBCD_AboveIgnore", DC::FloatToBCD, f64(1.0e16), true, csValueOutOfRange,
        i64(9223372036854770000), 8),
      C("CurrencyToBCD_Fraction", DC::CurrencyToBCD, f64(1.23456), false, csFractionTruncated,
        Nothing, 8),
      C("CurrencyToBCD_Tolerance", DC::CurrencyToBCD, f64(0.1), false, csSuccess, i64(1000), 8),
      CS("FloatToBCD_Scale2", DC::FloatToBCD, f64(1.2345), 0, 2, false, csInvalidValueScale,
         Nothing, 8),
      CS("FloatToBCD_Scale2Ignore", DC::FloatToBCD, f64(1.2345), 0, 2, true, csInvalidValueScale,
         i64(12300), 8),
      CS("FloatToBCD_NegScale2Ignore", DC::FloatToBCD, f64(-1.2345), 0, 2, true,
         csInvalidValueScale, i64(-12300), 8),
      CS("FloatToBCD_Scale4", DC::FloatToBCD, f64(1.2345), 10, 4, false, csSuccess, i64(12345), 8),
      C("SingleToBCD_Exact", DC::SingleToBCD, f32(-0.5f), false, csSuccess, i64(-5000), 8),
      C("FloatToBCD_NaN", DC::FloatToBCD, f64(NaN), false, csFractionTruncated, Nothing, 8),
      C("ExtendedToBCD", DC::ExtendedToBCD, f80(-2.5L), false, csSuccess, i64(-25000), 8),

      // dtBCD sources.
      C("BCDToInt32_Fraction", DC::BCDToInt32, i64(125000), false, csFractionTruncated, Nothing, 4),
      C("BCDToInt32_FractionIgnore", DC::BCDToInt32, i64(125000), true, csFractionTruncated,
        i32(12), 4),
      C("BCDToInt32_NegFractionIgnore", DC::BCDToInt32, i64(-125000), true, csFractionTruncated,
        i32(-12), 4),
      C("BCDToInt8_Above", DC::BCDToInt8, i64(3000000), false, csValueOutOfRange, Nothing, 1),
      C("BCDToInt8_AboveIgnore", DC::BCDToInt8, i64(3000000), true, csValueOutOfRange, i8(127), 1),
      C("BCDToInt8_BothIgnore", DC::BCDToInt8, i64(3005000), true, csFractionTruncated, i8(127), 1),
      C("BCDToUInt64_Neg", DC::BCDToUInt64, i64(-10000), false, csValueOutOfRange, Nothing, 8),
      C("BCDToUInt64_NegIgnore", DC::BCDToUInt64, i64(-10000), true, csValueOutOfRange, u64(0), 8),
      C("BCDToUInt64_NegHalfIgnore", DC::BCDToUInt64, i64(-5000), true, csFractionTruncated, u64(0),
        8),
      C("BCDToUInt32_NegIgnore", DC::BCDToUInt32, i64(-10000), true, csValueOutOfRange, u32(0), 4),
      C("BCDToInt64", DC::BCDToInt64, i64(Int64Min), true, csFractionTruncated,
        i64(-922337203685477), 8),
      C("BCDToBool_Half", DC::BCDToBool, i64(5000), false, csFractionTruncated, Nothing, 2),
      C("BCDToBool_HalfIgnore", DC::BCDToBool, i64(5000), true, csFractionTruncated, b16(false), 2),
      C("BCDToBool_OneAndHalfIgnore", DC::BCDToBool, i64(15000), true, csFractionTruncated,
        b16(true), 2),
      C("BCDToBool_Two", DC::BCDToBool, i64(20000), false, csSuccess, b16(true), 2),
      C("BCDToFloat", DC::BCDToFloat, i64(12345), false, csSuccess, f64(1.2345), 8),
      C("BCDToSingle", DC::BCDToSingle, i64(12345), false, csSuccess,
        f32(static_cast<Single>(1.2345)), 4),
      C("BCDToExtended_FromDouble", DC::BCDToExtended, i64(12345), false, csSuccess,
        f80(static_cast<Extended>(1.2345)), 10),
      CS("BCDToBCD_Scale2", DC::BCDToBCD, i64(12345), 10, 2, false, csInvalidValueScale, Nothing,
         8),
      CS("BCDToBCD_Scale2Ignore", DC::BCDToBCD, i64(12345), 10, 2, true, csInvalidValueScale,
         i64(12300), 8),
      CS("BCDToBCD_NegScale2Ignore", DC::BCDToBCD, i64(-12345), 10, 2, true, csInvalidValueScale,
         i64(-12300), 8),
      CS("BCDToBCD_Unchecked", DC::BCDToBCD, i64(12345), 0, 0, false, csSuccess, i64(12345), 8),
      CS("BCDToBCD_Scale4", DC::BCDToBCD, i64(12345), 10, 4, false, csSuccess, i64(12345), 8),

      // dtFMTBCD sources.
      C("FMTBCDToInt64_Fraction", DC::FMTBCDToInt64, BcdBytes("12.75"), false, csFractionTruncated,
        Nothing, 8),
      C("FMTBCDToInt64_FractionIgnore", DC::FMTBCDToInt64, BcdBytes("12.75"), true,
        csFractionTruncated, i64(12), 8),
      C("FMTBCDToInt64_Min", DC::FMTBCDToInt64, BcdBytes("-9223372036854775808"), false, csSuccess,
        i64(Int64Min), 8),
      C("FMTBCDToUInt64_Max", DC::FMTBCDToUInt64, BcdBytes("18446744073709551615"), false,
        csSuccess, u64(UInt64Max), 8),
      C("FMTBCDToInt8_AboveIgnore", DC::FMTBCDToInt8, BcdBytes("300.5"), true, csFractionTruncated,
        i8(127), 1),
      C("FMTBCDToUInt16_Below", DC::FMTBCDToUInt16, BcdBytes("-1"), false, csValueOutOfRange,
        Nothing, 2),
      C("FMTBCDToBool_HalfIgnore", DC::FMTBCDToBool, BcdBytes("0.5"), true, csFractionTruncated,
        b16(false), 2),
      C("FMTBCDToBool_Two", DC::FMTBCDToBool, BcdBytes("-2"), false, csSuccess, b16(true), 2),
      C("FMTBCDToFloat", DC::FMTBCDToFloat, BcdBytes("0.1"), false, csSuccess, f64(0.1), 8),
      C("FMTBCDToExtended", DC::FMTBCDToExtended, BcdBytes("0.1"), false, csSuccess, f80(0.1L), 10),
      C("FMTBCDToSingle_Infinite", DC::FMTBCDToSingle, BcdBytes("1E40"), false, csSuccess,
        f32(INFINITY), 4),
      C("FMTBCDToBCD_Fraction", DC::FMTBCDToBCD, BcdBytes("1.23456"), false, csFractionTruncated,
        Nothing, 8),
      C("FMTBCDToBCD_FractionIgnore", DC::FMTBCDToBCD, BcdBytes("1.23456"), true,
        csFractionTruncated, i64(12345), 8),
      C("FMTBCDToBCD_TrailingZeros", DC::FMTBCDToBCD, BcdBytes("1.500000"), false, csSuccess,
        i64(15000), 8),
      C("FMTBCDToBCD_Above", DC::FMTBCDToBCD, BcdBytes("1E20"), false, csValueOutOfRange,
        i64(Int64Max), 8),
      C("FMTBCDToBCD_BelowIgnore", DC::FMTBCDToBCD, BcdBytes("-1E20"), true, csValueOutOfRange,
        i64(Int64Min), 8),
  };
}

class NumericDestTest : public ::testing::TestWithParam<NumericCase> {};

TEST_P(NumericDestTest, StoresAndAnswers) {
  const NumericCase& c = GetParam();
  Slot dest;
  TConvertInfo info = InfoFor(c.source, dest.bytes, c.destLen, c.destScale, c.ignore);
  EXPECT_EQ(c.convert(info), c.status);
  if (c.expected.empty()) {
    EXPECT_TRUE(dest.UntouchedFrom(0));
  } else {
    ASSERT_EQ(c.expected.size(), c.width);
    EXPECT_EQ(dest.Head(c.width), c.expected);
    EXPECT_TRUE(dest.UntouchedFrom(c.width));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NumericDestTest, ::testing::ValuesIn(NumericCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// dtFMTBCD destinations, compared by their text

struct BcdCase {
  const char* name;
  TConvertFunction convert;
  std::string source;
  Int32 precision, scale;
  bool ignore;
  TConvertStatus status;
  const char* expected;  // nullptr: nothing written
};

std::vector<BcdCase> BcdCases() {
  return {
      {"Int16_Precision2", DC::Int16ToFMTBCD, Bytes(Int16(123)), 2, 0, false, csValueOutOfRange,
       nullptr},
      {"Int16_Precision2Ignore", DC::Int16ToFMTBCD, Bytes(Int16(123)), 2, 0, true,
       csValueOutOfRange, "99"},
      {"Int16_NegPrecision2Ignore", DC::Int16ToFMTBCD, Bytes(Int16(-123)), 2, 0, true,
       csValueOutOfRange, "-99"},
      {"Int16_Precision4Scale2", DC::Int16ToFMTBCD, Bytes(Int16(123)), 4, 2, false, csSuccess,
       "123"},
      {"Int16_Precision2Scale3Ignore", DC::Int16ToFMTBCD, Bytes(Int16(123)), 2, 3, true,
       csValueOutOfRange, "0.999"},
      {"UInt64_Max", DC::UInt64ToFMTBCD, Bytes(UInt64Max), 0, 0, false, csSuccess,
       "18446744073709551615"},
      {"Int64_Min", DC::Int64ToFMTBCD, Bytes(Int64Min), -1, -1, false, csSuccess,
       "-9223372036854775808"},
      {"Float_Scale", DC::FloatToFMTBCD, Bytes(123.456), 5, 2, false, csInvalidValueScale, nullptr},
      {"Float_ScaleIgnore", DC::FloatToFMTBCD, Bytes(123.456), 5, 2, true, csInvalidValueScale,
       "123.45"},
      {"Float_ScaleStopsFirst", DC::FloatToFMTBCD, Bytes(123.456), 4, 2, false, csInvalidValueScale,
       nullptr},
      {"Float_BothIgnore", DC::FloatToFMTBCD, Bytes(123.456), 4, 2, true, csValueOutOfRange,
       "99.99"},
      {"Float_NaN", DC::FloatToFMTBCD, Bytes(NaN), 0, 0, false, csValueOutOfRange, nullptr},
      {"Float_NaNIgnore", DC::FloatToFMTBCD, Bytes(NaN), 0, 0, true, csValueOutOfRange, "0.00"},
      {"Float_Infinity", DC::FloatToFMTBCD, Bytes(Inf), 0, 0, false, csValueOutOfRange, nullptr},
      {"Float_SignificantDigits", DC::FloatToFMTBCD, Bytes(1500.0), 2, 0, false, csSuccess, "1500"},
      {"Float_ExponentText", DC::FloatToFMTBCD, Bytes(1.5e20), 0, 0, false, csSuccess,
       "150000000000000000000"},
      {"Single_FifteenDigits", DC::SingleToFMTBCD, Bytes(0.1f), 0, 0, false, csSuccess, "0.1"},
      {"Extended", DC::ExtendedToFMTBCD, Bytes(Extended(-0.25L)), 0, 0, false, csSuccess, "-0.25"},
      {"BCD_FourPlaces", DC::BCDToFMTBCD, Bytes(Int64(15000)), 0, 0, false, csSuccess, "1.5000"},
      {"BCD_SignificantPlaces", DC::BCDToFMTBCD, Bytes(Int64(15000)), 2, 1, false, csSuccess,
       "1.5000"},
      {"BCD_Small", DC::BCDToFMTBCD, Bytes(Int64(-5)), 0, 0, false, csSuccess, "-0.0005"},
      {"BCD_Min", DC::BCDToFMTBCD, Bytes(Int64Min), 0, 0, false, csSuccess,
       "-922337203685477.5808"},
      {"BCD_ScaleIgnore", DC::BCDToFMTBCD, Bytes(Int64(12345)), 10, 2, true, csInvalidValueScale,
       "1.23"},
      {"FMTBCD_SignificantDigits", DC::FMTBCDToFMTBCD, BcdBytes("1500"), 2, 0, false, csSuccess,
       "1500"},
      {"FMTBCD_BothIgnore", DC::FMTBCDToFMTBCD, BcdBytes("123.456"), 4, 2, true, csValueOutOfRange,
       "99.99"},
  };
}

class BcdDestTest : public ::testing::TestWithParam<BcdCase> {};

TEST_P(BcdDestTest, StoresAndAnswers) {
  const BcdCase& c = GetParam();
  Slot dest;
  TConvertInfo info = InfoFor(c.source, dest.bytes, c.precision, c.scale, c.ignore);
  EXPECT_EQ(c.convert(info), c.status);
  if (!c.expected) {
    EXPECT_TRUE(dest.UntouchedFrom(0));
  } else {
    EXPECT_EQ(BcdToStr(Load<TBcd>(dest.bytes), ConvertFormatSettings()), c.expected);
    EXPECT_TRUE(dest.UntouchedFrom(sizeof(TBcd)));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BcdDestTest, ::testing::ValuesIn(BcdCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(BcdDestTest, NaNIntoZeroBcdHasItsLayout) {
  const std::string source = Bytes(NaN);
  Slot dest;
  TConvertInfo info = InfoFor(source, dest.bytes, 0, 0, true);
  EXPECT_EQ(DC::FloatToFMTBCD(info), csValueOutOfRange);
  const TBcd b = Load<TBcd>(dest.bytes);
  EXPECT_EQ(b.Precision, 8);
  EXPECT_EQ(b.SignSpecialPlaces, 2);
}

// ---------------------------------------------------------------------------------------------
// Text destinations

struct TextCase {
  const char* name;
  TConvertFunction convert;
  std::string source;
  Word destType;
  Int32 destLen, destOffset;
  bool ignore;
  TConvertStatus status;
  const char* expected;  // the text from DestOffset on; nullptr: nothing written
  Int32 destLenAfter;
};

std::vector<TextCase> TextCases() {
  return {
      {"Int8_Overflow", DC::Int8ToString, Bytes(Int8(-128)), dtString, 3, 0, false, csValueOverflow,
       nullptr, 3},
      {"Int8_OverflowIgnore", DC::Int8ToString, Bytes(Int8(-128)), dtString, 3, 0, true,
       csValueOverflow, "-12", 3},
      {"Int8_Fits", DC::Int8ToString, Bytes(Int8(-128)), dtString, 4, 0, false, csSuccess, "-128",
       4},
      {"Int32_Offset", DC::Int32ToString, Bytes(Int32(42)), dtString, 10, 3, false, csSuccess, "42",
       5},
      {"UInt64_Unsigned", DC::UInt64ToString, Bytes(UInt64Max), dtString, 30, 0, false, csSuccess,
       "18446744073709551615", 20},
      {"UInt32_Unsigned", DC::UInt32ToWideString, Bytes(UInt32(4294967295u)), dtWideString, 30, 0,
       false, csSuccess, "4294967295", 10},
      {"Int64_MinWide", DC::Int64ToWideString, Bytes(Int64Min), dtWideString, 30, 0, false,
       csSuccess, "-9223372036854775808", 20},
      {"Int16_Heap", DC::Int16ToExtString, Bytes(Int16(-300)), dtExtString, 10, 0, false, csSuccess,
       "-300", 4},
      // A heap buffer grows: a negative room is no limit.
      {"Int16_HeapNoLimit", DC::Int16ToExtString, Bytes(Int16(-300)), dtExtString, -1, 0, false,
       csSuccess, "-300", 4},
      {"Extended_HeapNoLimit", DC::ExtendedToExtWideString, Bytes(Extended(-2.5L)), dtExtWideString,
       -1, 0, false, csSuccess, "-2.5", 4},
      {"UInt64_HeapWideIgnore", DC::UInt64ToExtWideString, Bytes(UInt64Max), dtExtWideString, 5, 0,
       true, csValueOverflow, "18446", 5},
      // Floating texts: 15 significant digits, general format.
      {"Float_FractionCut", DC::FloatToString, Bytes(1234.5678), dtString, 6, 0, false,
       csFractionTruncated, nullptr, 6},
      {"Float_FractionCutIgnore", DC::FloatToString, Bytes(1234.5678), dtString, 6, 0, true,
       csFractionTruncated, "1234.5", 6},
      {"Float_Overflow", DC::FloatToString, Bytes(1234.5678), dtString, 3, 0, false,
       csValueOverflow, nullptr, 3},
      {"Float_ExponentCutIgnore", DC::FloatToString, Bytes(1.5e20), dtString, 3, 0, true,
       csFractionTruncated, "1.5", 3},
      {"Float_Exponent", DC::FloatToString, Bytes(1.5e20), dtString, 20, 0, false, csSuccess,
       "1.5E20", 6},
      {"Float_SmallExponent", DC::FloatToString, Bytes(1e-6), dtString, 20, 0, false, csSuccess,
       "1E-6", 4},
      {"Float_FifteenDigits", DC::FloatToString, Bytes(0.1 + 0.2), dtString, 30, 0, false,
       csSuccess, "0.3", 3},
      {"Float_Fixed", DC::FloatToString, Bytes(123456789012345.0), dtString, 30, 0, false,
       csSuccess, "123456789012345", 15},
      {"Float_RoomAfterOffset", DC::FloatToString, Bytes(12.5), dtString, 5, 2, false,
       csStringTruncated, nullptr, 5},
      {"Single_Text", DC::SingleToWideString, Bytes(0.1f), dtWideString, 10, 0, false, csSuccess,
       "0.1", 3},
      {"Extended_Heap", DC::ExtendedToExtString, Bytes(Extended(-2.5L)), dtExtString, 10, 0, false,
       csSuccess, "-2.5", 4},
      {"BCD_Fraction", DC::BCDToString, Bytes(Int64(125000)), dtString, 10, 0, false, csSuccess,
       "12.5", 4},
      {"BCD_Whole", DC::BCDToString, Bytes(Int64(30000)), dtString, 10, 0, false, csSuccess, "3",
       1},
      {"BCD_Tiny", DC::BCDToExtWideString, Bytes(Int64(-1)), dtExtWideString, 10, 0, false,
       csSuccess, "-0.0001", 7},
      {"BCD_Fits", DC::BCDToString, Bytes(Int64(15000)), dtString, 4, 0, false, csSuccess, "1.5",
       3},
      {"FMTBCD_PlacesKept", DC::FMTBCDToString, BcdBytes("1.5000"), dtString, 10, 0, false,
       csSuccess, "1.5000", 6},
      {"FMTBCD_PlacesCut", DC::FMTBCDToString, BcdBytes("1.5000"), dtString, 4, 0, true,
       csFractionTruncated, "1.50", 4},
      {"FMTBCD_Wide", DC::FMTBCDToWideString, BcdBytes("-0.25"), dtWideString, 10, 0, false,
       csSuccess, "-0.25", 5},
  };
}

class TextDestTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextDestTest, CopiesAndAnswers) {
  const TextCase& c = GetParam();
  TStringHeap heap;
  Slot dest;
  const bool heapDest = c.destType == dtExtString || c.destType == dtExtWideString;
  const bool wide = c.destType == dtWideString || c.destType == dtExtWideString;
  void* slot[1] = {nullptr};
  TConvertInfo info = InfoFor(c.source, heapDest ? static_cast<void*>(slot) : dest.bytes, c.destLen,
                              0, c.ignore, &heap);
  info.DestOffset = c.destOffset;
  EXPECT_EQ(c.convert(info), c.status);
  if (!c.expected) {
    EXPECT_TRUE(dest.UntouchedFrom(0));
    EXPECT_EQ(slot[0], nullptr);
    return;
  }
  EXPECT_EQ(info.DestLen, c.destLenAfter);
  const void* buf = heapDest ? slot[0] : dest.bytes;
  ASSERT_NE(buf, nullptr);
  const std::string expected = c.expected;
  if (wide) {
    std::u16string w(expected.begin(), expected.end());
    w.push_back(u'\0');
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(buf) + c.destOffset, w.size()), w);
  } else {
    EXPECT_EQ(std::string(static_cast<const char*>(buf) + c.destOffset, expected.size() + 1),
              expected + '\0');
  }
  if (heapDest) heap.DisposeBuf(slot[0]);
}

INSTANTIATE_TEST_SUITE_P(Cases, TextDestTest, ::testing::ValuesIn(TextCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// Text BLOB destinations

class MemoDestTest : public ::testing::Test {
 protected:
  void SetUp() override { slot_[0] = blob_->GetHandle(); }
  void TearDown() override { TSharedObject::Free(blob_); }

  template <class T>
  TConvertStatus Run(TConvertFunction f, T value, Int32 destLen, Int32 destOffset, bool ignore,
                     Int32 sourceOffset = 0) {
    source_ = Bytes(value);
    info_ = InfoFor(source_, slot_, destLen, 0, ignore);
    info_.DestOffset = destOffset;
    info_.SourceOffset = sourceOffset;
    return f(info_);
  }

  TBlob* blob_ = new TBlob();
  void* slot_[1] = {nullptr};
  std::string source_;
  TConvertInfo info_;
};

TEST_F(MemoDestTest, IntegerTextsAreLimitedByDestLen) {
  EXPECT_EQ(Run(DC::Int8ToMemo, Int8(-100), 0, 0, false), csSuccess);
  EXPECT_EQ(blob_->GetAsAnsiString(), "-100");
  EXPECT_EQ(info_.DestLen, 4);
  EXPECT_EQ(Run(DC::Int64ToMemo, Int64(1234567), 3, 0, false), csStringTruncated);
  EXPECT_EQ(blob_->GetAsAnsiString(), "-100");
  EXPECT_EQ(Run(DC::Int64ToMemo, Int64(1234567), 3, 0, true), csStringTruncated);
  EXPECT_EQ(blob_->GetAsAnsiString(), "123");
  // The source offset applies to the text: from its third character on.
  EXPECT_EQ(Run(DC::UInt64ToMemo, UInt64Max, 0, 0, false, 2), csSuccess);
  EXPECT_EQ(blob_->GetAsAnsiString(), "446744073709551615");
  EXPECT_EQ(info_.SourceLen, 18);
}

TEST_F(MemoDestTest, WideMemoTakesUtf16) {
  EXPECT_EQ(Run(DC::Int16ToWideMemo, Int16(-7), 0, 0, false), csSuccess);
  EXPECT_TRUE(blob_->IsUnicode());
  EXPECT_EQ(blob_->GetAsWideString(), u"-7");
  EXPECT_EQ(blob_->GetSize(), 4u);
}

TEST_F(MemoDestTest, FloatTextsClearOrOverwrite) {
  EXPECT_EQ(Run(DC::FloatToMemo, 123.456, 0, 0, false), csSuccess);
  EXPECT_EQ(blob_->GetAsAnsiString(), "123.456");
  EXPECT_EQ(Run(DC::FloatToMemo, 9.5, 0, 0, false), csSuccess);
  EXPECT_EQ(blob_->GetAsAnsiString(), "9.5");  // offset 0 clears first
  EXPECT_EQ(Run(DC::FloatToMemo, 123.456, 0, 0, false), csSuccess);
  EXPECT_EQ(Run(DC::FloatToMemo, 0.25, 0, 3, false), csSuccess);
  EXPECT_EQ(blob_->GetAsAnsiString().substr(0, 7), "1230.25");
  EXPECT_EQ(info_.DestLen, 7);
}

TEST_F(MemoDestTest, FloatTextLengthStatus) {
  EXPECT_EQ(Run(DC::FloatToMemo, 123.456, 5, 0, false), csFractionTruncated);
  EXPECT_TRUE(blob_->IsNull());
  EXPECT_EQ(Run(DC::FloatToMemo, 123.456, 5, 0, true), csFractionTruncated);
  EXPECT_EQ(blob_->GetAsAnsiString(), "123.4");
  EXPECT_EQ(Run(DC::FloatToMemo, 123.456, 2, 0, true), csValueOverflow);
  EXPECT_EQ(blob_->GetAsAnsiString(), "12");
}

TEST_F(MemoDestTest, DecimalTexts) {
  EXPECT_EQ(Run(DC::BCDToWideMemo, Int64(-125000), 0, 0, false), csSuccess);
  EXPECT_EQ(blob_->GetAsWideString(), u"-12.5");
  TSharedObject::Free(blob_);
  blob_ = new TBlob();
  slot_[0] = blob_->GetHandle();
  EXPECT_EQ(Run(DC::FMTBCDToMemo, StrToBcd("1.5000"), 0, 0, false), csSuccess);
  EXPECT_EQ(blob_->GetAsAnsiString(), "1.5000");
}

TEST_F(MemoDestTest, OtherEncodingOrNoBlobFailsAnAssertion) {
  EXPECT_EQ(Run(DC::Int8ToWideMemo, Int8(1), 0, 0, false), csSuccess);
  EXPECT_THROW(Run(DC::Int8ToMemo, Int8(2), 0, 3, false), EAssertionFailed);
  EXPECT_THROW(Run(DC::SingleToMemo, 1.0f, 0, 3, false), EAssertionFailed);
  slot_[0] = nullptr;
  EXPECT_THROW(Run(DC::Int8ToMemo, Int8(2), 0, 0, false), EAssertionFailed);
  slot_[0] = blob_->GetHandle();
}

// ---------------------------------------------------------------------------------------------
// Binary destinations: the source slot's bytes as they are held

TEST(BinaryDestTest, FixedBuffersCountAgainstDestLen) {
  const std::string v16 = Bytes(Int16(0x1234));
  Slot d;
  TConvertInfo info = InfoFor(v16, d.bytes, 1, 0, false);
  EXPECT_EQ(DC::Int16ToBytes(info), csBinaryTruncated);
  EXPECT_TRUE(d.UntouchedFrom(0));
  info = InfoFor(v16, d.bytes, 1, 0, true);
  EXPECT_EQ(DC::Int16ToBytes(info), csBinaryTruncated);
  EXPECT_EQ(d.bytes[0], 0x34);
  EXPECT_TRUE(d.UntouchedFrom(1));
  EXPECT_EQ(info.SourceLen, 2);

  const std::string v64 = Bytes(Int64(0x0102030405060708));
  Slot v;
  info = InfoFor(v64, v.bytes, 10, 0, false);
  EXPECT_EQ(DC::Int64ToVarBytes(info), csSuccess);
  EXPECT_EQ(Load<Word>(v.bytes), 8);
  EXPECT_EQ(v.Head(10).substr(2), v64);
  EXPECT_TRUE(v.UntouchedFrom(10));
  EXPECT_EQ(info.DestLen, 10);

  const std::string u8 = Bytes(UInt8(0xFE));
  Slot b;
  info = InfoFor(u8, b.bytes, 8, 0, false);
  EXPECT_EQ(DC::UInt8ToBytes(info), csSuccess);
  EXPECT_EQ(b.bytes[0], 0xFE);
  EXPECT_TRUE(b.UntouchedFrom(1));
}

TEST(BinaryDestTest, FloatAndDecimalWidths) {
  const std::string dbl = Bytes(1.5);
  Slot d;
  TConvertInfo info = InfoFor(dbl, d.bytes, 4, 0, false);
  EXPECT_EQ(DC::FloatToBytes(info), csBinaryTruncated);
  EXPECT_TRUE(d.UntouchedFrom(0));
  info.IgnoreErrors = true;
  EXPECT_EQ(DC::FloatToBytes(info), csBinaryTruncated);
  EXPECT_EQ(d.Head(4), dbl.substr(0, 4));
  EXPECT_TRUE(d.UntouchedFrom(4));

  const std::string ext = Bytes(Extended(1.5L));
  Slot e;
  info = InfoFor(ext, e.bytes, 20, 0, false);
  EXPECT_EQ(DC::ExtendedToVarBytes(info), csSuccess);
  EXPECT_EQ(Load<Word>(e.bytes), 10);
  EXPECT_EQ(e.Head(12).substr(2), ext);
  EXPECT_TRUE(e.UntouchedFrom(12));

  const std::string bcd = BcdBytes("-12.5");
  Slot f;
  info = InfoFor(bcd, f.bytes, 34, 0, false);
  EXPECT_EQ(DC::FMTBCDToBytes(info), csSuccess);
  EXPECT_EQ(f.Head(34), bcd);
  Slot g;
  info = InfoFor(bcd, g.bytes, 8, 0, true);
  EXPECT_EQ(DC::FMTBCDToBytes(info), csBinaryTruncated);
  EXPECT_EQ(g.Head(8), bcd.substr(0, 8));
  EXPECT_TRUE(g.UntouchedFrom(8));
}

TEST(BinaryDestTest, HeapAndBlobDestinations) {
  TStringHeap heap;
  const std::string v32 = Bytes(Int32(0x11223344));
  void* slot[1] = {nullptr};
  TConvertInfo info = InfoFor(v32, slot, 10, 0, false, &heap);
  EXPECT_EQ(DC::Int32ToExtBytes(info), csSuccess);
  EXPECT_EQ(info.DestLen, 4);
  EXPECT_EQ(std::string(static_cast<const char*>(slot[0]), 4), v32);

  const std::string bcd = Bytes(Int64(-5));
  info = InfoFor(bcd, slot, 20, 0, false, &heap);
  EXPECT_EQ(DC::BCDToExtVarBytes(info), csSuccess);
  EXPECT_EQ(info.DestLen, 20);
  EXPECT_EQ(Load<Word>(slot[0]), 8);
  EXPECT_EQ(std::string(static_cast<const char*>(slot[0]) + 2, 8), bcd);
  heap.DisposeBuf(slot[0]);

  TBlob* blob = new TBlob();
  void* blobSlot[1] = {blob->GetHandle()};
  const std::string sgl = Bytes(2.5f);
  info = InfoFor(sgl, blobSlot, 0, 0, false);
  EXPECT_EQ(DC::SingleToBlob(info), csSuccess);
  EXPECT_EQ(blob->GetAsAnsiString(), sgl);
  info = InfoFor(sgl, blobSlot, 2, 0, false);
  EXPECT_EQ(DC::SingleToBlob(info), csBinaryTruncated);
  EXPECT_EQ(blob->GetAsAnsiString(), sgl);
  const std::string u64 = Bytes(UInt64Max);
  info = InfoFor(u64, blobSlot, 0, 0, false);
  EXPECT_EQ(DC::UInt64ToBlob(info), csSuccess);
  EXPECT_EQ(blob->GetSize(), 8u);
  TSharedObject::Free(blob);
}

// ---------------------------------------------------------------------------------------------
// Variant destinations

class VariantDestTest : public ::testing::Test {
 protected:
  void TearDown() override { TSharedObject::Free(obj_); }
  template <class T>
  const Variant& Run(TConvertFunction f, T value) {
    const std::string source = Bytes(value);
    void* slot[1] = {obj_->GetHandle()};
    TConvertInfo info = InfoFor(source, slot, 0, 0, false);
    EXPECT_EQ(f(info), csSuccess);
    return obj_->Value;
  }
  TVariantObject* obj_ = new TVariantObject();
};

TEST_F(VariantDestTest, IntegersKeepTheirKind) {
  EXPECT_EQ(Run(DC::Int8ToVariant, Int8(-5)).VarType(), varShortInt);
  EXPECT_EQ(Run(DC::UInt8ToVariant, UInt8(5)).VarType(), varByte);
  EXPECT_EQ(Run(DC::Int16ToVariant, Int16(-5)).VarType(), varSmallint);
  EXPECT_EQ(Run(DC::UInt16ToVariant, UInt16(5)).VarType(), varWord);
  EXPECT_EQ(Run(DC::Int32ToVariant, Int32(-5)).VarType(), varInteger);
  EXPECT_EQ(Run(DC::UInt32ToVariant, UInt32(5)).VarType(), varLongWord);
  EXPECT_EQ(Run(DC::Int64ToVariant, Int64Min).VarType(), varInt64);
  EXPECT_EQ(VarToInt64(obj_->Value), Int64Min);
  EXPECT_EQ(Run(DC::UInt64ToVariant, UInt64Max).VarType(), varUInt64);
  EXPECT_EQ(VarToUInt64(obj_->Value), UInt64Max);
}

TEST_F(VariantDestTest, FloatsAndDecimalsBecomeDoubles) {
  EXPECT_EQ(Run(DC::SingleToVariant, 0.1f).VarType(), varDouble);
  EXPECT_EQ(VarToDouble(obj_->Value), static_cast<Double>(0.1f));
  EXPECT_EQ(Run(DC::ExtendedToVariant, Extended(0.1L)).VarType(), varDouble);
  EXPECT_EQ(VarToDouble(obj_->Value), 0.1);
  EXPECT_EQ(Run(DC::BCDToVariant, Int64(-12345)).VarType(), varDouble);
  EXPECT_EQ(VarToDouble(obj_->Value), -1.2345);
  EXPECT_EQ(Run(DC::FMTBCDToVariant, StrToBcd("2.75")).VarType(), varDouble);
  EXPECT_EQ(VarToDouble(obj_->Value), 2.75);
}

// ---------------------------------------------------------------------------------------------
// FMTBCD integer parts beyond 64 bits raise, with nothing written

TEST(FMTBCDIntegerPartTest, BeyondTheRangeRaises) {
  struct Case {
    TConvertFunction convert;
    const char* value;
  };
  for (const Case& c :
       {Case{DC::FMTBCDToInt64, "12345678901234567890"},
        Case{DC::FMTBCDToInt64, "9223372036854775808"},
        Case{DC::FMTBCDToInt8, "-9223372036854775809"}, Case{DC::FMTBCDToUInt64, "-3"},
        Case{DC::FMTBCDToUInt64, "18446744073709551616"}, Case{DC::FMTBCDToBool, "1E30"}}) {
    SCOPED_TRACE(c.value);
    const std::string source = BcdBytes(c.value);
    Slot dest;
    TConvertInfo info = InfoFor(source, dest.bytes, 0, 0, true);
    EXPECT_THROW(c.convert(info), EConvertError);
    EXPECT_TRUE(dest.UntouchedFrom(0));
  }
}

}  // namespace
