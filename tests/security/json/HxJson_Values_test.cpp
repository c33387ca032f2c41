// The value tree: sizes, paths, lookup, comparison of contents, copies and the failures of the
// abstract and raw accessors.

#include "security/json/HxJson_Values.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "JsonTestUtil.h"

namespace {

// The tests build value trees by hand or with Parse, then check what the nodes report about
// themselves. Containers own their pairs and elements through unique pointers, while tests keep
// plain pointers to look at nodes after handing them over. Three things are linked throughout: the
// parent pointer, the dotted path derived from the containers, and FindValue, which looks nodes up
// by that path. PairOf makes a named pair with its value for AddPair. The remaining tests cover
// sizes, equality, Assign, Clone, access that must fail, and freeing trees on another thread.
std::unique_ptr<TNyJSONPair> PairOf(TNyJSONObject* object, std::string_view name,
                                    std::unique_ptr<TNyJSONValue> value) {
  auto pair = std::make_unique<TNyJSONPair>(object, name, false);
  pair->SetValue(std::move(value));
  return pair;
}

TEST(HxJsonValues, StringSizesCountTheStoredBytesAndTerminator) {
  TNyJSONAnsiString a;
  TNyJSONWideString w;
  EXPECT_EQ(a.Size, 1);
  EXPECT_EQ(w.Size, 2);
  a.SetAsString("abc");
  w.SetAsString("abc");
  // Three characters take 3 + 1 bytes in the 8-bit form and 3 * 2 + 2 in the wide form.
  EXPECT_EQ(a.Size, 4);
  EXPECT_EQ(w.Size, 8);
  // Both forms give the same 8-bit and UTF-16 text.
  a.SetAsString("\xC3\xA9\xF0\x9F\x98\x80");
  w.SetAsString("\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(a.GetAsWideString(), u"\u00e9\U0001F600");
  EXPECT_EQ(w.GetAsAnsiString(), "\xC3\xA9\xF0\x9F\x98\x80");
  // The accented letter is one UTF-16 unit and the emoji a surrogate pair, so three units and a
  // terminator make 8 bytes.
  EXPECT_EQ(w.Size, 3 * 2 + 2);
  // SetLength sizes the text for a reader that fills it through GetValuePtr.
  a.SetLength(2);
  std::memcpy(a.GetValuePtr(), "xy", 2);
  EXPECT_EQ(a.Value, "xy");
  // After SetLength the size is exactly the length asked for, with no terminator counted, unlike
  // after SetAsString.
  EXPECT_EQ(a.Size, 2);
}

TEST(HxJsonValues, PathsJoinContainerAndName) {
  TNyJSONObject root;
  auto a = std::make_unique<TNyJSONObject>(&root);
  // The plain pointer is taken before ownership moves into the pair, and stays usable as long as
  // root lives.
  TNyJSONObject* objectA = a.get();
  root.AddPair(PairOf(&root, "a", std::move(a)));
  // The root has an empty path, so its members get their bare names with no leading dot.
  EXPECT_EQ(objectA->Path(), "a");
  // The number is made without a parent; it gets its path "a.b" from being put into the tree.
  objectA->AddPair(PairOf(objectA, "b", std::make_unique<TNyJSONInt32>(nullptr, 1)));
  EXPECT_EQ(objectA->Pairs[0]->Value->Path(), "a.b");
  EXPECT_EQ(objectA->Pairs[0]->Path(), "");  // the pair keeps its own path

  auto x = std::make_unique<TNyJSONArray>(&root);
  TNyJSONArray* array = x.get();
  root.AddPair(PairOf(&root, "x", std::move(x)));
  // AddElement returns the index of the new element, which is also the last part of its path.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(array->AddElement(std::make_unique<TNyJSONNull>(array)), i);
  EXPECT_EQ(array->Elements[2]->Path(), "x.2");

  // A changed path goes down to every member; the same path again touches nothing.
  root.SetPath("r");
  objectA->SetPath("r.a");
  EXPECT_EQ(objectA->Pairs[0]->Value->Path(), "r.a.b");
  // The hand-set path is a marker: if the next call walked down to the members, it would be
  // replaced by "r.a.b".
  objectA->Pairs[0]->Value->SetPath("kept");
  objectA->SetPath("r.a");
  EXPECT_EQ(objectA->Pairs[0]->Value->Path(), "kept");

  // Removing element 0 gives the others their new indexes.
  auto p = std::make_unique<TNyJSONArray>();
  p->SetPath("p");
  for (int i = 0; i < 3; ++i) p->AddElement(std::make_unique<TNyJSONInt32>(p.get(), i));
  p->RemoveElement(p->Elements[0]);
  ASSERT_EQ(p->Elements.Count(), 2);
  EXPECT_EQ(p->Elements[0]->Path(), "p.0");
  EXPECT_EQ(p->Elements[1]->Path(), "p.1");
  // The value 1 was at index 1 before, so this shows that the elements moved down and were not
  // merely renamed.
  EXPECT_EQ(static_cast<TNyJSONInt32*>(p->Elements[0])->Value, 1);
}

TEST(HxJsonValues, CompositeMembersGetTheirFixedNames) {
  auto v = Parse(R"j({"c":{"$code":"f()","$scope":{"x":1}},"r":{"$regex":"a","$options":"i"},)j"
                 R"j("t":{"$timestamp":{"t":5,"i":7}},"b":{"$binary":"AAEC","$type":"0"},)j"
                 R"j("p":{"$ref":"ns","$id":"0123456789ABCDEF01234567"}})j");
  auto* root = static_cast<TNyJSONObject*>(v.get());
  // The path words are the JSON keys without the dollar sign. A plain number such as x is held as
  // jtNumber, while the parts of a timestamp and the binary subtype are jtInt32. The last row
  // shows that letter case is ignored here too.
  const struct {
    const char* path;
    TNyJSONTag tag;
  } members[] = {{"c.code", jtString},  {"c.scope", jtObject},   {"c.scope.x", jtNumber},
                 {"r.regex", jtString}, {"r.options", jtString}, {"t.t", jtInt32},
                 {"t.i", jtInt32},      {"b.binary", jtBytes},   {"b.type", jtInt32},
                 {"p.ref", jtString},   {"p.id", jtObjectId},    {"P.ID", jtObjectId}};
  for (const auto& m : members) {
    const TNyJSONValue* found = root->FindValue(m.path);
    ASSERT_NE(found, nullptr) << m.path;
    EXPECT_EQ(found->Tag, m.tag) << m.path;
  }
  // An unknown member gives null rather than an exception.
  EXPECT_EQ(root->FindValue("c.nothing"), nullptr);
}

TEST(HxJsonValues, FindPairAndFindValueIgnoreLetterCase) {
  auto v = Parse(R"j({"name":1,"inner":{"deep":[10,{"leaf":true}]}})j");
  auto* root = static_cast<TNyJSONObject*>(v.get());
  ASSERT_NE(root->FindPair("NAME"), nullptr);
  EXPECT_EQ(root->FindPair("NAME")->GetName(), "name");
  EXPECT_EQ(root->FindPair("missing"), nullptr);
  // Array indexes are ordinary path parts, so 1 picks the object after the 10, and its member
  // follows.
  const TNyJSONValue* leaf = root->FindValue("INNER.Deep.1.LEAF");
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->Tag, jtBoolean);
  // A pair's name matches as well as the value's path.
  ASSERT_NE(root->FindValue("deep"), nullptr);
  // The search enters nested objects, so a bare name can find a pair below the top level. A name
  // used at several levels therefore needs its full path to be clear.
  EXPECT_EQ(root->FindValue("deep")->Tag, jtArray);
  EXPECT_EQ(root->FindValue("inner.deep.0")->Path(), "inner.deep.0");
}

TEST(HxJsonValues, IsEqualComparesContents) {
  // Many rows differ in a single detail, so each shows that this detail is compared. Order counts
  // for pairs as well as elements. Numbers and decimals differ when their texts do: 1 is not 1.0,
  // and 1.5 is not 1.50.
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {R"j({"a":1,"b":"x"})j", R"j({"a":1,"b":"x"})j", true},
      {R"j(["a"])j", R"j(["b"])j", false},
      {R"j([1])j", R"j([2])j", false},
      {R"j([1])j", R"j([1.0])j", false},
      {R"j([true])j", R"j([false])j", false},
      {R"j({"a":1})j", R"j({"a":1,"b":2})j", false},
      {R"j([1,"s"])j", R"j(["s",1])j", false},
      {R"j({"a":1})j", R"j({"A":1})j", false},  // names compare exactly
      {R"j({"a":1,"b":2})j", R"j({"b":2,"a":1})j", false},
      {R"j({"o":{"$oid":"0123456789ABCDEF01234567"}})j",
       R"j({"o":{"$oid":"0123456789ABCDEF01234568"}})j", false},
      {R"j({"l":{"$numberLong":"5"}})j", R"j({"l":{"$numberLong":"6"}})j", false},
      {R"j({"d":{"$date":"2024-01-01 00:00:00.000"}})j",
       R"j({"d":{"$date":"2024-01-01 00:00:00.001"}})j", false},
      {R"j({"b":{"$binary":"AAEC","$type":"0"}})j", R"j({"b":{"$binary":"AAED","$type":"0"}})j",
       false},
      {R"j({"b":{"$binary":"AAEC","$type":"0"}})j", R"j({"b":{"$binary":"AAEC","$type":"1"}})j",
       false},
      {R"j({"r":{"$regex":"a","$options":"i"}})j", R"j({"r":{"$regex":"a","$options":"m"}})j",
       false},
      {R"j({"t":{"$timestamp":{"t":5,"i":7}}})j", R"j({"t":{"$timestamp":{"t":5,"i":8}}})j", false},
      {R"j({"c":{"$code":"f()"}})j", R"j({"c":{"$code":"g()"}})j", false},
      {R"j({"c":{"$code":"f()","$scope":{"x":1}}})j", R"j({"c":{"$code":"f()","$scope":{"x":2}}})j",
       false},
      {R"j({"n":{"$numberDecimal":"1.5"}})j", R"j({"n":{"$numberDecimal":"1.50"}})j", false},
      {R"j({"u":{"$undefined":true},"m":{"$minkey":1}})j",
       R"j({"u":{"$undefined":true},"m":{"$minkey":1}})j", true},
  };
  for (const auto& c : cases) {
    auto a = Parse(c.a);
    auto b = Parse(c.b);
    EXPECT_EQ(a->IsEqual(b.get()), c.equal) << c.a << " vs " << c.b;
    // Each pair is compared both ways, because a check that walked only the left side's members
    // would call {"a":1} equal to an object that also has "b".
    EXPECT_EQ(b->IsEqual(a.get()), c.equal) << c.b << " vs " << c.a;
  }
  TNyJSONDouble nan1(nullptr, std::nan("")), nan2(nullptr, std::nan("")), zero(nullptr, 0.0),
      negZero(nullptr, -0.0);
  // Equality of doubles is neither == nor a comparison of bits: two NaNs are equal, and so are 0.0
  // and -0.0.
  EXPECT_TRUE(nan1.IsEqual(&nan2));
  EXPECT_TRUE(zero.IsEqual(&negZero));
  // Wide and 8-bit strings of one text are equal either way round.
  TNyJSONAnsiString a(nullptr, "\xC3\xA9");
  TNyJSONWideString w(nullptr, "\xC3\xA9");
  EXPECT_TRUE(a.IsEqual(&w));
  EXPECT_TRUE(w.IsEqual(&a));
  // Comparing with null gives false instead of failing.
  EXPECT_FALSE(a.IsEqual(nullptr));
}

TEST(HxJsonValues, AssignCopiesMatchingPairsOnly) {
  auto target = Parse(R"j({"a":0,"b":0})j");
  auto source = Parse(R"j({"a":1,"c":3})j");
  // Pairs are matched by name: a takes the new value, b has no counterpart and stays, and c is not
  // added.
  target->Assign(source.get());
  EXPECT_EQ(Text(target.get()), R"j({"a":1,"b":0})j");
  // Arrays assign the elements both have.
  auto list = Parse("[0,0,0]");
  // The parsed source is destroyed at the end of this statement, so the list must hold copies and
  // not references into it.
  list->Assign(Parse("[7,8]").get());
  EXPECT_EQ(Text(list.get()), "[7,8,0]");
  // Another class is refused.
  TNyJSONInt32 i;
  TNyJSONBoolean b;
  EXPECT_THROW(i.Assign(&b), EInvalidCast);
  // An array cannot be assigned to an object, although both are containers.
  EXPECT_THROW(target->Assign(list.get()), EInvalidCast);
}

TEST(HxJsonValues, CloneIsDeepAndIndependent) {
  // Only the address of this variable matters; it marks which nodes received the context.
  int context = 0;
  auto v = Parse(R"j({"a":[1,{"b":"x"}],"bin":{"$binary":"AAEC","$type":"5"},)j"
                 R"j("c":{"$code":"f()","$scope":{"y":null}}})j");
  std::unique_ptr<TNyJSONValue> copy = v->Clone(nullptr, &context);
  EXPECT_TRUE(copy->IsEqual(v.get()));
  EXPECT_EQ(Text(copy.get()), Text(v.get()));
  EXPECT_EQ(copy->Context, &context);
  EXPECT_EQ(copy->Stream, nullptr);  // where the original was read from is not copied
  auto* root = static_cast<TNyJSONObject*>(copy.get());
  // The context given to Clone reaches nested nodes, not just the root.
  EXPECT_EQ(root->FindValue("a.1.b")->Context, &context);
  // The leaf's parent is its pair and the pair's parent is the object, so two steps up lead to
  // "a.1" within the copy.
  EXPECT_EQ(root->FindValue("a.1.b")->Parent->Parent, root->FindValue("a.1"));
  // Changing the copy's bytes leaves the original's alone.
  auto* bytes = static_cast<TNyJSONBytes*>(root->FindValue("bin.binary"));
  bytes->SetValue({9});
  EXPECT_FALSE(copy->IsEqual(v.get()));
  EXPECT_EQ(
      static_cast<TNyJSONBytes*>(static_cast<TNyJSONObject*>(v.get())->FindValue("bin.binary"))
          ->Value,
      TBytes({0, 1, 2}));
  // Wide strings clone as wide strings.
  TNyJSONWideString w(nullptr, "w");
  // A wide and an 8-bit string of one text count as equal, so IsEqual would not show a change of
  // class; the class itself is checked.
  EXPECT_TRUE(Is<TNyJSONWideString>(w.Clone(nullptr, nullptr).get()));
}

TEST(HxJsonValues, RawAccessAndAbstractOperationsFailClearly) {
  TNyJSONAnsiString empty;
  TNyJSONNull null;
  TNyJSONObject object;
  TNyJSONBytes bytes;
  EXPECT_EQ(empty.GetValuePtr(), nullptr);
  EXPECT_EQ(null.GetValuePtr(), nullptr);
  EXPECT_EQ(bytes.GetValuePtr(), nullptr);
  // An object has no single block of bytes to point to, so it raises, whereas empty strings, nulls
  // and empty bytes return null.
  EXPECT_EQ(ErrorOf([&] { object.GetValuePtr(); }), "Cannot access ValuePtr");
  // The base string class holds no text of its own; its accessors raise a message naming the
  // method that a derived class has to supply.
  TNyJSONString abstract;
  EXPECT_EQ(ErrorOf([&] { abstract.GetAsAnsiString(); }),
            "The TNyJSONString.GetAsAnsiString function must be overriden");
  EXPECT_EQ(ErrorOf([&] { abstract.SetAsWideString(u"x"); }),
            "The TNyJSONString.SetAsWideString procedure must be overriden");
  EXPECT_THROW(TNyJSONValue().Clone(nullptr, nullptr), EAbstractError);
  // AddElement of nil refuses and changes nothing.
  TNyJSONArray array;
  EXPECT_EQ(ErrorOf([&] { array.AddElement(nullptr); }), "Invalid value");
  EXPECT_EQ(array.Elements.Count(), 0);
  // Bytes resize with their size.
  bytes.SetSize(3);
  EXPECT_EQ(bytes.Value.size(), 3u);
  // The pointer was null while the bytes were empty and is valid once they have a size.
  EXPECT_NE(bytes.GetValuePtr(), nullptr);
}

TEST(HxJsonValues, GetAsStringGivesPlainTextOrJson) {
  // A string returns its bare text, without outer quotes or escapes, while other values return
  // their JSON form.
  TNyJSONAnsiString s(nullptr, "say \"hi\"");
  EXPECT_EQ(s.GetAsString(), "say \"hi\"");
  auto v = Parse(R"j({"a":[1,"x"]})j");
  EXPECT_EQ(v->GetAsString(), R"j({"a":[1,"x"]})j");
  EXPECT_EQ(static_cast<TNyJSONObject*>(v.get())->FindValue("a.0")->GetAsString(), "1");
}

TEST(HxJsonValues, MissingMembersOfCompositesAreSkippedOrRefused) {
  TNyJSONRegex regex;
  TNyJSONRegex other;
  // Two members missing on both sides count as equal; further down, a member missing on one side
  // makes the values unequal.
  EXPECT_TRUE(regex.IsEqual(&other));
  regex.SetPath("r");
  // Setting a path and cloning must both cope with null members.
  EXPECT_NE(regex.Clone(nullptr, nullptr), nullptr);
  regex.SetPattern(std::make_unique<TNyJSONAnsiString>(nullptr, "a"));
  EXPECT_EQ(regex.Pattern->Parent, &regex);
  // SetPattern links the parent at once but leaves the path empty, even though the regex already
  // has one.
  EXPECT_EQ(regex.Pattern->Path(), "");
  // Setting the same path again is enough to name the new member, while an object given its
  // current path leaves its members alone.
  regex.SetPath("r");
  EXPECT_EQ(regex.Pattern->Path(), "r.regex");
  EXPECT_FALSE(regex.IsEqual(&other));
  // A composite that lacks a member cannot be written.
  EXPECT_EQ(ErrorOf([&] { Text(&regex); }), "Invalid value");
  TNyJSONObject object;
  object.AddPair(std::make_unique<TNyJSONPair>(&object, "p", false));  // a pair without value
  EXPECT_EQ(ErrorOf([&] { Text(&object); }), "Invalid value");
}

// The values made of two members: each member has its own word in the path and is found by
// it; a clone and an assignment carry both members, and a different member makes two unequal.
TEST(HxJsonValues, TwoMemberValuesCarryBothMembers) {
  using TMembers = std::array<TNyJSONValue*, 2>;
  // One row per class: the two path words, a maker whose argument changes only the second member,
  // and a function that reads both members as base pointers so that one loop serves all classes.
  struct TCase {
    std::array<const char*, 2> Words;
    std::function<std::unique_ptr<TNyJSONValue>(Int32)> Make;  // the second member varies
    std::function<TMembers(TNyJSONValue*)> Members;
  };
  const TCase cases[] = {
      {{"regex", "options"},
       [](Int32 n) {
         auto r = std::make_unique<TNyJSONRegex>();
         r->SetPattern(std::make_unique<TNyJSONAnsiString>(nullptr, "a"));
         // 1 gives "i" and any other number "m", so Make(1) and Make(2) differ.
         r->SetOptions(std::make_unique<TNyJSONAnsiString>(nullptr, n == 1 ? "i" : "m"));
         return std::unique_ptr<TNyJSONValue>(std::move(r));
       },
       [](TNyJSONValue* v) {
         auto* r = static_cast<TNyJSONRegex*>(v);
         return TMembers{r->Pattern.get(), r->Options.get()};
       }},
      {{"t", "i"},
       [](Int32 n) {
         auto t = std::make_unique<TNyJSONTimestamp>();
         t->SetTime(std::make_unique<TNyJSONInt32>(nullptr, 7));
         t->SetIncrement(std::make_unique<TNyJSONInt32>(nullptr, n));
         return std::unique_ptr<TNyJSONValue>(std::move(t));
       },
       [](TNyJSONValue* v) {
         auto* t = static_cast<TNyJSONTimestamp*>(v);
         return TMembers{t->Time.get(), t->Increment.get()};
       }},
      {{"binary", "type"},
       [](Int32 n) {
         auto b = std::make_unique<TNyJSONBinary>();
         auto data = std::make_unique<TNyJSONBytes>();
         data->SetSize(2);
         b->SetData(std::move(data));
         b->SetSubtype(std::make_unique<TNyJSONInt32>(nullptr, n));
         return std::unique_ptr<TNyJSONValue>(std::move(b));
       },
       [](TNyJSONValue* v) {
         auto* b = static_cast<TNyJSONBinary*>(v);
         return TMembers{b->Data.get(), b->Subtype.get()};
       }},
      {{"ref", "id"},
       [](Int32 n) {
         auto p = std::make_unique<TNyJSONDBPointer>();
         p->SetRef(std::make_unique<TNyJSONAnsiString>(nullptr, "things"));
         auto id = std::make_unique<TNyJSONObjectId>();
         // The braces zero the whole identifier, so only the first byte depends on n.
         TJSONObjectId value{};
         value[0] = Byte(n);
         id->SetValue(value);
         p->SetId(std::move(id));
         return std::unique_ptr<TNyJSONValue>(std::move(p));
       },
       [](TNyJSONValue* v) {
         auto* p = static_cast<TNyJSONDBPointer*>(v);
         return TMembers{p->Ref.get(), p->Id.get()};
       }},
  };
  for (const TCase& c : cases) {
    // The first word is added to failure messages, which tells the rows apart.
    SCOPED_TRACE(c.Words[0]);
    TNyJSONObject object;
    // The members are set before the composite enters the object, so adding the pair has to pass
    // the path down to them.
    object.AddPair(PairOf(&object, "v", c.Make(1)));
    TNyJSONValue* v = object.FindValue("v");
    ASSERT_NE(v, nullptr);
    const TMembers members = c.Members(v);
    for (size_t k = 0; k < 2; ++k) {
      const std::string path = std::string("v.") + c.Words[k];
      EXPECT_EQ(members[k]->Path(), path);
      EXPECT_EQ(members[k]->Parent, v);
      // The lookup must return the very node that the composite holds, not an equal one.
      EXPECT_EQ(object.FindValue(path), members[k]);
    }

    std::unique_ptr<TNyJSONValue> clone = v->Clone(nullptr, nullptr);
    EXPECT_TRUE(clone->IsEqual(v));
    const TMembers copied = c.Members(clone.get());
    for (size_t k = 0; k < 2; ++k) {
      ASSERT_NE(copied[k], nullptr);
      // Different addresses show that the clone owns its own members.
      EXPECT_NE(copied[k], members[k]);
      EXPECT_EQ(copied[k]->Parent, clone.get());
      // The clone has no parent, yet it keeps the paths of the original.
      EXPECT_EQ(copied[k]->Path(), std::string("v.") + c.Words[k]);
    }

    std::unique_ptr<TNyJSONValue> other = c.Make(2);
    // The two differ only in the second member, so a comparison that stopped after the first would
    // fail here.
    EXPECT_FALSE(other->IsEqual(v));
    EXPECT_FALSE(v->IsEqual(other.get()));
    other->Assign(v);
    // The assigned value stands outside the object and never had the path "v", so equality does
    // not depend on paths.
    EXPECT_TRUE(other->IsEqual(v));
  }
}

TEST(HxJsonValues, TreesMayBeFreedOnAnotherThread) {
  // Values come from per-thread slabs; another thread frees them, and the slabs go back.
  for (int round = 0; round < 20; ++round) {
    // The vector is declared outside both threads so that it can pass from one to the other.
    std::vector<std::unique_ptr<TNyJSONValue>> trees;
    std::thread maker([&] {
      for (int i = 0; i < 50; ++i)
        trees.push_back(Parse(R"j({"a":[1,2,3,{"b":"long text value"}]})j"));
    });
    // Joining the maker before the freer starts means the two never touch the vector at once, so
    // no lock is needed.
    maker.join();
    std::thread freer([&] { trees.clear(); });
    freer.join();
  }
  // The main thread must still be able to build and write a tree after the others have ended.
  auto v = Parse(R"j({"still":"fine"})j");
  EXPECT_EQ(Text(v.get()), R"j({"still":"fine"})j");
}

}  // namespace
