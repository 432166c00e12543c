// The program's sound system on a virtual clock: every note goes to the clock
// the test steps, and closing has nothing to finish.
#pragma once

#include <string>

#include "sound/audio_output.h"
#include "sound/sound_clock.h"

namespace dulk::test {

class VirtualSound final : public ClockedSoundSystem {
 public:
  explicit VirtualSound(SoundClock& clock) : clock_(clock) {}
  std::string close() override { return {}; }

 private:
  SoundClock& clock() override { return clock_; }

  SoundClock& clock_;
};

}  // namespace dulk::test
