/*
 * Defines the connection-string keys of the SQLite provider and converts their values. InitParams
 * fills the parameter table, and the conversion overrides pick out the encryption algorithm by its
 * identifier and leave other parameters to the base class. The algorithm travels as an ordinal in
 * the value and as a name in the text.
 */
#include "sqlite/LiteConnectionString.h"

#include <iterator>

#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteClasses_KeyMask.h"

NY_CONNECTION_STRING_BUILDER_CLASS_IMPL(TLiteConnectionStringBuilder, TNyConnectionStringBuilder)

AnsiString AlgorithmToName(Int32 Value) {
  // The range is tested before the cast, which would turn a negative value into a huge index. With
  // eight names, 7 gives "Default" and 8 raises.
  if (Value < 0 || Value >= static_cast<Int32>(std::size(AlgorithmNames)))
    throw Exception(SCantConvertToEnum);
  return AnsiString(AlgorithmNames[static_cast<size_t>(Value)]);
}

Int32 NameToAlgorithm(std::string_view Text) {
  // The index found is the enumeration's ordinal, so AlgorithmNames must keep the order of
  // TLiteEncryptionAlgorithm: "aes256" gives 4, which is leAES256.
  for (size_t i = 0; i < std::size(AlgorithmNames); ++i)
    if (SameText(AlgorithmNames[i], Text)) return static_cast<Int32>(i);
  return -1;
}

void TLiteConnectionStringBuilder::InitParams() {
  TNyConnectionStringBuilder::InitParams();
  AddParam(ppHighest, "Direct", {}, prDirect, varBoolean, true);
  AddParam(ppNormal, "Database", {"Data Source", "Host"}, prDatabase, varString, "");
  AddParam(ppNormal, "Encryption Key", {"EncryptionKey", "Password", "PWD"}, prEncryptionKey,
           varString, "", nullptr, {}, true);
  AddParam(ppNormal, "Encryption Algorithm", {"EncryptionAlgorithm"}, prEncryptionAlgorithm,
           varEnum, Int32(leDefault), &TLiteEncryptionAlgorithmTypeInfo, "le");
  AddParam(ppNormal, "Force Create Database", {"ForceCreateDatabase"}, prForceCreateDatabase,
           varBoolean, false);
  AddParam(ppNormal, "Client Library", {"ClientLibrary"}, prClientLibrary, varString, "");
  AddParam(ppNormal, "Use Unicode", {"UseUnicode"}, prUseUnicode, varBoolean, false);
  AddParam(ppNormal, "Integer As LargeInt", {"IntegerAsLargeInt"}, prIntegerAsLargeInt, varBoolean,
           false);
  AddParam(ppNormal, "Real As Double", {"RealAsDouble"}, prRealAsDouble, varBoolean, true);
  AddParam(ppNormal, "User ID", {"UserID", "UID", "User", "User Name", "UserName"}, prUsername,
           varString, Variant::Null());
  AddParam(ppNormal, "Enable Shared Cache", {"EnableSharedCache"}, prEnableSharedCache, varBoolean,
           false);
  AddParam(ppNormal, "Connect Mode", {"ConnectMode"}, prConnectMode, varEnum, Int32(cmDefault),
           &TConnectModeTypeInfo, "cm");
  AddParam(ppNormal, "Journal Mode", {"JournalMode"}, prJournalMode, varEnum, Int32(jmDefault),
           &TJournalModeTypeInfo, "jm");
  AddParam(ppNormal, "Locking Mode", {"LockingMode"}, prLockingMode, varEnum, Int32(lmNormal),
           &TLockingModeTypeInfo, "lm");
  AddParam(ppNormal, "Synchronous", {}, prSynchronous, varEnum, Int32(smNormal),
           &TSynchronousTypeInfo, "sm");
}

bool TLiteConnectionStringBuilder::IsIgnoredParam(Int32 Id) const {
  return Id == prUsername || TNyConnectionStringBuilder::IsIgnoredParam(Id);
}

AnsiString TLiteConnectionStringBuilder::MaskInnerSecrets(std::string_view Name,
                                                          std::string_view Value) const {
  // An unknown name gives a negative index, which must be ruled out before GetParam. Values other
  // than a Database come back unchanged.
  const Integer index = FindParamIndexByName(Name);
  if (index < 0 || GetParam(index)->Id != prDatabase) return AnsiString(Value);
  return MaskUriKeys(Value);
}

AnsiString TLiteConnectionStringBuilder::ParamValueToStr(const TConnectionStringParam* Param,
                                                         const Variant& Value) {
  if (Param->Id != prEncryptionAlgorithm)
    return TNyConnectionStringBuilder::ParamValueToStr(Param, Value);
  // A value that is already text is taken as it is; a number is looked up, so 4 becomes "AES256"
  // and an ordinal outside the table raises.
  AnsiString text = VarIsStr(Value) ? VarToStr(Value) : AlgorithmToName(VarToInt32(Value));
  if (ValueToTextHook) text = ValueToTextHook(Param->Id, text);
  return text;
}

Variant TLiteConnectionStringBuilder::StrToParamValue(const TConnectionStringParam* Param,
                                                      const AnsiString& Text) {
  if (Param->Id != prEncryptionAlgorithm)
    return TNyConnectionStringBuilder::StrToParamValue(Param, Text);
  // The hook runs before the lookup, the reverse of ParamValueToStr, where it gets the finished
  // name.
  const AnsiString text = TextToValueHook ? TextToValueHook(Param->Id, Text) : Text;
  // The "le" prefix of the parameter's row plays no part here: "AES256" is found, "leAES256" is
  // not and raises.
  const Int32 algorithm = NameToAlgorithm(text);
  if (algorithm < 0) Param->RaiseInvalidValue(text);
  return Variant(algorithm);
}
