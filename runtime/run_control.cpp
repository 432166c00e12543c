#include "runtime/run_control.h"

#include <string>

namespace dulk {

void RunControl::checkPendingError(uint32_t location) {
  if (pending_.pending()) raiseError(pending_.number(), location);
}

void RunControl::raiseError(uint16_t number, uint32_t location) {
  // A tune or tone in progress is heard to its end before the report appears.
  services_.waitForQueuedSound();
  services_.startReport();
  services_.writeReportText("Error");
  services_.writeReportText(" " + std::to_string(number));
  services_.writeReportText(" at pgm-ctr:");
  services_.writeReportText(" " + std::to_string(location));
  pending_.clear();
  endProgram();
}

void RunControl::endProgram() {
  services_.finishSound();
  throw ProgramEnd{};
}

}  // namespace dulk
