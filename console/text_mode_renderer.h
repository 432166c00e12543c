// The 80 x 25 colour text mode as the display draws it: the grid's cells in,
// one RGBA frame of 720 x 400 pixels out (cells of 9 x 16 pixels). Pure: the
// blink phase and the cursor are inputs, the caller keeps the time.
//
// Each cell is its glyph (console/text_mode_font.h) in the foreground colour on
// the background colour, the 9th pixel column being the background except for
// the line-drawing bytes C0-DF, where it repeats the 8th. Attribute bit 7 makes
// the cell blink: its foreground shows in the on phase only. The cursor is an
// underline on scan lines 14 and 15 of its cell, all 9 columns, in the cell's
// foreground, shown in the cursor's on phase.
#pragma once

#include <cstdint>
#include <span>

#include "console/text_grid.h"

namespace dulk {

inline constexpr int kTextModeWidth = 720;   // 80 cells of 9 pixels
inline constexpr int kTextModeHeight = 400;  // 25 rows of 16
inline constexpr int kTextModeCellWidth = 9;
inline constexpr int kTextModeCellHeight = 16;
inline constexpr size_t kTextModeFrameBytes = size_t{kTextModeWidth} * kTextModeHeight * 4;

struct TextModeCursor {
  int row = 1;  // the cell, 1-based
  int col = 1;
  bool shown = false;
  bool operator==(const TextModeCursor&) const = default;
};

// The two blink phases.
struct TextModePhase {
  bool blinkOn = true;   // blinking cells show their foreground
  bool cursorOn = true;  // the cursor shows
  bool operator==(const TextModePhase&) const = default;
};

// The display runs at 70 frames a second: blinking cells are on for 16 frames
// and off for 16, the cursor on for 8 and off for 8. Frame 0 starts both on.
inline constexpr int kTextModeFramesPerSecond = 70;
TextModePhase textModePhaseAt(uint64_t frame);

// The colour of a palette index 0..15 (bit 0 blue, 1 green, 2 red, 3 bright),
// as 0xRRGGBB.
uint32_t textModeColour(int index);

// Fills rgba (kTextModeFrameBytes: rows top first, bytes R, G, B, A per pixel,
// A = 255); a buffer of another size is a fault in the caller. A cursor outside
// the grid is not drawn.
void renderTextMode(const TextGrid& grid, TextModeCursor cursor, TextModePhase phase,
                    std::span<uint8_t> rgba);
// The same from the grid's cells alone, row 1 first.
using TextModeCells = std::span<const Cell, TextGrid::kRows * TextGrid::kCols>;
void renderTextMode(TextModeCells cells, TextModeCursor cursor, TextModePhase phase,
                    std::span<uint8_t> rgba);

}  // namespace dulk
