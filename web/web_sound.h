// The speaker in the page: the sound clock timed by the page's audio (a
// WebAudioDriver), or by a timer when the page has no audio context or the
// volume is 0 (no stream at all, as natively). Every
// change of the speaker is also written to the shared speaker log, which the
// page can read (the browser tests compare it with the native program's).
#pragma once

#include <cstdint>
#include <memory>

#include "sound/audio_output.h"
#include "web/shared_block.h"

namespace dulk::web {

// rate 0: no audio context; rate 0 or amplitude 0: the timer times the clock
// silently.
std::unique_ptr<SoundSystem> openWebSound(SharedBlock& shared, uint32_t rate, float amplitude);

}  // namespace dulk::web
