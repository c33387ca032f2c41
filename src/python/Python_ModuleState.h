#pragma once
// What the units below the module read of it, so that none of them needs Python_Module, which
// builds on them all: the class operations of a module class that map Python value kinds to
// data types, the type descriptions of the process-wide module-type description, the current
// module object and the name of the module that a module-type description makes. Python_Module
// fills all of it; the type descriptions and the current module are nil until the first import
// has made them.
//
// Everything here runs with the interpreter lock held.

#include "python/Python_Types.h"  // first: Python.h

#include <vector>

#include "python/Python_ModuleInfo.h"
#include "rtl/System.h"
#include "typemap/NyDataTypeMap_Registry.h"

class TPythonErrorHandler;
class TPythonErrorType;
class TPythonModuleType;
class TPythonObjectType;

// The value mapping of a module class; the module's metaclass (TPythonModuleClass) derives from
// it and adds the making of module objects.
class TPythonModuleMappingClass : public TClass {
 public:
  using TClass::TClass;

  // The process-wide database type registry.
  virtual TDBTypeInfos& GetDBTypeInfos() const;
  // The database type codes of one group; none here.
  virtual std::vector<Word> GetDbTypeCodes(TPythonDbType Group) const;
  virtual TPythonParamStyle GetParamStyle() const;  // psNamed
  // The data type of a Python time value: dtTime here.
  virtual Word GetTimeDataType() const;
  // The data type a value of the kind binds as; Length is the value's length (a str of 65536
  // characters or more is a memo). SubType is set to 0.
  virtual Word PythonTypeToDataType(TPythonType Kind, Int64 Length, Word& SubType) const;
  // The data type of a value of the module's specific type: none (0, sub-type 0).
  virtual Word SpecificTypeToDataType(PyTypeObject* Type, Word& SubType) const;
  // The kind a field of the data type fetches as.
  virtual TPythonType DataTypeToPythonType(Word DataType, Word SubType) const;
};

// The type descriptions of the module-type description (owned by it; each nil when the layer
// has none).
struct TPythonModuleTypes {
  TPythonErrorType* ErrorType = nullptr;
  TPythonObjectType* ConnectionType = nullptr;
  TPythonObjectType* CursorType = nullptr;
  TPythonObjectType* DescriptionType = nullptr;
  TPythonObjectType* BinaryType = nullptr;
  TPythonObjectType* ConnectionPoolType = nullptr;
  TPythonObjectType* ConnectionPoolingType = nullptr;
};

// The current module object: its class, and what its native holds (the native lives for the
// whole process, so these stay valid).
struct TPythonModuleState {
  const TPythonModuleMappingClass* Class = nullptr;
  TPythonErrorHandler* ErrorHandler = nullptr;
  ::PyObject* NegInfinity = nullptr;     // borrowed
  ::PyObject* ConnectionPool = nullptr;  // borrowed; null when the layer has no pooling
};

// Nil before the first import succeeds.
const TPythonModuleTypes* PythonModuleTypes();
void SetPythonModuleTypes(const TPythonModuleTypes& Types);
// Nil before the first import.
const TPythonModuleState* CurrentModuleState();
void SetCurrentModuleState(const TPythonModuleState& Module);

// The name of the module that Owner makes ("sqlite"), which the qualified names of its types
// and exception classes start with. Those are named while Owner is being made, so the answer
// comes from the module unit through the hook it installs when the library is loaded.
AnsiString PythonModuleName(const TPythonModuleType* Owner);
void SetPythonModuleNameHook(AnsiString (*Hook)(const TPythonModuleType* Owner));

// A function with keyword arguments, as the method tables hold it.
inline PyCFunction AsPyCFunction(PyCFunctionWithKeywords f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}
