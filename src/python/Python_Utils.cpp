/*
 * Implements the shared helpers between native code and the interpreter: text conversion,
 * container tests and the classification of values. Classification starts at GetObjectKind, which
 * settles None and the module's special objects and then passes the value's type to GetTypeKind.
 * What depends on the current module is reached through KindHooks, the one piece of state here, so
 * these helpers need no link to the module unit.
 */
#include "python/Python_Utils.h"

#include <cstring>

#include "typemap/NyDataTypeMap_Registry.h"

NY_CLASS_IMPL(EPythonError, Exception)

namespace {

// Starts with null pointers, so every use tests the hook before calling it.
TPythonKindHooks KindHooks;

}  // namespace

void SetPythonKindHooks(const TPythonKindHooks& hooks) {
  KindHooks = hooks;
}

void RaisePythonError() {
  if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "a call of the interpreter failed");
  throw EPythonError("Python error");
}

PyObject* Utf8ToStr(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

bool SetStrAttr(PyObject* obj, const char* name, std::string_view text) {
  TPyRef value(Utf8ToStr(text));
  // A failed conversion stops here with its own error pending, and the attribute is not touched.
  return value && PyObject_SetAttrString(obj, name, value.Get()) == 0;
}

PyObject* ToUtf8Bytes(PyObject* obj) {
  if (PyUnicode_Check(obj)) return PyUnicode_AsUTF8String(obj);
  if (PyBytes_Check(obj)) return IncRef(obj);
  return nullptr;
}

AnsiString ObjectToText(PyObject* obj) {
  if (!obj) return {};
  if (PyUnicode_Check(obj)) {
    Py_ssize_t size = 0;
    // The buffer belongs to the str object, so it is copied into the result and not freed here.
    const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
    if (!text) {
      PyErr_Clear();
      return {};
    }
    return AnsiString(text, static_cast<size_t>(size));
  }
  if (PyBytes_Check(obj))
    return AnsiString(PyBytes_AS_STRING(obj), static_cast<size_t>(PyBytes_GET_SIZE(obj)));
  return {};
}

bool TextWithoutNul(PyObject* str, const char* what, AnsiString& text) {
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size);
  if (!utf8) return false;
  // Searches the full size, since a C string function would stop at the NUL: a three-character
  // text with a NUL in the middle has size 3 and is refused.
  if (std::memchr(utf8, 0, static_cast<size_t>(size))) {
    PyErr_Format(PyExc_ValueError, "embedded null character in %s", what);
    return false;
  }
  text.assign(utf8, static_cast<size_t>(size));
  return true;
}

std::unique_ptr<char[]> StrDup(const char* text) {
  if (!text) return nullptr;
  return StrDup(std::string_view(text));
}

std::unique_ptr<char[]> StrDup(std::string_view text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

Py_ssize_t ArgCount(PyObject* args, PyObject* kwargs) {
  Py_ssize_t count = 0;
  // args must be a tuple and kwargs a dict when present, as the size calls require. Two positional
  // arguments and one keyword give 3.
  if (args && args != Py_None) count += PyTuple_Size(args);
  if (kwargs && kwargs != Py_None) count += PyDict_Size(kwargs);
  return count;
}

bool IsDict(PyObject* obj) {
  return PyType_IsSubtype(Py_TYPE(obj), &PyDict_Type) != 0;
}

bool IsTuple(PyObject* obj) {
  return PyType_IsSubtype(Py_TYPE(obj), &PyTuple_Type) != 0;
}

bool IsList(PyObject* obj) {
  return PyType_IsSubtype(Py_TYPE(obj), &PyList_Type) != 0;
}

bool HasTypeInfo(Word dbType) {
  const TDBTypeInfos* current = KindHooks.TypeInfos ? KindHooks.TypeInfos() : nullptr;
  const TDBTypeInfos& infos = current ? *current : DBTypeInfos();
  return infos.FindTypeInfo(dbType) != nullptr;
}

TPythonType GetTypeKind(PyTypeObject* type) {
  if (!type) return ptUnknown;
  // The exact built-in types that parameter values and rows mostly are, without the subtype
  // walks; each answers what its first subtype test below would.
  if (type == &PyLong_Type) return ptLong;
  if (type == &PyUnicode_Type) return ptUnicode;
  if (type == &PyFloat_Type) return ptFloat;
  if (type == &PyBytes_Type) return ptBytes;
  if (type == &PyTuple_Type) return ptTuple;
  if (type == &PyList_Type) return ptList;
  if (type == &PyDict_Type) return ptDict;
  if (PyType_IsSubtype(type, &PyType_Type)) return ptType;
  // Must come before the int test: Python's bool derives from int, so True would otherwise be
  // classed as ptLong.
  if (PyType_IsSubtype(type, &PyBool_Type)) return ptBool;
  if (PyType_IsSubtype(type, &PyLong_Type)) return ptLong;
  if (PyType_IsSubtype(type, &PyUnicode_Type)) return ptUnicode;
  if (PyType_IsSubtype(type, &PyFloat_Type)) return ptFloat;
  if (PyType_IsSubtype(type, &PyTuple_Type)) return ptTuple;
  if (PyType_IsSubtype(type, &PyList_Type)) return ptList;
  if (PyType_IsSubtype(type, &PyDict_Type)) return ptDict;
  if (PyType_IsSubtype(type, &PyBytes_Type)) return ptBytes;
  // Asked after the built-in kinds, so a subclass of one keeps that kind, and before the iterator
  // test, so a module type with its own next function is not reported as ptIterator.
  if (KindHooks.TypeKind)
    if (const TPythonType kind = KindHooks.TypeKind(type); kind != ptUnknown) return kind;
  // _PyObject_NextNotImplemented is the interpreter's placeholder for a type that is not an
  // iterator, so a non-null slot alone proves nothing.
  if (type->tp_iternext && type->tp_iternext != &_PyObject_NextNotImplemented) return ptIterator;
  return ptUnknown;
}

TPythonType GetObjectKind(PyObject* obj) {
  if (!obj) return ptUnknown;
  if (obj == Py_None) return ptNone;
  // Comes before the type test because these kinds belong to particular objects, which their type
  // alone could not tell apart.
  if (KindHooks.ObjectKind)
    if (const TPythonType kind = KindHooks.ObjectKind(obj); kind != ptUnknown) return kind;
  TPythonType kind = GetTypeKind(Py_TYPE(obj));
  if (kind == ptUnknown && PyObject_HasAttrString(obj, "__call__")) kind = ptCallable;
  return kind;
}
