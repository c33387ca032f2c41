// Paths of values: what every value reports after building, renames, moves between containers,
// list operations, clones and Assign. The random test checks every value after every step
// against a model that keeps each path as a text of its own and sets it exactly when the tree's
// rules say that a path is set.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "JsonTestUtil.h"
#include "security/json/HxJson_Values.h"

namespace {

// Reads the path and also asks PathEquals about that same text, so each expectation that goes
// through here checks that the two ways of reading a path agree. EXPECT_TRUE does not stop the
// test, so the text is returned even when they differ.
std::string PathOf(const TNyJSONValue* v) {
  const std::string path = v->Path();
  EXPECT_TRUE(v->PathEquals(path));
  return path;
}

// An unchecked static_cast: the caller must already know that the value is an object. The array
// helper below works under the same rule.
TNyJSONObject* AsObject(TNyJSONValue* v) {
  return static_cast<TNyJSONObject*>(v);
}

TNyJSONArray* AsArray(TNyJSONValue* v) {
  return static_cast<TNyJSONArray*>(v);
}

// Builds a pair whose value is set before the pair joins an object. The object passed here is only
// handed to the pair's constructor; the caller still has to call AddPair, and it is AddPair that
// gives the value its path.
std::unique_ptr<TNyJSONPair> PairOf(TNyJSONObject* object, std::string_view name,
                                    std::unique_ptr<TNyJSONValue> value, bool wide = false) {
  auto pair = std::make_unique<TNyJSONPair>(object, name, wide);
  pair->SetValue(std::move(value));
  return pair;
}

// Takes a value out of its pair without freeing it.
std::unique_ptr<TNyJSONValue> TakeValue(TNyJSONPair* pair) {
  // release() empties the slot, so the pair no longer owns the value and the returned pointer is
  // its sole owner.
  return std::unique_ptr<TNyJSONValue>(pair->Value.release());
}

// Runs over both values of Parse's wide flag, since the paths must not depend on it.
TEST(HxJsonPaths, ReadTreesJoinNamesAndIndexes) {
  for (bool wide : {false, true}) {
    auto v = Parse(R"j({"a":{"b":[1,{"c":"x"},[true]]},"d":null,"e":[]})j", wide);
    auto* root = AsObject(v.get());
    EXPECT_EQ(PathOf(root), "");
    // Pairs and their names report an empty path even in a parsed tree; only the values they lead
    // to are given one.
    EXPECT_EQ(PathOf(root->Pairs[0]), "");
    EXPECT_EQ(PathOf(root->Pairs[0]->Name.get()), "");
    EXPECT_EQ(PathOf(root->FindValue("a")), "a");
    EXPECT_EQ(PathOf(root->FindValue("a.b")), "a.b");
    EXPECT_EQ(PathOf(root->FindValue("a.b.0")), "a.b.0");
    EXPECT_EQ(PathOf(root->FindValue("a.b.1.c")), "a.b.1.c");
    EXPECT_EQ(PathOf(root->FindValue("a.b.2.0")), "a.b.2.0");
    EXPECT_EQ(PathOf(root->FindValue("d")), "d");
    EXPECT_EQ(PathOf(root->FindValue("e")), "e");
  }
  // A lone value and a top-level array.
  EXPECT_EQ(PathOf(Parse("5").get()), "");
  auto list = Parse("[[1],{\"k\":2}]");
  EXPECT_EQ(PathOf(AsArray(list.get())->Elements[1]), "1");
  EXPECT_EQ(PathOf(AsObject(AsArray(list.get())->Elements[1])->Pairs[0]->Value.get()), "1.k");
}

// Changes the name in three ways: through SetAsString, by writing the string's field directly, and
// by replacing the name object. None of them may touch the paths already given out.
TEST(HxJsonPaths, RenamedPairsKeepTheirPathsUntilTheObjectIsRepathed) {
  auto v = Parse(R"j({"a":{"b":1}})j");
  auto* root = AsObject(v.get());
  TNyJSONPair* a = root->Pairs[0];
  TNyJSONValue* inner = a->Value.get();
  TNyJSONValue* b = AsObject(inner)->Pairs[0]->Value.get();
  a->Name->SetAsString("z");
  EXPECT_EQ(PathOf(inner), "a");
  EXPECT_EQ(PathOf(b), "a.b");
  static_cast<TNyJSONAnsiString*>(a->Name.get())->Value = "y";
  EXPECT_EQ(PathOf(b), "a.b");
  a->SetName(std::make_unique<TNyJSONAnsiString>(nullptr, "w"));
  EXPECT_EQ(PathOf(b), "a.b");
  // The lookup still answers to "a.b" although the pair is now called "w", because it compares the
  // paths that the values report, and those have not been renewed.
  EXPECT_EQ(root->FindValue("a.b"), b);
  EXPECT_EQ(root->FindValue("w"), inner);  // by the pair's name
  // Repathing reads the names as they are now.
  root->SetPath("r");
  EXPECT_EQ(PathOf(inner), "r.w");
  EXPECT_EQ(PathOf(b), "r.w.b");
  // The same path again changes nothing.
  a->Name->SetAsString("q");
  // The root is already at "r", so SetPath stops there and the new name "q" does not show. Only
  // the change to "" below walks down again and reads it.
  root->SetPath("r");
  EXPECT_EQ(PathOf(b), "r.w.b");
  root->SetPath("");
  EXPECT_EQ(PathOf(b), "q.b");
}

// Both texts come from different splits: "" joined with "a.b", and "a" joined with "b", give
// "a.b".
TEST(HxJsonPaths, ARenameThatGivesTheSameTextStopsAtTheValue) {
  // Pair "a.b" at the root and pair "b" under "a" read the same: the value is not repathed, so
  // what lies below it keeps its own paths.
  TNyJSONObject root;
  auto inner = std::make_unique<TNyJSONObject>(&root);
  TNyJSONObject* object = inner.get();
  object->AddPair(PairOf(object, "x", std::make_unique<TNyJSONInt32>(nullptr, 1)));
  root.AddPair(PairOf(&root, "a.b", std::move(inner)));
  TNyJSONValue* x = object->Pairs[0]->Value.get();
  EXPECT_EQ(PathOf(x), "a.b.x");
  // A marker: if the later SetPath went below the object, it would overwrite "kept" with "a.b.x".
  x->SetPath("kept");
  root.Pairs[0]->Name->SetAsString("b");
  root.SetPath("a");
  EXPECT_EQ(PathOf(object), "a.b");
  EXPECT_EQ(PathOf(x), "kept");
  // Now the object's text changes from "a.b" to "c.b", so the walk goes on and replaces the
  // marker.
  root.SetPath("c");
  EXPECT_EQ(PathOf(object), "c.b");
  EXPECT_EQ(PathOf(x), "c.b.x");
}

// A value's path has to outlive the containers it was derived from, so the values are taken out in
// three ways and read only after the tree has been destroyed at the end of the inner block.
TEST(HxJsonPaths, ValuesTakenOutKeepTheirPathsAfterTheTreeIsGone) {
  std::unique_ptr<TNyJSONValue> taken, extracted;
  std::unique_ptr<TNyJSONPair> pair;
  {
    auto v = Parse(R"j({"a":{"b":[1,2,{"c":3}]},"p":{"q":4}})j");
    auto* root = AsObject(v.get());
    TNyJSONArray* b = AsArray(root->FindValue("a.b"));
    // An element extracted from its list.
    TNyJSONValue* third = b->Elements[2];
    // Extract gives the element up without freeing it, so the unique_ptr on the next line must
    // take it over. The elements left behind are not renumbered.
    b->Elements.Extract(third);
    extracted.reset(third);
    // A value moved out of its pair.
    taken = TakeValue(AsObject(root->FindValue("a"))->Pairs[0]);
    // A pair extracted from its object.
    pair.reset(root->Pairs[1]);
    root->Pairs.Extract(pair.get());
  }
  EXPECT_EQ(PathOf(extracted.get()), "a.b.2");
  EXPECT_EQ(PathOf(AsObject(extracted.get())->Pairs[0]->Value.get()), "a.b.2.c");
  EXPECT_EQ(PathOf(taken.get()), "a.b");
  EXPECT_EQ(PathOf(AsArray(taken.get())->Elements[0]), "a.b.0");
  EXPECT_EQ(PathOf(pair->Value.get()), "p");
  EXPECT_EQ(PathOf(AsObject(pair->Value.get())->Pairs[0]->Value.get()), "p.q");
  // Placed in another container, they take its paths.
  TNyJSONObject other;
  other.SetPath("o");
  other.AddPair(std::move(pair));
  EXPECT_EQ(PathOf(other.Pairs[0]->Value.get()), "o.p");
  EXPECT_EQ(PathOf(AsObject(other.Pairs[0]->Value.get())->Pairs[0]->Value.get()), "o.p.q");
  TNyJSONArray list;
  // The list has an empty path, so its members get the bare index: "a.b.2" becomes "0", and the
  // value below it goes from "a.b.2.c" to "0.c".
  list.AddElement(std::move(extracted));
  list.AddElement(std::move(taken));
  EXPECT_EQ(PathOf(list.Elements[0]), "0");
  EXPECT_EQ(PathOf(AsObject(list.Elements[0])->Pairs[0]->Value.get()), "0.c");
  EXPECT_EQ(PathOf(AsArray(list.Elements[1])->Elements[1]), "1.1");
}

// Handing a value from one owner to another is not a placement: the path stays that of the old
// position until AddPair, AddElement or SetPath gives a new one.
TEST(HxJsonPaths, SlotsHandValuesOverWithTheirPaths) {
  auto v = Parse(R"j({"a":{"x":[1]},"b":{"y":2},"c":3})j");
  auto* root = AsObject(v.get());
  TNyJSONPair* a = root->Pairs[0];
  TNyJSONPair* b = root->Pairs[1];
  TNyJSONPair* c = root->Pairs[2];
  // Moved into a unique_ptr, from one slot into another, or swapped.
  std::unique_ptr<TNyJSONValue> x = std::move(AsObject(a->Value.get())->Pairs[0]->Value);
  EXPECT_EQ(AsObject(a->Value.get())->Pairs[0]->Value, nullptr);
  EXPECT_EQ(PathOf(x.get()), "a.x");
  EXPECT_EQ(PathOf(AsArray(x.get())->Elements[0]), "a.x.0");
  // Pair "c" now holds a value that reads "b". Its former value 3 is replaced, and the slot of "b"
  // is left empty.
  c->Value = std::move(b->Value);
  EXPECT_EQ(b->Value, nullptr);
  EXPECT_EQ(PathOf(c->Value.get()), "b");
  EXPECT_EQ(PathOf(AsObject(c->Value.get())->Pairs[0]->Value.get()), "b.y");
  std::swap(a->Value, c->Value);
  EXPECT_EQ(PathOf(a->Value.get()), "b");
  EXPECT_EQ(PathOf(c->Value.get()), "a");
  // The tree is freed while x still owns the array taken from it, so the path read next cannot
  // depend on the tree.
  v.reset();
  EXPECT_EQ(PathOf(x.get()), "a.x");
  // A slot set from a unique_ptr, and emptied.
  TNyJSONPair p(nullptr, "p", false);
  p.Value = std::move(x);
  EXPECT_EQ(PathOf(p.Value.get()), "a.x");
  p.Value = nullptr;
  EXPECT_FALSE(p.Value);
}

TEST(HxJsonPaths, ListOperationsWithoutRepathKeepThePaths) {
  auto v = Parse("[10,11,12,13]");
  TNyJSONArray* a = AsArray(v.get());
  a->SetPath("p");
  TNyJSONValue* e0 = a->Elements[0];
  TNyJSONValue* e3 = a->Elements[3];
  a->Elements.Exchange(0, 3);
  EXPECT_EQ(PathOf(a->Elements[0]), "p.3");
  EXPECT_EQ(PathOf(a->Elements[3]), "p.0");
  a->Elements.Move(1, 2);
  EXPECT_EQ(PathOf(a->Elements[1]), "p.2");
  // An element added straight to the list keeps the path it has.
  auto loose = std::make_unique<TNyJSONInt32>(nullptr, 7);
  loose->SetPath("own");
  // Insert is called on the list and not on the array, so no path is joined. The order is now own,
  // p.3, p.2, p.1, p.0.
  a->Elements.Insert(0, loose.release());
  EXPECT_EQ(PathOf(a->Elements[0]), "own");
  EXPECT_EQ(PathOf(e0), "p.0");
  // RemoveElement gives the elements after the removed one their indexes as they stand.
  a->RemoveElement(a->Elements[2]);
  // Position 2, which read p.2, is gone. The two elements behind it moved to positions 2 and 3 and
  // became p.2 and p.3, while those before it were left alone. That is why p.3 now appears twice,
  // at positions 1 and 3.
  ASSERT_EQ(a->Elements.Count(), 4);
  EXPECT_EQ(PathOf(a->Elements[0]), "own");
  EXPECT_EQ(PathOf(a->Elements[1]), "p.3");
  EXPECT_EQ(PathOf(a->Elements[2]), "p.2");
  EXPECT_EQ(PathOf(a->Elements[3]), "p.3");
  EXPECT_EQ(a->Elements[3], e0);
  EXPECT_EQ(a->Elements[1], e3);
  // A new path for the array repaths every element by position.
  a->SetPath("q");
  for (int i = 0; i < a->Elements.Count(); ++i)
    EXPECT_EQ(PathOf(a->Elements[i]), "q." + std::to_string(i));
}

// SetValue only fills the slot. A value gets its path when its pair is added with the value in it,
// or when the object's path changes later.
TEST(HxJsonPaths, AValueSetIntoAPairLaterKeepsItsPath) {
  TNyJSONObject root;
  root.AddPair(std::make_unique<TNyJSONPair>(&root, "a", false));
  EXPECT_EQ(root.Pairs[0]->Value, nullptr);
  root.Pairs[0]->SetValue(std::make_unique<TNyJSONInt32>(nullptr, 1));
  EXPECT_EQ(PathOf(root.Pairs[0]->Value.get()), "");
  // The object's path changes from "" to "r", which reaches the value that was set late.
  root.SetPath("r");
  EXPECT_EQ(PathOf(root.Pairs[0]->Value.get()), "r.a");
  // A replaced value: the new one keeps its path too.
  auto other = std::make_unique<TNyJSONArray>();
  other->AddElement(std::make_unique<TNyJSONNull>());
  root.Pairs[0]->SetValue(std::move(other));
  EXPECT_EQ(PathOf(root.Pairs[0]->Value.get()), "");
  // The element got "0" from its own array before the array was put into the pair, and SetValue
  // changed neither of them.
  EXPECT_EQ(PathOf(AsArray(root.Pairs[0]->Value.get())->Elements[0]), "0");
}

TEST(HxJsonPaths, ClonesTakeThePathOfTheOriginalAndDeriveTheRest) {
  auto v = Parse(R"j({"a":[1,{"b":{"c":2}}],"r":{"$regex":"x","$options":"i"},)j"
                 R"j("k":{"$code":"f()","$scope":{"y":[null]}}})j");
  // Marks one value and one pair by hand. The clone must drop the mark on the value, which is
  // derived anew, but keep the mark on the pair, because a pair's path is copied and never
  // derived.
  auto* root = AsObject(v.get());
  // An explicit path deep inside is not copied: the clone derives it.
  root->FindValue("a.1.b.c")->SetPath("kept");
  root->Pairs[0]->SetPath("pair");
  TNyJSONValue* sub = root->FindValue("a.1");
  std::unique_ptr<TNyJSONValue> copy = sub->Clone(nullptr, nullptr);
  EXPECT_EQ(PathOf(copy.get()), "a.1");
  EXPECT_EQ(PathOf(AsObject(copy.get())->Pairs[0]->Value.get()), "a.1.b");
  EXPECT_EQ(PathOf(AsObject(AsObject(copy.get())->Pairs[0]->Value.get())->Pairs[0]->Value.get()),
            "a.1.b.c");
  std::unique_ptr<TNyJSONValue> all = v->Clone(nullptr, nullptr);
  auto* c = AsObject(all.get());
  EXPECT_EQ(PathOf(c->Pairs[0]), "pair");
  EXPECT_EQ(PathOf(c->FindValue("a.1.b.c")), "a.1.b.c");
  // The members of a composite are joined under fixed names without the dollar sign: "regex" and
  // "scope", not "$regex" and "$scope".
  EXPECT_EQ(PathOf(c->FindValue("r.regex")), "r.regex");
  EXPECT_EQ(PathOf(c->FindValue("k.scope")), "k.scope");
  EXPECT_EQ(PathOf(c->FindValue("k.scope.y.0")), "k.scope.y.0");
  // Placed somewhere, a clone takes that place's paths.
  TNyJSONObject holder;
  holder.SetPath("h");
  holder.AddPair(PairOf(&holder, "s", std::move(copy)));
  TNyJSONValue* placed = holder.Pairs[0]->Value.get();
  EXPECT_EQ(PathOf(placed), "h.s");
  EXPECT_EQ(PathOf(AsObject(placed)->Pairs[0]->Value.get()), "h.s.b");
}

// The target first takes the source's own path, which repaths everything below it, and then the
// matching members take the paths of their counterparts.
TEST(HxJsonPaths, AssignCopiesThePathsOfTheSource) {
  auto target = Parse(R"j({"a":{"x":1},"b":[1,2]})j");
  auto source = Parse(R"j({"A":{"x":5},"b":[7]})j");
  AsObject(source.get())->SetPath("s");
  target->Assign(source.get());
  auto* t = AsObject(target.get());
  EXPECT_EQ(PathOf(t), "s");
  // Pairs match by name ignoring case: "a" takes the path of "A".
  EXPECT_EQ(PathOf(t->Pairs[0]->Value.get()), "s.A");
  EXPECT_EQ(PathOf(AsObject(t->Pairs[0]->Value.get())->Pairs[0]->Value.get()), "s.A.x");
  EXPECT_EQ(PathOf(AsArray(t->Pairs[1]->Value.get())->Elements[0]), "s.b.0");
  // Element 1 has no counterpart: it was repathed when the object's path changed.
  EXPECT_EQ(PathOf(AsArray(t->Pairs[1]->Value.get())->Elements[1]), "s.b.1");
  // A subtree assigned from elsewhere takes the other place's paths.
  auto other = Parse(R"j({"deep":{"in":{"x":9}}})j");
  TNyJSONValue* a = t->Pairs[0]->Value.get();
  a->Assign(AsObject(other.get())->FindValue("deep.in"));
  EXPECT_EQ(PathOf(a), "deep.in");
  EXPECT_EQ(PathOf(AsObject(a)->Pairs[0]->Value.get()), "deep.in.x");
  // The object already reads "s", so SetPath returns at once and the path taken from the other
  // tree survives.
  t->SetPath("s");
  EXPECT_EQ(PathOf(a), "deep.in");
  // The pair took the source's name "A" with its contents.
  t->SetPath("");
  EXPECT_EQ(PathOf(a), "A");
  EXPECT_EQ(PathOf(AsObject(a)->Pairs[0]->Value.get()), "A.x");
}

TEST(HxJsonPaths, CompositeMembersFollowEveryPathOfTheirValue) {
  TNyJSONObject root;
  auto regex = std::make_unique<TNyJSONRegex>(&root);
  TNyJSONRegex* r = regex.get();
  r->SetPattern(std::make_unique<TNyJSONAnsiString>(nullptr, "p"));
  r->SetOptions(std::make_unique<TNyJSONAnsiString>(nullptr, "i"));
  // The setters of a composite give no path to the member. It is derived once the regex itself is
  // placed or given a path.
  EXPECT_EQ(PathOf(r->Pattern.get()), "");
  root.AddPair(PairOf(&root, "re", std::move(regex)));
  EXPECT_EQ(PathOf(r->Pattern.get()), "re.regex");
  r->Pattern->SetPath("mine");
  // The same path again still reaches the members of a composite.
  r->SetPath("re");
  EXPECT_EQ(PathOf(r->Pattern.get()), "re.regex");
  r->Options->SetPath("mine");
  // The root's path is already empty, so the call ends at the root and never reaches the regex;
  // the mark on the options stays. The change to "x" below does reach it.
  root.SetPath("");
  EXPECT_EQ(PathOf(r->Options.get()), "mine");
  root.SetPath("x");
  EXPECT_EQ(PathOf(r->Options.get()), "x.re.options");
  // A member taken out keeps its path.
  std::unique_ptr<TNyJSONString> pattern(r->Pattern.release());
  // The pattern no longer belongs to the regex, so the walk to "y" passes it by, and setting it
  // back does not renew its path either.
  root.SetPath("y");
  EXPECT_EQ(PathOf(pattern.get()), "x.re.regex");
  r->SetPattern(std::move(pattern));
  EXPECT_EQ(PathOf(r->Pattern.get()), "x.re.regex");
}

TEST(HxJsonPaths, FindValueMatchesDerivedAndStoredPaths) {
  auto v = Parse(R"j({"a":{"b":[0,{"c":1}]},"z":2})j");
  auto* root = AsObject(v.get());
  TNyJSONValue* c = root->FindValue("A.B.1.C");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(PathOf(c), "a.b.1.c");
  // An explicit path replaces the derived one for lookups too: the value is no longer found at its
  // position in the tree, only by the new text or by the name of its pair.
  c->SetPath("elsewhere");
  EXPECT_EQ(root->FindValue("a.b.1.c"), nullptr);
  EXPECT_EQ(root->FindValue("ELSEWHERE"), c);
  EXPECT_EQ(root->FindValue("C"), c);  // by the pair's name
  EXPECT_EQ(root->FindValue("a.b.1"), AsArray(root->FindValue("a.b"))->Elements[1]);
  // Misses give nullptr: an index past the end, a step below a number, and a trailing dot.
  EXPECT_EQ(root->FindValue("a.b.2"), nullptr);
  EXPECT_EQ(root->FindValue("a.b.1.c.d"), nullptr);
  EXPECT_EQ(root->FindValue("a."), nullptr);
}

// ---- the random test ----

struct TRng {
  // The state must not start at zero, since shifts and xors of zero give zero forever. The test
  // seeds it with a nonzero product for each run.
  UInt64 s;
  // Gives a number from 0 to n - 1. n must not be zero because of the modulo, so callers check for
  // empty lists first.
  unsigned Next(unsigned n) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<unsigned>(s % n);
  }
};

// Composites differ from objects and arrays in one rule: setting the path they already have still
// reaches their members. The last three tags have no case in ForMembers, so for them only the
// value's own path is concerned.
bool IsComposite(const TNyJSONValue* v) {
  switch (v->Tag) {
    case jtJavaCode:
    case jtJavaScopeCode:
    case jtRegex:
    case jtTimestamp:
    case jtBinary:
    case jtDBPointer:
      return true;
    default:
      return false;
  }
}

// The members of a value with the names their paths are joined with (empty for pairs and
// names, which get no path from the value that holds them).
// Renamed: names that the model knows to be changed before the tree has them.
using TRenamed = std::unordered_map<const TNyJSONPair*, std::string>;
void ForMembers(TNyJSONValue* v, const std::function<void(TNyJSONValue*, const std::string&)>& f,
                const TRenamed* renamed = nullptr) {
  switch (v->Tag) {
    case jtObject: {
      auto* o = AsObject(v);
      for (int i = 0; i < o->Pairs.Count(); ++i) {
        TNyJSONPair* p = o->Pairs[i];
        // A pair can stand without a value, so it is skipped and the callback is not given a null
        // from an object.
        if (!p->Value) continue;
        // Without a map the iterator is default-constructed and must not be compared; the test of
        // renamed on the next line comes first for that reason.
        auto it = renamed ? renamed->find(p) : TRenamed::const_iterator();
        f(p->Value.get(), renamed && it != renamed->end() ? it->second : p->GetName());
      }
      break;
    }
    case jtArray: {
      auto* a = AsArray(v);
      for (int i = 0; i < a->Elements.Count(); ++i) f(a->Elements[i], std::to_string(i));
      break;
    }
    // The order of the calls matters here and for the regex: Clone, Assign and Accepts collect the
    // members of two values and match them by position.
    case jtJavaScopeCode: {
      auto* c = static_cast<TNyJSONJavaScopeCode*>(v);
      if (c->Code) f(c->Code.get(), "code");
      if (c->Scope) f(c->Scope.get(), "scope");
      break;
    }
    case jtJavaCode: {
      auto* c = static_cast<TNyJSONJavaCode*>(v);
      if (c->Code) f(c->Code.get(), "code");
      break;
    }
    case jtRegex: {
      auto* r = static_cast<TNyJSONRegex*>(v);
      if (r->Pattern) f(r->Pattern.get(), "regex");
      if (r->Options) f(r->Options.get(), "options");
      break;
    }
    default:
      break;
  }
}

// Every value of a tree: containers, pairs, names, members.
void ForAll(TNyJSONValue* v, const std::function<void(TNyJSONValue*)>& f) {
  // The value comes before what lies below it, and nothing is visited twice.
  f(v);
  if (v->Tag == jtPair) {
    auto* p = static_cast<TNyJSONPair*>(v);
    if (p->Name) ForAll(p->Name.get(), f);
    if (p->Value) ForAll(p->Value.get(), f);
    return;
  }
  // Goes through the pairs themselves, so that pairs and names are visited too. ForMembers would
  // lead straight to the values.
  if (v->Tag == jtObject) {
    auto* o = AsObject(v);
    for (int i = 0; i < o->Pairs.Count(); ++i) ForAll(o->Pairs[i], f);
    return;
  }
  ForMembers(v, [&](TNyJSONValue* m, const std::string&) { ForAll(m, f); });
}

// An empty container path adds no dot, so "" and "a" give "a", while "a" and "0" give "a.0". An
// empty name below a nonempty path leaves a trailing dot: "a" and "" give "a.".
std::string Join(const std::string& container, const std::string& name) {
  return container.empty() ? name : container + "." + name;
}

// The paths as texts of their own, set by the rules of the tree.
struct TModel {
  // Keyed by address, so an entry has to be erased before its value is freed. operator[] creates
  // an empty text for a value it does not know, whereas Check uses find and so notices a missing
  // entry.
  std::unordered_map<const TNyJSONValue*, std::string> paths;
  TRenamed renamed;  // during Assign: the names pairs have taken

  void Fresh(TNyJSONValue* v) {
    ForAll(v, [&](TNyJSONValue* x) { paths[x] = ""; });
  }

  void SetPath(TNyJSONValue* v, const std::string& text) {
    // Only objects and arrays stop when the text is unchanged. Stopping matters: members with
    // explicit paths or renamed pairs keep their old texts, just as in the tree.
    if ((v->Tag == jtObject || v->Tag == jtArray) && paths[v] == text) return;
    paths[v] = text;
    // A path set on a pair stays with the pair; its name and value do not get one from it.
    if (v->Tag == jtPair) return;
    ForMembers(
        v, [&](TNyJSONValue* m, const std::string& name) { SetPath(m, Join(text, name)); },
        &renamed);
  }

  // A member placed by AddPair or AddElement.
  void Place(TNyJSONValue* container, TNyJSONValue* m, const std::string& name) {
    const std::string text = Join(paths[container], name);
    // Equal text ends the placement for all but composites, whose members may carry paths of their
    // own that have to be derived again.
    if (!IsComposite(m) && m->Tag != jtPair && paths[m] == text) return;
    SetPath(m, text);
  }

  // A parsed tree: every member placed under its container.
  void Read(TNyJSONValue* v) {
    Fresh(v);
    Derive(v);
  }
  // Works from the top down with no stop on equal text. The member's path is written before the
  // descent, so each join reads a finished container path: "a", then "a.1", then "a.1.b".
  void Derive(TNyJSONValue* v) {
    ForMembers(v, [&](TNyJSONValue* m, const std::string& name) {
      paths[m] = Join(paths[v], name);
      Derive(m);
    });
  }

  // The copy made by Clone, step by step as the copy is built.
  void Clone(TNyJSONValue* source, TNyJSONValue* copy) {
    paths[copy] = "";
    switch (copy->Tag) {
      case jtObject: {
        auto* s = AsObject(source);
        auto* c = AsObject(copy);
        for (int i = 0; i < c->Pairs.Count(); ++i) {
          TNyJSONPair* cp = c->Pairs[i];
          TNyJSONPair* sp = s->Pairs[i];
          paths[cp] = "";
          if (cp->Name) Clone(sp->Name.get(), cp->Name.get());
          if (cp->Value) Clone(sp->Value.get(), cp->Value.get());
          paths[cp] = paths[sp];
          // The copied object still has an empty path at this point, so its members first get
          // texts relative to it, such as "b" and "b.c".
          if (cp->Value) Place(c, cp->Value.get(), cp->GetName());
        }
        break;
      }
      case jtArray: {
        auto* s = AsArray(source);
        auto* c = AsArray(copy);
        for (int i = 0; i < c->Elements.Count(); ++i) {
          Clone(s->Elements[i], c->Elements[i]);
          Place(c, c->Elements[i], std::to_string(i));
        }
        break;
      }
      default: {
        // Composite members are cloned, then set through the setters or directly.
        std::vector<TNyJSONValue*> sm, cm;
        ForMembers(source, [&](TNyJSONValue* m, const std::string&) { sm.push_back(m); });
        ForMembers(copy, [&](TNyJSONValue* m, const std::string&) { cm.push_back(m); });
        // Relies on the copy having the same members as the source. They are not placed here; the
        // SetPath at the end derives their paths, since it does not stop at composites.
        for (size_t i = 0; i < cm.size(); ++i) Clone(sm[i], cm[i]);
        break;
      }
    }
    // Comes last, so it repaths what was built below. For a source at "a.1" holding {"b":{"c":2}},
    // the relative "b" and "b.c" become "a.1.b" and "a.1.b.c". If the source's path is empty, an
    // object or array stops here and its members keep the relative texts.
    SetPath(copy, paths[source]);
  }

  // Assign, for trees that Accepts says it works on.
  void Assign(TNyJSONValue* t, TNyJSONValue* s) {
    // Goes before the members, so that pairs and elements without a counterpart end up with paths
    // derived from the new one; the others are overwritten below.
    SetPath(t, paths[s]);
    switch (t->Tag) {
      case jtObject:
        for (int i = 0; i < AsObject(t)->Pairs.Count(); ++i) {
          TNyJSONPair* p = AsObject(t)->Pairs[i];
          // Looks the pair up by the name it has before the assignment, so the model has to run
          // before the tree does.
          if (TNyJSONPair* other = AsObject(s)->FindPair(p->GetName())) Assign(p, other);
        }
        break;
      case jtPair: {
        auto* p = static_cast<TNyJSONPair*>(t);
        auto* o = static_cast<TNyJSONPair*>(s);
        if (p->Name && o->Name) {
          Assign(p->Name.get(), o->Name.get());
          // The tree still holds the old name while the model runs. A later SetPath in the same
          // Assign, such as the one that ends a composite, must join with the new name, and finds
          // it in this map.
          renamed[p] = o->GetName();
        }
        if (p->Value && o->Value) Assign(p->Value.get(), o->Value.get());
        break;
      }
      case jtArray: {
        // Only the common length is assigned; further elements of the target stay, with the paths
        // the SetPath above gave them.
        const int n = std::min(AsArray(t)->Elements.Count(), AsArray(s)->Elements.Count());
        for (int i = 0; i < n; ++i) Assign(AsArray(t)->Elements[i], AsArray(s)->Elements[i]);
        break;
      }
      default:
        if (IsComposite(t)) {
          std::vector<TNyJSONValue*> tm, sm;
          ForMembers(t, [&](TNyJSONValue* m, const std::string&) { tm.push_back(m); });
          ForMembers(s, [&](TNyJSONValue* m, const std::string&) { sm.push_back(m); });
          for (size_t i = 0; i < tm.size() && i < sm.size(); ++i) Assign(tm[i], sm[i]);
          // A composite is repathed after its members were assigned, so they end up with derived
          // paths. If the source reads "re" and its pattern "mine", the target's pattern is "mine"
          // for a moment and then "re.regex".
          SetPath(t, paths[s]);
        }
        break;
    }
  }

  // Whether Assign of t from s raises nowhere (the classes it meets fit).
  static bool Accepts(TNyJSONValue* t, TNyJSONValue* s) {
    // Numbers are tested inside the string branch: a number takes only a number, while another
    // string takes any string. This must come before the comparison of exact classes, which would
    // refuse such mixes.
    if (Is<TNyJSONString>(t))
      return Is<TNyJSONNumber>(t) ? Is<TNyJSONNumber>(s) : Is<TNyJSONString>(s);
    if (Is<TNyJSONNull>(t)) return true;
    if (t->ClassType() != s->ClassType()) return false;
    bool ok = true;
    switch (t->Tag) {
      case jtObject:
        for (int i = 0; i < AsObject(t)->Pairs.Count(); ++i) {
          TNyJSONPair* p = AsObject(t)->Pairs[i];
          // Follows the same matches as Assign: pairs found by name, and elements and members up
          // to the common count. A change to the walk in one has to be made in the other.
          if (TNyJSONPair* other = AsObject(s)->FindPair(p->GetName()))
            ok = ok && Accepts(p, other);
        }
        return ok;
      case jtPair: {
        auto* p = static_cast<TNyJSONPair*>(t);
        auto* o = static_cast<TNyJSONPair*>(s);
        // With either value missing nothing is assigned below the pair, so it fits whatever the
        // other side holds.
        return !(p->Value && o->Value) || Accepts(p->Value.get(), o->Value.get());
      }
      case jtArray: {
        const int n = std::min(AsArray(t)->Elements.Count(), AsArray(s)->Elements.Count());
        for (int i = 0; i < n; ++i)
          ok = ok && Accepts(AsArray(t)->Elements[i], AsArray(s)->Elements[i]);
        return ok;
      }
      default: {
        std::vector<TNyJSONValue*> tm, sm;
        ForMembers(t, [&](TNyJSONValue* m, const std::string&) { tm.push_back(m); });
        ForMembers(s, [&](TNyJSONValue* m, const std::string&) { sm.push_back(m); });
        for (size_t i = 0; i < tm.size() && i < sm.size(); ++i) ok = ok && Accepts(tm[i], sm[i]);
        return ok;
      }
    }
  }
};

// Chosen to collide: "a.b" reads like "b" under "a", "B" and "b" differ only in case, which the
// lookup of pairs ignores, and the empty name gives either no text or a trailing dot.
const char* const kNames[] = {"a", "b", "c", "a.b", "", "B", "x1"};

struct TWorld {
  TRng rng;
  TModel model;
  // Together with the free pairs, the roots own every value the test knows; All finds values only
  // through these two lists.
  std::vector<std::unique_ptr<TNyJSONValue>> roots;  // free-standing values and trees
  std::vector<std::unique_ptr<TNyJSONPair>> pairs;   // free-standing pairs

  explicit TWorld(UInt64 seed) : rng{seed} {}

  std::string Name() { return kNames[rng.Next(sizeof kNames / sizeof *kNames)]; }

  // Builds a random tree with the real AddPair, AddElement and setters and does not tell the
  // model; Make does that afterwards.
  std::unique_ptr<TNyJSONValue> NewValue(int depth) {
    std::unique_ptr<TNyJSONValue> v;
    // Below depth 2 only the three plain cases can be drawn, which ends the recursion.
    switch (depth > 2 ? rng.Next(3) : rng.Next(8)) {
      case 0:
        v = std::make_unique<TNyJSONInt32>(nullptr, 1);
        break;
      case 1:
        v = std::make_unique<TNyJSONAnsiString>(nullptr, "s");
        break;
      case 2:
        v = std::make_unique<TNyJSONNull>();
        break;
      case 3:
      case 4: {
        auto o = std::make_unique<TNyJSONObject>();
        for (unsigned i = 0, n = rng.Next(3); i < n; ++i)
          o->AddPair(PairOf(o.get(), Name(), NewValue(depth + 1), rng.Next(4) == 0));
        v = std::move(o);
        break;
      }
      case 5:
      case 6: {
        auto a = std::make_unique<TNyJSONArray>();
        for (unsigned i = 0, n = rng.Next(3); i < n; ++i) a->AddElement(NewValue(depth + 1));
        v = std::move(a);
        break;
      }
      default:
        if (rng.Next(2)) {
          auto r = std::make_unique<TNyJSONRegex>();
          r->SetPattern(std::make_unique<TNyJSONAnsiString>(nullptr, "p"));
          r->SetOptions(std::make_unique<TNyJSONAnsiString>(nullptr, "o"));
          v = std::move(r);
        } else {
          auto c = std::make_unique<TNyJSONJavaScopeCode>();
          c->SetCode(std::make_unique<TNyJSONAnsiString>(nullptr, "f"));
          auto scope = std::make_unique<TNyJSONObject>(c.get());
          scope->AddPair(PairOf(scope.get(), Name(), NewValue(depth + 1)));
          // The scope is put into the field directly, while the code above goes through its
          // setter; neither way gives the member a path.
          c->Scope = std::move(scope);
          v = std::move(c);
        }
        break;
    }
    return v;
  }

  // A new value with the model told how it was built.
  std::unique_ptr<TNyJSONValue> Make() {
    // Built bottom-up, then placed once more from the top, as the adds did.
    std::unique_ptr<TNyJSONValue> v = NewValue(0);
    // Every value needs an entry before Replay, which then reads and rewrites them.
    model.Fresh(v.get());
    Replay(v.get());
    return v;
  }
  void Replay(TNyJSONValue* v) {
    // Members are finished before they are placed, because NewValue fills an inner container
    // before adding it to the outer one. Members of composites are replayed inside but not placed,
    // as no setter gives them a path.
    ForMembers(v, [&](TNyJSONValue* m, const std::string&) { Replay(m); });
    if (v->Tag == jtObject || v->Tag == jtArray)
      ForMembers(v, [&](TNyJSONValue* m, const std::string& name) { model.Place(v, m, name); });
  }

  // The pointers hold only until the next edit, so the list is built anew each time it is needed.
  std::vector<TNyJSONValue*> All() {
    std::vector<TNyJSONValue*> all;
    for (auto& r : roots) ForAll(r.get(), [&](TNyJSONValue* v) { all.push_back(v); });
    for (auto& p : pairs) ForAll(p.get(), [&](TNyJSONValue* v) { all.push_back(v); });
    return all;
  }

  // The tag has to belong to T, since the cast is not checked.
  template <class T>
  std::vector<T*> AllOf(TNyJSONTag tag) {
    std::vector<T*> found;
    for (TNyJSONValue* v : All())
      if (v->Tag == tag) found.push_back(static_cast<T*>(v));
    return found;
  }

  // Returns nullptr for an empty list without drawing a number, as Next must not be called with
  // zero. Callers leave the step idle in that case.
  template <class T>
  T* Pick(const std::vector<T*>& from) {
    return from.empty() ? nullptr : from[rng.Next(static_cast<unsigned>(from.size()))];
  }

  // Forgets a value that is about to be freed.
  void Forget(TNyJSONValue* v) {
    // Has to run while the value is alive, because it walks the tree to find every entry to erase.
    ForAll(v, [&](TNyJSONValue* x) { model.paths.erase(x); });
  }

  // Draws one edit and makes it on the tree and, where the rules say that paths change, on the
  // model. A step whose conditions are not met does nothing. Edits that leave the model alone are
  // checks as well: they claim that no path changes.
  void Step() {
    switch (rng.Next(14)) {
      case 0:
        if (roots.size() < 6) roots.push_back(Make());
        break;
      case 1: {  // parse a text
        if (roots.size() >= 6) break;
        roots.push_back(
            Parse(R"j({"a":[1,{"b":[2]}],"c":{"d":{"e":null}},"a.b":[]})j", rng.Next(2) == 0));
        model.Read(roots.back().get());
        break;
      }
      case 2: {  // a root into an object, through a new pair
        auto* o = Pick(AllOf<TNyJSONObject>(jtObject));
        if (!o || roots.empty()) break;
        const unsigned i = rng.Next(static_cast<unsigned>(roots.size()));
        bool inside = false;
        // A root may contain the chosen object. Moving it there would make the tree own itself, so
        // such a draw is dropped.
        ForAll(roots[i].get(), [&](TNyJSONValue* x) { inside = inside || x == o; });
        if (inside) break;
        auto pair = std::make_unique<TNyJSONPair>(o, Name(), rng.Next(3) == 0);
        // Must come before SetValue: at this point only the pair and its name are there to be
        // reset. Afterwards it would also clear the paths that the root brings along.
        model.Fresh(pair.get());
        pair->SetValue(std::move(roots[i]));
        roots.erase(roots.begin() + i);
        TNyJSONPair* p = pair.get();
        o->AddPair(std::move(pair));
        model.Place(o, p->Value.get(), p->GetName());
        break;
      }
      case 3: {  // a root into an array
        auto* a = Pick(AllOf<TNyJSONArray>(jtArray));
        if (!a || roots.empty()) break;
        const unsigned i = rng.Next(static_cast<unsigned>(roots.size()));
        bool inside = false;
        ForAll(roots[i].get(), [&](TNyJSONValue* x) { inside = inside || x == a; });
        if (inside) break;
        // The plain pointer is taken before the move empties the slot, since the model needs it
        // afterwards.
        TNyJSONValue* v = roots[i].get();
        const int index = a->AddElement(std::move(roots[i]));
        roots.erase(roots.begin() + i);
        model.Place(a, v, std::to_string(index));
        break;
      }
      case 4: {  // a free pair into an object
        auto* o = Pick(AllOf<TNyJSONObject>(jtObject));
        if (!o || pairs.empty()) break;
        const unsigned i = rng.Next(static_cast<unsigned>(pairs.size()));
        bool inside = false;
        ForAll(pairs[i].get(), [&](TNyJSONValue* x) { inside = inside || x == o; });
        if (inside) break;
        TNyJSONPair* p = pairs[i].get();
        o->AddPair(std::move(pairs[i]));
        pairs.erase(pairs.begin() + i);
        // Only the value gets a path from the object; the pair's own path stays, and an empty pair
        // changes nothing in the model.
        if (p->Value) model.Place(o, p->Value.get(), p->GetName());
        break;
      }
      case 5: {  // a pair out of its object
        auto* o = Pick(AllOf<TNyJSONObject>(jtObject));
        if (!o || o->Pairs.Count() == 0) break;
        TNyJSONPair* p = o->Pairs[static_cast<int>(rng.Next(o->Pairs.Count()))];
        if (rng.Next(3) == 0) {
          // The model forgets the pair first because RemovePair frees it. Extract below keeps it
          // alive, with all its paths, as a free pair.
          Forget(p);
          o->RemovePair(p);
        } else {
          o->Pairs.Extract(p);
          pairs.emplace_back(p);
        }
        break;
      }
      case 6: {  // an element out of its array
        auto* a = Pick(AllOf<TNyJSONArray>(jtArray));
        if (!a || a->Elements.Count() == 0) break;
        const int index = static_cast<int>(rng.Next(a->Elements.Count()));
        TNyJSONValue* e = a->Elements[index];
        if (rng.Next(2)) {
          Forget(e);
          a->RemoveElement(e);
          // Starts at the removed position, as the elements before it keep their paths. With
          // element 1 of four gone, the old 2 and 3 become 1 and 2. Extract renumbers nothing, so
          // the other branch has no such loop.
          for (int i = index; i < a->Elements.Count(); ++i)
            model.SetPath(a->Elements[i], Join(model.paths[a], std::to_string(i)));
        } else {
          a->Elements.Extract(e);
          roots.emplace_back(e);
        }
        break;
      }
      case 7: {  // a value out of its pair, or into an empty one
        auto all = AllOf<TNyJSONPair>(jtPair);
        TNyJSONPair* p = Pick(all);
        if (!p) break;
        if (p->Value) {
          roots.push_back(TakeValue(p));
        } else if (!roots.empty()) {
          const unsigned i = rng.Next(static_cast<unsigned>(roots.size()));
          bool inside = false;
          ForAll(roots[i].get(), [&](TNyJSONValue* x) { inside = inside || x == p; });
          if (inside) break;
          // The value keeps its path in the pair, so the model is not told.
          p->SetValue(std::move(roots[i]));
          roots.erase(roots.begin() + i);
        }
        break;
      }
      case 8: {  // rename
        TNyJSONPair* p = Pick(AllOf<TNyJSONPair>(jtPair));
        if (!p) break;
        const std::string name = Name();
        switch (rng.Next(3)) {
          case 0:
            p->Name->SetAsString(name);
            break;
          case 1:
            p->Name->Assign(std::make_unique<TNyJSONAnsiString>(nullptr, name).get());
            // Assign also copies the path of its source, here a temporary name with an empty one.
            // The other two renames leave the path of an existing name alone or bring a new name
            // object.
            model.paths[p->Name.get()] = "";
            break;
          default: {
            auto n = std::make_unique<TNyJSONAnsiString>(nullptr, name);
            // The old name is freed when SetName replaces it, so its entry goes first. In none of
            // the three cases is the pair's value repathed.
            Forget(p->Name.get());
            model.paths[n.get()] = "";
            p->SetName(std::move(n));
            break;
          }
        }
        break;
      }
      case 9: {  // an explicit path
        std::vector<TNyJSONValue*> all = All();
        TNyJSONValue* v = Pick(all);
        if (!v) break;
        // Half of the draws set the path the value already has, which tests the early stop of
        // objects and arrays and the missing stop of composites.
        const std::string text = rng.Next(2) ? model.paths[v] : Name();
        v->SetPath(text);
        model.SetPath(v, text);
        break;
      }
      case 10: {  // reorder elements
        auto* a = Pick(AllOf<TNyJSONArray>(jtArray));
        if (!a || a->Elements.Count() < 2) break;
        const int i = static_cast<int>(rng.Next(a->Elements.Count()));
        const int j = static_cast<int>(rng.Next(a->Elements.Count()));
        // Both operations only change the order; the paths move with the elements, so the model
        // stays as it is.
        if (rng.Next(2))
          a->Elements.Exchange(i, j);
        else
          a->Elements.Move(i, j);
        break;
      }
      case 11: {  // clone
        if (roots.size() >= 6) break;
        std::vector<TNyJSONValue*> all = All();
        TNyJSONValue* v = Pick(all);
        // Free pairs are kept in their own list and not among the roots, so a pair is not cloned
        // by itself.
        if (!v || v->Tag == jtPair) break;
        roots.push_back(v->Clone(nullptr, nullptr));
        // Runs after the real clone because it needs the addresses of the copy's values to make
        // their entries.
        model.Clone(v, roots.back().get());
        break;
      }
      case 12: {  // assign
        std::vector<TNyJSONValue*> all = All();
        TNyJSONValue* t = Pick(all);
        TNyJSONValue* s = Pick(all);
        if (!t || !s || t == s || !TModel::Accepts(t, s)) break;
        // Neither value may lie inside the other, or the source would change while it is being
        // read.
        bool related = false;
        ForAll(t, [&](TNyJSONValue* x) { related = related || x == s; });
        ForAll(s, [&](TNyJSONValue* x) { related = related || x == t; });
        if (related) break;
        // The model goes first, while the tree still has the names by which the pairs are matched.
        // The map of new names is cleared right after, since from then on the tree holds them
        // itself.
        model.Assign(t, s);
        model.renamed.clear();
        t->Assign(s);
        break;
      }
      default: {  // free a root
        // Frees only from four roots up, while new, parsed and cloned trees are added only below
        // six. Values taken out of a container are added without that limit.
        if (roots.size() < 4) break;
        const unsigned i = rng.Next(static_cast<unsigned>(roots.size()));
        Forget(roots[i].get());
        roots.erase(roots.begin() + i);
        break;
      }
    }
  }

  void Check(int seed, int step) {
    for (TNyJSONValue* v : All()) {
      auto it = model.paths.find(v);
      // A missing entry means that a step created or moved in a value without telling the model.
      // Reporting the seed and the step shows where to look.
      ASSERT_NE(it, model.paths.end()) << "seed " << seed << " step " << step;
      ASSERT_EQ(PathOf(v), it->second) << "seed " << seed << " step " << step << " tag " << v->Tag;
    }
  }
};

TEST(HxJsonPaths, RandomEditsGiveThePathsOfTheRules) {
  for (int seed = 1; seed <= 40; ++seed) {
    TWorld world(0x9E3779B97F4A7C15ull * static_cast<UInt64>(seed));
    for (int step = 0; step < 400; ++step) {
      world.Step();
      world.Check(seed, step);
      // ASSERT leaves only Check, so the test has to ask for the failure and stop; otherwise every
      // later step would report the same difference again.
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
