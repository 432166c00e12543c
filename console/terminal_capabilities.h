// What the terminal named by TERM can do, read from its terminfo entry when the
// program starts, and whether that is enough for the 80 x 25 colour screen.
#pragma once

#include <string>
#include <string_view>

namespace dulk {

struct TerminalCapabilities {
  bool known = false;           // terminfo has an entry for the name
  bool cursorAddress = false;   // cup: the cursor can be placed anywhere
  int colors = 0;               // colors: how many colours SGR can select
  bool backColorErase = false;  // bce: erased cells take the current background
  // The cursor's colour can be set and given back (OSC 12 and OSC 112): the entry
  // has Cs, or the name belongs to a family that takes them (xterm and the
  // emulators that call themselves xterm, rxvt, alacritty, kitty, VTE, Konsole).
  bool cursorColor = false;
  // With cursorColor: OSC 112 gives the cursor its own colour back. Not in
  // rxvt, which ignores it (urxvt 9.30).
  bool cursorColorReset = false;
  // SGR 38;2 and 48;2 select any colour: the entry has RGB or Tc.
  bool directColor = false;
  // A request to resize the window (CSI 8 ; rows ; cols t) is taken: the name
  // belongs to the xterm family or another emulator with xterm's window
  // operations (rxvt, VTE, Konsole). Inside screen or tmux it is not.
  bool resizeRequest = false;
};

// Whether the program colours the cursor: only where the terminal takes OSC 12
// and the cursor's own colour can be given back at the end, either the colour
// the terminal reported when asked (reported, empty when it gave none) or by
// OSC 112.
bool colorsCursor(const TerminalCapabilities& caps, std::string_view reported);

// How the sixteen colours are drawn: kExact with their RGB values (SGR 38;2 and
// 48;2), kTerminal as palette indices in the terminal's own palette, kAuto
// exact where the terminal says it has 24-bit colour.
enum class ColorChoice { kAuto, kExact, kTerminal };

// Whether the colours are drawn exactly. colorterm is COLORTERM's value (unset
// when null): "truecolor" or "24bit" says the terminal has 24-bit colour, as
// does an entry with directColor.
bool drawsExactColors(ColorChoice choice, const char* colorterm, const TerminalCapabilities& caps);

// The capabilities of the terminal with this name (empty: none, known false).
TerminalCapabilities readTerminalCapabilities(std::string_view term);

// Empty when the terminal can draw the screen; otherwise one line naming what
// is missing and how to run the program. term is TERM's value, unset when null.
std::string terminalRefusal(const char* term, const TerminalCapabilities& caps);

}  // namespace dulk
