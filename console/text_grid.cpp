// The grid's wrap, scroll, tab and line-fit rules.
#include "console/text_grid.h"

#include <algorithm>

namespace dulk {
namespace {

// Returned by reference from cellAt for positions off the grid, so it has to outlive the call.
const Cell kBlankCell{};

}  // namespace

TextGrid::TextGrid() { cells_.fill(Cell{}); }

const Cell& TextGrid::cellAt(int row, int col) const {
  if (row < 1 || row > kRows || col < 1 || col > kCols) return kBlankCell;
  return cells_[(row - 1) * kCols + (col - 1)];
}

void TextGrid::placeCursor(int row, int col) {
  row_ = std::clamp(row, 1, kRows);
  col_ = std::clamp(col, 1, kCols);
  pendingWrap_ = false;
  // From row 25 the scroll leaves the cursor at row 24, column 1, whatever column was asked for.
  if (row_ == kRows) newLine();
}

void TextGrid::fillRow(int row) {
  for (int c = 1; c <= kCols; ++c) at(row, c) = Cell{' ', attr_};
}

void TextGrid::clearScreen() {
  for (int r = 1; r <= kRows; ++r) fillRow(r);
  row_ = 1;
  col_ = 1;
  pendingWrap_ = false;
  // The mirror clears first and scrolls after, so only scrolls made after the clear may still
  // count.
  scrolls_ = 0;
  cleared_ = attr_;
}

bool TextGrid::setColor(int code) {
  if (code < 0 || code > 31) return false;
  // The background bits stay; codes 16 to 31 add blink. With attribute 0x17, code 20 gives 0x10 |
  // 0x04 | 0x80 = 0x94.
  uint8_t attr = static_cast<uint8_t>((attr_ & 0x70) | (code & 0x0F));
  if (code >= 16) attr |= 0x80;
  attr_ = attr;
  return true;
}

void TextGrid::printString(std::string_view text) {
  // Line fit: a text of at most one row's width that would run past column 80
  // starts on the next row; in pending wrap the column counts as 0.
  const long long length = static_cast<long long>(text.size());
  // From column 78, three bytes end at 80 and stay; four would reach 81 and move down.
  if (length <= kCols && col() + length - 1 > kCols) newLine();
  writeText(text);
}

void TextGrid::resolvePendingWrap() {
  if (pendingWrap_) scrollUp();
}

void TextGrid::putByte(uint8_t byte, bool moreFollow) {
  resolvePendingWrap();
  at(row_, col_) = Cell{byte, attr_};
  if (++col_ <= kCols) return;
  col_ = 1;
  if (row_ < kScrollRows) {
    ++row_;
  } else if (moreFollow) {
    // Scrolling now lets the next byte land in column 1 of row 24.
    scrollUp();
  } else {
    pendingWrap_ = true;
  }
}

void TextGrid::writeText(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    putByte(static_cast<uint8_t>(bytes[i]), i + 1 < bytes.size());
  }
}

void TextGrid::writeBlanks(int count) {
  for (int i = 0; i < count; ++i) putByte(' ', i + 1 < count);
}

void TextGrid::tabTo(int column) {
  // Columns past 80 fold back: 81 becomes 1 and 256 becomes 16.
  const int target = (column >= 1 && column <= 256) ? ((column - 1) % kCols) + 1 : 1;
  // With target 1 no blank is written, so the deferred scroll has to be made here.
  resolvePendingWrap();
  if (target < col_) {
    newLine();
    writeBlanks(target - 1);
  } else {
    writeBlanks(target - col_);
  }
}

void TextGrid::newLine() {
  // In pending wrap this scrolls once and the code below scrolls again, leaving row 23 blank.
  resolvePendingWrap();
  col_ = 1;
  if (row_ < kScrollRows) {
    ++row_;
  } else {
    // Row 24, or row 25 at start-up: both end on row 24 after one scroll.
    scrollUp();
  }
}

void TextGrid::scrollUp() {
  std::copy(cells_.begin() + kCols, cells_.begin() + kScrollRows * kCols, cells_.begin());
  // The copy bypasses at(), so rows 1 to 24 are marked here.
  changedRows_ |= (uint32_t{1} << kScrollRows) - 1;
  fillRow(kScrollRows);
  row_ = kScrollRows;
  col_ = 1;
  pendingWrap_ = false;
  ++scrolls_;
}

void TextGrid::eraseBack() {
  resolvePendingWrap();
  if (col_ > 1) {
    --col_;
  } else if (row_ > 1) {
    // After a resolved pending wrap this reaches row 23, column 80, where the last byte now
    // stands.
    --row_;
    col_ = kCols;
  } else {
    return;
  }
  at(row_, col_) = Cell{' ', attr_};
}

std::optional<uint8_t> TextGrid::takeClear() {
  std::optional<uint8_t> cleared = cleared_;
  cleared_.reset();
  return cleared;
}

uint32_t TextGrid::takeChangedRows() {
  const uint32_t rows = changedRows_;
  changedRows_ = 0;
  return rows;
}

int TextGrid::takeScrollCount() {
  const int count = scrolls_;
  scrolls_ = 0;
  return count;
}

}  // namespace dulk
