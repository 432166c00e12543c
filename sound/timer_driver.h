// The sound clock timed by a thread that sleeps until absolute deadlines, for
// when there is no audio device or the device's stream has stalled. Unit u starts
// u * 2048 / 1,193,182 s after the timeline's origin (exact integer nanoseconds).
// While the clock is released the thread sleeps until wake() without any timed
// wake-up.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "sound/timeline_driver.h"

namespace dulk {

// The time the driver runs on: the real steady clock, or a virtual one in tests.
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

class TimerDriver final : public TimelineDriver {
 public:
  explicit TimerDriver(TimeSource& time) : time_(time) {}
  ~TimerDriver() override { stop(); }
  TimerDriver(const TimerDriver&) = delete;
  TimerDriver& operator=(const TimerDriver&) = delete;

  void start(SoundClock& clock) override;
  // Instead of start(): carries on a timeline another driver has timed so far.
  // Unit `unit` begins at time `atNs` of the time source and every unit before it
  // is past. With `running` the clock needs units now: the thread hands over
  // every unit from `unit` on, as if woken at that unit; otherwise it sleeps
  // until wake().
  void startAt(SoundClock& clock, uint64_t unit, uint64_t atNs, bool running);
  void stop() override;
  void wake() override;
  // While running: the unit the thread hands over next; asleep: the first unit
  // boundary at or after the time source's now.
  uint64_t nextUnit() const override;
  // Timed sleeps the thread has finished, for measurements.
  uint64_t wakeUps() const { return wakeUps_.load(std::memory_order_relaxed); }
  bool asleep() const { return asleep_.load(std::memory_order_acquire); }
  // Returns once the thread is asleep (at once when it is).
  void awaitAsleep() const { asleep_.wait(false, std::memory_order_acquire); }

 private:
  void run(bool running);
  // Where unit `unit` begins, and the first unit beginning at or after `ns`, on
  // the time source's scale.
  uint64_t unitStart(uint64_t unit) const;
  uint64_t firstUnitAtOrAfter(uint64_t ns) const;

  TimeSource& time_;
  SoundClock* clock_ = nullptr;
  // Unit originUnit_ begins at originNs_; set before the thread starts.
  uint64_t originUnit_ = 0;
  uint64_t originNs_ = 0;
  std::atomic<uint32_t> wakeGeneration_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> asleep_{true};
  std::atomic<uint64_t> next_{0};
  std::atomic<uint64_t> wakeUps_{0};
  std::thread thread_;
};

}  // namespace dulk
