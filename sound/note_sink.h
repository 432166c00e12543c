// Vocabulary of the sound subsystem:
//   input clock  1,193,182 Hz; a divisor d sounds a square wave of 1,193,182 / d Hz.
//   sound unit   2048 input-clock periods (about 1.7164 ms); every time is whole units.
//   clock tick   32 sound units (65,536 periods, about 54.925 ms).
//   entry        one note, rest or tone: divisor, sounding units (>= 1), gap units.
//   silence      the divisor 36 (or any divisor <= 36): the speaker is on, inaudible.
//
// NoteSink is what the tune player and the tone generator feed: the note queue.
#pragma once

#include <cstdint>

namespace dulk {

constexpr uint32_t kInputClockHz = 1193182;
constexpr uint32_t kUnitPeriods = 2048;
constexpr uint32_t kUnitsPerTick = 32;
constexpr uint16_t kSilentDivisor = 36;

class NoteSink {
 public:
  virtual ~NoteSink() = default;
  // Appends one entry; waits while 32 entries wait.
  virtual void queueNote(uint16_t divisor, uint32_t sounding, uint16_t gap) = 0;
  // Returns once no entry waits and the phase being timed has at most 10 units left.
  virtual void waitForegroundEnd() = 0;
  // Silences everything at the next clock tick and discards what waits.
  virtual void stopSound() = 0;
};

}  // namespace dulk
