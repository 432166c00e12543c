// The signal guard gives the terminal back on every ending while it exists:
// normal exit, exit(), uncaught exceptions, and every signal whose default
// action ends the process (one table: HUP, INT, QUIT, TERM, USR1, USR2, ALRM,
// PIPE, XCPU, XFSZ, VTALRM, PROF, SEGV, BUS, FPE, ILL, ABRT, SYS, TRAP). After
// the terminal, the ending hook runs (the recording's sizes go to disk), then
// the process ends of the same signal with its default action. A handler that
// was installed before, such as a sanitizer's, still runs afterwards; a signal
// that was ignored when the program started stays ignored. The handlers run on
// an alternate stack, so that a stack overflow can still give the terminal back.
//
// A SIGPIPE that the process's own write raised is no ending: the write fails
// with EPIPE and the caller reports it. While the guard exists window-size
// changes are noted (when the output is a terminal), and job control is
// handled: a stop from outside (SIGTSTP, SIGTTIN, SIGTTOU) first gives the
// terminal back as an ending would, then stops the process with that signal; on
// SIGCONT in the foreground raw mode comes back (type-ahead kept) and a resize is
// noted, which repaints everything. Continued in the background, the process
// stops itself again with SIGTTIN, as a background job that wants the terminal
// does, so that the shell's fg continues it with a SIGCONT. However stops and
// continues from outside interleave, the last of them decides: a SIGCONT that
// comes while a stop is handled ends it, or keeps it from happening.
//
// Every disposition it changes goes on one undo list, put back in reverse order
// when the guard goes.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace dulk {

// What an ending gives back, and to which descriptors.
struct GuardedTerminal {
  int inputFd = -1;
  int outputFd = -1;
  bool raw = false;  // saved holds the modes to give back, rawModes the ones to take again
  bool outputIsTerminal = false;
  termios saved{};
  termios rawModes{};
  // Written to the output (when it is a terminal) before the modes are given back:
  // colours reset, cursor shown and the like. At most kMaxRestoreBytes.
  std::string_view restoreBytes;
};

// While it exists the calling thread blocks the signals that come from outside
// (endings, stops, continues, window changes), so that the threads it starts
// leave them all to the program's thread: the handlers then never run on two
// threads at once. The signals a thread raises by its own faults stay open.
class AsynchronousSignalsBlocked {
 public:
  AsynchronousSignalsBlocked();
  ~AsynchronousSignalsBlocked();
  AsynchronousSignalsBlocked(const AsynchronousSignalsBlocked&) = delete;
  AsynchronousSignalsBlocked& operator=(const AsynchronousSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

class SignalGuard {
 public:
  static constexpr size_t kMaxRestoreBytes = 64;

  // Only one guard exists at a time (a second one throws std::logic_error).
  explicit SignalGuard(const GuardedTerminal& terminal);
  ~SignalGuard();  // the previous dispositions come back
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

  // From now on an ending writes these bytes (at most kMaxRestoreBytes). A
  // signal during the change finds either the old bytes or the new ones.
  void setRestoreBytes(std::string_view bytes);
  // The ordinary ending takes over. True when no ending has given the terminal
  // back yet (the caller then does it itself); from now on no handler touches it.
  bool disarm();
  // The function every ending signal calls after giving the terminal back, with
  // or without a guard in place; it must be async-signal-safe. nullptr: none.
  static void setEndingHook(void (*hook)());
  // False while another process group of the session has the terminal (the
  // shell, after a stop): its modes are then not ours to set.
  bool inForeground() const;
  // How many times the process has been continued (SIGCONT) so far.
  uint32_t continues() const;
  // In the background: stops as a background job that wants the terminal does
  // (SIGTTIN), and returns once continued. In the foreground: returns at once.
  void stopUntilForeground() const;
  // The read end of the pipe that a window-size change or a continue after a
  // stop makes readable; -1 when none is watched.
  int resizeFd() const { return resizeRead_; }
  // True once after a window-size change or a continue; empties the pipe.
  bool takeResize();
  // Empties the pipe without taking the resize.
  void drainResizePipe();

 private:
  std::vector<char> altStack_;
  int resizeRead_ = -1;
};

}  // namespace dulk
