// Test helper: the code point of one UTF-8 character.
#pragma once

#include <string_view>

namespace dulk::test {

// The first character's code point; U+FFFD for a malformed or empty text.
char32_t decodeUtf8(std::string_view text);

}  // namespace dulk::test
