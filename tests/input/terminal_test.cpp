// The real terminal on a pseudo-terminal (or a pipe): raw mode set and given
// back exactly, type-ahead kept, keys and the Escape timeout, window size, the
// end of input, the restore on the ways a process can end, and job-control
// stops and continues. In-process, through a scripted SystemCalls: the failure
// paths of reads, writes and raw mode (EINTR, EAGAIN, short writes, EIO).
#include "console/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace dulk {
namespace {

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Everything the master side can read right now (waits a little for the first byte).
std::string drain(int fd, int firstWaitMs = 200) {
  std::string out;
  int wait = firstWaitMs;
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, wait) <= 0 || (p.revents & POLLIN) == 0) return out;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
    wait = 50;
  }
}

void writeAll(int fd, std::string_view bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios modes{};
    ASSERT_EQ(tcgetattr(slave_, &modes), 0);
    modes.c_iflag |= IUTF8;
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &modes), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    setSize(25, 80);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    close(slave_);
  }
  void setSize(int rows, int cols) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
  }
  termios now() const {
    termios modes{};
    EXPECT_EQ(tcgetattr(slave_, &modes), 0);
    return modes;
  }
  static InputEvent key(KeyCode code) {
    InputEvent e;
    e.kind = InputEvent::Kind::kKey;
    e.key = code;
    return e;
  }
  static void expectKey(Terminal& t, KeyCode code) {
    const InputEvent e = t.next();
    EXPECT_EQ(e.kind, InputEvent::Kind::kKey);
    EXPECT_EQ(e.key, code);
  }

  int master_ = -1;
  int slave_ = -1;
  termios before_{};
};

TEST_F(PtyTest, RawModeIsSetAndGivenBackExactly) {
  {
    Terminal terminal(slave_, slave_);
    const termios raw = now();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(
        raw.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK | INPCK),
        0u);
    EXPECT_NE(raw.c_iflag & IUTF8, 0u);
    EXPECT_EQ(raw.c_oflag, before_.c_oflag);  // OPOST and ONLCR stay
    EXPECT_NE(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_cflag, before_.c_cflag);
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    EXPECT_TRUE(terminal.outputIsTerminal());
    terminal.restore("\x1b[0m\x1b[?25h\x1b[5;7H");
    EXPECT_TRUE(sameModes(now(), before_));
    EXPECT_EQ(drain(master_), "\x1b[0m\x1b[?25h\x1b[5;7H");
    terminal.restore("again");  // only the first restore acts
  }
  EXPECT_TRUE(sameModes(now(), before_));
  EXPECT_EQ(drain(master_, 50), "");
}

TEST_F(PtyTest, DestructorGivesTheTerminalBack) {
  { Terminal terminal(slave_, slave_); }
  EXPECT_TRUE(sameModes(now(), before_));
  EXPECT_EQ(drain(master_), "\x1b[0m\x1b[?25h");
}

TEST_F(PtyTest, OnlyOneTerminalAtATime) {
  Terminal first(slave_, slave_);
  EXPECT_THROW(Terminal(slave_, slave_), std::logic_error);
}

TEST_F(PtyTest, TypeAheadFromBeforeRawModeIsKept) {
  writeAll(master_, "12");  // typed while the line discipline still cooked
  drain(master_);           // its echo
  Terminal terminal(slave_, slave_);
  pollfd input = {slave_, POLLIN, 0};
  ASSERT_EQ(poll(&input, 1, 1000), 1) << "the typed-ahead keys were dropped";
  expectKey(terminal, '1');
  expectKey(terminal, '2');
}

TEST_F(PtyTest, KeysAreDecoded) {
  Terminal terminal(slave_, slave_);
  // Ctrl-C and Ctrl-Z are characters; Enter stays 13; DEL is Backspace.
  writeAll(master_, std::string("\x03\x1a\r\x7f") + "\x1b[D" + "\x1b[15~" + "\xe2\x99\xa5");
  for (KeyCode code : {3, 26, kKeyEnter, kKeyBackspace, kKeyLeft, 0, 3}) {
    SCOPED_TRACE(code);
    expectKey(terminal, code);
  }
}

TEST_F(PtyTest, LoneEscapeIsDecidedByTheTimeout) {
  Terminal terminal(slave_, slave_);
  writeAll(master_, "\x1b");
  expectKey(terminal, kKeyEscape);  // nothing follows: the timeout decides
  writeAll(master_,
           "\x1b"
           "a");
  expectKey(terminal, 0);  // Alt+a, read together
  writeAll(master_, "\x1b[1;");
  expectKey(terminal, 0);  // an unfinished sequence ends as one key
  writeAll(master_, "5");
  expectKey(terminal, '5');
}

// The cursor colour query: the answer is taken, keys typed around it are kept,
// and an answer that comes too late is never a key.
TEST_F(PtyTest, AskCursorColorTakesTheAnswerAndKeepsTheKeys) {
  const std::string query = "\x1b]12;?\x07\x1b[c";
  {
    Terminal terminal(slave_, slave_);
    // Typed before the question, then the answers and a key typed between them.
    writeAll(master_, "1\x1b]12;rgb:1234/5678/9abc\x1b\\2\x1b[?62;22c3");
    EXPECT_EQ(terminal.askCursorColor(10000), "rgb:1234/5678/9abc");
    EXPECT_EQ(drain(master_), query);
    for (KeyCode code : {'1', '2', '3'}) expectKey(terminal, code);
  }
  drain(master_);
  {
    // Only the device attributes come: no colour, and no waiting for it.
    Terminal terminal(slave_, slave_);
    writeAll(master_, "\x1b[?1;2c4");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(terminal.askCursorColor(60000), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
        << "waited for the deadline although the attributes had come";
    expectKey(terminal, '4');
  }
  drain(master_);
  {
    // Nothing answers: the deadline ends the wait; the late answers are dropped.
    Terminal terminal(slave_, slave_);
    EXPECT_EQ(terminal.askCursorColor(30), "");
    EXPECT_EQ(drain(master_), query);
    writeAll(master_, "\x1b]12;rgb:ffff/0000/0000\x07\x1b[?1;2c5");
    expectKey(terminal, '5');
  }
}

TEST_F(PtyTest, AskCursorColorEndsAtAHangUp) {
  Terminal terminal(slave_, slave_);
  close(master_);
  master_ = -1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(terminal.askCursorColor(60000), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
      << "waited for the deadline after the hang-up";
  EXPECT_EQ(terminal.next().kind, InputEvent::Kind::kEnd);
}

TEST_F(PtyTest, SetRestoreBytesChangesWhatTheEndingWrites) {
  {
    Terminal terminal(slave_, slave_, "old");
    terminal.setRestoreBytes("\x1b[0m\x1b]12;#123456\x07");
  }
  EXPECT_EQ(drain(master_), "\x1b[0m\x1b]12;#123456\x07");
  EXPECT_TRUE(sameModes(now(), before_));
}

TEST_F(PtyTest, WritesKeepOutputProcessing) {
  Terminal terminal(slave_, slave_);
  terminal.write("a\nb");
  EXPECT_EQ(drain(master_), "a\r\nb");
  terminal.write("");
  EXPECT_EQ(drain(master_, 50), "");
}

TEST_F(PtyTest, WindowSizeAndResizeEvents) {
  Terminal terminal(slave_, slave_);
  EXPECT_EQ(terminal.rows(), 25);
  EXPECT_EQ(terminal.cols(), 80);
  setSize(40, 120);
  // A burst of changes gives one event with the size at the time it is read.
  raise(SIGWINCH);
  raise(SIGWINCH);
  writeAll(master_, "7");
  InputEvent e = terminal.next();
  EXPECT_EQ(e.kind, InputEvent::Kind::kResize);
  EXPECT_EQ(e.rows, 40);
  EXPECT_EQ(e.cols, 120);
  expectKey(terminal, '7');
}

// The error a write throws as OutputLost, or 0 when it throws nothing.
int lostError(Terminal& terminal, std::string_view bytes) {
  try {
    terminal.write(bytes);
  } catch (const OutputLost& e) {
    return e.code().value();
  }
  return 0;
}

TEST_F(PtyTest, HangUpEndsInputAndLosesTheOutputOnce) {
  Terminal terminal(slave_, slave_);
  close(master_);
  master_ = -1;
  EXPECT_EQ(terminal.next().kind, InputEvent::Kind::kEnd);
  EXPECT_EQ(terminal.next().kind, InputEvent::Kind::kEnd);
  EXPECT_EQ(lostError(terminal, "lost"), EIO);   // no hang
  EXPECT_EQ(lostError(terminal, "again"), EIO);  // never tried again
}

TEST(PipeTerminal, KeysAreTheBytesAndTheEndIsKEnd) {
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  const int devNull = open("/dev/null", O_WRONLY);
  ASSERT_GE(devNull, 0);
  const std::string bytes = std::string("5\x1b") + "x" + "\x1b[D" + "\r" + "\x1b";
  ASSERT_EQ(write(in[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(in[1]);
  {
    Terminal terminal(in[0], devNull);
    EXPECT_FALSE(terminal.outputIsTerminal());
    EXPECT_EQ(terminal.askCursorColor(), "") << "nothing to ask, and no key taken";
    EXPECT_EQ(terminal.rows(), 25);
    EXPECT_EQ(terminal.cols(), 80);
    for (KeyCode code : {KeyCode{'5'}, kKeyEscape, KeyCode{'x'}, kKeyLeft, kKeyEnter, kKeyEscape}) {
      SCOPED_TRACE(code);
      const InputEvent e = terminal.next();
      ASSERT_EQ(e.kind, InputEvent::Kind::kKey);
      EXPECT_EQ(e.key, code);
    }
    EXPECT_EQ(terminal.next().kind, InputEvent::Kind::kEnd);
    EXPECT_EQ(terminal.next().kind, InputEvent::Kind::kEnd);
  }
  close(in[0]);
  close(devNull);
}

TEST(PipeTerminal, ClosedOutputPipeIsLostWithoutSigpipe) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  close(out[0]);
  const int devNull = open("/dev/null", O_RDONLY);
  {
    Terminal terminal(devNull, out[1]);
    // EPIPE, not a fatal SIGPIPE: the process's own broken write is an error.
    EXPECT_EQ(lostError(terminal, "nobody reads this"), EPIPE);
  }
  close(out[1]);
  close(devNull);
}

// ---- Failure paths, in-process through a scripted SystemCalls ------------------

// Descriptors no real call may meet: the fake answers for them.
constexpr int kFakeIn = 1000;
constexpr int kFakeOut = 1001;

// One scripted result: a number of bytes (for a read: these bytes), 0 for the
// end of file, or an errno.
struct Step {
  std::string bytes;
  int error = 0;                     // non-zero: the call fails with this errno
  size_t limit = std::string::npos;  // a write takes at most this many bytes
};
Step fails(int error) { return Step{"", error}; }
Step takes(size_t limit) { return Step{"", 0, limit}; }
Step gives(std::string bytes) { return Step{std::move(bytes)}; }

class ScriptedCalls : public SystemCalls {
 public:
  std::deque<Step> reads;   // once used up: the end of file
  std::deque<Step> writes;  // once used up: everything is taken
  std::deque<int> pollErrors;
  bool inputIsTerminal = false;
  bool outputIsTerminal = false;
  int setModesError = 0;
  std::string written;
  int writeCalls = 0;
  int outputPolls = 0;
  int modeChanges = 0;

  ssize_t read(int fd, void* buffer, size_t size) override {
    EXPECT_EQ(fd, kFakeIn);
    if (reads.empty()) return 0;
    const Step step = reads.front();
    reads.pop_front();
    if (step.error != 0) return failWith(step.error);
    const size_t n = std::min(size, step.bytes.size());
    std::memcpy(buffer, step.bytes.data(), n);
    return static_cast<ssize_t>(n);
  }
  ssize_t write(int fd, const void* data, size_t size) override {
    EXPECT_EQ(fd, kFakeOut);
    ++writeCalls;
    Step step;
    if (!writes.empty()) {
      step = writes.front();
      writes.pop_front();
    }
    if (step.error != 0) return failWith(step.error);
    const size_t n = std::min(size, step.limit);
    written.append(static_cast<const char*>(data), n);
    return static_cast<ssize_t>(n);
  }
  int poll(pollfd* fds, nfds_t count, int) override {
    if (!pollErrors.empty()) {
      const int error = pollErrors.front();
      pollErrors.pop_front();
      return failWith(error);
    }
    for (nfds_t i = 0; i < count; ++i) fds[i].revents = 0;
    if (fds[0].fd == kFakeOut) {
      ++outputPolls;
      fds[0].revents = POLLOUT;
    } else {
      fds[0].revents = reads.empty() ? POLLHUP : POLLIN;
    }
    return 1;
  }
  bool isTerminal(int fd) override { return fd == kFakeIn ? inputIsTerminal : outputIsTerminal; }
  termios modes = cookedModes();  // as the last successful setModes left them

  static termios cookedModes() {
    termios cooked{};
    cooked.c_lflag = ICANON | ECHO | ISIG;
    cooked.c_iflag = ICRNL;
    return cooked;
  }
  int getModes(int, termios* out) override {
    *out = modes;
    return 0;
  }
  int setModes(int, const termios* in) override {
    ++modeChanges;
    if (setModesError == 0) modes = *in;
    return setModesError != 0 ? failWith(setModesError) : 0;
  }
  int windowSize(int, winsize*) override { return failWith(ENOTTY); }

 private:
  static int failWith(int error) {
    errno = error;
    return -1;
  }
};

struct WriteCase {
  const char* name;
  std::vector<Step> script;
  const char* shown;  // what reaches the output of "hello, world" then "again"
  int calls;
  int lost = 0;  // the error the first lost write throws (OutputLost), 0: none
};

TEST(TerminalFailurePaths, WritesRetryOrDropForGood) {
  const WriteCase cases[] = {
      {"everything at once", {}, "hello, worldagain", 2},
      {"short writes", {takes(3), takes(1), takes(4)}, "hello, worldagain", 5},
      {"interrupted", {fails(EINTR), fails(EINTR)}, "hello, worldagain", 4},
      {"would block, then the output is ready", {fails(EAGAIN), takes(5)}, "hello, worldagain", 4},
      {"hang-up (EIO): lost, never tried again", {takes(5), fails(EIO)}, "hello", 2, EIO},
      {"closed pipe (EPIPE)", {fails(EPIPE)}, "", 1, EPIPE},
      {"full disk (ENOSPC)", {takes(2), fails(ENOSPC)}, "he", 2, ENOSPC},
      {"closed descriptor (EBADF)", {fails(EBADF)}, "", 1, EBADF},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCalls calls;
    calls.writes.assign(c.script.begin(), c.script.end());
    {
      Terminal terminal(kFakeIn, kFakeOut, "", Charset::utf8(), calls);
      EXPECT_EQ(lostError(terminal, "hello, world"), c.lost);
      EXPECT_EQ(lostError(terminal, "again"), c.lost);
      EXPECT_EQ(calls.written, c.shown);
      EXPECT_EQ(calls.writeCalls, c.calls);
      const int expectedPolls = c.script.empty() || c.script[0].error != EAGAIN ? 0 : 1;
      EXPECT_EQ(calls.outputPolls, expectedPolls);
    }
  }
}

struct ReadCase {
  const char* name;
  std::vector<Step> script;
  std::vector<int> pollErrors;
  std::vector<KeyCode> keys;  // then the end, as often as asked
};

TEST(TerminalFailurePaths, ReadsRetryOrEnd) {
  const ReadCase cases[] = {
      {"keys, then the end of file", {gives("12")}, {}, {'1', '2'}},
      {"interrupted read", {fails(EINTR), gives("5")}, {}, {'5'}},
      {"nothing there yet (EAGAIN)", {fails(EAGAIN), gives("5")}, {}, {'5'}},
      {"interrupted poll", {gives("5")}, {EINTR, EINTR}, {'5'}},
      {"hang-up (EIO) after a key", {gives("7"), fails(EIO), gives("8")}, {}, {'7'}},
      {"a lone ESC before the end is Escape", {gives("\x1b")}, {}, {kKeyEscape}},
      {"poll fails for good", {gives("5")}, {EBADF}, {}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCalls calls;
    calls.reads.assign(c.script.begin(), c.script.end());
    calls.pollErrors.assign(c.pollErrors.begin(), c.pollErrors.end());
    Terminal terminal(kFakeIn, kFakeOut, "", Charset::utf8(), calls);
    for (KeyCode key : c.keys) {
      const InputEvent e = terminal.next();
      ASSERT_EQ(e.kind, InputEvent::Kind::kKey);
      EXPECT_EQ(e.key, key);
    }
    EXPECT_EQ(terminal.next().kind, InputEvent::Kind::kEnd);
    EXPECT_EQ(terminal.next().kind, InputEvent::Kind::kEnd);
  }
}

TEST(TerminalFailurePaths, RefusedRawModeThrowsAndLeavesNothingBehind) {
  ScriptedCalls calls;
  calls.inputIsTerminal = true;
  calls.outputIsTerminal = true;
  calls.setModesError = EIO;
  EXPECT_THROW(Terminal(kFakeIn, kFakeOut, "bye", Charset::utf8(), calls), std::system_error);
  EXPECT_EQ(calls.modeChanges, 1);  // only the attempt: nothing to give back
  EXPECT_EQ(calls.written, "");
  // The guard went with it: another terminal can be taken.
  calls.setModesError = 0;
  { Terminal terminal(kFakeIn, kFakeOut, "bye", Charset::utf8(), calls); }
  EXPECT_EQ(calls.modeChanges, 3);  // raw mode, then the saved modes back
  EXPECT_EQ(calls.written, "bye");
}

TEST(TerminalFailurePaths, ModesSetByAnotherProgramAreTakenBackBeforeTheNextKey) {
  ScriptedCalls calls;
  calls.inputIsTerminal = true;
  calls.reads.push_back(gives("1"));
  calls.reads.push_back(gives("2"));
  Terminal terminal(kFakeIn, kFakeOut, "", Charset::utf8(), calls);
  const termios raw = calls.modes;
  EXPECT_EQ(raw.c_lflag & ICANON, 0u);
  const InputEvent first = terminal.next();
  ASSERT_EQ(first.kind, InputEvent::Kind::kKey);  // modes were ours: no repaint
  EXPECT_EQ(first.key, '1');
  // A shell sets line mode while the program is not looking.
  calls.modes = ScriptedCalls::cookedModes();
  EXPECT_EQ(terminal.next().kind, InputEvent::Kind::kResize);  // a full repaint
  EXPECT_EQ(calls.modes.c_lflag, raw.c_lflag);
  EXPECT_EQ(calls.modes.c_iflag, raw.c_iflag);
  const InputEvent second = terminal.next();
  ASSERT_EQ(second.kind, InputEvent::Kind::kKey);
  EXPECT_EQ(second.key, '2');
}

// ---- Endings in a child process -----------------------------------------------------

enum class Ending {
  kSigterm,
  kSegvWithPreviousHandler,
  kSegv,
  kUncaughtException,
  kExit,
  kSigint,
  kSigtermAfterNewRestoreBytes,
};

void previousSegvHandler(int, siginfo_t*, void*) {
  const char text[] = "previous handler ran";
  [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, text, sizeof text - 1);
  _exit(42);
}

[[noreturn]] void runChild(int slave, Ending ending) {
  dup2(slave, STDOUT_FILENO);
  const int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, STDERR_FILENO);  // the terminate handler's message
  if (ending == Ending::kSegvWithPreviousHandler) {
    struct sigaction action = {};
    action.sa_sigaction = previousSegvHandler;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, nullptr);
  }
  Terminal terminal(slave, STDOUT_FILENO);  // none of the endings destroys it
  switch (ending) {
    case Ending::kSigterm:
      raise(SIGTERM);
      break;
    case Ending::kSigtermAfterNewRestoreBytes:
      terminal.setRestoreBytes("\x1b[0m\x1b[?25h\x1b]12;rgb:1/2/3\x07");
      raise(SIGTERM);
      break;
    case Ending::kSegvWithPreviousHandler:
    case Ending::kSegv:
      raise(SIGSEGV);
      break;
    case Ending::kUncaughtException:
      // Outside the test body's own try: an exception leaving a thread terminates.
      std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
      break;
    case Ending::kExit:
      std::exit(3);
    case Ending::kSigint:
      kill(getpid(), SIGINT);
      break;
  }
  _exit(99);  // not reached when the ending works
}

struct EndingCase {
  const char* name;
  Ending ending;
  bool bySignal;
  int code;  // the signal, or the exit status
  const char* output;
};

TEST_F(PtyTest, EveryEndingGivesTheTerminalBack) {
  const EndingCase cases[] = {
      {"SIGTERM", Ending::kSigterm, true, SIGTERM, "\x1b[0m\x1b[?25h"},
      {"SIGINT from outside", Ending::kSigint, true, SIGINT, "\x1b[0m\x1b[?25h"},
      {"SIGSEGV chains to the previous handler", Ending::kSegvWithPreviousHandler, false, 42,
       "\x1b[0m\x1b[?25hprevious handler ran"},
#ifdef __SANITIZE_ADDRESS__
      // The sanitizer's own SIGSEGV handler still reports and exits with 1.
      {"SIGSEGV with the sanitizer's handler", Ending::kSegv, false, 1, "\x1b[0m\x1b[?25h"},
#else
      {"SIGSEGV", Ending::kSegv, true, SIGSEGV, "\x1b[0m\x1b[?25h"},
#endif
      {"uncaught exception", Ending::kUncaughtException, true, SIGABRT, "\x1b[0m\x1b[?25h"},
      {"exit()", Ending::kExit, false, 3, "\x1b[0m\x1b[?25h"},
      {"SIGTERM after the restore bytes changed", Ending::kSigtermAfterNewRestoreBytes, true,
       SIGTERM, "\x1b[0m\x1b[?25h\x1b]12;rgb:1/2/3\x07"},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The child's exit() flushes its copy of this process's stdio buffers into
    // the terminal; nothing may be waiting in them.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) runChild(slave_, c.ending);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.bySignal) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.code);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), c.code);
    }
    EXPECT_TRUE(sameModes(now(), before_));
    EXPECT_EQ(drain(master_), c.output);
  }
}

// ---- Job control: a program stopped and continued by a small shell ------------------

// What the program reports over a pipe for each event it reads (kind -1: ready).
struct Report {
  int kind = 0;
  int key = 0;
  int rows = 0;
  int cols = 0;
};
constexpr int kReady = -1;

// Reads exactly size bytes; false when nothing comes (a hang guard, not a timing test).
bool readFully(int fd, void* data, size_t size) {
  char* out = static_cast<char*>(data);
  while (size > 0) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return false;
    const ssize_t n = read(fd, out, size);
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void send(int fd, const void* data, size_t size) {
  [[maybe_unused]] ssize_t n = write(fd, data, size);
}

// The job: its own process group; reports every event until the key 'q'.
[[noreturn]] void runJob(int slave, int goFd, int reportFd) {
  setpgid(0, 0);
  char go = 0;
  if (read(goFd, &go, 1) != 1) _exit(98);  // the shell has given it the terminal
  {
    Terminal terminal(slave, slave);
    const Report ready{kReady, 0, 0, 0};
    send(reportFd, &ready, sizeof ready);
    for (;;) {
      const InputEvent e = terminal.next();
      const Report r{static_cast<int>(e.kind), e.key, e.rows, e.cols};
      send(reportFd, &r, sizeof r);
      if (e.kind == InputEvent::Kind::kEnd || (e.kind == InputEvent::Kind::kKey && e.key == 'q')) {
        break;
      }
    }
  }
  _exit(0);
}

// An interactive shell in miniature: a session on the pty, the job in the
// foreground, and on command 'w' (wait for a stop or the exit), 'b' (take the
// terminal back) or 'f' (give it to the job) one int reply.
[[noreturn]] void runShell(int slave, int commandFd, int replyFd, int reportFd) {
  if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(97);
  int go[2];
  if (pipe(go) != 0) _exit(96);
  const pid_t job = fork();
  if (job < 0) _exit(95);
  if (job == 0) {
    close(go[1]);
    runJob(slave, go[0], reportFd);
  }
  setpgid(job, job);
  signal(SIGTTOU, SIG_IGN);  // as shells do, to hand the terminal around
  if (tcsetpgrp(slave, job) != 0) _exit(94);
  send(replyFd, &job, sizeof job);
  send(go[1], "g", 1);
  char command = 0;
  while (read(commandFd, &command, 1) == 1) {
    int reply = -1;
    if (command == 'w') waitpid(job, &reply, WUNTRACED);
    if (command == 'b') reply = tcsetpgrp(slave, getpgrp());
    if (command == 'f') reply = tcsetpgrp(slave, job);
    send(replyFd, &reply, sizeof reply);
  }
  _exit(0);
}

class JobControlTest : public PtyTest {
 protected:
  void SetUp() override {
    PtyTest::SetUp();
    ASSERT_EQ(pipe(commands_.data()), 0);
    ASSERT_EQ(pipe(replies_.data()), 0);
    ASSERT_EQ(pipe(reports_.data()), 0);
    shell_ = fork();
    ASSERT_GE(shell_, 0);
    if (shell_ == 0) runShell(slave_, commands_[0], replies_[1], reports_[1]);
    ASSERT_TRUE(readFully(replies_[0], &job_, sizeof job_)) << "the shell did not start";
    ASSERT_EQ(nextReport().kind, kReady);
    raw_ = now();
    ASSERT_FALSE(sameModes(raw_, before_));
  }
  void TearDown() override {
    if (job_ > 0) kill(job_, SIGKILL);  // a test that failed half-way
    if (shell_ > 0) {
      kill(shell_, SIGKILL);
      waitpid(shell_, nullptr, 0);
    }
    for (const auto* fds : {&commands_, &replies_, &reports_}) {
      for (int fd : *fds) {
        if (fd >= 0) close(fd);
      }
    }
    PtyTest::TearDown();
  }
  int shell(char command) {
    send(commands_[1], &command, 1);
    int reply = -1;
    EXPECT_TRUE(readFully(replies_[0], &reply, sizeof reply)) << "no reply to " << command;
    return reply;
  }
  // Waits until the job has stopped, and checks the signal it stopped with.
  void expectStopped(int sig) {
    const int status = shell('w');
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    EXPECT_EQ(WSTOPSIG(status), sig);
  }
  Report nextReport() {
    Report r;
    r.kind = -2;
    EXPECT_TRUE(readFully(reports_[0], &r, sizeof r)) << "the job reported nothing";
    return r;
  }
  void expectRepaint() {
    const Report r = nextReport();
    EXPECT_EQ(r.kind, static_cast<int>(InputEvent::Kind::kResize));
    EXPECT_EQ(r.rows, 25);
    EXPECT_EQ(r.cols, 80);
  }
  void expectKeyReport(int key) {
    const Report r = nextReport();
    EXPECT_EQ(r.kind, static_cast<int>(InputEvent::Kind::kKey));
    EXPECT_EQ(r.key, key);
  }
  // Ends the job with 'q' and checks the terminal is given back at its end.
  void endJob() {
    writeAll(master_, "q");
    expectKeyReport('q');
    const int status = shell('w');
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    job_ = -1;
    EXPECT_TRUE(sameModes(now(), before_));
  }

  std::array<int, 2> commands_ = {-1, -1};
  std::array<int, 2> replies_ = {-1, -1};
  std::array<int, 2> reports_ = {-1, -1};
  pid_t shell_ = -1;
  pid_t job_ = -1;
  termios raw_{};
};

TEST_F(JobControlTest, StopFromOutsideGivesTheTerminalBackUntilContinued) {
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(strsignal(sig));
    ASSERT_EQ(kill(job_, sig), 0);
    expectStopped(sig);
    EXPECT_TRUE(sameModes(now(), before_)) << "still raw while stopped";
    EXPECT_EQ(drain(master_), "\x1b[0m\x1b[?25h");
    // Typed while stopped: echoed by the cooked terminal, and kept for later.
    writeAll(master_, "7");
    EXPECT_EQ(drain(master_), "7");
    ASSERT_EQ(kill(job_, SIGCONT), 0);
    expectRepaint();
    EXPECT_TRUE(sameModes(now(), raw_));
    expectKeyReport('7');
  }
  endJob();
}

// The state letter of /proc/<pid>/stat ('T': stopped).
char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

// Stops and continues back to back, from outside: whatever order the job's
// handlers see them in, the last continue leaves it running, with its terminal.
TEST_F(JobControlTest, AfterAStormOfStopsAndContinuesTheJobRunsOn) {
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 25; ++i) {
      ASSERT_EQ(kill(job_, SIGTSTP), 0);
      ASSERT_EQ(kill(job_, SIGCONT), 0);
    }
    drain(master_, 0);  // what each stop gives back, so that the pty never fills
  }
  writeAll(master_, "q");
  for (;;) {
    const Report r = nextReport();
    ASSERT_NE(r.kind, -2) << "the job was left stopped (" << processState(job_) << ")";
    if (r.kind == static_cast<int>(InputEvent::Kind::kKey)) {
      EXPECT_EQ(r.key, 'q');
      break;
    }
    EXPECT_EQ(r.kind, static_cast<int>(InputEvent::Kind::kResize));
  }
  const int status = shell('w');
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  job_ = -1;
  EXPECT_TRUE(sameModes(now(), before_));
}

TEST_F(JobControlTest, ContinuedInTheBackgroundLeavesTheTerminalToTheShell) {
  ASSERT_EQ(kill(job_, SIGTSTP), 0);
  expectStopped(SIGTSTP);
  EXPECT_EQ(drain(master_), "\x1b[0m\x1b[?25h");
  ASSERT_EQ(shell('b'), 0);
  ASSERT_EQ(kill(job_, SIGCONT), 0);  // "bg"
  // A line for the shell: the job, waiting for a key in the background, tries to
  // read it and is stopped by the terminal, without touching its modes or screen.
  writeAll(master_, "8\n");
  EXPECT_EQ(drain(master_), "8\r\n");
  expectStopped(SIGTTIN);
  EXPECT_TRUE(sameModes(now(), before_));
  EXPECT_EQ(drain(master_, 50), "");
  ASSERT_EQ(shell('f'), 0);
  ASSERT_EQ(kill(job_, SIGCONT), 0);  // "fg"
  expectRepaint();
  EXPECT_TRUE(sameModes(now(), raw_));
  expectKeyReport('8');  // the shell never read the line
  expectKeyReport('\n');
  endJob();
}

}  // namespace
}  // namespace dulk
