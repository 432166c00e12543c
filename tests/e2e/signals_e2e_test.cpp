// Endings from outside: a signal that ends the real program still gives the
// terminal back (modes, pen, cursor), whether it arrives at a prompt or while
// a tune plays, and the process dies of that signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <ostream>
#include <string>

#include "screens_e2e_support.h"

namespace dulk::e2e {
namespace {

#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitizerReportsCrashes = true;
#else
constexpr bool kSanitizerReportsCrashes = false;
#endif

struct Case {
  int signal;
  const char* name;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << "SIG" << c.name; }

class SignalEnding : public ::testing::TestWithParam<Case> {};

TEST_P(SignalEnding, AtThePromptGivesTheTerminalBack) {
  std::unique_ptr<Session> s = startAtMenu();
  ASSERT_EQ(kill(s->pid(), GetParam().signal), 0);
  ExitStatus status = s->waitForExit();
  EXPECT_TRUE(status.finished);
  if (GetParam().signal == SIGSEGV && kSanitizerReportsCrashes) {
    // The sanitizer's own handler follows ours: it reports and exits with 1.
    EXPECT_EQ(status, ExitStatus::exited(1));
  } else {
    EXPECT_TRUE(status.signalled) << status;
    EXPECT_EQ(status.code, GetParam().signal);
  }
  EXPECT_TRUE(s->terminalRestored());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalEnding,
                         ::testing::Values(Case{SIGTERM, "TERM"}, Case{SIGHUP, "HUP"},
                                           Case{SIGQUIT, "QUIT"}, Case{SIGINT, "INT"},
                                           Case{SIGSEGV, "SEGV"}, Case{SIGABRT, "ABRT"}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.name);
                         });

TEST(SignalEndingDuringATune, GivesTheTerminalBack) {
  std::unique_ptr<Session> s = startAtMenu();
  // Enter alone redraws the menu, whose tune plays before its text.
  s->type("\r");
  ASSERT_TRUE(s->waitUntil([&] { return s->row(2).find("Dulk") == std::string::npos; },
                           "the screen cleared for the menu tune"));
  ASSERT_EQ(kill(s->pid(), SIGTERM), 0);
  ExitStatus status = s->waitForExit();
  EXPECT_TRUE(status.signalled) << status;
  EXPECT_TRUE(s->terminalRestored());
}

}  // namespace
}  // namespace dulk::e2e
