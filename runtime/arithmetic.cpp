#include "runtime/arithmetic.h"

#include <cfenv>
#include <cmath>

namespace dulk {

// How the operations stay where they are written: each operand is copied into a
// volatile local and the result is written to a volatile local before the flags
// are tested. The compiler must load the operands after the flags were cleared
// (a call it cannot see into), cannot fold the operation on values it does not
// know, and must have stored the result before the call that tests the flags.

namespace {

constexpr int kFaultFlags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

void beginOperation() { std::feclearexcept(FE_ALL_EXCEPT); }

}  // namespace

void setArithmeticEnvironment() {
  // Round to nearest, 64-bit significand on the x87 unit, every exception masked
  // (faults are read from the flags, never trapped), and no flags raised.
  std::fesetenv(FE_DFL_ENV);
  std::feclearexcept(FE_ALL_EXCEPT);
}

void Arithmetic::endOperation(FaultOp op, FaultFlags found) {
  const int raised = std::fetestexcept(kFaultFlags);
  found.invalid = found.invalid || (raised & FE_INVALID) != 0;
  found.divideByZero = found.divideByZero || (raised & FE_DIVBYZERO) != 0;
  found.overflow = found.overflow || (raised & FE_OVERFLOW) != 0;
  if (found.any()) {
    pending_.recordFault(found, op);
    setArithmeticEnvironment();
  } else {
    std::feclearexcept(FE_ALL_EXCEPT);
  }
}

long double Arithmetic::add(long double a, long double b) {
  beginOperation();
  volatile long double x = a;
  volatile long double y = b;
  volatile long double r = x + y;
  endOperation(FaultOp::kOther, {});
  return r;
}

long double Arithmetic::multiply(long double a, long double b) {
  beginOperation();
  volatile long double x = a;
  volatile long double y = b;
  volatile long double r = x * y;
  endOperation(FaultOp::kOther, {});
  return r;
}

long double Arithmetic::divide(long double a, long double b) {
  beginOperation();
  volatile long double x = a;
  volatile long double y = b;
  volatile long double r = x / y;
  endOperation(FaultOp::kDivision, {});
  return r;
}

long double Arithmetic::sine(long double x) {
  beginOperation();
  volatile long double v = x;
  volatile long double r = sinl(v);
  endOperation(FaultOp::kOther, {});
  return r;
}

long double Arithmetic::tangent(long double x) {
  beginOperation();
  volatile long double v = x;
  volatile long double r = tanl(v);
  endOperation(FaultOp::kOther, {});
  return r;
}

namespace {

// A value that is not finite has no place in a binary32 or binary64 variable:
// an infinity is an overflow, a NaN an invalid operation. The conversion itself
// passes both through without a flag.
FaultFlags nonFiniteStore(long double v) {
  FaultFlags f;
  f.invalid = std::isnan(v);
  f.overflow = std::isinf(v);
  return f;
}

}  // namespace

float Arithmetic::storeSingle(long double v) {
  beginOperation();
  volatile long double x = v;
  volatile float r = static_cast<float>(x);
  endOperation(FaultOp::kOther, nonFiniteStore(x));
  return r;
}

double Arithmetic::storeDouble(long double v) {
  beginOperation();
  volatile long double x = v;
  volatile double r = static_cast<double>(x);
  endOperation(FaultOp::kOther, nonFiniteStore(x));
  return r;
}

int16_t Arithmetic::storeInt16(long double v) {
  beginOperation();
  volatile long double x = v;
  // nearbyintl rounds in the current mode (to nearest, ties to even) without
  // raising inexact; an infinity or a NaN fails the range test.
  volatile long double r = nearbyintl(x);
  const long double rounded = r;
  FaultFlags found;
  found.invalid = !(rounded >= -32768.0L && rounded <= 32767.0L);
  volatile int16_t result = found.invalid ? INT16_MIN : static_cast<int16_t>(rounded);
  endOperation(FaultOp::kIntegerConversion, found);
  return result;
}

bool Arithmetic::compare(long double a, long double b, Relation relation) {
  beginOperation();
  volatile long double x = a;
  volatile long double y = b;
  const long double u = x;
  const long double w = y;
  FaultFlags found;
  found.invalid = std::isunordered(u, w);
  bool r = false;
  switch (relation) {
    case Relation::kLess:
      r = u < w;
      break;
    case Relation::kGreater:
      r = u > w;
      break;
    case Relation::kLessEqual:
      r = u <= w;
      break;
    case Relation::kGreaterEqual:
      r = u >= w;
      break;
    case Relation::kEqual:
      r = u == w;
      break;
  }
  volatile bool result = r;
  endOperation(FaultOp::kOther, found);
  return result;
}

bool Arithmetic::less(long double a, long double b) { return compare(a, b, Relation::kLess); }
bool Arithmetic::greater(long double a, long double b) { return compare(a, b, Relation::kGreater); }
bool Arithmetic::lessEqual(long double a, long double b) {
  return compare(a, b, Relation::kLessEqual);
}
bool Arithmetic::greaterEqual(long double a, long double b) {
  return compare(a, b, Relation::kGreaterEqual);
}
bool Arithmetic::equal(long double a, long double b) { return compare(a, b, Relation::kEqual); }

}  // namespace dulk
