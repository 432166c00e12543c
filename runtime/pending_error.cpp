#include "runtime/pending_error.h"

#include "runtime/error_numbers.h"

namespace dulk {

namespace {

// The error number of the most significant fault of one operation: an invalid
// operation first, then a division by zero, then an overflow.
uint16_t errorNumberFor(FaultFlags flags, FaultOp op) {
  if (flags.invalid) {
    switch (op) {
      case FaultOp::kIntegerConversion:
        return kErrorOverflow;
      case FaultOp::kDivision:
        return kErrorDivisionByZero;
      case FaultOp::kOther:
        return kErrorBadArgument;
    }
    return kErrorBadArgument;
  }
  if (flags.divideByZero) return kErrorDivisionByZero;
  if (flags.overflow) return kErrorOverflow;
  return 0;
}

}  // namespace

void PendingError::recordFault(FaultFlags flags, FaultOp op) {
  if (number_ != 0) return;
  number_ = errorNumberFor(flags, op);
}

}  // namespace dulk
