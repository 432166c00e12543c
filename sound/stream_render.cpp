// The device's request for samples: the units it reaches go to the clock, the
// speaker is rendered.
#include <algorithm>

#include "sound/stream_clock_driver.h"

namespace dulk {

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

}  // namespace dulk
