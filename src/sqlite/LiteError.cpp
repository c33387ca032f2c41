/*
 * Tells constraint failures by the low byte: 2067 & 0xFF is 19.
 */
#include "sqlite/LiteError.h"

NY_CLASS_IMPL(ESQLiteError, ENyError)

namespace {
constexpr Int32 SQLiteConstraint = 19;
}

bool ESQLiteError::IsKeyViolation() const {
  return (ErrorCode & 0xFF) == SQLiteConstraint;
}
