#include "rtl/System.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

#include "rtl/SysUtils.h"

const TClass* TObject::StaticClass() {
  static const TClassOf<TObject> cls("TObject", nullptr);
  return &cls;
}

bool TClass::InheritsFrom(const TClass* cls) const {
  for (const TClass* c = this; c; c = c->parent_)
    if (c == cls) return true;
  return false;
}

bool TClass::InheritsFromName(std::string_view name) const {
  for (const TClass* c = this; c; c = c->parent_)
    if (SameText(c->name_, name)) return true;
  return false;
}

TObject* TClass::Create() const {
  throw EAbstractError(SAbstractError);
}

NY_CLASS_IMPL(Exception, TObject)
NY_CLASS_IMPL(EAbstractError, Exception)
NY_CLASS_IMPL(EAssertionFailed, Exception)
NY_CLASS_IMPL(EConvertError, Exception)
NY_CLASS_IMPL(EVariantError, Exception)
NY_CLASS_IMPL(EVariantTypeCastError, EVariantError)
NY_CLASS_IMPL(EListError, Exception)
NY_CLASS_IMPL(EStringListError, EListError)
NY_CLASS_IMPL(EInvalidCast, Exception)
NY_CLASS_IMPL(EInvalidOperation, Exception)
NY_CLASS_IMPL(EInvalidPointer, Exception)
NY_CLASS_IMPL(EOutOfMemory, Exception)
NY_CLASS_IMPL(ENotSupportedException, Exception)
NY_CLASS_IMPL(EArgumentException, Exception)
NY_CLASS_IMPL(EArgumentOutOfRangeException, EArgumentException)
NY_CLASS_IMPL(EArgumentNilException, EArgumentException)
NY_CLASS_IMPL(ERangeError, Exception)
NY_CLASS_IMPL(EIntOverflow, Exception)
NY_CLASS_IMPL(EZeroDivide, Exception)
NY_CLASS_IMPL(EOverflow, Exception)
NY_CLASS_IMPL(EInvalidOp, Exception)
NY_CLASS_IMPL(EBcdException, Exception)
NY_CLASS_IMPL(EBcdOverflowException, EBcdException)
NY_CLASS_IMPL(EStreamError, Exception)
NY_CLASS_IMPL(EFileStreamError, EStreamError)
NY_CLASS_IMPL(EFCreateError, EFileStreamError)
NY_CLASS_IMPL(EFOpenError, EFileStreamError)
NY_CLASS_IMPL(EReadError, EStreamError)
NY_CLASS_IMPL(EWriteError, EStreamError)
NY_CLASS_IMPL(EThread, Exception)
NY_CLASS_IMPL(EAbort, Exception)
NY_CLASS_IMPL(EOSError, Exception)

void RaiseLastOSError() {
  RaiseLastOSError(errno);
}

void RaiseLastOSError(int errorCode) {
  char buf[256];
  // GNU strerror_r returns the text, which may not be buf.
  const char* text = strerror_r(errorCode, buf, sizeof buf);
  throw EOSError(errorCode, "System Error.  Code: " + std::to_string(errorCode) + ".\n" + text);
}

namespace {

// The generator with the lock that guards it; never destroyed, so that a late caller on another
// thread never meets a freed object.
struct TRandomState {
  std::mutex Lock;
  std::mt19937 Engine;
  // Randomize's seed, taken by the next draw: seeding fills the generator's whole state, which
  // a caller that seeds often (every connect) and draws seldom need not pay for.
  bool SeedPending = false;
  std::mt19937::result_type PendingSeed = 0;
};
TRandomState& RandomState() {
  static TImmortal<TRandomState> state;
  return state.value;
}

}  // namespace

void Randomize() {
  TRandomState& state = RandomState();
  const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  std::lock_guard<std::mutex> guard(state.Lock);
  state.PendingSeed = static_cast<std::mt19937::result_type>(ticks ^ (ticks >> 32));
  state.SeedPending = true;
}

UInt32 RandomUInt32() {
  TRandomState& state = RandomState();
  std::lock_guard<std::mutex> guard(state.Lock);
  if (state.SeedPending) {
    state.Engine.seed(state.PendingSeed);
    state.SeedPending = false;
  }
  return static_cast<UInt32>(state.Engine());
}

void AbstractError() {
  throw EAbstractError(SAbstractError);
}

void AssertionFailed(const char* message, const char* unit, int line) {
  throw EAssertionFailed(AnsiString("Assertion failed: ") + message + " (" + unit + ", line " +
                         std::to_string(line) + ")");
}
