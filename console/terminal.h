// The real terminal: raw mode on standard input when it is a terminal, bytes out
// to standard output, keys in with the Escape timeout, window-size changes, and
// giving the terminal back on every ending (normal exit, exit(), uncaught
// exceptions, and the signals TERM, HUP, QUIT, INT, SEGV, BUS, FPE, ILL, ABRT,
// TRAP, SYS; a handler that was installed before, such as a sanitizer's, still
// runs afterwards).
//
// Raw mode: keys one at a time, no echo, no signal keys (Ctrl-C is 3, Ctrl-Z 26,
// Ctrl-\ 28), no flow control, CR not translated; output processing stays on so
// that a crash report stays readable. Entering it never discards type-ahead.
// When standard input is not a terminal, keys are the bytes read from it,
// decoded the same way except that ESC before a byte other than "[" or "O", or
// at the end, is a lone Escape. The end of input, a read error or a hang-up is
// the end (kEnd), after the keys already read.
//
// While a Terminal exists SIGPIPE is ignored: output that has gone away (a
// closed pipe, a hung-up terminal) is dropped instead of killing the program.
//
// Job control: a stop from outside (SIGTSTP, SIGTTIN, SIGTTOU; Ctrl-Z is only a
// key) first gives the terminal back as an ending would, then stops the process
// with that signal. On SIGCONT in the foreground raw mode comes back (type-ahead
// kept) and the next event is a resize with the current size, which repaints
// everything. Continued in the background, the terminal is left to the shell
// until the process is continued in the foreground.
#pragma once

#include <memory>
#include <string_view>

#include "console/console.h"
#include "console/terminal_mirror.h"

namespace dulk {

class Terminal : public ByteSink, public InputSource {
 public:
  // How long a lone ESC waits for the rest of a sequence. Waited only when the
  // ESC (or an unfinished sequence) is the last byte read so far.
  static constexpr int kEscapeTimeoutMs = 40;

  // Enters raw mode (if inputFd is a terminal) and installs the restore
  // handlers. Only one Terminal exists at a time (a second one throws
  // std::logic_error); failing to set the terminal modes throws std::system_error.
  explicit Terminal(int inputFd = 0, int outputFd = 1);
  ~Terminal() override;  // restore(), then the previous signal handlers return
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // ByteSink: writes everything (short writes and EINTR retried). Once the
  // output has gone away (EIO after a hang-up, EPIPE), writes are dropped.
  void write(std::string_view bytes) override;
  // InputSource: a key, a resize (bursts of SIGWINCH give one; so does a
  // continue after a stop), or the end.
  InputEvent next() override;

  // Current window size of the output (80 x 25 when it is not a terminal).
  int rows() const;
  int cols() const;
  bool outputIsTerminal() const;

  // Writes the final bytes (colours reset, cursor shown where it stands) and
  // gives back the saved terminal modes. Only the first call (or ending) acts.
  void restore(std::string_view finalBytes);

 private:
  struct State;
  // Puts back the handlers, the alternate signal stack and SIGPIPE.
  void release();

  std::unique_ptr<State> state_;
};

}  // namespace dulk
