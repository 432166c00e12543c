// A speaker's changes carried from the thread that steps the sound clock to a
// renderer on another thread (or the same one, later), and rendered on one sample
// stream at the exact sample of each change's unit.
//
// The ring is fixed at construction: pushing and rendering never allocate and
// never block. It has a single producer at a time: the clock calls its listener
// without its own lock, from the one thread that hands it units (a stream
// driver's conductor, or the timer). One consumer renders.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sound/sound_clock.h"
#include "sound/square_wave.h"

namespace dulk {

struct SpeakerEvent {
  uint64_t unit = 0;
  uint16_t divisor = 0;  // 0: off
};

class SpeakerEventRing {
 public:
  explicit SpeakerEventRing(size_t capacityPowerOfTwo);
  bool push(const SpeakerEvent& event);  // false when full
  const SpeakerEvent* front() const;     // consumer; nullptr when empty
  void pop();

 private:
  std::vector<SpeakerEvent> slots_;
  size_t mask_;
  std::atomic<uint64_t> head_{0};  // next to pop
  std::atomic<uint64_t> tail_{0};  // next to push
};

class SpeakerTrack : public SpeakerListener {
 public:
  // The stream begins at sample `startSample` of the timeline.
  SpeakerTrack(const BlepTable& table, float amplitude, size_t capacity, uint64_t startSample = 0);

  void speakerChanged(uint64_t unit, uint16_t divisor) override;
  // Renders the next `count` samples, applying every queued change whose unit
  // starts at or before the sample reached.
  void render(float* out, size_t count);
  // Starts the stream afresh at the first sample of `unit`, the speaker sounding
  // `divisor` (0: off) from there; changes still queued are dropped. Called by
  // the consumer, with the producer held off.
  void restart(uint64_t unit, uint16_t divisor);

  uint64_t position() const { return wave_->position(); }
  uint32_t rate() const { return rate_; }
  // The latest unit a change was pushed for, so a consumer knows how far the
  // speaker's state is known (0 before any change).
  uint64_t knownUntilUnit() const { return lastUnit_.load(std::memory_order_acquire); }
  bool overflowed() const { return overflowed_.load(std::memory_order_relaxed); }

 private:
  const BlepTable& table_;
  float amplitude_;
  std::optional<SquareWave> wave_;
  SpeakerEventRing ring_;
  uint32_t rate_;
  std::atomic<uint64_t> lastUnit_{0};
  std::atomic<bool> overflowed_{false};
};

}  // namespace dulk
