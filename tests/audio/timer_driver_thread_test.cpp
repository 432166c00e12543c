// The timer driver on a real thread and the real steady clock, with the
// program's waits: a full queue, the end of a foreground tune, a stop while a
// tone sounds, the end of all sound; and the recorder's writer thread. Runs in
// the ThreadSanitizer build too; about half a second of real sound time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "sound/audio_output.h"
#include "sound/sound_clock.h"
#include "sound/timer_driver.h"
#include "tests/audio/change_log.h"
#include "tests/audio/wav_analysis.h"

namespace dulk {
namespace {

using Change = SpeakerChangeRecord;

TEST(TimerDriverThread, WaitsOfTheProgramAgainstTheRealClockThread) {
  SteadyTimeSource time;
  TimerDriver driver(time);
  ChangeLog log;
  SoundClock clock(driver, &log);
  driver.start(clock);

  for (uint16_t i = 0; i < 40; ++i) clock.queueNote(static_cast<uint16_t>(600 + i), 2, 0);
  clock.waitForegroundEnd();
  clock.queueNote(1129, 400, 0);
  clock.stopSound();
  EXPECT_EQ(clock.state(), ClockState::kReleased);
  clock.queueNote(903, 3, 1);
  clock.queueNote(36, 3, 0);
  clock.finishSound();
  EXPECT_EQ(clock.state(), ClockState::kReleased);
  driver.stop();

  const std::vector<Change> c = log.changes();
  // Silent start, 40 notes of 2 units back to back.
  ASSERT_GE(c.size(), 41u);
  EXPECT_EQ(c[0].divisor, 36);
  EXPECT_EQ(c[0].unit % 32, 0u);
  for (size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(c[1 + i].divisor, 600 + i) << i;
    EXPECT_EQ(c[1 + i].unit, c[0].unit + 1 + 2 * i) << i;
  }
  // The long tone is cut at a clock tick: speaker off there.
  size_t k = 41;
  while (k < c.size() && c[k].divisor != 1129) ++k;
  ASSERT_LT(k + 1, c.size());
  EXPECT_EQ(c[k + 1].divisor, 0);
  EXPECT_EQ(c[k + 1].unit % 32, 0u);
  EXPECT_LE(c[k + 1].unit - c[k].unit, 32u);
  // Started again from released; ends switched off.
  ASSERT_LT(k + 3, c.size());
  EXPECT_EQ(c[k + 2].divisor, 36);
  EXPECT_EQ(c[k + 3].divisor, 903);
  EXPECT_EQ(c.back().divisor, 0);
}

TEST(TimerDriverThread, RecordingWithoutADeviceWhileTheProgramWaits) {
  const std::string path = testing::TempDir() + "dulk_tsan_" + std::to_string(getpid()) + ".wav";
  std::string error;
  auto sound = openSound({SoundBackend::kNone, path, 100}, &error);
  ASSERT_TRUE(sound) << error;
  for (uint16_t i = 0; i < 36; ++i) sound->queueNote(static_cast<uint16_t>(700 + 10 * i), 3, 0);
  sound->waitForegroundEnd();
  sound->finishSound();
  EXPECT_EQ(sound->close(), "");
  const auto pcm = wav::read(path);
  std::remove(path.c_str());
  ASSERT_TRUE(pcm);
  const uint64_t first = wav::firstSoundUnit(pcm->samples, pcm->rate);
  ASSERT_NE(first, UINT64_MAX);
  for (uint64_t i = 0; i < 36; i += 7) {
    EXPECT_NEAR(wav::measuredDivisor(pcm->samples, pcm->rate, first + 3 * i, 3), 700 + 10 * i, 4)
        << i;
  }
}

}  // namespace
}  // namespace dulk
