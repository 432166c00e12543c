// The screens reached from a prompt: the return prompt after a conversion, the
// quantity-times-factor calculator and the reference page, each drawn cell for
// cell, and the screen each kind of answer leads to.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "pty_harness.h"
#include "screens_e2e_support.h"

namespace dulk::e2e {
namespace {

// The three calculator rows are padded so that their labels start in the same column: 22 blanks
// and a 22-character example field, so "Quantity?", "Conv. Factor?" and "Product=" start at column
// 45.
const std::string kQuantity = blanks(22) + "e.g. 44 (km.)         Quantity? ";
const std::string kFactor = blanks(22) + "e.g. .540 (to n.m.)   Conv. Factor? ";
// No blank follows the equals sign, because the printed number brings its own sign position and
// closing blank, as in " 23.76 ".
const std::string kProduct = blanks(22) + "e.g. 23.76            Product=";
// The two closing blanks belong to the prompt: a typed answer is expected directly behind them, so
// dropping them would shift both the expected echo and the expected cursor column.
const std::string kAgain =
    blanks(13) + "Press 1 for another calculation, or enter for menu." + blanks(2);
const std::string kReferencePrompt = blanks(24) + "Press enter to return to menu." + blanks(2);
const std::string kReferenceTitle = "Definitions of Distance and Fluid Measures, Etc.";

// The calculator waiting for the quantity: title, measures table, prompt.
ExpectedScreen calculatorAsking() {
  // Entry i stands on row 5 + i, so the table covers rows 5 to 14 and the empty entries keep rows
  // 7, 10 and 13 blank. The loop below repeats the count of 10 and must change with the table.
  static const char* const kTable[] = {
      "          1 km.= .621 mi.                  1 gal. (imp.)= 4.546 l.            ",
      "               = .540 n.m.                              = 1.21 gal. (U.S.)    ",
      "",
      "          1 mi.= 1.609 km.                 1 gal. (U.S.)= .833 gal. (Imp)     ",
      "               = .869 n.m.                              = 3.785 l.            ",
      "",
      "          1 n.mi.= 1.852 km.               1 l.= .220 gal., .880 qt. (Imp.)   ",
      "                 = 1.151 mi.                   = .264 gal., 1.057 qt. (U.S.)  ",
      "",
      "                           n.mi.= nautical mile                               ",
  };
  ExpectedScreen e;
  e.put(3, 21, "Distance and Fluid Measure Conversions", kMagenta);
  for (int i = 0; i < 10; ++i) e.put(5 + i, 1, kTable[i], kCyan);
  e.put(17, 1, kQuantity, kYellow);
  return e;
}

// The calculator after both answers, at its closing prompt.
ExpectedScreen calculatorDone(const std::string& quantity, const std::string& factor,
                              const std::string& product) {
  // Starts from the waiting screen because the program does not clear it between the two
  // questions. Row 17 is then put again as a whole, with the answer behind the prompt.
  ExpectedScreen e = calculatorAsking();
  e.put(17, 1, kQuantity + quantity, kYellow);
  e.put(18, 1, kFactor + factor, kYellow);
  e.put(19, 1, kProduct + product, kYellow);
  e.put(21, 1, kAgain, kMagenta);
  return e;
}

// The reference page, moved up by `shift` rows.
ExpectedScreen referencePage(int shift, const std::string& answer) {
  // With shift 0 the 19 entries fill rows 4 to 22, between the title on row 2 and the prompt on
  // row 24. With shift 1 the title moves to row 1, the entries to rows 3 to 21 and the prompt to
  // row 23, which leaves rows 24 and 25 blank.
  static const char* const kPage[] = {
      "    1 light year (l.y.)=9.46070*10^15 meters     1 liter=1,000 ml.        ",
      "                       =5.87848*10^12 mi.               =.264 US gal.     ",
      "                       =.3066  parsecs                  =.220 Imp. gal.   ",
      "    1 astromical unit (a.u.)=149,501,201 km.                              ",
      "                            =92,900,000 mi.      1 gallon=32 gills        ",
      "    12 inches=1 foot (ft.)                        (US or = 8 pints        ",
      "    3 feet=1 yard (yd.)                            Imp.) = 4 quarts       ",
      "    5.5 yards (yd.)=1 rod (rd.)                                           ",
      "    40 rods=1 furlong (fur.), 660 ft.            1 cm.=.3937 in.          ",
      "    8 furlongs=1 mile (mi.), 5280 ft.            1 mm.=.0394 in           ",
      "    1 league=3 mi., 5,280 yd.                    1 in.=2.54 cm.           ",
      "    1 meter (m.)=39.27 in.                                                ",
      "    1 kilometer (km.)=1,000 meters (m.)          1 kilogram (kg.)=2.20 lb.",
      "    1 fathom=6 ft.                               1 lb.=.45 kg.            ",
      "    1 cable=100 fathoms                               =450 gm.            ",
      "    1 nautical mile (n.mi)=10 cables                  =16 ounces (oz.)    ",
      "                          =1.1515 mi.                                     ",
      "                          =1 degree                                       ",
      "                          =6,000 ft.                                      ",
  };
  ExpectedScreen e;
  e.put(2 - shift, 17, kReferenceTitle, kMagenta);
  for (int i = 0; i < 19; ++i) e.put(4 - shift + i, 1, kPage[i], kCyan);
  e.put(24 - shift, 1, kReferencePrompt + answer, kMagenta);
  return e;
}

// Recognises the screen by its first prompt only. Callers compare the title and the table
// themselves with calculatorAsking().
testing::AssertionResult waitForCalculator(Session& s) {
  return waitForPrompt(s, 17, kQuantity, behind(17, kQuantity));
}

// The prompt is the lowest text of the page, so its arrival means that the rows above it have been
// drawn.
testing::AssertionResult waitForReference(Session& s) {
  return waitForPrompt(s, 24, kReferencePrompt, behind(24, kReferencePrompt));
}

// Option 6 with 100 km, at the return prompt on row 11.
std::unique_ptr<Session> startAtReturnPrompt() {
  // The helper returns a value, which rules out the ASSERT macros; a failed wait is recorded by
  // EXPECT and the session is still handed back.
  auto s = startAtMenu();
  select(*s, "6");
  EXPECT_TRUE(waitForPrompt(*s, 21, unitPrompt("km."), behind(21, unitPrompt("km."))));
  answerAt(*s, 21, unitPrompt("km."), "100");
  EXPECT_TRUE(waitForPrompt(*s, 11, returnPromptText(), behind(11, returnPromptText())));
  return s;
}

// The parameter is the text typed at the return prompt before Enter.
class ReturnPromptTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ReturnPromptTest, AnAnswerOfZeroOrMoreEndsTheLineAndReturnsToTheMenu) {
  auto s = startAtReturnPrompt();
  // The row as it must read after the answer: the prompt with the echoed text directly behind it.
  const std::string shown = returnPromptText() + GetParam();
  answerAt(*s, 11, returnPromptText(), GetParam());
  // The plain prompt ends its line; the results stand until the menu clears them.
  ASSERT_TRUE(s->waitUntil(
      [&] {
        // This state is short-lived, since the menu clears it without further input. It can still
        // be caught because waitUntil tests its condition before each escape sequence is shown,
        // even when the whole redraw arrives in one read. The result on row 7 proves that the old
        // screen has not been cleared yet.
        return s->cursor() == CursorPos{12, 1} && s->row(11) == padded(shown) &&
               s->row(7).find("miles= 62.13") != std::string::npos;
      },
      "the cursor on row 12 under the answered prompt"));
  ASSERT_TRUE(waitForMenu(*s));
  EXPECT_TRUE(rowsMatch(*s, menuScreen("")));
}

// The empty answer needs a name of its own, since a parameterised test name must not be empty.
INSTANTIATE_TEST_SUITE_P(Answers, ReturnPromptTest, ::testing::Values("", "0", "5"),
                         [](const auto& testCase) {
                           return testCase.param.empty() ? std::string("Enter") : testCase.param;
                         });

TEST(ReturnPromptNegativeTest, LeadsToTheCalculatorOnAClearedScreen) {
  auto s = startAtMenu();
  select(*s, "1");
  const std::string prompt = unitPrompt("litres/100 km.");
  ASSERT_TRUE(waitForPrompt(*s, 21, prompt, behind(21, prompt)));
  answerAt(*s, 21, prompt, "10");
  // Option 1 shows two results instead of one, so its return prompt stands on row 12, not on row
  // 11 as in startAtReturnPrompt.
  ASSERT_TRUE(waitForPrompt(*s, 12, returnPromptText(), behind(12, returnPromptText())));
  answerAt(*s, 12, returnPromptText(), "-1");
  // Without input the menu would stay at its own prompt, so the calculator
  // standing here means it came straight after the return prompt.
  ASSERT_TRUE(waitForCalculator(*s));
  // The whole screen is compared, so any conversion result left behind would fail here.
  EXPECT_TRUE(rowsMatch(*s, calculatorAsking()));
}

TEST(CalculatorTest, MultipliesTheQuantityByTheFactor) {
  auto s = startAtMenu();
  select(*s, "8");
  ASSERT_TRUE(waitForCalculator(*s));
  EXPECT_TRUE(rowsMatch(*s, calculatorAsking()));

  answerAt(*s, 17, kQuantity, "44");
  // The blank line after the question prompt ends the answer's row.
  ASSERT_TRUE(waitForPrompt(*s, 18, kFactor, behind(18, kFactor)));
  answerAt(*s, 18, kFactor, ".54");
  ASSERT_TRUE(waitForPrompt(*s, 21, kAgain, behind(21, kAgain)));
  // 44 times .54 is 23.76. The answers are expected as typed, so the factor stays ".54" without a
  // leading zero, while the product is in the program's number format.
  EXPECT_TRUE(rowsMatch(*s, calculatorDone("44", ".54", " 23.76 ")));
}

enum class Next { kCalculator, kMenu, kReference };

// One answer at the calculator's closing prompt and the screen it must lead to.
struct ClosingCase {
  std::string name;
  std::string answer;
  Next next;
};

void PrintTo(const ClosingCase& c, std::ostream* os) { *os << c.name; }

class CalculatorClosingTest : public ::testing::TestWithParam<ClosingCase> {};

// Both questions are answered with Enter first, so the cases differ only in the closing answer.
TEST_P(CalculatorClosingTest, TheAnswerChoosesTheNextScreen) {
  const ClosingCase& c = GetParam();
  auto s = startAtMenu();
  select(*s, "8");
  ASSERT_TRUE(waitForCalculator(*s));
  // Enter alone at both prompts: 0 times 0.
  answerAt(*s, 17, kQuantity, "");
  ASSERT_TRUE(waitForPrompt(*s, 18, kFactor, behind(18, kFactor)));
  answerAt(*s, 18, kFactor, "");
  ASSERT_TRUE(waitForPrompt(*s, 21, kAgain, behind(21, kAgain)));
  EXPECT_TRUE(rowsMatch(*s, calculatorDone("", "", " 0 ")));

  answerAt(*s, 21, kAgain, c.answer);
  switch (c.next) {
    case Next::kCalculator:
      ASSERT_TRUE(waitForCalculator(*s));
      // Comparing the full screen also proves that the factor, product and closing prompt of the
      // previous round are gone.
      EXPECT_TRUE(rowsMatch(*s, calculatorAsking()));
      break;
    case Next::kMenu:
      ASSERT_TRUE(waitForMenu(*s));
      EXPECT_TRUE(rowsMatch(*s, menuScreen("")));
      break;
    case Next::kReference:
      ASSERT_TRUE(waitForReference(*s));
      EXPECT_TRUE(rowsMatch(*s, referencePage(0, "")));
      break;
  }
}

// The answer 1 repeats the calculator, 0 and 2 lead to the menu, and 0.5 and -1 lead to the
// reference page. The case 0.5 shows that the answer is not rounded first: as 0 or 1 it would
// select the menu or the calculator.
const ClosingCase kClosingCases[] = {
    {"OneAgain", "1", Next::kCalculator},
    {"EnterMenu", "", Next::kMenu},
    {"TwoMenu", "2", Next::kMenu},
    {"HalfReference", "0.5", Next::kReference},
    {"NegativeReference", "-1", Next::kReference},
};

INSTANTIATE_TEST_SUITE_P(Answers, CalculatorClosingTest, ::testing::ValuesIn(kClosingCases),
                         [](const auto& testCase) { return testCase.param.name; });

// Waits for the page moved up by one row under the answered prompt, the cursor
// at the start of row 24.
testing::AssertionResult waitForScrolledPage(Session& s, const std::string& answer) {
  const std::string prompt = kReferencePrompt + answer;
  return s.waitUntil(
      [&] {
        // The title has to be on row 1 and the answered prompt on row 23, one row above their
        // places in referencePage(0, ...).
        return s.row(1).find(kReferenceTitle) != std::string::npos && s.row(23) == padded(prompt) &&
               s.cursor() == CursorPos{24, 1};
      },
      "the reference page scrolled up by one row");
}

TEST(ReferenceTest, ShowsThePageThenScrollsItUpAndReturnsToTheMenu) {
  auto s = startAtMenu();
  select(*s, "9");
  ASSERT_TRUE(waitForReference(*s));
  EXPECT_TRUE(rowsMatch(*s, referencePage(0, "")));

  // The prompt stands on row 24: ending its line scrolls the whole page.
  answerAt(*s, 24, kReferencePrompt, "");
  ASSERT_TRUE(waitForScrolledPage(*s, ""));
  // The screen is still the one that met the condition: output behind that point stays pending
  // until the next wait, so the coming menu cannot disturb this comparison.
  EXPECT_TRUE(rowsMatch(*s, referencePage(1, "")));
  ASSERT_TRUE(waitForMenu(*s));
  EXPECT_TRUE(rowsMatch(*s, menuScreen("")));
}

TEST(ReferenceTest, ANegativeAnswerEndsTheProgramUnderTheScrolledPage) {
  auto s = startAtMenu();
  select(*s, "9");
  ASSERT_TRUE(waitForReference(*s));
  answerAt(*s, 24, kReferencePrompt, "-1");
  EXPECT_TRUE(endsCleanly(*s));
  // Ending the line scrolls the page before the program leaves, so the echoed "-1" is expected on
  // row 23 and the cursor at the start of row 24.
  EXPECT_TRUE(rowsMatch(*s, referencePage(1, "-1")));
  EXPECT_EQ(s->cursor(), (CursorPos{24, 1}));
}

}  // namespace
}  // namespace dulk::e2e
