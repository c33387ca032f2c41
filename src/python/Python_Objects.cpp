/*
 * Pairs native objects with interpreter records, builds Python type objects at run time and wraps
 * containers in one uniform view. A type description gathers methods, members and get/set entries
 * first; InitType then hands the table addresses to the interpreter, after which the tables must
 * not grow. NewInstance makes a native and its record together. TPythonSequence classifies a value
 * once, in its constructor, and its other methods branch on that kind. Reference ownership matters
 * throughout, because some interpreter calls take over a reference and others add their own.
 */
#include "python/Python_Objects.h"

#include "python/Python_Utils.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

NY_CLASS_IMPL(TPythonObject, TObject)
NY_CLASS_IMPL(TPythonErrorHandler, TObject)
NY_CLASS_IMPL(TPythonInformativeObject, TPythonObject)
NY_CLASS_IMPL(TPythonDbObject, TPythonInformativeObject)
NY_CLASS_IMPL(TPythonCustomType, TObject)
NY_PYTHON_TYPE_CLASS_IMPL(TPythonObjectType, TPythonCustomType, TPythonObject)
NY_PYTHON_TYPE_CLASS_IMPL(TPythonSequenceType, TPythonObjectType, TPythonObject)
NY_PYTHON_TYPE_CLASS_IMPL(TPythonMappingType, TPythonSequenceType, TPythonObject)
NY_CLASS_IMPL(TPythonSequence, TObject)

// ---------------------------------------------------------------------------------------------
// Natives

TPythonInformativeObject::TPythonInformativeObject()
    : ErrorHandler(std::make_unique<TPythonErrorHandler>(this)) {}

TPythonInformativeObject::~TPythonInformativeObject() = default;

TPythonErrorHandler::TPythonErrorHandler(TPythonInformativeObject* Owner)
    : Owner(Owner), HandlerCallable(IncRef(Py_None)) {}

TPythonErrorHandler::~TPythonErrorHandler() {
  Py_XDECREF(HandlerCallable);
}

void TPythonErrorHandler::SetErrorHandler(PyObject* Handler) {
  if (Handler == HandlerCallable) return;
  PyObject* old = HandlerCallable;
  // A null handler is stored as None, so HandlerCallable is not null while the object lives.
  HandlerCallable = Handler ? IncRef(Handler) : IncRef(Py_None);
  // Released last, when the field already holds the new callable: dropping the final reference can
  // run Python code, which must not find the old pointer here.
  Py_XDECREF(old);
}

void TPythonDbObject::AddTypeCast(Word, Word, Int32) {
  throw Exception("The AddTypeCast procedure must be overriden");
}

void TPythonDbObject::AddTypeCast(const AnsiString&, Word, Int32) {
  throw Exception("The AddTypeCast procedure must be overriden");
}

void TPythonDbObject::ClearTypeCast() {
  throw Exception("The ClearTypeCast procedure must be overriden");
}

// ---------------------------------------------------------------------------------------------
// TPythonCustomType

TPythonCustomType::TPythonCustomType() : Methods(1, PyMethodDef{}) {}

const char* TPythonCustomType::KeepText(const char* text) {
  // A string_view must not be built from a null pointer, so null is answered before the other
  // overload is called.
  if (!text) return nullptr;
  return KeepText(std::string_view(text));
}

const char* TPythonCustomType::KeepText(std::string_view text) {
  // Each text has a heap block of its own. When the vector grows it moves only the owning
  // pointers, so the addresses already stored in the tables stay valid.
  texts_.push_back(StrDup(text));
  return texts_.back().get();
}

void TPythonCustomType::AddMethod(const char* Name, PyCFunction Function, int Flags,
                                  const char* Doc) {
  // The last entry is the all-zero terminator: it is overwritten with the new method and a fresh
  // terminator is added behind it. After the first call the table has two entries, the method and
  // the end mark. Adding may move the table, so an address from GetMethods does not survive
  // another AddMethod.
  Methods.back() = PyMethodDef{KeepText(Name), Function, Flags, KeepText(Doc)};
  Methods.push_back(PyMethodDef{});
}

// ---------------------------------------------------------------------------------------------
// TPythonObjectType

std::unique_ptr<TPythonObjectType> TPythonObjectTypeClass::Create(TPythonModuleType*) const {
  AbstractError();
}

const TClass* TPythonObjectTypeClass::GetObjectClass() const {
  return TPythonObject::StaticClass();
}

TPythonObjectType::TPythonObjectType(TPythonModuleType* Owner)
    : Owner(Owner),
      TypeObject(std::make_unique<PyTypeObject>()),
      Members(1, PyMemberDef{}),
      GetSets(1, PyGetSetDef{}) {
  // A type object lives as long as its description, never by its reference count: one
  // reference that nobody drops keeps the interpreter from ever deallocating it.
  reinterpret_cast<::PyObject*>(TypeObject.get())->ob_refcnt = 1;
  // Room for the bare object header only; a type whose records carry more fields has to set its
  // larger size before InitType.
  TypeObject->tp_basicsize = sizeof(::PyObject);
  TypeObject->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
}

void TPythonObjectType::AddMember(const char* Name, int Type, Py_ssize_t Offset, int Flags,
                                  const char* Doc) {
  // The member table names its texts as char*; they are never written through.
  Members.back() = PyMemberDef{const_cast<char*>(KeepText(Name)), Type, Offset, Flags,
                               const_cast<char*>(KeepText(Doc))};
  // Restores the terminator, as in AddMethod; the interpreter finds the end of the table by it.
  Members.push_back(PyMemberDef{});
}

void TPythonObjectType::AddGetSet(const char* Name, getter Get, setter Set, const char* Doc,
                                  void* Closure) {
  // Closure is stored as given, not copied, so what it points to must outlive the type.
  GetSets.back() = PyGetSetDef{KeepText(Name), Get, Set, KeepText(Doc), Closure};
  GetSets.push_back(PyGetSetDef{});
}

void TPythonObjectType::SetTypeName(std::string_view Name) {
  TypeObject->tp_name = KeepText(Name);
}

void TPythonObjectType::SetTypeDoc(const char* Doc) {
  TypeObject->tp_doc = KeepText(Doc);
}

bool TPythonObjectType::InitType() {
  // The addresses are taken only now, because every earlier addition could have moved the vectors.
  // The descriptors that PyType_Ready makes keep pointing into these tables, so nothing may be
  // added afterwards.
  TypeObject->tp_methods = Methods.data();
  TypeObject->tp_members = Members.data();
  TypeObject->tp_getset = GetSets.data();
  return PyType_Ready(TypeObject.get()) >= 0;
}

// Makes the native through the metaclass, so a descendant's object class decides what is created,
// then allocates the record. The new record's single reference belongs to the caller, since the
// native does not own it. If the allocation fails, the native is freed and the interpreter's error
// is raised.
std::unique_ptr<TPythonObject> TPythonObjectType::NewInstance(PyTypeObject* Type) {
  std::unique_ptr<TObject> created(Meta()->GetObjectClass()->Create());
  auto* native = dynamic_cast<TPythonObject*>(created.get());
  if (!native) throw EInvalidCast(SInvalidCast);
  std::unique_ptr<TPythonObject> result(native);
  // Both pointers own the native for a moment; nothing between the two statements can throw, so it
  // is not freed twice.
  created.release();
  result->PyObject = PyType_GenericAlloc(Type ? Type : TypeObject.get(), 0);
  if (!result->PyObject) RaisePythonError();
  return result;
}

// ---------------------------------------------------------------------------------------------
// TPythonSequence

TPythonSequence::TPythonSequence(PyObject* obj) : Obj(IncRef(obj)) {
  Kind = GetObjectKind(obj);
  switch (Kind) {
    case ptUnknown:
      Count = 0;
      break;
    case ptTuple:
      Count = PyTuple_Size(Obj);
      break;
    case ptDict:
      Count = PyDict_Size(Obj);
      break;
    case ptList:
      Count = PyList_Size(Obj);
      break;
    case ptArray: {
      // The list replaces the array as the held object, while Kind stays ptArray; later methods
      // therefore use list calls for that kind.
      PyObject* list = PyObject_CallMethod(Obj, "tolist", nullptr);
      if (!list) {
        ClearRef(Obj);
        RaisePythonError();
      }
      Py_DECREF(Obj);
      Obj = list;
      if (!PyList_Check(Obj)) {
        ClearRef(Obj);
        PyErr_SetString(PyExc_TypeError, "tolist() must return a list");
        RaisePythonError();
      }
      Count = PyList_Size(Obj);
      break;
    }
    case ptIterator: {
      // The iterator's reference moves to this local, which frees Obj to hold the list being
      // filled.
      TPyRef iterator(Obj);
      Obj = PyList_New(0);
      if (!Obj) RaisePythonError();
      Count = 0;
      // PyIter_Next returns null both at the end and on an error, which is why the pending error
      // is examined after the loop.
      while (PyObject* item = PyIter_Next(iterator.Get())) {
        const int appended = PyList_Append(Obj, item);
        // PyList_Append adds its own reference, so the one from PyIter_Next is dropped whether or
        // not the append worked.
        Py_DECREF(item);
        if (appended < 0) {
          ClearRef(Obj);
          PyErr_Clear();
          throw Exception(Format("cannot add an item to the %s", {PythonTypeName(ptIterator)}));
        }
        ++Count;
      }
      // An iterator that raises ends with its error, not with a short list.
      if (PyErr_Occurred()) {
        ClearRef(Obj);
        RaisePythonError();
      }
      break;
    }
    default:
      Count = 1;
      break;
  }
}

TPythonSequence::TPythonSequence(TPythonType kind, Int64 count, Int64 itemLength)
    : Kind(kind), ItemLength(itemLength < 0 ? 0 : itemLength) {
  // With ptList, a count of 2 and an item length of 3, the result is a list of two separate tuples
  // of three None each. A count of 0 with an item length of 0 gives a list holding one None.
  Count = count < 1 ? 1 : count;
  switch (Kind) {
    case ptTuple:
    case ptList: {
      // Held by a TPyRef until complete, so a failed row allocation below also frees the container
      // and the rows already in it.
      TPyRef container(Kind == ptTuple ? PyTuple_New(static_cast<Py_ssize_t>(Count))
                                       : PyList_New(static_cast<Py_ssize_t>(Count)));
      if (!container) RaisePythonError();
      for (Int64 i = 0; i < Count; ++i) {
        PyObject* element;
        if (ItemLength == 0) {
          // Each slot needs a reference of its own, even to None, because the container later
          // drops one for every slot.
          element = IncRef(Py_None);
        } else {
          element = PyTuple_New(static_cast<Py_ssize_t>(ItemLength));
          if (!element) RaisePythonError();
          for (Int64 j = 0; j < ItemLength; ++j)
            PyTuple_SET_ITEM(element, static_cast<Py_ssize_t>(j), IncRef(Py_None));
        }
        // Both steal the element, into a fresh container that nothing else sees.
        if (Kind == ptTuple)
          PyTuple_SET_ITEM(container.Get(), static_cast<Py_ssize_t>(i), element);
        else
          PyList_SET_ITEM(container.Get(), static_cast<Py_ssize_t>(i), element);
      }
      Obj = container.Release();
      break;
    }
    case ptDict:
      Obj = PyDict_New();
      if (!Obj) RaisePythonError();
      break;
    default:
      throw Exception("unsupported seqence type");
  }
}

TPythonSequence::~TPythonSequence() {
  Py_XDECREF(Obj);
}

void TPythonSequence::RaiseCannotAdd() const {
  // The native exception replaces the interpreter's error, which must not stay pending beside it.
  PyErr_Clear();
  throw Exception(Format("cannot add an item to the %s", {PythonTypeName(Kind)}));
}

PyObject* TPythonSequence::GetItem(Int64 index) {
  AnsiString name;
  return GetItem(index, name);
}

// The result is borrowed: a caller that keeps it past the container's next change must take a
// reference. name is written only for a dict and otherwise keeps its old value. For None and
// scalars the index is ignored.
PyObject* TPythonSequence::GetItem(Int64 index, AnsiString& name) {
  switch (Kind) {
    case ptNone:
      return Py_None;
    case ptTuple:
      return PyTuple_GetItem(Obj, static_cast<Py_ssize_t>(index));
    case ptList:
    case ptArray:
    case ptIterator:
      return PyList_GetItem(Obj, static_cast<Py_ssize_t>(index));
    case ptDict: {
      Py_ssize_t pos = 0;
      PyObject* key = nullptr;
      PyObject* value = nullptr;
      // A dict has no access by position, so each call walks from the start: index 2 visits three
      // entries. A negative index skips the loop and ends in the IndexError below.
      for (Int64 i = 0; index >= 0 && PyDict_Next(Obj, &pos, &key, &value); ++i) {
        if (i == index) {
          name = ObjectToText(key);
          return value;
        }
      }
      PyErr_SetString(PyExc_IndexError, "dict index out of range");
      return nullptr;
    }
    default:
      return Obj;
  }
}

void TPythonSequence::Append(PyObject* item) {
  // Taken over first, so the item is released on every way out, including the kinds that ignore
  // it.
  TPyRef owned(item);
  switch (Kind) {
    case ptTuple:
      // PyTuple_SetItem takes the reference even when it fails, hence Release. It refuses an index
      // past the end: a tuple made for two items accepts two appends, and the third raises. It
      // also refuses a tuple that others hold references to.
      if (PyTuple_SetItem(Obj, static_cast<Py_ssize_t>(Position), owned.Release()) < 0)
        RaiseCannotAdd();
      break;
    case ptList:
    case ptArray:
      // PyList_Append adds its own reference, so owned keeps its one and drops it on return.
      if (PyList_Append(Obj, owned.Get()) < 0) RaiseCannotAdd();
      break;
    default:
      return;
  }
  ++Position;
}

void TPythonSequence::SetItem(Int64 row, Int64 column, PyObject* item) {
  TPyRef owned(item);
  PyObject* target = Obj;
  Py_ssize_t at = static_cast<Py_ssize_t>(column);
  // With item length 0, SetItem(4, 0, x) stores at index 4 of the container and column is ignored.
  // With item length 3, SetItem(1, 2, x) stores at index 2 of row 1.
  if (ItemLength == 0) {
    at = static_cast<Py_ssize_t>(row);
  } else if (Kind == ptTuple || Kind == ptList || Kind == ptArray || Kind == ptIterator) {
    // The row is a borrowed reference, still held by the container. A row outside the container
    // gives null.
    target = Kind == ptTuple ? PyTuple_GetItem(Obj, static_cast<Py_ssize_t>(row))
                             : PyList_GetItem(Obj, static_cast<Py_ssize_t>(row));
    if (!target) RaiseCannotAdd();
  }
  switch (Kind) {
    case ptTuple:
    case ptList:
    case ptArray:
    case ptIterator:
      // The rows of a view made with an item length are tuples, whatever its kind.
      if (PyTuple_Check(target)) {
        // A tuple row can be filled only while the container holds its sole reference, so rows
        // must be complete before they are handed out.
        if (PyTuple_SetItem(target, at, owned.Release()) < 0) RaiseCannotAdd();
      } else if (PyList_Check(target)) {
        if (PyList_SetItem(target, at, owned.Release()) < 0) RaiseCannotAdd();
      } else {
        RaiseCannotAdd();
      }
      break;
    default:
      return;
  }
  ++Position;
}

void TPythonSequence::SetNamedItem(const char* name, PyObject* item) {
  // Taken before the kind is tested, so the item is released for other kinds too.
  // PyDict_SetItemString adds its own reference, and an existing entry of that name is replaced.
  TPyRef owned(item);
  if (Kind != ptDict) return;
  if (PyDict_SetItemString(Obj, name, owned.Get()) < 0) RaiseCannotAdd();
}
