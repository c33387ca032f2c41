#pragma once
// Waiting for what another thread makes true, without a test that waits wrongly hanging.

#include <chrono>
#include <thread>

// Whether done() becomes true within five seconds; it is asked every ten milliseconds and once
// more at the end.
template <class F>
bool Eventually(F&& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}
