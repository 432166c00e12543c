// The line editor on a text grid: scripted keys, then the line, the cursor and
// the cells.
#include "console/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/text_grid.h"

namespace dulk {
namespace {

std::string rowText(const TextGrid& grid, int row) {
  std::string text;
  for (int col = 1; col <= TextGrid::kCols; ++col) {
    text += static_cast<char>(grid.cellAt(row, col).ch);
  }
  return text;
}

// The row's text with trailing blanks dropped.
std::string rowTrimmed(const TextGrid& grid, int row) {
  std::string text = rowText(grid, row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

class LineEditorTest : public ::testing::Test {
 protected:
  // A prompt at row r, column c, then a fresh line.
  void promptAt(int row, int col, std::string_view prompt = "") {
    grid_.placeCursor(row, col);
    grid_.writeText(prompt);
    editor_.begin();
  }
  // Feeds the keys; returns how many of them ended the line.
  int type(const std::vector<KeyCode>& keys) {
    int ends = 0;
    for (KeyCode k : keys) ends += editor_.key(k) ? 1 : 0;
    return ends;
  }
  int type(std::string_view text) { return type(std::vector<KeyCode>(text.begin(), text.end())); }

  TextGrid grid_;
  LineEditor editor_{grid_};
};

TEST_F(LineEditorTest, TypedCharactersAreStoredAndEchoed) {
  promptAt(5, 1, "Selection? ");
  grid_.setAttribute(0x0e);
  EXPECT_EQ(type("12a"), 0);
  EXPECT_EQ(editor_.line(), "12a");
  EXPECT_EQ(rowTrimmed(grid_, 5), "Selection? 12a");
  EXPECT_EQ(grid_.row(), 5);
  EXPECT_EQ(grid_.col(), 15);
  EXPECT_EQ(grid_.cellAt(5, 12).attr, 0x0e);
}

TEST_F(LineEditorTest, EnterEndsTheLineAndWritesNothing) {
  promptAt(3, 1, "? ");
  type("7");
  const Cell before = grid_.cellAt(3, 4);
  EXPECT_TRUE(editor_.key(kKeyEnter));
  EXPECT_EQ(editor_.line(), "7");
  EXPECT_EQ(grid_.row(), 3);
  EXPECT_EQ(grid_.col(), 4);
  EXPECT_EQ(grid_.cellAt(3, 4), before);
}

TEST_F(LineEditorTest, ControlCodesAreCharacters) {
  promptAt(1, 1);
  type(std::vector<KeyCode>{3, 9, 0, 7, 10, 255});
  EXPECT_EQ(editor_.line(), std::string("\x03\t\0\x07\n\xff", 6));
  const uint8_t expected[] = {3, 9, 0, 7, 10, 255};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(grid_.cellAt(1, i + 1).ch, expected[i]) << i;
  EXPECT_EQ(grid_.col(), 7);
}

TEST_F(LineEditorTest, BackspaceAndLeftEraseTheLastCharacter) {
  for (KeyCode erase : {kKeyBackspace, kKeyLeft}) {
    SCOPED_TRACE(erase);
    promptAt(2, 1, "Qty? ");
    grid_.setAttribute(0x1b);
    type("123");
    editor_.key(erase);
    EXPECT_EQ(editor_.line(), "12");
    EXPECT_EQ(rowTrimmed(grid_, 2), "Qty? 12");
    EXPECT_EQ(grid_.col(), 8);
    EXPECT_EQ(grid_.cellAt(2, 8), (Cell{' ', 0x1b}));  // erased in the current attribute
  }
}

TEST_F(LineEditorTest, ErasingAnEmptyLineNeverTouchesThePrompt) {
  promptAt(4, 1, "Factor? ");
  for (KeyCode k : {kKeyBackspace, kKeyLeft, kKeyEscape}) {
    SCOPED_TRACE(k);
    editor_.key(k);
    EXPECT_EQ(rowTrimmed(grid_, 4), "Factor?");
    EXPECT_EQ(grid_.cellAt(4, 7).ch, '?');
    EXPECT_EQ(grid_.col(), 9);
    EXPECT_EQ(editor_.line(), "");
  }
}

TEST_F(LineEditorTest, EscapeErasesTheWholeLine) {
  promptAt(6, 1, "? ");
  type("123");
  editor_.key(kKeyEscape);
  EXPECT_EQ(editor_.line(), "");
  EXPECT_EQ(rowTrimmed(grid_, 6), "?");
  EXPECT_EQ(grid_.col(), 3);
  // Editing goes on.
  type("9");
  EXPECT_EQ(editor_.line(), "9");
  EXPECT_EQ(rowTrimmed(grid_, 6), "? 9");
}

TEST_F(LineEditorTest, LongLinesWrapAndEraseBackAcrossRows) {
  promptAt(3, 79, "? ");  // the prompt fills the row: typing starts in row 4
  type(std::string(81, 'x'));
  EXPECT_EQ(grid_.row(), 5);
  EXPECT_EQ(grid_.col(), 2);
  type(std::vector<KeyCode>{kKeyBackspace, kKeyBackspace});
  EXPECT_EQ(grid_.row(), 4);
  EXPECT_EQ(grid_.col(), 80);
  EXPECT_EQ(grid_.cellAt(5, 1).ch, ' ');
  EXPECT_EQ(grid_.cellAt(4, 80).ch, ' ');
  editor_.key(kKeyEscape);
  EXPECT_EQ(grid_.row(), 4);
  EXPECT_EQ(grid_.col(), 1);
  EXPECT_EQ(rowTrimmed(grid_, 4), "");
  EXPECT_EQ(rowTrimmed(grid_, 3).substr(78), "?");
}

TEST_F(LineEditorTest, TheLineHoldsAtMost255Bytes) {
  promptAt(1, 1);
  type(std::string(300, '5'));
  EXPECT_EQ(editor_.line().size(), LineEditor::kCapacity);
  // 255 cells: rows 1-3 and 15 cells of row 4; the rest is neither stored nor shown.
  EXPECT_EQ(grid_.row(), 4);
  EXPECT_EQ(grid_.col(), 16);
  EXPECT_EQ(grid_.cellAt(4, 16).ch, ' ');
  // Backspace removes the 255th; then there is room for one more.
  editor_.key(kKeyBackspace);
  EXPECT_EQ(editor_.line().size(), 254u);
  EXPECT_EQ(grid_.cellAt(4, 15).ch, ' ');
  type("67");
  EXPECT_EQ(editor_.line().size(), 255u);
  EXPECT_EQ(editor_.line().back(), '6');
  EXPECT_EQ(grid_.cellAt(4, 15).ch, '6');
  EXPECT_EQ(grid_.cellAt(4, 16).ch, ' ');
}

TEST_F(LineEditorTest, EraseAfterAPendingWrapMakesTheScrollFirst) {
  promptAt(24, 78, "? ");
  type("4");  // into column 80 of row 24: pending wrap, nothing scrolled yet
  ASSERT_TRUE(grid_.pendingWrap());
  EXPECT_EQ(rowTrimmed(grid_, 24).substr(77), "? 4");
  editor_.key(kKeyBackspace);
  // The deferred scroll moved the row up; the 4 is erased where it now stands.
  EXPECT_FALSE(grid_.pendingWrap());
  EXPECT_EQ(grid_.row(), 23);
  EXPECT_EQ(grid_.col(), 80);
  EXPECT_EQ(rowTrimmed(grid_, 23).substr(77), "?");
  EXPECT_EQ(rowTrimmed(grid_, 24), "");
  EXPECT_EQ(editor_.line(), "");
}

TEST_F(LineEditorTest, BeginStartsAnEmptyLine) {
  promptAt(1, 1);
  type("42");
  editor_.begin();
  EXPECT_EQ(editor_.line(), "");
  editor_.key(kKeyBackspace);  // nothing to erase: the 42 stays on the screen
  EXPECT_EQ(rowTrimmed(grid_, 1), "42");
}

}  // namespace
}  // namespace dulk
