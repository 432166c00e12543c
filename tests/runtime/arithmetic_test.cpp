#include "runtime/arithmetic.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>

namespace dulk {
namespace {

const Extended kInf = Extended::infinity();
const Extended kNaN = Extended::defaultNaN();
// 2^13300 and 2^-13300: beyond the binary64 range, well inside the extended one.
const Extended kHuge = Extended::fromScaled(false, 1, 13300).value;
const Extended kTiny = Extended::fromScaled(false, 1, -13300).value;
const Extended kLargest = Extended::fromBits(0x7FFE, ~uint64_t{0});
// The largest single plus half its unit in the last place (2^103), and just under that.
const Extended kSingleMaxAndHalf = Extended::fromScaled(false, (uint64_t{1} << 25) - 1, 103).value;
const Extended kSingleMaxAndNearlyHalf =
    Extended::fromScaled(false, (((uint64_t{1} << 25) - 1) << 23) - 1, 80).value;

Extended scaled(int exponent) { return Extended::fromScaled(false, 1, exponent).value; }

class ArithmeticTest : public ::testing::Test {
 protected:
  PendingError pending;
  Arithmetic arith{pending};
};

// Every operand is a constant the compiler could fold; the faults must still be
// raised by the operation at run time and read from the flags.
TEST_F(ArithmeticTest, FaultsOfEachKindGiveTheirErrorNumber) {
  struct Case {
    const char* name;
    std::function<void(Arithmetic&)> op;
    uint16_t expected;
  };
  const Case cases[] = {
      {"1 / 0", [](Arithmetic& a) { a.divide(1, 0); }, 11},
      {"-1 / 0", [](Arithmetic& a) { a.divide(-1, 0); }, 11},
      {"0 / 0", [](Arithmetic& a) { a.divide(0, 0); }, 11},
      {"inf / inf", [](Arithmetic& a) { a.divide(kInf, kInf); }, 11},
      {"huge / tiny", [](Arithmetic& a) { a.divide(kHuge, kTiny); }, 6},
      {"huge * huge", [](Arithmetic& a) { a.multiply(kHuge, kHuge); }, 6},
      {"0 * inf", [](Arithmetic& a) { a.multiply(0, kInf); }, 5},
      {"max + max", [](Arithmetic& a) { a.add(kLargest, kLargest); }, 6},
      {"inf + -inf", [](Arithmetic& a) { a.add(kInf, kInf.negated()); }, 5},
      {"sin inf", [](Arithmetic& a) { a.sine(HUGE_VALF); }, 5},
      {"tan -inf", [](Arithmetic& a) { a.tangent(-HUGE_VALF); }, 5},
      {"single 1e39", [](Arithmetic& a) { a.storeSingle(1e39); }, 6},
      {"single -1e39", [](Arithmetic& a) { a.storeSingle(-1e39); }, 6},
      // Half a unit above the largest single is a tie that rounds to even, up.
      {"single max + half ulp", [](Arithmetic& a) { a.storeSingle(kSingleMaxAndHalf); }, 6},
      {"single inf", [](Arithmetic& a) { a.storeSingle(kInf); }, 6},
      {"single NaN", [](Arithmetic& a) { a.storeSingle(kNaN); }, 5},
      {"double 2^1024", [](Arithmetic& a) { a.storeDouble(scaled(1024)); }, 6},
      {"double -inf", [](Arithmetic& a) { a.storeDouble(kInf.negated()); }, 6},
      {"int16 40000", [](Arithmetic& a) { a.storeInt16(40000); }, 6},
      {"int16 32767.5", [](Arithmetic& a) { a.storeInt16(32767.5); }, 6},
      {"int16 -32769", [](Arithmetic& a) { a.storeInt16(-32769); }, 6},
      {"int16 huge", [](Arithmetic& a) { a.storeInt16(kHuge); }, 6},
      {"int16 inf", [](Arithmetic& a) { a.storeInt16(kInf); }, 6},
      {"int16 NaN", [](Arithmetic& a) { a.storeInt16(kNaN); }, 6},
      {"NaN < 1", [](Arithmetic& a) { a.less(kNaN, 1); }, 5},
      {"1 > NaN", [](Arithmetic& a) { a.greater(1, kNaN); }, 5},
      {"NaN <= NaN", [](Arithmetic& a) { a.lessEqual(kNaN, kNaN); }, 5},
      {"NaN >= 0", [](Arithmetic& a) { a.greaterEqual(kNaN, 0); }, 5},
      {"NaN = NaN", [](Arithmetic& a) { a.equal(kNaN, kNaN); }, 5},
      // Not faults: inexact, underflow, subnormal results, values that round to the largest.
      {"1 / 3", [](Arithmetic& a) { a.divide(1, 3); }, 0},
      {"tiny * tiny", [](Arithmetic& a) { a.multiply(kTiny, kTiny); }, 0},
      {"single 3.4028235e38", [](Arithmetic& a) { a.storeSingle(3.4028235e38); }, 0},
      {"single max + just under half ulp",
       [](Arithmetic& a) { a.storeSingle(kSingleMaxAndNearlyHalf); }, 0},
      {"single 1e-50", [](Arithmetic& a) { a.storeSingle(1e-50); }, 0},
      {"double 1e39", [](Arithmetic& a) { a.storeDouble(1e39); }, 0},
      {"double 2^-1100", [](Arithmetic& a) { a.storeDouble(scaled(-1100)); }, 0},
      {"int16 -32768.5", [](Arithmetic& a) { a.storeInt16(-32768.5); }, 0},
      {"inf > 1", [](Arithmetic& a) { a.greater(kInf, 1); }, 0},
      {"sin of the largest single", [](Arithmetic& a) { a.sine(FLT_MAX); }, 0},
      {"tan of -0", [](Arithmetic& a) { a.tangent(-0.0f); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pending.clear();
    c.op(arith);
    EXPECT_EQ(pending.number(), c.expected);
  }
}

TEST_F(ArithmeticTest, FirstFaultOfAStatementWins) {
  arith.divide(1, 0);
  arith.multiply(kHuge, kHuge);
  EXPECT_EQ(pending.number(), 11);

  pending.clear();
  arith.multiply(kHuge, kHuge);
  arith.divide(1, 0);
  EXPECT_EQ(pending.number(), 6);
}

TEST_F(ArithmeticTest, DivisionByZeroThenComputingOnStillReports11) {
  // 2.825 x (100 / 0), stored as single: the store of the infinity comes second.
  const Extended q = arith.divide(100, 0);
  const float r = arith.storeSingle(arith.multiply(2.825f, q));
  EXPECT_TRUE(std::isinf(r));
  EXPECT_EQ(pending.number(), 11);
}

TEST_F(ArithmeticTest, IntegerStoreRoundsToNearestEven) {
  struct Case {
    double in;
    int16_t out;
  };
  const Case cases[] = {
      {2.5, 2},           {3.5, 4},         {-2.5, -2},         {9.5, 10}, {8.5, 8},  {10.49, 10},
      {-32768.5, -32768}, {32767.4, 32767}, {-32768.0, -32768}, {0.5, 0},  {-0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(arith.storeInt16(c.in), c.out);
    EXPECT_FALSE(pending.pending());
  }
}

TEST_F(ArithmeticTest, OperationsKeepTheExtendedFormat) {
  // 1 + 2^-63 exists only in the 64-bit significand; 1 + 2^-64 is a tie that
  // rounds to the even 1, 1 + 3 x 2^-65 rounds up.
  const Extended sum = arith.add(1, scaled(-63));
  EXPECT_EQ(sum, Extended::fromBits(0x3FFF, (uint64_t{1} << 63) | 1));
  EXPECT_EQ(arith.add(1, scaled(-64)), Extended(1));
  EXPECT_EQ(arith.add(1, Extended::fromScaled(false, 3, -65).value), sum);
  EXPECT_TRUE(arith.greater(sum, 1));
  EXPECT_TRUE(arith.less(1, sum));
  EXPECT_FALSE(arith.equal(sum, 1));
  EXPECT_TRUE(arith.lessEqual(sum, sum));
  EXPECT_TRUE(arith.greaterEqual(sum, sum));
  EXPECT_EQ(arith.divide(1, 3), Extended::fromBits(0x3FFD, 0xAAAAAAAAAAAAAAABu));
  EXPECT_EQ(arith.storeDouble(sum), 1.0);
  EXPECT_FALSE(pending.pending());
}

TEST_F(ArithmeticTest, SingleStoreRoundsOnceToNearestEven) {
  // The largest single's neighbourhood and a tie between two singles.
  EXPECT_EQ(arith.storeSingle(3.4028235e38), FLT_MAX);
  EXPECT_EQ(arith.storeSingle(1.0 + 0x1p-24), 1.0f);  // tie, to even
  const Extended justAbove = arith.add(1.0 + 0x1p-24, 0x1p-60);
  EXPECT_EQ(arith.storeSingle(justAbove), 1.0f + 0x1p-23f);
  EXPECT_EQ(arith.storeSingle(0x1p-149), std::numeric_limits<float>::denorm_min());
  // Half the smallest subnormal is a tie that rounds to zero; a little more rounds up.
  EXPECT_EQ(arith.storeSingle(0x1p-150), 0.0f);
  EXPECT_EQ(arith.storeSingle(arith.add(0x1p-150, 0x1p-200)),
            std::numeric_limits<float>::denorm_min());
  EXPECT_FALSE(pending.pending());
}

}  // namespace
}  // namespace dulk
