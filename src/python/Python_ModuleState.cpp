/*
 * Holds the process-wide record through which lower units reach the module, and the default
 * mapping between Python value kinds and data types. The setters copy what they are given into one
 * shared state and raise a flag; the getters hand out a pointer into that state, or nil while the
 * flag is down. The module name takes another path, a hook function that must be installed before
 * the first name is asked for. The mapping operations keep no state and are virtual, so a module
 * class can replace single answers.
 */
#include "python/Python_ModuleState.h"

#include "memdata/MemData_Types.h"

namespace {

// Written at the import and read afterwards, always with the interpreter lock held.
struct TState {
  TPythonModuleTypes Types;
  // Tells "never set" from a set record whose pointers are all null.
  bool TypesSet = false;
  TPythonModuleState Current;
  bool CurrentSet = false;
  AnsiString (*NameHook)(const TPythonModuleType*) = nullptr;
};

TState& State() {
  static TImmortal<TState> state;
  return state.value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TPythonModuleMappingClass

TDBTypeInfos& TPythonModuleMappingClass::GetDBTypeInfos() const {
  return DBTypeInfos();
}

std::vector<Word> TPythonModuleMappingClass::GetDbTypeCodes(TPythonDbType) const {
  return {};
}

TPythonParamStyle TPythonModuleMappingClass::GetParamStyle() const {
  return psNamed;
}

Word TPythonModuleMappingClass::GetTimeDataType() const {
  return dtTime;
}

// SubType is cleared before the switch, so each return leaves it defined. ptTime asks the virtual
// GetTimeDataType, so a descendant can change the time type without replacing this whole mapping.
Word TPythonModuleMappingClass::PythonTypeToDataType(TPythonType Kind, Int64 Length,
                                                     Word& SubType) const {
  SubType = 0;
  switch (Kind) {
    case ptLong:
      return dtInt64;
    case ptFloat:
      return dtFloat;
    case ptUnicode:
      // A length of 65535 still gives dtString; 65536 gives dtMemo.
      return Length < 65536 ? dtString : dtMemo;
    case ptBytes:
      return dtBytes;
    case ptBinary:
      return dtBlob;
    case ptDate:
      return dtDate;
    case ptTime:
      return GetTimeDataType();
    case ptDateTime:
      return dtSQLTimeStamp;
    case ptBool:
      return dtBool;
    default:
      return dtUnknown;
  }
}

Word TPythonModuleMappingClass::SpecificTypeToDataType(PyTypeObject*, Word& SubType) const {
  SubType = 0;
  return dtUnknown;
}

// The ranges do not overlap, so the order of the tests does not matter. Codes that no test names,
// such as 0 and 34, end as ptUnknown. The sub-type plays no part here.
TPythonType TPythonModuleMappingClass::DataTypeToPythonType(Word DataType, Word) const {
  if ((DataType >= 1 && DataType <= 6) || DataType == 32 || DataType == 33 || DataType == 39)
    return ptUnicode;
  if (DataType >= 7 && DataType <= 14) return ptLong;
  if (DataType >= 15 && DataType <= 20) return ptFloat;
  if (DataType == 21) return ptDate;
  if (DataType == 22 || DataType == 251 || DataType == 252) return ptTime;
  if (DataType >= 23 && DataType <= 25) return ptDateTime;
  if (DataType == 26) return ptBool;
  if (DataType >= 27 && DataType <= 30) return ptBytes;
  if (DataType == 31) return ptBinary;
  if ((DataType >= 35 && DataType <= 38) || DataType == 40 || DataType == 41) return ptSpecific;
  return ptUnknown;
}

// ---------------------------------------------------------------------------------------------
// The state

const TPythonModuleTypes* PythonModuleTypes() {
  const TState& state = State();
  // The pointer leads into the shared state, so a later set changes what an earlier caller still
  // points to.
  return state.TypesSet ? &state.Types : nullptr;
}

void SetPythonModuleTypes(const TPythonModuleTypes& Types) {
  TState& state = State();
  state.Types = Types;
  state.TypesSet = true;
}

const TPythonModuleState* CurrentModuleState() {
  const TState& state = State();
  return state.CurrentSet ? &state.Current : nullptr;
}

void SetCurrentModuleState(const TPythonModuleState& Module) {
  TState& state = State();
  // Overwrites the previous module's record in place; the object pointers are copied without
  // taking references, so their owner must keep them alive.
  state.Current = Module;
  state.CurrentSet = true;
}

AnsiString PythonModuleName(const TPythonModuleType* Owner) {
  const TState& state = State();
  // Without this test an early call would jump through a null function pointer.
  if (!state.NameHook) throw Exception("the module is not ready");
  return state.NameHook(Owner);
}

void SetPythonModuleNameHook(AnsiString (*Hook)(const TPythonModuleType* Owner)) {
  State().NameHook = Hook;
}
