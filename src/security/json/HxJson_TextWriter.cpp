// The writer base classes, the text writer and the text functions of the extended-JSON format.

#include <array>
#include <charconv>
#include <cmath>

#include "core/CLRClasses.h"
#include "crypto/NyBase64.h"
#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"
#include "security/json/HxJsonConsts.h"
#include "security/json/HxJson_Decimal128.h"
#include "security/json/HxJson_Writers.h"

// Turns JSON values into extended-JSON text and measures how long that text will be. The custom
// writer is a set of calls that raise an abstract error unless a subclass supplies them; the
// stream writer adds a target stream, owned or borrowed; the text writer puts the characters into
// it. A caller drives the text writer with begin, key, separator and end calls in document order,
// and LastToken carries the last structural token between them so that commas come out right.
// Sizes come from a separate recursive walk over the value tree, whose constants must match the
// punctuation that the write methods produce.
NY_CLASS_IMPL(TCustomJSONWriter, TObject)
NY_CLASS_IMPL(TJSONStreamWriter, TCustomJSONWriter)
NY_CLASS_IMPL(TJSONTextWriter, TJSONStreamWriter)

namespace {

// The escape letter of each byte: 0 for none, 'u' for a \u00XX escape.
constexpr std::array<char, 256> MakeEscapes() {
  // Bytes from 0x80 up keep 0, so UTF-8 sequences pass through unescaped. The short escapes are
  // set after the loop because they must replace the 'u' it gives to control characters such as
  // \n.
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['/'] = '/';
  t['\\'] = '\\';
  return t;
}
constexpr std::array<char, 256> kEscapes = MakeEscapes();
constexpr char kHexUpper[] = "0123456789ABCDEF";

// Copies unescaped runs in one piece and breaks only at a byte that needs an escape. For a"b it
// appends a, then \", then the tail b after the loop. The text is appended to out; what is already
// there stays.
void AppendEscaped(AnsiString& out, std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast to Byte matters: where char is signed, a byte of 0x80 or more would otherwise index
    // before the table.
    const char e = kEscapes[static_cast<Byte>(text[i])];
    if (!e) continue;
    out.append(text, start, i - start);
    out += '\\';
    if (e == 'u') {
      const Byte b = static_cast<Byte>(text[i]);
      out += "u00";
      out += kHexUpper[b >> 4];
      out += kHexUpper[b & 15];
    } else {
      out += e;
    }
    start = i + 1;
  }
  out.append(text, start, text.size() - start);
}

// The result is a view into buf, so it is valid only while buf lives and until buf is reused. 24
// characters are enough, since the longest Int64, -9223372036854775808, takes 20. No terminating
// zero is written.
std::string_view IntText(char (&buf)[24], Int64 v) {
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string_view(buf, static_cast<size_t>(r.ptr - buf));
}

[[noreturn]] void InternalTagError(const char* operation, TNyJSONTag tag) {
  throw Exception(
      Format(SJSONInternalError, {operation, "Value.Tag", IntToStr(static_cast<int>(tag))}));
}

// An Ansi string is measured in place; other string kinds are first converted to Ansi so that
// bytes are counted, not wide characters.
Int32 StringLengthOf(const TNyJSONString* s) {
  if (s->StringType == jsAnsiString)
    return static_cast<Int32>(static_cast<const TNyJSONAnsiString*>(s)->Value.size());
  return static_cast<Int32>(s->GetAsAnsiString().size());
}

// Only the upper end is limited, as the sizes passed in are sums of non-negative lengths.
Int32 Clamp32(Int64 v) {
  return v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<Int32>(v);
}

// Declared ahead because MemberSize and TextSize call each other.
Int64 TextSize(TNyJSONValue* value, TStrings* paths);

// An absent member counts as 0, so the parent's size then holds just its fixed punctuation.
template <class M>
Int64 MemberSize(const M& member, TStrings* paths) {
  return member ? TextSize(member.get(), paths) : 0;
}

// Walks the tree depth first: children are sized, and their paths added, before their parent. The
// sum is kept in 64 bits and limited only when it is stored, so large documents don't overflow on
// the way. An unknown tag raises an error, so a new value type needs a case here as well as a
// writer.
Int64 TextSize(TNyJSONValue* value, TStrings* paths) {
  Int64 size = 0;
  switch (value->Tag) {
    case jtObject: {
      auto* object = static_cast<TNyJSONObject*>(value);
      const int n = object->Pairs.Count();
      // Two braces plus a comma between neighbours: three pairs give 2 + 2 = 4, and an empty
      // object gives 2.
      size = 2 + (n > 0 ? n - 1 : 0);
      for (int i = 0; i < n; ++i) size += TextSize(object->Pairs[i], paths);
      break;
    }
    case jtPair: {
      auto* pair = static_cast<TNyJSONPair*>(value);
      // The 1 is the colon; the quotes around the name are counted by the string case.
      size = 1 + MemberSize(pair->Name, paths) + MemberSize(pair->Value, paths);
      break;
    }
    case jtArray: {
      auto* array = static_cast<TNyJSONArray*>(value);
      const int n = array->Elements.Count();
      size = 2 + (n > 0 ? n - 1 : 0);
      for (int i = 0; i < n; ++i) size += TextSize(array->Elements[i], paths);
      break;
    }
    case jtString:
      // Two quotes plus the stored length; characters that escaping would add are not counted.
      size = 2 + StringLengthOf(static_cast<TNyJSONString*>(value));
      break;
    case jtNumber:
      size = static_cast<Int64>(static_cast<TNyJSONNumber*>(value)->Value.size());
      break;
    case jtInt32: {
      char buf[24];
      size = static_cast<Int64>(IntText(buf, static_cast<TNyJSONInt32*>(value)->Value).size());
      break;
    }
    case jtInt64: {
      char buf[24];
      // 18 is the length of {"$numberLong":""}, so the value 42 gives 20. This is the extended
      // form, whatever Extended flag is later passed to WriteInt64.
      size = 18 + static_cast<Int64>(IntText(buf, static_cast<TNyJSONInt64*>(value)->Value).size());
      break;
    }
    case jtDouble:
      size = static_cast<Int64>(JSONDoubleToText(static_cast<TNyJSONDouble*>(value)->Value).size());
      break;
    case jtDecimal128:
      // 21 is the length of {"$numberDecimal":""} around the stored text.
      size = 21 + static_cast<Int64>(static_cast<TNyJSONDecimal128*>(value)->Value.size());
      break;
    case jtBoolean:
      size = 5;
      break;
    case jtNull:
      size = 4;
      break;
    case jtObjectId:
    case jtDateTime:
      // Both forms happen to be 35 long: {"$oid":""} is 11 plus 24 hex digits, and {"$date":""} is
      // 12 plus a 23-character date and time.
      size = 35;
      break;
    case jtUndefined:
      size = 19;
      break;
    case jtMinKey:
    case jtMaxKey:
      size = 13;
      break;
    case jtJavaCode:
      size = 10 + MemberSize(static_cast<TNyJSONJavaCode*>(value)->Code, paths);
      break;
    case jtJavaScopeCode: {
      auto* code = static_cast<TNyJSONJavaScopeCode*>(value);
      // 20 covers {"$code":,"$scope":} including its comma; the code's own quotes and the scope's
      // braces come from the member sizes.
      size = 20 + MemberSize(code->Code, paths) + MemberSize(code->Scope, paths);
      break;
    }
    case jtRegex: {
      auto* regex = static_cast<TNyJSONRegex*>(value);
      size = 23 + MemberSize(regex->Pattern, paths) + MemberSize(regex->Options, paths);
      break;
    }
    case jtTimestamp: {
      auto* ts = static_cast<TNyJSONTimestamp*>(value);
      // 26 is the length of {"$timestamp":{"t":,"i":}} without the two numbers.
      size = 26 + MemberSize(ts->Time, paths) + MemberSize(ts->Increment, paths);
      break;
    }
    case jtBinary: {
      auto* binary = static_cast<TNyJSONBinary*>(value);
      const Int64 n = binary->Data ? static_cast<Int64>(binary->Data->Value.size()) : 0;
      // 26 covers the wrapper with a one-digit subtype. Base64 turns each started group of 3 bytes
      // into 4 characters: 5 bytes give (5 + 2) / 3 = 2 groups, so 8 characters.
      size = 26 + 4 * ((n + 2) / 3);
      break;
    }
    case jtDBPointer: {
      auto* pointer = static_cast<TNyJSONDBPointer*>(value);
      size = 18 + MemberSize(pointer->Ref, paths) + MemberSize(pointer->Id, paths);
      break;
    }
    default:
      InternalTagError("TJSONTextWriter.CalcSize", value->Tag);
  }
  // A pair's length is passed up into its object's total but not stored on the pair.
  if (value->Tag != jtPair) value->SetSize(Clamp32(size));
  if (paths) {
    // A value with an empty path is left out of the list, though its size is still set and
    // counted.
    AnsiString path = value->Path();
    if (!path.empty()) paths->AddObject(path, value);
  }
  return size;
}

}  // namespace

// The class reference decides which writer is built; it must not be null. The caller owns the
// result.
std::unique_ptr<TCustomJSONWriter> CreateJSONWriter(const TCustomJSONWriterClass* WriterClass) {
  NY_ASSERT(WriterClass != nullptr, "HxJson");
  return std::unique_ptr<TCustomJSONWriter>(static_cast<TCustomJSONWriter*>(WriterClass->Create()));
}

// Built once, on the first call, and shared by reference afterwards. Fixed separators keep written
// dates independent of the machine's regional settings.
const TFormatSettings& JSONFormatSettings() {
  static const TImmortal<TFormatSettings> settings([] {
    TFormatSettings fs = DefaultFormatSettings();
    fs.DateSeparator = '-';
    fs.TimeSeparator = ':';
    fs.ShortDateFormat = "yyyy-mm-dd";
    fs.LongTimeFormat = "h:mm:ss";
    return fs;
  }());
  return settings.value;
}

// ---- text functions ----

bool IsQuotedText(std::string_view Text) {
  return Text.size() >= 2 && Text.front() == '"' && Text.back() == '"';
}

// Text that already has quotes at both ends is returned as it is, so quoting twice adds nothing.
// Inner quotes and backslashes are not escaped.
AnsiString QuoteText(std::string_view Text) {
  if (IsQuotedText(Text)) return AnsiString(Text);
  AnsiString s;
  s.reserve(Text.size() + 2);
  s += '"';
  s.append(Text);
  s += '"';
  return s;
}

// Removes one outer pair of quotes and leaves escapes undecoded; text without both quotes is
// returned unchanged.
AnsiString UnquoteText(std::string_view Text) {
  return IsQuotedText(Text) ? AnsiString(Text.substr(1, Text.size() - 2)) : AnsiString(Text);
}

// Writes two uppercase digits per byte, high half first. Buffer must hold at least Count bytes; a
// Count of zero or less gives an empty string.
AnsiString ObjectIdToHex(const void* Buffer, Integer Count) {
  AnsiString s;
  if (Count <= 0) return s;
  s.resize(static_cast<size_t>(Count) * 2);
  const Byte* p = static_cast<const Byte*>(Buffer);
  for (Integer i = 0; i < Count; ++i) {
    s[2 * i] = kHexUpper[p[i] >> 4];
    s[2 * i + 1] = kHexUpper[p[i] & 15];
  }
  return s;
}

// Accepts bare hex as well as the wrapped {"$oid":"..."} form, by dropping spaces and punctuation
// and then the key. Exactly 24 hex digits must remain, otherwise a JSONException is thrown.
TJSONObjectId ObjectIdFromHex(std::string_view Text) {
  AnsiString s;
  s.reserve(Text.size());
  for (char c : Text)
    if (c != ' ' && c != '"' && c != ':' && c != '{' && c != '}') s += c;
  for (size_t at; (at = s.find("$oid")) != AnsiString::npos;) s.erase(at, 4);
  if (s.size() != 24) throw JSONException(SJSONInvalidObjectId);
  TJSONObjectId id{};
  for (size_t i = 0; i < 12; ++i) {
    const int hi = HexDigitValue(s[2 * i]);
    const int lo = HexDigitValue(s[2 * i + 1]);
    if (hi < 0 || lo < 0) throw JSONException(SJSONInvalidObjectId);
    // The first digit is the high half: "4F" becomes 4 * 16 + 15 = 79.
    id[i] = static_cast<Byte>(hi << 4 | lo);
  }
  return id;
}

// Uses the shortest text that reads back as the same double. NaN and the infinities become bare
// words, which standard JSON does not define.
AnsiString JSONDoubleToText(Double Value) {
  if (std::isnan(Value)) return "NaN";
  if (std::isinf(Value)) return Value < 0 ? "-Infinity" : "Infinity";
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, Value);
  AnsiString s(buf, static_cast<size_t>(r.ptr - buf));
  // Without this, 3.0 would be written as 3 and look like an integer. Text with a point or an
  // exponent, such as 1e+22, is already recognisable and stays as it is.
  if (s.find_first_of(".e") == AnsiString::npos) s += ".0";
  return s;
}

// ---- TCustomJSONWriter: everything abstract ----

void TCustomJSONWriter::Clear() {
  AbstractError();
}
// This method and WriteArrayIndex do nothing instead of raising an error, so a format with no use
// for type tags or element indexes need not override them.
void TCustomJSONWriter::WriteTag(const TNyJSONValue*) {}
void TCustomJSONWriter::WriteArrayIndex(Int32) {}
void TCustomJSONWriter::WriteObjectBegin(Int32) {
  AbstractError();
}
void TCustomJSONWriter::WriteObjectEnd() {
  AbstractError();
}
void TCustomJSONWriter::WriteArrayBegin(Int32) {
  AbstractError();
}
void TCustomJSONWriter::WriteArrayEnd() {
  AbstractError();
}
void TCustomJSONWriter::WriteJavaScopeCodeBegin(Int32) {
  AbstractError();
}
void TCustomJSONWriter::WriteJavaCodeBegin() {
  AbstractError();
}
void TCustomJSONWriter::WriteJavaCodeEnd() {
  AbstractError();
}
void TCustomJSONWriter::WriteJavaScopeBegin() {
  AbstractError();
}
void TCustomJSONWriter::WriteJavaScopeEnd() {
  AbstractError();
}
void TCustomJSONWriter::WriteRegexBegin() {
  AbstractError();
}
void TCustomJSONWriter::WriteRegexPatternEnd() {
  AbstractError();
}
void TCustomJSONWriter::WriteRegexOptionsKey() {
  AbstractError();
}
void TCustomJSONWriter::WriteRegexEnd() {
  AbstractError();
}
void TCustomJSONWriter::WriteDBPointerBegin() {
  AbstractError();
}
void TCustomJSONWriter::WriteDBPointerIdKey() {
  AbstractError();
}
void TCustomJSONWriter::WriteDBPointerId(const TJSONObjectId&) {
  AbstractError();
}
void TCustomJSONWriter::WriteDBPointerEnd() {
  AbstractError();
}
void TCustomJSONWriter::WriteValueSeparator() {
  AbstractError();
}
void TCustomJSONWriter::WriteNameSeparator() {
  AbstractError();
}
void TCustomJSONWriter::WriteQuote() {
  AbstractError();
}
void TCustomJSONWriter::WriteNumber(std::string_view, TNyJSONTag) {
  AbstractError();
}
void TCustomJSONWriter::WriteAnsiString(std::string_view, bool, bool) {
  AbstractError();
}
void TCustomJSONWriter::WriteWideString(std::u16string_view, bool, bool) {
  AbstractError();
}
void TCustomJSONWriter::WriteBoolean(bool) {
  AbstractError();
}
void TCustomJSONWriter::WriteNull() {
  AbstractError();
}
void TCustomJSONWriter::WriteObjectId(const TJSONObjectId&) {
  AbstractError();
}
void TCustomJSONWriter::WriteInt32(Int32) {
  AbstractError();
}
void TCustomJSONWriter::WriteInt64(Int64, bool) {
  AbstractError();
}
void TCustomJSONWriter::WriteDateTime(TDateTime) {
  AbstractError();
}
void TCustomJSONWriter::WriteUndefined() {
  AbstractError();
}
void TCustomJSONWriter::WriteRegex(std::string_view, std::string_view) {
  AbstractError();
}
void TCustomJSONWriter::WriteTimestamp(const TNyJSONTimestamp*) {
  AbstractError();
}
void TCustomJSONWriter::WriteBinary(const TBytes&, Byte) {
  AbstractError();
}
void TCustomJSONWriter::WriteDouble(Double) {
  AbstractError();
}
void TCustomJSONWriter::WriteMinKey() {
  AbstractError();
}
void TCustomJSONWriter::WriteMaxKey() {
  AbstractError();
}
void TCustomJSONWriter::WriteDecimal128(std::string_view) {
  AbstractError();
}

// ---- TJSONStreamWriter ----

TJSONStreamWriter::~TJSONStreamWriter() = default;

void TJSONStreamWriter::Clear() {
  NY_ASSERT(Stream != nullptr, "HxJson");
  Stream->SetSize(0);
}

// The new stream is borrowed: the caller must keep it alive while the writer uses it. The early
// return matters, because passing in the stream the writer owns would otherwise free it and then
// keep a pointer to it.
void TJSONStreamWriter::SetStream(TStream* Value) {
  if (Value == Stream) return;
  ownedStream_.reset();
  Stream = Value;
}

// The writer now owns the stream, and one it owned before is freed. Passing null leaves the writer
// without a stream, and the methods that assert on Stream then fail.
void TJSONStreamWriter::TakeStream(std::unique_ptr<TStream> Value) {
  ownedStream_ = std::move(Value);
  Stream = ownedStream_.get();
}

// Reads from the start, whatever the current position, and leaves the position at the end, so
// later writes append. An empty stream gives an empty array.
TBytes TJSONStreamWriter::GetAsBytes() {
  NY_ASSERT(Stream != nullptr, "HxJson");
  Stream->SetPosition(0);
  const Int64 size = Stream->GetSize();
  TBytes bytes(static_cast<size_t>(size > 0 ? size : 0));
  if (!bytes.empty()) Stream->ReadBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
  return bytes;
}

AnsiString TJSONStreamWriter::GetAsString() {
  const TBytes bytes = GetAsBytes();
  return Encoding::UTF8()->GetString(bytes);
}

// ---- TJSONTextWriter ----

TJSONTextWriter::TJSONTextWriter() {
  TakeStream(std::make_unique<TMemoryStream>());
}

void TJSONTextWriter::Clear() {
  TJSONStreamWriter::Clear();
  // A token left from the previous document would make the next separator or object end act on
  // text that is gone.
  LastToken = jtNone;
}

void TJSONTextWriter::WriteObjectBegin(Int32) {
  PutText("{");
  LastToken = jtObject;
}

void TJSONTextWriter::WriteObjectEnd() {
  // Steps back over a trailing comma so that the brace overwrites it: {"a":1, becomes {"a":1}. The
  // stream must therefore support seeking.
  if (LastToken == jtComma) Stream->Seek(-1, soCurrent);
  PutText("}");
  LastToken = jtObjectEnd;
}

void TJSONTextWriter::WriteArrayBegin(Int32) {
  PutText("[");
  LastToken = jtArray;
}

// Unlike WriteObjectEnd, this takes back no trailing comma, so separators may be written only
// between elements.
void TJSONTextWriter::WriteArrayEnd() {
  PutText("]");
  LastToken = jtArrayEnd;
}

// Writes nothing, because WriteJavaCodeBegin supplies the opening brace for code with a scope too.
void TJSONTextWriter::WriteJavaScopeCodeBegin(Int32) {}

// Opens a new object as well as writing its first key, so the matching end method must add the
// closing brace. Key is not escaped; the callers pass fixed names.
void TJSONTextWriter::WriteKey(std::string_view Key) {
  scratch_.assign("{\"");
  scratch_.append(Key);
  scratch_.append("\":");
  PutText(scratch_);
}

void TJSONTextWriter::WriteJavaCodeBegin() {
  WriteKey("$code");
  LastToken = jtJavaCode;
}

void TJSONTextWriter::WriteJavaCodeEnd() {
  PutText("}");
  LastToken = jtJavaCode;
}

void TJSONTextWriter::WriteJavaScopeBegin() {
  PutText("\"$scope\":");
  LastToken = jtJavaScopeCode;
}

// Writes no brace: the scope value brings its own, and the outer object is closed by
// WriteJavaCodeEnd, which has to follow.
void TJSONTextWriter::WriteJavaScopeEnd() {
  LastToken = jtJavaScopeCode;
}

void TJSONTextWriter::WriteRegexBegin() {
  WriteKey("$regex");
  LastToken = jtRegex;
}

void TJSONTextWriter::WriteRegexPatternEnd() {
  LastToken = jtRegex;
}

// The comma before this key is not included; WriteValueSeparator must be called first.
void TJSONTextWriter::WriteRegexOptionsKey() {
  PutText("\"$options\":");
  LastToken = jtRegex;
}

void TJSONTextWriter::WriteRegexEnd() {
  PutText("}");
  LastToken = jtRegex;
}

void TJSONTextWriter::WriteDBPointerBegin() {
  WriteKey("$ref");
  LastToken = jtDBPointer;
}

void TJSONTextWriter::WriteDBPointerIdKey() {
  PutText("\"$id\":");
  LastToken = jtDBPointer;
}

// Writes the id as a plain quoted hex string, not in the {"$oid":...} wrapper that WriteObjectId
// uses.
void TJSONTextWriter::WriteDBPointerId(const TJSONObjectId& Value) {
  WriteQuotedText(ObjectIdToHex(Value.data(), 12), false);
  LastToken = jtObjectId;
}

void TJSONTextWriter::WriteDBPointerEnd() {
  PutText("}");
  LastToken = jtDBPointer;
}

void TJSONTextWriter::WriteValueSeparator() {
  // Nothing precedes the first item, and a second call in a row is ignored, so no leading or
  // doubled comma appears.
  if (LastToken == jtObject || LastToken == jtArray || LastToken == jtComma) return;
  PutText(",");
  LastToken = jtComma;
}

void TJSONTextWriter::WriteNameSeparator() {
  PutText(":");
  LastToken = jtColon;
}

void TJSONTextWriter::WriteQuote() {
  PutText("\"");
}

void TJSONTextWriter::WriteNumber(std::string_view Text, TNyJSONTag) {
  PutText(Text);
}

// Text must not refer to scratch_, which is cleared before Text is read. With Escape off the text
// goes out verbatim, so it must already be valid inside quotes.
void TJSONTextWriter::PutQuotedEscaped(std::string_view Text, bool Escape) {
  scratch_.clear();
  scratch_.reserve(Text.size() + 2);
  scratch_ += '"';
  if (Escape)
    AppendEscaped(scratch_, Text);
  else
    scratch_.append(Text);
  scratch_ += '"';
  PutText(scratch_);
}

void TJSONTextWriter::WriteAnsiString(std::string_view Value, bool, bool Escape) {
  PutQuotedEscaped(Value, Escape);
}

void TJSONTextWriter::WriteWideString(std::u16string_view Value, bool, bool Escape) {
  PutQuotedEscaped(UTF8Encode(Value), Escape);
}

void TJSONTextWriter::WriteBoolean(bool Value) {
  PutText(Value ? "true" : "false");
}

void TJSONTextWriter::WriteNull() {
  PutText("null");
}

void TJSONTextWriter::WriteText(std::string_view Text, bool Escape) {
  if (!Escape) return PutText(Text);
  scratch_.clear();
  AppendEscaped(scratch_, Text);
  PutText(scratch_);
}

void TJSONTextWriter::WriteWideText(std::u16string_view Text) {
  PutText(UTF8Encode(Text));
}

void TJSONTextWriter::WriteQuotedText(std::string_view Text, bool Escape) {
  PutQuotedEscaped(Text, Escape);
}

// The wrapper is built from the ordinary object calls, so LastToken ends as jtObjectEnd and a
// following separator writes its comma.
void TJSONTextWriter::WriteObjectId(const TJSONObjectId& Value) {
  WriteObjectBegin(0);
  WriteQuotedText("$oid", false);
  WriteNameSeparator();
  WriteQuotedText(ObjectIdToHex(Value.data(), 12), false);
  WriteObjectEnd();
}

void TJSONTextWriter::WriteInt32(Int32 Value) {
  char buf[24];
  PutText(IntText(buf, Value));
}

// The extended form puts the number in quotes, so a reader that holds numbers as doubles doesn't
// round values beyond 2^53, such as 9007199254740993.
void TJSONTextWriter::WriteInt64(Int64 Value, bool Extended) {
  char buf[24];
  if (!Extended) return PutText(IntText(buf, Value));
  WriteObjectBegin(0);
  WriteQuotedText("$numberLong", false);
  WriteNameSeparator();
  WriteQuotedText(IntText(buf, Value), false);
  WriteObjectEnd();
}

void TJSONTextWriter::WriteDateTime(TDateTime Value) {
  // In this format language nn stands for minutes, as mm is the month.
  const AnsiString text = FormatDateTime("YYYY-MM-DD hh:nn:ss.zzz", Value, JSONFormatSettings());
  WriteObjectBegin(0);
  WriteQuotedText("$date", false);
  WriteNameSeparator();
  WriteQuotedText(text, false);
  WriteObjectEnd();
}

void TJSONTextWriter::WriteUndefined() {
  WriteObjectBegin(0);
  WriteQuotedText("$undefined", false);
  WriteNameSeparator();
  WriteBoolean(true);
  WriteObjectEnd();
}

void TJSONTextWriter::WriteRegex(std::string_view Pattern, std::string_view Options) {
  WriteObjectBegin(0);
  WriteQuotedText("$regex", false);
  WriteNameSeparator();
  WriteQuotedText(Pattern, true);
  WriteValueSeparator();
  WriteQuotedText("$options", false);
  WriteNameSeparator();
  WriteQuotedText(Options, true);
  WriteObjectEnd();
}

void TJSONTextWriter::WriteTimestamp(const TNyJSONTimestamp* Value) {
  // Checked before anything is written, so a failure leaves no half-finished object in the stream.
  if (!Value || !Value->Time || !Value->Increment) throw JSONException(SJSONInvalidValue);
  WriteObjectBegin(0);
  WriteQuotedText("$timestamp", false);
  WriteNameSeparator();
  WriteObjectBegin(0);
  // Both parts are unsigned 32-bit in the binary form; written so, they read back whole.
  char buf[24];
  WriteQuotedText("t", false);
  WriteNameSeparator();
  // Going through UInt32 writes a stored -1 as 4294967295.
  PutText(IntText(buf, static_cast<UInt32>(Value->Time->Value)));
  WriteValueSeparator();
  WriteQuotedText("i", false);
  WriteNameSeparator();
  PutText(IntText(buf, static_cast<UInt32>(Value->Increment->Value)));
  WriteObjectEnd();
  WriteObjectEnd();
}

void TJSONTextWriter::WriteBinary(const TBytes& Data, Byte Subtype) {
  const TBytes base64 = TBase64::Encode(Data);
  WriteObjectBegin(0);
  WriteQuotedText("$binary", false);
  WriteNameSeparator();
  // Written without escaping, since escaping would turn each / of the Base64 alphabet into \/ and
  // lengthen the text.
  WriteQuotedText(std::string_view(reinterpret_cast<const char*>(base64.data()), base64.size()),
                  false);
  WriteValueSeparator();
  WriteQuotedText("$type", false);
  WriteNameSeparator();
  char buf[24];
  WriteQuotedText(IntText(buf, Subtype), false);
  WriteObjectEnd();
}

void TJSONTextWriter::WriteDouble(Double Value) {
  PutText(JSONDoubleToText(Value));
}

void TJSONTextWriter::WriteMinKey() {
  WriteObjectBegin(0);
  WriteQuotedText("$minkey", false);
  WriteNameSeparator();
  PutText("1");
  WriteObjectEnd();
}

void TJSONTextWriter::WriteMaxKey() {
  WriteObjectBegin(0);
  WriteQuotedText("$maxkey", false);
  WriteNameSeparator();
  PutText("1");
  WriteObjectEnd();
}

void TJSONTextWriter::WriteDecimal128(std::string_view Text) {
  TDecimal128 d;
  // Parsing serves only as a check, and d is then dropped. The caller's own text is written, which
  // keeps its spelling, such as trailing zeros.
  if (!StringToDecimal128(Text, d)) throw JSONException(SJSONInvalidDecimal128);
  WriteObjectBegin(0);
  WriteQuotedText("$numberDecimal", false);
  WriteNameSeparator();
  WriteQuotedText(Text, true);
  WriteObjectEnd();
}

// Besides returning the total, this stores a size on the values it visits, so it changes the tree.
// Paths may be null when no path list is wanted; a null Value gives 0.
Int32 TJSONTextWriter::CalcSize(TNyJSONValue* Value, TStrings* Paths) {
  if (!Value) return 0;
  return Clamp32(TextSize(Value, Paths));
}
