// What the sound system needs of a driver beyond ClockDriver: attaching the clock,
// stopping, and where the timeline stands.
#pragma once

#include <cstdint>

#include "sound/sound_clock.h"

namespace dulk {

class StreamDriver : public ClockDriver {
 public:
  // Starts handing units to `clock` (after a wake()). Called once.
  virtual void start(SoundClock& clock) = 0;
  // Stops for good; no onUnit call is made afterwards. Idempotent.
  virtual void stop() = 0;
  // The first unit boundary not yet reached on the timeline.
  virtual uint64_t nextUnit() const = 0;
};

}  // namespace dulk
