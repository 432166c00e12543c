// Key decoding: terminal bytes in, keys out. A pure state machine: it does no
// read() and reads no clock; the caller feeds bytes and says when the Escape
// timeout has run out with nothing more arriving.
//
// Keys are codes 0..255, plus kKeyLeft for the Left arrow (ESC [ D, ESC O D).
// Backspace arrives as 8 or 127 and is given as 8; Enter is 13; a lone Escape
// is 27. Every other escape sequence (function keys, other arrows, Home, End,
// Delete, page keys, Alt+key, the Linux console's ESC [ [ A..E) is one key of
// code 0. UTF-8 characters become their code page 437 byte, or 0 when there is
// none; invalid UTF-8 bytes give 0.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace dulk {

using KeyCode = int;
constexpr KeyCode kKeyLeft = 0x100;
constexpr KeyCode kKeyBackspace = 8;
constexpr KeyCode kKeyEnter = 13;
constexpr KeyCode kKeyEscape = 27;

class KeyDecoder {
 public:
  void feed(uint8_t byte);
  // No further byte came within the Escape timeout: a pending lone ESC (or an
  // unfinished sequence or UTF-8 character) is decided now.
  void timeout();
  // Same as timeout, at the end of input.
  void endOfInput() { timeout(); }
  // True while bytes wait for more (an ESC or an unfinished sequence).
  bool waiting() const { return !partial_.empty(); }
  bool hasKey() const { return !keys_.empty(); }
  KeyCode takeKey();

 private:
  std::string partial_;
  std::deque<KeyCode> keys_;
};

}  // namespace dulk
