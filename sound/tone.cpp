#include "sound/tone.h"

#include <cmath>

#include "runtime/error_numbers.h"

namespace dulk {
namespace {

constexpr double kLongestTicks = 67108864.0;  // 2^26 clock ticks
constexpr int16_t kLowestFrequency = 37;

// Rounds a non-negative value to the nearest integer, ties to even, whatever the
// current rounding mode.
uint32_t roundHalfEven(double x) {
  const double whole = std::floor(x);
  const double fraction = x - whole;  // exact
  auto result = static_cast<uint32_t>(whole);
  if (fraction > 0.5 || (fraction == 0.5 && result % 2 != 0)) ++result;
  return result;
}

}  // namespace

uint16_t soundTone(NoteSink& notes, int16_t frequency, double durationTicks) {
  if (std::isnan(durationTicks) || durationTicks < 0 || durationTicks > kLongestTicks) {
    return kErrorBadArgument;
  }
  if (durationTicks == 0) {
    notes.stopSound();
    return 0;
  }
  if (frequency < kLowestFrequency) return kErrorBadArgument;
  const auto divisor = static_cast<uint16_t>(kInputClockHz / static_cast<uint32_t>(frequency));
  // Scaling by 32 is exact, so the rounding sees the duration exactly as passed.
  uint32_t units = roundHalfEven(durationTicks * kUnitsPerTick);
  if (units == 0) units = 1;
  notes.queueNote(divisor, units, 0);
  return 0;
}

}  // namespace dulk
