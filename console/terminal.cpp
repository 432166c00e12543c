#include "console/terminal.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include "console/key_reader.h"
#include "console/signal_guard.h"
#include "console/terminal_modes.h"

namespace dulk {

struct Terminal::State final : KeyReader::Bytes {
  SystemCalls& calls;
  int inputFd = 0;
  int outputFd = 1;
  bool inputIsTty = false;
  bool outputIsTty = false;
  bool raw = false;           // raw mode is set and saved holds the modes to give back
  bool outputGone = false;    // a write failed for good: drop the rest
  int lostError = 0;          // why it failed
  bool modesRetaken = false;  // the modes were set again: a repaint is due
  uint32_t continuesSeen = 0;
  int watchPolls = 0;  // short waits left in which to look at the terminal again
  termios saved{};
  std::string restoreBytes;
  KeyReader reader;
  std::unique_ptr<SignalGuard> guard;
  const Terminal* terminal = nullptr;

  State(SystemCalls& c, KeyDecoder::Timing timing, const Charset& charset)
      : calls(c), reader(kEscapeTimeoutMs, timing, charset) {}

  // False with errno set when the output has gone for good.
  bool writeAll(std::string_view bytes);
  // The terminal's input and its window changes, for the key reader.
  Wait wait(KeyDecoder& decoder, int timeoutMs) override;
  std::optional<InputEvent> pendingEvent() override;
  Wait readInput(KeyDecoder& decoder);
  // True when the terminal's modes were not ours (someone set others while we
  // ran) and have been set again: the screen may have been changed too.
  bool retakeModes();
  // How long a wait for keys with no limit of its own may last.
  int watchTimeout();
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
  s.terminal = this;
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

void Terminal::setRestoreBytes(std::string_view restoreBytes) {
  state_->restoreBytes = restoreBytes;
  state_->guard->setRestoreBytes(restoreBytes);
}

std::string Terminal::askCursorColor(int timeoutMs) {
  State& s = *state_;
  if (!s.raw || !s.outputIsTty) return {};
  // A lost output is reported by the next write to the screen.
  if (!s.writeAll("\x1b]12;?\x07\x1b[c")) return {};
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    while (s.reader.hasReport()) {
      const std::string report = s.reader.takeReport();
      if (report.starts_with("12;")) return report.substr(3);
      // The attributes come after everything asked before them.
      if (report.starts_with("?")) return {};
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return {};
    // Nothing more in the time left, or the input ended.
    if (!s.reader.readMore(s, static_cast<int>(left.count()))) return {};
  }
}

void Terminal::write(std::string_view bytes) {
  State& s = *state_;
  if (!s.writeAll(bytes)) throw OutputLost(s.lostError);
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
    s.lostError = n == 0 ? EIO : errno;
    s.outputGone = true;
    return false;
  }
  return !s.outputGone;
}

KeyReader::Bytes::Wait Terminal::State::readInput(KeyDecoder& decoder) {
  char buffer[256];
  const ssize_t n = calls.read(inputFd, buffer, sizeof buffer);
  if (n > 0) {
    for (ssize_t i = 0; i < n; ++i) decoder.feed(static_cast<uint8_t>(buffer[i]));
    return Wait::kFed;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return Wait::kFed;
  // 0 bytes (end of file, hang-up) or an error (EIO after a hang-up).
  return Wait::kEnded;
}

// A window change, or a continue after a stop: either way a full repaint.
std::optional<InputEvent> Terminal::State::pendingEvent() {
  const bool retaken = modesRetaken;
  modesRetaken = false;
  if (!guard->takeResize() && !retaken) return std::nullopt;
  InputEvent event;
  event.kind = InputEvent::Kind::kResize;
  event.rows = terminal->rows();
  event.cols = terminal->cols();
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
int Terminal::State::watchTimeout() {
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

KeyReader::Bytes::Wait Terminal::State::wait(KeyDecoder& decoder, int timeoutMs) {
  // Before waiting for keys: in the background, stopped until continued in the
  // foreground; modes that another program left are set again, and what it may
  // have drawn is drawn over (pendingEvent gives the repaint).
  if (raw) guard->stopUntilForeground();
  if (retakeModes()) {
    modesRetaken = true;
    return Wait::kFed;
  }
  const int watchMs = timeoutMs < 0 ? watchTimeout() : -1;
  const int resizeFd = guard->resizeFd();
  pollfd fds[2] = {{inputFd, POLLIN, 0}, {resizeFd, POLLIN, 0}};
  const nfds_t count = resizeFd >= 0 ? 2 : 1;
  const int ready = calls.poll(fds, count, watchMs >= 0 ? watchMs : timeoutMs);
  if (ready < 0) return errno == EINTR || errno == EAGAIN ? Wait::kFed : Wait::kEnded;
  // The watch's own short wait ending is no timeout of the caller's.
  if (ready == 0) return watchMs >= 0 ? Wait::kFed : Wait::kTimedOut;
  if (count == 2 && (fds[1].revents & POLLIN) != 0) guard->drainResizePipe();
  if ((fds[0].revents & POLLNVAL) != 0) return Wait::kEnded;
  if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return readInput(decoder);
  return Wait::kFed;
}

InputEvent Terminal::next() { return state_->reader.next(*state_); }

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
