// The sound timeline rendered by an SDL2 audio stream: a StreamClockDriver
// (sound/stream_clock_driver.h) whose render() is the device's callback, and the device
// thread that loads SDL, opens the default output device and closes it again,
// all away from the program's thread. The program starts on the driver's timer
// at once; the stream joins when the device delivers, leaves while nothing
// plays, and comes back on the next note.
//
// Waiting for work aside, the device thread blocks only inside SDL (an open can
// hang for good: a PipeWire without session manager, a sound server that
// stopped). When the program ends while it is inside SDL, the thread is left
// behind at once: it never touches the driver again, and the process ends
// without waiting for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sound/composed_sound.h"
#include "sound/stream_clock_driver.h"
#include "sound/time_source.h"

namespace dulk {

class SdlDriver final : public StreamOutput {
 public:
  static constexpr uint32_t kRequestedRate = 48000;
  // 10.7 ms. The callback only renders what the clock has decided, so any
  // buffer the server gives works; a smaller one keeps the clock's lead over
  // what is heard (a block and a few units) short.
  static constexpr uint16_t kRequestedSamples = 512;
  // What PulseAudio is asked to hold of the stream (sink included), unless the
  // user's environment says otherwise.
  static constexpr const char* kPulseLatencyMs = "20";
  // How long --sound=sdl waits for the first device to open.
  static constexpr uint64_t kOpenDeadlineMs = 2000;

  // The device thread starts loading SDL and opening the device at once.
  SdlDriver(float amplitude, StreamTiming timing = {});
  ~SdlDriver() override;
  SdlDriver(const SdlDriver&) = delete;
  SdlDriver& operator=(const SdlDriver&) = delete;

  // Waits up to kOpenDeadlineMs for the first open: true once a device is
  // open, else false and one line saying why.
  bool awaitFirstOpen(std::string* error);

  void start(SoundClock& clock) override;
  // Lets the device play out what it holds of the program's last sound
  // (StreamClockDriver::awaitPlayedOut), then closes it.
  void stop() override;
  void wake() override { stream_.wake(); }
  void awaitHeard(uint64_t unit) override { stream_.awaitHeard(unit); }
  void awaitHeardBefore(uint64_t unit, uint64_t runsDry) override {
    stream_.awaitHeardBefore(unit, runsDry);
  }
  uint64_t nextUnit() const override { return stream_.nextUnit(); }

  SpeakerListener& streamSpeaker() override { return stream_.streamSpeaker(); }
  const StreamClockDriver& stream() const { return stream_; }
  // After stop(): the device thread was inside SDL, or did not finish within
  // its deadline.
  bool threadLeftBehind() const override { return leftBehind_; }

 private:
  struct Device;
  SteadyTimeSource time_;
  std::shared_ptr<Device> device_;  // shared with the device thread
  StreamClockDriver stream_;
  bool stopped_ = false;
  bool leftBehind_ = false;
};

}  // namespace dulk
