/*
 * Builds one sound system from the options: a driver moves time on in sound units, the clock it
 * drives works through the queued notes, and speaker changes go to the SDL renderer, the recorder
 * or both. Closing stops the driver before the recorder reads its next unit, so the recording ends
 * where the timeline did.
 */
#include "sound/audio_output.h"

#include "sound/sdl_driver.h"
#include "sound/sound_clock.h"
#include "sound/timer_driver.h"
#include "sound/wav_recorder.h"

namespace dulk {
namespace {

// Hands each speaker change to the stream's renderer and to the recorder.
class SpeakerFanout final : public SpeakerListener {
 public:
  SpeakerFanout(SpeakerListener* first, SpeakerListener* second) : first_(first), second_(second) {}
  void speakerChanged(uint64_t unit, uint16_t divisor) override {
    if (first_ != nullptr) first_->speakerChanged(unit, divisor);
    if (second_ != nullptr) second_->speakerChanged(unit, divisor);
  }

 private:
  SpeakerListener* first_;
  SpeakerListener* second_;
};

class AudioSystem final : public ClockedSoundSystem {
 public:
  AudioSystem(std::unique_ptr<SdlDriver> sdl, std::unique_ptr<WavRecorder> recorder)
      : recorder_(std::move(recorder)),
        sdl_(std::move(sdl)),
        timer_(sdl_ ? nullptr : std::make_unique<TimerDriver>(time_)),
        driver_(sdl_ ? static_cast<TimelineDriver&>(*sdl_) : *timer_),
        fanout_(sdl_ ? &sdl_->speakerInput() : nullptr, recorder_.get()),
        clock_(driver_, &fanout_) {
    // Started last, because the driver may call the clock from another thread from here on.
    driver_.start(clock_);
  }
  ~AudioSystem() override { close(); }

  std::string close() override {
    // The destructor calls this too, so a repeated call returns the stored result instead of
    // closing the recording twice.
    if (closed_) return closeResult_;
    closed_ = true;
    driver_.stop();
    if (recorder_) closeResult_ = recorder_->close(driver_.nextUnit());
    return closeResult_;
  }
  bool deviceThreadLeftBehind() const override { return sdl_ && sdl_->threadLeftBehind(); }

 private:
  SoundClock& clock() override { return clock_; }

  // Members are initialised in this order: timer_ needs time_, driver_ refers to sdl_ or timer_,
  // and clock_ needs driver_ and fanout_.
  SteadyTimeSource time_;  // the timeline starts when the sound opens
  std::unique_ptr<WavRecorder> recorder_;
  std::unique_ptr<SdlDriver> sdl_;
  std::unique_ptr<TimerDriver> timer_;
  TimelineDriver& driver_;
  SpeakerFanout fanout_;
  SoundClock clock_;
  bool closed_ = false;
  std::string closeResult_;
};

}  // namespace

std::unique_ptr<SoundSystem> openSound(const SoundOptions& options, std::string* error) {
  const float amplitude = volumeAmplitude(options.volume);
  std::unique_ptr<WavRecorder> recorder;
  if (!options.recordPath.empty()) {
    // Opened before the SDL driver, so a failed recording returns before a device thread starts.
    recorder = WavRecorder::open(options.recordPath, amplitude, error);
    if (!recorder) return nullptr;
  }
  std::unique_ptr<SdlDriver> sdl;
  // Silence needs no stream; SDL is loaded only when a device is wanted.
  if (options.backend != SoundBackend::kNone && amplitude > 0.0f) {
    sdl = std::make_unique<SdlDriver>(amplitude);
    std::string reason;
    // Only kSdl waits and can fail here; with kAuto the driver's timer keeps time until a stream
    // joins.
    if (options.backend == SoundBackend::kSdl && !sdl->awaitFirstOpen(&reason)) {
      *error = "dulk: no audio device could be opened (" + reason + ")";
      return nullptr;
    }
  }
  return std::make_unique<AudioSystem>(std::move(sdl), std::move(recorder));
}

}  // namespace dulk
