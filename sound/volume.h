// The loudness of the speaker's square wave, from the --volume setting.
#pragma once

namespace dulk {

// --volume: 100 is the loudest level at which no sample clips, band-limited
// overshoot included; each step below it is half a decibel quieter (70, the
// default, is a square wave at about -19 dBFS RMS); 0 is silence, with no audio
// stream at all.
constexpr int kDefaultVolume = 70;
constexpr float kFullVolumeAmplitude = 0.63f;

// The square wave's amplitude (full scale 1) for a --volume of 0..100.
float volumeAmplitude(int volume);

}  // namespace dulk
