// The line editor against the editing rules: Backspace and Left erase the last
// byte, Escape the whole line, Enter ends it, codes outside 0..255 are ignored,
// and every other code is appended while fewer than 255 bytes are held. The line
// starts at row 1, column 1 of a fresh grid, so it never scrolls: the grid must
// show exactly the held bytes from there, blanks behind them, the cursor after
// the last.
#include "console/line_editor.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/text_grid.h"

namespace {

using dulk::KeyCode;
using dulk::TextGrid;

[[noreturn]] void fail(const char* what, size_t keyCount) {
  std::fprintf(stderr, "line editor: %s after %zu keys\n", what, keyCount);
  std::abort();
}

KeyCode pickKey(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return dulk::kKeyBackspace;
    case 1:
      return dulk::kKeyLeft;
    case 2:
      return dulk::kKeyEscape;
    case 3:
      return in.ConsumeIntegralInRange<KeyCode>(-300, 600);  // any code, also outside
    default:
      return in.ConsumeIntegralInRange<KeyCode>(0, 0xFF);
  }
}

void checkGrid(const TextGrid& grid, const std::string& model, uint8_t attr, size_t keyCount) {
  for (size_t i = 0; i <= dulk::LineEditor::kCapacity; ++i) {
    const int row = 1 + static_cast<int>(i) / TextGrid::kCols;
    const int col = 1 + static_cast<int>(i) % TextGrid::kCols;
    const dulk::Cell& cell = grid.cellAt(row, col);
    const uint8_t expected = i < model.size() ? static_cast<uint8_t>(model[i]) : ' ';
    if (cell.ch != expected) fail("the grid does not show the line", keyCount);
    if (i < model.size() && cell.attr != attr) fail("a byte in the wrong attribute", keyCount);
  }
  const int row = 1 + static_cast<int>(model.size()) / TextGrid::kCols;
  const int col = 1 + static_cast<int>(model.size()) % TextGrid::kCols;
  if (grid.row() != row || grid.col() != col) fail("the cursor is not behind the line", keyCount);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  TextGrid grid;
  const uint8_t attr = in.ConsumeIntegral<uint8_t>();
  grid.setAttribute(attr);
  dulk::LineEditor editor(grid);
  editor.begin();
  std::string model;
  size_t keyCount = 0;
  while (in.remaining_bytes() > 0) {
    const KeyCode key = pickKey(in);
    ++keyCount;
    const bool ended = editor.key(key);
    if (key == dulk::kKeyEnter) {
      if (!ended) fail("Enter did not end the line", keyCount);
    } else if (ended) {
      fail("a key other than Enter ended the line", keyCount);
    } else if (key == dulk::kKeyBackspace || key == dulk::kKeyLeft) {
      if (!model.empty()) model.pop_back();
    } else if (key == dulk::kKeyEscape) {
      model.clear();
    } else if (key >= 0 && key <= 0xFF && model.size() < dulk::LineEditor::kCapacity) {
      model.push_back(static_cast<char>(key));
    }
    if (editor.line() != model) fail("the line differs from the rules", keyCount);
    checkGrid(grid, model, attr, keyCount);
    if (ended) {
      editor.begin();
      if (!editor.line().empty()) fail("begin left bytes in the line", keyCount);
      return 0;
    }
  }
  return 0;
}
