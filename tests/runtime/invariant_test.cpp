#include "runtime/invariant.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "runtime/diagnostics.h"

namespace dulk {
namespace {

TEST(Invariant, AFailedCheckThrowsInTestsWithWhatAndWhere) {
  int evaluated = 0;
  EXPECT_NO_THROW(DULK_CHECK(++evaluated == 1, "holds"));
  EXPECT_EQ(evaluated, 1);
  try {
    // The increment makes this 2 == 1, which fails; the final count of 2 shows one evaluation per
    // check.
    DULK_CHECK(++evaluated == 1, "the second evaluation");
    FAIL() << "no throw";
  } catch (const InvariantFailure& e) {
    EXPECT_EQ(std::string(e.what()).rfind("the second evaluation (", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("invariant_test.cpp:"), std::string::npos) << e.what();
  }
  EXPECT_EQ(evaluated, 2);
}

TEST(InvariantDeathTest, TheProgramAbortsWithAClearMessage) {
  EXPECT_DEATH(abortOnInvariant("the ring is full", "ring.cpp", 12),
               "dulk: internal error: the ring is full \\(ring.cpp:12\\)");
}

// The audio device points fd 2 at /dev/null while the audio libraries open a
// device; the message of a check that fails then still reaches standard error.
[[noreturn]] void abortWhileFd2PointsAtDevNull() {
  keepDiagnosticsDescriptor();
  const int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, STDERR_FILENO) != STDERR_FILENO) std::_Exit(3);
  abortOnInvariant("the ring is full", "ring.cpp", 1204);
}

TEST(InvariantDeathTest, TheMessageReachesStandardErrorWhileFd2PointsElsewhere) {
  EXPECT_DEATH(abortWhileFd2PointsAtDevNull(),
               "dulk: internal error: the ring is full \\(ring.cpp:1204\\)");
}

}  // namespace
}  // namespace dulk
