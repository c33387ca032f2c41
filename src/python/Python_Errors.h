#pragma once
// The DB-API exception classes (the registry TPythonErrorType), the raise operations that turn
// a message or a native exception into a pending Python exception through the error handler of
// an informative object (Python_Objects.h), and the boundary guard that every function the
// interpreter calls runs its body in, so that no native exception ever reaches the interpreter.

#include "python/Python_Objects.h"  // first: Python.h

#include <memory>
#include <string_view>
#include <utility>

#include "rtl/Classes.h"
#include "rtl/System.h"

// The class names the layer raises by.
inline constexpr const char* SWarning = "Warning";
inline constexpr const char* SError = "Error";
inline constexpr const char* SInterfaceError = "InterfaceError";
inline constexpr const char* SDatabaseError = "DatabaseError";
inline constexpr const char* SDataError = "DataError";
inline constexpr const char* SOperationalError = "OperationalError";
inline constexpr const char* SIntegrityError = "IntegrityError";
inline constexpr const char* SInternalError = "InternalError";
inline constexpr const char* SProgrammingError = "ProgrammingError";
inline constexpr const char* SNotSupportedError = "NotSupportedError";
inline constexpr const char* SImportError = "ImportError";

// Messages of the layer's own checks.
inline constexpr const char* SNoArgumentsSpecified = "no arguments specified";
inline constexpr const char* SIncorrectNumberOfArguments = "incorrect number of arguments";
inline constexpr const char* SInvalidParamType = "invalid param type";
inline constexpr const char* SIncorrectArgumentType = "incorrect argument type";
inline constexpr const char* SIndexOutOfRange = "index out of range";

class TPythonErrorTypeClass : public TPythonObjectTypeClass {
 public:
  using TPythonObjectTypeClass::TPythonObjectTypeClass;
  // Put before a short name when a class is looked up; empty here.
  virtual AnsiString GetNamePrefix() const;
};

// The registry of the exception classes, by short name in name order (ASCII case-insensitive).
// A type description only in form: it never readies a type record of its own.
class TPythonErrorType : public TPythonObjectType {
  NY_CLASS_META(TPythonErrorType, TPythonObjectType, TPythonErrorTypeClass)
 public:
  explicit TPythonErrorType(TPythonModuleType* Owner);
  ~TPythonErrorType() override;

  // Creates the ten DB-API classes.
  bool InitType() override;
  // An instance of Class for the native exception: Class called with its message, and, for an
  // ENyError, "error_code" set to the decimal text of its code. Null with the error cleared when
  // the instance cannot be made.
  virtual PyObject* CreateExceptionInstance(PyObject* Class, const Exception& E);

  // A class named ModuleName.Name with the doc and base; raises for a duplicate name.
  void AddException(const char* Name, PyObject* Base, const char* Doc);
  // The same with the base looked up by its short name.
  void AddDerivedException(const char* Name, const char* BaseName, const char* Doc);
  // Borrowed; null when absent.
  PyObject* FindException(std::string_view Name) const;
  int GetExceptionCount() const { return Exceptions.Count(); }
  // Borrowed; null outside 0..count-1.
  PyObject* GetException(int Index) const;
  // Empty outside 0..count-1.
  AnsiString GetExceptionName(int Index) const;
  // Drops every class reference and empties the registry.
  void ReleaseExceptions();

 protected:
  TStringList Exceptions;  // short name -> holder of one class reference
};

// Raising. The handler is that of the object the function works on, or of the current module.
// Each sets the Python error and never throws.
//
// The class is found by prefix + name, else by name; "ImportError" (any case) is the
// interpreter's; an unknown name raises ImportError 'exception class "<name>" does not exist'.
void RaiseDbError(TPythonErrorHandler* Handler, std::string_view ClassName,
                  std::string_view Message);
// The same with an instance built from the native exception (error_code of an ENyError).
void RaiseDbErrorFrom(TPythonErrorHandler* Handler, std::string_view ClassName, const Exception& E);
void RaiseError(TPythonErrorHandler* Handler, PyObject* Class, std::string_view Message);
// Borrowed instance.
void RaiseErrorObject(TPythonErrorHandler* Handler, PyObject* Class, PyObject* Instance);

// The handler of the current module; nil before the first import.
TPythonErrorHandler* ModuleErrorHandler();

// Runs body and returns its result. A native exception becomes the named DB-API class through
// RaiseDbErrorFrom with the handler; EPythonError leaves the pending error; std::bad_alloc
// raises MemoryError; anything else raises the class with its text. Then failValue is returned.
template <class R, class F>
R GuardedCall(TPythonErrorHandler* Handler, const char* ClassName, R failValue, F&& body) noexcept;

// ---------------------------------------------------------------------------------------------

// The catch part of GuardedCall, for the exception being handled.
void HandleBoundaryException(TPythonErrorHandler* Handler, const char* ClassName) noexcept;

template <class R, class F>
R GuardedCall(TPythonErrorHandler* Handler, const char* ClassName, R failValue, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    HandleBoundaryException(Handler, ClassName);
    return failValue;
  }
}
