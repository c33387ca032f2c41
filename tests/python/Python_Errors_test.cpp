/*
 * Checks how native failures turn into Python exceptions, both through direct calls of the raising
 * helpers and through C++ exceptions that leave a body run by GuardedCall. Each such case leaves
 * an error pending in the interpreter; TakeRaised copies it into plain strings and clears it, so
 * the next case starts with none. The fixture requires the module to be imported before each test,
 * because the expected sqlite classes are the module's own. The first test only reads what the
 * failed import recorded earlier.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "PythonTestEnv.h"
#include "core/NyTypes.h"
#include "python/Python_Errors.h"
#include "python/Python_Module.h"

namespace {

// The pending error's class name, message and error_code attribute (or "<none>"); cleared.
struct TRaised {
  std::string Class;
  std::string Message;
  std::string ErrorCode;
};

TRaised TakeRaised() {
  TRaised raised;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (!type) return raised;
  PyErr_NormalizeException(&type, &value, &traceback);
  // Classes made at run time keep their module apart from their name.
  raised.Class = reinterpret_cast<PyTypeObject*>(type)->tp_name;
  // An OperationalError whose tp_name has no dot and whose __module__ is "sqlite" is reported as
  // "sqlite.OperationalError"; a KeyError from builtins keeps its bare name.
  TPyRef module(PyObject_GetAttrString(type, "__module__"));
  const AnsiString moduleName = ObjectToText(module.Get());
  if (!moduleName.empty() && moduleName != "builtins" &&
      raised.Class.find('.') == std::string::npos)
    raised.Class = moduleName + "." + raised.Class;
  TPyRef text(PyObject_Str(value));
  raised.Message = ObjectToText(text.Get());
  TPyRef code(PyObject_GetAttrString(value, "error_code"));
  if (code && PyUnicode_Check(code.Get()))
    raised.ErrorCode = ObjectToText(code.Get());
  else
    raised.ErrorCode = "<none>";
  // When the exception has no error_code, the lookup above leaves an AttributeError pending, which
  // would leak into the next case if it were not cleared here.
  PyErr_Clear();
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  return raised;
}

class PythonErrors : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SqliteModule()); }
};

TEST_F(PythonErrors, AFailedImportIsAnImportErrorWithTheNativeMessage) {
  EXPECT_TRUE(FailedImport().ReturnedNull);
  EXPECT_TRUE(FailedImport().WasImportError);
  EXPECT_EQ(FailedImport().Message, "`binary` type object initialization failed");
}

// The lookup ignores case, yet the class reported has its registered spelling. A name that is
// found nowhere raises ImportError with a message of its own, and "msg" is lost.
TEST_F(PythonErrors, RaiseByName) {
  const struct {
    const char* Name;
    const char* Class;
    const char* Message;
  } cases[] = {
      {"OperationalError", "sqlite.OperationalError", "msg"},
      {"operationalerror", "sqlite.OperationalError", "msg"},
      {"NotSupportedError", "sqlite.NotSupportedError", "msg"},
      {"ImportError", "ImportError", "msg"},
      {"IMPORTERROR", "ImportError", "msg"},
      {"Nope", "ImportError", "exception class \"Nope\" does not exist"},
  };
  for (const auto& c : cases) {
    RaiseDbError(ModuleErrorHandler(), c.Name, "msg");
    const TRaised raised = TakeRaised();
    EXPECT_EQ(raised.Class, c.Class) << c.Name;
    EXPECT_EQ(raised.Message, c.Message) << c.Name;
  }
}

TEST_F(PythonErrors, ErrorCodeIsTheDecimalTextOfTheLibraryCode) {
  const ENyError syntax(1, "near \"x\": syntax error");
  const ENyError negative(-5, "negative");
  const EConvertError other("not a library error");
  const struct {
    // The errors are passed as the base Exception, so the code has to be found from the object's
    // run-time type. An EConvertError has none, and the attribute is then absent rather than "0".
    const Exception* E;
    const char* ErrorCode;
  } cases[] = {{&syntax, "1"}, {&negative, "-5"}, {&other, "<none>"}};
  for (const auto& c : cases) {
    RaiseDbErrorFrom(ModuleErrorHandler(), SOperationalError, *c.E);
    const TRaised raised = TakeRaised();
    EXPECT_EQ(raised.Class, "sqlite.OperationalError");
    EXPECT_EQ(raised.Message, c.E->Message);
    EXPECT_EQ(raised.ErrorCode, c.ErrorCode) << c.E->Message;
  }
  RaiseDbErrorFrom(ModuleErrorHandler(), "Nope", ENyError(1, "x"));
  EXPECT_EQ(TakeRaised().Message, "exception class \"Nope\" does not exist");
  // The name resolves to the built-in ImportError, so the native code 1 is not attached although
  // the source is an ENyError.
  RaiseDbErrorFrom(ModuleErrorHandler(), "importerror", ENyError(1, "x"));
  const TRaised raised = TakeRaised();
  EXPECT_EQ(raised.Class, "ImportError");
  EXPECT_EQ(raised.ErrorCode, "<none>");
}

TEST_F(PythonErrors, MessagesThatAreNotUtf8StillRaise) {
  RaiseDbErrorFrom(ModuleErrorHandler(), SProgrammingError, ENyError(2, "bad \xFF byte"));
  const TRaised raised = TakeRaised();
  EXPECT_EQ(raised.Class, "sqlite.ProgrammingError");
  // The byte FF can't occur in UTF-8. It comes out as U+FFFD, which is the three bytes EF BF BD,
  // and the text around it is kept.
  EXPECT_EQ(raised.Message, "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(raised.ErrorCode, "2");
}

TEST_F(PythonErrors, TheBoundaryMapsEveryNativeFailure) {
  auto run = [](auto body) {
    PyObject* result =
        GuardedCall<PyObject*>(ModuleErrorHandler(), SOperationalError, nullptr, body);
    EXPECT_EQ(result, nullptr);
    return TakeRaised();
  };
  TRaised raised = run([]() -> PyObject* { throw ENyError(19, "constraint failed"); });
  EXPECT_EQ(raised.Class, "sqlite.OperationalError");
  EXPECT_EQ(raised.ErrorCode, "19");
  raised = run([]() -> PyObject* { throw std::bad_alloc(); });
  EXPECT_EQ(raised.Class, "MemoryError");
  raised = run([]() -> PyObject* { throw std::runtime_error("plain"); });
  EXPECT_EQ(raised.Class, "sqlite.OperationalError");
  EXPECT_EQ(raised.Message, "plain");
  raised = run([]() -> PyObject* { throw 42; });
  EXPECT_EQ(raised.Class, "sqlite.OperationalError");
  // An error that is already pending passes through the boundary unchanged, instead of being
  // replaced by OperationalError.
  raised = run([]() -> PyObject* {
    PyErr_SetString(PyExc_KeyError, "kept");
    RaisePythonError();
  });
  EXPECT_EQ(raised.Class, "KeyError");
  // The same throw with nothing pending must still leave an error set, since Python rejects a null
  // result without one; SystemError fills that place.
  raised = run([]() -> PyObject* { RaisePythonError(); });
  EXPECT_EQ(raised.Class, "SystemError");
  EXPECT_EQ(GuardedCall<int>(ModuleErrorHandler(), SOperationalError, -1, [] { return 3; }), 3);
}

TEST_F(PythonErrors, Registry) {
  const TPythonErrorType* registry = PythonModuleType()->ErrorType.get();
  ASSERT_EQ(registry->GetExceptionCount(), 10);
  // Name order, ASCII case-insensitive.
  EXPECT_EQ(registry->GetExceptionName(0), "DatabaseError");
  // The order shows that case is ignored: "databaseerror" sorts before "dataerror" because b
  // precedes e. By plain byte values the capital E of "DataError" would come first.
  EXPECT_EQ(registry->GetExceptionName(1), "DataError");
  EXPECT_EQ(registry->GetExceptionName(9), "Warning");
  // Indexes run from 0 to 9. Outside that range a name is empty and a class is null, with no
  // exception thrown.
  EXPECT_EQ(registry->GetExceptionName(10), "");
  EXPECT_EQ(registry->GetException(-1), nullptr);
  EXPECT_EQ(registry->FindException("Nope"), nullptr);
  TPyRef fromModule(PyObject_GetAttrString(SqliteModule(), "Error"));
  EXPECT_EQ(registry->FindException("Error"), fromModule.Get());
}

}  // namespace
