#include "python/Python_Array.h"

#include <memory>

NY_CLASS_IMPL(TPythonArray_CAPI, TObject)

TPythonArray_CAPI::TPythonArray_CAPI() {
  PyObject* module = PyImport_ImportModule("array");
  if (module) {
    ArrayType = PyObject_GetAttrString(module, "array");
    Py_DECREF(module);
  }
  if (!ArrayType) PyErr_Clear();
}

TPythonArray_CAPI::~TPythonArray_CAPI() {
  Py_XDECREF(ArrayType);
}

namespace {

// Kept to the end of the process: the interpreter may still classify values at exit.
std::unique_ptr<TPythonArray_CAPI>& ArrayCache() {
  static TImmortal<std::unique_ptr<TPythonArray_CAPI>> cache;
  return cache.value;
}

}  // namespace

TPythonArray_CAPI* PythonArray() {
  return ArrayCache().get();
}

void EnsurePythonArray() {
  if (!ArrayCache()) ArrayCache() = std::make_unique<TPythonArray_CAPI>();
}
