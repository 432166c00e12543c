#include "console/terminal.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "console/signal_guard.h"
#include "console/terminal_modes.h"

namespace dulk {

struct Terminal::State {
  SystemCalls& calls;
  int inputFd = 0;
  int outputFd = 1;
  bool inputIsTty = false;
  bool outputIsTty = false;
  bool raw = false;         // raw mode is set and saved holds the modes to give back
  bool outputGone = false;  // a write failed for good: drop the rest
  bool inputEnded = false;  // end of file, read error or hang-up seen
  uint32_t continuesSeen = 0;
  int watchPolls = 0;  // short waits left in which to look at the terminal again
  termios saved{};
  std::string restoreBytes;
  KeyDecoder decoder;
  std::unique_ptr<SignalGuard> guard;

  State(SystemCalls& c, KeyDecoder::Timing timing, const Charset& charset)
      : calls(c), decoder(timing, charset) {}

  // False with errno set when the output has gone for good.
  bool writeAll(std::string_view bytes);
  void readInput();
  void endInput() {
    inputEnded = true;
    decoder.endOfInput();
  }
  InputEvent resizeEvent(const Terminal& terminal) const;
  // True when the terminal's modes were not ours (someone set others while we
  // ran) and have been set again: the screen may have been changed too.
  bool retakeModes();
  // How long the next wait for keys may last.
  int waitTimeout();
  bool windowSize(winsize& size) const {
    return calls.windowSize(outputFd, &size) == 0 && size.ws_row > 0 && size.ws_col > 0;
  }
};

Terminal::Terminal(int inputFd, int outputFd, std::string_view restoreBytes, const Charset& charset,
                   SystemCalls& calls) {
  const bool inputIsTty = calls.isTerminal(inputFd);
  state_ = std::make_unique<State>(
      calls, inputIsTty ? KeyDecoder::Timing::kTimed : KeyDecoder::Timing::kUntimed, charset);
  State& s = *state_;
  s.inputFd = inputFd;
  s.outputFd = outputFd;
  s.inputIsTty = inputIsTty;
  s.outputIsTty = calls.isTerminal(outputFd);
  s.restoreBytes = restoreBytes;

  GuardedTerminal guarded;
  guarded.inputFd = inputFd;
  guarded.outputFd = outputFd;
  guarded.outputIsTerminal = s.outputIsTty;
  guarded.raw = s.inputIsTty && calls.getModes(inputFd, &guarded.saved) == 0;
  if (guarded.raw) guarded.rawModes = rawModes(guarded.saved);
  guarded.restoreBytes = restoreBytes;
  s.saved = guarded.saved;
  // The undo paths first (a second Terminal throws here), then raw mode.
  s.guard = std::make_unique<SignalGuard>(guarded);
  if (guarded.raw) {
    // TCSANOW: keys typed ahead stay in the input queue (TCSAFLUSH would drop them).
    if (calls.setModes(inputFd, &guarded.rawModes) != 0) {
      const int error = errno;
      s.guard->disarm();
      state_.reset();  // gives back everything installed so far
      throw std::system_error(error, std::generic_category(), "entering raw terminal mode");
    }
    s.raw = true;
  }
}

Terminal::~Terminal() { restore(state_->outputIsTty ? state_->restoreBytes : std::string()); }

void Terminal::restore(std::string_view finalBytes) {
  State& s = *state_;
  if (!s.guard->disarm()) return;
  s.writeAll(finalBytes);
  if (s.raw) s.calls.setModes(s.inputFd, &s.saved);
}

void Terminal::write(std::string_view bytes) {
  State& s = *state_;
  if (s.outputGone) return;
  if (!s.writeAll(bytes)) throw OutputLost(errno);
}

bool Terminal::State::writeAll(std::string_view bytes) {
  State& s = *this;
  const char* data = bytes.data();
  size_t size = bytes.size();
  while (size > 0 && !s.outputGone) {
    const ssize_t n = s.calls.write(s.outputFd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out = {s.outputFd, POLLOUT, 0};
      if (s.calls.poll(&out, 1, -1) >= 0 || errno == EINTR) continue;
    }
    // EIO after a hang-up, EPIPE, or anything else: the output is gone.
    if (n == 0) errno = EIO;
    s.outputGone = true;
    return false;
  }
  return !s.outputGone;
}

void Terminal::State::readInput() {
  char buffer[256];
  const ssize_t n = calls.read(inputFd, buffer, sizeof buffer);
  if (n > 0) {
    for (ssize_t i = 0; i < n; ++i) decoder.feed(static_cast<uint8_t>(buffer[i]));
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  // 0 bytes (end of file, hang-up) or an error (EIO after a hang-up).
  endInput();
}

InputEvent Terminal::State::resizeEvent(const Terminal& terminal) const {
  InputEvent event;
  event.kind = InputEvent::Kind::kResize;
  event.rows = terminal.rows();
  event.cols = terminal.cols();
  return event;
}

namespace {

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
         a.c_cc[VTIME] == b.c_cc[VTIME];
}

}  // namespace

bool Terminal::State::retakeModes() {
  if (!raw || !guard->inForeground()) return false;
  termios now{};
  if (calls.getModes(inputFd, &now) != 0) return false;
  const termios ours = rawModes(saved);
  if (sameModes(now, ours)) return false;
  calls.setModes(inputFd, &ours);
  return true;
}

// After a continue, a shell may take the terminal back a moment later (it saw
// the stop late) and give it again with fg but no SIGCONT: for a while the wait
// for keys is short, so that the program notices either and stops in the
// background or takes its modes back.
int Terminal::State::waitTimeout() {
  if (decoder.waiting()) return kEscapeTimeoutMs;
  if (!raw) return -1;
  const uint32_t continues = guard->continues();
  if (continues != continuesSeen) {
    continuesSeen = continues;
    watchPolls = kWatchPolls;
  }
  if (watchPolls == 0) return -1;
  --watchPolls;
  return kWatchMs;
}

InputEvent Terminal::next() {
  State& s = *state_;
  const int resizeFd = s.guard->resizeFd();
  for (;;) {
    // A window change, or a continue after a stop: either way a full repaint.
    if (s.guard->takeResize()) return s.resizeEvent(*this);
    if (s.decoder.hasKey()) {
      InputEvent event;
      event.kind = InputEvent::Kind::kKey;
      event.key = s.decoder.takeKey();
      return event;
    }
    if (s.inputEnded) return InputEvent{};  // kEnd, as often as asked
    // Before waiting for keys: in the background, stopped until continued in
    // the foreground; modes that another program left are set again, and what
    // it may have drawn is drawn over.
    if (s.raw) s.guard->stopUntilForeground();
    if (s.retakeModes()) return s.resizeEvent(*this);
    pollfd fds[2] = {{s.inputFd, POLLIN, 0}, {resizeFd, POLLIN, 0}};
    const nfds_t count = resizeFd >= 0 ? 2 : 1;
    // Wait for the rest of a sequence only as long as the Escape timeout.
    const bool escapeWait = s.decoder.waiting();
    const int ready = s.calls.poll(fds, count, s.waitTimeout());
    if (ready < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      s.endInput();
      continue;
    }
    if (ready == 0) {
      if (escapeWait) s.decoder.timeout();
      continue;
    }
    if (count == 2 && (fds[1].revents & POLLIN) != 0) s.guard->drainResizePipe();
    if ((fds[0].revents & POLLNVAL) != 0) {
      s.endInput();
    } else if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      s.readInput();
    }
  }
}

int Terminal::rows() const {
  winsize size{};
  return state_->windowSize(size) ? size.ws_row : TextGrid::kRows;
}

int Terminal::cols() const {
  winsize size{};
  return state_->windowSize(size) ? size.ws_col : TextGrid::kCols;
}

bool Terminal::inputIsTerminal() const { return state_->inputIsTty; }

bool Terminal::outputIsTerminal() const { return state_->outputIsTty; }

}  // namespace dulk
