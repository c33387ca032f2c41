#include "PythonTestEnv.h"

#include <gtest/gtest.h>

#include "python/Python_Binary.h"
#include "python/Python_SQLiteModule.h"

namespace {

// A module whose binary type refuses to be readied.
class TRefusedBinaryType : public TPythonBinaryType {
  NY_CLASS_META(TRefusedBinaryType, TPythonBinaryType, TPythonObjectTypeClass)
 public:
  using TPythonBinaryType::TPythonBinaryType;
  bool InitType() override { return false; }
};
NY_PYTHON_TYPE_CLASS_IMPL(TRefusedBinaryType, TPythonBinaryType, TPythonBinary)

class TRefusingModuleTypeClass : public TPythonSQLiteModuleTypeClass {
 public:
  using TPythonSQLiteModuleTypeClass::TPythonSQLiteModuleTypeClass;
  const TPythonObjectTypeClass* GetBinaryTypeClass() const override {
    return TRefusedBinaryType::StaticClass();
  }
};

class TRefusingModuleType : public TPythonSQLiteModuleType {
  NY_CLASS_META(TRefusingModuleType, TPythonSQLiteModuleType, TRefusingModuleTypeClass)
 public:
  TRefusingModuleType() = default;
};
NY_CLASS_IMPL(TRefusingModuleType, TPythonSQLiteModuleType)

TFailedImport failedImport;
PyObject* globals = nullptr;

class TPythonEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    PyImport_AppendInittab("sqlite", PyInit_sqlite);
    Py_InitializeEx(0);
    PyObject* module = InitializeModule(TRefusingModuleType::StaticClass());
    failedImport.ReturnedNull = module == nullptr;
    Py_XDECREF(module);
    failedImport.WasImportError = PyErr_ExceptionMatches(PyExc_ImportError) != 0;
    TakeError(&failedImport.Message);
  }
  void TearDown() override {
    Py_CLEAR(globals);
    Py_FinalizeEx();
  }
};

const auto* environment = ::testing::AddGlobalTestEnvironment(new TPythonEnvironment);

PyObject* Globals() {
  if (!globals) {
    globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* result =
        PyRun_String("import sqlite, datetime, array", Py_file_input, globals, globals);
    if (!result) PyErr_Print();
    Py_XDECREF(result);
  }
  return globals;
}

}  // namespace

const TFailedImport& FailedImport() {
  return failedImport;
}

PyObject* SqliteModule() {
  Globals();
  return PyDict_GetItemString(PyImport_GetModuleDict(), "sqlite");
}

TPyRef Eval(const char* expr) {
  return TPyRef(PyRun_String(expr, Py_eval_input, Globals(), Globals()));
}

bool Exec(const char* code) {
  TPyRef result(PyRun_String(code, Py_file_input, Globals(), Globals()));
  return static_cast<bool>(result);
}

std::string TakeError(std::string* message) {
  if (!PyErr_Occurred()) return {};
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  std::string name = type ? reinterpret_cast<PyTypeObject*>(type)->tp_name : "";
  if (message) {
    TPyRef text(value ? PyObject_Str(value) : nullptr);
    *message = ObjectToText(text.Get());
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  PyErr_Clear();
  return name;
}
