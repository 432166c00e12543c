/*
 * Renders square tones through the band-limited edge table and measures the samples: pitch, edge
 * times, exact silence, phase across a divisor change and the level of aliases. Changes are timed
 * in ticks of the 1193182 Hz clock and reach a wave before it renders the sample their tick falls
 * in; the output follows kDelay samples late. The track test queues its changes by unit instead
 * and leaves their timing to the track.
 */
#include "sound/square_wave.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/invariant.h"
#include "sound/speaker_track.h"
#include "sound/timeline.h"
#include "tests/audio/tone_analysis.h"

namespace dulk {
namespace {

// Input clock of the PC's timer chip in Hz. A divisor's tone has the frequency kPit / divisor:
// 1129 gives about 1056.9 Hz.
constexpr double kPit = 1193182.0;
constexpr float kAmplitude = 0.5f;

// The first `skip` samples are rendered and then cut off, which keeps the settling at the start
// out of a measurement.
std::vector<float> renderTone(const BlepTable& table, uint16_t divisor, size_t count,
                              size_t skip = 0) {
  SquareWave wave(table, kAmplitude);
  wave.change(0, divisor);
  std::vector<float> out(skip + count);
  wave.render(out.data(), out.size());
  return std::vector<float>(out.begin() + static_cast<long>(skip), out.end());
}

// Times (in samples, interpolated) where the signal crosses `level` upwards.
std::vector<double> risingCrossings(const std::vector<float>& y, double level) {
  std::vector<double> times;
  for (size_t i = 1; i < y.size(); ++i) {
    // The strict test on the left keeps the denominator below from being zero. From -0.25 at
    // sample 4 to 0.25 at sample 5, level 0 is crossed at 4.5.
    if (y[i - 1] < level && y[i] >= level) {
      times.push_back(static_cast<double>(i - 1) + (level - y[i - 1]) / (y[i] - y[i - 1]));
    }
  }
  return times;
}

TEST(SquareWave, PitchFromZeroCrossings) {
  struct Case {
    uint32_t rate;
    uint16_t divisor;
  } cases[] = {{48000, 18078}, {48000, 1129}, {48000, 602}, {48000, 150},
               {48000, 63},    {44100, 1129}, {44100, 150}, {96000, 2711}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, divisor " << c.divisor);
    const BlepTable table(c.rate);
    const std::vector<float> y = renderTone(table, c.divisor, c.rate, 100);
    const std::vector<double> up = risingCrossings(y, 0.0);
    ASSERT_GE(up.size(), 10u);
    // n crossings enclose n - 1 whole periods. Divisor 18078 gives about 66 Hz, so the
    // interpolation error at the two ends is spread over some 65 periods.
    const double measured = (up.size() - 1) / (up.back() - up.front()) * c.rate;
    EXPECT_NEAR(measured, kPit / c.divisor, kPit / c.divisor * 2e-5);
  }
}

TEST(SquareWave, SilentDivisorsAndSpeakerOffGiveExactZeros) {
  const BlepTable table(48000);
  for (uint16_t divisor : {0, 1, 20, 36}) {
    SCOPED_TRACE(divisor);
    SquareWave wave(table, kAmplitude);
    wave.change(0, 602);
    std::vector<float> y(4000);
    wave.render(y.data(), 1000);
    wave.change(1000 * 2048 / 82, divisor);  // about unit 12, a little ahead of sample 1000
    wave.render(y.data() + 1000, 3000);
    // Tick 24975 falls at sample 1004.7, which rounds up to 1005. From kTaps samples later the
    // last edge has run out, and the output must be exactly zero, not just small.
    const uint64_t changeSample = tickToSample(1000 * 2048 / 82, 48000).sample;
    for (size_t i = changeSample + BlepTable::kTaps; i < y.size(); ++i) ASSERT_EQ(y[i], 0.0f) << i;
  }
  const std::vector<float> silent = renderTone(table, 36, 5000);
  for (float v : silent) ASSERT_EQ(v, 0.0f);
}

TEST(SquareWave, StepCrossesHalfLevelAtTheExactEdgeTimePlusTheDelay) {
  const uint32_t rates[] = {48000, 44100};
  for (uint32_t rate : rates) {
    const BlepTable table(rate);
    for (uint64_t tick : {0ULL, 1ULL, 12345ULL, 98765432ULL, (1ULL << 33) + 777}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, tick " << tick);
      const SamplePoint at = tickToSample(tick, rate);
      const uint64_t start = at.sample > 100 ? at.sample - 100 : 0;
      SquareWave wave(table, kAmplitude, start);
      std::vector<float> y(200);
      // Stops one sample short of the edge: tick 12345 at 48000 Hz is sample 496.6, rounded up to
      // 497, so the wave starts at 397 and renders 99 first. Ticks 0 and 1 render nothing before
      // the change.
      const size_t before = at.sample > start ? static_cast<size_t>(at.sample - start) - 1 : 0;
      wave.render(y.data(), before);  // a change comes when the stream has reached it
      wave.change(tick, 18078);       // a long high half: one clean rising step
      wave.render(y.data() + before, y.size() - before);
      const std::vector<double> up = risingCrossings(y, kAmplitude / 2);
      ASSERT_EQ(up.size(), 1u);
      // fracNum / kPit is the part of a sample by which the edge precedes at.sample: 0.38 for tick
      // 12345 at 48000 Hz, so the crossing is expected at 99.62 + kDelay.
      const double expected =
          static_cast<double>(at.sample - start) - at.fracNum / kPit + BlepTable::kDelay;
      EXPECT_NEAR(up[0], expected, 0.06);  // linear interpolation is good to about 0.05
    }
  }
}

TEST(SquareWave, SameDivisorContinuesAndANewOneRestartsHigh) {
  const BlepTable table(48000);
  const std::vector<float> plain = renderTone(table, 1129, 3000);
  SquareWave again(table, kAmplitude);
  again.change(0, 1129);
  std::vector<float> y(3000);
  again.render(y.data(), 1000);
  again.change(1000 * 2048 / 82, 1129);
  again.render(y.data() + 1000, 2000);
  EXPECT_EQ(y, plain);

  // A change to 602 at tick T: high from T for 301 ticks, then low for 301.
  SquareWave changed(table, kAmplitude);
  changed.change(0, 1129);
  const uint64_t tick = 41 * 2048;  // unit 41 starts at sample 3378
  std::vector<float> before(unitStartSample(41, 48000));
  changed.render(before.data(), before.size());
  changed.change(tick, 602);
  std::vector<float> after(400);
  changed.render(after.data(), after.size());
  const double t0 = tick * 48000 / kPit - static_cast<double>(before.size()) + BlepTable::kDelay;
  auto at = [&](double ticks) {
    return after[static_cast<size_t>(std::lround(t0 + ticks * 48000 / kPit))];
  };
  // These are the middles of the half periods: 150 plus multiples of 602 is high, 451 plus
  // multiples of 602 is low. The limit of 0.4 leaves room for ripple around the level of 0.5.
  for (double middle : {150.0, 752.0, 1354.0}) EXPECT_GT(at(middle), 0.4f) << middle;
  for (double middle : {451.0, 1053.0, 1655.0}) EXPECT_LT(at(middle), -0.4f) << middle;
}

TEST(SpeakerTrack, TheEventRingTakesOnlyAPowerOfTwo) {
  EXPECT_NO_THROW(SpeakerEventRing(64));
  for (size_t capacity : {0, 3, 96}) EXPECT_THROW(SpeakerEventRing{capacity}, InvariantFailure);
}

TEST(SpeakerTrack, OutputDoesNotDependOnBlockSizes) {
  const BlepTable table(48000);
  auto run = [&](size_t block) {
    SpeakerTrack track(table, kAmplitude, 256);
    const uint16_t pattern[] = {1129, 602, 36, 18078, 63, 0, 150, 150, 37};
    // All 90 changes, at units 3 to 181, are queued before the first render, so the track itself
    // must hold each one back until its sample, whichever block that falls in.
    for (uint64_t i = 0; i < 90; ++i) track.speakerChanged(3 + i * 2, pattern[i % 9]);
    std::vector<float> y(unitStartSample(200, 48000));
    for (size_t at = 0; at < y.size(); at += block) {
      track.render(y.data() + at, std::min(block, y.size() - at));
    }
    return y;
  };
  const std::vector<float> reference = run(4096);
  for (size_t block : {1, 7, 82, 512, 1000}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(run(block), reference);
  }
  double energy = 0;
  for (float v : reference) energy += v * v;
  EXPECT_GT(energy, 100.0);  // the pattern is audible, not all silence
}

TEST(SquareWave, AliasesOfASteadyToneStayFarBelowTheFundamental) {
  struct Case {
    uint32_t rate;
    uint16_t divisor;
    double limitDb;
  } cases[] = {{48000, 602, -115.0}, {48000, 63, -110.0}, {44100, 1129, -105.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, divisor " << c.divisor);
    const BlepTable table(c.rate);
    const std::vector<float> y = renderTone(table, c.divisor, 1 << 16, 2000);
    const auto power = spectrum::powerSpectrum(y, 20.0);
    const spectrum::AliasReport r = spectrum::worstAlias(power, c.rate, kPit / c.divisor);
    EXPECT_LT(r.worstDb, c.limitDb) << "at " << r.worstHz << " Hz";
  }
  // The same measurement finds the aliasing of a point-sampled square wave.
  std::vector<float> naive(1 << 16);
  // High for the first 301 of each 602 ticks, with each edge snapped to a whole sample. Finding
  // these aliases shows that the low limits above are not met merely because the measurement is
  // blind.
  for (size_t i = 0; i < naive.size(); ++i) {
    const double ticks = std::fmod(i * kPit / 48000, 602.0);
    naive[i] = ticks < 301 ? kAmplitude : -kAmplitude;
  }
  const auto power = spectrum::powerSpectrum(naive, 20.0);
  EXPECT_GT(spectrum::worstAlias(power, 48000, kPit / 602).worstDb, -40.0);
}

}  // namespace
}  // namespace dulk
