#pragma once
// The JSON readers: one virtual operation per structural token and per kind of value.
// TCustomJSONReader declares them, TJSONStreamReader holds the input stream, TJSONTextReader
// reads JSON text with the extended forms of the text writer, TJSONBinaryReader reads BSON.
//
// Use: attach input (SetStream, or SetText for text), BeginRead, any sequence of reads,
// EndRead. Malformed data raises JSONException; after an error the reader is not meant to go on
// with the same document. Input nested deeper than MaxDepth raises JSONException "Maximum
// nesting depth exceeded" (the text reader counts brackets, the binary reader documents).
//
// A reader belongs to one thread at a time; an attached stream that the reader does not own
// must outlive the reading.

#include <memory>
#include <string_view>
#include <vector>

#include "core/NyParser.h"
#include "rtl/Streams.h"
#include "rtl/System.h"
#include "security/json/HxJson_Values.h"

// The nesting the readers and the deserializer accept by default: well above real documents,
// well below what the stack of a thread holds.
inline constexpr Int32 JSONDefaultMaxDepth = 500;

class TCustomJSONReader;

// The metaclass of the readers; Create makes a reader of the class.
class TCustomJSONReaderClass : public TClass {
 public:
  using TClass::TClass;
};

std::unique_ptr<TCustomJSONReader> CreateJSONReader(const TCustomJSONReaderClass* ReaderClass);

// ---------------------------------------------------------------------------------------------
// TCustomJSONReader

class TCustomJSONReader : public TObject {
  NY_CLASS_META(TCustomJSONReader, TObject, TCustomJSONReaderClass)
 public:
  TCustomJSONReader() = default;
  TCustomJSONReader(const TCustomJSONReader&) = delete;
  TCustomJSONReader& operator=(const TCustomJSONReader&) = delete;

  // Operations without a body here raise the abstract-method error.
  virtual void BeginRead();
  virtual void EndRead();
  // The next token or value kind; also stored in CurrentTag.
  virtual TNyJSONTag ReadTag();
  // The kind of a member value after its name and separator.
  virtual TNyJSONTag ReadValueTag(TNyJSONTag Tag);
  virtual Int32 ReadObjectSize();
  virtual Int32 ReadArraySize();
  virtual void ReadArrayIndex(AnsiString& Name);
  // Length: in bytes (text reader: of the result; binary: without the terminator).
  virtual void ReadAnsiString(AnsiString& Value, bool IsName, bool Unescape, Int32& Length);
  virtual void ReadWideString(WideString& Value, bool IsName, bool Unescape, Int32& Length);
  virtual bool ReadNameSeparator();
  virtual bool ReadValueSeparator();
  virtual void ReadNumber(AnsiString& Text, TNyJSONTag& ValueTag);
  virtual bool ReadBoolean();
  virtual void ReadObjectId(TJSONObjectId& Id);
  virtual void ReadUndefined();
  virtual Int32 ReadInt32();
  virtual Int64 ReadInt64();
  virtual TDateTime ReadDateTime();
  virtual Int32 ReadTimestampTime();
  virtual Int32 ReadTimestampIncrement();
  virtual void ReadMinMaxKey();
  virtual void ReadDBPointerId(TJSONObjectId& Id);
  virtual void ReadRegexOptionsKey();
  virtual void ReadRegexEnd();
  virtual Int32 ReadJavaScopeCodeBegin();
  virtual void ReadJavaCode(AnsiString& Code, bool& HasScope, Int32& Length);
  virtual void ReadJavaCodeEnd();
  // Returns the byte count.
  virtual Int32 ReadBinary(TBytes& Data, Int32& Subtype);
  virtual Double ReadDouble();
  virtual void ReadDecimal128(AnsiString& Text);
  // Where the last ReadTag began.
  virtual Int64 GetTokenStart() { return TokenStart; }
  virtual Int64 GetPosition();

  void ReadString(AnsiString& Value, bool IsName, bool Unescape, Int32& Length) {
    ReadAnsiString(Value, IsName, Unescape, Length);
  }
  void ReadString(AnsiString& Value) {
    Int32 length;
    ReadAnsiString(Value, false, false, length);
  }

  TNyJSONTag CurrentTag = jtNone;
  Int64 TokenStart = 0;
  // Set by BeginRead: the tags that end an array, and those that are an error in its place.
  TNyJSONTags ArrayEndTags = 0;
  TNyJSONTags InvalidArrayTags = 0;
  Int32 MaxDepth = JSONDefaultMaxDepth;
};

// One reading of a document: BeginRead now, EndRead when the scope ends, also on an exception.
class TJSONReadScope {
 public:
  explicit TJSONReadScope(TCustomJSONReader& Reader) : reader_(Reader) { reader_.BeginRead(); }
  ~TJSONReadScope() { reader_.EndRead(); }
  TJSONReadScope(const TJSONReadScope&) = delete;
  TJSONReadScope& operator=(const TJSONReadScope&) = delete;

 private:
  TCustomJSONReader& reader_;
};

// ---------------------------------------------------------------------------------------------
// TJSONStreamReader

class TJSONStreamReader : public TCustomJSONReader {
  NY_CLASS_META(TJSONStreamReader, TCustomJSONReader, TCustomJSONReaderClass)
 public:
  TJSONStreamReader() = default;
  ~TJSONStreamReader() override;

  // Reads Stream from its current position (Size bytes, -1: to the end); the stream stays the
  // caller's. An owned stream attached before is freed.
  void SetStream(TStream* Stream, Int64 Size);

  bool OwnsStream() const { return ownedStream_ != nullptr; }

  TStream* Stream = nullptr;
  Int64 StreamStart = 0;  // the stream's position when it was attached
  Int64 Size = -1;

 protected:
  // Makes Value the stream and owns it.
  void TakeStream(std::unique_ptr<TStream> Value);

 private:
  std::unique_ptr<TStream> ownedStream_;  // Stream when the reader owns it
};

// ---------------------------------------------------------------------------------------------
// TJSONParser

class TJSONParser;

// The metaclass of the JSON lexer: its constructors over a text and over a stream.
class TJSONParserClass : public TParserClass {
 public:
  using TParserClass::Create;
  using TParserClass::TParserClass;
  std::unique_ptr<TParser> Create(AnsiString Text) const override;
  std::unique_ptr<TParser> CreateStream(TStream* Stream, Int64 Size,
                                        const Encoding* TextEncoding) const override;
};

// The lexer of JSON text: the library lexer without keywords, whose scan to a closing quote
// passes quotes escaped by a backslash.
class TJSONParser : public TParser {
  NY_CLASS_META(TJSONParser, TParser, TJSONParserClass)
 public:
  explicit TJSONParser(AnsiString Text);
  TJSONParser(TStream* Stream, Int64 Size, const Encoding* TextEncoding);

  void InitParser() override;
  // What GetNextToken knows of the lexeme it cut itself (none of it for the library lexer's).
  enum : Byte {
    tfCut = 1,        // cut here: a double-quoted string is closed, and tfBackslash is known
    tfBackslash = 2,  // the lexeme holds a backslash
  };

  // The next lexeme exactly as GetNextCode gives it, its text also in Text and what is known
  // of it in Flags. The lexemes JSON is made of (blanks, brackets, commas, colons,
  // double-quoted strings on one line, numbers, words) are cut here straight from the current
  // block; anything else, and a lexeme that reaches the end of the block, goes to the library
  // lexer.
  Int32 GetNextToken(std::string_view& Text, Byte& Flags);
  // Decides from the settings whether GetNextToken may cut lexemes itself; called once they
  // are made, before reading begins (they do not change while it goes on).
  void SettingsMade();

 protected:
  void SkipToCharMultiline(AnsiChar Ch) override;

 private:
  friend class TJSONTextReader;
  // GetNextToken, with the lexemes of one character that stand at the position cut inline.
  Int32 NextLexeme(std::string_view& Text, Byte& Flags);

  const TParserCharTable* baseTable_ = &BaseParserCharTable();
  bool cutting_ = false;  // the settings of the JSON reader: base classes, quotes kept, ...
};

// ---------------------------------------------------------------------------------------------
// TJSONTextReader

// Reads JSON text: standard JSON, unquoted words as strings, optional commas, and the
// extended forms of the text writer (the first member name of an object picks the form,
// ASCII case ignored). String values decode the JSON escapes, \uXXXX with surrogate pairs
// included (an unpaired surrogate becomes U+FFFD).
class TJSONTextReader : public TJSONStreamReader {
  NY_CLASS_META(TJSONTextReader, TJSONStreamReader, TCustomJSONReaderClass)
 public:
  TJSONTextReader() = default;
  ~TJSONTextReader() override;

  // Reads from a memory stream of its own holding the UTF-8 bytes of Text.
  void SetText(std::string_view Text);

  // Raises ArgumentException without a stream.
  void BeginRead() override;
  void EndRead() override;
  TNyJSONTag ReadTag() override;
  TNyJSONTag ReadValueTag(TNyJSONTag Tag) override;
  Int32 ReadObjectSize() override { return 0; }
  Int32 ReadArraySize() override { return 0; }
  void ReadArrayIndex(AnsiString& Name) override { Name.clear(); }
  void ReadAnsiString(AnsiString& Value, bool IsName, bool Unescape, Int32& Length) override;
  void ReadWideString(WideString& Value, bool IsName, bool Unescape, Int32& Length) override;
  bool ReadNameSeparator() override;
  bool ReadValueSeparator() override;
  void ReadNumber(AnsiString& Text, TNyJSONTag& ValueTag) override;
  bool ReadBoolean() override;
  void ReadObjectId(TJSONObjectId& Id) override;
  void ReadUndefined() override;
  // Text has no such values: raise "must be overriden".
  Int32 ReadInt32() override;
  Int64 ReadInt64() override;
  TDateTime ReadDateTime() override;
  Int32 ReadTimestampTime() override;
  Int32 ReadTimestampIncrement() override;
  void ReadMinMaxKey() override;
  void ReadDBPointerId(TJSONObjectId& Id) override;
  void ReadRegexOptionsKey() override;
  void ReadRegexEnd() override;
  Int32 ReadJavaScopeCodeBegin() override { return 0; }
  void ReadJavaCode(AnsiString& Code, bool& HasScope, Int32& Length) override;
  void ReadJavaCodeEnd() override;
  Int32 ReadBinary(TBytes& Data, Int32& Subtype) override;
  Double ReadDouble() override;
  void ReadDecimal128(AnsiString& Text) override;
  Int64 GetPosition() override;

  // The next token of any kind with its double quotes removed and, with Unescape, its escapes
  // decoded; empty at the end of the text.
  virtual void ReadStringToken(AnsiString& Value, bool Unescape);
  // One token into LexemeCode and LexemeText.
  virtual void NextToken();
  // Passes over the tokens of one value; stops before the separator or closing bracket after
  // it.
  void SkipValue();

  // The last token: its lexer code and its text (valid until the next token is read).
  Int32 LexemeCode = lcEnd;
  std::string_view LexemeText;

 private:
  friend class TJSONDeserializer;

  // The operations as this class does them, for the deserializer to call directly when the
  // reader is of exactly this class, so that no override is passed by. Direct selects whether
  // the operations call each other directly too.
  template <bool Direct>
  TNyJSONTag TagAhead();
  template <bool Direct>
  void StringToken(bool Unescape);
  template <bool Direct>
  void NumberText(AnsiString& Text, TNyJSONTag& ValueTag);
  template <bool Direct>
  void Advance();
  template <bool Direct>
  bool Separator(Int32 code);
  // ReadStringToken's text, without a copy: valid until the next read.
  std::string_view DirectString(bool Unescape) {
    StringToken<true>(Unescape);
    return stringView_;
  }
  TNyJSONTag DirectTag() { return TagAhead<true>(); }
  bool DirectNameSeparator() { return Separator<true>(lxColon); }
  void DirectNumber(AnsiString& Text, TNyJSONTag& ValueTag) { NumberText<true>(Text, ValueTag); }
  bool DirectBoolean() { return BooleanValue<true>(); }
  template <bool Direct>
  bool BooleanValue();

  // What NextToken does.
  void Lex();
  // The next NextToken delivers the current token again.
  void StepBack();
  void RequireToken(std::string_view text, const char* message);
  void RequireCode(Int32 code, const char* message);
  // The next token must be a double-quoted string; its text without the quotes.
  AnsiString RequireString(const char* message);
  void RequireKey(std::string_view key, const char* message);
  Int32 ReadTimestampPart(std::string_view key);

  std::unique_ptr<TJSONParser> Parser;
  bool pending_ = false;         // the current token is to be delivered again
  Byte lexemeFlags_ = 0;         // what the lexer knew of the current token (TJSONParser::tfCut...)
  std::string_view stringView_;  // StringToken's result: into the token or unescaped_
  AnsiString unescaped_;
  Int32 depth_ = 0;      // brackets open at the current token
  Int32 lastDelta_ = 0;  // what the current token changed depth_ by
};

// Decodes the JSON escapes of a string token's text: \" \\ \/ \b \f \n \r \t and \uXXXX
// (surrogate pairs joined, unpaired ones U+FFFD); any other backslash stays as written.
AnsiString JSONUnescapeText(std::string_view Text);

// ---------------------------------------------------------------------------------------------
// TJSONBinaryReader

// Reads BSON. Every size and count is checked against the data that holds it: a document must
// end exactly where its size says and lie inside the document around it, strings and binary
// data inside their document; anything else raises JSONException ("Invalid size" or
// "Unexpected end of data").
class TJSONBinaryReader : public TJSONStreamReader {
  NY_CLASS_META(TJSONBinaryReader, TJSONStreamReader, TCustomJSONReaderClass)
 public:
  TJSONBinaryReader() = default;

  void BeginRead() override;
  void EndRead() override {}
  TNyJSONTag ReadTag() override;
  TNyJSONTag ReadValueTag(TNyJSONTag Tag) override { return Tag; }
  Int32 ReadObjectSize() override;
  Int32 ReadArraySize() override;
  void ReadArrayIndex(AnsiString& Name) override;
  void ReadAnsiString(AnsiString& Value, bool IsName, bool Unescape, Int32& Length) override;
  void ReadWideString(WideString& Value, bool IsName, bool Unescape, Int32& Length) override;
  bool ReadNameSeparator() override { return true; }
  bool ReadValueSeparator() override { return true; }
  bool ReadBoolean() override;
  void ReadObjectId(TJSONObjectId& Id) override;
  void ReadUndefined() override {}
  Int32 ReadInt32() override;
  Int64 ReadInt64() override;
  TDateTime ReadDateTime() override;
  Int32 ReadTimestampTime() override;
  Int32 ReadTimestampIncrement() override;
  void ReadMinMaxKey() override {}
  void ReadDBPointerId(TJSONObjectId& Id) override;
  void ReadRegexOptionsKey() override {}
  void ReadRegexEnd() override {}
  Int32 ReadJavaScopeCodeBegin() override;
  void ReadJavaCode(AnsiString& Code, bool& HasScope, Int32& Length) override;
  Int32 ReadBinary(TBytes& Data, Int32& Subtype) override;
  Double ReadDouble() override;
  void ReadDecimal128(AnsiString& Text) override;
  Int64 GetPosition() override { return pos_; }

  bool Started = false;

 private:
  struct TLevel {
    Int64 End;      // the position just after the document or code-with-scope value
    bool Document;  // false: a code-with-scope value, which ends with its scope
  };

  Int64 Limit() const { return levels_.empty() ? end_ : levels_.back().End; }
  void ReadRaw(void* buffer, Int64 count);
  template <class T>
  T ReadLE() {
    T v;
    ReadRaw(&v, sizeof v);
    return v;
  }
  Int32 ReadDocumentSize();
  void PushLevel(Int64 start, Int64 size, Int64 minSize, bool document);
  // The document ends here: checks and drops its level, and a code value it is the scope of.
  void EndDocument();
  AnsiString ReadName();
  AnsiString ReadStringValue();

  std::vector<TLevel> levels_;
  Int64 pos_ = 0;  // the stream position, kept here so every read is checked against it
  Int64 end_ = 0;  // the end of the data the reader may read
};
