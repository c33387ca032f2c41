#include "access/ZaDorode_RecordSet.h"

#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "access/ZaDorode_Command.h"
#include "rtl/SysUtils.h"

NY_CLASS_IMPL(TNyRecordSet, TMemData)

namespace {

[[noreturn]] void RaiseInvalidProp(const char* operation, Int32 prop) {
  throw Exception(Format(SInternalErrorInvalidValue,
                         {AnsiString("TNyRecordSet.") + operation, "Prop", IntToStr(prop)}));
}

}  // namespace

TNyRecordSet::TNyRecordSet() = default;

TNyRecordSet::~TNyRecordSet() {
  try {
    Close();
  } catch (...) {
    // Closing from a destructor cannot report a failure.
  }
}

void TNyRecordSet::SetCommand(std::unique_ptr<TNyCommand> Value) {
  Command = std::move(Value);
}

void TNyRecordSet::SetConnection(TNyConnection* Value) {
  if (Command) Command->SetConnection(Value);
}

void TNyRecordSet::SetSQL(std::string_view Value) {
  NY_ASSERT(Command, "ZaDorode");
  Command->SetSQL(Value);
}

TNyConnection* TNyRecordSet::GetConnection() const {
  return Command ? Command->GetConnection() : nullptr;
}

bool TNyRecordSet::SetProp(Int32 Prop, const Variant& Value) {
  switch (Prop) {
    case prFetchAll:
      FetchAll = VarToBoolean(Value);
      return true;
    case prLongStrings:
      LongStrings = VarToBoolean(Value);
      return true;
    case prFlatBuffers:
      FlatBuffers = VarToBoolean(Value);
      return true;
    default:
      RaiseInvalidProp("SetProp", Prop);
  }
}

bool TNyRecordSet::GetProp(Int32 Prop, Variant& Value) {
  if (Prop == prFetchAll) {
    Value = FetchAll;
    return true;
  }
  RaiseInvalidProp("GetProp", Prop);
}
