// The farewell: a line below the menu, four tunes, the end.
#include "app/locations.h"
#include "app/machine.h"

namespace dulk {

void farewellScreen(Machine& m) {
  m.setColor(13, loc::kFarewellColor);
  m.blankLine();
  m.tabTo(35);
  m.printString("FARE THEE WELL!!");
  m.newLine();
  m.playTune(Tune::kCascade2, loc::kFarewellTune2);
  m.playTune(Tune::kCascade3, loc::kFarewellTune3);
  m.playTune(Tune::kCascade4, loc::kFarewellTune4);
  m.playTune(Tune::kCascade5, loc::kFarewellTune5);
  m.endProgram();
}

}  // namespace dulk
