#pragma once
// Engine work without the interpreter lock. TPythonUnlocked lets other Python threads run while
// the engine prepares, steps, waits for a lock or closes; no Python object may be touched inside
// its scope. Guards nest: a release on a thread that has already released through a guard does
// nothing.

#include "python/Python_Types.h"  // first: Python.h

#include <cxxabi.h>

#include <chrono>
#include <thread>

namespace PythonThreads {
// The state the outermost TPythonUnlocked of this thread saved; null while the thread runs with
// the lock (or has never released it through a guard).
inline thread_local PyThreadState* Released = nullptr;

// Takes the lock back. A thread that comes back while the interpreter shuts down is ended by it
// with a forced unwind, which must not run our frames' cleanups without the lock (nor reach a
// noexcept destructor): such a thread stays here until the process is gone.
inline void Restore(PyThreadState* State) {
  try {
    PyEval_RestoreThread(State);
  } catch (abi::__forced_unwind&) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
}
}  // namespace PythonThreads

// Releases the interpreter lock for its scope. The thread must hold it unless an outer guard of
// this thread released it already.
class TPythonUnlocked {
 public:
  TPythonUnlocked() {
    if (PythonThreads::Released) return;
    state_ = PyEval_SaveThread();
    PythonThreads::Released = state_;
  }
  ~TPythonUnlocked() {
    if (!state_) return;
    PythonThreads::Released = nullptr;
    PythonThreads::Restore(state_);
  }
  TPythonUnlocked(const TPythonUnlocked&) = delete;
  TPythonUnlocked& operator=(const TPythonUnlocked&) = delete;

 private:
  PyThreadState* state_ = nullptr;
};

// Runs Body without the interpreter lock and returns what it returns.
template <class F>
decltype(auto) RunUnlocked(F&& Body) {
  TPythonUnlocked unlocked;
  return Body();
}

// True while this thread has released the lock through TPythonUnlocked.
inline bool PythonLockReleased() {
  return PythonThreads::Released != nullptr;
}

// Sleeps a millisecond without the lock: one turn of waiting for another thread's call to end.
inline void PauseUnlocked() {
  TPythonUnlocked unlocked;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
