// The note queue and its sound clock, shared between the program's thread and
// the thread that drives the clock (the audio stream's callback, or a timer).
//
// The queue state machine itself (ring of 32 entries, current phase, released /
// idle / playing, grace count) is pure and stepped one sound unit at a time; see
// sound/note_queue.h. SoundClock wraps it with one mutex: queueNote's append and
// the clock's handling of one unit exclude each other, and the program's waits
// watch the state through a condition variable without holding the lock.
//
// Timeline: units are counted from program start; unit u begins at input-clock
// time u * 2048, and every unit with u % 32 == 0 begins on a clock tick. Ticks
// run free whether the sound clock runs or not.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "sound/note_queue.h"
#include "sound/note_sink.h"

namespace dulk {

// Called from the driver's thread whenever the speaker changes; must not block.
class SpeakerListener {
 public:
  virtual ~SpeakerListener() = default;
  // From the start of unit `unit` on, the speaker is off (divisor 0) or sounds
  // this divisor (36 or less is silent).
  virtual void speakerChanged(uint64_t unit, uint16_t divisor) = 0;
};

// The thread that times the clock: an audio stream, a real-time timer, or a
// virtual clock in tests.
class ClockDriver {
 public:
  virtual ~ClockDriver() = default;
  // The index of the next unit boundary the driver will hand to onUnit (the
  // driver's "now"). Called with the SoundClock's lock held; must not block.
  virtual uint64_t nextUnit() = 0;
  // The clock left the released state: from now on call SoundClock::onUnit for
  // every unit until it reports released. Must not block.
  virtual void wake() = 0;
  // Blocks until the sound of unit boundary `unit` has reached the listener
  // (an audio stream renders ahead of what is heard); at once by default.
  virtual void awaitHeard(uint64_t /*unit*/) {}
};

struct UnitResult {
  bool released = false;  // the clock is released after this unit: the driver may sleep
};

class SoundClock : public NoteSink {
 public:
  explicit SoundClock(ClockDriver& driver, SpeakerListener* listener = nullptr);

  // Program thread.
  void queueNote(uint16_t divisor, uint32_t sounding, uint16_t gap) override;
  void waitForegroundEnd() override;
  void stopSound() override;
  // Waits while playing (every entry queued so far has been timed), then stopSound.
  void finishSound();
  // Only the waiting part of finishSound (the run-time error report uses it).
  void waitWhilePlaying();

  // Driver thread: the clock's handling of the unit that begins at boundary
  // `unit`. Units are handed over in order, each exactly once.
  UnitResult onUnit(uint64_t unit);

  // The speaker as the last onUnit left it (0: off), for tests and renderers.
  uint16_t speaker() const;

 private:
  ClockDriver& driver_;
  SpeakerListener* listener_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  NoteQueue queue_;  // guarded by mutex_
};

}  // namespace dulk
