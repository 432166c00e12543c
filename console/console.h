// The console as the screens use it: the six screen operations and inputNumber,
// each acting on the text grid and then brought onto the screen at once, so
// that what an operation wrote is on the screen when it returns (unless the
// screen holds it back to keep with the sound, see app/paced_screen.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "console/key_decoder.h"
#include "console/line_editor.h"
#include "console/terminal_mirror.h"
#include "console/text_grid.h"
#include "number/extended.h"

namespace dulk {

// One thing from the keyboard side: a key, a change of window size, or the end
// of input (end of file on a pipe, or the terminal hung up).
struct InputEvent {
  enum class Kind { kKey, kResize, kEnd };
  Kind kind = Kind::kEnd;
  KeyCode key = 0;
  int rows = 0;  // with kResize: the new window size
  int cols = 0;
};

// Where keys come from: the real terminal, or a script in tests.
class InputSource {
 public:
  virtual ~InputSource() = default;
  // Blocks until something happens.
  virtual InputEvent next() = 0;
};

enum class PromptKind {
  kQuestion,  // "? " after the text; the cursor stays behind the answer
  kPlain,     // nothing after the text; newLine after Enter
};

class Console {
 public:
  Console(TextGrid& grid, ScreenOutput& mirror, InputSource& input)
      : grid_(grid), mirror_(mirror), input_(input), editor_(grid) {}

  void clearScreen();
  // False for a code outside 0..31 (the caller raises error 5).
  [[nodiscard]] bool setColor(int16_t code);
  void printString(std::string_view text);
  // False for an infinity or NaN, nothing printed (the caller raises error 6).
  [[nodiscard]] bool printNumber(float value);
  void tabTo(int16_t column);
  void newLine();
  // Without the line-fit rule (the error report uses it).
  void writeText(std::string_view bytes);
  void setAttribute(uint8_t attr);

  // Prompt, line editor, newLine for the plain prompt, number reader. nullopt
  // when input ended before Enter.
  std::optional<Extended> inputNumber(std::string_view prompt, PromptKind kind);

  const TextGrid& grid() const { return grid_; }

 private:
  void show() { mirror_.sync(grid_); }
  // Keys into the line editor until Enter (true) or the end of input (false);
  // the terminal is brought up to date after every key and every resize.
  bool editLine();

  TextGrid& grid_;
  ScreenOutput& mirror_;
  InputSource& input_;
  LineEditor editor_;
};

}  // namespace dulk
