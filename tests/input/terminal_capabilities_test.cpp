// What terminfo says the terminals can do, and which of them the program
// refuses, with what line.
#include "console/terminal_capabilities.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace dulk {
namespace {

// Each row gives a TERM name and what its terminfo entry must yield. The names are looked up in
// the terminfo database of the machine running the test, so the rows expected as known need their
// entries installed there.
TEST(TerminalCapabilities, ReadFromTerminfo) {
  struct Case {
    const char* term;
    // Separates a name without an entry from an entry that offers little: dumb is known but has no
    // cursor addressing and 0 colours, while no-such-terminal and the empty name are not known and
    // leave every other field false or 0.
    bool known;
    bool cursorAddress;
    int colors;
    bool backColorErase;
    bool cursorColor;
    bool resizeRequest;
    bool cursorColorReset;
  };
  // None of these entries has RGB or Tc.
  const Case cases[] = {
      {"xterm-256color", true, true, 256, true, true, true, true},
      {"xterm", true, true, 8, true, true, true, true},
      {"screen", true, true, 8, false, false, false, false},
      {"tmux-256color", true, true, 256, false, true, false, true},  // Cs in the entry
      {"rxvt-unicode", true, true, 88, true, true, true, false},     // by name
      {"linux", true, true, 8, true, false, false, false},
      {"vt100", true, true, 0, false, false, false, false},
      {"dumb", true, false, 0, false, false, false, false},
      {"no-such-terminal", false, false, 0, false, false, false, false},
      {"", false, false, 0, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    const TerminalCapabilities caps = readTerminalCapabilities(c.term);
    EXPECT_EQ(caps.known, c.known);
    EXPECT_EQ(caps.cursorAddress, c.cursorAddress);
    EXPECT_EQ(caps.colors, c.colors);
    EXPECT_EQ(caps.backColorErase, c.backColorErase);
    EXPECT_EQ(caps.cursorColor, c.cursorColor);
    EXPECT_EQ(caps.resizeRequest, c.resizeRequest);
    EXPECT_EQ(caps.cursorColorReset, c.cursorColorReset);
    // A large palette must not count as direct colour: this holds for the 256 colours of
    // xterm-256color too.
    EXPECT_FALSE(caps.directColor);
  }
}

// Entries of our own, compiled with tic into a private terminfo directory: the
// 24-bit colour capabilities in each form an entry may give them.
TEST(TerminalCapabilities, DirectColourFromTheEntry) {
  // mkdtemp replaces the X's in place, so this has to be a writable array, and the path is taken
  // from it only after the call.
  char dirTemplate[] = "/tmp/dulk-terminfo-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::filesystem::path dir = dirTemplate;
  {
    // The stream lives in its own block so that the file is flushed and closed before tic reads
    // it.
    std::ofstream source(dir / "entries.src");
    source << "dulk-base|plain colour terminal,\n"
              "\tam, bce, colors#8, cup=\\E[%i%p1%d;%p2%dH, clear=\\E[H\\E[2J,\n"
              "dulk-rgb|with the RGB flag,\n\tRGB, use=dulk-base,\n"
              "dulk-rgbnum|with RGB as a number,\n\tRGB#8, use=dulk-base,\n"
              "dulk-tc|with the Tc flag,\n\tTc, use=dulk-base,\n";
  }
  // RGB and Tc are not standard capabilities; without -x tic would not store them in the compiled
  // entries.
  const std::string compile = "tic -x -o " + dir.string() + " " + (dir / "entries.src").string();
  ASSERT_EQ(std::system(compile.c_str()), 0) << compile;
  const char* previous = std::getenv("TERMINFO");
  // setenv may invalidate the string that getenv returned, so the text is copied first; later
  // previous is only compared with nullptr.
  const std::string saved = previous != nullptr ? previous : "";
  setenv("TERMINFO", dir.c_str(), 1);
  const struct {
    const char* term;
    bool directColor;
  } cases[] = {{"dulk-base", false}, {"dulk-rgb", true}, {"dulk-rgbnum", true}, {"dulk-tc", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    const TerminalCapabilities caps = readTerminalCapabilities(c.term);
    EXPECT_TRUE(caps.known);
    // The 8 colours come from dulk-base through use=, so the entries differ only in how they state
    // direct colour.
    EXPECT_EQ(caps.colors, 8);
    EXPECT_EQ(caps.directColor, c.directColor);
  }
  // The environment belongs to the whole process and the directory is about to go. A variable that
  // was unset is unset again, not left empty.
  if (previous != nullptr) {
    setenv("TERMINFO", saved.c_str(), 1);
  } else {
    unsetenv("TERMINFO");
  }
  std::filesystem::remove_all(dir);
}

// The cursor is coloured only where its own colour can be given back.
TEST(TerminalCapabilities, TheCursorIsColouredWhereItsColourComesBack) {
  const struct {
    const char* term;
    const char* reported;
    bool colored;
  } cases[] = {
      {"xterm-256color", "", true},                    // OSC 112
      {"xterm-256color", "rgb:0000/ffff/0000", true},  // the answer
      {"rxvt-unicode", "", false},                     // neither
      {"rxvt-unicode", "rgb:0000/ffff/0000", true},    // the answer
      {"linux", "rgb:0000/ffff/0000", false},          // no OSC 12 at all
      {"screen", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + c.reported);
    // Two conditions must hold: the terminal can set a cursor colour, and there is a way back, by
    // a reset or by the reported colour. rxvt-unicode has no reset, so only the reported value
    // turns its result to true.
    EXPECT_EQ(colorsCursor(readTerminalCapabilities(c.term), c.reported), c.colored);
  }
}

TEST(TerminalCapabilities, ExactColoursWhereTheTerminalSaysSo) {
  TerminalCapabilities palette;
  palette.known = true;
  // A copy of palette, so directColor is the only difference between the two.
  TerminalCapabilities direct = palette;
  direct.directColor = true;
  const struct {
    ColorChoice choice;
    const char* colorterm;  // nullptr: unset
    const TerminalCapabilities& caps;
    bool exact;
  } cases[] = {
      {ColorChoice::kAuto, nullptr, palette, false},
      {ColorChoice::kAuto, "", palette, false},
      {ColorChoice::kAuto, "truecolor", palette, true},
      {ColorChoice::kAuto, "24bit", palette, true},
      {ColorChoice::kAuto, "yes", palette, false},
      {ColorChoice::kAuto, "TrueColor", palette, false},
      {ColorChoice::kAuto, nullptr, direct, true},
      {ColorChoice::kExact, nullptr, palette, true},
      {ColorChoice::kExact, "", palette, true},
      {ColorChoice::kTerminal, "truecolor", direct, false},
      {ColorChoice::kTerminal, nullptr, palette, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("COLORTERM ") + (c.colorterm != nullptr ? c.colorterm : "unset") +
                 ", choice " + std::to_string(static_cast<int>(c.choice)) +
                 (c.caps.directColor ? ", RGB" : ""));
    // kExact and kTerminal settle the result alone, whatever COLORTERM and the entry say. Under
    // kAuto either directColor or the exact spelling truecolor or 24bit is enough; TrueColor with
    // capitals is not.
    EXPECT_EQ(drawsExactColors(c.choice, c.colorterm, c.caps), c.exact);
  }
}

TEST(TerminalCapabilities, RefusesTerminalsThatCannotShowTheScreen) {
  const std::string how =
      ": run it in a colour terminal such as xterm, with TERM set to match "
      "(e.g. TERM=xterm-256color), or with keys from a pipe and output to a file";
  struct Case {
    const char* term;  // nullptr: unset
    std::string refusal;
  };
  // The order of the checks shows here: dumb lacks both cursor addressing and colours, and its
  // line names the cursor. An empty refusal means the terminal is accepted, for which 8 colours
  // suffice, as with screen and linux.
  const Case cases[] = {
      {nullptr, "TERM is not set" + how},
      {"", "TERM is not set" + how},
      {"dumb", "the terminal TERM=dumb cannot place the cursor" + how},
      {"vt100", "the terminal TERM=vt100 has no colours (fewer than 8)" + how},
      {"no-such-terminal", "no terminfo entry for TERM=no-such-terminal" + how},
      {"xterm-256color", ""},
      {"screen", ""},
      {"linux", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term == nullptr ? "unset" : c.term);
    // An unset TERM is looked up as the empty name, but terminalRefusal still receives the null
    // pointer itself and must give the same line for both.
    const TerminalCapabilities caps = readTerminalCapabilities(c.term == nullptr ? "" : c.term);
    EXPECT_EQ(terminalRefusal(c.term, caps), c.refusal);
  }
  // Built by hand with 8 colours, so that cursor addressing is all it lacks. The line then adds
  // the missing cup, which the one for dumb does not.
  TerminalCapabilities noCup;
  noCup.known = true;
  noCup.colors = 8;
  EXPECT_EQ(terminalRefusal("odd", noCup),
            "the terminal TERM=odd cannot place the cursor (no cup)" + how);
}

}  // namespace
}  // namespace dulk
