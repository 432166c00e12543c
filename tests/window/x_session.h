// Test helpers for the window: a private Xvfb server, started on a display
// number it picks itself and stopped when the session goes (also when a test
// fails), and a child process run with a chosen environment.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dulk::test {

class XvfbServer {
 public:
  // Starts Xvfb with one screen of width x height at 24 bits, TrueColor; throws
  // std::runtime_error when it does not start within a generous deadline.
  XvfbServer(int width, int height);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  // ":N"
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A child process with its standard error in a pipe; killed and reaped when it
// goes, unless it has been waited for.
class Child {
 public:
  // env: "NAME=value" entries added to the environment, or "NAME" to remove one.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // The exit status (or 128 + signal), waiting up to timeoutMs; -1 when it is
  // still running then.
  int wait(int timeoutMs);
  // Everything written to standard error so far (all of it once waited for).
  std::string errors();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int errFd_ = -1;
  std::string errors_;
  bool reaped_ = false;
  int status_ = -1;
};

// A window's pixels as 0xRRGGBB, rows top first.
struct XImageCopy {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

// A client of the X server, as a user's desktop would act on the window.
class XClient {
 public:
  explicit XClient(const std::string& display);  // throws when it cannot connect
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // The viewable top-level window of that name, or 0.
  uint64_t findWindow(const std::string& name);
  // What the X server shows in the window (empty when it cannot be read), or in
  // a rectangle of it.
  XImageCopy grab(uint64_t window);
  XImageCopy grab(uint64_t window, int x, int y, int width, int height);
  // Focuses the window and presses and lets go each key, by its keysym name
  // ("1", "Return", "eacute"); a keysym the keyboard map lacks is put on a
  // spare keycode first, as a layout that has it would.
  void type(uint64_t window, const std::vector<std::string>& keys);
  // Presses the keys together and lets them go ("Control_L", "Shift_L", "c").
  void chord(uint64_t window, const std::vector<std::string>& keys);
  // Drags with the left button from one point of the window to another.
  void drag(uint64_t window, int fromX, int fromY, int toX, int toY);
  // The CLIPBOARD selection as UTF-8 text, asked of its owner; nullopt when
  // nobody owns it or no answer comes within a generous deadline.
  std::optional<std::string> clipboard();
  // Resizes the window, as a window manager does when the user drags its edge.
  void resize(uint64_t window, int width, int height);
  // What a window manager sends when the user closes the window.
  void closeWindow(uint64_t window);

 private:
  struct Connection;
  std::unique_ptr<Connection> c_;
};

}  // namespace dulk::test
