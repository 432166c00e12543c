// A figure, not a pass/fail test: how often the clock's thread wakes while a
// tune plays, in real time, beside how often the speaker changes. The stream
// driver is fed by a thread that asks for 512 samples every 10.7 ms, as a
// device would; the timer driver (no stream) is measured alongside, and the
// CPU each takes while the tune plays. The program's screen is paced by the
// sound, as on a terminal (with DULK_BENCH_UNPACED set, the stream's clock is
// not).
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "sound/stream_clock_driver.h"
#include "sound/timer_driver.h"
#include "sound/tune_player.h"
#include "tests/audio/change_log.h"
#include "tests/support/menu_tune.h"

namespace dulk {
namespace {

constexpr int kTunes = 4;

double seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// CPU seconds of every thread of this process so far.
double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void playTunes(SoundClock& clock) {
  TunePlayer player(clock, [](uint32_t) { return std::nullopt; });
  for (int i = 0; i < kTunes; ++i) EXPECT_EQ(player.playTune(test::kMenuTuneText), 0);
  clock.finishSound();
}

// The tunes played on `clock`, per second of them: the driver's wake-ups
// (`wakeUps` counts them so far) and the share of a core taken.
struct Rates {
  double wakeUps;
  double cpuPercent;
  double seconds;
};
Rates playMeasured(SoundClock& clock, const std::function<uint64_t()>& wakeUps) {
  const uint64_t wakesBefore = wakeUps();
  const double cpuFrom = cpuSeconds();
  const auto from = std::chrono::steady_clock::now();
  playTunes(clock);
  const double s = seconds(from);
  return {static_cast<double>(wakeUps() - wakesBefore) / s, 100 * (cpuSeconds() - cpuFrom) / s, s};
}

class Fanout final : public SpeakerListener {
 public:
  explicit Fanout(SpeakerListener* first) : first_(first) {}
  void speakerChanged(uint64_t unit, uint16_t divisor) override {
    if (first_ != nullptr) first_->speakerChanged(unit, divisor);
    log.speakerChanged(unit, divisor);
  }
  ChangeLog log;

 private:
  SpeakerListener* first_;
};

// The program's screen paced by the sound, as on a terminal; it draws nothing here.
class BlankScreen final : public HeardPacing {
 public:
  void hold() override {}
  void release() override {}
};

TEST(StreamWakeUpsBench, WhileATunePlays) {
  SteadyTimeSource time;
  BlankScreen screen;
  StreamClockDriver stream(time, 0.5f, StreamTiming{}, nullptr, /*openAtStart=*/true);
  ASSERT_EQ(stream.nextStreamAction(), StreamAction::kOpen);
  stream.attach(48000, 1024);
  Fanout fanout(&stream.streamSpeaker());
  SoundClock clock(stream, &fanout);
  if (std::getenv("DULK_BENCH_UNPACED") == nullptr) clock.paceWith(&screen);
  std::atomic<bool> done{false};
  std::thread device([&] {
    float block[512];
    auto at = std::chrono::steady_clock::now();
    while (!done) {
      stream.render(block, 512);
      at += std::chrono::microseconds(10667);
      std::this_thread::sleep_until(at);
    }
  });
  stream.start(clock);
  const Rates streamRates = playMeasured(clock, [&] { return stream.conductorWakeUps(); });
  done = true;
  device.join();
  stream.stop();
  const size_t changes = fanout.log.changes().size();

  TimerDriver timer(time);
  Fanout timerFanout(nullptr);
  SoundClock timerClock(timer, &timerFanout);
  timerClock.paceWith(&screen);
  timer.start(timerClock);
  const Rates timerRates = playMeasured(timerClock, [&] { return timer.wakeUps(); });
  timer.stop();

  std::printf(
      "menu tune x%d: stream driver's conductor %.0f wake-ups/s, timer driver %.0f/s; "
      "speaker changes %.0f/s\n",
      kTunes, streamRates.wakeUps, timerRates.wakeUps,
      static_cast<double>(changes) / streamRates.seconds);
  // The stream's CPU includes the device thread's rendering of 48,000 samples/s.
  std::printf("CPU of one core while it plays: stream driver %.2f %%, timer driver %.2f %%\n",
              streamRates.cpuPercent, timerRates.cpuPercent);
}

}  // namespace
}  // namespace dulk
