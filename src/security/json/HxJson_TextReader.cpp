// The reader base classes, the JSON lexer and the text reader.

#include <array>
#include <bit>
#include <cstring>

#include "core/CLRClasses.h"
#include "crypto/NyBase64.h"
#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"
#include "security/json/HxJsonConsts.h"
#include "security/json/HxJson_Readers.h"
#include "security/json/HxJson_Writers.h"

// Cuts JSON text into lexemes and turns them into tags and values for a caller that pulls them one
// at a time. The stream or text is set first, BeginRead builds the parser over it, and then
// ReadTag tells what comes next and the matching read method takes it. Lexemes come from fast
// paths that work inside the current block, with the general library lexer as the fallback. The
// reader holds a single current lexeme and can step back over it once, and it keeps the bracket
// depth in line with that. Malformed extended forms raise JSONException.
NY_CLASS_IMPL(TCustomJSONReader, TObject)
NY_CLASS_IMPL(TJSONStreamReader, TCustomJSONReader)
NY_CLASS_IMPL(TJSONTextReader, TJSONStreamReader)

const TJSONParserClass* TJSONParser::StaticClass() {
  // Made once, on the first call, and the same address is returned from then on, so class pointers
  // can be compared for identity.
  static const TJSONParserClass cls("TJSONParser", TParser::StaticClass());
  return &cls;
}

std::unique_ptr<TParser> TJSONParserClass::Create(AnsiString Text) const {
  return std::make_unique<TJSONParser>(std::move(Text));
}

std::unique_ptr<TParser> TJSONParserClass::CreateStream(TStream* Stream, Int64 Size,
                                                        const Encoding* TextEncoding) const {
  return std::make_unique<TJSONParser>(Stream, Size, TextEncoding);
}

namespace {

// Lexer codes of the symbols the reader knows (the base symbol list).
constexpr Int32 lxPlus = 11;
constexpr Int32 lxLeftBracket = 23;
constexpr Int32 lxRightBracket = 25;

// The first member names that make an object one of the extended forms, in the order tried.
struct TExtendedKey {
  std::string_view Key;
  TNyJSONTag Tag;
};
constexpr TExtendedKey kExtendedKeys[] = {
    {"$oid", jtObjectId},
    {"$numberLong", jtInt64},
    {"$date", jtDateTime},
    {"$regex", jtRegex},
    {"$timestamp", jtTimestamp},
    {"$binary", jtBinary},
    {"$undefined", jtUndefined},
    {"$code", jtJavaCode},
    {"$scope", jtJavaScopeCode},
    {"$minkey", jtMinKey},
    {"$maxkey", jtMaxKey},
    {"$ref", jtDBPointer},
    {"$numberDecimal", jtDecimal128},
};

// Text without a pair of quotes comes back unchanged, so bare words can be used as names and
// strings too. The result is a view into the argument and lives no longer than it does.
std::string_view StripQuotes(std::string_view text) {
  return IsQuotedText(text) ? text.substr(1, text.size() - 2) : text;
}

// The bytes that stop the scan of a double-quoted string.
constexpr std::array<bool, 256> MakeStringStops() {
  std::array<bool, 256> t{};
  t['"'] = t['\\'] = t['\r'] = t['\n'] = true;
  return t;
}
constexpr std::array<bool, 256> kStringStops = MakeStringStops();

constexpr std::array<bool, 256> MakeBlanks() {
  std::array<bool, 256> t{};
  t[' '] = t['\t'] = t['\r'] = t['\n'] = true;
  return t;
}
// The four characters JSON allows as white space. Other control characters are not skipped by the
// fast path.
constexpr std::array<bool, 256> kBlanks = MakeBlanks();

// The first byte from p on (before e) that stops the scan of a string; e when there is none.
// Eight bytes at a time: a byte of a word is a stop when its xor with that stop is zero.
const char* SkipPlainText(const char* p, const char* e) {
  // For each byte of x, (x - ones) & ~x & highs sets the top bit when that byte is zero. A borrow
  // can also mark a byte above a real zero, but never one below it, so the lowest mark is exact.
  // With the first stop in byte 2, the lowest set bit is 23, and 23 >> 3 gives 2.
  constexpr UInt64 ones = 0x0101010101010101ull;
  constexpr UInt64 highs = 0x8080808080808080ull;
  while (e - p >= 8) {
    UInt64 w;
    std::memcpy(&w, p, 8);
    UInt64 hit = 0;
    for (const char stop : {'"', '\\', '\r', '\n'}) {
      const UInt64 x = w ^ (ones * static_cast<Byte>(stop));
      hit |= (x - ones) & ~x & highs;
    }
    if (hit) {
      // The lowest marked byte is the first stop (bytes load lowest first on this target).
      if constexpr (std::endian::native == std::endian::little)
        return p + (std::countr_zero(hit) >> 3);
      // On another byte order the position cannot be read from the mask this way, so the byte loop
      // below finds the stop within these eight bytes.
      break;
    }
    p += 8;
  }
  while (p < e && !kStringStops[static_cast<Byte>(*p)]) ++p;
  // The loop above also handles the last seven bytes or fewer, which are too short for a word
  // load; reading eight there would run past e.
  return p;
}

// A double-quoted string token that its closing quote ends (an unterminated string ends with
// the text, possibly on an escaped quote).
bool IsClosedString(std::string_view text) {
  // An odd run of backslashes in front of the last quote means that the quote is escaped. In "a\"
  // the run is 1, so the string is still open; in "a\\" it is 2, so it is closed. The test i > 1
  // keeps the opening quote out of the count.
  if (!IsQuotedText(text)) return false;
  size_t backslashes = 0;
  for (size_t i = text.size() - 1; i > 1 && text[i - 1] == '\\'; --i) ++backslashes;
  return backslashes % 2 == 0;
}

bool IsBracket(Int32 code, std::string_view text, char open) {
  return code == lcSymbol && text.size() == 1 && text[0] == open;
}

// What a token changes the bracket depth by.
Int32 DepthDelta(Int32 code, std::string_view text) {
  if (code == lxLeftBracket) return 1;
  if (code == lxRightBracket) return -1;
  if (code == lcSymbol && text.size() == 1) {
    if (text[0] == '{') return 1;
    if (text[0] == '}') return -1;
  }
  return 0;
}

// A token of a number that makes it a double: a fraction, an exponent, or a special value.
bool IsDoublePart(std::string_view text) {
  // A number may arrive in several lexemes, and each is tested alone. In 1e5 the exponent comes as
  // the word e5, so its first letter decides; in 1.5 the point is inside the number lexeme.
  if (text.empty()) return false;
  const char first = text[0];
  if (first == 'e' || first == 'E') return true;
  if (first == 'I' || first == 'N') return text == "Infinity" || text == "NaN";
  for (const char c : text)
    if (c == '.') return true;
  return false;
}

// Expects a code point up to 0x10FFFF that is no surrogate; UnescapeInto sees to both. For
// example, 0x20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(AnsiString& out, UInt32 cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<AnsiChar>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<AnsiChar>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<AnsiChar>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<AnsiChar>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<AnsiChar>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<AnsiChar>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<AnsiChar>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<AnsiChar>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<AnsiChar>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<AnsiChar>(0x80 | (cp & 0x3F)));
  }
}

// The four hexadecimal digits after "\u" at text[i], or -1.
Int32 HexUnit(std::string_view text, size_t i) {
  // Six characters are needed, the backslash and the u included. The length test comes first, so
  // an index at or near the end of the text is allowed and gives -1.
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  Int32 v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int d = HexDigitValue(text[k]);
    if (d < 0) return -1;
    v = v << 4 | d;
  }
  return v;
}

}  // namespace

std::unique_ptr<TCustomJSONReader> CreateJSONReader(const TCustomJSONReaderClass* ReaderClass) {
  NY_ASSERT(ReaderClass != nullptr, "HxJson");
  // The cast is unchecked, so ReaderClass must describe a descendant of TCustomJSONReader. The
  // caller owns the new reader.
  return std::unique_ptr<TCustomJSONReader>(static_cast<TCustomJSONReader*>(ReaderClass->Create()));
}

namespace {

// JSONUnescapeText into out, which is emptied first; first is the first backslash.
void UnescapeInto(AnsiString& out, std::string_view Text, size_t first) {
  out.clear();
  out.reserve(Text.size());
  out.append(Text.substr(0, first));
  for (size_t i = first; i < Text.size();) {
    const char c = Text[i];
    // A backslash that is the last character has nothing to escape and is kept as it is.
    if (c != '\\' || i + 1 == Text.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    const char e = Text[i + 1];
    char plain = 0;
    switch (e) {
      case '"':
      case '/':
      case '\\':
        plain = e;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        const Int32 unit = HexUnit(Text, i);
        if (unit < 0) break;
        UInt32 cp = static_cast<UInt32>(unit);
        // Moved on before the low half is looked for, so that HexUnit looks at the escape right
        // after this one.
        i += 6;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          const Int32 low = HexUnit(Text, i);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<UInt32>(low - 0xDC00);
            i += 6;
          } else {
            // A high half without its partner becomes the replacement character. Here i is not
            // moved again, so the escape that follows is still decoded on its own.
            cp = 0xFFFD;
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
        continue;
      }
      default:
        break;
    }
    // Zero can mean "no simple escape" because none of the one-letter escapes stands for the NUL
    // character.
    if (plain) {
      out.push_back(plain);
      i += 2;
    } else {
      // Not an escape: the backslash stays and the next character is read normally.
      out.push_back(c);
      ++i;
    }
  }
}

}  // namespace

AnsiString JSONUnescapeText(std::string_view Text) {
  const size_t first = Text.find('\\');
  if (first == std::string_view::npos) return AnsiString(Text);
  AnsiString out;
  UnescapeInto(out, Text, first);
  return out;
}

// ---- TCustomJSONReader: everything abstract ----

void TCustomJSONReader::BeginRead() {
  AbstractError();
}
void TCustomJSONReader::EndRead() {
  AbstractError();
}
TNyJSONTag TCustomJSONReader::ReadTag() {
  AbstractError();
}
TNyJSONTag TCustomJSONReader::ReadValueTag(TNyJSONTag) {
  AbstractError();
}
Int32 TCustomJSONReader::ReadObjectSize() {
  AbstractError();
}
Int32 TCustomJSONReader::ReadArraySize() {
  AbstractError();
}
void TCustomJSONReader::ReadArrayIndex(AnsiString&) {
  AbstractError();
}
void TCustomJSONReader::ReadAnsiString(AnsiString&, bool, bool, Int32&) {
  AbstractError();
}
void TCustomJSONReader::ReadWideString(WideString&, bool, bool, Int32&) {
  AbstractError();
}
bool TCustomJSONReader::ReadNameSeparator() {
  AbstractError();
}
bool TCustomJSONReader::ReadValueSeparator() {
  AbstractError();
}
void TCustomJSONReader::ReadNumber(AnsiString&, TNyJSONTag&) {
  AbstractError();
}
bool TCustomJSONReader::ReadBoolean() {
  AbstractError();
}
void TCustomJSONReader::ReadObjectId(TJSONObjectId&) {
  AbstractError();
}
void TCustomJSONReader::ReadUndefined() {
  AbstractError();
}
Int32 TCustomJSONReader::ReadInt32() {
  AbstractError();
}
Int64 TCustomJSONReader::ReadInt64() {
  AbstractError();
}
TDateTime TCustomJSONReader::ReadDateTime() {
  AbstractError();
}
Int32 TCustomJSONReader::ReadTimestampTime() {
  AbstractError();
}
Int32 TCustomJSONReader::ReadTimestampIncrement() {
  AbstractError();
}
void TCustomJSONReader::ReadMinMaxKey() {
  AbstractError();
}
void TCustomJSONReader::ReadDBPointerId(TJSONObjectId&) {
  AbstractError();
}
void TCustomJSONReader::ReadRegexOptionsKey() {
  AbstractError();
}
void TCustomJSONReader::ReadRegexEnd() {
  AbstractError();
}
Int32 TCustomJSONReader::ReadJavaScopeCodeBegin() {
  AbstractError();
}
void TCustomJSONReader::ReadJavaCode(AnsiString&, bool&, Int32&) {
  AbstractError();
}
void TCustomJSONReader::ReadJavaCodeEnd() {
  AbstractError();
}
Int32 TCustomJSONReader::ReadBinary(TBytes&, Int32&) {
  AbstractError();
}
Double TCustomJSONReader::ReadDouble() {
  AbstractError();
}
void TCustomJSONReader::ReadDecimal128(AnsiString&) {
  AbstractError();
}
Int64 TCustomJSONReader::GetPosition() {
  AbstractError();
}

// ---- TJSONStreamReader ----

TJSONStreamReader::~TJSONStreamReader() = default;

void TJSONStreamReader::SetStream(TStream* Stream, Int64 Size) {
  // Setting the stream that is already owned must not free it. With another stream the owned one
  // goes, so a caller must not keep using a pointer to it.
  if (Stream != this->Stream) ownedStream_.reset();
  this->Stream = Stream;
  // Reading may start in the middle of a stream. The start is remembered so that GetPosition can
  // report places in the whole stream rather than in the parsed part.
  StreamStart = Stream ? Stream->GetPosition() : 0;
  this->Size = Size;
}

void TJSONStreamReader::TakeStream(std::unique_ptr<TStream> Value) {
  ownedStream_ = std::move(Value);
  Stream = ownedStream_.get();
  // The stream handed over is expected to stand at its beginning. Size is left alone here, so
  // SetText sets it itself.
  StreamStart = 0;
}

// ---- TJSONParser ----

TJSONParser::TJSONParser(AnsiString Text) : TParser(std::move(Text)) {
  InitParser();
}

TJSONParser::TJSONParser(TStream* Stream, Int64 Size, const Encoding* TextEncoding)
    : TParser(Stream, Size, TextEncoding) {
  InitParser();
}

// Called from both constructors of this class, because a base constructor cannot reach a
// descendant's version. The base set-up runs first, so that it does not overwrite the two settings
// made here.
void TJSONParser::InitParser() {
  TParser::InitParser();
  // The lexer of the security library has no keywords: every word is an identifier.
  OmitKeywords = true;
  // Text mode too scans strings through SkipToCharMultiline, which knows the escapes.
  MultilineStrings = true;
}

void TJSONParser::SkipToCharMultiline(AnsiChar Ch) {
  // A backslash escapes the character after it, so a quote after an odd run of backslashes
  // does not end the string. The run of plain characters is scanned in the block directly.
  while (Position <= Limit) {
    const Int64 off = Position - BlockStart;
    // Limit is the last valid position, hence the + 1. With BlockStart 100, BlockSize 50 and Limit
    // 119, only offsets 0 to 19 may be scanned.
    const Int64 end = std::min(BlockSize, Limit - BlockStart + 1);
    if (off >= 0 && off < end) {
      const char* data = Block.data();
      const char* p = data + off;
      const char* e = data + end;
      while (p < e && *p != Ch && *p != '\\' && *p != '\r' && *p != '\n') ++p;
      Position = BlockStart + (p - data);
      if (p == e) {
        // The block ends inside the string: GetChar below reads the next one.
        if (Position > Limit) return;
      }
    }
    const AnsiChar c = GetChar(Position);
    if (Position > Limit) return;
    if (c == Ch) return;
    if (c == '\r' || c == '\n') {
      PassLineBreak(c);
    } else if (c == '\\') {
      // Past the limit the next character counts as 0, so a backslash at the very end moves one
      // step and the loop ends.
      const AnsiChar next = Position + 1 <= Limit ? GetChar(Position + 1) : 0;
      // Only an escaped quote or backslash has to be jumped over. After any other escape one step
      // is enough, and a line break behind a backslash then still reaches PassLineBreak and is
      // counted.
      Position += (next == Ch || next == '\\') ? 2 : 1;
    } else {
      ++Position;
    }
  }
}

// Takes a snapshot, so it must be called after these settings are made and again if one of them
// changes. OmitBlank is not part of it, since it changes while numbers are read, and GetNextToken
// tests it each time.
void TJSONParser::SettingsMade() {
  // Only the set-up of the JSON reader: base classes, quotes kept, no keywords or special quoting.
  cutting_ =
      CharClasses == baseTable_ && QuotedString && OmitKeywords && !QQuoting && !DollarQuoting;
}

// Cuts one lexeme with local pointers and writes no parser field until the lexeme is complete.
// That is why any branch can give up and call general(), which starts again from the same
// Position. Text is a view into the parser's data, not a copy, and tfCut tells the reader that the
// fast path made it.
Int32 TJSONParser::GetNextToken(std::string_view& Text, Byte& Flags) {
  // The library lexer, for what is not cut here.
  const auto general = [&] {
    const Int32 code = GetNextCode();
    Text = CurrText;
    Flags = 0;
    return code;
  };
  const Int64 off = Position - BlockStart;
  const Int64 end = std::min(BlockSize, Limit - BlockStart + 1);
  if (!cutting_ || off < 0 || off >= end) return general();
  const char* const data = Block.data();
  const char* p = data + off;
  const char* const e = data + end;

  // Blanks, counting line breaks as the lexer does (CR LF is one).
  const char* const readingStart = p;
  Int64 lines = 0;
  const char* lineStart = nullptr;
  while (p < e && kBlanks[static_cast<Byte>(*p)]) {
    const char c = *p;
    if (c == ' ' || c == '\t') {
      ++p;
    } else if (c == '\n' || c == '\r') {
      // When the block ends on a CR, it cannot be seen here whether an LF follows, and counting
      // the pair as two breaks would make the line number wrong.
      if (c == '\r' && p + 1 >= e) return general();
      p += (c == '\r' && p[1] == '\n') ? 2 : 1;
      ++lines;
      lineStart = p;
    } else {
      break;
    }
  }
  // Either the block holds nothing but blanks from here on, or blanks are wanted as lexemes of
  // their own, as they are while a number is read. The library lexer handles both.
  if (p == e || (p != readingStart && !OmitBlank)) return general();

  const TParserCharTable& table = *baseTable_;
  const char* const begin = p;
  Int32 code;
  Byte flags = tfCut;
  switch (*p) {
    case ',':
      code = lxComma;
      ++p;
      break;
    case ':':
      code = lxColon;
      ++p;
      break;
    case '[':
      code = lxLeftBracket;
      ++p;
      break;
    case ']':
      code = lxRightBracket;
      ++p;
      break;
    case '{':
    case '}':
      code = lcSymbol;
      ++p;
      break;
    // Signs: one-character symbols of the list, never part of a longer lexeme.
    case '-':
      code = lxMinus;
      ++p;
      break;
    case '+':
      code = lxPlus;
      ++p;
      break;
    case '"':
      // The scan of SkipToCharMultiline, on one line inside the block.
      for (++p;;) {
        p = SkipPlainText(p, e);
        // The string goes on past the block or has no closing quote. A view must lie within one
        // block, so such a string is left to the library lexer.
        if (p >= e) return general();
        const char c = *p;
        if (c == '"') break;
        // A raw line break inside the string has to be counted, which this scan does not do.
        if (c == '\r' || c == '\n') return general();
        if (c == '\\') {
          if (p + 1 >= e) return general();
          // Steps over an escaped quote or backslash as a pair, so in "a\"b" the middle quote does
          // not end the string. The flag tells StringToken that there is something to unescape.
          p += (p[1] == '"' || p[1] == '\\') ? 2 : 1;
          flags |= tfBackslash;
        } else {
          ++p;
        }
      }
      ++p;
      code = lcString;
      break;
    default: {
      const Byte cls = table[static_cast<Byte>(*p)];
      if (cls & ccNumber) {
        ++p;
        while (p < e && (table[static_cast<Byte>(*p)] & ccNumber)) ++p;
        // The separator belongs to the number only when a digit follows. In 1.5 the lexeme is 1.5,
        // while in 1.x it is 1 and the point stays for the next call.
        if (p < e && *p == DecSeparator) {
          if (p + 1 >= e) return general();
          if (table[static_cast<Byte>(p[1])] & ccNumber) {
            p += 2;
            while (p < e && (table[static_cast<Byte>(*p)] & ccNumber)) ++p;
          }
        }
        code = lcNumber;
      } else if (cls & ccAlpha) {
        ++p;
        while (p < e && (table[static_cast<Byte>(*p)] & ccIdentPart)) ++p;
        code = lcIdent;
      } else {
        return general();
      }
      // A run that ends with the block may go on in the next one.
      if (p == e) return general();
      break;
    }
  }

  // The state the lexer step leaves, as InternalGetNext and GetNextCode set it.
  PrevLexemStart = Discarded + LexemStart;
  // The lexeme starts at the old Position, in front of the blanks, while TextStart below marks its
  // first real character. The line fields are copied before the skipped line breaks are added, so
  // they describe the same place.
  LexemStart = Position;
  LexemLineNo = LineNo;
  LexemLineStart = LineStart;
  // Shifts BlockStart; offsets inside Block stay.
  if (Stream && !StoredBlocks.empty()) DiscardStoredBlocks();
  if (lines > 0) {
    LineNo += lines;
    LineStart = BlockStart + (lineStart - data);
  }
  PieceStart = -1;
  // Worked out after the stored blocks are discarded, because that changes BlockStart. An absolute
  // position computed earlier from it would be off.
  TextStart = BlockStart + (begin - data);
  TextLength = p - begin;
  Position = BlockStart + (p - data);
  CurrCode = code;
  // Both from registers: reading one back right after its two halves were stored would stall.
  const std::string_view text(begin, static_cast<size_t>(p - begin));
  CurrText = text;
  Text = text;
  Flags = flags;
  return code;
}

// ---- TJSONTextReader ----

TJSONTextReader::~TJSONTextReader() = default;

// The text is copied into a stream of the reader's own, so the caller's buffer may go away
// afterwards. The position is set back to 0 because writing leaves it at the end.
void TJSONTextReader::SetText(std::string_view Text) {
  auto stream = std::make_unique<TMemoryStream>();
  if (!Text.empty()) stream->WriteBuffer(Text.data(), static_cast<Int64>(Text.size()));
  stream->SetPosition(0);
  TakeStream(std::move(stream));
  Size = -1;
}

// Needs a stream and puts all state back to the start, so a reader can be used again after a
// failed read. The lexeme view is cleared as well, since it pointed into the block of the parser
// that was just released.
void TJSONTextReader::BeginRead() {
  if (!Stream) throw ArgumentException();
  Parser.reset();
  CurrentTag = jtNone;
  pending_ = false;
  depth_ = 0;
  lastDelta_ = 0;
  LexemeCode = lcEnd;
  LexemeText = {};
  lexemeFlags_ = 0;
  Parser = std::make_unique<TJSONParser>(Stream, Size, Encoding::UTF8());
  Parser->KeepQuotes = true;
  Parser->DecimalSeparator = '.';
  // Has to follow the settings above, because it decides from the parser's state whether the fast
  // paths may be used.
  Parser->SettingsMade();
  ArrayEndTags = JSONTagSet({jtArrayEnd});
  InvalidArrayTags = JSONTagSet({jtNone, jtObjectEnd});
}

void TJSONTextReader::EndRead() {
  Parser.reset();
  pending_ = false;
}

// Direct is settled at compile time: true calls Lex itself, false goes by way of NextToken. The
// two give the same result here, as NextToken does nothing but call Lex.
template <bool Direct>
void TJSONTextReader::Advance() {
  if constexpr (Direct)
    Lex();
  else
    NextToken();
}

void TJSONTextReader::NextToken() {
  Lex();
}

inline Int32 TJSONParser::NextLexeme(std::string_view& Text, Byte& Flags) {
  // Half the lexemes of JSON are brackets, commas and colons, which need no scan: cut here with
  // the state GetNextToken leaves, the rest goes there.
  const Int64 off = Position - BlockStart;
  // Besides a position inside the block, this asks that a stream has no stored blocks waiting,
  // since GetNextToken would have to discard those first. A blank in front of the bracket also
  // ends up there, through the default case.
  if (cutting_ && off >= 0 && off < BlockSize && Position <= Limit &&
      (!Stream || StoredBlocks.empty())) {
    const char* const at = Block.data() + off;
    Int32 code;
    switch (*at) {
      case ',':
        code = lxComma;
        break;
      case ':':
        code = lxColon;
        break;
      case '[':
        code = lxLeftBracket;
        break;
      case ']':
        code = lxRightBracket;
        break;
      case '{':
      case '}':
        code = lcSymbol;
        break;
      default:
        return GetNextToken(Text, Flags);
    }
    PrevLexemStart = Discarded + LexemStart;
    LexemStart = Position;
    LexemLineNo = LineNo;
    LexemLineStart = LineStart;
    PieceStart = -1;
    // No blanks were skipped, so the lexeme and its text start at the same place and no line break
    // needs counting.
    TextStart = Position;
    TextLength = 1;
    ++Position;
    CurrCode = code;
    const std::string_view text(at, 1);
    CurrText = text;
    Text = text;
    Flags = tfCut;
    return code;
  }
  return GetNextToken(Text, Flags);
}

inline void TJSONTextReader::Lex() {
  NY_ASSERT(Parser != nullptr, "HxJson");
  // After a step back the lexeme is still in the fields, so it is handed out again without
  // touching the parser. Its depth change is applied again below: reading [ gives depth 1,
  // stepping back gives 0, and reading it again gives 1.
  if (pending_) {
    pending_ = false;
  } else {
    LexemeCode = Parser->NextLexeme(LexemeText, lexemeFlags_);
  }
  lastDelta_ = DepthDelta(LexemeCode, LexemeText);
  depth_ += lastDelta_;
  // Exactly MaxDepth open brackets are still accepted. Checking here bounds the nesting for
  // whoever recurses over the values.
  if (depth_ > MaxDepth) throw JSONException(SJSONTooDeep);
}

// Undoes the last lexeme so that the next Lex gives it again. There is room for one, so two steps
// back in a row do not go back two lexemes; setting lastDelta_ to zero keeps the depth right in
// that case.
void TJSONTextReader::StepBack() {
  depth_ -= lastDelta_;
  lastDelta_ = 0;
  if (LexemeCode == lcEnd) return;
  if (LexemeCode == lcBlank) {
    // Blanks are read only while a number is; they must come back as whatever follows them.
    Parser->Back();
    return;
  }
  pending_ = true;
}

Int64 TJSONTextReader::GetPosition() {
  if (!Parser) return StreamStart;
  // A lexeme that was stepped back over counts as unread, so the position is its start and not the
  // place where the lexer already stands.
  return StreamStart + (pending_ ? Parser->LexemPos() : Parser->CurrPos());
}

TNyJSONTag TJSONTextReader::ReadTag() {
  return TagAhead<false>();
}

// Classifies what comes next and decides how much of it is used up. Strings, numbers and booleans
// are stepped back over, so that their read method finds them whole. Punctuation and null carry
// nothing more and are consumed. An unknown lexeme or the end of the text gives jtNone.
template <bool Direct>
TNyJSONTag TJSONTextReader::TagAhead() {
  if constexpr (Direct)
    TokenStart = TJSONTextReader::GetPosition();
  else
    TokenStart = GetPosition();
  Advance<Direct>();
  TNyJSONTag tag = jtNone;
  switch (LexemeCode) {
    case lcSymbol:
      if (IsBracket(LexemeCode, LexemeText, '{')) {
        tag = jtObject;
        // The kind of an object shows only in its first name. For {"$oid":"..."} the brace and the
        // key are both consumed and the colon is next; for {"a":1} the name is stepped back over
        // and is read as a member.
        Advance<Direct>();
        if (LexemeCode != lcEnd) {
          const std::string_view name = StripQuotes(LexemeText);
          bool matched = false;
          if (!name.empty() && name[0] == '$') {
            for (const TExtendedKey& k : kExtendedKeys) {
              if (SameText(name, k.Key)) {
                tag = k.Tag;
                matched = true;
                break;
              }
            }
          }
          if (!matched) StepBack();
        }
      } else if (IsBracket(LexemeCode, LexemeText, '}')) {
        tag = jtObjectEnd;
      }
      break;
    case lxComma:
      tag = jtComma;
      break;
    case lxColon:
      tag = jtColon;
      break;
    case lxLeftBracket:
      tag = jtArray;
      break;
    case lxRightBracket:
      tag = jtArrayEnd;
      break;
    case lcString:
      // A string without its closing quote leaves the tag at jtNone and is not stepped back over.
      if ((lexemeFlags_ & TJSONParser::tfCut) || IsClosedString(LexemeText)) {
        tag = jtString;
        StepBack();
      }
      break;
    case lxPlus:
    case lxMinus:
    case lcNumber:
      tag = jtNumber;
      StepBack();
      break;
    case lcIdent:
      // These words and null match in any letter case, while NaN and Infinity below must be
      // spelled exactly. Every other bare word is treated as a string.
      if (SameText(LexemeText, "true") || SameText(LexemeText, "false")) {
        tag = jtBoolean;
        StepBack();
      } else if (SameText(LexemeText, "null")) {
        tag = jtNull;
      } else if (LexemeText == "NaN" || LexemeText == "Infinity") {
        // The doubles that have no JSON number form, as the writer writes them.
        tag = jtNumber;
        StepBack();
      } else {
        tag = jtString;
        StepBack();
      }
      break;
    default:
      break;
  }
  CurrentTag = tag;
  return tag;
}

// The tag passed in is ignored: in text the kind of a value shows in the value itself, not ahead
// of its name.
TNyJSONTag TJSONTextReader::ReadValueTag(TNyJSONTag) {
  return ReadTag();
}

void TJSONTextReader::ReadStringToken(AnsiString& Value, bool Unescape) {
  StringToken<false>(Unescape);
  Value.assign(stringView_);
}

// Leaves the result in stringView_, which points either into the lexeme or into unescaped_. It is
// good until the next lexeme or string is read, so callers that keep the text must copy it. At the
// end of the text the result is empty and nothing is raised.
template <bool Direct>
void TJSONTextReader::StringToken(bool Unescape) {
  Advance<Direct>();
  if (LexemeCode == lcEnd) {
    stringView_ = {};
    return;
  }
  // A string the lexer cut is quoted and closed, and it knows whether there are escapes.
  const bool cut = lexemeFlags_ & TJSONParser::tfCut;
  const std::string_view text = cut && LexemeCode == lcString
                                    ? LexemeText.substr(1, LexemeText.size() - 2)
                                    : StripQuotes(LexemeText);
  stringView_ = text;
  // Most strings need no decoding, and this spares them the copy. Without the cut flag the
  // backslash is searched for below instead.
  if (!Unescape || (cut && !(lexemeFlags_ & TJSONParser::tfBackslash))) return;
  const size_t first = text.find('\\');
  if (first == std::string_view::npos) return;
  UnescapeInto(unescaped_, text, first);
  stringView_ = unescaped_;
}

void TJSONTextReader::ReadAnsiString(AnsiString& Value, bool, bool Unescape, Int32& Length) {
  ReadStringToken(Value, Unescape);
  Length = static_cast<Int32>(Value.size());
}

// Length counts the units of the decoded wide string, while ReadAnsiString counts bytes. A single
// é gives 1 here and 2 there.
void TJSONTextReader::ReadWideString(WideString& Value, bool, bool Unescape, Int32& Length) {
  AnsiString text;
  ReadStringToken(text, Unescape);
  Value = UTF8Decode(text);
  Length = static_cast<Int32>(Value.size());
}

bool TJSONTextReader::ReadNameSeparator() {
  return Separator<false>(lxColon);
}

bool TJSONTextReader::ReadValueSeparator() {
  return Separator<false>(lxComma);
}

// Consumes the lexeme only when it is the separator asked for. Otherwise it is put back, so the
// caller can try something else with it.
template <bool Direct>
bool TJSONTextReader::Separator(Int32 code) {
  Advance<Direct>();
  if (LexemeCode == code) return true;
  StepBack();
  return false;
}

void TJSONTextReader::ReadNumber(AnsiString& Text, TNyJSONTag& ValueTag) {
  NumberText<false>(Text, ValueTag);
}

// Joins lexemes until a blank, a comma, a closing bracket or the end, since a sign, the digits and
// an exponent may come separately: -1.5e3 arrives as -, 1.5 and e3. One double part anywhere makes
// the whole number jtDouble.
template <bool Direct>
void TJSONTextReader::NumberText(AnsiString& Text, TNyJSONTag& ValueTag) {
  Text.clear();
  ValueTag = jtInt32;
  // Read while blanks are still skipped, so white space in front of the number does no harm.
  Advance<Direct>();
  if (LexemeCode == lcEnd) throw JSONException(SJSONInvalidNumber);
  struct TRestoreBlanks {
    TJSONParser* parser;
    ~TRestoreBlanks() { parser->OmitBlank = true; }
  } restore{Parser.get()};
  // From here on a blank ends the number; otherwise 1 2 would be joined into 12. The guard above
  // turns skipping on again even when a lexeme raises.
  Parser->OmitBlank = false;
  while (!(LexemeCode == lcEnd || LexemeCode == lcBlank || LexemeCode == lxComma ||
           LexemeCode == lxRightBracket || IsBracket(LexemeCode, LexemeText, '}'))) {
    if (IsDoublePart(LexemeText)) ValueTag = jtDouble;
    Text.append(LexemeText);
    Advance<Direct>();
  }
  // The lexeme that ended the number belongs to the caller. This runs before the guard restores
  // OmitBlank, and StepBack has its own way of giving back a blank.
  if (LexemeCode != lcEnd) StepBack();
}

bool TJSONTextReader::ReadBoolean() {
  return BooleanValue<false>();
}

template <bool Direct>
bool TJSONTextReader::BooleanValue() {
  Advance<Direct>();
  if (LexemeCode == lcEnd) throw JSONException(SJSONInvalidBoolean);
  if (SameText(LexemeText, "true")) return true;
  if (SameText(LexemeText, "false")) return false;
  throw JSONException(SJSONInvalidBoolean);
}

// The comparison is exact, and the lexeme is consumed even when it does not match. The helpers
// below work the same way, so after a failure the reader does not stand where it did before.
void TJSONTextReader::RequireToken(std::string_view text, const char* message) {
  NextToken();
  if (LexemeCode == lcEnd || LexemeText != text) throw JSONException(message);
}

void TJSONTextReader::RequireCode(Int32 code, const char* message) {
  NextToken();
  if (LexemeCode != code) throw JSONException(message);
}

AnsiString TJSONTextReader::RequireString(const char* message) {
  NextToken();
  if (LexemeCode != lcString) throw JSONException(message);
  return AnsiString(StripQuotes(LexemeText));
}

void TJSONTextReader::RequireKey(std::string_view key, const char* message) {
  if (!SameText(RequireString(message), key)) throw JSONException(message);
}

// Starts behind the colon and takes the closing brace as well, so the caller must not look for the
// end of the object again. The other extended forms follow the same pattern.
void TJSONTextReader::ReadObjectId(TJSONObjectId& Id) {
  Id = ObjectIdFromHex(RequireString(SJSONInvalidObjectId));
  RequireToken("}", SJSONInvalidObjectId);
}

void TJSONTextReader::ReadUndefined() {
  NextToken();
  if (LexemeCode != lcIdent || !SameText(LexemeText, "true"))
    throw JSONException(SJSONInvalidUndefined);
  RequireToken("}", SJSONInvalidUndefined);
}

// TagAhead never gives jtInt32 or jtDouble, as plain numbers come out as jtNumber and go through
// ReadNumber. That is why this method and ReadDouble have nothing to read.
Int32 TJSONTextReader::ReadInt32() {
  throw Exception(Format(SJSONFunctionNotOverriden, {"TJSONTextReader.ReadInt32"}));
}

// The number stands in quotes, as in {"$numberLong":"42"}, and must fit into 64 bits with its
// sign.
Int64 TJSONTextReader::ReadInt64() {
  Int64 v = 0;
  if (!TryStrToInt64(RequireString(SJSONInvalidInt64), v)) throw JSONException(SJSONInvalidInt64);
  RequireToken("}", SJSONInvalidInt64);
  return v;
}

TDateTime TJSONTextReader::ReadDateTime() {
  TDateTime v = 0;
  if (!TryStrToDateTime(RequireString(SJSONInvalidDateTime), v, JSONFormatSettings()))
    throw JSONException(SJSONInvalidDateTime);
  RequireToken("}", SJSONInvalidDateTime);
  return v;
}

Int32 TJSONTextReader::ReadTimestampPart(std::string_view key) {
  RequireKey(key, SJSONInvalidTimeStamp);
  RequireCode(lxColon, SJSONInvalidTimeStamp);
  RequireCode(lcNumber, SJSONInvalidTimeStamp);
  // An unsigned 32-bit number, as the binary form holds it; kept as its bit pattern.
  Int64 v = 0;
  if (!TryStrToInt64(LexemeText, v) || v < 0 || v > 0xFFFFFFFFll)
    throw JSONException(SJSONInvalidTimeStamp);
  // 4294967295 is accepted and comes back as -1, so a caller that wants the number must cast it to
  // an unsigned type.
  return static_cast<Int32>(static_cast<UInt32>(v));
}

// Takes the inner brace and the "t" member. The comma behind it must be consumed before
// ReadTimestampIncrement is called, which expects "i" at once.
Int32 TJSONTextReader::ReadTimestampTime() {
  RequireToken("{", SJSONInvalidTimeStamp);
  return ReadTimestampPart("t");
}

Int32 TJSONTextReader::ReadTimestampIncrement() {
  const Int32 v = ReadTimestampPart("i");
  RequireToken("}", SJSONInvalidTimeStamp);
  // The second brace closes the outer object: {"$timestamp":{"t":1,"i":2}} ends with two of them.
  RequireToken("}", SJSONInvalidTimeStamp);
  return v;
}

void TJSONTextReader::ReadMinMaxKey() {
  NextToken();
  if (LexemeCode != lcNumber || LexemeText != "1") throw JSONException(SJSONInvalidKey);
  RequireToken("}", SJSONInvalidKey);
}

// The comma in front of "$id" must already be consumed. ReadObjectId then also takes the brace
// that closes the whole pointer object.
void TJSONTextReader::ReadDBPointerId(TJSONObjectId& Id) {
  RequireKey("$id", SJSONInvalidDBPointer);
  RequireCode(lxColon, SJSONInvalidDBPointer);
  ReadObjectId(Id);
}

void TJSONTextReader::ReadRegexOptionsKey() {
  RequireKey("$options", SJSONInvalidRegex);
  RequireCode(lxColon, SJSONInvalidRegex);
}

void TJSONTextReader::ReadRegexEnd() {
  RequireToken("}", SJSONInvalidRegex);
}

// Unlike the other forms, this one reads the colon after the key itself. With a scope it stops
// behind the scope's opening brace, so the members come next. Without one, ReadTag has already
// consumed the closing brace, so ReadJavaCodeEnd is needed only after a scope.
void TJSONTextReader::ReadJavaCode(AnsiString& Code, bool& HasScope, Int32& Length) {
  HasScope = false;
  RequireCode(lxColon, SJSONInvalidJavaScript);
  ReadStringToken(Code, true);
  Length = static_cast<Int32>(Code.size());
  switch (ReadTag()) {
    case jtComma:
      RequireKey("$scope", SJSONInvalidJavaScript);
      RequireCode(lxColon, SJSONInvalidJavaScript);
      RequireToken("{", SJSONInvalidJavaScript);
      HasScope = true;
      break;
    case jtObjectEnd:
      break;
    default:
      throw JSONException(SJSONInvalidJavaScript);
  }
}

void TJSONTextReader::ReadJavaCodeEnd() {
  RequireToken("}", SJSONInvalidJavaScript);
}

// Reads "AQID","$type":"0"} as the bytes 1, 2, 3 with subtype 0 and returns 3. The subtype is a
// quoted number, and the Subtype argument is set only when everything has been accepted.
Int32 TJSONTextReader::ReadBinary(TBytes& Data, Int32& Subtype) {
  NextToken();
  if (LexemeCode != lcString) throw JSONException(SJSONInvalidBinary);
  // The decoder skips the quotes, which are outside its alphabet.
  Data = TBase64::Decode(TBytes(LexemeText.begin(), LexemeText.end()));
  RequireCode(lxComma, SJSONInvalidBinary);
  RequireKey("$type", SJSONInvalidBinary);
  RequireCode(lxColon, SJSONInvalidBinary);
  Int32 subtype = 0;
  // The subtype is one byte in the binary form; a larger number would be cut silently.
  if (!TryStrToInt(RequireString(SJSONInvalidBinary), subtype) || subtype < 0 || subtype > 255)
    throw JSONException(SJSONInvalidBinary);
  RequireToken("}", SJSONInvalidBinary);
  Subtype = subtype;
  return static_cast<Int32>(Data.size());
}

Double TJSONTextReader::ReadDouble() {
  throw Exception(Format(SJSONFunctionNotOverriden, {"TJSONTextReader.ReadDouble"}));
}

void TJSONTextReader::ReadDecimal128(AnsiString& Text) {
  ReadStringToken(Text, true);
  // Longer text is shortened to its first 43 bytes without an error.
  if (Text.size() > 43) Text.resize(43);
  RequireToken("}", SJSONInvalidDecimal128);
}

// Depth starts at 1 for an object or array because ReadTag has already consumed its opening
// bracket. After the tag of [1,[2]] the depth goes 1, 2, 1, 0 and the loop ends. CurrentTag
// follows the commas and closing brackets passed on the way.
void TJSONTextReader::SkipValue() {
  Int32 depth = (CurrentTag == jtObject || CurrentTag == jtArray) ? 1 : 0;
  for (;;) {
    NextToken();
    if (LexemeCode == lcEnd) return;
    const bool open = LexemeCode == lxLeftBracket || IsBracket(LexemeCode, LexemeText, '{');
    const bool close = LexemeCode == lxRightBracket || IsBracket(LexemeCode, LexemeText, '}');
    if (open) {
      ++depth;
    } else if (close) {
      CurrentTag = LexemeCode == lxRightBracket ? jtArrayEnd : jtObjectEnd;
      if (depth == 0) {
        // At depth 0 this bracket closes the container around the skipped value, so it is left for
        // the caller, as is the comma below.
        StepBack();
        return;
      }
      if (--depth == 0) return;
    } else if (LexemeCode == lxComma) {
      CurrentTag = jtComma;
      if (depth == 0) {
        StepBack();
        return;
      }
    }
  }
}

// The direct forms the deserializer calls.
template TNyJSONTag TJSONTextReader::TagAhead<true>();
// The template bodies exist only in this file, so a direct form used from another file needs its
// instantiation here, or the program does not link.
template void TJSONTextReader::StringToken<true>(bool);
template void TJSONTextReader::NumberText<true>(AnsiString&, TNyJSONTag&);
template bool TJSONTextReader::Separator<true>(Int32);
template bool TJSONTextReader::BooleanValue<true>();
