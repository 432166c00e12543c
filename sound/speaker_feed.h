// The speaker's changes as the sound clock decides them, carried to the
// stream's renderer on another thread without a lock: a ring of changes fixed
// at construction, and the unit up to which the speaker's state is known. One
// producer (the thread that steps the clock), one consumer (the renderer);
// neither ever waits for the other.
//
// When the ring is full the producer keeps only the latest change and pushes
// nothing more until the consumer has dropped every queued change and taken
// that one (takeRestart): what the renderer had not taken by then is not
// heard, and it goes on from the latest change.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "sound/speaker_track.h"

namespace dulk {

class SpeakerFeed {
 public:
  explicit SpeakerFeed(size_t capacityPowerOfTwo);

  // Producer. From the start of `unit` on the speaker sounds `divisor` (0: off).
  void changed(uint64_t unit, uint16_t divisor);
  // Every change before `unit` has been given; never moves back.
  void knownUntil(uint64_t unit);
  // The clock is released from `unit` on: no change comes until close(), so
  // the consumer may claim as far as it renders.
  void openFrom(uint64_t unit);
  // The clock is to run again: returns the first unit the consumer has not
  // claimed; changes from there on are given as usual.
  uint64_t close();

  // Any thread: the first unit whose speaker state is not yet known.
  uint64_t known() const { return known_.load(std::memory_order_acquire) & ~kOpen; }
  // Released: the consumer may claim as far as it likes.
  bool isOpen() const { return (known_.load(std::memory_order_acquire) & kOpen) != 0; }

  // Consumer. The next change not yet taken; nullptr when none is queued.
  const SpeakerEvent* front() const { return ring_.front(); }
  void pop();  // takes front()
  // The ring overflowed: every queued change is dropped, and the latest change
  // is returned; the speaker sounds it from its unit on. Empty otherwise.
  std::optional<SpeakerEvent> takeRestart();
  // Takes every change at or before `unit`; returns the speaker from `unit` on.
  uint16_t skipTo(uint64_t unit);
  // The speaker is known up to `unit`, claimed while open; returns how far it
  // is known (less than `unit` while closed and not decided so far).
  uint64_t claim(uint64_t unit);
  // The speaker after the last change taken.
  uint16_t divisor() const { return divisor_; }

 private:
  static constexpr uint64_t kNone = UINT64_MAX;
  static constexpr uint64_t kOpen = uint64_t{1} << 63;
  static uint64_t pack(const SpeakerEvent& e) { return e.unit << 16 | e.divisor; }

  SpeakerEventRing ring_;
  std::atomic<uint64_t> restart_{kNone};  // the latest change, while the ring is full
  std::atomic<uint64_t> known_{kOpen};    // released at the start
  uint16_t divisor_ = 0;                  // consumer's
};

}  // namespace dulk
