// The code page 437 glyph set: what each screen byte looks like, as UTF-8, and
// the reverse map used for typed characters.
#pragma once

#include <cstdint>
#include <string_view>

namespace dulk {

// UTF-8 text of the glyph for a screen byte. Byte 0 is a blank cell (" "),
// 0x01-0x1F and 0x7F are the graphic glyphs (byte 3 is a heart), 0x80-0xFF the
// code page's letters, lines and symbols.
std::string_view cp437Glyph(uint8_t byte);

// The byte whose glyph is this code point, or 0 when the code page has none.
// U+0020..U+007E map to themselves; U+00A0 maps to 0xFF.
uint8_t cp437FromCodePoint(char32_t codePoint);

}  // namespace dulk
