#include "console/plain_screen.h"

namespace dulk {
namespace {

constexpr int kRows = TextGrid::kRows;
constexpr int kCols = TextGrid::kCols;

bool isBlank(uint8_t ch) { return ch == ' ' || ch == 0; }

}  // namespace

PlainScreen::PlainScreen(ByteSink& sink, const Charset& charset) : sink_(sink), charset_(charset) {
  last_.fill(Cell{});
}

void PlainScreen::sync(TextGrid& grid) {
  // A clear ends the screen the previous operation left.
  if (grid.takeClear()) {
    const std::string finished = text(last_);
    if (!finished.empty()) sink_.write(finished);
  }
  grid.takeScrollCount();
  // Only the rows that changed since the previous sync.
  const uint32_t changed = grid.takeChangedRows();
  for (int r = 1; r <= kRows; ++r) {
    if ((changed & (uint32_t{1} << (r - 1))) == 0) continue;
    for (int c = 1; c <= kCols; ++c) last_[(r - 1) * kCols + (c - 1)] = grid.cellAt(r, c);
    cellsVisited_ += kCols;
  }
}

std::string PlainScreen::finalSequence(const TextGrid& grid) const {
  Cells cells;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) cells[(r - 1) * kCols + (c - 1)] = grid.cellAt(r, c);
  }
  return text(cells);
}

std::string PlainScreen::text(const Cells& cells) const {
  std::string out;
  bool anything = false;
  for (int r = 0; r < kRows; ++r) {
    int end = kCols;
    while (end > 0 && isBlank(cells[r * kCols + end - 1].ch)) --end;
    anything = anything || end > 0;
    for (int c = 0; c < end; ++c) out += charset_.glyph(cells[r * kCols + c].ch);
    out += '\n';
  }
  return anything ? out : std::string();
}

}  // namespace dulk
