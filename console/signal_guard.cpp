// The restore path must work from a signal handler, so what it needs (the saved
// modes, the descriptors, the bytes to write) lives in one process-wide record
// that is filled before any handler is installed; the handlers only call
// write(), tcsetattr(), tcgetpgrp(), getpgrp(), getpid(), sigaction(),
// pthread_sigmask(), raise() and the ending hook (itself async-signal-safe).
#include "console/signal_guard.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "runtime/diagnostics.h"

namespace dulk {
namespace {

// Every signal whose default action ends the process: the terminal is given
// back and the ending hook runs before the process ends of that same signal.
// SIGPIPE that the process's own write raised is not an ending: the write
// fails with EPIPE instead, and the program reports it.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGUSR1, SIGUSR2, SIGALRM,
                                  SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSEGV, SIGBUS,
                                  SIGFPE,  SIGILL,  SIGABRT, SIGSYS,    SIGTRAP};

// Job-control stops: the terminal is given back while the process is stopped.
// With ISIG off they never come from the keyboard, only from outside (kill, or a
// read or mode change attempted while in the background).
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The endings, the stops, SIGCONT and SIGWINCH.
constexpr size_t kMaxDispositions = std::size(kEndingSignals) + std::size(kStopSignals) + 2;

// One changed disposition and what it was before.
struct Disposition {
  int signal = 0;
  struct sigaction previous = {};
};

// The process-wide record the restore path and the handlers use. Set up before
// the handlers are installed and only read by them, apart from the atomics.
struct Emergency {
  std::atomic<bool> inUse{false};  // a guard exists
  std::atomic<bool> armed{false};  // the restore has not run yet
  GuardedTerminal terminal;        // restoreBytes unused: the bytes are kept here
  // Two buffers for the restore bytes: a change fills the one not in use, then
  // makes it the one in use, so that a handler always finds a whole sequence.
  char restoreBytes[2][SignalGuard::kMaxRestoreBytes] = {};
  size_t restoreSize[2] = {};
  std::atomic<int> restoreInUse{0};
  Disposition undo[kMaxDispositions] = {};  // the undo list, oldest first
  std::atomic<size_t> undoCount{0};
  std::terminate_handler previousTerminate = nullptr;
  std::atomic<int> resizePipe{-1};     // write end of the SIGWINCH self-pipe
  std::atomic<bool> resized{false};    // the next event is a resize (a repaint)
  std::atomic<uint32_t> continues{0};  // SIGCONTs so far
};
Emergency g_emergency;

// What must be finished on disk at an ending signal; outlives any one guard.
std::atomic<void (*)()> g_endingHook{nullptr};

// Colours reset, cursor shown, the saved modes back. Async-signal-safe.
void giveBack() {
  const Emergency& e = g_emergency;
  const int inUse = e.restoreInUse.load();
  if (e.terminal.outputIsTerminal) {
    writeWhole(e.terminal.outputFd, std::string_view(e.restoreBytes[inUse], e.restoreSize[inUse]));
  }
  if (e.terminal.raw) tcsetattr(e.terminal.inputFd, TCSANOW, &e.terminal.saved);
}

// Gives the terminal back once, whichever ending comes first. Async-signal-safe.
void emergencyRestore() {
  if (!g_emergency.armed.exchange(false)) return;
  const int savedErrno = errno;
  giveBack();
  errno = savedErrno;
}

bool isIgnored(const struct sigaction& a) {
  return (a.sa_flags & SA_SIGINFO) == 0 && a.sa_handler == SIG_IGN;
}

// The disposition a signal had before ours; nullptr when we did not change it.
const struct sigaction* previousOf(int sig) {
  const Emergency& e = g_emergency;
  const size_t count = e.undoCount.load();
  for (size_t i = 0; i < count; ++i) {
    if (e.undo[i].signal == sig) return &e.undo[i].previous;
  }
  return nullptr;
}

// Installs the action and puts what it replaces on the undo list. A signal that
// is ignored stays ignored when keepIgnored is set.
void install(int sig, const struct sigaction& action, bool keepIgnored) {
  Emergency& e = g_emergency;
  const size_t slot = e.undoCount.load();
  if (slot >= kMaxDispositions) return;
  struct sigaction previous = {};
  if (sigaction(sig, nullptr, &previous) != 0) return;
  if (keepIgnored && isIgnored(previous)) return;
  e.undo[slot] = Disposition{sig, previous};
  if (sigaction(sig, &action, nullptr) == 0) e.undoCount.store(slot + 1);
}

// Puts every disposition back, newest first.
void undoAll() {
  Emergency& e = g_emergency;
  for (size_t i = e.undoCount.load(); i > 0; --i) {
    e.undoCount.store(i - 1);
    sigaction(e.undo[i - 1].signal, &e.undo[i - 1].previous, nullptr);
  }
}

struct sigaction actionFor(void (*handler)(int), int flags) {
  struct sigaction a = {};
  a.sa_handler = handler;
  a.sa_flags = flags;
  sigemptyset(&a.sa_mask);
  return a;
}

// Gives the signal its default action. Async-signal-safe.
void setDefault(int sig, struct sigaction* previous) {
  const struct sigaction dfl = actionFor(SIG_DFL, 0);
  sigaction(sig, &dfl, previous);
}

// A SIGPIPE that the kernel raised for a write of this process (to a pipe or
// socket with no reader), as opposed to one sent with kill() from outside.
bool raisedByOwnWrite(int sig, const siginfo_t* info) {
  return sig == SIGPIPE && info != nullptr && info->si_code == SI_USER && info->si_pid == getpid();
}

void runEndingHook() {
  if (void (*hook)() = g_endingHook.load()) {
    const int savedErrno = errno;
    hook();
    errno = savedErrno;
  }
}

void onEndingSignal(int sig, siginfo_t* info, void* context) {
  if (raisedByOwnWrite(sig, info)) return;  // the write fails with EPIPE
  emergencyRestore();
  runEndingHook();
  if (const struct sigaction* previous = previousOf(sig)) {
    if ((previous->sa_flags & SA_SIGINFO) != 0 && previous->sa_sigaction != nullptr) {
      previous->sa_sigaction(sig, info, context);  // e.g. a sanitizer's report
      return;
    }
    if ((previous->sa_flags & SA_SIGINFO) == 0 && previous->sa_handler != SIG_DFL &&
        previous->sa_handler != SIG_IGN) {
      previous->sa_handler(sig);
      return;
    }
  }
  // The default action, so that the exit status shows the signal. The signal is
  // blocked while this handler runs: it is delivered when the handler returns.
  setDefault(sig, nullptr);
  raise(sig);
}

// The descriptor whose process group decides who owns the terminal.
int terminalFd(const GuardedTerminal& t) { return t.raw ? t.inputFd : t.outputFd; }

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

// Before a stop: the same as an ending gives back, so that the shell works while
// we are stopped; unlike the ending it can happen any number of times.
void giveBackForStop() {
  const Emergency& e = g_emergency;
  if (!e.armed.load() || !ownsTerminal(terminalFd(e.terminal))) return;
  giveBack();
}

// Stops the process with sig's default action, so that the shell reports the
// stop as usual, unless a continue has been counted since continuesBefore (or,
// with ownTerminalEnds, the terminal is ours by then). The stop is raised while
// sig is blocked, so it waits, and from then on any SIGCONT discards it: no
// continue can come between the check and the stop. Raising it also discards a
// SIGCONT that waits for its handler (inside SIGCONT's own handler one does);
// the shell's fg gives the terminal before its SIGCONT, which ownTerminalEnds
// looks at. Ignoring a signal discards it while it waits. Discarded anyway in an
// orphaned process group. Async-signal-safe.
void stopUnlessContinued(int sig, uint32_t continuesBefore, bool ownTerminalEnds) {
  struct sigaction ours = {};
  setDefault(sig, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_BLOCK, &only, nullptr);
  raise(sig);
  if (g_emergency.continues.load() != continuesBefore ||
      (ownTerminalEnds && ownsTerminal(terminalFd(g_emergency.terminal)))) {
    const struct sigaction ignore = actionFor(SIG_IGN, 0);
    sigaction(sig, &ignore, nullptr);
  }
  // The process stops here unless the stop was discarded.
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  sigaction(sig, &ours, nullptr);
}

// Stops the process as a background job that wants the terminal does, so that
// the shell sees it stopped and its fg continues it with SIGCONT (a job that the
// shell thinks is running gets none). Async-signal-safe.
void stopInBackground() {
  stopUnlessContinued(SIGTTIN, g_emergency.continues.load(), /*ownTerminalEnds=*/true);
}

// After a stop (or any SIGCONT): raw mode again and a full repaint at the next
// input event. Continued in the background, the terminal stays the shell's and
// the process stops again (SIGTTIN); the SIGCONT that continues it runs this
// again once its handler returns. Async-signal-safe.
void takeBackAfterStop() {
  const Emergency& e = g_emergency;
  if (!e.armed.load()) return;
  if (!ownsTerminal(terminalFd(e.terminal))) {
    stopInBackground();
    // Given the terminal meanwhile (the shell's fg), or still without it.
    if (!ownsTerminal(terminalFd(e.terminal))) return;
  }
  // TCSANOW: keys typed while stopped stay in the input queue.
  if (e.terminal.raw) tcsetattr(e.terminal.inputFd, TCSANOW, &e.terminal.rawModes);
  if (e.terminal.outputIsTerminal) requestResizeEvent();
}

void onStopSignal(int sig) {
  const int savedErrno = errno;
  // SIGCONT is blocked on entry: a continue that came while this stop was
  // delivered is counted only after this, once let through.
  const uint32_t continuesBefore = g_emergency.continues.load();
  sigset_t continueOnly;
  sigemptyset(&continueOnly);
  sigaddset(&continueOnly, SIGCONT);
  pthread_sigmask(SIG_UNBLOCK, &continueOnly, nullptr);
  giveBackForStop();
  stopUnlessContinued(sig, continuesBefore, /*ownTerminalEnds=*/false);
  takeBackAfterStop();
  errno = savedErrno;
}

void onContinue(int) {
  const int savedErrno = errno;
  g_emergency.continues.fetch_add(1);
  takeBackAfterStop();
  errno = savedErrno;
}

[[noreturn]] void onTerminate() {
  emergencyRestore();
  if (g_emergency.previousTerminate != nullptr) g_emergency.previousTerminate();
  std::abort();
}

void atExitRestore() { emergencyRestore(); }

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

// The signals that come from outside the thread (not from its own faults):
// blocked in the threads that the program's thread starts for its work.
sigset_t asynchronousSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU,
                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGWINCH}) {
    sigaddset(&set, sig);
  }
  return set;
}

}  // namespace

AsynchronousSignalsBlocked::AsynchronousSignalsBlocked() {
  const sigset_t set = asynchronousSignals();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

AsynchronousSignalsBlocked::~AsynchronousSignalsBlocked() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

SignalGuard::SignalGuard(const GuardedTerminal& terminal) {
  Emergency& e = g_emergency;
  if (e.inUse.exchange(true)) throw std::logic_error("only one SignalGuard may exist at a time");
  e.terminal = terminal;
  e.terminal.restoreBytes = {};
  setRestoreBytes(terminal.restoreBytes);
  e.undoCount.store(0);

  // Undo paths first, then the change they undo.
  static std::atomic<bool> atExitRegistered{false};
  if (!atExitRegistered.exchange(true)) std::atexit(atExitRestore);
  e.previousTerminate = std::set_terminate(onTerminate);
  installAltStackIfNone(altStack_);
  e.armed.store(true);

  struct sigaction ending = {};
  ending.sa_sigaction = onEndingSignal;
  ending.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&ending.sa_mask);
  for (int sig : kEndingSignals) install(sig, ending, true);

  if (terminal.outputIsTerminal) {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      resizeRead_ = fds[0];
      e.resized.store(false);
      e.resizePipe.store(fds[1]);
      install(SIGWINCH, actionFor(onWindowChange, SA_RESTART), false);
    }
  }
  // Only a terminal has anything to give back during a stop. The stop handler
  // lets SIGCONT's handler run inside it once it has counted the continues.
  if (terminal.raw || terminal.outputIsTerminal) {
    struct sigaction stop = actionFor(onStopSignal, SA_RESTART);
    sigaddset(&stop.sa_mask, SIGCONT);
    for (int sig : kStopSignals) install(sig, stop, true);
    install(SIGCONT, actionFor(onContinue, SA_RESTART), false);
  }
}

SignalGuard::~SignalGuard() {
  Emergency& e = g_emergency;
  undoAll();
  const int pipeWrite = e.resizePipe.exchange(-1);
  if (pipeWrite >= 0) close(pipeWrite);
  if (resizeRead_ >= 0) close(resizeRead_);
  removeAltStack(altStack_);
  std::set_terminate(e.previousTerminate);
  e.previousTerminate = nullptr;
  e.armed.store(false);
  e.inUse.store(false);
}

void SignalGuard::setRestoreBytes(std::string_view bytes) {
  Emergency& e = g_emergency;
  const int next = 1 - e.restoreInUse.load();
  e.restoreSize[next] = std::min(bytes.size(), kMaxRestoreBytes);
  std::copy_n(bytes.data(), e.restoreSize[next], e.restoreBytes[next]);
  e.restoreInUse.store(next);
}

bool SignalGuard::disarm() { return g_emergency.armed.exchange(false); }

uint32_t SignalGuard::continues() const { return g_emergency.continues.load(); }

void SignalGuard::stopUntilForeground() const {
  if (!inForeground()) raise(SIGTTIN);  // handled as any stop from outside
}

void SignalGuard::setEndingHook(void (*hook)()) { g_endingHook.store(hook); }

bool SignalGuard::inForeground() const { return ownsTerminal(terminalFd(g_emergency.terminal)); }

bool SignalGuard::takeResize() {
  if (!g_emergency.resized.exchange(false)) return false;
  drainResizePipe();  // one event for the whole burst
  return true;
}

void SignalGuard::drainResizePipe() {
  char buffer[64];
  while (resizeRead_ >= 0 && ::read(resizeRead_, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace dulk
