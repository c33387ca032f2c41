#pragma once
// Connection strings: "name=value" pairs separated by ";", turned into property values of an
// owner object and written back from them.
//
// TConnectionStringBuilder holds a table of known parameters (TConnectionStringParam rows: name,
// aliases, property identifier, value kind, default, priority, enumeration names, secret flag).
// It does not own the object whose properties it sets: it reads and writes them through two
// callbacks of its owner (normally a connection's GetProp and SetProp). Providers derive their
// builders and add rows in InitParams; a builder may link a nested builder of another class, so
// that two tables act as one. TConnectionStringParser is the lexer that splits the text.
//
// Quoting: a value is written in double quotes, with inner quotes doubled, whenever it could not
// be read back unquoted (a double quote, ";" or "=", blanks or control characters at its ends, a
// control character inside, or a comment opener), so reading what a builder wrote gives every
// value back exactly. A quoted value keeps the blanks inside its quotes.
//
// Secrets: rows marked secret (passwords, keys) are written exactly by GetConnectionString, which
// is for internal use (pool parameters, restoring after a failure). Every text shown to people
// goes through GetDisplayConnectionString or MaskSecrets, and the error for a value that cannot
// be converted or set names a secret parameter without its value.

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "core/NyFunctions_General.h"
#include "core/NyParser.h"
#include "core/NyTypes.h"
#include "rtl/System.h"
#include "rtl/TypInfo.h"
#include "rtl/Variants.h"

// The value kind of enumeration rows (integers, booleans and texts use varInteger, varBoolean
// and varString).
inline constexpr TVarType varEnum = 0x01FF;

// What replaces a secret value in texts meant for people.
inline constexpr const char* SecretValueMask = "***";

enum TConnectionStringParamPriotity : Byte { ppLowest, ppLow, ppNormal, ppHigh, ppHighest };

NY_EXCEPTION(EConnectionStringError, Exception)

// ---------------------------------------------------------------------------------------------
// TConnectionStringParser

// The lexer of connection strings: no keywords (every word is an identifier) and only the double
// quote starts a quoted string; ";" is lexeme 17 and "=" lexeme 19.
class TConnectionStringParser : public TParser {
  NY_CLASS_META(TConnectionStringParser, TParser, TParserClass)
 public:
  explicit TConnectionStringParser(AnsiString Text);
  TConnectionStringParser(TStream* Stream, Int64 Size, const Encoding* TextEncoding);

  void InitParser() override;
  bool IsStringQuote(AnsiChar Ch) const override;
};

// ---------------------------------------------------------------------------------------------
// TConnectionStringParam

// One row of a builder's table.
class TConnectionStringParam : public TObject {
  NY_CLASS(TConnectionStringParam, TObject)
 public:
  TConnectionStringParam(TConnectionStringParamPriotity Priority, std::string_view Name,
                         std::vector<AnsiString> Aliases, Int32 Id, TVarType ValueKind,
                         Variant DefaultValue, Variant EquivalentDefaults,
                         const TEnumTypeInfo* EnumType, std::string_view EnumPrefix, bool Secret);

  // UpperName is already upper-cased: it equals the upper-case name or an upper-case alias.
  bool Matches(std::string_view UpperName) const;
  // The value of a text by the value kind: varInteger and varBoolean by the platform's text
  // conversions, varString the text itself, varEnum the ordinal of the value it names. A text
  // that names no enumeration value raises the invalid-value error; an unknown kind raises
  // "Unknown parameter type".
  Variant TextToValue(const AnsiString& Text) const;
  // The text of a value by the value kind; raises the base exception with the messages of the
  // message table for Empty, Null, Unknown and values of the wrong type.
  AnsiString ValueToText(const Variant& Value) const;
  // The ordinal of the value named Text, else of the one named prefix + Text; -1 when none.
  Integer EnumTextToOrdinal(std::string_view Text) const;
  // The value name without the prefix; an ordinal outside the type raises
  // "Could not convert into enumeration".
  AnsiString OrdinalToEnumText(Int64 Ordinal) const;

  // Text as it may be shown: the mask for a secret row's non-empty value.
  AnsiString DisplayValue(std::string_view Text) const;
  // Raises EConnectionStringError "Invalid connection parameter or value" for this row and Text,
  // followed by the cause when one is given; a secret row's value is masked in both.
  [[noreturn]] void RaiseInvalidValue(std::string_view Text, std::string_view Cause = {}) const;

  TConnectionStringParamPriotity Priority;
  AnsiString Name;  // as registered; also the name written back
  AnsiString UpperName;
  std::vector<AnsiString> Aliases;
  std::vector<AnsiString> UpperAliases;
  Int32 Id;
  TVarType ValueKind;  // varInteger, varBoolean, varString or varEnum
  Variant DefaultValue;
  // Null, one value, or a Variant array of values that count as the default when written.
  Variant EquivalentDefaults;
  const TEnumTypeInfo* EnumType;  // for varEnum rows; static, not owned
  AnsiString EnumPrefix;
  bool Secret;  // the value is a password or key
};

// ---------------------------------------------------------------------------------------------
// TConnectionStringBuilder

using TGetParamValueFunc = std::function<Variant(Int32 Id)>;
using TSetParamValueFunc = std::function<void(Int32 Id, const Variant& Value)>;
// May change the default of the row with the identifier.
using TDefaultValueHook = std::function<void(Int32 Id, Variant& Value)>;
// May rewrite a value text before it is converted, or the text made from a value.
using TConvertTextHook = std::function<AnsiString(Int32 Id, const AnsiString& Text)>;

class TConnectionStringBuilder;

// A builder's rows in table order. A row never changes once it is in a table, so tables share
// rows, and the builders of one class share one table until one of them adds or removes a row.
using TConnectionStringParamList = std::vector<std::shared_ptr<const TConnectionStringParam>>;

// The metaclass of the builders: their virtual constructors. A class reference to a builder is a
// `const TConnectionStringBuilderClass*`.
class TConnectionStringBuilderClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
  // A builder of the class over its owner's callbacks (both required), with its table filled
  // by InitParams before it is returned.
  std::unique_ptr<TConnectionStringBuilder> Create(TGetParamValueFunc GetProp,
                                                   TSetParamValueFunc SetProp) const;
  // The same with the default-value hook stored first.
  std::unique_ptr<TConnectionStringBuilder> CreateWithDefaultHook(TGetParamValueFunc GetProp,
                                                                  TSetParamValueFunc SetProp,
                                                                  TDefaultValueHook Hook) const;

 protected:
  // The bare object of the class, table still empty.
  virtual std::unique_ptr<TConnectionStringBuilder> NewInstance(TGetParamValueFunc GetProp,
                                                                TSetParamValueFunc SetProp) const;

 private:
  // The table InitParams made for the first builder of the class: InitParams gives every
  // builder of a class the same rows, so it runs once per class and the later builders start
  // from this one.
  mutable std::mutex tableLock_;
  mutable std::shared_ptr<const TConnectionStringParamList> table_;
};

template <class T, class Meta>
class TConnectionStringBuilderClassOf : public TClassOf<T, Meta> {
 public:
  using TClassOf<T, Meta>::TClassOf;

 protected:
  std::unique_ptr<TConnectionStringBuilder> NewInstance(TGetParamValueFunc GetProp,
                                                        TSetParamValueFunc SetProp) const override {
    return std::make_unique<T>(std::move(GetProp), std::move(SetProp));
  }
};

// Declares the metaclass object of a builder class whose constructor takes the two callbacks:
//   class TMyBuilder : public TNyConnectionStringBuilder {
//     NY_CLASS_META(TMyBuilder, TNyConnectionStringBuilder, TConnectionStringBuilderClass) ...
//   NY_CONNECTION_STRING_BUILDER_CLASS_IMPL(TMyBuilder, TNyConnectionStringBuilder)
#define NY_CONNECTION_STRING_BUILDER_CLASS_IMPL(Name, Parent)                  \
  const Name::MetaClass* Name::StaticClass() {                                 \
    static const ::TConnectionStringBuilderClassOf<Name, Name::MetaClass> cls( \
        #Name, Parent::StaticClass());                                         \
    return &cls;                                                               \
  }

// The table of connection-string parameters with its parser and writer. Create builders through
// their class reference (Create, CreateWithDefaultHook, or CreateConnectionStringBuilder below),
// which fills the table; the constructor alone leaves it empty. InitParams must not read or write
// values, and must add the same rows every time: it runs for the first builder of its class only.
// Used by one thread at a time.
class TConnectionStringBuilder : public TObject {
  NY_CLASS_META(TConnectionStringBuilder, TObject, TConnectionStringBuilderClass)
 public:
  TConnectionStringBuilder(TGetParamValueFunc GetProp, TSetParamValueFunc SetProp);
  TConnectionStringBuilder(const TConnectionStringBuilder&) = delete;
  TConnectionStringBuilder& operator=(const TConnectionStringBuilder&) = delete;
  ~TConnectionStringBuilder() override;

  // --- the virtual operations
  // Adds the rows with AddParam; abstract here.
  virtual void InitParams();
  // An ignored row is accepted in a text but never set, reset or written.
  virtual bool IsIgnoredParam(Int32 Id) const;
  virtual Variant GetParamValue(const TConnectionStringParam* Param);
  virtual void SetParamValue(const TConnectionStringParam* Param, const Variant& Value);
  // The row's ValueToText, then the value-to-text hook.
  virtual AnsiString ParamValueToStr(const TConnectionStringParam* Param, const Variant& Value);
  // The text-to-value hook, then the row's TextToValue.
  virtual Variant StrToParamValue(const TConnectionStringParam* Param, const AnsiString& Text);
  // Sees every pair of a text before it is stored; a subclass raises here to refuse one.
  virtual void CheckParam(const AnsiString& Name, const AnsiString& Value, bool WasQuoted);
  // Parses Text and assigns its values by priority, in this builder and then in the nested
  // builders; a pair that no row matches and no builder accepts raises "Connection parameter
  // name is unknown: %s".
  virtual void ApplyConnectionString(const AnsiString& Text);
  // The row's default, then the default-value hook.
  virtual Variant GetDefaultValue(const TConnectionStringParam* Param);
  // Longer than one character and begins and ends with a double quote.
  virtual bool IsQuotedValue(std::string_view Text) const;
  // The double quote, ";" and "=".
  virtual TSysCharSet GetSpecialChars() const;
  // Frees the nested builder and, for a class, creates one of it with the same callbacks and
  // hooks.
  virtual void SetNestedBuilderClass(const TConnectionStringBuilderClass* Class);
  virtual void FreeNestedBuilder();
  // Every row that is not ignored and has a default other than Null gets it, in table order.
  virtual void ResetToDefaults();
  // Converts Text and sets the value; any failure but EConnectionStringError becomes the
  // invalid-value error with the failure's message.
  virtual void AssignParamValue(const TConnectionStringParam* Param, const AnsiString& Text);
  // A subclass answers true to take a pair that matches no row.
  virtual bool AcceptUnknownParam(const AnsiString& Name, const AnsiString& Value);
  // Removes from List every pair that AcceptUnknownParam accepts.
  virtual void ProcessUnknownParams(TStrValueStringList& List);
  // Appends "name=value" (or the name alone) of a row whose value is not a default.
  virtual void WriteParam(AnsiString& Text, const TConnectionStringParam* Param, bool WithValue);
  // Called after the rows of every builder of the chain have been written.
  virtual void WriteExtraParams(AnsiString& Text, bool WithValue);
  // Removes the outer double quotes and undoubles the inner ones of a quoted value.
  virtual void UnquoteValue(const AnsiString& Text, AnsiString& Value, bool& WasQuoted) const;
  // Whether the value of a parameter of this name must not be shown: true for the names and
  // aliases of secret rows here and in the nested builders. A subclass that writes or accepts
  // secrets outside its rows answers for their names too.
  virtual bool IsSecretParamName(std::string_view Name) const;

  // --- texts
  // The values that differ from their defaults, highest priority first, this builder's rows
  // before the nested builder's, then the extra parameters. Exact, secrets included: never show
  // it (GetDisplayConnectionString is the form to show).
  AnsiString GetConnectionString();
  // Resets every value to its default and applies Text; nothing at all when Text equals the
  // current text. On failure the previous values are restored and the failure is raised again.
  void SetConnectionString(const AnsiString& Text);
  // The names GetConnectionString would write, separated by ";".
  AnsiString GetParamNames();
  // GetConnectionString with secret values masked.
  AnsiString GetDisplayConnectionString();
  // Text with the value of every parameter that IsSecretParamName names replaced by the mask;
  // everything else stays as written. A text the lexer cannot read comes back as the mask alone.
  AnsiString MaskSecrets(std::string_view Text) const;
  // The value of a parameter that is not secret as MaskSecrets shows it: as the nested builder
  // shows it, else Value as written. A provider whose values can carry a secret inside them (a
  // file name with a key) masks that part.
  virtual AnsiString MaskInnerSecrets(std::string_view Name, std::string_view Value) const;

  // The (name, value) pairs of Text in text order; quoted values unquoted. Raises
  // EConnectionStringError for a pair without a name or without "=", and, unless AllowDuplicates,
  // for a name given twice (ASCII case ignored).
  std::unique_ptr<TStrValueStringList> ParseConnectionString(const AnsiString& Text,
                                                             bool AllowDuplicates);
  // Text as it must be written to be read back as Text.
  AnsiString QuoteValue(const AnsiString& Text) const;
  // Text holds one of GetSpecialChars.
  bool HasSpecialChars(std::string_view Text) const;
  static bool IsTextInList(std::string_view Text, std::span<const AnsiString> List);

  // --- the table
  // Adds a row without equivalent defaults; a row with the same identifier (the last one) is
  // replaced in its place and freed. Secret marks a password or key.
  void AddParam(TConnectionStringParamPriotity Priority, std::string_view Name,
                std::vector<AnsiString> Aliases, Int32 Id, TVarType ValueKind,
                const Variant& DefaultValue, const TEnumTypeInfo* EnumType = nullptr,
                std::string_view EnumPrefix = {}, bool Secret = false);
  // The same with values that count as the default too.
  void AddParam(TConnectionStringParamPriotity Priority, std::string_view Name,
                std::vector<AnsiString> Aliases, Int32 Id, TVarType ValueKind,
                const Variant& DefaultValue, const std::vector<Variant>& EquivalentDefaults,
                const TEnumTypeInfo* EnumType = nullptr, std::string_view EnumPrefix = {},
                bool Secret = false);
  // Frees the first row with the identifier.
  void RemoveParam(Int32 Id);
  const TConnectionStringParam* GetParam(Integer Index) const;
  Integer GetParamCount() const { return Params ? static_cast<Integer>(Params->size()) : 0; }
  // The last row with the identifier, or -1.
  Integer FindParamIndexById(Int32 Id) const;
  // The first row of the priority whose name or alias equals Name (ASCII case ignored), or -1.
  Integer FindParamIndex(TConnectionStringParamPriotity Priority, std::string_view Name) const;
  // The same for any priority.
  Integer FindParamIndexByName(std::string_view Name) const;
  // The row here, else in the nested builders; nullptr when none.
  const TConnectionStringParam* FindParamById(Int32 Id) const;
  const TConnectionStringParam* FindParamByName(std::string_view Name) const;
  // This builder's rows followed by the nested builders' (the list does not own them).
  std::vector<const TConnectionStringParam*> GetAllParams() const;

  // --- hooks and the nested builder
  // Stored here and in every nested builder.
  void SetTextToValueHook(TConvertTextHook Hook);
  void SetValueToTextHook(TConvertTextHook Hook);
  void SetNestedBuilderClassIfChanged(const TConnectionStringBuilderClass* Class);
  TConnectionStringBuilder* GetNestedBuilder() const { return NestedBuilder.get(); }

 protected:
  friend class TConnectionStringBuilderClass;

  // Takes the pairs that match rows, by priority from ppHighest down and in text order within
  // one, and assigns those of rows that are not ignored.
  void AssignValues(TStrValueStringList& List);
  void WriteParams(AnsiString& Text, bool WithValue);
  // This builder, then its nested builders.
  std::vector<TConnectionStringBuilder*> Chain();
  // The whole walk of GetConnectionString and GetParamNames.
  AnsiString WriteChain(bool WithValue);
  // The nested builders, deepest first, then this one.
  void ResetChainToDefaults();
  // Puts Row in place of the row at Index, or appends it when Index is -1, in a table of this
  // builder's own.
  void StoreParam(Integer Index, std::shared_ptr<const TConnectionStringParam> Row);

  // The table, shared with other builders; AddParam and RemoveParam change a copy of their own.
  std::shared_ptr<const TConnectionStringParamList> Params;
  TGetParamValueFunc GetPropFunc;
  TSetParamValueFunc SetPropFunc;
  TDefaultValueHook DefaultValueHook;
  TConvertTextHook TextToValueHook;
  TConvertTextHook ValueToTextHook;
  const TConnectionStringBuilderClass* NestedBuilderClass = nullptr;
  std::unique_ptr<TConnectionStringBuilder> NestedBuilder;
};

// The data-access layer's builder: no rows of its own; ignores the identifier prIgnoredParam.
class TNyConnectionStringBuilder : public TConnectionStringBuilder {
  NY_CLASS_META(TNyConnectionStringBuilder, TConnectionStringBuilder, TConnectionStringBuilderClass)
 public:
  using TConnectionStringBuilder::TConnectionStringBuilder;

  void InitParams() override;
  bool IsIgnoredParam(Int32 Id) const override;

 protected:
  // The rows every provider's builder shares; none in this system.
  void InitCommonParams() {}
};

// A builder of class T (a descendant of TConnectionStringBuilder) with its table filled.
template <class T>
std::unique_ptr<T> CreateConnectionStringBuilder(TGetParamValueFunc GetProp,
                                                 TSetParamValueFunc SetProp,
                                                 TDefaultValueHook Hook = nullptr) {
  std::unique_ptr<TConnectionStringBuilder> builder = T::StaticClass()->CreateWithDefaultHook(
      std::move(GetProp), std::move(SetProp), std::move(Hook));
  return std::unique_ptr<T>(static_cast<T*>(builder.release()));
}
