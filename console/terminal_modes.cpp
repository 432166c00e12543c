#include "console/terminal_modes.h"

namespace dulk {

// Each flag says what it switches off.
termios rawModes(const termios& found) {
  termios raw = found;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON |  // line editing: keys come one at a time
                                        ECHO |    // echo of typed keys
                                        ECHOE |   // erase echoed as BS SP BS
                                        ECHOK |   // line kill echo
                                        ECHONL |  // echo of NL even without ECHO
                                        ISIG |    // Ctrl-C, Ctrl-Z, Ctrl-\ as signals
                                        IEXTEN);  // Ctrl-V literal-next and the like
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON |    // Ctrl-S / Ctrl-Q output flow control
                                        IXOFF |   // input flow control
                                        ICRNL |   // CR -> NL: Enter stays 13
                                        INLCR |   // NL -> CR
                                        IGNCR |   // dropping CR
                                        ISTRIP |  // stripping the 8th bit (UTF-8 needs it)
                                        BRKINT |  // break -> SIGINT
                                        PARMRK |  // parity marks in the input
                                        INPCK);   // parity checking
  // c_oflag (OPOST, ONLCR) stays as found, so that a crash report printed while
  // raw still starts its lines in column 1.
  raw.c_cc[VMIN] = 1;   // read() returns as soon as one byte is there
  raw.c_cc[VTIME] = 0;  // no inter-byte timer: the Escape timeout uses poll()
  return raw;
}

}  // namespace dulk
