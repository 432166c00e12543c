// The quantity-times-factor calculator: a table of distance and fluid measures,
// a quantity, a factor and their product, then another calculation, the menu
// or the reference page.
#include <array>
#include <string_view>

#include "app/locations.h"
#include "app/machine.h"

namespace dulk {

namespace {

// Empty entries are blank lines.
constexpr std::array<std::string_view, 12> kMeasures = {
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
    "",
    "",
};

}  // namespace

// The script returns the next screen rather than calling it, so another calculation is simply a
// return of this same screen. The answer decides as follows: 1 repeats, 0 or anything from 2 up
// goes to the menu, and what is left, such as -1, 0.5 or 1.5, opens the reference page.
Screen calculatorScreen(Machine& m) {
  Arithmetic& a = m.arith();
  Variables& v = m.vars();
  m.clearScreen();
  m.setColor(13, loc::kCalcColorTitle);
  m.playTune(Tune::kCalculator, loc::kCalcTune);
  m.blankLine(2);
  m.tabTo(21);
  m.printString("Distance and Fluid Measure Conversions");
  m.newLine();
  m.setColor(11, loc::kCalcColorTable);
  m.blankLine();
  // Empty entries still go through printString and newLine, so the table takes twelve lines
  // whatever its rows hold.
  for (std::string_view row : kMeasures) {
    m.printString(row);
    m.newLine();
  }
  m.setColor(14, loc::kCalcColorPrompt);
  // The input is stored first and checked afterwards. An error pending from the store is thus
  // reported with the location of this prompt, before the next prompt appears.
  v.quantity = a.storeSingle(
      m.inputNumber("                      e.g. 44 (km.)         Quantity", PromptKind::kQuestion));
  m.checkPendingError(loc::kCalcQuantity);
  m.blankLine();
  v.factor = a.storeSingle(m.inputNumber("                      e.g. .540 (to n.m.)   Conv. Factor",
                                         PromptKind::kQuestion));
  m.checkPendingError(loc::kCalcFactor);
  m.blankLine();
  // Both operands are the singles stored above, not the typed values in extended precision, and
  // the product is rounded once more when stored. With the prompts' own examples, 44 times .540
  // prints as 23.76.
  v.product = a.storeSingle(a.multiply(v.factor, v.quantity));
  m.checkPendingError(loc::kCalcProduct);
  m.printString("                      e.g. 23.76            Product=");
  m.printNumber(v.product, loc::kCalcPrintProduct);
  m.newLine();
  m.blankLine();
  m.setColor(13, loc::kCalcColorAgain);
  v.calculatorAnswer = a.storeDouble(m.inputNumber(
      "             Press 1 for another calculation, or enter for menu.  ", PromptKind::kPlain));
  m.checkPendingError(loc::kCalcAnswer);

  // Each comparison is checked before its result is used, since a comparison can itself leave an
  // error pending.
  bool again = a.equal(v.calculatorAnswer, 1);
  m.checkPendingError(loc::kCalcIsOne);
  if (again) return Screen::kCalculator;
  // Zero is tested only when this comparison fails, so kCalcIsZero can be reported only for an
  // answer that has failed both earlier tests.
  bool toMenu = a.greaterEqual(v.calculatorAnswer, 2);
  m.checkPendingError(loc::kCalcAtLeastTwo);
  if (!toMenu) {
    toMenu = a.equal(v.calculatorAnswer, 0);
    m.checkPendingError(loc::kCalcIsZero);
  }
  if (!toMenu) return Screen::kReference;
  m.playTune(Tune::kReturn, loc::kCalcReturnTune);
  return Screen::kMainMenu;
}

}  // namespace dulk
