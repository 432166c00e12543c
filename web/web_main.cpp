// dulk in a browser tab: the program's main thread runs in a Web Worker. It
// hands the page the shared block, waits for the page's start step (a click or
// a key, which is also what lets the page's audio start), then runs the
// converter on the page's terminal and speaker. The page turns its query
// parameters into the command line (?volume=N is --volume=N). After an ending
// the page's next start step runs the converter again.
#include <emscripten/em_asm.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/program.h"
#include "console/console.h"
#include "console/terminal_mirror.h"
#include "console/text_grid.h"
#include "sound/volume.h"
#include "web/shared_block.h"
#include "web/web_audio_driver.h"
#include "web/web_sound.h"
#include "web/web_terminal.h"

namespace {

using dulk::web::Field;
using dulk::web::SharedBlock;
using dulk::web::State;

// Tells the page where the channels lie.
void attach(SharedBlock& shared) {
  const std::string names(dulk::web::kFieldNames);
  MAIN_THREAD_EM_ASM(
      {
        Module["dulkAttach"]({
          control : $0,
          out : $1,
          outSize : $2,
          input : $3,
          inputSize : $4,
          audio : $5,
          audioSize : $6,
          audioAhead : $7,
          log : $8,
          logEntries : $9,
          fields : UTF8ToString($10).split(","),
          joins : $11,
          joinEntries : $12
        });
      },
      shared.control, shared.out.data, shared.out.kSize, shared.in.data, shared.in.kSize,
      shared.audio.data, shared.audio.kSize, dulk::web::WebAudioDriver::kAhead, shared.log,
      dulk::web::kLogEntries, names.c_str(), shared.joins, dulk::web::kJoinEntries);
}

// A fault of the page's address, shown by the page instead of the screen.
void refuse(const std::string& why) {
  MAIN_THREAD_EM_ASM({ Module["dulkRefuse"](UTF8ToString($0)); }, why.c_str());
}

// The command line's error in the page's terms: its settings are the address's
// query parameters (?volume=N), not options.
std::string pageSetting(std::string error) {
  for (size_t at = error.find("--volume"); at != std::string::npos;
       at = error.find("--volume", at)) {
    error.replace(at, 8, "?volume=");
  }
  return error;
}

void setState(SharedBlock& shared, State state) {
  shared.store(dulk::web::kState, static_cast<int32_t>(state));
  shared.wake(dulk::web::kState);
}

// Everything after the start step; returns when the program has ended.
void run(SharedBlock& shared, const dulk::SoundOptions& options, dulk::web::WebTerminal& terminal) {
  const float amplitude = dulk::volumeAmplitude(options.volume);
  const auto rate = static_cast<uint32_t>(shared.load(dulk::web::kSampleRate));
  std::unique_ptr<dulk::SoundSystem> sound = dulk::web::openWebSound(shared, rate, amplitude);
  dulk::TextGrid grid;
  dulk::TerminalMirror mirror(terminal);
  mirror.resize(dulk::TextGrid::kRows, dulk::TextGrid::kCols);
  dulk::Console console(grid, mirror, terminal);
  try {
    dulk::runConverter(console, *sound);
  } catch (const std::exception& e) {
    terminal.write(mirror.finalSequence(grid));
    terminal.write(std::string("\r\ndulk: internal error: ") + e.what() + "\r\n");
    return;
  }
  sound->close();
  terminal.write(mirror.finalSequence(grid));
}

}  // namespace

int main(int argc, char** argv) {
  // The page reads the block for as long as it shows the program, also after
  // the program has ended, so it is never freed.
  auto* shared = new SharedBlock{};
  attach(*shared);
  dulk::web::WebTerminal terminal(*shared);

  std::vector<std::string> args(argv + 1, argv + argc);
  dulk::CommandLine command = dulk::parseCommandLine(args);
  if (command.action != dulk::CommandLine::Action::kRun || !command.sound.recordPath.empty() ||
      command.sound.backend != dulk::SoundBackend::kAuto) {
    // The page passes only --volume; anything else is a fault of the page's address.
    refuse(command.action == dulk::CommandLine::Action::kError
               ? pageSetting(command.error)
               : "dulk: the page takes only ?volume=0..100");
    setState(*shared, State::kEnded);
    return 0;
  }

  // Each start step (the first, and each one after an ending) starts the
  // converter afresh; the page counts them in kStarted.
  setState(*shared, State::kWaitingForStart);
  for (int32_t run = 1;; ++run) {
    while (shared->load(dulk::web::kStarted) < run) {
      shared->waitWhile(dulk::web::kStarted, shared->load(dulk::web::kStarted));
    }
    setState(*shared, State::kRunning);
    ::run(*shared, command.sound, terminal);
    setState(*shared, State::kEnded);
  }
}
