/*
 * Checks the two directions of the code page 437 mapping: cp437Glyph from byte to UTF-8 text, and
 * cp437FromCodePoint from code point to byte. A sweep over all 256 bytes proves that they agree,
 * and two tables pin individual entries.
 */
#include "console/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/screen/utf8.h"

namespace dulk {
namespace {

using test::decodeUtf8;

TEST(Cp437, EveryByteHasOneGlyphThatMapsBack) {
  std::set<char32_t> seen;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const std::string_view glyph = cp437Glyph(static_cast<uint8_t>(b));
    const char32_t cp = decodeUtf8(glyph);
    ASSERT_NE(cp, char32_t{0xFFFD}) << "not one well-formed character";
    EXPECT_GE(cp, char32_t{0x20}) << "a control code would be obeyed, not shown";
    // Byte 0 shows as a blank, the same glyph as 0x20. The reverse map gives 0x20 for a blank and
    // uses 0 for no entry, so byte 0 cannot map back; putting it in seen would make 0x20 fail as a
    // duplicate.
    if (b == 0) {
      EXPECT_EQ(glyph, " ");
      continue;
    }
    EXPECT_EQ(cp437FromCodePoint(cp), b);
    EXPECT_TRUE(seen.insert(cp).second) << "glyph shared with another byte";
  }
}

TEST(Cp437, KnownGlyphs) {
  struct Case {
    uint8_t byte;
    std::string_view glyph;
  };
  const Case cases[] = {
      {0x00, " "}, {0x01, "☺"},      {0x03, "♥"}, {0x07, "•"}, {0x0A, "◙"}, {0x0D, "♪"},
      {0x1B, "←"}, {0x1F, "▼"},      {0x20, " "}, {0x41, "A"}, {0x7E, "~"}, {0x7F, "⌂"},
      {0x80, "Ç"}, {0x9E, "₧"},      {0xB0, "░"}, {0xB3, "│"}, {0xC4, "─"}, {0xC9, "╔"},
      {0xDB, "█"}, {0xE1, "ß"},      {0xE6, "µ"}, {0xEA, "Ω"}, {0xF9, "∙"}, {0xFA, "·"},
      {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("byte " + std::to_string(c.byte));
    EXPECT_EQ(cp437Glyph(c.byte), c.glyph);
  }
}

TEST(Cp437, ReverseMap) {
  struct Case {
    char32_t cp;
    uint8_t byte;
  };
  // The code point 0x7F has no entry although the byte 0x7F does, since that byte shows U+2302.
  // The last row is one past the end of Unicode.
  const Case cases[] = {
      {U' ', 0x20},
      {U'a', 0x61},
      {U'\u2665', 0x03},
      {U'\u00A0', 0xFF},
      {U'\u2302', 0x7F},
      {U'\u00DF', 0xE1},
      {U'\u2591', 0xB0},
      // No entry: controls, and letters the code page lacks (also Greek beta,
      // which only looks like 0xE1).
      {0, 0},
      {U'\n', 0},
      {0x7F, 0},
      {U'\u20AC', 0},
      {U'\u03B2', 0},
      {0x1F600, 0},
      {0x110000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("code point " + std::to_string(static_cast<uint32_t>(c.cp)));
    EXPECT_EQ(cp437FromCodePoint(c.cp), c.byte);
  }
}

}  // namespace
}  // namespace dulk
