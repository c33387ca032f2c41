#include "python/Python_SQLiteModule.h"

#include "memdata/MemData_Types.h"

NY_PYTHON_MODULE_CLASS_IMPL(TPythonSQLiteModule, TPythonModule)
NY_CLASS_IMPL(TPythonSQLiteModuleType, TPythonModuleType)

void RegisterSQLiteTypeInfos(TDBTypeInfos& Infos) {
  struct TLiteTypeName {
    Word Code;
    const char* Name;
    bool LengthAllowed;
    bool ScaleAllowed;
  };
  // In the order the provider registers them; a code that is present stays as it is.
  static constexpr TLiteTypeName Names[] = {{601, "Integer", false, false},
                                            {602, "Real", false, false},
                                            {603, "Text", false, false},
                                            {604, "BLOB", false, false},
                                            {605, "Unknown", false, false},
                                            {634, "AutoInc", false, false},
                                            {631, "Bit", false, false},
                                            {606, "TinyInt", false, false},
                                            {608, "SmallInt", false, false},
                                            {607, "Int2", false, false},
                                            {609, "Int", false, false},
                                            {610, "MediumInt", false, false},
                                            {611, "BigInt", false, false},
                                            {612, "Unsigned BigInt", false, false},
                                            {613, "Int8", false, false},
                                            {614, "Int64", false, false},
                                            {615, "Char", true, false},
                                            {616, "VarChar", true, false},
                                            {617, "CLOB", false, false},
                                            {618, "Float", false, false},
                                            {619, "Double", false, false},
                                            {620, "Numeric", true, true},
                                            {621, "Decimal", true, true},
                                            {622, "Number", true, true},
                                            {623, "Money", false, false},
                                            {624, "Bool", false, false},
                                            {625, "Binary", true, false},
                                            {626, "VarBinary", true, false},
                                            {627, "Date", false, false},
                                            {628, "Time", false, false},
                                            {629, "DateTime", false, false},
                                            {630, "Timestamp", false, false},
                                            {632, "Timestamp with time zone", false, false},
                                            {633, "GUID", false, false},
                                            {635, "Vector", true, false}};
  for (const TLiteTypeName& n : Names) Infos.Add(n.Code, n.Name, n.LengthAllowed, n.ScaleAllowed);
}

TDBTypeInfos& TPythonSQLiteModuleClass::GetDBTypeInfos() const {
  TDBTypeInfos& infos = TPythonModuleClass::GetDBTypeInfos();
  static const bool registered = (RegisterSQLiteTypeInfos(infos), true);
  (void)registered;
  return infos;
}

std::vector<Word> TPythonSQLiteModuleClass::GetDbTypeCodes(TPythonDbType Group) const {
  switch (Group) {
    case pdString:
      return {615, 616, 603};
    case pdBinary:
      return {604, 625, 626};
    case pdNumber:
      return {601, 606, 607, 608, 609, 610, 611, 612, 613, 614, 618, 602, 619, 620, 621, 622, 623};
    case pdDateTime:
      return {627, 628, 629, 630, 632};
    case pdRowId:
      return {633};
    default:
      return TPythonModuleClass::GetDbTypeCodes(Group);
  }
}

Word TPythonSQLiteModuleClass::GetTimeDataType() const {
  return dtTimeStampTime;
}

TPythonType TPythonSQLiteModuleClass::DataTypeToPythonType(Word DataType, Word SubType) const {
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

PyObject* PyInit_sqlite() {
  return InitializeModule(TPythonSQLiteModuleType::StaticClass());
}
