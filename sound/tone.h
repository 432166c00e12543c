// The tone generator: one tone of a frequency in hertz for a duration in clock
// ticks, queued behind whatever is queued; never waits except while the queue is full.
#pragma once

#include <cstdint>

#include "sound/note_sink.h"

namespace dulk {

// Returns 0, or the run-time error number 5 for a duration outside
// 0..67,108,864 ticks (NaN included) or a frequency below 37 with a non-zero
// duration; nothing is queued then. A duration of 0 is stopSound, whatever the
// frequency. Units are duration x 32 rounded ties-to-even (0 becomes 1); the
// divisor is floor(1,193,182 / frequency), silent from 32,249 Hz on.
[[nodiscard]] uint16_t soundTone(NoteSink& notes, int16_t frequency, double durationTicks);

}  // namespace dulk
