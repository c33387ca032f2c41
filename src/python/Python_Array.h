#pragma once
// The cache of array.array, made once when the first module object is made and kept for the
// process; the classification of values tests types against it.

#include "python/Python_Types.h"  // first: Python.h

#include "rtl/System.h"

class TPythonArray_CAPI : public TObject {
  NY_CLASS(TPythonArray_CAPI, TObject)
 public:
  // Imports "array" and keeps its "array" type. When either fails ArrayType stays empty, the
  // error is cleared, and arrays are never recognised.
  TPythonArray_CAPI();
  ~TPythonArray_CAPI() override;
  TPythonArray_CAPI(const TPythonArray_CAPI&) = delete;
  TPythonArray_CAPI& operator=(const TPythonArray_CAPI&) = delete;

  PyObject* ArrayType = nullptr;
};

// The process-wide cache; nil before the first module object.
TPythonArray_CAPI* PythonArray();
void EnsurePythonArray();
