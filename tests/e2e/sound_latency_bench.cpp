// A figure, not a pass/fail timing: on a private PulseAudio, from the moment the
// last sound of a run ends at the sink to the moment the program's last text
// (written at its end, which waits until all sound has been heard) reaches its
// reader. The sink's monitor is read as it arrives (2 ms of capture latency
// asked for; silence from another client keeps the sink running, so that the
// capture keeps up), and the program's output in the same loop. The program's
// own recording says how much of it is the wait its timeline itself makes (the
// stop at the clock tick after the last sound); the rest is the stream's and
// the output's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "sound_server_support.h"

namespace dulk::e2e {
namespace {

constexpr int kLoud = 8000;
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

// One run of option 1 (its sweep, then the end of input at its prompt).
Figure oneRun(const PulseServer& server) {
  const std::string wav = server.dir() + "/run.wav";
  int cap[2];
  int out[2];
  int in[2];
  if (pipe2(cap, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  Child parec({"parec", "--device=nullsink.monitor", "--raw", "--format=s16le", "--rate=48000",
               "--channels=1", "--latency-msec=2"},
              -1, cap[1]);
  ::close(cap[1]);
  std::vector<int16_t> samples;
  std::vector<std::pair<uint64_t, uint64_t>> arrivals;  // samples so far, when they came
  uint64_t lastText = 0;
  std::vector<uint8_t> pending;
  Child program;
  bool outputOpen = true;
  for (;;) {
    if (program.pid() < 0 && samples.size() >= kRate) {
      program = Child({DULK_EXE, "--sound=sdl", "--volume=100", "--record=" + wav}, in[0], out[1],
                      out[1]);
      ::close(in[0]);
      ::close(out[1]);
      const std::string keys = "1\r10\r";
      if (write(in[1], keys.data(), keys.size()) < 0) ADD_FAILURE() << "keys";
      ::close(in[1]);
    }
    if (program.pid() > 0 && !outputOpen) break;
    pollfd fds[2] = {{cap[0], POLLIN, 0}, {program.pid() > 0 ? out[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, 100) <= 0) continue;
    const uint64_t now = nowNs();
    uint8_t buffer[8192];
    if (fds[0].revents & POLLIN) {
      const ssize_t n = read(cap[0], buffer, sizeof buffer);
      if (n <= 0) break;
      pending.insert(pending.end(), buffer, buffer + n);
      const size_t whole = pending.size() & ~size_t{1};
      for (size_t i = 0; i < whole; i += 2) {
        samples.push_back(static_cast<int16_t>(pending[i] | pending[i + 1] << 8));
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(whole));
      arrivals.emplace_back(samples.size(), now);
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n > 0) lastText = now;
      if (n <= 0) outputOpen = false;
    }
  }
  program.wait(10.0);
  ::close(out[0]);
  ::close(cap[0]);
  long last = -1;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > kLoud) last = static_cast<long>(i);
  }
  if (last < 0 || lastText == 0) {
    ADD_FAILURE() << "no sound at the sink or no text";
    return {};
  }
  // The sink played sample i at the arrival of the chunk that held it, less the
  // samples after it in that chunk.
  const auto chunk = std::find_if(arrivals.begin(), arrivals.end(), [&](const auto& a) {
    return a.first > static_cast<uint64_t>(last);
  });
  if (chunk == arrivals.end()) {
    ADD_FAILURE() << "the capture ended with the sound";
    return {};
  }
  const uint64_t end =
      chunk->second - (chunk->first - static_cast<uint64_t>(last)) * 1'000'000'000 / kRate;
  // On the recording (sample 0 is the timeline's start), the stop comes at the
  // first clock tick (65,536 periods of the 1,193,182 Hz clock) after the last sound.
  const std::vector<int16_t> recorded = readWav(wav);
  long recordedLast = -1;
  for (size_t i = 0; i < recorded.size(); ++i) {
    if (std::abs(recorded[i]) > kLoud) recordedLast = static_cast<long>(i);
  }
  const double tickSamples = 65536.0 * kRate / 1193182.0;
  const double tick = (std::floor((recordedLast + 1) / tickSamples) + 1) * tickSamples;
  Figure f;
  f.measured = static_cast<double>(static_cast<int64_t>(lastText - end)) / 1e6;
  f.timeline = (tick - static_cast<double>(recordedLast)) * 1e3 / kRate;
  return f;
}

TEST(SoundLatencyBench, LastSoundEndAtTheSinkToTheLastText) {
  if (system("command -v pulseaudio >/dev/null") != 0) GTEST_SKIP() << "no pulseaudio";
  PulseServer server;
  ASSERT_TRUE(server.started());
  Child warm({"pacat", "--device=nullsink", "--raw", "--format=s16le", "--rate=48000",
              "--channels=1", "/dev/zero"});
  ASSERT_TRUE(waitUntil([&] { return server.sinkState() == "RUNNING"; }, 5));
  std::vector<double> beyond;
  std::printf(
      "last sound's end at the sink to the last text, ms (of it the timeline's wait for\n"
      "the stop at the next clock tick):");
  for (int run = 0; run < 5; ++run) {
    const Figure f = oneRun(server);
    std::printf(" %+.1f (%.1f)", f.measured, f.timeline);
    beyond.push_back(f.measured - f.timeline);
  }
  std::sort(beyond.begin(), beyond.end());
  std::printf("\nbeyond the timeline's own wait: median %+.1f ms, range %+.1f to %+.1f\n",
              beyond[beyond.size() / 2], beyond.front(), beyond.back());
}

}  // namespace
}  // namespace dulk::e2e
