// Test helper: menuTune, the tune every run of the program begins with, and what
// it queues: 36 legato notes of 8 units each (tempo 255, length 64), running
// down from octave 4 B to octave 0 C.
#pragma once

#include <cstdint>
#include <vector>

namespace dulk::test {

inline constexpr char kMenuTuneText[] = "T255L64MLO4BAGFEDC<BAGFEDEC<BAGFEDC<BAGFEDC<BAGFEDC";
inline constexpr uint32_t kMenuTuneNoteUnits = 8;

// The divisors of its notes, in order.
inline const std::vector<uint16_t>& menuTuneDivisors() {
  static const std::vector<uint16_t> divisors = {
      602,  677,  753,  847,  903,  1004, 1129,  1205,  1355,  1506,  1694,  1807,
      2008, 1807, 2259, 2410, 2711, 3013, 3389,  3615,  4017,  4519,  4821,  5423,
      6026, 6779, 7231, 8035, 9039, 9642, 10847, 12052, 13559, 14463, 16070, 18078};
  return divisors;
}

}  // namespace dulk::test
