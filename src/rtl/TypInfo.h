#pragma once
// Run-time names of enumerations, for the few places that read or write an enumeration value by
// its name (connection-string parameters). There is no compiler-generated type information: an
// enumeration that needs names declares one TEnumTypeInfo next to itself, with its value names
// in ordinal order from 0:
//
//   inline constexpr std::string_view TConnectModeNames[] = {"cmDefault", "cmReadOnly"};
//   inline constexpr TEnumTypeInfo TConnectModeTypeInfo{"TConnectMode", TConnectModeNames};

#include <span>
#include <string_view>

#include "rtl/System.h"

struct TEnumTypeInfo {
  std::string_view Name;                         // the type's name
  std::span<const std::string_view> ValueNames;  // by ordinal, from 0
};

// The name of the value with this ordinal; empty when the ordinal lies outside the type.
std::string_view GetEnumName(const TEnumTypeInfo& TypeInfo, Int64 Value);
// The ordinal of the value named Name, compared without regard to ASCII case; -1 when none.
Integer GetEnumValue(const TEnumTypeInfo& TypeInfo, std::string_view Name);
