// The one-line editor: keys in, the line buffer filled and echoed on the grid.
// At most 255 bytes; Backspace and Left erase the last byte, Escape erases the
// whole line, Enter ends it; every other code is appended and echoed as a glyph.
#pragma once

#include <string>
#include <string_view>

#include "console/key_decoder.h"
#include "console/text_grid.h"

namespace dulk {

class LineEditor {
 public:
  static constexpr size_t kCapacity = 255;

  explicit LineEditor(TextGrid& grid) : grid_(grid) {}
  // Empties the buffer for a new line.
  void begin() { buffer_.clear(); }
  // Acts on one key; true when it was Enter (the line is complete). Codes
  // outside 0..255 other than kKeyLeft are ignored.
  bool key(KeyCode key);
  std::string_view line() const { return buffer_; }

 private:
  // Removes the last byte and erases its cell; nothing on an empty line.
  void eraseLast();

  TextGrid& grid_;
  std::string buffer_;
};

}  // namespace dulk
