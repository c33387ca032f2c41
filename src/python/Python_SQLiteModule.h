#pragma once
// The SQLite specialisation of the module: its classes answer the class references, the
// database type codes of the dbtype groups and two details of the value mapping. PyInit_sqlite,
// the library's only exported symbol, runs the libraries' start-up (sqlite/LiteStartUp.h) and
// imports it.

#include "python/Python_Module.h"  // first: Python.h

#include <vector>

#include "rtl/System.h"

class TPythonSQLiteModuleClass : public TPythonModuleClass {
 public:
  using TPythonModuleClass::TPythonModuleClass;
  TDBTypeInfos& GetDBTypeInfos() const override;
  std::vector<Word> GetDbTypeCodes(TPythonDbType Group) const override;
  Word GetTimeDataType() const override;  // dtTimeStampTime
  // A time stamp with sub-type dtTime is a time of day, with sub-type dtDateTime a date-time.
  TPythonType DataTypeToPythonType(Word DataType, Word SubType) const override;
};

class TPythonSQLiteModule : public TPythonModule {
  NY_CLASS_META(TPythonSQLiteModule, TPythonModule, TPythonSQLiteModuleClass)
 public:
  using TPythonModule::TPythonModule;
};

class TPythonSQLiteModuleTypeClass : public TPythonModuleTypeClass {
 public:
  using TPythonModuleTypeClass::TPythonModuleTypeClass;
  const TPythonModuleClass* GetModuleClass() const override;
  const TPythonModuleInfoClass* GetModuleInfoClass() const override;
  const TPythonObjectTypeClass* GetConnectionTypeClass() const override;
  const TPythonObjectTypeClass* GetCursorTypeClass() const override;
};

class TPythonSQLiteModuleType : public TPythonModuleType {
  NY_CLASS_META(TPythonSQLiteModuleType, TPythonModuleType, TPythonSQLiteModuleTypeClass)
 public:
  TPythonSQLiteModuleType() = default;
};

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_sqlite();
