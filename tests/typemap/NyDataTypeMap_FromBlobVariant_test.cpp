/*
 * Checks the converters that read a variant held by a shared object and write it as a number,
 * date, text, byte string or blob. The fixture stores the object's handle in a source slot and
 * fills the destination with 0xAA, so written bytes can be told from untouched ones. A test sets
 * the variant, calls a converter through one TConvertInfo, then compares status, bytes and
 * lengths. DestLen is the room going in and the length coming out, so tests set it again between
 * calls where the room matters. Without IgnoreErrors a failed conversion leaves the destination
 * alone; with it, a substitute or a cut value is written.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "TypeMapTestUtil.h"
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Shared.h"
#include "memdata/MemData_StringHeap.h"
#include "typemap/NyDataTypeMap_Routines.h"

using DC = TDataConverters;
using namespace std::string_literals;

namespace {

// Gives the expected bytes of an Extended as StoreExtended lays them out, exactly SizeOfExtended
// of them, so a test can append 0xAA and see that the next byte is untouched.
std::string RawExtended(Extended v) {
  std::string s(SizeOfExtended, '\0');
  StoreExtended(s.data(), v);
  return s;
}

// A record slot that refers to a TVariantObject, and a destination area.
class VariantSource : public ::testing::Test {
 protected:
  // The slot receives the object's handle and not its address, because the converters find the
  // object through the handle. The 0xAA fill has to come before the conversion, as the tests read
  // it as "not written".
  void SetUp() override {
    dest.fill(0xAA);
    object = new TVariantObject;
    Store<void*>(sourceSlot.data(), object->GetHandle());
    info.Source = sourceSlot.data();
    info.Dest = dest.data();
    info.StringHeap = &heap;
  }
  void TearDown() override { TSharedObject::Free(object); }
  std::string DestBytes(size_t n) const {
    return std::string(reinterpret_cast<const char*>(dest.data()), n);
  }

  // Owned by the fixture and freed in TearDown; a test replaces its Value and leaves the object
  // itself in place.
  TVariantObject* object = nullptr;
  std::array<Byte, 8> sourceSlot{};
  std::array<Byte, 64> dest{};
  // Supplies the buffers of the Ext converters. A test that gets one gives it back with
  // DisposeBuf.
  TStringHeap heap;
  TConvertInfo info;
};

// Two byte elements with the bounds 0 to 1. The tests use it as a value that cannot become a text,
// a number or a date.
Variant ByteArray() {
  return VarArrayCreate(0, 1, varByte);
}
// 2024-01-02 as a date-time number (Python: date(2024,1,2) - date(1899,12,30) is 45293 days)
// and its day number (date(2024,1,2).toordinal()).
constexpr double Jan2 = 45293.0;
// The two numbers differ by 693594, the day number of 1899-12-30: 45293 + 693594 = 738887.
constexpr Int32 Jan2Day = 738887;

// ---------------------------------------------------------------------------------------------
// Numbers, booleans and dates

struct ValueCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // characters GoogleTest accepts there.
  const char* name;
  TConvertFunction convert;
  // A function, so the variant is made when the test runs and not when the table is built.
  std::function<Variant()> value;
  // With true a failure still returns its status, but a substitute value is written as well.
  bool ignore;
  TConvertStatus status;
  // Its length decides how many bytes are compared. A trailing 0xAA therefore proves that the
  // converter stopped in time, and expected zeros need the s suffix, since a plain literal would
  // end at the first one.
  std::string written;  // the destination's first bytes afterwards (0xAA where untouched)
  Int32 destLen = 0;
  // Digits allowed after the decimal point for BCD, with destLen as the precision. When both are 0
  // no limit applies and 1.5 passes; with precision 10 and scale 0 the value 2.5 is refused.
  Int32 destScale = 0;
};

class VariantValueTest : public VariantSource, public ::testing::WithParamInterface<ValueCase> {};

// Comparing the bytes after a failure matters as much as the status: it shows whether the
// converter kept its hands off the destination or wrote the substitute.
TEST_P(VariantValueTest, Converts) {
  const ValueCase& c = GetParam();
  object->Value = c.value();
  info.IgnoreErrors = c.ignore;
  info.DestLen = c.destLen;
  info.DestScale = c.destScale;
  EXPECT_EQ(c.convert(info), c.status);
  EXPECT_EQ(DestBytes(c.written.size()), c.written);
}

// What a refused four-byte conversion leaves behind; AA8 does the same for eight bytes.
const std::string AA4 = "\xAA\xAA\xAA\xAA";
const std::string AA8 = AA4 + AA4;

// Out-of-range integers go to the nearest bound when errors are ignored: 200 becomes 0x7F as Int8,
// -200 becomes 0x80, and 70000 becomes 0xFFFF as UInt16. BCD results are integers scaled by 10000,
// so 1.5 is 15000, 1.23456 is cut to 12345, and 1.25 at scale 1 is cut to 12000. Times count
// milliseconds, so a quarter of a day is 21600000. A value that cannot be read at all, such as
// "abc" or a byte array, becomes zero.
INSTANTIATE_TEST_SUITE_P(
    Variant, VariantValueTest,
    ::testing::Values(
        ValueCase{"BoolTrue", DC::VariantToBool, [] { return Variant(true); }, false, csSuccess,
                  "\xFF\xFF\xAA"},
        ValueCase{"BoolFromZero", DC::VariantToBool, [] { return Variant(0); }, false, csSuccess,
                  "\0\0"s},
        ValueCase{"BoolBadIgnored", DC::VariantToBool, [] { return Variant("maybe"); }, true,
                  csInvalidBooleanValue, "\0\0"s},
        ValueCase{"BoolBad", DC::VariantToBool, [] { return Variant("maybe"); }, false,
                  csInvalidBooleanValue, "\xAA\xAA"},
        ValueCase{"Int8", DC::VariantToInt8, [] { return Variant(-5); }, false, csSuccess,
                  "\xFB\xAA"},
        ValueCase{"Int8High", DC::VariantToInt8, [] { return Variant(200); }, false,
                  csValueOutOfRange, "\xAA"},
        ValueCase{"Int8HighIgnored", DC::VariantToInt8, [] { return Variant(200); }, true,
                  csValueOutOfRange, "\x7F"},
        ValueCase{"Int8LowIgnored", DC::VariantToInt8, [] { return Variant(-200); }, true,
                  csValueOutOfRange, "\x80"},
        ValueCase{"UInt8LowIgnored", DC::VariantToUInt8, [] { return Variant(-1); }, true,
                  csValueOutOfRange, "\x00"s},
        ValueCase{"Int16Text", DC::VariantToInt16, [] { return Variant("1234"); }, false, csSuccess,
                  Raw<Int16>(1234)},
        ValueCase{"Int16NoNumber", DC::VariantToInt16, [] { return Variant("abc"); }, false,
                  csInvalidIntegerValue, "\xAA\xAA"},
        ValueCase{"Int16NoNumberIgnored", DC::VariantToInt16, [] { return Variant("abc"); }, true,
                  csInvalidIntegerValue, "\0\0"s},
        ValueCase{"UInt16HighIgnored", DC::VariantToUInt16, [] { return Variant(70000); }, true,
                  csValueOutOfRange, "\xFF\xFF"},
        ValueCase{"UInt32High", DC::VariantToUInt32, [] { return Variant(Int64(5000000000)); },
                  false, csValueOutOfRange, AA4},
        ValueCase{"UInt32HighIgnored", DC::VariantToUInt32,
                  [] { return Variant(Int64(5000000000)); }, true, csValueOutOfRange,
                  Raw<UInt32>(4294967295u)},
        // Never the low 32 bits (705032704): the range step applies as to the others.
        ValueCase{"Int32High", DC::VariantToInt32, [] { return Variant(Int64(5000000000)); }, false,
                  csValueOutOfRange, AA4},
        ValueCase{"Int32HighIgnored", DC::VariantToInt32, [] { return Variant(Int64(5000000000)); },
                  true, csValueOutOfRange, Raw<Int32>(2147483647)},
        ValueCase{"Int32LowIgnored", DC::VariantToInt32, [] { return Variant(Int64(-5000000000)); },
                  true, csValueOutOfRange, Raw<Int32>(-2147483647 - 1)},
        ValueCase{"Int64", DC::VariantToInt64, [] { return Variant(Int64(-5000000000)); }, false,
                  csSuccess, Raw<Int64>(-5000000000)},
        ValueCase{"Int64Null", DC::VariantToInt64, [] { return Variant::Null(); }, true,
                  csInvalidIntegerValue, Raw<Int64>(0)},
        ValueCase{"UInt64", DC::VariantToUInt64,
                  [] { return Variant(UInt64(18446744073709551615ull)); }, false, csSuccess,
                  std::string(8, '\xFF')},
        ValueCase{"Single", DC::VariantToSingle, [] { return Variant(1.5); }, false, csSuccess,
                  Raw<Single>(1.5f)},
        ValueCase{"FloatBadIgnored", DC::VariantToFloat, [] { return Variant("x"); }, true,
                  csInvalidNumericValue, Raw<Double>(0.0)},
        ValueCase{"Float", DC::VariantToFloat, [] { return Variant(Int32(7)); }, false, csSuccess,
                  Raw<Double>(7.0)},
        ValueCase{"Extended", DC::VariantToExtended, [] { return Variant(0.25); }, false, csSuccess,
                  RawExtended(0.25L) + "\xAA"},
        ValueCase{"BCD", DC::VariantToBCD, [] { return Variant(1.5); }, false, csSuccess,
                  Raw<Int64>(15000)},
        ValueCase{"BCDFraction", DC::VariantToBCD, [] { return Variant(1.23456); }, false,
                  csFractionTruncated, AA8},
        ValueCase{"BCDFractionIgnored", DC::VariantToBCD, [] { return Variant(1.23456); }, true,
                  csFractionTruncated, Raw<Int64>(12345)},
        ValueCase{"BCDScale", DC::VariantToBCD, [] { return Variant(1.25); }, false,
                  csInvalidValueScale, AA8, 0, 1},
        ValueCase{"BCDScaleIgnored", DC::VariantToBCD, [] { return Variant(1.25); }, true,
                  csInvalidValueScale, Raw<Int64>(12000), 0, 1},
        // The scale check looks at the magnitude: the sign changes nothing.
        ValueCase{"BCDNegativeScale", DC::VariantToBCD, [] { return Variant(-1.25); }, false,
                  csInvalidValueScale, AA8, 0, 1},
        ValueCase{"BCDNegativeScaleIgnored", DC::VariantToBCD, [] { return Variant(-1.25); }, true,
                  csInvalidValueScale, Raw<Int64>(-12000), 0, 1},
        ValueCase{"BCDScaleZeroWithPrecision", DC::VariantToBCD, [] { return Variant(2.5); }, false,
                  csInvalidValueScale, AA8, 10, 0},
        ValueCase{"BCDRange", DC::VariantToBCD, [] { return Variant(1e16); }, false,
                  csValueOutOfRange, AA8},
        ValueCase{"BCDRangeIgnored", DC::VariantToBCD, [] { return Variant(1e16); }, true,
                  csValueOutOfRange, Raw<Int64>(9223372036854770000)},
        ValueCase{"BCDRangeNegativeIgnored", DC::VariantToBCD, [] { return Variant(-1e16); }, true,
                  csValueOutOfRange, Raw<Int64>(-9223372036854770000)},
        ValueCase{"BCDBadIgnored", DC::VariantToBCD, [] { return Variant("x"); }, true,
                  csInvalidNumericValue, Raw<Int64>(0)},
        ValueCase{"BCDNaN", DC::VariantToBCD, [] { return Variant(std::nan("")); }, false,
                  csInvalidNumericValue, AA8},
        ValueCase{"Date", DC::VariantToDate, [] { return Variant::FromDateTime(Jan2); }, false,
                  csSuccess, Raw<Int32>(Jan2Day)},
        ValueCase{"DateWithTime", DC::VariantToDate,
                  [] { return Variant::FromDateTime(Jan2 + 0.5); }, false, csDataTruncated, AA4},
        ValueCase{"DateWithTimeIgnored", DC::VariantToDate,
                  [] { return Variant::FromDateTime(Jan2 + 0.5); }, true, csDataTruncated,
                  Raw<Int32>(Jan2Day)},
        ValueCase{"DateBadIgnored", DC::VariantToDate, [] { return Variant("nope"); }, true,
                  csInvalidDateTimeValue, Raw<Int32>(0)},
        ValueCase{"TimePure", DC::VariantToTime, [] { return Variant::FromDateTime(0.25); }, false,
                  csSuccess, Raw<Int32>(21600000)},
        ValueCase{"TimeWithDate", DC::VariantToTime,
                  [] { return Variant::FromDateTime(Jan2 + 0.25); }, false, csDataTruncated, AA4},
        ValueCase{"TimeWithDateIgnored", DC::VariantToTime,
                  [] { return Variant::FromDateTime(Jan2 + 0.25); }, true, csDataTruncated,
                  Raw<Int32>(21600000)},
        ValueCase{"DateTime", DC::VariantToDateTime,
                  [] { return Variant::FromDateTime(Jan2 + 0.25); }, false, csSuccess,
                  Raw<Double>(Jan2Day * 86400000.0 + 21600000.0)},
        ValueCase{"DateTimeBadIgnored", DC::VariantToDateTime, [] { return ByteArray(); }, true,
                  csInvalidDateTimeValue, Raw<Double>(0.0)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VariantSource, FMTBCDIsFittedToPrecisionAndScale) {
  object->Value = Variant(12.5);
  // Five digits in all, two of them after the point, which leaves room for 12.5 unchanged.
  info.DestLen = 5;
  info.DestScale = 2;
  ASSERT_EQ(DC::VariantToFMTBCD(info), csSuccess);
  EXPECT_EQ(BcdToStr(Load<TBcd>(dest.data())), "12.5");

  object->Value = Variant(1234.5);
  info.DestLen = 3;
  info.DestScale = 0;
  info.IgnoreErrors = false;
  // The first conversion wrote its result here, so the fill is renewed before checking that the
  // next one writes nothing.
  dest.fill(0xAA);
  // 1234.5 has too many digits for precision 3 and a fraction that scale 0 does not allow. The
  // test asks for a failure without fixing which of the two is reported.
  EXPECT_NE(DC::VariantToFMTBCD(info), csSuccess);
  EXPECT_EQ(DestBytes(1), "\xAA");

  object->Value = ByteArray();
  EXPECT_EQ(DC::VariantToFMTBCD(info), csInvalidNumericValue);
  EXPECT_EQ(DestBytes(1), "\xAA");
  info.IgnoreErrors = true;
  EXPECT_EQ(DC::VariantToFMTBCD(info), csInvalidNumericValue);
  // The unreadable value is replaced by a valid zero, so the destination can be loaded as a TBcd
  // afterwards.
  EXPECT_EQ(BcdToDouble(Load<TBcd>(dest.data())), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Texts

TEST_F(VariantSource, TextFromTheSourceOffset) {
  object->Value = Variant("hello");
  // Skips the "h". The offset shortens what is copied, but SourceLen still reports all five
  // characters.
  info.SourceOffset = 1;
  info.DestLen = 10;
  EXPECT_EQ(DC::VariantToString(info), csSuccess);
  EXPECT_EQ(DestBytes(5), "ello\0"s);
  // The length leaves out the terminating zero, which is written after the four characters.
  EXPECT_EQ(info.DestLen, 4);
  EXPECT_EQ(info.SourceLen, 5);  // the whole text

  info.SourceOffset = 0;
  info.DestLen = 3;
  info.IgnoreErrors = true;
  EXPECT_EQ(DC::VariantToString(info), csStringTruncated);
  // Three characters and a zero take four bytes with a DestLen of 3, so a destination needs one
  // byte more than the room it states.
  EXPECT_EQ(DestBytes(4), "hel\0"s);
}

TEST_F(VariantSource, WideText) {
  object->Value = Variant(u"h\u00E9");
  // The room counts UTF-16 units, not bytes. Two units and the zero unit fill the six bytes
  // compared below.
  info.DestLen = 2;
  EXPECT_EQ(DC::VariantToWideString(info), csSuccess);
  const std::u16string expected = u"h\u00E9";
  EXPECT_EQ(DestBytes(6), std::string(reinterpret_cast<const char*>(expected.data()), 4) + "\0\0"s);
}

TEST_F(VariantSource, TextThePlatformCannotMake) {
  object->Value = ByteArray();
  info.DestLen = 10;
  EXPECT_EQ(DC::VariantToString(info), csInvalidDataMapping);
  EXPECT_EQ(DestBytes(1), "\xAA");
  info.IgnoreErrors = true;
  // Here ignoring errors changes the status too: the result is an empty text and csSuccess, where
  // the number converters would still report the failure.
  EXPECT_EQ(DC::VariantToString(info), csSuccess);
  EXPECT_EQ(DestBytes(1), "\0"s);
  EXPECT_EQ(info.DestLen, 0);
}

TEST_F(VariantSource, ExtTextGrowsIntoTheHeap) {
  object->Value = Variant(Int32(12345));
  // The destination now holds a buffer pointer that the converter may read, so the 0xAA fill has
  // to give way to null.
  Store<void*>(dest.data(), nullptr);
  // For a heap destination a negative room means no limit.
  info.DestLen = -1;
  EXPECT_EQ(DC::VariantToExtString(info), csSuccess);
  void* buf = Load<void*>(dest.data());
  EXPECT_EQ(std::string(static_cast<const char*>(buf)), "12345");
  heap.DisposeBuf(buf);

  Store<void*>(dest.data(), nullptr);
  // Five digits do not fit into two units. Without IgnoreErrors the slot stays null, so there is
  // no buffer to dispose of.
  info.DestLen = 2;
  EXPECT_EQ(DC::VariantToExtWideString(info), csStringTruncated);
  EXPECT_EQ(Load<void*>(dest.data()), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Raw bytes

TEST_F(VariantSource, IntegerBytes) {
  // Copied as its four bytes in memory, low byte first.
  object->Value = Variant(Int32(1));
  info.DestLen = 4;
  EXPECT_EQ(DC::VariantToBytes(info), csSuccess);
  EXPECT_EQ(DestBytes(5), "\x01\0\0\0\xAA"s);
  EXPECT_EQ(info.SourceLen, 4);

  dest.fill(0xAA);
  info.DestLen = 2;
  EXPECT_EQ(DC::VariantToBytes(info), csBinaryTruncated);
  EXPECT_EQ(DestBytes(1), "\xAA");
  // Set again because the refused call may have changed it.
  info.DestLen = 2;
  info.IgnoreErrors = true;
  EXPECT_EQ(DC::VariantToBytes(info), csBinaryTruncated);
  // The cut keeps the first two bytes, and no terminating zero follows a binary value.
  EXPECT_EQ(DestBytes(3), "\x01\0\xAA"s);
  EXPECT_EQ(info.DestLen, 2);
}

TEST_F(VariantSource, TextBytesCarryTheirNul) {
  object->Value = Variant("ab");
  info.DestLen = 10;
  EXPECT_EQ(DC::VariantToVarBytes(info), csSuccess);
  // The length word 3 counts "ab" and its zero. It does not count itself, and neither does
  // DestLen.
  EXPECT_EQ(DestBytes(6), "\x03\0ab\0\xAA"s);
  EXPECT_EQ(info.DestLen, 3);
}

TEST_F(VariantSource, ClearVariantsWriteNothing) {
  for (const Variant& v : {Variant(), Variant::Null()}) {
    object->Value = v;
    // Pretends that three bytes are already in place. An empty or null variant adds none, so
    // DestLen comes back as 3 and the call still succeeds.
    info.DestOffset = 3;
    info.DestLen = 10;
    EXPECT_EQ(DC::VariantToBytes(info), csSuccess);
    EXPECT_EQ(info.DestLen, 3);
    EXPECT_EQ(DestBytes(1), "\xAA");
  }
}

TEST_F(VariantSource, FixedBinaryNeverTakesANegativeRoomAsNoLimit) {
  object->Value = Variant(Int32(1));
  // A fixed buffer cannot grow, so -1 is treated as too little room, unlike in the heap
  // converters. Even the length word is not written.
  info.DestLen = -1;
  EXPECT_EQ(DC::VariantToVarBytes(info), csBinaryTruncated);
  EXPECT_EQ(DestBytes(1), "\xAA");
}

TEST_F(VariantSource, ByteArrayIntoHeapBuffers) {
  object->Value = VarArrayFromBytes("\x01\x02\x03\x04", 4);
  Store<void*>(dest.data(), nullptr);
  info.SourceOffset = 1;
  info.DestLen = 10;
  EXPECT_EQ(DC::VariantToExtBytes(info), csSuccess);
  void* buf = Load<void*>(dest.data());
  EXPECT_EQ(std::string(static_cast<const char*>(buf), 3), "\x02\x03\x04");
  EXPECT_EQ(info.DestLen, 3);
  // For a byte array SourceLen is what remains after the offset, 4 - 1 = 3, while a text reports
  // its whole length.
  EXPECT_EQ(info.SourceLen, 3);
  heap.DisposeBuf(buf);

  Store<void*>(dest.data(), nullptr);
  info.SourceOffset = 0;
  info.DestLen = 10;
  EXPECT_EQ(DC::VariantToExtVarBytes(info), csSuccess);
  buf = Load<void*>(dest.data());
  EXPECT_EQ(Load<Word>(buf), 4);
  // The data starts after the two-byte length word.
  EXPECT_EQ(std::string(static_cast<const char*>(buf) + 2, 4), "\x01\x02\x03\x04");
  heap.DisposeBuf(buf);
}

TEST_F(VariantSource, IntoABlob) {
  TBlob* blob = new TBlob;
  // Old content shows that the conversion replaces the blob's bytes and does not append to them.
  blob->Write(0, 3, "old");
  std::array<Byte, 8> slot{};
  Store<void*>(slot.data(), blob->GetHandle());
  // The destination is a slot with the blob's handle, the same arrangement as on the source side.
  info.Dest = slot.data();
  object->Value = Variant("xyz");
  info.DestLen = 0;  // no limit
  EXPECT_EQ(DC::VariantToBlob(info), csSuccess);
  std::string content(blob->GetSize(), '\0');
  blob->Read(0, static_cast<UInt32>(content.size()), content.data());
  // The text is stored with its zero, as in the byte converters, which makes four bytes.
  EXPECT_EQ(content, "xyz\0"s);
  EXPECT_TRUE(blob->Cached());

  info.DestLen = 2;
  EXPECT_EQ(DC::VariantToBlob(info), csBinaryTruncated);
  // Four bytes do not fit into two, so the refused call leaves the earlier content at its full
  // size.
  EXPECT_EQ(blob->GetSize(), 4u);
  TSharedObject::Free(blob);
}

}  // namespace
