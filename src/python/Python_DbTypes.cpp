/*
 * Fills in the Python type objects for the code-to-name maps, the marker type and the special
 * numbers, and supplies the C functions behind their slots. Each InitType writes the name, size
 * and slots into its type record first and calls the inherited InitType last. From then on the
 * interpreter calls the slot functions directly, and the map functions all work on the one dict in
 * the object's record. That dict may be null, which reads as an empty map.
 */
#include "python/Python_DbTypes.h"

#include <cstddef>

#include "python/Python_Errors.h"
#include "python/Python_HelpTexts.h"
#include "python/Python_ModuleState.h"
#include "python/Python_Utils.h"
#include "rtl/SysUtils.h"

NY_CLASS_IMPL(TPyDbTypes, TPythonObject)
NY_PYTHON_TYPE_CLASS_IMPL(TPythonDbTypesType, TPythonSequenceType, TPyDbTypes)
NY_PYTHON_TYPE_CLASS_IMPL(TPythonCustomSpecificType, TPythonObjectType, TPythonObject)
NY_PYTHON_TYPE_CLASS_IMPL(TPythonSpecificType, TPythonCustomSpecificType, TPythonObject)
NY_PYTHON_TYPE_CLASS_IMPL(TPythonSpecialNumberType, TPythonObjectType, TPythonObject)
NY_PYTHON_TYPE_CLASS_IMPL(TPythonNaNType, TPythonSpecialNumberType, TPythonObject)
NY_PYTHON_TYPE_CLASS_IMPL(TPythonInfinityType, TPythonSpecialNumberType, TPythonObject)
NY_PYTHON_TYPE_CLASS_IMPL(TPythonNegInfinityType, TPythonSpecialNumberType, TPythonObject)

namespace {

AnsiString ModuleName(const TPythonObjectType& type) {
  return PythonModuleName(type.Owner);
}

// ---------------------------------------------------------------------------------------------
// dbtype objects

TPyDbTypesRec* AsDbTypes(PyObject* self) {
  // Valid just for objects whose type has the basic size of TPyDbTypesRec, which InitType sets.
  return reinterpret_cast<TPyDbTypesRec*>(self);
}

// Ignores the constructor arguments. tp_alloc zero-fills the record, so values and name start
// null, and the other slot functions must allow for that.
PyObject* DbTypesNew(PyTypeObject* type, PyObject*, PyObject*) {
  return type->tp_alloc(type, 0);
}

void DbTypesDealloc(PyObject* self) {
  TPyDbTypesRec* rec = AsDbTypes(self);
  // Py_CLEAR nulls the field before it drops the reference, so code run by the release can't reach
  // the dict through this record.
  Py_CLEAR(rec->values);
  // The record owns name as a new[] array. The local owner takes the pointer out now because it
  // frees the array on return, after tp_free has already given up the record.
  std::unique_ptr<char[]> name(rec->name);
  rec->name = nullptr;
  Py_TYPE(self)->tp_free(self);
}

PyObject* DbTypesStr(PyObject* self) {
  PyObject* values = AsDbTypes(self)->values;
  // Gives the same text as an empty dict.
  if (!values) return PyUnicode_FromString("{}");
  return PyObject_Str(values);
}

Py_ssize_t DbTypesLength(PyObject* self) {
  PyObject* values = AsDbTypes(self)->values;
  return values ? PyDict_Size(values) : 0;
}

// Items are (code, name) pairs in the dict's own order. Python adds the length to a negative index
// before calling here: with 3 pairs, -1 arrives as 2, while -4 arrives as -1 and is refused.
PyObject* DbTypesItem(PyObject* self, Py_ssize_t index) {
  PyObject* values = AsDbTypes(self)->values;
  if (values && index >= 0) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // A dict has no access by position, so this walks from the start: index 2 takes three steps.
    // The key and value are borrowed references, and PyTuple_Pack takes its own.
    for (Py_ssize_t i = 0; PyDict_Next(values, &pos, &key, &value); ++i)
      if (i == index) return PyTuple_Pack(2, key, value);
  }
  // Iteration through the sequence protocol also relies on this IndexError to know where to stop.
  PyErr_SetString(PyExc_IndexError, SIndexOutOfRange);
  return nullptr;
}

// 1 when the code (an int) is a key of values, -1 with an error pending.
int DbTypesHasCode(PyObject* values, PyObject* code) {
  return values ? PyDict_Contains(values, code) : 0;
}

int DbTypesContains(PyObject* self, PyObject* value) {
  return GuardedCall<int>(ModuleErrorHandler(), SOperationalError, -1, [&]() -> int {
    PyObject* values = AsDbTypes(self)->values;
    // The dict is keyed by code, so a code is a direct lookup while a name needs a scan of the
    // values. Any other kind of operand is an error, not a plain False.
    switch (GetObjectKind(value)) {
      case ptLong:
        return DbTypesHasCode(values, value);
      case ptUnicode: {
        if (!values) return 0;
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* name = nullptr;
        while (PyDict_Next(values, &pos, &key, &name)) {
          // Nonzero covers both a match (1) and a failed comparison (-1 with its error pending);
          // either ends the scan and is already the right result.
          const int equal = PyObject_RichCompareBool(name, value, Py_EQ);
          if (equal != 0) return equal;
        }
        return 0;
      }
      default:
        RaiseDbError(ModuleErrorHandler(), SNotSupportedError, SIncorrectArgumentType);
        return -1;
    }
  });
}

// A type object equals each code it holds, so that description type codes compare with it;
// against anything else equality is identity.
PyObject* DbTypesRichCompare(PyObject* self, PyObject* other, int op) {
  // NotImplemented lets Python try the other operand and then fall back to identity.
  if ((op != Py_EQ && op != Py_NE) || GetObjectKind(other) != ptLong) Py_RETURN_NOTIMPLEMENTED;
  const int found = DbTypesHasCode(AsDbTypes(self)->values, other);
  if (found < 0) return nullptr;
  // With the code found, == gives True and != gives False; with it absent, found == 1 is false, so
  // == gives False and != gives True.
  return PyBool_FromLong((found == 1) == (op == Py_EQ));
}

// ---------------------------------------------------------------------------------------------
// special numbers

PyObject* SpecialNumberNew(PyTypeObject* type, PyObject*, PyObject*) {
  return type->tp_alloc(type, 0);
}

void SpecialNumberDealloc(PyObject* self) {
  Py_TYPE(self)->tp_free(self);
}

// NaN equals every NaN, itself included, and nothing else; it has no order.
PyObject* NaNRichCompare(PyObject*, PyObject* other, int op) {
  // Goes by kind, not identity, since SpecialNumberNew makes a new object on each call.
  const bool otherIsNaN = GetObjectKind(other) == ptNaN;
  switch (op) {
    case Py_EQ:
      return PyBool_FromLong(otherIsNaN);
    case Py_NE:
      return PyBool_FromLong(!otherIsNaN);
    default:
      Py_RETURN_FALSE;
  }
}

PyObject* InfinityNegative(PyObject*) {
  const TPythonModuleState* module = CurrentModuleState();
  if (!module || !module->NegInfinity) {
    PyErr_SetString(PyExc_TypeError, "bad operand type for unary -");
    return nullptr;
  }
  // The slot must return a reference the caller owns, so the module's shared object gets one more.
  return IncRef(module->NegInfinity);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TPythonDbTypesType

bool TPythonDbTypesType::InitType() {
  SetTypeName(ModuleName(*this) + ".dbtype");
  SetTypeDoc(HelpText(HelpDbType));
  TypeObject->tp_basicsize = sizeof(TPyDbTypesRec);
  TypeObject->tp_new = DbTypesNew;
  TypeObject->tp_dealloc = DbTypesDealloc;
  TypeObject->tp_str = DbTypesStr;
  TypeObject->tp_richcompare = DbTypesRichCompare;
  // Equality with codes aside, type objects stay usable as dictionary keys.
  TypeObject->tp_hash = PyBaseObject_Type.tp_hash;
  // Both members point straight into the record, and a null field reads as None.
  AddMember("name", T_STRING, offsetof(TPyDbTypesRec, name), READONLY, nullptr);
  AddMember("values", T_OBJECT, offsetof(TPyDbTypesRec, values), READONLY, nullptr);
  SequenceMethods.sq_length = DbTypesLength;
  SequenceMethods.sq_item = DbTypesItem;
  SequenceMethods.sq_contains = DbTypesContains;
  // The type record keeps just a pointer to this table, so this object must live as long as the
  // Python type does.
  TypeObject->tp_as_sequence = &SequenceMethods;
  return TPythonSequenceType::InitType();
}

// ---------------------------------------------------------------------------------------------
// TPythonCustomSpecificType

Py_ssize_t TPythonCustomSpecificType::GetRecordSize() const {
  return sizeof(PyTypeObject);
}

const char* TPythonCustomSpecificType::GetShortName() const {
  return "specific";
}

// Size and short name come from virtual methods, so a descendant can change either without
// repeating this. The flags are assigned, not added to those already set.
void TPythonCustomSpecificType::FillTypeRecord() {
  SetTypeName(ModuleName(*this) + "." + LowerCase(GetShortName()));
  TypeObject->tp_basicsize = GetRecordSize();
  TypeObject->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
}

bool TPythonCustomSpecificType::InitType() {
  // A virtual call: the most derived version has filled the record before the inherited InitType
  // runs.
  FillTypeRecord();
  return TPythonObjectType::InitType();
}

void TPythonSpecificType::FillTypeRecord() {
  TPythonCustomSpecificType::FillTypeRecord();
  SetTypeDoc(HelpText(HelpSpecific));
}

// ---------------------------------------------------------------------------------------------
// TPythonSpecialNumberType

TPythonType TPythonSpecialNumberType::GetNumberKind() const {
  // A descendant must override this, because FillTypeRecord calls it while the type is being set
  // up.
  AbstractError();
}

void TPythonSpecialNumberType::FillTypeRecord() {
  SetTypeName(ModuleName(*this) + "." + PythonTypeName(GetNumberKind()));
  // The objects carry no data beyond the Python header; which number one stands for is known from
  // its type alone.
  TypeObject->tp_basicsize = sizeof(PyObject);
  TypeObject->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  TypeObject->tp_new = SpecialNumberNew;
  TypeObject->tp_dealloc = SpecialNumberDealloc;
  // NaN's text is the default, replaced for the two infinities.
  THelpKey doc = HelpNaN;
  if (GetNumberKind() == ptInfinity) doc = HelpInfinity;
  if (GetNumberKind() == ptNegInfinity) doc = HelpNegInfinity;
  SetTypeDoc(HelpText(doc));
}

bool TPythonSpecialNumberType::InitType() {
  FillTypeRecord();
  return TPythonObjectType::InitType();
}

TPythonType TPythonNaNType::GetNumberKind() const {
  return ptNaN;
}

void TPythonNaNType::FillTypeRecord() {
  TPythonSpecialNumberType::FillTypeRecord();
  TypeObject->tp_richcompare = NaNRichCompare;
}

TPythonType TPythonInfinityType::GetNumberKind() const {
  return ptInfinity;
}

void TPythonInfinityType::FillTypeRecord() {
  TPythonSpecialNumberType::FillTypeRecord();
  // Negation is the one number method filled in here. The table is a member of this object, which
  // must therefore outlive the Python type pointing to it.
  numberMethods_.nb_negative = InfinityNegative;
  TypeObject->tp_as_number = &numberMethods_;
}

TPythonType TPythonNegInfinityType::GetNumberKind() const {
  return ptNegInfinity;
}
