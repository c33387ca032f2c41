/*
 * Checks how Python values are sorted into TPythonType kinds, and how the helpers count arguments,
 * convert text and recognise containers. Inputs are mostly built by evaluating Python expressions,
 * with helper classes defined through Exec first, and the answers are compared with fixed values.
 * Null, None and text that cannot be converted are pinned as ordinary inputs with defined answers.
 */
#include <gtest/gtest.h>

#include "PythonTestEnv.h"
#include "python/Python_Errors.h"

namespace {

TEST(PythonKinds, ValuesClassifyByTheirMostSpecificKind) {
  ASSERT_TRUE(SqliteModule());
  ASSERT_TRUE(Exec(R"(
class Callable:
    def __call__(self):
        pass
class Plain:
    pass
class MyInt(int):
    pass
class MyBinary(sqlite.binary):
    pass
def generator():
    yield 1
)"));
  const struct {
    const char* Expr;
    // Several values fit more than one kind, and the table fixes which wins: True is also an int,
    // a datetime is also a date, and the class Plain is also callable. Instances of subclasses,
    // such as MyInt(2), take the kind of their base.
    TPythonType Kind;
  } cases[] = {
      {"None", ptNone},
      {"True", ptBool},
      {"1", ptLong},
      {"MyInt(2)", ptLong},
      {"2 ** 100", ptLong},
      {"1.5", ptFloat},
      {"'x'", ptUnicode},
      {"b'x'", ptBytes},
      {"bytearray(b'x')", ptUnknown},
      {"sqlite.Binary(b'x')", ptBinary},
      {"MyBinary(b'x')", ptBinary},
      {"datetime.date(2024, 1, 2)", ptDate},
      {"datetime.datetime(2024, 1, 2)", ptDateTime},
      {"datetime.time(1, 2)", ptTime},
      {"datetime.timedelta(1)", ptUnknown},
      {"(1,)", ptTuple},
      {"[1]", ptList},
      {"{}", ptDict},
      {"array.array('b')", ptArray},
      {"sqlite.STRING", ptDbType},
      {"sqlite.NaN", ptNaN},
      {"type(sqlite.NaN)()", ptNaN},
      {"sqlite.Infinity", ptInfinity},
      {"-sqlite.Infinity", ptNegInfinity},
      {"Callable()", ptCallable},
      {"len", ptCallable},
      {"lambda: 1", ptCallable},
      {"Plain", ptType},
      {"int", ptType},
      {"Plain()", ptUnknown},
      {"generator()", ptIterator},
      {"iter([1])", ptIterator},
      {"object()", ptUnknown},
  };
  for (const auto& c : cases) {
    TPyRef value = Eval(c.Expr);
    ASSERT_TRUE(value) << c.Expr << ": " << TakeError();
    EXPECT_EQ(GetObjectKind(value.Get()), c.Kind) << c.Expr;
  }
  EXPECT_EQ(GetObjectKind(nullptr), ptUnknown);
}

TEST(PythonKinds, Names) {
  EXPECT_STREQ(PythonTypeName(ptUnknown), "Unknown");
  EXPECT_STREQ(PythonTypeName(ptUnicode), "Unicode");
  EXPECT_STREQ(PythonTypeName(ptDateTime), "datetime.datetime");
  EXPECT_STREQ(PythonTypeName(ptArray), "array.array");
  EXPECT_STREQ(PythonTypeName(ptNegInfinity), "-Infinity");
  EXPECT_STREQ(PythonTypeName(ptObject), "Object");
  // 200 has no name of its own, so it falls back to the same text as ptUnknown.
  EXPECT_STREQ(PythonTypeName(static_cast<TPythonType>(200)), "Unknown");
}

TEST(PythonHelpers, ArgCountSkipsAbsentAndNone) {
  TPyRef args = Eval("(1, 2)");
  TPyRef kwargs = Eval("{'a': 1}");
  EXPECT_EQ(ArgCount(args.Get(), kwargs.Get()), 3);
  EXPECT_EQ(ArgCount(args.Get(), nullptr), 2);
  // None in place of the tuple counts as no arguments, which leaves the single keyword.
  EXPECT_EQ(ArgCount(Py_None, kwargs.Get()), 1);
  EXPECT_EQ(ArgCount(nullptr, nullptr), 0);
}

TEST(PythonHelpers, Texts) {
  TPyRef text = Eval("'a\\u00e9\\0b'");
  // The three-part content, letter, accented letter and NUL before b, takes 1 + 2 + 1 + 1 = 5
  // bytes in UTF-8. The explicit length is needed because a plain C string would end at the NUL.
  EXPECT_EQ(ObjectToText(text.Get()), std::string("a\xC3\xA9\0b", 5));
  TPyRef bytes = Eval("b'\\xff\\x00'");
  EXPECT_EQ(ObjectToText(bytes.Get()), std::string("\xFF\0", 2));
  EXPECT_EQ(ObjectToText(Py_None), "");
  // A lone surrogate has no UTF-8 form. The helper answers with empty text and must not leave
  // Python's encoding error pending, which the check below confirms.
  TPyRef surrogate = Eval("'\\ud800'");
  EXPECT_EQ(ObjectToText(surrogate.Get()), "");
  EXPECT_FALSE(PyErr_Occurred());

  TPyRef utf8(ToUtf8Bytes(text.Get()));
  ASSERT_TRUE(utf8);
  EXPECT_EQ(ObjectToText(utf8.Get()), std::string("a\xC3\xA9\0b", 5));
  // Bytes come back as the same object. Both TPyRef holders release it, so ToUtf8Bytes has to
  // return a new reference in this case too.
  TPyRef same(ToUtf8Bytes(bytes.Get()));
  EXPECT_EQ(same.Get(), bytes.Get());
  TPyRef number = Eval("1");
  EXPECT_EQ(ToUtf8Bytes(number.Get()), nullptr);

  // Malformed UTF-8 from native messages reaches Python with replacement characters.
  TPyRef replaced(Utf8ToStr("a\xFF"));
  ASSERT_TRUE(replaced);
  // The stray byte FF becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(ObjectToText(replaced.Get()), "a\xEF\xBF\xBD");

  EXPECT_EQ(StrDup(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_STREQ(StrDup("abc").get(), "abc");
}

TEST(PythonHelpers, ContainerTests) {
  // An instance of a dict subclass, to show that the test is not limited to the exact type.
  TPyRef dict = Eval("type('D', (dict,), {})()");
  TPyRef tuple = Eval("()");
  TPyRef list = Eval("[]");
  EXPECT_TRUE(IsDict(dict.Get()));
  EXPECT_FALSE(IsDict(list.Get()));
  EXPECT_TRUE(IsTuple(tuple.Get()));
  EXPECT_TRUE(IsList(list.Get()));
  EXPECT_FALSE(IsList(tuple.Get()));
}

TEST(PythonHelpers, TypeInfos) {
  ASSERT_TRUE(SqliteModule());
  // The four codes probe both ends of a range: 601 and 635 are known, their outer neighbours 600
  // and 636 are not.
  EXPECT_TRUE(HasTypeInfo(601));
  EXPECT_TRUE(HasTypeInfo(635));
  EXPECT_FALSE(HasTypeInfo(600));
  EXPECT_FALSE(HasTypeInfo(636));
}

}  // namespace
