// The names of pairs: the string value a pair reports as its name, with every field a caller can
// read, however the pair came to be (read from text, made by hand, cloned, assigned, renamed).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "JsonTestUtil.h"
#include "security/json/HxJson_Values.h"
#include "security/json/HxJson_Writers.h"

namespace {

TNyJSONObject* AsObject(TNyJSONValue* v) {
  return static_cast<TNyJSONObject*>(v);
}

// What every name shares: a string under its pair, with no path and no place in a stream.
void ExpectPlainName(TNyJSONPair* pair, const std::string& text, bool wide, Int32 size,
                     void* context) {
  SCOPED_TRACE(text);
  ASSERT_TRUE(pair->Name);
  TNyJSONString* name = pair->Name.get();
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(pair->Name.get(), name);  // the same string every time
  EXPECT_EQ(&*pair->Name, name);
  EXPECT_EQ(name->ClassType(),
            wide ? TNyJSONWideString::StaticClass() : TNyJSONAnsiString::StaticClass());
  EXPECT_EQ(name->Tag, jtString);
  EXPECT_EQ(name->StringType, wide ? jsWideString : jsAnsiString);
  EXPECT_EQ(name->Parent, pair);
  EXPECT_EQ(name->Context, context);
  EXPECT_EQ(name->Size, size);
  EXPECT_EQ(name->Path(), "");
  EXPECT_EQ(name->Stream, nullptr);
  EXPECT_EQ(name->StartPosition, 0);
  EXPECT_EQ(name->EndPosition, 0);
  EXPECT_EQ(name->GetAsAnsiString(), text);
  EXPECT_EQ(pair->GetName(), text);
  if (!wide) {
    EXPECT_EQ(static_cast<TNyJSONAnsiString*>(name)->Value, text);
  }
}

TEST(HxJsonNames, NamesReadFromText) {
  int context = 0;
  const std::string text = R"j({"plain":1,"q\"uo\\te":2,"Gr\u00fc\u00dfe":3,"k":{"in":4}})j";
  for (bool wide : {false, true}) {
    TJSONDeserializer d;
    auto tree = d.FromText(text, &context, wide);
    auto* root = AsObject(tree.get());
    ASSERT_EQ(root->Pairs.Count(), 4);
    // Read names carry the length the reader gave: bytes, or UTF-16 units for wide strings.
    ExpectPlainName(root->Pairs[0], "plain", wide, 5, &context);
    ExpectPlainName(root->Pairs[1], "q\"uo\\te", wide, 7, &context);
    ExpectPlainName(root->Pairs[2],
                    "Gr\xC3\xBC\xC3\x9F"
                    "e",
                    wide, wide ? 5 : 7, &context);
    ExpectPlainName(AsObject(root->Pairs[3]->Value.get())->Pairs[0], "in", wide, 2, &context);
    EXPECT_EQ(Text(tree.get()), R"j({"plain":1,"q\"uo\\te":2,"Grüße":3,"k":{"in":4}})j");
  }
}

TEST(HxJsonNames, NamesMadeByHand) {
  int context = 0;
  TNyJSONObject root;
  root.Context = &context;
  root.AddPair(std::make_unique<TNyJSONPair>(&root, "abc", false));
  root.AddPair(std::make_unique<TNyJSONPair>(&root, "abc", true));
  ExpectPlainName(root.Pairs[0], "abc", false, 4, &context);
  ExpectPlainName(root.Pairs[1], "abc", true, 8, &context);
  // A name set later belongs to the pair too.
  auto pair = std::make_unique<TNyJSONPair>();
  EXPECT_FALSE(pair->Name);
  EXPECT_EQ(pair->GetName(), "");
  pair->SetName(std::make_unique<TNyJSONAnsiString>(nullptr, "late"));
  EXPECT_EQ(pair->Name->Parent, pair.get());
  EXPECT_EQ(pair->GetName(), "late");
}

TEST(HxJsonNames, TheContextIsTheOneThePairHadWhenTheNameWasMade) {
  int first = 0, second = 0;
  TJSONDeserializer d;
  auto tree = d.FromText(R"j({"a":1})j", &first, false);
  TNyJSONPair* pair = AsObject(tree.get())->Pairs[0];
  pair->Context = &second;
  EXPECT_EQ(pair->Name->Context, &first);
  TNyJSONPair made(nullptr, "m", false);
  made.Context = &second;
  EXPECT_EQ(made.Name->Context, nullptr);
}

TEST(HxJsonNames, ClonedNames) {
  int context = 0, other = 0;
  TJSONDeserializer d;
  auto tree = d.FromText(R"j({"ab":1,"k":{"in":[{"x":null}]}})j", &context, false);
  for (bool wholeTree : {true, false}) {
    SCOPED_TRACE(wholeTree);
    std::unique_ptr<TNyJSONValue> copy;
    TNyJSONPair* pair;
    if (wholeTree) {
      copy = tree->Clone(nullptr, &other);
      pair = AsObject(copy.get())->Pairs[0];
    } else {
      copy = AsObject(tree.get())->Pairs[0]->Clone(nullptr, &other);
      pair = static_cast<TNyJSONPair*>(copy.get());
    }
    // A cloned name is assigned its text, which sizes it with the terminator.
    ExpectPlainName(pair, "ab", false, 3, &other);
    EXPECT_EQ(pair->Value->Parent, pair);
  }
  std::unique_ptr<TNyJSONValue> copy = tree->Clone(nullptr, &other);
  EXPECT_TRUE(copy->IsEqual(tree.get()));
  EXPECT_TRUE(tree->IsEqual(copy.get()));
  TNyJSONValue* x = AsObject(copy.get())->FindValue("k.in.0.x");
  ASSERT_NE(x, nullptr);
  ExpectPlainName(static_cast<TNyJSONPair*>(x->Parent), "x", false, 2, &other);
  // A clone of a wide name stays wide.
  auto wide = d.FromText(R"j({"w":1})j", nullptr, true);
  auto wideCopy = wide->Clone(nullptr, nullptr);
  ExpectPlainName(AsObject(wideCopy.get())->Pairs[0], "w", true, 4, nullptr);
}

TEST(HxJsonNames, RenamedAndReplacedNames) {
  auto tree = Parse(R"j({"a":{"b":1},"c":2})j");
  auto* root = AsObject(tree.get());
  TNyJSONPair* a = root->Pairs[0];
  a->Name->SetAsString("z");
  EXPECT_EQ(a->GetName(), "z");
  EXPECT_EQ(a->Name->Size, 2);
  EXPECT_EQ(root->FindPair("Z"), a);
  EXPECT_EQ(root->FindPair("a"), nullptr);
  EXPECT_EQ(Text(tree.get()), R"j({"z":{"b":1},"c":2})j");
  static_cast<TNyJSONAnsiString*>(root->Pairs[1]->Name.get())->Value = "d";
  EXPECT_EQ(Text(tree.get()), R"j({"z":{"b":1},"d":2})j");
  root->Pairs[1]->SetName(std::make_unique<TNyJSONWideString>(nullptr, "e"));
  EXPECT_EQ(Text(tree.get()), R"j({"z":{"b":1},"e":2})j");
  EXPECT_TRUE(Is<TNyJSONWideString>(root->Pairs[1]->Name.get()));
  // Taken out, a name is the caller's; the pair has none then.
  std::unique_ptr<TNyJSONString> taken(a->Name.release());
  EXPECT_EQ(taken->GetAsAnsiString(), "z");
  EXPECT_FALSE(a->Name);
  EXPECT_EQ(a->GetName(), "");
  EXPECT_EQ(ErrorOf([&] { Text(tree.get()); }), "Invalid value");
  a->SetName(std::move(taken));
  EXPECT_EQ(Text(tree.get()), R"j({"z":{"b":1},"e":2})j");
  a->Name = nullptr;
  EXPECT_FALSE(a->Name);
  // A name given as text, also the text of the name it replaces.
  TNyJSONPair* e = root->Pairs[1];
  AnsiString buffer;
  e->SetNameText(e->GetNameView(buffer), 7);
  ExpectPlainName(e, "e", false, 7, nullptr);
  e->SetNameText(e->GetNameView(buffer), 2);
  ExpectPlainName(e, "e", false, 2, nullptr);  // made the string
  e->SetNameText(e->GetNameView(buffer), 3);
  ExpectPlainName(e, "e", false, 3, nullptr);
}

TEST(HxJsonNames, AssignAndCompareNames) {
  auto target = Parse(R"j({"a":1,"b":2})j");
  auto source = Parse(R"j({"A":5,"b":6})j");
  EXPECT_FALSE(target->IsEqual(source.get()));  // names compare exactly
  target->Assign(source.get());
  EXPECT_EQ(Text(target.get()), R"j({"A":5,"b":6})j");
  EXPECT_EQ(AsObject(target.get())->Pairs[0]->Name->Size, 2);
  EXPECT_TRUE(target->IsEqual(source.get()));
  // A wide name and an 8-bit one of the same text: compared in the form of the first.
  auto wide = Parse(R"j({"A":5,"b":6})j", true);
  EXPECT_TRUE(wide->IsEqual(source.get()));
  EXPECT_TRUE(source->IsEqual(wide.get()));
}

TEST(HxJsonNames, SizesComputedForText) {
  auto tree = Parse(R"j({"ab":1,"k":{"xyz":"v"}})j");
  TJSONTextWriter::CalcSize(tree.get(), nullptr);
  auto* root = AsObject(tree.get());
  EXPECT_EQ(root->Pairs[0]->Name->Size, 4);
  EXPECT_EQ(AsObject(root->Pairs[1]->Value.get())->Pairs[0]->Name->Size, 5);
  // And the binary form writes the names that were read.
  auto back = FromBson(Bson(tree.get()));
  EXPECT_EQ(Text(back.get()), Text(tree.get()));
}

}  // namespace
