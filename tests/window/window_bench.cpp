// Figures for the window (label bench), side by side in one run under one
// private Xvfb: key to changed pixels in the window against the same key
// echoed by xterm (running a one-read-one-write echo, and running dulk), the
// window's CPU while idle at a prompt with the cursor blinking, start to the
// first full frame, and peak resident memory with --window against dulk in
// xterm.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/window/screen_reference.h"
#include "tests/window/x_session.h"

namespace dulk {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kKeys = 200;
constexpr int kStarts = 5;
constexpr int kScale = 2;
constexpr int kDeadlineMs = 30000;

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// A figure from /proc/PID/status ("VmHWM"), in KB.
long statusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// User + system CPU of a process so far, in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string f;
  long utime = 0;
  long stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return utime + stime;
}

// The first child of a process (the program xterm runs), or -1.
pid_t childOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = -1;
  in >> child;
  return child;
}

// Checks the condition every `step` until it holds or the deadline passes.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::microseconds step = std::chrono::milliseconds(5)) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(step);
  }
  return false;
}

uint64_t awaitWindow(test::XClient& x, const std::string& name) {
  uint64_t w = 0;
  waitFor([&] { return (w = x.findWindow(name)) != 0; });
  return w;
}

// Types keys alternately (a character, then Backspace) and times each from the
// key sent to the rectangle showing what that key leaves (the character, then
// the prompt again), as learnt from one key of each first.
std::vector<double> keyLatencies(test::XClient& x, uint64_t window, int rx, int ry, int rw, int rh,
                                 const std::string& character) {
  auto grab = [&] { return x.grab(window, rx, ry, rw, rh).pixels; };
  // What the rectangle shows once nothing has changed in it for 300 ms.
  auto settle = [&](std::vector<uint32_t>* shown) {
    Clock::time_point still = Clock::now();
    return waitFor([&] {
      std::vector<uint32_t> now = grab();
      if (now != *shown) {
        *shown = std::move(now);
        still = Clock::now();
      }
      return msSince(still) > 300;
    });
  };
  x.type(window, {});  // the focus first: a terminal draws its cursor differently then
  std::vector<uint32_t> prompt = grab();
  settle(&prompt);
  x.type(window, {character});
  std::vector<uint32_t> echoed = prompt;
  const bool settled = settle(&echoed) && echoed != prompt;
  // After Backspace the cell may differ from the prompt's first look (the
  // terminal's cursor takes the colour of the blank Backspace left): the
  // rectangle as it settles then is the target of every Backspace.
  x.type(window, {"BackSpace"});
  std::vector<uint32_t> back = echoed;
  if (!settled || !settle(&back) || back == echoed) {
    ADD_FAILURE() << "the key's echo did not come, or Backspace did not take it back";
    return {};
  }
  prompt = back;
  std::vector<double> ms;
  for (int i = 0; i < kKeys; ++i) {
    const std::vector<uint32_t>& target = i % 2 == 0 ? echoed : prompt;
    const Clock::time_point sent = Clock::now();
    x.type(window, {i % 2 == 0 ? character : "BackSpace"});
    if (!waitFor([&] { return grab() == target; }, std::chrono::microseconds(200))) {
      ADD_FAILURE() << "key " << i << " did not show";
      break;
    }
    ms.push_back(msSince(sent));
  }
  return ms;
}

void printLatency(const char* name, const std::vector<double>& ms) {
  std::printf("  %-34s median %6.2f ms   p99 %6.2f ms   (%zu keys)\n", name, quantile(ms, 0.5),
              quantile(ms, 0.99), ms.size());
}

TEST(WindowBench, Figures) {
  test::XvfbServer xvfb(1600, 1000);
  test::XClient x(xvfb.display());
  const std::vector<std::string> env = {"DISPLAY=" + xvfb.display(), "WAYLAND_DISPLAY"};
  const TextGrid menu = test::screenAfter({});
  const std::vector<std::vector<uint8_t>> menuFrames = test::framesFor(menu);

  // Start to the window mapped and to the first full frame (the menu as drawn).
  std::vector<double> mapped;
  std::vector<double> firstFrame;
  for (int i = 0; i < kStarts; ++i) {
    const Clock::time_point start = Clock::now();
    test::Child dulk({DULK_EXE, "--window", "--sound=none"}, env);
    const uint64_t w = awaitWindow(x, "Dulk");
    ASSERT_NE(w, 0u) << dulk.errors();
    mapped.push_back(msSince(start));
    ASSERT_TRUE(waitFor([&] {
      const test::XImageCopy image = x.grab(w);
      return std::any_of(menuFrames.begin(), menuFrames.end(), [&](const auto& frame) {
        return test::difference(image, frame, kScale).empty();
      });
    }));
    firstFrame.push_back(msSince(start));
    x.closeWindow(w);
    ASSERT_EQ(dulk.wait(kDeadlineMs), 0) << dulk.errors();
  }

  // One window for the keys, the idle CPU and the memory.
  test::Child dulk({DULK_EXE, "--window", "--sound=none"}, env);
  const uint64_t w = awaitWindow(x, "Dulk");
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(waitFor([&] {
    return test::difference(x.grab(w), menuFrames[0], kScale).empty() ||
           test::difference(x.grab(w), menuFrames[1], kScale).empty();
  }));
  // The prompt's row, scan lines 0-13 only: the cursor's blink stays out of it.
  const int promptTop = (menu.row() - 1) * 16 * kScale;
  const std::vector<double> windowKeys =
      keyLatencies(x, w, 0, promptTop, 720 * kScale, 14 * kScale, "1");
  const long idle0 = cpuTicks(dulk.pid());
  constexpr int kIdleSeconds = 10;
  std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
  const long idle1 = cpuTicks(dulk.pid());
  const double idlePercent = 100.0 * static_cast<double>(idle1 - idle0) /
                             static_cast<double>(sysconf(_SC_CLK_TCK)) / kIdleSeconds;
  const long windowRss = statusKb(dulk.pid(), "VmHWM");
  x.closeWindow(w);
  ASSERT_EQ(dulk.wait(kDeadlineMs), 0);

  // xterm with the one-read-one-write echo, and with dulk on its terminal.
  test::Child echoTerm(
      {"/usr/bin/xterm", "-T", "bench-echo", "-geometry", "80x25+0+0", "-e", RAWECHO_EXE}, env);
  const uint64_t e = awaitWindow(x, "bench-echo");
  ASSERT_NE(e, 0u) << echoTerm.errors();
  ASSERT_TRUE(waitFor([&] {  // "> " shown: more than the background
    const test::XImageCopy image = x.grab(e);
    return !image.pixels.empty() &&
           std::any_of(image.pixels.begin(), image.pixels.end(),
                       [&](uint32_t p) { return p != image.pixels.front(); });
  }));
  const test::XImageCopy echoWindow = x.grab(e);
  const std::vector<double> echoKeys =
      keyLatencies(x, e, 0, 0, echoWindow.width, echoWindow.height, "1");

  test::Child dulkTerm({"/usr/bin/xterm", "-T", "bench-dulk", "-geometry", "80x25+0+0", "-e",
                        DULK_EXE, "--sound=none"},
                       env);
  const uint64_t t = awaitWindow(x, "bench-dulk");
  ASSERT_NE(t, 0u) << dulkTerm.errors();
  pid_t inTerm = -1;
  ASSERT_TRUE(waitFor([&] { return (inTerm = childOf(dulkTerm.pid())) > 0; }));
  // The menu is drawn once the picture stops changing for half a second.
  test::XImageCopy last = x.grab(t);
  Clock::time_point stable = Clock::now();
  ASSERT_TRUE(waitFor([&] {
    test::XImageCopy now = x.grab(t);
    if (now.pixels != last.pixels) {
      last = std::move(now);
      stable = Clock::now();
    }
    return msSince(stable) > 500;
  }));
  const test::XImageCopy termWindow = x.grab(t);
  const std::vector<double> termKeys =
      keyLatencies(x, t, 0, 0, termWindow.width, termWindow.height, "1");
  const long termRss = statusKb(inTerm, "VmHWM");

  std::printf("\nWindow figures (Xvfb %s, scale %d)\n", xvfb.display().c_str(), kScale);
  std::printf(" key to changed pixels:\n");
  printLatency("dulk --window", windowKeys);
  printLatency("xterm, one-read-one-write echo", echoKeys);
  printLatency("xterm running dulk", termKeys);
  std::printf(" idle at the menu prompt, cursor blinking: %.2f %% of a core over %d s\n",
              idlePercent, kIdleSeconds);
  std::printf(
      " start to the window mapped: median %.1f ms; to the first full frame: median %.1f "
      "ms, largest %.1f ms (%d starts)\n",
      quantile(mapped, 0.5), quantile(firstFrame, 0.5), quantile(firstFrame, 1.0), kStarts);
  std::printf(" peak resident memory: dulk --window %ld KB, dulk in xterm %ld KB (%.2fx)\n",
              windowRss, termRss, static_cast<double>(windowRss) / static_cast<double>(termRss));
}

}  // namespace
}  // namespace dulk
