#pragma once
// Small helpers over the interpreter's C API that every Python-facing unit uses: references,
// attributes, texts, argument counts, container tests, and the classification of a Python value
// into its TPythonType kind. Everything here runs with the interpreter lock held.

#include "python/Python_Types.h"  // first: Python.h

#include <memory>
#include <string_view>

#include "rtl/System.h"

class TDBTypeInfos;

// A Python error is pending. Code that finds the interpreter's error set (a failed C API call)
// throws this; the boundary returns its failure value and leaves that error as it stands.
NY_EXCEPTION(EPythonError, Exception)
// Throws EPythonError. With no error pending (a C API call that failed without setting one) it
// sets SystemError first, so the boundary never returns a failure without an error.
[[noreturn]] void RaisePythonError();

// One owned reference, released when the holder goes. Made from a new reference; a null one
// stays null.
class TPyRef {
 public:
  TPyRef() = default;
  explicit TPyRef(PyObject* newRef) : obj_(newRef) {}
  TPyRef(const TPyRef&) = delete;
  TPyRef& operator=(const TPyRef&) = delete;
  TPyRef(TPyRef&& other) noexcept : obj_(other.Release()) {}
  TPyRef& operator=(TPyRef&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ~TPyRef() { Py_XDECREF(obj_); }

  // A new reference to a borrowed object.
  static TPyRef Borrow(PyObject* obj) {
    Py_XINCREF(obj);
    return TPyRef(obj);
  }
  // Throws EPythonError when newRef is null (the call that gave it failed).
  static TPyRef Check(PyObject* newRef) {
    if (!newRef) RaisePythonError();
    return TPyRef(newRef);
  }

  PyObject* Get() const { return obj_; }
  explicit operator bool() const { return obj_ != nullptr; }
  // Hands the reference to the caller.
  PyObject* Release() {
    PyObject* obj = obj_;
    obj_ = nullptr;
    return obj;
  }
  void Reset(PyObject* newRef = nullptr) {
    PyObject* old = obj_;
    obj_ = newRef;
    Py_XDECREF(old);
  }

 private:
  PyObject* obj_ = nullptr;
};

// Adds one reference and returns obj (hands out borrowed objects such as None as new ones).
inline PyObject* IncRef(PyObject* obj) {
  Py_INCREF(obj);
  return obj;
}
inline void DecRef(PyObject* obj) {
  Py_DECREF(obj);
}
inline void XDecRef(PyObject* obj) {
  Py_XDECREF(obj);
}
// Empties the variable before the reference goes, so that a deallocator that runs meanwhile
// never sees the object through it.
inline void ClearRef(PyObject*& var) {
  Py_CLEAR(var);
}

// Sets the str attribute name of obj to text (UTF-8, malformed bytes replaced). False with the
// interpreter's error pending when the text or the attribute cannot be made.
bool SetStrAttr(PyObject* obj, const char* name, std::string_view text);
// A str from UTF-8 text whose malformed bytes become U+FFFD; null with the error pending when
// memory runs out. Native texts (messages) reach Python through it.
PyObject* Utf8ToStr(std::string_view text);
// The UTF-8 bytes of a str (a new bytes object), bytes itself with one more reference, null for
// any other object. For a str without a UTF-8 form the encoding error is left pending.
PyObject* ToUtf8Bytes(PyObject* obj);
// The 8-bit text of a str (its UTF-8) or of bytes (as is); empty for None and other objects and
// for a str without a UTF-8 form (whose error is cleared).
AnsiString ObjectToText(PyObject* obj);
// The UTF-8 text of a str, refused when it holds a NUL (a name or keyword would stop there):
// false with ValueError "embedded null character in <what>" set then, or with the encoding
// error of a str without a UTF-8 form.
bool TextWithoutNul(PyObject* str, const char* what, AnsiString& text);
// A setter called to delete its attribute raises AttributeError with this text.
inline constexpr const char* SCannotDeleteAttribute = "cannot delete attribute";
// A NUL-terminated copy of text; null for null.
std::unique_ptr<char[]> StrDup(const char* text);
std::unique_ptr<char[]> StrDup(std::string_view text);

// Positional plus keyword arguments; a part counts only when present and not None.
Py_ssize_t ArgCount(PyObject* args, PyObject* kwargs);

bool IsDict(PyObject* obj);
bool IsTuple(PyObject* obj);
bool IsList(PyObject* obj);

// The database type registry of the current module knows the code.
bool HasTypeInfo(Word dbType);

// What only the module unit knows of a value's kind: the module's own types and objects, the
// array and date-time types, and the current module's type registry. The module unit installs
// them when the library is loaded; without them no value has one of those kinds and the
// process-wide registry answers.
struct TPythonKindHooks {
  // The kind of a type that no built-in kind matched; ptUnknown when none applies.
  TPythonType (*TypeKind)(PyTypeObject* type) = nullptr;
  // ptNaN, ptInfinity or ptNegInfinity for the current module's objects, else ptUnknown.
  TPythonType (*ObjectKind)(PyObject* obj) = nullptr;
  // The registry of the current module; null before the first import.
  const TDBTypeInfos* (*TypeInfos)() = nullptr;
};
void SetPythonKindHooks(const TPythonKindHooks& hooks);

// The kind of the values of a type, and of one value. Subclasses classify as their base kinds,
// bool before int and datetime before date; a value of an unknown kind that has "__call__" is
// ptCallable (a class is ptType).
TPythonType GetTypeKind(PyTypeObject* type);
TPythonType GetObjectKind(PyObject* obj);
