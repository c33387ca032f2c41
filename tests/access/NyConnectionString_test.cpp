// Connection strings: the lexer, parsing (quoting, blanks, comments, duplicates, errors),
// applying by priority with aliases and value kinds, writing back with defaults, the nested
// builder and hooks, restoring after a failure, masking of secrets, and the write-then-read
// round trip over random values.

#include "access/NyConnectionString.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "access/NyProps.h"
#include "rtl/SysUtils.h"

// Readable failures.
void PrintTo(const Variant& v, std::ostream* os) {
  *os << "Variant(" << v.VarType() << ", \"" << (VarIsArray(v) ? "<array>" : VarToStr(v)) << "\")";
}

namespace {

// Identifiers of the test tables.
constexpr Int32 idDirect = 1014;
constexpr Int32 idKey = 1004;
constexpr Int32 idMode = 1020;
constexpr Int32 idCount = 1030;
constexpr Int32 idPoolSize = 1031;
constexpr Int32 idUser = prUsername;
constexpr Int32 idAutocommit = 50002;
constexpr Int32 idNestedSecret = 50010;

// The ordinals index TestModeNames, so both lists must keep the same order: value 1 is cmReadOnly
// and entry 1 is "cmReadOnly".
enum TTestMode : Byte { cmDefault, cmReadOnly, cmReadWrite };
constexpr std::string_view TestModeNames[] = {"cmDefault", "cmReadOnly", "cmReadWrite"};
constexpr TEnumTypeInfo TestModeTypeInfo{"TTestMode", TestModeNames};

// There is no C++ enumeration behind these names. The tests use bare ordinals, so "tkUTC" at index
// 1 is what makes TimeKind=UTC arrive as Integer(1).
constexpr std::string_view TimeKindNames[] = {"tkLocal", "tkUTC"};
constexpr TEnumTypeInfo TimeKindTypeInfo{"TTimeKind", TimeKindNames};

// The object whose properties the builders set: a map from identifier to value, with a log of
// every set in order. Setting a value listed in FailOn raises with the value in the message.
struct TFakeOwner {
  // An identifier that is absent here reads as Null through the getter, and a builder leaves Null
  // out of the text it writes.
  std::map<Int32, Variant> Values;
  // Holds only sets that succeeded, as text. Tests clear it before the call they want to observe,
  // because the setter only appends.
  std::vector<std::pair<Int32, AnsiString>> Log;
  // The key is the identifier and the entry is the text of the refused value, so one parameter can
  // take some values and fail on another.
  std::map<Int32, AnsiString> FailOn;

  // The callback captures this object by address, so the owner must stay in place and outlive the
  // builder that holds the callback. The same goes for Setter.
  TGetParamValueFunc Getter() {
    return [this](Int32 id) {
      // Looks up with find rather than operator[], which would add an Empty entry for each
      // identifier that is merely read.
      auto it = Values.find(id);
      return it == Values.end() ? Variant::Null() : it->second;
    };
  }
  TSetParamValueFunc Setter() {
    return [this](Int32 id, const Variant& value) {
      // The check comes before both writes, so a refused value leaves the old one in Values and
      // adds nothing to Log.
      auto fail = FailOn.find(id);
      if (fail != FailOn.end() && VarToStr(value) == fail->second)
        throw Exception("cannot take " + fail->second);
      Values[id] = value;
      Log.emplace_back(id, VarToStr(value));
    };
  }
  // Returns a marker for a missing entry, so that a parameter never set can be told from one set
  // to empty text.
  AnsiString Str(Int32 id) const {
    auto it = Values.find(id);
    return it == Values.end() ? AnsiString("<unset>") : VarToStr(it->second);
  }
};

// The provider-like table.
class TTestBuilder : public TNyConnectionStringBuilder {
  NY_CLASS_META(TTestBuilder, TNyConnectionStringBuilder, TConnectionStringBuilderClass)
 public:
  using TNyConnectionStringBuilder::TNyConnectionStringBuilder;

  // The order of these calls is the order in which the rows are reset, and
  // AppliesByAliasCaseAndPriority spells that order out in its expected log. Moving a row means
  // changing that list too.
  void InitParams() override {
    TNyConnectionStringBuilder::InitParams();
    AddParam(ppHighest, "Direct", {}, idDirect, varBoolean, true);
    AddParam(ppNormal, "Database", {"Data Source", "Host"}, prDatabase, varString, "");
    // The final true marks the row as secret: its value becomes *** in error messages and in the
    // display text, whichever alias was typed.
    AddParam(ppNormal, "Encryption Key", {"EncryptionKey", "Password", "PWD"}, idKey, varString, "",
             nullptr, {}, true);
    // The "cm" prefix is optional when reading and dropped when writing: ReadOnly and cmReadOnly
    // both give ordinal 1, which is written back as ReadOnly.
    AddParam(ppNormal, "Connect Mode", {"ConnectMode"}, idMode, varEnum, Integer(cmDefault),
             &TestModeTypeInfo, "cm");
    AddParam(ppNormal, "Count", {}, idCount, varInteger, 0);
    // The braces list further values that count as the default. With 100, 0 or -1 the row is left
    // out of the written text.
    AddParam(ppLow, "Pool Size", {}, idPoolSize, varInteger, 100, {Variant(0), Variant("-1")});
    AddParam(ppNormal, "User ID", {"UID"}, idUser, varString, Variant::Null());
  }
  // An ignored row is still found by name, so its keyword raises no error, but it is neither set,
  // reset nor written.
  bool IsIgnoredParam(Int32 Id) const override {
    return Id == idUser || TNyConnectionStringBuilder::IsIgnoredParam(Id);
  }
  // Generic keywords without a value are taken and dropped.
  bool AcceptUnknownParam(const AnsiString& Name, const AnsiString& Value) override {
    // Both conditions matter: "DSN=" is dropped without a trace, while "DSN=abc" is refused here
    // and ends as an unknown name error.
    return Value.empty() && SameText(Name, "DSN");
  }
};
NY_CONNECTION_STRING_BUILDER_CLASS_IMPL(TTestBuilder, TNyConnectionStringBuilder)

// The table linked as a nested builder.
class TNestedBuilder : public TNyConnectionStringBuilder {
  NY_CLASS_META(TNestedBuilder, TNyConnectionStringBuilder, TConnectionStringBuilderClass)
 public:
  using TNyConnectionStringBuilder::TNyConnectionStringBuilder;

  // Skips the base call that TTestBuilder makes, which loses no rows: the base table is empty, as
  // BaseClassesAndCallbacks checks.
  void InitParams() override {
    AddParam(ppHighest, "TimeKind", {}, prTimeKind, varEnum, Integer(0), &TimeKindTypeInfo, "tk");
    // The lowest priority here and the highest on TimeKind show that priority orders rows within
    // this table only. All of them are written after the outer table's rows.
    AddParam(ppLowest, "Autocommit", {}, idAutocommit, varBoolean, true);
    AddParam(ppNormal, "Proxy Password", {}, idNestedSecret, varString, "", nullptr, {}, true);
  }
};
NY_CONNECTION_STRING_BUILDER_CLASS_IMPL(TNestedBuilder, TNyConnectionStringBuilder)

// The test table with the nested one linked, and one extra parameter written after both.
class TOuterBuilder : public TTestBuilder {
  NY_CLASS_META(TOuterBuilder, TTestBuilder, TConnectionStringBuilderClass)
 public:
  // Linking happens in the constructor, so every TOuterBuilder starts out with the nested rows.
  // SetNestedBuilderClassIfChanged can replace or drop them later.
  TOuterBuilder(TGetParamValueFunc GetProp, TSetParamValueFunc SetProp)
      : TTestBuilder(std::move(GetProp), std::move(SetProp)) {
    SetNestedBuilderClass(TNestedBuilder::StaticClass());
  }
  // Called with the text built so far, so it must add its own separator, and only when something
  // precedes it. GetParamNames wants the bare name, hence the branch on WithValue.
  void WriteExtraParams(AnsiString& Text, bool WithValue) override {
    if (!Extra.empty()) {
      if (!Text.empty()) Text += ';';
      Text += WithValue ? "Extra=" + Extra : AnsiString("Extra");
    }
  }
  // Takes Extra with any value and leaves other names to the parent, so the DSN rule still holds
  // for this class.
  bool AcceptUnknownParam(const AnsiString& Name, const AnsiString& Value) override {
    if (SameText(Name, "Extra")) {
      Extra = Value;
      return true;
    }
    return TTestBuilder::AcceptUnknownParam(Name, Value);
  }
  // Lives in the builder and bypasses the owner's setter, so it never shows up in the owner's Log.
  AnsiString Extra;
};
NY_CONNECTION_STRING_BUILDER_CLASS_IMPL(TOuterBuilder, TTestBuilder)

// The message of the EConnectionStringError that f raises, or a note that it raised none.
template <class F>
std::string ErrorOf(F&& f) {
  // The connection string error is caught first so that its message comes back bare. Any other
  // Exception gets a prefix, which lets a test check the class of the error as well as its text.
  try {
    f();
  } catch (const EConnectionStringError& e) {
    return e.Message;
  } catch (const Exception& e) {
    return "other exception: " + e.Message;
  }
  return "<no error>";
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Gives each test a fresh owner and builder, so a change to the table or to FailOn does not leak
// from one test to the next.
class ConnectionStringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Builder = CreateConnectionStringBuilder<TTestBuilder>(Owner.Getter(), Owner.Setter());
  }

  // Turns the parsed list into plain pairs in text order. Parsing does not consult the table, so
  // names such as a and b, which have no row, pass here and would fail only when applied.
  Pairs Parse(const AnsiString& text) {
    Pairs out;
    // The false refuses a name that occurs twice. ParseErrors passes true to show that both
    // entries are then kept.
    auto list = Builder->ParseConnectionString(text, false);
    for (Integer i = 0; i < list->GetCount(); ++i)
      out.emplace_back(list->GetKey(i), list->GetValue(i));
    return out;
  }

  // Must stay declared before Builder: members are destroyed in reverse order, and the builder's
  // callbacks point into this object.
  TFakeOwner Owner;
  std::unique_ptr<TTestBuilder> Builder;
};

// ---------------------------------------------------------------------------------------------
// The lexer

TEST(ConnectionStringParserTest, NoKeywordsAndOnlyDoubleQuotesQuote) {
  TConnectionStringParser parser("and='x;\"y;z\"");
  // With this set, a string lexeme comes back with its quotes, as the expected "y;z" in quotes
  // shows.
  parser.KeepQuotes = true;
  std::vector<std::pair<Int32, std::string>> lexemes;
  AnsiString text;
  // GetNext fills text and returns the code of the lexeme. The code of the end lexeme stops the
  // loop before anything is stored for it.
  for (Int32 code; (code = parser.GetNext(text)) != lcEnd;) lexemes.emplace_back(code, text);
  const std::vector<std::pair<Int32, std::string>> expected = {
      {lcIdent, "and"}, {lxEqual, "="},     {lcSymbol, "'"},
      {lcIdent, "x"},   {lxSemicolon, ";"}, {lcString, "\"y;z\""}};
  // The single quote is an ordinary symbol of the base list.
  ASSERT_EQ(lexemes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lexemes[i].second, expected[i].second) << i;
    // Entry 2 is the single quote. Only its text is compared, so the lcSymbol in the expected list
    // is a filler and not a checked code.
    if (i != 2) {
      EXPECT_EQ(lexemes[i].first, expected[i].first) << i;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Parsing

struct ParseCase {
  // Printed when a case fails, since the texts themselves are hard to tell apart in the output.
  const char* name;
  std::string text;
  Pairs expected;
};

TEST_F(ConnectionStringTest, ParsesPairs) {
  const ParseCase cases[] = {
      {"empty", "", {}},
      {"only separators and blanks", " ; ;;  ;", {}},
      {"one pair", "a=1", {{"a", "1"}}},
      {"blanks around names and values", "  a = 1 ;\tb=2 ;", {{"a", "1"}, {"b", "2"}}},
      {"inner blanks kept", "Data Source = my  file.db", {{"Data Source", "my  file.db"}}},
      {"line breaks between pairs", "a=1;\r\nb=2\n", {{"a", "1"}, {"b", "2"}}},
      {"quoted separators", "a=\"x;y=z\";b=2", {{"a", "x;y=z"}, {"b", "2"}}},
      {"doubled quotes", "a=\"say \"\"hi\"\"\"", {{"a", "say \"hi\""}}},
      {"blanks inside quotes kept", "a=\"  padded \" ;b=1", {{"a", "  padded "}, {"b", "1"}}},
      {"quote in the middle", "a=x\"y", {{"a", "x\"y"}}},
      {"equals in a value", "a=b=c", {{"a", "b=c"}}},
      {"empty value", "a=;b=", {{"a", ""}, {"b", ""}}},
      {"block comment kept in the value", "a=x/*;b=y*/z;c=1", {{"a", "x/*;b=y*/z"}, {"c", "1"}}},
      {"no line comments", "a=x//y;b=--z", {{"a", "x//y"}, {"b", "--z"}}},
      {"single quotes are characters", "a='x'", {{"a", "'x'"}}},
      {"words keep their case", "a=and Or NOT", {{"a", "and Or NOT"}}},
      {"UTF-8 text", "Ключ=значение €", {{"Ключ", "значение €"}}},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(Parse(c.text), c.expected) << c.name;
}

TEST_F(ConnectionStringTest, ParseErrors) {
  // A name is judged after trimming, so blank, tab and "=2" count as a missing name. Duplicates
  // are found without regard to case, and the message quotes the second spelling: a=1;A=2 reports
  // A.
  const std::pair<std::string, std::string> cases[] = {
      {"=1", "Connection parameter name missing"},
      {"a=1; \t=2", "Connection parameter name missing"},
      {"a;b=c", "Connection parameter value missing"},
      {"b=c;a", "Connection parameter value missing"},
      {"a=1;A=2", "Connection parameter can't be added twice: A"},
      {"Data Source=1; data source = 2", "Connection parameter can't be added twice: data source"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { Parse(c.first); }), c.second) << c.first;
  // Names are compared as written: a name and its alias are two names.
  EXPECT_EQ(Parse("Database=a;Data Source=b").size(), 2u);
  EXPECT_EQ(Builder->ParseConnectionString("a=1;a=2", true)->GetCount(), 2);
}

// ---------------------------------------------------------------------------------------------
// Applying

TEST_F(ConnectionStringTest, AppliesByAliasCaseAndPriority) {
  // Each name differs from the table in case or is an alias, yet the values land under the rows'
  // identifiers. ReadOnly is stored as the ordinal 1 and False as a real Boolean.
  Builder->SetConnectionString("data source=x.db;pwd=k;ConnectMode=ReadOnly;Direct=False");
  EXPECT_EQ(Owner.Str(prDatabase), "x.db");
  EXPECT_EQ(Owner.Str(idKey), "k");
  EXPECT_EQ(Owner.Values[idMode], Variant(Integer(cmReadOnly)));
  EXPECT_EQ(Owner.Values[idDirect], Variant(false));

  // After the reset in table order, the highest priority comes first, then text order.
  Owner.Log.clear();
  // Direct stands third in the text but is set first because of its ppHighest. Host and Count
  // share ppNormal and keep their text order, and Pool Size with ppLow ends the list.
  Builder->SetConnectionString("Host=a;Count=3;Direct=True;Pool Size=7");
  // The first six entries are the reset to defaults and the last four the parsed values. The user
  // row is missing from the reset because it is ignored, and the mode shows as "0" because
  // ordinals are stored, not names.
  const std::vector<std::pair<Int32, AnsiString>> expected = {
      {idDirect, "True"}, {prDatabase, ""},    {idKey, ""},        {idMode, "0"},
      {idCount, "0"},     {idPoolSize, "100"}, {idDirect, "True"}, {prDatabase, "a"},
      {idCount, "3"},     {idPoolSize, "7"}};
  EXPECT_EQ(Owner.Log, expected);
}

TEST_F(ConnectionStringTest, NameAndAliasInOneTextLaterWins) {
  // Passes the duplicate check, which compares names as written. Both names then lead to the same
  // row with the same priority, so text order decides and b is set after a.
  Builder->SetConnectionString("Database=a;Data Source=b");
  EXPECT_EQ(Owner.Str(prDatabase), "b");
}

TEST_F(ConnectionStringTest, EnumerationNames) {
  const std::pair<std::string, Integer> cases[] = {
      {"Connect Mode=ReadOnly", cmReadOnly}, {"Connect Mode=cmReadWrite", cmReadWrite},
      {"connect mode=readonly", cmReadOnly}, {"Connect Mode=CMREADWRITE", cmReadWrite},
      {"Connect Mode=Default", cmDefault},
  };
  for (const auto& [text, ordinal] : cases) {
    Builder->SetConnectionString(text);
    EXPECT_EQ(Owner.Values[idMode], Variant(ordinal)) << text;
  }
}

TEST_F(ConnectionStringTest, IgnoredAndAcceptedParams) {
  // Two names of the ignored row and an empty DSN in one text: none of them raises.
  Builder->SetConnectionString("User ID=bob;UID=x;DSN=");
  // The log also holds the reset, so this proves that the ignored row is skipped there as well.
  for (const auto& entry : Owner.Log) EXPECT_NE(entry.first, idUser);
  EXPECT_EQ(Builder->GetConnectionString(), "");
  EXPECT_EQ(ErrorOf([&] { Builder->SetConnectionString("DSN=abc"); }),
            "Connection parameter name is unknown: DSN");
}

TEST_F(ConnectionStringTest, ApplyErrors) {
  // Errors name the row as the table spells it, so ConnectMode is reported as Connect Mode. With
  // several unknown names the first in the text is reported: Bar, not Baz. A third line carries
  // the cause when the conversion raised one, and a wrong enumeration name has none.
  const std::pair<std::string, std::string> cases[] = {
      {"Foo=1", "Connection parameter name is unknown: Foo"},
      {"Database=a;Bar=;Baz=2", "Connection parameter name is unknown: Bar"},
      {"Direct=maybe",
       "Invalid connection parameter or value:\r\n  Direct=maybe\r\n'maybe' is not a valid "
       "boolean value"},
      {"Count=12x",
       "Invalid connection parameter or value:\r\n  Count=12x\r\n'12x' is not a valid integer "
       "value"},
      // A misspelt enumeration value is an error, not the default.
      {"ConnectMode=ReadOnyl", "Invalid connection parameter or value:\r\n  Connect Mode=ReadOnyl"},
      {"Connect Mode=", "Invalid connection parameter or value:\r\n  Connect Mode="},
      {"Database=a;Database=b", "Connection parameter can't be added twice: Database"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorOf([&] { Builder->SetConnectionString(c.first); }), c.second) << c.first;
}

TEST_F(ConnectionStringTest, SecretValuesStayOutOfErrors) {
  Owner.FailOn[idKey] = "hunter2";
  // The setter puts the value into its own message, so the secret could leak twice: in the pair
  // and in the cause. Both places must show the mask.
  const std::string message = ErrorOf([&] { Builder->SetConnectionString("PWD=hunter2"); });
  EXPECT_EQ(message,
            "Invalid connection parameter or value:\r\n  Encryption Key=***\r\ncannot take ***");
  // The same failure of a plain parameter shows its value.
  Owner.FailOn[prDatabase] = "x.db";
  EXPECT_EQ(ErrorOf([&] { Builder->SetConnectionString("Database=x.db"); }),
            "Invalid connection parameter or value:\r\n  Database=x.db\r\ncannot take x.db");
}

// ---------------------------------------------------------------------------------------------
// SetConnectionString as a whole

TEST_F(ConnectionStringTest, EmptyTextResetsEveryRow) {
  Builder->SetConnectionString("Database=a;Count=4;Direct=False");
  // A separator between blanks parses to no pairs, so what remains of the call is the reset to
  // defaults.
  Builder->SetConnectionString(" ; ");
  EXPECT_EQ(Owner.Str(prDatabase), "");
  EXPECT_EQ(Owner.Values[idCount], Variant(0));
  EXPECT_EQ(Owner.Values[idDirect], Variant(true));
  EXPECT_EQ(Builder->GetConnectionString(), "");
}

TEST_F(ConnectionStringTest, CurrentTextChangesNothing) {
  Builder->SetConnectionString("Database=a;Count=4");
  const AnsiString current = Builder->GetConnectionString();
  Owner.Log.clear();
  // The text equals what the builder already yields, so the setter is not called at all, not even
  // for the resets that normally come first.
  Builder->SetConnectionString(current);
  EXPECT_TRUE(Owner.Log.empty());
}

TEST_F(ConnectionStringTest, FailureRestoresThePreviousValues) {
  Builder->SetConnectionString("Database=a;Count=5;PWD=k1");
  // The old count is 5, so putting it back is not refused by this entry. Otherwise the restore
  // itself would fail.
  Owner.FailOn[idCount] = "13";
  // Three stages of failure: the setter refuses a value after Database=b has been set, a name has
  // no row, and the text cannot be parsed. Each must leave a, 5 and k1, which the next case then
  // starts from.
  const std::pair<std::string, std::string> failures[] = {
      {"Database=b;Count=13", "cannot take 13"},
      {"Database=b;Count=6;Nope=1", "unknown: Nope"},
      {"Database=b;Count=6;PWD", "value missing"},
  };
  for (const auto& [text, part] : failures) {
    // The init-capture is needed because C++17 does not let a lambda capture a structured binding
    // directly.
    const AnsiString message = ErrorOf([&, &text = text] { Builder->SetConnectionString(text); });
    EXPECT_NE(message.find(part), std::string::npos) << text;
    EXPECT_EQ(Owner.Str(prDatabase), "a") << text;
    EXPECT_EQ(Owner.Values[idCount], Variant(5)) << text;
    EXPECT_EQ(Owner.Str(idKey), "k1") << text;
  }
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST_F(ConnectionStringTest, WritesChangedValuesByPriority) {
  // Nothing has been set yet, so the getter answers Null for each row and the text is empty.
  EXPECT_EQ(Builder->GetConnectionString(), "");
  // Fills the map directly, without the setter. Count 0 and the empty key equal their defaults and
  // the user row is ignored, so four of the seven entries are written. Their order comes from the
  // table, not from the map, which sorts by identifier.
  Owner.Values = {{prDatabase, "a b"}, {idDirect, false}, {idMode, Integer(cmReadOnly)},
                  {idCount, 0},        {idPoolSize, 8},   {idKey, ""},
                  {idUser, "ignored"}};
  EXPECT_EQ(Builder->GetConnectionString(),
            "Direct=False;Database=a b;Connect Mode=ReadOnly;Pool Size=8");
  // Lists the names of the rows that would be written now, not the whole table.
  EXPECT_EQ(Builder->GetParamNames(), "Direct;Database;Connect Mode;Pool Size");
}

TEST_F(ConnectionStringTest, QuotesOnlyWhatCouldNotBeReadBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"it's -- // */ here", "it's -- // */ here"},
      {"a;b", "\"a;b\""},
      {"k=v", "\"k=v\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      // Its own outer quotes would be taken off when it is read.
      {"\"quoted\"", "\"\"\"quoted\"\"\""},
      // Trimming would drop them.
      {" lead", "\" lead\""},
      {"trail\t", "\"trail\t\""},
      // No lexeme outside quotes, or the start of a comment.
      {"bell\x07", "\"bell\x07\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"x/*y", "\"x/*y\""},
  };
  for (const auto& [value, written] : cases) EXPECT_EQ(Builder->QuoteValue(value), written);
}

TEST_F(ConnectionStringTest, EquivalentDefaultsAreNotWritten) {
  // The kinds differ on purpose from those in the table: the row lists "-1" as text and 100 as a
  // number, and here they come as -1 and "100". The comparison must not depend on the kind of the
  // variant.
  for (const Variant& v : {Variant(0), Variant(-1), Variant("100"), Variant(100)}) {
    Owner.Values[idPoolSize] = v;
    EXPECT_EQ(Builder->GetConnectionString(), "") << VarToStr(v);
  }
  Owner.Values[idPoolSize] = 1;
  EXPECT_EQ(Builder->GetConnectionString(), "Pool Size=1");
}

TEST_F(ConnectionStringTest, ValuesSkippedOrRefusedWhenWriting) {
  // Null, and an empty text of a row that is no text row, are not written.
  Owner.Values = {{prDatabase, Variant::Null()}, {idCount, ""}, {idMode, ""}};
  EXPECT_EQ(Builder->GetConnectionString(), "");
  // Empty is not Null: Null is skipped without a word, while Empty raises. A fraction is refused
  // instead of being rounded to an integer.
  const std::pair<Variant, std::string> cases[] = {
      {Variant(), "Value can't be Empty"},
      {Variant(1.5), "Could not convert into ordinal value"},
  };
  for (const auto& [value, cause] : cases) {
    // Replaces the whole map, so Count is the only row with a value and must be the one named in
    // the message.
    Owner.Values = {{idCount, value}};
    EXPECT_EQ(ErrorOf([&] { Builder->GetConnectionString(); }),
              "Internal error\r\nConnection parameter: Count\r\n" + cause);
  }
}

// Serves both directions. ValueToText turns value into expected, while TextToValue feeds expected
// in as the input text and checks against value.
struct ValueTextCase {
  TVarType kind;
  Variant value;
  std::string expected;  // the text, or "!" followed by the message
};

TEST(ConnectionStringParamTest, ValueToText) {
  // An integer row writes True as -1, the ordinal of a Boolean variant, and takes 64-bit values of
  // either sign. A text value passes unchecked, even cmAny, which names no mode. Ordinals must lie
  // within 0 to 2, so 3 and -1 are refused, and so is 1.0 because it is a floating-point value.
  const ValueTextCase cases[] = {
      {varInteger, Variant(42), "42"},
      {varInteger, Variant(Int64(-5000000000)), "-5000000000"},
      {varInteger, Variant(UInt64(18446744073709551615ull)), "18446744073709551615"},
      {varInteger, Variant(true), "-1"},
      {varInteger, Variant("text as is"), "text as is"},
      {varInteger, Variant(2.5), "!Could not convert into ordinal value"},
      {varBoolean, Variant(true), "True"},
      {varBoolean, Variant(false), "False"},
      {varBoolean, Variant("yes"), "yes"},
      {varBoolean, Variant(1), "!Could not convert into boolean value"},
      {varString, Variant(7), "7"},
      {varString, Variant(u"wide"), "wide"},
      {varEnum, Variant(Byte(2)), "ReadWrite"},
      {varEnum, Variant("cmAny"), "cmAny"},
      {varEnum, Variant(3), "!Could not convert into enumeration"},
      {varEnum, Variant(-1), "!Could not convert into enumeration"},
      {varEnum, Variant(1.0), "!Could not convert into enumeration"},
      {varDouble, Variant(1), "!Unknown parameter type"},
      {varString, Variant(), "!Value can't be Empty"},
      {varString, Variant::Null(), "!Value can't be Null"},
      {varString, Variant::ByRef(varEmpty, nullptr), "!Invalid variant type conversion"},
  };
  for (const ValueTextCase& c : cases) {
    TConnectionStringParam row(ppNormal, "P", {}, 1, c.kind, Variant::Null(), Variant::Null(),
                               &TestModeTypeInfo, "cm", false);
    // Messages get a leading "!", so an error can't pass for a text that happens to read the same.
    std::string got;
    try {
      got = row.ValueToText(c.value);
    } catch (const Exception& e) {
      got = "!" + e.Message;
    }
    EXPECT_EQ(got, c.expected) << c.kind << " " << c.expected;
  }
}

TEST(ConnectionStringParamTest, TextToValue) {
  // Conversion of numbers tolerates a leading blank, so " -12" gives -12, while a string row keeps
  // its blanks as they are.
  const ValueTextCase cases[] = {
      {varInteger, Variant(-12), " -12"},
      {varBoolean, Variant(true), "true"},
      {varBoolean, Variant(false), "0"},
      {varString, Variant(" as is "), " as is "},
      {varEnum, Variant(Integer(cmReadOnly)), "readonly"},
      {varEnum, Variant(Integer(cmReadWrite)), "cmReadWrite"},
  };
  for (const ValueTextCase& c : cases) {
    TConnectionStringParam row(ppNormal, "P", {}, 1, c.kind, Variant::Null(), Variant::Null(),
                               &TestModeTypeInfo, "cm", false);
    const Variant value = row.TextToValue(c.expected);
    // The kind is checked apart from the value, so that a right number in a wrong variant kind
    // does not pass.
    EXPECT_EQ(value.VarType(), c.value.VarType()) << c.expected;
    EXPECT_EQ(value, c.value) << c.expected;
  }
  TConnectionStringParam odd(ppNormal, "P", {}, 1, varDouble, Variant::Null(), Variant::Null(),
                             nullptr, "", false);
  // The prefix shows that an unsupported kind raises a plain Exception and not an
  // EConnectionStringError.
  EXPECT_EQ(ErrorOf([&] { odd.TextToValue("1"); }), "other exception: Unknown parameter type");
  // A secret row that fails in its own conversion, without any setter involved, must mask the
  // rejected text as well.
  TConnectionStringParam secret(ppNormal, "Key Mode", {}, 1, varEnum, Variant::Null(),
                                Variant::Null(), &TestModeTypeInfo, "cm", true);
  EXPECT_EQ(ErrorOf([&] { secret.TextToValue("guess"); }),
            "Invalid connection parameter or value:\r\n  Key Mode=***");
}

// ---------------------------------------------------------------------------------------------
// The table

TEST_F(ConnectionStringTest, AddParamReplacesTheRowOfTheSameIdentifier) {
  const Integer count = Builder->GetParamCount();
  const Integer index = Builder->FindParamIndexById(idCount);
  // The identifier decides, not the name: the row is overwritten at its old index with a new name,
  // priority and alias list, so "count" is no longer found.
  Builder->AddParam(ppHigh, "Counter", {"Cnt"}, idCount, varInteger, 9);
  EXPECT_EQ(Builder->GetParamCount(), count);
  EXPECT_EQ(Builder->FindParamIndexById(idCount), index);
  EXPECT_EQ(Builder->FindParamIndexByName("count"), -1);
  // This lookup needs the priority to match as well as the name. The alias is found regardless of
  // case with ppHigh, and not at all with ppNormal.
  EXPECT_EQ(Builder->FindParamIndex(ppHigh, "CNT"), index);
  EXPECT_EQ(Builder->FindParamIndex(ppNormal, "Cnt"), -1);
  Builder->RemoveParam(idCount);
  EXPECT_EQ(Builder->FindParamById(idCount), nullptr);
  EXPECT_EQ(Builder->GetParamCount(), count - 1);
}

TEST_F(ConnectionStringTest, BuildersOfOneClassShareNoChangeOfTheirTables) {
  // Made before and after the change: neither sees it, and the changed one keeps it.
  TFakeOwner other;
  // Shares the callbacks of other with the builder made later, so neither of them touches the
  // fixture's owner.
  auto before = CreateConnectionStringBuilder<TTestBuilder>(other.Getter(), other.Setter());
  const Integer count = Builder->GetParamCount();
  Builder->AddParam(ppHigh, "Counter", {"Cnt"}, idCount, varInteger, 9);
  Builder->RemoveParam(idPoolSize);
  Builder->AddParam(ppNormal, "Extra Row", {}, 4242, varString, "");
  auto after = CreateConnectionStringBuilder<TTestBuilder>(other.Getter(), other.Setter());
  for (TTestBuilder* b : {before.get(), after.get()}) {
    EXPECT_EQ(b->GetParamCount(), count);
    EXPECT_GE(b->FindParamIndexByName("count"), 0);
    EXPECT_EQ(b->FindParamIndexByName("Cnt"), -1);
    EXPECT_NE(b->FindParamById(idPoolSize), nullptr);
    EXPECT_EQ(b->FindParamById(4242), nullptr);
  }
  // One row replaced, one removed and one added: the count comes out equal although the table has
  // changed, so the two lookups below are what show the difference.
  EXPECT_EQ(Builder->GetParamCount(), count);
  EXPECT_EQ(Builder->FindParamIndexByName("count"), -1);
  EXPECT_EQ(Builder->FindParamById(idPoolSize), nullptr);
  // Applies values through the unchanged table, to show that its rows still work and are not
  // merely listed.
  after->SetConnectionString("Count=3;Pool Size=7");
  EXPECT_EQ(other.Str(idCount), "3");
  EXPECT_EQ(other.Str(idPoolSize), "7");
  EXPECT_EQ(ErrorOf([&] { Builder->SetConnectionString("Pool Size=7"); }),
            "Connection parameter name is unknown: Pool Size");
}

TEST(ConnectionStringBuilderTest, BaseClassesAndCallbacks) {
  TFakeOwner owner;
  // The base's InitParams is abstract; the data-access builder has no rows of its own.
  EXPECT_THROW(TConnectionStringBuilder::StaticClass()->Create(owner.Getter(), owner.Setter()),
               EAbstractError);
  // Goes through the class reference rather than the template helper, so creation by a class known
  // only at run time is covered too.
  auto builder = TNyConnectionStringBuilder::StaticClass()->Create(owner.Getter(), owner.Setter());
  EXPECT_EQ(builder->GetParamCount(), 0);
  EXPECT_TRUE(builder->IsIgnoredParam(prIgnoredParam));
  EXPECT_FALSE(builder->IsIgnoredParam(1));
  // The ignored identifier is accepted and never set.
  builder->AddParam(ppNormal, "Ignored", {}, prIgnoredParam, varString, "");
  builder->SetConnectionString("Ignored=x");
  EXPECT_TRUE(owner.Log.empty());
  // Both callbacks are mandatory. A null one is refused at construction, not at the first read or
  // write.
  EXPECT_THROW(TNyConnectionStringBuilder(nullptr, owner.Setter()), EAssertionFailed);
  EXPECT_THROW(TNyConnectionStringBuilder(owner.Getter(), nullptr), EAssertionFailed);
}

// ---------------------------------------------------------------------------------------------
// The nested builder and hooks

TEST(ConnectionStringNestedTest, TwoTablesActAsOne) {
  TFakeOwner owner;
  auto builder = CreateConnectionStringBuilder<TOuterBuilder>(owner.Getter(), owner.Setter());
  TConnectionStringBuilder* nested = builder->GetNestedBuilder();
  ASSERT_NE(nested, nullptr);
  // Compares pointers: the outer lookup must return the nested builder's own row and not a copy.
  EXPECT_EQ(builder->FindParamByName("TimeKind"), nested->FindParamById(prTimeKind));
  EXPECT_EQ(builder->FindParamById(idAutocommit)->Name, "Autocommit");
  const auto all = builder->GetAllParams();
  // Seven own rows and three nested ones. The size is asserted because the next lines index the
  // list, where entry 7 is the first nested row.
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all[0]->Name, "Direct");
  EXPECT_EQ(all[7]->Name, "TimeKind");

  // One text mixes both tables and the extra. Each name is looked up in the own rows and the
  // nested ones, and Extra, found in neither, goes to AcceptUnknownParam.
  builder->SetConnectionString("Autocommit=False;Database=d;TimeKind=UTC;Extra=e");
  EXPECT_EQ(owner.Values[idAutocommit], Variant(false));
  EXPECT_EQ(owner.Values[prTimeKind], Variant(Integer(1)));
  EXPECT_EQ(builder->Extra, "e");
  // The nested rows follow the own rows whatever their priority; the extras come last.
  EXPECT_EQ(builder->GetConnectionString(), "Database=d;TimeKind=UTC;Autocommit=False;Extra=e");
  EXPECT_EQ(builder->GetParamNames(), "Database;TimeKind;Autocommit;Extra");

  // A failure restores both tables.
  owner.FailOn[idNestedSecret] = "boom";
  // Before the failure the reset has already put TimeKind to 0 and Autocommit to true. The checks
  // below expect 1 and false again, so the restore must cover the nested rows and not just the
  // outer ones.
  EXPECT_EQ(ErrorOf([&] {
              builder->SetConnectionString("Autocommit=True;TimeKind=Local;Proxy Password=boom");
            }),
            "Invalid connection parameter or value:\r\n  Proxy Password=***\r\ncannot take ***");
  EXPECT_EQ(owner.Values[prTimeKind], Variant(Integer(1)));
  EXPECT_EQ(owner.Values[idAutocommit], Variant(false));

  // The same class again keeps the nested builder; another class replaces it.
  builder->SetNestedBuilderClassIfChanged(TNestedBuilder::StaticClass());
  // Pointer equality proves that the builder was kept and not made anew.
  EXPECT_EQ(builder->GetNestedBuilder(), nested);
  // A null class unlinks the nested builder and its rows, so the pointer in nested must not be
  // used after this line.
  builder->SetNestedBuilderClassIfChanged(nullptr);
  EXPECT_EQ(builder->GetNestedBuilder(), nullptr);
  EXPECT_EQ(builder->FindParamById(prTimeKind), nullptr);
}

TEST(ConnectionStringNestedTest, HooksReachTheNestedBuilder) {
  TFakeOwner owner;
  // The default of Count is 5 and that of the nested Autocommit false.
  auto builder = CreateConnectionStringBuilder<TOuterBuilder>(owner.Getter(), owner.Setter(),
                                                              [](Int32 id, Variant& value) {
                                                                // The hook receives the default by reference and
                                                                // changes it in place. It runs for rows of both
                                                                // tables, which the nested Autocommit proves.
                                                                if (id == idCount) value = 5;
                                                                if (id == idAutocommit)
                                                                  value = false;
                                                              });
  // Runs on the text before conversion: Z is no name of the enumeration, but UTC is, so the value
  // becomes ordinal 1.
  builder->SetTextToValueHook([](Int32 id, const AnsiString& text) {
    return id == prTimeKind && text == "Z" ? AnsiString("UTC") : text;
  });
  builder->SetValueToTextHook(
      [](Int32 id, const AnsiString& text) { return id == prDatabase ? "file:" + text : text; });
  builder->SetConnectionString("TimeKind=Z;Database=x");
  EXPECT_EQ(owner.Values[prTimeKind], Variant(Integer(1)));
  // Count was not in the text, so this is the hooked default arriving through the reset.
  EXPECT_EQ(owner.Values[idCount], Variant(5));
  EXPECT_EQ(owner.Values[idAutocommit], Variant(false));
  // Count 5 and Autocommit False are left out because writing compares with the hooked defaults
  // too. The owner still holds x, since the file: prefix is added only on the way to text.
  EXPECT_EQ(builder->GetConnectionString(), "Database=file:x;TimeKind=UTC");
}

// ---------------------------------------------------------------------------------------------
// Secrets

TEST(ConnectionStringSecretTest, MaskedWhereShown) {
  TFakeOwner owner;
  auto builder = CreateConnectionStringBuilder<TOuterBuilder>(owner.Getter(), owner.Setter());
  // The quoted secret holds a separator and a doubled quote, so a mask that merely stopped at the
  // first semicolon would leave part of it visible.
  builder->SetConnectionString("Database=a;PWD=\"s;e\"\"c\";Proxy Password=p w");
  EXPECT_EQ(owner.Str(idKey), "s;e\"c");
  EXPECT_EQ(builder->GetConnectionString(),
            "Database=a;Encryption Key=\"s;e\"\"c\";Proxy Password=p w");
  EXPECT_EQ(builder->GetDisplayConnectionString(),
            "Database=a;Encryption Key=***;Proxy Password=***");

  // Works on the given text, not on the owner's values, so spelling and blanks before the equals
  // sign survive: pwd = "a;b" ; becomes pwd =***;. An empty secret stays empty, and a name without
  // a value is tolerated. A bare control character can't be lexed, so the whole text is replaced
  // by the mask. PWD=x inside quotes belongs to Database and is left alone.
  const std::pair<std::string, std::string> cases[] = {
      {"Database=a;password=hunter2", "Database=a;password=***"},
      {"pwd = \"a;b\" ; Database=x", "pwd =***; Database=x"},
      {"PWD=;Database=x", "PWD=;Database=x"},
      {"EncryptionKey=k1;encryption key=k2;Foo", "EncryptionKey=***;encryption key=***;Foo"},
      {"proxy password=/*;*/x", "proxy password=***"},
      {"Database=a\x01;PWD=x", "***"},
      {"Database=\"PWD=x\"", "Database=\"PWD=x\""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(builder->MaskSecrets(text), shown) << text;
}

// ---------------------------------------------------------------------------------------------
// Round trip

// A random text of pieces that challenge the writer: quotes, separators, blanks and controls,
// comment openers and multi-byte UTF-8.
std::string RandomValue(std::mt19937& rng) {
  // Neighbouring pieces can form new marks, such as "/" followed by "*" opening a comment.
  static const char* const pieces[] = {"a",  "Z",    "0",  "7",    " ",    "  ",   "\t", "\r\n",
                                       "\"", "\"\"", ";",  "=",    "'",    "/",    "*",  "/*",
                                       "*/", "--",   "//", "\x01", "\x1f", "\x7f", "é",  "€",
                                       "😀",  "Ключ", "$",  "[",    "]",    "\\",   "%s", "and"};
  // Zero pieces is allowed and gives an empty text, which equals the default of the string rows
  // and so is not written.
  std::uniform_int_distribution<int> length(0, 8);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  std::string value;
  for (int n = length(rng); n > 0; --n) value += pieces[pick(rng)];
  return value;
}

TEST(ConnectionStringRoundTripTest, WhatIsWrittenReadsBack) {
  // The fixed seed makes a failure repeatable. The engine's sequence is set by the standard but
  // that of the distributions is not, so another standard library may produce other values.
  std::mt19937 rng(20240517);
  TFakeOwner writer;
  auto source = CreateConnectionStringBuilder<TOuterBuilder>(writer.Getter(), writer.Setter());
  TFakeOwner reader;
  auto target = CreateConnectionStringBuilder<TOuterBuilder>(reader.Getter(), reader.Setter());
  std::uniform_int_distribution<int> count(-1000000, 1000000);
  std::uniform_int_distribution<int> ordinal(0, 2);
  for (int i = 0; i < 3000; ++i) {
    // The braces fix the order of evaluation from left to right, so the draws from rng come in a
    // defined order. Rows not listed read as Null and are not written, and Direct alternates
    // between its default and False.
    writer.Values = {{prDatabase, RandomValue(rng)},
                     {idKey, RandomValue(rng)},
                     {idNestedSecret, RandomValue(rng)},
                     {idCount, count(rng)},
                     {idMode, ordinal(rng)},
                     {idDirect, i % 2 == 0}};
    const AnsiString text = source->GetConnectionString();
    // Adds the written text to each failure below, which is enough to reproduce the case by hand.
    SCOPED_TRACE(text);
    ASSERT_NO_THROW(target->SetConnectionString(text));
    // The reader keeps its values from the previous round. A row left out of the text because it
    // holds its default therefore matches only if applying the text also resets it.
    for (Int32 id : {prDatabase, idKey, idNestedSecret, idCount, idDirect})
      ASSERT_EQ(reader.Str(id), writer.Str(id)) << id;
    ASSERT_EQ(reader.Values[idMode], writer.Values[idMode]);
    // Writing what was read must give the same text, which also covers order and quoting and not
    // just the values.
    ASSERT_EQ(target->GetConnectionString(), text);
    // The shown form holds the mask in place of every secret.
    const auto shown = source->ParseConnectionString(source->GetDisplayConnectionString(), false);
    // The display text uses the row names and not the aliases, so these are the keys to look for.
    // A secret that was empty is absent from the text, and the lookup then simply finds nothing.
    for (const char* name : {"Encryption Key", "Proxy Password"}) {
      AnsiString value;
      if (shown->TryGetValue(name, value)) {
        ASSERT_EQ(value, SecretValueMask);
      }
    }
  }
}

}  // namespace
