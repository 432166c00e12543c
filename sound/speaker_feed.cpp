/*
 * Changes travel through the ring until a push fails; then one atomic word carries the latest
 * change until the consumer takes it. Another atomic word joins the known unit to the released
 * flag in its top bit, so close() and claim() settle their race by compare-exchange.
 */
#include "sound/speaker_feed.h"

#include <algorithm>

namespace dulk {

SpeakerFeed::SpeakerFeed(size_t capacityPowerOfTwo) : ring_(capacityPowerOfTwo) {}

void SpeakerFeed::changed(uint64_t unit, uint16_t divisor) {
  const SpeakerEvent event{unit, divisor};
  uint64_t pending = restart_.load(std::memory_order_acquire);
  // While the consumer has not taken the restart, the latest change replaces it.
  if (pending != kNone &&
      restart_.compare_exchange_strong(pending, pack(event), std::memory_order_acq_rel)) {
    return;
  }
  // Also reached when the consumer took the restart between the load and the exchange: the ring is
  // empty by then.
  if (!ring_.push(event)) restart_.store(pack(event), std::memory_order_release);
}

void SpeakerFeed::knownUntil(uint64_t unit) {
  uint64_t v = known_.load(std::memory_order_acquire);
  while ((v & ~kOpen) < unit &&
         !known_.compare_exchange_weak(v, (v & kOpen) | unit, std::memory_order_acq_rel)) {
  }
}

void SpeakerFeed::openFrom(uint64_t unit) {
  uint64_t v = known_.load(std::memory_order_acquire);
  while (!known_.compare_exchange_weak(v, kOpen | std::max(unit, v & ~kOpen),
                                       std::memory_order_acq_rel)) {
  }
}

uint64_t SpeakerFeed::close() {
  // A claim that lands first makes the exchange fail and reload v, so the returned unit includes
  // it.
  uint64_t v = known_.load(std::memory_order_acquire);
  while ((v & kOpen) != 0 &&
         !known_.compare_exchange_weak(v, v & ~kOpen, std::memory_order_acq_rel)) {
  }
  return v & ~kOpen;
}

uint64_t SpeakerFeed::claim(uint64_t unit) {
  uint64_t v = known_.load(std::memory_order_acquire);
  for (;;) {
    if ((v & kOpen) == 0 || (v & ~kOpen) >= unit) return v & ~kOpen;
    if (known_.compare_exchange_weak(v, kOpen | unit, std::memory_order_acq_rel)) return unit;
  }
}

void SpeakerFeed::pop() {
  // Needs a queued change; its divisor is copied before the slot is given back.
  divisor_ = ring_.front()->divisor;
  ring_.pop();
}

std::optional<SpeakerEvent> SpeakerFeed::takeRestart() {
  if (restart_.load(std::memory_order_acquire) == kNone) return std::nullopt;
  // The producer pushes nothing while a restart waits: once empty, the ring
  // stays empty until the restart is taken.
  while (ring_.front() != nullptr) ring_.pop();
  const uint64_t latest = restart_.exchange(kNone, std::memory_order_acq_rel);
  // Undoes pack(): unit 3 with divisor 1000 travels as 197608.
  const SpeakerEvent event{latest >> 16, static_cast<uint16_t>(latest & 0xffff)};
  divisor_ = event.divisor;
  return event;
}

uint16_t SpeakerFeed::skipTo(uint64_t unit) {
  // With changes at units 3, 5 and 8, skipTo(5) takes two and leaves 8 queued.
  while (const SpeakerEvent* e = ring_.front()) {
    if (e->unit > unit) break;
    pop();
  }
  return divisor_;
}

}  // namespace dulk
