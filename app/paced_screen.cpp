/*
 * Registers this object as the sound's pacer for its lifetime, so the sound system must outlive
 * it.
 */
#include "app/paced_screen.h"

namespace dulk {

PacedScreen::PacedScreen(HoldableScreen& screen, InputSource& keys, SoundSystem& sound)
    : screen_(screen), keys_(keys), sound_(sound) {
  sound_.paceWith(this);
}

PacedScreen::~PacedScreen() { sound_.paceWith(nullptr); }

InputEvent PacedScreen::next() {
  sound_.catchUp();
  return keys_.next();
}

}  // namespace dulk
