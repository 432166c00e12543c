// The driver's life: start and stop, the stream's life as the device thread
// follows it, and the counts tests read.
#include "sound/stream_clock_driver.h"

#include <thread>

namespace dulk {

StreamClockDriver::StreamClockDriver(TimeSource& time, float amplitude, StreamTiming timing,
                                     StreamDevice* device, bool openAtStart)
    : time_(time),
      amplitude_(amplitude),
      timing_(timing),
      device_(device),
      stall_(timing.stallLimitNs),
      life_(openAtStart) {}

StreamClockDriver::~StreamClockDriver() { stop(); }

void StreamClockDriver::start(SoundClock& clock) {
  clock_ = &clock;
  conductor_ = std::thread([this] { conduct(); });
}

void StreamClockDriver::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    delivering_.store(false, std::memory_order_release);
  }
  changed_.notify_all();
  if (conductor_.joinable()) conductor_.join();
}

void StreamClockDriver::kick() {
  ++kicks_;
  changed_.notify_all();
}

void StreamClockDriver::wake() {
  std::lock_guard lock(mutex_);
  pendingWake_ = true;
  // Whatever the device thread is doing: the stream's life ends attached.
  life_.want();
  lifeChanged();
  askDevice();
  kick();
}

void StreamClockDriver::askDevice() {
  if (device_ != nullptr && life_.hasWork()) device_->streamWork();
}

void StreamClockDriver::lifeChanged() {
  const bool delivering = life_.delivering() && !stopped_;
  if (delivering != delivering_.load(std::memory_order_relaxed)) {
    // A stream that delivers again takes the rendering afresh.
    if (delivering) epoch_.fetch_add(1, std::memory_order_acq_rel);
    delivering_.store(delivering, std::memory_order_release);
  }
  if (!delivering && streamRenders_) handToTimer(time_.nowNs());
}

uint64_t StreamClockDriver::nextUnit() const {
  std::lock_guard lock(mutex_);
  return timerNext(time_.nowNs());
}

StreamAction StreamClockDriver::nextStreamAction() {
  std::lock_guard lock(mutex_);
  const StreamAction action = life_.next();
  if (action == StreamAction::kClose) deviceLost_ = {};
  lifeChanged();
  kick();
  return action;
}

void StreamClockDriver::attach(uint32_t rate, uint64_t latencySamples, std::function<bool()> lost) {
  // render() is not called until this returns: its own state is set here.
  if (!table_ || table_->rate() != rate) table_ = std::make_unique<BlepTable>(rate);
  renderRate_ = rate;
  renderLatency_ = latencySamples + BlepTable::kDelay;
  std::lock_guard lock(mutex_);
  rate_ = rate;
  latencySamples_ = renderLatency_;
  deviceLost_ = std::move(lost);
  // The speaker is known up to where the clock stands now, so that the stream
  // begins there.
  if (!needsUnits()) next_ = timerNext(time_.nowNs());
  feed_.knownUntil(next_);
  life_.opened(true);
  lifeChanged();
  epoch_.fetch_add(1, std::memory_order_acq_rel);  // a new stream takes the rendering
  askDevice();                                     // dropped while it opened: close it again
  kick();
}

void StreamClockDriver::openFailed() {
  std::lock_guard lock(mutex_);
  life_.opened(false);
  lifeChanged();
  askDevice();
  kick();
}

void StreamClockDriver::streamClosed() {
  std::lock_guard lock(mutex_);
  life_.closed();
  lifeChanged();
  askDevice();  // wanted again while it closed: open it again
  kick();
}

void StreamClockDriver::MarkCell::store(const RenderMark& m) {
  // A sequence lock: odd while the fields change. Each field's release store
  // comes after the odd count, so a reader that sees a new field sees it.
  const uint64_t seq = seq_.load(std::memory_order_relaxed);
  seq_.store(seq + 1, std::memory_order_relaxed);
  ns_.store(m.ns, std::memory_order_release);
  from_.store(m.from, std::memory_order_release);
  end_.store(m.end, std::memory_order_release);
  block_.store(m.block, std::memory_order_release);
  seq_.store(seq + 2, std::memory_order_release);
}

StreamClockDriver::RenderMark StreamClockDriver::MarkCell::load() const {
  for (;;) {
    const uint64_t seq = seq_.load(std::memory_order_acquire);
    if (seq % 2 == 0) {
      const RenderMark m{ns_.load(std::memory_order_acquire), from_.load(std::memory_order_acquire),
                         end_.load(std::memory_order_acquire),
                         block_.load(std::memory_order_acquire)};
      if (seq_.load(std::memory_order_relaxed) == seq) return m;
    }
    std::this_thread::yield();  // render() is between its writes
  }
}

bool StreamClockDriver::streamRenders() const {
  std::lock_guard lock(mutex_);
  return streamRenders_;
}
StreamPhase StreamClockDriver::streamPhase() const {
  std::lock_guard lock(mutex_);
  return life_.phase();
}
bool StreamClockDriver::programAwaitsHeard() const {
  std::lock_guard lock(mutex_);
  return heardWaiters_ > 0 && !heardWaitOver(heardSample_, heardRunsDry_);
}
uint64_t StreamClockDriver::renderedSamples() const {
  return position_.load(std::memory_order_acquire);
}
uint64_t StreamClockDriver::lastRenderFrom() const { return mark_.load().from; }
uint64_t StreamClockDriver::handovers() const {
  std::lock_guard lock(mutex_);
  return handovers_;
}
uint64_t StreamClockDriver::takeovers() const { return takeovers_.load(std::memory_order_acquire); }
uint64_t StreamClockDriver::lastHandoverUnit() const {
  std::lock_guard lock(mutex_);
  return lastHandoverUnit_;
}
uint64_t StreamClockDriver::lastTakeoverUnit() const {
  return lastTakeoverUnit_.load(std::memory_order_acquire);
}
uint64_t StreamClockDriver::lagUnits() const {
  std::lock_guard lock(mutex_);
  return lag_;
}
uint64_t StreamClockDriver::starvedSamples() const {
  return starved_.load(std::memory_order_relaxed);
}
uint64_t StreamClockDriver::conductorWakeUps() const {
  std::lock_guard lock(mutex_);
  return wakeUps_;
}

}  // namespace dulk
