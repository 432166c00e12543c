// The timeline handed between the stream and the timer, and the notes the
// timer carried kept for a stream that joins soon after a start.
#include "sound/stream_clock_driver.h"

namespace dulk {

uint64_t StreamClockDriver::timerNext(uint64_t nowNs) const {
  if (timerRunning_) return timerNext_;
  return std::max(timerNext_, timer_.firstUnitAtOrAfter(nowNs));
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
  timer_ = ShiftedTimeline{.originUnit = streamNext_, .originNs = nowNs};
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

void StreamClockDriver::StreamSpeaker::speakerChanged(uint64_t unit, uint16_t divisor) {
  // Called inside onUnit, with the driver's lock held.
  owner_.speaker_ = divisor;
  if (owner_.streamOwns_) {
    owner_.track_->speakerChanged(unit, divisor);
  } else {
    owner_.keepForTakeover(unit, divisor);
  }
}

}  // namespace dulk
