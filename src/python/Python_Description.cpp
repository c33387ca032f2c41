/*
 * Implements the Python type whose objects each describe one result column. DescriptionNew makes
 * an object whose slots hold None, SetDescriptionFields then fills it from native values, and from
 * there Python code reads it by index, by member name or through repr. Indexing and the members
 * read the same record, so both views follow one set of fields. The record owns its name buffer
 * and one reference per object slot, which DescriptionDealloc gives back. InitType wires these
 * functions into the type record.
 */
#include "python/Python_Description.h"

#include <cstddef>
#include <cstring>
#include <memory>

#include "python/Python_Errors.h"
#include "python/Python_HelpTexts.h"
#include "python/Python_ModuleState.h"
#include "python/Python_Utils.h"
#include "rtl/SysUtils.h"

NY_PYTHON_TYPE_CLASS_IMPL(TPythonDescriptionType, TPythonSequenceType, TPythonObject)

namespace {

// A plain reinterpretation with no type check, so callers must pass an object that was allocated
// with this type's basic size.
TPyDescriptionRec* AsDescription(::PyObject* self) {
  return reinterpret_cast<TPyDescriptionRec*>(self);
}

::PyObject* IntOrNone(long value) {
  // Zero is a real value here: -1 gives None, while 0 gives the int 0. Both paths return a new
  // reference that the caller must store or release.
  if (value < 0) Py_RETURN_NONE;
  return PyLong_FromLong(value);
}

// Takes over the caller's reference to value and drops the one that the slot held. A null value is
// stored as it is, which lets SetDescriptionFields test for failures once at the end.
void Replace(::PyObject*& slot, ::PyObject* value) {
  ::PyObject* old = slot;
  // The slot gets its new value before the old reference is dropped, because a decref can run
  // other code, which must not find a released object in the slot.
  slot = value;
  Py_XDECREF(old);
}

::PyObject* DescriptionNew(PyTypeObject* type, ::PyObject*, ::PyObject*) {
  ::PyObject* self = PyType_GenericAlloc(type, 0);
  // The allocator has already set the Python error, so null is passed on unchanged.
  if (!self) return nullptr;
  TPyDescriptionRec* rec = AsDescription(self);
  // A null name marks an object that was not filled yet; item 0 and repr show it as an empty
  // string.
  rec->name = nullptr;
  rec->type_code = 0;
  // Each slot takes its own reference to None, so Replace and DescriptionDealloc can release the
  // slots without asking whether they were ever filled.
  rec->display_size = IncRef(Py_None);
  rec->internal_size = IncRef(Py_None);
  rec->precision = IncRef(Py_None);
  rec->scale = IncRef(Py_None);
  rec->null_ok = IncRef(Py_None);
  return self;
}

void DescriptionDealloc(::PyObject* self) {
  TPyDescriptionRec* rec = AsDescription(self);
  // The name was allocated as a char array by SetDescriptionFields, so it has to be freed with
  // delete[], which this owner does on leaving the function. A null name is fine.
  std::unique_ptr<char[]> name(rec->name);
  rec->name = nullptr;
  // Py_CLEAR accepts null, so a record whose filling failed halfway is also released correctly.
  Py_CLEAR(rec->display_size);
  Py_CLEAR(rec->internal_size);
  Py_CLEAR(rec->precision);
  Py_CLEAR(rec->scale);
  Py_CLEAR(rec->null_ok);
  // The memory goes last, once nothing in the record is needed any more.
  Py_TYPE(self)->tp_free(self);
}

Py_ssize_t DescriptionLength(::PyObject*) {
  // Must agree with the cases 0 to 6 of DescriptionItem. The interpreter also uses the length to
  // turn negative indexes around: -1 becomes 6, which is null_ok.
  return 7;
}

::PyObject* DescriptionItem(::PyObject* self, Py_ssize_t index) {
  TPyDescriptionRec* rec = AsDescription(self);
  switch (index) {
    case 0:
      // Builds a new str on each access, decoding the stored bytes as UTF-8; bytes that are not
      // valid UTF-8 make this call fail with a Python error.
      return PyUnicode_FromString(rec->name ? rec->name : "");
    case 1:
      return PyLong_FromLong(rec->type_code);
    case 2:
      // The record keeps its own reference, so the caller must be given an additional one.
      return IncRef(rec->display_size);
    case 3:
      return IncRef(rec->internal_size);
    case 4:
      return IncRef(rec->precision);
    case 5:
      return IncRef(rec->scale);
    case 6:
      return IncRef(rec->null_ok);
    default:
      // Besides reporting a bad index, IndexError is what ends iteration over a type that offers
      // just sq_item, so a loop stops after item 6.
      RaiseError(ModuleErrorHandler(), PyExc_IndexError, SIndexOutOfRange);
      return nullptr;
  }
}

AnsiString IntText(::PyObject* value) {
  // A slot can be null after a failed allocation in SetDescriptionFields, so null is printed like
  // None.
  if (!value || value == Py_None) return "None";
  return IntToStr(static_cast<Int64>(PyLong_AsLongLong(value)));
}

::PyObject* DescriptionRepr(::PyObject* self) {
  // The body allocates strings and may throw, and the interpreter calls this function directly, so
  // the guard turns a native exception into OperationalError and returns null.
  return GuardedCall<::PyObject*>(
      ModuleErrorHandler(), SOperationalError, nullptr, [&]() -> ::PyObject* {
        TPyDescriptionRec* rec = AsDescription(self);
        AnsiString typeName;
        // Without a module state, or with a code that the type table does not know, typeName stays
        // empty and the text shows the bare number.
        if (const TPythonModuleState* module = CurrentModuleState())
          if (const TDBTypeInfo* info =
                  module->Class->GetDBTypeInfos().FindTypeInfo(static_cast<Word>(rec->type_code)))
            typeName = " (" + UpperCase(info->Name) + ")";
        // Unlike the other sizes, an internal size of None is printed as 0.
        const AnsiString internal =
            rec->internal_size && rec->internal_size != Py_None ? IntText(rec->internal_size) : "0";
        // For a column "id" with code 3, no known type name, sizes of None and null_ok True this
        // gives: name="id", type_code=3, display_size=None, internal_size=0, precision=None,
        // scale=None, null_ok=True>. The closing bracket belongs to the opening one in head.
        const AnsiString text = Format(
            "name=\"%s\", type_code=%d%s, display_size=%s, internal_size=%s, precision=%s, "
            "scale=%s, null_ok=%s>",
            {AnsiString(rec->name ? rec->name : ""), static_cast<Int64>(rec->type_code), typeName,
             IntText(rec->display_size), internal, IntText(rec->precision), IntText(rec->scale),
             AnsiString(rec->null_ok == Py_True ? "True" : "False")});
        TPyRef head = TPyRef::Check(PyUnicode_FromFormat("<description object at %p; ", self));
        // The "replace" mode turns invalid UTF-8 in the column name into replacement characters,
        // so an odd name cannot make repr fail.
        TPyRef tail = TPyRef::Check(
            PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
        return PyUnicode_Concat(head.Get(), tail.Get());
      });
}

}  // namespace

void SetDescriptionFields(::PyObject* Description, const AnsiString& Name, long TypeCode,
                          long DisplaySize, long InternalSize, long Precision, long Scale,
                          bool NullOk) {
  // Description must already be an object of this type. Filling it again is allowed, since each
  // old value is released as it is replaced.
  TPyDescriptionRec* rec = AsDescription(Description);
  // The copy is made before the record is touched: if the allocation throws, the old name stays in
  // place. The extra byte holds the terminator, so "id" takes 3 bytes.
  auto name = std::make_unique<char[]>(Name.size() + 1);
  std::memcpy(name.get(), Name.c_str(), Name.size() + 1);
  // Takes over the previous buffer, which is freed on return, after the record already points to
  // the new one.
  std::unique_ptr<char[]> old(rec->name);
  rec->name = name.release();
  rec->type_code = TypeCode;
  Replace(rec->display_size, IntOrNone(DisplaySize));
  // Does not go through IntOrNone, so a negative internal size stays a number instead of becoming
  // None.
  Replace(rec->internal_size, PyLong_FromLong(InternalSize));
  Replace(rec->precision, IntOrNone(Precision));
  Replace(rec->scale, IntOrNone(Scale));
  Replace(rec->null_ok, PyBool_FromLong(NullOk ? 1 : 0));
  // A null slot means that creating an int failed with a Python error pending. null_ok needs no
  // test because PyBool_FromLong returns one of two existing objects.
  if (!rec->display_size || !rec->internal_size || !rec->precision || !rec->scale)
    RaisePythonError();
}

bool TPythonDescriptionType::InitType() {
  SetTypeName("description");
  SetTypeDoc(HelpText(HelpDescriptionClass));
  // PyType_GenericAlloc reserves this many bytes, so it must cover the whole record that
  // DescriptionNew writes to.
  TypeObject->tp_basicsize = sizeof(TPyDescriptionRec);
  TypeObject->tp_new = DescriptionNew;
  TypeObject->tp_dealloc = DescriptionDealloc;
  TypeObject->tp_repr = DescriptionRepr;
  // T_STRING reads a char pointer at the given offset, so the field must stay a null-terminated
  // char*. A null pointer reads as None here, whereas item 0 gives an empty string.
  AddMember("name", T_STRING, offsetof(TPyDescriptionRec, name), READONLY,
            HelpText(HelpDescriptionName));
  // The T_LONG code has to match the C type of the field, because the interpreter reads the raw
  // memory at that offset.
  AddMember("type_code", T_LONG, offsetof(TPyDescriptionRec, type_code), READONLY,
            HelpText(HelpDescriptionTypeCode));
  AddMember("display_size", T_OBJECT, offsetof(TPyDescriptionRec, display_size), READONLY,
            HelpText(HelpDescriptionDisplaySize));
  AddMember("internal_size", T_OBJECT, offsetof(TPyDescriptionRec, internal_size), READONLY,
            HelpText(HelpDescriptionInternalSize));
  AddMember("precision", T_OBJECT, offsetof(TPyDescriptionRec, precision), READONLY,
            HelpText(HelpDescriptionPrecision));
  AddMember("scale", T_OBJECT, offsetof(TPyDescriptionRec, scale), READONLY,
            HelpText(HelpDescriptionScale));
  AddMember("null_ok", T_OBJECT, offsetof(TPyDescriptionRec, null_ok), READONLY,
            HelpText(HelpDescriptionNullOk));
  SequenceMethods.sq_length = DescriptionLength;
  SequenceMethods.sq_item = DescriptionItem;
  // The type record keeps just the address of the table, so the table must live as long as the
  // type does.
  TypeObject->tp_as_sequence = &SequenceMethods;
  return TPythonSequenceType::InitType();
}
