// The real terminal on a pseudo-terminal (or a pipe): raw mode set and given
// back exactly, type-ahead kept, keys and the Escape timeout, window size, the
// end of input, and the restore on the ways a process can end.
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

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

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

TEST_F(PtyTest, HangUpEndsInputAndDropsOutput) {
  Terminal terminal(slave_, slave_);
  close(master_);
  master_ = -1;
  EXPECT_EQ(terminal.next().kind, InputEvent::Kind::kEnd);
  EXPECT_EQ(terminal.next().kind, InputEvent::Kind::kEnd);
  terminal.write("dropped");  // EIO: silently dropped, no hang
  terminal.write("again");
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

TEST(PipeTerminal, ClosedOutputPipeIsDroppedWithoutSigpipe) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  close(out[0]);
  const int devNull = open("/dev/null", O_RDONLY);
  {
    Terminal terminal(devNull, out[1]);
    terminal.write("nobody reads this");  // EPIPE, not a fatal SIGPIPE
  }
  close(out[1]);
  close(devNull);
}

// ---- Endings in a child process -----------------------------------------------------

enum class Ending { kSigterm, kSegvWithPreviousHandler, kSegv, kUncaughtException, kExit, kSigint };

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
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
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

}  // namespace
}  // namespace dulk
