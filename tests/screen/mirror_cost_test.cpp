// What the mirror writes: the size of its output for the main menu and the
// common small operations, with a flush after every console operation. The
// bytes also go through libvterm, so that a short form that draws wrongly fails.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/terminal_mirror.h"
#include "console/text_grid.h"
#include "tests/screen/vterm_screen.h"

namespace dulk {
namespace {

using test::compareWithGrid;
using test::VtermScreen;

// Measures how many bytes and writes a TerminalMirror spends on keeping a terminal in step with a
// TextGrid. An operation changes only the grid; the following sync sends the difference through a
// RecordingSink, which logs it and hands it on to an emulated terminal. The emulated screen is
// then compared with the grid, so output has to be both short and right. Grid, terminal and mirror
// keep their state between calls within a test, so what an operation costs depends on those before
// it.
class RecordingSink : public ByteSink {
 public:
  explicit RecordingSink(ByteSink& next) : next_(next) {}
  void write(std::string_view bytes) override {
    // The view is copied into a string of its own, since the log is read long after the call has
    // ended. One entry stands for one write call, which lets the tests count writes as well as
    // bytes.
    writes.emplace_back(bytes);
    next_.write(bytes);
  }
  // The argument is an index into the log, not a byte offset: callers note writes.size() before an
  // operation and pass it here afterwards. If nothing was written since, the loop does not run and
  // the sum is 0.
  size_t bytesSince(size_t firstWrite) const {
    size_t n = 0;
    for (size_t i = firstWrite; i < writes.size(); ++i) n += writes[i].size();
    return n;
  }
  std::vector<std::string> writes;

 private:
  ByteSink& next_;
};

struct Op {
  std::string what;
  std::function<void(TextGrid&)> run;
};

// The main menu's drawing, one console operation at a time, up to the prompt
// waiting for the selection.
std::vector<Op> menuScript() {
  const char* frame[] = {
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
  // These helpers return closures that run long after the helper has returned, so the argument is
  // captured by value. The inner lambda must return void because ASSERT_TRUE leaves its function
  // with a plain return.
  auto color = [](int c) { return [c](TextGrid& g) { ASSERT_TRUE(g.setColor(c)); }; };
  auto print = [](std::string s) { return [s](TextGrid& g) { g.printString(s); }; };
  auto tab = [](int n) { return [n](TextGrid& g) { g.tabTo(n); }; };
  auto newLine = [](TextGrid& g) { g.newLine(); };
  std::vector<Op> ops = {
      {"clearScreen", [](TextGrid& g) { g.clearScreen(); }},
      {"setColor 13", color(13)},
      {"60 blanks", print(std::string(60, ' '))},
      {"newLine", newLine},
      {"tabTo 22", tab(22)},
      {"title", print("Dulk: A Fuel Consumption Number Converter ")},
      {"newLine", newLine},
      {"empty", print("")},
      {"newLine", newLine},
      {"setColor 11", color(11)},
  };
  // Three operations for each of the 13 lines make 39; with the 10 before and the 10 after, the
  // script has 59. At one write per sync at most, that stays just within the limit of 60 writes
  // the menu tests set.
  for (const char* line : frame) {
    ops.push_back({"tabTo 20", tab(20)});
    ops.push_back({std::string("frame ") + line, print(line)});
    ops.push_back({"newLine", newLine});
  }
  const std::vector<Op> rest = {
      {"setColor 10", color(10)},
      {"tabTo 33", tab(33)},
      {"(Choose from above)", print("(Choose from above)")},
      {"newLine", newLine},
      {"empty", print("")},
      {"newLine", newLine},
      {"setColor 14", color(14)},
      {"prompt text", [](TextGrid& g) { g.writeText(std::string(35, ' ') + "Selection"); }},
      {"?", [](TextGrid& g) { g.writeText("?"); }},
      {"blank", [](TextGrid& g) { g.writeText(" "); }},
  };
  ops.insert(ops.end(), rest.begin(), rest.end());
  return ops;
}

class MirrorCostTest : public ::testing::Test {
 protected:
  // The options also choose the emulated terminal and the colour comparison, so the mirror is
  // judged against a terminal that behaves as it was told. The cast gives both arms of the
  // conditional the type ByteSink&, so the sink refers to a member and not to a temporary.
  explicit MirrorCostTest(MirrorOptions options = {})
      : sink(options.backColorErase ? static_cast<ByteSink&>(term) : withoutBce),
        mirror(sink, options),
        colours(options.exactColors ? test::Colours::kExact : test::Colours::kPalette) {}

  // Runs the operations with a sync after each; returns the bytes written.
  size_t run(const std::vector<Op>& ops, bool show = false) {
    const size_t first = sink.writes.size();
    for (const Op& op : ops) {
      SCOPED_TRACE(op.what);
      const size_t before = sink.writes.size();
      op.run(grid);
      mirror.sync(grid);
      // The operation touches only the grid, so any new entry in the log comes from this one sync.
      EXPECT_LE(sink.writes.size(), before + 1) << "one write per sync";
      // A property recorded again under the same name replaces the earlier one, so for repeated
      // names such as "newLine" the report shows the last occurrence only.
      if (show) RecordProperty(op.what, std::to_string(sink.bytesSince(before)));
      EXPECT_EQ(compareWithGrid(term, grid, colours), "");
    }
    return sink.bytesSince(first);
  }
  // Output of one operation (empty when nothing was written).
  std::string outputOf(const std::function<void(TextGrid&)>& op) {
    const size_t before = sink.writes.size();
    op(grid);
    mirror.sync(grid);
    EXPECT_EQ(compareWithGrid(term, grid, colours), "");
    EXPECT_LE(sink.writes.size(), before + 1);
    // The last entry is the whole output only because a sync writes at most once, as checked just
    // above. The count decides whether anything was written; without that test an idle sync would
    // return the output of an earlier operation.
    return sink.writes.size() == before ? std::string() : sink.writes.back();
  }

  // Declaration order matters: members are built from top to bottom, the sink is bound to one of
  // the two terminals and the mirror to the sink. Moving a user above what it refers to would hand
  // it an object not yet constructed.
  TextGrid grid;
  VtermScreen term{TextGrid::kRows, TextGrid::kCols};
  test::NoBackColorErase withoutBce{term};
  RecordingSink sink;
  TerminalMirror mirror;
  test::Colours colours;
};

// The same on a terminal without back-colour-erase, where every erased cell
// is painted with a real blank.
class MirrorCostWithoutBceTest : public MirrorCostTest {
 protected:
  MirrorCostWithoutBceTest() : MirrorCostTest(test::mirrorOptions(false, false)) {}
};

// The same on a terminal that takes the cursor's colour.
class MirrorCostCursorColorTest : public MirrorCostTest {
 protected:
  MirrorCostCursorColorTest() : MirrorCostTest(test::mirrorOptions(true, true)) {}
};

// The same with the colours drawn exactly (SGR 38;2 and 48;2).
class MirrorCostExactTest : public MirrorCostTest {
 protected:
  MirrorCostExactTest() : MirrorCostTest(test::mirrorOptions(true, false, true)) {}
};

class MirrorCostExactWithoutBceTest : public MirrorCostTest {
 protected:
  MirrorCostExactWithoutBceTest() : MirrorCostTest(test::mirrorOptions(false, false, true)) {}
};

TEST_F(MirrorCostTest, MainMenuFitsTheOutputBudget) {
  const size_t firstBytes = run(menuScript(), true);
  const size_t firstWrites = sink.writes.size();
  RecordProperty("menu_bytes", std::to_string(firstBytes));
  RecordProperty("menu_writes", std::to_string(firstWrites));

  // Drawn again over itself, as after a selection of 0.
  const size_t before = sink.writes.size();
  // The second run leaves show off, so the sizes recorded for each operation remain those of the
  // first drawing.
  const size_t againBytes = run(menuScript());
  const size_t againWrites = sink.writes.size() - before;
  RecordProperty("menu_redrawn_bytes", std::to_string(againBytes));

  for (size_t bytes : {firstBytes, againBytes}) EXPECT_LE(bytes, 1300u);
  for (size_t writes : {firstWrites, againWrites}) EXPECT_LE(writes, 60u);
}

// Each clear costs all 2000 cells as blanks; the menu's clear is the whole of it.
TEST_F(MirrorCostWithoutBceTest, MainMenuPaintsEveryCell) {
  const size_t firstBytes = run(menuScript(), true);
  const size_t firstWrites = sink.writes.size();
  RecordProperty("menu_bytes", std::to_string(firstBytes));
  const size_t before = sink.writes.size();
  const size_t againBytes = run(menuScript());
  RecordProperty("menu_redrawn_bytes", std::to_string(againBytes));
  // The limit is the 1300 bytes allowed with back-colour-erase plus 2000 for the blanks of one
  // full clear.
  for (size_t bytes : {firstBytes, againBytes}) EXPECT_LE(bytes, 3300u);
  EXPECT_LE(firstWrites, 60u);
  EXPECT_LE(sink.writes.size() - before, 60u);
  for (const std::string& w : sink.writes) {
    for (size_t at = w.find("\x1b["); at != std::string::npos; at = w.find("\x1b[", at + 1)) {
      // Skips the digits after ESC [ to reach the letter, as H in ESC [24H. With several
      // parameters it stops at the first semicolon instead, which does no harm here: EL and ECH
      // take a single number.
      const size_t final = w.find_first_not_of("0123456789", at + 2);
      ASSERT_NE(final, std::string::npos);
      EXPECT_NE(w[final], 'K') << "no EL without back-colour-erase";
      EXPECT_NE(w[final], 'X') << "no ECH without back-colour-erase";
    }
  }
}

// The cursor's colour is set once at the start and when the cell under it
// changes colour.
TEST_F(MirrorCostCursorColorTest, MainMenuSetsTheCursorColourOnce) {
  const size_t bytes = run(menuScript(), true);
  RecordProperty("menu_bytes", std::to_string(bytes));
  EXPECT_LE(bytes, 1300u);
  size_t settings = 0;
  for (const std::string& w : sink.writes) {
    for (size_t at = w.find("\x1b]12;"); at != std::string::npos; at = w.find("\x1b]12;", at + 1))
      ++settings;
  }
  EXPECT_EQ(settings, 1u);
}

// Exact colours cost more per colour change (38;2;R;G;B is up to 16 bytes
// against 2), nothing per cell: the menu changes colour a handful of times.
TEST_F(MirrorCostExactTest, MainMenuCostsLittleMoreThanWithPaletteIndices) {
  const size_t bytes = run(menuScript(), true);
  RecordProperty("menu_bytes", std::to_string(bytes));
  RecordProperty("menu_writes", std::to_string(sink.writes.size()));
  EXPECT_LE(bytes, 1300u);
  EXPECT_LE(sink.writes.size(), 60u);
  // The prompt's colour is still in force on the terminal, so the echo is the bare digit with no
  // colour sequence repeated.
  const std::string echo = outputOf([](TextGrid& g) { g.writeText("5"); });
  EXPECT_EQ(echo, "5");
}

TEST_F(MirrorCostExactWithoutBceTest, MainMenuPaintsEveryCell) {
  const size_t bytes = run(menuScript(), true);
  RecordProperty("menu_bytes", std::to_string(bytes));
  EXPECT_LE(bytes, 3300u);
}

TEST_F(MirrorCostTest, FullRepaintOfTheMenu) {
  run(menuScript());
  mirror.invalidate();
  // The operation does nothing to the grid; all the output comes from the mirror having dropped
  // what it knew of the screen.
  const std::string repaint = outputOf([](TextGrid&) {});
  RecordProperty("repaint_bytes", std::to_string(repaint.size()));
  EXPECT_LE(repaint.size(), 1300u);
  // The six bytes hide the cursor, and they must come first so that it is not seen running across
  // the screen during the repaint.
  EXPECT_EQ(repaint.substr(0, 6), "\x1b[?25l");
  EXPECT_NE(repaint.find("\x1b[2J"), std::string::npos);

  // Only the mirror is told of the new width; the emulated terminal keeps its size. The resize
  // forces a full repaint by itself, with no call to invalidate.
  mirror.resize(25, 100);
  const std::string afterResize = outputOf([](TextGrid&) {});
  EXPECT_EQ(afterResize, repaint) << "a resize repaints the same way";
}

TEST_F(MirrorCostTest, SmallOperations) {
  run(menuScript());
  struct Case {
    const char* what;
    std::function<void(TextGrid&)> op;
    std::string expected;  // exact bytes, or empty to check only the size
    size_t maxBytes;
  };
  // The order is part of the test, as each case starts from the state the last one left. Setting
  // colour 13 and then 14 again writes nothing, because a colour is sent only once a cell needs
  // it; the "9" that follows therefore goes out bare.
  const Case cases[] = {
      {"digit echo", [](TextGrid& g) { g.writeText("5"); }, "5", 3},
      {"second digit", [](TextGrid& g) { g.writeText("7"); }, "7", 3},
      {"backspace", [](TextGrid& g) { g.eraseBack(); }, "\b \b", 12},
      {"setColor changes nothing", [](TextGrid& g) { ASSERT_TRUE(g.setColor(13)); }, "", 0},
      {"empty string", [](TextGrid& g) { g.printString(""); }, "", 0},
      {"tabTo the cursor column", [](TextGrid& g) { g.tabTo(g.col()); }, "", 0},
      {"setColor back", [](TextGrid& g) { ASSERT_TRUE(g.setColor(14)); }, "", 0},
      {"digit after backspace", [](TextGrid& g) { g.writeText("9"); }, "9", 3},
      {"scroll", [](TextGrid& g) { g.scrollUp(); }, "\x1b[1;24r\x1b[24H\n\x1b[r\x1b[24H", 25},
      {"clear", [](TextGrid& g) { g.clearScreen(); }, "\x1b[2J\x1b[H", 20},
      {"clear in another colour",
       [](TextGrid& g) {
         // Attribute 0x1F is bright white on blue, sent as 97;44. The colour must precede the
         // erase, which fills with the current background. No cursor move follows, since the clear
         // before this one left the cursor at home.
         g.setAttribute(0x1F);
         g.clearScreen();
       },
       "\x1b[97;44m\x1b[2J", 20},
      {"light red after bright white: no 22",
       [](TextGrid& g) {
         ASSERT_TRUE(g.setColor(12));
         g.writeText("r");
       },
       "\x1b[91mr", 20},
      {"dark after bright: 22 first",
       [](TextGrid& g) {
         // Colour 4 is red in the PC's numbering and 31 in SGR, just as the blue background, 1,
         // became 44. The background is unchanged and so is not sent again.
         ASSERT_TRUE(g.setColor(4));
         g.writeText("d");
       },
       "\x1b[22;31md", 20},
      {"blink on and off",
       [](TextGrid& g) {
         // 20 is colour 4 plus 16 for blink. The foreground is already right, so only the blink
         // attribute is switched, by 5 and then 25.
         ASSERT_TRUE(g.setColor(20));
         g.writeText("b");
         ASSERT_TRUE(g.setColor(4));
         g.writeText("n");
       },
       "\x1b[5mb\x1b[25mn", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = outputOf(c.op);
    RecordProperty(c.what, std::to_string(out.size()));
    // A limit of 0 marks an empty expectation as exact: the operation must write nothing at all.
    if (!c.expected.empty() || c.maxBytes == 0) {
      EXPECT_EQ(out, c.expected);
    }
    EXPECT_LE(out.size(), c.maxBytes);
  }
}

TEST_F(MirrorCostTest, NothingChangedWritesNothing) {
  run(menuScript());
  const size_t before = sink.writes.size();
  mirror.sync(grid);
  mirror.sync(grid);
  // Placing the cursor where it already stands must not cause output either. Writes are counted,
  // not bytes, so even an empty write would fail.
  grid.placeCursor(grid.row(), grid.col());
  mirror.sync(grid);
  EXPECT_EQ(sink.writes.size(), before);
}

TEST_F(MirrorCostTest, NeverWritesPastColumn80WithoutRepositioning) {
  // After a cell in column 80 the terminal holds a wrap of its own; the next
  // output must start with an absolute position.
  outputOf([](TextGrid& g) { g.clearScreen(); });
  const std::string row = outputOf([](TextGrid& g) {
    g.placeCursor(5, 78);
    g.writeText("abcde");
  });
  // Columns 78 to 80 take "abc". The text goes on at row 6, column 1, reached by an explicit move
  // and not by the terminal's own wrap.
  EXPECT_EQ(row, "\x1b[5;78Habc\x1b[6Hde");
  const std::string pending = outputOf([](TextGrid& g) {
    g.placeCursor(24, 80);
    g.writeText("z");
  });
  // The closing move puts the cursor back on column 80 and cancels the held wrap, so the next
  // character cannot slip to row 25.
  EXPECT_EQ(pending, "\x1b[24;80Hz\x1b[24;80H");
}

}  // namespace
}  // namespace dulk
