/*
 * Exercises the sequence view over Python objects, the method table builder and the database
 * object's base class against a live interpreter. The reading tests evaluate a Python expression,
 * wrap the result in a view and compare its kind, count and items with fixed answers, often as
 * repr text. The writing tests build a container through the view, fill it and compare its repr.
 * Failures show up in two ways, as C++ exceptions and as a pending Python error read by TakeError,
 * so tests of refused writes also check that no Python error is left behind.
 */
#include <gtest/gtest.h>

#include "PythonTestEnv.h"
#include "python/Python_Errors.h"
#include "python/Python_Objects.h"

namespace {

std::string Repr(PyObject* obj) {
  TPyRef text(PyObject_Repr(obj));
  return ObjectToText(text.Get());
}

TEST(PythonSequence, ViewsOfContainersAndValues) {
  ASSERT_TRUE(SqliteModule());
  const struct {
    const char* Expr;
    TPythonType Kind;
    Int64 Count;
    const char* First;  // repr of item 0, or null
  } cases[] = {
      {"(7, 8)", ptTuple, 2, "7"},
      {"[7, 8, 9]", ptList, 3, "7"},
      {"{'a': 7, 'b': 8}", ptDict, 2, "7"},
      {"array.array('h', [7, -8])", ptArray, 2, "7"},
      {"iter((7, 8))", ptIterator, 2, "7"},
      {"(x for x in range(7, 10))", ptIterator, 3, "7"},
      {"7", ptLong, 1, "7"},
      {"'text'", ptUnicode, 1, "'text'"},
      {"None", ptNone, 1, "None"},
      {"object()", ptUnknown, 0, nullptr},
  };
  for (const auto& c : cases) {
    TPyRef obj = Eval(c.Expr);
    ASSERT_TRUE(obj) << c.Expr;
    // A generator has no length, so the count of 3 for range(7, 10) can only come from the view
    // reading it to its end while it is constructed.
    TPythonSequence view(obj.Get());
    EXPECT_EQ(view.Kind, c.Kind) << c.Expr;
    EXPECT_EQ(view.Count, c.Count) << c.Expr;
    if (c.First) {
      PyObject* item = view.GetItem(0);
      ASSERT_TRUE(item) << c.Expr;
      EXPECT_EQ(Repr(item), c.First) << c.Expr;
    }
  }
}

TEST(PythonSequence, DictItemsCarryTheirKeys) {
  TPyRef obj = Eval("{'a': 7, 'b': 8}");
  TPythonSequence view(obj.Get());
  AnsiString name;
  EXPECT_EQ(Repr(view.GetItem(1, name)), "8");
  EXPECT_EQ(name, "b");
  // Index 2 equals the count. The failure is a null result with a pending Python IndexError, not a
  // C++ exception.
  EXPECT_EQ(view.GetItem(2, name), nullptr);
  EXPECT_EQ(TakeError(), "IndexError");
}

TEST(PythonSequence, ArraysBecomeListsOfTheirValues) {
  TPyRef obj = Eval("array.array('d', [1.5, 2.5])");
  TPythonSequence view(obj.Get());
  // Obj is a list built from the array, although Kind still reports ptArray, as the table in the
  // first test shows.
  EXPECT_TRUE(PyList_Check(view.Obj));
  EXPECT_EQ(Repr(view.Obj), "[1.5, 2.5]");
}

TEST(PythonSequence, WrappingAnIteratorConsumesIt) {
  TPyRef iterator = Eval("iter([1, 2, 3])");
  TPythonSequence first(iterator.Get());
  // The first view has already read all three items, so this one finds the same iterator exhausted
  // and is empty.
  TPythonSequence second(iterator.Get());
  EXPECT_EQ(first.Count, 3);
  EXPECT_EQ(second.Count, 0);
  EXPECT_EQ(second.Kind, ptIterator);
}

TEST(PythonSequence, AnIteratorThatFailsLeavesItsError) {
  ASSERT_TRUE(Exec(R"(
def failing():
    yield 1
    raise KeyError('gone')
)"));
  TPyRef iterator = Eval("failing()");
  // The generator fails on its second step, after 1 has been yielded. The constructor throws and
  // leaves the KeyError pending for the caller to take.
  EXPECT_THROW(TPythonSequence view(iterator.Get()), EPythonError);
  EXPECT_EQ(TakeError(), "KeyError");
}

TEST(PythonSequence, NewContainers) {
  const struct {
    TPythonType Kind;
    // A tuple asked for with 0 items still gets one None slot, while a dict ignores the count and
    // starts empty.
    Int64 Count;
    // Above zero, each item starts as a tuple of that many None values. Zero or a negative length
    // gives plain None items.
    Int64 ItemLength;
    const char* Repr;
  } cases[] = {
      {ptTuple, 0, 0, "(None,)"},
      {ptTuple, 2, 0, "(None, None)"},
      {ptList, 2, -5, "[None, None]"},
      {ptList, 1, 2, "[(None, None)]"},
      {ptTuple, 2, 1, "((None,), (None,))"},
      {ptDict, 5, 0, "{}"},
  };
  for (const auto& c : cases) {
    TPythonSequence view(c.Kind, c.Count, c.ItemLength);
    EXPECT_EQ(Repr(view.Obj), c.Repr);
    EXPECT_EQ(view.Position, 0);
  }
  try {
    TPythonSequence view(ptLong, 1, 0);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "unsupported seqence type");
  }
}

TEST(PythonSequence, Filling) {
  TPythonSequence tuple(ptTuple, 2, 0);
  // Appending to a tuple fills the existing None slots from Position onwards: 1 goes to slot 0, 2
  // to slot 1, and Position ends at 2, where the tuple is full.
  tuple.Append(PyLong_FromLong(1));
  tuple.Append(PyLong_FromLong(2));
  EXPECT_EQ(Repr(tuple.Obj), "(1, 2)");
  EXPECT_EQ(tuple.Position, 2);
  try {
    tuple.Append(PyLong_FromLong(3));
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "cannot add an item to the tuple");
  }
  EXPECT_FALSE(PyErr_Occurred());

  TPythonSequence list(ptList, 1, 0);
  // A list can grow, so the item goes behind the None made at construction instead of replacing
  // it.
  list.Append(PyLong_FromLong(5));
  EXPECT_EQ(Repr(list.Obj), "[None, 5]");

  TPythonSequence rows(ptList, 2, 2);
  // With an item length of 2 the arguments are row and column, so these two calls fill the second
  // row and leave the first one untouched.
  rows.SetItem(1, 0, PyLong_FromLong(3));
  rows.SetItem(1, 1, PyLong_FromLong(4));
  EXPECT_EQ(Repr(rows.Obj), "[(None, None), (3, 4)]");
  EXPECT_THROW(rows.SetItem(2, 0, PyLong_FromLong(9)), Exception);
  EXPECT_FALSE(PyErr_Occurred());

  TPythonSequence flat(ptList, 2, 0);
  // With an item length of 0 there are no inner tuples, and the value replaces the whole item.
  flat.SetItem(1, 0, PyLong_FromLong(6));
  EXPECT_EQ(Repr(flat.Obj), "[None, 6]");

  TPythonSequence dict(ptDict, 1, 0);
  dict.Append(PyLong_FromLong(1));  // dropped
  dict.SetNamedItem("k", PyLong_FromLong(2));
  EXPECT_EQ(Repr(dict.Obj), "{'k': 2}");
  EXPECT_EQ(dict.Position, 0);
}

TEST(PythonTypeTables, EntriesCopyTheirTextsAndEndInZeros) {
  TPythonCustomType table;
  // CPython reads a method table until it meets a null ml_name, so even an empty table needs its
  // closing zero entry.
  EXPECT_EQ(table.GetMethods()[0].ml_name, nullptr);
  std::string name = "first";
  table.AddMethod(name.c_str(), nullptr, METH_NOARGS, nullptr);
  // Changing the caller's string after the call shows that the table keeps its own copy of the
  // name.
  name = "changed";
  table.AddMethod("second", nullptr, METH_VARARGS, "doc");
  const PyMethodDef* methods = table.GetMethods();
  EXPECT_STREQ(methods[0].ml_name, "first");
  EXPECT_EQ(methods[0].ml_doc, nullptr);
  EXPECT_STREQ(methods[1].ml_doc, "doc");
  EXPECT_EQ(methods[2].ml_name, nullptr);
  EXPECT_EQ(methods[2].ml_meth, nullptr);
}

TEST(PythonDbObject, TypeCastsAreAbstract) {
  TPythonDbObject object;
  try {
    object.AddTypeCast(601, 1, 0);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "The AddTypeCast procedure must be overriden");
  }
  EXPECT_THROW(object.AddTypeCast("name", 1, 0), Exception);
  try {
    object.ClearTypeCast();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "The ClearTypeCast procedure must be overriden");
  }
  // A new object already has a handler that points back to it, and its callable is Python's None
  // rather than a null pointer.
  ASSERT_TRUE(object.ErrorHandler);
  EXPECT_EQ(object.ErrorHandler->Owner, &object);
  EXPECT_EQ(object.ErrorHandler->HandlerCallable, Py_None);
}

}  // namespace
