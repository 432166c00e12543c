// Run-time control: the pending-error check, the run-time error report and the
// normal end of the program. Both ways of ending never return: they unwind the
// program's screens by throwing ProgramEnd, which the top of the program catches
// (see app/program.h); terminal modes are then restored by their guards and the
// process exits with status 0.
#pragma once

#include <cstdint>
#include <string_view>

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
  // The report's place: attribute 7 (light grey on black), then newLine, so that
  // it begins in column 1 of the row below the cursor.
  virtual void startReport() = 0;
  // Writes text at the cursor by the console's rules, with no line-fit rule.
  virtual void writeReportText(std::string_view text) = 0;
};

class RunControl {
 public:
  RunControl(PendingError& pending, EndServices& services)
      : pending_(pending), services_(services) {}

  // Reports a pending error with this check's location; otherwise does nothing.
  void checkPendingError(uint32_t location);
  // Waits for queued sound, writes the report, clears the pending error and ends.
  // The report is one row with no line end: "Error", a blank and the number, then
  // " at pgm-ctr:", a blank and the location, for instance "Error 11 at pgm-ctr: 42".
  // The numbers are those of runtime/error_numbers.h.
  [[noreturn]] void raiseError(uint16_t number, uint32_t location);
  // finishSound, then throws ProgramEnd.
  [[noreturn]] void endProgram();

 private:
  PendingError& pending_;
  EndServices& services_;
};

}  // namespace dulk
