// The real terminal: raw mode on standard input when it is a terminal, bytes out
// to standard output, keys in with the Escape timeout, window-size changes, and
// giving the terminal back on every ending (normal exit, exceptions, and the
// signals TERM, HUP, QUIT, INT, SEGV, BUS, FPE, ILL, ABRT, TRAP, SYS).
//
// Raw mode: keys one at a time, no echo, no signal keys (Ctrl-C is 3, Ctrl-Z 26,
// Ctrl-\ 28), no flow control, CR not translated; output processing stays on so
// that a crash report stays readable. Entering it never discards type-ahead.
// When standard input is not a terminal, keys are the bytes read from it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/terminal_mirror.h"

namespace dulk {

class Terminal : public ByteSink, public InputSource {
 public:
  // How long a lone ESC waits for the rest of a sequence.
  static constexpr int kEscapeTimeoutMs = 40;

  // Enters raw mode (if standard input is a terminal) and installs the restore
  // handlers. Only one Terminal exists at a time.
  Terminal();
  ~Terminal() override;  // restore()
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // ByteSink: writes everything (short writes and EINTR retried). After a
  // hang-up, writes are dropped.
  void write(std::string_view bytes) override;
  // InputSource.
  InputEvent next() override;

  // Current window size of standard output (80 x 25 when it is not a terminal).
  int rows() const;
  int cols() const;
  bool outputIsTerminal() const;

  // Writes the final bytes (colours reset, cursor shown where it stands) and
  // gives back the saved terminal modes. Safe to call more than once.
  void restore(std::string_view finalBytes);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace dulk
