/*
 * Keeps a copy of the grid and writes it as text once a clear shows that the screen is finished.
 * The last screen, which no clear follows, is read from the grid and returned by finalSequence,
 * not written.
 */
#include "console/plain_screen.h"

namespace dulk {

PlainScreen::PlainScreen(ByteSink& sink, const Charset& charset) : sink_(sink), charset_(charset) {
  last_.fill(Cell{});
}

void PlainScreen::sync(TextGrid& grid) {
  // A clear ends the screen the previous operation left.
  if (grid.takeClear()) {
    // The copy still holds the screen from before the clear, as the changed rows are taken over
    // only below.
    const std::string finished = text(last_);
    if (!finished.empty()) sink_.write(finished);
  }
  grid.takeScrollCount();
  // Only the rows that changed since the previous sync.
  const uint32_t changed = grid.takeChangedRows();
  for (int r = 1; r <= TextGrid::kRows; ++r) {
    // Bit r - 1 stands for row r, so row 25 is bit 24.
    if ((changed & (uint32_t{1} << (r - 1))) == 0) continue;
    for (int c = 1; c <= TextGrid::kCols; ++c)
      last_[(r - 1) * TextGrid::kCols + (c - 1)] = grid.cellAt(r, c);
    cellsVisited_ += TextGrid::kCols;
  }
}

std::string PlainScreen::finalSequence(const TextGrid& grid) const {
  Cells cells;
  for (int r = 1; r <= TextGrid::kRows; ++r) {
    for (int c = 1; c <= TextGrid::kCols; ++c)
      cells[(r - 1) * TextGrid::kCols + (c - 1)] = grid.cellAt(r, c);
  }
  return text(cells);
}

std::string PlainScreen::text(const Cells& cells) const {
  std::string out;
  bool anything = false;
  for (int r = 0; r < TextGrid::kRows; ++r) {
    int end = TextGrid::kCols;
    while (end > 0 && cells[r * TextGrid::kCols + end - 1].blank()) --end;
    anything = anything || end > 0;
    for (int c = 0; c < end; ++c) out += charset_.glyph(cells[r * TextGrid::kCols + c].ch);
    // A blank row still gets its newline, which keeps later rows in place.
    out += '\n';
  }
  return anything ? out : std::string();
}

}  // namespace dulk
