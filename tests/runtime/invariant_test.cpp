/*
 * Checks that a failed DULK_CHECK throws InvariantFailure with its text and place, and that
 * abortOnInvariant ends the process with both on stderr.
 */
#include "runtime/invariant.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace dulk
