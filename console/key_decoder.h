// Key decoding: terminal bytes in, keys out. A pure state machine: it does no
// read() and reads no clock; the caller feeds bytes and says when the Escape
// timeout has run out with nothing more arriving.
//
// Keys are codes 0..255, plus kKeyLeft for the Left arrow (ESC [ D, ESC O D).
// Backspace arrives as 8 or 127 and is given as 8; Enter is 13; a lone Escape
// is 27. Every other escape sequence (function keys, other arrows, Home, End,
// Delete, page keys, Alt+key, the Linux console's ESC [ [ A..E) is one key of
// code 0; so are the bracketed-paste marks ESC [ 200~ and ESC [ 201~, which the
// program never asks for. UTF-8 characters become their code page 437 byte, or
// 0 when there is none; invalid UTF-8 bytes give 0. A character whose code page
// byte is a control code (U+266A, the glyph of 13) gives that code. With a
// character set other than UTF-8 every byte from 0x80 up is one character of
// that set (console/charset.h).
//
// Reports: the terminal's answers to the program's questions are not keys.
// On a terminal (kTimed) an OSC string (ESC ] digit ... BEL or ESC \\) becomes
// a report of the text between ESC ] and the terminator ("12;rgb:ffff/0/0");
// at any time a private CSI ending in c (ESC [ ? ... c, the answer to a device
// attributes request) becomes the report "?...c". An OSC string broken off (a
// control byte, more than kMaxReport bytes, the Escape timeout) was typed after
// all: Alt+] (code 0), then its bytes as keys.
//
// Timing: on a terminal (kTimed) ESC followed by a byte other than "[" or "O"
// is Alt+key, and a lone Escape is known only by the timeout. On a byte stream
// without timing (kUntimed, e.g. a pipe) ESC before such a byte is a lone Escape
// and the byte is a key of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "console/charset.h"

namespace dulk {

using KeyCode = int;
constexpr KeyCode kKeyLeft = 0x100;
constexpr KeyCode kKeyBackspace = 8;
constexpr KeyCode kKeyEnter = 13;
constexpr KeyCode kKeyEscape = 27;

class KeyDecoder {
 public:
  enum class Timing { kTimed, kUntimed };

  explicit KeyDecoder(Timing timing = Timing::kTimed, const Charset& charset = Charset::utf8())
      : timing_(timing), charset_(charset) {}

  void feed(uint8_t byte);
  // No further byte came within the Escape timeout: a pending lone ESC gives
  // Escape; an unfinished sequence or UTF-8 character gives one key of code 0.
  void timeout();
  // Same as timeout, at the end of input.
  void endOfInput() { timeout(); }
  // True while bytes wait for more (an ESC or an unfinished sequence).
  bool waiting() const { return state_ != State::kGround; }
  bool hasKey() const { return !keys_.empty(); }
  // The oldest decoded key; only when hasKey().
  KeyCode takeKey();
  static constexpr size_t kMaxReport = 64;
  bool hasReport() const { return !reports_.empty(); }
  // The oldest report; only when hasReport().
  std::string takeReport();

 private:
  enum class State {
    kGround,
    kEscape,           // ESC
    kCsiStart,         // ESC [
    kCsiParameters,    // ESC [ params...
    kCsiIntermediate,  // ESC [ params... intermediates...
    kLinuxFunction,    // ESC [ [
    kSs3,              // ESC O
    kUtf8,             // a lead byte and some continuation bytes
    kOscStart,         // ESC ]
    kOsc,              // ESC ] digit ...
    kOscEscape,        // ESC ] digit ... ESC
  };

  void feedGround(uint8_t byte);
  void feedEscape(uint8_t byte);
  void feedCsi(uint8_t byte);
  void feedUtf8(uint8_t byte);
  void feedOsc(uint8_t byte);
  // The OSC string so far was typed: Alt+] and its bytes as keys.
  void replayOsc();
  // Ends an unfinished sequence as one key of code 0 and reads byte afresh.
  void abandon(uint8_t byte);
  void emit(KeyCode key) { keys_.push_back(key); }

  Timing timing_;
  Charset charset_;
  State state_ = State::kGround;
  bool altPrefix_ = false;  // the UTF-8 character follows an ESC (Alt+character)
  int utf8Needed_ = 0;      // continuation bytes still to come
  char32_t utf8Value_ = 0;
  uint8_t utf8Low_ = 0x80;   // range of the next continuation byte (excludes
  uint8_t utf8High_ = 0xBF;  // overlong forms, surrogates, beyond U+10FFFF)
  bool csiPrivate_ = false;  // the CSI sequence began with "?"
  std::string sequence_;     // the OSC string or private CSI so far
  std::deque<KeyCode> keys_;
  std::deque<std::string> reports_;
};

}  // namespace dulk
