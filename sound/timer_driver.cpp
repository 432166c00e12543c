/*
 * Runs a thread that hands units to the clock at their start times and parks while the clock is
 * released. start() hands over nothing until wake() moves the generation counter the thread parks
 * on. stop() moves it too, then joins, so a timed sleep under way ends first.
 */
#include "sound/timer_driver.h"

#include <algorithm>

#include "sound/timeline.h"

namespace dulk {

void TimerDriver::start(SoundClock& clock) {
  clock_ = &clock;
  thread_ = std::thread([this] { run(); });
}

void TimerDriver::stop() {
  if (!thread_.joinable()) return;
  // Set before the counter moves, so the thread it wakes finds the flag.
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
  return std::max(next, firstUnitAtOrAfterNs(time_.nowNs()));
}

void TimerDriver::run() {
  uint32_t seen = 0;
  for (;;) {
    // Released: no timed wake-up at all until wake() or stop().
    wakeGeneration_.wait(seen, std::memory_order_acquire);
    if (stopping_.load(std::memory_order_acquire)) return;
    seen = wakeGeneration_.load(std::memory_order_acquire);
    // Units that passed while parked are skipped, and next_ keeps one from being handed over
    // twice.
    uint64_t unit =
        std::max(next_.load(std::memory_order_relaxed), firstUnitAtOrAfterNs(time_.nowNs()));
    next_.store(unit, std::memory_order_release);
    asleep_.store(false, std::memory_order_release);
    for (;;) {
      time_.sleepUntilNs(unitStartNs(unit));
      wakeUps_.fetch_add(1, std::memory_order_relaxed);
      if (stopping_.load(std::memory_order_acquire)) return;
      // A wake() after this load belongs to a start that onUnit may not have seen.
      const uint32_t generation = wakeGeneration_.load(std::memory_order_acquire);
      const UnitResult result = clock_->onUnit(unit);
      next_.store(++unit, std::memory_order_release);
      if (result.released) {
        // With the generation read before onUnit, a wake() during that call ends the next wait at
        // once instead of being lost.
        seen = generation;
        break;
      }
    }
    asleep_.store(true, std::memory_order_release);
    asleep_.notify_all();
  }
}

}  // namespace dulk
