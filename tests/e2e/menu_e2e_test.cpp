// The main menu of the real program on an 80x25 terminal: its screen cell for
// cell, the answer's echo, the answers that redraw it and the ones that end
// the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "screens_e2e_support.h"

namespace dulk::e2e {
namespace {

const std::string kPrompt = menuPrompt();
constexpr CursorPos kPromptEnd{19, 47};

testing::AssertionResult menuStands(const Session& s, const std::string& answer) {
  return rowsMatch(s, menuScreen(answer), 1, 19);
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
    select(*s_, text);
    ASSERT_TRUE(s_->waitUntil([&] { return s_->row(2).find("Dulk") == std::string::npos; },
                              "the screen to be cleared"));
    ASSERT_TRUE(waitForMenu(*s_));
    EXPECT_TRUE(menuStands(*s_, ""));
  }
}

TEST(MenuEndTest, ASelectionOutOfRangeEndsWithError6BelowThePrompt) {
  const std::string report = "Error 6 at pgm-ctr: ";
  std::vector<std::string> locations;
  for (const char* text : {"40000", "-32769", "32767.5"}) {
    SCOPED_TRACE("answer \"" + std::string(text) + "\"");
    auto s = startAtMenu();
    select(*s, text);
    EXPECT_TRUE(endsCleanly(*s));
    EXPECT_TRUE(menuStands(*s, text));
    ASSERT_TRUE(errorReportOn(*s, 20, 6));
    std::string line = s->row(20);
    locations.push_back(line.substr(report.size(), line.find(' ', report.size()) - report.size()));
    for (int r = 21; r <= kRows; ++r) EXPECT_EQ(s->row(r), blanks(kCols)) << "row " << r;
  }
  // The same check finds all three overflows, so they share one location.
  EXPECT_THAT(locations, ::testing::Each(locations.front()));
}

TEST(MenuEndTest, ANegativeSelectionEndsSilently) {
  for (const char* text : {"-1", "-32768", "-0.6"}) {
    SCOPED_TRACE("answer \"" + std::string(text) + "\"");
    auto s = startAtMenu();
    select(*s, text);
    EXPECT_TRUE(endsCleanly(*s));
    EXPECT_TRUE(menuStands(*s, text));
    ExpectedScreen rest = menuScreen(text);
    EXPECT_TRUE(rowsMatch(*s, rest, 20, kRows));  // the 58 blanks on row 20, nothing after
    EXPECT_EQ(s->cursor(), (CursorPos{21, 1}));
  }
}

}  // namespace
}  // namespace dulk::e2e
