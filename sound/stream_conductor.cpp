// The conductor: decides every unit of the clock in real time, paced by the
// stream while it renders and by its own timer otherwise; watches the stream
// (a stall, a lost device); wakes the program's waits when the sound is
// heard; and keeps the idle policy (the stream is dropped once the clock has
// been released for the idle hold).
#include "sound/stream_clock_driver.h"

namespace dulk {

void StreamClockDriver::waitUntil(Lock& lock, uint64_t ns) {
  const uint64_t kicks = kicks_;
  time_.waitUntilNs(lock, changed_, ns, [this, kicks] { return stopped_ || kicks_ != kicks; });
  ++wakeUps_;
}

void StreamClockDriver::conduct() {
  Lock lock(mutex_);
  while (!stopped_) {
    const uint64_t now = time_.nowNs();
    followStream(now);
    if (heardWaiters_ > 0) changed_.notify_all();  // each looks whether it has been heard
    if (!needsUnits()) {
      releasedStep(lock, now);
      continue;
    }
    if (!running_) {
      // Leaving released: past what the stream has rendered meanwhile, and
      // where the timer stands unless a stream renders (even one that has
      // taken the rendering only a moment ago). The units passed over were
      // silence; the speaker is known up to there.
      next_ = std::max(streamHasTaken() ? next_ : timerNext(now), feed_.close());
      feed_.knownUntil(next_);
      releasedHold_ = false;
    }
    if (!streamRenders_) timerCounting_ = true;
    const uint64_t at = dueNs(next_);
    if (at <= now) {
      lastHandNs_ = now;
      handBatch();
      continue;
    }
    waitUntil(lock, std::min(at, watchDeadline(now)));
  }
}

uint64_t StreamClockDriver::dueNs(uint64_t unit) const {
  if (!streamRenders_) return timer_.startNs(unit);
  // Decided once the stream's progress, moved on at its rate since its last
  // block, is within a block and the lead of the unit's end.
  // Never more than a batch per half its length, though: a stream that has only
  // just taken the rendering, or a device that asked for far more than
  // before, gets silence for a moment rather than a burst of units that would
  // run the queue dry before the program, woken by one of them, has queued
  // the next note.
  const uint64_t paced = lastHandNs_ + unitStartNs(kBatchUnits) / 2;
  const RenderMark m = mark_.load();
  const uint64_t needed = unitStartSample(unit + 1, rate_);
  const uint64_t have = m.end + leadSamples(m.block);
  if (needed <= have) return paced;
  return std::max(paced, m.ns + ((needed - have) * 1'000'000'000 + rate_ - 1) / rate_);
}

void StreamClockDriver::handBatch() {
  handNext();
  // Paced by the stream, the units after it are decided with it: one wake-up
  // for a few units, the clock that much further ahead of what is rendered.
  for (uint64_t i = 1; i < kBatchUnits && running_ && streamRenders_; ++i) handNext();
}

void StreamClockDriver::handNext() {
  const uint64_t unit = next_++;
  // The clock leaves the released state with no stream rendering: its first
  // change is kept for a stream that takes the rendering soon.
  if (!running_ && !streamRenders_) {
    backlogOpen_ = true;
    backlogFrom_.store(kNoUnit, std::memory_order_release);
  }
  // wake() takes the lock: a start it announces is visible to this onUnit.
  running_ = true;
  pendingWake_ = false;
  const bool released = clock_->onUnit(unit).released;
  if (!released) {
    feed_.knownUntil(unit + 1);
    return;
  }
  feed_.openFrom(unit + 1);
  running_ = false;
  timerCounting_ = false;
  if (!streamRenders_) {
    backlogOpen_ = false;
    backlogFrom_.store(kNoUnit, std::memory_order_release);
  }
}

uint64_t StreamClockDriver::watchDeadline(uint64_t nowNs) const {
  uint64_t until = UINT64_MAX;
  if (!streamRenders_) return until;
  if (needsUnits() || heardWaiters_ > 0) until = nowNs + timing_.watchPeriodNs;
  if (heardWaiters_ > 0) {
    if (position_.load(std::memory_order_acquire) > heardSample_) {
      until = std::min(until, heardNs(heardSample_));
    } else {
      // Not rendered yet: look again after a block.
      const uint64_t block = std::max<uint64_t>(mark_.load().block, 1);
      until = std::min(until, nowNs + block * 1'000'000'000 / rate_);
    }
  }
  return std::max(until, nowNs + 1);
}

void StreamClockDriver::releasedStep(Lock& lock, uint64_t nowNs) {
  if (heardWaiters_ > 0) {
    releasedHold_ = false;  // the idle hold begins when the program's last wait ends
  } else if (!releasedHold_) {
    releasedHold_ = true;
    releasedSince_ = nowNs;
  }
  const uint64_t holdEnd = releasedSince_ + timing_.idleHoldNs;
  const bool idleDrop =
      device_ != nullptr && releasedHold_ && delivering_.load(std::memory_order_acquire);
  if (idleDrop && nowNs >= holdEnd) {
    // Nothing has played for the idle hold: the stream closes, the timer
    // sleeps with the timeline until the next wake().
    life_.drop();
    lifeChanged();
    askDevice();
    return;
  }
  // Nothing changes while released: the stream renders on as far as it
  // likes (sound/speaker_feed.h), and the conductor wakes only for the
  // program's waits, a stall while they wait, and the idle hold.
  if (streamRenders_ || idleDrop) {
    uint64_t until = watchDeadline(nowNs);
    if (idleDrop) until = std::min(until, holdEnd);
    waitUntil(lock, until);
    return;
  }
  // Released with no stream: no timed wake-up at all until wake() (or a
  // stream that joins).
  waitUntil(lock, UINT64_MAX);
}

}  // namespace dulk
