/*
 * Passes requests from the program thread to the clock's thread and reports back when they were
 * carried out. The program leaves an entry or a stop in a field under the mutex and blocks in
 * waitFor; onUnit carries it out, clears the field and signals the condition variable. The unit at
 * which that happened then goes to the driver, to wait until it is heard, or to runAhead, which
 * marks the program as ahead until catchUpBefore clears the mark.
 */
#include "sound/sound_clock.h"

#include <algorithm>
#include <utility>

#include "runtime/invariant.h"

namespace dulk {

SoundClock::SoundClock(ClockDriver& driver, SpeakerListener* listener)
    : driver_(driver), listener_(listener) {}

void SoundClock::queueNote(uint16_t divisor, uint32_t sounding, uint16_t gap) {
  const NoteEntry entry{divisor, sounding, gap};
  std::unique_lock lock(mutex_);
  if (queue_.append(entry)) return;
  Awaited what = Awaited::kPlace;
  if (queue_.state() == ClockState::kReleased) {
    startEntry_ = entry;
    what = Awaited::kStart;
    // startEntry_ is set before the wake, so the first unit handled already sees it and does not
    // report released.
    lock.unlock();
    driver_.wake();
    lock.lock();
  } else {
    placeEntry_ = entry;
  }
  // The clock has stored the entry; what is heard lags behind, and the program
  // goes on queueing at once so that the entries follow one another.
  const uint64_t unit = waitFor(lock, what);
  lock.unlock();
  runAhead(unit);
}

void SoundClock::waitForegroundEnd() {
  std::unique_lock lock(mutex_);
  const uint64_t unit = waitFor(lock, Awaited::kForegroundEnd);
  const uint64_t runsDry = runsDryAt_;
  lock.unlock();
  driver_.awaitHeardBefore(unit, runsDry);
  runAhead(unit);
}

void SoundClock::waitWhilePlaying() {
  std::unique_lock lock(mutex_);
  const uint64_t unit = waitFor(lock, Awaited::kNotPlaying);
  lock.unlock();
  driver_.awaitHeard(unit);
  catchUp();
}

void SoundClock::stopSound() { endSound(StopRequest{}); }

void SoundClock::finishSound() { endSound(StopRequest{.afterPlaying = true}); }

void SoundClock::endSound(StopRequest request) {
  std::unique_lock lock(mutex_);
  if (queue_.state() != ClockState::kReleased) {
    stop_ = request;
    const uint64_t unit = waitFor(lock, Awaited::kStop);
    lock.unlock();
    driver_.awaitHeard(unit);
  } else {
    lock.unlock();
  }
  catchUp();
}

uint64_t SoundClock::waitFor(std::unique_lock<std::mutex>& lock, Awaited what) {
  if (aheadFrom_ && !happened(what)) {
    // While the program waits for the foreground end or a place, the clock
    // times what is queued; the catching up ends before the queue runs dry.
    std::optional<uint64_t> runsDry;
    if (what == Awaited::kForegroundEnd || what == Awaited::kPlace) {
      runsDry = lastUnit_ + queue_.unitsQueued();
    }
    // The lock is dropped so that onUnit can go on meanwhile; it may even carry out the request,
    // and the wait below then returns at once.
    lock.unlock();
    catchUpBefore(runsDry);
    lock.lock();
  }
  // Set before the observer runs, and the lock is held until wait() releases it, so
  // programWaiting() in another thread sees the wait once it gets the lock.
  awaited_ = what;
  if (waitObserver_ && !happened(what)) waitObserver_();
  changed_.wait(lock, [&] { return happened(what); });
  awaited_ = Awaited::kNothing;
  switch (what) {
    case Awaited::kForegroundEnd:
      return foregroundEndSince_;
    case Awaited::kNotPlaying:
      return notPlayingSince_;
    // Start, place and stop all record their unit in lastChange_, and the one program thread has
    // only one such request open at a time.
    default:
      return lastChange_;
  }
}

void SoundClock::paceWith(HeardPacing* pacing) {
  pacing_ = pacing;
  aheadFrom_.reset();
}

void SoundClock::runAhead(uint64_t unit) {
  if (pacing_ == nullptr) return;
  if (!aheadFrom_) pacing_->hold();
  // A wait can return a unit from before the mark, as when the foreground ended long ago: with the
  // mark at 640 and unit 600, it stays at 640.
  aheadFrom_ = std::max(unit, aheadFrom_.value_or(0));
}

void SoundClock::catchUpBefore(std::optional<uint64_t> runsDry) {
  if (!aheadFrom_) return;
  const uint64_t unit = *aheadFrom_;
  if (runsDry) {
    driver_.awaitHeardBefore(unit, *runsDry);
  } else {
    driver_.awaitHeard(unit);
  }
  aheadFrom_.reset();
  // pacing_ is not null here: runAhead sets the mark only with a pacing, and paceWith clears it on
  // a change.
  pacing_->release();
}

void SoundClock::catchUp() { catchUpBefore(std::nullopt); }

bool SoundClock::happened(Awaited what) const {
  switch (what) {
    case Awaited::kNothing:
      return true;
    case Awaited::kStart:
      return !startEntry_;
    case Awaited::kPlace:
      return !placeEntry_;
    case Awaited::kForegroundEnd:
      return queue_.foregroundEnded();
    case Awaited::kNotPlaying:
      return !queue_.playing();
    case Awaited::kStop:
      return !stop_;
  }
  return true;
}

UnitResult SoundClock::onUnit(uint64_t unit) {
  std::unique_lock lock(mutex_);
  const uint16_t speakerBefore = queue_.speaker();
  const bool endedBefore = queue_.foregroundEnded();
  const bool playingBefore = queue_.playing();

  handleUnit(unit);
  lastUnit_ = unit;

  if (!endedBefore && queue_.foregroundEnded()) {
    foregroundEndSince_ = unit;
    // The phase under way and its gap are timed; the unit after them finds the
    // queue empty (an entry appended before it plays from it).
    runsDryAt_ = queue_.playing() ? unit + queue_.unitsLeft() + queue_.pendingGap() : unit;
  }
  if (playingBefore && !queue_.playing()) notPlayingSince_ = unit;
  if (awaited_ != Awaited::kNothing && happened(awaited_)) changed_.notify_all();

  const uint16_t speakerAfter = queue_.speaker();
  // A pending start keeps the driver awake through the units before the next tick, which alone can
  // store the entry.
  const UnitResult result{.released = queue_.state() == ClockState::kReleased && !startEntry_};
  lock.unlock();
  if (listener_ != nullptr) {
    if (speakerAfter != speakerBefore) listener_->speakerChanged(unit, speakerAfter);
    listener_->unitHandled(unit);
  }
  return result;
}

void SoundClock::handleUnit(uint64_t unit) {
  const bool tick = unit % kUnitsPerTick == 0;
  if (tick && startEntry_) {
    // The clock starts counting units at this tick; the entry plays from the next.
    const bool started = queue_.start();
    DULK_CHECK(started, "the clock starts only from the released state");
    const bool stored = queue_.append(*startEntry_);
    DULK_CHECK(stored, "the queue has a place for the first entry");
    startEntry_.reset();
    lastChange_ = unit;
    return;
  }
  // A finishSound request stays pending over ticks that still find a phase playing: if playing
  // ends at unit 70, tick 64 passes it by and tick 96 stops.
  if (tick && stop_ && !(stop_->afterPlaying && queue_.playing())) {
    stopAt(unit);
    return;
  }
  queue_.step(tick);
  // The append comes after the step because only the step can free a place; while the queue is
  // full it fails and is tried again on the next unit.
  if (placeEntry_ && queue_.append(*placeEntry_)) {
    placeEntry_.reset();
    lastChange_ = unit;
  }
}

void SoundClock::stopAt(uint64_t unit) {
  queue_.stop();
  stop_.reset();
  lastChange_ = unit;
}

uint16_t SoundClock::speaker() const {
  std::lock_guard lock(mutex_);
  return queue_.speaker();
}

ClockState SoundClock::state() const {
  std::lock_guard lock(mutex_);
  return queue_.state();
}

void SoundClock::observeProgramWaits(std::function<void()> observer) {
  std::lock_guard lock(mutex_);
  waitObserver_ = std::move(observer);
}

bool SoundClock::programWaiting() const {
  std::lock_guard lock(mutex_);
  return awaited_ != Awaited::kNothing && !happened(awaited_);
}

}  // namespace dulk
