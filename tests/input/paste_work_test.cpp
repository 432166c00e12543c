// A long paste at a prompt costs what the line holds: after the line editor's
// 255 characters, each further key changes no cell, and the terminal mirror and
// the plain screen do no work for it (no cell visited, no byte written).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/plain_screen.h"
#include "console/terminal_mirror.h"
#include "console/text_grid.h"

namespace dulk {
namespace {

class CountingSink : public ByteSink {
 public:
  void write(std::string_view bytes) override { bytes_ += bytes.size(); }
  uint64_t bytes() const { return bytes_; }

 private:
  uint64_t bytes_ = 0;
};

// `count` digits, then Enter.
class Paste : public InputSource {
 public:
  explicit Paste(uint64_t count) : left_(count) {}
  InputEvent next() override {
    InputEvent e;
    e.kind = InputEvent::Kind::kKey;
    e.key = left_ > 0 ? KeyCode{'7'} : kKeyEnter;
    if (left_ > 0) --left_;
    return e;
  }

 private:
  uint64_t left_;
};

struct Work {
  uint64_t cells = 0;
  uint64_t bytes = 0;
};

// A prompt after some text, answered by the paste; what the output did for it.
template <typename Output>
Work pasteInto(uint64_t keys) {
  CountingSink sink;
  TextGrid grid;
  Output output(sink);
  Paste paste(keys);
  Console console(grid, output, paste);
  console.clearScreen();
  console.printString("Enter the number");
  EXPECT_TRUE(console.inputNumber("N", PromptKind::kQuestion).has_value());
  return {output.cellsVisited(), sink.bytes()};
}

template <typename Output>
void expectAMegabyteCostsWhatTheLineCosts() {
  const Work line = pasteInto<Output>(255);
  const Work megabyte = pasteInto<Output>(1 << 20);
  EXPECT_EQ(megabyte.cells, line.cells);
  EXPECT_EQ(megabyte.bytes, line.bytes);
  // The line itself: its own rows, not the whole screen for every key.
  EXPECT_LT(line.cells, 255u * 4 * TextGrid::kCols);
}

TEST(PasteWork, TheMirrorDoesNoWorkForKeysBeyondTheLine) {
  expectAMegabyteCostsWhatTheLineCosts<TerminalMirror>();
}

TEST(PasteWork, ThePlainScreenDoesNoWorkForKeysBeyondTheLine) {
  expectAMegabyteCostsWhatTheLineCosts<PlainScreen>();
}

}  // namespace
}  // namespace dulk
