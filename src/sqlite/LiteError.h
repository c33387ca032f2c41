#pragma once
// ESQLiteError: the provider's exception, carrying an engine result code (primary or extended)
// as its ErrorCode.

#include "core/NyTypes.h"
#include "rtl/System.h"

class ESQLiteError : public ENyError {
  NY_CLASS(ESQLiteError, ENyError)
 public:
  using ENyError::ENyError;
  [[noreturn]] void Raise() const override { throw *this; }

  Int32 ResultCode() const { return ErrorCode; }
  // No engine error ends the connection by itself.
  bool IsFatalError() const { return false; }
  // A constraint violation: primary code 19, whatever extended code the engine added. Codes
  // that merely share its bits (23, authorization denied; 27, a notice) are not.
  bool IsKeyViolation() const;
};
