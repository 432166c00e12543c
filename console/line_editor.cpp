#include "console/line_editor.h"

namespace dulk {

bool LineEditor::key(KeyCode key) {
  switch (key) {
    case kKeyEnter:
      return true;  // nothing is written for Enter itself
    case kKeyBackspace:
    case kKeyLeft:
      eraseLast();
      return false;
    case kKeyEscape:
      while (!buffer_.empty()) eraseLast();
      return false;
    default:
      break;
  }
  // Any other code is a character: appended and shown as its glyph, unless the
  // line is full, when it is dropped without a trace.
  if (key < 0 || key > 0xff || buffer_.size() >= kCapacity) return false;
  const char byte = static_cast<char>(key);
  buffer_.push_back(byte);
  grid_.writeText(std::string_view(&byte, 1));
  return false;
}

void LineEditor::eraseLast() {
  if (buffer_.empty()) return;  // the prompt is never touched
  buffer_.pop_back();
  grid_.eraseBack();
}

}  // namespace dulk
