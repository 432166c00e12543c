// The seven conversion screens of the real program: the prompt below the menu,
// the cleared screen with the input and the results in the number format, and
// the yellow return prompt below them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "pty_harness.h"
#include "screens_e2e_support.h"

namespace dulk::e2e {
namespace {

struct Line {
  int row;
  int col;
  std::string text;
};

struct ConversionCase {
  std::string name;
  std::string option;  // the menu selection
  std::string unit;    // the prompt's unit, after 35 blanks
  std::string input;   // typed at the prompt
  std::vector<Line> results;
  int returnRow;  // where the return prompt stands
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

// Options 2 to 7: the input on row 5 from column 25, the result on row 7 from
// column 33, the return prompt on row 11.
ConversionCase tableCase(std::string name, std::string option, std::string unit, std::string input,
                         std::string inputLine, std::string resultLine) {
  return {std::move(name),
          std::move(option),
          std::move(unit),
          std::move(input),
          {{5, 25, std::move(inputLine)}, {7, 33, std::move(resultLine)}},
          11};
}

const ConversionCase kCases[] = {
    {"Option1LitresToMpg",
     "1",
     "litres/100 km.",
     "10",
     {{4, 25, "(input) l./100 km.= 10 "},
      {6, 33, "mpg (imp.)= 28.25 "},
      {8, 33, "mpg (USA)= 23.52 "}},
     12},
    tableCase("Option2ImperialToLitres", "2", "mpg (imp.)", "40", "(input) mpg (imp.)= 40 ",
              "litres/100 km.= 7.0625 "),
    tableCase("Option3UsToLitres", "3", "mpg (USA)", "40", "(input) mpg (USA)= 40 ",
              "litres/100 km.= 5.88 "),
    tableCase("Option4ImperialToUs", "4", "mpg (imp.)", "30", "(input) mpg (imp.)= 30 ",
              "mpg (USA)= 24.9 "),
    // The result label ends in a blank of its own, before the number's sign position.
    tableCase("Option5UsToImperial", "5", "mpg (USA)", "30", "(input) mpg (USA)= 30 ",
              "mpg (imp.)=  36 "),
    tableCase("Option6KmToMiles", "6", "km.", "100", "(input) km.= 100 ", "miles= 62.13 "),
    tableCase("Option7MilesToKm", "7", "miles", "100", "(input) miles= 100 ", "km.= 160.93 "),
    // Enter alone reads as 0.
    tableCase("Option4EnterAlone", "4", "mpg (imp.)", "", "(input) mpg (imp.)= 0 ",
              "mpg (USA)= 0 "),
    tableCase("Option5EnterAlone", "5", "mpg (USA)", "", "(input) mpg (USA)= 0 ",
              "mpg (imp.)=  0 "),
    tableCase("Option6EnterAlone", "6", "km.", "", "(input) km.= 0 ", "miles= 0 "),
    tableCase("Option7EnterAlone", "7", "miles", "", "(input) miles= 0 ", "km.= 0 "),
};

class ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, AsksBelowTheMenuThenShowsTheResultsAndTheReturnPrompt) {
  const ConversionCase& c = GetParam();
  auto s = startAtMenu();
  select(*s, c.option);

  // The prompt starts on row 21, below the menu and the row of 58 blanks.
  const std::string prompt = unitPrompt(c.unit);
  ASSERT_TRUE(waitForPrompt(*s, 21, prompt, behind(21, prompt)));
  ExpectedScreen asking = menuScreen(c.option);
  asking.put(21, 1, prompt, kYellow);
  EXPECT_TRUE(rowsMatch(*s, asking));

  answerAt(*s, 21, prompt, c.input);
  const std::string back = returnPromptText();
  ASSERT_TRUE(waitForPrompt(*s, c.returnRow, back, behind(c.returnRow, back)));
  ExpectedScreen results;
  for (const Line& line : c.results) results.put(line.row, line.col, line.text, kYellow);
  results.put(c.returnRow, 1, back, kYellow);
  EXPECT_TRUE(rowsMatch(*s, results));
}

INSTANTIATE_TEST_SUITE_P(Options, ConversionTest, ::testing::ValuesIn(kCases),
                         [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace dulk::e2e
