// sound_bench: figures of the audio output, measured side by side in one run.
//
//   timing   the worst error of a pitch change against its exact sample position
//            over a long run of random notes (and far out on the timeline)
//   alias    the worst non-harmonic peak within 20 Hz - 20 kHz relative to the
//            fundamental, for steady tones, by a Kaiser-windowed FFT
//   render   the renderer's cost per sample
//   cpu      CPU time of the process relative to wall time while a tune plays
//            and while the clock is released, with the timer driver and with
//            SDL's dummy driver (a stream paced like a device)
//
// Usage: sound_bench [--seconds=S] [--units=N]   (defaults 3 s, 1,000,000 units)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sound/audio_output.h"
#include "sound/speaker_track.h"
#include "sound/square_wave.h"
#include "sound/timeline.h"
#include "sound/timer_driver.h"
#include "tests/audio/tone_analysis.h"

namespace {

using dulk::BlepTable;
using dulk::SpeakerTrack;
constexpr double kPit = 1193182.0;
constexpr float kAmplitude = 0.5f;

struct TimingResult {
  double worst = 0;      // samples
  double meanFirst = 0;  // mean error of the first 1000 onsets
  double meanLast = 0;   // and of the last 1000
  size_t onsets = 0;
};

// Random notes, each from silence, so every onset is one clean rising step whose
// half-level crossing lies exactly kDelay samples after the onset's true time.
TimingResult measureTiming(uint32_t rate, uint64_t firstUnit, uint64_t units) {
  const BlepTable table(rate);
  const uint64_t start = dulk::unitStartSample(firstUnit, rate);
  SpeakerTrack track(table, kAmplitude, 1 << 20, start);
  std::mt19937 random(42);
  // Divisors whose first high half spans many samples, so that the crossing is
  // that of one clean step (every divisor's onset is placed by the same mapping).
  const uint16_t divisors[] = {18078, 12052, 9039, 6026, 4519, 3013, 2259, 1507, 1129};
  std::vector<uint64_t> onsets;
  uint64_t unit = firstUnit + 1;
  const uint64_t end = firstUnit + units;
  std::vector<std::pair<uint64_t, uint16_t>> changes;
  while (unit + 30 < end) {
    changes.push_back({unit, divisors[random() % 9]});
    onsets.push_back(unit);
    unit += 2 + random() % 19;
    changes.push_back({unit, 36});
    unit += 1 + random() % 5;
  }
  TimingResult result;
  std::vector<float> window;  // the samples around one onset
  size_t next = 0;            // next change to push
  std::vector<float> block(4096);
  std::vector<double> errors;
  for (uint64_t onset : onsets) {
    // Feed changes up to and including this onset's note.
    while (next < changes.size() && changes[next].first <= onset + 1) {
      track.speakerChanged(changes[next].first, changes[next].second);
      ++next;
    }
    const dulk::SamplePoint at = dulk::tickToSample(onset * 2048, rate);
    const double exact = static_cast<double>(at.sample - start) - at.fracNum / kPit +
                         BlepTable::kDelay;  // relative to the stream's start
    const uint64_t from = at.sample + BlepTable::kDelay - 4;
    // Render up to the window, then the window itself.
    while (track.position() < from) {
      const size_t n = std::min<uint64_t>(block.size(), from - track.position());
      track.render(block.data(), n);
    }
    window.assign(9, 0.0f);
    track.render(window.data(), window.size());
    double crossing = -1;
    for (size_t i = 1; i < window.size(); ++i) {
      const double half = kAmplitude / 2.0;
      if (window[i - 1] < half && window[i] >= half) {
        crossing = static_cast<double>(from - start + i - 1) +
                   (half - window[i - 1]) / (window[i] - window[i - 1]);
        break;
      }
    }
    const double error = crossing < 0 ? 1e9 : crossing - exact;
    errors.push_back(error);
    result.worst = std::max(result.worst, std::abs(error));
  }
  const size_t k = std::min<size_t>(1000, errors.size());
  for (size_t i = 0; i < k; ++i) {
    result.meanFirst += errors[i] / k;
    result.meanLast += errors[errors.size() - k + i] / k;
  }
  result.onsets = onsets.size();
  return result;
}

struct AliasResult {
  double worstDb;
  double worstHz;
  double fundamentalDb;  // relative to the ideal square's fundamental (4/pi * A)
};

AliasResult measureAlias(const BlepTable& table, uint16_t divisor) {
  constexpr size_t kLength = 1 << 20;
  dulk::SquareWave wave(table, kAmplitude);
  wave.change(0, divisor);
  std::vector<float> warmup(4096);
  wave.render(warmup.data(), warmup.size());
  std::vector<float> y(kLength);
  wave.render(y.data(), y.size());
  const double beta = 20.0;
  const auto power = dulk::spectrum::powerSpectrum(y, beta);
  const auto r = dulk::spectrum::worstAlias(power, table.rate(), kPit / divisor);
  // A sine of amplitude a peaks at (a/2 * sum of the window)^2.
  double windowSum = 0;
  const double norm = dulk::spectrum::besselI0(beta);
  for (size_t i = 0; i < kLength; ++i) {
    const double t = 2.0 * i / (kLength - 1) - 1.0;
    windowSum += dulk::spectrum::besselI0(beta * std::sqrt(std::max(0.0, 1 - t * t))) / norm;
  }
  const double ideal = 4.0 / std::numbers::pi * kAmplitude / 2.0 * windowSum;
  return {r.worstDb, r.worstHz, r.fundamentalDb - 20.0 * std::log10(ideal)};
}

double renderNsPerSample(const BlepTable& table, uint16_t divisor) {
  dulk::SquareWave wave(table, kAmplitude);
  wave.change(0, divisor);
  std::vector<float> block(512);
  const int blocks = 20000;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < blocks; ++i) wave.render(block.data(), block.size());
  const auto t1 = std::chrono::steady_clock::now();
  volatile float sink = block[7];
  (void)sink;
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / (blocks * 512.0);
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct CpuResult {
  double playing;  // % of one core
  double idle;
};

// Plays notes back to back for `seconds`, then lets the clock release and
// stays at rest for `seconds`.
CpuResult measureCpu(dulk::SoundSystem& sound, double seconds) {
  using clock = std::chrono::steady_clock;
  const uint16_t divisors[] = {602, 677, 753, 847, 903, 1004, 1129, 1205};
  double cpu0 = cpuSeconds();
  auto t0 = clock::now();
  int i = 0;
  while (std::chrono::duration<double>(clock::now() - t0).count() < seconds) {
    sound.queueNote(divisors[i++ % 8], 8, 0);  // waits while the queue is full
  }
  sound.waitForegroundEnd();
  double playing = (cpuSeconds() - cpu0) / std::chrono::duration<double>(clock::now() - t0).count();
  sound.finishSound();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  cpu0 = cpuSeconds();
  t0 = clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double idle =
      (cpuSeconds() - cpu0) / std::chrono::duration<double>(clock::now() - t0).count();
  return {100 * playing, 100 * idle};
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  uint64_t units = 1000000;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::atof(argv[i] + 10);
    if (std::strncmp(argv[i], "--units=", 8) == 0) units = std::strtoull(argv[i] + 8, nullptr, 10);
  }

  std::printf("== timing of pitch changes (half-level crossing of each onset vs exact)\n");
  for (uint32_t rate : {48000u, 44100u}) {
    for (uint64_t first : {uint64_t{0}, uint64_t{1} << 33}) {
      const TimingResult t = measureTiming(rate, first, units);
      std::printf(
          "  %6u Hz, units %llu..+%llu (%.1f min): %zu onsets, worst |error| %.4f samples, "
          "mean first 1000 %+.4f, last 1000 %+.4f\n",
          rate, static_cast<unsigned long long>(first), static_cast<unsigned long long>(units),
          units * 2048 / kPit / 60, t.onsets, t.worst, t.meanFirst, t.meanLast);
    }
  }

  std::printf("== worst alias in 20 Hz - 20 kHz, dB re fundamental (2^20 samples, Kaiser 20)\n");
  for (uint32_t rate : {48000u, 44100u}) {
    const BlepTable table(rate);
    std::printf("  %u Hz (cutoff %.0f Hz):\n", rate, table.cutoff());
    for (uint16_t d : {18078, 1129, 602, 150, 63}) {
      const AliasResult a = measureAlias(table, d);
      std::printf("    d=%5u %8.1f Hz: worst %7.1f dB at %7.1f Hz; fundamental %+.2f dB re 4/pi\n",
                  d, kPit / d, a.worstDb, a.worstHz, a.fundamentalDb);
    }
  }

  std::printf("== render cost, ns per sample at 48 kHz (512-sample blocks)\n ");
  {
    const BlepTable table(48000);
    for (uint16_t d : {0, 18078, 1129, 602, 150, 63}) {
      std::printf("  d=%u: %.1f", d, renderNsPerSample(table, d));
    }
    std::printf("\n");
  }

  std::printf("== CPU of the whole process, %% of one core (%.0f s each)\n", seconds);
  {
    std::string error;
    auto sound = dulk::openSound({dulk::SoundBackend::kNone, "", 50}, &error);
    const CpuResult c = measureCpu(*sound, seconds);
    std::printf("  timer driver:            tune playing %.3f %%, released %.4f %%\n", c.playing,
                c.idle);
  }
  {
    const std::string wav = "/tmp/sound_bench_" + std::to_string(getpid()) + ".wav";
    std::string error;
    auto sound = dulk::openSound({dulk::SoundBackend::kNone, wav, 50}, &error);
    const CpuResult c = measureCpu(*sound, seconds);
    sound->close();
    std::remove(wav.c_str());
    std::printf("  timer driver + record:   tune playing %.3f %%, released %.4f %%\n", c.playing,
                c.idle);
  }
  {
    // The timer thread's own wake-ups: one per unit while the clock runs, none released.
    dulk::SteadyTimeSource time;
    dulk::TimerDriver driver(time);
    dulk::SoundClock clock(driver);
    driver.start(clock);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 120; ++i) clock.queueNote(1129, 8, 0);
    clock.finishSound();
    const double played =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const uint64_t whilePlaying = driver.wakeUps();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    std::printf("  timer thread wake-ups:   %.1f per s while running, %llu in %.0f s released\n",
                whilePlaying / played,
                static_cast<unsigned long long>(driver.wakeUps() - whilePlaying), seconds);
  }
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  {
    std::string error;
    auto sound = dulk::openSound({dulk::SoundBackend::kSdl, "", 50}, &error);
    if (!sound) {
      std::printf("  SDL dummy driver: %s\n", error.c_str());
    } else {
      const CpuResult c = measureCpu(*sound, seconds);
      std::printf("  SDL dummy stream:        tune playing %.3f %%, released %.4f %%\n", c.playing,
                  c.idle);
    }
  }
  return 0;
}
