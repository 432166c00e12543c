// A figure, not a pass/fail test: dropouts in option 1's sweep on a loaded
// machine. Twelve busy processes run beside the program while it plays option 1
// ten times on a private PulseAudio and on PipeWire; each run's sink monitor is
// compared with the program's own recording of it. A dropout is a pause inside
// the sweep (736 ms of tones with no silence between them) at the sink, or sound
// at the sink that is not the recording's in the same place (the server played
// silence and then went on later). A pause in the recording itself would be the
// program's timeline running dry. Beside each run the server's own player
// (paplay, pw-play) plays that run's recording under the same load.
//
// With DULK_BENCH_BEFORE set to other builds of the program (paths separated by
// ':'), their runs alternate with this build's, so that all meet the same load.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sound_server_support.h"

namespace dulk::e2e {
namespace {

constexpr int kTolerance = 2;
// 429 units of sweep are 35,342 samples at 48 kHz; the window leaves out the
// first few milliseconds, where the sweep may follow the menu tune's end.
constexpr long kSweepWindow = 35000;
// A square wave at --volume=100 is quiet only at its edges, for a few samples.
constexpr size_t kPause = 12;
constexpr int kRuns = 10;
// DULK_BENCH_BUSY: another number of busy processes, to stress harder.
int busyCount() {
  const char* n = std::getenv("DULK_BENCH_BUSY");
  return n != nullptr ? std::atoi(n) : 12;
}

struct RunResult {
  bool valid = false;
  double atSinkMs = 0;     // longest pause inside the sweep at the sink
  double recordedMs = 0;   // the same in the recording
  bool sameSound = false;  // the sink played the recording's samples throughout
  bool dropout() const { return atSinkMs > 0 || recordedMs > 0 || !sameSound; }
};

// The longest run of quiet samples in [from, to), 0 when none is a pause.
double longestPauseMs(const std::vector<int16_t>& s, long from, long to) {
  size_t quiet = 0;
  size_t longest = 0;
  for (long i = std::max(0L, from); i < to && i < static_cast<long>(s.size()); ++i) {
    quiet = std::abs(s[i]) > kLoud ? 0 : quiet + 1;
    longest = std::max(longest, quiet);
  }
  return longest > kPause ? static_cast<double>(longest) * 1000.0 / 48000.0 : 0.0;
}

// The capture's own latency; a short one sets PipeWire's graph to run in short
// cycles whatever the program asks for.
int captureLatencyMs() {
  const char* ms = std::getenv("DULK_BENCH_CAPTURE_MS");
  return ms != nullptr ? std::atoi(ms) : 10;
}

// The sweep at the sink judged against the recording.
RunResult judge(const std::vector<int16_t>& heard, const std::vector<int16_t>& recorded) {
  RunResult r;
  const long wavEnd = lastLoud(recorded);
  const long capEnd = lastLoud(heard);
  if (wavEnd < kSweepWindow || capEnd < kSweepWindow) return r;
  r.valid = true;
  r.recordedMs = longestPauseMs(recorded, wavEnd - kSweepWindow, wavEnd);
  r.atSinkMs = longestPauseMs(heard, capEnd - kSweepWindow, capEnd);
  const long offset = capEnd - wavEnd;
  r.sameSound = true;
  for (long i = wavEnd - kSweepWindow; i <= wavEnd; ++i) {
    if (std::abs(int{heard[i + offset]} - int{recorded[i]}) > kTolerance) {
      r.sameSound = false;
      break;
    }
  }
  return r;
}

RunResult oneRun(const PulseServer& server, const std::string& exe, const std::string& wav) {
  MonitorCapture capture(server, captureLatencyMs());
  if (!capture.ready()) return {};
  int status = -1;
  {
    ProgramRun run({"--sound=sdl", "--volume=100", "--record=" + wav}, exe);
    run.keys("1\r10\r");
    run.endInput();
    status = run.wait(30);
  }
  const std::vector<int16_t> heard = capture.finish();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return judge(heard, readWav(wav));
}

// The same recording played by the server's own player, under the same load.
RunResult playerRun(const PulseServer& server, const std::string& player, const std::string& wav) {
  MonitorCapture capture(server, captureLatencyMs());
  if (!capture.ready()) return {};
  const int status = Child({player, wav}).wait(30);
  const std::vector<int16_t> heard = capture.finish();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return judge(heard, readWav(wav));
}

struct Build {
  std::string name;
  std::string exe;
  int dropouts = 0;
  int invalid = 0;
  std::string detail;
};

// `sdlDriver`: the SDL audio driver the program uses, where not the server's own;
// `player`: the server's player of a WAV, measured beside the program.
void measure(ServerKind kind, const char* title, const char* player,
             const char* sdlDriver = nullptr) {
  auto server = std::make_unique<PulseServer>(kind);
  ASSERT_TRUE(server->started()) << title << " did not start";
  if (sdlDriver != nullptr) setenv("SDL_AUDIODRIVER", sdlDriver, 1);
  // Another client's silence keeps the sink running, so that every run meets
  // the same warm sink.
  Child warm({"pacat", std::string("--device=") + server->sink(), "--raw", "--format=s16le",
              "--rate=48000", "--channels=1", "/dev/zero"});
  ASSERT_TRUE(waitUntil([&] { return server->sinkState() == "RUNNING"; }, 5));
  std::vector<Build> builds;
  if (const char* before = std::getenv("DULK_BENCH_BEFORE")) {
    std::string paths = before;
    for (size_t at = 0; at <= paths.size();) {
      const size_t end = std::min(paths.find(':', at), paths.size());
      if (end > at)
        builds.push_back(
            {"before (" + paths.substr(at, end - at) + ")", paths.substr(at, end - at), 0, 0, ""});
      at = end + 1;
    }
  }
  builds.push_back({builds.empty() ? "this build" : "after", DULK_EXE, 0, 0, ""});
  // Last: the server's player, of the recording the run before it made.
  builds.push_back({player, "", 0, 0, ""});
  std::vector<Child> busy;
  const int busyProcesses = busyCount();
  for (int i = 0; i < busyProcesses; ++i) busy.emplace_back(std::vector<std::string>{"yes"});
  for (int run = 0; run < kRuns; ++run) {
    const std::string wav = server->dir() + "/run.wav";
    for (Build& b : builds) {
      const RunResult r =
          b.exe.empty() ? playerRun(*server, player, wav) : oneRun(*server, b.exe, wav);
      char text[96];
      if (!r.valid) {
        ++b.invalid;
        std::snprintf(text, sizeof text, " [no run]");
      } else if (r.dropout()) {
        ++b.dropouts;
        std::snprintf(text, sizeof text, " [sink %.1f ms, recording %.1f ms%s]", r.atSinkMs,
                      r.recordedMs, r.sameSound ? "" : ", shifted");
      } else {
        std::snprintf(text, sizeof text, " ok");
      }
      b.detail += text;
    }
  }
  busy.clear();
  for (const Build& b : builds) {
    std::printf("%s, %d busy processes, %s: dropouts in %d of %d runs of option 1%s:%s\n", title,
                busyProcesses, b.name.c_str(), b.dropouts, kRuns - b.invalid,
                b.invalid > 0 ? (" (" + std::to_string(b.invalid) + " runs failed)").c_str() : "",
                b.detail.c_str());
  }
}

TEST(SoundDropoutBench, OptionOneUnderLoadOnPulseAudio) {
  if (system("command -v pulseaudio >/dev/null") != 0) GTEST_SKIP() << "no pulseaudio";
  measure(ServerKind::kPulseAudio, "PulseAudio", "paplay");
}

TEST(SoundDropoutBench, OptionOneUnderLoadOnPipeWire) {
  if (system("command -v pipewire >/dev/null && command -v wireplumber >/dev/null") != 0) {
    GTEST_SKIP() << "no pipewire";
  }
  measure(ServerKind::kPipeWire, "PipeWire", "pw-play");
}

// What a PipeWire desktop gives by default: SDL's pulseaudio driver, through
// pipewire-pulse.
TEST(SoundDropoutBench, OptionOneUnderLoadOnPipeWireThroughPipeWirePulse) {
  if (system("command -v pipewire >/dev/null && command -v wireplumber >/dev/null") != 0) {
    GTEST_SKIP() << "no pipewire";
  }
  measure(ServerKind::kPipeWire, "PipeWire through pipewire-pulse", "paplay", "pulseaudio");
}

}  // namespace
}  // namespace dulk::e2e
