/*
 * Times notes one sound unit per step() call, with no thread or lock of its own. start() takes a
 * released queue to idle and append() takes it on to playing. step() counts the current phase
 * down, and advance() then picks the next: the entry's gap, the next entry, or idle when nothing
 * waits.
 */
#include "sound/note_queue.h"

#include <algorithm>

#include "runtime/invariant.h"
#include "sound/note_sink.h"

namespace dulk {

bool NoteQueue::start() {
  if (state_ != ClockState::kReleased) return false;
  speaker_ = kSilentDivisor;
  enterIdle();
  return true;
}

bool NoteQueue::append(const NoteEntry& entry) {
  if (state_ == ClockState::kReleased || full()) return false;
  if (state_ != ClockState::kPlaying) {
    count_ = 0;
    read_ = 0;
    write_ = 0;
    // One unit left makes the next step() load this entry: with sounding 3 and gap 2 it starts on
    // step 1, falls silent on step 4 and goes idle on step 6.
    unitsLeft_ = 1;
    pendingGap_ = 0;
  }
  ring_[write_] = entry;
  write_ = (write_ + 1) % kCapacity;
  ++count_;
  state_ = ClockState::kPlaying;
  checkPositions();
  return true;
}

void NoteQueue::step(bool tick) {
  switch (state_) {
    case ClockState::kReleased:
      return;
    case ClockState::kIdle:
      if (tick && --grace_ == 0) stop();
      return;
    case ClockState::kPlaying:
      // A phase of 0 units (never queued by the player or the tone generator)
      // ends at the next unit like a phase of 1, instead of wrapping around.
      if (unitsLeft_ <= 1) {
        unitsLeft_ = 0;
        advance();
      } else {
        --unitsLeft_;
      }
      return;
  }
}

void NoteQueue::advance() {
  if (pendingGap_ != 0) {
    speaker_ = kSilentDivisor;
    unitsLeft_ = pendingGap_;
    pendingGap_ = 0;
    return;
  }
  if (count_ == 0) {
    speaker_ = kSilentDivisor;
    enterIdle();
    return;
  }
  const NoteEntry& entry = ring_[read_];
  read_ = (read_ + 1) % kCapacity;
  --count_;
  checkPositions();
  // Divisors 0 to 36 all become 36, which keeps speaker value 0 for the released state alone.
  speaker_ = entry.divisor <= kSilentDivisor ? kSilentDivisor : entry.divisor;
  unitsLeft_ = entry.sounding;
  pendingGap_ = entry.gap;
}

void NoteQueue::enterIdle() {
  state_ = ClockState::kIdle;
  grace_ = kGraceTicks;
}

void NoteQueue::stop() {
  speaker_ = 0;
  state_ = ClockState::kReleased;
  count_ = 0;
  read_ = 0;
  write_ = 0;
  unitsLeft_ = 0;
  pendingGap_ = 0;
  grace_ = 0;
}

void NoteQueue::checkPositions() const {
  DULK_CHECK(count_ >= 0 && count_ <= kCapacity, "the queue holds 0 to 32 entries");
  DULK_CHECK(read_ >= 0 && read_ < kCapacity && write_ >= 0 && write_ < kCapacity,
             "the queue's positions lie in the ring");
  // Equal positions mean empty or full, and only count_ tells which: 32 entries from read position
  // 5 also give write position 5.
  DULK_CHECK((read_ + count_) % kCapacity == write_,
             "the queue's entries run from the read position to the write position");
}

uint64_t NoteQueue::unitsQueued() const {
  if (state_ != ClockState::kPlaying) return 0;
  uint64_t units = uint64_t{unitsLeft_} + pendingGap_;
  for (int i = 0; i < count_; ++i) {
    const NoteEntry& entry = ring_[(read_ + i) % kCapacity];
    // A phase of 0 units lasts one, as step() times it.
    units += std::max<uint32_t>(entry.sounding, 1) + entry.gap;
  }
  return units;
}

bool NoteQueue::foregroundEnded() const {
  // A pending gap is not counted, so the end can be reported before the last entry's gap begins.
  return state_ != ClockState::kPlaying || (count_ == 0 && unitsLeft_ <= kForegroundEndUnits);
}

}  // namespace dulk
