/*
 * Turns a volume into an amplitude: 70 is -15 dB, so about 0.112.
 */
#include "sound/volume.h"

#include <algorithm>
#include <cmath>

namespace dulk {

float volumeAmplitude(int volume) {
  if (volume <= 0) return 0.0f;
  const double db = (std::min(volume, 100) - 100) * 0.5;
  return static_cast<float>(kFullVolumeAmplitude * std::pow(10.0, db / 20.0));
}

}  // namespace dulk
