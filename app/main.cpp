// dulk: the fuel-consumption number converter.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/program.h"
#include "console/console.h"
#include "console/terminal.h"
#include "console/terminal_mirror.h"
#include "console/text_grid.h"
#include "sound/audio_output.h"

namespace {

constexpr int kUsageStatus = 2;

int runOnTerminal(dulk::SoundSystem& sound) {
  dulk::Terminal terminal;
  dulk::TextGrid grid;
  dulk::TerminalMirror mirror(terminal);
  if (terminal.outputIsTerminal()) mirror.resize(terminal.rows(), terminal.cols());
  dulk::Console console(grid, mirror, terminal);
  try {
    dulk::runConverter(console, sound);
  } catch (const std::exception& e) {
    terminal.restore(mirror.finalSequence(grid));
    std::fprintf(stderr, "\ndulk: internal error: %s\n", e.what());
    return 1;
  }
  std::string recordingError = sound.close();
  terminal.restore(mirror.finalSequence(grid));
  if (!recordingError.empty()) {
    // The converter ended normally, but the recording the user asked for is not complete.
    std::fprintf(stderr, "\n%s\n", recordingError.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  dulk::CommandLine command = dulk::parseCommandLine(args);
  switch (command.action) {
    case dulk::CommandLine::Action::kError:
      std::fprintf(stderr, "%s\n%s\n", command.error.c_str(), dulk::usageLine().c_str());
      return kUsageStatus;
    case dulk::CommandLine::Action::kHelp:
      std::fputs(dulk::helpText().c_str(), stdout);
      return 0;
    case dulk::CommandLine::Action::kVersion:
      std::puts("dulk " DULK_VERSION);
      return 0;
    case dulk::CommandLine::Action::kRun:
      break;
  }
  // The sound opens before anything is drawn, so that a failure is reported on a
  // clean terminal and nothing an audio library prints lands on the screen.
  std::string error;
  std::unique_ptr<dulk::SoundSystem> sound = dulk::openSound(command.sound, &error);
  if (!sound) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kUsageStatus;
  }
  try {
    return runOnTerminal(*sound);
  } catch (const std::exception& e) {
    // The terminal could not be taken over (raw mode refused); nothing was drawn.
    std::fprintf(stderr, "dulk: %s\n", e.what());
    return 1;
  }
}
