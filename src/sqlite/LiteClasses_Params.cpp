// TSQLiteCommand: the parameter markers and statement kind of a text, binding values by data
// type, and the command's date and time formats.

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "core/BufferUtils.h"  // EncodeDateTime
#include "core/CLRClasses_Builders.h"
#include "core/NyFunctions_Bcd.h"  // SCannotConvertType
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Shared.h"
#include "memdata/NyTimeStamp.h"
#include "memdata/NyVector.h"
#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteClasses_Command.h"
#include "sqlite/LiteClasses_Connection.h"
#include "sqlite/LiteClasses_Dialect.h"
#include "sqlite/LiteClasses_Texts.h"
#include "sqlite/LiteClasses_Types.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteParser.h"

namespace {

// The PRAGMA names whose statements return rows; a lexeme (lower case, a blank after it) found
// anywhere in this text marks the PRAGMA.
constexpr std::string_view RowPragmas =
    "table_info index_list index_info foreign_key_list database_list ";

// Wide strings up to this many units are converted in the command's buffer.
constexpr size_t MaxBufferedWideChars = 65536;
constexpr size_t Utf8BufferSize = 0x40001;
constexpr size_t Utf16BufferSize = 0x20002;

// A quoted marker name as the engine reads it after the colon: blanks and every other character
// that would end the engine's name (":"a-b"" would bind "a" and subtract b) become "_".
AnsiString EngineParamName(std::string_view name) {
  AnsiString written(name);
  for (AnsiChar& c : written) {
    const auto u = static_cast<unsigned char>(c);
    if (!(IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '$' || u >= 0x80)) c = '_';
  }
  return written;
}

bool IsRowPragmaLexeme(std::string_view lexeme) {
  const AnsiString probe = LowerCase(lexeme) + " ";
  return RowPragmas.find(probe) != std::string_view::npos;
}

// The separator a pattern uses: its first character among - . / : \, else Default.
AnsiChar PatternSeparator(std::string_view pattern, AnsiChar fallback) {
  for (AnsiChar c : pattern)
    if (c == '-' || c == '.' || c == '/' || c == ':' || c == '\\') return c;
  return fallback;
}

// The engine copies what is bound with Transient; Static memory must outlive the step.
const sqlite3_destructor_type Transient = SQLITE_TRANSIENT;
const sqlite3_destructor_type Static = SQLITE_STATIC;

// The engine's refusal of a statement with more parameters than its limit, and ours, which
// says the limit.
constexpr const char* SEngineTooManyVariables = "too many SQL variables";
constexpr const char* STooManyParameters =
    "too many SQL variables: a statement takes at most %d parameters";

// Parameter names compare without regard to ASCII case: a key that is the same for every
// spelling of a name.
using TParamsByName = std::unordered_map<AnsiString, TParamDesc*>;

AnsiString NameKey(std::string_view name) {
  return LowerCase(name);
}

// The engine takes lengths as int.
bool FitsEngineLength(size_t n) {
  return n <= static_cast<size_t>(std::numeric_limits<int>::max());
}

// What the parse reads from a text without parameter markers, kept for the short texts that
// are run again and again (those of connecting, transaction control, SELECT 1): the lexer then
// runs once per text in the process. Only texts that can carry no secret are kept: no quote of
// any kind (a literal or a quoted name), no comment, no word ending in "key" (the key pragmas
// and ATTACH ... KEY take a bare word or number too). A text with ":" or "?" may hold markers
// and is parsed each time.
struct TTextKind {
  TParsedSQLType Type;
  bool PragmaReturnsRows;
  bool FirstChangesRows;
  bool FirstMayAttach;
};

constexpr size_t KindCacheMaxText = 256;
constexpr size_t KindCacheMaxEntries = 128;

}  // namespace

bool LiteTextKindCacheable(std::string_view text) {
  if (text.empty() || text.size() > KindCacheMaxText) return false;
  if (text.find_first_of(":?'\"`[") != std::string_view::npos) return false;
  if (text.find("/*") != std::string_view::npos || text.find("--") != std::string_view::npos)
    return false;
  size_t wordStart = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    if (IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '$' ||
        static_cast<unsigned char>(c) >= 0x80)
      continue;
    if (i - wordStart >= 3 && SameText(text.substr(i - 3, 3), "key")) return false;
    wordStart = i + 1;
  }
  return true;
}

namespace {

struct TTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

class TTextKindCache {
 public:
  bool Find(std::string_view Text, TTextKind& Kind) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = kinds_.find(Text);
    if (found == kinds_.end()) return false;
    Kind = found->second;
    return true;
  }
  void Add(std::string_view Text, const TTextKind& Kind) {
    std::lock_guard<std::mutex> guard(lock_);
    // Full: started again, so that texts run once do not stay.
    if (kinds_.size() >= KindCacheMaxEntries) kinds_.clear();
    kinds_.emplace(AnsiString(Text), Kind);
  }

 private:
  std::mutex lock_;
  std::unordered_map<AnsiString, TTextKind, TTextHash, std::equal_to<>> kinds_;
};

TTextKindCache& TextKinds() {
  static TImmortal<TTextKindCache> cache;
  return cache.value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Parsing

bool TLiteKindReader::Read(Int32 Code, std::string_view Lexeme) {
  const bool changes = Code == lxINSERT || Code == lxUPDATE || Code == lxDELETE ||
                       (Code == lcIdent && SameText(Lexeme, "REPLACE"));
  if (first_) {
    first_ = false;
    Kind = LeadingSQLType(Code);
    ChangesRows = changes;
    withOpen_ = Code == lxWITH;
    return withOpen_;
  }
  if (!withOpen_) return false;
  // The common table expressions stand in parentheses; the main statement follows them.
  if (Code == lxLeftParen) {
    ++depth_;
  } else if (Code == lxRightParen) {
    --depth_;
  } else if (depth_ == 0) {
    withOpen_ = !(changes || Code == lxSELECT || Code == lxVALUES || Code == lxSemicolon);
    // REPLACE, as without WITH: a statement of no known kind.
    if (changes) Kind = LeadingSQLType(Code);
    ChangesRows = changes;
  }
  return withOpen_;
}

void TSQLiteCommand::ParseSQL(AnsiString& Final, std::string_view Text, TParamDescs* List,
                              std::string_view RenamePrefix) {
  (void)RenamePrefix;  // markers stay in the text: the engine binds them by name
  scanned_ = false;
  PragmaReturnsRows = false;
  ParsedSQLType = qtUnknown;
  ParamsInfo->Clear();
  if (!List) throw Exception(SParamsCannotBeNil);
  if (ParamCheck) List->Clear();
  bindOrderValid_ = false;
  const bool cacheable = LiteTextKindCacheable(Text);
  TTextKind known;
  if (cacheable && TextKinds().Find(Text, known)) {
    ParsedSQLType = known.Type;
    PragmaReturnsRows = known.PragmaReturnsRows;
    AnsiString parsed(Text);
    Final = parsed;
    KeepScannedText(Text, parsed, known.FirstChangesRows, known.FirstMayAttach);
    return;
  }
  // The first parameter of each name, as the list's own search would find it.
  TParamsByName byName;
  byName.reserve(static_cast<size_t>(List->Count()) +
                 static_cast<size_t>(std::count(Text.begin(), Text.end(), '?')) +
                 static_cast<size_t>(std::count(Text.begin(), Text.end(), ':')));
  for (Int32 k = 0; k < List->Count(); ++k)
    if (TParamDesc* param = List->GetItem(k)) byName.emplace(NameKey(param->GetName()), param);

  TLiteParser parser{AnsiString(Text)};
  parser.SkipBlanks = true;
  parser.SkipComments = true;
  parser.DecimalSeparator = '.';
  const TSQLInfo* info = LiteSQLInfo();
  // The parsed text is the text itself but for the quoted marker names written anew: those are
  // kept aside and the text is copied once at the end. shift is how far a position of the
  // parsed text stands after that of the text, past the names rewritten so far.
  struct TRewrite {
    size_t Start, End;
    AnsiString Written;
  };
  std::vector<TRewrite> rewrites;
  Int64 shift = 0;

  Int32 counter = 1;
  bool first = true;
  bool pragma = false;
  TLiteKindReader kind;
  bool readingKind = false;
  bool firstMayAttach = false;
  Int32 prevCode = lcEnd;
  AnsiString prevText;
  AnsiString lexeme;
  for (;;) {
    const Int32 code = parser.GetNext(lexeme);
    if (code == lcEnd) break;
    if (first) {
      first = false;
      pragma = code == lxPRAGMA;
      firstMayAttach = code == lcIdent && SameText(lexeme, "ATTACH");
      readingKind = kind.Read(code, lexeme);
      ParsedSQLType = kind.Kind;
    } else if (pragma && IsRowPragmaLexeme(lexeme)) {
      ParsedSQLType = qtCursor;
      PragmaReturnsRows = true;
    } else if (readingKind) {
      readingKind = kind.Read(code, lexeme);
      ParsedSQLType = kind.Kind;
    }

    const bool afterBackslash = prevCode == lcSymbol && prevText == "\\";
    if (code != lxColon && code != lxQuestion) {
      prevCode = code;
      prevText = lexeme;
      continue;
    }

    AnsiString name;         // the parameter's name
    AnsiString writtenName;  // the name as the parsed text carries it
    Integer markerLength = 1;
    if (code == lxQuestion && !afterBackslash) {
      name = "p" + IntToStr(counter++);
      prevCode = code;
      prevText = lexeme;
    } else {
      AnsiString next;
      const Int32 nextCode = parser.GetNextNoKeyword(next);
      prevCode = nextCode;
      prevText = next;
      if (nextCode != lcIdent && nextCode != lcNumber) continue;
      if (info->IsQuoted(next)) {
        name = info->UnQuote(next);
        // An empty quoted name is no marker: the engine reports the bare colon.
        if (name.empty()) continue;
        writtenName = EngineParamName(name);
        const auto end = static_cast<size_t>(parser.CurrPos());
        shift += static_cast<Int64>(writtenName.size()) - static_cast<Int64>(next.size());
        rewrites.push_back({end - next.size(), end, writtenName});
      } else {
        name = next;
        writtenName = next;
      }
      markerLength = static_cast<Integer>(writtenName.size());
    }

    TParamDesc* param = nullptr;
    if (const auto found = byName.find(NameKey(name)); found != byName.end()) {
      param = found->second;
    } else if (ParamCheck) {
      param = AddParam(List);
      param->SetName(name);
      byName.emplace(NameKey(name), param);
    }
    // Binding by name finds a parameter by the name its marker has in the parsed text.
    if (auto* lite = dynamic_cast<TSQLiteParamDesc*>(param); lite && !writtenName.empty())
      lite->StatementName = writtenName;
    const auto end = static_cast<Integer>(parser.CurrPos() + shift + 1);
    AddParamInfo(name, end - markerLength, end, param);
  }
  AnsiString parsed;
  if (rewrites.empty()) {
    parsed = AnsiString(Text);
  } else {
    parsed.reserve(static_cast<size_t>(static_cast<Int64>(Text.size()) + shift));
    size_t from = 0;
    for (const TRewrite& rewrite : rewrites) {
      parsed.append(Text.substr(from, rewrite.Start - from));
      parsed.append(rewrite.Written);
      from = rewrite.End;
    }
    parsed.append(Text.substr(from));
  }
  Final = parsed;
  // Without a marker the text is the parsed text, and the pass read nothing else from it.
  if (cacheable && ParamsInfo->Count() == 0 && rewrites.empty())
    TextKinds().Add(Text, {ParsedSQLType, PragmaReturnsRows, kind.ChangesRows, firstMayAttach});
  KeepScannedText(Text, parsed, kind.ChangesRows, firstMayAttach);
}

void TSQLiteCommand::KeepScannedText(std::string_view Text, AnsiString& Parsed,
                                     bool FirstChangesRows, bool FirstMayAttach) {
  // What the pass read belongs to the command's own text only; a text statements are prepared
  // from stays while one of them is.
  if (Text.data() != SQL.data() || Text.size() != SQL.size()) return;
  if (Statement || RemainingLength != 0) {
    text_.Scanned = false;
    return;
  }
  text_.Text = std::move(Parsed);
  text_.Scanned = true;
  text_.FirstChangesRows = FirstChangesRows;
  text_.FirstMayAttach = FirstMayAttach;
}

void TSQLiteCommand::ParseSQLType(std::string_view Text) {
  ParsedSQLType = qtUnknown;
  TLiteParser parser{AnsiString(Text)};
  parser.SkipComments = true;
  parser.DecimalSeparator = '.';
  const Int32 code = parser.ToLexemOf(
      {lxCREATE, lxALTER, lxWITH, lxSELECT, lxPRAGMA, lxINSERT, lxUPDATE, lxDELETE, lxDROP}, false);
  ParsedSQLType = LeadingSQLType(code);
  switch (code) {
    case lxCREATE:
      ParsedSQLType = qtCreate;
      break;
    case lxDROP:
      ParsedSQLType = qtDrop;
      break;
    case lxPRAGMA: {
      AnsiString lexeme;
      while (parser.GetNext(lexeme) != lcEnd) {
        if (IsRowPragmaLexeme(lexeme)) {
          ParsedSQLType = qtCursor;
          break;
        }
      }
      break;
    }
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Binding

void TSQLiteCommand::BuildBindOrder(Int32 Count) {
  const Int32 listCount = Params->Count();
  const Int32 infoCount = ParamsInfo->Count();
  bindOrderValid_ = false;
  bindOrder_.assign(static_cast<size_t>(Count), nullptr);
  const bool byName = listCount != Count || (infoCount != 0 && infoCount != Count);
  if (!byName) {
    for (Int32 i = 0; i < Count; ++i) bindOrder_[static_cast<size_t>(i)] = Params->GetItem(i);
  } else {
    // The first parameter carrying each statement name.
    TParamsByName byStatementName;
    for (Int32 k = 0; k < listCount; ++k)
      if (auto* param = dynamic_cast<TSQLiteParamDesc*>(Params->GetItem(k)))
        byStatementName.emplace(NameKey(param->StatementName), param);
    // Unnamed "?" markers take the "?" markers of this statement in order, so that the
    // statements of one text each take their own values.
    const bool haveOccurrences = infoCount > 0 && StatementStart && TextStart;
    const Int64 begin = haveOccurrences ? StatementStart - TextStart : 0;
    const Int64 end = begin + static_cast<Int64>(CurrentStatementText().size());
    Int32 next = 0;  // the next occurrence to look at
    TSQLite3API& api = API();
    for (Int32 i = 1; i <= Count; ++i) {
      TParamDesc*& slot = bindOrder_[static_cast<size_t>(i - 1)];
      const char* engineName = api.sqlite3_bind_parameter_name(Statement.Get(), i);
      const AnsiString name = engineName ? liteConnection_->DecodeString(engineName) : AnsiString();
      if (!name.empty()) {
        const auto found = byStatementName.find(NameKey(std::string_view(name).substr(1)));
        if (found == byStatementName.end()) throw Exception(SIncorrectParameter);
        slot = found->second;
        continue;
      }
      if (haveOccurrences) {
        while (next < infoCount) {
          const TMqParamInfo* occurrence = ParamsInfo->GetItem(next++);
          const Int64 at = occurrence->StartPosition - 1;
          if (at < begin || at >= end || text_.Text[static_cast<size_t>(at)] != '?') continue;
          if (!occurrence->Param) throw Exception(SIncorrectParameter);
          slot = occurrence->Param;
          break;
        }
        if (slot) continue;
      }
      if (i - 1 >= listCount) throw Exception(SIncorrectParameter);
      slot = Params->GetItem(i - 1);
    }
  }
  bindOrderParams_ = listCount;
  bindOrderInfos_ = infoCount;
  bindOrderValid_ = true;
}

const TFormatSettings& TSQLiteCommand::BindSettings() {
  // Kept between rows: a copy of the whole record per bound row costs more than the binding.
  if (!bindSettings_) bindSettings_ = std::make_unique<TFormatSettings>(DefaultFormatSettings());
  TFormatSettings& settings = *bindSettings_;
  settings.DateSeparator = DateSeparator;
  settings.TimeSeparator = TimeSeparator;
  if (settings.ShortDateFormat != DateFormat) settings.ShortDateFormat = DateFormat;
  if (settings.ShortTimeFormat != TimeFormat) settings.ShortTimeFormat = TimeFormat;
  settings.DecimalSeparator = DefaultFormatSettings().DecimalSeparator;
  return settings;
}

void TSQLiteCommand::RaiseParamLimit(Int32 Code) {
  if (Code != SQLITE_ERROR) return;
  TSQLite3API& api = API();
  sqlite3* handle = liteConnection_->Handle();
  const char* message = api.sqlite3_errmsg(handle);
  if (!message || std::strcmp(message, SEngineTooManyVariables) != 0) return;
  const Int32 limit = api.sqlite3_limit(handle, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  liteConnection_->RaiseError(Code, Format(STooManyParameters, {limit}));
}

void TSQLiteCommand::BindParams(Int32 ValueIndex) {
  boundValueIndex_ = ValueIndex;
  const Int32 n = API().sqlite3_bind_parameter_count(Statement.Get());
  if (n <= 0) return;
  if (!bindOrderValid_ || bindOrder_.size() != static_cast<size_t>(n) ||
      bindOrderParams_ != Params->Count() || bindOrderInfos_ != ParamsInfo->Count())
    BuildBindOrder(n);
  const TFormatSettings& settings = BindSettings();
  for (Int32 i = 1; i <= n; ++i) {
    TParamDesc* param = bindOrder_[static_cast<size_t>(i - 1)];
    // Read in place: binding copies what it needs.
    const Variant& value = *param->GetItemRef(ValueIndex);
    const bool isNull = value.IsEmpty() || value.IsNull();
    BindParam(i, param->GetDataType(), param->GetSubDataType(), isNull, value, settings);
  }
}

void TSQLiteCommand::BindText(Int32 Index, std::string_view Text) {
  if (!FitsEngineLength(Text.size()))
    liteConnection_->RaiseError(SQLITE_TOOBIG, TCustomSQLite3API::ResultCodeText(SQLITE_TOOBIG));
  // A null pointer would bind NULL instead of an empty text.
  const char* data = Text.data() ? Text.data() : "";
  Check(API().sqlite3_bind_text(Statement.Get(), Index, data, static_cast<int>(Text.size()),
                                Transient));
}

void TSQLiteCommand::BindWideText(Int32 Index, std::u16string_view Text) {
  std::vector<char> own;
  char* buffer;
  size_t room;
  if (Text.size() <= MaxBufferedWideChars) {
    if (Utf8Buffer.size() < Utf8BufferSize) Utf8Buffer.resize(Utf8BufferSize);
    buffer = Utf8Buffer.data();
    room = Utf8Buffer.size();
  } else {
    room = UnicodeToUtf8(nullptr, 0, Text.data(), Text.size()) + 1;
    own.resize(room);
    buffer = own.data();
  }
  const size_t written = UnicodeToUtf8(buffer, room, Text.data(), Text.size());
  BindText(Index, std::string_view(buffer, written > 0 ? written - 1 : 0));
}

void TSQLiteCommand::BindBinaryValue(Int32 Index, const Variant& Value) {
  TSQLite3API& api = API();
  const TVarType kind = Value.VarType();
  if (kind == varEmpty || kind == varNull) {
    Check(api.sqlite3_bind_null(Statement.Get(), Index));
  } else if (kind == varOleStr) {
    BindWideText(Index, Value.WStrView());
  } else if (kind == (varArray | varByte)) {
    if (VarArrayDimCount(Value) != 1) throw Exception(SCannotConvertType);
    const Int32 count = VarArrayHighBound(Value, 1) - VarArrayLowBound(Value, 1) + 1;
    const void* data = VarArrayData(Value);
    static const char empty = 0;
    Check(api.sqlite3_bind_blob(Statement.Get(), Index, count > 0 ? data : &empty,
                                std::max(count, 0), Transient));
  } else if (kind == varSharedObject) {
    TSharedObject* object = TSharedObject::VariantToSharedObject(Value);
    if (auto* vector = dynamic_cast<TNyVector*>(object)) {
      if (vector->IsEmpty()) {
        Check(api.sqlite3_bind_null(Statement.Get(), Index));
        return;
      }
      const void* data = nullptr;
      Int32 size = 0;
      vector->GetBuffer(data, size);
      // The parameter keeps the vector alive and unchanged until the statement has run.
      Check(api.sqlite3_bind_blob(Statement.Get(), Index, data, size, Static));
    } else if (auto* blob = dynamic_cast<TBlob*>(object)) {
      blob->Defrag();
      if (blob->IsNull()) {
        Check(api.sqlite3_bind_null(Statement.Get(), Index));
      } else if (blob->IsEmpty()) {
        Check(api.sqlite3_bind_zeroblob(Statement.Get(), Index, 0));
      } else {
        PPieceHeader piece = blob->FirstPiece();
        Check(api.sqlite3_bind_blob(Statement.Get(), Index, TBlob::PieceData(piece), piece->Used,
                                    Static));
      }
    } else if (!object) {
      Check(api.sqlite3_bind_null(Statement.Get(), Index));
    } else {
      throw Exception(SCannotConvertType);
    }
  } else if (kind == varString) {
    BindText(Index, Value.StrView());
  } else {
    BindText(Index, VarToStr(Value));
  }
}

void TSQLiteCommand::BindTextValue(Int32 Index, const Variant& Value) {
  const TVarType kind = Value.VarType();
  if (kind == varEmpty || kind == varNull) {
    Check(API().sqlite3_bind_null(Statement.Get(), Index));
  } else if (kind == varOleStr) {
    BindWideText(Index, Value.WStrView());
  } else if (kind == varSharedObject) {
    TSharedObject* object = TSharedObject::VariantToSharedObject(Value);
    auto* blob = dynamic_cast<TBlob*>(object);
    if (object && !blob) throw Exception(SCannotConvertType);
    if (!blob || blob->IsNull())
      Check(API().sqlite3_bind_null(Statement.Get(), Index));
    else if (blob->IsUnicode())
      BindWideText(Index, blob->GetAsWideString());
    else
      BindText(Index, blob->GetAsString());
  } else if (kind == varString) {
    BindText(Index, Value.StrView());
  } else {
    BindText(Index, VarToStr(Value));
  }
}

void TSQLiteCommand::BindParam(Int32 Index, Word DataType, Word SubDataType, bool IsNull,
                               const Variant& Value, const TFormatSettings& Settings) {
  TSQLite3API& api = API();
  if (IsNull) {
    Check(api.sqlite3_bind_null(Statement.Get(), Index));
    return;
  }
  switch (DataType) {
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
    case dtAutoInc:
      Check(api.sqlite3_bind_int64(Statement.Get(), Index, VarToInt64(Value)));
      break;
    case dtBool:
      Check(api.sqlite3_bind_int64(Statement.Get(), Index, VarToBoolean(Value) ? 1 : 0));
      break;
    case dtSingle:
    case dtFloat:
    case dtCurrency:
    case dtBCD:
    case dtFMTBCD:
      Check(api.sqlite3_bind_double(Statement.Get(), Index, VarToDouble(Value)));
      break;
    case dtDate:
      BindText(Index, FormatDateTime(DateFormat, VarToDateTime(Value), Settings));
      break;
    case dtTime:
      BindText(Index, FormatDateTime(TimeFormat, VarToDateTime(Value), Settings) + TimeZoneSuffix);
      break;
    case dtDateTime: {
      const TDateTime dateTime = VarToDateTime(Value);
      BindText(Index, FormatDateTime(DateFormat, dateTime, Settings) + DateTimeSeparator +
                          FormatDateTime(TimeFormat, dateTime, Settings) + TimeZoneSuffix);
      break;
    }
    case dtSQLTimeStamp:
    case dtTimeStampTime:
    case dtSQLTimeStampOffset: {
      TSQLTimeStampOffset stamp{};
      if (DataType == dtSQLTimeStampOffset) {
        stamp = VarToSQLTimeStampOffset(Value);
        if (VarIsStr(Value)) stamp.Fractions *= 1000;  // read with milliseconds
      } else {
        const TSQLTimeStamp plain = VarToSQLTimeStamp(Value);
        std::memcpy(&stamp, &plain, sizeof(plain));
      }
      // Time stamps carry microseconds here; one made from a date-time number has milliseconds.
      if (Value.VarType() == varDate || Value.VarType() == varDouble) stamp.Fractions *= 1000;
      const TDateTime dateTime =
          EncodeDateTime(static_cast<Word>(stamp.Year), stamp.Month, stamp.Day, stamp.Hour,
                         stamp.Minute, stamp.Second, 0);
      const bool timeOnly =
          DataType == dtTimeStampTime || (DataType == dtSQLTimeStamp && SubDataType == dtTime);
      AnsiString text = timeOnly
                            ? FormatDateTime(TimeFormat, dateTime, Settings)
                            : FormatDateTime(DateFormat + " " + TimeFormat, dateTime, Settings);
      text += FormatFraction(stamp.Fractions, LiteFractionDigits);
      if (DataType == dtSQLTimeStampOffset)
        text += " " + FormatZoneOffset(stamp.TimeZoneHour, stamp.TimeZoneMinute, TimeSeparator);
      BindText(Index, text);
      break;
    }
    case dtBytes:
    case dtVarBytes:
    case dtBlob:
      BindBinaryValue(Index, Value);
      break;
    case dtGuid:
      if (VarIsStr(Value)) {
        if (SubDataType == dtString) {
          BindText(Index, VarToStr(Value));
        } else {
          const TGUID guid = StringToGUID(VarToStr(Value));
          Check(api.sqlite3_bind_blob(Statement.Get(), Index, &guid, sizeof(guid), Transient));
        }
      } else {
        BindBinaryValue(Index, Value);
      }
      break;
    case dtHalfVector:
    case dtSingleVector:
    case dtShortIntVector:
    case dtByteVector:
    case dtBitVector:
      if (VarIsStr(Value))
        BindTextValue(Index, Value);
      else
        BindBinaryValue(Index, Value);
      break;
    default:
      BindTextValue(Index, Value);
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Formats and buffers

void TSQLiteCommand::ResetDateTimeFormats() {
  DateSeparator = '-';
  DateFormat = "yyyy-mm-dd";
  TimeSeparator = ':';
  DateTimeSeparator = ' ';
  TimeFormat = "hh:nn:ss";
  TimeZoneSuffix.clear();
}

void TSQLiteCommand::InitDateTimeFormats() {
  ResetDateTimeFormats();
  if (!liteConnection_) return;
  if (!liteConnection_->DateFormat.empty()) {
    DateFormat = liteConnection_->DateFormat;
    DateSeparator = PatternSeparator(DateFormat, '-');
  }
  if (liteConnection_->TimeFormat.empty()) return;
  AnsiString format = liteConnection_->TimeFormat;
  TimeSeparator = PatternSeparator(format, ':');
  DateTimeSeparator = ' ';
  TimeZoneSuffix.clear();
  if (!format.empty() && format.front() == 'T') {
    format.erase(0, 1);
    DateTimeSeparator = 'T';
  }
  if (format.size() > 1 && format.back() == 'Z' && format[format.size() - 2] != 'Z') {
    format.pop_back();
    TimeZoneSuffix = "Z";
  }
  size_t digits = 0;
  while (digits < format.size() &&
         (format[format.size() - 1 - digits] == 'S' || format[format.size() - 1 - digits] == 's'))
    ++digits;
  if (digits > 0 && digits < format.size()) {
    const AnsiChar before = format[format.size() - 1 - digits];
    if (before == '.' || before == ',') format.replace(format.size() - digits, digits, digits, 'z');
  }
  TimeFormat = std::move(format);
}

void TSQLiteCommand::AllocConversionBuffers() {
  if (Utf8Buffer.empty()) Utf8Buffer.resize(Utf8BufferSize);
  if (Utf16Buffer.empty()) Utf16Buffer.resize(Utf16BufferSize / sizeof(WideChar));
}

void TSQLiteCommand::FreeConversionBuffers() {
  std::vector<char>().swap(Utf8Buffer);
  std::vector<WideChar>().swap(Utf16Buffer);
}
