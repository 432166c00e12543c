// The device's request for samples: the speaker's changes already decided,
// rendered without a lock.
#include <algorithm>

#include "sound/stream_clock_driver.h"

namespace dulk {

void StreamClockDriver::render(float* out, size_t count) {
  renderCalls_.fetch_add(1, std::memory_order_acq_rel);
  if (!delivering_.load(std::memory_order_acquire)) {
    std::fill(out, out + count, 0.0f);
    return;
  }
  const uint64_t epoch = epoch_.load(std::memory_order_acquire);
  const bool take = epoch != seenEpoch_;
  if (const auto restart = feed_.takeRestart()) {
    // The feed overflowed while nothing rendered: go on from the clock's
    // latest change, as after a stall.
    takeRendering(count, restart->unit);
  } else if (take) {
    takeRendering(count, 0);
  }
  seenEpoch_ = epoch;
  const uint64_t ns = time_.nowNs();
  const uint64_t from = wave_->position();
  const uint64_t rendered = renderDecided(out, count);
  if (rendered < count) {
    std::fill(out + rendered, out + count, 0.0f);
    starved_.fetch_add(count - rendered, std::memory_order_relaxed);
  }
  position_.store(wave_->position(), std::memory_order_release);
  mark_.store(RenderMark{.ns = ns, .from = from, .end = wave_->position(), .block = count});
  // Only now, with the mark in place, does the conductor pace by this stream.
  if (take) takenEpoch_.store(epoch, std::memory_order_release);
}

uint64_t StreamClockDriver::renderDecided(float* out, size_t count) {
  SquareWave& wave = *wave_;
  const uint64_t want = firstUnitAtOrAfterSample(wave.position() + count, renderRate_);
  const uint64_t decided = unitStartSample(feed_.claim(want), renderRate_);
  const uint64_t end =
      std::min<uint64_t>(wave.position() + count, std::max(decided, wave.position()));
  const uint64_t begin = wave.position();
  while (wave.position() < end) {
    uint64_t stop = end;
    if (const SpeakerEvent* event = feed_.front()) {
      const uint64_t at = unitStartSample(event->unit, renderRate_);
      if (at <= wave.position()) {
        wave.change(event->unit * kUnitPeriods, event->divisor);
        feed_.pop();
        continue;
      }
      stop = std::min(stop, at);
    }
    const size_t n = static_cast<size_t>(stop - wave.position());
    wave.render(out, n);
    out += n;
  }
  return wave.position() - begin;
}

bool StreamClockDriver::decidedFor(size_t count) const {
  if (!delivering_.load(std::memory_order_acquire)) return true;  // silence, not wanting
  const uint64_t known = feed_.known();
  if (epoch_.load(std::memory_order_acquire) != seenEpoch_) {
    return feed_.isOpen() || known >= behindUnits(count);
  }
  return feed_.isOpen() || unitStartSample(known, renderRate_) >= wave_->position() + count;
}

uint64_t StreamClockDriver::behindUnits(size_t count) const {
  return unitsSpanning(renderLatency_ + 2 * count + unitStartSample(kLeadUnits, renderRate_),
                       renderRate_);
}

void StreamClockDriver::takeRendering(size_t count, uint64_t minFrom) {
  const uint64_t known = feed_.known();
  // What the device holds, two blocks and the lead behind what is decided: a
  // device that starts asks for as much as it holds at once (pipewire-pulse
  // three blocks within a few milliseconds), before the conductor, paced by
  // this stream from now on, has decided more.
  const uint64_t behind = behindUnits(count);
  uint64_t from = std::max(minFrom, known > behind ? known - behind : 0);
  const uint64_t backlog = backlogFrom_.load(std::memory_order_acquire);
  if (backlog != kNoUnit && minFrom <= backlog && backlog <= from &&
      known - backlog <= kMaxLagUnits) {
    from = backlog;
  }
  const uint16_t divisor = feed_.skipTo(from);
  wave_.emplace(*table_, amplitude_, unitStartSample(from, renderRate_));
  if (divisor != 0) wave_->change(from * kUnitPeriods, divisor);
  lastTakeoverUnit_.store(from, std::memory_order_release);
  takeovers_.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace dulk
