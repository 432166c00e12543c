// Test helper: the PC text colours (bit 0 blue, bit 1 green, bit 2 red, bit 3
// bright) as the ANSI palette numbers them (bit 0 red, bit 2 blue): the same
// colours with the red and blue bits swapped, so each mapping is the other's
// inverse. Values outside 0..15 stay as they are.
#pragma once

namespace dulk::test {

constexpr int swapRedAndBlue(int colour) {
  if (colour < 0 || colour > 15) return colour;
  return (colour & 0b1010) | ((colour & 0b0001) << 2) | ((colour & 0b0100) >> 2);
}

constexpr int ansiFromPc(int pc) { return swapRedAndBlue(pc); }
constexpr int pcFromAnsi(int ansi) { return swapRedAndBlue(ansi); }

}  // namespace dulk::test
