// Key-to-screen latency of dulk against the pty's own limit, measured side by
// side in one run. Each program runs on its own 80x25 pty read through
// libvterm; a key is timed from its write to the moment its echo (or, for
// Backspace, the erased cell) is on the emulated screen. Keys alternate
// between the two programs so both see the same machine load. dulk gets a
// digit then Backspace at its menu prompt, so its line stays short; rawecho
// (one read, one write per key) gets the same keys.
//
//   echo_latency [--keys=2000] [--warmup=100] [--starts=5]
//
// Also measures dulk's start-up: the time to its first output and to the
// whole menu with the cursor at the prompt (the menu tune plays, silently,
// before the text is drawn).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pty_harness.h"

namespace {

using dulk::e2e::CursorPos;
using dulk::e2e::Millis;
using dulk::e2e::Session;
using Clock = std::chrono::steady_clock;

struct Options {
  int keys = 2000;
  int warmup = 100;
  int starts = 5;
};

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&](std::string_view name, int& out) {
      if (a.starts_with(name)) out = std::atoi(argv[i] + name.size());
    };
    value("--keys=", o.keys);
    value("--warmup=", o.warmup);
    value("--starts=", o.starts);
  }
  return o;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Target {
  const char* name;
  std::unique_ptr<Session> session;
  CursorPos echoCell;  // where the typed digit appears
  std::vector<double> digitTimes;
  std::vector<double> backspaceTimes;
};

// Types one key and waits for its effect on the screen; the time in µs, or
// a negative value when the effect never came.
double timeKey(Target& t, bool digit) {
  Session& s = *t.session;
  const std::string want = digit ? "5" : " ";
  auto start = Clock::now();
  s.type(digit ? "5" : "\b");
  bool seen = s.waitUntil([&] { return s.cell(t.echoCell.row, t.echoCell.col).glyph == want; },
                          "the echo", Millis{2000});
  auto end = Clock::now();
  return seen ? micros(end - start) : -1.0;
}

struct Summary {
  double median, p90, p99, max;
};

Summary summarize(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))]; };
  return {at(0.5), at(0.9), at(0.99), v.back()};
}

void printRow(const char* name, const std::vector<double>& all) {
  Summary s = summarize(all);
  std::printf("  %-16s %8.1f %8.1f %8.1f %9.1f\n", name, s.median, s.p90, s.p99, s.max);
}

std::vector<double> joined(const Target& t) {
  std::vector<double> all = t.digitTimes;
  all.insert(all.end(), t.backspaceTimes.begin(), t.backspaceTimes.end());
  return all;
}

bool atMenuPrompt(const Session& s) {
  return s.cursor() == CursorPos{19, 47} && s.cursorVisible() &&
         s.row(19).find("Selection? ") != std::string::npos;
}

std::unique_ptr<Session> startDulk() {
  return std::make_unique<Session>(std::vector<std::string>{"--sound=none"});
}

int measureLatency(const Options& o) {
  Target echo{"rawecho",
              std::make_unique<Session>(RAWECHO_EXE, std::vector<std::string>{},
                                        std::vector<std::string>{}),
              {1, 3},
              {},
              {}};
  Target dulk{"dulk", startDulk(), {19, 47}, {}, {}};
  if (!echo.session->waitForRow(1, "> ") ||
      !dulk.session->waitUntil([&] { return atMenuPrompt(*dulk.session); }, "the menu")) {
    std::fprintf(stderr, "a program did not come up:\n%s\n%s\n", echo.session->screenDump().c_str(),
                 dulk.session->screenDump().c_str());
    return 1;
  }
  Target* targets[2] = {&echo, &dulk};
  for (int i = 0; i < o.warmup + o.keys; ++i) {
    bool digit = i % 2 == 0;
    bool measured = i >= o.warmup;
    // Alternate which program goes first, so neither always follows the other.
    for (int k = 0; k < 2; ++k) {
      Target& t = *targets[(k + i / 2) % 2];
      double us = timeKey(t, digit);
      if (us < 0) {
        std::fprintf(stderr, "%s: no echo for key %d\n%s\n", t.name, i,
                     t.session->screenDump().c_str());
        return 1;
      }
      if (measured) (digit ? t.digitTimes : t.backspaceTimes).push_back(us);
    }
  }
  Summary e = summarize(joined(echo));
  Summary d = summarize(joined(dulk));
  std::printf("key -> echo on the emulated screen, %d keys each after %d warm-up, interleaved\n",
              o.keys, o.warmup);
  std::printf("  %-16s %8s %8s %8s %9s   (µs)\n", "", "median", "p90", "p99", "max");
  printRow("rawecho", joined(echo));
  printRow("dulk", joined(dulk));
  printRow("  dulk digit", dulk.digitTimes);
  printRow("  dulk backspace", dulk.backspaceTimes);
  std::printf("  median: dulk - rawecho = %+.1f µs, ratio %.2f (goal: difference <= +30 µs, %s)\n",
              d.median - e.median, d.median / e.median,
              d.median <= e.median + 30 ? "met" : "NOT met");
  std::printf("  p99:    dulk / rawecho = %.2f (goal <= 2, %s)\n", d.p99 / e.p99,
              d.p99 <= 2 * e.p99 ? "met" : "NOT met");
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int measureStartUp(const Options& o) {
  std::vector<double> firstOutput, fullMenu, echoReady;
  for (int i = 0; i < o.starts; ++i) {
    auto start = Clock::now();
    Session echo(RAWECHO_EXE, {}, {});
    if (!echo.waitForRow(1, "> ")) return 1;
    echoReady.push_back(micros(Clock::now() - start) / 1000);

    start = Clock::now();
    auto s = startDulk();
    if (!s->waitUntil([&] { return !s->output().empty(); }, "the first output")) {
      std::fprintf(stderr, "dulk wrote nothing\n");
      return 1;
    }
    firstOutput.push_back(micros(Clock::now() - start) / 1000);
    if (!s->waitUntil([&] { return atMenuPrompt(*s); }, "the menu")) {
      std::fprintf(stderr, "no menu:\n%s\n", s->screenDump().c_str());
      return 1;
    }
    fullMenu.push_back(micros(Clock::now() - start) / 1000);
  }
  std::printf(
      "start-up, median of %d runs (ms): dulk first output %.2f, whole menu %.1f; "
      "rawecho ready %.2f\n",
      o.starts, median(firstOutput), median(fullMenu), median(echoReady));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parseOptions(argc, argv);
  if (o.keys < 2 || o.warmup < 0 || o.starts < 1) {
    std::fprintf(stderr, "usage: echo_latency [--keys=N>=2] [--warmup=N] [--starts=N>=1]\n");
    return 2;
  }
  if (int rc = measureLatency(o); rc != 0) return rc;
  return measureStartUp(o);
}
