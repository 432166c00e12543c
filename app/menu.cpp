// The main menu: the hub of the program and its only loop.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/locations.h"
#include "app/machine.h"

namespace dulk {

namespace {

constexpr std::array<std::string_view, 13> kFrame = {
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

// The Selection's tests in their order; nullopt for a negative Selection,
// which ends the program.
std::optional<Screen> dispatch(int16_t selection) {
  // The seven conversion screens must stay consecutive and in menu order in Screen, because the
  // number is added to the first one: 3 gives kConversion1 + 2, which is kConversion3.
  if (selection >= 1 && selection <= 7) {
    return static_cast<Screen>(static_cast<int>(Screen::kConversion1) + selection - 1);
  }
  if (selection == 8) return Screen::kCalculator;
  if (selection == 9) return Screen::kReference;
  // Numbers past the last option just draw the menu again, as 0 does. With 1 to 10 each having a
  // screen, only negative numbers fall through to nullopt.
  if (selection >= 11) return Screen::kMainMenu;
  if (selection == 0) return Screen::kMainMenu;
  if (selection == 10) return Screen::kFarewell;
  return std::nullopt;
}

}  // namespace

// Draws the whole menu afresh on each visit, reads one number and returns the screen it selects.
Screen mainMenu(Machine& m) {
  m.clearScreen();
  m.setColor(13, loc::kMenuColorTitle);
  m.playTune(Tune::kMenu, loc::kMenuTune);
  m.printString(std::string(60, ' '));
  m.newLine();
  m.tabTo(22);
  m.printString("Dulk: A Fuel Consumption Number Converter ");
  m.newLine();
  m.blankLine();
  m.setColor(11, loc::kMenuColorFrame);
  for (std::string_view line : kFrame) {
    m.tabTo(20);
    m.printString(line);
    m.newLine();
  }
  m.setColor(10, loc::kMenuColorChoose);
  m.tabTo(33);
  m.printString("(Choose from above)");
  m.newLine();
  m.blankLine();
  m.setColor(14, loc::kMenuColorPrompt);
  Extended value = m.inputNumber(std::string(35, ' ') + "Selection", PromptKind::kQuestion);
  // The selection becomes a 16-bit integer, and the check that follows must come before dispatch
  // so that a failed conversion is reported instead of choosing a screen.
  m.vars().selection = m.arith().storeInt16(value);
  m.checkPendingError(loc::kMenuSelection);
  // This line leaves the cursor below the prompt. The farewell does not clear the screen and
  // writes its own line from here.
  m.printString(std::string(58, ' '));
  m.newLine();
  std::optional<Screen> next = dispatch(m.vars().selection);
  // endProgram does not return, so next holds a value when it is read below.
  if (!next) m.endProgram();
  return *next;
}

}  // namespace dulk
