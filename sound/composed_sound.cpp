#include "sound/composed_sound.h"

#include "sound/sound_clock.h"
#include "sound/time_source.h"
#include "sound/timer_driver.h"

namespace dulk {
namespace {

// Hands each speaker change and each unit handled to the stream's renderer,
// then to the tap.
class SpeakerFanout final : public SpeakerListener {
 public:
  SpeakerFanout(SpeakerListener* first, SpeakerListener* second) : first_(first), second_(second) {}
  void speakerChanged(uint64_t unit, uint16_t divisor) override {
    if (first_ != nullptr) first_->speakerChanged(unit, divisor);
    if (second_ != nullptr) second_->speakerChanged(unit, divisor);
  }
  void unitHandled(uint64_t unit) override {
    if (first_ != nullptr) first_->unitHandled(unit);
    if (second_ != nullptr) second_->unitHandled(unit);
  }

 private:
  SpeakerListener* first_;
  SpeakerListener* second_;
};

class ComposedSound final : public ClockedSoundSystem {
 public:
  explicit ComposedSound(SoundParts parts)
      : closed_(std::move(parts.closed)),
        stream_(std::move(parts.stream)),
        timer_(stream_ ? nullptr : std::make_unique<TimerDriver>(time_)),
        driver_(stream_ ? static_cast<TimelineDriver&>(*stream_) : *timer_),
        fanout_(stream_ ? &stream_->streamSpeaker() : nullptr, parts.tap),
        clock_(driver_, &fanout_) {
    driver_.start(clock_);
  }
  ~ComposedSound() override { close(); }

  std::string close() override {
    if (done_) return closeResult_;
    done_ = true;
    // The sound ends where the program's last sound did, however long the
    // driver then takes to stop.
    const uint64_t end = driver_.nextUnit();
    driver_.stop();
    if (closed_) closeResult_ = closed_(end);
    return closeResult_;
  }
  bool deviceThreadLeftBehind() const override { return stream_ && stream_->threadLeftBehind(); }

 private:
  SoundClock& clock() override { return clock_; }

  // Declared first, gone last: it may own the tap.
  std::function<std::string(uint64_t)> closed_;
  SteadyTimeSource time_;  // the timer's timeline starts when the sound opens
  std::unique_ptr<StreamOutput> stream_;
  std::unique_ptr<TimerDriver> timer_;
  TimelineDriver& driver_;
  SpeakerFanout fanout_;
  SoundClock clock_;
  bool done_ = false;
  std::string closeResult_;
};

}  // namespace

std::unique_ptr<SoundSystem> composeSound(SoundParts parts) {
  return std::make_unique<ComposedSound>(std::move(parts));
}

}  // namespace dulk
