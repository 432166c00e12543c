// The return prompt after a conversion: Enter (or any answer of 0 or more) goes
// back to the menu with the return tune; a negative answer leads on to the
// calculator, without a tune.
#include "app/locations.h"
#include "app/machine.h"

namespace dulk {

Screen returnPrompt(Machine& m) {
  Arithmetic& a = m.arith();
  m.setColor(14, loc::kReturnColor);
  m.blankLine();
  Extended value = m.inputNumber("                           Press enter to return to menu.  ",
                                 PromptKind::kPlain);
  m.vars().returnAnswer = a.storeDouble(value);
  m.checkPendingError(loc::kReturnAnswer);
  bool toMenu = a.greaterEqual(m.vars().returnAnswer, 0);
  m.checkPendingError(loc::kReturnCompare);
  if (!toMenu) return Screen::kCalculator;
  m.playTune(Tune::kReturn, loc::kReturnTune);
  return Screen::kMainMenu;
}

}  // namespace dulk
