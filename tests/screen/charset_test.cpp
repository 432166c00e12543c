// The terminal's character set: each glyph as one character of the set (or the
// stand-in), and typed bytes of a single-byte set as screen bytes.
#include "console/charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dulk {
namespace {

struct GlyphCase {
  const char* codeset;
  uint8_t byte;
  std::string glyph;
};

TEST(Charset, GlyphsInTheSet) {
  const GlyphCase cases[] = {
      {"UTF-8", 'A', "A"},
      {"UTF-8", 0x00, " "},
      {"UTF-8", 0x03, "\xe2\x99\xa5"},  // the heart
      {"UTF-8", 0x82, "\xc3\xa9"},      // é
      {"utf8", 0xC4, "\xe2\x94\x80"},   // another spelling; ─
      {"ISO-8859-1", 'A', "A"},
      {"ISO-8859-1", 0x00, " "},
      {"ISO-8859-1", 0x82, "\xe9"},  // é
      {"ISO-8859-1", 0x81, "\xfc"},  // ü
      {"ISO-8859-1", 0xFF, "\xa0"},  // no-break space
      {"ISO-8859-1", 0x03, "?"},     // the heart: not in Latin-1
      {"ISO-8859-1", 0xB0, "?"},     // ░
      {"ISO-8859-1", 0x7F, "?"},     // ⌂
      {"ANSI_X3.4-1968", 0x82, "?"},
      {"ANSI_X3.4-1968", '~', "~"},
      {"KOI8-R", 0xC4, "\x80"},  // ─ has a byte of its own there
  };
  for (const GlyphCase& c : cases) {
    SCOPED_TRACE(std::string(c.codeset) + " byte " + std::to_string(c.byte));
    const std::optional<Charset> set = Charset::fromCodeset(c.codeset);
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->glyph(c.byte), c.glyph);
    EXPECT_EQ(set->isAsciiGlyph(c.byte),
              c.glyph.size() == 1 && static_cast<uint8_t>(c.glyph[0]) < 0x80);
  }
}

TEST(Charset, EveryGlyphOfASingleByteSetIsOneByte) {
  for (const char* codeset : {"ISO-8859-1", "ISO-8859-15", "ANSI_X3.4-1968", "KOI8-R", "CP1252"}) {
    SCOPED_TRACE(codeset);
    const std::optional<Charset> set = Charset::fromCodeset(codeset);
    ASSERT_TRUE(set.has_value());
    EXPECT_FALSE(set->isUtf8());
    for (int byte = 0; byte < 256; ++byte) {
      const std::string_view g = set->glyph(static_cast<uint8_t>(byte));
      ASSERT_EQ(g.size(), 1u) << byte;
      EXPECT_GE(static_cast<uint8_t>(g[0]), 0x20) << byte;
      EXPECT_NE(g[0], 0x7F) << byte;
    }
  }
}

TEST(Charset, TypedBytesOfASingleByteSet) {
  struct Case {
    const char* codeset;
    uint8_t typed;
    uint8_t screenByte;
  };
  const Case cases[] = {
      {"ISO-8859-1", 'a', 'a'},       {"ISO-8859-1", 0xE9, 0x82},  // é
      {"ISO-8859-1", 0xFC, 0x81},                                  // ü
      {"ISO-8859-1", 0xA0, 0xFF},                                  // no-break space
      {"ISO-8859-1", 0xA4, 0x00},                                  // ¤: not in code page 437
      {"ISO-8859-1", 0x85, 0x00},                                  // a C1 control
      {"ANSI_X3.4-1968", 0xE9, 0x00}, {"KOI8-R", 0x80, 0xC4},      // ─
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codeset) + " byte " + std::to_string(c.typed));
    const std::optional<Charset> set = Charset::fromCodeset(c.codeset);
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->typedByte(c.typed), c.screenByte);
  }
}

TEST(Charset, UnknownSetsAreRefused) {
  EXPECT_FALSE(Charset::fromCodeset("NO-SUCH-CHARSET").has_value());
  EXPECT_TRUE(Charset::fromCodeset("UTF-8")->isUtf8());
}

}  // namespace
}  // namespace dulk
