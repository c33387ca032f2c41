#pragma once
// The table-driven lexer from which every lexer of the system descends, the SQL lexer with the
// shared symbol, keyword and clause lists, and the routines that read or rewrite one clause of a
// SELECT statement.
//
// A lexer splits a text held in memory, or read from a stream in blocks, into lexemes, each with
// a code of one numbering shared by all lexers (see the lc constants): 0 and the negative codes
// mean the same everywhere, positive codes are entries of the lexer's symbol and keyword lists.
// The lists are process-wide, built on first use and never changed afterwards; lexers refer to
// them and never free them. A lexer object is used by one thread at a time.
//
// Lexeme texts are views (CurrText) into the text the lexer holds or into a list entry; a view
// stays valid until the next reading in stream mode, and for the lexer's lifetime (until
// SetText) in text mode. GetNext copies the text for callers that keep it.
//
// Character classes come from a 256-entry table (CharClasses). The virtual tests (IsAlpha,
// IsNumber, IsSymbol, IsStringQuote, IsIdentQuote) decide the class of the first character of
// every lexeme; the runs that follow (letters and digits of an identifier, digits of a number,
// blanks) are scanned through the table. A descendant that changes which characters are
// letters or digits therefore installs its own table in InitParser as well (TSQLParser does);
// one that only changes the quote tests (which may depend on its state) needs no table.

#include <array>
#include <atomic>
#include <deque>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/NyTypes.h"
#include "rtl/Classes.h"
#include "rtl/Streams.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"

class Encoding;
class TParser;
class TSQLParser;

// ---------------------------------------------------------------------------------------------
// Lexeme codes

inline constexpr Int32 lcEnd = 0;         // end of the text
inline constexpr Int32 lcSymbol = -102;   // a symbol character in no entry of the symbol list
inline constexpr Int32 lcIdent = -103;    // identifier, or identifier in identifier quotes
inline constexpr Int32 lcNumber = -105;   // digits, with separator and fraction digits
inline constexpr Int32 lcString = -106;   // quoted string (also q-quoted and dollar-quoted)
inline constexpr Int32 lcBlank = -107;    // a run of blanks (only with OmitBlank off)
inline constexpr Int32 lcComment = -108;  // a comment (only with OmitComment off)

// Symbols of the base list (one character each, bytes 33-47, 58-64, 91-96 numbered 1 to 28);
// the SQL list reuses these codes.
inline constexpr Int32 lxLeftParen = 8;
inline constexpr Int32 lxRightParen = 9;
inline constexpr Int32 lxAsterisk = 10;
inline constexpr Int32 lxComma = 12;
inline constexpr Int32 lxMinus = 13;
inline constexpr Int32 lxPoint = 14;
inline constexpr Int32 lxSlash = 15;
inline constexpr Int32 lxColon = 16;
inline constexpr Int32 lxSemicolon = 17;
inline constexpr Int32 lxEqual = 19;
inline constexpr Int32 lxQuestion = 21;
inline constexpr Int32 lxAt = 22;

// Keywords of the base list.
inline constexpr Int32 lxBaseAND = 29;
inline constexpr Int32 lxBaseNOT = 30;
inline constexpr Int32 lxBaseOR = 31;

// Keywords of the SQL list (100 to 164; a provider's lexer adds codes from 1000 up).
inline constexpr Int32 lxALL = 100;
inline constexpr Int32 lxAND = 101;
inline constexpr Int32 lxAS = 102;
inline constexpr Int32 lxASC = 103;
inline constexpr Int32 lxBEGIN = 104;
inline constexpr Int32 lxBY = 105;
inline constexpr Int32 lxCASE = 106;
inline constexpr Int32 lxCOMMIT = 107;
inline constexpr Int32 lxDELETE = 109;
inline constexpr Int32 lxDESC = 110;
inline constexpr Int32 lxDISTINCT = 111;
inline constexpr Int32 lxELSE = 112;
inline constexpr Int32 lxEND = 113;
inline constexpr Int32 lxEXECUTE = 114;
inline constexpr Int32 lxFETCH = 115;
inline constexpr Int32 lxFOR = 116;
inline constexpr Int32 lxFROM = 117;
inline constexpr Int32 lxFULL = 118;
inline constexpr Int32 lxGROUP = 119;
inline constexpr Int32 lxHAVING = 120;
inline constexpr Int32 lxINNER = 121;
inline constexpr Int32 lxINSERT = 122;
inline constexpr Int32 lxClause123 = 123;  // a clause place between UNION and MINUS, no keyword
inline constexpr Int32 lxINTO = 124;
inline constexpr Int32 lxIS = 125;
inline constexpr Int32 lxJOIN = 126;
inline constexpr Int32 lxLEFT = 127;
inline constexpr Int32 lxLIMIT = 128;
inline constexpr Int32 lxLOCK = 129;
inline constexpr Int32 lxMINUS = 130;
inline constexpr Int32 lxNOT = 131;
inline constexpr Int32 lxOFFSET = 132;
inline constexpr Int32 lxON = 133;
inline constexpr Int32 lxOR = 135;
inline constexpr Int32 lxORDER = 136;
inline constexpr Int32 lxOUTER = 138;
inline constexpr Int32 lxRELEASE = 143;
inline constexpr Int32 lxRETURNING = 144;
inline constexpr Int32 lxRIGHT = 145;
inline constexpr Int32 lxROLLBACK = 146;
inline constexpr Int32 lxSAVEPOINT = 147;
inline constexpr Int32 lxSELECT = 148;
inline constexpr Int32 lxSET = 149;
inline constexpr Int32 lxTHEN = 150;
inline constexpr Int32 lxTO = 151;
inline constexpr Int32 lxTRANSACTION = 152;
inline constexpr Int32 lxUNION = 153;
inline constexpr Int32 lxUPDATE = 154;
inline constexpr Int32 lxWHEN = 155;
inline constexpr Int32 lxWHERE = 156;
inline constexpr Int32 lxWITH = 157;
inline constexpr Int32 lxVALUES = 158;
inline constexpr Int32 lxCONFLICT = 163;
inline constexpr Int32 lxFIRST = 164;

// ---------------------------------------------------------------------------------------------
// Lexeme lists

// Entries (text, code). The lists the lexers use are sorted and hold upper-case texts; a lookup
// upper-cases "a" to "z" of the word (no other folding) and compares bytes. The index (entries
// by length, and a hash of the texts for the lookup itself) is built on first use under
// IndexLock and dropped on every change of the list; a lookup reads an existing index without
// the lock, so a list must not change while lexers use it.
class TLexemList : public TIntValueStringList {
  NY_CLASS(TLexemList, TIntValueStringList)
 public:
  TLexemList() = default;
  ~TLexemList() override;

  // The list indexes (ascending) of the entries whose text has length characters; nullptr when
  // there are none (always for 0 and beyond MaxLength).
  const std::vector<Int32>* GetIndexEntry(Integer length) const;
  // The greatest text length of an entry (0 for an empty list).
  Integer MaxLength() const;
  // The list index of the entry equal to text with "a" to "z" upper-cased, -1 when none.
  // Allocates nothing.
  Integer FindLexem(std::string_view text) const;
  // The code and text of the entry at a list index that FindLexem answered (no range check).
  Int32 EntryCode(Integer index) const { return ItemList[static_cast<size_t>(index)]->Value; }
  const AnsiString& EntryText(Integer index) const {
    return ItemList[static_cast<size_t>(index)]->Str;
  }

 protected:
  // Drops the index.
  void Changed() override;

 private:
  struct THashSlot {
    UInt32 Hash = 0;
    Int32 Index = -1;   // list index, -1: empty slot
    UInt32 Offset = 0;  // the entry's text in Pool
    UInt32 Length = 0;
  };
  struct TLengthIndex {
    std::vector<std::vector<Int32>> Entries;  // element n: indexes of the entries of length n
    std::array<Int32, 256> Single;            // the entry of each one-character text, -1: none
    // Bit n of element c: some entry of length n (n < 64) begins with the byte c; a quick "no"
    // for most words.
    std::array<UInt64, 256> FirstByLength;
    // Open addressing over the entry texts, so that a lookup costs one hash and, for a word that
    // is no entry, mostly no comparison at all.
    std::vector<THashSlot> Slots;
    UInt32 Mask = 0;
    std::string Pool;
    Integer MaxLength = 0;
  };

  const TLengthIndex* BuildIndex() const;
  void DropIndex();

  mutable std::atomic<TLengthIndex*> LengthIndex{nullptr};  // owned
  mutable TCriticalSection IndexLock;
};

// A list of lexeme codes (the clause keywords of a SQL lexer, in clause order).
class TClauseList : public TList {
  NY_CLASS(TClauseList, TList)
 public:
  TClauseList() = default;
  TClauseList(std::initializer_list<Int32> codes);

  Int32 GetItem(int index) const;
  void SetItem(int index, Int32 code);
  int Add(Int32 code);
  // -1 when absent.
  int IndexOf(Int32 code) const;
};

// The process-wide lists, built on first use and kept for the life of the process.
const TLexemList* BaseSymbolLexems();   // the 28 symbols, codes 1 to 28
const TLexemList* BaseKeywordLexems();  // AND 29, NOT 30, OR 31
const TLexemList* SQLSymbolLexems();    // ( ) * , . / : ; = ? @ with the base codes
const TLexemList* SQLKeywordLexems();   // the 53 SQL keywords, codes 100 to 164
const TClauseList* SQLClauseLexems();   // WHERE GROUP HAVING UNION 123 MINUS ORDER

// ---------------------------------------------------------------------------------------------
// Character classes

enum TParserCharClass : Byte {
  ccSpace = 0x01,        // space, tab
  ccLineBreak = 0x02,    // carriage return, line feed
  ccAlpha = 0x04,        // may begin an identifier
  ccNumber = 0x08,       // digit
  ccSymbol = 0x10,       // symbol character
  ccStringQuote = 0x20,  // opens a quoted string
  ccIdentQuote = 0x40,   // opens a quoted identifier
  ccIdentPart = 0x80,    // continues an identifier (letters, digits, "$")
};
using TParserCharTable = std::array<Byte, 256>;

// The tables of the base lexer and of the SQL lexer.
const TParserCharTable& BaseParserCharTable();
const TParserCharTable& SQLParserCharTable();

// ---------------------------------------------------------------------------------------------
// TParser

// The metaclass of the lexers: their virtual constructors. A class reference to a lexer is a
// `const TParserClass*` (or a pointer to a descendant's metaclass).
class TParserClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
  // A lexer of the class over a text (text mode).
  virtual std::unique_ptr<TParser> Create(AnsiString Text) const;
  // A lexer of the class over a stream (stream mode); see TParser's stream constructor.
  virtual std::unique_ptr<TParser> CreateStream(TStream* Stream, Int64 Size,
                                                const Encoding* TextEncoding) const;
};

// The metaclass object of a lexer class T, whose constructors take (AnsiString) and
// (TStream*, Int64, const Encoding*).
template <class T, class Meta>
class TParserClassOf : public TClassOf<T, Meta> {
 public:
  using TClassOf<T, Meta>::TClassOf;
  using TClassOf<T, Meta>::Create;
  std::unique_ptr<TParser> Create(AnsiString Text) const override {
    return std::make_unique<T>(std::move(Text));
  }
  std::unique_ptr<TParser> CreateStream(TStream* Stream, Int64 Size,
                                        const Encoding* TextEncoding) const override {
    return std::make_unique<T>(Stream, Size, TextEncoding);
  }
};

// Defines the metaclass object of a lexer class (instead of NY_CLASS_IMPL):
//   class TMyParser : public TSQLParser { NY_CLASS_META(TMyParser, TSQLParser, TSQLParserClass) ...
//   NY_PARSER_CLASS_IMPL(TMyParser, TSQLParser)
#define NY_PARSER_CLASS_IMPL(Name, Parent)                                                  \
  const Name::MetaClass* Name::StaticClass() {                                              \
    static const ::TParserClassOf<Name, Name::MetaClass> cls(#Name, Parent::StaticClass()); \
    return &cls;                                                                            \
  }

// The table-driven lexer. Positions are 1-based character positions; in stream mode they count
// from the first character still stored (Discarded characters were dropped before it).
//
// Construction runs InitParser; a descendant's constructor runs InitParser again (a virtual
// call in a constructor reaches the class being constructed), so that its own set-up applies.
class TParser : public TObject {
  NY_CLASS_META(TParser, TObject, TParserClass)
 public:
  // Text mode over Text.
  explicit TParser(AnsiString Text);
  // Stream mode: reads Size bytes (-1: the rest of the stream) from the stream's position, in
  // blocks of at most 65536 bytes, decoded with TextEncoding (nullptr: UTF-8). The stream is
  // not owned and must outlive the lexer. Nothing is read before the first reading.
  TParser(TStream* Stream, Int64 Size, const Encoding* TextEncoding);
  // Stream mode over the rest of the stream.
  TParser(TStream* Stream, const Encoding* TextEncoding);
  TParser(const TParser&) = delete;
  TParser& operator=(const TParser&) = delete;
  ~TParser() override;

  // Installs the base lists, comment delimiters, decimal separator and defaults (OmitBlank and
  // Uppercase on, QuotedString off), then ToBegin. Descendants call it first.
  virtual void InitParser();
  // Back to the start of the text (text mode). In stream mode the counters restart and the
  // reading goes on with the stream's next block; the text already read is gone.
  virtual void ToBegin();
  // Text mode over a new text, from its beginning.
  void SetText(AnsiString Text);

  // --- reading
  // The next lexeme: its code, and its text copied into Text.
  virtual Int32 GetNext(AnsiString& Text);
  // The next lexeme's code with keywords recognised; sets CurrCode and CurrText.
  Int32 GetNextCode();
  // GetNext without keyword recognition: words come back as identifiers.
  Int32 GetNextNoKeyword(AnsiString& Text);
  // Reads until a lexeme with code (with atDepthZero: only one met outside parentheses, the
  // depth counted with the lexeme itself) or the end; returns code, or 0 at the end.
  Int32 ToLexem(Int32 Code, bool AtDepthZero);
  // Reads until one of codes at parenthesis depth 0 (returned), the end (0), or, with
  // stopAtUnbalanced, a ")" that closes a parenthesis opened before the call (9).
  Int32 ToLexemOf(std::span<const Int32> Codes, bool StopAtUnbalanced);
  Int32 ToLexemOf(std::initializer_list<Int32> Codes, bool StopAtUnbalanced) {
    return ToLexemOf(std::span<const Int32>(Codes.begin(), Codes.size()), StopAtUnbalanced);
  }
  // The next reading returns the last lexeme again (one step; CurrCode and CurrText stay).
  void Back();
  // Reads on (no keyword step) until a lexeme equal to Text or the end; answers whether one
  // was met. Identifiers compare ASCII case-insensitively, numbers and symbols exactly;
  // strings, comments and blanks never match.
  bool ContainsLexem(std::string_view Text);

  // --- positions and lines, all 0-based
  // The absolute index of the character after the last lexeme.
  Int64 CurrPos() const { return Discarded + Position - 1; }
  // The absolute index where the last reading began (just after the lexeme before it).
  Int64 LexemPos() const { return Discarded + LexemStart - 1; }
  // The absolute index where the reading before the last began.
  Int64 PrevLexemPos() const { return PrevLexemStart - 1; }
  Int64 CurrLine() const { return LineNo; }
  Int64 LexemLine() const { return LexemLineNo; }
  Int64 CurrCol() const { return Position - LineStart; }
  Int64 LexemCol() const { return LexemStart - LexemLineStart; }
  TStream* GetStream() const { return Stream; }

  // --- lists
  // True for the codes of the base symbols, 1 to 28.
  static bool IsSymbolCode(Int32 Code) { return Code >= 1 && Code <= 28; }
  // The text of the first entry of SymbolLexems with the code; empty when none.
  AnsiString GetSymbolText(Int32 Code) const;

  // --- character classes of the first character of a lexeme (see the header comment)
  virtual bool IsSymbol(AnsiChar Ch) const;
  virtual bool IsAlpha(AnsiChar Ch) const;
  virtual bool IsNumber(AnsiChar Ch) const;
  virtual bool IsStringQuote(AnsiChar Ch) const;
  virtual bool IsIdentQuote(AnsiChar Ch) const;
  // A line comment begins at Ch, which stands at position Pos.
  // (It may read the next block of a stream, hence not const.)
  virtual bool IsInlineComment(AnsiChar Ch, Int64 Pos);

  // --- options: set after construction, before reading
  bool OmitBlank = true;              // blanks are skipped, not returned as lcBlank
  bool OmitComment = false;           // comments are skipped, not returned as lcComment
  bool DisableInlineComment = false;  // no line comments (block comments still)
  bool Uppercase = true;              // a recognised keyword's text is upper-cased
  bool QuotedString = false;          // quoted strings keep their quotes in the text
  bool MultilineStrings = false;      // skipping to a closing quote counts line breaks
  bool QQuoting = false;              // q'<c>...<c>' strings
  bool DollarQuoting = false;         // $tag$...$tag$ strings
  bool OmitKeywords = false;          // identifiers are not looked up in KeywordLexems
  AnsiChar DecSeparator = '.';        // between integer and fraction digits of a number
  AnsiString CommentBegin = "/*";
  AnsiString CommentEnd = "*/";
  // The lists in use; shared, not owned.
  const TLexemList* SymbolLexems = nullptr;
  const TLexemList* KeywordLexems = nullptr;

  // The same options under the names the data-access and security layers use.
  bool& SkipBlanks = OmitBlank;
  bool& SkipComments = OmitComment;
  bool& NoInlineComments = DisableInlineComment;
  bool& KeepQuotes = QuotedString;
  AnsiChar& DecimalSeparator = DecSeparator;

  // --- the last lexeme
  Int32 CurrCode = lcBlank;
  std::string_view CurrText;  // valid as the header comment says

 protected:
  // --- the lexer step and its parts
  // The next lexeme without the keyword step; its text range is TextStart/TextLength (a
  // positive code also sets CurrText to the list entry's text).
  Int32 InternalGetNext();
  // Advances Position to the next ch (or past Limit); with MultilineStrings or in stream mode
  // through SkipToCharMultiline.
  virtual void SkipToChar(AnsiChar Ch);
  // The same, passing line breaks as breaks (a line-break character is never taken as Ch).
  virtual void SkipToCharMultiline(AnsiChar Ch);
  // The character at position p; 0 beyond Limit. Stream mode reads blocks as needed.
  AnsiChar GetChar(Int64 P) {
    if (P > Limit) return 0;
    const Int64 off = P - BlockStart;
    if (off >= 0 && off < BlockSize) return Block[static_cast<size_t>(off)];
    return GetCharSlow(P);
  }
  // The characters of a range of positions.
  AnsiString CopyText(Int64 Start, Int64 Count) { return AnsiString(TextView(Start, Count)); }
  // A view of a range: into Block, or (a range beginning in a stored block) into a buffer of
  // the lexer that the next such view reuses.
  std::string_view TextView(Int64 Start, Int64 Count) {
    if (Count > 0 && Start >= BlockStart && Start + Count <= BlockStart + BlockSize)
      return std::string_view(Block.data() + (Start - BlockStart), static_cast<size_t>(Count));
    return TextViewSlow(Start, Count);
  }
  void AppendToLexem(Int64 Start, Int64 Count) {
    PieceStart = -1;
    if (TextStart == -1) TextStart = Start;
    TextLength += Count;
  }
  // The list index of the entry equal to the range (ASCII case-insensitive), -1 when none.
  Integer FindLexem(Int64 Start, Int64 Count, const TLexemList* List);
  bool IsCommentBegin(AnsiChar Ch);
  // Passes the line break at Position (CR LF is one break).
  void PassLineBreak(AnsiChar Ch) {
    if (Ch == '\r' && GetChar(Position + 1) == '\n')
      Position += 2;
    else
      ++Position;
    ++LineNo;
    LineStart = Position;
  }
  Byte CharClassOf(AnsiChar Ch) const { return (*CharClasses)[static_cast<Byte>(Ch)]; }

  // --- stream mode
  Int64 BytesToChars(Int64 ByteCount) const;
  // Moves the current block to StoredBlocks and reads the next; false when nothing more can
  // arrive.
  bool ReadNextBlock();
  AnsiChar GetStoredChar(Int64 P);
  void DiscardStoredBlocks();

  // --- state
  const TParserCharTable* CharClasses = nullptr;  // static table, not owned
  Int64 LexemStart = 1;                           // where the last reading began
  Int64 PrevLexemStart = 1;  // absolute: where the reading before the last began
  Int64 LineNo = 0;
  Int64 LexemLineNo = 0;
  Int64 LineStart = 1;
  Int64 LexemLineStart = 1;
  Int64 PieceStart = -1;
  Int64 TextStart = -1;  // the text range of the lexeme being read
  Int64 TextLength = 0;
  AnsiString SearchText;  // ContainsLexem's text, upper-cased, while it runs
  bool SearchFound = false;

  const Encoding* TextEncoding = nullptr;  // shared instance, not owned
  TStream* Stream = nullptr;               // not owned; nullptr in text mode
  Int64 StreamSize = 0;                    // bytes the lexer reads from the stream
  Int64 StreamRemaining = 0;               // of those, the bytes not read yet
  std::deque<AnsiString> StoredBlocks;     // blocks passed and still needed, oldest first
  AnsiString Block;                        // the current block; the whole text in text mode
  Int64 BlockStart = 1;
  Int64 BlockSize = 0;
  TBytes ReadBuffer;       // raw bytes of a block before conversion (non-UTF-8 streams)
  Int64 CarriedBytes = 0;  // at the front of ReadBuffer: a character the last block cut
  Int64 Limit = 0;         // last position of the text
  Int64 Position = 1;
  Int64 CharCount = 0;  // characters of the whole text
  Int64 Discarded = 0;  // characters dropped from the front (stream mode)

 private:
  void InitStream(TStream* stream, Int64 size, const Encoding* textEncoding);
  AnsiChar GetCharSlow(Int64 p);
  std::string_view TextViewSlow(Int64 start, Int64 count);
  // Advances Position while the characters are of one of the classes in mask; returns the
  // character it stopped at. The part of the current block up to Limit is scanned directly.
  AnsiChar AdvanceWhile(Byte mask) {
    AnsiChar stop;
    if (AdvanceInBlock(mask, stop)) return stop;
    return AdvanceWhileSlow(mask);
  }
  // AdvanceWhile over the part of the current block up to Limit from Position, when Position is
  // inside it; true with the character it stopped at when that lies in the block too.
  bool AdvanceInBlock(Byte mask, AnsiChar& stop) {
    const Int64 off = Position - BlockStart;
    const Int64 end = (Limit - BlockStart + 1 < BlockSize) ? Limit - BlockStart + 1 : BlockSize;
    if (off < 0 || off >= end) return false;
    const TParserCharTable& table = *CharClasses;
    const Byte* data = reinterpret_cast<const Byte*>(Block.data());
    const Byte* p = data + off;
    const Byte* e = data + end;
    while (p < e && (table[*p] & mask)) ++p;
    Position = BlockStart + (p - data);
    if (p == e) return false;
    stop = static_cast<AnsiChar>(*p);
    return true;
  }
  AnsiChar AdvanceWhileSlow(Byte mask);
  AnsiChar PassBlanks(AnsiChar ch);
  void ScanLineComment();
  void ScanBlockComment();
  void ScanQuoted(AnsiChar quote, bool keepQuotes);
  void ScanQQuoted(Int64 formStart);
  void ScanDollarQuoted();
  Int32 ScanSymbol();
  bool RangeEquals(Int64 a, Int64 b, Int64 count);
  bool Follows(std::string_view s, Int64 pos);
  void SetLimitFromCharCount();

  AnsiString viewBuffer_;  // text of a view that spans stored blocks
};

// ---------------------------------------------------------------------------------------------
// TSQLParser

class TSQLParserClass : public TParserClass {
 public:
  using TParserClass::TParserClass;
};

// The SQL lexer: the SQL symbol and keyword lists, "#" and "$" as letters, single-quoted
// strings, double-quoted identifiers, "--" line comments, and predicates over lexeme codes for
// the SQL-handling code. Its class reference is a `const TSQLParserClass*`.
class TSQLParser : public TParser {
  NY_CLASS_META(TSQLParser, TParser, TSQLParserClass)
 public:
  explicit TSQLParser(AnsiString Text);
  TSQLParser(TStream* Stream, Int64 Size, const Encoding* TextEncoding);
  TSQLParser(TStream* Stream, const Encoding* TextEncoding);

  // The base set-up, then the SQL lists and the clause list, DecSeparator ".".
  void InitParser() override;
  bool IsAlpha(AnsiChar Ch) const override;
  bool IsStringQuote(AnsiChar Ch) const override;
  bool IsIdentQuote(AnsiChar Ch) const override;
  bool IsInlineComment(AnsiChar Ch, Int64 Pos) override;

  // FULL, INNER, JOIN, LEFT, OUTER, RIGHT.
  virtual bool IsJoinLexem(Int32 Code) const;
  // Every code but lcString.
  virtual bool IsNonStringLexem(Int32 Code) const;
  // ALL, DISTINCT.
  virtual bool IsSelectModifier(Int32 Code) const;
  // The text is exactly "NULL" (case-sensitive).
  static bool IsNullLexem(std::string_view Text);
  bool IsClauseLexem(Int32 Code) const;
  // 1 when code1 stands after code2 in ClauseLexems, -1 before, 0 equal, -2 when either is
  // not in the list.
  Int32 CompareClauses(Int32 Code1, Int32 Code2) const;

  // The clause list in use; shared, not owned.
  const TClauseList* ClauseLexems = nullptr;
};

// ---------------------------------------------------------------------------------------------
// SQL clause editing
//
// Each routine creates one lexer of parserClass (TSQLParser or a descendant) over the
// statement and frees it before returning. Positions are 1-based positions in the statement.
// A clause keyword whose preceding lexeme is not a quoted string and has the text prefix (the
// SQL generator passes "&") is not taken as a clause keyword. A statement without a SELECT
// gives an empty result (GetWherePosition: -1 and -1) or comes back unchanged. Lexer errors
// pass through; Result is then left as it was.

// The text of the clause that clauseCode begins at depth 0, or empty; no trimming.
void GetClause(AnsiString& Result, std::string_view SQL, const TSQLParserClass* ParserClass,
               bool OmitComment, Int32 ClauseCode, std::string_view Prefix);
void GetFromClause(AnsiString& Result, std::string_view SQL, const TSQLParserClass* ParserClass,
                   bool OmitComment, std::string_view Prefix);
void GetWhereClause(AnsiString& Result, std::string_view SQL, const TSQLParserClass* ParserClass,
                    bool OmitComment, std::string_view Prefix);
// The field list of the ORDER BY clause, trimmed, or empty.
void GetOrderBy(AnsiString& Result, std::string_view SQL, const TSQLParserClass* ParserClass);
// Where the WHERE condition lies (StartPos through EndPos; EndPos + 1 is the insertion point)
// and, in Condition, the text to insert for adding Condition.
void GetWherePosition(std::string_view SQL, AnsiString& Condition,
                      const TSQLParserClass* ParserClass, bool OmitComment, std::string_view Prefix,
                      Int64& StartPos, Int64& EndPos);
// SQL with Condition joined to its WHERE condition by AND (the old one in parentheses), or with
// a new WHERE clause.
void AddWhere(AnsiString& Result, std::string_view SQL, std::string_view Condition,
              const TSQLParserClass* ParserClass, bool OmitComment, std::string_view Prefix);
// SQL with its WHERE condition replaced by Condition, or with a new WHERE clause.
void SetWhere(AnsiString& Result, std::string_view SQL, std::string_view Condition,
              const TSQLParserClass* ParserClass, bool OmitComment, std::string_view Prefix);
// SQL with its WHERE condition replaced, a WHERE clause added, or, for an empty Condition, the
// WHERE clause removed.
void SetWhereAt(AnsiString& Result, std::string_view SQL, std::string_view Condition,
                const TSQLParserClass* ParserClass, bool OmitComment);
// SQL with its ORDER BY list replaced by Fields (";" becoming ","), an ORDER BY clause added,
// or, for empty Fields, the ORDER BY clause removed.
void SetOrderBy(AnsiString& Result, std::string_view SQL, std::string_view Fields,
                const TSQLParserClass* ParserClass);
