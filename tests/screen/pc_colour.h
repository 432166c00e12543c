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

// The RGB value (0xRRGGBB) of each PC text colour, as the display shows it.
constexpr int pcRgb(int pc) {
  constexpr int kRgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                            0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                            0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  return kRgb[pc & 0x0F];
}

}  // namespace dulk::test
