// The mirror's bytes fed to libvterm must show the grid, cell for cell, after
// every operation, on a terminal with back-colour-erase and on one without. What
// each set of terminal capabilities costs in bytes: the erase, the cursor's
// colour, the character set and the moves after a glyph that is not ASCII.
#include "console/terminal_mirror.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "console/text_grid.h"
#include "tests/screen/vterm_screen.h"

namespace dulk {
namespace {

using test::Colours;
using test::compareWithGrid;
using test::NoBackColorErase;
using test::VtermScreen;

std::string repeat(char ch, int n) { return std::string(static_cast<size_t>(n), ch); }

// Parameters: whether the terminal has back-colour-erase, and whether the
// colours are drawn exactly (RGB) or as palette indices.
class MirrorTest : public ::testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  static bool withBce() { return std::get<0>(GetParam()); }
  static bool exact() { return std::get<1>(GetParam()); }
  // Runs one console operation, syncs, and checks the emulator against the grid.
  void step(const std::string& what, const std::function<void(TextGrid&)>& op) {
    SCOPED_TRACE(what);
    // An ASSERT inside op leaves only that lambda, so the sync and the comparison still run and
    // the failure stays recorded.
    op(grid);
    mirror.sync(grid);
    EXPECT_EQ(compareWithGrid(term, grid, exact() ? Colours::kExact : Colours::kPalette), "");
  }

  // Order matters here: members are built from top to bottom, and the mirror is given a reference
  // to one of the sinks above it, which must exist first and outlive it.
  TextGrid grid;
  VtermScreen term{TextGrid::kRows, TextGrid::kCols};
  NoBackColorErase withoutBce{term};
  // The two sinks have different types, so the cast to ByteSink& gives the conditional one common
  // type. The same flag picks the sink and the option, so the mirror is told the truth about its
  // terminal.
  TerminalMirror mirror{withBce() ? static_cast<ByteSink&>(term) : withoutBce,
                        test::mirrorOptions(withBce(), false, exact())};
};

INSTANTIATE_TEST_SUITE_P(Capabilities, MirrorTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param) ? "WithBce" : "WithoutBce") +
                                  (std::get<1>(p.param) ? "Exact" : "Palette");
                         });

// One grid and one emulator last through the whole script, so each step starts from the colours,
// cursor and text the step before left. Moving or removing a step changes what the later ones
// test.
TEST_P(MirrorTest, ScriptOfOperationsMatchesTheEmulator) {
  step("clear", [](TextGrid& g) { g.clearScreen(); });
  step("magenta title", [](TextGrid& g) {
    ASSERT_TRUE(g.setColor(13));
    g.tabTo(22);
    g.printString("Dulk: A Fuel Consumption Number Converter ");
  });
  step("colour change keeps old text", [](TextGrid& g) {
    ASSERT_TRUE(g.setColor(11));
    g.newLine();
    g.printString("frame");
  });
  step("heart and box glyphs", [](TextGrid& g) { g.writeText("\x03 \xB0\xB1\xB2 \xC4\xC9 \x7F"); });
  step("all 256 bytes", [](TextGrid& g) {
    g.newLine();
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    g.writeText(all);
  });
  step("dark after bright", [](TextGrid& g) {
    ASSERT_TRUE(g.setColor(4));
    g.printString("dark red");
    ASSERT_TRUE(g.setColor(9));
    g.printString("light blue");
    ASSERT_TRUE(g.setColor(1));
    g.printString("blue");
  });
  // Colour 30 is 16 + 14: the 16 asks for blinking, the 14 is yellow. Setting 14 afterwards has to
  // turn the blinking off again.
  step("blinking yellow", [](TextGrid& g) {
    ASSERT_TRUE(g.setColor(30));
    g.printString("blink");
    ASSERT_TRUE(g.setColor(14));
    g.printString("steady");
  });
  // An attribute holds the foreground in bits 0-3, the background in bits 4-6 and blinking in bit
  // 7. 0xE2 is written as blanks only, so nothing but its background can show; 0x07 puts the start
  // colours back for the next step.
  step("backgrounds", [](TextGrid& g) {
    g.setAttribute(0x1F);
    g.printString("white on blue   ");
    g.setAttribute(0x46);
    g.printString("brown on red    ");
    g.setAttribute(0xE2);
    g.printString("  ");
    g.setAttribute(0x07);
  });
  step("80 characters on row 24: pending wrap", [](TextGrid& g) {
    g.placeCursor(24, 1);
    g.writeText(repeat('x', 79) + "!");
    ASSERT_TRUE(g.pendingWrap());
  });
  step("the next character scrolls", [](TextGrid& g) { g.writeText("y"); });
  step("newLine scrolls", [](TextGrid& g) { g.newLine(); });
  step("pending wrap again, then newLine", [](TextGrid& g) {
    g.setAttribute(0x1E);
    g.writeText(repeat('z', 80));
  });
  // The waiting wrap costs one scroll and the new line another. Both fresh rows are blank in 0x1E,
  // so their blue background has to arrive even where the terminal's own scroll does not colour
  // them.
  step("two scrolls with a blue background", [](TextGrid& g) { g.newLine(); });
  step("erase back across a row", [](TextGrid& g) {
    g.setAttribute(0x0E);
    g.placeCursor(10, 79);
    g.writeText("ab");
    g.eraseBack();
    g.eraseBack();
  });
  // The erase first carries out the waiting scroll, so the q it removes is by then in row 23,
  // column 80.
  step("erase back in pending wrap", [](TextGrid& g) {
    g.placeCursor(24, 80);
    g.writeText("q");
    g.eraseBack();
  });
  step("tabTo backwards", [](TextGrid& g) {
    g.placeCursor(12, 40);
    g.tabTo(5);
    g.writeText("tab");
  });
  step("long blank run overwrites text", [](TextGrid& g) {
    g.placeCursor(3, 1);
    g.writeBlanks(75);
  });
  step("clear after a colour change", [](TextGrid& g) {
    g.setAttribute(0x2C);
    g.clearScreen();
  });
  step("text after the clear", [](TextGrid& g) { g.printString("light red on green"); });
  step("clear back to black", [](TextGrid& g) {
    g.setAttribute(0x0E);
    g.clearScreen();
    g.printString("yellow");
  });
  // The cursor starts in row 1, so the first 23 new lines only walk it down to row 24 and the
  // other 7 scroll. The mirror sees them all in a single sync.
  step("many scrolls in one operation", [](TextGrid& g) {
    for (int i = 0; i < 30; ++i) {
      g.printString("line " + std::to_string(i));
      g.newLine();
    }
  });
}

TEST_P(MirrorTest, RandomOperationsMatchTheEmulator) {
  // The fixed seed makes a failing run repeatable with the same standard library; the
  // distribution's results may differ between libraries.
  std::mt19937 rng(20240611);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int i = 0; i < 3000; ++i) {
    const int kind = pick(0, 99);
    std::string what = "op " + std::to_string(i) + " kind " + std::to_string(kind);
    step(what, [&](TextGrid& g) {
      if (kind < 35) {
        std::string text;
        const int n = pick(0, 3) == 0 ? pick(0, 200) : pick(0, 12);
        for (int k = 0; k < n; ++k)
          text += static_cast<char>(pick(0, 3) == 0 ? pick(0, 255) : 'a' + pick(0, 25));
        g.printString(text);
      } else if (kind < 45) {
        g.writeBlanks(pick(0, 90));
      } else if (kind < 55) {
        g.newLine();
      } else if (kind < 62) {
        g.tabTo(pick(-5, 300));
      } else if (kind < 70) {
        ASSERT_TRUE(g.setColor(pick(0, 31)));
      } else if (kind < 75) {
        g.setAttribute(static_cast<uint8_t>(pick(0, 255)));
      } else if (kind < 85) {
        g.eraseBack();
      } else if (kind < 88) {
        g.clearScreen();
      } else if (kind < 92) {
        g.scrollUp();
      } else if (kind < 97) {
        // Row 25 is left out since placing the cursor there makes a new line instead of a plain
        // move.
        g.placeCursor(pick(1, 24), pick(1, 80));
      } else {
        // Ends exactly at column 80 of row 24 to reach the pending wrap, which random texts hit
        // only by chance: from column 70 it writes 81 - 70 = 11 characters.
        g.placeCursor(24, pick(60, 80));
        g.writeText(repeat('w', 81 - g.col()));
      }
    });
    // After a mismatch the emulator and the grid no longer agree, so later steps could just report
    // the same difference again.
    if (HasFailure()) break;
  }
}

TEST_P(MirrorTest, RepaintAfterInvalidateReplacesWhateverTheTerminalShows) {
  step("some screen", [](TextGrid& g) {
    g.clearScreen();
    ASSERT_TRUE(g.setColor(11));
    g.tabTo(20);
    g.printString("*   ENTER   *");
    g.setAttribute(0x9C);
    g.placeCursor(25, 1);  // scrolls
    g.printString("\x03\x03");
  });
  // Someone else writes over the terminal.
  term.write("\x1b[0;31;44mgarbage\x1b[5;5Hmore\x1b[2;3r\x1b[?25l");
  // The mirror did not see those bytes: they changed the colours, moved the cursor, limited
  // scrolling to rows 2-3 and hid the cursor. invalidate() has to come before the next sync, or
  // the unchanged grid would give it no reason to redraw.
  mirror.invalidate();
  step("repaint", [](TextGrid&) {});
  step("and a scroll after it", [](TextGrid& g) { g.scrollUp(); });
}

TEST_P(MirrorTest, WindowTooSmallShowsANoticeAndRepaintsWhenLargeEnough) {
  step("screen", [](TextGrid& g) {
    g.clearScreen();
    ASSERT_TRUE(g.setColor(13));
    g.printString("before");
  });
  // Only the mirror is told of the new size; the emulator keeps 25 x 80. The arguments are rows,
  // then columns, while the notice names columns first.
  mirror.resize(20, 70);
  EXPECT_EQ(term.rowText(1), "Please make the window at least 80x25 (now 70x20)");
  EXPECT_EQ(term.rowText(2), "");
  const test::EmulatedCell first = term.cell(1, 1);
  EXPECT_EQ(first.fg, -1) << "notice in the default colours";
  EXPECT_EQ(first.bg, -1);

  // The grid keeps running; nothing reaches the terminal.
  grid.printString(" while small");
  grid.newLine();
  grid.clearScreen();
  grid.printString("after clear");
  mirror.sync(grid);
  EXPECT_EQ(term.rowText(1), "Please make the window at least 80x25 (now 70x20)");
  EXPECT_EQ(term.rowText(2), "");

  // Exactly the least size accepted. The empty step then shows that the grid's changes made
  // meanwhile, down to "after clear", arrive with the repaint.
  mirror.resize(25, 80);
  step("full repaint", [](TextGrid&) {});
}

// Proves that the emulator without back-colour-erase really behaves differently, so the WithoutBce
// runs above test something. Cell (2, 1) was erased but never written, so it keeps the terminal's
// default background, -1.
TEST(MirrorWithoutBce, AMirrorThatCountsOnBceShowsTheTerminalsOwnBackground) {
  VtermScreen term(TextGrid::kRows, TextGrid::kCols);
  NoBackColorErase withoutBce(term);
  TerminalMirror mirror(withoutBce);  // believes the terminal has it
  TextGrid grid;
  grid.clearScreen();
  grid.printString("Selection? ");
  mirror.sync(grid);
  EXPECT_NE(compareWithGrid(term, grid), "");
  EXPECT_EQ(term.cell(2, 1).bg, -1);
}

// Keeps what the latest sync wrote.
struct LastWrite : ByteSink {
  void write(std::string_view bytes) override { last.append(bytes); }
  std::string last;
};

struct CapabilityCase {
  const char* name;
  MirrorOptions options;
  const char* codeset;
  std::vector<std::function<void(TextGrid&)>> ops;  // each synced; the last one's bytes count
  std::string expected;
};

void clearGrey(TextGrid& g) { g.clearScreen(); }
void yellowText(TextGrid& g) {
  ASSERT_TRUE(g.setColor(14));
  g.writeText("\x82x");  // é, then x
}
void darkRedText(TextGrid& g) {
  ASSERT_TRUE(g.setColor(4));
  g.writeText("d");
}
void brownOnBlueBlinking(TextGrid& g) {
  g.setAttribute(0x96);
  g.writeText("b");
}
void eraseBack(TextGrid& g) { g.eraseBack(); }
void magentaClear(TextGrid& g) {
  ASSERT_TRUE(g.setColor(13));
  g.clearScreen();
}

TEST(MirrorCapabilities, BytesForEachCapabilitySet) {
  // The arguments are back-colour-erase, cursor colour and exact colours; without the third the
  // palette is used.
  const MirrorOptions plain = test::mirrorOptions(true, false);
  const MirrorOptions cursor = test::mirrorOptions(true, true);
  const MirrorOptions noBce = test::mirrorOptions(false, false);
  const MirrorOptions exact = test::mirrorOptions(true, false, true);
  const MirrorOptions exactNoBce = test::mirrorOptions(false, false, true);
  const std::string blankRow = repeat(' ', 80);
  // The pen's background is already black; the cursor already stands at the start.
  std::string noBceClear = "\x1b[2J";
  // Every row but the first needs its own move, for instance ESC[2H to row 2, and then 80 real
  // blanks to paint the background.
  for (int r = 1; r <= 25; ++r) {
    if (r > 1) noBceClear += "\x1b[" + std::to_string(r) + "H";
    noBceClear += blankRow;
  }
  noBceClear += "\x1b[H";
  // The first sync sends the whole state: colours, erase, home and a visible cursor. Later ones
  // send only what differs, so yellow on the same black is just ESC[93m. The cursor's colour
  // follows the cell beneath it, not the pen: after é and x it stands on a grey blank in column 3
  // and nothing is sent, but once x is erased it stands on a yellow blank in column 2 and #FFFF55
  // goes out.
  const CapabilityCase cases[] = {
      {"the first screen", plain, "UTF-8", {clearGrey}, "\x1b[0;37;40m\x1b[2J\x1b[H\x1b[?25h"},
      {"the first screen, cursor colour",
       cursor,
       "UTF-8",
       {clearGrey},
       "\x1b[0;37;40m\x1b[2J\x1b[H\x1b]12;#AAAAAA\x07\x1b[?25h"},
      {"the first screen without bce: real blanks",
       noBce,
       "UTF-8",
       {clearGrey, magentaClear},
       noBceClear},
      {"a clear with bce", plain, "UTF-8", {clearGrey, magentaClear}, "\x1b[2J"},
      {"é then x: an absolute move after it",
       plain,
       "UTF-8",
       {clearGrey, yellowText},
       "\x1b[93m\xc3\xa9\x1b[1;2Hx"},
      {"é in Latin-1", plain, "ISO-8859-1", {clearGrey, yellowText}, "\x1b[93m\xe9\x1b[1;2Hx"},
      {"the cursor on a cell of the same colour",
       cursor,
       "UTF-8",
       {clearGrey, yellowText},
       "\x1b[93m\xc3\xa9\x1b[1;2Hx"},
      {"the cursor onto a yellow blank",
       cursor,
       "UTF-8",
       {clearGrey, yellowText, eraseBack},
       "\b \b\x1b]12;#FFFF55\x07"},
      {"the same without cursor colour",
       plain,
       "UTF-8",
       {clearGrey, yellowText, eraseBack},
       "\b \b"},
      {"the first screen in exact colours",
       exact,
       "UTF-8",
       {clearGrey},
       "\x1b[0;38;2;170;170;170;48;2;0;0;0m\x1b[2J\x1b[H\x1b[?25h"},
      {"yellow in exact colours",
       exact,
       "UTF-8",
       {clearGrey, yellowText},
       "\x1b[38;2;255;255;85m\xc3\xa9\x1b[1;2Hx"},
      {"dark after bright in exact colours: no 22",
       exact,
       "UTF-8",
       {clearGrey, yellowText, darkRedText},
       "\x1b[38;2;170;0;0md"},
      {"brown on blue, blinking, in exact colours",
       exact,
       "UTF-8",
       {clearGrey, brownOnBlueBlinking},
       "\x1b[38;2;170;85;0;48;2;0;0;170;5mb"},
      {"a clear in magenta without bce, exact colours: real blanks",
       exactNoBce,
       "UTF-8",
       {clearGrey, magentaClear},
       noBceClear},  // blanks show only their background: the pen stays
      {"a clear in magenta, cursor colour",
       cursor,
       "UTF-8",
       {clearGrey, magentaClear},
       "\x1b[2J\x1b]12;#FF55FF\x07"},
  };
  for (const CapabilityCase& c : cases) {
    SCOPED_TRACE(c.name);
    LastWrite sink;
    TerminalMirror mirror(sink, c.options, *Charset::fromCodeset(c.codeset));
    TextGrid grid;
    for (const auto& op : c.ops) {
      // Emptied before each operation, so that after the loop only the last one's bytes are left
      // to compare.
      sink.last.clear();
      op(grid);
      mirror.sync(grid);
    }
    EXPECT_EQ(sink.last, c.expected);
  }
}

TEST(MirrorCapabilities, EndingsGiveBackTheCursorColour) {
  EXPECT_EQ(TerminalMirror::restoreSequence(test::mirrorOptions(true, false)), "\x1b[0m\x1b[?25h");
  EXPECT_EQ(TerminalMirror::restoreSequence(test::mirrorOptions(true, true)),
            "\x1b[0m\x1b[?25h\x1b]112\x07");
  LastWrite sink;
  TerminalMirror mirror(sink, test::mirrorOptions(false, true));
  TextGrid grid;
  grid.placeCursor(3, 4);
  // Nothing has been synced; the final sequence is the restore sequence plus a move to the grid's
  // cursor, row 3, column 4.
  EXPECT_EQ(mirror.finalSequence(grid), "\x1b[0m\x1b[?25h\x1b]112\x07\x1b[3;4H");
}

TEST(MirrorCapabilities, EndingsSetBackTheCursorColourTheTerminalGave) {
  MirrorOptions options = test::mirrorOptions(true, true);
  options.ownCursorColor = "rgb:1234/5678/9abc";
  EXPECT_EQ(TerminalMirror::restoreSequence(options),
            "\x1b[0m\x1b[?25h\x1b]12;rgb:1234/5678/9abc\x07");
  LastWrite sink;
  TerminalMirror mirror(sink, options);
  TextGrid grid;
  grid.placeCursor(3, 4);
  EXPECT_EQ(mirror.finalSequence(grid), "\x1b[0m\x1b[?25h\x1b]12;rgb:1234/5678/9abc\x07\x1b[3;4H");
  // Without cursorColor nothing of it is sent.
  options.cursorColor = false;
  EXPECT_EQ(TerminalMirror::restoreSequence(options), "\x1b[0m\x1b[?25h");

  // Only a plain colour name goes back to the terminal; anything else, OSC 112.
  options.cursorColor = true;
  // Letters, digits and # : / . pass, up to kMaxCursorColor bytes. A BEL inside would end the
  // sequence early and the terminal would obey the rest, here a screen clear; an empty or refused
  // value falls back to the plain reset.
  const struct {
    std::string color;
    bool sentBack;
  } cases[] = {
      {"#FFFF55", true},
      {"rgb:ff/ff/ff", true},
      {"rgbi:1.0/0.5/0", true},
      {"", false},
      {"rgb:ff/ff/ff\x07\x1b[2J", false},
      {"rgb:ff ff", false},
      {"red;blue", false},
      {std::string(kMaxCursorColor, 'a'), true},
      {std::string(kMaxCursorColor + 1, 'a'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.color);
    options.ownCursorColor = c.color;
    EXPECT_EQ(TerminalMirror::restoreSequence(options),
              c.sentBack ? "\x1b[0m\x1b[?25h\x1b]12;" + c.color + "\x07"
                         : std::string("\x1b[0m\x1b[?25h\x1b]112\x07"));
  }
}

// Where the terminal takes it, a window too small is asked once to grow to at
// least 80 x 25, before the notice.
TEST(MirrorCapabilities, ATooSmallWindowIsAskedToGrowOnce) {
  const std::string notice = "\x1b[0m\x1b[H\x1b[2JPlease make the window at least 80x25 (now ";
  struct Step {
    int rows;
    int cols;
    std::string bytes;
  };
  // The request raises a side that is too small to its minimum and keeps one that is large enough:
  // 30 x 60 asks for 30;80 and 10 x 132 for 25;132. It is sent once per mirror, at the first size
  // that is too small, so the fall to 20 x 70 brings only the notice. Growing back to 25 x 80
  // sends nothing, as the repaint waits for the next sync.
  const struct {
    const char* name;
    bool resizeRequest;
    std::vector<Step> steps;
  } cases[] = {
      {"80x24, then smaller again",
       true,
       {{24, 80, "\x1b[8;25;80t" + notice + "80x24)"}, {25, 80, ""}, {20, 70, notice + "70x20)"}}},
      {"too narrow but tall", true, {{30, 60, "\x1b[8;30;80t" + notice + "60x30)"}}},
      {"too low but wide", true, {{10, 132, "\x1b[8;25;132t" + notice + "132x10)"}}},
      {"large enough: nothing asked",
       true,
       {{25, 80, ""}, {50, 200, ""}, {24, 80, "\x1b[8;25;80t" + notice + "80x24)"}}},
      {"a terminal that does not take it", false, {{24, 80, notice + "80x24)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MirrorOptions options = test::mirrorOptions(true, false);
    options.resizeRequest = c.resizeRequest;
    LastWrite sink;
    TerminalMirror mirror(sink, options);
    for (const Step& step : c.steps) {
      sink.last.clear();
      mirror.resize(step.rows, step.cols);
      EXPECT_EQ(sink.last, step.bytes) << step.rows << "x" << step.cols;
    }
  }
}

TEST(MirrorLargerTerminal, DrawsInTheTopLeftCorner) {
  VtermScreen term(30, 100);
  term.write("\x1b[28;1Hleft over\x1b[1;85Hbeyond");
  TextGrid grid;
  TerminalMirror mirror(term);
  mirror.resize(30, 100);
  grid.clearScreen();
  grid.placeCursor(24, 1);
  grid.writeText(repeat('r', 80));
  mirror.sync(grid);
  EXPECT_EQ(compareWithGrid(term, grid), "");
  // The clear takes the whole window; nothing is drawn beyond 80 x 25.
  EXPECT_EQ(term.rowText(28), "");
  EXPECT_EQ(term.rowText(1), "");
  EXPECT_EQ(term.rowText(24), repeat('r', 80));
  grid.writeText("s");  // scrolls rows 1-24 only
  mirror.sync(grid);
  EXPECT_EQ(compareWithGrid(term, grid), "");
  EXPECT_EQ(term.rowText(23), repeat('r', 80));
  EXPECT_EQ(term.rowText(24), "s");
  EXPECT_EQ(term.rowText(25), "");
  // This terminal does not wrap at column 80, so a mirror that relied on that would have put the s
  // in column 81. A ch of 0 means nothing was drawn there.
  EXPECT_EQ(term.cell(24, 81).ch, 0u);
}

TEST_P(MirrorTest, FinalSequenceResetsColoursAndLeavesTheScreen) {
  step("screen", [](TextGrid& g) {
    g.clearScreen();
    ASSERT_TRUE(g.setColor(30));
    g.placeCursor(19, 44);
    g.printString("? 5");
  });
  const std::string rowBefore = term.rowText(19);
  const std::string final = mirror.finalSequence(grid);
  EXPECT_EQ(final, "\x1b[0m\x1b[?25h\x1b[19;47H");
  term.write(final);
  EXPECT_EQ(term.rowText(19), rowBefore);
  EXPECT_EQ(term.cursorRow(), 19);
  EXPECT_EQ(term.cursorCol(), 47);
  // A character written after the ending shows which colours the next output would get: the
  // defaults, -1, and no blinking.
  term.write("A");
  const test::EmulatedCell after = term.cell(19, 47);
  EXPECT_EQ(after.fg, -1);
  EXPECT_EQ(after.bg, -1);
  EXPECT_FALSE(after.blink);

  grid.placeCursor(24, 80);
  grid.writeText("x");
  // In pending wrap the grid's column reads 0, which is no place on a terminal, so the move names
  // column 80, the last one written.
  EXPECT_EQ(mirror.finalSequence(grid), "\x1b[0m\x1b[?25h\x1b[24;80H");
}

}  // namespace
}  // namespace dulk
