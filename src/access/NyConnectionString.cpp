/*
 * Converts between a connection string of name=value segments and typed property values that are
 * read and set through two callbacks. A builder owns a table of parameter rows and may hold a
 * nested builder with its own table, and most work walks this chain from the outside in. Reading
 * splits the text into a list, lets the builders take the segments their rows match, and raises an
 * error if one is left over. Writing goes the other way and leaves out values equal to their
 * defaults. Builders created by one class object share a table, which is therefore copied before
 * it is changed. Setting a string first resets properties to their defaults, because parameters
 * missing from the text mean just that.
 */
#include "access/NyConnectionString.h"

#include <exception>
#include <utility>

#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "rtl/SysUtils.h"

NY_PARSER_CLASS_IMPL(TConnectionStringParser, TParser)
NY_CLASS_IMPL(TConnectionStringParam, TObject)
NY_CLASS_IMPL(EConnectionStringError, Exception)
NY_CONNECTION_STRING_BUILDER_CLASS_IMPL(TConnectionStringBuilder, TObject)
NY_CONNECTION_STRING_BUILDER_CLASS_IMPL(TNyConnectionStringBuilder, TConnectionStringBuilder)

namespace {

// No word of a connection string is a keyword: keywords would come back upper-cased.
const TLexemList* ConnectionStringKeywordLexems() {
  // A function-local static is built once, on the first call, even with several threads, so the
  // returned pointer can be kept by the parsers.
  static const TImmortal<TLexemList> list;
  return &list.value;
}

// The lexer over Text with the options the parser and the masking use: blanks come back as
// lexemes (they belong to names and values), "//" and "--" are ordinary characters, and quoted
// strings keep their quotes.
void SetParserOptions(TConnectionStringParser& parser) {
  // ParseConnectionString and MaskSecrets must split text by the same rules, or masking could
  // place the borders of a value elsewhere than parsing does. That is why both take their options
  // from here.
  parser.NoInlineComments = true;
  parser.SkipBlanks = false;
  parser.KeepQuotes = true;
}

// Whether a value needs quotes beyond the special characters: blanks and controls at its ends
// would be trimmed, other controls are no lexeme, and "/*" would open a comment.
bool NeedsQuotesBeyondSpecials(std::string_view text) {
  // An empty value is written bare, as "Name=", which reads back as empty. The early return also
  // keeps front() and back() from being called on an empty view.
  if (text.empty()) return false;
  // The cast matters where AnsiChar is signed: a byte such as 0xE9 would be negative, compare
  // below the blank and force needless quotes.
  if (static_cast<Byte>(text.front()) <= ' ' || static_cast<Byte>(text.back()) <= ' ') return true;
  for (AnsiChar c : text)
    if (static_cast<Byte>(c) < ' ') return true;
  return text.find("/*") != std::string_view::npos;
}

// Whether a row's value is its default as the very same value of a type whose text cannot fail
// (a Boolean, a string, an integer, an ordinal of the row's enumeration): the texts the row
// makes of the two are then equal, and the value is not written.
bool SameSimpleValue(const TConnectionStringParam* Param, const Variant& Value,
                     const Variant& Default) {
  // Values of different types, such as an enumeration name against an ordinal default, are left to
  // the text comparison in WriteParam.
  if (Value.VarType() != Default.VarType()) return false;
  switch (Value.VarType()) {
    case varBoolean:
      return Param->ValueKind == varBoolean && VarToBoolean(Value) == VarToBoolean(Default);
    // ValueToText passes a string through unchanged for the kinds it handles, so equal strings
    // give equal texts whatever the kind of the row.
    case varString:
      return Value.StrView() == Default.StrView();
    case varInteger: {
      const Int32 ordinal = VarToInt32(Value);
      if (ordinal != VarToInt32(Default)) return false;
      if (Param->ValueKind == varInteger) return true;
      // An ordinal without a name is not accepted here even when it equals the default. It goes on
      // to OrdinalToEnumText, which raises an error for it, so this shortcut does not hide the bad
      // value.
      return Param->ValueKind == varEnum && Param->EnumType &&
             !GetEnumName(*Param->EnumType, ordinal).empty();
    }
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TConnectionStringParser

TConnectionStringParser::TConnectionStringParser(AnsiString Text) : TParser(std::move(Text)) {
  // The base constructor cannot reach the version of InitParser in this class, so it is called
  // here, once the base part exists.
  InitParser();
}

TConnectionStringParser::TConnectionStringParser(TStream* Stream, Int64 Size,
                                                 const Encoding* TextEncoding)
    : TParser(Stream, Size, TextEncoding) {
  InitParser();
}

void TConnectionStringParser::InitParser() {
  // The base setup has to come first: the keyword list assigned after it is then the one that
  // stays.
  TParser::InitParser();
  KeywordLexems = ConnectionStringKeywordLexems();
}

// Only the double quote delimits a string, in step with GetSpecialChars and QuoteValue. An
// apostrophe, as in O'Neil, is not a quote.
bool TConnectionStringParser::IsStringQuote(AnsiChar Ch) const {
  return Ch == '"';
}

// ---------------------------------------------------------------------------------------------
// TConnectionStringParam

TConnectionStringParam::TConnectionStringParam(
    TConnectionStringParamPriotity Priority, std::string_view Name, std::vector<AnsiString> Aliases,
    Int32 Id, TVarType ValueKind, Variant DefaultValue, Variant EquivalentDefaults,
    const TEnumTypeInfo* EnumType, std::string_view EnumPrefix, bool Secret)
    : Priority(Priority),
      Name(Name),
      UpperName(UpperCase(Name)),
      Aliases(std::move(Aliases)),
      Id(Id),
      ValueKind(ValueKind),
      DefaultValue(std::move(DefaultValue)),
      EquivalentDefaults(std::move(EquivalentDefaults)),
      EnumType(EnumType),
      EnumPrefix(EnumPrefix),
      Secret(Secret) {
  // The constructor parameter Aliases was moved from in the initialiser list and hides the member,
  // hence this->. The upper-cased copies are made once so that Matches needs only plain
  // comparisons.
  UpperAliases.reserve(this->Aliases.size());
  for (const AnsiString& alias : this->Aliases) UpperAliases.push_back(UpperCase(alias));
}

// The caller passes the name already in upper case; a mixed-case argument would match nothing that
// contains letters. The parameter hides the member of the same name.
bool TConnectionStringParam::Matches(std::string_view UpperName) const {
  if (UpperName == this->UpperName) return true;
  for (const AnsiString& alias : UpperAliases)
    if (alias == UpperName) return true;
  return false;
}

// Conversion errors leave here as plain exceptions without the name of the parameter.
// AssignParamValue adds it.
Variant TConnectionStringParam::TextToValue(const AnsiString& Text) const {
  switch (ValueKind) {
    case varInteger:
      return Variant(StrToInt(Text));
    case varBoolean:
      return Variant(StrToBool(Text));
    case varString:
      return Variant(Text);
    case varEnum: {
      // An unknown name must not quietly become the default: a misspelt encryption algorithm
      // would open the database unencrypted.
      const Integer ordinal = EnumTextToOrdinal(Text);
      // RaiseInvalidValue throws, so a negative ordinal never reaches the return below.
      if (ordinal < 0) RaiseInvalidValue(Text);
      return Variant(ordinal);
    }
    default:
      throw Exception(SUnknownParamType);
  }
}

// Turns a value into text by the kind of the row. A value that is already a string is returned as
// it stands, not checked against the kind: "abc" in an integer row gives "abc". Empty, null and
// unknown have no text and are refused first; WriteParam filters out null before it gets here.
AnsiString TConnectionStringParam::ValueToText(const Variant& Value) const {
  switch (Value.VarType()) {
    case varEmpty:
      throw Exception(SValueCantBeEmpty);
    case varNull:
      throw Exception(SValueCantBeNull);
    case varUnknown:
      throw Exception(SValueCantBeUnknown);
    default:
      break;
  }
  switch (ValueKind) {
    case varInteger:
      if (VarIsStr(Value)) return VarToStr(Value);
      // Unsigned 64-bit values need their own branch, because one such as 18446744073709551615
      // does not fit into the Int64 used below.
      if (Value.VarType() == varUInt64) return UIntToStr(VarToUInt64(Value));
      if (VarIsOrdinal(Value)) return IntToStr(VarToInt64(Value));
      throw Exception(SCantConvertToOrdinal);
    case varBoolean:
      if (VarIsStr(Value)) return VarToStr(Value);
      if (Value.VarType() == varBoolean) return BoolToStr(VarToBoolean(Value), true);
      throw Exception(SCantConvertToBoolean);
    case varString:
      return VarToStr(Value);
    case varEnum:
      if (VarIsStr(Value)) return VarToStr(Value);
      if (VarIsOrdinal(Value)) return OrdinalToEnumText(VarToInt64(Value));
      throw Exception(SCantConvertToEnum);
    default:
      throw Exception(SUnknownParamType);
  }
}

// Tries the text as written, then with the prefix of the row. With the prefix "cm", the text
// "Server" is looked up as "Server" and then as "cmServer", so long and short names both work. The
// result is negative when neither is known or the row has no enumeration.
Integer TConnectionStringParam::EnumTextToOrdinal(std::string_view Text) const {
  if (!EnumType) return -1;
  Integer ordinal = GetEnumValue(*EnumType, Text);
  if (ordinal < 0 && !EnumPrefix.empty()) {
    AnsiString prefixed = EnumPrefix;
    prefixed.append(Text);
    ordinal = GetEnumValue(*EnumType, prefixed);
  }
  return ordinal;
}

// The reverse of EnumTextToOrdinal: with the prefix "cm", the name "cmServer" is written as
// "Server". A name without the prefix is written in full, and the lookup accepts that form too. A
// row without an enumeration ends in the same error as an ordinal without a name.
AnsiString TConnectionStringParam::OrdinalToEnumText(Int64 Ordinal) const {
  const std::string_view name = EnumType ? GetEnumName(*EnumType, Ordinal) : std::string_view();
  if (name.empty()) throw Exception(SCantConvertToEnum);
  if (!EnumPrefix.empty() && name.starts_with(EnumPrefix))
    return AnsiString(name.substr(EnumPrefix.size()));
  return AnsiString(name);
}

AnsiString TConnectionStringParam::DisplayValue(std::string_view Text) const {
  // An empty secret is shown as empty, so a message can still tell that no value was given.
  return (Secret && !Text.empty()) ? AnsiString(SecretValueMask) : AnsiString(Text);
}

void TConnectionStringParam::RaiseInvalidValue(std::string_view Text,
                                               std::string_view Cause) const {
  // The message names the parameter and shows its value through DisplayValue. The function ends in
  // a throw on every path, so callers need no handling after it.
  AnsiString message = Format(SInvalidConnectParamValue, {Name, DisplayValue(Text)});
  if (!Cause.empty()) {
    message += "\r\n";
    // A conversion message may quote the text it failed on.
    if (Secret && !Text.empty())
      message += StringReplace(Cause, Text, SecretValueMask, rfReplaceAll);
    else
      message.append(Cause);
  }
  throw EConnectionStringError(std::move(message));
}

// ---------------------------------------------------------------------------------------------
// TConnectionStringBuilderClass

std::unique_ptr<TConnectionStringBuilder> TConnectionStringBuilderClass::Create(
    TGetParamValueFunc GetProp, TSetParamValueFunc SetProp) const {
  return CreateWithDefaultHook(std::move(GetProp), std::move(SetProp), nullptr);
}

std::unique_ptr<TConnectionStringBuilder> TConnectionStringBuilderClass::CreateWithDefaultHook(
    TGetParamValueFunc GetProp, TSetParamValueFunc SetProp, TDefaultValueHook Hook) const {
  // The order matters: the instance is made, the hook is set along the chain, and the table is
  // filled last, so that the hook is already in place when InitParams runs.
  std::unique_ptr<TConnectionStringBuilder> builder =
      NewInstance(std::move(GetProp), std::move(SetProp));
  // The constructor may have linked nested builders already; they share the hook.
  for (TConnectionStringBuilder* b = builder.get(); b; b = b->NestedBuilder.get())
    b->DefaultValueHook = Hook;
  // The first builder fills the table and later ones take the same pointer; the lock keeps two
  // threads from both filling it. It is held during InitParams and is not recursive, so InitParams
  // must not create a builder through this same class object. If InitParams throws, table_ stays
  // empty and the next call tries again.
  std::lock_guard<std::mutex> guard(tableLock_);
  if (table_) {
    builder->Params = table_;
  } else {
    builder->InitParams();
    // An empty table stays the builder's own: nothing to share.
    if (builder->Params) table_ = builder->Params;
  }
  return builder;
}

std::unique_ptr<TConnectionStringBuilder> TConnectionStringBuilderClass::NewInstance(
    TGetParamValueFunc, TSetParamValueFunc) const {
  AbstractError();
}

// ---------------------------------------------------------------------------------------------
// TConnectionStringBuilder: construction and the table

TConnectionStringBuilder::TConnectionStringBuilder(TGetParamValueFunc GetProp,
                                                   TSetParamValueFunc SetProp)
    : GetPropFunc(std::move(GetProp)), SetPropFunc(std::move(SetProp)) {
  // Both callbacks are required, since GetParamValue and SetParamValue call them without a check.
  NY_ASSERT(GetPropFunc && SetPropFunc, "NyConnectionString");
}

TConnectionStringBuilder::~TConnectionStringBuilder() = default;

void TConnectionStringBuilder::InitParams() {
  AbstractError();
}

void TConnectionStringBuilder::AddParam(TConnectionStringParamPriotity Priority,
                                        std::string_view Name, std::vector<AnsiString> Aliases,
                                        Int32 Id, TVarType ValueKind, const Variant& DefaultValue,
                                        const TEnumTypeInfo* EnumType, std::string_view EnumPrefix,
                                        bool Secret) {
  // A row with the same Id is replaced in its place, otherwise the new row goes to the end. A
  // derived table can thus redefine an inherited parameter without changing its position. The null
  // passed for the equivalents means that there are none.
  StoreParam(FindParamIndexById(Id),
             std::make_shared<const TConnectionStringParam>(
                 Priority, Name, std::move(Aliases), Id, ValueKind, DefaultValue, Variant::Null(),
                 EnumType, EnumPrefix, Secret));
}

void TConnectionStringBuilder::AddParam(TConnectionStringParamPriotity Priority,
                                        std::string_view Name, std::vector<AnsiString> Aliases,
                                        Int32 Id, TVarType ValueKind, const Variant& DefaultValue,
                                        const std::vector<Variant>& EquivalentDefaults,
                                        const TEnumTypeInfo* EnumType, std::string_view EnumPrefix,
                                        bool Secret) {
  // The equivalents travel in the row as one Variant array with bounds 0 to size - 1, so three
  // values give 0 to 2. WriteParam recognises the array and walks it by these bounds.
  Variant equivalents =
      VarArrayCreate(0, static_cast<Int32>(EquivalentDefaults.size()) - 1, varVariant);
  for (size_t i = 0; i < EquivalentDefaults.size(); ++i)
    VarArrayPut(equivalents, EquivalentDefaults[i], static_cast<Int32>(i));
  StoreParam(FindParamIndexById(Id),
             std::make_shared<const TConnectionStringParam>(
                 Priority, Name, std::move(Aliases), Id, ValueKind, DefaultValue,
                 std::move(equivalents), EnumType, EnumPrefix, Secret));
}

void TConnectionStringBuilder::StoreParam(Integer Index,
                                          std::shared_ptr<const TConnectionStringParam> Row) {
  // The rows are shared, the list is copied: the other builders keep the table they have.
  auto table = Params ? std::make_shared<TConnectionStringParamList>(*Params)
                      : std::make_shared<TConnectionStringParamList>();
  if (Index >= 0)
    (*table)[static_cast<size_t>(Index)] = std::move(Row);
  else
    table->push_back(std::move(Row));
  // Params is switched only when the copy is complete, so an exception while copying leaves the
  // builder with its old table.
  Params = std::move(table);
}

void TConnectionStringBuilder::RemoveParam(Int32 Id) {
  // Only the table of this builder is searched, not that of a nested one, and an unknown Id
  // changes nothing.
  for (Integer i = 0; i < GetParamCount(); ++i)
    if (GetParam(i)->Id == Id) {
      // The list may be shared with other builders, so the row is erased from a copy. The loop has
      // to end after the switch, as the positions have moved.
      auto table = std::make_shared<TConnectionStringParamList>(*Params);
      table->erase(table->begin() + i);
      Params = std::move(table);
      return;
    }
}

// The pointer is borrowed. The row lives as long as some table holds it, so replacing or removing
// it here can end its life if no other builder shares it.
const TConnectionStringParam* TConnectionStringBuilder::GetParam(Integer Index) const {
  if (Index < 0 || Index >= GetParamCount()) TList::Error(SListIndexError, Index);
  return (*Params)[static_cast<size_t>(Index)].get();
}

Integer TConnectionStringBuilder::FindParamIndexById(Int32 Id) const {
  for (Integer i = GetParamCount() - 1; i >= 0; --i)
    if (GetParam(i)->Id == Id) return i;
  // StoreParam takes a negative index as the order to append.
  return -1;
}

// Rows of different priorities may answer to the same name. Asking for one priority at a time lets
// AssignValues give the segment to the highest of them.
Integer TConnectionStringBuilder::FindParamIndex(TConnectionStringParamPriotity Priority,
                                                 std::string_view Name) const {
  const AnsiString upper = UpperCase(Name);
  for (Integer i = 0; i < GetParamCount(); ++i) {
    const TConnectionStringParam* row = GetParam(i);
    if (row->Priority == Priority && row->Matches(upper)) return i;
  }
  return -1;
}

Integer TConnectionStringBuilder::FindParamIndexByName(std::string_view Name) const {
  const AnsiString upper = UpperCase(Name);
  for (Integer i = 0; i < GetParamCount(); ++i)
    if (GetParam(i)->Matches(upper)) return i;
  return -1;
}

// The own table is asked before the nested one, so an outer row hides a nested row with the same
// Id. FindParamByName works the same way for names.
const TConnectionStringParam* TConnectionStringBuilder::FindParamById(Int32 Id) const {
  const Integer index = FindParamIndexById(Id);
  if (index >= 0) return GetParam(index);
  return NestedBuilder ? NestedBuilder->FindParamById(Id) : nullptr;
}

const TConnectionStringParam* TConnectionStringBuilder::FindParamByName(
    std::string_view Name) const {
  const Integer index = FindParamIndexByName(Name);
  if (index >= 0) return GetParam(index);
  return NestedBuilder ? NestedBuilder->FindParamByName(Name) : nullptr;
}

// Rows are listed from the outer builder inwards, each table in its own order. A nested row that
// an outer one hides from the lookups is listed as well. The pointers are borrowed, as with
// GetParam.
std::vector<const TConnectionStringParam*> TConnectionStringBuilder::GetAllParams() const {
  std::vector<const TConnectionStringParam*> all;
  for (const TConnectionStringBuilder* b = this; b; b = b->NestedBuilder.get())
    for (Integer i = 0; i < b->GetParamCount(); ++i) all.push_back(b->GetParam(i));
  return all;
}

bool TConnectionStringBuilder::IsTextInList(std::string_view Text,
                                            std::span<const AnsiString> List) {
  for (const AnsiString& item : List)
    if (SameText(Text, item)) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Hooks and the nested builder

void TConnectionStringBuilder::SetTextToValueHook(TConvertTextHook Hook) {
  // The hook goes to the builders that exist now. One nested later receives it in
  // SetNestedBuilderClass.
  for (TConnectionStringBuilder* b : Chain()) b->TextToValueHook = Hook;
}

void TConnectionStringBuilder::SetValueToTextHook(TConvertTextHook Hook) {
  for (TConnectionStringBuilder* b : Chain()) b->ValueToTextHook = Hook;
}

void TConnectionStringBuilder::SetNestedBuilderClass(const TConnectionStringBuilderClass* Class) {
  // The old nested builder goes first, even when the class stays the same;
  // SetNestedBuilderClassIfChanged avoids that rebuild. A null class leaves the chain ending here.
  FreeNestedBuilder();
  NestedBuilderClass = Class;
  if (!Class) return;
  // The nested builder gets the same callbacks, so Ids from both tables arrive at the same two
  // functions and must not clash in meaning.
  std::unique_ptr<TConnectionStringBuilder> nested =
      Class->CreateWithDefaultHook(GetPropFunc, SetPropFunc, DefaultValueHook);
  nested->SetTextToValueHook(TextToValueHook);
  nested->SetValueToTextHook(ValueToTextHook);
  NestedBuilder = std::move(nested);
}

void TConnectionStringBuilder::SetNestedBuilderClassIfChanged(
    const TConnectionStringBuilderClass* Class) {
  if (Class != NestedBuilderClass) SetNestedBuilderClass(Class);
}

void TConnectionStringBuilder::FreeNestedBuilder() {
  NestedBuilder.reset();
}

std::vector<TConnectionStringBuilder*> TConnectionStringBuilder::Chain() {
  std::vector<TConnectionStringBuilder*> chain;
  for (TConnectionStringBuilder* b = this; b; b = b->NestedBuilder.get()) chain.push_back(b);
  return chain;
}

// ---------------------------------------------------------------------------------------------
// Values

bool TConnectionStringBuilder::IsIgnoredParam(Int32) const {
  // An override that returns true for an Id makes resetting, assigning and writing pass over that
  // row, while its name is still recognised in a string.
  return false;
}

Variant TConnectionStringBuilder::GetParamValue(const TConnectionStringParam* Param) {
  return GetPropFunc(Param->Id);
}

void TConnectionStringBuilder::SetParamValue(const TConnectionStringParam* Param,
                                             const Variant& Value) {
  SetPropFunc(Param->Id, Value);
}

AnsiString TConnectionStringBuilder::ParamValueToStr(const TConnectionStringParam* Param,
                                                     const Variant& Value) {
  // The hook works on the text after the conversion, and StrToParamValue mirrors this by calling
  // its hook before the conversion. Defaults and equivalents take this path too, so WriteParam
  // compares texts that were made alike.
  AnsiString text = Param->ValueToText(Value);
  if (ValueToTextHook) text = ValueToTextHook(Param->Id, text);
  return text;
}

Variant TConnectionStringBuilder::StrToParamValue(const TConnectionStringParam* Param,
                                                  const AnsiString& Text) {
  if (TextToValueHook) return Param->TextToValue(TextToValueHook(Param->Id, Text));
  return Param->TextToValue(Text);
}

Variant TConnectionStringBuilder::GetDefaultValue(const TConnectionStringParam* Param) {
  // The hook is given a copy, since the row itself is shared with other builders.
  Variant value = Param->DefaultValue;
  if (DefaultValueHook) DefaultValueHook(Param->Id, value);
  return value;
}

void TConnectionStringBuilder::ResetToDefaults() {
  for (Integer i = 0; i < GetParamCount(); ++i) {
    const TConnectionStringParam* row = GetParam(i);
    const Variant value = GetDefaultValue(row);
    if (IsIgnoredParam(row->Id)) continue;
    // A null default means that the parameter has none, so the property keeps its present value.
    if (!VarIsNull(value)) SetParamValue(row, value);
  }
}

void TConnectionStringBuilder::ResetChainToDefaults() {
  // Nested builders are reset first. For an Id found in both tables, the default of the outer row
  // is therefore set last and wins.
  if (NestedBuilder) NestedBuilder->ResetChainToDefaults();
  ResetToDefaults();
}

void TConnectionStringBuilder::AssignParamValue(const TConnectionStringParam* Param,
                                                const AnsiString& Text) {
  // Conversion and setter are both covered, so a value refused by the property is also reported
  // with the name of the parameter.
  try {
    const Variant value = StrToParamValue(Param, Text);
    SetParamValue(Param, value);
  } catch (const EConnectionStringError&) {
    // This error already carries its full message; without this branch the next one would catch it
    // as an Exception and wrap it again.
    throw;
  } catch (const Exception& e) {
    Param->RaiseInvalidValue(Text, e.Message);
  }
}

// ---------------------------------------------------------------------------------------------
// Parsing

void TConnectionStringBuilder::CheckParam(const AnsiString&, const AnsiString&, bool) {}

bool TConnectionStringBuilder::IsQuotedValue(std::string_view Text) const {
  // The length check keeps a single quote character from counting as both the opening and the
  // closing one.
  return Text.size() > 1 && Text.front() == '"' && Text.back() == '"';
}

TSysCharSet TConnectionStringBuilder::GetSpecialChars() const {
  TSysCharSet chars;
  chars.set('"');
  chars.set(';');
  chars.set('=');
  return chars;
}

bool TConnectionStringBuilder::HasSpecialChars(std::string_view Text) const {
  const TSysCharSet special = GetSpecialChars();
  for (AnsiChar c : Text)
    if (IsCharInSet(c, special)) return true;
  return false;
}

AnsiString TConnectionStringBuilder::QuoteValue(const AnsiString& Text) const {
  // A value that looks quoted already is quoted as well: its own quotes would be taken off.
  if (!HasSpecialChars(Text) && !NeedsQuotesBeyondSpecials(Text)) return Text;
  // Inner quotes are doubled and the whole is enclosed: a"b;c becomes "a""b;c", which UnquoteValue
  // turns back into a"b;c.
  AnsiString quoted = "\"";
  quoted += StringReplace(Text, "\"", "\"\"", rfReplaceAll);
  quoted += '"';
  return quoted;
}

void TConnectionStringBuilder::UnquoteValue(const AnsiString& Text, AnsiString& Value,
                                            bool& WasQuoted) const {
  // The text must be trimmed beforehand: with a blank after the closing quote it would not count
  // as quoted and would keep its quotes. A pair of quotes with nothing between them gives an empty
  // value with WasQuoted set.
  WasQuoted = IsQuotedValue(Text);
  if (!WasQuoted) {
    Value = Text;
    return;
  }
  // The blanks inside the quotes belong to the value.
  Value =
      StringReplace(std::string_view(Text).substr(1, Text.size() - 2), "\"\"", "\"", rfReplaceAll);
}

std::unique_ptr<TStrValueStringList> TConnectionStringBuilder::ParseConnectionString(
    const AnsiString& Text, bool AllowDuplicates) {
  auto list = std::make_unique<TStrValueStringList>();
  TConnectionStringParser parser(Trim(Text));
  SetParserOptions(parser);
  AnsiString lexeme;
  // Any code other than lcEnd would do to enter the loop. From then on it holds the lexeme that
  // ended the last segment.
  Int32 code = lcBlank;
  while (code != lcEnd) {
    AnsiString name;
    code = parser.GetNext(lexeme);
    // Blanks are collected with the other lexemes, so "User ID" keeps its inner blank and only the
    // ends are trimmed.
    while (code != lcEnd && code != lxSemicolon && code != lxEqual) {
      name += lexeme;
      code = parser.GetNext(lexeme);
    }
    name = Trim(name);
    if (code != lxEqual) {
      if (name.empty()) continue;  // ";;" and a final ";"
      // Without "=" the next segment would be read as this one's value.
      throw EConnectionStringError(SConnectParamValueMissing);
    }
    if (name.empty()) throw EConnectionStringError(SConnectParamNameMissing);

    AnsiString raw;
    code = parser.GetNext(lexeme);
    // Only a semicolon or the end stops a value. In Key=a=b the second equals sign belongs to the
    // value, which is a=b.
    while (code != lcEnd && code != lxSemicolon) {
      raw += lexeme;
      code = parser.GetNext(lexeme);
    }
    AnsiString value;
    bool wasQuoted = false;
    UnquoteValue(Trim(raw), value, wasQuoted);
    // The check sees the value without its quotes, plus the flag that they were there. An override
    // can refuse the segment by throwing.
    CheckParam(name, value, wasQuoted);
    if (!AllowDuplicates && list->IndexOf(name) >= 0)
      throw EConnectionStringError(Format(SConnectParamAddedTwice, {name}));
    list->Add(name, value);
  }
  return list;
}

void TConnectionStringBuilder::AssignValues(TStrValueStringList& List) {
  // The list is scanned once for each priority from the highest down, so properties are set in
  // order of priority rather than in the order of the text. Segments without a matching row stay
  // in the list for the nested builder or for ProcessUnknownParams.
  for (int priority = ppHighest; priority >= ppLowest; --priority) {
    Integer i = 0;
    while (i < List.GetCount()) {
      const Integer index =
          FindParamIndex(static_cast<TConnectionStringParamPriotity>(priority), List.GetKey(i));
      if (index < 0) {
        ++i;
        continue;
      }
      // The value is copied before its entry is deleted. Deleting moves the next entry to position
      // i, so i does not advance. Removal comes before the check for ignored rows, so an ignored
      // parameter is accepted and dropped instead of being reported as unknown.
      const AnsiString value = List.GetValue(i);
      List.Delete(i);
      const TConnectionStringParam* row = GetParam(index);
      if (!IsIgnoredParam(row->Id)) AssignParamValue(row, value);
    }
  }
}

bool TConnectionStringBuilder::AcceptUnknownParam(const AnsiString&, const AnsiString&) {
  return false;
}

void TConnectionStringBuilder::ProcessUnknownParams(TStrValueStringList& List) {
  Integer i = 0;
  while (i < List.GetCount()) {
    // An accepted entry is deleted and the next one takes its position, so i advances only past
    // refused entries.
    if (AcceptUnknownParam(List.GetKey(i), List.GetValue(i)))
      List.Delete(i);
    else
      ++i;
  }
}

void TConnectionStringBuilder::ApplyConnectionString(const AnsiString& Text) {
  const std::unique_ptr<TStrValueStringList> list = ParseConnectionString(Text, false);
  // The link to the nested builder is read after the current builder has assigned its values. If a
  // setter exchanges the nested builder, the new one handles the remaining segments.
  for (TConnectionStringBuilder* b = this; b; b = b->NestedBuilder.get()) b->AssignValues(*list);
  // This needs a second pass: an outer builder asked earlier could accept as unknown a name that
  // the table of a nested one knows.
  for (TConnectionStringBuilder* b = this; b; b = b->NestedBuilder.get())
    b->ProcessUnknownParams(*list);
  // Values have already been assigned when this error is raised; SetConnectionString is what
  // restores the former state.
  if (list->GetCount() > 0)
    throw EConnectionStringError(Format(SConnectParamNameUnknown, {list->GetKey(0)}));
}

void TConnectionStringBuilder::SetConnectionString(const AnsiString& Text) {
  // The former text is taken before anything changes, as it is the only record from which a failed
  // assignment can be undone.
  const AnsiString previous = GetConnectionString();
  if (Text == previous) return;
  try {
    ResetChainToDefaults();
    ApplyConnectionString(Text);
  } catch (...) {
    // The exception is saved before the restoring starts, because that may throw and catch one of
    // its own.
    const std::exception_ptr failure = std::current_exception();
    try {
      // The former text leaves out values equal to their defaults, so the reset has to come before
      // it is applied.
      ResetChainToDefaults();
      ApplyConnectionString(previous);
    } catch (...) {
      // The first failure is the one to report.
    }
    std::rethrow_exception(failure);
  }
}

// ---------------------------------------------------------------------------------------------
// Writing

void TConnectionStringBuilder::WriteParam(AnsiString& Text, const TConnectionStringParam* Param,
                                          bool WithValue) {
  try {
    const Variant value = GetParamValue(Param);
    if (VarIsNull(value)) return;
    // An empty string in a row of another kind counts as not set. Written out as "Port=", it could
    // not be converted to a number when read back. In a string row, empty is a value of its own
    // and goes on.
    if (Param->ValueKind != varString && VarIsStr(value) && VarToStr(value).empty()) return;
    const Variant defaultValue = GetDefaultValue(Param);
    if (SameSimpleValue(Param, value, defaultValue)) return;
    const AnsiString valueText = ParamValueToStr(Param, value);

    // Without a default there is nothing to compare with, so the value is written whatever it is.
    if (!VarIsNull(defaultValue)) {
      // The default's text by the row's own conversion, so that an enumeration default held as
      // its ordinal compares with the value's name.
      if (ParamValueToStr(Param, defaultValue) == valueText) return;
      const Variant& equivalents = Param->EquivalentDefaults;
      // Equivalents are further values that count as the default, held as an array or as a single
      // value. With the default 10 and the equivalent 0, a value of 0 is left out and 5 is
      // written.
      if (VarIsArray(equivalents)) {
        const Int32 high = VarArrayHighBound(equivalents, 1);
        for (Int32 i = VarArrayLowBound(equivalents, 1); i <= high; ++i)
          if (ParamValueToStr(Param, VarArrayGet(equivalents, i)) == valueText) return;
      } else if (!VarIsNull(equivalents) && ParamValueToStr(Param, equivalents) == valueText) {
        return;
      }
    }

    AnsiString piece = Param->Name;
    // Leaving out the value changes only the output. The filtering above still applies, so
    // GetParamNames lists just the parameters that GetConnectionString would write.
    if (WithValue) {
      piece += '=';
      piece += QuoteValue(valueText);
    }
    if (piece.empty()) return;
    // The separator goes before a piece, and only after earlier text, so the string neither starts
    // nor ends with one.
    if (!Text.empty()) Text += ';';
    Text += piece;
  } catch (const EConnectionStringError&) {
    throw;
  } catch (const Exception& e) {
    throw EConnectionStringError(Format(SConnectParamInternalError, {Param->Name}) + "\r\n" +
                                 e.Message);
  }
}

void TConnectionStringBuilder::WriteParams(AnsiString& Text, bool WithValue) {
  // The order is by priority, then by position in the table, and holds within one builder only:
  // the lowest rows of the outer builder still come before the highest of the nested one.
  for (int priority = ppHighest; priority >= ppLowest; --priority)
    for (Integer i = 0; i < GetParamCount(); ++i) {
      const TConnectionStringParam* row = GetParam(i);
      if (row->Priority == priority && !IsIgnoredParam(row->Id)) WriteParam(Text, row, WithValue);
    }
}

void TConnectionStringBuilder::WriteExtraParams(AnsiString&, bool) {}

AnsiString TConnectionStringBuilder::WriteChain(bool WithValue) {
  AnsiString text;
  // One text is passed along the chain, so a builder sees what was written before it and sets its
  // separator accordingly. Extra parameters follow in a second walk, after the table rows of the
  // whole chain.
  for (TConnectionStringBuilder* b = this; b; b = b->NestedBuilder.get())
    b->WriteParams(text, WithValue);
  for (TConnectionStringBuilder* b = this; b; b = b->NestedBuilder.get())
    b->WriteExtraParams(text, WithValue);
  return text;
}

AnsiString TConnectionStringBuilder::GetConnectionString() {
  return WriteChain(true);
}

AnsiString TConnectionStringBuilder::GetParamNames() {
  return WriteChain(false);
}

// ---------------------------------------------------------------------------------------------
// Secrets

bool TConnectionStringBuilder::IsSecretParamName(std::string_view Name) const {
  const Integer index = FindParamIndexByName(Name);
  if (index >= 0 && GetParam(index)->Secret) return true;
  // The nested builder is asked even when a row here matches without being secret, so a name that
  // is secret further down the chain is masked too.
  return NestedBuilder && NestedBuilder->IsSecretParamName(Name);
}

AnsiString TConnectionStringBuilder::MaskInnerSecrets(std::string_view Name,
                                                      std::string_view Value) const {
  // At the end of the chain the value comes back unchanged, which MaskSecrets takes as nothing to
  // mask.
  return NestedBuilder ? NestedBuilder->MaskInnerSecrets(Name, Value) : AnsiString(Value);
}

AnsiString TConnectionStringBuilder::GetDisplayConnectionString() {
  return MaskSecrets(GetConnectionString());
}

AnsiString TConnectionStringBuilder::MaskSecrets(std::string_view Text) const {
  try {
    // The segments as the parser sees them, without its checks, so that any text (also one
    // that fails to parse) can be shown; only the value stretches of secret names change.
    TConnectionStringParser parser{AnsiString(Text)};
    SetParserOptions(parser);
    AnsiString masked;
    // For User=a;Password=b the secret value starts at 16 and ends at 17. The first 16 characters
    // are copied, the mask is added, and copied becomes 17.
    size_t copied = 0;  // Text before this position is in masked already
    AnsiString lexeme;
    Int32 code = lcBlank;
    while (code != lcEnd) {
      AnsiString name;
      while ((code = parser.GetNext(lexeme)) != lcEnd && code != lxSemicolon && code != lxEqual)
        name += lexeme;
      // A segment without an equals sign has no value stretch and stays as written.
      if (code != lxEqual) continue;
      // The parser stands just behind the equals sign here. These positions index Text directly,
      // which is why the text is not trimmed first as ParseConnectionString does.
      const size_t valueStart = static_cast<size_t>(parser.CurrPos());
      AnsiString value;
      while ((code = parser.GetNext(lexeme)) != lcEnd && code != lxSemicolon) value += lexeme;
      const size_t valueEnd =
          code == lxSemicolon ? static_cast<size_t>(parser.LexemPos()) : Text.size();
      if (Trim(value).empty()) continue;
      AnsiString shown;
      if (IsSecretParamName(Trim(name))) {
        shown = SecretValueMask;
      } else {
        // The stretch is taken from the text itself, so it still has its quotes and outer blanks,
        // and an unchanged result can be recognised by comparing.
        const std::string_view raw = Text.substr(valueStart, valueEnd - valueStart);
        shown = MaskInnerSecrets(Trim(name), raw);
        if (shown == raw) continue;
      }
      masked.append(Text.substr(copied, valueStart - copied));
      masked += shown;
      copied = valueEnd;
    }
    // Adds what follows the last masked value, or the whole text if nothing was masked.
    masked.append(Text.substr(copied));
    return masked;
  } catch (const Exception&) {
    // A text that cannot be split is not shown at all.
    return SecretValueMask;
  }
}

// ---------------------------------------------------------------------------------------------
// TNyConnectionStringBuilder

void TNyConnectionStringBuilder::InitParams() {
  InitCommonParams();
}

bool TNyConnectionStringBuilder::IsIgnoredParam(Int32 Id) const {
  // A row with this Id lets its names appear in a string without effect. AddParam keeps one row
  // for an Id, so further names to ignore belong in the aliases of that row.
  return Id == prIgnoredParam;
}
