/*
 * Exercises an owning object list and a text-convertible collection. For the list, small value
 * classes differ in what they derive from and implement, which triggers the class checks, and a
 * shared instance counter shows when items are freed. The list fixture resets that counter before
 * each test and expects it back at zero after the test's locals are gone. For the collection, a
 * second fixture hooks OnChanged and counts notifications, so the tests can tell one grouped
 * update from several single ones.
 */
#include "security/foundation/HxClasses.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "security/foundation/HxErrors.h"

namespace {

// Shared by all TTestValue objects, including ones on the stack, so expected counts must include
// those as well.
int liveValues = 0;

// A value object that counts its instances, so that the tests see what the list frees.
class TTestValue : public THxPersistent {
  NY_CLASS(TTestValue, THxPersistent)
 public:
  explicit TTestValue(int value = 0) : Value(value) { ++liveValues; }
  ~TTestValue() override { --liveValues; }

  // The clone is built through the counting constructor, so it shows up in liveValues. FailClone
  // is not carried over, and the throw comes before anything is created.
  std::unique_ptr<THxPersistent> Clone() const override {
    if (FailClone) throw Exception("clone failed");
    return std::make_unique<TTestValue>(Value);
  }
  void Assign(const THxPersistent* source) override {
    // The cast gives null both for a null source and for an object of another class, so one test
    // sends both to AssignError. That call throws, so the line after it is reached just with a
    // valid value.
    auto* value = dynamic_cast<const TTestValue*>(source);
    if (!value) AssignError(source);
    Value = value->Value;
  }

  int Value;
  bool FailClone = false;
};

// Accepted by a plain THxPersistentObjectList but not by TTestValueList, which makes it the wrong
// item for the narrower check.
class TOtherValue : public THxPersistent {
  NY_CLASS(TOtherValue, THxPersistent)
 public:
  std::unique_ptr<THxPersistent> Clone() const override { return std::make_unique<TOtherValue>(); }
  void Assign(const THxPersistent*) override {}
};

// Supplies neither operation.
class TAbstractValue : public THxPersistent {
  NY_CLASS(TAbstractValue, THxPersistent)
};

class TNotPersistent : public TObject {
  NY_CLASS(TNotPersistent, TObject)
};

class TTestValueList : public THxPersistentObjectList {
  NY_CLASS(TTestValueList, THxPersistentObjectList)
 public:
  // The list checks new items against the class returned here, so overriding this one method
  // narrows Add, Insert and SetItems together.
  const TClass* GetItemClass() const override { return TTestValue::StaticClass(); }
};

NY_CLASS_IMPL(TTestValue, THxPersistent)
NY_CLASS_IMPL(TOtherValue, THxPersistent)
NY_CLASS_IMPL(TAbstractValue, THxPersistent)
NY_CLASS_IMPL(TNotPersistent, TObject)
NY_CLASS_IMPL(TTestValueList, THxPersistentObjectList)

std::vector<int> Values(const THxPersistentObjectList& list) {
  std::vector<int> result;
  // The cast is unchecked, so call this just on lists known to hold TTestValue items.
  for (int i = 0; i < list.Count(); ++i)
    result.push_back(static_cast<TTestValue*>(list.Items(i))->Value);
  return result;
}

// Requires f to throw an EHxError with this exact code and message. An exception of another type
// is not caught here and fails the calling test.
void ExpectHxError(const std::function<void()>& f, THxErrorCode code, const char* message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << message;
  } catch (const EHxError& e) {
    EXPECT_EQ(e.ErrorCode, code);
    EXPECT_EQ(e.Message, message);
  }
}

class HxPersistentList : public ::testing::Test {
 protected:
  void SetUp() override { liveValues = 0; }
  // Runs after the test body has returned and its local lists are destroyed. A leaked item leaves
  // the count above zero, and a second destruction would push it below.
  void TearDown() override { EXPECT_EQ(liveValues, 0) << "values leaked or freed twice"; }
};

}  // namespace

TEST_F(HxPersistentList, AssignErrorAndAbstractOperations) {
  TTestValue value;
  ExpectHxError([&] { value.AssignError(nullptr); }, seAssignError,
                "Cannot assign a nil to a TTestValue");
  TOtherValue other;
  ExpectHxError([&] { value.Assign(&other); }, seAssignError,
                "Cannot assign a TOtherValue to a TTestValue");

  // This class inherits both operations unimplemented, and calling either raises EAbstractError at
  // run time.
  TAbstractValue abstract;
  EXPECT_THROW(abstract.Clone(), EAbstractError);
  EXPECT_THROW(abstract.Assign(&value), EAbstractError);
}

TEST_F(HxPersistentList, ClassCheckRefusesAndLeavesListUnchanged) {
  THxPersistentObjectList list;
  list.Add(std::make_unique<TTestValue>(1));
  ExpectHxError([&] { list.Add(std::make_unique<TNotPersistent>()); }, seInvalidObjectClass,
                "Invalid object class: THxPersistent expected instead of TNotPersistent");
  ExpectHxError([&] { list.Add(nullptr); }, seInvalidObjectClass,
                "Invalid object class: THxPersistent expected instead of nil");

  TTestValueList narrow;
  narrow.Add(std::make_unique<TTestValue>(1));
  const char* expected = "Invalid object class: TTestValue expected instead of TOtherValue";
  ExpectHxError([&] { narrow.Add(std::make_unique<TOtherValue>()); }, seInvalidObjectClass,
                expected);
  ExpectHxError([&] { narrow.Insert(0, std::make_unique<TOtherValue>()); }, seInvalidObjectClass,
                expected);
  ExpectHxError([&] { narrow.SetItems(0, std::make_unique<TOtherValue>()); }, seInvalidObjectClass,
                expected);
  // The check has to come before any change: the refused SetItems in particular must not have
  // freed the item already at index 0.
  EXPECT_EQ(Values(narrow), std::vector<int>{1});
  EXPECT_EQ(Values(list), std::vector<int>{1});
}

TEST_F(HxPersistentList, ItemsLeavingTheListAreFreed) {
  {
    THxPersistentObjectList list;
    for (int i = 0; i < 5; ++i) list.Add(std::make_unique<TTestValue>(i));
    list.Insert(0, std::make_unique<TTestValue>(9));
    EXPECT_EQ(Values(list), (std::vector<int>{9, 0, 1, 2, 3, 4}));
    EXPECT_EQ(liveValues, 6);

    list.Delete(0);
    list.SetItems(0, std::make_unique<TTestValue>(7));  // frees the 0
    // At this point the list holds 7, 1, 2, 3, 4, so index 2 is the value 2. Remove returns the
    // index the item had and frees the object, so the pointer must not be used afterwards.
    THxPersistent* two = list.Items(2);
    EXPECT_EQ(list.IndexOf(two), 2);
    EXPECT_EQ(list.Remove(two), 2);
    EXPECT_EQ(Values(list), (std::vector<int>{7, 1, 3, 4}));
    EXPECT_EQ(liveValues, 4);

    // An object that isn't in the list gives -1 and is left alone. This one lives on the stack, so
    // freeing it would be an error.
    TTestValue outsider(5);
    EXPECT_EQ(list.Remove(&outsider), -1);
    EXPECT_EQ(list.IndexOf(&outsider), -1);
    // Four items remain, so 4 is the first index past the end.
    EXPECT_THROW(list.Delete(4), EListError);
    EXPECT_THROW(list.Items(-1), EListError);
    EXPECT_THROW(list.Insert(9, std::make_unique<TTestValue>()), EListError);

    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    // The value handed to the failed Insert must be gone too, or the count would be 2 here.
    EXPECT_EQ(liveValues, 1);  // the outsider
    list.Add(std::make_unique<TTestValue>(8));
  }
  // The list's destruction freed the last item.
}

TEST_F(HxPersistentList, AssignCopiesDeeply) {
  THxPersistentObjectList source;
  for (int i : {3, 1, 2}) source.Add(std::make_unique<TTestValue>(i));
  THxPersistentObjectList copy;
  copy.Add(std::make_unique<TTestValue>(99));
  copy.Assign(&source);
  EXPECT_EQ(Values(copy), (std::vector<int>{3, 1, 2}));
  for (int i = 0; i < 3; ++i) EXPECT_NE(copy.Items(i), source.Items(i));
  // Three originals and three clones; the 99 that was in the destination has been freed.
  EXPECT_EQ(liveValues, 6);

  // Self-assignment keeps the very objects.
  THxPersistent* first = copy.Items(0);
  // Emptying the destination before copying would destroy the source here, so this case has to be
  // recognised first.
  copy.Assign(&copy);
  EXPECT_EQ(copy.Items(0), first);
  EXPECT_EQ(liveValues, 6);

  ExpectHxError([&] { copy.Assign(nullptr); }, seInvalidInputArgs, "Invalid input arguments");
  EXPECT_EQ(Values(copy), (std::vector<int>{3, 1, 2}));

  // A clone that fails leaves the destination as it was.
  static_cast<TTestValue*>(source.Items(2))->FailClone = true;
  THxPersistentObjectList other;
  other.Add(std::make_unique<TTestValue>(5));
  // The first two items clone successfully before the third throws. The old contents may be
  // released just after every clone exists, and the finished clones must be freed, which TearDown
  // confirms.
  EXPECT_THROW(other.Assign(&source), Exception);
  EXPECT_EQ(Values(other), std::vector<int>{5});
}

// ---------------------------------------------------------------------------------------------
// THxCollection

namespace {

class TTextItem : public THxCollectionItem {
  NY_CLASS(TTextItem, THxCollectionItem)
 public:
  AnsiString GetAsString() const override { return Text; }
  void SetAsString(std::string_view value) override {
    // Throws before Text is assigned, so the item that failed keeps its empty text.
    if (value == "bad") throw Exception("bad item");
    Text = value;
  }
  AnsiString Text;
};

NY_CLASS_IMPL(TTextItem, THxCollectionItem)

class HxCollection : public ::testing::Test {
 protected:
  HxCollection() : collection(nullptr, TTextItem::StaticClass()) {
    // Counts every notification and checks that the sender is the collection itself, not one of
    // its items.
    collection.OnChanged = [this](TObject* sender) {
      EXPECT_EQ(sender, &collection);
      ++changes;
    };
  }
  std::vector<AnsiString> Texts() const {
    std::vector<AnsiString> result;
    for (int i = 0; i < collection.Count(); ++i)
      result.push_back(collection.Items(i)->GetAsString());
    return result;
  }

  THxCollection collection;
  int changes = 0;
};

}  // namespace

TEST_F(HxCollection, TextFormRoundTrip) {
  EXPECT_EQ(collection.GetAsString(), "");
  static_cast<TTextItem*>(collection.Add())->Text = "x";
  static_cast<TTextItem*>(collection.Add())->Text = "y";
  EXPECT_EQ(collection.GetAsString(), "x,y");

  changes = 0;
  // Text is split at commas, each part is trimmed of spaces, tabs and line breaks, and blank parts
  // make no item. Replacing two items with three must still raise a single notification.
  collection.SetAsString(" a, ,b ,\r\n\tc\t");
  EXPECT_EQ(Texts(), (std::vector<AnsiString>{"a", "b", "c"}));
  EXPECT_EQ(changes, 1);

  // The same text changes nothing: same items, no notification.
  THxCollectionItem* first = collection.Items(0);
  changes = 0;
  collection.SetAsString("a,b,c");
  EXPECT_EQ(collection.Items(0), first);
  EXPECT_EQ(changes, 0);

  collection.SetAsString("");
  EXPECT_EQ(collection.Count(), 0);
  EXPECT_EQ(changes, 1);
}

TEST_F(HxCollection, FailingItemEndsTheUpdate) {
  collection.SetAsString("old");
  changes = 0;
  // "a" succeeds, the item for "bad" is already in the list when its text is refused, and "c" is
  // never reached.
  EXPECT_THROW(collection.SetAsString("a,bad,c"), Exception);
  // The items made so far stay (the failing one with its default text), and the update closed
  // with one notification.
  EXPECT_EQ(Texts(), (std::vector<AnsiString>{"a", ""}));
  EXPECT_EQ(changes, 1);
  // Had the update been left open, this Add would not notify. The count going from 1 to 2 shows
  // that notifications work again.
  static_cast<TTextItem*>(collection.Add())->Text = "z";
  EXPECT_EQ(changes, 2);
}

TEST(HxCollectionClass, ItemClassMustBeAnHxItem) {
  // The item class is checked in the constructor, so a wrong or null class fails before any item
  // is added.
  ExpectHxError([] { THxCollection c(nullptr, TCollectionItem::StaticClass()); },
                seInvalidObjectClass,
                "Invalid object class: THxCollectionItem expected instead of TCollectionItem");
  ExpectHxError([] { THxCollection c(nullptr, nullptr); }, seInvalidObjectClass,
                "Invalid object class: THxCollectionItem expected instead of nil");
}
