// Reading a recorded WAV file back and measuring the notes in it, for the tests
// of the whole sound path: where the first note starts and which divisor each
// note of a run of equal-length notes sounds, measured from zero crossings.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "sound/timeline.h"

namespace dulk::wav {

constexpr double kPit = 1193182.0;
constexpr double kDelay = 16.0;  // the renderer's constant delay, samples

struct Pcm {
  uint32_t rate = 0;
  std::vector<int16_t> samples;
};

inline std::optional<Pcm> read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> b(std::istreambuf_iterator<char>(in), {});
  if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF") return std::nullopt;
  auto le32 = [&](size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  };
  Pcm pcm;
  pcm.rate = le32(24);
  const uint32_t bytes = le32(40);
  if (bytes + 44 != b.size()) return std::nullopt;
  for (size_t at = 44; at + 1 < b.size(); at += 2) {
    pcm.samples.push_back(static_cast<int16_t>(b[at] | b[at + 1] << 8));
  }
  return pcm;
}

// The unit at which the first sound begins: the first loud sample lies about the
// renderer's delay after the unit's start.
inline uint64_t firstSoundUnit(const std::vector<int16_t>& pcm, uint32_t rate) {
  for (size_t i = 0; i < pcm.size(); ++i) {
    if (std::abs(pcm[i]) > 1000) {
      const double unit = (static_cast<double>(i) - kDelay) * kPit / (2048.0 * rate);
      return static_cast<uint64_t>(std::llround(unit));
    }
  }
  return UINT64_MAX;
}

// The divisor sounding from unit `from` for `units` units, after a restart at
// `from`: from the first falling zero crossing ((d + 1) / 2 ticks in) and, where
// there are more, the mean distance between crossings (d / 2 ticks).
inline double measuredDivisor(const std::vector<int16_t>& pcm, uint32_t rate, uint64_t from,
                              uint64_t units) {
  const double ticksPerSample = kPit / rate;
  const double begin = from * 2048.0 / ticksPerSample + kDelay;
  const double end = (from + units) * 2048.0 / ticksPerSample + kDelay;
  std::vector<double> crossings;
  std::vector<bool> falling;
  for (auto i = static_cast<size_t>(begin + 2); i + 1 < pcm.size() && i + 1 < end - 2; ++i) {
    const int a = pcm[i];
    const int b = pcm[i + 1];
    if ((a < 0) != (b < 0)) {
      crossings.push_back(static_cast<double>(i) + static_cast<double>(a) / (a - b));
      falling.push_back(b < 0);
    }
  }
  if (crossings.empty() || !falling[0]) return 0.0;
  if (crossings.size() >= 3) {
    return 2.0 * (crossings.back() - crossings.front()) / (crossings.size() - 1) * ticksPerSample;
  }
  return 2.0 * (crossings[0] - begin) * ticksPerSample - 1.0;
}

}  // namespace dulk::wav
