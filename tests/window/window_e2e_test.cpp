// The real window under a private Xvfb: `dulk --window` started as a user would,
// its pixels read back from the X server and compared with the renderer's frame
// of the screen the converter shows for the same keys (run here in virtual time),
// keys typed through the X server (XTest), and the window closed as a window
// manager does (WM_DELETE_WINDOW); full screen under a window manager. Also the
// refusals: no display, one that never answers, no usable SDL2.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "console/cp437.h"
#include "console/sdl_window.h"
#include "console/text_grid.h"
#include "tests/support/program_under_test.h"
#include "tests/window/screen_reference.h"
#include "tests/window/x_session.h"

namespace dulk {
namespace {

constexpr int kDeadlineMs = 30000;
constexpr int kScreenWidth = 1600;  // room for the text mode at scale 2, not 3
constexpr int kScreenHeight = 1000;
constexpr int kScale = 2;

void writePpm(const test::XImageCopy& image, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image.width << " " << image.height << "\n255\n";
  for (const uint32_t p : image.pixels) {
    out.put(static_cast<char>(p >> 16)).put(static_cast<char>(p >> 8)).put(static_cast<char>(p));
  }
}

// The grid's text from cell `first` to cell `last` (1-based, in reading order)
// as the clipboard should hold it: UTF-8, a line per row, no trailing blanks,
// no trailing empty lines.
std::string textOf(const TextGrid& grid, int first, int last) {
  std::vector<std::string> lines;
  for (int i = first; i <= last; ++i) {
    const int row = (i - 1) / 80 + 1;
    const int col = (i - 1) % 80 + 1;
    if (i == first || col == 1) lines.emplace_back();
    lines.back() += cp437Glyph(grid.cellAt(row, col).ch);
  }
  std::string text;
  for (std::string& line : lines) {
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  while (text.size() >= 2 && text[text.size() - 2] == '\n') text.pop_back();
  return text == "\n" ? "" : text;
}

bool waitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class WindowTest : public testing::Test {
 protected:
  WindowTest() : xvfb_(kScreenWidth, kScreenHeight), x_(xvfb_.display()) {}

  std::unique_ptr<test::Child> startDulk(const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {::dulk::test::programUnderTest(), "--window", "--sound=none"};
    argv.insert(argv.end(), options.begin(), options.end());
    return std::make_unique<test::Child>(
        argv, std::vector<std::string>{"DISPLAY=" + xvfb_.display(), "WAYLAND_DISPLAY"});
  }

  // Waits for the window to appear; 0 when it does not (or the program ends).
  uint64_t awaitWindow(test::Child& dulk) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (const uint64_t w = x_.findWindow("Dulk")) return w;
      if (dulk.wait(0) >= 0) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  // Waits until the window shows the grid (in any blink phase).
  testing::AssertionResult awaitScreen(uint64_t w, const TextGrid& grid, const std::string& name,
                                       int scale = kScale) {
    const std::vector<std::vector<uint8_t>> frames = test::framesFor(grid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    std::string why;
    test::XImageCopy image;
    do {
      image = x_.grab(w);
      for (const std::vector<uint8_t>& frame : frames) {
        const std::string d = test::difference(image, frame, scale);
        if (d.empty()) return testing::AssertionSuccess();
        if (&frame == &frames.front()) why = d;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    const std::string path = testing::TempDir() + "dulk-window-" + name + ".ppm";
    writePpm(image, path);
    return testing::AssertionFailure()
           << name << ": " << why << " (the window is in " << path << ")";
  }

  test::XvfbServer xvfb_;
  test::XClient x_;
};

TEST_F(WindowTest, ShowsTheScreensPixelForPixelTakesKeysAndEndsWhenClosed) {
  std::unique_ptr<test::Child> dulk = startDulk();
  const uint64_t w = awaitWindow(*dulk);
  ASSERT_NE(w, 0u) << "no window; dulk said: " << dulk->errors();

  // The menu, at the largest scale that fits the 1600x1000 screen.
  ASSERT_TRUE(awaitScreen(w, test::screenAfter({}), "menu"));
  const test::XImageCopy first = x_.grab(w);
  EXPECT_EQ(first.width, 720 * kScale);
  EXPECT_EQ(first.height, 400 * kScale);

  // Option 1 (after a 2 taken back), 30, Enter: the result and the prompt to return.
  x_.type(w, {"1", "2", "BackSpace", "Return", "3", "0", "Return"});
  const std::vector<KeyCode> toResult = {'1', '2', 8, 13, '3', '0', 13};
  ASSERT_TRUE(awaitScreen(w, test::screenAfter(toResult), "result"));

  // A character of the layout beyond ASCII: é is the screen byte 0x82.
  x_.type(w, {"eacute"});
  std::vector<KeyCode> withAccent = toResult;
  withAccent.push_back(0x82);
  ASSERT_TRUE(awaitScreen(w, test::screenAfter(withAccent), "accent"));

  // Ctrl+Shift+C: the screen's text on the clipboard, a line per row without its
  // trailing blanks; the keys reach the program no more.
  x_.chord(w, {"Control_L", "Shift_L", "c"});
  std::optional<std::string> copied;
  ASSERT_TRUE(waitUntil([&] { return (copied = x_.clipboard()).has_value(); }));
  EXPECT_EQ(*copied, textOf(test::screenAfter(withAccent), 1, 80 * 25)) << *copied;
  // A drag over the prompt's row from column 20 to column 40 copies those cells.
  const TextGrid shown = test::screenAfter(withAccent);
  const int y = (shown.row() - 1) * 16 * kScale + 8;
  x_.drag(w, 19 * 9 * kScale + 4, y, 39 * 9 * kScale + 4, y);
  ASSERT_TRUE(waitUntil([&] {
    copied = x_.clipboard();
    return copied && !copied->empty() && copied->find('\n') == copied->size() - 1;
  }));
  EXPECT_EQ(*copied, textOf(shown, (shown.row() - 1) * 80 + 20, (shown.row() - 1) * 80 + 40));
  EXPECT_NE(*copied, "\n");

  // A click without a drag takes the selection's highlight away.
  x_.drag(w, 4, 4, 4, 4);

  // Made larger, but not enough for scale 3: the same frame, centred on black.
  x_.resize(w, 1500, 900);
  ASSERT_TRUE(waitUntil([&] { return x_.grab(w).width == 1500; }));
  ASSERT_TRUE(awaitScreen(w, test::screenAfter(withAccent), "resized"));

  x_.closeWindow(w);
  EXPECT_EQ(dulk->wait(kDeadlineMs), 0) << dulk->errors();
  EXPECT_EQ(dulk->errors(), "");
}

// A window another client destroys (xdotool windowclose) is closed as by the
// window manager: the program ends as on a hang-up, status 0, nothing said.
// Both at the menu, its cursor blinking, and after a result.
TEST_F(WindowTest, ADestroyedWindowEndsTheProgramAsAClose) {
  const std::vector<std::vector<KeyCode>> before = {{}, {'1', 13, '3', '0', 13}};
  for (const std::vector<KeyCode>& keys : before) {
    SCOPED_TRACE(keys.size());
    std::unique_ptr<test::Child> dulk = startDulk();
    const uint64_t w = awaitWindow(*dulk);
    ASSERT_NE(w, 0u) << "no window; dulk said: " << dulk->errors();
    std::vector<std::string> typed;
    for (const KeyCode k : keys) typed.push_back(k == 13 ? "Return" : std::string(1, char(k)));
    x_.type(w, typed);
    ASSERT_TRUE(awaitScreen(w, test::screenAfter(keys), "before-destroy"));
    x_.destroyWindow(w);
    EXPECT_EQ(dulk->wait(kDeadlineMs), 0) << dulk->errors();
    EXPECT_EQ(dulk->errors(), "");
  }
}

// The X server going away under the window (the session ended) ends the
// program as a closed window does, status 0, the recording complete: its header
// agrees with its size.
TEST(WindowServerGone, EndsTheProgramWithStatus0AndACompleteRecording) {
  test::XvfbServer xvfb(kScreenWidth, kScreenHeight);
  const std::string wav = testing::TempDir() + "dulk-window-server-gone.wav";
  std::remove(wav.c_str());
  test::Child dulk(
      {::dulk::test::programUnderTest(), "--window", "--sound=none", "--record=" + wav},
      {"DISPLAY=" + xvfb.display(), "WAYLAND_DISPLAY"});
  {
    // This client goes before its server does.
    test::XClient x(xvfb.display());
    ASSERT_TRUE(waitUntil([&] { return x.findWindow("Dulk") != 0 || dulk.wait(0) >= 0; }));
    ASSERT_NE(x.findWindow("Dulk"), 0u) << dulk.errors();
    // The menu's tune has started into the recording.
    ASSERT_TRUE(waitUntil([&] {
      std::ifstream in(wav, std::ios::binary | std::ios::ate);
      return in && in.tellg() > 44;
    }));
  }
  xvfb.stop();
  EXPECT_EQ(dulk.wait(kDeadlineMs), 0) << dulk.errors();
  EXPECT_EQ(dulk.errors(), "");
  std::ifstream in(wav, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(b.size(), 44u);
  auto le32 = [&b](size_t at) {
    return uint32_t{static_cast<unsigned char>(b[at])} |
           uint32_t{static_cast<unsigned char>(b[at + 1])} << 8 |
           uint32_t{static_cast<unsigned char>(b[at + 2])} << 16 |
           uint32_t{static_cast<unsigned char>(b[at + 3])} << 24;
  };
  EXPECT_EQ(b.compare(0, 4, "RIFF"), 0);
  EXPECT_EQ(le32(4), b.size() - 8);
  EXPECT_EQ(b.compare(36, 4, "data"), 0);
  EXPECT_EQ(le32(40), b.size() - 44);
  std::remove(wav.c_str());
}

// Full screen is the window manager's to give: under one (openbox), F11 and
// Alt+Enter each make the window cover the screen, the frame at the largest
// whole scale that fits it, centred on black, and each takes it back.
class WindowUnderAManagerTest : public WindowTest {
 protected:
  WindowUnderAManagerTest() : wm_(xvfb_.display()) {}
  test::WindowManager wm_;
};

TEST_F(WindowUnderAManagerTest, F11AndAltEnterToggleFullScreen) {
  // At scale 1 the window is 720x400; the 1600x1000 screen takes scale 2.
  // openbox, under a heavily loaded machine, now and then leaves a new window
  // unmapped for longer than the program waits for its window (it then gives
  // up, status 2): a start that meets that is tried again, twice at most.
  std::unique_ptr<test::Child> dulk;
  uint64_t w = 0;
  for (int attempt = 0; attempt < 3 && w == 0; ++attempt) {
    dulk = startDulk({"--scale=1"});
    w = awaitWindow(*dulk);
    if (w == 0) {
      ASSERT_EQ(dulk->wait(kDeadlineMs), 2) << dulk->errors();
      ASSERT_NE(dulk->errors().find("no window within"), std::string::npos) << dulk->errors();
    }
  }
  ASSERT_NE(w, 0u) << "no window; dulk said: " << dulk->errors();
  const TextGrid menu = test::screenAfter({});
  ASSERT_TRUE(awaitScreen(w, menu, "windowed", 1));
  const test::XClient::Geometry windowed = x_.geometry(w);
  ASSERT_EQ(windowed.width, 720);
  ASSERT_EQ(windowed.height, 400);
  const test::XClient::Geometry screen{0, 0, kScreenWidth, kScreenHeight};

  struct Toggle {
    const char* name;
    std::vector<std::string> keys;  // pressed together
  };
  const Toggle toggles[] = {{"F11", {"F11"}}, {"Alt+Enter", {"Alt_L", "Return"}}};
  for (const Toggle& t : toggles) {
    SCOPED_TRACE(t.name);
    x_.chord(w, t.keys);
    ASSERT_TRUE(waitUntil([&] {
      return x_.geometry(w) == screen && x_.hasState(w, "_NET_WM_STATE_FULLSCREEN");
    })) << "the window is "
        << x_.geometry(w).width << "x" << x_.geometry(w).height;
    ASSERT_TRUE(awaitScreen(w, menu, std::string("full-screen-") + t.name, 2));

    x_.chord(w, t.keys);
    ASSERT_TRUE(waitUntil([&] {
      const test::XClient::Geometry g = x_.geometry(w);
      return g.width == windowed.width && g.height == windowed.height &&
             !x_.hasState(w, "_NET_WM_STATE_FULLSCREEN");
    })) << "the window is "
        << x_.geometry(w).width << "x" << x_.geometry(w).height;
    ASSERT_TRUE(awaitScreen(w, menu, std::string("restored-") + t.name, 1));
  }

  // Keys still reach the program after the toggles.
  x_.type(w, {"1"});
  ASSERT_TRUE(awaitScreen(w, test::screenAfter({'1'}), "after", 1));
  x_.closeWindow(w);
  EXPECT_EQ(dulk->wait(kDeadlineMs), 0) << dulk->errors();
  EXPECT_EQ(dulk->errors(), "");
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> env;
  const char* line;  // the start of the one line on standard error
};

TEST(WindowRefusal, ExitsWithStatus2AndOneLineWithoutADisplay) {
  const RefusalCase cases[] = {
      {"no display set",
       {"DISPLAY", "WAYLAND_DISPLAY"},
       "dulk: no display for the window: neither DISPLAY nor WAYLAND_DISPLAY is set\n"},
      {"empty display",
       {"DISPLAY=", "WAYLAND_DISPLAY="},
       "dulk: no display for the window: neither DISPLAY nor WAYLAND_DISPLAY is set\n"},
      // A display no server answers on: SDL cannot open the window.
      {"no server", {"DISPLAY=:4093", "WAYLAND_DISPLAY"}, "dulk: cannot open a window: "},
      // SDL2 that cannot be loaded, or is not SDL2: the line says what to install.
      {"no loadable SDL2",
       {"DISPLAY=:4093", "WAYLAND_DISPLAY", "LD_LIBRARY_PATH=" SDL_UNLOADABLE_DIR},
       "dulk: --window needs SDL2 (install libsdl2-2.0-0): "},
      {"SDL2 without the video functions",
       {"DISPLAY=:4093", "WAYLAND_DISPLAY", "LD_LIBRARY_PATH=" SDL_INCOMPLETE_DIR},
       "dulk: --window needs SDL2 (install libsdl2-2.0-0): libSDL2-2.0.so.0 lacks the video "
       "functions\n"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::Child dulk({::dulk::test::programUnderTest(), "--window", "--sound=none"}, c.env);
    EXPECT_EQ(dulk.wait(kDeadlineMs), 2);
    const std::string errors = dulk.errors();
    EXPECT_EQ(errors.rfind(c.line, 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  }
}

// An X server that takes the connection and never answers: a Unix socket at
// /tmp/.X11-unix/XN that listens (the kernel completes the connections) and
// never reads or writes. Removed when it goes.
class SilentXServer {
 public:
  SilentXServer() {
    mkdir("/tmp/.X11-unix", 01777);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("no socket");
    // A display number no server uses: its socket's name is free.
    for (int n = 3000; n < 4000 && path_.empty(); ++n) {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
      if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        path_ = path;
        display_ = ":" + std::to_string(n);
      }
    }
    if (path_.empty() || listen(fd_, 16) != 0) throw std::runtime_error("no display socket");
  }
  ~SilentXServer() {
    close(fd_);
    unlink(path_.c_str());
  }
  SilentXServer(const SilentXServer&) = delete;
  SilentXServer& operator=(const SilentXServer&) = delete;
  const std::string& display() const { return display_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::string display_;
};

TEST(WindowRefusal, ADisplayThatNeverAnswersIsGivenUpAtTheStatedTime) {
  const SilentXServer server;
  const auto start = std::chrono::steady_clock::now();
  test::Child dulk({::dulk::test::programUnderTest(), "--window", "--sound=none"},
                   {"DISPLAY=" + server.display(), "WAYLAND_DISPLAY"});
  // The stated time, and a margin for starting the program (under the sanitizers too).
  constexpr int kMarginMs = 5000;
  ASSERT_EQ(dulk.wait(SdlWindow::kOpenDeadlineMs + kMarginMs), 2) << dulk.errors();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_GE(elapsed.count(), SdlWindow::kOpenDeadlineMs);
  EXPECT_EQ(dulk.errors(), "dulk: cannot open a window: no window within " +
                               std::to_string(SdlWindow::kOpenDeadlineMs / 1000) + " s\n");
}

}  // namespace
}  // namespace dulk
