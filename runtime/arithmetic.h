// The arithmetic layer: every computation, store and comparison of the screens
// goes through it. Values are held in the x87 extended format (long double,
// 64-bit significand) and rounded to nearest, ties to even, only when stored.
// Each operation clears the floating-point exception flags, runs with its
// operands out of the compiler's sight (so it is neither folded nor moved), tests
// the flags afterwards and records invalid operation, division by zero and
// overflow in the PendingError. Underflow and inexact results pass silently.
// After a fault the environment is reset and the statement runs on; the value
// returned then is whatever the hardware produced and is never used.
// When one operation raises several faults, invalid counts first, then division
// by zero, then overflow (PendingError::recordFault).
#pragma once

#include <cstdint>
#include <limits>

#include "runtime/pending_error.h"

namespace dulk {

static_assert(std::numeric_limits<long double>::digits == 64,
              "the extended format with a 64-bit significand is required");

// Sets the arithmetic environment: round to nearest, ties to even; the x87 unit
// at its full 64-bit significand; every exception masked, so that faults only
// raise flags; no flag raised. Done at start-up and after every fault.
void setArithmeticEnvironment();

class Arithmetic {
 public:
  explicit Arithmetic(PendingError& pending) : pending_(pending) {}

  long double add(long double a, long double b);
  long double multiply(long double a, long double b);
  long double divide(long double a, long double b);
  long double sine(long double x);     // radians, extended precision
  long double tangent(long double x);  // radians, extended precision

  // Stores, rounding to nearest with ties to even. A rounded magnitude beyond
  // the type's largest finite value is an overflow (error 6 pending); so is an
  // infinity, and a NaN is an invalid operation (error 5 pending). Either can only
  // come from an earlier fault, whose error is already pending and stays.
  float storeSingle(long double v);
  double storeDouble(long double v);
  // Rounds to the nearest integer, ties to even; outside -32768..32767 is an
  // invalid integer conversion (error 6 pending) and the result is -32768.
  int16_t storeInt16(long double v);

  // Comparisons in extended precision; a NaN operand (also for equal) is an
  // invalid operation (error 5 pending) and the comparison is false.
  bool less(long double a, long double b);
  bool greater(long double a, long double b);
  bool lessEqual(long double a, long double b);
  bool greaterEqual(long double a, long double b);
  bool equal(long double a, long double b);

 private:
  enum class Relation { kLess, kGreater, kLessEqual, kGreaterEqual, kEqual };
  bool compare(long double a, long double b, Relation relation);
  // Tests the flags raised since the operation began, adds the faults found by
  // the operation itself, records them and clears the flags.
  void endOperation(FaultOp op, FaultFlags found);

  PendingError& pending_;
};

}  // namespace dulk
