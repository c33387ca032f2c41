// Application objects as JSON through their published properties: nullables, the serializer,
// both deserializers and the conversion of JSON values into variants of an expected type.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "JsonTestUtil.h"
#include "core/CLRClasses.h"
#include "security/json/HxJsonConsts.h"
#include "security/json/HxJsonSerializator.h"
#include "support/ChildProcess.h"

namespace {

// The underlying type is Byte and the values run from 0 to 2. Both directions of JSON use the
// ordinal, so shDark is written as 2, not as its name.
enum TShade : Byte { shLight, shMedium, shDark };
// Listed in the order of the enumerators, because position stands for ordinal. Three names cover 0
// to 2, and the refusal tests expect 3 to be turned away, so a new enumerator needs its name here
// and a new look at those cases.
inline constexpr std::string_view TShadeNames[] = {"shLight", "shMedium", "shDark"};
inline constexpr TEnumTypeInfo TShadeEnumTypeInfo{"TShade", TShadeNames};
inline constexpr TTypeInfo TShadeTypeInfo{
    .Kind = tkEnumeration, .Name = "TShade", .EnumType = &TShadeEnumTypeInfo};

using TInt64Arr = std::vector<Int64>;
// A dynamic array is described through its element type, so the vector's element and ElementType
// have to agree. A mismatch would have the accessors treat the storage as the wrong type.
inline constexpr TTypeInfo TInt64ArrTypeInfo{
    .Kind = tkDynArray, .Name = "TInt64Arr", .ElementType = &Int64TypeInfo};
using TByteArr = std::vector<Byte>;
inline constexpr TTypeInfo TByteArrTypeInfo{
    .Kind = tkDynArray, .Name = "TByteArr", .ElementType = &ByteTypeInfo};
using TDateArr = std::vector<TDateTime>;
inline constexpr TTypeInfo TDateArrTypeInfo{
    .Kind = tkDynArray, .Name = "TDateArr", .ElementType = &DateTimeTypeInfo};
using TShadeArr = std::vector<TShade>;
inline constexpr TTypeInfo TShadeArrTypeInfo{
    .Kind = tkDynArray, .Name = "TShadeArr", .ElementType = &TShadeTypeInfo};
using TStrArr = std::vector<AnsiString>;
// An array of strings is refused by both the serializer and the deserializers. The serializer's
// message carries this Name, TStrArr, in place of the property's name.
inline constexpr TTypeInfo TStrArrTypeInfo{
    .Kind = tkDynArray, .Name = "TStrArr", .ElementType = &AnsiStringTypeInfo};

// Serves as the item class of TOrder.Lines and as the nested object TOrder.Main. Its two published
// properties give the short text {"Name":"","Qty":0} that many expectations below contain.
class TLine : public TSerializedObject {
  NY_CLASS(TLine, TSerializedObject)
 public:
  AnsiString Name;
  Integer Qty = 0;
};

// Not one of the classes the deserializers can make.
class TOpaque : public TObject {
  NY_CLASS(TOpaque, TObject)
};

// Carries a property for each kind of value the serializer accepts: plain numbers, strings, dates,
// an enumeration, nullables, arrays, a string list, an object list and a nested object. A member
// takes part only through its entry in TOrderProps.
class TOrder : public TSerializedObject {
  NY_CLASS(TOrder, TSerializedObject)
 public:
  // The list gets TLine as its item class, which tells a deserializer what to make for each
  // element. A list property left nil cannot be filled, as TOdd.Unset shows.
  TOrder() : Lines(std::make_unique<TSerializedList>(TLine::StaticClass())) {}

  // The initial values here and below are part of the expectations: DefaultOrderText spells them
  // out, so changing one means changing that text.
  Integer Id = 0;
  AnsiString Name;
  WideString Title;
  Double Ratio = 0;
  // Zero is a real date, day 0 of the count, and is written as 1899-12-30T00:00:00.000 rather than
  // as null.
  TDateTime Due = 0;
  Int64 Big = 0;
  bool Active = false;
  TShade Shade = shLight;
  Byte Small = 0;
  Cardinal Wide = 0;
  // The nullables start as nil pointers. A nil pointer and an object in its null state both come
  // out as null in the text, but reading null back gives an object.
  std::unique_ptr<IntegerNullable> Count;
  std::unique_ptr<DoubleNullable> Price;
  std::unique_ptr<StringNullable> Note;
  std::unique_ptr<DateTimeNullable> When;
  std::unique_ptr<BooleanNullable> Flag;
  std::unique_ptr<TIntArrNullable> Codes;
  TInt64Arr Longs;
  TByteArr Bytes;
  TDateArr Dates;
  TShadeArr Shades;
  std::unique_ptr<TStringList> Tags;
  std::unique_ptr<TSerializedList> Lines;  // made by the constructor, for the deserializers
  std::unique_ptr<TLine> Main;
};

// Adds a property of its own after those of TOrder.
class TRushOrder : public TOrder {
  NY_CLASS(TRushOrder, TOrder)
 public:
  Integer Hours = 0;
};

// Publishes nothing, so it shows that an object without properties still yields a well-formed {}.
class TEmpty : public TSerializedObject {
  NY_CLASS(TEmpty, TSerializedObject)
};

// Properties of types the serializer refuses, and those the deserializers cannot fill.
class TOdd : public TSerializedObject {
  NY_CLASS(TOdd, TSerializedObject)
 public:
  // Published first, and refused, so serializing a whole TOdd stops at this property before it
  // gets to the others.
  UInt64 U = 0;
  TStrArr Words;
  std::unique_ptr<TOpaque> Opaque;
  std::unique_ptr<TSerializedList> Unset;  // left nil
  std::unique_ptr<TCollection> Items;
};

NY_CLASS_IMPL(TLine, TSerializedObject)
NY_CLASS_IMPL(TOpaque, TObject)
NY_CLASS_IMPL(TOrder, TSerializedObject)
NY_CLASS_IMPL(TRushOrder, TOrder)
NY_CLASS_IMPL(TEmpty, TSerializedObject)
NY_CLASS_IMPL(TOdd, TSerializedObject)

const TPropInfo TLineProps[] = {
    {"Name", &AnsiStringTypeInfo, &PropAccess<&TLine::Name>},
    {"Qty", &IntegerTypeInfo, &PropAccess<&TLine::Qty>},
};
// Ties the table to the class while static objects are being set up, before the tests run. The
// table's order is the order of the members in the text: Name, then Qty.
const TPropPublisher TLinePublisher(TLine::StaticClass(), TLineProps);

// The order of the entries is the order of members in DefaultOrderText and in the long text of the
// Objects test, so an added or moved entry changes both. The names also appear in the "TOrder.X"
// part of the error messages.
const TPropInfo TOrderProps[] = {
    {"Id", &IntegerTypeInfo, &PropAccess<&TOrder::Id>},
    {"Name", &AnsiStringTypeInfo, &PropAccess<&TOrder::Name>},
    {"Title", &WideStringTypeInfo, &PropAccess<&TOrder::Title>},
    {"Ratio", &DoubleTypeInfo, &PropAccess<&TOrder::Ratio>},
    {"Due", &DateTimeTypeInfo, &PropAccess<&TOrder::Due>},
    {"Big", &Int64TypeInfo, &PropAccess<&TOrder::Big>},
    {"Active", &BooleanTypeInfo, &PropAccess<&TOrder::Active>},
    {"Shade", &TShadeTypeInfo, &PropAccess<&TOrder::Shade>},
    {"Small", &ByteTypeInfo, &PropAccess<&TOrder::Small>},
    {"Wide", &CardinalTypeInfo, &PropAccess<&TOrder::Wide>},
    {"Count", &ClassTypeInfo<IntegerNullable>, &PropAccess<&TOrder::Count>},
    {"Price", &ClassTypeInfo<DoubleNullable>, &PropAccess<&TOrder::Price>},
    {"Note", &ClassTypeInfo<StringNullable>, &PropAccess<&TOrder::Note>},
    {"When", &ClassTypeInfo<DateTimeNullable>, &PropAccess<&TOrder::When>},
    {"Flag", &ClassTypeInfo<BooleanNullable>, &PropAccess<&TOrder::Flag>},
    {"Codes", &ClassTypeInfo<TIntArrNullable>, &PropAccess<&TOrder::Codes>},
    {"Longs", &TInt64ArrTypeInfo, &PropAccess<&TOrder::Longs>},
    {"Bytes", &TByteArrTypeInfo, &PropAccess<&TOrder::Bytes>},
    {"Dates", &TDateArrTypeInfo, &PropAccess<&TOrder::Dates>},
    {"Shades", &TShadeArrTypeInfo, &PropAccess<&TOrder::Shades>},
    {"Tags", &ClassTypeInfo<TStringList>, &PropAccess<&TOrder::Tags>},
    {"Lines", &ClassTypeInfo<TSerializedList>, &PropAccess<&TOrder::Lines>},
    {"Main", &ClassTypeInfo<TLine>, &PropAccess<&TOrder::Main>},
};
const TPropPublisher TOrderPublisher(TOrder::StaticClass(), TOrderProps);

// Lists just the property this class adds. Those of TOrder are found through the ancestor, so
// repeating them here would publish them twice.
const TPropInfo TRushOrderProps[] = {
    {"Hours", &IntegerTypeInfo, &PropAccess<&TRushOrder::Hours>},
};
const TPropPublisher TRushOrderPublisher(TRushOrder::StaticClass(), TRushOrderProps);

// RefusedProperties picks entries by position (0, 1, 2 and 4), so the order matters. Entry 3,
// Unset, is left out there because a nil list is written as [] and not refused.
const TPropInfo TOddProps[] = {
    {"U", &UInt64TypeInfo, &PropAccess<&TOdd::U>},
    {"Words", &TStrArrTypeInfo, &PropAccess<&TOdd::Words>},
    {"Opaque", &ClassTypeInfo<TOpaque>, &PropAccess<&TOdd::Opaque>},
    {"Unset", &ClassTypeInfo<TSerializedList>, &PropAccess<&TOdd::Unset>},
    {"Items", &ClassTypeInfo<TCollection>, &PropAccess<&TOdd::Items>},
};
const TPropPublisher TOddPublisher(TOdd::StaticClass(), TOddProps);

// 2024-03-15 00:04:10 (Python: (datetime(2024,3,15,0,4,10) - datetime(1899,12,30)) in days).
constexpr TDateTime March15 = 45366.00289351852;
// The whole part of March15, 45366, is the day, and the fraction 0.00289351852 is 250 / 86400,
// that is 250 seconds or 00:04:10. A value on a whole second survives the round trip, since the
// text drops milliseconds.
constexpr const char* March15Text = "2024-03-15T00:04:10.000";

// An order with every property at its default: what the serializer gives for it.
constexpr const char* DefaultOrderText =
    R"j({"Id":0,"Name":"","Title":"","Ratio":0.0,"Due":"1899-12-30T00:00:00.000","Big":0,)j"
    R"j("Active":false,"Shade":0,"Small":0,"Wide":0,"Count":null,"Price":null,"Note":null,)j"
    R"j("When":null,"Flag":null,"Codes":null,"Longs":[],"Bytes":[],"Dates":[],"Shades":[],)j"
    R"j("Tags":[],"Lines":[],"Main":null})j";

// Sets the IsNull field directly and leaves Value at its default, so a caller who passes false
// fills in Value afterwards or accepts the default, as Flag does to get false.
template <class T>
std::unique_ptr<T> Nullable(bool isNull = true) {
  auto n = std::make_unique<T>();
  n->IsNull = isNull;
  return n;
}

std::string ToText(const TObject* obj) {
  // A new serializer for each call keeps the writer of one expectation from influencing another.
  // The tests that look at the writer itself make their own serializer.
  TObjectSerializer s;
  return s.ToText(obj);
}

// What python3 (when present) writes back for JSON text, compact and with non-ASCII kept: the
// same text when ours is the JSON we mean. Date texts are checked to be ISO date-times.
bool PythonRewrites(const std::string& text, std::string& result) {
  // Without Python the result stays untouched and the caller skips its comparison, so the test
  // still passes on such a machine.
  if (!HavePython3()) return false;
  // A date that is not ISO raises in the script before anything is written to standard output, so
  // the comparison with our text fails. Null or absent dates are passed over by the "if d" filter.
  const std::string script =
      "import json,sys,datetime\n"
      "v=json.load(open(sys.argv[1],encoding=\"utf-8\"))\n"
      "[datetime.datetime.fromisoformat(d) for d in [v.get(\"Due\"),v.get(\"When\")] if d]\n"
      "sys.stdout.buffer.write(json.dumps(v,ensure_ascii=False,separators=(\",\",\":\"))"
      ".encode())";
  result = RunPythonOn(script, text).Output;
  return true;
}

// The object that JSON text gives, through the text front end and through a value tree.
template <class T>
std::unique_ptr<T> FromText(std::string_view text) {
  TTextToObjectDeserializer d;
  std::unique_ptr<TObject> obj = d.FromText(text, T::StaticClass());
  // Ownership moves from the TObject pointer to one of the derived class. The cast is unchecked
  // and relies on the deserializer having made the object from T's own class reference.
  return std::unique_ptr<T>(static_cast<T*>(obj.release()));
}
template <class T>
std::unique_ptr<T> FromTree(std::string_view text) {
  TJSONToObjectDeserializer d;
  // The parsed tree is a temporary that lives until the end of this statement, long enough for
  // FromJSON to walk it. The object returned outlives the tree.
  std::unique_ptr<TObject> obj = d.FromJSON(Parse(text).get(), T::StaticClass());
  return std::unique_ptr<T>(static_cast<T*>(obj.release()));
}

// Both front ends, for the cases in which they agree.
using TFrontEnd = std::unique_ptr<TOrder> (*)(std::string_view);
// Both functions share one signature, so a test can run the same text through each in a loop.
// Cases where the two differ, or that need another class, call the templates directly.
constexpr TFrontEnd FrontEnds[] = {&FromText<TOrder>, &FromTree<TOrder>};

// ---------------------------------------------------------------------------------------------
// Nullables

TEST(HxNullable, NullStateAndValue) {
  IntegerNullable n;
  EXPECT_TRUE(n.GetIsNull());
  n.SetValue(0);  // equal to the default, but null: stored and no longer null
  EXPECT_FALSE(n.IsNull);
  n.SetValue(7);
  n.SetIsNull(true);  // keeps the value
  EXPECT_TRUE(n.IsNull);
  EXPECT_EQ(n.Value, 7);
  n.SetIsNull(false);  // becoming not null resets it
  EXPECT_EQ(n.Value, 0);

  DoubleNullable d;
  d.SetValue(std::nan(""));
  EXPECT_FALSE(d.IsNull);
  // Written to the field directly, so the next call meets a non-null object holding 1, and the NaN
  // seen afterwards must have come from that call.
  d.Value = 1;
  d.SetValue(std::nan(""));  // a NaN is never equal, so always stored
  EXPECT_TRUE(std::isnan(d.Value));

  StringNullable s, copy;
  s.SetValue("x");
  copy.Assign(&s);
  EXPECT_FALSE(copy.IsNull);
  EXPECT_EQ(copy.Value, "x");
  // Assigning from nil is allowed and means null, even though the target held "x" before.
  copy.Assign(nullptr);
  EXPECT_TRUE(copy.IsNull);

  TIntArrNullable a;
  // The inherited flag has no say for this class: with an empty array GetIsNull is true although
  // IsNull is false, and with {1} it is false although IsNull is true.
  a.IsNull = false;
  EXPECT_TRUE(a.GetIsNull());  // the array alone decides
  a.Value = {1};
  a.IsNull = true;
  EXPECT_FALSE(a.GetIsNull());

  // The class reference's Create makes a null one, as the deserializers do.
  std::unique_ptr<TObject> made(BooleanNullable::StaticClass()->Create());
  // Create hands back a bare TObject pointer, which the unique_ptr takes over. The class is
  // checked first because the static_cast on the next line would not notice a wrong one.
  ASSERT_TRUE(Is<BooleanNullable>(made.get()));
  EXPECT_TRUE(static_cast<BooleanNullable*>(made.get())->GetIsNull());
}

TEST(HxSerializedList, OwnsItemsWhileOwnsObjects) {
  int freed = 0;
  // Its destructor raises the counter of the test, so each expectation below can tell exactly when
  // the list freed an item. The counter is reached through a pointer and must outlive the items.
  struct TCounted : TSerializedObject {
    int* freed;
    explicit TCounted(int* f) : freed(f) {}
    ~TCounted() override { ++*freed; }
  };
  {
    TSerializedList list(TLine::StaticClass());
    EXPECT_TRUE(list.OwnsObjects);
    list.Add(new TCounted(&freed));
    list.Add(new TCounted(&freed));
    list.Delete(0);
    EXPECT_EQ(freed, 1);
    list.Clear();
    EXPECT_EQ(freed, 2);
    // Left in the list on purpose: the third free has to come from the list's own destructor at
    // the end of the block.
    list.Add(new TCounted(&freed));
  }
  EXPECT_EQ(freed, 3);
  // Lives on the stack, so a list that freed it would be deleting memory that new never gave. It
  // is declared after the counter and therefore destroyed before it.
  TCounted kept(&freed);
  {
    TSerializedList list(TLine::StaticClass());
    list.OwnsObjects = false;
    list.Add(&kept);
  }
  // Still 3 after the second list has gone, which shows that a list with OwnsObjects off leaves
  // its items alone.
  EXPECT_EQ(freed, 3);
}

// ---------------------------------------------------------------------------------------------
// Serializer

TEST(HxObjectSerializer, FormatISODateTime) {
  // Known answers from Python's datetime, days counted from 1899-12-30.
  const struct {
    TDateTime value;
    const char* text;
    // Differs from value where the text loses something: March15 plus 250 ms is written without
    // the 250 ms and reads back as plain March15.
    TDateTime parsed;  // what the text reads back as
  } cases[] = {
      {0, "1899-12-30T00:00:00.000", 0},
      {45000.5, "2023-03-15T12:00:00.000", 45000.5},
      {36526.75, "2000-01-01T18:00:00.000", 36526.75},
      {March15, March15Text, March15},
      {March15 + 250.0 / 86400000, March15Text, March15},  // milliseconds are not written
      {-1.25, "1899-12-29T06:00:00.000", -1.25},           // before day 0 the fraction is the time
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatISODateTime(c.value), c.text) << c.value;
    // The tolerance of 1e-9 day is under a tenth of a millisecond, so it forgives rounding in the
    // fraction but would expose 250 ms, which is about 2.9e-6 day.
    EXPECT_NEAR(ParseISODateTime(c.text), c.parsed, 1e-9) << c.text;
  }
}

TEST(HxObjectSerializer, Objects) {
  // A nil object at the top gives an empty object, whereas a nil object property such as Main
  // gives null.
  EXPECT_EQ(ToText(nullptr), "{}");
  TEmpty empty;
  EXPECT_EQ(ToText(&empty), "{}");

  TOrder order;
  EXPECT_EQ(ToText(&order), DefaultOrderText);

  order.Id = -5;
  order.Name = "say \"hi\"";
  order.Title = u"\u00e9t\u00e9";
  order.Ratio = 2.5;
  order.Due = March15 + 250.0 / 86400000;
  order.Big = 5;  // a property is a plain number, unlike a variant
  order.Active = true;
  order.Shade = shDark;
  order.Small = 255;
  order.Wide = 4000000000u;  // written as it is, not wrapped to a negative number
  order.Count = Nullable<IntegerNullable>(false);
  // This is 1099511627776, beyond 32 bits, so IntegerNullable holds and writes more than a plain
  // Integer property could.
  order.Count->Value = 1LL << 40;
  order.Price = Nullable<DoubleNullable>();
  order.Note = Nullable<StringNullable>(false);
  order.Note->Value = "a\\b";
  order.When = Nullable<DateTimeNullable>(false);
  order.When->Value = March15;
  order.Flag = Nullable<BooleanNullable>(false);
  order.Codes = std::make_unique<TIntArrNullable>();
  // Filling the array is enough to make the nullable not null; the IsNull field is not touched
  // here.
  order.Codes->Value = {1, 2};
  order.Longs = {-1, 1LL << 40};
  order.Bytes = {0, 200};
  order.Dates = {March15};
  order.Shades = {shDark, shLight};
  order.Tags = std::make_unique<TStringList>();
  order.Tags->Add("x\"y");
  order.Tags->Add("z");
  auto* line = new TLine;
  // The list takes ownership of the line and keeps the pointer, so filling in Name and Qty after
  // Add still shows in the text.
  order.Lines->Add(line);
  line->Name = "bolt";
  line->Qty = 3;
  order.Lines->Add(new TLine);
  order.Main = std::make_unique<TLine>();
  EXPECT_EQ(ToText(&order),
            R"j({"Id":-5,"Name":"say \"hi\"","Title":"été","Ratio":2.5,)j"
            R"j("Due":"2024-03-15T00:04:10.000","Big":5,"Active":true,"Shade":2,"Small":255,)j"
            R"j("Wide":4000000000,"Count":1099511627776,"Price":null,"Note":"a\\b",)j"
            R"j("When":"2024-03-15T00:04:10.000","Flag":false,"Codes":[1,2],)j"
            R"j("Longs":[-1,1099511627776],"Bytes":[0,200],"Dates":["2024-03-15T00:04:10.000"],)j"
            R"j("Shades":[2,0],"Tags":["x\"y","z"],"Lines":[{"Name":"bolt","Qty":3},)j"
            R"j({"Name":"","Qty":0}],"Main":{"Name":"","Qty":0}})j");

  std::string python;
  // The texts are compared byte for byte, so Python must agree on the order of members and the
  // spelling of numbers as well as on the values.
  if (PythonRewrites(ToText(&order), python)) {
    EXPECT_EQ(python, ToText(&order));
  }

  // A nullable set to null, and a list property holding nil.
  order.Count->SetIsNull(true);
  // An emptied Codes is null, while an empty plain array such as Longs is []. The nullable class
  // makes the difference, not the number of elements.
  order.Codes->Value.clear();
  order.Lines.reset();
  const std::string text = ToText(&order);
  EXPECT_NE(text.find(R"j("Count":null,)j"), std::string::npos) << text;
  EXPECT_NE(text.find(R"j("Codes":null,)j"), std::string::npos) << text;
  EXPECT_NE(text.find(R"j("Lines":[],)j"), std::string::npos) << text;

  // The ancestors' properties come first.
  TRushOrder rush;
  // The expected text is the default order with its closing brace cut off, followed by ,"Hours":4
  // and a new brace.
  rush.Hours = 4;
  const std::string base = DefaultOrderText;
  EXPECT_EQ(ToText(&rush), base.substr(0, base.size() - 1) + R"j(,"Hours":4})j");
}

TEST(HxObjectSerializer, RefusedProperties) {
  TObjectSerializer s;
  const struct {
    // A reference into TOddProps, which is static and so outlives the table of cases.
    const TPropInfo& prop;
    const char* error;
  } cases[] = {
      {TOddProps[0], "Can not serialize TOdd.U"},
      {TOddProps[1], "Can not serialize TOdd.TStrArr"},  // the array's type is named
      {TOddProps[2], "Can not serialize TOdd.Opaque"},
      {TOddProps[4], "Can not serialize TOdd.Items"},
  };
  TOdd odd;
  // The properties get real contents so that the refusal is about their type and not about an
  // empty or nil value.
  odd.Words = {"a"};
  odd.Opaque = std::make_unique<TOpaque>();
  odd.Items = std::make_unique<TCollection>(TCollectionItem::StaticClass());
  for (const auto& c : cases) {
    // WriteProperty is called here without ToText around it, so the writer class has to be chosen
    // by hand, again before each case because the one before ended in an exception.
    s.SetWriterClass(TJSONTextWriter::StaticClass());
    EXPECT_EQ(MessageOf<JSONException>([&] { s.WriteProperty(&odd, c.prop); }), c.error);
  }
  // Through ToText the first refused property ends the whole call, so the message names U and the
  // later ones are not reached.
  EXPECT_EQ(MessageOf<JSONException>([&] { s.ToText(&odd); }), "Can not serialize TOdd.U");
}

TEST(HxObjectSerializer, Variants) {
  TLine line;
  line.Name = "nut";
  // An Int64 variant takes the extended form {"$numberLong":"5"} even when the value is small,
  // while Int32 and Byte variants are plain numbers. The object variant points at the line on the
  // stack, so nothing here may free it through the variant.
  const struct {
    Variant value;
    const char* text;
  } cases[] = {
      {Variant(), "null"},
      {Variant::Null(), "null"},
      {Variant(Int32(-7)), "-7"},
      {Variant(Byte(200)), "200"},
      {Variant(2.5), "2.5"},
      {Variant(Int64(5)), R"j({"$numberLong":"5"})j"},
      {Variant::FromDateTime(March15), R"j("2024-03-15T00:04:10.000")j"},
      {Variant(true), "true"},
      {Variant(AnsiString("q\"")), R"j("q\"")j"},
      {VarFromObject(&line), R"j({"Name":"nut","Qty":0})j"},
  };
  TObjectSerializer s;
  for (const auto& c : cases) {
    TJSONTextWriter writer;
    s.WriteVariant(&writer, c.value);
    EXPECT_EQ(writer.GetAsString(), c.text) << c.text;
    // The caller's writer is never freed nor kept as the serializer's own.
    EXPECT_FALSE(s.OwnsWriter);
  }
  // The next ToText has a writer of its own again.
  EXPECT_EQ(s.ToText(&line), R"j({"Name":"nut","Qty":0})j");
  EXPECT_TRUE(s.OwnsWriter);
  TCustomJSONWriter* own = s.Writer;
  EXPECT_EQ(s.ToText(nullptr), "{}");
  // The same pointer as before: the serializer keeps its own writer and reuses it for the next
  // text instead of making another.
  EXPECT_EQ(s.Writer, own);

  TSerializedList list(TLine::StaticClass());
  EXPECT_EQ(s.ListToText(&list), "[]");
  list.Add(new TLine);
  list.Add(new TLine);
  EXPECT_EQ(s.ListToText(&list), R"j([{"Name":"","Qty":0},{"Name":"","Qty":0}])j");
}

// ---------------------------------------------------------------------------------------------
// Deserializers

TEST(HxObjectDeserializer, RoundTripThroughBothFrontEnds) {
  TOrder order;
  order.Id = -5;
  order.Name = "say \"hi\"\n";
  // The second character lies outside the basic plane and takes two UTF-16 units, so the pair must
  // survive the trip through the text.
  order.Title = u"\u00e9\U0001F600";
  // 0.1 has no exact binary form, so the number must be written with digits that lead back to a
  // value printing the same way.
  order.Ratio = 0.1;
  order.Due = March15;
  order.Big = -(1LL << 50);
  order.Active = true;
  order.Shade = shMedium;
  order.Small = 255;
  order.Wide = 4000000000u;
  order.Count = Nullable<IntegerNullable>(false);
  order.Count->Value = 1LL << 40;
  order.Price = Nullable<DoubleNullable>(false);
  order.Price->Value = -1.5e300;
  // Present but null, unlike a nil pointer. Both print as null, so the text comparison alone could
  // not tell whether reading made an object.
  order.Note = Nullable<StringNullable>();
  order.When = Nullable<DateTimeNullable>(false);
  order.When->Value = 45000.5;
  order.Flag = Nullable<BooleanNullable>(false);
  order.Flag->Value = true;
  order.Codes = std::make_unique<TIntArrNullable>();
  order.Codes->Value = {3, -4};
  order.Longs = {1LL << 33, -2};
  order.Bytes = {7};
  order.Dates = {March15, 0};
  order.Shades = {shDark};
  order.Tags = std::make_unique<TStringList>();
  order.Tags->Add("t1");
  auto* line = new TLine;
  line->Name = "bolt";
  line->Qty = 2;
  order.Lines->Add(line);
  order.Main = std::make_unique<TLine>();
  order.Main->Qty = 9;
  const std::string text = ToText(&order);
  for (TFrontEnd read : FrontEnds) {
    std::unique_ptr<TOrder> back = read(text);
    // Serializing again compares all published properties at once. The checks after it look at the
    // fields themselves, where two equal texts might hide the same loss in both directions.
    EXPECT_EQ(ToText(back.get()), text);
    EXPECT_EQ(back->Title, order.Title);
    EXPECT_EQ(back->Price->Value, order.Price->Value);
    ASSERT_TRUE(back->Note);  // a null kept its object
    EXPECT_TRUE(back->Note->GetIsNull());
    ASSERT_EQ(back->Lines->Count(), 1);
    EXPECT_EQ(static_cast<TLine*>(back->Lines->Items(0))->Name, "bolt");
  }
}

TEST(HxObjectDeserializer, MembersAndValues) {
  // A repeated member is applied again, so the last one wins: a null after an object leaves Main
  // nil, and a null after [1,2] leaves Longs empty. The time ending in .123Z compares equal to
  // March15Text because FormatISODateTime writes no milliseconds.
  const struct {
    const char* text;
    // A plain function pointer, which lambdas without captures convert to. Each check boils the
    // order down to one string, so cases about different properties fit in one table.
    std::string (*check)(const TOrder&);
    const char* expected;
  } cases[] = {
      // Members no property has are skipped, whatever their shape.
      {R"j({"Nope":{"a":[1,{"b":null}]},"Other":[[1],"x"],"Id":3,"X":null})j",
       [](const TOrder& o) { return std::to_string(o.Id); }, "3"},
      // Names are found without regard to ASCII case.
      {R"j({"id":4})j", [](const TOrder& o) { return std::to_string(o.Id); }, "4"},
      {R"j({"Count":12})j",
       [](const TOrder& o) {
         return std::to_string(o.Count->IsNull) + ":" + std::to_string(o.Count->Value);
       },
       "0:12"},
      {R"j({"Count":null})j",
       [](const TOrder& o) { return std::to_string(o.Count && o.Count->IsNull); }, "1"},
      {R"j({"Longs":[1,2,8589934592]})j",
       [](const TOrder& o) {
         // The size shows that no element was lost, and 8589934592, which is 2 to the 33rd, shows
         // that elements are not cut to 32 bits.
         return std::to_string(o.Longs.size()) + ":" + std::to_string(o.Longs[2]);
       },
       "3:8589934592"},
      {R"j({"Codes":[5,6]})j",
       [](const TOrder& o) {
         // Two digits joined without a separator: 2 for the number of elements, then 0 for not
         // null.
         return std::to_string(o.Codes->Value.size()) + std::to_string(o.Codes->GetIsNull());
       },
       "20"},
      {R"j({"Tags":["a","b"]})j", [](const TOrder& o) { return o.Tags->CommaText(); }, "a,b"},
      {R"j({"Main":{"Name":"m","Qty":1}})j", [](const TOrder& o) { return o.Main->Name; }, "m"},
      {R"j({"Main":{"Name":"m"},"Main":null})j",
       [](const TOrder& o) { return std::to_string(o.Main == nullptr); }, "1"},
      {R"j({"Longs":[1,2],"Longs":null})j",
       [](const TOrder& o) { return std::to_string(o.Longs.size()); }, "0"},
      {R"j({"Lines":[{"Qty":1},{"Qty":2}]})j",
       [](const TOrder& o) { return std::to_string(static_cast<TLine*>(o.Lines->Items(1))->Qty); },
       "2"},
      {R"j({"Dates":["2024-03-15T00:04:10.000"]})j",
       [](const TOrder& o) { return FormatISODateTime(o.Dates.at(0)); }, March15Text},
      {R"j({"When":"2024-03-15T00:04:10.123Z"})j",
       [](const TOrder& o) { return FormatISODateTime(o.When->Value); }, March15Text},
      {R"j({"Ratio":1e3,"Shade":2,"Active":true})j",
       [](const TOrder& o) {
         // to_string gives 1000.000000 for the Double, then 2 for shDark and 1 for true, which
         // together read 1000.00000021.
         return std::to_string(o.Ratio) + std::to_string(o.Shade) + std::to_string(o.Active);
       },
       "1000.00000021"},
      {R"j({"Title":"\u00e9"})j",
       [](const TOrder& o) { return std::to_string(o.Title == u"\u00e9"); }, "1"},
  };
  // The order that read returns is a temporary and dies at the end of the statement, which is late
  // enough because check returns a string of its own.
  for (const auto& c : cases)
    for (TFrontEnd read : FrontEnds) EXPECT_EQ(c.check(*read(c.text)), c.expected) << c.text;
}

TEST(HxObjectDeserializer, RefusedValues) {
  // Both front ends raise the same message, and the property keeps its value.
  const struct {
    const char* text;
    // Nil means that some error must come but its wording is not fixed here. Many numbers sit one
    // past a limit: 256 for Byte, 2147483648 for Integer, 9223372036854775808 for Int64 and 3 for
    // TShade. Null is refused for a string and for an array element, though a whole array accepts
    // it.
    const char* error;
  } cases[] = {
      {R"j({"Id":"7"})j", "Data mismatch for property TOrder.Id"},
      {R"j({"Id":1.5})j", "Data mismatch for property TOrder.Id"},
      {R"j({"Id":2147483648})j", "Data mismatch for property TOrder.Id"},
      {R"j({"Small":256})j", "Data mismatch for property TOrder.Small"},
      {R"j({"Small":-1})j", "Data mismatch for property TOrder.Small"},
      {R"j({"Wide":-1})j", "Data mismatch for property TOrder.Wide"},
      {R"j({"Shade":3})j", "Data mismatch for property TOrder.Shade"},
      {R"j({"Shade":true})j", "Data mismatch for property TOrder.Shade"},
      {R"j({"Active":1})j", "Data mismatch for property TOrder.Active"},
      {R"j({"Name":5})j", "Data mismatch for property TOrder.Name"},
      {R"j({"Name":true})j", "Data mismatch for property TOrder.Name"},
      {R"j({"Name":null})j", "Data mismatch for property TOrder.Name"},
      {R"j({"Ratio":"1"})j", "Data mismatch for property TOrder.Ratio"},
      {R"j({"Big":9223372036854775808})j", "Data mismatch for property TOrder.Big"},
      {R"j({"Count":"1"})j", "Data mismatch for property TOrder.Count"},
      {R"j({"Count":true})j", "Data mismatch for property TOrder.Count"},
      {R"j({"Flag":1})j", "Data mismatch for property TOrder.Flag"},
      {R"j({"Main":5})j", "Data mismatch for property TOrder.Main"},
      {R"j({"Id":{"a":1}})j", "Data mismatch for property TOrder.Id"},
      {R"j({"Id":[1]})j", "Data mismatch for property TOrder.Id"},
      {R"j({"Longs":[1,null]})j", "Data mismatch for property TOrder.Longs"},
      {R"j({"Longs":["1"]})j", "Data mismatch for property TOrder.Longs"},
      {R"j({"Longs":[1.5]})j", "Data mismatch for property TOrder.Longs"},
      {R"j({"Bytes":[256]})j", "Data mismatch for property TOrder.Bytes"},
      {R"j({"Codes":[2147483648]})j", "Data mismatch for property TOrder.Codes"},
      {R"j({"Tags":[1]})j", "Data mismatch for property TOrder.Tags"},
      {R"j({"Shades":[3]})j", "Data mismatch for property TOrder.Shades"},
      {R"j({"Shades":[true]})j", "Data mismatch for property TOrder.Shades"},
      {R"j({"Codes":[true]})j", "Data mismatch for property TOrder.Codes"},
      {R"j({"Dates":["x"]})j", nullptr},  // the platform's conversion error
      // Text that ends early never passes for a whole object.
      {R"j({"Id":1)j", "Invalid Object"},
      {R"j({"Main":{"Qty":1})j", "Invalid Object"},
      {R"j({"Longs":[1,2)j", "Invalid Array"},
      {R"j({"Id" 1})j", nullptr},
  };
  for (const auto& c : cases) {
    for (TFrontEnd read : FrontEnds) {
      // MessageOf is used without an exception class because the cases with no fixed message may
      // raise something other than a JSONException.
      const std::string message = MessageOf([&] { read(c.text); });
      if (c.error)
        EXPECT_EQ(message, c.error) << c.text;
      else
        EXPECT_NE(message, NothingRaised) << c.text;
    }
  }

  // A refused value leaves what the property held.
  TJSONToObjectDeserializer d;
  TOrder order;
  order.Small = 9;
  order.Longs = {4};
  // Numbers reach the property as text, so 300 is a readable number that fails on the range of
  // Byte, and the 9 must still be there afterwards.
  EXPECT_NE(MessageOf([&] { d.SetNumberProperty(&order, "Small", "300"); }), NothingRaised);
  // The index 3 lies past the single element and "x" is no number. The array must come out as {4},
  // neither changed nor grown to make room.
  EXPECT_NE(MessageOf([&] { d.SetArrayNumber(&order, "Longs", 3, "x"); }), NothingRaised);
  EXPECT_EQ(order.Small, 9);
  EXPECT_EQ(order.Longs, TInt64Arr{4});
}

TEST(HxObjectDeserializer, ClassesAndEntryPoints) {
  // Three kinds of refusal: a value that does not fit the property type, a class the deserializers
  // cannot make, and a list or collection that is nil and so cannot receive items.
  const struct {
    const char* text;
    const char* error;
  } odd[] = {
      {R"j({"Words":["a"]})j", "Data mismatch for property TOdd.Words"},
      {R"j({"Opaque":{}})j", "JSON deserializer internal error"},
      {R"j({"Unset":[{}]})j", "Property TOdd.Unset is not initialized"},
      {R"j({"Items":[{}]})j", "Property TOdd.Items is not initialized"},
      {R"j({"U":1})j", "Data mismatch for property TOdd.U"},
  };
  for (const auto& c : odd) {
    EXPECT_EQ(MessageOf<JSONException>([&] { FromText<TOdd>(c.text); }), c.error) << c.text;
    EXPECT_EQ(MessageOf<JSONException>([&] { FromTree<TOdd>(c.text); }), c.error) << c.text;
  }

  TJSONToObjectDeserializer tree;
  // Shared by the rest of the test, so the later calls also run after earlier ones have failed on
  // the same deserializer.
  TTextToObjectDeserializer text;
  // Items of a collection the object holds come from the collection.
  TOdd holder;
  holder.Items = std::make_unique<TCollection>(TCollectionItem::StaticClass());
  // The cast to TNyJSONObject holds because the text is an object at the top. ApplyObject fills an
  // existing holder, which is how Items can be set up beforehand; FromJSON would make a new one
  // with Items nil.
  tree.ApplyObject(&holder, static_cast<TNyJSONObject*>(Parse(R"j({"Items":[{},{}]})j").get()));
  EXPECT_EQ(holder.Items->Count(), 2);

  EXPECT_EQ(MessageOf<ArgumentException>([&] { tree.CreateObject(nullptr); }),
            "Can not deserialize the nil class");
  EXPECT_EQ(MessageOf<JSONException>([&] { tree.CreateObject(TOpaque::StaticClass()); }),
            "Can not deserialize the TOpaque class");
  // Both front ends give the same message for a wrong top-level value, but the tree one raises
  // ArgumentException and the text one JSONException, so callers catching by class must know which
  // they use.
  EXPECT_EQ(MessageOf<ArgumentException>(
                [&] { tree.FromJSON(Parse("[1]").get(), TOrder::StaticClass()); }),
            "JSON is not an object declaration");
  EXPECT_EQ(MessageOf<JSONException>([&] { text.FromText("[1]", TOrder::StaticClass()); }),
            "JSON is not an object declaration");
  EXPECT_EQ(MessageOf<JSONException>([&] { text.ListFromText("{}", TLine::StaticClass()); }),
            "JSON is not an object array declaration");
  // An array is not enough for a list: its elements have to be objects as well.
  EXPECT_EQ(MessageOf<JSONException>([&] { text.ListFromText("[1]", TLine::StaticClass()); }),
            "JSON is not an object array declaration");

  // An extended form is refused by the text front end; the tree front end stores its text.
  const char* extended = R"j({"Name":{"$numberLong":"5"}})j";
  EXPECT_EQ(MessageOf<JSONException>([&] { FromText<TOrder>(extended); }),
            "JSON deserializer internal error");
  EXPECT_EQ(FromTree<TOrder>(extended)->Name, R"j({"$numberLong":"5"})j");

  // The reader is kept between calls, and a failed call does not spoil the next one.
  std::unique_ptr<TSerializedList> list =
      text.ListFromText(R"j([{"Name":"a"},{"Qty":2}])j", TLine::StaticClass());
  ASSERT_EQ(list->Count(), 2);
  EXPECT_TRUE(list->OwnsObjects);
  // The list carries the class it was read with, so it can be used like one built by hand with
  // TLine.
  EXPECT_EQ(list->ItemClass, TLine::StaticClass());
  EXPECT_EQ(static_cast<TLine*>(list->Items(1))->Qty, 2);
  EXPECT_EQ(text.ListFromText("[]", TLine::StaticClass())->Count(), 0);
  EXPECT_NE(MessageOf([&] { text.FromText(R"j({"Id":"x"})j", TOrder::StaticClass()); }),
            NothingRaised);
  auto again = text.FromText(R"j({"Id":8,"Main":{},"Tags":[]})j", TOrder::StaticClass());
  EXPECT_EQ(static_cast<TOrder*>(again.get())->Id, 8);

  // Input nested deeper than the reader allows is refused, not recursed into.
  const std::string deep = R"j({"Nope":)j" + std::string(100000, '[');
  EXPECT_NE(MessageOf<JSONException>([&] { text.FromText(deep, TOrder::StaticClass()); }),
            NothingRaised);
}

TEST(HxObjectDeserializer, ReadVariant) {
  TJSONToObjectDeserializer d;
  // The result type follows the JSON value as much as the request: 12 asked for as varByte becomes
  // varInteger, 2.5 as varCurrency becomes varDouble, and an array asked for as varString becomes
  // its JSON text. A null is accepted whatever type is expected.
  const struct {
    const char* json;
    TVarType type;
    const char* result;              // VarToStr of the result, or the error
    // Cases that expect an error leave this at varEmpty.
    TVarType resultType = varEmpty;  // when nothing is raised
  } cases[] = {
      {"null", varInteger, "", varNull},
      {"null", varNull, "", varNull},
      {"1", varNull, "Unexpected JSON token type 'TNyJSONNumber'. Expected a TNyJSONNull type"},
      {"12", varByte, "12", varInteger},
      {"-12", varInteger, "-12", varInteger},
      {"12.5", varInteger,
       "Unexpected JSON token type 'TNyJSONNumber'. Expected a TNyJSONInt32 type"},
      {"2147483648", varInteger,
       "Unexpected JSON token type 'TNyJSONNumber'. Expected a TNyJSONInt32 type"},
      {R"j("1")j", varInteger,
       "Unexpected JSON token type 'TNyJSONAnsiString'. Expected a TNyJSONInt32 type"},
      {"2147483648", varInt64, "2147483648", varInt64},
      {R"j({"$numberLong":"-9"})j", varInt64, "-9", varInt64},
      {"true", varInt64,
       "Unexpected JSON token type 'TNyJSONBoolean'. Expected a TNyJSONInt64 type"},
      {"2.5", varCurrency, "2.5", varDouble},
      {"1e2", varDouble, "100", varDouble},
      {"true", varBoolean, "True", varBoolean},
      {"0", varBoolean,
       "Unexpected JSON token type 'TNyJSONNumber'. Expected a TNyJSONBoolean type"},
      {R"j("x\"y")j", varString, "x\"y", varString},
      {"[1,2]", varString, "[1,2]", varString},
      {"3", varOleStr, "Unexpected JSON token type 'TNyJSONNumber'. Expected a TNyJSONString type"},
      {R"j("s")j", varOleStr, "s", varString},
      {"1", varByRef, "Unexpected JSON token type 'TNyJSONNumber'. Expected a TNyJSONObject type"},
  };
  for (const auto& c : cases) {
    auto value = Parse(c.json);
    Variant result;
    const std::string message = MessageOf<InvalidDataException>(
        [&] { d.ReadVariant(result, value.get(), c.type, nullptr); });
    if (message != NothingRaised) {
      EXPECT_EQ(message, c.result) << c.json;
      continue;
    }
    // If an error case raised nothing and stored a value, its type would differ from varEmpty and
    // fail here, so the early exit above cannot hide it.
    EXPECT_EQ(result.VarType(), c.resultType) << c.json;
    // For a null result the type says everything, so there is no text to compare.
    if (c.resultType != varNull) {
      EXPECT_EQ(VarToStr(result), c.result) << c.json;
    }
  }

  // Dates: the form the serializer writes, and the platform's own through the fallback.
  Variant date;
  d.ReadVariant(date, Parse(R"j("2024-03-15T00:04:10.000")j").get(), varDate, nullptr);
  EXPECT_EQ(date.VarType(), varDate);
  EXPECT_NEAR(VarToDateTime(date), March15, 1e-9);
  // A space in place of the T is not the serializer's form, so this text tests the second way of
  // reading a date.
  d.ReadVariant(date, Parse(R"j("2023-03-15 12:00:00")j").get(), varDate, nullptr);
  EXPECT_NEAR(VarToDateTime(date), 45000.5, 1e-9);
  EXPECT_EQ(MessageOf<InvalidDataException>(
                [&] { d.ReadVariant(date, Parse(R"j("soon")j").get(), varDate, nullptr); }),
            "Unexpected JSON token type 'TNyJSONAnsiString'. Expected a TNyJSONDateTime type");

  // Objects come as object variants the caller owns.
  Variant obj;
  // For varByRef the last argument names the class to make; the other calls pass nil because their
  // results are not objects.
  d.ReadVariant(obj, Parse(R"j({"Name":"n","Qty":4})j").get(), varByRef, TLine::StaticClass());
  ASSERT_TRUE(VarIsObject(obj));
  EXPECT_EQ(static_cast<TLine*>(VarToObject(obj))->Qty, 4);
  TObjectSerializer s;
  TJSONTextWriter writer;
  s.WriteVariant(&writer, obj);
  EXPECT_EQ(writer.GetAsString(), R"j({"Name":"n","Qty":4})j");
  // Comes after the last use of the object, since both the cast and WriteVariant read it through
  // the variant. Afterwards the variant no longer counts as holding an object.
  VarFreeObject(obj);
  EXPECT_FALSE(VarIsObject(obj));
}

}  // namespace
