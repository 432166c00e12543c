/*
 * Counts time in nanoseconds from a steady clock reading taken at construction, and adds such
 * counts back to it as absolute deadlines.
 */
#include "sound/time_source.h"

#include <thread>

namespace dulk {

uint64_t SteadyTimeSource::nowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - start_)
                                   .count());
}

void SteadyTimeSource::sleepUntilNs(uint64_t ns) {
  std::this_thread::sleep_until(start_ + std::chrono::nanoseconds(ns));
}

void SteadyTimeSource::waitUntilNs(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                   uint64_t ns, const std::function<bool()>& done) {
  // As signed nanoseconds UINT64_MAX becomes -1, a deadline already past, so it takes the untimed
  // wait.
  if (ns == UINT64_MAX) {
    cv.wait(lock, done);
  } else {
    cv.wait_until(lock, start_ + std::chrono::nanoseconds(ns), done);
  }
}

}  // namespace dulk
