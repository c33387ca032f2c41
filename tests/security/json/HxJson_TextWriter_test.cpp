// The text writer: separators, escapes, the extended forms, double texts, object identifiers
// and the size estimate.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>

#include "JsonTestUtil.h"
#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"

namespace {

// These tests drive TJSONTextWriter one call at a time and compare the text gathered so far with
// literal JSON. The writer remembers its last token, which decides whether a separator is written
// or dropped, so the order of calls matters and Clear is needed before one writer is used again.
// Tables of cases cover escapes, extended forms and doubles. Later tests send doubles and dates
// through text and the parser and back, and check the object identifier and quote helpers, a
// stream owned by the caller, and the size estimate.
TEST(HxJsonTextWriter, ObjectsDropATrailingCommaArraysKeepIt) {
  TJSONTextWriter w;
  w.WriteObjectBegin(0);
  w.WriteValueSeparator();  // nothing right after an opening brace
  w.WriteQuotedText("k", false);
  w.WriteNameSeparator();
  w.WriteInt32(1);
  w.WriteValueSeparator();
  w.WriteValueSeparator();  // nothing after a separator
  w.WriteObjectEnd();
  EXPECT_EQ(w.GetAsString(), R"({"k":1})");
  EXPECT_EQ(w.LastToken, jtObjectEnd);

  w.Clear();
  EXPECT_EQ(w.GetAsString(), "");
  w.WriteArrayBegin(0);
  // The separator right after the bracket is dropped, but the one after the 1 stays, which gives
  // "[1,]".
  w.WriteValueSeparator();
  w.WriteInt32(1);
  w.WriteValueSeparator();
  w.WriteArrayEnd();
  EXPECT_EQ(w.GetAsString(), "[1,]");
}

TEST(HxJsonTextWriter, EscapesGiveValidJson) {
  // RFC 8259, section 7: the two-character escapes, and \u00XX for the other controls.
  using namespace std::literals;
  // The text is a string_view with its own length because one case starts with a zero byte, where
  // a plain C string would end at once.
  const struct {
    std::string_view text;
    const char* written;
  } cases[] = {
      {"\t\"/\x01"sv, R"j("\t\"\/\u0001")j"},
      {"\b\f\n\r\\"sv, R"j("\b\f\n\r\\")j"},
      {"\x00\x1f\x7f"sv, "\"\\u0000\\u001F\x7f\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80"sv, "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {""sv, R"j("")j"},
  };
  for (const auto& c : cases) {
    TJSONTextWriter w;
    const std::string_view text = c.text;
    w.WriteAnsiString(text, true, true);
    EXPECT_EQ(w.GetAsString(), c.written);
    TJSONTextWriter raw;
    raw.WriteAnsiString(text, true, false);  // unescaped: the bytes as they are
    EXPECT_EQ(raw.GetAsString(), "\"" + std::string(text) + "\"");
  }
  TJSONTextWriter w;
  // UTF-16 input comes out as UTF-8: U+00E9 becomes the bytes C3 A9, and the tab is escaped as in
  // the 8-bit case.
  w.WriteWideString(u"\u00e9\t", false, true);
  EXPECT_EQ(w.GetAsString(), "\"\xC3\xA9\\t\"");
}

TEST(HxJsonTextWriter, ExtendedForms) {
  TJSONObjectId id;
  // Multiples of 17 give 00, 11, 22 up to BB, so a lost or swapped byte shows at once in the hex
  // text.
  for (int i = 0; i < 12; ++i) id[i] = static_cast<Byte>(i * 17);
  TNyJSONTimestamp ts;
  ts.SetTime(std::make_unique<TNyJSONInt32>(nullptr, 5));
  // The increment is stored signed but written unsigned, so -1 appears as 4294967295.
  ts.SetIncrement(std::make_unique<TNyJSONInt32>(nullptr, -1));
  const struct {
    std::function<void(TJSONTextWriter&)> write;
    const char* text;
  } cases[] = {
      {[](TJSONTextWriter& w) { w.WriteInt64(-12, true); }, R"({"$numberLong":"-12"})"},
      {[](TJSONTextWriter& w) { w.WriteInt64(-12, false); }, "-12"},
      {[](TJSONTextWriter& w) { w.WriteInt32(-2147483647 - 1); }, "-2147483648"},
      {[&](TJSONTextWriter& w) { w.WriteObjectId(id); }, R"({"$oid":"00112233445566778899AABB"})"},
      {[](TJSONTextWriter& w) {
         w.WriteBinary({0, 1, 2}, 128);
       },
       R"({"$binary":"AAEC","$type":"128"})"},
      {[](TJSONTextWriter& w) {
         // FB FF splits into the six-bit groups 62, 63 and 60, which are "+", "/" and "8", with
         // one "=" of padding. This reaches the two symbols that URL-style base64 replaces.
         w.WriteBinary({0xFB, 0xFF}, 0);
       },
       R"({"$binary":"+/8=","$type":"0"})"},
      {[](TJSONTextWriter& w) {
         w.WriteDateTime(EncodeDate(2024, 3, 12) + EncodeTime(11, 6, 23, 456));
       },
       R"({"$date":"2024-03-12 11:06:23.456"})"},
      {[](TJSONTextWriter& w) { w.WriteUndefined(); }, R"({"$undefined":true})"},
      {[](TJSONTextWriter& w) { w.WriteMinKey(); }, R"({"$minkey":1})"},
      {[](TJSONTextWriter& w) { w.WriteMaxKey(); }, R"({"$maxkey":1})"},
      {[](TJSONTextWriter& w) { w.WriteRegex("a\"b", "i"); },
       R"({"$regex":"a\"b","$options":"i"})"},
      {[&](TJSONTextWriter& w) { w.WriteTimestamp(&ts); },
       R"({"$timestamp":{"t":5,"i":4294967295}})"},
      {[](TJSONTextWriter& w) { w.WriteDecimal128("-1.5E-7"); }, R"({"$numberDecimal":"-1.5E-7"})"},
      {[](TJSONTextWriter& w) { w.WriteBoolean(false); }, "false"},
      {[](TJSONTextWriter& w) { w.WriteNull(); }, "null"},
      {[](TJSONTextWriter& w) { w.WriteNumber("1.5e3", jtDouble); }, "1.5e3"},
  };
  for (const auto& c : cases) {
    TJSONTextWriter w;
    c.write(w);
    EXPECT_EQ(w.GetAsString(), c.text);
  }
  TJSONTextWriter w;
  // The text is checked before anything is written, so a refused value leaves no half-written
  // object behind.
  EXPECT_EQ(ErrorOf([&] { w.WriteDecimal128("1.2.3"); }), "Invalid Decimal128");
  EXPECT_EQ(w.GetAsString(), "");
}

TEST(HxJsonTextWriter, DoublesAreShortestAndReadBack) {
  // Python's repr gives the same shortest texts for these.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {100.0, "100.0"},
      {-0.0, "-0.0"},
      {1e22, "1e+22"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123456789.123456789, "123456789.12345679"},
      {-2.5e-10, "-2.5e-10"},
      {std::nan(""), "NaN"},
      {HUGE_VAL, "Infinity"},
      {-HUGE_VAL, "-Infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(JSONDoubleToText(c.value), c.text);

  // Any finite double comes back bit for bit through the text, as a double.
  std::mt19937_64 rng(42);
  // Random bit patterns spread over all exponents, so very small and very large values turn up as
  // often as ordinary ones. About one in 2048 is a NaN or an infinity and is skipped. The fixed
  // seed repeats the same values in each run.
  for (int i = 0; i < 20000; ++i) {
    UInt64 bits = rng();
    double d;
    std::memcpy(&d, &bits, 8);
    if (!std::isfinite(d)) continue;
    TNyJSONDouble value(nullptr, d);
    auto back = Parse(Text(&value));
    ASSERT_EQ(back->Tag, jtNumber);
    auto* number = static_cast<TNyJSONNumber*>(back.get());
    // The parser keeps a number as text plus a tag for its kind, and whole values such as 100.0
    // must still be tagged as doubles.
    ASSERT_EQ(number->ValueTag, jtDouble) << number->Value;
    double again = 0;
    std::from_chars(number->Value.data(), number->Value.data() + number->Value.size(), again);
    // Comparing the bytes also tells -0.0 from 0.0, which == would not.
    ASSERT_EQ(std::memcmp(&again, &d, 8), 0) << number->Value;
  }
}

TEST(HxJsonTextWriter, DatesKeepTheirMilliseconds) {
  for (int ms : {0, 1, 499, 500, 999}) {
    TNyJSONDateTime d(nullptr,
                      EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 59, static_cast<Word>(ms)));
    auto back = Parse(Text(&d));
    ASSERT_EQ(back->Tag, jtDateTime);
    // A date is a floating-point count of days, so the milliseconds of the day are compared rather
    // than the raw values.
    EXPECT_EQ(DateTimeToTimeStamp(static_cast<TNyJSONDateTime*>(back.get())->Value).Time,
              DateTimeToTimeStamp(d.Value).Time);
  }
}

TEST(HxJsonTextWriter, ObjectIdFromHex) {
  const TJSONObjectId expected = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB,
                                  0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};
  // Either letter case, the "$oid" wrapper and spaces anywhere, even between digits, are accepted.
  for (const char* ok : {"0123456789abcdef01234567", "0123456789ABCDEF01234567",
                         R"({"$oid":"0123456789abcdef01234567"})", " 0123456789ab cdef01234567 "})
    EXPECT_EQ(ObjectIdFromHex(ok), expected) << ok;
  // In order: 23 digits, a character that is not hex, 25 digits, no digits, and a key in the wrong
  // letter case.
  for (const char* bad :
       {"0123456789abcdef0123456", "0123456789abcdef0123456g", "0123456789abcdef012345678", "",
        R"({"$OID":"0123456789abcdef01234567"})"})
    EXPECT_EQ(ErrorOf([&] { ObjectIdFromHex(bad); }), "Invalid ObjectId") << bad;
  EXPECT_EQ(ObjectIdToHex(expected.data(), 12), "0123456789ABCDEF01234567");
}

TEST(HxJsonTextWriter, QuoteFunctions) {
  EXPECT_TRUE(IsQuotedText(R"("a")"));
  EXPECT_TRUE(IsQuotedText(R"("")"));
  // A single quote mark cannot be both the opening and the closing one.
  EXPECT_FALSE(IsQuotedText(R"(")"));
  EXPECT_FALSE(IsQuotedText("a"));
  EXPECT_EQ(QuoteText("a"), R"("a")");
  // Quoting a text that is already quoted changes nothing, so QuoteText may be applied twice.
  EXPECT_EQ(QuoteText(R"("a")"), R"("a")");
  EXPECT_EQ(UnquoteText(R"("a")"), "a");
  EXPECT_EQ(UnquoteText(R"("a)"), R"("a)");
}

TEST(HxJsonTextWriter, WritesIntoACallersStream) {
  TMemoryStream stream;
  {
    // The inner block destroys the writer first, so the size below is read from a stream that
    // outlived it.
    TJSONTextWriter w(&stream);
    EXPECT_FALSE(w.OwnsStream());
    w.WriteArrayBegin(0);
    w.WriteArrayEnd();
  }
  EXPECT_EQ(stream.GetSize(), 2);  // the writer left the stream alone
  TJSONStreamWriter none;
  EXPECT_THROW(none.Clear(), EAssertionFailed);
  EXPECT_THROW(none.WriteNull(), EAbstractError);
}

TEST(HxJsonTextWriter, CalcSizeEstimatesAndCollectsPaths) {
  auto v = Parse(
      R"j({"a":1,"s":"xyz","l":{"$numberLong":"12"},"o":[true,null],"b":{"$binary":"AAECAw==","$type":"0"}})j");
  TStringList paths;
  // The call also stores the size in the value and fills the list with paths, each carrying its
  // node as the object.
  const Int32 size = TJSONTextWriter::CalcSize(v.get(), &paths);
  // 2 + 4 commas + pairs (1 + name + value each): a 1+3+1, s 1+3+5, l 1+3+20, o 1+3+(2+1+5+4),
  // b 1+3+(26+8); an Int64 is 18 + its digits.
  EXPECT_EQ(size, 2 + 4 + 5 + 9 + 24 + 16 + 38);
  EXPECT_EQ(v->Size, size);
  ASSERT_EQ(paths.IndexOf("o.1") >= 0, true);
  EXPECT_EQ(paths.Objects(paths.IndexOf("o.1")),
            static_cast<TNyJSONObject*>(v.get())->FindValue("o.1"));
  // A bare TNyJSONValue keeps tag 0, for which no size can be worked out.
  TNyJSONValue none;
  EXPECT_EQ(ErrorOf([&] { TJSONTextWriter::CalcSize(&none, nullptr); }),
            "Internal error in TJSONTextWriter.CalcSize.\r\nInvalid Value.Tag: 0");
}

}  // namespace
