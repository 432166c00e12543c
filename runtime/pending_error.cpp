#include "runtime/pending_error.h"

namespace dulk {

namespace {

// The error number of the most significant fault of one operation: an invalid
// operation first, then a division by zero, then an overflow.
uint16_t errorNumberFor(FaultFlags flags, FaultOp op) {
  if (flags.invalid) {
    switch (op) {
      case FaultOp::kIntegerConversion:
        return 6;
      case FaultOp::kDivision:
        return 11;
      case FaultOp::kOther:
        return 5;
    }
    return 5;
  }
  if (flags.divideByZero) return 11;
  if (flags.overflow) return 6;
  return 0;
}

}  // namespace

void PendingError::recordFault(FaultFlags flags, FaultOp op) {
  if (number_ != 0) return;
  number_ = errorNumberFor(flags, op);
}

}  // namespace dulk
