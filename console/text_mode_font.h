// The text mode's font: 256 glyphs of 8 x 16 pixels in code page 437 order,
// taken from the system's console font when the program is built.
#pragma once

#include <cstdint>
#include <span>

namespace dulk {

inline constexpr int kGlyphWidth = 8;
inline constexpr int kGlyphHeight = 16;

// The glyph's 16 scan lines, top first; bit 7 of each is its leftmost pixel.
std::span<const uint8_t, kGlyphHeight> textModeGlyph(uint8_t byte);

}  // namespace dulk
