// The real terminal. The restore path must work from a signal handler, so what
// it needs (the saved modes, the descriptors) lives in one process-wide record
// that is filled before any handler is installed; the handlers only call
// write(), tcsetattr(), tcgetpgrp(), getpgrp(), sigaction(), pthread_sigmask()
// and raise().
#include "console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "console/key_decoder.h"

namespace dulk {
namespace {

// Signals after which the terminal is given back before the process ends.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT,  SIGSEGV, SIGBUS,
                                  SIGFPE,  SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr size_t kSignalCount = std::size(kEndingSignals);

// Job-control stops: the terminal is given back while the process is stopped.
// With ISIG off they never come from the keyboard, only from outside (kill, or a
// read or mode change attempted while in the background).
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr size_t kStopCount = std::size(kStopSignals);

// Colours reset, cursor shown: what an emergency ending can still send.
constexpr char kRestoreBytes[] = "\x1b[0m\x1b[?25h";

// The process-wide record the restore path and the handlers use. Set up before
// the handlers are installed and only read by them, apart from the atomics.
struct Emergency {
  std::atomic<bool> inUse{false};  // a Terminal exists
  std::atomic<bool> armed{false};  // the restore has not run yet
  bool raw = false;                // saved holds modes to give back
  bool outputIsTty = false;
  int inputFd = -1;
  int outputFd = -1;
  termios saved{};
  termios rawModes{};  // what raw mode sets, for taking the terminal again after a stop
  struct sigaction previous[kSignalCount] = {};
  bool installed[kSignalCount] = {};
  std::terminate_handler previousTerminate = nullptr;
  std::atomic<int> resizePipe{-1};   // write end of the SIGWINCH self-pipe
  std::atomic<bool> resized{false};  // the next event is a resize (a repaint)
};
Emergency g_emergency;

// write() until done; gives up on any error but EINTR. Async-signal-safe.
void writeAllRaw(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Gives the terminal back once, whichever ending comes first. Async-signal-safe.
void emergencyRestore() {
  Emergency& e = g_emergency;
  if (!e.armed.exchange(false)) return;
  const int savedErrno = errno;
  if (e.outputIsTty) writeAllRaw(e.outputFd, kRestoreBytes, sizeof kRestoreBytes - 1);
  if (e.raw) tcsetattr(e.inputFd, TCSANOW, &e.saved);
  errno = savedErrno;
}

void onEndingSignal(int sig, siginfo_t* info, void* context) {
  emergencyRestore();
  size_t i = 0;
  while (i < kSignalCount && kEndingSignals[i] != sig) ++i;
  if (i < kSignalCount) {
    const struct sigaction& previous = g_emergency.previous[i];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
      previous.sa_sigaction(sig, info, context);  // e.g. a sanitizer's report
      return;
    }
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
        previous.sa_handler != SIG_IGN) {
      previous.sa_handler(sig);
      return;
    }
  }
  // The default action, so that the exit status shows the signal. The signal is
  // blocked while this handler runs: it is delivered when the handler returns.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

// The descriptor whose process group decides who owns the terminal.
int terminalFd(const Emergency& e) { return e.raw ? e.inputFd : e.outputFd; }

// False when another process group of our session is in the foreground (a shell
// that took the terminal back): its modes and its screen are not ours to change.
// A terminal that is not our controlling terminal is ours. Async-signal-safe.
bool ownsTerminal(int fd) {
  const pid_t foreground = tcgetpgrp(fd);
  return foreground < 0 || foreground == getpgrp();
}

// Asks for a resize event, which makes the console forget what the screen shows
// and repaint it. Async-signal-safe.
void requestResizeEvent() {
  g_emergency.resized.store(true);
  const int fd = g_emergency.resizePipe.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);  // pipe full: a wake-up is pending
  }
}

void onWindowChange(int) {
  const int savedErrno = errno;
  requestResizeEvent();
  errno = savedErrno;
}

// Before a stop: colours reset, cursor shown, the saved modes back, so that the
// shell works while we are stopped. Unlike the ending restore it can happen any
// number of times. Async-signal-safe.
void giveBackForStop() {
  const Emergency& e = g_emergency;
  if (!e.armed.load() || !ownsTerminal(terminalFd(e))) return;
  if (e.outputIsTty) writeAllRaw(e.outputFd, kRestoreBytes, sizeof kRestoreBytes - 1);
  if (e.raw) tcsetattr(e.inputFd, TCSANOW, &e.saved);
}

// After a stop (or any SIGCONT): raw mode again and a full repaint at the next
// input event. Continued in the background, the terminal stays the shell's; the
// first read there stops us with SIGTTIN, and being continued in the foreground
// comes back here. Async-signal-safe.
void takeBackAfterStop() {
  const Emergency& e = g_emergency;
  if (!e.armed.load() || !ownsTerminal(terminalFd(e))) return;
  // TCSANOW: keys typed while stopped stay in the input queue.
  if (e.raw) tcsetattr(e.inputFd, TCSANOW, &e.rawModes);
  if (e.outputIsTty) requestResizeEvent();
}

void onStopSignal(int sig) {
  const int savedErrno = errno;
  giveBackForStop();
  // Stop with the signal's own default action, so that the shell reports the stop
  // as usual. The signal is blocked while this handler runs: unblock it here so
  // that the process stops inside raise().
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction ours = {};
  sigaction(sig, &dfl, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  // Continued (SIGCONT's handler has already run), or never stopped: the kernel
  // discards these signals in an orphaned process group.
  sigaction(sig, &ours, nullptr);
  takeBackAfterStop();
  errno = savedErrno;
}

void onContinue(int) {
  const int savedErrno = errno;
  takeBackAfterStop();
  errno = savedErrno;
}

[[noreturn]] void onTerminate() {
  emergencyRestore();
  if (g_emergency.previousTerminate != nullptr) g_emergency.previousTerminate();
  std::abort();
}

void atExitRestore() { emergencyRestore(); }

// Raw mode from the modes found: each flag says what it switches off.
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
  // IUTF8 stays as found; c_oflag (OPOST, ONLCR) and c_cflag stay as found, so
  // that a crash report printed while raw still starts its lines in column 1.
  raw.c_cc[VMIN] = 1;   // read() returns as soon as one byte is there
  raw.c_cc[VTIME] = 0;  // no inter-byte timer: the Escape timeout uses poll()
  return raw;
}

void installAltStackIfNone(std::vector<char>& stack) {
  stack_t current = {};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  constexpr size_t kAltStackSize = 64 * 1024;  // room for a sanitizer's report too
  stack.resize(kAltStackSize);
  stack_t ours = {};
  ours.ss_sp = stack.data();
  ours.ss_size = stack.size();
  if (sigaltstack(&ours, nullptr) != 0) stack.clear();
}

void removeAltStack(std::vector<char>& stack) {
  if (stack.empty()) return;
  stack_t off = {};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  stack.clear();
}

void installEndingHandlers() {
  Emergency& e = g_emergency;
  for (size_t i = 0; i < kSignalCount; ++i) {
    e.installed[i] = false;
    if (sigaction(kEndingSignals[i], nullptr, &e.previous[i]) != 0) continue;
    // A signal ignored by whoever started us stays ignored.
    if ((e.previous[i].sa_flags & SA_SIGINFO) == 0 && e.previous[i].sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action = {};
    action.sa_sigaction = onEndingSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    e.installed[i] = sigaction(kEndingSignals[i], &action, nullptr) == 0;
  }
}

void removeEndingHandlers() {
  Emergency& e = g_emergency;
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (e.installed[i]) sigaction(kEndingSignals[i], &e.previous[i], nullptr);
    e.installed[i] = false;
  }
}

// Previous dispositions of the job-control signals, put back by release().
struct JobControlHandlers {
  struct sigaction previousStop[kStopCount] = {};
  bool stopInstalled[kStopCount] = {};
  struct sigaction previousContinue = {};
  bool continueInstalled = false;
};

void installJobControlHandlers(JobControlHandlers& h) {
  for (size_t i = 0; i < kStopCount; ++i) {
    h.stopInstalled[i] = false;
    if (sigaction(kStopSignals[i], nullptr, &h.previousStop[i]) != 0) continue;
    // Ignored by whoever started us (no job control there): stays ignored.
    if ((h.previousStop[i].sa_flags & SA_SIGINFO) == 0 && h.previousStop[i].sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);  // SIGCONT's handler may run inside this one
    h.stopInstalled[i] = sigaction(kStopSignals[i], &action, nullptr) == 0;
  }
  struct sigaction action = {};
  action.sa_handler = onContinue;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  h.continueInstalled = sigaction(SIGCONT, &action, &h.previousContinue) == 0;
}

void removeJobControlHandlers(JobControlHandlers& h) {
  for (size_t i = 0; i < kStopCount; ++i) {
    if (h.stopInstalled[i]) sigaction(kStopSignals[i], &h.previousStop[i], nullptr);
    h.stopInstalled[i] = false;
  }
  if (h.continueInstalled) sigaction(SIGCONT, &h.previousContinue, nullptr);
  h.continueInstalled = false;
}

bool windowSize(int fd, winsize& size) {
  return ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0;
}

}  // namespace

struct Terminal::State {
  int inputFd = 0;
  int outputFd = 1;
  bool inputIsTty = false;
  bool outputIsTty = false;
  bool outputGone = false;  // a write failed for good: drop the rest
  bool inputEnded = false;  // end of file, read error or hang-up seen
  int resizeRead = -1;      // read end of the SIGWINCH self-pipe
  KeyDecoder decoder;
  std::vector<char> altStack;
  struct sigaction previousWinch = {};
  struct sigaction previousPipe = {};
  JobControlHandlers jobControl;
  bool winchInstalled = false;
  bool pipeIgnored = false;

  explicit State(KeyDecoder::Timing timing) : decoder(timing) {}

  void readInput();
  void drainResizePipe();
  InputEvent resizeEvent(const Terminal& terminal);
};

Terminal::Terminal(int inputFd, int outputFd) {
  Emergency& e = g_emergency;
  if (e.inUse.exchange(true)) throw std::logic_error("only one Terminal may exist at a time");
  const bool inputIsTty = isatty(inputFd) == 1;
  state_ = std::make_unique<State>(inputIsTty ? KeyDecoder::Timing::kTimed
                                              : KeyDecoder::Timing::kUntimed);
  State& s = *state_;
  s.inputFd = inputFd;
  s.outputFd = outputFd;
  s.inputIsTty = inputIsTty;
  s.outputIsTty = isatty(outputFd) == 1;

  e.inputFd = inputFd;
  e.outputFd = outputFd;
  e.outputIsTty = s.outputIsTty;
  e.raw = s.inputIsTty && tcgetattr(inputFd, &e.saved) == 0;
  if (e.raw) e.rawModes = rawModes(e.saved);

  // Undo paths first, then the change they undo.
  static std::atomic<bool> atExitRegistered{false};
  if (!atExitRegistered.exchange(true)) std::atexit(atExitRestore);
  e.previousTerminate = std::set_terminate(onTerminate);
  installAltStackIfNone(s.altStack);
  e.armed.store(true);
  installEndingHandlers();

  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  s.pipeIgnored = sigaction(SIGPIPE, &ignore, &s.previousPipe) == 0;

  if (s.outputIsTty) {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      s.resizeRead = fds[0];
      e.resized.store(false);
      e.resizePipe.store(fds[1]);
      struct sigaction winch = {};
      winch.sa_handler = onWindowChange;
      winch.sa_flags = SA_RESTART;
      sigemptyset(&winch.sa_mask);
      s.winchInstalled = sigaction(SIGWINCH, &winch, &s.previousWinch) == 0;
    }
  }
  // Only a terminal has anything to give back during a stop.
  if (e.raw || s.outputIsTty) installJobControlHandlers(s.jobControl);

  if (e.raw) {
    // TCSANOW: keys typed ahead stay in the input queue (TCSAFLUSH would drop them).
    if (tcsetattr(inputFd, TCSANOW, &e.rawModes) != 0) {
      const int error = errno;
      e.raw = false;
      e.armed.store(false);
      release();  // gives back everything installed so far
      throw std::system_error(error, std::generic_category(), "entering raw terminal mode");
    }
  }
}

Terminal::~Terminal() {
  if (!state_) return;
  restore(kRestoreBytes);
  release();
}

void Terminal::release() {
  State& s = *state_;
  Emergency& e = g_emergency;
  removeJobControlHandlers(s.jobControl);
  if (s.winchInstalled) sigaction(SIGWINCH, &s.previousWinch, nullptr);
  const int pipeWrite = e.resizePipe.exchange(-1);
  if (pipeWrite >= 0) close(pipeWrite);
  if (s.resizeRead >= 0) close(s.resizeRead);
  if (s.pipeIgnored) sigaction(SIGPIPE, &s.previousPipe, nullptr);
  removeEndingHandlers();
  removeAltStack(s.altStack);
  std::set_terminate(e.previousTerminate);
  e.previousTerminate = nullptr;
  state_.reset();
  e.inUse.store(false);
}

void Terminal::restore(std::string_view finalBytes) {
  Emergency& e = g_emergency;
  if (!e.armed.exchange(false)) return;
  write(finalBytes);
  if (e.raw) tcsetattr(e.inputFd, TCSANOW, &e.saved);
}

void Terminal::write(std::string_view bytes) {
  State& s = *state_;
  const char* data = bytes.data();
  size_t size = bytes.size();
  while (size > 0 && !s.outputGone) {
    const ssize_t n = ::write(s.outputFd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out = {s.outputFd, POLLOUT, 0};
      if (poll(&out, 1, -1) >= 0 || errno == EINTR) continue;
    }
    // EIO after a hang-up, EPIPE, or anything else: the output is gone.
    s.outputGone = true;
  }
}

void Terminal::State::readInput() {
  char buffer[256];
  const ssize_t n = ::read(inputFd, buffer, sizeof buffer);
  if (n > 0) {
    for (ssize_t i = 0; i < n; ++i) decoder.feed(static_cast<uint8_t>(buffer[i]));
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  // 0 bytes (end of file, hang-up) or an error (EIO after a hang-up).
  inputEnded = true;
  decoder.endOfInput();
}

void Terminal::State::drainResizePipe() {
  char buffer[64];
  while (resizeRead >= 0 && ::read(resizeRead, buffer, sizeof buffer) > 0) {
  }
}

InputEvent Terminal::State::resizeEvent(const Terminal& terminal) {
  drainResizePipe();  // one event for the whole burst
  InputEvent event;
  event.kind = InputEvent::Kind::kResize;
  event.rows = terminal.rows();
  event.cols = terminal.cols();
  return event;
}

InputEvent Terminal::next() {
  State& s = *state_;
  for (;;) {
    // A window change, or a continue after a stop: either way a full repaint.
    if (g_emergency.resized.exchange(false)) return s.resizeEvent(*this);
    if (s.decoder.hasKey()) {
      InputEvent event;
      event.kind = InputEvent::Kind::kKey;
      event.key = s.decoder.takeKey();
      return event;
    }
    if (s.inputEnded) return InputEvent{};  // kEnd, as often as asked
    pollfd fds[2] = {{s.inputFd, POLLIN, 0}, {s.resizeRead, POLLIN, 0}};
    const nfds_t count = s.resizeRead >= 0 ? 2 : 1;
    // Wait for the rest of a sequence only as long as the Escape timeout.
    const int timeout = s.decoder.waiting() ? kEscapeTimeoutMs : -1;
    const int ready = poll(fds, count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      s.inputEnded = true;
      s.decoder.endOfInput();
      continue;
    }
    if (ready == 0) {
      s.decoder.timeout();
      continue;
    }
    if (count == 2 && (fds[1].revents & POLLIN) != 0) s.drainResizePipe();
    if ((fds[0].revents & POLLNVAL) != 0) {
      s.inputEnded = true;
      s.decoder.endOfInput();
    } else if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      s.readInput();
    }
  }
}

int Terminal::rows() const {
  winsize size{};
  return windowSize(state_->outputFd, size) ? size.ws_row : TextGrid::kRows;
}

int Terminal::cols() const {
  winsize size{};
  return windowSize(state_->outputFd, size) ? size.ws_col : TextGrid::kCols;
}

bool Terminal::outputIsTerminal() const { return state_->outputIsTty; }

}  // namespace dulk
