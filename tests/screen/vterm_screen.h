// Test helper: a libvterm terminal that takes the mirror's bytes, and a check
// that what it shows matches a TextGrid cell for cell.
#pragma once

#include <string>
#include <string_view>

#include "console/terminal_mirror.h"
#include "console/text_grid.h"

struct VTerm;
struct VTermScreen;

namespace dulk::test {

// Mirror options with these capabilities and the rest as by default.
inline MirrorOptions mirrorOptions(bool backColorErase, bool cursorColor,
                                   bool exactColors = false) {
  MirrorOptions options;
  options.backColorErase = backColorErase;
  options.cursorColor = cursorColor;
  options.exactColors = exactColors;
  return options;
}

// What the emulator holds in one cell, colours as ANSI palette indices
// (-1 for the terminal's default colour or anything that is not indexed) and
// as RGB values 0xRRGGBB (-1 for anything that is not a direct colour).
struct EmulatedCell {
  char32_t ch = 0;  // 0 for a cell never written
  int fg = -1;
  int bg = -1;
  bool blink = false;
  int fgRgb = -1;
  int bgRgb = -1;
};

// How the colours are expected: palette indices, or the PC palette's RGB values.
enum class Colours { kPalette, kExact };

class VtermScreen : public ByteSink {
 public:
  VtermScreen(int rows, int cols);
  ~VtermScreen() override;
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void write(std::string_view bytes) override;
  // row and col 1-based.
  EmulatedCell cell(int row, int col) const;
  std::string rowText(int row) const;  // UTF-8, trailing blanks dropped
  int cursorRow() const;
  int cursorCol() const;
  bool cursorVisible() const { return cursorVisible_; }
  void setCursorVisible(bool visible) { cursorVisible_ = visible; }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  bool cursorVisible_ = true;
};

// A terminal without back-colour-erase, made of another sink (a VtermScreen):
// every erase (ED, EL, ECH) and every line feed (which may scroll) runs with the
// default colours, the pen saved and restored around it with DECSC/DECRC.
class NoBackColorErase : public ByteSink {
 public:
  explicit NoBackColorErase(ByteSink& next) : next_(next) {}
  void write(std::string_view bytes) override;

 private:
  ByteSink& next_;
};

// Empty when the emulator shows the grid (characters; backgrounds everywhere;
// foreground and blink of non-blank cells) with the cursor at the grid cursor;
// otherwise the first differences found.
std::string compareWithGrid(const VtermScreen& term, const TextGrid& grid,
                            Colours colours = Colours::kPalette);

}  // namespace dulk::test
