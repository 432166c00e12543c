// The renderer from the grid to pixels, against frames built here from the font
// file itself and the display's sixteen colours.
#include "console/text_mode_renderer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/invariant.h"
#include "tests/render/psf_font.h"

namespace dulk {
namespace {

using test::PsfFont;

constexpr std::array<uint32_t, 16> kDisplayColours = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

const PsfFont& font() {
  static const PsfFont f = test::readPsfFont(DULK_TEXT_MODE_FONT);
  return f;
}

// A frame as 0xRRGGBB per pixel, rows top first.
using Pixels = std::vector<uint32_t>;

Pixels render(const TextGrid& grid, TextModeCursor cursor, TextModePhase phase) {
  std::vector<uint8_t> rgba(kTextModeFrameBytes, 0x11);
  renderTextMode(grid, cursor, phase, rgba);
  Pixels pixels(size_t{kTextModeWidth} * kTextModeHeight);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint8_t* p = &rgba[4 * i];
    EXPECT_EQ(p[3], 255) << "alpha of pixel " << i;
    pixels[i] = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  }
  return pixels;
}

uint32_t at(const Pixels& pixels, int x, int y) {
  return pixels[static_cast<size_t>(y) * kTextModeWidth + static_cast<size_t>(x)];
}

// The display's rules, written out once more: the glyph's 8 columns, the 9th as
// the 8th for C0-DF and background otherwise, the blink and the underline.
Pixels expectedFrame(const TextGrid& grid, TextModeCursor cursor, TextModePhase phase) {
  Pixels pixels(size_t{kTextModeWidth} * kTextModeHeight);
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const Cell cell = grid.cellAt(row, col);
      const uint32_t fg = kDisplayColours[cell.attr & 15];
      const uint32_t bg = kDisplayColours[(cell.attr >> 4) & 7];
      const bool blinkedOff = (cell.attr & 0x80) != 0 && !phase.blinkOn;
      const bool underline =
          cursor.shown && phase.cursorOn && cursor.row == row && cursor.col == col;
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 9; ++x) {
          const int glyphColumn = (x == 8 && cell.ch >= 0xC0 && cell.ch <= 0xDF) ? 7 : x;
          bool lit = glyphColumn < 8 && (font().line(cell.ch, y) & (0x80 >> glyphColumn)) != 0;
          if (blinkedOff) lit = false;
          if (underline && (y == 14 || y == 15)) lit = true;
          const size_t index = size_t(((row - 1) * 16 + y) * kTextModeWidth + (col - 1) * 9 + x);
          pixels[index] = lit ? fg : bg;
        }
      }
    }
  }
  return pixels;
}

// The first pixel that differs, as text, or "" when none does.
std::string firstDifference(const Pixels& actual, const Pixels& expected) {
  for (size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] == expected[i]) continue;
    const size_t x = i % kTextModeWidth;
    const size_t y = i / kTextModeWidth;
    char text[160];
    std::snprintf(text, sizeof text,
                  "pixel x=%zu y=%zu (row %zu col %zu, line %zu, column %zu): %06X, expected %06X",
                  x, y, y / 16 + 1, x / 9 + 1, y % 16, x % 9, actual[i], expected[i]);
    return text;
  }
  return "";
}

void putCell(TextGrid& grid, int row, int col, uint8_t ch, uint8_t attr) {
  grid.placeCursor(row, col);
  grid.setAttribute(attr);
  const char byte = static_cast<char>(ch);
  grid.writeText(std::string_view(&byte, 1));
}

// Whether the glyph has any pixel in its 8th column (so the 9th column's rule shows).
bool hasEighthColumn(uint8_t ch) {
  for (int y = 0; y < 16; ++y) {
    if ((font().line(ch, y) & 1) != 0) return true;
  }
  return false;
}

TEST(TextModeFont, IsTheConsoleFontsGlyphsInCodePageOrder) {
  TextGrid grid;
  for (int ch = 0; ch < 256; ++ch) {
    putCell(grid, ch / 80 + 1, ch % 80 + 1, static_cast<uint8_t>(ch), 0x0F);
  }
  const TextModeCursor noCursor;
  EXPECT_EQ(firstDifference(render(grid, noCursor, {}), expectedFrame(grid, noCursor, {})), "");
}

struct NinthColumnCase {
  uint8_t ch;
  bool repeatsEighth;
};

TEST(TextModeRenderer, NinthColumnRepeatsTheEighthOnlyForC0ToDF) {
  const NinthColumnCase cases[] = {
      {0xC4, true},  {0xC0, true},  {0xDB, true},  {0xDF, true},  {0xDA, true},
      {0x41, false}, {0xB0, false}, {0xBF, false}, {0xE0, false}, {0xFE, false},
  };
  for (const NinthColumnCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int{c.ch});
    TextGrid grid;
    putCell(grid, 3, 5, c.ch, 0x1E);  // yellow on blue
    const Pixels frame = render(grid, {}, {});
    EXPECT_EQ(firstDifference(frame, expectedFrame(grid, {}, {})), "");
    const int left = 4 * 9;
    const int top = 2 * 16;
    for (int y = 0; y < 16; ++y) {
      const bool eighth = (font().line(c.ch, y) & 1) != 0;
      const uint32_t ninth = at(frame, left + 8, top + y);
      EXPECT_EQ(ninth, c.repeatsEighth && eighth ? 0xFFFF55u : 0x0000AAu) << "line " << y;
    }
  }
  // C4 is the horizontal line: joined across the cells, where A's row is not.
  EXPECT_TRUE(hasEighthColumn(0xC4));
  EXPECT_TRUE(hasEighthColumn(0xB0));  // a glyph outside C0-DF that would show the difference
}

TEST(TextModeRenderer, DrawsEverySixteenColoursAsTheDisplay) {
  TextGrid grid;
  // The full block in every foreground on every background; a blank in every background.
  for (int fg = 0; fg < 16; ++fg) {
    for (int bg = 0; bg < 8; ++bg) {
      putCell(grid, fg + 1, bg * 2 + 1, 0xDB, static_cast<uint8_t>(bg << 4 | fg));
      putCell(grid, fg + 1, bg * 2 + 2, ' ', static_cast<uint8_t>(bg << 4 | fg));
    }
  }
  const Pixels frame = render(grid, {}, {});
  EXPECT_EQ(firstDifference(frame, expectedFrame(grid, {}, {})), "");
  for (int fg = 0; fg < 16; ++fg) {
    for (int bg = 0; bg < 8; ++bg) {
      const int y = fg * 16 + 7;
      EXPECT_EQ(at(frame, bg * 18 + 4, y), kDisplayColours[fg]) << "foreground " << fg;
      EXPECT_EQ(at(frame, bg * 18 + 9 + 4, y), kDisplayColours[bg]) << "background " << bg;
    }
    EXPECT_EQ(textModeColour(fg), kDisplayColours[fg]);
  }
}

TEST(TextModeRenderer, BlinkingCellsShowTheirForegroundInTheOnPhaseOnly) {
  TextGrid grid;
  putCell(grid, 10, 10, 'A', 0x8E | 0x40);  // blinking yellow on red
  putCell(grid, 10, 11, 0xC4, 0x8F);        // blinking white line on black
  putCell(grid, 10, 12, 'A', 0x4E);         // the same, steady
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on phase" : "off phase");
    const TextModePhase phase{on, true};
    const Pixels frame = render(grid, {}, phase);
    EXPECT_EQ(firstDifference(frame, expectedFrame(grid, {}, phase)), "");
    int lit = 0;
    for (int y = 9 * 16; y < 10 * 16; ++y) {
      for (int x = 9 * 9; x < 11 * 9; ++x)
        lit += at(frame, x, y) == 0xFFFF55 || at(frame, x, y) == 0xFFFFFF;
    }
    if (on) {
      EXPECT_GT(lit, 20);
    } else {
      EXPECT_EQ(lit, 0);
    }
    EXPECT_EQ(at(frame, 11 * 9 + 2, 9 * 16 + 7), 0xFFFF55u) << "the steady A's bar";
  }
}

TEST(TextModeRenderer, PhasesFollowTheDisplaysSeventyHertzFrames) {
  struct Case {
    uint64_t frame;
    bool blinkOn;
    bool cursorOn;
  };
  const Case cases[] = {
      {0, true, true},       {7, true, true},   {8, true, false},   {15, true, false},
      {16, false, true},     {23, false, true}, {24, false, false}, {31, false, false},
      {32, true, true},      {40, true, false}, {48, false, true},  {70, true, true},
      {1000000, true, true},
  };
  for (const Case& c : cases) {
    const TextModePhase phase = textModePhaseAt(c.frame);
    EXPECT_EQ(phase.blinkOn, c.blinkOn) << "frame " << c.frame;
    EXPECT_EQ(phase.cursorOn, c.cursorOn) << "frame " << c.frame;
  }
  // Over ten seconds: about 2.2 blink periods a second, the cursor twice as fast.
  int blinkChanges = 0;
  int cursorChanges = 0;
  for (uint64_t f = 1; f <= 700; ++f) {
    blinkChanges += textModePhaseAt(f).blinkOn != textModePhaseAt(f - 1).blinkOn;
    cursorChanges += textModePhaseAt(f).cursorOn != textModePhaseAt(f - 1).cursorOn;
  }
  EXPECT_EQ(blinkChanges, 43);   // 700 / 16
  EXPECT_EQ(cursorChanges, 87);  // 700 / 8
}

TEST(TextModeRenderer, CursorIsAnUnderlineOnScanLines14And15InTheCellsForeground) {
  TextGrid grid;
  putCell(grid, 5, 7, 'g', 0x2C);  // light red on green; g reaches below the baseline
  putCell(grid, 5, 8, 'B', 0x8A);  // blinking light green on black
  struct Case {
    TextModeCursor cursor;
    TextModePhase phase;
    bool underlined;
    uint32_t colour;
  };
  const Case cases[] = {
      {{5, 7, true}, {true, true}, true, 0xFF5555},
      {{5, 7, true}, {true, false}, false, 0xFF5555},
      {{5, 7, false}, {true, true}, false, 0xFF5555},
      {{5, 8, true}, {false, true}, true, 0x55FF55},  // on a blinking cell's off phase too
      {{5, 8, true}, {true, true}, true, 0x55FF55},
      {{25, 80, true}, {true, true}, true, 0xAAAAAA},  // the last cell of the screen
      {{26, 1, true}, {true, true}, false, 0},         // outside the grid: nowhere
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cursor " << c.cursor.row << "," << c.cursor.col << " shown "
                                    << c.cursor.shown << " on " << c.phase.cursorOn);
    const Pixels frame = render(grid, c.cursor, c.phase);
    EXPECT_EQ(firstDifference(frame, expectedFrame(grid, c.cursor, c.phase)), "");
    if (c.cursor.row > 25) continue;
    const int left = (c.cursor.col - 1) * 9;
    const int top = (c.cursor.row - 1) * 16;
    for (int y = 14; y < 16; ++y) {
      for (int x = 0; x < 9; ++x) {
        const uint32_t pixel = at(frame, left + x, top + y);
        if (c.underlined) {
          EXPECT_EQ(pixel, c.colour) << "line " << y << " column " << x;
        }
      }
    }
    if (!c.underlined) {
      const Pixels plain = render(grid, {}, c.phase);
      EXPECT_EQ(firstDifference(frame, plain), "");
    }
  }
}

TEST(TextModeRenderer, RefusesAFrameOfTheWrongSize) {
  TextGrid grid;
  std::vector<uint8_t> small(kTextModeFrameBytes - 4);
  EXPECT_THROW(renderTextMode(grid, {}, {}, small), InvariantFailure);
}

}  // namespace
}  // namespace dulk
