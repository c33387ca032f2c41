// String builders (growth, appends, insert, replace, length cuts), the memory stream at and past
// its end, byte conversions against Python's struct module, Marshal at odd addresses and its
// reference operations, and block copies.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "core/CLRClasses_Builders.h"
#include "rtl/Ownership.h"

namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------------------------------------
// String builders

TEST(AnsiStringBuilder, CapacityGrowsByNeedPlusLengthPlusHalfTheCapacity) {
  struct Case {
    const char* name;
    Integer capacity;
    std::function<void(AnsiStringBuilder&)> run;
    Integer expectedCapacity;
    std::string expectedText;
  };
  const Case cases[] = {
      {"one char into capacity 0", 0, [](auto& b) { b.Append('a'); }, 1, "a"},
      {"then ten bytes", 0,
       [](auto& b) {
         b.Append('a');
         b.Append("0123456789");
       },
       11, "a0123456789"},
      {"five bytes onto 6 of 8", 8,
       [](auto& b) {
         b.Append("abcdef");
         b.Append("ghijk");
       },
       15, "abcdefghijk"},
      {"exact fit does not grow", 5, [](auto& b) { b.Append("abcde"); }, 5, "abcde"},
      {"empty append does not grow", 0, [](auto& b) { b.Append(""); }, 0, ""},
      {"repeat counts as one need", 4,
       [](auto& b) {
         b.Append("abc");
         b.Append('x', 5);
       },
       10, "abcxxxxx"},
      {"insert grows by its length", 4,
       [](auto& b) {
         b.Append("abcd");
         b.Insert(1, "XY");
       },
       8, "aXYbcd"},
      {"set length grows when free space is short", 4,
       [](auto& b) {
         b.Append("ab");
         b.SetLength(3);
       },
       7, "ab\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnsiStringBuilder b(c.capacity);
    c.run(b);
    EXPECT_EQ(b.Capacity(), c.expectedCapacity);
    EXPECT_EQ(b.ToString(), c.expectedText);
  }
  AnsiStringBuilder from("abc", 2);  // Create (2), then Append: 3 + 0 + 1
  EXPECT_EQ(from.Capacity(), 4);
  EXPECT_EQ(from.ToString(), "abc");
}

TEST(AnsiStringBuilder, ManySingleAppendsGrowLogarithmically) {
  AnsiStringBuilder b(0);
  int growths = 0;
  Integer capacity = b.Capacity();
  std::string expected;
  for (int i = 0; i < 200000; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    b.Append(c);
    expected += c;
    if (b.Capacity() != capacity) ++growths, capacity = b.Capacity();
  }
  EXPECT_EQ(b.ToString(), expected);
  EXPECT_LT(growths, 40);  // 1.5x growth: about log1.5(200000) = 30
}

TEST(AnsiStringBuilder, AppendForms) {
  const TBytes bytes = {'p', 'q', 'r', 's'};
  AnsiStringBuilder other(4);
  other.Append("OTHER");
  AnsiStringBuilder empty(8);
  struct Case {
    const char* name;
    std::function<void(AnsiStringBuilder&)> run;
    std::string expected;
  };
  const Case cases[] = {
      {"range of a string", [](auto& b) { b.Append("abcdef", 2, 3); }, "cde"},
      {"range of count 0", [](auto& b) { b.Append("abcdef", 2, 0); }, ""},
      {"range of bytes", [&](auto& b) { b.Append(bytes, 1, 2); }, "qr"},
      {"repeat 0 and negative", [](auto& b) { b.Append('z', 0), b.Append('z', -3); }, ""},
      {"another builder", [&](auto& b) { b.Append(&other); }, "OTHER"},
      {"null builder", [](auto& b) { b.Append(static_cast<const AnsiStringBuilder*>(nullptr)); },
       ""},
      {"empty builder", [&](auto& b) { b.Append(&empty); }, ""},
      {"itself, growing",
       [](auto& b) {
         b.Append("xyz");
         b.Append(&b);
         b.Append(&b);
       },
       "xyzxyzxyzxyz"},
      {"zero byte is a character",
       [](auto& b) {
         b.Append('\0');
         b.Append(std::string_view("a\0b", 3));
       },
       "\0a\0b"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnsiStringBuilder b(2);
    c.run(b);
    EXPECT_EQ(b.ToString(), c.expected);
  }
}

TEST(AnsiStringBuilder, Insert) {
  struct Case {
    Integer index;
    const char* s;
    const char* expected;
  } const cases[] = {
      {0, "XY", "XYabcd"}, {2, "XY", "abXYcd"}, {4, "XY", "abcdXY"}, {2, "", "abcd"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    AnsiStringBuilder b("abcd", 16);
    b.Insert(c.index, c.s);
    EXPECT_EQ(b.ToString(), c.expected);
    EXPECT_EQ(b.Length(), static_cast<Integer>(strlen(c.expected)));
  }
}

// Expected texts are Python's str.replace, which also replaces left to right without
// searching replaced text again.
TEST(AnsiStringBuilder, Replace) {
  struct Case {
    const char* text;
    const char* oldValue;
    const char* newValue;
    const char* expected;
  } const cases[] = {
      {"abcab", "ab", "xyz", "xyzcxyz"},
      {"abab", "ab", "x", "xx"},
      {"aaaa", "aa", "a", "aa"},
      {"aaa", "a", "aa", "aaaaaa"},
      {"abcabc", "bc", "XY", "aXYaXY"},
      {"aXbXc", "X", "", "abc"},
      {"abc", "abc", "", ""},
      {"xaaay", "aa", "b", "xbay"},
      {"aaaaa", "aa", "bbb", "bbbbbba"},
      {"abc", "", "z", "abc"},
      {"abc", "d", "zz", "abc"},
      {"ab", "abc", "z", "ab"},
      {"", "a", "b", ""},
      {"Ab", "ab", "x", "Ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.oldValue + " / " + c.newValue);
    for (Integer capacity : {0, 64}) {  // growing and in place
      AnsiStringBuilder b(c.text, capacity);
      b.Replace(c.oldValue, c.newValue);
      EXPECT_EQ(b.ToString(), c.expected);
      EXPECT_EQ(b.Length(), static_cast<Integer>(strlen(c.expected)));
    }
  }
}

TEST(AnsiStringBuilder, ReplaceManyMatchesAgainstAReference) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += (i % 7 == 0) ? "?," : "a";
  auto reference = [&](std::string_view o, std::string_view n) {
    std::string out;
    size_t at = 0;
    for (size_t p; (p = text.find(o, at)) != std::string::npos; at = p + o.size())
      out.append(text, at, p - at).append(n);
    return out.append(text, at);
  };
  for (auto [o, n] : {std::pair{"?", ":p12345"}, std::pair{"?,", ";"}, std::pair{"a", "b"}}) {
    AnsiStringBuilder b(text, 0);
    b.Replace(o, n);
    EXPECT_EQ(b.ToString(), reference(o, n)) << o << " -> " << n;
  }
}

TEST(AnsiStringBuilder, LengthCutsAndCharsUpToTheCapacity) {
  AnsiStringBuilder b(8);
  b.Append("abcdef");
  EXPECT_EQ(b.GetChar(-1), '\0');
  EXPECT_EQ(b.GetChar(b.Capacity()), '\0');
  EXPECT_EQ(b.GetChar(0), 'a');
  EXPECT_EQ(b.GetChar(7), '\0');  // beyond the used part, never written

  b.SetLength(2);
  EXPECT_EQ(b.ToString(), "ab");
  EXPECT_EQ(b.GetChar(3), 'd');  // still readable below the capacity
  b.SetLength(4);                // lengthening shows what the array holds
  EXPECT_EQ(b.ToString(), "abcd");
  b.SetLength(0);
  EXPECT_EQ(b.ToString(), "");
  b.Append('z');
  EXPECT_EQ(b.ToString(), "z");
  EXPECT_EQ(b.Capacity(), 8);
  EXPECT_THROW(b.SetLength(-1), EAssertionFailed);
}

TEST(AnsiStringBuilder, ToStringIsACopy) {
  AnsiStringBuilder b("abc", 8);
  const AnsiString s = b.ToString();
  b.Replace("a", "z");
  b.Append("def");
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(b.ToString(), "zbcdef");
}

TEST(WideStringBuilder, SameRulesInUnits) {
  WideStringBuilder b(0);
  b.Append(u'\u00e9');
  EXPECT_EQ(b.Capacity(), 1);
  b.Append(u"0123456789");
  EXPECT_EQ(b.Capacity(), 11);
  b.Append(u"\U0001F600", 0, 2);  // a surrogate pair is two units
  b.Append(u'-', 2);
  b.Insert(1, u"[]");
  EXPECT_EQ(b.ToString(), u"\u00e9[]0123456789\U0001F600--");
  EXPECT_EQ(b.Length(), 17);
  b.Replace(u"--", u"\u2013");
  b.Replace(u"[]", u"");
  EXPECT_EQ(b.ToString(), u"\u00e90123456789\U0001F600\u2013");
  EXPECT_EQ(b.GetChar(-1), u'\0');
  EXPECT_EQ(b.GetChar(b.Capacity()), u'\0');
  b.Append(&b);
  EXPECT_EQ(b.Length(), 28);
  b.SetLength(1);
  EXPECT_EQ(b.ToString(), u"\u00e9");
  WideStringBuilder from(u"ab", 0);
  from.Append(static_cast<const WideStringBuilder*>(nullptr));
  EXPECT_EQ(from.ToString(), u"ab");
}

// ---------------------------------------------------------------------------------------------
// Memory stream

class MemoryStreamTest : public ::testing::Test {
 protected:
  // Ten bytes 0..9 written into a stream of capacity 16.
  void SetUp() override {
    for (Byte i = 0; i < 10; ++i) ms.WriteByte(i);
  }
  MemoryStream ms{16};
};

TEST_F(MemoryStreamTest, ToArrayStopsAtThePosition) {
  EXPECT_EQ(ms.Seek(4, soBeginning), 4);
  EXPECT_EQ(ms.ToArray(), (TBytes{0, 1, 2, 3}));
  ms.SetPosition(0);
  EXPECT_TRUE(ms.ToArray().empty());
}

TEST_F(MemoryStreamTest, ReadsStopAtTheLengthNotTheCapacity) {
  ASSERT_EQ(ms.Capacity(), 16);
  ms.SetPosition(0);
  TBytes buf(20, 0xEE);
  EXPECT_EQ(ms.Read(buf, 2, 16), 10);  // not 16: the last six bytes were never written
  EXPECT_EQ(TBytes(buf.begin(), buf.begin() + 13),
            (TBytes{0xEE, 0xEE, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE}));
  EXPECT_EQ(ms.GetPosition(), 10);
  EXPECT_EQ(ms.Read(buf, 0, 1), 0);  // at the end
  EXPECT_EQ(ms.ReadByte(), -1);
  EXPECT_EQ(ms.GetPosition(), 10);

  ms.SetPosition(8);
  EXPECT_EQ(ms.ReadByte(), 8);
  EXPECT_EQ(ms.ReadByte(), 9);
  EXPECT_EQ(ms.ReadByte(), -1);
  ms.SetPosition(7);
  Byte raw[4] = {};
  EXPECT_EQ(ms.Read(raw, 1, 4), 3);
  EXPECT_EQ(raw[1], 7);
  EXPECT_EQ(raw[3], 9);
  EXPECT_EQ(ms.Read(raw, 0, 0), 0);
  EXPECT_EQ(ms.Read(raw, 0, -1), 0);
}

TEST_F(MemoryStreamTest, SeekIsClampedToTheLength) {
  struct Case {
    Integer start, offset;
    TSeekOrigin origin;
    Integer expected;
  } const cases[] = {
      {0, 4, soBeginning, 4}, {0, 12, soBeginning, 10}, {5, -3, soBeginning, 0},
      {4, 3, soCurrent, 7},   {4, -9, soCurrent, 0},    {4, 20, soCurrent, 10},
      {0, 0, soEnd, 10},      {0, 3, soEnd, 7},         {0, -5, soEnd, 10},
      {0, 11, soEnd, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << " " << c.offset << " " << int(c.origin));
    ms.SetPosition(c.start);
    EXPECT_EQ(ms.Seek(c.offset, c.origin), c.expected);
    EXPECT_EQ(ms.GetPosition(), c.expected);
    EXPECT_EQ(ms.GetLength(), 10);
  }
}

TEST(MemoryStream, GrowthAndLength) {
  MemoryStream ms(4);
  const TBytes five = {1, 2, 3, 4, 5};
  ms.Write(five, 0, 5);
  EXPECT_EQ(ms.Capacity(), 6);  // the larger of 5 and 4 + 2
  ms.Write(TBytes(10, 7), 0, 10);
  EXPECT_EQ(ms.Capacity(), 15);  // the larger of 15 and 6 + 3
  EXPECT_EQ(ms.GetLength(), 15);
  ms.SetLength(20);
  EXPECT_EQ(ms.Capacity(), 22);  // the larger of 20 and 15 + 7
  EXPECT_EQ(ms.GetLength(), 20);
  ms.SetLength(3);  // shortening keeps the capacity and the position
  EXPECT_EQ(ms.Capacity(), 22);
  EXPECT_EQ(ms.GetPosition(), 15);
  EXPECT_EQ(ms.Read(nullptr, 0, 1), 0);
  EXPECT_THROW(ms.SetLength(-1), EAssertionFailed);

  MemoryStream empty(0);
  empty.WriteByte(0xAB);
  EXPECT_EQ(empty.Capacity(), 1);
  EXPECT_EQ(empty.ToArray(), TBytes{0xAB});
}

TEST(MemoryStream, PositionBeyondTheEndLengthensWithZeros) {
  MemoryStream ms(2);
  ms.WriteByte(1);
  ms.SetPosition(5);
  EXPECT_EQ(ms.GetLength(), 5);
  ms.WriteByte(9);
  EXPECT_EQ(ms.GetLength(), 6);
  EXPECT_EQ(ms.ToArray(), (TBytes{1, 0, 0, 0, 0, 9}));
}

TEST(MemoryStream, NegativePositionAndCountsDoNothing) {
  MemoryStream ms(8);
  const TBytes data = {1, 2, 3};
  ms.Write(data, 0, 0);
  ms.Write(data, 0, -2);
  EXPECT_EQ(ms.GetLength(), 0);
  ms.SetPosition(-1);
  ms.Write(data, 0, 3);
  EXPECT_EQ(ms.GetLength(), 0);
  TBytes buf(3);
  EXPECT_EQ(ms.Read(buf, 0, 3), 0);
  EXPECT_EQ(ms.ReadByte(), -1);
  EXPECT_TRUE(ms.ToArray().empty());
  ms.Write(static_cast<const void*>(data.data()), 1, 2);  // still nothing at -1
  EXPECT_EQ(ms.Seek(0, soCurrent), 0);                    // clamped
  ms.Write(static_cast<const void*>(data.data()), 1, 2);
  EXPECT_EQ(ms.ToArray(), (TBytes{2, 3}));
}

TEST(MemoryStream, BufferIsSharedAndMayBeWrittenFrom) {
  MemoryStream ms(4);
  ms.Write(TBytes{1, 2, 3, 4}, 0, 4);
  TBytes& buf = ms.GetBuffer();
  EXPECT_EQ(buf.size(), 4u);
  buf[0] = 42;
  ms.SetPosition(0);
  EXPECT_EQ(ms.ReadByte(), 42);
  ms.SetPosition(4);
  ms.Write(ms.GetBuffer(), 0, 4);  // grows while copying from its own storage
  EXPECT_EQ(ms.ToArray(), (TBytes{42, 2, 3, 4, 42, 2, 3, 4}));
  ms.SetPosition(1);
  ms.Write(ms.GetBuffer(), 0, 4);  // overlapping, in place
  EXPECT_EQ(ms.ToArray(), (TBytes{42, 42, 2, 3, 4}));
}

TEST(MemoryStream, CloseReleasesStorageOnly) {
  MemoryStream ms(8);
  ms.Write(TBytes{1, 2, 3}, 0, 3);
  ms.Close();
  EXPECT_EQ(ms.Capacity(), 0);
  EXPECT_EQ(ms.GetLength(), 3);
  EXPECT_EQ(ms.GetPosition(), 3);
  ms.SetPosition(0);
  EXPECT_EQ(ms.ReadByte(), -1);  // nothing left to read
  TBytes buf(3);
  EXPECT_EQ(ms.Read(buf, 0, 3), 0);
  ms.WriteByte(7);  // within the old length: storage comes back
  EXPECT_EQ(ms.GetLength(), 3);
  EXPECT_EQ(ms.ToArray(), TBytes{7});
}

// ---------------------------------------------------------------------------------------------
// BitConverter (expected bytes from Python's struct.pack with "<")

TEST(BitConverter, BytesInLittleEndianOrder) {
  struct Case {
    const char* name;
    TBytes bytes;
    const char* hex;
  } const cases[] = {
      {"int16 -2", BitConverter::GetBytes(Int16(-2)), "feff"},
      {"int32 0x12345678", BitConverter::GetBytes(Int32(0x12345678)), "78563412"},
      {"int64 -1", BitConverter::GetBytes(Int64(-1)), "ffffffffffffffff"},
      {"int64 0x0102030405060708", BitConverter::GetBytes(Int64(0x0102030405060708)),
       "0807060504030201"},
      {"double 1.0", BitConverter::GetBytes(1.0), "000000000000f03f"},
      {"double -2.5", BitConverter::GetBytes(-2.5), "00000000000004c0"},
      {"single 1.5", BitConverter::GetBytes(1.5f), "0000c03f"},
      {"single -0.1", BitConverter::GetBytes(-0.1f), "cdccccbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.bytes, FromHex(c.hex));
  }
  EXPECT_TRUE(BitConverter::IsLittleEndian);
}

TEST(BitConverter, ReadersAtOddOffsets) {
  // Bytes at offset 3 of a larger array, so every read is unaligned.
  TBytes b = FromHex("aabbcc0807060504030201");
  EXPECT_EQ(BitConverter::ToInt64(b, 3), 0x0102030405060708);
  EXPECT_EQ(BitConverter::ToInt32(b, 3), 0x05060708);
  EXPECT_EQ(BitConverter::ToUInt32(b, 7), 0x01020304u);
  EXPECT_EQ(BitConverter::ToInt64(b.data(), 3), 0x0102030405060708);
  EXPECT_EQ(BitConverter::ToInt32(b.data(), 3), 0x05060708);

  const TBytes s = FromHex("00ff80");  // struct.unpack('<h', ff 80) = -32513, '<H' = 33023
  EXPECT_EQ(BitConverter::ToInt16(s, 1), -32513);
  EXPECT_EQ(BitConverter::ToUInt16(s, 1), 33023);
  EXPECT_EQ(BitConverter::ToUInt16(s.data(), 1), 33023);

  const TBytes d = FromHex("ee00000000000004c0");
  EXPECT_EQ(BitConverter::ToDouble(d, 1), -2.5);
  EXPECT_EQ(BitConverter::ToDouble(d.data(), 1), -2.5);
  EXPECT_EQ(BitConverter::ToSingle(FromHex("11cdccccbd"), 1), -0.1f);
}

TEST(BitConverter, RoundTrips) {
  for (Int16 v : {Int16(0), Int16(-1), Int16(INT16_MIN), Int16(INT16_MAX)})
    EXPECT_EQ(BitConverter::ToInt16(BitConverter::GetBytes(v), 0), v);
  for (Int32 v : {0, -1, INT32_MIN, INT32_MAX})
    EXPECT_EQ(BitConverter::ToInt32(BitConverter::GetBytes(v), 0), v);
  for (Int64 v : {Int64(0), Int64(-1), INT64_MIN, INT64_MAX})
    EXPECT_EQ(BitConverter::ToInt64(BitConverter::GetBytes(v), 0), v);
  for (Double v : {0.0, -0.0, 1e-310, 1.7976931348623157e308, -HUGE_VAL}) {
    EXPECT_EQ(BitConverter::DoubleToInt64Bits(BitConverter::ToDouble(BitConverter::GetBytes(v), 0)),
              BitConverter::DoubleToInt64Bits(v));
  }
  EXPECT_EQ(BitConverter::DoubleToInt64Bits(1.0), 0x3FF0000000000000);
  EXPECT_EQ(BitConverter::DoubleToInt64Bits(-0.0), INT64_MIN);
  const Int64 nanBits = 0x7FF8000000000123;  // a payload survives both ways
  EXPECT_EQ(BitConverter::DoubleToInt64Bits(BitConverter::Int64BitsToDouble(nanBits)), nanBits);
  EXPECT_TRUE(std::isnan(BitConverter::Int64BitsToDouble(nanBits)));
}

// ---------------------------------------------------------------------------------------------
// Marshal

TEST(Marshal, TypedAccessAtOddAddresses) {
  alignas(8) Byte block[32] = {};
  Byte* odd = block + 1;
  auto bytesAt = [&](int offset, int n) { return TBytes(odd + offset, odd + offset + n); };

  Marshal::WriteInt8(odd, Int8(-2));
  EXPECT_EQ(Marshal::ReadInt8(odd), -2);
  EXPECT_EQ(Marshal::ReadByte(odd), 0xFE);
  Marshal::WriteByte(odd, 1, 0x80);
  EXPECT_EQ(Marshal::ReadInt8(odd, 1), -128);

  Marshal::WriteInt16(odd, 2, Int16(-2));
  EXPECT_EQ(bytesAt(2, 2), FromHex("feff"));
  EXPECT_EQ(Marshal::ReadInt16(odd, 2), -2);
  EXPECT_EQ(Marshal::ReadUInt16(odd + 2), 0xFFFE);
  Marshal::WriteUInt16(odd + 2, 0x1234);
  EXPECT_EQ(bytesAt(2, 2), FromHex("3412"));

  Marshal::WriteInt32(odd, 4, 0x12345678);
  EXPECT_EQ(bytesAt(4, 4), FromHex("78563412"));
  Marshal::WriteInt32(odd + 4, -1);
  EXPECT_EQ(Marshal::ReadInt32(odd + 4), -1);
  EXPECT_EQ(Marshal::ReadUInt32(odd, 4), 0xFFFFFFFFu);
  Marshal::WriteUInt32(odd, 4, 0x80000000u);
  EXPECT_EQ(Marshal::ReadInt32(odd, 4), INT32_MIN);

  Marshal::WriteInt64(odd + 8, 0x0102030405060708);
  EXPECT_EQ(bytesAt(8, 8), FromHex("0807060504030201"));
  EXPECT_EQ(Marshal::ReadInt64(odd, 8), 0x0102030405060708);
  Marshal::WriteUInt64(odd, 8, UINT64_MAX);
  EXPECT_EQ(Marshal::ReadInt64(odd + 8), -1);
  EXPECT_EQ(Marshal::ReadUInt64(odd + 8), UINT64_MAX);
  Marshal::WriteIntPtr(odd, 8, block);
  EXPECT_EQ(Marshal::ReadIntPtr(odd + 8), static_cast<void*>(block));

  Marshal::WriteDouble(odd, 16, -2.5);
  EXPECT_EQ(bytesAt(16, 8), FromHex("00000000000004c0"));
  EXPECT_EQ(Marshal::ReadDouble(odd + 16), -2.5);

  Marshal::WriteInt32(odd + 20, -8, 7);  // a negative offset
  EXPECT_EQ(Marshal::ReadInt32(odd + 12), 7);
  EXPECT_EQ(block[0], 0);  // nothing written before the first address
}

TEST(Marshal, HeapBlocks) {
  Byte* p = static_cast<Byte*>(Marshal::AllocHGlobal(16));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; ++i) p[i] = static_cast<Byte>(i);
  p = static_cast<Byte*>(Marshal::ReAllocHGlobal(p, 100000));
  for (int i = 0; i < 16; ++i) ASSERT_EQ(p[i], i);
  p = static_cast<Byte*>(Marshal::ReAllocHGlobal(p, 0));
  ASSERT_NE(p, nullptr);
  Marshal::FreeHGlobal(p);
  Marshal::FreeHGlobal(nullptr);

  void* zero = Marshal::AllocHGlobal(0);
  EXPECT_NE(zero, nullptr);
  Marshal::FreeHGlobal(zero);
  void* fresh = Marshal::ReAllocHGlobal(nullptr, 8);
  EXPECT_NE(fresh, nullptr);
  Marshal::FreeHGlobal(fresh);
  EXPECT_THROW(Marshal::AllocHGlobal(-1), EOutOfMemory);
}

TEST(Marshal, PointerStrings) {
  const char text[] = "ab\0cd";
  EXPECT_EQ(Marshal::PtrToStringAnsi(text), "ab");
  EXPECT_EQ(Marshal::PtrToStringAnsi(text, 5), std::string("ab\0cd", 5));
  EXPECT_EQ(Marshal::PtrToStringAnsi(text, 0), "");
  EXPECT_EQ(Marshal::PtrToStringAnsi(nullptr), "");

  Byte wide[12] = {0xEE, 'h', 0, 'i', 0, 0xAC, 0x20, 0, 0, 'x', 0};  // odd address
  EXPECT_EQ(Marshal::PtrToStringUni(wide + 1), u"hi\u20ac");
  EXPECT_EQ(Marshal::PtrToStringUni(wide + 1, 5), std::u16string(u"hi\u20ac\0x", 5));
  EXPECT_EQ(Marshal::PtrToStringUni(nullptr), u"");

  const AnsiString empty;
  const AnsiChar* e = Marshal::StringToHGlobalAnsi(empty);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(*e, '\0');
  const AnsiString otherEmpty;
  EXPECT_EQ(Marshal::StringToHGlobalAnsi(otherEmpty), e);  // shared
  const AnsiString s = "hello";
  EXPECT_EQ(Marshal::StringToHGlobalAnsi(s), s.data());  // the string's own characters
  Marshal::FreeStringBuffer(s.data());
  EXPECT_EQ(s, "hello");
  const WideString w = u"w";
  EXPECT_EQ(Marshal::StringToHGlobalUni(w), w.data());
  const WideString wideEmpty;
  const WideChar* we = Marshal::StringToHGlobalUni(wideEmpty);
  ASSERT_NE(we, nullptr);
  EXPECT_EQ(*we, u'\0');
}

TEST(Marshal, CopyBetweenArraysAndAddresses) {
  const TBytes src = {1, 2, 3, 4, 5};
  Byte raw[6] = {};
  Marshal::Copy(src, 1, raw + 1, 3);
  EXPECT_EQ(TBytes(raw, raw + 6), (TBytes{0, 2, 3, 4, 0, 0}));
  Marshal::Copy(src, 0, raw, 0);
  Marshal::Copy(src, 0, raw, -1);
  EXPECT_EQ(raw[0], 0);
  TBytes dst(5, 9);
  Marshal::Copy(raw + 1, dst, 2, 3);
  EXPECT_EQ(dst, (TBytes{9, 9, 2, 3, 4}));
  Marshal::Copy(raw, dst, 0, 0);
  EXPECT_EQ(dst[0], 9);
}

// A counted object that reports its end.
class TCountedProbe : public TCountedObject {
 public:
  explicit TCountedProbe(bool& freed) : TCountedObject("CLRClasses_Builders_test"), freed_(freed) {}

 protected:
  ~TCountedProbe() override { freed_ = true; }

 private:
  bool& freed_;
};

TEST(Marshal, ReferenceOperationsMoveTheCount) {
  bool freed = false;
  auto owner = TRef<TCountedProbe>::Adopt(new TCountedProbe(freed));
  TCountedProbe* obj = owner.Get();
  TCountedObject* intf = Marshal::GetIUnknownForObject(obj);
  EXPECT_EQ(intf, obj);
  EXPECT_EQ(obj->GetRefCount(), 2);
  EXPECT_EQ(Marshal::AddRef(intf), 3);
  EXPECT_EQ(Marshal::Release(intf), 2);
  EXPECT_EQ(Marshal::Release(intf), 1);
  EXPECT_FALSE(freed);
  EXPECT_EQ(Marshal::Release(owner.Detach()), 0);  // the first reference
  EXPECT_TRUE(freed);

  EXPECT_EQ(Marshal::GetIUnknownForObject(nullptr), nullptr);
  EXPECT_THROW(Marshal::AddRef(nullptr), EArgumentNilException);
  EXPECT_THROW(Marshal::Release(nullptr), EArgumentNilException);
}

// ---------------------------------------------------------------------------------------------
// Buffer

TEST(Buffer, BlockCopyForEveryPairAndOverlap) {
  TBytes a = {0, 1, 2, 3, 4, 5, 6, 7};
  Buffer::BlockCopy(a, 0, a, 2, 5);  // overlapping, forward
  EXPECT_EQ(a, (TBytes{0, 1, 0, 1, 2, 3, 4, 7}));
  Buffer::BlockCopy(a, 2, a, 0, 6);  // overlapping, backward
  EXPECT_EQ(a, (TBytes{0, 1, 2, 3, 4, 7, 4, 7}));

  Byte raw[4] = {};
  Buffer::BlockCopy(a, 4, raw, 1, 3);
  EXPECT_EQ(TBytes(raw, raw + 4), (TBytes{0, 4, 7, 4}));
  TBytes b(3);
  Buffer::BlockCopy(raw, 1, b, 0, 3);
  EXPECT_EQ(b, (TBytes{4, 7, 4}));
  Buffer::BlockCopy(raw, 0, raw, 1, 3);
  EXPECT_EQ(TBytes(raw, raw + 4), (TBytes{0, 0, 4, 7}));
  Buffer::BlockCopy(raw, 0, raw, 1, 0);
  Buffer::BlockCopy(raw, 0, raw, 1, -4);
  EXPECT_EQ(TBytes(raw, raw + 4), (TBytes{0, 0, 4, 7}));
  TBytes none;
  Buffer::BlockCopy(none, 0, none, 0, 0);  // empty arrays with a zero count

  Buffer::SetByte(b, 1, 0xAA);
  EXPECT_EQ(Buffer::GetByte(b, 1), 0xAA);
}

}  // namespace
