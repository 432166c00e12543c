// Endings from outside: every signal whose default action ends the real
// program still gives the terminal back (modes, pen, cursor) and leaves the
// recording complete, whether it arrives at a prompt or while a tune plays, and
// the process dies of that signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include "fault_support.h"
#include "screens_e2e_support.h"
#include "tests/support/menu_tune.h"
#include "tests/support/program_under_test.h"

namespace dulk::e2e {
namespace {

struct Case {
  int signal;
  const char* name;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << "SIG" << c.name; }

class SignalEnding : public ::testing::TestWithParam<Case> {};

// The signals a sanitizer reports itself when it is built in (its handler
// follows ours and exits with 1).
bool sanitizerReports(int sig) {
  return ::dulk::test::programUnderTestHasAsan() &&
         (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE);
}

// The frames of the menu tune, the sound queued before the menu is drawn.
uint64_t menuTuneFrames() {
  const double unitFrames = 2048.0 * 48000 / 1193182.0;
  return static_cast<uint64_t>(std::floor(
      static_cast<double>(dulk::test::menuTuneDivisors().size() * dulk::test::kMenuTuneNoteUnits) *
      unitFrames));
}

TEST_P(SignalEnding, AtThePromptGivesTheTerminalBackAndFinishesTheRecording) {
  ScratchDir dir;
  const std::string wav = dir.file("take.wav");
  Session s({"--sound=none", "--record=" + wav});
  ASSERT_TRUE(waitForMenu(s));
  ASSERT_EQ(kill(s.pid(), GetParam().signal), 0);
  ExitStatus status = s.waitForExit();
  EXPECT_TRUE(status.finished);
  if (sanitizerReports(GetParam().signal)) {
    EXPECT_EQ(status, ExitStatus::exited(1));
  } else {
    EXPECT_TRUE(status.signalled) << status;
    EXPECT_EQ(status.code, GetParam().signal);
  }
  EXPECT_TRUE(s.terminalRestored());
  // The tune before the menu is all on disk, and the header says so.
  WavSizes sizes;
  EXPECT_TRUE(wavAgreesWithItsSize(wav, &sizes));
  EXPECT_GE(sizes.frames(), menuTuneFrames());
  std::printf("SIG%s: the recording holds %llu frames; the sound queued before it, %llu\n",
              GetParam().name, static_cast<unsigned long long>(sizes.frames()),
              static_cast<unsigned long long>(menuTuneFrames()));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalEnding,
    ::testing::Values(Case{SIGHUP, "HUP"}, Case{SIGINT, "INT"}, Case{SIGQUIT, "QUIT"},
                      Case{SIGTERM, "TERM"}, Case{SIGUSR1, "USR1"}, Case{SIGUSR2, "USR2"},
                      Case{SIGALRM, "ALRM"}, Case{SIGPIPE, "PIPE"}, Case{SIGXCPU, "XCPU"},
                      Case{SIGXFSZ, "XFSZ"}, Case{SIGVTALRM, "VTALRM"}, Case{SIGPROF, "PROF"},
                      Case{SIGSEGV, "SEGV"}, Case{SIGBUS, "BUS"}, Case{SIGFPE, "FPE"},
                      Case{SIGILL, "ILL"}, Case{SIGABRT, "ABRT"}, Case{SIGSYS, "SYS"},
                      Case{SIGTRAP, "TRAP"}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// Polls until the recording on disk holds more than `frames`, for at most 5 s.
bool waitForFramesBeyond(const std::string& wav, uint64_t frames);

uint64_t framesOnDisk(const std::string& wav) {
  std::error_code error;
  const uintmax_t bytes = std::filesystem::file_size(wav, error);
  return error || bytes < 44 ? 0 : (bytes - 44) / 2;
}

bool waitForFramesBeyond(const std::string& wav, uint64_t frames) {
  for (int i = 0; i < 1000; ++i) {
    if (framesOnDisk(wav) > frames) return true;
    usleep(5000);
  }
  return false;
}

TEST(SignalEndingDuringATune, GivesTheTerminalBackAndFinishesTheRecording) {
  ScratchDir dir;
  const std::string wav = dir.file("take.wav");
  Session s({"--sound=none", "--record=" + wav});
  ASSERT_TRUE(waitForMenu(s));
  ASSERT_TRUE(waitForFramesBeyond(wav, menuTuneFrames()));  // the first tune, written
  const uint64_t firstTune = framesOnDisk(wav);
  // Enter alone redraws the menu, whose tune plays before its text: the signal
  // comes once the recording shows the second tune begun.
  s.type("\r");
  ASSERT_TRUE(waitForFramesBeyond(wav, firstTune));
  const uint64_t beforeSignal = framesOnDisk(wav);
  ASSERT_EQ(kill(s.pid(), SIGTERM), 0);
  ExitStatus status = s.waitForExit();
  EXPECT_TRUE(status.signalled) << status;
  EXPECT_TRUE(s.terminalRestored());
  WavSizes sizes;
  EXPECT_TRUE(wavAgreesWithItsSize(wav, &sizes));
  EXPECT_GE(sizes.frames(), beforeSignal);
  EXPECT_LT(sizes.frames(), firstTune + menuTuneFrames() + 48000);
  std::printf(
      "SIGTERM during the second tune: %llu frames on disk just before it, %llu in the "
      "finished recording; the first tune ended at %llu, the second, queued whole, "
      "would end near %llu\n",
      static_cast<unsigned long long>(beforeSignal),
      static_cast<unsigned long long>(sizes.frames()), static_cast<unsigned long long>(firstTune),
      static_cast<unsigned long long>(firstTune + menuTuneFrames()));
}

}  // namespace
}  // namespace dulk::e2e
