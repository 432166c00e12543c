// The terminal's character set: how each screen byte's code page 437 glyph is
// written, and which screen byte a typed byte stands for.
//
// UTF-8 writes every glyph (console/cp437.h) and decodes typed UTF-8. Any other
// set (the locale's, as nl_langinfo(CODESET) names it, converted with iconv)
// writes each glyph as its one byte in that set, and a glyph the set lacks as
// the stand-in "?", so that every cell is one character in one column. Typed
// bytes from 0x80 up are then single characters of that set: a Latin-1 é (0xE9)
// is the screen byte 0x82; a byte whose character code page 437 lacks is 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dulk {

class Charset {
 public:
  static constexpr char kStandIn = '?';

  static Charset utf8();
  // The set iconv knows by this name; nullopt when it does not know it. Any
  // spelling of UTF-8 gives utf8().
  static std::optional<Charset> fromCodeset(std::string_view codeset);

  bool isUtf8() const { return utf8_; }
  const std::string& name() const { return name_; }
  // The bytes that draw the screen byte's glyph: one character, one cell.
  std::string_view glyph(uint8_t byte) const {
    const Glyph& g = glyphs_[byte];
    return std::string_view(g.bytes.data(), g.length);
  }
  // Whether the glyph is a single ASCII byte (the terminal's idea of the column
  // can be trusted after it).
  bool isAsciiGlyph(uint8_t byte) const {
    return glyphs_[byte].length == 1 && static_cast<uint8_t>(glyphs_[byte].bytes[0]) < 0x80;
  }
  // Not UTF-8: the screen byte a typed byte from 0x80 up stands for (0: none).
  uint8_t typedByte(uint8_t byte) const { return byte < 0x80 ? byte : typed_[byte - 0x80]; }

 private:
  struct Glyph {
    std::array<char, 4> bytes{};
    uint8_t length = 0;
  };
  Charset() = default;

  std::string name_;
  bool utf8_ = false;
  std::array<Glyph, 256> glyphs_{};
  std::array<uint8_t, 128> typed_{};
};

}  // namespace dulk
