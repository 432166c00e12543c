// The terminal's modes: raw mode as the program uses it, derived from the modes
// found at start-up, which are given back unchanged at every ending.
//
// Raw mode: keys one at a time, no echo, no signal keys (Ctrl-C is 3, Ctrl-Z 26,
// Ctrl-\ 28), no flow control, CR not translated; output processing stays on so
// that a crash report stays readable. IUTF8 and c_cflag stay as found.
#pragma once

#include <termios.h>

namespace dulk {

termios rawModes(const termios& found);

}  // namespace dulk
