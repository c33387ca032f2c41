#pragma once
// The object framework of the Python layer. A Python-visible object is a pair: the record that
// the interpreter allocates and a native object (TPythonObject) that carries the behaviour; the
// record's deallocation frees the native object, never the reverse. An informative object owns
// the handler that its DB-API exceptions go through (Python_Errors.h raises them). A type
// description (TPythonObjectType) owns the type-object record of one Python type with its
// method, member and get/set tables, fills them at run time and readies the type in place.
// TPythonSequence gives a uniform view of a Python container or value.
//
// Everything here runs with the interpreter lock held.

#include "python/Python_Types.h"  // first: Python.h

#include <memory>
#include <string_view>
#include <vector>

#include "rtl/System.h"

class TPythonInformativeObject;
class TPythonModuleType;
class TPythonObjectType;

// ---------------------------------------------------------------------------------------------
// Natives

// The native side of one Python object.
class TPythonObject : public TObject {
  NY_CLASS(TPythonObject, TObject)
 public:
  TPythonObject() = default;
  TPythonObject(const TPythonObject&) = delete;
  TPythonObject& operator=(const TPythonObject&) = delete;

  ::PyObject* PyObject = nullptr;  // the record this object backs; not owned
};

// Where the exceptions of one informative object go. No Python attribute sets a callable, so it
// stays None and raising sets the Python error directly.
class TPythonErrorHandler : public TObject {
  NY_CLASS(TPythonErrorHandler, TObject)
 public:
  explicit TPythonErrorHandler(TPythonInformativeObject* Owner);
  ~TPythonErrorHandler() override;
  TPythonErrorHandler(const TPythonErrorHandler&) = delete;
  TPythonErrorHandler& operator=(const TPythonErrorHandler&) = delete;

  // Replaces the callable when it differs (borrowed; the handler takes its own reference).
  void SetErrorHandler(PyObject* Handler);

  TPythonInformativeObject* Owner;  // not owned
  PyObject* HandlerCallable;        // one reference owned
};

// An object that raises DB-API exceptions: it owns the error handler they go through.
class TPythonInformativeObject : public TPythonObject {
  NY_CLASS(TPythonInformativeObject, TPythonObject)
 public:
  TPythonInformativeObject();
  ~TPythonInformativeObject() override;

  std::unique_ptr<TPythonErrorHandler> ErrorHandler;
};

// The common base of the connection and cursor natives: their type-cast rules.
class TPythonDbObject : public TPythonInformativeObject {
  NY_CLASS(TPythonDbObject, TPythonInformativeObject)
 public:
  TPythonDbObject() = default;

  // Abstract here: raise "The AddTypeCast procedure must be overriden" and "The ClearTypeCast
  // procedure must be overriden".
  virtual void AddTypeCast(Word DBType, Word DataType, Int32 FieldLength);
  virtual void AddTypeCast(const AnsiString& Name, Word DataType, Int32 FieldLength);
  virtual void ClearTypeCast();
};

// ---------------------------------------------------------------------------------------------
// Type descriptions

// Owner of one method table (name, function, flags, doc), always ended by an all-zero entry, and
// of the copies of the texts it points to. The table may grow only until a type or module takes
// its address.
class TPythonCustomType : public TObject {
  NY_CLASS(TPythonCustomType, TObject)
 public:
  TPythonCustomType();
  TPythonCustomType(const TPythonCustomType&) = delete;
  TPythonCustomType& operator=(const TPythonCustomType&) = delete;

  // Copies name and doc (a null text stays null).
  void AddMethod(const char* Name, PyCFunction Function, int Flags, const char* Doc);
  PyMethodDef* GetMethods() { return Methods.data(); }

 protected:
  // A copy of text that lives as long as this description; null for null.
  const char* KeepText(const char* text);
  const char* KeepText(std::string_view text);

  std::vector<PyMethodDef> Methods;

 private:
  std::vector<std::unique_ptr<char[]>> texts_;
};

// The class operations of type descriptions.
class TPythonObjectTypeClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
  // A new description of the class, with the module-type description as owner (or nil).
  virtual std::unique_ptr<TPythonObjectType> Create(TPythonModuleType* Owner) const;
  // The native class whose instances back the objects of the type.
  virtual const TClass* GetObjectClass() const;
};

// The metaclass object of a description class T (constructor T(TPythonModuleType*)) whose
// objects are backed by instances of Obj.
template <class T, class Meta, class Obj>
class TPythonObjectTypeClassOf : public TClassOf<T, Meta> {
 public:
  using TClassOf<T, Meta>::TClassOf;
  using TClassOf<T, Meta>::Create;
  std::unique_ptr<TPythonObjectType> Create(TPythonModuleType* Owner) const override {
    return std::make_unique<T>(Owner);
  }
  const TClass* GetObjectClass() const override { return Obj::StaticClass(); }
};

// Defines Name::StaticClass of a description class declared with
// NY_CLASS_META(Name, Parent, TPythonObjectTypeClass) (or a metaclass derived from it).
#define NY_PYTHON_TYPE_CLASS_IMPL(Name, Parent, ObjectClass)                         \
  const Name::MetaClass* Name::StaticClass() {                                       \
    static const ::TPythonObjectTypeClassOf<Name, Name::MetaClass, ObjectClass> cls( \
        #Name, Parent::StaticClass());                                               \
    return &cls;                                                                     \
  }

// The description of one Python type: the type-object record (owned, zero-filled at creation)
// with the member and get/set tables its pointers reach. The types are static-style type
// objects readied in place; a readied record must outlive every object of its type, so the
// descriptions live as long as the module-type description that owns them.
class TPythonObjectType : public TPythonCustomType {
  NY_CLASS_META(TPythonObjectType, TPythonCustomType, TPythonObjectTypeClass)
 public:
  explicit TPythonObjectType(TPythonModuleType* Owner);

  // Fills the type's tables and record, then readies it; false when the interpreter refuses it
  // (its error stays pending). Descendants fill their parts first and then call this.
  virtual bool InitType();
  // A native of GetObjectClass with a new record of type (this type or a subclass) that it
  // backs. Descendants whose records point back at their natives store the pointer as well.
  virtual std::unique_ptr<TPythonObject> NewInstance(PyTypeObject* Type);

  // Copy name and doc; the type code is one of the T_* member codes.
  void AddMember(const char* Name, int Type, Py_ssize_t Offset, int Flags, const char* Doc);
  void AddGetSet(const char* Name, getter Get, setter Set, const char* Doc, void* Closure);

  PyTypeObject* GetTypeObject() const { return TypeObject.get(); }
  ::PyObject* GetTypeObjectAsObject() const {
    return reinterpret_cast<::PyObject*>(TypeObject.get());
  }
  // The record's name and doc: copies that live with the description.
  void SetTypeName(std::string_view Name);
  void SetTypeDoc(const char* Doc);

  TPythonModuleType* Owner;  // not owned

 protected:
  std::unique_ptr<PyTypeObject> TypeObject;
  std::vector<PyMemberDef> Members;
  std::vector<PyGetSetDef> GetSets;
};

// A description with a sequence-methods record that the type record's sequence pointer may reach.
class TPythonSequenceType : public TPythonObjectType {
  NY_CLASS_META(TPythonSequenceType, TPythonObjectType, TPythonObjectTypeClass)
 public:
  using TPythonObjectType::TPythonObjectType;

 protected:
  PySequenceMethods SequenceMethods{};
};

// A description with a mapping-methods record as well.
class TPythonMappingType : public TPythonSequenceType {
  NY_CLASS_META(TPythonMappingType, TPythonSequenceType, TPythonObjectTypeClass)
 public:
  using TPythonSequenceType::TPythonSequenceType;

 protected:
  PyMappingMethods MappingMethods{};
};

// ---------------------------------------------------------------------------------------------
// TPythonSequence

// A uniform view of a Python container or value. It holds one reference to Obj. Arrays and
// iterators are held as the lists made from them (an iterator is drained, so a second view of
// it sees no items), keeping their kinds; a scalar is a one-item sequence of itself; ptUnknown
// counts 0.
class TPythonSequence : public TObject {
  NY_CLASS(TPythonSequence, TObject)
 public:
  // A view of obj (borrowed; the view takes its own reference). Raises "cannot add an item to
  // the iterator" when draining an iterator fails and EPythonError when the iterator or
  // "tolist" raises.
  explicit TPythonSequence(PyObject* obj);
  // A new container: a tuple or list of count items (a count below 1 counts 1), each None, or
  // with a positive item length a new tuple of that many None; or an empty dict. Other kinds
  // raise "unsupported seqence type".
  TPythonSequence(TPythonType kind, Int64 count, Int64 itemLength);
  ~TPythonSequence() override;
  TPythonSequence(const TPythonSequence&) = delete;
  TPythonSequence& operator=(const TPythonSequence&) = delete;

  // A borrowed reference to the item; null with IndexError pending outside the container. A
  // dict gives the value at index in its order and its key's text in name; a scalar gives
  // itself; ptNone gives None.
  PyObject* GetItem(Int64 index);
  PyObject* GetItem(Int64 index, AnsiString& name);
  // Takes the reference to item. A tuple stores it at Position, a list or array appends it;
  // Position grows by one. Other kinds drop it. Raises "cannot add an item to the %s".
  void Append(PyObject* item);
  // Takes the reference to item: the container itself (ItemLength 0) or its element row, at
  // column. Raises "cannot add an item to the %s"; other kinds drop it.
  void SetItem(Int64 row, Int64 column, PyObject* item);
  // A dict only: item under name. Takes the reference to item.
  void SetNamedItem(const char* name, PyObject* item);

  TPythonType Kind = ptUnknown;
  PyObject* Obj = nullptr;  // one reference owned
  Int64 Count = 0;
  Int64 ItemLength = 0;
  Int64 Position = 0;  // the next index Append fills

 private:
  [[noreturn]] void RaiseCannotAdd() const;
};
