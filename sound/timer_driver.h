// The sound clock timed by a thread that sleeps until absolute deadlines, for
// when there is no audio device. Unit u starts u * 2048 / 1,193,182 s after the
// timeline's start (exact integer nanoseconds). While the clock is released the
// thread sleeps until wake() without any timed wake-up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "sound/stream_driver.h"

namespace dulk {

// The time the driver runs on: the real steady clock, or a virtual one in tests.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual uint64_t nowNs() = 0;  // since the timeline's start
  virtual void sleepUntilNs(uint64_t ns) = 0;
};

class SteadyTimeSource final : public TimeSource {
 public:
  SteadyTimeSource() : start_(std::chrono::steady_clock::now()) {}
  uint64_t nowNs() override;
  void sleepUntilNs(uint64_t ns) override;

 private:
  std::chrono::steady_clock::time_point start_;
};

class TimerDriver final : public StreamDriver {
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
