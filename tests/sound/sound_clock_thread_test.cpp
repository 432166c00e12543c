// The sound clock driven by a real thread that hands over units as fast as it
// can and sleeps while the clock is released. The timing between the threads is
// free, so the checks are the ones that hold however the threads interleave.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "sound/sound_clock.h"
#include "virtual_clock.h"

namespace dulk {
namespace {

using test::SpeakerChange;

class FreeRunningDriver : public ClockDriver, public SpeakerListener {
 public:
  ~FreeRunningDriver() override { stop(); }

  void start(SoundClock& clock) {
    thread_ = std::thread([this, &clock] { run(clock); });
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wakeUp_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  void wake() override {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    wakeUp_.notify_one();
  }
  void speakerChanged(uint64_t unit, uint16_t divisor) override {
    changes.push_back({unit, divisor});
  }

  std::vector<SpeakerChange> changes;  // driver thread; read after stop()

 private:
  void run(SoundClock& clock) {
    uint64_t unit = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wakeUp_.wait(lock, [&] { return woken_ || stopping_; });
        if (stopping_) return;
        woken_ = false;
      }
      while (!clock.onUnit(unit++).released) {
        std::this_thread::yield();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wakeUp_;
  bool woken_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

struct Queued {
  uint16_t divisor;
  uint32_t sounding;
};

TEST(SoundClockThreads, EveryEntrySoundsForItsTimeInOrderAndFinishSilences) {
  FreeRunningDriver driver;
  SoundClock clock(driver, &driver);
  driver.start(clock);

  std::vector<Queued> queued;
  uint16_t divisor = 100;
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 40; ++i) {
      const Queued entry{divisor++, static_cast<uint32_t>(1 + i % 9)};
      clock.queueNote(entry.divisor, entry.sounding, static_cast<uint16_t>(i % 3));
      queued.push_back(entry);
    }
    clock.waitForegroundEnd();
    if (round % 2 == 0) {
      clock.finishSound();
      EXPECT_EQ(clock.state(), ClockState::kReleased);
    }
  }
  clock.finishSound();
  EXPECT_EQ(clock.state(), ClockState::kReleased);
  EXPECT_EQ(clock.speaker(), 0);
  driver.stop();

  // What was heard: the audible changes in order, each lasting its sounding time.
  std::vector<Queued> heard;
  const std::vector<SpeakerChange>& changes = driver.changes;
  for (size_t i = 0; i < changes.size(); ++i) {
    const SpeakerChange& change = changes[i];
    if (change.divisor == 0 || change.divisor == kSilentDivisor) continue;
    ASSERT_LT(i + 1, changes.size());
    heard.push_back({change.divisor, static_cast<uint32_t>(changes[i + 1].unit - change.unit)});
  }
  ASSERT_EQ(heard.size(), queued.size());
  for (size_t i = 0; i < heard.size(); ++i) {
    EXPECT_EQ(heard[i].divisor, queued[i].divisor) << i;
    EXPECT_EQ(heard[i].sounding, queued[i].sounding) << i;
  }
  // The clock starts and stops on clock ticks only.
  for (size_t i = 0; i < changes.size(); ++i) {
    const bool stops = changes[i].divisor == 0;
    const bool starts = i == 0 || changes[i - 1].divisor == 0;
    if (stops || starts) {
      EXPECT_EQ(changes[i].unit % kUnitsPerTick, 0u) << i;
    }
  }
  EXPECT_EQ(changes.back().divisor, 0);
}

TEST(SoundClockThreads, StopSoundDropsWhatWaits) {
  FreeRunningDriver driver;
  SoundClock clock(driver, &driver);
  driver.start(clock);
  clock.queueNote(1000, 50'000'000, 0);  // far longer than the wait for a tick
  for (uint16_t i = 0; i < 20; ++i) clock.queueNote(static_cast<uint16_t>(2000 + i), 4, 0);
  clock.stopSound();
  EXPECT_EQ(clock.state(), ClockState::kReleased);
  clock.queueNote(3000, 4, 0);
  clock.finishSound();
  driver.stop();

  std::vector<uint16_t> audible;
  for (const SpeakerChange& change : driver.changes) {
    if (change.divisor != 0 && change.divisor != kSilentDivisor) audible.push_back(change.divisor);
  }
  EXPECT_EQ(audible, (std::vector<uint16_t>{1000, 3000}));
}

}  // namespace
}  // namespace dulk
