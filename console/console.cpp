// Each operation changes the grid, then brings the terminal in line with it, so
// that its characters are on the screen when it returns.
#include "console/console.h"

#include <string>

#include "number/number_format.h"
#include "number/number_parser.h"

namespace dulk {

void Console::clearScreen() {
  grid_.clearScreen();
  show();
}

bool Console::setColor(int16_t code) {
  if (!grid_.setColor(code)) return false;
  show();
  return true;
}

void Console::printString(std::string_view text) {
  grid_.printString(text);
  show();
}

bool Console::printNumber(float value) {
  const std::optional<std::string> text = formatNumber(value);
  if (!text) return false;
  printString(*text);
  return true;
}

void Console::tabTo(int16_t column) {
  grid_.tabTo(column);
  show();
}

void Console::newLine() {
  grid_.newLine();
  show();
}

void Console::writeText(std::string_view bytes) {
  grid_.writeText(bytes);
  show();
}

void Console::setAttribute(uint8_t attr) {
  grid_.setAttribute(attr);
  show();
}

std::optional<Extended> Console::inputNumber(std::string_view prompt, PromptKind kind) {
  // The prompt starts wherever the cursor stands and wraps like any text.
  grid_.writeText(prompt);
  if (kind == PromptKind::kQuestion) {
    grid_.writeText("?");
    grid_.writeText(" ");
  }
  show();
  if (!editLine()) return std::nullopt;
  if (kind == PromptKind::kPlain) {
    grid_.newLine();
    show();
  }
  return parseNumber(editor_.line()).value;
}

bool Console::editLine() {
  editor_.begin();
  for (;;) {
    const InputEvent event = input_.next();
    switch (event.kind) {
      case InputEvent::Kind::kKey: {
        const bool done = editor_.key(event.key);
        show();
        if (done) return true;
        break;
      }
      case InputEvent::Kind::kResize:
        mirror_.resize(event.rows, event.cols);
        show();
        break;
      case InputEvent::Kind::kEnd:
        return false;
    }
  }
}

}  // namespace dulk
