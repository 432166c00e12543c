// The pending arithmetic error: an unsigned 16-bit error number, 0 when none.
// Only recordFault sets it, and only while it is 0, so the first fault of a
// statement wins until the next check; only clear() resets it.
#pragma once

#include <cstdint>

#include "number/extended.h"

namespace dulk {

// The kind of operation in which an arithmetic fault happened; it decides the
// error number of an invalid operation.
enum class FaultOp {
  kDivision,           // a / b: invalid gives 11
  kIntegerConversion,  // store into a 16/32-bit integer, rounding a tone frequency: invalid gives 6
  kOther,              // everything else: invalid gives 5
};

// Bits of the faults raised by one operation (the ones that count): those the
// extended format reports.
using FaultFlags = ExtendedFlags;

class PendingError {
 public:
  // Records the faults of one operation. Invalid wins over division by zero,
  // which wins over overflow, when one operation raises several.
  void recordFault(FaultFlags flags, FaultOp op);
  uint16_t number() const { return number_; }
  bool pending() const { return number_ != 0; }
  void clear() { number_ = 0; }

 private:
  uint16_t number_ = 0;
};

}  // namespace dulk
