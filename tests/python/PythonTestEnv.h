#pragma once
// The interpreter of the layer's native tests: embedded once for the whole program, with the
// module registered as a built-in, so that the tests reach the layer's natives directly.

#include "python/Python_Types.h"  // first: Python.h

#include <string>

#include "python/Python_Utils.h"

// What the program's first import attempt (one that fails while readying a type) reported,
// taken before any test runs and before the module is imported for real.
struct TFailedImport {
  bool ReturnedNull = false;
  bool WasImportError = false;
  std::string Message;
};
const TFailedImport& FailedImport();

// The module object in sys.modules (imported on first use).
PyObject* SqliteModule();

// Evaluates a Python expression with sqlite, datetime and array imported; a new reference, or
// null with the error pending.
TPyRef Eval(const char* expr);
// Runs Python statements in the same namespace; false with the error pending.
bool Exec(const char* code);

// The class name and message of the pending error, which is cleared; empty when none is.
std::string TakeError(std::string* message = nullptr);
