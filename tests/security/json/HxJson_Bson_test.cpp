// The binary form: bytes against python3-bson, the size and number rules, dates, the 128-bit
// decimal texts, and BSON the reader must refuse.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "JsonTestUtil.h"
#include "rtl/DateUtils.h"
#include "vectors/bson_vectors.inc"

namespace {

// Checks the BSON writer and reader against fixed byte strings held as hex and against each other.
// Most tests take one of two paths: JSON text parsed to a tree and written with Bson, or hex
// turned into bytes and read with FromBson. The outcome is then compared as hex or as JSON text.
// Refusals are compared by their message through ErrorOf, where an empty string means that nothing
// was raised. The 128-bit decimal and date conversions are also called directly, without a
// document around them.
TDecimal128 DecimalOfHex(std::string_view hex) {
  const TBytes b = FromHex(hex);
  TDecimal128 d;
  // The hex must give 16 bytes, as the two copies take 8 each without looking at the size. Low
  // comes first.
  std::memcpy(&d.Low, b.data(), 8);
  std::memcpy(&d.High, b.data() + 8, 8);
  return d;
}

// The reverse of DecimalOfHex: Low fills bytes 0 to 7 and High bytes 8 to 15, so the result can be
// compared with the Bid texts of the vectors.
std::string HexOfDecimal(const TDecimal128& d) {
  TBytes b(16);
  std::memcpy(b.data(), &d.Low, 8);
  std::memcpy(b.data() + 8, &d.High, 8);
  return ToHex(b);
}

// Copies the integer as it lies in memory, which is the order BSON needs on a little-endian
// machine: 2007 gives d7 07 00 00.
TBytes Le32(Int32 v) {
  TBytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

TEST(HxJsonBson, DocumentsAsPythonWritesThem) {
  for (const TBsonVector& v : kBsonVectors) {
    SCOPED_TRACE(v.Name);
    std::unique_ptr<TNyJSONValue> tree;
    // ASSERT rather than EXPECT, because the next line uses the tree, which stays null if parsing
    // raised an error.
    ASSERT_EQ(ErrorOf([&] { tree = Parse(v.ExtJson); }), "") << v.ExtJson;
    EXPECT_EQ(ToHex(Bson(tree.get())), v.Hex);
    // Read back, the document writes the same bytes, directly and through its text.
    std::unique_ptr<TNyJSONValue> read;
    ASSERT_EQ(ErrorOf([&] { read = FromBson(FromHex(v.Hex)); }), "");
    EXPECT_EQ(ToHex(Bson(read.get())), v.Hex);
    const std::string text = Text(read.get());
    // A type that the text form failed to carry, such as a date turned into a plain string, would
    // show here as different bytes.
    EXPECT_EQ(ToHex(Bson(Parse(text).get())), v.Hex) << text;
  }
}

TEST(HxJsonBson, WriterFixtures) {
  const struct {
    const char* text;
    const char* hex;
  } cases[] = {
      {"{}", "0500000000"},
      {R"({"a":"b"})", "0e00000002610002000000620000"},
      // The array under x is 19 bytes, with element names "0" and "1".
      {R"({"x":[1,2]})", "1b0000000478001300000010300001000000103100020000000000"},
      // 3000000000 does not fit 32 bits: an Int64 whatever the number's tag.
      {R"({"n":3000000000})", "10000000126e00005ed0b20000000000"},
      {R"({"t":{"$timestamp":{"t":5,"i":7}}})", "10000000117400070000000500000000"},
      {R"({"d":{"$date":"1970-01-01 00:00:01.000"}})", "10000000096400e80300000000000000"},
      {R"({"d":{"$date":"1969-12-31 23:59:59.000"}})", "1000000009640018fcffffffffffff00"},
  };
  // A timestamp is written with its increment first, so 7 stands before 5 in the bytes. Dates are
  // signed 64-bit milliseconds: one second before 1970 is -1000, written 18 fc ff ff ff ff ff ff.
  for (const auto& c : cases) EXPECT_EQ(ToHex(Bson(Parse(c.text).get())), c.hex) << c.text;

  // A number tagged double reads "," as the decimal point too.
  TNyJSONObject root;
  auto pair = std::make_unique<TNyJSONPair>(&root, "d", false);
  pair->SetValue(std::make_unique<TNyJSONNumber>(nullptr, "1,5", jtDouble));
  root.AddPair(std::move(pair));
  // 1.5 is the double 0x3FF8000000000000, stored low byte first. The size is 4 + 1 + 2 + 8 + 1 =
  // 16.
  EXPECT_EQ(ToHex(Bson(&root)), "10000000016400000000000000f83f00");
  Int64 i;
  Double d;
  EXPECT_EQ(JSONBinaryNumberKind("3000000000", jtInt32, i, d), jtInt64);
  // The tag is a lower bound: a small number tagged Int64 is not narrowed, while 3000000000 tagged
  // Int32 is widened.
  EXPECT_EQ(JSONBinaryNumberKind("5", jtInt64, i, d), jtInt64);
  EXPECT_EQ(JSONBinaryNumberKind("-2147483648", jtInt32, i, d), jtInt32);
  EXPECT_THROW(JSONBinaryNumberKind("1abc", jtInt32, i, d), EConvertError);
  // Twenty digits exceed the Int64 range too, and such a number is refused, not turned into a
  // double.
  EXPECT_THROW(JSONBinaryNumberKind("99999999999999999999", jtInt32, i, d), EConvertError);
}

TEST(HxJsonBson, SizesOfCalcSize) {
  auto tree = Parse(R"j({"x":[1,2],"s":"abc","c":{"$code":"f()","$scope":{"k":true}}})j");
  const Int32 size = TJSONBinaryWriter::CalcSize(tree.get());
  auto* root = static_cast<TNyJSONObject*>(tree.get());
  // 4 bytes of size, two elements of 1 + 2 + 4 bytes, and the terminator: 4 + 14 + 1 = 19.
  EXPECT_EQ(root->FindValue("x")->Size, 19);
  EXPECT_EQ(root->FindValue("c.scope")->Size, 5 + 1 + 2 + 1);
  // The 3 is the text "f()". One 9 is the total size, the text's count and its zero (4 + 4 + 1);
  // the other is the scope document.
  EXPECT_EQ(root->FindValue("c")->Size, 3 + 9 + 9);
  // A document starts with its own length, so the size computed beforehand must match the bytes
  // really written.
  EXPECT_EQ(size, static_cast<Int32>(Bson(tree.get()).size()));
  // A scalar root is no document and is refused rather than written as loose bytes.
  TNyJSONAnsiString alone(nullptr, "x");
  EXPECT_EQ(ErrorOf([&] { Bson(&alone); }), "Invalid Object");
  TNyJSONValue none;
  EXPECT_EQ(ErrorOf([&] { TJSONBinaryWriter::CalcSize(&none); }),
            "Internal error in TJSONBinaryWriter.CalcSize.\r\nInvalid Value.Tag: 0");
}

TEST(HxJsonBson, ZeroTerminatedTextsMayHoldNoZero) {
  TNyJSONObject root;
  // The length is given explicitly, since a view made from the bare literal would end at the zero.
  // In BSON a name ends at its first zero, so this one could not be read back whole.
  auto pair = std::make_unique<TNyJSONPair>(&root, std::string_view("a\0b", 3), false);
  pair->SetValue(std::make_unique<TNyJSONNull>(nullptr));
  root.AddPair(std::move(pair));
  EXPECT_EQ(ErrorOf([&] { Bson(&root); }), "Invalid String");
  // In a string value (counted) a zero is fine.
  auto ok = Parse(R"({"a":"x\u0000y"})");
  // The count 4 covers x, the zero, y and the terminator.
  EXPECT_EQ(ToHex(Bson(ok.get())), "10000000026100040000007800790000");
}

TEST(HxJsonBson, Decimal128AsPythonConvertsIt) {
  for (const TDecimalVector& v : kDecimalVectors) {
    TDecimal128 d;
    const bool ok = StringToDecimal128(v.Text, d);
    EXPECT_EQ(ok, v.Ok) << v.Text;
    if (!ok) {
      // A failed conversion still sets the result, to NaN, so the value left behind is not a
      // usable number.
      EXPECT_EQ(d.High, Decimal128NaNHigh) << v.Text;
      continue;
    }
    EXPECT_EQ(HexOfDecimal(d), v.Bid) << v.Text;
    EXPECT_EQ(Decimal128ToString(d), v.Back) << v.Text;
    // The text read back gives the same decimal.
    TDecimal128 again;
    ASSERT_TRUE(StringToDecimal128(Decimal128ToString(d), again)) << v.Text;
    EXPECT_EQ(again, d) << v.Text;
  }
  for (const TDecimalBitsVector& v : kDecimalBitsVectors)
    EXPECT_EQ(Decimal128ToString(DecimalOfHex(v.Bid)), v.Text) << v.Bid;
}

TEST(HxJsonBson, Decimal128Fixtures) {
  TDecimal128 d;
  EXPECT_TRUE(StringToDecimal128("-Infinity", d));
  // The top byte of infinity is 0x78, and the sign bit makes it 0xF8.
  EXPECT_EQ(d.High, 0xF800000000000000ull);
  EXPECT_FALSE(StringToDecimal128("1.2.3", d));
  EXPECT_TRUE(StringToDecimal128("12abc", d));  // another character ends the number
  EXPECT_EQ(Decimal128ToString(d), "12");
  EXPECT_TRUE(StringToDecimal128("1000E-1", d));
  // The significand stays 1000 with exponent -1, so the trailing zero survives instead of being
  // reduced to 100.
  EXPECT_EQ(Decimal128ToString(d), "100.0");
  EXPECT_TRUE(StringToDecimal128("1E+7", d));
  EXPECT_EQ(Decimal128ToString(d), "1E7");
  // Only the first 43 characters count.
  EXPECT_TRUE(StringToDecimal128(std::string(43, '0') + "5", d));
  EXPECT_EQ(Decimal128ToString(d), "0");
  // A significand beyond 34 digits is not canonical and reads as zero, as beyond 2^113.
  EXPECT_EQ(Decimal128ToString({0x378D8E63FFFFFFFFull, 0x3040000000000000ull | 0x1ED09BEAD87C0ull}),
            "9999999999999999999999999999999999");
  // One more than the value above: 10^34, which has 35 digits.
  EXPECT_EQ(Decimal128ToString({0x378D8E6400000000ull, 0x3040000000000000ull | 0x1ED09BEAD87C0ull}),
            "0");
  // The exponent field is 6175, that is -1 after the bias of 6176. The oversized significand
  // becomes zero, but sign and exponent are kept, hence "-0.0".
  EXPECT_EQ(Decimal128ToString({~0ull, 0xB03FFFFFFFFFFFFFull}), "-0.0");
  // The significand 123 under the exponents of the examples.
  const struct {
    Int64 exponent;
    const char* text;
  } forms[] = {{0, "123"}, {-2, "1.23"}, {-5, "0.00123"}, {3, "1.23E5"}, {-10, "1.23E-8"}};
  for (const auto& f : forms) {
    // The exponent is stored with 6176 added and starts at bit 49 of High, above the upper part of
    // the significand. For -2 the field is 6174, and 123 reads as 1.23.
    const TDecimal128 v{123, static_cast<UInt64>(f.exponent + 6176) << 49};
    EXPECT_EQ(Decimal128ToString(v), f.text);
  }
}

TEST(HxJsonBson, DateTimesOnTheMillisecondTimeline) {
  const struct {
    TDateTime value;
    Int64 msecs;
  } cases[] = {
      {EncodeDate(1970, 1, 1) + EncodeTime(0, 0, 1, 0), 1000},
      {EncodeDate(1969, 12, 31) + EncodeTime(23, 59, 59, 0), -1000},
      {EncodeDate(1969, 12, 31), -86400000},
      {EncodeDate(2024, 3, 12) + EncodeTime(11, 6, 23, 456), 1710241583456},
      {EncodeDate(1, 1, 1), -62135596800000},
      // Before 1899-12-30 the time of day is a fraction below the day.
      {-(1 + 0.25), -2209226400000},
  };
  for (const auto& c : cases) {
    // In the last case -1.25 means day -1 (1899-12-29) at 06:00, not a quarter day earlier than
    // its midnight: -25570 days of 86,400,000 ms plus 21,600,000 ms gives -2,209,226,400,000.
    EXPECT_EQ(JSONDateTimeToUnixMSecs(c.value), c.msecs);
    EXPECT_EQ(JSONDateTimeToUnixMSecs(JSONUnixMSecsToDateTime(c.msecs)), c.msecs);
  }
  EXPECT_THROW(JSONDateTimeToUnixMSecs(std::nan("")), EConvertError);
}

TEST(HxJsonBson, ReaderFixtures) {
  // The 5 bytes of an empty document.
  auto empty = FromBson(FromHex("0500000000"));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(Text(empty.get()), "{}");
  // A boolean byte of 2 reads as false.
  EXPECT_EQ(Text(FromBson(FromHex("090000000862000200")).get()), R"({"b":false})");
  // A string of count 1 is empty.
  EXPECT_EQ(Text(FromBson(FromHex("0d000000027300010000000000")).get()), R"({"s":""})");
  // A name of 2,000 bytes is read whole.
  TBytes doc = Le32(5 + 1 + 2001);
  doc.push_back(0x0A);
  doc.insert(doc.end(), 2000, 'n');
  // This zero ends the name and the next one ends the document. A null has no value bytes, so the
  // size is 5 + 1 + 2001 = 2007.
  doc.push_back(0);
  doc.push_back(0);
  EXPECT_EQ(Text(FromBson(doc).get()), "{\"" + std::string(2000, 'n') + "\":null}");
  // Increment 7 and seconds 1,000.
  auto ts = FromBson(FromHex("1000000011740007000000e803000000"));
  EXPECT_EQ(Text(ts.get()), R"({"t":{"$timestamp":{"t":1000,"i":7}}})");
  // -86,400,000 ms is 1969-12-31 00:00.
  auto d = FromBson(FromHex("1000000009640000a4d9faffffffff00"));
  EXPECT_EQ(Text(d.get()), R"({"d":{"$date":"1969-12-31 00:00:00.000"}})");
  // Several documents in one stream, one after the other.
  TMemoryStream stream;
  const TBytes two = FromHex(
      "0e00000002610002000000620000"
      "0500000000");
  stream.WriteBuffer(two.data(), static_cast<Int64>(two.size()));
  // Writing leaves the position at the end, so the stream must be rewound before it is read.
  stream.SetPosition(0);
  TJSONDeserializer r;
  EXPECT_EQ(Text(r.FromBinaryStream(&stream, nullptr, false).get()), R"({"a":"b"})");
  // This works only if the first read stopped exactly after its 14 bytes and took nothing from the
  // next document.
  EXPECT_EQ(Text(r.FromBinaryStream(&stream, nullptr, false).get()), "{}");
}

TEST(HxJsonBson, MalformedDocumentsAreRefused) {
  // A size or count that cannot fit gives "Invalid size"; a name or fixed-width value that runs
  // out gives "Unexpected end of data". With size 8 around a boolean, the element uses all 8 bytes
  // and the terminator falls outside. With size 10 the terminator is met at byte 9 and one byte is
  // left over.
  const struct {
    const char* name;
    const char* hex;
    // Empty where the document must be accepted. The well-formed string is there so that a reader
    // refusing every string would fail.
    const char* message;
  } cases[] = {
      {"nothing", "", "Unexpected end of data"},
      {"short size", "050000", "Unexpected end of data"},
      {"size below 5", "0400000000", "Invalid size"},
      {"size beyond the data", "0600000000", "Invalid size"},
      {"size below its elements", "080000000862000100", "Unexpected end of data"},
      {"size beyond its elements",
       "0a0000000862000100"
       "00",
       "Invalid size"},
      {"no terminator", "0800000008620001", "Unexpected end of data"},
      {"name runs out", "0800000008626262", "Unexpected end of data"},
      {"negative string count",
       "0d0000000273"
       "00ffffffff0000",
       "Invalid size"},
      {"string count too big",
       "0d0000000273"
       "00ff00000000"
       "00",
       "Invalid size"},
      {"a well-formed string", "0e00000002730002000000620000", ""},
      {"string runs out",
       "0e000000027300050000006200"
       "00",
       "Invalid size"},
      {"negative binary count",
       "0e0000000562"
       "00ffffffff0000"
       "00",
       "Invalid size"},
      {"binary beyond its document",
       "0e00000005620009000000"
       "000000",
       "Invalid size"},
      {"truncated int64", "0c000000126e000100000000", "Unexpected end of data"},
      {"truncated decimal", "1000000013640000000000000000000000", "Unexpected end of data"},
      {"inner document past the outer",
       "10000000036400"
       "0a000000"
       "0000000000",
       "Invalid size"},
      {"symbol type", "0d0000000e730002000000620000", "Invalid Object"},
      {"unknown type", "0800000020620000",
       "Internal error in TJSONBinaryReader.ReadTag.\r\nInvalid Tag: 32"},
      {"code with scope too small", "0e0000000f63000500000000000000", "Invalid size"},
      {"scope past its code",
       "1b0000000f6300120000000200000078000500000000"
       "0000000000",
       "Invalid size"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { FromBson(FromHex(c.hex)); }), c.message) << c.name;
  }
}

TEST(HxJsonBson, NestingIsLimited) {
  // Documents nested one in another, each "a".
  const auto nested = [](int depth) {
    TBytes doc = {5, 0, 0, 0, 0};
    for (int i = 1; i < depth; ++i) {
      TBytes outer = Le32(static_cast<Int32>(doc.size()) + 8);
      outer.push_back(0x03);
      outer.push_back('a');
      outer.push_back(0);
      outer.insert(outer.end(), doc.begin(), doc.end());
      outer.push_back(0);
      doc = std::move(outer);
    }
    return doc;
  };
  // The limit itself is still allowed; one level more is refused.
  EXPECT_EQ(ErrorOf([&] { FromBson(nested(JSONDefaultMaxDepth)); }), "");
  EXPECT_EQ(ErrorOf([&] { FromBson(nested(JSONDefaultMaxDepth + 1)); }),
            "Maximum nesting depth exceeded");
  // Far past the limit the same error must come, which needs the depth checked on the way down,
  // before the stack runs out.
  EXPECT_EQ(ErrorOf([&] { FromBson(nested(20000)); }), "Maximum nesting depth exceeded");
}

TEST(HxJsonBson, WideStringsRoundTrip) {
  TJSONDeserializer d;
  TMemoryStream stream;
  // Picked by position, so reordering the vector table would change what is tested; the checks
  // below need a string as its second pair.
  const TBytes bytes = FromHex(kBsonVectors[9].Hex);  // "strings"
  stream.WriteBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
  stream.SetPosition(0);
  auto tree = d.FromBinaryStream(&stream, nullptr, true);
  auto* root = static_cast<TNyJSONObject*>(tree.get());
  EXPECT_TRUE(Is<TNyJSONWideString>(root->Pairs[1]->Name.get()));
  EXPECT_TRUE(Is<TNyJSONWideString>(root->Pairs[1]->Value.get()));
  // The wide tree must give the same bytes as the 8-bit form, so the writer has to convert names
  // and values back to UTF-8.
  EXPECT_EQ(ToHex(Bson(tree.get())), kBsonVectors[9].Hex);
}

}  // namespace
