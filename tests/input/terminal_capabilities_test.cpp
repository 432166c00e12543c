// What terminfo says the terminals can do, and which of them the program
// refuses, with what line.
#include "console/terminal_capabilities.h"

#include <gtest/gtest.h>

#include <string>

namespace dulk {
namespace {

// The expected rows hold only where terminfo has entries for these names. An unknown or empty name
// must give false and 0 in all fields, not an error.
TEST(TerminalCapabilities, ReadFromTerminfo) {
  struct Case {
    const char* term;
    bool known;
    bool cursorAddress;
    int colors;
    // Independent of cursorColor: tmux-256color has only the cursor colour, linux only the erase.
    bool backColorErase;
    bool cursorColor;
  };
  const Case cases[] = {
      {"xterm-256color", true, true, 256, true, true},
      {"xterm", true, true, 8, true, true},
      {"screen", true, true, 8, false, false},
      {"tmux-256color", true, true, 256, false, true},  // Cs in the entry
      {"rxvt-unicode", true, true, 88, true, true},     // by name
      {"linux", true, true, 8, true, false},
      {"vt100", true, true, 0, false, false},
      {"dumb", true, false, 0, false, false},
      {"no-such-terminal", false, false, 0, false, false},
      {"", false, false, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    const TerminalCapabilities caps = readTerminalCapabilities(c.term);
    EXPECT_EQ(caps.known, c.known);
    EXPECT_EQ(caps.cursorAddress, c.cursorAddress);
    EXPECT_EQ(caps.colors, c.colors);
    EXPECT_EQ(caps.backColorErase, c.backColorErase);
    EXPECT_EQ(caps.cursorColor, c.cursorColor);
  }
}

TEST(TerminalCapabilities, RefusesTerminalsThatCannotShowTheScreen) {
  // The tail shared by all refusals; the comparison is exact, so a change of wording in the
  // program must be repeated here.
  const std::string how =
      ": run it in a colour terminal such as xterm, with TERM set to match "
      "(e.g. TERM=xterm-256color), or with keys from a pipe and output to a file";
  struct Case {
    const char* term;  // nullptr: unset
    // Empty when the terminal is accepted.
    std::string refusal;
  };
  // The order of the checks shows in dumb: it has neither cursor addressing nor colours, yet the
  // line names the cursor. Exactly 8 colours, as in screen, is enough.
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
    // The lookup gets "" for an unset TERM, while terminalRefusal below receives the null pointer
    // itself.
    const TerminalCapabilities caps = readTerminalCapabilities(c.term == nullptr ? "" : c.term);
    EXPECT_EQ(terminalRefusal(c.term, caps), c.refusal);
  }
  // Built by hand, with cursorAddress left at its default: a known terminal with enough colours is
  // still refused, and unlike dumb its line adds "(no cup)".
  TerminalCapabilities noCup;
  noCup.known = true;
  noCup.colors = 8;
  EXPECT_EQ(terminalRefusal("odd", noCup),
            "the terminal TERM=odd cannot place the cursor (no cup)" + how);
}

}  // namespace
}  // namespace dulk
