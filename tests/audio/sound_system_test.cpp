#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sound/audio_output.h"
#include "sound/tune_player.h"
#include "sound/wav_recorder.h"
#include "tests/audio/wav_analysis.h"
#include "tests/support/menu_tune.h"

namespace dulk {
namespace {

class SoundSystemTest : public testing::Test {
 protected:
  std::string base_ = testing::TempDir() + "dulk_sound_" + std::to_string(getpid());
  std::string wav_ = base_ + ".wav";
  std::string raw_ = base_ + ".raw";
  void TearDown() override {
    if (getenv("DULK_KEEP")) return;
    std::remove(wav_.c_str());
    std::remove(raw_.c_str());
  }

  static void playMenuTune(SoundSystem& sound) {
    TunePlayer player(sound, [](uint32_t) { return std::nullopt; });
    ASSERT_EQ(player.playTune(test::kMenuTuneText), 0);
    sound.finishSound();
    EXPECT_EQ(sound.close(), "");
  }

  // The recording holds menuTune's 36 notes of 8 units, one right after the
  // other from the unit after a clock tick, and silence around them.
  static void expectMenuTune(const wav::Pcm& pcm) {
    ASSERT_EQ(pcm.rate, 48000u);
    const uint64_t first = wav::firstSoundUnit(pcm.samples, pcm.rate);
    ASSERT_NE(first, UINT64_MAX) << "no sound recorded";
    EXPECT_EQ(first % 32, 1u) << "the first note starts one unit after a clock tick";
    const std::vector<uint16_t>& divisors = test::menuTuneDivisors();
    for (size_t i = 0; i < divisors.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "note " << i << ", divisor " << divisors[i]);
      const double d = wav::measuredDivisor(pcm.samples, pcm.rate, first + 8 * i, 8);
      EXPECT_NEAR(d, divisors[i], 2.0 + divisors[i] * 0.002);
    }
    const uint64_t end = unitStartSample(first + 36 * 8, pcm.rate) + 32;
    ASSERT_GT(pcm.samples.size(), end);
    for (size_t i = 0; i < unitStartSample(first, pcm.rate); ++i) ASSERT_EQ(pcm.samples[i], 0);
    for (size_t i = end; i < pcm.samples.size(); ++i) ASSERT_EQ(pcm.samples[i], 0) << i;
  }
};

TEST_F(SoundSystemTest, TimerDrivenClockRecordsMenuTune) {
  std::string error;
  auto sound = openSound({SoundBackend::kNone, wav_, 100}, &error);
  ASSERT_TRUE(sound) << error;
  playMenuTune(*sound);
  const auto pcm = wav::read(wav_);
  ASSERT_TRUE(pcm);
  expectMenuTune(*pcm);
}

TEST_F(SoundSystemTest, SdlStreamTimesTheClockAndTheRecordingEqualsWhatTheDeviceGot) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", raw_.c_str(), 1);
  // The disk driver's own pacing (one buffer's time per buffer) keeps the stream
  // at about real time, as on a real device: the program then has a note's
  // length (13.7 ms) to queue the next one even on a loaded machine. Faster
  // pacing lets the stream run dry between the notes when the program thread
  // is not scheduled in time.
  unsetenv("SDL_DISKAUDIODELAY");
  std::string error;
  auto sound = openSound({SoundBackend::kSdl, wav_, 100}, &error);
  ASSERT_TRUE(sound) << error;
  playMenuTune(*sound);
  sound.reset();
  const auto pcm = wav::read(wav_);
  ASSERT_TRUE(pcm);
  expectMenuTune(*pcm);

  // The disk driver wrote the device's float samples as they were rendered.
  std::ifstream in(raw_, std::ios::binary);
  const std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
  std::vector<float> device(bytes.size() / sizeof(float));
  std::memcpy(device.data(), bytes.data(), device.size() * sizeof(float));
  // Lined up at the tune's last sound: from where the stream took the timeline
  // from the timer (the device opens on its own thread while the tune starts; on
  // a loaded machine that can take some notes) to the end, the device got exactly
  // what the recording holds, and that covers at least the tune's second half.
  const auto lastLoud = [](const auto& v, auto loud) {
    long i = static_cast<long>(v.size()) - 1;
    while (i >= 0 && !loud(v[i])) --i;
    return i;
  };
  const long deviceEnd = lastLoud(device, [](float v) { return std::abs(v) > 0.03f; });
  const long wavEnd = lastLoud(pcm->samples, [](int16_t v) { return std::abs(v) > 1000; });
  ASSERT_GE(deviceEnd, 0) << "the device got no sound";
  const long offset = deviceEnd - wavEnd;
  long from = wavEnd + 1;
  while (from > 0 && from - 1 + offset >= 0 &&
         toPcm16(device[from - 1 + offset]) == pcm->samples[from - 1]) {
    --from;
  }
  const long firstSample =
      static_cast<long>(unitStartSample(wav::firstSoundUnit(pcm->samples, 48000), 48000));
  EXPECT_LE(from, (firstSample + wavEnd) / 2)
      << "the device's samples differ from the recording's from sample " << from;
}

TEST_F(SoundSystemTest, NoDeviceIsOneClearErrorAndNothingReachesStderr) {
  setenv("SDL_AUDIODRIVER", "alsa", 1);
  const std::string log = base_ + ".stderr";
  std::fflush(stderr);
  const int saved = dup(2);
  std::FILE* capture = std::fopen(log.c_str(), "w+");
  ASSERT_NE(capture, nullptr);
  dup2(fileno(capture), 2);
  std::string error;
  auto sound = openSound({SoundBackend::kSdl, "", 50}, &error);
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fseek(capture, 0, SEEK_END);
  const long printed = std::ftell(capture);
  std::fclose(capture);
  std::remove(log.c_str());
  if (sound) GTEST_SKIP() << "this machine has an ALSA device";
  EXPECT_EQ(printed, 0) << "a library wrote on stderr";
  EXPECT_EQ(error.rfind("dulk: no audio device could be opened", 0), 0u) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);

  // Automatic choice falls back to the timer, silently.
  auto fallback = openSound({SoundBackend::kAuto, "", 50}, &error);
  ASSERT_TRUE(fallback);
  fallback->queueNote(1129, 2, 0);
  fallback->finishSound();
}

TEST_F(SoundSystemTest, ARecordingThatCannotBeWrittenFailsTheOpen) {
  std::string error;
  EXPECT_FALSE(openSound({SoundBackend::kNone, "/nonexistent-dir-for-dulk/x.wav", 50}, &error));
  EXPECT_NE(error.find("/nonexistent-dir-for-dulk/x.wav"), std::string::npos) << error;
}

}  // namespace
}  // namespace dulk
