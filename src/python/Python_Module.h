#pragma once
// The module: the process-wide module-type description (TPythonModuleType: the module
// definition, the module functions and every Python type object of the layer, readied once in a
// fixed order) and the native side of a module object (TPythonModule: its attributes, the
// database type groups and the mapping between Python value kinds and data types).
//
// Native state lives for the whole process. The interpreter may release a module object and
// import the module again; every module object made stays usable, the newest is the current
// one, and no module object's release frees anything that another may still reach. The units
// below read the module through Python_ModuleState, which this unit fills.

#include "python/Python_Errors.h"  // first: Python.h

#include <memory>
#include <vector>

#include "python/Python_ModuleInfo.h"
#include "python/Python_ModuleState.h"
#include "rtl/System.h"

class TPythonModule;
class TPythonModuleType;

// ---------------------------------------------------------------------------------------------
// TPythonModule

// The value mapping comes from TPythonModuleMappingClass (Python_ModuleState.h).
class TPythonModuleClass : public TPythonModuleMappingClass {
 public:
  using TClass::Create;
  using TPythonModuleMappingClass::TPythonModuleMappingClass;

  // A new module object with its attributes, as the native of that object. Raises on failure;
  // a failure of the interpreter leaves its error pending (EPythonError).
  std::unique_ptr<TPythonModule> Create(TPythonModuleType* ModuleType) const;

 protected:
  virtual std::unique_ptr<TPythonModule> NewModule(TPythonModuleType* ModuleType) const;
};

template <class T, class Meta>
class TPythonModuleClassOf : public TClassOf<T, Meta> {
 public:
  using TClassOf<T, Meta>::TClassOf;
  using TClassOf<T, Meta>::Create;

 protected:
  std::unique_ptr<TPythonModule> NewModule(TPythonModuleType* ModuleType) const override {
    return std::make_unique<T>(ModuleType);
  }
};

// Defines Name::StaticClass of a module class declared with
// NY_CLASS_META(Name, Parent, TPythonModuleClass) (or a metaclass derived from it).
#define NY_PYTHON_MODULE_CLASS_IMPL(Name, Parent)                                                 \
  const Name::MetaClass* Name::StaticClass() {                                                    \
    static const ::TPythonModuleClassOf<Name, Name::MetaClass> cls(#Name, Parent::StaticClass()); \
    return &cls;                                                                                  \
  }

// The native side of one module object. It holds one reference to each of its special numbers
// and its connection_pool object; the module object itself is not owned.
class TPythonModule : public TPythonInformativeObject {
  NY_CLASS_META(TPythonModule, TPythonInformativeObject, TPythonModuleClass)
 public:
  explicit TPythonModule(TPythonModuleType* ModuleType);
  ~TPythonModule() override;

  // Makes the module object and its attributes (run by the class's Create).
  virtual void Initialize();
  virtual void AddTypeObjects();
  virtual void AddExceptions();
  virtual void AddConnectionPool();
  virtual void CreateModule();

  TPythonModuleType* ModuleType;  // not owned
  ::PyObject* NaN = nullptr;
  ::PyObject* Infinity = nullptr;
  ::PyObject* NegInfinity = nullptr;
  ::PyObject* ConnectionPool = nullptr;

 protected:
  // A dbtype object of the codes (names from the type registry), added under Name.
  void AddDbType(const char* Name, const std::vector<Word>& Codes);
  // Adds obj (a new reference, taken even on failure) under name.
  void AddObject(const char* Name, ::PyObject* Obj);
  // Calls the type object of a description without arguments.
  ::PyObject* CallType(const TPythonObjectType* Type);
};

// ---------------------------------------------------------------------------------------------
// TPythonModuleType

class TPythonModuleTypeClass : public TClass {
 public:
  using TClass::TClass;

  // A new description with its type descriptions, module functions and module definition.
  std::unique_ptr<TPythonModuleType> CreateModuleType() const;

  virtual const TPythonModuleClass* GetModuleClass() const;
  virtual const TPythonModuleInfoClass* GetModuleInfoClass() const;
  virtual const TPythonErrorTypeClass* GetErrorTypeClass() const;
  // The types of connections, cursors, descriptions and pool views: nil while the layer has
  // none (connect then raises NotSupportedError).
  virtual const TPythonObjectTypeClass* GetConnectionTypeClass() const;
  virtual const TPythonObjectTypeClass* GetCursorTypeClass() const;
  virtual const TPythonObjectTypeClass* GetDescriptionTypeClass() const;
  virtual const TPythonObjectTypeClass* GetBinaryTypeClass() const;
  virtual const TPythonObjectTypeClass* GetDbTypesTypeClass() const;
  virtual const TPythonObjectTypeClass* GetConnectionPoolTypeClass() const;
  virtual const TPythonObjectTypeClass* GetConnectionPoolingTypeClass() const;
};

// The process-wide description: the module definition and the type descriptions, each owned.
class TPythonModuleType : public TPythonCustomType {
  NY_CLASS_META(TPythonModuleType, TPythonCustomType, TPythonModuleTypeClass)
 public:
  TPythonModuleType();
  ~TPythonModuleType() override;

  // The type descriptions in their order, then AddModuleMethods (run by CreateModuleType).
  virtual void Initialize();
  // The module functions and the module definition with the module's name and doc.
  virtual void AddModuleMethods();
  // Readies every type in the fixed order; raises "`%s` type object initialization failed"
  // with the name of the first that fails.
  virtual void InitTypeObjects();
  // Run from the interpreter's exit functions while Python still runs, before it finalises:
  // ends the pool manager (its validation thread and idle connections). (The security library's
  // event worker, which only its TLS, WebSocket and pipe events start, is not linked into the
  // module.)
  virtual void Shutdown();

  PyModuleDef ModuleDef{};
  std::unique_ptr<TPythonErrorType> ErrorType;
  std::unique_ptr<TPythonObjectType> ConnectionType;
  std::unique_ptr<TPythonObjectType> CursorType;
  std::unique_ptr<TPythonObjectType> DescriptionType;
  std::unique_ptr<TPythonObjectType> BinaryType;
  std::unique_ptr<TPythonObjectType> DbTypesType;
  std::unique_ptr<TPythonObjectType> SpecificType;
  std::unique_ptr<TPythonObjectType> NaNType;
  std::unique_ptr<TPythonObjectType> InfinityType;
  std::unique_ptr<TPythonObjectType> NegInfinityType;
  std::unique_ptr<TPythonObjectType> ConnectionPoolType;
  std::unique_ptr<TPythonObjectType> ConnectionPoolingType;
};

// ---------------------------------------------------------------------------------------------
// The import

// The body of PyInit_sqlite: the module-type description is made and readied at the first call,
// then a new module object is made and becomes the current one. Returns it, or null with
// ImportError (the native failure's message) or the interpreter's own error pending.
::PyObject* InitializeModule(const TPythonModuleTypeClass* ModuleTypeClass) noexcept;

// The process-wide description; nil before the first import succeeds.
TPythonModuleType* PythonModuleType();
// The native of the newest module object; nil before the first import.
TPythonModule* CurrentModule();
