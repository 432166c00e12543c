// Stopped and continued from outside, then brought back with the shell's fg:
// the real program under an interactive bash in tmux, after a storm of
// SIGTSTP and SIGCONT during a tune, answers keys in raw mode again (Enter is
// Enter, not a line feed) whatever state the storm left it in.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "fault_support.h"
#include "tests/support/program_under_test.h"

namespace dulk::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// An interactive bash in a detached tmux of its own, stopped at the end.
class TmuxShell {
 public:
  TmuxShell() {
    std::ofstream(dir_.file("tmux.conf")) << "set -g status off\n";
    tmux("-f " + shellQuoted(dir_.file("tmux.conf")) +
         " new-session -d -x 80 -y 25 'env -u PROMPT_COMMAND PS1=shell-ready\\$\\  bash --norc "
         "--noprofile -i'");
  }
  ~TmuxShell() { tmux("kill-server"); }
  // What the pane shows.
  std::string screen() const { return tmux("capture-pane -p"); }
  void type(const std::string& text) const { tmux("send-keys -l -- " + shellQuoted(text)); }
  void enter() const { tmux("send-keys Enter"); }
  // The shell's own process.
  pid_t shellPid() const { return static_cast<pid_t>(std::stol(tmux("display -p '#{pane_pid}'"))); }

 private:
  std::string tmux(const std::string& args) const {
    return runShell("TMUX_TMPDIR=" + shellQuoted(dir_.path().string()) + " tmux -L dulk-jobs " +
                    args)
        .out;
  }
  ScratchDir dir_;
};

// Polls the condition until it holds or the timeout passes.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Fields of /proc/PID/stat after the command name: state, ppid, pgrp, session,
// tty, foreground process group of that tty.
struct ProcessState {
  char state = '?';
  pid_t pgrp = 0;
  pid_t foreground = 0;
  bool stopped() const { return state == 'T'; }
  bool inForeground() const { return pgrp == foreground; }
};

ProcessState stateOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  ProcessState p;
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return p;
  std::istringstream fields(text.substr(close + 2));
  pid_t ppid = 0;
  pid_t session = 0;
  int tty = 0;
  fields >> p.state >> ppid >> p.pgrp >> session >> tty >> p.foreground;
  return p;
}

// The shell's child: the program it runs; 0 when it has none.
pid_t childOf(pid_t parent) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent && state != 'Z') return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

bool shows(const TmuxShell& shell, const std::string& text) {
  return shell.screen().find(text) != std::string::npos;
}

TEST(JobControl, AStopAndContinueStormThenFgLeavesTheProgramUsable) {
  TmuxShell shell;
  ASSERT_TRUE(waitFor([&] { return shows(shell, "shell-ready$"); }, std::chrono::seconds(10)))
      << shell.screen();
  shell.type(shellQuoted(::dulk::test::programUnderTest()) + " --sound=none");
  shell.enter();
  ASSERT_TRUE(waitFor([&] { return shows(shell, "Selection?"); }, std::chrono::seconds(10)))
      << shell.screen();
  const pid_t pid = childOf(shell.shellPid());
  ASSERT_GT(pid, 0);
  // Enter alone draws the menu again after its tune: the storm comes during it.
  shell.enter();
  for (int i = 0; i < 100; ++i) {
    kill(pid, SIGTSTP);
    kill(pid, SIGCONT);
  }
  // Either the shell saw a stop (the program then waits stopped in the
  // background) or it never did (the program kept the terminal).
  const bool stopped = waitFor([&] { return stateOf(pid).stopped(); }, std::chrono::seconds(5));
  if (stopped) {
    ASSERT_TRUE(waitFor([&] { return shows(shell, "shell-ready$"); }, std::chrono::seconds(10)))
        << shell.screen();
    shell.type("fg");
    shell.enter();
  }
  ASSERT_TRUE(waitFor([&] { return !stateOf(pid).stopped() && stateOf(pid).inForeground(); },
                      std::chrono::seconds(10)))
      << (stopped ? "after fg" : "without fg") << ": state " << stateOf(pid).state
      << ", process group " << stateOf(pid).pgrp << ", the terminal's " << stateOf(pid).foreground
      << "\n"
      << shell.screen();
  ASSERT_TRUE(waitFor([&] { return shows(shell, "Selection?"); }, std::chrono::seconds(10)))
      << shell.screen();
  shell.type("6");
  shell.enter();
  ASSERT_TRUE(waitFor([&] { return shows(shell, "km.?"); }, std::chrono::seconds(10)))
      << (stopped ? "after fg" : "without fg") << "\n"
      << shell.screen();
  shell.type("100");
  shell.enter();
  EXPECT_TRUE(waitFor([&] { return shows(shell, "miles= 62.13"); }, std::chrono::seconds(10)))
      << shell.screen();
  shell.enter();
  ASSERT_TRUE(waitFor([&] { return shows(shell, "Selection?"); }, std::chrono::seconds(10)));
  shell.type("-1");
  shell.enter();
  EXPECT_TRUE(waitFor([&] { return childOf(shell.shellPid()) == 0; }, std::chrono::seconds(10)))
      << shell.screen();
}

}  // namespace
}  // namespace dulk::e2e
