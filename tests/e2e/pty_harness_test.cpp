// The harness against a stand-in program whose screen and behaviour are known.
#include "pty_harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/screen/pc_colour.h"

namespace dulk::e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

class FixtureSession : public ::testing::Test {
 protected:
  // Returns a session standing at the fixture's prompt. The waits run in this order because
  // waitUntil() stops at the first matching screen, where the prompt may already stand while the
  // cursor is still hidden; tests that read the cursor need the second wait.
  static std::unique_ptr<Session> start(std::vector<std::string> args = {}) {
    auto s = std::make_unique<Session>(E2E_FIXTURE, std::move(args), std::vector<std::string>{});
    EXPECT_TRUE(s->waitForRow(7, "Ready> "));
    EXPECT_TRUE(s->waitUntil([&] { return s->cursorVisible(); }, "the cursor shown"));
    return s;
  }
};

// Swapping bits 0 and 2 leaves the others alone: 3 (0011) becomes 6 (0110) and 11 (1011) becomes
// 14 (1110). Values outside the sixteen colours, here 16 and -1, come back unchanged.
TEST(PcFromAnsi, SwapsTheRedAndBlueBits) {
  struct Case {
    int ansi, pc;
  } const kCases[] = {{0, 0},   {1, 4},   {2, 2},   {3, 6},   {4, 1},  {6, 3},
                      {7, 7},   {9, 12},  {10, 10}, {11, 14}, {12, 9}, {13, 13},
                      {14, 11}, {15, 15}, {16, 16}, {-1, -1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE("ANSI " + std::to_string(c.ansi));
    EXPECT_EQ(test::pcFromAnsi(c.ansi), c.pc);
  }
}

TEST_F(FixtureSession, ReadsGlyphsColoursBlinkAndCursor) {
  auto s = start();
  // Written cells report a background of their own, 0 for black, while the untouched cell at 20,1
  // reports kDefaultColor for both colours.
  struct Case {
    int row, col;
    const char* glyph;
    int fg, bg;
    bool blink;
  } const kCases[] = {
      {1, 1, "T", 13, 0, false},   // SGR 95 is light magenta
      {3, 10, "Y", 14, 1, false},  // SGR 93 on 44: yellow on blue
      {5, 1, "B", 12, 0, true},    // SGR 5;91: blinking light red
      {6, 1, "\xe2\x99\xa5", 7, 0, false},
      {7, 1, "R", 15, 0, false},
      {20, 1, " ", kDefaultColor, kDefaultColor, false},  // never written
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("cell " + std::to_string(c.row) + "," + std::to_string(c.col));
    Cell cell = s->cell(c.row, c.col);
    EXPECT_EQ(cell.glyph, c.glyph);
    EXPECT_EQ(cell.fg, c.fg);
    EXPECT_EQ(cell.bg, c.bg);
    EXPECT_EQ(cell.blink, c.blink);
  }
  EXPECT_EQ(s->row(3), std::string(9, ' ') + "Yellow on blue" + std::string(57, ' '));
  EXPECT_EQ(s->row(20), std::string(80, ' '));
  EXPECT_EQ(s->cursor(), (CursorPos{7, 8}));
  EXPECT_TRUE(s->cursorVisible());
}

TEST_F(FixtureSession, SeesAScreenThatStoodOnlyBetweenTwoSequences) {
  // FLASH is written and erased within one write, before "Ready> ".
  Session s(E2E_FIXTURE, {}, {});
  // start() would wait for the prompt, and FLASH is erased by then, so this test watches its own
  // session from the first output.
  ASSERT_TRUE(s.waitForText("FLASH"));
  EXPECT_EQ(s.row(7).find("Ready"), std::string::npos) << "the wait fed output past the match";
  ASSERT_TRUE(s.waitForRow(7, "Ready> "));
  EXPECT_EQ(s.row(9), std::string(80, ' '));
}

TEST_F(FixtureSession, TypedKeysAreEchoedAndEscapeIsToldFromASequence) {
  auto s = start();
  s->typeKeys({"a", "b"});
  ASSERT_TRUE(s->waitForRow(7, "Ready> ab"));
  EXPECT_EQ(s->cursor(), (CursorPos{7, 10}));
  // The pause inside pressEscape() has to pass before the next bytes go out; an ESC followed at
  // once by more could be taken for the start of a sequence.
  s->pressEscape();
  ASSERT_TRUE(s->waitForRow(7, "Ready> ab[esc]"));
  s->type("\x1b[D");
  ASSERT_TRUE(s->waitForRow(7, "Ready> ab[esc][seq]"));
}

TEST_F(FixtureSession, AnswersTheCursorPositionQuery) {
  auto s = start({"--ask-cursor"});
  // The reply has the form ESC [ row ; column R, here row 4, column 6. Row 8 is read without
  // another wait, so it must be drawn before start() returns.
  EXPECT_EQ(s->row(8).substr(0, 12), "reply=[4;6R ");
}

TEST_F(FixtureSession, ReportsExitStatusAndARestoredTerminal) {
  auto s = start({"--exit=3"});
  s->type("q");
  EXPECT_EQ(s->waitForExit(), ExitStatus::exited(3));
  EXPECT_TRUE(s->terminalRestored());
  TermiosChange modes = s->termiosAtExit();
  // Without these two checks, a pty that started raw and stayed raw would also give an empty list
  // of differences.
  EXPECT_NE(modes.before.c_lflag & ECHO, 0u) << "the pty should start cooked";
  EXPECT_NE(modes.before.c_lflag & ICANON, 0u);
  EXPECT_EQ(modes.differences(), std::vector<std::string>{});
  EXPECT_EQ(s->cursor(), (CursorPos{8, 1}));
}

TEST_F(FixtureSession, DetectsATerminalLeftRaw) {
  auto s = start({"--no-restore"});
  s->type("q");
  ASSERT_EQ(s->waitForExit(), ExitStatus::exited(0));
  std::vector<std::string> diffs = s->termiosAtExit().differences();
  EXPECT_THAT(diffs, Contains("ECHO: was on, now off"));
  EXPECT_THAT(diffs, Contains("ICANON: was on, now off"));
  EXPECT_THAT(diffs, Contains("ICRNL: was on, now off"));
  EXPECT_FALSE(s->penIsDefault());
  testing::AssertionResult restored = s->terminalRestored();
  EXPECT_FALSE(restored);
  EXPECT_THAT(restored.message(), HasSubstr("the pen (SGR) was not reset"));
}

TEST_F(FixtureSession, ReportsADeathBySignal) {
  auto s = start();
  s->type("k");
  EXPECT_EQ(s->waitForExit(), (ExitStatus{true, true, SIGTERM}));
}

TEST_F(FixtureSession, AFailedWaitShowsTheScreenAndAStillRunningProgram) {
  auto s = start();
  testing::AssertionResult r = s->waitForText("never shown", Millis{100});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.message(), HasSubstr(" 3|         Yellow on blue"));
  EXPECT_THAT(r.message(), HasSubstr("25|" + std::string(80, ' ') + "|"));
  EXPECT_THAT(r.message(), HasSubstr("cursor at (row 7, col 8)"));
  // No key was typed, so the program is still at its prompt and the short wait returns the default
  // status, with finished false.
  EXPECT_EQ(s->waitForExit(Millis{50}), ExitStatus{});
}

TEST_F(FixtureSession, AWaitEndsEarlyWhenTheProgramHasEnded) {
  auto s = start();
  s->type("q");
  testing::AssertionResult r = s->waitForText("never shown");
  ASSERT_FALSE(r);
  // The message, not the elapsed time, shows that the wait ended because of the exit.
  EXPECT_THAT(r.message(), HasSubstr("the program ended: exit status 0"));
}

TEST_F(FixtureSession, TheDestructorEndsARunningProgram) {
  pid_t pid = 0;
  {
    auto s = start();
    pid = s->pid();
    // Signal 0 delivers nothing and only tests whether the process exists. A killed child that
    // nobody has waited for still exists as a zombie, so the last check also needs the destructor
    // to reap it.
    ASSERT_EQ(kill(pid, 0), 0);
  }
  EXPECT_EQ(kill(pid, 0), -1) << "the program outlived its session";
}

}  // namespace
}  // namespace dulk::e2e
