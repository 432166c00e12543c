#include "runtime/run_control.h"

namespace dulk {

void RunControl::checkPendingError(uint32_t location) {
  if (pending_.pending()) raiseError(pending_.number(), location);
}

void RunControl::raiseError(uint16_t number, uint32_t location) {
  // A tune or tone in progress is heard to its end before the report appears.
  services_.waitForQueuedSound();
  services_.writeErrorReport(number, location);
  pending_.clear();
  endProgram();
}

void RunControl::endProgram() {
  services_.finishSound();
  throw ProgramEnd{};
}

}  // namespace dulk
