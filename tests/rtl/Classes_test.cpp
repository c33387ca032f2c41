// Pointer and object lists, persistent objects, collections and string lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "TestUtil.h"
#include "rtl/Classes.h"

namespace {

using Strings = std::vector<AnsiString>;

// Counts its live instances in a counter the test owns.
class TCounted : public TObject {
 public:
  explicit TCounted(int& alive) : alive_(alive) { ++alive_; }
  ~TCounted() override { --alive_; }

 private:
  // Held by reference, so the counter has to outlive every instance. The tests declare it before
  // the lists that free them.
  int& alive_;
};

// An object whose TObject part does not start at its address: lists must free it through the
// TObject pointer they were given.
struct TOtherBase {
  virtual ~TOtherBase() = default;
  // Gives the first base some size of its own, so that the TObject part of TShifted lies further
  // into the object.
  long pad[3] = {};
};
class TShifted : public TOtherBase, public TObject {
 public:
  explicit TShifted(int& alive) : alive_(alive) { ++alive_; }
  ~TShifted() override { --alive_; }

 private:
  int& alive_;
};

Strings Contents(const TStrings& list) {
  Strings r;
  for (int i = 0; i < list.Count(); ++i) r.push_back(list[i]);
  return r;
}

// Each string goes through Add, so a sorted list places it, ignores it or raises according to its
// own settings.
void Fill(TStrings& list, const Strings& items) {
  for (const auto& s : items) list.Add(s);
}

std::vector<void*> Contents(const TList& list) {
  return {list.begin(), list.end()};
}

// ---------------------------------------------------------------------------------------------
// TList

class ListTest : public ::testing::Test {
 protected:
  // Only the addresses of the cells matter; nothing is read through them. P(9) is not added in the
  // first test, so it can stand for a pointer that is absent.
  void* P(int i) { return &cells_[i]; }
  int cells_[10] = {};
};

TEST_F(ListTest, OperationsKeepOrder) {
  TList list;
  EXPECT_EQ(list.Add(P(0)), 0);
  EXPECT_EQ(list.Add(P(1)), 1);
  list.Insert(0, P(2));     // 2 0 1
  // Index 3 equals Count, which Insert accepts as an append. Nil is stored as an ordinary entry
  // and counts as one.
  list.Insert(3, nullptr);  // 2 0 1 nil
  list.Add(P(3));           // 2 0 1 nil 3
  EXPECT_EQ(Contents(list), (std::vector<void*>{P(2), P(0), P(1), nullptr, P(3)}));
  EXPECT_EQ(list.IndexOf(P(1)), 2);
  EXPECT_EQ(list.IndexOf(P(9)), -1);
  list.Exchange(0, 4);  // 3 0 1 nil 2
  // The item is taken out before it is put back, so the target is its index in the finished list:
  // 3 leaves position 0, the others close up, and it lands at index 3.
  list.Move(0, 3);      // 0 1 nil 3 2
  EXPECT_EQ(Contents(list), (std::vector<void*>{P(0), P(1), nullptr, P(3), P(2)}));
  list.Move(4, 0);  // 2 0 1 nil 3
  EXPECT_EQ(list.First(), P(2));
  EXPECT_EQ(list.Last(), P(3));
  EXPECT_EQ(list.Remove(P(1)), 2);  // 2 0 nil 3
  EXPECT_EQ(list.Remove(P(1)), -1);
  EXPECT_EQ(list.Extract(P(0)), P(0));  // 2 nil 3
  EXPECT_EQ(list.Extract(P(0)), nullptr);
  // Removes the nil entries and closes the gaps without changing the order of the rest.
  list.Pack();
  EXPECT_EQ(Contents(list), (std::vector<void*>{P(2), P(3)}));
  // Growing fills the new places with nil, and shrinking cuts entries from the end.
  list.SetCount(4);
  EXPECT_EQ(Contents(list), (std::vector<void*>{P(2), P(3), nullptr, nullptr}));
  list.SetCount(1);
  EXPECT_EQ(Contents(list), (std::vector<void*>{P(2)}));
  list.SetCapacity(100);
  EXPECT_GE(list.Capacity(), 100);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(ListTest, IndexErrors) {
  TList list;
  list.Add(P(0));
  list.Add(P(1));
  TList empty;
  struct Case {
    const char* what;
    // A callable, because each case runs twice: once for the exception type and once for the
    // message.
    std::function<void()> op;
    const char* message;
  };
  // The list holds two items, so reading stops at index 1 while Insert also accepts 2 and refuses
  // only from 3. First and Last ask for index 0 and Count - 1, which gives 0 and -1 on the empty
  // list. A capacity of 1 is refused because it could not hold the two items.
  const Case cases[] = {
      {"Items(-1)", [&] { list.Items(-1); }, "List index out of bounds (-1)"},
      {"Items(Count)", [&] { list[2]; }, "List index out of bounds (2)"},
      {"SetItems", [&] { list.SetItems(5, P(0)); }, "List index out of bounds (5)"},
      {"Delete", [&] { list.Delete(2); }, "List index out of bounds (2)"},
      {"Insert past end", [&] { list.Insert(3, P(0)); }, "List index out of bounds (3)"},
      {"Insert negative", [&] { list.Insert(-1, P(0)); }, "List index out of bounds (-1)"},
      {"Exchange", [&] { list.Exchange(0, 7); }, "List index out of bounds (7)"},
      {"Move from", [&] { list.Move(9, 0); }, "List index out of bounds (9)"},
      {"Move to", [&] { list.Move(0, 2); }, "List index out of bounds (2)"},
      {"First of empty", [&] { empty.First(); }, "List index out of bounds (0)"},
      {"Last of empty", [&] { empty.Last(); }, "List index out of bounds (-1)"},
      {"Capacity", [&] { list.SetCapacity(1); }, "List capacity out of bounds (1)"},
      {"Count", [&] { list.SetCount(-3); }, "List count out of bounds (-3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(c.op(), EListError);
    EXPECT_EQ(MessageOf(c.op), c.message);
    // Checked after both runs of the operation, so a refused call must not have changed anything
    // before it raised.
    EXPECT_EQ(Contents(list), (std::vector<void*>{P(0), P(1)}));
  }
}

// Records every notification it receives.
class TRecordingList : public TList {
 public:
  std::vector<std::pair<void*, TListNotification>> log;

 protected:
  void Notify(void* ptr, TListNotification action) override { log.emplace_back(ptr, action); }
};

TEST_F(ListTest, NotificationsOfArrivalAndDeparture) {
  using Log = std::vector<std::pair<void*, TListNotification>>;
  TRecordingList list;
  list.Add(P(0));
  list.Add(nullptr);  // nil: no notification
  list.Insert(0, P(1));
  EXPECT_EQ(list.log, (Log{{P(0), lnAdded}, {P(1), lnAdded}}));
  list.log.clear();
  list.SetItems(0, P(1));  // the same pointer: nothing happens
  list.SetItems(0, P(2));
  // On replacement the old pointer is reported as deleted before the new one is reported as added.
  EXPECT_EQ(list.log, (Log{{P(1), lnDeleted}, {P(2), lnAdded}}));
  list.log.clear();
  // Extraction has its own notification, which lets an owning list tell a pointer that is handed
  // back from one it should free.
  list.Extract(P(2));
  list.Add(P(3));
  list.Add(P(4));  // 0 nil 3 4
  list.Remove(P(0));
  list.SetCount(2);  // nil 3
  list.Delete(1);
  EXPECT_EQ(list.log, (Log{{P(2), lnExtracted},
                           {P(3), lnAdded},
                           {P(4), lnAdded},
                           {P(0), lnDeleted},
                           {P(4), lnDeleted},
                           {P(3), lnDeleted}}));
  list.Add(P(5));
  list.Add(P(6));
  list.log.clear();
  // The list is nil 5 6 at this point. The nil entry leaves without a notification, just as it
  // arrived without one.
  list.Clear();  // last to first
  EXPECT_EQ(list.log, (Log{{P(6), lnDeleted}, {P(5), lnDeleted}}));
}

TEST(ListSort, StableAndAgreesWithStdStableSort) {
  // Keys with many repeats, tagged with their arrival position; also long runs in order and
  // reversed, which a careless quicksort handles in quadratic time or deep recursion.
  std::mt19937 rng(12345);
  std::vector<std::pair<int, int>> cells;
  // Three blocks of 50000: random keys from 0 to 99, about 500 of each; keys falling from 100000
  // to 50001; and keys rising from 0 to 49999. The second member counts through all 150000 cells.
  for (int i = 0; i < 50000; ++i) cells.emplace_back(static_cast<int>(rng() % 100), i);
  for (int i = 0; i < 50000; ++i) cells.emplace_back(100000 - i, 50000 + i);
  for (int i = 0; i < 50000; ++i) cells.emplace_back(i, 100000 + i);
  TList list;
  std::vector<void*> expected;
  // The lists hold pointers into cells, so the vector must be complete before the first address is
  // taken; further growth could move the elements.
  for (auto& c : cells) {
    list.Add(&c);
    expected.push_back(&c);
  }
  // Only the key is compared and the arrival tag is ignored. Cells with equal keys are told apart
  // by address alone, so the final comparison of pointers fails if the sort swaps any two of them.
  list.Sort([](void* a, void* b) {
    int x = static_cast<std::pair<int, int>*>(a)->first;
    int y = static_cast<std::pair<int, int>*>(b)->first;
    return x < y ? -1 : (x > y ? 1 : 0);
  });
  std::stable_sort(expected.begin(), expected.end(), [](void* a, void* b) {
    return static_cast<std::pair<int, int>*>(a)->first <
           static_cast<std::pair<int, int>*>(b)->first;
  });
  EXPECT_EQ(Contents(list), expected);
}

TEST(ListSort, CompareThatRaisesLeavesListUnchanged) {
  int cells[50];
  TList list;
  // Added from the highest address to the lowest, the exact reverse of what the comparison asks
  // for. A sort working in place would have moved entries by the time it is interrupted.
  for (int i = 49; i >= 0; --i) list.Add(&cells[i]);
  std::vector<void*> before(list.begin(), list.end());
  int calls = 0;
  EXPECT_THROW(list.Sort([&](void* a, void* b) {
    // Raises in the middle of the sort, at the hundredth comparison. The exception has to reach
    // the caller with its type intact.
    if (++calls == 100) throw EConvertError("stop");
    return a < b ? -1 : 1;
  }),
               EConvertError);
  EXPECT_EQ(Contents(list), before);
}

// ---------------------------------------------------------------------------------------------
// TObjectList

TEST(ObjectList, FreesWhatLeavesExceptExtracted) {
  struct Case {
    const char* what;
    // Receives the list and the object at index 1, for the operations that need a pointer rather
    // than an index.
    std::function<void(TObjectList&, TObject* second)> op;
    // Shrinking to one entry frees two objects and leaves 1. Storing an object over itself must
    // leave all 3, since freeing the old pointer would destroy the one that stays.
    int aliveAfter;  // of three objects
  };
  const Case cases[] = {
      {"Delete", [](TObjectList& l, TObject*) { l.Delete(1); }, 2},
      {"Remove", [](TObjectList& l, TObject* o) { EXPECT_EQ(l.Remove(o), 1); }, 2},
      {"Clear", [](TObjectList& l, TObject*) { l.Clear(); }, 0},
      {"SetCount", [](TObjectList& l, TObject*) { l.SetCount(1); }, 1},
      {"Replace with nil", [](TObjectList& l, TObject*) { l.SetItems(1, nullptr); }, 2},
      {"Replace with itself", [](TObjectList& l, TObject* o) { l.SetItems(1, o); }, 3},
      {"Exchange, Move, Pack",
       [](TObjectList& l, TObject*) {
         // These operations only rearrange entries. No pointer leaves the list, so none may be
         // freed, and with no nil entries Pack has nothing to remove.
         l.Exchange(0, 2);
         l.Move(0, 1);
         l.Pack();
       },
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int alive = 0;
    {
      TObjectList list;
      list.Add(new TCounted(alive));
      TObject* second = new TCounted(alive);
      list.Add(second);
      list.Add(new TCounted(alive));
      c.op(list, second);
      // Counted while the list is still alive, to separate what the operation freed from what the
      // destructor frees afterwards.
      EXPECT_EQ(alive, c.aliveAfter);
    }
    EXPECT_EQ(alive, 0) << "destruction frees the rest";
  }
}

TEST(ObjectList, ExtractHandsBackAndNilEntriesAreSkipped) {
  int alive = 0;
  // Declared outside the block so that the extracted object outlives the list, which shows that
  // the list's destructor no longer touches it.
  std::unique_ptr<TObject> kept;
  {
    TObjectList list;
    TObject* obj = new TCounted(alive);
    list.Add(obj);
    list.Add(nullptr);
    list.Insert(0, new TShifted(alive));  // freed through its TObject part
    kept.reset(list.Extract(obj));
    EXPECT_EQ(kept.get(), obj);
    EXPECT_EQ(list.Extract(obj), nullptr);
    list.Delete(1);  // the nil entry
    // Replacing frees the TShifted object: three were alive for a moment, and two remain, the new
    // one in the list and the extracted one in kept.
    list.SetItems(0, new TCounted(alive));
    EXPECT_EQ(alive, 2);
  }
  EXPECT_EQ(alive, 1);
  kept.reset();
  EXPECT_EQ(alive, 0);
}

TEST(ObjectList, NotOwningFreesNothing) {
  int alive = 0;
  TCounted a(alive), b(alive);
  {
    // False turns ownership off. The objects live on the stack, so a list that freed them would be
    // deleting memory that never came from new.
    TObjectList list(false);
    list.Add(&a);
    list.Add(&b);
    list.Delete(0);
    list.SetItems(0, &a);
  }
  EXPECT_EQ(alive, 2);
}

// ---------------------------------------------------------------------------------------------
// TPersistent

class TPoint : public TPersistent {
  NY_CLASS(TPoint, TPersistent)
 public:
  int X = 0, Y = 0;
};

// Knows how to give itself to a TPoint.
class TPair : public TPersistent {
  NY_CLASS(TPair, TPersistent)
 public:
  int A = 0, B = 0;
  // The source decides what it can give and recognises destinations by their dynamic type, so
  // TPoint needs no knowledge of TPair.
  void AssignTo(TPersistent* dest) const override {
    if (auto* p = dynamic_cast<TPoint*>(dest)) {
      p->X = A;
      p->Y = B;
      return;
    }
    // An unknown destination goes to the base, which raises the conversion error naming the source
    // and destination classes.
    TPersistent::AssignTo(dest);
  }
};

NY_CLASS_IMPL(TPoint, TPersistent)
NY_CLASS_IMPL(TPair, TPersistent)

TEST(Persistent, AssignGoesThroughTheSourcesAssignTo) {
  TPoint point;
  TPair pair;
  pair.A = 3;
  pair.B = 4;
  point.Assign(&pair);
  EXPECT_EQ(point.X, 3);
  EXPECT_EQ(point.Y, 4);

  struct Case {
    const char* what;
    std::function<void()> op;
    const char* message;
  };
  // The messages name the source first and the destination second. Self-assignment gets no
  // shortcut here: TPoint has no AssignTo of its own, so even assigning it to itself reaches the
  // base and raises.
  const Case cases[] = {
      {"nil", [&] { point.Assign(nullptr); }, "Cannot assign a nil to a TPoint"},
      {"unknown source", [&] { pair.Assign(&point); }, "Cannot assign a TPoint to a TPair"},
      {"same class without support", [&] { point.Assign(&point); },
       "Cannot assign a TPoint to a TPoint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(c.op(), EConvertError);
    EXPECT_EQ(MessageOf(c.op), c.message);
  }
}

// ---------------------------------------------------------------------------------------------
// TCollection

class TRule : public TCollectionItem {
  NY_CLASS(TRule, TCollectionItem)
 public:
  AnsiString Name = "none";
  int Limit = -1;
  // Collections copy their items through this method, so a field added to TRule has to be copied
  // here as well, or Assign will lose it.
  void AssignTo(TPersistent* dest) const override {
    if (auto* r = dynamic_cast<TRule*>(dest)) {
      r->Name = Name;
      r->Limit = Limit;
      return;
    }
    TCollectionItem::AssignTo(dest);
  }
  // Makes Changed callable from the tests. True reports a change of the whole collection, false a
  // change of this item alone.
  void Touch(bool all) { Changed(all); }
};

// An item class unrelated to TRule and without an AssignTo, used to provoke refused moves and
// copies.
class TOtherItem : public TCollectionItem {
  NY_CLASS(TOtherItem, TCollectionItem)
};

// Logs Update and Notify.
class TRules : public TCollection {
  NY_CLASS(TRules, TCollection)
 public:
  TRules() : TCollection(TRule::StaticClass()) {}
  // The cast relies on the item class given to the constructor: the collection creates its items
  // from it and refuses items of another class.
  TRule* Rule(int i) const { return static_cast<TRule*>(Items(i)); }
  std::vector<std::string> log;

 protected:
  // A null item means that the collection as a whole changed.
  void Update(TCollectionItem* item) override {
    log.push_back(item ? "update " + static_cast<TRule*>(item)->Name : "update all");
  }
  void Notify(TCollectionItem* item, TCollectionNotification action) override {
    // Indexed by the enum value, so the order of the names has to follow that of
    // TCollectionNotification.
    static const char* names[] = {"added", "extracting", "deleting"};
    log.push_back(std::string(names[action]) + " " + std::to_string(item->ID()));
  }
};

NY_CLASS_IMPL(TRule, TCollectionItem)
NY_CLASS_IMPL(TOtherItem, TCollectionItem)
NY_CLASS_IMPL(TRules, TCollection)

std::vector<std::pair<AnsiString, int>> Rules(const TRules& c) {
  std::vector<std::pair<AnsiString, int>> r;
  for (int i = 0; i < c.Count(); ++i) r.emplace_back(c.Rule(i)->Name, c.Rule(i)->Limit);
  return r;
}

TEST(Collection, ItemsIdsAndIndexes) {
  TRules rules;
  TRule* a = static_cast<TRule*>(rules.Add());
  EXPECT_EQ(a->Name, "none") << "made by the item class's constructor";
  a->Name = "a";
  TRule* b = static_cast<TRule*>(rules.Add());
  b->Name = "b";
  TRule* c = static_cast<TRule*>(rules.Insert(0));
  c->Name = "c";
  EXPECT_EQ(Rules(rules),
            (std::vector<std::pair<AnsiString, int>>{{"c", -1}, {"a", -1}, {"b", -1}}));
  // IDs follow the order of creation, not position: the list reads c, a, b while the IDs read 2,
  // 0, 1.
  EXPECT_EQ(a->ID(), 0);
  EXPECT_EQ(b->ID(), 1);
  EXPECT_EQ(c->ID(), 2);
  EXPECT_EQ(c->Collection(), &rules);
  EXPECT_EQ(c->GetOwner(), &rules);
  EXPECT_EQ(a->Index(), 1);
  rules.Delete(1);  // a
  EXPECT_EQ(rules.FindItemID(0), nullptr);
  EXPECT_EQ(rules.FindItemID(1), b);
  EXPECT_EQ(rules.Add()->ID(), 3) << "IDs are never reused";
  // The list is c, b and the new item with ID 3. Moving b to index 0 pushes c back to index 1.
  b->SetIndex(0);
  EXPECT_EQ(rules.Rule(0), b);
  EXPECT_EQ(MessageOf([&] { rules.Items(3); }), "List index out of bounds (3)");
  // With three items, index 3 would still be a valid place to insert, so 4 is the first one
  // refused.
  EXPECT_EQ(MessageOf([&] { rules.Insert(4); }), "List index out of bounds (4)");
  EXPECT_EQ(MessageOf([&] { b->SetIndex(5); }), "List index out of bounds (5)");
  EXPECT_THROW(rules.Delete(-1), EListError);
  EXPECT_EQ(rules.Count(), 3);
}

TEST(Collection, NotificationsAndUpdateBrackets) {
  using Log = std::vector<std::string>;
  TRules rules;
  TRule* a = static_cast<TRule*>(rules.Add());
  a->Name = "a";
  // The item's arrival is reported before the update of the collection.
  EXPECT_EQ(rules.log, (Log{"added 0", "update all"}));
  rules.log.clear();
  a->Touch(false);
  a->Touch(true);
  EXPECT_EQ(rules.log, (Log{"update a", "update all"}));
  rules.log.clear();
  // Two open brackets hold back Update but not Notify. Both additions are logged at once, the
  // inner EndUpdate releases nothing, and the outer one reports a single change of the whole
  // collection, even though Touch(false) named only one item.
  rules.BeginUpdate();
  rules.BeginUpdate();
  rules.Add();
  a->Touch(false);
  rules.EndUpdate();
  rules.Add();
  rules.EndUpdate();
  rules.EndUpdate();  // unmatched: nothing
  EXPECT_EQ(rules.log, (Log{"added 1", "added 2", "update all"}));
  rules.log.clear();
  rules.Delete(0);
  // Deletion through the collection reports deleting first, then extracting as the item leaves,
  // then the update.
  EXPECT_EQ(rules.log, (Log{"deleting 0", "extracting 0", "update all"}));
  rules.log.clear();
  // The item with ID 1 unlinks itself while it is being destroyed. The collection sees only an
  // extraction, without the deleting step that Delete adds.
  delete rules.Items(0);  // an item freed directly leaves its collection
  EXPECT_EQ(rules.Count(), 1);
  EXPECT_EQ(rules.log, (Log{"extracting 1", "update all"}));
  rules.Add();
  rules.log.clear();
  rules.Clear();
  // Clearing goes from the last item to the first and sends one update at the end, not one for
  // each item.
  EXPECT_EQ(rules.log,
            (Log{"deleting 3", "extracting 3", "deleting 2", "extracting 2", "update all"}));
}

TEST(Collection, AssignCopiesItemsThroughTheirAssign) {
  TRules source, target;
  for (auto [name, limit] :
       std::initializer_list<std::pair<const char*, int>>{{"x", 1}, {"y", 2}}) {
    auto* r = static_cast<TRule*>(source.Add());
    r->Name = name;
    r->Limit = limit;
  }
  // An item that is already there, to show that Assign replaces the contents instead of adding to
  // them.
  target.Add();
  target.log.clear();
  target.Assign(&source);
  EXPECT_EQ(Rules(target), Rules(source));
  // The items are copies. Sharing them would leave two collections responsible for the same
  // object.
  EXPECT_NE(target.Rule(0), source.Rule(0));
  EXPECT_EQ(target.log.back(), "update all");
  EXPECT_EQ(std::count(target.log.begin(), target.log.end(), "update all"), 1);

  // Emptying the destination before reading the source would lose everything here, because both
  // are the same collection.
  target.Assign(&target);  // self-assignment keeps the items
  EXPECT_EQ(Rules(target), Rules(source));

  TCollection others(TOtherItem::StaticClass());
  others.Add();
  // The refusal comes from the items: TOtherItem cannot give itself to a TRule. The two refusals
  // below come from the collection, so they name TRules as the destination.
  EXPECT_EQ(MessageOf([&] { target.Assign(&others); }), "Cannot assign a TOtherItem to a TRule");
  EXPECT_EQ(MessageOf([&] { target.Assign(nullptr); }), "Cannot assign a nil to a TRules");
  TPoint point;
  EXPECT_EQ(MessageOf([&] { target.Assign(&point); }), "Cannot assign a TPoint to a TRules");
  // Gives item 0 the contents of the source item, which stays in its own collection.
  target.SetItems(0, source.Rule(1));
  EXPECT_EQ(target.Rule(0)->Name, "y");
}

TEST(Collection, ItemClassIsChecked) {
  // The item class has to descend from TCollectionItem. TPoint does not, and null names no class
  // at all, so both are refused at construction.
  EXPECT_THROW({ TCollection c(TPoint::StaticClass()); }, EInvalidCast);
  EXPECT_THROW({ TCollection c(nullptr); }, EInvalidCast);

  TRules rules;
  TCollection others(TOtherItem::StaticClass());
  TCollectionItem* other = others.Add();
  // The class has to be checked before the item leaves its old collection, otherwise a refused
  // move would leave it belonging to neither.
  EXPECT_THROW(other->SetCollection(&rules), EListError);
  EXPECT_EQ(others.Count(), 1) << "a refused move leaves the item where it was";

  TRules more;
  TCollectionItem* r = rules.Add();
  r->SetCollection(&more);
  EXPECT_EQ(rules.Count(), 0);
  EXPECT_EQ(more.Items(0), r);
  // Moving to no collection detaches the item without freeing it, and its index becomes -1.
  r->SetCollection(nullptr);
  EXPECT_EQ(more.Count(), 0);
  EXPECT_EQ(r->Index(), -1);
  delete r;  // now the caller's
}

TEST(Collection, OwnedCollectionKnowsItsOwner) {
  TPoint owner;
  TOwnedCollection c(&owner, TRule::StaticClass());
  EXPECT_EQ(c.GetOwner(), &owner);
  // The item's owner is the collection itself, not the object that owns the collection.
  EXPECT_EQ(c.Add()->GetOwner(), &c);
  EXPECT_TRUE(Is<TRule>(c.Items(0)));
}

// ---------------------------------------------------------------------------------------------
// TStringList

TEST(StringList, SortedAddUnderBothCaseModesAndDuplicatePolicies) {
  // Expected orders are Python's sorted(items, key=str.upper) (stable) and sorted(items).
  const Strings input = {"b", "A", "a", "B", "_x", "Ax"};
  struct Case {
    bool caseSensitive;
    TDuplicates duplicates;
    Strings expected;  // empty: raises on the third string
  };
  // Ignoring case compares uppercase forms, so the underscore (95) comes after all letters (65 to
  // 90). With case it falls between uppercase and lowercase. None of the six strings are equal
  // when case counts, so the three policies give the same list; without case, "a" repeats "A" and
  // "B" repeats "b".
  const Case cases[] = {
      {false, dupIgnore, {"A", "Ax", "b", "_x"}},
      {false, dupAccept, {"A", "a", "Ax", "b", "B", "_x"}},
      {false, dupError, {}},
      {true, dupIgnore, {"A", "Ax", "B", "_x", "a", "b"}},
      {true, dupAccept, {"A", "Ax", "B", "_x", "a", "b"}},
      {true, dupError, {"A", "Ax", "B", "_x", "a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "caseSensitive " << c.caseSensitive << " duplicates " << int(c.duplicates));
    TStringList list;
    list.SetCaseSensitive(c.caseSensitive);
    // The case mode and the policy are set before any string is added, because each Add on a
    // sorted list consults both.
    list.Duplicates = c.duplicates;
    list.SetSorted(true);
    if (c.expected.empty()) {
      list.Add(input[0]);
      list.Add(input[1]);
      // The third string "a" equals the stored "A" when case is ignored. It is tried twice, for
      // message and type, and neither attempt may leave anything in the list.
      EXPECT_EQ(MessageOf([&] { list.Add(input[2]); }), "String list does not allow duplicates");
      EXPECT_THROW(list.Add(input[2]), EStringListError);
      EXPECT_EQ(Contents(list), (Strings{"A", "b"}));
      continue;
    }
    Fill(list, input);
    EXPECT_EQ(Contents(list), c.expected);

    // Adding unsorted and sorting afterwards gives the same order (the sort is stable).
    TStringList later;
    later.SetCaseSensitive(c.caseSensitive);
    Fill(later, input);
    later.Sort();
    // Duplicates are dropped only while adding to a sorted list. This one was filled unsorted, so
    // all six strings stay.
    Strings all = c.caseSensitive ? Strings{"A", "Ax", "B", "_x", "a", "b"}
                                  : Strings{"A", "a", "Ax", "b", "B", "_x"};
    EXPECT_EQ(Contents(later), all);
  }
}

TEST(StringList, FindAndIndexOf) {
  TStringList list;
  // Starts at a value that Find would not give, to show that the index is written even when
  // nothing is found.
  int index = 99;
  list.SetSorted(true);
  EXPECT_FALSE(list.Find("x", index));
  EXPECT_EQ(index, 0);
  Fill(list, {"gamma", "alpha"});
  EXPECT_FALSE(list.Find("Beta", index));
  // On a miss the index is the place where the string belongs: "Beta" fits between "alpha" and
  // "gamma", at 1. A string after all others gets Count, as "zeta" gets 3 below.
  EXPECT_EQ(index, 1);
  EXPECT_EQ(list.Add("Beta"), 1);
  EXPECT_TRUE(list.Find("GAMMA", index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(list.Find("zeta", index));
  EXPECT_EQ(index, 3);
  EXPECT_EQ(list.IndexOf("ALPHA"), 0);
  EXPECT_EQ(list.Add("alpha"), 0) << "dupIgnore answers the existing index";
  EXPECT_EQ(list.Count(), 3);
  list.SetCaseSensitive(true);
  // Changing the case mode of a sorted list has to sort it again, because binary search depends on
  // the order: "B" (66) now comes before "a" (97).
  EXPECT_EQ(Contents(list), (Strings{"Beta", "alpha", "gamma"})) << "re-sorted";
  EXPECT_EQ(list.IndexOf("ALPHA"), -1);

  TStringList plain;
  Fill(plain, {"b", "a", "B"});
  EXPECT_EQ(plain.IndexOf("B"), 0) << "unsorted: first equal string, case-insensitive";
  plain.SetCaseSensitive(true);
  EXPECT_EQ(plain.IndexOf("B"), 2);
  EXPECT_EQ(plain.IndexOf("c"), -1);
}

TEST(StringList, SortIsStableOnLargeInput) {
  std::mt19937 rng(777);
  TStringList list;
  Strings input;
  for (int i = 0; i < 20000; ++i) {
    AnsiString s;
    // One to three characters from an alphabet of five give at most 5 + 25 + 125 = 155 different
    // strings, so 20000 of them contain long runs of equals, many differing only in case.
    for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) s += "aAbB_"[rng() % 5];
    input.push_back(s);
  }
  Fill(list, input);
  // Switching sorting on orders the strings already held without dropping duplicates; otherwise
  // the sizes would differ below.
  list.SetSorted(true);
  auto upper = [](AnsiString s) {
    for (char& ch : s)
      if (ch >= 'a' && ch <= 'z') ch -= 32;
    return s;
  };
  std::stable_sort(input.begin(), input.end(),
                   [&](const AnsiString& a, const AnsiString& b) { return upper(a) < upper(b); });
  EXPECT_EQ(Contents(list), input);
}

TEST(StringList, CustomSortAndItsFailure) {
  TStringList list;
  Fill(list, {"ccc", "a", "bb", "dd"});
  // The comparison gets indexes into the list, not strings. A negative result puts a first, so
  // length of b minus length of a sorts longer strings to the front, and "bb" and "dd" tie and
  // keep their order.
  auto byLength = [](const TStringList& l, int a, int b) {
    return int(l[b].size()) - int(l[a].size());
  };
  list.CustomSort(byLength);
  EXPECT_EQ(Contents(list), (Strings{"ccc", "bb", "dd", "a"}));
  int calls = 0;
  EXPECT_THROW(list.CustomSort([&](const TStringList& l, int a, int b) -> int {
    if (++calls == 3) throw EConvertError("stop");
    return byLength(l, a, b);
  }),
               EConvertError);
  EXPECT_EQ(Contents(list), (Strings{"ccc", "bb", "dd", "a"}));
  // From here the list keeps its own alphabetical order, which a custom sort would break, so the
  // next call is ignored without raising.
  list.SetSorted(true);
  list.CustomSort(byLength);  // nothing while sorted
  EXPECT_EQ(Contents(list), (Strings{"a", "bb", "ccc", "dd"}));
}

TEST(StringList, OrderChangingOperationsRefusedWhileSorted) {
  TStringList list;
  Fill(list, {"b", "a"});
  list.SetSorted(true);
  // Each of these could put a string where binary search would no longer find it, so all are
  // refused even when the particular call might do no harm.
  const std::pair<const char*, std::function<void()>> ops[] = {
      {"Insert", [&] { list.Insert(0, "z"); }},
      {"InsertObject", [&] { list.InsertObject(0, "z", nullptr); }},
      {"SetStrings", [&] { list.SetStrings(0, "z"); }},
      {"Exchange", [&] { list.Exchange(0, 1); }},
      {"Move", [&] { list.Move(0, 1); }},
  };
  for (const auto& [what, op] : ops) {
    SCOPED_TRACE(what);
    EXPECT_THROW(op(), EStringListError);
    EXPECT_EQ(MessageOf(op), "Operation not allowed on sorted list");
    EXPECT_EQ(Contents(list), (Strings{"a", "b"}));
  }
  // Leaving sorted mode keeps the current order a, b. The steps then give b, a; then b, m, a; then
  // a, m, b; and finally a, n, b.
  list.SetSorted(false);
  list.Move(0, 1);
  list.Insert(1, "m");
  list.Exchange(0, 2);
  list.SetStrings(1, "n");
  EXPECT_EQ(Contents(list), (Strings{"a", "n", "b"}));
}

TEST(StringList, IndexErrors) {
  TStringList list;
  Fill(list, {"a", "b"});
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[&] { list.Strings(2); }, "List index out of bounds (2)"},
      {[&] { list.Objects(-1); }, "List index out of bounds (-1)"},
      {[&] { list.SetObjects(2, nullptr); }, "List index out of bounds (2)"},
      {[&] { list.Delete(5); }, "List index out of bounds (5)"},
      {[&] { list.Insert(3, "x"); }, "List index out of bounds (3)"},
      {[&] { list.Names(2); }, "List index out of bounds (2)"},
      {[&] { list.Exchange(0, 2); }, "List index out of bounds (2)"},
      {[&] { list.Move(-1, 0); }, "List index out of bounds (-1)"},
  };
  for (const auto& [op, message] : cases) {
    SCOPED_TRACE(message);
    // The messages are those of TList, but the exception expected from a string list is
    // EStringListError.
    EXPECT_THROW(op(), EStringListError);
    EXPECT_EQ(MessageOf(op), message);
  }
  EXPECT_EQ(Contents(list), (Strings{"a", "b"}));
}

TEST(StringList, NamesAndValues) {
  TStringList list;
  // The first separator splits a line, so "B=x=y" is B with the value "x=y". "C" has no separator
  // and so neither name nor value, while "=v" has a value under an empty name.
  Fill(list, {"A=1", "B=x=y", "C", "=v", "D="});
  const Strings names = {"A", "B", "", "", "D"};
  const Strings values = {"1", "x=y", "", "v", ""};
  for (int i = 0; i < list.Count(); ++i) {
    EXPECT_EQ(list.Names(i), names[i]) << i;
    EXPECT_EQ(list.ValueFromIndex(i), values[i]) << i;
  }
  EXPECT_EQ(list.Values("a"), "1");
  EXPECT_EQ(list.Values("b"), "x=y");
  EXPECT_EQ(list.Values("C"), "") << "a line without separator has no name";
  EXPECT_EQ(list.IndexOfName("C"), -1);
  // Looking for the empty name finds "=v" at index 3 and passes over "C" at index 2: a line
  // without a separator is not treated as having an empty name.
  EXPECT_EQ(list.IndexOfName(""), 3);
  EXPECT_EQ(list.IndexOfName("d"), 4);

  list.SetValues("a", "2");    // replaces the line, with the name as given
  list.SetValues("E", "5");    // appends
  // Setting an empty value removes the line. "D=" stays below because it was added as a line, not
  // set through SetValues.
  list.SetValues("B", "");     // deletes
  list.SetValues("none", "");  // nothing
  EXPECT_EQ(Contents(list), (Strings{"a=2", "C", "=v", "D=", "E=5"}));

  list.SetCaseSensitive(true);
  EXPECT_EQ(list.Values("A"), "");
  EXPECT_EQ(list.Values("a"), "2");
  // The separator is applied when lines are read, not when they are added. "a=2" therefore loses
  // its name at once, and the "=" in "k:v=w" becomes part of the value.
  list.NameValueSeparator = ':';
  list.Add("k:v=w");
  EXPECT_EQ(list.Values("k"), "v=w");
  EXPECT_EQ(list.Names(0), "");

  TStringList sorted;
  sorted.SetSorted(true);
  sorted.SetValues("m", "1");
  sorted.SetValues("a", "2");
  EXPECT_EQ(Contents(sorted), (Strings{"a=2", "m=1"})) << "new lines go to their place";
}

TEST(StringList, CommaTextRoundTrips) {
  struct Case {
    Strings items;
    // Holds its own length rather than being a C string, because one case contains a NUL byte.
    AnsiString text;
  };
  // Items are quoted when they contain a blank, a comma, a quote or a control character, and inner
  // quotes are doubled. A single empty string must be written as two quotes, since empty text
  // already means an empty list; with two or more items the commas are enough to show the empty
  // ones.
  const Case cases[] = {
      {{}, ""},
      {{"a", "b"}, "a,b"},
      {{""}, "\"\""},
      {{"", ""}, ","},
      {{"a", ""}, "a,"},
      {{"", "a"}, ",a"},
      {{"a", "", "b"}, "a,,b"},
      {{"a b"}, "\"a b\""},
      {{"x,y", "z"}, "\"x,y\",z"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{" lead", "tab\t"}, "\" lead\",\"tab\t\""},
      {{"\xC3\xA4", "caf\xC3\xA9"}, "\xC3\xA4,caf\xC3\xA9"},  // UTF-8 bytes are not blanks
      {{std::string("a\0b", 3)}, std::string("\"a\0b\"", 5)},
      {{"\"", ""}, "\"\"\"\","},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TStringList list;
    Fill(list, c.items);
    EXPECT_EQ(list.CommaText(), c.text);
    TStringList back;
    // Must be gone afterwards: setting the text replaces the contents.
    back.Add("old");
    back.SetCommaText(c.text);
    EXPECT_EQ(Contents(back), c.items);
  }
}

TEST(StringList, DelimitedTextReading) {
  struct Case {
    const char* text;
    bool strict;
    Strings items;
  };
  // Without strict mode, blanks also separate items and are trimmed around them, a closing quote
  // ends an item even with no delimiter after it, and an open quote runs to the end. A comma
  // followed only by blanks adds no item, although "a," in the comma text cases does. In strict
  // mode only the delimiter splits, blanks are kept, and a final delimiter gives an empty last
  // item.
  const Case cases[] = {
      {" a, b ,c ", false, {"a", "b", "c"}},
      {"a b", false, {"a", "b"}},
      {" \"a b\" , c", false, {"a b", "c"}},
      {"\"ab\"cd", false, {"ab", "cd"}},
      {"\"open", false, {"open"}},
      {"a, ", false, {"a"}},
      {"   ", false, {}},
      {"a b;c", true, {"a b", "c"}},
      {" a ; b", true, {" a ", " b"}},
      {"a;", true, {"a", ""}},
      {"\"x;y\";z", true, {"x;y", "z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TStringList list;
    if (c.strict) list.Delimiter = ';';
    list.StrictDelimiter = c.strict;
    list.SetDelimitedText(c.text);
    EXPECT_EQ(Contents(list), c.items);
  }
  TStringList list;
  list.Delimiter = ';';
  list.QuoteChar = '\'';
  list.StrictDelimiter = true;
  Fill(list, {"a b", "c;d", "it's"});
  // In strict mode blanks do not call for quotes, so "a b" stays bare. "c;d" is quoted for its
  // delimiter and "it's" for its quote character, which is also doubled.
  EXPECT_EQ(list.DelimitedText(), "a b;'c;d';'it''s'");
  // StrictDelimiter still applies to comma text, which is why "a b" is unquoted here too.
  EXPECT_EQ(list.CommaText(), "a b,c;d,it's") << "comma text ignores Delimiter and QuoteChar";
}

TEST(StringList, TextLines) {
  TStringList list;
  Fill(list, {"a", "", "b"});
  // Each string is followed by a line end, the last one included.
  EXPECT_EQ(list.Text(), "a\n\nb\n");
  // Expected splits are Python's bytes.splitlines() of the same texts.
  const std::pair<AnsiString, Strings> cases[] = {
      {"a\r\nb\rc\nd\n", {"a", "b", "c", "d"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"", {}},
      {"a\n\rb", {"a", "", "b"}},
      {"x\r\r\ny", {"x", "", "y"}},
      {std::string("n\0ul\n", 5), {std::string("n\0ul", 4)}},
  };
  for (const auto& [text, items] : cases) {
    SCOPED_TRACE(text);
    // A carriage return followed by a line feed is one line end, while either alone, or the two in
    // reverse order, count separately: "x\\r\\r\\ny" breaks after the first return and again after
    // the pair, giving an empty line between. A final line end adds no extra string, so "\\n" is
    // one empty line and empty text is none.
    list.SetText(text);
    EXPECT_EQ(Contents(list), items);
  }
}

TEST(StringList, OwnsObjectsFreesWhatItHolds) {
  int alive = 0;
  // Created outside the block, so it can outlive the list. It accounts for one of the objects
  // counted below.
  auto* refused = new TCounted(alive);
  {
    TStringList list(true);
    list.AddObject("a", new TCounted(alive));
    list.AddObject("b", new TCounted(alive));
    list.AddObject("c", new TCounted(alive));
    list.AddObject("d", new TCounted(alive));
    list.Delete(0);
    // Five objects were made, four in the list plus the refused one, and deleting "a" freed one.
    EXPECT_EQ(alive, 4);
    list.SetObjects(0, new TCounted(alive));  // the old object of "b" is freed
    EXPECT_EQ(alive, 4);
    // The list must notice that old and new are the same object, or it would free the one it is
    // about to keep.
    list.SetObjects(0, list.Objects(0));  // the same object stays
    EXPECT_EQ(alive, 4);
    list.SetSorted(true);
    // The sorted list holds b, c, d, so the existing "c" is at index 1. The list does not take the
    // new object, and the caller still has to free it.
    EXPECT_EQ(list.AddObject("c", refused), 1) << "ignored duplicate";
    EXPECT_NE(list.Objects(1), refused);
    EXPECT_EQ(alive, 4) << "a refused object stays the caller's";
    list.Clear();
    EXPECT_EQ(alive, 1);
    // Added after clearing, so that the destructor also has an object to free.
    list.AddObject("x", new TCounted(alive));
  }
  EXPECT_EQ(alive, 1);
  delete refused;

  TCounted kept(alive);
  {
    TStringList plain;
    // A list made without the ownership flag only refers to its objects, which is why one on the
    // stack can be stored here.
    plain.AddObject("k", &kept);
    EXPECT_EQ(plain.IndexOfObject(&kept), 0);
    plain.Delete(0);
  }
  EXPECT_EQ(alive, 1);
}

TEST(StringList, ChangeEventsAndUpdateBrackets) {
  int changing = 0, changed = 0;
  auto list = std::make_unique<TStringList>();
  list->OnChanging = [&](TObject* sender) {
    EXPECT_EQ(sender, list.get());
    ++changing;
  };
  list->OnChange = [&](TObject*) { ++changed; };
  // Checks both counters and then resets them, so each step is judged on its own.
  auto expect = [&](int ing, int ed, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(changing, ing);
    EXPECT_EQ(changed, ed);
    changing = changed = 0;
  };
  list->Add("x");
  expect(1, 1, "one add");
  list->BeginUpdate();
  list->Add("b");
  list->BeginUpdate();
  list->Add("a");
  list->EndUpdate();
  list->Delete(0);
  // One bracket is still open: the inner EndUpdate and the changes on either side of it must not
  // report anything yet.
  EXPECT_EQ(changed, 0);
  list->EndUpdate();
  expect(1, 1, "nested brackets: once, at the outermost end");
  list->EndUpdate();
  expect(0, 0, "unmatched EndUpdate");
  list->BeginUpdate();
  list->EndUpdate();
  expect(1, 1, "an empty bracket still reports");
  // Only the first call finds something to remove, so the two calls together report one change.
  list->Clear();
  list->Clear();
  expect(1, 1, "clearing an empty list changes nothing");
  list->SetCommaText("c,b,a");
  expect(1, 1, "comma text is one change");
  list->Sort();
  expect(1, 1, "sort");
  // The strings are already in order after the explicit Sort, but switching the mode on still
  // reports a change.
  list->SetSorted(true);
  expect(1, 1, "becoming sorted sorts");
  list->Sort();
  expect(0, 0, "already sorted");
  // The list still holds three strings. Their removal by the destructor must not reach the
  // handlers.
  list.reset();
  expect(0, 0, "destruction");
}

TEST(StringList, Assign) {
  int alive = 0;
  TCounted obj(alive);
  TStringList source;
  source.AddObject("b", &obj);
  source.Add("a");
  source.Add("B");

  TStringList target;
  target.Add("old");
  target.Delimiter = ';';
  target.Assign(&source);
  EXPECT_EQ(Contents(target), (Strings{"b", "a", "B"}));
  // The object pointer is copied along with its string, so both lists refer to the same object and
  // neither owns it.
  EXPECT_EQ(target.Objects(0), &obj);
  EXPECT_EQ(target.Delimiter, ';') << "settings stay the destination's";

  target.Assign(&target);
  EXPECT_EQ(Contents(target), (Strings{"b", "a", "B"}));

  TStringList sorted;
  sorted.SetSorted(true);
  sorted.Assign(&source);
  // The strings pass through the destination's own rules in the order b, a, B. Case is ignored
  // there, so "B" repeats "b" and is dropped.
  EXPECT_EQ(Contents(sorted), (Strings{"a", "b"})) << "own order and duplicates policy";
  sorted.Duplicates = dupError;
  // The same third string now raises instead of being ignored.
  EXPECT_THROW(sorted.Assign(&source), EStringListError);

  EXPECT_EQ(MessageOf([&] { target.Assign(nullptr); }), "Cannot assign a nil to a TStringList");
  TPoint point;
  EXPECT_EQ(MessageOf([&] { target.Assign(&point); }), "Cannot assign a TPoint to a TStringList");

  // Source and destination are the same list, so the number of strings to add has to be fixed at
  // the start. A loop that read the growing count would not end.
  target.AddStrings(target);
  EXPECT_EQ(Contents(target), (Strings{"b", "a", "B", "b", "a", "B"}));
  EXPECT_TRUE(Is<TStrings>(&target));
}

// ---------------------------------------------------------------------------------------------
// Components

// Holds a reference to another component and drops it when told that it goes.
class THolder : public TComponent {
 public:
  void SetTarget(TComponent* target) {
    // The old link is undone first; otherwise the holder would go on hearing about a component it
    // no longer refers to.
    if (target_) RemoveFreeNotification(target_);
    target_ = target;
    FreeNotification(target);
  }
  TComponent* target_ = nullptr;
  int removals_ = 0;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    // Other components may be reported too, so only the removal of the current target clears the
    // pointer and is counted.
    if (operation == opRemove && component == target_) {
      target_ = nullptr;
      ++removals_;
    }
  }
};

TEST(Component, FreeNotificationWorksBothWaysAndOnce) {
  THolder holder;
  {
    auto target = std::make_unique<THolder>();
    holder.SetTarget(target.get());
    holder.FreeNotification(target.get());  // a second link is the same link
    // Both components now refer to each other. When the target goes, the holder's side of the link
    // must go too, or the holder's own destruction at the end of the test would notify a component
    // that no longer exists.
    target->SetTarget(&holder);
  }
  EXPECT_EQ(holder.target_, nullptr);
  EXPECT_EQ(holder.removals_, 1);

  // The survivor of a link that was undone hears nothing; a holder freed first unlinks itself
  // from its target, whose later death then touches no freed memory.
  auto a = std::make_unique<THolder>();
  auto b = std::make_unique<THolder>();
  a->SetTarget(b.get());
  a->RemoveFreeNotification(b.get());
  // RemoveFreeNotification undoes the link but does not touch target_. Without this line, the next
  // SetTarget would try to unlink from b after it has been destroyed.
  a->target_ = nullptr;
  b.reset();
  EXPECT_EQ(a->removals_, 0);
  auto c = std::make_unique<THolder>();
  a->SetTarget(c.get());
  // The holder goes before its target this time, the reverse of the first block.
  a.reset();
  c.reset();
}

}  // namespace
