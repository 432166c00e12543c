// The sound clock timed by an SDL2 audio stream. The device's callback counts
// sound units at the obtained sample rate (unit k starts at sample
// round(k * 2048 * rate / 1,193,182), exact integers), hands each unit to the
// clock while the clock runs, and renders the speaker as a band-limited square
// wave. The callback never blocks and never allocates; it takes the clock's lock
// only inside onUnit. The stream keeps running while the clock is released, so
// its sample count stays the one timeline from the moment the device opened.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <string>

#include "sound/speaker_track.h"
#include "sound/square_wave.h"
#include "sound/stream_driver.h"
#include "sound/timeline.h"

namespace dulk {

class SdlDriver final : public StreamDriver {
 public:
  static constexpr uint32_t kRequestedRate = 48000;
  static constexpr uint16_t kRequestedSamples = 512;

  // Opens the default output device (paused) with everything a library prints on
  // stderr kept off the terminal; nullptr and SDL's reason when none opens.
  static std::unique_ptr<SdlDriver> open(float amplitude, std::string* error);
  ~SdlDriver() override;
  SdlDriver(const SdlDriver&) = delete;
  SdlDriver& operator=(const SdlDriver&) = delete;

  void start(SoundClock& clock) override;
  void stop() override;
  void wake() override;
  // Waits until the stream has played the samples of `unit` (rendered samples
  // minus two device buffers and the renderer's delay), bounded in time should
  // the stream stop.
  void awaitHeard(uint64_t unit) override;
  uint64_t nextUnit() const override { return nextUnit_.load(std::memory_order_acquire); }

  // The listener that feeds this stream's renderer; the clock must report to it.
  SpeakerListener& speakerInput() { return *track_; }
  uint32_t rate() const { return rate_; }
  uint32_t bufferSamples() const { return bufferSamples_; }
  // Samples the stream is estimated to hold between rendering and being heard.
  uint64_t latencySamples() const;
  uint64_t renderedSamples() const { return rendered_.load(std::memory_order_acquire); }

 private:
  explicit SdlDriver(float amplitude) : amplitude_(amplitude) {}
  bool openDevice(std::string* error);
  static void callback(void* self, unsigned char* stream, int bytes);
  void fill(float* out, size_t count);
  void boundary(uint64_t unit);

  float amplitude_;
  uint32_t device_ = 0;
  uint32_t rate_ = 0;
  uint32_t bufferSamples_ = 0;
  std::unique_ptr<BlepTable> table_;
  std::unique_ptr<SpeakerTrack> track_;
  SoundClock* clock_ = nullptr;
  bool stopped_ = false;

  // Callback thread only.
  UnitSampleStepper boundaries_{kRequestedRate, 0};
  uint64_t position_ = 0;
  bool running_ = false;
  uint32_t seenGeneration_ = 0;

  std::atomic<uint32_t> wakeGeneration_{0};
  std::atomic<uint64_t> nextUnit_{0};
  std::atomic<uint64_t> rendered_{0};
  std::atomic<int> heardWaiters_{0};
  std::counting_semaphore<> progressed_{0};
};

}  // namespace dulk
