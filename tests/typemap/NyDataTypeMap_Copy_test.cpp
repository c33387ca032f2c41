#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "memdata/MemData_Blob.h"
#include "memdata/MemData_StringHeap.h"
#include "typemap/NyDataTypeMap.h"
#include "typemap/NyDataTypeMap_Routines.h"

using DC = TDataConverters;

namespace {

// A destination buffer filled with '#', so that a write past the room shows.
struct Buffer {
  std::array<char, 24> bytes;
  Buffer() { bytes.fill('#'); }
  explicit Buffer(const char* init) : Buffer() {
    std::memcpy(bytes.data(), init, std::strlen(init));
  }
  // The bytes up to the first '#'.
  std::string Written() const {
    return std::string(bytes.data(), std::find(bytes.begin(), bytes.end(), '#') - bytes.begin());
  }
};

}  // namespace

struct CharsCase {
  const char* name;
  const char* source;
  Int32 sourceOffset, sourceLen;
  const char* initial;
  Int32 destOffset, destLen;
  bool ignore;
  TConvertStatus status;
  std::string written;  // the buffer up to the first '#', NULs included
  Int32 sourceLenAfter, destLenAfter;
};

class CopyAnsiCharsTest : public ::testing::TestWithParam<CharsCase> {};

TEST_P(CopyAnsiCharsTest, CopiesWithinTheRoom) {
  const CharsCase& c = GetParam();
  Buffer dest(c.initial);
  Int32 sourceLen = c.sourceLen, destLen = c.destLen;
  EXPECT_EQ(DC::CopyAnsiChars(c.source, c.sourceOffset, sourceLen, dest.bytes.data(), c.destOffset,
                              destLen, c.ignore),
            c.status);
  EXPECT_EQ(dest.Written(), c.written);
  EXPECT_EQ(sourceLen, c.sourceLenAfter);
  EXPECT_EQ(destLen, c.destLenAfter);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyAnsiCharsTest,
    ::testing::Values(
        CharsCase{"UpToTheNul", "hello", 0, -1, "", 0, 10, false, csSuccess, "hello\0"s, 5, 5},
        CharsCase{"RoomExactlyTheLength", "hello", 0, 5, "", 0, 5, false, csSuccess, "hello\0"s, 5,
                  5},
        CharsCase{"TooLongWritesNothing", "hello", 0, 5, "", 0, 3, false, csStringTruncated, "", 5,
                  3},
        CharsCase{"TooLongIgnoredWritesTheRoom", "hello", 0, 5, "", 0, 3, true, csStringTruncated,
                  "hel\0"s, 5, 3},
        CharsCase{"AppendsAtTheOffset", "cde", 0, 3, "ab", 2, 10, false, csSuccess, "abcde\0"s, 3,
                  5},
        CharsCase{"AppendTooLongLeavesRoom", "cdef", 0, 4, "ab", 2, 4, false, csStringTruncated,
                  "ab", 4, 2},
        CharsCase{"AppendTooLongIgnored", "cdef", 0, 4, "ab", 2, 4, true, csStringTruncated,
                  "abcd\0"s, 4, 4},
        CharsCase{"FromASourceOffset", "hello", 2, -1, "", 0, 10, false, csSuccess, "llo\0"s, 3, 3},
        CharsCase{"OffsetPastTheRoomWritesNothing", "x", 0, 1, "abc", 3, 2, true, csStringTruncated,
                  "abc", 1, 2},
        CharsCase{"EmptySource", "", 0, -1, "", 0, 0, false, csSuccess, "\0"s, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CopyWideCharsTest, CountsUnitsAndWritesATwoByteNul) {
  const char16_t source[] = u"h\u00e9llo";
  std::array<char16_t, 8> dest;
  dest.fill(u'#');
  Int32 sourceLen = -1, destLen = 8;
  EXPECT_EQ(DC::CopyWideChars(source, 1, sourceLen, dest.data(), 0, destLen, false), csSuccess);
  EXPECT_EQ(sourceLen, 4);
  EXPECT_EQ(destLen, 4);
  EXPECT_EQ(std::u16string(dest.data(), 6), u"\u00e9llo\0#"s);

  dest.fill(u'#');
  sourceLen = 5;
  destLen = 3;
  EXPECT_EQ(DC::CopyWideChars(source, 0, sourceLen, dest.data(), 1, destLen, true),
            csStringTruncated);
  EXPECT_EQ(destLen, 3);
  EXPECT_EQ(std::u16string(dest.data(), 5), u"#h\u00e9\0#"s);
}

class HeapCopyTest : public ::testing::Test {
 protected:
  TStringHeap heap;
};

TEST_F(HeapCopyTest, NewBufferKeepsThePrefixAndGivesTheOldOneBack) {
  void* slot = nullptr;
  Int32 sourceLen = -1, destLen = 10;
  ASSERT_EQ(DC::CopyAnsiCharsToHeap(&heap, "abc", 0, sourceLen, slot, 0, destLen, false),
            csSuccess);
  ASSERT_NE(slot, nullptr);
  EXPECT_STREQ(static_cast<const char*>(slot), "abc");
  EXPECT_EQ(destLen, 3);

  // A record copy shares the buffer; appending must leave that copy intact.
  void* first = slot;
  heap.AddRefStr(first);
  sourceLen = -1;
  destLen = 10;
  ASSERT_EQ(DC::CopyAnsiCharsToHeap(&heap, "defg", 0, sourceLen, slot, 3, destLen, false),
            csSuccess);
  EXPECT_NE(slot, first);
  EXPECT_STREQ(static_cast<const char*>(slot), "abcdefg");
  EXPECT_EQ(destLen, 7);
  EXPECT_STREQ(static_cast<const char*>(first), "abc");
  EXPECT_EQ(TStringHeap::BufUseCount(first), StringHeapFreeCount + 1);
  heap.DisposeBuf(first);
  EXPECT_EQ(TStringHeap::BufUseCount(first), StringHeapFreeCount);

  // Too long without ignore: the slot keeps its buffer.
  void* kept = slot;
  sourceLen = -1;
  destLen = 8;
  EXPECT_EQ(DC::CopyAnsiCharsToHeap(&heap, "xyz", 0, sourceLen, slot, 7, destLen, false),
            csStringTruncated);
  EXPECT_EQ(slot, kept);
  EXPECT_STREQ(static_cast<const char*>(slot), "abcdefg");
  sourceLen = -1;
  destLen = 8;
  EXPECT_EQ(DC::CopyAnsiCharsToHeap(&heap, "xyz", 0, sourceLen, slot, 7, destLen, true),
            csStringTruncated);
  EXPECT_STREQ(static_cast<const char*>(slot), "abcdefgx");
  EXPECT_EQ(destLen, 8);
  heap.DisposeBuf(slot);
}

TEST_F(HeapCopyTest, WideCharsIntoTheHeap) {
  void* slot = nullptr;
  Int32 sourceLen = 2, destLen = 5;
  ASSERT_EQ(DC::CopyWideCharsToHeap(&heap, u"ab", 0, sourceLen, slot, 0, destLen, false),
            csSuccess);
  sourceLen = 3;
  destLen = 5;
  ASSERT_EQ(DC::CopyWideCharsToHeap(&heap, u"cde", 0, sourceLen, slot, 2, destLen, false),
            csSuccess);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(slot), 6), u"abcde\0"s);
  EXPECT_GE(TStringHeap::BufCapacity(slot), 12);
  heap.DisposeBuf(slot);
}

// The heap buffer grows: a negative room is no limit, for both widths and behind an offset.
TEST_F(HeapCopyTest, NegativeRoomIsNoLimit) {
  void* slot = nullptr;
  Int32 sourceLen = -1, destLen = -1;
  ASSERT_EQ(DC::CopyAnsiCharsToHeap(&heap, "hello", 1, sourceLen, slot, 0, destLen, false),
            csSuccess);
  EXPECT_STREQ(static_cast<const char*>(slot), "ello");
  EXPECT_EQ(destLen, 4);
  EXPECT_EQ(sourceLen, 4);
  sourceLen = 2;
  destLen = 1;  // below the offset
  ASSERT_EQ(DC::CopyAnsiCharsToHeap(&heap, "xy", 0, sourceLen, slot, 4, destLen, false), csSuccess);
  EXPECT_STREQ(static_cast<const char*>(slot), "elloxy");
  EXPECT_EQ(destLen, 6);
  heap.DisposeBuf(slot);

  slot = nullptr;
  sourceLen = 3;
  destLen = -1;
  ASSERT_EQ(DC::CopyWideCharsToHeap(&heap, u"abc", 0, sourceLen, slot, 0, destLen, true),
            csSuccess);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(slot), 4), u"abc\0"s);
  EXPECT_EQ(destLen, 3);
  heap.DisposeBuf(slot);
}

// Heap byte buffers grow the same way.
TEST_F(HeapCopyTest, NegativeRoomIsNoLimitForHeapBytes) {
  const Byte bytes[] = {1, 2, 3, 4};
  for (const bool var : {false, true}) {
    SCOPED_TRACE(var);
    void* slot = nullptr;
    Int32 sourceLen = 4, destLen = -1;
    ASSERT_EQ(var ? DC::CopyExtVarBytes(&heap, bytes, 1, sourceLen, slot, 0, destLen, false)
                  : DC::CopyExtBytes(&heap, bytes, 1, sourceLen, slot, 0, destLen, false),
              csSuccess);
    EXPECT_EQ(destLen, 3);
    const Byte* data = static_cast<const Byte*>(slot) + (var ? 2 : 0);
    if (var) {
      EXPECT_EQ(Load<Word>(slot), 3);
    }
    EXPECT_EQ(std::memcmp(data, bytes + 1, 3), 0);
    heap.DisposeBuf(slot);
  }
}

// A 16-bit length word counts at most 65535 bytes, whatever room the caller gives: beyond it the
// copy is cut and says so, and the word never wraps.
TEST_F(HeapCopyTest, VarFormsStopAtTheLengthWord) {
  const std::vector<Byte> big(70000, 0x5A);
  struct Case {
    const char* name;
    Int32 room;
  };
  for (const Case c : {Case{"no limit", -1}, Case{"large room", 100000}}) {
    SCOPED_TRACE(c.name);
    void* slot = nullptr;
    Int32 sourceLen = 70000, destLen = c.room;
    EXPECT_EQ(DC::CopyExtVarBytes(&heap, big.data(), 0, sourceLen, slot, 0, destLen, false),
              csBinaryTruncated);
    EXPECT_EQ(slot, nullptr);
    sourceLen = 70000;
    destLen = c.room;
    EXPECT_EQ(DC::CopyExtVarBytes(&heap, big.data(), 0, sourceLen, slot, 0, destLen, true),
              csBinaryTruncated);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(Load<Word>(slot), 0xFFFF);
    EXPECT_EQ(destLen, 0xFFFF);
    heap.DisposeBuf(slot);

    TBlob* blob = new TBlob(false);
    blob->Write(0, static_cast<UInt32>(big.size()), big.data());
    slot = nullptr;
    destLen = c.room;
    EXPECT_EQ(DC::CopyBlobToExtVarBytes(&heap, blob, 0, sourceLen, slot, 0, destLen, false),
              csBinaryTruncated);
    EXPECT_EQ(slot, nullptr);
    destLen = c.room;
    EXPECT_EQ(DC::CopyBlobToExtVarBytes(&heap, blob, 0, sourceLen, slot, 0, destLen, true),
              csBinaryTruncated);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(Load<Word>(slot), 0xFFFF);
    heap.DisposeBuf(slot);

    std::vector<Byte> fixed(2 + 70000, 0);
    destLen = c.room;
    sourceLen = 70000;
    EXPECT_EQ(DC::CopyVarBytes(big.data(), 0, sourceLen, fixed.data(), 0, destLen, true),
              csBinaryTruncated);
    if (c.room > 0) {
      EXPECT_EQ(Load<Word>(fixed.data()), 0xFFFF);
    }
    destLen = c.room;
    EXPECT_EQ(DC::CopyBlobToVarBytes(blob, 0, sourceLen, fixed.data(), 0, destLen, true),
              csBinaryTruncated);
    if (c.room > 0) {
      EXPECT_EQ(Load<Word>(fixed.data()), 0xFFFF);
    }
    TSharedObject::Free(blob);
  }
}

TEST_F(HeapCopyTest, ExtBytesAndExtVarBytesKeepThePrefix) {
  const Byte one[] = {1, 2, 3}, two[] = {9, 8};
  void* slot = nullptr;
  Int32 sourceLen = 3, destLen = 3;
  ASSERT_EQ(DC::CopyExtBytes(&heap, one, 0, sourceLen, slot, 0, destLen, false), csSuccess);
  sourceLen = 2;
  destLen = 10;
  ASSERT_EQ(DC::CopyExtBytes(&heap, two, 0, sourceLen, slot, 3, destLen, false), csSuccess);
  EXPECT_EQ(destLen, 5);
  EXPECT_EQ(std::memcmp(slot, "\x01\x02\x03\x09\x08", 5), 0);
  sourceLen = 2;
  destLen = 1;
  EXPECT_EQ(DC::PutExtBytes(&heap, two, sourceLen, slot, 0, destLen, true), csBinaryTruncated);
  EXPECT_EQ(destLen, 1);
  EXPECT_EQ(static_cast<Byte*>(slot)[0], 9);
  heap.DisposeBuf(slot);

  slot = nullptr;
  sourceLen = 3;
  destLen = 3;
  ASSERT_EQ(DC::PutExtVarBytes(&heap, one, sourceLen, slot, destLen, false), csSuccess);
  EXPECT_EQ(Load<Word>(slot), 3);
  sourceLen = 2;
  destLen = 10;
  ASSERT_EQ(DC::CopyExtVarBytes(&heap, two, 0, sourceLen, slot, 3, destLen, false), csSuccess);
  EXPECT_EQ(Load<Word>(slot), 5);
  EXPECT_EQ(std::memcmp(PtrOffset(slot, 2), "\x01\x02\x03\x09\x08", 5), 0);
  heap.DisposeBuf(slot);
}

TEST(CopyBytesTest, BinaryAndVarBytes) {
  const Byte source[] = {10, 11, 12, 13};
  std::array<Byte, 8> dest;
  dest.fill(0xEE);
  Int32 sourceLen = 4, destLen = 3;
  EXPECT_EQ(DC::PutBinary(source, sourceLen, dest.data(), destLen, false), csBinaryTruncated);
  EXPECT_EQ(dest[0], 0xEE);
  destLen = 3;
  EXPECT_EQ(DC::PutBinary(source, sourceLen, dest.data(), destLen, true), csBinaryTruncated);
  EXPECT_EQ(destLen, 3);
  EXPECT_EQ(dest[2], 12);
  EXPECT_EQ(dest[3], 0xEE);  // no terminator

  dest.fill(0xEE);
  sourceLen = 4;
  destLen = 6;
  EXPECT_EQ(DC::CopyVarBytes(source, 1, sourceLen, dest.data(), 2, destLen, false), csSuccess);
  EXPECT_EQ(sourceLen, 3);
  EXPECT_EQ(destLen, 5);
  EXPECT_EQ(Load<Word>(dest.data()), 5);
  EXPECT_EQ(dest[4], 11);
  EXPECT_EQ(dest[6], 13);
  EXPECT_EQ(dest[7], 0xEE);
}

TEST(CopyBytesTest, FixedBytesNeedEqualLengths) {
  const Byte source[] = {1, 2, 3, 4, 5};
  std::array<Byte, 6> dest;
  dest.fill(0xEE);
  EXPECT_EQ(DC::CopyFixedBytes(source, 4, dest.data(), 4, false), csSuccess);
  EXPECT_EQ(dest[3], 4);
  dest.fill(0xEE);
  EXPECT_EQ(DC::CopyFixedBytes(source, 5, dest.data(), 4, false), csInvalidBinaryValue);
  EXPECT_EQ(dest[0], 0xEE);
  EXPECT_EQ(DC::CopyFixedBytes(source, 5, dest.data(), 4, true), csInvalidBinaryValue);
  EXPECT_EQ(dest[3], 4);
  EXPECT_EQ(dest[4], 0xEE);

  const Byte var[] = {3, 0, 7, 8, 9};
  dest.fill(0xEE);
  EXPECT_EQ(DC::CopyVarBytesToFixed(var, dest.data(), 4, true), csInvalidBinaryValue);
  EXPECT_EQ(dest[2], 9);
  EXPECT_EQ(dest[3], 0xEE);
  EXPECT_EQ(DC::CopyVarBytesToFixed(var, dest.data(), 3, false), csSuccess);
}

struct WideStrCase {
  std::vector<Byte> bytes;
  std::u16string text;
};

class BytesToWideStrTest : public ::testing::TestWithParam<WideStrCase> {};

TEST_P(BytesToWideStrTest, Units) {
  Int32 len = static_cast<Int32>(GetParam().bytes.size());
  WideString w = u"x";
  DC::BytesToWideStr(GetParam().bytes.data(), len, w);
  EXPECT_EQ(w, GetParam().text);
  EXPECT_EQ(len, static_cast<Int32>(GetParam().text.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, BytesToWideStrTest,
                         ::testing::Values(WideStrCase{{0x41, 0x00, 0x42}, u"AB"},
                                           WideStrCase{{0x41, 0x00, 0x00, 0x00}, u"A"},
                                           WideStrCase{{0x41, 0x00, 0x00}, u"A"},
                                           WideStrCase{{0x00, 0x00}, u""}, WideStrCase{{}, u""},
                                           WideStrCase{{0x00, 0x00, 0x42, 0x00}, u"\0B"s}));

TEST(BuffersToStringsTest, AnsiAndVarForms) {
  AnsiString s;
  Int32 len = 4;
  DC::BytesToAnsiStr("ab\0\0", len, s);
  EXPECT_EQ(s, "ab");
  EXPECT_EQ(len, 2);
  len = 3;
  DC::BytesToAnsiStr("\0\0\0", len, s);
  EXPECT_EQ(s, "");
  EXPECT_EQ(len, 0);

  const Byte var[] = {3, 0, 'a', 0, 'b', 0xEE};
  DC::VarBytesToAnsiStr(var, s, len);
  EXPECT_EQ(s, "a\0b"s);
  EXPECT_EQ(len, 3);
  WideString w;
  DC::VarBytesToWideStr(var, w, len);
  EXPECT_EQ(w, u"ab");
  EXPECT_EQ(len, 2);

  DC::BufferToAnsiStr(s, "xyz", -1);
  EXPECT_EQ(s, "xyz");
  DC::BufferToAnsiStr(s, "xyz", 2);
  EXPECT_EQ(s, "xy");
  DC::BufferToWideStr(w, u"xyz", -1);
  EXPECT_EQ(w, u"xyz");
  const void* slot[1] = {nullptr};
  DC::ExtBufferToAnsiStr(s, slot, 5);
  EXPECT_EQ(s, "");
  slot[0] = u"pq";
  DC::ExtBufferToWideStr(w, slot, 2);
  EXPECT_EQ(w, u"pq");
}

struct VariantDataCase {
  Variant value;
  TConvertStatus status;
  Int32 size;
  bool hasData;
};

class GetVariantDataTest : public ::testing::TestWithParam<VariantDataCase> {};

TEST_P(GetVariantDataTest, PointerAndSize) {
  const void* data = reinterpret_cast<const void*>(1);
  Int32 size = -1;
  EXPECT_EQ(DC::GetVariantData(GetParam().value, data, size), GetParam().status);
  EXPECT_EQ(size, GetParam().size);
  EXPECT_EQ(data != nullptr, GetParam().hasData);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetVariantDataTest,
    ::testing::Values(VariantDataCase{Variant(true), csSuccess, 1, true},
                      VariantDataCase{Variant(), csSuccess, 0, false},
                      VariantDataCase{Variant::Null(), csSuccess, 0, false},
                      VariantDataCase{Variant(Int16(5)), csSuccess, 2, true},
                      VariantDataCase{Variant(Word(5)), csSuccess, 2, true},
                      VariantDataCase{Variant(1.5f), csSuccess, 4, true},
                      VariantDataCase{Variant(UInt64(5)), csSuccess, 8, true},
                      VariantDataCase{Variant::FromDateTime(2.0), csSuccess, 8, true},
                      VariantDataCase{Variant("abc"), csSuccess, 4, true},
                      VariantDataCase{Variant(u"abc"), csSuccess, 8, true},
                      VariantDataCase{VarArrayFromBytes("12345", 5), csSuccess, 5, true},
                      VariantDataCase{Variant::ByRef(varDispatch, nullptr), csInvalidDataMapping, 0,
                                      false}));

TEST(PlainCopiesTest, CopyOneTwoOrFourBytes) {
  const Byte source[] = {1, 2, 3, 4, 5};
  std::array<Byte, 5> dest{};
  TConvertInfo info;
  info.Source = const_cast<Byte*>(source);
  info.Dest = dest.data();
  EXPECT_EQ(DC::CopyByteValue(info), csSuccess);
  EXPECT_EQ(dest[0], 1);
  EXPECT_EQ(dest[1], 0);
  EXPECT_EQ(DC::CopyWordValue(info), csSuccess);
  EXPECT_EQ(dest[1], 2);
  EXPECT_EQ(dest[2], 0);
  EXPECT_EQ(DC::CopyLongValue(info), csSuccess);
  EXPECT_EQ(dest[3], 4);
  EXPECT_EQ(dest[4], 0);
  Int32 sourceLen = 1, destLen = 1;
  EXPECT_THROW(DC::CopyBinary(source, -1, sourceLen, dest.data(), 0, destLen, false),
               EAssertionFailed);
}
