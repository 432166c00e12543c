// Virtual time for the sound clock: a driver that records what the clock tells
// it, and two ways of stepping units without any real time passing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "sound/sound_clock.h"

namespace dulk::test {

struct SpeakerChange {
  uint64_t unit;
  uint16_t divisor;
  friend bool operator==(const SpeakerChange&, const SpeakerChange&) = default;
  friend std::ostream& operator<<(std::ostream& os, const SpeakerChange& c) {
    return os << "{" << c.unit << ", " << c.divisor << "}";
  }
};

// A count of events that one thread can wait to see change: a waiter takes the
// count, checks the state it waits for, and if that has not come yet waits for
// the count to move on, so that no event between the check and the wait is lost.
class Progress {
 public:
  uint64_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  void advance() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  void awaitPast(uint64_t seen) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ != seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t count_ = 0;
};

// Records wake() and awaitHeard() calls (program thread) and the speaker changes
// (clock thread). Like a stream that renders ahead, awaitHeard holds the program
// back until the clock has finished the burst of units it is handing over.
class RecordingDriver : public ClockDriver, public SpeakerListener {
 public:
  void wake() override { ++wakes; }
  void awaitHeard(uint64_t unit) override {
    heard.push_back(unit);
    std::unique_lock lock(mutex_);
    held_ = inBurst_;
    if (held_) programProgress.advance();
    burstDone_.wait(lock, [&] { return !inBurst_; });
    held_ = false;
  }
  void speakerChanged(uint64_t unit, uint16_t divisor) override {
    changes.push_back({unit, divisor});
  }
  void setInBurst(bool inBurst) {
    std::lock_guard lock(mutex_);
    inBurst_ = inBurst;
    if (!inBurst) burstDone_.notify_all();
  }
  // True while awaitHeard holds the program until the burst ends.
  bool holding() {
    std::lock_guard lock(mutex_);
    return held_;
  }

  // Advanced by the program thread whenever it blocks: in a wait of the clock,
  // held here, or at its end.
  Progress programProgress;
  std::atomic<int> wakes = 0;
  std::vector<uint64_t> heard;         // program thread only
  std::vector<SpeakerChange> changes;  // clock thread only

 private:
  std::mutex mutex_;
  std::condition_variable burstDone_;
  bool inBurst_ = false;
  bool held_ = false;
};

// A sound clock with its recording driver, stepped unit by unit in virtual time.
// Ticks run free: every unit is handed to onUnit, whatever the clock's state.
class VirtualClock {
 public:
  VirtualClock() : clock(driver, &driver) {
    clock.observeProgramWaits([this] { driver.programProgress.advance(); });
  }

  // Hands over the next `units` units on the calling thread.
  void run(uint64_t units) {
    for (uint64_t i = 0; i < units; ++i) step();
  }
  void runTo(uint64_t unit) {
    while (now < unit) step();
  }

  // Runs `program` on a second thread; returns when the program has returned.
  // The clock is stepped `burst` units at a time, a burst beginning only while
  // the program is blocked in one of the clock's waits. Within a burst, a unit
  // that ends a wait lets the program run on until it blocks again, is held by
  // awaitHeard, or returns, before the next unit is handed over: the program is
  // as fast as it can be, and what it does between two units is not left to
  // chance.
  void runProgram(const std::function<void()>& program, uint64_t burst = 1) {
    std::atomic<bool> done = false;
    std::thread thread([&] {
      program();
      done = true;
      driver.programProgress.advance();
    });
    for (;;) {
      awaitProgram(done, false);
      if (done) break;
      driver.setInBurst(true);
      for (uint64_t i = 0; i < burst; ++i) {
        step();
        awaitProgram(done, true);
      }
      driver.setInBurst(false);
    }
    thread.join();
  }

  // The number of units handed over so far; the next one is `now`.
  uint64_t handled() const { return now; }

  RecordingDriver driver;
  SoundClock clock;

 private:
  // Returns once the program has returned, is blocked in one of the clock's
  // waits, or (with `orHeld`) is held by awaitHeard.
  void awaitProgram(const std::atomic<bool>& done, bool orHeld) {
    for (;;) {
      const uint64_t seen = driver.programProgress.count();
      if (done || clock.programWaiting() || (orHeld && driver.holding())) return;
      driver.programProgress.awaitPast(seen);
    }
  }

  void step() {
    const uint64_t unit = now;
    now = unit + 1;  // before onUnit: a program woken by this unit sees it handled
    clock.onUnit(unit);
  }

  std::atomic<uint64_t> now = 0;
};

}  // namespace dulk::test
