// The SQL lexer and the SQLite provider's lexer over a whole text, with the options the first two
// bytes choose, in text mode and in stream mode (UTF-8 or UTF-16, the text placed across a block
// edge on request): both modes must give the same lexemes at the same positions, and every
// reading must move on.
//
// Input: options byte 1, options byte 2, a byte that places the text across the block edge, then
// the SQL text.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/CLRClasses.h"
#include "core/NyParser.h"
#include "rtl/Streams.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteParser.h"

namespace {

constexpr size_t kBlockBytes = 65536;

struct Lexeme {
  Int32 code;
  std::string text;
  Int64 pos, lexemPos, line, col, lexemLine, lexemCol;
  bool operator==(const Lexeme&) const = default;
};

struct Options {
  Byte flags1 = 0;
  Byte flags2 = 0;
  Byte place = 0;     // bit 7: across the block edge; bits 0-6: characters before it
  int backEvery = 0;  // 0: never step back

  void Apply(TParser& p, bool stream) const {
    p.OmitBlank = fuzz::Input::Bit(flags1, 0);
    p.OmitComment = fuzz::Input::Bit(flags1, 1);
    p.DisableInlineComment = fuzz::Input::Bit(flags1, 2);
    p.Uppercase = fuzz::Input::Bit(flags1, 3);
    p.QuotedString = fuzz::Input::Bit(flags1, 4);
    // Stream mode always counts the line breaks in strings; text mode does so on request.
    p.MultilineStrings = stream || fuzz::Input::Bit(flags1, 5) || Compared();
    p.QQuoting = fuzz::Input::Bit(flags1, 6);
    p.DollarQuoting = fuzz::Input::Bit(flags1, 7);
    p.OmitKeywords = fuzz::Input::Bit(flags2, 0);
    p.DecSeparator = fuzz::Input::Bit(flags2, 1) ? ',' : '.';
  }
  bool Compared() const { return !fuzz::Input::Bit(flags2, 2); }
  bool Utf16() const { return fuzz::Input::Bit(flags2, 3); }
  // A quarter of the inputs: the long text is slow under coverage instrumentation.
  // The SQLite provider's lexer instead of the SQL lexer.
  const TParserClass* Class() const {
    return fuzz::Input::Bit(flags2, 7)
               ? static_cast<const TParserClass*>(TLiteParser::StaticClass())
               : TSQLParser::StaticClass();
  }
  bool AcrossEdge() const { return fuzz::Input::Bit(flags2, 4) && fuzz::Input::Bit(place, 7); }
};

Lexeme Current(const TParser& p, Int32 code, const AnsiString& text) {
  return {code,         text,        p.CurrPos(),   p.LexemPos(),
          p.CurrLine(), p.CurrCol(), p.LexemLine(), p.LexemCol()};
}

// Every lexeme up to the end; false when the lexer raised an ordinary error.
bool LexAll(TParser& p, const Options& o, size_t textLength, std::vector<Lexeme>& out) {
  return fuzz::Guarded([&] {
    Int64 lastPos = -1;
    // Each lexeme takes at least one character, so the end comes within this many readings.
    for (size_t n = 0; n <= textLength + 1; ++n) {
      AnsiString text;
      const Int32 code = p.GetNext(text);
      out.push_back(Current(p, code, text));
      if (code == lcEnd) return;
      FUZZ_CHECK(p.CurrPos() > lastPos, "a reading did not move on");
      FUZZ_CHECK(p.CurrPos() <= static_cast<Int64>(textLength), "a reading went past the end");
      lastPos = p.CurrPos();
      if (o.backEvery && n % o.backEvery == 0) {
        p.Back();
        AnsiString again;
        const Int32 againCode = p.GetNext(again);
        FUZZ_CHECK(Current(p, againCode, again) == out.back(),
                   "Back did not give the lexeme again");
      }
    }
    fuzz::Fail("the lexer did not come to the end");
  });
}

std::string Describe(const Lexeme& l) {
  return std::to_string(l.code) + " '" + l.text + "' at " + std::to_string(l.lexemPos) + "-" +
         std::to_string(l.pos) + " (" + std::to_string(l.line) + ":" + std::to_string(l.col) +
         ", from " + std::to_string(l.lexemLine) + ":" + std::to_string(l.lexemCol) + ")";
}

std::unique_ptr<TMemoryStream> StreamOf(const void* bytes, size_t size) {
  auto s = std::make_unique<TMemoryStream>();
  if (size) s->WriteBuffer(bytes, static_cast<Int64>(size));
  s->SetPosition(0);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  Options o;
  o.flags1 = in.Byte();
  o.flags2 = in.Byte();
  o.place = in.Byte();
  o.backEvery = (o.flags2 >> 5) & 3;
  std::string sql(in.TakeRest());

  if (!o.Compared()) {
    std::unique_ptr<TParser> p = o.Class()->Create(sql);
    o.Apply(*p, false);
    std::vector<Lexeme> lexemes;
    LexAll(*p, o, sql.size(), lexemes);
    return 0;
  }

  // The UTF-16 form reads the text as its decoded characters.
  WideString wide;
  if (o.Utf16()) {
    wide = UTF8Decode(sql);
    sql = UTF8Encode(wide);
  }
  // Blanks in front move the text across the first block edge, place characters before it.
  if (o.AcrossEdge()) {
    const size_t units = o.Utf16() ? wide.size() : sql.size();
    const size_t blockChars = o.Utf16() ? kBlockBytes / 2 : kBlockBytes;
    const size_t pad = blockChars - (o.place & 0x7F) % (units + 1);
    sql.insert(0, pad, ' ');
    if (o.Utf16()) wide.insert(0, pad, u' ');
  }

  std::unique_ptr<TParser> inText = o.Class()->Create(sql);
  o.Apply(*inText, false);
  std::vector<Lexeme> expected;
  const bool textOk = LexAll(*inText, o, sql.size(), expected);

  std::unique_ptr<TMemoryStream> stream =
      o.Utf16() ? StreamOf(wide.data(), wide.size() * 2) : StreamOf(sql.data(), sql.size());
  std::unique_ptr<TParser> inStream =
      o.Class()->CreateStream(stream.get(), -1, o.Utf16() ? Encoding::Unicode() : nullptr);
  o.Apply(*inStream, true);
  std::vector<Lexeme> got;
  const bool streamOk = LexAll(*inStream, o, sql.size(), got);

  FUZZ_CHECK(textOk == streamOk, "only one mode raised");
  const size_t n = std::min(expected.size(), got.size());
  for (size_t i = 0; i < n; ++i) {
    if (got[i] == expected[i]) continue;
    fuzz::Fail("stream and text mode disagree", "lexeme " + std::to_string(i) + ": text " +
                                                    Describe(expected[i]) + ", stream " +
                                                    Describe(got[i]));
  }
  FUZZ_CHECK(expected.size() == got.size(), "stream and text mode give different counts");
  return 0;
}
