// What the sound system needs of whatever times the sound timeline (a timer
// thread, an audio stream, or both taking turns): attaching the clock, stopping,
// and where the timeline stands. The seam behind which every output sits.
#pragma once

#include <cstdint>

#include "sound/sound_clock.h"

namespace dulk {

class TimelineDriver : public ClockDriver {
 public:
  // Starts handing units to `clock` (after a wake()). Called once.
  virtual void start(SoundClock& clock) = 0;
  // Stops for good; no onUnit call is made afterwards. Idempotent.
  virtual void stop() = 0;
  // The first unit boundary not yet reached on the timeline.
  virtual uint64_t nextUnit() const = 0;
};

}  // namespace dulk
