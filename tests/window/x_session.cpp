/*
 * Runs an X server and the program under test as child processes, and acts on the program's window
 * as a separate X client. The server has to come first, since its constructor returns only once
 * the display name is known, and both the client and the program's environment need that name. The
 * client should be gone before its server, because Xlib ends the whole process when a connection
 * breaks. Requests that act on a window end in XSync, which waits for the X server but not for the
 * program, so callers must poll for the program's reaction.
 */
#include "tests/window/x_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace dulk::test {
namespace {

// Bounds both the start of Xvfb and the wait for a clipboard owner's answer.
constexpr int kStartDeadlineMs = 30000;

// Builds the null-terminated array that execve takes. The pointers lead into the strings' own
// buffers, so the vector must outlive them and stay unchanged.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Copies this process's environment with changes applied in order: "NAME=value" replaces or adds,
// a bare "NAME" removes. "DISPLAY=" therefore leaves the variable set but empty, which differs
// from "DISPLAY".
std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('='));
    // The "=" is part of the match, so that changing DISPLAY leaves a variable whose name merely
    // begins that way alone.
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

// The status of a reaped child: its exit status, or 128 + the signal.
int statusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

XvfbServer::XvfbServer(int width, int height) {
  // A plain pipe, without close-on-exec, because Xvfb must inherit the write end to report its
  // display number.
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, STDIN_FILENO);
    dup2(devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
    const std::string fd = std::to_string(fds[1]);
    // With -displayfd the server picks a free display itself, so parallel runs do not collide.
    // -noreset keeps its state when the last client leaves, and -cc 4 selects TrueColor, which
    // grab relies on for its pixels.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-cc", "4",
           "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit skips the exit handlers and buffered output copied from
    // the parent.
    _exit(127);
  }
  // With the parent's copy closed, an Xvfb that dies gives end of file at once, instead of a wait
  // until the deadline.
  close(fds[1]);
  // Xvfb writes its display number once it takes connections.
  std::string number;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartDeadlineMs);
  // The number may arrive in pieces, and only the newline shows that it is whole. Polling in
  // slices of 100 ms keeps the deadline checked.
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[32];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
  }
  display_ = ":" + number.substr(0, number.find('\n'));
}

XvfbServer::~XvfbServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

// Starts argv[0], which must be a path since execve does not search PATH, and keeps only its
// standard error. Both pipe ends close on exec; the copy dup2 makes does not, so the child holds
// the write end solely as its standard error. The argument and environment arrays are built before
// the fork, leaving the child only system calls to make.
Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = environmentWith(env);
  std::vector<char*> argp = pointers(args);
  std::vector<char*> envp = pointers(environment);
  pid_ = fork();
  if (pid_ == 0) {
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, STDIN_FILENO);
    dup2(devnull, STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  errFd_ = fds[0];
  // Lets errors() take what has arrived and return while the child still runs.
  fcntl(errFd_, F_SETFL, O_NONBLOCK);
}

// A child not yet waited for is killed and reaped, so a test that fails early leaves no process
// behind.
Child::~Child() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (errFd_ >= 0) close(errFd_);
}

// Returns everything read so far, not just the new part, so repeated calls lose nothing.
std::string Child::errors() {
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(errFd_, buffer, sizeof buffer)) > 0)
    errors_.append(buffer, static_cast<size_t>(n));
  return errors_;
}

// Gives the exit status, 128 plus the signal number for a killed child (137 for SIGKILL), or -1 if
// it is still running at the deadline. The process is asked before the clock, so a timeout of 0 is
// a single check. The status is kept because a child can be reaped only once.
int Child::wait(int timeoutMs) {
  if (reaped_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      reaped_ = true;
      status_ = statusOf(raw);
      // The rest of standard error: the pipe's other end is closed now.
      fcntl(errFd_, F_SETFL, 0);
      errors();
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    // Draining on each round matters: a child that filled the pipe would block in its write and
    // never exit.
    errors();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

struct XClient::Connection {
  Display* d = nullptr;

  // An unused keycode, now producing sym.
  KeyCode spareKeycodeFor(KeySym sym) {
    int low = 0;
    int high = 0;
    XDisplayKeycodes(d, &low, &high);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &perCode);
    KeyCode spare = 0;
    // The map holds perCode symbols for each keycode, starting at low. A code counts as spare only
    // if all of them are NoSymbol.
    for (int code = high; code >= low && spare == 0; --code) {
      bool empty = true;
      for (int i = 0; i < perCode; ++i)
        empty = empty && map[(code - low) * perCode + i] == NoSymbol;
      if (empty) spare = static_cast<KeyCode>(code);
    }
    XFree(map);
    if (spare == 0) throw std::runtime_error("no spare keycode");
    // The same symbol goes in the plain and the shifted place, so Shift makes no difference to it.
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(d, spare, 2, syms, 1);
    XSync(d, False);
    return spare;
  }
};

XClient::XClient(const std::string& display) : c_(std::make_unique<Connection>()) {
  c_->d = XOpenDisplay(display.c_str());
  if (c_->d == nullptr) throw std::runtime_error("cannot connect to the X server " + display);
}

XClient::~XClient() { XCloseDisplay(c_->d); }

// Looks through the root's direct children only, and returns 0 if none matches. A window that has
// the name but is not yet viewable does not count, so a result can be grabbed and given the focus.
uint64_t XClient::findWindow(const std::string& name) {
  Display* d = c_->d;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0) return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* windowName = nullptr;
    XWindowAttributes a;
    if (XFetchName(d, children[i], &windowName) != 0 && windowName != nullptr) {
      if (name == windowName && XGetWindowAttributes(d, children[i], &a) != 0 &&
          a.map_state == IsViewable) {
        found = children[i];
      }
      XFree(windowName);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Takes the whole window at its size of the moment, which the caller can read from the copy.
XImageCopy XClient::grab(uint64_t window) {
  XWindowAttributes a;
  if (XGetWindowAttributes(c_->d, window, &a) == 0) return {};
  return grab(window, 0, 0, a.width, a.height);
}

XImageCopy XClient::grab(uint64_t window, int x, int y, int width, int height) {
  XImageCopy image;
  XImage* ximage = XGetImage(c_->d, window, x, y, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (ximage == nullptr) return image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  // The server runs TrueColor at 24 bits: 8 bits a channel, red highest.
  const unsigned long mask = ximage->red_mask | ximage->green_mask | ximage->blue_mask;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      // Pixels lie row by row: at width 720, row 2, column 5 is element 1445. The mask drops bits
      // that belong to no colour channel.
      image.pixels[static_cast<size_t>(row) * static_cast<size_t>(width) +
                   static_cast<size_t>(col)] =
          static_cast<uint32_t>(XGetPixel(ximage, col, row) & mask);
    }
  }
  XDestroyImage(ximage);
  return image;
}

// Presses and releases each key in turn, by X keysym name. No modifier is pressed for a symbol
// that needs Shift; use chord for that.
void XClient::type(uint64_t window, const std::vector<std::string>& keys) {
  Display* d = c_->d;
  // XTest keys go to whichever window has the focus, and without a window manager nothing else may
  // have set it.
  XSetInputFocus(d, window, RevertToPointerRoot, CurrentTime);
  for (const std::string& key : keys) {
    const KeySym sym = XStringToKeysym(key.c_str());
    if (sym == NoSymbol) throw std::runtime_error("no keysym " + key);
    KeyCode code = XKeysymToKeycode(d, sym);
    // Keycode 0 means the layout lacks the symbol, as it may for eacute, so an empty key is made
    // to produce it.
    if (code == 0) code = c_->spareKeycodeFor(sym);
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
  }
  XSync(d, False);
}

// Holds the keys down together: pressed in the order given, released in reverse, so modifiers
// outlast the key they modify. All codes are looked up before the first press, so a throw leaves
// no key down.
void XClient::chord(uint64_t window, const std::vector<std::string>& keys) {
  Display* d = c_->d;
  XSetInputFocus(d, window, RevertToPointerRoot, CurrentTime);
  std::vector<KeyCode> codes;
  for (const std::string& key : keys) {
    const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(key.c_str()));
    if (code == 0) throw std::runtime_error("no key for " + key);
    codes.push_back(code);
  }
  for (const KeyCode code : codes) XTestFakeKeyEvent(d, code, True, 0);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, 0);
  XSync(d, False);
}

// Coordinates are the window's own, shifted by its origin because XTest moves the pointer on the
// screen. Equal ends make a plain click.
void XClient::drag(uint64_t window, int fromX, int fromY, int toX, int toY) {
  Display* d = c_->d;
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &rootX, &rootY, &child);
  const int screen = DefaultScreen(d);
  XTestFakeMotionEvent(d, screen, rootX + fromX, rootY + fromY, 0);
  XTestFakeButtonEvent(d, 1, True, 0);
  // A stop halfway gives the program motion with the button down before the end: from x 346 to 706
  // it is at 526.
  XTestFakeMotionEvent(d, screen, rootX + (fromX + toX) / 2, rootY + (fromY + toY) / 2, 0);
  XTestFakeMotionEvent(d, screen, rootX + toX, rootY + toY, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XSync(d, False);
}

// Asks the clipboard's owner to place its text, as UTF-8, in a property of a temporary window. No
// value means no owner, a refusal or no answer in time; an empty text is a value.
std::optional<std::string> XClient::clipboard() {
  Display* d = c_->d;
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom property = XInternAtom(d, "DULK_TEST_PASTE", False);
  if (XGetSelectionOwner(d, clipboard) == None) return std::nullopt;
  const Window requestor = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XConvertSelection(d, clipboard, utf8, property, requestor, CurrentTime);
  XFlush(d);
  std::optional<std::string> text;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartDeadlineMs);
  while (!text && std::chrono::steady_clock::now() < deadline) {
    XEvent e;
    // Checks without blocking, unlike XNextEvent, so that a silent owner cannot hold the test past
    // the deadline.
    if (XCheckTypedWindowEvent(d, requestor, SelectionNotify, &e) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (e.xselection.property == None) break;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so up to 4 MiB is read; True deletes the property once it is
    // read to the end.
    XGetWindowProperty(d, requestor, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                       &count, &after, &data);
    text = std::string(reinterpret_cast<char*>(data), count);
    if (data != nullptr) XFree(data);
  }
  XDestroyWindow(d, requestor);
  return text;
}

void XClient::resize(uint64_t window, int width, int height) {
  XResizeWindow(c_->d, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(c_->d, False);
}

// Sends the message a window manager sends for its close button. The window is not destroyed here:
// the program decides what to do, and the caller waits for its exit.
void XClient::closeWindow(uint64_t window) {
  Display* d = c_->d;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &e);
  XSync(d, False);
}

}  // namespace dulk::test
