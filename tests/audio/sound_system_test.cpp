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

namespace dulk {
namespace {

constexpr const char* kMenuTune = "T255L64MLO4BAGFEDC<BAGFEDEC<BAGFEDC<BAGFEDC<BAGFEDC";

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
    ASSERT_EQ(player.playTune(kMenuTune), 0);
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
    const std::vector<uint16_t>& divisors = wav::menuTuneDivisors();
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
  auto sound = openSound({SoundBackend::kNone, wav_, 50}, &error);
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
  auto sound = openSound({SoundBackend::kSdl, wav_, 50}, &error);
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
  // The file starts with the silent buffers the device played while it was still
  // paused, before the first callback (sample 0 of the timeline).
  const auto deviceLoud =
      std::find_if(device.begin(), device.end(), [](float v) { return std::abs(v) > 0.03f; });
  const auto wavLoud = std::find_if(pcm->samples.begin(), pcm->samples.end(),
                                    [](int16_t v) { return std::abs(v) > 1000; });
  const long paused = (deviceLoud - device.begin()) - (wavLoud - pcm->samples.begin());
  ASSERT_GE(paused, 0);
  EXPECT_EQ(paused % 512, 0);
  ASSERT_GT(device.size(),
            paused + unitStartSample(wav::firstSoundUnit(pcm->samples, 48000) + 288, 48000));
  const size_t common = std::min(device.size() - paused, pcm->samples.size());
  for (size_t i = 0; i < common; ++i) ASSERT_EQ(toPcm16(device[paused + i]), pcm->samples[i]) << i;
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
