/*
 * Runs a program on a pseudo-terminal and keeps a libvterm screen of what it draws, so that tests
 * can type keys and look at cells, cursor, pen and terminal modes. Bytes from the master are
 * appended to output and pending; feedPending hands pending to the emulator, whose own replies go
 * back through writeAll. Nothing runs in the background: the screen moves on only while a test
 * types or waits. reap notes the exit status and the final modes, so terminalRestored can succeed
 * only after such a call has seen the program end.
 */
#include "pty_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "tests/screen/pc_colour.h"
#include "tests/screen/utf8.h"
#include "tests/support/program_under_test.h"

extern char** environ;

namespace dulk::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr Millis kEscapePause{60};  // longer than the program's 40 ms Escape timeout
constexpr Millis kKeyGap{2};
// Limits the last read in reap: a process that the program started may still hold the slave open,
// and then the end of file does not come.
constexpr Millis kDrainAfterExit{500};

// Makes control bytes readable in failure messages: Escape becomes \e and a carriage return \x0d.
// Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole.
std::string printable(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 0x1b) {
      out += "\\e";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int colorNumber(const VTermColor& color, bool foreground) {
  // Tested first, because libvterm marks a default colour with a flag beside its indexed or RGB
  // form, so the tests below could match it too.
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) {
    return kDefaultColor;
  }
  if (VTERM_COLOR_IS_INDEXED(&color)) return test::pcFromAnsi(color.indexed.idx);
  return kRgbColor;
}

// Packs the parts as 0xRRGGBB, so 255, 128, 0 gives 0xFF8000. The -1 for other colours lies
// outside that range.
int rgbOf(const VTermColor& color) {
  if (!VTERM_COLOR_IS_RGB(&color)) return -1;
  return (color.rgb.red << 16) | (color.rgb.green << 8) | color.rgb.blue;
}

std::string rtrim(std::string_view s) {
  size_t end = s.find_last_not_of(' ');
  return std::string(end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1));
}

std::string envName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Copies the test process's environment without its terminal and locale settings, so that results
// do not depend on where the tests run. Names given in extra are left out of the copy as well, so
// an inherited value cannot stand beside the one a test asked for.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> overridden = {"TERM", "COLORTERM", "LINES",   "COLUMNS",
                                         "LANG", "LC_ALL",    "LC_CTYPE"};
  for (const auto& e : extra) overridden.push_back(envName(e));
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (std::find(overridden.begin(), overridden.end(), envName(entry)) == overridden.end()) {
      env.push_back(entry);
    }
  }
  // The emulator is an xterm that takes UTF-8, unless extra says otherwise.
  for (const char* fallback : {"TERM=xterm-256color", "LANG=C.UTF-8"}) {
    // Only the names are compared: an LC_ALL in extra does not hold back the LANG fallback, but
    // any TERM entry holds back the TERM one.
    const auto given = [&](const std::string& e) { return envName(e) == envName(fallback); };
    if (std::none_of(extra.begin(), extra.end(), given)) env.push_back(fallback);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers lead into the given strings, which must stay alive and unchanged until execve has
// used them. The null at the end is how execve finds the length.
std::vector<char*> cStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

int msUntil(Clock::time_point deadline) {
  // Rounded up, so that 0.4 ms left becomes 1 and poll does not spin on 0. The clamp turns a
  // passed deadline into 0, since poll takes a negative timeout as no limit; a wait above 60 s is
  // continued by the caller's loop.
  auto left = std::chrono::ceil<Millis>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const CursorPos& pos) {
  return os << "(row " << pos.row << ", col " << pos.col << ")";
}

std::ostream& operator<<(std::ostream& os, const ExitStatus& status) {
  if (!status.finished) return os << "still running";
  if (status.signalled) return os << "killed by signal " << status.code;
  return os << "exit status " << status.code;
}

// Compares the modes in three steps: flags with a name, the remaining bits of each flag word, then
// the listed control characters. An empty result means that none of these differ.
std::vector<std::string> TermiosChange::differences() const {
  struct Flag {
    const char* name;
    tcflag_t termios::*field;
    tcflag_t bit;
  };
  static const Flag kFlags[] = {
      {"IGNBRK", &termios::c_iflag, IGNBRK},   {"BRKINT", &termios::c_iflag, BRKINT},
      {"IGNPAR", &termios::c_iflag, IGNPAR},   {"PARMRK", &termios::c_iflag, PARMRK},
      {"INPCK", &termios::c_iflag, INPCK},     {"ISTRIP", &termios::c_iflag, ISTRIP},
      {"INLCR", &termios::c_iflag, INLCR},     {"IGNCR", &termios::c_iflag, IGNCR},
      {"ICRNL", &termios::c_iflag, ICRNL},     {"IXON", &termios::c_iflag, IXON},
      {"IXANY", &termios::c_iflag, IXANY},     {"IXOFF", &termios::c_iflag, IXOFF},
      {"IMAXBEL", &termios::c_iflag, IMAXBEL}, {"IUTF8", &termios::c_iflag, IUTF8},
      {"OPOST", &termios::c_oflag, OPOST},     {"ONLCR", &termios::c_oflag, ONLCR},
      {"OCRNL", &termios::c_oflag, OCRNL},     {"ONOCR", &termios::c_oflag, ONOCR},
      {"ONLRET", &termios::c_oflag, ONLRET},   {"ISIG", &termios::c_lflag, ISIG},
      {"ICANON", &termios::c_lflag, ICANON},   {"ECHO", &termios::c_lflag, ECHO},
      {"ECHOE", &termios::c_lflag, ECHOE},     {"ECHOK", &termios::c_lflag, ECHOK},
      {"ECHONL", &termios::c_lflag, ECHONL},   {"NOFLSH", &termios::c_lflag, NOFLSH},
      {"TOSTOP", &termios::c_lflag, TOSTOP},   {"ECHOCTL", &termios::c_lflag, ECHOCTL},
      {"ECHOKE", &termios::c_lflag, ECHOKE},   {"IEXTEN", &termios::c_lflag, IEXTEN},
  };
  std::vector<std::string> out;
  auto onOff = [](bool on) { return on ? "on" : "off"; };
  tcflag_t named[3] = {};  // bits of c_iflag, c_oflag, c_lflag covered above
  for (const auto& f : kFlags) {
    bool was = (before.*f.field & f.bit) != 0;
    bool now = (after.*f.field & f.bit) != 0;
    if (was != now) {
      out.push_back(std::string(f.name) + ": was " + onOff(was) + ", now " + onOff(now));
    }
    // Noted for unchanged flags too, so that rest reports only bits that have no name in the
    // table.
    named[f.field == &termios::c_iflag ? 0 : f.field == &termios::c_oflag ? 1 : 2] |= f.bit;
  }
  // The mask only decides whether a line is written; the line shows the whole words, named bits
  // included.
  auto rest = [&](const char* name, tcflag_t was, tcflag_t now, tcflag_t mask) {
    if ((was & ~mask) != (now & ~mask)) {
      std::ostringstream s;
      s << name << ": was 0x" << std::hex << was << ", now 0x" << now;
      out.push_back(s.str());
    }
  };
  rest("c_iflag", before.c_iflag, after.c_iflag, named[0]);
  rest("c_oflag", before.c_oflag, after.c_oflag, named[1]);
  rest("c_lflag", before.c_lflag, after.c_lflag, named[2]);
  // No c_cflag bit has a name above, so the mask is 0 and the whole word counts.
  rest("c_cflag", before.c_cflag, after.c_cflag, 0);
  struct Cc {
    const char* name;
    int index;
  };
  static const Cc kCcs[] = {
      {"VMIN", VMIN},   {"VTIME", VTIME}, {"VINTR", VINTR},   {"VQUIT", VQUIT}, {"VERASE", VERASE},
      {"VKILL", VKILL}, {"VEOF", VEOF},   {"VSTART", VSTART}, {"VSTOP", VSTOP}, {"VSUSP", VSUSP}};
  for (const auto& cc : kCcs) {
    if (before.c_cc[cc.index] != after.c_cc[cc.index]) {
      out.push_back(std::string(cc.name) + ": was " + std::to_string(before.c_cc[cc.index]) +
                    ", now " + std::to_string(after.c_cc[cc.index]));
    }
  }
  return out;
}

// One program run: it owns the master, the pidfd, the child and the emulator. screen and state
// belong to vt and go with it. masterEof and reaped are separate ends, since a program can be gone
// while its output is still unread; pumpUntil gives up early only when both are set.
struct Session::Impl {
  int master = -1;
  // Becomes readable when the child ends, so that one poll can wait for output and exit together.
  int pidfd = -1;
  pid_t pid = -1;
  bool masterEof = false;
  bool reaped = false;
  ExitStatus status;
  // before is read from the slave ahead of the fork, after from the master in reap.
  TermiosChange modes;
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  bool cursorVisible = true;
  TerminalCharset charset = TerminalCharset::kUtf8;
  std::string output;          // every byte the program wrote
  std::string pending;         // read but not yet given to the emulator
  std::string cursorColor;     // the answer to OSC 12 ; ?, empty: none
  size_t queriesSeenUpTo = 0;  // output before this was searched for the query

  Impl(const std::string& exe, const std::vector<std::string>& args,
       const std::vector<std::string>& env, TerminalCharset terminalCharset);
  void show(std::string_view bytes);
  ~Impl();

  static void onOutput(const char* bytes, size_t len, void* user);
  static int onTermProp(VTermProp prop, VTermValue* val, void* user);

  void writeAll(std::string_view bytes);
  void readAvailable();
  void answerQueries();
  void reap();
  bool feedPending(const std::function<bool()>* condition);
  bool pumpUntil(Clock::time_point deadline, const std::function<bool()>* condition);
};

Session::Impl::Impl(const std::string& exe, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, TerminalCharset terminalCharset)
    : charset(terminalCharset) {
  vt = vterm_new(kRows, kCols);
  vterm_set_utf8(vt, 1);
  screen = vterm_obtain_screen(vt);
  state = vterm_obtain_state(vt);
  // Static because libvterm keeps a pointer to the table, which must outlive the emulator.
  static const VTermScreenCallbacks kCallbacks = [] {
    VTermScreenCallbacks cb{};
    cb.settermprop = &Impl::onTermProp;
    return cb;
  }();
  // libvterm keeps this pointer as well, so an Impl must stay at its address; Session holds it
  // through a unique_ptr.
  vterm_screen_set_callbacks(screen, &kCallbacks, this);
  // Comes after the callbacks are set, so that the properties it resets are reported to
  // onTermProp.
  vterm_screen_reset(screen, 1);
  vterm_output_set_callback(vt, &Impl::onOutput, this);

  std::vector<std::string> argStrings = {exe};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings = childEnvironment(env);
  // Both arrays are ready before the fork, which leaves the child no strings to build ahead of
  // execve.
  std::vector<char*> argv = cStrings(argStrings);
  std::vector<char*> envp = cStrings(envStrings);

  winsize size{};
  size.ws_row = kRows;
  size.ws_col = kCols;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    // With both ends marked as reached, a later wait skips its poll loop instead of running to its
    // timeout.
    masterEof = reaped = true;
    return;
  }
  // Read before the fork, while the program cannot have changed anything yet.
  tcgetattr(slave, &modes.before);
  pid = fork();
  if (pid == 0) {
    // Starts a new session with the slave as its controlling terminal and as descriptors 0 to 2.
    login_tty(slave);
    // The parent marks the master close-on-exec only after the fork, so the child's copy is closed
    // here, with whatever else the test process had open.
    close_range(3, ~0U, 0);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve failed. The text goes to the terminal and so appears in the screen
    // dump.
    const char msg[] = "exec failed\r\n";
    (void)!write(2, msg, sizeof msg - 1);
    // _exit leaves out the exit handlers and unflushed stdio buffers copied from the test process.
    _exit(127);
  }
  // The parent must not keep the slave: while any descriptor for it is open, reading the master
  // does not end with EIO and masterEof would never be set.
  close(slave);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    masterEof = reaped = true;
    return;
  }
  // Non-blocking mode lets readAvailable stop when nothing is left, and lets writeAll turn to
  // reading when the terminal takes no more input.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

Session::Impl::~Impl() {
  // Ends a program that a failed test left running. The check on pid matters, because kill with -1
  // would signal every process it may reach.
  if (pid > 0 && !reaped) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (pidfd >= 0) close(pidfd);
  if (master >= 0) close(master);
  vterm_free(vt);
}

void Session::Impl::onOutput(const char* bytes, size_t len, void* user) {
  // The emulator's answers (cursor position reports and the like) go back to
  // the program as if the terminal had typed them.
  static_cast<Impl*>(user)->writeAll(std::string_view(bytes, len));
}

int Session::Impl::onTermProp(VTermProp prop, VTermValue* val, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Impl*>(user)->cursorVisible = val->boolean;
  // Accepts every property, also those not recorded here; on 0 libvterm would not apply the
  // change.
  return 1;
}

void Session::Impl::writeAll(std::string_view bytes) {
  // One deadline for the whole call, however many partial writes it takes.
  auto deadline = Clock::now() + kDefaultTimeout;
  while (!bytes.empty()) {
    ssize_t n = write(master, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && Clock::now() < deadline) {
      // The program is not reading: keep its output flowing while we wait.
      pollfd fd{master, POLLOUT | POLLIN, 0};
      poll(&fd, 1, msUntil(deadline));
      readAvailable();
      continue;
    }
    ADD_FAILURE() << "could not type " << printable(bytes) << ": "
                  << (n < 0 ? std::strerror(errno) : "short write");
    return;
  }
}

void Session::Impl::readAvailable() {
  char buf[65536];
  while (!masterEof) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      output.append(buf, static_cast<size_t>(n));
      pending.append(buf, static_cast<size_t>(n));
      answerQueries();
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      masterEof = true;  // EIO: every slave fd is closed
    }
  }
}

// A terminal answers as soon as it reads the question, before it shows
// anything after it.
void Session::Impl::answerQueries() {
  // A query counts once its question mark is there, whatever ends the sequence. The search resumes
  // five bytes before the end of output, at 95 after 100 bytes: one byte less than a query, so a
  // split one is found and a whole one is not counted twice.
  static constexpr std::string_view kQuery = "\x1b]12;?";
  int queries = 0;
  for (size_t at = output.find(kQuery, queriesSeenUpTo); at != std::string::npos;
       at = output.find(kQuery, at + 1)) {
    ++queries;
  }
  // A query split between two reads is found next time. Set before answering:
  // writing may read more output.
  queriesSeenUpTo = output.size() < kQuery.size() ? 0 : output.size() - kQuery.size() + 1;
  // Queries passed over without a colour are not answered later, so a test has to set the colour
  // before the program asks.
  if (cursorColor.empty()) return;
  for (int i = 0; i < queries; ++i) writeAll("\x1b]12;" + cursorColor + "\x1b\\");
}

void Session::Impl::reap() {
  if (reaped) return;
  int st = 0;
  pid_t r = waitpid(pid, &st, WNOHANG);
  // 0 means that the program still runs; the next round of pumpUntil asks again.
  if (r != pid) return;
  reaped = true;
  tcgetattr(master, &modes.after);  // on Linux the master reports the slave's modes
  if (WIFSIGNALED(st)) {
    status = {true, true, WTERMSIG(st)};
  } else {
    status = ExitStatus::exited(WEXITSTATUS(st));
  }
  // What the program wrote before it ended is still in the pty: take it all.
  auto deadline = Clock::now() + kDrainAfterExit;
  // Normally ends with EIO on the master; the deadline covers a slave that stays open elsewhere.
  while (!masterEof && Clock::now() < deadline) {
    pollfd fd{master, POLLIN, 0};
    poll(&fd, 1, msUntil(deadline));
    readAvailable();
  }
}

// Cuts the pending bytes before each Escape and tests the condition after each piece, so that text
// drawn and erased within one read can still be seen. For "\e[9;1HFLASH\e[9;1H\e[K" the first
// piece ends after FLASH, where a wait for that word succeeds. The rest then stays in pending and
// the screen stands as the condition found it.
bool Session::Impl::feedPending(const std::function<bool()>* condition) {
  size_t start = 0;
  while (start < pending.size()) {
    // Searched from start + 1, because the Escape at start opens this piece and does not end it.
    size_t end = pending.find('\x1b', start + 1);
    if (end == std::string::npos) end = pending.size();
    show(std::string_view(pending).substr(start, end - start));
    start = end;
    if (condition != nullptr && (*condition)()) {
      pending.erase(0, start);
      return true;
    }
  }
  pending.clear();
  return false;
}

// Gives the bytes to the emulator, which takes UTF-8: a Latin-1 terminal's
// characters are the code points U+0000 to U+00FF.
void Session::Impl::show(std::string_view bytes) {
  if (charset == TerminalCharset::kUtf8) {
    vterm_input_write(vt, bytes.data(), bytes.size());
    return;
  }
  // Each byte is one character here: 0xE9 goes to the emulator as C3 A9.
  std::string utf8;
  for (unsigned char c : bytes) test::appendUtf8(utf8, c);
  vterm_input_write(vt, utf8.data(), utf8.size());
}

// Reads and shows the program's output until the condition holds (true), the
// deadline passes or the program has ended and its output is all shown (false).
bool Session::Impl::pumpUntil(Clock::time_point deadline, const std::function<bool()>* condition) {
  if (feedPending(condition)) return true;
  // feedPending tests the condition only after showing a piece, so with nothing pending a
  // condition that holds already is found here.
  if (condition != nullptr && (*condition)()) return true;
  while (!(reaped && masterEof)) {
    int timeout = msUntil(deadline);
    pollfd fds[2];
    nfds_t n = 0;
    if (!masterEof) fds[n++] = {master, POLLIN, 0};
    if (!reaped) {
      // Without a pidfd, look for the end every 10 ms.
      if (pidfd >= 0) {
        fds[n++] = {pidfd, POLLIN, 0};
      } else {
        timeout = std::min(timeout, 10);
      }
    }
    // Which descriptor is ready does not matter: readAvailable and reap both return without
    // blocking when there is nothing for them.
    int ready = poll(fds, n, timeout);
    if (ready < 0 && errno != EINTR) return false;
    readAvailable();
    reap();
    // Comes after reap, which may have read the program's last output.
    if (feedPending(condition)) return true;
    // Checked at the end of a round, so that even a timeout of 0 looks once for new output.
    if (Clock::now() >= deadline) return false;
  }
  return false;
}

Session::Session(std::vector<std::string> args, std::vector<std::string> env,
                 TerminalCharset charset)
    : Session(::dulk::test::programUnderTest(), std::move(args), std::move(env), charset) {}

Session::Session(std::string exe, std::vector<std::string> args, std::vector<std::string> env,
                 TerminalCharset charset)
    : impl_(std::make_unique<Impl>(exe, args, env, charset)) {}

// Defined here, where Impl is complete, as the unique_ptr needs for deleting it.
Session::~Session() = default;

void Session::answerCursorColor(std::string color) { impl_->cursorColor = std::move(color); }

// Sends the bytes in one go and shows what has arrived by then, without waiting for a reaction; a
// wait has to follow before the effect is checked. Whatever is shown here passes without a test,
// so a later wait can miss a state that was already replaced.
void Session::type(std::string_view bytes) {
  impl_->writeAll(bytes);
  impl_->readAvailable();
  impl_->feedPending(nullptr);
}

void Session::resizeWindow(int rows, int cols) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  // The kernel sends SIGWINCH to the terminal's foreground process group when the size changes.
  // The emulator itself keeps kRows by kCols.
  if (ioctl(impl_->master, TIOCSWINSZ, &size) != 0) {
    ADD_FAILURE() << "TIOCSWINSZ: " << std::strerror(errno);
  }
}

void Session::typeKeys(const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    impl_->writeAll(key);
    // Pumping for the gap gives the program a chance to read each key by itself and keeps its
    // output moving.
    impl_->pumpUntil(Clock::now() + kKeyGap, nullptr);
  }
}

void Session::pressEscape() {
  impl_->writeAll("\x1b");
  // The pause outlasts the program's timeout, so that the next key is not taken as the rest of an
  // escape sequence.
  impl_->pumpUntil(Clock::now() + kEscapePause, nullptr);
}

testing::AssertionResult Session::waitUntil(const std::function<bool()>& condition,
                                            std::string_view what, Millis timeout) {
  if (impl_->pumpUntil(Clock::now() + timeout, &condition)) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "gave up waiting for " << what << " after " << timeout.count() << " ms ("
         << (impl_->reaped ? "the program ended: " : "program ") << impl_->status << ")\n"
         << screenDump();
}

testing::AssertionResult Session::waitForText(std::string_view text, Millis timeout) {
  std::string wanted(text);
  return waitUntil(
      [&] {
        // Rows are searched one at a time, so a text that wraps onto the next row is not found.
        for (int r = 1; r <= kRows; ++r) {
          if (row(r).find(wanted) != std::string::npos) return true;
        }
        return false;
      },
      "the text \"" + wanted + "\"", timeout);
}

// Blanks at the end are dropped on both sides, while those at the start count: a text with 34
// blanks before it must begin in column 35.
testing::AssertionResult Session::waitForRow(int r, std::string_view text, Millis timeout) {
  std::string wanted = rtrim(text);
  return waitUntil([&] { return rtrim(row(r)) == wanted; },
                   "row " + std::to_string(r) + " to read \"" + wanted + "\"", timeout);
}

ExitStatus Session::waitForExit(Millis timeout) {
  // Without a condition this runs until the program has ended and its output is shown, or until
  // the timeout.
  impl_->pumpUntil(Clock::now() + timeout, nullptr);
  return impl_->reaped ? impl_->status : ExitStatus{};
}

// Always covers the full width, with empty cells as blanks. A glyph may take several bytes, so an
// offset in the string equals a column only while the row is ASCII.
std::string Session::row(int r) const {
  std::string out;
  for (int c = 1; c <= kCols; ++c) out += cell(r, c).glyph;
  return out;
}

Cell Session::cell(int r, int c) const {
  VTermScreenCell raw{};
  vterm_screen_get_cell(impl_->screen, VTermPos{r - 1, c - 1}, &raw);
  Cell out;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && raw.chars[i] != 0; ++i) {
    // libvterm puts -1 in the second cell of a double-width character. It adds nothing to the
    // glyph, so that cell reads as a blank.
    if (raw.chars[i] != static_cast<uint32_t>(-1)) test::appendUtf8(out.glyph, raw.chars[i]);
  }
  if (out.glyph.empty()) out.glyph = " ";
  out.fg = colorNumber(raw.fg, true);
  out.bg = colorNumber(raw.bg, false);
  if (out.fg == kRgbColor) out.fgRgb = rgbOf(raw.fg);
  if (out.bg == kRgbColor) out.bgRgb = rgbOf(raw.bg);
  out.blink = raw.attrs.blink != 0;
  return out;
}

CursorPos Session::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(impl_->state, &pos);
  return {pos.row + 1, pos.col + 1};
}

bool Session::cursorVisible() const { return impl_->cursorVisible; }

std::vector<std::string> Session::screen() const {
  std::vector<std::string> rows;
  for (int r = 1; r <= kRows; ++r) rows.push_back(row(r));
  return rows;
}

std::string Session::screenDump() const {
  std::ostringstream s;
  s << "screen, cursor at " << cursor() << (cursorVisible() ? " shown" : " hidden") << ":\n";
  for (int r = 1; r <= kRows; ++r) {
    char num[8];
    std::snprintf(num, sizeof num, "%2d", r);
    s << num << "|" << row(r) << "|\n";
  }
  // Enough of the raw output to show which sequence came last; shorter output is shown whole.
  size_t tail = std::min<size_t>(impl_->output.size(), 120);
  s << "last bytes written: "
    << printable(std::string_view(impl_->output).substr(impl_->output.size() - tail));
  return s.str();
}

TermiosChange Session::termiosAtExit() const { return impl_->modes; }

const std::string& Session::output() const { return impl_->output; }

// Asks the emulator's state, not a cell: the pen is what the next character would be drawn with,
// whatever stands on the screen.
bool Session::penIsDefault() const {
  VTermValue v{};
  vterm_state_get_penattr(impl_->state, VTERM_ATTR_FOREGROUND, &v);
  if (!VTERM_COLOR_IS_DEFAULT_FG(&v.color)) return false;
  vterm_state_get_penattr(impl_->state, VTERM_ATTR_BACKGROUND, &v);
  if (!VTERM_COLOR_IS_DEFAULT_BG(&v.color)) return false;
  for (VTermAttr a : {VTERM_ATTR_BOLD, VTERM_ATTR_ITALIC, VTERM_ATTR_BLINK, VTERM_ATTR_REVERSE,
                      VTERM_ATTR_STRIKE}) {
    vterm_state_get_penattr(impl_->state, a, &v);
    if (v.boolean) return false;
  }
  // Underline is a number, as libvterm knows several styles; 0 is none.
  vterm_state_get_penattr(impl_->state, VTERM_ATTR_UNDERLINE, &v);
  return v.number == 0;
}

// Gathers every difference before failing, so that one run shows them all. It needs an earlier
// wait that saw the end, because reap fills in the final modes.
testing::AssertionResult Session::terminalRestored() const {
  if (!impl_->reaped) return testing::AssertionFailure() << "the program is still running";
  std::vector<std::string> problems = impl_->modes.differences();
  if (!penIsDefault()) problems.push_back("the pen (SGR) was not reset");
  if (!cursorVisible()) problems.push_back("the cursor was left hidden");
  if (problems.empty()) return testing::AssertionSuccess();
  auto failure = testing::AssertionFailure() << "terminal not restored:\n";
  for (const auto& p : problems) failure << "  " << p << "\n";
  return failure << screenDump();
}

pid_t Session::pid() const { return impl_->pid; }

}  // namespace dulk::e2e
