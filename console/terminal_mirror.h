// The terminal mirror draws a TextGrid on an ECMA-48 terminal in the terminal's
// top-left 80 x 25 cells. It remembers what the terminal shows and writes only
// what changed: absolute cursor positioning (never the terminal's own wrap or
// scroll, except a DECSTBM scroll of rows 1-24 that it orders itself), SGR with
// the PC colour order mapped to ANSI (red and blue bits swapped, bright colours
// as 90-97, the background always explicit), blink as SGR 5, and bytes as their
// code page 437 glyphs in the terminal's character set (console/charset.h).
//
// Each sync ends with the terminal's cursor at the grid cursor (in the pending
// wrap state: row 24, column 80) and makes one write to the sink; a sync that
// changes nothing writes nothing. Blank cells count as equal when their
// backgrounds are equal, since a blank shows no foreground and no blink.
//
// Erasing (ED, ECH) and scrolling fill cells with the current background only on
// a terminal with back-colour-erase; elsewhere erased cells show the terminal's
// own background, and the mirror paints them with real blanks.
//
// The glyphs of code page 437 include many of East Asian "ambiguous" width. After
// any glyph that is not ASCII the next move is absolute, so that a terminal that
// draws it double wide damages one cell, not the rest of the row.
//
// Colours are palette indices, shown in the terminal's own palette, or with
// exactColors the PC palette's RGB values (SGR 38;2 and 48;2).
//
// Where the terminal takes it, the cursor is drawn in the foreground colour of
// the cell it stands on (OSC 12, the PC palette's RGB), and the terminal's own
// cursor colour comes back at the end: the colour the terminal gave when asked,
// or else whatever it takes as its default (OSC 112).
//
// A window smaller than 80 x 25 is asked once to grow (CSI 8 ; rows ; cols t)
// where the terminal takes that, before the notice is shown.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "console/charset.h"
#include "console/text_grid.h"

namespace dulk {

// Where the bytes go: the terminal's file descriptor, or a string in tests.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(std::string_view bytes) = 0;
};

// Where the console's grid is shown: a terminal, or plain text.
class ScreenOutput {
 public:
  virtual ~ScreenOutput() = default;
  // Brings the output in line with the grid; takes the grid's clear and scroll hints.
  virtual void sync(TextGrid& grid) = 0;
  // The window is now rows x cols (zero or less: not known).
  virtual void resize(int rows, int cols) = 0;
  // The last bytes to write at the end, after the last sync.
  virtual std::string finalSequence(const TextGrid& grid) const = 0;
};

// What the terminal can do, as far as the mirror cares.
struct MirrorOptions {
  bool backColorErase = true;  // ED, ECH and scrolling fill with the current background
  bool cursorColor = false;    // OSC 12 sets the cursor's colour, OSC 112 gives it back
  bool exactColors = false;    // the sixteen colours as RGB (SGR 38;2 and 48;2)
  bool resizeRequest = false;  // CSI 8 ; rows ; cols t asks the window to grow
  // With cursorColor: the cursor's colour as the terminal reported it (an OSC
  // 12 colour such as "rgb:ffff/ffff/ffff"), set back at the end instead of OSC
  // 112. Empty: not known.
  std::string ownCursorColor;
};

// Whether an OSC 12 colour the terminal reported can be sent back as it is:
// at most kMaxCursorColor characters, letters, digits and "#:/.", nothing else.
inline constexpr size_t kMaxCursorColor = 32;
bool isSafeCursorColor(std::string_view color);

class TerminalMirror : public ScreenOutput {
 public:
  explicit TerminalMirror(ByteSink& sink, MirrorOptions options = {},
                          const Charset& charset = Charset::utf8());

  // What an ending gives back: colours reset, cursor shown, and with cursorColor
  // the terminal's own cursor colour (ownCursorColor, or else OSC 112).
  static std::string restoreSequence(const MirrorOptions& options);

  // Brings the terminal in line with the grid (one write, or none). Takes the
  // grid's clear and scroll hints. While the window is too small it only takes
  // the hints and writes nothing.
  void sync(TextGrid& grid) override;
  // The terminal's window size changed. Smaller than 80 x 25: with
  // resizeRequest the first time the window is asked to grow to at least that
  // (keeping a larger width or height), then the notice
  // "Please make the window at least 80x25 (now WxH)" replaces the drawing at once
  // (one write) until it is large enough again. Large enough: everything is
  // repainted at the next sync. A size of zero or less means the size is not
  // known and is taken as large enough.
  void resize(int rows, int cols) override;
  // Forget what the terminal shows: the next sync repaints everything.
  void invalidate();
  // The grid cells the syncs so far have compared or drawn: the work of keeping
  // the terminal in line, for tests and benchmarks.
  uint64_t cellsVisited() const { return cellsVisited_; }
  // Bytes that give the terminal back at the end: colours reset, cursor shown
  // and placed at the grid cursor (left after the notice while the window is too
  // small), and the cursor's colour given back. Nothing is cleared.
  std::string finalSequence(const TextGrid& grid) const override;

 private:
  static constexpr int kUnknown = -1;

  static int index(int row, int col) { return (row - 1) * TextGrid::kCols + (col - 1); }
  Cell& shownAt(int row, int col) { return shown_[index(row, col)]; }
  // Whether the terminal shows the cell as the grid has it.
  bool showsAsWanted(const TextGrid& grid, int row, int col) const;
  // Cells the terminal erased (or scrolled in) with its own background.
  void markErased(int first, int count, uint8_t attr);
  void setCursorColor(const TextGrid& grid, std::string& out);
  void startRepaint(const TextGrid& grid, std::string& out);
  void clearTerminal(uint8_t attr, std::string& out);
  void scrollTerminal(int count, uint8_t attr, std::string& out);
  bool drawChanges(const TextGrid& grid, bool allRows, std::string& out);
  bool drawRow(const TextGrid& grid, int row, std::string& out);
  void placeTerminalCursor(const TextGrid& grid, std::string& out);
  // Brings the terminal cursor to (row, col), writing the unchanged cells in
  // between instead when that is shorter; then selects pen (kUnknown: keep).
  void approach(const TextGrid& grid, int row, int col, int pen, std::string& out);
  std::string moveSequence(int row, int col) const;
  void setPen(uint8_t attr, std::string& out);
  void setBackground(uint8_t attr, std::string& out);
  void putCell(int row, int col, const Cell& cell, std::string& out);
  void eraseCells(int row, int col, int count, std::string& out);

  ByteSink& sink_;
  MirrorOptions options_;
  Charset charset_;
  std::array<Cell, TextGrid::kRows * TextGrid::kCols> shown_;
  // Without back-colour-erase: the cells that show the terminal's own background.
  std::array<bool, TextGrid::kRows * TextGrid::kCols> unpainted_{};
  int cursorColor_ = kUnknown;  // the foreground last given to the terminal's cursor
  bool known_ = false;          // shown_ is what the terminal displays
  uint32_t changedRows_ = 0;    // grid rows changed since they were last drawn
  uint64_t cellsVisited_ = 0;
  bool tooSmall_ = false;
  bool grewAsked_ = false;  // the window was asked to grow once already
  int termRows_ = TextGrid::kRows;
  int termCols_ = TextGrid::kCols;
  // Terminal pen and cursor as last written (kUnknown: not known, e.g. after a
  // write into column 80, where terminals hold a wrap of their own).
  int penAttr_ = kUnknown;
  int curRow_ = kUnknown;
  int curCol_ = kUnknown;
};

}  // namespace dulk
