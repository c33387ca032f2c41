#include "python/Python_Binary.h"

#include <cstring>
#include <memory>
#include <new>

#include "python/Python_Errors.h"
#include "python/Python_HelpTexts.h"
#include "python/Python_ModuleState.h"
#include "python/Python_Utils.h"

NY_CLASS_IMPL(TPythonBinary, TPythonObject)
NY_PYTHON_TYPE_CLASS_IMPL(TPythonBinaryType, TPythonObjectType, TPythonBinary)

void* TPythonBinary::operator new(size_t size) {
  if (void* p = PyMem_Malloc(size)) return p;
  throw std::bad_alloc();
}

void TPythonBinary::operator delete(void* p) {
  PyMem_Free(p);
}

namespace {

TPyBinaryRec* AsBinary(PyObject* self) {
  return reinterpret_cast<TPyBinaryRec*>(self);
}

// The bytes object of the value, borrowed; nil for an object that holds none.
PyObject* ValueBytes(PyObject* self) {
  const Py_buffer* value = AsBinary(self)->value;
  return value ? value->obj : nullptr;
}

// Runs body with the module's binary type, under the module's error handler; a TypeError while
// the module is not ready.
template <class F>
PyObject* WithBinaryType(F&& body) {
  return GuardedCall<PyObject*>(ModuleErrorHandler(), SOperationalError, nullptr,
                                [&]() -> PyObject* {
                                  const TPythonModuleTypes* moduleType = PythonModuleTypes();
                                  if (!moduleType || !moduleType->BinaryType) {
                                    PyErr_SetString(PyExc_TypeError, "the module is not ready");
                                    return nullptr;
                                  }
                                  return body(*moduleType->BinaryType);
                                });
}

PyObject* BinaryNew(PyTypeObject* type, PyObject*, PyObject*) {
  return WithBinaryType([&](TPythonObjectType& binaryType) -> PyObject* {
    // The record owns its native from here on.
    return binaryType.NewInstance(type).release()->PyObject;
  });
}

int BinaryInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {const_cast<char*>("value"), nullptr};
  if (ArgCount(args, kwargs) != 1) {
    RaiseDbError(ModuleErrorHandler(), SProgrammingError, SIncorrectNumberOfArguments);
    return -1;
  }
  PyObject* value = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O", keywords, &value)) return -1;
  ReleaseBinaryValue(AsBinary(self));
  return SetBinaryValue(value, AsBinary(self));
}

static_assert(sizeof(TPythonBinary) <= sizeof(TPyBinaryRec::nativeRoom) &&
              alignof(TPythonBinary) <= 8);

bool NativeInRecord(TPyBinaryRec* rec) {
  return static_cast<void*>(rec->native) == static_cast<void*>(rec->nativeRoom);
}

void BinaryDealloc(PyObject* self) {
  TPyBinaryRec* rec = AsBinary(self);
  if (NativeInRecord(rec)) {
    rec->native->~TPythonBinary();
    rec->native = nullptr;
  } else {
    std::unique_ptr<TPythonBinary> native(rec->native);
    rec->native = nullptr;
  }
  ReleaseBinaryValue(rec);
  Py_TYPE(self)->tp_free(self);
}

// The text forms use the bytes object's repr, which is its str without a BytesWarning.
PyObject* BinaryRepr(PyObject* self) {
  if (PyObject* bytes = ValueBytes(self))
    return PyUnicode_FromFormat("<%s object at %p; value=%R>", Py_TYPE(self)->tp_name, self, bytes);
  return PyUnicode_FromFormat("<%s object at %p; value=b''>", Py_TYPE(self)->tp_name, self);
}

PyObject* BinaryStr(PyObject* self) {
  if (PyObject* bytes = ValueBytes(self)) return PyObject_Repr(bytes);
  return PyUnicode_FromString("b''");
}

// Equal to a str (its whole UTF-8 text), bytes or binary object with the same bytes; an object
// without value holds no bytes. No order.
PyObject* BinaryRichCompare(PyObject* self, PyObject* other, int op) {
  const char* data = nullptr;
  Py_ssize_t length = 0;
  switch (GetObjectKind(other)) {
    case ptUnicode:
      data = PyUnicode_AsUTF8AndSize(other, &length);
      if (!data) return nullptr;
      break;
    case ptBytes:
      data = PyBytes_AS_STRING(other);
      length = PyBytes_GET_SIZE(other);
      break;
    case ptBinary:
      if (const Py_buffer* value = AsBinary(other)->value) {
        data = static_cast<const char*>(value->buf);
        length = value->len;
      }
      break;
    default:
      Py_RETURN_NOTIMPLEMENTED;
  }
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  const char* own = nullptr;
  Py_ssize_t ownLength = 0;
  if (const Py_buffer* value = AsBinary(self)->value) {
    own = static_cast<const char*>(value->buf);
    ownLength = value->len;
  }
  const bool equal =
      length == ownLength &&
      (length == 0 || data == own || std::memcmp(data, own, static_cast<size_t>(length)) == 0);
  return PyBool_FromLong(equal == (op == Py_EQ));
}

// The bytes are handed out read-only; the view keeps the bytes object alive, so a later new
// value of the binary object never pulls the memory from under a consumer.
int BinaryGetBuffer(PyObject* self, Py_buffer* view, int flags) {
  if (!view) {
    RaiseErrorObject(ModuleErrorHandler(), PyExc_BufferError, self);
    return -1;
  }
  if ((flags & PyBUF_WRITABLE) == PyBUF_WRITABLE) {
    PyErr_SetString(PyExc_BufferError, "binary objects are read-only");
    return -1;
  }
  TPyRef bytes = TPyRef::Borrow(ValueBytes(self));
  if (!bytes) {
    bytes.Reset(PyBytes_FromStringAndSize(nullptr, 0));
    if (!bytes) return -1;
  }
  return PyBuffer_FillInfo(view, bytes.Get(), PyBytes_AS_STRING(bytes.Get()),
                           PyBytes_GET_SIZE(bytes.Get()), 1, flags);
}

PyObject* BinaryGetValue(PyObject* self, void*) {
  PyObject* bytes = ValueBytes(self);
  return IncRef(bytes ? bytes : Py_None);
}

// Deleting the attribute leaves the object without value.
int BinarySetValue(PyObject* self, PyObject* value, void*) {
  ReleaseBinaryValue(AsBinary(self));
  if (!value) return 0;
  return SetBinaryValue(value, AsBinary(self));
}

// Makes the record's value the bytes object, whose reference it takes. The view record is the
// record's own (one binary object is made for every fetched BLOB).
void StoreBinaryBytes(TPyRef bytes, TPyBinaryRec* target) {
  Py_buffer* record = &target->valueRecord;
  *record = Py_buffer{};
  record->obj = bytes.Release();
  record->buf = PyBytes_AS_STRING(record->obj);
  record->len = PyBytes_GET_SIZE(record->obj);
  record->itemsize = 1;
  record->readonly = 1;
  record->ndim = 1;
  target->value = record;  // the record owns it
}

}  // namespace

int SetBinaryValue(PyObject* v, TPyBinaryRec* target) {
  return GuardedCall<int>(ModuleErrorHandler(), SProgrammingError, -1, [&]() -> int {
    TPyRef bytes;
    if (PyBytes_CheckExact(v)) {
      // Shared, as its own buffer export would be.
      bytes = TPyRef::Borrow(v);
    } else if (PyType_IsSubtype(Py_TYPE(v), &PyUnicode_Type)) {
      // The whole text, NUL characters included.
      Py_ssize_t size = 0;
      const char* text = PyUnicode_AsUTF8AndSize(v, &size);
      if (!text) return -1;
      bytes.Reset(PyBytes_FromStringAndSize(text, size));
    } else {
      Py_buffer view{};
      if (PyObject_GetBuffer(v, &view, PyBUF_ND) < 0) return -1;
      // A bytes object is shared (another binary object exports its own); any other buffer
      // is copied, so that later changes of a bytearray or an array leave the value alone.
      if (view.obj && PyBytes_CheckExact(view.obj) && view.buf == PyBytes_AS_STRING(view.obj) &&
          view.len == PyBytes_GET_SIZE(view.obj))
        bytes = TPyRef::Borrow(view.obj);
      else
        bytes.Reset(PyBytes_FromStringAndSize(static_cast<const char*>(view.buf), view.len));
      PyBuffer_Release(&view);
    }
    if (!bytes) return -1;
    StoreBinaryBytes(std::move(bytes), target);
    return 0;
  });
}

PyObject* NewBinaryFromBytes(PyObject* bytes) {
  TPyRef value(bytes);
  if (!value) return nullptr;
  return WithBinaryType([&](TPythonObjectType& binaryType) -> PyObject* {
    // The native is built in the record's own room: no allocation beside the record.
    TPyRef object(PyType_GenericAlloc(binaryType.GetTypeObject(), 0));
    if (!object) return nullptr;
    TPyBinaryRec* rec = AsBinary(object.Get());
    rec->native = ::new (static_cast<void*>(rec->nativeRoom)) TPythonBinary();
    rec->native->PyObject = object.Get();
    StoreBinaryBytes(std::move(value), rec);
    return object.Release();
  });
}

void ReleaseBinaryValue(TPyBinaryRec* rec) {
  Py_buffer* value = rec->value;
  rec->value = nullptr;
  if (!value) return;
  value->buf = nullptr;
  PyObject* bytes = value->obj;
  value->obj = nullptr;
  Py_XDECREF(bytes);
}

bool TPythonBinaryType::InitType() {
  SetTypeName(PythonModuleName(Owner) + ".binary");
  SetTypeDoc(HelpText(HelpBinaryClass));
  TypeObject->tp_basicsize = sizeof(TPyBinaryRec);
  TypeObject->tp_new = BinaryNew;
  TypeObject->tp_init = BinaryInit;
  TypeObject->tp_dealloc = BinaryDealloc;
  TypeObject->tp_repr = BinaryRepr;
  TypeObject->tp_str = BinaryStr;
  TypeObject->tp_richcompare = BinaryRichCompare;
  bufferProcs_.bf_getbuffer = BinaryGetBuffer;
  TypeObject->tp_as_buffer = &bufferProcs_;
  AddGetSet("value", BinaryGetValue, BinarySetValue, HelpText(HelpBinaryValue), nullptr);
  return TPythonObjectType::InitType();
}

std::unique_ptr<TPythonObject> TPythonBinaryType::NewInstance(PyTypeObject* Type) {
  // The native class is always TPythonBinary: made directly, without the class lookup the
  // inherited creation does (one is made for every fetched BLOB).
  auto native = std::make_unique<TPythonBinary>();
  native->PyObject = PyType_GenericAlloc(Type ? Type : TypeObject.get(), 0);
  if (!native->PyObject) RaisePythonError();
  AsBinary(native->PyObject)->native = native.get();
  return native;
}

PyObject* PythonBinary(PyObject*, PyObject* args) {
  return WithBinaryType([&](TPythonObjectType& binaryType) -> PyObject* {
    return PyObject_CallObject(binaryType.GetTypeObjectAsObject(), args);
  });
}
