// The sound clock timed by an SDL2 audio stream: the device's callback feeds a
// StreamClockDriver (sound/stream_clock_driver.h), which counts the units, renders
// the speaker and hands the timeline to a timer should the device stop calling
// back or report itself lost.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sound/stream_clock_driver.h"
#include "sound/timer_driver.h"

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
  void wake() override { stream_->wake(); }
  void awaitHeard(uint64_t unit) override { stream_->awaitHeard(unit); }
  uint64_t nextUnit() const override { return stream_->nextUnit(); }

  // The listener that feeds this stream's renderer; the clock must report to it.
  SpeakerListener& speakerInput() { return stream_->speakerInput(); }
  uint32_t rate() const { return stream_->rate(); }
  uint32_t bufferSamples() const { return stream_->bufferSamples(); }
  uint64_t latencySamples() const { return stream_->latencySamples(); }
  bool handedOver() const { return stream_->handedOver(); }

 private:
  explicit SdlDriver(float amplitude) : amplitude_(amplitude) {}
  bool openDevice(std::string* error);
  static void callback(void* self, unsigned char* stream, int bytes);

  float amplitude_;
  uint32_t device_ = 0;
  bool stopped_ = false;
  SteadyTimeSource time_;
  std::unique_ptr<StreamClockDriver> stream_;
};

}  // namespace dulk
