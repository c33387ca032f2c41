// The text reader: JSON as Python's json module reads it, the classic hard cases, the extended
// forms and their failures, nesting limits, block edges of the stream, positions and SkipValue.

#include <gtest/gtest.h>

#include <string>

#include "core/CLRClasses.h"

#include "JsonTestUtil.h"
#include "vectors/json_vectors.inc"

namespace {

TEST(HxJsonTextReader, ReadsAsPythonDoes) {
  for (const TJsonVector& v : kJsonVectors) {
    std::unique_ptr<TNyJSONValue> tree;
    ASSERT_EQ(ErrorOf([&] { tree = Parse(v.Text); }), "") << v.Text;
    EXPECT_EQ(Canon(tree.get()), v.Canon) << v.Text;
    // What the writer makes of it reads back the same.
    const std::string written = Text(tree.get());
    EXPECT_EQ(Canon(Parse(written).get()), v.Canon) << written;
    // And so does the UTF-16 form of the tree.
    EXPECT_EQ(Canon(Parse(v.Text, true).get()), v.Canon) << v.Text;
  }
}

TEST(HxJsonTextReader, LongStringsAcrossStreamBlocks) {
  const std::string x(70000, 'x');
  EXPECT_EQ(Canon(Parse("[\"" + x + "\"]").get()), "[s" + HexOfText(x) + "]");
  std::string escaped, decoded;
  for (int i = 0; i < 20000; ++i) {
    escaped += "\\u00e9\\\"";
    decoded += "\xC3\xA9\"";
  }
  EXPECT_EQ(Canon(Parse("{\"k\":\"" + escaped + "\"}").get()), "{s6b:s" + HexOfText(decoded) + "}");
}

TEST(HxJsonTextReader, EveryTokenAcrossABlockEdge) {
  // One record holds every kind of token; shifted by padding, each of its bytes lands on the
  // 65536-byte edge of the lexer's stream blocks once. The record must read the same there.
  const std::string record =
      R"j({"name\"s":"v\\\"al\u00e9\ud83d\ude00","n":-12.5e+3,"i":1234567,"w":word,)j"
      R"j("t":TRUE,"z":null,"a":[1,2,{"$numberLong":"77"}],"e":"",
)j"
      "\t\r\n\"cr\":\"x\"}";
  const std::string expected = Canon(Parse(record).get());
  ASSERT_NE(expected.find("s6e616d652273"), std::string::npos);
  for (size_t shift = 0; shift <= record.size(); ++shift) {
    std::string text = "[" + std::string(65536 - 1 - record.size() + shift, ' ') + record + "]";
    auto tree = Parse(text);
    ASSERT_EQ(tree->Tag, jtArray);
    ASSERT_EQ(static_cast<TNyJSONArray*>(tree.get())->Elements.Count(), 1);
    // The Int64 member shows as itself in the text form.
    EXPECT_EQ(Canon(static_cast<TNyJSONArray*>(tree.get())->Elements[0]), expected) << shift;
  }
}

TEST(HxJsonTextReader, RefusedInputs) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"{", "Invalid Object"},
      {"[", "Invalid Array"},
      {"[1,", "Invalid Array"},
      {R"({"a":1)", "Invalid Object"},
      {R"({"a"})", "Invalid Object"},
      {R"({"a":})", "Invalid value"},
      {R"({'a':1})", "Invalid Object"},
      {R"({"a":'b'})", "Invalid value"},
      {"[}", "Invalid Array"},
      {"[1 /* comment */]", "Invalid Array"},
      {"[1]// comment", ""},    // after the first value nothing is read
      {"// comment\n[1]", ""},  // a comment before the value is no value: nil
      {R"(["abc])", "Invalid Array"},
      {R"(["abc\"])", "Invalid Array"},            // the quote is escaped: the string never ends
      {R"({"a":null,null:1})", "Invalid Object"},  // null is taken as a value, not a name
      {R"([:])", "Invalid value"},
      {R"({"$oid":"0123"})", "Invalid ObjectId"},
      {R"({"$oid":0123456789})", "Invalid ObjectId"},
      {R"({"$oid":"0123456789abcdef01234567","x":1})", "Invalid ObjectId"},
      {R"({"$numberLong":"12x"})", "Invalid Int64"},
      {R"({"$numberLong":"99999999999999999999"})", "Invalid Int64"},
      {R"({"$date":"yesterday"})", "Invalid DateTime"},
      {R"({"$date":"2024-02-30 00:00:00.000"})", "Invalid DateTime"},
      {R"({"$undefined":false})", "Invalid Undefined"},
      {R"({"$minkey":2})", "Invalid Key"},
      {R"({"$maxkey":"1"})", "Invalid Key"},
      {R"({"$timestamp":{"t":-1,"i":1}})", "Invalid TimeStamp"},
      {R"({"$timestamp":{"t":4294967296,"i":1}})", "Invalid TimeStamp"},
      {R"({"$timestamp":{"i":1,"t":1}})", "Invalid TimeStamp"},
      {R"({"$binary":"AAEC","$type":0})", "Invalid Binary"},
      {R"({"$binary":"AAEC","$type":"256"})", "Invalid Binary"},
      {R"({"$binary":"AAEC"})", "Invalid Binary"},
      {R"({"$regex":"a","$opts":"i"})", "Invalid Regex"},
      {R"({"$regex":"a","$options":"i","x":1})", "Invalid Regex"},
      {R"({"$code":"f","x":1})", "Invalid JavaScript"},
      {R"({"$code":"f","$scope":{"x":1})", "Invalid JavaScript"},
      {R"({"$ref":"a","$idx":"0123456789abcdef01234567"})", "Invalid DBPointer"},
      {R"({"$ref":"a","$id":"0123"})", "Invalid ObjectId"},
      {R"({"$numberDecimal":"1","x":1})", "Invalid Decimal128"},
      {R"({"$date":"2024-01-01 00:00:00.000"]})", "Invalid DateTime"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { Parse(c.text); }), c.message) << c.text;
  // A control character outside a string is no character of the lexer.
  EXPECT_EQ(ErrorOf([] { Parse("[1,\x01]"); }).rfind("Parser: The unknown symbol $01", 0), 0u);
}

TEST(HxJsonTextReader, LenientFormsAreRead) {
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"{a:b}", R"({"a":"b"})"},  // unquoted words are strings
      {"[1 2 3]", "[1,2,3]"},     // commas are optional
      {"[,1,,2,]", "[1,2]"},      // surplus commas are passed over
      {R"({"a":1,,"b":2,})", R"({"a":1,"b":2})"},
      {"{1:2,true:false}", R"({"1":2,"true":false})"},
      {"[TRUE,False,NULL]", "[true,false,null]"},
      {"[1abc]", "[1abc]"},  // number texts are not checked
      {"[1e5,1E-5,-0]", "[1e5,1E-5,-0]"},
      {R"(["\q\u12"])", R"(["\\q\\u12"])"},  // not an escape: the backslash stays
      {R"({"a":1} {"b":2})", R"({"a":1})"},  // the first value only
      {R"("just a string")", R"("just a string")"},
      {"42", "42"},
      {"null", "null"},
      {R"({"$OID":"0123456789abcdef01234567"})", R"({"$oid":"0123456789ABCDEF01234567"})"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TNyJSONValue> tree;
    ASSERT_EQ(ErrorOf([&] { tree = Parse(c.text); }), "") << c.text;
    EXPECT_EQ(Text(tree.get()), c.written) << c.text;
  }
  for (const char* nothing : {"", "   \r\n\t", "}", ",", ":", "]"})
    EXPECT_EQ(Parse(nothing), nullptr) << nothing;
  // Numbers keep their text and say how the binary form writes them.
  const struct {
    const char* text;
    TNyJSONTag tag;
  } numbers[] = {{"1", jtInt32},    {"-7", jtInt32},         {"1.5", jtDouble},
                 {"1e5", jtDouble}, {"1E+5", jtDouble},      {"-1.5e-7", jtDouble},
                 {"NaN", jtDouble}, {"-Infinity", jtDouble}, {"3000000000", jtInt32}};
  for (const auto& n : numbers) {
    auto tree = Parse(n.text);
    ASSERT_EQ(tree->Tag, jtNumber) << n.text;
    EXPECT_EQ(static_cast<TNyJSONNumber*>(tree.get())->Value, n.text);
    EXPECT_EQ(static_cast<TNyJSONNumber*>(tree.get())->ValueTag, n.tag) << n.text;
  }
}

TEST(HxJsonTextReader, NestingIsLimited) {
  const auto nested = [](int depth) {
    return std::string(static_cast<size_t>(depth), '[') +
           std::string(static_cast<size_t>(depth), ']');
  };
  EXPECT_EQ(ErrorOf([&] { Parse(nested(JSONDefaultMaxDepth)); }), "");
  EXPECT_EQ(ErrorOf([&] { Parse(nested(JSONDefaultMaxDepth + 1)); }),
            "Maximum nesting depth exceeded");
  // Far too deep for any stack: refused as soon as the limit is passed.
  EXPECT_EQ(ErrorOf([&] { Parse(std::string(1000000, '[')); }), "Maximum nesting depth exceeded");
  std::string objects;
  for (int i = 0; i < 300000; ++i) objects += "{\"a\":";
  EXPECT_EQ(ErrorOf([&] { Parse(objects); }), "Maximum nesting depth exceeded");
  // Brackets inside strings do not count.
  EXPECT_EQ(ErrorOf([&] { Parse("[\"" + std::string(5000, '[') + "\"]"); }), "");
  // The limit is a setting.
  TJSONDeserializer d;
  d.MaxDepth = 3;
  EXPECT_EQ(ErrorOf([&] { d.FromText("[[[1]]]", nullptr, false); }), "");
  EXPECT_EQ(ErrorOf([&] { d.FromText("[[[[1]]]]", nullptr, false); }),
            "Maximum nesting depth exceeded");
  EXPECT_EQ(ErrorOf([&] { d.FromText(R"({"a":{"b":{"c":{"d":1}}}})", nullptr, false); }),
            "Maximum nesting depth exceeded");
}

TEST(HxJsonTextReader, PositionsOfContainersAndPairs) {
  TMemoryStream stream;
  const std::string text = R"(xxxxx  {"a": [1, 2], "b":{}})";
  stream.WriteBuffer(text.data(), static_cast<Int64>(text.size()));
  stream.SetPosition(5);
  TJSONDeserializer d;
  auto tree = d.FromStream(&stream, nullptr, false);
  ASSERT_EQ(tree->Tag, jtObject);
  auto* root = static_cast<TNyJSONObject*>(tree.get());
  EXPECT_EQ(root->Stream, &stream);
  EXPECT_EQ(root->StartPosition, 5);  // where the reading began, before the blanks
  EXPECT_EQ(root->EndPosition, static_cast<Int64>(text.size()));
  TNyJSONPair* a = root->Pairs[0];
  EXPECT_EQ(a->StartPosition, 8);
  EXPECT_EQ(a->EndPosition, 19);
  EXPECT_EQ(a->Value->StartPosition, 12);
  EXPECT_EQ(a->Value->EndPosition, 19);
  EXPECT_EQ(text.substr(static_cast<size_t>(a->Value->EndPosition) - 1, 1), "]");
  EXPECT_EQ(root->Pairs[1]->Value->StartPosition, 25);
}

TEST(HxJsonTextReader, SkipValueStopsAtTheNextSeparator) {
  TJSONTextReader r;
  r.SetText(R"({"skip":{"x":[1,{"y":[2]}],"z":"}"},"next":5,"last":[1,[2]]})");
  r.BeginRead();
  ASSERT_EQ(r.ReadTag(), jtObject);
  AnsiString name;
  r.ReadString(name);
  EXPECT_EQ(name, "skip");
  ASSERT_TRUE(r.ReadNameSeparator());
  ASSERT_EQ(r.ReadValueTag(jtNone), jtObject);
  r.SkipValue();
  EXPECT_EQ(r.ReadTag(), jtComma);
  r.ReadString(name);
  EXPECT_EQ(name, "next");
  ASSERT_TRUE(r.ReadNameSeparator());
  ASSERT_EQ(r.ReadValueTag(jtNone), jtNumber);
  r.SkipValue();  // a scalar: up to the comma
  EXPECT_EQ(r.ReadTag(), jtComma);
  r.ReadString(name);
  EXPECT_EQ(name, "last");
  ASSERT_TRUE(r.ReadNameSeparator());
  ASSERT_EQ(r.ReadValueTag(jtNone), jtArray);
  r.SkipValue();
  EXPECT_EQ(r.ReadTag(), jtObjectEnd);
  EXPECT_EQ(r.ReadTag(), jtNone);
  r.EndRead();
}

TEST(HxJsonTextReader, DirectCallsCheckTheirTokens) {
  TJSONTextReader r;
  EXPECT_THROW(r.BeginRead(), ArgumentException);
  r.SetText("maybe");
  r.BeginRead();
  EXPECT_EQ(ErrorOf([&] { r.ReadBoolean(); }), "Invalid Boolean");
  EXPECT_EQ(ErrorOf([&] { r.ReadInt32(); }),
            "The TJSONTextReader.ReadInt32 function must be overriden");
  EXPECT_EQ(ErrorOf([&] { r.ReadDouble(); }),
            "The TJSONTextReader.ReadDouble function must be overriden");
  r.SetText("");
  r.BeginRead();
  AnsiString text;
  TNyJSONTag tag;
  EXPECT_EQ(ErrorOf([&] { r.ReadNumber(text, tag); }), "Invalid Number");
  EXPECT_FALSE(r.ReadNameSeparator());
  EXPECT_FALSE(r.ReadValueSeparator());
  EXPECT_EQ(r.ArrayEndTags, JSONTagSet({jtArrayEnd}));
  EXPECT_EQ(r.InvalidArrayTags, JSONTagSet({jtNone, jtObjectEnd}));
}

TEST(HxJsonTextReader, UnescapeText) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"(a\"b)", "a\"b"},
      {R"(\\\/\b\f\n\r\t)", "\\/\b\f\n\r\t"},
      {R"(\u0041\u00e9\u20AC)", "A\xC3\xA9\xE2\x82\xAC"},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {R"(\ud83d)", "\xEF\xBF\xBD"},
      {R"(\ude00\ud83d)", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"(\ud83dx)", "\xEF\xBF\xBDx"},
      {R"(\u12)", R"(\u12)"},
      {R"(\uzzzz)", R"(\uzzzz)"},
      {R"(\x)", R"(\x)"},
      {R"(end\)", R"(end\)"},
  };
  for (const auto& c : cases) EXPECT_EQ(JSONUnescapeText(c.in), c.out) << c.in;
}

}  // namespace
