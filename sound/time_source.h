// The time every sound driver runs on: the real steady clock, or a virtual one
// in tests. Nanoseconds since the timeline's start.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace dulk {

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual uint64_t nowNs() = 0;  // since the timeline's start
  virtual void sleepUntilNs(uint64_t ns) = 0;
  // Waits on `cv` (`lock` holds its mutex, on entry and on return) until `done()`
  // or until `ns`, whichever comes first, as condition_variable::wait_until does
  // (UINT64_MAX: no time limit). This default sleeps out the time without
  // looking at `done`.
  virtual void waitUntilNs(std::unique_lock<std::mutex>& lock, std::condition_variable& /*cv*/,
                           uint64_t ns, const std::function<bool()>& /*done*/) {
    lock.unlock();
    sleepUntilNs(ns);
    lock.lock();
  }
};

class SteadyTimeSource final : public TimeSource {
 public:
  SteadyTimeSource() : start_(std::chrono::steady_clock::now()) {}
  uint64_t nowNs() override;
  void sleepUntilNs(uint64_t ns) override;
  void waitUntilNs(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t ns,
                   const std::function<bool()>& done) override;

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace dulk
