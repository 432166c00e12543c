// The real window under a private Xvfb: `dulk --window` started as a user would,
// its pixels read back from the X server and compared with the renderer's frame
// of the screen the converter shows for the same keys (run here in virtual time),
// keys typed through the X server (XTest), and the window closed as a window
// manager does (WM_DELETE_WINDOW). Also the refusals without a display.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/cp437.h"
#include "console/text_grid.h"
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

  std::unique_ptr<test::Child> startDulk() {
    return std::make_unique<test::Child>(
        std::vector<std::string>{DULK_EXE, "--window", "--sound=none"},
        std::vector<std::string>{"DISPLAY=" + xvfb_.display(), "WAYLAND_DISPLAY"});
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
  testing::AssertionResult awaitScreen(uint64_t w, const TextGrid& grid, const std::string& name) {
    const std::vector<std::vector<uint8_t>> frames = test::framesFor(grid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    std::string why;
    test::XImageCopy image;
    do {
      image = x_.grab(w);
      for (const std::vector<uint8_t>& frame : frames) {
        const std::string d = test::difference(image, frame, kScale);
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
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::Child dulk({DULK_EXE, "--window", "--sound=none"}, c.env);
    EXPECT_EQ(dulk.wait(kDeadlineMs), 2);
    const std::string errors = dulk.errors();
    EXPECT_EQ(errors.rfind(c.line, 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  }
}

}  // namespace
}  // namespace dulk
