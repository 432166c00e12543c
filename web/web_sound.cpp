/*
 * Builds the page's sound system from parts: a stream driver if there is anything to hear, a tap
 * that logs speaker changes in the shared block, and a closing function that flags a handover.
 */
#include "web/web_sound.h"

#include <memory>

#include "sound/composed_sound.h"
#include "web/web_audio_driver.h"

namespace dulk::web {
namespace {

// Writes each change to the shared log while there is room.
class SpeakerLog final : public SpeakerListener {
 public:
  explicit SpeakerLog(SharedBlock& shared) : shared_(shared) {}
  void speakerChanged(uint64_t unit, uint16_t divisor) override {
    const auto count = static_cast<uint32_t>(shared_.load(kLogCount));
    if (count >= kLogEntries) return;
    uint32_t* entry = &shared_.log[count * 3];
    // Unit 0x100000002 is stored as 2, then 1.
    entry[0] = static_cast<uint32_t>(unit);
    entry[1] = static_cast<uint32_t>(unit >> 32);
    entry[2] = divisor;
    // Stored after the triple, so a reader that loads the count first finds each counted entry
    // complete.
    shared_.store(kLogCount, static_cast<int32_t>(count + 1));
  }

 private:
  SharedBlock& shared_;
};

}  // namespace

std::unique_ptr<SoundSystem> openWebSound(SharedBlock& shared, uint32_t rate, float amplitude) {
  SoundParts parts;
  WebAudioDriver* audio = nullptr;
  // Silence needs no stream, as natively.
  if (rate != 0 && amplitude > 0.0f) {
    auto driver = std::make_unique<WebAudioDriver>(shared, rate, amplitude);
    // Kept because the move below empties `driver`; null means no stream.
    audio = driver.get();
    parts.stream = std::move(driver);
  } else {
    shared.store(kAudioStopped, 1);  // the worklet plays silence, and waits for nothing
  }
  auto log = std::make_shared<SpeakerLog>(shared);
  parts.tap = log.get();
  // Capturing `log` keeps it alive behind the raw `tap` pointer.
  parts.closed = [log, audio, &shared](uint64_t) {
    if (audio != nullptr && audio->stream().handovers() > 0) shared.store(kHandedOver, 1);
    return std::string();
  };
  return composeSound(std::move(parts));
}

}  // namespace dulk::web
