/*
 * Builds a sound system whose clock runs on one timeline driver: the audio driver when the rate is
 * nonzero, otherwise a timer. Speaker changes the clock reports go through a log that first
 * forwards them to the audio driver's renderer, if there is one, then records them in the shared
 * block. Closing stops the driver once, and the destructor closes too.
 */
#include "web/web_sound.h"

#include "sound/sound_clock.h"
#include "sound/timer_driver.h"
#include "web/web_audio_driver.h"

namespace dulk::web {
namespace {

// Writes each change to the shared log (while there is room) and hands it on to
// the renderer.
class SpeakerLog final : public SpeakerListener {
 public:
  SpeakerLog(SharedBlock& shared, SpeakerListener* next) : shared_(shared), next_(next) {}
  void speakerChanged(uint64_t unit, uint16_t divisor) override {
    if (next_ != nullptr) next_->speakerChanged(unit, divisor);
    const auto count = static_cast<uint32_t>(shared_.load(kLogCount));
    if (count >= kLogEntries) return;
    uint32_t* entry = &shared_.log[count * 3];
    entry[0] = static_cast<uint32_t>(unit);
    entry[1] = static_cast<uint32_t>(unit >> 32);
    entry[2] = divisor;
    // The count goes up only after the triple is filled, so a reader that goes by the count finds
    // whole entries.
    shared_.store(kLogCount, static_cast<int32_t>(count + 1));
  }

 private:
  SharedBlock& shared_;
  SpeakerListener* next_;
};

class WebSound final : public ClockedSoundSystem {
 public:
  WebSound(SharedBlock& shared, uint32_t rate, float amplitude)
      : shared_(shared),
        audio_(rate != 0 ? std::make_unique<WebAudioDriver>(shared, rate, amplitude) : nullptr),
        timer_(audio_ ? nullptr : std::make_unique<TimerDriver>(time_)),
        driver_(audio_ ? static_cast<TimelineDriver&>(*audio_) : *timer_),
        log_(shared, audio_ ? &audio_->speakerInput() : nullptr),
        clock_(driver_, &log_) {
    driver_.start(clock_);
  }
  ~WebSound() override { close(); }

  std::string close() override {
    if (closed_) return {};
    closed_ = true;
    if (audio_ && audio_->stream().handovers() > 0) shared_.store(kHandedOver, 1);
    driver_.stop();
    return {};
  }

 private:
  SoundClock& clock() override { return clock_; }

  SharedBlock& shared_;
  SteadyTimeSource time_;
  // Members are initialised in declaration order: driver_ refers to whichever of these two exists,
  // and clock_ takes driver_ and log_, so they must stay ahead of it.
  std::unique_ptr<WebAudioDriver> audio_;
  std::unique_ptr<TimerDriver> timer_;
  TimelineDriver& driver_;
  SpeakerLog log_;
  SoundClock clock_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<SoundSystem> openWebSound(SharedBlock& shared, uint32_t rate, float amplitude) {
  return std::make_unique<WebSound>(shared, rate, amplitude);
}

}  // namespace dulk::web
