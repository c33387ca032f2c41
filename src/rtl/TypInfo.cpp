#include "rtl/TypInfo.h"

#include "rtl/SysUtils.h"

std::string_view GetEnumName(const TEnumTypeInfo& TypeInfo, Int64 Value) {
  if (Value < 0 || static_cast<UInt64>(Value) >= TypeInfo.ValueNames.size()) return {};
  return TypeInfo.ValueNames[static_cast<size_t>(Value)];
}

Integer GetEnumValue(const TEnumTypeInfo& TypeInfo, std::string_view Name) {
  for (size_t i = 0; i < TypeInfo.ValueNames.size(); ++i)
    if (SameText(TypeInfo.ValueNames[i], Name)) return static_cast<Integer>(i);
  return -1;
}
