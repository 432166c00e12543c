#include "runtime/arithmetic.h"

#include <cmath>

namespace dulk {

void Arithmetic::record(ExtendedFlags flags, FaultOp op) {
  if (flags.any()) pending_.recordFault(flags, op);
}

Extended Arithmetic::add(Extended a, Extended b) {
  return recorded(dulk::add(a, b), FaultOp::kOther);
}

Extended Arithmetic::multiply(Extended a, Extended b) {
  return recorded(dulk::multiply(a, b), FaultOp::kOther);
}

Extended Arithmetic::divide(Extended a, Extended b) {
  return recorded(dulk::divide(a, b), FaultOp::kDivision);
}

namespace {

// The binary64 function of a single-precision argument, widened exactly. Only an
// infinity has no sine or tangent; a NaN, which only an earlier fault can have
// made, passes through.
Flagged<Extended> ofSingle(float x, double (*function)(double)) {
  if (std::isinf(x)) return {Extended::defaultNaN(), {true, false, false}};
  if (std::isnan(x)) return {Extended(x), {}};
  return {Extended(function(static_cast<double>(x))), {}};
}

double sineOf(double x) { return std::sin(x); }
double tangentOf(double x) { return std::tan(x); }

// A value that is not finite has no place in a binary32 or binary64 variable:
// an infinity is an overflow, a NaN an invalid operation. The conversion itself
// passes both through.
template <typename T>
Flagged<T> checkedStore(Extended v, Flagged<T> stored) {
  stored.flags.invalid = stored.flags.invalid || v.isNaN();
  stored.flags.overflow = stored.flags.overflow || v.isInfinity();
  return stored;
}

}  // namespace

Extended Arithmetic::sine(float x) { return recorded(ofSingle(x, sineOf), FaultOp::kOther); }

Extended Arithmetic::tangent(float x) { return recorded(ofSingle(x, tangentOf), FaultOp::kOther); }

float Arithmetic::storeSingle(Extended v) {
  return recorded(checkedStore(v, toSingle(v)), FaultOp::kOther);
}

double Arithmetic::storeDouble(Extended v) {
  return recorded(checkedStore(v, toDouble(v)), FaultOp::kOther);
}

int16_t Arithmetic::storeInt16(Extended v) {
  return recorded(toInt16(v), FaultOp::kIntegerConversion);
}

Ordering Arithmetic::compared(Extended a, Extended b) {
  const Ordering o = compare(a, b);
  ExtendedFlags flags;
  flags.invalid = o == Ordering::kUnordered;
  record(flags, FaultOp::kOther);
  return o;
}

bool Arithmetic::less(Extended a, Extended b) { return compared(a, b) == Ordering::kLess; }
bool Arithmetic::greater(Extended a, Extended b) { return compared(a, b) == Ordering::kGreater; }
bool Arithmetic::lessEqual(Extended a, Extended b) {
  const Ordering o = compared(a, b);
  return o == Ordering::kLess || o == Ordering::kEqual;
}
bool Arithmetic::greaterEqual(Extended a, Extended b) {
  const Ordering o = compared(a, b);
  return o == Ordering::kGreater || o == Ordering::kEqual;
}
bool Arithmetic::equal(Extended a, Extended b) { return compared(a, b) == Ordering::kEqual; }

}  // namespace dulk
