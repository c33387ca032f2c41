#pragma once
// The JSON writers: one virtual operation per structural token and per kind of value.
// TCustomJSONWriter declares them, TJSONStreamWriter adds the output stream, TJSONTextWriter
// writes JSON text and TJSONBinaryWriter the binary form (BSON documents).
//
// The text writer also fixes the extended-JSON text of the typed values, which the text reader
// reads back:
//   Int64 {"$numberLong":"12"}            decimal128 {"$numberDecimal":"1.5"}
//   object identifier {"$oid":"<24 upper-case hex digits>"}
//   date-time {"$date":"YYYY-MM-DD hh:nn:ss.zzz"} (no zone)
//   timestamp {"$timestamp":{"t":5,"i":7}} binary {"$binary":"<Base64>","$type":"0"}
//   regex {"$regex":"a.c","$options":"i"}  code {"$code":"..."} with scope {...,"$scope":{...}}
//   DB pointer {"$ref":"ns","$id":"<24 hex>"}  undefined {"$undefined":true}
//   min key {"$minkey":1}  max key {"$maxkey":1}
// Text output is UTF-8 without any whitespace. Escaped text replaces the double quote, the
// backslash and the solidus by a backslash and the character, backspace, tab, line feed, form
// feed and carriage return by their letter escapes, and every other character below U+0020 by
// a \u00XX escape, so the output is always valid JSON; everything else stays UTF-8.
//
// A writer belongs to one thread at a time; the stream it writes to must outlive it unless the
// writer owns it.

#include <memory>
#include <string>
#include <string_view>

#include "rtl/FormatSettings.h"
#include "rtl/Streams.h"
#include "rtl/System.h"
#include "security/json/HxJson_Values.h"

class TCustomJSONWriter;

// The metaclass of the writers; Create makes a writer of the class with its default set-up.
class TCustomJSONWriterClass : public TClass {
 public:
  using TClass::TClass;
};

// A new writer of the class; the caller owns it.
std::unique_ptr<TCustomJSONWriter> CreateJSONWriter(const TCustomJSONWriterClass* WriterClass);

// The settings the "$date" texts are written and read with: the process defaults with "-"
// between the date fields, ":" between the time fields, "yyyy-mm-dd" and "h:mm:ss".
const TFormatSettings& JSONFormatSettings();

// ---------------------------------------------------------------------------------------------
// Text functions of the extended-JSON format

// At least two characters, beginning and ending with a double quote.
bool IsQuotedText(std::string_view Text);
AnsiString QuoteText(std::string_view Text);
AnsiString UnquoteText(std::string_view Text);
// Two upper-case hex digits per byte.
AnsiString ObjectIdToHex(const void* Buffer, Integer Count);
// Removes every blank, double quote, ":", "{", "}" and "$oid", then requires exactly 24 hex
// digits (either case); raises JSONException "Invalid ObjectId" otherwise.
TJSONObjectId ObjectIdFromHex(std::string_view Text);
// The shortest text that reads back as the same double, with ".0" added to an integral value
// so that it reads back as a double; NaN, Infinity and -Infinity for the special values.
AnsiString JSONDoubleToText(Double Value);

// ---------------------------------------------------------------------------------------------
// TCustomJSONWriter

class TCustomJSONWriter : public TObject {
  NY_CLASS_META(TCustomJSONWriter, TObject, TCustomJSONWriterClass)
 public:
  TCustomJSONWriter() = default;
  TCustomJSONWriter(const TCustomJSONWriter&) = delete;
  TCustomJSONWriter& operator=(const TCustomJSONWriter&) = delete;

  // Operations without a body here raise the abstract-method error.
  virtual void Clear();
  // Announces the value that follows (the binary form writes its type byte).
  virtual void WriteTag(const TNyJSONValue* Value);
  virtual void WriteArrayIndex(Int32 Index);
  virtual void WriteObjectBegin(Int32 Size);
  virtual void WriteObjectEnd();
  virtual void WriteArrayBegin(Int32 Size);
  virtual void WriteArrayEnd();
  virtual void WriteJavaScopeCodeBegin(Int32 Size);
  virtual void WriteJavaCodeBegin();
  virtual void WriteJavaCodeEnd();
  virtual void WriteJavaScopeBegin();
  virtual void WriteJavaScopeEnd();
  virtual void WriteRegexBegin();
  virtual void WriteRegexPatternEnd();
  virtual void WriteRegexOptionsKey();
  virtual void WriteRegexEnd();
  virtual void WriteDBPointerBegin();
  virtual void WriteDBPointerIdKey();
  virtual void WriteDBPointerId(const TJSONObjectId& Value);
  virtual void WriteDBPointerEnd();
  virtual void WriteValueSeparator();
  virtual void WriteNameSeparator();
  virtual void WriteQuote();
  virtual void WriteNumber(std::string_view Text, TNyJSONTag ValueTag);
  virtual void WriteAnsiString(std::string_view Value, bool WithLength, bool Escape);
  virtual void WriteWideString(std::u16string_view Value, bool WithLength, bool Escape);
  virtual void WriteBoolean(bool Value);
  virtual void WriteNull();
  virtual void WriteObjectId(const TJSONObjectId& Value);
  virtual void WriteInt32(Int32 Value);
  virtual void WriteInt64(Int64 Value, bool Extended);
  virtual void WriteDateTime(TDateTime Value);
  virtual void WriteUndefined();
  virtual void WriteRegex(std::string_view Pattern, std::string_view Options);
  virtual void WriteTimestamp(const TNyJSONTimestamp* Value);
  virtual void WriteBinary(const TBytes& Data, Byte Subtype);
  virtual void WriteDouble(Double Value);
  virtual void WriteMinKey();
  virtual void WriteMaxKey();
  // Raises JSONException "Invalid Decimal128" for a text that is no decimal.
  virtual void WriteDecimal128(std::string_view Text);

  void WriteString(std::string_view Value, bool WithLength, bool Escape) {
    WriteAnsiString(Value, WithLength, Escape);
  }
};

// ---------------------------------------------------------------------------------------------
// TJSONStreamWriter

class TJSONStreamWriter : public TCustomJSONWriter {
  NY_CLASS_META(TJSONStreamWriter, TCustomJSONWriter, TCustomJSONWriterClass)
 public:
  // No stream yet.
  TJSONStreamWriter() = default;
  // Writes into Stream, which stays the caller's.
  explicit TJSONStreamWriter(TStream* Stream) : Stream(Stream) {}
  ~TJSONStreamWriter() override;

  // Requires a stream (an assertion failure otherwise) and empties it.
  void Clear() override;
  // Frees an owned stream and takes the caller's (nothing when it is the current one).
  void SetStream(TStream* Value);
  // All of the stream from its start (the position ends at the end).
  TBytes GetAsBytes();
  AnsiString GetAsString();

  bool OwnsStream() const { return ownedStream_ != nullptr; }

  TStream* Stream = nullptr;

 protected:
  // Makes Value the stream and owns it.
  void TakeStream(std::unique_ptr<TStream> Value);
  void Put(const void* data, size_t count) { Stream->WriteBuffer(data, static_cast<Int64>(count)); }
  void Put(std::string_view s) { Put(s.data(), s.size()); }
  void PutByte(Byte b) { Put(&b, 1); }

 private:
  std::unique_ptr<TStream> ownedStream_;  // Stream when the writer owns it
};

// ---------------------------------------------------------------------------------------------
// TJSONTextWriter

class TJSONTextWriter : public TJSONStreamWriter {
  NY_CLASS_META(TJSONTextWriter, TJSONStreamWriter, TCustomJSONWriterClass)
 public:
  // Writes into a memory stream of its own.
  TJSONTextWriter();
  // Writes into the caller's stream.
  explicit TJSONTextWriter(TStream* Stream) : TJSONStreamWriter(Stream) {}

  void Clear() override;
  void WriteObjectBegin(Int32 Size) override;
  // Steps back over a comma written last, so an object never ends with one.
  void WriteObjectEnd() override;
  void WriteArrayBegin(Int32 Size) override;
  void WriteArrayEnd() override;
  void WriteJavaScopeCodeBegin(Int32 Size) override;
  void WriteJavaCodeBegin() override;
  void WriteJavaCodeEnd() override;
  void WriteJavaScopeBegin() override;
  void WriteJavaScopeEnd() override;
  void WriteRegexBegin() override;
  void WriteRegexPatternEnd() override;
  void WriteRegexOptionsKey() override;
  void WriteRegexEnd() override;
  void WriteDBPointerBegin() override;
  void WriteDBPointerIdKey() override;
  void WriteDBPointerId(const TJSONObjectId& Value) override;
  void WriteDBPointerEnd() override;
  // A comma unless the last token opened an object or array or was a comma.
  void WriteValueSeparator() override;
  void WriteNameSeparator() override;
  void WriteQuote() override;
  void WriteNumber(std::string_view Text, TNyJSONTag ValueTag) override;
  void WriteAnsiString(std::string_view Value, bool WithLength, bool Escape) override;
  void WriteWideString(std::u16string_view Value, bool WithLength, bool Escape) override;
  void WriteBoolean(bool Value) override;
  void WriteNull() override;
  void WriteObjectId(const TJSONObjectId& Value) override;
  void WriteInt32(Int32 Value) override;
  void WriteInt64(Int64 Value, bool Extended) override;
  void WriteDateTime(TDateTime Value) override;
  void WriteUndefined() override;
  void WriteRegex(std::string_view Pattern, std::string_view Options) override;
  void WriteTimestamp(const TNyJSONTimestamp* Value) override;
  void WriteBinary(const TBytes& Data, Byte Subtype) override;
  void WriteDouble(Double Value) override;
  void WriteMinKey() override;
  void WriteMaxKey() override;
  void WriteDecimal128(std::string_view Text) override;

  // The UTF-8 bytes of Text, unquoted, escaped when Escape.
  virtual void WriteText(std::string_view Text, bool Escape);
  // The UTF-8 bytes of UTF-16 text, unquoted and unescaped.
  void WriteWideText(std::u16string_view Text);
  // A quote, WriteText, a quote.
  void WriteQuotedText(std::string_view Text, bool Escape);

  // An estimate of the value's text length, stored in every value but pairs; the paths of the
  // values met are added to Paths (with the value as object) when it is given.
  static Int32 CalcSize(TNyJSONValue* Value, TStrings* Paths);

  TNyJSONTag LastToken = jtNone;

 private:
  // "{", the quoted key, ":".
  void WriteKey(std::string_view Key);
  // Text, then LastToken := jtString.
  void PutText(std::string_view Text) {
    Put(Text);
    LastToken = jtString;
  }
  void PutQuotedEscaped(std::string_view Text, bool Escape);

  AnsiString scratch_;  // builds a token before it is written in one piece
};

// ---------------------------------------------------------------------------------------------
// TJSONBinaryWriter

// Little-endian BSON. The sizes of objects, arrays and code-with-scope values come from their
// Size, which CalcSize sets just before writing.
class TJSONBinaryWriter : public TJSONStreamWriter {
  NY_CLASS_META(TJSONBinaryWriter, TJSONStreamWriter, TCustomJSONWriterClass)
 public:
  TJSONBinaryWriter() = default;
  explicit TJSONBinaryWriter(TStream* Stream) : TJSONStreamWriter(Stream) {}

  void WriteTag(const TNyJSONValue* Value) override;
  void WriteArrayIndex(Int32 Index) override;
  void WriteObjectBegin(Int32 Size) override;
  void WriteObjectEnd() override;
  void WriteArrayBegin(Int32 Size) override;
  void WriteArrayEnd() override;
  void WriteJavaScopeCodeBegin(Int32 Size) override;
  void WriteJavaCodeBegin() override {}
  void WriteJavaCodeEnd() override {}
  void WriteJavaScopeBegin() override {}
  void WriteJavaScopeEnd() override {}
  void WriteRegexBegin() override {}
  void WriteRegexPatternEnd() override {}
  void WriteRegexOptionsKey() override {}
  void WriteRegexEnd() override {}
  void WriteDBPointerBegin() override {}
  void WriteDBPointerIdKey() override {}
  void WriteDBPointerId(const TJSONObjectId& Value) override;
  void WriteDBPointerEnd() override {}
  void WriteValueSeparator() override {}
  void WriteNameSeparator() override {}
  void WriteQuote() override {}
  void WriteNumber(std::string_view Text, TNyJSONTag ValueTag) override;
  // With WithLength the byte count + 1 first; then the bytes and a 0. A zero-terminated text
  // (WithLength false) holding a 0 byte raises JSONException "Invalid String".
  void WriteAnsiString(std::string_view Value, bool WithLength, bool Escape) override;
  void WriteWideString(std::u16string_view Value, bool WithLength, bool Escape) override;
  void WriteBoolean(bool Value) override;
  void WriteNull() override {}
  void WriteObjectId(const TJSONObjectId& Value) override;
  void WriteInt32(Int32 Value) override;
  void WriteInt64(Int64 Value, bool Extended) override;
  // Milliseconds since 1970-01-01 00:00, rounded.
  void WriteDateTime(TDateTime Value) override;
  void WriteUndefined() override {}
  void WriteRegex(std::string_view Pattern, std::string_view Options) override;
  void WriteTimestamp(const TNyJSONTimestamp* Value) override;
  void WriteBinary(const TBytes& Data, Byte Subtype) override;
  void WriteDouble(Double Value) override;
  void WriteMinKey() override {}
  void WriteMaxKey() override {}
  void WriteDecimal128(std::string_view Text) override;

  // The payload size of the value in bytes, stored in every object, array and code-with-scope
  // value met. A document beyond the 32-bit sizes raises JSONException "Invalid size".
  static Int32 CalcSize(TNyJSONValue* Value);

 private:
  template <class T>
  void PutLE(T v) {
    Put(&v, sizeof v);  // the machine is little-endian, as the format
  }
};

// ---------------------------------------------------------------------------------------------
// The number rule of the binary form

// How a number text is written in the binary form: jtDouble (with its value in D) when
// ValueTag is jtDouble, else jtInt64 when ValueTag is jtInt64 or the value needs 64 bits, else
// jtInt32 (the value in I). "," and "." both serve as the decimal point of a double. A text
// that does not convert raises EConvertError.
TNyJSONTag JSONBinaryNumberKind(std::string_view Text, TNyJSONTag ValueTag, Int64& I, Double& D);
