/*
 * Runs the converter on a virtual clock with a fixed list of keys and turns the screen it leaves
 * into pixels to hold a window against. The program thread syncs its grid into a copy, and the
 * first request for a key beyond the list freezes that copy as the result. That grid is then
 * rendered once for each blink and cursor phase, and a window's image is compared with one such
 * frame at a time.
 */
#include "tests/window/screen_reference.h"

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "app/program.h"
#include "console/console.h"
#include "console/text_mode_renderer.h"
#include "tests/sound/virtual_clock.h"
#include "tests/sound/virtual_sound.h"

namespace dulk::test {
namespace {

// Keeps the grid of the latest sync.
class GridCopy final : public ScreenOutput {
 public:
  void sync(TextGrid& grid) override {
    (void)grid.takeClear();
    (void)grid.takeScrollCount();
    // The whole grid is copied at each sync, so the clear and the scroll count have no use here.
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
      // Taken only once: whatever the converter draws after the end of input leaves the kept
      // screen alone.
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

}  // namespace

TextGrid screenAfter(const std::vector<KeyCode>& keys) {
  VirtualClock clock;
  VirtualSound sound(clock.clock);
  GridCopy copy;
  KeysThenEnd input(keys, copy);
  // runProgram joins the program's thread before returning, so settled_ can be read below without
  // a lock.
  clock.runProgram([&] {
    TextGrid grid;
    Console console(grid, copy, input);
    runConverter(console, sound);
  });
  if (!input.settled_) throw std::runtime_error("the converter ended before the keys ran out");
  return *input.settled_;
}

std::vector<std::vector<uint8_t>> framesFor(const TextGrid& grid) {
  TextModeCursor cursor;
  cursor.shown = true;
  cursor.row = grid.pendingWrap() ? 24 : grid.row();
  cursor.col = grid.pendingWrap() ? 80 : grid.col();
  std::vector<std::vector<uint8_t>> frames;
  // The order is part of the result: frames 0 and 1 have blink on, with the cursor shown and then
  // hidden, and 2 and 3 have it off.
  for (const bool blinkOn : {true, false}) {
    for (const bool cursorOn : {true, false}) {
      frames.emplace_back(kTextModeFrameBytes);
      renderTextMode(grid, cursor, TextModePhase{blinkOn, cursorOn}, frames.back());
    }
  }
  return frames;
}

std::string difference(const XImageCopy& image, const std::vector<uint8_t>& frame, int scale) {
  const int left = (image.width - kTextModeWidth * scale) / 2;
  const int top = (image.height - kTextModeHeight * scale) / 2;
  if (left < 0 || top < 0 || image.pixels.empty()) {
    return "window of " + std::to_string(image.width) + "x" + std::to_string(image.height);
  }
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const int fx = x - left;
      const int fy = y - top;
      uint32_t want = 0;  // black around the frame
      if (fx >= 0 && fy >= 0 && fx < kTextModeWidth * scale && fy < kTextModeHeight * scale) {
        // At scale 2, a 1600x1000 image has left 80 and top 100, so its pixel 83,105 is compared
        // with frame pixel 1,2.
        const uint8_t* p = &frame[4 * (static_cast<size_t>(fy / scale) * kTextModeWidth +
                                       static_cast<size_t>(fx / scale))];
        want = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
      }
      const uint32_t got = image.pixels[static_cast<size_t>(y) * static_cast<size_t>(image.width) +
                                        static_cast<size_t>(x)];
      if (got != want) {
        char text[120];
        std::snprintf(text, sizeof text, "pixel %d,%d of %dx%d is %06X, not %06X", x, y,
                      image.width, image.height, got, want);
        return text;
      }
    }
  }
  return "";
}

}  // namespace dulk::test
