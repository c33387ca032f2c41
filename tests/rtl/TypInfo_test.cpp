// Enumeration names and published properties: the tables of a class and its ancestors, and
// the typed operations of scalar, class and dynamic-array properties.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "rtl/TypInfo.h"

namespace {

enum TShade : Byte { shLight, shMedium, shDark };
inline constexpr std::string_view TShadeNames[] = {"shLight", "shMedium", "shDark"};
inline constexpr TEnumTypeInfo TShadeEnumTypeInfo{"TShade", TShadeNames};
inline constexpr TTypeInfo TShadeTypeInfo{
    .Kind = tkEnumeration, .Name = "TShade", .EnumType = &TShadeEnumTypeInfo};

// Counts its live instances in a counter the test owns.
class TTracked : public TObject {
  NY_CLASS(TTracked, TObject)
 public:
  TTracked() = default;
  explicit TTracked(int* alive) : alive_(alive) { ++*alive_; }
  ~TTracked() override {
    if (alive_) --*alive_;
  }

 private:
  int* alive_ = nullptr;
};

class TOther : public TObject {
  NY_CLASS(TOther, TObject)
};

class TBaseProbe : public TObject {
  NY_CLASS(TBaseProbe, TObject)
 public:
  Int32 Id = 0;
  AnsiString Name;
};

class TProbe : public TBaseProbe {
  NY_CLASS(TProbe, TBaseProbe)
 public:
  Int8 Tiny = 0;
  Byte Small = 0;
  UInt32 Wide = 0;
  UInt64 Huge = 0;
  bool Flag = false;
  TShade Shade = shLight;
  double When = 0;
  WideString Text;
  std::unique_ptr<TTracked> Held;
  std::vector<Int64> Numbers;
  std::vector<std::unique_ptr<TTracked>> Items;

  Int32 GetCount() const { return count_; }
  void SetCount(Int32 value) {
    count_ = value;
    ++setCalls;
  }
  int setCalls = 0;

 private:
  Int32 count_ = 0;
};

// Shadows a property of its ancestor; publishes nothing else.
class TShadow : public TProbe {
  NY_CLASS(TShadow, TProbe)
 public:
  AnsiString Alias;
};

// Publishes nothing of its own.
class TPlain : public TProbe {
  NY_CLASS(TPlain, TProbe)
};

NY_CLASS_IMPL(TTracked, TObject)
NY_CLASS_IMPL(TOther, TObject)
NY_CLASS_IMPL(TBaseProbe, TObject)
NY_CLASS_IMPL(TProbe, TBaseProbe)
NY_CLASS_IMPL(TShadow, TProbe)
NY_CLASS_IMPL(TPlain, TProbe)

inline constexpr TTypeInfo TInt64ArrTypeInfo{
    .Kind = tkDynArray, .Name = "TInt64Arr", .ElementType = &Int64TypeInfo};
inline constexpr TTypeInfo TTrackedArrTypeInfo{
    .Kind = tkDynArray, .Name = "TTrackedArr", .ElementType = &ClassTypeInfo<TTracked>};

const TPropInfo TBaseProbeProps[] = {
    {"Id", &IntegerTypeInfo, &PropAccess<&TBaseProbe::Id>},
    {"Name", &AnsiStringTypeInfo, &PropAccess<&TBaseProbe::Name>},
};
const TPropPublisher TBaseProbePublisher(TBaseProbe::StaticClass(), TBaseProbeProps);

const TPropInfo TProbeProps[] = {
    {"Tiny", &ShortIntTypeInfo, &PropAccess<&TProbe::Tiny>},
    {"Small", &ByteTypeInfo, &PropAccess<&TProbe::Small>},
    {"Wide", &CardinalTypeInfo, &PropAccess<&TProbe::Wide>},
    {"Huge", &UInt64TypeInfo, &PropAccess<&TProbe::Huge>},
    {"Flag", &BooleanTypeInfo, &PropAccess<&TProbe::Flag>},
    {"Shade", &TShadeTypeInfo, &PropAccess<&TProbe::Shade>},
    {"When", &DateTimeTypeInfo, &PropAccess<&TProbe::When>},
    {"Text", &WideStringTypeInfo, &PropAccess<&TProbe::Text>},
    {"Count", &IntegerTypeInfo, &PropAccess<&TProbe::GetCount, &TProbe::SetCount>},
    {"Held", &ClassTypeInfo<TTracked>, &PropAccess<&TProbe::Held>},
    {"Numbers", &TInt64ArrTypeInfo, &PropAccess<&TProbe::Numbers>},
    {"Items", &TTrackedArrTypeInfo, &PropAccess<&TProbe::Items>},
};
const TPropPublisher TProbePublisher(TProbe::StaticClass(), TProbeProps);

const TPropInfo TShadowProps[] = {
    {"Alias", &AnsiStringTypeInfo, &PropAccess<&TShadow::Alias>},
    {"name", &AnsiStringTypeInfo, &PropAccess<&TShadow::Alias>},
};
const TPropPublisher TShadowPublisher(TShadow::StaticClass(), TShadowProps);

std::vector<std::string> NamesOf(const TClass* cls) {
  std::vector<std::string> names;
  for (const TPropInfo* p : GetPropList(cls)) names.emplace_back(p->Name);
  return names;
}

const TPropInfo& Prop(const TClass* cls, std::string_view name) {
  const TPropInfo* p = GetPropInfo(cls, name);
  if (!p) throw std::runtime_error("no property " + std::string(name));
  return *p;
}

TEST(TypInfo, EnumNames) {
  EXPECT_EQ(GetEnumName(TShadeEnumTypeInfo, 2), "shDark");
  EXPECT_EQ(GetEnumName(TShadeEnumTypeInfo, 3), "");
  EXPECT_EQ(GetEnumName(TShadeEnumTypeInfo, -1), "");
  EXPECT_EQ(GetEnumValue(TShadeEnumTypeInfo, "SHMEDIUM"), 1);
  EXPECT_EQ(GetEnumValue(BooleanEnumTypeInfo, "true"), 1);
  EXPECT_EQ(GetEnumValue(TShadeEnumTypeInfo, "True"), -1);
}

TEST(TypInfo, PropertyListsRunFromTheRootInDeclarationOrder) {
  const std::vector<std::string> probe = {"Id",    "Name", "Tiny",    "Small", "Wide",
                                          "Huge",  "Flag", "Shade",   "When",  "Text",
                                          "Count", "Held", "Numbers", "Items"};
  EXPECT_EQ(NamesOf(TProbe::StaticClass()), probe);
  EXPECT_EQ(NamesOf(TPlain::StaticClass()), probe);
  std::vector<std::string> shadow = probe;
  shadow.push_back("Alias");
  shadow.push_back("name");
  EXPECT_EQ(NamesOf(TShadow::StaticClass()), shadow);
  EXPECT_TRUE(GetPropList(TOther::StaticClass()).empty());

  // Lookup ignores ASCII case and finds a class's own property before its ancestors'.
  EXPECT_EQ(GetPropInfo(TProbe::StaticClass(), "NUMBERS")->Name, "Numbers");
  EXPECT_EQ(GetPropInfo(TProbe::StaticClass(), "Name")->PropType, &AnsiStringTypeInfo);
  EXPECT_EQ(GetPropInfo(TShadow::StaticClass(), "NAME"), &TShadowProps[1]);
  EXPECT_EQ(GetPropInfo(TProbe::StaticClass(), "Missing"), nullptr);
  EXPECT_EQ(GetPropInfo(TOther::StaticClass(), "Id"), nullptr);

  // Declared types name themselves; class types by their class.
  EXPECT_EQ(Prop(TProbe::StaticClass(), "Held").PropType->GetName(), "TTracked");
  EXPECT_EQ(Prop(TProbe::StaticClass(), "Held").PropType->GetClass(), TTracked::StaticClass());
  EXPECT_EQ(Prop(TProbe::StaticClass(), "When").PropType->GetName(), "TDateTime");
  EXPECT_EQ(Prop(TProbe::StaticClass(), "When").PropType->GetClass(), nullptr);
  EXPECT_EQ(Prop(TProbe::StaticClass(), "Items").PropType->ElementType->GetName(), "TTracked");
}

TEST(TypInfo, ScalarsTravelAsVariantsOfTheirKind) {
  TProbe probe;
  const TClass* cls = TProbe::StaticClass();
  const struct {
    const char* name;
    Variant set;
    TVarType readType;
    const char* readText;
  } cases[] = {
      {"Id", Variant("-17"), varInteger, "-17"},
      {"Name", Variant(u"d\u00e9j\u00e0"), varString, "d\xc3\xa9j\xc3\xa0"},
      {"Tiny", Variant(-128), varShortInt, "-128"},
      {"Small", Variant(255.0), varByte, "255"},
      {"Wide", Variant(Int64(4000000000)), varLongWord, "4000000000"},
      {"Huge", Variant(UInt64(18446744073709551615ull)), varUInt64, "18446744073709551615"},
      // Ordinals are integers: True is 1, as the enumeration's names count.
      {"Flag", Variant(true), varInteger, "1"},
      {"Shade", Variant(2), varInteger, "2"},
      {"When", Variant::FromDateTime(45000.5), varDouble, "45000.5"},
      {"Text", Variant("caf\xc3\xa9"), varOleStr, "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TPropInfo& p = Prop(cls, c.name);
    p.Access->SetValue(&probe, c.set);
    const Variant read = p.Access->GetValue(&probe);
    EXPECT_EQ(read.VarType(), c.readType);
    EXPECT_EQ(VarToStr(read), c.readText);
  }
  EXPECT_TRUE(probe.Flag);
  EXPECT_EQ(probe.Shade, shDark);
  EXPECT_EQ(probe.Text, u"caf\u00e9");

  // A value outside the field's range raises and changes nothing.
  const struct {
    const char* name;
    Variant value;
  } overflow[] = {{"Tiny", Variant(128)},
                  {"Small", Variant(-1)},
                  {"Wide", Variant(Int64(4294967296))},
                  {"Id", Variant(Int64(2147483648))},
                  {"Huge", Variant(-1)}};
  for (const auto& c : overflow) {
    SCOPED_TRACE(c.name);
    const TPropInfo& p = Prop(cls, c.name);
    const Variant before = p.Access->GetValue(&probe);
    EXPECT_THROW(p.Access->SetValue(&probe, c.value), EVariantOverflowError);
    EXPECT_EQ(VarToStr(p.Access->GetValue(&probe)), VarToStr(before));
  }
  EXPECT_THROW(Prop(cls, "Id").Access->SetValue(&probe, Variant("12.5x")), EVariantTypeCastError);
}

TEST(TypInfo, MethodAccessorsAreCalled) {
  TProbe probe;
  const TPropInfo& count = Prop(TProbe::StaticClass(), "Count");
  count.Access->SetValue(&probe, Variant(7));
  EXPECT_EQ(probe.setCalls, 1);
  EXPECT_EQ(probe.GetCount(), 7);
  EXPECT_EQ(VarToInt32(count.Access->GetValue(&probe)), 7);
  // Inherited properties work on descendants.
  TShadow shadow;
  count.Access->SetValue(&shadow, Variant(3));
  EXPECT_EQ(shadow.GetCount(), 3);
}

TEST(TypInfo, ClassPropertiesOwnWhatTheyHold) {
  int alive = 0;
  TProbe probe;
  const TPropAccess* held = Prop(TProbe::StaticClass(), "Held").Access;
  EXPECT_EQ(held->GetObject(&probe), nullptr);
  auto first = std::make_unique<TTracked>(&alive);
  TTracked* raw = first.get();
  held->SetObject(&probe, std::move(first));
  EXPECT_EQ(held->GetObject(&probe), raw);
  held->SetObject(&probe, std::make_unique<TTracked>(&alive));
  EXPECT_EQ(alive, 1);  // the first one was freed
  // An object of another class is refused and freed; the property keeps its object.
  TObject* kept = held->GetObject(&probe);
  EXPECT_THROW(held->SetObject(&probe, std::make_unique<TOther>()), EInvalidCast);
  EXPECT_EQ(held->GetObject(&probe), kept);
  held->SetObject(&probe, nullptr);
  EXPECT_EQ(alive, 0);
}

TEST(TypInfo, DynamicArraysReachTheirField) {
  int alive = 0;
  TProbe probe;
  const TPropAccess* numbers = Prop(TProbe::StaticClass(), "Numbers").Access;
  numbers->SetLength(&probe, 3);
  numbers->SetElement(&probe, 2, Variant(Int64(1) << 40));
  EXPECT_EQ(probe.Numbers, (std::vector<Int64>{0, 0, Int64(1) << 40}));
  EXPECT_EQ(numbers->GetLength(&probe), 3);
  EXPECT_EQ(VarToInt64(numbers->GetElement(&probe, 2)), Int64(1) << 40);
  for (Int32 bad : {-1, 3}) {
    EXPECT_THROW(numbers->GetElement(&probe, bad), EPropertyError);
    EXPECT_THROW(numbers->SetElement(&probe, bad, Variant(1)), EPropertyError);
  }
  EXPECT_THROW(numbers->SetLength(&probe, -1), EPropertyError);
  numbers->SetLength(&probe, 1);
  EXPECT_EQ(probe.Numbers, (std::vector<Int64>{0}));

  const TPropAccess* items = Prop(TProbe::StaticClass(), "Items").Access;
  items->SetLength(&probe, 2);
  EXPECT_EQ(items->GetElementObject(&probe, 1), nullptr);
  items->SetElementObject(&probe, 1, std::make_unique<TTracked>(&alive));
  items->SetElementObject(&probe, 0, std::make_unique<TTracked>(&alive));
  EXPECT_EQ(items->GetElementObject(&probe, 1), probe.Items[1].get());
  EXPECT_THROW(items->SetElementObject(&probe, 0, std::make_unique<TOther>()), EInvalidCast);
  EXPECT_EQ(alive, 2);
  items->SetLength(&probe, 0);
  EXPECT_EQ(alive, 0);
}

TEST(TypInfo, OperationsOutsideThePropertysKindRaise) {
  TProbe probe;
  const TClass* cls = TProbe::StaticClass();
  const TPropAccess* id = Prop(cls, "Id").Access;
  const TPropAccess* held = Prop(cls, "Held").Access;
  const TPropAccess* numbers = Prop(cls, "Numbers").Access;
  const TPropAccess* items = Prop(cls, "Items").Access;
  EXPECT_THROW(id->GetObject(&probe), EPropertyError);
  EXPECT_THROW(id->GetLength(&probe), EPropertyError);
  EXPECT_THROW(held->GetValue(&probe), EPropertyError);
  EXPECT_THROW(held->SetLength(&probe, 1), EPropertyError);
  EXPECT_THROW(numbers->GetValue(&probe), EPropertyError);
  EXPECT_THROW(numbers->SetElementObject(&probe, 0, nullptr), EPropertyError);
  EXPECT_THROW(items->GetElement(&probe, 0), EPropertyError);
  EXPECT_EQ(MessageOf([&] { id->SetObject(&probe, nullptr); }), SInvalidPropertyOperation);
  EXPECT_EQ(MessageOf([&] { numbers->GetElement(&probe, 5); }),
            "Property array index out of bounds (5)");

  // An object of a class that does not have the property is refused.
  TOther other;
  TBaseProbe base;
  EXPECT_THROW(id->GetValue(&other), EInvalidCast);
  EXPECT_THROW(numbers->SetLength(&base, 1), EInvalidCast);
  EXPECT_EQ(VarToInt32(id->GetValue(&base)), 0);
}

}  // namespace
