#include "sound/stream_clock_driver.h"

#include <algorithm>

#include "sound/stall_watch.h"

namespace dulk {
namespace {

constexpr size_t kTrackEvents = 4096;
// A stream that takes the timeline at most this far (about 0.22 s) after the
// first change the timer handed since the start renders from that change; later
// than that, it joins where the timer has got to.
constexpr uint64_t kMaxLagUnits = 128;
constexpr size_t kBacklogEvents = 256;

}  // namespace

StreamClockDriver::StreamClockDriver(TimeSource& time, float amplitude, StreamTiming timing,
                                     StreamDevice* device, bool openAtStart)
    : time_(time), amplitude_(amplitude), timing_(timing), device_(device), life_(openAtStart) {
  backlog_.reserve(kBacklogEvents);
}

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
  }
  changed_.notify_all();
  if (conductor_.joinable()) conductor_.join();
}

void StreamClockDriver::wake() {
  {
    std::lock_guard lock(mutex_);
    pendingWake_ = true;
    // Whatever the device thread is doing: the stream's life ends attached.
    life_.want();
    askDevice();
  }
  changed_.notify_all();
}

void StreamClockDriver::askDevice() {
  if (device_ != nullptr && life_.hasWork()) device_->streamWork();
}

uint64_t StreamClockDriver::timerUnitStartNs(uint64_t unit) const {
  return timerOriginNs_ + (unitStartNs(unit) - unitStartNs(timerOriginUnit_));
}

uint64_t StreamClockDriver::timerFirstUnitAtOrAfter(uint64_t ns) const {
  if (ns <= timerOriginNs_) return timerOriginUnit_;
  return firstUnitAtOrAfterNs(ns - timerOriginNs_ + unitStartNs(timerOriginUnit_));
}

uint64_t StreamClockDriver::timerNext(uint64_t nowNs) const {
  if (timerRunning_) return timerNext_;
  return std::max(timerNext_, timerFirstUnitAtOrAfter(nowNs));
}

uint64_t StreamClockDriver::nextUnit() const {
  std::lock_guard lock(mutex_);
  if (streamOwns_) return streamNext_;
  return timerNext(time_.nowNs());
}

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

StreamAction StreamClockDriver::nextStreamAction() {
  StreamAction action = StreamAction::kNone;
  {
    std::lock_guard lock(mutex_);
    action = life_.next();
    if (action == StreamAction::kClose) {
      if (streamOwns_) handToTimer(time_.nowNs());
      deviceLost_ = {};
    }
  }
  changed_.notify_all();
  return action;
}

void StreamClockDriver::attach(uint32_t rate, uint64_t latencySamples, std::function<bool()> lost) {
  std::unique_ptr<BlepTable> table;
  std::unique_ptr<SpeakerTrack> track;
  {
    std::lock_guard lock(mutex_);
    if (table_ && table_->rate() == rate) table = std::move(table_);
  }
  if (!table) table = std::make_unique<BlepTable>(rate);  // a few ms; not under the lock
  track = std::make_unique<SpeakerTrack>(*table, amplitude_, kTrackEvents);
  {
    std::lock_guard lock(mutex_);
    table_ = std::move(table);
    track_ = std::move(track);
    rate_ = rate;
    latencySamples_ = latencySamples + BlepTable::kDelay;
    deviceLost_ = std::move(lost);
    life_.opened(true);
    askDevice();  // dropped while it opened: close it again
  }
  changed_.notify_all();
}

void StreamClockDriver::openFailed() {
  {
    std::lock_guard lock(mutex_);
    life_.opened(false);
    askDevice();
  }
  changed_.notify_all();
}

void StreamClockDriver::streamClosed() {
  {
    std::lock_guard lock(mutex_);
    life_.closed();
    askDevice();  // wanted again while it closed: open it again
  }
  changed_.notify_all();
}

void StreamClockDriver::render(float* out, size_t count) {
  Lock lock(mutex_);
  ++renderCalls_;
  blockSamples_ = count;
  if (stopped_ || !life_.delivering()) {
    std::fill(out, out + count, 0.0f);
    return;
  }
  if (!streamOwns_) takeOver();
  renderNs_ = time_.nowNs();
  renderFrom_ = position_;
  const uint64_t end = position_ + count;
  while (position_ < end) {
    const uint64_t start = boundaries_.startSample();
    if (start <= position_) {
      const uint64_t unit = boundaries_.unit() + lag_;
      if (needsUnits()) {
        handUnit(unit);
      } else if (lag_ > 0) {
        --lag_;  // released: what is heard catches up with the clock, which waits
      }
      boundaries_.next();
      streamNext_ = boundaries_.unit() + lag_;
      continue;
    }
    const size_t n = static_cast<size_t>(std::min(end, start) - position_);
    track_->render(out, n);
    out += n;
    position_ += n;
  }
  const bool waiters = heardWaiters_ > 0;
  lock.unlock();
  if (waiters) changed_.notify_all();
}

void StreamClockDriver::takeOver() {
  // The clock goes on from the unit the timer would have handed next. The
  // samples rendered from now on begin there too, with the speaker as the last
  // unit left it, unless the timer has handed the first changes since the
  // clock's start only a moment ago: then they begin at the first of them,
  // and what the timer carried is heard, late, instead of lost.
  const uint64_t next = timerNext(time_.nowNs());
  uint64_t from = next;
  if (backlogOpen_ && !backlog_.empty() && next - backlog_.front().unit <= kMaxLagUnits) {
    from = backlog_.front().unit;
  }
  streamOwns_ = true;
  position_ = unitStartSample(from, rate_);
  boundaries_ = UnitSampleStepper(rate_, from);
  lag_ = next - from;
  streamNext_ = next;
  // Before the backlog's first change the clock was released: the speaker off.
  track_->restart(from, from == next ? speaker_ : 0);
  if (from != next) {
    for (const SpeakerEvent& e : backlog_) track_->speakerChanged(e.unit, e.divisor);
  }
  closeBacklog();
  ++takeovers_;
  lastTakeoverUnit_ = from;
  changed_.notify_all();  // the conductor stops timing
}

void StreamClockDriver::keepForTakeover(uint64_t unit, uint16_t divisor) {
  if (!backlogOpen_) return;
  if (backlog_.size() == backlog_.capacity()) {
    closeBacklog();  // too long ago to be worth hearing late
    return;
  }
  backlog_.push_back(SpeakerEvent{unit, divisor});
}

void StreamClockDriver::closeBacklog() {
  backlog_.clear();
  backlogOpen_ = false;
}

void StreamClockDriver::handToTimer(uint64_t nowNs) {
  // The timer carries on from the very unit the stream had reached, now (what
  // the stream had not yet rendered of a lag is not heard).
  streamOwns_ = false;
  lag_ = 0;
  timerOriginUnit_ = streamNext_;
  timerOriginNs_ = nowNs;
  timerNext_ = streamNext_;
  timerRunning_ = needsUnits();
  ++handovers_;
  lastHandoverUnit_ = streamNext_;
  changed_.notify_all();  // the program's awaitHeard and the conductor
}

void StreamClockDriver::handUnit(uint64_t unit) {
  if (!needsUnits()) return;
  // The clock leaves the released state on the timer: keep what it plays for
  // a stream that takes the timeline soon.
  if (!running_ && !streamOwns_) {
    closeBacklog();
    backlogOpen_ = true;
  }
  // wake() takes the lock: a start it announces is visible to this onUnit.
  running_ = true;
  pendingWake_ = false;
  if (clock_->onUnit(unit).released) {
    running_ = false;
    if (!streamOwns_) closeBacklog();
  }
}

void StreamClockDriver::Input::speakerChanged(uint64_t unit, uint16_t divisor) {
  // Called inside onUnit, with the driver's lock held.
  owner_.speaker_ = divisor;
  if (owner_.streamOwns_) {
    owner_.track_->speakerChanged(unit, divisor);
  } else {
    owner_.keepForTakeover(unit, divisor);
  }
}

void StreamClockDriver::waitUntil(Lock& lock, uint64_t ns, const std::function<bool()>& done) {
  time_.waitUntilNs(lock, changed_, ns, done);
}

void StreamClockDriver::waitFor(Lock& lock, const std::function<bool()>& done) {
  time_.waitUntilNs(lock, changed_, UINT64_MAX, done);
}

void StreamClockDriver::conduct() {
  Lock lock(mutex_);
  while (!stopped_) {
    if (streamOwns_) {
      watchStream(lock);
    } else {
      timeOneUnit(lock);
    }
  }
}

void StreamClockDriver::timeOneUnit(Lock& lock) {
  const uint64_t idleSince = time_.nowNs();
  if (!needsUnits()) {
    timerRunning_ = false;
    const bool delivering = device_ != nullptr && life_.delivering();
    if (delivering) {
      // An open stream that has not taken the timeline back while nothing plays.
      waitUntil(lock, idleSince + timing_.idleHoldNs,
                [this] { return stopped_ || streamOwns_ || needsUnits() || !life_.delivering(); });
      if (!stopped_ && !streamOwns_ && !needsUnits() && life_.delivering() &&
          time_.nowNs() >= idleSince + timing_.idleHoldNs) {
        life_.drop();
        askDevice();
      }
      return;
    }
    // Released: no timed wake-up at all until wake() (or a stream that joins).
    waitFor(lock, [this, delivering] {
      return stopped_ || streamOwns_ || needsUnits() ||
             (device_ != nullptr && life_.delivering() != delivering);
    });
    return;
  }
  if (!timerRunning_) {
    timerNext_ = timerNext(time_.nowNs());
    timerRunning_ = true;
  }
  const uint64_t unit = timerNext_;
  const uint64_t at = timerUnitStartNs(unit);
  if (time_.nowNs() < at) {
    waitUntil(lock, at, [this] { return stopped_ || streamOwns_; });
    if (stopped_ || streamOwns_ || time_.nowNs() < at) return;
  }
  timerNext_ = unit + 1;
  handUnit(unit);
  if (!needsUnits()) timerRunning_ = false;
}

void StreamClockDriver::watchStream(Lock& lock) {
  StallWatch stall(timing_.stallLimitNs);
  uint64_t idleSince = time_.nowNs();
  bool idle = false;
  while (!stopped_ && streamOwns_) {
    const uint64_t now = time_.nowNs();
    if (needsUnits() || heardWaiters_ > 0) {
      idle = false;
      const bool lost = deviceLost_ && deviceLost_();
      if (lost || stall.stalled(renderCalls_, now)) {
        if (lost) life_.lost();
        handToTimer(now);
        askDevice();
        return;
      }
      uint64_t until = now + timing_.watchPeriodNs;
      if (heardWaiters_ > 0) {
        // The program waits until a sample is heard: wake it then, and look
        // again at every render, which moves that moment.
        if (heard(heardSample_)) {
          changed_.notify_all();
        } else if (position_ > heardSample_) {
          until = std::min(until, heardNs(heardSample_));
        }
        const uint64_t calls = renderCalls_;
        const uint64_t sample = heardSample_;
        waitUntil(lock, until, [this, calls, sample] {
          return stopped_ || !streamOwns_ || heardWaiters_ == 0 || renderCalls_ != calls ||
                 heardSample_ != sample;
        });
        if (heardWaiters_ > 0 && heard(heardSample_)) changed_.notify_all();
        continue;
      }
      waitUntil(lock, until, [this] { return stopped_ || !streamOwns_; });
      continue;
    }
    stall.pause();
    if (!idle) {
      idle = true;
      idleSince = now;
    }
    if (device_ == nullptr) {
      waitFor(lock,
              [this] { return stopped_ || !streamOwns_ || needsUnits() || heardWaiters_ > 0; });
      continue;
    }
    if (now >= idleSince + timing_.idleHoldNs) {
      // Nothing has played for the idle hold: the stream closes, the timer
      // sleeps with the timeline until the next wake().
      handToTimer(now);
      life_.drop();
      askDevice();
      return;
    }
    waitUntil(lock, idleSince + timing_.idleHoldNs,
              [this] { return stopped_ || !streamOwns_ || needsUnits() || heardWaiters_ > 0; });
  }
}

bool StreamClockDriver::streamHasTimeline() const {
  std::lock_guard lock(mutex_);
  return streamOwns_;
}
StreamPhase StreamClockDriver::streamPhase() const {
  std::lock_guard lock(mutex_);
  return life_.phase();
}
bool StreamClockDriver::programAwaitsHeard() const {
  std::lock_guard lock(mutex_);
  return heardWaiters_ > 0;
}
uint64_t StreamClockDriver::renderedSamples() const {
  std::lock_guard lock(mutex_);
  return position_;
}
uint64_t StreamClockDriver::handovers() const {
  std::lock_guard lock(mutex_);
  return handovers_;
}
uint64_t StreamClockDriver::takeovers() const {
  std::lock_guard lock(mutex_);
  return takeovers_;
}
uint64_t StreamClockDriver::lastHandoverUnit() const {
  std::lock_guard lock(mutex_);
  return lastHandoverUnit_;
}
uint64_t StreamClockDriver::lagUnits() const {
  std::lock_guard lock(mutex_);
  return lag_;
}
uint64_t StreamClockDriver::lastTakeoverUnit() const {
  std::lock_guard lock(mutex_);
  return lastTakeoverUnit_;
}

}  // namespace dulk
