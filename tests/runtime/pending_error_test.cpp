/*
 * Feeds fault flags and operations to recordFault and reads the result back through number() and
 * pending(). A table maps single and combined faults to error numbers, and a sequence on one
 * object shows that a number stays until clear().
 */
#include "runtime/pending_error.h"

#include <gtest/gtest.h>

namespace dulk {
namespace {

FaultFlags flags(bool invalid, bool divideByZero, bool overflow) {
  FaultFlags f;
  f.invalid = invalid;
  f.divideByZero = divideByZero;
  f.overflow = overflow;
  return f;
}

TEST(PendingError, ErrorNumberOfEachFaultAndOperation) {
  struct Case {
    const char* name;
    FaultFlags flags;
    FaultOp op;
    uint16_t expected;
  };
  // In these rows the operation changes the number for an invalid fault only: 6, 11 or 5. Overflow
  // gives 6 in all three operations, and division by zero gives 11 under both kDivision and
  // kOther.
  const Case cases[] = {
      {"invalid in integer conversion", flags(true, false, false), FaultOp::kIntegerConversion, 6},
      {"invalid in division", flags(true, false, false), FaultOp::kDivision, 11},
      {"invalid elsewhere", flags(true, false, false), FaultOp::kOther, 5},
      {"division by zero", flags(false, true, false), FaultOp::kDivision, 11},
      {"overflow in division", flags(false, false, true), FaultOp::kDivision, 6},
      {"overflow elsewhere", flags(false, false, true), FaultOp::kOther, 6},
      {"overflow in integer conversion", flags(false, false, true), FaultOp::kIntegerConversion, 6},
      // One operation raising several: invalid, then division by zero, then overflow.
      {"invalid and overflow", flags(true, false, true), FaultOp::kOther, 5},
      {"invalid and division by zero", flags(true, true, false), FaultOp::kOther, 5},
      {"division by zero and overflow", flags(false, true, true), FaultOp::kOther, 11},
      {"no fault", flags(false, false, false), FaultOp::kOther, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a fresh object, because the first number recorded would otherwise hide those
    // of later rows.
    PendingError pending;
    pending.recordFault(c.flags, c.op);
    EXPECT_EQ(pending.number(), c.expected);
    EXPECT_EQ(pending.pending(), c.expected != 0);
  }
}

TEST(PendingError, FirstFaultWinsUntilCleared) {
  PendingError pending;
  pending.recordFault(flags(false, true, false), FaultOp::kDivision);
  pending.recordFault(flags(false, false, true), FaultOp::kOther);
  // Alone this fault would give 5 and the one before it 6, so 11 can only come from the first
  // call.
  pending.recordFault(flags(true, false, false), FaultOp::kOther);
  EXPECT_EQ(pending.number(), 11);

  pending.clear();
  EXPECT_FALSE(pending.pending());
  pending.recordFault(flags(false, false, true), FaultOp::kOther);
  EXPECT_EQ(pending.number(), 6);
}

}  // namespace
}  // namespace dulk
