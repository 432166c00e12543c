// Figures, not pass/fail timings, each measured side by side in one run:
//  - start-up on a pseudo-terminal: the first byte, and the first full screen
//    (the menu drawn down to its last option), for --sound=none and for the
//    default setting with no sound server, against a C++ program that clears
//    the screen;
//  - peak resident memory of a piped run (a negative selection at once), with
//    --sound=none, with the default and no server, and with the default
//    playing on a private PulseAudio;
//  - idle at a prompt on a private PulseAudio and PipeWire: the program's and
//    the server's CPU time and context switches over ten seconds, and the
//    sink's state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pty_harness.h"
#include "sound_server_support.h"

namespace dulk::e2e {
namespace {

constexpr int kStarts = 20;

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double quantile(std::vector<double> xs, double q) {
  std::sort(xs.begin(), xs.end());
  return xs[std::min(xs.size() - 1, static_cast<size_t>(q * static_cast<double>(xs.size())))];
}

struct Start {
  std::string name;
  std::string exe;
  std::vector<std::string> args;
  std::string fullScreenText;  // empty: the first byte is the whole screen
  std::vector<double> firstByte;
  std::vector<double> fullScreen;
};

TEST(StartupBench, FirstByteAndFirstScreenAgainstAProgramThatClearsTheScreen) {
  // No sound server is reachable from here: the default setting finds no device.
  const std::vector<std::string> env = {"PULSE_SERVER=unix:/nonexistent",
                                        "XDG_RUNTIME_DIR=/nonexistent", "SDL_AUDIODRIVER="};
  std::vector<Start> starts = {
      {"clear-screen program", STARTUP_REFERENCE, {}, "", {}, {}},
      {"dulk --sound=none", DULK_EXE, {"--sound=none"}, "Exit", {}, {}},
      {"dulk (default, no server)", DULK_EXE, {}, "Exit", {}, {}},
  };
  for (int i = 0; i < kStarts; ++i) {
    for (Start& s : starts) {
      const auto t0 = std::chrono::steady_clock::now();
      Session session(s.exe, s.args, env);
      ASSERT_TRUE(session.waitUntil([&] { return !session.output().empty(); }, "a first byte"));
      s.firstByte.push_back(msSince(t0));
      if (!s.fullScreenText.empty()) {
        ASSERT_TRUE(session.waitForText(s.fullScreenText));
      }
      s.fullScreen.push_back(msSince(t0));
    }
  }
  const double refByte = quantile(starts[0].firstByte, 0.5);
  std::printf("start-up on a pty, %d starts each, alternating (ms: median, 90th percentile)\n",
              kStarts);
  for (const Start& s : starts) {
    std::printf("%-28s first byte %6.2f %6.2f (%.2fx)   first screen %6.2f %6.2f\n", s.name.c_str(),
                quantile(s.firstByte, 0.5), quantile(s.firstByte, 0.9),
                quantile(s.firstByte, 0.5) / refByte, quantile(s.fullScreen, 0.5),
                quantile(s.fullScreen, 0.9));
  }
}

// Peak resident set of a piped run, in KB.
long peakRss(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int in[2];
  if (pipe(in) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    ::close(in[0]);
    ::close(in[1]);
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  ::close(in[0]);
  const std::string keys = "-1\r";
  if (write(in[1], keys.data(), keys.size()) < 0) ADD_FAILURE() << "keys";
  ::close(in[1]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[0] << " " << status;
  return usage.ru_maxrss;
}

TEST(StartupBench, PeakResidentMemory) {
  PulseServer server;
  ASSERT_TRUE(server.started());
  const std::vector<std::string> noServer = {"PULSE_SERVER=unix:/nonexistent",
                                             "XDG_RUNTIME_DIR=/nonexistent", "SDL_AUDIODRIVER="};
  struct Row {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::vector<long> kb;
  };
  std::vector<Row> rows = {
      {"clear-screen program", {STARTUP_REFERENCE}, {}, {}},
      {"dulk --sound=none", {DULK_EXE, "--sound=none"}, noServer, {}},
      {"dulk (default, no server)", {DULK_EXE}, noServer, {}},
      {"dulk (default, PulseAudio)", {DULK_EXE}, {}, {}},
  };
  for (int i = 0; i < 5; ++i) {
    for (Row& r : rows) r.kb.push_back(peakRss(r.argv, r.env));
  }
  std::printf("peak resident memory of a piped run, largest of 5 (KB)\n");
  for (Row& r : rows) {
    std::printf("%-28s %6ld\n", r.name, *std::max_element(r.kb.begin(), r.kb.end()));
  }
}

struct Usage {
  double cpuMs = 0;
  long switches = 0;
  std::vector<std::pair<std::string, long>> threads;  // name (id), its context switches
};

// CPU time and context switches of every thread of a process so far.
Usage usageOf(pid_t pid) {
  Usage u;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  u.cpuMs = 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::istringstream in(output("grep -H -e Name -e ctxt_switches /proc/" + std::to_string(pid) +
                               "/task/*/status 2>/dev/null"));
  std::string line;
  std::string thread;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    const std::string task = line.substr(0, line.rfind('/', colon));
    const std::string key = line.substr(colon + 1, line.find(':', colon + 1) - colon - 1);
    const std::string value = line.substr(line.find(':', colon + 1) + 1);
    if (key == "Name") {
      thread = value.substr(value.find_first_not_of(" \t")) + " (" +
               task.substr(task.rfind('/') + 1) + ")";
      u.threads.push_back({thread, 0});
    } else if (!u.threads.empty()) {
      u.threads.back().second += std::stol(value);
      u.switches += std::stol(value);
    }
  }
  return u;
}

std::string threadsThatWoke(pid_t, const std::vector<std::pair<std::string, long>>& before,
                            const std::vector<std::pair<std::string, long>>& after) {
  std::string woke;
  for (const auto& [name, count] : after) {
    long was = 0;
    for (const auto& [n, c] : before) {
      if (n == name) was = c;
    }
    if (count != was) woke += name + " " + std::to_string(count - was) + "; ";
  }
  return woke;
}

void idleFigures(ServerKind kind, const char* name) {
  PulseServer server(kind);
  if (!server.started()) {
    std::printf("%s: the private server did not start\n", name);
    return;
  }
  ProgramRun run({});
  run.keys("1\r");  // option 1's sweep, then its prompt
  // The sink runs while the menu tune and the sweep play, then suspends.
  const bool ran = waitUntil([&] { return server.sinkState() == "RUNNING"; }, 5);
  const bool suspended = ran && waitUntil([&] { return server.sinkState() == "SUSPENDED"; }, 15);
  const Usage program0 = usageOf(run.pid());
  const Usage server0 = usageOf(server.pid());
  usleep(10000000);  // the window measured
  const Usage program1 = usageOf(run.pid());
  const Usage server1 = usageOf(server.pid());
  std::printf(
      "%-10s idle 10 s at a prompt: sink %s; program %.0f ms CPU, %ld context switches; "
      "server %.0f ms CPU, %ld context switches\n",
      name, suspended ? "suspended" : server.sinkState().c_str(), program1.cpuMs - program0.cpuMs,
      program1.switches - program0.switches, server1.cpuMs - server0.cpuMs,
      server1.switches - server0.switches);
  const std::string woke = threadsThatWoke(run.pid(), program0.threads, program1.threads);
  if (!woke.empty())
    std::printf("%-10s threads of the program that woke: %s\n", name, woke.c_str());
  run.keys("10\r");
  run.endInput();
  run.wait(20);
}

TEST(StartupBench, IdleAtAPrompt) {
  idleFigures(ServerKind::kPulseAudio, "PulseAudio");
  if (system("command -v pipewire >/dev/null && command -v wireplumber >/dev/null") == 0) {
    idleFigures(ServerKind::kPipeWire, "PipeWire");
  }
}

}  // namespace
}  // namespace dulk::e2e
