// The main menu of the real program on an 80x25 terminal: its screen cell for
// cell, the answer's echo, the answers that redraw it and the ones that end
// the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "pty_harness.h"

namespace dulk::e2e {
namespace {

const std::string kPrompt = std::string(35, ' ') + "Selection? ";
constexpr CursorPos kPromptEnd{19, 47};

std::string blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

// The menu as it stands after the prompt: text and foreground colour of
// every non-blank cell of rows 1 to 19.
struct ExpectedScreen {
  std::vector<std::string> text = std::vector<std::string>(kRows, blanks(kCols));
  std::vector<std::vector<int>> fg = std::vector<std::vector<int>>(kRows, std::vector<int>(kCols));

  void put(int row, int col, const std::string& s, int color) {
    text[row - 1].replace(col - 1, s.size(), s);
    for (size_t i = 0; i < s.size(); ++i) fg[row - 1][col - 1 + i] = color;
  }
};

ExpectedScreen menuScreen(const std::string& answer) {
  static const char* const kFrame[] = {
      "********************************************  ",
      "*   ENTER             FOR                  *  ",
      "*     1     Litres/100 km. to MPG (both)   *  ",
      "*     2     Mpg (imperial) to l./100 km.   *  ",
      "*     3     Mpg (USA) to l./100 km.        *  ",
      "*     4     Mpg (imp.) to mpg (USA)        *  ",
      "*     5     Mpg (USA) to mpg (imp.)        *  ",
      "*     6     Km. to miles                   *  ",
      "*     7     Miles to km.                   *  ",
      "*     8     More conversions               *  ",
      "*     9     Reference                      *  ",
      "*     10    Exit                           *  ",
      "********************************************  ",
  };
  ExpectedScreen e;
  e.put(2, 22, "Dulk: A Fuel Consumption Number Converter ", 13);
  for (int i = 0; i < 13; ++i) e.put(4 + i, 20, kFrame[i], 11);
  e.put(17, 33, "(Choose from above)", 10);
  e.put(19, 1, kPrompt + answer, 14);
  return e;
}

// Rows first..last against the expectation: glyphs everywhere, foreground on
// non-blank cells (a blank's foreground is not visible), black background and
// no blink on every cell.
testing::AssertionResult rowsMatch(const Session& s, const ExpectedScreen& e, int first, int last) {
  std::vector<std::string> faults;
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      Cell got = s.cell(r, c);
      std::string want(1, e.text[r - 1][c - 1]);
      std::string at = "(" + std::to_string(r) + "," + std::to_string(c) + ") ";
      if (got.glyph != want) faults.push_back(at + "\"" + got.glyph + "\" not \"" + want + "\"");
      if (want != " " && got.fg != e.fg[r - 1][c - 1]) {
        faults.push_back(at + "fg " + std::to_string(got.fg) + " not " +
                         std::to_string(e.fg[r - 1][c - 1]));
      }
      if (got.bg != 0) faults.push_back(at + "bg " + std::to_string(got.bg) + " not 0");
      if (got.blink) faults.push_back(at + "blinks");
    }
  }
  if (faults.empty()) return testing::AssertionSuccess();
  auto failure = testing::AssertionFailure() << faults.size() << " cells differ, first ones:\n";
  for (size_t i = 0; i < faults.size() && i < 12; ++i) failure << "  " << faults[i] << "\n";
  return failure << s.screenDump();
}

testing::AssertionResult menuStands(const Session& s, const std::string& answer) {
  return rowsMatch(s, menuScreen(answer), 1, 19);
}

testing::AssertionResult waitForMenu(Session& s) {
  return s.waitUntil(
      [&] {
        return s.row(19) == kPrompt + blanks(34) && s.cursor() == kPromptEnd && s.cursorVisible();
      },
      "the menu's prompt, the cursor shown behind it");
}

std::unique_ptr<Session> startAtMenu() {
  auto s = std::make_unique<Session>(std::vector<std::string>{"--sound=none"});
  EXPECT_TRUE(waitForMenu(*s));
  return s;
}

// Types the answer and Enter as a user would, waiting for the echo first.
void answer(Session& s, const std::string& text) {
  s.type(text);
  EXPECT_TRUE(s.waitForRow(19, kPrompt + text));
  s.type("\r");
}

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override { s_ = startAtMenu(); }
  std::unique_ptr<Session> s_;
};

TEST_F(MenuTest, DrawsTheMenuCellForCell) {
  EXPECT_TRUE(rowsMatch(*s_, menuScreen(""), 1, kRows));
  EXPECT_EQ(s_->cursor(), kPromptEnd);
  EXPECT_TRUE(s_->cursorVisible());
}

TEST_F(MenuTest, EchoesTheAnswerInYellowBehindThePrompt) {
  s_->type("7");
  ASSERT_TRUE(s_->waitForRow(19, kPrompt + "7"));
  EXPECT_EQ(s_->cursor(), (CursorPos{19, 48}));
  EXPECT_TRUE(menuStands(*s_, "7"));
}

TEST_F(MenuTest, AnswersThatSelectNoScreenRedrawTheMenu) {
  // One program: each answer must bring back a fresh menu for the next one.
  for (const char* text : {"", "0", "abc", "11", "-0.5", "32767"}) {
    SCOPED_TRACE("answer \"" + std::string(text) + "\"");
    answer(*s_, text);
    ASSERT_TRUE(s_->waitUntil([&] { return s_->row(2).find("Dulk") == std::string::npos; },
                              "the screen to be cleared"));
    ASSERT_TRUE(waitForMenu(*s_));
    EXPECT_TRUE(menuStands(*s_, ""));
  }
}

// What the program left when it ended: status 0, the terminal given back.
void expectCleanEnd(Session& s) {
  EXPECT_EQ(s.waitForExit(), ExitStatus::exited(0)) << s.screenDump();
  EXPECT_TRUE(s.terminalRestored());
}

TEST(MenuEndTest, ASelectionOutOfRangeEndsWithError6BelowThePrompt) {
  const std::string report = "Error 6 at pgm-ctr: ";
  std::vector<std::string> locations;
  for (const char* text : {"40000", "-32769", "32767.5"}) {
    SCOPED_TRACE("answer \"" + std::string(text) + "\"");
    auto s = startAtMenu();
    answer(*s, text);
    expectCleanEnd(*s);
    EXPECT_TRUE(menuStands(*s, text));
    std::string line = s->row(20);
    std::string shown = line.substr(0, line.find_last_not_of(' ') + 1);
    std::string location = shown.substr(std::min(shown.size(), report.size()));
    ASSERT_TRUE(shown.starts_with(report) && !location.empty() &&
                location.find_first_not_of("0123456789") == std::string::npos)
        << "row 20 should read \"" << report << "\" and the location's digits\n"
        << s->screenDump();
    locations.push_back(location);
    for (int c = 1; c <= static_cast<int>(shown.size()); ++c) {
      if (shown[c - 1] != ' ') {
        EXPECT_EQ(s->cell(20, c).fg, 7) << "column " << c;
      }
      EXPECT_EQ(s->cell(20, c).bg, 0) << "column " << c;
    }
    EXPECT_EQ(s->cursor(), (CursorPos{20, static_cast<int>(shown.size()) + 1}));
    for (int r = 21; r <= kRows; ++r) EXPECT_EQ(s->row(r), blanks(kCols)) << "row " << r;
  }
  // The same check finds all three overflows, so they share one location.
  EXPECT_THAT(locations, ::testing::Each(locations.front()));
}

TEST(MenuEndTest, ANegativeSelectionEndsSilently) {
  for (const char* text : {"-1", "-32768", "-0.6"}) {
    SCOPED_TRACE("answer \"" + std::string(text) + "\"");
    auto s = startAtMenu();
    answer(*s, text);
    expectCleanEnd(*s);
    EXPECT_TRUE(menuStands(*s, text));
    ExpectedScreen rest = menuScreen(text);
    EXPECT_TRUE(rowsMatch(*s, rest, 20, kRows));  // the 58 blanks on row 20, nothing after
    EXPECT_EQ(s->cursor(), (CursorPos{21, 1}));
  }
}

}  // namespace
}  // namespace dulk::e2e
