#include "sound/stream_clock_driver.h"

namespace dulk {
namespace {

constexpr size_t kTrackEvents = 4096;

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

uint64_t StreamClockDriver::nextUnit() const {
  std::lock_guard lock(mutex_);
  if (streamOwns_) return streamNext_;
  return timerNext(time_.nowNs());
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
