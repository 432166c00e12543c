/*
 * Converts units and input-clock ticks to samples or nanoseconds, and back to units, in integers.
 * The forward mappings take whole periods exactly and round only the remainder: to nearest for
 * unit samples, up for ticks and nanoseconds. The inverses have to agree with that rounding, or a
 * unit would be found one too early or too late.
 */
#include "sound/timeline.h"

#include "sound/note_sink.h"

namespace dulk {
namespace {

constexpr uint64_t kPit = kInputClockHz;
constexpr uint64_t kNsPerPeriod = kPeriodSeconds * 1000000000ULL;
constexpr uint64_t kUnitNsNumerator = uint64_t{kUnitPeriods} * 1000000000ULL;  // / PIT

}  // namespace

uint64_t unitStartSample(uint64_t unit, uint32_t rate) {
  const uint64_t periods = unit / kPeriodUnits;
  const uint64_t rest = unit % kPeriodUnits;
  // rest * 4096 * rate stays below 2^52 for any rate below 2^20.
  const uint64_t rounded = (2 * rest * kUnitPeriods * rate + kPit) / (2 * kPit);
  return periods * kPeriodSeconds * rate + rounded;
}

UnitSampleStepper::UnitSampleStepper(uint32_t rate, uint64_t unit)
    : unit_(unit),
      stepFloor_(uint64_t{kUnitPeriods} * rate / kPit),
      stepRem_(uint64_t{kUnitPeriods} * rate % kPit) {
  const uint64_t rest = unit % kPeriodUnits;
  const uint64_t product = rest * kUnitPeriods * rate;
  floor_ = unit / kPeriodUnits * kPeriodSeconds * rate + product / kPit;
  rem_ = product % kPit;
}

// At 44100 Hz unit 1 has floor 75 and remainder 828150, more than half of kPit, so it starts at
// sample 76.
uint64_t UnitSampleStepper::startSample() const { return floor_ + (2 * rem_ > kPit ? 1 : 0); }

void UnitSampleStepper::next() {
  ++unit_;
  floor_ += stepFloor_;
  rem_ += stepRem_;
  // Both remainders are below kPit, so their sum carries at most once.
  if (rem_ >= kPit) {
    rem_ -= kPit;
    ++floor_;
  }
}

SamplePoint tickToSample(uint64_t tick, uint32_t rate) {
  const uint64_t periods = tick / kPeriodTicks;
  const uint64_t product = tick % kPeriodTicks * rate;  // < 2^31 * 2^20
  const uint64_t inPeriod = (product + kPit - 1) / kPit;
  return SamplePoint{periods * kPeriodSeconds * rate + inPeriod,
                     static_cast<uint32_t>(inPeriod * kPit - product)};
}

uint64_t unitStartNs(uint64_t unit) {
  const uint64_t rest = unit % kPeriodUnits;
  return unit / kPeriodUnits * kNsPerPeriod + (rest * kUnitNsNumerator + kPit - 1) / kPit;
}

uint64_t firstUnitAtOrAfterNs(uint64_t ns) {
  // unitStartNs(u) >= ns  <=>  u * 2048e9 / PIT > ns - 1.
  if (ns == 0) return 0;
  const uint64_t before = ns - 1;
  const uint64_t rest = before % kNsPerPeriod;
  // Counts the units starting at or before ns - 1, then takes the next: ns = 1 gives unit 1.
  return before / kNsPerPeriod * kPeriodUnits + rest * kPit / kUnitNsNumerator + 1;
}

uint64_t ShiftedTimeline::startNs(uint64_t unit) const {
  return originNs + (unitStartNs(unit) - unitStartNs(originUnit));
}

uint64_t ShiftedTimeline::firstUnitAtOrAfter(uint64_t ns) const {
  // An earlier ns would wrap in the subtraction below.
  if (ns <= originNs) return originUnit;
  return firstUnitAtOrAfterNs(ns - originNs + unitStartNs(originUnit));
}

uint64_t firstUnitAtOrAfterSample(uint64_t sample, uint32_t rate) {
  // An estimate, which the loops correct for rounded starts: at 44100 Hz sample 75 gives 0, raised
  // to 1 because unit 1 starts at 76. The rate must not be 0.
  uint64_t unit = sample * kInputClockHz / (uint64_t{kUnitPeriods} * rate);
  while (unit > 0 && unitStartSample(unit - 1, rate) >= sample) --unit;
  while (unitStartSample(unit, rate) < sample) ++unit;
  return unit;
}

uint64_t unitsSpanning(uint64_t samples, uint32_t rate) {
  // At 44100 Hz 100 samples hold one whole unit, so the result is 2; 0 samples still give 1.
  return samples * kInputClockHz / (uint64_t{kUnitPeriods} * rate) + 1;
}

}  // namespace dulk
