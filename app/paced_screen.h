// The screen kept with the sound heard: while the program runs ahead of the
// sound (a foreground tune's end is decided before it is heard), what the
// screen shows is held back, and it is shown when the sound has caught up (see
// SoundClock::paceWith). Before each wait for a key the program catches up.
#pragma once

#include "console/console.h"
#include "console/held_output.h"
#include "sound/audio_output.h"
#include "sound/sound_clock.h"

namespace dulk {

class PacedScreen final : public HeardPacing, public InputSource {
 public:
  // Paces `sound` from now on, until destroyed. The keys come through next().
  PacedScreen(HoldableScreen& screen, InputSource& keys, SoundSystem& sound);
  ~PacedScreen() override;
  PacedScreen(const PacedScreen&) = delete;
  PacedScreen& operator=(const PacedScreen&) = delete;

  void hold() override { screen_.hold(); }
  void release() override { screen_.release(); }
  InputEvent next() override;

 private:
  HoldableScreen& screen_;
  InputSource& keys_;
  SoundSystem& sound_;
};

}  // namespace dulk
