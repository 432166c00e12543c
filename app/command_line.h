// The command line:
//   dulk [--sound=auto|sdl|none] [--record=FILE.wav] [--volume=0..100]
//        [--colours=auto|exact|terminal] [--window] [--scale=N] [--help] [--version]
#pragma once

#include <string>
#include <vector>

#include "console/terminal_capabilities.h"
#include "sound/audio_output.h"

namespace dulk {

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kError };
  Action action = Action::kRun;
  SoundOptions sound;
  ColorChoice colors = ColorChoice::kAuto;
  bool window = false;  // --window: the screen in a window of its own
  int scale = 0;        // --scale=N: each pixel as N x N; 0: the largest that fits
  std::string error;    // with kError: what was wrong, one line
};

CommandLine parseCommandLine(const std::vector<std::string>& args);

// "usage: dulk [--sound=auto|sdl|none] ..." (one line, no newline).
std::string usageLine();
// The --help text.
std::string helpText();

}  // namespace dulk
