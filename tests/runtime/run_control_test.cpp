/*
 * Checks how RunControl ends a program, using a fake that logs each sound and report call in
 * order. Every log entry carries the pending error number at that moment, so one list comparison
 * covers both the order of calls and the time at which the error is cleared. The ending itself
 * arrives as a ProgramEnd exception.
 */
#include "runtime/run_control.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace dulk {
namespace {

// Records each call with the pending error number seen at that moment.
class FakeEndServices : public EndServices {
 public:
  explicit FakeEndServices(const PendingError& pending) : pending_(pending) {}
  void waitForQueuedSound() override { log("wait"); }
  void finishSound() override { log("finish"); }
  void startReport() override { log("start report"); }
  void writeReportText(std::string_view text) override {
    log("write \"" + std::string(text) + "\"");
  }
  std::vector<std::string> calls;

 private:
  void log(const std::string& what) {
    calls.push_back(what + " (pending " + std::to_string(pending_.number()) + ")");
  }
  const PendingError& pending_;
};

class RunControlTest : public ::testing::Test {
 protected:
  void recordDivisionByZero() {
    FaultFlags f;
    f.divideByZero = true;
    pending.recordFault(f, FaultOp::kDivision);
  }

  // Declaration order matters: services keeps a reference to pending, and control is built from
  // both.
  PendingError pending;
  FakeEndServices services{pending};
  RunControl control{pending, services};
};

TEST_F(RunControlTest, CheckWithoutPendingErrorDoesNothing) {
  control.checkPendingError(17);
  EXPECT_TRUE(services.calls.empty());
}

TEST_F(RunControlTest, CheckReportsPendingErrorAfterSoundThenEnds) {
  recordDivisionByZero();
  EXPECT_THROW(control.checkPendingError(4242), ProgramEnd);
  // The number is still 11 through the last piece of text and 0 at finish, so the error must be
  // cleared after the report and before the sound is finished.
  const std::vector<std::string> expected = {
      "wait (pending 11)",
      "start report (pending 11)",
      "write \"Error\" (pending 11)",
      "write \" 11\" (pending 11)",
      "write \" at pgm-ctr:\" (pending 11)",
      "write \" 4242\" (pending 11)",
      "finish (pending 0)",
  };
  EXPECT_EQ(services.calls, expected);
  EXPECT_FALSE(pending.pending());
}

TEST_F(RunControlTest, RaiseErrorReportsItsOwnNumberAndLocation) {
  // The location is the largest 32-bit unsigned value; printed as signed it would read -1. The
  // number 5 is passed in directly, so pending stays 0 throughout.
  EXPECT_THROW(control.raiseError(5, 4294967295u), ProgramEnd);
  const std::vector<std::string> expected = {
      "wait (pending 0)",
      "start report (pending 0)",
      "write \"Error\" (pending 0)",
      "write \" 5\" (pending 0)",
      "write \" at pgm-ctr:\" (pending 0)",
      "write \" 4294967295\" (pending 0)",
      "finish (pending 0)",
  };
  EXPECT_EQ(services.calls, expected);
}

TEST_F(RunControlTest, EndProgramFinishesSoundWithoutReport) {
  EXPECT_THROW(control.endProgram(), ProgramEnd);
  const std::vector<std::string> expected = {"finish (pending 0)"};
  EXPECT_EQ(services.calls, expected);
}

}  // namespace
}  // namespace dulk
