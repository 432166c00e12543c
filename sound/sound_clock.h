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
//
// Everything that must happen at a clock tick or at the moment a place frees up
// is carried out by onUnit itself, never by the program thread after it wakes:
// the start from released (the clock starts at the tick and the first entry is
// stored there), the entry that waits for a place in a full queue (stored by the
// unit that takes the oldest entry), and the stop of stopSound / finishSound. So
// the sound does not depend on when the program thread runs, and a driver may hand
// over many units in one burst.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "sound/note_queue.h"
#include "sound/note_sink.h"

namespace dulk {

// Called from the driver's thread whenever the speaker changes, without the
// SoundClock's lock held; must not block.
class SpeakerListener {
 public:
  virtual ~SpeakerListener() = default;
  // From the start of unit `unit` on, the speaker is off (divisor 0) or sounds
  // this divisor (36 or less is silent).
  virtual void speakerChanged(uint64_t unit, uint16_t divisor) = 0;
  // The clock has handled unit `unit` and reported every change up to it: the
  // speaker's state is known until the start of unit + 1. Called after each unit
  // the clock handles (none while it is released); the same rules as above.
  virtual void unitHandled(uint64_t /*unit*/) {}
};

// The thread that times the clock: an audio stream, a real-time timer, or a
// virtual clock in tests.
class ClockDriver {
 public:
  virtual ~ClockDriver() = default;
  // The clock is to leave the released state: from now on call SoundClock::onUnit
  // for every unit, starting at the driver's own "now", until it reports released.
  // Called on the program thread without the SoundClock's lock held. It may come
  // while the driver is still running or about to go to sleep and must not be lost
  // then. Must not block.
  virtual void wake() = 0;
  // Blocks until the sound from unit boundary `unit` on has been heard (an audio
  // stream renders ahead of what is heard); returns at once for a unit already
  // heard. Called on the program thread without the lock, at the end of the waits
  // that come before the program draws: waitForegroundEnd, waitWhilePlaying,
  // stopSound and finishSound, and when the program catches up with a pacing
  // (SoundClock::paceWith). Never after queueNote: holding the program back
  // there while the clock runs ahead would let a short note end before the next
  // one is queued.
  virtual void awaitHeard(uint64_t /*unit*/) {}
  // awaitHeard for the end of a foreground tune, after which the program queues
  // more, and for a pacing's catching up in a wait for the foreground end or for
  // a place in the queue: returns early enough for the program to queue its next
  // entry before the clock reaches unit `runsDry`, where the queue runs dry
  // otherwise, even if `unit` has not been heard by then. What is heard may lag behind the
  // timeline; the timeline must not get a gap because of it.
  virtual void awaitHeardBefore(uint64_t unit, uint64_t /*runsDry*/) { awaitHeard(unit); }
};

// What the program shows and must keep with the sound heard (the screen). The
// program's timeline may run ahead of what is heard: waitForegroundEnd lets go
// before the end is heard so that the program can queue its next entry in time,
// and a queueNote that waited returns as soon as the clock has stored the entry.
// What the program shows after such a return belongs to the moment the wait
// ended, and is held until that moment is heard.
class HeardPacing {
 public:
  virtual ~HeardPacing() = default;
  // The program runs ahead of the sound heard: hold what it shows from now on.
  virtual void hold() = 0;
  // What is heard has caught up with the program: show what was held.
  virtual void release() = 0;
};

struct UnitResult {
  bool released = false;  // the clock is released after this unit: the driver may sleep
};

class SoundClock : public NoteSink {
 public:
  explicit SoundClock(ClockDriver& driver, SpeakerListener* listener = nullptr);

  // Program thread (one thread). The waits that come before the program draws
  // (waitForegroundEnd, waitWhilePlaying, stopSound, finishSound) end with
  // driver.awaitHeard(u), u being the unit at which the awaited change happened
  // (waitForegroundEnd with awaitHeardBefore, as the program goes on queueing);
  // queueNote's waits do not.
  //
  // Released: wakes the driver and returns once the next clock tick has started
  // the clock with this entry (it plays from the unit after the tick). Otherwise
  // stores the entry at once, or, while 32 entries wait, returns once the clock
  // has taken the oldest and stored this one in its place. Returns as soon as the
  // clock has stored the entry, however far the sound heard lags behind.
  void queueNote(uint16_t divisor, uint32_t sounding, uint16_t gap) override;
  // Returns once no entry waits and the current phase has at most 10 units left.
  void waitForegroundEnd() override;
  // Released: returns at once. Otherwise sound goes on to the next clock tick;
  // there the speaker goes off, the clock is released and waiting entries dropped.
  void stopSound() override;
  // The stop of stopSound at the first clock tick after every entry queued so far,
  // with its gap, has been timed (the next tick when idle; at once when released).
  void finishSound();
  // Only the waiting part of finishSound: returns once the state is not playing.
  void waitWhilePlaying();

  // Program thread. With a pacing, what the program shows keeps with the sound
  // heard: after waitForegroundEnd, and after a queueNote that waited, the
  // program stands at the unit where the wait ended, and pacing holds until the
  // driver has had that unit heard. The program catches up (pacing releases)
  // in catchUp() and whenever a wait is about to block: after its request is
  // made, so that the sound is timed as without a pacing, and in
  // waitForegroundEnd and queueNote only for as long as the program can still
  // queue its next entry before the queue runs dry. Set before the program uses
  // the clock; null ends the pacing, and nothing is held from then on.
  void paceWith(HeardPacing* pacing);
  // Returns once the sound heard has caught up with the program (at once when
  // it has, or without a pacing).
  void catchUp();

  // Driver thread: the clock's handling of the unit that begins at boundary
  // `unit`. Units are handed over in increasing order, each at most once; while
  // the clock runs (from wake() until a result reports released) every unit.
  UnitResult onUnit(uint64_t unit);

  // The speaker as the last onUnit left it (0: off), for tests and renderers.
  uint16_t speaker() const;
  ClockState state() const;
  // True while the program thread is blocked in one of the waits above and what
  // it waits for has not happened yet: a virtual-time driver steps the clock only
  // then, so that the program always runs ahead as far as it can.
  bool programWaiting() const;
  // For such a driver: `observer` is called on the program thread, with the lock
  // held, each time the program is about to block in one of the waits, so that
  // the driver can wait for programWaiting() instead of polling it. It must not
  // block or call into the SoundClock. Set before the program uses the clock.
  void observeProgramWaits(std::function<void()> observer);

 private:
  enum class Awaited { kNothing, kStart, kPlace, kForegroundEnd, kNotPlaying, kStop };
  struct StopRequest {
    bool afterPlaying = false;  // finishSound: only at a tick where nothing plays
  };

  // Blocks (lock held on entry and exit) until `what` has happened; returns the
  // unit at which it happened.
  uint64_t waitFor(std::unique_lock<std::mutex>& lock, Awaited what);
  // stopSound and finishSound: the request made and waited for until heard
  // (nothing to do once released), then the program catches up.
  void endSound(StopRequest request);
  bool happened(Awaited what) const;
  void handleUnit(uint64_t unit);
  // The pacing's side of a wait (program thread, lock not held).
  void runAhead(uint64_t unit);
  // Without runsDry: until the unit is heard, however long that takes.
  void catchUpBefore(std::optional<uint64_t> runsDry);
  void stopAt(uint64_t unit);

  ClockDriver& driver_;
  SpeakerListener* listener_;
  std::function<void()> waitObserver_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_:
  NoteQueue queue_;
  std::optional<NoteEntry> startEntry_;  // queued from released, stored at the next tick
  std::optional<NoteEntry> placeEntry_;  // waits for a place in the full queue
  std::optional<StopRequest> stop_;      // carried out at a clock tick
  Awaited awaited_ = Awaited::kNothing;  // what the blocked program thread waits for
  uint64_t lastChange_ = 0;              // unit of the last start, store or stop
  uint64_t foregroundEndSince_ = 0;      // unit at which foregroundEnded() became true
  uint64_t runsDryAt_ = 0;               // then: the first unit to find the queue empty
  uint64_t notPlayingSince_ = 0;         // unit at which playing() became false
  uint64_t lastUnit_ = 0;                // the last unit handled
  // Program thread only:
  HeardPacing* pacing_ = nullptr;
  std::optional<uint64_t> aheadFrom_;  // the unit the program stands at, not yet heard
};

}  // namespace dulk
