#pragma once
// The error code a security test expects, from what the code under test throws.

#include "security/foundation/HxErrors.h"

// The error code of what f throws; seSuccess when it throws nothing.
template <class F>
THxErrorCode ErrorOf(F&& f) {
  try {
    f();
  } catch (const EHxError& e) {
    return e.ErrorCode;
  }
  return seSuccess;
}
