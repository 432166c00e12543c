#include "console/terminal_capabilities.h"

#include <array>

// term.h defines many short macros: it comes last.
#include <curses.h>
#include <term.h>

namespace dulk {
namespace {

bool takesCursorColor(std::string_view term) {
  constexpr std::array<std::string_view, 8> kFamilies = {"xterm", "rxvt",  "alacritty", "kitty",
                                                         "vte",   "gnome", "konsole",   "foot"};
  for (std::string_view family : kFamilies) {
    if (term.starts_with(family)) return true;
  }
  return false;
}

// The window operations of xterm, which these emulators also take.
bool takesResizeRequest(std::string_view term) {
  constexpr std::array<std::string_view, 5> kFamilies = {"xterm", "rxvt", "vte", "gnome",
                                                         "konsole"};
  for (std::string_view family : kFamilies) {
    if (term.starts_with(family)) return true;
  }
  return false;
}

// tigetstr gives null for an absent capability and -1 for a name that is no string capability.
bool hasString(const char* name) {
  const char* value = tigetstr(name);
  return value != nullptr && value != reinterpret_cast<const char*>(-1);
}

// An extended capability may be a flag, a number or a string, depending on
// who wrote the entry (ncurses' RGB is any of them).
bool hasAnyForm(const char* name) {
  return tigetflag(name) > 0 || tigetnum(name) > 0 || hasString(name);
}

}  // namespace

TerminalCapabilities readTerminalCapabilities(std::string_view term) {
  TerminalCapabilities caps;
  if (term.empty()) return caps;
  const std::string name(term);
  int error = 0;
  // Another entry may be loaded already (a test reads several): set this one up
  // on its own and free it afterwards, leaving the previous one in place.
  TERMINAL* previous = cur_term;
  if (setupterm(name.c_str(), -1, &error) != OK) {
    set_curterm(previous);
    return caps;
  }
  caps.known = true;
  caps.cursorAddress = hasString("cup");
  const int colors = tigetnum("colors");
  caps.colors = colors > 0 ? colors : 0;
  caps.backColorErase = tigetflag("bce") > 0;
  caps.cursorColor = hasString("Cs") || takesCursorColor(term);
  caps.cursorColorReset = caps.cursorColor && !term.starts_with("rxvt");
  caps.directColor = hasAnyForm("RGB") || hasAnyForm("Tc");
  caps.resizeRequest = takesResizeRequest(term);
  TERMINAL* ours = set_curterm(previous);
  del_curterm(ours);
  return caps;
}

namespace {

// A refusal quotes at most 64 characters of TERM, then "...".
std::string shownName(std::string_view term) {
  constexpr size_t kMaxShown = 64;
  if (term.size() <= kMaxShown) return std::string(term);
  return std::string(term.substr(0, kMaxShown)) + "...";
}

}  // namespace

bool colorsCursor(const TerminalCapabilities& caps, std::string_view reported) {
  return caps.cursorColor && (!reported.empty() || caps.cursorColorReset);
}

bool drawsExactColors(ColorChoice choice, const char* colorterm, const TerminalCapabilities& caps) {
  switch (choice) {
    case ColorChoice::kExact:
      return true;
    case ColorChoice::kTerminal:
      return false;
    case ColorChoice::kAuto:
      break;
  }
  const std::string_view said = colorterm != nullptr ? colorterm : "";
  return said == "truecolor" || said == "24bit" || caps.directColor;
}

std::string terminalRefusal(const char* term, const TerminalCapabilities& caps) {
  const std::string how =
      ": run it in a colour terminal such as xterm, with TERM set to match "
      "(e.g. TERM=xterm-256color), or with keys from a pipe and output to a file";
  if (term == nullptr || *term == '\0') return "TERM is not set" + how;
  const std::string name = "the terminal TERM=" + shownName(term);
  if (std::string_view(term) == "dumb") return name + " cannot place the cursor" + how;
  if (!caps.known) return "no terminfo entry for TERM=" + shownName(term) + how;
  if (!caps.cursorAddress) return name + " cannot place the cursor (no cup)" + how;
  if (caps.colors < 8) return name + " has no colours (fewer than 8)" + how;
  return {};
}

}  // namespace dulk
