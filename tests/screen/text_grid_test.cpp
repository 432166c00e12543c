/*
 * Drives a text grid directly, without a terminal, and checks its cells, its cursor and the hints
 * it keeps for a mirror. Rows and columns count from 1; rows 1-24 scroll while row 25 stays put.
 * Text that fills row 24 exactly leaves a pending wrap, whose scroll is made by the next operation
 * that needs it, and several tests look at how an operation deals with that. The take calls hand
 * out a hint and reset it, so where they stand in a test decides what they count.
 */
#include "console/text_grid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dulk {
namespace {

constexpr int kRows = TextGrid::kRows;
constexpr int kCols = TextGrid::kCols;

// One row's bytes with the trailing blanks dropped.
std::string rowText(const TextGrid& g, int row) {
  std::string s;
  for (int c = 1; c <= kCols; ++c) s += static_cast<char>(g.cellAt(row, c).ch);
  // For a row of blanks find_last_not_of gives npos, and npos + 1 is 0, so the whole string is
  // erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Rows first..first+expected.size()-1 compared with one literal per row.
void expectRows(const TextGrid& g, int first, const std::vector<std::string>& expected) {
  for (size_t i = 0; i < expected.size(); ++i) {
    const int row = first + static_cast<int>(i);
    EXPECT_EQ(rowText(g, row), expected[i]) << "row " << row;
  }
}

void expectCursor(const TextGrid& g, int row, int col) {
  EXPECT_EQ(g.row(), row);
  EXPECT_EQ(g.col(), col);
}

// Rows 1-24 get their number as text, so that scrolls can be followed.
void numberRows(TextGrid& g) {
  // The texts are too short to reach column 80, so numbering the rows makes no scroll itself.
  for (int r = 1; r <= TextGrid::kScrollRows; ++r) {
    g.placeCursor(r, 1);
    g.writeText("row " + std::to_string(r));
  }
}

std::string repeat(char ch, int n) { return std::string(static_cast<size_t>(n), ch); }

class TextGridTest : public ::testing::Test {
 protected:
  void moveTo(int row, int col) { grid.placeCursor(row, col); }
  TextGrid grid;
};

TEST_F(TextGridTest, StartsBlankInLightGreyAtHome) {
  expectCursor(grid, 1, 1);
  EXPECT_EQ(grid.attribute(), 0x07);
  EXPECT_FALSE(grid.pendingWrap());
  EXPECT_EQ(grid.cellAt(1, 1), (Cell{' ', 0x07}));
  EXPECT_EQ(grid.cellAt(25, 80), (Cell{' ', 0x07}));
  // Outside the grid: a blank cell.
  EXPECT_EQ(grid.cellAt(0, 1), Cell{});
  EXPECT_EQ(grid.cellAt(26, 1), Cell{});
  EXPECT_EQ(grid.cellAt(1, 81), Cell{});
}

TEST_F(TextGridTest, WriteTextStoresBytesInTheCurrentAttribute) {
  ASSERT_TRUE(grid.setColor(13));
  grid.writeText(std::string("A\x03\n\r\x07", 5));
  EXPECT_EQ(grid.cellAt(1, 1), (Cell{'A', 0x0D}));
  EXPECT_EQ(grid.cellAt(1, 2), (Cell{0x03, 0x0D}));
  // Control bytes are glyphs, not obeyed.
  EXPECT_EQ(grid.cellAt(1, 3), (Cell{'\n', 0x0D}));
  EXPECT_EQ(grid.cellAt(1, 4), (Cell{'\r', 0x0D}));
  EXPECT_EQ(grid.cellAt(1, 5), (Cell{0x07, 0x0D}));
  expectCursor(grid, 1, 6);
}

TEST_F(TextGridTest, EightyCharactersMidScreenMoveToTheNextRowAtOnce) {
  moveTo(10, 1);
  grid.writeText(repeat('x', 80));
  expectCursor(grid, 11, 1);
  EXPECT_FALSE(grid.pendingWrap());
  // The cursor has already gone to row 11, so the new line leaves that row empty and ends in row
  // 12.
  grid.newLine();
  expectCursor(grid, 12, 1);
  expectRows(grid, 10, {repeat('x', 80), "", ""});
}

TEST_F(TextGridTest, EightyCharactersOnRow24WaitInPendingWrap) {
  numberRows(grid);
  moveTo(24, 1);
  grid.writeText(repeat('x', 80));
  EXPECT_TRUE(grid.pendingWrap());
  // Column 0 marks the pending wrap; no scroll has been counted yet.
  expectCursor(grid, 24, 0);
  EXPECT_EQ(grid.takeScrollCount(), 0);
  expectRows(grid, 1, {"row 1"});
  expectRows(grid, 23, {"row 23", repeat('x', 80)});

  // The next character makes the deferred scroll and lands at row 24, column 1.
  grid.writeText("y");
  EXPECT_FALSE(grid.pendingWrap());
  expectCursor(grid, 24, 2);
  EXPECT_EQ(grid.takeScrollCount(), 1);
  expectRows(grid, 1, {"row 2"});
  expectRows(grid, 22, {"row 23", repeat('x', 80), "y"});
}

TEST_F(TextGridTest, NewLineInPendingWrapScrollsTwice) {
  numberRows(grid);
  moveTo(24, 1);
  grid.writeText(repeat('x', 80));
  grid.newLine();
  expectCursor(grid, 24, 1);
  // One scroll for the pending wrap and one for the new line itself, so row 3's text is now on
  // top.
  EXPECT_EQ(grid.takeScrollCount(), 2);
  expectRows(grid, 1, {"row 3"});
  expectRows(grid, 21, {"row 23", repeat('x', 80), "", ""});
}

TEST_F(TextGridTest, EmptyWriteKeepsThePendingWrap) {
  moveTo(24, 71);
  grid.writeText(repeat('x', 10));
  ASSERT_TRUE(grid.pendingWrap());
  grid.writeText("");
  grid.printString("");
  grid.writeBlanks(0);
  EXPECT_TRUE(grid.pendingWrap());
  EXPECT_EQ(grid.takeScrollCount(), 0);
}

TEST_F(TextGridTest, LongWriteOnRow24ScrollsAtOnce) {
  moveTo(24, 75);
  grid.writeText("abcdefghij");  // 6 on row 24, then a scroll, 4 on the new row 24
  expectCursor(grid, 24, 5);
  EXPECT_EQ(grid.takeScrollCount(), 1);
  expectRows(grid, 23, {repeat(' ', 74) + "abcdef", "ghij"});
}

TEST_F(TextGridTest, NewLineOnRow24ScrollsAndKeepsRow25) {
  numberRows(grid);
  ASSERT_TRUE(grid.setColor(14));
  moveTo(24, 1);
  grid.newLine();
  expectCursor(grid, 24, 1);
  expectRows(grid, 1, {"row 2"});
  expectRows(grid, 23, {"row 24", ""});
  // The new row is blank in the current attribute; row 25 is untouched.
  EXPECT_EQ(grid.cellAt(24, 1), (Cell{' ', 0x0E}));
  EXPECT_EQ(grid.cellAt(24, 80), (Cell{' ', 0x0E}));
  EXPECT_EQ(grid.cellAt(25, 1), (Cell{' ', 0x07}));
}

TEST_F(TextGridTest, CursorOnRow25AtStartUpMakesOneNewLine) {
  numberRows(grid);
  // Column 40 is dropped and one new line made instead, which scrolls and ends at row 24, column
  // 1.
  grid.placeCursor(25, 40);
  expectCursor(grid, 24, 1);
  EXPECT_EQ(grid.takeScrollCount(), 1);
  expectRows(grid, 1, {"row 2"});
  expectRows(grid, 23, {"row 24", ""});
}

TEST_F(TextGridTest, PrintStringLineFit) {
  struct Case {
    const char* what;
    int col;
    int length;
    int startRow;  // where the text begins
    int startCol;
  };
  // Text of up to 80 bytes that does not fit the rest of the row starts on the next one: 10 bytes
  // from column 71 end at column 80 and stay, from column 72 they would need column 81 and move.
  // Longer text fits no row, so it starts where the cursor is.
  const Case cases[] = {
      {"fits up to column 80", 71, 10, 5, 71},
      {"one too long moves to the next row", 72, 10, 6, 1},
      {"58 bytes in column 48", 48, 58, 6, 1},
      {"80 bytes in column 1 stay", 1, 80, 5, 1},
      {"80 bytes in column 2 move", 2, 80, 6, 1},
      {"90 bytes never move", 5, 90, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextGrid g;
    g.placeCursor(5, c.col);
    g.printString(repeat('z', c.length));
    EXPECT_EQ(g.cellAt(c.startRow, c.startCol).ch, 'z');
    // For a start in column 1 this reads column 0, which is outside the grid and so blank.
    EXPECT_EQ(g.cellAt(c.startRow, c.startCol - 1).ch, ' ');
    // The text runs on from its start, wrapping after column 80.
    const int end = (c.startRow - 1) * kCols + c.startCol - 1 + c.length;  // 0-based
    // For 90 bytes from row 5, column 5, end is 4 * 80 + 4 + 90 = 414, which gives row 6, column
    // 15.
    EXPECT_EQ(g.row(), end / kCols + 1);
    EXPECT_EQ(g.col(), end % kCols + 1);
  }
}

TEST_F(TextGridTest, NinetyBytesWrapAfterColumn80) {
  moveTo(3, 5);
  grid.printString(repeat('a', 76) + repeat('b', 14));
  expectRows(grid, 3, {"    " + repeat('a', 76), repeat('b', 14)});
  expectCursor(grid, 4, 15);
}

TEST_F(TextGridTest, LineFitInPendingWrapAddsNoNewLine) {
  numberRows(grid);
  moveTo(24, 1);
  grid.writeText(repeat('x', 80));
  grid.printString(repeat('p', 80));
  // Only the pending scroll: the text counts as starting in column 1 of the new row, where 80
  // bytes fit.
  EXPECT_EQ(grid.takeScrollCount(), 1);
  expectRows(grid, 23, {repeat('x', 80), repeat('p', 80)});
  EXPECT_TRUE(grid.pendingWrap());
}

TEST_F(TextGridTest, TabTo) {
  struct Case {
    int col;
    int tab;
    int rowAfter;
    int colAfter;
    int blanks;  // cells the blanks overwrite, ending just before the cursor
  };
  // Targets above 80 lose whole rows, so 100 becomes 20 and 256 becomes 16, but 257 comes out as
  // 1, as do 0 and -3. A target left of the cursor is reached on the next row: from column 30, tab
  // 5 ends in row 6, column 5, with blanks in columns 1-4.
  const Case cases[] = {
      {1, 22, 5, 22, 21},  {30, 5, 6, 5, 4},   {30, 30, 5, 30, 0},  {1, 0, 5, 1, 0},
      {1, 100, 5, 20, 19}, {1, 81, 5, 1, 0},   {1, 256, 5, 16, 15}, {1, 257, 5, 1, 0},
      {10, -3, 6, 1, 0},   {1, 80, 5, 80, 79}, {40, 1, 6, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("tabTo " + std::to_string(c.tab) + " from column " + std::to_string(c.col));
    TextGrid g;
    for (int r = 1; r <= 24; ++r) {
      g.placeCursor(r, 1);
      // 79 and not 80, which would wrap and, in row 24, leave a pending wrap; column 80 stays
      // blank and is not checked.
      g.writeText(repeat('#', 79));
    }
    ASSERT_TRUE(g.setColor(10));
    g.placeCursor(5, c.col);
    g.tabTo(c.tab);
    expectCursor(g, c.rowAfter, c.colAfter);
    // The blanks end just before the cursor: column 22 with 21 blanks starts at 1.
    const int firstBlank = c.colAfter - c.blanks;
    for (int x = 1; x <= 79; ++x) {
      const bool blank = x >= firstBlank && x < c.colAfter;
      const Cell expected = blank ? Cell{' ', 0x0A} : Cell{'#', 0x07};
      EXPECT_EQ(g.cellAt(c.rowAfter, x), expected) << "col " << x;
    }
  }
}

TEST_F(TextGridTest, TabToInPendingWrapScrollsFirst) {
  moveTo(24, 1);
  grid.writeText(repeat('x', 80));
  grid.tabTo(10);
  expectCursor(grid, 24, 10);
  EXPECT_EQ(grid.takeScrollCount(), 1);
  expectRows(grid, 23, {repeat('x', 80), ""});
}

TEST_F(TextGridTest, ClearScreenUsesTheCurrentAttribute) {
  numberRows(grid);
  moveTo(24, 1);
  grid.writeText(repeat('x', 80));  // pending wrap
  ASSERT_TRUE(grid.setColor(14));
  grid.clearScreen();
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c)
      ASSERT_EQ(grid.cellAt(r, c), (Cell{' ', 0x0E})) << r << "," << c;
  }
  expectCursor(grid, 1, 1);
  EXPECT_FALSE(grid.pendingWrap());
  EXPECT_EQ(grid.attribute(), 0x0E);
  grid.writeText("Y");
  EXPECT_EQ(grid.cellAt(1, 1), (Cell{'Y', 0x0E}));
}

TEST_F(TextGridTest, SetColorKeepsBackgroundAndOlderText) {
  struct Case {
    int code;
    bool ok;
    uint8_t attr;  // starting from 0x97 (blinking light grey on blue)
  };
  // The colour replaces the low four bits, its 16 goes to the blink bit and the background stays:
  // 30 on 0x97 gives 14 + 0x10 + 0x80 = 0x9E. Codes outside 0..31 return false and change nothing.
  const Case cases[] = {
      {0, true, 0x10},  {13, true, 0x1D},  {15, true, 0x1F},  {16, true, 0x90},   {30, true, 0x9E},
      {31, true, 0x9F}, {32, false, 0x97}, {-1, false, 0x97}, {255, false, 0x97},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("setColor " + std::to_string(c.code));
    TextGrid g;
    g.setAttribute(0x97);
    EXPECT_EQ(g.setColor(c.code), c.ok);
    EXPECT_EQ(g.attribute(), c.attr);
  }

  ASSERT_TRUE(grid.setColor(13));
  grid.printString("title");
  ASSERT_TRUE(grid.setColor(11));
  grid.printString("frame");
  EXPECT_EQ(grid.cellAt(1, 5), (Cell{'e', 0x0D}));
  EXPECT_EQ(grid.cellAt(1, 6), (Cell{'f', 0x0B}));
}

TEST_F(TextGridTest, ScrollUpMovesRows2To24) {
  numberRows(grid);
  grid.setAttribute(0x1E);
  grid.placeCursor(7, 9);
  grid.scrollUp();
  expectCursor(grid, 24, 1);
  expectRows(grid, 1, {"row 2", "row 3"});
  expectRows(grid, 23, {"row 24", "", ""});
  EXPECT_EQ(grid.cellAt(24, 40), (Cell{' ', 0x1E}));
  EXPECT_EQ(grid.cellAt(25, 40), (Cell{' ', 0x07}));
}

TEST_F(TextGridTest, EraseBack) {
  grid.setAttribute(0x0E);
  moveTo(5, 1);
  grid.writeText("ab");
  grid.eraseBack();
  expectCursor(grid, 5, 2);
  expectRows(grid, 5, {"a"});
  EXPECT_EQ(grid.cellAt(5, 2), (Cell{' ', 0x0E}));

  // From column 1 back to column 80 of the row above.
  moveTo(5, 79);
  grid.writeText("cd");
  expectCursor(grid, 6, 1);
  grid.eraseBack();
  expectCursor(grid, 5, 80);
  EXPECT_EQ(grid.cellAt(5, 80).ch, ' ');
  EXPECT_EQ(grid.cellAt(5, 79).ch, 'c');

  // Never before row 1, column 1.
  moveTo(1, 1);
  // Gives the erase something to destroy: at row 1, column 1 there is nothing before the cursor,
  // and the cell under it must stay.
  grid.writeText("q");
  grid.placeCursor(1, 1);
  grid.eraseBack();
  expectCursor(grid, 1, 1);
  EXPECT_EQ(grid.cellAt(1, 1).ch, 'q');
}

TEST_F(TextGridTest, EraseBackInPendingWrapErasesTheScrolledCharacter) {
  moveTo(24, 79);
  grid.writeText("ef");
  ASSERT_TRUE(grid.pendingWrap());
  // The scroll is made first, moving the f to row 23; the cursor then steps back from row 24,
  // column 1 onto it.
  grid.eraseBack();
  EXPECT_EQ(grid.takeScrollCount(), 1);
  expectCursor(grid, 23, 80);
  expectRows(grid, 23, {repeat(' ', 78) + "e", ""});
}

TEST_F(TextGridTest, HintsForTheMirror) {
  EXPECT_EQ(grid.takeClear(), std::nullopt);
  grid.newLine();
  EXPECT_EQ(grid.takeScrollCount(), 0);
  moveTo(24, 1);
  grid.newLine();
  grid.newLine();
  ASSERT_TRUE(grid.setColor(12));
  grid.clearScreen();  // scrolls before the clear are forgotten
  moveTo(24, 1);
  grid.newLine();
  // The clear is reported with its attribute, and only the one scroll after it is counted, so a
  // mirror must apply the clear first and then the scrolls.
  EXPECT_EQ(grid.takeClear(), std::optional<uint8_t>(0x0C));
  EXPECT_EQ(grid.takeScrollCount(), 1);
  EXPECT_EQ(grid.takeClear(), std::nullopt);
  EXPECT_EQ(grid.takeScrollCount(), 0);
}

TEST_F(TextGridTest, ChangedRowsNameTheRowsWhoseCellsChanged) {
  // Row 1 is bit 0 and row 25 is bit 24.
  constexpr auto rowBit = [](int row) { return uint32_t{1} << (row - 1); };
  EXPECT_EQ(grid.takeChangedRows(), TextGrid::kAllRows);  // nothing drawn yet
  EXPECT_EQ(grid.takeChangedRows(), 0u);
  moveTo(3, 80);
  grid.writeText("ab");  // wraps onto row 4
  EXPECT_EQ(grid.takeChangedRows(), rowBit(3) | rowBit(4));
  grid.setAttribute(0x1E);  // no cell changes
  // A tab to the column the cursor is in writes no blanks, so it changes no row.
  grid.tabTo(grid.col());
  EXPECT_EQ(grid.takeChangedRows(), 0u);
  grid.eraseBack();
  EXPECT_EQ(grid.takeChangedRows(), rowBit(4));
  grid.scrollUp();
  // A scroll reports all of rows 1-24, even those that were blank before and after.
  EXPECT_EQ(grid.takeChangedRows(), TextGrid::kAllRows & ~rowBit(25));
  grid.clearScreen();
  EXPECT_EQ(grid.takeChangedRows(), TextGrid::kAllRows);
}

}  // namespace
}  // namespace dulk
