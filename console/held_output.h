// Bytes for the screen held back for a while, then written in one piece, in the
// order they came: what the program shows while it runs ahead of the sound
// heard waits until the sound has caught up (see SoundClock::paceWith).
#pragma once

#include <string>
#include <string_view>

#include "console/terminal_mirror.h"

namespace dulk {

class HeldOutput : public ByteSink {
 public:
  explicit HeldOutput(ByteSink& out) : out_(out) {}

  // Straight through, unless holding: then kept until release.
  void write(std::string_view bytes) override;
  // From now on, writes are kept.
  void hold() { holding_ = true; }
  // Writes what was kept (one write, or none when nothing was) and lets the
  // writes through from now on. What the output throws comes through, with
  // nothing kept any more.
  void release();
  bool holding() const { return holding_; }

 private:
  ByteSink& out_;
  bool holding_ = false;
  std::string kept_;
};

}  // namespace dulk
