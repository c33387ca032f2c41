#include "core/CLRClasses_Encoding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;

TBytes B(std::string_view s) {
  return TBytes(s.begin(), s.end());
}

// The ANSI code page of this process and another single-byte code page that is not it.
Int32 AnsiCodePage() {
  return static_cast<ANSIEncoding*>(Encoding::ANSI())->CodePage();
}
Int32 OtherCodePage() {
  return AnsiCodePage() == 1252 ? 1251 : 1252;
}

// ---------------------------------------------------------------------------------------------
// Shared instances and the code-page cache

TEST(SharedEncodings, ClassFunctionsAndGetEncoding) {
  EXPECT_EQ(Encoding::GetEncoding(65001), Encoding::Default());
  EXPECT_EQ(Encoding::GetEncoding(65001), Encoding::UTF8());
  EXPECT_EQ(Encoding::GetEncoding(1200), Encoding::Unicode());
  EXPECT_EQ(Encoding::GetEncoding(1201), Encoding::BigEndianUnicode());
  EXPECT_EQ(Encoding::GetEncoding(20127), Encoding::ASCII());
  EXPECT_EQ(Encoding::GetEncoding(AnsiCodePage()), Encoding::ANSI());
  EXPECT_STREQ(Encoding::UTF8()->ClassName(), "UTF8Encoding");
  EXPECT_STREQ(Encoding::Unicode()->ClassName(), "UnicodeEncoding");
  EXPECT_STREQ(Encoding::BigEndianUnicode()->ClassName(), "BigEndianUnicodeEncoding");
  EXPECT_STREQ(Encoding::ANSI()->ClassName(), "ANSIEncoding");
  EXPECT_STREQ(Encoding::ASCII()->ClassName(), "ASCIIEncoding");
  EXPECT_TRUE(Is<ANSIEncoding>(Encoding::ASCII()));
  EXPECT_TRUE(Is<UnicodeEncoding>(Encoding::BigEndianUnicode()));
  EXPECT_EQ(AnsiCodePage(), GetLocaleEncoding()->CodePage());
}

TEST(SharedEncodings, IsSingleByte) {
  EXPECT_FALSE(Encoding::UTF8()->IsSingleByte());
  EXPECT_FALSE(Encoding::Unicode()->IsSingleByte());
  EXPECT_FALSE(Encoding::BigEndianUnicode()->IsSingleByte());
  EXPECT_TRUE(Encoding::ASCII()->IsSingleByte());
  EXPECT_EQ(Encoding::ANSI()->IsSingleByte(), GetLocaleEncoding()->IsSingleByte());
  EXPECT_TRUE(CodePageEncoding(1251).IsSingleByte());
  EXPECT_FALSE(CodePageEncoding(932).IsSingleByte());
}

TEST(CodePageCache, OneInstancePerCodePage) {
  Encoding* first = Encoding::GetEncoding(OtherCodePage());
  ASSERT_TRUE(Is<CodePageEncoding>(first));
  EXPECT_EQ(static_cast<CodePageEncoding*>(first)->CodePage(), OtherCodePage());
  EXPECT_EQ(Encoding::GetEncoding(OtherCodePage()), first);
  EXPECT_NE(Encoding::GetEncoding(866), first);
}

TEST(CodePageCache, UnsupportedCodePageRaisesAndIsNotCached) {
  EXPECT_THROW(Encoding::GetEncoding(4711), EEncodingError);
  EXPECT_THROW(Encoding::GetEncoding(4711), EEncodingError);
}

TEST(CodePageCache, ThreadsAskingForNewCodePagesShareOneInstance) {
  const Int32 pages[] = {28593, 28594, 28595, 28596, 28597, 1257, 1258, 855};
  constexpr int kThreads = 8;
  std::vector<std::vector<Encoding*>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 8; ++k) got[t].push_back(Encoding::GetEncoding(pages[(k + t) % 8]));
    });
  for (auto& th : threads) th.join();
  for (int k = 0; k < 8; ++k) {
    Encoding* e = Encoding::GetEncoding(pages[k]);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t][(8 + k - t) % 8], e) << pages[k];
  }
}

// ---------------------------------------------------------------------------------------------
// UTF-8

TEST(UTF8Encoding, EightBitTextPassesUnchanged) {
  Encoding* e = Encoding::UTF8();
  std::string invalid = "a\x80\xC3\xFF";
  EXPECT_EQ(e->GetBytes(invalid), B(invalid));
  EXPECT_EQ(e->GetString(B(invalid)), invalid);
  EXPECT_EQ(e->GetString(B(invalid), 1, 2), "\x80\xC3");
  EXPECT_EQ(e->GetString(B(invalid), 4, 0), "");
  // Decoding to UTF-16 replaces each malformed piece (Python: decode("utf-8", "replace")).
  EXPECT_EQ(e->GetWideString(B(invalid)), u"a???");
  EXPECT_EQ(e->GetWideString(B("\xF0\x9F\x98\x80\xED\xA0\x80")), u"\xD83D\xDE00???");
  EXPECT_EQ(e->GetWideString(B("xx\xC3\xA9yy"), 2, 2), u"\u00E9");
}

TEST(UTF8Encoding, WideTextDropsUnpairedSurrogates) {
  Encoding* e = Encoding::UTF8();
  EXPECT_EQ(e->GetBytes(u"\u00E9\xD800\u20AC\xD83D\xDE00"),
            B("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
}

TEST(UTF8Encoding, RangedEightBitCopy) {
  Encoding* e = Encoding::UTF8();
  TBytes buf(5, 0xEE);
  EXPECT_EQ(e->GetBytes("abcdef", 2, 3, buf, 1), 3);
  EXPECT_EQ(buf, (TBytes{0xEE, 'b', 'c', 'd', 0xEE}));
  EXPECT_EQ(e->GetBytes("abcdef", 2, 0, buf, 1), 0);
  EXPECT_EQ(e->GetBytes("abcdef", 2, -3, buf, 1), -3);  // answers the count, copies nothing
  EXPECT_EQ(buf, (TBytes{0xEE, 'b', 'c', 'd', 0xEE}));
}

TEST(UTF8Encoding, RangedWideConversionChecksTheBufferLength) {
  Encoding* e = Encoding::UTF8();
  for (Int32 byteIndex : {0, 3}) {
    TBytes tooShort(static_cast<size_t>(byteIndex) + 1, 0xEE);
    try {
      e->GetBytes(u"\u00E9", 1, 1, tooShort, byteIndex);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& ex) {
      EXPECT_EQ(ex.Message, "Invalid buffer length");
    }
    EXPECT_EQ(tooShort, TBytes(static_cast<size_t>(byteIndex) + 1, 0xEE)) << "nothing written";
    TBytes exact(static_cast<size_t>(byteIndex) + 2, 0xEE);
    EXPECT_EQ(e->GetBytes(u"\u00E9", 1, 1, exact, byteIndex), 2);
    EXPECT_EQ(exact[byteIndex], 0xC3);
    EXPECT_EQ(exact[byteIndex + 1], 0xA9);
  }
  // A range running past the end of the text is cut at the end.
  TBytes buf(8, 0);
  EXPECT_EQ(e->GetBytes(u"ab\u20AC", 2, 100, buf, 0), 4);
  EXPECT_EQ(TBytes(buf.begin(), buf.begin() + 4), B("b\xE2\x82\xAC"));
  EXPECT_EQ(e->GetBytes(u"ab", 5, 1, buf, 8), 0);
  EXPECT_THROW(e->GetBytes(u"ab", 1, 1, buf, 9), Exception);
  EXPECT_THROW(e->GetBytes(u"ab", 1, 1, buf, -1), Exception);
}

TEST(UTF8Encoding, EightBitRoundTripThroughOtherEncodings) {
  std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC \xF0\x9F\x98\x80";
  for (Encoding* e : {Encoding::Unicode(), Encoding::BigEndianUnicode(), Encoding::UTF8()})
    EXPECT_EQ(e->GetString(e->GetBytes(text)), text) << e->ClassName();
}

// ---------------------------------------------------------------------------------------------
// UTF-16

TEST(UnicodeEncoding, LittleEndianWithoutPreamble) {
  Encoding* e = Encoding::Unicode();
  EXPECT_EQ(e->GetBytes(u"AB"), (TBytes{0x41, 0, 0x42, 0}));
  EXPECT_EQ(e->GetBytes(u"\u20AC\xD83D\xDE00"), (TBytes{0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE}));
  EXPECT_EQ(e->GetBytes("\xE2\x82\xAC"), (TBytes{0xAC, 0x20}));
  // A byte-order mark is an ordinary character: kept, not interpreted.
  EXPECT_EQ(e->GetWideString(TBytes{0xFF, 0xFE, 0x41, 0x00}),
            u"\uFEFF"
            "A");
  EXPECT_EQ(e->GetWideString(TBytes{0xFE, 0xFF, 0x41, 0x00}),
            u"\uFFFE"
            "A");
}

TEST(UnicodeEncoding, OddAndEmptyByteCounts) {
  Encoding* e = Encoding::Unicode();
  TBytes five{0x41, 0, 0x42, 0, 0x43};
  EXPECT_EQ(e->GetWideString(five), u"AB");
  EXPECT_EQ(e->GetWideString(five, 1, 0), u"");
  EXPECT_EQ(e->GetWideString(TBytes{}), u"");
  EXPECT_EQ(e->GetWideString(five, 2, 3), u"B");
}

TEST(UnicodeEncoding, EightBitFormsUseTheDefaultConversion) {
  Encoding* e = Encoding::Unicode();
  // An unpaired surrogate has no 8-bit form; malformed UTF-8 reads as "?".
  EXPECT_EQ(e->GetString(TBytes{0x61, 0, 0x00, 0xD8, 0x62, 0}), "ab");
  EXPECT_EQ(e->GetBytes("a\x80"), (TBytes{0x61, 0, 0x3F, 0}));
  TBytes buf(4, 0xEE);
  EXPECT_EQ(e->GetBytes("\xC3\xA9\xE2\x82\xAC", 2, 1, buf, 2), 2);  // units of the wide text
  EXPECT_EQ(buf, (TBytes{0xEE, 0xEE, 0xAC, 0x20}));
}

TEST(UnicodeEncoding, RangedCopy) {
  Encoding* e = Encoding::Unicode();
  TBytes buf(6, 0xEE);
  EXPECT_EQ(e->GetBytes(u"ABC", 2, 2, buf, 1), 4);
  EXPECT_EQ(buf, (TBytes{0xEE, 0x42, 0, 0x43, 0, 0xEE}));
  EXPECT_EQ(e->GetBytes(u"ABC", 2, 0, buf, 6), 0);
}

TEST(BigEndianUnicodeEncoding, SwapsEveryUnit) {
  Encoding* e = Encoding::BigEndianUnicode();
  EXPECT_EQ(e->GetBytes(u"AB"), (TBytes{0, 0x41, 0, 0x42}));
  EXPECT_EQ(e->GetBytes(u"\xD83D\xDE00"), (TBytes{0xD8, 0x3D, 0xDE, 0x00}));
  TBytes six{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(e->GetBytes(u"AB", 1, 2, six, 2), 4);
  EXPECT_EQ(six, (TBytes{1, 2, 0, 0x41, 0, 0x42}));
  EXPECT_EQ(e->GetWideString(TBytes{0, 0x41, 0x20, 0xAC, 0x99}), u"A\u20AC");
  EXPECT_EQ(e->GetWideString(TBytes{9, 0, 0x41}, 1, 2), u"A");
  // The operations that reach these two through virtual calls are big-endian as well.
  EXPECT_EQ(e->GetBytes("A\xE2\x82\xAC"), (TBytes{0, 0x41, 0x20, 0xAC}));
  TBytes buf(2, 0);
  EXPECT_EQ(e->GetBytes("xA", 2, 1, buf, 0), 2);
  EXPECT_EQ(buf, (TBytes{0, 0x41}));
  EXPECT_EQ(e->GetString(TBytes{0, 0x41, 0x20, 0xAC}), "A\xE2\x82\xAC");
  EXPECT_EQ(e->GetString(TBytes{0, 0x41, 0x20, 0xAC}, 2, 2), "\xE2\x82\xAC");
}

// ---------------------------------------------------------------------------------------------
// ANSI, ASCII and code pages. Expected bytes: Python's str.encode(<codec>).

TEST(ANSIEncoding, ConvertsTheLocaleCodePage) {
  CodePageEncoding same(AnsiCodePage());
  std::u16string text = u"a\u00E9\u20AC\u0414";
  for (Encoding* e : {Encoding::ANSI(), Encoding::ASCII()}) {
    EXPECT_EQ(e->GetBytes(text), same.GetBytes(text)) << e->ClassName();
    EXPECT_EQ(e->GetBytes(WideToUtf8Str(text)), same.GetBytes(text)) << e->ClassName();
    EXPECT_EQ(e->GetWideString(same.GetBytes(text)), same.GetWideString(same.GetBytes(text)));
  }
  if (AnsiCodePage() == 1252) {
    // ASCII converts as the ANSI code page does, not as a 7-bit mapping.
    EXPECT_EQ(Encoding::ASCII()->GetBytes(u"\u00E9"), TBytes{0xE9});
    EXPECT_EQ(Encoding::ANSI()->GetBytes(text), B("a\xE9\x80?"));
    EXPECT_EQ(Encoding::ASCII()->GetString(TBytes{0x80, 0xE9, 0x81}), "\xE2\x82\xAC\xC3\xA9?");
  }
}

TEST(ANSIEncoding, WideTextReplacesUnpairedSurrogatesAsEveryCodePageDoes) {
  // The range counts units of the wide text itself, the unpaired surrogate among them.
  CodePageEncoding cp(AnsiCodePage());
  for (Encoding* e : {Encoding::ANSI(), Encoding::ASCII(), static_cast<Encoding*>(&cp)}) {
    EXPECT_EQ(e->GetBytes(u"a\xD800"
                          "b"),
              B("a?b"))
        << e->ClassName();
    TBytes buf(3, 0xEE);
    EXPECT_EQ(e->GetBytes(u"\xD800"
                          "bc",
                          1, 2, buf, 1),
              2)
        << e->ClassName();
    EXPECT_EQ(buf, (TBytes{0xEE, '?', 'b'})) << e->ClassName();
  }
}

TEST(ANSIEncoding, EightBitRangeCountsUnitsOfTheDecodedText) {
  Encoding* ansi = Encoding::ANSI();
  TBytes buf(4, 0xEE);
  // "\u00E9xy" is 4 bytes of UTF-8 but 3 units: units 2 and 3 are "xy".
  EXPECT_EQ(ansi->GetBytes("\xC3\xA9xy", 2, 2, buf, 1), 2);
  EXPECT_EQ(buf, (TBytes{0xEE, 'x', 'y', 0xEE}));
  EXPECT_EQ(ansi->GetBytes("\xC3\xA9xy", 2, 0, buf, 9), 0);
  EXPECT_THROW(ansi->GetBytes("\xC3\xA9xy", 2, 3, buf, 0), EEncodingError);
}

struct TCodePageEncodingCase {
  Int32 codePage;
  std::string utf8;
  std::string bytes;
};

class CodePageEncodingTable : public testing::TestWithParam<TCodePageEncodingCase> {};

TEST_P(CodePageEncodingTable, AllOperations) {
  const auto& c = GetParam();
  Encoding* e = Encoding::GetEncoding(c.codePage);
  std::u16string wide = Utf8ToWideStr(c.utf8);
  EXPECT_EQ(e->GetBytes(c.utf8), B(c.bytes));
  EXPECT_EQ(e->GetBytes(wide), B(c.bytes));
  EXPECT_EQ(e->GetString(B(c.bytes)), c.utf8);
  EXPECT_EQ(e->GetWideString(B(c.bytes)), wide);
  TBytes framed = B("<" + c.bytes + ">");
  EXPECT_EQ(e->GetString(framed, 1, static_cast<Int32>(c.bytes.size())), c.utf8);
  EXPECT_EQ(e->GetWideString(framed, 1, static_cast<Int32>(c.bytes.size())), wide);
  TBytes buf(c.bytes.size() + 2, '#');
  EXPECT_EQ(e->GetBytes(u"<" + wide + u">", 2, static_cast<Int32>(wide.size()), buf, 1),
            static_cast<Int32>(c.bytes.size()));
  EXPECT_EQ(buf, B("#" + c.bytes + "#"));
  EXPECT_EQ(e->GetBytes("<" + c.utf8 + ">", 2, static_cast<Int32>(wide.size()), buf, 1),
            static_cast<Int32>(c.bytes.size()));
  EXPECT_EQ(buf, B("#" + c.bytes + "#"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CodePageEncodingTable,
    testing::Values(TCodePageEncodingCase{1252, "\xE2\x82\xAC", "\x80"},
                    TCodePageEncodingCase{1252,
                                          "Gr\xC3\xBC\xC3\x9F"
                                          "e",
                                          "Gr\xFC\xDF"
                                          "e"},
                    TCodePageEncodingCase{
                        1251, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC",
                        "\xCF\xF0\xE8\xE2\xE5\xF2 \x88"},
                    TCodePageEncodingCase{866, "\xD0\x9F\xD1\x80\xD0\xB8", "\x8F\xE0\xA8"},
                    TCodePageEncodingCase{28592, "\xC4\x85", "\xB1"},
                    TCodePageEncodingCase{932, "\xE6\x97\xA5\xE6\x9C\xAC", "\x93\xFA\x96{"},
                    TCodePageEncodingCase{949, "\xED\x95\x9C\xEA\xB5\xAD", "\xC7\xD1\xB1\xB9"}),
    [](const auto& info) {
      return "CP" + std::to_string(info.param.codePage) + "_" + std::to_string(info.index);
    });

TEST(CodePageEncoding, QuestionMarks) {
  CodePageEncoding cp1252(1252);
  EXPECT_EQ(cp1252.CodePage(), 1252);
  EXPECT_EQ(cp1252.MBEncoding()->CodePage(), 1252);
  // Unmappable characters and malformed UTF-8 input.
  EXPECT_EQ(cp1252.GetBytes("\xD0\x94\xF0\x9F\x98\x80"
                            "a\x80"),
            B("??a?"));
  EXPECT_EQ(cp1252.GetBytes(u"\u0414\xD83D\xDE00"), B("??"));
  // Bytes the code page does not define.
  EXPECT_EQ(cp1252.GetString(TBytes{'A', 0x81, 'B', 0x8D}), "A?B?");
  EXPECT_EQ(CodePageEncoding(932).GetWideString(TBytes{0x82, 0xA0, 0x82}), u"\u3042?");
}

TEST(CodePageEncoding, EmptyAndNonPositiveCounts) {
  CodePageEncoding cp(1251);
  TBytes buf(2, 0xEE);
  EXPECT_TRUE(cp.GetBytes(u"").empty());
  EXPECT_TRUE(cp.GetBytes("").empty());
  EXPECT_EQ(cp.GetBytes(u"ab", 1, 0, buf, 0), 0);
  EXPECT_EQ(cp.GetBytes(u"ab", 1, -1, buf, 0), 0);
  EXPECT_EQ(cp.GetWideString(TBytes{'a'}, 0, 0), u"");
  EXPECT_EQ(cp.GetWideString(TBytes{'a'}, 0, -1), u"");
  EXPECT_EQ(buf, TBytes(2, 0xEE));
}

// ---------------------------------------------------------------------------------------------
// Characters a code page lacks: one "?" each (the code page's own), whichever path encodes them.
// Language tags (U+E0000..U+E007F) count as such characters too, although iconv drops them
// silently; an unpaired surrogate is one character. Expected bytes: Python's
// str.encode(<codec>, "replace") of the same text (surrogate pairs joined), except that Python's
// UTF-7 writes unpaired surrogates, so those are left out for 65000.

struct TReplacementCase {
  Int32 codePage;
  const char* name;
  std::u16string text;
  std::string bytes;
};

const TReplacementCase kReplacementCases[] = {
    {1252, "InsideOutside", u"x\u00E9\u0414y"s, "x\xE9?y"s},
    {1252, "TagInside", u"x\U000E0067y"s, "x?y"s},
    {1252, "TagsAtEnds", u"\U000E0001x\U000E007F"s, "?x?"s},
    {1252, "FlagSequence",
     u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"s, "???????"s},
    {1252, "HighFirst", u"\xD800xy"s, "?xy"s},
    {1252, "HighInside", u"x\xDBFFy"s, "x?y"s},
    {1252, "HighLast", u"xy\xD800"s, "xy?"s},
    {1252, "LowFirst", u"\xDC00xy"s, "?xy"s},
    {1252, "LowInside", u"x\xDFFFy"s, "x?y"s},
    {1252, "LowLast", u"xy\xDC00"s, "xy?"s},
    {1252, "HighBeforePair", u"\xD800\U00010000x"s, "??x"s},
    {1252, "LowThenHigh", u"\xDC00\xD800"s, "??"s},
    {1252, "TagHighAlone", u"x\xDB40y"s, "x?y"s},
    {1251, "InsideOutside", u"x\u0414\u00E9y"s, "x\xC4?y"s},
    {1251, "TagInside", u"x\U000E0067y"s, "x?y"s},
    {1251, "TagsAtEnds", u"\U000E0001x\U000E007F"s, "?x?"s},
    {1251, "FlagSequence",
     u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"s, "???????"s},
    {1251, "HighFirst", u"\xD800xy"s, "?xy"s},
    {1251, "HighInside", u"x\xDBFFy"s, "x?y"s},
    {1251, "HighLast", u"xy\xD800"s, "xy?"s},
    {1251, "LowFirst", u"\xDC00xy"s, "?xy"s},
    {1251, "LowInside", u"x\xDFFFy"s, "x?y"s},
    {1251, "LowLast", u"xy\xDC00"s, "xy?"s},
    {1251, "HighBeforePair", u"\xD800\U00010000x"s, "??x"s},
    {1251, "LowThenHigh", u"\xDC00\xD800"s, "??"s},
    {1251, "TagHighAlone", u"x\xDB40y"s, "x?y"s},
    {866, "InsideOutside", u"x\u0414\u20ACy"s, "x\x84?y"s},
    {866, "TagInside", u"x\U000E0067y"s, "x?y"s},
    {866, "TagsAtEnds", u"\U000E0001x\U000E007F"s, "?x?"s},
    {866, "FlagSequence",
     u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"s, "???????"s},
    {866, "HighFirst", u"\xD800xy"s, "?xy"s},
    {866, "HighInside", u"x\xDBFFy"s, "x?y"s},
    {866, "HighLast", u"xy\xD800"s, "xy?"s},
    {866, "LowFirst", u"\xDC00xy"s, "?xy"s},
    {866, "LowInside", u"x\xDFFFy"s, "x?y"s},
    {866, "LowLast", u"xy\xDC00"s, "xy?"s},
    {866, "HighBeforePair", u"\xD800\U00010000x"s, "??x"s},
    {866, "LowThenHigh", u"\xDC00\xD800"s, "??"s},
    {866, "TagHighAlone", u"x\xDB40y"s, "x?y"s},
    {28591, "InsideOutside", u"x\u00E9\u20ACy"s, "x\xE9?y"s},
    {28591, "TagInside", u"x\U000E0067y"s, "x?y"s},
    {28591, "TagsAtEnds", u"\U000E0001x\U000E007F"s, "?x?"s},
    {28591, "FlagSequence",
     u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"s, "???????"s},
    {28591, "HighFirst", u"\xD800xy"s, "?xy"s},
    {28591, "HighInside", u"x\xDBFFy"s, "x?y"s},
    {28591, "HighLast", u"xy\xD800"s, "xy?"s},
    {28591, "LowFirst", u"\xDC00xy"s, "?xy"s},
    {28591, "LowInside", u"x\xDFFFy"s, "x?y"s},
    {28591, "LowLast", u"xy\xDC00"s, "xy?"s},
    {28591, "HighBeforePair", u"\xD800\U00010000x"s, "??x"s},
    {28591, "LowThenHigh", u"\xDC00\xD800"s, "??"s},
    {28591, "TagHighAlone", u"x\xDB40y"s, "x?y"s},
    {37, "InsideOutside", u"x\u00E9\u20ACy"s, "\xA7Qo\xA8"s},
    {37, "TagInside", u"x\U000E0067y"s, "\xA7o\xA8"s},
    {37, "FlagSequence", u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"s,
     "ooooooo"s},
    {37, "HighInside", u"x\xDBFFy"s, "\xA7o\xA8"s},
    {37, "LowLast", u"xy\xDC00"s, "\xA7\xA8o"s},
    {932, "InsideOutside", u"x\u65E5\u00E9y"s, "x\x93\xFA?y"s},
    {932, "TagInside", u"x\U000E0067y"s, "x?y"s},
    {932, "FlagSequence",
     u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"s, "???????"s},
    {932, "HighInside", u"x\xDBFFy"s, "x?y"s},
    {932, "LowLast", u"xy\xDC00"s, "xy?"s},
    {50220, "InsideOutside", u"x\u6F22\u00E9y"s, "x\x1B$B4A\x1B(B?y"s},
    {50220, "TagInside", u"x\U000E0067y"s, "x?y"s},
    {50220, "FlagSequence",
     u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"s, "???????"s},
    {50220, "HighInside", u"x\xDBFFy"s, "x?y"s},
    {50220, "LowLast", u"xy\xDC00"s, "xy?"s},
    {54936, "InsideOutside", u"x\u4E2Dy"s, "x\xD6\xD0y"s},
    {54936, "TagInside", u"x\U000E0067y"s, "x\xD3\x36\xA0\x31y"s},
    {54936, "FlagSequence",
     u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"s,
     "\x94\x39\xC8\x32\xD3\x36\xA0\x31\xD3\x36\x9F\x36\xD3\x36\x9F\x39\xD3\x36\xA0\x38\xD3\x36\xA0\x31\xD3\x36\xA2\x35"s},
    {54936, "HighInside", u"x\xDBFFy"s, "x?y"s},
    {54936, "LowLast", u"xy\xDC00"s, "xy?"s},
    {12000, "InsideOutside", u"x\u00E9y"s, "x\x00\x00\x00\xE9\x00\x00\x00y\x00\x00\x00"s},
    {12000, "TagInside", u"x\U000E0067y"s, "x\x00\x00\x00g\x00\x0E\x00y\x00\x00\x00"s},
    {12000, "FlagSequence",
     u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"s,
     "\xF4\xF3\x01\x00g\x00\x0E\x00\x62\x00\x0E\x00\x65\x00\x0E\x00n\x00\x0E\x00g\x00\x0E\x00\x7F\x00\x0E\x00"s},
    {12000, "HighInside", u"x\xDBFFy"s, "x\x00\x00\x00?\x00\x00\x00y\x00\x00\x00"s},
    {12000, "LowLast", u"xy\xDC00"s, "x\x00\x00\x00y\x00\x00\x00?\x00\x00\x00"s},
    {65000, "InsideOutside", u"x\u00E9y"s, "x+AOk-y"s},
    {65000, "TagInside", u"x\U000E0067y"s, "x+20DcZw-y"s},
    {65000, "FlagSequence",
     u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"s,
     "+2Dzf9NtA3GfbQNxi20DcZdtA3G7bQNxn20Dcfw-"s},
    {65001, "TagInside", u"x\U000E0067y"s, "x\xF3\xA0\x81\xA7y"s},
    {65001, "TagsAtEnds", u"\U000E0001x\U000E007F"s, "\xF3\xA0\x80\x81x\xF3\xA0\x81\xBF"s},
    {65001, "FlagSequence",
     u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"s,
     "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xA5\xF3\xA0\x81\xAE\xF3\xA0\x81\xA7\xF3\xA0\x81\xBF"s},
    {1200, "TagInside", u"x\U000E0067y"s, "x\x00@\xDBg\xDCy\x00"s},
    {1200, "TagsAtEnds", u"\U000E0001x\U000E007F"s, "@\xDB\x01\xDCx\x00@\xDB\x7F\xDC"s},
    {1200, "FlagSequence",
     u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"s,
     "<\xD8\xF4\xDF@\xDBg\xDC@\xDB\x62\xDC@\xDB\x65\xDC@\xDBn\xDC@\xDBg\xDC@\xDB\x7F\xDC"s},
    {1201, "TagInside", u"x\U000E0067y"s, "\x00x\xDB@\xDCg\x00y"s},
    {1201, "TagsAtEnds", u"\U000E0001x\U000E007F"s, "\xDB@\xDC\x01\x00x\xDB@\xDC\x7F"s},
    {1201, "FlagSequence",
     u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"s,
     "\xD8<\xDF\xF4\xDB@\xDCg\xDB@\xDC\x62\xDB@\xDC\x65\xDB@\xDCn\xDB@\xDCg\xDB@\xDC\x7F"s},
};

class CodePageReplacement : public testing::TestWithParam<TReplacementCase> {};

TEST_P(CodePageReplacement, EveryPathAgrees) {
  const auto& c = GetParam();
  const TBytes want = B(c.bytes);
  const bool paired = !HasUnpairedSurrogate(c.text);  // else it has no 8-bit form
  EXPECT_EQ(TCodePageConverter(c.codePage).GetBytes(c.text), want);
  Encoding* e = Encoding::GetEncoding(c.codePage);
  EXPECT_EQ(e->GetBytes(c.text), want) << e->ClassName();
  if (paired) {
    EXPECT_EQ(e->GetBytes(WideToUtf8Str(c.text)), want) << e->ClassName();
  }
  TBytes buf(want.size() + 2, 0xEE);
  EXPECT_EQ(e->GetBytes(c.text, 1, static_cast<Int32>(c.text.size()), buf, 1),
            static_cast<Int32>(want.size()));
  EXPECT_EQ(buf, B("\xEE" + c.bytes + "\xEE"));
  if (c.codePage == AnsiCodePage()) {
    EXPECT_EQ(Encoding::ANSI()->GetBytes(c.text), want);
    EXPECT_EQ(Encoding::ASCII()->GetBytes(c.text), want);
    if (paired) {
      EXPECT_EQ(Utf8ToLocaleStr(WideToUtf8Str(c.text)), c.bytes);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CodePageReplacement, testing::ValuesIn(kReplacementCases),
                         [](const auto& info) {
                           return "CP" + std::to_string(info.param.codePage) + "_" +
                                  info.param.name;
                         });

// The cases of codePage that the locale path (ANSIEncoding, Utf8ToLocaleStr) gets wrong, each
// named on stderr; -1 when the locale's code page is another.
int LocalePathMismatches(Int32 codePage) {
  if (GetLocaleEncoding()->CodePage() != codePage) return -1;
  int bad = 0;
  for (const auto& c : kReplacementCases) {
    if (c.codePage != codePage) continue;
    bool ok = Encoding::ANSI()->GetBytes(c.text) == B(c.bytes);
    if (!HasUnpairedSurrogate(c.text)) ok = ok && Utf8ToLocaleStr(WideToUtf8Str(c.text)) == c.bytes;
    if (!ok) {
      std::fprintf(stderr, "%s\n", c.name);
      ++bad;
    }
  }
  return bad;
}

// The locale's code page is fixed at its first use in a process, so each locale runs in a child
// process of its own.
TEST(CodePageReplacementDeathTest, LocalePathOfOtherLocales) {
  testing::GTEST_FLAG(death_test_style) = "threadsafe";
  const char* saved = std::getenv("LANG");
  const std::string savedLang = saved ? saved : "";
  const struct {
    const char* lang;
    Int32 codePage;
  } locales[] = {{"ru_RU.UTF-8", 1251}, {"en_US.UTF-8", 1252}};
  for (const auto& l : locales) {
    setenv("LANG", l.lang, 1);
    EXPECT_EXIT(std::exit(LocalePathMismatches(l.codePage)), testing::ExitedWithCode(0), "")
        << l.lang;
  }
  if (saved)
    setenv("LANG", savedLang.c_str(), 1);
  else
    unsetenv("LANG");
}

// ---------------------------------------------------------------------------------------------
// Ranges

struct TRangeCase {
  const char* name;
  std::function<void(TBytes&)> call;
};

class RangeErrors : public testing::TestWithParam<TRangeCase> {};

TEST_P(RangeErrors, RaiseAndWriteNothing) {
  TBytes buf(4, 0xEE);
  EXPECT_THROW(GetParam().call(buf), EEncodingError);
  EXPECT_EQ(buf, TBytes(4, 0xEE));
}

Encoding* Cp() {
  return Encoding::GetEncoding(1251);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RangeErrors,
    testing::Values(
        // Code-page conversions: the platform encoder's checks.
        TRangeCase{"CharIndexBelowOne", [](TBytes& b) { Cp()->GetBytes(u"abc", 0, 1, b, 0); }},
        TRangeCase{"RangePastEnd", [](TBytes& b) { Cp()->GetBytes(u"abc", 2, 3, b, 0); }},
        TRangeCase{"EmptyTarget",
                   [](TBytes&) {
                     TBytes empty;
                     Cp()->GetBytes(u"abc", 1, 1, empty, 0);
                   }},
        TRangeCase{"ByteIndexNegative", [](TBytes& b) { Cp()->GetBytes(u"abc", 1, 1, b, -1); }},
        TRangeCase{"ByteIndexAtEnd", [](TBytes& b) { Cp()->GetBytes(u"abc", 1, 1, b, 4); }},
        TRangeCase{"TargetTooShort", [](TBytes& b) { Cp()->GetBytes(u"abc", 1, 3, b, 2); }},
        TRangeCase{"EightBitRangePastEnd",
                   [](TBytes& b) { Cp()->GetBytes("\xD0\x94z", 1, 3, b, 0); }},
        TRangeCase{"AnsiTooShort",
                   [](TBytes& b) { Encoding::ANSI()->GetBytes(u"abcde", 1, 5, b, 0); }},
        TRangeCase{"DecodeRangePastEnd", [](TBytes& b) { Cp()->GetWideString(b, 2, 3); }},
        TRangeCase{"AnsiDecodeNegativeCount",
                   [](TBytes& b) { Encoding::ANSI()->GetString(b, 0, -1); }},
        // The unchecked copies of the UTF encodings check as well rather than overrun.
        TRangeCase{"UnicodeTargetTooShort",
                   [](TBytes& b) { Encoding::Unicode()->GetBytes(u"abc", 1, 3, b, 0); }},
        TRangeCase{"UnicodeSourcePastEnd",
                   [](TBytes& b) { Encoding::Unicode()->GetBytes(u"ab", 2, 2, b, 0); }},
        TRangeCase{"BigEndianTargetTooShort",
                   [](TBytes& b) { Encoding::BigEndianUnicode()->GetBytes(u"abc", 1, 2, b, 1); }},
        TRangeCase{"UnicodeDecodePastEnd",
                   [](TBytes& b) { Encoding::Unicode()->GetWideString(b, 3, 2); }},
        TRangeCase{"Utf8CopyPastEnd",
                   [](TBytes& b) { Encoding::UTF8()->GetBytes("abc", 3, 2, b, 0); }},
        TRangeCase{"Utf8CopyTargetTooShort",
                   [](TBytes& b) { Encoding::UTF8()->GetBytes("abc", 1, 3, b, 2); }},
        TRangeCase{"Utf8WideCharIndexBelowOne",
                   [](TBytes& b) { Encoding::UTF8()->GetBytes(u"abc", 0, 1, b, 0); }},
        TRangeCase{"Utf8DecodeNegativeIndex",
                   [](TBytes& b) { Encoding::UTF8()->GetWideString(b, -1, 2); }},
        TRangeCase{"Utf8StringPastEnd", [](TBytes& b) { Encoding::UTF8()->GetString(b, 1, 4); }},
        TRangeCase{"ConvertSameRangePastEnd",
                   [](TBytes& b) { Encoding::Convert(Cp(), Cp(), b, 3, 2); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Counts

TEST(Encoding, MaxCounts) {
  struct {
    Encoding* e;
    Int32 maxBytesOf10, maxCharsOf10, maxCharsOf5;
  } cases[] = {
      {Encoding::UTF8(), 30, 10, 5},
      {Encoding::Unicode(), 20, 5, 2},
      {Encoding::BigEndianUnicode(), 20, 5, 2},
      {Encoding::GetEncoding(OtherCodePage()), 10, 10, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e->GetMaxByteCount(10), c.maxBytesOf10) << c.e->ClassName();
    EXPECT_EQ(c.e->GetMaxCharCount(10), c.maxCharsOf10) << c.e->ClassName();
    EXPECT_EQ(c.e->GetMaxCharCount(5), c.maxCharsOf5) << c.e->ClassName();
  }
  EXPECT_EQ(Encoding::UTF8()->GetMaxByteCount(INT32_MAX), INT32_MAX);  // no overflow
  if (GetLocaleEncoding()->IsSingleByte()) {
    EXPECT_EQ(Encoding::ANSI()->GetMaxByteCount(10), 10);
  }
}

TEST(Encoding, MaxByteCountCoversMultiByteCodePages) {
  // Worst cases: every character two bytes (932), shift sequences around each (50220).
  struct {
    Int32 codePage;
    std::u16string text;
  } cases[] = {{932, u"\u65E5\u672C\u8A9E"}, {54936, u"\u20AC\u20AC"}, {50220, u"\u6F22a\u6F22a"}};
  for (const auto& c : cases) {
    Encoding* e = Encoding::GetEncoding(c.codePage);
    Int32 n = static_cast<Int32>(c.text.size());
    TBytes buf(static_cast<size_t>(e->GetMaxByteCount(n)));
    EXPECT_EQ(static_cast<size_t>(e->GetBytes(c.text, 1, n, buf, 0)), e->GetBytes(c.text).size());
  }
}

// ---------------------------------------------------------------------------------------------
// Convert

TEST(Encoding, ConvertGoesThroughUtf16) {
  TBytes invalid = B("a\x80\xFF");
  // The same object: a copy without decoding.
  EXPECT_EQ(Encoding::Convert(Encoding::UTF8(), Encoding::UTF8(), invalid), invalid);
  EXPECT_EQ(Encoding::Convert(Encoding::UTF8(), Encoding::UTF8(), invalid, 1, 2), B("\x80\xFF"));
  EXPECT_EQ(Encoding::Convert(Encoding::UTF8(), Encoding::Unicode(), invalid),
            (TBytes{'a', 0, '?', 0, '?', 0}));
  Encoding* cp1252 = Encoding::GetEncoding(1252);
  Encoding* cp1251 = Encoding::GetEncoding(1251);
  EXPECT_EQ(Encoding::Convert(Encoding::UTF8(), cp1252, B("\xE2\x82\xAC\xC3\xA9")), B("\x80\xE9"));
  // cp1251 -> cp1252: the euro sign maps, Cyrillic does not.
  EXPECT_EQ(Encoding::Convert(cp1251, cp1252, B("\x88\xC4")), B("\x80?"));
  EXPECT_EQ(Encoding::Convert(cp1251, Encoding::BigEndianUnicode(), B("x\xC4y"), 1, 1),
            (TBytes{0x04, 0x14}));
}

TEST(Encoding, SharedInstancesConvertOnManyThreads) {
  std::string text = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC";
  Encoding* cp1251 = Encoding::GetEncoding(1251);
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        TBytes b = cp1251->GetBytes(text);
        if (b != B("\xCF\xF0\xE8\xE2\xE5\xF2 \x88")) ++failures[t];
        if (cp1251->GetString(b) != text) ++failures[t];
        if (Encoding::UTF8()->GetString(Encoding::Convert(Encoding::Unicode(), Encoding::UTF8(),
                                                          Encoding::Unicode()->GetBytes(text))) !=
            text)
          ++failures[t];
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
