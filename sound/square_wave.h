// The speaker rendered as a band-limited square wave.
//
// Edges are scheduled in whole input-clock ticks the way the timer chip's
// square-wave mode makes them: a divisor d is high for (d + 1) / 2 ticks and low
// for d / 2 ticks. A change of divisor restarts the wave high at the change (the
// same divisor again continues its phase). Each edge is mapped exactly to a
// fractional sample position and adds a band-limited step there: the point-sampled
// step delayed by 16 samples plus a 32-tap residual from a table of 256 phases
// (linear interpolation between phases) made from a Kaiser-windowed sinc. The
// output is delayed by a constant 16 samples and does not depend on how the
// stream is cut into blocks. Divisors of 36 or less, and the speaker off, are
// silence (level 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/timeline.h"

namespace dulk {

class BlepTable {
 public:
  static constexpr int kTaps = 32;
  static constexpr int kPhases = 256;
  static constexpr int kDelay = kTaps / 2;  // samples

  // Cutoff and window chosen for the rate: 22 kHz at 48 kHz and above,
  // 19.5 kHz at 44.1 kHz, in proportion below.
  explicit BlepTable(uint32_t rate);
  BlepTable(uint32_t rate, double cutoffHz, double kaiserBeta);

  static double cutoffFor(uint32_t rate);
  uint32_t rate() const { return rate_; }
  double cutoff() const { return cutoff_; }
  // The residual (band-limited step minus the point-sampled step delayed by
  // kDelay) at taps 0..31 for an edge kPhases * frac / kPhases before the first
  // sample it reaches; phase 0..kPhases.
  const float* row(int phase) const { return &table_[static_cast<size_t>(phase) * kTaps]; }

 private:
  uint32_t rate_;
  double cutoff_;
  std::vector<float> table_;
};

class SquareWave {
 public:
  // The wave starts off, at sample `startSample` of the stream.
  SquareWave(const BlepTable& table, float amplitude, uint64_t startSample = 0);

  // From input-clock tick `tick` on the speaker is off (0) or sounds `divisor`.
  // Ticks come in order. A change must arrive once the stream has been rendered
  // up to within a sample of the tick (as SpeakerTrack does) and before the
  // samples it reaches; one that comes late takes effect at the next sample.
  void change(uint64_t tick, uint16_t divisor);
  void render(float* out, size_t count);
  uint64_t position() const { return position_; }  // samples rendered so far
  uint16_t divisor() const { return divisor_; }

 private:
  static constexpr uint64_t kNoEdge = UINT64_MAX;
  static constexpr size_t kRing = 64;  // > kTaps + kDelay, a power of two

  void addEdge(SamplePoint p, double step);
  void scheduleNext();
  void emit(float* out, size_t count);

  const BlepTable& table_;
  uint32_t rate_;
  double amplitude_;
  uint64_t position_;
  double level_ = 0;  // the delayed point-sampled level at position_
  double residual_[kRing] = {};
  double steps_[kRing] = {};
  uint64_t busyUntil_ = 0;  // ring entries from here on are all 0
  uint16_t divisor_ = 0;
  double target_ = 0;  // the undelayed level after the last scheduled edge
  bool high_ = false;
  uint64_t nextEdge_ = kNoEdge;  // tick of the running tone's next edge
  uint64_t nextEdgeSample_ = kNoEdge;
  uint32_t nextEdgeFrac_ = 0;
};

}  // namespace dulk
