// Run-time control: the pending-error check, the run-time error report and the
// normal end of the program. Both ways of ending never return: they unwind the
// program's screens by throwing ProgramEnd, which the top of the program catches
// (see app/program.h); terminal modes are then restored by their guards and the
// process exits with status 0.
#pragma once

#include <cstdint>

#include "runtime/pending_error.h"

namespace dulk {

// Thrown by endProgram once everything of the ending has been done.
struct ProgramEnd {};

// What an ending needs from the console and the sound, supplied by the program.
class EndServices {
 public:
  virtual ~EndServices() = default;
  // Waits until every queued note and tone has played (nothing is stopped).
  virtual void waitForQueuedSound() = 0;
  // Everything queued plays to its end, then the sound clock stops.
  virtual void finishSound() = 0;
  // Attribute 7, newLine, then "Error N at pgm-ctr: L" through writeText.
  virtual void writeErrorReport(uint16_t number, uint32_t location) = 0;
};

class RunControl {
 public:
  RunControl(PendingError& pending, EndServices& services)
      : pending_(pending), services_(services) {}

  // Reports a pending error with this check's location; otherwise does nothing.
  void checkPendingError(uint32_t location);
  // Waits for queued sound, writes the report, clears the pending error and ends.
  [[noreturn]] void raiseError(uint16_t number, uint32_t location);
  // finishSound, then throws ProgramEnd.
  [[noreturn]] void endProgram();

 private:
  PendingError& pending_;
  EndServices& services_;
};

}  // namespace dulk
