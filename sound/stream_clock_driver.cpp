#include "sound/stream_clock_driver.h"

#include <algorithm>

#include "sound/stall_watch.h"

namespace dulk {
namespace {

constexpr size_t kTrackEvents = 4096;

}  // namespace

StreamClockDriver::StreamClockDriver(uint32_t rate, uint32_t bufferSamples, float amplitude,
                                     TimeSource& time, std::function<bool()> deviceLost)
    : rate_(rate),
      bufferSamples_(bufferSamples),
      time_(time),
      deviceLost_(std::move(deviceLost)),
      table_(rate),
      track_(table_, amplitude, kTrackEvents),
      timer_(time),
      boundaries_(rate, 0) {}

StreamClockDriver::~StreamClockDriver() { stop(); }

void StreamClockDriver::start(SoundClock& clock) {
  clock_ = &clock;
  watcher_ = std::thread([this] { watch(); });
}

void StreamClockDriver::stop() {
  if (stopped_) return;
  stopped_ = true;
  owner_.fetch_or(kStopped, std::memory_order_acq_rel);
  // A render() under way finishes its block; it never waits on anything long.
  while ((owner_.load(std::memory_order_acquire) & kBusy) != 0) std::this_thread::yield();
  if (watcher_.joinable()) {
    {
      std::lock_guard lock(watchMutex_);
      stopping_.store(true, std::memory_order_release);
    }
    watchStop_.notify_all();
    wakeGeneration_.fetch_add(1, std::memory_order_acq_rel);  // render() no longer looks
    wakeGeneration_.notify_all();
    watcher_.join();
  }
  timer_.stop();
}

void StreamClockDriver::wake() {
  std::lock_guard lock(switchMutex_);
  if (handed_.load(std::memory_order_relaxed)) {
    timer_.wake();
    return;
  }
  wakeGeneration_.fetch_add(1, std::memory_order_acq_rel);
  wakeGeneration_.notify_all();  // the watch thread
}

uint64_t StreamClockDriver::latencySamples() const {
  return 2 * uint64_t{bufferSamples_} + BlepTable::kDelay;
}

uint64_t StreamClockDriver::nextUnit() const {
  if (handedOver()) return timer_.nextUnit();
  return nextUnit_.load(std::memory_order_acquire);
}

void StreamClockDriver::awaitHeard(uint64_t unit) {
  const uint64_t target = unitStartSample(unit, rate_) + latencySamples();
  uint64_t rendered = renderedSamples();
  if (rendered >= target || stopped_ || handedOver()) return;
  // Bounded: the time the samples need at the stream's rate, plus a margin.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::microseconds((target - rendered) * 1000000 / rate_) +
                        kStallLimit;
  heardWaiters_.fetch_add(1, std::memory_order_acq_rel);
  while (renderedSamples() < target && !handedOver()) {
    if (!progressed_.try_acquire_until(deadline)) break;
  }
  heardWaiters_.fetch_sub(1, std::memory_order_acq_rel);
  while (progressed_.try_acquire()) {
  }
}

void StreamClockDriver::render(float* out, size_t count) {
  if (owner_.fetch_or(kBusy, std::memory_order_acq_rel) != 0) {
    // The timer has the timeline, or the stream is stopped.
    owner_.fetch_and(~kBusy, std::memory_order_release);
    std::fill(out, out + count, 0.0f);
    return;
  }
  const uint64_t end = position_ + count;
  while (position_ < end) {
    const uint64_t start = boundaries_.startSample();
    if (start <= position_) {
      boundary(boundaries_.unit());
      boundaries_.next();
      nextUnit_.store(boundaries_.unit(), std::memory_order_release);
      continue;
    }
    const size_t n = static_cast<size_t>(std::min(end, start) - position_);
    track_.render(out, n);
    out += n;
    position_ += n;
  }
  rendered_.store(position_, std::memory_order_release);
  owner_.fetch_and(~kBusy, std::memory_order_release);
  if (heardWaiters_.load(std::memory_order_acquire) > 0) progressed_.release();
}

void StreamClockDriver::boundary(uint64_t unit) {
  const uint32_t generation = wakeGeneration_.load(std::memory_order_acquire);
  if (!running_.load(std::memory_order_relaxed)) {
    if (generation == seenGeneration_.load(std::memory_order_relaxed)) return;
    running_.store(true, std::memory_order_release);
  }
  // A wake() after the load above belongs to a start this unit may not have seen.
  if (clock_->onUnit(unit).released) {
    seenGeneration_.store(generation, std::memory_order_release);
    running_.store(false, std::memory_order_release);
  }
}

void StreamClockDriver::Input::speakerChanged(uint64_t unit, uint16_t divisor) {
  if ((owner_.owner_.load(std::memory_order_acquire) & kHanded) == 0) {
    owner_.track_.speakerChanged(unit, divisor);
  }
}

bool StreamClockDriver::needsUnits(uint32_t generation) const {
  return running_.load(std::memory_order_acquire) ||
         generation != seenGeneration_.load(std::memory_order_acquire);
}

void StreamClockDriver::watch() {
  StallWatch stall(static_cast<uint64_t>(std::chrono::nanoseconds(kStallLimit).count()));
  for (;;) {
    const uint32_t generation = wakeGeneration_.load(std::memory_order_acquire);
    if (stopping_.load(std::memory_order_acquire)) return;
    if (!needsUnits(generation)) {
      // Released: no wake-up at all until the clock is woken.
      stall.pause();
      wakeGeneration_.wait(generation, std::memory_order_acquire);
      continue;
    }
    if (!sleepOnePeriod()) return;
    if (!needsUnits(wakeGeneration_.load(std::memory_order_acquire))) continue;
    const bool lost = deviceLost_ && deviceLost_();
    if ((lost || stall.stalled(renderedSamples(), time_.nowNs())) && handOver()) return;
  }
}

bool StreamClockDriver::sleepOnePeriod() {
  std::unique_lock lock(watchMutex_);
  return !watchStop_.wait_for(lock, kWatchPeriod,
                              [this] { return stopping_.load(std::memory_order_acquire); });
}

bool StreamClockDriver::handOver() {
  std::lock_guard lock(switchMutex_);
  uint32_t expected = 0;
  // Fails while render() is under way (the stream is alive then) or once stopped.
  if (!owner_.compare_exchange_strong(expected, kHanded, std::memory_order_acq_rel)) return false;
  // render() never runs the clock again; what it left is final.
  const uint64_t unit = nextUnit_.load(std::memory_order_acquire);
  const bool running = needsUnits(wakeGeneration_.load(std::memory_order_acquire));
  handoverUnit_.store(unit, std::memory_order_release);
  timer_.startAt(*clock_, unit, time_.nowNs(), running);
  handed_.store(true, std::memory_order_release);
  if (heardWaiters_.load(std::memory_order_acquire) > 0) progressed_.release();
  return true;
}

}  // namespace dulk
