// The program's own diagnostics: its error lines and the message of a failed
// check go to a copy of standard error taken at start, not to fd 2 itself. The
// audio device points fd 2 at /dev/null while the audio libraries start, open
// or close a device (they print there themselves); a line of the program's
// written in that window still reaches whoever reads its standard error.
#pragma once

#include <string_view>

namespace dulk {

// Takes the copy (close-on-exec, above 2). Called once, on the program's
// thread, before any other thread starts and before anything touches fd 2.
// Without it, or when no copy can be made, the diagnostics go to fd 2.
void keepDiagnosticsDescriptor();

// Writes `text` whole to the diagnostics descriptor, retrying after EINTR and
// giving up on any other error. Async-signal-safe.
void writeDiagnostic(std::string_view text);

}  // namespace dulk
