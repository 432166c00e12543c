/*
 * Carries speaker changes through a lock-free ring to a renderer that applies each at its sample.
 * speakerChanged pushes on the producer's side; render looks at the front event, renders up to its
 * sample, applies it to the wave and pops it.
 */
#include "sound/speaker_track.h"

#include <algorithm>

#include "runtime/invariant.h"
#include "sound/timeline.h"

namespace dulk {

SpeakerEventRing::SpeakerEventRing(size_t capacityPowerOfTwo)
    : slots_(capacityPowerOfTwo), mask_(capacityPowerOfTwo - 1) {
  // Needed for masking to act as modulo: with capacity 8, index 9 lands in slot 1.
  DULK_CHECK(capacityPowerOfTwo != 0 && (capacityPowerOfTwo & mask_) == 0,
             "the speaker event ring's capacity is a power of two");
}

bool SpeakerEventRing::push(const SpeakerEvent& event) {
  const uint64_t tail = tail_.load(std::memory_order_relaxed);
  // The indices only grow, so their difference is the fill level. The acquire pairs with the
  // release in pop: a slot is reused only after the consumer has left it.
  if (tail - head_.load(std::memory_order_acquire) == slots_.size()) return false;
  slots_[tail & mask_] = event;
  // Published after the slot is written, so the consumer cannot see a half-written event.
  tail_.store(tail + 1, std::memory_order_release);
  return true;
}

const SpeakerEvent* SpeakerEventRing::front() const {
  const uint64_t head = head_.load(std::memory_order_relaxed);
  if (head == tail_.load(std::memory_order_acquire)) return nullptr;
  return &slots_[head & mask_];
}

void SpeakerEventRing::pop() {
  head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

SpeakerTrack::SpeakerTrack(const BlepTable& table, float amplitude, size_t capacity,
                           uint64_t startSample)
    : table_(table),
      amplitude_(amplitude),
      wave_(std::in_place, table, amplitude, startSample),
      ring_(capacity),
      rate_(table.rate()) {}

void SpeakerTrack::restart(uint64_t unit, uint16_t divisor) {
  while (ring_.front() != nullptr) ring_.pop();
  wave_.emplace(table_, amplitude_, unitStartSample(unit, rate_));
  // A new wave starts off, so divisor 0 needs no change.
  if (divisor != 0) wave_->change(unit * kUnitPeriods, divisor);
}

void SpeakerTrack::speakerChanged(uint64_t unit, uint16_t divisor) {
  if (!ring_.push(SpeakerEvent{unit, divisor})) {
    overflowed_.store(true, std::memory_order_relaxed);
    return;
  }
  // Stored after the push, so a consumer that reads this unit also finds its event in the ring.
  lastUnit_.store(unit, std::memory_order_release);
}

void SpeakerTrack::render(float* out, size_t count) {
  const uint64_t end = wave_->position() + count;
  while (wave_->position() < end) {
    uint64_t stop = end;
    if (const SpeakerEvent* event = ring_.front()) {
      const uint64_t at = unitStartSample(event->unit, rate_);
      if (at <= wave_->position()) {
        // The event points into the ring, so it is used before pop gives the slot back.
        wave_->change(event->unit * kUnitPeriods, event->divisor);
        ring_.pop();
        continue;
      }
      stop = std::min(stop, at);
    }
    const size_t n = static_cast<size_t>(stop - wave_->position());
    wave_->render(out, n);
    out += n;
  }
}

}  // namespace dulk
