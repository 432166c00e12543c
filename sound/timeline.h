// Exact integer mappings between the sound timeline and sample or nanosecond
// positions. Sound unit u begins at input-clock tick u * 2048; 596,591 units are
// exactly 1024 s (1,193,182 = 2 * 596,591), so every mapping splits its argument
// into whole 1024-s periods and a remainder whose products fit in 64 bits.
// Nothing here accumulates, so no run drifts however long it lasts.
#pragma once

#include <cstdint>

namespace dulk {

constexpr uint64_t kPeriodUnits = 596591;  // units in 1024 s
constexpr uint64_t kPeriodSeconds = 1024;
constexpr uint64_t kPeriodTicks = kPeriodUnits * 2048;  // input-clock ticks in 1024 s

// The first sample of unit `unit` at `rate` samples per second:
// round(unit * 2048 * rate / 1,193,182). No ties can occur.
uint64_t unitStartSample(uint64_t unit, uint32_t rate);

// The first unit whose first sample is at or after `sample`.
uint64_t firstUnitAtOrAfterSample(uint64_t sample, uint32_t rate);

// Units enough to span `samples` at `rate`: one more than the whole units in them.
uint64_t unitsSpanning(uint64_t samples, uint32_t rate);

// The same mapping stepped one unit at a time with integers only.
class UnitSampleStepper {
 public:
  UnitSampleStepper(uint32_t rate, uint64_t unit);
  uint64_t unit() const { return unit_; }
  uint64_t startSample() const;  // of unit()
  void next();

 private:
  uint64_t unit_;
  uint64_t floor_;  // floor(unit * 2048 * rate / PIT)
  uint64_t rem_;    // unit * 2048 * rate mod PIT
  uint64_t stepFloor_;
  uint64_t stepRem_;
};

// Where an input-clock tick falls in a sample stream: `sample` is the first
// sample at or after the tick, and the tick lies sample - frac samples earlier,
// frac = fracNum / 1,193,182 in [0, 1).
struct SamplePoint {
  uint64_t sample;
  uint32_t fracNum;
};
SamplePoint tickToSample(uint64_t tick, uint32_t rate);

// Nanoseconds from the start of the timeline to the start of unit `unit`,
// rounded up: ceil(unit * 2048e9 / PIT).
uint64_t unitStartNs(uint64_t unit);
// The first unit whose start (as unitStartNs gives it) is at or after `ns`.
uint64_t firstUnitAtOrAfterNs(uint64_t ns);

// The timeline carried on by a timer from where another clock left it: unit
// `originUnit` began at `originNs` of the timer's time source.
struct ShiftedTimeline {
  uint64_t originUnit = 0;
  uint64_t originNs = 0;
  uint64_t startNs(uint64_t unit) const;  // unit >= originUnit
  // The first unit at or after originUnit whose start is at or after `ns`.
  uint64_t firstUnitAtOrAfter(uint64_t ns) const;
};

}  // namespace dulk
