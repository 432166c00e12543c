#include "sound/timer_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "sound/sound_clock.h"
#include "sound/timeline.h"

namespace dulk {
namespace {

// Virtual time: a sleep of the driver's thread jumps to its deadline, but only
// once the program thread waits for the clock, so the program always runs as
// far ahead as it can and the run is deterministic. No real time passes.
class VirtualTime final : public TimeSource {
 public:
  uint64_t nowNs() override { return now_.load(); }
  void sleepUntilNs(uint64_t ns) override {
    awaitProgramWaiting();
    if (ns > now_.load()) now_.store(ns);
  }
  void set(uint64_t ns) { now_.store(ns); }
  // Before the clock is used: the clock whose program thread gates the sleeps.
  void gate(SoundClock& clock) {
    clock_ = &clock;
    clock.observeProgramWaits([this] { programBlocked(); });
  }
  // From now on sleeps end at once, the program waiting or not.
  void letGo() {
    std::lock_guard lock(mutex_);
    free_ = true;
    changed_.notify_all();
  }
  // Returns once the program thread is blocked in one of the clock's waits (or
  // after letGo).
  void awaitProgramWaiting() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (free_) return;
      const uint64_t seen = blocks_;
      lock.unlock();
      const bool waiting = clock_->programWaiting();  // not under mutex_: the clock calls in
      lock.lock();
      if (waiting) return;
      changed_.wait(lock, [&] { return free_ || blocks_ != seen; });
    }
  }

 private:
  void programBlocked() {
    std::lock_guard lock(mutex_);
    ++blocks_;
    changed_.notify_all();
  }

  std::atomic<uint64_t> now_{0};
  SoundClock* clock_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool free_ = false;    // guarded by mutex_
  uint64_t blocks_ = 0;  // guarded by mutex_: how often the program blocked
};

struct Change {
  uint64_t unit;
  uint16_t divisor;
  uint64_t ns;  // virtual time when reported
  friend bool operator==(const Change&, const Change&) = default;
};

class Recorder final : public SpeakerListener {
 public:
  explicit Recorder(TimeSource& time) : time_(time) {}
  void speakerChanged(uint64_t unit, uint16_t divisor) override {
    std::lock_guard lock(mutex_);
    changes_.push_back({unit, divisor, time_.nowNs()});
  }
  std::vector<Change> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(changes_, {});
  }

 private:
  TimeSource& time_;
  std::mutex mutex_;
  std::vector<Change> changes_;
};

class TimerDriverTest : public testing::Test {
 protected:
  TimerDriverTest() : driver_(time_), listener_(time_), clock_(driver_, &listener_) {
    time_.gate(clock_);
    driver_.start(clock_);
  }
  ~TimerDriverTest() override {
    time_.letGo();
    driver_.stop();
  }
  // After finishSound: the clock is released, and the thread goes to sleep once
  // it has reported the last change.
  void waitAsleep() {
    ASSERT_EQ(clock_.state(), ClockState::kReleased);
    driver_.awaitAsleep();
  }
  // One 8-unit note queued at virtual time `ns`, played to the end.
  std::vector<Change> playOneNoteAt(uint64_t ns) {
    time_.set(ns);
    clock_.queueNote(1129, 8, 0);
    clock_.finishSound();
    waitAsleep();
    return listener_.take();
  }
  static std::vector<Change> expectedFrom(uint64_t tick) {
    // Start at the tick (silent), the note from the next unit, silence after its
    // 8 units, off at the first tick after that.
    const uint64_t units[] = {tick, tick + 1, tick + 9, tick + 32};
    const uint16_t divisors[] = {36, 1129, 36, 0};
    std::vector<Change> out;
    for (int i = 0; i < 4; ++i) out.push_back({units[i], divisors[i], unitStartNs(units[i])});
    return out;
  }

  VirtualTime time_;
  TimerDriver driver_;
  Recorder listener_;
  SoundClock clock_;
};

TEST_F(TimerDriverTest, UnitsAreHandedAtTheirExactDeadlines) {
  // 5 ms in: the next unit boundary is unit 3, the next clock tick unit 32.
  EXPECT_EQ(playOneNoteAt(5000000), expectedFrom(32));
  // The thread slept once for every unit from 3 up to the release at 64.
  EXPECT_EQ(driver_.wakeUps(), 64u - 3u + 1u);
}

TEST_F(TimerDriverTest, ReleasedItSleepsWithoutTimedWakeUpsAndResumesOnTheTimeline) {
  playOneNoteAt(0);
  const uint64_t sleeps = driver_.wakeUps();
  time_.set(10000000000ULL + 123);  // 10 s later
  EXPECT_EQ(driver_.nextUnit(), firstUnitAtOrAfterNs(10000000000ULL + 123));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // time for a stray wake-up
  EXPECT_EQ(driver_.wakeUps(), sleeps);
  const uint64_t tick = (driver_.nextUnit() + 31) / 32 * 32;
  time_.set(10000000000ULL + 123);
  clock_.queueNote(1129, 8, 0);
  clock_.finishSound();
  waitAsleep();
  EXPECT_EQ(listener_.take(), expectedFrom(tick));
}

TEST_F(TimerDriverTest, TimesBeyondTheRangeOfNaiveSixtyFourBitProductsStayExact) {
  // Three days in: ns * 1,193,182 and unit * 2048e9 both overflow 64 bits here.
  const uint64_t ns = 3ULL * 86400 * 1000000000 + 17;
  const uint64_t tick = (firstUnitAtOrAfterNs(ns) + 31) / 32 * 32;
  EXPECT_EQ(playOneNoteAt(ns), expectedFrom(tick));
}

TEST_F(TimerDriverTest, ALateThreadCatchesUpUnitByUnit) {
  time_.set(0);
  clock_.queueNote(602, 3, 0);
  // The thread runs behind: its deadlines are long past when it gets to them.
  time_.set(unitStartNs(5000));
  clock_.queueNote(903, 2, 0);
  clock_.finishSound();
  waitAsleep();
  const std::vector<Change> changes = listener_.take();
  ASSERT_EQ(changes.size(), 5u);
  const uint64_t units[] = {0, 1, 4, 6, 32};
  const uint16_t divisors[] = {36, 602, 903, 36, 0};
  for (size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i].unit, units[i]) << i;
    EXPECT_EQ(changes[i].divisor, divisors[i]) << i;
  }
}

}  // namespace
}  // namespace dulk
