// A figure, not a pass/fail timing: on a private PulseAudio, from the moment the
// last sound of a run ends at the sink to the moment the program's last text
// (written at its end, which waits until all sound has been heard) reaches its
// reader. The sink's monitor is read as it arrives, on a thread of its own (2 ms
// of capture latency asked for; silence from another client keeps the sink
// running, so that the capture keeps up). The program's own recording says how
// much of it is the wait its timeline itself makes (the stop at the clock tick
// after the last sound); the rest is the stream's and the output's. Beside each
// run, the program on a terminal (a pseudo-terminal read through libvterm):
// from the menu tune's end at the sink to the moment the menu's prompt stands
// on the screen (the timeline puts it at the start of the tune's last note of 8
// units, 13.7 ms before the end, when nothing waits and at most 10 units are
// left). The same on PipeWire; with DULK_BENCH_BEFORE set to other
// builds of the program (paths separated by ':'), their runs alternate with
// this one's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pty_harness.h"
#include "sound_server_support.h"
#include "tests/support/menu_tune.h"

namespace dulk::e2e {
namespace {

constexpr uint64_t kRate = 48000;

uint64_t nowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

struct Figure {
  double measured = NAN;  // ms from the last sound's end at the sink to the last text
  double timeline = NAN;  // ms of it the program's own timeline holds: to the stop at a tick
};

// When the sink played sample `i`: at the arrival of the chunk that held it,
// less the samples after it in that chunk; 0 when the capture ended first.
uint64_t playedNs(const std::vector<std::pair<uint64_t, uint64_t>>& arrivals, uint64_t i) {
  const auto chunk =
      std::find_if(arrivals.begin(), arrivals.end(), [&](const auto& a) { return a.first > i; });
  if (chunk == arrivals.end()) return 0;
  return chunk->second - (chunk->first - i) * 1'000'000'000 / kRate;
}

// The sink's monitor read on a thread of its own: each chunk's samples (the
// left channel) and when they came.
class TimedCapture {
 public:
  TimedCapture(const PulseServer& server)
      : channels_(server.kind() == ServerKind::kPulseAudio ? 1 : 2) {
    int cap[2];
    if (pipe2(cap, O_CLOEXEC) != 0) return;
    parec_ = Child(
        {"parec", std::string("--device=") + server.sink() + ".monitor", "--raw", "--format=s16le",
         "--rate=48000", "--channels=" + std::to_string(channels_), "--latency-msec=2"},
        -1, cap[1]);
    ::close(cap[1]);
    fd_ = cap[0];
    reader_ = std::thread([this] { read(); });
  }
  ~TimedCapture() { finish(); }
  size_t samples() const { return count_.load(); }
  // Stops the capture; then samples and arrivals hold all of it.
  void finish() {
    parec_.signal(SIGTERM);
    if (reader_.joinable()) reader_.join();
    parec_.wait(5.0);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::vector<int16_t> all;
  std::vector<std::pair<uint64_t, uint64_t>> arrivals;  // samples so far, when they came

 private:
  void read() {
    std::vector<uint8_t> pending;
    uint8_t buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      const uint64_t now = nowNs();
      pending.insert(pending.end(), buffer, buffer + n);
      const size_t frame = 2 * static_cast<size_t>(channels_);
      const size_t whole = pending.size() / frame * frame;
      for (size_t i = 0; i < whole; i += frame) {
        all.push_back(static_cast<int16_t>(pending[i] | pending[i + 1] << 8));
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(whole));
      arrivals.emplace_back(all.size(), now);
      count_ = all.size();
    }
  }
  int channels_;
  Child parec_;
  int fd_ = -1;
  std::atomic<size_t> count_{0};
  std::thread reader_;
};

// One run of option 1 (its sweep, then the end of input at its prompt).
Figure oneRun(const PulseServer& server, const std::string& exe) {
  const std::string wav = server.dir() + "/run.wav";
  int out[2];
  int in[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  TimedCapture capture(server);
  if (!waitUntil([&] { return capture.samples() >= kRate; }, 10)) {
    ADD_FAILURE() << "no capture";
    return {};
  }
  Child program({exe, "--sound=sdl", "--volume=100", "--record=" + wav}, in[0], out[1], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  const std::string keys = "1\r10\r";
  if (write(in[1], keys.data(), keys.size()) < 0) ADD_FAILURE() << "keys";
  ::close(in[1]);
  uint64_t lastText = 0;
  for (;;) {
    pollfd fd{out[0], POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    uint8_t buffer[8192];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    lastText = nowNs();
  }
  program.wait(10.0);
  ::close(out[0]);
  capture.finish();
  const long last = lastLoud(capture.all);
  if (last < 0 || lastText == 0) {
    ADD_FAILURE() << "no sound at the sink or no text";
    return {};
  }
  const uint64_t end = playedNs(capture.arrivals, static_cast<uint64_t>(last));
  if (end == 0) {
    ADD_FAILURE() << "the capture ended with the sound";
    return {};
  }
  // On the recording (sample 0 is the timeline's start), the stop comes at the
  // first clock tick (65,536 periods of the 1,193,182 Hz clock) after the last sound.
  const long recordedLast = lastLoud(readWav(wav));
  const double tickSamples = 65536.0 * kRate / 1193182.0;
  const double tick = (std::floor((recordedLast + 1) / tickSamples) + 1) * tickSamples;
  Figure f;
  f.measured = static_cast<double>(static_cast<int64_t>(lastText - end)) / 1e6;
  f.timeline = (tick - static_cast<double>(recordedLast)) * 1e3 / kRate;
  return f;
}

// The menu tune's last note: the prompt follows its start, as nothing waits then.
constexpr double kLastNoteMs = test::kMenuTuneNoteUnits * 2048 * 1e3 / 1193182;

// The menu on a terminal: from the menu tune's end at the sink to the moment
// its last line, the prompt, stands on the screen (ms; negative: before).
double menuRun(const std::string& exe, const PulseServer& server) {
  TimedCapture capture(server);
  if (!waitUntil([&] { return capture.samples() >= kRate; }, 10)) return NAN;
  uint64_t prompt = 0;
  {
    Session session(exe, {"--sound=sdl", "--volume=100"}, {});
    // The bytes as they come, not the emulator's screen: looking through the
    // screen after every sequence of a whole screen written at once would
    // itself take tens of milliseconds.
    const auto prompted = [&] { return session.output().find("Selection?") != std::string::npos; };
    if (!session.waitUntil(prompted, "the prompt", Millis(20000))) return NAN;
    prompt = nowNs();
    // The tune's end, and the quiet after it, at the sink.
    const size_t until = capture.samples() + kRate / 2;
    waitUntil([&] { return capture.samples() >= until; }, 5);
  }
  capture.finish();
  const long last = lastLoud(capture.all);
  const uint64_t end = last >= 0 ? playedNs(capture.arrivals, static_cast<uint64_t>(last)) : 0;
  if (end == 0) return NAN;
  return static_cast<double>(static_cast<int64_t>(prompt - end)) / 1e6;
}

void measure(const PulseServer& server, const char* title) {
  Child warm({"pacat", std::string("--device=") + server.sink(), "--raw", "--format=s16le",
              "--rate=48000", "--channels=1", "/dev/zero"});
  ASSERT_TRUE(waitUntil([&] { return server.sinkState() == "RUNNING"; }, 5));
  std::vector<std::pair<std::string, std::string>> builds;  // name, program
  if (const char* before = std::getenv("DULK_BENCH_BEFORE")) {
    const std::string paths = before;
    for (size_t at = 0; at <= paths.size();) {
      const size_t end = std::min(paths.find(':', at), paths.size());
      if (end > at)
        builds.emplace_back("before (" + paths.substr(at, end - at) + ")",
                            paths.substr(at, end - at));
      at = end + 1;
    }
  }
  builds.emplace_back(builds.empty() ? "this build" : "after", DULK_EXE);
  std::vector<std::vector<double>> beyond(builds.size());
  std::vector<std::vector<double>> menu(builds.size());
  std::vector<std::string> lines(builds.size());
  for (int run = 0; run < 7; ++run) {
    for (size_t b = 0; b < builds.size(); ++b) {
      const Figure f = oneRun(server, builds[b].second);
      char text[48];
      std::snprintf(text, sizeof text, " %+.1f (%.1f)", f.measured, f.timeline);
      lines[b] += text;
      beyond[b].push_back(f.measured - f.timeline);
      menu[b].push_back(menuRun(builds[b].second, server));
    }
  }
  for (size_t b = 0; b < builds.size(); ++b) {
    std::vector<double>& v = beyond[b];
    std::sort(v.begin(), v.end());
    std::printf(
        "%s, %s: last sound's end at the sink to the last text, ms (of it the timeline's\n"
        "wait for the stop at the next clock tick):%s\n"
        "beyond the timeline's own wait: median %+.1f ms, range %+.1f to %+.1f\n",
        title, builds[b].first.c_str(), lines[b].c_str(), v[v.size() / 2], v.front(), v.back());
    std::vector<double>& m = menu[b];
    std::sort(m.begin(), m.end());
    std::printf(
        "on a terminal, the menu tune's end at the sink to its prompt on the screen: median %+.1f "
        "ms, range %+.1f to %+.1f (the timeline: %+.1f, at the last note's start)\n",
        m[m.size() / 2], m.front(), m.back(), -kLastNoteMs);
  }
}

TEST(SoundLatencyBench, LastSoundEndAtTheSinkToTheLastTextOnPulseAudio) {
  if (system("command -v pulseaudio >/dev/null") != 0) GTEST_SKIP() << "no pulseaudio";
  PulseServer server;
  ASSERT_TRUE(server.started());
  measure(server, "PulseAudio");
}

TEST(SoundLatencyBench, LastSoundEndAtTheSinkToTheLastTextOnPipeWire) {
  if (system("command -v pipewire >/dev/null && command -v wireplumber >/dev/null") != 0) {
    GTEST_SKIP() << "no pipewire";
  }
  PulseServer server(ServerKind::kPipeWire);
  ASSERT_TRUE(server.started());
  measure(server, "PipeWire");
}

// What a PipeWire desktop gives by default: SDL's pulseaudio driver, through
// pipewire-pulse.
TEST(SoundLatencyBench, LastSoundEndAtTheSinkToTheLastTextOnPipeWireThroughPipeWirePulse) {
  if (system("command -v pipewire >/dev/null && command -v wireplumber >/dev/null") != 0) {
    GTEST_SKIP() << "no pipewire";
  }
  PulseServer server(ServerKind::kPipeWire);
  ASSERT_TRUE(server.started());
  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  measure(server, "PipeWire through pipewire-pulse");
}

}  // namespace
}  // namespace dulk::e2e
