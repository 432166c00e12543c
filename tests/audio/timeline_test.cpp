#include "sound/timeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace dulk {
namespace {

using u128 = unsigned __int128;
constexpr uint64_t kPit = 1193182;

// Nearest sample, a half going up: adding kPit to the doubled numerator adds one half before the
// division truncates. At 48000, unit 1 lies at 82.39 and gives 82, unit 2 at 164.78 and gives 165.
uint64_t referenceUnitStart(uint64_t unit, uint32_t rate) {
  const u128 num = u128{unit} * 2048 * rate;
  return static_cast<uint64_t>((2 * num + kPit) / (2 * kPit));
}

constexpr uint32_t kRates[] = {48000, 44100, 96000, 22050, 32000, 192000};

TEST(UnitSampleMapping, ClosedFormMatchesWideArithmeticFarOut) {
  std::mt19937_64 random(7);
  for (uint32_t rate : kRates) {
    SCOPED_TRACE(rate);
    for (int i = 0; i < 20000; ++i) {
      // Up to 2^44 units (about 950 years); the int64 products of the naive form
      // would overflow long before.
      const uint64_t unit = random() >> 20;
      ASSERT_EQ(unitStartSample(unit, rate), referenceUnitStart(unit, rate)) << unit;
    }
  }
}

TEST(UnitSampleMapping, StepperMatchesClosedFormOverLongRuns) {
  // The second and third runs cross a period boundary after 3 steps and 2^32 after 1000.
  const uint64_t starts[] = {0, kPeriodUnits - 3, (uint64_t{1} << 32) - 1000,
                             (uint64_t{1} << 40) + 12345};
  for (uint32_t rate : kRates) {
    for (uint64_t start : starts) {
      SCOPED_TRACE(testing::Message() << "rate " << rate << " start " << start);
      UnitSampleStepper stepper(rate, start);
      for (uint64_t k = 0; k < 2000000; ++k) {
        ASSERT_EQ(stepper.unit(), start + k);
        ASSERT_EQ(stepper.startSample(), referenceUnitStart(start + k, rate));
        stepper.next();
      }
    }
  }
}

TEST(UnitSampleMapping, OnePeriodIsExactly1024Seconds) {
  for (uint32_t rate : kRates) {
    EXPECT_EQ(unitStartSample(kPeriodUnits, rate), 1024ULL * rate);
    EXPECT_EQ(unitStartSample(1000 * kPeriodUnits, rate), 1024000ULL * rate);
  }
  // 48 kHz units are 82 or 83 samples long.
  EXPECT_EQ(unitStartSample(1, 48000), 82u);
  EXPECT_EQ(unitStartSample(2, 48000), 165u);
}

TEST(TickToSample, FirstSampleAtOrAfterTheTickWithItsFraction) {
  std::mt19937_64 random(11);
  for (uint32_t rate : kRates) {
    SCOPED_TRACE(rate);
    for (int i = 0; i < 20000; ++i) {
      const uint64_t tick = random() >> 12;  // up to 2^52 ticks: 120 years
      const SamplePoint p = tickToSample(tick, rate);
      const u128 exact = u128{tick} * rate;  // the tick in units of 1/PIT samples
      // A remainder below kPit makes the sample the ceiling. Tick 1 at 48000 gives sample 1 with
      // fracNum 1193182 - 48000 = 1145182.
      ASSERT_LT(p.fracNum, kPit);
      ASSERT_EQ(u128{p.sample} * kPit - p.fracNum, exact) << tick;
    }
  }
}

TEST(UnitNanoseconds, StartTimesAndTheirInverse) {
  std::mt19937_64 random(3);
  for (int i = 0; i < 50000; ++i) {
    const uint64_t unit = random() >> 26;  // beyond the 2.15 h where u * 2048e9 overflows
    const u128 exact = u128{unit} * 2048 * 1000000000u;
    ASSERT_EQ(unitStartNs(unit), static_cast<uint64_t>((exact + kPit - 1) / kPit)) << unit;
    const uint64_t ns = unitStartNs(unit);
    // Start times are rounded up to whole nanoseconds, so a start must map back to its own unit
    // and one nanosecond more to the next.
    ASSERT_EQ(firstUnitAtOrAfterNs(ns), unit) << unit;
    ASSERT_EQ(firstUnitAtOrAfterNs(ns + 1), unit + 1) << unit;
    if (unit > 0) {
      ASSERT_EQ(firstUnitAtOrAfterNs(unitStartNs(unit - 1) + 1), unit) << unit;
    }
  }
  EXPECT_EQ(firstUnitAtOrAfterNs(0), 0u);
  EXPECT_EQ(unitStartNs(kPeriodUnits), 1024000000000ULL);
  EXPECT_EQ(unitStartNs(1), 1716419u);  // 2048 / 1,193,182 s, rounded up
}

}  // namespace
// A timer carrying on where another clock left the timeline: unit 1000 began
// at 7 s of the timer's time, units follow at their exact spacing from there,
// and the time of any moment maps back to the unit beginning at or after it.
TEST(ShiftedTimeline, UnitsFollowTheOriginAtTheirSpacingAndMapBack) {
  const ShiftedTimeline t{.originUnit = 1000, .originNs = 7'000'000'000ULL};
  EXPECT_EQ(t.startNs(1000), 7'000'000'000ULL);
  for (uint64_t unit : {1000ULL, 1001ULL, 1024ULL, 1000ULL + 596591ULL, 1000ULL + 1234567ULL}) {
    SCOPED_TRACE(unit);
    const uint64_t ns = t.startNs(unit);
    EXPECT_EQ(ns - t.originNs, unitStartNs(unit) - unitStartNs(1000));
    EXPECT_EQ(t.firstUnitAtOrAfter(ns), unit);
    EXPECT_EQ(t.firstUnitAtOrAfter(ns + 1), unit + 1);
  }
  EXPECT_EQ(t.firstUnitAtOrAfter(0), 1000u) << "before the origin: the origin";
  EXPECT_EQ(t.firstUnitAtOrAfter(7'000'000'000ULL + 100'000), 1001u);
}

}  // namespace dulk
