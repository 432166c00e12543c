// The 80 x 25 colour text grid: cells, the current attribute, the cursor with its
// pending-wrap state, and the wrap, scroll and line-fit rules. Pure state: no I/O.
//
// Rows 1..25 and columns 1..80 are 1-based. Output moves the cursor within the
// scroll area, rows 1..24; row 25 is only ever cleared. In the pending-wrap state
// (the last byte went into column 80 of row 24) col() is 0 and the deferred
// scroll is made by the next write of a cell or the next newLine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dulk {

struct Cell {
  uint8_t ch = ' ';     // screen byte, drawn as its code page 437 glyph
  uint8_t attr = 0x07;  // bits 0-3 foreground, 4-6 background, 7 blink
  bool operator==(const Cell&) const = default;
  // A space or a NUL: the cell shows only its background.
  bool blank() const { return ch == ' ' || ch == 0; }
};

class TextGrid {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;
  static constexpr int kCells = kRows * kCols;
  static constexpr int kScrollRows = 24;

  // Blank cells in attribute 7, cursor at row 1, column 1, attribute 7.
  TextGrid();

  // Out of range (row outside 1..25, col outside 1..80) gives a blank cell.
  const Cell& cellAt(int row, int col) const;
  int row() const { return row_; }
  int col() const { return pendingWrap_ ? 0 : col_; }
  bool pendingWrap() const { return pendingWrap_; }
  uint8_t attribute() const { return attr_; }
  void setAttribute(uint8_t attr) { attr_ = attr; }
  // Places the cursor (start-up only); row 25 makes one newLine at once.
  void placeCursor(int row, int col);

  void clearScreen();
  // False (attribute unchanged) for a code outside 0..31.
  [[nodiscard]] bool setColor(int code);
  // Line-fit rule, then writeText.
  void printString(std::string_view text);
  void writeText(std::string_view bytes);
  void writeBlanks(int count);
  void tabTo(int column);
  void newLine();
  void scrollUp();
  // The line editor's erase: back one cell (from column 1 to column 80 of the
  // row above, never before row 1 column 1; a pending wrap is first resolved),
  // a blank there in the current attribute, cursor back onto that cell.
  void eraseBack();

  // Hints for the terminal mirror, so that it can clear or scroll the terminal
  // instead of repainting. takeClear gives the attribute of the latest
  // clearScreen since the previous call, if there was one. takeScrollCount gives
  // the number of scrollUp calls since the previous call or the latest
  // clearScreen, whichever came last (scrolls before a clear leave no trace).
  // Both reset their hint.
  std::optional<uint8_t> takeClear();
  int takeScrollCount();
  // The rows whose cells changed since the previous call (bit r-1 for row r; all
  // of them at first), so that an output brings over only those. Resets the hint.
  uint32_t takeChangedRows();
  static constexpr uint32_t kAllRows = (uint32_t{1} << kRows) - 1;

 private:
  std::array<Cell, kRows * kCols> cells_;
  uint8_t attr_ = 0x07;
  int row_ = 1;
  int col_ = 1;
  bool pendingWrap_ = false;
  int scrolls_ = 0;
  std::optional<uint8_t> cleared_;
  uint32_t changedRows_ = kAllRows;

  Cell& at(int row, int col) {
    changedRows_ |= uint32_t{1} << (row - 1);
    return cells_[(row - 1) * kCols + (col - 1)];
  }
  void fillRow(int row);
  // Stores one byte at the cursor and advances; moreFollow tells whether the
  // same write has further bytes (the wrap on row 24 scrolls at once then).
  void putByte(uint8_t byte, bool moreFollow);
  void resolvePendingWrap();
};

}  // namespace dulk
