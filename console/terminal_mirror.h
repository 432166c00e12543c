// The terminal mirror draws a TextGrid on an ECMA-48 terminal in the terminal's
// top-left 80 x 25 cells. It remembers what the terminal shows and writes only
// what changed: absolute cursor positioning (never the terminal's own wrap or
// scroll, except a DECSTBM scroll of rows 1-24 that it orders itself), SGR with
// the PC colour order mapped to ANSI (red and blue bits swapped, bright colours
// as 90-97), blink, and bytes as their code page 437 glyphs in UTF-8.
// Each sync ends with the terminal's cursor at the grid cursor and makes one
// write to the sink; a sync that changes nothing writes nothing.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "console/text_grid.h"

namespace dulk {

// Where the bytes go: the terminal's file descriptor, or a string in tests.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(std::string_view bytes) = 0;
};

class TerminalMirror {
 public:
  explicit TerminalMirror(ByteSink& sink);

  // Brings the terminal in line with the grid (one write, or none).
  void sync(TextGrid& grid);
  // The terminal's window size changed. Smaller than 80 x 25: a notice asking
  // for 80 x 25 replaces the drawing until it is large enough again; then, and
  // after any resize, everything is repainted at the next sync.
  void resize(int rows, int cols);
  // Forget what the terminal shows: the next sync repaints everything.
  void invalidate();
  // Bytes that give the terminal back at the end: colours reset, cursor shown
  // at the grid cursor. Nothing is cleared.
  std::string finalSequence(const TextGrid& grid) const;

 private:
  ByteSink& sink_;
  std::array<Cell, TextGrid::kRows * TextGrid::kCols> shown_;
  bool known_ = false;  // shown_ is what the terminal displays
  bool tooSmall_ = false;
  int termRows_ = TextGrid::kRows;
  int termCols_ = TextGrid::kCols;
  // Terminal pen and cursor as last written (-1: unknown).
  int penAttr_ = -1;
  int curRow_ = -1;
  int curCol_ = -1;
};

}  // namespace dulk
