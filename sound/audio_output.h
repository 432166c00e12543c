// The speaker made audible: the sound clock timed by an SDL2 audio stream (or by
// a real-time timer thread when there is no device or --sound=none), a
// band-limited square wave rendered at the device's own rate, and an optional
// WAV recording of what the speaker plays.
#pragma once

#include <memory>
#include <string>

#include "sound/note_sink.h"

namespace dulk {

enum class SoundBackend { kAuto, kSdl, kNone };

struct SoundOptions {
  SoundBackend backend = SoundBackend::kAuto;
  std::string recordPath;  // empty: no recording
  int volume = 50;         // 0..100; the square wave's amplitude is volume / 100
};

class SoundSystem : public NoteSink {
 public:
  // Everything queued plays to its end, then the clock stops.
  virtual void finishSound() = 0;
  // The waiting part of finishSound only.
  virtual void waitWhilePlaying() = 0;
  // Stops the clock's driver and ends the recording (the WAV file is complete
  // afterwards). Called at program end after finishSound; also done by the
  // destructor. Returns "" or one line saying why the recording is incomplete.
  virtual std::string close() = 0;
};

// Opens the sound. On failure (--sound=sdl with no device, a recording that
// cannot be written) returns nullptr and sets *error to one clear line.
// Nothing an audio library prints reaches the terminal.
std::unique_ptr<SoundSystem> openSound(const SoundOptions& options, std::string* error);

}  // namespace dulk
