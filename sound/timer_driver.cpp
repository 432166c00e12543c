/*
 * Hands sound units to the clock from one thread, each at an absolute deadline computed from an
 * origin. After a wake, run() picks the next unit and repeats sleep, onUnit and advance until the
 * clock reports released, then blocks on wakeGeneration_ again. The atomics next_ and asleep_ let
 * other threads read the position, and stop() ends the thread through the same counter that wake()
 * raises.
 */
#include "sound/timer_driver.h"

#include <algorithm>

#include "sound/timeline.h"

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
  // As signed nanoseconds UINT64_MAX would turn into a deadline already past, and the wait would
  // end at once.
  if (ns == UINT64_MAX) {
    cv.wait(lock, done);
  } else {
    cv.wait_until(lock, start_ + std::chrono::nanoseconds(ns), done);
  }
}

void TimerDriver::start(SoundClock& clock) {
  clock_ = &clock;
  thread_ = std::thread([this] { run(false); });
}

void TimerDriver::startAt(SoundClock& clock, uint64_t unit, uint64_t atNs, bool running) {
  clock_ = &clock;
  originUnit_ = unit;
  originNs_ = atNs;
  next_.store(unit, std::memory_order_release);
  asleep_.store(!running, std::memory_order_release);
  thread_ = std::thread([this, running] { run(running); });
}

uint64_t TimerDriver::unitStart(uint64_t unit) const {
  return originNs_ + (unitStartNs(unit) - unitStartNs(originUnit_));
}

uint64_t TimerDriver::firstUnitAtOrAfter(uint64_t ns) const {
  // Also keeps the unsigned subtraction below from wrapping.
  if (ns <= originNs_) return originUnit_;
  return firstUnitAtOrAfterNs(ns - originNs_ + unitStartNs(originUnit_));
}

void TimerDriver::stop() {
  if (!thread_.joinable()) return;
  // Set before the counter moves, so the woken thread sees it. A thread in a timed sleep notices
  // only when that sleep ends, and join() waits for it.
  stopping_.store(true, std::memory_order_release);
  wakeGeneration_.fetch_add(1, std::memory_order_release);
  wakeGeneration_.notify_all();
  thread_.join();
}

void TimerDriver::wake() {
  wakeGeneration_.fetch_add(1, std::memory_order_release);
  wakeGeneration_.notify_all();
}

uint64_t TimerDriver::nextUnit() const {
  const uint64_t next = next_.load(std::memory_order_acquire);
  if (!asleep()) return next;
  return std::max(next, firstUnitAtOrAfter(time_.nowNs()));
}

void TimerDriver::run(bool running) {
  uint32_t seen = 0;
  for (;;) {
    uint64_t unit = next_.load(std::memory_order_relaxed);
    if (running) {
      // Carried on from another driver: exactly the unit it had reached, however
      // late this thread begins (late units follow at once).
      running = false;
      seen = wakeGeneration_.load(std::memory_order_acquire);
    } else {
      // Released: no timed wake-up at all until wake() or stop().
      wakeGeneration_.wait(seen, std::memory_order_acquire);
      if (stopping_.load(std::memory_order_acquire)) return;
      seen = wakeGeneration_.load(std::memory_order_acquire);
      // The larger of the two prevents a repeat: woken at the very nanosecond unit 5 began, after
      // handing over 5, the time alone gives 5 again, but next_ holds 6.
      unit = std::max(unit, firstUnitAtOrAfter(time_.nowNs()));
    }
    next_.store(unit, std::memory_order_release);
    asleep_.store(false, std::memory_order_release);
    for (;;) {
      time_.sleepUntilNs(unitStart(unit));
      wakeUps_.fetch_add(1, std::memory_order_relaxed);
      if (stopping_.load(std::memory_order_acquire)) return;
      // A wake() after this load belongs to a start that onUnit may not have seen.
      const uint32_t generation = wakeGeneration_.load(std::memory_order_acquire);
      const UnitResult result = clock_->onUnit(unit);
      next_.store(++unit, std::memory_order_release);
      if (result.released) {
        // If the count was 7 before onUnit and a wake() made it 8 meanwhile, waiting on 7 returns
        // at once, so that start is not lost.
        seen = generation;
        break;
      }
    }
    asleep_.store(true, std::memory_order_release);
    asleep_.notify_all();
  }
}

}  // namespace dulk
