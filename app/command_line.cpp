/*
 * Turns the argument list into one CommandLine and supplies the usage and help texts that main
 * prints. Arguments are read left to right into a result that starts with the defaults, so an
 * empty list means a plain run. A repeated option overwrites its earlier value. The first argument
 * refused ends the parse with kError, even after --help.
 */
#include "app/command_line.h"

#include <charconv>
#include <string_view>

namespace dulk {

namespace {

// The refusal of --scale and the help text spell this limit out as 16, so a change here has to be
// made there too.
constexpr int kMaxScale = 16;

// substr cuts the count to the length of s, so a shorter argument such as "--so" simply compares
// unequal to "--sound=".
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// What a refusal quotes of the text it refuses: at most 64 characters, then "...".
std::string quoted(std::string_view text) {
  constexpr size_t kMaxQuoted = 64;
  // Exactly 64 characters are still quoted whole; with 65 the first 64 are followed by the dots.
  if (text.size() <= kMaxQuoted) return "'" + std::string(text) + "'";
  return "'" + std::string(text.substr(0, kMaxQuoted)) + "...'";
}

// Expects one of the three bare options the parser passes; the last line serves --sound.
std::string_view valueName(std::string_view option) {
  if (option == "--volume") return "0..100";
  if (option == "--record") return "FILE.wav";
  return "auto|sdl|none";
}

bool parseVolume(std::string_view text, int* volume) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be one number: "70x" stops before the x, while empty text and
  // 99999999999, which overflows int, set an error code. A leading plus sign or blank is refused
  // too. *volume is written only on success, so a refusal leaves it as it was.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 100) {
    return false;
  }
  *volume = value;
  return true;
}

bool parseScale(std::string_view text, int* scale) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Checked as in parseVolume, but from 1: 0 is refused, which keeps it free to mean that no
  // --scale was given.
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxScale) {
    return false;
  }
  *scale = value;
  return true;
}

}  // namespace

std::string usageLine() {
  return "usage: dulk [--sound=auto|sdl|none] [--record=FILE.wav] [--volume=0..100] "
         "[--colours=auto|exact|terminal] [--window] [--scale=N] [--help] [--version]";
}

std::string helpText() {
  return usageLine() +
         "\n\n"
         "Dulk: A Fuel Consumption Number Converter, on an 80x25 colour text screen.\n"
         "Pick an option from the menu, type a number and press Enter.\n\n"
         "  --sound=auto      play through the audio device when it opens, silently until\n"
         "                    then and whenever it stops delivering (default)\n"
         "  --sound=sdl       the same, but fail if no device opens within 2 s\n"
         "  --sound=none      no audio output; the timing of the sound stays the same\n"
         "  --record=FILE.wav write what the speaker plays to a WAV file (48 kHz, 16-bit mono)\n"
         "  --volume=N        loudness from 0 to 100 in half-decibel steps (default 70);\n"
         "                    100 is the loudest that never clips, 0 is silent\n"
         "  --colours=auto    the sixteen colours exactly where the terminal says it has\n"
         "                    24-bit colour (COLORTERM=truecolor or 24bit, or RGB or Tc\n"
         "                    in terminfo), else in the terminal's palette (default)\n"
         "  --colours=exact   the sixteen colours exactly (SGR 38;2 and 48;2)\n"
         "  --colours=terminal  the sixteen colours in the terminal's own palette\n"
         "  --window          show the screen in a window of its own, as the PC's text mode\n"
         "                    draws it (720x400 pixels); needs a desktop (DISPLAY or\n"
         "                    WAYLAND_DISPLAY) and exits with status 2 without one\n"
         "  --scale=N         with --window: each pixel as NxN (1 to 16); the default is\n"
         "                    the largest that fits the screen\n"
         "  --help            show this text\n"
         "  --version         show the version\n\n"
         "Without --window it needs a terminal that TERM names in terminfo, with cursor\n"
         "addressing and colours (it exits with status 2 otherwise), and writes and reads\n"
         "characters in the locale's character set (LANG, LC_ALL). When standard output\n"
         "is not a terminal, each screen is written as 25 lines of plain text when it is\n"
         "finished.\n";
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine result;
  // Each refusal returns through here: it marks the shared result and hands back a copy, so
  // options already stored stay in it beside the error.
  auto fail = [&result](std::string message) {
    result.action = CommandLine::Action::kError;
    result.error = std::move(message);
    return result;
  };
  for (const std::string& arg : args) {
    std::string_view a = arg;
    if (a == "--help" || a == "-h") {
      result.action = CommandLine::Action::kHelp;
    } else if (a == "--version") {
      // Help wins over version in either order: --help sets its action unconditionally, and
      // --version leaves it alone.
      if (result.action != CommandLine::Action::kHelp)
        result.action = CommandLine::Action::kVersion;
    } else if (startsWith(a, "--sound=")) {
      // 8 is the length of "--sound="; the offsets below match their own prefixes in the same way.
      std::string_view v = a.substr(8);
      if (v == "auto") {
        result.sound.backend = SoundBackend::kAuto;
      } else if (v == "sdl") {
        result.sound.backend = SoundBackend::kSdl;
      } else if (v == "none") {
        result.sound.backend = SoundBackend::kNone;
      } else {
        return fail("dulk: --sound takes auto, sdl or none, not " + quoted(v));
      }
    } else if (startsWith(a, "--colours=")) {
      std::string_view v = a.substr(10);
      if (v == "auto") {
        result.colors = ColorChoice::kAuto;
      } else if (v == "exact") {
        result.colors = ColorChoice::kExact;
      } else if (v == "terminal") {
        result.colors = ColorChoice::kTerminal;
      } else {
        return fail("dulk: --colours takes auto, exact or terminal, not '" + std::string(v) + "'");
      }
    } else if (startsWith(a, "--record=")) {
      std::string_view v = a.substr(9);
      if (v.empty()) return fail("dulk: --record needs a file name");
      result.sound.recordPath = std::string(v);
    } else if (startsWith(a, "--volume=")) {
      if (!parseVolume(a.substr(9), &result.sound.volume)) {
        return fail("dulk: --volume takes a whole number from 0 to 100, not " +
                    quoted(a.substr(9)));
      }
    } else if (a == "--volume" || a == "--record" || a == "--sound") {
      // The value goes after '=', never in the next word.
      return fail("dulk: " + arg + " takes a value: " + arg + "=" + std::string(valueName(a)));
    } else if (a == "--window") {
      result.window = true;
    } else if (startsWith(a, "--scale=")) {
      if (!parseScale(a.substr(8), &result.scale)) {
        return fail("dulk: --scale takes a whole number from 1 to 16, not '" +
                    std::string(a.substr(8)) + "'");
      }
    } else {
      return fail("dulk: unknown option " + quoted(a));
    }
  }
  // Done after the loop so that --window may come before or after --scale=2. With --help or
  // --version the check is skipped and the text is shown.
  if (result.scale != 0 && !result.window && result.action == CommandLine::Action::kRun) {
    return fail("dulk: --scale needs --window");
  }
  return result;
}

}  // namespace dulk
