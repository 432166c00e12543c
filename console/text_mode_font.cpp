#include "console/text_mode_font.h"

#include <array>

namespace dulk {
namespace {

// Written at build time from the console font (cmake/psf_to_source.cmake).
constexpr std::array<uint8_t, 256 * kGlyphHeight> kGlyphs = {
#include "console/text_mode_font_data.inc"
};

}  // namespace

std::span<const uint8_t, kGlyphHeight> textModeGlyph(uint8_t byte) {
  return std::span<const uint8_t, kGlyphHeight>(kGlyphs.data() + byte * kGlyphHeight, kGlyphHeight);
}

}  // namespace dulk
