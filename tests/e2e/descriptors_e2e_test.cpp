// The standard descriptors as a user can leave them: closed at start (each is
// then taken on /dev/null, so that the recording never lands on one), or lost
// while the program writes (a reader that went away, a full device), which ends
// the program with one line and status 1, the recording complete.
#include <gtest/gtest.h>

#include <string>

#include "fault_support.h"
#include "screens_e2e_support.h"
#include "tests/support/program_under_test.h"

namespace dulk::e2e {
namespace {

const std::string kDulk = shellQuoted(::dulk::test::programUnderTest());
const std::string kSession = "printf '6\\r100\\r\\r-1\\r' | ";

TEST(ClosedDescriptors, AClosedOutputOrErrorLeavesTheRecordingItsOwnFile) {
  const struct {
    const char* redirect;
    bool screensShown;
  } cases[] = {{">&-", false}, {"2>&-", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.redirect);
    ScratchDir dir;
    const std::string wav = dir.file("take.wav");
    const ShellOutcome o = runShell(
        kSession + kDulk + " --sound=none --record=" + shellQuoted(wav) + " " + c.redirect);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.find("Dulk") != std::string::npos, c.screensShown) << o.out;
    WavSizes sizes;
    EXPECT_TRUE(wavAgreesWithItsSize(wav, &sizes));
    EXPECT_GT(sizes.frames(), 0u);
  }
}

TEST(ClosedDescriptors, AClosedInputOnATerminalIsTheEndOfInput) {
  Session s("/bin/sh", {"-c", "exec " + kDulk + " --sound=none <&-"}, {});
  EXPECT_EQ(s.waitForExit(), ExitStatus::exited(0));
  EXPECT_TRUE(s.terminalRestored());
}

TEST(LostOutput, AReaderThatWentAwayOrAFullDeviceEndsWithOneLineAndStatus1) {
  const struct {
    const char* name;
    std::string keys;     // the command that feeds the program
    std::string output;   // where its standard output goes
    std::string message;  // its standard error
  } cases[] = {
      {"a pipe whose reader left (EPIPE)", "yes 6 | tr '\\n' '\\r' | ", "| head -c 100 >/dev/null",
       "dulk: cannot write the screen: Broken pipe\n"},
      {"a full device (ENOSPC)", kSession, ">/dev/full",
       "dulk: cannot write the screen: No space left on device\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string wav = dir.file("take.wav");
    const std::string err = dir.file("err");
    const std::string status = dir.file("status");
    // timeout: a program that never noticed would show as 124.
    const ShellOutcome o = runShell(
        c.keys + "{ timeout 60 " + kDulk + " --sound=none --record=" + shellQuoted(wav) + " 2>" +
        shellQuoted(err) + "; echo $? >" + shellQuoted(status) + "; } " + c.output);
    EXPECT_EQ(readWhole(status), "1\n");
    EXPECT_EQ(readWhole(err), c.message);
    EXPECT_TRUE(wavAgreesWithItsSize(wav));
  }
}

}  // namespace
}  // namespace dulk::e2e
