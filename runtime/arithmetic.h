// The arithmetic layer: every computation, store and comparison of the screens
// goes through it. Values are held in the extended format (Extended, a 64-bit
// significand, done in software) and rounded to nearest, ties to even, only when
// stored. Each operation returns its faults with its result; invalid operation,
// division by zero and overflow are recorded in the PendingError, underflow and
// inexact results pass silently. The statement runs on after a fault; the value
// returned then is never used.
// When one operation raises several faults, invalid counts first, then division
// by zero, then overflow (PendingError::recordFault).
#pragma once

#include <cstdint>

#include "number/extended.h"
#include "runtime/pending_error.h"

namespace dulk {

class Arithmetic {
 public:
  explicit Arithmetic(PendingError& pending) : pending_(pending) {}

  Extended add(Extended a, Extended b);
  Extended multiply(Extended a, Extended b);
  Extended divide(Extended a, Extended b);
  // Of a single-precision argument, in radians: the binary64 sine or tangent of
  // x, which the extended format holds exactly. An infinity is an invalid
  // operation (error 5 pending).
  Extended sine(float x);
  Extended tangent(float x);

  // Stores, rounding to nearest with ties to even. A rounded magnitude beyond
  // the type's largest finite value is an overflow (error 6 pending); so is an
  // infinity, and a NaN is an invalid operation (error 5 pending). Either can only
  // come from an earlier fault, whose error is already pending and stays.
  float storeSingle(Extended v);
  double storeDouble(Extended v);
  // Rounds to the nearest integer, ties to even; outside -32768..32767 is an
  // invalid integer conversion (error 6 pending) and the result is -32768.
  int16_t storeInt16(Extended v);

  // Comparisons in the extended format; a NaN operand (also for equal) is an
  // invalid operation (error 5 pending) and the comparison is false.
  bool less(Extended a, Extended b);
  bool greater(Extended a, Extended b);
  bool lessEqual(Extended a, Extended b);
  bool greaterEqual(Extended a, Extended b);
  bool equal(Extended a, Extended b);

 private:
  // Records the faults of one operation.
  void record(ExtendedFlags flags, FaultOp op);
  template <typename T>
  T recorded(Flagged<T> result, FaultOp op) {
    record(result.flags, op);
    return result.value;
  }
  Ordering compared(Extended a, Extended b);

  PendingError& pending_;
};

}  // namespace dulk
