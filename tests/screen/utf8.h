// Test helper: UTF-8, the encoding of the terminal's text.
#pragma once

#include <string>
#include <string_view>

namespace dulk::test {

// The first character's code point; U+FFFD for a malformed or empty text.
char32_t decodeUtf8(std::string_view text);

// Appends the code point's UTF-8 bytes (one to four); nothing beyond U+10FFFF.
void appendUtf8(std::string& out, char32_t cp);

}  // namespace dulk::test
