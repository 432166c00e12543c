// An audio stream whose device stops asking for samples, or reports itself lost,
// while the program plays a tune and waits for it: the timer takes the timeline
// over from the unit the stream had reached, the program's waits return, and the
// recording holds the whole tune on one timeline. The "device" is a thread of the
// test calling render(); the real watch and timer threads and the real steady
// clock run, so these tests also run in the ThreadSanitizer build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sound/stall_watch.h"
#include "sound/stream_clock_driver.h"
#include "sound/timeline.h"
#include "sound/tune_player.h"
#include "sound/wav_recorder.h"
#include "tests/audio/change_log.h"
#include "tests/audio/wav_analysis.h"

namespace dulk {
namespace {

TEST(StallWatch, StallsOnlyAfterTheLimitWithoutProgressWhileUnitsAreNeeded) {
  struct Look {
    bool needed;
    uint64_t progress;
    uint64_t ns;
    bool stalled;
  };
  struct Case {
    const char* name;
    std::vector<Look> looks;
  };
  const Case cases[] = {
      {"progress every look",
       {{true, 0, 0, false}, {true, 512, 300, false}, {true, 1024, 600, false}}},
      {"no progress for the limit",
       {{true, 512, 0, false}, {true, 512, 249, false}, {true, 512, 250, true}}},
      {"progress restarts the watch",
       {{true, 0, 0, false},
        {true, 0, 200, false},
        {true, 512, 240, false},
        {true, 512, 489, false},
        {true, 512, 490, true}}},
      {"time released does not count",
       {{true, 512, 0, false},
        {false, 512, 0, false},
        {true, 512, 1000, false},
        {true, 512, 1249, false},
        {true, 512, 1250, true}}},
      {"the first look only starts the watch", {{true, 7, 5000, false}, {true, 7, 5100, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StallWatch watch(250);
    for (size_t i = 0; i < c.looks.size(); ++i) {
      const Look& look = c.looks[i];
      if (!look.needed) {
        watch.pause();
        continue;
      }
      EXPECT_EQ(watch.stalled(look.progress, look.ns), look.stalled) << "look " << i;
    }
  }
}

using Change = SpeakerChangeRecord;

// What the clock reports, to the stream's renderer, a log and optionally a recorder.
class Listeners final : public SpeakerListener {
 public:
  Listeners(SpeakerListener& stream, SpeakerListener* recorder)
      : stream_(stream), recorder_(recorder) {}
  void speakerChanged(uint64_t unit, uint16_t divisor) override {
    stream_.speakerChanged(unit, divisor);
    if (recorder_ != nullptr) recorder_->speakerChanged(unit, divisor);
    log_.speakerChanged(unit, divisor);
  }
  std::vector<Change> changes() { return log_.changes(); }

 private:
  SpeakerListener& stream_;
  SpeakerListener* recorder_;
  ChangeLog log_;
};

constexpr const char* kMenuTune = "T255L64MLO4BAGFEDC<BAGFEDEC<BAGFEDC<BAGFEDC<BAGFEDC";
constexpr uint32_t kRate = 48000;
constexpr size_t kBlock = 512;

class StreamStallTest : public testing::Test {
 protected:
  std::string wavPath_ = testing::TempDir() + "dulk_stall_" + std::to_string(getpid()) + ".wav";
  SteadyTimeSource time_;
  std::atomic<bool> lost_{false};
  StreamClockDriver stream_{kRate, kBlock, 0.5f, time_, [this] { return lost_.load(); }};
  std::unique_ptr<WavRecorder> recorder_;
  std::optional<Listeners> listeners_;
  std::optional<SoundClock> clock_;
  std::vector<float> deviceOutput_;  // the device thread's, read after it ends
  std::atomic<bool> deviceDone_{false};

  void TearDown() override { std::remove(wavPath_.c_str()); }

  void open(bool record) {
    std::string error;
    if (record) {
      recorder_ = WavRecorder::open(wavPath_, 0.5f, &error);
      ASSERT_TRUE(recorder_) << error;
    }
    listeners_.emplace(stream_.speakerInput(), recorder_.get());
    clock_.emplace(stream_, &*listeners_);
    stream_.start(*clock_);
  }

  // A device that asks for a block every 2 ms until `enough` says so after a
  // block, then never again. With `lose` it reports itself lost instead and goes
  // on calling back at about real time, as SDL does for a disconnected device.
  // While a tune plays (`gated`) it asks only while the program thread waits, so
  // the program keeps ahead of the stream however loaded the machine is, as it
  // does of a real device.
  std::thread device(std::function<bool()> enough, bool lose, bool gated = true) {
    return std::thread([this, enough, lose, gated] {
      float block[kBlock];
      bool lostNow = false;
      while (!deviceDone_.load()) {
        if (gated && !clock_->programWaiting()) {
          std::this_thread::yield();
          continue;
        }
        stream_.render(block, kBlock);
        deviceOutput_.insert(deviceOutput_.end(), block, block + kBlock);
        std::this_thread::sleep_for(std::chrono::milliseconds(lostNow ? 10 : 2));
        if (!lostNow && enough()) {
          if (!lose) return;
          lostNow = true;
          lost_.store(true);
        }
      }
    });
  }

  size_t changeCount() { return listeners_->changes().size(); }
};

// The menu tune's 36 notes of 8 units follow the start at a clock tick one after
// the other; then the speaker is silent while idle and goes off at a later tick.
void expectWholeTune(const std::vector<Change>& c) {
  const std::vector<uint16_t>& divisors = wav::menuTuneDivisors();
  ASSERT_EQ(c.size(), divisors.size() + 3);
  EXPECT_EQ(c[0].divisor, 36);
  EXPECT_EQ(c[0].unit % 32, 0u);
  for (size_t i = 0; i <= divisors.size(); ++i) {
    EXPECT_EQ(c[1 + i].divisor, i < divisors.size() ? divisors[i] : 36) << i;
    EXPECT_EQ(c[1 + i].unit, c[0].unit + 1 + 8 * i) << i;
  }
  EXPECT_EQ(c.back().divisor, 0);
  EXPECT_EQ(c.back().unit % 32, 0u);
  EXPECT_GT(c.back().unit, c[0].unit + 1 + 8 * divisors.size());
}

void playMenuTune(NoteSink& sink) {
  TunePlayer player(sink, [](uint32_t) { return std::nullopt; });
  ASSERT_EQ(player.playTune(kMenuTune), 0);
}

TEST_F(StreamStallTest, ADeviceThatStopsCallingBackHandsTheTuneToTheTimer) {
  open(true);
  // Stops after the fifth note has begun: mid-tune, with the program blocked on
  // a full queue.
  std::thread dev = device([this] { return changeCount() >= 6; }, false);
  playMenuTune(*clock_);
  clock_->finishSound();
  EXPECT_EQ(clock_->state(), ClockState::kReleased);
  dev.join();
  stream_.stop();
  ASSERT_TRUE(stream_.handedOver());
  const uint64_t end = stream_.nextUnit();
  ASSERT_EQ(recorder_->close(end), "");

  const std::vector<Change> c = listeners_->changes();
  ASSERT_NO_FATAL_FAILURE(expectWholeTune(c));
  // The stream timed the first notes, the timer the rest, from the very next unit.
  const uint64_t handover = stream_.handoverUnit();
  EXPECT_GT(handover, c[5].unit);
  EXPECT_LT(handover, c[36].unit);
  // The first unit the stream had not reached: it begins at or after the last
  // sample rendered, the one before it earlier.
  EXPECT_EQ(stream_.renderedSamples(), deviceOutput_.size());
  EXPECT_GE(unitStartSample(handover, kRate), deviceOutput_.size());
  EXPECT_LT(unitStartSample(handover - 1, kRate), deviceOutput_.size());

  // The recording holds the whole tune on one timeline, and its part before the
  // stall is what the device got.
  const auto pcm = wav::read(wavPath_);
  ASSERT_TRUE(pcm);
  ASSERT_EQ(pcm->samples.size(), unitStartSample(end, kRecordRate));
  const uint64_t first = wav::firstSoundUnit(pcm->samples, pcm->rate);
  EXPECT_EQ(first, c[1].unit);
  const std::vector<uint16_t>& divisors = wav::menuTuneDivisors();
  for (size_t i = 0; i < divisors.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "note " << i);
    EXPECT_NEAR(wav::measuredDivisor(pcm->samples, pcm->rate, first + 8 * i, 8), divisors[i],
                2.0 + divisors[i] * 0.002);
  }
  const size_t common = std::min<size_t>(deviceOutput_.size(), unitStartSample(handover, kRate));
  ASSERT_GT(common, unitStartSample(c[5].unit, kRate));
  for (size_t i = 0; i < common; ++i) {
    ASSERT_EQ(toPcm16(deviceOutput_[i]), pcm->samples[i]) << i;
  }
}

TEST_F(StreamStallTest, ADeviceReportedLostHandsOverAndIsFedSilence) {
  open(false);
  std::thread dev = device([this] { return changeCount() >= 4; }, true);
  playMenuTune(*clock_);
  clock_->finishSound();
  ASSERT_TRUE(stream_.handedOver());
  const uint64_t handover = stream_.handoverUnit();
  // The device still calls back; from the handover on it gets only silence.
  deviceDone_.store(true);
  dev.join();
  stream_.stop();

  const std::vector<Change> c = listeners_->changes();
  ASSERT_NO_FATAL_FAILURE(expectWholeTune(c));
  EXPECT_GT(handover, c[3].unit);
  EXPECT_LT(handover, c[36].unit);
  const uint64_t silentFrom = unitStartSample(handover, kRate);
  const uint64_t rendered = stream_.renderedSamples();
  EXPECT_GE(silentFrom, rendered);
  EXPECT_LT(unitStartSample(handover - 1, kRate), rendered);
  EXPECT_LT(rendered, deviceOutput_.size()) << "the device called back after the handover";
  bool loudBefore = false;
  for (size_t i = 0; i < std::min<uint64_t>(silentFrom, deviceOutput_.size()); ++i) {
    loudBefore = loudBefore || std::abs(deviceOutput_[i]) > 0.1f;
  }
  EXPECT_TRUE(loudBefore);
  for (size_t i = rendered; i < deviceOutput_.size(); ++i) ASSERT_EQ(deviceOutput_[i], 0.0f) << i;
}

TEST_F(StreamStallTest, ADeviceThatStoppedWhileTheClockWasReleasedDoesNotHoldTheNextTune) {
  open(false);
  // A few blocks while nothing plays, then the device is gone.
  std::thread dev = device([this] { return deviceOutput_.size() >= 8 * kBlock; }, false, false);
  dev.join();
  EXPECT_FALSE(stream_.handedOver());
  const uint64_t reached = stream_.nextUnit();
  playMenuTune(*clock_);
  clock_->finishSound();
  EXPECT_TRUE(stream_.handedOver());
  EXPECT_EQ(stream_.handoverUnit(), reached);
  stream_.stop();
  const std::vector<Change> c = listeners_->changes();
  ASSERT_NO_FATAL_FAILURE(expectWholeTune(c));
  EXPECT_GE(c[0].unit, reached);
}

}  // namespace
}  // namespace dulk
