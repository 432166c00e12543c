// The pure note queue and sound-clock state machine: no threads, no time source.
// (Written by the sound-core work; SoundClock is its thread-safe shell.)
#pragma once

#include <array>
#include <cstdint>

namespace dulk {

struct NoteEntry {
  uint16_t divisor = 0;   // pitch; 36 or less is silent
  uint32_t sounding = 1;  // sound units, at least 1
  uint16_t gap = 0;       // sound units of silence after it
};

enum class ClockState { kReleased, kIdle, kPlaying };

class NoteQueue {
 public:
  static constexpr int kCapacity = 32;
  // (API to be completed by the sound-core work.)
};

}  // namespace dulk
