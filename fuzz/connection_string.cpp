// Connection strings over a table of every value kind with a nested table and secret rows: a
// text that applies writes a text that applies to the same values and writes the same text; a
// text that fails leaves every value as it was; a quoted value reads back as itself; masked and
// display texts carry no secret value, and neither do error messages.
//
// Input: an options byte (bit 0: duplicates allowed when parsing), then the text.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "access/NyConnectionString.h"
#include "access/NyProps.h"
#include "rtl/SysUtils.h"

namespace {

constexpr Int32 idFlag = 2001, idName = 2002, idSecret = 2003, idMode = 2004, idCount = 2005,
                idSize = 2006, idNestedFlag = 2007, idNestedSecret = 2008;

constexpr std::string_view ModeNames[] = {"fmDefault", "fmReadOnly", "fmReadWrite"};
constexpr TEnumTypeInfo ModeTypeInfo{"TFuzzMode", ModeNames};

// The object whose properties the builders set.
struct TOwner {
  std::map<Int32, Variant> Values;

  TGetParamValueFunc Getter() {
    return [this](Int32 id) {
      auto it = Values.find(id);
      return it == Values.end() ? Variant::Null() : it->second;
    };
  }
  TSetParamValueFunc Setter() {
    return [this](Int32 id, const Variant& value) { Values[id] = value; };
  }
  // The values as texts, for comparing two owners.
  std::map<Int32, std::string> Texts() const {
    std::map<Int32, std::string> t;
    for (const auto& [id, v] : Values)
      t[id] = std::to_string(v.VarType()) + ":" + (VarIsNull(v) ? "null" : VarToStr(v));
    return t;
  }
};

class TFuzzNestedBuilder : public TNyConnectionStringBuilder {
  NY_CLASS_META(TFuzzNestedBuilder, TNyConnectionStringBuilder, TConnectionStringBuilderClass)
 public:
  using TNyConnectionStringBuilder::TNyConnectionStringBuilder;
  void InitParams() override {
    AddParam(ppHighest, "Nested Flag", {"NF"}, idNestedFlag, varBoolean, true);
    AddParam(ppLowest, "Proxy Password", {}, idNestedSecret, varString, "", nullptr, {}, true);
  }
};

class TFuzzBuilder : public TNyConnectionStringBuilder {
  NY_CLASS_META(TFuzzBuilder, TNyConnectionStringBuilder, TConnectionStringBuilderClass)
 public:
  TFuzzBuilder(TGetParamValueFunc GetProp, TSetParamValueFunc SetProp)
      : TNyConnectionStringBuilder(std::move(GetProp), std::move(SetProp)) {
    SetNestedBuilderClass(TFuzzNestedBuilder::StaticClass());
  }
  void InitParams() override {
    TNyConnectionStringBuilder::InitParams();
    AddParam(ppHighest, "Flag", {}, idFlag, varBoolean, false);
    AddParam(ppNormal, "Database", {"Data Source", "Host"}, idName, varString, "");
    AddParam(ppNormal, "Password", {"PWD", "Encryption Key"}, idSecret, varString, "", nullptr, {},
             true);
    AddParam(ppNormal, "Mode", {"FileMode"}, idMode, varEnum, Integer(0), &ModeTypeInfo, "fm");
    AddParam(ppHigh, "Count", {}, idCount, varInteger, 0);
    AddParam(ppLow, "Pool Size", {}, idSize, varInteger, 100, {Variant(0), Variant("-1")});
    AddParam(ppNormal, "User ID", {"UID"}, prUsername, varString, Variant::Null());
  }
  bool IsIgnoredParam(Int32 Id) const override {
    return Id == prUsername || TNyConnectionStringBuilder::IsIgnoredParam(Id);
  }
  bool AcceptUnknownParam(const AnsiString& Name, const AnsiString& Value) override {
    return Value.empty() && SameText(Name, "DSN");
  }
};

}  // namespace

NY_CONNECTION_STRING_BUILDER_CLASS_IMPL(TFuzzNestedBuilder, TNyConnectionStringBuilder)
NY_CONNECTION_STRING_BUILDER_CLASS_IMPL(TFuzzBuilder, TNyConnectionStringBuilder)

namespace {

const char* const Primer = "Flag=True;Count=7;Password=before";

struct TPair {
  std::string name, value;
};

bool Parse(TConnectionStringBuilder& b, const AnsiString& text, bool duplicates,
           std::vector<TPair>& pairs) {
  return fuzz::Guarded([&] {
    auto list = b.ParseConnectionString(text, duplicates);
    for (Integer i = 0; i < list->GetCount(); ++i)
      pairs.push_back({list->GetKey(i), list->GetValue(i)});
  });
}

// Every secret value of a parsed text is the mask in the masked form, the rest unchanged; or the
// masked form is the mask alone.
void CheckMasked(TConnectionStringBuilder& b, const std::vector<TPair>& pairs,
                 const AnsiString& masked, const char* what) {
  if (masked == SecretValueMask) return;  // a text the masking lexer cannot split
  std::vector<TPair> got;
  FUZZ_CHECK(Parse(b, masked, true, got), std::string(what) + " does not parse: " + masked);
  FUZZ_CHECK(got.size() == pairs.size(), std::string(what) + ": " + masked);
  for (size_t i = 0; i < got.size(); ++i) {
    fuzz::Same("masked name", got[i].name, pairs[i].name);
    if (b.IsSecretParamName(pairs[i].name)) {
      FUZZ_CHECK(pairs[i].value.empty() || got[i].value == SecretValueMask,
                 std::string(what) + " shows a secret: " + masked);
    } else {
      fuzz::Same("masked value", got[i].value, pairs[i].value);
    }
  }
}

// The text of the pairs with every secret value replaced by a marker that nothing else holds:
// whatever message applying it raises must not show the marker.
constexpr std::string_view SecretMarker = "Zq7SecretValueZq7";

AnsiString WithMarkedSecrets(TConnectionStringBuilder& b, const std::vector<TPair>& pairs,
                             bool& any) {
  AnsiString text;
  any = false;
  for (const TPair& p : pairs) {
    if (!text.empty()) text += ';';
    const bool secret = b.IsSecretParamName(p.name) && !p.value.empty();
    any |= secret;
    text += p.name + "=" + b.QuoteValue(secret ? AnsiString(SecretMarker) : p.value);
  }
  return text;
}

// A value the row writes as its default (an equivalent default reads back as the default).
bool WrittenAsDefault(const TConnectionStringParam& p, const Variant& v) {
  const Variant& eq = p.EquivalentDefaults;
  if (VarIsNull(eq) || VarIsEmpty(eq)) return false;
  if (!VarIsArray(eq)) return VarToStr(eq) == VarToStr(v);
  for (Int32 i = VarArrayLowBound(eq, 1); i <= VarArrayHighBound(eq, 1); ++i)
    if (VarToStr(VarArrayGet(eq, i)) == VarToStr(v)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const Byte options = in.Byte();
  const AnsiString text(in.TakeRest());

  TOwner owner;
  auto builder = CreateConnectionStringBuilder<TFuzzBuilder>(owner.Getter(), owner.Setter());
  std::vector<TPair> pairs;
  const bool parsed = Parse(*builder, text, fuzz::Input::Bit(options, 0), pairs);
  std::vector<TPair> all;
  const bool parsedAll = Parse(*builder, text, true, all);
  if (parsed) FUZZ_CHECK(parsedAll && all.size() == pairs.size());

  // Quoting: every value read, written as the builder writes it, reads back as itself.
  for (const TPair& p : all) {
    std::vector<TPair> back;
    const AnsiString written = "N=" + builder->QuoteValue(p.value);
    FUZZ_CHECK(Parse(*builder, written, false, back) && back.size() == 1, written);
    fuzz::Same("quoted value", back[0].value, p.value);
  }

  // Masking of the text itself.
  if (parsedAll)
    CheckMasked(*builder, all, builder->MaskSecrets(text), "MaskSecrets");
  else
    builder->MaskSecrets(text);

  // Applying: a failure restores every value and names no secret.
  builder->SetConnectionString(Primer);
  const auto before = owner.Texts();
  bool applied = true;
  std::string message;
  try {
    builder->SetConnectionString(text);
  } catch (const EAssertionFailed& e) {
    fuzz::Fail("assertion failed", e.Message);
  } catch (const Exception& e) {
    applied = false;
    message = e.Message;
  }
  if (!applied) {
    FUZZ_CHECK(owner.Texts() == before, "a failed text changed the values: " + message);
    bool anySecret = false;
    const AnsiString marked = parsedAll ? WithMarkedSecrets(*builder, all, anySecret) : "";
    if (anySecret) {
      try {
        builder->SetConnectionString(marked);
      } catch (const Exception& e) {
        FUZZ_CHECK(e.Message.find(SecretMarker) == std::string::npos,
                   "a message shows a secret: " + e.Message);
      }
    }
    return 0;
  }

  // Written back and read by a new builder: the same values and the same text.
  const AnsiString written = builder->GetConnectionString();
  TOwner owner2;
  auto builder2 = CreateConnectionStringBuilder<TFuzzBuilder>(owner2.Getter(), owner2.Setter());
  // The same start, so that both reset every value before they apply a text.
  builder2->SetConnectionString(Primer);
  FUZZ_CHECK(fuzz::Guarded([&] { builder2->SetConnectionString(written); }),
             "its own text does not apply: " + written);
  fuzz::Same("written text", builder2->GetConnectionString(), written);
  for (const TConnectionStringParam* p : builder->GetAllParams()) {
    if (builder->IsIgnoredParam(p->Id)) continue;
    const auto v = owner.Values.find(p->Id);
    if (v != owner.Values.end() && WrittenAsDefault(*p, v->second)) continue;
    const auto a = owner.Texts(), b = owner2.Texts();
    const auto ia = a.find(p->Id), ib = b.find(p->Id);
    FUZZ_CHECK((ia == a.end()) == (ib == b.end()) && (ia == a.end() || ia->second == ib->second),
               p->Name + " differs after the round trip of " + written);
  }
  std::vector<TPair> writtenPairs;
  FUZZ_CHECK(Parse(*builder, written, false, writtenPairs), written);
  CheckMasked(*builder, writtenPairs, builder->GetDisplayConnectionString(), "display text");
  builder->GetParamNames();
  return 0;
}
