/*
 * Gives the message name of a value kind from a table indexed by the enum value.
 */
#include "python/Python_Types.h"

#include <array>

namespace {

// The order must match TPythonType: ptLong is 3, so entry 3 is "int". A kind added to the enum
// needs its name at the same position.
constexpr std::array<const char*, PythonTypeCount> PythonTypeNames = {
    "Unknown",           "None",   "type",        "int",           "float",
    "Unicode",           "bytes",  "binary",      "datetime.date", "datetime.time",
    "datetime.datetime", "bool",   "tuple",       "list",          "dict",
    "array.array",       "dbtype", "description", "callable",      "iterator",
    "specific",          "NaN",    "Infinity",    "-Infinity",     "Object"};

}  // namespace

const char* PythonTypeName(TPythonType kind) {
  return kind < PythonTypeCount ? PythonTypeNames[kind] : PythonTypeNames[ptUnknown];
}
