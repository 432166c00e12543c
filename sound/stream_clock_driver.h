// The sound clock timed by an audio stream's requests for samples, with no audio
// library attached: the device's callback calls render(), which counts sound
// units at the stream's rate (unit k starts at sample
// round(k * 2048 * rate / 1,193,182), exact integers), hands each unit to the
// clock while the clock runs, and renders the speaker as a band-limited square
// wave. render() never blocks and never allocates; it takes the clock's lock only
// inside onUnit. The stream keeps running while the clock is released, so its
// sample count stays the one timeline from the first request on.
//
// A device can stop asking for samples (a headset pulled out, a sound server that
// hangs). A watch thread, awake only while the clock needs units and then once
// per kWatchPeriod, hands the timeline to a timer thread when the stream has
// rendered nothing for kStallLimit, or at once when the device reports itself
// lost. The timer carries on from the very unit the stream had reached, so no
// unit is handed to the clock twice and none is skipped, and every later change
// still reaches the clock's listeners; the sound goes silent, its timing goes on.
// The stream never takes the timeline back.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

#include "sound/speaker_track.h"
#include "sound/square_wave.h"
#include "sound/stream_driver.h"
#include "sound/timeline.h"
#include "sound/timer_driver.h"

namespace dulk {

class StreamClockDriver final : public StreamDriver {
 public:
  // About 23 periods of a 512-sample buffer at 48 kHz: far beyond the bursts a
  // sound server or a loaded machine delays callbacks by, short enough that the
  // screens pause only once and briefly.
  static constexpr std::chrono::milliseconds kStallLimit{250};
  static constexpr std::chrono::milliseconds kWatchPeriod{100};

  // `deviceLost` (may be empty) is asked on the watch thread at every look; true
  // hands the timeline over at once. `time` times the watch and the timer.
  StreamClockDriver(uint32_t rate, uint32_t bufferSamples, float amplitude, TimeSource& time,
                    std::function<bool()> deviceLost = {});
  ~StreamClockDriver() override;
  StreamClockDriver(const StreamClockDriver&) = delete;
  StreamClockDriver& operator=(const StreamClockDriver&) = delete;

  void start(SoundClock& clock) override;
  // After it render() only writes silence.
  void stop() override;
  void wake() override;
  // Waits until the stream has played the samples of `unit` (rendered samples
  // minus two device buffers and the renderer's delay), bounded in time; returns
  // at once once the timer has the timeline.
  void awaitHeard(uint64_t unit) override;
  uint64_t nextUnit() const override;

  // The device's request for the next `count` samples.
  void render(float* out, size_t count);

  // The listener that feeds this stream's renderer; the clock must report to it.
  SpeakerListener& speakerInput() { return input_; }
  uint32_t rate() const { return rate_; }
  uint32_t bufferSamples() const { return bufferSamples_; }
  // Samples the stream is estimated to hold between rendering and being heard.
  uint64_t latencySamples() const;
  uint64_t renderedSamples() const { return rendered_.load(std::memory_order_acquire); }
  // True once the timer has the timeline; handoverUnit() is then the first unit
  // it timed.
  bool handedOver() const { return handed_.load(std::memory_order_acquire); }
  uint64_t handoverUnit() const { return handoverUnit_.load(std::memory_order_acquire); }

 private:
  // Forwards the speaker's changes to the renderer while the stream has the timeline.
  class Input final : public SpeakerListener {
   public:
    explicit Input(StreamClockDriver& owner) : owner_(owner) {}
    void speakerChanged(uint64_t unit, uint16_t divisor) override;

   private:
    StreamClockDriver& owner_;
  };

  // owner_ bits: render() is running; the timer has the timeline; stopped.
  static constexpr uint32_t kBusy = 1;
  static constexpr uint32_t kHanded = 2;
  static constexpr uint32_t kStopped = 4;

  void boundary(uint64_t unit);
  bool needsUnits(uint32_t generation) const;
  void watch();
  bool sleepOnePeriod();
  bool handOver();

  uint32_t rate_;
  uint32_t bufferSamples_;
  TimeSource& time_;
  std::function<bool()> deviceLost_;
  BlepTable table_;
  SpeakerTrack track_;
  Input input_{*this};
  TimerDriver timer_;
  SoundClock* clock_ = nullptr;
  bool stopped_ = false;

  // render() only.
  UnitSampleStepper boundaries_;
  uint64_t position_ = 0;

  // Written by render() only, read by the watch thread.
  std::atomic<bool> running_{false};
  std::atomic<uint32_t> seenGeneration_{0};

  std::atomic<uint32_t> owner_{0};
  std::atomic<uint32_t> wakeGeneration_{0};
  std::atomic<uint64_t> nextUnit_{0};
  std::atomic<uint64_t> rendered_{0};
  std::atomic<int> heardWaiters_{0};
  std::counting_semaphore<> progressed_{0};

  // wake() and the handover exclude each other, so a wake goes either to the
  // stream or to the timer, never lost and never twice.
  std::mutex switchMutex_;
  std::atomic<bool> handed_{false};
  std::atomic<uint64_t> handoverUnit_{0};

  std::mutex watchMutex_;
  std::condition_variable watchStop_;
  std::atomic<bool> stopping_{false};  // set with watchMutex_ held
  std::thread watcher_;
};

}  // namespace dulk
