/*
 * Turns text cells into pixels one cell at a time: the byte picks nine-bit scan lines, the
 * attribute picks two palette colours, and each bit chooses between them. The grid overload copies
 * its cells into an array and passes them to the span overload, which checks the buffer size
 * before a pixel is written. No state is kept between frames.
 */
#include "console/text_mode_renderer.h"

#include <array>

#include "console/text_mode_font.h"
#include "runtime/invariant.h"

namespace dulk {
namespace {

constexpr std::array<uint32_t, 16> kPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

constexpr int kCursorFirstLine = 14;
constexpr int kCursorLastLine = 15;

struct Rgba {
  uint8_t r, g, b;
};

Rgba rgbaOf(int index) {
  const uint32_t c = kPalette[static_cast<size_t>(index)];
  return {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
}

void put(uint8_t* pixel, Rgba c) {
  pixel[0] = c.r;
  pixel[1] = c.g;
  pixel[2] = c.b;
  pixel[3] = 255;
}

// The cell's 9 pixels on one scan line: bit 8 the leftmost, bit 0 the 9th column.
unsigned cellLineBits(uint8_t ch, int line) {
  const unsigned bits = textModeGlyph(ch)[static_cast<size_t>(line)];
  const bool repeatEighth = ch >= 0xC0 && ch <= 0xDF;
  return (bits << 1) | (repeatEighth ? (bits & 1u) : 0u);
}

void renderCell(const Cell& cell, bool cursorHere, TextModePhase phase, uint8_t* topLeft) {
  const Rgba fg = rgbaOf(cell.attr & 0x0F);
  // Three bits only, since bit 7 is the blink flag: attribute 0x9F is foreground 15 on background
  // 1, blinking.
  const Rgba bg = rgbaOf((cell.attr >> 4) & 0x07);
  const bool foregroundShown = (cell.attr & 0x80) == 0 || phase.blinkOn;
  const bool cursorShown = cursorHere && phase.cursorOn;
  for (int line = 0; line < kTextModeCellHeight; ++line) {
    unsigned bits = foregroundShown ? cellLineBits(cell.ch, line) : 0u;
    // Replaces the glyph's bits after the blink test, so the cursor still shows while a blinking
    // cell is in its off phase.
    if (cursorShown && line >= kCursorFirstLine && line <= kCursorLastLine) bits = 0x1FF;
    // One scan line down is a whole frame row, 2880 bytes, not the cell's own 36.
    uint8_t* pixel = topLeft + size_t{4} * kTextModeWidth * static_cast<size_t>(line);
    for (int x = 0; x < kTextModeCellWidth; ++x, pixel += 4) {
      put(pixel, (bits & (0x100u >> x)) != 0 ? fg : bg);
    }
  }
}

}  // namespace

TextModePhase textModePhaseAt(uint64_t frame) {
  TextModePhase phase;
  // Both phases follow from the frame number alone: frame 20 has blinking cells off (20 / 16 = 1)
  // and the cursor on (20 / 8 = 2).
  phase.blinkOn = (frame / 16) % 2 == 0;
  phase.cursorOn = (frame / 8) % 2 == 0;
  return phase;
}

// The mask keeps the lookup inside the table: 16 wraps to 0.
uint32_t textModeColour(int index) { return kPalette[static_cast<size_t>(index & 0x0F)]; }

void renderTextMode(TextModeCells cells, TextModeCursor cursor, TextModePhase phase,
                    std::span<uint8_t> rgba) {
  DULK_CHECK(rgba.size() == kTextModeFrameBytes, "text mode frame of the wrong size");
  for (int row = 1; row <= TextGrid::kRows; ++row) {
    for (int col = 1; col <= TextGrid::kCols; ++col) {
      const bool cursorHere = cursor.shown && cursor.row == row && cursor.col == col;
      const size_t x = size_t{kTextModeCellWidth} * static_cast<size_t>(col - 1);
      const size_t y = size_t{kTextModeCellHeight} * static_cast<size_t>(row - 1);
      // Row 2, column 1 is cell 80 and starts at byte 4 * 16 * 720 = 46080.
      renderCell(cells[static_cast<size_t>((row - 1) * TextGrid::kCols + col - 1)], cursorHere,
                 phase, rgba.data() + 4 * (y * kTextModeWidth + x));
    }
  }
}

void renderTextMode(const TextGrid& grid, TextModeCursor cursor, TextModePhase phase,
                    std::span<uint8_t> rgba) {
  std::array<Cell, TextGrid::kRows * TextGrid::kCols> cells;
  for (int row = 1; row <= TextGrid::kRows; ++row) {
    for (int col = 1; col <= TextGrid::kCols; ++col) {
      cells[static_cast<size_t>((row - 1) * TextGrid::kCols + col - 1)] = grid.cellAt(row, col);
    }
  }
  renderTextMode(cells, cursor, phase, rgba);
}

}  // namespace dulk
