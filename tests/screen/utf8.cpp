/*
 * Turns one UTF-8 character into its code point and back, so that screen tests can compare
 * characters as numbers and build rows as text.
 */
#include "tests/screen/utf8.h"

namespace dulk::test {

char32_t decodeUtf8(std::string_view text) {
  constexpr char32_t kBad = 0xFFFD;
  if (text.empty()) return kBad;
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t length = 0;
  char32_t cp = 0;
  if (lead < 0x80) return lead;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return kBad;
  }
  // A multi-byte lead needs the text to hold that character alone: extra bytes give U+FFFD just as
  // a cut-off sequence does. An ASCII lead has already returned, whatever follows it.
  if (text.size() != length) return kBad;
  for (size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return kBad;
    // Each continuation byte adds six low bits: E2 96 88 goes from 0x2 to 0x96 to 0x2588.
    cp = (cp << 6) | (b & 0x3F);
  }
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x110000) {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace dulk::test
