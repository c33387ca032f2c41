#pragma once
// EHxError: the security library's one exception class, a message and a THxErrorCode.

#include <initializer_list>
#include <string_view>

#include "rtl/SysUtils.h"
#include "rtl/System.h"
#include "security/foundation/HxConsts.h"

class EHxError : public Exception {
  NY_CLASS(EHxError, Exception)
 public:
  // The code's own text, placeholders kept as they stand.
  explicit EHxError(THxErrorCode code)
      : Exception(AnsiString(HxErrorText(code))), ErrorCode(code) {}
  // A bare message: the code is seInternalError.
  static EHxError CreateMsg(std::string_view msg) {
    return EHxError(AnsiString(msg), seInternalError);
  }
  // The format (normally the code's own message string) filled with the arguments.
  static EHxError CreateFmt(std::string_view fmt, std::initializer_list<FormatArg> args,
                            THxErrorCode code) {
    return EHxError(Format(fmt, args), code);
  }
  EHxError(AnsiString msg, THxErrorCode code) : Exception(std::move(msg)), ErrorCode(code) {}

  // A new EHxError (of this class, whatever the dynamic class) with the message and code.
  EHxError Clone() const { return EHxError(Message, ErrorCode); }
  [[noreturn]] void Raise() const override { throw *this; }

  THxErrorCode ErrorCode = seInternalError;
};
