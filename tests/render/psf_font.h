// Test helper: the glyphs of a gzip-compressed PSF1 font with 256 glyphs of
// 8 x 16, read here with zlib so that the tests check the font the build wrote
// into the program against the file itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace dulk::test {

struct PsfFont {
  std::array<uint8_t, 256 * 16> glyphs{};
  // The scan line (0..15) of a glyph; bit 7 is the leftmost pixel.
  uint8_t line(uint8_t ch, int y) const { return glyphs[size_t{ch} * 16 + static_cast<size_t>(y)]; }
};

// Throws std::runtime_error when the file cannot be read or is not such a font.
PsfFont readPsfFont(const std::string& path);

}  // namespace dulk::test
