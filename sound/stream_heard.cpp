// The program's waits for what the device has played: when a sample is heard,
// as the last render() places it.
#include "sound/stream_clock_driver.h"

namespace dulk {

void StreamClockDriver::awaitHeard(uint64_t unit) {
  Lock lock(mutex_);
  if (!streamOwns_ || stopped_) return;
  awaitHeardOrRendered(lock, unitStartSample(unit, rate_), UINT64_MAX);
}

void StreamClockDriver::awaitHeardBefore(uint64_t unit, uint64_t runsDry) {
  Lock lock(mutex_);
  if (!streamOwns_ || stopped_) return;
  // The device may ask for as much as it holds (the latency) at once, the
  // program's next entry must be queued before a render reaches `runsDry`: the
  // program goes while more than that, and another block, is still to render.
  const uint64_t lead = latencySamples_ + 2 * blockSamples_;
  // The clock reaches `runsDry` when the render reaches it less the lag.
  const uint64_t dry = unitStartSample(runsDry > lag_ ? runsDry - lag_ : 0, rate_);
  awaitHeardOrRendered(lock, unitStartSample(unit, rate_), dry > lead ? dry - lead : 0);
}

uint64_t StreamClockDriver::heardNs(uint64_t sample) const {
  // The last render began at renderFrom_ at renderNs_, with the latency's worth
  // of samples still to be played before it; the device plays at its rate.
  const uint64_t ahead = sample + latencySamples_;
  if (ahead <= renderFrom_) return renderNs_;
  return renderNs_ + ((ahead - renderFrom_) * 1'000'000'000 + rate_ - 1) / rate_;
}

bool StreamClockDriver::heard(uint64_t sample) const {
  return position_ > sample && time_.nowNs() >= heardNs(sample);
}

void StreamClockDriver::awaitHeardOrRendered(Lock& lock, uint64_t sample, uint64_t rendered) {
  const auto done = [&] {
    return stopped_ || !streamOwns_ || position_ >= rendered || heard(sample);
  };
  if (done()) return;  // not even briefly counted as waiting
  ++heardWaiters_;
  heardSample_ = sample;
  changed_.notify_all();  // the conductor watches the stream and times the wait
  changed_.wait(lock, done);
  --heardWaiters_;
  changed_.notify_all();  // the conductor stops timing the wait
}

}  // namespace dulk
