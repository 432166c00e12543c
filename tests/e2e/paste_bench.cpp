// A figure (label bench): the CPU time the program spends on a 1 MiB line pasted
// at a prompt (the line editor keeps 255 characters), on a terminal (the pty
// harness) and with keys from a pipe. With DULK_BENCH_BEFORE set to other builds
// of the program (paths separated by ':'), each is measured beside this one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fault_support.h"
#include "screens_e2e_support.h"

namespace dulk::e2e {
namespace {

constexpr size_t kPaste = 1 << 20;
constexpr size_t kChunk = 4096;  // each write to the terminal
const Millis kSlow{300000};

// User and system time of a running process, in seconds.
double cpuSecondsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  long long user = 0;
  long long system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// On the terminal: option 6, the paste of zeros and Enter, timed from the
// prompt to the answer.
double onTerminal(const std::string& exe) {
  Session s(exe, {"--sound=none"}, {});
  EXPECT_TRUE(waitForMenu(s));
  s.type("6\r");
  EXPECT_TRUE(s.waitForText("km.? ", kSlow));
  const double before = cpuSecondsOf(s.pid());
  const std::string chunk(kChunk, '0');
  for (size_t sent = 0; sent < kPaste; sent += kChunk) s.type(chunk);
  s.type("\r");
  EXPECT_TRUE(s.waitForText("miles= 0", kSlow));
  const double spent = cpuSecondsOf(s.pid()) - before;
  s.type("\r");
  EXPECT_TRUE(waitForMenu(s));
  s.type("-1\r");
  s.waitForExit(kSlow);
  return spent;
}

// From a pipe: the whole run, the paste included, output to /dev/null.
double piped(const std::string& exe, const std::string& keysFile) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(keysFile.c_str(), O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    execl(exe.c_str(), exe.c_str(), "--sound=none", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage = {};
  wait4(pid, &status, 0, &usage);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

TEST(PasteBench, CpuOfAMegabyteLineOnATerminalAndPiped) {
  ScratchDir dir;
  const std::string keys = dir.file("keys");
  std::ofstream(keys, std::ios::binary) << "6\r" << std::string(kPaste, '0') << "\r\r-1\r";
  std::vector<std::pair<std::string, std::string>> builds;
  if (const char* before = std::getenv("DULK_BENCH_BEFORE")) {
    std::stringstream paths(before);
    for (std::string path; std::getline(paths, path, ':');) {
      if (!path.empty()) builds.emplace_back("before (" + path + ")", path);
    }
  }
  builds.emplace_back(builds.empty() ? "this build" : "after", DULK_EXE);
  std::printf("CPU seconds for a 1 MiB line at a prompt:\n");
  for (const auto& [name, exe] : builds) {
    const double terminal = onTerminal(exe);
    const double pipe = piped(exe, keys);
    std::printf("  %-40s on a terminal %7.2f s, piped %7.2f s (whole run)\n", name.c_str(),
                terminal, pipe);
  }
}

}  // namespace
}  // namespace dulk::e2e
