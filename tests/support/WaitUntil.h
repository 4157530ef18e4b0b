#ifndef ZEL_TESTS_SUPPORT_WAITUNTIL_H
#define ZEL_TESTS_SUPPORT_WAITUNTIL_H

#include <chrono>
#include <thread>

namespace testsupport {

// Polls `done` until it holds or `boundMs` has passed: for what another
// thread or process (an emulation, a simulator, a child) finishes on its own
// time and tells no one. True when it held.
template <typename Predicate>
bool WaitUntil(Predicate done, int boundMs, int intervalMs = 10) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
  }
  return true;
}

// Measures until the value is `accepted` or `boundMs` has passed, and
// returns the last value measured, so that a failing check shows it.
template <typename Measure, typename Accepted>
auto PollUntil(Measure measure, Accepted accepted, int boundMs, int intervalMs = 10) -> decltype(measure()) {
  decltype(measure()) value{};
  WaitUntil(
      [&]() {
        value = measure();
        return accepted(value);
      },
      boundMs, intervalMs);
  return value;
}

}  // namespace testsupport

#endif
