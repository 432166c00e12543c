// Runs a program on its own 80x25 pseudo-terminal and reads what it draws
// through a libvterm screen, for end-to-end tests and the latency benchmark.
//
//   dulk::e2e::Session s({"--sound=none"});
//   ASSERT_TRUE(s.waitForText("Selection? "));
//   s.type("6\r");
//   EXPECT_EQ(s.cell(19, 47).fg, 14);
//
// Every wait polls the pty with poll() and ends at a timeout; a failed wait
// returns an AssertionResult whose message holds the whole screen.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace dulk::e2e {

using Millis = std::chrono::milliseconds;
inline constexpr Millis kDefaultTimeout{10000};
inline constexpr int kRows = 25;
inline constexpr int kCols = 80;

// Colour numbers are the PC text palette (1 blue, 4 red, 14 yellow ...), mapped
// back from the ANSI indices the emulator reports.
inline constexpr int kDefaultColor = -1;  // the terminal's default (no SGR colour)
inline constexpr int kRgbColor = -2;      // a direct RGB colour

struct Cell {
  std::string glyph;  // UTF-8; an unwritten cell reads as " "
  int fg = kDefaultColor;
  int bg = kDefaultColor;
  bool blink = false;
  // With fg or bg kRgbColor: the colour as 0xRRGGBB (otherwise -1).
  int fgRgb = -1;
  int bgRgb = -1;
};

struct CursorPos {
  int row = 0;  // 1-based
  int col = 0;  // 1-based
  friend bool operator==(const CursorPos&, const CursorPos&) = default;
};
std::ostream& operator<<(std::ostream& os, const CursorPos& pos);

struct ExitStatus {
  bool finished = false;   // false: still running when the wait timed out
  bool signalled = false;  // killed by a signal; code is then the signal number
  int code = 0;
  static ExitStatus exited(int code) { return {true, false, code}; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};
std::ostream& operator<<(std::ostream& os, const ExitStatus& status);

// The pty's modes before the program started and after it ended.
struct TermiosChange {
  termios before{};
  termios after{};
  // One line per mode that differs ("ECHO: was on, now off"); empty when the
  // program gave the terminal back as it found it.
  std::vector<std::string> differences() const;
};

// What the emulated terminal takes from the program: UTF-8, or Latin-1 (every
// byte one character, as an xterm in a Latin-1 locale).
enum class TerminalCharset { kUtf8, kLatin1 };

class Session {
 public:
  // Runs the dulk executable with these arguments. env entries ("NAME=value")
  // are added to (or replace) the inherited environment; TERM is xterm-256color
  // and LANG C.UTF-8 unless env says otherwise, and COLORTERM is unset.
  explicit Session(std::vector<std::string> args, std::vector<std::string> env = {},
                   TerminalCharset charset = TerminalCharset::kUtf8);
  // Runs another program the same way.
  Session(std::string exe, std::vector<std::string> args, std::vector<std::string> env,
          TerminalCharset charset = TerminalCharset::kUtf8);
  ~Session();  // kills the program if it still runs
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // From now on the terminal answers a query for the cursor's colour
  // (OSC 12 ; ?) with this colour, as xterm does ("rgb:ffff/ffff/ffff", ending
  // in ST); without it no answer comes, as from libvterm. Call it before the
  // first wait: the answer is written when the query is read.
  void answerCursorColor(std::string color);
  // Writes the bytes as typed, in one write.
  void type(std::string_view bytes);
  // Tells the program its window is now rows x cols (the pty's size, which
  // sends it SIGWINCH); the emulated screen stays 80x25, like a terminal whose
  // reported size shrank.
  void resizeWindow(int rows, int cols);
  // Writes each key separately, reading the program's output in between.
  void typeKeys(const std::vector<std::string>& keys);
  // A lone Escape key: writes ESC, then waits long enough (60 ms) for the
  // program's Escape timeout to pass, reading output meanwhile.
  void pressEscape();

  // Waits until the condition holds. The condition is checked before every
  // escape sequence the program writes, so a screen that stood between two
  // control sequences is seen however the output was split into reads. The
  // wait stops at the first such screen: output after it is shown by the next
  // wait or type, so a condition should name all it needs (for instance the
  // cursor shown again as well as the text drawn).
  testing::AssertionResult waitUntil(const std::function<bool()>& condition, std::string_view what,
                                     Millis timeout = kDefaultTimeout);
  // Waits until some row contains the text.
  testing::AssertionResult waitForText(std::string_view text, Millis timeout = kDefaultTimeout);
  // Waits until the row reads exactly the text (trailing blanks ignored on both).
  testing::AssertionResult waitForRow(int row, std::string_view text,
                                      Millis timeout = kDefaultTimeout);
  // Waits for the program to end, reading its output to the end.
  ExitStatus waitForExit(Millis timeout = kDefaultTimeout);

  std::string row(int row) const;  // 1-based, 80 cells, unwritten cells as blanks
  Cell cell(int row, int col) const;
  CursorPos cursor() const;
  bool cursorVisible() const;
  std::vector<std::string> screen() const;  // the 25 rows
  std::string screenDump() const;           // numbered rows, cursor: for failure messages

  // Valid once waitForExit() has seen the end.
  TermiosChange termiosAtExit() const;
  // Everything the program wrote so far.
  const std::string& output() const;
  // Whether the terminal's pen is back at the default: no colour, no attribute.
  bool penIsDefault() const;
  // Checks that the program left the terminal usable: modes as before, the pen
  // reset, the cursor shown. Call after waitForExit().
  testing::AssertionResult terminalRestored() const;

  pid_t pid() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dulk::e2e
