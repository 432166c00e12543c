// The converter from start-up to its end: the start-up sequence, then the
// screens one after another until the program ends.
#pragma once

#include "console/console.h"
#include "sound/audio_output.h"

namespace dulk {

// Runs the converter on this console and sound; returns when the program has
// ended (normally, after an error report, or at the end of input).
void runConverter(Console& console, SoundSystem& sound);

}  // namespace dulk
