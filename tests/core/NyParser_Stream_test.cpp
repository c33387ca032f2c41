// Stream input of the lexer: lexemes across the 65536-byte block edges, Back across them,
// bounded memory, UTF-16 input, and streams that deliver less (or more) than announced.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/CLRClasses.h"
#include "core/NyParser.h"
#include "rtl/Streams.h"
#include "rtl/SysUtils.h"

namespace {

constexpr size_t kBlock = 65536;

struct Lexeme {
  Int32 code;
  std::string text;
  Int64 pos, lexemPos, line, col;
  bool operator==(const Lexeme&) const = default;
};

std::vector<Lexeme> LexAll(TParser& p, size_t limit = 1000000) {
  std::vector<Lexeme> out;
  while (out.size() < limit) {
    AnsiString text;
    const Int32 code = p.GetNext(text);
    out.push_back({code, text, p.CurrPos(), p.LexemPos(), p.CurrLine(), p.CurrCol()});
    if (code == lcEnd) break;
  }
  return out;
}

void Configure(TParser& p, bool stream) {
  p.OmitBlank = false;
  p.OmitComment = false;
  // Stream mode counts line breaks in strings; text mode does so on request.
  if (!stream) p.MultilineStrings = true;
}

// Exposes the stream state of the lexer.
class TProbeParser : public TSQLParser {
 public:
  using TSQLParser::TSQLParser;
  size_t StoredCount() const { return StoredBlocks.size(); }
  Int64 DiscardedChars() const { return Discarded; }
  AnsiChar CharAt(Int64 p) { return GetChar(p); }
};

std::unique_ptr<TMemoryStream> StreamOf(std::string_view bytes) {
  auto s = std::make_unique<TMemoryStream>();
  s->WriteBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
  s->SetPosition(0);
  return s;
}

// Deterministic SQL-like filler.
void AppendFiller(std::string& text, size_t upTo, unsigned& seed) {
  static const char* const pieces[] = {"select", " ",      "a1",         ",",    "'s''t'",
                                       "\r\n",   "-- c\n", "/* b\nc */", "12.5", "\"Q x\"",
                                       "\t",     "(",      ")",          "#t"};
  while (text.size() < upTo) {
    seed = seed * 1103515245u + 12345u;
    const std::string piece = pieces[(seed >> 16) % (sizeof(pieces) / sizeof(*pieces))];
    if (text.size() + piece.size() + 1 > upTo) {
      text.append(upTo - text.size(), ' ');
      break;
    }
    text += piece;
    text += ' ';
  }
}

// A text whose lexemes straddle the block edges in every way that matters: an identifier, a
// CR LF split by the edge, a string with a doubled quote, a block comment, a line comment and a
// number with its separator on the edge.
std::string EdgeText() {
  std::string text;
  unsigned seed = 7;
  const struct {
    size_t offsetBeforeEdge;
    const char* lexeme;
  } edges[] = {
      {3, "abcdefghijkl "}, {1, "\r\n x "},  {2, "'ab''cd' "}, {4, "/* a\r\nb */ "},
      {2, "-- note\n"},     {2, "123.456 "}, {1, "\"q q\" "},
  };
  size_t edge = kBlock;
  for (const auto& e : edges) {
    AppendFiller(text, edge - e.offsetBeforeEdge, seed);
    text += e.lexeme;
    edge += kBlock;
  }
  AppendFiller(text, edge + 100, seed);
  return text;
}

TEST(StreamLexerTest, LexemesAcrossBlockEdgesAsInTextMode) {
  const std::string text = EdgeText();
  TSQLParser inText(text);
  Configure(inText, false);
  const std::vector<Lexeme> expected = LexAll(inText);

  auto stream = StreamOf(text);
  TSQLParser inStream(stream.get(), nullptr);
  Configure(inStream, true);
  const std::vector<Lexeme> got = LexAll(inStream);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "lexeme " << i;

  // The straddling lexemes are there, whole.
  for (const char* whole :
       {"abcdefghijkl", "ab", "/* a\r\nb */", "-- note", "123.456", "\"q q\""}) {
    EXPECT_NE(
        std::find_if(got.begin(), got.end(), [&](const Lexeme& l) { return l.text == whole; }),
        got.end())
        << whole;
  }
}

TEST(StreamLexerTest, BackAcrossTheBlockEdge) {
  const std::string text = EdgeText();
  auto stream = StreamOf(text);
  TProbeParser p(stream.get(), -1, nullptr);
  AnsiString t;
  // Read up to the identifier that spans the first edge.
  Int32 code;
  while ((code = p.GetNext(t)) != lcEnd && t != "abcdefghijkl") {
  }
  ASSERT_EQ(t, "abcdefghijkl");
  ASSERT_LT(p.LexemPos(), static_cast<Int64>(kBlock));
  ASSERT_GT(p.CurrPos(), static_cast<Int64>(kBlock));
  const Int64 pos = p.CurrPos();
  EXPECT_EQ(p.StoredCount(), 1u);  // the first block is still needed
  p.Back();
  EXPECT_EQ(p.GetNext(t), code);
  EXPECT_EQ(t, "abcdefghijkl");
  EXPECT_EQ(p.CurrPos(), pos);
  // The reading after it no longer needs the first block.
  p.GetNext(t);
  EXPECT_EQ(p.StoredCount(), 0u);
  EXPECT_GT(p.DiscardedChars(), 0);
  p.Back();
  AnsiString again;
  p.GetNext(again);
  EXPECT_EQ(again, t);
  // Before the stored blocks nothing can be read.
  try {
    p.CharAt(0);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Parser cannot get the stored char");
  }
}

TEST(StreamLexerTest, MemoryStaysBoundedByTheCurrentReading) {
  std::string text;
  unsigned seed = 3;
  AppendFiller(text, 5 * kBlock, seed);
  const size_t longStart = text.size();
  text += "'" + std::string(3 * kBlock, 'x') + "' ";  // one lexeme over four blocks
  AppendFiller(text, text.size() + 2 * kBlock, seed);

  auto stream = StreamOf(text);
  TProbeParser p(stream.get(), -1, nullptr);
  AnsiString t;
  size_t maxStored = 0;
  bool sawLong = false;
  for (Int32 code; (code = p.GetNext(t)) != lcEnd;) {
    if (code == lcString && t.size() == 3 * kBlock) {
      sawLong = true;
      EXPECT_GE(p.StoredCount(), 3u);
      EXPECT_EQ(p.CurrPos(), static_cast<Int64>(longStart + 3 * kBlock + 2));
      continue;
    }
    maxStored = std::max(maxStored, p.StoredCount());
  }
  EXPECT_TRUE(sawLong);
  EXPECT_LE(maxStored, 1u);
  EXPECT_EQ(p.CurrPos(), static_cast<Int64>(text.size()));
}

TEST(StreamLexerTest, Utf16InputGrowsTheLimitWithEachBlock) {
  std::string text;
  while (text.size() < 3 * kBlock)
    text += "select '\xC3\xA9\xE2\x82\xAC' as \xC3\xA9t\xC3\xA9, x\r\n";
  const WideString wide = UTF8Decode(text);
  std::string bytes(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);

  TSQLParser inText(text);
  Configure(inText, false);
  const std::vector<Lexeme> expected = LexAll(inText);

  auto stream = StreamOf(bytes);
  TSQLParser inStream(stream.get(), -1, Encoding::Unicode());
  Configure(inStream, true);
  EXPECT_EQ(LexAll(inStream), expected);
  EXPECT_EQ(inStream.CurrPos(), static_cast<Int64>(text.size()));
}

// A character of two UTF-16 units whose units lie in two blocks reads as that character, in
// both byte orders.
TEST(StreamLexerTest, Utf16CharacterAcrossTheBlockEdge) {
  for (size_t before : {kBlock / 2 - 1, kBlock / 2 - 2, kBlock / 2}) {
    std::string text = "select " + std::string(before - 7, 'x');
    text += "\xF0\x9F\x98\x80y, '\xF0\x9F\x98\x80' z";
    TSQLParser inText(text);
    Configure(inText, false);
    const std::vector<Lexeme> expected = LexAll(inText);
    const WideString wide = UTF8Decode(text);
    for (bool bigEndian : {false, true}) {
      SCOPED_TRACE(std::to_string(before) + (bigEndian ? " big-endian" : " little-endian"));
      std::string bytes;
      for (char16_t u : wide) {
        const char lo = char(u & 0xFF), hi = char(u >> 8);
        bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
      }
      auto stream = StreamOf(bytes);
      TSQLParser inStream(stream.get(), -1,
                          bigEndian ? Encoding::BigEndianUnicode() : Encoding::Unicode());
      Configure(inStream, true);
      EXPECT_EQ(LexAll(inStream), expected);
    }
  }
}

// A stream that holds fewer bytes than its size says, and hands them out a few at a time.
class TLyingStream : public TStream {
 public:
  TLyingStream(std::string data, Int64 claimedExtra, Int64 chunk)
      : data_(std::move(data)), extra_(claimedExtra), chunk_(chunk) {}
  Int64 Read(void* buffer, Int64 count) override {
    const Int64 n = std::min({count, chunk_, static_cast<Int64>(data_.size()) - pos_});
    if (n <= 0) return 0;
    std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
  }
  Int64 Write(const void*, Int64) override { return 0; }
  Int64 Seek(Int64 offset, TSeekOrigin origin) override {
    if (origin == soBeginning) pos_ = offset;
    if (origin == soCurrent) pos_ += offset;
    if (origin == soEnd) pos_ = static_cast<Int64>(data_.size()) + extra_ + offset;
    return pos_;
  }
  Int64 GetSize() override { return static_cast<Int64>(data_.size()) + extra_; }

 private:
  std::string data_;
  Int64 pos_ = 0;
  Int64 extra_;
  Int64 chunk_;
};

TEST(StreamLexerTest, ShortStreamEndsWithWhatArrived) {
  const std::string small = "select a, 'b' from t -- end";
  std::string large;
  unsigned seed = 11;
  AppendFiller(large, kBlock + 4464, seed);
  std::string exact;
  AppendFiller(exact, kBlock, seed);
  struct Case {
    const std::string* text;
    Int64 extra;
    Int64 chunk;
  };
  const Case cases[] = {
      {&small, 100000, 1 << 30}, {&small, 1, 3},     {&large, 200000, 1 << 30},
      {&large, 7, 1000},         {&exact, 70000, 7}, {&exact, 1, 1 << 30},
  };
  for (const Case& c : cases) {
    TSQLParser inText(*c.text);
    Configure(inText, false);
    const std::vector<Lexeme> expected = LexAll(inText);
    // The size the stream reports lies, and so does a size given explicitly.
    for (bool explicitSize : {false, true}) {
      TLyingStream stream(*c.text, c.extra, c.chunk);
      const Int64 size = explicitSize ? static_cast<Int64>(c.text->size()) + c.extra : -1;
      TSQLParser p(&stream, size, nullptr);
      Configure(p, true);
      const std::vector<Lexeme> got = LexAll(p, expected.size() + 5);
      EXPECT_EQ(got, expected) << c.text->size() << " + " << c.extra;
      AnsiString t;
      EXPECT_EQ(p.GetNext(t), lcEnd);
      EXPECT_EQ(t, "");
    }
  }
}

TEST(StreamLexerTest, ReadsNoMoreThanTheGivenSize) {
  auto stream = StreamOf("xx abc def ghi jkl");
  stream->SetPosition(3);
  TSQLParser p(stream.get(), 9, nullptr);  // "abc def g"
  AnsiString t;
  std::vector<std::string> texts;
  while (p.GetNext(t) != lcEnd) texts.push_back(t);
  EXPECT_EQ(texts, (std::vector<std::string>{"abc", "def", "g"}));
  EXPECT_EQ(stream->GetPosition(), 12);

  // Size -1: the rest of the stream from its position.
  stream->SetPosition(11);
  TSQLParser rest(stream.get(), nullptr);
  texts.clear();
  while (rest.GetNext(t) != lcEnd) texts.push_back(t);
  EXPECT_EQ(texts, (std::vector<std::string>{"ghi", "jkl"}));
}

TEST(StreamLexerTest, EmptyStream) {
  auto stream = StreamOf("");
  TSQLParser p(stream.get(), nullptr);
  AnsiString t = "x";
  EXPECT_EQ(p.GetNext(t), lcEnd);
  EXPECT_EQ(t, "");
  EXPECT_EQ(p.GetNext(t), lcEnd);
}

TEST(StreamLexerTest, ToBeginGoesOnWithTheNextBlock) {
  std::string text(kBlock - 4, 'a');
  text += " zz bbb ccc";
  auto stream = StreamOf(text);
  TSQLParser p(stream.get(), nullptr);
  AnsiString t;
  p.GetNext(t);
  EXPECT_EQ(t.size(), kBlock - 4);
  p.ToBegin();
  // The rest of the first block is gone; the next block begins with "bbb".
  EXPECT_EQ(p.GetNext(t), lcIdent);
  EXPECT_EQ(t, "bbb");
  EXPECT_EQ(p.CurrPos(), 3);
  EXPECT_EQ(p.GetNext(t), lcIdent);
  EXPECT_EQ(t, "ccc");
  EXPECT_EQ(p.GetNext(t), lcEnd);
}

TEST(StreamLexerTest, VirtualStreamConstructor) {
  auto stream = StreamOf("update t");
  std::unique_ptr<TParser> p = TSQLParser::StaticClass()->CreateStream(stream.get(), -1, nullptr);
  AnsiString t;
  EXPECT_EQ(p->GetNext(t), lxUPDATE);
  EXPECT_EQ(p->GetStream(), stream.get());
}

}  // namespace
