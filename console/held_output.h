// Bytes for the screen held back for a while, then written in one piece, in the
// order they came: what the program shows while it runs ahead of the sound
// heard waits until the sound has caught up (see SoundClock::paceWith).
#pragma once

#include <string>
#include <string_view>

#include "console/terminal_mirror.h"

namespace dulk {

// A screen that can hold back what it shows for a while (the terminal's bytes,
// the window's snapshot). Called on the thread that draws the screen.
class HoldableScreen {
 public:
  virtual ~HoldableScreen() = default;
  // From now on, what is drawn is kept back.
  virtual void hold() = 0;
  // Shows what was kept, and from now on what is drawn at once.
  virtual void release() = 0;
};

class HeldOutput : public ByteSink, public HoldableScreen {
 public:
  explicit HeldOutput(ByteSink& out) : out_(out) {}

  // Straight through, unless holding: then kept until release.
  void write(std::string_view bytes) override;
  void hold() override { holding_ = true; }
  // Writes what was kept (one write, or none when nothing was) and lets the
  // writes through from now on. What the output throws comes through, with
  // nothing kept any more.
  void release() override;
  bool holding() const { return holding_; }

 private:
  ByteSink& out_;
  bool holding_ = false;
  std::string kept_;
};

}  // namespace dulk
