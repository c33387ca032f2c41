#pragma once
// Small timing helpers shared by the benchmark programs.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

// Runs f repeatedly for at least minSeconds and returns the best seconds per call of a run.
template <class F>
double TimeBest(F&& f, double minSeconds = 0.5, int minRuns = 3) {
  using Clock = std::chrono::steady_clock;
  double best = 1e300;
  auto start = Clock::now();
  for (int run = 0;; ++run) {
    auto t0 = Clock::now();
    f();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (s < best) best = s;
    if (run + 1 >= minRuns &&
        std::chrono::duration<double>(Clock::now() - start).count() >= minSeconds)
      break;
  }
  return best;
}

// Peak resident memory of this process in bytes.
inline long PeakRssBytes() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss * 1024L;
}
