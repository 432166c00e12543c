/*
 * Builds a table of step corrections for one sample rate and uses it to render a square wave
 * without the aliasing of hard edges. Each edge adds a jump to steps_ and a weighted pair of table
 * rows to residual_, both rings indexed by sample number. Rendering schedules an edge once the
 * stream reaches its sample, then emit sums and clears the ring entries. Edges must therefore be
 * added before their samples are emitted.
 */
#include "sound/square_wave.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sound/note_sink.h"
#include "sound/timeline.h"

namespace dulk {
namespace {

constexpr double kBeta = 10.0;
constexpr int kSubsteps = 8;  // Simpson sub-intervals per table phase

// The modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double quarterSquare = x * x / 4.0;
  // The terms end up shrinking, so the loop stops once one no longer matters in double precision;
  // 200 is a backstop.
  for (int k = 1; k < 200 && term > sum * 1e-18; ++k) {
    term *= quarterSquare / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

// The windowed-sinc impulse response at x samples from its centre, |x| <= 16.
class Kernel {
 public:
  Kernel(double cutoffRatio, double beta)
      : ratio_(2.0 * cutoffRatio), beta_(beta), norm_(besselI0(beta)) {}
  double operator()(double x) const {
    const double half = BlepTable::kTaps / 2.0;
    const double r = x / half;
    // Rounding at the window's ends could make 1 - r * r slightly negative, which sqrt would turn
    // into NaN.
    const double window = besselI0(beta_ * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm_;
    const double t = std::numbers::pi * ratio_ * x;
    // The limit at the centre is 1, where the quotient would be 0 / 0.
    const double sinc = t == 0.0 ? 1.0 : std::sin(t) / t;
    return ratio_ * sinc * window;
  }

 private:
  double ratio_;
  double beta_;
  double norm_;
};

}  // namespace

double BlepTable::cutoffFor(uint32_t rate) {
  if (rate >= 48000) return 22000.0;
  // A straight line joins the two fixed points: 46050 Hz gives 19500 + 1950 * 2500 / 3900 = 20750
  // Hz.
  if (rate >= 44100) return 19500.0 + (rate - 44100.0) * (2500.0 / 3900.0);
  return 19500.0 / 44100.0 * rate;
}

BlepTable::BlepTable(uint32_t rate) : BlepTable(rate, cutoffFor(rate), kBeta) {}

BlepTable::BlepTable(uint32_t rate, double cutoffHz, double kaiserBeta)
    : rate_(rate), cutoff_(cutoffHz) {
  // The band-limited step S(x), the integral of the kernel from -16 to x, on a
  // grid of kPhases points per sample, by Simpson's rule.
  const Kernel kernel(cutoffHz / rate, kaiserBeta);
  const int points = kTaps * kPhases;
  std::vector<double> step(points + 1, 0.0);
  const double h = 1.0 / (kPhases * kSubsteps);
  double sum = 0.0;
  for (int k = 0; k < points; ++k) {
    const double x0 = -kTaps / 2.0 + static_cast<double>(k) / kPhases;
    double part = 0.0;
    // Each pass covers two sub-intervals with weights 1, 4, 1, so kSubsteps must be even.
    for (int s = 0; s < kSubsteps; s += 2) {
      const double a = x0 + s * h;
      part += kernel(a) + 4.0 * kernel(a + h) + kernel(a + 2.0 * h);
    }
    sum += part * h / 3.0;
    step[k + 1] = sum;
  }
  // Dividing by the total makes the step end at exactly 1, so the last residual is 0 and an edge
  // leaves no lasting offset.
  const double total = step[points];
  // The extra row lets addEdge read row(phase + 1) even for phase 255.
  table_.resize(static_cast<size_t>(kPhases + 1) * kTaps);
  for (int phase = 0; phase <= kPhases; ++phase) {
    for (int tap = 0; tap < kTaps; ++tap) {
      const double pointSampled = tap >= kDelay ? 1.0 : 0.0;
      const double value = step[tap * kPhases + phase] / total - pointSampled;
      table_[static_cast<size_t>(phase) * kTaps + tap] = static_cast<float>(value);
    }
  }
}

SquareWave::SquareWave(const BlepTable& table, float amplitude, uint64_t startSample)
    : table_(table),
      rate_(table.rate()),
      amplitude_(amplitude),
      position_(startSample),
      busyUntil_(startSample) {}

void SquareWave::change(uint64_t tick, uint16_t divisor) {
  while (nextEdge_ < tick) scheduleNext();
  const bool audible = divisor > kSilentDivisor;
  if (audible && divisor == divisor_) return;  // the same tone goes on in phase
  divisor_ = divisor;
  const double level = audible ? amplitude_ : 0.0;
  // Measured from target_, not level_, which lags by kDelay samples. Moving between two silent
  // divisors adds no edge.
  if (level != target_) addEdge(tickToSample(tick, rate_), level - target_);
  target_ = level;
  high_ = audible;
  // The high part takes the odd tick: divisor 37 is high for 19 ticks and low for 18.
  nextEdge_ = audible ? tick + (divisor + 1) / 2 : kNoEdge;
  // The sentinel is kept as it is instead of being converted to a sample, so render never reaches
  // it.
  if (nextEdge_ == kNoEdge) {
    nextEdgeSample_ = kNoEdge;
  } else {
    const SamplePoint p = tickToSample(nextEdge_, rate_);
    nextEdgeSample_ = p.sample;
    nextEdgeFrac_ = p.fracNum;
  }
}

// Takes the running tone's next edge and schedules the one after it.
void SquareWave::scheduleNext() {
  const double level = high_ ? -amplitude_ : amplitude_;
  addEdge(SamplePoint{nextEdgeSample_, nextEdgeFrac_}, level - target_);
  target_ = level;
  // high_ still holds the level before this edge: if it was high, the low part of divisor_ / 2
  // ticks begins now.
  nextEdge_ += high_ ? divisor_ / 2 : (divisor_ + 1) / 2;
  high_ = !high_;
  const SamplePoint p = tickToSample(nextEdge_, rate_);
  nextEdgeSample_ = p.sample;
  nextEdgeFrac_ = p.fracNum;
}

void SquareWave::addEdge(SamplePoint p, double step) {
  // Earlier samples have already been emitted and their slots cleared; writing there would surface
  // a ring length later.
  if (p.sample < position_) p = SamplePoint{position_, 0};
  // Widened to 64 bits before multiplying. A fraction of one half gives phase 128 with w 0; the
  // remainder w blends in the next row.
  const uint64_t scaled = uint64_t{p.fracNum} * BlepTable::kPhases;
  const int phase = static_cast<int>(scaled / kInputClockHz);
  const double w = static_cast<double>(scaled % kInputClockHz) / kInputClockHz;
  const float* a = table_.row(phase);
  const float* b = table_.row(phase + 1);
  const double ca = step * (1.0 - w);
  const double cb = step * w;
  for (int j = 0; j < BlepTable::kTaps; ++j) {
    residual_[(p.sample + j) & (kRing - 1)] += ca * a[j] + cb * b[j];
  }
  // The jump lands 16 samples after the edge, in the middle of the 32 residual taps that smooth it
  // on both sides.
  steps_[(p.sample + BlepTable::kDelay) & (kRing - 1)] += step;
  busyUntil_ = std::max(busyUntil_, p.sample + BlepTable::kTaps);
}

void SquareWave::render(float* out, size_t count) {
  const uint64_t end = position_ + count;
  while (position_ < end) {
    while (nextEdgeSample_ <= position_) scheduleNext();
    // Stopping at the next edge lets it be added before its first sample is emitted.
    const uint64_t stop = std::min(end, nextEdgeSample_);
    const size_t n = static_cast<size_t>(stop - position_);
    emit(out, n);
    out += n;
  }
}

void SquareWave::emit(float* out, size_t count) {
  // Past busyUntil_ the ring holds only zeros, so skipping the loop leaves nothing uncleared.
  if (level_ == 0.0 && position_ >= busyUntil_) {
    std::fill(out, out + count, 0.0f);
    position_ += count;
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    const size_t k = (position_ + i) & (kRing - 1);
    // Jumps accumulate in level_, while a residual counts for its own sample only. Both slots are
    // zeroed because the sample 64 later uses them again.
    level_ += steps_[k];
    steps_[k] = 0.0;
    out[i] = static_cast<float>(level_ + residual_[k]);
    residual_[k] = 0.0;
  }
  position_ += count;
}

}  // namespace dulk
