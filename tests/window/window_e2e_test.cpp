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
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "console/console.h"
#include "console/text_grid.h"
#include "console/text_mode_renderer.h"
#include "tests/sound/virtual_clock.h"
#include "tests/window/x_session.h"

namespace dulk {
namespace {

constexpr int kDeadlineMs = 30000;
constexpr int kScreenWidth = 1600;  // room for the text mode at scale 2, not 3
constexpr int kScreenHeight = 1000;
constexpr int kScale = 2;

// --- The screen the converter shows after some keys, in virtual time. ---

class VirtualSound final : public ClockedSoundSystem {
 public:
  explicit VirtualSound(SoundClock& clock) : clock_(clock) {}
  std::string close() override { return {}; }

 private:
  SoundClock& clock() override { return clock_; }
  SoundClock& clock_;
};

// Keeps the grid of the latest sync.
class GridCopy final : public ScreenOutput {
 public:
  void sync(TextGrid& grid) override {
    (void)grid.takeClear();
    (void)grid.takeScrollCount();
    latest = grid;
  }
  void resize(int, int) override {}
  std::string finalSequence(const TextGrid&) const override { return {}; }
  TextGrid latest;
};

// The keys, then the end of input; the screen is kept when the keys ran out.
class KeysThenEnd final : public InputSource {
 public:
  KeysThenEnd(std::vector<KeyCode> keys, const GridCopy& copy)
      : keys_(std::move(keys)), copy_(copy) {}
  InputEvent next() override {
    InputEvent event;
    if (next_ < keys_.size()) {
      event.kind = InputEvent::Kind::kKey;
      event.key = keys_[next_++];
    } else if (!settled_) {
      settled_ = copy_.latest;
    }
    return event;
  }
  std::optional<TextGrid> settled_;

 private:
  std::vector<KeyCode> keys_;
  size_t next_ = 0;
  const GridCopy& copy_;
};

TextGrid screenAfter(const std::vector<KeyCode>& keys) {
  test::VirtualClock clock;
  VirtualSound sound(clock.clock);
  GridCopy copy;
  KeysThenEnd input(keys, copy);
  clock.runProgram([&] {
    TextGrid grid;
    Console console(grid, copy, input);
    runConverter(console, sound);
  });
  if (!input.settled_) throw std::runtime_error("the converter ended before the keys ran out");
  return *input.settled_;
}

// The frames the window may show for the grid: each blink phase, the cursor
// where the terminal's stands (row 24, column 80 while a wrap is pending).
std::vector<std::vector<uint8_t>> framesFor(const TextGrid& grid) {
  TextModeCursor cursor;
  cursor.shown = true;
  cursor.row = grid.pendingWrap() ? 24 : grid.row();
  cursor.col = grid.pendingWrap() ? 80 : grid.col();
  std::vector<std::vector<uint8_t>> frames;
  for (const bool blinkOn : {true, false}) {
    for (const bool cursorOn : {true, false}) {
      frames.emplace_back(kTextModeFrameBytes);
      renderTextMode(grid, cursor, TextModePhase{blinkOn, cursorOn}, frames.back());
    }
  }
  return frames;
}

// "" when the image is the frame at kScale, else the first difference.
std::string difference(const test::XImageCopy& image, const std::vector<uint8_t>& frame) {
  if (image.width != kTextModeWidth * kScale || image.height != kTextModeHeight * kScale) {
    return "window of " + std::to_string(image.width) + "x" + std::to_string(image.height);
  }
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = &frame[4 * (static_cast<size_t>(y / kScale) * kTextModeWidth +
                                     static_cast<size_t>(x / kScale))];
      const uint32_t want = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
      const uint32_t got = image.pixels[static_cast<size_t>(y) * static_cast<size_t>(image.width) +
                                        static_cast<size_t>(x)];
      if (got != want) {
        char text[120];
        std::snprintf(text, sizeof text, "pixel %d,%d (cell row %d col %d) is %06X, not %06X", x, y,
                      y / kScale / 16 + 1, x / kScale / 9 + 1, got, want);
        return text;
      }
    }
  }
  return "";
}

void writePpm(const test::XImageCopy& image, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image.width << " " << image.height << "\n255\n";
  for (const uint32_t p : image.pixels) {
    out.put(static_cast<char>(p >> 16)).put(static_cast<char>(p >> 8)).put(static_cast<char>(p));
  }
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
    const std::vector<std::vector<uint8_t>> frames = framesFor(grid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    std::string why;
    test::XImageCopy image;
    do {
      image = x_.grab(w);
      for (const std::vector<uint8_t>& frame : frames) {
        const std::string d = difference(image, frame);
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
  ASSERT_TRUE(awaitScreen(w, screenAfter({}), "menu"));

  // Option 1 (after a 2 taken back), 30, Enter: the result and the prompt to return.
  x_.type(w, {"1", "2", "BackSpace", "Return", "3", "0", "Return"});
  const std::vector<KeyCode> toResult = {'1', '2', 8, 13, '3', '0', 13};
  ASSERT_TRUE(awaitScreen(w, screenAfter(toResult), "result"));

  // A character of the layout beyond ASCII: é is the screen byte 0x82.
  x_.type(w, {"eacute"});
  std::vector<KeyCode> withAccent = toResult;
  withAccent.push_back(0x82);
  ASSERT_TRUE(awaitScreen(w, screenAfter(withAccent), "accent"));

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
