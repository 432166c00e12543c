// The real terminal's key and output loop: raw mode on standard input when it is
// a terminal, bytes out to standard output, keys in with the Escape timeout,
// window-size changes, and the terminal given back on every ending (through a
// SignalGuard, see console/signal_guard.h, which also handles job control).
//
// Entering raw mode (console/terminal_modes.h) never discards type-ahead.
// When standard input is not a terminal, keys are the bytes read from it,
// decoded the same way except that ESC before a byte other than "[" or "O", or
// at the end, is a lone Escape. The end of input, a read error or a hang-up is
// the end (kEnd), after the keys already read.
//
// Every system call goes through a SystemCalls seam, the process's own unless
// a test gives another.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "console/charset.h"
#include "console/console.h"
#include "console/key_decoder.h"
#include "console/system_calls.h"
#include "console/terminal_mirror.h"

namespace dulk {

// Thrown by Terminal::write when the output has gone for good (EPIPE, EIO,
// ENOSPC, EBADF and the like): the program cannot show its screen and ends.
class OutputLost : public std::system_error {
 public:
  explicit OutputLost(int error)
      : std::system_error(error, std::generic_category(), "cannot write the screen") {}
};

class Terminal : public ByteSink, public InputSource {
 public:
  // How long a lone ESC waits for the rest of a sequence. Waited only when the
  // ESC (or an unfinished sequence) is the last byte read so far.
  static constexpr int kEscapeTimeoutMs = 40;
  // After a continue, the terminal is looked at again every kWatchMs while no
  // key comes, kWatchPolls times.
  static constexpr int kWatchMs = 100;
  static constexpr int kWatchPolls = 30;
  // Colours reset, cursor shown: what an ending writes unless told otherwise.
  static constexpr std::string_view kRestoreBytes = "\x1b[0m\x1b[?25h";

  // Enters raw mode (if inputFd is a terminal) and installs the restore
  // handlers; restoreBytes is what an ending (the destructor, a signal) writes
  // before giving the modes back. Only one Terminal exists at a time (a second
  // one throws std::logic_error); failing to set the terminal modes throws
  // std::system_error. Typed bytes are read in the given character set.
  explicit Terminal(int inputFd = 0, int outputFd = 1,
                    std::string_view restoreBytes = kRestoreBytes,
                    const Charset& charset = Charset::utf8(),
                    SystemCalls& calls = realSystemCalls());
  ~Terminal() override;  // restore(restoreBytes), then the previous signal handlers return
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // ByteSink: writes everything (short writes, EINTR and EAGAIN retried). A
  // write that fails for good (EIO after a hang-up, EPIPE, ENOSPC, EBADF ...)
  // throws OutputLost, and so does every write after it.
  void write(std::string_view bytes) override;
  // InputSource: a key, a resize (bursts of SIGWINCH give one; so does a
  // continue after a stop), or the end.
  InputEvent next() override;

  // Current window size of the output (80 x 25 when it is not a terminal).
  int rows() const;
  int cols() const;
  bool inputIsTerminal() const;
  bool outputIsTerminal() const;

  // How long askCursorColor waits for an answer that does not come.
  static constexpr int kQueryTimeoutMs = 200;

  // Asks the terminal for its cursor's colour (OSC 12 ; ?), followed by a device
  // attributes request (CSI c) that nearly every terminal answers, so that one
  // which does not answer the first is known by its answer to the second. Waits
  // until either answer has come, at most timeoutMs. The colour as reported
  // ("rgb:ffff/ffff/ffff"), or empty when none came or the input is not a
  // terminal. Keys typed meanwhile are kept for next(); answers that come later
  // are never taken as keys.
  std::string askCursorColor(int timeoutMs = kQueryTimeoutMs);
  // What the endings write from now on (the destructor, a signal).
  void setRestoreBytes(std::string_view restoreBytes);

  // Writes the final bytes (colours reset, cursor shown where it stands) and
  // gives back the saved terminal modes. Only the first call (or ending) acts.
  // Never throws: an output that has gone takes nothing more.
  void restore(std::string_view finalBytes);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace dulk
