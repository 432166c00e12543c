// The ways the real program ends: the farewell below the menu and the run-time
// error reports of the conversion screens. Every ending leaves its screen
// standing and exits with status 0. (A run whose keys come from a pipe: see
// terminals_e2e_test.cpp.)
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "pty_harness.h"
#include "screens_e2e_support.h"

namespace dulk::e2e {
namespace {

const std::string kFarewell = "FARE THEE WELL!!";

class FarewellTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FarewellTest, WritesTheFarewellBelowTheMenuAndEnds) {
  const std::string& selection = GetParam();
  auto s = startAtMenu();
  select(*s, selection);
  // The text stands before the four tunes play.
  ASSERT_TRUE(s->waitForRow(22, blanks(34) + kFarewell));
  EXPECT_TRUE(endsCleanly(*s));
  ExpectedScreen e = menuScreen(selection);
  e.put(22, 35, kFarewell, kMagenta);
  EXPECT_TRUE(rowsMatch(*s, e));
  EXPECT_EQ(s->cursor(), (CursorPos{23, 1}));
}

// 9.5 and 10.5 both round to 10.
INSTANTIATE_TEST_SUITE_P(Selections, FarewellTest, ::testing::Values("10", "9.5", "10.5"),
                         [](const auto& testCase) {
                           std::string name = "Selection" + testCase.param;
                           for (char& c : name) c = c == '.' ? '_' : c;
                           return name;
                         });

struct ErrorCase {
  std::string name;
  std::string option;
  std::string unit;
  std::string input;
  int number;
  int row;       // where the report stands
  bool cleared;  // reported after the screen was cleared, else below the menu
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ConversionErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ConversionErrorTest, ReportsTheErrorAndEnds) {
  const ErrorCase& c = GetParam();
  auto s = startAtMenu();
  select(*s, c.option);
  const std::string prompt = unitPrompt(c.unit);
  ASSERT_TRUE(waitForPrompt(*s, 21, prompt, behind(21, prompt)));
  answerAt(*s, 21, prompt, c.input);
  EXPECT_TRUE(endsCleanly(*s));
  EXPECT_TRUE(errorReportOn(*s, c.row, c.number));
  ExpectedScreen rest;
  if (!c.cleared) {
    rest = menuScreen(c.option);
    rest.put(21, 1, prompt + c.input, kYellow);
  }
  EXPECT_TRUE(rowsMatch(*s, rest, 1, c.row - 1));
  EXPECT_TRUE(rowsMatch(*s, rest, c.row + 1, kRows));
}

const ErrorCase kErrorCases[] = {
    // Division by zero, found after the screen was cleared: row 1 stays blank.
    {"Option1Zero", "1", "litres/100 km.", "0", 11, 2, true},
    {"Option3EnterAlone", "3", "mpg (USA)", "", 11, 2, true},
    // The input itself does not fit single precision: reported below its prompt.
    {"Option1TooLarge", "1", "litres/100 km.", "1E39", 6, 22, false},
};

INSTANTIATE_TEST_SUITE_P(Inputs, ConversionErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace dulk::e2e
