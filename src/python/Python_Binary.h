#pragma once
// The binary type (module attribute `binary`) and the module function Binary. A binary object
// holds one bytes object, never changed in place: a new value replaces the whole record. It
// exports its bytes read-only through the buffer protocol, compares equal to bytes, str (as
// UTF-8) and other binary objects with the same bytes, and is unhashable.

#include "python/Python_Objects.h"  // first: Python.h

#include "rtl/System.h"

class TPythonBinary : public TPythonObject {
  NY_CLASS(TPythonBinary, TPythonObject)
 public:
  TPythonBinary() = default;
  // One is made for every fetched BLOB: from the interpreter's small-object allocator, as
  // binary objects come and go only under the interpreter lock.
  static void* operator new(size_t size);
  static void operator delete(void* p);
};

class TPythonBinaryType : public TPythonObjectType {
  NY_CLASS_META(TPythonBinaryType, TPythonObjectType, TPythonObjectTypeClass)
 public:
  using TPythonObjectType::TPythonObjectType;
  bool InitType() override;
  // Also stores the native in the record.
  std::unique_ptr<TPythonObject> NewInstance(PyTypeObject* Type) override;

 private:
  PyBufferProcs bufferProcs_{};
};

// Sets the value of a binary record from v: a str as its whole UTF-8 text, anything else through
// its buffer export (copied, except a bytes object, which is shared). The record must hold no
// value. 0, or -1 with the Python error pending and the record left without value.
int SetBinaryValue(PyObject* v, TPyBinaryRec* target);
// Drops the record's value; nothing when it holds none.
void ReleaseBinaryValue(TPyBinaryRec* rec);
// A new binary object of the module's type holding bytes (a bytes object; the reference is
// taken, also on failure), as calling the type with it would make, without the call's argument
// handling. Nil with the Python error pending.
PyObject* NewBinaryFromBytes(PyObject* bytes);

// Binary(value): the binary type called with the same positional arguments.
PyObject* PythonBinary(PyObject* self, PyObject* args);
