// The program's waits for what the device has played: when a sample is heard,
// as the last render() places it.
#include <algorithm>

#include "sound/stream_clock_driver.h"

namespace dulk {

uint64_t StreamClockDriver::leadSamples(uint64_t block) const {
  return block + unitStartSample(kLeadUnits, rate_ != 0 ? rate_ : renderRate_);
}

void StreamClockDriver::awaitHeard(uint64_t unit) {
  Lock lock(mutex_);
  awaitHeardOr(lock, unitStartSample(unit, rate_), kNoUnit);
}

void StreamClockDriver::awaitHeardBefore(uint64_t unit, uint64_t runsDry) {
  Lock lock(mutex_);
  awaitHeardOr(lock, unitStartSample(unit, rate_), runsDry);
}

void StreamClockDriver::awaitPlayedOut() {
  Lock lock(mutex_);
  const uint64_t block = std::max<uint64_t>(mark_.load().block, 1);
  awaitHeardOr(lock, unitStartSample(next_, rate_) + kPlayOutBlocks * block, kNoUnit);
}

uint64_t StreamClockDriver::reserveUnits() const {
  // The device may ask for as much as it holds (the latency) at once, and the
  // conductor then decides that much more at once; the program's next entry
  // must be queued before the clock reaches `runsDry`.
  const uint64_t block = mark_.load().block;
  const uint64_t samples = latencySamples_ + 2 * block + leadSamples(block);
  return unitsSpanning(samples, rate_);
}

uint64_t StreamClockDriver::heardNs(uint64_t sample) const {
  // The last render began at m.from at m.ns, with the latency's worth of
  // samples still to be played before it; the device plays at its rate.
  const RenderMark m = mark_.load();
  const uint64_t ahead = sample + latencySamples_;
  if (ahead <= m.from) return m.ns;
  return m.ns + ((ahead - m.from) * 1'000'000'000 + rate_ - 1) / rate_;
}

bool StreamClockDriver::heard(uint64_t sample) const {
  return position_.load(std::memory_order_acquire) > sample && time_.nowNs() >= heardNs(sample);
}

bool StreamClockDriver::heardWaitOver(uint64_t sample, uint64_t runsDry) const {
  return stopped_ || !streamRenders_ || heard(sample) ||
         (runsDry != kNoUnit && next_ + reserveUnits() >= runsDry);
}

void StreamClockDriver::awaitHeardOr(Lock& lock, uint64_t sample, uint64_t runsDry) {
  const auto done = [&] { return heardWaitOver(sample, runsDry); };
  // Not even briefly counted as waiting; at once while no stream renders.
  if (done()) return;
  ++heardWaiters_;
  heardSample_ = sample;
  heardRunsDry_ = runsDry;
  kick();  // the conductor watches the stream and times the wait
  changed_.wait(lock, done);
  --heardWaiters_;
  kick();  // the conductor stops timing the wait
}

}  // namespace dulk
