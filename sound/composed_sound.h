// The sound system as every platform builds it: one sound clock, timed by an
// audio stream's driver when there is sound to hear, by a TimerDriver
// otherwise (no device, or silence); every change of the speaker goes to the
// stream's renderer, then to one more listener (a WAV recorder, the page's
// log).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sound/audio_output.h"
#include "sound/timeline_driver.h"

namespace dulk {

// A driver whose timeline an audio stream carries (SdlDriver, the page's
// WebAudioDriver).
class StreamOutput : public TimelineDriver {
 public:
  // The listener that feeds the stream's renderer; the clock must report to it.
  virtual SpeakerListener& streamSpeaker() = 0;
  // After stop(): the device thread was left inside the audio library.
  virtual bool threadLeftBehind() const { return false; }
};

struct SoundParts {
  std::unique_ptr<StreamOutput> stream;  // null: the timer times the clock silently
  SpeakerListener* tap = nullptr;        // hears every change after the stream; may be null
  // Called once by close(), after the driver has stopped, with the unit at
  // which the program's sound ended; returns "" or why something is incomplete.
  std::function<std::string(uint64_t endUnit)> closed;
};

// The clock's driver starts at once.
std::unique_ptr<SoundSystem> composeSound(SoundParts parts);

}  // namespace dulk
