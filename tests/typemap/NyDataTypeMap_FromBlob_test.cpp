/*
 * Checks the converters that read a blob through its handle, in two ways: as the raw bytes of a
 * value, or as a memo whose text is parsed or copied. Make builds the blob and a fresh
 * TConvertInfo; the test then sets offsets, room and error handling, calls a converter, and
 * compares status, bytes and lengths. Two tables cover the fixed-size results, and single tests
 * cover texts, binary values, heap buffers and variants. Settings have to follow Make, which
 * resets them, while the destination's 0xAA fill is not renewed by it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "TypeMapTestUtil.h"
#include "core/NyFunctions.h"
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Shared.h"
#include "memdata/MemData_StringHeap.h"
#include "typemap/NyDataTypeMap_Routines.h"

using DC = TDataConverters;
using namespace std::string_literals;

namespace {

// The units' bytes in memory order without a terminator; tests that expect one append two zero
// bytes.
std::string Raw16(const std::u16string& w) {
  return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2);
}

// A record slot that refers to a BLOB of the given content, and a destination area.
class BlobSource : public ::testing::Test {
 protected:
  // Makes no blob, so a test has to call Make before it converts anything.
  void SetUp() override { dest.fill(0xAA); }
  void TearDown() override {
    if (blob) TSharedObject::Free(blob);
  }
  // Replaces the fixture's blob and releases the earlier one, so a test can call it repeatedly.
  // Empty content skips the Write and leaves a blob of size 0. With isUnicode the content has to
  // be UTF-16 bytes already, as from Raw16; nothing is converted here.
  void Make(const std::string& content, bool isUnicode = false) {
    if (blob) TSharedObject::Free(blob);
    blob = new TBlob(isUnicode);
    if (!content.empty()) blob->Write(0, static_cast<UInt32>(content.size()), content.data());
    Store<void*>(sourceSlot.data(), blob->GetHandle());
    // Drops offsets, lengths and flags of an earlier conversion. Anything a test set before this
    // call is lost, and so is a Dest pointed somewhere else.
    info = TConvertInfo{};
    info.Source = sourceSlot.data();
    info.Dest = dest.data();
    info.StringHeap = &heap;
  }
  std::string DestBytes(size_t n) const {
    return std::string(reinterpret_cast<const char*>(dest.data()), n);
  }

  // Owned by the fixture: released by the next Make or by TearDown, and null until the first Make.
  TBlob* blob = nullptr;
  std::array<Byte, 8> sourceSlot{};
  std::array<Byte, 64> dest{};
  TStringHeap heap;
  TConvertInfo info;
};

// ---------------------------------------------------------------------------------------------
// Raw reading of dtBlob

struct RawCase {
  const char* name;
  TConvertFunction convert;
  // The blob's exact bytes. Content with zeros needs the s suffix, or it would end at the first
  // one.
  std::string content;
  bool ignore;
  TConvertStatus status;
  // Compared over its own length, so a closing 0xAA checks that nothing was written past the
  // value.
  std::string written;  // the destination's first bytes afterwards (0xAA where untouched)
};

// Casts the parts without checking them, which lets the tests build impossible stamps such as
// month 13.
TSQLTimeStamp Stamp(int y, int m, int d, int h, int n, int s, UInt32 ms) {
  return TSQLTimeStamp{SmallInt(y), Word(m), Word(d), Word(h), Word(n), Word(s), ms};
}
// Takes any offset too, for instance 5 hours and 75 minutes.
TSQLTimeStampOffset StampOffset(const TSQLTimeStamp& t, int oh, int om) {
  return TSQLTimeStampOffset{t.Year,   t.Month,     t.Day,        t.Hour,      t.Minute,
                             t.Second, t.Fractions, SmallInt(oh), SmallInt(om)};
}
// The substitute for a time stamp that cannot be used when errors are ignored.
const TSQLTimeStamp Epoch = Stamp(1899, 12, 30, 0, 0, 0, 0);
const std::string AA4 = "\xAA\xAA\xAA\xAA";
const std::string AA8 = AA4 + AA4;
// The same moment as a date-time value: day number 693594 times the milliseconds of a day,
// 59926521600000. A Double holds this exactly, so comparing raw bytes is sound.
const Double EpochMSecs = 693594.0 * 86400000.0;

class RawReadTest : public BlobSource, public ::testing::WithParamInterface<RawCase> {};

TEST_P(RawReadTest, Reads) {
  const RawCase& c = GetParam();
  Make(c.content);
  // Has to come after Make, which replaces info.
  info.IgnoreErrors = c.ignore;
  EXPECT_EQ(c.convert(info), c.status);
  EXPECT_EQ(DestBytes(c.written.size()), c.written);
}

// A leap day in its last millisecond, so each part except the year's is at its upper end for that
// month.
const TSQLTimeStamp Valid = Stamp(2024, 2, 29, 23, 59, 59, 999);
TSQLTimeStamp Month13() {
  return Stamp(2024, 13, 1, 0, 0, 0, 0);
}

// An empty blob reads as zero, and a blob of the wrong size is refused or, with errors ignored,
// copied as far as it goes. A nonzero boolean word such as bytes 00 01 is widened to FF FF. Dates
// and date-times are checked after the copy, so a negative one stays in the destination when
// refused; time stamps are checked before, so a refused one writes nothing. Ignored errors put
// 693594 for a date and 0 for a time. A short date ends with the date status, a short date-time
// keeps csInvalidBlobValue.
INSTANTIATE_TEST_SUITE_P(
    Blob, RawReadTest,
    ::testing::Values(
        RawCase{"EmptyIsZero", DC::BlobToInt32, "", false, csSuccess, "\0\0\0\0\xAA"s},
        RawCase{"ExactSize", DC::BlobToInt32, "\x01\x02\x03\x04", false, csSuccess,
                "\x01\x02\x03\x04\xAA"},
        RawCase{"ShortWritesNothing", DC::BlobToInt32, "\x01\x02\x03", false, csInvalidBlobValue,
                AA4},
        RawCase{"ShortIgnoredKeepsTheRest", DC::BlobToInt32, "\x01\x02\x03", true,
                csInvalidBlobValue, "\x01\x02\x03\xAA"},
        RawCase{"LongIgnoredReadsN", DC::BlobToInt8, "\x05\x06", true, csInvalidBlobValue,
                "\x05\xAA"},
        RawCase{"Extended", DC::BlobToExtended, std::string(10, '\x11'), false, csSuccess,
                std::string(10, '\x11') + "\xAA"},
        RawCase{"ExtendedFromDouble", DC::BlobToExtended, std::string(8, '\x11'), false,
                csInvalidBlobValue, AA8},
        RawCase{"FMTBCD", DC::BlobToFMTBCD, std::string(34, '\x01'), false, csSuccess,
                std::string(34, '\x01') + "\xAA"},
        RawCase{"BoolWordTrue", DC::BlobToBool, "\x00\x01"s, false, csSuccess, "\xFF\xFF\xAA"},
        RawCase{"BoolWordFalse", DC::BlobToBool, "\x00\x00"s, false, csSuccess, "\0\0\xAA"s},
        RawCase{"BoolOneByteIgnored", DC::BlobToBool, "\x01", true, csInvalidBlobValue, "\xFF\xFF"},
        RawCase{"BoolOneByteZeroHigh", DC::BlobToBool, "\x00"s, true, csInvalidBlobValue, "\0\0"s},
        RawCase{"BoolOneByte", DC::BlobToBool, "\x01", false, csInvalidBlobValue, "\xAA\xAA"},
        RawCase{"DateNegativeKeepsTheBytes", DC::BlobToDate, Raw<Int32>(-1), false,
                csInvalidDateTimeValue, Raw<Int32>(-1)},
        RawCase{"DateNegativeIgnored", DC::BlobToDate, Raw<Int32>(-1), true, csInvalidDateTimeValue,
                Raw<Int32>(693594)},
        // The 0xAA left in the high bytes makes the number negative.
        RawCase{"DateShortNegativeIgnored", DC::BlobToDate, "\x01\x02", true,
                csInvalidDateTimeValue, Raw<Int32>(693594)},
        RawCase{"DateShort", DC::BlobToDate, "\x01\x02", false, csInvalidBlobValue, AA4},
        RawCase{"Date", DC::BlobToDate, Raw<Int32>(738887), false, csSuccess, Raw<Int32>(738887)},
        RawCase{"TimeNegativeIgnored", DC::BlobToTime, Raw<Int32>(-5), true, csInvalidDateTimeValue,
                Raw<Int32>(0)},
        RawCase{"TimeHasNoUpperBound", DC::BlobToTime, Raw<Int32>(90000000), false, csSuccess,
                Raw<Int32>(90000000)},
        RawCase{"DateTime", DC::BlobToDateTime, Raw<Double>(EpochMSecs + 5), false, csSuccess,
                Raw<Double>(EpochMSecs + 5)},
        RawCase{"DateTimeNegative", DC::BlobToDateTime, Raw<Double>(-1.0), false,
                csInvalidDateTimeValue, Raw<Double>(-1.0)},
        RawCase{"DateTimeNegativeIgnored", DC::BlobToDateTime, Raw<Double>(-1.0), true,
                csInvalidDateTimeValue, Raw<Double>(EpochMSecs)},
        RawCase{"DateTimeNaNIgnored", DC::BlobToDateTime, Raw<Double>(std::nan("")), true,
                csInvalidDateTimeValue, Raw<Double>(EpochMSecs)},
        RawCase{"DateTimeHugeIgnored", DC::BlobToDateTime, Raw<Double>(1e300), true,
                csInvalidDateTimeValue, Raw<Double>(EpochMSecs)},
        RawCase{"DateTimeShortIgnored", DC::BlobToDateTime, "\x01\x02\x03", true,
                csInvalidBlobValue, Raw<Double>(EpochMSecs)},
        RawCase{"SQLTimeStamp", DC::BlobToSQLTimeStamp, Raw(Valid), false, csSuccess, Raw(Valid)},
        RawCase{"SQLTimeStampEmpty", DC::BlobToSQLTimeStamp, std::string(16, '\0'), false,
                csSuccess, std::string(16, '\0')},
        RawCase{"SQLTimeStampMonth13", DC::BlobToSQLTimeStamp, Raw(Month13()), false,
                csInvalidSQLTimeStampValue, AA8 + AA8},
        RawCase{"SQLTimeStampMonth13Ignored", DC::BlobToSQLTimeStamp, Raw(Month13()), true,
                csInvalidSQLTimeStampValue, Raw(Epoch)},
        // A short held value keeps zeros in its missing bytes.
        RawCase{"SQLTimeStampShortIgnored", DC::BlobToSQLTimeStamp, Raw(Valid).substr(0, 12), true,
                csInvalidBlobValue, Raw(Stamp(2024, 2, 29, 23, 59, 59, 0))},
        RawCase{"SQLTimeStampShort", DC::BlobToSQLTimeStamp, Raw(Valid).substr(0, 12), false,
                csInvalidBlobValue, AA8 + AA8},
        RawCase{"OffsetMinute75", DC::BlobToSQLTimeStampOffset, Raw(StampOffset(Valid, 5, 75)),
                false, csInvalidSQLTimeStampValue, AA8 + AA8 + AA4},
        RawCase{"OffsetMinute75Ignored", DC::BlobToSQLTimeStampOffset,
                Raw(StampOffset(Valid, 5, 75)), true, csInvalidSQLTimeStampValue,
                Raw(StampOffset(Valid, 5, 0))},
        RawCase{"OffsetHourNotTested", DC::BlobToSQLTimeStampOffset,
                Raw(StampOffset(Valid, 99, 30)), false, csSuccess, Raw(StampOffset(Valid, 99, 30))},
        // The minute is tested only when the time stamp passes.
        RawCase{"OffsetBadStampIgnored", DC::BlobToSQLTimeStampOffset,
                Raw(StampOffset(Month13(), -3, 75)), true, csInvalidSQLTimeStampValue,
                Raw(StampOffset(Epoch, -3, 75))}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Text reading of memos

struct MemoCase {
  const char* name;
  TConvertFunction convert;
  std::string text;  // UTF-8; stored as UTF-16 for the wide converters
  // Has to agree with the converter: true stores the text as UTF-16 in a unicode blob, which the
  // WideMemo converters read.
  bool wide;
  bool ignore;
  TConvertStatus status;
  std::string written;
  // Precision and scale for the BCD rows; the other rows leave both at 0.
  Int32 destLen = 0;
  Int32 destScale = 0;
  const char* format = "";
};

class MemoReadTest : public BlobSource, public ::testing::WithParamInterface<MemoCase> {};

// Stores the text in the encoding the converter expects and then expects the results that parsing
// a plain string would give.
TEST_P(MemoReadTest, ReadsLikeAString) {
  const MemoCase& c = GetParam();
  if (c.wide)
    Make(Raw16(Utf8ToWideStr(c.text)), true);
  else
    Make(c.text);
  info.IgnoreErrors = c.ignore;
  info.DestLen = c.destLen;
  info.DestScale = c.destScale;
  info.Format = c.format;
  EXPECT_EQ(c.convert(info), c.status);
  EXPECT_EQ(DestBytes(c.written.size()), c.written);
  // Checked in the failing rows as well, so the offset is 0 whatever the status.
  EXPECT_EQ(info.SourceOffset, 0);
}

// Blanks around a number are skipped, so " 42 " gives 0x2A, and 300 is held at 0x7F for Int8 when
// errors are ignored. The time 01:02:03 is 3600 + 120 + 3 = 3723 seconds, or 3723000 milliseconds.
// A bad date becomes day 693594, not the 0 that the variant converters write. An unreadable time
// stamp text reports csInvalidDateTimeValue, whereas raw bytes with a bad month report
// csInvalidSQLTimeStampValue. A text without an offset gets the offset 0:00.
INSTANTIATE_TEST_SUITE_P(
    Memo, MemoReadTest,
    ::testing::Values(
        MemoCase{"Int8Blanks", DC::MemoToInt8, " 42 ", false, false, csSuccess, "\x2A\xAA"},
        MemoCase{"Int8Range", DC::MemoToInt8, "300", false, false, csValueOutOfRange, "\xAA"},
        MemoCase{"Int8RangeIgnored", DC::MemoToInt8, "300", false, true, csValueOutOfRange, "\x7F"},
        MemoCase{"WideInt8RangeIgnored", DC::WideMemoToInt8, "-300", true, true, csValueOutOfRange,
                 "\x80"},
        MemoCase{"Int16NoNumber", DC::MemoToInt16, "abc", false, true, csInvalidIntegerValue,
                 "\0\0"s},
        MemoCase{"UInt64", DC::WideMemoToUInt64, "18446744073709551615", true, false, csSuccess,
                 std::string(8, '\xFF')},
        MemoCase{"BoolTrue", DC::MemoToBool, "True", false, false, csSuccess, "\xFF\xFF"},
        MemoCase{"BoolBadIgnored", DC::WideMemoToBool, "maybe", true, true, csInvalidBooleanValue,
                 "\0\0"s},
        MemoCase{"Float", DC::MemoToFloat, "1.5", false, false, csSuccess, Raw<Double>(1.5)},
        MemoCase{"FloatNoNumber", DC::MemoToFloat, "x", false, false, csInvalidNumericValue, AA8},
        MemoCase{"BCD", DC::MemoToBCD, "1.5", false, false, csSuccess, Raw<Int64>(15000)},
        MemoCase{"BCDScale", DC::WideMemoToBCD, "1.25", true, false, csInvalidValueScale, AA8, 0,
                 1},
        // Day numbers as Python's date.toordinal() gives them.
        MemoCase{"Date", DC::MemoToDate, "2024-01-02", false, false, csSuccess, Raw<Int32>(738887)},
        MemoCase{"DateFormat", DC::WideMemoToDate, "02.01.2024", true, false, csSuccess,
                 Raw<Int32>(738887), 0, 0, "dd.mm.yyyy"},
        MemoCase{"DateBadIgnored", DC::MemoToDate, "nope", false, true, csInvalidDateTimeValue,
                 Raw<Int32>(693594)},
        MemoCase{"Time", DC::MemoToTime, "01:02:03", false, false, csSuccess, Raw<Int32>(3723000)},
        MemoCase{"SQLTimeStamp", DC::MemoToSQLTimeStamp, "2024-02-29 23:59:59", false, false,
                 csSuccess, Raw(Stamp(2024, 2, 29, 23, 59, 59, 0))},
        MemoCase{"SQLTimeStampBadIgnored", DC::WideMemoToSQLTimeStamp, "garbage", true, true,
                 csInvalidDateTimeValue, Raw(Epoch)},
        MemoCase{"SQLTimeStampOffset", DC::MemoToSQLTimeStampOffset, "2024-02-29 23:59:59", false,
                 false, csSuccess, Raw(StampOffset(Stamp(2024, 2, 29, 23, 59, 59, 0), 0, 0))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BlobSource, MemoReadingStartsAtTheSourceOffset) {
  Make("xx123");
  // Skips the "xx", which would otherwise make the text no number.
  info.SourceOffset = 2;
  EXPECT_EQ(DC::MemoToInt32(info), csSuccess);
  EXPECT_EQ(Load<Int32>(dest.data()), 123);
  // The converter uses the offset up, so a caller who wants the same part again has to set it
  // again. SourceLen is left at the three characters read.
  EXPECT_EQ(info.SourceOffset, 0);
  EXPECT_EQ(info.SourceLen, 3);
}

TEST_F(BlobSource, SQLTimeStampTakesItsFormatFromTheSettings) {
  Make("29.02.2024 23:59:59");
  TFormatSettings fs = DefaultFormatSettings();
  fs.ShortDateFormat = "dd.mm.yyyy";
  // Only the address is stored, so fs has to live until the conversion is done.
  info.FormatSettings = &fs;
  info.Format = "yyyy-mm-dd";  // not used by this row
  ASSERT_EQ(DC::MemoToSQLTimeStamp(info), csSuccess);
  const auto ts = Load<TSQLTimeStamp>(dest.data());
  EXPECT_EQ(ts.Year, 2024);
  EXPECT_EQ(ts.Day, 29);
  EXPECT_EQ(ts.Minute, 59);
}

// ---------------------------------------------------------------------------------------------
// Copies into text destinations

TEST_F(BlobSource, MemoToStringTruncates) {
  Make("0123456789");
  info.DestLen = 4;
  EXPECT_EQ(DC::MemoToString(info), csStringTruncated);
  EXPECT_EQ(DestBytes(1), "\xAA");
  // Starts over with a clean info, since the refused call may have changed the lengths.
  Make("0123456789");
  info.DestLen = 4;
  info.IgnoreErrors = true;
  EXPECT_EQ(DC::MemoToString(info), csStringTruncated);
  // Four characters fill the room and the zero goes into the fifth byte, so the buffer has to be
  // one byte larger than DestLen says.
  EXPECT_EQ(DestBytes(5), "0123\0"s);
  EXPECT_EQ(info.DestLen, 4);
  EXPECT_EQ(info.SourceOffset, 0);
}

TEST_F(BlobSource, MemoToExtStringInChunks) {
  Make("0123456789");
  // The slot has to hold null or a heap buffer, because the converter takes over what it finds
  // there.
  Store<void*>(dest.data(), nullptr);
  info.DestLen = 6;
  EXPECT_EQ(DC::MemoToExtString(info), csStringTruncated);
  EXPECT_EQ(Load<void*>(dest.data()), nullptr);  // nothing without IgnoreErrors

  // The same room again, but now the first six of the ten characters are delivered and the rest is
  // left for a second call.
  info.IgnoreErrors = true;
  info.DestLen = 6;
  EXPECT_EQ(DC::MemoToExtString(info), csStringTruncated);
  void* first = Load<void*>(dest.data());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(first), 6), "012345");
  heap.AddRefStr(first);  // held here, to see the converter give its use back

  // Continues where the first piece ended, on both sides: reading at character 6 and writing
  // behind the six already held.
  info.SourceOffset = 6;
  info.DestOffset = 6;
  info.DestLen = 16;
  EXPECT_EQ(DC::MemoToExtString(info), csSuccess);
  void* second = Load<void*>(dest.data());
  EXPECT_NE(second, first);
  // Six characters carried over from the first buffer and four read now, with the zero behind
  // them. DestLen reports the total of 10, not the four added.
  EXPECT_EQ(std::string(static_cast<const char*>(second), 11), "0123456789\0"s);
  EXPECT_EQ(info.DestLen, 10);
  // One use is left, the one added by AddRefStr. Without that extra use the buffer could already
  // be gone when its count is read.
  EXPECT_EQ(TStringHeap::BufUseCount(first), StringHeapFreeCount + 1);
  heap.DisposeBuf(first);
  heap.DisposeBuf(second);
}

TEST_F(BlobSource, HeapDestinationWithoutRoomTakesEverything) {
  Make("0123456789");
  Store<void*>(dest.data(), nullptr);
  // A negative room lifts the limit for a heap buffer, which is made as large as the text needs.
  info.DestLen = -1;
  EXPECT_EQ(DC::MemoToExtString(info), csSuccess);
  void* buf = Load<void*>(dest.data());
  EXPECT_EQ(std::string(static_cast<const char*>(buf)), "0123456789");
  EXPECT_EQ(info.DestLen, 10);
  heap.DisposeBuf(buf);
}

TEST_F(BlobSource, WideMemoToStringCountsTheUtf8Bytes) {
  Make(Raw16(u"\u00E9"), true);
  // The single character takes two bytes in UTF-8, so room for one byte is too little.
  info.DestLen = 1;
  EXPECT_EQ(DC::WideMemoToString(info), csStringTruncated);
  Make(Raw16(u"h\u00E9"), true);
  info.DestLen = 3;
  EXPECT_EQ(DC::WideMemoToString(info), csSuccess);
  EXPECT_EQ(DestBytes(4), "h\xC3\xA9\0"s);
  // Counts bytes, one for "h" and two for the accented letter, not the two characters.
  EXPECT_EQ(info.DestLen, 3);
}

// A memo whose converted text does not fit: nothing is written without IgnoreErrors, the room's
// worth with it, inline and into the string heap alike.
TEST_F(BlobSource, ConvertedTextCutOnlyWithIgnoreErrors) {
  struct Case {
    const char* name;
    TConvertFunction convert;
    std::string content;
    // With heapDest the destination holds a pointer to a heap buffer, otherwise the text itself.
    bool unicode, heapDest;
    // Counted in the destination's own characters: UTF-8 bytes for the narrow converters, UTF-16
    // units for the wide ones.
    Int32 room;
    std::string written;  // with IgnoreErrors
  };
  const std::string digits = "0123456789";
  const Case cases[] = {
      {"WideMemoToString", &DC::WideMemoToString, Raw16(u"0123456789"), true, false, 3, "012\0"s},
      {"WideMemoToExtString", &DC::WideMemoToExtString, Raw16(u"0123456789"), true, true, 3,
       "012\0"s},
      {"MemoToWideString", &DC::MemoToWideString, digits, false, false, 3, Raw16(u"012") + "\0\0"s},
      {"MemoToExtWideString", &DC::MemoToExtWideString, digits, false, true, 3,
       Raw16(u"012") + "\0\0"s},
      // Three bytes for one unit: the read cuts after the first euro sign, which fits.
      {"MemoToWideString of euro signs", &DC::MemoToWideString, "\xE2\x82\xAC\xE2\x82\xAC", false,
       false, 1, Raw16(u"\u20AC") + "\0\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool ignore : {false, true}) {
      Make(c.content, c.unicode);
      // Make does not renew the fill, and the previous round may have written here.
      dest.fill(0xAA);
      if (c.heapDest) Store<void*>(dest.data(), nullptr);
      info.DestLen = c.room;
      info.IgnoreErrors = ignore;
      EXPECT_EQ(c.convert(info), csStringTruncated);
      if (c.heapDest) {
        void* buf = Load<void*>(dest.data());
        if (!ignore) {
          EXPECT_EQ(buf, nullptr);
          // A refused conversion made no buffer, so there is nothing to compare or dispose of.
          continue;
        }
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(std::string(static_cast<const char*>(buf), c.written.size()), c.written);
        heap.DisposeBuf(buf);
      } else {
        // When refused, the bytes are all still 0xAA, over the whole length that the cut text
        // would have covered.
        EXPECT_EQ(DestBytes(c.written.size()),
                  ignore ? c.written : std::string(c.written.size(), '\xAA'));
      }
    }
  }
}

TEST_F(BlobSource, MemoToWideStringConvertsUtf8) {
  Make("h\xC3\xA9!");
  info.DestLen = 10;
  EXPECT_EQ(DC::MemoToWideString(info), csSuccess);
  EXPECT_EQ(DestBytes(8), Raw16(u"h\u00E9!") + "\0\0"s);
  // Four UTF-8 bytes became three units, and the length counts units.
  EXPECT_EQ(info.DestLen, 3);
}

TEST_F(BlobSource, WideMemoToExtWideStringCopiesUnits) {
  Make(Raw16(u"abc\u20AC"), true);
  Store<void*>(dest.data(), nullptr);
  info.DestLen = 10;
  EXPECT_EQ(DC::WideMemoToExtWideString(info), csSuccess);
  void* buf = Load<void*>(dest.data());
  // Four units and a zero unit, ten bytes. The source is UTF-16 already, so the units arrive
  // unchanged.
  EXPECT_EQ(std::string(static_cast<const char*>(buf), 10), Raw16(u"abc\u20AC") + "\0\0"s);
  heap.DisposeBuf(buf);
}

// An odd last byte is a unit with a zero high byte, as the byte values and the record store read
// it; nothing is dropped while the destination has room.
TEST_F(BlobSource, BlobToWideStringKeepsAnOddByte) {
  for (const bool unicode : {false, true}) {
    SCOPED_TRACE(unicode);
    // Five bytes: two full units and the single byte "c", which becomes the unit 0x0063.
    Make("a\0b\0c"s, unicode);
    info.DestLen = 10;
    EXPECT_EQ(unicode ? DC::WideMemoToWideString(info) : DC::BlobToWideString(info), csSuccess);
    EXPECT_EQ(info.DestLen, 3);
    // Counted in units with the odd byte as one of its own, so five bytes give 3 and not 2.
    EXPECT_EQ(info.SourceLen, 3);
    EXPECT_EQ(DestBytes(8), Raw16(u"abc") + "\0\0"s);
  }

  // The byte values agree on the same bytes.
  const std::string raw = "a\0b\0c"s;
  std::array<Byte, 16> bytesDest{};
  // A byte value needs no handle: Source points at the bytes themselves, and SourceLen has to give
  // their number.
  TConvertInfo bytes;
  bytes.Source = const_cast<char*>(raw.data());
  bytes.SourceLen = static_cast<Int32>(raw.size());
  bytes.Dest = bytesDest.data();
  bytes.DestLen = 10;
  EXPECT_EQ(DC::BytesToWideString(bytes), csSuccess);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytesDest.data()), 8),
            Raw16(u"abc") + "\0\0"s);

  // Room for two units is a cut, reported as one.
  Make("a\0b\0c"s);
  info.DestLen = 2;
  EXPECT_EQ(DC::BlobToWideString(info), csStringTruncated);
  // Resets the settings by hand because the blob can stay as it is. The pointers have to be filled
  // in again, as the new info has none of them.
  info = TConvertInfo{};
  info.Source = sourceSlot.data();
  info.Dest = dest.data();
  info.DestLen = 2;
  info.IgnoreErrors = true;
  EXPECT_EQ(DC::BlobToWideString(info), csStringTruncated);
  EXPECT_EQ(DestBytes(6), Raw16(u"ab") + "\0\0"s);
}

// ---------------------------------------------------------------------------------------------
// Binary destinations and the byte array

TEST_F(BlobSource, VarBytesFromAnOffset) {
  Make("0123456789");
  info.SourceOffset = 2;
  info.DestLen = 8;
  EXPECT_EQ(DC::MemoToVarBytes(info), csSuccess);
  // The length word 8 comes first, low byte first, and then the eight bytes left after the offset.
  // DestLen does not count the word.
  EXPECT_EQ(DestBytes(10), "\x08\x00"s + "23456789");
  EXPECT_EQ(info.SourceLen, 8);
  EXPECT_EQ(info.DestLen, 8);
}

TEST_F(BlobSource, FixedBinaryDestinationsNeverTakeANegativeRoomAsNoLimit) {
  Make("0123456789");
  // No limit for a heap buffer, but no room for a fixed one: the call is refused before a byte or
  // a length word is written.
  info.DestLen = -1;
  EXPECT_EQ(DC::MemoToBytes(info), csBinaryTruncated);
  EXPECT_EQ(DestBytes(1), "\xAA");
  Make("0123456789");
  info.DestLen = -1;
  EXPECT_EQ(DC::MemoToVarBytes(info), csBinaryTruncated);
  EXPECT_EQ(DestBytes(1), "\xAA");
}

TEST_F(BlobSource, BytesTruncatedWithIgnore) {
  Make("0123456789");
  info.DestLen = 4;
  info.IgnoreErrors = true;
  EXPECT_EQ(DC::MemoToBytes(info), csBinaryTruncated);
  // The fifth byte stays 0xAA, because binary values get no terminating zero.
  EXPECT_EQ(DestBytes(5), "0123\xAA");
  EXPECT_EQ(info.DestLen, 4);
}

TEST_F(BlobSource, ExtBytesGrowsWithoutALimit) {
  Make("0123456789");
  Store<void*>(dest.data(), nullptr);
  info.DestLen = -1;
  EXPECT_EQ(DC::MemoToExtBytes(info), csSuccess);
  void* buf = Load<void*>(dest.data());
  EXPECT_EQ(std::string(static_cast<const char*>(buf), 10), "0123456789");
  EXPECT_EQ(info.DestLen, 10);

  // Reads the last two bytes and places them behind three that count as already present. The slot
  // still holds the buffer of the first conversion.
  info.SourceOffset = 8;
  info.DestOffset = 3;
  info.DestLen = -1;
  EXPECT_EQ(DC::MemoToExtVarBytes(info), csSuccess);
  // The old buffer's first three bytes after the word are kept (it held none: a plain buffer).
  void* var = Load<void*>(dest.data());
  // Three bytes kept and two added. The new ones start at byte 5: two for the length word and
  // three for the offset.
  EXPECT_EQ(Load<Word>(var), 5);
  EXPECT_EQ(std::string(static_cast<const char*>(var) + 5, 2), "89");
  heap.DisposeBuf(var);
}

TEST_F(BlobSource, BlobToVariantMakesAByteArray) {
  Make("");
  TVariantObject* target = new TVariantObject;
  std::array<Byte, 8> slot{};
  Store<void*>(slot.data(), target->GetHandle());
  info.Dest = slot.data();
  EXPECT_EQ(DC::BlobToVariant(info), csSuccess);
  EXPECT_TRUE(VarIsArray(target->Value));
  EXPECT_EQ(VarArrayLowBound(target->Value, 1), 0);
  // An upper bound below the lower one is an array without elements, so an empty blob still gives
  // an array and not a null value.
  EXPECT_EQ(VarArrayHighBound(target->Value, 1), -1);

  Make("\x01\x02\x03\x04");
  // Make pointed Dest back at the fixture's own area, so the slot with the variant's handle has to
  // be set again.
  info.Dest = slot.data();
  info.SourceOffset = 1;
  EXPECT_EQ(DC::BlobToVariant(info), csSuccess);
  EXPECT_EQ(info.SourceLen, 3);
  // Three bytes remain after the offset, which gives the bounds 0 to 2.
  ASSERT_EQ(VarArrayHighBound(target->Value, 1), 2);
  EXPECT_EQ(std::string(static_cast<const char*>(VarArrayData(target->Value)), 3), "\x02\x03\x04");
  TSharedObject::Free(target);
}

}  // namespace

namespace {

TEST_F(BlobSource, RawReadingWithoutADestination) {
  Make("");
  // A null destination means that the value is checked and not stored; Make sets Dest each time,
  // so it is cleared after each one.
  info.Dest = nullptr;
  EXPECT_EQ(DC::BlobToInt64(info), csSuccess);
  Make(Raw<Int32>(-1));
  info.Dest = nullptr;
  info.IgnoreErrors = true;
  // Four bytes are the right size for a date, so the negative value is what fails. The same four
  // bytes are too many for a boolean, which takes two.
  EXPECT_EQ(DC::BlobToDate(info), csInvalidDateTimeValue);
  EXPECT_EQ(DC::BlobToBool(info), csInvalidBlobValue);
}

TEST_F(BlobSource, VarBytesLengthWordBoundsTheCapacity) {
  Make(std::string(70000, 'x'));
  // Room for the length word and all 70000 bytes, so the buffer is not what limits the copy.
  std::vector<Byte> big(70002, 0xAA);
  info.Dest = big.data();
  info.DestLen = 70000;
  // A length word cannot state more than 65535, so 70000 bytes are too many although DestLen
  // allows them.
  EXPECT_EQ(DC::MemoToVarBytes(info), csBinaryTruncated);
  EXPECT_EQ(big[0], 0xAA);
  info.DestLen = 70000;
  info.IgnoreErrors = true;
  EXPECT_EQ(DC::MemoToVarBytes(info), csBinaryTruncated);
  EXPECT_EQ(Load<Word>(big.data()), 65535);
  // The last byte copied: the data starts at index 2, and 2 + 65535 - 1 = 65536. The next index
  // has to be untouched.
  EXPECT_EQ(big[65536], 'x');
  EXPECT_EQ(big[65537], 0xAA);
}

}  // namespace
