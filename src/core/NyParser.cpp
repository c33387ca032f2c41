// The table-driven lexer: lexeme lists, character tables and the lexer step.

#include "core/NyParser.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "rtl/FormatSettings.h"
#include "rtl/SysUtils.h"

// Turns text into coded lexemes by way of byte-indexed class tables and hashed word lists. A
// reading runs from GetNextCode to InternalGetNext, which passes blanks and comments, chooses a
// scanner by the class of the first character and leaves the text range in TextStart and
// TextLength; GetNextCode then makes the view and looks identifiers up as keywords. The search
// methods repeat that step, and Back rewinds it from the saved start and line fields. InitParser
// must have installed the table and lists before the first reading. The lists build their lookup
// index at the first search and drop it when they change.
NY_CLASS_IMPL(TLexemList, TIntValueStringList)
NY_CLASS_IMPL(TClauseList, TList)
NY_PARSER_CLASS_IMPL(TParser, TObject)

namespace {

// FNV-1a of the text with "a" to "z" upper-cased.
inline UInt32 HashUpper(std::string_view text) {
  // Only the case folding departs from plain FNV-1a. BuildIndex and FindLexem both hash through
  // here, so "and" and "AND" reach the same slot; a change to the folding must be made in
  // EqualUpper too.
  UInt32 h = 2166136261u;
  for (AnsiChar c : text) {
    h ^= static_cast<Byte>(AsciiUpper(c));
    h *= 16777619u;
  }
  return h;
}

// text with "a" to "z" upper-cased equals the text.size() bytes at entry.
inline bool EqualUpper(std::string_view text, const char* entry) {
  // Only text is folded, so an entry holding lower-case letters can never match. The entry must
  // have at least text.size() bytes, which FindLexem ensures by comparing lengths first.
  for (size_t i = 0; i < text.size(); ++i)
    if (AsciiUpper(text[i]) != entry[i]) return false;
  return true;
}

// Compares text, upper-cased in "a" to "z", with an entry (bytes as unsigned values).
int CompareUpper(std::string_view text, std::string_view entry) {
  // A common prefix orders the shorter text first: "AN" against "AND" gives -1.
  const size_t n = std::min(text.size(), entry.size());
  for (size_t i = 0; i < n; ++i) {
    const Byte a = static_cast<Byte>(AsciiUpper(text[i]));
    const Byte b = static_cast<Byte>(entry[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  if (text.size() == entry.size()) return 0;
  return text.size() < entry.size() ? -1 : 1;
}

// Quote characters carry ccSymbol besides their quote class, because InternalGetNext rejects a
// non-symbol before it tests for quotes. "$" continues an identifier but does not begin one, so
// "a$b" is one lexeme while a leading "$" is a symbol. Control characters other than tab, CR, LF
// and 127 get no class and make the lexer raise.
constexpr TParserCharTable MakeBaseTable() {
  TParserCharTable t{};
  t[' '] |= ccSpace;
  t['\t'] |= ccSpace;
  t['\r'] |= ccLineBreak;
  t['\n'] |= ccLineBreak;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= ccAlpha | ccIdentPart;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= ccAlpha | ccIdentPart;
  t['_'] |= ccAlpha | ccIdentPart;
  for (int c = 128; c <= 255; ++c) t[c] |= ccAlpha | ccIdentPart;
  for (int c = '0'; c <= '9'; ++c) t[c] |= ccNumber | ccIdentPart;
  t['$'] |= ccIdentPart;
  for (int c = 33; c <= 47; ++c) t[c] |= ccSymbol;
  for (int c = 58; c <= 64; ++c) t[c] |= ccSymbol;
  for (int c = 91; c <= 94; ++c) t[c] |= ccSymbol;
  t[96] |= ccSymbol;
  for (int c = 123; c <= 127; ++c) t[c] |= ccSymbol;
  t['"'] |= ccStringQuote;
  t['\''] |= ccStringQuote;
  return t;
}

constexpr TParserCharTable MakeSQLTable() {
  TParserCharTable t = MakeBaseTable();
  t['#'] |= ccAlpha | ccIdentPart;
  t['$'] |= ccAlpha | ccIdentPart;
  // Only the string class is taken away; the double quote stays a symbol character so that it
  // still reaches the quote tests.
  t['"'] &= static_cast<Byte>(~ccStringQuote);
  t['"'] |= ccIdentQuote;
  return t;
}

constexpr TParserCharTable kBaseTable = MakeBaseTable();
constexpr TParserCharTable kSQLTable = MakeSQLTable();

std::unique_ptr<TLexemList> MakeList(std::initializer_list<std::pair<const char*, Int32>> items) {
  auto list = std::make_unique<TLexemList>();
  for (const auto& [text, code] : items) list->Add(text, code);
  // Sorting comes before the list is handed out, because lookups answer list positions and a later
  // reordering would change what they refer to.
  list->Sort();
  return list;
}

}  // namespace

// ---- process-wide lists and tables ----

const TParserCharTable& BaseParserCharTable() {
  return kBaseTable;
}

const TParserCharTable& SQLParserCharTable() {
  return kSQLTable;
}

const TLexemList* BaseSymbolLexems() {
  static const std::unique_ptr<TLexemList> list = [] {
    auto l = std::make_unique<TLexemList>();
    // Codes follow byte order: 33 to 47 give 1 to 15, 58 to 64 give 16 to 22, and 91 to 96 give 23
    // to 28, so "(" (40) is 8. Sorting moves entries, but each keeps its code. "_" holds 27
    // although the base table classes it as a letter.
    Int32 code = 1;
    auto addRange = [&](int from, int to) {
      for (int c = from; c <= to; ++c) l->Add(std::string_view(AnsiString(1, AnsiChar(c))), code++);
    };
    addRange(33, 47);
    addRange(58, 64);
    addRange(91, 96);
    l->Sort();
    return l;
  }();
  return list.get();
}

const TLexemList* BaseKeywordLexems() {
  static const std::unique_ptr<TLexemList> list =
      MakeList({{"AND", lxBaseAND}, {"NOT", lxBaseNOT}, {"OR", lxBaseOR}});
  return list.get();
}

// ---- TLexemList ----

TLexemList::~TLexemList() {
  // The index hangs on a raw atomic pointer, so it has to be deleted explicitly.
  DropIndex();
}

// The index stores list positions and copies of the texts, both of which a change can make stale;
// the next lookup builds a new one.
void TLexemList::Changed() {
  DropIndex();
}

void TLexemList::DropIndex() {
  // The lock keeps a drop from falling between BuildIndex's check for an existing index and its
  // store of a new one.
  std::lock_guard<TCriticalSection> guard(IndexLock);
  delete LengthIndex.exchange(nullptr, std::memory_order_acq_rel);
}

const TLexemList::TLengthIndex* TLexemList::BuildIndex() const {
  std::lock_guard<TCriticalSection> guard(IndexLock);
  // Another thread may have built the index while this one waited for the lock; its result is used
  // instead of a second one.
  if (TLengthIndex* existing = LengthIndex.load(std::memory_order_acquire)) return existing;
  auto index = std::make_unique<TLengthIndex>();
  // Element 0 exists even for an empty list, which makes MaxLength 0 and lets lookups compare
  // against Entries.size() without a special case.
  index->Entries.resize(1);
  index->Single.fill(-1);
  index->FirstByLength.fill(0);
  // The slot count is a power of two, so Mask can replace a division, and at least four times the
  // entry count, so a probe always meets an empty slot and ends. For example, 3 entries need 12
  // and get 16 slots; 53 need 212 and get 256.
  size_t slots = 8;
  while (slots < 4 * static_cast<size_t>(GetCount())) slots *= 2;
  index->Slots.resize(slots);
  index->Mask = static_cast<UInt32>(slots - 1);
  for (Integer i = 0; i < GetCount(); ++i) {
    const std::string& text = ItemList[i]->Str;
    const size_t len = text.size();
    // An empty text has no first byte to index by and is never found.
    if (len == 0) continue;
    if (index->Entries.size() < len + 1) index->Entries.resize(len + 1);
    index->Entries[len].push_back(i);
    // "AND" sets bit 3 of the element for "A". Shifting a 64-bit value by 64 or more is undefined,
    // so longer texts set no bit and FindLexem skips this filter for them.
    index->FirstByLength[static_cast<Byte>(text[0])] |= len < 64 ? UInt64(1) << len : 0;
    if (len == 1) {
      // One-character texts live only in Single, where the first of equal texts is kept; they take
      // no hash slot.
      if (index->Single[static_cast<Byte>(text[0])] < 0)
        index->Single[static_cast<Byte>(text[0])] = i;
      continue;
    }
    // The first of equal texts wins.
    const UInt32 hash = HashUpper(text);
    UInt32 slot = hash & index->Mask;
    bool present = false;
    // Linear probing: a used slot that holds another text sends the search to the next one,
    // wrapping at the end through Mask.
    for (; index->Slots[slot].Index >= 0; slot = (slot + 1) & index->Mask) {
      const THashSlot& s = index->Slots[slot];
      if (s.Hash == hash && s.Length == len && index->Pool.compare(s.Offset, s.Length, text) == 0) {
        present = true;
        break;
      }
    }
    if (present) continue;
    // The offset is the pool size before the text is appended below, and so the place where the
    // text will start.
    index->Slots[slot] = {hash, i, static_cast<UInt32>(index->Pool.size()),
                          static_cast<UInt32>(len)};
    index->Pool += text;
  }
  index->MaxLength = static_cast<Integer>(index->Entries.size()) - 1;
  TLengthIndex* built = index.release();
  // The release store pairs with the acquire loads in the lookups: a thread that sees the pointer
  // without taking the lock also sees the finished contents.
  LengthIndex.store(built, std::memory_order_release);
  return built;
}

const std::vector<Int32>* TLexemList::GetIndexEntry(Integer length) const {
  const TLengthIndex* index = LengthIndex.load(std::memory_order_acquire);
  if (!index) index = BuildIndex();
  if (length <= 0 || static_cast<size_t>(length) >= index->Entries.size()) return nullptr;
  // Unlike the hash, this list includes every entry with an equal text. The vector belongs to the
  // index, so the returned pointer dies with the next change of the list.
  const std::vector<Int32>& entry = index->Entries[static_cast<size_t>(length)];
  return entry.empty() ? nullptr : &entry;
}

Integer TLexemList::MaxLength() const {
  const TLengthIndex* index = LengthIndex.load(std::memory_order_acquire);
  if (!index) index = BuildIndex();
  return index->MaxLength;
}

Integer TLexemList::FindLexem(std::string_view text) const {
  const TLengthIndex* index = LengthIndex.load(std::memory_order_acquire);
  if (!index) index = BuildIndex();
  const size_t len = text.size();
  // The tests run from cheapest to dearest, and this one also guards the access to Entries[len]
  // below. With the base keywords, "xyz" fails at the first-byte bits, while "any" passes them,
  // since "AND" also has three letters and begins with "A", and is settled by the hash slots.
  if (len == 0 || len >= index->Entries.size()) return -1;
  if (len == 1) return index->Single[static_cast<Byte>(AsciiUpper(text[0]))];
  if (len < 64 && !(index->FirstByLength[static_cast<Byte>(AsciiUpper(text[0]))] >> len & 1))
    return -1;
  if (index->Entries[len].empty()) return -1;
  const UInt32 hash = HashUpper(text);
  // An empty slot proves the word absent, because slots are never emptied one by one; the whole
  // index is replaced instead.
  for (UInt32 slot = hash & index->Mask; index->Slots[slot].Index >= 0;
       slot = (slot + 1) & index->Mask) {
    const THashSlot& s = index->Slots[slot];
    if (s.Hash == hash && s.Length == len && EqualUpper(text, index->Pool.data() + s.Offset))
      return s.Index;
  }
  return -1;
}

// ---- TClauseList ----

TClauseList::TClauseList(std::initializer_list<Int32> codes) {
  for (Int32 code : codes) Add(code);
}

Int32 TClauseList::GetItem(int index) const {
  // Codes are kept in the pointer values of TList, not behind them. Going through intptr_t keeps
  // the sign, so negative codes come back unchanged.
  return static_cast<Int32>(reinterpret_cast<intptr_t>(Items(index)));
}

void TClauseList::SetItem(int index, Int32 code) {
  SetItems(index, reinterpret_cast<void*>(static_cast<intptr_t>(code)));
}

int TClauseList::Add(Int32 code) {
  return TList::Add(reinterpret_cast<void*>(static_cast<intptr_t>(code)));
}

int TClauseList::IndexOf(Int32 code) const {
  return TList::IndexOf(reinterpret_cast<void*>(static_cast<intptr_t>(code)));
}

// ---- TParserClass ----

std::unique_ptr<TParser> TParserClass::Create(AnsiString) const {
  // The plain metaclass has no lexer to construct; TParserClassOf overrides both creation methods
  // for a concrete class.
  AbstractError();
}

std::unique_ptr<TParser> TParserClass::CreateStream(TStream*, Int64, const Encoding*) const {
  AbstractError();
}

// ---- TParser: construction ----

TParser::TParser(AnsiString Text) {
  SetText(std::move(Text));
  InitParser();
}

TParser::~TParser() = default;

void TParser::InitParser() {
  SymbolLexems = BaseSymbolLexems();
  KeywordLexems = BaseKeywordLexems();
  CharClasses = &kBaseTable;
  CommentBegin = "/*";
  CommentEnd = "*/";
  DecSeparator = DefaultFormatSettings().DecimalSeparator;
  // A second run, as in a descendant's constructor, puts these three options back to their
  // defaults; others, such as OmitComment and MultilineStrings, keep their values.
  OmitBlank = true;
  Uppercase = true;
  QuotedString = false;
  ToBegin();
}

void TParser::ToBegin() {
  // The amount subtracted is what has been taken from the stream so far: with Discarded 1000,
  // BlockStart 501 and BlockSize 200 it is 1700. Before the first block it is 0, so running
  // InitParser twice loses nothing.
  if (Stream) {
    // The counters restart over what the stream still holds.
    CharCount -= Discarded + BlockStart - 1 + BlockSize;
    if (CharCount < 0) CharCount = 0;
    StoredBlocks.clear();
    BlockSize = 0;
  }
  Position = LexemStart = PrevLexemStart = LineStart = LexemLineStart = BlockStart = 1;
  LineNo = LexemLineNo = Discarded = 0;
  // In text mode Limit stays as SetText left it, since Block still holds the whole text.
  if (Stream) SetLimitFromCharCount();
  CurrCode = lcBlank;
  CurrText = {};
}

void TParser::SetText(AnsiString Text) {
  // The stream must be cleared before ToBegin runs, which would otherwise adjust the new text's
  // counters as if they belonged to a stream. Replacing Block also ends the views into the old
  // text.
  Stream = nullptr;
  StoredBlocks.clear();
  Block = std::move(Text);
  BlockSize = static_cast<Int64>(Block.size());
  Limit = BlockSize;
  CharCount = BlockSize;
  ToBegin();
}

// ---- character classes ----

bool TParser::IsSymbol(AnsiChar Ch) const {
  return CharClassOf(Ch) & ccSymbol;
}

bool TParser::IsAlpha(AnsiChar Ch) const {
  return CharClassOf(Ch) & ccAlpha;
}

bool TParser::IsNumber(AnsiChar Ch) const {
  return CharClassOf(Ch) & ccNumber;
}

bool TParser::IsStringQuote(AnsiChar Ch) const {
  return CharClassOf(Ch) & ccStringQuote;
}

bool TParser::IsIdentQuote(AnsiChar Ch) const {
  return CharClassOf(Ch) & ccIdentQuote;
}

bool TParser::IsInlineComment(AnsiChar Ch, Int64 Pos) {
  return Ch == '/' && Pos + 1 <= Limit && GetChar(Pos + 1) == '/';
}

bool TParser::IsCommentBegin(AnsiChar Ch) {
  const Int64 len = static_cast<Int64>(CommentBegin.size());
  // An empty CommentBegin turns block comments off. The length test rejects a delimiter cut by the
  // end: "/" at position 10 with Limit 10 would need position 11.
  if (len == 0 || CommentBegin[0] != Ch || Position + len - 1 > Limit) return false;
  return Follows(CommentBegin, Position);
}

// ---- characters and ranges ----

AnsiChar TParser::GetCharSlow(Int64 p) {
  if (!Stream) return 0;
  // One block may not reach p, so blocks are read until one does. Limit is tested again after
  // each, because GetChar checked it only before the reading.
  while (p >= BlockStart + BlockSize) {
    if (!ReadNextBlock()) return 0;
    if (p > Limit) return 0;
  }
  if (p < BlockStart) return GetStoredChar(p);
  return Block[static_cast<size_t>(p - BlockStart)];
}

bool TParser::Follows(std::string_view s, Int64 pos) {
  // Positions past Limit read as 0 and so fail to match ordinary text. An empty s answers false,
  // which keeps an empty delimiter from matching everywhere.
  for (size_t i = 0; i < s.size(); ++i)
    if (GetChar(pos + static_cast<Int64>(i)) != s[i]) return false;
  return !s.empty();
}

bool TParser::RangeEquals(Int64 a, Int64 b, Int64 count) {
  for (Int64 i = 0; i < count; ++i)
    if (GetChar(a + i) != GetChar(b + i)) return false;
  return true;
}

std::string_view TParser::TextViewSlow(Int64 Start, Int64 Count) {
  if (Count <= 0) return {};
  // The range begins in a stored block (stream mode).
  viewBuffer_.clear();
  viewBuffer_.reserve(static_cast<size_t>(Count));
  Int64 blockFirst = 1;
  Int64 need = Count;
  Int64 at = Start;
  // With stored blocks of 100 and 100 characters and the current one starting at 201, a range of
  // 20 from 190 takes 11 from the second stored block and the other 9 from Block. Characters no
  // longer held are left out, so the view can be shorter than Count.
  for (const AnsiString& stored : StoredBlocks) {
    const Int64 len = static_cast<Int64>(stored.size());
    if (need > 0 && at >= blockFirst && at < blockFirst + len) {
      const Int64 take = std::min(need, blockFirst + len - at);
      viewBuffer_.append(stored, static_cast<size_t>(at - blockFirst), static_cast<size_t>(take));
      at += take;
      need -= take;
    }
    blockFirst += len;
  }
  if (need > 0 && at >= BlockStart && at < BlockStart + BlockSize) {
    const Int64 take = std::min(need, BlockStart + BlockSize - at);
    viewBuffer_.append(Block, static_cast<size_t>(at - BlockStart), static_cast<size_t>(take));
  }
  return viewBuffer_;
}

Integer TParser::FindLexem(Int64 Start, Int64 Count, const TLexemList* List) {
  // Ranges longer than any entry are refused before TextView, which might have to copy them
  // together from several blocks.
  if (!List || Count <= 0 || Count > List->MaxLength()) return -1;
  return List->FindLexem(TextView(Start, Count));
}

AnsiChar TParser::AdvanceWhileSlow(Byte mask) {
  // Past the end of the current block: one character through GetChar (which reads the next
  // block), then the new block directly.
  const TParserCharTable& table = *CharClasses;
  for (;;) {
    // A run that reaches the end of a text also arrives here, as AdvanceInBlock answers false when
    // its block runs out. The 0 returned has no class in the shown tables, so the callers' class
    // tests fail on it.
    if (Position > Limit) return 0;
    const AnsiChar c = GetChar(Position);
    if (!(table[static_cast<Byte>(c)] & mask)) return c;
    ++Position;
    AnsiChar stop;
    if (AdvanceInBlock(mask, stop)) return stop;
  }
}

AnsiChar TParser::PassBlanks(AnsiChar ch) {
  for (;;) {
    // ch must be the character at Position. For two spaces, CR LF, a tab and "x", Position goes 1,
    // 3, 5, 6, LineNo grows by one and "x" is returned. Breaks are passed singly so that each is
    // counted.
    const Byte cls = CharClassOf(ch);
    if (cls & ccSpace) {
      ++Position;
      ch = AdvanceWhile(ccSpace);
    } else if (cls & ccLineBreak) {
      PassLineBreak(ch);
      ch = GetChar(Position);
    } else {
      return ch;
    }
  }
}

// ---- the lexer step ----

void TParser::ScanLineComment() {
  // PieceStart marks a piece being scanned but not yet added to the lexeme; AppendToLexem sets it
  // back to -1.
  PieceStart = Position;
  const Int64 start = Position;
  while (Position <= Limit) {
    const AnsiChar c = GetChar(Position);
    // The line break is left unread, so that the next pass over blanks counts the line.
    if (c == '\r' || c == '\n') break;
    ++Position;
  }
  AppendToLexem(start, Position - start);
}

void TParser::ScanBlockComment() {
  PieceStart = Position;
  const Int64 start = Position;
  const Int64 endLen = static_cast<Int64>(CommentEnd.size());
  const AnsiChar endFirst = endLen > 0 ? CommentEnd[0] : 0;
  // The search for the end starts at the first character of the comment begin itself.
  while (Position <= Limit) {
    const AnsiChar c = GetChar(Position);
    if (c == '\r' || c == '\n') {
      PassLineBreak(c);
      continue;
    }
    // Without a closing delimiter, or with an empty CommentEnd, the comment runs to the end of the
    // text.
    if (endLen > 0 && c == endFirst && Follows(CommentEnd, Position)) {
      Position += endLen;
      break;
    }
    ++Position;
  }
  AppendToLexem(start, Position - start);
}

void TParser::ScanQuoted(AnsiChar quote, bool keepQuotes) {
  // AppendToLexem keeps only the first start and adds up the lengths, so pieces must be adjacent
  // and added in order. Without quotes, 'ab' at position 1 gives start 2 and length 2, and
  // Position ends at 5.
  if (keepQuotes) AppendToLexem(Position, 1);
  ++Position;
  const Int64 start = Position;
  PieceStart = start;
  SkipToChar(quote);
  AppendToLexem(start, Position - start);
  if (Position <= Limit) {
    if (keepQuotes) AppendToLexem(Position, 1);
    ++Position;
  }
}

void TParser::ScanQQuoted(Int64 formStart) {
  const AnsiChar quote = GetChar(Position);
  ++Position;
  if (Position <= Limit) {
    const AnsiChar open = GetChar(Position);
    AnsiChar closer = open;
    switch (open) {
      case '(':
        closer = ')';
        break;
      case '<':
        closer = '>';
        break;
      case '[':
        closer = ']';
        break;
      case '{':
        closer = '}';
        break;
      default:
        break;
    }
    ++Position;
    while (Position <= Limit) {
      const AnsiChar c = GetChar(Position);
      // A closer ends the string only when the quote follows it directly, so both characters may
      // appear alone in the body. An opening character without a partner closes itself, as in
      // q'!it's!'.
      if (c == closer && GetChar(Position + 1) == quote) {
        Position += 2;
        break;
      }
      // Line breaks are counted here whatever MultilineStrings says, as this scan does not use
      // SkipToChar.
      if (c == '\r' || c == '\n')
        PassLineBreak(c);
      else
        ++Position;
    }
  }
  // The form has three characters before the body and two after it: q'[it's]' is 9 long, so the
  // text starts at offset 3 and has 4 characters. An empty body, 5 in all, adds nothing.
  const Int64 formLen = Position - formStart;
  if (QuotedString)
    AppendToLexem(formStart, formLen);
  else if (formLen > 5)
    AppendToLexem(formStart + 3, formLen - 5);
}

void TParser::ScanDollarQuoted() {
  if (QuotedString) AppendToLexem(Position, 1);
  ++Position;
  const Int64 tagStart = Position;
  PieceStart = tagStart;
  SkipToChar('$');
  const Int64 tagLen = Position - tagStart;
  if (QuotedString) AppendToLexem(tagStart, tagLen);
  if (Position > Limit) return;
  if (QuotedString) AppendToLexem(Position, 1);
  ++Position;
  Int64 mark = Position;
  // Each "$" may begin the closing tag, so one that ends a failed candidate is tried again as the
  // start of the next. In $t$a$b$t$ the candidate "b" fails, mark moves to position 7, and "t"
  // then matches.
  for (;;) {
    const Int64 bodyStart = Position;
    PieceStart = bodyStart;
    SkipToChar('$');
    AppendToLexem(bodyStart, Position - bodyStart);
    mark = Position;
    bool match = false;
    if (Position <= Limit) {
      AppendToLexem(Position, 1);
      ++Position;
      const Int64 candStart = Position;
      PieceStart = candStart;
      SkipToChar('$');
      const Int64 candLen = Position - candStart;
      AppendToLexem(candStart, candLen);
      // Tags are compared exactly, case included; an empty tag, as in $$a$$, matches an empty
      // candidate.
      match = candLen == tagLen && RangeEquals(candStart, tagStart, tagLen);
    }
    if (match || Position > Limit) break;
  }
  if (Position <= Limit) {
    if (QuotedString)
      AppendToLexem(Position, 1);
    else
      TextLength -= Position - mark;
    ++Position;
  }
}

Int32 TParser::ScanSymbol() {
  const Int64 start = Position;
  const Integer maxLength = SymbolLexems ? SymbolLexems->MaxLength() : 0;
  Integer best = -1;
  Int64 bestEnd = start + 1;
  // The longest entry wins, so the scan goes on past a match, and also past a prefix that is no
  // entry, while symbol characters follow and the greatest entry length allows.
  for (;;) {
    AppendToLexem(Position, 1);
    ++Position;
    const Integer index = FindLexem(start, Position - start, SymbolLexems);
    if (index >= 0) {
      best = index;
      bestEnd = Position;
    }
    if (!(Position - start < maxLength && IsSymbol(GetChar(Position)))) break;
  }
  // Characters read beyond the best match are given back. With "<" and "<=>" in the list, the text
  // "<=5" is read as far as "<=" but yields "<". With no match at all, one character is consumed
  // as lcSymbol.
  Position = bestEnd;
  TextStart = start;
  TextLength = bestEnd - start;
  if (best < 0) return lcSymbol;
  CurrText = SymbolLexems->EntryText(best);
  return SymbolLexems->EntryCode(best);
}

Int32 TParser::InternalGetNext() {
  // The start is made absolute before LexemStart is overwritten, so later dropping of stored
  // blocks does not shift it.
  PrevLexemStart = Discarded + LexemStart;
  // This is taken before blanks and comments are skipped, so Back returns to a point in front of
  // them.
  LexemStart = Position;
  LexemLineNo = LineNo;
  LexemLineStart = LineStart;
  if (Stream) DiscardStoredBlocks();
  PieceStart = -1;
  TextStart = -1;
  TextLength = 0;

  AnsiChar ch;
  for (;;) {
    if (Position > Limit) return lcEnd;
    ch = GetChar(Position);
    TextStart = -1;
    TextLength = 0;
    PieceStart = Position;
    const Int64 blankStart = Position;
    ch = PassBlanks(ch);
    if (Position != blankStart) {
      AppendToLexem(blankStart, Position - blankStart);
      if (!OmitBlank) return lcBlank;
    } else {
      PieceStart = -1;
    }
    // Blanks skipped at the end stay in the text range, so CurrText can be non-empty with lcEnd;
    // the code, not an empty text, signals the end.
    if (Position > Limit) return lcEnd;
    TextStart = -1;
    TextLength = 0;
    bool comment = false;
    // Comments are tested before lexemes because their first characters can also be symbols, "/"
    // for one.
    if (!DisableInlineComment && IsInlineComment(ch, Position)) {
      comment = true;
      ScanLineComment();
      ch = GetChar(Position);
    }
    if (IsCommentBegin(ch)) {
      comment = true;
      ScanBlockComment();
    }
    if (!comment) break;
    if (!OmitComment) return lcComment;
  }

  // Skipped blanks or comments have filled the range, so it starts afresh for the lexeme itself.
  TextStart = -1;
  TextLength = 0;
  if (IsAlpha(ch)) {
    const Int64 start = Position;
    ++Position;
    const AnsiChar next = AdvanceWhile(ccIdentPart);
    // Only a lone q directly before a string quote opens this form; in seq'a' the word stays an
    // identifier.
    if (QQuoting && Position - start == 1 && (ch == 'q' || ch == 'Q') && IsStringQuote(next)) {
      ScanQQuoted(start);
      return lcString;
    }
    AppendToLexem(start, Position - start);
    return lcIdent;
  }
  if (IsNumber(ch)) {
    const Int64 start = Position;
    ++Position;
    const AnsiChar c = AdvanceWhile(ccNumber);
    // The separator joins the number only when a digit follows: "1.25" is one lexeme, while "1."
    // leaves the point for the next reading. Signs and exponents are not taken, so "1e5" gives a
    // number and an identifier.
    if (c == DecSeparator && Position + 1 <= Limit &&
        (CharClassOf(GetChar(Position + 1)) & ccNumber)) {
      Position += 2;
      AdvanceWhile(ccNumber);
    }
    AppendToLexem(start, Position - start);
    return lcNumber;
  }
  // Position still stands on the character when this raises, so reading again raises again.
  if (!IsSymbol(ch)) {
    const Byte b = static_cast<Byte>(ch);
    throw Exception("Parser: The unknown symbol $" + IntToHex(b, 2) + "  '" + AnsiString(1, ch) +
                    "'");
  }
  if (IsStringQuote(ch)) {
    ScanQuoted(ch, QuotedString);
    return lcString;
  }
  if (IsIdentQuote(ch)) {
    // Identifier quotes are kept whatever QuotedString says. The keyword lookup therefore sees
    // "ORDER" with its quotes and does not take it for the keyword.
    ScanQuoted(ch, true);
    return lcIdent;
  }
  // A digit after "$" rules out a dollar-quoted string, so "$1" goes on to ScanSymbol.
  if (DollarQuoting && ch == '$' && Position < Limit && !IsNumber(GetChar(Position + 1))) {
    ScanDollarQuoted();
    return lcString;
  }
  return ScanSymbol();
}

void TParser::SkipToChar(AnsiChar Ch) {
  // The direct search below does not look at line breaks, so in text mode without MultilineStrings
  // the breaks inside a string do not raise LineNo.
  if (MultilineStrings || Stream) {
    SkipToCharMultiline(Ch);
    return;
  }
  if (Position > Limit) return;
  const Int64 off = Position - BlockStart;
  const Int64 end = std::min(BlockSize, Limit - BlockStart + 1);
  if (off >= 0 && off < end) {
    const void* found = std::memchr(Block.data() + off, static_cast<unsigned char>(Ch),
                                    static_cast<size_t>(end - off));
    // When nothing is found, Position ends just past the text, which callers recognise as an
    // unclosed string by comparing it with Limit.
    Position =
        found ? BlockStart + (static_cast<const char*>(found) - Block.data()) : BlockStart + end;
    return;
  }
  while (Position <= Limit && GetChar(Position) != Ch) ++Position;
}

void TParser::SkipToCharMultiline(AnsiChar Ch) {
  while (Position <= Limit) {
    const AnsiChar c = GetChar(Position);
    if (c == '\r' || c == '\n') {
      PassLineBreak(c);
      continue;
    }
    if (c == Ch) return;
    ++Position;
  }
}

// ---- reading ----

Int32 TParser::GetNextCode() {
  const Int32 code = InternalGetNext();
  CurrCode = code;
  // Positive codes are left out because ScanSymbol has already pointed CurrText at the list entry.
  if (code <= 0) CurrText = TextLength > 0 ? TextView(TextStart, TextLength) : std::string_view();
  if (!OmitKeywords && code == lcIdent && KeywordLexems) {
    const Integer index = KeywordLexems->FindLexem(CurrText);
    if (index >= 0) {
      CurrCode = KeywordLexems->EntryCode(index);
      // The entry's text replaces the word as written, so "select" reads as "SELECT"; with
      // Uppercase off the original spelling stays.
      if (Uppercase) CurrText = KeywordLexems->EntryText(index);
    }
  }
  return CurrCode;
}

Int32 TParser::GetNext(AnsiString& Text) {
  const Int32 code = GetNextCode();
  Text.assign(CurrText.data(), CurrText.size());
  return code;
}

Int32 TParser::GetNextNoKeyword(AnsiString& Text) {
  struct Restore {
    bool& flag;
    bool saved;
    // The destructor puts the flag back even when the reading raises.
    ~Restore() { flag = saved; }
  } restore{OmitKeywords, OmitKeywords};
  OmitKeywords = true;
  return GetNext(Text);
}

Int32 TParser::ToLexem(Int32 Code, bool AtDepthZero) {
  Int64 depth = 0;
  for (;;) {
    const Int32 code = GetNextCode();
    if (code == lcEnd) return lcEnd;
    if (code == lxLeftParen)
      ++depth;
    else if (code == lxRightParen)
      --depth;
    // The depth already includes the lexeme itself: in "(a)" the ")" brings it back to 0 and
    // matches, whereas a "(" sought at depth zero has just raised it to 1 and does not.
    if (code == Code && (!AtDepthZero || depth == 0)) return Code;
  }
}

Int32 TParser::ToLexemOf(std::span<const Int32> Codes, bool StopAtUnbalanced) {
  Int64 depth = 0;
  for (;;) {
    const Int32 code = GetNextCode();
    if (code == lcEnd) return lcEnd;
    if (code == lxLeftParen) {
      ++depth;
    } else if (code == lxRightParen) {
      --depth;
      // Parentheses are handled before Codes is looked at, so listing them there has no effect.
      // Without this stop an unmatched ")" leaves the depth at -1, and nothing matches until a "("
      // brings it back to 0.
      if (StopAtUnbalanced && depth < 0) return lxRightParen;
    } else if (depth == 0) {
      for (Int32 c : Codes)
        if (c == code) return code;
    }
  }
}

void TParser::Back() {
  // Blanks and comments before the lexeme are read again too. The saved start does not move, so a
  // second call in a row changes nothing.
  Position = LexemStart;
  LineNo = LexemLineNo;
  LineStart = LexemLineStart;
}

bool TParser::ContainsLexem(std::string_view Text) {
  struct Clear {
    TParser& p;
    // The search fields are cleared on every way out, including an error raised by the lexer.
    ~Clear() {
      p.SearchText.clear();
      p.SearchFound = false;
    }
  } clear{*this};
  SearchText = UpperCase(Text);
  for (;;) {
    const Int32 code = InternalGetNext();
    if (code == lcEnd) return false;
    bool equal = false;
    // Keywords arrive as identifiers here, because the keyword step belongs to GetNextCode.
    // CurrCode is for the same reason not updated by this search.
    if (code == lcIdent) {
      const std::string_view s = TextView(TextStart, TextLength);
      equal = s.size() == SearchText.size() && CompareUpper(s, SearchText) == 0;
    } else if (code == lcNumber) {
      equal = TextView(TextStart, TextLength) == Text;
    } else if (code == lcSymbol) {
      equal = Text.size() == 1 && TextLength == 1 && GetChar(TextStart) == Text[0];
    } else if (code > 0) {
      // A positive code comes from ScanSymbol, which has just set CurrText to the symbol's text.
      equal = CurrText == Text;
    }
    if (equal) {
      SearchFound = true;
      return true;
    }
  }
}

AnsiString TParser::GetSymbolText(Int32 Code) const {
  if (!SymbolLexems) return {};
  // The list is ordered for lookup by text, so finding a code takes a pass over the entries.
  for (Integer i = 0; i < SymbolLexems->GetCount(); ++i)
    if (SymbolLexems->GetValue(i) == Code) return SymbolLexems->GetString(i);
  return {};
}
