/*
 * Adapts the generic Python module to SQLite by overriding the points where the base classes ask
 * for engine-specific answers. An import enters at PyInit_sqlite, which passes the module type to
 * InitializeModule; that type's class then names the module, module info, connection and cursor
 * classes to use. The module class supplies the type registry, the type codes of each group and
 * the time mapping, and leaves the cases it does not list to TPythonModuleClass.
 */
#include "python/Python_SQLiteModule.h"

#include "memdata/MemData_Types.h"
#include "python/Python_Connection.h"
#include "python/Python_Cursor.h"
#include "python/Python_DataTypeMap.h"
#include "sqlite/LiteDataTypeMap.h"
#include "sqlite/LiteStartUp.h"

NY_PYTHON_MODULE_CLASS_IMPL(TPythonSQLiteModule, TPythonModule)
NY_CLASS_IMPL(TPythonSQLiteModuleType, TPythonModuleType)

TDBTypeInfos& TPythonSQLiteModuleClass::GetDBTypeInfos() const {
  // The provider registers its codes at start-up (LiteStartUp); this makes sure of it where the
  // layer is imported without PyInit_sqlite (the native tests).
  static const bool registered = [] {
    // Runs once per process: C++ makes concurrent first callers wait for the static initialiser,
    // and if it throws, the next call tries it again. The registry must be filled before the base
    // class hands it out below.
    RegisterLiteDBTypes();
    TPythonConverterManager::RegisterConverters(LiteConverterManager());
    return true;
  }();
  (void)registered;
  return TPythonModuleClass::GetDBTypeInfos();
}

std::vector<Word> TPythonSQLiteModuleClass::GetDbTypeCodes(TPythonDbType Group) const {
  switch (Group) {
    case pdString:
      return {liteChar, liteVarChar, liteText};
    case pdBinary:
      return {liteBlob, liteBinary, liteVarBinary};
    case pdNumber:
      return {liteInteger, liteTinyInt,        liteInt2,    liteSmallInt, liteInt,   liteMediumInt,
              liteBigInt,  liteUnsignedBigInt, liteInt8,    liteInt64,    liteFloat, liteReal,
              liteDouble,  liteNumeric,        liteDecimal, liteNumber,   liteMoney};
    case pdDateTime:
      return {liteDate, liteTime, liteDateTime, liteTimestamp, liteTimestampTZ};
    case pdRowId:
      return {liteGuid};
    // pdSpecific has no list here, so the base class answers for it.
    default:
      return TPythonModuleClass::GetDbTypeCodes(Group);
  }
}

Word TPythonSQLiteModuleClass::GetTimeDataType() const {
  return dtTimeStampTime;
}

TPythonType TPythonSQLiteModuleClass::DataTypeToPythonType(Word DataType, Word SubType) const {
  // Only dtSQLTimeStamp is refined by its sub-type. With dtTime it gives ptTime; with a sub-type
  // other than these two it takes the base mapping.
  if (DataType == dtSQLTimeStamp && SubType == dtTime) return ptTime;
  if (DataType == dtSQLTimeStamp && SubType == dtDateTime) return ptDateTime;
  return TPythonModuleClass::DataTypeToPythonType(DataType, SubType);
}

const TPythonModuleClass* TPythonSQLiteModuleTypeClass::GetModuleClass() const {
  return TPythonSQLiteModule::StaticClass();
}

const TPythonModuleInfoClass* TPythonSQLiteModuleTypeClass::GetModuleInfoClass() const {
  return TPythonSQLiteModuleInfo::StaticClass();
}

const TPythonObjectTypeClass* TPythonSQLiteModuleTypeClass::GetConnectionTypeClass() const {
  return TPythonSQLiteConnectionType::StaticClass();
}

const TPythonObjectTypeClass* TPythonSQLiteModuleTypeClass::GetCursorTypeClass() const {
  return TPythonSQLiteCursorType::StaticClass();
}

PyObject* PyInit_sqlite() {
  // The libraries' start-up comes first; a later import finds it done.
  LiteStartUp();
  return InitializeModule(TPythonSQLiteModuleType::StaticClass());
}
