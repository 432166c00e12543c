#include "runtime/arithmetic.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>

namespace dulk {
namespace {

constexpr long double kInf = std::numeric_limits<long double>::infinity();
constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();

class ArithmeticTest : public ::testing::Test {
 protected:
  void SetUp() override { setArithmeticEnvironment(); }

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
      {"1e4000 / 1e-4000", [](Arithmetic& a) { a.divide(1e4000L, 1e-4000L); }, 6},
      {"1e4000 * 1e4000", [](Arithmetic& a) { a.multiply(1e4000L, 1e4000L); }, 6},
      {"0 * inf", [](Arithmetic& a) { a.multiply(0, kInf); }, 5},
      {"max + max", [](Arithmetic& a) { a.add(LDBL_MAX, LDBL_MAX); }, 6},
      {"inf + -inf", [](Arithmetic& a) { a.add(kInf, -kInf); }, 5},
      {"sin inf", [](Arithmetic& a) { a.sine(kInf); }, 5},
      {"tan -inf", [](Arithmetic& a) { a.tangent(-kInf); }, 5},
      {"single 1e39", [](Arithmetic& a) { a.storeSingle(1e39L); }, 6},
      {"single -1e39", [](Arithmetic& a) { a.storeSingle(-1e39L); }, 6},
      // Half a unit above the largest single is a tie that rounds to even, up.
      {"single max + half ulp", [](Arithmetic& a) { a.storeSingle(FLT_MAX + 0x1p103L); }, 6},
      {"single inf", [](Arithmetic& a) { a.storeSingle(kInf); }, 6},
      {"single NaN", [](Arithmetic& a) { a.storeSingle(kNaN); }, 5},
      {"double 1e400", [](Arithmetic& a) { a.storeDouble(1e400L); }, 6},
      {"double -inf", [](Arithmetic& a) { a.storeDouble(-kInf); }, 6},
      {"int16 40000", [](Arithmetic& a) { a.storeInt16(40000); }, 6},
      {"int16 32767.5", [](Arithmetic& a) { a.storeInt16(32767.5L); }, 6},
      {"int16 -32769", [](Arithmetic& a) { a.storeInt16(-32769); }, 6},
      {"int16 1e4000", [](Arithmetic& a) { a.storeInt16(1e4000L); }, 6},
      {"int16 NaN", [](Arithmetic& a) { a.storeInt16(kNaN); }, 6},
      {"NaN < 1", [](Arithmetic& a) { a.less(kNaN, 1); }, 5},
      {"1 > NaN", [](Arithmetic& a) { a.greater(1, kNaN); }, 5},
      {"NaN <= NaN", [](Arithmetic& a) { a.lessEqual(kNaN, kNaN); }, 5},
      {"NaN >= 0", [](Arithmetic& a) { a.greaterEqual(kNaN, 0); }, 5},
      {"NaN = NaN", [](Arithmetic& a) { a.equal(kNaN, kNaN); }, 5},
      // Not faults: inexact, underflow, subnormal results, values that round to the largest.
      {"1 / 3", [](Arithmetic& a) { a.divide(1, 3); }, 0},
      {"1e-4000 * 1e-4000", [](Arithmetic& a) { a.multiply(1e-4000L, 1e-4000L); }, 0},
      {"single 3.4028235e38", [](Arithmetic& a) { a.storeSingle(3.4028235e38L); }, 0},
      {"single max + just under half ulp",
       [](Arithmetic& a) { a.storeSingle(FLT_MAX + 0x1p103L - 0x1p80L); }, 0},
      {"single 1e-50", [](Arithmetic& a) { a.storeSingle(1e-50L); }, 0},
      {"double 1e39", [](Arithmetic& a) { a.storeDouble(1e39L); }, 0},
      {"double 1e-400", [](Arithmetic& a) { a.storeDouble(1e-400L); }, 0},
      {"int16 -32768.5", [](Arithmetic& a) { a.storeInt16(-32768.5L); }, 0},
      {"inf > 1", [](Arithmetic& a) { a.greater(kInf, 1); }, 0},
      {"sin 1e4000", [](Arithmetic& a) { a.sine(1e4000L); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pending.clear();
    c.op(arith);
    EXPECT_EQ(pending.number(), c.expected);
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0) << "flags left raised";
  }
}

TEST_F(ArithmeticTest, FirstFaultOfAStatementWins) {
  arith.divide(1, 0);
  arith.multiply(1e4000L, 1e4000L);
  EXPECT_EQ(pending.number(), 11);

  pending.clear();
  arith.multiply(1e4000L, 1e4000L);
  arith.divide(1, 0);
  EXPECT_EQ(pending.number(), 6);
}

TEST_F(ArithmeticTest, DivisionByZeroThenComputingOnStillReports11) {
  // 2.825 x (100 / 0), stored as single: the store of the infinity comes second.
  const long double q = arith.divide(100, 0);
  const float r = arith.storeSingle(arith.multiply(2.825f, q));
  EXPECT_TRUE(std::isinf(r));
  EXPECT_EQ(pending.number(), 11);
}

TEST_F(ArithmeticTest, FlagsRaisedBeforeAnOperationAreNotItsFaults) {
  std::feraiseexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  EXPECT_EQ(arith.add(1, 2), 3);
  EXPECT_FALSE(pending.pending());
}

TEST_F(ArithmeticTest, FaultResetsTheEnvironment) {
  std::fesetround(FE_UPWARD);
  arith.divide(1, 0);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  // The x87 precision control is back at the 64-bit significand (bits 8 and 9 set).
  uint16_t control = 0;
  asm volatile("fnstcw %0" : "=m"(control));
  EXPECT_EQ(control & 0x300, 0x300);
}

TEST_F(ArithmeticTest, IntegerStoreRoundsToNearestEven) {
  struct Case {
    long double in;
    int16_t out;
  };
  const Case cases[] = {
      {2.5L, 2},           {3.5L, 4},    {-2.5L, -2},         {9.5L, 10},
      {8.5L, 8},           {10.49L, 10}, {-32768.5L, -32768}, {32767.4L, 32767},
      {-32768.0L, -32768}, {0.5L, 0},    {-0.0L, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<double>(c.in));
    EXPECT_EQ(arith.storeInt16(c.in), c.out);
    EXPECT_FALSE(pending.pending());
  }
}

TEST_F(ArithmeticTest, OperationsKeepTheExtendedFormat) {
  // 1 + 2^-63 exists only in the 64-bit significand.
  const long double tiny = 0x1p-63L;
  const long double sum = arith.add(1, tiny);
  EXPECT_TRUE(arith.greater(sum, 1));
  EXPECT_TRUE(arith.less(1, sum));
  EXPECT_FALSE(arith.equal(sum, 1));
  EXPECT_TRUE(arith.lessEqual(sum, sum));
  EXPECT_TRUE(arith.greaterEqual(sum, sum));
  EXPECT_EQ(arith.divide(100, 3), 100.0L / 3.0L);
  EXPECT_EQ(arith.storeDouble(sum), 1.0);
  EXPECT_FALSE(pending.pending());
}

TEST_F(ArithmeticTest, SingleStoreRoundsOnceToNearestEven) {
  // The largest single's neighbourhood and a tie between two singles.
  EXPECT_EQ(arith.storeSingle(3.4028235e38L), FLT_MAX);
  EXPECT_EQ(arith.storeSingle(1.0L + 0x1p-24L), 1.0f);                        // tie, to even
  EXPECT_EQ(arith.storeSingle(1.0L + 0x1p-24L + 0x1p-60L), 1.0f + 0x1p-23f);  // just above
  EXPECT_EQ(arith.storeSingle(0x1p-149L), std::numeric_limits<float>::denorm_min());
  EXPECT_FALSE(pending.pending());
}

}  // namespace
}  // namespace dulk
