/*
 * Picks the parts of the sound system from the options, an optional WAV recorder as tap and an
 * optional SDL stream, and hands them to composeSound().
 */
#include "sound/audio_output.h"

#include <memory>

#include "sound/composed_sound.h"
#include "sound/sdl_driver.h"
#include "sound/wav_recorder.h"

namespace dulk {

std::unique_ptr<SoundSystem> openSound(const SoundOptions& options, std::string* error) {
  const float amplitude = volumeAmplitude(options.volume);
  std::shared_ptr<WavRecorder> recorder;
  if (!options.recordPath.empty()) {
    recorder = WavRecorder::open(options.recordPath, amplitude, error);
    if (!recorder) return nullptr;
  }
  SoundParts parts;
  // Silence needs no stream; SDL is loaded only when a device is wanted.
  if (options.backend != SoundBackend::kNone && amplitude > 0.0f) {
    auto sdl = std::make_unique<SdlDriver>(amplitude);
    std::string reason;
    // Only kSdl waits here, so under kAuto a device that fails to open is not reported as an
    // error.
    if (options.backend == SoundBackend::kSdl && !sdl->awaitFirstOpen(&reason)) {
      *error = "dulk: no audio device could be opened (" + reason + ")";
      return nullptr;
    }
    parts.stream = std::move(sdl);
  }
  if (recorder) {
    parts.tap = recorder.get();
    // The captured shared pointer keeps the recorder alive while the raw tap pointer is in use.
    parts.closed = [recorder](uint64_t endUnit) { return recorder->close(endUnit); };
  }
  return composeSound(std::move(parts));
}

}  // namespace dulk
