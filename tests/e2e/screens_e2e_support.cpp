/*
 * Drives the converter's menu through a Session and checks what it draws. The text builders give
 * the prompts that the waits and the expected menu share, so cursor columns follow from string
 * lengths. startAtMenu() gives a session at the menu prompt, select() answers it, and rowsMatch()
 * compares the screen with an ExpectedScreen cell by cell. endsCleanly() comes last, as it waits
 * for the program's end. Rows and columns are 1-based, as in Session, and become 0-based only to
 * index an ExpectedScreen.
 */
#include "screens_e2e_support.h"

#include <algorithm>

namespace dulk::e2e {

std::string blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

// The text may hold at most kCols bytes: a longer one makes the count negative, which the cast in
// blanks() turns into a huge size. Bytes stand for columns, so it must be ASCII.
std::string padded(const std::string& text) {
  return text + blanks(kCols - static_cast<int>(text.size()));
}

std::string menuPrompt() { return blanks(35) + "Selection? "; }

std::string unitPrompt(const std::string& unit) { return blanks(35) + unit + "? "; }

// The two trailing blanks look like an empty row end but move the cursor: 27 + 30 + 2 characters
// put it at column 60.
std::string returnPromptText() { return blanks(27) + "Press enter to return to menu." + blanks(2); }

void ExpectedScreen::put(int row, int col, const std::string& s, int color) {
  text[row - 1].replace(col - 1, s.size(), s);
  for (size_t i = 0; i < s.size(); ++i) fg[row - 1][col - 1 + i] = color;
}

testing::AssertionResult rowsMatch(const Session& s, const ExpectedScreen& e, int first, int last) {
  std::vector<std::string> faults;
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      Cell got = s.cell(r, c);
      std::string want(1, e.text[r - 1][c - 1]);
      std::string at = "(" + std::to_string(r) + "," + std::to_string(c) + ") ";
      if (got.glyph != want) faults.push_back(at + "\"" + got.glyph + "\" not \"" + want + "\"");
      // A blank shows no foreground, so only its background and blink count.
      if (want != " " && got.fg != e.fg[r - 1][c - 1]) {
        faults.push_back(at + "fg " + std::to_string(got.fg) + " not " +
                         std::to_string(e.fg[r - 1][c - 1]));
      }
      // An unwritten cell reports -1 here, so even blank cells must have been drawn or cleared in
      // black.
      if (got.bg != 0) faults.push_back(at + "bg " + std::to_string(got.bg) + " not 0");
      if (got.blink) faults.push_back(at + "blinks");
    }
  }
  if (faults.empty()) return testing::AssertionSuccess();
  auto failure = testing::AssertionFailure() << faults.size() << " cells differ, first ones:\n";
  for (size_t i = 0; i < faults.size() && i < 12; ++i) failure << "  " << faults[i] << "\n";
  return failure << s.screenDump();
}

ExpectedScreen menuScreen(const std::string& answer) {
  static const char* const kFrame[] = {
      "********************************************  ",
      "*   ENTER             FOR                  *  ",
      "*     1     Litres/100 km. to MPG (both)   *  ",
      "*     2     Mpg (imperial) to l./100 km.   *  ",
      "*     3     Mpg (USA) to l./100 km.        *  ",
      "*     4     Mpg (imp.) to mpg (USA)        *  ",
      "*     5     Mpg (USA) to mpg (imp.)        *  ",
      "*     6     Km. to miles                   *  ",
      "*     7     Miles to km.                   *  ",
      "*     8     More conversions               *  ",
      "*     9     Reference                      *  ",
      "*     10    Exit                           *  ",
      "********************************************  ",
  };
  ExpectedScreen e;
  e.put(2, 22, "Dulk: A Fuel Consumption Number Converter ", kMagenta);
  for (int i = 0; i < 13; ++i) e.put(4 + i, 20, kFrame[i], kCyan);
  e.put(17, 33, "(Choose from above)", kGreen);
  e.put(19, 1, menuPrompt() + answer, kYellow);
  return e;
}

// All three conditions are tested on one screen, since waitUntil() stops at the first match and
// the text alone could match before the cursor is in place. The padded line also rejects leftovers
// behind the prompt.
testing::AssertionResult waitForPrompt(Session& s, int row, const std::string& text,
                                       CursorPos cursor) {
  std::string line = padded(text);
  return s.waitUntil(
      [&] { return s.row(row) == line && s.cursor() == cursor && s.cursorVisible(); },
      "row " + std::to_string(row) + " to read \"" + text + "\" with the cursor shown at " +
          std::to_string(cursor.row) + "," + std::to_string(cursor.col));
}

CursorPos behind(int row, const std::string& text) {
  return {row, static_cast<int>(text.size()) + 1};
}

testing::AssertionResult waitForMenu(Session& s) {
  return waitForPrompt(s, 19, menuPrompt(), behind(19, menuPrompt()));
}

std::unique_ptr<Session> startAtMenu() {
  auto s = std::make_unique<Session>(std::vector<std::string>{"--sound=none"});
  EXPECT_TRUE(waitForMenu(*s));
  return s;
}

// Waiting for the echo before Enter checks that the answer was taken on this row; after Enter the
// program may redraw it.
void answerAt(Session& s, int row, const std::string& prompt, const std::string& answer) {
  s.type(answer);
  EXPECT_TRUE(s.waitForRow(row, prompt + answer));
  s.type("\r");
}

void select(Session& s, const std::string& selection) { answerAt(s, 19, menuPrompt(), selection); }

testing::AssertionResult errorReportOn(const Session& s, int row, int number) {
  const std::string report = "Error " + std::to_string(number) + " at pgm-ctr: ";
  std::string line = s.row(row);
  // On a blank row find_last_not_of() returns npos, and npos + 1 wraps to 0, giving an empty
  // string.
  std::string shown = line.substr(0, line.find_last_not_of(' ') + 1);
  // min() keeps substr() from throwing when the row is shorter than the report.
  std::string location = shown.substr(std::min(shown.size(), report.size()));
  if (!shown.starts_with(report) || location.empty() ||
      location.find_first_not_of("0123456789") != std::string::npos) {
    return testing::AssertionFailure()
           << "row " << row << " should read \"" << report << "\" and the location's digits\n"
           << s.screenDump();
  }
  for (int c = 1; c <= kCols; ++c) {
    Cell cell = s.cell(row, c);
    if ((cell.glyph != " " && cell.fg != kGrey) || cell.bg != 0 || cell.blink) {
      return testing::AssertionFailure() << "row " << row << " column " << c << ": fg " << cell.fg
                                         << " bg " << cell.bg << ", not light grey on black\n"
                                         << s.screenDump();
    }
  }
  CursorPos end = behind(row, shown);
  if (s.cursor() != end) {
    return testing::AssertionFailure()
           << "cursor at " << s.cursor() << ", not behind the report at " << end << "\n"
           << s.screenDump();
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult endsCleanly(Session& s) {
  // The end must be seen first, because terminalRestored() relies on the modes at exit. A timeout
  // leaves finished false and so fails here as well.
  ExitStatus status = s.waitForExit();
  if (status != ExitStatus::exited(0)) {
    return testing::AssertionFailure() << "ended with " << status << "\n" << s.screenDump();
  }
  return s.terminalRestored();
}

}  // namespace dulk::e2e
