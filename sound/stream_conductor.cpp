// The conductor: the timer while the stream does not time the timeline, the
// stall watch while it does, and the idle policy (the stream is dropped once
// the clock has been released for the idle hold).
#include "sound/stall_watch.h"
#include "sound/stream_clock_driver.h"

namespace dulk {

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
  const uint64_t at = timer_.startNs(unit);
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

}  // namespace dulk
