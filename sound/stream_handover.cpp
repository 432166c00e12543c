// Who renders: the stream takes the rendering in render() (stream_render.cpp);
// the conductor sees it, and hands the timeline to its own timer when the
// stream stops rendering. The clock's speaker changes go to the renderer's
// feed either way.
#include "sound/stream_clock_driver.h"

namespace dulk {

uint64_t StreamClockDriver::timerNext(uint64_t nowNs) const {
  if (streamRenders_ || timerCounting_) return next_;
  return std::max(next_, timer_.firstUnitAtOrAfter(nowNs));
}

bool StreamClockDriver::streamHasTaken() const {
  return delivering_.load(std::memory_order_acquire) &&
         takenEpoch_.load(std::memory_order_acquire) == epoch_.load(std::memory_order_relaxed);
}

void StreamClockDriver::followStream(uint64_t nowNs) {
  if (streamHasTaken() && !streamRenders_) {
    // The stream has taken the rendering: from now on it paces the clock.
    // Released, the timeline goes on from where the stream renders (what the
    // timer would have reached meanwhile was silence).
    if (!needsUnits()) next_ = std::max(next_, feed_.known());
    streamRenders_ = true;
    timerCounting_ = false;
    backlogOpen_ = false;
    backlogFrom_.store(kNoUnit, std::memory_order_release);
    stall_.pause();
    lostLookNs_ = nowNs;
    kick();
  }
  if (!streamRenders_) return;
  if (!needsUnits() && heardWaiters_ == 0) {
    stall_.pause();
    return;
  }
  bool lost = false;
  if (deviceLost_ && nowNs >= lostLookNs_ + timing_.watchPeriodNs) {
    lostLookNs_ = nowNs;
    lost = deviceLost_();
  }
  if (lost) {
    life_.lost();
    lifeChanged();  // the stream renders no more: the timer times on
    askDevice();
    return;
  }
  if (stall_.stalled(renderCalls_.load(std::memory_order_acquire), nowNs)) handToTimer(nowNs);
}

void StreamClockDriver::handToTimer(uint64_t nowNs) {
  // The timer carries on from the very unit the clock had reached, now (what
  // the stream had not yet rendered of the lead is not heard).
  streamRenders_ = false;
  epoch_.fetch_add(1, std::memory_order_acq_rel);  // the next render() takes it afresh
  const uint64_t reached =
      rate_ != 0 ? firstUnitAtOrAfterSample(position_.load(std::memory_order_acquire), rate_) : 0;
  lag_ = next_ > reached ? next_ - reached : 0;
  timer_ = ShiftedTimeline{.originUnit = next_, .originNs = nowNs};
  timerCounting_ = needsUnits();
  stall_.pause();
  ++handovers_;
  lastHandoverUnit_ = next_;
  kick();  // the program's awaitHeard and the conductor
}

void StreamClockDriver::StreamSpeaker::speakerChanged(uint64_t unit, uint16_t divisor) {
  // Called inside onUnit, on the conductor, with the driver's lock held.
  owner_.feed_.changed(unit, divisor);
  if (owner_.backlogOpen_ && owner_.backlogFrom_.load(std::memory_order_relaxed) == kNoUnit) {
    owner_.backlogFrom_.store(unit, std::memory_order_release);
  }
}

}  // namespace dulk
