// The sound clock timed by a thread that sleeps until absolute deadlines, for
// when no audio stream is wanted at all (--sound=none, silence, a page without
// audio; a stream driver's conductor times its clock itself). Unit u starts
// u * 2048 / 1,193,182 s after the timeline's origin (exact integer nanoseconds).
// While the clock is released the thread sleeps until wake() without any timed
// wake-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "sound/time_source.h"
#include "sound/timeline_driver.h"

namespace dulk {

class TimerDriver final : public TimelineDriver {
 public:
  explicit TimerDriver(TimeSource& time) : time_(time) {}
  ~TimerDriver() override { stop(); }
  TimerDriver(const TimerDriver&) = delete;
  TimerDriver& operator=(const TimerDriver&) = delete;

  void start(SoundClock& clock) override;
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
  void run();

  TimeSource& time_;
  SoundClock* clock_ = nullptr;
  std::atomic<uint32_t> wakeGeneration_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> asleep_{true};
  std::atomic<uint64_t> next_{0};
  std::atomic<uint64_t> wakeUps_{0};
  std::thread thread_;
};

}  // namespace dulk
