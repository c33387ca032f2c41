#pragma once
// Waiting for what another thread makes true, without a test that waits wrongly hanging.

#include <chrono>
#include <thread>
#include <utility>

// Whether done() becomes true within timeoutMs; it is asked every stepMs and once more at the
// end.
template <class F>
bool WaitUntil(F&& done, int timeoutMs, int stepMs = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
  return done();
}

// Whether done() becomes true within thirty seconds (a loaded machine, a sanitizer build),
// asked every ten milliseconds.
template <class F>
bool Eventually(F&& done) {
  return WaitUntil(std::forward<F>(done), 30000);
}
