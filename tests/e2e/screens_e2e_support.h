// Shared pieces of the screen-by-screen end-to-end tests: the expected-screen
// builder and its cell-for-cell comparison, the menu as it stands after an
// answer, the prompts' texts, and the steps that take a session to a screen.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pty_harness.h"

namespace dulk::e2e {

std::string blanks(int n);
// The text followed by blanks up to column 80, as row() reads it.
std::string padded(const std::string& text);

// The colours the screens use.
inline constexpr int kGrey = 7;
inline constexpr int kGreen = 10;
inline constexpr int kCyan = 11;
inline constexpr int kMagenta = 13;
inline constexpr int kYellow = 14;

// Prompt texts as written before the typed answer.
std::string menuPrompt();                         // 35 blanks, "Selection? "
std::string unitPrompt(const std::string& unit);  // 35 blanks, the unit, "? "
std::string returnPromptText();  // 27 blanks, "Press enter to return to menu.", 2 blanks

// What a screen should show: the glyph of every cell and the foreground of the
// cells that are not blank. Everything not put is blank.
struct ExpectedScreen {
  std::vector<std::string> text = std::vector<std::string>(kRows, std::string(kCols, ' '));
  std::vector<std::vector<int>> fg = std::vector<std::vector<int>>(kRows, std::vector<int>(kCols));

  void put(int row, int col, const std::string& s, int color);
};

// Rows first..last against the expectation: glyphs everywhere, the foreground
// of non-blank cells, a black background and no blink on every cell.
testing::AssertionResult rowsMatch(const Session& s, const ExpectedScreen& e, int first = 1,
                                   int last = kRows);

// The menu after the answer was typed at its prompt (rows 1 to 19; row 20
// holds only blanks).
ExpectedScreen menuScreen(const std::string& answer);

// Waits until the row reads exactly the text (blanks up to column 80) with the
// cursor shown at the given place.
testing::AssertionResult waitForPrompt(Session& s, int row, const std::string& text,
                                       CursorPos cursor);
// The cursor behind a prompt text that starts in column 1.
CursorPos behind(int row, const std::string& text);

// Waits for a freshly drawn menu waiting at its prompt.
testing::AssertionResult waitForMenu(Session& s);
std::unique_ptr<Session> startAtMenu();

// Types the answer behind the prompt text on the row, waits for its echo, then
// presses Enter.
void answerAt(Session& s, int row, const std::string& prompt, const std::string& answer);
// Answers the menu's prompt.
void select(Session& s, const std::string& selection);

// The row reads "Error N at pgm-ctr: " and the location's digits, in light
// grey on black, with the cursor right behind it.
testing::AssertionResult errorReportOn(const Session& s, int row, int number);

// Waits for the end: exit status 0 and the terminal given back.
testing::AssertionResult endsCleanly(Session& s);

}  // namespace dulk::e2e
