// The pure note queue and sound-clock state machine: no threads, no time source.
// SoundClock (sound/sound_clock.h) is its thread-safe shell.
//
// A ring of 32 waiting entries, the current phase (units left, pending gap), the
// clock state (released / idle / playing) and the grace count of the idle state.
// The speaker value is 0 when the speaker is off, otherwise the divisor it sounds
// (36 while silent: in gaps, rests and the idle state).
#pragma once

#include <array>
#include <cstdint>

namespace dulk {

struct NoteEntry {
  uint16_t divisor = 0;   // pitch; 36 or less is silent
  uint32_t sounding = 1;  // sound units, at least 1
  uint16_t gap = 0;       // sound units of silence after it

  friend bool operator==(const NoteEntry&, const NoteEntry&) = default;
};

enum class ClockState { kReleased, kIdle, kPlaying };

class NoteQueue {
 public:
  static constexpr int kCapacity = 32;
  // The end of a foreground tune: no entry waits and at most this many units are left.
  static constexpr uint32_t kForegroundEndUnits = 10;
  // Clock ticks the idle state lasts before the clock is released.
  static constexpr int kGraceTicks = 2;

  // The clock starts on a clock tick: the speaker goes on at the silent divisor and
  // the state becomes idle. Only from released; returns false (and changes nothing)
  // otherwise.
  bool start();

  // Appends one entry. When the state is not playing, the queue is first made empty
  // and the current phase set to 1 unit left with no pending gap, so that the entry
  // starts at the next unit. The state becomes playing. Returns false, storing
  // nothing, when the clock is released or 32 entries wait.
  [[nodiscard]] bool append(const NoteEntry& entry);

  // The clock's handling of one sound unit; `tick` is true when the unit begins on
  // a clock tick (every 32nd unit).
  void step(bool tick);

  // The stop at a clock tick: speaker off, released; waiting entries are dropped.
  void stop();

  bool full() const { return count_ == kCapacity; }
  bool playing() const { return state_ == ClockState::kPlaying; }
  // No entry waits and the phase being timed has at most 10 units left; always
  // true in the idle and released states.
  bool foregroundEnded() const;

  ClockState state() const { return state_; }
  uint16_t speaker() const { return speaker_; }
  int count() const { return count_; }
  uint32_t unitsLeft() const { return unitsLeft_; }
  uint16_t pendingGap() const { return pendingGap_; }
  // While playing: the units still to be timed before a unit finds the queue
  // empty, if nothing is appended (the phase under way, its gap, and every
  // waiting entry with its gap). 0 otherwise.
  uint64_t unitsQueued() const;
  int graceCount() const { return grace_; }

 private:
  void advance();
  void enterIdle();
  // The count and the positions agree: checked after every change of them.
  void checkPositions() const;

  std::array<NoteEntry, kCapacity> ring_{};
  int count_ = 0;
  int read_ = 0;
  int write_ = 0;
  uint32_t unitsLeft_ = 0;
  uint16_t pendingGap_ = 0;
  ClockState state_ = ClockState::kReleased;
  int grace_ = 0;
  uint16_t speaker_ = 0;
};

}  // namespace dulk
