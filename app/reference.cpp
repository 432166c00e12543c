// The reference page: three short tunes, a page of definitions of measures, and
// a prompt; a negative answer ends the program.
#include <array>
#include <string_view>

#include "app/locations.h"
#include "app/machine.h"

namespace dulk {

namespace {

// The rows are padded to one width and stay below the screen's 80 columns, so each takes a single
// line. The right-hand column is part of the same strings, so a longer entry on the left has to
// take its space from the blanks between.
constexpr std::array<std::string_view, 19> kPage = {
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

}  // namespace

// Reached in two ways: by 9 in the menu, and from the calculator by an answer that is neither 0, 1
// nor at least 2.
Screen referenceScreen(Machine& m) {
  Arithmetic& a = m.arith();
  m.clearScreen();
  m.setColor(13, loc::kRefColorTitle);
  m.playTune(Tune::kStaccato1, loc::kRefTune1);
  m.playTune(Tune::kStaccato2, loc::kRefTune2);
  m.playTune(Tune::kStaccato3, loc::kRefTune3);
  // The fourth tune is named but was never given any text: it sounds nothing.
  m.playTune(Tune::kUnnamed, loc::kRefTune4);
  m.blankLine();
  m.tabTo(17);
  m.printString("Definitions of Distance and Fluid Measures, Etc.");
  m.newLine();
  m.blankLine();
  m.setColor(11, loc::kRefColorPage);
  for (std::string_view row : kPage) {
    m.printString(row);
    m.newLine();
  }
  m.setColor(13, loc::kRefColorPrompt);
  m.blankLine();
  // The answer is kept as a double, so a fraction such as -0.5 still counts as negative in the
  // test below.
  m.vars().referenceAnswer = a.storeDouble(m.inputNumber(
      "                        Press enter to return to menu.  ", PromptKind::kPlain));
  m.checkPendingError(loc::kRefAnswer);
  // One comparison is enough here: 0 and every positive number lead back to the menu, without the
  // separate cases the calculator has.
  bool toMenu = a.greaterEqual(m.vars().referenceAnswer, 0);
  // An error left by the comparison must be reported before toMenu is used, or it would surface
  // later under another location.
  m.checkPendingError(loc::kRefCompare);
  // Below 0 the program runs out of statements.
  if (!toMenu) m.endProgram();
  // Only the way back to the menu has this tune; a negative answer has already ended the program.
  m.playTune(Tune::kReturn, loc::kRefReturnTune);
  return Screen::kMainMenu;
}

}  // namespace dulk
